// Estimating the frequency, time and amplitude of sinusoids from short-time
// spectra: phase vocoder, derivative ratio and reassignment estimates, the
// windows they use, a Hann amplitude correction and the zero-phase placement
// of a windowed frame. No state is kept between calls.
// Complex arrays hold n pairs (real, imaginary).
#pragma once

#include <cstdint>

// output[i] = (i + h' a / 2pi) x bin width, h' the phase advance less the
// bin's expected advance, reduced to -pi..pi. Nothing is written for an
// overlap factor a below 1.
void phaseVocoderFrequencies(int32_t n, const float* phases, const float* previousPhases, float* output,
                             int32_t overlap, double binWidth);

// output[i] = rate / pi x asin(derivative[i] / magnitude[i] / (2 rate)) for
// bins 5..n-1; a bin of magnitude 0 or with a ratio outside -1..1 gives 0.
// Bins 0..4 are not written.
void derivativeRatioFrequencies(int32_t n, const float* magnitudes, const float* derivativeMagnitudes,
                                float* output, double rate);

// output[i] = (i - Im(D / X)) x scale; 0 where X is 0.
void reassignedFrequencies(const double* spectrum, const double* derivativeSpectrum, double* output,
                           double scale, int32_t n);

// output[i] = Re(T / X); 0 where X is 0.
void reassignedTimes(const double* spectrum, const double* rampedSpectrum, double* output, int32_t n);

// 0.5 - 0.5 cos(2pi (i + 1) / (n + 1)): no zero at either end.
void makeHannWindow(double* output, int32_t n);

// (i - (n - 1) / 2) x w[i], the centre taken by integer division.
void makeTimeRampedWindow(const double* window, double* output, int32_t n);

// The central difference of the window (less its end mean, padded with a zero
// at each end), the end mean added back at the first and taken at the last value.
void makeDerivativeWindow(const double* window, double* output, int32_t n);

// The peak magnitude m of a Hann-windowed sinusoid at frequency f corrected
// for its distance from the nearest bin (bin width b).
double hannAmplitudeCorrection(double frequency, double magnitude, double binWidth);

// Scales the window by 2 / its sum; a window summing to 0 is left as it is.
void normaliseWindowSum(double* window, int32_t n);

// The product of two windows of length N placed for zero phase in an FFT
// buffer of size M: the half from the centre sample on at the start, the half
// before it wrapped to the end. Other elements are not written; nothing is
// written for N of 0 or M below N.
void placeZeroPhaseProduct(int32_t windowLength, const double* first, const double* second, int32_t fftSize,
                           double* output);
