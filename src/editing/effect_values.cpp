// Setting effect values on instances of notes, groups, regions and input
// assignments; layer-id lists of regions; removing a key everywhere.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/effect_values.h"

namespace {

// Sets, creates and removes effect instances kept in arrays on notes, audio groups and effect
// regions. A setter for a note or group looks for an instance with the key: a found one goes
// through setEffectParameterValues, otherwise newInstanceValues prepares three starting values and
// createEffectInstance adds the instance. With a point time not below 0 the change becomes a step
// in a parameter's envelope, otherwise it changes the plain value. Region lists have an array of
// layer-id lists beside them, and removal and sorting must keep the two in step.
constexpr float kTimeTolerance = 0.001f;
// Closest new envelope point after an earlier one without a current track.
constexpr float kDefaultPointGap = 0.009f;

bool given(float value) { return value != kUnsetParameterValue; }

// Every given value and the times finite.
bool valuesUsable(const float* values, int32_t count, float pointTime, float fillFrom) {
    if (values == nullptr || std::isnan(pointTime) || std::isinf(pointTime) ||
        std::isnan(fillFrom) || std::isinf(fillFrom)) {
        return false;
    }
    for (int32_t p = 0; p < count; ++p) {
        if (given(values[p]) && !std::isfinite(values[p])) {
            return false;
        }
    }
    return true;
}

// The envelope step of one parameter (see setEffectParameterValues).
void stepEnvelope(EffectParameter* parameter, float v, float t, float f, bool absolute, bool fill,
                  float gap) {
    // Envelope points hold offsets from this plain value: with a base of 2, an absolute 5 is
    // stored as 3. A relative value is added to the offset of the point before it, so relative
    // steps build on each other.
    const float base = parameter->value;
    ParameterEnvelope* envelope = parameter->envelope;
    if (envelope == nullptr || envelope->points == nullptr) {
        const float c = absolute ? v - base : v;
        // A step after the start needs four points: 0 from the start up to t, then c from t to the
        // open end. At t = 0 the flat pair is enough.
        const uint32_t points = t > 0.0f ? 4 : 2;
        if (!reserveParameterEnvelope(parameter, points)) {
            return;
        }
        envelope = parameter->envelope;
        EnvelopePoint* p = envelope->points + envelope->pointCount;
        if (t > 0.0f) {
            p[0] = {0.0f, 0.0f};
            p[1] = {t, 0.0f};
            p[2] = {t, c};
            p[3] = {kEnvelopeOpenEnd, c};
        } else {
            p[0] = {0.0f, c};
            p[1] = {kEnvelopeOpenEnd, c};
        }
        envelope->pointCount += points;
        return;
    }
    const uint32_t n = envelope->pointCount;
    if (n < 2) {
        return;
    }
    // m becomes the place behind the points up to t, with those inside the tolerance: for points
    // at 0, 1, 1 and the open end, t = 1 gives m = 3, so a new point follows others of the same
    // time.
    uint32_t m = 0;
    while (m < n && envelope->points[m].time < t + kTimeTolerance) {
        ++m;
    }
    // l is the first point later than the fill start. With f below 0 it stays at n, which is not
    // below m, so nothing is filled.
    uint32_t l = n;
    if (f >= 0.0f) {
        l = 0;
        while (l < n && !(envelope->points[l].time > f + kTimeTolerance)) {
            ++l;
        }
    }
    bool update = false;
    if (m > 0) {
        const float before = envelope->points[m - 1].time;
        // Less than gap after an earlier point, no new one is made. m steps back to that point, so
        // that a relative value builds on the one before it and not on itself.
        if (t - before < gap && before > f + kTimeTolerance) {
            update = true;
            --m;
        }
    }
    const float c = absolute ? v - base : v + (m > 0 ? envelope->points[m - 1].value : 0.0f);
    if (fill && l < m) {
        for (uint32_t k = l; k < m; ++k) {
            envelope->points[k].value = c;
        }
    }
    if (update) {
        if (fill) {
            envelope->points[m].value = c;
        }
        return;
    }
    if (m < n && envelope->points[m].time - t < gap) {
        return;
    }
    if (!reserveParameterEnvelope(parameter, 1)) {
        return;
    }
    // Read again because the reserve may have replaced the envelope. The tail then moves up one
    // place, which keeps the times in order.
    envelope = parameter->envelope;
    std::memmove(envelope->points + m + 1, envelope->points + m,
                 sizeof(EnvelopePoint) * (envelope->pointCount - m));
    envelope->points[m] = {t, c};
    ++envelope->pointCount;
}

// Checks the envelopes of the parameters the neutral test looks at, for Shift Pitch the second one
// too. An envelope can still have an effect over a neutral plain value, so such an instance must
// stay.
bool testedParametersHaveEnvelope(const EffectInstance& instance) {
    if (effectEnvelope(instance, 0) != nullptr) {
        return true;
    }
    return instance.key.type == kEffectTypeShiftPitch && effectEnvelope(instance, 1) != nullptr;
}

}  // namespace

