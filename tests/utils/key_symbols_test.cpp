// Tests of the number-row mapping the script windows' key handlers use.
#include "utils/utils.h"

#include <gtest/gtest.h>

namespace {

TEST(KeySymbols, ShiftedNumberRowCharactersGiveTheirDigits) {
    struct Case {
        int32_t symbol;
        int32_t digit;
    };
    // Keyboard layouts put different characters above the same digit, so several symbols share one
    // result: '&' and '/' both give '7'.
    const Case kCases[] = {
        {'!', '1'}, {'"', '1'}, {'@', '2'}, {'#', '3'}, {163, '3'}, {164, '3'}, {'$', '4'}, {'%', '5'},
        {'^', '6'}, {'&', '7'}, {'/', '7'}, {'*', '8'}, {'(', '9'}, {')', '0'}, {'=', '0'},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.symbol);
        int32_t symbol = c.symbol;
        EXPECT_TRUE(unshiftDigitKey(&symbol));
        EXPECT_EQ(symbol, c.digit);
    }
}

// A false result leaves the value untouched. The plain digit '1' is among these cases, so false
// does not mean that the key is no digit.
TEST(KeySymbols, OtherSymbolsStayAsTheyAre) {
    for (int32_t symbol : {static_cast<int32_t>('a'), static_cast<int32_t>('1'), 0xFFBE, 0}) {
        int32_t value = symbol;
        EXPECT_FALSE(unshiftDigitKey(&value));
        EXPECT_EQ(value, symbol);
    }
}

}  // namespace
