// The input devices and their assignment store: keys and look-ups, the
// assignment groups with their controller and key lists, the controller
// positions, the registration of MIDI ports as devices and their connection,
// the layer a device plays into and the live notes. Main thread; the groups
// change under gInputDevicesMutex because the display thread reads them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/layers.h"
#include "document/track_locks.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Indexed by controller number. Entries 123 and 124 carry aftertouch and pitch bend, so both can
// be assigned through the same tables as ordinary controllers; the position and range functions
// below depend on these numbers.
const char16_t* const kControllerNames[kControllerCount] = {
    u"Bank", u"Modulation", u"Breath", u"#3", u"Foot", u"Portamento", u"Data", u"Volume",
    u"Balance", u"#9", u"Pan", u"Expression", u"Effect 1", u"Effect 2", u"#14", u"#15",
    u"#16", u"#17", u"#18", u"#19", u"#20", u"#21", u"#22", u"#23",
    u"#24", u"#25", u"#26", u"#27", u"#28", u"#29", u"#30", u"#31",
    u"Bank Select", u"Modulation", u"Breath", u"#35", u"Foot", u"Portamento", u"Data entry", u"Volume",
    u"Balance", u"#41", u"Pan", u"Expression", u"Effect 1", u"Effect 2", u"#46", u"#47",
    u"#48", u"#49", u"#50", u"#51", u"#52", u"#53", u"#54", u"#55",
    u"#56", u"#57", u"#58", u"#59", u"#60", u"#61", u"#62", u"#63",
    u"Damper", u"Portamento", u"Sostenuto", u"Soft Pedal", u"Legato", u"Hold 2", u"Sound 1", u"Sound 2",
    u"Sound 3", u"Sound 4", u"Timbre", u"Sound 6", u"Sound 7", u"Sound 8", u"Sound 9", u"Sound 10",
    u"#80", u"#81", u"#82", u"#83", u"Portamento", u"#85", u"#86", u"#87",
    u"#88", u"#89", u"#90", u"Effects 1 Depth", u"Effects 2 Depth", u"Effects 3 Depth", u"Effects 4 Depth",
    u"Effects 5 Depth",
    u"Data Inc", u"Data Dec", u"Non-Registered Parameter Number LSB", u"Non-Registered Parameter Number",
    u"Registered Parameter Number LSB", u"Registered Parameter Number", u"#102", u"#103",
    u"#104", u"#105", u"#106", u"#107", u"#108", u"#109", u"#110", u"#111",
    u"#112", u"#113", u"#114", u"#115", u"#116", u"#117", u"#118", u"#119",
    u"Mode 1", u"Mode 2", u"Mode 3", u"Aftertouch", u"Pitch Bend", u"Mode 6", u"Mode 7", u"Mode 8",
};
static_assert(std::size(kControllerNames) == kControllerCount);

std::atomic<int32_t> gLearnMode{0};
// 255 lies outside the MIDI range of 0 to 127, so the initial value matches no controller or key.
std::atomic<uint8_t> gLearnedController{255};
std::atomic<uint8_t> gLearnedKey{255};
InputDeviceKey gLearningDeviceKey{kInputKindAny, 0, 0, 0};
bool gLearningDeviceSet = false;
int32_t gLearnAssignmentCount = 0;
int32_t gLearnStartTime = 0;
InputDeviceKey gSelectedAudioInput{kInputKindAny, 0, 0, 0};
uint16_t gSelectedAudioInputLayerType = 0;
// Two heap blocks per layer type, null where none is set. resetMidiInput releases them with
// std::free, so they must come from the malloc family.
PerformanceRanges* gLayerTypeRanges[1024][2] = {};
InputHooks gInputHooks;

