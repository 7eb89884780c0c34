// Creating and copying effect instances: a new instance on a list with its
// values (or the catalogue's defaults), an optional step from its neutral
// setting to its value, and deep copies of lists into note bodies and layers.
// Owns no globals. Lists of a document change on the main thread under
// lockTrackData; a sounding body's list belongs to the thread rebuilding it.
// Uses: document (effect_instances.h, document_file.h); effect_catalogue.h,
// effect_types.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

// addEffectInstances modes.
constexpr int32_t kAddEffectsAppend = 0;
constexpr int32_t kAddEffectsReplace = 1;
// Keeps the destination's sounding instruments (a sound with a first value
// that is not 0, or a combo holding one) and drops its other instances.
constexpr int32_t kAddEffectsKeepInstrument = 2;

// Appends an instance of the key to a list (and its parallel list when
// given). values: up to 3, kUnsetParameterValue = not given (the catalogue
// entry's default, else the neutral value). A stepTime not below 0 and after
// start makes each given parameter hold its neutral setting until then (an
// envelope of four points). clamp brings the values into their ranges. The
// handle positions are the view's current ones. The new index, or -1: a
// negative value for a parameter that cannot be negative (Harmony's first
// is not checked), a full list (kMaxEffectInstances) or short memory.
int32_t createEffectInstance(EffectKey key, EffectInstance** list, LayerIdList** parallel,
                             uint16_t* count, uint16_t* capacity, const float* values,
                             float stepTime, float start, float end, bool clamp);
// Deep copies of the source instances (with instrumentOnly only those of
// type 224) onto the list: mode kAddEffectsReplace frees the list first,
// kAddEffectsKeepInstrument keeps only its sounding instruments, other modes
// append. Overrides not below 0 replace each copy's start and end; a parallel
// entry gets no layer ids. False when the list cannot take them or memory is
// short; the copies made stay.
[[nodiscard]] bool addEffectInstances(const EffectInstance* source, uint16_t sourceCount,
                                      EffectInstance** list, LayerIdList** parallel,
                                      uint16_t* count, uint16_t* capacity, int32_t mode,
                                      bool instrumentOnly, float startOverride, float endOverride);
[[nodiscard]] bool copyNoteEffects(const NoteBody* source, NoteBody* destination, int32_t mode,
                                   bool instrumentOnly, float startOverride, float endOverride);
[[nodiscard]] bool addEffectsToNote(const EffectInstance* instances, uint16_t count,
                                    NoteBody* destination, int32_t mode, bool instrumentOnly,
                                    float startOverride, float endOverride);
