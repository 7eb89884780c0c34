// Local stand-ins for document operations the analysis needs and the document
// area does not offer yet: the stable sort of a track's notes by start, the
// note mark of the incremental redraw and a body's fundamental at a frame. Each is
// written to the document's rules so that the document's own version can
// replace it without a change of behaviour. Callers hold lockTrackData.
#include <algorithm>
#include <numeric>
#include <vector>

#include "analysis/analysis_internal.h"

namespace {

// The note the incremental redraw starts from (under the merge mutex).
std::atomic<int32_t> gAdvanceNoteMark{-1};

}  // namespace

void sortTrackNotesByStart(int32_t track) {
    if (resolveTrack(track) < 0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    if (count <= 1) {
        if (count == 1) {
            list.notes[0].sortedStart = list.notes[0].effectiveStart;
            list.notes[0].sortedEnd = list.notes[0].effectiveEnd;
        }
        return;
    }
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return list.notes[a].effectiveStart < list.notes[b].effectiveStart; });
    bool moved = false;
    for (int32_t k = 0; k < count && !moved; ++k) {
        moved = order[static_cast<size_t>(k)] != k;
    }
    if (moved) {
        std::vector<NoteRecord> sorted(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            sorted[static_cast<size_t>(k)] = list.notes[order[static_cast<size_t>(k)]];
        }
        std::copy(sorted.begin(), sorted.end(), list.notes);
        remapNoteIndices(track, order.data(), -1, -1);
    }
    for (int32_t k = 0; k < count; ++k) {
        list.notes[k].sortedStart = list.notes[k].effectiveStart;
        list.notes[k].sortedEnd = list.notes[k].effectiveEnd;
    }
}

void noteAdvanceMark(int32_t note) { gAdvanceNoteMark.store(note); }

float noteFundamentalAtFrame(const NoteRecord& note, int32_t frame, double framePeriod) {
    const NoteBody* body = note.body;
    if (body == nullptr || body->frameCount() <= 0 || body->pitchTrack == nullptr) {
        return 0.0f;
    }
    const int32_t values = body->valueCount();
    if (values <= 1) {
        return body->pitchTrack[0];
    }
    const int32_t start = framePeriod > 0.0 ? static_cast<int32_t>((note.start + 0.0005) / framePeriod) : 0;
    return body->pitchTrack[std::clamp(frame - start, 0, values - 1)];
}