namespace {

// The middle of the 7-bit range 0 to 127.
constexpr uint16_t kTimbreDefault = 64;
// The middle of the 14-bit range 0 to 16383, meaning no bend.
constexpr uint16_t kBendDefault = 8192;

// Compares the text, not the pointers. Both must be non-null and zero-terminated.
bool sameName(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

}  // namespace

// ---------------------------------------------------------------------------
// Hook calls with their defaults
// ---------------------------------------------------------------------------

InputDevicesLock::InputDevicesLock() {
    // Before the mutex exists the lock does nothing. The destructor tests the pointer again, so it
    // must not change while a lock is held.
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->lock();
    }
}

InputDevicesLock::~InputDevicesLock() {
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->unlock();
    }
}

void inputRefreshPanels() {
    if (gInputHooks.refreshPanels != nullptr) {
        gInputHooks.refreshPanels();
    }
}

void inputRequestPanelRebuild(int32_t type) {
    if (gInputHooks.requestPanelRebuildByType != nullptr) {
        gInputHooks.requestPanelRebuildByType(type);
    }
}

// Unlike the refresh hooks, a missing hook here falls back to the platform's message box, so the
// text is not lost.
void inputShowMessage(const char16_t* text) {
    if (gInputHooks.showMessage != nullptr) {
        gInputHooks.showMessage(text);
    } else {
        showMessageBox(0, text);
    }
}

// Any answer other than yes counts as no.
bool inputAskYesNo(const char16_t* text) {
    return gInputHooks.askYesNo != nullptr ? gInputHooks.askYesNo(text) : askYesNo(text, 0, true) == kYes;
}

void inputNoteName(int32_t key, char16_t* out, int32_t count) {
    if (gInputHooks.noteName != nullptr) {
        gInputHooks.noteName(key, out, count);
        return;
    }
    static const char16_t* const kNames[12] = {u"C", u"C#", u"D", u"D#", u"E", u"F",
                                               u"F#", u"G", u"G#", u"A", u"A#", u"B"};
    // Key 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, hence C4; key 0 is C-1. A negative key would
    // index outside the names.
    formatWide(out, static_cast<size_t>(count), u"%s%d", kNames[key % 12], key / 12 - 1);
}

void inputExtendAutoStop(float time) {
    if (gInputHooks.extendAutoStop != nullptr) {
        gInputHooks.extendAutoStop(time);
    }
}

// Without a hook the answer is no.
bool inputLayerHasInstrumentSound(LayerEntry* layer, bool refresh) {
    return gInputHooks.layerHasInstrumentSound != nullptr && gInputHooks.layerHasInstrumentSound(layer, refresh);
}

void inputRememberLayerInput(uint16_t layerType) {
    if (gInputHooks.rememberLayerInput != nullptr) {
        gInputHooks.rememberLayerInput(layerType);
    }
}

// 0 means the type is unknown; toggleControllerAssignment treats it differently from a known type
// that is not an effects panel.
int32_t inputPanelTypeOf(int32_t panelId) {
    return gInputHooks.panelTypeOf != nullptr ? gInputHooks.panelTypeOf(panelId) : 0;
}

bool isEffectsPanelType(int32_t type) { return type >= 2 && type <= 10; }

// ---------------------------------------------------------------------------
// Keys and look-ups
// ---------------------------------------------------------------------------

InputDeviceKey inputDeviceKeyOf(const InputDevice& device) {
    // The port index and capture device are carried along, but sameInputDevice compares only kind
    // and id, so a device that moved to another port still matches its old key.
    return InputDeviceKey{device.kind, device.portIndex, device.captureDevice, static_cast<int32_t>(device.id)};
}

// A null key stands for any input, and two such keys are equal. Otherwise both must be MIDI or
// both audio, with the same id.
bool sameInputDevice(const InputDeviceKey* a, const InputDeviceKey* b) {
    const int32_t kindA = a != nullptr ? a->kind : kInputKindAny;
    const int32_t kindB = b != nullptr ? b->kind : kInputKindAny;
    if (kindA == kInputKindAny && kindB == kInputKindAny) {
        return true;
    }
    return kindA == kindB && (kindA == kInputKindMidi || kindA == kInputKindAudio) && a->id == b->id;
}

