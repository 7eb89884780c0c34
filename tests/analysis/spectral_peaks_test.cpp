// The spectral peaks of a block: measured frequencies and levels, the floor
// that ends a frame's picking, the side lobes of stronger peaks left out, the
// stereo merge of the spectrum grid, the tidy-up of near peaks and the
// removal of mains hum.
#include <algorithm>
#include <cmath>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using SpectralPeaks = SpectralFixture;

std::vector<HarnessFrame> peaksOf(int32_t track, const std::vector<std::vector<float>>& channels,
                                  uint16_t mode = 12) {
    std::vector<HarnessFrame> frames;
    EXPECT_TRUE(analyseSynthesisedBlock(track, channels, kRate, mode, &frames));
    return frames;
}

const SpectralPeak* loudest(const HarnessFrame& frame) {
    const SpectralPeak* best = nullptr;
    for (const SpectralPeak& p : frame.peaks) {
        best = (best == nullptr || p.level > best->level) ? &p : best;
    }
    return best;
}

TEST_F(SpectralPeaks, AToneIsMeasuredToATenthOfAHertzInEveryFrame) {
    const auto frames = peaksOf(track, {synthesise({{440.0, 0.5}}, 2.0)});
    ASSERT_FALSE(frames.empty());
    const float expected = amplitudeToLevel(0.5f * 32767.0f);
    for (const HarnessFrame& f : frames) {
        SCOPED_TRACE(f.frame);
        const SpectralPeak* p = loudest(f);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->frequency, 440.0f, 0.1f);
        EXPECT_NEAR(p->pitch, 69.0f, 0.01f);
        EXPECT_NEAR(p->level, expected, 0.01f * expected);
        EXPECT_EQ(p->pan, 0);
        EXPECT_GT(p->reference, 0.0f);   // the bin it was measured from
    }
}

double belowLoudest(const HarnessFrame& frame, const SpectralPeak& p) {
    return 20.0 * std::log10(levelToAmplitude(p.level) / levelToAmplitude(loudest(frame)->level));
}

TEST_F(SpectralPeaks, ASineLeavesNoPeaksOnTheSideLobesOfTheWindows) {
    // Measured on their own, the bins around a loud sine settle on the side
    // lobes of the measurement window (411, 493, 512 .. Hz, 31.5 dB and more
    // below 440 Hz) in every frame.
    const auto frames = peaksOf(track, {synthesise({{440.0, 0.5}}, 2.0)});
    ASSERT_FALSE(frames.empty());
    const float expected = amplitudeToLevel(0.5f * 32767.0f);
    for (const HarnessFrame& f : frames) {
        SCOPED_TRACE(f.frame);
        const SpectralPeak* sine = loudest(f);
        ASSERT_NE(sine, nullptr);
        EXPECT_NEAR(sine->frequency, 440.0f, 0.1f);
        EXPECT_NEAR(sine->level, expected, 0.01f * expected);
        for (const SpectralPeak& p : f.peaks) {
            if (&p != sine) {
                EXPECT_GT(std::fabs(p.frequency - 440.0f), 100.0f)
                    << p.frequency << " Hz, " << belowLoudest(f, p) << " dB";
            }
        }
    }
}

