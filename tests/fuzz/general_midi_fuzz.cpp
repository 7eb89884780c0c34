// The GeneralMIDI.txt parser on arbitrary bytes: name lookups and program
// names stay within their buffers and give numbers the file holds.
#include <cstring>

#include "audio/audio.h"
#include "fuzz_support.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    const std::string file = writeFuzzInput("GeneralMIDI.txt", data, size);
    setGeneralMidiFile(utf8ToUtf16(file));
    int32_t transposition = 0;
    int32_t polyphony = 0;
    uint8_t map[kDrumMapSize];
    GeneralMidiClefs clefs{};
    for (const char16_t* name : {u"Piano", u"my upright bass", u"Rock Kit", u"", u"x"}) {
        const int32_t number = findGeneralMidiProgram(name, &transposition, map, &clefs, &polyphony);
        if (number < 1 || clefs.count < 0 || clefs.count > 4 || polyphony < 0 || polyphony > 2 ||
            transposition < -99 || transposition > 99) {
            __builtin_trap();
        }
    }
    for (int32_t program : {0, 1, 64, 128, 129}) {
        if (wideLength(generalMidiProgramName(program)) > 127) {
            __builtin_trap();
        }
    }
    // A parse that starts anywhere in a line ends within it.
    const char* line = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start < std::min<size_t>(size, 64); ++start) {
        size_t position = start;
        parseInstrumentProperties(static_cast<int32_t>(start) * 100, line, size, &position, &transposition, map,
                                  &clefs, &polyphony);
        if (position > size) {
            __builtin_trap();
        }
    }
    return 0;
}