// A key for any input finds no device, although sameInputDevice would call two such keys equal.
// The result points into the fixed device table.
InputDevice* findInputDevice(const InputDeviceKey* key) {
    if (key == nullptr || key->kind == kInputKindAny) {
        return nullptr;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        const InputDeviceKey other = inputDeviceKeyOf(gInputDevices[d]);
        if (sameInputDevice(key, &other)) {
            return &gInputDevices[d];
        }
    }
    return nullptr;
}

// 0 is the mark of an unbound layer, and ids start again at 1 after a reset, so 0 is turned away
// before the search.
InputDevice* findInputDeviceById(int32_t id) {
    if (id == 0) {
        return nullptr;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if (static_cast<int32_t>(gInputDevices[d].id) == id) {
            return &gInputDevices[d];
        }
    }
    return nullptr;
}

InputDevice* inputDeviceAt(int32_t index) {
    return index >= 0 && index < gInputDeviceCount ? &gInputDevices[index] : nullptr;
}

// Devices without an open port have a null controller, so a null argument would otherwise match
// the first of them.
InputDevice* deviceOfPortController(const MIDILivePortCntrl* controller) {
    if (controller == nullptr) {
        return nullptr;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if (gInputDevices[d].kind == kInputKindMidi && gInputDevices[d].controller == controller) {
            return &gInputDevices[d];
        }
    }
    return nullptr;
}

InputDevice* deviceOfPortId(uint32_t portId) {
    MIDILivePort* port = findLivePort(portId);
    return port != nullptr ? deviceOfPortController(port->owner()) : nullptr;
}

int32_t inputDeviceIndex(const InputDevice* device) {
    // The range test comes first because subtracting pointers is only defined within one array. A
    // pointer past the used entries also gives -1.
    if (device == nullptr || device < gInputDevices || device >= gInputDevices + gInputDeviceCount) {
        return -1;
    }
    return static_cast<int32_t>(device - gInputDevices);
}

// ---------------------------------------------------------------------------
// Groups and positions
// ---------------------------------------------------------------------------

AssignmentGroup* findOrAddAssignmentGroup(InputDevice* device, uint16_t layerType, bool create) {
    if (device == nullptr) {
        return nullptr;
    }
    // The search before each insertion keeps at most one group per layer type on a device.
    for (uint32_t g = 0; g < device->groupCount; ++g) {
        if (device->groups[g].layerType == layerType) {
            return &device->groups[g];
        }
    }
    if (!create) {
        return nullptr;
    }
    // Taken only for the change itself; the search above runs on the one thread that modifies the
    // groups.
    InputDevicesLock lock;
    // May move the array, so group pointers obtained earlier are invalid after a group has been
    // added. On failure the old array stays in place and usable.
    auto* grown = static_cast<AssignmentGroup*>(
        std::realloc(device->groups, (device->groupCount + 1) * sizeof(AssignmentGroup)));
    if (grown == nullptr) {
        return nullptr;
    }
    device->groups = grown;
    AssignmentGroup* group = &grown[device->groupCount++];
    // Zeroing gives each list a null pointer, a count of 0 and a capacity of 0, from which the
    // first append can grow it.
    std::memset(static_cast<void*>(group), 0, sizeof(AssignmentGroup));
    group->layerType = layerType;
    return group;
}

