// Hooks of the list of Zels, undo and the status file: the seams into the
// audio, editing, app, view, panels, scripting and separation areas, and the
// start-up wiring of the rest of this area to the list.
// Owns the hook records; areas install them on the main thread at start-up.
// Uses: utils; document_file.h, document_hooks.h, layers.h, note_groups.h,
// note_rebuild.h, record_families.h, time_base.h, track_store.h, undo.h,
// zel_list.h, zel_view_state.h.
#pragma once

#include <cstdint>
#include <cstdio>

struct NoteRecord;
struct RecordInput;   // a file read as records (record_families.h)

// Hooks of the list of Zels, undo and status into later areas. Each field is
// nullptr until its area installs it; a null hook does the harmless default
// named beside it. resetZelListHooks() restores every default (tests).
struct ZelAudioHooks {
    void (*stopPracticeSession)() = nullptr;                 // default: nothing
    // True, after its own message, while the program is busy. Default false.
    bool (*refuseWhileBusy)(int32_t slot) = nullptr;
    bool (*isPlaying)() = nullptr;                           // default false
    bool (*isPlaybackActive)() = nullptr;                    // default false
    void (*stopPlayback)() = nullptr;                        // default: nothing
    void (*stopPlaybackForEdit)() = nullptr;                 // default: nothing
    void (*pauseAtCurrentPosition)() = nullptr;              // default: nothing
    int32_t (*playingDocumentSlot)() = nullptr;              // default -1
    bool (*groupPlaybackOn)() = nullptr;                     // default false
    // Slot of a removal put off during playback, -1 none; and dropping it.
    int32_t (*deferredRemovalSlot)() = nullptr;              // default -1
    void (*clearDeferredRemoval)() = nullptr;                // default: nothing
    bool (*inputRecordingArmed)() = nullptr;                 // default false
    void (*stopInputRecording)() = nullptr;                  // default: nothing
    // Keeps a take. Default: unique name, kept flag, list saved, redraw.
    void (*keepZelple)(int32_t row, int32_t cutIndex) = nullptr;
    void (*bindInputsToLayers)() = nullptr;                  // default: nothing
    void (*resetLayerInputControllers)(int32_t channel) = nullptr;   // default: nothing
    void (*showLayerInputRow)(int32_t inputBinding) = nullptr;       // default: nothing
    void (*relayoutSidePanels)() = nullptr;                  // default: nothing
    void (*loadDeviceConfigs)(int32_t kind) = nullptr;       // default: nothing
    void (*connectMidiInputs)() = nullptr;                   // default: nothing
    void (*markConnectedAudioInputs)() = nullptr;            // default: nothing
};
extern ZelAudioHooks gZelAudioHooks;

struct ZelEditingHooks {
    // Makes the slot the current document. Default: gCurrentTrack = slot, true.
    bool (*setCurrentDocument)(int32_t slot) = nullptr;
    // Frees a document slot for reuse. Default: TLRemoveTrack(slot, false).
    void (*removeDocumentSlot)(int32_t slot) = nullptr;
    void (*releaseHarmonicSnapshots)(int32_t id) = nullptr;  // default: nothing
    void (*detectRhythm)(int32_t track) = nullptr;           // default: nothing
    void (*loadPalettesUsedByDocument)() = nullptr;          // default: nothing
    void (*loadSoundPalettes)() = nullptr;                   // default: nothing
    // The selected time range of the current document. Default: the selection's.
    void (*selectedTimeRange)(float* end, float* start) = nullptr;
    // The whole bars covering the selected notes (or, without notes, the
    // selected time range) of the current document: first bar and count.
    // Default: false (the cut gets one bar).
    bool (*selectionBarExtent)(int32_t* firstBar, int32_t* barCount) = nullptr;
    // Copies the selected notes (or, without notes, the time range) of the
    // current document into slot, shifted by -offset seconds. Default: nothing.
    void (*copySelectionToTrack)(int32_t slot, float offset) = nullptr;
    // Transfer Harmonics source note. Default: nothing.
    bool (*transferHasSource)() = nullptr;                   // default false
    void (*setTransferSourceNote)(const NoteRecord* note) = nullptr;
};
extern ZelEditingHooks gZelEditingHooks;

struct ZelAppHooks {
    void (*stepScrollTransition)(bool force) = nullptr;      // default: nothing
    void (*startScrollTransition)(float targetPixels) = nullptr;   // default: scroll jumps
    void (*resetScrollTransition)() = nullptr;               // default: nothing
    void (*recreateBackgroundTexture)() = nullptr;           // default: nothing
    void (*releaseBackgroundTexture)() = nullptr;            // default: nothing
    void (*afterViewChange)() = nullptr;                     // default: nothing
    // Saves the Zel of a row to its document. Default: saveDocumentFile.
    bool (*saveZel)(int32_t row) = nullptr;
    // Opens the file manager on a folder, with a file selected when given.
    // Default: the desktop opener on the folder, argument vector only.
    bool (*openFileManager)(const char16_t* folder, const char16_t* selectedFile) = nullptr;
    bool (*progressLineShown)() = nullptr;                   // default false
    void (*refreshWindow)() = nullptr;                       // default: nothing
    void (*setPointerShape)() = nullptr;                     // default: nothing
    // Width in pixels of a text in the panel font. Default: 7 per unit.
    int32_t (*measureText)(const char16_t* text) = nullptr;
    // Asks whether to save, with Yes and No (and Cancel when withCancel):
    // kYes, kNo or 0 for Cancel. Default: the UiHost's question (Yes or No).
    int32_t (*askSaveChanges)(const char16_t* caption, const char16_t* text,
                              bool withCancel) = nullptr;
};
extern ZelAppHooks gZelAppHooks;

