// The Layers panel's events: the title's add button, the row buttons, the
// level, pan and band sliders (press, drag, step, reset), right clicks,
// row moves, and the layer operations other areas call. Main thread, with
// PanelLock released unless said otherwise.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/layer_types.h"
#include "analysis/timbre_analysis.h"
#include "audio/audio.h"
#include "document/layers.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "ui/layers_panel.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

constexpr int32_t kCtrlKey = 0x11;

// The slider drag running now: its last x and whether it saved its undo point.
PanelDrag* gSliderDragSeen = nullptr;
// Compared together with the record's address, because a later drag can get a record at the same
// address and would otherwise pass for the old one.
int32_t gSliderDragPressTime = 0;
// INT32_MIN stands for no position yet, so the first event of a drag is not dropped as a repeat.
int32_t gSliderLastX = INT32_MIN;
bool gSliderUndoSaved = false;

// Keys from 0xFFFD up belong to the metronome, master and Add rows. Zero is refused here but
// accepted by the next helper, so a right click ignores key 0 while existence checks and row drags
// let it through.
bool isLayerKey(uint64_t key) { return key >= 1 && key <= 0xFFFC; }
bool isLayerKeyOrZero(uint64_t key) { return key <= 0xFFFC; }

bool learning() { return editingMidiLearnState() != 0; }

bool ctrlDown() { return uiHost().isKeyDown(kCtrlKey); }

void rebuildPanel() { requestInstrumentsPanelRebuild(); }

void dropNoteDrawings() { invalidateNoteRenders(-1, false); }

// The metronome layer is kept outside the track's layer array, so its selected flag has to be
// cleared separately.
void deselectAllLayers(int32_t track) {
    if (track < 0) {
        return;
    }
    TrackRecord& t = gTracks[track];
    for (uint32_t i = 0; i < t.layerCount; ++i) {
        t.layers[i].flags &= ~kLayerFlagSelected;
    }
    t.metronomeLayer.flags &= ~kLayerFlagSelected;
}

// The master and metronome rows exist whenever there is a track. Any other key needs a slot that
// really holds that id. The Add row's key 0xFFFF is above the layer range and gives false.
bool layerExists(uint64_t key, int32_t track) {
    if (track < 0) {
        return false;
    }
    if (key == kLayersMasterRowKey) {
        return true;
    }
    if (key == kLayersMetronomeRowKey) {
        return true;
    }
    return isLayerKeyOrZero(key) && layerSlotById(static_cast<uint16_t>(key), track) != nullptr &&
           layerSlotById(static_cast<uint16_t>(key), track)->id == key;
}

// The undo point comes first so that it holds the document as it was before the caller's change.
void saveUndoAndMark() {
    (void)saveUndoPoint(nullptr, false, -1, false, false);
    markDocumentModified(false, -1);
}

// The track is resolved again after the hook, so a hook that reports success without leaving a
// usable track still gives false.
bool ensureCurrentTrack() {
    if (resolveTrack(-1) >= 0) {
        return true;
    }
    return gLayerCommandHooks.ensureCurrentZel != nullptr && gLayerCommandHooks.ensureCurrentZel() &&
           resolveTrack(-1) >= 0;
}

// Without a hook the result is -1, which callers treat like a prompt that made no layer.
int32_t promptNewLayer(const char16_t* name) {
    return gLayerCommandHooks.promptNewLayer != nullptr ? gLayerCommandHooks.promptNewLayer(name, true) : -1;
}

void toggleRecording() {
    if (gLayerCommandHooks.toggleRecording != nullptr) {
        gLayerCommandHooks.toggleRecording();
    }
}

// Applies a slider value (0..1) of a row: the pan of sub-row 0, else a level.
void applySliderValue(uint64_t rowKey, uint64_t subKey, uint32_t controlId, float value) {
    const auto layer = static_cast<uint16_t>(rowKey);
    // Pan maps 0..1 to -100..100: 0.5 gives 0 and 0.75 gives 50. Every other slider maps to
    // -30..30, where 0.5 gives 0 and 0.75 gives 15.
    if (controlId == kLayerIdBand && subKey == 0) {
        setLayerPan(layer, std::clamp(value * 200.0f - 100.0f, -100.0f, 100.0f));
    } else {
        // Index -1 addresses the main row's level; for a sub-row its key is passed on as the
        // index.
        const int32_t index = subKey == kNoRowKey ? -1 : static_cast<int32_t>(subKey);
        setLayerLevel(layer, index, std::clamp(value * 60.0f - 30.0f, -30.0f, 30.0f));
    }
    // The metronome's settings are also stored as defaults, here and wherever else this code
    // changes them.
    if (rowKey == kLayersMetronomeRowKey) {
        storeMetronomeDefaults();
    }
}

