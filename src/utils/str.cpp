// String and NarrowString: counted records, the operations on them and the
// code-page conversions.
#include "utils/str.h"

#include <clocale>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include "utils/exceptions.h"
#include "utils/utils.h"

// Keeps text in reference-counted records behind two value classes, one of 16-bit units and one of
// bytes, and converts between them through code pages. Constructors and operations get a record
// from a few shared templates, which fill the characters and then measure the text; copying a
// value only raises the record's count. Length and hash are cached in the record, so code that
// writes characters must measure again before the record is used. Comparisons go through
// collation, with narrow text converted to UTF-16 first. The parsers and the search and replace
// operations are written once for both unit types.
const int32_t kCodePages[4] = {1252, 10000, 932, 10001};

namespace {

// The one zero unit lets code that scans for a terminator stop at once on an empty value. Constant
// initialisation makes these ready before any dynamic initialiser runs, so a global string can be
// built on them.
constinit char16_t gEmptyWide[1] = {0};
constinit char gEmptyNarrow[1] = {0};
// Never counted, never freed: making and dropping empty values writes nothing.
constinit StringRep gEmptyWideRep = {gEmptyWide, 0, 0, 1, 1, 0};
constinit NarrowStringRep gEmptyNarrowRep = {gEmptyNarrow, 0, 0, 1, 1, 0};

// Leads from a character type to its record type and its shared empty record, so the templates
// below need only the unit as a parameter.
template <typename Unit> struct RepOf;
template <> struct RepOf<char16_t> {
    using Rep = StringRep;
    static Rep* empty() { return &gEmptyWideRep; }
};
template <> struct RepOf<char> {
    using Rep = NarrowStringRep;
    static Rep* empty() { return &gEmptyNarrowRep; }
};

// The signed char cast gives the same value whether plain char is signed or not: byte 0xE9 counts
// as -23. Wide units are zero-extended.
template <typename Unit> int32_t unitHash(Unit u) {
    if constexpr (sizeof(Unit) == 1) {
        return static_cast<int32_t>(static_cast<signed char>(u));
    } else {
        return static_cast<int32_t>(static_cast<uint16_t>(u));
    }
}

// Length and hash come from a scan to the first zero unit, whatever size the block was given. The
// hash is a plain XOR, so order does not matter to it: "ab" and "ba" both give 3. It can prove two
// texts different, but never equal.
template <typename Rep> void measure(Rep* rep) {
    int32_t length = 0;
    int32_t hash = 0;
    while (rep->chars[length] != 0) {
        hash ^= unitHash(rep->chars[length]);
        ++length;
    }
    rep->length = length;
    rep->hash = hash;
}

// Record and text share one malloc block, with room for units characters and a terminator. The new
// record starts with a count of 1, which belongs to the caller. Only the first and last units are
// set; the caller fills those between and then measures.
template <typename Unit> typename RepOf<Unit>::Rep* allocate(int64_t units) {
    using Rep = typename RepOf<Unit>::Rep;
    // Refuses a negative size, and one too near the 32-bit limit that lengths are stored in.
    if (units < 0 || units > INT32_MAX - 64) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(sizeof(Rep) + (static_cast<size_t>(units) + 1) * sizeof(Unit));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    Rep* rep = static_cast<Rep*>(block);
    // The text begins directly behind the record.
    rep->chars = reinterpret_cast<Unit*>(rep + 1);
    rep->chars[0] = 0;
    // A caller that fills every unit still ends up with terminated text.
    rep->chars[units] = 0;
    rep->length = 0;
    rep->hash = 0;
    // The flags tell release how to free this record: it is counted, and its text goes with the
    // block.
    rep->refCount = 1;
    rep->staticText = 0;
    rep->inlineText = 1;
    return rep;
}

bool isSharedEmpty(const StringRep* rep) { return rep == &gEmptyWideRep; }
bool isSharedEmpty(const NarrowStringRep* rep) { return rep == &gEmptyNarrowRep; }

// Each call must be matched by one release. Shared empty and static records are left untouched, so
// their count means nothing.
template <typename Rep> void retain(Rep* rep) {
    if (!isSharedEmpty(rep) && rep->staticText == 0) {
        ++rep->refCount;
    }
}

// The tests run from left to right, so the count is lowered only for a record that is really
// counted. The holder that brings it to 0 frees the record.
template <typename Rep> void release(Rep* rep) {
    if (isSharedEmpty(rep) || rep->staticText != 0 || --rep->refCount > 0) {
        return;
    }
    // Text that is not inline came from new[] through adoptArray and needs its own delete[].
    // Inline text goes with the block below.
    if (rep->inlineText == 0) {
        delete[] rep->chars;
    }
    std::free(rep);
}

// Reads without a null check, so callers test the pointer first.
template <typename Unit> size_t unitLength(const Unit* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// A record holding count units of text (the shared empty one for none).
template <typename Unit> typename RepOf<Unit>::Rep* copyOf(const Unit* text, size_t count) {
    // An empty view may carry a null pointer, and it ends here before any copying.
    if (text == nullptr || count == 0) {
        return RepOf<Unit>::empty();
    }
    auto* rep = allocate<Unit>(static_cast<int64_t>(count));
    std::memcpy(rep->chars, text, count * sizeof(Unit));
    rep->chars[count] = 0;
    // Measuring rather than storing count cuts the text at an embedded zero: five units "ab", 0,
    // "cd" give length 2.
    measure(rep);
    return rep;
}

// A record taking over a new[] array of text; the array is freed when no
// record can be made.
template <typename Unit> typename RepOf<Unit>::Rep* adoptArray(Unit* ownedArray) {
    using Rep = typename RepOf<Unit>::Rep;
    // Only the record is allocated here; the characters stay in the caller's array, which must end
    // in a zero unit because measure scans for it.
    auto* rep = static_cast<Rep*>(std::malloc(sizeof(Rep)));
    if (rep == nullptr) {
        delete[] ownedArray;
        throw std::bad_alloc();
    }
    *rep = Rep{ownedArray, 0, 0, 1, 0, 0};
    measure(rep);
    return rep;
}

// Makes a new record out of two pieces with known lengths. A piece may be empty; if both are, no
// block is made and the shared empty record is returned.
template <typename Unit>
typename RepOf<Unit>::Rep* joined(const Unit* a, size_t na, const Unit* b, size_t nb) {
    if (na + nb == 0) {
        return RepOf<Unit>::empty();
    }
    // The sum is formed in 64 bits, so two long texts reach the size check in allocate instead of
    // wrapping to a small number.
    auto* rep = allocate<Unit>(static_cast<int64_t>(na) + static_cast<int64_t>(nb));
    std::memcpy(rep->chars, a, na * sizeof(Unit));
    std::memcpy(rep->chars + na, b, nb * sizeof(Unit));
    rep->chars[na + nb] = 0;
    measure(rep);
    return rep;
}

// Wide text uses ICU's notion of a space, which takes in Unicode spaces such as U+2003. The byte
// version knows only the ASCII blanks, so it never mistakes part of a multi-byte UTF-8 character
// for one.
bool wideSpace(char16_t u) { return u_isspace(u) != 0; }
bool narrowSpace(char u) { return u == ' ' || (u >= '\t' && u <= '\r'); }
// The parser uses the ASCII set for both unit types, so a Unicode space that trimmed would remove
// stops parseInt at once.
bool isBlank(char32_t u) { return u == ' ' || (u >= '\t' && u <= '\r'); }

// Skips blanks, takes one optional sign and then digits up to the first other unit: " -42x" gives
// -42. Text without digits gives 0, and values out of range stick at the nearest 32-bit limit.
template <typename Unit> int32_t parseInt(const Unit* text) {
    size_t i = 0;
    while (isBlank(static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i])))) {
        ++i;
    }
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    while (text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Held at 2147483648 on each step, so a long run of digits cannot overflow the 64-bit
        // value. That is one above the positive limit, because "-2147483648" needs it.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
        ++i;
    }
    if (negative) {
        value = -value;
    }
    // Only the positive side can still be too large here; the lowest negative value fits exactly.
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// Made on first use and kept for the life of the program, so parsing a number does not build a
// locale each time.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

