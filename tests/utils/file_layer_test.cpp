// The file layer: byte layouts of every writer and their readers, with and
// without memory buffers (also buffers so small that every value crosses a
// refill or a flush), reads past the end, texts cut to their buffers, the
// buffer table's limit, flush failures, the per-thread error record and the
// whole-file operations.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"
#include "utils/utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string wide(const std::string& path) { return utf8ToUtf16(path); }

// The false switches off the message box for a failed open, so a failure shows up as a null result
// for the caller to check. Without a size the file gets no memory buffer.
FILE* openPathFile(const std::string& path, int32_t mode, uint32_t bufferSize = 0) {
    return openFile(wide(path).c_str(), mode, false, bufferSize);
}

// How a case's file is buffered: 0 = no buffer.
struct Buffering {
    const char* name;
    uint32_t size;
};
// Tests loop over these to ask for the same results however the bytes travel. The largest buffer
// holds the short test files whole, so a written file reaches the disk only when it is closed.
const Buffering kBufferings[] = {
    {"unbuffered", 0},
    {"buffer of 3 bytes", 3},   // odd: values and wide units cross refills and flushes
    {"buffer of 64 KiB", 0x10000},
};

// The write function must store exactly the listed bytes and the reader must take exactly as many,
// because the test repeats each in a row and expects the repeats to join without gaps.
struct RoundTrip {
    const char* name;
    std::function<void(FILE*)> write;
    Bytes bytes;                          // what one write stores
    std::function<void(FILE*)> readBack;  // reads one value and checks it
};

// The byte values within a number mostly differ, so a swapped order is seen. U16LE and U24LE are
// handed values that are too wide: 0xABCD1234 must be cut to 0x1234 and 0x99123456 to 0x123456.
std::vector<RoundTrip> roundTrips() {
    return {
        {"U16LE", [](FILE* f) { writeU16LE(f, 0xABCD1234); }, {0x34, 0x12},
         [](FILE* f) { EXPECT_EQ(readU16LE(f), 0x1234); }},
        {"U16BE", [](FILE* f) { writeU16BE(f, 0x1234); }, {0x12, 0x34},
         [](FILE* f) { EXPECT_EQ(readU16BE(f), 0x1234); }},
        {"U24LE", [](FILE* f) { writeU24LE(f, 0x99123456); }, {0x56, 0x34, 0x12},
         [](FILE* f) { EXPECT_EQ(readU24LE(f), 0x123456); }},
        {"U24BE", [](FILE* f) { writeU24BE(f, 0x07A120); }, {0x07, 0xA1, 0x20},
         [](FILE* f) { EXPECT_EQ(readU24BE(f), 0x07A120); }},
        {"U32LE", [](FILE* f) { writeU32LE(f, 0x89ABCDEF); }, {0xEF, 0xCD, 0xAB, 0x89},
         [](FILE* f) { EXPECT_EQ(readU32LE(f), 0x89ABCDEFu); }},
        {"U32BE", [](FILE* f) { writeU32BE(f, 0x89ABCDEF); }, {0x89, 0xAB, 0xCD, 0xEF},
         [](FILE* f) { EXPECT_EQ(readU32BE(f), 0x89ABCDEFu); }},
        {"I32LE", [](FILE* f) { writeI32LE(f, -2); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](FILE* f) { EXPECT_EQ(readI32LE(f), -2); }},
        {"U64LE", [](FILE* f) { writeU64LE(f, 0x0102030405060708); },
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
         [](FILE* f) { EXPECT_EQ(readU64LE(f), 0x0102030405060708u); }},
        {"U64BE", [](FILE* f) { writeU64BE(f, 0x0102030405060708); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         [](FILE* f) { EXPECT_EQ(readU64BE(f), 0x0102030405060708u); }},
        {"FloatLE", [](FILE* f) { writeFloatLE(f, 1.5f); }, {0x00, 0x00, 0xC0, 0x3F},
         [](FILE* f) { EXPECT_EQ(readFloatLE(f), 1.5f); }},
        {"FloatBE", [](FILE* f) { writeFloatBE(f, -2.0f); }, {0xC0, 0x00, 0x00, 0x00},
         [](FILE* f) { EXPECT_EQ(readFloatBE(f), -2.0f); }},
        {"DoubleLE", [](FILE* f) { writeDoubleLE(f, 1.5); }, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
         [](FILE* f) { EXPECT_EQ(readDoubleLE(f), 1.5); }},
        {"DoubleBE", [](FILE* f) { writeDoubleBE(f, -0.25); }, {0xBF, 0xD0, 0, 0, 0, 0, 0, 0},
         [](FILE* f) { EXPECT_EQ(readDoubleBE(f), -0.25); }},
        {"Int32Pair",
         [](FILE* f) {
             const int32_t values[2] = {1, -1};
             writeInt32Pair(f, values);
         },
         {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         [](FILE* f) {
             // The array starts at zero, so a reader that stores nothing fails the checks.
             int32_t values[2] = {};
             readInt32Pair(f, values);
             EXPECT_EQ(values[0], 1);
             EXPECT_EQ(values[1], -1);
         }},
        {"Int32Quad",
         [](FILE* f) {
             // The largest positive value puts 0x7F in the last stored byte, which shows where the
             // sign byte goes.
             const int32_t values[4] = {1, 2, 3, 0x7FFFFFFF};
             writeInt32Quad(f, values);
         },
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
         [](FILE* f) {
             int32_t values[4] = {};
             readInt32Quad(f, values);
             EXPECT_EQ(values[0], 1);
             EXPECT_EQ(values[3], 0x7FFFFFFF);
         }},
        {"CString", [](FILE* f) { writeCString(f, "hi"); }, {'h', 'i', 0},
         [](FILE* f) {
             // Filling the array with x makes a missing terminator visible: the text would read
             // hixxxxx instead of hi.
             char text[8] = "xxxxxxx";
             readCString(f, text, 8);
             EXPECT_STREQ(text, "hi");
         }},
        {"TextLine", [](FILE* f) { writeTextLine(f, "ab"); }, {'a', 'b', 13, 10},
         [](FILE* f) {
             char text[8] = "xxxxxxx";
             // The reader must take both the carriage return and the line feed. If the line feed
             // stayed behind, the next repeat would start with it.
             readTextLine(f, text, 8);
             EXPECT_STREQ(text, "ab");
         }},
        {"WideString", [](FILE* f) { writeWideString(f, u"A\u4F5C"); }, {0x41, 0, 0x5C, 0x4F, 0, 0},
         [](FILE* f) {
             char16_t text[8] = u"xxxxxxx";
             readWideString(f, text, 8);
             EXPECT_EQ(std::u16string(text), u"A\u4F5C");
         }},
        {"WideLine", [](FILE* f) { writeWideLine(f, u"\u4F5CB"); }, {0x5C, 0x4F, 0x42, 0, 13, 0, 10, 0},
         [](FILE* f) {
             char16_t text[8] = u"xxxxxxx";
             // As for byte lines, the whole two-unit line end is consumed but not returned.
             readWideLine(f, text, 8);
             EXPECT_EQ(std::u16string(text), u"\u4F5CB");
         }},
        {"WideChar", [](FILE* f) { writeWideChar(f, u'\u4F5C'); }, {0x5C, 0x4F},
         [](FILE* f) { EXPECT_EQ(readU16LE(f), 0x4F5C); }},
        {"Bytes", [](FILE* f) { EXPECT_EQ(writeBytes(f, "\x01\x02\x03\x04\x05", 5), nullptr); },
         {1, 2, 3, 4, 5},
         [](FILE* f) {
             uint8_t bytes[5] = {};
             // The result is the number of bytes that were missing, so 0 means a complete read.
             EXPECT_EQ(readBytes(f, bytes, 5), 0u);
             EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{1, 2, 3, 4, 5}));
         }},
    };
}

}  // namespace

