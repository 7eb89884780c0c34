// The Input panel (side panel type 14): one row per connected input with its
// icon and name, sub-rows for the MPE button and the pitch bend, aftertouch
// and timbre ranges of a MIDI input or the analysis settings of an audio
// input; their clicks and slider drags. The inputs' state lives in the audio
// area; this file only shows it and passes the user's actions on. Also the
// panel framework's side of MIDI input: finding an effect's row, moving a
// panel slider for a controller, binding the control clicked in learn mode.
// Main thread; rows are built under PanelLock (gInputDevicesMutex).
#include <algorithm>
#include <array>
#include <cmath>

#include "audio/input_recording.h"
#include "audio/midi_input.h"
#include "document/document.h"
#include "document/layers.h"
#include "editing/effect_catalogue.h"
#include "app/app.h"
#include "ui/catalogue_panel.h"
#include "ui/input_panel.h"
#include "ui/popup_menu.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "ui/panels.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

// Control ids of the rows.
constexpr uint32_t kIdIconButton = 41;
// The click handler accepts ids from this one up to kIdSubSlider, so the icon button with its
// lower id falls outside that range and has no action here.
constexpr uint32_t kIdName = 49;
constexpr uint32_t kIdPlainIcon = 50;
constexpr uint32_t kIdSubLabel = 52;
constexpr uint32_t kIdSubSlider = 53;
// Icons of the panel framework's set.
constexpr int32_t kMidiIcon = 25;
constexpr int32_t kAudioIcon = 26;
// Row flags the rows carry for new and active inputs.
constexpr uint16_t kRowNewInput = 0x8;
constexpr uint16_t kRowActiveInput = 0x10;
constexpr uint32_t kLearnColour = 0x300E50;
constexpr uint32_t kInputColour = 0xAD8A16;
constexpr int32_t kMenuItemLearn = 54;
// The index order is shared with PerformanceRanges::entries, kRangeControllers and kRangeMaximum.
// Sub-row s of a MIDI input shows index s - 1, because sub-row 0 is the mode button.
const char16_t* const kRangeNames[3] = {u"Pitch Bend", u"Aftertouch", u"Timbre"};
// Handed to learnController when a range row of an MPE input is clicked in learn mode. The order
// must match kRangeNames.
constexpr int32_t kRangeControllers[3] = {124, 123, 74};

// The hooks that were in place before installInputPanelHooks ran; rows and panels of other kinds
// are forwarded to them. It lives at namespace scope because the hook lambdas capture nothing.
PanelContentHooks gPrevious;

// True in whichever learn mode is on. Code that binds a controller tests for mode 2 itself.
bool learning() { return gLearnMode.load() != 0; }

// What a row shows, gathered over the selected layers bound to the input.
struct Gathered {
    // Sum and number of enabled values per range; the row shows sums / counts. A disabled range
    // adds to neither, so it doesn't pull the average down.
    float sums[3] = {};
    int32_t counts[3] = {};
    // One flag per analysis setting. Several can be set at once when the selected layers differ.
    bool ticked[6] = {};
    // White stays when no selected layer is bound to the input.
    uint32_t colour = 0xFFFFFF;
};

