// document internals shared by the area's files: the allocator every note
// array and body block goes through (with a failure switch for the tests),
// track checks, and the calls through the hooks with their defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/track_store.h"

struct RememberedLayout;   // note_body.h
struct ZelBarFloor;        // document_hooks.h
struct ZelDocumentRef;     // document_hooks.h

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------
// malloc/calloc/realloc, except that after failDocumentAllocationsAfter(n)
// the (n+1)-th and every later call fails (returns nullptr) until the switch
// is reset with -1. Tests use it to check that failures keep the old data.
void* documentMalloc(size_t bytes);
void* documentCalloc(size_t count, size_t bytes);
void* documentRealloc(void* block, size_t bytes);
void failDocumentAllocationsAfter(int32_t successes);

// Allocates count elements of T (at least one, so an empty array is still a
// block of its own); nullptr on failure or when the size overflows.
template <typename T>
T* allocateArray(size_t count) {
    const size_t n = count == 0 ? 1 : count;
    if (n > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    return static_cast<T*>(documentMalloc(n * sizeof(T)));
}
template <typename T>
T* allocateZeroedArray(size_t count) {
    const size_t n = count == 0 ? 1 : count;
    return static_cast<T*>(documentCalloc(n, sizeof(T)));
}

// ---------------------------------------------------------------------------
// Tracks
// ---------------------------------------------------------------------------

// Index as given when it names a slot in use, else -1 (no current-track
// substitution).
int32_t validTrack(int64_t track);
// Slots ever touched since the last reset (for the reset of the zero pages).
void noteTrackSlotUsed(int32_t slot);
// Where a new work track goes: the first slot that holds no document, else
// the end of the table.
int32_t firstSlotWithoutDocument();

// Frees every remembered script layout (store reset).
void forgetRememberedLayouts();

// Whether the calling thread may repair note data (holds the track-data lock).
bool mayWriteTrackData();

// The record of a track (negative = current), nullptr for a slot not in use.
inline TrackRecord* trackRecordOf(int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? &gTracks[t] : nullptr;
}

// ---------------------------------------------------------------------------
// Hook calls with their defaults
// ---------------------------------------------------------------------------

void callInitMetronomeLayer(LayerEntry* layer);
uint16_t callFindOrAddLayerType(const char16_t* name, int32_t colour, int32_t size,
                                int32_t options, int32_t track, uint16_t oldId, int32_t flags);
int32_t callRandomLayerColour();

void callFreeEffectInstanceList(EffectInstance** list, void** store, uint16_t* count,
                                uint16_t* capacity);
bool callCopyNoteEffects(const NoteBody* source, NoteBody* target, float from, float to);
bool callCopyLayerEffects(const EffectInstance* source, uint16_t count,
                          EffectInstance** destination, uint16_t* destinationCount,
                          uint16_t* destinationCapacity);
void callArchiveNoteBeforeEdit(int32_t undoId, int16_t track, uint32_t note);
bool callResetTrackWaveState(uint32_t slot, bool resetAudio, bool keepWorkFiles);
void callResetTransfer(bool undo);
bool callTransferModeActive();
void callSetTransferSourceNote(const NoteRecord* note);

void callFreeNoteVoices(NoteBody* body);
void callDetachBodyVoices(NoteBody* body);

void callUpdateViewScrollExtent();

void callSetViewMode(int32_t mode);
void callClearCachedBitmaps();
void callMarkDocumentModified(bool saved, int32_t slot);
bool callClearEffectHandles(bool clearHovered);
void callClearSelectionMarks();
float callPitchAtY(int32_t y, int8_t pitchAxisSetting);
void callComputePitchAxis();
void callHorizontalView(float* scrollX, float* zoom);
void callGroupHitMargins(const AudioGroup* group, int32_t* horizontal, int32_t* vertical);

void callRequestEffectPanelsRebuild();
void callCheckFreeLayerTypeSlot();
void callRequestInstrumentsPanelRebuild();
int32_t callViewLeftEdge();

void callShiftScriptNoteIndexes(int32_t zelId, int32_t at, int32_t delta);
void callSwapScriptNoteIndexes(int32_t zelId, int32_t a, int32_t b);
void callRemapScriptNoteIndexes(int32_t zelId, const int32_t* table, int32_t count);
void callShiftScriptBarNumbers(int32_t zelId, int32_t fromIndex, int32_t delta);
void callInvalidateScriptNoteChildren(int32_t zelId, int32_t note);
void callReleaseScriptObject(void* object);

int32_t callZelIdOfTrack(int32_t track);
int32_t callTrackOfZelId(int32_t id, bool load);
int32_t callZelBarFloors(int32_t id, ZelBarFloor* out, int32_t capacity);
bool callSaveUndoPoint();
void callReleaseAudioGroups(TrackRecord& track);
void callShiftAudioGroupMembers(int32_t track, int32_t at, int32_t delta);
void callSwapAudioGroupMembers(int32_t track, int32_t a, int32_t b);
void callRemapAudioGroupMembers(int32_t track, const int32_t* table, int32_t count);
void callAddNoteToAudioGroup(int32_t track, AudioGroup* group, uint32_t note);
void callClearAudioGroupSelection(int32_t track);
void callClearSelection();
void callSelectNote(uint32_t note, bool selectionWasEmpty, bool flag);
void callStoreSelectionGroup();

// ---------------------------------------------------------------------------
// Notes as the selection and the groups see them (note_groups.cpp)
// ---------------------------------------------------------------------------

// Layer id of a note: its body's slot-0 type, 0xFFFF and no body read as 0.
uint16_t noteLayerId(const NoteRecord& note);
// Its layer is excluded by the layer selection.
bool isNoteLocked(const NoteRecord& note, int32_t track);
// Active (hidden grouped notes count) and not locked.
bool isNoteSelectable(NoteRecord& note, int32_t track);
// Has a body in single-value form.
bool isNoteUnpitched(const NoteRecord& note);

// ---------------------------------------------------------------------------
// Calls through the group and notation hooks with their defaults (group_hooks.cpp)
// ---------------------------------------------------------------------------

void resetGroupHooks();
int32_t callCurrentScriptId();
int32_t callZelRowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity);
bool callIsSoundPaletteTrack(int32_t track);
int32_t callLayerColour(uint16_t id);
uint16_t callAnalysisInstrumentKind();
float callPlayPosition();
void callScrollTimeIntoView(bool towardsRight, float seconds);
void callContinueBarsAtLastLength(int32_t startBar);
void callDetectRhythm(int32_t startBar, int32_t b, int32_t flags, bool useCachedEnvelope,
                      int32_t track);
int32_t callNotationRebuildBars();
int32_t callNotationBarCount();
int32_t callNotationBarEntry(int32_t bar, int32_t voice, int32_t subVoice, bool notesOnly);
void callNotationBuildBar(int32_t bar, void* barObject);
void callNotationAddNote(void* list, int32_t note, int32_t entry, bool longList);
uint8_t callNotationNoteSubVoice(const NoteRecord& note);
void callNotationBuildBarlineEvents(int32_t bar);
void callNotationFreeBuilder();

// Virtual-key codes of the modifier keys the selection code asks about.
constexpr int32_t kShiftKeyCode = 0x10;
constexpr int32_t kControlKeyCode = 0x11;
constexpr int32_t kAltKeyCode = 0x12;
