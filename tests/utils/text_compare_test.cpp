// Comparisons, the word search, the interface language and the character classes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "utils/utils.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, because just the sign of such a result has a meaning.
int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TEST(TextCompare, CompareNoCaseFoldsCaseOfAllScripts) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    // The underscore is 0x5F. Against a lower case a (0x61) it comes first, but against an upper
    // case A (0x41) it would come last, so that row fixes the direction of folding. Null compares
    // as an empty text.
    const Case kCases[] = {
        {u"abc", u"ABC", 0},
        {u"ÄÖÜ", u"äöü", 0},
        {u"ΣΑΣ", u"σας", 0},       // final sigma folds with sigma
        {u"a", u"b", -1},
        {u"B", u"a", 1},           // case-sensitive order would say B < a
        {u"_", u"A", -1},          // compared as lower case, as _wcsicmp does
        {u"", u"a", -1},
        {u"abc", u"ab", 1},
        {nullptr, u"", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.a != nullptr ? c.a : u"(null)") + " / " + utf16ToUtf8(c.b));
        EXPECT_EQ(sign(compareNoCase(c.a, c.b)), c.expected);
    }
}

TEST(TextCompare, BoundedComparisonsStopAfterNUnitsOrTheTerminator) {
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    // The calls run while the table is built, and their results are stored. With n of 3 the texts
    // agree, and the fourth unit decides between d and x. A shorter text comes first because its
    // terminator is 0. U+FF21 must count as 65313; as a signed 16-bit value it would be -223 and
    // sort before a.
    const Case kCases[] = {
        {"no case, first 3 equal", compareNoCaseN(u"abcdef", u"ABCxyz", 3), 0},
        {"no case, fourth differs", sign(compareNoCaseN(u"abcdef", u"ABCxyz", 4)), -1},
        {"no case, shorter text first", sign(compareNoCaseN(u"ab", u"ABC", 5)), -1},
        {"no case, n of 0", compareNoCaseN(u"a", u"b", 0), 0},
        {"case, first 2 equal", compareN(u"abc", u"abd", 2), 0},
        {"case, third differs", sign(compareN(u"abc", u"abd", 3)), -1},
        {"case, lower after upper", sign(compareN(u"abc", u"ABC", 3)), 1},
        {"case, equal texts shorter than n", compareN(u"ab", u"ab", 10), 0},
        {"case, units above 0x7FFF are unsigned", sign(compareN(u"\uFF21", u"a", 1)), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(TextCompare, CollationSortsByLanguageRules) {
    EXPECT_LT(compareCollate(u"a", u"B"), 0);         // code units would say B < a
    EXPECT_LT(compareCollate(u"\u00E9t\u00E9", u"fa"), 0);  // é sorts with e
    // Case still makes a difference in compareCollate; the test does not fix which form comes
    // first.
    EXPECT_NE(compareCollate(u"abc", u"ABC"), 0);
    EXPECT_EQ(compareNoCaseCollate(u"abc", u"ABC"), 0);
    EXPECT_LT(compareNoCaseCollate(u"Apple", u"banana"), 0);
    // Ignoring case does not mean ignoring accents, so e and é stay different.
    EXPECT_NE(compareNoCaseCollate(u"e", u"\u00E9"), 0);   // accents still count
    EXPECT_EQ(compareCollate(u"same", u"same"), 0);
}

TEST(TextCompare, CollationGivesTheSameAnswersOnManyThreads) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock. They are read after all
    // threads have been joined.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                // Ignoring case, zebra must come after Apfel and the result be positive; a before
                // b must be negative. Anything else counts as a wrong answer.
                if (compareNoCaseCollate(u"zebra", u"Apfel") <= 0 || compareCollate(u"a", u"b") >= 0) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(TextCompare, FindWordFindsWholeWordsOrAnyMatch) {
    struct Case {
        const char* name;
        const char16_t* text;
        const char16_t* word;
        bool caseSensitive;
        bool wholeWord;
        int32_t start;
        bool found;
        int32_t position;
    };
    // The position is both input and output: it holds the start of the search and receives the
    // match. In "concatenate cat" the first match is inside the word at 3, and the whole word is
    // at 12. Letters on either side prevent a whole-word match, including ä, but a digit does not.
    const Case kCases[] = {
        {"whole word", u"concatenate cat", u"cat", true, true, 0, true, 12},
        {"part of a word", u"concatenate cat", u"cat", true, false, 0, true, 3},
        {"case differs, case-sensitive", u"concatenate CAT", u"cat", true, true, 0, false, -1},
        {"case differs, not case-sensitive", u"concatenate CAT", u"cat", false, true, 0, true, 12},
        {"search from a start position", u"concatenate cat", u"cat", true, false, 4, true, 12},
        {"start position after the last match", u"concatenate cat", u"cat", true, false, 13, false, -1},
        {"digit next to the word is no letter", u"cat1", u"cat", true, true, 0, true, 0},
        {"accented letter next to the word is a letter", u"catä cat", u"cat", true, true, 0, true, 5},
        {"text shorter than the word", u"ca", u"cat", true, false, 0, false, -1},
        {"no match", u"dog", u"cat", false, false, 0, false, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int32_t position = c.start;
        EXPECT_EQ(findWord(c.text, c.word, c.caseSensitive, c.wholeWord, &position), c.found);
        // Without a match the position keeps the start value, so the return value has to be
        // checked before it is used.
        EXPECT_EQ(position, c.found ? c.position : c.start);
    }
    // A null position is allowed; the text is then searched from its beginning.
    EXPECT_TRUE(findWord(u"a cat", u"cat", true, true, nullptr));
}

TEST(TextCompare, HasNonLatin1FindsUnitsAbove255) {
    // U+00FF is 255, the last unit that still counts as Latin-1.
    EXPECT_FALSE(hasNonLatin1(u"plain \u00FF"));
    EXPECT_TRUE(hasNonLatin1(u"a\u0100"));
    EXPECT_TRUE(hasNonLatin1(u"日本"));
    EXPECT_FALSE(hasNonLatin1(u""));
    EXPECT_FALSE(hasNonLatin1(nullptr));
}

// Saves the three locale variables before each test and restores them afterwards. The cached
// language is dropped as well, so a test can set any locale without affecting the next.
class UiLanguage : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The optional keeps an unset variable apart from an empty one. Values are stored in
            // the order of kVariables, and TearDown relies on the same index.
            mSaved.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            set(kVariables[i], mSaved[i] ? mSaved[i]->c_str() : nullptr);
        }
        // The reset comes after the variables are restored, so the next decision is made from the
        // original values.
        resetUiLanguage();
    }
    static void set(const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    std::vector<std::optional<std::string>> mSaved;
};

TEST_F(UiLanguage, JapaneseLocalesChooseJapaneseAndOthersEnglish) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        int32_t expected;
    };
    // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES,
    // LANG. Japanese needs the language ja alone or with the region JP, in any case and with
    // either separator, so ja_KR gives English. A character set behind the point is ignored.
    const Case kCases[] = {
        {nullptr, nullptr, "ja-JP", kLanguageJapanese},
        {nullptr, nullptr, "ja_JP.UTF-8", kLanguageJapanese},
        {nullptr, nullptr, "ja", kLanguageJapanese},
        {"JA_jp.eucJP", nullptr, nullptr, kLanguageJapanese},
        {nullptr, nullptr, "de_DE.UTF-8", kLanguageEnglish},
        {nullptr, nullptr, "en_US", kLanguageEnglish},
        {nullptr, nullptr, "jv_ID", kLanguageEnglish},
        {nullptr, nullptr, "ja_KR", kLanguageEnglish},
        {"de_DE", nullptr, "ja_JP", kLanguageEnglish},     // LC_ALL comes first
        {nullptr, "ja_JP", "en_GB", kLanguageJapanese},    // then LC_MESSAGES
        {"", "", "ja_JP", kLanguageJapanese},              // empty values do not count
        {nullptr, nullptr, nullptr, kLanguageEnglish},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        // Each row needs a new decision; without the reset all rows would get the answer of the
        // first.
        resetUiLanguage();
        EXPECT_EQ(uiLanguage(), c.expected);
    }
}

