// Narrow texts of the native-width layer (see native_text.h).

#include "utils/native_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "utils/platform_detection.h"

namespace {

// Converts between the program's UTF-16 texts and UTF-8, and clips coordinates, for platforms
// where isNtPlatform() is false. NarrowTemp carries a text one way, while NarrowInOut lends out a
// UTF-8 buffer and writes it back when destroyed. NativeText holds a borrowed pointer, an owned
// copy or a String, and its flags tell how to read and whether to free it. Owned copies come from
// malloc or calloc, to match the std::free that releases them.
constexpr uintptr_t kResourceLimit = 0x10000;
// The range is inclusive at both ends: -16383 to 16383.
constexpr int32_t kGdiLimit = 16383;

// Copies the terminator too; returns null when there is no memory, which callers turn into a
// cleared owned flag.
char* copyOf(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

size_t wideLength(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// One axis of the narrow platform's clipping.
bool clipAxis(int32_t* origin, int32_t* extent) {
    // 64-bit arithmetic keeps origin + extent from overflowing. The results are stored only at the
    // end, so a rejected axis keeps its values.
    const int64_t l = kGdiLimit;
    int64_t o = *origin;
    int64_t e = *extent;
    if (o < -l) {
        // The extent loses the part left of the range: origin -20000 with extent 5000 becomes
        // -16383 with 1383.
        e += o + l;
        if (e < 0) {
            return false;
        }
        o = -l;
    } else if (o > l) {
        // Past the right limit only a negative extent can reach back into the range: 20000 with
        // -5000 becomes 16383 with -1383.
        e += o - l;
        if (e >= 0) {
            return false;
        }
        o = l;
    }
    if (o + e < -l) {
        e = -l - o;
        if (e >= 0) {
            return false;
        }
    } else if (o + e > l) {
        // Shortens the far end: 10000 with extent 10000 ends at 20000, so the extent becomes 6383.
        e = l - o;
        if (e < 0) {
            return false;
        }
    }
    *origin = static_cast<int32_t>(o);
    *extent = static_cast<int32_t>(e);
    return true;
}

}  // namespace

void NarrowTemp::fromWide(NarrowTemp* record, const char16_t* wide, int32_t count) {
    record->clear();
    // Values this small are resource identifiers, not addresses, and are passed through unread and
    // unowned. Null takes this path too.
    if (reinterpret_cast<uintptr_t>(wide) < kResourceLimit) {
        record->text_ = reinterpret_cast<const char*>(wide);
        return;
    }
    // A positive count converts exactly that many units, so the text needs no terminator;
    // otherwise it must have one.
    const size_t n = count > 0 ? static_cast<size_t>(count) : wideLength(wide);
    record->text_ = copyOf(utf16ToUtf8(std::u16string_view(wide, n)));
    record->owned_ = record->text_ != nullptr ? 1 : 0;
}

void NarrowTemp::clear() {
    if (owned_ != 0) {
        std::free(const_cast<char*>(text_));
    }
    text_ = nullptr;
    owned_ = 0;
}

NarrowInOut::NarrowInOut(char16_t* wide, int32_t capacity) : wide_(wide) {
    if (wide == nullptr) {
        return;
    }
    if (capacity > 0) {
        // capacity characters converted, cut at a whole character to fit.
        size_t n = 0;
        while (n < static_cast<size_t>(capacity) && wide[n] != 0) {
            ++n;
        }
        const std::string text = utf16ToUtf8(std::u16string_view(wide, n));
        // One byte is kept for the terminator. If the cut falls inside a UTF-8 sequence, the loop
        // moves it back to the sequence's start: "abé" is 4 bytes, so capacity 4 first cuts at 3,
        // on a continuation byte, then at 2, leaving "ab".
        size_t cut = std::min(text.size(), static_cast<size_t>(capacity) - 1);
        while (cut > 0 && cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        // The zero fill supplies the terminator after the copied bytes.
        buffer_ = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
        if (buffer_ != nullptr) {
            std::memcpy(buffer_, text.data(), cut);
        }
        capacity_ = capacity;
        return;
    }
    const std::string text = utf16ToUtf8(std::u16string_view(wide, wideLength(wide)));
    buffer_ = copyOf(text);
    capacity_ = static_cast<int32_t>(text.size() + 1);
}

NarrowInOut::~NarrowInOut() {
    if (buffer_ != nullptr && wide_ != nullptr && capacity_ > 0) {
        // strnlen bounds the read in case the buffer was filled without a terminator.
        const std::u16string back = utf8ToUtf16(std::string_view(buffer_, strnlen(buffer_, capacity_)));
        size_t n = std::min(back.size(), static_cast<size_t>(capacity_) - 1);
        if (n > 0 && n < back.size() && U16_IS_TRAIL(back[n])) {
            --n;   // never half a surrogate pair
        }
        std::memcpy(wide_, back.data(), n * sizeof(char16_t));
        wide_[n] = 0;
    }
    std::free(buffer_);
}

// The argument is either one character, when below 0x10000, or the address of a writable,
// terminated text that is mapped in place. The result is the mapped character or the same address.
uintptr_t caseMapNarrow(uintptr_t textOrCharacter, bool upper) {
    const auto map = [upper](UChar32 c) { return upper ? u_toupper(c) : u_tolower(c); };
    if (textOrCharacter < kResourceLimit) {
        const auto c = static_cast<UChar32>(textOrCharacter);
        const UChar32 mapped = map(c);
        // A mapping that needs more than 16 bits cannot be returned as one character, so the
        // original is kept.
        return mapped <= 0xFFFF ? static_cast<uintptr_t>(mapped) : textOrCharacter;
    }
    auto* text = reinterpret_cast<char16_t*>(textOrCharacter);
    const auto length = static_cast<int32_t>(wideLength(text));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole code point, so i - start is 2 for a surrogate pair and 1
        // otherwise.
        U16_NEXT(text, i, length, c);
        const UChar32 mapped = map(c);
        // In place: only a mapping of the same encoded length is taken.
        if (U16_LENGTH(mapped) == i - start) {
            int32_t at = start;
            UBool error = false;
            U16_APPEND(text, at, length, mapped, error);
            (void)error;
        }
    }
    return textOrCharacter;
}

double wideToDouble(const char16_t* text) {
    if (text == nullptr) {
        return 0.0;
    }
    const std::string narrow = utf16ToUtf8(std::u16string_view(text, wideLength(text)));
    // strtod skips leading white space and stops at the first character it cannot use; a text
    // without a number gives 0.0. The decimal point follows the C locale in force.
    return std::strtod(narrow.c_str(), nullptr);
}

bool clipRectToGdiRangeNarrow(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    // x and width may already be clipped when the y axis is rejected, so the rectangle is
    // meaningful only after true.
    return clipAxis(x, width) && clipAxis(y, height);
}

bool clipRectToGdiRange(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    return isNtPlatform() || clipRectToGdiRangeNarrow(x, y, width, height);
}

bool isPointInGdiRange(int32_t x, int32_t y) {
    return isNtPlatform() || (x >= -kGdiLimit && x <= kGdiLimit && y >= -kGdiLimit && y <= kGdiLimit);
}

// Returns the object to an empty wide text. Every setter calls this first, so its argument must
// not point into the text held here.
void NativeText::release() {
    if (owned_) {
        std::free(data_);
    }
    data_ = nullptr;
    owned_ = false;
    narrow_ = false;
    string_ = String();
}

void NativeText::fromWide(const char16_t* wide, bool keepWide) {
    release();
    if (isNtPlatform() || keepWide || wide == nullptr) {
        // The pointer is borrowed: the caller's text must outlive its use here, unless ownedCopy
        // is called first.
        data_ = const_cast<char16_t*>(wide);
        return;
    }
    data_ = copyOf(utf16ToUtf8(std::u16string_view(wide, wideLength(wide))));
    owned_ = data_ != nullptr;
    // This is set even if the copy failed, so text() then returns null and not an empty wide text.
    narrow_ = true;
}

void NativeText::fromString(const String& text, bool keepWide) {
    release();
    if (isNtPlatform() || keepWide) {
        // data_ stays null here, which makes text() and toString() read string_.
        string_ = text;
        return;
    }
    data_ = copyOf(utf16ToUtf8(std::u16string_view(text.text(), static_cast<size_t>(text.length()))));
    owned_ = data_ != nullptr;
    narrow_ = true;
}

void NativeText::fromNarrow(const void* text) {
    release();
    data_ = const_cast<void*>(text);
    // The same pointer is read as UTF-8 on the 9x platform and as UTF-16 elsewhere, so the text
    // must come in the platform's form.
    narrow_ = isWin9xPlatform();
}

void NativeText::withCapacity(int32_t capacity, bool keepWide) {
    release();
    const size_t units = static_cast<size_t>(std::max(capacity, 0));
    // The buffer starts as an empty, terminated text. Its size is in 16-bit units in both forms:
    // capacity 10 gives 22 bytes. A negative capacity leaves room for the terminator only.
    data_ = std::calloc(units + 1, sizeof(char16_t));
    owned_ = data_ != nullptr;
    narrow_ = isWin9xPlatform() && !keepWide;
}

const void* NativeText::text() const {
    if (data_ != nullptr) {
        return data_;
    }
    return narrow_ ? nullptr : static_cast<const void*>(string_.text());
}

// Makes the text writable. The object keeps ownership, so the pointer is valid until the next
// release; on failure the object is unchanged.
void* NativeText::ownedCopy() {
    if (data_ != nullptr && owned_) {
        return data_;
    }
    void* copy = nullptr;
    if (data_ != nullptr) {
        if (narrow_) {
            copy = copyOf(static_cast<const char*>(data_));
        } else {
            const auto* wide = static_cast<const char16_t*>(data_);
            const size_t n = wideLength(wide);
            copy = std::malloc((n + 1) * sizeof(char16_t));
            if (copy != nullptr) {
                std::memcpy(copy, wide, (n + 1) * sizeof(char16_t));
            }
        }
    } else {
        // With no data pointer the String is copied. If it is empty, the result is two zero bytes,
        // which read as empty in either form.
        const auto n = static_cast<size_t>(std::max(string_.length(), 0));
        copy = std::malloc((n + 1) * sizeof(char16_t));
        if (copy != nullptr) {
            std::memcpy(copy, string_.text(), n * sizeof(char16_t));
            static_cast<char16_t*>(copy)[n] = 0;
        }
    }
    if (copy == nullptr) {
        return nullptr;
    }
    const bool wasNarrow = narrow_;
    data_ = copy;
    owned_ = true;
    narrow_ = wasNarrow;
    // string_ is dropped only now, because the copy above may have read from it.
    string_ = String();
    return data_;
}

String NativeText::toString() const {
    if (data_ == nullptr) {
        return narrow_ ? String() : string_;
    }
    if (narrow_) {
        return String(std::u16string_view(utf8ToUtf16(static_cast<const char*>(data_))));
    }
    return String(static_cast<const char16_t*>(data_));
}
