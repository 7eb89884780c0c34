/*
 * Checks that reseeding the random generator replays the same sequence within 0 to kRandomMax, and
 * that a new thread starts as if seeded with 1.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utils/utils.h"

TEST(Random, SameSeedGivesSameSequenceWithinRange) {
    seedRandom(42);
    std::vector<int32_t> first;
    for (int i = 0; i < 1000; ++i) {
        first.push_back(nextRandom());
        EXPECT_GE(first.back(), 0);
        EXPECT_LE(first.back(), kRandomMax);
    }
    seedRandom(42);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(nextRandom(), first[i]);
    }
}

TEST(Random, StartsLikeTheCLibraryGeneratorSeededWithOne) {
    // The first values of the classic generator with seed 1.
    std::vector<int32_t> values;
    // A new thread has a generator state of its own, untouched by the seed 42 used on the main
    // thread.
    std::thread([&values] {
        for (int i = 0; i < 3; ++i) {
            values.push_back(nextRandom());
        }
    }).join();
    EXPECT_EQ(values, (std::vector<int32_t>{41, 18467, 6334}));
}
