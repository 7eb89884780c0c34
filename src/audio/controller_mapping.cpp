// Controller mapping and MPE: a controller position, normalised and scaled by
// the device's performance ranges, becomes effect values on a live note or on
// the layers an input plays, a movement of a panel slider, or a bar command
// for the main loop. Also the decision between standard MIDI and MPE, the
// defaults of a new device and the re-application of stored positions.
// Main thread.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/layers.h"
#include "document/track_locks.h"
#include "editing/effect_catalogue.h"
#include "utils/utils.h"

namespace {

// The Level law: the position's amplitude v (its lowest step 0.018453 above
// silence) in dB, scaled into the slider's units around 10.
constexpr float kLevelFloor = 0.018453f;
// Floor and span add up to 1, so a full position gives amplitude 1, which is 0 dB and slider value
// 10. Position 0 gives 20 x log10(0.018453) = -34.68 dB, and -34.68 x 1.660964 + 10 is about
// -47.6.
constexpr float kLevelSpan = 0.981547f;
constexpr float kLevelDbScale = 1.660964f;
constexpr float kLevelCentre = 10.0f;
// Shift Pitch: a full swing is 786,432 / 40 units (2^18 x 3 / 40) around the middle.
constexpr float kShiftPitchSwing = 786432.0f / 40.0f;
// Fills the slots of a three-value effect array that an assignment does not set. It is 2 to the
// power 31, far outside the values computed here.
constexpr float kUnchanged = 2147483648.0f;

// Controllers 0 to 63 and 124 are held as 14-bit positions, the others as 7-bit ones. Dividing by
// the wrong one would put a position far outside 0 to 1 or squeeze it near 0.
int32_t fullScale(int32_t controller) { return (controller < 64 || controller == 124) ? 16383 : 127; }

// Null means either no group or a group without a set for this mode; callers fall back to another
// group in both cases.
PerformanceRanges* rangesOf(AssignmentGroup* group, bool mpe) {
    if (group == nullptr) {
        return nullptr;
    }
    return mpe ? group->mpeRanges : group->standardRanges;
}

// The track the controllers act on: the recording track, else the current one.
int32_t actingTrack() {
    // The atomic is read once, so the range check and the returned index use the same value. An
    // index that is no longer below the track count falls back to the current track.
    const int32_t recording = gInputRecordingTrack.load();
    if (recording >= 0 && recording < gTrackCount) {
        return recording;
    }
    return resolveTrack(-1);
}

// Two assignments are the same when all five identifying fields agree. The returned pointer leads
// into the group's own list and must not be kept across a change to that list.
const ControllerAssignment* findSame(const AssignmentGroup* group, int32_t controller, const ControllerAssignment& a) {
    if (group == nullptr) {
        return nullptr;
    }
    for (uint16_t i = 0; i < group->controllerCounts[controller]; ++i) {
        const ControllerAssignment& b = group->controllerLists[controller][i];
        if (a.kind == b.kind && a.panelId == b.panelId && a.itemId == b.itemId && a.subItemId == b.subItemId &&
            a.controlIndex == b.controlIndex) {
            return &b;
        }
    }
    return nullptr;
}

// Returns a separate calloc block that the caller must store or free, so two groups never share
// one set. A null source gives zeros; null comes back only when the allocation fails.
PerformanceRanges* copyOrZero(const PerformanceRanges* source) {
    auto* ranges = static_cast<PerformanceRanges*>(std::calloc(1, sizeof(PerformanceRanges)));
    if (ranges != nullptr && source != nullptr) {
        *ranges = *source;
    }
    return ranges;
}

}  // namespace

// Copies the key's bytes unchanged into the id. Configuration files store this number, so a change
// to the layout of EffectKey would change what saved ids mean.
int64_t itemIdOfEffectKey(EffectKey key) {
    int64_t id = 0;
    std::memcpy(&id, &key, sizeof(id));
    return id;
}

EffectKey effectKeyOfItemId(int64_t itemId) {
    EffectKey key{};
    std::memcpy(&key, &itemId, sizeof(key));
    return key;
}

// A type missing from the catalogue still gets a usable key, with its type and zeros in the other
// two fields.
EffectKey builtinEffectKey(uint16_t type) {
    const CatalogueEntry* entry = findEntryOfType(type);
    return entry != nullptr ? entry->key : EffectKey{type, 0, 0};
}

