// The FFT wrappers, the window builders and the frame spectra of the peak
// pass: resolutions, the peak threshold and the centroid frequency of a peak.
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "spectral_test_support.h"

using namespace spectral_test;

namespace {

using FrameSpectra = SpectralFixture;

// Checks the forward transform against a direct sum over all n samples with the factor exp(-2 pi i
// k t / n) and no scaling, so both the sign of the exponent and the gain of the wrapper are fixed
// here.
TEST(FftWrappers, RealFftMatchesTheDiscreteFourierTransformAndInvertsBack) {
    constexpr int32_t n = 16;
    std::vector<double> x(n);
    for (int32_t i = 0; i < n; ++i) {
        // The second term steps through 0, 0.5, 1, 0.25, 0.75 and repeats, which adds an offset
        // and breaks any symmetry. Real and imaginary parts are then both non-zero in general, so
        // a swapped or negated part shows up.
        x[static_cast<size_t>(i)] = std::sin(0.7 * i) + 0.25 * ((i * 7) % 5) - 0.5;
    }
    std::vector<Complex> bins(n);
    FftPlan* plan = newRealFftPlan(n);
    ASSERT_NE(plan, nullptr);
    realFft(bins.data(), x.data(), n, plan);
    for (int32_t k = 0; k < n; ++k) {
        std::complex<double> expected = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            expected += x[static_cast<size_t>(i)] * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
        }
        SCOPED_TRACE(k);
        // kissfft is the single-precision build.
        EXPECT_NEAR(bins[static_cast<size_t>(k)].re, expected.real(), 1e-5);
        EXPECT_NEAR(bins[static_cast<size_t>(k)].im, expected.imag(), 1e-5);
    }
    // A real input has a conjugate-symmetric spectrum. Bins 9..15 must equal the conjugates of
    // bins 7..1 exactly, not just within the tolerance above, so callers may read either half.
    for (int32_t k = n / 2 + 1; k < n; ++k) {
        EXPECT_EQ(bins[static_cast<size_t>(k)].re, bins[static_cast<size_t>(n - k)].re);
        EXPECT_EQ(bins[static_cast<size_t>(k)].im, -bins[static_cast<size_t>(n - k)].im);
    }
    // A null plan is allowed and must give the same result as a prepared one.
    std::vector<Complex> unplanned(n);
    realFft(unplanned.data(), x.data(), n, nullptr);
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(unplanned[static_cast<size_t>(k)].re, bins[static_cast<size_t>(k)].re);
    }
    // The round trip must have unit gain. kissfft itself does not scale, so a bare forward and
    // inverse pair would return 16 times the input; the division by n belongs to the wrappers.
    std::vector<double> back(n);
    FftPlan* inverse = newInverseRealFftPlan(n);
    inverseRealFft(back.data(), bins.data(), n, inverse);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(back[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-5);
    }
    freeFftPlan(plan);
    freeFftPlan(inverse);
    EXPECT_EQ(newRealFftPlan(15), nullptr);   // odd sizes have no real plan
}

// The bins are converted in place: re becomes the magnitude and im the phase in radians. The
// second value has a zero real part, where a plain im / re would divide by zero; the expected
// phase is -pi / 2.
TEST(FftWrappers, MagnitudeAndPhaseReplaceEachBin) {
    Complex values[] = {{3.0, 4.0}, {0.0, -2.0}};
    toMagnitudePhase(values, 2);
    EXPECT_DOUBLE_EQ(values[0].re, 5.0);
    EXPECT_DOUBLE_EQ(values[0].im, std::atan2(4.0, 3.0));
    EXPECT_DOUBLE_EQ(values[1].re, 2.0);
    EXPECT_DOUBLE_EQ(values[1].im, -std::numbers::pi / 2.0);
}