// Rebuilds the Layers panels now; the caller holds PanelLock.
void rebuildLayersPanelsNow() {
    gRebuildLayersPanel = true;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel* panel = &gSidePanels[p];
        if (panel->type == kPanelLayers) {
            uint64_t scrollKey = kNoRowKey;
            (void)buildInstrumentsRows(panel, &scrollKey);
            // The builder has just replaced the rows, so their layout is computed again before the
            // next panel is handled.
            layoutPanelRows(panel);
        }
    }
    gRebuildLayersPanel = false;
}

// Splits a mixer row's events in two. On the level and band sliders a press may start a row drag,
// a release selects and a double click resets; the buttons below act on the press alone. The
// slider values themselves are changed by dragLayerSlider and stepLayerSlider.
void onMixerRowControl(int32_t x, int32_t y, bool doubleClick, bool release, uint64_t rowKey, uint64_t subKey,
                       const PanelControl* control) {
    const int32_t track = resolveTrack(-1);
    const bool learn = learning();
    const bool metronome = rowKey == kLayersMetronomeRowKey;
    const auto id = static_cast<uint16_t>(rowKey);
    if (control->id == kLayerIdLevel || control->id == kLayerIdBand) {
        if (!layerExists(rowKey, track)) {
            return;
        }
        if (release && !doubleClick) {
            // The master row cannot be selected itself; releasing on it clears the selection
            // instead.
            if (rowKey == kLayersMasterRowKey) {
                deselectAllLayers(track);
            } else if (metronome) {
                // The metronome takes over the selection only if a layer was selected before, no
                // learning or input recording is running, and the view is in edit mode 5.
                // Otherwise the release leaves the selection alone.
                if (!learn && firstSelectedLayer(track) != nullptr && !editingInputRecording() &&
                    editingViewEditMode() == 5) {
                    deselectAllLayers(track);
                    gTracks[track].metronomeLayer.flags |= kLayerFlagSelected;
                }
            } else {
                selectLayer(id, true, true);
            }
            rebuildPanel();
            return;
        }
        if (!release && !doubleClick) {
            // Only a layer's main row can be picked up for reordering. Sub-rows, the master and
            // the metronome have no place in the layer order, so a press on them starts nothing
            // here.
            if (isLayerKeyOrZero(rowKey) && subKey == kNoRowKey) {
                (void)beginPanelDrag(kPanelDragRow, x, y, 0.0f,
                                     static_cast<int32_t>(control->ownerRow != nullptr ? control->ownerRow->ownerPanelId : 0),
                                     rowKey, kNoRowKey, nullptr, PanelStripTarget{});
            }
            return;
        }
        // A double click on slider part 1, 2 or 3 returns the value to 0, the centre of both
        // ranges. The undo point is saved before the value changes, and the document is marked
        // modified after.
        if (doubleClick && control->sliderPart >= 1 && control->sliderPart <= 3) {
            (void)saveUndoPoint(nullptr, false, -1, false, false);
            if (control->id == kLayerIdBand && subKey == 0) {
                setLayerPan(id, 0.0f);
            } else {
                setLayerLevel(id, subKey == kNoRowKey ? -1 : static_cast<int32_t>(subKey), 0.0f);
            }
            if (metronome) {
                storeMetronomeDefaults();
            }
            markDocumentModified(false, -1);
            rebuildPanel();
        }
        return;
    }
    // The buttons work on the press, so the release must be dropped or each click would act twice.
    // The master row has no button handled here.
    if (learn || release || !layerExists(rowKey, track) || rowKey == kLayersMasterRowKey) {
        return;
    }
    switch (control->id) {
        case kLayerIdRecord: {
            // The second press of a double click is ignored, as it would toggle the recording
            // straight back.
            if (doubleClick || metronome) {
                return;
            }
            const bool recording = editingInputRecording();
            if (ctrlDown()) {
                selectLayer(id, false, false);
                // With Ctrl during a recording, the press only changes the selection as long as
                // some layer stays selected. Once none is left, control falls through to the
                // toggle and the recording is ended.
                if (recording && firstSelectedLayer(track) != nullptr) {
                    rebuildPanel();
                    return;
                }
            } else {
                if (!isLayerSelected(id, track)) {
                    selectLayer(id, false, true);
                }
                // A plain press during a recording moves the selection but does not reach the
                // toggle below, so the recording goes on.
                if (recording) {
                    rebuildPanel();
                    return;
                }
            }
            toggleRecording();
            rebuildPanel();
            return;
        }
        case kLayerIdMute:
            // While any layer is soloed, mute works through the solo state: a layer outside the
            // solo joins it, and a soloed layer leaves it. Without solos it is a plain on and off
            // switch.
            if (trackHasSoloLayer(track)) {
                if (!isLayerSoloed(id, track)) {
                    soloLayer(id);
                } else {
                    unsoloLayer(id);
                    // Checked after the solo is removed, so that the layer ends up silent without
                    // being switched off a second time.
                    if (!isLayerSilenced(id, track)) {
                        switchLayerOff(id);
                    }
                }
            } else if (isLayerSilenced(id, track)) {
                switchLayerOn(id);
            } else {
                switchLayerOff(id);
            }
            break;
        case kLayerIdSolo:
            if (isLayerSoloed(id, track)) {
                unsoloLayer(id);
            } else {
                if (!isLayerSelected(id, track)) {
                    selectLayer(id, false, true);
                }
                soloLayer(id);
            }
            break;
        // Transfer changes neither mute nor solo, so it returns before the metronome defaults and
        // the note drawings are touched. Without the hook the document's own assignment is used.
        case kLayerIdTransfer:
            if (gLayerCommandHooks.assignSelectionToLayer != nullptr) {
                gLayerCommandHooks.assignSelectionToLayer(id);
            } else {
                assignSelectionToInstrument(id, -1);
            }
            rebuildPanel();
            return;
        default: return;
    }
    if (metronome) {
        storeMetronomeDefaults();
    }
    // Only mute and solo get this far; the cached note drawings are dropped so that notes are
    // drawn with the new state.
    dropNoteDrawings();
    rebuildPanel();
}

