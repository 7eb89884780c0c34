// The side panels' costs on SDL's software renderer: the three drawing
// passes with 1,000 Zels listed and 1,000 rows in every other panel, laying
// out twelve panels of 1,000 rows, an idle animation step, a pointer move,
// and rebuilding 1,000 Zels with two cuts each. Goals: under 2 ms a frame,
// 1 ms, 2 us, 0.3 ms and 5 ms. The frame is also drawn on OpenGL, the
// renderer zelt prefers. Needs an X server (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "document/zel_list.h"
#include "render/frame.h"
#include "render_bench_support.h"
#include "ui/panels.h"

namespace {

constexpr int32_t kRows = 1000;

// Catalogue-like rows in every panel but the Zels panel: a name and a slider.
bool buildBenchRows(SidePanel* panel, uint64_t*) {
    if (panel->type == kPanelZels || panel->rowCount == kRows) {
        return true;
    }
    if (!growPanelRows(panel, kRows)) {
        return false;
    }
    for (uint32_t r = 0; r < kRows; ++r) {
        PanelRow& row = panel->rows[r];
        row.kind = panelRowKindOfType(panel->type);
        row.key = r + 1;
        if (!resizeControlList(&row, 2) ||
            !setTextControl(&row.controls[0], 3, u"Effect with a long name", kStretchWidth, &row, 0, 0xFFFFFF, 0)) {
            return false;
        }
        SliderSettings settings{};
        settings.id = 61;
        settings.width = 80;
        settings.value = 0.25f + 0.5f * static_cast<float>(r % 3) / 2.0f;
        settings.defaultValue = 0.5f;
        settings.name = u"Amount";
        settings.valueText = u"50 %";
        settings.barColour = 0x9F751A;
        settings.alwaysShown = true;
        (void)setSliderControl(&row.controls[1], settings, &row);
    }
    return true;
}

void makeZels(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        ++gZelCount;
        if (!resizeZelList()) {
            std::abort();
        }
        const int32_t row = gZelCount - 1;
        initZelEntry(row);
        formatWide(gZelList[row].name, kNameLength, u"Song number %d", i + 1);
        gZelList[row].state = kZelStateDone;
        gZelList[row].tempo = 120.0f;
        gZelList[row].length = 180.0f;
        gZelList[row].flags |= kZelFlagCutsShown;
        if (resizeZelCuts(row, 2)) {
            for (int32_t c = 0; c < 2; ++c) {
                initZelCut(&gZelList[row].cuts[c], row);
                formatWide(gZelList[row].cuts[c].name, kNameLength, u"Cut %d", c + 1);
            }
            gZelList[row].cutCount = 2;
        }
    }
}

struct Setup {
    render_bench::RendererOn renderer;
    explicit Setup(const char* driver = "software") : renderer(driver) {
        gMainClientRect = RenderRect{0, 0, render_bench::kWindowWidth, render_bench::kWindowHeight};
        gFrameLayout.menuBarBottom = 59;
        gFrameLayout.done = false;
        gPanelContentHooks.buildRows = buildBenchRows;
        if (!buildSidePanels()) {   // reads the (empty) list of Zels first
            std::abort();
        }
        makeZels(kRows);
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            gSidePanels[p].state = 2;   // every panel open and listing rows
        }
        requestPanelRebuildByType(kPanelAllTypes);
        (void)updateSidePanels(1);
        // The pointer over the Zels list, as while a user reads it.
        const SidePanel* zels = firstPanelOfType(kPanelZels);
        (void)panelPointerMove(zels->listRect.left + 40, zels->listRect.top + 30);
    }
    ~Setup() {
        resetSidePanels();
        resetZelListState();
    }
};

void drawThreePassesOn(benchmark::State& state, const char* driver) {
    Setup setup(driver);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    uint32_t count = 0;
    for (auto _ : state) {
        count = 0;
        drawSidePanels(&count, kPanelPassShapes);
        drawSidePanels(&count, kPanelPassImages);
        drawSidePanels(&count, kPanelPassTexts);
        drawVertexBatch(count);
        render_bench::RendererOn::finishDrawing();
    }
    state.counters["vertices"] = count;
}

void BM_DrawThreePasses(benchmark::State& state) { drawThreePassesOn(state, "software"); }
BENCHMARK(BM_DrawThreePasses)->Unit(benchmark::kMillisecond);

