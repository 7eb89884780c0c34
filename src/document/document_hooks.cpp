// The seams to later areas: the hook records, the calls through them with the
// defaults that stand in until the owning area installs its own, the run state
// of other areas that the document reads, and the area's allocator.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Routes calls from the document code to functions that other areas install as plain pointers,
// held in one global record per area. Each call wrapper tests its pointer on every call: when set,
// the hook replaces the built-in default entirely, otherwise the default runs, which may do
// nothing, return a fixed value or use this area's own operation. The records are ordinary globals
// read without a lock, so pointers must be in place before other threads start calling. The same
// code also meters the document's allocations, holds the run flags that block a wave reset, and
// links the time-signature setting to a track.
DocumentAnalysisHooks gDocumentAnalysisHooks;
DocumentEditingHooks gDocumentEditingHooks;
DocumentAudioHooks gDocumentAudioHooks;
DocumentAppHooks gDocumentAppHooks;
DocumentViewHooks gDocumentViewHooks;
DocumentPanelHooks gDocumentPanelHooks;
DocumentScriptingHooks gDocumentScriptingHooks;
DocumentStoreHooks gDocumentStoreHooks;

// Set from outside this code and read by defaultResetTrackWaveState, which refuses to reset the
// current track while either this or gRecording is true.
std::atomic<bool> gAnalysisRunning{false};
std::atomic<bool> gRecording{false};
std::atomic<int32_t> gPendingInputIndex{-1};
std::atomic<uint8_t> gDawLinkModes[2] = {0, 0};
float gAnalysisSourceValue = 0.0f;

// Assigning a fresh record puts each pointer back to nullptr through the default member
// initialisers, so a new field in an existing record needs no change here, but a new record needs
// its own line. The allocation limit and the run flags are not assigned here, so a test that
// changed them must restore them itself.
void resetDocumentHooks() {
    gDocumentAnalysisHooks = DocumentAnalysisHooks{};
    gDocumentEditingHooks = DocumentEditingHooks{};
    gDocumentAudioHooks = DocumentAudioHooks{};
    gDocumentAppHooks = DocumentAppHooks{};
    gDocumentViewHooks = DocumentViewHooks{};
    gDocumentPanelHooks = DocumentPanelHooks{};
    gDocumentScriptingHooks = DocumentScriptingHooks{};
    gDocumentStoreHooks = DocumentStoreHooks{};
    resetGroupHooks();
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

namespace {
// Allocations still allowed before the switch makes them fail; -1 = no limit.
std::atomic<int32_t> gAllocationsLeft{-1};

// Takes one permit from the shared budget. A negative budget means no limit and is never written.
// With a budget of 2, the first two calls lower it to 1 and then 0 and succeed; the third finds 0
// and fails, as does each later call until the budget is set again.
bool allocationAllowed() {
    int32_t left = gAllocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            return false;
        }
        // A failed exchange, spurious ones included, reloads left, so the loop tests the fresh
        // value before trying again. A plain decrement could let two threads both take the last
        // permit and push the counter to -1, which would mean no limit.
        if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return true;
}
}  // namespace

// Zero makes the very next allocation fail, and a negative value lifts the limit. The malloc,
// calloc and realloc wrappers below draw on this one budget, so a count covers their calls in
// whatever order they come.
void failDocumentAllocationsAfter(int32_t successes) { gAllocationsLeft.store(successes); }

// The permit is spent before std::malloc runs, so a request the heap itself refuses still counts.
// Blocks come from the C heap and are released with std::free, not delete.
void* documentMalloc(size_t bytes) { return allocationAllowed() ? std::malloc(bytes) : nullptr; }

void* documentCalloc(size_t count, size_t bytes) {
    return allocationAllowed() ? std::calloc(count, bytes) : nullptr;
}

