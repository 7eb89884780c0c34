/*
 * Checks ByteBuffer and the stream wrappers for byte counts, end of data and failed opens. String
 * streams stand in for files where the target or source does not matter, and data flows through
 * CInStream into a buffer or through COutStream into a string that can be inspected. The file test
 * writes first, closes the output by leaving its scope, and then reads the same bytes back.
 */
#include "utils/streams.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

TEST(ByteBufferTest, GrowthByDoubling) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 1000);
    EXPECT_EQ(buffer.length(), 0);
    std::vector<uint8_t> bytes(5000, 7);
    buffer.append(bytes.data(), 1500);
    // The capacity doubles until the data fits: 1000 to 2000 for 1500 bytes, then through 4000 to
    // 8000 for 6500.
    EXPECT_EQ(buffer.capacity(), 2000);
    buffer.append(bytes.data(), 5000);
    EXPECT_EQ(buffer.capacity(), 8000);
    EXPECT_EQ(buffer.length(), 6500);
    ByteBuffer none(nullptr, 0);
    EXPECT_EQ(none.capacity(), 0);
    none.appendByte(3);   // capacity 0 grows to 1
    EXPECT_EQ(none.capacity(), 1);
    EXPECT_EQ(none.byteAt(0), 3);
    // A size above INT32_MAX is refused before anything changes, so the buffer keeps its byte. The
    // argument is 64 bits wide so that the sum does not overflow.
    EXPECT_THROW(none.reserve(int64_t{INT32_MAX} + 1), std::bad_alloc);
    EXPECT_EQ(none.length(), 1);
}

TEST(ByteBufferTest, ReadsStopAtTheEnd) {
    ByteBuffer buffer("abcdef", 6);
    char out[8] = {};
    // The arguments are target, offset and count. At the end nothing is read, and offset 4 with
    // count 10 gives the two bytes left; a negative offset reads nothing.
    EXPECT_EQ(buffer.read(out, 6, 3), 0);
    EXPECT_EQ(buffer.read(out, 4, 10), 2);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(buffer.read(out, -1, 3), 0);
    EXPECT_EQ(buffer.byteAt(6), 0);
    EXPECT_EQ(buffer.dataAt(6), nullptr);
    EXPECT_EQ(buffer.dataAt(-3), nullptr);
    ByteBuffer target;
    EXPECT_EQ(target.appendFrom(buffer, 2, 100), 4);
    EXPECT_EQ(target.appendFrom(buffer, 6, 1), 0);
    target.appendText("!");
    // Source and target are the same buffer, so the append has to take the old five bytes
    // correctly even if the storage moves while growing.
    target.append(target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.data()), target.length()), "cdef!cdef!");
    ByteBuffer copy(target);
    target.clear();
    // The copy has its own bytes and keeps all ten after the original is cleared.
    EXPECT_EQ(copy.length(), 10);
    EXPECT_EQ(target.capacity(), 1000);
}

TEST(ByteBufferTest, AppendFromStreamInChunks) {
    std::istringstream source(std::string(6000, 'x'));
    CInStream stream(source);
    ByteBuffer buffer;
    // The result 1 says that the stream ended before the requested count; the 6000 bytes that came
    // are kept. A request that is met exactly returns 0.
    EXPECT_EQ(buffer.appendFromStream(stream, 10000), 1);
    EXPECT_EQ(buffer.length(), 6000);
    std::istringstream exact(std::string(8192, 'y'));
    CInStream exactStream(exact);
    ByteBuffer whole;
    EXPECT_EQ(whole.appendFromStream(exactStream, 8192), 0);
    EXPECT_EQ(whole.length(), 8192);
}

TEST(ByteBufferTest, AppendStreamKeepsWhatArrived) {
    std::istringstream source(std::string("hello"));
    CInStream stream(source);
    ByteBuffer buffer;
    buffer.appendStream(stream);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length()), "hello");
    std::istringstream empty;
    CInStream emptyStream(empty);
    // An empty stream adds nothing and leaves the earlier text alone.
    buffer.appendStream(emptyStream);
    EXPECT_EQ(buffer.length(), 5);
}

TEST(SharedStreams, WideTextIsRawUnits) {
    std::ostringstream sink;
    COutStream out(sink);
    out << u"ab";
    out << static_cast<const char16_t*>(nullptr);
    // Each unit is written as two bytes without a terminator, and null writes nothing. The
    // expected string needs its length of 4, since it contains zeros.
    EXPECT_EQ(sink.str(), std::string("a\0b\0", 4));
    out << 1.5f << ' ' << 12345 << ' ' << "x";
    EXPECT_EQ(sink.str().substr(4), "1.5 12345 x");
    EXPECT_TRUE(out.good());
    // Four bytes of wide text and eleven of "1.5 12345 x" make 15.
    EXPECT_EQ(out.tellp(), 15);
}

TEST(SharedStreams, NumbersUseTheClassicLocale) {
    std::istringstream source("1234 x");
    CInStream in(source);
    uint32_t value = 0;
    char c = 0;
    in >> value >> c;
    EXPECT_EQ(value, 1234u);
    // Formatted reading skips the blank before x, unlike InFileStream below.
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    // Reading past the end sets the end flag but does not count as a broken stream.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
}

TEST(SharedStreams, FileStreams) {
    // The folder name has a letter outside ASCII, which checks the conversion of the path from
    // UTF-16.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "streams é";
    std::filesystem::create_directories(folder);
    const String path(std::u16string_view(utf8ToUtf16((folder / "a.bin").string())));
    {
        OutFileStream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.good());
        out.write("a b\nc", 5);
        // Opening a stream that is already open marks it as failed.
        out.open(path, std::ios::binary);
        EXPECT_FALSE(out.good());
    }
    InFileStream in(path, std::ios::binary);
    ASSERT_TRUE(in.good());
    char c = 0;
    in >> c;
    in >> c;
    EXPECT_EQ(c, ' ');   // white space is not skipped
    char line[8] = {};
    // Two characters are already consumed, so the line holds "b"; the line feed is taken from the
    // stream but not stored.
    in.getline(line, 8, '\n');
    EXPECT_STREQ(line, "b");
    in.close();
    const String missing(std::u16string_view(utf8ToUtf16((folder / "no" / "x.bin").string())));
    OutFileStream bad(missing, std::ios::binary);
    EXPECT_FALSE(bad.good());
    InFileStream none(missing, std::ios::binary);
    EXPECT_FALSE(none.good());
    OutFileStream unopened;
    // A stream without a file still reports good, so good() alone does not prove that a file is
    // open.
    EXPECT_TRUE(unopened.good());
}