// In the Add list the sub-row key is the layer type itself. It is checked against kMaxLayerTypes
// first because it indexes gLayerTypes below.
void onAddTypeControl(bool release, uint64_t subKey, const PanelControl* control) {
    if (release || subKey >= kMaxLayerTypes) {
        return;
    }
    const bool record = control->id == kLayerIdRecord;
    if ((record && learning()) || (!record && control->id != kLayerIdAddType)) {
        return;
    }
    if (!ensureCurrentTrack()) {
        return;
    }
    const int32_t track = resolveTrack(-1);
    // Read before the prompt and the selection of the new layer, either of which could change the
    // answer.
    const bool noneSelected = firstSelectedLayer(track) == nullptr;
    const auto type = static_cast<uint16_t>(subKey);
    const int32_t made = promptNewLayer(gLayerTypes[type].name);
    if (made < 0) {
        return;
    }
    const auto layer = static_cast<uint16_t>(made);
    // The input is bound to the new layer only if the user pressed record with nothing selected;
    // with a selection present the existing input setup is kept.
    if (record && noneSelected) {
        if (gLayerCommandHooks.bindFirstInputToLayer != nullptr) {
            gLayerCommandHooks.bindFirstInputToLayer(layer);
        }
        if (gLayerCommandHooks.rememberLayerInput != nullptr) {
            gLayerCommandHooks.rememberLayerInput(layer);
        }
    }
    selectLayer(layer, false, true);
    // The command is a toggle, so it must not be called while a recording runs, or it would stop
    // it.
    if (record && !editingInputRecording()) {
        toggleRecording();
    }
    rebuildPanel();
}

