// Document hooks: the seams through which this area calls the areas that link
// after it (analysis, editing, audio, app, view, panels, scripting) and the
// parts of its own built on top of the store (list of Zels, undo, groups,
// notation). Each field is nullptr until its owner installs it; a null hook
// does the harmless default named beside it (the calls with their defaults
// are in document_internal.h and group_hooks.cpp).
// Owns the hook records. Install on the main thread at start-up, before any
// document exists; tests restore the defaults with resetDocumentHooks().
// Uses: utils; audio_groups.h, bars.h, effect_instances.h, layers.h,
// note_body.h, note_groups.h, time_base.h, track_store.h.
#pragma once

#include <cstdint>

struct AudioGroup;
struct EffectInstance;
struct LayerEntry;
struct NoteBody;
struct NoteRecord;
struct NoteRemapEntry;   // note_groups.h
struct TrackRecord;

// ===========================================================================
// Records the hooks hand over
// ===========================================================================

// Documents of a row of the list of Zels: the Zel, then its cuts.
struct ZelDocumentRef {
    int32_t id;     // Zel or cut id
    int32_t slot;   // track slot, -1 when not loaded
};

// A loaded Zel or cut and its stored bar floor.
struct ZelBarFloor {
    int32_t slot;    // track slot of the Zel or cut
    int32_t floor;   // stored bar floor, >= 0
};

// ===========================================================================
// Hooks of the groups and the notation builder
// ===========================================================================
// nullptr = the default named beside each; resetDocumentHooks() restores them.
struct DocumentGroupHooks {
    int32_t (*currentScriptId)() = nullptr;      // script manager; default -1 (none runs)
    // Documents of a row of the list of Zels; count written. Default 0.
    int32_t (*zelRowDocuments)(int32_t row, ZelDocumentRef* out, int32_t capacity) = nullptr;
    bool (*isSoundPaletteTrack)(int32_t track) = nullptr;   // default false
    // Colour of a layer id of the current document. Default: the layer's
    // colour, else its layer type's, else white.
    int32_t (*layerColour)(uint16_t id) = nullptr;
    uint16_t (*analysisInstrumentKind)() = nullptr;  // default 0 (ordinary analysis)
    float (*playPosition)() = nullptr;               // seconds; default 0
    void (*scrollTimeIntoView)(bool towardsRight, float seconds) = nullptr;  // default nothing
    // Bar layout of the analysis. Defaults: nothing.
    void (*continueBarsAtLastLength)(int32_t startBar) = nullptr;
    void (*detectRhythm)(int32_t startBar, int32_t b, int32_t flags, bool useCachedEnvelope,
                         int32_t track) = nullptr;
};
extern DocumentGroupHooks gDocumentGroupHooks;

// The notation builder (notation area). Defaults: one empty bar object per
// bar of the current track.
struct DocumentNotationHooks {
    int32_t (*rebuildBars)() = nullptr;      // bar objects made
    int32_t (*barCount)() = nullptr;
    // The bar object's notation for (staff, voice): -1 none, 0 its last
    // entry is a rest, 1 a note; with notesOnly a note is looked for past rests.
    int32_t (*barEntry)(int32_t bar, int32_t voice, int32_t subVoice, bool notesOnly) = nullptr;
    void (*buildBar)(int32_t bar, void* barObject) = nullptr;
    // Adds a notation note of (note, entry) of the long or short list to list.
    void (*addNotationNote)(void* list, int32_t note, int32_t entry, bool longList) = nullptr;
    // Sub-voice (0..3) of a note's notation; default 0.
    uint8_t (*noteSubVoice)(const NoteRecord& note) = nullptr;
    void (*buildBarlineEvents)(int32_t bar) = nullptr;
    // Frees the builder when every document is reset; default freeBarCompletionCheck.
    void (*freeBuilder)() = nullptr;
    // Transcribes the current document into written notation (staves,
    // voices, quantised onsets and note values, stored into the notes).
    // Called by consumers of written notation before they read the stored
    // values. Default: nothing (false).
    bool (*transcribe)() = nullptr;
};
extern DocumentNotationHooks gDocumentNotationHooks;
// The transcribe hook, false by default.
bool callNotationTranscribe();

// ===========================================================================
// Hooks installed by later areas
// ===========================================================================
// Each field is nullptr until the owning area installs it at start-up; a null
// hook does the harmless default named beside it. Install on the main thread
// before any document exists. resetDocumentHooks() restores every default.