template <typename Unit> float parseFloat(const Unit* text) {
    // The ASCII prefix is all strtod can read; '.' is the point whatever LC_NUMERIC says.
    std::string ascii;
    for (size_t i = 0; text[i] != 0; ++i) {
        const auto u = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        // Stopping here matters for wide text: cut down to a char, U+0131 would turn into the
        // digit '1'.
        if (u >= 0x80) {
            break;
        }
        ascii.push_back(static_cast<char>(u));
    }
    const double value = strtod_l(ascii.c_str(), nullptr, cLocale());
    // A double beyond the float range must not reach the cast below, where the conversion would be
    // undefined. "1e39" therefore becomes infinity, and "-1e39" negative infinity.
    if (value > FLT_MAX) {
        return HUGE_VALF;
    }
    if (value < -FLT_MAX) {
        return -HUGE_VALF;
    }
    return static_cast<float>(value);
}

// Reads hex digits of either case up to the first other unit, so "1F" gives 31. Blanks, signs and
// prefixes are not skipped: "0x1F" stops at the x and gives 0.
template <typename Unit> uint32_t parseHexText(const Unit* text) {
    uint32_t value = 0;
    for (int digits = 0;; ++digits) {
        const Unit u = text[digits];
        uint32_t digit = 0;
        if (u >= '0' && u <= '9') {
            digit = static_cast<uint32_t>(u - '0');
        } else if (u >= 'a' && u <= 'f') {
            digit = static_cast<uint32_t>(u - 'a' + 10);
        } else if (u >= 'A' && u <= 'F') {
            digit = static_cast<uint32_t>(u - 'A' + 10);
        } else {
            return value;
        }
        // Eight digits fill the 32 bits. A ninth gives the all-ones value, even when the leading
        // digits are zeros. The test comes after the digit check, so eight digits followed by
        // other text still return their value.
        if (digits == 8) {
            return 0xFFFFFFFFu;
        }
        value = (value << 4) + digit;
    }
}

// Stops at the first unit other than 0 or 1, so "1012" gives 5. Beyond 32 digits the upper bits
// fall off, which leaves the value of the last 32.
template <typename Unit> uint32_t parseBinaryText(const Unit* text) {
    uint32_t value = 0;
    for (size_t i = 0; text[i] == '0' || text[i] == '1'; ++i) {
        value = value * 2 + static_cast<uint32_t>(text[i] - '0');
    }
    return value;
}

// "%.<d>f" of value through formatWide, trailing zeros and a lone point dropped.
std::u16string floatText(float value, int32_t decimals, bool trim) {
    char16_t format[32];
    // The first call only builds the format for the second: with decimals 2, "%%.%if" becomes
    // "%.2f".
    formatWide(format, 32, u"%%.%if", decimals);
    char16_t buffer[100];
    // A negative result gives no text only if the buffer is empty as well; units already written
    // are kept.
    if (formatWide(buffer, 100, format, static_cast<double>(value)) < 0 && buffer[0] == 0) {
        return {};
    }
    std::u16string text(buffer);
    // Without a point the zeros belong to the number, and "100" must not shrink to "1". With one,
    // "2.50" becomes "2.5", and "3.00" loses its zeros and then the point.
    if (trim && text.find(u'.') != std::u16string::npos) {
        while (!text.empty() && text.back() == u'0') {
            text.pop_back();
        }
        if (!text.empty() && text.back() == u'.') {
            text.pop_back();
        }
    }
    return text;
}

