// Creating and copying effect instances.
#include <cmath>
#include <cstring>

#include "document/document_file.h"
#include "document/note_body.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_types.h"

namespace {

// Handle positions of a new instance until the view has moved one.
constexpr float kDefaultHandlePosition1 = 17.72f;
// In the fixed-point form used by instances, the two defaults become 9073 and 12759.
constexpr float kDefaultHandlePosition2 = 24.92f;
// Fixed point of the handle positions: 9 fraction bits.
constexpr float kHandleUnits = 512.0f;
// Points of the envelope that holds the neutral setting until the step time.
constexpr uint32_t kStepPoints = 4;

// Adding 0.5 before the cast rounds to the nearest unit: 17.72 * 512 + 0.5 = 9073.14 gives 9073.
// Values outside the range of uint16_t are limited first, because casting them would be undefined;
// NaN fails the comparison and gives 0.
uint16_t handleUnits(float position) {
    const float scaled = position * kHandleUnits + 0.5f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 65535.0f ? uint16_t{65535} : static_cast<uint16_t>(scaled);
}

// The parameter's neutral setting in parameter units, as the catalogue
// converts it (the neutral value when the key is not catalogued).
float neutralSetting(EffectKey key, int32_t p, bool catalogued) {
    if (!catalogued) {
        return effectNeutralValue(key.type, p);
    }
    float position = 0.0f;
    // Builds the slider position that stands for neutral: 2 / limit for Harmony's first parameter,
    // as in the catalogue's own conversion, the middle for signed parameters and 0 for the rest.
    if (key.type == kEffectTypeHarmony && p == 0) {
        position = 2.0f / effectParameterLimit(key.type, 0);
    } else if (effectParameterIsSigned(key.type, p)) {
        position = 0.5f;
    }
    return sliderToEffectParam(key, p, position, true);
}

bool isSoundingInstrument(const EffectInstance& instance) {
    return effectContainsTypeWithValue(instance, kEffectTypeSound);
}

// Copies one instance into a zeroed entry with heap parameters of its own.
bool copyInstance(const EffectInstance& source, EffectInstance& destination, float startOverride,
                  float endOverride) {
    destination = source;
    // The assignment above also copied the source's pointers. They are dropped before anything can
    // fail, because freeEffectInstance below would otherwise release arrays that the source still
    // owns.
    destination.parameters = nullptr;
    destination.savedParameters = nullptr;
    destination.parameterCount = 0;
    const int32_t n = source.parameters != nullptr ? source.parameterCount : 0;
    if (!allocEffectParameters(&destination, n) ||
        !copyEffectParameters(source.parameters, destination.parameters, n, false) ||
        (source.savedParameters != nullptr &&
         !copyEffectParameters(source.savedParameters, destination.savedParameters, n, false))) {
        freeEffectInstance(&destination);
        std::memset(static_cast<void*>(&destination), 0, sizeof(EffectInstance));
        return false;
    }
    if (startOverride >= 0.0f) {
        destination.start = startOverride;
    }
    if (endOverride >= 0.0f) {
        destination.end = endOverride;
    }
    return true;
}

}  // namespace

