// Deleting and splitting the selected notes.
#include "editing/note_deletion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "document/body_release.h"
#include "document/document_hooks.h"
#include "document/group_edits.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list_lock.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {
constexpr int32_t kEscapeKey = 27;
// How far ahead of the note being archived its record, its body and the
// body's arrays are fetched: each stage reads what the one before fetched.
constexpr size_t kFetchAheadNotes = 8;

// The separately allocated arrays an archive record of the body reads.
void prefetchBodyArrays(const NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    for (const void* block : {static_cast<const void*>(body->pitchTrack),
                              static_cast<const void*>(body->formantTrack),
                              static_cast<const void*>(body->harmonicBlock),
                              static_cast<const void*>(body->amplitudeStore),
                              static_cast<const void*>(body->phaseStore),
                              static_cast<const void*>(body->frequencyStore),
                              static_cast<const void*>(body->panningStore)}) {
        __builtin_prefetch(block);
    }
}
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
    // The selection is kept ascending: it is then read as it is, and only
    // sorted into a copy of its own when it is not.
    const uint32_t* order = selection->noteIndices;
    size_t count = selection->noteCount;
    std::vector<uint32_t> sorted;
    if (std::adjacent_find(order, order + count, std::greater_equal<uint32_t>()) != order + count) {
        sorted.assign(order, order + count);
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        order = sorted.data();
        count = sorted.size();
    }
    while (count > 0 && order[count - 1] >= total) {
        --count;
    }
    // The table of new indices comes first: without it nothing is deleted.
    // It is a file block: on huge pages, 20 MB of it for 5,000,000 notes cost
    // ten page faults instead of five thousand.
    const uint64_t tableBytes = sizeof(int32_t) * std::max<uint64_t>(total, 1);
    auto* table = count > 0 ? reinterpret_cast<int32_t*>(allocateFileBlock(tableBytes)) : nullptr;
    if (table == nullptr) {
        return 0;
    }
    std::memset(table, 0, static_cast<size_t>(tableBytes));
    // The bodies of a large deletion are taken from their notes as they go
    // and freed together, off this thread, once the list is whole again.
    auto** bodies = count >= kBackgroundReleaseBodies
                        ? static_cast<NoteBody**>(std::malloc(sizeof(NoteBody*) * count))
                        : nullptr;
    size_t bodyCount = 0;
    const bool progress = count > kDeleteProgressAbove;
    if (progress) {
        beginProgress(u"Deleting Notes");
    }
    // Each chunk archives its notes for undo and lets them go; Escape and the
    // progress line are looked at between chunks.
    size_t done = 0;
    while (done < count) {
        const size_t end = std::min(count, done + kDeleteChunkNotes);
        for (size_t k = done; k < end; ++k) {
            // The records are far apart: the ones a few steps ahead, their
            // bodies and the bodies' arrays are fetched while this one goes.
            if (k + 3 * kFetchAheadNotes < count) {
                __builtin_prefetch(&list.notes[order[k + 3 * kFetchAheadNotes]]);
            }
            if (k + 2 * kFetchAheadNotes < count) {
                __builtin_prefetch(list.notes[order[k + 2 * kFetchAheadNotes]].body);
            }
            if (k + kFetchAheadNotes < count) {
                prefetchBodyArrays(list.notes[order[k + kFetchAheadNotes]].body);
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
            setProgress(static_cast<int32_t>(uint64_t{100} * done / count), nullptr);
        }
        if (done < count && uiHost().isKeyDown(kEscapeKey)) {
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
    if (lastIndex != nullptr) {
        // The last note deleted, renumbered past the ones before it (read
        // before the compaction renumbers the selection).
        *lastIndex = static_cast<int32_t>(order[done - 1]) - static_cast<int32_t>(done - 1);
    }
    compactNoteList(t, table, total, deleted);
    freeFileBlock(reinterpret_cast<uint8_t*>(table), tableBytes);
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
    const ZelListLock zelList;   // the undo point writes the list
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
