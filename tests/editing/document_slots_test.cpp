// Making another document current keeps the time cursor.
#include <gtest/gtest.h>

#include "editing/document_slots.h"

#include <string>

#include "document/document_hooks.h"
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

TEST_F(DocumentSlots, ANewSlotIsNamedAndMadeCurrent) {
    ASSERT_EQ(gTrackCount, 0);
    char16_t name[128];
    ASSERT_TRUE(newDocumentSlot(0, false, name));
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(gCurrentTrack, 0);
    ASSERT_TRUE(newDocumentSlot(gTrackCount, false, name));
    EXPECT_EQ(std::u16string(name), u"Zel1");
    EXPECT_EQ(gCurrentTrack, 1);
    // A stale "ssk" work file of the new slot's number goes.
    char16_t path[kMaxPath];
    ASSERT_TRUE(sharedDataPath(path, sideFileName(kNoSideFileSlot, u"ssk", 0).c_str()));
    std::string narrowPath;
    for (const char16_t* p = path; *p != 0; ++p) {
        narrowPath.push_back(static_cast<char>(*p));
    }
    writeFileBytes(narrowPath, {1, 2, 3});
    ASSERT_TRUE(newDocumentSlot(gTrackCount, false, name));
    EXPECT_EQ(std::u16string(name), u"Zel2");
    EXPECT_EQ(gTracks[gCurrentTrack].sideFileSlot, kNoSideFileSlot);
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(newDocumentSlot(gTrackCount + 1, false, name));
    // Closing every document starts the names again.
    while (gTrackCount > 0) {
        ASSERT_TRUE(removeDocumentSlot(gTrackCount - 1, false, true, true));
    }
    ASSERT_TRUE(newDocumentSlot(0, false, name));
    EXPECT_EQ(std::u16string(name), u"");
    ASSERT_TRUE(newDocumentSlot(1, false, name));
    EXPECT_EQ(std::u16string(name), u"Zel1");
}

TEST_F(DocumentSlots, NoSlotPastTheLimitAndNoneWhilePlayingWithoutALoop) {
    ASSERT_TRUE(newDocumentSlot(0, false, nullptr));
    gDocumentSlotHooks.playingWithoutLoop = [] { return true; };
    EXPECT_FALSE(newDocumentSlot(1, false, nullptr));
    EXPECT_FALSE(setCurrentDocument(0));
    gDocumentSlotHooks.playingWithoutLoop = nullptr;
    const int32_t count = gTrackCount;
    HeadlessUiHost& host = freshUiHost();
    gTrackCount = 767;
    EXPECT_FALSE(newDocumentSlot(1, false, nullptr));
    gTrackCount = count;
    ASSERT_FALSE(host.boxes().empty());
    EXPECT_NE(host.boxes().back().text.find(u"supported by this version of Zelt"), std::u16string::npos);
}

TEST_F(DocumentSlots, CopiesGoToTheMarkedDocumentsOrANewOne) {
    const int32_t target = zel(6);
    const int32_t t = zel(6);
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
    select({a, b});
    gTrackSlotByte[target] = 1;
    ASSERT_TRUE(copySelectionToMarkedSlots(true, true));
    ASSERT_EQ(count(target), 2u);
    EXPECT_FLOAT_EQ(note(target, 0).start, 1.0f);
    EXPECT_FLOAT_EQ(note(target, 1).start, 2.0f);
    EXPECT_EQ(count(t), 2u);
    EXPECT_EQ(gCurrentTrack, t);
    EXPECT_EQ(gCurrentSelection->noteCount, 2u);
    // Each document changed has its point: Ctrl+Z in the target takes the copies back.
    makeCurrent(target);
    undoLastEdit(false);
    EXPECT_EQ(count(target), 0u);
    makeCurrent(t);

    // A move to a slot that cannot become current changes nothing.
    select({a, b});
    gDocumentSlotHooks.playingWithoutLoop = [] { return true; };
    EXPECT_FALSE(copySelectionToSlot(target, false, true));
    EXPECT_EQ(count(t), 2u);
    EXPECT_EQ(count(target), 0u);
    gDocumentSlotHooks.playingWithoutLoop = nullptr;

    // A move to one slot: the copies there become the selection.
    select({b});
    gTrackSlotByte[target] = 0;
    ASSERT_TRUE(copySelectionToSlot(target, false, true));
    EXPECT_EQ(gCurrentTrack, target);
    EXPECT_EQ(count(t), 1u);
    ASSERT_EQ(count(target), 1u);
    EXPECT_EQ(gCurrentSelection->noteCount, 1u);
    EXPECT_FLOAT_EQ(note(target, 0).start, 2.0f);
    EXPECT_EQ(gTrackSlotByte[target], 0);
}

TEST_F(DocumentSlots, LanesStackInSlotOrder) {
    zel(6);
    zel(6);
    zel(6);
    gTracks[1].noteListCount = 2;
    EXPECT_EQ(laneHeight(0), 180);
    EXPECT_EQ(laneHeight(1), 300);
    EXPECT_EQ(laneTop(2), 480);
    EXPECT_EQ(laneAtY(0), 0);
    EXPECT_EQ(laneAtY(179), 0);
    EXPECT_EQ(laneAtY(180), 1);
    EXPECT_EQ(laneAtY(700), 3);
    EXPECT_EQ(totalLaneRows(), 4);
    gTracks[1].noteListCount = 1;
}

}  // namespace
