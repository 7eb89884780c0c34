// MIDI learn: the state machine (off, waiting, learned), binding a learned
// controller to a panel control or bar button for the selected layers (or
// the master group), the tests and descriptions the panels show, and the
// prompt texts. Main thread; the display thread reads the learn state
// (atomics) and the groups under a try of gInputDevicesMutex.
#include <cstring>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/layers.h"
#include "document/track_locks.h"
#include "editing/effect_catalogue.h"
#include "utils/utils.h"

namespace {

// Both describe functions write here and return this address, so a text they return lasts only
// until the next call of either one. A caller that needs two texts at once has to copy the first.
char16_t gDescription[kDescriptionLength];
// Text that ends at this limit has its terminator at index 126, which is still inside the array.
// appendDescription relies on that when it copies the terminator along with the name.
constexpr int32_t kDescriptionLimit = kDescriptionLength - 2;   // 126 units of text

// The device is looked up by key on every call, because a kept pointer could outlive its record.
// Callers read nullptr as nothing learned, whether no device was set or the key finds no record.
InputDevice* learningDevice() { return gLearningDeviceSet ? findInputDevice(&gLearningDeviceKey) : nullptr; }

// Runs the panel refresh with the devices lock held. learnController and learnKey call it while
// they already hold that lock, so the lock must allow a second entry from the same thread.
void refreshLearnPanels() {
    InputDevicesLock lock;
    inputRefreshPanels();
}

// All five fields have to agree. Two controls of one item differ in controlIndex alone and are
// therefore separate assignments.
bool sameEntry(const ControllerAssignment& a, int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId,
               uint8_t controlIndex) {
    return a.kind == kind && a.panelId == panelId && a.itemId == itemId && a.subItemId == subItemId &&
           a.controlIndex == controlIndex;
}

bool groupHolds(const AssignmentGroup* group, int32_t controller, int32_t kind, int32_t panelId, int64_t itemId,
                int64_t subItemId, uint8_t controlIndex) {
    // A null group or a controller outside the table counts as not assigned, so callers can pass a
    // failed group lookup straight in. The range test also guards the array index below.
    if (group == nullptr || controller < 0 || controller >= kControllerCount) {
        return false;
    }
    for (uint16_t i = 0; i < group->controllerCounts[controller]; ++i) {
        if (sameEntry(group->controllerLists[controller][i], kind, panelId, itemId, subItemId, controlIndex)) {
            return true;
        }
    }
    return false;
}

// The (device, layer type) pairs the current selection names: each selected
// layer bound to an input, else every active input with the master group.
template <typename Visit>
void forEachBoundGroup(Visit visit) {
    // visit gets one call per selected layer, so two layers that share a device give two calls
    // with different layer ids. The caller cannot stop the walk early and has to keep its own done
    // flag.
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && selectedLayerCount(t) > 0) {
        const TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            const LayerEntry& layer = track.layers[i];
            if ((layer.flags & kLayerFlagSelected) != 0 && layer.input != 0) {
                // A layer can name an input that has no device record. It is then passed over like
                // a layer with no input.
                if (InputDevice* device = findInputDeviceById(layer.input)) {
                    visit(device, layer.id);
                }
            }
        }
        // Any selected layer rules out the master groups, even when none of the selected layers
        // has a device and nothing was visited.
        return;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if ((gInputDevices[d].flags & kInputDeviceActive) != 0) {
            // Layer type 0 stands for the master group in all the group calls here.
            visit(&gInputDevices[d], static_cast<uint16_t>(0));
        }
    }
}

}  // namespace

