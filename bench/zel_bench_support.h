// A current Zel holding plain notes, for the benchmarks of undo and scripts.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "document/document.h"

namespace bench_support {

// Makes a new Zel current, with undo never short of disk space, and fills it
// with count notes of a half second, a tenth of a second apart, each with a
// body. Returns the Zel's row; aborts when the notes cannot be made.
inline int32_t makeCurrentZelWithNotes(int32_t count) {
    setUndoFreeSpaceSource([](uint64_t* bytes) {
        *bytes = uint64_t{1} << 40;
        return true;
    });
    const int32_t row = createZel(nullptr, false, true, false);
    const int32_t track = gZelList[row].slot;
    gCurrentZelRow = row;
    gCurrentTrack = track;
    TrackDataLock lock;
    if (!reserveNotes(static_cast<uint32_t>(track), 0, static_cast<uint32_t>(count))) {
        std::abort();
    }
    NoteList& list = gTracks[track].noteLists[0];
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.1f * static_cast<float>(i);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.5f;
        note.frequency = 220.0f + static_cast<float>(i % 200);
        note.level = 1000;
        if (!note.createBody(0, nullptr, track, nullptr, 0.0f)) {
            std::abort();
        }
        ++list.count;
    }
    return row;
}

}  // namespace bench_support
