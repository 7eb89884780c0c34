// Effect instances: the records of an effect on a note body, a layer, an
// audio group or a time region, their parameters and envelopes, and growing
// and freeing their lists.
// The effect engine (editing area) creates, evaluates and edits them; the
// records are here because the document stores them. Owns no globals; a list
// is changed by the thread that holds its owner (lockTrackData for the notes
// and layers of a document).
// Uses: nothing (plain records).
#pragma once

#include <cstdint>
#include <type_traits>

// Instances of one list: the file counts them in one byte.
constexpr int32_t kMaxEffectInstances = 255;
// Points of one envelope: the file stores fewer than this.
constexpr uint32_t kMaxEnvelopePoints = 1440000;
// Parameters of one instance (types have 1 or 2; files may carry up to 3).
constexpr int32_t kMaxEffectParameters = 3;
// Effect type codes the document itself names.
constexpr uint16_t kEffectTypeHarmony = 0;
constexpr uint16_t kEffectTypeReverb = 8;
constexpr uint16_t kEffectTypeCombo = 240;

// What an effect is; compared as one 64-bit value.
struct EffectKey {
    uint16_t type;          // effect type code (kEffectType* and the effects catalogue)
    uint16_t soundIdHigh;   // bits 32..47 of a sound id (type 224), else 0
    int32_t id;             // catalogue entry id; the combo id for type 240
};
static_assert(std::is_trivially_copyable_v<EffectKey>);
static_assert(sizeof(EffectKey) == 8);

struct EnvelopePoint {
    float time;    // seconds from the instance start; 999999 = the open end
    float value;   // added to the parameter's value
};
static_assert(std::is_trivially_copyable_v<EnvelopePoint>);

// The course of one parameter over time; malloc'd with its arrays.
struct ParameterEnvelope {
    uint32_t pointCount;    // points in use, < kMaxEnvelopePoints
    uint32_t capacity;      // points allocated
    float level;            // 1.0 when new
    uint16_t* items;        // the envelope editor's item list, nullptr none
    uint16_t itemCount;     // entries at items
    EnvelopePoint* points;  // ascending time
};
static_assert(std::is_trivially_copyable_v<ParameterEnvelope>);

struct EffectParameter {
    float value;
    ParameterEnvelope* envelope;   // owned, nullptr = constant
};
static_assert(std::is_trivially_copyable_v<EffectParameter>);

// One effect on a note body, a layer, an audio group or a time region.
struct EffectInstance {
    EffectKey key;
    EffectParameter* parameters;        // parameterCount entries, owned
    EffectParameter* savedParameters;   // the same shape: the values as the user set them
    float start;                        // seconds; negative with a negative end = not placed
    float end;                          // seconds; not above 0 = the whole note
    uint16_t handlePosition1;           // editor handles, 1/512 semitone
    uint16_t handlePosition2;
    uint8_t parameterCount;             // entries of both arrays, 0..kMaxEffectParameters
};
static_assert(std::is_trivially_copyable_v<EffectInstance>);
static_assert(sizeof(EffectInstance) == 40, "the instance record keeps its 40 bytes");

// The layers one effect region acts on (the parallel list of a track's
// effectRegions, kept at effectRegionStore); no ids = every layer.
struct LayerIdList {
    uint16_t* ids;     // malloc'd, nullptr none
    uint16_t count;
};
static_assert(std::is_trivially_copyable_v<LayerIdList>);

// Parameters of an effect type: 2 for 0, 1, 8, 12, 14, 15, 17, 19, 20, 24
// and 27..31, else 1.
int32_t effectParameterCount(uint16_t type);
// The current code of an effect type of data versions below 102; 0xFFFF
// for a code that no longer exists.
uint16_t convertOldEffectType(uint16_t oldType);
// Grows a list (and its parallel list when given) to hold count + number
// instances; new entries are zeroed. False, nothing changed, beyond
// kMaxEffectInstances or when short of memory.
[[nodiscard]] bool growEffectInstanceList(EffectInstance** list, LayerIdList** parallel,
                                          uint16_t count, uint16_t* capacity, uint16_t number);
// Replaces the instance's parameters by two zeroed heap arrays of count.
[[nodiscard]] bool allocEffectParameters(EffectInstance* instance, int32_t count);
// Makes room for number more points (creating the envelope, level 1.0);
// false when short of memory or when the envelope would reach kMaxEnvelopePoints.
[[nodiscard]] bool reserveEnvelopePoints(ParameterEnvelope** envelope, uint32_t number);
// Frees the envelopes and parameter arrays of one instance.
void freeEffectInstance(EffectInstance* instance);
// Frees every instance, the list and the parallel list with its id arrays;
// count and capacity (either may be nullptr) become 0.
void freeEffectInstanceList(EffectInstance** list, LayerIdList** parallel, uint16_t* count,
                            uint16_t* capacity);