void freeAssignmentGroups(InputDevice* device) {
    if (device == nullptr) {
        return;
    }
    // Held until the pointer and count are reset, so a reader under the same mutex does not meet
    // freed lists.
    InputDevicesLock lock;
    for (uint32_t g = 0; g < device->groupCount; ++g) {
        AssignmentGroup& group = device->groups[g];
        // One pass serves both tables, since keys and controllers each have 128 slots. The ranges
        // and analysis setting belong to the group and are freed once, after the loop.
        for (int32_t k = 0; k < 128; ++k) {
            freeEffectInstanceList(&group.keyLists[k], nullptr, &group.keyCounts[k], &group.keyCapacities[k]);
            std::free(group.controllerLists[k]);
        }
        std::free(group.standardRanges);
        std::free(group.mpeRanges);
        std::free(group.analysisSetting);
    }
    std::free(device->groups);
    // With the pointer null and the count 0, a second call does nothing and
    // findOrAddAssignmentGroup can start afresh.
    device->groups = nullptr;
    device->groupCount = 0;
}

// Timbre and pitch bend rest in the middle of their range, everything else at 0.
uint16_t defaultControllerPosition(int32_t controller) {
    if (controller == 74) {
        return kTimbreDefault;
    }
    return controller == 124 ? kBendDefault : 0;
}

// Returns a writable position, or null for a missing device or a controller out of range.
uint16_t* controllerPosition(InputDevice* device, int32_t controller, int32_t channel) {
    if (device == nullptr || controller < 0 || controller >= kControllerCount) {
        return nullptr;
    }
    // Only controllers 120 to 123 on a device without the MPE flag keep one position per channel;
    // the rest share slot 0. Controller 121 on channel 5 thus uses slot 5, or slot 0 with the flag
    // set. An out-of-range channel is clamped to the nearest valid one.
    const bool perChannel = (device->flags & kInputDeviceMpe) == 0 && controller >= 120 && controller <= 123;
    const int32_t slot = perChannel ? std::clamp(channel, 0, kMidiChannelCount - 1) : 0;
    return &device->positions[controller][slot];
}

// Controllers 120 and 123 share a range; controllers without a special case use index 3.
int32_t rangeIndexOfController(int32_t controller) {
    switch (controller) {
        case 124: return 0;
        case 120:
        case 123: return 1;
        case 74: return 2;
        default: return 3;
    }
}

namespace {

// Compared field by field, because padding bytes in the structure could differ between equal
// entries.
bool sameAssignment(const ControllerAssignment& a, const ControllerAssignment& b) {
    return a.kind == b.kind && a.panelId == b.panelId && a.itemId == b.itemId && a.subItemId == b.subItemId &&
           a.controlIndex == b.controlIndex;
}

// Removes an identical entry, else appends; false when the list cannot grow.
bool toggleInGroup(AssignmentGroup* group, int32_t controller, const ControllerAssignment& entry) {
    // Covers the search as well as the change, because the list may be shifted, or moved by
    // realloc, while the display thread wants to read it.
    InputDevicesLock lock;
    ControllerAssignment* list = group->controllerLists[controller];
    uint16_t& count = group->controllerCounts[controller];
    for (uint16_t i = 0; i < count; ++i) {
        if (sameAssignment(list[i], entry)) {
            // Closes the gap and keeps the order of the rest: with 4 entries and a match at index
            // 1, the 2 behind it move down. For the last entry nothing is moved.
            std::memmove(&list[i], &list[i + 1], (count - i - 1) * sizeof(ControllerAssignment));
            --count;
            return true;
        }
    }
    if (count >= kMaxAssignmentEntries) {
        return false;
    }
    uint16_t& capacity = group->controllerCapacities[controller];
    if (count >= capacity) {
        // Grows by four entries at a time, 0 to 4 to 8, up to the limit, so that not every append
        // reallocates.
        const uint32_t grown = std::min<uint32_t>(kMaxAssignmentEntries, capacity + 4u);
        auto* bigger = static_cast<ControllerAssignment*>(std::realloc(list, grown * sizeof(ControllerAssignment)));
        if (bigger == nullptr) {
            return false;
        }
        // The group's pointer must be replaced at once, since the old block may have been freed;
        // list is renewed for the write below.
        group->controllerLists[controller] = bigger;
        list = bigger;
        capacity = static_cast<uint16_t>(grown);
    }
    list[count++] = entry;
    return true;
}

}  // namespace