// Goes from off to waiting, and from waiting or learned back to off. Switching on clears what was
// learned before, while switching off reapplies the controllers of the groups in use and saves the
// device configurations.
void toggleMidiLearn() {
    if (gLearnMode.load() == 0) {
        gLearnMode = 1;
        // 255 means none, for the controller and the key alike. 0 would not do, because it is a
        // valid number for both.
        gLearnedController = 255;
        gLearnedKey = 255;
        {
            // The display thread reads the learning device under this lock. The block keeps it
            // short, so the hook below does not run inside it.
            InputDevicesLock lock;
            gLearningDeviceSet = false;
        }
        gLearnAssignmentCount = 0;
        if (gInputHooks.setInputMode != nullptr) {
            gInputHooks.setInputMode(false, true);
        }
        gLearnStartTime = clockMilliseconds();
        refreshLearnPanels();
        return;
    }
    gLearnMode = 0;
    // With no current track nothing is reapplied, not even the master groups, but the
    // configurations are saved all the same.
    if (resolveTrack(-1) >= 0) {
        TrackDataLock lock;
        // The track is resolved again under the lock, so that the index belongs to the track data
        // the lock now covers.
        const int32_t t = resolveTrack(-1);
        if (selectedLayerCount(t) > 0) {
            const TrackRecord& track = gTracks[t];
            for (uint16_t i = 0; i < track.layerCount; ++i) {
                const LayerEntry& layer = track.layers[i];
                // The lookup comes before the selection test, so device may be null here, and the
                // condition checks it before it reads the kind. Selected layers on inputs that are
                // not MIDI have nothing to reapply.
                InputDevice* device = findInputDeviceById(layer.input);
                if ((layer.flags & kLayerFlagSelected) != 0 && device != nullptr && device->kind == kInputKindMidi) {
                    reapplyControllers(device, layer.id, 0, true);
                }
            }
        } else {
            // With no layer selected, group 0 of each active MIDI device is reapplied, the same
            // fallback forEachBoundGroup uses.
            for (int32_t d = 0; d < gInputDeviceCount; ++d) {
                InputDevice& device = gInputDevices[d];
                if (device.kind == kInputKindMidi && (device.flags & kInputDeviceActive) != 0) {
                    reapplyControllers(&device, 0, 0, true);
                }
            }
        }
    }
    (void)saveDeviceConfigs();
    refreshLearnPanels();
}

// Makes the controller the learned one and moves to state 2 from whatever state was set, so a
// second nudge replaces the first. forced skips the filter on controller numbers but not the
// device and range checks.
void learnController(const InputDeviceKey* key, int32_t controller, bool forced) {
    InputDevice* device = findInputDevice(key);
    if (device == nullptr || controller < 0 || controller >= kControllerCount) {
        return;
    }
    if (!forced) {
        // Unless forced, 74 and 124 are ignored on a device flagged MPE, and 123 on every device.
        // A nudge of 74 on a device without that flag is therefore learned, while on an MPE device
        // it changes nothing.
        if ((controller == 74 || controller == 124) && (device->flags & kInputDeviceMpe) != 0) {
            return;
        }
        if (controller == 123) {
            return;
        }
    }
    // The display thread reads the learning device under the devices' lock.
    InputDevicesLock lock;
    gLearnedController = static_cast<uint8_t>(controller);
    // A learned controller and a learned key exclude each other. learnPromptText and
    // learnInputSlot tell the two cases apart by which one is 255, so whoever sets one must clear
    // the other.
    gLearnedKey = 255;
    gLearningDeviceKey = *key;
    gLearningDeviceSet = true;
    selectInputDevice(key, true);
    // The state changes after the controller and the device are stored, so a reader that sees the
    // move from waiting to learned finds both in place.
    gLearnMode = 2;
    // The count belongs to the controller just learned. Starting again at 0 brings back the first
    // wording of the prompt.
    gLearnAssignmentCount = 0;
    refreshLearnPanels();
}

void learnKey(const InputDeviceKey* key, int32_t note) {
    // Notes outside 0 to 127 are refused because the learned key later indexes the per-key lists
    // of a group and the rows of the colour sums. This also keeps 255 free to mean none.
    if (findInputDevice(key) == nullptr || note < 0 || note >= 128) {
        return;
    }
    InputDevicesLock lock;
    gLearnedKey = static_cast<uint8_t>(note);
    gLearnedController = 255;
    gLearningDeviceKey = *key;
    gLearningDeviceSet = true;
    gLearnMode = 2;
    gLearnAssignmentCount = 0;
    selectInputDevice(key, true);
    refreshLearnPanels();
}

