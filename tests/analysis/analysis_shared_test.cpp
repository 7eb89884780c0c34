// The shared measurement helpers: window lengths, sinusoid segments and
// their cross-fade, band bins, sub-bands, the decay limit of a profile and
// the weighted line fit.
#include <cmath>
#include <numbers>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using AnalysisShared = SpectralFixture;

// Checks the helpers against answers worked out beforehand, so that a changed limit, rounding or
// fade shows as a wrong number. The segment, decay and line-fit tests run on local arrays alone;
// the others open a harness first and stop if it returns null. The tracked-component test joins
// several steps: it takes a sample window from the track's frequency, measures the tone in it per
// channel and compares the results with the known amplitudes on the level scale.
TEST_F(AnalysisShared, MeasurementWindowsFollowTheFrequencyAndTheirLimits) {
    ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}), nullptr);
    // At 44.1 kHz with 512-sample frames the overlap limit is (64 - 17) x 512.
    ASSERT_EQ(gOverlapFrames - gLookaheadFrames, 47);
    struct Case {
        const char* name;
        float hz;
        bool shortForm;
        int32_t samples;
    };
    // At 100 Hz, 30 periods would be 13230 samples, so the cap of 0.15 x 44100 = 6615 wins; at 10
    // kHz they would be only 132, so the 25 ms floor applies, 1102.5 rounded up to 1103.
    const Case cases[] = {
        {"100 Hz long: 0.15 s caps 30 periods", 100.0f, false, 6615},
        {"100 Hz short: 35 ms caps 8 periods", 100.0f, true, 1544},
        {"10 kHz long: never below 25 ms", 10000.0f, false, 1103},
        {"1 kHz long: 30 periods", 1000.0f, false, 1323},
        {"0 Hz: no window", 0.0f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measureWindowLength(c.hz, c.shortForm), c.samples);
    }
    int32_t start = 0;
    int32_t end = 0;
    measureWindowSamples(100.0f, 0, false, &start, &end);
    EXPECT_EQ(start, 0);   // centred on frame 0 it would start before the buffer
    EXPECT_EQ(end, 6615);
    measureWindowSamples(1000.0f, 10, false, &start, &end);
    EXPECT_EQ(start, 10 * 512 + 256 - 1323 / 2);
    int32_t first = 0;
    int32_t last = 0;
    // The frames must cover the whole sample window, so the first rounds down (4715 / 512 = 9) and
    // the last, which is exclusive, rounds up. The last is also the return value.
    EXPECT_EQ(measureWindowFrames(1000.0f, 10, false, &first, &last), last);
    EXPECT_EQ(first, start / 512);
    EXPECT_EQ(last, (end + 511) / 512);
}

TEST(SinusoidSegments, ASegmentAtTheBufferStartHasNoFadeIn) {
    std::vector<float> buffer(4096, 0.0f);
    const double rate = 44100.0;
    const float hz = 441.0f;
    addSinusoidSegment(buffer.data(), 0, 4096, 512, rate, 1000.0f, hz, 0.0f);
    EXPECT_EQ(buffer[0], 0.0f);
    // Sample 1 is written at full weight.
    EXPECT_NEAR(buffer[1], 1000.0 * std::sin(2.0 * std::numbers::pi * hz / rate), 0.5);
    // The end fades over half a frame into the next one.
    EXPECT_NEAR(buffer[512 + 128], 0.25 * 1000.0 * std::sin(2.0 * std::numbers::pi * hz * 640 / rate), 1.0);
    // The sine itself is about -0.9 here, after 7.68 cycles, so the exact zero shows that the fade
    // has ended half a frame past the segment.
    EXPECT_EQ(buffer[512 + 256], 0.0f);
}

TEST(SinusoidSegments, ConsecutiveFramesCrossFadeIntoAConstantAmplitude) {
    const int32_t frame = 512;
    const double rate = 44100.0;
    const float hz = 1000.0f;
    std::vector<float> buffer(8 * frame, 0.0f);
    const double step = 2.0 * std::numbers::pi * hz / rate;
    for (int32_t f = 1; f < 7; ++f) {
        // Each segment starts at the phase that one continuous sine has at its first sample; with
        // another phase the overlapping fades would partly cancel. Wrapping in double before the
        // cast keeps the float precise as f grows.
        const float phase = static_cast<float>(wrapAngle(step * f * frame));
        addSinusoidSegment(buffer.data(), f * frame, 8 * frame, frame, rate, 1000.0f, hz, phase);
    }
    // The start of frame 1 and the end of frame 6 have no neighbour to fade against, so only
    // samples 1024 to 3071 must hold the full amplitude.
    for (int32_t i = 2 * frame; i < 6 * frame; ++i) {
        ASSERT_NEAR(buffer[static_cast<size_t>(i)], 1000.0 * std::sin(step * i), 1.0) << i;
    }
}

