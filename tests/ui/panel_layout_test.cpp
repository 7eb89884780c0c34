// Panel layout and animation: columns along the edges, list lengths while
// panels open and close on the test's clock, scrolling and rebuild requests.
#include <thread>

#include "panel_fixture.h"

namespace {

using PanelLayout = PanelTest;

constexpr int32_t kAreaBottom = 1000;

TEST_F(PanelLayout, TheLastPanelOfAColumnEndsNinePixelsAboveTheBottom) {
    EXPECT_EQ(panelOf(kPanelHelp).listRect.bottom, kAreaBottom - 9);
    SidePanel& repair = panelOf(kPanelRepair);
    togglePanelCollapsed(&repair);
    advance(150);
    layoutSidePanelsNow();
    EXPECT_EQ(repair.listRect.bottom, kAreaBottom - 9);
    // Panels stack 9 px apart with 25 px titles.
    const SidePanel& zels = panelOf(kPanelZels);
    const SidePanel& layers = panelOf(kPanelLayers);
    EXPECT_EQ(zels.titleRect.top, 59 + 9);
    EXPECT_EQ(zels.listRect.top, zels.titleRect.bottom);
    EXPECT_EQ(layers.titleRect.top, zels.listRect.bottom + 9);
    // A collapsed panel has no list.
    const SidePanel& input = panelOf(kPanelInput);
    EXPECT_EQ(input.listRect.bottom, input.listRect.top);
}

TEST_F(PanelLayout, ClosingAPanelMovesItsShareWithinTheAnimation) {
    SidePanel& layers = panelOf(kPanelLayers);
    const int32_t open = layers.listRect.bottom - layers.listRect.top;
    togglePanelCollapsed(&layers);
    int32_t last = open;
    for (int32_t t : {0, 50, 100, 149, 150, 400}) {
        SCOPED_TRACE(t);
        gPanelTestNow = layers.stateTime + t;
        layoutSidePanelsNow();
        const int32_t length = layers.listRect.bottom - layers.listRect.top;
        EXPECT_LE(length, last);
        last = length;
        EXPECT_EQ(panelOf(kPanelHelp).listRect.bottom, kAreaBottom - 9);
    }
    EXPECT_EQ(last, 0);
    EXPECT_LT(open, 400);
    EXPECT_GT(open, 100);
}

TEST_F(PanelLayout, AWorkersRebuildRequestWaitsForTheNextMainLoopPass) {
    static int32_t builds = 0;
    builds = 0;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t*) {
        builds += panel->type == kPanelLayers ? 1 : 0;
        return true;
    };
    std::thread worker([] { (void)updateSidePanels(1); });
    worker.join();
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(gPanelsRebuildPending);
    ASSERT_TRUE(updateSidePanels(2));
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(gPanelsRebuildPending);
    EXPECT_FALSE(updateSidePanels(3));
}

// A request made while a rebuild runs (as another thread's would land) is
// rebuilt on the next pass, not cleared by the end of the running rebuild;
// a rebuild with no such request leaves nothing pending.
TEST_F(PanelLayout, ARequestMadeDuringARebuildIsRebuiltOnTheNextPass) {
    static int32_t layersBuilds = 0;
    static bool requestWhileBuilding = false;
    layersBuilds = 0;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t*) {
        if (panel->type == kPanelLayers && gRebuildLayersPanel) {
            ++layersBuilds;
        }
        if (panel->type == kPanelHelp && requestWhileBuilding) {
            requestWhileBuilding = false;
            requestInstrumentsPanelRebuild();
        }
        return true;
    };
    requestInstrumentsPanelRebuild();
    ASSERT_TRUE(updateSidePanels(2));
    EXPECT_EQ(layersBuilds, 1);
    EXPECT_FALSE(gPanelsRebuildPending);

    requestWhileBuilding = true;
    requestZelPanelRebuild();
    ASSERT_TRUE(updateSidePanels(2));
    EXPECT_TRUE(gPanelsRebuildPending);
    ASSERT_TRUE(updateSidePanels(2));
    EXPECT_EQ(layersBuilds, 3);
    EXPECT_FALSE(gPanelsRebuildPending);
    ASSERT_TRUE(updateSidePanels(2));
    EXPECT_EQ(layersBuilds, 3);
}

