// The device configuration file reader on arbitrary bytes (read as UTF-16
// units after the mark): a MIDI and an audio device take what they can; every
// list stays within its limit, every assignment names a known kind, every
// range stays within its slider and every position within 14 bits.
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "fuzz_support.h"

namespace {

void check(InputDevice& device) {
    for (uint32_t g = 0; g < device.groupCount; ++g) {
        const AssignmentGroup& group = device.groups[g];
        for (int32_t c = 0; c < kControllerCount; ++c) {
            if (group.controllerCounts[c] > group.controllerCapacities[c]) {
                __builtin_trap();
            }
            for (uint16_t i = 0; i < group.controllerCounts[c]; ++i) {
                if (group.controllerLists[c][i].kind != 1) {   // no panel exists here: only bar commands pass
                    __builtin_trap();
                }
            }
        }
        for (const PerformanceRanges* set : {group.standardRanges, group.mpeRanges}) {
            for (int32_t e = 0; set != nullptr && e < 3; ++e) {
                const float v = set->entries[e].value;
                if (!std::isfinite(v) || v < 0.0f || v > kRangeMaximum[e]) {
                    __builtin_trap();
                }
            }
        }
    }
    for (const auto& channels : device.positions) {
        for (uint16_t v : channels) {
            if (v > 16383) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    std::vector<char16_t> text(1 + size / 2);
    text[0] = 0xFEFF;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text[1 + i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    for (uint8_t kind : {static_cast<uint8_t>(kInputKindMidi), static_cast<uint8_t>(kInputKindAudio)}) {
        InputDevice device{};
        device.kind = kind;
        device.id = 1;
        bool tooNew = false;
        (void)readDeviceConfigText(&device, text.data(), text.size(), &tooNew);
        check(device);
        freeAssignmentGroups(&device);
    }
    return 0;
}
