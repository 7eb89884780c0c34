// The narrow side of the native-width call layer: texts converted to UTF-8
// for the length of one call, buffers a call reads and writes, case mapping,
// number reading and the 16-bit coordinate guards of the narrow platform.
#pragma once

#include <cstdint>

#include "utils/str.h"

// The UTF-8 form of one wide argument. A pointer value below 0x10000 (a
// resource number, or null) is carried through and owns nothing.
class NarrowTemp {
public:
    NarrowTemp() = default;
    NarrowTemp(const NarrowTemp&) = delete;
    NarrowTemp& operator=(const NarrowTemp&) = delete;
    ~NarrowTemp() { clear(); }

    // count characters, or through the terminator when count is 0 or less.
    static void fromWide(NarrowTemp* record, const char16_t* wide, int32_t count);
    void clear();
    void assign(const char16_t* wide) { fromWide(this, wide, 0); }
    const char* text() const { return text_; }
    bool owned() const { return owned_ != 0; }

private:
    const char* text_ = nullptr;
    int32_t owned_ = 0;
};

// A UTF-8 buffer of a text a call reads and writes; the result goes back
// into the caller's wide text (at most capacity characters) when it ends.
class NarrowInOut {
public:
    // capacity > 0: a buffer of that many bytes from as many characters;
    // otherwise the whole text's converted size with its terminator.
    NarrowInOut(char16_t* wide, int32_t capacity);
    NarrowInOut(const NarrowInOut&) = delete;
    NarrowInOut& operator=(const NarrowInOut&) = delete;
    ~NarrowInOut();
    char* buffer() const { return buffer_; }
    int32_t capacity() const { return capacity_; }

private:
    char* buffer_ = nullptr;
    char16_t* wide_ = nullptr;
    int32_t capacity_ = 0;
};

// Upper or lower case of a text in place (a pointer value above 0xFFFF),
// else of the one character the value is; returns the text, or the mapped
// character as a value.
uintptr_t caseMapNarrow(uintptr_t textOrCharacter, bool upper);
// The number at the start of a wide text (0 when there is none).
double wideToDouble(const char16_t* text);

// The 16-bit GDI range of the narrow platform: clips a rectangle of origin
// and signed extent to -16383..16383; false when nothing remains. On the
// wide platform (this system) nothing is clipped and the answer is true.
bool clipRectToGdiRange(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
bool isPointInGdiRange(int32_t x, int32_t y);
// The narrow platform's rule itself.
bool clipRectToGdiRangeNarrow(int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// A text in the platform's native width for a call that keeps its result as
// a String: wide (borrowed, held as a String, or owned), or, on the narrow
// platform, an owned UTF-8 copy.
class NativeText {
public:
    NativeText() = default;
    NativeText(const NativeText&) = delete;
    NativeText& operator=(const NativeText&) = delete;
    ~NativeText() { release(); }

    // Borrows the wide text on the wide platform or with keepWide; otherwise
    // owns its narrow copy.
    void fromWide(const char16_t* wide, bool keepWide);
    // Holds the String itself on the wide platform or with keepWide;
    // otherwise owns a narrow copy of its characters.
    void fromString(const String& text, bool keepWide);
    // Wraps (borrows) a text a native call returned: narrow on the narrow
    // platform, wide otherwise.
    void fromNarrow(const void* text);
    // A new owned buffer of capacity wide characters (its first capacity
    // bytes zero) for a call to fill; narrow only on the narrow platform
    // without keepWide.
    void withCapacity(int32_t capacity, bool keepWide);

    bool narrow() const { return narrow_; }
    bool owned() const { return owned_; }
    // The pointer a call takes: the held text, or the String's characters;
    // null for a narrow record without text.
    const void* text() const;
    // Makes the record own its text and returns it.
    void* ownedCopy();
    // The text as a String (a narrow text converted from UTF-8).
    String toString() const;

private:
    void release();

    bool narrow_ = false;
    String string_;
    void* data_ = nullptr;
    bool owned_ = false;
};