// At the ends of a symmetric Blackman-Harris window the cosine terms alternate in sign and leave
// 0.00006; at the centre they all add up to 1.
TEST(Windows, BlackmanHarrisAndKaiserHaveTheirDefiningValues) {
    double bh[5];
    fillBlackmanHarrisWindow(bh, 5);
    EXPECT_NEAR(bh[0], 0.35875 - 0.48829 + 0.14128 - 0.01168, 1e-12);
    EXPECT_NEAR(bh[2], 0.35875 + 0.48829 + 0.14128 + 0.01168, 1e-12);
    EXPECT_NEAR(bh[1], bh[3], 1e-12);

    EXPECT_DOUBLE_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-12);
    struct Case {
        int32_t n;
        double beta;
    };
    // One odd length, one even length and beta 0 cover the three shapes checked below: a sample on
    // the centre, a middle pair beside it, and the flat window.
    for (const Case c : {Case{7, 5.0}, Case{8, 5.0}, Case{6, 0.0}}) {
        SCOPED_TRACE(c.n);
        std::vector<double> w(static_cast<size_t>(c.n));
        fillKaiserWindow(w.data(), c.n, c.beta);
        for (int32_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(w[static_cast<size_t>(i)], w[static_cast<size_t>(c.n - 1 - i)], 1e-12);
            EXPECT_LE(w[static_cast<size_t>(i)], 1.0);
        }
        if (c.n % 2 == 1) {
            EXPECT_DOUBLE_EQ(w[static_cast<size_t>(c.n / 2)], 1.0);   // sqrt(1 - 0) at the centre
        } else {
            // For n = 8 the sample at index 4 lies 0.5 from the centre, and 0.5 / (n / 2) = 1/8.
            // The half width is n / 2, not (n - 1) / 2, which would give 1/7.
            const double r = 1.0 / c.n;   // the middle pair sits half a sample off
            EXPECT_NEAR(w[static_cast<size_t>(c.n / 2)], besselI0(c.beta * std::sqrt(1.0 - r * r)) / besselI0(c.beta),
                        1e-12);
        }
        // With beta 0 the numerator and the denominator are both I0(0) = 1, so even the edge
        // sample is 1.
        if (c.beta == 0.0) {
            EXPECT_DOUBLE_EQ(w[0], 1.0);
        }
    }
}

// Each window is zero-padded to twice its length, so the bin width follows from the FFT length of
// 4,096 and not from the 2,048 samples of the window.
TEST_F(FrameSpectra, At44100HzTheResolutionsUse2048And4096SampleWindows) {
    ASSERT_NE(openHarness({synthesise({{1000.0, 0.5}}, 1.0)}), nullptr);
    EXPECT_EQ(gFftSize, 2048);
    EXPECT_EQ(gSpectrumWindows[1].length, 2048);
    EXPECT_EQ(gSpectrumWindows[1].fftLength, 4096);
    EXPECT_EQ(gSpectrumWindows[2].length, 4096);
    EXPECT_EQ(gSpectrumWindows[2].fftLength, 8192);
    EXPECT_NEAR(gFftBinWidth, 44100.0 / 4096.0, 1e-3);   // 10.77 Hz
}

// The row of one frame after computeFrameSpectra.
std::vector<BinPeak> frameRow(AnalysisContext* context, int32_t frame) {
    // Both plans start as null and are freed after the call, so no plan is carried from one row to
    // the next.
    FftPlan* plans[2] = {nullptr, nullptr};
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // and the row is still read.
    EXPECT_TRUE(computeFrameSpectra(context, 0, frame * analysisHop(), plans));
    freeFftPlan(plans[0]);
    freeFftPlan(plans[1]);
    // Rows are stored relative to firstFrame, gFftSize entries each: frame firstFrame + 10 starts
    // at entry 20,480. The cast comes before the product so that it is computed in the wide type.
    const BinPeak* row = context->spectralRows[0] + static_cast<ptrdiff_t>(frame - context->firstFrame) * gFftSize;
    // Returns a copy, because a later call for the same frame writes to the same row.
    return std::vector<BinPeak>(row, row + gFftSize);
}