// The longest 32-bit number, "-2147483648", has 11 characters, so the buffer always suffices.
// to_chars writes no terminator, hence the end taken from its result.
template <typename Int> std::string decimalText(Int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// These copy unit by unit without any decoding, which is right for ASCII alone. They are used here
// for formatted numbers.
std::u16string asciiWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }
std::string asciiNarrow(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        out.push_back(static_cast<char>(u));
    }
    return out;
}

// Shared operations over either record type.
template <typename Unit> struct Ops {
    using Rep = typename RepOf<Unit>::Rep;

    // Returns the position of the first match at or after start, or -1. A negative start counts as
    // 0, and an empty search text matches at start as long as start lies inside the text.
    static int32_t find(const Rep* rep, const Rep* what, int32_t start) {
        if (start < 0) {
            start = 0;
        }
        // A start at the end finds nothing, not even an empty search text. The exception is an
        // empty text searched from 0, where an empty search text is found at 0.
        if (start >= rep->length && !(start == 0 && rep->length == 0)) {
            return -1;
        }
        const std::basic_string_view<Unit> hay(rep->chars, static_cast<size_t>(rep->length));
        const size_t at = hay.find(std::basic_string_view<Unit>(what->chars, static_cast<size_t>(what->length)),
                                   static_cast<size_t>(start));
        return at == std::basic_string_view<Unit>::npos ? -1 : static_cast<int32_t>(at);
    }
    // The scan ends before the terminator, so searching for a zero unit gives -1.
    static int32_t indexOf(const Rep* rep, Unit unit, int32_t start) {
        for (int32_t i = start < 0 ? 0 : start; i < rep->length; ++i) {
            if (rep->chars[i] == unit) {
                return i;
            }
        }
        return -1;
    }
    static int32_t lastIndexOf(const Rep* rep, Unit unit) {
        // For an empty text this begins at -1, so the loop does not run.
        for (int32_t i = rep->length - 1; i >= 0; --i) {
            if (rep->chars[i] == unit) {
                return i;
            }
        }
        return -1;
    }
    // Keeps the units for which keep returns true. With shareWhenSame set, text that loses nothing
    // is answered with the same record, counted once more for the new holder, instead of a copy.
    template <typename Keep> static Rep* filtered(Rep* rep, Keep keep, bool shareWhenSame) {
        std::basic_string<Unit> out;
        for (int32_t i = 0; i < rep->length; ++i) {
            if (keep(rep->chars[i])) {
                out.push_back(rep->chars[i]);
            }
        }
        // Units are only ever dropped, so an equal size means an unchanged text.
        if (shareWhenSame && static_cast<int32_t>(out.size()) == rep->length) {
            retain(rep);
            return rep;
        }
        return copyOf<Unit>(out.data(), out.size());
    }
    // Text without the unit is shared rather than copied.
    static Rep* replaceChar(Rep* rep, Unit from, Unit to) {
        if (indexOf(rep, from, 0) < 0) {
            retain(rep);
            return rep;
        }
        // The record may have other holders, so the change is made in a private copy.
        auto* out = copyOf<Unit>(rep->chars, static_cast<size_t>(rep->length));
        for (int32_t i = 0; i < out->length; ++i) {
            if (out->chars[i] == from) {
                out->chars[i] = to;
            }
        }
        // The replaced units change the hash. If to is 0, the length also shrinks to the first
        // replaced place.
        measure(out);
        return out;
    }
    // Works in two passes: the first counts the matches so that the result can be allocated at its
    // exact size, the second writes it. Without a match the record itself is shared.
    static Rep* replaceAll(Rep* rep, const Rep* search, const Rep* replacement) {
        const int32_t ns = search->length;
        int64_t occurrences = 0;
        // An empty search text would never move the search position forward, so it counts as not
        // found.
        if (ns > 0) {
            // The search goes on behind each match, so matches do not overlap: "aa" occurs twice
            // in "aaaa". The writing pass must step in the same way, or the size would not fit.
            for (int32_t at = find(rep, search, 0); at >= 0; at = find(rep, search, at + ns)) {
                ++occurrences;
            }
        }
        if (occurrences == 0) {
            retain(rep);
            return rep;
        }
        // For "a-b-c" with "-" replaced by "::" this is 5 + (2 - 1) * 2 = 7. The product is formed
        // in 64 bits, and allocate rejects a result that is too long.
        const int64_t newLength = rep->length + (replacement->length - ns) * occurrences;
        if (newLength < 1) {
            return RepOf<Unit>::empty();
        }
        auto* out = allocate<Unit>(newLength);
        Unit* write = out->chars;
        int32_t from = 0;
        for (int32_t at = find(rep, search, 0); at >= 0; at = find(rep, search, at + ns)) {
            // Copies the stretch between the previous match and this one, then the replacement,
            // and moves from behind the match.
            std::memcpy(write, rep->chars + from, static_cast<size_t>(at - from) * sizeof(Unit));
            write += at - from;
            std::memcpy(write, replacement->chars, static_cast<size_t>(replacement->length) * sizeof(Unit));
            write += replacement->length;
            from = at + ns;
        }
        // What follows the last match is still to be copied; it may be empty.
        std::memcpy(write, rep->chars + from, static_cast<size_t>(rep->length - from) * sizeof(Unit));
        write += rep->length - from;
        *write = 0;
        measure(out);
        return out;
    }
    // A negative start moves to 0 without shortening count, so mid(-2, 3) gives the first three
    // units. A start at or past the end, or a count of 0 or less, gives the empty record.
    static Rep* mid(const Rep* rep, int32_t start, int64_t count) {
        if (start < 0) {
            start = 0;
        }
        if (start >= rep->length || count <= 0) {
            return RepOf<Unit>::empty();
        }
        // Compared with what is left after start, so that start + count is never formed. INT32_MAX
        // can therefore stand for "up to the end".
        if (count > rep->length - start) {
            count = rep->length - start;
        }
        return copyOf<Unit>(rep->chars + start, static_cast<size_t>(count));
    }
    // With space true this finds the first blank at or after start, with false the first unit that
    // is not blank. The result is -1 if there is none.
    template <typename Space> static int32_t findSpace(const Rep* rep, int32_t start, bool space, Space isSpace) {
        for (int32_t i = start < 0 ? 0 : start; i < rep->length; ++i) {
            if (isSpace(rep->chars[i]) == space) {
                return i;
            }
        }
        return -1;
    }
    // Narrows the half-open range first to last from both ends. For "  ab " it ends as 2 to 4, and
    // two units are copied. In all-blank text first meets last, which gives the empty record.
    template <typename Space> static Rep* trimmed(const Rep* rep, Space isSpace) {
        int32_t first = 0;
        int32_t last = rep->length;
        while (first < last && isSpace(rep->chars[first])) {
            ++first;
        }
        while (last > first && isSpace(rep->chars[last - 1])) {
            --last;
        }
        return copyOf<Unit>(rep->chars + first, static_cast<size_t>(last - first));
    }
};

