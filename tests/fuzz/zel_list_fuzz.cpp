// The .zellist reader on arbitrary bytes: every text it keeps ends within its
// buffer and every count stays within its limit. (Writing back syncs the disk
// and would slow each run a hundredfold; the tests cover the round trip.)
#include "document/document.h"
#include "fuzz_support.h"

namespace {
bool terminated(const char16_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (text[i] == 0) {
            return true;
        }
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string path = writeFuzzInput("Fuzz.zellist", data, size);
    loadZellist(utf8ToUtf16(path).c_str());
    if (gZelCount < 0 || gZelCount > 0xFFFF || (gZelCount > 0 && gZelList == nullptr)) {
        __builtin_trap();
    }
    for (int32_t row = 0; row < gZelCount; ++row) {
        const ZelEntry& entry = gZelList[row];
        if (!terminated(entry.name, kNameLength) || !terminated(entry.path, kMaxPath) ||
            !terminated(entry.linkName, kMaxPath) || (entry.cutCount > 0 && entry.cuts == nullptr)) {
            __builtin_trap();
        }
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            if (!terminated(entry.cuts[c].name, kNameLength) || entry.cuts[c].slot != -1) {
                __builtin_trap();
            }
        }
    }
    resetZelListState();
    return 0;
}
