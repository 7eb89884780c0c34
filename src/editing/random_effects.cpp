// Random effects: the per-layer draw, the per-playback state of notes and
// its application to a rendering's own copy of a note's list.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "editing/editing_internal.h"
#include "editing/effect_application.h"
#include "editing/effect_creation.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/random_effects.h"
#include "utils/utils.h"

namespace {

// What the random state does to one type of a note's list.
enum class Slot : uint8_t { Untouched, Set, Removed };

// Working state of one note between rendering passes: applyRandomEffects creates and advances it,
// applyRandomStateToList copies it into a list. A fresh one has each slot Untouched, so the note's
// own effects count until a pass changes them.
struct NoteRandomState {
    // Generation of the table the values were worked out from. Installed tables start at 1, so a
    // fresh state never matches and is reset on first use.
    uint64_t generation = 0;
    uint8_t phase = 0;                        // which target is next
    Slot slots[kRandomEffectTypes]{};
    float values[kRandomEffectTypes][2]{};    // working values of the set types
};

std::mutex gTableMutex;                        // guards gTable (the pointer only)
std::shared_ptr<const RandomEffectTable> gTable;
// Last number given to a table, raised under gTableMutex. resetRandomEffects leaves it running, so
// a later table can't share a number with a state left from an earlier one.
uint64_t gGeneration = 0;

// Taken only after gTableMutex is released, never while it is held; keep it so, or two threads
// could deadlock.
std::mutex gStateMutex;                        // guards gStates
std::unordered_map<int32_t, NoteRandomState> gStates;   // by body id

// Types for which the draw makes both targets equal, with step 0 towards B and step 7 (hold)
// towards A, so they don't swing between two values.
bool voiceAdding(int32_t type) {
    return type == kEffectTypeHarmony || type == kEffectTypeReverb || type == kEffectTypeDelay;
}

// Draws evenly between the type's limits, both ends included: for Level, a random number of 0
// gives -5 and kRandomMax gives 5. Unsigned types start at 0.
float drawValue(int32_t type) {
    float high = effectParameterLimit(static_cast<uint16_t>(type), 0);
    float low = effectParameterIsSigned(static_cast<uint16_t>(type), 0) ? -high : 0.0f;
    if (type == kEffectTypeLevel) {
        high = 5.0f;
        low = -5.0f;
    } else if (type == kEffectTypeStereoPanning) {
        high = 32767.0f;
        low = -32767.0f;
    }
    return low + static_cast<float>(nextRandom()) * (high - low) / static_cast<float>(kRandomMax);
}

// Low Pass and High Pass never both cut: looked at from High Pass, then Low Pass.
void makeFiltersCompatible(RandomEffectEntry* entries) {
    RandomEffectEntry& low = entries[kEffectTypeLowPass];
    RandomEffectEntry& high = entries[kEffectTypeHighPass];
    // Judges one filter by the larger of its two targets. The other is zeroed when the looked-at
    // one has the earlier position and exceeds 49; otherwise it is redrawn into 0 to 49 if it
    // exceeds 49 itself.
    const auto adjust = [](const RandomEffectEntry& looked, RandomEffectEntry& other) {
        if (looked.position < other.position && std::max(looked.valueA, looked.valueB) > 49.0f) {
            other.valueA = 0.0f;
            other.valueB = 0.0f;
        } else if (std::max(other.valueA, other.valueB) > 49.0f) {
            other.valueA = static_cast<float>(nextRandom()) * 49.0f / kRandomMax;
            other.valueB = static_cast<float>(nextRandom()) * 49.0f / kRandomMax;
        }
    };
    // The second call sees the result of the first. With High Pass 80 at position 1 and Low Pass
    // 60 at position 3, Low Pass becomes 0, then High Pass is redrawn to at most 49.
    adjust(high, low);
    adjust(low, high);
}

const EffectInstance* randomInstance(const NoteBody* body) {
    const int32_t index = findEffectOfType(body, kEffectTypeRandom);
    return index >= 0 ? &body->effects[index] : nullptr;
}

// The values an instance of the list starts from: its saved values.
void savedValues(const EffectInstance& instance, float* out) {
    for (int32_t p = 0; p < 2; ++p) {
        // Parameters the instance lacks get their neutral value, so both outputs are always
        // filled.
        out[p] = p < instance.parameterCount
                     ? (instance.savedParameters != nullptr ? instance.savedParameters[p].value
                                                            : instance.parameters[p].value)
                     : effectNeutralValue(instance.key.type, p);
    }
}

// Tests the working values, not the instance's own, but an envelope makes it active whatever they
// are. The second value counts for Shift Pitch alone.
bool instanceActive(const EffectInstance& instance, const float* values) {
    const uint16_t type = instance.key.type;
    const float tolerance = 0.001f;
    if (effectEnvelope(instance, 0) != nullptr) {
        return true;
    }
    if (std::fabs(values[0] - effectNeutralValue(type, 0)) > tolerance) {
        return true;
    }
    return type == kEffectTypeShiftPitch &&
           (effectEnvelope(instance, 1) != nullptr || std::fabs(values[1]) > tolerance);
}

void harmonyJump(float target, float* values) {
    // The target is cut to a whole number, so 2.9 selects case 2 and gives 3 and -3. Outside the
    // cases the values stay as they were.
    switch (static_cast<int32_t>(target)) {
    case 0: values[0] = 0.0f; values[1] = 0.0f; break;
    case 1: values[0] = 1.0f; values[1] = 0.0f; break;
    case 2: values[0] = 3.0f; values[1] = -3.0f; break;
    case 3: values[0] = 4.0f; values[1] = -1.0f; break;
    case 4: values[0] = 5.0f; values[1] = -1.0f; break;
    default: break;
    }
}

}  // namespace