void toggleControllerAssignment(InputDevice* device, uint16_t layerType, int32_t controller, int32_t kind,
                                int32_t panelId, int64_t itemId, int64_t subItemId, uint8_t controlIndex) {
    if (device == nullptr || controller < 0 || controller >= kControllerCount) {
        return;
    }
    // Group 0 holds assignments that do not depend on a layer: those of kind 1, and those of kind
    // 0 whose panel is known not to be an effects panel. A panel of unknown type keeps the given
    // layer type.
    if (kind == 1) {
        layerType = 0;
    } else if (kind == 0) {
        const int32_t type = inputPanelTypeOf(panelId);
        if (type != 0 && !isEffectsPanelType(type)) {
            layerType = 0;
        }
    }
    // A group is created on demand here, and null is returned only when memory runs out, since the
    // device was checked above.
    AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, true);
    if (group == nullptr) {
        return;
    }
    (void)toggleInGroup(group, controller, ControllerAssignment{kind, panelId, itemId, subItemId, controlIndex});
}

// Empties the controller's list in the given layer type's group, then assigns the panel row that
// shows the effect. If no row is found the controller stays without an assignment in that group.
void setControllerAssignment(InputDevice* device, uint16_t layerType, int32_t controller, EffectKey key,
                             uint8_t controlIndex) {
    if (device == nullptr || controller < 0 || controller >= kControllerCount) {
        return;
    }
    // Asks for an existing group only, as there is no point in creating one just to empty it.
    if (AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, false)) {
        InputDevicesLock lock;
        // Setting the count is enough; the block and its capacity remain for the next append.
        group->controllerCounts[controller] = 0;
    }
    int32_t panelId = 0;
    int64_t itemId = 0;
    if (gInputHooks.findEffectPanelRow == nullptr || !gInputHooks.findEffectPanelRow(key, &panelId, &itemId)) {
        return;
    }
    // The target group can change here, which is why it is looked up again afterwards.
    if (!isEffectsPanelType(inputPanelTypeOf(panelId))) {
        layerType = 0;
    }
    AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, true);
    if (group != nullptr) {
        (void)toggleInGroup(group, controller, ControllerAssignment{0, panelId, itemId, -1, controlIndex});
    }
}

// ---------------------------------------------------------------------------
// Registration and connection
// ---------------------------------------------------------------------------

namespace {

// Sets every channel slot, because controllerPosition may choose any of them depending on the
// controller and the device flags.
void resetPositions(InputDevice* device) {
    for (int32_t c = 0; c < kControllerCount; ++c) {
        for (int32_t ch = 0; ch < kMidiChannelCount; ++ch) {
            device->positions[c][ch] = defaultControllerPosition(c);
        }
    }
}

// The display thread reads the table (the learn colours) under
// gInputDevicesMutex: a new device and the connected flags change under it.
InputDevice* appendDevice(int32_t kind, const char16_t* name) {
    // Held from raising the count until the entry is filled, so that the display thread cannot see
    // a half-initialised device.
    InputDevicesLock lock;
    // A full table yields null, which callers handle by leaving the port out.
    if (gInputDeviceCount >= kMaxInputDevices) {
        return nullptr;
    }
    InputDevice* device = &gInputDevices[gInputDeviceCount++];
    std::memset(static_cast<void*>(device), 0, sizeof(InputDevice));
    device->kind = static_cast<uint8_t>(kind);
    device->id = newInputDeviceId();
    // Long names are cut to leave room for the terminator, which the memset above has already
    // supplied.
    const size_t length = std::min<size_t>(std::char_traits<char16_t>::length(name), kInputDeviceNameLength - 1);
    std::memcpy(device->name, name, length * sizeof(char16_t));
    device->flags = kInputDeviceNew | kInputDeviceLoadConfig;
    resetPositions(device);
    return device;
}

void releaseController(InputDevice& device) {
    // Capturing stops before the object is deleted, and the pointer is cleared so that a repeated
    // call has no effect.
    if (device.controller != nullptr) {
        (void)device.controller->StopCapturing();
        delete device.controller;   // its port's backend is closed before the port is freed
        device.controller = nullptr;
    }
}

}  // namespace

