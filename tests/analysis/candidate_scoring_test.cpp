// Scoring of candidates between the acceptances of a frame: low fundamentals
// dropped as the search runs long, near-duplicates, and the sharing of peaks
// between a candidate and the one an octave above it.
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using CandidateScoring = SpectralFixture;

// Candidates at the fundamentals, in list order, with their harmonic-1 pitch.
void fillList(AnalysisContext* c, const std::vector<std::pair<float, int16_t>>& fundamentals) {
    c->candidateTableCount = 0;
    c->candidateListCount = 0;
    for (const auto& [hz, pan] : fundamentals) {
        FundamentalCandidate* candidate = newCandidate(c, hz, 0.0f, pan);
        ASSERT_NE(candidate, nullptr);
    }
}

std::vector<float> listed(const AnalysisContext* c) {
    std::vector<float> out;
    for (int32_t i = 0; i < c->candidateListCount; ++i) {
        out.push_back(c->rawCandidates[c->candidateList[i]].f0);
    }
    return out;
}

TEST_F(CandidateScoring, ALongSearchDropsTheLowFundamentals) {
    ASSERT_NE(candidateContext({}), nullptr);
    struct Case {
        int32_t rounds;
        std::vector<float> kept;
    };
    const Case cases[] = {{11, {450.0f, 550.0f, 700.0f, 800.0f}},
                          {12, {550.0f, 700.0f, 800.0f}},
                          {16, {700.0f, 800.0f}},
                          {20, {800.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounds);
        fillList(context, {{450.0f, 0}, {550.0f, 0}, {700.0f, 0}, {800.0f, 0}});
        context->searchIterations = c.rounds;
        dropLowCandidates(context);
        EXPECT_EQ(listed(context), c.kept);
    }
}

TEST_F(CandidateScoring, NearDuplicatesGiveWayToTheEarlierCandidate) {
    struct Case {
        const char* name;
        float first;
        float second;
        int16_t secondPan;
        size_t kept;
    };
    const Case cases[] = {
        {"6 Hz apart, 1.65 semitones: a duplicate", 60.0f, 66.0f, 0, 1},
        {"20 Hz apart, 0.34 semitone: a duplicate", 1000.0f, 1020.0f, 0, 1},
        {"7 Hz and 0.5 semitone apart: two candidates", 240.0f, 247.0f, 0, 2},
        {"6 Hz apart in incompatible pans", 60.0f, 66.0f, 30000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(candidateContext({}, 12, 2), nullptr);
        fillList(context, {{c.first, 0}, {c.second, c.secondPan}});
        EXPECT_EQ(removeDuplicateCandidates(context), static_cast<int32_t>(c.kept));
        EXPECT_EQ(listed(context).front(), c.first);
    }
}

// The peaks of a frame: harmonics 1..count of f0 with the given levels for
// the odd and even harmonic numbers, and fillers above the 16.1 kHz stop so
// that the frame is dense enough for sharing (more than 24 peaks).
std::vector<SpectralPeak> octaveFrame(float f0, int32_t count, float odd, float even) {
    std::vector<SpectralPeak> peaks;
    for (int32_t k = 1; k <= count; ++k) {
        const auto one = makePeaks({{k * f0, k % 2 == 1 ? odd : even}});
        peaks.push_back(one[0]);
    }
    for (int32_t i = 0; peaks.size() <= 26; ++i) {
        const auto one = makePeaks({{16500.0f + 150.0f * static_cast<float>(i), 500.0f}});
        peaks.push_back(one[0]);
    }
    return peaks;
}

// Adds the candidate of f0 proposed by its harmonics 1..4 (the peaks of
// harmonic k of the frame's series at index k * step - 1).
int32_t addOctaveCandidate(AnalysisContext* c, const std::vector<SpectralPeak>& peaks, int32_t step) {
    const int32_t proposed[8] = {step - 1, 2 * step - 1, 3 * step - 1, 4 * step - 1, -1, -1, -1, -1};
    EXPECT_TRUE(addFundamentalCandidate(c, peaks.data(), static_cast<int32_t>(peaks.size()), proposed, 0, -1));
    return c->candidateTableCount - 1;
}

TEST_F(CandidateScoring, TheOctaveAboveOwnsTheSharedPeaksOnlyWhenItsHarmonicsAreStronger) {
    struct Case {
        const char* name;
        float f0;
        float odd;
        float even;
        bool claimedFromLow;    // the octave takes energy from the low candidate's harmonic 2
        bool claimedFromHigh;   // the low candidate takes the octave's fundamental
    };
    const Case cases[] = {
        // A tone an octave above a weak one: the even harmonics are twice as
        // strong as the odd ones around them.
        {"strong octave over a weak low tone", 200.0f, 2000.0f, 9000.0f, true, false},
        // One even tone at 60 Hz: the octave is no stronger; below 65 Hz the
        // low candidate claims its fundamental by closeness.
        {"a plain 60 Hz tone", 60.0f, 6000.0f, 6000.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpectralPeak> peaks = octaveFrame(c.f0, 16, c.odd, c.even);
        ASSERT_NE(candidateContext(peaks), nullptr);
        const int32_t low = addOctaveCandidate(context, peaks, 1);
        const int32_t high = addOctaveCandidate(context, peaks, 2);
        ASSERT_NE(low, high);
        context->candidateList[0] = static_cast<uint16_t>(low);
        context->candidateList[1] = static_cast<uint16_t>(high);
        context->candidateListCount = 2;
        std::vector<SpectralPeak> frame = peaks;
        rescoreCandidates(context, frame.data(), static_cast<int32_t>(frame.size()), context->firstFrame);
        const FundamentalCandidate& lowC = context->rawCandidates[low];
        const FundamentalCandidate& highC = context->rawCandidates[high];
        EXPECT_NEAR(lowC.f0, c.f0, 0.5f);
        EXPECT_NEAR(highC.f0, 2.0f * c.f0, 0.5f);
        EXPECT_EQ(lowC.harmonics[1].claimedAmplitude > 0.0f, c.claimedFromLow);
        EXPECT_EQ(highC.harmonics[0].claimedAmplitude > 0.0f, c.claimedFromHigh);
        if (c.claimedFromLow) {
            EXPECT_LT(lowC.harmonics[1].level, 0.5f * c.even);
        }
    }
}

TEST_F(CandidateScoring, AMissingEvenHarmonicOfAFollowedCandidateIsMeasured) {
    // 200 Hz with harmonics 1..4 in the signal; the candidate lacks a peak at
    // 400 Hz but has been followed for 0.1 s with harmonic 2 in its history.
    ASSERT_NE(openHarness({synthesise(harmonicSeries(200.0, 1, 4, 0.4), 2.2)}), nullptr);
    const int32_t frame = context->firstFrame + 12;
    std::vector<HistoryFrame> history(12);   // 0.14 s of frames
    for (HistoryFrame& h : history) {
        h = {};
        h.count = 1;
        h.groups[0].fundamental = 200.0f;
        h.groups[0].kind = kLineKindPitched;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            h.groups[0].harmonics[j].pitch = pitchOfFrequency(200.0f * static_cast<float>(j + 1));
            h.groups[0].harmonics[j].level = j < 4 ? 5000.0f : 0.0f;
        }
    }
    context->frameHistory = history.data();
    context->frameHistoryCount = static_cast<uint32_t>(history.size());
    context->candidateTableCount = 0;
    context->candidateListCount = 0;
    FundamentalCandidate* c = newCandidate(context, 200.0f, 0.0f, 0);
    ASSERT_NE(c, nullptr);
    c->harmonics[0].peak = 0;
    c->harmonics[0].measuredLevel = 9000.0f;
    c->harmonics[2].peak = 2;
    c->harmonics[2].measuredLevel = 6000.0f;
    c->harmonicCount = 3;
    c->historyMatch = static_cast<uint8_t>(framesFor(0.1));
    c->historyProfile[1] = 5000.0f;
    remeasureMissingHarmonics(context, frame);
    // Harmonic 2 at 0.4 / 2 of full scale.
    const float expected = amplitudeToLevel(0.2f * 32767.0f);
    EXPECT_NEAR(c->harmonics[1].measuredLevel, expected, 0.02f * expected);
    EXPECT_EQ(c->harmonics[1].level, c->harmonics[1].measuredLevel);
    EXPECT_EQ(c->harmonics[3].measuredLevel, 0.0f);   // not in the history profile
    context->frameHistory = nullptr;
    context->frameHistoryCount = 0;
}

}  // namespace
