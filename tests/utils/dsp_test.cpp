// Signal-processing helpers: windows, arrays, the complex FFT wrapper and the
// small complex and spread measures.
#include <cmath>
#include <complex>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "utils/utils.h"

namespace {

// The DFT by its definition, in double: sum of x[k] e^(sign 2 pi i j k / n).
std::vector<Complex> directDft(const std::vector<Complex>& x, int sign) {
    // No 1/n factor is applied for either sign, so fftComplex has to be unscaled as well to agree
    // with this. The double loop takes n squared steps, which is fine for the sizes used here.
    const size_t n = x.size();
    std::vector<Complex> result(n);
    for (size_t j = 0; j < n; ++j) {
        std::complex<double> sum = 0.0;
        for (size_t k = 0; k < n; ++k) {
            // The exponent repeats every n steps, so j * k is reduced first and the angle stays
            // below one full turn, which keeps its rounding error small. With n = 8, j = 3 and k =
            // 5, 15 becomes 7, giving 7/8 of a turn instead of 15/8.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / n;
            sum += std::complex<double>(x[k].re, x[k].im) * std::polar(1.0, angle);
        }
        result[j] = {sum.real(), sum.imag()};
    }
    return result;
}

// The vector is taken by value, so the caller's copy keeps its signs; the tests go on using the
// original after this call.
std::vector<Complex> conjugated(std::vector<Complex> values) {
    for (Complex& value : values) {
        value.im = -value.im;
    }
    return values;
}

// A sine of a few cycles plus a little cosine, so that both parts of the
// spectrum carry something.
std::vector<Complex> testSignal(uint32_t n) {
    std::vector<Complex> signal(n);
    for (uint32_t k = 0; k < n; ++k) {
        const double t = 2.0 * std::numbers::pi * k / n;
        // Whole numbers of cycles put the energy in bins 1, 2 and 3 and their mirrors n - 1, n - 2
        // and n - 3. These stay distinct at n = 8, the smallest size tested: 7, 6 and 5.
        signal[k] = {std::sin(3.0 * t) + 0.25 * std::cos(t), 0.5 * std::sin(2.0 * t)};
    }
    return signal;
}

void expectNear(const std::vector<Complex>& actual, const std::vector<Complex>& expected, double tolerance) {
    // A size mismatch leaves only this helper, before the loop could index past the shorter
    // vector; the calling test carries on. A tolerance of 0.0 asks for equal values.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].re, expected[i].re, tolerance);
        EXPECT_NEAR(actual[i].im, expected[i].im, tolerance);
    }
}

}  // namespace

