// Bar lookups, selection times, the bars a group occupies and the time
// signature change.
#include <gtest/gtest.h>

#include "editing/selection_spans.h"
#include "note_edits_fixture.h"

namespace {

// Bars of 2 s from 0.5 s in 4/4 (beats of 0.5 s), frames of 0.01 s.
class SelectionSpans : public NoteEditsTest {
public:
    void SetUp() override {
        // The base SetUp runs before zel() makes the track. With 4/4 a bar is four beats of 0.5 s,
        // which gives the 2 s bars that the numbers below rely on.
        NoteEditsTest::SetUp();
        track = zel();
        gTracks[track].timeSigNumerator = 4;
        gTracks[track].timeSigDenominator = 4;
    }
    int32_t track = -1;
};

TEST_F(SelectionSpans, BarsAtTimesBelongToTheBarJustAhead) {
    struct Case {
        float time;
        int32_t bar;
        float start;
        float end;
    };
    // Bar 1 starts at 2.5 s: 2.49 is within one frame of it and counts as bar 1, while 2.48 is two
    // frames away and stays in bar 0. A time before the first bar gives bar 0. Bars 0 to 5 end at
    // 0.5 + 6 * 2 = 12.5 s; at 12.495 s, less than a frame before that, the index is already 6 and
    // both edges are -1.
    const Case cases[] = {{2.49f, 1, 2.5f, 4.5f}, {2.48f, 0, 0.5f, 2.5f}, {0.0f, 0, 0.5f, 2.5f},
                          {12.495f, 6, -1.0f, -1.0f}, {20.0f, 6, -1.0f, -1.0f}};
    for (const Case& c : cases) {
        float start = 0.0f;
        float end = 0.0f;
        EXPECT_EQ(findBarAtTime(c.time, &start, &end, false), c.bar) << c.time;
        EXPECT_FLOAT_EQ(start, c.start) << c.time;
        EXPECT_FLOAT_EQ(end, c.end) << c.time;
    }
    // 3.0 s lies (3.0 - 2.5) / 2 = 0.25 into bar 1; past the last bar the phase is 0.
    EXPECT_NEAR(barPhaseAtTime(3.0f, false), 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(barPhaseAtTime(30.0f, false), 0.0f);
}

TEST_F(SelectionSpans, SelectionTimesFromTheRangeOrTheNotes) {
    const uint32_t a = tone(track, 1.0f, 2.0f, 440.0f);
    const uint32_t b = tone(track, 3.0f, 4.0f, 330.0f);
    // The range begins before the document does, and its start is returned as 0 instead of -1.
    selectRange(-1.0f, 2.0f);
    EXPECT_FLOAT_EQ(selectionStartTime(true), 0.0f);
    EXPECT_FLOAT_EQ(selectionEndTime(), 2.0f);
    select({a, b});
    // With the range off, the selected notes decide: the earliest start, 1.0 s, and the latest
    // end, 4.0 s.
    gTimeRangeActive = 0;
    EXPECT_FLOAT_EQ(selectionStartTime(false), 1.0f);
    EXPECT_FLOAT_EQ(selectionEndTime(), 4.0f);
    EXPECT_FLOAT_EQ(playRangeStart(), 1.0f);
    // Nothing selected: the document's end, where playback falls back to the
    // longest document's end.
    clearSelection(true, false, false);
    gTimeRangeActive = 0;
    EXPECT_GT(selectionStartTime(true), 4.0f);
    EXPECT_FLOAT_EQ(selectionStartTime(false), 0.0f);
    EXPECT_FLOAT_EQ(playRangeEnd(), static_cast<float>(trackEndTime(longestTrack())));
}

TEST_F(SelectionSpans, ExtentOfTheBarsHoldingTheNoteStarts) {
    // A sixteenth (0.125 s) before bar 3 (from 6.5 s).
    const uint32_t n = tone(track, 6.375f, 6.9f, 440.0f);
    select({n});
    float start = 0.0f;
    float end = 0.0f;
    int32_t first = 0;
    int32_t count = 0;
    ASSERT_TRUE(noteGroupExtent(&start, &end, &first, &count, true, nullptr));
    EXPECT_EQ(first, 3);
    EXPECT_FLOAT_EQ(start, 6.5f);
    EXPECT_FLOAT_EQ(end, 8.5f);
    // The fifth argument grants the sixteenth's allowance: with true the note at 6.375 s counted
    // for bar 3, with false it belongs to bar 2, from 4.5 to 6.5 s, where it starts.
    ASSERT_TRUE(noteGroupExtent(&start, &end, &first, &count, false, nullptr));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(count, 1);
    // Notes over bars 1 and 2.
    const uint32_t m = tone(track, 3.0f, 3.5f, 330.0f);
    select({n, m});
    ASSERT_TRUE(noteGroupExtent(&start, &end, &first, &count, false, nullptr));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(start, 2.5f);
    EXPECT_FLOAT_EQ(end, 6.5f);
    clearSelection(true, false, false);
    EXPECT_FALSE(noteGroupExtent(&start, &end, &first, &count, false, nullptr));
    EXPECT_FLOAT_EQ(start, -1.0f);
}

TEST_F(SelectionSpans, ACutTakesTheBarsOfTheNotesOrOfTheRange) {
    // Bars from 0.5 s, 2 s each: bar 1 is 2.5 .. 4.5 s.
    struct Case {
        const char* name;
        float noteStart;   // below 0: no note, the range only
        float rangeStart;
        float rangeEnd;
        bool found;
        int32_t first;
        int32_t count;
    };
    // The note at 3.0 s lasts 0.2 s and lies in bar 1 alone. The range 3.0 to 5.0 s reaches past
    // 4.5 s into bar 2 and gives two bars, whereas one that ends exactly at 4.5 s does not take
    // the bar beginning there.
    const Case cases[] = {
        {"notes in bars 1 and 2", 3.0f, -1.0f, -1.0f, true, 1, 1},
        {"a note before bar 0", 0.2f, -1.0f, -1.0f, false, 0, 0},
        {"range over bars 1 and 2", -1.0f, 3.0f, 5.0f, true, 1, 2},
        {"range ending on a bar line", -1.0f, 2.5f, 4.5f, true, 1, 1},
        {"range past the bars", -1.0f, 20.0f, 21.0f, false, -1, 0},
        {"nothing", -1.0f, -1.0f, -1.0f, false, -1, 0},
    };
    for (const Case& c : cases) {
        clearSelection(true, false, false);
        if (c.noteStart >= 0.0f) {
            select({tone(track, c.noteStart, c.noteStart + 0.2f, 440.0f)});
        } else {
            gCurrentSelection->startTime = c.rangeStart;
            gCurrentSelection->endTime = c.rangeEnd;
        }
        int32_t first = -5;
        int32_t count = -5;
        EXPECT_EQ(selectionBarExtent(&first, &count), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.name;
            EXPECT_EQ(count, c.count) << c.name;
        }
    }
}

TEST_F(SelectionSpans, NoteStepsByBar) {
    const uint32_t a = tone(track, 0.6f, 1.0f, 440.0f);
    const uint32_t b = tone(track, 1.5f, 2.0f, 440.0f);
    const uint32_t c = tone(track, 2.6f, 3.0f, 440.0f);
    // Bar 0 holds a and b, bar 1 holds c. A step forward from a skips b, a step back from c lands
    // on the last note of bar 0, and c, with no note in a later bar, returns itself.
    EXPECT_EQ(nextNoteInLaterBar(a), c);
    EXPECT_EQ(previousNoteInEarlierBar(c), b);
    EXPECT_EQ(nextNoteInLaterBar(c), c);
}

TEST_F(SelectionSpans, ATimeSignatureOfZeroIsRefused) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
    };
    for (const Case c : {Case{0, 4}, Case{3, 0}, Case{-2, 4}}) {
        EXPECT_FALSE(setTimeSignatureAndRedetect(c.numerator, c.denominator));
        EXPECT_EQ(gTracks[track].timeSigNumerator, 4);
        EXPECT_EQ(gTracks[track].timeSigDenominator, 4);
        // The refusal must leave no undo point behind, or the user would get an undo step that
        // changes nothing.
        EXPECT_FALSE(canUndo());
    }
}

}  // namespace

namespace {

TEST_F(SelectionSpans, ATimeSignatureChangeIsUndoneByOneUndo) {
    (void)tone(track, 1.0f, 1.5f, 440.0f);
    (void)tone(track, 2.0f, 2.5f, 330.0f);
    const std::vector<uint8_t> before = savedBytes(track, "before.zel");
    ASSERT_TRUE(setTimeSignatureAndRedetect(3, 4));
    EXPECT_EQ(gTracks[track].timeSigNumerator, 3);
    EXPECT_FALSE(holdsTrackData());
    // One undo has to restore both the signature and whatever else the change did to the track, as
    // the equal file bytes show.
    undoLastEdit(false);
    EXPECT_EQ(gTracks[track].timeSigNumerator, 4);
    EXPECT_EQ(savedBytes(track, "after.zel"), before);
}

}  // namespace
