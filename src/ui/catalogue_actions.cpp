// Applying, stepping, dragging and auditioning catalogue effects from the
// sliders of the catalogue panels, and the current and hovered effect.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_creation.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/effect_values.h"
#include "editing/instrument_sounds.h"
#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "ui/catalogue_panel.h"
#include "ui/popup_menu.h"
#include "view/current_effect.h"
#include "view/editor_input.h"
#include "view/view.h"

// A type of kEffectTypeNone means that no audition runs; the parameter and value below count only
// while a key is set. The value is kept because commitAuditionOnRelease takes the audition off and
// applies the same value again as a real edit.
EffectKey gAuditionKey{kEffectTypeNone, 0, 0};
uint8_t gAuditionParam = 0;
float gAuditionValue = 0.0f;
// Set to 1 once an audition was kept, so that the same release goes on to play the selection in
// onCatalogueControlEvent. A plain press clears it again.
uint8_t gCatalogueRowPressed = 0;
// Marks a release that came shortly after another click. The next toggle consumes it, so that a
// quick second click does not switch an active slider off.
uint8_t gCatalogueDoubleClick = 0;
// Optional hook for starting playback; while it is null, startSelectionPlayback falls back to
// togglePlayback.
void (*gCatalogueStartPlayback)() = nullptr;

namespace {

// Measured in slider positions (0 to 1), not in the effect's own units.
constexpr float kNeutralTolerance = 0.005f;
constexpr int32_t kStepIntervalMs = 100;
constexpr int32_t kEditModeDrawSound = 5;
constexpr uint16_t kRowGhost = 0x0040;
// Stands for "no parameter" in the unsigned parameter field of CurrentEffectRef, where the -1 of
// sliderParameter does not fit.
constexpr uint8_t kNoParameter = 255;

// What the audition changed, so that its end gives back what was there.
struct AuditionNote {
    // Position in note list 0 of the snapshot's track. It can go stale, so removeAuditionInstance
    // checks it again before use.
    uint32_t index;
    // False marks a selected note that did not hold the effect: ending the audition removes the
    // effect there instead of restoring values.
    bool had;
    uint8_t count;
    float values[kMaxEffectParameters];
};
// Filled either with notes or with one region, never both: takeAuditionSnapshot looks at regions
// only when no notes are selected. The default value, with track -1, means that nothing was
// recorded.
struct AuditionSnapshot {
    int32_t track = -1;
    std::vector<AuditionNote> notes;
    int32_t region = -1;   // a region of the key over the range that was there, -1 none
    uint8_t regionCount = 0;
    float regionValues[kMaxEffectParameters] = {};
};
AuditionSnapshot gAudition;

// The slider drag's state, hung on the panel drag.
struct SliderDragState {
    uint8_t appliedOnce;
    // Set when the undo point covers more than kManyDragNotes notes. The drag then moves only the
    // slider and applies the value once the pointer rests.
    uint8_t manyNotes;
    uint8_t started;
    // Set once the drag was turned down for want of a layer, so that the message appears once per
    // drag and not on each move.
    uint8_t refused;
    // Moves up to the pointer only when a step was applied; until then the distance keeps adding
    // up, and small moves are not lost.
    int32_t startX;
    // Slider position at the press. Only the many-notes preview needs it, as it computes an
    // absolute position.
    float startValue;
    // Pointer position of the previous handled move; an equal x on the next one means that the
    // pointer rests.
    int32_t lastX;
};
// Time of the last handled step, shared by all slider drags.
int32_t gStepClock = 0;
// Tells clearHoveredEffect that a hover was set during the current pointer move and has to survive
// it.
bool gHoverChangedThisMove = false;

bool assignmentMode() { return editingMidiLearnState() != 0; }
bool layerTargeting() { return effectTargetsLayers(false); }

bool notesSelected() { return gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0; }

bool selectionExists() { return hasSelection(true); }

// Guards the automatic starts of playback: a plain run that is already going is left alone, while
// a loop may be started over.
bool playingStoppedOrLooping() { return !isPlaying(false, nullptr, nullptr, nullptr) || isLoopPlaying(); }

void startSelectionPlayback() {
    if (gCatalogueStartPlayback != nullptr) {
        // The hook decides for itself what to do during playback. The toggle below is called only
        // while nothing plays, since it would otherwise act on the running playback.
        gCatalogueStartPlayback();
    } else if (!isPlaying(false, nullptr, nullptr, nullptr)) {
        togglePlayback(-1.0f, -1.0f, false, nullptr);
    }
}

// A row inside a catalogue group also has a parent, so a parent alone proves nothing: it must be
// an item row whose key is a combo's.
bool isMemberRow(const PanelRow* row) {
    return row != nullptr && row->parent != nullptr && row->parent->kind == kRowCatalogueItem &&
           catalogueKeyOfRow(row->parent->key).type == kEffectTypeCombo;
}

// The three slider ids are consecutive, so the offset is the parameter: kIdCatalogueSlider + 2
// gives 2, and + 3 gives -1 like any other control.
int32_t sliderParameter(const PanelControl* slider) {
    return slider != nullptr && slider->id >= kIdCatalogueSlider && slider->id < kIdCatalogueSlider + 3
               ? static_cast<int32_t>(slider->id - kIdCatalogueSlider)
               : -1;
}

// Returns before writing comboOut when the row is no member, so callers must initialise their
// pointer to null.
ComboMember* memberOfRow(const PanelRow* row, CatalogueEntry** comboOut) {
    if (!isMemberRow(row)) {
        return nullptr;
    }
    CatalogueEntry* combo = findCatalogueEntryMutable(catalogueKeyOfRow(row->parent->key));
    if (comboOut != nullptr) {
        *comboOut = combo;
    }
    return findEffectInList(combo, catalogueKeyOfRow(row->key));
}

// For a member the reference names both the combo and the member; for a plain entry the member
// part is explicitly none, which toggleCurrentEffectRow relies on to tell the two apart.
void makeCurrent(const PanelRow* row, int32_t parameter) {
    if (isMemberRow(row)) {
        gCurrentEffect = CurrentEffectRef{catalogueKeyOfRow(row->parent->key), catalogueKeyOfRow(row->key), 0.0f,
                                          static_cast<uint8_t>(parameter < 0 ? kNoParameter : parameter)};
        if (const ComboMember* member = memberOfRow(row, nullptr)) {
            // The time span stays 0 unless the member has a descriptor for this very parameter; a
            // parameter of -1 must not index the array.
            if (member->descriptors != nullptr && parameter >= 0 && parameter < member->descriptorCount) {
                gCurrentEffect.envelopeTimeSpan = member->descriptors[parameter].envelopeTimeSpan;
            }
        }
    } else {
        gCurrentEffect = CurrentEffectRef{catalogueKeyOfRow(row->key), kNoCurrentEffect.member, 0.0f,
                                          static_cast<uint8_t>(parameter < 0 ? kNoParameter : parameter)};
    }
}

// The region the current effect shows when no notes are selected.
void showRegionOfCurrentEffect() {
    if (notesSelected()) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    // This can replace what makeCurrent has just set: selectEffectForRange keeps the current
    // effect if a region of it matches, otherwise takes the first matching region, and deselects
    // when there is none.
    const int32_t index = selectEffectForRange(record.effectRegions,
                                               static_cast<const LayerIdList*>(record.effectRegionStore),
                                               record.effectRegionCount);
    if (index >= 0 && index < record.effectRegionCount) {
        setCurrentEffect(&record.effectRegions[index], -1, 0, index);
    }
}

bool sameInstanceKey(const EffectInstance& instance, EffectKey key) {
    return instance.key.type == key.type && instance.key.id == key.id && instance.key.soundIdHigh == key.soundIdHigh;
}

// With a time selection both edges may differ by up to 0.001, which absorbs rounding: a selection
// from 2 to 4 matches a region from 2.0005 to 4 but not one from 2.002. Without one, only the
// region spanning 0 to 999999 matches; those are stored constants, so they are compared exactly.
bool regionOverRange(const EffectInstance& region) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr && selection->endTime >= 0.0f && selection->startTime >= 0.0f) {
        return std::fabs(region.start - selection->startTime) <= 0.001f &&
               std::fabs(region.end - selection->endTime) <= 0.001f;
    }
    return region.start == 0.0f && region.end == 999999.0f;
}

