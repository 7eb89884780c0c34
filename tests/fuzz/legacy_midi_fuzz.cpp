// The MIDI-to-wave and synthesizer loaders' check of a Standard MIDI File on
// arbitrary bytes: refused, or read into a finite length and presets within
// General MIDI's ranges.
#include <cmath>

#include "legacy/legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFileFacts facts;
    if (loadMidiFile(data, size, &facts)) {
        if (!std::isfinite(facts.seconds) || facts.seconds < 0.0 || facts.musicTime < 0) {
            __builtin_trap();
        }
        for (const auto& [bank, program] : facts.presets) {
            if (bank < 0 || bank > 128 || program < 0 || program > 127) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
