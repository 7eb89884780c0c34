// Script edit sessions and the read-outs scripts see; frame reversal and
// tidying after script changes; ordered note sets; harmonic re-spreading.
#include <cmath>
#include <numbers>

#include "document/note_edit_sessions.h"
#include "document/ordered_note_sets.h"
#include "document/pitch_adjustments.h"
#include "edits_fixture.h"

namespace {

using NoteEditSessions = EditsTest;

// Reads the pitch with the same arguments every time, so two reads of one note differ only when
// the data behind them differs.
float pitchRead(const NoteRecord& n) {
    return noteWeightedFrequency(n, false, -1, -1, nullptr, -1, true);
}

// The test writes to the live body while a session is open, so the value read, 200 or 300 Hz,
// tells which of the two sources answered.
TEST_F(NoteEditSessions, ReadsComeFromTheCopyUntilPaused) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.1f, 0.01f, 200.0f);
    // Only one note was added, so index 5 names no note. The call is refused, and the next one can
    // still open a session.
    EXPECT_FALSE(startNoteEdits(5, t));
    ASSERT_TRUE(startNoteEdits(static_cast<int32_t>(n), t));
    for (int32_t i = 0; i < 10; ++i) {
        note(t, n).body->pitchTrack[i] = 300.0f;
    }
    EXPECT_NEAR(pitchRead(note(t, n)), 200.0f, 1e-3);
    ASSERT_TRUE(pauseNoteEdits(static_cast<int32_t>(n), t));
    EXPECT_NEAR(pitchRead(note(t, n)), 300.0f, 1e-3);
    // The copy survives the pause: the read returns to 200 Hz. Had resuming taken a new copy, it
    // would give the 300 Hz written above.
    ASSERT_TRUE(startNoteEdits(-1, t));   // resumes, whatever the note
    EXPECT_NEAR(pitchRead(note(t, n)), 200.0f, 1e-3);
    // A resized note is read from its own body.
    ASSERT_TRUE(note(t, n).body->resize(8, 255, nullptr, 0.01f, -1));
    // The end frame is set by hand to match the new frame count. The session's copy still has the
    // ten frames it was taken with, so it no longer fits the body.
    note(t, n).body->endFrame = 8;
    EXPECT_NEAR(pitchRead(note(t, n)), 300.0f, 1e-3);
}

TEST_F(NoteEditSessions, EndingOnAnotherNoteLeavesTheSessionOpen) {
    const int32_t t = editTrack();
    const uint32_t a = addNote(t, 1.0f, 1.1f);
    const uint32_t b = addNote(t, 2.0f, 2.1f);
    ASSERT_TRUE(startNoteEdits(static_cast<int32_t>(a), t));
    // Naming a note other than the session's is refused, and the session id stays set. Passing -1
    // for both note and track ends whichever session is open, and fails once none is.
    EXPECT_FALSE(endNoteEdits(static_cast<int32_t>(b), t));
    EXPECT_NE(editSessionBodyId(), -1);
    EXPECT_TRUE(endNoteEdits(-1, -1));
    EXPECT_EQ(editSessionBodyId(), -1);
    EXPECT_FALSE(endNoteEdits(-1, -1));
}