// What the selection holds of the key before an audition.
void takeAuditionSnapshot(EffectKey key) {
    // Cleared first, so that an early return leaves track -1 and no old notes, which
    // removeAuditionInstance takes as nothing to restore.
    gAudition = AuditionSnapshot{};
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    gAudition.track = t;
    // Held while bodies and regions are read, up to the end of the function.
    TrackDataLock lock;
    TrackRecord& record = gTracks[t];
    if (notesSelected()) {
        const NoteList& list = record.noteLists[0];
        gAudition.notes.reserve(gCurrentSelection->noteCount);
        for (uint32_t k = 0; k < gCurrentSelection->noteCount; ++k) {
            const uint32_t index = gCurrentSelection->noteIndices[k];
            // Such notes are left out of the snapshot altogether, so the end of the audition does
            // not touch them through it.
            if (index >= list.count || list.notes[index].body == nullptr) {
                continue;
            }
            const NoteBody* body = list.notes[index].body;
            // Recorded even when the effect is absent: had = false is what later tells the removal
            // to strip the audition from this note.
            AuditionNote saved{index, false, 0, {}};
            const int32_t at = findEffectKey(body->effects, body->effectCount, key);
            if (at >= 0) {
                const EffectInstance& instance = body->effects[at];
                saved.had = true;
                // Limits the copy to the fixed array of the snapshot; restoreValues uses the same
                // count.
                saved.count = std::min<uint8_t>(instance.parameterCount, kMaxEffectParameters);
                for (uint8_t p = 0; p < saved.count; ++p) {
                    saved.values[p] = instance.parameters[p].value;
                }
            }
            gAudition.notes.push_back(saved);
        }
        // With notes selected the regions are not recorded, so gAudition.region stays -1.
        return;
    }
    for (int32_t r = 0; r < record.effectRegionCount && record.effectRegions != nullptr; ++r) {
        const EffectInstance& region = record.effectRegions[r];
        // The first region with this key over the range is the one that is recorded.
        if (sameInstanceKey(region, key) && regionOverRange(region)) {
            gAudition.region = r;
            gAudition.regionCount = std::min<uint8_t>(region.parameterCount, kMaxEffectParameters);
            for (uint8_t p = 0; p < gAudition.regionCount; ++p) {
                gAudition.regionValues[p] = region.parameters[p].value;
            }
            break;
        }
    }
}

// Bounded by the snapshot's count and by the instance's present count, whichever is smaller. The
// saved parameters, where there are any, get the same values, so that the two sets do not drift
// apart.
void restoreValues(EffectInstance& instance, const float* values, uint8_t count) {
    for (uint8_t p = 0; p < count && p < instance.parameterCount; ++p) {
        instance.parameters[p].value = values[p];
        if (instance.savedParameters != nullptr) {
            instance.savedParameters[p].value = values[p];
        }
    }
}

// Takes the audition's instance off again: the notes that held the effect
// before keep it with their own values.
void removeAuditionInstance() {
    // The key global is read but not cleared here: commitAuditionOnRelease still needs it to apply
    // the effect again, and endAudition clears it afterwards.
    const EffectKey key = gAuditionKey;
    const int32_t t = gAudition.track;
    // Decides between two ways: if nothing held the effect before, a plain removal from the
    // selection is enough; otherwise each recorded note and the region are handled one by one.
    bool anyHad = gAudition.region >= 0;
    for (const AuditionNote& note : gAudition.notes) {
        anyHad = anyHad || note.had;
    }
    // The flag is off during the removal and gets its old value back at the end, so a drag that
    // has it set finds it unchanged.
    const bool cut = gCutAtRangeEdges.exchange(false);
    if (!anyHad || t < 0 || t >= gTrackCount) {
        // Also the way out when the snapshot has no track or its track no longer exists; it works
        // on the present selection, not on the recorded notes.
        removeEffectFromSelection(key, true);
    } else {
        TrackDataLock lock;
        TrackRecord& record = gTracks[t];
        NoteList& list = record.noteLists[0];
        for (const AuditionNote& saved : gAudition.notes) {
            // The list may have shrunk since the snapshot, or the note may have lost its body.
            if (saved.index >= list.count || list.notes[saved.index].body == nullptr) {
                continue;
            }
            NoteBody* body = list.notes[saved.index].body;
            if (saved.had) {
                const int32_t at = findEffectKey(body->effects, body->effectCount, key);
                if (at >= 0) {
                    restoreValues(body->effects[at], saved.values, saved.count);
                }
            } else {
                (void)removeNoteEffectByKey(body, key);
            }
            // Only bodies that have voices are marked as edited.
            if (body->voices != nullptr) {
                markBodyEdited(body);
            }
        }
        // Indices shift when regions are added or removed, so the key is compared before values
        // are written to the region at the recorded place.
        if (gAudition.region >= 0 && gAudition.region < record.effectRegionCount &&
            sameInstanceKey(record.effectRegions[gAudition.region], key)) {
            restoreValues(record.effectRegions[gAudition.region], gAudition.regionValues, gAudition.regionCount);
            markNotesForRerender(t);
        }
        editingInvalidateNoteRenders(-1, false);
    }
    gCutAtRangeEdges = cut;
    // The snapshot is used up; a second call would find no old holders and take the plain removal.
    gAudition = AuditionSnapshot{};
}

