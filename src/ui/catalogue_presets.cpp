// Presets and combos: the default presets of a first start, rows dropped
// onto the catalogue panels, adding a row's effect to a combo, renaming and
// deleting entries and members, and the refresh that makes the notes follow
// a changed combo.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/effect_values.h"
#include "platform/platform.h"
#include "ui/catalogue_panel.h"
#include "utils/utils.h"
#include "view/current_effect.h"
#include "view/view.h"

namespace {

// Position 0 is none of these three. dropCatalogueItem gets it when the drop names no place by a
// row, and places a newly made entry as if it were kDropAfter.
constexpr int32_t kDropOnto = 1;
constexpr int32_t kDropBefore = 2;
constexpr int32_t kDropAfter = 3;

// At most two values are given per member; createDefaultPresets passes 0 as the third argument of
// setMemberValues.
struct PresetMember {
    const char16_t* name;
    uint32_t picture;
    uint16_t type;
    float values[2];
};
// memberCount tells how many of the four member slots are in use. The slots past it are
// zero-filled with a null name and must not be read.
struct Preset {
    const char16_t* name;
    uint32_t picture;
    int32_t memberCount;
    PresetMember members[4];
    float fadePointTime;   // a one-point Level envelope at this time (0 or 1), -1 none
};
// Table order is panel order, since createDefaultPresets adds each preset at the end anchor. Keep
// memberCount equal to the number of members written out: a larger count would hand null names to
// addComboMember, a smaller one would drop members without notice.
constexpr Preset kDefaultPresets[] = {
    {u"Fade In Preset", 1, 1, {{u"Level Fade In", 1, 6, {0.0f, 0.0f}}}, 0.0f},
    {u"Fade Out Preset", 1, 1, {{u"Level Fade Out", 1, 6, {0.0f, 0.0f}}}, 1.0f},
    {u"Harmony Plus Combo", 13, 4,
     {{u"Harmony", 13, 0, {1.0f, 3.0f}}, {u"Shift Formant", 12, 9, {12.0f, 0.0f}},
      {u"Flatten Pitch", 8, 4, {80.0f, 0.0f}}, {u"Stereo Panning", 2, 7, {16384.0f, 0.0f}}},
     -1.0f},
    {u"Reverb Vibrato Combo", 15, 2, {{u"Reverb", 14, 8, {0.07f, 3.0f}}, {u"Vibrato", 9, 1, {100.0f, 10.0f}}}, -1.0f},
    {u"Reverb Dry/Wet Combo", 15, 3,
     {{u"Dry Level", 1, 6, {-50.0f, 0.0f}}, {u"Reverb", 14, 8, {0.07f, 4.0f}}, {u"Wet Level", 1, 6, {50.0f, 0.0f}}},
     -1.0f},
    {u"Delay Stereo Swap Combo", 15, 3,
     {{u"Delay", 15, 12, {4.0f, 4.0f}}, {u"Stereo Panning", 2, 7, {-32767.0f, 0.0f}},
      {u"Stereo Panning", 2, 7, {32767.0f, 0.0f}}},
     -1.0f},
    {u"Sliding Reverb", 14, 3,
     {{u"Reverb", 14, 8, {4.0f, 4.0f}}, {u"Slide Up", 10, 5, {-4.0f, 0.0f}}, {u"Slide Down", 10, 5, {4.0f, 0.0f}}},
     -1.0f},
};
constexpr float kFadeFloor = -50.0f;

// The live row a drag names (PanelLock held).
PanelRow* liveRow(uint32_t panelId, uint64_t rowKey, uint64_t subKey) {
    // A drag stores keys, not row pointers, because a rebuild replaces the rows between press and
    // drop. The result is good only while the PanelLock is held.
    return findPanelItem(findPanel(static_cast<int32_t>(panelId)), rowKey, subKey);
}

// Every instance of the key in a list; true when one went.
bool removeKeyFromList(EffectInstance* list, LayerIdList* parallel, uint16_t* count, EffectKey key) {
    const uint16_t before = *count;
    // removeEffectByKey takes the parallel list too, so that layer lists stay matched with their
    // effects. The change is detected by comparing the count before and after.
    removeEffectByKey(list, parallel, count, key);
    return *count != before;
}

// Removes every instance of the key from every loaded document; those changed are marked modified.
void removeFromEveryDocument(EffectKey key) {
    // The caller holds the TrackDataLock, as deleteCatalogueEntry does. The walk covers effect
    // regions, up to two note lists, audio groups, layers and the metronome layer; a new place
    // that stores effects has to be added here, or deleted keys would stay behind in it.
    for (int32_t t = 0; t < gTrackCount; ++t) {
        TrackRecord& record = gTracks[t];
        bool changed = removeKeyFromList(record.effectRegions, static_cast<LayerIdList*>(record.effectRegionStore),
                                         &record.effectRegionCount, key);
        for (uint8_t l = 0; l < record.noteListCount && l < 2; ++l) {
            NoteList& list = record.noteLists[l];
            for (uint32_t n = 0; n < list.count; ++n) {
                NoteBody* body = list.notes[n].body;
                if (body != nullptr && removeKeyFromList(body->effects, nullptr, &body->effectCount, key)) {
                    changed = true;
                    // A body without voices is still changed and still marks the document; it just
                    // skips the edit mark.
                    if (body->voices != nullptr) {
                        markBodyEdited(body);
                    }
                }
            }
        }
        for (AudioGroup* group = record.audioGroups; group != nullptr; group = group->next) {
            // The removal stands to the left of the || on purpose. With changed first,
            // short-circuiting would skip the removal in each list after the first hit.
            changed = removeKeyFromList(group->effects, nullptr, &group->effectCount, key) || changed;
        }
        for (uint16_t i = 0; i < record.layerCount; ++i) {
            changed = removeKeyFromList(record.layers[i].effects, nullptr, &record.layers[i].effectCount, key) ||
                      changed;
        }
        changed = removeKeyFromList(record.metronomeLayer.effects, nullptr, &record.metronomeLayer.effectCount,
                                    key) || changed;
        if (changed) {
            markDocumentModified(false, t);
        }
    }
}

// Asks until the answer fits or the user cancels. A cancel returns false and leaves out untouched;
// an empty or too long answer shows the message and prompts again with the current name. Length
// counts UTF-16 units, so a character outside the basic plane counts as two. out needs room for
// kCatalogueNameMax units and the terminating zero.
bool askName(const char16_t* current, char16_t* out) {
    for (;;) {
        const std::optional<std::u16string> answer = uiHost().promptForText(u"Name Combo:", current);
        if (!answer.has_value()) {
            return false;
        }
        if (!answer->empty() && answer->size() <= static_cast<size_t>(kCatalogueNameMax)) {
            std::memcpy(out, answer->data(), answer->size() * sizeof(char16_t));
            out[answer->size()] = 0;
            return true;
        }
        char16_t message[160];
        formatWide(message, 160, u"Please enter a name between 1 and %d characters long", kCatalogueNameMax);
        showMessageBox(0, message);
    }
}

// Moves the entry at from to to, the entries between shifting by one.
void moveEntry(int32_t from, int32_t to) {
    // Indices outside the catalogue are ignored, so callers may pass a computed target unchecked.
    // With from 1 and to 3, entries 2 and 3 slide down to 1 and 2 and the moved entry lands at 3.
    // Pointers into gCatalogue name other entries afterwards, so look entries up again by key.
    if (from == to || from < 0 || to < 0 || from >= gCatalogueCount || to >= gCatalogueCount) {
        return;
    }
    const CatalogueEntry moved = gCatalogue[from];
    if (from < to) {
        std::memmove(static_cast<void*>(&gCatalogue[from]), &gCatalogue[from + 1], sizeof(CatalogueEntry) * (to - from));
    } else {
        std::memmove(static_cast<void*>(&gCatalogue[to + 1]), &gCatalogue[to], sizeof(CatalogueEntry) * (from - to));
    }
    gCatalogue[to] = moved;
}

// The index an entry at m goes to when dropped before or after the row at t.
int32_t reorderTarget(int32_t m, int32_t t, int32_t position) {
    // Taking the entry out shifts those behind it, so the result depends on the direction. Moving
    // 5 after row 2 gives 3, and before row 2 gives 2. Moving 1 before row 4 gives 3, because row
    // 4 itself slides to 3; after row 4 gives 4.
    if (m > t) {
        return position == kDropAfter ? t + 1 : t;
    }
    return position == kDropBefore ? t - 1 : t;
}

// Only the target is range-checked; from must already be a valid member index. The order of
// members changes but not their number, and the caller refreshes the combo afterwards.
void moveMember(CatalogueEntry* combo, int32_t from, int32_t to) {
    if (from == to || to < 0 || to >= combo->memberCount) {
        return;
    }
    const ComboMember moved = combo->members[from];
    if (from < to) {
        std::memmove(static_cast<void*>(&combo->members[from]), &combo->members[from + 1],
                     sizeof(ComboMember) * (to - from));
    } else {
        std::memmove(static_cast<void*>(&combo->members[to + 1]), &combo->members[to], sizeof(ComboMember) * (from - to));
    }
    combo->members[to] = moved;
}

}  // namespace

