// The shared strings' parsers and conversions, the placeholders and the
// Filename operations on arbitrary UTF-16: every one answers with a value.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "utils/exceptions.h"
#include "utils/filename.h"
#include "utils/resid.h"
#include "utils/str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is read below, and size - 1 would wrap around for an empty input.
    if (size == 0) {
        return 0;
    }
    // Gives -1 to 4: a first byte of 7 leaves 1, so code page 0.
    const int32_t codePage = static_cast<int32_t>(data[0] % 6) - 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // An odd byte at the end is dropped: size 6 leaves 5 bytes after the first, so 2 units.
    std::u16string units((size - 1) / 2, u'\0');
    std::memcpy(units.data(), data + 1, units.size() * sizeof(char16_t));

    const String text{std::u16string_view(units)};
    (void)text.toInt();
    (void)text.toFloat();
    (void)text.parseHex();
    (void)text.parseBinary();
    (void)text.upper();
    (void)text.trimmed();
    (void)text.withoutSpace();
    (void)text.mid(static_cast<int32_t>(data[0]) - 3, static_cast<int32_t>(size) - 7);
    (void)text.replaceAll(String(u"%1"), text);
    (void)text.find(String(u"a"), static_cast<int32_t>(data[0]));
    // Only an Exception counts as a valid refusal; anything else thrown ends the run.
    try {
        (void)NarrowString::fromWide(text.text(), codePage);
    } catch (const Exception&) {
    }
    (void)String::fromNarrow(bytes.c_str(), codePage);
    (void)decodeCodePage(bytes, codePage);
    // Passed as a C string, the text ends at the first zero byte, so it can be shorter than bytes.
    const NarrowString narrow(bytes.c_str());
    (void)narrow.toInt();
    (void)narrow.toFloat();
    (void)narrow.parseHex();
    (void)narrow.upper();
    (void)(narrow == NarrowString("x"));

    // The arguments themselves look like placeholders, which tests substituted text that contains
    // more of them; one to three are offered.
    const String arguments[3] = {text, String(u"%2"), String(u"%10")};
    (void)substitutePlaceholders(text.view(), arguments, 1 + data[0] % 3);

    const Filename file(text);
    String drive, folder, name, extension;
    // The parts split off here feed the calls below, and the last one joins folder, name and
    // extension again without the drive.
    file.split(&drive, &folder, &name, &extension);
    (void)file.title();
    (void)file.withExtension(extension);
    (void)file.folder();
    (void)file.isRelative();
    (void)file.hasExtension(text);
    (void)legalFileName(text);
    (void)replaceIllegalChars(text);
    (void)shortenFileName(text, extension);
    (void)Filename(folder, name, extension);
    return 0;
}