// When the budget refuses, the old block is not touched and still belongs to the caller, just as
// when std::realloc fails. Keep the old pointer until the result has been checked; assigning the
// result straight over it would lose the block.
void* documentRealloc(void* block, size_t bytes) {
    return allocationAllowed() ? std::realloc(block, bytes) : nullptr;
}

// ---------------------------------------------------------------------------
// Analysis
// ---------------------------------------------------------------------------

void callInitMetronomeLayer(LayerEntry* layer) {
    if (gDocumentAnalysisHooks.initMetronomeLayer) {
        gDocumentAnalysisHooks.initMetronomeLayer(layer);
        return;
    }
    // Clearing comes first so that the fields not set below end up zero; done later, it would wipe
    // the id, colour, size and name.
    std::memset(layer, 0, sizeof(*layer));
    layer->id = kMetronomeLayerId;
    layer->colour = 0xFFFFFF;
    layer->size = 6;
    wideCopy(layer->name, kNameLength, u"Metronome");
}

// The default only looks up and never adds a type, so colour, size, options, track, oldId and
// flags go unused without a hook. Callers must be ready for kNoLayerType even with a valid name.
uint16_t callFindOrAddLayerType(const char16_t* name, int32_t colour, int32_t size,
                                int32_t options, int32_t track, uint16_t oldId, int32_t flags) {
    if (gDocumentAnalysisHooks.findOrAddLayerType) {
        return gDocumentAnalysisHooks.findOrAddLayerType(name, colour, size, options, track, oldId,
                                                         flags);
    }
    // This test must precede the comparison, because building a string view from a null pointer is
    // undefined. An empty name is refused as well, since an entry with an empty name counts as
    // unused.
    if (name == nullptr || name[0] == 0) {
        return kNoLayerType;
    }
    for (int32_t i = 0; i < kMaxLayerTypes; ++i) {
        // The match is exact, including case, and the lowest index wins if two entries share a
        // name. Both names must be zero-terminated, as the views measure their length by the
        // terminator.
        if (gLayerTypes[i].name[0] != 0 &&
            std::u16string_view(gLayerTypes[i].name) == std::u16string_view(name)) {
            return static_cast<uint16_t>(i);
        }
    }
    return kNoLayerType;
}

