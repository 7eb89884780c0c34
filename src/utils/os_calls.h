// Members of the native-width layer with a Linux counterpart: one road
// whatever the platform detection says, paths and texts in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 0 when the (empty) folder was removed, 1 otherwise.
int32_t osRemoveDirectory(const char16_t* path);
// A shared library by its absolute path (never searched for by a bare or
// relative name); null when refused or not loadable.
void* osLoadLibrary(const char16_t* path);
// The text to the debug stream, flushed.
void osOutputDebugString(const char16_t* text);

// CompareString: 1 less, 2 equal, 3 greater, 0 on bad arguments. Counts
// below 0 read to the terminator; flag 1 ignores case. Collated in the
// user's locale.
constexpr uint32_t kCompareIgnoreCase = 0x1;
int32_t osCompareString(uint32_t flags, const char16_t* a, int32_t countA, const char16_t* b, int32_t countB);

// GetStringType of kind 1 (character classes): one word per unit of the
// text (count below 0: to the terminator, included); false for another kind.
constexpr uint32_t kStringTypeClasses = 1;
constexpr uint16_t kCharUpper = 0x001, kCharLower = 0x002, kCharDigit = 0x004, kCharSpace = 0x008,
                   kCharPunct = 0x010, kCharControl = 0x020, kCharBlank = 0x040, kCharHexDigit = 0x080,
                   kCharAlpha = 0x100, kCharDefined = 0x200;
bool osGetStringType(uint32_t kind, const char16_t* text, int32_t count, uint16_t* types);

// A calendar time as the date and time formatters take it.
struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
constexpr uint32_t kDateShort = 0x1;
constexpr uint32_t kDateLong = 0x2;
constexpr uint32_t kTimeNoSeconds = 0x2;
// GetDateFormat / GetTimeFormat in the user's locale: a picture (d dd ddd
// dddd M MM MMM MMMM y yy yyyy; h hh H HH m mm s ss t tt; 'quoted' text) or,
// without one, the locale's short or long form. Returns the units written
// with the terminator, the units needed when capacity is 0, and 0 when the
// buffer is too small or the time is not valid.
int32_t osGetDateFormat(uint32_t flags, const SystemTime* time, const char16_t* picture, char16_t* out,
                        int32_t capacity);
int32_t osGetTimeFormat(uint32_t flags, const SystemTime* time, const char16_t* picture, char16_t* out,
                        int32_t capacity);

// DragQueryFile over the paths of one drop: index 0xFFFFFFFF counts them;
// a null buffer asks for a path's length (without the terminator);
// otherwise the path is copied, cut to capacity - 1 units, and the units
// copied are returned. 0 for an index past the last path.
uint32_t osDragQueryFile(const std::vector<std::u16string>* drop, uint32_t index, char16_t* buffer,
                         uint32_t capacity);

// CharUpper / CharLower: a value below 0x10000 is one character and its
// mapping is returned as a value; otherwise the text is mapped in place and
// returned.
char16_t* osCharUpper(char16_t* textOrCharacter);
char16_t* osCharLower(char16_t* textOrCharacter);

// GetLocaleInfo of a locale id (kLocaleUserDefault, kLocaleSystemDefault, or
// a Windows language id such as 0x409) for one of the kinds below: the units
// written with the terminator, those needed when capacity is 0, and 0 for an
// unknown locale or kind or a buffer that is too small. Day 1 is Monday.
constexpr uint32_t kLocaleUserDefault = 0x400;
constexpr uint32_t kLocaleSystemDefault = 0x800;
constexpr uint32_t kLocaleNoUserOverride = 0x80000000;   // accepted and ignored
constexpr uint32_t kLocaleLanguage = 0x02;               // "German (Germany)" in the user's language
constexpr uint32_t kLocaleNativeLanguage = 0x04;         // "Deutsch"
constexpr uint32_t kLocaleCountry = 0x06;                // in the user's language
constexpr uint32_t kLocaleListSeparator = 0x0C;
constexpr uint32_t kLocaleMeasure = 0x0D;                // "0" metric, "1" U.S.
constexpr uint32_t kLocaleDecimal = 0x0E;
constexpr uint32_t kLocaleThousand = 0x0F;
constexpr uint32_t kLocaleDayName1 = 0x2A;               // .. 0x30, Monday .. Sunday
constexpr uint32_t kLocaleAbbreviatedDayName1 = 0x31;    // .. 0x37
constexpr uint32_t kLocaleMonthName1 = 0x38;             // .. 0x43
constexpr uint32_t kLocaleAbbreviatedMonthName1 = 0x44;  // .. 0x4F
constexpr uint32_t kLocaleIsoLanguage = 0x59;            // "de"
constexpr uint32_t kLocaleIsoCountry = 0x5A;             // "DE"
constexpr uint32_t kLocaleName = 0x5C;                   // "de-DE"
constexpr uint32_t kLocaleEnglishLanguage = 0x1001;      // "German"
constexpr uint32_t kLocaleEnglishCountry = 0x1002;       // "Germany"
int32_t osGetLocaleInfo(uint32_t locale, uint32_t kind, char16_t* out, int32_t capacity);

// FormatMessage of a system message (the errno value's text followed by
// "\r\n") or of a caller's text. Escapes: %0 ends the text, %n "\r\n", %r
// CR, %t tab, %% %. %! %space the character; %1 .. %99 insert texts from
// arguments (an array of texts; "!s!" may follow the number, other formats
// are refused) unless kFormatIgnoreInserts keeps them as they are. The
// units stored without the terminator, 0 on failure (errno set). With
// kFormatAllocateBuffer, buffer is a char16_t** that receives a malloc'd
// text of at least size units (freed by free()); otherwise the text must fit
// size units with its terminator.
constexpr uint32_t kFormatAllocateBuffer = 0x100;
constexpr uint32_t kFormatIgnoreInserts = 0x200;
constexpr uint32_t kFormatFromString = 0x400;
constexpr uint32_t kFormatFromSystem = 0x1000;
constexpr uint32_t kFormatArgumentArray = 0x2000;
uint32_t osFormatMessage(uint32_t flags, const char16_t* source, uint32_t messageId, uint32_t languageId,
                         char16_t* buffer, uint32_t size, const char16_t* const* arguments);
