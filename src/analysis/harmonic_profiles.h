// Profiles of harmonic levels (one value per harmonic multiple): the peaks
// of a profile clipped to its neighbours (the fitted profile is
// fitHarmonicProfile of analysis.h).
// Owns no globals; pure functions.
// Uses: nothing.
#pragma once

#include <cstdint>

// out[0] = in[0]; an odd index k gets min(in[k], max(in[k - 1], in[k + 1]));
// an even index k from 2 gets min(in[k], the largest of in[k - 2], in[k - 1],
// in[k + 1], in[k + 2]); neighbours at or beyond count are left out.
void clipHarmonicPeaks(const float* in, float* out, int32_t count);