void endAudition() {
    if (gAuditionKey.type == kEffectTypeNone) {
        return;
    }
    // Must come before the key is cleared, because the removal reads gAuditionKey.
    removeAuditionInstance();
    gAuditionKey = EffectKey{kEffectTypeNone, 0, 0};
    requestEffectPanelsRebuild();
}

// Row and parameter must both match: another slider of the same effect does not count. Member rows
// are excluded because they are never auditioned.
bool rowIsAuditioned(const PanelRow* row, int32_t parameter) {
    return row != nullptr && gAuditionKey.type != kEffectTypeNone && !isMemberRow(row) &&
           sameEffectKey(catalogueKeyOfRow(row->key), gAuditionKey) && parameter == gAuditionParam;
}

// The audition's slider in the panels (PanelLock held), nullptr when gone.
PanelControl* auditionSlider() {
    int32_t count = 0;
    // The returned array belongs to this function and is freed below; the panels it points to are
    // not. The slider found lies in a live panel, so it may be used only as long as the caller
    // holds the lock.
    SidePanel** panels = panelsInTypeRange(kPanelLevel, kPanelPresets, &count);
    PanelControl* found = nullptr;
    const uint64_t key = catalogueRowKey(gAuditionKey);
    for (int32_t i = 0; i < count && found == nullptr; ++i) {
        for (uint32_t r = 0; r < panels[i]->rowCount && found == nullptr; ++r) {
            PanelRow& row = panels[i]->rows[r];
            PanelRow* candidates[1] = {&row};
            // The entries of a group are its sub-rows; other rows are compared directly.
            if (row.kind == kRowCatalogueGroup) {
                for (uint32_t s = 0; s < row.subRowCount && found == nullptr; ++s) {
                    if (row.subRows[s].key == key) {
                        found = findRowControl(&row.subRows[s], kIdCatalogueSlider + gAuditionParam);
                    }
                }
            } else if (candidates[0]->key == key) {
                found = findRowControl(candidates[0], kIdCatalogueSlider + gAuditionParam);
            }
        }
    }
    std::free(panels);
    return found;
}

void saveEntryUndoPoint(SliderDragState* state) {
    NoteIndexSet set{};
    (void)captureNotesInRange(&set, nullptr);
    // Notes a step changes: those captured, or the selected ones when the range captured none.
    const int64_t notes = std::max<int64_t>(set.count, gCurrentSelection != nullptr ? gCurrentSelection->noteCount : 0);
    // Done before the recording check, so that a drag during input recording also learns that many
    // notes are affected.
    if (state != nullptr && notes > kManyDragNotes) {
        state->manyNotes = 1;
    }
    if (editingInputRecording()) {
        // No undo point is saved while input is recorded, so the captured set is released here
        // instead of being handed to saveUndoPoint.
        freeNoteIndexSet(&set);
        return;
    }
    (void)saveUndoPoint(&set, false, -1, false, false);
}

// Runs f with the panel mutex released (handlers work on copies).
template <typename F>
void withoutPanelLock(F f) {
    // The mutex may be held several levels deep, so all levels are given up and exactly as many
    // are retaken. While f runs, other threads can change the panels: pointers into live panels
    // must be looked up again afterwards.
    const int32_t depth = gInputDevicesMutex != nullptr ? gInputDevicesMutex->releaseAll() : 0;
    f();
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->retake(depth);
    }
}

}  // namespace

// Maps the pointer to the thumb's centre. A track 111 wide has a thumb of 11 and 100 usable
// pixels, so x = left + 30 gives (30 - 5.5) / 100 = 0.245; the first and last half thumb clamp to
// 0 and 1. Narrow tracks use a quarter of their width as thumb, which meets the fixed 11 at a
// width of 44.
float catalogueSliderPosition(int32_t x, const RenderRect& track) {
    const int32_t width = track.right - track.left;
    const float thumb = width > 43 ? 11.0f : width / 4.0f;
    const float usable = width - thumb;
    // A track without width would otherwise lead to a division by zero.
    if (usable <= 0.0f) {
        return 0.0f;
    }
    return std::clamp((x - thumb / 2.0f - track.left) / usable, 0.0f, 1.0f);
}

// Returns the index of the region to show and brings the current effect in line with it. Regions
// must lie over the selected range and fit the selected layers. The region list may be null, which
// counts as empty.
int32_t selectEffectForRange(const EffectInstance* regions, const LayerIdList* layerLists, int32_t count) {
    int32_t first = -1;
    for (int32_t r = 0; r < count && regions != nullptr; ++r) {
        const uint16_t* ids = layerLists != nullptr ? layerLists[r].ids : nullptr;
        const int32_t idCount = layerLists != nullptr ? layerLists[r].count : 0;
        if (!regionOverRange(regions[r]) || !layerListMatchesSelection(ids, idCount)) {
            continue;
        }
        // A region of the effect that is already current wins over earlier ones, so that the
        // choice does not jump while several regions share a range.
        if (hasCurrentEffect() && regions[r].key.type == gCurrentEffect.effect.type &&
            regions[r].key.id == gCurrentEffect.effect.id) {
            (void)clearEffectHandles(false);
            return r;
        }
        // Remembered only; the loop goes on, since a later region may belong to the current
        // effect.
        if (first < 0) {
            first = r;
        }
    }
    if (first >= 0) {
        gCurrentEffect = CurrentEffectRef{regions[first].key, kNoCurrentEffect.member, 0.0f, 0};
        (void)clearEffectHandles(false);
        return first;
    }
    (void)deselectCurrentEffect(true);
    return -1;
}