int32_t callRandomLayerColour() {
    if (gDocumentAnalysisHooks.randomLayerColour) {
        return gDocumentAnalysisHooks.randomLayerColour();
    }
    // Each component is 0xC0, or 192, so the sum is 576 and meets the minimum of 256 that the hook
    // promises. The value is fixed, so layers coloured without a hook all look alike.
    return 0xC0C0C0;
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

void callFreeEffectInstanceList(EffectInstance** list, void** store, uint16_t* count,
                                uint16_t* capacity) {
    if (gDocumentEditingHooks.freeEffectInstanceList) {
        gDocumentEditingHooks.freeEffectInstanceList(list, store, count, capacity);
        return;
    }
    // The store of a region list is its parallel array of layer lists.
    freeEffectInstanceList(list, reinterpret_cast<LayerIdList**>(store), count, capacity);
}

// The default overwrites target's list pointer without freeing it, so target must not own a list
// at this point. If target began as a plain copy of source, this also stops both bodies from
// owning the same array. The time range is not used.
bool callCopyNoteEffects(const NoteBody* source, NoteBody* target, float from, float to) {
    if (gDocumentEditingHooks.copyNoteEffects) {
        return gDocumentEditingHooks.copyNoteEffects(source, target, from, to);
    }
    target->effects = nullptr;
    target->effectCount = 0;
    target->effectCapacity = 0;
    // An empty list counts as success; only an installed hook can report failure.
    return true;
}

bool callCopyLayerEffects(const EffectInstance* source, uint16_t count,
                          EffectInstance** destination, uint16_t* destinationCount,
                          uint16_t* destinationCapacity) {
    if (gDocumentEditingHooks.copyLayerEffects) {
        return gDocumentEditingHooks.copyLayerEffects(source, count, destination,
                                                      destinationCount, destinationCapacity);
    }
    *destination = nullptr;
    *destinationCount = 0;
    *destinationCapacity = 0;
    // As with note effects, the old destination pointer is dropped, not freed, and the empty
    // result is reported as success.
    return true;
}

void callArchiveNoteBeforeEdit(int32_t undoId, int16_t track, uint32_t note) {
    if (gDocumentEditingHooks.archiveNoteBeforeEdit) {
        gDocumentEditingHooks.archiveNoteBeforeEdit(undoId, track, note);
    }
}

namespace {
// The slot's share of resetting the wave state; the global wave buffers come
// with the editing and audio areas, which install the whole operation.
bool defaultResetTrackWaveState(uint32_t slot, bool resetAudio, bool keepWorkFiles) {
    // The slot is unsigned, so this single comparison also rejects negative numbers: -1 arrives as
    // 4294967295.
    if (slot >= static_cast<uint32_t>(kMaxTracks)) {
        return false;
    }
    // Only the current track is protected while analysis or recording runs; other slots can still
    // be reset. Both refusals come before the first write, so false means the track was left as it
    // was.
    if (static_cast<int32_t>(slot) == gCurrentTrack && (gAnalysisRunning || gRecording)) {
        return false;
    }
    TrackRecord& track = gTracks[slot];
    // The count and both slice ends are cleared together, so the slice cannot reach past the
    // frames that remain.
    track.frameCount = 0;
    track.sliceFirstFrame = 0;
    track.sliceEndFrame = 0;
    if (!keepWorkFiles) {
        deleteSideFiles(slot);
    }
    // The numbers depend on one another: one channel of 16 bits takes 2 bytes per frame, and 48000
    // frames of 2 bytes make 96000 bytes per second. Change them together.
    if (resetAudio) {
        // PCM, 16 bits, 48 kHz, one channel.
        track.waveFormat = WaveFormatRecord{1, 1, 48000, 96000, 2, 16, 0};
        // Runs after the format is assigned, so the time base is set up with the new format
        // already in the track.
        setupTrackTimeBase(static_cast<int32_t>(slot), true, -1);
    }
    return true;
}
}  // namespace

bool callResetTrackWaveState(uint32_t slot, bool resetAudio, bool keepWorkFiles) {
    if (gDocumentEditingHooks.resetTrackWaveState) {
        return gDocumentEditingHooks.resetTrackWaveState(slot, resetAudio, keepWorkFiles);
    }
    return defaultResetTrackWaveState(slot, resetAudio, keepWorkFiles);
}

void callResetTransfer(bool undo) {
    if (gDocumentEditingHooks.resetTransfer) {
        gDocumentEditingHooks.resetTransfer(undo);
    }
}

bool callTransferModeActive() {
    return gDocumentEditingHooks.transferModeActive ? gDocumentEditingHooks.transferModeActive()
                                                    : false;
}

void callSetTransferSourceNote(const NoteRecord* note) {
    if (gDocumentEditingHooks.setTransferSourceNote) {
        gDocumentEditingHooks.setTransferSourceNote(note);
    }
}

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------

void callFreeNoteVoices(NoteBody* body) {
    if (gDocumentAudioHooks.freeNoteVoices) {
        gDocumentAudioHooks.freeNoteVoices(body);
        return;
    }
    // std::free accepts null, so a body without voices is fine, and clearing the pointer and
    // counts makes a second call harmless. Only the array itself is released, not anything its
    // elements may point to.
    std::free(body->voices);
    body->voices = nullptr;
    body->voiceCount = 0;
    body->voiceCapacity = 0;
}

void callDetachBodyVoices(NoteBody* body) {
    if (gDocumentAudioHooks.detachBodyVoices) {
        gDocumentAudioHooks.detachBodyVoices(body);
    }
}

// ---------------------------------------------------------------------------
// App, view, panels
// ---------------------------------------------------------------------------

void callUpdateViewScrollExtent() {
    if (gDocumentAppHooks.updateViewScrollExtent) {
        gDocumentAppHooks.updateViewScrollExtent();
    }
}

void callSetViewMode(int32_t mode) {
    if (gDocumentViewHooks.setViewMode) {
        gDocumentViewHooks.setViewMode(mode);
        return;
    }
    gViewSettings.viewMode = mode;
}

void callClearCachedBitmaps() {
    if (gDocumentViewHooks.clearCachedBitmaps) {
        gDocumentViewHooks.clearCachedBitmaps();
    }
}

void callMarkDocumentModified(bool saved, int32_t slot) {
    if (gDocumentViewHooks.markDocumentModified) {
        gDocumentViewHooks.markDocumentModified(saved, slot);
    }
}

bool callClearEffectHandles(bool clearHovered) {
    return gDocumentViewHooks.clearEffectHandles
               ? gDocumentViewHooks.clearEffectHandles(clearHovered)
               : false;
}

void callClearSelectionMarks() {
    if (gDocumentViewHooks.clearSelectionMarks) {
        gDocumentViewHooks.clearSelectionMarks();
    }
}

// Without a view, every y gives the same frequency, so the pitch distance between two pixels comes
// out as zero.
float callPitchAtY(int32_t y, int8_t pitchAxisSetting) {
    return gDocumentViewHooks.pitchAtY ? gDocumentViewHooks.pitchAtY(y, pitchAxisSetting)
                                       : 440.0f;
}

void callComputePitchAxis() {
    if (gDocumentViewHooks.computePitchAxis) {
        gDocumentViewHooks.computePitchAxis();
    }
}

// The default writes through both pointers, so neither may be null.
void callGroupHitMargins(const AudioGroup* group, int32_t* horizontal, int32_t* vertical) {
    if (gDocumentViewHooks.groupHitMargins) {
        gDocumentViewHooks.groupHitMargins(group, horizontal, vertical);
        return;
    }
    *horizontal = 8;
    *vertical = 0;
}

// With the defaults, zoom 4 times 32 gives 128 pixels per second, so a time of 2 seconds lies 256
// pixels from the start. Both pointers must be valid.
void callHorizontalView(float* scrollX, float* zoom) {
    if (gDocumentViewHooks.horizontalView) {
        gDocumentViewHooks.horizontalView(scrollX, zoom);
        return;
    }
    *scrollX = 0.0f;
    *zoom = 4.0f;
}

void callRequestEffectPanelsRebuild() {
    if (gDocumentPanelHooks.requestEffectPanelsRebuild) {
        gDocumentPanelHooks.requestEffectPanelsRebuild();
    }
}

void callCheckFreeLayerTypeSlot() {
    if (gDocumentPanelHooks.checkFreeLayerTypeSlot) {
        gDocumentPanelHooks.checkFreeLayerTypeSlot();
    }
}

void callRequestInstrumentsPanelRebuild() {
    if (gDocumentPanelHooks.requestInstrumentsPanelRebuild) {
        gDocumentPanelHooks.requestInstrumentsPanelRebuild();
    }
}

int32_t callViewLeftEdge() {
    return gDocumentPanelHooks.viewLeftEdge ? gDocumentPanelHooks.viewLeftEdge() : 0;
}

// ---------------------------------------------------------------------------
// Scripting
// ---------------------------------------------------------------------------

void callShiftScriptNoteIndexes(int32_t zelId, int32_t at, int32_t delta) {
    // The scripting calls that take a zelId expect the Zel's id, not a track slot.
    // callZelIdOfTrack converts one to the other, and gives INT_MAX when no store hook is
    // installed.
    if (gDocumentScriptingHooks.shiftScriptNoteIndexes) {
        gDocumentScriptingHooks.shiftScriptNoteIndexes(zelId, at, delta);
    }
}

void callSwapScriptNoteIndexes(int32_t zelId, int32_t a, int32_t b) {
    if (gDocumentScriptingHooks.swapScriptNoteIndexes) {
        gDocumentScriptingHooks.swapScriptNoteIndexes(zelId, a, b);
    }
}

void callRemapScriptNoteIndexes(int32_t zelId, const int32_t* table, int32_t count) {
    if (gDocumentScriptingHooks.remapScriptNoteIndexes) {
        gDocumentScriptingHooks.remapScriptNoteIndexes(zelId, table, count);
    }
}

void callShiftScriptBarNumbers(int32_t zelId, int32_t fromIndex, int32_t delta) {
    if (gDocumentScriptingHooks.shiftScriptBarNumbers) {
        gDocumentScriptingHooks.shiftScriptBarNumbers(zelId, fromIndex, delta);
    }
}

void callInvalidateScriptNoteChildren(int32_t zelId, int32_t note) {
    if (gDocumentScriptingHooks.invalidateScriptNoteChildren) {
        gDocumentScriptingHooks.invalidateScriptNoteChildren(zelId, note);
    }
}

// A null object is passed on unchanged, and without a hook the reference is simply kept.
void callReleaseScriptObject(void* object) {
    if (gDocumentScriptingHooks.releaseScriptObject) {
        gDocumentScriptingHooks.releaseScriptObject(object);
    }
}

// ---------------------------------------------------------------------------
// Later parts of this area
// ---------------------------------------------------------------------------

int32_t callZelIdOfTrack(int32_t track) {
    // The two lookups signal failure differently: INT_MAX here for no Zel, but -1 from
    // callTrackOfZelId for no slot. Test each result against its own value.
    return gDocumentStoreHooks.zelIdOfTrack ? gDocumentStoreHooks.zelIdOfTrack(track) : INT_MAX;
}

int32_t callTrackOfZelId(int32_t id, bool load) {
    return gDocumentStoreHooks.trackOfZelId ? gDocumentStoreHooks.trackOfZelId(id, load) : -1;
}

// The default returns 0 and leaves out untouched, so read only as many entries as the result says.
int32_t callZelBarFloors(int32_t id, ZelBarFloor* out, int32_t capacity) {
    return gDocumentStoreHooks.zelBarFloors ? gDocumentStoreHooks.zelBarFloors(id, out, capacity)
                                            : 0;
}

bool callSaveUndoPoint() {
    return gDocumentStoreHooks.saveUndoPoint ? gDocumentStoreHooks.saveUndoPoint() : false;
}

// The audio groups and the selection live in this area (audio_groups.cpp,
// selection.cpp); a hook, when installed, still takes their place (tests).

void callReleaseAudioGroups(TrackRecord& track) {
    if (gDocumentStoreHooks.releaseAudioGroups) {
        gDocumentStoreHooks.releaseAudioGroups(track);
        return;
    }
    clearAllAudioGroups(track);
}

// The default has the same name without the call prefix. Code that calls shiftAudioGroupMembers
// directly bypasses an installed hook, and the same goes for the swap, remap and clear pairs.
void callShiftAudioGroupMembers(int32_t track, int32_t at, int32_t delta) {
    if (gDocumentStoreHooks.shiftAudioGroupMembers) {
        gDocumentStoreHooks.shiftAudioGroupMembers(track, at, delta);
        return;
    }
    shiftAudioGroupMembers(track, at, delta);
}

void callSwapAudioGroupMembers(int32_t track, int32_t a, int32_t b) {
    if (gDocumentStoreHooks.swapAudioGroupMembers) {
        gDocumentStoreHooks.swapAudioGroupMembers(track, a, b);
        return;
    }
    swapAudioGroupMembers(track, a, b);
}

void callRemapAudioGroupMembers(int32_t track, const int32_t* table, int32_t count) {
    if (gDocumentStoreHooks.remapAudioGroupMembers) {
        gDocumentStoreHooks.remapAudioGroupMembers(track, table, count);
        return;
    }
    remapAudioGroupMembers(track, table, count);
}

void callAddNoteToAudioGroup(int32_t track, AudioGroup* group, uint32_t note) {
    if (gDocumentStoreHooks.addNoteToAudioGroup) {
        gDocumentStoreHooks.addNoteToAudioGroup(track, group, note);
        return;
    }
    // The default needs the group's id, so a null group must be stopped here and the note is then
    // added nowhere. An installed hook does receive the null pointer.
    if (group != nullptr) {
        appendNoteToAudioGroup(track, group->id, note);
    }
}

void callClearAudioGroupSelection(int32_t track) {
    if (gDocumentStoreHooks.clearAudioGroupSelection) {
        gDocumentStoreHooks.clearAudioGroupSelection(track);
        return;
    }
    clearAudioGroupSelection(track);
}

void callClearSelection() {
    if (gDocumentStoreHooks.clearSelection) {
        gDocumentStoreHooks.clearSelection();
        return;
    }
    clearSelection(false, true, true);
}

void callSelectNote(uint32_t note, bool selectionWasEmpty, bool flag) {
    if (gDocumentStoreHooks.selectNote) {
        gDocumentStoreHooks.selectNote(note, selectionWasEmpty, flag);
        return;
    }
    // Nothing can be selected twice in a selection that was empty; the flag
    // asks for the duplicate test by the note's selected flag.
    selectNote(note, nullptr, nullptr, false, false, selectionWasEmpty, flag, false);
}

void callStoreSelectionGroup() {
    if (gDocumentStoreHooks.storeSelectionGroup) {
        gDocumentStoreHooks.storeSelectionGroup();
        return;
    }
    // There may be no stored group, in which case nothing is copied. The second test skips copying
    // the current selection onto itself.
    NoteGroupNode* stored = selectionGroupOfTrack(-1);
    if (stored != nullptr && stored != gCurrentSelection) {
        (void)assignNoteGroup(&stored, gCurrentSelection, false, false);
    }
}


// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

namespace {
// The track the time-signature setting belongs to: the current one, else slot 0.
int32_t timeSignatureTrack() {
    // The result can still be negative when slot 0 is not valid either, so both users below test
    // it before indexing gTracks. Sharing this choice makes them read and write the same track as
    // long as the current track does not change in between.
    const int32_t current = resolveTrack(-1);
    return current >= 0 ? current : validTrack(0);
}

void applyTimeSignatureSetting(const TimeSignatureSettingRecord& setting) {
    const int32_t t = timeSignatureTrack();
    if (t >= 0) {
        gTracks[t].timeSigNumerator = setting.numerator;
        gTracks[t].timeSigDenominator = setting.denominator;
        gTracks[t].timeSigType = setting.type;
    }
    // Runs even when no track was found, so the setting still takes effect. The type is not passed
    // on here; it reaches only the track record. The casts narrow to 16 bits, so values must not
    // exceed 32767.
    setTimeSignature(static_cast<int16_t>(setting.numerator),
                     static_cast<int16_t>(setting.denominator));
}

void fetchTimeSignatureSetting(TimeSignatureSettingRecord* setting) {
    const int32_t t = timeSignatureTrack();
    if (t >= 0) {
        setting->numerator = gTracks[t].timeSigNumerator;
        setting->denominator = gTracks[t].timeSigDenominator;
        setting->type = gTracks[t].timeSigType;
    } else {
        // Without a track the defaults supply only the two numbers; type keeps what the caller put
        // there, so it should be filled in beforehand.
        setting->numerator = gDefaultTimeSignature[0];
        setting->denominator = gDefaultTimeSignature[1];
    }
}
}  // namespace

// Both functions have internal linkage, so this call is how the settings code gets to them. They
// are handed over as a pair, so that values are fetched from the same place they are applied to.
void installDocumentSettingHooks() {
    TimeSignatureSettingHooks hooks;
    hooks.apply = applyTimeSignatureSetting;
    hooks.fetch = fetchTimeSignatureSetting;
    setTimeSignatureSettingHooks(hooks);
}
