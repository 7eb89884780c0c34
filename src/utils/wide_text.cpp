// Small helpers on terminated wide texts.
#include "utils/utils.h"

size_t wideLength(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

bool wideCopy(char16_t* target, size_t count, const char16_t* source) {
    if (count == 0) {
        return false;
    }
    size_t i = 0;
    if (source != nullptr) {
        // Stopping at i + 1 < count keeps one unit for the terminator: count 4 with "abcde" gives
        // "abc" and false.
        for (; i + 1 < count && source[i] != 0; ++i) {
            target[i] = source[i];
        }
    }
    target[i] = 0;
    return source == nullptr || source[i] == 0;
}

bool wideAppend(char16_t* target, size_t count, const char16_t* source) {
    const size_t used = wideLength(target);
    if (used >= count) {
        return false;
    }
    // The old terminator is overwritten: with 3 of 8 units used, the copy starts at index 3 with 5
    // units left.
    return wideCopy(target + used, count - used, source);
}