// Analysis (installed by the analysis area).
struct DocumentAnalysisHooks {
    // Fills a slot's metronome record. Default: name "Metronome", id 0xFFFD, white.
    void (*initMetronomeLayer)(LayerEntry* layer) = nullptr;
    // Id of the layer type of that name, adding a user type. Default: the
    // first gLayerTypes entry with that exact name, else 0xFFFF.
    uint16_t (*findOrAddLayerType)(const char16_t* name, int32_t colour, int32_t size,
                                   int32_t options, int32_t track, uint16_t oldId,
                                   int32_t flags) = nullptr;
    // A random layer colour (components sum >= 256). Default 0xC0C0C0.
    int32_t (*randomLayerColour)() = nullptr;
    // Fills the eight timbre candidates of a body of track (classification
    // threads, in parallel); excludeGroup < 0 for ordinary classification;
    // groupTotals (one fixed-point sum per timbre group) gets the scores the
    // groups earned. Default: the slots are kept.
    void (*classifyTimbre)(NoteBody* body, int32_t excludeGroup, int32_t track,
                           int64_t* groupTotals) = nullptr;
    // Shows the progress of the classification run (0..100). Default:
    // setProgress.
    void (*showAnalysisPercent)(int32_t percent) = nullptr;
};
extern DocumentAnalysisHooks gDocumentAnalysisHooks;

// Note editing and effects (installed by the editing area).
struct DocumentEditingHooks {
    // Frees every instance of a list (and the store when given) and the list;
    // count 0. Default: freeEffectInstanceList (the store is a LayerIdList array).
    void (*freeEffectInstanceList)(EffectInstance** list, void** store, uint16_t* count,
                                   uint16_t* capacity) = nullptr;
    // Replaces target's effects by copies of source's. Default: target gets none, true.
    bool (*copyNoteEffects)(const NoteBody* source, NoteBody* target, float from,
                            float to) = nullptr;
    // Deep-copies count instances into a layer's list (replace mode).
    // Default: the destination list stays empty, true.
    bool (*copyLayerEffects)(const EffectInstance* source, uint16_t count,
                             EffectInstance** destination, uint16_t* destinationCount,
                             uint16_t* destinationCapacity) = nullptr;
    // Whether an instance of the list is of the type or is a combo holding
    // it. Default: the instances' own types alone.
    bool (*effectListContainsType)(const EffectInstance* list, uint16_t count,
                                   uint16_t type) = nullptr;
    // Writes a note to the undo note archive before it changes. Default: nothing.
    void (*archiveNoteBeforeEdit)(int32_t undoId, int16_t track, uint32_t note) = nullptr;
    // Resets the slot's wave state. Default: as resetTrackWaveState's contract
    // without the global wave buffers (see track_store.cpp).
    bool (*resetTrackWaveState)(uint32_t slot, bool resetAudio, bool keepWorkFiles) = nullptr;
    // Cancels a pending stepped transfer. Default: nothing.
    void (*resetTransfer)(bool undo) = nullptr;
    // Whether the Transfer Harmonics tool is active / sets its source note.
    // Defaults: false / nothing.
    bool (*transferModeActive)() = nullptr;
    void (*setTransferSourceNote)(const NoteRecord* note) = nullptr;
};
extern DocumentEditingHooks gDocumentEditingHooks;

// Audio engine (installed by the audio area).
struct DocumentAudioHooks {
    // Removes and frees a body's synthesised voices. Default: frees the voices array.
    void (*freeNoteVoices)(NoteBody* body) = nullptr;
    // The render engine's voices let go of the body. Default: nothing.
    void (*detachBodyVoices)(NoteBody* body) = nullptr;
};
extern DocumentAudioHooks gDocumentAudioHooks;

// Application shell (installed by the app area).
struct DocumentAppHooks {
    void (*updateViewScrollExtent)() = nullptr;   // default: nothing
};
extern DocumentAppHooks gDocumentAppHooks;

// Editor view (installed by the view area).
struct DocumentViewHooks {
    void (*setViewMode)(int32_t mode) = nullptr;   // default: gViewSettings.viewMode = mode
    void (*clearCachedBitmaps)() = nullptr;                    // default: nothing
    // Rebuilds the cached drawing of every note of the current document that
    // has one (the cache's mutex taken when lock). Default: nothing.
    void (*refreshCachedNoteDrawings)(bool lock) = nullptr;
    // Marks the document of a slot (-1 current) modified. Default: nothing.
    void (*markDocumentModified)(bool saved, int32_t slot) = nullptr;
    bool (*clearEffectHandles)(bool clearHovered) = nullptr;   // default: false
    // Clears the view's "range from notes" and "time selection shown" marks.
    void (*clearSelectionMarks)() = nullptr;                   // default: nothing
    // Frequency at a y pixel of the editor. Default: 440 Hz.
    float (*pitchAtY)(int32_t y, int8_t pitchAxisSetting) = nullptr;
    void (*computePitchAxis)() = nullptr;                      // default: nothing
    // Horizontal scroll (pixels) and zoom (x32 = pixels per second). Default 0 and 4.
    void (*horizontalView)(float* scrollX, float* zoom) = nullptr;
    // Pixel margins of an audio group's box when picking it: along time (the
    // edges that resize) and along pitch. Default 8 and 0.
    void (*groupHitMargins)(const AudioGroup* group, int32_t* horizontal, int32_t* vertical) = nullptr;
};
extern DocumentViewHooks gDocumentViewHooks;

