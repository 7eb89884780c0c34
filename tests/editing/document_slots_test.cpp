// Making another document current keeps the time cursor.
#include <gtest/gtest.h>

#include "editing/document_slots.h"

#include <string>
#include <vector>

#include "document/document_hooks.h"
#include "document/shared_body_storage.h"
#include "note_edits_fixture.h"

namespace {

class DocumentSlots : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        resetDocumentSlots();
        zoom_ = gTimeZoom;
        scroll_ = gScrollX;
        scrollMax_ = gScrollXMax;
    }
    void TearDown() override {
        resetDocumentSlots();
        gDocumentPanelHooks.viewLeftEdge = nullptr;
        gTimeZoom = zoom_;
        gScrollX = scroll_;
        gScrollXMax = scrollMax_;
        NoteEditsTest::TearDown();
    }

private:
    float zoom_ = 0.0f;
    float scroll_ = 0.0f;
    int32_t scrollMax_ = 0;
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

TEST_F(DocumentSlots, CopiesInAMarkedDocumentKeepTheirOwnValuesAndUndoToTheSameBytes) {
    const int32_t target = zel(6);
    const std::vector<uint8_t> before = savedBytes(target, "before.zel");
    const int32_t t = zel(6);
    for (int32_t i = 0; i < 6; ++i) {
        (void)tone(t, 1.0f + 0.5f * static_cast<float>(i), 1.5f + 0.5f * static_cast<float>(i),
                   220.0f + 20.0f * static_cast<float>(i));
    }
    select({0, 1, 2, 3, 4, 5});
    gTrackSlotByte[target] = 1;
    ASSERT_TRUE(copySelectionToMarkedSlots(true, true));
    ASSERT_EQ(count(target), 6u);
    // The copies were made together into shared memory, the case that matters here.
    ASSERT_TRUE(isSharedBodyBlock(note(target, 0).body));
    ASSERT_TRUE(isSharedBodyBlock(note(target, 5).body->amplitudeStore));
    const std::vector<uint8_t> copied = savedBytes(target, "copied.zel");

    // Edits of the source reach no copy.
    const auto overwrite = [](NoteBody* body, uint16_t amplitude, float hz) {
        for (int32_t f = 0; f < body->frameCount(); ++f) {
            body->pitchTrack[f] = hz;
            body->harmonics[0]->amplitudes[f] = amplitude;
            body->harmonics[1]->frequencies[f] = hz;
        }
    };
    for (uint32_t n = 0; n < count(t); ++n) {
        overwrite(note(t, n).body, 1, 99.0f);
    }
    EXPECT_EQ(firstDifference(savedBytes(target, "sourceEdited.zel"), copied), -1);
    // Nor does an edit of one copy reach the source or the other copies.
    const std::vector<uint8_t> source = savedBytes(t, "source.zel");
    overwrite(note(target, 2).body, 7, 77.0f);
    EXPECT_EQ(firstDifference(savedBytes(t, "sourceAgain.zel"), source), -1);
    EXPECT_EQ(note(target, 1).body->harmonics[0]->amplitudes[10], 3000);
    EXPECT_FLOAT_EQ(note(target, 3).body->pitchTrack[10], 280.0f);
    EXPECT_EQ(note(target, 2).body->harmonics[0]->amplitudes[10], 7);

    // Ctrl+Z in the target: the bytes it saved before the copy.
    makeCurrent(target);
    undoLastEdit(false);
    EXPECT_EQ(firstDifference(savedBytes(target, "undone.zel"), before), -1);
}