// Turns a position e into the effect's own units before any range is applied. Shift Pitch is
// centred: 0.5 gives 0 and 1 gives 0.5 x 19660.8 = 9830.4. A per-note sum can push e outside 0 to
// 1, and for Level a negative e can make v zero or less, where log10 has no finite result.
float controllerEffectValue(EffectKey key, int32_t controlIndex, float e) {
    if (key.type == kEffectTypeLevel) {
        const float v = e * kLevelSpan + kLevelFloor;
        return v <= 0.0f ? kLevelCentre : 20.0f * std::log10(v) * kLevelDbScale + kLevelCentre;
    }
    if (key.type == kEffectTypeShiftPitch) {
        return (e - 0.5f) * kShiftPitchSwing;
    }
    return sliderToEffectParam(key, controlIndex, e, true);
}

// Looks in the layer type's group first and falls back to the master group when that group, or its
// set for the current mode, is absent. Nothing is created here. The result points into the live
// set, so writing through it changes the device's setting.
PerformanceRangeEntry* findRangeEntry(InputDevice* device, uint16_t layerType, int32_t rangeIndex) {
    if (device == nullptr || rangeIndex < 0 || rangeIndex > 2) {
        return nullptr;
    }
    const bool mpe = (device->flags & kInputDeviceMpe) != 0;
    PerformanceRanges* ranges = rangesOf(findOrAddAssignmentGroup(device, layerType, false), mpe);
    if (ranges == nullptr) {
        ranges = rangesOf(findOrAddAssignmentGroup(device, 0, false), mpe);
    }
    return ranges != nullptr ? &ranges->entries[rangeIndex] : nullptr;
}

