// Setting effect values: the one routine that changes an instance's values,
// as plain values or as an envelope step at a moment, the setters and
// removers around it for notes, audio groups and input assignments, the
// layer-id lists of effect regions, and the removal of a key from a whole
// document.
// Owns no globals (gTimeEffectsChanged is effect_retiming.h's). Main thread;
// document lists change inside the callers' edit frames (lockTrackData).
// Uses: document; effect_creation.h, effect_types.h, effect_retiming.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct AudioGroup;
struct NoteBody;
struct NoteRecord;

// Whether the key names an effect: a built-in type, or a combo or sound the
// catalogue holds. Setters change nothing for other keys.
bool effectKeyKnown(EffectKey key);
// The index of the first instance with the key, -1 none.
int32_t findEffectKey(const EffectInstance* list, uint16_t count, EffectKey key);

// Changes the instance at index: each given value (kUnsetParameterValue =
// not given) set (absolute) or added (relative) to working and saved values,
// or, with a point time not below 0, a step in the parameter's envelope at
// that document time (fill: the points from fillFrom on take the value too).
// Without a point time the values are clamped (clamp) and a neutral instance
// is removed (removeNeutral, no envelope) or set exactly neutral. A value or
// time that is not finite changes nothing.
void setEffectParameterValues(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                              int32_t index, bool removeNeutral, const float* values,
                              float pointTime, bool absolute, bool fill, bool clamp,
                              float fillFrom);
// The three values a new instance of the key starts from: the given ones,
// taken as offsets from neutral unless absolute. False when a given value or
// the point time is not finite.
bool newInstanceValues(EffectKey key, const float* values, bool absolute, float pointTime,
                       float* slots);

// The note's body where values of the key can be set on it; nullptr without
// a body, values or a known key, and for an effect an unpitched note cannot
// take (its instance of the key removed).
NoteBody* noteBodyForEffect(NoteRecord* note, EffectKey key, const float* values);
// A note's own instance of the key updated, or created over the note's own
// times with a step at pointTime; false without a body, for an effect an
// unpitched note cannot take (removed) or when creation failed.
bool setNoteEffectValues(NoteRecord* note, float pointTime, EffectKey key, const float* values,
                         bool absolute);
// The same on a group's list, new instances over the group's span.
bool setGroupEffectValues(AudioGroup* group, EffectKey key, bool removeNeutral,
                          const float* values, bool clamp, bool absolute);
bool removeGroupEffectByKey(AudioGroup* group, EffectKey key);
// Input assignments (through the MIDI-input hooks; none until then).
bool setAssignmentEffectValues(int32_t device, int32_t layerId, int32_t slot, EffectKey key,
                               const float* values, bool absolute);
bool removeAssignmentEffectByKey(int32_t device, int32_t layerId, EffectKey key);
// Removes the current document's region of the key over the selected range
// and layers. Always true.
bool removeCurrentRegionEffect(EffectKey key);
// Removes every instance of the key from the document's regions, notes and
// groups (a note edit for the current document); raises gTimeEffectsChanged
// for a time effect.
void removeEffectKeyEverywhere(EffectKey key, int32_t track);

// Layer-id lists of effect regions (count 0 = every layer).
[[nodiscard]] bool copyLayerIdList(LayerIdList* destination, const uint16_t* ids, int32_t count);
// Takes the ids out of the list; an empty list becomes every layer of the
// track but the ids.
[[nodiscard]] bool removeLayerIdsFromList(LayerIdList* list, const uint16_t* ids, int32_t count,
                                          int32_t track);
// Sorts the regions by start (stable), their layer lists with them;
// *tracked (may be nullptr) follows its region.
void sortEffectRegionsByStart(int32_t track, int32_t* tracked);
