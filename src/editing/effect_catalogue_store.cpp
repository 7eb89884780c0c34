// The effects catalogue's store: the built-in effects, adding, inserting and
// removing entries and combo members, combo ids, the lookups, and the
// conversions from parameter values back to slider positions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"

// Keeps every effect entry in one growable array, gCatalogue, where an entry owns heap arrays for
// its parameter descriptors and its combo members. Additions build a record on the stack and copy
// it in once its allocations have succeeded, and that copy takes over the ownership. Growth,
// insertion and removal move whole records in memory, so pointers and indices taken earlier may
// not survive such a call. Combo ids come from a counter that skips catalogued and reserved ids.
// One shared formula turns parameter values into slider positions, and effectParamValues goes the
// opposite way for combo members.
int32_t gLastComboId = 0;

namespace {

constexpr int32_t kCatalogueGrowth = 16;
// Neutral position of a slider whose value can fall on either side of 0. It is compared with ==,
// so a descriptor must hold exactly 0.5 to be treated this way.
constexpr float kBipolar = 0.5f;

// Ids read from files or deleted in this run: never handed out again.
std::unordered_set<int32_t>& reservedComboIds() {
    // Built on the first call, so ids can be reserved even while other globals are still being
    // initialised.
    static std::unordered_set<int32_t> ids;
    return ids;
}

struct BuiltinEffect {
    const char16_t* name;
    uint16_t type;
    uint32_t picture;
    uint16_t glyph;
    uint8_t flagByte;
};
// Each row sets either a picture or a glyph and leaves the other 0. The rows are registered from
// top to bottom, with the panel derived from the type.
constexpr BuiltinEffect kBuiltinEffects[] = {
    {u"Level", 6, 1, 0, 0},
    {u"Stereo Panning", 7, 2, 0, 0},
    {u"Stereo Pass", 33, 3, 0, 0},
    {u"Low Pass", 10, 4, 0, 0},
    {u"High Pass", 11, 5, 0, 0},
    {u"Pitch To Scale", 3, 6, 0, 1},
    {u"Quantize Pitch", 2, 7, 0, 1},
    {u"Flatten Pitch", 4, 8, 0, 1},
    {u"Vibrato", 1, 9, 0, 1},
    {u"Expand Pitch", 21, 0, 0xE0A4, 1},
    {u"Invert Pitch", 22, 0, 0xE395, 1},
    {u"Slide Pitch", 5, 10, 0, 1},
    {u"Shift Pitch", 15, 0, 0xF338, 1},
    {u"Shift Formant", 9, 11, 0, 1},
    {u"Harmony", 0, 13, 0, 1},
    {u"Chord", 19, 0, 0xF871, 1},
    {u"Reverb", 8, 14, 0, 0},
    {u"Delay", 12, 15, 0, 0},
    {u"Reverse", 13, 16, 0, 0},
    {u"Warp Time", 18, 0, 0xF5F8, 1},
    {u"Quantize Time", 17, 0, 0xF33E, 1},
    {u"Fit To Bars", 32, 0, 0xE4BA, 1},
    {u"Filter Notes", 16, 17, 0, 1},
    {u"Clip Start", 23, 0, 0xF0C4, 1},
    {u"Shift Time", 25, 0, 0xF337, 1},
    {u"Gate", 27, 0, 0xF52B, 1},
    {u"Compression", 28, 0, 0xE408, 1},
    {u"Shift Phase", 34, 0, 0xF818, 0},
    {u"Filter Background", 48, 18, 0, 0},
    {u"Limit Foreground", 49, 19, 0, 0},
    {u"Tones & Hum", 51, 21, 0, 0},
    {u"Purify", 54, 22, 0, 0},
    {u"Overtone Level", 52, 23, 0, 1},
    {u"Fundamental Level", 53, 24, 0, 1},
};
static_assert(sizeof(kBuiltinEffects) / sizeof(kBuiltinEffects[0]) == 34);

// Stops at the terminator or after kCatalogueNameMax units and then writes its own terminator, so
// out needs room for kCatalogueNameMax + 1 units. Longer names are cut, and a null name becomes an
// empty one.
void copyName(char16_t* out, const char16_t* name) {
    int32_t n = 0;
    if (name != nullptr) {
        for (; n < kCatalogueNameMax && name[n] != 0; ++n) {
            out[n] = name[n];
        }
    }
    out[n] = 0;
}

// The leading fields that entries and members share.
template <typename Record>
bool initRecord(Record* record, const char16_t* name, uint32_t picture, uint16_t glyph, EffectKey key,
                uint8_t flagByte) {
    // Everything after the key is cleared; the key is stored.
    std::memset(reinterpret_cast<uint8_t*>(record) + sizeof(EffectKey), 0, sizeof(Record) - sizeof(EffectKey));
    record->key = key;
    copyName(record->name, name);
    record->picture = picture;
    record->glyph = glyph;
    record->flagByte = flagByte;
    ParamDescriptor defaults[kMaxCatalogueParameters];
    const int32_t count = defaultParamDescriptors(key.type, defaults);
    // Always an array (of at least one record) so a record owns one however many it uses.
    auto* descriptors = static_cast<ParamDescriptor*>(std::calloc(std::max(count, 1), sizeof(ParamDescriptor)));
    // Nothing has to be undone here: the clearing above left the descriptors pointer null and the
    // count 0.
    if (descriptors == nullptr) {
        return false;
    }
    std::memcpy(static_cast<void*>(descriptors), defaults, sizeof(ParamDescriptor) * count);
    // A new slider stands where it changes nothing.
    for (int32_t p = 0; p < count; ++p) {
        descriptors[p].position = descriptors[p].neutralPosition;
    }
    record->descriptors = descriptors;
    // The capacity repeats the used count, so the spare record allocated for an effect without
    // parameters shows in neither field.
    record->descriptorCount = static_cast<uint8_t>(count);
    record->descriptorCapacity = static_cast<uint8_t>(count);
    return true;
}

// Releases the envelopes of the first count descriptors before the array that points to them, so
// count must be the record's real descriptor count or later envelopes stay allocated.
void freeDescriptors(ParamDescriptor* descriptors, int32_t count) {
    if (descriptors == nullptr) {
        return;
    }
    for (int32_t p = 0; p < count; ++p) {
        if (descriptors[p].envelope != nullptr) {
            // clearEnvelope works on an EffectParameter, so the envelope is lent to a temporary
            // one for the call.
            EffectParameter holder{0.0f, descriptors[p].envelope};
            clearEnvelope(&holder, true);
            descriptors[p].envelope = nullptr;
        }
    }
    std::free(descriptors);
}

bool comboIdInCatalogue(int32_t id) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeCombo && gCatalogue[i].key.id == id) {
            return true;
        }
    }
    return false;
}

