// A current Zel holding plain notes, for the benchmarks of undo and scripts,
// and the analysed bodies of the view benchmarks' notes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "document/document.h"

namespace bench_support {

// Makes a new empty Zel current, with undo never short of disk space.
// Returns the Zel's row; aborts when no Zel can be made.
inline int32_t makeCurrentZel() {
    setUndoFreeSpaceSource([](uint64_t* bytes) {
        *bytes = uint64_t{1} << 40;
        return true;
    });
    const int32_t row = createZel(nullptr, false, true, false);
    if (row < 0) {
        std::abort();
    }
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    return row;
}

// Makes a new Zel current, with undo never short of disk space, and fills it
// with count notes of a half second, a tenth of a second apart, each with a
// body. Returns the Zel's row; aborts when the notes cannot be made.
inline int32_t makeCurrentZelWithNotes(int32_t count) {
    const int32_t row = makeCurrentZel();
    const int32_t track = gZelList[row].slot;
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

// Gives the i-th note of the view benchmarks an analysed body: 16 to 48
// harmonics falling 6 dB an octave, a slight vibrato on the pitch track, the
// layer of type i % 3. Harmonic frequencies follow the vibrato or stay at
// whole multiples of hz; every harmonic has the pan. False when the body
// could not be made.
inline bool giveAnalysedBody(NoteRecord& note, int32_t slot, int32_t i, float hz, float framePeriod,
                             bool harmonicsFollowVibrato, int16_t pan) {
    NoteBody layout{};
    layout.harmonicCount = static_cast<uint8_t>(16 + (i * 11) % 33);
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        layout.layerCounts[h] = h < layout.harmonicCount ? 1 : 0;
    }
    if (!note.createBody(0, &layout, slot, nullptr, framePeriod)) {
        return false;
    }
    NoteBody& body = *note.body;
    body.layerTypeSlots[0].type = static_cast<uint16_t>(i % 3);
    const int32_t frames = body.frameCount();
    for (int32_t f = 0; f < frames; ++f) {
        body.pitchTrack[f] = hz * (1.0f + 0.003f * std::sin(static_cast<float>(f) * 0.3f));
    }
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        HarmonicArrays& arrays = *body.harmonics[h];
        for (int32_t f = 0; f < frames; ++f) {
            arrays.amplitudes[f] = static_cast<uint16_t>(8000 / (h + 1));
            arrays.pannings[f] = pan;
            arrays.frequencies[f] = (harmonicsFollowVibrato ? body.pitchTrack[f] : hz) * static_cast<float>(h + 1);
        }
    }
    return true;
}

}  // namespace bench_support
