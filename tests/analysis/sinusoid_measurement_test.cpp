// The sinusoid measurement: amplitude and phase of a known sine in the plain
// and the band signals, the frequency search and its outcomes, and the phase
// and pan helpers.
#include <cmath>
#include <numbers>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using SinusoidMeasurementTest = SpectralFixture;

constexpr double kTurn = 2.0 * std::numbers::pi;

TEST_F(SinusoidMeasurementTest, AKnownSineIsMeasuredWithItsAmplitudeAndPhaseAtTheFrame) {
    const double hz = 1000.0;
    const double phase = 1.0;
    // Samples are given relative to full scale while measured amplitudes are in 16-bit units, so
    // this tone should measure as 10000.
    ASSERT_NE(openHarness({synthesise({{hz, 10000.0 / 32767.0, phase}}, 2.2)}), nullptr);
    const int32_t hop = analysisHop();
    const int32_t frame = context->firstFrame + 12;
    // The phase is expected at sample frame * hop, counted from the start of the signal: the
    // starting phase plus the turns made up to there, wrapped into one turn.
    const double expectedPhase = wrapAngle(phase + kTurn * hz * frame * hop / kRate);
    // A decimated band starts its stretch at the sample of the band before
    // the range's start, up to decimation - 1 full-rate samples early, so its
    // phase is only checked at the full rate.
    struct Case {
        const char* name;
        int32_t band;
        bool windowed;
        bool fullRate;
    };
    const Case cases[] = {{"block signal", kBlockSignal, false, true},
                          {"band by frequency (decimated 8)", kBandByFrequency, false, false},
                          {"band by frequency, windowed", kBandByFrequency, true, false},
                          {"second full-rate signal", kSecondFullRateSignal, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinusoidMeasurement m{};
        m.frequency = static_cast<float>(hz);
        m.band = c.band;
        // The window depends on the frequency and the frame. Its range has to be filled in first,
        // because the next call announces it to the context before anything is measured in it.
        measureWindowSamples(static_cast<float>(hz), frame, false, &m.rangeStart, &m.rangeEnd);
        beginMeasurementRange(context, m.rangeStart, m.rangeEnd);
        ASSERT_TRUE(measureSinusoid(context, frame, &m, c.windowed, false, false));
        EXPECT_NEAR(m.amplitude, 10000.0, 100.0);
        if (c.fullRate) {
            EXPECT_LT(phaseDistance(m.phase, static_cast<float>(expectedPhase)), 0.02f);
        }
        EXPECT_GT(m.explained, 0.0);
        // The start reported is the one asked for, also in the decimated bands, whose stretch may
        // begin a few full-rate samples earlier.
        EXPECT_EQ(m.usedStart, m.rangeStart);
    }
}

TEST_F(SinusoidMeasurementTest, SilenceExplainsNothing) {
    ASSERT_NE(openHarness({std::vector<float>(100000, 0.0f)}), nullptr);
    SinusoidMeasurement m{};
    m.frequency = 440.0f;
    m.band = kBandByFrequency;
    measureWindowSamples(440.0f, context->firstFrame, false, &m.rangeStart, &m.rangeEnd);
    beginMeasurementRange(context, m.rangeStart, m.rangeEnd);
    // Silence is reported by the return value, and the amplitude and explained energy must be
    // exactly zero, not merely small.
    EXPECT_FALSE(measureSinusoid(context, context->firstFrame, &m, true, false, false));
    EXPECT_EQ(m.amplitude, 0.0f);
    EXPECT_EQ(m.explained, 0.0);
}

TEST_F(SinusoidMeasurementTest, TwoTrialsMeasuredAtOnceGiveExactlyTheResultsOfTwoSingleMeasurements) {
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.3, 0.4}, {2300.0, 0.1, 2.0}}, 2.2)}), nullptr);
    const int32_t hop = analysisHop();
    const int32_t frame = context->firstFrame + 12;
    // A chirp rate of one trial: +2 Hz per hop (radians per sample per sample).
    const double chirp = 2.0 * kTurn / kRate / hop;
    struct Case {
        const char* name;
        float hz[2];
        int32_t band;
        bool windowed;
        bool chirped[2];
    };
    const Case cases[] = {{"plain, same band", {995.0f, 1004.0f}, kBandByFrequency, false, {false, false}},
                          {"windowed, same band", {995.0f, 1004.0f}, kBandByFrequency, true, {false, false}},
                          {"one trial chirps", {990.0f, 1001.0f}, kBandByFrequency, true, {true, false}},
                          {"both chirp, block signal", {998.0f, 1002.0f}, kBlockSignal, true, {true, true}},
                          {"different bands", {1000.0f, 2300.0f}, kBandByFrequency, true, {false, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinusoidMeasurement trials[2]{};
        for (int32_t t = 0; t < 2; ++t) {
            trials[t].frequency = c.hz[t];
            trials[t].band = c.band;
            // Both windows are taken for 1000 Hz whatever the trial's own frequency. The two
            // ranges are therefore equal, and beginning the range of the first trial serves both.
            measureWindowSamples(1000.0f, frame, false, &trials[t].rangeStart, &trials[t].rangeEnd);
            for (int32_t k = 0; k < kMeasurementSegments - 1; ++k) {
                // One constant rate fills all slots but the last. 2 Hz are 2 * kTurn / kRate
                // radians per sample, and dividing by the hop spreads that change over the samples
                // of one hop; 0.0 keeps the trial's frequency steady.
                trials[t].segments[k] = c.chirped[t] ? chirp : 0.0;
            }
        }
        // Measuring writes its results into the request, so the copies are made beforehand and
        // both ways start from the same input.
        SinusoidMeasurement single[2] = {trials[0], trials[1]};
        beginMeasurementRange(context, trials[0].rangeStart, trials[0].rangeEnd);
        const bool explained[2] = {measureSinusoid(context, frame, &single[0], c.windowed, false, false),
                                   measureSinusoid(context, frame, &single[1], c.windowed, false, false)};
        // The range is begun again so that the pair starts under the same conditions as the single
        // measurements did.
        beginMeasurementRange(context, trials[0].rangeStart, trials[0].rangeEnd);
        measureSinusoidPair(context, frame, &trials[0], &trials[1], c.windowed, false, false);
        for (int32_t t = 0; t < 2; ++t) {
            SCOPED_TRACE(t);
            // Without this check, two measurements that both failed with zeros would pass as
            // equal.
            EXPECT_TRUE(explained[t]);
            EXPECT_EQ(trials[t].frequency, single[t].frequency);
            // The comparisons allow no tolerance. A change that merely reorders the floating-point
            // sums in one of the two ways can already make them differ.
            EXPECT_EQ(trials[t].amplitude, single[t].amplitude);
            EXPECT_EQ(trials[t].phase, single[t].phase);
            EXPECT_EQ(trials[t].explained, single[t].explained);
            EXPECT_EQ(trials[t].usedStart, single[t].usedStart);
            EXPECT_EQ(trials[t].usedEnd, single[t].usedEnd);
        }
    }
}

// A request around a 1 kHz tone over the long window of its frame.
SinusoidMeasurement requestAt(AnalysisContext* context, int32_t frame, float hz) {
    SinusoidMeasurement r{};
    r.frequency = hz;
    r.band = kBandByFrequency;
    measureWindowSamples(hz, frame, false, &r.rangeStart, &r.rangeEnd);
    // The slot is the frame's distance from the frame in which the range starts. With a hop of 512
    // and a range starting at sample 5120, frame 14 uses slot 4.
    r.segments[frame - r.rangeStart / analysisHop()] = hz;
    // The range is begun here, so callers can pass the returned request straight to the search.
    // Another call for the same context begins its own range.
    beginMeasurementRange(context, r.rangeStart, r.rangeEnd);
    return r;
}

TEST_F(SinusoidMeasurementTest, TheSearchFindsTheFrequencyInsideItsInterval) {
    ASSERT_NE(openHarness({synthesise({{1003.7, 0.3}}, 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    SinusoidMeasurement r = requestAt(context, frame, 1000.0f);
    // The result 0 means that the search did not run towards one side only. The tone lies 3.7 Hz
    // above the middle of the interval, so both ends have to move.
    EXPECT_EQ(refineSinusoidFrequency(context, frame, &r, 993.0f, 1007.0f, 0.05f, 1, 0.0f), 0);
    EXPECT_NEAR(r.frequency, 1003.7, 0.1);
    EXPECT_NEAR(r.amplitude, 0.3 * 32767.0, 0.01 * 0.3 * 32767.0);
}

TEST_F(SinusoidMeasurementTest, ASearchThatAlwaysMovesOneEndTellsWhichSide) {
    // Inside the main lobe of the 1 kHz tone the explained energy rises
    // towards it: the trial nearer the tone wins every round.
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.3}}, 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    struct Case {
        const char* name;
        float low;
        float high;
        int32_t result;
    };
    // The tone stays at 1000 Hz and lies 20 Hz outside either interval, so the sign tells where to
    // look next: -1 for lower, 1 for higher.
    const Case cases[] = {{"tone below the interval: the lower trial wins", 1020.0f, 1034.0f, -1},
                          {"tone above the interval: the upper trial wins", 966.0f, 980.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinusoidMeasurement r = requestAt(context, frame, (c.low + c.high) / 2.0f);
        EXPECT_EQ(refineSinusoidFrequency(context, frame, &r, c.low, c.high, 0.05f, 1, 0.0f), c.result);
        // A search that ran to one side still leaves a usable measurement in the request, unlike
        // one that was too quiet.
        EXPECT_GT(r.explained, 0.0);
    }
}

TEST_F(SinusoidMeasurementTest, OutwardStepsFollowTheToneBeyondTheInterval) {
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.3}}, 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    // 1016 Hz is the middle of the first interval. The tone lies 9 Hz below its lower end, so a
    // search confined to that interval could not reach it; the step count of 3 instead of 1 lets
    // it move.
    SinusoidMeasurement r = requestAt(context, frame, 1016.0f);
    // Two shifts of 14 Hz bring the interval [1009, 1023] over the tone.
    EXPECT_EQ(refineSinusoidFrequency(context, frame, &r, 1009.0f, 1023.0f, 0.05f, 3, 0.0f), 0);
    EXPECT_NEAR(r.frequency, 1000.0, 0.1);
}

TEST_F(SinusoidMeasurementTest, ATooQuietResultIsCleared) {
    // The tone's amplitude is about 328 in 16-bit units, while the search below asks for 30000 and
    // so needs at least 24000.
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.01}}, 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    SinusoidMeasurement r = requestAt(context, frame, 1000.0f);
    // Both first trials lie far below 0.8 of the asked amplitude.
    EXPECT_EQ(refineSinusoidFrequency(context, frame, &r, 993.0f, 1007.0f, 0.05f, 3, 30000.0f), 0);
    // The return value is 0 here just as for a tone that was found, so a caller has to look at the
    // explained energy or the amplitude to tell the two apart.
    EXPECT_EQ(r.explained, 0.0);
    EXPECT_EQ(r.amplitude, 0.0f);
}

