// Snapping times to the beat grid of the bars and nudging the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "document/status_file.h"
#include "editing/beat_grid_snap.h"
#include "note_edits_fixture.h"
#include "utils/utils.h"

namespace {

// Checks how a time moves to the lines of a beat grid and how a nudge shifts the selected notes,
// the cursor or a bare range. Snapping is tested through the snapped helper, which returns the
// moved time; nudges are read from the notes and gCurrentSelection, and from undo. Zoom, bar
// lines, the snap setting and the hooks are globals, so SetUp saves or replaces them and TearDown
// puts them back. gAlt plays the Alt key and lives at file level because the hook that reads it
// has no captures.
bool gAlt = false;

// Bars of 2 s from 0.5 s in 4/4 (beats every 0.5 s), zoom 4 (snapping
// distance 0.1 s), bar lines shown, the default grid of the beats.
class BeatGridSnap : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        // The old values are saved before anything is assigned; otherwise TearDown would hand this
        // test's settings on to later tests.
        savedZoom = gTimeZoom;
        savedSnap = gViewSettings.snapToBeatMarkers;
        savedBarlines = gStatusValues.barlines;
        gTimeZoom = 4.0f;
        gStatusValues.barlines = 1;
        gViewSettings.snapToBeatMarkers = true;
        gBeatGridHooks = BeatGridHooks{};
        gBeatGridHooks.altDown = [] { return gAlt; };
        gAlt = false;
        track = zel();
        gTracks[track].timeSigNumerator = 4;
        gTracks[track].timeSigDenominator = 4;
    }
    void TearDown() override {
        gTimeZoom = savedZoom;
        gViewSettings.snapToBeatMarkers = savedSnap;
        gStatusValues.barlines = savedBarlines;
        gBeatGridHooks = BeatGridHooks{};
        NoteEditsTest::TearDown();
    }

    // Takes the time by value and passes the address of that copy, so a case's own number is never
    // changed.
    static float snapped(float time, int32_t direction, bool unlimited = false) {
        snapTimeToBeatGrid(&time, direction, true, -1, nullptr, unlimited);
        return time;
    }

    int32_t track = -1;
    float savedZoom = 0.0f;
    bool savedSnap = true;
    uint8_t savedBarlines = 0;
};

TEST_F(BeatGridSnap, TimesMoveToTheLinesOfTheBars) {
    struct Case {
        float time;
        int32_t direction;
        float expected;
    };
    // Direction 0 pulls to the nearest line within 0.1 s: 1.42 is 0.08 from 1.5 and moves, 1.39 is
    // 0.11 away and stays. Directions 1 and -1 step to the neighbouring line at any distance, 2
    // and -2 to the neighbouring bar line. With no line before it, 0.3 stays. Past the last bar
    // the 2 s bars go on, so 12.6 steps to 14.5. A time a hair before a line counts as on it:
    // 2.4995 steps to 3.0, not 2.5.
    const Case cases[] = {
        {1.0f, 0, 1.0f},    {1.05f, 0, 1.0f},   {1.11f, 0, 1.11f},   // 0.11 s off every line
        {1.39f, 0, 1.39f},  {1.42f, 0, 1.5f},   {0.45f, 0, 0.5f},    // bar 0's start
        {1.0f, 1, 1.5f},    {1.0f, -1, 0.5f},   {1.2f, 1, 1.5f},     // +1 from a line: the next
        {1.0f, 2, 2.5f},    {3.0f, -2, 2.5f},   {2.5f, 2, 4.5f},     // bar lines only
        {0.2f, 1, 0.5f},    {0.3f, -1, 0.3f},   {12.4f, 1, 12.5f},   // before and at the bars' edges
        {13.04f, 0, 13.0f}, {12.6f, 2, 14.5f},  {20.7f, 1, 21.0f},   // the continued bars
        {12.5f, -1, 12.0f}, {2.4995f, 1, 3.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(snapped(c.time, c.direction), c.expected, 1e-4) << c.time << " " << c.direction;
    }
}

TEST_F(BeatGridSnap, AltInvertsTheSnappingSetting) {
    // Set: Alt suspends it.
    EXPECT_FLOAT_EQ(snapped(1.05f, 0), 1.0f);
    gAlt = true;
    EXPECT_FLOAT_EQ(snapped(1.05f, 0), 1.05f);
    // Cleared: Alt enables it, to bar lines only.
    gViewSettings.snapToBeatMarkers = false;
    // 2.45 is 0.05 s from the bar line at 2.5 and snaps. 1.05 is just as near a line, but that one
    // is only a beat, so it stays.
    EXPECT_FLOAT_EQ(snapped(2.45f, 0), 2.5f);
    EXPECT_FLOAT_EQ(snapped(1.05f, 0), 1.05f);
    gAlt = false;
    EXPECT_FLOAT_EQ(snapped(2.45f, 0), 2.45f);
    // Steps ignore the setting.
    EXPECT_FLOAT_EQ(snapped(1.0f, 1), 1.5f);
}

TEST_F(BeatGridSnap, FarAndNonFiniteTimesReturnAtOnce) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(snapped(nan, 1)));
    EXPECT_TRUE(std::isinf(snapped(std::numeric_limits<float>::infinity(), -1)));
    // Floats near 1e9 are 64 apart, so a beat of 0.5 s cannot be represented there. The result
    // need only be finite, not smaller, and close by.
    const float far = snapped(1e9f, 1, true);
    EXPECT_TRUE(std::isfinite(far));
    EXPECT_GE(far, 1e9f);
    EXPECT_LE(far, 1e9f + 1000.0f);
    EXPECT_NEAR(snapped(1e6f + 0.1f, -1), 1e6f, 0.1f);
    // Without bars nothing moves.
    gTracks[track].barCount = 0;
    EXPECT_FLOAT_EQ(snapped(1.05f, 0), 1.05f);
}