float positionFromValue(uint16_t type, int32_t index, float value, float neutral, float range,
                        bool neutralWanted) {
    // Harmony's first parameter leaves before the clamp, so its result may lie outside 0 to 1. It
    // is also the one case where neutralWanted matters: the value is then ignored and 2 takes its
    // place.
    if (type == kEffectTypeHarmony && index == 0) {
        if (range == 0.0f) {
            return 0.0f;
        }
        return neutralWanted ? 2.0f / range : value / range;
    }
    float x = 0.0f;
    if (range == 0.0f) {
        x = 0.0f;
    } else if (neutral == kBipolar) {
        x = value * 0.5f / range + 0.5f;
    } else if (neutral == 0.0f) {
        x = value / range;
    }
    // Written as a negated comparison so that NaN, for which every comparison is false, ends up at
    // 0 together with the negative results.
    if (!(x >= 0.0f)) {
        return 0.0f;
    }
    return std::min(x, 1.0f);
}

// Searches depth first in member order: a nested combo is searched completely before the members
// after it. The depth limit ends the recursion when combos contain each other in a circle.
const ComboMember* memberOfRange(const CatalogueEntry& combo, uint16_t low, uint16_t high, int32_t depth) {
    if (depth > 16 || combo.members == nullptr) {
        return nullptr;
    }
    for (int32_t m = 0; m < combo.memberCount; ++m) {
        const ComboMember& member = combo.members[m];
        if (member.key.type >= low && member.key.type <= high) {
            return &member;
        }
        if (member.key.type == kEffectTypeCombo) {
            const CatalogueEntry* nested = findCatalogueEntry(member.key);
            // A combo listing itself is skipped at once instead of being searched again until the
            // depth limit.
            if (nested != nullptr && nested != &combo) {
                if (const ComboMember* found = memberOfRange(*nested, low, high, depth + 1)) {
                    return found;
                }
            }
        }
    }
    return nullptr;
}

}  // namespace