int32_t findEffectOfType(const NoteBody* body, uint16_t type) {
    if (body == nullptr || body->effects == nullptr) {
        return -1;
    }
    for (uint16_t k = 0; k < body->effectCount; ++k) {
        if (body->effects[k].key.type == type) {
            return k;
        }
    }
    return -1;
}

// Turns a step into a ramp length in the unit of barLength: -1 means hold, 0 means jump. A
// numerator of 6, 9 or 12 counts in groups of three, so a 2-second bar in 6/8 has 2 beats and step
// 4 gives 1 second.
float randomBeatFraction(int32_t step, float barLength, int32_t track) {
    static constexpr float kBeats[7] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
    if (step == 7) {
        return -1.0f;
    }
    if (step < 1 || step > 6) {
        return 0.0f;
    }
    const int32_t t = resolveTrack(track);
    const int32_t numerator = t >= 0 && gTracks[t].timeSigNumerator != 0 ? gTracks[t].timeSigNumerator : 4;
    const float beats = numerator >= 6 && numerator % 3 == 0 ? static_cast<float>(numerator) / 3.0f
                                                             : static_cast<float>(numerator);
    return barLength / beats * kBeats[step];
}

std::shared_ptr<const RandomEffectTable> currentRandomEffectTable() {
    std::lock_guard<std::mutex> lock(gTableMutex);
    return gTable;
}

void installRandomEffectTable(std::shared_ptr<RandomEffectTable> table) {
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        if (table != nullptr) {
            // Stamped before the table is published, because readers share it as const from then
            // on.
            table->generation = ++gGeneration;
        }
        gTable = std::move(table);
    }
    std::lock_guard<std::mutex> lock(gStateMutex);
    gStates.clear();
}

void resetRandomEffects() {
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        gTable.reset();
    }
    std::lock_guard<std::mutex> lock(gStateMutex);
    gStates.clear();
}

