// Length-checked text output refuses counts it cannot serve.

#include <gtest/gtest.h>

#include "legacy/text_checked.h"

namespace {

// "Hello" has five characters, so a count of 5 is served and 6 is refused. The counts from 2 to
// the 31st up do not fit an int32_t, so the check has to come before any narrowing. Measuring and
// drawing must agree on each count.
TEST(TextChecked, RefusesCountsOfTwoToTheThirtyFirstAndMore) {
    struct Case {
        int64_t count;
        bool served;
    };
    const Case cases[] = {{0, true},  {3, true},  {5, true},  {6, false},  // past the end
                          {-1, false}, {int64_t{1} << 31, false}, {(int64_t{1} << 31) + 7, false},
                          {INT64_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        int32_t width = -1;
        int32_t height = -1;
        EXPECT_EQ(textExtentChecked(nullptr, u"Hello", c.count, &width, &height), c.served);
        EXPECT_EQ(textOutChecked(nullptr, 0, 0, u"Hello", c.count, 0xFF000000u), c.served);
    }
    int32_t width = 0;
    EXPECT_FALSE(textExtentChecked(nullptr, nullptr, 1, &width, &width));
}

}  // namespace