TEST_F(BeatGridSnap, OffsetOfTheSelectionStart) {
    selectRange(1.2f, 2.0f);
    // From 1.2 the next line is 1.5, an offset of 0.3; the bar line before is 0.5, an offset of
    // -0.7. A time given in place of kSelectionStart is used instead: 4.5 is already on a line, so
    // the step is a whole beat.
    EXPECT_NEAR(snapOffsetOfSelection(1, kSelectionStart), 0.3f, 1e-5);
    EXPECT_NEAR(snapOffsetOfSelection(-2, kSelectionStart), -0.7f, 1e-5);
    EXPECT_NEAR(snapOffsetOfSelection(1, 4.5f), 0.5f, 1e-5);
}

TEST_F(BeatGridSnap, NudgingMovesTheSelectedNotesInOneUndoPoint) {
    const uint32_t a = tone(track, 1.0f, 1.5f, 440.0f);
    const uint32_t b = tone(track, 2.0f, 2.5f, 330.0f);
    select({a, b});
    const std::vector<uint8_t> before = savedBytes(track, "before.zel");
    nudgeSelectionInTime(0.5f);
    EXPECT_NEAR(note(track, a).start, 1.5f, 1e-5);
    EXPECT_NEAR(note(track, b).effectiveEnd, 3.0f, 1e-5);
    EXPECT_NEAR(gCurrentSelection->startTime, 1.5f, 1e-5);
    EXPECT_NEAR(gCurrentSelection->endTime, 3.0f, 1e-5);
    // A single undo must bring back both notes. Comparing the saved bytes also covers whatever
    // else the nudge changed in the document.
    undoLastEdit(false);
    EXPECT_EQ(savedBytes(track, "after.zel"), before);
}

TEST_F(BeatGridSnap, NoNoteMovesBeforeZero) {
    const uint32_t a = tone(track, 0.05f, 0.5f, 440.0f);
    select({a});
    // 0.05 - 0.1 would be below zero, so the whole nudge is dropped, not shortened, and leaves no
    // undo point.
    nudgeSelectionInTime(-0.1f);
    EXPECT_NEAR(note(track, a).start, 0.05f, 1e-5);
    EXPECT_FALSE(canUndo());
    // An unset range is taken from the notes.
    gCurrentSelection->startTime = -1.0f;
    gCurrentSelection->endTime = -1.0f;
    // With the range unset, the limit at zero must come from the note's own start, so this is
    // refused as before; the next nudge moves the note and fills in the range.
    nudgeSelectionInTime(-0.1f);
    EXPECT_NEAR(note(track, a).start, 0.05f, 1e-5);
    nudgeSelectionInTime(0.25f);
    EXPECT_NEAR(note(track, a).start, 0.3f, 1e-5);
    EXPECT_NEAR(gCurrentSelection->startTime, 0.3f, 1e-5);
}

TEST_F(BeatGridSnap, WithoutNotesTheCursorMovesOrTheRangeCollapses) {
    struct Case {
        float start;
        float end;
        float shift;
        float expectedStart;
        float expectedEnd;
    };
    // A cursor (start equal to end) moves by the shift and stops at 0. A range collapses to its
    // end for a positive shift and to its start for a negative one, whatever the amount: 3 to 5
    // nudged by 0.5 becomes a cursor at 5, not 5.5. An unset range of -1 stays unset.
    const Case cases[] = {
        {3.0f, 3.0f, 0.5f, 3.5f, 3.5f},  {3.0f, 5.0f, 0.5f, 5.0f, 5.0f}, {3.0f, 5.0f, -0.5f, 3.0f, 3.0f},
        {0.2f, 0.2f, -0.5f, 0.0f, 0.0f}, {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        selectRange(c.start, c.end);
        nudgeSelectionInTime(c.shift);
        EXPECT_FLOAT_EQ(gCurrentSelection->startTime, c.expectedStart) << c.start << " " << c.shift;
        EXPECT_FLOAT_EQ(gCurrentSelection->endTime, c.expectedEnd) << c.start << " " << c.shift;
    }
}

}  // namespace
