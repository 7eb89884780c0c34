// The input panel's state: which inputs are active and which layers they
// play, the MPE button's cycle, the range sliders, the analysis setting of an
// audio input, and keeping the active flags in step with the layers'
// bindings. The panel's rows are built by the ui from this state. Main thread.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/layers.h"
#include "utils/utils.h"

namespace {

// Device flag bits, per-layer-type assignment groups and the layers of the current document are
// edited here, and the panels are then redrawn through refresh. Binding and activation meet in
// activateInputDevice: toggleInputBinding and bindInputsToLayers both call it, and while the
// record command runs it may start or finish an audio capture through gInputHooks. Layer bindings
// must be written before that call, since it reads them to find the type of layer the capture
// feeds. Layer scans that hold the track-data lock let go of it before activating a device.
// Settings are kept by layer type, with the group of type 0 standing in where a type has none of
// its own.
struct AnalysisSetting {
    const char16_t* label;
    uint16_t mode;
};
// The analysis settings of an audio input, by sub-row.
constexpr AnalysisSetting kAnalysisSettings[] = {
    {u"Single Notes", 1}, {u"Voice", 0xFF00}, {u"Bass", 0xFF02},
    {u"SFX", 0xFF06},     {u"Drums / Unpitched", 0}, {u"Chords", 0xFF05},
};

// Shared by two refusals in activateInputDevice: a capture still pending, and a capture that would
// not start.
const char16_t* const kProcessingEarlierAudio =
    u"Please try selecting the audio input again in a moment.\n \nZelt is currently processing earlier audio.";

// The type of the first selected layer of the current document bound to the
// device, 0 none. Under the track-data lock: the end of the last take's
// analysis may be setting up the document's layers meanwhile.
uint16_t firstBoundLayerType(const InputDevice* device) {
    const TrackDataLock lock;
    const int32_t t = resolveTrack(-1);
    // The test of t sits in the loop condition, so without a current document gTracks is not
    // indexed and the result is 0.
    for (uint16_t i = 0; t >= 0 && i < gTracks[t].layerCount; ++i) {
        const LayerEntry& layer = gTracks[t].layers[i];
        if ((layer.flags & kLayerFlagSelected) != 0 && layer.input == static_cast<int32_t>(device->id)) {
            return layer.id;
        }
    }
    return 0;
}

// selectInputDevice calls this while it already holds the devices' lock, so that lock must be one
// the same thread can take again.
void refresh() {
    InputDevicesLock lock;
    inputRefreshPanels();
}

// Gives a group its own set of ranges, copied from the source or all zero without one. The result
// can be null when memory runs out, so callers test it before writing. The caller stores the
// pointer in the group.
PerformanceRanges* newRanges(const PerformanceRanges* source) {
    auto* ranges = static_cast<PerformanceRanges*>(std::calloc(1, sizeof(PerformanceRanges)));
    if (ranges != nullptr && source != nullptr) {
        *ranges = *source;
    }
    return ranges;
}

// The setting is allocated on first use, so a null pointer in a group means that the layer type
// has no setting of its own; analysisModeForInput relies on that. A null group is accepted because
// callers pass the result of findOrAddAssignmentGroup straight in.
void setAnalysis(AssignmentGroup* group, int32_t setting) {
    if (group == nullptr) {
        return;
    }
    InputDevicesLock lock;
    if (group->analysisSetting == nullptr) {
        group->analysisSetting = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
    }
    if (group->analysisSetting != nullptr) {
        *group->analysisSetting = setting;
    }
}

}  // namespace

// An index outside the table gives an empty text, not null, so the result can be shown without a
// test.
const char16_t* analysisSettingLabel(int32_t setting) {
    return setting >= 0 && setting < static_cast<int32_t>(std::size(kAnalysisSettings)) ? kAnalysisSettings[setting].label
                                                                                          : u"";
}

