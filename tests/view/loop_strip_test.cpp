// The loop-building strip: the copy count of a drag, the bars a drop into a
// gap inserts, the refusals that leave every note where it was, and the
// hidden strip that takes nothing.
#include <string>
#include <vector>

#include "document/note_groups.h"
#include "editing/pointer_drags.h"
#include "render/render.h"
#include "view/editor_input.h"
#include "view/loop_strip.h"
#include "view_axes_fixture.h"

namespace {

class LoopStrip : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        resetLoopStrip();
        gDeletes = 0;
        gPastes.clear();
    }
    void TearDown() override {
        resetLoopStrip();
        ViewAxesTest::TearDown();
    }
    // Hooks that count what the drop did.
    static void countingHooks() {
        gLoopStripHooks.copySelection = [] { return true; };
        gLoopStripHooks.deleteSelectedNotes = [] { ++gDeletes; };
        gLoopStripHooks.pasteClipboard = [](int32_t, float time, float stretch) {
            gPastes.push_back({time, stretch});
            return true;
        };
    }
    // A drag over the strip, set up as a move of notes would leave it.
    static void dragOver(int32_t bar, int32_t gap, int32_t copies, int32_t barsPerCopy) {
        gLoopStripShown = true;
        beginLoopDrag(0.0f, 0.0f, 2.0f, barsPerCopy, 4, 4);
        gLoopDragOver = true;
        gLoopDropBar = bar;
        gLoopDropGap = gap;
        gLoopCopies = copies;
    }
    // The strip shown over a Zel whose document is the track; its row.
    int32_t showStripOver(int32_t t) {
        const int32_t row = newZel();
        gZelList[row].slot = t;
        gCurrentTrack = t;
        gLoopStripZelRow = row;
        gLoopStripShown = true;
        gFrameLayout.client = RenderRect{0, 0, 1200, gViewRect.bottom + 30};
        EXPECT_TRUE(layoutLoopStrip());
        return row;
    }
    static int32_t stripMiddleY() { return (gLoopStripRect.top + gLoopStripRect.bottom) / 2; }
    // The leftmost x over bar b of the strip, -1 when none.
    static int32_t xOfBar(int32_t b) {
        for (int32_t x = gLoopStripRect.left; x < gLoopStripRect.right; ++x) {
            int32_t bar = -1;
            int32_t gap = -1;
            loopStripHitTest(x, stripMiddleY(), &bar, &gap);
            if (bar == b) {
                return x;
            }
        }
        return -1;
    }
    // The pointer moved to (x, y) during a move of notes.
    static void noteDragTo(int32_t x, int32_t y) {
        rememberPointer(0, x, y);
        dragMoveHandler();
    }
    struct Paste {
        float time;
        float stretch;
    };
    static inline int32_t gDeletes = 0;
    static inline std::vector<Paste> gPastes;
};

TEST_F(LoopStrip, TheCopyCountGrowsToTheRight) {
    struct Case {
        int32_t dx;
        int32_t barsPerCopy;
        int32_t copies;
    };
    const Case cases[] = {{0, 1, 1},          {32 + 16 * 6, 1, 7},  {32 + 16 * 7, 1, 8},   {32 + 16 * 10, 1, 14},
                          {32 + 16 * 14, 1, 28}, {32 + 16 * 27, 1, 256}, {5000, 1, 256},    {5000, 3, 85},
                          {5000, 0, 256}};
    for (const Case& c : cases) {
        EXPECT_EQ(loopStripCopiesFor(c.dx, c.barsPerCopy), c.copies) << c.dx << " " << c.barsPerCopy;
    }
}

TEST_F(LoopStrip, AHiddenStripIsInert) {
    gFrameLayout.client = RenderRect{0, 0, 1200, gViewRect.bottom + 30};
    ASSERT_TRUE(layoutLoopStrip());
    EXPECT_EQ(gLoopStripRect.top, gLoopStripRect.bottom);
    EXPECT_FALSE(loopDragOver(100, gLoopStripRect.bottom - 1));
    countingHooks();
    EXPECT_FALSE(dropOnLoopStrip());
    EXPECT_EQ(gDeletes, 0);
    gLoopStripShown = true;
    ASSERT_TRUE(layoutLoopStrip());
    EXPECT_LT(gLoopStripRect.top, gLoopStripRect.bottom);
}

TEST_F(LoopStrip, BarsInsertedIntoAGapMoveTheLaterNotes) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    const uint32_t before = appendNote(t, 1.0f, 1.5f);
    const uint32_t after = appendNote(t, 4.5f, 5.0f);
    ASSERT_TRUE(insertLoopBars(t, 2, 2, 2.0f));
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f, 10.0f}));
    EXPECT_FLOAT_EQ(note(t, before).start, 1.0f);
    EXPECT_FLOAT_EQ(note(t, after).start, 8.5f);
    EXPECT_FLOAT_EQ(note(t, after).effectiveEnd, 9.0f);
    // Past 3,072 bars nothing changes.
    gTracks[t].barCount = kMaxBarsPerTrack - 1;
    EXPECT_FALSE(insertLoopBars(t, 1, 2, 2.0f));
    EXPECT_EQ(gTracks[t].barCount, kMaxBarsPerTrack - 1);
    EXPECT_FLOAT_EQ(note(t, after).start, 8.5f);
}

