// The effects catalogue as the effect engine reads it: the records of its
// entries (built-in effects, sounds, presets and combos with their members)
// and the parameter descriptors that map slider positions to values, the
// lookup by key, and the conversions between positions and values that the
// engine uses when it evaluates combos and defaults.
// Owns gCatalogue with its count and capacity: empty until the panels area
// (the catalogue's owner) registers its entries. The catalogue is changed on
// the main thread only, under gTrackDataMutex where rendering reads it; the
// render and display threads read it without a lock.
// Uses: document (effect_instances.h, track_store.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "document/effect_instances.h"
#include "document/track_store.h"

// ===========================================================================
// Records
// ===========================================================================

// Parameters an entry or member describes (types have 1 or 2).
constexpr int32_t kMaxCatalogueParameters = 3;

// One parameter of an entry or member: how a slider position maps to a value.
struct ParamDescriptor {
    char16_t name[kNameLength];   // empty for everything the catalogue makes itself
    uint16_t pictureKind;         // panel image id 1..26, 0 none
    float position;               // 0..1: the catalogue's slider (a member's set value)
    ParameterEnvelope* envelope;  // owned, nullptr none: a member's curve over time
    float reserved;               // 0
    float envelopeTimeSpan;       // 0: point times are seconds; > 0: 0..span maps onto the instance
    float defaultValue;           // parameter units: the value applied without one given
    float step;                   // parameter units per step
    float neutralPosition;        // 0..1: leaves the sound unchanged; exactly 0.5 = bipolar
    float range;                  // the value at the full position
    uint32_t colour;              // 0x00BBGGRR of the layers using it, 0 none
};
static_assert(std::is_trivially_copyable_v<ParamDescriptor>);

// One effect inside a combo, with its own set values. The key's soundIdHigh
// field holds the member's slot (the member count when it was added) for
// every type but 224.
struct ComboMember {
    EffectKey key;
    uint32_t reserved;             // 0
    char16_t name[kNameLength];
    uint32_t picture;              // panel image id, 0 none
    uint16_t glyph;                // icon-font character, 0 none
    ParamDescriptor* descriptors;  // owned, descriptorCount in use
    uint8_t descriptorCount;       // 0..kMaxCatalogueParameters
    uint8_t descriptorCapacity;
    uint8_t flagByte;              // given at registration, not interpreted here
};
static_assert(std::is_trivially_copyable_v<ComboMember>);

// One entry of the catalogue. Leading fields as ComboMember.
struct CatalogueEntry {
    EffectKey key;
    uint32_t reserved;
    char16_t name[kNameLength];
    uint32_t picture;
    uint16_t glyph;
    ParamDescriptor* descriptors;
    uint8_t descriptorCount;
    uint8_t descriptorCapacity;
    uint8_t flagByte;
    ComboMember* members;          // owned, type 240 only
    uint16_t memberCount;
    uint16_t memberCapacity;
    uint32_t panel;                // panel type 2..10, 0 none
    uint8_t flags;                 // kCatalogueFlag* below
    uint32_t paletteId;            // type 224: Zel id of the palette holding the sample
};
static_assert(std::is_trivially_copyable_v<CatalogueEntry>);
constexpr uint8_t kCatalogueFlagCollapsed = 0x01;
constexpr uint8_t kCatalogueFlagUsedByDocument = 0x02;
constexpr uint8_t kCatalogueFlagReveal = 0x04;
constexpr uint8_t kCatalogueFlagLoopSound = 0x08;

// ===========================================================================
// Globals
// ===========================================================================

// The catalogue, in display order; the panels area fills and changes it on
// the main thread (under gTrackDataMutex while notes may render); every
// thread reads it.
extern CatalogueEntry* gCatalogue;
extern int32_t gCatalogueCount;
extern int32_t gCatalogueCapacity;

// ===========================================================================
// Lookups and conversions
// ===========================================================================

// The first entry with the key's type and id (the slot is not compared), or
// nullptr. Any thread.
const CatalogueEntry* findCatalogueEntry(EffectKey key);
// Neutral slider position of a parameter of a type: 0.5 (bipolar) for types
// 5, 6, 7, 9, 15, 18, 25, 33, 52, 53 and Chord's first parameter; 2 / 5 for
// Harmony's first; 0 otherwise.
float defaultNeutralPosition(uint16_t type, int32_t index);
// The descriptors the catalogue gives an effect type (at most 2), each with
// its neutral position, range (effectParameterLimit), default value and step;
// the count written.
int32_t defaultParamDescriptors(uint16_t type, ParamDescriptor* out);

// The value at slider position x of parameter index of the key's entry (x a
// difference of positions when not absolute); 0 when the key is not in the
// catalogue or the index is not 0, 1 or 2.
float sliderToEffectParam(EffectKey key, int32_t index, float x, bool absolute);
// The same for up to three parameters; null outputs are skipped; nothing is
// written when the key is not in the catalogue.
void sliderToEffectParams(EffectKey key, float x0, float* out0, float x1, float* out1, float x2,
                          float* out2, bool absolute);
