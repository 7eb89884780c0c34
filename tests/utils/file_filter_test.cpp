// The file choosers' filter lists.
#include <string>

#include <gtest/gtest.h>

#include "utils/file_filter.h"
#include "utils/utils.h"

TEST(FileFilter, TwoFiltersLeaveFourTextsAndAClosingTerminator) {
    char16_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    int32_t length = 0;
    char16_t a[32] = u"A";
    char16_t b[32] = u"B";
    ASSERT_TRUE(appendFileFilterText(buffer, 64, a, 32, u"*.a", &length));
    ASSERT_TRUE(appendFileFilterText(buffer, 64, b, 32, u"*.b", &length));
    EXPECT_EQ(length, 24);
    EXPECT_EQ(std::u16string(buffer, 25), std::u16string(u"A (*.a)\0*.a\0B (*.b)\0*.b\0\0", 25));
    // The descriptions were extended in place.
    EXPECT_EQ(std::u16string(a), u"A (*.a)");
}

TEST(FileFilter, StringTableDescriptionsAndFullBuffersAreRefused) {
    char16_t buffer[80];
    int32_t length = 0;
    ASSERT_TRUE(appendFileFilter(buffer, 80, 183, u"*.wav", &length));
    EXPECT_EQ(std::u16string(buffer), std::u16string(resourceString(183)) + u" (*.wav)");
    // A filter that does not fit leaves the list as it was.
    const int32_t before = length;
    char16_t small[12];
    int32_t smallLength = 0;
    EXPECT_FALSE(appendFileFilter(small, 12, 183, u"*.wav", &smallLength));
    EXPECT_EQ(smallLength, 0);
    EXPECT_EQ(length, before);
}