TEST(FileLayer, EveryWriterStoresItsLayoutAndItsReaderGivesTheValueBack) {
    TempDir dir;
    const std::string path = dir.file("values.bin");
    constexpr int kRepeats = 3;   // enough to cross a 3-byte buffer several times
    for (const Buffering& buffering : kBufferings) {
        for (const RoundTrip& trip : roundTrips()) {
            SCOPED_TRACE(std::string(trip.name) + ", " + buffering.name);
            FILE* out = openPathFile(path, kOpenWrite, buffering.size);
            ASSERT_NE(out, nullptr);
            for (int i = 0; i < kRepeats; ++i) {
                trip.write(out);
            }
            // Closing stores what is still in the write buffer, so the file's bytes may be
            // compared only after this.
            ASSERT_EQ(closeFile(out), nullptr);

            Bytes expected;
            for (int i = 0; i < kRepeats; ++i) {
                expected.insert(expected.end(), trip.bytes.begin(), trip.bytes.end());
            }
            EXPECT_EQ(readFileBytes(path), expected);

            FILE* in = openPathFile(path, kOpenRead, buffering.size);
            ASSERT_NE(in, nullptr);
            for (int i = 0; i < kRepeats; ++i) {
                // Reading several values in a row also checks that a reader uses up just its own
                // length. With 3-byte buffers, the first U32 takes bytes 0 to 3 and already needs
                // a second fill.
                trip.readBack(in);
            }
            EXPECT_EQ(closeFile(in), nullptr);
        }
    }
}

TEST(FileLayer, PlainStdioVariantsTakeTheValueFirstAndIgnoreNoBytes) {
    TempDir dir;
    const std::string path = dir.file("raw.bin");
    FILE* out = openPathFile(path, kOpenWrite);
    ASSERT_NE(out, nullptr);
    // These take the value before the file, the reverse of writeU32LE and its relatives.
    rawWriteU32LE(0x11223344, out);
    rawWriteU32BE(0x11223344, out);
    rawWriteU16LE(0xAABB, out);
    rawWriteU16BE(0xAABB, out);
    ASSERT_EQ(closeFile(out), nullptr);
    EXPECT_EQ(readFileBytes(path), (Bytes{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 0xBB, 0xAA, 0xAA, 0xBB}));

    FILE* in = openPathFile(path, kOpenRead);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(rawReadU32LE(in), 0x11223344u);
    EXPECT_EQ(rawReadU32BE(in), 0x11223344u);
    // 0xAABB comes back positive, so the result is wider than 16 bits; that also leaves room for
    // the -257 below.
    EXPECT_EQ(rawReadU16LE(in), 0xAABB);
    EXPECT_EQ(rawReadU16BE(in), 0xAABB);
    EXPECT_EQ(rawReadU16LE(in), -257);   // both bytes missing: -1 + 256 x -1
    EXPECT_EQ(closeFile(in), nullptr);
}

// An empty block (a writer with nothing to store passes no data) writes
// nothing and succeeds.
TEST(FileLayer, WritingNoBytesFromNoDataSucceeds) {
    TempDir dir;
    const std::string path = dir.file("empty.bin");
    FILE* out = openPathFile(path, kOpenWrite);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(writeBytes(out, nullptr, 0), nullptr);
    ASSERT_EQ(closeFile(out), nullptr);
    EXPECT_TRUE(readFileBytes(path).empty());
}