void prepareRandomEffectTable(const NoteGroupNode* group) {
    // Without a group, or with a group that names no track, resolveTrack(-1) chooses the track.
    const int32_t t = resolveTrack(group != nullptr && group->trackIndex >= 0 ? group->trackIndex : -1);
    if (t < 0) {
        return;
    }
    // Holding this pointer keeps the old table alive while the new one is filled without a lock;
    // readers go on with the old one until the swap.
    const std::shared_ptr<const RandomEffectTable> previous = currentRandomEffectTable();
    auto table = std::make_shared<RandomEffectTable>();
    table->track = t;
    // The switches are the Zel list's (main thread); a loop pass on a render
    // thread keeps those of the draw it replaces.
    if (isMainThread() || previous == nullptr) {
        if (const EffectSwitch* settings = currentRandomEffectSettings()) {
            std::copy(settings, settings + kRandomEffectTypes, table->settings);
            table->hasSettings = true;
        }
    } else {
        std::copy(previous->settings, previous->settings + kRandomEffectTypes, table->settings);
        table->hasSettings = previous->hasSettings;
    }
    const TrackRecord& record = gTracks[t];
    const uint16_t layers = record.layerCount;
    table->layerIds.resize(layers);
    // One flat array, a row of kRandomEffectTypes entries per layer, indexed by type within the
    // row.
    table->entries.assign(static_cast<size_t>(layers) * kRandomEffectTypes, RandomEffectEntry{});
    for (uint16_t layer = 0; layer < layers; ++layer) {
        table->layerIds[layer] = record.layers[layer].id;
        RandomEffectEntry* entries = table->entries.data() + static_cast<size_t>(layer) * kRandomEffectTypes;
        // Carries the old row over only if the same layer still sits at the same index. This
        // matters for types not drawn below: they keep their former targets and steps and get just
        // a new position.
        if (previous != nullptr && previous->track == t && layer < previous->layerIds.size() &&
            previous->layerIds[layer] == record.layers[layer].id) {
            std::copy(previous->entriesOf(layer), previous->entriesOf(layer) + kRandomEffectTypes, entries);
        }
        // Pool of unused positions. Each type takes one out, so positions within a layer are
        // unique; a type that isn't drawn takes the highest one left.
        std::vector<uint8_t> positions(kRandomEffectTypes);
        for (int32_t p = 0; p < kRandomEffectTypes; ++p) {
            positions[p] = static_cast<uint8_t>(p);
        }
        for (int32_t m = 0; m < kRandomEffectTypes; ++m) {
            RandomEffectEntry& entry = entries[m];
            const bool drawn = !table->hasSettings ||
                               (table->settings[m].on != 0 && table->settings[m].value != 0.0f);
            if (!drawn) {
                entry.position = positions.back();
                positions.pop_back();
                continue;
            }
            entry.valueA = drawValue(m);
            if (voiceAdding(m)) {
                entry.valueB = entry.valueA;
                entry.stepA = 0;
                entry.stepB = 7;
            } else {
                entry.valueB = drawValue(m);
                // Step B ranges over 0 to 7 and can be a hold; step A ranges over 0 to 6, so the
                // way to B is not drawn as a hold.
                entry.stepB = nextRandom() * 8 / (kRandomMax + 1);
                entry.stepA = nextRandom() * 7 / (kRandomMax + 1);
            }
            const auto pick = static_cast<size_t>(nextRandom()) * positions.size() / (kRandomMax + 1);
            entry.position = positions[pick];
            positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        // Must follow the loop, since it compares the final positions of both filters.
        makeFiltersCompatible(entries);
    }
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        table->generation = ++gGeneration;
        gTable = std::move(table);
    }
    // Every note's random state starts again from its saved values.
    std::lock_guard<std::mutex> lock(gStateMutex);
    gStates.clear();
}