TEST_F(AnalysisShared, BandBinsAndSubBandsFollowTheTables) {
    ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}), nullptr);
    const BandTableEntry& first = gBandTable[0];
    const auto code = static_cast<uint8_t>(first.code);
    EXPECT_EQ(code, 192);
    EXPECT_FLOAT_EQ(bandBinFrequency(code, 1), first.lowerEdge);
    EXPECT_FLOAT_EQ(bandBinFrequency(code, 3), first.lowerEdge + 2.0f * (first.upperEdge - first.lowerEdge) / first.binCount);
    EXPECT_EQ(bandBinFrequency(code, static_cast<int32_t>(first.binCount) + 1), 0.0f);   // beyond the band
    EXPECT_EQ(bandBinFrequency(191, 1), 0.0f);                                            // not a band code
    EXPECT_EQ(bandBinFrequency(static_cast<uint8_t>(192 + gBandTableCount), 1), 0.0f);   // not in the table

    struct Case {
        float hz;
        int32_t band;
    };
    // Sub-band numbers fall as the frequency rises, from 3 at 100 Hz to 0 at 15 kHz; with the flag
    // off the result is gBandCount instead.
    for (const Case c : {Case{100.0f, 3}, Case{3000.0f, 2}, Case{7000.0f, 1}, Case{15000.0f, 0}}) {
        SCOPED_TRACE(c.hz);
        EXPECT_EQ(subBandForFrequency(c.hz, true), c.band);
        EXPECT_EQ(subBandForFrequency(c.hz, false), gBandCount);
    }
}

TEST(ProfileDecay, ALongPlateauIsForcedToDecay) {
    std::vector<float> profile(20, 1000.0f);
    profile[0] = profile[1] = profile[2] = 0.0f;
    // The limit builds on values it has already lowered: 1000 x 0.55 = 550, then 550 x 0.55 =
    // 302.5. The first non-zero entry keeps its level.
    limitProfileDecay(profile.data(), 20);
    EXPECT_FLOAT_EQ(profile[3], 1000.0f);
    EXPECT_FLOAT_EQ(profile[4], 550.0f);
    EXPECT_FLOAT_EQ(profile[5], 302.5f);
    for (int32_t i = 6; i < 20; ++i) {
        EXPECT_LE(profile[static_cast<size_t>(i)], profile[static_cast<size_t>(i - 1)]);
    }
}

TEST(ProfileDecay, ADecayingProfileIsLeftAlone) {
    std::vector<float> profile(20);
    for (int32_t i = 0; i < 20; ++i) {
        profile[static_cast<size_t>(i)] = 20000.0f * std::pow(0.7f, static_cast<float>(i));
    }
    // A step of 0.7 falls more slowly than the 0.55 forced on a plateau, yet no entry may change,
    // not even by rounding, as the vectors are compared exactly.
    const std::vector<float> before = profile;
    limitProfileDecay(profile.data(), 20);
    EXPECT_EQ(profile, before);
}

TEST(LineFit, AWeightedFitFindsTheLineAndRefusesADegenerateOne) {
    const double x[] = {0.0, 1.0, 2.0, 3.0};
    const double y[] = {1.0, 3.0, 5.0, 7.0};
    const double w[] = {1.0, 2.0, 1.0, 3.0};
    double slope = 0.0;
    double intercept = 0.0;
    ASSERT_TRUE(weightedLineFit(x, y, w, 4, &slope, &intercept));
    EXPECT_NEAR(slope, 2.0, 1e-12);
    EXPECT_NEAR(intercept, 1.0, 1e-12);
    const double same[] = {2.0, 2.0, 2.0, 2.0};
    // With the same x for all points no slope can be solved. The outputs still hold about 2 and 1
    // from the fit above, so the zeros below show that a refusal clears them.
    EXPECT_FALSE(weightedLineFit(same, y, w, 4, &slope, &intercept));
    EXPECT_EQ(slope, 0.0);
    EXPECT_EQ(intercept, 0.0);
}

TEST_F(AnalysisShared, ATrackedComponentIsMeasuredPerChannelAndRefined) {
    // Left 1000 Hz at 0.4, right the same at 0.1: three passes measure left
    // and right apart, on the level scale, and the refinement finds the tone
    // 2 Hz away from the track.
    const std::vector<float> left = synthesise({{1002.0, 0.4}}, 2.2);
    const std::vector<float> right = synthesise({{1002.0, 0.1}}, 2.2);
    ASSERT_NE(openHarness({left, right}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    // The track says 1000 Hz in every frame, 2 Hz below the tone; the call writes the refined
    // frequency back into the entry of the measured frame.
    std::vector<float> track(static_cast<size_t>(context->endFrame + gLookaheadFrames), 1000.0f);
    int32_t start = 0;
    int32_t end = 0;
    measureWindowSamples(1000.0f, frame, false, &start, &end);
    SinusoidMeasurement out[3] = {};
    const float f = measureTrackedComponent(context, frame, track.data(), 0, start, end, start, end, 0, out, true,
                                            false, 0.0f);
    EXPECT_NEAR(f, 1002.0f, 0.1f);
    EXPECT_EQ(track[static_cast<size_t>(frame)], f);
    EXPECT_NEAR(out[1].amplitude, amplitudeToLevel(0.4f * 32767.0f), 0.02f * amplitudeToLevel(0.4f * 32767.0f));
    EXPECT_NEAR(out[2].amplitude, amplitudeToLevel(0.1f * 32767.0f), 0.02f * amplitudeToLevel(0.1f * 32767.0f));
    EXPECT_EQ(out[1].view, 1);
    EXPECT_EQ(out[2].view, 2);
}

TEST_F(AnalysisShared, FrequenciesAreMeasuredInEveryView) {
    ASSERT_NE(openHarness({synthesise({{440.0, 0.5}}, 2.2)}), nullptr);
    SinusoidMeasurement results[3] = {};
    measureFrequencyInViews(context, context->firstFrame + 10, 0, 440.0f, results, false, true);
    EXPECT_NEAR(results[0].amplitude, amplitudeToLevel(0.5f * 32767.0f), 0.05f * amplitudeToLevel(0.5f * 32767.0f));
    EXPECT_EQ(results[0].band, subBandForFrequency(440.0f, true));
}

}  // namespace