// The playing flag decides whether the time is used at all; without playback the special value
// tells the receiver that there is no position.
float outputPosition() { return gOutputPlaying.load() ? gOutputPlayTime.load() : kNoOutputPosition; }

// Registers the present MIDI ports and then connects them. A port whose name is already in the
// table reuses that entry, so the device keeps its id and assignments after being unplugged and
// plugged in again.
void addMidiInputDevices() {
    for (int32_t p = 0; p < gMidiPortCount; ++p) {
        InputDevice* found = nullptr;
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if (gInputDevices[d].kind == kInputKindMidi && sameName(gInputDevices[d].name, gMidiPortNames[p])) {
                found = &gInputDevices[d];
                break;
            }
        }
        if (found == nullptr) {
            found = appendDevice(kInputKindMidi, gMidiPortNames[p]);
        }
        if (found != nullptr) {
            // Refreshed for known devices too, since port numbers can change between scans;
            // connectMidiInputs opens the port by this index and therefore has to run later.
            found->portIndex = gMidiPortIndices[p];
        }
    }
    (void)loadDeviceConfigs(kInputKindMidi);
    connectMidiInputs();
    InputDevicesLock lock;
    inputRefreshPanels();
}

// Works like addMidiInputDevices for audio, but sets the connected flags itself, as no port is
// opened here. names and ids are parallel arrays of count entries.
void addAudioInputDevices(const char16_t (*names)[256], const uint64_t* ids, int32_t count) {
    for (int32_t p = 0; p < count; ++p) {
        InputDevice* found = nullptr;
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if (gInputDevices[d].kind == kInputKindAudio && sameName(gInputDevices[d].name, names[p])) {
                found = &gInputDevices[d];
                break;
            }
        }
        if (found == nullptr) {
            found = appendDevice(kInputKindAudio, names[p]);
        }
        if (found != nullptr) {
            found->captureDevice = ids[p];
        }
    }
    (void)loadDeviceConfigs(kInputKindAudio);
    {
        // Devices absent from the new list lose the flag but stay in the table with their
        // settings.
        InputDevicesLock lock;
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            InputDevice& device = gInputDevices[d];
            if (device.kind != kInputKindAudio) {
                continue;
            }
            bool present = false;
            for (int32_t p = 0; p < count && !present; ++p) {
                present = sameName(device.name, names[p]);
            }
            device.flags = present ? (device.flags | kInputDeviceConnected) : (device.flags & ~kInputDeviceConnected);
        }
    }
    // Must follow the update of the flags, because it gives up the selected input if that is no
    // longer connected.
    markConnectedAudioInputs();
    inputRefreshPanels();
}

// Changes no device: it only resets the selection to any input when the selected audio device is
// gone or disconnected.
void markConnectedAudioInputs() {
    if (gSelectedAudioInput.kind == kInputKindAudio) {
        const InputDevice* device = findInputDevice(&gSelectedAudioInput);
        if (device == nullptr || (device->flags & kInputDeviceConnected) == 0) {
            gSelectedAudioInput = InputDeviceKey{kInputKindAny, 0, 0, 0};
        }
    }
}

