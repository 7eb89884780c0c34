// Lower-casing and copying terminated wide texts.
#include <gtest/gtest.h>

#include "utils/wide_case.h"

TEST(WideCase, LowerCasesInPlaceAndReturnsLength) {
    char16_t text[] = u"Acoustic GRAND Piano \u00C9\u0130 \U0001D400";
    const int32_t length = lowerCaseText(text);
    // The length counts UTF-16 units without the terminator, so the astral letter adds two.
    EXPECT_EQ(length, static_cast<int32_t>(std::u16string(text).size()));
    // U+0130 maps to plain i; the astral letter's surrogates stay untouched.
    EXPECT_EQ(std::u16string(text), u"acoustic grand piano \u00E9i \U0001D400");
}

TEST(WideCase, EmptyTextIsLengthZero) {
    char16_t text[] = u"";
    EXPECT_EQ(lowerCaseText(text), 0);
    // The filler would reveal any write past the terminator, which goes to index 0.
    char16_t copy[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(copyText(text, copy), 0);
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(copy[1], u'x');
}

TEST(WideCase, CopyIncludesTerminatorAndNothingMore) {
    char16_t copy[8];
    for (char16_t& unit : copy) {
        unit = u'#';
    }
    EXPECT_EQ(copyText(u"Bb7", copy), 3);
    EXPECT_EQ(std::u16string(copy), u"Bb7");
    // Three characters and the terminator fill indexes 0 to 3, so index 4 must keep its filler.
    EXPECT_EQ(copy[4], u'#');
}
