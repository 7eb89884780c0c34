// Single-note level operations: echo removal, short bumps, decay shortening,
// the write-back of levels, and companions that keep what was taken.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document_fixture.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "legacy/companions.h"
#include "legacy/level_operations.h"
#include "legacy/note_level_shaping.h"

namespace {

// Each test builds a note with known amplitudes on a fresh track, runs one or more level
// operations on its body with the shared context, and compares the amplitudes before and after.
// The context tells the operations which track and note they work on and whether removed parts are
// kept.
class NoteLevelShaping : public DocumentTest {
protected:
    void SetUp() override {
        // The document has to exist before a track can be added; TearDown goes the other way and
        // clears the links first.
        DocumentTest::SetUp();
        clearCompanionLinks();
        track = addTrack();
        framePeriod = gTracks[track].framePeriod;
        context.track = track;
        // Gives the context the name for the layer of removed parts, which becomes "Piano
        // (Removed)".
        formatRemovedLayerName(u"Piano", context.removedLayerName);
    }
    void TearDown() override {
        clearCompanionLinks();
        DocumentTest::TearDown();
    }

    // A note of at least `frames` frames, every multiple's single sub-partial
    // holding `values` from frame 0 (the rest 0).
    NoteBody& noteWith(const std::vector<uint16_t>& values, int32_t frames) {
        // The extra millisecond keeps rounding in the product from costing the last frame. The
        // note may therefore be longer than asked for.
        const uint32_t index = appendNoteWithBody(track, 0.0f, static_cast<float>(framePeriod * frames) + 0.001f);
        // The context follows the newest note, so an operation must run on a body before the next
        // noteWith call.
        context.noteIndex = static_cast<int32_t>(index);
        NoteBody& body = *note(track, index).body;
        EXPECT_GE(body.frameCount(), frames);
        const int32_t n = body.frameCount();
        for (int32_t m = 0; m < body.harmonicCount; ++m) {
            for (int32_t f = 0; f < n; ++f) {
                // Only the first frameCount entries are written, which is the first sub-partial; a
                // further one would begin at index n.
                body.harmonics[m]->amplitudes[f] = f < static_cast<int32_t>(values.size()) ? values[f] : 0;
            }
        }
        return body;
    }

    static std::vector<uint16_t> amplitudes(const NoteBody& body, int32_t m, int32_t count) {
        return std::vector<uint16_t>(body.harmonics[m]->amplitudes, body.harmonics[m]->amplitudes + count);
    }

    int32_t framesOf(double seconds) const {
        // Rounds to the nearest frame but never below one. With a period of 0.02 seconds, 0.035
        // gives 2 frames and 0.025 gives 1.
        return std::max(1, static_cast<int32_t>(seconds / framePeriod + 0.5));
    }

    int32_t track = -1;
    double framePeriod = 0.0;
    RemovalContext context;
};

}  // namespace

TEST_F(NoteLevelShaping, EchoOfDelayOrGainZeroChangesNothing) {
    const std::vector<uint16_t> values = {0, 20000, 15000, 12000, 9000, 7000};
    struct Case {
        int32_t delay;
        float gain;
    };
    // A delay of zero, a gain of zero and a negative delay are each accepted and return true
    // without touching a level.
    for (const Case& c : {Case{0, 0.5f}, Case{2, 0.0f}, Case{-1, 0.5f}}) {
        NoteBody& body = noteWith(values, 6);
        ASSERT_TRUE(removeEcho(c.delay, c.gain, body, context));
        EXPECT_EQ(amplitudes(body, 0, 6), values);
    }
    // One note for each case and no companion, since keepRemoved is not set.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 3u);
}

TEST_F(NoteLevelShaping, EchoRemovalLowersOnlyAfterTheDelay) {
    NoteBody& body = noteWith({20000, 0, 10000, 0, 5000, 0}, 6);
    ASSERT_TRUE(removeEcho(2, 1.0f, body, context));
    const std::vector<uint16_t> after = amplitudes(body, 3, 6);
    EXPECT_EQ(after[0], 20000);
    // At gain 1 the echo expected at frame 2 is frame 0's 20000, which exceeds the 10000 found
    // there, so the level stops at 0 and does not wrap.
    EXPECT_EQ(after[2], 0);   // the level of frame 2 is below frame 0's
    // Frames are handled in order and in place: frame 4 is measured against the lowered frame 2,
    // now 0, and keeps its 5000. Measured against the original 10000 it would have been cleared.
    EXPECT_EQ(after[4], 5000);   // frame 2 was already cleared
}