// Returns false at the first allocation that fails, leaving the presets added so far in the
// catalogue and requesting no rebuild.
bool createDefaultPresets() {
    const EffectKey end{kCatalogueAnchorEnd, 0, 0};
    for (const Preset& preset : kDefaultPresets) {
        // The id is asked for inside the loop, once the previous preset is in the catalogue, so
        // that each combo gets its own.
        const EffectKey key{kEffectTypeCombo, 0, nextComboId()};
        CatalogueEntry* combo =
            addCatalogueEntry(preset.name, preset.picture, 0, key, 0, 1, kPanelPresets, end, 0);
        if (combo == nullptr) {
            return false;
        }
        for (int32_t m = 0; m < preset.memberCount; ++m) {
            const PresetMember& source = preset.members[m];
            ComboMember* member = addComboMember(combo, source.name, source.picture, 0,
                                                 EffectKey{source.type, 0, 0}, 0, -1);
            if (member == nullptr) {
                return false;
            }
            (void)setMemberValues(member, source.values[0], source.values[1], 0.0f);
            // The fade presets differ only in where their single envelope point sits: time 0 for
            // the fade in and time 1 for the fade out, both at kFadeFloor. The time span of 1
            // makes those times the two ends of the envelope. Presets with -1 keep plain values.
            if (preset.fadePointTime >= 0.0f) {
                member->descriptors[0].envelopeTimeSpan = 1.0f;
                if (!appendMemberEnvelopePoint(member, 0, preset.fadePointTime, kFadeFloor)) {
                    return false;
                }
            }
        }
    }
    requestEffectPanelsRebuild();
    return true;
}