TEST(FileLayer, ReadingAcrossTheEndGivesZerosBufferedAndMinusOnesUnbuffered) {
    TempDir dir;
    const std::string path = dir.file("short.bin");
    writeFileBytes(path, {0x34, 0x12});

    FILE* buffered = openPathFile(path, kOpenRead, 0x1000);
    ASSERT_NE(buffered, nullptr);
    // The file has only 0x34 and 0x12. The two missing bytes are the high ones in this order and
    // count as 0.
    EXPECT_EQ(readU32LE(buffered), 0x1234u);
    EXPECT_EQ(closeFile(buffered), nullptr);

    // The file is opened afresh because the first read has used up its bytes.
    buffered = openPathFile(path, kOpenRead, 0x1000);
    ASSERT_NE(buffered, nullptr);
    // In big-endian order the missing bytes are the low ones, so the two present bytes end up in
    // the upper half.
    EXPECT_EQ(readU32BE(buffered), 0x34120000u);
    EXPECT_EQ(closeFile(buffered), nullptr);

    FILE* plain = openPathFile(path, kOpenRead);
    ASSERT_NE(plain, nullptr);
    // b0 + 256 b1 + (b2 << 16) + (b3 << 24) with b2 = b3 = -1.
    const uint32_t expected = 0x34u + 256u * 0x12u + (static_cast<uint32_t>(-1) << 16) +
                              (static_cast<uint32_t>(-1) << 24);
    // The sum wraps modulo 2^32: 0x1234 + 0xFFFF0000 + 0xFF000000 gives 0xFEFF1234. Buffered and
    // unbuffered files therefore differ past the end.
    EXPECT_EQ(readU32LE(plain), expected);
    EXPECT_EQ(closeFile(plain), nullptr);
}

TEST(FileLayer, BufferLargerThanTheFileIsFilledAtOnce) {
    TempDir dir;
    const std::string path = dir.file("small.bin");
    writeFileBytes(path, {1, 2, 3, 4, 5, 6});
    FILE* file = openPathFile(path, kOpenRead, 0x10000);
    ASSERT_NE(file, nullptr);
    // The position reported is how far the file has been loaded, not how far the caller has read:
    // nothing has been taken from the buffer yet.
    EXPECT_EQ(tellFile(file), 6);   // the whole file is loaded
    for (int i = 1; i <= 6; ++i) {
        // The underlying file already stands at its end, so the test for the end has to count the
        // bytes still waiting in the buffer.
        EXPECT_FALSE(isEndOfFile(file)) << "before byte " << i;
        uint8_t byte = 0;
        EXPECT_EQ(readBytes(file, &byte, 1), 0u);
        EXPECT_EQ(byte, i);
    }
    EXPECT_TRUE(isEndOfFile(file));
    EXPECT_EQ(closeFile(file), nullptr);
}

TEST(FileLayer, ShortReadsAndSkipsReportWhatWasMissing) {
    TempDir dir;
    const std::string path = dir.file("five.bin");
    writeFileBytes(path, {1, 2, 3, 4, 5});
    for (const Buffering& buffering : kBufferings) {
        SCOPED_TRACE(buffering.name);
        FILE* file = openPathFile(path, kOpenRead, buffering.size);
        ASSERT_NE(file, nullptr);
        // Like readBytes, skipBytes returns how many bytes it could not get.
        EXPECT_EQ(skipBytes(file, 2), 0u);
        uint8_t bytes[8] = {};
        // With the 3-byte buffer this read takes the last byte of the first fill and the first of
        // the second, which is itself short with 2 bytes.
        EXPECT_EQ(readBytes(file, bytes, 2), 0u);
        EXPECT_EQ(bytes[0], 3);
        EXPECT_EQ(bytes[1], 4);
        // A short read still delivers what there was: 4 asked, 1 stored, 3 reported missing.
        EXPECT_EQ(readBytes(file, bytes, 4), 3u);   // only the 5 was left
        EXPECT_EQ(bytes[0], 5);
        // At the end all of the requested bytes are missing.
        EXPECT_EQ(skipBytes(file, 3), 3u);
        EXPECT_EQ(closeFile(file), nullptr);
    }
}

TEST(FileLayer, AFillAfterSeekingBackReadsAWholeBlockAgain) {
    TempDir dir;
    const std::string path = dir.file("seek.bin");
    writeFileBytes(path, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70});
    // Blocks of 4 over 7 bytes make fills of 4, 3 and then 0 bytes.
    FILE* file = openPathFile(path, kOpenRead, 4);
    ASSERT_NE(file, nullptr);
    uint8_t bytes[7] = {};
    EXPECT_EQ(readBytes(file, bytes, 7), 0u);   // the second fill is short: 3 bytes
    EXPECT_EQ(readBytes(file, bytes, 1), 1u);   // the end: a fill of 0 bytes
    ASSERT_EQ(seekFile(file, 1), nullptr);
    // The fill has to ask for the full block of 4 again. If it reused the count of the last fill,
    // 0, nothing would be loaded after the seek.
    ASSERT_EQ(fillFileBuffer(file), nullptr);
    EXPECT_EQ(tellFile(file), 5);   // four bytes loaded from offset 1
    // Offsets 1 to 4 hold 0x20, 0x30, 0x40 and 0x50, read low byte first. This shows that the
    // buffer starts at the position sought and holds no bytes of the old block.
    EXPECT_EQ(readU32LE(file), 0x50403020u);
    EXPECT_EQ(closeFile(file), nullptr);
}

