// Harmonic groups of a frame: the candidates that pairs of peaks propose, the
// pitch guide, and the budget of the accept loop.
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using HarmonicGroups = SpectralFixture;

std::vector<FundamentalCandidate> candidates(const AnalysisContext* c) {
    return std::vector<FundamentalCandidate>(c->rawCandidates, c->rawCandidates + c->candidateTableCount);
}

// Whether some candidate has a fundamental within 1 Hz of hz.
bool hasFundamental(const std::vector<FundamentalCandidate>& list, float hz) {
    for (const FundamentalCandidate& c : list) {
        if (std::fabs(c.f0 - hz) < 1.0f) {
            return true;
        }
    }
    return false;
}

TEST_F(HarmonicGroups, APeakPairedWithItselfProposesItsOwnFrequency) {
    const auto peaks = makePeaks({{220.0f, 9000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    candidatesFromPeakPairs(context, peaks.data(), 1, context->firstFrame);
    const auto list = candidates(context);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(list[0].f0, 220.0f);
    EXPECT_EQ(list[0].harmonics[0].seedPeak, 0);
    EXPECT_EQ(list[0].harmonics[0].peak, 0);
}

TEST_F(HarmonicGroups, PeakPairsProposeOnlyWhereTheirMultiplesFit) {
    // Each peak also proposes itself; a pair adds the fundamentals it fits.
    struct Case {
        const char* name;
        float low;
        float high;
        std::vector<float> proposed;
        std::vector<float> absent;
    };
    const Case cases[] = {
        {"harmonics 2 and 3 of 200 Hz", 400.0f, 600.0f, {200.0f, 400.0f, 600.0f}, {}},
        {"1,000 and 1,437 Hz fit none of f, f / 2, f / 3", 1000.0f, 1437.0f, {1000.0f, 1437.0f},
         {437.0f, 218.5f, 145.67f}},
        {"a peak above 3 kHz as harmonic 1 with harmonic 2", 3500.0f, 7000.0f, {3500.0f}, {}},
        // f makes 3,300 Hz harmonic 3, f / 2 an even harmonic 6, f / 3
        // harmonic 9, above the eight seeds.
        {"a peak above 3 kHz never seeds harmonic 3", 3300.0f, 4400.0f, {3300.0f},
         {1100.0f, 550.0f, 366.67f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peaks = makePeaks({{c.low, 9000.0f}, {c.high, 8000.0f}});
        ASSERT_NE(candidateContext(peaks), nullptr);
        candidatesFromPeakPairs(context, peaks.data(), 2, context->firstFrame);
        const auto list = candidates(context);
        for (const float hz : c.proposed) {
            EXPECT_TRUE(hasFundamental(list, hz)) << hz;
        }
        for (const float hz : c.absent) {
            EXPECT_FALSE(hasFundamental(list, hz)) << hz;
        }
    }
}

TEST_F(HarmonicGroups, APitchGuideKeepsOnlyFundamentalsNearIt) {
    const auto peaks = makePeaks({{200.0f, 9000.0f}, {260.0f, 9000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    std::vector<float> curve(16, 200.0f);
    gPitchGuideCurve = curve.data();
    gPitchGuideFrames = static_cast<uint32_t>(curve.size());
    candidatesFromPeakPairs(context, peaks.data(), 2, context->firstFrame);
    gPitchGuideCurve = nullptr;
    gPitchGuideFrames = 0;
    const auto list = candidates(context);
    ASSERT_FALSE(list.empty());
    for (const FundamentalCandidate& c : list) {
        // 200 / 34.634308 = 5.8 Hz either side of the guide.
        EXPECT_NEAR(c.f0, 200.0f, 5.8f);
    }
}

TEST_F(HarmonicGroups, TheSearchStopsWhenItsBudgetIsSpent) {
    const auto peaks = makePeaks({{220.0f, 9000.0f}, {440.0f, 7000.0f}, {660.0f, 6000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    std::vector<SpectralPeak> frame = peaks;
    uint16_t peakCount = 3;
    std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
    struct Case {
        uint16_t groupsBefore;
        int32_t left;
        uint16_t groupsAfter;
    };
    // The budget of the plain modes is 24 rounds less two per group.
    for (const Case c : {Case{12, 0, 12}, Case{11, 0, 12}}) {
        SCOPED_TRACE(c.groupsBefore);
        uint16_t count = c.groupsBefore;
        for (uint16_t g = 0; g < count; ++g) {
            groups[g] = {};
            groups[g].fundamental = 3000.0f + 100.0f * g;   // far from the peaks
            groups[g].harmonics[0].peak.pitch = pitchOfFrequency(groups[g].fundamental);
        }
        EXPECT_EQ(findFrameGroups(context, frame.data(), &peakCount, groups.data(), &count, context->firstFrame,
                                  nullptr, 0),
                  c.left);
        EXPECT_EQ(count, c.groupsAfter);
    }
}

TEST_F(HarmonicGroups, AnAcceptedGroupSpendsThePeaksItExplains) {
    // Three harmonics of 220 Hz: one group, whose harmonics leave the peaks'
    // levels near zero and count one use each.
    std::vector<SpectralPeak> frame = makePeaks({{220.0f, 9000.0f}, {440.0f, 7000.0f}, {660.0f, 6000.0f}});
    ASSERT_NE(candidateContext(frame), nullptr);
    uint16_t peakCount = 3;
    std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
    uint16_t count = 0;
    findFrameGroups(context, frame.data(), &peakCount, groups.data(), &count, context->firstFrame, nullptr, 0);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(groups[0].fundamental, 220.0f, 0.1f);
    EXPECT_EQ(groups[0].origin, 2);
    for (int32_t h = 0; h < 3; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(groups[0].harmonics[h].contributors[0], h);
        EXPECT_LT(frame[static_cast<size_t>(h)].level, kAbsentLevel);
        EXPECT_EQ(frame[static_cast<size_t>(h)].useCount[h], 1);
    }
}

TEST_F(HarmonicGroups, APeakTwoGroupsShareAsDifferentHarmonicsIsSpentByBoth) {
    // C4 and G4: C4's third harmonic and G4's second fall on one peak that
    // holds both. Each group takes its part of that peak, so nothing is left
    // of it to make a ghost an octave above G4.
    const float part = 6500.0f;
    const float both = amplitudeToLevel(2.0f * levelToAmplitude(part));
    std::vector<SpectralPeak> frame = makePeaks({{261.63f, 9000.0f},
                                                 {523.25f, 7500.0f},
                                                 {784.4f, both},
                                                 {1046.5f, 6000.0f},
                                                 {392.0f, 9000.0f},
                                                 {1176.0f, 6000.0f},
                                                 {1568.0f, 5000.0f}});
    ASSERT_NE(candidateContext(frame), nullptr);
    uint16_t peakCount = static_cast<uint16_t>(frame.size());
    std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
    uint16_t count = 0;
    findFrameGroups(context, frame.data(), &peakCount, groups.data(), &count, context->firstFrame, nullptr, 0);
    ASSERT_EQ(count, 2);
    EXPECT_NEAR(groups[0].fundamental, 261.63f, 0.5f);
    EXPECT_NEAR(groups[1].fundamental, 392.0f, 0.5f);
    EXPECT_LT(frame[2].level, kAbsentLevel);
}

}  // namespace
