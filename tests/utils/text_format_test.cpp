// formatWide: the Windows wide printf meanings, the bounded buffer and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "utils/utils.h"

namespace {

// Runs formatWide over tables of cases and compares both the text and the returned length, which
// counts UTF-16 units without the terminator. Each table entry wraps its call in a function taking
// only a buffer and a count, so one loop can run calls with different variadic arguments, and the
// cutting test can repeat the same call with smaller counts. Results are turned into UTF-8 for
// comparing, so that a failure prints readable text.
std::string narrow(const std::u16string& text) { return utf16ToUtf8(text); }

// Each case formats into a large buffer; the expected text and its length
// must come back.
struct FormatCase {
    const char* name;
    const char16_t* expected;
    // A plain function pointer, so the lambdas cannot capture; each carries its format and
    // arguments itself.
    int (*run)(char16_t* buffer, size_t count);
};

const FormatCase kFormatCases[] = {
    {"wide text by %s", u"<Grüße>", [](char16_t* b, size_t n) { return formatWide(b, n, u"<%s>", u"Grüße"); }},
    {"narrow UTF-8 text by %S", u"<Grüße>", [](char16_t* b, size_t n) { return formatWide(b, n, u"<%S>", "Gr\xC3\xBC\xC3\x9F" "e"); }},
    {"wide text by %ls", u"ab", [](char16_t* b, size_t n) { return formatWide(b, n, u"%ls", u"ab"); }},
    {"narrow text by %hs", u"ab", [](char16_t* b, size_t n) { return formatWide(b, n, u"%hs", "ab"); }},
    {"wide text by %lS", u"ab", [](char16_t* b, size_t n) { return formatWide(b, n, u"%lS", u"ab"); }},
    {"wide character by %c", u"[ä]", [](char16_t* b, size_t n) { return formatWide(b, n, u"[%c]", u'ä'); }},
    {"narrow character by %C", u"[x]", [](char16_t* b, size_t n) { return formatWide(b, n, u"[%C]", 'x'); }},
    {"wide character by %lc", u"漢", [](char16_t* b, size_t n) { return formatWide(b, n, u"%lc", u'漢'); }},
    {"narrow character by %hc", u"y", [](char16_t* b, size_t n) { return formatWide(b, n, u"%hc", 'y'); }},
    {"null wide text", u"(null)", [](char16_t* b, size_t n) { return formatWide(b, n, u"%s", static_cast<const char16_t*>(nullptr)); }},
    {"null narrow text", u"(null)", [](char16_t* b, size_t n) { return formatWide(b, n, u"%S", static_cast<const char*>(nullptr)); }},
    {"text right-aligned in a width", u"   ab|", [](char16_t* b, size_t n) { return formatWide(b, n, u"%5s|", u"ab"); }},
    {"text left-aligned in a width", u"ab   |", [](char16_t* b, size_t n) { return formatWide(b, n, u"%-5s|", u"ab"); }},
    {"text padded with zeros", u"000ab", [](char16_t* b, size_t n) { return formatWide(b, n, u"%05s", u"ab"); }},
    {"text cut by a precision", u"ab", [](char16_t* b, size_t n) { return formatWide(b, n, u"%.2s", u"abcdef"); }},
    {"precision on a text without terminator", u"abc", [](char16_t* b, size_t n) {
         // There is no zero after the third unit, so formatWide must stop at the precision and not
         // look for a terminator beyond it.
         static const char16_t kUnterminated[3] = {u'a', u'b', u'c'};
         return formatWide(b, n, u"%.3s", kUnterminated);
     }},
    {"narrow precision never splits a character", u"aü", [](char16_t* b, size_t n) { return formatWide(b, n, u"%.4S", "a\xC3\xBC\xC3\xBC"); }},
    {"signed decimal", u"-42 7", [](char16_t* b, size_t n) { return formatWide(b, n, u"%d %i", -42, 7); }},
    {"plus and space flags", u"+5 | 5", [](char16_t* b, size_t n) { return formatWide(b, n, u"%+d |% d", 5, 5); }},
    {"zero padding after the sign", u"-0042", [](char16_t* b, size_t n) { return formatWide(b, n, u"%05d", -42); }},
    {"left-aligned number", u"42   |", [](char16_t* b, size_t n) { return formatWide(b, n, u"%-5d|", 42); }},
    {"integer precision", u"00000042", [](char16_t* b, size_t n) { return formatWide(b, n, u"%.8d", 42); }},
    {"unsigned, hex and octal", u"4294967295 ff FF 0xff 10 010", [](char16_t* b, size_t n) {
         // The # flag adds 0x to hex and a leading 0 to octal: 255 gives 0xff and 8 gives 010.
         return formatWide(b, n, u"%u %x %X %#x %o %#o", 0xFFFFFFFFu, 255u, 255u, 255u, 8u, 8u);
     }},
    {"short and char lengths cut the value", u"4464 44 1", [](char16_t* b, size_t n) {
         // Only the low bits count: 70000 - 65536 = 4464 for 16 bits, 300 - 256 = 44 for 8 bits,
         // and 65537 - 65536 = 1.
         return formatWide(b, n, u"%hd %hhd %hu", 70000, 300, 65537);
     }},
    {"l is 32 bits as on Windows", u"-1 4294967295", [](char16_t* b, size_t n) {
         // The arguments have fixed 32-bit types because long is 64 bits wide on Linux, while
         // formatWide reads only 32 for l.
         return formatWide(b, n, u"%ld %lu", int32_t{-1}, uint32_t{0xFFFFFFFFu});
     }},
    {"64-bit lengths", u"-9223372036854775808 18446744073709551615 -5 123456789012", [](char16_t* b, size_t n) {
         return formatWide(b, n, u"%lld %llu %I64d %I64u", INT64_MIN, UINT64_MAX, int64_t{-5}, uint64_t{123456789012});
     }},
    {"I32, I, z, j and t lengths", u"-7 10000000000 10000000000 -3 -4", [](char16_t* b, size_t n) {
         return formatWide(b, n, u"%I32d %Iu %zu %jd %td", int32_t{-7}, size_t{10000000000}, size_t{10000000000},
                           intmax_t{-3}, ptrdiff_t{-4});
     }},
    {"sixteen hex digits", u"00000000deadbeef", [](char16_t* b, size_t n) { return formatWide(b, n, u"%016llx", 0xDEADBEEFull); }},
    {"width and precision from arguments", u"    42|3.142|", [](char16_t* b, size_t n) {
         // Each star takes an int ahead of the value it applies to: 6 is the width for 42, then 3
         // the precision for 3.14159.
         return formatWide(b, n, u"%*d|%.*f|", 6, 42, 3, 3.14159);
     }},
    {"negative width argument aligns left", u"42    |", [](char16_t* b, size_t n) { return formatWide(b, n, u"%*d|", -6, 42); }},
    {"negative precision argument is ignored", u"abcdef", [](char16_t* b, size_t n) { return formatWide(b, n, u"%.*s", -1, u"abcdef"); }},
    {"floating point conversions", u"3.141590 1.234568e+04 1.234568E+04 0.0001 1E-10 0x1p+0", [](char16_t* b, size_t n) {
         // The general form stays in plain notation down to an exponent of -4, so 0.0001 is
         // written out, while 1e-10 gets an exponent.
         return formatWide(b, n, u"%f %e %E %g %G %a", 3.14159, 12345.678, 12345.678, 0.0001, 1e-10, 1.0);
     }},
    {"floating point width and flags", u"05.25|+3|  2.5", [](char16_t* b, size_t n) {
         // 5.25 takes four characters, so the zero flag adds one 0 to reach the width of five; 2.5
         // takes three and gets two spaces.
         return formatWide(b, n, u"%05.2f|%+.0f|%5.1f", 5.25, 3.0, 2.5);
     }},
    {"upper-case infinity by %F", u"INF", [](char16_t* b, size_t n) { return formatWide(b, n, u"%F", HUGE_VAL); }},
    {"long double by %Lf", u"0.50", [](char16_t* b, size_t n) { return formatWide(b, n, u"%.2Lf", 0.5L); }},
    {"pointer in upper-case digits", u"00000000000ABCDE", [](char16_t* b, size_t n) {
         // Sixteen digits without a 0x prefix: the five digits of the value follow eleven zeros.
         return formatWide(b, n, u"%p", reinterpret_cast<void*>(uintptr_t{0xABCDE}));
     }},
    {"percent sign", u"100%", [](char16_t* b, size_t n) { return formatWide(b, n, u"%d%%", 100); }},
};

}  // namespace

