/*
 * Checks the counted strings String and NarrowString, and the resource texts, exceptions and
 * diagnostic calls that use them. Many cases compare rep() pointers instead of texts, because the
 * same record proves that nothing was copied or allocated. Text also passes through code pages,
 * number parsers and placeholder substitution, where the cases fix the results for bad or
 * overflowing input. Tests that change the locale, the program folder, the diagnostic hook or the
 * tree reader put them back at their end, since later tests in the process share them.
 */
#include "utils/str.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/exceptions.h"
#include "utils/resid.h"
#include "utils/utils.h"

TEST(SharedString, CopiesShareOneCountedRecord) {
    String first(u"abc");
    const StringRep* rep = first.rep();
    ASSERT_EQ(rep->refCount, 1);
    ASSERT_EQ(rep->inlineText, 1);
    {
        // A copy takes the same record and raises its count from 1 to 2; leaving the block lowers
        // it again.
        String copy(first);
        EXPECT_EQ(copy.rep(), rep);
        EXPECT_EQ(rep->refCount, 2);
    }
    EXPECT_EQ(rep->refCount, 1);
    String assigned;
    assigned = first;
    // Self-assignment must leave the count at 2. Releasing the old record before taking the new
    // one could free the text still in use.
    assigned = assigned;
    EXPECT_EQ(rep->refCount, 2);
}

// Default, empty, null and zero-character construction all end at one static record. Its count
// stays 1 however many strings use it, so it cannot drop to 0 and be freed.
TEST(SharedString, EmptyValuesShareOneUncountedRecord) {
    const StringRep* shared = String::empty().rep();
    for (int i = 0; i < 100; ++i) {
        String a;
        String b(u"");
        String c(static_cast<const char16_t*>(nullptr));
        String d(u'\0');
        EXPECT_EQ(a.rep(), shared);
        EXPECT_EQ(b.rep(), shared);
        EXPECT_EQ(c.rep(), shared);
        EXPECT_EQ(d.rep(), shared);
    }
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(shared->staticText, 1);
    // A fill of 0 units is an allocated empty record, not the shared one.
    String fill(u'x', 0);
    EXPECT_NE(fill.rep(), shared);
    EXPECT_EQ(fill.length(), 0);
}

// The shared empty record is used by both threads at once without a lock. That works because its
// count is not written; a plain increment here could lose updates and leave a value other than 1.
TEST(SharedString, ThreadsMakingEmptyStringsDoNotRace) {
    auto work = [] {
        for (int i = 0; i < 20000; ++i) {
            String a;
            String b(a);
            a = String::empty();
            NarrowString n;
            NarrowString m(n);
        }
    };
    std::thread one(work);
    std::thread two(work);
    one.join();
    two.join();
    EXPECT_EQ(String::empty().rep()->refCount, 1);
}

TEST(SharedString, MeasuresLengthAndHash) {
    String text(u"ab");
    EXPECT_EQ(text.length(), 2);
    // The hash is the exclusive or of the units: 0x61 ^ 0x62 gives 3.
    EXPECT_EQ(text.hash(), 'a' ^ 'b');
    const char16_t cut[] = {u'a', 0, u'b'};
    // The count of 3 is an upper limit, not the length.
    String counted(cut, 3);
    EXPECT_EQ(counted.length(), 1);   // an embedded 0 ends the measure
    NarrowString narrow("\x80" "a");
    // Narrow bytes enter the hash with their sign: 0x80 becomes 0xFFFFFF80, and with 'a' (0x61)
    // the result is 0xFFFFFFE1.
    EXPECT_EQ(narrow.hash(), static_cast<int32_t>(0xFFFFFF80u) ^ 'a');
}

