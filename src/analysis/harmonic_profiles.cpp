// Harmonic level profiles clipped to their neighbours.
#include "analysis/harmonic_profiles.h"

#include <algorithm>
#include <cmath>

// Neighbours are read from in after their clipped values are written to out, so the two arrays
// must not overlap.
void clipHarmonicPeaks(const float* in, float* out, int32_t count) {
    if (count <= 0) {
        return;
    }
    out[0] = in[0];
    for (int32_t k = 1; k < count; ++k) {
        // Starting from zero means negative neighbours count as zero.
        float neighbour = 0.0f;
        const int32_t reach = k % 2 == 1 ? 1 : 2;
        for (int32_t d = -reach; d <= reach; ++d) {
            const int32_t j = k + d;
            if (d != 0 && j >= 0 && j < count) {
                neighbour = std::max(neighbour, in[j]);
            }
        }
        // Levels 1, 5, 2 give 1, 2, 2: the lone peak falls to its larger neighbour.
        out[k] = std::min(in[k], neighbour);
    }
}