// Sets the active flag on the devices that match the key. With clearOthers the rest lose it;
// without, they keep what they had.
void selectInputDevice(const InputDeviceKey* key, bool clearOthers) {
    // The display thread reads the active flags (the learn colours) under the devices' lock.
    InputDevicesLock lock;
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        const InputDeviceKey other = inputDeviceKeyOf(device);
        // A key of kind kInputKindAny activates nothing, even if sameInputDevice accepts it. With
        // clearOthers such a key therefore switches off every device.
        if (sameInputDevice(key, &other) && key != nullptr && key->kind != kInputKindAny) {
            device.flags |= kInputDeviceActive;
        } else if (clearOthers) {
            device.flags &= ~kInputDeviceActive;
        }
    }
    refresh();
}

// Marks the device active, then deals with what a newly active input means for a running
// recording. An audio input starts a capture or is refused with a message; a MIDI input may end
// the capture of the audio input it replaces.
void activateInputDevice(InputDevice* device, bool clearOthers) {
    if (device == nullptr) {
        return;
    }
    // Must be read before selectInputDevice, which sets the very flag tested here.
    const bool wasActive = (device->flags & kInputDeviceActive) != 0;
    const InputDeviceKey key = inputDeviceKeyOf(*device);
    selectInputDevice(&key, clearOthers);
    // An input that was active already stops here, so the repeated calls from bindInputsToLayers
    // do not start or refuse a capture again.
    if (wasActive) {
        return;
    }
    const bool byCommand = gInputHooks.inputRecordingByCommand != nullptr && gInputHooks.inputRecordingByCommand();
    if (!byCommand) {
        // With no record command running there is no capture to handle; in learn mode the choice
        // just takes the new mark off the device.
        if (gLearnMode.load() != 0) {
            device->flags &= ~kInputDeviceNew;
        }
        return;
    }
    // A missing hook counts as idle, which leads an audio input on to the attempt to start a
    // capture.
    const int32_t capture = gInputHooks.audioCaptureState != nullptr ? gInputHooks.audioCaptureState() : kAudioCaptureIdle;
    if (device->kind == kInputKindAudio) {
        // An audio input chosen while the record command runs records from now on.
        const char16_t* refusal = nullptr;
        if (capture == kAudioCapturePending) {
            refusal = kProcessingEarlierAudio;
        } else if (capture == kAudioCaptureRunning) {
            // The running capture is finished, but the new input is still refused: its own capture
            // is not started in the same call, and the user has to select it again.
            if (gInputHooks.finishAudioCapture != nullptr) {
                gInputHooks.finishAudioCapture();
            }
            refusal = u"Please try selecting the audio input again in a moment.\n \nZelt is currently processing "
                      u"audio from another input.";
        } else {
            // The start hook takes no arguments, so the selected input and its layer type must be
            // in the globals before the call. The old pair is kept to put back if the start fails.
            const InputDeviceKey previous = gSelectedAudioInput;
            const uint16_t previousType = gSelectedAudioInputLayerType;
            gSelectedAudioInput = key;
            gSelectedAudioInputLayerType = firstBoundLayerType(device);
            // A missing hook is treated as a failed start, so the input does not stay active
            // without a capture behind it.
            if (gInputHooks.startAudioInputCapture == nullptr || !gInputHooks.startAudioInputCapture()) {
                gSelectedAudioInput = previous;
                gSelectedAudioInputLayerType = previousType;
                refusal = kProcessingEarlierAudio;
            }
        }
        // selectInputDevice has already shown the input as active, so the flag is taken back and
        // the panels are drawn a second time. Inputs cleared by clearOthers stay cleared.
        if (refusal != nullptr) {
            device->flags &= ~kInputDeviceActive;
            inputShowMessage(refusal);
            refresh();
        }
        return;
    }
    // A MIDI input chosen instead of the last audio input ends its capture.
    bool audioActive = false;
    // The flags are read after the selection. If clearOthers was false and an audio input is still
    // active, its capture goes on beside the MIDI input.
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        audioActive = audioActive ||
                      (gInputDevices[d].kind == kInputKindAudio && (gInputDevices[d].flags & kInputDeviceActive) != 0);
    }
    if (!audioActive && capture == kAudioCaptureRunning && gSelectedAudioInput.kind == kInputKindAudio &&
        gInputHooks.finishAudioCapture != nullptr) {
        gInputHooks.finishAudioCapture();
    }
}

