// Layers: the layer type table, adding, removing, muting, soloing and
// selecting the layers of a track, the layer look-ups and gain factors, and
// the stored metronome records.
// Owns gLayerTypes (the analysis fills it), the cached solo state, the
// metronome defaults and the layer rows' selection anchor. Main thread (and
// the classification run); no lock of their own.
// Uses: utils; audio_groups.h, note_body.h, note_groups.h, status_file.h,
// track_locks.h, track_store.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "document/track_store.h"

// ===========================================================================
// Limits and records
// ===========================================================================

// Layer types: ids 0..1023 (0..127 built in, the rest user types).
constexpr int32_t kMaxLayerTypes = 1024;
constexpr int32_t kBuiltinLayerTypes = 128;

// One layer type: the defaults of a new layer of that type.
struct LayerTypeEntry {
    char16_t name[kNameLength];  // empty = free entry
    int32_t colour;              // 0x00BBGGRR
    int32_t size;                // 1..100, default 6
    int32_t options;             // layer option bits
    int32_t flags;               // default layer flags incl. the percussion bits
    EffectInstance* effects;       // owned default effect lists
    EffectInstance* inputEffects;
    uint16_t effectCount;
    uint16_t inputEffectCount;
    uint16_t effectCapacity;
    uint16_t inputEffectCapacity;
    int32_t input;               // default input binding, 0 none
};
static_assert(std::is_trivially_copyable_v<LayerTypeEntry>);

// ===========================================================================
// Globals
// ===========================================================================

// The layer type table (the analysis fills it).
extern LayerTypeEntry gLayerTypes[kMaxLayerTypes];
// Cached state of the current track's layers (updateAudibleLayerState).
extern bool gCurrentSoloActive;
extern bool gSingleAudibleLayer;

// ===========================================================================
// Layers
// ===========================================================================
// Main thread (and the classification run). No lock of their own.

bool addLayerOfType(uint16_t type, bool undo, int32_t track, int32_t sourceTrack, bool switchOn);
bool removeLayerOfType(uint16_t type, bool undo, int32_t track);
bool isLayerMissing(uint16_t id, int32_t track);
bool isLayerSilenced(uint16_t id, int32_t track);
bool isLayerEntrySilenced(const LayerEntry* layer, int32_t track);
bool isLayerSoloed(uint16_t id, int32_t track);
bool trackHasSoloLayer(int32_t track);
bool isLayerExcludedBySelection(uint16_t id, int32_t track);
void switchLayerOff(uint16_t id);
void switchLayerOn(uint16_t id);
void soloLayer(uint16_t id);
void unsoloLayer(uint16_t id);
void deselectNotesOfLayer(uint16_t id);
void selectNotesOfLayer(uint16_t id, bool flag);
void clearTrackLayersAndMarkers(TrackRecord& track);
// Look-ups of the layer list (0xffff read as 0).
LayerEntry* layerSlotById(uint16_t id, int32_t track);
uint16_t layerIndexById(uint16_t id, int32_t track);
int32_t firstSelectedLayerIndex(int32_t track);
void updateAudibleLayerState();
// Tests: empties gLayerTypes (freeing its effect lists).
void resetLayerTypes();

// ===========================================================================
// Layer look-ups
// ===========================================================================

// Layer look-ups, factors and selection (layer_lookups.cpp). A negative track
// is the current one; an invalid track gives the neutral result.
// Stored metronome records: 0 ordinary documents, 1 documents being recorded into.
extern LayerEntry gMetronomeDefaults[2];
// Start time of the running input recording (audio area), 0 until set.
extern std::atomic<double> gInputRecordingStartTime;
// The layer rows' selection anchor (position), -1 none.
extern int16_t gLayerSelectionAnchor;
int32_t layerColour(uint16_t id);
const char16_t* layerName(uint16_t id, int32_t track);
int32_t layerFlags(uint16_t id, int32_t track);
int32_t layerSize(uint16_t id);
int32_t layerVisuals(uint16_t id);
int32_t layerTypeColourAt(int32_t position, int32_t track);
const char16_t* layerNameAt(int32_t position, int32_t track);
bool isLayerSelected(uint16_t id, int32_t track);
int32_t selectedLayerCount(int32_t track);
LayerEntry* firstSelectedLayer(int32_t track);
int32_t selectedLayersColour(int32_t track);
// Level in 1/128 dB to an amplitude factor / loudness factor.
float layerGainFactor(int32_t level);
float layerLoudnessFactor(int32_t level);
int32_t randomLayerColour();
// pan -32767..32767; with 1 channel only left is written (1.0).
void stereoPanGains(float* left, float* right, int16_t pan, int32_t channels);
void clearLayerMuteAndSolo();
void resetLayerLevels(int32_t track);
void selectLayer(uint16_t id, bool extendRange, bool clickMode);
void dropSelectionOutsideSelectedLayers();
void saveLayerSelection(int32_t track);
void restoreLayerSelection(int32_t track);
void selectAllLayers(int32_t track);
void keepSelectedLayerId(uint16_t* id, int32_t track);
void freeLayerEffectLists(LayerEntry* layer);
void initMetronomeLayer(LayerEntry* layer, const LayerEntry* defaults);
void storeMetronomeDefaults();
// Sets the panel mark (0x200) of a layer of the current document (position).
void setLayerMark(int32_t position);
// Tests: the stored metronome and master records to their start values.
void resetLayerDefaults();