TEST(Dsp, HannWindowsAreSymmetricWithZeroEnds) {
    struct Case {
        uint32_t n;
        std::vector<double> values;
    };
    // The values follow 0.5 (1 - cos(2 pi i / (n - 1))): for n = 4 and i = 1 the cosine of 120
    // degrees is -0.5, giving 0.75. At n = 1 that divisor would be 0, and the window has to be a
    // single 1.
    const Case kCases[] = {
        {4, {0.0, 0.75, 0.75, 0.0}},
        {5, {0.0, 0.5, 1.0, 0.5, 0.0}},
        {2, {0.0, 0.0}},
        {1, {1.0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.n);
        // One element more than the window needs, preset to -7, shows a write past the end.
        std::vector<double> window(c.n + 1, -7.0);
        std::vector<float> windowFloat(c.n + 1, -7.0f);
        fillHannWindow(window.data(), c.n);
        fillHannWindowFloat(windowFloat.data(), c.n);
        for (uint32_t i = 0; i < c.n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(window[i], c.values[i], 1e-15);
            // No tolerance here: each float must be the double value rounded once, so the two
            // windows cannot drift apart.
            EXPECT_EQ(windowFloat[i], static_cast<float>(window[i]));
        }
        EXPECT_EQ(window[c.n], -7.0);   // nothing written past n
        EXPECT_EQ(windowFloat[c.n], -7.0f);
    }
    double untouched = -7.0;
    // A length of 0 must not store even the first element.
    fillHannWindow(&untouched, 0);
    EXPECT_EQ(untouched, -7.0);
}

TEST(Dsp, ComplexMagnitudeAndPhase) {
    EXPECT_DOUBLE_EQ(complexMagnitude({3.0, 4.0}), 5.0);
    EXPECT_DOUBLE_EQ(complexPhase({0.0, 1.0}), std::numbers::pi / 2.0);
    // The negative real axis gives +pi, not -pi, because the imaginary part is a positive zero.
    EXPECT_DOUBLE_EQ(complexPhase({-1.0, 0.0}), std::numbers::pi);
    EXPECT_DOUBLE_EQ(complexPhase({0.0, -2.0}), -std::numbers::pi / 2.0);
    EXPECT_DOUBLE_EQ(complexMagnitude({0.0, 0.0}), 0.0);
}

TEST(Dsp, ComplexQuotientsAreThePartsOfBOverA) {
    struct Case {
        const char* name;
        Complex a;
        Complex b;
        double re;
        double im;
    };
    // The second case worked through: 2 / (1 + i) = 2 (1 - i) / 2 = 1 - i.
    const Case kCases[] = {
        {"1 / i", {0.0, 1.0}, {1.0, 0.0}, 0.0, -1.0},
        {"2 / (1 + i)", {1.0, 1.0}, {2.0, 0.0}, 1.0, -1.0},
        {"(3 + 4i) / 2", {2.0, 0.0}, {3.0, 4.0}, 1.5, 2.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The divisor is the first argument and the dividend the second; swapping them would turn
        // 1 / i = -i into i / 1 = i.
        EXPECT_DOUBLE_EQ(complexQuotientRe(c.a, c.b), c.re);
        EXPECT_DOUBLE_EQ(complexQuotientIm(c.a, c.b), c.im);
    }
}

TEST(Dsp, SplitSpreadSumsBothRangesAroundTheirCentroids) {
    const double kWeights[] = {1.0, 1.0, 1.0, 2.0, 1.0, 1.0, -1.0};
    struct Case {
        const char* name;
        int32_t first;
        int32_t split;
        int32_t last;
        double spread;
    };
    // The index into kWeights is the bin number. In [2, 5) the weights 1, 2, 1 give the centroid
    // (2 + 6 + 4) / 4 = 3. A split beyond last still sums the first range up to the split, here
    // both bins of [0, 2).
    const Case kCases[] = {
        // [0, 2) around 0.5 gives 0.25 + 0.25; [2, 5) around 3 gives 1 + 0 + 1.
        {"two ranges", 0, 2, 5, 2.5},
        // The empty first range's centroid 65536 adds nothing.
        {"empty first range", 2, 2, 5, 2.0},
        {"empty second range", 0, 2, 2, 0.5},
        {"split beyond last", 0, 2, 1, 0.5},
        {"both empty", 3, 3, 3, 0.0},
        // Weights 1 and -1 at bins 5 and 6 sum to exactly 0: centroid 65536,
        // so 65531^2 - 65530^2.
        {"weights summing to zero", 5, 7, 7, 131061.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(splitSpread(c.first, c.split, c.last, kWeights), c.spread);
    }
}

TEST(Dsp, ArraysAllocateReleaseAndRefuseOverflowingSizes) {
    double* doubles = newDoubleArray(16);
    float* floats = newFloatArray(16);
    uint64_t* words = newDoubleArray2(16);
    Complex* complexes = newComplexArray(16);
    // The last element of each block is written, so a block sized too small is overrun and a heap
    // checker can see it.
    doubles[15] = 1.0;
    floats[15] = 1.0f;
    words[15] = 1;
    complexes[15] = {1.0, 2.0};
    freeArray(doubles);
    freeArray(floats);
    freeArray(words);
    freeArray(complexes);
    // A count of 0 must give a result that freeArray accepts.
    freeArray(newComplexArray(0));

    // This is 2^62, and times 8 or 16 it wraps to 0 in 64 bits. Without an overflow check the
    // request would shrink to an empty block and could succeed.
    const uint64_t kHuge = UINT64_MAX / 4 + 1;   // bytes overflow for 8- and 16-byte elements
    EXPECT_THROW(newDoubleArray(kHuge), std::bad_alloc);
    EXPECT_THROW(newDoubleArray2(kHuge), std::bad_alloc);
    EXPECT_THROW(newComplexArray(kHuge), std::bad_alloc);
    EXPECT_THROW(newComplexArrayCleared(kHuge), std::bad_alloc);
    EXPECT_THROW(newFloatArray(UINT64_MAX), std::bad_alloc);
}

TEST(Dsp, ClearedComplexArrayIsZeroThroughout) {
    // 37 is no multiple of 2 or 4, so a clear that works in groups and forgets the remainder would
    // show.
    constexpr uint64_t kCount = 37;
    // Dirty the heap with a same-sized block first so stale values would show.
    Complex* dirty = newComplexArray(kCount);
    for (uint64_t i = 0; i < kCount; ++i) {
        dirty[i] = {1.0, -1.0};
    }
    freeArray(dirty);
    Complex* cleared = newComplexArrayCleared(kCount);
    for (uint64_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cleared[i].re, 0.0);
        EXPECT_EQ(cleared[i].im, 0.0);
    }
    freeArray(cleared);
}

TEST(Dsp, WindowProductsScaleBothPartsAndWorkInPlace) {
    // The factors are zero, one, a negative and powers of two, so the products are exact and the
    // comparisons below can use a tolerance of 0.
    const double window[] = {0.0, 0.5, 1.0, 2.0, -1.0};
    std::vector<Complex> in = {{1.0, 2.0}, {2.0, -4.0}, {3.0, 3.0}, {-1.0, 0.5}, {7.0, 8.0}};
    std::vector<Complex> out(in.size());
    applyWindowComplex(out.data(), in.data(), window, 5);
    const std::vector<Complex> expected = {{0.0, 0.0}, {1.0, -2.0}, {3.0, 3.0}, {-2.0, 1.0}, {-7.0, -8.0}};
    expectNear(out, expected, 0.0);
    // Output and input may be the same array: each result depends only on the element it replaces.
    applyWindowComplex(in.data(), in.data(), window, 5);
    expectNear(in, expected, 0.0);

    const float windowFloat[] = {0.5f, 2.0f, 0.0f};
    const ComplexFloat inFloat[] = {{2.0f, 4.0f}, {-1.5f, 0.25f}, {9.0f, 9.0f}};
    ComplexFloat outFloat[3];
    applyWindowComplexFloat(outFloat, inFloat, windowFloat, 3);
    const ComplexFloat expectedFloat[] = {{1.0f, 2.0f}, {-3.0f, 0.5f}, {0.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outFloat[i].re, expectedFloat[i].re);
        EXPECT_EQ(outFloat[i].im, expectedFloat[i].im);
    }
}

TEST(Dsp, SquareRootsAndMagnitudesPerElement) {
    // These inputs have roots that a float holds exactly, so plain equality is enough.
    const float in[] = {0.0f, 1.0f, 2.25f, 16.0f, 1e6f};
    float out[5];
    // The return value is the number of elements handled, and 0 for an empty array as checked
    // below.
    EXPECT_EQ(sqrtArrayFloat(out, in, 5), 5u);
    const float kRoots[] = {0.0f, 1.0f, 1.5f, 4.0f, 1000.0f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i], kRoots[i]);
    }
    EXPECT_EQ(sqrtArrayFloat(out, in, 0), 0u);

    // 3-4-5 and 5-12-13 triangles keep the squares, sums and roots exact. The sign of a part must
    // not matter.
    const ComplexFloat pairs[] = {{3.0f, 4.0f}, {0.0f, -2.0f}, {0.0f, 0.0f}, {-5.0f, 12.0f}};
    float magnitudes[4];
    magnitudeArrayFloat(magnitudes, pairs, 4);
    const float kMagnitudes[] = {5.0f, 2.0f, 0.0f, 13.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(magnitudes[i], kMagnitudes[i]);
    }
}