void toggleInputDeviceOff(int32_t deviceIndex) {
    InputDevice* device = inputDeviceAt(deviceIndex);
    if (device == nullptr) {
        return;
    }
    // Flips the off bit alone and leaves the standard and MPE bits as they are.
    device->flags ^= kInputDeviceOff;
    refresh();
}

// Steps the button from standard to MPE, from MPE to off, and from off back to standard. A device
// with none of the three bits set is handled like standard and goes to MPE.
void cycleInputMode(InputDevice* device) {
    if (device == nullptr) {
        return;
    }
    if ((device->flags & kInputDeviceOff) != 0) {
        device->flags &= ~kInputDeviceOff;
        device->flags |= kInputDeviceStandard;
    } else if ((device->flags & kInputDeviceMpe) != 0) {
        device->flags &= ~kInputDeviceMpe;
        device->flags |= kInputDeviceOff;
    } else {
        device->flags &= ~kInputDeviceStandard;
        device->flags |= kInputDeviceMpe;
    }
    refresh();
}

// Takes a slider position from 0 to 1 for sub-rows 1 to 3, which are entries 0 to 2 of the ranges.
// The MPE and standard sets are separate, and the device's present mode picks the one that
// changes.
void setRangeFromSlider(InputDevice* device, int32_t subRow, float value) {
    if (device == nullptr || device->kind != kInputKindMidi || subRow < 1 || subRow > 3) {
        return;
    }
    const int32_t entry = subRow - 1;
    const bool mpe = (device->flags & kInputDeviceMpe) != 0;
    // The slider position is clamped before scaling, so 0.5 gives half of the entry's maximum and
    // 1.7 gives the full maximum.
    value = std::clamp(value, 0.0f, 1.0f) * kRangeMaximum[entry];
    // The group of type 0 is made up front because it is both the source for new layer sets and
    // the target when no layer is selected.
    AssignmentGroup* master = findOrAddAssignmentGroup(device, 0, true);
    const int32_t t = resolveTrack(-1);
    InputDevicesLock lock;
    // Selected layers take precedence over the master. If layers are selected but none is bound to
    // this device, no range changes.
    if (t >= 0 && selectedLayerCount(t) > 0) {
        const TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            const LayerEntry& layer = track.layers[i];
            if ((layer.flags & kLayerFlagSelected) == 0 || layer.input != static_cast<int32_t>(device->id)) {
                continue;
            }
            AssignmentGroup* group = findOrAddAssignmentGroup(device, layer.id, true);
            if (group == nullptr) {
                continue;
            }
            // Adding a group may move the array: the master is looked up again.
            master = findOrAddAssignmentGroup(device, 0, false);
            // A reference to the group's pointer, so a set allocated below is stored in the group
            // itself.
            PerformanceRanges*& set = mpe ? group->mpeRanges : group->standardRanges;
            if (set == nullptr) {
                // The first change for a layer type starts from the master's set, so the two
                // entries the slider did not touch keep the master's values instead of dropping to
                // zero.
                set = newRanges(master != nullptr ? (mpe ? master->mpeRanges : master->standardRanges) : nullptr);
            }
            if (set != nullptr) {
                set->entries[entry].value = value;
            }
        }
    } else if (master != nullptr) {
        PerformanceRanges*& set = mpe ? master->mpeRanges : master->standardRanges;
        if (set == nullptr) {
            set = newRanges(nullptr);
        }
        if (set != nullptr) {
            set->entries[entry].value = value;
        }
    }
    inputRefreshPanels();
}

