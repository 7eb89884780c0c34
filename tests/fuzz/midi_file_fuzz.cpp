// The Standard MIDI File reader and both import passes on arbitrary bytes,
// into a scratch document: a file is refused, or read into notes whose times
// and pitches stay finite and within the document's bars.
#include <cmath>
#include <cstdio>

#include "audio/audio.h"
#include "document/document.h"
#include "fuzz_support.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    // The reader alone: every meta body lies within the input.
    MidiHeader header{};
    (void)readMidiFile(data, size, &header, [&](const MidiEvent& e) {
        if (e.body != nullptr && (e.body < data || e.body + e.length > data + size)) {
            __builtin_trap();
        }
        return true;
    });
    // Both passes into a scratch document.
    static int32_t slot = -1;
    if (slot < 0) {
        slot = TLAddTrack(0, 1, true, false, true, false, false);
        if (slot < 0) {
            return 0;
        }
        gTracks[slot].framePeriod = 512.0 / 44100.0;
    }
    gCurrentTrack = slot;
    releaseTrackNotes(gTracks[slot], false);
    gTracks[slot].barCount = 0;
    gMidiFileHooks.saveCurrentZel = [] { return true; };
    const std::string file = writeFuzzInput("input.mid", data, size);
    if (importMidiFile(utf8ToUtf16(file).c_str())) {
        const TrackRecord& track = gTracks[slot];
        const double end = trackEndTime(slot) + 1.0;
        for (uint32_t n = 0; n < track.noteLists[0].count; ++n) {
            const NoteRecord& note = track.noteLists[0].notes[n];
            if (!std::isfinite(note.start) || !std::isfinite(note.end) || note.start > end || note.end < note.start ||
                note.pitch < 0.0f || note.pitch > 127.0f) {
                std::fprintf(stderr, "note %u: %g .. %g pitch %g\n", n, note.start, note.end, note.pitch);
                __builtin_trap();
            }
        }
    }
    return 0;
}
