// The pitch axis: scale-axis rows from the row cache (warm) and computed
// (cold), and the inverse for every row of a 1,000-pixel axis in each mode.
#include <benchmark/benchmark.h>

#include <vector>

#include "view/view.h"

namespace {

// An editor whose pitch axis is 1,000 pixels high over 20 .. 4,434 Hz.
PitchAxis thousandPixelAxis(int32_t flags, int32_t tool) {
    gFrameLayout.editorView = RenderRect{0, 0, 1200, 1107};
    gViewLowFreq = 20.0f;
    gViewHighFreq = 4434.0f;
    gDisplayFlags = flags;
    gToolMode = tool;
    PitchAxis axis{};
    computePitchAxis(&axis);
    return axis;
}

std::vector<float> frequencies() {
    std::vector<float> hz;
    for (float f = 21.0f; f < 2400.0f; f *= 1.0031f) {
        hz.push_back(f);
    }
    return hz;
}

void BM_ScaleAxisRowWarm(benchmark::State& state) {
    const PitchAxis axis = thousandPixelAxis(kDisplayScaleAxis, kToolMove);
    const std::vector<float> hz = frequencies();
    for (float f : hz) {
        benchmark::DoNotOptimize(frequencyToY(f, axis));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frequencyToY(hz[i], axis));
        i = i + 1 == hz.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_ScaleAxisRowWarm);

void BM_ScaleAxisRowCold(benchmark::State& state) {
    const PitchAxis axis = thousandPixelAxis(kDisplayScaleAxis, kToolMove);
    const std::vector<float> hz = frequencies();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scaleAxisY(hz[i], 0, axis.height, axis.lowStep, axis.highStep, true));
        i = i + 1 == hz.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_ScaleAxisRowCold);

// pitchAtY for every row; arg 0 log, 1 scale, 2 scale and log, 3 unpitched table.
void BM_PitchAtYWholeAxis(benchmark::State& state) {
    static const int32_t kFlags[] = {kDisplayLogAxis, kDisplayScaleAxis, kDisplayScaleAxis | kDisplayLogAxis,
                                     kDisplayLogAxis};
    const auto mode = static_cast<size_t>(state.range(0));
    const PitchAxis axis = thousandPixelAxis(kFlags[mode], mode == 3 ? kToolUnpitched : kToolMove);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int32_t y = gAxisTop; y < gAxisTop + axis.height; ++y) {
            sum += pitchAtY(y, axis);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * axis.height);
}
BENCHMARK(BM_PitchAtYWholeAxis)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The unpitched row table built afresh each time (a change of range or height).
void BM_UnpitchedRowTableRebuild(benchmark::State& state) {
    const PitchAxis axis = thousandPixelAxis(kDisplayLogAxis, kToolUnpitched);
    for (auto _ : state) {
        markRowFrequenciesStale();
        benchmark::DoNotOptimize(pitchAtY(500, axis));
    }
}
BENCHMARK(BM_UnpitchedRowTableRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
