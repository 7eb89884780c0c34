// Effect instances: the records of an effect on a note body, a layer, an
// audio group or a time region, their parameters and envelopes, the
// parameter table of the effect types (counts, limits, ranges, neutral
// values), and the operations on lists, parameters and envelopes that need no
// effects catalogue: growing, removing, freeing, copying parameters,
// evaluating envelopes over time.
// The effect engine (editing area) creates, applies and edits them on top of
// these; the records are here because the document stores them. Owns the two
// parameter pool blocks (record_families.cpp). A list is changed by the thread
// that holds its owner (lockTrackData for the notes, layers, groups and
// regions of a document); evaluation only reads and runs on any thread.
// Uses: time_base.h (the document end caps envelopes).
#pragma once

#include <cstdint>
#include <type_traits>

struct NoteBody;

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

// A value array entry that gives no value (2^31 as a float).
constexpr float kUnsetParameterValue = 2147483648.0f;
// Time of an envelope point at the open end of its instance; moves and
// stretches of point times leave it alone.
constexpr float kEnvelopeOpenEnd = 999999.0f;
// evaluateEffectEnvelope: every parameter of the type.
constexpr uint8_t kAllEffectParameters = 255;

inline bool effectKeysEqual(EffectKey a, EffectKey b) {
    return a.type == b.type && a.soundIdHigh == b.soundIdHigh && a.id == b.id;
}

// --- Parameter table of the effect types (effect_instances.cpp) ---------------

// Parameters of an effect type: 2 for 0, 1, 8, 12, 14, 15, 17, 19, 20, 24
// and 27..31, else 1.
int32_t effectParameterCount(uint16_t type);
// Limit L of a parameter: its range is -L..L when signed, else 0..L. 1 for an
// index other than 0 and 1 and for a second parameter the type lacks.
float effectParameterLimit(uint16_t type, int32_t index);
bool effectParameterIsSigned(uint16_t type, int32_t index);
// The value that changes nothing: 2 for Harmony's first parameter, else 0.
float effectNeutralValue(uint16_t type, int32_t index);
// How far from neutral the first value may lie and still count as no change.
float effectNeutralTolerance(uint16_t type);
// With clamp, each value (from the last to the first) into its range; NaN
// becomes the limit. Values equal to kUnsetParameterValue are not given and
// stay. Without clamp nothing changes.
void clampEffectParameterValues(uint16_t type, float* values, bool clamp);
// The same on an instance's working values, storing each result as its
// saved value too.
void clampEffectInstanceParameters(EffectInstance* instance, bool clamp);

// --- Reading instances ----------------------------------------------------------
// Instances from files may carry fewer records than their type, NaN values
// or null arrays: a parameter the instance lacks reads as its neutral value
// without an envelope, and nothing reads past the arrays.

// Working value of parameter index, neutral when the instance lacks it.
float effectValue(const EffectInstance& instance, int32_t index);
// Envelope of parameter index with at least one point, else nullptr.
const ParameterEnvelope* effectEnvelope(const EffectInstance& instance, int32_t index);
// Changes anything: the first value (both for Shift Pitch) lies more than
// 0.001 from neutral, or that parameter has an envelope.
bool effectInstanceIsActive(const EffectInstance& instance);
// Writes the values of the parameters asked for (kAllEffectParameters or one
// index) at time into out (room for 2): the value plus the envelope offset,
// interpolated between the points around the time, which start and end at
// offset 0 at the instance's bounds; point times are scaled by timeScale.
// The elapsed time is capped at the instance's end, or the end of track's
// document when earlier (negative track = the current one). With clamp every
// parameter of the type ends in its range. Returns the type's parameter count.
int32_t evaluateEffectEnvelope(float time, const EffectInstance& instance, float* out,
                               uint8_t which, bool clamp, float timeScale, int32_t track);

// The values evaluateEffectEnvelope gives (all parameters, clamped, time
// scale 1) at times read in ascending order, without a search per time: each
// parameter keeps a cursor on its points. A time earlier than the last one
// read starts the cursors over. Holds a pointer to the instance.
class EffectEnvelopeCursor {
public:
    // timeScale: the envelope's point times stretched by it (as evaluateEffectEnvelope's).
    EffectEnvelopeCursor(const EffectInstance& instance, int32_t track, float timeScale = 1.0f);
    // Whether a parameter of the type has an envelope (values change over time).
    bool varies() const { return mVaries; }
    // Writes the type's parameter values at time into out (room for 2).
    void valuesAt(float time, float* out);
    // The first value at time.
    float firstAt(float time) {
        float values[2];
        valuesAt(time, values);
        return values[0];
    }

private:
    const EffectInstance* mInstance;
    float mEndCap;           // seconds, min(end, document end)
    float mLastTime;
    int32_t mCount;          // parameters of the type
    uint32_t mNext[2];       // per parameter: first point at or after the last time read
    bool mVaries;
    float mTimeScale;
};