// Visits the selected layers of the current track that are bound to the device and collects their
// ranges, analysis settings and colours. Without a track the device's master group (layer id 0) is
// read once instead. With a track but no bound layer the result stays empty, which is what makes
// buildInputRow drop the sub-rows outside learn mode.
Gathered gather(InputDevice& device) {
    Gathered g;
    const bool mpe = (device.flags & kInputDeviceMpe) != 0;
    // Adds one layer's settings. Ranges and analysis setting fall back to the master group
    // separately, so a layer with its own ranges can still take its analysis setting from the
    // master. Null for own means the master alone.
    const auto take = [&](AssignmentGroup* own) {
        AssignmentGroup* master = findOrAddAssignmentGroup(&device, 0, false);
        const PerformanceRanges* ranges = own != nullptr ? (mpe ? own->mpeRanges : own->standardRanges) : nullptr;
        if (ranges == nullptr && master != nullptr) {
            ranges = mpe ? master->mpeRanges : master->standardRanges;
        }
        const int32_t* setting = own != nullptr ? own->analysisSetting : nullptr;
        if (setting == nullptr && master != nullptr) {
            setting = master->analysisSetting;
        }
        // With two layers at pitch bend 2 and 12, both enabled, sums[0] becomes 14 and counts[0]
        // 2, so the row shows 7.
        for (int32_t e = 0; e < 3 && ranges != nullptr; ++e) {
            if (ranges->entries[e].enabled != 0) {
                g.sums[e] += ranges->entries[e].value;
                ++g.counts[e];
            }
        }
        // The setting indexes ticked, so a value outside 0 to 5 has to be dropped here.
        if (setting != nullptr && *setting >= 0 && *setting < 6) {
            g.ticked[*setting] = true;
        }
    };
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        take(nullptr);
        return g;
    }
    const TrackRecord& track = gTracks[t];
    int32_t red = 0, green = 0, blue = 0, bound = 0;
    for (uint16_t i = 0; i < track.layerCount; ++i) {
        const LayerEntry& layer = track.layers[i];
        if ((layer.flags & kLayerFlagSelected) == 0 || layer.input != static_cast<int32_t>(device.id)) {
            continue;
        }
        take(findOrAddAssignmentGroup(&device, layer.id, false));
        // Channels are summed apart, with red in the low byte, so that one channel can't carry
        // into the next. Layers of 0x0000FF and 0x00FF00 average to 0x007F7F, as 255 / 2 rounds
        // down to 127.
        red += layer.colour & 0xFF;
        green += (layer.colour >> 8) & 0xFF;
        blue += (layer.colour >> 16) & 0xFF;
        ++bound;
    }
    // Guards the division as well as keeping the white default.
    if (bound > 0) {
        g.colour = static_cast<uint32_t>((red / bound) | ((green / bound) << 8) | ((blue / bound) << 16));
    }
    return g;
}