// Gives the panel for an entry added with panel 0. The switch settles single types first and the
// ranges below catch the rest, so a type named in a case never reaches them; 0 is returned for
// types that neither covers.
uint32_t defaultCataloguePanel(uint16_t type) {
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 9: case 15: case 19: case 20: case 21: case 22:
        return 3;
    case 6: case 7: case 10: case 11: case 14: case 16:
        return 2;
    case 8: case 12: case 13: case 17: case 18: case 23: case 24: case 25: case 32:
        return 4;
    case kEffectTypeSound:
        return 7;
    case kEffectTypeCombo:
        return 10;
    default:
        break;
    }
    // Type 32 is left out of these ranges because the switch has already given it panel 4.
    if ((type >= 26 && type <= 31) || (type >= 33 && type <= 47)) {
        return 2;
    }
    if (type >= 48 && type <= 95) {
        return 5;
    }
    if (type >= 96 && type <= 175) {
        return 6;
    }
    return 0;
}

bool sameEffectKey(EffectKey a, EffectKey b) {
    return a.type == b.type && a.soundIdHigh == b.soundIdHigh && a.id == b.id;
}

// Makes room for at least one more entry and may move the array, which invalidates pointers to
// entries. Starting from nothing, adding 34 entries takes the capacity through 16, 32 and 48.
bool growCatalogue() {
    if (gCatalogue != nullptr && gCatalogueCount < gCatalogueCapacity) {
        return true;
    }
    const int32_t capacity = gCatalogueCapacity + kCatalogueGrowth;
    auto* grown = static_cast<CatalogueEntry*>(std::realloc(static_cast<void*>(gCatalogue),
                                                            sizeof(CatalogueEntry) * capacity));
    // A failed realloc leaves the old block valid, so gCatalogue and its capacity are replaced
    // only after this check.
    if (grown == nullptr) {
        return false;
    }
    // realloc leaves the added part uninitialised, so the new slots are zeroed to hold null
    // pointers and zero counts.
    std::memset(static_cast<void*>(grown + gCatalogueCapacity), 0, sizeof(CatalogueEntry) * kCatalogueGrowth);
    gCatalogue = grown;
    gCatalogueCapacity = capacity;
    return true;
}

bool initCatalogueEntry(CatalogueEntry* record, const char16_t* name, uint32_t picture, uint16_t glyph,
                        EffectKey key, uint8_t flagByte) {
    return initRecord(record, name, picture, glyph, key, flagByte);
}

bool initComboMember(ComboMember* member, const char16_t* name, uint32_t picture, uint16_t glyph, EffectKey key,
                     uint8_t flagByte) {
    return initRecord(member, name, picture, glyph, key, flagByte);
}

// Resolves the end and front anchors without looking at the panel. Other keys must match in all
// three fields and in the panel. A result of -1 therefore means the front anchor, a key not found,
// or the end anchor on an empty catalogue.
int32_t catalogueIndexInPanel(uint32_t panel, EffectKey key) {
    if (key.type == kCatalogueAnchorEnd) {
        return gCatalogueCount - 1;
    }
    if (key.type == kCatalogueAnchorFront) {
        return -1;
    }
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (sameEffectKey(gCatalogue[i].key, key) && gCatalogue[i].panel == panel) {
            return i;
        }
    }
    return -1;
}

// Returns a pointer into gCatalogue that holds only until the array next changes. A null result
// means short memory or an anchor that gives no valid index, and the existing entries are then as
// before, though the capacity may have grown.
CatalogueEntry* addCatalogueEntry(const char16_t* name, uint32_t picture, uint16_t glyph, EffectKey key,
                                  uint8_t flagByte, uint16_t memberCapacity, uint32_t panel, EffectKey anchor,
                                  int32_t mode) {
    if (!growCatalogue()) {
        return nullptr;
    }
    // Settled before the anchor lookup, which searches for the anchor within this panel.
    if (panel == 0) {
        panel = defaultCataloguePanel(key.type);
    }
    int32_t index = -1;
    if (anchor.type == kCatalogueAnchorEnd) {
        index = gCatalogueCount - 1;
    } else if (anchor.type != kCatalogueAnchorFront) {
        index = catalogueIndexInPanel(panel, anchor);
    }
    // Turns the anchor's index into the insertion index. With 5 entries the end anchor gives 4 and
    // then 5, which appends; the front anchor gives -1 and then 0. An anchor that is not found
    // also starts at -1, so inserting after it lands at the front, while inserting before it is
    // refused below.
    if (mode != kInsertBeforeAnchor) {
        index += 1;
    }
    if (index < 0 || index > gCatalogueCount) {
        return nullptr;
    }
    CatalogueEntry fresh{};
    if (!initCatalogueEntry(&fresh, name, picture, glyph, key, flagByte)) {
        return nullptr;
    }
    fresh.members = static_cast<ComboMember*>(std::calloc(std::max<int32_t>(memberCapacity, 1), sizeof(ComboMember)));
    if (fresh.members == nullptr) {
        // The descriptors were allocated by initCatalogueEntry and belong to nobody else yet, so
        // they must be released here.
        freeDescriptors(fresh.descriptors, fresh.descriptorCount);
        return nullptr;
    }
    fresh.memberCapacity = memberCapacity;
    fresh.flags = kCatalogueFlagCollapsed;
    fresh.panel = panel;
    // The ranges overlap, hence memmove. growCatalogue has guaranteed the extra slot that the last
    // entry moves into.
    std::memmove(static_cast<void*>(&gCatalogue[index + 1]), &gCatalogue[index],
                 sizeof(CatalogueEntry) * (gCatalogueCount - index));
    gCatalogue[index] = fresh;
    ++gCatalogueCount;
    return &gCatalogue[index];
}