TEST(SharedString, EqualityAndInequalityAgree) {
    String a(u"abc");
    String b(std::u16string_view(u"abc"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    String ab(u"ab");
    String ba(u"ba");
    // Exclusive or ignores order, so "ab" and "ba" collide. Equality may use the hash to rule
    // texts out but has to compare the units when hashes match.
    EXPECT_EQ(ab.hash(), ba.hash());
    EXPECT_FALSE(ab == ba);
    EXPECT_TRUE(ab != ba);
    // Decomposed and composed forms differ in their units: never equal, always different.
    String composed(u"\u00e9");
    String decomposed(u"e\u0301");
    // The two operators must be exact opposites, whatever answer they give for this pair.
    EXPECT_EQ(composed == decomposed, !(composed != decomposed));
    EXPECT_TRUE(String(u"apple") < String(u"banana"));
    // By code units 'Z' (0x5A) would come before 'a' (0x61), so the ordering operators cannot be a
    // plain unit comparison.
    EXPECT_TRUE(String(u"Zebra") >= String(u"apple"));
    EXPECT_TRUE(String(u"HeLLo").equalsNoCase(u"hello"));
    EXPECT_TRUE(NarrowString("abc") == NarrowString("abc"));
    EXPECT_TRUE(NarrowString("ab") != NarrowString("ba"));
    // The narrow comparison folds é and É although they are two-byte UTF-8 sequences, which
    // upper() on a NarrowString leaves alone.
    EXPECT_TRUE(NarrowString("\xc3\xa9t\xc3\xa9").equalsNoCase("\xc3\x89T\xc3\x89"));
}

TEST(SharedString, PositionsOutOfRange) {
    String text(u"hello");
    // Index 5 is the length, one past the last unit; it and negative indexes read as 0 instead of
    // failing.
    EXPECT_EQ(text.at(5), 0);
    EXPECT_EQ(text.at(-1), 0);
    // A start at or past the end gives the shared empty record. A count that is too large is cut
    // to what is left, so mid(3, 100) of "hello" is "lo".
    EXPECT_EQ(text.mid(5).rep(), String::empty().rep());
    EXPECT_EQ(text.mid(9, 2).rep(), String::empty().rep());
    EXPECT_EQ(text.mid(3, 100), String(u"lo"));
    EXPECT_EQ(text.mid(1, 3), String(u"ell"));
    // A search that starts at the length finds nothing and returns -1, while start 3 still finds
    // the second l at 3.
    EXPECT_EQ(text.find(String(u"l"), 5), -1);
    EXPECT_EQ(text.find(String(u"l"), 3), 3);
    EXPECT_EQ(text.find(String(u"lo")), 3);
    EXPECT_EQ(text.indexOf(u'l'), 2);
    EXPECT_EQ(text.lastIndexOf(u'l'), 3);
    EXPECT_EQ(text.indexOf(u'z'), -1);
}

TEST(SharedString, ParsersRefuseCleanly) {
    struct Case {
        const char16_t* text;
        uint32_t hex;
        uint32_t binary;
        int32_t integer;
    };
    // Each parser stops at the first character it cannot use: "101" is 0x101, binary 5 and decimal
    // 101, and "12345678" read as binary is just 1. Values that do not fit are clamped, as with
    // nine hex digits. Leading blanks and a sign are accepted by toInt but end the hex and binary
    // parsers at 0.
    const Case cases[] = {
        {u"ff", 255, 0, 0},
        {u"12345678", 0x12345678, 1, 12345678},
        {u"123456789", 0xFFFFFFFF, 1, 123456789},
        {u"1g", 1, 1, 1},
        {u"", 0, 0, 0},
        {u"101", 0x101, 5, 101},
        {u"  -42x", 0, 0, -42},
        {u"+7", 0, 0, 7},
        {u"99999999999", 0xFFFFFFFF, 0, INT32_MAX},
        {u"-99999999999", 0, 0, INT32_MIN},
        {u"\u0661", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const String s(c.text);
        EXPECT_EQ(s.parseHex(), c.hex);
        EXPECT_EQ(s.parseBinary(), c.binary);
        EXPECT_EQ(s.toInt(), c.integer);
        const std::string narrow(s.view().begin(), s.view().end());
        // Narrowing by truncation is right for ASCII rows but not for U+0661: its low byte is
        // 0x61, the letter a, which parseHex would read as 10.
        if (s.view().find_first_of(u"\u0661") == std::u16string_view::npos) {
            EXPECT_EQ(NarrowString(narrow.c_str()).toInt(), c.integer);
            EXPECT_EQ(NarrowString(narrow.c_str()).parseHex(), c.hex);
        }
    }
    // Thirty-five binary digits exceed 32 bits, so the result is clamped instead of losing its top
    // digits.
    EXPECT_EQ(String(u"11111111111111111111111111111111111").parseBinary(), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(String(u" 2.25xyz").toFloat(), 2.25f);
    // A value too large for a float becomes infinity, and text without a number becomes 0.
    EXPECT_EQ(String(u"1e300").toFloat(), HUGE_VALF);
    EXPECT_EQ(String(u"abc").toFloat(), 0.0f);
}

TEST(SharedString, ToFloatIgnoresTheNumericLocale) {
    // The name is copied because the next setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    TempDir dir;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        // Not installed: build it into a folder of our own from the system's sources.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
        // LOCPATH makes the C library look for locales in the temporary folder, so the folder has
        // to exist until the old locale is back.
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", dir.path().c_str(), 1);
        }
        // If the second attempt fails too, LOCPATH is removed before the skip so that later tests
        // find the system's locales.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            ::unsetenv("LOCPATH");
            GTEST_SKIP() << "de_DE.UTF-8 is not available";
        }
    }
    char point[8];
    std::snprintf(point, sizeof point, "%.1f", 1.5);
    EXPECT_STREQ(point, "1,5");   // the locale is really in force
    // A conversion that followed the locale would expect a comma, stop at the point and return 1.
    EXPECT_EQ(String(u"1.5").toFloat(), 1.5f);
    EXPECT_EQ(NarrowString("1.5").toFloat(), 1.5f);
    // The old locale goes back by its saved name; otherwise later tests would print and parse with
    // a comma.
    std::setlocale(LC_ALL, saved.c_str());
    ::unsetenv("LOCPATH");
}

TEST(SharedString, FloatText) {
    struct Case {
        float value;
        int32_t decimals;
        bool trim;
        const char16_t* text;
    };
    // Trimming removes the zeros behind the point and then the point itself: 2.500 becomes 2.5 and
    // 3.000 becomes 3. With 0 decimals there is no point, so 120 must keep its zero. The value
    // -1.25 is exact in binary, and the tie goes to the even digit, giving -1.2.
    const Case cases[] = {{2.5f, 3, true, u"2.5"}, {3.0f, 3, true, u"3"},     {0.0f, 3, true, u"0"},
                          {2.5f, 3, false, u"2.500"}, {120.0f, 0, true, u"120"}, {-1.25f, 1, false, u"-1.2"}};
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.value, c.decimals, c.trim).view(), std::u16string_view(c.text));
    }
    EXPECT_STREQ(NarrowString(2.5f, 3, true).text(), "2.5");
    EXPECT_EQ(String(int32_t{-12}).view(), u"-12");
    // The value is above INT32_MAX; printed as signed it would read -294967296.
    EXPECT_EQ(String(uint32_t{4000000000u}).view(), u"4000000000");
    EXPECT_EQ(String(true).view(), u"1");
}

