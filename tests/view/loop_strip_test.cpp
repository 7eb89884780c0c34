// The loop-building strip: the copy count of a drag, the bars a drop into a
// gap inserts, the refusals that leave every note where it was, and the
// hidden strip that takes nothing.
#include <vector>

#include "view_axes_fixture.h"
#include "view/loop_strip.h"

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

}  // namespace
