// GetLocaleInfo of the native-width layer over ICU's locale data (see
// os_calls.h). Windows language ids are ICU locales by uloc_getLocaleForLCID.

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unum.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "utils/os_calls.h"

namespace {

// The ICU locale of a Windows locale id; nullopt when unknown.
std::optional<std::string> icuLocale(uint32_t id) {
    // Three ids mean "the caller's locale": user default, system default and 0. They are answered
    // here, before the id table is asked.
    if (id == kLocaleUserDefault || id == kLocaleSystemDefault || id == 0) {
        // The C locale's en_US_POSIX has no names of its own: the root's.
        const char* locale = uloc_getDefault();
        // A null default takes the same branch, so the string built below never starts from a null
        // pointer.
        if (locale == nullptr || std::strcmp(locale, "en_US_POSIX") == 0) {
            return std::string("en_US");
        }
        return std::string(locale);
    }
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // For example, 0x0409 gives "en_US" and 0x0407 gives "de_DE". An unknown id sets a failing
    // status. The string is built from the returned length, so it does not rely on a terminator in
    // name.
    const int32_t n = uloc_getLocaleForLCID(id, name, ULOC_FULLNAME_CAPACITY, &status);
    if (U_FAILURE(status) || n <= 0) {
        return std::nullopt;
    }
    return std::string(name, static_cast<size_t>(n));
}

using Getter = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

// Runs one of ICU's three display-name calls, which share the Getter signature. displayLocale is
// the language the answer is written in; null means ICU's default locale. An empty answer counts
// as a failure.
std::optional<std::u16string> displayText(Getter getter, const std::string& locale, const char* displayLocale) {
    UChar text[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = getter(locale.c_str(), displayLocale, text, 256, &status);
    // A text of exactly 256 units gives only a "not terminated" warning, which U_FAILURE lets
    // pass; n >= 256 turns that case away too.
    if (U_FAILURE(status) || n <= 0 || n >= 256) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n));
}

// Lets unique_ptr close the ICU format on every return path, the early ones included.
struct NumberCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};

// Opens a decimal format for the locale just to read one symbol and closes it on return, so each
// call pays for a new format. The pattern may be null because the style is not a pattern style.
std::optional<std::u16string> numberSymbol(const std::string& locale, UNumberFormatSymbol symbol) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UNumberFormat, NumberCloser> format(
        unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status));
    if (U_FAILURE(status) || format == nullptr) {
        return std::nullopt;
    }
    UChar text[32];
    const int32_t n = unum_getSymbol(format.get(), symbol, text, 32, &status);
    if (U_FAILURE(status) || n <= 0 || n >= 32) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n));
}

struct DateCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// The base of index depends on type: weekdays count from 1 (Sunday) to 7, months from 0 to 11. The
// format exists only to reach the locale's names. Its zone has no influence on them, and -1 tells
// ICU that the zone id is zero-terminated.
std::optional<std::u16string> dateSymbol(const std::string& locale, UDateFormatSymbolType type, int32_t index) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, DateCloser> format(
        udat_open(UDAT_DEFAULT, UDAT_DEFAULT, locale.c_str(), u"UTC", -1, nullptr, 0, &status));
    if (U_FAILURE(status) || format == nullptr) {
        return std::nullopt;
    }
    UChar text[64];
    const int32_t n = udat_getSymbols(format.get(), type, index, text, 64, &status);
    if (U_FAILURE(status) || n <= 0 || n >= 64) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n));
}

// ICU's week starts on Sunday at 1; Windows' first day name is Monday's.
int32_t icuWeekday(uint32_t windowsDay) { return static_cast<int32_t>(windowsDay + 1) % 7 + 1; }

