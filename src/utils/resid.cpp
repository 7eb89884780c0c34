// Resource identifiers: string-table texts, custom resource files and the
// placeholder constructors of String and NarrowString.
#include "utils/resid.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "utils/exceptions.h"
#include "utils/utils.h"

// Copied into a ResId when it is built from a number alone, so a later change does not affect
// existing identifiers.
ModuleHandle gResIdDefaultModule = nullptr;

namespace {

// The loader's buffer: at most 999 units with the terminator, so a text is cut after 998.
constexpr int32_t kLoadCount = 999;

// Custom resources are the files <resources>/<type>/<resourceName>.
bool resourceFile(const ResId& id, const String& type, std::vector<uint8_t>* bytes) {
    // The type and the name must each be a single path component. The ".." test covers the whole
    // text, so a name such as a..b is refused too.
    const String relative = type + u"/" + id.resourceName();
    if (type.isEmpty() || type.indexOf(u'/') >= 0 || id.resourceName().indexOf(u'/') >= 0 ||
        relative.find(String(u"..")) >= 0) {
        return false;
    }
    char16_t path[kMaxPath];
    if (!resourcePath(path, relative.text())) {
        return false;
    }
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes->clear();
    uint8_t chunk[4096];
    size_t n = 0;
    // fread returns 0 both at the end and on an error, so ferror decides afterwards, before the
    // file is closed.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

String substituted(const ResId& id, const String* arguments, uint32_t count) {
    const String text = String::adopt(id.GetString());
    return String(std::u16string_view(substitutePlaceholders(text.view(), arguments, count)));
}

// Widens the arguments, substitutes in UTF-16 and narrows the result, so both string classes
// follow the same placeholder rules. With count 0 the arguments pointer is not read and may be
// null.
NarrowString narrowSubstituted(const ResId& id, const NarrowString* arguments, uint32_t count) {
    std::vector<String> wide;
    for (uint32_t i = 0; i < count; ++i) {
        wide.emplace_back(std::u16string_view(utf8ToUtf16(arguments[i].view())));
    }
    const String result = substituted(id, wide.data(), count);
    return NarrowString(std::string_view(utf16ToUtf8(result.view())));
}

}  // namespace

std::u16string substitutePlaceholders(std::u16string_view text, const String* arguments, uint32_t count) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // With no arguments every percent sign is copied as it stands.
        if (text[i] == u'%' && count > 0) {
            size_t digits = 0;
            // Ten digits are enough for the largest 32-bit count, and the limit keeps n far from
            // overflowing 64 bits.
            while (i + 1 + digits < text.size() && digits < 10 && text[i + 1 + digits] >= u'0' &&
                   text[i + 1 + digits] <= u'9') {
                ++digits;
            }
            // The longest leading number that names an argument.
            bool matched = false;
            // Tries the longest number first and drops a digit each time. With three arguments,
            // "%12" fails as 12, matches as 1, and the 2 is then copied as ordinary text.
            for (size_t take = digits; take > 0 && !matched; --take) {
                uint64_t n = 0;
                for (size_t k = 0; k < take; ++k) {
                    n = n * 10 + (text[i + 1 + k] - u'0');
                }
                // A number with a leading zero names no argument, so "%01" stays in the text
                // unchanged.
                if (text[i + 1] != u'0' && n >= 1 && n <= count) {
                    out.append(arguments[n - 1].view());
                    i += 1 + take;
                    matched = true;
                }
            }
            // Starts the loop again so that its bounds check runs first: the placeholder may have
            // been the end of the text.
            if (matched) {
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

ResId::ResId(int32_t id) : mId(id), mModule(gResIdDefaultModule) {}
ResId::ResId(const String& name, ModuleHandle module) : mName(name), mId(0), mModule(module) {}
ResId::ResId(int32_t id, ModuleHandle module) : mId(id), mModule(module) {}

String ResId::resourceName() const {
    if (!mName.isEmpty()) {
        return mName;
    }
    // Only the low 16 bits count: 65537 gives "#1" and -1 gives "#65535".
    return String(u"#") + String(static_cast<int32_t>(static_cast<uint16_t>(mId & 0xFFFF)));
}

void ResId::setDefaultModule(ModuleHandle module) { gResIdDefaultModule = module; }

// Looks up by number only; a ResId built from a name has the number 0. The buffer starts as an
// empty text, and an empty result is reported to the debug output but still returned as a valid
// array.
char16_t* ResId::GetString() const {
    char16_t buffer[kLoadCount + 1];
    buffer[0] = 0;
    loadResourceString(mId, buffer, kLoadCount);
    const size_t length = wideLength(buffer);
    auto* out = new char16_t[length + 1];
    std::memcpy(out, buffer, (length + 1) * sizeof(char16_t));
    if (length == 0) {
        char16_t message[96];
        formatWide(message, 96, u"ResId::GetString failed to load string with ID %d", mId);
        debugPrintf(message);
    }
    return out;
}

// Fewer than two bytes give an empty text, and an odd last byte is dropped: 5 bytes give 2 units.
// The units are taken in the machine's byte order.
String ResId::loadText(const String& type) const {
    std::vector<uint8_t> bytes;
    if (!resourceFile(*this, type, &bytes) || bytes.size() < 2) {
        return String();
    }
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    return String(std::u16string_view(text));
}

// The handle is the byte vector itself and the result points into it, so the data lives until
// unlockData deletes the vector. An empty resource may also give a null result, but its handle is
// not null and still has to be released.
const uint8_t* ResId::lockData(const String& type, void** handle, uint32_t* size) const {
    *handle = nullptr;
    *size = 0;
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    if (!resourceFile(*this, type, bytes.get())) {
        return nullptr;
    }
    *size = static_cast<uint32_t>(bytes->size());
    const uint8_t* data = bytes->data();
    *handle = bytes.release();
    return data;
}

// Accepts only a handle from lockData, once; a null handle does nothing.
void ResId::unlockData(void* handle) { delete static_cast<std::vector<uint8_t>*>(handle); }

StringArray::~StringArray() { delete[] mItems; }

void StringArray::grow() {
    // A step of 4 gives capacities 4, 8, 12; a step of 0 doubles them: 1, 2, 4, 8.
    const uint32_t capacity = mGrowStep != 0 ? mCapacity + mGrowStep : (mCapacity != 0 ? mCapacity * 2 : 1);
    auto* items = new String[capacity];
    for (uint32_t i = 0; i < mCount; ++i) {
        items[i] = mItems[i];
    }
    delete[] mItems;
    mItems = items;
    mCapacity = capacity;
}

void StringArray::add(const String& value) {
    if (mCount == mCapacity) {
        grow();
    }
    mItems[mCount++] = value;
}

// With three items, index 7 gives the third. The reference into the array lasts only until the
// next grow().
const String& StringArray::operator[](uint32_t i) const {
    if (mCount == 0) {
        return String::empty();
    }
    return mItems[i < mCount ? i : mCount - 1];
}

// Takes the entry without substitution, so its placeholders stay visible in the text.
String::String(const ResId& id) : String(String::adopt(id.GetString())) {}
String::String(const ResId& id, const String& first) : String(substituted(id, &first, 1)) {}
String::String(const ResId& id, const String& first, const String& second) : String() {
    const String arguments[2] = {first, second};
    *this = substituted(id, arguments, 2);
}
// The values are copied into a vector because substituted() needs a plain array and the items of
// StringArray are private.
String::String(const ResId& id, const StringArray& arguments) : String() {
    std::vector<String> values;
    for (uint32_t i = 0; i < arguments.count(); ++i) {
        values.push_back(arguments[i]);
    }
    *this = substituted(id, values.data(), arguments.count());
}
// Loads the table entry on each comparison, with its placeholders left in.
bool String::operator!=(const ResId& id) const { return *this != String(id); }

NarrowString::NarrowString(const ResId& id) : NarrowString(narrowSubstituted(id, nullptr, 0)) {}
NarrowString::NarrowString(const ResId& id, const NarrowString& first)
    : NarrowString(narrowSubstituted(id, &first, 1)) {}
NarrowString::NarrowString(const ResId& id, const NarrowString& first, const NarrowString& second)
    : NarrowString() {
    const NarrowString arguments[2] = {first, second};
    *this = narrowSubstituted(id, arguments, 2);
}
// These arguments are already wide, so only the finished text is converted to UTF-8.
NarrowString::NarrowString(const ResId& id, const StringArray& arguments) : NarrowString() {
    std::vector<String> values;
    for (uint32_t i = 0; i < arguments.count(); ++i) {
        values.push_back(arguments[i]);
    }
    *this = NarrowString(std::string_view(utf16ToUtf8(substituted(id, values.data(), arguments.count()).view())));
}
bool NarrowString::operator!=(const ResId& id) const { return *this != NarrowString(id); }
