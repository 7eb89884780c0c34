// Where a new note's tone begins in a block's samples: the early rise of the
// envelope at the note's harmonics, found to within a quarter of an analysis
// frame beside other sounds and for a tone that climbs in over tens of
// milliseconds, and no onset where the same pitch rings on; a tone that
// swells in under another's release is traced back to where it rose.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/note_onsets.h"

namespace {

constexpr double kRate = 44100.0;

// Adds a harmonic tone (partials at amplitude / k) from sample first on; with
// an attack, its level climbs from 30 dB under full steadily in decibels over
// that many seconds, as a reed's or a flute's does.
void addTone(std::vector<float>& out, size_t first, double hz, double amplitude, int32_t partials,
             double attack = 0.0) {
    for (size_t i = first; i < out.size(); ++i) {
        const double t = static_cast<double>(i - first) / kRate;
        const double gain = t < attack ? std::pow(10.0, -1.5 * (1.0 - t / attack)) : 1.0;
        double v = 0.0;
        for (int32_t k = 1; k <= partials; ++k) {
            v += amplitude / k * std::sin(2.0 * std::numbers::pi * hz * k * t + 0.3 * k);
        }
        out[i] += static_cast<float>(gain * v);
    }
}

struct OnsetCase {
    double hz;
    size_t onset;        // the tone's first sample
    double otherHz;      // a tone sounding throughout (0: none)
    double otherLevel;   // its amplitude against the tone's
    double attack;       // seconds of the tone's rise (0: at once)
};

class ToneOnsets : public testing::TestWithParam<OnsetCase> {};

TEST_P(ToneOnsets, TheRiseOfTheNotesHarmonicsIsFoundWithinAQuarterOfAFrame) {
    const OnsetCase c = GetParam();
    std::vector<float> samples(6000, 0.0f);
    if (c.otherHz > 0.0) {
        addTone(samples, 0, c.otherHz, 8000.0 * c.otherLevel, 6);
    }
    addTone(samples, c.onset, c.hz, 8000.0, 6, c.attack);
    const float weights[8] = {1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.0f, 0.0f};
    const double found = findToneOnset(samples.data(), static_cast<int32_t>(samples.size()), 1000, 4500,
                                       static_cast<float>(c.hz), weights, 8, kRate);
    EXPECT_NEAR(found, static_cast<double>(c.onset), 0.003 * kRate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToneOnsets,
    testing::Values(OnsetCase{440.0, 2035, 0.0, 0.0, 0.0},       // A4 alone
                    OnsetCase{440.0, 2610, 0.0, 0.0, 0.0},       // later in the range
                    OnsetCase{110.0, 2300, 0.0, 0.0, 0.0},       // a low tone: a long measure
                    OnsetCase{1760.0, 2001, 0.0, 0.0, 0.0},      // a high tone: a short one
                    OnsetCase{440.0, 2035, 329.63, 0.25, 0.0},   // over an E4 12 dB down
                    OnsetCase{261.63, 2400, 392.0, 0.5, 0.0},    // a C4 beside a G4 6 dB down
                    OnsetCase{392.0, 2035, 0.0, 0.0, 0.025},     // a reed's 25 ms climb
                    OnsetCase{1318.5, 2200, 0.0, 0.0, 0.035},    // a flute's 35 ms climb
                    OnsetCase{440.0, 2035, 329.63, 0.03, 0.025}));  // a climb over an E4 30 dB down

TEST(ToneOnsetsAbsent, NoOnsetWhereTheHarmonicsAlreadySoundOrNothingDoes) {
    const float weights[8] = {1.0f, 0.5f, 0.33f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The same A4 at -6 dB before it: the level never falls to a quarter of the peak.
    std::vector<float> ringing(6000, 0.0f);
    addTone(ringing, 0, 440.0, 4000.0, 4);
    addTone(ringing, 2500, 440.0, 4000.0, 4);
    EXPECT_LT(findToneOnset(ringing.data(), 6000, 1000, 4500, 440.0f, weights, 8, kRate), 0.0);
    // An A2 as loud sounding on: its harmonics hold the A4's, which leaves
    // no clear rise (rather no onset than a late one).
    std::vector<float> octaves(6000, 0.0f);
    addTone(octaves, 0, 110.0, 8000.0, 6);
    addTone(octaves, 2035, 440.0, 8000.0, 6);
    EXPECT_LT(findToneOnset(octaves.data(), 6000, 1000, 4500, 440.0f, weights, 8, kRate), 0.0);
    const std::vector<float> silence(6000, 0.0f);
    EXPECT_LT(findToneOnset(silence.data(), 6000, 1000, 4500, 440.0f, weights, 8, kRate), 0.0);
    // A range too near the ends of the samples to measure in.
    EXPECT_LT(findToneOnset(ringing.data(), 6000, 5990, 6100, 440.0f, weights, 8, kRate), 0.0);
}

// A legato step: the new tone climbs in (a reed's 25 ms) while the old one,
// a tone or a semitone away, rings on 6 dB under it. The short measure hears
// the old tone at the new harmonics and finds no clear rise; measured over
// enough periods to part the two, the rise is found, within half the long
// measure after the tone begins (it smooths the climb: 8-14 ms late here).
// Table: new tone, old tone (Hz).
TEST(ToneOnsetsBesideANeighbour, ANeighbourOneStepAwayHidesNoRiseFromTheLongMeasure) {
    struct Case {
        double hz;
        double neighbourHz;
    };
    const Case cases[] = {{783.99, 698.46},    // G5 after F5, a tone below
                          {783.99, 830.61},    // G5 after G#5, a semitone above
                          {392.0, 440.0}};     // G4 after A4, a tone above
    const float weights[8] = {1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.0f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        std::vector<float> samples(6000, 0.0f);
        addTone(samples, 0, c.neighbourHz, 4000.0, 6);
        constexpr size_t kOnset = 2200;
        addTone(samples, kOnset, c.hz, 8000.0, 6, 0.025);
        const auto find = [&](int32_t periods) {
            return findToneOnset(samples.data(), static_cast<int32_t>(samples.size()), 1000, 4500,
                                 static_cast<float>(c.hz), weights, 8, kRate, periods);
        };
        EXPECT_LT(find(kShortOnsetMeasurePeriods), 0.0);
        const double halfMeasure = 0.5 * kNeighbourOnsetMeasurePeriods * kRate / c.hz;
        EXPECT_NEAR(find(kNeighbourOnsetMeasurePeriods), static_cast<double>(kOnset), halfMeasure);
    }
}

// A tone whose amplitude climbs linearly from nothing over swellSeconds from
// sample first on, then holds (a pad's or a string section's slow attack).
void addSwell(std::vector<float>& out, size_t first, double hz, double amplitude, double swellSeconds) {
    for (size_t i = first; i < out.size(); ++i) {
        const double t = static_cast<double>(i - first) / kRate;
        const double gain = std::min(t / swellSeconds, 1.0);
        double v = 0.0;
        for (int32_t k = 1; k <= 4; ++k) {
            v += amplitude / k * std::sin(2.0 * std::numbers::pi * hz * k * t + 0.3 * k);
        }
        out[i] += static_cast<float>(gain * v);
    }
}

// A tone sounding from the start that dies away from sample from on with
// the given time constant (an old chord's release).
void addRelease(std::vector<float>& out, size_t from, double hz, double amplitude, double seconds) {
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double gain = i < from ? 1.0 : std::exp(-static_cast<double>(i - from) / kRate / seconds);
        double v = 0.0;
        for (int32_t k = 1; k <= 4; ++k) {
            v += amplitude / k * std::sin(2.0 * std::numbers::pi * hz * k * t + 0.7 * k);
        }
        out[i] += static_cast<float>(gain * v);
    }
}

constexpr float kSwellWeights[8] = {1.0f, 0.5f, 0.33f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr int32_t kLook = static_cast<int32_t>(0.3 * kRate);

// A swell climbs on well after where it is found; a tone that starts at once
// is at its level one measure after its start, and a held one is steady.
TEST(ToneSwells, OnlyAToneStillClimbingAfterItsHeadSwellsIn) {
    struct Case {
        const char* what;
        double swellSeconds;   // 0: at once
        size_t onset;
        size_t head;
        bool swells;
    };
    const Case cases[] = {
        {"a 0.6 s swell found 0.15 s in", 0.6, 4410, 4410 + 6615, true},
        {"a tone at once, found at its start", 0.0, 4410, 4410, false},
        {"a held tone", 0.0, 0, 11025, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(30000, 0.0f);
        addSwell(samples, c.onset, 261.63, 8000.0, c.swellSeconds > 0.0 ? c.swellSeconds : 1.0 / kRate);
        EXPECT_EQ(toneSwellsIn(samples.data(), static_cast<int32_t>(samples.size()), static_cast<int32_t>(c.head),
                               kLook, 261.63f, kSwellWeights, 8, kRate),
                  c.swells);
    }
}

// C4 swells in over 0.5 s while D4, a tone above, dies away from the same
// moment (a legato chord change): found 0.2 s in, where it outweighs the
// release, it is traced back to where it rose out of that release. A linear
// climb crosses a fifth of the way in decibels from the floor 50-80 ms in
// (the long measure adds its half); never before the start. Where C4 itself
// rang before (a held common tone), there is no rise to trace.
TEST(ToneSwells, ASwellIsTracedBackOutOfTheReleaseItRisesUnder) {
    constexpr size_t kOnset = 22050;
    constexpr int32_t kReach = static_cast<int32_t>(0.4 * kRate);
    constexpr int32_t kNear = 2048;
    const auto head = static_cast<int32_t>(kOnset + 0.2 * kRate);
    std::vector<float> change(60000, 0.0f);
    addRelease(change, kOnset, 293.66, 8000.0, 0.15);
    addSwell(change, kOnset, 261.63, 8000.0, 0.5);
    const double found = findSwellOnset(change.data(), static_cast<int32_t>(change.size()), head, kReach, kNear,
                                        261.63f, kSwellWeights, 8, kRate);
    EXPECT_GE(found, static_cast<double>(kOnset));
    EXPECT_LE(found, static_cast<double>(kOnset) + 0.1 * kRate);

    std::vector<float> held(60000, 0.0f);
    addRelease(held, kOnset, 261.63, 8000.0, 0.15);
    addSwell(held, kOnset, 261.63, 8000.0, 0.5);
    EXPECT_LT(findSwellOnset(held.data(), static_cast<int32_t>(held.size()), head, kReach, kNear, 261.63f,
                             kSwellWeights, 8, kRate),
              0.0);
}

// Under a steady noise floor (a reverberant chord's wash), a 0.6 s linear
// climb found 0.15 s in never rises 18 dB out of what sounded before: its
// own level is followed back along its line to zero, near where it began.
// A quick attack under the same floor is not moved before its start.
TEST(ToneSwells, ASwellThatStaysNearTheFloorStartsWhereItsLineMeetsZero) {
    struct Case {
        const char* what;
        double swellSeconds;
        double headSeconds;   // after the onset
        double earliest;      // seconds against the onset
        double latest;
    };
    const Case cases[] = {
        {"a 0.6 s climb", 0.6, 0.15, -0.03, 0.04},
        {"a 0.05 s attack", 0.05, 0.02, -0.01, 0.06},
    };
    constexpr size_t kOnset = 22050;
    constexpr int32_t kReach = static_cast<int32_t>(0.4 * kRate);
    constexpr double kNoise = 30000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(60000, 0.0f);
        uint32_t state = 12345u;
        for (float& v : samples) {
            state = state * 1664525u + 1013904223u;
            v += static_cast<float>(kNoise * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
        }
        addSwell(samples, kOnset, 261.63, 8000.0, c.swellSeconds);
        const auto head = static_cast<int32_t>(kOnset + c.headSeconds * kRate);
        const double found = findSwellOnset(samples.data(), static_cast<int32_t>(samples.size()), head, kReach, 2048,
                                            261.63f, kSwellWeights, 8, kRate, kLook);
        const double at = found < 0.0 ? static_cast<double>(head) : found;
        EXPECT_GE(at, kOnset + c.earliest * kRate);
        EXPECT_LE(at, kOnset + c.latest * kRate);
    }
}

}  // namespace
