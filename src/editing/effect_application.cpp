// Effects on the selection, on layers and on time regions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_creation.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/effect_values.h"
#include "editing/selection_ranges.h"
#include "utils/utils.h"

namespace {

constexpr float kTimeTolerance = 0.001f;
// Size of the buffer selectedLayerIds hands out. Its loop stops at this many, so selected layers
// past the 512th are left out of the list.
constexpr int32_t kMaxSelectedLayerIds = 512;
// Seeds of a recomputed selection range and group span.
constexpr float kRangeUnsetStart = 16777216.0f;
// Together with an end of 0 this makes an inverted span, so that the first real start and end can
// replace both seeds.
constexpr float kGroupSpanSeed = 100000000.0f;
constexpr int32_t kHandleDragging = 4;
// A group made to carry effects: removed with its last effect.
constexpr uint16_t kAudioGroupFlagEffectsOnly = 0x100;

// The layer lists run parallel to effectRegions: entry k names the layers of region k, and an
// empty list means every layer. The result is a reference to the stored pointer, not a copy, so
// calls that add a region can grow the list array and leave the record pointing at it.
LayerIdList*& regionLayers(TrackRecord& record) {
    return reinterpret_cast<LayerIdList*&>(record.effectRegionStore);
}

// Whether the view uses the selection's time range as the time selection.
bool timeRangeActive() {
    return gTimeRangeActive != 0;
}

// The value slots of one parameter.
void valueSlots(int32_t parameter, float value, float* slots) {
    // Fills all three slots, because callers hand on the whole array: parameter 1 with value 5
    // gives unset, 5, unset, which names one parameter to change and marks the other two as not
    // given.
    for (int32_t p = 0; p < 3; ++p) {
        slots[p] = p == parameter ? value : kUnsetParameterValue;
    }
}

bool roundsToWhole(uint16_t type, int32_t parameter) {
    // Delay and chord round in every parameter, the other listed types in their first one alone.
    return type == kEffectTypeDelay || type == kEffectTypeChord ||
           (parameter == 0 && (type == kEffectTypeHarmony || type == kEffectTypeQuantizeTime ||
                               type == kEffectTypeFitToBars));
}

bool sortAfterTimeEffect() {
    // Goes into the closing call of a time effect's edit as its last argument. It is false while a
    // preview plays or a handle is dragged, when the same change is applied over and over.
    // Removing an effect does not ask this.
    return !isEffectPreviewActive() && effectHandleDragState() != kHandleDragging;
}

// The layer list of a region holds every id.
bool listHoldsAll(const LayerIdList& list, const uint16_t* ids, int32_t count) {
    // Tests one direction only: a list of 2, 5, 7 holds the ids 5, 2, so callers that need equal
    // sets compare the counts as well. No ids at all gives true. An empty list holds no id even
    // though it stands for every layer on a region, so callers test for count 0 separately.
    for (int32_t k = 0; k < count; ++k) {
        if (std::find(list.ids, list.ids + list.count, ids[k]) == list.ids + list.count) {
            return false;
        }
    }
    return true;
}

// The selected layers of a document (the metronome layer too when selected).
template <typename Visit>
void forEachSelectedLayer(int32_t track, Visit visit) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    for (uint16_t k = 0; k < record.layerCount; ++k) {
        if ((record.layers[k].flags & kLayerFlagSelected) != 0) {
            visit(&record.layers[k]);
        }
    }
    // The metronome layer lives outside layers[] and layerCount, so it needs its own test here.
    // selectedLayerIds and layerSelectionState leave it out.
    if ((record.metronomeLayer.flags & kLayerFlagSelected) != 0) {
        visit(&record.metronomeLayer);
    }
}

void setEffectOnSelectedLayers(EffectKey key, bool removeNeutral, const float* values,
                               bool absolute) {
    // An installed hook replaces the whole default, including the pass over the recording's
    // document below.
    if (gEditingHooks.setInputLayersEffect != nullptr) {
        gEditingHooks.setInputLayersEffect(key, removeNeutral, values, absolute);
        return;
    }
    const auto set = [&](LayerEntry* layer) {
        setLayerEffectValue(layer, key, removeNeutral, values, absolute, true);
    };
    forEachSelectedLayer(-1, set);
    // The recording may run in another document than the current one, whose selected layers then
    // get the effect too. The comparison keeps a single document from being visited twice, which
    // would apply a relative change twice. The atomic is read once so that the test and the visit
    // use the same track.
    const int32_t recording = gInputRecordingTrack.load();
    if (recording >= 0 && recording != resolveTrack(-1)) {
        forEachSelectedLayer(recording, set);
    }
}

void removeEffectFromSelectedLayers(EffectKey key) {
    if (gEditingHooks.removeInputLayersEffect != nullptr) {
        gEditingHooks.removeInputLayersEffect(key);
        return;
    }
    const auto remove = [&](LayerEntry* layer) { removeLayerEffect(layer, key); };
    forEachSelectedLayer(-1, remove);
    const int32_t recording = gInputRecordingTrack.load();
    if (recording >= 0 && recording != resolveTrack(-1)) {
        forEachSelectedLayer(recording, remove);
    }
}

