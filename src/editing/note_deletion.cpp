// Deleting and splitting the selected notes.
#include "editing/note_deletion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/body_release.h"
#include "document/document_hooks.h"
#include "document/group_edits.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {
constexpr int32_t kEscapeKey = 27;
// How far ahead of the note being archived its record and body are fetched.
constexpr size_t kFetchAheadNotes = 8;
}  // namespace

uint32_t deleteSelectedNotes(int32_t* lastIndex) {
    if (lastIndex != nullptr) {
        *lastIndex = -1;
    }
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return 0;
    }
    const int32_t t = resolveTrack(noteGroupTrack(selection));
    if (t < 0) {
        return 0;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const uint32_t total = list.count;
    std::vector<uint32_t> order(selection->noteIndices, selection->noteIndices + selection->noteCount);
    if (!std::is_sorted(order.begin(), order.end())) {
        std::sort(order.begin(), order.end());
    }
    order.erase(std::unique(order.begin(), order.end()), order.end());
    while (!order.empty() && order.back() >= total) {
        order.pop_back();
    }
    // The table of new indices comes first: without it nothing is deleted.
    auto* table = static_cast<int32_t*>(std::calloc(std::max<uint32_t>(total, 1), sizeof(int32_t)));
    if (table == nullptr || order.empty()) {
        std::free(table);
        return 0;
    }
    // The bodies of a large deletion are taken from their notes as they go
    // and freed together, off this thread, once the list is whole again.
    auto** bodies = order.size() >= kBackgroundReleaseBodies
                        ? static_cast<NoteBody**>(std::malloc(sizeof(NoteBody*) * order.size()))
                        : nullptr;
    size_t bodyCount = 0;
    const bool progress = order.size() > kDeleteProgressAbove;
    if (progress) {
        beginProgress(u"Deleting Notes");
    }
    // Each chunk archives its notes for undo and lets them go; Escape and the
    // progress line are looked at between chunks.
    size_t done = 0;
    while (done < order.size()) {
        const size_t end = std::min(order.size(), done + kDeleteChunkNotes);
        for (size_t k = done; k < end; ++k) {
            // The records are far apart: the ones a few steps ahead, and
            // the bodies read here, are fetched while this one goes.
            if (k + 2 * kFetchAheadNotes < order.size()) {
                __builtin_prefetch(&list.notes[order[k + 2 * kFetchAheadNotes]]);
            }
            if (k + kFetchAheadNotes < order.size()) {
                __builtin_prefetch(list.notes[order[k + kFetchAheadNotes]].body);
            }
            const uint32_t n = order[k];
            if (gDocumentEditingHooks.archiveNoteBeforeEdit != nullptr) {
                gDocumentEditingHooks.archiveNoteBeforeEdit(-1, static_cast<int16_t>(t), n);
            }
            releaseNoteScriptObject(gTracks[t], 0, n);
            table[n] = -1;
            NoteRecord& note = list.notes[n];
            if (bodies != nullptr && note.body != nullptr && bodyFreeableAnywhere(*note.body)) {
                bodies[bodyCount++] = note.body;
                note.body = nullptr;
            }
        }
        done = end;
        if (progress) {
            setProgress(static_cast<int32_t>(uint64_t{100} * done / order.size()), nullptr);
        }
        if (done < order.size() && uiHost().isKeyDown(kEscapeKey)) {
            break;
        }
    }
    // One renumbering of every holder and one compaction of the list.
    int32_t next = 0;
    for (uint32_t i = 0; i < total; ++i) {
        if (table[i] == 0) {
            table[i] = next++;
        }
    }
    const auto deleted = static_cast<uint32_t>(done);
    compactNoteList(t, table, total, deleted);
    if (lastIndex != nullptr) {
        // The last note deleted, renumbered past the ones before it.
        *lastIndex = static_cast<int32_t>(order[done - 1]) - static_cast<int32_t>(done - 1);
    }
    if (progress) {
        endProgress();
    }
    (void)sortTrackNotes(t, 0, true);
    editingInvalidateNoteRenders(-1, false);
    releaseDetachedNoteBodies(bodies, bodyCount);
    return deleted;
}

bool splitSelectedNotesAt(float first, float second) {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return false;
    }
    TrackDataLock lock;
    NoteIndexSet set{};
    const int32_t t = resolveTrack(-1);
    if (initNoteIndexSet(&set, t, -1)) {
        for (uint32_t k = 0; k < selection->noteCount; ++k) {
            (void)addToNoteIndexSet(&set, t, selection->noteIndices[k], INT32_MAX, -1);
        }
        (void)saveUndoPoint(&set, false, -1, false, false);
        freeNoteIndexSet(&set);
    }
    (void)splitGroupNotesAt(selection, first);
    if (second > first + 0.001f) {
        (void)splitGroupNotesAt(selection, second);
    }
    editingRefreshHarmonicEditor();
    gChordOverlayStale = true;
    return true;
}