TEST(PhaseHelpers, PhaseDistanceTakesTheShortWayRound) {
    // The plain difference is 6.1, but across the wrap it is only 0.1 + 0.083 = 0.183. The next
    // line swaps the arguments, as the order must not matter.
    EXPECT_NEAR(phaseDistance(0.1f, 6.2f), 0.1 + (kTurn - 6.2), 1e-5);
    EXPECT_NEAR(phaseDistance(6.2f, 0.1f), 0.1 + (kTurn - 6.2), 1e-5);
    EXPECT_NEAR(phaseDistance(1.0f, 2.5f), 1.5, 1e-6);
    EXPECT_NEAR(phaseDistance(-0.5f, 0.5f), 1.0, 1e-6);   // -0.5 wraps to 2 pi - 0.5
}

TEST(PhaseHelpers, ViewLevelsFollowThePan) {
    struct Case {
        int16_t pan;
        float left;
        float right;
    };
    // The second argument selects the view: 1 is left, 2 is right, and 0 ignores the pan. The two
    // side factors add up to 2, so a centred note keeps its level on both sides.
    for (const Case c : {Case{-32767, 2.0f, 0.0f}, Case{0, 1.0f, 1.0f}, Case{32767, 0.0f, 2.0f}}) {
        SCOPED_TRACE(c.pan);
        EXPECT_FLOAT_EQ(viewLevelFromPan(100.0f, 1, c.pan), 100.0f * c.left);
        EXPECT_FLOAT_EQ(viewLevelFromPan(100.0f, 2, c.pan), 100.0f * c.right);
        EXPECT_FLOAT_EQ(viewLevelFromPan(100.0f, 0, c.pan), 100.0f);
    }
}

