// A double-precision radix-2 FFT for measuring rendered sound in tests and
// benchmarks (the program's own FFT works in single precision).
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace measure {

// In place; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> t = w * x[i + k + len / 2];
                x[i + k] = u + t;
                x[i + k + len / 2] = u - t;
                w *= step;
            }
        }
    }
}

// The spectrum of v[from, to) under a Hann window, zero-padded to the
// smallest power of two of at least `least` samples.
inline std::vector<std::complex<double>> hannSpectrum(const std::vector<float>& v, size_t from, size_t to,
                                                      size_t least) {
    const size_t n = to - from;
    size_t size = 1;
    while (size < least) {
        size <<= 1;
    }
    std::vector<std::complex<double>> x(size);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        x[i] = v[from + i] * w;
    }
    fft(x);
    return x;
}

}  // namespace measure