// A combo member's slider position for a parameter at the combo's amount
// (0..1): its set position blended from its neutral position.
float effectParamAt(float amount, const CatalogueEntry& combo, int32_t member, int32_t parameter);
// Whether the member changes the sound at the amount: voice-adding members
// whenever a later member follows, else a blended position more than 0.005
// from neutral (first parameter; both for Shift Pitch) or an envelope.
bool effectChangesAt(const CatalogueEntry& combo, int32_t member, float amount);

// ===========================================================================
// The catalogue's store (effect_catalogue_store.cpp): main thread, under
// gTrackDataMutex where the engine may be reading the changed entries.
// ===========================================================================

// Anchor types of addCatalogueEntry and catalogueIndexInPanel.
constexpr uint16_t kCatalogueAnchorEnd = 0xFFFE;
constexpr uint16_t kCatalogueAnchorFront = 0xFFFD;
// addCatalogueEntry's mode that inserts before the anchor.
constexpr int32_t kInsertBeforeAnchor = 2;
// Units of a name, without the terminator.
constexpr int32_t kCatalogueNameMax = kNameLength - 1;

// The last combo id handed out (0 at start).
extern int32_t gLastComboId;

// The panel that lists an effect type by default (0 none).
uint32_t defaultCataloguePanel(uint16_t type);
// Ensures room for one more entry (16 first, then +16); false when short of memory.
bool growCatalogue();
// Fills a record (an entry or a ComboMember: their leading fields) after its
// key: name cut at 127 units, picture, glyph, flag byte and the type's
// default descriptors. False when the descriptors cannot be allocated.
bool initCatalogueEntry(CatalogueEntry* record, const char16_t* name, uint32_t picture,
                        uint16_t glyph, EffectKey key, uint8_t flagByte);
bool initComboMember(ComboMember* member, const char16_t* name, uint32_t picture, uint16_t glyph,
                     EffectKey key, uint8_t flagByte);
// Inserts an entry next to the anchor (see kCatalogueAnchor*; mode 2 before
// it); panel 0 takes the type's default. The new entry, nullptr on failure.
CatalogueEntry* addCatalogueEntry(const char16_t* name, uint32_t picture, uint16_t glyph,
                                  EffectKey key, uint8_t flagByte, uint16_t memberCapacity,
                                  uint32_t panel, EffectKey anchor, int32_t mode);
// The 34 built-in effects in their order; false at the first that fails.
bool registerBuiltinEffects();
// Adds a member to a combo (nullptr: the last entry); position -1 appends.
// A sound twice is refused; other members get their slot.
ComboMember* addComboMember(CatalogueEntry* combo, const char16_t* name, uint32_t picture,
                            uint16_t glyph, EffectKey key, uint8_t flagByte, int32_t position);
// The member's positions from parameter values (nullptr values skipped).
bool setMemberValues(ComboMember* member, float value0, float value1, float value2);
// The next combo id no combo of the catalogue uses (and none read or
// deleted in this run: see reserveComboId).
int32_t nextComboId();
// Marks an id as used for the rest of the run (read from a file, deleted).
void reserveComboId(int32_t id);

// Lookups: nullptr or -1 when nothing matches.
CatalogueEntry* findCatalogueEntryMutable(EffectKey key);
CatalogueEntry* findEntryOfType(uint16_t type);
CatalogueEntry* findSoundEntryOfPalette(uint32_t paletteId);
ComboMember* findEffectInList(CatalogueEntry* combo, EffectKey key);
int32_t comboMemberIndex(EffectKey comboKey, EffectKey memberKey);
int32_t catalogueIndexInPanel(uint32_t panel, EffectKey key);
int32_t catalogueIndexOf(EffectKey key);
// The entry itself or its first member (nested combos searched) whose type
// lies in low..high; the entry (or member) record's leading fields.
const ComboMember* findMemberOfTypeRange(const CatalogueEntry* entry, uint16_t low, uint16_t high);
float entryHasColour(const CatalogueEntry& entry);
bool sameEffectKey(EffectKey a, EffectKey b);

// Frees what the entry at index owns; with closeGap the later entries move
// down and *index steps back by one.
void removeCatalogueEntry(int32_t* index, bool closeGap);
void freeCatalogueEntry(CatalogueEntry* entry);
void freeComboMember(ComboMember* member);
void freeCatalogue();
// Tests: an empty catalogue and gLastComboId 0.
void resetCatalogue();

// ===========================================================================
// Conversions from values to positions (effect_catalogue_store.cpp)
// ===========================================================================

// The slider position of parameter index of an instance (or of values[index]
// when given) by the entry's descriptor; Harmony's interval unclamped.
float effectParamToSlider(const EffectInstance* instance, const CatalogueEntry& entry, int32_t index,
                          bool neutralWanted, const float* values);
// The same by a type's default descriptors (no entry needed).
float effectValueToPosition(uint16_t type, int32_t index, float value);
// A combo member's values into parameter records (one per parameter of the
// member's catalogue entry) and its envelopes (created empty when asked).
// The parameter count written, 0 when the member's effect is unknown.
int32_t effectParamValues(ComboMember* member, EffectParameter* out, int32_t outCount,
                          bool createEnvelopes);