// Whether the note takes part in an effect change of the selection.
bool noteTakesEffect(NoteRecord& note, int32_t track, EffectKey key) {
    if (note.body == nullptr || !note.isNoteActive(track, false, false)) {
        return false;
    }
    // A note below a flagged group is left out because forEachMarkedGroup gives the effect to the
    // group. Taking both would apply it twice to the note.
    if (note.audioGroupId != 0 && audioGroupAncestorFlagged(gTracks[track], note.audioGroupId)) {
        return false;
    }
    return !note.body->isSingleValue() || effectAppliesToUnpitched(key);
}

void markRendered(NoteBody* body) {
    // A body without voices is not marked.
    if (body != nullptr && body->voices != nullptr) {
        markBodyEdited(body);
    }
}

// The span of time an effect change touched; a looping playback hears of it.
struct ChangedSpan {
    // The pair -1, -1 is what the playback hook reads as anywhere.
    float start = -1.0f;
    float end = -1.0f;
    bool any = false;
    void add(float a, float b) {
        // The first span replaces the -1 seeds instead of being merged with them, since a minimum
        // with -1 would stay at -1. Adding 2 to 4 and then 1 to 3 gives 1 to 4.
        start = any ? std::min(start, a) : a;
        end = any ? std::max(end, b) : b;
        any = true;
    }
    // Must be the last change before tell(): a later add would keep the start at -1 but raise the
    // end, and the pair would no longer mean anywhere.
    void all() {
        any = true;
        start = -1.0f;
        end = -1.0f;
    }
    void tell(int32_t track) const {
        // With nothing added the hook is not called, so an edit that touched no note does not
        // disturb a running playback.
        if (any && gEditingHooks.invalidatePlaybackRange != nullptr) {
            gEditingHooks.invalidatePlaybackRange(start, end, track);
        }
    }
};

// The marked top-level groups an effect of the key goes to.
template <typename Visit>
void forEachMarkedGroup(int32_t track, EffectKey key, Visit visit) {
    TrackRecord& record = gTracks[track];
    for (AudioGroup* group = record.audioGroups; group != nullptr;) {
        // The successor is read before the visit, so the walk does not depend on the group's link
        // afterwards.
        AudioGroup* next = group->next;
        // Only the topmost marked group of a nest is visited, as its effect covers the groups
        // inside. Unpitched groups are passed over for pitch effects.
        if ((group->flags & kAudioGroupFlagSelected) != 0 && !audioGroupParentFlagged(record, group) &&
            !((group->flags & kAudioGroupFlagUnpitched) != 0 && effectIsPitchEffect(key))) {
            visit(group);
        }
        group = next;
    }
}

void recomputeGroupSpan(int32_t track, AudioGroup* group) {
    group->start = kGroupSpanSeed;
    group->end = 0.0f;
    audioGroupTimeRange(gTracks[track], group, &group->start, &group->end);
}

// Input assignments while the inputs assign effects: the learned device's
// assignment for each selected layer (or its general one) gets the values.
void assignEffect(EffectKey key, const float* values, bool absolute) {
    const int32_t slot =
        gEditingHooks.learnInputSlot != nullptr ? gEditingHooks.learnInputSlot() : -1;
    // Without a learn slot nothing is opened. Once the edit has opened, every path must reach
    // endDocumentEdit, so a missing device (0) is tested inside the frame and not by an early
    // return.
    if (slot < 0 || !beginDocumentEdit(false)) {
        return;
    }
    const int32_t device =
        gEditingHooks.learnInputDevice != nullptr ? gEditingHooks.learnInputDevice() : 0;
    if (device != 0) {
        if (selectedLayerCount(-1) > 0) {
            forEachSelectedLayer(-1, [&](LayerEntry* layer) {
                // The metronome layer is visited like the others but is neither bound to a device
                // nor given an assignment.
                if (layer->id == kMetronomeLayerId) {
                    return;
                }
                // Assigning an effect also binds the layer to the learned device. unassignEffect
                // later finds the assignment through this field.
                layer->input = device;
                setAssignmentEffectValues(device, layer->id, slot, key, values, absolute);
            });
        } else {
            // Layer id 0 addresses the device's general assignment, used when no layer is
            // selected.
            setAssignmentEffectValues(device, 0, slot, key, values, absolute);
        }
    }
    endDocumentEdit();
}

void unassignEffect(EffectKey key) {
    const int32_t slot =
        gEditingHooks.learnInputSlot != nullptr ? gEditingHooks.learnInputSlot() : -1;
    // The slot only decides whether inputs are being assigned. The removal itself goes by device,
    // layer and key.
    if (slot < 0 || !beginDocumentEdit(false)) {
        return;
    }
    forEachSelectedLayer(-1, [&](LayerEntry* layer) {
        // Uses the device each layer is bound to, which may differ from the one being learned now.
        if (layer->input != 0) {
            removeAssignmentEffectByKey(layer->input, layer->id, key);
        }
    });
    if (selectedLayerCount(-1) == 0) {
        const int32_t device =
            gEditingHooks.learnInputDevice != nullptr ? gEditingHooks.learnInputDevice() : 0;
        if (device != 0) {
            removeAssignmentEffectByKey(device, 0, key);
        }
    }
    endDocumentEdit();
}