// Kinds with a single id are answered in the switch; the day and month names are runs of
// consecutive ids and are tested as ranges after it. A kind found in neither gives nullopt, which
// the caller reports as 0.
std::optional<std::u16string> localeText(const std::string& locale, uint32_t kind) {
    switch (kind) {
    case kLocaleLanguage:
        // The display name covers the whole locale, country included, unlike the language-only
        // calls below.
        return displayText(uloc_getDisplayName, locale, nullptr);
    case kLocaleNativeLanguage:
        // The locale serves as its own display language: "de_DE" gives "Deutsch" here, but
        // "German" for the English kind.
        return displayText(uloc_getDisplayLanguage, locale, locale.c_str());
    case kLocaleCountry:
        return displayText(uloc_getDisplayCountry, locale, nullptr);
    case kLocaleEnglishLanguage:
        return displayText(uloc_getDisplayLanguage, locale, "en");
    case kLocaleEnglishCountry:
        return displayText(uloc_getDisplayCountry, locale, "en");
    case kLocaleDecimal:
        return numberSymbol(locale, UNUM_DECIMAL_SEPARATOR_SYMBOL);
    case kLocaleThousand:
        return numberSymbol(locale, UNUM_GROUPING_SEPARATOR_SYMBOL);
    case kLocaleListSeparator: {
        // Where the decimal mark is a comma, lists are separated by semicolons.
        const std::optional<std::u16string> decimal = numberSymbol(locale, UNUM_DECIMAL_SEPARATOR_SYMBOL);
        // "de_DE" has the decimal mark "," and gets ";", while "en_US" has "." and gets ",".
        // Without a decimal symbol there is no answer rather than a guess.
        return decimal ? std::optional<std::u16string>(*decimal == u"," ? u";" : u",") : std::nullopt;
    }
    case kLocaleMeasure: {
        UErrorCode status = U_ZERO_ERROR;
        const UMeasurementSystem system = ulocdata_getMeasurementSystem(locale.c_str(), &status);
        // "1" stands for the US system and "0" for metric. ICU's separate UK system also falls
        // under "0".
        return U_SUCCESS(status) ? std::optional<std::u16string>(system == UMS_US ? u"1" : u"0") : std::nullopt;
    }
    case kLocaleIsoLanguage:
    case kLocaleIsoCountry: {
        char code[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = kind == kLocaleIsoLanguage
                              ? uloc_getLanguage(locale.c_str(), code, ULOC_FULLNAME_CAPACITY, &status)
                              : uloc_getCountry(locale.c_str(), code, ULOC_FULLNAME_CAPACITY, &status);
        // A locale without a country, such as "de", has length 0 here and so gives no answer. The
        // codes are ASCII, which is why widening them char by char is enough.
        if (U_FAILURE(status) || n <= 0) {
            return std::nullopt;
        }
        return std::u16string(code, code + n);
    }
    case kLocaleName: {
        char tag[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        // Turns ICU's underscore form into a language tag, "en_US" into "en-US". The true asks for
        // strict conversion, so a locale that has no well-formed tag fails instead of losing
        // parts.
        const int32_t n = uloc_toLanguageTag(locale.c_str(), tag, ULOC_FULLNAME_CAPACITY, true, &status);
        if (U_FAILURE(status) || n <= 0) {
            return std::nullopt;
        }
        return std::u16string(tag, tag + n);
    }
    default:
        break;
    }
    // The lower bound has to be tested before the subtraction, since kind is unsigned and would
    // wrap. The offset within the run, 0 to 6, is the Windows day number.
    if (kind >= kLocaleDayName1 && kind < kLocaleDayName1 + 7) {
        return dateSymbol(locale, UDAT_WEEKDAYS, icuWeekday(kind - kLocaleDayName1));
    }
    if (kind >= kLocaleAbbreviatedDayName1 && kind < kLocaleAbbreviatedDayName1 + 7) {
        return dateSymbol(locale, UDAT_SHORT_WEEKDAYS, icuWeekday(kind - kLocaleAbbreviatedDayName1));
    }
    if (kind >= kLocaleMonthName1 && kind < kLocaleMonthName1 + 12) {
        // Month offsets 0 to 11 are already ICU's indexes, so no shift is needed. The standalone
        // form is the name used without a day beside it, which differs from the in-date form in
        // some languages.
        return dateSymbol(locale, UDAT_STANDALONE_MONTHS, static_cast<int32_t>(kind - kLocaleMonthName1));
    }
    if (kind >= kLocaleAbbreviatedMonthName1 && kind < kLocaleAbbreviatedMonthName1 + 12) {
        return dateSymbol(locale, UDAT_STANDALONE_SHORT_MONTHS, static_cast<int32_t>(kind - kLocaleAbbreviatedMonthName1));
    }
    return std::nullopt;
}

}  // namespace

// Finds the ICU locale, then the text, and only then looks at the buffer. Each failure gives 0,
// and out is written only when the whole text fits.
int32_t osGetLocaleInfo(uint32_t locale, uint32_t kind, char16_t* out, int32_t capacity) {
    if (capacity < 0 || (capacity > 0 && out == nullptr)) {
        return 0;
    }
    const std::optional<std::string> icu = icuLocale(locale);
    if (!icu) {
        return 0;
    }
    // The override flag is only a modifier; left in, it would keep kind from matching any case.
    const std::optional<std::u16string> text = localeText(*icu, kind & ~kLocaleNoUserOverride);
    if (!text) {
        return 0;
    }
    // Counts the terminator: "en-US" needs 6. Capacity 0 asks for this size, a capacity of 5 gives
    // 0, and 6 or more copies the text and returns 6.
    const auto needed = static_cast<int32_t>(text->size() + 1);
    if (capacity == 0) {
        return needed;
    }
    if (needed > capacity) {
        return 0;
    }
    std::copy(text->begin(), text->end(), out);
    out[text->size()] = 0;
    return needed;
}
