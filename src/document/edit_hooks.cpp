// The edit hooks and the calls through them with the defaults that stand in
// until the effect engine, the editor, the audio engine, the scripting area
// and the shell install their own.
#include <cmath>

#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

// Each wrapper looks in one global table at the moment of the call and forwards its arguments when
// the matching function pointer is set. With no pointer set, three wrappers do the work
// themselves, on note times, note frames or a selection set, while the others do nothing or answer
// false. An installed function replaces the fallback completely; the two never run together. The
// table has no lock and is read anew on each call, so it has to be filled or reset while no other
// thread is calling.
DocumentEditHooks gDocumentEditHooks;

// Assigning a fresh table brings every pointer back to its null initialiser, so a hook added to
// the struct is covered without a change here.
void resetDocumentEditHooks() { gDocumentEditHooks = DocumentEditHooks{}; }

void callRetimeNote(NoteRecord& note, int32_t track, int32_t* cache) {
    if (gDocumentEditHooks.retimeNote != nullptr) {
        gDocumentEditHooks.retimeNote(&note, track, cache);
        return;
    }
    // With no time map the effective times equal the note's own. cache is neither read nor
    // written, so its value carries over to the next call of the pass.
    note.effectiveStart = note.start;
    note.effectiveEnd = note.end;
}

void callShiftNotePitch(int32_t track, uint32_t note, float semitones) {
    if (gDocumentEditHooks.shiftNotePitch != nullptr) {
        gDocumentEditHooks.shiftNotePitch(track, note, semitones);
        return;
    }
    // The negative test has to come first, because gTracks must not be indexed with an unresolved
    // track. The note number counts within list 0.
    const int32_t t = resolveTrack(track);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    NoteBody* body = record.body;
    if (body == nullptr || body->isSingleValue()) {
        return;
    }
    // 12 semitones give a factor of 2, -12 give 0.5 and 0 gives 1.
    const auto factor = static_cast<float>(std::exp2(semitones / 12.0));
    // endFrame is exclusive. The result of each scaling is dropped, so a frame that reports
    // failure does not keep the later ones from being scaled.
    for (int32_t f = body->firstFrame; f < body->endFrame; ++f) {
        (void)scaleBodyFrequencyAtFrame(body, f, factor);
    }
    // Comes after the loop so that it sees the scaled frames, and takes the resolved t, not the
    // track number passed in.
    record.updatePitchFields(0, t);
}

void callCaptureSelection(NoteIndexSet* set, const NoteGroupNode* group) {
    if (gDocumentEditHooks.captureSelection != nullptr) {
        gDocumentEditHooks.captureSelection(set, group);
        return;
    }
    // A null group leaves the set untouched and not even initialised.
    if (group == nullptr || !initNoteIndexSet(set, static_cast<int32_t>(group->noteCount))) {
        return;
    }
    // Set entries carry the Zel id, not the track index. One lookup serves the whole loop because
    // the group has one track.
    const int32_t id = zelIdOfTrack(noteGroupTrack(group));
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        addToNoteIndexSet(set, id, group->noteIndices[i]);
    }
}

bool callTimeRangeOnlySelected() {
    return gDocumentEditHooks.timeRangeOnlySelected != nullptr &&
           gDocumentEditHooks.timeRangeOnlySelected();
}

void callWidenSelectionRangeToNotes(bool clear) {
    if (gDocumentEditHooks.widenSelectionRangeToNotes != nullptr) {
        gDocumentEditHooks.widenSelectionRangeToNotes(clear);
    }
}

bool callPointerSplitTime(float* seconds) {
    // Without a hook *seconds is not written, so a caller may rely on it only after a true result.
    return gDocumentEditHooks.pointerSplitTime != nullptr &&
           gDocumentEditHooks.pointerSplitTime(seconds);
}

void callRefreshSelectedNoteRenders() {
    if (gDocumentEditHooks.refreshSelectedNoteRenders != nullptr) {
        gDocumentEditHooks.refreshSelectedNoteRenders();
    }
}

void callInvalidateNoteRenders() {
    if (gDocumentEditHooks.invalidateNoteRenders != nullptr) {
        gDocumentEditHooks.invalidateNoteRenders();
    }
}

void callStartPlayback(NoteGroupNode* group) {
    if (gDocumentEditHooks.startPlayback != nullptr) {
        gDocumentEditHooks.startPlayback(group);
    }
}

bool callReleaseOutputForGroupPlay() {
    return gDocumentEditHooks.releaseOutputForGroupPlay != nullptr &&
           gDocumentEditHooks.releaseOutputForGroupPlay();
}

void callRefreshPlaybackAfterChange() {
    if (gDocumentEditHooks.refreshPlaybackAfterChange != nullptr) {
        gDocumentEditHooks.refreshPlaybackAfterChange();
    }
}

void callStopPlaybackForEdit() {
    if (gDocumentEditHooks.stopPlaybackForEdit != nullptr) {
        gDocumentEditHooks.stopPlaybackForEdit();
    }
}

bool callIsPlaying() {
    return gDocumentEditHooks.isPlaying != nullptr && gDocumentEditHooks.isPlaying();
}

bool callGroupPlayback() {
    return gDocumentEditHooks.groupPlayback != nullptr && gDocumentEditHooks.groupPlayback();
}

bool callPlaybackStarted() {
    return gDocumentEditHooks.playbackStarted != nullptr && gDocumentEditHooks.playbackStarted();
}

bool callIsPlaybackActive() {
    return gDocumentEditHooks.isPlaybackActive != nullptr && gDocumentEditHooks.isPlaybackActive();
}

void callFinishDeferredRemoval(bool force) {
    if (gDocumentEditHooks.finishDeferredRemoval != nullptr) {
        gDocumentEditHooks.finishDeferredRemoval(force);
    }
}

void callDeferRemoval(int32_t track, bool flag) {
    if (gDocumentEditHooks.deferRemoval != nullptr) {
        gDocumentEditHooks.deferRemoval(track, flag);
    }
}

void callShiftScriptSliceIndexes(int32_t zelId, int32_t note, int32_t at, int32_t delta) {
    if (gDocumentEditHooks.shiftScriptSliceIndexes != nullptr) {
        gDocumentEditHooks.shiftScriptSliceIndexes(zelId, note, at, delta);
    }
}

void callMoveScriptBarNumbers(int32_t zelId, int32_t from, int32_t to, int32_t count) {
    if (gDocumentEditHooks.moveScriptBarNumbers != nullptr) {
        gDocumentEditHooks.moveScriptBarNumbers(zelId, from, to, count);
    }
}

void callMarkScriptTouched() {
    if (gDocumentEditHooks.markScriptTouched != nullptr) {
        gDocumentEditHooks.markScriptTouched();
    }
}

void callNoteUserActivity() {
    if (gDocumentEditHooks.noteUserActivity != nullptr) {
        gDocumentEditHooks.noteUserActivity();
    }
}