// Works in two passes: effect assignments go to layers through one hook, then the master group's
// panel controls and bar commands run once. The position is read from the device, so it must be
// stored before this call. True means that the controller was processed, even if nothing was
// assigned to it; false means an unknown device, a bad controller or a switched-off range.
bool applyControllerToAssignments(const InputDeviceKey* key, float time, int32_t liveIndex, int32_t controller,
                                  int32_t channel, int32_t perNoteValue, bool applyToLayers, bool noCommand) {
    if (key == nullptr || key->kind == kInputKindAny || controller < 0 || controller >= kControllerCount) {
        return false;
    }
    InputDevice* device = findInputDevice(key);
    if (device == nullptr) {
        return false;
    }
    // An index outside the live notes counts as no note, and the range lookup below then uses type
    // 0, the master group.
    const bool live = liveIndex >= 0 && liveIndex < gLiveNoteCount;
    const int32_t rangeIndex = rangeIndexOfController(controller);
    // Indexes 0 to 2 name a performance range; higher ones mark controllers without one. A range
    // that is missing or switched off stops the whole call, panel controls and bar commands
    // included.
    if (rangeIndex < 3) {
        const uint16_t noteType = live ? gLiveNotes[liveIndex].layerType : 0;
        const PerformanceRangeEntry* entry = findRangeEntry(device, noteType, rangeIndex);
        if (entry == nullptr || entry->enabled == 0) {
            return false;
        }
    }
    const float full = static_cast<float>(fullScale(controller));
    const uint16_t* position = controllerPosition(device, controller, channel);
    float e = static_cast<float>(*position) / full;
    // A per-note value is combined with the channel's position. For 74 and 124 both are centred,
    // so their offsets add up: 0.75 and 0.75 give 1.0, and 0.5 leaves the other unchanged. The
    // remaining controllers take the mean: 1.0 and 0.0 give 0.5. A negative perNoteValue means
    // there is none.
    if (perNoteValue >= 0) {
        const float own = static_cast<float>(perNoteValue) / full;
        e = (controller == 74 || controller == 124) ? own + e - 0.5f : (own + e) / 2.0f;
    }
    const bool mpe = (device->flags & kInputDeviceMpe) != 0;
    AssignmentGroup* master = findOrAddAssignmentGroup(device, 0, false);

    const int32_t t = actingTrack();
    if (applyToLayers && t >= 0 && gInputHooks.applyInputEffectValues != nullptr) {
        TrackRecord& track = gTracks[t];
        // Taken once before the loop: with no layer selected, a device that has not yet been seen
        // playing notes acts on all layers.
        const bool anySelected = selectedLayerCount(t) > 0;
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            const LayerEntry& layer = track.layers[i];
            const bool selected = (layer.flags & kLayerFlagSelected) != 0;
            // Once the device has been seen playing notes, a layer must be selected, have this
            // device as its input, and the device must be connected. Before that, the selection
            // alone decides.
            if ((device->flags & kInputDeviceNoteSeen) != 0) {
                if (!selected || layer.input != static_cast<int32_t>(device->id) ||
                    (device->flags & kInputDeviceConnected) == 0) {
                    continue;
                }
            } else if (anySelected && !selected) {
                continue;
            }
            // Layer id 0 would find the master group again, and its assignments would then be
            // applied twice.
            AssignmentGroup* layerGroup = layer.id != 0 ? findOrAddAssignmentGroup(device, layer.id, false) : nullptr;
            AssignmentGroup* groups[2] = {master, layerGroup};
            // The master group comes first and the layer's own second. An assignment found in both
            // is left to the second round.
            for (AssignmentGroup* group : groups) {
                if (group == nullptr) {
                    continue;
                }
                for (uint16_t a = 0; a < group->controllerCounts[controller]; ++a) {
                    const ControllerAssignment& entry = group->controllerLists[controller][a];
                    if (group == master && layerGroup != nullptr && findSame(layerGroup, controller, entry) != nullptr) {
                        continue;   // the layer's group repeats it
                    }
                    // Only effect assignments belong in this pass; the other kinds would repeat
                    // for each layer, so the loop after it handles them once.
                    if (entry.kind != 0 || !isEffectsPanelType(inputPanelTypeOf(entry.panelId))) {
                        continue;
                    }
                    const EffectKey effect = effectKeyOfItemId(entry.itemId);
                    float g = controllerEffectValue(effect, entry.controlIndex, e);
                    if (rangeIndex < 3) {
                        // The layer group's set takes precedence even for an assignment that came
                        // from the master group, so a layer type can narrow the reach of a shared
                        // controller.
                        PerformanceRanges* set = rangesOf(layerGroup, mpe);
                        if (set == nullptr) {
                            set = rangesOf(group, mpe);
                        }
                        if (set != nullptr) {
                            const float value = set->entries[rangeIndex].value;
                            // The range scales the full swing by its share of the slider's
                            // maximum, so half the maximum halves the effect. For Shift Pitch the
                            // value is first rounded to a whole number (2.4 counts as 2), and it
                            // is measured against the first range's maximum whichever range the
                            // controller has.
                            g *= effect.type == kEffectTypeShiftPitch ? std::round(value) / kRangeMaximum[0]
                                                                      : value / kRangeMaximum[rangeIndex];
                        }
                    }
                    float values[3] = {kUnchanged, kUnchanged, kUnchanged};
                    // Shift Pitch passes its value divided by 100 in the first slot and clears the
                    // second. An unscaled full swing of 9830.4 thus arrives as 98.304.
                    if (effect.type == kEffectTypeShiftPitch) {
                        values[0] = g / 100.0f;
                        values[1] = 0.0f;
                    } else if (entry.controlIndex < 3) {
                        values[entry.controlIndex] = g;
                    }
                    // The last argument is true only for controller 123. The live index is passed
                    // on as received, so -1 reaches the hook when there is no note.
                    gInputHooks.applyInputEffectValues(key, effect, values, layer.id, liveIndex, time,
                                                       controller == 123);
                }
            }
        }
    }
    for (uint16_t a = 0; master != nullptr && a < master->controllerCounts[controller]; ++a) {
        // A copy, so the entry stays readable even if a hook called below changes the list it came
        // from.
        const ControllerAssignment entry = master->controllerLists[controller][a];
        if (entry.kind == 0) {
            const int32_t type = inputPanelTypeOf(entry.panelId);
            if ((type == kPanelTypeInstruments || type == 13 || type == kPanelTypeInput) &&
                gInputHooks.runPanelControl != nullptr) {
                InputDevicesLock lock;
                // The position is clamped because a per-note sum can lie outside 0 to 1, while a
                // panel control gets a plain fraction of its travel.
                gInputHooks.runPanelControl(entry.panelId, entry.itemId, entry.subItemId, entry.controlIndex,
                                            std::clamp(e, 0.0f, 1.0f));
            }
        } else if (entry.kind == 1 && !noCommand && e > 0.0f) {
            if (gInputHooks.leaveBarCommand != nullptr) {
                // A command's code is the low 32 bits of the item id, the same part that is
                // checked when a configuration file is read.
                gInputHooks.leaveBarCommand(static_cast<int32_t>(entry.itemId & 0xFFFFFFFF));
            }
            // A held controller fires once.
            *controllerPosition(device, controller, channel) = defaultControllerPosition(controller);
        }
    }
    return true;
}

