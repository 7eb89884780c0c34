/*
 * Turns registry lookups that return whole strings and values into calls that fill the caller's
 * buffers. An enumeration first fetches the item by index, then copies its name, and for values
 * also its type and data, each against its own count. Nothing is remembered between calls, so the
 * caller advances the index and can repeat it with larger buffers.
 */
#include "utils/os_registry.h"

#include <cstring>
#include <string>

namespace {

// Copies text and its terminator into a buffer of *count units; *count
// becomes the units copied without the terminator, or those needed.
int32_t deliverName(const std::u16string& text, char16_t* buffer, uint32_t* count) {
    if (count == nullptr) {
        return kRegistryInvalidParameter;
    }
    // A null buffer counts as too small, which makes it a size query. "Run" with a count of 4 is
    // copied and the count becomes 3; with a count of 3 nothing is copied and the count becomes 4.
    if (buffer == nullptr || text.size() + 1 > *count) {
        *count = static_cast<uint32_t>(text.size() + 1);
        return kRegistryMoreData;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *count = static_cast<uint32_t>(text.size());
    return kRegistryOk;
}

}   // namespace

int32_t osRegEnumKeyEx(RegistryKey key, uint32_t index, char16_t* name, uint32_t* nameCount) {
    std::u16string text;
    const int32_t result = registryEnumKey(key, index, &text);
    return result != kRegistryOk ? result : deliverName(text, name, nameCount);
}

int32_t osRegEnumValue(RegistryKey key, uint32_t index, char16_t* name, uint32_t* nameCount, uint32_t* type,
                       uint8_t* data, uint32_t* dataSize) {
    std::u16string text;
    RegistryValue value;
    int32_t result = registryEnumValue(key, index, &text, &value);
    if (result != kRegistryOk) {
        return result;
    }
    // A name that does not fit does not end the call: type and data are still delivered, and the
    // result is returned at the end.
    result = deliverName(text, name, nameCount);
    if (type != nullptr) {
        *type = static_cast<uint32_t>(value.type);
    }
    if (dataSize == nullptr) {
        return result;
    }
    std::string bytes;
    switch (value.type) {
    case RegistryType::String:
        // The size includes the terminator, so "ab" takes 6 bytes.
        bytes.assign(reinterpret_cast<const char*>(value.text.c_str()), (value.text.size() + 1) * sizeof(char16_t));
        break;
    case RegistryType::Dword: bytes.assign(reinterpret_cast<const char*>(&value.dword), sizeof(value.dword)); break;
    case RegistryType::Binary: bytes.assign(value.bytes.begin(), value.bytes.end()); break;
    }
    // Null data only asks for the size and leaves the name's result standing.
    if (data != nullptr && bytes.size() <= *dataSize) {
        std::memcpy(data, bytes.data(), bytes.size());
    } else if (data != nullptr) {
        result = kRegistryMoreData;
    }
    *dataSize = static_cast<uint32_t>(bytes.size());
    return result;
}

int32_t osRegDeleteKey(RegistryHive hive, RegistryKey parent, const char16_t* subKey) {
    // A string view must not be built from a null pointer, so null becomes an empty view.
    return registryDeleteKey(hive, parent, subKey != nullptr ? std::u16string_view(subKey) : std::u16string_view());
}