TEST(SharedString, ReplaceAndWhiteSpace) {
    String exact(u"%1");
    // When nothing is left, the result is the shared empty record, not a new record of length 0.
    EXPECT_EQ(exact.replaceAll(String(u"%1"), String()).rep(), String::empty().rep());
    String without(u"plain");
    // Without a match the same record comes back, so an unneeded replacement costs no allocation.
    // The calls withoutCR and replaceChar keep the same rule.
    EXPECT_EQ(without.replaceAll(String(u"%1"), String(u"x")).rep(), without.rep());
    EXPECT_EQ(String(u"aXbXc").replaceAll(String(u"X"), String(u"--")).view(), u"a--b--c");
    // Matches do not overlap: the search goes on behind each one, so "aaaa" holds two of "aa" and
    // not three.
    EXPECT_EQ(String(u"aaaa").replaceAll(String(u"aa"), String(u"b")).view(), u"bb");
    EXPECT_EQ(without.withoutCR().rep(), without.rep());
    // Each carriage return goes, including the last one, which has no line feed behind it.
    EXPECT_EQ(String(u"a\r\nb\r").withoutCR().view(), u"a\nb");
    EXPECT_EQ(without.replaceChar(u'z', u'y').rep(), without.rep());
    EXPECT_EQ(String(u"a.b.c").replaceChar(u'.', u'/').view(), u"a/b/c");
    EXPECT_EQ(String(u" \t a b \r\n").trimmed().view(), u"a b");
    // Blanks inside the text go too, where trimmed() takes them from the ends.
    EXPECT_EQ(String(u" \t a b \r\n").withoutSpace().view(), u"ab");
    EXPECT_EQ(String(u"ab cd").findSpace(0), 2);
    EXPECT_EQ(String(u"   x").findNonSpace(1), 3);
    EXPECT_EQ(String(u"    ").findNonSpace(0), -1);
    EXPECT_STREQ(NarrowString("  a b ").trimmed().text(), "a b");
    EXPECT_TRUE(String(u"0123").isDigits());
    // An empty text counts as digits, so a caller that needs a number has to test for empty
    // itself.
    EXPECT_TRUE(String().isDigits());
    EXPECT_FALSE(String(u"12a").isDigits());
}