// Fills one row for the device at index, reusing the row from the last build. Returns false as
// soon as a helper reports failure, leaving the row partly filled. The key is the device index,
// which the click, drag and level code later turn back into a device or row.
bool buildInputRow(SidePanel* panel, PanelRow* row, int32_t index) {
    InputDevice& device = gInputDevices[index];
    const bool midi = device.kind == kInputKindMidi;
    const bool learn = learning();
    row->ownerPanelId = static_cast<uint32_t>(panel->id);
    row->parent = nullptr;
    row->kind = kRowInputDevice;
    row->key = static_cast<uint64_t>(index);
    // Hover and collapse belong to the user's view and survive a rebuild; the other flags are
    // derived again from the device.
    uint16_t flags = row->flags & (kRowHovered | kRowCollapsed);
    flags |= (device.flags & kInputDeviceNew) != 0 ? kRowNewInput : 0;
    flags |= (device.flags & kInputDeviceActive) != 0 ? kRowActiveInput : 0;
    row->flags = flags;
    const Gathered g = gather(device);
    // An average of black is stored as 1, so a row's selectedColour is not 0 after a build.
    row->selectedColour = g.colour == 0 ? 1 : g.colour;
    uint32_t subRows = 0;
    if (!midi) {
        subRows = 6;
        // Outside learn mode an audio input shows its six settings only if a selected layer, or
        // the master when there is no track, has one ticked. Learn mode shows them regardless.
        if (!learn && std::none_of(std::begin(g.ticked), std::end(g.ticked), [](bool b) { return b; })) {
            subRows = 0;
        }
    } else {
        // Off is tested first and leaves just the mode button. MPE adds three ranges to it; the
        // standard mode adds two, leaving out Timbre.
        subRows = (device.flags & kInputDeviceOff) != 0 ? 1 : (device.flags & kInputDeviceMpe) != 0 ? 4 : 3;
        // The pitch bend count decides for the whole set: if no gathered group has that range
        // enabled, the mode button and the other ranges go too.
        if (!learn && g.counts[0] == 0) {
            subRows = 0;
        }
    }
    if (!resizeControlList(row, 2)) {
        return false;
    }
    // A row with sub-rows gets a button as its icon, one without gets a plain image. The ids and
    // payload types differ, which is why flashInputRow looks for both.
    if (subRows > 0) {
        if (!setButtonControl(&row->controls[0], kIdIconButton, row, 0, midi ? kMidiIcon : kAudioIcon,
                              static_cast<int16_t>(rowHeightOfKind(kRowInputDevice)), 0)) {
            return false;
        }
    } else if (!setImageControl(&row->controls[0], kIdPlainIcon, midi ? kMidiIcon : kAudioIcon, row, 0)) {
        return false;
    }
    if (!setTextControl(&row->controls[1], kIdName, device.name, kStretchWidth, row, 2, 0xFFFFFF, 0)) {
        return false;
    }
    setControlHelpKey(&row->controls[1], u"INPUT_LAYER_ENTRY");
    if (!growSubRows(row, subRows)) {
        return false;
    }
    // The sub-row's key is its position. onInputPanelClick reads it back as the mode button or a
    // range of a MIDI input, or as the analysis setting of an audio input.
    for (uint32_t s = 0; s < subRows; ++s) {
        PanelRow* sub = &row->subRows[s];
        sub->ownerPanelId = row->ownerPanelId;
        sub->parent = row;
        sub->kind = kRowInputBinding;
        sub->key = s;
        sub->selectedColour = row->selectedColour;
        // Clears a selection left from the last build, since kRowSelected is only ever added
        // below.
        sub->flags &= kRowHovered;
        if (!resizeControlList(sub, 1)) {
            return false;
        }
        if (!midi) {
            if (g.ticked[s]) {
                sub->flags |= kRowSelected;
            }
            if (!setTextControl(&sub->controls[0], kIdSubLabel, analysisSettingLabel(static_cast<int32_t>(s)),
                                kStretchWidth, sub, 2, 0xFFFFFF, 0)) {
                return false;
            }
            continue;
        }
        if (s == 0) {
            // Same order of tests as for the number of sub-rows: an input that is Off reads "Off"
            // even if its MPE flag is still set.
            const char16_t* label = (device.flags & kInputDeviceOff) != 0   ? u"Off"
                                    : (device.flags & kInputDeviceMpe) != 0 ? u"MPE On"
                                                                            : u"MPE Off";
            if (!setTextControl(&sub->controls[0], kIdSubLabel, label, kStretchWidth, sub, 2, 0xFFFFFF, 0)) {
                return false;
            }
            continue;
        }
        const int32_t e = static_cast<int32_t>(s) - 1;
        // A range without an enabled value has count 0 and must not reach the division.
        const float average = g.counts[e] > 0 ? g.sums[e] / static_cast<float>(g.counts[e]) : 0.0f;
        char16_t valueText[kPanelSliderTextLength] = {};
        float value = 0.0f;
        // In learn mode the slider stays at 0 with no text, and the assignment label below tells
        // what the control is bound to.
        if (!learn && g.counts[e] > 0) {
            // The slider works from 0 to 1, so an average at half of the range's maximum puts it
            // at 0.5.
            value = average / kRangeMaximum[e];
            // rangeValueText reads its number from a PerformanceRanges, so the average is wrapped
            // in a temporary one with just this entry filled.
            PerformanceRanges shown{};
            shown.entries[e].value = average;
            rangeValueText(&shown, e, valueText, kPanelSliderTextLength);
        }
        char16_t description[kPanelTextLength] = {};
        const char16_t* bound = describeInputAssignments(0, panel->id, index, static_cast<int64_t>(s), kIdSubSlider, 1);
        // At most one character less than the buffer is copied; the zeroed array supplies the
        // terminator.
        std::u16string(bound).copy(description, kPanelTextLength - 1);
        SliderSettings settings{};
        settings.id = kIdSubSlider;
        settings.width = kStretchWidth;
        settings.name = kRangeNames[e];
        settings.nameColour = 0xFFFFFF;
        settings.value = value;
        settings.valueText = valueText;
        settings.barColour = row->selectedColour;
        settings.alwaysShown = true;
        settings.assignmentLabel = description;
        if (!setSliderControl(&sub->controls[0], settings, sub)) {
            return false;
        }
    }
    return true;
}

