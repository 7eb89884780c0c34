// The Instruments.dat reader on arbitrary bytes: every name of the layer
// type table stays within its field, the effect lists within their counts,
// and the built-in slots keep their names.
#include "analysis/analysis.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    static const bool typesBuilt = [] {
        loadInstrumentTimbres(u"/nonexistent/none");
        return true;
    }();
    (void)typesBuilt;
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, u"Instruments.dat")) {
        __builtin_trap();
    }
    const std::string file = writeFuzzInput("instruments", data, size);
    deleteFile(path);
    if (renameFile(utf8ToUtf16(file).c_str(), path) != nullptr) {
        __builtin_trap();
    }
    readInstrumentsFile();
    for (const LayerTypeEntry& entry : gLayerTypes) {
        if (wideLength(entry.name) >= static_cast<size_t>(kNameLength) || entry.effectCount > entry.effectCapacity ||
            entry.inputEffectCount > entry.inputEffectCapacity) {
            __builtin_trap();
        }
    }
    if (gLayerTypes[3].name[0] == 0) {
        __builtin_trap();   // the fill step names every built-in slot a file leaves empty
    }
    resetLayerTypes();
    return 0;
}