// The span of a new region with a step time: the loop region while a
// recording stops at the loop end, else the step to the document end, moved
// on by whole last-bar lengths past the step.
void stepRegionSpan(int32_t track, float stepTime, float* start, float* end) {
    // The loop region counts only when it has a length. An empty one falls through, and the values
    // written here are overwritten below.
    if (editingInputRecording() && editingStopsAtLoopEnd()) {
        currentLoopRegion(start, end);
        if (*end > *start) {
            return;
        }
    }
    const TrackRecord& record = gTracks[track];
    *start = stepTime;
    *end = static_cast<float>(trackEndTime(track));
    // A step less than 1 ms before the document end counts as being at the end. Otherwise the
    // region would have next to no length.
    if (stepTime < *end - kTimeTolerance) {
        return;
    }
    // The bar count is clamped to the array size before it is used as an index into barEnds.
    const int32_t n = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    float bar = 2.0f;
    // The length of the last bar is the distance between the last two bar ends, or from the first
    // bar's start when there is only one. Without bars it is 2 s.
    if (n >= 2) {
        bar = record.barEnds[n - 1] - record.barEnds[n - 2];
    } else if (n == 1) {
        bar = record.barEnds[0] - record.firstBarStart;
    }
    // The floor of 0.1 keeps the division below away from zero or negative bar lengths.
    bar = std::max(bar, 0.1f);
    // Counts the whole bars needed to get past the step. With an end of 8 and bars of 2, a step at
    // 10 gives floor(2.001 / 2) + 1 = 2 and a new end of 12, and a step at 8 gives one bar and an
    // end of 10. The tolerance pushes a step that lies on a bar line into the next bar, so the
    // region always has room after it.
    const double bars = std::floor((static_cast<double>(stepTime) + kTimeTolerance - *end) / bar) + 1.0;
    *end = static_cast<float>(*end + std::max(bars, 1.0) * bar);
}

}  // namespace

// Returns 1 when the selection means all layers: none selected, all selected, no document, or no
// memory for the list. The count is then 0. Otherwise it returns 0 and the ids, so 2 of 4 selected
// layers give 0 with a count of 2. The caller frees *ids in both cases, because the buffer is
// allocated before the result is decided.
int32_t selectedLayerIds(int32_t track, uint16_t** ids, int32_t* count) {
    *ids = nullptr;
    *count = 0;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 1;
    }
    const TrackRecord& record = gTracks[t];
    int32_t selected = 0;
    for (uint16_t k = 0; k < record.layerCount; ++k) {
        selected += (record.layers[k].flags & kLayerFlagSelected) != 0 ? 1 : 0;
    }
    *ids = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kMaxSelectedLayerIds));
    if (selected == 0 || selected == record.layerCount || *ids == nullptr) {
        return 1;
    }
    for (uint16_t k = 0; k < record.layerCount && *count < kMaxSelectedLayerIds; ++k) {
        if ((record.layers[k].flags & kLayerFlagSelected) != 0) {
            (*ids)[(*count)++] = record.layers[k].id;
        }
    }
    return 0;
}

// Gives the same answer as selectedLayerIds without allocating a list. As none selected and all
// selected both return 1, anySelected is what tells them apart. The second output is set to false
// whatever the selection.
int32_t layerSelectionState(int32_t track, bool* second, bool* anySelected) {
    if (second != nullptr) {
        *second = false;
    }
    const int32_t t = resolveTrack(track);
    int32_t selected = 0;
    if (t >= 0) {
        for (uint16_t k = 0; k < gTracks[t].layerCount; ++k) {
            selected += (gTracks[t].layers[k].flags & kLayerFlagSelected) != 0 ? 1 : 0;
        }
    }
    if (anySelected != nullptr) {
        *anySelected = selected > 0;
    }
    return t < 0 || selected == 0 || selected == gTracks[t].layerCount ? 1 : 0;
}

// An empty list matches any selection, as it stands for all layers. A list with ids never matches
// while the selection means all layers. Otherwise it must contain every selected layer but may
// name more: ids 1, 2, 3 match a selection of 2, 3.
bool layerListMatchesSelection(const uint16_t* ids, int32_t count) {
    uint16_t* selected = nullptr;
    int32_t selectedCount = 0;
    const bool all = selectedLayerIds(-1, &selected, &selectedCount) != 0;
    bool match = count == 0;
    if (!all && count > 0 && ids != nullptr) {
        const LayerIdList list{const_cast<uint16_t*>(ids), static_cast<uint16_t>(count)};
        match = listHoldsAll(list, selected, selectedCount);
    }
    // The buffer exists even when the selection means all layers, so it is freed on every path.
    std::free(selected);
    return match;
}