// The display thread asks as it draws the menu bar: the selected layers and
// the learning device's groups are read under a try of the data lock, and
// while another thread holds it (a layer being selected re-binds the inputs)
// the command's last answer stands.
bool menuCommandHasLearnedController(int32_t command) {
    struct Answer {
        int32_t command;
        bool assigned;
    };
    static std::array<Answer, 32> last{};   // more than the bar's menus and buttons
    // The cache has no lock of its own and relies on being used from the display thread alone.
    static size_t used = 0;
    Answer* known = nullptr;
    for (size_t i = 0; i < used; ++i) {
        if (last[i].command == command) {
            known = &last[i];
        }
    }
    // A timeout of 0 means the draw doesn't wait. Without a mutex the query simply runs unlocked.
    if (gTrackDataMutex != nullptr && !gTrackDataMutex->tryLockFor(0)) {
        // A command that has not been answered before counts as unassigned until a later draw gets
        // the lock.
        return known != nullptr && known->assigned;
    }
    const bool assigned = isAssignedToLearnedController(1, 0, command, -1, 0);
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
    // Once the table is full, a further command still gets its fresh answer but isn't remembered,
    // so it reads false while the lock is held elsewhere.
    if (known == nullptr && used < last.size()) {
        known = &last[used++];
        known->command = command;
    }
    if (known != nullptr) {
        known->assigned = assigned;
    }
    return assigned;
}

}  // namespace

// Counts the connected inputs first, to size the row list, then fills it. Row position and key can
// differ: with devices 0 and 2 connected, rows 0 and 1 carry the keys 0 and 2. False means that a
// row could not be built.
bool buildInputPanelRows(SidePanel* panel, uint64_t* selectedKey) {
    *selectedKey = kNoRowKey;
    int32_t connected = 0;
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        connected += (gInputDevices[d].flags & kInputDeviceConnected) != 0 ? 1 : 0;
    }
    if (!growPanelRows(panel, static_cast<uint32_t>(connected))) {
        return false;
    }
    uint32_t r = 0;
    // The second test keeps the fill inside the list, whatever the devices' flags say by then.
    for (int32_t d = 0; d < gInputDeviceCount && r < panel->rowCount; ++d) {
        if ((gInputDevices[d].flags & kInputDeviceConnected) == 0) {
            continue;
        }
        if (!buildInputRow(panel, &panel->rows[r++], d)) {
            return false;
        }
    }
    panel->accent = learning() ? kLearnColour : kInputColour;
    return true;
}

// Handles a press on an input row or sub-row and returns true in every case, so these events count
// as dealt with. rowKey is the device index; subKey is kNoRowKey for the device's own row.
bool onInputPanelClick(int32_t x, int32_t y, bool toggle, bool right, bool release, uint64_t rowKey, uint64_t subKey,
                       PanelControl* control) {
    InputDevice* device = inputDeviceAt(static_cast<int32_t>(rowKey));
    if (device == nullptr || control == nullptr) {
        return true;
    }
    // Only the device's own row has a context menu, opened on the press; its release is swallowed.
    // A right press on a sub-row continues below like a left one.
    if (right && subKey == kNoRowKey) {
        if (!release) {
            buildContextMenu(device->kind == kInputKindAudio ? 10 : 9, x, y, rowKey, -1);
        }
        return true;
    }
    if (release || control->id < kIdName || control->id == 51 || control->id > kIdSubSlider) {
        return true;
    }
    if (subKey == kNoRowKey) {
        toggleInputBinding(device);
        // With learn mode 2 on, every panel is marked and updated at once; otherwise a new layout
        // and a rebuild of the effect panels are enough.
        if (gLearnMode.load() == 2) {
            markEveryPanelForRebuild(true);
            (void)updateSidePanels(0);
        } else {
            relayoutSidePanels();
            requestEffectPanelsRebuild();
        }
        return true;
    }
    const int32_t s = static_cast<int32_t>(subKey);
    if (device->kind == kInputKindMidi) {
        if (s == 0) {
            cycleInputMode(device);
        } else if (s >= 1 && s <= 3) {
            // Learning takes precedence over the double-click below. For an MPE input the range
            // row itself stands for a controller, so clicking it picks that controller for
            // learning.
            if (learning() && (device->flags & kInputDeviceMpe) != 0) {
                const InputDeviceKey key = inputDeviceKeyOf(*device);
                learnController(&key, kRangeControllers[s - 1], true);
            } else if (toggle && control->kind == kControlSlider) {
                // The caller passes its double-click flag as toggle. It flips the slider between
                // the ends: 0 goes to 1, and another value such as 0.4 goes to 0.
                const auto* slider = static_cast<const PanelSliderPayload*>(control->payload);
                setRangeFromSlider(device, s, slider != nullptr && slider->value == 0.0f ? 1.0f : 0.0f);
            }
        }
    } else {
        setAudioInputSetting(device, s);
    }
    relayoutSidePanels();
    return true;
}

