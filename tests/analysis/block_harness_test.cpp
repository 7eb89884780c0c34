// Exploratory: prints what the harness finds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

using BlockHarness = AnalysisFixture;

struct Partial { double hz; double amplitude; };

std::vector<float> tone(double seconds, uint32_t rate, const std::vector<Partial>& partials) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        for (const auto& p : partials) {
            v += p.amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * p.hz * static_cast<double>(i) / rate);
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

std::vector<Partial> series(double f0, int first, int last, double amplitude, double b = 0.0, bool overK = true) {
    std::vector<Partial> out;
    for (int k = first; k <= last; ++k) out.push_back({k * f0 * (1.0 + b * (k * k - 1)) , overK ? amplitude / k : amplitude});
    return out;
}

void run(int32_t track, const char* name, const std::vector<Partial>& partials, uint16_t mode = 12) {
    std::vector<HarnessFrame> frames;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(analyseSynthesisedBlock(track, {tone(2.0, 44100, partials)}, 44100, mode, &frames));
    const auto t1 = std::chrono::steady_clock::now();
    if (const char* dump = getenv("JDUMP")) {
        FILE* out = std::fopen(dump, "a");
        std::fprintf(out, "== %s\n", name);
        for (const HarnessFrame& f : frames) {
            std::fprintf(out, "%d P", f.frame);
            for (const SpectralPeak& p : f.peaks) std::fprintf(out, " %.9g/%.9g", p.frequency, p.level);
            std::fprintf(out, "\n  G");
            for (const FrameGroup& g : f.groups) { std::fprintf(out, " %.9g/%.9g/%.9g[", g.fundamental, g.inharmonicity, g.totalLevel); for (int k = 0; k < 48; ++k) std::fprintf(out, "%.9g,", g.harmonics[k].peak.level); std::fprintf(out, "]"); }
            std::fprintf(out, "\n");
        }
        std::fclose(out);
    }
    std::map<int, int> f0Counts;
    size_t peaks = 0;
    for (const HarnessFrame& f : frames) {
        peaks += f.peaks.size();
        if (f.groups.empty()) continue;
        float strongest = 0;
        for (const FrameGroup& g : f.groups) strongest = std::max(strongest, levelToAmplitude(g.totalLevel));
        for (const FrameGroup& g : f.groups)
            if (20 * std::log10(levelToAmplitude(g.totalLevel) / strongest) > -30) f0Counts[static_cast<int>(std::lround(g.fundamental))]++;
    }
    std::printf("%-10s %.3f s, %zu frames, %.1f peaks/frame; groups within 30 dB:", name, std::chrono::duration<double>(t1 - t0).count(), frames.size(), double(peaks)/frames.size());
    for (auto [f, n] : f0Counts) std::printf(" %d:%d", f, n);
    std::printf("\n");
    if (getenv("JFRAMES")) for (const HarnessFrame& f : frames) { std::printf("  %d:", f.frame); for (const FrameGroup& g : f.groups) std::printf(" %.1f/%.0f", g.fundamental, g.totalLevel); std::printf("\n"); }
    const HarnessFrame& m = frames[frames.size() / 2];
    std::printf("   middle frame %d:", m.frame);
    for (const FrameGroup& g : m.groups) {
        int n = 0; for (int k = 0; k < 48; ++k) if (g.harmonics[k].peak.level > 62) n = k + 1;
        std::printf(" G(%.2f B%.2g h%d tot %.0f o%d)", g.fundamental, g.inharmonicity, n, g.totalLevel, g.origin);
    }
    std::printf("\n");
}

TEST_F(BlockHarness, Dense) {
    std::vector<Partial> mix = series(55.0, 1, 40, 0.15);
    for (double f : {261.63, 329.63, 392.0, 493.88}) { auto s = series(f, 1, 12, 0.06); mix.insert(mix.end(), s.begin(), s.end()); }
    auto mel = series(880.0, 1, 8, 0.08); mix.insert(mix.end(), mel.begin(), mel.end());
    run(track, "dense", mix);
}

TEST_F(BlockHarness, Explore) {
    if (!getenv("JONLY")) run(track, "sine", {{440.0, 0.5}});
    run(track, "saw220", series(220, 1, 20, 0.3));
    run(track, "missing", series(200, 2, 10, 0.1, 0, false));
    auto c4 = series(261.63, 1, 8, 0.15); auto c5 = series(523.25, 1, 8, 0.15); c4.insert(c4.end(), c5.begin(), c5.end());
    run(track, "C4C5", c4);
    { auto a = series(261.63, 1, 8, 0.06, 0, false); auto b = series(523.25, 1, 8, 0.06, 0, false); a.insert(a.end(), b.begin(), b.end()); run(track, "C4C5flat", a); }
    { auto a = series(261.63, 1, 8, 0.25); auto b = series(523.25, 1, 8, 0.25); a.insert(a.end(), b.begin(), b.end()); run(track, "C4C5loud", a); }
    auto tri = series(261.63, 1, 10, 0.1); auto e = series(329.63, 1, 10, 0.1); auto g = series(392.0, 1, 10, 0.1);
    tri.insert(tri.end(), e.begin(), e.end()); tri.insert(tri.end(), g.begin(), g.end());
    run(track, "triad", tri);
    run(track, "triad p2", tri, 2);
    run(track, "piano", series(110, 1, 20, 0.3, 4e-4));
    auto hum = series(440, 1, 1, 0.1); hum.push_back({50.0, 0.001});
    run(track, "hum", hum);
    { std::vector<HarnessFrame> frames; ASSERT_TRUE(analyseSynthesisedBlock(track, {tone(2.0, 44100, hum)}, 44100, 12, &frames));
      int n50 = 0, n440 = 0; for (auto& f : frames) for (auto& p : f.peaks) { if (std::fabs(p.frequency - 50) < 6) ++n50; if (std::fabs(p.frequency - 440) < 2) ++n440; }
      std::printf("hum peaks near 50: %d, near 440: %d\n", n50, n440); }
}

}  // namespace