TEST_F(NoteEditSessions, ReadOutsOfVolumeAndPanning) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.2f);
    NoteBody* body = note(t, n).body;
    // The neighbouring frames differ on purpose: a range that ran on past frame 10 would mix in
    // the 3000 and miss 1000.
    body->harmonics[0]->amplitudes[10] = 1000;
    body->harmonics[0]->amplitudes[11] = 3000;
    uint8_t mask[kMaxHarmonics] = {};
    mask[0] = 1;
    // First frame 10 and last -1: frame 10 alone.
    EXPECT_DOUBLE_EQ(noteVolumeOverRange(note(t, n), 10, -1, mask, -1, false), 1000.0);
    // With every frame at full scale, the mean is 32767 however the frames are weighted.
    for (int32_t i = 0; i < body->frameCount(); ++i) {
        body->harmonics[0]->pannings[i] = 32767;
    }
    const int32_t pan = notePanningOverRange(note(t, n), -1, -1, mask, 0, false);
    EXPECT_EQ(pan, 32767);
    // A stored panning is the sine of twice the angle: 32767 / 32767 = 1, whose arcsine is 90
    // degrees, and half of that is 45.
    EXPECT_NEAR(std::asin(pan / 32767.0) * 0.5 * 180.0 / std::numbers::pi, 45.0, 1e-9);
    EXPECT_EQ(notePanningOverRange(note(t, n), -1, -1, nullptr, 0, false), 0);
}

TEST_F(NoteEditSessions, ReversingFramesTwoToFiveSwapsThemInEveryLayer) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.1f);
    NoteBody* body = note(t, n).body;
    // One layer count per harmonic. Harmonic 0 gets two layers, stored one after the other in the
    // same array, so frame i of layer k sits at k * 10 + i.
    uint8_t counts[kMaxHarmonics] = {};
    std::fill(counts, counts + body->harmonicCount, 1);
    counts[0] = 2;
    ASSERT_TRUE(body->resize(-1, 255, counts, 0.01f, -1));
    for (int32_t k = 0; k < 2; ++k) {
        for (int32_t i = 0; i < 10; ++i) {
            body->harmonics[0]->amplitudes[k * 10 + i] = static_cast<uint16_t>(100 * k + i);
        }
    }
    // The arguments are a first frame and a count, so 2 and 4 cover frames 2 to 5: 2 trades with 5
    // and 3 with 4, while frame 6 keeps its value. The 100 * k in each value would show a swap
    // between layers.
    reverseNoteFrames(n, 2, 4, nullptr, t, false);
    for (int32_t k = 0; k < 2; ++k) {
        const uint16_t* row = body->harmonics[0]->amplitudes + k * 10;
        EXPECT_EQ(row[2], 100 * k + 5);
        EXPECT_EQ(row[3], 100 * k + 4);
        EXPECT_EQ(row[5], 100 * k + 2);
        EXPECT_EQ(row[6], 100 * k + 6);
    }
    // Frames past the body are clamped.
    reverseNoteFrames(n, 8, 50, nullptr, t, false);
    // Only frames 8 and 9 are left of the 50 asked for, so they trade places and frame 8 now holds
    // 9.
    EXPECT_EQ(body->harmonics[0]->amplitudes[8], 9);
}

TEST_F(NoteEditSessions, TidyingDropsOnlySilentFramesBeyondTheRememberedCount) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.1f);
    NoteRecord& record = note(t, n);
    // The layout matches the body except for its frame count, 6 against 10, so only the length is
    // left to tidy.
    RememberedLayout layout{};
    layout.frameCount = 6;
    layout.harmonicCount = record.body->harmonicCount;
    std::copy(record.body->layerCounts, record.body->layerCounts + kMaxHarmonics,
              layout.layerCounts);
    for (int32_t h = 0; h < record.body->harmonicCount; ++h) {
        // Frames 5 to 9 are silent apart from 7. Trimming from the end stops there and leaves 8
        // frames, which puts the note's end at 1.0 + 8 * 0.01 = 1.08 s.
        for (int32_t i = 5; i < 10; ++i) {
            record.body->harmonics[h]->amplitudes[i] = i == 7 ? 5 : 0;
        }
    }
    ASSERT_TRUE(tidyScriptEditedNote(record.body, kRememberedFrameCount, false, &layout,
                                     static_cast<int32_t>(n), t));
    EXPECT_EQ(record.body->frameCount(), 8);   // frame 7 still sounds
    EXPECT_NEAR(record.end, 1.08f, kTimeSlack);
    for (int32_t h = 0; h < record.body->harmonicCount; ++h) {
        record.body->harmonics[h]->amplitudes[7] = 0;
    }
    ASSERT_TRUE(tidyScriptEditedNote(record.body, kRememberedFrameCount, false, &layout,
                                     static_cast<int32_t>(n), t));
    // Frame 5 is silent too, but the remembered count of 6 keeps it.
    EXPECT_EQ(record.body->frameCount(), 6);   // never below the remembered count
}

