// Harmonic sound tests of a note body: whether harmonics from or below an
// index carry any sound, and silencing one harmonic. Owns no globals.
#include <algorithm>
#include <cstring>

#include "document/note_body.h"

namespace {

// True when some layer of harmonics [from, to) has a non-zero amplitude.
bool anySound(const NoteBody& body, int32_t from, int32_t to) {
    const int32_t n = body.frameCount();
    if (n <= 0) {
        return false;
    }
    for (int32_t h = from; h < std::min<int32_t>(to, body.harmonicCount); ++h) {
        const HarmonicArrays* arrays = body.harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        const uint16_t* amplitudes = arrays->amplitudes;
        const int64_t values = static_cast<int64_t>(body.layerCounts[h]) * n;
        if (std::any_of(amplitudes, amplitudes + values, [](uint16_t a) { return a != 0; })) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool NoteBody::hasSoundFromHarmonic(uint8_t harmonic) const {
    return harmonic < harmonicCount && anySound(*this, harmonic, harmonicCount);
}

bool NoteBody::hasSoundBelowHarmonic(uint8_t harmonic) const {
    // Harmonics at or beyond harmonicCount are never read.
    return anySound(*this, 0, harmonic);
}

void NoteBody::silenceHarmonic(uint8_t harmonic) {
    if (harmonic >= harmonicCount || harmonics[harmonic] == nullptr) {
        return;
    }
    const int64_t values = static_cast<int64_t>(layerCounts[harmonic]) * std::max(frameCount(), 0);
    std::memset(harmonics[harmonic]->amplitudes, 0, sizeof(uint16_t) * static_cast<size_t>(values));
}
