// The numeric helpers of the analysis stages, the level scale, pan and phase
// packing, and the frame pools and line slots of a context.
#include <bit>

#include <gmock/gmock.h>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// Checks the small numeric helpers against worked values, and checks the frame pools and line
// slots of a context against the order in which they hand out blocks. The helpers read global
// state such as the track's rate, its frame period and gChannelPassCount, so a test sets these
// before it calls them. AnalysisHelpers prepares a 44.1 kHz track with its time base.
// ContextArrays builds on it: it computes the block geometry and the shared frame counts from that
// track, then takes one context and releases it after the test.
class AnalysisHelpers : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
    }
};

// The tolerance is a distance in Hz and is wider upwards than downwards: for s semitones it is f *
// (1 - 2^(-s/12)) below and f * (2^(s/12) - 1) above. The divisors 17.817154 and 16.817154 are
// these factors inverted for one semitone, so 440 Hz gives about 24.7 and 26.2. A width of 20 is
// held at 12 semitones, an octave each way: 220 below and 440 above.
TEST_F(AnalysisHelpers, SemitoneToleranceSnapsToTheNearestTableWidth) {
    const struct {
        const char* name;
        float semitones;
        float lower;
        float upper;
    } cases[] = {
        {"one semitone at 440", 1.0f, 440.0f / 17.817154f, 440.0f / 16.817154f},
        {"0.3 snaps to a third", 0.3f, 440.0f * (1.0f - std::pow(2.0f, -1.0f / 36.0f)),
         440.0f * (std::pow(2.0f, 1.0f / 36.0f) - 1.0f)},
        {"20 uses 12", 20.0f, 220.0f, 440.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float lower = 0;
        float upper = 0;
        semitoneTolerance(440.0f, &lower, &upper, c.semitones, 0.0f);
        EXPECT_NEAR(lower, c.lower, 0.01);
        EXPECT_NEAR(upper, c.upper, 0.01);
    }
    float lower = 0;
    float upper = 0;
    semitoneTolerance(440.0f, &lower, &upper, 1.0f, 0.0f);
    EXPECT_NEAR(lower, 24.7, 0.05);
    EXPECT_NEAR(upper, 26.2, 0.05);
    // At 100 Hz this narrow width is only about 0.05 Hz, so the last argument, the least tolerance
    // in Hz, decides the result.
    semitoneTolerance(100.0f, &lower, &upper, 0.0078125f, 3.0f);
    EXPECT_EQ(lower, 3.0f);   // the minimum holds
}

// Both level-scale directions against std::pow. The stride-1 sweep covers
// every positive float; it takes about a minute and runs on request.
bool levelScaleMatchesPow(uint32_t bits) {
    // The sweep walks over bit patterns, so each one is first reinterpreted as a float. The
    // results are also compared as bits, because == would accept +0 for -0 and would reject two
    // equal NaNs.
    const float x = std::bit_cast<float>(bits);
    const float level = static_cast<float>(kFullScale * std::pow(x / kFullScale, kLevelExponent));
    const float amplitude = static_cast<float>(kFullScale * std::pow(x / kFullScale, kAmplitudeExponent));
    return std::bit_cast<uint32_t>(amplitudeToLevel(x)) == std::bit_cast<uint32_t>(level) &&
           std::bit_cast<uint32_t>(levelToAmplitude(x)) == std::bit_cast<uint32_t>(amplitude);
}

// A stride of 4099 samples the range quickly. Being odd, it also varies the lowest mantissa bits
// from step to step, which an even stride would leave fixed.
TEST(AnalysisLevelScale, MatchesPowBitForBit) { EXPECT_THAT(floatsThatDiffer(4099, levelScaleMatchesPow), testing::IsEmpty()); }

// GoogleTest skips a test whose name starts with DISABLED_ unless disabled tests are asked for,
// which keeps the full sweep out of a normal run.
TEST(AnalysisLevelScale, DISABLED_MatchesPowBitForBitForEveryFloat) {
    EXPECT_THAT(floatsThatDiffer(1, levelScaleMatchesPow), testing::IsEmpty());
}

TEST_F(AnalysisHelpers, LevelScaleRoundTripsAndDifferencesAreSigned) {
    EXPECT_EQ(amplitudeToLevel(0.0f), 0.0f);
    EXPECT_EQ(levelToAmplitude(-5.0f), 0.0f);
    EXPECT_NEAR(amplitudeToLevel(32767.0f), 32767.0f, 0.01);
    EXPECT_NEAR(levelToAmplitude(amplitudeToLevel(1234.0f)), 1234.0f, 0.05);
    EXPECT_NEAR(levelDifference(5000.0f, 5000.0f), 0.0f, 1e-3);
    EXPECT_GT(levelDifference(6000.0f, 5000.0f), 0.0f);
    EXPECT_LT(levelDifference(5000.0f, 6000.0f), 0.0f);
    // With one side silent the result is the other level unchanged, and its sign tells which side
    // was louder.
    EXPECT_EQ(levelDifference(0.0f, 700.0f), -700.0f);
    EXPECT_EQ(levelDifference(700.0f, 0.0f), 700.0f);
    // The level of the amplitude difference.
    EXPECT_NEAR(levelDifference(amplitudeToLevel(3000.0f), amplitudeToLevel(1000.0f)), amplitudeToLevel(2000.0f),
                0.5);
}

// For kind 1 the third argument stretches the harmonics: the 8 is 3 * 3 - 1, so harmonic 3 of 100
// Hz moves from 300 to 302.4 Hz. Kind 192 returns the given frequency whatever the harmonic
// number, and kind 16 has no harmonic frequency and gives 0.
TEST_F(AnalysisHelpers, HarmonicFrequencyFollowsTheKind) {
    EXPECT_FLOAT_EQ(harmonicFrequency(3, 1, 0.0f, 100.0f), 300.0f);
    EXPECT_FLOAT_EQ(harmonicFrequency(3, 1, 0.001f, 100.0f), 300.0f * (1.0f + 0.001f * 8.0f));
    EXPECT_FLOAT_EQ(harmonicFrequency(3, 192, 0.001f, 123.0f), 123.0f);
    EXPECT_FLOAT_EQ(harmonicFrequency(3, 16, 0.0f, 123.0f), 0.0f);
}

TEST_F(AnalysisHelpers, SmoothingWindowDependsOnKindModeAndFrequency) {
    // At 64 frames per second the expected counts are the window lengths rounded to the nearest
    // frame: 0.06 s is 3.84 frames and gives 4, 0.05 s is 3.2 and gives 3, 0.025 s is 1.6 and
    // gives 2, 0.1 s is 6.4 and gives 6.
    gTracks[track].framePeriod = 1.0 / 64.0;
    AnalysisModeSettings plain{};
    plain.polyphony = 12;
    EXPECT_EQ(analysisWindowFrames(1, 440.0f, plain), 4);    // 20/440 s, raised to 0.06 s
    EXPECT_EQ(analysisWindowFrames(1, 2000.0f, plain), 3);   // 0.05 s
    EXPECT_EQ(analysisWindowFrames(16, 440.0f, plain), 1);
    AnalysisModeSettings mono = plain;
    mono.polyphony = 1;
    EXPECT_EQ(analysisWindowFrames(1, 440.0f, mono), 2);     // 0.025 s
    AnalysisModeSettings m254 = plain;
    m254.mode254 = true;
    EXPECT_EQ(analysisWindowFrames(1, 40.0f, m254), 6);      // 0.1 s
}

// Pan is (second - first) / (first + second) scaled to 32767, so a louder first level is negative,
// and two zero levels must give 0 instead of dividing by zero. With one channel pass pan stays 0
// whatever the levels. A phase is wrapped into one turn and stored in steps of 1/10000 radian:
// -0.5 becomes 5.7832 and is stored as 57832.
TEST_F(AnalysisHelpers, PanAndPhasesArePackedAsStored) {
    gChannelPassCount = 3;
    EXPECT_EQ(panFromLevels(0.0f, 0.0f), 0);
    EXPECT_EQ(panFromLevels(100.0f, 0.0f), -32767);
    EXPECT_EQ(panFromLevels(0.0f, 100.0f), 32767);
    EXPECT_EQ(panFromLevels(100.0f, 100.0f), 0);
    EXPECT_EQ(panFromLevels(100.0f, 300.0f), 16384);   // 16383.5 rounded away from zero
    gChannelPassCount = 1;
    EXPECT_EQ(panFromLevels(0.0f, 100.0f), 0);

    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    EXPECT_EQ(packPhase(-0.5f), static_cast<uint32_t>((kTwoPi - 0.5) * 10000.0 + 0.5001));
    EXPECT_EQ(packPhase(6.5f), static_cast<uint32_t>((6.5 - kTwoPi) * 10000.0 + 0.5001));
    EXPECT_EQ(packPhase(0.0f), 0u);
}

TEST_F(AnalysisHelpers, DecayRatiosAndSumWeightsFollowTheirTables) {
    EXPECT_FLOAT_EQ(harmonicDecayRatio(4, false, 120.0f), 0.29f);
    EXPECT_FLOAT_EQ(harmonicDecayRatio(4, false, 280.0f), 0.25f);
    EXPECT_FLOAT_EQ(harmonicDecayRatio(4, true, 120.0f), 0.33333334f);
    EXPECT_FLOAT_EQ(harmonicDecayRatio(12, false, 120.0f), 0.18301271f);
    EXPECT_FLOAT_EQ(harmonicDecayRatio(3, false, 120.0f), 0.36602542f);
    AnalysisModeSettings plain{};
    EXPECT_FLOAT_EQ(harmonicSumWeight(300.0f, plain), 0.5f);
    EXPECT_FLOAT_EQ(harmonicSumWeight(470.0f, plain), 0.7f);
    EXPECT_FLOAT_EQ(harmonicSumWeight(600.0f, plain), 1.0f);
    // The low range lifts the reduced weight: 300 Hz counted half above and now counts in full.
    plain.lowRange = true;
    EXPECT_FLOAT_EQ(harmonicSumWeight(300.0f, plain), 1.0f);
}

class ContextArrays : public AnalysisHelpers {
protected:
    void SetUp() override {
        AnalysisHelpers::SetUp();
        gAnalysisTrack.store(track);
        gChannelPassCount = 1;
        computeBlockGeometry();
        computeSharedFrameCounts();
        context = newTestContext();
    }
    void TearDown() override {
        releaseTestContext(context);
        AnalysisHelpers::TearDown();
    }
    AnalysisContext* context = nullptr;
};

TEST_F(ContextArrays, SharedFrameCountsAt44100) {
    EXPECT_EQ(gTrackerEndMargin, 3);
    EXPECT_EQ(gBandHistoryFrames, 17);
    EXPECT_EQ(trackerLookBackFrames(), 3);
    EXPECT_EQ(gLookaheadFrames, gTrackedLookahead + 3);
    EXPECT_GE(gLookaheadFrames, framesFor(0.09) + 3);
}

// The counts are globals computed in SetUp, so they must be computed again after the limit
// changes. A limit of 0 must not be divided by; the lookahead then falls back to its 0.09 s floor.
TEST_F(ContextArrays, LowestFrequencyZeroLeavesOnlyTheTrackedLookahead) {
    gTracks[track].lowFrequencyLimit = 0.0f;
    computeSharedFrameCounts();
    EXPECT_EQ(gTrackedLookahead, framesFor(0.09));
}

// A run of 32 frames still fits a small block and 33 needs a large one, while a length of 0 asks
// for a large block. The request for 0 is the first on the large pool, so freeing it brings
// lowestFree back to 0 and the next large request gets the same block.
TEST_F(ContextArrays, FramePoolsServeShortRunsFromTheSmallPool) {
    LineFrame* small = allocFrameBlock(context, 32);
    LineFrame* zero = allocFrameBlock(context, 0);
    LineFrame* large = allocFrameBlock(context, 33);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(frameBlockCapacity(context, small), kSmallFrameBlockFrames);
    EXPECT_EQ(frameBlockCapacity(context, zero), context->largePool.blockFrames);
    EXPECT_EQ(frameBlockCapacity(context, large), context->largePool.blockFrames);
    EXPECT_NE(zero, large);
    freeFrameBlock(context, zero);
    EXPECT_EQ(context->largePool.lowestFree, 0);
    EXPECT_EQ(allocFrameBlock(context, 40), zero);   // the freed block is found first
    // Two large blocks are in use here, so exactly kFramePoolBlocks - 2 are free; asking for one
    // more must fail.
    EXPECT_TRUE(hasFreeLargeBlocks(context, kFramePoolBlocks - 2));
    EXPECT_FALSE(hasFreeLargeBlocks(context, kFramePoolBlocks - 1));
    LineFrame stranger{};
    freeFrameBlock(context, &stranger);   // outside both pools: ignored
}

// Releasing a line also gives its frame block back and clears the pointer, so a reused slot cannot
// share frames with a later line. The next request takes slot a again and lineCount stays 2.
TEST_F(ContextArrays, EndedLineSlotsAreReusedBeforeTheTableGrows) {
    HarmonicLine* a = newHarmonicLine(context);
    HarmonicLine* b = newHarmonicLine(context);
    a->frames = allocFrameBlock(context, 10);
    releaseHarmonicLine(context, a);
    EXPECT_EQ(a->frames, nullptr);
    EXPECT_EQ(context->smallPool.lowestFree, 0);
    EXPECT_EQ(newHarmonicLine(context), a);
    EXPECT_EQ(context->lineCount, 2);
    EXPECT_NE(a, b);
}

TEST_F(ContextArrays, EveryArrayOfTheContextIsReservedButUnderTheWorkerBudget) {
    EXPECT_GT(analysisContextBytes(), 100ull << 20);
    // The budget is in megabytes; widening it to 64 bits before the shift keeps a budget of 2048
    // MB or more from overflowing.
    EXPECT_LE(analysisContextBytes(), uint64_t{kAnalysisMemoryPerWorkerMb} << 20);
}

}  // namespace