TEST(TextFormat, ConversionsFollowTheWindowsWideMeanings) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.name);
        // Larger than every expected text, so no case here is cut.
        char16_t buffer[256];
        const int written = c.run(buffer, std::size(buffer));
        EXPECT_EQ(narrow(buffer), narrow(c.expected));
        EXPECT_EQ(written, static_cast<int>(wideLength(c.expected)));
    }
}

TEST(TextFormat, FourDigitsFitACountOfFive) {
    char16_t buffer[5];
    // Four digits and the terminator fill the count exactly, which still counts as fitting.
    EXPECT_EQ(formatWide(buffer, 5, u"%04x", 0x1234), 4);
    EXPECT_EQ(narrow(buffer), "1234");
}

// Every count from 1 to one past the full length: the text is cut to count - 1
// units, terminated, -1 is returned when it did not fit, and nothing past
// count is touched.
TEST(TextFormat, TextThatDoesNotFitIsCutTerminatedAndReportedAsMinusOne) {
    struct CutCase {
        const char* name;
        int (*run)(char16_t* buffer, size_t count);
    };
    const CutCase kCases[] = {
        {"literal text", [](char16_t* b, size_t n) { return formatWide(b, n, u"abcdefghij"); }},
        {"wide text with padding", [](char16_t* b, size_t n) { return formatWide(b, n, u"x%8s|%-6s|", u"abc", u"de"); }},
        {"narrow text", [](char16_t* b, size_t n) { return formatWide(b, n, u"%S!", "Gr\xC3\xBC\xC3\x9F" "e"); }},
        {"numbers", [](char16_t* b, size_t n) { return formatWide(b, n, u"%d:%08.3f:%#x", -123456, 2.5, 0xBEEFu); }},
        {"zero-padded text", [](char16_t* b, size_t n) { return formatWide(b, n, u"%09s", u"ab"); }},
    };
    // A unit that none of the cases produces, so a write past the count cannot go unnoticed.
    constexpr char16_t kCanary = 0xBEEF;
    for (const CutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        char16_t full[128];
        const int fullLength = c.run(full, std::size(full));
        // A failed reference run must stop here: -1 would make the loop bound below wrap to 0, and
        // no count would be tried at all.
        ASSERT_GT(fullLength, 0);
        const std::u16string reference(full);
        // For the ten units of "abcdefghij" this tries 1 to 11: count 1 leaves only the
        // terminator, count 4 keeps "abc" and gives -1, and count 11 is the first to hold
        // everything and return 10.
        for (size_t count = 1; count <= static_cast<size_t>(fullLength) + 1; ++count) {
            SCOPED_TRACE(count);
            char16_t buffer[128];
            // Filled anew for each count, since the units kept by one run would otherwise hide a
            // stray write in the next.
            std::fill(std::begin(buffer), std::end(buffer), kCanary);
            const int written = c.run(buffer, count);
            const size_t kept = std::min(count - 1, reference.size());
            EXPECT_EQ(narrow(buffer), narrow(reference.substr(0, kept)));
            EXPECT_EQ(written, count > reference.size() ? fullLength : -1);
            // Starts at `count` because unit count - 1 may hold the terminator.
            for (size_t i = count; i < std::size(buffer); ++i) {
                ASSERT_EQ(buffer[i], kCanary) << "unit " << i << " written past the count";
            }
        }
    }
}

