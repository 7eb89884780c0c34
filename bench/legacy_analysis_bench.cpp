// The older analysis routines: ear-clipping triangulation of a 1,000-point
// outline, the phase vocoder over 4,096 bins, and the chord steps that need no
// document (ordering, inheritance, roots, contexts, progressions) over the
// candidates of a 10-minute piece with a chord a bar.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "legacy/chord_functions.h"
#include "legacy/geometry.h"
#include "legacy/spectral_estimation.h"

namespace {

// A star-shaped (concave) outline of n points.
Polygon starOutline(int32_t n) {
    Polygon outline;
    for (int32_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double r = i % 2 == 0 ? 100.0 : 70.0;
        outline.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
    }
    return outline;
}

void triangulateOutline(benchmark::State& state) {
    const Polygon outline = starOutline(1000);
    std::vector<GeometryPoint> out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(triangulatePolygon(outline, out));
    }
    state.counters["triangles"] = static_cast<double>(out.size() / 3);
}
BENCHMARK(triangulateOutline)->Unit(benchmark::kMillisecond);

void phaseVocoder(benchmark::State& state) {
    const int32_t n = 4096;
    std::vector<float> phases(n), previous(n), out(n);
    for (int32_t i = 0; i < n; ++i) {
        phases[i] = static_cast<float>(std::fmod(i * 0.37, 6.28));
        previous[i] = static_cast<float>(std::fmod(i * 0.11, 6.28));
    }
    for (auto _ : state) {
        phaseVocoderFrequencies(n, phases.data(), previous.data(), out.data(), 4, 10.77);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(phaseVocoder)->Unit(benchmark::kMicrosecond);

// Ten minutes of chords at a bar each (90 bpm): about 225 bars, each with the
// candidates the build makes for four notes (segments and whole notes).
void chordSteps(benchmark::State& state) {
    const uint8_t roots[] = {0, 9, 5, 7};
    const uint8_t qualities[] = {0x2, 0x4, 0x2, 0x3};
    const uint16_t sets[] = {0x91, 0x211, 0x221, 0x4A0};
    const float bar = 4.0f * 60.0f / 90.0f;
    const int32_t bars = static_cast<int32_t>(600.0f / bar);
    for (auto _ : state) {
        state.PauseTiming();
        gChordCandidates.clear();
        for (int32_t b = 0; b < bars; ++b) {
            for (int32_t k = 0; k < 40; ++k) {
                ChordCandidate c{};
                c.start = b * bar + 0.05f * k;
                c.end = c.start + bar / 2.0f;
                c.quality = k % 10 == 9 ? 0 : qualities[b % 4];
                c.rootMember = 0;
                c.pitchClasses = k % 10 == 9 ? static_cast<uint16_t>(sets[b % 4] | 0x800) : sets[b % 4];
                c.root = roots[b % 4];
                c.keyMode = 1;
                appendChordCandidate(c);
            }
        }
        state.ResumeTiming();
        const std::vector<int32_t> order = orderChordsByStart();
        inheritNeighbourChords(order);
        assignChordRoots();
        for (size_t x = 0; x < order.size(); ++x) {
            ChordCandidate& c = gChordCandidates[order[x]];
            if (c.quality == 0) {
                continue;
            }
            buildChordContext(order, static_cast<int32_t>(x));
            int32_t major = 0, minor = 0;
            bool ownMajor = false, ownMinor = false;
            countForeignChords(c.context, c.ownSlot, 0, &major, &minor, &ownMajor, &ownMinor);
            setChordFunctionFlags(order[x]);
        }
        for (int32_t index : order) {
            detectProgression(index);
        }
    }
    state.counters["candidates"] = static_cast<double>(gChordCandidates.size());
    state.counters["list MB"] =
        static_cast<double>(gChordCandidates.capacity() * sizeof(ChordCandidate)) / (1024.0 * 1024.0);
}
BENCHMARK(chordSteps)->Unit(benchmark::kMillisecond);

}  // namespace
