// Building the file choosers' filter lists.
#include "utils/file_filter.h"

#include "utils/utils.h"

namespace {

// The display text is built in a buffer of this many units.
constexpr size_t kDisplayTextCount = 512;
// Description units including the terminator, which leaves 255 for the text.
constexpr int32_t kDescriptionCount = 256;

// Both public functions end here. The new *length counts the two terminators but not the closing
// one, so the next filter overwrites it. With *length 0, "A (*.a)" and "*.a" need 7 + 3 + 3 = 13
// units; *length becomes 12, where the closing 0 stands.
bool appendDisplayAndPattern(char16_t* buffer, size_t capacity, const char16_t* display, const char16_t* pattern,
                             int32_t* length) {
    if (buffer == nullptr || length == nullptr || *length < 0) {
        return false;
    }
    const size_t at = static_cast<size_t>(*length);
    const size_t displayLength = wideLength(display);
    const size_t patternLength = wideLength(pattern);
    // Display text, pattern, their terminators and the closing one.
    if (at + displayLength + patternLength + 3 > capacity) {
        return false;
    }
    char16_t* out = buffer + at;
    // The bound is inclusive to copy the terminator too.
    for (size_t i = 0; i <= displayLength; ++i) {
        *out++ = display[i];
    }
    for (size_t i = 0; i <= patternLength; ++i) {
        *out++ = pattern[i];
    }
    *out = 0;
    *length = static_cast<int32_t>(at + displayLength + patternLength + 2);
    return true;
}

}  // namespace

bool appendFileFilter(char16_t* buffer, size_t capacity, int32_t stringId, const char16_t* pattern,
                      int32_t* length) {
    if (pattern == nullptr) {
        return false;
    }
    char16_t description[kDescriptionCount];
    // The number as a 16-bit resource number: its low 16 bits.
    (void)loadResourceString(static_cast<uint16_t>(static_cast<int16_t>(stringId)), description, kDescriptionCount);
    char16_t display[kDisplayTextCount];
    // A display text too long for the buffer is refused, not cut.
    if (formatWide(display, kDisplayTextCount, u"%s (%s)", description, pattern) < 0) {
        return false;
    }
    return appendDisplayAndPattern(buffer, capacity, display, pattern, length);
}

bool appendFileFilterText(char16_t* buffer, size_t capacity, char16_t* description, size_t descriptionCapacity,
                          const char16_t* pattern, int32_t* length) {
    if (description == nullptr || pattern == nullptr) {
        return false;
    }
    char16_t display[kDisplayTextCount];
    // Formatted into a separate buffer because description is an input of the format, then copied
    // back. This happens before the list's room is checked, so description can be extended even
    // when the result is false.
    if (formatWide(display, kDisplayTextCount, u"%s (%s)", description, pattern) < 0 ||
        !wideCopy(description, descriptionCapacity, display)) {
        return false;
    }
    return appendDisplayAndPattern(buffer, capacity, description, pattern, length);
}
