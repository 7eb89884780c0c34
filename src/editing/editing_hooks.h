// Editing hooks: the seams through which the effect engine and the edit
// frames reach the areas that link after editing (audio engine, view, panels,
// scripting, script editor) and the parts of this area that later issues
// build (instrument sounds, the pointer cursor); and installEditingHooks,
// which gives the document area its effect engine.
// Owns gEditingHooks. Install on the main thread at start-up; tests restore
// the defaults with resetEditingHooks().
// Uses: document.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct NoteBody;
struct NoteGroupNode;
struct NoteRecord;
struct SoundSource;   // a sound a note plays (instrument sounds, later)
struct HarmonicFrameRecord;   // one source frame of a harmonic mix (harmonic_mixing.h)

// Each field is nullptr until its owner installs it; a null hook does the
// harmless default named beside it.
struct EditingHooks {
    // Audio engine.
    // Posts "Select a layer from the Layers panel before <action>" (or "Add a
    // layer using ..." when the document has none) for 3 s. Default: nothing.
    void (*showSelectLayerFirst)(const char16_t* action) = nullptr;
    // Playback ends at the loop end (loop on, not looping, end after the
    // start position). Default false.
    bool (*stopsAtLoopEnd)() = nullptr;
    int32_t (*midiLearnState)() = nullptr;   // 0 off, 1 learning, 2 learned; default 0
    // Notes of a document changed over a time range (-1, -1: anywhere): a
    // looping playback's pass counts as changed. Default: nothing.
    void (*invalidatePlaybackRange)(float start, float end, int32_t slot) = nullptr;
    // An input recording runs. Default: gInputRecordingTrack >= 0.
    bool (*inputRecording)() = nullptr;

    // Editor view.
    // Drops the cached drawings of a body (-1 all); deferred only marks the
    // cache. Default: nothing.
    void (*invalidateNoteRenders)(int32_t bodyId, bool deferred) = nullptr;
    // Re-renders the drawings of a group's notes (nullptr = the selection).
    void (*refreshSelectedNoteRenders)(bool lock, const NoteGroupNode* group) = nullptr;
    void (*restoreCursor)() = nullptr;            // default: nothing

    // Scripting and the script editor.
    int32_t (*viewEditMode)() = nullptr;          // 1..5; default 0
    void (*refreshHarmonicEditor)() = nullptr;    // default: nothing

    // Effects catalogue (panels).
    bool (*isEffectPreviewActive)() = nullptr;   // an effect preview plays; default false
    // Sets values / removes a layer effect on the layers the catalogue means
    // (the input layers). Default: the selected layers of the current document
    // and the metronome layer when selected.
    void (*setInputLayersEffect)(EffectKey key, bool removeNeutral, const float* values,
                                 bool absolute) = nullptr;
    void (*removeInputLayersEffect)(EffectKey key) = nullptr;

    // Effect handles (view).
    int32_t (*effectHandleDragState)() = nullptr;   // 4 while a handle is dragged; default 0
    // A region was split: the handle on it follows the copy. Default: nothing.
    void (*followSplitRegion)(int32_t regionIndex, int32_t copyIndex) = nullptr;

    // Recording: live notes of an input recording. Default: nothing.
    void (*applyLiveEffectValue)(EffectKey key, const float* values) = nullptr;
    void (*cancelLiveEffect)(EffectKey key) = nullptr;

    // MIDI input assignments. Defaults: no slot (-1), no device (0), no
    // assignment changed (false).
    int32_t (*learnInputSlot)() = nullptr;
    int32_t (*learnInputDevice)() = nullptr;
    bool (*setAssignmentEffectValues)(int32_t device, int32_t layerId, int32_t slot, EffectKey key,
                                      const float* values, bool absolute) = nullptr;
    bool (*removeAssignmentEffect)(int32_t device, int32_t layerId, int32_t slot,
                                   EffectKey key) = nullptr;

    // Instrument sounds: makes the sound an instance names ready. Default: nothing.
    void (*ensureSoundLoaded)(const EffectInstance* instance) = nullptr;
    // Instrument sounds: renders a note's sounds into its body over frames
    // [first, end) by step. Default: nothing.
    void (*renderInstrumentSounds)(NoteBody* body, const NoteRecord& note, int32_t track,
                                   const SoundSource* sources, int32_t sourceCount,
                                   uint8_t* ownCounts, const float* formantBefore,
                                   bool amplitudeOnly, int32_t renderMode, int32_t first,
                                   int32_t end, int32_t step) = nullptr;

    // Scripting: runs a script's per-frame effect function on one frame of a
    // harmonic mix; false with the script error set. Default: refused (false).
    bool (*callScriptFrameEffect)(HarmonicFrameRecord* record, double time, void* effect,
                                  void* scriptObject, uint8_t mix) = nullptr;

    // Scripting: the scripts' _reset_vst_callback when the instrument host
    // ends. Default: nothing.
    void (*resetVstCallback)() = nullptr;
};
extern EditingHooks gEditingHooks;

// Restores every default (tests).
void resetEditingHooks();

// Gives the document area the effect engine: the note rebuild applies the
// region, group and own effects of a note (gNoteEffectHooks.applyNoteEffects,
// .noteHasActivePitchEffect), and effect lists are copied and freed by this
// area (gDocumentEditingHooks). Main thread, at start-up.
void installEditingHooks();

// Calls through gEditingHooks with their defaults.
void editingShowSelectLayerFirst(const char16_t* action);
bool editingStopsAtLoopEnd();
int32_t editingMidiLearnState();
bool editingInputRecording();
int32_t editingViewEditMode();
void editingInvalidateNoteRenders(int32_t bodyId, bool deferred);
void editingRefreshSelectedNoteRenders(bool lock, const NoteGroupNode* group);
void editingRestoreCursor();
void editingRefreshHarmonicEditor();
bool isEffectPreviewActive();
int32_t effectHandleDragState();
