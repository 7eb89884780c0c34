// The check the audio decoder fuzz targets share: a file the decoder takes
// becomes a wave whose data lies inside it; a file it refuses leaves no wave
// and no temporary file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_codecs.h"
#include "audio/wave_file.h"
#include "fuzz_support.h"
#include "utils/utils.h"

// Decodes the input, written as "input<extension>", by the decoder the
// extension names, and traps on any breach of the above.
inline int checkDecodeToWave(const char* extension, const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string path = writeFuzzInput(std::string("input") + extension, data, size);
    const std::string target = path + ".wav";
    std::error_code error;
    std::filesystem::remove(target, error);
    std::u16string reason;
    const int32_t result =
        decodeToWaveByKind(utf8ToUtf16(path).c_str(), utf8ToUtf16(extension).c_str(), utf8ToUtf16(target).c_str(), &reason);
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
