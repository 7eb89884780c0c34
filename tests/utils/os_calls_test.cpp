// Native-width members over the Linux calls.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "utils/os_calls.h"
#include "utils/utils.h"

namespace {

TEST(OsCalls, RemoveDirectoryAnswersZeroWhenRemoved) {
    // The accented letter makes the path differ between UTF-16 and UTF-8, so a missing conversion
    // inside the member would show.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "os_calls_rmdir_\u00e9";
    // A folder left by an aborted run could still have contents, and a directory with contents
    // cannot be removed by a plain directory removal.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::u16string wide = utf8ToUtf16(folder.string());
    EXPECT_EQ(osRemoveDirectory(wide.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Failure is answered with 1, both for a path that no longer exists and for an empty one.
    EXPECT_EQ(osRemoveDirectory(wide.c_str()), 1);   // gone already
    EXPECT_EQ(osRemoveDirectory(u""), 1);
}

TEST(OsCalls, LoadLibraryTakesAbsolutePathsOnly) {
    Dl_info info{};
    // The function cos serves only as an address inside the math library. dladdr turns it into the
    // file that holds it, so no library folder has to be written into the test.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&cos), &info), 0);
    const std::string libm = info.dli_fname;
    ASSERT_EQ(libm.front(), '/');
    void* handle = osLoadLibrary(utf8ToUtf16(libm).c_str());
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) {
        // The handle is one for dlclose, and closing it balances the load made above.
        dlclose(handle);
    }
    // The dynamic loader could resolve a bare name by itself, all the more for a library already
    // in the process. The null answer therefore has to come from the member's own check of the
    // path.
    const std::string bare = libm.substr(libm.rfind('/') + 1);
    EXPECT_EQ(osLoadLibrary(utf8ToUtf16(bare).c_str()), nullptr);
    EXPECT_EQ(osLoadLibrary(u"./libm.so.6"), nullptr);
    EXPECT_EQ(osLoadLibrary(nullptr), nullptr);
}

std::string gSunk;

TEST(OsCalls, OutputDebugStringGoesToTheDebugStream) {
    setDebugStreamSink([](const char* text, size_t length) { gSunk.append(text, length); });
    // Output is enabled only around the one call, so text from elsewhere does not end up in gSunk.
    // It is switched off again before the sink is taken away.
    gDebugStreamEnabled = 1;
    osOutputDebugString(u"trace \u00e9\n");
    gDebugStreamEnabled = 0;
    setDebugStreamSink(nullptr);
    // U+00E9 arrives as the two UTF-8 bytes C3 A9, and the newline passes through unchanged.
    EXPECT_EQ(gSunk, "trace \xc3\xa9\n");
}

}  // namespace

namespace {

TEST(OsCalls, CompareStringAnswersOneTwoOrThree) {
    struct Case {
        const char16_t* a;
        int32_t countA;
        const char16_t* b;
        int32_t countB;
        uint32_t flags;
        int32_t expected;
    };
    // The answers are 1 for less, 2 for equal, 3 for greater and 0 for failure, as with a null
    // text. "apple" comes before "Banana" although 'B' has the lower code, so the order is not
    // that of code units. A count of -1 reads to the terminator, while 3 keeps the differing X and
    // Y out of the comparison.
    const Case cases[] = {
        {u"apple", -1, u"Banana", -1, 0, 1},
        {u"pear", -1, u"Pear", -1, kCompareIgnoreCase, 2},
        {u"abcX", 3, u"abcY", 3, 0, 2},
        {u"b", -1, u"a", -1, 0, 3},
        {nullptr, -1, u"a", -1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(osCompareString(c.flags, c.a, c.countA, c.b, c.countB), c.expected);
    }
    // Without the flag the two texts only have to differ. Which case sorts first is left open.
    EXPECT_NE(osCompareString(0, u"pear", -1, u"Pear", -1), 2);
}

TEST(OsCalls, StringTypeGivesTheCharacterClasses) {
    // Five characters and the terminator need six results.
    uint16_t types[6] = {};
    ASSERT_TRUE(osGetStringType(kStringTypeClasses, u"A1 ,\t", -1, types));
    // The classes are bits that add up: 'A' is an upper-case letter and also a hexadecimal digit.
    EXPECT_EQ(types[0], kCharUpper | kCharAlpha | kCharHexDigit | kCharDefined);
    EXPECT_EQ(types[1], kCharDigit | kCharHexDigit | kCharDefined);
    EXPECT_EQ(types[2], kCharSpace | kCharBlank | kCharDefined);
    EXPECT_EQ(types[3], kCharPunct | kCharDefined);
    // For the tab and the terminator only the control bit is tested, since other class bits may be
    // set beside it.
    EXPECT_NE(types[4] & kCharControl, 0);
    EXPECT_NE(types[5] & kCharControl, 0);   // the terminator counts with count -1
    EXPECT_FALSE(osGetStringType(2, u"a", -1, types));
}

TEST(OsCalls, DatesAndTimesFollowTheirPictures) {
    // The fields run year, month, day of the week, day, hour, minute, second and millisecond, so
    // this is Saturday, 7 March 2026, 13:05:09.
    const SystemTime time{2026, 3, 6, 7, 13, 5, 9, 0};
    struct Case {
        bool date;
        const char16_t* picture;
        const char16_t* expected;
    };
    // A doubled letter pads to two digits and a single one does not, so day 7 gives "07" or "7".
    // Quoted text is copied as it stands, and a small h counts twelve hours, which turns 13 into
    // 1.
    const Case cases[] = {
        {true, u"dd/MM/yyyy", u"07/03/2026"},
        {true, u"d.M.yy", u"7.3.26"},
        {true, u"'Day' d", u"Day 7"},
        {false, u"HH:mm:ss", u"13:05:09"},
        {false, u"h:mm", u"1:05"},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        const int32_t n = c.date ? osGetDateFormat(0, &time, c.picture, out, 64)
                                 : osGetTimeFormat(0, &time, c.picture, out, 64);
        EXPECT_EQ(std::u16string(out), c.expected);
        // The answer includes the terminator: "07/03/2026" has 10 units and gives 11.
        EXPECT_EQ(n, static_cast<int32_t>(std::u16string(c.expected).size()) + 1);
    }
    char16_t small[4];
    EXPECT_EQ(osGetDateFormat(0, &time, u"dd/MM/yyyy", nullptr, 0), 11);   // the size needed
    EXPECT_EQ(osGetDateFormat(0, &time, u"dd/MM/yyyy", small, 4), 0);      // too small
    // Month 13 and day 0 are out of range. The one-letter picture would fit the buffer, so the 0
    // comes from the date and not from the size.
    const SystemTime bad{2026, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(osGetDateFormat(0, &bad, u"d", small, 4), 0);
    char16_t plain[64];
    // The locale decides the text here, so the test asks only for more than a lone terminator.
    EXPECT_GT(osGetDateFormat(kDateShort, &time, nullptr, plain, 64), 1);   // the locale's own form
}

TEST(OsCalls, DragQueryFileCountsMeasuresAndCopiesADropsPaths) {
    const std::vector<std::u16string> drop{u"/tmp/a.wav", u"/tmp/song.zel"};
    // An index with all bits set asks for the number of paths instead of one path.
    EXPECT_EQ(osDragQueryFile(&drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    // Without a buffer the answer is the length alone, and unlike the date calls it leaves out the
    // terminator.
    EXPECT_EQ(osDragQueryFile(&drop, 1, nullptr, 0), 13u);
    char16_t path[32];
    EXPECT_EQ(osDragQueryFile(&drop, 0, path, 32), 10u);
    EXPECT_EQ(std::u16string(path), u"/tmp/a.wav");
    // Five units hold "/tmp" and the terminator, and the answer is the 4 units copied.
    EXPECT_EQ(osDragQueryFile(&drop, 1, path, 5), 4u);   // cut to the buffer
    EXPECT_EQ(std::u16string(path), u"/tmp");
    EXPECT_EQ(osDragQueryFile(&drop, 2, path, 32), 0u);
    EXPECT_EQ(osDragQueryFile(nullptr, 0, path, 32), 0u);
}

}  // namespace

namespace {

TEST(OsCalls, CharUpperAndLowerMapATextInPlaceOrOneCharacter) {
    char16_t text[] = u"Stra\u00dfe \u00e4\u00c9 x1";
    EXPECT_EQ(osCharUpper(text), text);
    EXPECT_EQ(std::u16string(text), u"STRA\u00dfE \u00c4\u00c9 X1");   // no one-to-two mapping in place
    EXPECT_EQ(osCharLower(text), text);
    EXPECT_EQ(std::u16string(text), u"stra\u00dfe \u00e4\u00e9 x1");
    struct Case {
        char16_t character;
        bool upper;
        char16_t mapped;
    };
    const Case cases[] = {{u'a', true, u'A'}, {u'Z', false, u'z'}, {u'\u00e9', true, u'\u00c9'}, {u'7', true, u'7'}};
    for (const Case& c : cases) {
        // A character code passed in place of an address asks for the mapping of that one
        // character, and the result comes back in the same form. For example, 0xE9 gives 0xC9, and
        // '7' has no other case and stays.
        char16_t* value = reinterpret_cast<char16_t*>(static_cast<uintptr_t>(c.character));
        char16_t* mapped = c.upper ? osCharUpper(value) : osCharLower(value);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped), static_cast<uintptr_t>(c.mapped));
    }
}

TEST(OsCalls, LocaleInfoOfLanguageIds) {
    struct Case {
        uint32_t locale;
        uint32_t kind;
        std::u16string text;
    };
    // Day names count from Monday, so adding 6 reaches Sunday, and month names count from January,
    // so adding 11 reaches December. The measure is "0" for metric and "1" for the US system. The
    // kLocaleNoUserOverride bit may be added to a kind without changing which text is meant.
    const Case cases[] = {
        {0x409, kLocaleDecimal, u"."},
        {0x409, kLocaleThousand, u","},
        {0x409, kLocaleListSeparator, u","},
        {0x409, kLocaleMeasure, u"1"},
        {0x409, kLocaleDayName1, u"Monday"},
        {0x409, kLocaleDayName1 + 6, u"Sunday"},
        {0x409, kLocaleAbbreviatedDayName1 + 2, u"Wed"},
        {0x409, kLocaleMonthName1 + 11, u"December"},
        {0x409, kLocaleAbbreviatedMonthName1, u"Jan"},
        {0x409, kLocaleIsoLanguage, u"en"},
        {0x409, kLocaleIsoCountry, u"US"},
        {0x409, kLocaleName, u"en-US"},
        {0x407, kLocaleDecimal, u","},
        {0x407, kLocaleThousand, u"."},
        {0x407, kLocaleListSeparator, u";"},
        {0x407, kLocaleMeasure | kLocaleNoUserOverride, u"0"},
        {0x407, kLocaleDayName1, u"Montag"},
        {0x407, kLocaleMonthName1 + 2, u"M\u00e4rz"},
        {0x407, kLocaleNativeLanguage, u"Deutsch"},
        {0x407, kLocaleEnglishLanguage, u"German"},
        {0x407, kLocaleEnglishCountry, u"Germany"},
        {0x407, kLocaleName, u"de-DE"},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        EXPECT_EQ(osGetLocaleInfo(c.locale, c.kind, out, 64), static_cast<int32_t>(c.text.size() + 1)) << c.kind;
        EXPECT_EQ(std::u16string(out), c.text) << c.locale << " " << c.kind;
    }
    char16_t out[8];
    EXPECT_EQ(osGetLocaleInfo(0x407, kLocaleDayName1, nullptr, 0), 7);   // "Montag" and the terminator
    // Six units hold the letters of "Montag" but not its terminator, so the call fails instead of
    // cutting the name.
    EXPECT_EQ(osGetLocaleInfo(0x407, kLocaleDayName1, out, 6), 0);
    // A kind that is not known and a language id that is not known both answer 0.
    EXPECT_EQ(osGetLocaleInfo(0x407, 0x7777, out, 8), 0);
    EXPECT_EQ(osGetLocaleInfo(0xFFFF, kLocaleDecimal, out, 8), 0);
    EXPECT_GT(osGetLocaleInfo(kLocaleUserDefault, kLocaleDecimal, out, 8), 1);
}

}  // namespace

namespace {

TEST(OsCalls, FormatMessageResolvesEscapesAndInserts) {
    // Inserts are numbered from 1, so %1 is "take.wav".
    const char16_t* const texts[] = {u"take.wav", u"3", u"\u00e9"};
    struct Case {
        const char16_t* source;
        uint32_t flags;
        std::u16string text;   // empty: refused
    };
    // %n gives a carriage return and a line feed, %r a carriage return alone and %t a tab. A
    // percent sign before another mark or a space gives that character, and %0 ends the text.
    // Inserts are texts, so !s! is accepted while !d! and an unclosed format are refused. With
    // kFormatIgnoreInserts they stay as written.
    const Case cases[] = {
        {u"Cannot open %1.", 0, u"Cannot open take.wav."},
        {u"%2 of %1!s!%n", 0, u"3 of take.wav\r\n"},
        {u"%3%%%t%.%!% x%0 not this", 0, u"\u00e9%\t.! x"},
        {u"Line%rend", 0, u"Line\rend"},
        {u"Kept %1 and %2!d!", kFormatIgnoreInserts, u"Kept %1 and %2!d!"},
        {u"A number %1!d!", 0, u""},
        {u"Unclosed %1!s", 0, u""},
        {u"trailing %", 0, u"trailing %"},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        const uint32_t n = osFormatMessage(kFormatFromString | c.flags, c.source, 0, 0, out, 64, texts);
        EXPECT_EQ(n, c.text.size()) << utf16ToUtf8(c.source);
        // A refused message promises no text, so the buffer is compared only after a success.
        if (n > 0) {
            EXPECT_EQ(std::u16string(out), c.text);
        }
    }
    char16_t small[8];
    // The full text has 21 units and does not fit into 8. The answer is 0, not a shortened
    // message.
    EXPECT_EQ(osFormatMessage(kFormatFromString, u"Cannot open %1.", 0, 0, small, 8, texts), 0u);
    EXPECT_EQ(osFormatMessage(kFormatFromString, u"%1", 0, 0, small, 8, nullptr), 0u);

    char16_t* made = nullptr;
    // With kFormatAllocateBuffer the buffer argument carries the address of a pointer, hence the
    // cast. The member stores its own allocation there, and the caller has to release it with
    // std::free.
    const uint32_t n = osFormatMessage(kFormatFromSystem | kFormatAllocateBuffer, nullptr, ENOENT, 0,
                                       reinterpret_cast<char16_t*>(&made), 0, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made, n), utf8ToUtf16(std::strerror(ENOENT)) + u"\r\n");
    std::free(made);
}

}  // namespace
