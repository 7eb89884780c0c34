// The "Additional Chords.csv" reader on arbitrary text: merged chords have
// MIDI notes on the scale and terminated suffixes, and the dictionary never
// passes its limit.
#include <cstring>

#include "editing/guitar_chords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mergeAdditionalChordsText(reinterpret_cast<const char*>(data), size);
    for (uint32_t i = 0; i < gGuitarChordCount; ++i) {
        const GuitarChord& chord = gGuitarChords[i];
        if (strnlen(chord.suffix, kChordSuffixLength) >= static_cast<size_t>(kChordSuffixLength)) {
            __builtin_trap();
        }
        for (const GuitarChordString& s : chord.strings) {
            if (s.midiNote > 127 || (s.fret < 0 && s.midiNote != 0)) {
                __builtin_trap();
            }
        }
    }
    freeGuitarChords();
    return 0;
}