// Returns true only if an effect was current. The hover and the handles are cleared in either
// case, the hover only on request.
bool deselectCurrentEffect(bool alsoHovered) {
    if (alsoHovered) {
        TrackDataLock lock;
        gHoveredEffect = kNoCurrentEffect;
        gHoverHighlightChanged = 1;
    }
    (void)clearEffectHandles(false);
    if (!hasCurrentEffect()) {
        return false;
    }
    gCurrentEffect = kNoCurrentEffect;
    requestEffectPanelsRebuild();
    return true;
}

void clearHoveredEffect() {
    // The hover was set during this very move: keep it once and use up the mark, so that the next
    // call can clear it.
    if (gHoverChangedThisMove) {
        gHoverChangedThisMove = false;
        return;
    }
    if (gHoveredEffect.effect.type == kEffectTypeNone) {
        return;
    }
    // While an effect is current, a hovered list in a panel outside the range from kPanelLevel to
    // kPanelPresets keeps the hover as it is.
    if (hasCurrentEffect()) {
        PanelLock lock;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            const SidePanel& panel = gSidePanels[p];
            if ((panel.flags & kPanelListHovered) != 0 && (panel.type < kPanelLevel || panel.type > kPanelPresets)) {
                return;
            }
        }
    }
    // The panel lock has been released by now. Track data is never locked here with the panel lock
    // held, matching the order kept in hoverCatalogueSlider.
    TrackDataLock lock;
    gHoveredEffect = kNoCurrentEffect;
    gHoverHighlightChanged = 1;
}

// Returns false only when the click is not meant for the current effect (assignment, layer
// targeting, no row), which lets the caller go on to change the value. Otherwise true, even if the
// entry no longer exists.
bool toggleCurrentEffectRow(PanelControl* slider) {
    if (assignmentMode() || layerTargeting() || slider == nullptr || slider->ownerRow == nullptr) {
        return false;
    }
    PanelRow* row = slider->ownerRow;
    clearRowsSelectedOfKind(kRowCatalogueItem);
    const bool member = isMemberRow(row);
    // A combo's own slider does not count as current while one of its members is: clicking it then
    // selects the combo itself rather than switching it off.
    const bool isCurrent = (slider->flags & kControlActiveSlider) != 0 &&
                           (member || gCurrentEffect.member.type == kEffectTypeNone);
    if (isCurrent) {
        if (member) {
            // Only the member is let go; its combo stays the current effect.
            gCurrentEffect.member = kNoCurrentEffect.member;
        } else {
            gCurrentEffect = kNoCurrentEffect;
        }
        slider->flags &= static_cast<uint16_t>(~kControlActiveSlider);
        (void)clearEffectHandles(false);
    } else if (findCatalogueEntry(catalogueKeyOfRow(member ? row->parent->key : row->key)) != nullptr) {
        slider->flags |= kControlActiveSlider;
        makeCurrent(row, sliderParameter(slider));
        // Comes after makeCurrent, because the region search prefers the effect that is current at
        // that moment.
        showRegionOfCurrentEffect();
    }
    requestEffectPanelsRebuild();
    return true;
}

// Unless always is set, a value of 0 means "choose one": mode 0 takes the parameter's default,
// other modes its step. A caller that really wants 0 must set always. The result is false if the
// entry is unknown or nothing could be applied.
bool applyCatalogueEffect(PanelRow* row, int32_t parameter, float value, int32_t mode, bool a, bool always, bool b) {
    if (row == nullptr || parameter < 0 || parameter >= kMaxCatalogueParameters) {
        return false;
    }
    const EffectKey key = catalogueKeyOfRow(row->key);
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr) {
        return false;
    }
    if (!always && value == 0.0f) {
        const bool known = entry->descriptors != nullptr && parameter < entry->descriptorCount;
        if (mode == 0) {
            // During an assignment the value at the slider's right end is used instead of the
            // default.
            value = assignmentMode() ? sliderToEffectParam(key, parameter, 1.0f, true)
                                     : (known ? entry->descriptors[parameter].defaultValue : 0.0f);
        } else if (known) {
            value = entry->descriptors[parameter].step;
        }
    }
    if (!applyEffectToSelection(key, parameter, value, a, b, mode != 1)) {
        return false;
    }
    // With notes selected and no effect current, applying does not make this one current; neither
    // does it in assignment or layer targeting mode.
    if ((!hasCurrentEffect() && notesSelected()) || assignmentMode() || layerTargeting()) {
        requestEffectPanelsRebuild();
        return true;
    }
    makeCurrent(row, parameter);
    (void)clearEffectHandles(false);
    showRegionOfCurrentEffect();
    requestEffectPanelsRebuild();
    return true;
}

// x is a slider position if absolute is set, otherwise a difference. Returns whether something
// changed, and dragCatalogueSlider moves its starting point only then.
bool stepCatalogueSlider(PanelRow* row, PanelControl* slider, float x, bool absolute, bool a, bool b) {
    const int32_t parameter = sliderParameter(slider);
    if (row == nullptr || parameter < 0) {
        return false;
    }
    if (isMemberRow(row)) {
        CatalogueEntry* combo = nullptr;
        ComboMember* member = memberOfRow(row, &combo);
        if (member == nullptr || combo == nullptr || parameter >= member->descriptorCount) {
            return false;
        }
        float& position = member->descriptors[parameter].position;
        // A member's value lives in the combo's own descriptor, so it is changed there and the
        // combo is refreshed, without going through the selection. A position of 0.95 stepped by
        // 0.1 stops at 1.
        position = std::clamp(absolute ? x : position + x, 0.0f, 1.0f);
        (void)refreshComboEffect(combo->key);
        requestEffectPanelsRebuild();
        return true;
    }
    const EffectKey key = catalogueKeyOfRow(row->key);
    const float value = sliderToEffectParam(key, parameter, x, absolute);
    // A difference too small to yield a value is reported as not applied, so the drag can let it
    // grow. With b set, 0 is a value like any other and is passed on with always set.
    if (value == 0.0f && !b) {
        return false;
    }
    const bool applied = applyCatalogueEffect(row, parameter, value, 1, a, b, b);
    requestEffectPanelsRebuild();
    return applied;
}

