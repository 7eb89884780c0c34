// The Ogg Vorbis decoder on arbitrary bytes, checked as decode_fuzz.h describes.
#include "decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return checkDecodeToWave(".ogg", data, size);
}
