// The status file reader on arbitrary bytes: the devices, panels and layer
// types it keeps stay within their tables.
#include "document/document.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, u"VanTrel.status")) {
        __builtin_trap();
    }
    const std::string file = writeFuzzInput("status", data, size);
    deleteFile(path);
    if (renameFile(utf8ToUtf16(file).c_str(), path) != nullptr) {
        __builtin_trap();
    }
    resetStatusValues();
    readStatusFile(false);
    if (gInputDeviceCount < 0 || gInputDeviceCount > kMaxInputDevices ||
        gInstrumentPanelLayerTypeCount < 0 || gInstrumentPanelLayerTypeCount > kMaxLayerTypes) {
        __builtin_trap();
    }
    for (int32_t i = 0; i < gInputDeviceCount; ++i) {
        if (wideLength(gInputDevices[i].name) >= static_cast<size_t>(kInputDeviceNameLength)) {
            __builtin_trap();
        }
    }
    resetZelListState();
    return 0;
}
