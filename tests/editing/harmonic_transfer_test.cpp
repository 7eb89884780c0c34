// The stepped harmonic transfer on small synthetic notes: the amount's
// steps, partner layouts at a ratio, energy moved to and from a partner,
// emptied partners, and partners lengthened over gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "editing/harmonic_transfer.h"
#include "note_edits_fixture.h"
#include "utils/utils.h"

namespace {

// Moves harmonic energy between a tone and partner notes at a chosen frequency ratio and checks
// where it ends up. Direction and amount live in the global gTransferStep, which the transfer
// functions read, so the fixture resets it before and after a test. Some tests write that state
// directly to reach one function; others go through the direction, step and apply calls, or the
// commands, in the order a user would. Energy is compared as the sum of amplitudes at a single
// frame.
class HarmonicTransfer : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        resetHarmonicTransfer();
        t = zel();
    }
    void TearDown() override {
        resetHarmonicTransfer();
        NoteEditsTest::TearDown();
    }

    // A tone whose first `count` harmonics sound at level / n.
    uint32_t rich(float start, float end, float hz, int32_t count, double level = 8000.0) {
        // The tone supplies frames, frequencies and layout; the loops below overwrite the first
        // layer's amplitudes. At level 8000 the harmonics get 8000, 4000, 2666 and so on, and a
        // count of 0 leaves a silent note with its layout intact.
        const uint32_t n = tone(t, start, end, hz);
        NoteBody* body = note(t, n).body;
        for (int32_t i = 0; i < body->frameCount(); ++i) {
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                body->harmonics[h]->amplitudes[i] = h < count ? static_cast<uint16_t>(level / (h + 1)) : 0;
            }
        }
        return n;
    }
    // Amplitude of the harmonic with zero-based index m, summed over its layers. Layers lie one
    // after another with frameCount values each, so layer k at a frame is at k x frameCount +
    // frame. An m past the last harmonic gives 0, because the loop tests it before reading
    // layerCounts.
    static double multiple(const NoteBody* b, int32_t m, int32_t frame) {
        double sum = 0.0;
        for (int32_t k = 0; m < b->harmonicCount && k < b->layerCounts[m]; ++k) {
            sum += b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame];
        }
        return sum;
    }
    static double total(const NoteBody* b, int32_t frame) {
        double sum = 0.0;
        for (int32_t m = 0; m < b->harmonicCount; ++m) {
            sum += multiple(b, m, frame);
        }
        return sum;
    }
    // Placing, filling or deleting partners can shift note indices, so tests find a note again by
    // its start. Returns the first match within 0.1 ms, or -1.
    int32_t indexAt(float start) {
        for (uint32_t i = 0; i < count(t); ++i) {
            if (std::fabs(note(t, i).start - start) < 1e-4f) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
    int32_t t = -1;
};

TEST_F(HarmonicTransfer, TheAmountStepsByHalvesNearZero) {
    select({tone(t, 1.0f, 1.5f, 220.0f)});
    chooseTransferDirection(1);
    EXPECT_TRUE(transferForwardPending());
    std::vector<float> seen;
    // Between -0.5 and 1 a step is worth 0.5, and from 1 to 2 it is worth 1; stepping back visits
    // the same values.
    for (int32_t step : {1, 1, 1, -1, -1, -1, -1}) {
        stepTransferAmount(step);
        seen.push_back(gTransferStep.transferAmount);
    }
    EXPECT_EQ(seen, std::vector<float>({0.5f, 1.0f, 2.0f, 1.0f, 0.5f, 0.0f, -0.5f}));
    gTransferStep.transferAmount = 1.0f;
    // A positive amount a gives the ratio 1 + a, so 1 is an octave up; a negative one gives 1 / (1
    // - a), so -2 gives 1/3.
    EXPECT_FLOAT_EQ(transferRatio(), 2.0f);
    gTransferStep.transferAmount = -2.0f;
    EXPECT_FLOAT_EQ(transferRatio(), 1.0f / 3.0f);
    chooseTransferDirection(-1);
    EXPECT_TRUE(transferBackwardPending());
    // The -2 set while the forward direction was pending must not carry over into the backward
    // one.
    EXPECT_FLOAT_EQ(transferTotal(), 0.0f);
    EXPECT_FLOAT_EQ(gTransferStep.transferAmount, 0.0f);
    resetTransfer(false);
    EXPECT_FALSE(transferBackwardPending());
}

// The display thread asks for the total when it updates the menus: it reads
// the amount and leaves it to the main thread to clear.
TEST_F(HarmonicTransfer, TheTotalAskedOffTheMainThreadLeavesTheAmountAlone) {
    gTransferStep.transferState = 2;
    gTransferStep.transferAmount = 1.5f;
    float offMain = -1.0f;
    // The join ends the thread before offMain is read, and its start value of -1 shows that the
    // call really returned 0.
    std::thread([&] { offMain = transferTotal(); }).join();
    EXPECT_FLOAT_EQ(offMain, 0.0f);
    EXPECT_FLOAT_EQ(gTransferStep.transferAmount, 1.5f);
    // The same question on the main thread has the same answer but also clears the 1.5.
    EXPECT_FLOAT_EQ(transferTotal(), 0.0f);
    EXPECT_FLOAT_EQ(gTransferStep.transferAmount, 0.0f);
    resetTransfer(false);
}

// The partner's layout at a ratio: 1.5 holds old harmonics 3, 6, 9 as its
// 2, 4, 6; an octave down holds the old ones on its even harmonics.
TEST_F(HarmonicTransfer, PartnerLayoutsFollowTheRatio) {
    struct Case {
        float amount;
        float pitchFactor;
        std::vector<std::pair<int32_t, int32_t>> taken;   // new multiple <- old multiple
        std::vector<int32_t> empty;
    };
    // Indices are zero-based. At amount 0.5 the 220 Hz tone goes to 330 Hz, whose harmonic 2 is
    // 660 Hz, the old harmonic 3: hence {1, 2}. Its harmonics 1, 3 and 5 (330, 990, 1650 Hz) fall
    // between the old ones and stay empty. At -1 the new pitch is 110 Hz and its harmonic 2 is the
    // old 220 Hz.
    const Case cases[] = {
        {0.5f, 1.5f, {{1, 2}, {3, 5}, {5, 8}}, {0, 2, 4}},
        {-1.0f, 0.5f, {{1, 0}, {3, 1}, {5, 2}}, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        const uint32_t n = rich(1.0f, 1.2f, 220.0f, 12);
        NoteRecord copy = note(t, n);
        NoteBody* body = nullptr;
        // The repitch works on a duplicate, so the note's own body keeps the old layout and
        // frequencies to compare with.
        ASSERT_TRUE(duplicateNoteBody(note(t, n).body, &body, false, true, false, 255, nullptr, false, -1.0f,
                                      -1.0f, false));
        const NoteBody* old = note(t, n).body;
        gTransferStep.transferState = 1;
        gTransferStep.transferAmount = c.amount;
        ASSERT_TRUE(repitchNoteByHarmonicRatio(copy, body, false, kPeriod));
        EXPECT_NEAR(body->pitchTrack[3], 220.0f * c.pitchFactor, 0.01f) << c.amount;
        for (auto [now, before] : c.taken) {
            ASSERT_EQ(body->layerCounts[now], old->layerCounts[before]) << c.amount << " " << now;
            // A taken harmonic brings its layers and frequencies but no level: the repitched
            // partner starts silent.
            EXPECT_EQ(multiple(body, now, 3), 0.0) << c.amount << " " << now;
            EXPECT_FLOAT_EQ(body->harmonics[now]->frequencies[3], old->harmonics[before]->frequencies[3]);
        }
        for (int32_t m : c.empty) {
            EXPECT_EQ(body->layerCounts[m], 0) << c.amount << " " << m;
        }
        // No note of the track holds the duplicate, so the test has to free it.
        deleteNoteBody(body);
    }
}

// A tone and a partner an octave up: fraction 1 hands the even harmonics'
// excess to the partner, nothing lost; 1.2 empties them; -0.2 brings all back
// and the emptied partner goes.
TEST_F(HarmonicTransfer, EnergyMovesToThePartnerAndBack) {
    const uint32_t low = rich(1.0f, 1.3f, 220.0f, 12);
    const uint32_t high = rich(1.0f, 1.3f, 440.0f, 6, 200.0);
    // Even harmonics standing out of the series: peaks the partner can take.
    NoteBody* lowBody = note(t, low).body;
    for (int32_t i = 0; i < lowBody->frameCount(); ++i) {
        for (int32_t m : {1, 3, 5}) {
            // Three times the 1/n series: harmonics 2, 4 and 6 get 12000, 6000 and 4000 in place
            // of 4000, 2000 and 1333.
            lowBody->harmonics[m]->amplitudes[i] = static_cast<uint16_t>(3 * 8000 / (m + 1));
        }
    }
    gTransferStep.transferState = 1;
    gTransferStep.transferAmount = 1.0f;
    const int32_t frame = 10;
    const double before = total(note(t, low).body, frame) + total(note(t, high).body, frame);
    const double evenBefore = multiple(note(t, low).body, 1, frame);
    float fraction = 1.0f;
    moveHarmonicEnergy(static_cast<int32_t>(low), &fraction, 1.0f, false);
    const double after = total(note(t, low).body, frame) + total(note(t, high).body, frame);
    // Amplitudes are whole numbers, so a move can shift the total by rounding; 12 leaves room for
    // that over all harmonics.
    EXPECT_NEAR(after, before, 12.0);
    EXPECT_LT(multiple(note(t, low).body, 1, frame), evenBefore);
    EXPECT_GT(multiple(note(t, high).body, 0, frame), 200.0);
    EXPECT_DOUBLE_EQ(multiple(note(t, low).body, 0, frame), 8000.0);   // odd harmonics stay

    fraction = 1.2f;
    moveHarmonicEnergy(static_cast<int32_t>(low), &fraction, 1.0f, false);
    for (int32_t m : {1, 3, 5}) {
        EXPECT_EQ(multiple(note(t, low).body, m, frame), 0.0) << m;
    }
    float reached = 0.0f;
    // With the last argument true nothing is moved and the float is an output. It starts at 0
    // here, so the 1 must come from the call, which finds the even harmonics fully handed over.
    moveHarmonicEnergy(static_cast<int32_t>(low), &reached, 1.0f, true);
    EXPECT_FLOAT_EQ(reached, 1.0f);

    const uint32_t notesBefore = count(t);
    fraction = -kTransferOvershoot;
    moveHarmonicEnergy(static_cast<int32_t>(low), &fraction, -1.0f, false);
    EXPECT_EQ(count(t), notesBefore - 1) << "the emptied partner is deleted";
    // The tone is looked up again because a note was deleted. Its harmonic 2 and the partner's
    // fundamental are both at 440 Hz, so it gets back its own 12000 plus the partner's 200.
    EXPECT_NEAR(multiple(note(t, indexAt(1.0f)).body, 1, frame), evenBefore + 200.0, 2.0);
}

TEST_F(HarmonicTransfer, WithoutAPartnerNothingChanges) {
    const uint32_t n = rich(1.0f, 1.3f, 220.0f, 12);
    // 500 Hz is not the octave of 220 Hz, so this note overlaps the tone in time but does not
    // count as a partner.
    rich(1.0f, 1.3f, 500.0f, 6);
    gTransferStep.transferState = 1;
    gTransferStep.transferAmount = 1.0f;
    const double before = total(note(t, n).body, 5);
    float fraction = 1.0f;
    moveHarmonicEnergy(static_cast<int32_t>(n), &fraction, 1.0f, false);
    EXPECT_DOUBLE_EQ(total(note(t, n).body, 5), before);
    // Starting from 0 shows that asking for the reached fraction writes 1 even without a partner.
    fraction = 0.0f;
    moveHarmonicEnergy(static_cast<int32_t>(n), &fraction, 1.0f, true);
    EXPECT_FLOAT_EQ(fraction, 1.0f);
}

// A partner starting two frames after the note is lengthened at its start; a
// gap under a frame period between partners is left.
TEST_F(HarmonicTransfer, CoveringPartnersAreLengthenedOverGaps) {
    const uint32_t n = rich(1.0f, 1.5f, 220.0f, 8);
    rich(1.02f, 1.3f, 440.0f, 4);
    rich(1.305f, 1.5f, 440.0f, 4);
    gTransferStep.transferState = 1;
    gTransferStep.transferAmount = 1.0f;
    int32_t partners[600];
    // Frames last 10 ms. The first partner starts 20 ms late, and 5 ms lie between the two
    // partners; both still count as covering.
    ASSERT_EQ(findCoveringPartners(static_cast<int32_t>(indexAt(1.0f)), partners), 2);
    ASSERT_TRUE(fillPartnerGaps(indexAt(1.0f)));
    (void)n;
    std::vector<const NoteRecord*> octave;
    for (uint32_t i = 0; i < count(t); ++i) {
        // The first frame's pitch tells the 440 Hz partners from the 220 Hz tone, wherever the
        // fill has left them in the track.
        if (std::fabs(note(t, i).body->pitchTrack[0] - 440.0f) < 1.0f) {
            octave.push_back(&note(t, i));
        }
    }
    ASSERT_EQ(octave.size(), 2u);
    std::sort(octave.begin(), octave.end(), [](const NoteRecord* a, const NoteRecord* b) { return a->start < b->start; });
    EXPECT_NEAR(octave[0]->start, 1.0f, 0.001f);
    // 28 frames from 1.02 to 1.3 s, plus the two added at the start.
    EXPECT_EQ(octave[0]->body->frameCount(), 30);
    EXPECT_NEAR(octave[0]->body->pitchTrack[0], 440.0f, 0.01f);
    EXPECT_NEAR(octave[1]->start, 1.305f, 0.001f) << "a gap under a frame period is left";
    // The 5 ms gap that was left does not stop the note from counting as covered.
    EXPECT_TRUE(partnersCoverNote(indexAt(1.0f)));
}

TEST_F(HarmonicTransfer, ApplyModeOneAfterPlacingOnlyEnds) {
    const uint32_t n = rich(1.0f, 1.3f, 220.0f, 12);
    select({n});
    chooseTransferDirection(1);
    // Two steps from 0 pass 0.5 and reach 1, the octave.
    stepTransferAmount(1);
    stepTransferAmount(1);
    ASSERT_FLOAT_EQ(gTransferStep.transferAmount, 1.0f);
    const uint32_t before = count(t);
    // Mode 0 places the partner and leaves the transfer pending, so it can still be adjusted.
    transferHarmonicsSelection(0, true, nullptr);
    EXPECT_EQ(count(t), before + 1) << "a silent partner is placed an octave up";
    EXPECT_TRUE(transferForwardPending());
    const std::vector<float> starts1 = starts(t);
    transferHarmonicsSelection(1, true, nullptr);
    EXPECT_FALSE(transferForwardPending());
    // Equal start lists mean that ending the transfer neither added, removed nor moved a note.
    EXPECT_EQ(starts(t), starts1);
}

// A tone and its silent octave partner after fraction 1: per harmonic, the
// pair sounds within 1 dB of the tone alone.
TEST_F(HarmonicTransfer, ThePairSoundsLikeTheToneAlone) {
    const uint32_t low = rich(1.0f, 1.3f, 220.0f, 12);
    NoteBody* lowBody = note(t, low).body;
    for (int32_t i = 0; i < lowBody->frameCount(); ++i) {
        for (int32_t m : {1, 3, 5, 7}) {
            lowBody->harmonics[m]->amplitudes[i] = static_cast<uint16_t>(3 * 8000 / (m + 1));
        }
    }
    // A count of 0 silences the partner, so whatever it holds after the move came from the tone.
    const uint32_t high = rich(1.0f, 1.3f, 440.0f, 0);
    gTransferStep.transferState = 1;
    gTransferStep.transferAmount = 1.0f;
    const int32_t frame = 12;
    std::vector<double> before;
    for (int32_t m = 0; m < 12; ++m) {
        before.push_back(multiple(note(t, low).body, m, frame));
    }
    float fraction = 1.0f;
    moveHarmonicEnergy(static_cast<int32_t>(low), &fraction, 1.0f, false);
    const NoteBody* a = note(t, low).body;
    const NoteBody* b = note(t, high).body;
    double moved = 0.0;
    for (int32_t m = 0; m < 12; ++m) {
        // Odd m are the even harmonics, which the partner shares: m = 3 is 880 Hz, the partner's
        // harmonic 2 at index 1. Even m have no counterpart and are judged on the tone alone.
        const double pair = multiple(a, m, frame) + (m % 2 == 1 ? multiple(b, (m + 1) / 2 - 1, frame) : 0.0);
        EXPECT_NEAR(20.0 * std::log10(pair / before[static_cast<size_t>(m)]), 0.0, 1.0) << "harmonic " << m + 1;
        moved += m % 2 == 1 ? multiple(b, (m + 1) / 2 - 1, frame) : 0.0;
    }
    // The 1 dB check would also pass if nothing had moved, so a real transfer is required too.
    EXPECT_GT(moved, 1000.0) << "the partner took the even harmonics' peaks";
}

// The Harmonic Transfer commands by their keys' plain reading.
TEST_F(HarmonicTransfer, TheCommandsChooseStepAndHandOver) {
    gTracks[t].samplesPerFrame = 441;
    const uint32_t n = rich(1.0f, 1.3f, 220.0f, 8);
    select({n});
    // A number outside the transfer commands is refused with false, which lets a caller tell it
    // from a handled one.
    EXPECT_FALSE(runHarmonicTransferCommand(599));
    ASSERT_TRUE(runHarmonicTransferCommand(600));
    EXPECT_TRUE(transferForwardPending());
    // Command 600 chooses forward and takes the first step as well: amount 0.5, ratio 1.5.
    EXPECT_FLOAT_EQ(transferRatio(), 1.5f);
    ASSERT_TRUE(runHarmonicTransferCommand(613));
    EXPECT_FALSE(transferForwardPending());
    ASSERT_TRUE(runHarmonicTransferCommand(603));
    EXPECT_TRUE(transferBackwardPending());
    const uint32_t before = count(t);
    ASSERT_TRUE(runHarmonicTransferCommand(610));   // all to percussion
    EXPECT_GT(count(t), before) << "the span's bands got unpitched notes";
    int32_t layers = 0;
    for (int32_t m = 0; m < note(t, n).body->harmonicCount; ++m) {
        layers += note(t, n).body->layerCounts[m];
    }
    EXPECT_EQ(layers, 0) << "the tone's harmonics went over";
}

// Escape takes a pending transfer back; Enter keeps it.
TEST_F(HarmonicTransfer, ResetUndoesOrKeepsThePlacedPartners) {
    for (const bool undo : {true, false}) {
        resetHarmonicTransfer();
        // The undo round works at 3.0 s and the keeping round at 1.0 s, so the notes of one cannot
        // serve as partners in the other.
        const uint32_t n = rich(1.0f + 2.0f * undo, 1.3f + 2.0f * undo, 220.0f, 12);
        select({n});
        chooseTransferDirection(1);
        stepTransferAmount(1);
        stepTransferAmount(1);
        const uint32_t before = count(t);
        transferHarmonicsSelection(0, true, nullptr);
        ASSERT_EQ(count(t), before + 1);
        resetTransfer(undo);
        EXPECT_FALSE(transferForwardPending());
        EXPECT_EQ(count(t), undo ? before : before + 1) << undo;
    }
}

}  // namespace