TEST(PhaseHelpers, MixedPhasesStayOnTheShortArc) {
    // A plain average would give 3.15, on the opposite side of the circle. Since 6.2 is the same
    // angle as -0.083, the middle of the short arc is about 0.008.
    const float mixed = mixPhases(0.1f, 6.2f, 0.5f);
    EXPECT_TRUE(mixed < 0.2f || mixed > 6.1f) << mixed;   // near 0, not near 3.15
    // The last argument is the weight of the first phase: 1 returns the first and 0 the second.
    EXPECT_NEAR(mixPhases(1.0f, 2.0f, 1.0f), 1.0f, 1e-6);
    EXPECT_NEAR(mixPhases(1.0f, 2.0f, 0.0f), 2.0f, 1e-6);
    // Negative inputs come back wrapped to zero or above, here to about 5.98.
    EXPECT_GE(mixPhases(-0.3f, -0.3f, 0.5f), 0.0f);
}

TEST(PhaseHelpers, CoherenceNeedsBothFrequenciesAndAgreeingPhases) {
    // A zero frequency on either side rules out coherence, even though the phases and levels are
    // equal.
    EXPECT_FALSE(phasesCoherent(0.0f, 100.0f, 0.0f, 0.0f, 100.0f, 100.0f, 0.01));
    EXPECT_FALSE(phasesCoherent(100.0f, 0.0f, 0.0f, 0.0f, 100.0f, 100.0f, 0.01));
    EXPECT_TRUE(phasesCoherent(100.0f, 100.0f, 1.0f, 1.0f, 1000.0f, 1000.0f, 0.01));
    // Opposite phases of two loud partials do not continue each other.
    EXPECT_FALSE(phasesCoherent(100.0f, 100.0f, 0.0f, 3.0f, 30000.0f, 30000.0f, 0.01));
}

}  // namespace