TEST_F(FrameSpectra, APeakGetsTheCentroidFrequencyOfItsBinAndNeighbours) {
    struct Case {
        const char* name;
        double hz;
    };
    const Case cases[] = {{"1 kHz, resolution 1 only", 1000.0}, {"150 Hz, both resolutions", 150.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openHarness({synthesise({{c.hz, 0.25}}, 2.0)}), nullptr);
        const std::vector<BinPeak> row = frameRow(context, context->firstFrame + 10);
        const BinPeak* strongest = &row[0];
        for (const BinPeak& b : row) {
            strongest = b.amplitude > strongest->amplitude ? &b : strongest;
        }
        // A three-bin centroid of a Hann main lobe lands within a bin.
        EXPECT_NEAR(strongest->frequency, c.hz, gFftBinWidth / 2.0);
        // The expected height is 8,191.75 * 1,024, about 8.39 million. The 20 % margin leaves room
        // for a tone between two bin centres, as 1 kHz is at bin 92.88.
        EXPECT_NEAR(strongest->amplitude, 0.25 * 32767.0 * gFftSize / 2.0, 0.2 * 0.25 * 32767.0 * gFftSize / 2.0);
    }
}

TEST_F(FrameSpectra, AToneJustBelowThePeakThresholdLeavesItsRowEmpty) {
    // A sine of amplitude A at a bin centre scales to A N / 2; the threshold
    // is 11.3137085 N, so amplitudes below 22.6 make no peak.
    const double hz = 93.0 * kRate / 4096.0;   // bin 93 of resolution 1, above 220 Hz
    struct Case {
        double amplitude;   // 16-bit scale
        bool peak;
    };
    // With N = 2,048 the threshold is about 23,170. Amplitude 21 reaches 21 * 1,024 = 21,504 and
    // stays below it; 25 reaches 25,600 and passes.
    for (const Case c : {Case{21.0, false}, Case{25.0, true}}) {
        SCOPED_TRACE(c.amplitude);
        ASSERT_NE(openHarness({synthesise({{hz, c.amplitude / 32767.0}}, 2.0)}), nullptr);
        const std::vector<BinPeak> row = frameRow(context, context->firstFrame + 20);
        int32_t peaks = 0;
        for (const BinPeak& b : row) {
            peaks += b.amplitude > 0.0f ? 1 : 0;
        }
        EXPECT_EQ(peaks > 0, c.peak);
    }
}

TEST_F(FrameSpectra, ResettingTheCacheEmptiesEveryEntry) {
    ASSERT_NE(openHarness({synthesise({{440.0, 0.25}}, 1.0)}), nullptr);
    frameRow(context, context->firstFrame + 4);
    int32_t valid = 0;
    for (int32_t h = 0; h < gBlockHops; ++h) {
        valid += context->spectrumCache[0][1][h].state == kSpectrumValid ? 1 : 0;
    }
    // Computing one frame fills one entry. Without this check the loop after the reset could pass
    // on a cache that was never filled.
    EXPECT_EQ(valid, 1);
    resetSpectrumCache(context);
    for (int32_t r = 0; r < kSpectrumResolutions; ++r) {
        for (int32_t h = 0; h < gBlockHops; ++h) {
            EXPECT_EQ(context->spectrumCache[0][r][h].state, kSpectrumEmpty);
        }
    }
}

TEST_F(FrameSpectra, ACachedSpectrumGivesTheSameRowAsAComputedOne) {
    ASSERT_NE(openHarness({synthesise(harmonicSeries(220.0, 1, 10, 0.2), 2.0)}), nullptr);
    const int32_t frame = context->firstFrame + 7;
    const std::vector<BinPeak> computed = frameRow(context, frame);
    const std::vector<BinPeak> cached = frameRow(context, frame);   // the entry is valid now
    ASSERT_EQ(computed.size(), cached.size());
    for (size_t b = 0; b < computed.size(); ++b) {
        // There is no tolerance here: reusing an entry must not scale or convert its values a
        // second time.
        EXPECT_EQ(computed[b].amplitude, cached[b].amplitude);
        EXPECT_EQ(computed[b].frequency, cached[b].frequency);
    }
}

}  // namespace
