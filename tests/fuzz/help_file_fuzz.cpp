// The interactive help reader on arbitrary bytes: either a message and an
// empty table, or a table whose keys are 1-63 units without spaces, control
// characters or "/", and whose texts are at most 1,535 units without "#".
#include <cstdint>
#include <cstdlib>

#include "ui/interactive_help.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char16_t* message = nullptr;
    const bool read = parseInteractiveHelp(data, size, &message);
    if (read != (message == nullptr) || (!read && gHelpEntryCount != 0) || (read && gHelpEntryCount == 0)) {
        __builtin_trap();
    }
    for (int32_t i = 0; i < gHelpEntryCount; ++i) {
        const HelpEntry& entry = gHelpEntries[i];
        int32_t length = 0;
        for (; entry.key[length] != 0; ++length) {
            const char16_t c = entry.key[length];
            if (length >= kHelpKeyLength - 1 || c <= 32 || c == 127 || c == u'/') {
                __builtin_trap();
            }
        }
        if (length == 0 || entry.text == nullptr) {
            __builtin_trap();
        }
        for (length = 0; entry.text[length] != 0; ++length) {
            if (length >= kHelpTextMaxLength || entry.text[length] == u'#') {
                __builtin_trap();
            }
        }
        (void)findHelpText(entry.key);
        (void)prepareHelpText(entry.text);
    }
    freeInteractiveHelp();
    return 0;
}
