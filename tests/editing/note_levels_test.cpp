// The small note changes beside the pitch shift: drawn frames filled, levels
// refreshed or changed through a Level effect, the selection transposed to a
// pitch; and the selection's bounds, bar lines and range helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "document/time_base.h"
#include "document/undo.h"
#include "editing/effect_types.h"
#include "editing/note_pitch.h"
#include "editing/selection_ranges.h"
#include "note_edits_fixture.h"

namespace {

using NoteLevels = NoteEditsTest;

// A frame counts as empty when its pitch is 0. Frame 0 was drawn at 300 Hz and keeps that unless
// every frame is filled; frame 5 is empty and takes the note's 440 Hz in every case.
TEST_F(NoteLevels, FillingDrawnFramesTakesTheNotesFrequencyAndAVelocityLevel) {
    struct Case {
        const char* name;
        bool onlyEmpty;
        int32_t velocity;
        float expectedFrame0;   // frequency of frame 0 after the fill
        int32_t expectedAmp5;   // harmonic 0 at frame 5 (was 3000, frame 5 empty)
        int32_t expectedAmp0;
    };
    const float noteHz = 440.0f;
    // Velocity 127 maps to an amplitude of 32767, the top of the scale used by the cases.
    const auto full = static_cast<int32_t>(32767.0f);
    const Case cases[] = {
        {"every frame at 127", false, 127, noteHz, full, full},
        {"empty frames at 127", true, 127, 300.0f, full, 3000},
        {"every frame at 63.5 = -10 dB", false, 64, noteHz,
         static_cast<int32_t>(dbToFactor(-10.0f * std::log2(127.0f / 64.0f)) * 32767.0f),
         static_cast<int32_t>(dbToFactor(-10.0f * std::log2(127.0f / 64.0f)) * 32767.0f)},
        {"empty frames copying the previous", true, 255, 300.0f, 3000, 3000},
    };
    for (const Case& c : cases) {
        const int32_t t = zel();
        const uint32_t n = tone(t, 1.0f, 1.2f, noteHz);
        NoteBody* body = note(t, n).body;
        body->pitchTrack[0] = 300.0f;   // drawn already
        body->pitchTrack[5] = 0.0f;     // not drawn yet
        body->harmonics[0]->amplitudes[4] = 3000;
        fillEmptyNoteFrames(n, c.onlyEmpty, c.velocity);
        EXPECT_FLOAT_EQ(body->pitchTrack[0], c.expectedFrame0) << c.name;
        EXPECT_FLOAT_EQ(body->pitchTrack[5], noteHz) << c.name;
        EXPECT_NEAR(body->harmonics[0]->amplitudes[5], c.expectedAmp5, 1) << c.name;
        EXPECT_NEAR(body->harmonics[0]->amplitudes[0], c.expectedAmp0, 1) << c.name;
    }
}

TEST_F(NoteLevels, AFirstEmptyFrameCopiesTheFirstDrawnOne) {
    const int32_t t = zel();
    const uint32_t n = tone(t, 1.0f, 1.2f, 440.0f);
    NoteBody* body = note(t, n).body;
    // Frames 0 and 1 have no drawn frame before them, so both take the 1234 of frame 2, the first
    // drawn one.
    body->pitchTrack[0] = 0.0f;
    body->pitchTrack[1] = 0.0f;
    body->harmonics[0]->amplitudes[2] = 1234;
    fillEmptyNoteFrames(n, true, 255);
    EXPECT_EQ(body->harmonics[0]->amplitudes[0], 1234);
    EXPECT_EQ(body->harmonics[0]->amplitudes[1], 1234);
    // The fill keeps to the allowed frequencies.
    note(t, n).frequency = 5.0f;
    body->pitchTrack[3] = 0.0f;
    fillEmptyNoteFrames(n, true, 100);
    EXPECT_FLOAT_EQ(body->pitchTrack[3], gDocLowFreq);
}

TEST_F(NoteLevels, LevelChangesThroughATemporaryEffect) {
    const int32_t t = zel();
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    refreshNoteLevel(n);
    const int32_t level = note(t, n).level;
    // The stored level is the average cut to an integer, so the expected value is cast in the same
    // way.
    EXPECT_EQ(level, static_cast<int32_t>(noteAverageLevel(note(t, n), -1, -1, nullptr)));
    EXPECT_GT(level, 0);
    changeNoteLevelByEffect(n, -6.0f);
    EXPECT_EQ(note(t, n).body->effectCount, 0);   // the effect was temporary
    // -6 dB is a factor of 0.501, which takes 3000 to about 1504; the amplitudes keep the change
    // although the effect is gone.
    EXPECT_NEAR(note(t, n).body->harmonics[0]->amplitudes[10], 3000.0f * dbToFactor(-6.0f), 1.0f);
    EXPECT_EQ(note(t, n).level, static_cast<int32_t>(static_cast<float>(level) * dbToFactor(-6.0f)));
    // The state before the change is kept in a global, where the old level can still be read.
    EXPECT_EQ(gNoteBeforeChange.level, level);
    // 40 dB is a factor of 100, so the new level has to be held at 32767.
    changeNoteLevelByEffect(n, 40.0f);
    EXPECT_LE(note(t, n).level, 32767);
}

TEST_F(NoteLevels, TransposeToAPitchSetsShiftPitchInOneUndoPoint) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, frequencyOfPitch(60.0f));
    const uint32_t b = tone(t, 2.0f, 2.5f, frequencyOfPitch(64.0f));
    select({a, b});
    const int32_t points = undoHistoryOf(t)->count;
    // The first note already at the rounded target: nothing, no undo point.
    EXPECT_FALSE(transposeSelectionTo(60.3f));
    EXPECT_EQ(undoHistoryOf(t)->count, points);
    // 62.6 rounds to 63, three semitones above the first note. The second gets the same 3, going
    // from 64 to 67, so the interval between them is kept; two changed notes still make one undo
    // point.
    ASSERT_TRUE(transposeSelectionTo(62.6f));
    EXPECT_EQ(undoHistoryOf(t)->count, points + 1);
    for (uint32_t n : {a, b}) {
        const NoteBody* body = note(t, n).body;
        bool found = false;
        for (uint16_t e = 0; e < body->effectCount; ++e) {
            if (body->effects[e].key.type == kEffectTypeShiftPitch) {
                EXPECT_FLOAT_EQ(body->effects[e].parameters[0].value, 3.0f);
                found = true;
            }
        }
        EXPECT_TRUE(found) << n;
    }
}

