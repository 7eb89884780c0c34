// Edit hooks: the seams through which the document's edit operations (frame
// edits, time, stretch, move, copy, reverse, play, phases) reach the areas
// that link after it: the effect engine's time map and pitch shift, the
// selection state of the editor, the audio engine's playback, the scripting
// objects and the shell's activity clock.
// Owns gDocumentEditHooks and the flags the playback seam keeps by default.
// Install on the main thread at start-up; tests restore the defaults with
// resetDocumentEditHooks().
// Uses: note_groups.h, track_store.h, undo.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;
struct NoteIndexSet;
struct NoteRecord;

// Each field is nullptr until its owner installs it; a null hook does the
// harmless default named beside it.
struct DocumentEditHooks {
    // Effect engine. Recomputes effectiveStart/End from start/end through
    // the time map of the note's time effects; cache: -1 none yet, reused
    // by one pass. Default: the note's own times.
    void (*retimeNote)(NoteRecord* note, int32_t track, int32_t* cache) = nullptr;
    // Shifts a pitched note by semitones, clamped to the allowed range.
    // Default: every frame's fundamental and harmonics scaled by 2^(s/12).
    void (*shiftNotePitch)(int32_t track, uint32_t note, float semitones) = nullptr;
    // A new set of the group's notes (or of its range when it has none).
    // Default: the group's notes.
    void (*captureSelection)(NoteIndexSet* set, const NoteGroupNode* group) = nullptr;
    // Editor. A time range but no note is selected. Default false.
    bool (*timeRangeOnlySelected)() = nullptr;
    // Widens the selection's range to its notes (clear: from -1, -1). Default nothing.
    void (*widenSelectionRangeToNotes)(bool clear) = nullptr;
    // The time under the pointer for a two-piece split of the hover note;
    // false when there is none (the middle is used). Default false.
    bool (*pointerSplitTime)(float* seconds) = nullptr;
    // Re-renders the drawings of the selection. Default nothing.
    void (*refreshSelectedNoteRenders)() = nullptr;
    // Drops every cached note drawing. Default nothing.
    void (*invalidateNoteRenders)() = nullptr;

    // Audio engine.
    // Plays the notes of group over its range (group playback). Default nothing.
    void (*startPlayback)(NoteGroupNode* group) = nullptr;
    // Closes an open output before a group play replaces the copy it may
    // read; true when it was playing, which the play then only stops, as a
    // start during playback does. Default false.
    bool (*releaseOutputForGroupPlay)() = nullptr;
    void (*refreshPlaybackAfterChange)() = nullptr;   // default nothing
    void (*stopPlaybackForEdit)() = nullptr;          // default nothing
    bool (*isPlaying)() = nullptr;                    // default false
    bool (*groupPlayback)() = nullptr;                // group-playback flag; default false
    bool (*playbackStarted)() = nullptr;              // started flag; default false
    bool (*isPlaybackActive)() = nullptr;             // default false
    // Carries out a deferred removal of a Zel (force: at once). Default nothing.
    void (*finishDeferredRemoval)(bool force) = nullptr;
    // Records a removal that waits for playback to stop. Default nothing.
    void (*deferRemoval)(int32_t track, bool flag) = nullptr;

    // Scripting and the shell.
    void (*shiftScriptSliceIndexes)(int32_t zelId, int32_t note, int32_t at,
                                    int32_t delta) = nullptr;   // default nothing
    void (*moveScriptBarNumbers)(int32_t zelId, int32_t from, int32_t to,
                                 int32_t count) = nullptr;      // default nothing
    void (*markScriptTouched)() = nullptr;                      // gScriptTouched; default nothing
    void (*noteUserActivity)() = nullptr;                       // default nothing
};
extern DocumentEditHooks gDocumentEditHooks;

// Restores every default (tests).
void resetDocumentEditHooks();

// Calls with their defaults.
void callRetimeNote(NoteRecord& note, int32_t track, int32_t* cache);
void callShiftNotePitch(int32_t track, uint32_t note, float semitones);
void callCaptureSelection(NoteIndexSet* set, const NoteGroupNode* group);
bool callTimeRangeOnlySelected();
void callWidenSelectionRangeToNotes(bool clear);
bool callPointerSplitTime(float* seconds);
void callRefreshSelectedNoteRenders();
void callInvalidateNoteRenders();
void callStartPlayback(NoteGroupNode* group);
bool callReleaseOutputForGroupPlay();
void callRefreshPlaybackAfterChange();
void callStopPlaybackForEdit();
bool callIsPlaying();
bool callGroupPlayback();
bool callPlaybackStarted();
bool callIsPlaybackActive();
void callFinishDeferredRemoval(bool force);
void callDeferRemoval(int32_t track, bool flag);
void callShiftScriptSliceIndexes(int32_t zelId, int32_t note, int32_t at, int32_t delta);
void callMoveScriptBarNumbers(int32_t zelId, int32_t from, int32_t to, int32_t count);
void callMarkScriptTouched();
void callNoteUserActivity();