// Ctrl+Z in the source of a copy or move to a slot gives back the bytes it
// saved before, the moved notes' bodies included.
TEST_F(DocumentSlots, CopiesAndMovesUndoInTheSourceToTheSameBytes) {
    struct Case {
        const char* name;
        bool (*run)(int32_t target);
    };
    const Case cases[] = {
        {"copied to the marked slot", [](int32_t) { return copySelectionToMarkedSlots(true, true); }},
        {"moved to the marked slot", [](int32_t) { return copySelectionToMarkedSlots(false, true); }},
        {"moved to one slot", [](int32_t target) { return copySelectionToSlot(target, false, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t target = zel(6);
        const int32_t t = zel(6);
        for (int32_t i = 0; i < 4; ++i) {
            (void)tone(t, 1.0f + 0.5f * static_cast<float>(i), 1.5f + 0.5f * static_cast<float>(i),
                       220.0f + 30.0f * static_cast<float>(i));
        }
        select({1, 2});
        const std::vector<uint8_t> before = savedBytes(t, "before.zel");
        gTrackSlotByte[target] = 1;
        ASSERT_TRUE(c.run(target));
        gTrackSlotByte[target] = 0;
        makeCurrent(t);
        undoLastEdit(false);
        ASSERT_EQ(count(t), 4u);
        ASSERT_NE(note(t, 2).body, nullptr);
        EXPECT_FLOAT_EQ(note(t, 2).body->pitchTrack[10], 280.0f);
        EXPECT_EQ(firstDifference(savedBytes(t, "undone.zel"), before), -1);
    }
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

// Lanes of 180, 300 and 180 pixels (tops 0, 180, 480): the lane of the new
// document comes into view from the scroll given.
TEST_F(DocumentSlots, ADocumentChangeScrollsItsLaneIntoView) {
    const int32_t first = zel(6);
    const int32_t middle = zel(6);
    const int32_t last = zel(6);
    gTracks[middle].noteListCount = 2;
    struct Case {
        int32_t view;
        int32_t scroll;
        int32_t from;
        int32_t to;
        int32_t target;
    };
    const Case cases[] = {
        {400, 0, first, last, 260},     // below the view: its bottom at the view's bottom
        {400, 300, last, first, 0},     // above the view: its top at the view's top
        {400, 100, first, middle, 100},  // wholly visible: the view stays
        {200, 0, first, middle, 230},   // taller than the view: centred
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        makeCurrent(c.from);
        gLaneViewHeight = c.view;
        gViewScrollY = c.scroll;
        gLaneScrollSteps = 0;
        ASSERT_TRUE(setCurrentDocument(c.to));
        EXPECT_EQ(gLaneScrollTarget, c.target);
        EXPECT_EQ(gLaneScrollSteps, kLaneScrollSteps);
        EXPECT_EQ(laneScrollTarget(c.to), c.target);
    }
    // Without a time and with the lane in view nothing starts.
    gViewScrollY = gLaneScrollTarget = 0;
    gLaneScrollSteps = 0;
    gLaneViewHeight = 400;
    scrollViewToTime(first, -1.0f, false);
    EXPECT_EQ(gLaneScrollSteps, 0);
    scrollViewToTime(last, -1.0f, false);
    EXPECT_EQ(gLaneScrollTarget, 260);
    EXPECT_EQ(gLaneScrollSteps, kLaneScrollSteps);
    gTracks[middle].noteListCount = 1;
}

TEST_F(DocumentSlots, ThePivotIsThePointerTheNoteAreaMiddleOrTheLeftEdge) {
    gDocumentSlotHooks.pointerX = [] { return 300; };
    gDocumentSlotHooks.clientWidth = [] { return 900; };
    gDocumentPanelHooks.viewLeftEdge = [] { return 100; };
    static float pivotSeen = -1.0f;
    gDocumentSlotHooks.pivotView = [](float pivot, float, int32_t) { pivotSeen = pivot; };
    const int32_t only = zel(6);
    EXPECT_FLOAT_EQ(documentChangePivot(only, true), 0.0f);   // one document
    const int32_t other = zel(6);
    ASSERT_TRUE(setCurrentDocument(only, true));
    EXPECT_FLOAT_EQ(pivotSeen, 300.0f);
    ASSERT_TRUE(setCurrentDocument(other, false));
    EXPECT_FLOAT_EQ(pivotSeen, 500.0f);
    gTracks[only].trackFlags |= 0x08;
    EXPECT_FLOAT_EQ(documentChangePivot(only, true), 300.0f);   // only one of them
    gTracks[other].trackFlags |= 0x08;
    ASSERT_TRUE(setCurrentDocument(only, true));
    EXPECT_FLOAT_EQ(pivotSeen, 0.0f);
    // The horizontal scroll is not moved by the pivot.
    gScrollXMax = 1000;
    gScrollX = 250.0f;
    ASSERT_TRUE(setCurrentDocument(other, true));
    EXPECT_FLOAT_EQ(gScrollX, 250.0f);
}

TEST_F(DocumentSlots, ScrollingToATimeKeepsItInsideTheNoteArea) {
    gDocumentSlotHooks.clientWidth = [] { return 900; };
    gDocumentPanelHooks.viewLeftEdge = [] { return 100; };
    const int32_t t = zel(6);
    gTimeZoom = 4.0f;   // 128 pixels a second
    gScrollXMax = 5000;
    scrollViewToTime(-1, 10.0f, false);
    EXPECT_FLOAT_EQ(gScrollX, 1280.0f - 64.0f);
    scrollViewToTime(t, 10.0f, true);
    EXPECT_FLOAT_EQ(gScrollX, 1280.0f + 100.0f - 900.0f + 64.0f);
    scrollViewToTime(-1, 0.1f, false);
    EXPECT_FLOAT_EQ(gScrollX, 0.0f);   // never before 0
    scrollViewToTime(-1, 1000.0f, false);
    EXPECT_FLOAT_EQ(gScrollX, 5000.0f);
}

TEST_F(DocumentSlots, ASlotIsFoundByItsKey) {
    const int32_t a = zel(6);
    const int32_t b = zel(6);
    const int32_t c = zel(6);
    gTracks[a].slotKey = 7;
    gTracks[b].slotKey = 0;
    gTracks[c].slotKey = 9;
    EXPECT_EQ(slotWithKey(9), c);
    EXPECT_EQ(slotWithKey(7), a);
    EXPECT_EQ(slotWithKey(-1), b);   // -1 looks for a slot without a key
    EXPECT_EQ(slotWithKey(0), b);
    EXPECT_EQ(slotWithKey(5), -1);
    // The key stays with its slot when an undo gives the slot its document back.
    makeCurrent(c);
    tone(c, 1.0f, 1.5f, 440.0f);
    ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, false, false));
    tone(c, 2.0f, 2.5f, 440.0f);
    undoLastEdit(false);
    EXPECT_EQ(count(c), 1u);
    EXPECT_EQ(slotWithKey(9), c);
}

}  // namespace