TEST_F(NoteLevels, SelectionBoundsAndBarLines) {
    const int32_t t = zel();
    for (int32_t i = 0; i < 10; ++i) {
        tone(t, 0.5f + 0.3f * static_cast<float>(i), 0.7f + 0.3f * static_cast<float>(i), 440.0f);
    }
    int32_t low = 0;
    int32_t high = 0;
    selectionIndexBounds(&low, &high);
    // With nothing selected both bounds are -1, unlike the bar line bounds further down, which are
    // 0.
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, -1);
    // Given out of order, so the bounds have to be the smallest and largest index and not the
    // first and last entry.
    select({7, 3, 9});
    selectionIndexBounds(&low, &high);
    EXPECT_EQ(low, 3);
    EXPECT_EQ(high, 9);
    uint8_t p0 = 0;
    uint8_t p1 = 0;
    selectedNotePitchRange(3, &p0, &p1);
    // 440 Hz is pitch 69, and all the tones have it.
    EXPECT_EQ(p0, 69);
    EXPECT_EQ(p1, 69);
    selectedNotePitchRange(4, &p0, &p1);
    // A low of 255 above a high of 0 means that no note was found; callers must test for this
    // before using the values as a range.
    EXPECT_EQ(p0, 255);
    EXPECT_EQ(p1, 0);

    gSelectedBars.count = 2;
    gSelectedBars.bars[0] = 5;
    gSelectedBars.bars[1] = 2;
    int32_t position = -1;
    EXPECT_TRUE(isBarLineSelected(2, &position));
    // The position is the place in the unsorted list, where bar 2 is the second entry, and not its
    // rank by time.
    EXPECT_EQ(position, 1);
    EXPECT_FALSE(isBarLineSelected(3, &position));
    EXPECT_EQ(selectedBarLineBounds(&low, &high), 2);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 5);
    gSelectedBars.count = 0;
    EXPECT_EQ(selectedBarLineBounds(&low, &high), 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
}

TEST_F(NoteLevels, TheTimeSelectionSelectsTheNotesWhollyInside) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    tone(t, 1.4f, 2.2f, 440.0f);
    const uint32_t c = tone(t, 1.6f, 2.0f, 440.0f);
    // The second tone ends at 2.2 s and is left out although it starts inside; the third ends
    // exactly on the edge and counts as inside.
    selectRange(0.99995f, 2.0f);
    selectNotesInTimeSelection();
    ASSERT_EQ(gCurrentSelection->noteCount, 2u);
    EXPECT_EQ(gCurrentSelection->noteIndices[0], a);
    EXPECT_EQ(gCurrentSelection->noteIndices[1], c);
    // Selecting the notes does not pull the range in to them: the start stays at 0.99995 and not
    // 1.0.
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 0.99995f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 2.0f);

    // Widening from unset takes the notes' span and marks the range in use.
    gTimeRangeActive = 0;
    updateSelectionTimeRange(true);
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 1.0f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 2.0f);
    EXPECT_EQ(gTimeRangeActive, 1);
}

TEST_F(NoteLevels, BarsKeepTheirMinimumLength) {
    const int32_t t = zel();
    struct Case {
        int32_t bar;
        float end;
        float expected;
    };
    // The order matters, because each bar starts at the end of the one before. Bar 0 is pushed out
    // to 0.5 + 0.3001 = 0.8001, bar 1 from there to 1.1002, and bar 2 is long enough to keep its
    // 6.0.
    const Case cases[] = {{0, 0.6f, 0.8001f}, {1, 0.9f, 1.1002f}, {2, 6.0f, 6.0f}};
    for (const Case& c : cases) {
        gTracks[t].barEnds[c.bar] = c.end;
        keepMinimumBarLength(c.bar);
        EXPECT_NEAR(gTracks[t].barEnds[c.bar], c.expected, 1e-5) << c.bar;
    }
    gTracks[t].firstBarStart = -0.5f;
    gTracks[t].barEnds[0] = -0.4f;
    keepMinimumBarLength(0);
    // The minimum length alone would give -0.5 + 0.3001 = -0.1999; the first bar must also end
    // after time zero, at 0.0501 or later.
    EXPECT_NEAR(gTracks[t].barEnds[0], 0.0501f, 1e-5);
}

}  // namespace