// Decides once: as soon as either mode flag is set, later calls return at once. setMidiDefaults
// clears both flags and so opens the decision again.
void decideMpeMode(InputDevice* device, int32_t channel, int32_t zone) {
    if (device == nullptr || (device->flags & (kInputDeviceMpe | kInputDeviceStandard)) != 0) {
        return;
    }
    // This flag selects MPE. Controllers 123 and 120 then drive Level, where standard MIDI gives
    // them Vibrato; 124 is Shift Pitch in both modes.
    if ((device->flags & kInputDeviceTimbreFirst) != 0) {
        device->flags |= kInputDeviceMpe;
        setControllerAssignment(device, 0, 124, builtinEffectKey(kEffectTypeShiftPitch), 0);
        setControllerAssignment(device, 0, 123, builtinEffectKey(kEffectTypeLevel), 0);
        setControllerAssignment(device, 0, 120, builtinEffectKey(kEffectTypeLevel), 0);
        setControllerAssignment(device, 0, 74, builtinEffectKey(kEffectTypeShiftFormant), 0);
        const InputDeviceKey key = inputDeviceKeyOf(*device);
        const int32_t track = gInputRecordingTrack.load();
        // Notes that began before the decision still have zone 0. Those of this device and channel
        // on the recording track get the zone now; a zone already set is kept.
        for (int32_t i = 0; i < gLiveNoteCount; ++i) {
            LiveNote& note = gLiveNotes[i];
            if (note.track == track && sameInputDevice(&note.device, &key) && note.channel == channel &&
                note.zone == 0) {
                note.zone = zone;
            }
        }
    } else {
        device->flags |= kInputDeviceStandard;
        setControllerAssignment(device, 0, 124, builtinEffectKey(kEffectTypeShiftPitch), 0);
        setControllerAssignment(device, 0, 123, builtinEffectKey(kEffectTypeVibrato), 0);
        setControllerAssignment(device, 0, 120, builtinEffectKey(kEffectTypeVibrato), 0);
    }
    InputDevicesLock lock;
    inputRefreshPanels();
}

// Installs the assignments, positions and ranges a device starts with. Assignments outside this
// list are not removed, so a full reset must free the groups first, as resetDeviceConfig does.
void setMidiDefaults(InputDevice* device) {
    if (device == nullptr) {
        return;
    }
    struct Default {
        int32_t controller;
        uint16_t type;
    };
    static const Default kDefaults[] = {
        {124, kEffectTypeShiftPitch}, {123, kEffectTypeVibrato}, {120, kEffectTypeVibrato},
        {125, kEffectTypeLevel},      {74, kEffectTypeShiftFormant}, {1, kEffectTypeVibrato},
    };
    for (const Default& d : kDefaults) {
        setControllerAssignment(device, 0, d.controller, builtinEffectKey(d.type), 0);
    }
    // Lowercases A to Z in a copy so that the comparison below ignores case; the device's own name
    // stays as it is.
    std::u16string lower(device->name);
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    if (lower == u"neova") {
        setControllerAssignment(device, 0, 14, builtinEffectKey(kEffectTypeShiftFormant), 0);
    }
    // Positions must match their defaults here, because reapplyControllers treats a difference
    // from the default as a controller that has been moved.
    for (int32_t c = 0; c < kControllerCount; ++c) {
        for (int32_t ch = 0; ch < kMidiChannelCount; ++ch) {
            device->positions[c][ch] = defaultControllerPosition(c);
        }
    }
    AssignmentGroup* master = findOrAddAssignmentGroup(device, 0, true);
    if (master != nullptr) {
        InputDevicesLock lock;
        // Existing sets are overwritten in place and only missing ones allocated, so a pointer
        // already taken to a set stays good.
        if (master->mpeRanges == nullptr) {
            master->mpeRanges = copyOrZero(nullptr);
        }
        if (master->standardRanges == nullptr) {
            master->standardRanges = copyOrZero(nullptr);
        }
        if (master->mpeRanges != nullptr) {
            *master->mpeRanges = PerformanceRanges{{{48.0f, 1}, {100.0f, 1}, {100.0f, 1}}};
        }
        if (master->standardRanges != nullptr) {
            // Ranges are percentages of the effect's limit, so a Vibrato of 0.5 is converted: with
            // a limit of 5, for instance, it would be 10. The third range starts switched off in
            // the standard set, so its controller is ignored until someone enables it.
            const float limit = effectParameterLimit(kEffectTypeVibrato, 0);
            *master->standardRanges = PerformanceRanges{{{2.0f, 1}, {0.5f / limit * 100.0f, 1}, {100.0f, 0}}};
        }
    }
    // Clearing both flags lets decideMpeMode choose the mode afresh from the next input.
    device->flags &= ~(kInputDeviceMpe | kInputDeviceStandard);
}

