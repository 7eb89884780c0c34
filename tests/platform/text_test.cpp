// UTF-16 <-> UTF-8 at the borders: every plane, surrogate pairs, and what
// broken input turns into.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

// Runs tables of UTF-16 and UTF-8 text through the two converters. Valid text has to come out
// right in both directions, while broken text is tried one way only, because a replacement
// character no longer tells what it replaced.
TEST(Text, ValidTextConvertsBothWays) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string narrow;
    };
    // U+1F600 shows the arithmetic: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D
    // and whose lower ten bits 0x200 give DE00.
    const Case kCases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Zelt 1.0/a b", "Zelt 1.0/a b"},
        {"two bytes", u"caf\u00e9", "caf\xc3\xa9"},
        {"three bytes", u"\u20ac\u30c6", "\xe2\x82\xac\xe3\x83\x86"},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"last code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {"embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16ToUtf8(c.wide), c.narrow);
        EXPECT_EQ(utf8ToUtf16(c.narrow), c.wide);
    }
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string narrow;
    };
    // Only the unpaired unit is replaced. With two highs and a low, the first high becomes EF BF
    // BD (U+FFFD), and the second must still be free to pair with the low.
    const Case kCases[] = {
        {"lone high at end", u"a\xD83D", "a\xef\xbf\xbd"},
        {"lone low", u"\xDE00z", "\xef\xbf\xbdz"},
        {"high before a letter", u"\xD83Dz", "\xef\xbf\xbdz"},
        {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"reversed pair", u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16ToUtf8(c.wide), c.narrow);
    }
}

TEST(Text, InvalidUtf8BecomesReplacementCharactersAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string wide;
    };
    // A broken sequence gives one replacement, not one per byte: the four bytes F4 90 80 80 become
    // a single U+FFFD. A letter after a lead byte is kept. The letter is z because a hex escape
    // would swallow a following a to f.
    const Case kCases[] = {
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"overlong slash", "a\xc0\xafz", u"a\uFFFDz"},
        {"encoded surrogate", "\xed\xa0\x80z", u"\uFFFDz"},
        {"beyond the last code point", "\xf4\x90\x80\x80z", u"\uFFFDz"},
        {"five-byte lead", "\xf8z", u"\uFFFDz"},
        {"lead followed by a letter", "\xc3z", u"\uFFFDz"},
        {"Latin-1 text", "caf\xe9!", u"caf\uFFFD!"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToUtf16(c.narrow), c.wide);
    }

    // A sequence cut at the end leaves only replacements after the good text.
    const std::u16string cut = utf8ToUtf16("ok\xe2\x82");
    // E2 82 are two bytes of a three-byte sequence. The test accepts one or more replacements for
    // them.
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(0, 2), u"ok");
    for (size_t i = 2; i < cut.size(); ++i) {
        EXPECT_EQ(cut[i], u'\uFFFD');
    }
}