EffectSwitch* currentRandomEffectSettings() {
    const int32_t row = gCurrentZelRow;
    if (row < 0 || row >= gZelCount || gZelList == nullptr) {
        return nullptr;
    }
    ZelEntry& zel = gZelList[row];
    // currentCut counts from 1, and 0 means the entry itself, so cut 1 reads cuts[0]. A number
    // above cutCount falls back to the entry's own switches.
    if (zel.currentCut > 0 && zel.cuts != nullptr && zel.currentCut <= zel.cutCount) {
        return zel.cuts[zel.currentCut - 1].effectSwitches;
    }
    return zel.effectSwitches;
}

// Looks for a region with this key over exactly the current selection range. The first pass wants
// the same layers. With passes equal to 1, a second pass takes a region that covers the given
// layers and more, and splits it. That pass changes the document, so such a call belongs inside an
// open edit. The ids are only read and stay with the caller.
uint16_t findEffectRegion(EffectKey key, int32_t track, const uint16_t* layerIds, int32_t idCount,
                          bool allLayers, int32_t passes) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return kNoEffectRegion;
    }
    float start = 0.0f;
    float end = 0.0f;
    selectionRangeForEffects(nullptr, &start, &end);
    TrackRecord& record = gTracks[t];
    const auto sameRegion = [&](int32_t k) {
        const EffectInstance& region = record.effectRegions[k];
        // Start and end are compared without a tolerance, so a region is found only when the range
        // has exactly the values stored with it.
        return effectKeysEqual(region.key, key) && region.start == start && region.end == end;
    };
    const auto layersOf = [&](int32_t k) {
        LayerIdList* lists = regionLayers(record);
        return lists != nullptr ? lists[k] : LayerIdList{nullptr, 0};
    };
    const int32_t n = record.effectRegions != nullptr ? record.effectRegionCount : 0;
    for (int32_t k = 0; k < n; ++k) {
        if (!sameRegion(k)) {
            continue;
        }
        const LayerIdList list = layersOf(k);
        // Equal counts plus listHoldsAll stand for equal sets, which relies on the lists having no
        // duplicate ids.
        if ((allLayers && list.count == 0) ||
            (!allLayers && list.count == idCount && listHoldsAll(list, layerIds, idCount))) {
            return static_cast<uint16_t>(k);
        }
    }
    if (passes != 1) {
        return kNoEffectRegion;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!sameRegion(k)) {
            continue;
        }
        const LayerIdList list = layersOf(k);
        if (allLayers) {
            if (list.count == 0) {
                return static_cast<uint16_t>(k);
            }
            continue;
        }
        // A region for all layers (empty list) can be split, and so can one whose list contains
        // all the given ids. A region that covers only some of them is passed over.
        if (list.count != 0 && !listHoldsAll(list, layerIds, idCount)) {
            continue;
        }
        // Split: a copy for the given layers, the rest stays with the region.
        const EffectInstance original = record.effectRegions[k];
        // The copy is appended, so its index is the count before the call. With region layers 1,
        // 2, 3 and the given id 2, the region at k ends up with 1, 3 and the copy with 2.
        const int32_t copy = record.effectRegionCount;
        if (!addEffectInstances(&original, 1, &record.effectRegions, &regionLayers(record),
                                &record.effectRegionCount, &record.effectRegionCapacity,
                                kAddEffectsAppend, false, -1.0f, -1.0f)) {
            // A failed append may already have raised the count, in which case the half-made copy
            // is taken off again.
            if (record.effectRegionCount > copy) {
                removeEffectInstance(record.effectRegions, regionLayers(record),
                                     &record.effectRegionCount, copy);
            }
            return kNoEffectRegion;
        }
        // Read only after the append, which can move the list array.
        LayerIdList* lists = regionLayers(record);
        LayerIdList copied{};
        // The copied list is made first. If that fails, the region at k still has its layers,
        // because the removal is not attempted.
        if (!copyLayerIdList(&copied, layerIds, idCount) ||
            !removeLayerIdsFromList(&lists[k], layerIds, idCount, t)) {
            std::free(copied.ids);
            // The copy must go when its list could not be set up, as two regions with the same key
            // and range would otherwise act on the same layers.
            removeEffectInstance(record.effectRegions, lists, &record.effectRegionCount, copy);
            return kNoEffectRegion;
        }
        // Hands the allocated ids over to the region store, so they are not freed here.
        lists[copy] = copied;
        // Called before the sort, while k and copy are still the right indices.
        if (gEditingHooks.followSplitRegion != nullptr) {
            gEditingHooks.followSplitRegion(k, copy);
        }
        int32_t tracked = copy;
        // Sorting can move the copy. The tracked index follows it, and that is the one to return.
        sortEffectRegionsByStart(t, &tracked);
        return static_cast<uint16_t>(tracked);
    }
    return kNoEffectRegion;
}

