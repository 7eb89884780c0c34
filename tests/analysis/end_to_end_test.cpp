// Whole runs of the real analysis on synthesised recordings: the notes a
// musician hears come out, with their pitch, timing, panning and kind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

constexpr uint32_t kRate = 44100;
// Tolerances of the fixtures: pitch in semitones, onset and offset in seconds.
constexpr double kPitchTolerance = 0.1;
constexpr double kOnsetTolerance = 0.025;
constexpr double kOffsetTolerance = 0.04;

// A harmonic tone: partial k at k x hz (stretched by b), amplitude a / k^tilt.
struct Tone {
    double start;
    double seconds;
    double hz;
    double amplitude;   // of full scale
    int32_t partials = 1;
    double tilt = 1.0;
    int32_t firstPartial = 1;
    double inharmonicity = 0.0;
};

std::vector<double> render(const std::vector<Tone>& tones, double seconds) {
    std::vector<double> out(static_cast<size_t>(seconds * kRate + 0.5), 0.0);
    for (const Tone& t : tones) {
        const size_t from = static_cast<size_t>(t.start * kRate + 0.5);
        const size_t count = static_cast<size_t>(t.seconds * kRate + 0.5);
        const size_t fade = static_cast<size_t>(0.005 * kRate);
        for (int32_t k = t.firstPartial; k <= t.partials; ++k) {
            const double f = k * t.hz * std::sqrt(1.0 + t.inharmonicity * (k * k - 1.0));
            if (f >= kRate / 2.0) {
                break;
            }
            const double a = t.amplitude / std::pow(k, t.tilt);
            for (size_t i = 0; i < count && from + i < out.size(); ++i) {
                const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - i) / fade});
                out[from + i] += a * edge * std::sin(2.0 * std::numbers::pi * f * i / kRate);
            }
        }
    }
    return out;
}

struct Note {
    double start;
    double end;
    double pitch;
    int32_t pan;
    uint16_t layerType;
    bool unpitched;
    float level;   // mean summed amplitude of the body's frames
};

class EndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
    }
    std::vector<Note> run(const std::vector<std::vector<double>>& channels, uint16_t mode) {
        gAnalysisPolyphony = mode;
        EXPECT_TRUE(analyse(waveBytes(channels, kRate, 16)));
        std::vector<Note> out;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            const bool unpitched = n.body != nullptr && n.body->isSingleValue();
            out.push_back({n.start, n.end, n.pitch, n.body != nullptr ? n.body->meanPanning(-1, -1) : 0,
                           n.body != nullptr ? n.body->layerTypeSlots[0].type : kNoLayerType, unpitched,
                           noteAverageLevel(n, -1, -1, nullptr)});
            std::printf("note %u: %.3f..%.3f pitch %.2f pan %d type %u level %.0f%s\n", i, n.start, n.end, n.pitch,
                        out.back().pan, out.back().layerType, out.back().level, unpitched ? " unpitched" : "");
        }
        return out;
    }
};


// Notes within 30 dB of the loudest.
std::vector<Note> audible(const std::vector<Note>& notes) {
    float loudest = 0.0f;
    for (const Note& n : notes) loudest = std::max(loudest, n.level);
    std::vector<Note> out;
    for (const Note& n : notes) {
        if (n.level >= loudest * 0.031622777f) out.push_back(n);
    }
    return out;
}

TEST_F(EndToEnd, ASineAtA4IsOneNoteAtPitch69) {
    const auto notes = audible(run({render({{0.0, 2.0, 440.0, 0.5}}, 2.0)}, 12));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].pitch, 69.0, kPitchTolerance);
    EXPECT_NEAR(notes[0].start, 0.0, kOnsetTolerance);
    EXPECT_NEAR(notes[0].end, 2.0, kOffsetTolerance);
}