// Turns a running audition into an edit, in a fixed order: take the audition off, save the undo
// point, apply the value again. Saved any earlier, the undo point would hold the audition. Without
// an audition only the undo point is saved, which is what the first move of a drag needs.
// dragState may be null; otherwise it must point to a SliderDragState.
void commitAuditionOnRelease(PanelControl* slider, uint8_t* dragState) {
    auto* state = reinterpret_cast<SliderDragState*>(dragState);
    markDocumentModified(false, -1);
    gCatalogueRowPressed = 0;
    PanelRow* row = slider != nullptr ? slider->ownerRow : nullptr;
    const int32_t parameter = sliderParameter(slider);
    const bool auditioned = rowIsAuditioned(row, parameter);
    if (auditioned) {
        removeAuditionInstance();
    }
    if (!assignmentMode() && !layerTargeting()) {
        if (isMemberRow(row)) {
            (void)saveUndoPoint(nullptr, false, -1, false, false);
        } else {
            saveEntryUndoPoint(state);
        }
    }
    if (!auditioned) {
        return;
    }
    {
        // One lock spans the application and the sorting, so that no other thread sees the notes
        // in between.
        TrackDataLock lock;
        (void)applyEffectToSelection(gAuditionKey, gAuditionParam, gAuditionValue, false, false, true);
        const int32_t t = resolveTrack(-1);
        if (t >= 0) {
            (void)sortTrackNotes(t, 0, false);
        }
    }
    const CurrentEffectRef auditionRef{gAuditionKey, kNoCurrentEffect.member, 0.0f, gAuditionParam};
    // Replaces a current effect but does not create one where there was none.
    if (hasCurrentEffect()) {
        gCurrentEffect = auditionRef;
    }
    {
        TrackDataLock lock;
        gHoveredEffect = auditionRef;
        gHoverHighlightChanged = 1;
    }
    if (slider != nullptr) {
        slider->sliderPart = 1;
    }
    gAuditionKey = EffectKey{kEffectTypeNone, 0, 0};
    requestEffectPanelsRebuild();
    // Set again after being cleared above: the release handler that called this sees it and plays
    // the selection.
    gCatalogueRowPressed = 1;
}

// A false result leaves the event to the caller. Pressing opens menus and starts row drags;
// releasing or double-clicking changes values. The numbered steps depend on their order, since
// earlier ones set or clear the press state that later ones test.
bool onCatalogueControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                             uint64_t rowKey, uint64_t subKey, PanelControl* control) {
    if (control == nullptr || control->ownerRow == nullptr) {
        return false;
    }
    PanelRow* row = control->ownerRow;
    const EffectKey key = catalogueKeyOfRow(row->key);
    const bool member = isMemberRow(row);
    // 1. The context menus.
    if (right) {
        // The menu opens on the press; the matching release is only swallowed.
        if (release) {
            return true;
        }
        if (member) {
            buildContextMenu(12, x, y, row->parent->key, comboMemberIndex(catalogueKeyOfRow(row->parent->key), key));
        } else if (key.type == kEffectTypeCombo) {
            buildContextMenu(11, x, y, row->key, -1);
        } else if (key.type == kEffectTypeSound && !isBuiltInPaletteSound(key)) {
            // The built-in palettes' sounds have no menu: they are not renamed or deleted.
            buildContextMenu(14, x, y, row->key, -1);
        }
        return true;
    }
    // 2. Press bookkeeping.
    const bool pending = gCatalogueRowPressed != 0;
    // Just after an audition was kept, a double-click counts as a single one, except for sounds.
    if (doubleClick && pending && key.type != kEffectTypeSound) {
        doubleClick = false;
    }
    if (release && (pending || wasPanelClickedRecently())) {
        gCatalogueDoubleClick = 1;
    }
    if (!release) {
        // Only a sound's double-click can still be a double-click with a press pending here, so
        // only it carries the mark over; any other press starts afresh.
        gCatalogueRowPressed = (doubleClick && pending) ? 1 : 0;
    }
    // 3. Only the sliders and buttons 55-63 go further; a plain press may become a row drag.
    if (control->id < 55 || control->id > 63) {
        return false;
    }
    if (!release && !doubleClick) {
        (void)beginPanelDrag(kPanelDragRow, x, y, 0.0f, panelId, rowKey, subKey, nullptr, PanelStripTarget{});
        return true;
    }
    const int32_t parameter = sliderParameter(control);
    // 4. A release on the auditioned slider keeps what was heard.
    if (rowIsAuditioned(row, parameter)) {
        commitAuditionOnRelease(control, nullptr);
    }
    // 5. A release while a press is pending plays the selection.
    if (release && gCatalogueRowPressed != 0) {
        // Cleared before anything else, so that one kept audition starts playback at most once.
        gCatalogueRowPressed = 0;
        if (!layerTargeting() && !assignmentMode() && playingStoppedOrLooping() && selectionExists()) {
            startSelectionPlayback();
        }
        return true;
    }
    // 6. A click makes the effect current.
    if (release && !doubleClick && !assignmentMode()) {
        if (gCatalogueDoubleClick != 0) {
            gCatalogueDoubleClick = 0;
            // The slider is already on from the first click; toggling here would switch it off
            // again.
            if ((control->flags & kControlActiveSlider) != 0) {
                return true;
            }
        }
        // The toggle accepts a click except when layers are targeted. A plain release therefore
        // reaches the value changes below only in assignment or layer targeting mode.
        if (toggleCurrentEffectRow(control)) {
            return true;
        }
    }
    // 7. A double-click plays the selection afterwards.
    bool playAfter = false;
    // Decided before the effect changes, but carried out at the very end, so that playback starts
    // with the new value.
    if (doubleClick && !assignmentMode() && playingStoppedOrLooping() && selectionExists()) {
        playAfter = true;
    }
    // 8. Without a double-click the track left and right of the thumb end here.
    if (!doubleClick && (control->sliderPart == 2 || control->sliderPart == 3)) {
        return true;
    }
    // The buttons among these ids have no parameter and are done here.
    if (parameter < 0) {
        return true;
    }
    if (member) {
        // 9. A member's value steps, or goes back to neutral with its envelope.
        CatalogueEntry* combo = nullptr;
        ComboMember* m = memberOfRow(row, &combo);
        if (m != nullptr && combo != nullptr && parameter < m->descriptorCount) {
            (void)saveUndoPoint(nullptr, false, -1, false, false);
            ParamDescriptor& d = m->descriptors[parameter];
            if (doubleClick) {
                d.position = d.neutralPosition;
                if (d.envelope != nullptr) {
                    // clearEnvelope works on a parameter, so the descriptor's envelope is wrapped
                    // in a temporary one. The descriptor must then drop its own pointer, as the
                    // envelope has been given up.
                    EffectParameter holder{0.0f, d.envelope};
                    clearEnvelope(&holder, true);
                    d.envelope = nullptr;
                }
            } else {
                // One click adds a tenth of the slider and stops at the right end: 0.95 becomes 1,
                // not 1.05.
                d.position = std::min(d.position + 0.1f, 1.0f);
            }
            (void)refreshComboEffect(combo->key);
        }
    } else {
        // 10. An entry: removed when it stands away from neutral, else applied or stepped.
        if (!editingInputRecording()) {
            saveEntryUndoPoint(nullptr);
        }
        const auto* payload = static_cast<const PanelSliderPayload*>(control->payload);
        const CatalogueEntry* entry = findCatalogueEntry(key);
        bool removed = false;
        // Only the first slider can remove the effect: by a click on part 0, or by a double-click
        // that does not follow a kept audition.
        if (parameter == 0 && entry != nullptr && payload != nullptr &&
            ((!doubleClick && control->sliderPart == 0) || (doubleClick && !pending))) {
            const float neutral = entry->descriptorCount > 0 ? entry->descriptors[0].neutralPosition : 0.0f;
            // With a neutral position of 0.5, a slider at 0.504 still counts as neutral and the
            // effect is applied; at 0.52 it is removed.
            if (std::fabs(payload->value - neutral) > kNeutralTolerance) {
                removeEffectFromSelection(key, false);
                (void)deselectCurrentEffect(false);
                gIgnoreNextButtonUp = 1;
                if (gInteractionState != kDragNone && gInteractionState != kDragPanelItem) {
                    // Has to be set before finishPointerDrag, so that the drag under way ends as
                    // cancelled. A drag of a panel item is left running.
                    gDragCancelled = true;
                    finishPointerDrag();
                }
                removed = true;
            }
        }
        // The value 0 passed below leaves the choice to applyCatalogueEffect: a double-click or
        // part 0 gives mode 0 and thus the default value, part 1 gives mode 1 and thus one step.
        if (!removed) {
            if (doubleClick && key.type == kEffectTypeSound) {
                // A double-click replaces the sound: every catalogue sound is taken off the
                // selection first, then this one is applied.
                for (int32_t i = 0; i < gCatalogueCount; ++i) {
                    if (gCatalogue[i].key.type == kEffectTypeSound) {
                        removeEffectFromSelection(gCatalogue[i].key, false);
                    }
                }
            }
            (void)applyCatalogueEffect(row, parameter, 0.0f, doubleClick ? 0 : std::min(control->sliderPart, 1), true,
                                       false, true);
        }
    }
    // 11.
    requestEffectPanelsRebuild();
    if (playAfter) {
        startSelectionPlayback();
    }
    return true;
}