// Hands the clicked control to toggleControllerAssignment, once for each selected layer, or once
// for the master group when no layer is selected.
void assignLearnedController(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex) {
    const uint8_t controller = gLearnedController.load();
    InputDevice* device = learningDevice();
    // The controller is also 255 after a key was learned, so clicks on panel controls bind nothing
    // in that case.
    if (controller == 255 || device == nullptr) {
        return;
    }
    // A row of kind 0 that the hook reports as a sound is not bound to a controller. Without the
    // hook no row is held back.
    if (kind == 0 && gInputHooks.isPanelRowKindSound != nullptr && gInputHooks.isPanelRowKindSound(panelId, itemId)) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && selectedLayerCount(t) > 0) {
        TrackDataLock lock;
        TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            LayerEntry& layer = track.layers[i];
            if ((layer.flags & kLayerFlagSelected) == 0) {
                continue;
            }
            // The layer is moved to the learning device, whatever input it had before. The lookups
            // find a layer's group through layer.input, so without this step the new assignment
            // would not show as made.
            layer.input = static_cast<int32_t>(device->id);
            inputRememberLayerInput(layer.id);
            toggleControllerAssignment(device, layer.id, controller, kind, panelId, itemId, subItemId, controlIndex);
        }
    } else {
        toggleControllerAssignment(device, 0, controller, kind, panelId, itemId, subItemId, controlIndex);
    }
    // Counts calls, not layers: one click with three layers selected adds 1. learnPromptText asks
    // only whether the count is 0.
    ++gLearnAssignmentCount;
    // Kind 1 rebuilds panel type 15, and any other kind rebuilds the type that panelId belongs to.
    inputRequestPanelRebuild(kind == 1 ? 15 : inputPanelTypeOf(panelId));
}

// Looks first in the groups of the selected layers, then in the master group of the same device.
// One match in any selected layer is enough.
bool isAssignedToLearnedController(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId,
                                   uint8_t controlIndex) {
    const uint8_t controller = gLearnedController.load();
    InputDevice* device = learningDevice();
    if (controller == 255 || device == nullptr) {
        return false;
    }
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && selectedLayerCount(t) > 0) {
        const TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            const LayerEntry& layer = track.layers[i];
            // A layer on another input is skipped, even if the learning device has a group for
            // that layer's id.
            if ((layer.flags & kLayerFlagSelected) != 0 && layer.input == static_cast<int32_t>(device->id) &&
                groupHolds(findOrAddAssignmentGroup(device, layer.id, false), controller, kind, panelId, itemId,
                           subItemId, controlIndex)) {
                return true;
            }
        }
        // Master-panel controls (bar buttons, instruments) sit in the master group.
        return groupHolds(findOrAddAssignmentGroup(device, 0, false), controller, kind, panelId, itemId, subItemId,
                          controlIndex);
    }
    return groupHolds(findOrAddAssignmentGroup(device, 0, false), controller, kind, panelId, itemId, subItemId,
                      controlIndex);
}

bool isAssignedToLearnedKey(EffectKey key) {
    const uint8_t learned = gLearnedKey.load();
    InputDevice* device = learningDevice();
    if (learned == 255 || device == nullptr) {
        return false;
    }
    // All groups of the device are searched, whatever layers are selected, which is wider than the
    // controller test above. learnKey stores 0 to 127, and 255 has been turned away, so learned
    // fits the per-key arrays.
    for (uint32_t g = 0; g < device->groupCount; ++g) {
        const AssignmentGroup& group = device->groups[g];
        for (uint16_t i = 0; i < group.keyCounts[learned]; ++i) {
            if (sameEffectKey(group.keyLists[learned][i].key, key)) {
                return true;
            }
        }
    }
    return false;
}

// Adds separator and name together or not at all. False means the text is full, and the caller
// must stop there, or a shorter name could still be added after the ellipsis.
bool appendDescription(char16_t* text, const char16_t* separator, const char16_t* name) {
    const size_t length = std::char_traits<char16_t>::length(text);
    const size_t add = std::char_traits<char16_t>::length(separator) + std::char_traits<char16_t>::length(name);
    // With 120 units in the text and a separator of 2, a name of 4 just fits at 126. A name of 5
    // would make 127, so the ellipsis goes to index 120 and the terminator to 121.
    if (length + add > static_cast<size_t>(kDescriptionLimit)) {
        // A text that already has 126 units has no room for the ellipsis and stays as it is.
        if (length + 1 <= static_cast<size_t>(kDescriptionLimit)) {
            text[length] = u'\u2026';
            text[length + 1] = 0;
        }
        return false;
    }
    std::u16string joined = std::u16string(separator) + name;
    std::memcpy(text + length, joined.c_str(), (joined.size() + 1) * sizeof(char16_t));
    return true;
}

