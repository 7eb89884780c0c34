// The chord symbol codes (root and quality) of a pitch class and a chord
// quality of the chord analysis, for naming chords through chordName.
#pragma once

#include <cstdint>

namespace chord_codes {

// Chord symbol codes of a root pitch class and a quality.
inline int32_t rootCode(uint8_t pitchClass) {
    static const int32_t kCodes[12] = {0, 1, 3, 5, 6, 7, 8, 10, 12, 13, 15, 16};
    return pitchClass < 12 ? kCodes[pitchClass] : -1;
}

inline int32_t qualityCode(uint8_t quality) {
    switch (quality) {
    case 0x2: return 0;
    case 0x4: return 1;
    case 0x3: return 12;
    case 0x5: return 18;
    case 0xB: return 20;
    case 0xD: return 2;
    case 0x10: return 47;
    case 0x11: return 48;
    case 0x20: return 37;
    default: return -1;
    }
}

}  // namespace chord_codes
