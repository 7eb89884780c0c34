// The editor's note edit commands.
#include "view/note_edit_commands.h"

#include <algorithm>
#include <cmath>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/edit_hooks.h"
#include "document/layers.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_edits.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/harmonic_transfer.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "editing/note_joins.h"
#include "editing/pointer_drags.h"
#include "editing/selection_copies.h"
#include "editing/selection_ranges.h"
#include "editing/unpitched_buffer.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/view.h"

using namespace editor_input;

// Carries out the note editor's delete, cut, copy, paste, join, split and duplicate commands on
// the current selection. The usual path is to check the selection and its time range, save an undo
// point from a captured note set, change the notes, and end in finishEdit, which drops the hover,
// redraws and marks the document modified. Delete and paste stop playback first and change notes
// with the Zel list lock and then the track-data lock held. The flag bound here links copy to
// paste: copy clears it, and paste reads it to decide whether to replace the selected material.
std::atomic<bool>& gSelectionChangedSinceCopy = gSelectionChanged;

namespace {

constexpr int32_t kDeleteFromScripts = 2207;

// An undo point of the notes the set names (the set is freed).
void saveUndoOf(NoteIndexSet* set) {
    (void)saveUndoPoint(set, false, -1, false, false);
    freeNoteIndexSet(set);
}

// The document after a note edit: hover cleared, redrawn, modified.
void finishEdit() {
    gHoverNote = -1;
    redrawView();
    markDocumentModified(false, -1);
}

// One cache value starts at -1 and is passed through the whole loop, so each call can use what the
// call before left in it.
void retimeAllNotes(int32_t t) {
    NoteList& list = gTracks[t].noteLists[0];
    int32_t cache = -1;
    for (uint32_t i = 0; i < list.count; ++i) {
        callRetimeNote(list.notes[i], t, &cache);
    }
}

// Deletes the notes of the time range and its time (no layer selected).
void deleteRangeWithTime(int32_t t) {
    (void)deleteNotesInGroupRange(0, false);
    (void)sortTrackNotes(t, 0, true);
    // The steps after the sort follow its new note order: the audio groups are marked, then the
    // notes are retimed, and the renders are dropped last because notes throughout the track may
    // have moved.
    markAudioGroupsDirty(t);
    retimeAllNotes(t);
    storeZelTempoAndDuration();
    editingInvalidateNoteRenders(-1, false);
}

// Cuts the selection to its range and deletes it; the caller saved the undo point.
void deleteSelectionNotes(int32_t t) {
    // The pointer is taken once, so the cut works on the group that was current on entry. The cut
    // comes before the deletion so that parts of notes outside the range survive.
    NoteGroupNode* selection = gCurrentSelection;
    (void)cutGroupNotesToRange(selection, true, true, false, true, nullptr, false);
    (void)deleteSelectedNotes(nullptr);
    refreshAudioGroups(t, true);
    clearSelection(false, true, true);
}

}  // namespace

// Chooses between two deletions: a bare time range loses its notes and its time, while selected
// notes are removed and the time stays. Handle effects come first, and when deleteHandleEffects
// reports that it did something, no note is touched.
void runDeleteCommand(int32_t code) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (gTimeSelectionOnly != 0 || selection == nullptr || t < 0) {
        return;
    }
    callStopPlaybackForEdit();
    if (deleteHandleEffects()) {
        return;
    }
    // A range on a selected layer that holds no selected notes yet is turned into a note selection
    // here, so the code below deletes those notes instead of the time.
    if (selection->noteCount == 0 && selection->endTime > selection->startTime &&
        firstSelectedLayerIndex(t) >= 0) {
        selectNotesInTimeRange(selection->startTime, selection->endTime, true);
    }
    float start = -1.0f;
    float end = -1.0f;
    (void)selectedTimeRange(&start, &end, false, nullptr);
    // The end stays -1 when no range is found, which ends the command. The range must also be
    // longer than half a frame: with a frame period of 0.01, a length of 0.004 is refused and
    // 0.006 goes on.
    if (gInteractionState != 0 || end < 0.0f ||
        !(end - start > static_cast<float>(gTracks[t].framePeriod) * 0.5f)) {
        return;
    }
    // A pending stepped transfer hands the remaining energy on first; its
    // undo point is the edit's.
    bool undoSaved = false;
    if (selection->noteCount > 0 && !timeRangeOnlySelected() && transferTotal() != 0.0f) {
        transferHarmonicsSelection(2, true, nullptr);
        undoSaved = true;
    }
    // Code 2207, or a pending backward transfer, first hands the selection's
    // harmonics to the unpitched notes of its span.
    if (selection->noteCount > 0 && !timeRangeOnlySelected() &&
        (code == kDeleteFromScripts || transferBackwardPending())) {
        (void)transferSelectionToUnpitched(255, nullptr);
        // Tells the deletion below not to save a second point, so one undo takes back the transfer
        // and the deletion together.
        undoSaved = true;
    }
    // The previous value is kept and put back after the locks are released, so an edit already in
    // progress around this call stays marked.
    const bool wasEditing = gEditInProgress.exchange(true);
    {
        // The list lock is taken before the track-data lock, as in paste; keeping one order
        // prevents two threads from each waiting for the other's lock.
        const ZelListLock list;
        TrackDataLock lock;
        // Kept because the deletion clears the selection. Afterwards both ends are set to it: a
        // range of 2.0 to 3.5 leaves the selection empty at 2.0.
        const float remembered = selection->startTime;
        if (firstSelectedLayerIndex(t) < 0 &&
            (timeRangeOnlySelected() || (selection->noteCount == 0 && gToolMode != kToolUnpitched))) {
            // One point before the first change: the range's notes and time.
            (void)saveUndoPoint(nullptr, false, -1, true, false);
            deleteRangeWithTime(t);
        } else {
            if (!undoSaved) {
                NoteIndexSet set{};
                captureSelection(&set, false, selection);
                saveUndoOf(&set);
            }
            deleteSelectionNotes(t);
        }
        selection->startTime = remembered;
        selection->endTime = remembered;
        extendBarsToNotes();
    }
    gEditInProgress = wasEditing;
    finishEdit();
}

