// The lyrics word reader on arbitrary text: every word is 1 to 63 ASCII
// letters, from any start, and the reader never loops or reads past the text.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "separation/synthv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text as its own allocation, so a read past it is caught.
    char* text = new char[size > 0 ? size : 1];
    std::memcpy(text, data, size);
    setLyricsText(text, size);
    delete[] text;
    seedLyricsRandom(static_cast<uint32_t>(size));
    for (int line = 0; line < 3; ++line) {
        startLyricsAtRandomLine();
        for (int i = 0; i < 40; ++i) {
            const std::string word = nextLyricWord(1);
            if (word.empty() || word.size() > 63) {
                __builtin_trap();
            }
            for (char c : word) {
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