// Stops at the first failure and leaves the entries added so far in place. A second call would add
// them all again, since nothing checks for duplicates.
bool registerBuiltinEffects() {
    const EffectKey end{kCatalogueAnchorEnd, 0, 0};
    for (const BuiltinEffect& b : kBuiltinEffects) {
        if (addCatalogueEntry(b.name, b.picture, b.glyph, EffectKey{b.type, 0, 0}, b.flagByte, 0, 0, end, 0) ==
            nullptr) {
            return false;
        }
    }
    return true;
}

// A null combo means the last catalogue entry, which suits filling a combo just appended. The
// result points into the member array and holds until that array next changes. A negative
// position, or one past the end, appends.
ComboMember* addComboMember(CatalogueEntry* combo, const char16_t* name, uint32_t picture, uint16_t glyph,
                            EffectKey key, uint8_t flagByte, int32_t position) {
    if (combo == nullptr) {
        combo = gCatalogueCount > 0 ? &gCatalogue[gCatalogueCount - 1] : nullptr;
    }
    if (combo == nullptr || combo->key.type != kEffectTypeCombo) {
        return nullptr;
    }
    // The same sound may appear only once in a combo. Other effects may repeat, so their
    // soundIdHigh is overwritten with the current member count to tell equal types apart: two
    // Delays added to an empty combo get 0 and 1.
    if (key.type == kEffectTypeSound) {
        for (int32_t m = 0; m < combo->memberCount; ++m) {
            if (sameEffectKey(combo->members[m].key, key)) {
                return nullptr;
            }
        }
    } else {
        key.soundIdHigh = combo->memberCount;
    }
    // Grows by a single member at a time. An entry made with memberCapacity 0 still owns one
    // allocated record, which the first addition reallocates here.
    if (combo->members == nullptr || combo->memberCount >= combo->memberCapacity) {
        const int32_t capacity = combo->memberCount + 1;
        auto* grown = static_cast<ComboMember*>(
            std::realloc(static_cast<void*>(combo->members), sizeof(ComboMember) * capacity));
        if (grown == nullptr) {
            return nullptr;
        }
        std::memset(static_cast<void*>(grown + combo->memberCount), 0, sizeof(ComboMember));
        combo->members = grown;
        combo->memberCapacity = static_cast<uint16_t>(capacity);
    }
    ComboMember fresh{};
    if (!initComboMember(&fresh, name, picture, glyph, key, flagByte)) {
        return nullptr;
    }
    const int32_t at = position < 0 ? combo->memberCount : std::min<int32_t>(position, combo->memberCount);
    std::memmove(static_cast<void*>(&combo->members[at + 1]), &combo->members[at],
                 sizeof(ComboMember) * (combo->memberCount - at));
    combo->members[at] = fresh;
    ++combo->memberCount;
    return &combo->members[at];
}

// Expects values in parameter units and stores slider positions. Returns false without changing
// anything when the member has no descriptors or its key is not in the catalogue.
bool setMemberValues(ComboMember* member, float value0, float value1, float value2) {
    if (member == nullptr || member->descriptorCount == 0 || member->descriptors == nullptr) {
        return false;
    }
    EffectKey key = member->key;
    // The entry only proves that the key is catalogued; neutral position and range come from the
    // member's own descriptors.
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr) {
        return false;
    }
    const float values[kMaxCatalogueParameters] = {value0, value1, value2};
    for (int32_t p = 0; p < member->descriptorCount && p < kMaxCatalogueParameters; ++p) {
        const ParamDescriptor& d = member->descriptors[p];
        member->descriptors[p].position =
            positionFromValue(key.type, p, values[p], d.neutralPosition, d.range, false);
    }
    return true;
}

