// Making another document current keeps the time cursor.
#include <gtest/gtest.h>

#include "editing/document_slots.h"
#include "note_edits_fixture.h"

namespace {

class DocumentSlots : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        resetDocumentSlots();
    }
    void TearDown() override {
        resetDocumentSlots();
        NoteEditsTest::TearDown();
    }
};

TEST_F(DocumentSlots, ARangeLeavesACursorAtItsStartOrNoneWhenTooShort) {
    const int32_t shortOne = zel(1);   // 2.5 s
    const int32_t longOne = zel(6);    // 12.5 s
    const int32_t first = zel(6);
    selectRange(3.0f, 5.0f);
    ASSERT_TRUE(setCurrentDocument(longOne));
    EXPECT_EQ(gCurrentTrack, longOne);
    EXPECT_EQ(gPreviousTrack, first);
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 3.0f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 3.0f);
    EXPECT_EQ(gTimeRangeActive, 1);
    ASSERT_TRUE(setCurrentDocument(shortOne));
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, -1.0f);
    EXPECT_EQ(gTimeRangeActive, 0);
    // The saved range stays: back in a long document the cursor returns.
    ASSERT_TRUE(setCurrentDocument(first));
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 3.0f);
    EXPECT_FALSE(setCurrentDocument(gTrackCount));
    EXPECT_FALSE(setCurrentDocument(-1));
    EXPECT_EQ(gCurrentTrack, first);
}

TEST_F(DocumentSlots, SelectedNotesAreNotCarriedIntoTheOtherDocument) {
    const int32_t other = zel(6);
    const int32_t t = zel(6);
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    select({n});
    ASSERT_TRUE(setCurrentDocument(other));
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 1.0f);
}

}  // namespace
