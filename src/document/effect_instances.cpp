// Effect instances without the catalogue: the parameter table of the effect
// types, reading values and envelopes safely, evaluating envelopes over time
// (by search and by forward cursor), and removing instances and copying and
// rescaling parameters and envelopes. The storage helpers (growing, pools,
// freeing) are in record_families.cpp beside the file records.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/time_base.h"

namespace {

// One row of the parameter table. signedMask: bit 0 the first parameter,
// bit 1 the second.
struct EffectParameterRow {
    uint16_t type;
    // Either 1 or 2 in each row; the two-slot arrays here and in the cursor depend on that.
    uint8_t count;
    uint8_t signedMask;
    // Largest magnitude of each parameter. The lower bound is -limit when the signedMask bit is
    // set and 0 otherwise. In rows with one parameter the second number is a filler that
    // effectParameterLimit does not hand out.
    float limit[2];
    float tolerance;   // of the first value in the neutral test
};

constexpr float kTwoPiFloat = 6.2831855f;   // the largest phase shift (2 pi as a float)
constexpr uint16_t kScaleSnapType = 0xF000;

// Reading a row: type 0 has mask 0x2, so its first parameter runs from 0 to 5 and its second from
// -30 to 30. Rows with a type below 256 may stand in any order, but the kScaleSnapType row must
// stay last.
constexpr EffectParameterRow kRows[] = {
    {0, 2, 0x2, {5.0f, 30.0f}, 0.75f},         // Harmony (neutral 2)
    {1, 2, 0x0, {4.0f, 16.0f}, 0.1f},          // Vibrato
    {2, 1, 0x0, {100.0f, 1.0f}, 2.0f},         // Quantize Pitch
    {3, 1, 0x0, {100.0f, 1.0f}, 2.0f},         // Pitch To Scale
    {4, 1, 0x0, {100.0f, 1.0f}, 2.0f},         // Flatten Pitch
    {5, 1, 0x1, {8.0f, 1.0f}, 0.5f},           // Slide Pitch
    {6, 1, 0x1, {50.0f, 1.0f}, 0.75f},         // Level
    {7, 1, 0x1, {65534.0f, 1.0f}, 1000.0f},    // Stereo Panning
    {8, 2, 0x0, {0.28f, 8.0f}, 0.009f},        // Reverb
    {9, 1, 0x1, {24.0f, 1.0f}, 0.75f},         // Shift Formant
    {10, 1, 0x0, {100.0f, 1.0f}, 2.0f},        // Low Pass
    {11, 1, 0x0, {100.0f, 1.0f}, 2.0f},        // High Pass
    {12, 2, 0x0, {16.0f, 8.0f}, 0.75f},        // Delay
    {13, 1, 0x0, {100.0f, 1.0f}, 2.0f},        // Reverse
    {14, 2, 0x0, {100.0f, 1.0f}, 2.0f},        // random effects
    {15, 2, 0x3, {24.0f, 50.0f}, 0.75f},       // Shift Pitch
    {16, 1, 0x0, {50.0f, 1.0f}, 0.75f},        // Filter Notes
    {17, 2, 0x0, {6.0f, 100.0f}, 0.75f},       // Quantize Time
    {18, 1, 0x1, {4.0f, 1.0f}, 0.1f},          // Warp Time
    {19, 2, 0x1, {5.0f, 6.0f}, 0.75f},         // Chord
    {20, 2, 0x0, {4.0f, 4.0f}, 0.1f},
    {21, 1, 0x0, {8.0f, 1.0f}, 0.2f},          // Expand Pitch
    {22, 1, 0x0, {69.0f, 1.0f}, 0.75f},        // Invert Pitch
    {23, 1, 0x0, {2.0f, 1.0f}, 0.02f},         // Clip Start
    {24, 2, 0x0, {6.0f, 8.0f}, 0.75f},         // delayed start by note values
    {25, 1, 0x1, {1.0f, 1.0f}, 0.02f},         // Shift Time
    {26, 1, 0x0, {100.0f, 1.0f}, 2.0f},
    {27, 2, 0x0, {60.0f, 1.0f}, 0.75f},        // Gate
    {28, 2, 0x0, {60.0f, 20.0f}, 0.75f},       // Compression
    {29, 2, 0x0, {60.0f, 20.0f}, 0.75f},
    {30, 2, 0x0, {60.0f, 20.0f}, 0.75f},
    {31, 2, 0x0, {60.0f, 20.0f}, 0.75f},
    {32, 1, 0x0, {16.0f, 1.0f}, 0.75f},        // Fit To Bars
    {33, 1, 0x1, {32767.0f, 1.0f}, 500.0f},    // Stereo Pass
    {34, 1, 0x0, {kTwoPiFloat, 1.0f}, 0.1256637f},   // Shift Phase
    {48, 1, 0x0, {50.0f, 1.0f}, 0.75f},        // Filter Background
    {49, 1, 0x0, {50.0f, 1.0f}, 0.75f},        // Limit Foreground
    {50, 1, 0x0, {0.5f, 1.0f}, 0.02f},         // blip removal
    {51, 1, 0x0, {500.0f, 1.0f}, 10.0f},       // Tones & Hum
    {52, 1, 0x1, {30.0f, 1.0f}, 0.75f},        // Overtone Level
    {53, 1, 0x1, {100.0f, 1.0f}, 2.0f},        // Fundamental Level
    {54, 1, 0x0, {100.0f, 1.0f}, 2.0f},        // Purify
    {224, 1, 0x0, {100.0f, 1.0f}, 2.0f},       // instrument or sample sound
    {240, 1, 0x0, {100.0f, 1.0f}, 2.0f},       // combo
    {kScaleSnapType, 1, 0x0, {100.0f, 1.0f}, 2.0f},   // internal pitch-to-scale
};
// Any code not in the table.
constexpr EffectParameterRow kOtherRow = {0xFFFF, 1, 0x0, {1.0f, 1.0f}, 0.75f};

// Row of each code below 256 (kNoRow: not in the table), so that the
// per-frame clamps find their limits without a search.
constexpr uint8_t kNoRow = 255;
constexpr std::array<uint8_t, 256> makeRowIndex() {
    std::array<uint8_t, 256> index{};
    index.fill(kNoRow);
    for (size_t r = 0; r < std::size(kRows); ++r) {
        // Types of 256 and above do not fit the index, so kScaleSnapType is left out here and
        // rowOf handles it. If two rows had the same type, the later one would win.
        if (kRows[r].type < 256) {
            index[kRows[r].type] = static_cast<uint8_t>(r);
        }
    }
    return index;
}
constexpr std::array<uint8_t, 256> kRowIndex = makeRowIndex();
// Row numbers are stored in a byte and must stay below the kNoRow marker, or a real row would read
// as missing.
static_assert(std::size(kRows) < kNoRow);
static_assert(kRows[std::size(kRows) - 1].type == kScaleSnapType, "rowOf finds it last");

// Gives a valid row for any code. Type 48 finds row 35 through the index; type 40 finds kNoRow and
// gets kOtherRow, which means one unsigned parameter with limit 1.
const EffectParameterRow& rowOf(uint16_t type) {
    if (type < 256) {
        const uint8_t r = kRowIndex[type];
        return r != kNoRow ? kRows[r] : kOtherRow;
    }
    return type == kScaleSnapType ? kRows[std::size(kRows) - 1] : kOtherRow;
}

constexpr uint16_t kHarmonyType = 0;
constexpr uint16_t kRandomType = 14;
constexpr uint16_t kShiftPitchType = 15;
// Values closer than this to neutral change nothing (the activity test).
constexpr float kActiveTolerance = 0.001f;
// Envelope anchors closer than this count as one time (seconds).
constexpr float kTimeTolerance = 0.001f;

// Limits a value to its range: for type 5, signed with limit 8, 9 becomes 8 and -9 becomes -8; for
// the first parameter of type 1, which is unsigned, -1 becomes 0.
float clampedValue(uint16_t type, int32_t index, float v) {
    const float limit = effectParameterLimit(type, index);
    const float lower = effectParameterIsSigned(type, index) ? -limit : 0.0f;
    // Comparisons with NaN are false, so min and max would pass it through unchanged. It is caught
    // first and becomes the upper limit.
    if (std::isnan(v)) {
        return limit;
    }
    return std::max(std::min(v, limit), lower);
}

// The first point from `from` on whose time (start + timeScale x its time) is
// not before limit. Points may step back in time, so this is a scan.
uint32_t firstPointNotBefore(const ParameterEnvelope& envelope, uint32_t from, float start, float timeScale,
                             float limit) {
    const EnvelopePoint* points = envelope.points;
    const uint32_t count = envelope.pointCount;
    uint32_t j = from;
    // With start 10, timeScale 2 and point times 0, 1 and 3, the points lie at 10, 12 and 16, so a
    // limit of 13 yields index 2. The result equals count when every remaining point is earlier.
    while (j < count && start + timeScale * points[j].time < limit) {
        ++j;
    }
    return j;
}

// Fraction between the anchors around the time (see evaluateEffectEnvelope).
float envelopeOffset(const ParameterEnvelope& envelope, uint32_t j, float time, float start,
                     float end, float endCap, float timeScale) {
    // Before the first point the offset ramps up from 0 at the instance's start, and after the
    // last one it ramps back to 0 at its end. With start 0, end 10 and one point of value 8 at
    // time 4, the offset is 4 both at time 2 and at time 7.
    float previousTime = start;
    float previousValue = 0.0f;
    if (j > 0) {
        previousTime = start + timeScale * envelope.points[j - 1].time;
        previousValue = envelope.points[j - 1].value;
    }
    float nextTime = end;
    float nextValue = 0.0f;
    if (j < envelope.pointCount) {
        nextTime = start + timeScale * envelope.points[j].time;
        nextValue = envelope.points[j].value;
    }
    // When the two anchors coincide within the tolerance or step back in time, the later one's
    // value is taken whole, which also avoids a division by zero or by a negative span.
    float fraction = 1.0f;
    if (previousTime + kTimeTolerance < nextTime) {
        // The elapsed time is held between 0 and the length from start to endCap, so a time before
        // the earlier anchor yields that anchor's value instead of extrapolating backwards.
        const float elapsed = std::max(std::min(time - previousTime, endCap - start), 0.0f);
        fraction = elapsed / (nextTime - previousTime);
    }
    return (1.0f - fraction) * previousValue + fraction * nextValue;
}

float documentEndCap(const EffectInstance& instance, int32_t track) {
    // An instance may reach past its track, so the earlier of the two ends counts.
    return std::min(instance.end, static_cast<float>(trackEndTime(track)));
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The two arrays go first because the record holds their addresses.
void freeEnvelopeRecord(ParameterEnvelope*& envelope) {
    if (envelope != nullptr) {
        std::free(envelope->points);
        std::free(envelope->items);
        std::free(envelope);
        envelope = nullptr;
    }
}

// Random effects (type 14) change the working values at render time: the
// saved values are the user's.
void restoreSavedValues(EffectInstance& instance) {
    if (instance.parameters == nullptr || instance.savedParameters == nullptr) {
        return;
    }
    // Both arrays must hold parameterCount entries. Values alone are restored; the working
    // envelopes stay as they are.
    for (int32_t p = 0; p < instance.parameterCount; ++p) {
        instance.parameters[p].value = instance.savedParameters[p].value;
    }
}

// Closes the gap by moving the later records down. With a count of 4 and index 1, records 2 and 3
// move to 1 and 2, slot 3 is zeroed and the count becomes 3. The caller must have checked the
// index; the list's storage does not shrink.
void removeAt(EffectInstance* list, LayerIdList* parallel, uint16_t* count, int32_t index) {
    freeEffectInstance(&list[index]);
    const size_t after = static_cast<size_t>(*count - index - 1);
    std::memmove(static_cast<void*>(&list[index]), &list[index + 1], sizeof(EffectInstance) * after);
    // After the move the last slot still holds the same pointers as the record before it. Zeroing
    // it leaves each allocation with one owner.
    std::memset(static_cast<void*>(&list[*count - 1]), 0, sizeof(EffectInstance));
    // The parallel list has one entry per instance in the same order, so it has to shift in step
    // or the ids would belong to the wrong instance.
    if (parallel != nullptr) {
        std::free(parallel[index].ids);
        std::memmove(static_cast<void*>(&parallel[index]), &parallel[index + 1],
                     sizeof(LayerIdList) * after);
        parallel[*count - 1] = LayerIdList{};
    }
    --*count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameter table
// ---------------------------------------------------------------------------

int32_t effectParameterCount(uint16_t type) { return rowOf(type).count; }

float effectParameterLimit(uint16_t type, int32_t index) {
    const EffectParameterRow& row = rowOf(type);
    // The second parameter of a type that has one also lands here and gets 1.
    if (index < 0 || index >= row.count) {
        return 1.0f;
    }
    return row.limit[index];
}

bool effectParameterIsSigned(uint16_t type, int32_t index) {
    const EffectParameterRow& row = rowOf(type);
    // The range test comes before the shift, so a negative index never reaches it.
    return index >= 0 && index < row.count && (row.signedMask & (1u << index)) != 0;
}

float effectNeutralValue(uint16_t type, int32_t index) {
    // The first parameter of type 0 rests at 2; every other parameter rests at 0, the second of
    // type 0 included.
    return type == kHarmonyType && index == 0 ? 2.0f : 0.0f;
}

float effectNeutralTolerance(uint16_t type) { return rowOf(type).tolerance; }

// values needs room for effectParameterCount(type) entries.
void clampEffectParameterValues(uint16_t type, float* values, bool clamp) {
    if (!clamp || values == nullptr) {
        return;
    }
    for (int32_t p = effectParameterCount(type) - 1; p >= 0; --p) {
        // The unset marker is kept as it is; clamping could turn it into an ordinary value.
        if (values[p] != kUnsetParameterValue) {
            values[p] = clampedValue(type, p, values[p]);
        }
    }
}

void clampEffectInstanceParameters(EffectInstance* instance, bool clamp) {
    if (!clamp || instance == nullptr || instance->parameters == nullptr) {
        return;
    }
    // The instance may hold fewer parameters than the table names, or more. Those beyond the
    // table's count are left alone.
    const int32_t n = std::min<int32_t>(effectParameterCount(instance->key.type),
                                        instance->parameterCount);
    for (int32_t p = n - 1; p >= 0; --p) {
        const float v = clampedValue(instance->key.type, p, instance->parameters[p].value);
        instance->parameters[p].value = v;
        if (instance->savedParameters != nullptr) {
            // The saved value takes over the clamped working value, so any difference between the
            // two is gone and restoreSavedValues will bring back this number.
            instance->savedParameters[p].value = v;
        }
    }
}

// ---------------------------------------------------------------------------
// Reading instances
// ---------------------------------------------------------------------------

float effectValue(const EffectInstance& instance, int32_t index) {
    // Missing storage or an index outside the instance reads as neutral, so callers need no check
    // of their own.
    if (instance.parameters == nullptr || index < 0 || index >= instance.parameterCount) {
        return effectNeutralValue(instance.key.type, index);
    }
    return instance.parameters[index].value;
}

const ParameterEnvelope* effectEnvelope(const EffectInstance& instance, int32_t index) {
    if (instance.parameters == nullptr || index < 0 || index >= instance.parameterCount) {
        return nullptr;
    }
    const ParameterEnvelope* envelope = instance.parameters[index].envelope;
    // A non-null result promises at least one point and a pointCount within capacity, so callers
    // can read all points without further tests. Anything else counts as no envelope.
    return envelope != nullptr && envelope->pointCount > 0 && envelope->points != nullptr &&
                   envelope->pointCount <= envelope->capacity
               ? envelope
               : nullptr;
}

bool effectInstanceIsActive(const EffectInstance& instance) {
    // Type 15 is active through either of its two values; for the other types the first alone
    // decides.
    const int32_t tested = instance.key.type == kShiftPitchType ? 2 : 1;
    for (int32_t p = 0; p < tested; ++p) {
        // The raw pointer is tested here, not effectEnvelope, so an envelope record without points
        // also makes the instance active.
        const bool hasEnvelope = instance.parameters != nullptr && p < instance.parameterCount &&
                                 instance.parameters[p].envelope != nullptr;
        if (hasEnvelope ||
            std::fabs(effectValue(instance, p) - effectNeutralValue(instance.key.type, p)) >
                kActiveTolerance) {
            return true;
        }
    }
    return false;
}

// Results go to out by parameter number: with which set to 1, out[1] is written and out[0] keeps
// its content. The return value is the type's parameter count, whatever which selects.
int32_t evaluateEffectEnvelope(float time, const EffectInstance& instance, float* out,
                               uint8_t which, bool clamp, float timeScale, int32_t track) {
    const uint16_t type = instance.key.type;
    const int32_t n = effectParameterCount(type);
    float endCap = 0.0f;
    bool capKnown = false;
    for (int32_t p = 0; p < n; ++p) {
        if (which != kAllEffectParameters && which != p) {
            continue;
        }
        const float base = effectValue(instance, p);
        const ParameterEnvelope* envelope = effectEnvelope(instance, p);
        if (envelope == nullptr) {
            out[p] = base;
            continue;
        }
        // The search begins at the first point on each call, so times may come in any order. The
        // tolerance lets a point up to a millisecond before the time still serve as the later
        // anchor.
        const uint32_t j = firstPointNotBefore(*envelope, 0, instance.start, timeScale, time - kTimeTolerance);
        // The track's end is looked up at most once per call, and not at all when no selected
        // parameter has an envelope.
        if (!capKnown) {
            endCap = documentEndCap(instance, track);
            capKnown = true;
        }
        out[p] = envelopeOffset(*envelope, j, time, instance.start, instance.end, endCap,
                                timeScale) +
                 base;
    }
    // Clamping waits until base and offset are added, since the sum can leave the range even if
    // both parts are within it: for type 5, 6 plus 4 gives 10 and is cut to 8.
    if (clamp) {
        for (int32_t p = n - 1; p >= 0; --p) {
            if (which == kAllEffectParameters || which == p) {
                out[p] = clampedValue(type, p, out[p]);
            }
        }
    }
    return n;
}

// Keeps a pointer to the instance, not a copy, so the instance must stay in place for as long as
// the cursor is used. The count is held to 2 because mNext has two slots.
EffectEnvelopeCursor::EffectEnvelopeCursor(const EffectInstance& instance, int32_t track, float timeScale)
    : mInstance(&instance),
      mEndCap(0.0f),
      mLastTime(-INFINITY),
      mCount(std::min(effectParameterCount(instance.key.type), 2)),
      mNext{0, 0},
      mVaries(false),
      mTimeScale(timeScale) {
    for (int32_t p = 0; p < mCount; ++p) {
        // Decided once: if no parameter has a usable envelope now, valuesAt will not look for one
        // later.
        mVaries = mVaries || effectEnvelope(instance, p) != nullptr;
    }
    if (mVaries) {
        // Also fixed at construction, so a cursor made before the track's end changes goes on
        // using the old end.
        mEndCap = documentEndCap(instance, track);
    }
}

void EffectEnvelopeCursor::valuesAt(float time, float* out) {
    const EffectInstance& instance = *mInstance;
    // A step back in time sends both cursors to the first point. While time moves forward, the
    // points already passed stay before the limit, so going on from mNext finds the same index as
    // a full scan.
    if (time < mLastTime) {
        mNext[0] = 0;
        mNext[1] = 0;
    }
    mLastTime = time;
    for (int32_t p = 0; p < mCount; ++p) {
        const float base = effectValue(instance, p);
        const ParameterEnvelope* envelope = mVaries ? effectEnvelope(instance, p) : nullptr;
        if (envelope == nullptr) {
            out[p] = clampedValue(instance.key.type, p, base);
            continue;
        }
        uint32_t& j = mNext[p];
        j = firstPointNotBefore(*envelope, j, instance.start, mTimeScale, time - kTimeTolerance);
        // The sum is clamped unconditionally here, unlike in evaluateEffectEnvelope, where the
        // caller chooses.
        out[p] = clampedValue(instance.key.type, p,
                              envelopeOffset(*envelope, j, time, instance.start, instance.end,
                                             mEndCap, mTimeScale) +
                                  base);
    }
}

// ---------------------------------------------------------------------------
// Lists, parameters and envelopes
// ---------------------------------------------------------------------------

bool growNoteEffectList(NoteBody* body, uint16_t number) {
    // Note effects have no parallel id list, hence the null argument.
    return body != nullptr && growEffectInstanceList(&body->effects, nullptr, body->effectCount,
                                                     &body->effectCapacity, number);
}

bool reserveParameterEnvelope(EffectParameter* parameter, uint32_t number) {
    return parameter != nullptr && reserveEnvelopePoints(&parameter->envelope, number);
}

// With freeEnvelope the record goes too and the pointer becomes null. Without it an empty record
// stays attached, which effectInstanceIsActive still counts as an envelope.
void clearEnvelope(EffectParameter* parameter, bool freeEnvelope) {
    if (parameter == nullptr || parameter->envelope == nullptr) {
        return;
    }
    if (freeEnvelope) {
        freeEnvelopeRecord(parameter->envelope);
        return;
    }
    ParameterEnvelope& envelope = *parameter->envelope;
    std::free(envelope.points);
    std::free(envelope.items);
    // The reset has to follow the two frees, because it overwrites the only pointers to the
    // arrays.
    envelope = ParameterEnvelope{};
    envelope.level = 1.0f;
}

bool copyEffectParameters(const EffectParameter* source, EffectParameter* destination,
                          int32_t count, bool keepValues) {
    if (source == nullptr || destination == nullptr) {
        // A missing array is a success when there was nothing to copy.
        return count <= 0;
    }
    for (int32_t p = 0; p < count; ++p) {
        if (!keepValues) {
            destination[p].value = source[p].value;
            // The old pointer is overwritten, not freed, so a destination that owns envelopes must
            // be cleared beforehand. It has to be null before the reserve below, which would
            // otherwise take a leftover pointer for an existing envelope. With keepValues the
            // destination's envelope is reused instead.
            destination[p].envelope = nullptr;
        }
        const ParameterEnvelope* from = source[p].envelope;
        if (from == nullptr) {
            continue;
        }
        // An envelope without points is still reserved with 0, so that its level and items can be
        // copied.
        const uint32_t points = from->points != nullptr ? std::min(from->pointCount, from->capacity) : 0;
        if (!reserveParameterEnvelope(&destination[p], points)) {
            // Nothing is rolled back on failure: parameters copied so far keep their new
            // envelopes, and the caller has to release them.
            return false;
        }
        ParameterEnvelope& to = *destination[p].envelope;
        to.pointCount = points;
        to.level = from->level;
        if (points > 0) {
            std::memcpy(to.points, from->points, sizeof(EnvelopePoint) * points);
        }
        // An item list already present in the destination is kept. A source count outside 1 to
        // 65534 is not copied.
        if (from->items != nullptr && from->itemCount >= 1 && from->itemCount <= 65534 &&
            to.items == nullptr) {
            to.items = allocateArray<uint16_t>(from->itemCount);
            if (to.items == nullptr) {
                return false;
            }
            std::memcpy(to.items, from->items, sizeof(uint16_t) * from->itemCount);
            // Set after the allocation succeeded, so the count does not promise items that are not
            // there.
            to.itemCount = from->itemCount;
        }
    }
    return true;
}

void removeEffectInstance(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                          int32_t index) {
    if (list == nullptr || count == nullptr || index < 0 || index >= *count) {
        return;
    }
    // Removing a type-14 instance first gives the others back their saved values, then drops those
    // that no longer change anything. Other type-14 instances are skipped and stay.
    if (list[index].key.type == kRandomType) {
        for (int32_t i = 0; i < *count;) {
            if (i == index || list[i].key.type == kRandomType) {
                ++i;
                continue;
            }
            restoreSavedValues(list[i]);
            if (effectInstanceIsActive(list[i])) {
                ++i;
                continue;
            }
            // i is not advanced, because the next instance has moved into this slot.
            removeAt(list, parallel, count, i);
            // An instance removed before the target shifts it down. In a list of types 6, 14, 6
            // with index 1, dropping the first moves the target to 0.
            if (i < index) {
                --index;
            }
        }
    }
    // The target goes last, so its adjusted index still marks it during the loop.
    removeAt(list, parallel, count, index);
}

void removeNoteEffectAt(NoteBody* body, int32_t index) {
    if (body != nullptr) {
        removeEffectInstance(body->effects, nullptr, &body->effectCount, index);
    }
}

bool removeNoteEffectByKey(NoteBody* body, EffectKey key) {
    if (body == nullptr || body->effects == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < body->effectCount; ++i) {
        // Removes the first match and stops; later instances with the same key remain.
        if (effectKeysEqual(body->effects[i].key, key)) {
            removeNoteEffectAt(body, i);
            return true;
        }
    }
    return false;
}

void removeEffectByKey(EffectInstance* list, LayerIdList* parallel, uint16_t* count,
                       EffectKey key) {
    if (list == nullptr || count == nullptr) {
        return;
    }
    for (int32_t i = 0; i < *count;) {
        if (!effectKeysEqual(list[i].key, key)) {
            ++i;
            continue;
        }
        // The type-14 rule may also take instances before i: look again from
        // the start of the shorter list.
        const uint16_t before = *count;
        removeEffectInstance(list, parallel, count, i);
        // A drop of more than one means other instances went as well, so i may no longer point at
        // the next one to test. A drop of one, as from 5 to 4, leaves that next one at i. Each
        // removal shortens the list, so the restarts come to an end.
        i = before - *count > 1 ? 0 : i;
    }
}

void scaleEnvelopeTimes(EffectInstance* instances, uint16_t count, float factor) {
    if (instances == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        EffectInstance& instance = instances[i];
        // The saved array carries envelope pointers of its own. The two arrays must not share a
        // record, or its times would be multiplied twice.
        for (EffectParameter* array : {instance.parameters, instance.savedParameters}) {
            if (array == nullptr) {
                continue;
            }
            for (int32_t p = 0; p < instance.parameterCount; ++p) {
                ParameterEnvelope* envelope = array[p].envelope;
                if (envelope == nullptr || envelope->points == nullptr) {
                    continue;
                }
                for (uint32_t k = 0; k < std::min(envelope->pointCount, envelope->capacity); ++k) {
                    // The open-end marker is compared exactly, so scaling it would turn it into an
                    // ordinary time. Other times are multiplied: 1.5 with factor 2 becomes 3.
                    if (envelope->points[k].time != kEnvelopeOpenEnd) {
                        envelope->points[k].time *= factor;
                    }
                }
            }
        }
    }
}

void copyEnvelopeTimes(EffectInstance* destination, uint16_t destinationCount,
                       const EffectInstance* source, uint16_t sourceCount) {
    // Both lists must have the same length and pair up by position; copying a list onto itself is
    // skipped.
    if (destination == nullptr || source == nullptr || destination == source ||
        destinationCount != sourceCount) {
        return;
    }
    for (uint16_t i = 0; i < destinationCount; ++i) {
        EffectInstance& to = destination[i];
        const EffectInstance& from = source[i];
        // A mismatch ends the whole copy, but instances handled before it keep their new times.
        if (to.key.type != from.key.type) {
            return;
        }
        const int32_t n = std::min(to.parameterCount, from.parameterCount);
        for (int32_t p = 0; p < n && to.parameters != nullptr && from.parameters != nullptr; ++p) {
            ParameterEnvelope* target = to.parameters[p].envelope;
            if (target == nullptr) {
                continue;
            }
            const ParameterEnvelope* origin = from.parameters[p].envelope;
            // Unlike a target without an envelope, which is passed over, a target whose source
            // envelope is missing or has another number of points stops the copy.
            if (origin == nullptr || origin->pointCount != target->pointCount ||
                origin->points == nullptr || target->points == nullptr) {
                return;
            }
            for (uint32_t k = 0; k < std::min(target->pointCount, target->capacity); ++k) {
                // Times alone are taken over; the target's values and its saved parameters stay as
                // they were.
                target->points[k].time = origin->points[k].time;
            }
        }
    }
}
