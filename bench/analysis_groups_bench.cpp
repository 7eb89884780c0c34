// The first half of a block's analysis on one 2 s block at 44.1 kHz: the
// band signals, the spectral peaks and the frame groups of a C-E-G triad and
// of a dense mix (bass, four-note chord, melody). Reports microseconds per
// analysed frame, seconds of audio analysed per second of one worker (the
// real-time factor) and the peaks and groups found per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/analysis/fresh_analysis_track.h"
#include "bench_support.h"
#include "analysis/analysis_internal.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 2.0;

struct Partial {
    double hz;
    double amplitude;   // of full scale
};

// Harmonics 1..count of f0 at amplitude / k.
void addSeries(std::vector<Partial>& out, double f0, int32_t count, double amplitude) {
    for (int32_t k = 1; k <= count; ++k) {
        out.push_back({k * f0, amplitude / k});
    }
}

std::vector<float> synthesise(const std::vector<Partial>& partials) {
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate));
    for (const Partial& p : partials) {
        const double step = 2.0 * std::numbers::pi * p.hz / kRate;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] += static_cast<float>(p.amplitude * 32767.0 * std::sin(step * static_cast<double>(i)));
        }
    }
    return out;
}

std::vector<float> triad() {
    std::vector<Partial> partials;
    for (const double f0 : {261.63, 329.63, 392.0}) {
        addSeries(partials, f0, 10, 0.1);
    }
    return synthesise(partials);
}

std::vector<float> denseMix() {
    std::vector<Partial> partials;
    addSeries(partials, 55.0, 40, 0.15);
    for (const double f0 : {261.63, 329.63, 392.0, 493.88}) {
        addSeries(partials, f0, 12, 0.06);
    }
    addSeries(partials, 880.0, 8, 0.08);
    return synthesise(partials);
}

struct Setup {
    bench_support::BenchHome home;
};

Setup& setup() {
    static Setup s;
    return s;
}

void runBlock(benchmark::State& state, const std::vector<float>& samples) {
    setup();
    (void)freshAnalysisTrack();
    AnalysisContext* context = openBlockHarness(gCurrentTrack, {samples}, kRate, 12);
    if (context == nullptr) {
        state.SkipWithError("the harness could not be set up");
        return;
    }
    for (auto _ : state) {
        runBlockHarness(context, nullptr);
    }
    size_t peaks = 0;
    size_t groups = 0;
    const int32_t frames = gBlockFrames + gLookaheadFrames;
    for (int32_t row = 0; row < frames; ++row) {
        peaks += context->framePeakCounts[row];
        groups += context->frameGroupCounts[row];
    }
    const double count = static_cast<double>(std::max(frames, 1));
    // Seconds per (frames x 1e-6): microseconds per frame.
    state.counters["usPerFrame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * 1e-6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio per second of one worker's time.
    state.counters["realTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * gTracks[gCurrentTrack].framePeriod,
        benchmark::Counter::kIsRate);
    state.counters["framesPerBlock"] = count;
    state.counters["peaksPerFrame"] = static_cast<double>(peaks) / count;
    state.counters["groupsPerFrame"] = static_cast<double>(groups) / count;
    closeBlockHarness(context);
}

void BM_TriadBlock(benchmark::State& state) { runBlock(state, triad()); }
void BM_DenseMixBlock(benchmark::State& state) { runBlock(state, denseMix()); }

}  // namespace

BENCHMARK(BM_TriadBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DenseMixBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);
