/*
 * Synthesises one second of a tone with eight harmonics that steps from 293.66 Hz to 329.63 Hz at
 * 0.85 s, hands it to analyseSynthesisedBlock and prints the peaks and groups of each frame that
 * comes back. Apart from the call's success nothing is asserted; the printed lines are for
 * reading.
 */
#include <cstdio>
#include <numbers>
#include "analysis_test_support.h"
using namespace analysis_test;
namespace {
TEST(ZzDebug, Harness) {
    resetTrackStore(); resetAnalysisState(); resetTimeBaseGlobals();
    int32_t track = TLAddTrack(0, 1, false, false, false, false, false);
    gCurrentTrack = track;
    std::vector<float> s(44100);
    for (int k = 1; k <= 8; ++k)
    for (size_t i = 0; i < s.size(); ++i) { double t = i / 44100.0; double f0 = t < 0.85 ? 293.66 : 329.63; s[i] += 9830.0f / k * (k <= 8 ? 1 : 0) * std::sin(2 * std::numbers::pi * k * f0 * i / 44100.0); }
    std::vector<HarnessFrame> frames;
    ASSERT_TRUE(analyseSynthesisedBlock(track, {s}, 44100, 12, &frames));
    for (auto& f : frames) {
        std::printf("t %.3f frame %d peaks %zu groups %zu:", f.frame * 512 / 44100.0, f.frame, f.peaks.size(), f.groups.size());
        for (auto& g : f.groups) std::printf(" [%.2f lvl %.0f origin %d pan %d]", g.fundamental, g.totalLevel, g.origin, g.pan);

        std::printf("\n");
    }
}
}
