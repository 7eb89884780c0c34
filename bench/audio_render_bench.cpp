// The offline render as users wait for it: the 60 s mix of the analysis
// benchmark, analysed once outside the timing, rendered to the render file
// on 1 and 8 threads. Reports seconds of rendering per second of audio and
// the log-spectral distance in dB between the mix and its render
// (2,048-sample Hann frames, hop 512): the quality users hear.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "analysis_bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "analysis/analysis_internal.h"
#include "audio/audio.h"
#include "../tests/audio/measure_fft.h"

namespace {

using namespace synthetic_audio;

constexpr double kSeconds = 60.0;
constexpr size_t kFrame = 2048;
constexpr size_t kHop = 512;

struct Setup {
    bench_support::BenchHome home;
    std::vector<double> source;
    int32_t track = -1;
    Setup() {
        source = mix(kSeconds);
        const std::string path = saveMonoWave(home.folder() + "/mix.wav", source);
        analysis_bench::prepareRun(8);
        gAnalysisPolyphony = 12;
        if (startAnalysisRun(utf8ToUtf16(path).c_str(), 0.0, false)) {
            (void)waitForAnalysisRunEnd(3600000);
        }
        track = gCurrentTrack;
        headlessUiHost().echoToStderr = true;   // a failed render tells why
        initFolders();
        createDataFolders(false);   // the render file lives in the shared data folder
        installAudioHooks();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Mean over frames of the RMS over bins of the level difference in dB; bins
// more than 80 dB below full scale in both count at that floor.
double logSpectralDistance(const std::vector<double>& a, const std::vector<float>& b) {
    const double floorPower = std::pow(10.0, -80.0 / 10.0) * kFrame * kFrame / 4.0;
    double total = 0.0;
    int32_t frames = 0;
    std::vector<std::complex<double>> x(kFrame);
    std::vector<std::complex<double>> y(kFrame);
    for (size_t start = 0; start + kFrame <= std::min(a.size(), b.size()); start += kHop) {
        for (size_t i = 0; i < kFrame; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame);
            x[i] = a[start + i] * w;
            y[i] = b[start + i] / 32767.0 * w;
        }
        measure::fft(x);
        measure::fft(y);
        double sum = 0.0;
        for (size_t k = 1; k < kFrame / 2; ++k) {
            const double p = std::max(std::norm(x[k]), floorPower);
            const double q = std::max(std::norm(y[k]), floorPower);
            const double d = 10.0 * std::log10(p / q);
            sum += d * d;
        }
        total += std::sqrt(sum / (kFrame / 2 - 1));
        ++frames;
    }
    return frames > 0 ? total / frames : 0.0;
}

void renderMix(benchmark::State& state) {
    Setup& s = setup();
    gLogicalProcessorCount = static_cast<int32_t>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!renderRangeToWaveFile(0.0f, static_cast<float>(kSeconds), nullptr, nullptr, state.range(0) == 1, true,
                                   static_cast<int32_t>(kRate), 1, 32, s.track)) {
            state.SkipWithError(("the render failed: " + utf16ToUtf8(waveFileErrorText())).c_str());
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realTimeFactor"] = kSeconds / seconds;
    state.counters["notes"] = gTracks[s.track].noteLists[0].count;
    // The quality of the render (outside the timing).
    std::vector<float> rendered(static_cast<size_t>(kSeconds * kRate), 0.0f);
    float* channels[2] = {rendered.data(), rendered.data()};
    setPlaybackFormat(static_cast<int32_t>(kRate), 1, 32);
    renderBlock(channels, 0, static_cast<int32_t>(rendered.size()), 1, nullptr, false, true, s.track, nullptr,
                false, 0, 0);
    state.counters["logSpectralDistanceDb"] = logSpectralDistance(s.source, rendered);
}

BENCHMARK(renderMix)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
