// A note drag from pointer move to drawn frame: 50 of 2,000 notes and all
// 2,000 (past the 1,024 notes from which a drag stops re-sorting), one
// motion every 16 ms (above the 14 ms throttle of the steps), each followed
// by a frame of the main window on SDL's software renderer. Run it under
// xvfb-run, or with SDL_VIDEODRIVER=offscreen. Goal: the median and the
// 99th percentile under 16 ms; both are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/zel_view_state.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render_bench_support.h"
#include "view/editor_input.h"
#include "zel_bench_support.h"

namespace {

constexpr int32_t kNoteCount = 2000;
constexpr int64_t kMotionMilliseconds = 16;
int64_t gNow = 1000000;

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

void dragNotes(benchmark::State& state) {
    render_bench::RendererOn renderer("software");
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    setSteadyClockSource([] { return gNow; });
    gFrameWindowState = 1;
    (void)layoutWindowFrameForSize(render_bench::kWindowWidth, render_bench::kWindowHeight);
    (void)bench_support::makeCurrentZelWithNotes(kNoteCount);
    initNoteGroups();
    gTimeZoom = 4.0f;
    gScrollX = 0.0f;
    gScrollXMax = 100000;
    gViewLowPitch = 24.0f;
    gViewHighPitch = 97.0f;
    gViewLowFreq = frequencyOfPitch(24.0f);
    gViewHighFreq = frequencyOfPitch(97.0f);
    gDisplayFlags = kDisplayLogAxis;
    resetEditorInput();
    installEditorInputHooks();
    const auto selectedCount = static_cast<uint32_t>(state.range(0));
    clearSelection(true, false, false);
    for (uint32_t i = 0; i < selectedCount; ++i) {
        selectNote(i, nullptr, nullptr, false, false, true, false, false);
    }
    sortSelection();
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    const auto x0 = static_cast<int32_t>(timeToX(0.25));
    const int32_t y0 = frequencyToY(220.0f, axis);
    const WindowHandle window = 1;
    rememberPointer(window, x0, y0);
    updateHoverReadout(window, x0 + static_cast<int32_t>(gScrollX), y0, kEditorView);
    armDrag(window, x0, y0, 0x201);
    gNow += kMotionMilliseconds;
    rememberPointer(window, x0 + 20, y0);
    (void)dragMouseMove(window, x0 + 20, y0);
    if (gInteractionState != kDragMoveNotes) {
        state.SkipWithError("the drag did not start");
        return;
    }
    std::vector<double> samples;
    int32_t step = 0;
    for (auto _ : state) {
        gNow += kMotionMilliseconds;
        // Back and forth over two seconds of the view, so that the notes keep moving.
        const int32_t dx = 20 + (step % 200 < 100 ? step % 100 : 100 - step % 100) * 2;
        ++step;
        const auto start = std::chrono::steady_clock::now();
        rememberPointer(window, x0 + dx, y0);
        (void)dragMouseMove(window, x0 + dx, y0);
        drawFrameRegion(nullptr, gMainClientRect, kMainRenderContext);
        render_bench::RendererOn::finishDrawing();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    endDrag();
    resetEditorInput();
    setSteadyClockSource(nullptr);
}

}  // namespace

BENCHMARK(dragNotes)->Arg(50)->Arg(kNoteCount)->Unit(benchmark::kMillisecond)->Iterations(300);