// Wider than its name: for two combos it asks in both directions, so it is also true when key
// contains combo. That makes it the guard against cycles before a combo becomes a member of
// another. When the first key is not a combo the answer is false at once, whatever the second one
// is.
bool comboContains(EffectKey combo, EffectKey key) {
    if (combo.type != kEffectTypeCombo) {
        return false;
    }
    return comboContainsCombo(combo, key, 0) || comboContainsCombo(key, combo, 0) ||
           [&] {
               // This part finds direct members of other types too, such as a plain effect. It
               // compares type and id and leaves out the remaining field of the key, so each
               // member using that effect matches.
               const CatalogueEntry* entry = findCatalogueEntry(combo);
               if (entry == nullptr) {
                   return false;
               }
               for (int32_t m = 0; m < entry->memberCount; ++m) {
                   if (entry->members[m].key.type == key.type && entry->members[m].key.id == key.id) {
                       return true;
                   }
               }
               return false;
           }();
}

// Walks upwards from key through the combos that hold it. If A is a member of B and B of C,
// collecting for A yields B, then C. The caller may start with a null array and zero counts, and
// frees the array afterwards. The key itself is not put in as a starting element.
void collectCombosContaining(EffectKey key, EffectKey** keys, int32_t* count, int32_t* capacity) {
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        if (entry.key.type != kEffectTypeCombo) {
            continue;
        }
        bool contains = false;
        for (int32_t m = 0; m < entry.memberCount && !contains; ++m) {
            contains = entry.members[m].key.type == key.type && entry.members[m].key.id == key.id;
        }
        // Skipping combos already listed avoids duplicates when two paths lead to the same combo,
        // and ends the recursion even if combos were to contain each other.
        bool listed = false;
        for (int32_t k = 0; k < *count && !listed; ++k) {
            listed = (*keys)[k].type == entry.key.type && (*keys)[k].id == entry.key.id;
        }
        if (!contains || listed) {
            continue;
        }
        if (*count >= *capacity) {
            // The result goes to a separate pointer first: if realloc fails, the old array stays
            // valid with its count, and the caller can still use and free the shorter list.
            auto* grown = static_cast<EffectKey*>(std::realloc(*keys, sizeof(EffectKey) * (*capacity + 16)));
            if (grown == nullptr) {
                return;
            }
            *keys = grown;
            *capacity += 16;
        }
        (*keys)[(*count)++] = entry.key;
        // Recursion comes after the append, so the combo is already listed when its own holders
        // are searched.
        collectCombosContaining(entry.key, keys, count, capacity);
    }
}