using Wide = Ops<char16_t>;
using Narrow = Ops<char>;

// ---------------------------------------------------------------------------
// Code pages

// Windows-1252 bytes 0x80..0x9F; the five it leaves undefined map to U+0081 and the like.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and 0xA0 to 0xFF keep their value; anything else is looked up in the table, where the
// place gives the byte. U+0152 sits at index 12 and becomes 0x8C. A character the page does not
// have becomes '?'.
char encode1252(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<char>(u);
    }
    for (int i = 0; i < 32; ++i) {
        if (k1252High[i] == u) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Owns the converters it holds. As the cache is thread-local, they are closed when their thread
// ends, and no converter with its running state is shared between threads.
struct ConverterCache {
    UConverter* converters[3] = {};
    ~ConverterCache() {
        for (UConverter* c : converters) {
            if (c != nullptr) {
                ucnv_close(c);
            }
        }
    }
};

// 10000, 932, and 10001 (as 932); null when ICU cannot open the table.
UConverter* converterFor(int32_t codePageIndex) {
    static const char* const kNames[3] = {"macintosh", "windows-932", "windows-932"};
    thread_local ConverterCache cache;
    // Index 0 is handled by the table above and negative ones by UTF-8, so only 1 to 3 may come
    // here.
    const int slot = codePageIndex - 1;
    if (cache.converters[slot] == nullptr) {
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(kNames[slot], &error);
        // The slot stays null after a failure, so the next call tries again.
        if (U_FAILURE(error)) {
            return nullptr;
        }
        error = U_ZERO_ERROR;
        // Characters the page lacks come out as '?', the same mark encode1252 uses.
        ucnv_setSubstChars(converter, "?", 1, &error);
        cache.converters[slot] = converter;
    }
    // Clears whatever state an earlier conversion left, so each call starts at a character
    // boundary.
    ucnv_reset(cache.converters[slot]);
    return cache.converters[slot];
}

// Any negative index becomes -1, which callers take as UTF-8. Indexes above 3 fall back to 0,
// Windows-1252.
int32_t validIndex(int32_t codePageIndex) { return codePageIndex < 0 ? -1 : (codePageIndex > 3 ? 0 : codePageIndex); }

// The line passed in tells a missing converter from a failed conversion. The message comes from a
// wide literal, so building it needs no code page and cannot end up here again.
[[noreturn]] void throwConversionFailure(int line) {
    setSourceFile("str");
    setSourceLine(line);
    throw Exception(String(u"WideCharToMultiByte failed - code page not present on machine?"), 0);
}

}  // namespace

// A page whose converter cannot be opened gives empty text here, whereas encodeCodePage throws in
// that case.
std::u16string decodeCodePage(std::string_view bytes, int32_t codePageIndex) {
    const int32_t index = validIndex(codePageIndex);
    if (index < 0) {
        return utf8ToUtf16(bytes);
    }
    std::u16string out;
    if (index == 0) {
        out.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The byte must be unsigned before it is compared and used as a table index. Outside
            // 0x80 to 0x9F its value is already the Unicode one.
            const auto b = static_cast<unsigned char>(bytes[i]);
            out[i] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
        }
        return out;
    }
    UConverter* converter = converterFor(index);
    if (converter == nullptr || bytes.empty()) {
        return out;
    }
    // Allows two units for each byte and a little over; the size is cut to the real count
    // afterwards.
    out.resize(bytes.size() * 2 + 2);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &error);
    // A failed conversion gives empty text rather than part of one.
    out.resize(U_FAILURE(error) ? 0 : static_cast<size_t>(n));
    return out;
}