TEST(SharedString, CaseActsPerUnit) {
    // One unit maps to one unit, so the length cannot change. The letter ß would need two letters
    // in upper case and therefore stays.
    EXPECT_EQ(String(u"straße Ärger").upper().view(), u"STRAßE ÄRGER");
    EXPECT_EQ(String(u"ÉCOLE").lower().view(), u"école");
    // Narrow case acts on ASCII bytes only: UTF-8 sequences stay whole.
    EXPECT_STREQ(NarrowString("\xc3\xa9t\xc3\xa9 ok").upper().text(), "\xc3\xa9T\xc3\xa9 OK");
    EXPECT_TRUE(String::isAlpha(u'é'));
    EXPECT_FALSE(NarrowString::isAlpha('\xc3'));
    // U+3000 is the ideographic space, which an ASCII-only test would miss.
    EXPECT_TRUE(String::isSpace(u'\u3000'));
}

TEST(SharedString, Concatenation) {
    String a(u"ab");
    EXPECT_EQ((a + String(u"cd")).view(), u"abcd");
    EXPECT_EQ((a + u"x").view(), u"abx");
    EXPECT_EQ((a + u'!').view(), u"ab!");
    EXPECT_EQ((u"<" + a).view(), u"<ab");
    a += u'c';
    a += String(u"d");
    EXPECT_EQ(a.view(), u"abcd");
    String out;
    // The target starts on the shared empty record, so the joined text needs a record of its own;
    // writing into the shared one would change all empty strings.
    concatenate(out, a, u"e");
    EXPECT_EQ(out.view(), u"abcde");
}

TEST(SharedString, CodePage1252RoundTripsEveryByte) {
    std::string all;
    // Byte 0 is left out because it would end the text in the pointer-based conversions below.
    // Byte b therefore stands at index b - 1.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::u16string wide = decodeCodePage(all, 0);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
    // Byte 0x81 has no character in code page 1252. It maps to the control unit of the same value,
    // which lets all 255 bytes survive the way back.
    EXPECT_EQ(wide[0x81 - 1], u'\u0081');
    EXPECT_EQ(wide[0x9F - 1], u'\u0178');
    EXPECT_EQ(wide[0xE9 - 1], u'é');
    EXPECT_EQ(encodeCodePage(wide, 0), all);
    EXPECT_EQ(String::fromNarrow(all.c_str(), 0).view(), std::u16string_view(wide));
    EXPECT_STREQ(NarrowString::fromWide(wide.c_str(), 0).text(), all.c_str());
    // A character without a place in the code page becomes one question mark. The surrogate pair
    // counts as one character, so it gives one mark and not two.
    EXPECT_EQ(encodeCodePage(u"a漢\U0001F600b", 0), "a??b");
}