TEST_F(UiLanguage, DecisionIsKeptUntilReset) {
    set("LC_ALL", "ja_JP.UTF-8");
    resetUiLanguage();
    ASSERT_EQ(uiLanguage(), kLanguageJapanese);
    set("LC_ALL", "de_DE.UTF-8");
    // The variable already names German, but the stored decision still answers.
    EXPECT_EQ(uiLanguage(), kLanguageJapanese);
    resetUiLanguage();
    EXPECT_EQ(uiLanguage(), kLanguageEnglish);
}

TEST(TextCompare, CharacterClassesAreUnicodeAware) {
    EXPECT_TRUE(isLowerChar(u'ä'));
    EXPECT_FALSE(isLowerChar(u'Ä'));
    EXPECT_TRUE(isUpperChar(u'Ä'));
    EXPECT_TRUE(isAlphaChar(u'漢'));
    EXPECT_FALSE(isAlphaChar(u'1'));
    // A digit is no letter but does count as alphanumeric.
    EXPECT_TRUE(isAlnumChar(u'1'));
    EXPECT_FALSE(isAlnumChar(u'-'));
}

TEST(TextCompare, CjkRangesHaveExactBounds) {
    struct Case {
        char16_t c;
        bool cjk;
    };
    // Values on both sides of a limit catch an error by one: 0x2FD5 is inside and 0x2FD6 is
    // outside. The gap from 0x3021 to 0x303F checks that neighbouring ranges were not merged.
    const Case kCases[] = {
        {0x10FF, false}, {0x1100, true}, {0x11FF, true}, {0x1200, false}, {0x2E7F, false},
        {0x2E80, true},  {0x2FD5, true}, {0x2FD6, false}, {0x3021, false}, {0x303F, false},
        {0x3040, true},  {0x31B7, true}, {0x31B8, false}, {0x4E00, true},  {0xA4CF, true},
        {0xA4D0, false}, {0xD7A3, true}, {0xD7A4, false}, {0xF8FF, false}, {0xF900, true},
        {0xFFEF, true},  {0xFFF0, false}, {u'A', false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(isCjkCharacter(c.c), c.cjk);
    }
}

TEST(TextCompare, CjkTextTestAlsoCountsHangzhouNumerals) {
    // A numeral such as 0x3025 makes a text count as CJK although it lies in the gap that
    // isCjkCharacter leaves out. U+3030 lies in the same gap and does not count.
    const char16_t numeral[] = {u'a', 0x3025, 0};
    const char16_t ten[] = {0x3039, 0};
    EXPECT_TRUE(hasCjkCharacter(numeral));
    EXPECT_TRUE(hasCjkCharacter(ten));
    EXPECT_TRUE(hasCjkCharacter(u"Zel 日本"));
    EXPECT_FALSE(hasCjkCharacter(u"Zelt \u3030"));
    EXPECT_FALSE(hasCjkCharacter(nullptr));
}

TEST(TextCompare, CjkCharacterClassCountsBlocksOf256FromTheRangeStart) {
    struct Case {
        char16_t c;
        int32_t expected;
    };
    // The class is the distance from the start of the range, rounded down to a multiple of 256,
    // plus 1. For 0x9FFF the distance from 0x3400 is 0x6BFF, which gives 0x6B00 + 1 = 0x6B01. The
    // values 0x3038 and 0x303A give 0x3001, and characters outside the ranges give 0x3000.
    const Case kCases[] = {
        {0x3400, 1},      {0x34FF, 1},      {0x3500, 0x101},  {0x9FFF, 0x6B01},
        {0xAC00, 1},      {0xAD05, 0x101},  {0x30A5, 1},      {0x3025, 1},
        {0x3038, 0x3001}, {0x303A, 0x3001}, {0x3030, 0x3000}, {u'A', 0x3000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(cjkCharacterClass(c.c), c.expected);
    }
}

TEST(TextCompare, VowelClassSeparatesVowelsAndLatinExtendedB) {
    struct Case {
        char16_t c;
        int32_t expected;
    };
    // Vowels give 1 and other characters 256, with Y and its accented form 0x00FD among the
    // others. From 0x01A0 to 0x01FF the tested limits give 257, and 0x0200 is back at 256.
    const Case kCases[] = {
        {u'a', 1},    {u'U', 1},    {u'b', 256},   {u'Y', 256},   {0x00C6, 1},   {0x00C7, 256},
        {0x00D7, 256}, {0x00F8, 1}, {0x00FD, 256}, {0x0130, 1},   {0x0131, 256}, {0x0173, 1},
        {0x0174, 256}, {0x01A0, 257}, {0x01FF, 257}, {0x0200, 256},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(vowelClass(c.c), c.expected);
    }
}

TEST(TextCompare, ParseIntegersReadsRunsOfDigits) {
    struct Case {
        const char* name;
        const char16_t* text;
        int32_t count;
        std::vector<int32_t> expected;
    };
    // Any character that is no digit separates two runs, and a minus sign is no exception, so "-4"
    // gives 4. A run that is too large is clamped to INT32_MAX and skipped to its end; otherwise
    // its last digits would appear as another value.
    const Case kCases[] = {
        {"three runs", u"a12b345 6", 5, {12, 345, 6}},
        {"count limits the values", u"a12b345 6", 2, {12, 345}},
        {"no digits", u"x-y", 4, {}},
        {"leading zeros", u"007", 1, {7}},
        {"too large for an int", u"99999999999 3", 4, {INT32_MAX, 3}},
        {"digits past fifteen are skipped", u"1234567890123456789 5", 4, {INT32_MAX, 5}},
        {"no minus sign", u"-4", 1, {4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The marker -99 fills all eight slots, more than any row uses, so a write behind the last
        // value shows up.
        std::vector<int32_t> values(8, -99);
        const int32_t filled = parseIntegers(c.text, values.data(), c.count);
        // The test stops here on a wrong count, because the lines below use it as an index.
        ASSERT_EQ(filled, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + filled), c.expected);
        EXPECT_EQ(values[filled], -99);
    }
}

TEST(TextCompare, FixDigitLookalikesReplacesLettersInPlace) {
    // The text is an array and not a pointer to a literal, since the letters are replaced in
    // place.
    char16_t text[] = u"BOoSsZzq Abc";
    // The result is the length of the text, 12, and not the eight letters replaced. B becomes 8, O
    // becomes 0, S becomes 5, Z becomes 2 and q becomes 9, while the A, b and c of the second word
    // stay.
    EXPECT_EQ(fixDigitLookalikes(text), 12);
    EXPECT_EQ(utf16ToUtf8(text), "80055229 Abc");
}
