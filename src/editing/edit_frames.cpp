// Edit frames: the begin and end of note, range and document edits of the
// current document, with the undo point, the lock, the cut at the range
// edges and the refreshes after.
#include <cassert>

#include "document/audio_groups.h"
#include "document/document_hooks.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "utils/utils.h"

// Wraps a change to the current document in a begin and an end call. A note or range begin first
// checks that the document can be edited, then captures the affected notes for the undo point, and
// only then takes the track-data lock and cuts notes at the range edges. The matching end releases
// that lock and marks the document modified; the note and range ends also refresh the drawings and
// set gCutAtRangeEdges back to true. Call an end only after its begin returned true, because a
// refused begin holds no lock.
std::atomic<bool> gCutAtRangeEdges{true};
std::atomic<bool> gChordOverlayStale{false};

namespace {

// The action named by the layer notice.
constexpr const char16_t* kEditAction = u"applying edits";
// Progress texts fit this many characters.
constexpr int32_t kProgressTextLength = 256;
// Notes split at the range edges beyond which the range frame's sort may
// take the merge sort.
constexpr uint32_t kQuicksortSplits = 1024;

// The current document with at least one layer, else -1 after the notice.
int32_t editableTrack() {
    // A negative result means there is no current document, so the index is tested before gTracks
    // is read with it.
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].layerCount == 0) {
        editingShowSelectLayerFirst(kEditAction);
        return -1;
    }
    return t;
}

void markModified() {
    if (gDocumentViewHooks.markDocumentModified) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    }
}

// Consumes the set: its notes must not be read after the call. nullptr asks for a point without a
// note list, as beginDocumentEdit does.
void saveUndo(NoteIndexSet* set) {
    saveUndoPoint(set, false, -1, false, false);
    // The point frees the set when it uses it; a point that was not saved
    // leaves it to us.
    freeNoteIndexSet(set);
}

}  // namespace

bool beginNoteEdit(uint16_t textId, bool allNotes, bool rangeNotesOnly, bool withUndo,
                   NoteGroupNode* group) {
    assert(isMainThread());
    if (trackEndTime(-1) <= 0.0) {
        return false;
    }
    const int32_t current = resolveTrack(-1);
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    const uint32_t noteCount = gTracks[current].noteLists[0].count;
    const uint32_t groupCount = group != nullptr ? group->noteCount : 0;
    if (noteCount == 0 || (groupCount == 0 && !allNotes)) {
        return false;
    }
    const int32_t t = editableTrack();
    if (t < 0) {
        return false;
    }
    // Set only after the last refusal, so a false return leaves the flag untouched for a caller
    // that will not reach endNoteEdit.
    gEditInProgress = true;
    if (withUndo) {
        NoteIndexSet set{};
        // With both flags set, rangeNotesOnly decides and allNotes is ignored here. The capture
        // has to come before the cut below, which can change the notes that the set refers to by
        // index.
        if (rangeNotesOnly) {
            captureNotesAtRangeEdges(&set, true, group);
        } else if (allNotes) {
            if (initNoteIndexSet(&set, t, -1)) {
                addAllTrackNotes(&set, t);
            }
        } else {
            captureSelection(&set, false, group);
        }
        saveUndo(&set);
    }
    lockTrackData();
    if (gCutAtRangeEdges) {
        cutGroupNotesToRange(group, true, true, false, true, nullptr, false);
    }
    // Counted after the cut, so with allNotes any pieces it added are included. A null group gets
    // this far only with allNotes, where group->noteCount is not evaluated.
    const uint32_t involved = allNotes ? gTracks[t].noteLists[0].count : group->noteCount;
    if (textId != 0 && involved > 1) {
        char16_t text[kProgressTextLength];
        loadResourceString(textId, text, kProgressTextLength);
        beginProgress(text);
        setProgress(0, nullptr);
    }
    return true;
}

void endNoteEdit(bool dropAllDrawings, NoteGroupNode* group, bool forceSort) {
    assert(isMainThread());
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    const int32_t t = resolveTrack(-1);
    // The sort reorders the note list and so runs before the lock is released. Since nullptr was
    // replaced by the selection above, passing either one without forceSort skips it.
    if (t >= 0 && (group != gCurrentSelection || forceSort)) {
        sortTrackNotes(t, 0, false);
    }
    unlockTrackData();
    if (t >= 0) {
        refreshAudioGroups(t, false);
    }
    if (dropAllDrawings) {
        editingInvalidateNoteRenders(-1, false);
    } else {
        editingRefreshSelectedNoteRenders(true, group);
    }
    editingRefreshHarmonicEditor();
    gChordOverlayStale = true;
    endProgress();
    gEditInProgress = false;
    gCutAtRangeEdges = true;
    markModified();
    editingRestoreCursor();
}

bool beginRangeEdit(bool withUndo, bool splitAtEdges) {
    assert(isMainThread());
    const int32_t t = editableTrack();
    if (t < 0) {
        return false;
    }
    const float start = gCurrentSelection != nullptr ? gCurrentSelection->startTime : -1.0f;
    const float end = gCurrentSelection != nullptr ? gCurrentSelection->endTime : -1.0f;
    const bool split = gCutAtRangeEdges && splitAtEdges;
    uint32_t count = 0;
    NoteIndexSet set{};
    // The same two edges are visited in three rounds: with count to size the set, with the set to
    // record the notes, and with neither to split them under the lock. The undo point must be
    // saved before the third round, while the notes are still whole.
    if (split) {
        splitNotesAtTime(start, t, nullptr, 1, &count, nullptr);
        splitNotesAtTime(end, t, nullptr, -1, &count, nullptr);
        if (count > 0 && initNoteIndexSet(&set, static_cast<int32_t>(count))) {
            splitNotesAtTime(start, t, nullptr, 1, nullptr, &set);
            splitNotesAtTime(end, t, nullptr, -1, nullptr, &set);
        }
    }
    if (withUndo) {
        // When no note crosses an edge, the point is requested without a set, which covers the
        // whole document instead of an empty list of notes.
        saveUndo(count > 0 ? &set : nullptr);
    }
    // Needed when withUndo is false, as the helper then never freed the set. Otherwise this is a
    // repeated free, so freeNoteIndexSet has to accept a set that was already freed.
    freeNoteIndexSet(&set);
    lockTrackData();
    if (split && count > 0) {
        splitNotesAtTime(start, t, nullptr, 1, nullptr, nullptr);
        splitNotesAtTime(end, t, nullptr, -1, nullptr, nullptr);
        // The comparison is strict: 1024 splits pass false, 1025 pass true.
        sortTrackNotes(t, 0, count > kQuicksortSplits);
    }
    return true;
}

void endRangeEdit(bool sort) {
    assert(isMainThread());
    const int32_t t = resolveTrack(-1);
    // With sort false the list stays in the order the edit left it, so an edit that disturbed the
    // note order must pass true.
    if (sort && t >= 0) {
        sortTrackNotes(t, 0, true);
    }
    unlockTrackData();
    gCutAtRangeEdges = true;
    editingInvalidateNoteRenders(-1, false);
    editingRefreshHarmonicEditor();
    gChordOverlayStale = true;
    markModified();
    editingRestoreCursor();
}

bool beginDocumentEdit(bool withUndo) {
    assert(isMainThread());
    if (withUndo) {
        saveUndo(nullptr);
    }
    lockTrackData();
    return true;
}

void endDocumentEdit() {
    assert(isMainThread());
    unlockTrackData();
    markModified();
}
