// The ZelScript package reader on any bytes, installing into a temporary
// ZelScripts folder: whatever it reads, nothing is written outside the
// folder's own script sub-folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "scripteditor/scripteditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string path = writeFuzzInput("input.zelscript", data, size);
    (void)importScriptPackage(utf8ToUtf16(path).c_str(), true);
    // The ZelScripts folder is emptied for the next input.
    char16_t folder[kMaxPath];
    if (zelScriptsPath(folder, nullptr)) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(utf16ToUtf8(folder), error)) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
    // Nothing may appear beside the input in the fuzz home's root.
    for (const auto& entry : std::filesystem::directory_iterator(fuzzHome())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "input.zelscript") {
            std::abort();
        }
    }
    return 0;
}
