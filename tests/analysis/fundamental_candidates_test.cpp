// Fundamental candidates: the weight of a peak as a harmonic, the harmonics a
// proposal collects, the limit of the candidate table, near-duplicates and
// the threshold a candidate must beat beside the frame's groups.
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using FundamentalCandidates = SpectralFixture;

// The weight is one minus a distance, and which distance counts depends on the frequency. At 150
// Hz the smaller of 0.48 semitone and 4.25 / 8.5 = 0.5 gives about 0.52; at 5 kHz the larger of
// 0.5285 and 155 / 310 = 0.5 gives 0.4715.
TEST(HarmonicMatch, TheWeightFallsWithTheSmallerDistanceBelowAndTheLargerAbove) {
    AnalysisModeSettings plain{};
    AnalysisModeSettings wide{};
    // This mode widens the low-frequency tolerance from 8.5 to 10 Hz, so 4.25 Hz counts as 0.425,
    // now smaller than the 0.48 semitone, and the weight rises to 0.575.
    wide.mode254 = true;
    struct Case {
        const char* name;
        float expected;
        float peak;
        const AnalysisModeSettings* mode;
        float weight;
        float tolerance;
    };
    const Case cases[] = {
        {"exactly on the harmonic", 440.0f, 440.0f, &plain, 1.0f, 0.0f},
        // 4.25 Hz at 150 Hz is 0.48 semitone or 0.5 of 8.5 Hz: about half.
        {"150 Hz, 4.25 Hz away", 150.0f, 154.25f, &plain, 0.5f, 0.02f},
        {"150 Hz, 4.25 Hz away with the 10 Hz tolerance of mode 254", 150.0f, 154.25f, &wide, 0.575f, 0.001f},
        // Above 147 Hz the larger of the semitone (0.53) and Hz / 310 (0.5).
        {"5 kHz, 155 Hz away", 5000.0f, 5155.0f, &plain, 1.0f - 0.5285f, 0.001f},
        {"a semitone away", 1000.0f, 1000.0f * 1.0594631f, &plain, 0.0f, 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float w =
            harmonicMatchWeight(c.expected, pitchOfFrequency(c.expected), c.peak, pitchOfFrequency(c.peak), *c.mode);
        // The small extra term allows for float rounding in the case whose own tolerance is 0.
        EXPECT_NEAR(w, c.weight, c.tolerance + 1e-5f);
    }
}

// Seeds of a proposal: the position is the harmonic number less one, the value is an index into
// the peaks, and -1 means that no peak is proposed for that harmonic.
const int32_t kFourHarmonics[8] = {0, 1, 2, 3, -1, -1, -1, -1};

TEST_F(FundamentalCandidates, AProposalCollectsItsHarmonicsUpTo16100Hz) {
    // Harmonic 5 of 4 kHz (20 kHz) lies above the stop although a peak is there.
    const auto peaks = makePeaks({{4000.0f, 9000.0f}, {8000.0f, 7000.0f}, {12000.0f, 6000.0f},
                                  {16000.0f, 5000.0f}, {20000.0f, 4000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    ASSERT_TRUE(addFundamentalCandidate(context, peaks.data(), 5, kFourHarmonics, 0, -1));
    ASSERT_EQ(context->candidateTableCount, 1);
    const FundamentalCandidate& c = context->rawCandidates[0];
    EXPECT_NEAR(c.f0, 4000.0f, 0.01f);
    EXPECT_EQ(c.harmonicCount, 4);
    for (int32_t h = 0; h < 4; ++h) {
        EXPECT_EQ(c.harmonics[h].peak, h);
        EXPECT_EQ(c.harmonics[h].seedPeak, h);
        EXPECT_NEAR(c.harmonics[h].measuredLevel, peaks[static_cast<size_t>(h)].level, 1.0f);
    }
    // The 20 kHz peak has index 4 and would fit harmonic 5 exactly, so only the frequency stop
    // keeps this slot empty. An empty slot has peak -1 and pitch 0.
    EXPECT_EQ(c.harmonics[4].peak, -1);
    EXPECT_EQ(c.harmonics[4].pitch, 0.0f);
    // 255 stands until measureCandidatePersistence replaces it with the number of frames followed;
    // it is not a count.
    EXPECT_EQ(c.historyMatch, 255);
    EXPECT_NE(c.flags & kCandidateFlagRemeasure, 0);
    float sum = 0.0f;
    for (const CandidateHarmonic& h : c.harmonics) {
        sum += h.level;
    }
    // The score is the sum of the harmonic levels, so code that changes a level has to bring the
    // score up to date as well.
    EXPECT_FLOAT_EQ(c.score, sum);
}

TEST_F(FundamentalCandidates, PeaksPannedFarFromTheCandidateAreNeverMatched) {
    const auto peaks = makePeaks({{200.0f, 9000.0f, 0}, {400.0f, 7000.0f, 30000}, {600.0f, 6000.0f, 28000},
                                  {800.0f, 5000.0f, 0}});
    ASSERT_NE(candidateContext(peaks, 12, 2), nullptr);
    // Only harmonics 1 and 4 are seeded, both from peaks at pan 0. Harmonics 2 and 3 must be found
    // by the collection itself, which is where the pan limit applies.
    const int32_t seeds[8] = {0, -1, -1, 3, -1, -1, -1, -1};
    ASSERT_TRUE(addFundamentalCandidate(context, peaks.data(), 4, seeds, 0, -1));
    const FundamentalCandidate& c = context->rawCandidates[context->candidateTableCount - 1];
    EXPECT_EQ(c.harmonics[1].peak, -1);   // 30,000 away: beyond 28,672
    EXPECT_EQ(c.harmonics[2].peak, 2);    // 28,000 away: compatible
    EXPECT_EQ(c.harmonics[3].peak, 3);
}

TEST_F(FundamentalCandidates, TheTableTakesItsLastCandidateAndDropsTheNext) {
    const auto peaks = makePeaks({{200.0f, 9000.0f}, {400.0f, 7000.0f}, {600.0f, 6000.0f}, {800.0f, 5000.0f},
                                  {1130.0f, 8000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    // Free slots fill the table up to its last entry.
    context->candidateTableCount = kMaxRawCandidates - 1;
    ASSERT_TRUE(addFundamentalCandidate(context, peaks.data(), 5, kFourHarmonics, 0, -1));
    EXPECT_EQ(context->candidateTableCount, kMaxRawCandidates);
    EXPECT_NEAR(context->rawCandidates[kMaxRawCandidates - 1].f0, 200.0f, 0.5f);
    // The message comes when the last slot is taken, not when a candidate is first refused, so it
    // appears although this call succeeded.
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, u"kTLMaxRawFundamentalCandidates");
    // Seeds the 1,130 Hz peak alone. It is no multiple of 200 Hz and far from it in pitch, so the
    // proposal cannot pass as a near-duplicate of the last candidate and needs a slot of its own.
    const int32_t other[8] = {4, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_FALSE(addFundamentalCandidate(context, peaks.data(), 5, other, 0, -1));
    EXPECT_EQ(context->candidateTableCount, kMaxRawCandidates);
    EXPECT_EQ(host->boxes().size(), 1u);   // shown once, at the limit
}

TEST_F(FundamentalCandidates, ANearDuplicateKeepsTheStrongerCandidate) {
    const auto peaks = makePeaks({{200.0f, 9000.0f}, {400.0f, 7000.0f}, {600.0f, 6000.0f}, {800.0f, 5000.0f}});
    // An existing candidate at 201 Hz that matched only the 200 Hz peak: the
    // new one (same peak where it has one, pitch within half a semitone) is
    // its near-duplicate.
    struct Case {
        const char* name;
        float existingScore;
        bool replaced;
    };
    // The four peak levels add up to 27,000, so the new candidate's score falls between the two
    // existing ones: above 100 and below one million.
    const Case cases[] = {{"a weaker duplicate is overwritten", 100.0f, true},
                          {"a stronger duplicate drops the new one", 1.0e6f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(candidateContext(peaks), nullptr);
        FundamentalCandidate& old = context->rawCandidates[0];
        old = {};
        old.f0 = 201.0f;
        old.score = c.existingScore;
        old.harmonicCount = 1;
        old.harmonics[0].peak = 0;
        old.harmonics[0].pitch = pitchOfFrequency(201.0f);
        // The empty harmonics need an explicit -1. The zeros left by the initialisation would mean
        // peak 0, as if every harmonic had matched the 200 Hz peak.
        for (int32_t h = 1; h < kMaxHarmonicsPerGroup; ++h) {
            old.harmonics[h].peak = -1;
        }
        context->candidateTableCount = 1;
        // The return value tells whether the new candidate was stored. The count stays at 1 either
        // way, because a stronger newcomer takes over the slot of the old one; the harmonic count,
        // 4 or 1, shows which of them survived.
        EXPECT_EQ(addFundamentalCandidate(context, peaks.data(), 4, kFourHarmonics, 0, -1), c.replaced);
        EXPECT_EQ(context->candidateTableCount, 1);
        EXPECT_EQ(context->rawCandidates[0].harmonicCount, c.replaced ? 4 : 1);
    }
}

TEST_F(FundamentalCandidates, AProposalOutsideTheFundamentalRangeMakesNothing) {
    // The plain modes search 31 .. 4,300 Hz.
    const auto peaks = makePeaks({{5000.0f, 9000.0f}, {10000.0f, 7000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    // The two peaks fit a 5 kHz series exactly, so the fundamental above 4,300 Hz is the only
    // reason to reject the proposal.
    const int32_t proposed[8] = {0, 1, -1, -1, -1, -1, -1, -1};
    EXPECT_FALSE(addFundamentalCandidate(context, peaks.data(), 2, proposed, 0, -1));
    EXPECT_EQ(context->candidateTableCount, 0);
}

TEST_F(FundamentalCandidates, TheLatestGroupsOfTheHistoryBecomeCandidatesAgain) {
    const auto peaks = makePeaks({{220.0f, 9000.0f}, {440.0f, 7000.0f}, {660.0f, 6000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    // Entry 0 is the latest frame. Both frames hold the same 220 Hz group with three sounding
    // harmonics, yet only one candidate may come out of them.
    std::vector<HistoryFrame> history(2);
    for (HistoryFrame& frame : history) {
        frame = {};
        frame.count = 1;
        frame.groups[0].fundamental = 220.0f;
        frame.groups[0].kind = kLineKindPitched;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            frame.groups[0].harmonics[j].pitch = pitchOfFrequency(220.0f * static_cast<float>(j + 1));
            frame.groups[0].harmonics[j].level = j < 3 ? 8000.0f : 0.0f;
        }
    }
    context->frameHistory = history.data();
    context->frameHistoryCount = 2;
    refitGroupCandidates(context, peaks.data(), 3);
    ASSERT_EQ(context->candidateTableCount, 1);
    FundamentalCandidate& c = context->rawCandidates[0];
    // Compared exactly: the candidate has the fundamental of the history group itself.
    EXPECT_EQ(c.f0, 220.0f);
    EXPECT_EQ(c.harmonicCount, 3);
    for (int32_t h = 0; h < 3; ++h) {
        EXPECT_EQ(c.harmonics[h].peak, h);
        EXPECT_GT(c.harmonics[h].level, 0.0f);
        // A level may be reduced by the match weight, which is at most 1, but never raised above
        // that of its peak.
        EXPECT_LE(c.harmonics[h].level, peaks[static_cast<size_t>(h)].level);
    }
    // Followed back over both history frames, with the held levels of them.
    measureCandidatePersistence(context, &c);
    EXPECT_EQ(c.historyMatch, 2);
    // The profile comes from the history, hence 8,000 and not the 9,000 of the current peak.
    EXPECT_FLOAT_EQ(c.historyProfile[0], 8000.0f);
    // The context outlives the local vector, so its pointer is cleared before the vector is
    // destroyed.
    context->frameHistory = nullptr;
    context->frameHistoryCount = 0;
}

FrameGroup groupAt(float hz, float level) {
    FrameGroup g{};
    g.fundamental = hz;
    g.kind = kLineKindPitched;
    g.harmonics[0].peak.pitch = pitchOfFrequency(hz);
    g.harmonics[0].peak.level = level;
    // Harmonic 2 has no level of its own, so half of its held level, which equals the level
    // argument, counts in full. The weight of the group is therefore twice that argument: 20,000
    // gives 40,000.
    g.heldLevels[1] = 2.0f * level;   // half of it counts where it is larger
    return g;
}

// The threshold depends on where the groups lie relative to the candidate at 440 Hz, on the mode
// and on how long the candidate has been followed. With one group of weight 40,000 it is 3,000 for
// a lower group, 2,400 for a higher one and 10,000 in the low range.
TEST(CandidateThreshold, ACandidateMustBeatItsShareOfTheFrameGroups) {
    AnalysisModeSettings plain{};
    AnalysisModeSettings lowRange{};
    lowRange.lowRange = true;
    FundamentalCandidate c{};
    c.f0 = 440.0f;
    c.harmonics[0].pitch = pitchOfFrequency(440.0f);
    c.historyMatch = 0;
    const FrameGroup below = groupAt(220.0f, 20000.0f);   // weight 20,000 + 20,000
    const FrameGroup above = groupAt(880.0f, 20000.0f);
    struct Case {
        const char* name;
        std::vector<FrameGroup> groups;
        const AnalysisModeSettings* mode;
        uint8_t persistence;
        float threshold;
    };
    // The second and the last case differ only in persistence: three followed frames bring the
    // low-range threshold down from 10,000 to 32. In the plain mode the same three frames change
    // nothing.
    const Case cases[] = {
        {"no group: the floor", {}, &plain, 0, 200.0f},
        {"a persistent candidate in the voice presets", {below}, &lowRange, 3, 32.0f},
        {"a persistent candidate elsewhere: as any other", {below}, &plain, 3, 0.075f * 40000.0f},
        {"a lower group: 7.5 % of its weight", {below}, &plain, 0, 0.075f * 40000.0f},
        {"a higher group only: 6 % of all weights", {above}, &plain, 0, 0.06f * 40000.0f},
        {"low range: a quarter of the largest lower group", {below}, &lowRange, 0, 0.25f * 40000.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The candidate is shared by all cases, so its persistence must be set anew in each one.
        c.historyMatch = k.persistence;
        // For the case without groups data() may be null; the count of 0 must keep the function
        // from reading it.
        EXPECT_FLOAT_EQ(candidateThreshold(c, k.groups.data(), static_cast<int32_t>(k.groups.size()), *k.mode),
                        k.threshold);
    }
}

}  // namespace