// Brings every MIDI device in line with the ports now present: opens new ones, leaves open ones
// alone and releases those whose port has disappeared. It can be called again after each port
// scan.
void connectMidiInputs() {
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        if (device.kind != kInputKindMidi) {
            continue;
        }
        int32_t port = -1;
        for (int32_t p = 0; p < gMidiPortCount && port < 0; ++p) {
            if (sameName(device.name, gMidiPortNames[p])) {
                port = p;
            }
        }
        // A device that already has a controller is not reopened, so its reception continues
        // without a break.
        bool connected = port >= 0 && device.controller != nullptr;
        if (port >= 0 && !connected) {
            auto* controller = new (std::nothrow) MIDILivePortCntrl();
            // The steps depend on each other and stop at the first failure; the controller is then
            // deleted and the device stays unconnected. The device takes ownership only after
            // reception has started.
            if (controller != nullptr && controller->ActivatePort() != 0 &&
                controller->SelectMIDIRecordingDevice(device.portIndex) != 0 && controller->StartReceiving() != 0) {
                device.controller = controller;
                connected = true;
                // Aligns the new port's clock with the current output position.
                controller->RestartTiming(outputPosition());
            } else {
                delete controller;
            }
        }
        {
            // The lock covers only the flag, so opening a port does not hold up the display
            // thread.
            InputDevicesLock lock;
            device.flags = connected ? (device.flags | kInputDeviceConnected) : (device.flags & ~kInputDeviceConnected);
        }
        // Also frees the controller of a device whose port has vanished since the last call.
        if (!connected) {
            releaseController(device);
        }
    }
    updateMidiDrainPace();   // an open port's events are drained every 10 ms
}

// Closes the ports but leaves the devices and their assignments in the table; connectMidiInputs
// can open them again. The drain timer stops last, when no port is left to drain.
void stopDeviceMidiInputs() {
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if (gInputDevices[d].kind == kInputKindMidi) {
            releaseController(gInputDevices[d]);
        }
    }
    stopMidiDrainTimer();
}

// ---------------------------------------------------------------------------
// Layers and live notes
// ---------------------------------------------------------------------------

LayerEntry* findDeviceLayer(const InputDevice* device) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].layerCount == 0) {
        return nullptr;
    }
    TrackRecord& track = gTracks[t];
    // Without a device the id is -1, so the search effectively begins with the second rule.
    const int32_t id = device != nullptr ? static_cast<int32_t>(device->id) : -1;
    // A layer bound to an id that is no longer in the table counts as unbound, which lets the
    // third rule pick it up.
    const auto kindOf = [](int32_t input) {
        const InputDevice* bound = findInputDeviceById(input);
        return bound != nullptr ? static_cast<int32_t>(bound->kind) : kInputKindAny;
    };
    // Selected layers first, then any; within each, this input, a MIDI input,
    // an unbound layer, then the first.
    for (int32_t pass = 0; pass < 2; ++pass) {
        const auto eligible = [&](const LayerEntry& layer) {
            return pass == 1 || (layer.flags & kLayerFlagSelected) != 0;
        };
        for (int32_t rule = 0; rule < 4; ++rule) {
            for (uint16_t i = 0; i < track.layerCount; ++i) {
                LayerEntry& layer = track.layers[i];
                if (!eligible(layer)) {
                    continue;
                }
                const bool match = (rule == 0 && layer.input != 0 && layer.input == id) ||
                                   (rule == 1 && layer.input != 0 && kindOf(layer.input) == kInputKindMidi) ||
                                   (rule == 2 && (layer.input == 0 || kindOf(layer.input) == kInputKindAny)) ||
                                   rule == 3;
                if (match) {
                    return &layer;
                }
            }
        }
    }
    // With at least one layer the last rule of the second pass accepts the first one, so an empty
    // list has been the only way to get null.
    return nullptr;
}

// Finds the layer type an audio input plays into. Anything but an audio key, or a track that
// cannot be resolved, gives 0.
uint16_t deviceLayerType(const InputDeviceKey* audioKey, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (audioKey == nullptr || audioKey->kind != kInputKindAudio || t < 0) {
        return 0;
    }
    const InputDevice* device = findInputDevice(audioKey);
    const TrackRecord& record = gTracks[t];
    for (uint16_t i = 0; device != nullptr && i < record.layerCount; ++i) {
        const LayerEntry& layer = record.layers[i];
        // A selected layer bound to the device comes before the stored choice below; the first
        // match in layer order wins.
        if ((layer.flags & kLayerFlagSelected) != 0 && layer.input == static_cast<int32_t>(device->id)) {
            return layer.id;
        }
    }
    // The stored layer type belongs to the selected audio input, so it is used for that input
    // alone.
    return sameInputDevice(audioKey, &gSelectedAudioInput) ? gSelectedAudioInputLayerType : 0;
}

