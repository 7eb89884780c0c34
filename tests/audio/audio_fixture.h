// Shared set-up of the sound engine tests: the editing fixture's Zel with a
// layer, bars of 2 s and steady-tone notes, the audio engine installed at
// 44.1 kHz stereo 16-bit, and helpers that render and measure.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "document/document.h"
#include "editing/editing_fixture.h"
#include "measure_fft.h"

constexpr int32_t kTestRate = 44100;

// Planar stereo buffers of one render.
struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] = {nullptr, nullptr};

    explicit Rendered(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {
        channels[0] = left.data();
        channels[1] = right.data();
    }
};

class AudioTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        mProcessorCount = gLogicalProcessorCount;
        resetAudioState();
        installAudioHooks();
        setPlaybackFormat(kTestRate, 2, 16);
        if (gTracks[track].framePeriod <= 0.0) {
            gTracks[track].framePeriod = 1024.0 / kTestRate;
        }
    }
    void TearDown() override {
        setSteadyClockSource(nullptr);
        gLogicalProcessorCount = mProcessorCount;
        resetAudioState();
        gRenderThreadStarter = startRenderThread;
        gDocumentFileHooks.dropUnkeptZelples = nullptr;
        setProgressLineHooks(ProgressLineHooks{});
        EditingTest::TearDown();
    }

    int32_t mProcessorCount = 1;

    // Offline render of [first, end) frames of one document into stereo buffers.
    Rendered renderOffline(int32_t first, int32_t end, int32_t slot = -1) {
        Rendered out(static_cast<size_t>(end - first));
        EXPECT_TRUE(renderBlock(out.channels, first, end, 2, nullptr, false, true,
                                slot < 0 ? track : slot, nullptr, false, 0, 0));
        return out;
    }

    static double rms(const std::vector<float>& v, size_t from, size_t to) {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i) {
            sum += static_cast<double>(v[i]) * v[i];
        }
        return std::sqrt(sum / static_cast<double>(std::max<size_t>(to - from, 1)));
    }
    // Frequency of the strongest partial between from and to (Hann window,
    // parabolic peak interpolation on the log magnitudes).
    static double peakFrequency(const std::vector<float>& v, size_t from, size_t to, double rate) {
        const std::vector<std::complex<double>> x = measure::hannSpectrum(v, from, to, (to - from) * 4);
        const size_t size = x.size();
        size_t best = 1;
        for (size_t k = 1; k < size / 2 - 1; ++k) {
            if (std::abs(x[k]) > std::abs(x[best])) {
                best = k;
            }
        }
        const double a = std::log(std::abs(x[best - 1]) + 1e-12);
        const double b = std::log(std::abs(x[best]) + 1e-12);
        const double c = std::log(std::abs(x[best + 1]) + 1e-12);
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        return (static_cast<double>(best) + offset) * rate / static_cast<double>(size);
    }
    // First index whose magnitude reaches the threshold, -1 none.
    static int64_t firstAbove(const std::vector<float>& v, float threshold) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (std::fabs(v[i]) >= threshold) {
                return static_cast<int64_t>(i);
            }
        }
        return -1;
    }
};