TEST(TextFormat, ZeroCountWritesNothing) {
    char16_t buffer[2] = {u'q', u'q'};
    // With a count of zero there is no room even for a terminator, so the buffer stays as it was.
    EXPECT_EQ(formatWide(buffer, 0, u"abc"), -1);
    EXPECT_EQ(buffer[0], u'q');
}

TEST(TextFormat, FormatErrorsGiveMinusOneAndAnEmptyText) {
    struct ErrorCase {
        const char* name;
        int (*run)(char16_t* buffer, size_t count);
    };
    const ErrorCase kCases[] = {
        {"unknown conversion", [](char16_t* b, size_t n) { return formatWide(b, n, u"ab%k", 1); }},
        {"%n never writes through its argument", [](char16_t* b, size_t n) {
             static int sink = 99;
             const int written = formatWide(b, n, u"ab%n", &sink);
             // Checked inside the lambda because the loop below sees only the returned value and
             // the buffer.
             EXPECT_EQ(sink, 99);
             return written;
         }},
        {"format ends after %", [](char16_t* b, size_t n) { return formatWide(b, n, u"abc%"); }},
        {"format ends inside a conversion", [](char16_t* b, size_t n) { return formatWide(b, n, u"abc%-5"); }},
        {"width beyond an int", [](char16_t* b, size_t n) { return formatWide(b, n, u"%99999999999d", 1); }},
    };
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts with a non-zero unit so that an empty text can only come from formatWide writing
        // the terminator.
        char16_t buffer[32] = {u'x'};
        EXPECT_EQ(c.run(buffer, std::size(buffer)), -1);
        // Unlike a cut, an error also drops the text ahead of the bad conversion: "ab%k" leaves
        // nothing, not "ab".
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST(TextFormat, FormatWideStringHasNoLimit) {
    const std::u16string longText(5000, u'w');
    const std::u16string result = formatWideString(u"%s|%300d|%S", longText.c_str(), 7, "end");
    // Width 300 puts 299 spaces before the 7, so the whole text has 5000 + 1 + 300 + 1 + 3 = 5305
    // units.
    EXPECT_EQ(result, longText + u"|" + std::u16string(299, u' ') + u"7|end");
    // There is no count to return here, so a format error shows only as an empty string.
    EXPECT_EQ(formatWideString(u"%q"), u"");
}