// Panels, menus and the effects catalogue (installed by the ui area).
struct DocumentPanelHooks {
    void (*requestEffectPanelsRebuild)() = nullptr;      // default: nothing
    void (*checkFreeLayerTypeSlot)() = nullptr;          // default: nothing
    void (*requestInstrumentsPanelRebuild)() = nullptr;  // default: nothing
    int32_t (*viewLeftEdge)() = nullptr;                 // default: 0
    // Before every writeStatusFile: the panels' layout into gStatusPanels. Default: nothing.
    void (*storePanelLayout)() = nullptr;
};
extern DocumentPanelHooks gDocumentPanelHooks;

// Scripting (installed by the scripting area). Called with the track-data
// locks held; the scripting side takes its interpreter lock itself.
struct DocumentScriptingHooks {
    void (*shiftScriptNoteIndexes)(int32_t zelId, int32_t at, int32_t delta) = nullptr;
    void (*swapScriptNoteIndexes)(int32_t zelId, int32_t a, int32_t b) = nullptr;
    // table[old] = new for count notes.
    void (*remapScriptNoteIndexes)(int32_t zelId, const int32_t* table, int32_t count) = nullptr;
    // The undo and redo restore: records[old] hold the new index (INT_MAX
    // gone) and the reset flag (the note's body was replaced). Called in
    // place of remapScriptNoteIndexes when installed.
    void (*remapScriptNotesAfterUndo)(int32_t zelId, const NoteRemapEntry* records,
                                      int32_t count) = nullptr;
    void (*shiftScriptBarNumbers)(int32_t zelId, int32_t fromIndex, int32_t delta) = nullptr;
    void (*invalidateScriptNoteChildren)(int32_t zelId, int32_t note) = nullptr;
    // Drops one reference of a note's scripting object (main thread).
    void (*releaseScriptObject)(void* object) = nullptr;
};
extern DocumentScriptingHooks gDocumentScriptingHooks;

// Parts of this area that later issues build (list of Zels, undo, audio
// groups, selection, script edit sessions). Defaults act as when none exist.
struct DocumentStoreHooks {
    int32_t (*zelIdOfTrack)(int32_t track) = nullptr;       // default INT_MAX (no Zel)
    int32_t (*trackOfZelId)(int32_t id, bool load) = nullptr;   // default -1
    // Slots and bar floors of the entries with this id (-1 all). Default: none.
    int32_t (*zelBarFloors)(int32_t id, ZelBarFloor* out, int32_t capacity) = nullptr;
    // Saves an undo point of the current document. Default: false.
    bool (*saveUndoPoint)() = nullptr;
    // Audio groups of a track. Defaults: this area's own operations
    // (clearAllAudioGroups, shiftAudioGroupMembers, ...).
    void (*releaseAudioGroups)(TrackRecord& track) = nullptr;
    void (*shiftAudioGroupMembers)(int32_t track, int32_t at, int32_t delta) = nullptr;
    void (*swapAudioGroupMembers)(int32_t track, int32_t a, int32_t b) = nullptr;
    void (*remapAudioGroupMembers)(int32_t track, const int32_t* table, int32_t count) = nullptr;
    void (*addNoteToAudioGroup)(int32_t track, AudioGroup* group, uint32_t note) = nullptr;
    void (*clearAudioGroupSelection)(int32_t track) = nullptr;
    // The selection: clear it, select a note, copy it into the stored selection
    // group. Defaults: clearSelection, selectNote and assignNoteGroup into
    // selectionGroupOfTrack (see document_hooks.cpp).
    void (*clearSelection)() = nullptr;
    void (*selectNote)(uint32_t note, bool selectionWasEmpty, bool flag) = nullptr;
    void (*storeSelectionGroup)() = nullptr;
};
extern DocumentStoreHooks gDocumentStoreHooks;

// Restores every hook above to its default (tests).
void resetDocumentHooks();

// Installs the document's side of the settings' time-signature record: the
// values read apply to the current track (slot 0 when none), and are fetched
// back from it before they are written. Main thread, start-up.
void installDocumentSettingHooks();
