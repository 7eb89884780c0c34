// Frame groups and their history: a candidate close to a group is shared
// into it, the polyphony limits the groups of a frame, and the history
// follows a fundamental back through the recent frames.
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using FrameGroups = SpectralFixture;

// A candidate at f0 with harmonics 1..count at the level.
FundamentalCandidate candidateAt(float f0, int32_t count, float level, int16_t pan = 0) {
    FundamentalCandidate c{};
    c.f0 = f0;
    c.pan = pan;
    c.harmonicCount = static_cast<uint8_t>(count);
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        CandidateHarmonic& h = c.harmonics[j];
        h.peak = j < count ? j : -1;
        h.seedPeak = -1;
        h.pitch = pitchOfFrequency(f0 * static_cast<float>(j + 1));
        h.level = j < count ? level : 0.0f;
        h.measuredLevel = h.level;
    }
    return c;
}

TEST_F(FrameGroups, ACandidateCloseToAGroupIsSharedIntoItNotAdded) {
    ASSERT_NE(candidateContext({}), nullptr);
    std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
    uint16_t count = 0;
    FundamentalCandidate first = candidateAt(220.0f, 4, 5000.0f);
    ASSERT_TRUE(acceptCandidate(context, groups.data(), &count, 2, &first, true));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(groups[0].kind, kLineKindPitched);
    EXPECT_EQ(groups[0].origin, 2);
    EXPECT_FLOAT_EQ(groups[0].harmonics[1].peak.frequency, 440.0f);
    EXPECT_FLOAT_EQ(groups[0].harmonics[1].peak.level, 5000.0f);
    const float before = groups[0].totalLevel;

    // 3 Hz above: close, whatever its strength, so its energy joins the group.
    FundamentalCandidate near = candidateAt(223.0f, 4, 9000.0f);
    ASSERT_TRUE(acceptCandidate(context, groups.data(), &count, 2, &near, true));
    EXPECT_EQ(count, 1);
    EXPECT_GT(groups[0].totalLevel, before);
    EXPECT_GT(groups[0].harmonics[0].contributorCount, 1);

    // A fifth above: a group of its own.
    FundamentalCandidate fifth = candidateAt(330.0f, 4, 5000.0f);
    ASSERT_TRUE(acceptCandidate(context, groups.data(), &count, 2, &fifth, true));
    EXPECT_EQ(count, 2);
}

TEST_F(FrameGroups, WithPolyphonyOneTheFirstGroupEndsTheFrame) {
    ASSERT_NE(candidateContext({}, 1), nullptr);
    std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
    uint16_t count = 0;
    FundamentalCandidate c = candidateAt(220.0f, 4, 5000.0f);
    EXPECT_FALSE(acceptCandidate(context, groups.data(), &count, 2, &c, true));
    EXPECT_EQ(count, 1);
    FundamentalCandidate other = candidateAt(330.0f, 4, 5000.0f);
    EXPECT_FALSE(acceptCandidate(context, groups.data(), &count, 2, &other, true));
    EXPECT_EQ(count, 1);
}

TEST_F(FrameGroups, ACandidateScoresOnlyWhatTheGroupsLeaveUnexplained) {
    // A 220 Hz group with eight harmonics. A candidate an octave above is made
    // of the group's own even harmonics, no louder than the group's: in the
    // piano preset and in "Other" they are the group's. One a tritone above
    // lies a semitone or more from them and keeps most of its strength. The
    // plain polyphony modes score every candidate in full.
    struct Case {
        uint16_t mode;
        bool discounted;
    };
    const Case cases[] = {{0xFF03, true}, {0xFF05, true}, {12, false}};
    for (const Case& m : cases) {
        SCOPED_TRACE(m.mode);
        ASSERT_NE(candidateContext({}, m.mode), nullptr);
        std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
        uint16_t count = 0;
        FundamentalCandidate low = candidateAt(220.0f, 8, 5000.0f);
        ASSERT_TRUE(acceptCandidate(context, groups.data(), &count, 2, &low, true));
        ASSERT_EQ(count, 1);
        FundamentalCandidate octave = candidateAt(440.0f, 4, 5000.0f);
        const float octaveScore = scoreCandidateAgainstGroups(context, &octave, groups.data(), count);
        if (m.discounted) {
            EXPECT_LT(octaveScore, 0.1f * 4.0f * 5000.0f);
        } else {
            EXPECT_FLOAT_EQ(octaveScore, 4.0f * 5000.0f);
        }
        FundamentalCandidate tritone = candidateAt(311.0f, 4, 5000.0f);
        EXPECT_GT(scoreCandidateAgainstGroups(context, &tritone, groups.data(), count), 0.8f * 4.0f * 5000.0f);
    }
}