TEST(FileLayer, ANinthBufferedFileWorksWithoutABuffer) {
    TempDir dir;
    std::vector<FILE*> files;
    // The loop includes kMaxFileBuffers itself, so it opens one file more than the table has rows.
    // That last open must still succeed.
    for (int i = 0; i <= kMaxFileBuffers; ++i) {
        const std::string path = dir.file("f" + std::to_string(i));
        // The first four bytes read as the number i, which identifies the file. The fifth makes a
        // loaded buffer, at position 5, differ from the 4 bytes consumed by one U32 read.
        writeFileBytes(path, {static_cast<uint8_t>(i), 0, 0, 0, 7});
        files.push_back(openPathFile(path, kOpenRead, 0x100));
        ASSERT_NE(files.back(), nullptr);
    }
    for (int i = 0; i <= kMaxFileBuffers; ++i) {
        SCOPED_TRACE(i);
        // A buffered file has loaded all its bytes; the ninth stands at 0.
        EXPECT_EQ(tellFile(files[i]), i < kMaxFileBuffers ? 5 : 0);
        // The value is the same with or without a buffer, so a caller need not know which one it
        // got.
        EXPECT_EQ(readU32LE(files[i]), static_cast<uint32_t>(i));
    }
    FILE* extra = files.back();
    EXPECT_FALSE(attachFileBuffer(0x100, extra, kOpenRead));   // the table is full
    // Closing a file must release its row as well; without that the reopened file below could get
    // no buffer.
    for (FILE* file : files) {
        EXPECT_EQ(closeFile(file), nullptr);
    }
    // The rows are free again.
    FILE* again = openPathFile(dir.file("f0"), kOpenRead, 0x100);
    ASSERT_NE(again, nullptr);
    // Position 5 right after opening proves that a buffer was attached and filled.
    EXPECT_EQ(tellFile(again), 5);
    EXPECT_EQ(closeFile(again), nullptr);
}

TEST(FileLayer, ClosingAWriteBufferStoresItsLastPartOrNothing) {
    TempDir dir;
    FILE* empty = openPathFile(dir.file("empty.bin"), kOpenWrite, 0x100);
    ASSERT_NE(empty, nullptr);
    // Nothing was written, so the close has no bytes to store and must not report that as a
    // failure.
    EXPECT_EQ(closeFile(empty), nullptr);
    EXPECT_TRUE(readFileBytes(dir.file("empty.bin")).empty());

    FILE* part = openPathFile(dir.file("part.bin"), kOpenWrite, 0x100);
    ASSERT_NE(part, nullptr);
    writeU16LE(part, 0x0201);
    EXPECT_TRUE(readFileBytes(dir.file("part.bin")).empty());   // still in memory
    EXPECT_EQ(closeFile(part), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("part.bin")), (Bytes{1, 2}));
}

TEST(FileLayer, AWriteOfThreeBuffersStoresEveryByteInOrder) {
    TempDir dir;
    constexpr uint32_t kBuffer = 1000;
    Bytes data(3 * kBuffer);
    for (size_t i = 0; i < data.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern as it goes on,
        // so a lost, doubled or swapped part does not match by chance.
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    FILE* file = openPathFile(dir.file("big.bin"), kOpenWrite, kBuffer);
    ASSERT_NE(file, nullptr);
    writeU16LE(file, 0xBBAA);   // so that the big write starts mid-buffer
    // Starting at position 2, these 3000 bytes cross the buffer's end at 1000, 2000 and 3000. Two
    // bytes are left over, which must reach the file by the time it is closed.
    EXPECT_EQ(writeBytes(file, data.data(), data.size()), nullptr);
    EXPECT_EQ(closeFile(file), nullptr);
    Bytes expected{0xAA, 0xBB};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(readFileBytes(dir.file("big.bin")), expected);
}

// Takes the blocks of a write buffer, keeps their bytes and gives a fresh
// block back, until it has taken `refuseAfter` blocks.
struct BlockCollector {
    // With the default limit of SIZE_MAX no block is refused in practice.
    explicit BlockCollector(uint64_t blockSize, size_t refuse = SIZE_MAX) : size(blockSize), refuseAfter(refuse) {}
    // The destructor frees the blocks in given, so a copy of the collector would free them a
    // second time.
    BlockCollector(const BlockCollector&) = delete;
    BlockCollector& operator=(const BlockCollector&) = delete;

    uint64_t size;
    size_t refuseAfter;
    std::vector<Bytes> blocks;
    // Blocks that take has accepted belong to the collector from then on and are freed at its end.
    std::vector<uint8_t*> given;

    // A static function can serve as a plain callback; the object travels in context. The returned
    // block is the one to be filled next, and null means the bytes were refused.
    static uint8_t* take(void* context, uint8_t* block, uint64_t count) {
        auto* self = static_cast<BlockCollector*>(context);
        if (self->blocks.size() >= self->refuseAfter) {
            // The refused block is not entered in given, so the collector does not own it and will
            // not free it.
            return nullptr;
        }
        // The bytes are copied for the comparison, up to count only, since a flushed block may be
        // partly filled.
        self->blocks.emplace_back(block, block + count);
        self->given.push_back(block);
        // The replacement has the same size as the block taken, so writing can go on with the same
        // block length.
        return allocateFileBlock(self->size);
    }
    ~BlockCollector() {
        for (uint8_t* block : given) {
            // Releasing a block needs the size it was allocated with, because small and large
            // blocks come from different sources.
            freeFileBlock(block, size);
        }
    }
};

TEST(FileLayer, ABlockSinkTakesEveryFullBlockInOrderAndTheFileGetsNothing) {
    TempDir dir;
    for (const uint64_t size : {uint64_t{1000}, uint64_t{3} << 20}) {   // malloc'd and mapped blocks
        SCOPED_TRACE(size);
        // Two and a half blocks, plus the two bytes written first. For a size of 1000 the sink
        // gets 1000, 1000 and 502 bytes, and later a single one.
        Bytes data(2 * size + size / 2);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        }
        FILE* file = openPathFile(dir.file("sink.bin"), kOpenWrite);
        ASSERT_NE(file, nullptr);
        // The collector must outlive the open file, because closing it still hands over a last
        // block.
        BlockCollector collector(size);
        ASSERT_TRUE(attachFileBlockSink(size, file, &BlockCollector::take, &collector));
        // A file that already has a sink refuses a second one.
        EXPECT_FALSE(attachFileBlockSink(size, file, &BlockCollector::take, &collector));
        writeU16LE(file, 0xBBAA);
        EXPECT_EQ(writeBytes(file, data.data(), data.size()), nullptr);
        EXPECT_EQ(flushFileBuffer(file), nullptr);   // the part block goes now, an empty one never
        // The second flush has nothing to pass on. The loop below, which rejects empty blocks,
        // would catch a call made for it.
        EXPECT_EQ(flushFileBuffer(file), nullptr);
        const uint8_t last = 0xCC;
        // Writing goes on after a flush. This byte starts a new block and reaches the sink when
        // the file is closed, which is why the last block must be exactly 0xCC.
        EXPECT_EQ(writeBytes(file, &last, 1), nullptr);
        EXPECT_EQ(closeFile(file), nullptr);
        Bytes expected{0xAA, 0xBB};
        expected.insert(expected.end(), data.begin(), data.end());
        expected.push_back(0xCC);
        ASSERT_FALSE(collector.blocks.empty());
        Bytes joined;
        for (const Bytes& block : collector.blocks) {
            EXPECT_FALSE(block.empty());
            EXPECT_LE(block.size(), size);
            joined.insert(joined.end(), block.begin(), block.end());
        }
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(collector.blocks.back(), Bytes{0xCC});
        // The file is created, but its contents go to the sink alone.
        EXPECT_TRUE(readFileBytes(dir.file("sink.bin")).empty());
    }
}

