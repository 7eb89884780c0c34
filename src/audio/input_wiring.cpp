// The inputs, the recording from inputs and the instrument notes wired to one
// another: a key played starts a practice recording or becomes a note of the
// recording's layers with the layer's sound, the recording reads the held
// keys and the devices' state, live effect changes reach the held notes, and
// the capture devices appear as audio inputs. Main thread, once at start-up.
// Uses: MIDI input, recording from inputs, instrument sounds, live effects.
#include <array>
#include <vector>

#include "analysis/analysis.h"
#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "audio/midi_input.h"
#include "audio/midi_input_internal.h"
#include "document/layers.h"
#include "document/track_store.h"
#include "editing/effect_retiming.h"
#include "editing/instrument_sounds.h"
#include "editing/live_effects.h"
#include "utils/utils.h"

namespace {

// How long an audio input chosen during the record command waits for the
// analysis to be free before it is refused.
constexpr int32_t kAnalysisFreeWaitMilliseconds = 1000;

std::vector<LiveNoteView> gLiveNoteViews;

// A capture device's id: a hash of its kind and name, the same on every listing.
uint64_t captureDeviceId(const CaptureDeviceInfo& info) {
    uint64_t hash = 1469598103934665603ull ^ static_cast<uint64_t>(info.kind);
    for (const char c : info.name) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
}

// The capture follows the audio input selected in the input panel.
bool selectCaptureOfAudioInput() {
    if (gSelectedAudioInput.kind == kInputKindAny) {
        return false;
    }
    for (size_t i = 0; i < gCaptureDevices.size(); ++i) {
        if (captureDeviceId(gCaptureDevices[i].info) == gSelectedAudioInput.captureDevice) {
            gSelectedCaptureDevice = static_cast<int32_t>(i);
        }
    }
    return true;
}

InputDevice* deviceAtIndex(int32_t index) {
    return index >= 0 && index < gInputDeviceCount ? &gInputDevices[index] : nullptr;
}

int32_t layerListIndex(int32_t track, uint16_t layerType) {
    const TrackRecord& record = gTracks[track];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        if (record.layers[i].id == layerType) {
            return i;
        }
    }
    return -1;
}

int32_t makeInstrumentNote(int32_t track, float start, float length, int32_t pitch, uint16_t layerType,
                           const EffectInstance* masterKeys, int32_t masterCount, const EffectInstance* layerKeys,
                           int32_t layerCount, int32_t kind) {
    (void)kind;
    if (track < 0 || track >= gTrackCount) {
        return -1;
    }
    const uint32_t made =
        createInstrumentNote(track, start, length, length, static_cast<float>(pitch), nullptr, layerType, masterKeys,
                             masterCount, layerKeys, layerCount, layerListIndex(track, layerType), true, nullptr, false);
    return made == kNoInstrumentNote ? -1 : static_cast<int32_t>(made);
}

LiveNoteView* liveNoteViews(int32_t* count) {
    gLiveNoteViews.clear();
    for (int32_t i = 0; gLiveNotes != nullptr && i < gLiveNoteCount; ++i) {
        gLiveNoteViews.push_back(LiveNoteView{gLiveNotes[i].noteIndex, gLiveNotes[i].track,
                                              static_cast<uint64_t>(static_cast<uint32_t>(gLiveNotes[i].device.id)),
                                              &gLiveNotes[i].fresh});
    }
    *count = static_cast<int32_t>(gLiveNoteViews.size());
    return gLiveNoteViews.empty() ? nullptr : gLiveNoteViews.data();
}

bool prepareSelectedLayers(int32_t track) {
    if (track < 0 || track >= gTrackCount) {
        return false;
    }
    bindInputsToLayers();
    bool bound = false;
    bool audioChosen = false;
    TrackRecord& record = gTracks[track];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        LayerEntry& layer = record.layers[i];
        if ((layer.flags & kLayerFlagSelected) == 0) {
            continue;
        }
        (void)layerHasInstrumentSound(&layer, true);
        bound = bound || layer.input != 0;
        // A layer bound to an audio input records from that input.
        const InputDevice* device = findInputDeviceById(layer.input);
        if (device != nullptr && device->kind == kInputKindAudio && !audioChosen) {
            gSelectedAudioInput = inputDeviceKeyOf(*device);
            gSelectedAudioInputLayerType = layer.id;
            audioChosen = true;
        }
    }
    return bound;
}

}  // namespace

