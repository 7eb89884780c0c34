// Frequency, time and amplitude estimates from short-time spectra, and their windows.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/spectral_estimation.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The complex DFT of a real frame, as (real, imaginary) pairs.
std::vector<double> dft(const std::vector<double>& frame) {
    // This sums every bin directly, so n samples cost n squared steps, which is fine for the 64
    // used here. The exponent's minus sign makes it the forward transform, and phase counts from
    // sample 0 of the frame.
    const size_t n = frame.size();
    std::vector<double> out(2 * n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (size_t t = 0; t < n; ++t) {
            sum += frame[t] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * t) / n);
        }
        out[2 * k] = sum.real();
        out[2 * k + 1] = sum.imag();
    }
    return out;
}

}  // namespace

// Equal phases mean a measured advance of zero, known only up to whole turns. With overlap 4, bin
// k is expected to advance k/4 turn, so its result is the multiple of 4 nearest to k, times the
// bin width 2.5. Bin 3 gives 4 x 2.5 = 10. Bins 2 and 6 lie exactly halfway and go up, to 4 and 8.
TEST(SpectralEstimation, PhaseVocoderReducesToTheNearestAdvance) {
    const float phases[10] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    float out[10];
    phaseVocoderFrequencies(10, phases, phases, out, 4, 2.5);
    const double want[10] = {0, 0, 4, 4, 4, 4, 8, 8, 8, 8};
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(out[i], want[i] * 2.5, 1e-4) << i;
    }
}

TEST(SpectralEstimation, PhaseVocoderFindsAToneBetweenBins) {
    // A tone at 10.3 bins, hop of a quarter of the FFT size: its phase advances
    // by 2pi x 10.3 / 4 per hop.
    const int n = 16;
    std::vector<float> previous(n, 0.0f), current(n);
    for (int i = 0; i < n; ++i) {
        // The advance of 2.575 turns is stored as -0.425 turn, as a measured phase would be. Bins
        // 9, 10 and 11 expect 2.25, 2.5 and 2.75 turns, each within half a turn of 2.575, so all
        // three recover 10.3 x 10 = 103.
        current[i] = static_cast<float>(std::remainder(2.0 * kPi * 10.3 / 4.0, 2.0 * kPi));
    }
    std::vector<float> out(n);
    phaseVocoderFrequencies(n, current.data(), previous.data(), out.data(), 4, 10.0);
    for (int i = 9; i <= 11; ++i) {
        EXPECT_NEAR(out[i], 103.0, 1e-3) << i;
    }
}

TEST(SpectralEstimation, PhaseVocoderWithoutOverlapWritesNothing) {
    const float phases[3] = {1, 2, 3};
    float out[3] = {-7, -7, -7};
    for (int overlap : {0, -4}) {
        phaseVocoderFrequencies(3, phases, phases, out, overlap, 1.0);
        for (float v : out) {
            EXPECT_EQ(v, -7.0f);
        }
    }
}

TEST(SpectralEstimation, DerivativeRatioEdges) {
    const double rate = 1000.0;
    // The -1 marks bins that are never written: a computed result for magnitude 1 and derivative 0
    // would be 0, so bins 0 to 4 still holding -1 proves they were skipped.
    std::vector<float> magnitude(8, 1.0f), derivative(8, 0.0f), out(8, -1.0f);
    magnitude[5] = 0.0f;      // a silent bin
    derivative[5] = 3.0f;
    derivative[6] = static_cast<float>(2.0 * rate * 0.5);   // ratio 0.5
    derivative[7] = static_cast<float>(2.0 * rate * 4.0);   // ratio 4: no arcsine
    const std::vector<float> given = magnitude;
    derivativeRatioFrequencies(8, magnitude.data(), derivative.data(), out.data(), rate);
    EXPECT_EQ(magnitude, given);            // the caller's magnitudes stay
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i], -1.0f) << i;      // untouched
    }
    // A zero magnitude must give 0 and not the infinity of 3 / 0; a ratio above 1 gives 0 as well,
    // where the arcsine would be NaN.
    EXPECT_EQ(out[5], 0.0f);
    EXPECT_NEAR(out[6], rate / kPi * std::asin(0.5), 1e-3);
    EXPECT_EQ(out[7], 0.0f);
}