TEST_F(PanelLayout, ScrollingToTheEndLeavesOneEmptyRowBelowTheLast) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 40);
    scrollPanelAxis(&zels, 100000, false, false, false);
    advance(200);
    layoutPanelRows(&zels);
    const int32_t track = zels.listRect.bottom - zels.listRect.top;
    EXPECT_EQ(zels.scroll.target, 40 * 23 + 23 - track);
    scrollPanelAxis(&zels, -100000, true, false, false);
    EXPECT_EQ(zels.scroll.target, 0);
}

TEST_F(PanelLayout, AScrollAnimatesOverAHundredMilliseconds) {
    SidePanel& zels = panelOf(kPanelZels);
    fillRows(zels, 40);
    scrollPanelAxis(&zels, 92, false, false, false);
    EXPECT_EQ(animatedScrollOffset(zels.scroll), 0);
    advance(50);
    EXPECT_EQ(animatedScrollOffset(zels.scroll), 46);
    advance(50);
    EXPECT_EQ(animatedScrollOffset(zels.scroll), 92);
}

TEST_F(PanelLayout, ThumbsOfSlidersAndScrollBars) {
    EXPECT_EQ(sliderThumbWidth(43), 10);
    EXPECT_EQ(sliderThumbWidth(44), 11);
    SidePanel& zels = panelOf(kPanelZels);
    // No rows: the thumb is the whole track, and nothing divides by zero.
    ScrollBarRects bars = scrollBarRects(zels);
    EXPECT_EQ(bars.thumb.top, bars.track.top);
    fillRows(zels, 200);
    bars = scrollBarRects(zels);
    EXPECT_EQ(bars.thumb.bottom - bars.thumb.top, 24);   // grown to the minimum
    EXPECT_EQ(bars.thumb.top, bars.track.top + 2);
}

TEST_F(PanelLayout, TheHoverFadeHidesTheScrollBarWhileThePointerIsAway) {
    SidePanel& zels = panelOf(kPanelZels);
    EXPECT_EQ(panelHoverAlpha(zels, 0), 0);   // never hovered
    ASSERT_TRUE(panelPointerMove(zels.listRect.left + 5, zels.listRect.top + 5));
    EXPECT_EQ(panelHoverAlpha(zels, 0), 0);   // fading in over 100 ms
    advance(100);
    EXPECT_EQ(panelHoverAlpha(zels, 0), 255);
    RenderRect view{};
    ASSERT_TRUE(editorViewRect(&view));
    ASSERT_FALSE(panelPointerMove((view.left + view.right) / 2, 500));
    advance(120);
    const uint8_t half = panelHoverAlpha(zels, 0);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, 255);
    advance(130);
    EXPECT_EQ(panelHoverAlpha(zels, 0), 0);   // gone 250 ms after leaving
    EXPECT_EQ(panelHoverAlpha(zels, 192), 192);
}

TEST_F(PanelLayout, NarrowListsHaveNoScrollBar) {
    gPanelDockColumns[kEdgeLeftSide][0].baseWidth = 45;   // lists under 42 px
    layoutSidePanelsNow();
    const SidePanel& zels = panelOf(kPanelZels);
    EXPECT_EQ(zels.listRect.right, zels.titleRect.right);
    gPanelDockColumns[kEdgeLeftSide][0].baseWidth = 240;
    layoutSidePanelsNow();
    EXPECT_EQ(zels.listRect.right, zels.titleRect.right - 12);
}

TEST_F(PanelLayout, TheNoteAreaIsWhatThePanelsLeave) {
    RenderRect view{};
    ASSERT_TRUE(editorViewRect(&view));
    EXPECT_EQ(view.left, 4 + 240 + 4);
    EXPECT_EQ(view.right, 1600 - 4 - 240 - 4);   // the hidden ZelScripts column takes nothing
    EXPECT_FLOAT_EQ(gPanelWidthScale, 1.0f);
    // Wide columns are scaled into two thirds of the window.
    gPanelDockColumns[kEdgeLeftSide][0].baseWidth = 1200;
    layoutSidePanelsNow();
    EXPECT_LT(gPanelWidthScale, 1.0f);
}

TEST_F(PanelLayout, ShowInPanelOpensACollapsedZelsPanel) {
    SidePanel& zels = panelOf(kPanelZels);
    togglePanelCollapsed(&zels);
    advance(200);
    ASSERT_EQ(zels.state, 1);
    newZel();
    showInPanel(0, -1);
    EXPECT_EQ(zels.state, 2);
    // A hidden panel is left alone.
    togglePanelByType(kPanelZels);
    ASSERT_EQ(zels.state, 0);
    showInPanel(0, -1);
    EXPECT_EQ(zels.state, 0);
}

}  // namespace
