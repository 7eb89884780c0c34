// Effects on the selection, on layers and on time regions: where an effect
// value chosen in the catalogue lands (input assignments, the selected
// layers, an effect region over the selected range, or the selected notes
// and marked audio groups), its removal from the same places, the document's
// effect regions with their layer lists, and the single-note form.
// Owns no globals. Main thread; each operation frames its change in an edit
// frame (lockTrackData) and takes no undo point of its own.
// Uses: document; edit_frames.h, effect_values.h, effect_retiming.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct EffectSwitch;
struct LayerEntry;
struct NoteRecord;

// findEffectRegion's and setRegionEffect's "none" / "find" index.
constexpr uint16_t kNoEffectRegion = 0xFFFF;

// Sets parameter `parameter` (0..2) of the key to value where the user means
// it. once goes to the live notes; absolute false: value is an offset from
// neutral. False only when a rounded whole value of 0 is refused (neither
// removeNeutral nor absolute) or the value is not finite.
bool applyEffectToSelection(EffectKey key, int32_t parameter, float value, bool once,
                            bool removeNeutral, bool absolute);
void removeEffectFromSelection(EffectKey key, bool once);

// One note: its instance of the key updated, or created over [start, end)
// (end below 0: the note's own times). True when updated or created.
bool setNoteEffectValue(NoteRecord* note, EffectKey key, bool removeNeutral, const float* values,
                        bool clamp, bool absolute, float start, float end);
// Working values of the key's instances on the selected notes (or the
// selected range, or every note) back to their set values.
void restoreSetEffectValues(EffectKey key, bool saveUndo);

// A layer's default effect (its first list, or its input list while bound to
// an audio input); false when creation failed.
bool setLayerEffectValue(LayerEntry* layer, EffectKey key, bool removeNeutral, const float* values,
                         bool absolute, bool liveRefresh);
bool setLayerEffectValue3(LayerEntry* layer, EffectKey key, bool removeNeutral, float v0, float v1,
                          float v2, bool absolute, bool liveRefresh);
bool removeLayerEffect(LayerEntry* layer, EffectKey key);
// Updates (or creates) the current document's region of the key. stepTime
// below 0: none; regionIndex kNoEffectRegion: find it; layerIds nullptr: the
// layer selection (the array is freed here in every case). The region's
// index after sorting, or -1.
int32_t setRegionEffect(float stepTime, EffectKey key, bool removeNeutral, const float* values,
                        bool absolute, bool fill, uint16_t regionIndex, uint16_t* layerIds,
                        int32_t idCount, bool allLayers, float fillFrom);
// The region of the key over the selection's range (whole-document rule)
// with these layers; passes 1 splits a region shared with other layers.
// kNoEffectRegion when none.
uint16_t findEffectRegion(EffectKey key, int32_t track, const uint16_t* layerIds, int32_t idCount,
                          bool allLayers, int32_t passes);
// *ids: a new array (std::free) of the selected layer ids; 1 (list empty)
// when no layer or every layer is selected, 0 when some are listed.
int32_t selectedLayerIds(int32_t track, uint16_t** ids, int32_t* count);
bool layerListMatchesSelection(const uint16_t* ids, int32_t count);
int32_t layerSelectionState(int32_t track, bool* second, bool* anySelected);
// The current Zel's (or current cut's) switches of the random effect types
// 0..13, nullptr without a current Zel.
EffectSwitch* currentRandomEffectSettings();