// Folds only A to Z; other letters must match exactly, so an accented capital differs from its
// small form. Both pointers must be non-null. Reaching zero after the equality test means both
// strings ended together.
bool sameNoCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        const char16_t x = (*a >= u'A' && *a <= u'Z') ? static_cast<char16_t>(*a + 32) : *a;
        const char16_t y = (*b >= u'A' && *b <= u'Z') ? static_cast<char16_t>(*b + 32) : *b;
        if (x != y) {
            return false;
        }
        if (x == 0) {
            return true;
        }
    }
}

bool containsNoCase(const char16_t* haystack, const char16_t* needle) {
    // An empty needle counts as no match. Otherwise an unnamed layer or type would match every
    // sample name.
    if (needle[0] == 0) {
        return false;
    }
    for (const char16_t* h = haystack; *h != 0; ++h) {
        const char16_t* a = h;
        const char16_t* b = needle;
        while (*a != 0 && *b != 0) {
            const char16_t x = (*a >= u'A' && *a <= u'Z') ? static_cast<char16_t>(*a + 32) : *a;
            const char16_t y = (*b >= u'A' && *b <= u'Z') ? static_cast<char16_t>(*b + 32) : *b;
            if (x != y) {
                break;
            }
            ++a;
            ++b;
        }
        // The needle was used up, so it matched in full at this start. If the haystack ran out
        // first, b still points at a character and the search goes on.
        if (*b == 0) {
            return true;
        }
    }
    return false;
}

// Tests both directions, so "Bass" matches "Synth Bass" whichever of the two is the layer's name.
// If either string is empty the result is false.
bool eitherContains(const char16_t* a, const char16_t* b) { return containsNoCase(a, b) || containsNoCase(b, a); }

}  // namespace

// Reports every event as handled, but only a left press on the add button acts. The null name
// makes the prompt ask for one, and a negative result leaves the selection as it was.
bool onLayersTitleEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, SidePanel* copy,
                        PanelControl* control) {
    (void)x;
    (void)y;
    (void)doubleClick;
    (void)copy;
    if (release || right || control == nullptr || control->id != kLayerIdTitleAdd) {
        return true;
    }
    if (!ensureCurrentTrack()) {
        return true;
    }
    const int32_t made = promptNewLayer(nullptr);
    if (made >= 0) {
        selectLayer(static_cast<uint16_t>(made), false, true);
    }
    rebuildPanel();
    return true;
}

bool onLayerRowControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                            uint64_t rowKey, uint64_t subKey, PanelControl* control) {
    (void)panelId;
    if (control == nullptr) {
        return true;
    }
    const PanelRow* row = control->ownerRow;
    // A control without an owner row is treated as belonging to a layer row.
    const int32_t kind = row != nullptr ? row->kind : kRowLayer;
    if (right) {
        if (!release && kind == kRowLayer && isLayerKey(rowKey)) {
            const int32_t track = resolveTrack(-1);
            const auto id = static_cast<uint16_t>(rowKey);
            if (track >= 0 && layerSlotById(id, track) != nullptr) {
                // An unselected layer is added to the selection before the count is taken, so the
                // menu type fits the state after the click: 6 for up to one selected layer, 7 for
                // several.
                if (!isLayerSelected(id, track)) {
                    selectLayer(id, false, false);
                }
                const int32_t type = selectedLayerCount(track) <= 1 ? 6 : 7;
                if (gLayerCommandHooks.buildContextMenu != nullptr) {
                    gLayerCommandHooks.buildContextMenu(type, x, y, rowKey);
                }
                rebuildPanel();
            }
        }
        return true;
    }
    if (kind == kRowLayer) {
        onMixerRowControl(x, y, doubleClick, release, rowKey, subKey, control);
    } else if (kind == kRowLayerSub) {
        onAddTypeControl(release, subKey, control);
    }
    return true;
}

void onLayerSliderPress() {
    if (gPanelDrag != nullptr) {
        saveUndoAndMark();
    }
}