// Gives the panel drag a zeroed state, so that all flags start as "not yet". The buffer belongs to
// the drag and is released with std::free, hence calloc rather than new.
bool beginCatalogueSliderDrag(PanelControl* slider) {
    PanelLock lock;
    if (gPanelDrag == nullptr || slider == nullptr) {
        return false;
    }
    std::free(gPanelDrag->ownerBuffer);
    auto* state = static_cast<SliderDragState*>(std::calloc(1, sizeof(SliderDragState)));
    // Stored before the null test: if the allocation failed, the drag must not keep the pointer
    // that was just freed.
    gPanelDrag->ownerBuffer = state;
    if (state == nullptr) {
        return false;
    }
    state->startX = gPanelDrag->press.x;
    state->lastX = gPanelDrag->press.x;
    if (slider->payload != nullptr) {
        state->startValue = static_cast<const PanelSliderPayload*>(slider->payload)->value;
    }
    return true;
}

// Handles one pointer move, or the end of the drag if final is set. It holds the panel lock but
// releases it around every call that edits the document or shows a message, and works on the
// drag's copy of the slider.
void dragCatalogueSlider(int32_t x, int32_t y, bool final) {
    PanelLock lock;
    if (gPanelDrag == nullptr || gPanelDrag->controlCopy == nullptr) {
        return;
    }
    if (gPanelDrag->ownerBuffer == nullptr && !beginCatalogueSliderDrag(gPanelDrag->controlCopy)) {
        return;
    }
    auto* state = static_cast<SliderDragState*>(gPanelDrag->ownerBuffer);
    PanelControl* slider = gPanelDrag->controlCopy;
    PanelRow* row = slider->ownerRow;
    if (row == nullptr || state->refused != 0) {
        return;
    }
    const bool member = isMemberRow(row);
    // 1. The first move: upward or downward makes it a row drag.
    if (state->started == 0) {
        const int32_t dx = std::abs(x - gPanelDrag->press.x);
        const int32_t dy = std::abs(y - gPanelDrag->press.y);
        // A first move of 3 across and 5 down becomes a row drag, starting from the place of the
        // press. A final call never changes the kind, as no further move would follow.
        if (dy > dx && !final) {
            gPanelDrag->kind = kPanelDragRow;
            gPanelDrag->target = gPanelDrag->press;
            gPanelDrag->target.dropPosition = 1;
            return;
        }
        state->started = 1;
        uint8_t* raw = reinterpret_cast<uint8_t*>(state);
        // Runs once per drag, before the first change: it settles an audition on this slider,
        // saves the undo point and may set manyNotes.
        withoutPanelLock([&] { commitAuditionOnRelease(slider, raw); });
    }
    // 2. At most one step per 100 ms.
    const int32_t now = panelNowMs();
    // A skipped move loses nothing, because the next one measures from startX again. The final
    // call always gets through.
    if (!final && now - gStepClock < kStepIntervalMs) {
        return;
    }
    // 3. Nothing to apply to.
    if (!assignmentMode() && !member) {
        const int32_t t = resolveTrack(-1);
        if (t < 0 || gTracks[t].layerCount == 0) {
            // Set before the message is shown with the lock released, so that a move arriving
            // meanwhile returns early.
            state->refused = 1;
            withoutPanelLock([] { editingShowSelectLayerFirst(u"applying edits"); });
            return;
        }
    }
    const int32_t width = slider->rect.right - slider->rect.left;
    const int32_t thumb = sliderThumbWidth(width);
    // 4. Many notes: the slider alone follows until the pointer rests.
    if (state->manyNotes != 0 && !member) {
        if (x != state->lastX && !final) {
            auto* payload = static_cast<PanelSliderPayload*>(slider->payload);
            const float moved = std::min(static_cast<float>(x - state->startX) / std::max(width, 1), 1.0f);
            // Computed from the start of the drag, not from the last move: a start of 0.3 and 20
            // pixels on a slider 100 wide show 0.5.
            const float value = std::clamp(state->startValue + moved, 0.0f, 1.0f);
            if (payload != nullptr) {
                payload->value = value;
            }
            // The entry's own position follows too, so that it agrees with what the slider shows.
            if (CatalogueEntry* entry = findCatalogueEntryMutable(catalogueKeyOfRow(row->key))) {
                if (entry->descriptorCount > 0) {
                    entry->descriptors[0].position = value;
                }
            }
            // The drag holds a copy, so the visible slider has to be looked up by its keys each
            // time; it may have gone or been rebuilt.
            if (SidePanel* panel = findPanel(static_cast<int32_t>(gPanelDrag->press.panelId))) {
                if (PanelRow* live = findPanelItem(panel, gPanelDrag->press.rowKey, gPanelDrag->press.subKey)) {
                    if (PanelControl* liveSlider = findRowControl(live, slider->id)) {
                        if (liveSlider->payload != nullptr) {
                            static_cast<PanelSliderPayload*>(liveSlider->payload)->value = value;
                        }
                    }
                }
            }
            state->lastX = x;
            return;
        }
        // The pointer rests, so the value is about to be applied to all notes, with an undo point
        // of its own for this stop.
        if (!editingInputRecording()) {
            withoutPanelLock([] {
                NoteIndexSet set{};
                (void)captureNotesInRange(&set, nullptr);
                (void)saveUndoPoint(&set, false, -1, false, false);
            });
        }
    }
    // 5. Apply the difference since the last step.
    const float usable = static_cast<float>(std::max(width - thumb, 1));
    // A share of the thumb's travel: 20 pixels of 100 usable ones are 0.2. The final call passes 0
    // and so adds no further movement.
    const float step = final ? 0.0f : std::min(static_cast<float>(x - state->startX) / usable, 1.0f);
    // Steps before the first applied one run with the flag as they find it; later ones run with it
    // off. It is set again after each applied step, and commitCatalogueSliderDrag clears it in the
    // end.
    if (state->appliedOnce != 0) {
        gCutAtRangeEdges = false;
    }
    bool applied = false;
    withoutPanelLock([&] { applied = stepCatalogueSlider(row, slider, step, false, true, false); });
    if (applied) {
        gCutAtRangeEdges = true;
        state->startX = x;
        state->appliedOnce = 1;
    }
    state->lastX = x;
    // 6. The dragged slider becomes the current effect when one is current.
    if (hasCurrentEffect() && !assignmentMode() && !layerTargeting()) {
        // Only replaces an effect that is already current; a drag with none current leaves it that
        // way.
        makeCurrent(row, sliderParameter(slider));
        showRegionOfCurrentEffect();
    }
    // 7.
    gStepClock = now;
}