bool reserveLiveNotes(int32_t n) {
    // A request for 0 is a reset: all live notes are dropped and a fresh, zeroed array is
    // allocated. Count and capacity follow even on failure, so they match the null pointer.
    if (n == 0) {
        std::free(gLiveNotes);
        gLiveNotes = static_cast<LiveNote*>(std::calloc(kLiveNoteStep, sizeof(LiveNote)));
        gLiveNoteCount = 0;
        gLiveNoteCapacity = gLiveNotes != nullptr ? kLiveNoteStep : 0;
        return gLiveNotes != nullptr;
    }
    if (gLiveNoteCount + n <= gLiveNoteCapacity) {
        return true;
    }
    // Rounded up to whole steps; with a step of 64, for example, 70 notes would ask for 128.
    // Unlike the reset, the added part is not zeroed, so new notes must be filled in completely.
    const int32_t wanted = ((gLiveNoteCount + n + kLiveNoteStep - 1) / kLiveNoteStep) * kLiveNoteStep;
    // May move the array, so pointers to live notes do not survive a reservation, while indices
    // such as those from findLiveNote do. On failure the old array and its capacity stay valid.
    auto* grown = static_cast<LiveNote*>(std::realloc(gLiveNotes, static_cast<size_t>(wanted) * sizeof(LiveNote)));
    if (grown == nullptr) {
        return false;
    }
    gLiveNotes = grown;
    gLiveNoteCapacity = wanted;
    return true;
}

int32_t findLiveNote(uint16_t layerType, const InputDeviceKey* device, int32_t key, int32_t channel, int32_t zone,
                     int32_t track) {
    (void)zone;
    // Released notes are skipped, so a key struck again while its earlier note still lingers finds
    // the one being held. The index is valid only until the array is reordered or reset.
    for (int32_t i = 0; i < gLiveNoteCount; ++i) {
        const LiveNote& note = gLiveNotes[i];
        if (note.track == track && note.layerType == layerType && sameInputDevice(&note.device, device) &&
            note.key == key && note.channel == channel && note.released == 0) {
            return i;
        }
    }
    return -1;
}

// Returns the whole input side to its starting state. Ports are closed first, then the tables they
// feed are freed.
void resetMidiInput() {
    resetMidiPortState();
    // Controllers and groups have to be released before the table is zeroed, as their only
    // pointers here would be lost.
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        releaseController(gInputDevices[d]);
        freeAssignmentGroups(&gInputDevices[d]);
    }
    std::memset(static_cast<void*>(gInputDevices), 0, sizeof(gInputDevices));
    gInputDeviceCount = 0;
    // Starts at 1 because 0 means no device.
    gNextInputDeviceId = 1;
    std::free(gLiveNotes);
    gLiveNotes = nullptr;
    gLiveNoteCount = 0;
    gLiveNoteCapacity = 0;
    for (auto& ranges : gLayerTypeRanges) {
        std::free(ranges[0]);
        std::free(ranges[1]);
        ranges[0] = nullptr;
        ranges[1] = nullptr;
    }
    gSelectedAudioInput = InputDeviceKey{kInputKindAny, 0, 0, 0};
    gSelectedAudioInputLayerType = 0;
    resetLearnState();
    resetMidiEventState();
    resetDeviceConfigState();
    // Hooks and handlers are cleared as well and must be installed again before they take effect;
    // until then the hook wrappers use their defaults.
    gInputHooks = InputHooks{};
    gMidiEventHandlers = MidiEventHandlers{};
}
