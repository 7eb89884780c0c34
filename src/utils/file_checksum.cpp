// fileWordChecksum: a weighted sum over a file's 32-bit words, which the skin
// loader and the script store compare with values of their own. Owns nothing.
#include <algorithm>
#include <vector>

#include "utils/utils.h"

// Sums the file in groups of four little-endian words, reading up to 64 KiB at a time, with
// wraparound at 32 bits. Bytes after the last whole 16-byte group are ignored: a 40-byte file
// counts as two groups. The result is 0 when the file cannot be opened, its size is unknown or it
// is shorter than 16 bytes.
uint32_t fileWordChecksum(const char16_t* path) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return 0;
    }
    constexpr uint32_t kGroupBytes = 16;
    constexpr uint32_t kGroupsPerRead = 4096;
    const uint32_t size = fileSize(file);
    uint32_t groupsLeft = size == 0xFFFFFFFFu ? 0 : size / kGroupBytes;
    std::vector<uint8_t> block(kGroupBytes * kGroupsPerRead);
    uint32_t sum = 0;
    while (groupsLeft > 0) {
        const uint32_t groups = std::min(groupsLeft, kGroupsPerRead);
        // readBytes returns the bytes it could not deliver, so a short block adds nothing.
        if (readBytes(file, block.data(), groups * kGroupBytes) != 0) {
            break;
        }
        for (uint32_t g = 0; g < groups; ++g) {
            const uint8_t* at = block.data() + g * kGroupBytes;
            uint32_t words[4];
            for (int w = 0; w < 4; ++w) {
                words[w] = static_cast<uint32_t>(at[4 * w]) | static_cast<uint32_t>(at[4 * w + 1]) << 8 |
                           static_cast<uint32_t>(at[4 * w + 2]) << 16 |
                           static_cast<uint32_t>(at[4 * w + 3]) << 24;
            }
            // Words 1, 2, 3, 4 add 1 + 6 + 15 + 28 = 50.
            sum += words[0] + 3 * words[1] + 5 * words[2] + 7 * words[3];
        }
        groupsLeft -= groups;
    }
    (void)closeFile(file);
    return sum;
}