// Combos and sounds depend on what the catalogue holds at the moment of the call. Built-in types
// are tested as a range, 0 to 54, plus the internal scale snap.
bool effectKeyKnown(EffectKey key) {
    if (key.type == kEffectTypeCombo || key.type == kEffectTypeSound) {
        return findCatalogueEntry(key) != nullptr;
    }
    return key.type <= kEffectTypePurify || key.type == kEffectTypeScaleSnap;
}

int32_t findEffectKey(const EffectInstance* list, uint16_t count, EffectKey key) {
    for (uint16_t k = 0; k < count && list != nullptr; ++k) {
        if (effectKeysEqual(list[k].key, key)) {
            return k;
        }
    }
    return -1;
}

void setEffectParameterValues(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                              int32_t index, bool removeNeutral, const float* values,
                              float pointTime, bool absolute, bool fill, bool clamp,
                              float fillFrom) {
    if (list == nullptr || count == nullptr || index < 0 || index >= *count) {
        return;
    }
    EffectInstance& instance = list[index];
    const int32_t n = std::min<int32_t>(effectParameterCount(instance.key.type),
                                        instance.parameterCount);
    // The check comes before the first write, so one bad value leaves all parameters as they were.
    if (instance.parameters == nullptr || !valuesUsable(values, n, pointTime, fillFrom)) {
        return;
    }
    if (pointTime >= 0.0f) {
        // Envelope times count from the instance's start, and earlier moments become 0: with a
        // start of 4, a point time of 6.5 gives 2.5, while 3 and 4.0005 both give 0.
        float t = pointTime - instance.start;
        if (t < kTimeTolerance) {
            t = 0.0f;
        }
        const float f = fillFrom >= 0.0f ? fillFrom - instance.start : -1.0f;
        const int32_t slot = resolveTrack(-1);
        // Points stay about one frame apart: a frame period of 0.01 gives a gap of 0.009. Taking
        // off the tolerance lets a step exactly one frame later pass in spite of rounding.
        const float gap = slot >= 0 ? static_cast<float>(gTracks[slot].framePeriod) - kTimeTolerance
                                    : kDefaultPointGap;
        for (int32_t p = 0; p < n; ++p) {
            if (given(values[p])) {
                stepEnvelope(&instance.parameters[p], values[p], t, f, absolute, fill, gap);
            }
        }
    } else {
        for (int32_t p = 0; p < n; ++p) {
            if (!given(values[p])) {
                continue;
            }
            const float value = absolute ? values[p] : instance.parameters[p].value + values[p];
            instance.parameters[p].value = value;
            if (instance.savedParameters != nullptr) {
                // The saved value takes over the new working value instead of adding the offset to
                // its own, so a difference between the two ends here.
                instance.savedParameters[p].value = value;
            }
        }
    }
    if (instance.key.type == kEffectTypeShiftPitch && given(values[0])) {
        // The first value is kept whole: 1.6 becomes 2, and -1.5 becomes -2, as round takes halves
        // away from zero.
        instance.parameters[0].value = std::round(instance.parameters[0].value);
        if (instance.savedParameters != nullptr) {
            instance.savedParameters[0].value = std::round(instance.savedParameters[0].value);
        }
    }
    if (pointTime >= 0.0f) {
        return;
    }
    // Clamped before the neutral test, which must judge the values that stay.
    clampEffectInstanceParameters(&instance, clamp);
    if (!effectInstanceIsNeutral(instance)) {
        return;
    }
    if (removeNeutral && !testedParametersHaveEnvelope(instance)) {
        // instance refers to a slot of this list, so nothing may use it after the removal.
        removeEffectInstance(list, parallel, count, index);
        return;
    }
    // The neutral test has a tolerance, so the values can lie slightly off; the given parameters
    // are set to exactly neutral, the others are not touched.
    for (int32_t p = 0; p < n; ++p) {
        if (given(values[p])) {
            instance.parameters[p].value = effectNeutralValue(instance.key.type, p);
        }
    }
}

NoteBody* noteBodyForEffect(NoteRecord* note, EffectKey key, const float* values) {
    if (note == nullptr || note->body == nullptr || values == nullptr || !effectKeyKnown(key)) {
        return nullptr;
    }
    NoteBody* body = note->body;
    if (body->isSingleValue() && !effectAppliesToUnpitched(key)) {
        removeNoteEffectByKey(body, key);
        return nullptr;
    }
    return body;
}