// Cut is a copy followed by the delete command, and it deletes only if the copy succeeded, so a
// failed copy loses no notes. A cut leaves the changed-selection flag alone.
void runCopyCommand(bool cut) {
    if (resolveTrack(-1) < 0) {
        return;
    }
    float start = -1.0f;
    float end = -1.0f;
    const int32_t kind = selectedTimeRange(&start, &end, true, nullptr);
    const bool copied = copyToNoteClipboard(kind, start, end - start);
    if (!cut) {
        gSelectionChangedSinceCopy = false;
        return;
    }
    if (copied) {
        runDeleteCommand(127);
    }
}

void runPasteCommand(bool fitTempo) {
    const int32_t t = resolveTrack(-1);
    if (gClipboardKind == 0 || t < 0 || gCurrentSelection == nullptr) {
        return;
    }
    callStopPlaybackForEdit();
    NoteGroupNode* selection = gCurrentSelection;
    float start = -1.0f;
    float end = -1.0f;
    (void)selectedTimeRange(&start, &end, false, nullptr);
    // An envelope goes onto the existing notes, so this branch saves them for undo, needs no valid
    // start time and does not start playback.
    if (gClipboardKind == kRangeKindEnvelope) {
        const ZelListLock list;
        TrackDataLock lock;
        NoteIndexSet set{};
        captureSelection(&set, false, selection);
        saveUndoOf(&set);
        (void)pasteNotes(start, end - start, false, 0.0f, 0.0f, false);
        finishEdit();
        return;
    }
    if (start < 0.0f) {
        return;
    }
    bool pasted = false;
    {
        const ZelListLock list;
        TrackDataLock lock;
        const TrackRecord& record = gTracks[t];
        float fitLength = 0.0f;
        // Right after a copy the selection is still the copied material, so it must not be
        // replaced; once the flag is set, the paste overwrites what is selected.
        const bool replace = gSelectionChangedSinceCopy.load();
        if (gClipboardKind == kRangeKindTime) {
            if (fitTempo && record.barCount > 0) {
                const int32_t bar = std::clamp(barIndexBeforeTime(end, t), 0, record.barCount - 1);
                // Length of the bar at the end of the range. With bar ends 2.0 and 4.0, bar 1
                // gives 2.0; bar 0 has no predecessor and is measured from the first bar's start.
                // The clamp keeps the index inside the array.
                fitLength = record.barEnds[bar] - (bar > 0 ? record.barEnds[bar - 1] : record.firstBarStart);
            }
            // One undo point before the first change; a whole-range paste
            // moves later notes, whose bodies the lazy point archives as they change.
            (void)saveUndoPoint(nullptr, false, -1, true, false);
            if (replace) {
                // Cleanup is held off while the old notes go and must be resumed on the way out of
                // this block, before the paste.
                suspendGroupCleanup(t);
                if (selection->noteCount > 0) {
                    (void)deleteNotesInGroupRange(0, false);
                } else if (selection->endTime > selection->startTime && firstSelectedLayerIndex(t) >= 0) {
                    selectNotesInTimeRange(selection->startTime, selection->endTime, true);
                    deleteSelectionNotes(t);
                    // Deleting cleared the selection, so the range is put back for the paste. The
                    // bar length is dropped because only the layer's notes went, not the time.
                    selection->startTime = start;
                    selection->endTime = end;
                    fitLength = 0.0f;
                } else if (selection->endTime > selection->startTime) {
                    (void)deleteNotesInGroupRange(0, false);
                }
                resumeGroupCleanup(t);
            }
        } else {
            NoteIndexSet set{};
            captureSelection(&set, false, selection);
            saveUndoOf(&set);
            if (replace && selection->noteCount > 0) {
                deleteSelectionNotes(t);
            }
        }
        pasted = pasteNotes(start, end - start, fitTempo, fitLength, 0.0f, false);
        gSelectionChangedSinceCopy = false;
    }
    // Runs after the locks are released, and reads the current selection afresh because the paste
    // may have changed it.
    if (pasted && gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0 && !callIsPlaying()) {
        callStartPlayback(gCurrentSelection);
    }
    finishEdit();
}