// Call this after a combo's members have changed. It retimes the notes in the selection's range,
// invalidates note renders, and marks the voices of effects that use the combo directly or through
// nesting. Keys of other types return false with nothing done, so callers may pass a key without
// checking its type.
bool refreshComboEffect(EffectKey key) {
    if (key.type != kEffectTypeCombo) {
        return false;
    }
    const int32_t t = resolveTrack(-1);
    // deleteCatalogueEntry and deleteComboMember already hold this lock when they call here, so it
    // has to allow the same thread to take it again.
    TrackDataLock lock;
    // Without a resolved track the retiming is skipped, but renders and voices are still
    // refreshed.
    if (t >= 0) {
        float start = 0.0f;
        float end = 0.0f;
        selectionRangeForEffects(nullptr, &start, &end);
        retimeNotesInRange(start, end, t);
    }
    editingInvalidateNoteRenders(-1, false);
    EffectKey* keys = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    collectCombosContaining(key, &keys, &count, &capacity);
    // The sounding notes that use the combo, or a combo holding it, are built again.
    std::vector<int32_t> ids{key.id};
    // Ids are gathered with the changed combo first, then its holders, so that a note using only
    // an outer combo is rebuilt as well.
    for (int32_t i = 0; i < count; ++i) {
        ids.push_back(keys[i].id);
    }
    std::free(keys);
    markVoicesOfEffects(ids.data(), static_cast<int32_t>(ids.size()));
    return true;
}

