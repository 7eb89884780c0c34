// Panel drags: scroll thumbs, column and split resizing, moving whole panels
// between columns and edges, and rows over collapsed panels.
#include "editing/pointer_drags.h"
#include "panel_fixture.h"

namespace {

// Checks what panel drags do to the docked layout. Thumb, column and split drags go through the
// pointer and button handlers, while panel and row moves start with beginPanelDrag(), which skips
// the hit test. Either way the running drag lives in gPanelDrag, and results are read from the
// panels and gPanelDockColumns. Some tests finish with a drag still running, so TearDown ends it
// and clears the interaction state before the base fixture goes.
class PanelDrags : public PanelTest {
protected:
    void TearDown() override {
        endPanelDrag();
        gInteractionState = 0;
        PanelTest::TearDown();
    }
    // A panel move of the panel to the target, released there.
    static bool movePanel(SidePanel& panel, PanelStripTarget target) {
        // The drag begins with a placeholder target, and the real one is written in below, in
        // place of pointer travel over a strip.
        if (!beginPanelDrag(kPanelDragPanel, 10, 10, panel.size, panel.id, kNoRowKey, kNoRowKey, nullptr,
                            PanelStripTarget{0, 254, 254})) {
            return false;
        }
        // No pointer moves here, so the drag is marked as moved by hand.
        gPanelDrag->moved = 1;
        gPanelDrag->strip = target;
        // The move reads its target from gPanelDrag, so it has to come before endPanelDrag().
        const bool moved = completePanelMove();
        endPanelDrag();
        gInteractionState = 0;
        // Laid out at once, so that callers see the final columns and rectangles.
        layoutSidePanelsNow();
        return moved;
    }
    static int32_t columnsInUse(int32_t edge) {
        int32_t used = 0;
        for (const PanelDockColumn& dock : gPanelDockColumns[edge]) {
            // A base width of 0 marks a free slot. Columns whose panels are hidden still have a
            // width and are counted.
            used += dock.baseWidth > 0 ? 1 : 0;
        }
        return used;
    }
};

TEST_F(PanelDrags, ThreePixelsOnAScrollThumbAreNoDrag) {
    SidePanel& zels = panelOf(kPanelZels);
    // Sixty rows overflow the list, which gives the scroll bar a thumb to grab.
    fillRows(zels, 60);
    const ScrollBarRects bars = scrollBarRects(zels);
    const int32_t x = (bars.thumb.left + bars.thumb.right) / 2;
    const int32_t y = bars.thumb.top + 5;
    // The pointer has to hover the thumb before the press; part 1 is the thumb.
    ASSERT_TRUE(panelPointerMove(x, y));
    ASSERT_EQ(zels.scroll.hoveredPart, 1);
    ASSERT_TRUE(panelButtonEvent(x, y, false, false, false));
    ASSERT_NE(gPanelDrag, nullptr);
    EXPECT_EQ(gInteractionState, kDragPanelItem);
    // Three pixels stay within the slack that separates a click from a drag, so the scroll target
    // remains 0.
    panelDragMove(x, y + 3);
    EXPECT_EQ(zels.scroll.target, 0);
    ASSERT_TRUE(panelButtonEvent(0, 0, false, false, true));
    EXPECT_EQ(gPanelDrag, nullptr);
    EXPECT_EQ(gInteractionState, 0);
    // Four pixels drag the list.
    ASSERT_TRUE(panelButtonEvent(x, y, false, false, false));
    panelDragMove(x, y + 40);
    EXPECT_GT(zels.scroll.target, 0);
    panelDragEnd(false);
}

TEST_F(PanelDrags, AColumnStopsAtThirtyPixelsAndTwoThirdsOfTheView) {
    const PanelDockColumn& left = gPanelDockColumns[kEdgeLeftSide][0];
    const int32_t x = (left.resizeStrip.left + left.resizeStrip.right) / 2;
    ASSERT_TRUE(panelPointerMove(x, 500));
    ASSERT_TRUE(panelButtonEvent(x, 500, false, false, false));
    ASSERT_NE(gPanelDrag, nullptr);
    ASSERT_EQ(gPanelDrag->kind, kPanelDragStrip);
    // Far beyond the limit, so the clamp alone decides the width: 1600 * 2 / 3 is 1066 in whole
    // numbers, less 480 leaves 586.
    panelDragMove(x + 5000, 500);
    // Two thirds of 1600 less the right edge's two columns (one hidden).
    EXPECT_EQ(gPanelDockColumns[kEdgeLeftSide][0].baseWidth, 1600 * 2 / 3 - 480);
    // The same drag goes on to the other extreme, where the lower limit of 30 holds.
    panelDragMove(x - 5000, 500);
    EXPECT_EQ(gPanelDockColumns[kEdgeLeftSide][0].baseWidth, 30);
    // Cancelling puts the width back.
    panelDragEnd(true);
    EXPECT_EQ(gPanelDockColumns[kEdgeLeftSide][0].baseWidth, 240);
}

TEST_F(PanelDrags, ASplitLeavesEitherPanelNinetyTwoPixels) {
    const PanelDockColumn& left = gPanelDockColumns[kEdgeLeftSide][0];
    for (int32_t far : {-5000, 5000}) {
        SCOPED_TRACE(far);
        // Read anew on each pass, because the first pass leaves the split at one of its limits.
        const RenderRect strip = left.strips[0].rect;   // between Zels and Layers
        const int32_t x = (strip.left + strip.right) / 2;
        const int32_t y = (strip.top + strip.bottom) / 2;
        ASSERT_TRUE(panelPointerMove(x, y));
        ASSERT_TRUE(panelButtonEvent(x, y, false, false, false));
        ASSERT_NE(gPanelDrag, nullptr);
        // Twenty steps of 250 pixels imitate a moving pointer, so the limit must also hold while
        // the drag continues beyond it.
        for (int32_t step = 1; step <= 20; ++step) {
            panelDragMove(x, y + far * step / 20);
        }
        panelDragEnd(false);
        layoutSidePanelsNow();
        for (int32_t type : {kPanelZels, kPanelLayers}) {
            const SidePanel& panel = panelOf(type);
            EXPECT_GE(panel.listRect.bottom - panel.listRect.top, 92 - 1) << type;   // the shares are rounded
        }
    }
}

TEST_F(PanelDrags, MovingAPanelMakesAndRemovesColumns) {
    SidePanel& layers = panelOf(kPanelLayers);
    // Onto the right edge strip: a new outermost column there.
    ASSERT_TRUE(movePanel(layers, PanelStripTarget{kEdgeRightSide, 255, 254}));
    // The panel is looked up again after each move instead of relying on the earlier reference.
    SidePanel& moved = panelOf(kPanelLayers);
    EXPECT_EQ(moved.edge, kEdgeRightSide);
    // Column 0 is the outermost, so the new column pushes Pitch from 0 to 1 and Zel Scripts from 1
    // to 2.
    EXPECT_EQ(moved.column, 0);
    EXPECT_EQ(moved.place, 0);
    EXPECT_EQ(gPanelDockColumns[kEdgeRightSide][0].baseWidth, 240);
    EXPECT_EQ(panelOf(kPanelPitch).column, 1);
    EXPECT_EQ(panelOf(kPanelZelScripts).column, 2);
    EXPECT_EQ(columnsInUse(kEdgeRightSide), 3);
    // Back below Zels: the emptied column goes and the others close up.
    ASSERT_TRUE(movePanel(moved, PanelStripTarget{kEdgeLeftSide, 0, 0}));
    const SidePanel& back = panelOf(kPanelLayers);
    EXPECT_EQ(back.edge, kEdgeLeftSide);
    // Zels holds place 0, so the strip below it leads to place 1.
    EXPECT_EQ(back.place, 1);
    EXPECT_EQ(panelOf(kPanelPitch).column, 0);
    EXPECT_EQ(panelOf(kPanelZelScripts).column, 1);
    EXPECT_EQ(columnsInUse(kEdgeRightSide), 2);
    EXPECT_EQ(gPanelDockColumns[kEdgeRightSide][2].baseWidth, 0);
    // The strip right above its own place changes nothing.
    EXPECT_FALSE(movePanel(panelOf(kPanelLayers), PanelStripTarget{kEdgeLeftSide, 0, 0}));
}

TEST_F(PanelDrags, ANinthColumnIsNeverMade) {
    // Every slot gets a width, so the edge is full and neither the edge strip nor the one at
    // column 7 can add another.
    for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
        gPanelDockColumns[kEdgeRightSide][c].baseWidth = 100;
    }
    // A copy, not a reference, so that it keeps the width from before the attempts.
    const PanelDockColumn before = gPanelDockColumns[kEdgeRightSide][7];
    SidePanel& zels = panelOf(kPanelZels);
    EXPECT_FALSE(movePanel(zels, PanelStripTarget{kEdgeRightSide, 255, 254}));
    EXPECT_FALSE(movePanel(panelOf(kPanelZels), PanelStripTarget{kEdgeRightSide, 7, 254}));
    EXPECT_EQ(panelOf(kPanelZels).edge, kEdgeLeftSide);
    EXPECT_EQ(gPanelDockColumns[kEdgeRightSide][7].baseWidth, before.baseWidth);
}

