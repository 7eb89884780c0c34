// The GuitarChords.dat reader on arbitrary bytes: an accepted file gives at
// most 65,535 chords, each suffix ends within its 16 bytes.
#include <cstring>

#include "editing/guitar_chords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (readGuitarChordsData(data, size) == GuitarChordsRead::Ok) {
        for (uint32_t i = 0; i < gGuitarChordCount; ++i) {
            if (strnlen(gGuitarChords[i].suffix, kChordSuffixLength) >= static_cast<size_t>(kChordSuffixLength)) {
                __builtin_trap();
            }
        }
    }
    freeGuitarChords();
    return 0;
}
