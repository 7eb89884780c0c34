// Sinusoid synthesis and estimation over sample buffers, for moving sound
// between notes and the unpitched bands: one frame of a sinusoid added with
// linear cross-fades, the amplitude and phase of a frequency over a window,
// the sub-band frequencies of the band table and the analysis window lengths.
// Owns no globals; reads gBandTable.
// Uses: analysis.h.
#pragma once

#include <cstdint>

// Adds one frame of amplitude x cos(phase + 2 pi f (n - offset) / rate) at
// sample offset, faded in and out linearly over a frame either side of the
// frame's middle so that frames a frame apart add up; clipped to the array.
void addSinusoidFrame(float* samples, int64_t offset, int64_t length, int32_t samplesPerFrame, float rate,
                      float amplitude, float frequency, float phase);
// The amplitude and the phase (at sample `reference`) of frequency over the
// Hann-windowed samples [start, start + length), clipped to the array; with
// loudness the amplitude is 32767 x (a / 32767)^0.6020599913.
void estimatePartialAt(const float* samples, int64_t arrayLength, int64_t start, int64_t length,
                       int64_t reference, float rate, float frequency, bool loudness, float* amplitude,
                       float* phase);
// estimatePartialAt of count frequencies over one window: the windowed
// samples are made once.
void estimatePartialsAt(const float* samples, int64_t arrayLength, int64_t start, int64_t length,
                        int64_t reference, float rate, const float* frequencies, int32_t count, bool loudness,
                        float* amplitudes, float* phases);
// Sub-band i (from 1) of the band of kind (192 upwards): lowest + (highest -
// lowest) / count x (i - 1); 0 at or beyond the band's top or for an unknown kind.
float unpitchedBandFrequency(uint8_t kind, int32_t index);
// Sub-bands of a band kind, 0 for an unknown kind.
int32_t unpitchedBandCount(uint8_t kind);
// Samples of the analysis window for a frequency: max(round(rate x 0.025),
// round(30 x rate / frequency)) (8 periods when short), at most round(rate x
// 0.15) (0.035 short); 0 for frequency 0.
int32_t analysisWindowLength(float frequency, float rate, bool shortWindow);