void reserveComboId(int32_t id) { reservedComboIds().insert(id); }

// Advances the counter at least once per call. With the counter at 4, id 5 in the catalogue and id
// 6 reserved, it returns 7.
int32_t nextComboId() {
    const auto& reserved = reservedComboIds();
    do {
        ++gLastComboId;
    } while (comboIdInCatalogue(gLastComboId) || reserved.count(gLastComboId) != 0);
    return gLastComboId;
}

CatalogueEntry* findCatalogueEntryMutable(EffectKey key) { return const_cast<CatalogueEntry*>(findCatalogueEntry(key)); }

CatalogueEntry* findEntryOfType(uint16_t type) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == type) {
            return &gCatalogue[i];
        }
    }
    return nullptr;
}

CatalogueEntry* findSoundEntryOfPalette(uint32_t paletteId) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && gCatalogue[i].paletteId == paletteId) {
            return &gCatalogue[i];
        }
    }
    return nullptr;
}

ComboMember* findEffectInList(CatalogueEntry* combo, EffectKey key) {
    if (combo == nullptr || combo->members == nullptr) {
        return nullptr;
    }
    for (int32_t m = 0; m < combo->memberCount; ++m) {
        if (sameEffectKey(combo->members[m].key, key)) {
            return &combo->members[m];
        }
    }
    return nullptr;
}

int32_t comboMemberIndex(EffectKey comboKey, EffectKey memberKey) {
    CatalogueEntry* combo = findCatalogueEntryMutable(comboKey);
    if (combo == nullptr || combo->members == nullptr) {
        return -1;
    }
    for (int32_t m = 0; m < combo->memberCount; ++m) {
        if (sameEffectKey(combo->members[m].key, memberKey)) {
            return m;
        }
    }
    return -1;
}

// Compares only type and id and ignores soundIdHigh, unlike the lookups built on sameEffectKey.
int32_t catalogueIndexOf(EffectKey key) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == key.type && gCatalogue[i].key.id == key.id) {
            return i;
        }
    }
    return -1;
}

// Tests the entry itself before its members, so the result may be the entry seen as a member. In
// that case only the leading fields the two types share may be read.
const ComboMember* findMemberOfTypeRange(const CatalogueEntry* entry, uint16_t low, uint16_t high) {
    if (entry == nullptr) {
        return nullptr;
    }
    if (entry->key.type >= low && entry->key.type <= high) {
        // The leading fields of an entry are those of a member.
        return reinterpret_cast<const ComboMember*>(entry);
    }
    return memberOfRange(*entry, low, high, 0);
}

float entryHasColour(const CatalogueEntry& entry) {
    for (int32_t p = 0; p < entry.descriptorCount && entry.descriptors != nullptr; ++p) {
        if (entry.descriptors[p].colour != 0) {
            return 1.0f;
        }
    }
    return 0.0f;
}

void freeComboMember(ComboMember* member) {
    freeDescriptors(member->descriptors, member->descriptorCount);
    member->descriptors = nullptr;
    member->descriptorCount = 0;
    member->descriptorCapacity = 0;
}

// Clears the pointers and counts after freeing, so a second call on the same entry does nothing.
// The key stays, and the slot itself belongs to the array.
void freeCatalogueEntry(CatalogueEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    freeDescriptors(entry->descriptors, entry->descriptorCount);
    entry->descriptors = nullptr;
    entry->descriptorCount = 0;
    entry->descriptorCapacity = 0;
    if (entry->members != nullptr) {
        for (int32_t m = 0; m < entry->memberCount; ++m) {
            freeComboMember(&entry->members[m]);
        }
        std::free(entry->members);
    }
    entry->members = nullptr;
    entry->memberCount = 0;
    entry->memberCapacity = 0;
}

