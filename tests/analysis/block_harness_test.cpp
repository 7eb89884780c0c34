// The first half of a block's analysis on synthesised blocks (44.1 kHz, 16
// bits, 2 s): the harmonic groups the frames of the block accept. Leakage of
// the measurement window leaves weak extra groups beside a loud tone; a
// group "sounds" here when it lies within 30 dB of the frame's strongest.
#include <algorithm>
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using BlockHarness = SpectralFixture;

constexpr double kSeconds = 2.0;
constexpr double kSoundingDb = -30.0;

std::vector<HarnessFrame> analyse(int32_t track, const std::vector<Partial>& partials, uint16_t mode = 12) {
    std::vector<HarnessFrame> frames;
    EXPECT_TRUE(analyseSynthesisedBlock(track, {synthesise(partials, kSeconds)}, kRate, mode, &frames));
    return frames;
}

// The block's own frames less 8 at each end: the steady state.
std::vector<const HarnessFrame*> middleFrames(const std::vector<HarnessFrame>& frames) {
    std::vector<const HarnessFrame*> out;
    for (const HarnessFrame& f : frames) {
        if (f.frame >= gOverlapFrames + 8 && f.frame < gOverlapFrames + gBlockFrames - 8) {
            out.push_back(&f);
        }
    }
    return out;
}

// The groups of a frame within 30 dB of its strongest, strongest first.
std::vector<const FrameGroup*> sounding(const HarnessFrame& f) {
    std::vector<const FrameGroup*> out;
    for (const FrameGroup& g : f.groups) {
        out.push_back(&g);
    }
    std::sort(out.begin(), out.end(), [](const FrameGroup* a, const FrameGroup* b) { return a->totalLevel > b->totalLevel; });
    if (!out.empty()) {
        const float strongest = out.front()->totalLevel;
        std::erase_if(out, [&](const FrameGroup* g) { return decibels(g->totalLevel, strongest) < kSoundingDb; });
    }
    return out;
}

bool near(const FrameGroup* g, double hz, double tolerance) { return std::fabs(g->fundamental - hz) <= tolerance; }

int32_t harmonicsAboveFloor(const FrameGroup& g) {
    int32_t count = 0;
    for (const FrameGroupHarmonic& h : g.harmonics) {
        count += h.peak.level >= kAbsentLevel ? 1 : 0;
    }
    return count;
}

