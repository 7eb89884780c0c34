// The CD extraction on an arbitrary cue sheet over a small data file: every
// track it names extracts to a wave of whole sectors or fails leaving nothing.
#include <filesystem>
#include <vector>

#include "audio/audio_codecs.h"
#include "fuzz_support.h"
#include "utils/utils.h"

// libcdio's cue parser loses a few strings on some malformed sheets; those
// leaks are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcdio.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    constexpr size_t kSectorBytes = 2352;
    static const std::vector<uint8_t> image(kSectorBytes * 40, 0x11);
    (void)writeFuzzInput("disc.bin", image.data(), image.size());
    const std::string cue = writeFuzzInput("disc.cue", data, size);
    for (const char* track : {"/Track01.cda", "/Track02.cda", "/Track99.cda"}) {
        const std::string target = cue + ".wav";
        std::error_code error;
        std::filesystem::remove(target, error);
        const int32_t result =
            extractCdTrack(utf8ToUtf16(cue + track).c_str(), utf8ToUtf16(target).c_str(), -1, -1, true);
        if (std::filesystem::exists(target + ".tmp")) {
            __builtin_trap();
        }
        const bool written = std::filesystem::exists(target);
        if (written != (result == 0) ||
            (written && (std::filesystem::file_size(target, error) - 44) % kSectorBytes != 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