// Appends or inserts a member made from the row's effect, with position -1 used by callers that
// append. Values come from the row's sliders, and envelopes from a selected note that carries the
// effect. The row must be live, so hold the PanelLock. False means that nothing was found to add
// or that the member could not be allocated.
bool addRowEffectToCombo(CatalogueEntry* combo, const PanelRow* row, int32_t position) {
    if (combo == nullptr || row == nullptr) {
        return false;
    }
    const EffectKey key = catalogueKeyOfRow(row->key);
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr) {
        return false;
    }
    // Copies: adding a member may move the combo's own arrays, never the catalogue.
    char16_t name[kNameLength];
    std::memcpy(name, entry->name, sizeof(name));
    const uint32_t picture = entry->picture;
    const uint16_t glyph = entry->glyph;
    const uint8_t flagByte = entry->flagByte;
    float positions[kMaxCatalogueParameters] = {};
    bool neutral = true;
    for (int32_t p = 0; p < entry->descriptorCount && p < kMaxCatalogueParameters; ++p) {
        // The catalogue's stored position is the fallback; a slider built on the row overrides it,
        // so the member gets what the user sees.
        positions[p] = entry->descriptors[p].position;
        if (const PanelControl* slider = findControlById(row->controls, row->controlCount, kIdCatalogueSlider + p)) {
            if (slider->payload != nullptr) {
                positions[p] = static_cast<const PanelSliderPayload*>(slider->payload)->value;
            }
        }
        // Only the first parameter decides whether the effect counts as neutral, except for shift
        // pitch, where the second one counts as well. The comparison is exact, so the smallest
        // offset from neutral keeps the slider values.
        const bool tested = p == 0 || (p == 1 && key.type == kEffectTypeShiftPitch);
        if (tested && std::fabs(positions[p] - entry->descriptors[p].neutralPosition) > 0.0f) {
            neutral = false;
        }
    }
    ParamDescriptor defaults[kMaxCatalogueParameters];
    const int32_t defaultCount = defaultParamDescriptors(key.type, defaults);
    ComboMember* member = addComboMember(combo, name, picture, glyph, key, flagByte, position);
    if (member == nullptr) {
        return false;
    }
    // An instance of the effect on a selected note lends its envelopes.
    const EffectInstance* instance = nullptr;
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && gCurrentSelection != nullptr) {
        const NoteList& list = gTracks[t].noteLists[0];
        // The first selected note with the effect wins. Indices are checked against the list, and
        // notes without a body are passed over.
        for (uint32_t k = 0; k < gCurrentSelection->noteCount && instance == nullptr; ++k) {
            const uint32_t index = gCurrentSelection->noteIndices[k];
            if (index < list.count && list.notes[index].body != nullptr) {
                const NoteBody* body = list.notes[index].body;
                const int32_t at = findEffectKey(body->effects, body->effectCount, key);
                instance = at >= 0 ? &body->effects[at] : nullptr;
            }
        }
    }
    // A neutral effect would add a member that does nothing, so it gets the type's default values
    // instead. If a selected note carries the effect, its positions are kept even when neutral,
    // because its envelopes may hold the actual change.
    if (instance == nullptr && neutral) {
        (void)setMemberValues(member, defaultCount > 0 ? defaults[0].defaultValue : 0.0f,
                              defaultCount > 1 ? defaults[1].defaultValue : 0.0f, 0.0f);
        return true;
    }
    for (int32_t p = 0; p < member->descriptorCount; ++p) {
        member->descriptors[p].position = positions[p];
        if (instance != nullptr && p < instance->parameterCount && instance->parameters[p].envelope != nullptr) {
            // The envelope is copied so that the member does not share it with the note. If the
            // copy fails, the member simply keeps its plain position.
            EffectParameter copy{};
            if (copyEffectParameters(&instance->parameters[p], &copy, 1, true)) {
                member->descriptors[p].envelope = copy.envelope;
            }
        }
    }
    return true;
}

