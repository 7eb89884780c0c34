// The sub-band filter bank: the band layout per sample rate, the signs of
// the band filters in the split, and the subtraction of a line's component.
#include <cmath>
#include <cstring>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using FilterBank = SpectralFixture;

TEST_F(FilterBank, TheBandsFollowTheSampleRate) {
    struct Band {
        int32_t decimation;
        float designLow;
        float designHigh;
    };
    struct Case {
        const char* name;
        uint32_t rate;
        Band bands[4];
    };
    const Case cases[] = {
        {"44.1 kHz", 44100, {{1, 9923, 22050}, {2, 4410, 11025}, {4, 1654, 5512}, {8, 0, 2756}}},
        // 96,000 / 4 - 4,800 = 19,200 is below 40,000: the bands start at a
        // decimation of 4.
        {"192 kHz", 192000, {{4, 7200, 24000}, {8, 1200, 12000}, {16, 0, 6000}, {32, 0, 3000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}, 12, c.rate), nullptr);
        ASSERT_EQ(gBandCount, 4);
        for (int32_t b = 0; b < 4; ++b) {
            SCOPED_TRACE(b);
            const BandFilter& f = gBandFilters[b];
            EXPECT_EQ(f.decimation, c.bands[b].decimation);
            EXPECT_EQ(f.designLow, c.bands[b].designLow);
            EXPECT_EQ(f.designHigh, c.bands[b].designHigh);
            EXPECT_EQ(f.bandRate, static_cast<float>(c.rate) / f.decimation);
            EXPECT_EQ(f.bandHop, analysisHop() / f.decimation);
            EXPECT_EQ(f.bandTaps, 256 / f.decimation);
            EXPECT_EQ(f.bandBlockLength, gBlockSamples / f.decimation);
            EXPECT_EQ(f.fullDecimation, 1);
            EXPECT_EQ(f.fullTaps, 256);
            // The measured flat passband lies inside the designed band (at
            // 192 kHz the 257 taps are too short to keep band 3 flat to
            // 0.01 %: its passband is empty).
            EXPECT_GE(f.passLow, f.designLow);
            EXPECT_LE(f.passHigh, f.designHigh);
            EXPECT_LE(f.passLow, f.passHigh);
        }
        closeHarness();
    }
}

