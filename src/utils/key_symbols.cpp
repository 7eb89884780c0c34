// Key symbols: the digits behind the shifted characters of the number row,
// on the keyboard layouts the script windows' key handlers meet.
#include "utils/utils.h"

#include <iterator>

namespace {

struct ShiftedDigit {
    int32_t symbol;   // the shifted character's key symbol (its Latin-1 code)
    char digit;
};

constexpr int32_t kPoundSign = 163;
constexpr int32_t kCurrencySign = 164;

constexpr ShiftedDigit kShiftedDigits[] = {
    {'!', '1'}, {'"', '1'}, {'@', '2'}, {'#', '3'}, {kPoundSign, '3'}, {kCurrencySign, '3'},
    {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'}, {'/', '7'},        {'*', '8'},
    {'(', '9'}, {')', '0'}, {'=', '0'},
};

}  // namespace

bool unshiftDigitKey(int32_t* keySymbol) {
    for (const ShiftedDigit& entry : kShiftedDigits) {
        if (*keySymbol == entry.symbol) {
            *keySymbol = entry.digit;
            return true;
        }
    }
    return false;
}