// Finds the mode for the layer type that the selected audio input feeds. A group of that exact
// type wins over the group of type 0, in whichever order they are stored. Without a valid setting
// the result is 1, the same as Single Notes.
uint16_t analysisModeForInput(const InputDevice* device) {
    if (device == nullptr) {
        return 1;
    }
    int32_t setting = -1;
    const uint16_t type = deviceLayerType(&gSelectedAudioInput, -1);
    for (uint32_t g = 0; g < device->groupCount; ++g) {
        const AssignmentGroup& group = device->groups[g];
        // Type 0 counts only while nothing has been found, and an exact match overwrites it. With
        // type 7 set to 2 and type 0 set to 0, an input feeding type 7 gets setting 2, mode
        // 0xFF02.
        if (group.analysisSetting != nullptr && (group.layerType == type || (setting < 0 && group.layerType == 0))) {
            setting = *group.analysisSetting;
        }
    }
    return setting >= 0 && setting < static_cast<int32_t>(std::size(kAnalysisSettings)) ? kAnalysisSettings[setting].mode
                                                                                          : 1;
}

// Writes the starting settings by layer type, replacing those already there.
void setAudioDefaults(InputDevice* device) {
    struct Default {
        uint16_t type;
        int32_t setting;
    };
    // The second number is an index into kAnalysisSettings, not a mode: {3, 5} gives type 3 the
    // Chords setting, mode 0xFF05. Types missing from this list fall back to the entry for type 0.
    // Reordering kAnalysisSettings would change what these pairs mean.
    static const Default kDefaults[] = {{0, 0},  {1, 1},  {13, 1}, {3, 5},  {4, 5},  {5, 5},  {6, 5},  {7, 2},
                                        {8, 2},  {30, 3}, {31, 4}, {32, 4}, {33, 4}, {36, 4}, {37, 4}};
    for (const Default& d : kDefaults) {
        setAnalysis(findOrAddAssignmentGroup(device, d.type, true), d.setting);
    }
}

void setAudioInputSetting(InputDevice* device, int32_t setting) {
    if (device == nullptr || device->kind != kInputKindAudio) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    // With no layer selected the setting goes to the group of type 0, which analysisModeForInput
    // uses for types without their own.
    if (t >= 0 && selectedLayerCount(t) > 0) {
        const TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            if (track.layers[i].input == static_cast<int32_t>(device->id)) {
                setAnalysis(findOrAddAssignmentGroup(device, track.layers[i].id, true), setting);
            }
        }
    } else {
        setAnalysis(findOrAddAssignmentGroup(device, 0, true), setting);
    }
    refresh();
}

// Leaves an empty text for null ranges or an index outside 0 to 2. The buffer must hold at least
// one character, as the terminator is written before the checks.
void rangeValueText(const PerformanceRanges* ranges, int32_t index, char16_t* out, int32_t count) {
    out[0] = 0;
    if (ranges == nullptr || index < 0 || index > 2) {
        return;
    }
    const float value = ranges->entries[index].value;
    if (index == 0) {
        // Rounding first settles halves away from zero, so 2.5 reads "3 st" and 11.6 reads "12
        // st".
        formatWide(out, static_cast<size_t>(count), u"%.0f st", static_cast<double>(std::round(value)));
    } else {
        formatWide(out, static_cast<size_t>(count), u"%.0f%%", static_cast<double>(value));
    }
}

void toggleInputBinding(InputDevice* device) {
    if (device == nullptr) {
        return;
    }
    // Read once before anything changes; both halves of the toggle must act on the same state.
    const bool active = (device->flags & kInputDeviceActive) != 0;
    {
        // A take's analysis may be setting up the document's layers meanwhile.
        const TrackDataLock lock;
        const int32_t t = resolveTrack(-1);
        for (uint16_t i = 0; t >= 0 && i < gTracks[t].layerCount; ++i) {
            LayerEntry& layer = gTracks[t].layers[i];
            if ((layer.flags & kLayerFlagSelected) == 0) {
                continue;
            }
            if (active) {
                // Switching an active input off clears the binding of each selected layer,
                // whichever device it named. Zero means unbound.
                layer.input = 0;
            } else {
                layer.input = static_cast<int32_t>(device->id);
                inputRememberLayerInput(layer.id);
                if (device->kind == kInputKindMidi) {
                    (void)inputLayerHasInstrumentSound(&layer, gInputRecordingTrack.load() < 0);
                }
            }
        }
    }
    if (active) {
        device->flags &= ~kInputDeviceActive;
    } else {
        // Comes after the layers are bound, because activation looks up the type of the first
        // layer bound to this device. It is also outside the track-data lock.
        activateInputDevice(device, true);
        // An input that was just chosen should be heard, so an earlier off state is lifted.
        device->flags &= ~kInputDeviceOff;
    }
    refresh();
}

