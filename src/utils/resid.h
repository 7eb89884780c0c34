// Resource identifiers of the shared code base: string-table entries by number
// (read from the program's string table) and custom resources, which are the
// files "<resources>/<type>/<name>" ("#<number>" for numbered ones).
#pragma once

#include <cstdint>
#include <vector>

#include "utils/str.h"

using ModuleHandle = void*;   // one module here; kept so callers can name it

class ResId {
public:
    explicit ResId(int32_t id);
    ResId(const String& name, ModuleHandle module);
    ResId(int32_t id, ModuleHandle module);

    ModuleHandle module() const { return mModule; }
    void setModule(ModuleHandle module) { mModule = module; }
    int32_t id() const { return mId; }
    void setId(int32_t id) { mId = id; }
    const String& name() const { return mName; }
    // The name when there is one, else "#" and the number's low 16 bits.
    String resourceName() const;
    static void setDefaultModule(ModuleHandle module);

    // A new[] array with the entry, cut at 998 units; an empty text when the
    // table lacks it. The caller owns it.
    char16_t* GetString() const;
    // The custom resource's bytes as UTF-16 units (size / 2); empty when missing.
    String loadText(const String& type) const;
    // The resource's bytes, held until unlockData(handle); null (handle null,
    // size 0) when missing.
    const uint8_t* lockData(const String& type, void** handle, uint32_t* size) const;
    static void unlockData(void* handle);

private:
    String mName;
    int32_t mId = 0;
    ModuleHandle mModule = nullptr;
};

extern ModuleHandle gResIdDefaultModule;

// Growable array of String values: the placeholder arguments.
class StringArray {
public:
    explicit StringArray(uint32_t growStep = 0) : mGrowStep(growStep) {}
    StringArray(const StringArray&) = delete;
    StringArray& operator=(const StringArray&) = delete;
    ~StringArray();

    void add(const String& value);
    uint32_t count() const { return mCount; }
    uint32_t capacity() const { return mCapacity; }
    // Element i; the last one at or beyond count; the empty String when there is none.
    const String& operator[](uint32_t i) const;
    void grow();

private:
    String* mItems = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mCount = 0;
    uint32_t mGrowStep = 0;
};

// "%<n>" placeholders, n from 1 to the argument count, in one left-to-right
// pass: the longest number that names an argument wins ("%10" is argument 10
// when there are ten), and inserted arguments are never scanned again.
std::u16string substitutePlaceholders(std::u16string_view text, const String* arguments, uint32_t count);