TEST_F(BlockHarness, OneToneMakesOneGroup) {
    struct Case {
        const char* name;
        std::vector<Partial> partials;
        double f0;
        int32_t leastHarmonics;
        int32_t mostHarmonics;
    };
    const Case cases[] = {
        {"sine 440 Hz at -6 dBFS", {{440.0, 0.5}}, 440.0, 1, 1},
        {"sawtooth-like 220 Hz, harmonics 1..20 at 1/k", harmonicSeries(220.0, 1, 20, 0.3), 220.0, 18, 22},
        // No energy at 200 Hz: the series, not its lowest partial, decides.
        {"harmonics 2..10 of 200 Hz", harmonicSeries(200.0, 2, 10, 0.1, false), 200.0, 9, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = analyse(track, c.partials);
        const auto middle = middleFrames(frames);
        ASSERT_FALSE(middle.empty());
        for (const HarnessFrame* f : middle) {
            SCOPED_TRACE(f->frame);
            const auto groups = sounding(*f);
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_TRUE(near(groups[0], c.f0, 0.5)) << groups[0]->fundamental;
            EXPECT_GE(harmonicsAboveFloor(*groups[0]), c.leastHarmonics);
            EXPECT_LE(harmonicsAboveFloor(*groups[0]), c.mostHarmonics);
            EXPECT_EQ(groups[0]->origin, 2);
        }
    }
}

// Share of the middle frames in which every one of the fundamentals is among
// the frame's strongest groups (as many as there are fundamentals), within
// the relative tolerance.
double shareWithStrongest(const std::vector<HarnessFrame>& frames, const std::vector<double>& fundamentals,
                          double tolerance) {
    const auto middle = middleFrames(frames);
    int32_t hits = 0;
    for (const HarnessFrame* f : middle) {
        auto groups = sounding(*f);
        groups.resize(std::min(groups.size(), fundamentals.size()));
        bool all = true;
        for (const double hz : fundamentals) {
            all = all && std::any_of(groups.begin(), groups.end(),
                                     [&](const FrameGroup* g) { return near(g, hz, hz * tolerance); });
        }
        hits += all ? 1 : 0;
    }
    return middle.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(middle.size());
}

TEST_F(BlockHarness, TonesAnOctaveApartMakeTwoGroups) {
    // C4 + C5 with eight equal harmonics each: C5's harmonics fall on C4's
    // even ones and the two series still make two groups.
    const auto frames = analyse(track, joined({harmonicSeries(261.63, 1, 8, 0.06, false),
                                               harmonicSeries(523.25, 1, 8, 0.06, false)}));
    EXPECT_GE(shareWithStrongest(frames, {261.63, 523.25}, 0.003), 0.9);
}

const std::vector<Partial>& triad() {
    static const std::vector<Partial> partials = joined(
        {harmonicSeries(261.63, 1, 10, 0.1), harmonicSeries(329.63, 1, 10, 0.1), harmonicSeries(392.0, 1, 10, 0.1)});
    return partials;
}

TEST_F(BlockHarness, ATriadMakesThreeGroupsAndPolyphonyTwoAtMostTwo) {
    // Partials of the three notes 10 to 20 Hz apart (C h5 / E h4, E h6 / G h5)
    // blur the estimates of E and G by up to 1 %.
    const auto frames = analyse(track, triad());
    EXPECT_GE(shareWithStrongest(frames, {261.63, 329.63, 392.0}, 0.015), 0.9);

    const auto two = analyse(track, triad(), 2);
    int32_t chordNotes = 0;
    const auto middle = middleFrames(two);
    for (const HarnessFrame& f : two) {
        EXPECT_LE(f.groups.size(), 2u) << f.frame;
    }
    for (const HarnessFrame* f : middle) {
        const auto groups = sounding(*f);
        const bool note = !groups.empty() && (near(groups[0], 261.63, 4.0) || near(groups[0], 329.63, 5.0) ||
                                              near(groups[0], 392.0, 6.0));
        chordNotes += note ? 1 : 0;
    }
    EXPECT_GE(chordNotes, static_cast<int32_t>(0.9 * static_cast<double>(middle.size())));
}

TEST_F(BlockHarness, InTheLowRangeModeATriadStillMakesThreeGroups) {
    // Mode -256 scores a candidate against the frame's groups; with every
    // frequency weighing the same the later notes of a chord keep their score.
    const auto frames = analyse(track, triad(), static_cast<uint16_t>(-256));
    EXPECT_GE(shareWithStrongest(frames, {261.63, 329.63, 392.0}, 0.015), 0.9);
}

TEST_F(BlockHarness, TonesInTheLeftAndRightChannelsMakeTwoGroupsOnTheirSides) {
    // Left 440 Hz, right 660 Hz: in the mix they would be harmonics 2 and 3
    // of 220 Hz, but a partial heard on one side only is panned to it and
    // pans that far apart never share a group.
    std::vector<HarnessFrame> frames;
    ASSERT_TRUE(analyseSynthesisedBlock(track, {synthesise({{440.0, 0.4}}, kSeconds), synthesise({{660.0, 0.4}}, kSeconds)},
                                        kRate, 12, &frames));
    for (const HarnessFrame* f : middleFrames(frames)) {
        SCOPED_TRACE(f->frame);
        const auto groups = sounding(*f);
        ASSERT_EQ(groups.size(), 2u);
        const FrameGroup* left = groups[0]->fundamental < groups[1]->fundamental ? groups[0] : groups[1];
        const FrameGroup* right = left == groups[0] ? groups[1] : groups[0];
        EXPECT_TRUE(near(left, 440.0, 0.5)) << left->fundamental;
        EXPECT_TRUE(near(right, 660.0, 0.5)) << right->fundamental;
        EXPECT_EQ(left->pan, -32767);
        EXPECT_EQ(right->pan, 32767);
    }
}

TEST_F(BlockHarness, StretchedPartialsGiveTheirInharmonicity) {
    // Harmonic k at 110 k (1 + B (k^2 - 1)) Hz, B = 4e-4.
    const auto frames = analyse(track, harmonicSeries(110.0, 1, 20, 0.3, true, 4e-4));
    for (const HarnessFrame* f : middleFrames(frames)) {
        SCOPED_TRACE(f->frame);
        const auto groups = sounding(*f);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_TRUE(near(groups[0], 110.0, 0.5)) << groups[0]->fundamental;
        EXPECT_NEAR(groups[0]->inharmonicity, 4e-4, 0.3 * 4e-4);
    }
}

}  // namespace