TEST_F(EndToEnd, Scale) {
    const double hz[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    std::vector<Tone> tones;
    for (int i = 0; i < 8; ++i) tones.push_back({0.1 + 0.25 * i, 0.25, hz[i], 0.3, 8});
    run({render(tones, 2.3)}, 12);
}

TEST_F(EndToEnd, Triad) {
    run({render({{0.0, 2.0, 261.63, 0.2, 10}, {0.0, 2.0, 329.63, 0.2, 10}, {0.0, 2.0, 392.0, 0.2, 10}}, 2.0)}, 12);
}

TEST_F(EndToEnd, MissingFundamental) {
    run({render({{0.0, 2.0, 200.0, 0.3, 10, 1.0, 2}}, 2.0)}, 12);
}

TEST_F(EndToEnd, Piano) {
    run({render({{0.0, 2.0, 110.0, 0.3, 20, 1.0, 1, 4e-4}}, 2.0)}, 12);
}

TEST_F(EndToEnd, Stereo) {
    run({render({{0.0, 2.0, 440.0, 0.4}}, 2.0), render({{0.0, 2.0, 660.0, 0.4}}, 2.0)}, 12);
}

// A kick drum: a sine sweeping from 150 to 50 Hz with an 80 ms decay.
void addKick(std::vector<double>& out, double at, double amplitude) {
    const size_t from = static_cast<size_t>(at * kRate);
    double phase = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(0.3 * kRate) && from + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double hz = 50.0 + 100.0 * std::exp(-t / 0.04);
        phase += 2.0 * std::numbers::pi * hz / kRate;
        out[from + i] += amplitude * std::exp(-t / 0.08) * std::sin(phase);
    }
}

// Noise through a one-pole filter pair: a band from low to high Hz.
void addNoiseBurst(std::vector<double>& out, double at, double seconds, double decay, double amplitude, double low,
                   double high, uint32_t seed) {
    const size_t from = static_cast<size_t>(at * kRate);
    double lp = 0.0;
    double hp = 0.0;
    double previous = 0.0;
    const double aLow = std::exp(-2.0 * std::numbers::pi * high / kRate);
    const double aHigh = std::exp(-2.0 * std::numbers::pi * low / kRate);
    uint32_t state = seed;
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate) && from + i < out.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double white = (static_cast<double>(state >> 8) / 8388608.0) - 1.0;
        lp = (1.0 - aLow) * white + aLow * lp;
        hp = aHigh * (hp + lp - previous);
        previous = lp;
        const double t = static_cast<double>(i) / kRate;
        out[from + i] += amplitude * std::exp(-t / decay) * hp * 3.0;
    }
}

uint16_t layerTypeOfKind(uint8_t kind) {
    switch (kind) {
    case 16: return 31;
    case 17: return 32;
    case 18: return 33;
    case 126: return 33;
    default: return 0;
    }
}

TEST_F(EndToEnd, Kicks) {
    gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
    std::vector<double> s(static_cast<size_t>(4.2 * kRate), 0.0);
    for (int i = 0; i < 8; ++i) addKick(s, 0.1 + 0.5 * i, 0.8);
    run({s}, 0);
}

TEST_F(EndToEnd, Snare) {
    gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
    std::vector<double> s(static_cast<size_t>(1.0 * kRate), 0.0);
    addNoiseBurst(s, 0.2, 0.3, 0.06, 0.8, 150.0, 8000.0, 7);
    for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        s[static_cast<size_t>(0.2 * kRate) + i] += 0.6 * std::exp(-t / 0.05) * std::sin(2.0 * std::numbers::pi * 190.0 * t);
    }
    run({s}, 0);
}

TEST_F(EndToEnd, HiHat) {
    gAnalysisHooks.unpitchedKindLayerType = layerTypeOfKind;
    std::vector<double> s(static_cast<size_t>(1.0 * kRate), 0.0);
    addNoiseBurst(s, 0.2, 0.2, 0.04, 0.9, 6000.0, 16000.0, 11);
    run({s}, 0);
}

TEST_F(EndToEnd, Twice) {
    run({render({{0.1, 0.6, 440.0, 0.4, 4}, {0.85, 0.6, 440.0, 0.4, 4}}, 1.6)}, 12);
}


}  // namespace