// values must hold three entries whatever the type. slots is filled before the check, so it must
// not be used after false. Relative values get the neutral value added: an offset of 1 for
// Harmony's first value becomes 3.
bool newInstanceValues(EffectKey key, const float* values, bool absolute, float pointTime,
                       float* slots) {
    for (int32_t p = 0; p < 3; ++p) {
        slots[p] = values[p];
    }
    if (!valuesUsable(slots, 3, pointTime, 0.0f)) {
        return false;
    }
    if (!absolute) {
        offsetNeutralEffectValues(key.type, slots);
    }
    return true;
}

bool setNoteEffectValues(NoteRecord* note, float pointTime, EffectKey key, const float* values,
                         bool absolute) {
    NoteBody* body = noteBodyForEffect(note, key, values);
    if (body == nullptr) {
        return false;
    }
    const int32_t index = findEffectKey(body->effects, body->effectCount, key);
    if (index >= 0) {
        // Notes have no layer lists, hence the null parallel list. Once an instance was found the
        // result is true, also when the values were refused as not finite or the instance was
        // removed as neutral.
        setEffectParameterValues(body->effects, nullptr, &body->effectCount, index, true, values,
                                 pointTime, absolute, false, false, -1.0f);
        return true;
    }
    float offset[3];
    if (!newInstanceValues(key, values, absolute, pointTime, offset)) {
        return false;
    }
    return createEffectInstance(key, &body->effects, nullptr, &body->effectCount,
                                &body->effectCapacity, offset, pointTime, note->start, note->end,
                                false) >= 0;
}

bool setGroupEffectValues(AudioGroup* group, EffectKey key, bool removeNeutral,
                          const float* values, bool clamp, bool absolute) {
    if (group == nullptr || values == nullptr || !effectKeyKnown(key)) {
        return false;
    }
    const int32_t index = findEffectKey(group->effects, group->effectCount, key);
    if (index >= 0) {
        setEffectParameterValues(group->effects, nullptr, &group->effectCount, index,
                                 removeNeutral, values, -1.0f, absolute, false, clamp, -1.0f);
        return true;
    }
    float offset[3];
    // The 0 just has to pass the finite test; creation gets -1, as groups take plain values
    // without an envelope step.
    if (!newInstanceValues(key, values, absolute, 0.0f, offset)) {
        return false;
    }
    return createEffectInstance(key, &group->effects, nullptr, &group->effectCount,
                                &group->effectCapacity, offset, -1.0f, group->start, group->end,
                                clamp) >= 0;
}

bool removeGroupEffectByKey(AudioGroup* group, EffectKey key) {
    if (group == nullptr) {
        return false;
    }
    const int32_t index = findEffectKey(group->effects, group->effectCount, key);
    if (index < 0) {
        return false;
    }
    removeEffectInstance(group->effects, nullptr, &group->effectCount, index);
    return true;
}

bool setAssignmentEffectValues(int32_t device, int32_t layerId, int32_t slot, EffectKey key,
                               const float* values, bool absolute) {
    if (gEditingHooks.setAssignmentEffectValues == nullptr) {
        return true;
    }
    return gEditingHooks.setAssignmentEffectValues(device, layerId, slot, key, values, absolute);
}

bool removeAssignmentEffectByKey(int32_t device, int32_t layerId, EffectKey key) {
    if (gEditingHooks.removeAssignmentEffect != nullptr) {
        const int32_t slot =
            gEditingHooks.learnInputSlot != nullptr ? gEditingHooks.learnInputSlot() : -1;
        gEditingHooks.removeAssignmentEffect(device, layerId, slot, key);
    }
    return true;
}

bool removeCurrentRegionEffect(EffectKey key) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return true;
    }
    uint16_t* ids = nullptr;
    int32_t count = 0;
    const bool all = selectedLayerIds(t, &ids, &count) != 0;
    const uint16_t index = findEffectRegion(key, t, ids, count, all, 0);
    std::free(ids);
    TrackRecord& record = gTracks[t];
    if (index != kNoEffectRegion && index < record.effectRegionCount) {
        // The layer lists are passed along so that list k still belongs to region k after the
        // removal.
        removeEffectInstance(record.effectRegions,
                             static_cast<LayerIdList*>(record.effectRegionStore),
                             &record.effectRegionCount, index);
    }
    return true;
}