// The slider of an input sub-row follows the pointer.
void dragInputSlider(int32_t x) {
    // The last position handled, so repeated events at the same x don't set the range again. The
    // start value lets the first event through.
    static int32_t lastX = INT32_MIN;
    InputDevice* device = nullptr;
    int32_t sub = -1;
    float value = 0.0f;
    {
        PanelLock lock;
        // Checked again although draggingInputSlider has just looked: that call gave the lock
        // back, and the drag may have ended in between.
        if (gPanelDrag == nullptr || gPanelDrag->controlCopy == nullptr || x == lastX) {
            return;
        }
        const PanelControl& control = *gPanelDrag->controlCopy;
        const int32_t w = control.rect.right - control.rect.left;
        // The thumb is 11 wide, or a quarter of a control up to 43 wide. The two rules meet at 44,
        // where 44 / 4 is 11.
        const int32_t thumb = w > 43 ? 11 : w / 4;
        const int32_t position = std::clamp(x - thumb / 2 - control.rect.left, 0, std::max(w - thumb, 0));
        // The thumb's centre follows the pointer over a travel of w - thumb. With left 100, width
        // 111 and x 155, the position is 155 - 5 - 100 = 50 of 100, giving 0.5. A control without
        // travel yields 0 instead of dividing by zero.
        value = w - thumb > 0 ? std::clamp(static_cast<float>(position) / static_cast<float>(w - thumb), 0.0f, 1.0f) : 0.0f;
        // The input comes from the keys stored at the press, so the drag stays with its slider
        // when the pointer leaves the row.
        device = inputDeviceAt(static_cast<int32_t>(gPanelDrag->press.rowKey));
        sub = static_cast<int32_t>(gPanelDrag->press.subKey);
        lastX = x;
    }
    setRangeFromSlider(device, sub, value);
    relayoutSidePanels();
}

namespace {

bool isInputRow(int32_t kind) { return kind == kRowInputDevice || kind == kRowInputBinding; }

// Tells the shared drag hooks whether the current slider drag is this panel's. It takes the lock
// itself.
bool draggingInputSlider() {
    PanelLock lock;
    return gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragSlider && isInputRow(gPanelDrag->rowKind);
}

// The index of a control among an effects row's parameters, -1 none.
int32_t parameterIndexOf(PanelRow* row, const PanelControl* control) {
    for (int32_t n = 0; n < kMaxCatalogueParameters; ++n) {
        const PanelControl* found = findParamControlDirect(row, n);
        // Compares id, kind and left edge, not addresses, so a copy of the control matches too.
        // The left edge tells apart controls that share id and kind.
        if (found != nullptr && found->id == control->id && found->kind == control->kind &&
            found->rect.left == control->rect.left) {
            return n;
        }
    }
    return -1;
}

// In learn mode a slider clicked anywhere but in the Input panel binds the
// learned controller to it.
bool learnPanelControl(int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* control) {
    // 255 stands for no controller learned yet. Returning false leaves the click to its usual
    // handling.
    if (gLearnMode.load() != 2 || gLearnedController.load() == 255 || control == nullptr ||
        control->kind != kControlSlider) {
        return false;
    }
    SidePanel* panel = findPanel(panelId);
    if (panel == nullptr || panel->type == kPanelInput) {
        return false;
    }
    int32_t index = static_cast<int32_t>(control->id & 0xFF);
    // On the effect panels a control is addressed by its parameter index in place of the low byte
    // of its id. A control that isn't found counts as parameter 0.
    if (panel->type >= kPanelLevel && panel->type <= kPanelPresets) {
        index = control->ownerRow != nullptr ? parameterIndexOf(control->ownerRow, control) : -1;
        if (index < 0) {
            index = 0;
        }
    }
    const int64_t sub = subKey == kNoRowKey ? -1 : static_cast<int64_t>(subKey);
    // The assignment runs with the input lock fully released, however deeply this thread holds it,
    // and the same depth is taken back afterwards. The values needed are worked out before this
    // point; panel and control must not be used after it, as rows may be rebuilt meanwhile.
    const int32_t depth = gInputDevicesMutex != nullptr ? gInputDevicesMutex->releaseAll() : 0;
    assignLearnedController(0, panelId, static_cast<int64_t>(rowKey), sub, static_cast<uint8_t>(index));
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->retake(depth);
    }
    markEveryPanelForRebuild(true);
    return true;
}