struct ZelViewHooks {
    void (*invalidateNoteRenders)(int32_t note) = nullptr;   // default: nothing
    void (*refreshSelectedNoteRenders)() = nullptr;          // default: nothing
    void (*updateHoverReadout)() = nullptr;                  // default: nothing
    // Clears the editor's pointer-interaction state. Default: the hover notes.
    void (*resetEditInteraction)(bool keepHover) = nullptr;
    // A pointer drag or scroll interaction of the editor is in progress. Default false.
    bool (*editorInteractionActive)() = nullptr;
    void (*refreshSelectionReadout)() = nullptr;             // default: nothing
    // Frequency range the view shows in the unpitched tool. Default 20..20000 Hz.
    void (*unpitchedViewRange)(float* low, float* high) = nullptr;
};
extern ZelViewHooks gZelViewHooks;

struct ZelPanelHooks {
    void (*updateSidePanels)() = nullptr;                    // default: nothing
    void (*setInstrumentsAddRowFlag)() = nullptr;            // default: nothing
    void (*deselectCurrentEffect)() = nullptr;               // default: nothing
    void (*highlightPanelItem)(uint64_t key) = nullptr;      // default: nothing
    // Starts dragging a row. Default: no drag.
    void (*beginPanelDrag)(int32_t x, int32_t y, uint64_t rowKey) = nullptr;
    // Opens a panel menu: kinds 1 panel, 2 several Zels, 3 one Zel, 4 a cut.
    void (*buildContextMenu)(int32_t kind, int32_t x, int32_t y, int32_t row,
                             int32_t cutIndex) = nullptr;    // default: nothing
    const char16_t* (*cutTagText)(int32_t bit) = nullptr;    // default "Tag <bit+1>"
    void (*emptyCatalogueHook)() = nullptr;                  // default: nothing
    // Panel drag or drag of an item from the menus in progress. Default false.
    bool (*itemDragActive)() = nullptr;
    // The status file's effect combos: write / read (false on failure).
    // Defaults: the block read last is kept as it is and written back (an
    // empty block, uint16 0, when there is none).
    bool (*writeCatalogueCombos)(FILE* file) = nullptr;
    bool (*readEffectsCatalogue)(RecordInput& input, int32_t dataVersion) = nullptr;
    void (*createDefaultPresets)() = nullptr;                // default: nothing
    void (*resetUndoCounter)() = nullptr;                    // default: nothing
};
extern ZelPanelHooks gZelPanelHooks;

struct ZelScriptingHooks {
    void (*insertScriptZelEntry)(int32_t row, int32_t cutIndex) = nullptr;   // default: nothing
    void (*removeScriptZelEntry)(int32_t row, int32_t cutIndex) = nullptr;   // default: nothing
    void (*forgetScriptZelSlot)(int32_t id) = nullptr;                       // default: nothing
    void (*invalidateScriptZelObjects)() = nullptr;                          // default: nothing
    // A running script holds this Zel or cut id in its edit set. Default false.
    bool (*isZelIdHeldByScript)(int32_t id) = nullptr;
    bool (*scriptRunning)() = nullptr;                                       // default false
    bool (*scriptEditOpen)() = nullptr;                                      // default false
    void (*endScriptEditSessions)(int32_t id) = nullptr;                     // default: nothing
    void (*dispatchUndoToScripts)() = nullptr;                               // default: nothing
    void (*refreshHarmonicEditor)() = nullptr;                               // default: nothing
    void (*validateSoundPaletteSelection)() = nullptr;                       // default: nothing
    // The status file's running scripts: write (an empty list by default) and
    // restart (input nullptr when the file has none). Default: the names are
    // read past (until an empty one) and nothing is started.
    void (*writeRunningScripts)(FILE* file) = nullptr;
    void (*restartSavedScripts)(RecordInput* input) = nullptr;
};
extern ZelScriptingHooks gZelScriptingHooks;

struct ZelSeparationHooks {
    // Removes the unfinished separation jobs of a row from the job file. Default: nothing.
    void (*cancelZelSeparation)(int32_t row) = nullptr;
};
extern ZelSeparationHooks gZelSeparationHooks;

void resetZelListHooks();
// Connects the rest of this area to the list of Zels: the store, group and
// analysis hooks that name Zels, undo points, note archiving, random layer
// colours and the metronome defaults. Main thread, start-up (tests: after
// resetDocumentHooks).
void installZelListHooks();