void removeEffectKeyEverywhere(EffectKey key, int32_t track) {
    const int32_t t = track < 0 ? resolveTrack(-1) : track;
    if (t < 0 || t >= gTrackCount) {
        return;
    }
    const bool current = t == resolveTrack(-1);
    // Only the current track is changed inside a note edit. If the edit cannot begin, nothing is
    // removed; once begun, the code must reach endNoteEdit below.
    if (current && !beginNoteEdit(0, true, false, true, nullptr)) {
        return;
    }
    TrackRecord& record = gTracks[t];
    removeEffectByKey(record.effectRegions, static_cast<LayerIdList*>(record.effectRegionStore),
                      &record.effectRegionCount, key);
    NoteList& list = record.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteBody* body = list.notes[i].body;
        if (body != nullptr) {
            removeEffectByKey(body->effects, nullptr, &body->effectCount, key);
        }
    }
    for (AudioGroup* group = record.audioGroups; group != nullptr; group = group->next) {
        removeEffectByKey(group->effects, nullptr, &group->effectCount, key);
    }
    // With excludeMoving false, Reverse, Quantize Time and Shift Time count too. The flag below
    // follows from the key alone, even if no instance was found.
    const bool timeEffect = effectIsTimeEffect(key, false);
    if (current) {
        endNoteEdit(false, nullptr, timeEffect);
    }
    if (timeEffect) {
        gTimeEffectsChanged = true;
    }
}

// The old ids are freed first, so ids must not point into the destination's own list. A failed
// allocation leaves the destination empty, which reads as every layer, so callers must heed false.
bool copyLayerIdList(LayerIdList* destination, const uint16_t* ids, int32_t count) {
    if (destination == nullptr) {
        return false;
    }
    std::free(destination->ids);
    destination->ids = nullptr;
    destination->count = 0;
    if (count <= 0 || ids == nullptr) {
        return true;
    }
    auto* copy = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(count)));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, ids, sizeof(uint16_t) * static_cast<size_t>(count));
    destination->ids = copy;
    destination->count = static_cast<uint16_t>(count);
    return true;
}

bool removeLayerIdsFromList(LayerIdList* list, const uint16_t* ids, int32_t count, int32_t track) {
    if (list == nullptr) {
        return false;
    }
    const auto listed = [&](uint16_t id) {
        for (int32_t k = 0; k < count && ids != nullptr; ++k) {
            if (ids[k] == id) {
                return true;
            }
        }
        return false;
    };
    if (list->count > 0 && list->ids != nullptr) {
        for (int32_t k = 0; k < count && ids != nullptr; ++k) {
            for (uint16_t j = 0; j < list->count; ++j) {
                if (list->ids[j] == ids[k]) {
                    std::memmove(list->ids + j, list->ids + j + 1,
                                 sizeof(uint16_t) * (list->count - j - 1));
                    --list->count;
                    break;
                }
            }
        }
        return true;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return true;
    }
    const TrackRecord& record = gTracks[t];
    // An empty list means every layer, so the remaining ones have to be written out: layers 1, 2
    // and 3 without 2 become 1, 3. The extra element keeps the size above 0 for a track without
    // layers, where malloc(0) may return null and look like a failure.
    auto* all = static_cast<uint16_t*>(
        std::malloc(sizeof(uint16_t) * (static_cast<size_t>(record.layerCount) + 1)));
    if (all == nullptr) {
        return false;
    }
    uint16_t kept = 0;
    for (uint16_t k = 0; k < record.layerCount; ++k) {
        if (!listed(record.layers[k].id)) {
            all[kept++] = record.layers[k].id;
        }
    }
    // The old block is freed once the new one is filled, so a failed allocation leaves the list
    // unchanged.
    std::free(list->ids);
    list->ids = all;
    list->count = kept;
    return true;
}

void sortEffectRegionsByStart(int32_t track, int32_t* tracked) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    EffectInstance* regions = record.effectRegions;
    auto* layers = static_cast<LayerIdList*>(record.effectRegionStore);
    const int32_t n = regions != nullptr ? record.effectRegionCount : 0;
    // Neighbours swap until a pass makes no swap. Starts 3, 1, 2 become 1, 3, 2 and then 1, 2, 3
    // in the first pass; a tracked index of 0 goes to 1, then 2. The second pass ends the loop.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t k = 0; k + 1 < n; ++k) {
            // Strictly less: equal starts do not swap, which keeps their order and lets the loop
            // end.
            if (!(regions[k + 1].start < regions[k].start)) {
                continue;
            }
            std::swap(regions[k], regions[k + 1]);
            if (layers != nullptr) {
                std::swap(layers[k], layers[k + 1]);
            }
            if (tracked != nullptr) {
                if (*tracked == k) {
                    *tracked = k + 1;
                } else if (*tracked == k + 1) {
                    *tracked = k;
                }
            }
            swapped = true;
        }
    }
}