// Cancelling skips the last step and the playback; steps already applied are not taken back here.
void commitCatalogueSliderDrag(bool cancelled) {
    int32_t x = 0;
    int32_t y = 0;
    {
        // The position is copied out and the lock given up, since dragCatalogueSlider takes it
        // itself and the track lock follows below.
        PanelLock lock;
        if (gPanelDrag == nullptr) {
            return;
        }
        x = gPanelDrag->lastX;
        y = gPanelDrag->lastY;
    }
    if (!cancelled) {
        dragCatalogueSlider(x, y, true);
    }
    gCutAtRangeEdges = false;
    const int32_t t = resolveTrack(-1);
    if (t >= 0) {
        // Notes are sorted once at the end instead of after every step, also when the drag was
        // cancelled.
        TrackDataLock lock;
        (void)sortTrackNotes(t, 0, false);
    }
    if (!cancelled && !assignmentMode() && !layerTargeting() && playingStoppedOrLooping() && selectionExists()) {
        startSelectionPlayback();
    }
    gInteractionState = 0;
}

// Entries with a colour are only highlighted as hovered; the others are auditioned. The slider
// that is being auditioned goes the second way too, where the running audition makes the call
// return at once.
void hoverCatalogueSlider(int32_t x, int32_t y, PanelControl* slider) {
    if (slider == nullptr || slider->kind != kControlSlider || slider->ownerRow == nullptr ||
        sliderParameter(slider) < 0) {
        return;
    }
    PanelRow* row = slider->ownerRow;
    const bool member = isMemberRow(row);
    const EffectKey key = catalogueKeyOfRow(row->key);
    const CatalogueEntry* entry = findCatalogueEntry(member ? catalogueKeyOfRow(row->parent->key) : key);
    const int32_t parameter = sliderParameter(slider);
    if (!rowIsAuditioned(row, parameter) && entry != nullptr && entryHasColour(*entry) != 0.0f) {
        CurrentEffectRef hovered = member ? CurrentEffectRef{entry->key, key, 0.0f, static_cast<uint8_t>(parameter)}
                                          : CurrentEffectRef{key, kNoCurrentEffect.member, 0.0f,
                                                             static_cast<uint8_t>(parameter)};
        // The pointer's move holds the panels' lock; the track data comes first.
        withoutPanelLock([&] {
            TrackDataLock lock;
            gHoveredEffect = hovered;
            gHoverHighlightChanged = 1;
            // Keeps a clearHoveredEffect call belonging to the same move from dropping the hover
            // that was just set.
            gHoverChangedThisMove = true;
        });
        return;
    }
    auditionCatalogueSlider(x, y, slider, key);
}