// Works in stages: reject drops with no meaning, move a combo between panels, handle drops on
// member rows, reorder within a panel, and finally find or create a combo and fill it. The order
// matters, since each stage relies on the earlier ones having returned. The PanelLock is held
// throughout because source and target are pointers to live rows.
void dropCatalogueItem() {
    PanelLock lock;
    if (gPanelDrag == nullptr || gPanelDrag->target.panelId == 0) {
        return;
    }
    const PanelDrag drag = *gPanelDrag;
    SidePanel* target = findPanel(static_cast<int32_t>(drag.target.panelId));
    PanelRow* source = liveRow(drag.press.panelId, drag.press.rowKey, drag.press.subKey);
    if (target == nullptr || source == nullptr || target->type < kPanelLevel || target->type > kPanelPresets) {
        return;
    }
    const EffectKey sourceKey = catalogueKeyOfRow(source->key);
    // The sound panel accepts sounds alone, and the loops panel accepts no drops at all.
    if ((target->type == kPanelSound && sourceKey.type != kEffectTypeSound) || target->type == kPanelLoops) {
        return;
    }
    const bool copying = isCatalogueDropCopy();
    const int32_t position = drag.target.dropPosition;
    // Dropping a row on itself does nothing, with one exception: a copy dropped before or after
    // its own row goes on and makes a new entry. A press without a subKey matches its whole row,
    // members included.
    if ((!copying || position == kDropOnto) && drag.target.panelId == drag.press.panelId &&
        drag.target.rowKey == drag.press.rowKey &&
        (drag.press.subKey == kNoRowKey || drag.press.subKey == drag.target.subKey)) {
        return;
    }
    // A row whose parent is a catalogue item is a combo member. sourceKey then names the member's
    // effect and sourceEntryKey the combo around it; for a top-level row the two are equal.
    const bool sourceIsMember = source->parent != nullptr && source->parent->kind == kRowCatalogueItem;
    const EffectKey sourceEntryKey = sourceIsMember ? catalogueKeyOfRow(source->parent->key) : sourceKey;
    PanelRow* targetRow = drag.target.rowKey != kNoRowKey ? liveRow(drag.target.panelId, drag.target.rowKey, kNoRowKey)
                                                          : nullptr;
    PanelRow* targetSub = drag.target.subKey != kNoRowKey
                              ? liveRow(drag.target.panelId, drag.target.rowKey, drag.target.subKey)
                              : nullptr;
    // 3. A combo dragged to another panel, not onto a row, moves there.
    uint32_t sourcePanelType = 0;
    if (const SidePanel* from = findPanel(static_cast<int32_t>(drag.press.panelId))) {
        sourcePanelType = static_cast<uint32_t>(from->type);
    }
    if (!sourceIsMember && sourceKey.type == kEffectTypeCombo && target->type != static_cast<int32_t>(sourcePanelType) &&
        position != kDropOnto) {
        if (CatalogueEntry* combo = findCatalogueEntryMutable(sourceKey)) {
            combo->panel = static_cast<uint32_t>(target->type);
            // Updated together with the entry, because the index lookup further down searches by
            // panel and would otherwise look for the combo in the panel it has just left.
            sourcePanelType = combo->panel;
        }
    }
    // 4. Onto a member row of a combo.
    if (targetSub != nullptr && targetRow != nullptr && catalogueKeyOfRow(targetRow->key).type == kEffectTypeCombo) {
        const EffectKey comboKey = catalogueKeyOfRow(targetRow->key);
        const EffectKey targetMemberKey = catalogueKeyOfRow(targetSub->key);
        const int32_t i = comboMemberIndex(comboKey, targetMemberKey);
        CatalogueEntry* combo = findCatalogueEntryMutable(comboKey);
        if (i < 0 || combo == nullptr) {
            return;
        }
        // Within one combo the drop just reorders. With members A B C D, dragging D (j 3) before B
        // (i 1) gives 1, and dragging A (j 0) before C (i 2) also gives 1, since C slides to 1.
        // Dropping onto a sibling changes nothing.
        if (sourceIsMember && sameEffectKey(sourceEntryKey, comboKey)) {
            const int32_t j = comboMemberIndex(comboKey, sourceKey);
            if ((position == kDropBefore || position == kDropAfter) && j >= 0 && j != i) {
                moveMember(combo, j, i < j ? (position == kDropAfter ? i + 1 : i) : (position == kDropBefore ? i - 1 : i));
                (void)refreshComboEffect(comboKey);
            }
        } else if (position == kDropOnto) {
            // Dropping onto a member replaces it only when both are sounds. Key, name, picture and
            // glyph change while the member keeps its descriptors. Other pairs leave the combo as
            // it was.
            if (sourceKey.type == kEffectTypeSound && targetMemberKey.type == kEffectTypeSound) {
                const CatalogueEntry* from = findCatalogueEntry(sourceKey);
                ComboMember& member = combo->members[i];
                if (from != nullptr) {
                    member.key = sourceKey;
                    std::memcpy(member.name, from->name, sizeof(member.name));
                    member.picture = from->picture;
                    member.glyph = from->glyph;
                    (void)refreshComboEffect(comboKey);
                }
            }
        } else if (!sameEffectKey(sourceKey, comboKey) && !comboContains(sourceKey, comboKey)) {
            (void)addRowEffectToCombo(combo, source, position == kDropBefore ? i : i + 1);
            if (CatalogueEntry* again = findCatalogueEntryMutable(comboKey)) {
                again->flags |= kCatalogueFlagReveal;
            }
            (void)refreshComboEffect(comboKey);
        }
        requestEffectPanelsRebuild();
        return;
    }
    // 5. A top-level row or the empty part of a panel.
    const int32_t m = catalogueIndexInPanel(sourcePanelType, sourceEntryKey);
    const EffectKey targetKey = targetRow != nullptr ? catalogueKeyOfRow(targetRow->key) : EffectKey{kCatalogueAnchorFront, 0, 0};
    // Plain reordering requires the same panel, a top-level source and no copy. It returns even
    // when the target is not found, so such a drag never falls through to creating a combo.
    if (!copying && (position == kDropBefore || position == kDropAfter) && m >= 0 && !sourceIsMember &&
        drag.target.panelId == drag.press.panelId) {
        const int32_t t = targetRow != nullptr ? catalogueIndexInPanel(static_cast<uint32_t>(target->type), targetKey) : -1;
        if (t >= 0 && t != m) {
            moveEntry(m, reorderTarget(m, t, position));
        }
        requestEffectPanelsRebuild();
        return;
    }
    CatalogueEntry* combo = nullptr;
    const bool ontoCombo = position == kDropOnto && targetRow != nullptr && targetKey.type == kEffectTypeCombo;
    if (ontoCombo) {
        combo = findCatalogueEntryMutable(targetKey);
    } else if (!sourceIsMember && sourceKey.type == kEffectTypeCombo && m >= 0) {
        const int32_t t = targetRow != nullptr ? catalogueIndexInPanel(static_cast<uint32_t>(target->type), targetKey) : 0;
        if (t >= 0 && t != m) {
            moveEntry(m, reorderTarget(m, t, position == kDropOnto ? kDropAfter : position));
        }
        if (CatalogueEntry* moved = findCatalogueEntryMutable(sourceKey)) {
            moved->flags |= kCatalogueFlagReveal;
        }
        requestEffectPanelsRebuild();
        return;
    } else {
        const CatalogueEntry* sourceEntry = findCatalogueEntry(sourceKey);
        const CatalogueEntry* targetEntry =
            position == kDropOnto && targetRow != nullptr ? findCatalogueEntry(targetKey) : nullptr;
        if (sourceEntry == nullptr) {
            return;
        }
        // Name and picture come from the target when there is one. Dropping Delay onto Reverb
        // gives "Reverb, Delay Combo"; dropping Reverb on an empty part gives "Reverb Preset". The
        // limit passed to formatWide is kNameLength, not the size of the larger buffer.
        const CatalogueEntry* q = targetEntry != nullptr ? targetEntry : sourceEntry;
        char16_t name[kNameLength * 2 + 16];
        if (q == sourceEntry) {
            formatWide(name, kNameLength, u"%s Preset", sourceEntry->name);
        } else {
            formatWide(name, kNameLength, u"%s, %s Combo", q->name, sourceEntry->name);
        }
        const uint32_t picture = q->picture;
        const uint16_t glyph = q->glyph;
        const EffectKey anchor = targetRow != nullptr ? targetKey : EffectKey{kCatalogueAnchorFront, 0, 0};
        combo = addCatalogueEntry(name, picture, glyph, EffectKey{kEffectTypeCombo, 0, nextComboId()}, 0, 1,
                                  static_cast<uint32_t>(target->type), anchor,
                                  position == 0 ? kDropAfter : position);
        if (combo == nullptr) {
            return;
        }
    }
    if (combo == nullptr) {
        return;
    }
    // 6. Fill the combo: the target's effect first, then the source's.
    const EffectKey comboKey = combo->key;
    // Skipped when the target is itself the combo being filled, as it would otherwise become its
    // own member.
    if (position == kDropOnto && targetRow != nullptr && !ontoCombo) {
        (void)addRowEffectToCombo(findCatalogueEntryMutable(comboKey), targetRow, -1);
    }
    // Blocks a combo from entering itself or one it is nested with. For a plain effect the second
    // test is false from the start, so the same effect can be added more than once.
    if (!sameEffectKey(sourceKey, comboKey) && !comboContains(sourceKey, comboKey)) {
        (void)addRowEffectToCombo(findCatalogueEntryMutable(comboKey), source, -1);
    }
    if (CatalogueEntry* filled = findCatalogueEntryMutable(comboKey)) {
        // A collapsed combo is opened and marked for reveal, so that the rebuild shows the new
        // member.
        filled->flags = static_cast<uint8_t>((filled->flags & ~kCatalogueFlagCollapsed) | kCatalogueFlagReveal);
    }
    if (targetRow != nullptr) {
        (void)refreshComboEffect(targetKey);
    }
    requestEffectPanelsRebuild();
}