TEST_F(NoteLevelShaping, ShortenDecaysFadesLongFallsOnly) {
    // The limits are times, so the test turns them into frames of this track's period instead of
    // fixing the counts.
    const int32_t minFall = framesOf(0.035);
    const int32_t fade = framesOf(0.025);
    // A fall shorter than minFall frames stays.
    std::vector<uint16_t> shortFall = {10000, 10000};
    for (int32_t i = 1; i < minFall; ++i) {
        shortFall.push_back(static_cast<uint16_t>(10000 - 4000 * i / minFall));
    }
    // Two level frames end the fall, so that its length is settled.
    shortFall.push_back(shortFall.back());
    shortFall.push_back(shortFall.back());
    NoteBody& steady = noteWith(shortFall, static_cast<int32_t>(shortFall.size()));
    ASSERT_TRUE(shortenDecays(steady, context));
    EXPECT_EQ(amplitudes(steady, 0, static_cast<int32_t>(shortFall.size())), shortFall);
    // A fall from 10000 to 1000 over more frames becomes a straight fade.
    const int32_t fallFrames = minFall + fade + 3;
    std::vector<uint16_t> longFall = {10000, 10000};
    for (int32_t i = 1; i < fallFrames; ++i) {
        longFall.push_back(static_cast<uint16_t>(10000 - 9000 * i / fallFrames));
    }
    for (int32_t i = 0; i < 4; ++i) {
        longFall.push_back(1000);
    }
    const int32_t count = static_cast<int32_t>(longFall.size());
    NoteBody& falling = noteWith(longFall, count);
    ASSERT_TRUE(shortenDecays(falling, context));
    const std::vector<uint16_t> after = amplitudes(falling, 5, count);
    EXPECT_EQ(after[0], 10000);
    EXPECT_EQ(after[1], 10000);   // the frame before the fall starts the fade
    for (int32_t j = 1; j < fade; ++j) {
        // The straight line runs from 10000 at the last level frame to 1000 after fade frames. If
        // fade were 5, it would pass 8200, 6400, 4600 and 2800. Where the original is already
        // lower it wins, because levels are not raised.
        const double ceiling = 10000.0 - 9000.0 * j / fade;
        EXPECT_NEAR(after[1 + j], std::min<double>(ceiling, longFall[1 + j]), 1.0) << j;
    }
    // These frames held the rest of the slow fall and now lie at its final level.
    for (int32_t k = 1 + fade; k < count; ++k) {
        EXPECT_EQ(after[k], 1000) << k;
    }
}

TEST_F(NoteLevelShaping, ShortBumpIsFlattenedAndAPlateauKept) {
    const int32_t minRun = framesOf(0.035);
    // The baseline of 3000 surrounds a spike at frame 6 and a plateau from frame 10 on, and two
    // baseline frames remain after the plateau.
    std::vector<uint16_t> values(12 + minRun * 3, 3000);
    values[6] = 30000;   // one frame
    for (int32_t k = 0; k < minRun * 3; ++k) {
        values[10 + k] = 20000;   // longer than minRun
    }
    const int32_t count = static_cast<int32_t>(values.size());
    NoteBody& body = noteWith(values, count);
    ASSERT_TRUE(flattenShortBumps(body, context));
    const std::vector<uint16_t> after = amplitudes(body, 4, count);
    // The spike need not land exactly on the baseline; up to 100 above it is accepted.
    EXPECT_LE(after[6], 3100);
    // The plateau's last frame is left out of the exact comparison and only has to obey the rule
    // below.
    for (int32_t k = 0; k < minRun * 3 - 1; ++k) {
        EXPECT_EQ(after[10 + k], 20000) << k;
    }
    for (int32_t k = 0; k < count; ++k) {
        EXPECT_LE(after[k], values[k]);   // never raised
    }
}

TEST_F(NoteLevelShaping, LevelsWriteBackLowersOnlyAndIgnoresHalfUnits) {
    NoteBody& body = noteWith({1000, 1000, 1000}, 3);
    const int32_t n = body.frameCount();
    std::vector<float> levels = perceptualLevels(body);
    // The level is the amplitude scaled to 0..1, raised to the power and scaled back, so an
    // amplitude of 2000 becomes a level of about 6085. The tests below state their targets as
    // amplitudes and convert them this way.
    const float up = static_cast<float>(std::pow(2000.0 / 32767.0, 0.6020599913) * 32767.0);
    const float slightly = static_cast<float>(std::pow(999.7 / 32767.0, 0.6020599913) * 32767.0);
    const float half = static_cast<float>(std::pow(500.0 / 32767.0, 0.6020599913) * 32767.0);
    levels[0] = up;
    levels[1] = slightly;
    levels[2] = half;
    // Levels are stored one multiple after another, n frames each, so index n is frame 0 of
    // multiple 1.
    levels[n] = 0.0f;
    applyHarmonicLevels(body, context, levels);
    // The 2000 would raise the level and is ignored, 999.7 lies within half a unit of 1000 and
    // changes nothing, and 500 is written.
    EXPECT_EQ(amplitudes(body, 0, 3), (std::vector<uint16_t>{1000, 1000, 500}));
    EXPECT_EQ(amplitudes(body, 1, 1), (std::vector<uint16_t>{0}));
    EXPECT_EQ(gTracks[track].noteLists[0].count, 1u);   // nothing kept without keepRemoved
}