// Joins the names of the controllers bound to a run of controls. If A and B move the first control
// and C moves the second, the text is "A, B | C". It is empty while learning is off.
const char16_t* describeInputAssignments(int32_t kind, int32_t panelId, int64_t itemId, int64_t subItemId,
                                         int32_t firstControl, int32_t controlCount) {
    gDescription[0] = 0;
    if (gLearnMode.load() == 0) {
        return gDescription;
    }
    bool full = false;
    for (int32_t c = firstControl; c < firstControl + controlCount && !full; ++c) {
        // Lives outside the visitor so that it spans all groups visited for this control. A
        // controller found on a second device is then joined with a comma and not taken for the
        // start of a new control.
        bool firstOfControl = true;
        forEachBoundGroup([&](InputDevice* device, uint16_t layerType) {
            const AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, false);
            // full is tested here as well as in the outer loop, because the visitor still runs for
            // the remaining groups after the text has filled up.
            for (int32_t controller = 0; controller < kControllerCount && !full && group != nullptr; ++controller) {
                if (groupHolds(group, controller, kind, panelId, itemId, subItemId, static_cast<uint8_t>(c))) {
                    const bool startOfControl = firstOfControl;
                    firstOfControl = false;
                    const char16_t* separator = startOfControl ? (c != firstControl ? u" | " : u"") : u", ";
                    full = !appendDescription(gDescription, separator, kControllerNames[controller]);
                }
            }
        });
    }
    return gDescription;
}

// Lists the effects and sounds on one key for the current selection. Unlike the controller text,
// it does not depend on the learn state.
const char16_t* describeKeyAssignments(int32_t key) {
    gDescription[0] = 0;
    if (key < 0 || key >= 128) {
        return gDescription;
    }
    bool full = false;
    forEachBoundGroup([&](InputDevice* device, uint16_t layerType) {
        const AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, false);
        for (uint16_t i = 0; group != nullptr && !full && i < group->keyCounts[key]; ++i) {
            const CatalogueEntry* entry = findCatalogueEntry(group->keyLists[key][i].key);
            // An assignment with no catalogue entry or an empty name is left out. The separator
            // therefore depends on whether the text is still empty and not on the index i.
            if (entry != nullptr && entry->name[0] != 0) {
                full = !appendDescription(gDescription, gDescription[0] == 0 ? u"" : u", ", entry->name);
            }
        }
    });
    return gDescription;
}

// Gives the learned key, or -1 when nothing is learned or when a controller was learned.
int32_t learnInputSlot() { return gLearnMode.load() == 2 && gLearnedKey.load() != 255 ? gLearnedKey.load() : -1; }

int32_t learnInputDevice() {
    const InputDevice* device = learningDevice();
    // 0 means no device, in line with layer.input, where 0 is a layer without an input.
    return device != nullptr ? static_cast<int32_t>(device->id) : 0;
}