// Sets the effect on an existing region or makes a new one, and returns its index or -1. It takes
// ownership of layerIds, which must come from malloc and is freed on every path, the rejected
// calls included. The caller must not use the list afterwards. No edit frame is opened here.
int32_t setRegionEffect(float stepTime, EffectKey key, bool removeNeutral, const float* values,
                        bool absolute, bool fill, uint16_t regionIndex, uint16_t* layerIds,
                        int32_t idCount, bool allLayers, float fillFrom) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || values == nullptr || std::isnan(stepTime) || std::isinf(stepTime) ||
        !effectKeyKnown(key)) {
        std::free(layerIds);
        return -1;
    }
    if (layerIds == nullptr) {
        // Without a list the selection decides, and the passed idCount and allLayers are
        // overwritten.
        allLayers = selectedLayerIds(t, &layerIds, &idCount) != 0;
    }
    if (regionIndex == kNoEffectRegion) {
        // May split a wider region, so that the change reaches the given layers alone.
        regionIndex = findEffectRegion(key, t, layerIds, idCount, allLayers, 1);
    }
    TrackRecord& record = gTracks[t];
    int32_t result = -1;
    if (regionIndex != kNoEffectRegion && regionIndex < record.effectRegionCount) {
        setEffectParameterValues(record.effectRegions, regionLayers(record),
                                 &record.effectRegionCount, regionIndex, removeNeutral, values,
                                 stepTime, absolute, fill, true, fillFrom);
        result = regionIndex;
    } else {
        float start = 0.0f;
        float end = 0.0f;
        // A negative step time means no step: the new region spans the selection range. Otherwise
        // it starts at the step and runs to the end stepRegionSpan finds.
        if (stepTime < 0.0f) {
            selectionRangeForEffects(nullptr, &start, &end);
        } else {
            stepRegionSpan(t, stepTime, &start, &end);
        }
        float slots[3] = {values[0], values[1], values[2]};
        // A relative change has no stored value to add to in a new region, so it is turned into an
        // offset from the type's neutral values. This works on a copy because the caller's array
        // is const.
        if (!absolute) {
            offsetNeutralEffectValues(key.type, slots);
        }
        int32_t index = createEffectInstance(key, &record.effectRegions, &regionLayers(record),
                                             &record.effectRegionCount,
                                             &record.effectRegionCapacity, slots, stepTime, start,
                                             end, true);
        if (index >= 0) {
            // All layers are stored as an empty list. If a list cannot be copied, the new region
            // is removed, because a region without ids would read as one for every layer.
            if (!copyLayerIdList(&regionLayers(record)[index], allLayers ? nullptr : layerIds,
                                 allLayers ? 0 : idCount)) {
                removeEffectInstance(record.effectRegions, regionLayers(record),
                                     &record.effectRegionCount, index);
                index = -1;
            } else {
                // The index is updated by the sort, so the result is taken only afterwards.
                sortEffectRegionsByStart(t, &index);
            }
        }
        result = index;
    }
    std::free(layerIds);
    return result;
}

// Changes the effect on a note that has it, or creates it there. The start and end matter only for
// a new instance, and a negative end stands for the whole note. The caller handles the edit frame,
// the retiming and the mark for re-rendering.
bool setNoteEffectValue(NoteRecord* note, EffectKey key, bool removeNeutral, const float* values,
                        bool clamp, bool absolute, float start, float end) {
    NoteBody* body = noteBodyForEffect(note, key, values);
    if (body == nullptr) {
        return false;
    }
    const int32_t index = findEffectKey(body->effects, body->effectCount, key);
    if (index >= 0) {
        setEffectParameterValues(body->effects, nullptr, &body->effectCount, index, removeNeutral,
                                 values, -1.0f, absolute, false, clamp, -1.0f);
        return true;
    }
    float slots[3];
    // When no values for a new instance result, nothing is created and the call returns false.
    if (!newInstanceValues(key, values, absolute, 0.0f, slots)) {
        return false;
    }
    if (end < 0.0f) {
        start = note->start;
        end = note->end;
    }
    return createEffectInstance(key, &body->effects, nullptr, &body->effectCount,
                                &body->effectCapacity, slots, -1.0f, start, end, clamp) >= 0;
}

bool setLayerEffectValue(LayerEntry* layer, EffectKey key, bool removeNeutral, const float* values,
                         bool absolute, bool liveRefresh) {
    if (layer == nullptr || values == nullptr || !effectKeyKnown(key)) {
        return false;
    }
    // The input list belongs to a layer bound to an audio input device (the
    // inputs come with the MIDI-input area; until then none is bound).
    EffectInstance** list = &layer->effects;
    uint16_t* count = &layer->effectCount;
    uint16_t* capacity = &layer->effectCapacity;
    const int32_t index = findEffectKey(*list, *count, key);
    const EffectInstance* touched = nullptr;
    if (index >= 0) {
        setEffectParameterValues(*list, nullptr, count, index, removeNeutral, values, -1.0f,
                                 absolute, false, true, -1.0f);
        touched = index < *count ? &(*list)[index] : nullptr;
    } else {
        float slots[3];
        if (!newInstanceValues(key, values, absolute, 0.0f, slots)) {
            return false;
        }
        // Layer effects are created with start and end -1. An end not above 0 leaves the frame
        // window unbounded, so they act on all frames of a note.
        const int32_t created =
            createEffectInstance(key, list, nullptr, count, capacity, slots, -1.0f, -1.0f, -1.0f, true);
        if (created < 0) {
            return false;
        }
        // The address is taken after the creation, which may have moved the list.
        touched = &(*list)[created];
    }
    if (liveRefresh && touched != nullptr && editingInputRecording() &&
        gEditingHooks.ensureSoundLoaded != nullptr) {
        gEditingHooks.ensureSoundLoaded(touched);
    }
    return true;
}