TEST(FileLayer, ABlockSinkThatRefusesEndsTheWriteAndTheCloseReportsIt) {
    TempDir dir;
    FILE* file = openPathFile(dir.file("refused.bin"), kOpenWrite);
    ASSERT_NE(file, nullptr);
    // Blocks of 16 bytes, of which only the first is accepted.
    BlockCollector collector(16, 1);
    ASSERT_TRUE(attachFileBlockSink(16, file, &BlockCollector::take, &collector));
    const Bytes data(100, 0x55);
    // The first 16 bytes are taken and the second block is refused, so this one call already
    // returns the failure.
    const FileStatus status = writeBytes(file, data.data(), data.size());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::u16string(status), u"Bytes were not stored properly");
    writeU32LE(file, 1);   // dropped
    // The failure is kept until the close, so a caller that uses writers without a result, such as
    // writeU32LE, still learns of it.
    const FileStatus closed = closeFile(file);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(std::u16string(closed), u"Bytes were not stored properly");
    // After the refusal the sink gets no more bytes: neither the rest of the data nor the dropped
    // value.
    ASSERT_EQ(collector.blocks.size(), 1u);
    EXPECT_EQ(collector.blocks[0], Bytes(16, 0x55));
    EXPECT_TRUE(readFileBytes(dir.file("refused.bin")).empty());
}

TEST(FileLayer, WideLinesEndAtCarriageReturnOrAtTheEnd) {
    TempDir dir;
    const std::string path = dir.file("lines.bin");
    writeFileBytes(path, {'A', 0, 'B', 0, 13, 0, 10, 0, 'C', 0, 'D', 0});
    for (const Buffering& buffering : kBufferings) {
        SCOPED_TRACE(buffering.name);
        FILE* file = openPathFile(path, kOpenRead, buffering.size);
        ASSERT_NE(file, nullptr);
        char16_t line[16];
        readWideLine(file, line, 16);
        EXPECT_EQ(std::u16string(line), u"AB");
        // The second line has no line end; the end of the file closes it and its text is still
        // returned.
        readWideLine(file, line, 16);
        EXPECT_EQ(std::u16string(line), u"CD");
        readWideLine(file, line, 16);
        // With nothing left the result is an empty string, so the previous line does not linger in
        // the buffer.
        EXPECT_EQ(std::u16string(line), u"");
        EXPECT_EQ(closeFile(file), nullptr);
    }
}