TEST_F(NoteLevelShaping, KeptPartsAddUpToTheOriginal) {
    const std::vector<uint16_t> values = {0, 30000, 1000, 1000, 1000, 25000, 2000, 2000, 30000, 0};
    NoteBody& body = noteWith(values, 10);
    // 255 is the result when no sub-partial could be added.
    ASSERT_NE(body.addHarmonicLayer(2, 0.0f), 255);   // multiple 2 gets a second sub-partial
    const int32_t n = body.frameCount();
    for (int32_t f = 0; f < 10; ++f) {
        // The second sub-partial follows the first in the same array, offset by the full frame
        // count and not by the ten frames filled here.
        body.harmonics[2]->amplitudes[n + f] = static_cast<uint16_t>(values[f] / 3);
    }
    std::vector<std::vector<uint16_t>> before;
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        before.emplace_back(body.harmonics[m]->amplitudes, body.harmonics[m]->amplitudes + body.layerCounts[m] * n);
    }
    context.keepRemoved = true;
    // Both operations use the same context, so the second must add to the companion the first one
    // made.
    ASSERT_TRUE(removeEcho(3, 0.8f, body, context));
    ASSERT_TRUE(flattenShortBumps(body, context));
    NoteBody* companion = companionBody(body, track);
    ASSERT_NE(companion, nullptr);
    ASSERT_NE(context.removedLayerId, kRemovedLayerUnknown);
    EXPECT_EQ(companion->layerTypeSlots[0].type, context.removedLayerId);
    EXPECT_NE(layerFlags(context.removedLayerId, track) & kLayerFlagRemovedParts, 0);
    EXPECT_EQ(std::u16string(layerName(context.removedLayerId, track)), u"Piano (Removed)");
    EXPECT_EQ(gTracks[track].noteLists[0].count, 2u);   // one companion for both runs
    bool lowered = false;
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        for (int32_t i = 0; i < body.layerCounts[m] * n; ++i) {
            const int32_t sum = body.harmonics[m]->amplitudes[i] + companion->harmonics[m]->amplitudes[i];
            // What is left plus what was taken must give the original for every sub-partial. The
            // margin of 2 allows for whole-number rounding over the two operations.
            EXPECT_NEAR(sum, before[m][i], 2) << m << " " << i;
            lowered = lowered || body.harmonics[m]->amplitudes[i] < before[m][i];
        }
    }
    // Without this check the test would also pass if nothing had been removed, as the sums would
    // match trivially.
    EXPECT_TRUE(lowered);
}

TEST_F(NoteLevelShaping, DeletedCompanionIsNone) {
    NoteBody& body = noteWith({0, 20000, 0, 10000, 0, 0}, 6);
    context.keepRemoved = true;
    ASSERT_TRUE(removeEcho(2, 1.0f, body, context));
    ASSERT_NE(companionBody(body, track), nullptr);
    // The companion is deleted (as an undo would).
    NoteList& list = gTracks[track].noteLists[0];
    // The note itself is at index 0 and its companion was appended at 1. Freeing the bodies and
    // lowering the count removes it without going through the companion code.
    list.notes[1].freeBodies(-1);
    list.count = 1;
    // The link has not been cleared, so the lookup has to notice by itself that the note behind it
    // is gone.
    EXPECT_EQ(companionBody(body, track), nullptr);
    // The next removal makes a new one.
    body.harmonics[0]->amplitudes[2] = 20000;
    // Frame 2 was raised again just before, because at a delay of one frame the echo of frame 1
    // needs a level there to take from. Otherwise nothing would be removed and no companion would
    // be needed.
    ASSERT_TRUE(removeEcho(1, 0.5f, body, context));
    EXPECT_NE(companionBody(body, track), nullptr);
    EXPECT_EQ(list.count, 2u);
}

TEST_F(NoteLevelShaping, ProfileFitNeverRaises) {
    NoteBody& body = noteWith({8000, 8000, 8000, 8000}, 4);
    const int32_t n = body.frameCount();
    for (int32_t f = 0; f < 4; ++f) {
        // The outlier gives the fit a reason to change levels; the others start at 8000.
        body.harmonics[7]->amplitudes[f] = 30000;   // one multiple far above the others
    }
    std::vector<std::vector<uint16_t>> before;
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        before.emplace_back(body.harmonics[m]->amplitudes, body.harmonics[m]->amplitudes + n);
    }
    ASSERT_TRUE(fitNoteToProfile(body, context));
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        for (int32_t f = 0; f < n; ++f) {
            // Only the direction is checked, not the amount. The frames after the first four were
            // 0 and so must remain 0.
            EXPECT_LE(body.harmonics[m]->amplitudes[f], before[m][f]);
        }
    }
}
