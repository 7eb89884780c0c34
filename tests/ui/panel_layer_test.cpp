// The side panels drawn through their layer, read back pixel by pixel
// against the same panels drawn directly by the three passes, at display
// scales 1 and 2: at first, after a change, unchanged (no redraw), with a
// row dragged out over the note area (drawn directly), and while another
// thread holds the panels (the last drawn ones stand).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "render/frame.h"
#include "render/render.h"
#include "render/render_fixture.h"
#include "ui/panel_fixture.h"

namespace {

constexpr uint32_t kClear = 0xFFFF00FF;   // magenta: nothing drawn there

// At display scales 1 and 2.
class PanelLayer : public PanelTest, public ::testing::WithParamInterface<float> {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        gDisplayScaleX = GetParam();
        gDisplayScaleY = GetParam();
        width = static_cast<int>(1600 * GetParam());
        SDL_SetWindowSize(harness.window, width, static_cast<int>(1000 * GetParam()));
        ASSERT_TRUE(createRenderer(harness.window));
        gRenderFrameHooks.drawSidePanels = drawSidePanels;
        gRenderFrameHooks.sidePanelGround = sidePanelGround;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            gSidePanels[p].state = 2;   // every panel open
        }
        layoutSidePanelsNow();
        fillRows(panelOf(kPanelZels), 40);
        fillRows(panelOf(kPanelLayers), 12);
    }
    void TearDown() override {
        gRenderFrameHooks = RenderFrameHooks{};
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        PanelTest::TearDown();
    }

    std::vector<uint32_t> drawnDirectly() {
        harness.clear(kClear);
        uint32_t count = 0;
        drawSidePanels(&count, kPanelPassShapes);
        drawVertexBatch(count);
        drawSidePanels(&count, kPanelPassImages);
        drawSidePanels(&count, kPanelPassTexts);
        return harness.pixels();
    }
    // As the frame painter draws them; layered tells whether the layer stood in.
    std::vector<uint32_t> drawnAsInAFrame(bool* layered) {
        harness.clear(kClear);
        uint32_t count = 0;
        drawSidePanels(&count, kPanelPassShapes);
        *layered = preparePanelLayer(0, &count);
        drawVertexBatch(count);
        if (*layered) {
            drawPanelLayer();
        } else {
            drawSidePanels(&count, kPanelPassImages);
            drawSidePanels(&count, kPanelPassTexts);
        }
        return harness.pixels();
    }
    RenderHarness harness;
    int width = 1600;
    // Draws both ways and expects the same pixels.
    void expectSameFrame(bool expectLayered, int64_t expectRedraws, int line) {
        SCOPED_TRACE(line);
        const std::vector<uint32_t> direct = drawnDirectly();
        const int64_t redraws = panelLayerRedraws();
        bool layered = false;
        const std::vector<uint32_t> framed = drawnAsInAFrame(&layered);
        EXPECT_EQ(layered, expectLayered);
        EXPECT_EQ(panelLayerRedraws() - redraws, expectRedraws);
        ASSERT_EQ(framed.size(), direct.size());
        size_t differing = 0;
        size_t first = 0;
        for (size_t i = 0; i < direct.size(); ++i) {
            if ((direct[i] & 0xFFFFFF) != (framed[i] & 0xFFFFFF) && differing++ == 0) {
                first = i;
            }
        }
        EXPECT_EQ(differing, 0u) << "first at x " << first % static_cast<size_t>(width) << ", y "
                                 << first / static_cast<size_t>(width);
        // The panels drew something in both.
        EXPECT_GE(RenderHarness::inkBox(direct, width, kClear).left, 0);
    }
};

TEST_P(PanelLayer, PanelsDrawnThroughTheLayerMatchTheirPassesAndRedrawOnlyWhenChanged) {
    expectSameFrame(true, 1, __LINE__);
    expectSameFrame(true, 0, __LINE__);   // nothing changed: the texture is copied as it is
    SidePanel& zels = panelOf(kPanelZels);
    ASSERT_TRUE(setTextControl(&zels.rows[2].controls[0], 3, u"a row renamed", kStretchWidth, &zels.rows[2], 0, 0xFFFFFF, 0));
    expectSameFrame(true, 1, __LINE__);
    // Two changes, the first one's frame not drawn to its end: both are redrawn.
    ASSERT_TRUE(setTextControl(&zels.rows[3].controls[0], 3, u"first change", kStretchWidth, &zels.rows[3], 0, 0xFFFFFF, 0));
    uint32_t count = 0;
    drawSidePanels(&count, kPanelPassShapes);
    ASSERT_TRUE(preparePanelLayer(0, &count));
    ASSERT_TRUE(setTextControl(&zels.rows[4].controls[0], 3, u"second", kStretchWidth, &zels.rows[4], 0, 0xFFFFFF, 0));
    expectSameFrame(true, 1, __LINE__);
    // The list scrolled by three rows, its easing done.
    scrollPanelAxis(&zels, 3, true, true, false);
    advance(1000);
    (void)updateSidePanels(2);
    layoutSidePanelsNow();
    expectSameFrame(true, 1, __LINE__);
    expectSameFrame(true, 0, __LINE__);
}

TEST_P(PanelLayer, ARowDraggedOverTheNoteAreaIsDrawnDirectly) {
    expectSameFrame(true, 1, __LINE__);
    SidePanel& zels = panelOf(kPanelZels);
    const PanelRow& row = zels.rows[3];
    ASSERT_TRUE(beginPanelDrag(kPanelDragRow, row.rect.left + 5, row.rect.top + 5, 0.0f, zels.id, row.key, kNoRowKey,
                               nullptr, PanelStripTarget{}));
    panelDragMove(800, 500);
    expectSameFrame(false, 0, __LINE__);
    panelDragEnd(true);
}

TEST_P(PanelLayer, WhileAnotherThreadHoldsThePanelsTheLastDrawnOnesStand) {
    createProgramMutexes();   // kept: they are made once
    bool layered = false;
    const std::vector<uint32_t> last = drawnAsInAFrame(&layered);
    ASSERT_TRUE(layered);
    SidePanel& zels = panelOf(kPanelZels);
    ASSERT_TRUE(setTextControl(&zels.rows[2].controls[0], 3, u"renamed meanwhile", kStretchWidth, &zels.rows[2], 0,
                               0xFFFFFF, 0));
    std::atomic<bool> held{false};
    std::atomic<bool> framed{false};
    std::thread rebuild([&] {
        PanelLock lock;
        held = true;
        // Long enough to show a frame waiting for it, never reached otherwise.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!framed && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    });
    while (!held) {
        std::this_thread::yield();
    }
    // The frame painter's steps: the shape pass cannot read the panels.
    harness.clear(kClear);
    uint32_t count = 0;
    EXPECT_FALSE(drawSidePanels(&count, kPanelPassShapes));
    EXPECT_TRUE(keepPanelLayer(0, &count));
    drawVertexBatch(count);
    drawPanelLayer();
    const std::vector<uint32_t> kept = harness.pixels();
    framed = true;
    rebuild.join();
    EXPECT_TRUE(kept == last);
    expectSameFrame(true, 1, __LINE__);   // free again: the change shows
}

INSTANTIATE_TEST_SUITE_P(Scales, PanelLayer, ::testing::Values(1.0f, 2.0f));

}  // namespace