void auditionCatalogueSlider(int32_t x, int32_t y, PanelControl* slider, EffectKey key) {
    (void)y;
    if (gAuditionKey.type != kEffectTypeNone) {
        return;   // the running audition ends when its slider loses the pointer (endEffectPreview)
    }
    PanelRow* row = slider->ownerRow;
    if ((slider->flags & kControlReadOnly) != 0 || (row->flags & kRowGhost) != 0 || isMemberRow(row)) {
        return;
    }
    // An audition needs a plain, unlooped playback in which the change can be heard, and must not
    // mix with recorded input.
    if (gStatusValues.auditionEffects == 0 || !isPlayingWithoutLoop() || editingInputRecording() ||
        editingViewEditMode() == kEditModeDrawSound) {
        return;
    }
    const int32_t parameter = sliderParameter(slider);
    const float position = catalogueSliderPosition(x, slider->rect);
    const float value = sliderToEffectParam(key, parameter, position, true);
    // Off while the audition is applied, as in removeAuditionInstance, and put back below whatever
    // the result.
    const bool cut = gCutAtRangeEdges.exchange(false);
    bool applied = false;
    withoutPanelLock([&] {
        // Has to come before the effect is applied, or the snapshot would record the audition's
        // own values as the old ones.
        takeAuditionSnapshot(key);
        gAuditionValue = value;
        // Set before the application, so that isEffectPreviewActive already answers true while it
        // runs.
        gAuditionKey = key;
        gAuditionParam = static_cast<uint8_t>(parameter);
        applied = applyEffectToSelection(key, parameter, value, true, false, true);
    });
    if (applied) {
        requestEffectPanelsRebuild();
        slider->sliderPart = 1;
    } else {
        // Nothing was applied, so the key must go: otherwise a later end would remove an effect
        // that the audition never added.
        gAuditionKey = EffectKey{kEffectTypeNone, 0, 0};
        gAudition = AuditionSnapshot{};
    }
    gCutAtRangeEdges = cut;
}

void endEffectPreview() {
    if (gAuditionKey.type == kEffectTypeNone) {
        return;
    }
    {
        PanelLock lock;
        const PanelControl* slider = auditionSlider();
        // The pointer is still on the slider, so the audition goes on. A slider that no longer
        // exists counts as left.
        if (slider != nullptr && (slider->flags & kControlHovered) != 0) {
            return;
        }
    }
    // Called after the panel lock's scope has closed, because ending the audition locks the track
    // data.
    endAudition();
}

// A key of type kEffectTypeNone asks whether any audition runs at all; other keys ask for that one
// effect.
bool isEffectPreviewActive(EffectKey key) {
    if (key.type == kEffectTypeNone) {
        return gAuditionKey.type != kEffectTypeNone;
    }
    return gAuditionKey.type != kEffectTypeNone && sameEffectKey(key, gAuditionKey);
}

void setInputLayersEffect(EffectKey key, bool removeNeutral, const float* values, bool absolute) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || values == nullptr) {
        return;
    }
    TrackRecord& record = gTracks[t];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        if (isLayerSelected(record.layers[i].id, t)) {
            (void)setLayerEffectValue(&record.layers[i], key, removeNeutral, values, absolute, true);
        }
    }
    // The metronome's layer is not part of the layers array, so it needs its own test;
    // removeInputLayersEffect does the same.
    if (isLayerSelected(record.metronomeLayer.id, t)) {
        (void)setLayerEffectValue(&record.metronomeLayer, key, removeNeutral, values, absolute, true);
    }
}

void removeInputLayersEffect(EffectKey key) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        if (isLayerSelected(record.layers[i].id, t)) {
            (void)removeLayerEffect(&record.layers[i], key);
        }
    }
    if (isLayerSelected(record.metronomeLayer.id, t)) {
        (void)removeLayerEffect(&record.metronomeLayer, key);
    }
}

// Gives a note the effects of its layer. Returns false only for a bad track, list or note; a layer
// without effects still gives true.
bool applyLayerDefaults(int32_t list, uint32_t noteIndex, int32_t track, int32_t mode) {
    // List 2 is treated as list 0; after that only 0 and 1 are accepted.
    if (list == 2) {
        list = 0;
    }
    if (track < 0 || track >= gTrackCount || list < 0 || list > 1) {
        return false;
    }
    TrackRecord& record = gTracks[track];
    NoteList& notes = record.noteLists[list];
    if (noteIndex >= notes.count || notes.notes[noteIndex].body == nullptr) {
        return false;
    }
    NoteRecord& note = notes.notes[noteIndex];
    // A note without a layer type is looked up under id 0.
    const uint16_t id = note.body->layerTypeSlots[0].type == kNoLayerType ? 0 : note.body->layerTypeSlots[0].type;
    const float start = note.start;
    const float end = note.end;
    if (const LayerEntry* layer = layerSlotById(id, track)) {
        if (layer->effectCount > 0) {
            (void)addEffectsToNote(layer->effects, layer->effectCount, note.body, mode, false, start, end);
        }
    }
    if (id == record.metronomeLayer.id && record.metronomeLayer.effectCount > 0) {
        (void)addEffectsToNote(record.metronomeLayer.effects, record.metronomeLayer.effectCount, note.body, mode,
                               false, start, end);
    }
    requestEffectPanelsRebuild();
    return true;
}

void noteCatalogueHoverMove() { gHoverChangedThisMove = false; }

// Only forgets the state: an effect that an audition put on notes stays there, because the
// snapshot is dropped and not restored. The playback hook is kept.
void resetCatalogueActions() {
    gAuditionKey = EffectKey{kEffectTypeNone, 0, 0};
    gAuditionParam = 0;
    gAuditionValue = 0.0f;
    gCatalogueRowPressed = 0;
    gCatalogueDoubleClick = 0;
    gAudition = AuditionSnapshot{};
    gStepClock = 0;
    gHoverChangedThisMove = false;
    gCurrentEffect = kNoCurrentEffect;
    gHoveredEffect = kNoCurrentEffect;
}
