// The effects catalogue as the engine reads it: the lookup by key, the
// default parameter descriptors of the effect types, and the conversions
// between slider positions and parameter values (plain and inside combos).
#include <cmath>
#include <cstring>

#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"

CatalogueEntry* gCatalogue = nullptr;
int32_t gCatalogueCount = 0;
int32_t gCatalogueCapacity = 0;

namespace {

// A combo member changes nothing while its blended position stays this close
// to neutral.
constexpr float kChangeTolerance = 0.005f;
// The bipolar mark of a neutral position.
constexpr float kBipolar = 0.5f;

// Default value and step of each parameter of a type (parameter units).
struct DescriptorDefaults {
    uint16_t type;
    // At most 2, the size of the arrays below; a one-parameter row leaves their second slot at 0,
    // and it is never copied out.
    uint8_t count;
    float defaultValue[2];
    float step[2];
};
constexpr float kPiOver8 = 0.3926991f;
// Searched from the top by type, so order carries no meaning as long as each type appears once. A
// type without a row gets no default descriptors.
constexpr DescriptorDefaults kDefaults[] = {
    {0, 2, {3.0f, -3.0f}, {1.0f, 1.0f}},
    {1, 2, {0.15f, 7.0f}, {0.15f, 1.0f}},
    {2, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {3, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {4, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {5, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
    {6, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
    {7, 1, {8192.0f, 0.0f}, {8192.0f, 0.0f}},
    {8, 2, {0.02f, 4.0f}, {0.02f, 1.0f}},
    {9, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
    {10, 1, {50.0f, 0.0f}, {10.0f, 0.0f}},
    {11, 1, {50.0f, 0.0f}, {10.0f, 0.0f}},
    {12, 2, {1.0f, 3.0f}, {1.0f, 1.0f}},
    {13, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {14, 1, {50.0f, 0.0f}, {10.0f, 0.0f}},
    {15, 2, {0.0f, 0.0f}, {1.0f, 1.0f}},
    {16, 1, {10.0f, 0.0f}, {10.0f, 0.0f}},
    {17, 2, {4.0f, 100.0f}, {1.0f, 100.0f}},
    {18, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
    {19, 2, {1.0f, 0.0f}, {1.0f, 0.1f}},
    {20, 2, {0.15f, 7.0f}, {0.15f, 1.0f}},
    {21, 1, {2.0f, 0.0f}, {2.0f, 0.0f}},
    {22, 1, {60.0f, 0.0f}, {1.0f, 0.0f}},
    {23, 1, {1.0f, 0.0f}, {0.1f, 0.0f}},
    {24, 2, {4.0f, 1.0f}, {1.0f, 1.0f}},
    {25, 1, {0.25f, 0.0f}, {0.25f, 0.0f}},
    {26, 1, {50.0f, 0.0f}, {10.0f, 0.0f}},
    {27, 2, {50.0f, 0.1f}, {5.0f, 0.1f}},
    {28, 2, {50.0f, 4.0f}, {5.0f, 1.0f}},
    {29, 2, {50.0f, 4.0f}, {5.0f, 1.0f}},
    {30, 2, {50.0f, 4.0f}, {5.0f, 1.0f}},
    {31, 2, {50.0f, 4.0f}, {5.0f, 1.0f}},
    {32, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
    {33, 1, {256.0f, 0.0f}, {8192.0f, 0.0f}},
    {34, 1, {kPiOver8, 0.0f}, {kPiOver8, 0.0f}},
    {48, 1, {10.0f, 0.0f}, {10.0f, 0.0f}},
    {49, 1, {10.0f, 0.0f}, {10.0f, 0.0f}},
    {50, 1, {0.5f, 0.0f}, {0.1f, 0.0f}},
    {51, 1, {1000.0f, 0.0f}, {100.0f, 0.0f}},
    {52, 1, {10.0f, 0.0f}, {10.0f, 0.0f}},
    {53, 1, {50.0f, 0.0f}, {10.0f, 0.0f}},
    {54, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {kEffectTypeSound, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {kEffectTypeCombo, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
    {kEffectTypeScaleSnap, 1, {100.0f, 0.0f}, {10.0f, 0.0f}},
};

// Turns a null member list or an index outside 0..memberCount - 1 into nullptr, which the callers
// answer with 0 or false.
const ComboMember* memberOf(const CatalogueEntry& combo, int32_t member) {
    if (combo.members == nullptr || member < 0 || member >= combo.memberCount) {
        return nullptr;
    }
    return &combo.members[member];
}

// The member's own descriptor wins over the type's default, so a member with a custom neutral
// position is blended and tested against that one.
float neutralOf(const ComboMember& member, int32_t parameter) {
    if (member.descriptors != nullptr && parameter < member.descriptorCount) {
        return member.descriptors[parameter].neutralPosition;
    }
    return defaultNeutralPosition(member.key.type, parameter);
}

bool memberHasEnvelope(const ComboMember& member, int32_t parameter) {
    return member.descriptors != nullptr && parameter < member.descriptorCount &&
           member.descriptors[parameter].envelope != nullptr;
}

}  // namespace

const CatalogueEntry* findCatalogueEntry(EffectKey key) {
    if (gCatalogue == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        // The result points into gCatalogue's own array, so it must not be kept across a change
        // that moves or removes entries.
        if (entry.key.type == key.type && entry.key.id == key.id) {
            return &entry;
        }
    }
    return nullptr;
}

float defaultNeutralPosition(uint16_t type, int32_t index) {
    switch (type) {
    case kEffectTypeHarmony:
        // Dividing by the limit pins the neutral value at 2: with a limit of 5 the position is
        // 0.4, and 0.4 * 5 gives 2 again.
        return index == 0 ? 2.0f / effectParameterLimit(type, 0) : kBipolar;
    case kEffectTypeChord:
        return index == 0 ? kBipolar : 0.0f;
    case kEffectTypeSlidePitch:
    case kEffectTypeLevel:
    case kEffectTypeStereoPanning:
    case kEffectTypeShiftFormant:
    case kEffectTypeShiftPitch:
    case kEffectTypeWarpTime:
    case kEffectTypeShiftTime:
    case kEffectTypeStereoPass:
    case kEffectTypeOvertoneLevel:
    case kEffectTypeFundamentalLevel:
        // The index is ignored here, so both parameters of a two-parameter type are bipolar.
        return kBipolar;
    default:
        return 0.0f;
    }
}

int32_t defaultParamDescriptors(uint16_t type, ParamDescriptor* out) {
    for (const DescriptorDefaults& row : kDefaults) {
        if (row.type != type) {
            continue;
        }
        for (int32_t p = 0; p < row.count; ++p) {
            // Clears name, envelope, colour and position without freeing anything, so out must
            // hold room for the row's count and own no envelope. The position stays 0 even where
            // neutral is 0.5.
            std::memset(static_cast<void*>(&out[p]), 0, sizeof(ParamDescriptor));
            out[p].neutralPosition = defaultNeutralPosition(type, p);
            out[p].range = effectParameterLimit(type, p);
            out[p].defaultValue = row.defaultValue[p];
            out[p].step = row.step[p];
        }
        return row.count;
    }
    return 0;
}

float sliderToEffectParam(EffectKey key, int32_t index, float x, bool absolute) {
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr || index < 0 || index >= kMaxCatalogueParameters) {
        return 0.0f;
    }
    // Used when the entry has no descriptor for this index; x is then scaled as it is, without the
    // bipolar mapping.
    float range = effectParameterLimit(key.type, index);
    if (entry->descriptors != nullptr && index < entry->descriptorCount) {
        const ParamDescriptor& descriptor = entry->descriptors[index];
        range = descriptor.range;
        if (descriptor.neutralPosition == kBipolar) {
            // Stretches the half slider on either side of the centre to the full range. With range
            // 100, absolute 0.75 gives 50 and 0.25 gives -50; a difference of 0.25 also gives 50,
            // since an offset has no centre to subtract.
            x = absolute ? (x - kBipolar) * 2.0f : x * 2.0f;
        }
    }
    return x * range;
}

void sliderToEffectParams(EffectKey key, float x0, float* out0, float x1, float* out1, float x2,
                          float* out2, bool absolute) {
    // sliderToEffectParam returns 0 for an unknown key; leaving early keeps the caller's outputs
    // from being overwritten with that 0.
    if (findCatalogueEntry(key) == nullptr) {
        return;
    }
    const float positions[kMaxCatalogueParameters] = {x0, x1, x2};
    float* outputs[kMaxCatalogueParameters] = {out0, out1, out2};
    for (int32_t p = 0; p < kMaxCatalogueParameters; ++p) {
        if (outputs[p] != nullptr) {
            *outputs[p] = sliderToEffectParam(key, p, positions[p], absolute);
        }
    }
}

float effectParamAt(float amount, const CatalogueEntry& combo, int32_t member, int32_t parameter) {
    const ComboMember* m = memberOf(combo, member);
    if (m == nullptr) {
        return 0.0f;
    }
    float set = 0.0f;
    if (m->descriptors != nullptr && parameter >= 0 && parameter < m->descriptorCount) {
        set = m->descriptors[parameter].position;
    }
    if (m->key.type == kEffectTypeHarmony && parameter == 0 && amount == 0.0f) {
        set = 0.0f;
    }
    const float neutral = neutralOf(*m, parameter);
    // Amount 0 gives neutral and 1 the set position. With neutral 0.5 and amount 0.5, a set
    // position of 0.9 gives 0.7 and 0.1 gives 0.3.
    return (set - neutral) * amount + neutral;
}

bool effectChangesAt(const CatalogueEntry& combo, int32_t member, float amount) {
    const ComboMember* m = memberOf(combo, member);
    if (m == nullptr) {
        return false;
    }
    // The amount plays no part for these types; as the last member, one counts as no change.
    if (effectIsVoiceAdding(m->key.type)) {
        return member + 1 < combo.memberCount;
    }
    // For types other than Shift Pitch, a second parameter away from neutral does not count as a
    // change on its own.
    const int32_t tested = m->key.type == kEffectTypeShiftPitch ? 2 : 1;
    for (int32_t p = 0; p < tested; ++p) {
        // An envelope counts at any amount, even 0. Otherwise the blend decides: neutral 0.5 and
        // set 0.6 differ by 0.004 at amount 0.04, which is no change, and by 0.006 at 0.06, which
        // is one.
        if (memberHasEnvelope(*m, p) ||
            std::fabs(effectParamAt(amount, combo, member, p) - neutralOf(*m, p)) >
                kChangeTolerance) {
            return true;
        }
    }
    return false;
}
