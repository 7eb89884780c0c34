// Shared by the tests of the spectral stages: tones synthesised from
// partials, a fixture with one empty track, and a context set up around a
// synthesised block (the block harness) for the tests of single functions.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_internal.h"
#include "fresh_analysis_track.h"
#include "test_support.h"

namespace spectral_test {

constexpr uint32_t kRate = 44100;

struct Partial {
    double hz;
    double amplitude;   // of full scale
    double phase = 0.0;
};

// seconds of the partials on the 16-bit scale.
inline std::vector<float> synthesise(const std::vector<Partial>& partials, double seconds, uint32_t rate = kRate) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (const Partial& p : partials) {
        const double step = 2.0 * std::numbers::pi * p.hz / rate;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] += static_cast<float>(p.amplitude * 32767.0 * std::sin(p.phase + step * static_cast<double>(i)));
        }
    }
    return out;
}

// Harmonics first..last of f0, harmonic k at k f0 (1 + B (k^2 - 1)) with the
// amplitude divided by k (rolloff) or not.
inline std::vector<Partial> harmonicSeries(double f0, int32_t first, int32_t last, double amplitude,
                                           bool rolloff = true, double inharmonicity = 0.0) {
    std::vector<Partial> out;
    for (int32_t k = first; k <= last; ++k) {
        out.push_back({k * f0 * (1.0 + inharmonicity * (k * k - 1)), rolloff ? amplitude / k : amplitude});
    }
    return out;
}

inline std::vector<Partial> joined(std::initializer_list<std::vector<Partial>> parts) {
    std::vector<Partial> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Peaks of a frame as the group search sees them: harmonic levels at the
// level, no uses.
struct PeakValues {
    float hz;
    float level;
    int16_t pan = 0;
};
inline std::vector<SpectralPeak> makePeaks(std::initializer_list<PeakValues> values) {
    std::vector<SpectralPeak> out;
    for (const PeakValues& s : values) {
        SpectralPeak p{};
        p.frequency = s.hz;
        p.pitch = pitchOfFrequency(s.hz);
        p.level = s.level;
        p.pan = s.pan;
        for (float& h : p.harmonicLevel) {
            h = s.level;
        }
        out.push_back(p);
    }
    return out;
}

inline double decibels(float levelA, float levelB) {
    return 20.0 * std::log10(levelToAmplitude(levelA) / levelToAmplitude(levelB));
}

// One empty current track and the analysis globals at their start values.
class SpectralFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = &freshUiHost();
        track = freshAnalysisTrack();
    }
    void TearDown() override {
        closeHarness();
        freeBandFilters();
        resetAnalysisState();
        resetTrackStore();
    }

    // A context around the channels (16-bit scale) in analysis mode `mode`,
    // with the band signals split; nullptr on failure (the test fails).
    AnalysisContext* openHarness(const std::vector<std::vector<float>>& channels, uint16_t mode = 12,
                                 uint32_t rate = kRate) {
        closeHarness();
        context = openBlockHarness(track, channels, rate, mode);
        EXPECT_NE(context, nullptr);
        if (context != nullptr) {
            splitBlockIntoBands(context);
        }
        return context;
    }
    // A context on silence, for the tests that give it peaks themselves, with
    // the frame's peak order built and an empty candidate table.
    AnalysisContext* candidateContext(const std::vector<SpectralPeak>& peaks, uint16_t mode = 12,
                                      uint32_t channels = 1) {
        const std::vector<float> silence(1000, 0.0f);
        std::vector<std::vector<float>> signal(channels, silence);
        if (openHarness(signal, mode) == nullptr) {
            return nullptr;
        }
        buildPeakOrder(context, peaks.data(), static_cast<int32_t>(peaks.size()));
        context->candidateTableCount = 0;
        context->candidateListCount = 0;
        return context;
    }
    void closeHarness() {
        closeBlockHarness(context);
        context = nullptr;
    }

    HeadlessUiHost* host = nullptr;
    int32_t track = -1;
    AnalysisContext* context = nullptr;
};

}  // namespace spectral_test
