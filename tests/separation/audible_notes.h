// The notes a listener hears in a separated document: pitched notes (not the
// unpitched residue of onsets and ends, single-value bodies) at least -30 dB
// under the loudest.
#pragma once

#include <algorithm>
#include <vector>

#include "document/document.h"

struct FoundNote {
    double start;   // seconds
    double pitch;   // 69 + 12 log2(f / 440)
};

// Notes quieter than this share of the loudest (-30 dB) are residue.
constexpr float kAudibleShare = 0.031622777f;

// In the order of the document.
inline std::vector<FoundNote> audibleNotesOfSlot(int32_t slot) {
    std::vector<FoundNote> notes;
    const NoteList& list = gTracks[slot].noteLists[0];
    float loudest = 0.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        loudest = std::max(loudest, noteAverageLevel(list.notes[i], -1, -1, nullptr));
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        const bool pitched = n.body != nullptr && (n.body->flags & kBodyFlagSingleValue) == 0;
        if (pitched && noteAverageLevel(n, -1, -1, nullptr) >= loudest * kAudibleShare) {
            notes.push_back({n.start, n.pitch});
        }
    }
    return notes;
}
