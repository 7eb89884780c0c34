// A PNG writer for 8-bit RGBA images: each row filtered by the usual
// smallest-sum choice, the whole compressed by zlib at level 9, so the same
// pixels always give the same bytes.
//
//  offset  size  field
//     0      8   signature 89 50 4E 47 0D 0A 1A 0A
//     8     25   IHDR: width, height (big-endian), depth 8, colour type 6, 0, 0, 0
//    33      n   IDAT: zlib stream of the filtered rows
//  33+n     12   IEND
// (each chunk: length, type, data, CRC-32 of type and data)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "generator.h"

namespace {

// Also the distance back to the same channel of the pixel on the left, which the filters predict
// from.
constexpr int32_t kBytesPerPixel = 4;

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void appendChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    // The length counts the data alone, while the CRC also covers the four type letters. An empty
    // chunk such as IEND therefore has length 0 and a CRC over 4 bytes.
    appendU32(out, static_cast<uint32_t>(data.size()));
    // An index rather than a pointer, because the inserts may move the buffer.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    appendU32(out, static_cast<uint32_t>(crc));
}

uint8_t paeth(int a, int b, int c) {
    // Picks the neighbour nearest to a + b - c, with ties going to a, then b, as a decoder does.
    // For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is
    // returned.
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Row filtered with filter type 0..4 into out (stride bytes).
void filterRow(int type, const uint8_t* row, const uint8_t* above, size_t stride, uint8_t* out) {
    for (size_t i = 0; i < stride; ++i) {
        // Neighbours left, above and above left, taken from the unfiltered rows; those outside the
        // image count as 0.
        const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = (above != nullptr && i >= kBytesPerPixel) ? above[i - kBytesPerPixel] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: break;
        }
        // Wraps modulo 256, which a decoder undoes by adding: 5 - 10 is stored as 251.
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

}  // namespace

bool writePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgba,
              std::string* failure) {
    // The pixels must hold height rows of this many bytes, top row first; the size is not checked
    // here.
    const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
    std::vector<uint8_t> filtered;
    filtered.reserve((stride + 1) * static_cast<size_t>(height));
    std::vector<uint8_t> candidate(stride);
    std::vector<uint8_t> best(stride);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba.data() + static_cast<size_t>(y) * stride;
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        // The largest value lets type 0 win at first, so best is filled before it is used. Later
        // types must be strictly smaller, so a tie keeps the lower type.
        uint64_t bestSum = UINT64_MAX;
        int bestType = 0;
        for (int type = 0; type <= 4; ++type) {
            filterRow(type, row, above, stride, candidate.data());
            uint64_t sum = 0;
            for (uint8_t v : candidate) {
                // Bytes count as signed distances from zero: 251 adds 5, not 251.
                sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(v)));
            }
            if (sum < bestSum) {
                bestSum = sum;
                bestType = type;
                // Keeps the winner without copying; the old bytes now in candidate are overwritten
                // by the next filterRow.
                best.swap(candidate);
            }
        }
        filtered.push_back(static_cast<uint8_t>(bestType));
        filtered.insert(filtered.end(), best.begin(), best.end());
    }

    // Room for the worst case, so one call is enough; compress2 then replaces the value with the
    // size really used.
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, filtered.data(), static_cast<uLong>(filtered.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        *failure = "zlib could not compress the image data of \"" + path + "\"";
        return false;
    }
    compressed.resize(compressedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    appendU32(header, static_cast<uint32_t>(width));
    appendU32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", compressed);
    appendChunk(file, "IEND", {});

    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        *failure = "could not create \"" + path + "\"";
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // Closed even after a short write, so the handle is released. The result counts too, since
    // buffered bytes may fail only when they are flushed here.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        *failure = "could not write \"" + path + "\"";
        return false;
    }
    return true;
}