// Fills the prompt for the current state and selection. Both texts are emptied first, so they stay
// empty with learning off, and the title stays empty while nothing has been nudged or played yet.
void learnPromptText(char16_t* text, int32_t textCount, char16_t* title, int32_t titleCount) {
    text[0] = 0;
    title[0] = 0;
    const int32_t mode = gLearnMode.load();
    if (mode == 0) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    const int32_t selected = t >= 0 ? selectedLayerCount(t) : 0;
    if (mode == 1 || !gLearningDeviceSet) {
        const char16_t* restrict = t < 0 ? u"To restrict control to certain layers, add and select them from the %s panel."
                                   : selected == 0 ? u"To restrict control to certain layers, first select them from the %s panel."
                                                   : u"To apply control to all layers, first select Master from the %s panel.";
        char16_t second[256];
        // The hint has a placeholder of its own, so it is formatted first and then passed to the
        // main text as a finished argument.
        formatWide(second, 256, restrict, u"Layers");
        formatWide(text, static_cast<size_t>(textCount),
                   u"Nudge a MIDI controller, or play a key, to connect it to Zelt effects, sounds and buttons.\n \n"
                   u"Or, select a performance controller (like Pitch Bend or Aftertouch) for an MPE MIDI device from the %s panel.\n \n%s",
                   u"Input", second);
        return;
    }
    const InputDevice* device = learningDevice();
    const char16_t* deviceName = device != nullptr ? device->name : u"";
    // The suffix brings its own comma, so with no layer selected it can stay empty and the
    // sentence still reads correctly.
    char16_t suffix[160] = {};
    if (selected == 1 && t >= 0) {
        const LayerEntry* layer = firstSelectedLayer(t);
        formatWide(suffix, 160, u", for %s", layer != nullptr ? layer->name : u"");
    } else if (selected > 1) {
        formatWide(suffix, 160, u", for multiple layers");
    }
    const uint8_t key = gLearnedKey.load();
    if (key != 255) {
        // The title must be filled before the text, because the key's name is read back from it as
        // an argument of the format below.
        inputNoteName(key, title, titleCount);
        // Both wordings take the key, the device name and the suffix, in that order. A change to
        // one has to keep this, since a single call serves both.
        const char16_t* format =
            gLearnAssignmentCount == 0
                ? u"Set sliders for Zelt sounds/effects to be placed by key %s on input %s%s.\n \n"
                  u"Tip: Click a Sound folder to auto-assign its contents to consecutive pitches."
                : u"Set sliders for any additional Zelt sounds/effects to be placed by key %s on input %s%s.\n \n"
                  u"Or, nudge a different MIDI controller, or play a key, to connect it to Zelt effects, sounds and buttons.\n \n"
                  u"Tip: Double-click a Sound Palette folder to auto-assign its contents to consecutive MIDI keys.";
        formatWide(text, static_cast<size_t>(textCount), format, title, deviceName, suffix);
        return;
    }
    const uint8_t controller = gLearnedController.load();
    // A number beyond the name table gives an empty name, so the table is not read out of range.
    const char16_t* name = controller < kControllerCount ? kControllerNames[controller] : u"";
    formatWide(title, static_cast<size_t>(titleCount), u"%s", name);
    // The hint starts with its own line breaks, because both texts below place it directly behind
    // a full stop.
    char16_t hint[200] = {};
    if (selected == 0) {
        formatWide(hint, 200, u"\n \n%sclick %s and %s panel sliders to control them.", u"Alt-", u"Layers", u"Input");
    } else {
        formatWide(hint, 200, u"\n \nSelect Master and then %sclick %s and %s panel sliders to control them.", u"Alt-",
                   u"Layers", u"Input");
    }
    if (gLearnAssignmentCount == 0) {
        formatWide(text, static_cast<size_t>(textCount),
                   u"Select Zelt effect/sound sliders or a toolbar button to be controlled by %s on input %s%s.%s\n \n"
                   u"Existing connections are highlighted.",
                   name, deviceName, suffix, hint);
    } else {
        formatWide(text, static_cast<size_t>(textCount),
                   u"Select additional Zelt effect/sound sliders to be controlled by %s on input %s%s.%s\n \n"
                   u"Or, nudge a different MIDI controller, or play a key, to connect it to Zelt effects, sounds and buttons.",
                   name, deviceName, suffix, hint);
    }
}

// Adds white to the colour sums, with the number of contributions in the fourth element. A learned
// key assigned in one group gets 255 twice and a count of 2, which averages to 255. Another key
// assigned in two groups gets 127 twice, which averages to 127.
void addLearnKeyColours(float (*sums)[4]) {
    const uint8_t learned = gLearnedKey.load();
    if (learned != 255) {
        sums[learned][0] += 255.0f;
        sums[learned][1] += 255.0f;
        sums[learned][2] += 255.0f;
        sums[learned][3] += 1.0f;
    }
    forEachBoundGroup([&](InputDevice* device, uint16_t layerType) {
        const AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, false);
        for (int32_t k = 0; group != nullptr && k < 128; ++k) {
            if (group->keyCounts[k] == 0) {
                continue;
            }
            // k stops at 127, so when no key is learned (255) every assigned key gets the weaker
            // value.
            const float strength = k == learned ? 255.0f : 127.0f;
            sums[k][0] += strength;
            sums[k][1] += strength;
            sums[k][2] += strength;
            sums[k][3] += 1.0f;
        }
    });
}

void resetLearnState() {
    gLearnMode = 0;
    gLearnedController = 255;
    gLearnedKey = 255;
    gLearningDeviceSet = false;
    // The key means nothing while gLearningDeviceSet is false. It is still set to a fixed value so
    // that one test leaves nothing behind for the next.
    gLearningDeviceKey = InputDeviceKey{kInputKindAny, 0, 0, 0};
    gLearnAssignmentCount = 0;
    gLearnStartTime = 0;
}
