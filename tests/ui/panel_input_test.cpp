// Panel pointer input: hover, help keys, presses on titles and scroll bars,
// the wheel, and handlers that rebuild the rows they were called from.
#include "panel_fixture.h"

#include "editing/pointer_drags.h"

namespace {

// Each test first moves the pointer and then sends a wheel or button event, because the move
// records what lies under the pointer. The wheel call takes no position at all, and a release is
// sent with 0, 0, so both act on what the last move found. Results are read back from the panel
// itself: its scroll target, its state, the flags of its rows and the drag that a press arms. The
// interaction state is a global that outlives a test, so tear-down sets it back to 0 before the
// panels are freed.
class PanelInput : public PanelTest {
protected:
    void TearDown() override {
        gInteractionState = 0;
        PanelTest::TearDown();
    }
    // Integer midpoints. With the positive coordinates used here the result lies inside any
    // rectangle at least one pixel wide, whether or not the far edge belongs to it.
    static int32_t centreX(const RenderRect& r) { return (r.left + r.right) / 2; }
    static int32_t centreY(const RenderRect& r) { return (r.top + r.bottom) / 2; }
};

TEST_F(PanelInput, AWheelNotchScrollsThreeRows) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 40);
    ASSERT_TRUE(panelPointerMove(centreX(zels.listRect), centreY(zels.listRect)));
    ASSERT_TRUE(panelWheel(3));
    // Three rows of 23 px make 69. The target is checked rather than the shown offset, which would
    // still be 0 because the test's clock has not moved.
    EXPECT_EQ(zels.scroll.target, 69);
    // A list shorter than its rows plus one stays at the top.
    SidePanel& help = panelOf(kPanelHelp);
    fillRows(help, 2);
    ASSERT_TRUE(panelPointerMove(centreX(help.listRect), centreY(help.listRect)));
    // The wheel is taken, so the call returns true, although the clamp leaves nothing to scroll.
    ASSERT_TRUE(panelWheel(3));
    EXPECT_EQ(help.scroll.target, 0);
    // Away from the panels the wheel is not taken.
    RenderRect view{};
    ASSERT_TRUE(editorViewRect(&view));
    // This move is what makes the next wheel call fail: it replaces the hover on the Help list,
    // which the wheel would otherwise still go to.
    EXPECT_FALSE(panelPointerMove(centreX(view), centreY(view)));
    EXPECT_FALSE(panelWheel(3));
}

TEST_F(PanelInput, ATrackPressBelowTheThumbScrollsAPage) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 60);
    // 230 px are ten rows of 23. Only the rows are laid out again afterwards, since a full panel
    // layout would work out listRect anew and undo the cut.
    zels.listRect.bottom = zels.listRect.top + 230;
    layoutPanelRows(&zels);
    const ScrollBarRects bars = scrollBarRects(zels);
    ASSERT_TRUE(panelPointerMove(centreX(bars.track), bars.thumb.bottom + 10));
    EXPECT_EQ(zels.scroll.hoveredPart, 5);
    ASSERT_TRUE(panelButtonEvent(centreX(bars.track), bars.thumb.bottom + 10, false, false, false));
    // A page is the ten visible rows less one: 9 * 23 = 207, so the row that was last in view
    // stays in view at the top.
    EXPECT_EQ(zels.scroll.target, 9 * 23);
}

TEST_F(PanelInput, TheHelpKeyIsThatOfTheControlUnderThePointer) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 3);
    // The key is set after fillRows because setTextControl empties a control's help key.
    setControlHelpKey(&zels.rows[1].controls[0], u"ZEL_NAME");
    const RenderRect& control = zels.rows[1].controls[0].rect;
    ASSERT_TRUE(panelPointerMove(centreX(control), centreY(control)));
    char16_t key[kPanelHelpKeyLength];
    copyHoveredHelpKey(key, kPanelHelpKeyLength);
    EXPECT_EQ(std::u16string(key), u"ZEL_NAME");
    EXPECT_NE(zels.rows[1].flags & kRowHovered, 0);
    EXPECT_EQ(zels.rows[0].flags & kRowHovered, 0);
    // A row without controls has no key.
    ASSERT_TRUE(resizeControlList(&zels.rows[2], 0));
    ASSERT_TRUE(panelPointerMove(centreX(zels.rows[2].rect), centreY(zels.rows[2].rect)));
    // The buffer still holds ZEL_NAME from the first copy, so the check below passes only if an
    // empty key is really written over it.
    copyHoveredHelpKey(key, kPanelHelpKeyLength);
    EXPECT_EQ(key[0], 0);
    clearPanelHover();
    EXPECT_EQ(zels.rows[2].flags & kRowHovered, 0);
}

