// The harmonic density table: how much spectral content each analysis block
// of the run's wave file holds, as the sum of the clipped bin magnitudes of
// short FFT windows inside the block. Reads the file itself under
// gWaveFileMutex, apart from the worker pool.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/analysis_spectra.h"

namespace {

// The FFT's half-length is the largest power of two from 4 to 32,768 not
// above rate / 15 (at most 1/15 s of audio).
constexpr double kRatePerBin = 15.0;
constexpr int32_t kLeastBins = 4;
constexpr int32_t kMostBins = 32768;
// Every bin counts at least this much (the floor of a silent window).
constexpr double kBinFloor = 4.0;
constexpr double kBinScale = 0.7071067812;
// Bins 0, 1 and the top two are left out.
constexpr int32_t kFirstBin = 2;

}  // namespace

int32_t densityBinCount() {
    const double rate = analysisSampleRate();
    const auto limit = static_cast<int64_t>(rate / kRatePerBin + 0.5001);
    if (limit < kLeastBins) {
        return 2;
    }
    int32_t bins = kLeastBins;
    while (bins < kMostBins && static_cast<int64_t>(bins) * 2 <= limit) {
        bins *= 2;
    }
    return bins;
}

float* TLCreateHarmonicDensityTable(int32_t blockCount, float* total) {
    *total = 0.0f;
    const int32_t c = densityBinCount();
    const int32_t d = 2 * c;
    const int32_t hop = analysisHop();
    const int32_t perBlock = hop * gBlockFrames / d;
    FftPlan* plan = newRealFftPlan(d);

    gWaveFileMutex->lock();
    WaveFileRecord file{};
    if (wioFileOpen(&file, gAnalysisWavePath, 0) != kWaveOpenOk) {
        gWaveFileMutex->unlock();
        freeFftPlan(plan);
        showMessageBox(0, u"Input Wave file could not be opened by TLCreateHarmonicDensityTable (1)");
        return nullptr;
    }
    auto* result = static_cast<float*>(std::calloc(static_cast<size_t>(std::max(blockCount, 1)), sizeof(float)));
    auto* input = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(d)));
    auto* bins = static_cast<Complex*>(std::malloc(sizeof(Complex) * static_cast<size_t>(d)));
    auto* samples = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(d)));
    std::vector<double> window(static_cast<size_t>(d));
    if (result == nullptr || input == nullptr || bins == nullptr || samples == nullptr || plan == nullptr ||
        blockCount <= 0) {
        wioFileClose(&file);
        gWaveFileMutex->unlock();
        freeFftPlan(plan);
        std::free(result);
        std::free(input);
        std::free(bins);
        std::free(samples);
        return nullptr;
    }
    fillHannWindow(window.data(), static_cast<uint32_t>(d));
    const int32_t channels = std::max<int32_t>(file.format.channels, 1);
    const int32_t width = std::max<int32_t>(file.format.bitsPerSample / 8, 1);
    const bool eightBit = file.format.bitsPerSample == 8;
    float sum = 0.0f;
    int64_t position = 0;
    int64_t windowIndex = 0;
    const int64_t windows = static_cast<int64_t>(blockCount) * std::max(perBlock, 1);
    std::fseek(file.handle, file.dataOffset, SEEK_SET);
    while (d + position <= file.frames && windowIndex < windows) {
        readChannelPassSamples(&file, samples, d * width, 0);
        for (int32_t i = 0; i < d; ++i) {
            double x;
            if (eightBit) {
                x = (static_cast<int32_t>(reinterpret_cast<const uint8_t*>(samples)[i]) - 128) * 256.0;
            } else {
                x = samples[i];
            }
            input[i] = x * window[static_cast<size_t>(i)];
        }
        realFft(bins, input, d, plan);
        toMagnitudePhase(bins, d);
        double s = 0.0;
        for (int32_t k = kFirstBin; k <= c - 2; ++k) {
            s += std::max(kBinFloor, std::sqrt(bins[k].re / (2.0 * c) / kBinScale));
        }
        const int64_t block = windowIndex / std::max(perBlock, 1);
        if (block < blockCount) {
            result[block] += static_cast<float>(s);
        }
        sum += static_cast<float>(s);
        position += 4 * c;
        std::fseek(file.handle, file.dataOffset + static_cast<long>(position * width * channels), SEEK_SET);
        windowIndex += 2;
    }
    freeFftPlan(plan);
    wioFileClose(&file);
    gWaveFileMutex->unlock();
    std::free(input);
    std::free(bins);
    std::free(samples);
    *total = sum;
    return result;
}