TEST_F(PanelDrags, ARowKeptOverACollapsedTitleOpensItsPanelAfter200Ms) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 3);
    const PanelRow& row = zels.rows[0];
    ASSERT_TRUE(beginPanelDrag(kPanelDragRow, row.rect.left + 5, row.rect.top + 5, 0.0f, zels.id, row.key, kNoRowKey,
                               nullptr, PanelStripTarget{}));
    SidePanel& input = panelOf(kPanelInput);
    // State 1 is collapsed and 2 is open.
    ASSERT_EQ(input.state, 1);
    const int32_t x = (input.titleRect.left + input.titleRect.right) / 2;
    const int32_t y = input.titleRect.top + 5;
    panelDragMove(x, y);
    advance(199);
    // A small move within the title doesn't restart the wait: 199 ms and 1 more make the 200.
    panelDragMove(x, y + 1);
    EXPECT_EQ(input.state, 1);
    advance(1);
    // The clock alone isn't relied on; another move follows so that the drag can notice the time
    // that has passed.
    panelDragMove(x, y);
    EXPECT_EQ(input.state, 2);
}

TEST_F(PanelDrags, ARowMoveTargetsAboveOrBelowTheRowsOfItsKind) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 4);
    const PanelRow& first = zels.rows[0];
    ASSERT_TRUE(beginPanelDrag(kPanelDragRow, first.rect.left + 5, first.rect.top + 5, 0.0f, zels.id, first.key,
                               kNoRowKey, nullptr, PanelStripTarget{}));
    const PanelRow& third = zels.rows[2];
    panelDragMove(third.rect.left + 5, third.rect.top + 3);
    // The target is a row key with a side: position 2 means above that row and 3 below it. The
    // keys start at 1, so the third row has key 3.
    EXPECT_EQ(gPanelDrag->target.rowKey, 3u);
    EXPECT_EQ(gPanelDrag->target.dropPosition, 2);
    panelDragMove(third.rect.left + 5, third.rect.bottom - 3);
    EXPECT_EQ(gPanelDrag->target.dropPosition, 3);
    // Below every row: after the last.
    panelDragMove(third.rect.left + 5, zels.listRect.bottom - 20);
    // The empty space under the list maps to the last row, key 4, with the side below it.
    EXPECT_EQ(gPanelDrag->target.rowKey, 4u);
    EXPECT_EQ(gPanelDrag->target.dropPosition, 3);
}

}  // namespace