void installInputWiring() {
    // What a key played asks of the recording and of the instrument sounds.
    gInputHooks.startPracticeRecording = [](InputDevice* device) {
        return startPracticeRecording(inputDeviceIndex(device));
    };
    gInputHooks.extendAutoStop = extendAutoStop;
    gInputHooks.stopInputRecording = [](bool a, bool b, bool c) { (void)stopInputRecording(a, b, c); };
    gInputHooks.finishInputRecording = finishInputRecording;
    gInputHooks.setInputMode = setInputMode;
    gInputHooks.inputRecordingByCommand = [] { return isRecordingActive(false, true); };
    gInputHooks.practiceOverPlayback = [] { return gPracticeOverPlayback; };
    gInputHooks.beatLengthAt = beatLengthAt;
    gInputHooks.refreshCaptureDevices = enumerateCaptureDevices;
    gInputHooks.createInstrumentNote = makeInstrumentNote;
    gInputHooks.layerHasInstrumentSound = layerHasInstrumentSound;
    // A key's sound read from a device file joins the key's list of the group.
    // The capture of an audio input chosen while the record command runs.
    gInputHooks.audioCaptureState = [] {
        if (gPendingInputIndex.load() >= 0 || (isCaptureOpen() && !gRecording.load())) {
            return kAudioCapturePending;
        }
        return gRecording.load() ? kAudioCaptureRunning : kAudioCaptureIdle;
    };
    // The analysis of the last take may still be ending: it is given up to 1 s.
    gInputHooks.startAudioInputCapture = [] {
        return selectCaptureOfAudioInput() && waitForAnalysisRunEnd(kAnalysisFreeWaitMilliseconds) &&
               startAudioInputCapture();
    };
    gInputHooks.finishAudioCapture = [] { (void)finishCapture(); };
    gInputHooks.addKeyAssignment = [](InputDevice* device, uint16_t layerType, int32_t key, EffectKey effect,
                                      const float* values) {
        return device != nullptr &&
               setKeyAssignmentValues(static_cast<int32_t>(device->id), layerType, key, effect, values, true);
    };
    gInputHooks.applyInputEffectValues = [](const InputDeviceKey* key, EffectKey effect, const float* values,
                                            uint16_t layerType, int32_t liveIndex, float time, bool channelPressure) {
        (void)channelPressure;
        const uint64_t device = key != nullptr ? static_cast<uint64_t>(static_cast<uint32_t>(key->id)) : 0;
        (void)applyInputEffectValues(key != nullptr ? &device : nullptr, effect, values, layerType, liveIndex, time);
    };

    // What the recording asks of the inputs.
    gInputRecordingHooks.reserveLiveNotes = reserveLiveNotes;
    gInputRecordingHooks.releaseAllLiveNotes = releaseAllLiveNotes;
    gInputRecordingHooks.heldLiveNoteCount = [] { return gLiveNotes != nullptr ? gLiveNoteCount : 0; };
    gInputRecordingHooks.clearDeviceRecordFlags = [] {
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            gInputDevices[i].flags &= ~kInputDeviceNoteSeen;
        }
    };
    gInputRecordingHooks.midiInputConnected = [] {
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            if (gInputDevices[i].kind == kInputKindMidi && (gInputDevices[i].flags & kInputDeviceConnected) != 0) {
                return true;
            }
        }
        return false;
    };
    gInputRecordingHooks.prepareSelectedLayers = prepareSelectedLayers;
    gInputRecordingHooks.deviceLayerType = [](int32_t index, int32_t track) -> uint16_t {
        const InputDevice* device = deviceAtIndex(index);
        if (device == nullptr) {
            return 0;
        }
        if (device->kind == kInputKindAudio) {
            const InputDeviceKey key = inputDeviceKeyOf(*device);
            return deviceLayerType(&key, track);
        }
        if (const LayerEntry* layer = findDeviceLayer(device); layer != nullptr && layer->id != 0) {
            return layer->id;
        }
        // The layer found has no type: the first layer that has one.
        const int32_t t = track >= 0 && track < gTrackCount ? track : -1;
        for (uint16_t i = 0; t >= 0 && i < gTracks[t].layerCount; ++i) {
            if (gTracks[t].layers[i].id != 0) {
                return gTracks[t].layers[i].id;
            }
        }
        return 0;
    };
    gInputRecordingHooks.firstActiveInput = [] {
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            if ((gInputDevices[i].flags & kInputDeviceActive) != 0) {
                return i;
            }
        }
        return -1;
    };
    gInputRecordingHooks.bindLayerToDevice = [](int32_t track, int32_t layer, int32_t index) {
        const InputDevice* device = deviceAtIndex(index);
        if (device != nullptr && track >= 0 && track < gTrackCount && layer >= 0 && layer < gTracks[track].layerCount) {
            gTracks[track].layers[layer].input = static_cast<int32_t>(device->id);
        }
    };
    gInputRecordingHooks.restartTiming = [](int32_t index, float time) {
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            if ((index < 0 || i == index) && gInputDevices[i].controller != nullptr) {
                gInputDevices[i].controller->RestartTiming(time);
            }
        }
    };
    gInputRecordingHooks.audioInputSelected = selectCaptureOfAudioInput;
    gInputRecordingHooks.selectedAudioInputMode = []() -> uint16_t {
        const InputDevice* device = findInputDevice(&gSelectedAudioInput);
        return device != nullptr ? analysisModeForInput(device) : 0;
    };
    gInputRecordingHooks.inputOfLayer = [](int32_t deviceId, char16_t* name, int32_t count) {
        // The display thread asks while the main thread may add devices: the
        // table is read under its lock, and while another thread holds that,
        // the last answer for the same device stands.
        static int32_t lastId = 0;
        static int32_t lastState = kLayerInputConnected;
        static char16_t lastName[256] = {};
        if (gInputDevicesMutex == nullptr || gInputDevicesMutex->tryLockFor(0)) {
            const InputDevice* device = findInputDeviceById(deviceId);
            lastName[0] = 0;
            lastState = kLayerInputMissing;
            if (device != nullptr) {
                wideCopy(lastName, std::size(lastName), device->name);
                lastState = (device->flags & kInputDeviceConnected) != 0 ? kLayerInputConnected : kLayerInputOff;
            }
            lastId = deviceId;
            if (gInputDevicesMutex != nullptr) {
                gInputDevicesMutex->unlock();
            }
        } else if (lastId != deviceId) {
            return kLayerInputConnected;
        }
        wideCopy(name, static_cast<size_t>(count), lastName);
        return lastState;
    };
    gInputRecordingHooks.selectedAudioInputIndex = [] {
        return gSelectedAudioInput.kind == kInputKindAny ? -1 : inputDeviceIndex(findInputDevice(&gSelectedAudioInput));
    };
    gInputRecordingHooks.clearSelectedAudioInput = [] {
        gSelectedAudioInput = InputDeviceKey{kInputKindAny, 0, 0, 0};
    };
    gInputRecordingHooks.refreshPanels = inputRefreshPanels;
    gInputRecordingHooks.endLearnMode = [] {
        if (gLearnMode.load() != 0) {
            toggleMidiLearn();
        }
    };

    // Live effect changes read the held keys and the devices' flags.
    gLiveEffectHooks.liveNotes = liveNoteViews;
    gLiveEffectHooks.inputStateIdle = [] { return gInputRecordingTrack.load() < 0; };
    gLiveEffectHooks.deviceOwnNotesOnly = [](uint64_t id) {
        const InputDevice* device = findInputDeviceById(static_cast<int32_t>(id));
        return device != nullptr && (device->flags & kInputDeviceNoteSeen) != 0;
    };

    // The capture devices are the audio inputs.
    gRecordingHooks.addAudioInputDevices = [] {
        std::vector<std::array<char16_t, 256>> names(gCaptureDevices.size());
        std::vector<uint64_t> ids(gCaptureDevices.size());
        for (size_t i = 0; i < gCaptureDevices.size(); ++i) {
            wideCopy(names[i].data(), 256, gCaptureDevices[i].description);
            ids[i] = captureDeviceId(gCaptureDevices[i].info);
        }
        addAudioInputDevices(reinterpret_cast<const char16_t(*)[256]>(names.data()), ids.data(), static_cast<int32_t>(names.size()));
    };
}