TEST_F(SpectralPeaks, AWeakPartialBesideALoudOneIsKeptAboveItsLeakage) {
    // 60 Hz above 440 Hz is 3.8 resolution widths of the window that
    // measures 500 Hz: the sine's side lobes there lie about 43 dB down and
    // the bound 3 dB above them. Under it a partial counts as leakage; above
    // it, it is a partial of its own at its own level.
    struct Case {
        const char* name;
        double belowDb;
        bool kept;
    };
    const Case cases[] = {{"25 dB below", 25.0, true}, {"34 dB below", 34.0, true}, {"46 dB below", 46.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames =
            peaksOf(track, {synthesise({{440.0, 0.5}, {500.0, 0.5 * std::pow(10.0, -c.belowDb / 20.0)}}, 2.0)});
        ASSERT_FALSE(frames.empty());
        for (const HarnessFrame& f : frames) {
            SCOPED_TRACE(f.frame);
            ASSERT_NE(loudest(f), nullptr);
            EXPECT_NEAR(loudest(f)->frequency, 440.0f, 0.1f);
            const auto weak = std::find_if(f.peaks.begin(), f.peaks.end(), [](const SpectralPeak& p) {
                return std::fabs(p.frequency - 500.0f) < 7.0f;
            });
            ASSERT_EQ(weak != f.peaks.end(), c.kept);
            if (c.kept) {
                // The louder partial's leakage beats with the weak one.
                EXPECT_NEAR(belowLoudest(f, *weak), -c.belowDb, 3.0);
            }
        }
    }
}

TEST_F(SpectralPeaks, APeakIsLeakageOnlyNearAStrongerPeakAndUnderItsSideLobes) {
    ASSERT_NE(openHarness({std::vector<float>(1000, 0.0f)}), nullptr);
    // A peak measured from the 390 Hz bin is measured over 3,585 samples:
    // one resolution width is 12.3 Hz. The bound is 28.5 dB below the
    // stronger peak up to 2.5 widths, then 18 dB lower per octave.
    ASSERT_EQ(measureWindowLength(369.0f, false), 3585);
    const double width = kRate / 3585.0;
    const float strongLevel = amplitudeToLevel(0.5f * 32767.0f);
    constexpr int16_t kLeft = -32767;
    constexpr int16_t kRight = 32767;
    struct Case {
        const char* name;
        double widths;    // below 440 Hz
        double belowDb;   // under the stronger peak
        int16_t strongPan;
        int16_t pan;
        uint32_t passes;
        bool leakage;
    };
    const Case cases[] = {
        {"the first side lobe, 31.5 dB down", 2.4, 31.5, 0, 0, 1, true},
        {"1.5 dB under the bound at 2.4 widths", 2.4, 30.0, 0, 0, 1, true},
        {"1.5 dB over the bound at 2.4 widths", 2.4, 27.0, 0, 0, 1, false},
        {"inside the main lobe, 20 dB down", 1.0, 20.0, 0, 0, 1, false},
        {"1.5 dB under the bound at 6 widths", 6.0, 52.8, 0, 0, 1, true},
        {"1.5 dB over the bound at 6 widths", 6.0, 49.8, 0, 0, 1, false},
        {"80 dB down within the reach (11.5 widths)", 11.5, 80.0, 0, 0, 1, true},
        {"90 dB down beyond the reach (12.5 widths)", 12.5, 90.0, 0, 0, 1, false},
        {"the other channel: no leakage", 2.4, 40.0, kLeft, kRight, 3, false},
        {"the same channel", 2.4, 30.0, kLeft, kLeft, 3, true},
        {"a left partial in the mix: half its level, 5.5 dB under the bound", 2.4, 40.0, kLeft, 0, 3, true},
        {"a left partial in the mix: half its level, 1.5 dB over the bound", 2.4, 33.0, kLeft, 0, 3, false},
        {"mono: pans do not count", 2.4, 30.0, kLeft, kRight, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpectralPeak> strong = makePeaks({{440.0f, strongLevel, c.strongPan}});
        SpectralPeak peak = makePeaks({{static_cast<float>(440.0 - c.widths * width),
                                        amplitudeToLevel(static_cast<float>(levelToAmplitude(strongLevel) *
                                                                            std::pow(10.0, -c.belowDb / 20.0))),
                                        c.pan}})[0];
        peak.reference = 390.0f;
        EXPECT_EQ(explainedBySideLobe(peak, strong.data(), 1, c.passes), c.leakage);
        // A louder peak is never the leakage of a weaker one.
        EXPECT_FALSE(explainedBySideLobe(strong[0], &peak, 1, c.passes));
    }
}

TEST_F(SpectralPeaks, FramePeaksAreSortedByLevelAndNeverCloserThanSevenHertz) {
    const auto frames = peaksOf(
        track, {synthesise(joined({harmonicSeries(110.0, 1, 20, 0.3), harmonicSeries(261.63, 1, 10, 0.15),
                                   harmonicSeries(329.63, 1, 10, 0.15)}),
                           2.0)});
    for (const HarnessFrame& f : frames) {
        SCOPED_TRACE(f.frame);
        for (size_t i = 1; i < f.peaks.size(); ++i) {
            EXPECT_GE(f.peaks[i - 1].level, f.peaks[i].level);
        }
        for (size_t i = 0; i < f.peaks.size(); ++i) {
            for (size_t j = i + 1; j < f.peaks.size(); ++j) {
                EXPECT_GE(std::fabs(f.peaks[i].frequency - f.peaks[j].frequency), 7.0f);
            }
        }
    }
}

TEST_F(SpectralPeaks, PickingEndsAtTheFirstBinBelowTheAmplitudeFloor) {
    ASSERT_NE(openHarness({std::vector<float>(100000, 0.0f)}), nullptr);
    const int32_t frame = context->firstFrame;
    BinPeak* bins = context->spectralRows[0];
    const float unit = 2.0f * static_cast<float>(gFftSize) * 0.7071067812f;   // a normalised amplitude of 1
    bins[10] = {0.5f * unit, 118.0f, 0, 0.0f};
    bins[20] = {0.4f * unit, 226.0f, 0, 0.0f};
    context->peakWork[0] = 10;   // the strongest first
    context->peakWork[1] = 20;
    int32_t cursor = -1;
    SpectralPeak peak;
    EXPECT_FALSE(measureNextPeak(context, frame, &peak, &cursor));
    bins[10].amplitude = 5.0f * unit;
    cursor = -1;
    // A usable bin is measured (silence gives an empty result) and consumed.
    EXPECT_TRUE(measureNextPeak(context, frame, &peak, &cursor));
    EXPECT_EQ(peak.frequency, 0.0f);
    EXPECT_EQ(bins[10].amplitude, 0.0f);
}

TEST_F(SpectralPeaks, StereoBinsMergeIntoTheMixWithTheirPan) {
    // A 1000 Hz partial in either channel. Detuned a little in the right
    // channel (as a chorus does), its maximum there lies in the next bin, yet
    // the right channel holds it: the partial is centred. Only a partial the
    // other channel lacks sits on its side. Peaks keep a pan only when heard
    // in one channel.
    enum class Pan { HardLeft, ByLevels, Centred };
    struct Case {
        const char* name;
        std::vector<Partial> left;
        std::vector<Partial> right;
        Pan pan;
    };
    const Case cases[] = {
        {"left only: panned hard left", {{1000.0, 0.4}}, {}, Pan::HardLeft},
        {"both, left louder: panned by their levels", {{1000.0, 0.4}}, {{1000.0, 0.1}}, Pan::ByLevels},
        {"right maximum in the next bin: centred", {{1000.0, 0.4}}, {{1008.0, 0.3}}, Pan::Centred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openHarness({synthesise(c.left, 2.2), synthesise(c.right, 2.2)}), nullptr);
        std::vector<HarnessFrame> frames;
        runBlockHarness(context, &frames);
        const int32_t row = gBlockFrames / 2;
        const BinPeak* mix = context->spectralRows[0] + static_cast<ptrdiff_t>(row) * gFftSize;
        const BinPeak* left = context->spectralRows[1] + static_cast<ptrdiff_t>(row) * gFftSize;
        const int32_t bin = static_cast<int32_t>(1000.0f / gFftBinWidth - 1.0f + 0.5f);
        ASSERT_GT(mix[bin].frequency, 0.0f);
        EXPECT_NEAR(mix[bin].frequency, left[bin].frequency, 1.0f);
        const SpectralPeak* peak = nullptr;
        for (const SpectralPeak& p : frames[static_cast<size_t>(row)].peaks) {
            peak = std::fabs(p.frequency - 1004.0f) < 5.0f ? &p : peak;
        }
        ASSERT_NE(peak, nullptr);
        switch (c.pan) {
        case Pan::HardLeft:
            EXPECT_EQ(mix[bin].pan, -32767);
            EXPECT_EQ(peak->pan, -32767);
            break;
        case Pan::ByLevels: {
            const float e = left[bin].amplitude;
            const float f = context->spectralRows[2][static_cast<ptrdiff_t>(row) * gFftSize + bin].amplitude;
            EXPECT_EQ(mix[bin].pan, panFromLevels(e, f));
            EXPECT_LT(mix[bin].pan, -18432);   // measured in the left view
            EXPECT_EQ(peak->pan, 0);
            break;
        }
        case Pan::Centred:
            EXPECT_EQ(mix[bin].pan, 0);
            EXPECT_EQ(peak->pan, 0);
            break;
        }
        closeHarness();
    }
}

int32_t humPeaks(const std::vector<HarnessFrame>& frames, size_t from, size_t to) {
    int32_t count = 0;
    for (size_t i = from; i < to && i < frames.size(); ++i) {
        for (const SpectralPeak& p : frames[i].peaks) {
            count += std::fabs(p.frequency - 50.0f) <= 5.0f ? 1 : 0;
        }
    }
    return count;
}

TEST_F(SpectralPeaks, SteadyQuietHumIsRemovedAndLouderOrBriefHumKept) {
    // A tone at -20 dBFS; hum 40 dB below it lies under half the level of
    // amplitude 128 (the hum limit) and sounds through the block.
    const std::vector<float> tone = synthesise({{440.0, 0.1}}, 2.0);
    struct Case {
        const char* name;
        double humAmplitude;
        double humSeconds;   // from the start of the signal
        bool kept;
    };
    const Case cases[] = {
        {"steady hum 40 dB below the tone", 0.001, 2.0, false},
        {"steady hum 20 dB below the tone: louder than any hum", 0.01, 2.0, true},
        {"a burst in the first fifth of the block: not steady", 0.001, 0.95, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> signal = tone;
        const std::vector<float> hum = synthesise({{50.0, c.humAmplitude}}, c.humSeconds);
        for (size_t i = 0; i < hum.size(); ++i) {
            signal[i] += hum[i];
        }
        const auto frames = peaksOf(track, {signal});
        const size_t firstTwelve = 12;
        EXPECT_EQ(humPeaks(frames, 0, firstTwelve) > 0, c.kept);
        if (!c.kept) {
            EXPECT_EQ(humPeaks(frames, 0, frames.size()), 0);
        }
    }
}

}  // namespace