TEST_F(LoopStrip, RefusedDropsLeaveTheDraggedNotesAlone) {
    const int32_t t = trackWithBars({2.0f, 4.0f});
    const int32_t row = newZel();
    gLoopStripZelRow = row;
    gZelList[row].slot = t;
    // Without the note edits nothing is deleted or pasted.
    dragOver(-1, 1, 2, 1);
    EXPECT_FALSE(dropOnLoopStrip());
    countingHooks();
    // A gap that would raise the bars past 3,072.
    gTracks[t].barCount = kMaxBarsPerTrack - 1;
    dragOver(-1, 1, 2, 1);
    EXPECT_FALSE(dropOnLoopStrip());
    EXPECT_EQ(gDeletes, 0);
    EXPECT_TRUE(gPastes.empty());
    gTracks[t].barCount = 2;
    // A taken drop into the gap after bar 0: the notes go back, two copies follow.
    dragOver(-1, 1, 2, 1);
    EXPECT_TRUE(dropOnLoopStrip());
    EXPECT_EQ(gDeletes, 1);
    ASSERT_EQ(gPastes.size(), 3u);
    EXPECT_FLOAT_EQ(gPastes[1].time, 2.0f);
    EXPECT_FLOAT_EQ(gPastes[2].time, 4.0f);
    EXPECT_EQ(gTracks[t].barCount, 4);
}

TEST_F(LoopStrip, ANoteDragOverTheStripTakesTheStepAndCountsCopies) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    const uint32_t n = appendNote(t, 0.5f, 1.5f);
    (void)showStripOver(t);
    const int32_t x = xOfBar(1);
    ASSERT_GE(x, 0);
    gInteractionState = kDragMoveNotes;
    noteDragTo(x, stripMiddleY());
    EXPECT_TRUE(gLoopDragOver);
    EXPECT_EQ(gLoopDropBar, 1);
    EXPECT_EQ(gLoopCopies, 1);
    EXPECT_FLOAT_EQ(note(t, n).start, 0.5f);   // the notes stay while the strip takes the step
    noteDragTo(x + 32 + 16 * 2, stripMiddleY());
    EXPECT_EQ(gLoopCopies, 3);
    // Several copies keep the drag on the strip wherever the pointer goes.
    noteDragTo(x + 32 + 16 * 2, gLoopStripRect.top - 50);
    EXPECT_TRUE(gLoopDragOver);
    noteDragTo(x + 1, stripMiddleY());
    EXPECT_EQ(gLoopCopies, 1);
    noteDragTo(x + 1, gLoopStripRect.top - 50);
    EXPECT_FALSE(gLoopDragOver);
    EXPECT_EQ(gLoopDropBar, -1);
    gInteractionState = 0;
}

TEST_F(LoopStrip, AClickDragsTheChosenZelADoubleClickCentresItsBar) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 14.0f, 16.0f, 18.0f, 20.0f});
    (void)appendNote(t, 19.0f, 19.5f);
    const int32_t row = showStripOver(t);
    const int32_t x = xOfBar(1);
    ASSERT_GE(x, 0);
    EXPECT_TRUE(loopDragOver(x, stripMiddleY()));   // the hover finds bar 1
    EXPECT_TRUE(clickLoopStrip(x, stripMiddleY(), false));
    EXPECT_EQ(gInteractionState, kDragLoopStrip);
    const float pixelsPerSecond = gTimeZoom * 32.0f;
    // 20 pixels a second: 40 pixels left shows 2 s later.
    dragLoopStrip(x - 40);
    EXPECT_NEAR(gScrollX / pixelsPerSecond, 2.0f, 1e-4f);
    EXPECT_NEAR(gZelList[row].scrollTime, 2.0f, 1e-4f);
    dragLoopStrip(x + 4000);   // never before the start
    EXPECT_FLOAT_EQ(gScrollX, 0.0f);
    gInteractionState = 0;
    // A double click on bar 8 (16 s to 18 s) makes the Zel current and centres the bar.
    const int32_t x8 = xOfBar(8);
    ASSERT_GE(x8, 0);
    gLoopDropBar = -1;
    gLoopDropGap = -1;
    EXPECT_TRUE(loopDragOver(x8, stripMiddleY()));
    EXPECT_TRUE(clickLoopStrip(x8, stripMiddleY(), true));
    EXPECT_EQ(gCurrentZelRow.load(), row);
    const float width = static_cast<float>(gViewRect.right - gViewRect.left);
    EXPECT_NEAR(gScrollX, 17.0f * pixelsPerSecond - width / 2.0f, 0.5f);
}

}  // namespace