// Copies a layer type's stored ranges into this device's group for that type. A few types get
// built-in ranges on first use; a type with neither is left alone and no group is created for it.
void applyLayerTypeRanges(const InputDeviceKey* key, uint16_t layerType) {
    InputDevice* device = findInputDevice(key);
    if (device == nullptr || layerType >= 1024) {
        return;
    }
    // References to the table's pointers, so sets allocated below stay in the table and serve
    // later calls and other devices.
    PerformanceRanges*& standard = gLayerTypeRanges[layerType][0];
    PerformanceRanges*& mpe = gLayerTypeRanges[layerType][1];
    if (gLayerTypes[layerType].name[0] != 0 && standard == nullptr && mpe == nullptr) {
        // -1 means that the type has no built-in ranges. 0 is a real value, which gives the listed
        // types no bend at all, so the test below must be for less than 0.
        float bend = -1.0f;
        if (layerType == 3) {
            bend = 4.0f;
        } else if ((layerType >= 31 && layerType <= 33) || layerType == 36 || layerType == 37) {
            bend = 0.0f;
        }
        if (bend < 0.0f) {
            return;
        }
        const float limit = effectParameterLimit(kEffectTypeVibrato, 0);
        mpe = copyOrZero(nullptr);
        standard = copyOrZero(nullptr);
        if (mpe != nullptr) {
            *mpe = PerformanceRanges{{{bend, 1}, {20.0f, 1}, {100.0f, 1}}};
        }
        if (standard != nullptr) {
            *standard = PerformanceRanges{{{layerType == 3 ? 1.0f : 0.0f, 1}, {0.1f / limit * 100.0f, 1}, {100.0f, 0}}};
        }
    }
    if (standard == nullptr && mpe == nullptr) {
        return;
    }
    AssignmentGroup* group = findOrAddAssignmentGroup(device, layerType, true);
    AssignmentGroup* master = findOrAddAssignmentGroup(device, 0, false);
    if (group == nullptr) {
        return;
    }
    InputDevicesLock lock;
    PerformanceRanges** targets[2] = {&group->standardRanges, &group->mpeRanges};
    PerformanceRanges* sources[2] = {standard, mpe};
    // A group that lacks a set starts from the master's, so its ranges stay sensible when the type
    // supplies just one of the two. The type's own values, if present, then overwrite the copy.
    PerformanceRanges* masters[2] = {master != nullptr ? master->standardRanges : nullptr,
                                     master != nullptr ? master->mpeRanges : nullptr};
    for (int32_t s = 0; s < 2; ++s) {
        if (*targets[s] == nullptr) {
            *targets[s] = copyOrZero(masters[s]);
        }
        if (*targets[s] != nullptr && sources[s] != nullptr) {
            **targets[s] = *sources[s];
        }
    }
}

// Replays stored positions as if the controllers had just moved, at time 0 and without a live or
// per-note value. The group is created first if needed, and a failure to do so ends the call.
void reapplyControllers(InputDevice* device, uint16_t layerType, int32_t channel, bool noCommand) {
    if (device == nullptr || findOrAddAssignmentGroup(device, layerType, true) == nullptr) {
        return;
    }
    const InputDeviceKey key = inputDeviceKeyOf(*device);
    for (int32_t c = 0; c < kControllerCount; ++c) {
        // A controller still at its default has nothing to restore, and sending it would overwrite
        // values the user set by hand.
        if (*controllerPosition(device, c, channel) != defaultControllerPosition(c)) {
            (void)applyControllerToAssignments(&key, 0.0f, -1, c, channel, -1, true, noCommand);
        }
    }
}

// 255 stands for no particular channel and is taken as 0; other channels above 15 are refused, as
// they would index past the stored positions.
void resetLayerInputControllers(int32_t channel, bool noCommand) {
    if (channel == 255) {
        channel = 0;
    }
    if (channel > 15) {
        return;
    }
    TrackDataLock lock;
    const int32_t t = resolveTrack(-1);
    // With layers selected, only the MIDI inputs of those layers are replayed, each with its
    // layer's type. Without a selection, the active MIDI devices are replayed with type 0. The
    // return in between keeps the two from both running.
    if (t >= 0 && selectedLayerCount(t) > 0) {
        TrackRecord& track = gTracks[t];
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            const LayerEntry& layer = track.layers[i];
            InputDevice* device = findInputDeviceById(layer.input);
            if ((layer.flags & kLayerFlagSelected) != 0 && device != nullptr && device->kind == kInputKindMidi) {
                reapplyControllers(device, layer.id, channel, noCommand);
            }
        }
        return;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        if (device.kind == kInputKindMidi && (device.flags & kInputDeviceActive) != 0) {
            reapplyControllers(&device, 0, channel, noCommand);
        }
    }
}