std::string encodeCodePage(std::u16string_view text, int32_t codePageIndex) {
    const int32_t index = validIndex(codePageIndex);
    if (index < 0) {
        return utf16ToUtf8(text);
    }
    std::string out;
    if (index == 0) {
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t u = text[i];
            // Only a high surrogate followed by a low one is taken as a pair. Neither half is in
            // the page, so a lone one also ends up as '?'.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ++i;   // one character, one '?'
            }
            out.push_back(encode1252(u));
        }
        return out;
    }
    UConverter* converter = converterFor(index);
    // Tested before the empty text, so a missing converter throws even when there is nothing to
    // convert.
    if (converter == nullptr) {
        throwConversionFailure(__LINE__);
    }
    // Must return before the conversion, since a result of 0 bytes is treated as a failure below.
    if (text.empty()) {
        return out;
    }
    // Allows four bytes for each unit; the size is cut to the real count at the end.
    out.resize(text.size() * 4 + 4);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &error);
    if (U_FAILURE(error) || n == 0) {
        throwConversionFailure(__LINE__);
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

int compareText(const char16_t* a, const char16_t* b) { return compareCollate(a, b); }

// ===========================================================================
// String

String::String() : mRep(&gEmptyWideRep) {}
String::String(const String& other) : mRep(other.mRep) { retain(mRep); }
// The source is left with the shared empty record, so it stays usable and its destructor frees
// nothing.
String::String(String&& other) noexcept : mRep(other.mRep) { other.mRep = &gEmptyWideRep; }
String::String(const char16_t* text) : mRep(text == nullptr ? &gEmptyWideRep : copyOf(text, unitLength(text))) {}
// A negative count means up to the terminator. Otherwise count units must be readable, though a
// zero among them still ends the text.
String::String(const char16_t* text, int32_t count)
    : mRep(text == nullptr ? &gEmptyWideRep
                           : copyOf(text, count < 0 ? unitLength(text) : static_cast<size_t>(count))) {}
String::String(std::u16string_view text) : mRep(copyOf(text.data(), text.size())) {}
// A negative count is treated as 0. Filling with unit 0 gives a text of length 0, because measure
// stops at the first one.
String::String(char16_t unit, int32_t count) : mRep(allocate<char16_t>(count < 0 ? 0 : count)) {
    for (int32_t i = 0; i < count; ++i) {
        mRep->chars[i] = unit;
    }
    measure(mRep);
}
String::String(bool value) : mRep(copyOf(value ? u"1" : u"0", 1)) {}
String::String(char16_t unit) : mRep(copyOf(&unit, unit == 0 ? 0 : 1)) {}
// The temporary text lives until the delegated constructor has copied it, so a view of it is
// enough.
String::String(int32_t value) : String(std::u16string_view(asciiWide(decimalText(value)))) {}
String::String(uint32_t value) : String(std::u16string_view(asciiWide(decimalText(value)))) {}
String::String(float value, int32_t decimals, bool trim)
    : String(std::u16string_view(floatText(value, decimals, trim))) {}
String::~String() { release(mRep); }

// Takes over an array made with new[], which must be zero-terminated; the caller must not free it
// afterwards. Null gives an empty value.
String String::adopt(char16_t* ownedArray) {
    if (ownedArray == nullptr) {
        return String();
    }
    return String(adoptArray(ownedArray));
}

// The second half of a pair with allocateRep: the caller fills the record's characters and then
// hands it over here. The length is taken from the first zero unit, so the text may be shorter
// than the space allocated.
String String::adopt(StringRep* record) {
    measure(record);
    return String(record);
}

StringRep* String::allocateRep(int32_t units) { return allocate<char16_t>(units); }

String String::fromNarrow(const char* text, int32_t codePageIndex) {
    // Tested first because a view cannot be made from a null pointer.
    if (text == nullptr) {
        return String();
    }
    return String(std::u16string_view(decodeCodePage(text, codePageIndex)));
}

// One value for all callers, for places that must return a reference to an empty string.
const String& String::empty() {
    static const String value;
    return value;
}

String& String::operator=(const String& other) {
    // Comparing records covers self-assignment as well as two values that already share one; in
    // both cases the count stays as it is.
    if (mRep != other.mRep) {
        retain(other.mRep);
        release(mRep);
        mRep = other.mRep;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    // Without this test a self-move would release the record and leave the value empty.
    if (this != &other) {
        release(mRep);
        mRep = other.mRep;
        other.mRep = &gEmptyWideRep;
    }
    return *this;
}

void String::assignNarrow(const char* text) {
    // Null leaves the value unchanged, unlike fromNarrow, which gives an empty one. The bytes are
    // read as UTF-8.
    if (text != nullptr) {
        *this = String(std::u16string_view(utf8ToUtf16(text)));
    }
}

// Positions outside the text give 0, so a loop may read past either end and stop on that.
char16_t String::at(int32_t position) const {
    return position >= 0 && position < mRep->length ? mRep->chars[position] : 0;
}

// A shared record answers at once, and a different hash or length rules equality out without
// collating. Texts must thus agree in hash and length as well as collate as equal, while the
// overload for a plain pointer asks the collation alone.
bool String::operator==(const String& other) const {
    if (mRep == other.mRep) {
        return true;
    }
    return mRep->hash == other.mRep->hash && mRep->length == other.mRep->length &&
           compareText(mRep->chars, other.mRep->chars) == 0;
}
bool String::operator==(const char16_t* other) const { return compareText(mRep->chars, other) == 0; }
bool String::operator<(const String& other) const { return compareText(text(), other.text()) < 0; }
bool String::operator>(const String& other) const { return compareText(text(), other.text()) > 0; }
bool String::operator<=(const String& other) const { return compareText(text(), other.text()) <= 0; }
bool String::operator>=(const String& other) const { return compareText(text(), other.text()) >= 0; }
// The cached hash is of no use here, since 'a' and 'A' hash differently.
bool String::equalsNoCase(const String& other) const { return compareNoCaseCollate(text(), other.text()) == 0; }
bool String::equalsNoCase(const char16_t* other) const { return compareNoCaseCollate(text(), other) == 0; }

String String::operator+(const String& other) const {
    return String(joined(text(), static_cast<size_t>(length()), other.text(), static_cast<size_t>(other.length())));
}
// A null text adds nothing, just as a zero unit does in the overload below.
String String::operator+(const char16_t* other) const {
    return String(joined(text(), static_cast<size_t>(length()), other, other == nullptr ? 0 : unitLength(other)));
}
String String::operator+(char16_t unit) const {
    return String(joined(text(), static_cast<size_t>(length()), &unit, unit == 0 ? 0 : 1));
}
// Appending builds a new record and copies the whole text, so other holders of the old one see no
// change. Long texts put together unit by unit cost a copy for each unit.
String& String::operator+=(const String& other) { return *this = *this + other; }
String& String::operator+=(char16_t unit) { return *this = *this + unit; }
String operator+(const char16_t* left, const String& right) { return String(left) + right; }
void concatenate(String& result, const String& left, const String& right) { result = left + right; }
void concatenate(String& result, const String& left, const char16_t* right) { result = left + right; }

// Maps each 16-bit unit on its own, so the length never changes: a letter whose capital form needs
// two characters stays as it is, and so do surrogate pairs.
String String::upper() const {
    std::u16string out(view());
    for (char16_t& u : out) {
        const UChar32 c = u_toupper(u);
        // A mapping that does not fit in one unit is ignored.
        u = c <= 0xFFFF ? static_cast<char16_t>(c) : u;
    }
    return String(std::u16string_view(out));
}
String String::lower() const {
    std::u16string out(view());
    for (char16_t& u : out) {
        const UChar32 c = u_tolower(u);
        u = c <= 0xFFFF ? static_cast<char16_t>(c) : u;
    }
    return String(std::u16string_view(out));
}
bool String::isSpace(char16_t unit) { return wideSpace(unit); }
bool String::isAlpha(char16_t unit) { return u_isalpha(unit) != 0; }
// True for empty text. Digits of other scripts count too, though toInt reads only 0 to 9.
bool String::isDigits() const {
    for (char16_t u : view()) {
        if (u_isdigit(u) == 0) {
            return false;
        }
    }
    return true;
}

int32_t String::findSpace(int32_t start) const { return Wide::findSpace(mRep, start, true, wideSpace); }
int32_t String::findNonSpace(int32_t start) const { return Wide::findSpace(mRep, start, false, wideSpace); }
String String::withoutSpace() const {
    return String(Wide::filtered(mRep, [](char16_t u) { return !wideSpace(u); }, false));
}
String String::trimmed() const { return String(Wide::trimmed(mRep, wideSpace)); }
// Text without a carriage return shares its record with the result; withoutSpace does not ask for
// that.
String String::withoutCR() const {
    return String(Wide::filtered(mRep, [](char16_t u) { return u != u'\r'; }, true));
}
int32_t String::find(const String& what, int32_t start) const { return Wide::find(mRep, what.mRep, start); }
int32_t String::indexOf(char16_t unit, int32_t start) const { return Wide::indexOf(mRep, unit, start); }
int32_t String::lastIndexOf(char16_t unit) const { return Wide::lastIndexOf(mRep, unit); }
String String::replaceChar(char16_t from, char16_t to) const { return String(Wide::replaceChar(mRep, from, to)); }
String String::replaceAll(const String& search, const String& replacement) const {
    return String(Wide::replaceAll(mRep, search.mRep, replacement.mRep));
}
String String::mid(int32_t start, int32_t count) const { return String(Wide::mid(mRep, start, count)); }
String String::mid(int32_t start) const { return String(Wide::mid(mRep, start, INT32_MAX)); }

int32_t String::toInt() const { return parseInt(text()); }
float String::toFloat() const { return parseFloat(text()); }
uint32_t String::parseHex() const { return parseHexText(text()); }
uint32_t String::parseBinary() const { return parseBinaryText(text()); }

// The caller owns the returned array and frees it with delete[]. The byte count includes the
// terminator, so "abc" gives 4, while an empty string gives null and 0.
char* String::toNarrowArray(int32_t* byteCount) const {
    if (isEmpty()) {
        if (byteCount != nullptr) {
            *byteCount = 0;
        }
        return nullptr;
    }
    const std::string bytes = utf16ToUtf8(view());
    char* out = new char[bytes.size() + 1];
    // A std::string keeps a zero behind its last byte, so copying one more byte brings the
    // terminator along.
    std::memcpy(out, bytes.data(), bytes.size() + 1);
    if (byteCount != nullptr) {
        *byteCount = static_cast<int32_t>(bytes.size() + 1);
    }
    return out;
}

// Runs the text operations over samples with blanks at the ends, line breaks, mixed case and no
// text at all. The results are dropped, so only a crash or an exception would show.
void String::selfTest() {
    const char16_t* samples[] = {u"alpha",  u"Beta Gamma", u"12345",    u"  leading", u"trailing  ",
                                 u"\tTab\t", u"line\r\nend", u"MiXeD cAsE", u"   ",      u"",
                                 u"0042",   u"a b  c"};
    for (const char16_t* sample : samples) {
        const String s(sample);
        (void)s.upper();
        (void)s.lower();
        (void)s.trimmed();
        (void)s.withoutSpace();
        (void)s.withoutCR();
        (void)s.isDigits();
        (void)s.findSpace(0);
        (void)s.findNonSpace(0);
    }
}

// ===========================================================================
// NarrowString

namespace {
// Reads both sides as UTF-8 and collates them as UTF-16, so narrow and wide text sort alike. Null
// counts as empty.
int compareNarrow(const char* a, const char* b) {
    return compareCollate(utf8ToUtf16(a == nullptr ? "" : a).c_str(), utf8ToUtf16(b == nullptr ? "" : b).c_str());
}
int compareNarrowNoCase(const char* a, const char* b) {
    return compareNoCaseCollate(utf8ToUtf16(a == nullptr ? "" : a).c_str(),
                                utf8ToUtf16(b == nullptr ? "" : b).c_str());
}
// ASCII letters only, whereas String::isAlpha asks ICU and accepts letters of other scripts.
bool narrowAlpha(char u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }
}  // namespace

NarrowString::NarrowString() : mRep(&gEmptyNarrowRep) {}
NarrowString::NarrowString(const NarrowString& other) : mRep(other.mRep) { retain(mRep); }
NarrowString::NarrowString(NarrowString&& other) noexcept : mRep(other.mRep) { other.mRep = &gEmptyNarrowRep; }
NarrowString::NarrowString(const char* text)
    : mRep(text == nullptr ? &gEmptyNarrowRep : copyOf(text, unitLength(text))) {}
NarrowString::NarrowString(const char* text, int32_t count)
    : mRep(text == nullptr ? &gEmptyNarrowRep
                           : copyOf(text, count < 0 ? unitLength(text) : static_cast<size_t>(count))) {}
NarrowString::NarrowString(std::string_view text) : mRep(copyOf(text.data(), text.size())) {}
// As for wide text, a count of 0 or less gives an empty value, and so does filling with a zero
// byte.
NarrowString::NarrowString(char unit, int32_t count) : mRep(allocate<char>(count < 0 ? 0 : count)) {
    for (int32_t i = 0; i < count; ++i) {
        mRep->chars[i] = unit;
    }
    measure(mRep);
}
NarrowString::NarrowString(bool value) : mRep(copyOf(value ? "1" : "0", 1)) {}
NarrowString::NarrowString(char unit) : mRep(copyOf(&unit, unit == 0 ? 0 : 1)) {}
NarrowString::NarrowString(int32_t value) : NarrowString(std::string_view(decimalText(value))) {}
NarrowString::NarrowString(uint32_t value) : NarrowString(std::string_view(decimalText(value))) {}
// The number is formatted as wide text and narrowed afterwards, so both classes show the same
// digits.
NarrowString::NarrowString(float value, int32_t decimals, bool trim)
    : NarrowString(std::string_view(asciiNarrow(floatText(value, decimals, trim)))) {}
NarrowString::~NarrowString() { release(mRep); }

// The array must come from new[] and end in a zero byte; it belongs to the value from here on.
NarrowString NarrowString::adopt(char* ownedArray) {
    if (ownedArray == nullptr) {
        return NarrowString();
    }
    return NarrowString(adoptArray(ownedArray));
}
NarrowString NarrowString::adopt(NarrowStringRep* record) {
    measure(record);
    return NarrowString(record);
}
NarrowStringRep* NarrowString::allocateRep(int32_t bytes) { return allocate<char>(bytes); }

// Encodes the text in runs between symbol units, U+F000 to U+F0FF, which skip the code page and
// give their low byte. For "ab", U+F041, "c" the run "ab" is encoded, byte 0x41 is added, and "c"
// follows as a run of its own.
NarrowString NarrowString::fromWide(const char16_t* text, int32_t codePageIndex) {
    if (text == nullptr) {
        return NarrowString();
    }
    std::string out;
    size_t runStart = 0;
    const size_t n = unitLength(text);
    // Goes one step past the last unit, so the final run is written by the same branch as the
    // others.
    for (size_t i = 0; i <= n; ++i) {
        const bool symbol = i < n && text[i] >= 0xF000 && text[i] <= 0xF0FF;
        if (symbol || i == n) {
            // There is no run to encode between two neighbouring symbols or before a leading one.
            if (i > runStart) {
                out += encodeCodePage(std::u16string_view(text + runStart, i - runStart), codePageIndex);
            }
            if (symbol) {
                out.push_back(static_cast<char>(text[i] & 0xFF));
            }
            runStart = i + 1;
        }
    }
    // A symbol unit U+F000 gives a 0 byte, which ends the text as it would a C string.
    return NarrowString(out.c_str());
}

const NarrowString& NarrowString::empty() {
    static const NarrowString value;
    return value;
}

NarrowString& NarrowString::operator=(const NarrowString& other) {
    if (mRep != other.mRep) {
        retain(other.mRep);
        release(mRep);
        mRep = other.mRep;
    }
    return *this;
}
NarrowString& NarrowString::operator=(NarrowString&& other) noexcept {
    if (this != &other) {
        release(mRep);
        mRep = other.mRep;
        other.mRep = &gEmptyNarrowRep;
    }
    return *this;
}

char NarrowString::at(int32_t position) const {
    return position >= 0 && position < mRep->length ? mRep->chars[position] : 0;
}

// The hash and length tests matter more here than for wide text, since each collation first
// converts both sides to UTF-16.
bool NarrowString::operator==(const NarrowString& other) const {
    if (mRep == other.mRep) {
        return true;
    }
    return mRep->hash == other.mRep->hash && mRep->length == other.mRep->length &&
           compareNarrow(mRep->chars, other.mRep->chars) == 0;
}
// Takes the conversion and collation on every call, as a plain pointer has no stored hash to
// compare.
bool NarrowString::operator==(const char* other) const { return compareNarrow(mRep->chars, other) == 0; }
bool NarrowString::operator<(const NarrowString& o) const { return compareNarrow(text(), o.text()) < 0; }
bool NarrowString::operator>(const NarrowString& o) const { return compareNarrow(text(), o.text()) > 0; }
bool NarrowString::operator<=(const NarrowString& o) const { return compareNarrow(text(), o.text()) <= 0; }
bool NarrowString::operator>=(const NarrowString& o) const { return compareNarrow(text(), o.text()) >= 0; }
bool NarrowString::equalsNoCase(const NarrowString& o) const { return compareNarrowNoCase(text(), o.text()) == 0; }
bool NarrowString::equalsNoCase(const char* o) const { return compareNarrowNoCase(text(), o) == 0; }

NarrowString NarrowString::operator+(const NarrowString& other) const {
    return NarrowString(
        joined(text(), static_cast<size_t>(length()), other.text(), static_cast<size_t>(other.length())));
}
NarrowString NarrowString::operator+(const char* other) const {
    return NarrowString(joined(text(), static_cast<size_t>(length()), other, other == nullptr ? 0 : unitLength(other)));
}
NarrowString NarrowString::operator+(char unit) const {
    return NarrowString(joined(text(), static_cast<size_t>(length()), &unit, unit == 0 ? 0 : 1));
}
NarrowString& NarrowString::operator+=(const NarrowString& other) { return *this = *this + other; }
NarrowString& NarrowString::operator+=(char unit) { return *this = *this + unit; }
NarrowString operator+(const char* left, const NarrowString& right) { return NarrowString(left) + right; }
void concatenate(NarrowString& result, const NarrowString& left, const NarrowString& right) { result = left + right; }
void concatenate(NarrowString& result, const NarrowString& left, const char* right) { result = left + right; }

// Changes ASCII letters only; bytes of 0x80 and above stay as they are, so multi-byte UTF-8
// characters come through whole.
NarrowString NarrowString::upper() const {
    std::string out(view());
    for (char& u : out) {
        if (u >= 'a' && u <= 'z') {
            u = static_cast<char>(u - 'a' + 'A');
        }
    }
    return NarrowString(std::string_view(out));
}
NarrowString NarrowString::lower() const {
    std::string out(view());
    for (char& u : out) {
        if (u >= 'A' && u <= 'Z') {
            u = static_cast<char>(u - 'A' + 'a');
        }
    }
    return NarrowString(std::string_view(out));
}
bool NarrowString::isSpace(char unit) { return narrowSpace(unit); }
bool NarrowString::isAlpha(char unit) { return narrowAlpha(unit); }
// Accepts only 0 to 9, and is true for empty text.
bool NarrowString::isDigits() const {
    for (char u : view()) {
        if (u < '0' || u > '9') {
            return false;
        }
    }
    return true;
}

int32_t NarrowString::findSpace(int32_t start) const { return Narrow::findSpace(mRep, start, true, narrowSpace); }
int32_t NarrowString::findNonSpace(int32_t start) const {
    return Narrow::findSpace(mRep, start, false, narrowSpace);
}
NarrowString NarrowString::withoutSpace() const {
    return NarrowString(Narrow::filtered(mRep, [](char u) { return !narrowSpace(u); }, false));
}
NarrowString NarrowString::trimmed() const { return NarrowString(Narrow::trimmed(mRep, narrowSpace)); }
NarrowString NarrowString::withoutCR() const {
    return NarrowString(Narrow::filtered(mRep, [](char u) { return u != '\r'; }, true));
}
// Positions here and in the functions below count bytes, not characters: in UTF-8 an accented
// letter can take two.
int32_t NarrowString::find(const NarrowString& what, int32_t start) const {
    return Narrow::find(mRep, what.mRep, start);
}
int32_t NarrowString::indexOf(char unit, int32_t start) const { return Narrow::indexOf(mRep, unit, start); }
int32_t NarrowString::lastIndexOf(char unit) const { return Narrow::lastIndexOf(mRep, unit); }
NarrowString NarrowString::replaceChar(char from, char to) const {
    return NarrowString(Narrow::replaceChar(mRep, from, to));
}
NarrowString NarrowString::replaceAll(const NarrowString& search, const NarrowString& replacement) const {
    return NarrowString(Narrow::replaceAll(mRep, search.mRep, replacement.mRep));
}
// The cut is made at byte positions, so a caller with UTF-8 text must choose them at character
// boundaries.
NarrowString NarrowString::mid(int32_t start, int32_t count) const {
    return NarrowString(Narrow::mid(mRep, start, count));
}
NarrowString NarrowString::mid(int32_t start) const { return NarrowString(Narrow::mid(mRep, start, INT32_MAX)); }

int32_t NarrowString::toInt() const { return parseInt(text()); }
float NarrowString::toFloat() const { return parseFloat(text()); }
uint32_t NarrowString::parseHex() const { return parseHexText(text()); }
uint32_t NarrowString::parseBinary() const { return parseBinaryText(text()); }

// The byte counterpart of String::selfTest, without the two blank searches; results are dropped
// here too.
void NarrowString::selfTest() {
    const char* samples[] = {"alpha", "Beta Gamma", "12345",      "  leading", "trailing  ", "\tTab\t",
                             "line\r\nend", "MiXeD cAsE", "   ", "", "0042", "a b  c"};
    for (const char* sample : samples) {
        const NarrowString s(sample);
        (void)s.upper();
        (void)s.lower();
        (void)s.trimmed();
        (void)s.withoutSpace();
        (void)s.withoutCR();
        (void)s.isDigits();
    }
}