// Advances the note's random state by elapsed and leaves the note's body unchanged. True means the
// note has a Random effect and its layer is in the table, even if no value moved.
bool applyRandomEffects(const NoteRecord* note, int32_t track, float elapsed) {
    if (note == nullptr || note->body == nullptr || !std::isfinite(elapsed)) {
        return false;
    }
    const NoteBody* body = note->body;
    const EffectInstance* random = randomInstance(body);
    const std::shared_ptr<const RandomEffectTable> table = currentRandomEffectTable();
    if (random == nullptr || table == nullptr) {
        return false;
    }
    const uint16_t layerId = bodyLayerId(*body);
    const auto found = std::find(table->layerIds.begin(), table->layerIds.end(), layerId);
    if (found == table->layerIds.end()) {
        return false;
    }
    const RandomEffectEntry* entries =
        table->entriesOf(static_cast<int32_t>(found - table->layerIds.begin()));

    // Held to the end, because state refers into gStates and a clear on another thread would
    // destroy it.
    std::lock_guard<std::mutex> lock(gStateMutex);
    NoteRandomState& state = gStates[body->bodyId];
    // A thread still holding the previous table can store a state after gStates was cleared; the
    // generation check discards it here.
    if (state.generation != table->generation) {
        state = NoteRandomState{};
        state.generation = table->generation;
    }
    const float amount = std::clamp(effectValue(*random, 0), 0.0f, 100.0f);
    // Highest position switched on, 0 to 6: an amount of 50 gives 3, so types at positions 0 to 3
    // act. Position 0 acts even at amount 0.
    const auto k = static_cast<int32_t>(amount / 100.0f * 6.0f);
    const float bar = barLengthAt((note->effectiveStart + note->effectiveEnd) * 0.5f, track);
    const bool pitched = !body->isSingleValue();
    if (!table->hasSettings) {
        return true;
    }
    for (int32_t i = 0; i < kRandomEffectTypes; ++i) {
        const float share = table->settings[i].value;
        if (table->settings[i].on == 0 || share == 0.0f) {
            continue;
        }
        const RandomEffectEntry& entry = entries[i];
        const int32_t own = findEffectOfType(body, static_cast<uint16_t>(i));
        Slot& slot = state.slots[i];
        float* values = state.values[i];
        const bool present = slot == Slot::Set || (slot == Slot::Untouched && own >= 0);
        if (slot == Slot::Untouched && own >= 0) {
            savedValues(body->effects[own], values);
        }
        // Switching a type off can take two passes. An active one is first set to 0 and kept; if 0
        // is its neutral value and it has no envelope, the next pass finds it inactive and removes
        // it.
        if (k < entry.position) {
            if (!present) {
                continue;
            }
            const bool active = own >= 0 ? instanceActive(body->effects[own], values)
                                         : std::fabs(values[0] - effectNeutralValue(static_cast<uint16_t>(i), 0)) > 0.001f;
            if (active) {
                values[0] = 0.0f;
                values[1] = 0.0f;
                slot = Slot::Set;
            } else {
                slot = Slot::Removed;
            }
            continue;
        }
        if (!present) {
            // A type the note lacks is added only if it suits an unpitched note, where the note is
            // one, and the note's own list isn't full.
            if ((!pitched && !effectAppliesToUnpitched(EffectKey{static_cast<uint16_t>(i), 0, 0})) ||
                body->effectCount >= kMaxEffectInstances) {
                continue;
            }
            values[0] = 0.0f;
            values[1] = 0.0f;
        }
        // Set before the hold test below, so a newly added type that holds still enters the list
        // with zeros.
        slot = Slot::Set;
        const bool phase = (state.phase & 1) != 0;
        const float target = (phase ? entry.valueA : entry.valueB) * share;
        const float strength = (share + amount / 100.0f) / 2.0f;
        // Weaker settings lengthen the ramp: share 0.5 and amount 60 give strength 0.55 and m 2,
        // so a drawn step 1 becomes 3, half a beat. Below 0.5 the type jumps to target B and then
        // holds.
        const int32_t m = strength < 0.65f ? 2 : strength < 0.8f ? 1 : 0;
        int32_t step;
        if (strength < 0.5f) {
            step = phase ? 7 : 0;
        } else {
            step = std::min(m + (phase ? entry.stepB : entry.stepA), 7);
        }
        if (step == 7) {
            // A hold leaves the phase alone. The phase is shared by the note's types, so another
            // type reaching its target can end it.
            continue;
        }
        const float ramp = randomBeatFraction(step, bar, table->track);
        if (ramp > 0.0f) {
            // The speed covers the full distance between the targets in one ramp: from A 20 to B
            // 60 over 0.5 seconds, a pass of 0.1 adds 8.
            const float d = (phase ? entry.valueA - entry.valueB : entry.valueB - entry.valueA) * elapsed / ramp;
            values[0] += d;
            // The direction comes from the order of the targets, so a value already past its
            // target snaps to it. With equal targets d is 0 and one of the two tests always holds,
            // so the value lands at once.
            if ((d >= 0.0f && values[0] >= target) || (d <= 0.0f && values[0] <= target)) {
                values[0] = target;
                state.phase ^= 1;
            }
            continue;
        }
        if (i == kEffectTypeHarmony) {
            harmonyJump(target, values);
        } else {
            values[0] = target;
        }
        state.phase ^= 1;
    }
    return true;
}

void applyRandomStateToList(NoteBody* copy, const NoteRecord& note) {
    if (copy == nullptr || note.body == nullptr || findEffectOfType(copy, kEffectTypeRandom) < 0) {
        return;
    }
    // Works on a copy of the state, so the lock isn't held while the list is edited.
    NoteRandomState state;
    {
        std::lock_guard<std::mutex> lock(gStateMutex);
        const auto found = gStates.find(note.body->bodyId);
        if (found == gStates.end()) {
            return;
        }
        state = found->second;
    }
    for (int32_t i = 0; i < kRandomEffectTypes; ++i) {
        const auto type = static_cast<uint16_t>(i);
        // Looked up anew for each type, since earlier removals and additions can shift the
        // indexes.
        int32_t index = findEffectOfType(copy, type);
        if (state.slots[i] == Slot::Removed) {
            if (index >= 0) {
                removeEffectInstance(copy->effects, nullptr, &copy->effectCount, index);
            }
            continue;
        }
        if (state.slots[i] != Slot::Set) {
            continue;
        }
        if (index < 0) {
            const float zero[3] = {0.0f, 0.0f, kUnsetParameterValue};
            index = createEffectInstance(EffectKey{type, 0, 0}, &copy->effects, nullptr,
                                         &copy->effectCount, &copy->effectCapacity, zero, -1.0f,
                                         -1.0f, -1.0f, false);
            // If the instance can't be created, this type is left out and the others still apply.
            if (index < 0) {
                continue;
            }
        }
        // Taken only after the creation above, which may replace the effects array.
        EffectInstance& instance = copy->effects[index];
        for (int32_t p = 0; p < std::min<int32_t>(instance.parameterCount, 2); ++p) {
            instance.parameters[p].value = state.values[i][p];
        }
    }
}
