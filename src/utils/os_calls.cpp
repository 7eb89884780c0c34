// Native-width members over the Linux calls (see os_calls.h).

#include "utils/os_calls.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ucal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "utils/native_text.h"
#include "utils/utils.h"

namespace {

// Carries UTF-16 arguments into Linux and ICU calls and turns the results into the return values
// the callers expect. Paths and debug text pass through narrow, which scans to the terminator and
// so needs a non-null text; its callers test that first. Comparison, character classes and dates
// go to ICU, with date and time formatting sharing formatTime. ICU handles are opened per call and
// closed by unique_ptr on every return. Message texts are built whole before anything is stored
// for the caller.
std::string narrow(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return utf16ToUtf8(std::u16string_view(text, n));
}

}  // namespace

int32_t osRemoveDirectory(const char16_t* path) {
    if (path == nullptr || path[0] == 0) {
        return 1;
    }
    // The temporary string lives until the full expression ends, so c_str() stays valid through
    // the call.
    return ::rmdir(narrow(path).c_str()) == 0 ? 0 : 1;
}

void* osLoadLibrary(const char16_t* path) {
    if (path == nullptr || path[0] != u'/') {
        return nullptr;
    }
    // RTLD_NOW resolves symbols at load, so an unresolved one gives null here rather than failing
    // at a later call. RTLD_LOCAL keeps the library's symbols from resolving references in
    // libraries loaded afterwards.
    return ::dlopen(narrow(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void osOutputDebugString(const char16_t* text) {
    // A null text writes nothing, but pending output is still flushed.
    if (text != nullptr) {
        gDebugStream << narrow(text);
    }
    gDebugStream.flush();
}

namespace {

// Only a negative count scans for the terminator; 0 means an empty text. The scan has no null
// test, so callers check first.
int32_t lengthOf(const char16_t* text, int32_t count) {
    if (count >= 0) {
        return count;
    }
    int32_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

}  // namespace

int32_t osCompareString(uint32_t flags, const char16_t* a, int32_t countA, const char16_t* b, int32_t countB) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // The C locale's collation is code-point order: the root order instead.
    const char* locale = uloc_getDefault();
    if (locale == nullptr || std::strcmp(locale, "en_US_POSIX") == 0) {
        locale = "";
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open(locale, &status));
    if (U_FAILURE(status) || collator == nullptr) {
        return 0;
    }
    // Secondary strength ignores case but still tells accents apart: "File" equals "file", while
    // "a" and "á" differ. Tertiary strength separates case too.
    ucol_setStrength(collator.get(), (flags & kCompareIgnoreCase) != 0 ? UCOL_SECONDARY : UCOL_TERTIARY);
    const UCollationResult result = ucol_strcoll(collator.get(), reinterpret_cast<const UChar*>(a),
                                                 lengthOf(a, countA), reinterpret_cast<const UChar*>(b),
                                                 lengthOf(b, countB));
    // ICU's -1, 0 and 1 become 1, 2 and 3, which leaves 0 free for failure; subtracting 2 from a
    // successful result gives the usual sign.
    return result == UCOL_LESS ? 1 : result == UCOL_EQUAL ? 2 : 3;
}

bool osGetStringType(uint32_t kind, const char16_t* text, int32_t count, uint16_t* types) {
    if (kind != kStringTypeClasses || text == nullptr || types == nullptr) {
        return false;
    }
    // A negative count includes the terminator, so "ab" with -1 writes three words and types must
    // have room for them. A count of 0 writes nothing and still succeeds.
    const int32_t n = count >= 0 ? count : lengthOf(text, -1) + 1;
    for (int32_t i = 0; i < n; ++i) {
        // Units are classed one by one to keep types aligned with text, so the halves of a
        // surrogate pair are looked up separately, not as the character they form.
        const UChar32 c = text[i];
        // The bits add up: 'A' is upper, hex digit, alpha and defined, 0x001 + 0x080 + 0x100 +
        // 0x200 = 0x381.
        uint16_t t = 0;
        if (u_isupper(c) != 0) {
            t |= kCharUpper;
        }
        if (u_islower(c) != 0) {
            t |= kCharLower;
        }
        if (u_isdigit(c) != 0) {
            t |= kCharDigit;
        }
        if (u_isspace(c) != 0 || c == 0x85) {
            t |= kCharSpace;
        }
        // ICU does not count symbols as punctuation, so the symbol categories are added for
        // characters such as '+' and '$'.
        if (u_ispunct(c) != 0 || (u_charType(c) >= U_MATH_SYMBOL && u_charType(c) <= U_OTHER_SYMBOL)) {
            t |= kCharPunct;
        }
        if (u_iscntrl(c) != 0) {
            t |= kCharControl;
        }
        if (u_isblank(c) != 0) {
            t |= kCharBlank;
        }
        // ICU also accepts fullwidth hex digits; the bound keeps the class to ASCII.
        if (u_isxdigit(c) != 0 && c < 0x80) {
            t |= kCharHexDigit;
        }
        if (u_isalpha(c) != 0) {
            t |= kCharAlpha;
        }
        if (u_isdefined(c) != 0) {
            t |= kCharDefined;
        }
        types[i] = t;
    }
    return true;
}

namespace {

// A Windows date or time picture as an ICU pattern: ddd and dddd are the
// day's names, t and tt the AM/PM mark, gg the era; quoted text stays.
std::u16string icuPattern(const char16_t* picture) {
    // Works run by run, since the length of a run selects the form: "dddd, d MMM yyyy" becomes
    // "EEEE, d MMM yyyy", and "h:mm tt" becomes "h:mm a".
    std::u16string out;
    for (size_t i = 0; picture[i] != 0;) {
        const char16_t c = picture[i];
        size_t run = 1;
        while (picture[i + run] == c) {
            ++run;
        }
        if (c == u'\'') {
            // A quoted part up to the next quote ('' inside is a quote).
            size_t j = i + 1;
            out += u'\'';
            while (picture[j] != 0) {
                if (picture[j] == u'\'' && picture[j + 1] == u'\'') {
                    out += u"''";
                    j += 2;
                    continue;
                }
                if (picture[j] == u'\'') {
                    break;
                }
                out += picture[j++];
            }
            // Written even when the picture ends inside the quotes, so the ICU pattern stays
            // balanced; i then rests on the terminator and the loop ends.
            out += u'\'';
            i = picture[j] == 0 ? j : j + 1;
            continue;
        }
        switch (c) {
            case u'd': out += run >= 4 ? u"EEEE" : run == 3 ? u"EEE" : std::u16string(run, u'd'); break;
            case u't': out += u"a"; break;
            case u'g': out += u"G"; break;
            case u'M': case u'y': case u'h': case u'H': case u'm': case u's':
                // Longer runs are cut to the longest form taken: 4 for months and years, 2 for
                // hours, minutes and seconds.
                out += std::u16string(std::min<size_t>(run, c == u'M' || c == u'y' ? 4 : 2), c);
                break;
            default:
                // ICU reads unquoted ASCII letters as pattern fields, so a letter without a
                // meaning here is quoted to print as itself.
                if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
                    out += u'\'';
                    out += std::u16string(run, c);
                    out += u'\'';
                } else {
                    out += std::u16string(run, c);
                }
                break;
        }
        i += run;
    }
    return out;
}

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// Tests only the half being formatted: a date call ignores the clock fields, a time call the date
// fields.
bool validTime(const SystemTime& t, bool date) {
    if (date) {
        return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
    }
    return t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

int32_t formatTime(bool date, uint32_t flags, const SystemTime* time, const char16_t* picture, char16_t* out,
                   int32_t capacity) {
    // A null out is accepted only with capacity 0, the size query.
    if (capacity < 0 || (capacity > 0 && out == nullptr)) {
        return 0;
    }
    SystemTime t{};
    if (time != nullptr) {
        t = *time;
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        (void)localtime_r(&now, &local);
        // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        t = SystemTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                       static_cast<uint16_t>(local.tm_wday), static_cast<uint16_t>(local.tm_mday),
                       static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                       static_cast<uint16_t>(local.tm_sec), 0};
    }
    if (!validTime(t, date)) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, FormatCloser> format;
    if (picture != nullptr) {
        const std::u16string pattern = icuPattern(picture);
        // Formatter and calendar both use UTC, so the given fields print back unchanged, with no
        // zone or daylight-saving shift. A picture takes precedence over the style flags.
        format.reset(udat_open(UDAT_PATTERN, UDAT_PATTERN, nullptr, u"UTC", -1,
                               reinterpret_cast<const UChar*>(pattern.c_str()), static_cast<int32_t>(pattern.size()),
                               &status));
    } else if (date) {
        // kDateLong and kTimeNoSeconds share the value 0x2, so the bit is read according to the
        // date switch.
        format.reset(udat_open(UDAT_NONE, (flags & kDateLong) != 0 ? UDAT_LONG : UDAT_SHORT, nullptr, u"UTC", -1,
                               nullptr, 0, &status));
    } else {
        format.reset(udat_open((flags & kTimeNoSeconds) != 0 ? UDAT_SHORT : UDAT_MEDIUM, UDAT_NONE, nullptr, u"UTC",
                               -1, nullptr, 0, &status));
    }
    if (U_FAILURE(status) || format == nullptr) {
        return 0;
    }
    std::unique_ptr<UCalendar, void (*)(UCalendar*)> calendar(ucal_open(u"UTC", -1, nullptr, UCAL_GREGORIAN, &status),
                                                              ucal_close);
    if (U_FAILURE(status) || calendar == nullptr) {
        return 0;
    }
    // A new calendar holds the current time; clearing it drops the milliseconds, which the next
    // call does not set.
    ucal_clear(calendar.get());
    // ICU months start at 0, so February is passed as 1. A time call uses 1 January 2000 as a
    // filler date. The weekday follows from the date; dayOfWeek is not read.
    ucal_setDateTime(calendar.get(), date ? t.year : 2000, date ? t.month - 1 : 0, date ? t.day : 1,
                     date ? 0 : t.hour, date ? 0 : t.minute, date ? 0 : t.second, &status);
    const UDate when = ucal_getMillis(calendar.get(), &status);
    if (U_FAILURE(status)) {
        return 0;
    }
    UChar text[256];
    const int32_t n = udat_format(format.get(), when, text, 256, nullptr, &status);
    // A result of exactly 256 units raises only a warning in ICU, so the length is tested as well.
    if (U_FAILURE(status) || n >= 256) {
        return 0;
    }
    if (capacity == 0) {
        return n + 1;
    }
    // Nothing is cut: "12:30" needs 6 units, and a capacity of 5 returns 0 with out untouched.
    if (n + 1 > capacity) {
        return 0;
    }
    std::copy(text, text + n, out);
    out[n] = 0;
    return n + 1;
}

}  // namespace

int32_t osGetDateFormat(uint32_t flags, const SystemTime* time, const char16_t* picture, char16_t* out,
                        int32_t capacity) {
    return formatTime(true, flags, time, picture, out, capacity);
}

int32_t osGetTimeFormat(uint32_t flags, const SystemTime* time, const char16_t* picture, char16_t* out,
                        int32_t capacity) {
    return formatTime(false, flags, time, picture, out, capacity);
}

uint32_t osDragQueryFile(const std::vector<std::u16string>* drop, uint32_t index, char16_t* buffer,
                         uint32_t capacity) {
    if (drop == nullptr) {
        return 0;
    }
    if (index == 0xFFFFFFFFu) {
        return static_cast<uint32_t>(drop->size());
    }
    if (index >= drop->size()) {
        return 0;
    }
    const std::u16string& path = (*drop)[index];
    if (buffer == nullptr) {
        return static_cast<uint32_t>(path.size());
    }
    // Without this test, capacity - 1 would wrap to the largest unsigned value and lift the limit
    // on the copy.
    if (capacity == 0) {
        return 0;
    }
    // One unit is kept for the terminator: a 10-unit path with capacity 5 copies 4 units and
    // returns 4.
    const size_t n = std::min<size_t>(path.size(), capacity - 1);
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}

char16_t* osCharUpper(char16_t* textOrCharacter) {
    return reinterpret_cast<char16_t*>(caseMapNarrow(reinterpret_cast<uintptr_t>(textOrCharacter), true));
}

char16_t* osCharLower(char16_t* textOrCharacter) {
    return reinterpret_cast<char16_t*>(caseMapNarrow(reinterpret_cast<uintptr_t>(textOrCharacter), false));
}

namespace {

// The text of a message with its escapes and inserts resolved; false when an
// insert is missing or asks for a format other than a text.
bool expandMessage(std::u16string_view text, uint32_t flags, const char16_t* const* arguments, std::u16string* out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A lone % at the very end is kept as a character.
        if (c != u'%' || i + 1 >= text.size()) {
            *out += c;
            continue;
        }
        const char16_t next = text[++i];
        if (next == u'0') {
            return true;
        }
        if (next >= u'1' && next <= u'9') {
            size_t end = i + 1;
            // Takes at most two digits, so "%123" is insert 12 followed by the character 3.
            if (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
                ++end;
            }
            const int number = std::stoi(utf16ToUtf8(text.substr(i, end - i)));
            size_t format = end;
            std::u16string_view kind = u"s";
            if (format < text.size() && text[format] == u'!') {
                // end moves past the closing mark, so the format is consumed along with the
                // number.
                const size_t close = text.find(u'!', format + 1);
                if (close == std::u16string_view::npos) {
                    return false;
                }
                kind = text.substr(format + 1, close - format - 1);
                end = close + 1;
            }
            // Copies the insert from its % through any format, unchanged; the other escapes are
            // still resolved under this flag.
            if ((flags & kFormatIgnoreInserts) != 0) {
                *out += text.substr(i - 1, end - i + 1);
            } else if (kind != u"s" && kind != u"ws" && kind != u"ls") {
                errno = EINVAL;
                // Inserts count from 1 and the array from 0. Its length is not known here, so it
                // must reach the highest insert number the text uses.
                return false;
            } else if (arguments == nullptr || arguments[number - 1] == nullptr) {
                errno = EINVAL;
                return false;
            } else {
                *out += arguments[number - 1];
            }
            // Steps back one because the loop's increment moves on to end.
            i = end - 1;
            continue;
        }
        switch (next) {
        case u'n':
            *out += u"\r\n";
            break;
        case u'r':
            *out += u'\r';
            break;
        case u't':
            *out += u'\t';
            break;
        default:
            *out += next;   // %% %. %! %space
            break;
        }
    }
    return true;
}

}  // namespace

uint32_t osFormatMessage(uint32_t flags, const char16_t* source, uint32_t messageId, uint32_t /*languageId*/,
                         char16_t* buffer, uint32_t size, const char16_t* const* arguments) {
    std::u16string text;
    // A caller's text wins when both source flags are set.
    if ((flags & kFormatFromString) != 0) {
        if (source == nullptr) {
            errno = EINVAL;
            return 0;
        }
        // Texts are the only inserts taken, so an argument array and a list
        // of texts are one thing here.
        if (!expandMessage(source, flags, arguments, &text)) {
            return 0;
        }
    } else if ((flags & kFormatFromSystem) != 0) {
        char message[256];
        // The returned pointer is used because the GNU strerror_r may return a fixed string and
        // leave message unfilled.
        text = utf8ToUtf16(strerror_r(static_cast<int>(messageId), message, sizeof message)) + u"\r\n";
    } else {
        errno = EINVAL;
        return 0;
    }
    if (buffer == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const size_t units = text.size() + 1;
    char16_t* out = buffer;
    // In this mode buffer is the address of the caller's pointer, and size is only a minimum: a
    // 3-unit text with size 10 gets 10 units, a 20-unit text gets 21.
    if ((flags & kFormatAllocateBuffer) != 0) {
        out = static_cast<char16_t*>(std::malloc(std::max<size_t>(units, size) * sizeof(char16_t)));
        if (out == nullptr) {
            errno = ENOMEM;
            return 0;
        }
        *reinterpret_cast<char16_t**>(buffer) = out;
    } else if (units > size) {
        // A text that does not fit is refused whole: "Hi" needs 3 units, so size 2 fails and the
        // buffer keeps its content.
        errno = ENOBUFS;
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<uint32_t>(text.size());
}