// Half the detent is cut from each end of the track. For left 0 and width 100 the detent is 11,
// the usable track starts at 5 and is 89 wide, and the middle is 50. So x = 5 gives 0, x = 94
// gives 1, and 49 to 51 give 0.5.
float layerSliderValueAt(int32_t x, int32_t left, int32_t width) {
    const int32_t detent = width > 43 ? 11 : width / 4;
    const int32_t l = left + detent / 2;
    const int32_t w = width - detent;
    // The detent is at most a quarter of a narrow track, so this is reached only for a width of
    // zero or less. It also prevents a division by zero.
    if (w <= 0) {
        return -1.0f;
    }
    const int32_t middle = l + w / 2 + (w % 2 != 0 ? 1 : 0);
    // Needed because an odd usable width has no pixel at exactly one half: of 89, pixel 44 gives
    // about 0.494 and pixel 45 about 0.506. Without the detent, pan and level could not be dragged
    // back to 0.
    if (std::abs(x - middle) <= 1) {
        return 0.5f;
    }
    return static_cast<float>(std::clamp(x - l, 0, w)) / static_cast<float>(w);
}

void forgetLayerSliderDrag() {
    PanelLock lock;
    gSliderDragSeen = nullptr;
    gSliderDragPressTime = 0;
    gSliderLastX = INT32_MIN;
    gSliderUndoSaved = false;
}

// PanelLock is held throughout, because the drag record and its control copy are read up to the
// end.
void dragLayerSlider(int32_t x) {
    PanelLock lock;
    if (gPanelDrag == nullptr || gPanelDrag->controlCopy == nullptr) {
        return;
    }
    if (gPanelDrag != gSliderDragSeen || gPanelDrag->pressTime != gSliderDragPressTime) {
        gSliderDragSeen = gPanelDrag;
        gSliderDragPressTime = gPanelDrag->pressTime;
        gSliderLastX = INT32_MIN;
        gSliderUndoSaved = false;
    }
    if (x == gSliderLastX) {
        return;
    }
    const PanelControl& control = *gPanelDrag->controlCopy;
    // The track's rectangle comes from the drag's own control copy, not from the rows, which are
    // rebuilt at each step.
    const float value = layerSliderValueAt(x, control.rect.left, control.rect.right - control.rect.left);
    gSliderLastX = x;
    if (value < 0.0f || (control.flags & kControlReadOnly) != 0) {
        return;
    }
    const uint64_t rowKey = gPanelDrag->press.rowKey;
    const uint64_t subKey = gPanelDrag->press.subKey;
    if (!layerExists(rowKey, resolveTrack(-1))) {
        return;
    }
    // Reached only once a value is about to be applied, so a drag over a read-only slider or a
    // missing layer saves no undo point. Setting the flag limits a whole drag to one point,
    // holding the value from before it.
    if (!gSliderUndoSaved) {
        gSliderUndoSaved = true;
        onLayerSliderPress();
    }
    applySliderValue(rowKey, subKey, control.id, value);
    // Rebuilt directly instead of requested, which is possible because the lock the builder needs
    // is already held.
    rebuildLayersPanelsNow();
}

void stepLayerSlider(const PanelControl* control, float value) {
    if (control == nullptr || control->ownerRow == nullptr) {
        return;
    }
    const PanelRow* row = control->ownerRow;
    // Only sub-rows have a parent. Their layer is the parent's key and their own key picks the pan
    // or band; a main row passes its own key and no sub key.
    const bool sub = row->parent != nullptr;
    const uint64_t rowKey = sub ? row->parent->key : row->key;
    if (!layerExists(rowKey, resolveTrack(-1))) {
        return;
    }
    applySliderValue(rowKey, sub ? row->key : kNoRowKey, control->id, std::clamp(value, 0.0f, 1.0f));
    rebuildPanel();
}

// The result points into the live panel's rows, so the caller must hold PanelLock for as long as
// it uses it. The panel output is written even when nothing is found, and is then null.
PanelRow* findDragRow(const PanelDrag& drag, SidePanel** panel) {
    SidePanel* found = findPanel(static_cast<int32_t>(drag.press.panelId));
    if (panel != nullptr) {
        *panel = found;
    }
    if (found == nullptr) {
        return nullptr;
    }
    return findPanelItem(found, drag.press.rowKey, drag.press.subKey);
}

