/*
 * Turns short-time spectra into frequency, time and amplitude estimates, and builds the windows
 * those spectra need. A window can be made, normalised, ramped or differentiated, then multiplied
 * into a frame by placeZeroPhaseProduct. The estimators combine the plain spectrum with one from a
 * second window, or with the previous frame's phases. The caller owns the arrays and sizes them.
 */
#include "legacy/spectral_estimation.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

void phaseVocoderFrequencies(int32_t n, const float* phases, const float* previousPhases, float* output,
                             int32_t overlap, double binWidth) {
    if (overlap < 1) {
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        double h = static_cast<double>(phases[i]) - previousPhases[i] - i * kTwoPi / overlap;
        const int64_t m = static_cast<int64_t>(h / kPi);
        // Truncation plus the remainder rounds an odd m away from zero to an even one, so whole
        // turns are removed. For h = 3.5 pi, m is 3, 4 pi is taken off and -0.5 pi remains; for
        // -1.5 pi, m is -1 and +0.5 pi remains.
        h -= static_cast<double>(m + m % 2) * kPi;
        // The remaining phase becomes an offset in bins: with an overlap of 4, pi / 2 is one bin,
        // so bin 10 gives 11 bin widths.
        output[i] = static_cast<float>((i + h * overlap / kTwoPi) * binWidth);
    }
}

void derivativeRatioFrequencies(int32_t n, const float* magnitudes, const float* derivativeMagnitudes,
                                float* output, double rate) {
    constexpr int32_t kFirstBin = 5;
    const float scale = static_cast<float>(1.0 / (2.0 * rate));
    for (int32_t i = kFirstBin; i < n; ++i) {
        if (magnitudes[i] == 0.0f) {
            output[i] = 0.0f;
            continue;
        }
        const float ratio = derivativeMagnitudes[i] / magnitudes[i] * scale;
        // Written as a negation so that a NaN ratio also ends here; asin has no real result
        // outside -1..1.
        if (!(ratio >= -1.0f && ratio <= 1.0f)) {
            output[i] = 0.0f;
            continue;
        }
        output[i] = static_cast<float>(rate / kPi * std::asin(ratio));
    }
}

void reassignedFrequencies(const double* spectrum, const double* derivativeSpectrum, double* output,
                           double scale, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double xr = spectrum[2 * i], xi = spectrum[2 * i + 1];
        const double dr = derivativeSpectrum[2 * i], di = derivativeSpectrum[2 * i + 1];
        const double power = xr * xr + xi * xi;
        // The quotient is Im(D / X), computed as D times the conjugate of X over the power. X = 2
        // and D = i give 2 / 4, so bin 10 moves to 9.5 before scaling.
        output[i] = power == 0.0 ? 0.0 : (i - (xr * di - xi * dr) / power) * scale;
    }
}

void reassignedTimes(const double* spectrum, const double* rampedSpectrum, double* output, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double xr = spectrum[2 * i], xi = spectrum[2 * i + 1];
        const double tr = rampedSpectrum[2 * i], ti = rampedSpectrum[2 * i + 1];
        const double power = xr * xr + xi * xi;
        output[i] = power == 0.0 ? 0.0 : (xr * tr + xi * ti) / power;
    }
}

void makeHannWindow(double* output, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        output[i] = 0.5 - 0.5 * std::cos(kTwoPi * (i + 1) / (n + 1));
    }
}

void makeTimeRampedWindow(const double* window, double* output, int32_t n) {
    // placeZeroPhaseProduct puts this same centre sample at output[0], so the ramp is zero at the
    // frame's time origin.
    const int32_t centre = (n - 1) / 2;
    for (int32_t i = 0; i < n; ++i) {
        output[i] = (i - centre) * window[i];
    }
}

void makeDerivativeWindow(const double* window, double* output, int32_t n) {
    if (n < 1) {
        return;
    }
    // Without the end mean, the zero padding would add a false step at both ends. The window 1, 2,
    // 1 has mean 1 and gives 0.5, 0, -0.5, which the last two lines turn into 1.5, 0, -1.5.
    const double endMean = (window[0] + window[n - 1]) / 2.0;
    std::vector<double> padded(static_cast<size_t>(n) + 2, 0.0);
    for (int32_t i = 0; i < n; ++i) {
        padded[i + 1] = window[i] - endMean;
    }
    for (int32_t i = 0; i < n; ++i) {
        output[i] = (padded[i + 2] - padded[i]) / 2.0;
    }
    output[0] += endMean;
    output[n - 1] -= endMean;
}

double hannAmplitudeCorrection(double frequency, double magnitude, double binWidth) {
    const double r = frequency / binWidth;
    double d = r - std::trunc(r);
    // The distance is to the nearest bin: 10.8 gives 0.2, not 0.8.
    if (d > 0.5) {
        d = 1.0 - d;
    }
    // The formula below would be 0 / 0 here.
    if (d == 0.0) {
        return magnitude;
    }
    return magnitude / (2.0 * std::sin(kPi * d) / ((1.0 - d * d) * kTwoPi * d));
}

void normaliseWindowSum(double* window, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += window[i];
    }
    if (sum == 0.0) {
        return;
    }
    // A sum of 2 makes the peak of a real sinusoid read as its full amplitude, since half of it
    // lies at the negative frequency.
    const double factor = 2.0 / sum;
    for (int32_t i = 0; i < n; ++i) {
        window[i] *= factor;
    }
}

void placeZeroPhaseProduct(int32_t windowLength, const double* first, const double* second, int32_t fftSize,
                           double* output) {
    if (windowLength < 1 || fftSize < windowLength) {
        return;
    }
    // For N = 5 the centre is 2: samples 2, 3, 4 go to 0, 1, 2 and samples 0, 1 to M - 2, M - 1.
    const int32_t half = (windowLength + 1) / 2;
    const int32_t centre = half - 1;
    for (int32_t k = 0; k < half; ++k) {
        output[k] = first[centre + k] * second[centre + k];
    }
    for (int32_t k = 0; k < centre; ++k) {
        output[fftSize - centre + k] = first[k] * second[k];
    }
}