TEST_F(NoteEditSessions, AddingToAnOrderedSetMovesTheLeader) {
    const int32_t t = editTrack();
    for (int32_t i = 0; i < 10; ++i) {
        addNote(t, 1.0f, 2.0f);
    }
    OrderedNoteSet set;
    initOrderedNoteSet(set, t);
    addToOrderedNoteSet(set, 5);
    EXPECT_FLOAT_EQ(note(t, 5).notationValue, 5.0f);
    EXPECT_EQ(note(t, 5).notationExtraCount, 0);
    // Note 3 comes before 5 and takes over as leader: both notes now carry the leader's index as
    // their notation value, and the former leader's extra count drops from 0 to -1. Adding 8 later
    // leaves the leader as it is.
    addToOrderedNoteSet(set, 3);
    EXPECT_FLOAT_EQ(note(t, 3).notationValue, 3.0f);
    EXPECT_FLOAT_EQ(note(t, 5).notationValue, 3.0f);
    EXPECT_EQ(note(t, 5).notationExtraCount, -1);
    addToOrderedNoteSet(set, 8);
    EXPECT_FLOAT_EQ(note(t, 8).notationValue, 3.0f);
    EXPECT_EQ(set.meanPitch, static_cast<int32_t>(note(t, 8).pitch + 0.5f));

    OrderedNoteSet prefix;
    initOrderedNoteSet(prefix, t);
    addToOrderedNoteSet(prefix, 3);
    addToOrderedNoteSet(prefix, 5);
    // The sets hold 3, 5 and 3, 5, 8. Where one is the beginning of the other, the shorter comes
    // first.
    EXPECT_TRUE(orderedNoteSetStartsBefore(prefix, set));
    EXPECT_FALSE(orderedNoteSetStartsBefore(set, prefix));
    const NoteFit fit = noteFitToSet(t, {0.01f, 0.05f}, set, 0);
    EXPECT_EQ(fit.closeCount, 2);
    EXPECT_EQ(fit.nearCount, 2);
}

TEST_F(NoteEditSessions, ReSpreadingAtAnOctaveFoldsNeighbourHarmonics) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.01f, 0.01f, 200.0f);
    NoteBody* body = note(t, n).body;
    body->pitchTrack[0] = 400.0f;
    body->formantTrack[0] = 200.0f;
    const uint16_t a[4] = {1000, 800, 600, 400};
    for (int32_t h = 0; h < 4; ++h) {
        body->harmonics[h]->amplitudes[0] = a[h];
    }
    // The partials lie at multiples of the old 200 Hz and are gathered onto multiples of 400 Hz.
    // One that falls midway between two new harmonics gives half its amplitude to each; A2, for
    // example, adds 400 to both.
    respreadHarmonicsToPitch(body, true, nullptr, nullptr);
    EXPECT_EQ(body->harmonics[0]->amplitudes[0], 1000 + 400);         // A1 + A2/2
    EXPECT_EQ(body->harmonics[1]->amplitudes[0], 400 + 600 + 200);    // A2/2 + A3 + A4/2
    EXPECT_FLOAT_EQ(body->formantTrack[0], 400.0f);
    const uint16_t kept = body->harmonics[0]->amplitudes[0];
    // The first call moved the formant track up to the pitch, so a second finds nothing to shift
    // and the amplitudes stay.
    respreadHarmonicsToPitch(body, true, nullptr, nullptr);
    EXPECT_EQ(body->harmonics[0]->amplitudes[0], kept);
}

}  // namespace
