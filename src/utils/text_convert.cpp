// Conversions between wide (UTF-16) and narrow text, and the undo file number.
// Narrow text is UTF-8 for every code page here. Per-thread results live in
// thread_local strings, so every thread, however many convert, keeps its own
// two slots; the shared converters keep one string each (main thread).
#include "utils/utils.h"

#include <string>

namespace {

constexpr int32_t kSlotCount = 2;

// Slot 1 is the second slot; anything else is slot 0.
int32_t slotIndex(int32_t slot) { return slot == 1 ? 1 : 0; }

std::u16string gSharedWide;
std::string gSharedNarrow;
std::string gSharedNarrow2;

}  // namespace

void undoFileNumber(char16_t* buffer, uint32_t number) {
    // Side files are named by four hexadecimal digits; larger numbers share ffff.
    constexpr uint32_t kLargestNumber = 0xFFFF;
    formatWide(buffer, 5, u"%04x", number > kLargestNumber ? kLargestNumber : number);
}

const char16_t* toWideBuffer(const char* text, int32_t, int32_t slot) {
    thread_local std::u16string results[kSlotCount];
    std::u16string& result = results[slotIndex(slot)];
    result = text != nullptr ? utf8ToUtf16(text) : std::u16string();
    return result.c_str();
}

const char* toNarrowBuffer(const char16_t* text, int32_t slot, uint32_t) {
    thread_local std::string results[kSlotCount];
    std::string& result = results[slotIndex(slot)];
    result = text != nullptr ? utf16ToUtf8(std::u16string_view(text, wideLength(text))) : std::string();
    return result.c_str();
}

const char16_t* toWideShared(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    gSharedWide = utf8ToUtf16(text);
    return gSharedWide.c_str();
}

const char* toNarrowShared(const char16_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    gSharedNarrow = utf16ToUtf8(std::u16string_view(text, wideLength(text)));
    return gSharedNarrow.c_str();
}

const char* toNarrowShared2(const char16_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    gSharedNarrow2 = utf16ToUtf8(std::u16string_view(text, wideLength(text)));
    return gSharedNarrow2.c_str();
}
