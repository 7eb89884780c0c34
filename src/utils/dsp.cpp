// Signal-processing helpers: complex phase and magnitude, Hann windows, the
// element arrays of the spectra, window products, a complex FFT over kissfft,
// vector square roots and magnitudes, complex quotients and a two-range spread.
// Owns no globals.
#include "utils/utils.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include <kissfft/kiss_fft.h>

double complexPhase(Complex z) { return std::atan2(z.im, z.re); }

double complexMagnitude(Complex z) { return std::sqrt(z.re * z.re + z.im * z.im); }

namespace {

// The symmetric Hann value of point i of n (n >= 2). A single point has no
// span to taper over and is the window's peak, 1.
double hannValue(uint32_t i, uint32_t n) {
    if (n == 1) {
        return 1.0;
    }
    return (1.0 - std::cos(2.0 * std::numbers::pi * i / (n - 1))) / 2.0;
}

// An element count whose byte size does not fit size_t can never be
// allocated: it fails like any other allocation.
void* allocateElements(uint64_t count, size_t elementSize) {
    if (count > std::numeric_limits<size_t>::max() / elementSize) {
        throw std::bad_alloc();
    }
    return ::operator new(static_cast<size_t>(count) * elementSize);
}

}  // namespace

void fillHannWindow(double* window, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        window[i] = hannValue(i, n);
    }
}

void fillHannWindowFloat(float* window, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        window[i] = static_cast<float>(hannValue(i, n));
    }
}

double* newDoubleArray(uint64_t n) { return static_cast<double*>(allocateElements(n, sizeof(double))); }

float* newFloatArray(uint64_t n) { return static_cast<float*>(allocateElements(n, sizeof(float))); }

uint64_t* newDoubleArray2(uint64_t n) { return static_cast<uint64_t*>(allocateElements(n, sizeof(uint64_t))); }

Complex* newComplexArray(uint64_t n) { return static_cast<Complex*>(allocateElements(n, sizeof(Complex))); }

Complex* newComplexArrayCleared(uint64_t n) {
    Complex* array = newComplexArray(n);
    std::memset(static_cast<void*>(array), 0, static_cast<size_t>(n) * sizeof(Complex));
    return array;
}

void freeArray(void* array) { ::operator delete(array); }

void applyWindowComplex(Complex* out, const Complex* in, const double* window, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        out[i].re = in[i].re * window[i];
        out[i].im = in[i].im * window[i];
    }
}

void applyWindowComplexFloat(ComplexFloat* out, const ComplexFloat* in, const float* window, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        out[i].re = in[i].re * window[i];
        out[i].im = in[i].im * window[i];
    }
}

void fftComplex(Complex* out, Complex* in, uint32_t n, int32_t direction) {
    if (n == 0) {
        return;
    }
    // kissfft counts points in an int; more points could not be held anyway.
    if (n > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        throw std::bad_alloc();
    }
    const bool inverse = direction < 0;
    if (inverse) {
        for (uint32_t i = 0; i < n; ++i) {
            in[i].im = -in[i].im;
        }
    }

    // The system's kissfft is built over floats: the values are narrowed for
    // the transform and widened again afterwards.
    std::vector<kiss_fft_cpx> source(n);
    std::vector<kiss_fft_cpx> result(n);
    for (uint32_t i = 0; i < n; ++i) {
        source[i].r = static_cast<kiss_fft_scalar>(in[i].re);
        source[i].i = static_cast<kiss_fft_scalar>(in[i].im);
    }
    kiss_fft_cfg config = kiss_fft_alloc(static_cast<int>(n), inverse ? 1 : 0, nullptr, nullptr);
    if (config == nullptr) {
        throw std::bad_alloc();
    }
    kiss_fft(config, source.data(), result.data());
    kiss_fft_free(config);

    const bool conjugateResult = direction > 0;
    for (uint32_t i = 0; i < n; ++i) {
        out[i].re = result[i].r;
        out[i].im = conjugateResult ? -static_cast<double>(result[i].i) : static_cast<double>(result[i].i);
    }
}

uint32_t sqrtArrayFloat(float* out, const float* in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = std::sqrt(in[i]);
    }
    return n;
}

void magnitudeArrayFloat(float* out, const ComplexFloat* in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = std::sqrt(in[i].re * in[i].re + in[i].im * in[i].im);
    }
}

double complexQuotientRe(Complex a, Complex b) {
    return (a.re * b.re + a.im * b.im) / (a.re * a.re + a.im * a.im);
}

double complexQuotientIm(Complex a, Complex b) {
    return (a.re * b.im - a.im * b.re) / (a.re * a.re + a.im * a.im);
}

namespace {

// Stands for the centroid of a range that has none (no bins, or weights
// summing to exactly 0).
constexpr double kNoCentroid = 65536.0;

double rangeCentroid(int32_t first, int32_t end, const double* weights) {
    double weighted = 0.0;
    double total = 0.0;
    for (int32_t i = first; i < end; ++i) {
        weighted += i * weights[i];
        total += weights[i];
    }
    return total != 0.0 ? weighted / total : kNoCentroid;
}

double rangeSpread(int32_t first, int32_t end, double centroid, const double* weights) {
    double sum = 0.0;
    for (int32_t i = first; i < end; ++i) {
        const double distance = i - centroid;
        sum += distance * distance * weights[i];
    }
    return sum;
}

}  // namespace

double splitSpread(int32_t first, int32_t split, int32_t last, const double* weights) {
    const double lower = rangeCentroid(first, split, weights);
    const double upper = rangeCentroid(split, last, weights);
    return rangeSpread(first, split, lower, weights) + rangeSpread(split, last, upper, weights);
}