// The count is raised only in the last statement, so a failure on the way leaves the new slot
// outside the list. Values are checked before the list is touched.
int32_t createEffectInstance(EffectKey key, EffectInstance** list, LayerIdList** parallel,
                             uint16_t* count, uint16_t* capacity, const float* values,
                             float stepTime, float start, float end, bool clamp) {
    const int32_t n = effectParameterCount(key.type);
    float given[kMaxEffectParameters] = {kUnsetParameterValue, kUnsetParameterValue,
                                         kUnsetParameterValue};
    for (int32_t p = 0; p < n && values != nullptr; ++p) {
        given[p] = values[p];
    }
    for (int32_t p = 0; p < n; ++p) {
        // Harmony's first parameter may be negative without being signed, so it is exempt.
        // Parameters that were not given are skipped too.
        const bool checked = !(key.type == kEffectTypeHarmony && p == 0);
        if (checked && given[p] != kUnsetParameterValue && given[p] < 0.0f &&
            !effectParameterIsSigned(key.type, p)) {
            return -1;
        }
    }
    if (!growEffectInstanceList(list, parallel, *count, capacity, 1)) {
        return -1;
    }
    const CatalogueEntry* entry = findCatalogueEntry(key);
    const int32_t described = entry != nullptr && entry->descriptors != nullptr
                                  ? entry->descriptorCount
                                  : 0;
    // Taken only after the list has grown, since growing may move the instances.
    EffectInstance& instance = (*list)[*count];
    std::memset(static_cast<void*>(&instance), 0, sizeof(EffectInstance));
    instance.key = key;
    if (!allocEffectParameters(&instance, n)) {
        return -1;
    }
    for (int32_t p = 0; p < n; ++p) {
        float value = given[p];
        if (value == kUnsetParameterValue) {
            // A given value wins, then the catalogue default. For parameters that no descriptor
            // covers, the random effect uses 0 where other types use their neutral value.
            if (key.type == kEffectTypeRandom && p >= described) {
                value = 0.0f;
            } else if (p < described) {
                value = entry->descriptors[p].defaultValue;
            } else {
                value = effectNeutralValue(key.type, p);
            }
        }
        // Only a given shift is rounded to a whole number, halves away from zero: 2.5 becomes 3
        // and -2.5 becomes -3. A catalogue default is taken as it is.
        if (key.type == kEffectTypeShiftPitch && p == 0 && given[0] != kUnsetParameterValue) {
            value = std::round(value);
        }
        instance.parameters[p].value = value;
        instance.savedParameters[p].value = value;
    }
    instance.start = start;
    instance.end = end;
    float first = kDefaultHandlePosition1;
    float second = kDefaultHandlePosition2;
    if (gDocumentFileHooks.effectHandlePositions) {
        gDocumentFileHooks.effectHandlePositions(&first, &second);
    }
    instance.handlePosition1 = handleUnits(first);
    instance.handlePosition2 = handleUnits(second);

    // Envelope times count from the instance's start: a stepTime of 3 with start 1 puts the step
    // at 2. A negative stepTime, or one not after start, gives no step.
    const float step = stepTime - start;
    if (stepTime >= 0.0f && step > 0.0f) {
        for (int32_t p = 0; p < n; ++p) {
            // A parameter left to its default gets no step, and one whose envelope cannot be
            // reserved goes without it while the instance is still created.
            if (given[p] == kUnsetParameterValue ||
                !reserveParameterEnvelope(&instance.parameters[p], kStepPoints)) {
                continue;
            }
            // Envelope points hold offsets from the parameter's value. For a neutral setting of 0
            // and a value of 5 the offset is -5 until the step and 0 afterwards; the two points at
            // the same time make the change a jump, not a ramp.
            const float offset =
                neutralSetting(key, p, entry != nullptr) - instance.parameters[p].value;
            ParameterEnvelope& envelope = *instance.parameters[p].envelope;
            EnvelopePoint* points = envelope.points + envelope.pointCount;
            points[0] = EnvelopePoint{0.0f, offset};
            points[1] = EnvelopePoint{step, offset};
            points[2] = EnvelopePoint{step, 0.0f};
            points[3] = EnvelopePoint{kEnvelopeOpenEnd, 0.0f};
            envelope.pointCount += kStepPoints;
        }
    }
    clampEffectInstanceParameters(&instance, clamp);
    // The old count is the index of the new instance.
    return (*count)++;
}

// The source must not lie in the destination list, which may be freed, thinned out or moved before
// the copies are made.
bool addEffectInstances(const EffectInstance* source, uint16_t sourceCount, EffectInstance** list,
                        LayerIdList** parallel, uint16_t* count, uint16_t* capacity, int32_t mode,
                        bool instrumentOnly, float startOverride, float endOverride) {
    if (source == nullptr) {
        sourceCount = 0;
    }
    uint16_t n = 0;
    for (uint16_t i = 0; i < sourceCount; ++i) {
        n += !instrumentOnly || source[i].key.type == kEffectTypeSound ? 1 : 0;
    }
    // Returns before the mode is applied, so with nothing to copy even kAddEffectsReplace leaves
    // the list as it was.
    if (n == 0) {
        return true;
    }
    if (*list != nullptr) {
        if (mode == kAddEffectsReplace) {
            freeEffectInstanceList(list, parallel, count, capacity);
        } else if (mode == kAddEffectsKeepInstrument) {
            LayerIdList* lists = parallel != nullptr ? *parallel : nullptr;
            // The index advances only past a kept instance; after a removal the same index is
            // tested again against the lowered count.
            for (int32_t i = 0; i < *count;) {
                if (isSoundingInstrument((*list)[i])) {
                    ++i;
                } else {
                    removeEffectInstance(*list, lists, count, i);
                }
            }
            if (*count == 0) {
                freeEffectInstanceList(list, parallel, count, capacity);
            }
        }
    }
    // Makes room for all copies at once, so the list does not move during the loop below.
    if (!growEffectInstanceList(list, parallel, *count, capacity, n)) {
        return false;
    }
    for (uint16_t i = 0; i < sourceCount; ++i) {
        if (instrumentOnly && source[i].key.type != kEffectTypeSound) {
            continue;
        }
        if (!copyInstance(source[i], (*list)[*count], startOverride, endOverride)) {
            return false;
        }
        if (parallel != nullptr && *parallel != nullptr) {
            (*parallel)[*count] = LayerIdList{};
        }
        // Counted after each finished copy, so when a later one fails the list holds only complete
        // instances.
        ++*count;
    }
    return true;
}

// A null source body is a failure here, while addEffectsToNote treats a null instance array as
// nothing to copy and succeeds.
bool copyNoteEffects(const NoteBody* source, NoteBody* destination, int32_t mode,
                     bool instrumentOnly, float startOverride, float endOverride) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    return addEffectsToNote(source->effects, source->effectCount, destination, mode,
                            instrumentOnly, startOverride, endOverride);
}

bool addEffectsToNote(const EffectInstance* instances, uint16_t count, NoteBody* destination,
                      int32_t mode, bool instrumentOnly, float startOverride, float endOverride) {
    if (destination == nullptr) {
        return false;
    }
    // No parallel list is passed for a note body, so no layer ids are written for these copies.
    return addEffectInstances(instances, count, &destination->effects, nullptr,
                              &destination->effectCount, &destination->effectCapacity, mode,
                              instrumentOnly, startOverride, endOverride);
}
