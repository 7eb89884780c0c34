// The "Guitar Chords.json" reader on arbitrary text: every chord it keeps
// has a MIDI note for each played string and none for a muted one, and a
// terminated suffix.
#include <cstring>

#include "editing/guitar_chords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (readGuitarChordsJson(reinterpret_cast<const char*>(data), size)) {
        for (uint32_t i = 0; i < gGuitarChordCount; ++i) {
            const GuitarChord& chord = gGuitarChords[i];
            if (strnlen(chord.suffix, kChordSuffixLength) >= static_cast<size_t>(kChordSuffixLength)) {
                __builtin_trap();
            }
            for (const GuitarChordString& s : chord.strings) {
                if ((s.fret < 0 && s.midiNote != 0) || s.midiNote > 127) {
                    __builtin_trap();
                }
            }
        }
    }
    freeGuitarChords();
    return 0;
}