TEST(FileLayer, TextLinesCutToTheirBuffer) {
    TempDir dir;
    const std::string path = dir.file("text.bin");
    writeFileBytes(path, {'a', 'b', 'c', 'd', 'e', 'f', 13, 10, 'x', 'y'});
    struct Case {
        const char* name;
        uint32_t bufferSize;
        const char* second;   // what the next call gives
    };
    // A buffer of 4 holds 3 characters and the terminator. The remaining def is what the two ways
    // of reading treat differently, so callers cannot rely on where a cut line leaves the file.
    const Case kCases[] = {
        {"unbuffered: the rest of the line is left for the next call", 0, "def"},
        {"buffered: the rest of the line is dropped", 0x100, "xy"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FILE* file = openPathFile(path, kOpenRead, c.bufferSize);
        ASSERT_NE(file, nullptr);
        char text[4];
        readTextLine(file, text, 4);
        EXPECT_STREQ(text, "abc");
        readTextLine(file, text, 4);
        EXPECT_STREQ(text, c.second);
        EXPECT_EQ(closeFile(file), nullptr);
    }

    // Wide strings behave alike: cut to count - 1 units.
    writeFileBytes(path, {'a', 0, 'b', 0, 'c', 0, 0, 0, 'z', 0, 0, 0});
    // Three units hold two characters and the terminator, so c is cut off. Unbuffered it comes
    // next; buffered it is dropped up to the zero, and the next string is z.
    const Case kWideCases[] = {
        {"unbuffered wide string", 0, "c"},
        {"buffered wide string", 0x100, "z"},
    };
    for (const Case& c : kWideCases) {
        SCOPED_TRACE(c.name);
        FILE* file = openPathFile(path, kOpenRead, c.bufferSize);
        ASSERT_NE(file, nullptr);
        char16_t text[3];
        readWideString(file, text, 3);
        EXPECT_EQ(std::u16string(text), u"ab");
        readWideString(file, text, 3);
        // The text is converted to UTF-8 because Case holds the expected text as a byte string.
        EXPECT_EQ(utf16ToUtf8(text), c.second);
        EXPECT_EQ(closeFile(file), nullptr);
    }
}

TEST(FileLayer, CStringsDropTheirRestAndLeaveTheFileAfterTheZero) {
    TempDir dir;
    const std::string path = dir.file("cstring.bin");
    writeFileBytes(path, {'a', 'b', 'c', 'd', 'e', 'f', 0, 'x'});
    for (const Buffering& buffering : kBufferings) {
        SCOPED_TRACE(buffering.name);
        FILE* file = openPathFile(path, kOpenRead, buffering.size);
        ASSERT_NE(file, nullptr);
        char text[4];
        // The text keeps three of the six characters. Unlike the lines above, the rest is dropped
        // with and without a buffer.
        readCString(file, text, 4);
        EXPECT_STREQ(text, "abc");
        uint8_t next = 0;
        EXPECT_EQ(readBytes(file, &next, 1), 0u);
        // Reading x proves that d, e, f and the zero were consumed, so a field that follows an
        // overlong string is still found in its place.
        EXPECT_EQ(next, 'x');
        EXPECT_EQ(closeFile(file), nullptr);
    }
}

TEST(FileLayer, AWideTextSplitByARefillIsReadWhole) {
    TempDir dir;
    const std::string path = dir.file("odd.bin");
    // One byte first, so that every unit of the line straddles a 4-byte block.
    writeFileBytes(path, {7, 'A', 0, 0x5C, 0x4F, 'B', 0, 13, 0, 10, 0, 'C', 0});
    // Blocks end after offsets 3, 7 and 11. The two bytes of 0x4F5C, of the carriage return and of
    // the final C therefore come from different fills and have to be joined.
    FILE* file = openPathFile(path, kOpenRead, 4);
    ASSERT_NE(file, nullptr);
    uint8_t first = 0;
    EXPECT_EQ(readBytes(file, &first, 1), 0u);
    char16_t line[8];
    readWideLine(file, line, 8);
    EXPECT_EQ(std::u16string(line), u"A\u4F5CB");
    // This line is ended by the end of the file, again after a unit split between two fills.
    readWideLine(file, line, 8);
    EXPECT_EQ(std::u16string(line), u"C");
    EXPECT_EQ(closeFile(file), nullptr);
}

TEST(FileLayer, RenamingNeverReplacesAnExistingFile) {
    TempDir dir;
    writeFileBytes(dir.file("a"), {1});
    writeFileBytes(dir.file("b"), {2});
    // A plain POSIX rename would silently replace the target, so the existing file has to be
    // noticed and refused. Both files must keep their contents.
    EXPECT_NE(renameFile(dir.wideFile("a").c_str(), dir.wideFile("b").c_str()), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("a")), Bytes{1});
    EXPECT_EQ(readFileBytes(dir.file("b")), Bytes{2});

    // With a free name the same call succeeds, and the old name is gone afterwards.
    EXPECT_EQ(renameFile(dir.wideFile("a").c_str(), dir.wideFile("c").c_str()), nullptr);
    EXPECT_FALSE(fileExists(dir.wideFile("a").c_str()));
    EXPECT_EQ(readFileBytes(dir.file("c")), Bytes{1});
}

TEST(FileLayer, ReplacingAtomicallyPutsTheNewFileInPlaceOrKeepsTheOld) {
    TempDir dir;
    writeFileBytes(dir.file("doc"), {1});
    writeFileBytes(dir.file("doc.tmp"), {2, 2});
    // The temporary file comes first and the target second. The target here already exists, and
    // unlike renameFile this call is meant to replace it.
    EXPECT_EQ(replaceFileAtomically(dir.wideFile("doc.tmp").c_str(), dir.wideFile("doc").c_str()), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("doc")), (Bytes{2, 2}));
    // The new contents were moved and not copied, so no temporary file stays behind.
    EXPECT_FALSE(fileExists(dir.wideFile("doc.tmp").c_str()));

    // No temporary file: the failure is reported and the target stays.
    EXPECT_NE(replaceFileAtomically(dir.wideFile("doc.tmp").c_str(), dir.wideFile("doc").c_str()), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("doc")), (Bytes{2, 2}));
}