bool setLayerEffectValue3(LayerEntry* layer, EffectKey key, bool removeNeutral, float v0, float v1,
                          float v2, bool absolute, bool liveRefresh) {
    const float values[3] = {v0, v1, v2};
    return setLayerEffectValue(layer, key, removeNeutral, values, absolute, liveRefresh);
}

// Succeeds even for a null layer or an effect that is not there, since the layer is without the
// effect either way.
bool removeLayerEffect(LayerEntry* layer, EffectKey key) {
    if (layer != nullptr) {
        const int32_t index = findEffectKey(layer->effects, layer->effectCount, key);
        if (index >= 0) {
            removeEffectInstance(layer->effects, nullptr, &layer->effectCount, index);
        }
    }
    return true;
}

// Sends one parameter change to the first target that applies: the input assignments while inputs
// have learned (state 2), the selected layers, a time region, or the selected notes and groups. It
// returns false only for input it refuses. A missing document or an edit that does not open still
// gives true, so the result does not show that something changed.
bool applyEffectToSelection(EffectKey key, int32_t parameter, float value, bool once,
                            bool removeNeutral, bool absolute) {
    (void)once;
    if (!std::isfinite(value) || parameter < 0 || parameter > 2 || !effectKeyKnown(key)) {
        return false;
    }
    if (roundsToWhole(key.type, parameter)) {
        value = std::round(value);
        // A relative change that rounds to 0 does nothing: 0.4 is refused here, while 0.5 rounds
        // to 1 and goes on.
        if (!removeNeutral && !absolute && value == 0.0f) {
            return false;
        }
    }
    float slots[3];
    valueSlots(parameter, value, slots);
    if (editingMidiLearnState() == 2) {
        assignEffect(key, slots, absolute);
        return true;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return true;
    }
    // A sound's palette is loaded here, on the main thread, before notes play it.
    if ((key.type == kEffectTypeSound || key.type == kEffectTypeCombo) &&
        gEditingHooks.ensureSoundLoaded != nullptr) {
        // A temporary instance that carries just the key and an amount of 100, as no real instance
        // may exist yet. It lives on the stack and is valid only during the hook call.
        EffectParameter amount{};
        amount.value = 100.0f;
        EffectInstance probe{};
        probe.key = key;
        probe.parameters = &amount;
        probe.parameterCount = 1;
        gEditingHooks.ensureSoundLoaded(&probe);
    }
    if (effectTargetsLayers(false)) {
        beginDocumentEdit(false);
        setEffectOnSelectedLayers(key, removeNeutral, slots, absolute);
        if (gEditingHooks.applyLiveEffectValue != nullptr) {
            gEditingHooks.applyLiveEffectValue(key, slots);
        }
        endDocumentEdit();
        ChangedSpan everywhere;
        // Layer effects have no time range, so the playback hears of a change anywhere.
        everywhere.all();
        everywhere.tell(t);
        return true;
    }
    ChangedSpan changed;
    const bool timeEffect = effectIsTimeEffect(key, false);
    NoteGroupNode* selection = gCurrentSelection;
    // A region is used when no notes are selected, and also when notes are selected but the time
    // range is active.
    if (selection == nullptr || selection->noteCount == 0 || timeRangeActive()) {
        if (!beginRangeEdit(false, key.type == kEffectTypeReverse)) {
            return true;
        }
        float start = 0.0f;
        float end = 0.0f;
        selectionRangeForEffects(nullptr, &start, &end);
        // The step time of -1 and the null list make setRegionEffect use the selection range and
        // the selected layers. The start and end read above serve only the retiming and the
        // changed span.
        setRegionEffect(-1.0f, key, removeNeutral, slots, absolute, false, kNoEffectRegion,
                        nullptr, 0, false, -1.0f);
        if (timeEffect) {
            const int32_t own = selection != nullptr ? noteGroupTrack(selection) : -1;
            retimeNotesInRange(start, end, own >= 0 ? own : t);
        }
        endRangeEdit(timeEffect && sortAfterTimeEffect());
        markNotesForRerender(t);
        changed.add(start, end);
    } else {
        gCutAtRangeEdges = false;
        if (!beginNoteEdit(0, false, false, false, nullptr)) {
            return true;
        }
        // Read again because opening the edit may replace the current selection.
        selection = gCurrentSelection;
        // An inverted range, so that updateSelectionRange can build it anew from the retimed notes
        // after the loop.
        if (timeEffect && selection != nullptr) {
            selection->startTime = kRangeUnsetStart;
            selection->endTime = -1.0f;
        }
        TrackRecord& record = gTracks[t];
        const uint32_t total = selection != nullptr ? selection->noteCount : 0;
        for (uint32_t k = 0; k < total; ++k) {
            const uint32_t index = selection->noteIndices[k];
            // An index past the end of the note list is skipped.
            if (index >= record.noteLists[0].count) {
                continue;
            }
            NoteRecord& note = record.noteLists[0].notes[index];
            if (!noteTakesEffect(note, t, key)) {
                continue;
            }
            NoteBody* body = note.body;
            const int32_t at = findEffectKey(body->effects, body->effectCount, key);
            if (at >= 0) {
                setEffectParameterValues(body->effects, nullptr, &body->effectCount, at,
                                         removeNeutral, slots, -1.0f, absolute, false, true, -1.0f);
            } else {
                // A new instance covers the part of the note inside the selection: a note from 2
                // to 5 in a selection from 1 to 3 gets 2 to 3. Without an overlap it covers the
                // whole note. The same happens for a time effect while the selection holds its
                // seeds, as the end then becomes -1.
                float start = std::max(note.start, selection->startTime);
                float end = std::min(note.end, selection->endTime);
                if (end < 0.0f || end <= start) {
                    start = note.start;
                    end = note.end;
                }
                // Each note starts from a fresh copy, since the offset is written in place and
                // would otherwise add up from note to note.
                float created[3] = {slots[0], slots[1], slots[2]};
                if (!absolute) {
                    offsetNeutralEffectValues(key.type, created);
                }
                (void)createEffectInstance(key, &body->effects, nullptr, &body->effectCount,
                                           &body->effectCapacity, created, -1.0f, start, end, true);
            }
            if (timeEffect) {
                // Starts at -1 for every note, so no search position carries over from the one
                // before.
                int32_t cursor = -1;
                retimeNote(&note, t, &cursor);
            }
            markRendered(body);
            changed.add(note.start, note.end);
            setProgress(static_cast<int32_t>(100 * (k + 1) / std::max<uint32_t>(total, 1)), nullptr);
        }
        forEachMarkedGroup(t, key, [&](AudioGroup* group) {
            setGroupEffectValues(group, key, removeNeutral, slots, true, absolute);
            retimeGroupNotes(group, t, timeEffect);
            if (timeEffect) {
                // Comes before the changed span is read, so that the group's new times are the
                // ones added.
                recomputeGroupSpan(t, group);
            }
            changed.add(group->start, group->end);
        });
        if (timeEffect) {
            // Replaces the seeds set before the loop, and must do so before the edit is closed.
            updateSelectionRange();
            endNoteEdit(false, nullptr, sortAfterTimeEffect());
        } else {
            endNoteEdit(false, nullptr, false);
        }
    }
    if (timeEffect) {
        gTimeEffectsChanged = true;
        if (changed.any) {
            changed.all();   // retimed notes may have moved anywhere
        }
    }
    changed.tell(t);
    return true;
}