// The same frame on the OpenGL renderer zelt takes where there is one (under
// Xvfb Mesa's llvmpipe rasterises it on the processor's cores).
void BM_DrawThreePassesOpenGl(benchmark::State& state) { drawThreePassesOn(state, "opengl"); }
BENCHMARK(BM_DrawThreePassesOpenGl)->Unit(benchmark::kMillisecond);

// The panels as the frame painter draws them: their output is kept, drawn
// into the panels' layer only when it changed, and the layer copied onto the
// frame. Unchanged: an idle frame; changing: the pointer moves over the Zels
// list every frame (a row's hover changes), so the layer is redrawn each time.
void drawThroughLayerOn(benchmark::State& state, const char* driver, bool changing) {
    Setup setup(driver);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    gRenderFrameHooks.drawSidePanels = drawSidePanels;
    gRenderFrameHooks.sidePanelGround = sidePanelGround;
    const SidePanel* zels = firstPanelOfType(kPanelZels);
    const int64_t redraws = panelLayerRedraws();
    int64_t layered = 0;
    int32_t y = 0;
    for (auto _ : state) {
        if (changing) {
            y = (y + 23) % 230;
            (void)panelPointerMove(zels->listRect.left + 40, zels->listRect.top + 5 + y);
        }
        uint32_t count = 0;
        drawSidePanels(&count, kPanelPassShapes);
        if (preparePanelLayer(0, &count)) {
            ++layered;
            drawVertexBatch(count);
            drawPanelLayer();
        } else {
            drawVertexBatch(count);
            drawSidePanels(&count, kPanelPassImages);
            drawSidePanels(&count, kPanelPassTexts);
        }
        render_bench::RendererOn::finishDrawing();
    }
    const auto frames = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["layered"] = static_cast<double>(layered) / frames;
    state.counters["redrawn"] = static_cast<double>(panelLayerRedraws() - redraws) / frames;
    gRenderFrameHooks.drawSidePanels = nullptr;
    gRenderFrameHooks.sidePanelGround = nullptr;
}

void BM_PanelLayerUnchanged(benchmark::State& state) { drawThroughLayerOn(state, "software", false); }
BENCHMARK(BM_PanelLayerUnchanged)->Unit(benchmark::kMillisecond);

void BM_PanelLayerChanging(benchmark::State& state) { drawThroughLayerOn(state, "software", true); }
BENCHMARK(BM_PanelLayerChanging)->Unit(benchmark::kMillisecond);

void BM_PanelLayerUnchangedOpenGl(benchmark::State& state) { drawThroughLayerOn(state, "opengl", false); }
BENCHMARK(BM_PanelLayerUnchangedOpenGl)->Unit(benchmark::kMillisecond);

// The shape pass alone: the panels' own work of building the batch, without
// SDL turning it (or the texts) into pixels.
void BM_ShapePassBatchOnly(benchmark::State& state) {
    Setup setup;
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    uint32_t count = 0;
    for (auto _ : state) {
        count = 0;
        drawSidePanels(&count, kPanelPassShapes);
        benchmark::DoNotOptimize(count);
    }
    state.counters["vertices"] = count;
}
BENCHMARK(BM_ShapePassBatchOnly)->Unit(benchmark::kMillisecond);

void BM_LayoutTwelvePanelsOf1000Rows(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        layoutSidePanelsNow();
    }
}
BENCHMARK(BM_LayoutTwelvePanelsOf1000Rows)->Unit(benchmark::kMillisecond);

void BM_IdleAnimationStep(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        benchmark::DoNotOptimize(updateSidePanels(2));
    }
}
BENCHMARK(BM_IdleAnimationStep)->Unit(benchmark::kMicrosecond);

void BM_PointerMove(benchmark::State& state) {
    Setup setup;
    const SidePanel* zels = firstPanelOfType(kPanelZels);
    int32_t y = 0;
    for (auto _ : state) {
        y = (y + 7) % 200;
        benchmark::DoNotOptimize(panelPointerMove(zels->listRect.left + 40, zels->listRect.top + y));
    }
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMillisecond);

void BM_Rebuild1000ZelsWithCuts(benchmark::State& state) {
    Setup setup;
    SidePanel* zels = firstPanelOfType(kPanelZels);
    for (auto _ : state) {
        PanelLock lock;
        uint64_t key = kNoRowKey;
        benchmark::DoNotOptimize(buildZelPanel(zels, &key));
    }
    layoutSidePanelsNow();
    state.counters["rows"] = static_cast<double>(zels->rowCount);
}
BENCHMARK(BM_Rebuild1000ZelsWithCuts)->Unit(benchmark::kMillisecond);

}  // namespace