// The second argument selects the encoding: 1 is Mac Roman, 2 is Shift-JIS and -1 is UTF-8, while
// 3 gives the same bytes as 2 for this character.
TEST(SharedString, OtherCodePages) {
    EXPECT_EQ(decodeCodePage("\x8e", 1), u"é");             // Mac Roman
    EXPECT_EQ(encodeCodePage(u"é", 1), "\x8e");
    EXPECT_EQ(decodeCodePage("\x8a\xbf", 2), u"漢");         // Shift-JIS
    EXPECT_EQ(encodeCodePage(u"漢", 2), "\x8a\xbf");
    EXPECT_EQ(encodeCodePage(u"漢", 3), "\x8a\xbf");
    EXPECT_EQ(encodeCodePage(u"é", -1), "\xc3\xa9");
    EXPECT_EQ(String::fromNarrow(nullptr, 0).rep(), String::empty().rep());
}

TEST(SharedString, FromWideKeepsSymbolUnitsAsBytes) {
    // Units of the form U+F0xx keep their low byte whatever the code page: U+F041 becomes 0x41,
    // the letter A. Ordinary characters beside them are converted as usual.
    EXPECT_STREQ(NarrowString::fromWide(u"\uF041\uF042", 2).text(), "AB");
    EXPECT_STREQ(NarrowString::fromWide(u"ab\uF041cd", 0).text(), "abAcd");
    EXPECT_STREQ(NarrowString::fromWide(u"\u00e9\uF0E9", 0).text(), "\xe9\xe9");
    EXPECT_EQ(NarrowString::fromWide(nullptr, 0).length(), 0);
}

TEST(SharedString, NarrowArrays) {
    // An empty string gives null and not an array with just a terminator, so callers must check
    // before reading.
    EXPECT_EQ(String().toNarrowArray(), nullptr);
    int32_t bytes = 0;
    char* text = String(u"é漢").toNarrowArray(&bytes);
    ASSERT_NE(text, nullptr);
    // The count includes the terminator: two bytes for é, three for 漢 and one zero.
    EXPECT_EQ(bytes, 6);
    EXPECT_STREQ(text, "\xc3\xa9\xe6\xbc\xa2");
    // The array belongs to the caller and comes from new[].
    delete[] text;
    String assigned(u"keep");
    // Null leaves the old text in place here, whereas constructing from null gives an empty
    // string.
    assigned.assignNarrow(nullptr);
    EXPECT_EQ(assigned.view(), u"keep");
    assigned.assignNarrow("\xc3\xa9");
    EXPECT_EQ(assigned.view(), u"é");
}

TEST(SharedString, AdoptTakesOwnership) {
    // The array must come from new[] and is not deleted here, because the string takes it over.
    // The text ends at the first 0, and inlineText is 0 since the characters stay in that separate
    // array.
    auto* array = new char16_t[4]{u'x', u'y', 0, u'z'};
    String adopted = String::adopt(array);
    EXPECT_EQ(adopted.view(), u"xy");
    EXPECT_EQ(adopted.rep()->inlineText, 0);
    StringRep* record = String::allocateRep(3);
    // Four units are copied for a length of 3, so the record gets its terminator before it is
    // adopted.
    std::memcpy(record->chars, u"abc", 4 * sizeof(char16_t));
    String ready = String::adopt(record);
    EXPECT_EQ(ready.length(), 3);
    String::selfTest();
    NarrowString::selfTest();
}