TEST(FileLayer, AMissingFileOpensNothingAndShowsABoxOnlyWhenAsked) {
    TempDir dir;
    // The headless host records message boxes instead of showing them, and a fresh one starts with
    // none recorded.
    HeadlessUiHost& host = freshUiHost();
    const std::u16string path = dir.wideFile("missing.zel");
    // The null result is the only sign of failure when no box is asked for.
    EXPECT_EQ(openFile(path.c_str(), kOpenRead, false, 0), nullptr);
    EXPECT_TRUE(host.boxes().empty());

    EXPECT_EQ(openFile(path.c_str(), kOpenRead, true, 0x100), nullptr);
    ASSERT_EQ(host.boxes().size(), 1u);
    // The text names the full path and ends with the system's error number; 2 is ENOENT, no such
    // file.
    EXPECT_EQ(host.boxes()[0].text, u"Cannot open " + path + u" (2)");

    // A mode code other than the four opens nothing.
    writeFileBytes(dir.file("there"), {1});
    // The file exists, so the mode code alone must cause the refusal.
    EXPECT_EQ(openFile(dir.wideFile("there").c_str(), 65, false, 0), nullptr);
    // Nor does a folder.
    EXPECT_EQ(openFile(utf8ToUtf16(dir.path()).c_str(), kOpenRead, false, 0), nullptr);
}

TEST(FileLayer, AFailedFlushEndsTheWriteAndTheCloseReportsIt) {
    TempDir dir;
    const std::string path = dir.file("readonly.bin");
    writeFileBytes(path, {9});
    struct Case {
        const char* name;
        std::function<FILE*()> open;
        const char16_t* closeText;   // nullptr: the close itself may fail as well (25014)
    };
    // Two ways to make a flush fail: a stream that does not permit writing, and a device that
    // reports no space left.
    const Case kCases[] = {
        {"write buffer over a file opened for reading",
         [&] {
             FILE* file = openPathFile(path, kOpenRead);
             // The buffer is attached by hand in write mode while the file itself is open for
             // reading. Bytes gather in memory as usual, and the error appears only at the first
             // flush.
             EXPECT_TRUE(attachFileBuffer(16, file, kOpenWrite));
             return file;
         },
         u"Bytes were not stored properly"},
        {"full disk", [] { return openPathFile("/dev/full", kOpenWrite, 16); }, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FILE* file = c.open();
        ASSERT_NE(file, nullptr);
        const Bytes data(100, 0x55);   // six flushes' worth: the first one fails
        // The write must stop at the first failed flush. A loop that waited for the buffer to
        // empty would never end.
        FileStatus status = writeBytes(file, data.data(), data.size());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::u16string(status), u"Bytes were not stored properly");
        writeU32LE(file, 1);   // dropped, and does not hang either
        // The failed state lasts: a later flush reports it again instead of claiming success.
        EXPECT_NE(flushFileBuffer(file), nullptr);
        status = closeFile(file);
        ASSERT_NE(status, nullptr);
        // On the full device the close may fail in its own right and give another text, so there
        // only the failure itself is checked.
        if (c.closeText != nullptr) {
            EXPECT_EQ(std::u16string(status), c.closeText);
        }
    }
    // The failed write must not have touched the file that was open for reading.
    EXPECT_EQ(readFileBytes(path), Bytes{9});
}

TEST(FileLayer, EachThreadKeepsItsOwnErrorText) {
    TempDir dir;
    const std::u16string missing = dir.wideFile("missing");
    std::u16string deleteText;
    std::u16string seekText;
    std::atomic<int> failed{0};
    // Neither thread reads its text until both have failed. With one shared record, the later
    // failure would then have overwritten the earlier text, and one of the checks below would
    // notice.
    auto waitForBoth = [&] {
        ++failed;
        while (failed.load() < 2) {
            std::this_thread::yield();
        }
    };
    std::thread deleting([&] {
        EXPECT_NE(deleteFile(missing.c_str()), nullptr);
        waitForBoth();
        // The text is copied into a string inside the thread that failed, because another thread
        // would see its own record.
        deleteText = fileErrorText();
    });
    std::thread seeking([&] {
        FILE* file = std::fopen(dir.file("seek").c_str(), "wb");
        // A negative offset makes the seek fail although the file itself is in order.
        EXPECT_NE(seekFile(file, -1), nullptr);
        waitForBoth();
        seekText = fileErrorText();
        std::fclose(file);
    });
    // Both threads must have finished before the strings they fill are read here.
    deleting.join();
    seeking.join();
    EXPECT_EQ(deleteText, u"File could not be deleted");
    EXPECT_EQ(seekText, u"File could not be seeked");
}

TEST(FileLayer, ThreadsUseTheirOwnBufferedFilesAtTheSameTime) {
    TempDir dir;
    // Four threads with one open file each stay below the table's limit, so their files do get
    // buffers.
    constexpr int kThreads = 4;
    constexpr uint32_t kValues = 20000;
    std::vector<std::thread> threads;
    // The counter is atomic because all threads add to it.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = dir.file("thread" + std::to_string(t));
            // Repeating the open and close makes threads claim and release buffer rows while
            // others are using theirs.
            for (int round = 0; round < 3; ++round) {
                FILE* out = openPathFile(path, kOpenWrite, 256);
                for (uint32_t i = 0; i < kValues; ++i) {
                    // The remainder modulo 4 names the thread: thread 2 writes 2, 6, 10 and so on.
                    // A value that strayed into another thread's buffer would be recognised.
                    writeU32LE(out, i * kThreads + t);
                }
                if (closeFile(out) != nullptr) {
                    ++mismatches;
                }
                FILE* in = openPathFile(path, kOpenRead, 256);
                // A 256-byte buffer holds 64 values, so 20000 values need over 300 fills in each
                // round.
                for (uint32_t i = 0; i < kValues; ++i) {
                    if (readU32LE(in) != i * kThreads + t) {
                        ++mismatches;
                    }
                }
                (void)closeFile(in);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FileLayer, SizeAndSeekKeepThePosition) {
    TempDir dir;
    writeFileBytes(dir.file("six"), {1, 2, 3, 4, 5, 6});
    FILE* file = openPathFile(dir.file("six"), kOpenRead);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(seekFile(file, 2), nullptr);
    // Finding the size must leave the file where it was, which the next check confirms with
    // position 2.
    EXPECT_EQ(fileSize(file), 6u);
    EXPECT_EQ(tellFile(file), 2);
    // The offset counts from the start of the file, so a negative one cannot be reached and must
    // give an error.
    const FileStatus status = seekFile(file, -5);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::u16string(status), u"File could not be seeked");
    EXPECT_EQ(closeFile(file), nullptr);
}