TEST(SpectralEstimation, ReassignmentOfAWindowedTone) {
    // A Hann-windowed tone at 5.25 bins: reassignment moves the peak bin's
    // frequency to the tone and its time to the frame's centre. The derivative
    // window is per sample: scaled by n / 2pi it gives the correction in bins.
    const int n = 64;
    std::vector<double> window(n), derivative(n), ramped(n);
    makeHannWindow(window.data(), n);
    makeDerivativeWindow(window.data(), derivative.data(), n);
    makeTimeRampedWindow(window.data(), ramped.data(), n);
    std::vector<double> plain(n), withDerivative(n), withRamp(n);
    // One tone goes through all three windows, so the spectra differ by window alone and their
    // ratios to the plain one carry the frequency and time corrections.
    for (int t = 0; t < n; ++t) {
        const double x = std::cos(2.0 * kPi * 5.25 * (t - 31) / n);
        plain[t] = x * window[t];
        withDerivative[t] = x * derivative[t] * n / (2.0 * kPi);
        withRamp[t] = x * ramped[t];
    }
    const std::vector<double> X = dft(plain), D = dft(withDerivative), T = dft(withRamp);
    std::vector<double> frequency(n), time(n);
    reassignedFrequencies(X.data(), D.data(), frequency.data(), 1.0, n);
    reassignedTimes(X.data(), T.data(), time.data(), n);
    // Bin 5 is a quarter bin from the tone and bin 6 three quarters, hence the looser tolerance on
    // the second.
    EXPECT_NEAR(frequency[5], 5.25, 0.02);
    EXPECT_NEAR(frequency[6], 5.25, 0.05);
    EXPECT_NEAR(time[5], 0.0, 0.5);
}

TEST(SpectralEstimation, ReassignmentOfASilentBinIsZero) {
    // Bin 0 is zero in both parts, so dividing by it must be avoided; bin 1 is 1 + i with no
    // correction and stays at 1 x 3.0.
    const double X[4] = {0, 0, 1, 1};
    const double D[4] = {1, 2, 0, 0};
    double frequency[2] = {-1, -1};
    double time[2] = {-1, -1};
    reassignedFrequencies(X, D, frequency, 3.0, 2);
    reassignedTimes(X, D, time, 2);
    EXPECT_EQ(frequency[0], 0.0);
    EXPECT_EQ(time[0], 0.0);
    EXPECT_DOUBLE_EQ(frequency[1], 3.0);    // D / X = 0
    EXPECT_DOUBLE_EQ(time[1], 0.0);
}

TEST(SpectralEstimation, Windows) {
    double one[1];
    makeHannWindow(one, 1);
    EXPECT_DOUBLE_EQ(one[0], 1.0);
    double hann[5];
    makeHannWindow(hann, 5);
    // The ends are 0.25 and not 0: five points follow the squared sine of pi (i + 1) / 6.
    EXPECT_NEAR(hann[0], 0.25, 1e-12);
    EXPECT_NEAR(hann[2], 1.0, 1e-12);
    EXPECT_NEAR(hann[4], 0.25, 1e-12);
    double ramped[5];
    // The ramp is the sample's distance from the centre, so the first value is -2 x 0.25.
    makeTimeRampedWindow(hann, ramped, 5);
    EXPECT_NEAR(ramped[0], -0.5, 1e-12);
    EXPECT_EQ(ramped[2], 0.0);
    EXPECT_NEAR(ramped[4], 0.5, 1e-12);
    double derivative[5];
    makeDerivativeWindow(hann, derivative, 5);
    // End mean 0.25; padded: 0, 0, .5, .75, .5, 0, 0.
    const double want[5] = {0.25 + 0.25, 0.375, 0.0, -0.375, -0.25 - 0.25};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(derivative[i], want[i], 1e-12) << i;
    }
    double sum = 0;
    normaliseWindowSum(hann, 5);
    for (double v : hann) {
        sum += v;
    }
    EXPECT_NEAR(sum, 2.0, 1e-12);
    double silent[3] = {0, 0, 0};
    // A window that sums to zero has no scale factor and must stay zero.
    normaliseWindowSum(silent, 3);
    EXPECT_EQ(silent[1], 0.0);
}

TEST(SpectralEstimation, HannAmplitudeCorrection) {
    EXPECT_EQ(hannAmplitudeCorrection(300.0, 2.0, 10.0), 2.0);
    // Half a bin off, a Hann peak reads 1 / (0.375 pi), about 0.85 of its height, so 2.0 is raised
    // to about 2.36.
    EXPECT_NEAR(hannAmplitudeCorrection(305.0, 2.0, 10.0), 2.0 * 0.375 * kPi, 1e-12);
    // A quarter either side of a bin corrects alike.
    EXPECT_NEAR(hannAmplitudeCorrection(302.5, 1.0, 10.0), hannAmplitudeCorrection(307.5, 1.0, 10.0), 1e-12);
    EXPECT_GT(hannAmplitudeCorrection(302.5, 1.0, 10.0), 1.0);
}

TEST(SpectralEstimation, ZeroPhasePlacement) {
    const double a[5] = {1, 2, 3, 4, 5};
    const double b[5] = {10, 10, 10, 10, 10};
    double out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    placeZeroPhaseProduct(5, a, b, 8, out);
    // The products are 10 to 50. The centre one, 30, lands at index 0 and the two before it wrap
    // round to the end.
    const double want[8] = {30, 40, 50, 0, 0, 0, 10, 20};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], want[i]) << i;
    }
    double untouched[4] = {-1, -1, -1, -1};
    placeZeroPhaseProduct(0, a, b, 4, untouched);
    placeZeroPhaseProduct(5, a, b, 4, untouched);   // the FFT is shorter than the window
    for (double v : untouched) {
        EXPECT_EQ(v, -1.0);
    }
}