TEST_F(PanelInput, AClickOnATitleLabelCollapsesAndOpens) {
    SidePanel& layers = panelOf(kPanelLayers);
    const RenderRect& label = findRowControl(&layers.titleRow, kIdTitleLabel)->rect;
    // The panel starts open (state 2), so the first click collapses it to 1 and the second opens
    // it to 2 again.
    for (int32_t expected : {1, 2}) {
        ASSERT_TRUE(panelPointerMove(centreX(label), centreY(label)));
        ASSERT_TRUE(panelButtonEvent(centreX(label), centreY(label), false, false, false));
        ASSERT_NE(gPanelDrag, nullptr);   // a press may become a panel move
        // A release carries no position: it goes to what the last move found.
        ASSERT_TRUE(panelButtonEvent(0, 0, false, false, true));
        EXPECT_EQ(gPanelDrag, nullptr);
        EXPECT_EQ(layers.state, expected);
        // 200 ms is longer than the 150 ms animation. The label is a reference into the title row,
        // so after this layout the next press aims at wherever the title has moved to.
        advance(200);
        layoutSidePanelsNow();
    }
}

TEST_F(PanelInput, TheReleaseOfADoubleClickIsNoClickOfItsOwn) {
    SidePanel& layers = panelOf(kPanelLayers);
    const RenderRect& label = findRowControl(&layers.titleRow, kIdTitleLabel)->rect;
    ASSERT_TRUE(panelPointerMove(centreX(label), centreY(label)));
    // Press, release (a click: collapsed), double-click press, release.
    ASSERT_TRUE(panelButtonEvent(centreX(label), centreY(label), false, false, false));
    ASSERT_TRUE(panelButtonEvent(0, 0, false, false, true));
    ASSERT_EQ(layers.state, 1);
    gInteractionState = 0;
    // The third argument marks the press as a double-click, the fifth marks a release. If the
    // release that follows counted as a click, the state would go from 1 back to 2.
    ASSERT_TRUE(panelButtonEvent(centreX(label), centreY(label), true, false, false));
    ASSERT_TRUE(panelButtonEvent(0, 0, false, false, true));
    EXPECT_EQ(layers.state, 1);
    // The next plain click acts again.
    ASSERT_TRUE(panelButtonEvent(centreX(label), centreY(label), false, false, false));
    ASSERT_TRUE(panelButtonEvent(0, 0, false, false, true));
    // Going from 1 to 2 shows that only the one release after the double-click was swallowed.
    EXPECT_EQ(layers.state, 2);
}

TEST_F(PanelInput, AHandlerThatRebuildsItsPanelLeavesNoDanglingRow) {
    SidePanel& layers = panelOf(kPanelLayers);
    fillRows(layers, 5);
    // Static, so that the lambda below can reach the panel without a capture.
    static SidePanel* rebuilt = nullptr;
    rebuilt = &layers;
    gPanelContentHooks.rowControlEvent = [](int32_t, int32_t, bool, bool, bool, int32_t, uint64_t, uint64_t,
                                            PanelControl* copy) {
        PanelLock lock;
        // The owner rebuilds: every row the press came from is freed.
        if (!growPanelRows(rebuilt, 0) || !growPanelRows(rebuilt, 2)) {
            return false;
        }
        // The handler writes to a copy of the row, which outlives the rebuild. The caller has to
        // carry the flag back by looking up the row's key, as the original address is freed by
        // now.
        copy->ownerRow->flags |= kRowSelected;
        return true;
    };
    // This refers into a row that the handler frees. The coordinates are worked out before the
    // call, and it must not be read after it.
    const RenderRect& control = layers.rows[3].controls[0].rect;
    ASSERT_TRUE(panelPointerMove(centreX(control), centreY(control)));
    EXPECT_TRUE(panelButtonEvent(centreX(control), centreY(control), true, false, false));
    // The row with key 4 is gone: nothing was written to the new rows.
    EXPECT_EQ(layers.rowCount, 2u);
    EXPECT_EQ(layers.rows[0].flags, 0);
    EXPECT_EQ(layers.rows[1].flags, 0);
}

TEST_F(PanelInput, PointerShapesOverStripsAndSliders) {
    const PanelDockColumn& left = gPanelDockColumns[kEdgeLeftSide][0];
    ASSERT_TRUE(panelPointerMove(centreX(left.resizeStrip), 500));
    // The shape call takes no position either, so each check needs its own move first. Over the
    // note area it returns -1, meaning the panels set no shape.
    EXPECT_EQ(setPanelPointerShape(), static_cast<int32_t>(UiCursor::SizeWE));
    ASSERT_TRUE(panelPointerMove(centreX(left.strips[0].rect), centreY(left.strips[0].rect)));
    EXPECT_EQ(setPanelPointerShape(), static_cast<int32_t>(UiCursor::SizeNS));
    const SidePanel& zels = panelOf(kPanelZels);
    ASSERT_TRUE(panelPointerMove(centreX(zels.titleRect), centreY(zels.titleRect)));
    EXPECT_EQ(setPanelPointerShape(), static_cast<int32_t>(UiCursor::Arrow));
    RenderRect view{};
    ASSERT_TRUE(editorViewRect(&view));
    EXPECT_FALSE(panelPointerMove(centreX(view), centreY(view)));
    EXPECT_EQ(setPanelPointerShape(), -1);
}

}  // namespace
