// The wave file reader on arbitrary bytes: a file it accepts must describe data
// that lies inside the file, and its 16-bit copy must not fail on it.
#include "audio/wave_file.h"
#include "fuzz_support.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeFuzzInput("input.wav", data, size);
    const std::u16string wide = utf8ToUtf16(path);
    WaveFileRecord record;
    if (wioFileOpen(&record, wide.c_str(), 0) == 0) {
        if (record.dataOffset < 0 || record.dataSize < 0 || record.frames < 0 ||
            static_cast<int64_t>(record.dataOffset) + record.dataSize > static_cast<int64_t>(size)) {
            __builtin_trap();
        }
        const std::u16string copy = utf8ToUtf16(path + ".copy.wav");
        (void)convertWaveTo16Bit(&record, copy.c_str());
        wioFileClose(&record);
    }
    return 0;
}