// A controller moves a panel slider as the user's drag would.
void runPanelSlider(int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex, float value) {
    PanelControl* copy = nullptr;
    int32_t type = 0;
    {
        PanelLock lock;
        SidePanel* panel = findPanel(panelId);
        PanelRow* row = panel != nullptr ? findPanelItem(panel, static_cast<uint64_t>(itemId),
                                                         subItemId < 0 ? kNoRowKey : static_cast<uint64_t>(subItemId))
                                         : nullptr;
        PanelControl* control = row != nullptr ? findRowControl(row, controlIndex) : nullptr;
        if (control == nullptr || control->kind != kControlSlider) {
            return;
        }
        // The shown slider is updated before copying, so the copy carries the new value as well.
        if (auto* slider = static_cast<PanelSliderPayload*>(control->payload)) {
            slider->value = value;
        }
        type = panel->type;
        // The copy lets the layer code run after the lock is given back, without pointing into
        // rows that may be rebuilt. This function owns it and frees it at the end.
        copy = copyControl(control);
    }
    if (copy == nullptr) {
        return;
    }
    // Layer sliders are the ones acted on here; for other panels just the displayed value changes.
    if (type == kPanelLayers) {
        stepLayerSlider(copy, value);
    }
    freeControlCopy(copy);
}

// Finds the panel and row key for an effect. The outputs are written only when true is returned.
bool findEffectRow(EffectKey key, int32_t* panelId, int64_t* itemId) {
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr) {
        return false;
    }
    PanelLock lock;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (panel.type < kPanelLevel || panel.type > kPanelPresets) {
            continue;
        }
        const uint64_t wanted = static_cast<uint64_t>(itemIdOfEffectKey(entry->key));
        // A panel of the entry's own type is accepted even if the row isn't in it, for instance
        // before its rows are built. So the returned itemId need not name an existing row.
        if (findPanelItem(&panel, wanted, kNoRowKey) != nullptr ||
            static_cast<uint32_t>(panel.type) == entry->panel) {
            *panelId = panel.id;
            *itemId = static_cast<int64_t>(wanted);
            return true;
        }
    }
    return false;
}

// The level of the selected audio input on its row: the length of the row's
// bar and its colour. False when the panel lists inputs but not this one.
bool setInputRowLevel(int32_t deviceIndex, float level) {
    PanelLock lock;
    SidePanel* panel = firstPanelOfType(kPanelInput);
    if (panel == nullptr || panel->rowCount == 0) {
        return true;   // no rows built yet: nothing to show it on
    }
    PanelRow* row = findPanelItem(panel, static_cast<uint64_t>(deviceIndex), kNoRowKey);
    if (row == nullptr) {
        return false;
    }
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    // The bar runs from 0 to 99: a level of 0.5 gives 49.5, rounded to 50. Clamping first keeps
    // the result within the byte.
    row->progress = static_cast<uint8_t>(std::lround(clamped * 99.0f));
    row->background = static_cast<uint32_t>(levelMeterColour(clamped, false));
    return true;
}