// --- Lists, parameters and envelopes ------------------------------------------------

// Grows a body's own list by number (no parallel list).
[[nodiscard]] bool growNoteEffectList(NoteBody* body, uint16_t number);
// Makes room for number more points in the parameter's envelope (created
// with level 1.0 when missing). False when short of memory or the envelope
// would reach kMaxEnvelopePoints.
[[nodiscard]] bool reserveParameterEnvelope(EffectParameter* parameter, uint32_t number);
// Empties the envelope (points and item list freed, level 1.0); with
// freeEnvelope also frees the record and clears the pointer.
void clearEnvelope(EffectParameter* parameter, bool freeEnvelope);
// Deep copy of count parameter records: values (unless keepValues) and
// envelopes (points, level, item list). False when short of memory; the
// records copied so far stay.
[[nodiscard]] bool copyEffectParameters(const EffectParameter* source,
                                        EffectParameter* destination, int32_t count,
                                        bool keepValues);
// Removes the instance at index (nothing for an index out of range), with
// its parallel entry when given. Removing a random effect (type 14) first
// gives every other instance its saved values back and removes those that
// then change nothing.
void removeEffectInstance(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                          int32_t index);
void removeNoteEffectAt(NoteBody* body, int32_t index);
// Removes the first instance with the key; true when one was removed.
bool removeNoteEffectByKey(NoteBody* body, EffectKey key);
// Removes every instance with the key.
void removeEffectByKey(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                       EffectKey key);
// Every point time but kEnvelopeOpenEnd times factor, in every envelope.
void scaleEnvelopeTimes(EffectInstance* instances, uint16_t count, float factor);
// Point times (not values) from a list of the same shape; stops at the first
// pair of different types or envelopes of different point counts.
void copyEnvelopeTimes(EffectInstance* destination, uint16_t destinationCount,
                       const EffectInstance* source, uint16_t sourceCount);
// The current code of an effect type of data versions below 102; 0xFFFF
// for a code that no longer exists.
uint16_t convertOldEffectType(uint16_t oldType);
// Grows a list (and its parallel list when given) to hold count + number
// instances; new entries are zeroed. False, nothing changed, beyond
// kMaxEffectInstances or when short of memory.
[[nodiscard]] bool growEffectInstanceList(EffectInstance** list, LayerIdList** parallel,
                                          uint16_t count, uint16_t* capacity, uint16_t number);
// Records of one parameter pool block: the view rebuilds its temporal-effect
// instances in a pool on every redraw instead of going to the heap.
constexpr int32_t kEffectParameterPoolRecords = 1024;
// Pools 1 and 2; 0 means the heap.
constexpr int32_t kEffectParameterPoolCount = 2;
// Replaces the instance's parameters (freeing the old ones) by two zeroed
// arrays of count records: from pool 1 or 2 while its block has room (the
// block is made on first use and never freed), else from the heap. False,
// the instance then without parameters, when short of memory.
[[nodiscard]] bool allocEffectParameters(EffectInstance* instance, int32_t count,
                                         int32_t pool = 0);
// Marks pool 1 or 2 empty; its records are handed out again. Instances still
// built in it must have been freed (their envelopes) first. Main thread.
void resetEffectParameterPool(int32_t pool);
// Whether the array lies in a pool block (its records are never freed).
bool isPooledEffectParameterArray(const EffectParameter* parameters);
// Makes room for number more points (creating the envelope, level 1.0);
// false when short of memory or when the envelope would reach kMaxEnvelopePoints.
[[nodiscard]] bool reserveEnvelopePoints(ParameterEnvelope** envelope, uint32_t number);
// Frees the envelopes and the parameter arrays of one instance (arrays in a
// pool block stay in it); both pointers become nullptr.
void freeEffectInstance(EffectInstance* instance);
// Frees every instance, the list and the parallel list with its id arrays;
// count and capacity (either may be nullptr) become 0.
void freeEffectInstanceList(EffectInstance** list, LayerIdList** parallel, uint16_t* count,
                            uint16_t* capacity);
