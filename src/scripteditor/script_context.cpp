// The script call context: every call into a script's code is bracketed by
// enterScriptContext and leaveScriptContext. The outermost call saves the
// selection and loop region a script may disturb and clears the per-Zel
// script marks; its close brings the program up to date once (sort, bars,
// renders, panels, queued scripts, deferred input). Also the edit gate that
// every editing method passes, the document lock and the hand-back query.
// Owns gScriptCall.
//
// Calls nest (a handler run inside another call, a stop inside a close). Only
// the outermost open saves and clears, so an inner call never drops what an
// outer call changed before it; each close gives the current script back to
// the call around it; the document lock goes with the close of the call
// that took it.
#include "scripteditor/scripteditor_internal.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"

ScriptCallState gScriptCall = {0, -1, -1, false, false, 0, false, false, false, nullptr, 0, {}};

namespace {

// A Zel or cut of the list, as the gate finds it.
struct ScriptEditTarget {
    int32_t row;
    int32_t cutIndex;   // -1: the Zel itself
    int32_t slot;
};

ZelEntry* currentZelEntry() {
    return gCurrentZelRow >= 0 && gCurrentZelRow < gZelCount ? &gZelList[gCurrentZelRow] : nullptr;
}

// The loop region fields of the current Zel, or of its shown cut.
bool currentLoopFields(float** start, float** end) {
    ZelEntry* entry = currentZelEntry();
    if (entry == nullptr) {
        return false;
    }
    const int32_t cut = entry->currentCut - 1;
    if (cut >= 0 && cut < entry->cutCount) {
        *start = &entry->cuts[cut].loopStart;
        *end = &entry->cuts[cut].loopEnd;
    } else {
        *start = &entry->loopStart;
        *end = &entry->loopEnd;
    }
    return true;
}

void lockZelList() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
}

void unlockZelList() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
}

// The outermost open: the view state a script may change, and every Zel's
// script marks cleared.
void saveViewStateAndClearMarks() {
    if (gCurrentTrack >= 0) {
        (void)storeSelection(gCurrentTrack);
    }
    lockZelList();
    float* start = nullptr;
    float* end = nullptr;
    if (gCurrentTrack >= 0 && currentLoopFields(&start, &end)) {
        (void)storeLoopRegion(gCurrentTrack, *start, *end);
    }
    for (int32_t row = 0; row < gZelCount; ++row) {
        ZelEntry& entry = gZelList[row];
        entry.flags &= static_cast<uint16_t>(~kZelFlagScriptEdited);
        entry.scriptBarMark = -1;
        entry.scriptEditCount = 0;
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            entry.cuts[c].flags &= static_cast<uint16_t>(~kCutFlagScriptEdited);
            entry.cuts[c].scriptBarMark = -1;
            entry.cuts[c].scriptEditCount = 0;
        }
    }
    unlockZelList();
}

// The script mark and edit count of the current Zel or its shown cut.
bool currentZelMarked(uint16_t** flags, uint16_t* mark, int32_t** editCount) {
    ZelEntry* entry = currentZelEntry();
    if (entry == nullptr) {
        return false;
    }
    const int32_t cut = entry->currentCut - 1;
    if (cut >= 0 && cut < entry->cutCount) {
        *flags = &entry->cuts[cut].flags;
        *mark = kCutFlagScriptEdited;
        *editCount = &entry->cuts[cut].scriptEditCount;
    } else {
        *flags = &entry->flags;
        *mark = kZelFlagScriptEdited;
        *editCount = &entry->scriptEditCount;
    }
    return (**flags & *mark) != 0;
}

