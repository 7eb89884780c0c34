// The timbre file reader on arbitrary bytes: the store it installs stays
// within its arrays, every description names a group it has, and no
// description holds more than 48 harmonics.
#include "document/document.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string file = writeFuzzInput("input.idat", data, size);
    const std::u16string base = utf8ToUtf16(file.substr(0, file.size() - 5));
    loadInstrumentTimbres(base.c_str());
    if (gTimbreGroupCount > kMaxTimbreGroups || gTimbreDescriptionCount > kMaxTimbreDescriptions) {
        __builtin_trap();
    }
    for (uint32_t i = 0; i < gTimbreDescriptionCount; ++i) {
        const TimbreDescription& d = *gTimbreDescriptions[i];
        if (d.harmonicCount > kMaxHarmonics || d.groupIndex >= gTimbreGroupCount) {
            __builtin_trap();
        }
    }
    for (uint32_t g = 0; g < gTimbreGroupCount; ++g) {
        if (wideLength(gTimbreGroups[g]->name) >= static_cast<size_t>(kTimbreNameLength)) {
            __builtin_trap();
        }
    }
    releaseTimbreData();
    return 0;
}