// A frame is requested whether or not the row was found, and after setInputRowLevel has released
// the panel lock.
bool showInputLevelOnRow(int32_t deviceIndex, float level) {
    const bool shown = setInputRowLevel(deviceIndex, level);
    requestFrame();
    return shown;
}

}  // namespace

// Must run once, after the hooks it should forward to are in place. A second run would save this
// panel's own hooks in gPrevious, and forwarding would then call itself without end.
void installInputPanelHooks(AppPanelHooks* app) {
    gPrevious = gPanelContentHooks;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t* scrollKey) {
        if (panel->type == kPanelInput) {
            return buildInputPanelRows(panel, scrollKey);
        }
        return gPrevious.buildRows != nullptr ? gPrevious.buildRows(panel, scrollKey) : true;
    };
    gPanelContentHooks.rowControlEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                            int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
        if (copy != nullptr && copy->ownerRow != nullptr && isInputRow(copy->ownerRow->kind)) {
            // For a sub-row the parent's key names the device and the row's own key the sub-row.
            // For a device row the passed rowKey is kept and the sub key is kNoRowKey.
            return onInputPanelClick(x, y, doubleClick, right, release, copy->ownerRow->parent != nullptr
                                                                                 ? copy->ownerRow->parent->key
                                                                                 : rowKey,
                                     copy->ownerRow->parent != nullptr ? copy->ownerRow->key : kNoRowKey, copy);
        }
        return gPrevious.rowControlEvent != nullptr &&
               gPrevious.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    };
    gPanelContentHooks.sliderPress = [](int32_t x, int32_t y, PanelControl* copy) {
        if (copy != nullptr && copy->ownerRow != nullptr && isInputRow(copy->ownerRow->kind)) {
            const PanelRow* row = copy->ownerRow;
            // Stores the device index and sub-row key in the drag, where dragInputSlider finds
            // them again.
            return beginPanelDrag(kPanelDragSlider, x, y, 0.0f, static_cast<int32_t>(row->ownerPanelId),
                                  row->parent != nullptr ? row->parent->key : row->key,
                                  row->parent != nullptr ? row->key : kNoRowKey, copy, PanelStripTarget{});
        }
        return gPrevious.sliderPress != nullptr && gPrevious.sliderPress(x, y, copy);
    };
    gPanelContentHooks.sliderDrag = [](int32_t x, int32_t y) {
        if (draggingInputSlider()) {
            dragInputSlider(x);
        } else if (gPrevious.sliderDrag != nullptr) {
            gPrevious.sliderDrag(x, y);
        }
    };
    gPanelContentHooks.sliderEnd = [](bool cancelled) {
        // An input slider has nothing left to do at the end, since each move has already set the
        // range. A cancelled drag therefore keeps the last value.
        if (!draggingInputSlider() && gPrevious.sliderEnd != nullptr) {
            gPrevious.sliderEnd(cancelled);
        }
    };
    gPanelContentHooks.learnControl = learnPanelControl;
    // The same two conditions under which learnPanelControl accepts a click.
    gPanelContentHooks.learningController = [] { return gLearnMode.load() == 2 && gLearnedController.load() != 255; };

    // The panel framework as MIDI input sees it.
    gInputHooks.findEffectPanelRow = findEffectRow;
    gInputHooks.panelTypeOf = [](int32_t panelId) {
        PanelLock lock;
        const SidePanel* panel = findPanel(panelId);
        return panel != nullptr ? panel->type : 0;
    };
    gInputHooks.runPanelControl = runPanelSlider;
    gInputHooks.isPanelRowKindSound = [](int32_t panelId, int64_t itemId) {
        PanelLock lock;
        const PanelRow* row = findPanelItem(findPanel(panelId), static_cast<uint64_t>(itemId), kNoRowKey);
        return row != nullptr && row->kind == kRowCatalogueGroup;
    };
    // A key from an input flashes its row's icon; without a current document
    // the panel shows the row.
    gInputHooks.flashInputRow = [](int32_t deviceIndex) {
        PanelLock lock;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel* panel = &gSidePanels[p];
            if (panel->type != kPanelInput) {
                continue;
            }
            PanelRow* row = findPanelItem(panel, static_cast<uint64_t>(deviceIndex), kNoRowKey);
            if (row == nullptr) {
                continue;
            }
            if (PanelControl* icon = findRowControl(row, kIdPlainIcon); icon != nullptr && icon->payload != nullptr) {
                // The time of the key is stored in the icon itself. The cast has to fit the
                // control's id, as image and button carry different payloads.
                static_cast<PanelImagePayload*>(icon->payload)->flashTime = clockMilliseconds();
            } else if (PanelControl* button = findRowControl(row, kIdIconButton);
                       button != nullptr && button->payload != nullptr) {
                static_cast<PanelTextPayload*>(button->payload)->flashTime = clockMilliseconds();
            }
        }
        if (resolveTrack(-1) < 0) {
            scrollPanelToRow(kPanelInput, static_cast<uint64_t>(deviceIndex), kNoRowKey, false);
        }
    };
    gInputHooks.requestPanelRebuildByType = requestPanelRebuildByType;
    gInputHooks.refreshPanels = [] {
        markEveryPanelForRebuild(true);
        (void)updateSidePanels(0);
    };
    gInputHooks.effectsPanelReady = [] {
        PanelLock lock;
        const SidePanel* panel = firstPanelOfType(kPanelLevel);
        return panel != nullptr && gCatalogueCount > 0;
    };
    gInputHooks.leaveBarCommand = [](int32_t code) { gPendingTransportCommand = static_cast<uint32_t>(code); };
    // The recording: the selected audio input's row shows the level; the
    // panel opens when nothing could be recorded from.
    gInputRecordingHooks.showInputLevel = showInputLevelOnRow;
    gInputRecordingHooks.openInputPanel = [] {
        {
            // The lock covers the state change alone and ends with this block, before the panels
            // are updated and laid out. A panel already in state 2 is left as it is.
            PanelLock lock;
            SidePanel* panel = firstPanelOfType(kPanelInput);
            if (panel == nullptr || panel->state == 2) {
                return;
            }
            panel->state = 2;
            panel->stateTime = clockMilliseconds();
        }
        (void)updateSidePanels(1);
        relayoutSidePanels();
    };

    // The menus: learn state, bar buttons bound in learn mode, the input rows' menu item.
    gMenuHooks.midiLearnState = [] { return gLearnMode.load(); };
    gMenuHooks.learnedController = [] { return static_cast<int32_t>(gLearnedController.load()); };
    // Scope 1 with panel 0 and the command as item is the address menuCommandHasLearnedController
    // asks about; the two must stay alike. Panel sliders are bound under scope 0 instead.
    gMenuHooks.assignLearnedController = [](int32_t command) { assignLearnedController(1, 0, command, -1, 0); };
    gMenuHooks.isAssignedToLearnedController = menuCommandHasLearnedController;
    gContextMenuHooks.inputMenuItem = [](int32_t, int32_t id, uint64_t row) {
        // row is the row key given to buildContextMenu, that is, the device index. Learning isn't
        // tied to a device and ignores it.
        switch (id) {
            case kMenuItemLearn: toggleMidiLearn(); break;
            case 901: toggleInputDeviceOff(static_cast<int32_t>(row)); break;
            case 900: resetDeviceConfig(static_cast<int32_t>(row), false); break;
            default: break;
        }
        return true;
    };
    // The devices are asked for once the side panels (and with them the
    // status file's devices) exist, after the first frame.
    if (app != nullptr) {
        // Set only when there is an app; the hooks above are installed either way. Capture devices
        // are refreshed before MIDI input starts.
        app->startDeviceInputs = [] {
            // The capture devices join the inputs as audio inputs.
            if (gInputHooks.refreshCaptureDevices != nullptr) {
                gInputHooks.refreshCaptureDevices();
            }
            (void)startMidiInput();
        };
    }
}