// An entry with an empty name cannot be renamed. The return value is false on cancel as well, and
// the status file is then not written.
bool renameCatalogueEntry(EffectKey key) {
    CatalogueEntry* entry = findCatalogueEntryMutable(key);
    if (entry == nullptr || entry->name[0] == 0) {
        return false;
    }
    char16_t name[kNameLength];
    if (!askName(entry->name, name)) {
        return false;
    }
    // The entry is looked up again because the catalogue may have changed while the prompt was
    // open, leaving the first pointer stale or the entry gone.
    entry = findCatalogueEntryMutable(key);
    if (entry == nullptr) {
        return false;
    }
    std::memcpy(entry->name, name, sizeof(name));
    requestEffectPanelsRebuild();
    (void)writeStatusFile();
    return true;
}

// index counts from 0 within the combo. As in renameCatalogueEntry, combo and index are checked
// again after the prompt, since members may have been deleted meanwhile.
bool renameComboMember(EffectKey comboKey, int32_t index) {
    CatalogueEntry* combo = findCatalogueEntryMutable(comboKey);
    if (combo == nullptr || index < 0 || index >= combo->memberCount || combo->members[index].name[0] == 0) {
        return false;
    }
    char16_t name[kNameLength];
    if (!askName(combo->members[index].name, name)) {
        return false;
    }
    combo = findCatalogueEntryMutable(comboKey);
    if (combo == nullptr || index >= combo->memberCount) {
        return false;
    }
    std::memcpy(combo->members[index].name, name, sizeof(name));
    requestEffectPanelsRebuild();
    (void)writeStatusFile();
    return true;
}