void dropLayerRow() {
    PanelDrag drag{};
    {
        PanelLock lock;
        if (gPanelDrag == nullptr) {
            return;
        }
        // The drag is copied so that PanelLock can be released before the hook is called and
        // before the display and track locks are taken.
        drag = *gPanelDrag;
        SidePanel* panel = nullptr;
        if (findDragRow(drag, &panel) == nullptr) {
            return;
        }
    }
    const uint64_t source = drag.press.rowKey;
    // With no target panel the drop is not a reorder; the hook gets the last pointer position and
    // the layer instead.
    if (drag.target.panelId == 0) {
        if (gLayerCommandHooks.followLayerLevel != nullptr && isLayerKeyOrZero(source)) {
            gLayerCommandHooks.followLayerLevel(drag.lastX, drag.lastY, static_cast<uint16_t>(source));
        }
        return;
    }
    const int32_t position = drag.target.dropPosition;
    // A reorder needs a different main layer row of the same panel as its target. Position 2
    // inserts before that row and 3 after it; other positions are ignored.
    if (drag.target.panelId != drag.press.panelId || drag.target.subKey != kNoRowKey || (position != 2 && position != 3) ||
        drag.target.rowKey == source || !isLayerKeyOrZero(source) || !isLayerKeyOrZero(drag.target.rowKey)) {
        return;
    }
    bool moved = false;
    {
        // The display mutex is taken before the track data lock and released after it. Keep this
        // order, and keep both held while entries shift, since the array briefly holds a
        // duplicate.
        if (gDisplayMutex != nullptr) {
            gDisplayMutex->lock();
        }
        {
            TrackDataLock trackLock;
            const int32_t track = resolveTrack(-1);
            if (track >= 0) {
                TrackRecord& t = gTracks[track];
                int32_t from = -1;
                int32_t target = -1;
                for (int32_t i = 0; i < static_cast<int32_t>(t.layerCount); ++i) {
                    from = t.layers[i].id == source ? i : from;
                    target = t.layers[i].id == drag.target.rowKey ? i : target;
                }
                if (from >= 0 && target >= 0) {
                    const LayerEntry kept = t.layers[from];
                    // Moving up shifts the entries between one place down. In A B C D, dropping D
                    // on B gives A D B C for position 2 and A B D C for position 3.
                    if (target < from) {
                        const int32_t to = target + (position == 3 ? 1 : 0);
                        for (int32_t i = from; i > to; --i) {
                            t.layers[i] = t.layers[i - 1];
                        }
                        t.layers[to] = kept;
                    } else {
                        // Moving down, the removed entry leaves a gap above the target, so
                        // inserting before it means one index less. In A B C D, dropping A on C
                        // gives B A C D for position 2 and B C A D for position 3.
                        const int32_t to = target - (position == 2 ? 1 : 0);
                        for (int32_t i = from; i < to; ++i) {
                            t.layers[i] = t.layers[i + 1];
                        }
                        t.layers[to] = kept;
                    }
                    moved = true;
                }
            }
        }
        if (gDisplayMutex != nullptr) {
            (void)gDisplayMutex->unlock();
        }
    }
    // Done after both locks are released, because a rebuild takes PanelLock before the track data.
    if (moved) {
        dropNoteDrawings();
        rebuildPanel();
    }
}

bool layerDragOverNotes(int32_t x, int32_t y) {
    float seconds = 0.0f;
    float pitch = 0.0f;
    (void)viewPointToTimeAndPitch(x, y, &seconds, &pitch);
    return gLayerCommandHooks.hitTestEffectHandles != nullptr &&
           gLayerCommandHooks.hitTestEffectHandles(seconds, pitch, x, y);
}