// The notes of the current Zel after the script's edits: sorted, with their
// bars, tempo, audio groups and renders brought up to date.
void refreshEditedCurrentZel() {
    uint16_t* flags = nullptr;
    uint16_t mark = 0;
    int32_t* editCount = nullptr;
    if (!currentZelMarked(&flags, &mark, &editCount)) {
        return;
    }
    const bool sessionOpen = script_hooks::sessionZelId() != -1;
    if (!sessionOpen || script_hooks::sessionNotesChanged()) {
        if (gPlaybackMutex != nullptr) {
            gPlaybackMutex->lock();
        }
        (void)sortTrackNotes(-1, 0, *editCount > kLargeScriptEditCount);
        if (gPlaybackMutex != nullptr) {
            gPlaybackMutex->unlock();
        }
        storeZelTempoAndDuration();
        markAudioGroupsDirty(gCurrentTrack);
        extendBarsToNotes();
        if (gDocumentAppHooks.updateViewScrollExtent != nullptr) {
            gDocumentAppHooks.updateViewScrollExtent();
        }
    }
    if (gZelViewHooks.invalidateNoteRenders != nullptr) {
        gZelViewHooks.invalidateNoteRenders(sessionOpen ? script_hooks::sessionNoteIndex() : -1);
    }
    if (sessionOpen) {
        script_hooks::clearSessionChanged();
    }
    script_hooks::noteUserActivity();
    *flags &= static_cast<uint16_t>(~mark);
    *editCount = 0;
}

// The full close's bringing up to date of what the script changed.
void applyScriptChanges() {
    lockZelList();
    refreshZelSelectionKeys();
    refreshZelRangeKeys();
    if (gCurrentTrack >= 0) {
        (void)restoreSelection(gCurrentTrack);
        float* start = nullptr;
        float* end = nullptr;
        if (currentLoopFields(&start, &end)) {
            float loopStart = *start;
            float loopEnd = *end;
            if (restoreLoopRegion(gCurrentTrack, &loopStart, &loopEnd)) {
                *start = loopStart;
                *end = loopEnd;
            }
        }
    }
    script_hooks::releaseHarmonicSnapshots(-1, -1);
    commitRememberedNoteLayouts(-1);
    trimTrailingBarsOfZels(-1);
    refreshEditedCurrentZel();
    if (gDocumentPanelHooks.requestEffectPanelsRebuild != nullptr) {
        gDocumentPanelHooks.requestEffectPanelsRebuild();
    }
    unlockZelList();
    script_hooks::restartPendingPlayback();
}

// Scripts that lost the view control get their <ControlEnded> handlers;
// then the first queued script starts.
void resumeAndStartScripts() {
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state == kScriptControlLost) {
            record->state = kScriptRunning;
            script_hooks::endScriptViewControl(false, static_cast<int32_t>(record->id));
        }
    }
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state == kScriptQueued) {
            record->state = kScriptIdle;
            runScript(record);
            return;
        }
    }
}

void releaseDocumentLockOf(int32_t closingDepth) {
    if (gScriptCall.documentLockHeld && gScriptCall.documentLockDepth >= closingDepth) {
        unlockTrackData();
        unlockZelList();
        gScriptCall.documentLockHeld = false;
        gScriptCall.documentLockDepth = 0;
    }
}

// The Zel or cut of an id and its slot; false with the gate's RuntimeError.
bool findEditTarget(int32_t zelId, ScriptEditTarget* target) {
    findZelById(zelId, &target->row, &target->cutIndex);
    if (target->row < 0 || target->row >= gZelCount ||
        target->cutIndex >= static_cast<int32_t>(gZelList[target->row].cutCount)) {
        setScriptRuntimeError("Track not found (1)");
        return false;
    }
    const ZelEntry& entry = gZelList[target->row];
    target->slot = target->cutIndex < 0 ? entry.slot : entry.cuts[target->cutIndex].slot;
    if (target->slot < 0 || target->slot >= kMaxTracks) {
        setScriptRuntimeError("Track not found (2)");
        return false;
    }
    return true;
}

uint16_t noteLayer(const NoteRecord& note) {
    if (note.body == nullptr || note.body->layerTypeSlots[0].type == kNoLayerType) {
        return 0;
    }
    return note.body->layerTypeSlots[0].type;
}

// The notes of the track's selection as an undo note set (nullptr when none).
NoteIndexSet* selectionNoteSet(NoteIndexSet* set, int32_t zelId, int32_t slot) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (slot != gCurrentTrack || selection == nullptr || selection->noteCount == 0 ||
        !initNoteIndexSet(set, static_cast<int32_t>(selection->noteCount))) {
        return nullptr;
    }
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        (void)addToNoteIndexSet(set, zelId, selection->noteIndices[i]);
    }
    return set;
}