TEST(FileLayer, WholeFilesLoadOnlyIntoABufferThatHoldsThem) {
    TempDir dir;
    writeFileBytes(dir.file("four"), {1, 2, 3, 4});
    uint8_t buffer[8] = {};
    uint64_t size = 0;
    // The buffer is larger than the file, which is allowed; size reports the bytes really loaded.
    EXPECT_EQ(loadWholeFile(dir.wideFile("four").c_str(), buffer, sizeof buffer, &size), nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[3], 4);

    struct Case {
        const char* name;
        std::string file;
        uint64_t capacity;
        const char16_t* text;
    };
    const Case kCases[] = {
        {"missing", "none", 8, u"File could not be opened"},
        {"larger than the buffer", "four", 3, u"File was not loaded properly"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t small[8] = {};
        // The size pointer may be null when the caller does not need the count.
        const FileStatus status = loadWholeFile(dir.wideFile(c.file).c_str(), small, c.capacity, nullptr);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::u16string(status), c.text);
        // In the second case index 3 is the first byte beyond the stated capacity of 3. It must
        // stay 0 even though the file has a fourth byte.
        EXPECT_EQ(small[3], 0);   // nothing written past the capacity
    }
}

TEST(FileLayer, CopiesReplaceTheTargetOnlyWhenComplete) {
    TempDir dir;
    writeFileBytes(dir.file("source"), {1, 2, 3});
    writeFileBytes(dir.file("target"), {9});
    // An existing target is replaced as a whole, so the old 9 must not survive.
    EXPECT_EQ(copyFile(dir.wideFile("source").c_str(), dir.wideFile("target").c_str()), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("target")), (Bytes{1, 2, 3}));

    struct Case {
        const char* name;
        std::string source;
    };
    // Copying a file onto itself has to be refused, since opening the target for writing could
    // empty the source before it is read.
    const Case kCases[] = {{"missing source", "none"}, {"the target itself", "target"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const FileStatus status = copyFile(dir.wideFile(c.source).c_str(), dir.wideFile("target").c_str());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::u16string(status), u"File was not copied properly");
        EXPECT_EQ(readFileBytes(dir.file("target")), (Bytes{1, 2, 3}));
    }
    // The failed copies must not leave a temporary file next to the target.
    EXPECT_FALSE(fileExists(dir.wideFile("target.tmp").c_str()));
}

TEST(FileLayer, CopyingFileDataMovesTheRestOfTheSourceInChunks) {
    TempDir dir;
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i % 251);
    }
    writeFileBytes(dir.file("source"), data);
    for (const Buffering& buffering : kBufferings) {
        SCOPED_TRACE(buffering.name);
        FILE* source = openPathFile(dir.file("source"), kOpenRead, buffering.size);
        FILE* target = openPathFile(dir.file("target"), kOpenWrite, buffering.size);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        // The length does not divide evenly: nine chunks of 64 bytes make 576, and a last one of
        // 24 completes the 600. The result 1 means success.
        EXPECT_EQ(copyFileData(target, source, 600, 64), 1);
        // Copying goes on from where the first call stopped, with 400 bytes left, so asking for
        // 401 must give 0.
        EXPECT_EQ(copyFileData(target, source, 401, 64), 0);   // one byte more than is left
        EXPECT_EQ(closeFile(source), nullptr);
        EXPECT_EQ(closeFile(target), nullptr);
        const Bytes copied = readFileBytes(dir.file("target"));
        // How much of the failed second copy was stored is left open; only the first 600 bytes are
        // fixed.
        ASSERT_GE(copied.size(), 600u);
        EXPECT_EQ(Bytes(copied.begin(), copied.begin() + 600), Bytes(data.begin(), data.begin() + 600));
    }

    FILE* source = openPathFile(dir.file("source"), kOpenRead);
    FILE* target = openPathFile(dir.file("whole"), kOpenWrite);
    // A length of -1 copies up to the end of the source: three chunks of 300 and one of 100.
    EXPECT_EQ(copyFileData(target, source, -1, 300), 1);
    EXPECT_EQ(closeFile(source), nullptr);
    EXPECT_EQ(closeFile(target), nullptr);
    EXPECT_EQ(readFileBytes(dir.file("whole")), data);
}

TEST(FileLayer, TheSpritesFileIsLoadedBehindItsSize) {
    TempDir dir;
    ::mkdir(dir.file("Resources").c_str(), 0777);
    writeFileBytes(dir.file("Resources/Sprites"), {0xAA, 0xBB, 0xCC});
    char16_t savedFolder[256];
    // The program folder is a global, so it is saved here and put back for the tests that run
    // later.
    wideCopy(savedFolder, 256, gProgramFolder);
    wideCopy(gProgramFolder, 256, (dir.wideFile("")).c_str());
    loadSpritesFile();
    // The folder is restored before the assertion below, which would leave the test early on
    // failure.
    wideCopy(gProgramFolder, 256, savedFolder);
    ASSERT_NE(gSpritesBlock, nullptr);
    // The block starts with the file's length as four bytes, low byte first, and the contents
    // follow: 3, then the three bytes written above.
    EXPECT_EQ(Bytes(gSpritesBlock, gSpritesBlock + 7), (Bytes{3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
}
