// The sounds and effects a learned key places: the effect catalogue sets or
// removes an instance in the key's list of the learning device's group for a
// layer type (0: the master group). Main thread; the lists change under
// gInputDevicesMutex because the display thread reads them for the key marks.
#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "editing/effect_creation.h"
#include "editing/effect_values.h"

bool setKeyAssignmentValues(int32_t deviceId, int32_t layerType, int32_t key, EffectKey effect, const float* values,
                            bool absolute) {
    InputDevice* device = findInputDeviceById(deviceId);
    if (device == nullptr || key < 0 || key >= 128 || layerType < 0 || layerType > 0xFFFF) {
        return false;
    }
    AssignmentGroup* group = findOrAddAssignmentGroup(device, static_cast<uint16_t>(layerType), true);
    if (group == nullptr) {
        return false;
    }
    InputDevicesLock lock;
    const int32_t index = findEffectKey(group->keyLists[key], group->keyCounts[key], effect);
    if (index >= 0) {
        setEffectParameterValues(group->keyLists[key], nullptr, &group->keyCounts[key], index, true, values, -1.0f,
                                 absolute, false, true, 0.0f);
        return true;
    }
    float start[3] = {};
    if (!newInstanceValues(effect, values, absolute, -1.0f, start)) {
        return false;
    }
    return createEffectInstance(effect, &group->keyLists[key], nullptr, &group->keyCounts[key],
                                &group->keyCapacities[key], start, -1.0f, -1.0f, -1.0f, true) >= 0;
}

bool removeKeyAssignment(int32_t deviceId, int32_t layerType, int32_t key, EffectKey effect) {
    InputDevice* device = findInputDeviceById(deviceId);
    if (device == nullptr || key < 0 || key >= 128 || layerType < 0 || layerType > 0xFFFF) {
        return false;
    }
    AssignmentGroup* group = findOrAddAssignmentGroup(device, static_cast<uint16_t>(layerType), false);
    if (group == nullptr) {
        return false;
    }
    InputDevicesLock lock;
    const int32_t index = findEffectKey(group->keyLists[key], group->keyCounts[key], effect);
    if (index < 0) {
        return false;
    }
    removeEffectInstance(group->keyLists[key], nullptr, &group->keyCounts[key], index);
    return true;
}