// With closeGap the index is set one back, so a loop that then increments it continues with the
// entry that moved into the gap: removing 3 leaves 2, and the next step is 3 again. Without
// closeGap the emptied slot stays counted and keeps its key.
void removeCatalogueEntry(int32_t* index, bool closeGap) {
    if (index == nullptr || *index < 0 || *index >= gCatalogueCount) {
        return;
    }
    const int32_t i = *index;
    // Must come before the entry goes, so that nextComboId cannot give its id to a different
    // combo.
    if (gCatalogue[i].key.type == kEffectTypeCombo) {
        reserveComboId(gCatalogue[i].key.id);
    }
    freeCatalogueEntry(&gCatalogue[i]);
    if (closeGap) {
        std::memmove(static_cast<void*>(&gCatalogue[i]), &gCatalogue[i + 1],
                     sizeof(CatalogueEntry) * (gCatalogueCount - i - 1));
        --gCatalogueCount;
        // The vacated last slot still holds a copy of the moved entry's pointers; zeroing it
        // leaves one owner for those arrays.
        std::memset(static_cast<void*>(&gCatalogue[gCatalogueCount]), 0, sizeof(CatalogueEntry));
        *index = i - 1;
    }
}

void freeCatalogue() {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        freeCatalogueEntry(&gCatalogue[i]);
    }
    std::free(gCatalogue);
    gCatalogue = nullptr;
    gCatalogueCount = 0;
    gCatalogueCapacity = 0;
}

// Also forgets the reserved ids, so numbering starts over and the next combo id is 1.
// freeCatalogue alone keeps both the counter and the reservations.
void resetCatalogue() {
    freeCatalogue();
    gLastComboId = 0;
    reservedComboIds().clear();
}

float effectParamToSlider(const EffectInstance* instance, const CatalogueEntry& entry, int32_t index,
                          bool neutralWanted, const float* values) {
    if (index < 0 || index >= kMaxCatalogueParameters) {
        return 0.0f;
    }
    float value = 0.0f;
    // Explicit values win over the instance's parameters and must reach up to index; with neither
    // available the value stays 0.
    if (values != nullptr) {
        value = values[index];
    } else if (instance != nullptr && instance->parameters != nullptr && index < instance->parameterCount) {
        value = instance->parameters[index].value;
    }
    float neutral = defaultNeutralPosition(entry.key.type, index);
    float range = effectParameterLimit(entry.key.type, index);
    // The entry's own descriptor overrides the defaults of the type, so a changed range or neutral
    // position is respected.
    if (entry.descriptors != nullptr && index < entry.descriptorCount) {
        neutral = entry.descriptors[index].neutralPosition;
        range = entry.descriptors[index].range;
    }
    return positionFromValue(entry.key.type, index, value, neutral, range, neutralWanted);
}

float effectValueToPosition(uint16_t type, int32_t index, float value) {
    return positionFromValue(type, index, value, defaultNeutralPosition(type, index),
                             effectParameterLimit(type, index), false);
}

// Turns the member's slider positions into values with the catalogue entry's neutral positions and
// ranges, and returns how many values were written. The envelopes are handed out as shared
// pointers and still belong to the member, so the caller must not free them.
int32_t effectParamValues(ComboMember* member, EffectParameter* out, int32_t outCount, bool createEnvelopes) {
    if (member == nullptr || out == nullptr) {
        return 0;
    }
    const CatalogueEntry* entry = findCatalogueEntry(member->key);
    if (entry == nullptr) {
        return 0;
    }
    const int32_t count = std::min<int32_t>(entry->descriptorCount, outCount);
    for (int32_t p = 0; p < count; ++p) {
        float x = 0.0f;
        if (member->descriptors != nullptr && p < member->descriptorCount) {
            x = member->descriptors[p].position;
        }
        const ParamDescriptor& d = entry->descriptors[p];
        // Undoes the bipolar mapping of positionFromValue: position 0.75 becomes 0.5, which a
        // range of 12 turns into 6.
        if (d.neutralPosition == kBipolar) {
            x = (x - kBipolar) * 2.0f;
        }
        out[p].value = x * d.range;
        out[p].envelope = nullptr;
    }
    // Runs over the member's descriptors rather than the entry's, so it can set envelopes beyond
    // the returned count, where the values stay untouched.
    for (int32_t p = 0; p < member->descriptorCount && p < outCount && member->descriptors != nullptr; ++p) {
        ParamDescriptor& d = member->descriptors[p];
        // A new envelope is stored in the member, so later calls return the same one. If the
        // allocation fails, the parameter simply gets a null envelope.
        if (d.envelope == nullptr && createEnvelopes) {
            auto* envelope = static_cast<ParameterEnvelope*>(std::calloc(1, sizeof(ParameterEnvelope)));
            if (envelope != nullptr) {
                envelope->level = 1.0f;
                d.envelope = envelope;
            }
        }
        out[p].envelope = d.envelope;
    }
    return count;
}
