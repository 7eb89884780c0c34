// Snapping pitches to a mask of pitch classes, and the stand-ins of the
// scale map and the Chord voices.
#include <cmath>

#include "document/track_store.h"
#include "editing/scales.h"

namespace {

constexpr int32_t kClasses = 12;

bool inMask(const PitchClassMask& mask, int32_t pitch) {
    return mask.inScale[((pitch % kClasses) + kClasses) % kClasses] != 0;
}

int32_t lowerScalePitch(const PitchClassMask& mask, int32_t start) {
    int32_t below = start;
    while (below >= 1 && !inMask(mask, below)) {
        --below;
    }
    return below;
}

int32_t upperScalePitch(const PitchClassMask& mask, int32_t start) {
    int32_t above = start;
    while (above < kHighestPitch && !inMask(mask, above)) {
        ++above;
    }
    return above;
}

}  // namespace

int32_t nearestScalePitch(const PitchClassMask& mask, double pitch) {
    const auto whole = static_cast<int32_t>(pitch);
    const int32_t below = lowerScalePitch(mask, whole);
    const int32_t above = upperScalePitch(mask, whole + 1);
    return std::fabs(pitch - below) > std::fabs(pitch - above) ? above : below;
}

void scalePitchNeighbours(const PitchClassMask& mask, double pitch, int32_t* lower,
                          int32_t* upper) {
    const auto whole = static_cast<int32_t>(pitch);
    int32_t below = whole;
    while (below > 0 && !inMask(mask, below)) {
        --below;
    }
    *lower = below;
    *upper = upperScalePitch(mask, whole + 1);
}

int32_t scaleMaskAt(PitchClassMask* mask, float, int32_t track, int32_t) {
    const bool valid = resolveTrack(track) >= 0;
    for (uint8_t& entry : mask->inScale) {
        entry = valid ? 1 : 0;
    }
    return valid ? -2 : -1;
}

bool hasScaleAt(float, int32_t, int32_t) { return false; }

int32_t chordEffectVoices(const NoteRecord*, const NoteBody*, int32_t, bool, float*, int32_t,
                          int32_t, int32_t) {
    return 0;
}
