// The render name parser on arbitrary names: what it accepts lies within its
// ranges, its names fit their buffers, and the separation reads it alike.
#include "editing/vst_import.h"
#include "fuzz_support.h"
#include "separation/separation.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string path(reinterpret_cast<const char16_t*>(data), size / 2);
    path.erase(std::remove(path.begin(), path.end(), u'\0'), path.end());
    char16_t palette[kVstNameCapacity + 1];
    char16_t instrument[kVstNameCapacity + 1];
    palette[kVstNameCapacity] = 0x7777;
    instrument[kVstNameCapacity] = 0x7777;
    VstRenderInfo info{};
    uint16_t setting = 0;
    const bool parsed = parseVstRenderName(path.c_str(), palette, instrument, &info, &setting);
    if (palette[kVstNameCapacity] != 0x7777 || instrument[kVstNameCapacity] != 0x7777 ||
        parsed != hasSampleSeriesName(path.c_str())) {
        __builtin_trap();
    }
    if (parsed && (info.firstKey < 1 || info.firstKey > 127 || info.lastKey < 1 || info.lastKey > 127 ||
                   info.keyStep < 1 || info.keyStep > 127 || info.slotBlocks < 1 || palette[0] == 0 ||
                   instrument[0] == 0)) {
        __builtin_trap();
    }
    return 0;
}