int32_t layerIndexOfId(uint16_t id) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return -1;
    }
    for (uint32_t i = 0; i < gTracks[track].layerCount; ++i) {
        if (gTracks[track].layers[i].id == id) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void setLayerMarkById(uint16_t id) {
    const int32_t index = layerIndexOfId(id);
    if (index >= 0) {
        setLayerMark(index);
    }
}

void setInstrumentsAddRowFlag(bool collapsed) {
    // Stored before the rebuild is requested, so that the rebuild it causes finds the new state.
    gAddRowCollapseRequest = collapsed ? 1 : 0;
    requestInstrumentsPanelRebuild();
}

// Picks a layer for a sample: the first selected layer wins, then the one-shot flag, the category,
// and last the name. Returns 0xFFFF without a track or a name. A type chosen here also serves as
// the layer's id, and its layer is added if the track lacks it.
uint16_t layerTypeForSample(const char16_t* category, const char16_t* name, bool oneShot) {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || name == nullptr || name[0] == 0) {
        return 0xFFFF;
    }
    if (const LayerEntry* selected = firstSelectedLayer(track)) {
        return selected->id;
    }
    const char16_t* cat = category != nullptr ? category : u"";
    uint16_t type = 0xFFFF;
    if (oneShot) {
        type = 44;
    } else if (sameNoCase(cat, u"#Guitars#")) {
        type = sameNoCase(name, u"Bass") ? 7 : 4;
    } else if (sameNoCase(cat, u"#Instrument One Shots#")) {
        type = 38;
    } else if (sameNoCase(cat, u"#Kicks#")) {
        type = 31;
    } else if (sameNoCase(cat, u"#Snares#")) {
        type = 36;
    } else if (sameNoCase(cat, u"#Toms#")) {
        type = 37;
    } else if (sameNoCase(cat, u"#Claps#") || sameNoCase(cat, u"#Percussion One Shots#")) {
        type = 33;
    } else if (sameNoCase(cat, u"#SFX One Shots#")) {
        type = 30;
    } else {
        const TrackRecord& t = gTracks[track];
        // Exact names are tried over all layers before partial ones, so a sample named "Bass" goes
        // to the layer "Bass" even if "Bass Guitar" stands earlier.
        for (uint32_t i = 0; i < t.layerCount && type == 0xFFFF; ++i) {
            if (sameNoCase(t.layers[i].name, name) && t.layers[i].id != 0xFFFF) {
                return t.layers[i].id;
            }
        }
        for (uint32_t i = 0; i < t.layerCount; ++i) {
            if (eitherContains(t.layers[i].name, name) && t.layers[i].id != 0xFFFF) {
                return t.layers[i].id;
            }
        }
        // No layer fits, so the first layer type with a matching name is taken; types with an
        // empty name are skipped.
        for (int32_t i = 0; i < kMaxLayerTypes && type == 0xFFFF; ++i) {
            if (gLayerTypes[i].name[0] != 0 && eitherContains(gLayerTypes[i].name, name)) {
                type = static_cast<uint16_t>(i);
            }
        }
        if (type == 0xFFFF) {
            // The drum test comes before the percussion test, so a name that passes both gets 32.
            // A name that passes neither gets 38.
            type = nameIsDrumKind(name) ? 32 : nameIsPercussionKind(name) ? 33 : 38;
        }
    }
    if (isLayerMissing(type, track)) {
        (void)addLayerOfType(type, true, track, -1, true);
    }
    return type;
}

bool runLayerMenuItem(int32_t item, uint16_t layer) {
    const LayerCommandHooks& h = gLayerCommandHooks;
    // Turns a missing command into false, so each menu case below can return the result directly.
    const auto call = [layer](void (*command)(uint16_t)) {
        if (command == nullptr) {
            return false;
        }
        command(layer);
        return true;
    };
    // Four stems are accepted, so 10002 renames stem 2, while 10004 falls through to the switch
    // and gives false.
    if (item >= kLayerMenuRenameStemBase && item < kLayerMenuRenameStemBase + 4) {
        if (h.renameStem == nullptr) {
            return false;
        }
        h.renameStem(item - kLayerMenuRenameStemBase);
        return true;
    }
    switch (item) {
        case 502: return call(h.renameLayer);
        case 503: return call(h.chooseLayerColour);
        case 504: return call(h.changeLayerHeight);
        case 505: return call(h.toggleLayerPlaybackVisuals);
        case 506: return call(h.setLayerTypeDefaults);
        case 507: return call(h.resetLayerTypeDefaults);
        case 508: return call(h.duplicateLayer);
        case 509: return call(h.deleteLayer);
        // This command works on the whole selection, so the clicked layer is not passed.
        case 514:
            if (h.deleteSelectedLayers == nullptr) {
                return false;
            }
            h.deleteSelectedLayers();
            return true;
        default: return false;
    }
}