// Takes the same four routes as applyEffectToSelection, in the same order, so an effect is removed
// from the kind of target it would have been set on.
void removeEffectFromSelection(EffectKey key, bool once) {
    (void)once;
    if (editingMidiLearnState() == 2) {
        unassignEffect(key);
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    if (effectTargetsLayers(false)) {
        beginDocumentEdit(false);
        removeEffectFromSelectedLayers(key);
        if (gEditingHooks.cancelLiveEffect != nullptr) {
            gEditingHooks.cancelLiveEffect(key);
        }
        endDocumentEdit();
        ChangedSpan everywhere;
        everywhere.all();
        everywhere.tell(t);
        return;
    }
    ChangedSpan changed;
    const bool timeEffect = effectIsTimeEffect(key, false);
    NoteGroupNode* selection = gCurrentSelection;
    TrackRecord& record = gTracks[t];
    if (selection == nullptr || selection->noteCount == 0 || timeRangeActive()) {
        if (!beginRangeEdit(false, false)) {
            return;
        }
        float start = 0.0f;
        float end = 0.0f;
        selectionRangeForEffects(nullptr, &start, &end);
        uint16_t* ids = nullptr;
        int32_t count = 0;
        const bool all = selectedLayerIds(t, &ids, &count) != 0;
        // With a pass count of 1 a wider region is split first. If it covers layers 1, 2, 3 and
        // only 2 is selected, the copy for 2 is removed below and 1 and 3 keep the effect.
        const uint16_t index = findEffectRegion(key, t, ids, count, all, 1);
        // findEffectRegion copies what it needs from the ids, so they are freed here, unlike a
        // list given to setRegionEffect.
        std::free(ids);
        if (index != kNoEffectRegion && index < record.effectRegionCount) {
            removeEffectInstance(record.effectRegions, regionLayers(record),
                                 &record.effectRegionCount, index);
        }
        if (timeEffect) {
            retimeNotesInRange(start, end, t);
        }
        endRangeEdit(timeEffect);
        markNotesForRerender(t);
        changed.add(start, end);
    } else {
        gCutAtRangeEdges = false;
        if (!beginNoteEdit(0, false, false, false, nullptr)) {
            return;
        }
        selection = gCurrentSelection;
        if (timeEffect && selection != nullptr) {
            selection->startTime = kRangeUnsetStart;
            selection->endTime = -1.0f;
        }
        const uint32_t total = selection != nullptr ? selection->noteCount : 0;
        for (uint32_t k = 0; k < total; ++k) {
            const uint32_t index = selection->noteIndices[k];
            if (index >= record.noteLists[0].count) {
                continue;
            }
            NoteRecord& note = record.noteLists[0].notes[index];
            // Unlike noteTakesEffect this does not ask whether the effect suits an unpitched body,
            // so an instance found on one can still be removed.
            if (note.body == nullptr || !note.isNoteActive(t, false, false) ||
                (note.audioGroupId != 0 && audioGroupAncestorFlagged(record, note.audioGroupId))) {
                continue;
            }
            removeNoteEffectByKey(note.body, key);
            if (timeEffect) {
                int32_t cursor = -1;
                retimeNote(&note, t, &cursor);
            }
            markRendered(note.body);
            changed.add(note.start, note.end);
        }
        std::vector<int32_t> emptied;
        forEachMarkedGroup(t, key, [&](AudioGroup* group) {
            // Added before the removal, while the group still has the span the effect played over.
            changed.add(group->start, group->end);
            removeGroupEffectByKey(group, key);
            retimeGroupNotes(group, t, timeEffect);
            if (timeEffect) {
                recomputeGroupSpan(t, group);
            }
            // Only the ids are collected here. Removing a group during the walk would free or
            // unlink nodes that the visit and the walk are still using.
            if ((group->flags & kAudioGroupFlagEffectsOnly) != 0 && group->effectCount == 0) {
                emptied.push_back(group->id);
            }
        });
        for (const int32_t id : emptied) {
            removeAudioGroup(record, id);
        }
        if (timeEffect) {
            updateSelectionRange();
        }
        endNoteEdit(false, nullptr, timeEffect);
    }
    if (timeEffect) {
        gTimeEffectsChanged = true;
        if (changed.any) {
            changed.all();   // retimed notes may have moved anywhere
        }
    }
    changed.tell(t);
}

// Puts the saved parameter values of one effect back on the notes: those of the selection, those
// in its time range, or all notes of the document. Region, layer and group effects are not
// touched.
void restoreSetEffectValues(EffectKey key, bool saveUndo) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const NoteGroupNode* selection = gCurrentSelection;
    NoteGroupNode* group = nullptr;
    int32_t groupKey = -1;
    bool allNotes = false;
    if (selection == nullptr || selection->noteCount == 0 || timeRangeActive()) {
        // The range is used only when it has a length. The notes in it are gathered in a temporary
        // group, which must be deleted by its key at the end.
        if (selection != nullptr && selection->endTime >= 0.0f &&
            selection->endTime > selection->startTime) {
            groupKey = collectNotesInRange(static_cast<uint16_t>(t), selection->startTime,
                                           selection->endTime, false, false, 0, false, false, false);
            group = groupKey >= 0 ? findNoteGroup(groupKey) : nullptr;
        }
        // Without a usable range, or when no group came of it, the restore covers every note of
        // the document.
        allNotes = group == nullptr;
    }
    gCutAtRangeEdges = false;
    if (beginNoteEdit(0, allNotes, false, saveUndo, group)) {
        TrackRecord& record = gTracks[t];
        const auto restore = [&](uint32_t index) {
            if (index >= record.noteLists[0].count) {
                return;
            }
            NoteRecord& note = record.noteLists[0].notes[index];
            if (note.body == nullptr || !note.isNoteActive(t, false, false)) {
                return;
            }
            const int32_t at = findEffectKey(note.body->effects, note.body->effectCount, key);
            if (at < 0) {
                return;
            }
            EffectInstance& instance = note.body->effects[at];
            // An instance without saved values keeps its current ones. The saved array must hold
            // at least parameterCount entries.
            for (int32_t p = 0; p < instance.parameterCount && instance.savedParameters != nullptr; ++p) {
                instance.parameters[p].value = instance.savedParameters[p].value;
            }
            markRendered(note.body);
        };
        // The temporary group has priority over the selection, whose own notes need not be the
        // ones in the time range.
        const NoteGroupNode* notes = group != nullptr ? group : gCurrentSelection;
        if (allNotes) {
            for (uint32_t i = 0; i < record.noteLists[0].count; ++i) {
                restore(i);
            }
        } else if (notes != nullptr) {
            for (uint32_t k = 0; k < notes->noteCount; ++k) {
                restore(notes->noteIndices[k]);
            }
        }
        endNoteEdit(false, group, false);
    }
    // Runs even when the edit did not open, so the temporary group does not stay behind. It comes
    // after endNoteEdit, which still uses the group.
    if (groupKey >= 0) {
        deleteNoteGroup(groupKey);
    }
}
