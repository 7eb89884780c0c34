// Deleting a time range with its notes and bars, trimming a document to its
// notes, and copying the selected range into another document.
#include <gtest/gtest.h>

#include "editing/time_range_edits.h"
#include "note_edits_fixture.h"

namespace {

using TimeRangeEdits = NoteEditsTest;

TEST_F(TimeRangeEdits, ARangeTakesItsNotesAndBarsAndPullsTheRestIn) {
    const int32_t t = zel();   // bars of 2 s from 0.5 s: ends 2.5, 4.5, ...
    tone(t, 1.0f, 1.5f, 440.0f);   // before: stays
    tone(t, 3.0f, 3.5f, 440.0f);   // inside: goes
    tone(t, 4.0f, 6.0f, 440.0f);   // across the end: its start is pulled to the range start
    tone(t, 7.0f, 7.5f, 440.0f);   // after: 2 s earlier
    const int32_t frames = gTracks[t].frameCount;
    {
        TrackDataLock lock;
        ASSERT_TRUE(deleteTimeRange(2.9f, 2.0f));
    }
    ASSERT_EQ(count(t), 3u);
    EXPECT_FLOAT_EQ(note(t, 0).start, 1.0f);
    EXPECT_FLOAT_EQ(note(t, 1).start, 2.9f);
    EXPECT_FLOAT_EQ(note(t, 1).end, 4.0f);
    EXPECT_FLOAT_EQ(note(t, 2).start, 5.0f);
    EXPECT_EQ(gTracks[t].frameCount, frames - 200);
    // Bar end 4.5 lay inside and went; 6.5 became 4.5.
    EXPECT_EQ(gTracks[t].barCount, 5);
    EXPECT_FLOAT_EQ(gTracks[t].barEnds[0], 2.5f);
    EXPECT_FLOAT_EQ(gTracks[t].barEnds[1], 4.5f);
    TrackDataLock lock;
    EXPECT_FALSE(deleteTimeRange(3.0f, -1.0f));
}

TEST_F(TimeRangeEdits, TrimmingKeepsTheNotesSpanInOneUndoPoint) {
    const int32_t t = zel();
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(trimDocumentToNotes());
    ASSERT_FALSE(host.boxes().empty());
    EXPECT_NE(host.boxes().back().text.find(u"At least one note"), std::u16string::npos);
    tone(t, 2.0f, 3.0f, 440.0f);
    tone(t, 4.0f, 5.0f, 330.0f);
    const int32_t points = undoHistoryOf(t)->count;
    ASSERT_TRUE(trimDocumentToNotes());
    EXPECT_EQ(undoHistoryOf(t)->count, points + 1);
    EXPECT_FLOAT_EQ(note(t, 0).start, 0.0f);
    EXPECT_FLOAT_EQ(note(t, 1).end, 3.0f);
    EXPECT_NEAR(gTracks[t].frameCount, 300, 1);   // 3 s of 0.01 s frames
    EXPECT_EQ(gTimeRangeActive, 0);
}

TEST_F(TimeRangeEdits, ARangeIsCopiedIntoAnotherDocument) {
    const int32_t target = zel();
    const int32_t t = zel();
    tone(t, 1.0f, 1.5f, 440.0f);
    tone(t, 3.0f, 3.5f, 330.0f);
    selectRange(0.9f, 2.0f);
    ASSERT_TRUE(copyRangeAcrossSlots(target, 5.0f));
    EXPECT_EQ(gCurrentTrack, target);
    ASSERT_EQ(count(target), 1u);
    EXPECT_NEAR(note(target, 0).start, 5.1f, 1e-4);
    // A range of under half a frame copies nothing.
    makeCurrent(t);
    selectRange(1.0f, 1.004f);
    EXPECT_FALSE(copyRangeAcrossSlots(target, 5.0f));
}

}  // namespace