HistoryGroup historyGroup(float f0, int16_t pan = 0, float level = 5000.0f) {
    HistoryGroup g{};
    g.fundamental = f0;
    g.pan = pan;
    g.kind = kLineKindPitched;
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        g.harmonics[j].level = j < 4 ? level : 0.0f;
        g.harmonics[j].pitch = pitchOfFrequency(f0 * static_cast<float>(j + 1));
    }
    return g;
}

TEST_F(FrameGroups, TheHistoryFollowsAFundamentalBackThroughTheRecentFrames) {
    ASSERT_NE(candidateContext({}, 12, 2), nullptr);
    const FundamentalCandidate c = candidateAt(60.0f, 4, 5000.0f);
    struct Case {
        const char* name;
        std::vector<float> frames;   // one group per history frame (0 = none), latest first
        int16_t pan;
        uint8_t followed;
    };
    const Case cases[] = {
        {"three frames at 60 Hz", {60.0f, 60.0f, 60.0f}, 0, 3},
        // 0.8 semitone at 60 Hz is 2.8 Hz: within the 6 Hz rule.
        {"a jump of 0.8 semitone at 60 Hz", {62.8f, 62.8f}, 0, 2},
        {"a group panned beyond 28,672", {60.0f, 60.0f}, 30000, 0},
        {"a miss in the latest frame ends the search", {0.0f, 60.0f}, 0, 0},
        {"one later miss is forgiven", {60.0f, 0.0f, 60.0f}, 0, 3},
        {"a second miss within three frames ends it", {60.0f, 0.0f, 0.0f, 60.0f}, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<HistoryFrame> history(k.frames.size());
        for (size_t i = 0; i < k.frames.size(); ++i) {
            history[i] = {};
            if (k.frames[i] != 0.0f) {
                history[i].groups[0] = historyGroup(k.frames[i], k.pan);
                history[i].count = 1;
            }
        }
        context->frameHistory = history.data();
        context->frameHistoryCount = static_cast<uint32_t>(history.size());
        float levels[kMaxHarmonicsPerGroup];
        EXPECT_EQ(followFundamental(context, c, levels, nullptr, 8, 0.0f), k.followed);
        if (k.followed > 0) {
            EXPECT_FLOAT_EQ(levels[0], 5000.0f);   // with a frame count: the levels of the latest frame
        }
    }
    context->frameHistory = nullptr;
    context->frameHistoryCount = 0;
}

TEST_F(FrameGroups, AHeldTopNoteIsNoMultipleOfTheChordsLowestNote) {
    // C5 over an E4 group (a sixth, which rounds to twice E4). In a frame
    // after one that missed it, a tone held at its strength with a
    // fundamental of its own keeps its strength against the group; a new
    // one, a decaying one or one on the group's own harmonic is the group's.
    ASSERT_NE(candidateContext({}, 0xFF05), nullptr);
    const int32_t reach = framesFor(0.1);
    struct Case {
        const char* name;
        float f0;
        int32_t heldFrames;     // history frames 1.. that hold the tone
        float latestLevel;      // its fundamental in history frame 1
        float currentLevel;     // its fundamental now
        bool keeps;
    };
    const Case cases[] = {
        {"held over the reach", 523.25f, reach, 5000.0f, 5000.0f, true},
        {"new", 523.25f, 0, 5000.0f, 5000.0f, false},
        {"held for a part of the reach", 523.25f, reach / 2, 5000.0f, 5000.0f, false},
        {"decayed below half its amplitude", 523.25f, reach, 3000.0f, 5000.0f, false},
        {"below half its amplitude now", 523.25f, reach, 5000.0f, 3000.0f, false},
        {"on the group's second harmonic", 659.26f, reach, 5000.0f, 5000.0f, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<FrameGroup> groups(kMaxFrameGroupsPerFrame);
        uint16_t count = 0;
        FundamentalCandidate low = candidateAt(329.63f, 8, 5000.0f);
        ASSERT_TRUE(acceptCandidate(context, groups.data(), &count, 2, &low, true));
        std::vector<HistoryFrame> history(static_cast<size_t>(reach + 2));
        for (int32_t i = 0; i < reach + 2; ++i) {
            history[static_cast<size_t>(i)] = {};
            if (i >= 1 && i <= k.heldFrames) {
                history[static_cast<size_t>(i)].groups[0] = historyGroup(k.f0);
                history[static_cast<size_t>(i)].groups[0].harmonics[0].level = i == 1 ? k.latestLevel : 5000.0f;
                history[static_cast<size_t>(i)].count = 1;
            }
        }
        context->frameHistory = history.data();
        context->frameHistoryCount = static_cast<uint32_t>(history.size());
        FundamentalCandidate top = candidateAt(k.f0, 4, 5000.0f);
        top.harmonics[0].level = k.currentLevel;
        top.historyMatch = 0;
        float total = 0.0f;
        for (const CandidateHarmonic& h : top.harmonics) {
            total += h.level;
        }
        const float score = scoreCandidateAgainstGroups(context, &top, groups.data(), count);
        if (k.keeps) {
            EXPECT_GT(score, 0.5f * total);
        } else {
            EXPECT_LT(score, 0.5f * total);
        }
    }
    context->frameHistory = nullptr;
    context->frameHistoryCount = 0;
}

TEST_F(FrameGroups, AcceptedPitchedGroupsArePushedIntoTheHistory) {
    std::vector<SpectralPeak> peaks = makePeaks({{220.0f, 9000.0f}, {440.0f, 7000.0f}, {660.0f, 6000.0f}});
    ASSERT_NE(candidateContext(peaks), nullptr);
    const int32_t frame = context->firstFrame;
    std::copy(peaks.begin(), peaks.end(), context->framePeaks);
    context->framePeakCounts[0] = 3;
    std::vector<HistoryFrame> history(4);
    history[0].groups[0] = historyGroup(1000.0f);
    history[0].count = 1;
    pushFrameGroups(context, frame, history.data(), 4);
    ASSERT_EQ(context->frameGroupCounts[0], 1);
    EXPECT_EQ(history[1].count, 1);   // the older frame moved on by one
    EXPECT_EQ(history[1].groups[0].fundamental, 1000.0f);
    ASSERT_EQ(history[0].count, 1);
    const HistoryGroup& pushed = history[0].groups[0];
    EXPECT_NEAR(pushed.fundamental, 220.0f, 0.1f);
    EXPECT_EQ(pushed.kind, kLineKindPitched);
    EXPECT_GT(pushed.harmonics[0].level, 0.0f);
    EXPECT_NEAR(pushed.harmonics[1].pitch, pitchOfFrequency(440.0f), 0.01f);
}

TEST(HarmonicNumbers, AStretchedSeriesIsNumberedByTheRootOfItsCubic) {
    struct Case {
        double frequency;
        double f0;
        double b;
        double number;
    };
    const Case cases[] = {{1000.0, 100.0, 0.0, 10.0},
                          {10.0 * 100.0 * (1.0 + 1e-3 * 99.0), 100.0, 1e-3, 10.0},
                          {20.0 * 50.0 * (1.0 + 4e-4 * 399.0), 50.0, 4e-4, 20.0},
                          {300.0, 100.0, 1e-3, 3.0}};   // below 8 F: the plain ratio
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        EXPECT_NEAR(harmonicNumberOf(c.frequency, c.f0, c.b), c.number, 1e-6);
    }
}

}  // namespace