// Makes the active flags follow the bindings of the selected layers. Devices that should be active
// get a temporary mark, and the last loop clears the active flag of those without one. A selected
// layer with no input takes over the input that was active first.
void bindInputsToLayers() {
    int32_t firstActiveId = -1;
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        gInputDevices[d].flags &= ~kInputDeviceBoundMark;
        // Remembered before the bindings change any active flag. This is the input that unbound
        // layers inherit below.
        if (firstActiveId < 0 && (gInputDevices[d].flags & kInputDeviceActive) != 0) {
            firstActiveId = static_cast<int32_t>(gInputDevices[d].id);
        }
    }
    // The layers are read and written under the track-data lock (a take's
    // analysis may be setting them up); devices are activated outside it,
    // since an activation may start or finish a capture and show a message.
    const auto bind = [](int32_t id) {
        // An id without a device is skipped, as happens for a layer whose device has gone.
        if (InputDevice* device = findInputDeviceById(id)) {
            activateInputDevice(device, false);
            device->flags |= kInputDeviceBoundMark;
        }
    };
    std::vector<int32_t> bound;
    bool anySelected = false;
    {
        const TrackDataLock lock;
        const int32_t t = resolveTrack(-1);
        // Without a document the function leaves before the final loop, so the active flags stay
        // as they were.
        if (t < 0) {
            return;
        }
        for (uint16_t i = 0; i < gTracks[t].layerCount; ++i) {
            const LayerEntry& layer = gTracks[t].layers[i];
            if ((layer.flags & kLayerFlagSelected) != 0) {
                anySelected = true;
                // The ids are copied out so that the devices can be activated after the lock is
                // released. Unbound layers add a 0.
                bound.push_back(layer.input);
            }
        }
    }
    for (const int32_t id : bound) {
        bind(id);
    }
    // With device 3 active and two selected layers holding inputs 5 and 0, device 5 is marked
    // first, then the unbound layer takes 3 and both devices end up active.
    if (anySelected && firstActiveId >= 0 && findInputDeviceById(firstActiveId) != nullptr) {
        bool assigned = false;
        {
            const TrackDataLock lock;
            // The track is resolved again because the lock was released while the devices were
            // being activated.
            const int32_t t = resolveTrack(-1);
            for (uint16_t i = 0; t >= 0 && i < gTracks[t].layerCount; ++i) {
                LayerEntry& layer = gTracks[t].layers[i];
                if ((layer.flags & kLayerFlagSelected) != 0 && layer.input == 0) {
                    layer.input = firstActiveId;
                    assigned = true;
                }
            }
        }
        // If no layer took the earlier input it gets no mark here, and it goes inactive below
        // unless a layer was already bound to it.
        if (assigned) {
            bind(firstActiveId);
        }
    }
    // In learn mode with nothing selected, the device being learned is kept active although no
    // layer names it.
    if (!anySelected && gLearnMode.load() != 0 && gLearningDeviceSet) {
        if (InputDevice* device = findInputDevice(&gLearningDeviceKey)) {
            activateInputDevice(device, false);
            device->flags |= kInputDeviceBoundMark;
        }
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if ((gInputDevices[d].flags & kInputDeviceBoundMark) == 0) {
            gInputDevices[d].flags &= ~kInputDeviceActive;
        }
    }
    refresh();
}
