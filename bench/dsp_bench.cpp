// Speed of the signal-processing helpers at the analysis' frame sizes.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "utils/utils.h"

namespace {

// The input is filled once before the loop and the result goes to a separate buffer, so each
// iteration transforms the same samples.
void fftForward(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<Complex> in(n);
    for (uint32_t i = 0; i < n; ++i) {
        in[i] = {std::sin(0.1 * i), std::cos(0.37 * i)};
    }
    std::vector<Complex> out(n);
    for (auto _ : state) {
        fftComplex(out.data(), in.data(), n, 0);
        // Makes the compiler treat the buffer as used; otherwise it could drop work whose result
        // nobody reads.
        benchmark::DoNotOptimize(out.data());
    }
    // Counts samples rather than calls, so the rates for 512 and 4,096 can be compared directly.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(fftForward)->Arg(512)->Arg(4096);

void hannWindow(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<double> window(n);
    for (auto _ : state) {
        fillHannWindow(window.data(), n);
        benchmark::DoNotOptimize(window.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(hannWindow)->Arg(4096);

void magnitudes(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    // A 3-4-5 triangle: the magnitude of each element is sqrt(9 + 16) = 5.
    std::vector<ComplexFloat> in(n, ComplexFloat{3.0f, 4.0f});
    std::vector<float> out(n);
    for (auto _ : state) {
        magnitudeArrayFloat(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(magnitudes)->Arg(4096);

void windowProduct(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<Complex> in(n, Complex{1.0, -1.0});
    std::vector<double> window(n);
    // Filled ahead of the loop so that the timing covers the product alone, not the making of the
    // window.
    fillHannWindow(window.data(), n);
    std::vector<Complex> out(n);
    for (auto _ : state) {
        applyWindowComplex(out.data(), in.data(), window.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(windowProduct)->Arg(4096);

}  // namespace