// The first edit of a Zel in a call: its undo point and its mark.
bool markFirstEdit(int32_t zelId, bool undoWithSelection, ScriptEditTarget* target) {
    script_hooks::refreshPlaybackAfterChange(false);
    if (!findEditTarget(zelId, target)) {
        return false;
    }
    const int32_t sessionZel = script_hooks::sessionZelId();
    const bool saveUndo = !scriptHoldsUndoGroup(currentScript(), zelId) &&
                          (sessionZel == -1 || (sessionZel == zelId && !script_hooks::sessionUndoSaved()));
    if (saveUndo) {
        NoteIndexSet set{};
        NoteIndexSet* notes = undoWithSelection ? selectionNoteSet(&set, zelId, target->slot) : nullptr;
        // Notes are archived as they first change in this call.
        (void)saveUndoPoint(notes, false, target->slot, true, false);
    }
    if (sessionZel == zelId) {
        script_hooks::markSessionUndoSaved();
    }
    ZelEntry& entry = gZelList[target->row];
    if (target->cutIndex < 0) {
        entry.flags |= kZelFlagScriptEdited;
    } else {
        entry.cuts[target->cutIndex].flags |= kCutFlagScriptEdited;
    }
    setZelModified(target->row, true, target->cutIndex);
    gScriptCall.callChangedState = true;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

int32_t enterScriptContext(ScriptRecord* record, bool* outEntered, bool takeLock) {
    const int32_t callerId = gScriptCall.currentScriptId;
    if (gScriptCall.depth < kMaxScriptCallDepth) {
        gScriptCall.callerScriptIds[gScriptCall.depth] = callerId;
    }
    ++gScriptCall.depth;
    // Calls inside the Tk update belong to a script only the Python side knows.
    if (callerId != -2) {
        if (gScriptCall.depth == 1) {
            saveViewStateAndClearMarks();
            gScriptCall.callChangedState = false;
            if (gScriptCall.messages == nullptr) {
                gScriptCall.messages = static_cast<DeferredWindowMessage*>(
                    std::calloc(kMaxDeferredWindowMessages, sizeof(DeferredWindowMessage)));
            }
        }
        const int32_t id = record != nullptr ? static_cast<int32_t>(record->id) : -2;
        gScriptCall.currentScriptId = id;
        gScriptCall.lastScriptId = id;
        gScriptErrorReported = false;
    }
    if (outEntered != nullptr) {
        *outEntered = true;
    }
    return takeLock ? pyGilEnsure() : 0;
}

void leaveScriptContext(ScriptRecord* record, int32_t lockState, bool applyDeferred, bool keepSeparationPending,
                        bool isTkUpdate, bool releaseLock) {
    if (releaseLock) {
        pyGilRelease(lockState);
    }
    const int32_t closingDepth = gScriptCall.depth;
    if (gScriptCall.depth > 0) {
        --gScriptCall.depth;
    }
    const int32_t callerId =
        closingDepth > 0 && closingDepth <= kMaxScriptCallDepth ? gScriptCall.callerScriptIds[closingDepth - 1] : -1;

    if (gScriptCall.destroyingWindows || (gScriptCall.currentScriptId == -2 && !isTkUpdate) ||
        gScriptCall.depth > 0) {
        if (applyDeferred && !gScriptCall.destroyingWindows) {
            script_hooks::keepScriptWindowsOnTop(true);
        }
        if (record != nullptr) {
            stopScriptIfIdle(record);
        }
        releaseDocumentLockOf(closingDepth);
        gScriptCall.currentScriptId = callerId;
        return;
    }

    // The outermost close. What the call changed is read now: a stop below
    // opens and closes calls of its own.
    if (record == nullptr) {
        record = findScriptById(gScriptCall.lastScriptId);
    }
    const bool changed = gScriptCall.callChangedState;
    if (applyDeferred) {
        // Only the archives of the open session's Zel (and its cuts) stay open.
        int32_t sessionRow = -1;
        int32_t sessionCut = -1;
        findZelById(script_hooks::sessionZelId(), &sessionRow, &sessionCut);
        (void)closeOtherNoteArchives(sessionRow);
        if (changed) {
            applyScriptChanges();
        }
    }
    gScriptCall.currentScriptId = -1;
    if (record != nullptr) {
        stopScriptIfIdle(record);
    }
    if (applyDeferred && changed) {
        endProgress();
        script_hooks::keepScriptWindowsOnTop(true);
        script_hooks::choosePointerShape();
    }
    releaseDocumentLockOf(closingDepth);
    if (applyDeferred && changed) {
        resumeAndStartScripts();
    }
    replayDeferredMessages();
    replayDeferredKeys();
    if (gScriptCall.pendingSeparation && !keepSeparationPending) {
        gScriptCall.pendingSeparation = false;
        script_hooks::startZelling();
    }
}

void takeScriptDocumentLock() {
    if (gScriptCall.documentLockHeld || gScriptCall.depth == 0) {
        return;
    }
    // The edits' undo points and the close's refresh write the Zel list,
    // whose lock comes before the track data.
    lockZelList();
    lockTrackData();
    gScriptCall.documentLockHeld = true;
    gScriptCall.documentLockDepth = gScriptCall.depth;
}

// ---------------------------------------------------------------------------
// The edit gate
// ---------------------------------------------------------------------------

bool beginScriptEdit(int32_t zelId, int32_t noteIndex, bool releaseSnapshots, bool undoWithSelection,
                     int32_t noteCount, bool checkLockedLayer) {
    ScriptEditTarget target{};
    if (!findEditTarget(zelId, &target)) {
        return false;
    }
    const NoteList& notes = gTracks[target.slot].noteLists[0];
    const bool withNote = noteIndex >= 0 && static_cast<uint32_t>(noteIndex) < notes.count;
    if (withNote && checkLockedLayer &&
        isLayerExcludedBySelection(noteLayer(notes.notes[noteIndex]), target.slot)) {
        setScriptRuntimeError("Note is assigned to a locked layer and cannot be edited");
        return false;
    }
    // Every edit that passes holds the document lock: a nested call that
    // edited first may have taken and released it already.
    takeScriptDocumentLock();
    const ZelEntry& entry = gZelList[target.row];
    const bool marked = target.cutIndex < 0 ? (entry.flags & kZelFlagScriptEdited) != 0
                                            : (entry.cuts[target.cutIndex].flags & kCutFlagScriptEdited) != 0;
    if (!marked && !markFirstEdit(zelId, undoWithSelection, &target)) {
        return false;
    }
    ZelEntry& edited = gZelList[target.row];
    int32_t& editCount = target.cutIndex < 0 ? edited.scriptEditCount : edited.cuts[target.cutIndex].scriptEditCount;
    if (withNote) {
        if (gDocumentEditingHooks.archiveNoteBeforeEdit != nullptr) {
            gDocumentEditingHooks.archiveNoteBeforeEdit(zelId, static_cast<int16_t>(target.slot),
                                                        static_cast<uint32_t>(noteIndex));
        }
        NoteBody* body = gTracks[target.slot].noteLists[0].notes[noteIndex].body;
        if (body != nullptr && (body->voiceCount > 0 || body->synthVoice != nullptr)) {
            markBodyEdited(body);   // the render engine renders it again
        }
        ++editCount;
    } else if (noteIndex < 0 && noteCount <= -1) {
        editCount += noteCount;
    }
    if (releaseSnapshots) {
        script_hooks::releaseHarmonicSnapshots(zelId, withNote ? noteIndex : -1);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The mutex hand-back and tests
// ---------------------------------------------------------------------------

bool scriptMutexHandBackAllowed() {
    return isMainThread() && (gScriptCall.currentScriptId != -1 || gScriptCall.tkUpdateRunning);
}

void resetScriptCallState() {
    if (gScriptCall.documentLockHeld) {
        unlockTrackData();
        unlockZelList();
    }
    DeferredWindowMessage* messages = gScriptCall.messages;
    gScriptCall.depth = 0;
    gScriptCall.currentScriptId = -1;
    gScriptCall.lastScriptId = -1;
    gScriptCall.callChangedState = false;
    gScriptCall.documentLockHeld = false;
    gScriptCall.documentLockDepth = 0;
    gScriptCall.tkUpdateRunning = false;
    gScriptCall.pendingSeparation = false;
    gScriptCall.destroyingWindows = false;
    gScriptCall.messages = messages;
    gScriptCall.messageCount = 0;
    std::fill(std::begin(gScriptCall.callerScriptIds), std::end(gScriptCall.callerScriptIds), 0);
    gDeferredKeyPresses.count = 0;
    gDeferredKeyReleases.count = 0;
}
