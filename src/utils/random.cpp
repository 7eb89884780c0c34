// The program's own seedable generator in the manner of the C library's rand():
// 0..32767, one state per thread so threads never disturb each other's sequence.
#include "utils/utils.h"

namespace {

// The classic linear congruential step; the state starts at 1 as rand()'s does.
constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;
thread_local uint32_t tRandomState = 1;

}  // namespace

void seedRandom(uint32_t seed) { tRandomState = seed; }

int32_t nextRandom() {
    tRandomState = tRandomState * kMultiplier + kIncrement;
    return static_cast<int32_t>((tRandomState >> 16) & kRandomMax);
}
