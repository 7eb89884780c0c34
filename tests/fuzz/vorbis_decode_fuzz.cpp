// The Ogg Vorbis decoder on arbitrary bytes: a file it takes becomes a wave
// whose data lies inside it; a file it refuses leaves no wave and no
// temporary file behind.
#include <filesystem>

#include "audio/audio_codecs.h"
#include "audio/wave_file.h"
#include "fuzz_support.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string path = writeFuzzInput("input.ogg", data, size);
    const std::string target = path + ".wav";
    std::error_code error;
    std::filesystem::remove(target, error);
    std::u16string reason;
    const int32_t result = decodeToWaveByKind(utf8ToUtf16(path).c_str(), u".ogg", utf8ToUtf16(target).c_str(), &reason);
    if (std::filesystem::exists(target + ".tmp")) {
        __builtin_trap();
    }
    if (result != 0) {
        if (std::filesystem::exists(target)) {
            __builtin_trap();
        }
        return 0;
    }
    WaveFileRecord record;
    if (wioFileOpen(&record, utf8ToUtf16(target).c_str(), 0) != 0) {
        __builtin_trap();
    }
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(target, error));
    if (record.dataOffset + static_cast<int64_t>(record.dataSize) != fileSize) {
        __builtin_trap();   // the header counts exactly what was written
    }
    wioFileClose(&record);
    return 0;
}