TEST(Dsp, ForwardFftOfAnImpulseIsFlat) {
    constexpr uint32_t kPoints = 16;
    std::vector<Complex> impulse(kPoints, Complex{0.0, 0.0});
    impulse[0] = {1.0, 0.0};
    std::vector<Complex> out(kPoints);
    fftComplex(out.data(), impulse.data(), kPoints, 0);
    expectNear(out, std::vector<Complex>(kPoints, Complex{1.0, 0.0}), 1e-6);

    // A delayed impulse turns into a pure phase ramp of magnitude 1.
    impulse[0] = {0.0, 0.0};
    // Bin j becomes e^(-2 pi i j / 16), so bin 4 is -i. The minus sign in front of the sine below
    // pins down the forward direction.
    impulse[1] = {1.0, 0.0};
    fftComplex(out.data(), impulse.data(), kPoints, 0);
    for (uint32_t j = 0; j < kPoints; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(complexMagnitude(out[j]), 1.0, 1e-6);
        EXPECT_NEAR(out[j].re, std::cos(2.0 * std::numbers::pi * j / kPoints), 1e-6);
        EXPECT_NEAR(out[j].im, -std::sin(2.0 * std::numbers::pi * j / kPoints), 1e-6);
    }
}

TEST(Dsp, FftMatchesTheDirectTransformInEveryDirection) {
    // The transform runs in single precision: each output sums n products of
    // values near 1, so errors stay within a few float epsilons times n.
    constexpr double kTolerancePerPoint = 1e-6;
    struct Case {
        const char* name;
        int32_t direction;
    };
    const Case kCases[] = {
        {"plain forward", 0},
        {"forward with conjugated output", 1},
        {"inverse of the conjugated input", -1},
    };
    // 8 and 64 are powers of two, 12 and 100 are not; the transform has to handle both kinds.
    const uint32_t kSizes[] = {8, 12, 64, 100};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (uint32_t n : kSizes) {
            SCOPED_TRACE(n);
            const std::vector<Complex> original = testSignal(n);
            // The transform gets a copy, because direction -1 changes its input and the checks
            // below need the untouched signal.
            std::vector<Complex> in = original;
            std::vector<Complex> out(n);
            fftComplex(out.data(), in.data(), n, c.direction);

            std::vector<Complex> expected;
            if (c.direction == 0) {
                expected = directDft(original, -1);
                expectNear(in, original, 0.0);
            } else if (c.direction > 0) {
                // Conjugating the forward result equals running the inverse on the conjugated
                // input, so directions 1 and -1 give the same output. They differ in whether the
                // input is left alone.
                expected = conjugated(directDft(original, -1));
                expectNear(in, original, 0.0);
            } else {
                // The input's imaginary parts are negated in place, then the
                // inverse (positive exponent) transform runs on it.
                expectNear(in, conjugated(original), 0.0);
                expected = directDft(conjugated(original), +1);
            }
            expectNear(out, expected, kTolerancePerPoint * n);
        }
    }
}

TEST(Dsp, FftMayWriteOverItsInput) {
    constexpr uint32_t kPoints = 32;
    const std::vector<Complex> original = testSignal(kPoints);
    std::vector<Complex> data = original;
    fftComplex(data.data(), data.data(), kPoints, 0);
    // The reference is computed from the saved signal, since data now holds the spectrum.
    expectNear(data, directDft(original, -1), 1e-6 * kPoints);
}

TEST(Dsp, FftOfNoPointsTouchesNothing) {
    Complex in = {1.0, 2.0};
    Complex out = {5.0, 6.0};
    // Direction -1 is the one that negates the input's imaginary parts, so with 0 points it shows
    // that this step is skipped too.
    fftComplex(&out, &in, 0, -1);
    EXPECT_EQ(in.im, 2.0);
    EXPECT_EQ(out.re, 5.0);
}