void runJoinCommand() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return;
    }
    // One undo point before the cut and the join.
    NoteIndexSet set{};
    captureSelection(&set, false, selection);
    saveUndoOf(&set);
    (void)cutGroupNotesToRange(selection, true, true, false, true, nullptr, false);
    (void)joinSelectedNotes(false);
    editingRefreshHarmonicEditor();
    finishEdit();
}

void runSplitAtLoopCommand() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return;
    }
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    // The loop must overlap the selection, not just touch it. A loop of 1 to 2 meets a selection
    // of 1.5 to 3, but not one of 2 to 3. The first test also rejects the -1 left when there is no
    // loop.
    if (!(loopEnd > 0.0f && loopEnd > selection->startTime && selection->endTime > loopStart)) {
        return;
    }
    if (splitSelectedNotesAt(loopStart, loopEnd)) {
        (void)sortTrackNotes(-1, 0, true);
        editingInvalidateNoteRenders(-1, false);
        finishEdit();
    }
}

void runDuplicateCommand() {
    if (repeatSelectionOnGrid()) {
        finishEdit();
    }
}

void installNoteEditCommandHooks() {
    gBeatGridHook = [](double* fractions, int32_t capacity) {
        BeatGridEntry grid[kMaxBeatGridEntries];
        // The count is limited to the caller's array, and a negative count skips the loop and is
        // returned as 0.
        const int32_t count = std::min(buildBeatGrid(grid, kMaxBeatGridEntries, 0.0f, -1), capacity);
        for (int32_t i = 0; i < count; ++i) {
            fractions[i] = grid[i].fraction;
        }
        return std::max(count, 0);
    };
}

bool gCtrlDragCopyPending = false;

bool copySelectionForCtrlDrag() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return false;
    }
    // The copy and the move that follows share this one point.
    NoteIndexSet set{};
    captureSelection(&set, false, selection);
    // Without an undo point no copy is made, and the captured set is freed on both paths.
    if (!saveUndoPoint(&set, false, -1, false, false)) {
        freeNoteIndexSet(&set);
        return false;
    }
    freeNoteIndexSet(&set);
    const UndoHistory* history = undoHistoryOf(-1);
    // Must be read after the point is saved, so that it holds the history's position just past it;
    // -1 means there is no history.
    gDragUndoNext = history != nullptr ? history->next : -1;
    updateSelectionRange();
    // The copy of the hovered note becomes the hovered note.
    int32_t hovered = gHoverNote;
    gCtrlDragCopyPending = duplicateSelectionInPlace(&hovered);
    if (gCtrlDragCopyPending && hovered >= 0) {
        gHoverNote = hovered;
    }
    return gCtrlDragCopyPending;
}

void joinHoveredWithNeighbour() {
    const int32_t hovered = gHoverNote;
    const int32_t neighbour = gSecondaryNote;
    if (gJoinCandidate == 0 || hovered < 0 || neighbour < 0 || hovered == neighbour) {
        return;
    }
    {
        TrackDataLock lock;
        // Only the two notes may be selected for the join. They are added lower index first,
        // whichever is hovered: hovered 9 and neighbour 4 are selected as 4, then 9.
        clearSelection(false, false, false);
        (void)selectNote(static_cast<uint32_t>(std::min(hovered, neighbour)), nullptr, nullptr, false, false,
                         true, false, true);
        (void)selectNote(static_cast<uint32_t>(std::max(hovered, neighbour)), nullptr, nullptr, false, false,
                         true, false, true);
    }
    (void)joinSelectedNotes(true);
    // The pair is used up and its indices may no longer fit after the join; clearing them makes a
    // repeated call return at the first check.
    gHoverNote = -1;
    gSecondaryNote = -1;
    gJoinCandidate = 0;
    {
        TrackDataLock lock;
        clearSelection(false, true, false);
    }
    finishEdit();
}