TEST(BandFilterDesign, BandZeroIsAHighpassBandThreeALowpassAndTheOthersInvertedBandPasses) {
    constexpr double rate = 44100.0;
    double taps[257];
    double scratch[257];
    // The response at 0 Hz is the sum of the taps; at a frequency in the band
    // the taps correlated with a cosine centred on the middle tap.
    const auto responseAt = [&](double hz) {
        double sum = 0.0;
        for (int32_t i = 0; i <= 256; ++i) {
            sum += taps[i] * std::cos(2.0 * std::numbers::pi * hz / rate * (i - 128));
        }
        return sum;
    };
    struct Case {
        const char* name;
        double low;
        double high;
        double inside;      // Hz
        double expected;    // response there
    };
    const Case cases[] = {
        {"band 0 highpass", 9923, 22050, 16000, 1.0},
        {"band 1 inverted", 4410, 11025, 7500, -1.0},
        {"band 3 lowpass", 0, 2756, 1000, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        designBandFilter(256, rate, 1, c.high, taps, c.low, scratch);
        EXPECT_NEAR(responseAt(c.inside), c.expected, 1e-3);
        EXPECT_NEAR(responseAt(0.0), c.low == 0.0 ? 1.0 : 0.0, 1e-3);
    }
}

TEST_F(FilterBank, TheSplitPutsEachToneIntoItsBandWithItsSign) {
    struct Case {
        const char* name;
        double hz;
        int32_t band;
    };
    const Case cases[] = {{"15 kHz in band 0", 15000, 0}, {"7 kHz in band 1", 7000, 1},
                          {"3 kHz in band 2", 3000, 2},   {"500 Hz in band 3", 500, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openHarness({synthesise({{c.hz, 0.3}}, 2.2)}), nullptr);
        const BandFilter& f = gBandFilters[c.band];
        const float* band = context->bandSignals[0][c.band][0];
        const float* block = context->passSamples[0];
        // Over the block's own frames the band signal is the tone itself,
        // sampled every decimation-th sample.
        double error = 0.0;
        double power = 0.0;
        const int32_t from = context->firstFrame * f.bandHop;
        const int32_t to = context->endFrame * f.bandHop;
        for (int32_t i = from; i < to; ++i) {
            const double x = block[static_cast<size_t>(i) * f.decimation];
            error += (band[i] - x) * (band[i] - x);
            power += x * x;
        }
        EXPECT_LT(error / power, 1e-3);
        EXPECT_EQ(std::memcmp(context->fullRateSignals[0][0], block, sizeof(float) * context->blockSampleCount), 0);
    }
}

// A line of one harmonic whose frames hold one component at hz (the frame
// before at previousHz) with a level on the level scale.
HarmonicLine lineOf(std::vector<LineFrame>& frames, int32_t startFrame, float previousHz, float hz, float level) {
    frames.assign(2, LineFrame{});
    frames[0].components[0].frequencyLeft = previousHz;
    frames[1].components[0].frequencyLeft = hz;
    frames[1].components[0].levelLeft = level;
    frames[1].components[0].levelRight = level;
    frames[1].componentCount = 1;
    HarmonicLine line{};
    line.frames = frames.data();
    line.frameCount = 2;
    line.startFrame = static_cast<int16_t>(startFrame);
    line.kind = kLineKindPitched;
    line.harmonicNumber = 1;
    return line;
}

double bandChange(const AnalysisContext* c, const std::vector<float>& before, int32_t band) {
    double change = 0.0;
    for (int32_t i = 0; i < c->bandSignalLength[band]; ++i) {
        change += std::fabs(c->bandSignals[0][band][0][i] - before[static_cast<size_t>(i)]);
    }
    return change;
}

TEST_F(FilterBank, AComponentIsSubtractedOnlyWhereItStaysInsideABandAndAboveTheLevelFloor) {
    struct Case {
        const char* name;
        float previousHz;
        float level;
        bool changes;
    };
    const Case cases[] = {
        {"inside band 1", 7000.0f, 3000.0f, true},
        {"crossing band 1's upper edge since the frame before", 12000.0f, 3000.0f, false},
        {"level 61, under the floor of 62", 7000.0f, 61.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openHarness({synthesise({{7000.0, 0.3}}, 2.2)}), nullptr);
        const std::vector<float> before(context->bandSignals[0][1][0],
                                        context->bandSignals[0][1][0] + context->bandSignalLength[1]);
        std::vector<LineFrame> frames;
        const int32_t frame = context->firstFrame + 10;
        const HarmonicLine line = lineOf(frames, frame - 1, c.previousHz, 7000.0f, c.level);
        subtractComponentFromBands(context, line, frame, 0, true, false, false, false);
        EXPECT_EQ(bandChange(context, before, 1) > 0.0, c.changes);
    }
}

TEST_F(FilterBank, SubtractingAMeasuredToneOverConsecutiveFramesRemovesIt) {
    // Each frame's segment fades over half a frame on each side; three frames
    // of the measured component cross-fade into the whole tone over the
    // middle one.
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.3}}, 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 20;
    const int32_t hop = analysisHop();
    SinusoidMeasurement m{};
    m.frequency = 1000.0f;
    m.band = kBlockSignal;
    m.rangeStart = frame * hop - hop;
    m.rangeEnd = frame * hop + 2 * hop;
    beginMeasurementRange(context, m.rangeStart, m.rangeEnd);
    ASSERT_TRUE(measureSinusoid(context, frame, &m, false, false, false));
    std::vector<LineFrame> frames(3);
    const double step = 2.0 * std::numbers::pi * 1000.0 / kRate * hop;
    for (int32_t k = 0; k < 3; ++k) {
        LineComponent& c = frames[static_cast<size_t>(k)].components[0];
        c.frequencyLeft = 1000.0f;
        c.levelLeft = amplitudeToLevel(m.amplitude);
        c.phaseLeft = static_cast<float>(wrapAngle(m.phase + (k - 1) * step));
        frames[static_cast<size_t>(k)].componentCount = 1;
    }
    HarmonicLine line{};
    line.frames = frames.data();
    line.frameCount = 3;
    line.startFrame = static_cast<int16_t>(frame - 1);
    line.kind = kLineKindPitched;
    const float* x = context->passSamples[0];
    const auto energy = [&] {
        double e = 0.0;
        for (int32_t i = frame * hop; i < (frame + 1) * hop; ++i) {
            e += static_cast<double>(x[i]) * x[i];
        }
        return e;
    };
    const double before = energy();
    for (int32_t f = frame - 1; f <= frame + 1; ++f) {
        subtractComponentFromBands(context, line, f, 0, false, true, true, false);
    }
    EXPECT_LT(energy(), before * 1e-3);
}

}  // namespace
