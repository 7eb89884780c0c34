// fileWordChecksum: the weighting of each group of four words, the bytes it
// leaves out, the wrap-around and a file that cannot be opened.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/utils.h"

namespace {

TEST(FileChecksum, EachGroupOfFourWordsAddsItsWeightedSum) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        size_t extraBytes;
        uint32_t expected;
    };
    // The weights are 1, 3, 5 and 7 and start again with each group, so the 2 at the end of the
    // second group adds 14. In the wrapping case 16 x (2^32 - 1) is -16 modulo 2^32, which is
    // 0xFFFFFFF0.
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"shorter than one group", {1, 2, 3}, 3, 0},
        {"one group", {1, 2, 3, 4}, 0, 1 + 6 + 15 + 28},
        {"two groups and spare bytes", {1, 0, 0, 0, 0, 0, 0, 2}, 15, 1 + 14},
        {"wraps around", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 0xFFFFFFF0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        for (uint32_t w : c.words) {
            for (int shift = 0; shift < 32; shift += 8) {
                // Words are stored low byte first.
                bytes.push_back(static_cast<uint8_t>(w >> shift));
            }
        }
        // The spare bytes are not zero, so a sum that wrongly took them in would change.
        bytes.resize(bytes.size() + c.extraBytes, 0x5A);
        writeFileBytes(dir.file("sum.bin"), bytes);
        EXPECT_EQ(fileWordChecksum(dir.wideFile("sum.bin").c_str()), c.expected);
    }
    EXPECT_EQ(fileWordChecksum(dir.wideFile("missing.bin").c_str()), 0u);
}

}  // namespace
