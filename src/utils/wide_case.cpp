/*
 * Lower-cases or copies a UTF-16 text unit by unit up to its zero; the caller guarantees the
 * terminator and the destination's room.
 */
#include "utils/wide_case.h"

#include <unicode/uchar.h>

int32_t lowerCaseText(char16_t* text) {
    int32_t length = 0;
    for (; text[length] != 0; ++length) {
        const char16_t unit = text[length];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            continue;
        }
        const UChar32 lower = u_tolower(unit);
        // A result above 0xFFFF would need two units, so the original stays.
        if (lower <= 0xFFFF) {
            text[length] = static_cast<char16_t>(lower);
        }
    }
    return length;
}

int32_t copyText(const char16_t* source, char16_t* destination) {
    int32_t length = 0;
    while ((destination[length] = source[length]) != 0) {
        ++length;
    }
    return length;
}
