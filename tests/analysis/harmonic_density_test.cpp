// The harmonic density table of the run's wave file: one value per block of
// the clipped bin magnitudes of every other FFT window, and its failure.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis_test_support.h"
#include "spectral_test_support.h"

namespace {

using HarmonicDensity = spectral_test::SpectralFixture;

TEST_F(HarmonicDensity, SilenceGivesTheBinFloorForEveryWindowInsideTheFile) {
    TempDir dir;
    // One second of silence at 44.1 kHz: windows of 4,096 samples every
    // 8,192 fit five times (the sixth would end at 45,056).
    writeFileBytes(dir.file("silence.wav"),
                   analysis_test::waveBytes({std::vector<double>(44100, 0.0)}, spectral_test::kRate, 16));
    WaveFormatRecord format{};
    format.formatTag = kWaveFormatPcm;
    format.channels = 1;
    format.samplesPerSecond = spectral_test::kRate;
    format.bitsPerSample = 16;
    format.blockAlign = 2;
    gRunWaveFormat = &format;
    wideCopy(gAnalysisWavePath, kMaxPath, dir.wideFile("silence.wav").c_str());
    ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}), nullptr);

    const int32_t bins = densityBinCount();
    ASSERT_EQ(bins, 2048);
    // Eight window lengths per block of 64 frames of 512 samples; every other one is read.
    const float perWindow = 4.0f * static_cast<float>(bins - 3);
    float total = -1.0f;
    float* table = TLCreateHarmonicDensityTable(3, &total);
    ASSERT_NE(table, nullptr);
    EXPECT_FLOAT_EQ(table[0], 4.0f * perWindow);
    EXPECT_FLOAT_EQ(table[1], perWindow);
    EXPECT_EQ(table[2], 0.0f);   // beyond the file
    EXPECT_FLOAT_EQ(total, 5.0f * perWindow);
    std::free(table);
    gRunWaveFormat = nullptr;
}

TEST_F(HarmonicDensity, AFileThatCannotBeOpenedGivesNoTableAndAMessage) {
    wideCopy(gAnalysisWavePath, kMaxPath, u"/nonexistent/zelt/missing.wav");
    ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}), nullptr);
    float total = -1.0f;
    EXPECT_EQ(TLCreateHarmonicDensityTable(4, &total), nullptr);
    EXPECT_EQ(total, 0.0f);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_EQ(host->boxes()[0].text, u"Input Wave file could not be opened by TLCreateHarmonicDensityTable (1)");
}

}  // namespace