bool deleteCatalogueEntry(EffectKey key) {
    int32_t index = catalogueIndexOf(key);
    if (index < 0) {
        return false;
    }
    {
        // One lock spans the removal from the documents, the refresh and the removal from the
        // catalogue, so other holders of the lock never see notes that name a deleted entry. It
        // ends before the status file is written.
        TrackDataLock lock;
        removeFromEveryDocument(key);
        if (key.type == kEffectTypeCombo) {
            (void)refreshComboEffect(key);
        }
        removeCatalogueEntry(&index, true);
        (void)clearEffectHandles(false);
    }
    (void)deselectCurrentEffect(true);
    requestEffectPanelsRebuild();
    (void)writeStatusFile();
    return true;
}

bool deleteComboMember(EffectKey comboKey, int32_t index) {
    CatalogueEntry* combo = findCatalogueEntryMutable(comboKey);
    if (combo == nullptr) {
        return false;
    }
    // An index out of range returns true with nothing changed; false is kept for a combo that does
    // not exist.
    if (index < 0 || index >= combo->memberCount) {
        return true;
    }
    {
        TrackDataLock lock;
        // The member must be freed before the shift, which overwrites its pointers. With four
        // members and index 1, two members move down and the count becomes 3. The old last slot
        // still holds a bitwise copy of its neighbour, so it must not be freed or read.
        freeComboMember(&combo->members[index]);
        std::memmove(static_cast<void*>(&combo->members[index]), &combo->members[index + 1],
                     sizeof(ComboMember) * (combo->memberCount - index - 1));
        --combo->memberCount;
        (void)refreshComboEffect(comboKey);
        (void)clearEffectHandles(false);
    }
    (void)deselectCurrentEffect(true);
    requestEffectPanelsRebuild();
    (void)writeStatusFile();
    return true;
}

// The result tells whether the id belongs to this menu, not whether the action succeeded: a
// cancelled rename still returns true. sub is the member index and matters for 1002 and 1003
// alone.
bool runCatalogueMenuItem(int32_t type, int32_t id, uint64_t row, int32_t sub) {
    const EffectKey key = catalogueKeyOfRow(row);
    switch (id) {
    case 1000: (void)renameCatalogueEntry(key); return true;
    case 1001: (void)deleteCatalogueEntry(key); return true;
    case 1002: (void)renameComboMember(key, sub); return true;
    case 1003: (void)deleteComboMember(key, sub); return true;
    default: (void)type; return false;
    }
}
