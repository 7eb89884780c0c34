// Deleting and splitting the selected notes.
#include "editing/note_deletion.h"

#include <algorithm>
#include <vector>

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
    const uint32_t total = selection->noteCount;
    const bool progress = total > kDeleteProgressAbove;
    if (progress) {
        beginProgress(u"Deleting Notes");
    }
    std::vector<uint32_t> chunk;
    uint32_t deleted = 0;
    while (selection->noteCount > 0) {
        std::sort(selection->noteIndices, selection->noteIndices + selection->noteCount);
        const uint32_t take = std::min(selection->noteCount, kDeleteChunkNotes);
        chunk.assign(selection->noteIndices, selection->noteIndices + take);
        chunk.erase(std::unique(chunk.begin(), chunk.end()), chunk.end());
        const uint32_t before = selection->noteCount;
        const uint32_t gone = deleteNotes(t, chunk.data(), static_cast<uint32_t>(chunk.size()), -1);
        if (lastIndex != nullptr && gone > 0) {
            // The last of the chunk, renumbered past the chunk's earlier notes.
            *lastIndex = static_cast<int32_t>(chunk.back()) - static_cast<int32_t>(chunk.size() - 1);
        }
        deleted += gone;
        if (gone == 0 || selection->noteCount >= before) {
            break;   // indices that name no note: nothing more can go
        }
        if (progress) {
            setProgress(static_cast<int32_t>(uint64_t{100} * deleted / total), nullptr);
        }
        if (selection->noteCount > 0 && uiHost().isKeyDown(kEscapeKey)) {
            break;
        }
    }
    if (progress) {
        endProgress();
    }
    (void)sortTrackNotes(t, 0, true);
    editingInvalidateNoteRenders(-1, false);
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