TEST(ResourceStrings, PlaceholdersInOnePass) {
    const String args[11] = {String(u"A"), String(u"B"), String(u"C"), String(u"D"), String(u"E"), String(u"F"),
                             String(u"G"), String(u"H"), String(u"I"), String(u"J"), String(u"K")};
    struct Case {
        const char16_t* text;
        uint32_t count;
        const char16_t* result;
    };
    // The longest number within the count wins: with 11 arguments "%10" is J, but with 3 it is
    // "%1" followed by a 0, giving A0. Numbers outside 1 to count stay as text, and so does a
    // percent sign without a digit behind it.
    const Case cases[] = {
        {u"%1 and %2", 2, u"A and B"},
        {u"no placeholder", 1, u"no placeholder"},
        {u"%10 %11 %1", 11, u"J K A"},
        {u"%10", 3, u"A0"},
        {u"100%", 2, u"100%"},
        {u"%0 %3", 2, u"%0 %3"},
        {u"%%1", 1, u"%A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(substitutePlaceholders(c.text, args, c.count), c.result);
    }
    // An argument holding a later placeholder stays text.
    const String tricky[2] = {String(u"%2"), String(u"B")};
    EXPECT_EQ(substitutePlaceholders(u"%1-%2", tricky, 2), u"%2-B");
}

TEST(ResourceStrings, StringTableAndArrays) {
    ResId known(179);
    // GetString hands over a new array that the caller must delete.
    char16_t* text = known.GetString();
    EXPECT_EQ(std::u16string_view(text), u"MIDI files");
    delete[] text;
    EXPECT_EQ(String(known).view(), u"MIDI files");
    EXPECT_STREQ(NarrowString(known).text(), "MIDI files");
    // Comparing with an id compares with the text loaded for it.
    EXPECT_FALSE(String(u"MIDI files") != known);
    // An id without an entry gives an empty string and no error.
    const String missing{ResId(999999)};
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(missing == String::empty());
    // The name uses just the low 16 bits: 0x12345 becomes 0x2345, which is 9029.
    EXPECT_EQ(ResId(0x12345).resourceName().view(), u"#9029");
    EXPECT_EQ(ResId(String(u"icon"), nullptr).resourceName().view(), u"icon");

    StringArray array;
    EXPECT_TRUE(array[0].isEmpty());
    array.add(String(u"one"));
    array.add(String(u"two"));
    array.add(String(u"three"));
    EXPECT_EQ(array.capacity(), 4u);
    // An index past the end gives the last element, and an array without elements gives an empty
    // string, so indexing does not report a wrong index.
    EXPECT_EQ(array[7].view(), u"three");
    StringArray stepped(10);
    stepped.add(String(u"x"));
    EXPECT_EQ(stepped.capacity(), 10u);
}

TEST(ResourceStrings, MissingCustomResources) {
    ResId id(String(u"nothing"), nullptr);
    EXPECT_TRUE(id.loadText(String(u"TEXT")).isEmpty());
    // Both outputs start with values that are not 0, which shows that a failed lookup clears them.
    void* handle = reinterpret_cast<void*>(1);
    uint32_t size = 7;
    EXPECT_EQ(id.lockData(String(u"../x"), &handle, &size), nullptr);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(size, 0u);
    ResId::unlockData(nullptr);
}

TEST(SharedExceptions, MessagesAndCatching) {
    try {
        throw FileOpenWriteFailedException(String(u"(in /x)"));
    } catch (const Exception& e) {
        // The leading blank is the separator placed before the detail; no text stands in front of
        // it here.
        EXPECT_EQ(e.message().view(), u" (in /x)");
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_TRUE(FileSaveFailedException().message().isEmpty());
    EXPECT_EQ(MemException(String(u"m")).message().view(), u"m");
    // The call records the source name and line in globals, where they stay until something writes
    // them again.
    reportError(u"x", "str", 12);
    EXPECT_STREQ(gSourceFile, "str");
    EXPECT_EQ(gSourceLine, 12);
}

TEST(SharedDiagnostics, InertOutlets) {
    // A category that is switched off and a number outside the categories both return 0.
    EXPECT_EQ(diagTrace(u"text", 0), 0);
    EXPECT_EQ(diagTrace(u"text", 99), 0);
    EXPECT_EQ(callDiagnosticHook(1, 2, 3, 4), 0);
    setDiagnosticHook([](intptr_t a, intptr_t b, intptr_t, intptr_t) -> intptr_t { return a + b; });
    // The hook adds its first two arguments, so 3 proves that it was called and that they arrived
    // in order.
    EXPECT_EQ(callDiagnosticHook(1, 2, 3, 4), 3);
    setDiagnosticHook(nullptr);
    // Without a tree reader the getters return the default passed in.
    EXPECT_TRUE(diagGetFlag(0, String(u"key"), true));
    EXPECT_EQ(diagGetNumber(1, String(u"key"), 42), 42);
    loadDiagnosticSettings();
    EXPECT_EQ(gDiagEnabled[0], 0);
    EXPECT_TRUE(diagGetText(0, String(u"missing")).isEmpty());
    setLogFolder(u"/tmp/logs/");
    EXPECT_EQ(std::u16string_view(gDebugLogPath), u"/tmp/logs/debug.log");
    EXPECT_EQ(std::u16string_view(gErrorLogPath), u"/tmp/logs/error.log");
    EXPECT_EQ(heapCheck(), kHeapOk);
    EXPECT_GT(formatDebugText(u"%d", 5), 0);
}

TEST(SharedDiagnostics, TreeReaderSwitchesCategories) {
    // The reader answers for all sections. In the logging section just the key "Unicode" is on,
    // which is category 2; elsewhere each number reads as 7 and replaces the default.
    setDiagnosticTreeReader([](const String& section, const String& key, int32_t* value) {
        if (section == String(u"LoggingSettings")) {
            *value = key == String(u"Unicode") ? 1 : 0;
        } else {
            *value = 7;
        }
        return true;
    });
    loadDiagnosticSettings();
    EXPECT_EQ(gDiagEnabled[2], 1);
    EXPECT_EQ(gDiagEnabled[0], 0);
    EXPECT_EQ(diagGetNumber(3, String(u"n"), 0), 7);
    EXPECT_EQ(diagTrace(u"hello", 2), 1);
    setDiagnosticTreeReader(nullptr);
    // Removing the reader does not undo what was loaded, so the flag is cleared by hand for later
    // tests.
    gDiagEnabled[2] = 0;
}

TEST(SharedDiagnostics, InfoMessageShowsItsTextAsItIs) {
    HeadlessUiHost& host = freshUiHost();
    // The String form takes the text literally. The second call uses a format, so %d becomes 3.
    showInfoMessage(String(u"100% sure %s %d"));
    showInfoMessage(u"%d files", 3);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, u"Message");
    EXPECT_EQ(boxes[0].text, u"100% sure %s %d");
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(boxes[1].text, u"3 files");
}

TEST(ResourceStrings, CustomResourcesAreFilesOfTheResourcesFolder) {
    TempDir dir;
    // The program folder is a global that resource lookup starts from; it is pointed at the
    // temporary folder and restored at the end.
    char16_t saved[256];
    wideCopy(saved, 256, gProgramFolder);
    wideCopy(gProgramFolder, 256, utf8ToUtf16(dir.path() + "/").c_str());
    std::filesystem::create_directories(dir.file("Resources/TEXT"));
    std::filesystem::create_directories(dir.file("Resources/DATA"));
    // A numeric id is looked up as a file named "#5" in a folder named after the type. The five
    // bytes hold two whole units, and the odd last byte is dropped.
    writeFileBytes(dir.file("Resources/TEXT/#5"), {'h', 0, 'i', 0, '!'});
    writeFileBytes(dir.file("Resources/DATA/logo"), {1, 2, 3});

    EXPECT_EQ(ResId(5, nullptr).loadText(String(u"TEXT")).view(), u"hi");   // size / 2 units
    void* handle = nullptr;
    uint32_t size = 0;
    const uint8_t* bytes = ResId(String(u"logo"), nullptr).lockData(String(u"DATA"), &handle, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(bytes[2], 3);
    // The bytes are read before the handle is given back.
    ResId::unlockData(handle);
    // The same name under another type is not found, because the type selects the folder.
    EXPECT_EQ(ResId(String(u"logo"), nullptr).lockData(String(u"TEXT"), &handle, &size), nullptr);
    wideCopy(gProgramFolder, 256, saved);
}
