// view/current_effect: the current and the hovered catalogue effect (whose
// handles the view draws over the notes), the handle list's entry points,
// the value texts of effect parameters, and the envelope point append that
// the catalogue's fade presets use.
// Owns gCurrentEffect, gHoveredEffect and gHoverHighlightChanged.
// gCurrentEffect: main thread. gHoveredEffect: written under gTrackDataMutex,
// read by the display thread.
// Uses: editing (effect_catalogue.h), document.
#pragma once

#include <atomic>
#include <cstdint>

#include "document/effect_instances.h"

struct ComboMember;

// An effect named by the catalogue: an entry, or a member of a combo.
struct CurrentEffectRef {
    EffectKey effect;          // type 0xFFFD none
    EffectKey member;          // type 0xFFFD none; set: a member of the combo `effect`
    float envelopeTimeSpan;    // the member descriptor's
    uint8_t parameter;         // 255 none
};
constexpr CurrentEffectRef kNoCurrentEffect{{0xFFFD, 0, 0}, {0xFFFD, 0, 0}, 0.0f, 0};

extern CurrentEffectRef gCurrentEffect;
extern CurrentEffectRef gHoveredEffect;
extern std::atomic<uint8_t> gHoverHighlightChanged;

bool hasCurrentEffect();
// Makes the effect (an instance of a note, a group or a region) the only
// listed handle (effect_handles.cpp). Nothing for a null effect.
void setCurrentEffect(const EffectInstance* effect, int32_t noteIndex, int32_t groupId, int32_t effectIndex);
// A double click on a note: the note's effect the panels pick (the current
// effect's when the note has it, else its first) becomes the current handle;
// a note without effects deselects the current effect. False when none is made.
bool setCurrentNoteEffect(int32_t noteIndex);
// Empties the handle list (resetHot: the hot handle too); true when it held handles.
bool clearEffectHandles(bool resetHot);

// Appends a point to the envelope of a member's parameter p (created with
// scale 1.0). False when p is out of range, short of memory, or the envelope
// would reach the file's point limit.
bool appendMemberEnvelopePoint(ComboMember* member, int32_t p, float time, float value);

// ===========================================================================
// Value texts (effect_value_text.cpp)
// ===========================================================================

constexpr int32_t kEffectValueTextLength = 64;   // units with the terminator

// The text of position x of parameter index of an effect type into text
// (kEffectValueTextLength units). always false: a neutral position gives no
// text and false. False for a type without a text.
bool formatEffectValue(uint16_t type, int32_t index, float x, char16_t* text, int32_t* fontKind, bool always);
// A note value ("1/n") of position x at range: the full position is one beat
// of the current document's bar; each step below halves it. Empty at 0.
void formatNoteValue(char16_t* text, float x, float range);
