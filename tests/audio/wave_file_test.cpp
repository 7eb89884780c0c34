// Tests of the RIFF WAVE reader, the 16-bit copy and the empty-wave writer.
// Every wave is built here byte by byte, so each test shows the fault it reads.
#include "audio/wave_file.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds wave files in memory from chunks, writes them to a temporary folder and checks what the
// reader, the 16-bit converter and the empty-file writer make of them. Format, fact and data
// chunks come from small builders, and buildWave joins them under a RIFF header whose sizes can be
// made to disagree with the bytes. A test then opens the file into a record, compares layout and
// frame count, and closes it; refused files must leave the record without a handle. Questions to
// the user go to a headless host, where answers are queued beforehand and the boxes shown can be
// counted.
void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low half first, which together with put16 gives the little-endian order RIFF uses: 0x00030005
// becomes 05 00 03 00.
void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
// The top byte is made unsigned before the shift, since a value of 0x80 or more moved up 24 bits
// would not fit a signed int. The caller must make sure four bytes exist at the offset.
uint32_t get32(const Bytes& in, size_t at) {
    return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// Keeps the size written in the header apart from the bytes that follow it, so that a test can
// make a chunk claim more than it holds.
struct Chunk {
    std::string id;
    Bytes data;
    int64_t declaredSize = -1;   // -1: the data's size
};

// "RIFF", size, "WAVE" and the chunks (odd sizes padded). riffSizeDelta is
// added to the true RIFF size.
Bytes buildWave(const std::vector<Chunk>& chunks, int64_t riffSizeDelta = 0) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& chunk : chunks) {
        out.insert(out.end(), chunk.id.begin(), chunk.id.end());
        put32(out, static_cast<uint32_t>(chunk.declaredSize >= 0 ? chunk.declaredSize : chunk.data.size()));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        // Padding follows the real byte count, not the declared one, and is left out of the
        // chunk's size field. Three bytes of data therefore take up 8 + 3 + 1 = 12 bytes in the
        // file.
        if (chunk.data.size() % 2 != 0) {
            out.push_back(0);
        }
    }
    // The size is known once the chunks are in place, so the four zero bytes at offset 4 are
    // filled in last. It leaves out the first 8 bytes: a 16-byte format and 20 bytes of data make
    // 64 bytes and a RIFF size of 56.
    const uint32_t riffSize = static_cast<uint32_t>(static_cast<int64_t>(out.size()) - 8 + riffSizeDelta);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    }
    return out;
}

// Tests fill this by position, so the order of the fields is part of its use. The defaults
// describe mono 16-bit PCM at 44100 Hz.
struct FormatFields {
    uint16_t tag = kWaveFormatPcm;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    int32_t blockAlign = -1;   // -1: channels x bits / 8
};

// Writes the 16 common bytes for PCM and adds a size field and the extension for other tags, which
// gives 18 bytes plus the extension. The extension arguments have no effect for PCM. An extensible
// format needs 22 extra bytes, 40 in total, before its sub-format can be stored.
Chunk formatChunk(const FormatFields& f, size_t extraBytes = 0, uint16_t subFormat = 0) {
    Chunk chunk{"fmt ", {}};
    // The division drops fractions: 2 channels of 16 bits give 4, but one channel of 4 bits gives
    // 0 and one of 12 bits gives 1. Formats like these pass their own block align.
    const uint16_t align = static_cast<uint16_t>(f.blockAlign >= 0 ? f.blockAlign : f.channels * f.bits / 8);
    put16(chunk.data, f.tag);
    put16(chunk.data, f.channels);
    put32(chunk.data, f.rate);
    put32(chunk.data, f.rate * align);
    put16(chunk.data, align);
    put16(chunk.data, f.bits);
    if (f.tag != kWaveFormatPcm) {
        put16(chunk.data, static_cast<uint32_t>(extraBytes));
        for (size_t i = 0; i < extraBytes; ++i) {
            chunk.data.push_back(0);
        }
        if (f.tag == kWaveFormatExtensible && extraBytes >= 22) {
            // Fills the first two bytes of the sub-format identifier, which hold the format tag;
            // the rest stays zero.
            chunk.data[kWaveSubFormatOffset] = static_cast<uint8_t>(subFormat);
            chunk.data[kWaveSubFormatOffset + 1] = static_cast<uint8_t>(subFormat >> 8);
        }
    }
    return chunk;
}

// Holds the frame count as its one value. Tests give it counts that contradict the data to see
// which of the two the reader believes.
Chunk factChunk(uint32_t frames) {
    Chunk chunk{"fact", {}};
    put32(chunk.data, frames);
    return chunk;
}

Chunk dataChunk(size_t bytes, uint8_t fill = 0x11) { return Chunk{"data", Bytes(bytes, fill)}; }

// Gives each test its own folder and a new headless host, so a count of boxes covers that test
// alone.
class WaveFileTest : public ::testing::Test {
protected:
    void SetUp() override { freshUiHost(); }

    // Writes to the same name unless told otherwise, so a loop over cases replaces the previous
    // file. The returned wide path is the form the reader takes.
    std::u16string write(const Bytes& bytes, const std::string& name = "in.wav") {
        writeFileBytes(dir.file(name), bytes);
        return dir.wideFile(name);
    }

    TempDir dir;
};

TEST_F(WaveFileTest, CanonicalPcmFileOpensWithItsLayout) {
    const std::u16string path = write(buildWave({formatChunk({kWaveFormatPcm, 2, 48000, 16}), dataChunk(20)}));
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 77), kWaveOpenOk) << utf16ToUtf8(waveFileErrorText());
    EXPECT_EQ(record.tag, 77);
    EXPECT_NE(record.handle, nullptr);
    // The RIFF header takes 12 bytes, the format chunk 8 + 16 and the data header 8, so the
    // samples start at 44. The size field lies 4 bytes before them, at 40.
    EXPECT_EQ(record.dataOffset, 44);
    EXPECT_EQ(record.dataSize, 20);
    // Stereo 16-bit frames take 4 bytes, so 20 bytes hold 5 frames.
    EXPECT_EQ(record.frames, 5);
    EXPECT_EQ(record.dataSizeFieldOffset, 40);
    EXPECT_EQ(record.factOffset, -1);
    EXPECT_EQ(record.format.formatTag, kWaveFormatPcm);
    EXPECT_EQ(record.format.channels, 2);
    EXPECT_EQ(record.format.samplesPerSecond, 48000u);
    EXPECT_EQ(record.format.averageBytesPerSecond, 192000u);
    EXPECT_EQ(record.format.blockAlign, 4);
    EXPECT_EQ(record.format.bitsPerSample, 16);
    ASSERT_NE(record.formatBytes, nullptr);
    EXPECT_EQ(record.formatByteCount, kWaveFormatBytes);   // at least a whole WAVEFORMATEX
    // Closing releases the handle and the format bytes and clears both pointers, so the record can
    // be opened again.
    EXPECT_EQ(wioFileClose(&record), 0);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(record.formatBytes, nullptr);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(WaveFileTest, NoRecordAndMissingFileAreRefused) {
    // A missing record is reported by its own code from both calls, before a path or handle
    // matters.
    EXPECT_EQ(wioFileOpen(nullptr, u"whatever.wav", 0), kWaveOpenNoRecord);
    EXPECT_EQ(wioFileClose(nullptr), kWaveOpenNoRecord);
    const std::u16string missing = dir.wideFile("missing.wav");
    WaveFileRecord record;
    EXPECT_EQ(wioFileOpen(&record, missing.c_str(), 0), kWaveOpenUnreadable);
    // The message has to name the path, so that the user can tell which file failed.
    EXPECT_NE(std::u16string(waveFileErrorText()).find(missing), std::u16string::npos);
    EXPECT_EQ(record.handle, nullptr);
}

TEST_F(WaveFileTest, RiffSizeEightLargerOpensWithoutQuestion) {
    // A size 8 too large is what comes of counting the RIFF id and size field as well. It must
    // open without asking, and the 8 data bytes still give 4 mono frames.
    const std::u16string path =
        write(buildWave({formatChunk({}), dataChunk(8)}, /*riffSizeDelta=*/8));
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(record.frames, 4);
    (void)wioFileClose(&record);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(WaveFileTest, ChunkPastRiffSizeAfterFormatAndDataEndsTheWalkSilently) {
    // The chunk claims 100000 bytes and holds 6. Format and data have been found by then, so
    // nothing needed is lost and no question is asked, unlike for a data chunk that runs too far.
    Chunk list{"LIST", Bytes(6, 0), /*declaredSize=*/100000};
    const std::u16string path = write(buildWave({formatChunk({}), dataChunk(8), list}));
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(record.frames, 4);
    (void)wioFileClose(&record);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(WaveFileTest, DataChunkPastRiffSizeAsksAndYesCutsItToTheFile) {
    struct Case {
        const char* name;
        int32_t answer;
        int32_t expected;
    };
    const Case cases[] = {
        {"Yes loads what the file holds", kAnswerYes, kWaveOpenOk},
        {"No declines", kAnswerNo, kWaveOpenDeclined},
    };
    // The data chunk claims 100 frames; the file and the RIFF size hold 6.
    Chunk data = dataChunk(12);
    // The file is 12 + 24 + 8 + 12 = 56 bytes long, which gives the RIFF size of 48 named in the
    // question. From offset 44 that leaves 12 bytes, or 6 mono frames, against the 200 bytes
    // claimed.
    data.declaredSize = 200;
    const std::u16string path = write(buildWave({formatChunk({}), data}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        // The question comes up inside the open call, so its answer has to be waiting before that.
        // The new host per case keeps the box count at one.
        host.queueAnswer(c.answer);
        WaveFileRecord record;
        ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), c.expected);
        const auto boxes = host.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].boxKind, UiBoxKind::Question);
        EXPECT_EQ(boxes[0].caption, u"wioFileOpen");
        EXPECT_EQ(boxes[0].text,
                  u"This wave file might be corrupt. The RIFF chunk.ckid '61746164' (data offset at "
                  u"44) specifies a cksize of 200 that extends beyond what the RIFF header cksize of "
                  u"48 allows. Attempt to load?");
        if (c.expected == kWaveOpenOk) {
            EXPECT_EQ(record.frames, 6);
            EXPECT_EQ(record.dataSize, 12);
            (void)wioFileClose(&record);
        } else {
            // A refusal by the user is handled like a failed open: no handle is left and the error
            // text is set.
            EXPECT_EQ(record.handle, nullptr);
            EXPECT_NE(waveFileErrorText()[0], 0);
        }
    }
}

TEST_F(WaveFileTest, UncompressedFramesComeFromTheDataChunkNotAStaleFact) {
    struct Case {
        const char* name;
        FormatFields format;
        uint32_t fact;
        size_t dataBytes;
        int32_t frames;
    };
    // For PCM and float the frames are the data bytes divided by the block align, whatever the
    // fact says. 40 bytes of stereo 16-bit are 10 frames even though the fact claims 999, and a
    // fact of 0 does not make the file empty.
    const Case cases[] = {
        {"PCM, fact 0, 10 frames of data", {kWaveFormatPcm, 1, 44100, 16}, 0, 20, 10},
        {"PCM, fact 0, no data", {kWaveFormatPcm, 1, 44100, 16}, 0, 0, 0},
        {"PCM, fact larger than the data", {kWaveFormatPcm, 2, 44100, 16}, 999, 40, 10},
        {"float, fact 0", {kWaveFormatFloat, 1, 48000, 32}, 0, 40, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path =
            write(buildWave({formatChunk(c.format), factChunk(c.fact), dataChunk(c.dataBytes)}));
        WaveFileRecord record;
        ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
        EXPECT_EQ(record.frames, c.frames);
        EXPECT_EQ(record.dataSize, c.frames * record.format.blockAlign);
        // The fact is ignored as a count, but its place is still recorded, because a writer that
        // extends the file has to update it.
        EXPECT_GT(record.factOffset, 0);
        (void)wioFileClose(&record);
    }
}

TEST_F(WaveFileTest, CompressedFormatTakesItsFramesFromTheFact) {
    // An ADPCM-like format: 4 bits per sample, 256-byte blocks.
    const FormatFields adpcm{2, 1, 22050, 4, 256};
    const std::u16string withFact =
        write(buildWave({formatChunk(adpcm, 2), factChunk(1000), dataChunk(512)}), "fact.wav");
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, withFact.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(record.frames, 1000);
    // The data size is worked out from the fact: 1000 frames of 4 bits are 500 bytes. The 12 bytes
    // left over in the two 256-byte blocks are not counted.
    EXPECT_EQ(record.dataSize, 500);
    (void)wioFileClose(&record);

    const std::u16string noFact = write(buildWave({formatChunk(adpcm, 2), dataChunk(512)}), "nofact.wav");
    // Block size and bits do not settle the frame count of a compressed format, so without a fact
    // the file is refused.
    EXPECT_EQ(wioFileOpen(&record, noFact.c_str(), 0), kWaveOpenNoFact);
    EXPECT_EQ(record.handle, nullptr);
}

TEST_F(WaveFileTest, OnlyTheFirstFormatAndDataChunksCount) {
    // Had the later chunks won, the format would be stereo 24-bit and 60 bytes would give 10
    // frames. The first pair gives 3 frames of one byte.
    const std::u16string path = write(buildWave({formatChunk({kWaveFormatPcm, 1, 8000, 8}), dataChunk(3),
                                                 formatChunk({kWaveFormatPcm, 2, 96000, 24}),
                                                 dataChunk(60)}));
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(record.format.samplesPerSecond, 8000u);
    EXPECT_EQ(record.format.bitsPerSample, 8);
    EXPECT_EQ(record.dataOffset, 44);
    EXPECT_EQ(record.frames, 3);
    (void)wioFileClose(&record);
}

TEST_F(WaveFileTest, OddSizedChunkIsFollowedByItsPadByte) {
    const std::u16string path =
        write(buildWave({Chunk{"junk", Bytes(3, 0xEE)}, formatChunk({}), dataChunk(4)}));
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
    // The terms are the RIFF header, the junk chunk with its pad byte, the format chunk and the
    // data header, 56 in all. A reader that left out the pad would look for the next chunk one
    // byte too early.
    EXPECT_EQ(record.dataOffset, 12 + 12 + 24 + 8);
    EXPECT_EQ(record.frames, 2);
    (void)wioFileClose(&record);
}

TEST_F(WaveFileTest, TruncatedDataShrinksToWhatTheFileHolds) {
    // Header and RIFF size claim 100 stereo 16-bit frames; the file holds 7 and a half.
    Bytes bytes = buildWave({formatChunk({kWaveFormatPcm, 2, 44100, 16}), dataChunk(400)});
    // Cuts the file after the headers were written, so both sizes still agree with each other and
    // just the file is short. This is why no question comes up, unlike for a data chunk that
    // passes the RIFF size.
    bytes.resize(44 + 30);
    const std::u16string path = write(bytes);
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
    // The 30 bytes left hold 7 whole frames of 4 bytes. The half frame is dropped, so the data
    // size is 28.
    EXPECT_EQ(record.frames, 7);
    EXPECT_EQ(record.dataSize, 28);
    (void)wioFileClose(&record);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(WaveFileTest, DamagedHeadersAreRefusedWithAMessage) {
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t expected;
        const char16_t* reason;   // a part of the message
    };
    // The declared size follows the shortened data, so this chunk is well formed but too small for
    // the 16 common bytes.
    Chunk shortFormat = formatChunk({});
    shortFormat.data.resize(14);
    // The format claims 4000 bytes and its case raises the RIFF size by as much, so the claim fits
    // the RIFF header and what stops the reader is the end of the file.
    Chunk formatPastEnd = formatChunk({});
    formatPastEnd.declaredSize = 4000;
    // Most rows break one thing in a file that is otherwise sound. Those with 0 channels, 0 bits
    // or 12 bits pass a block align of 2, because the computed one would be 0 or 1 and a second
    // field would be wrong. The result code tells unreadable, damaged and format-less files apart,
    // and the reason checks that the message names the right field.
    const Case cases[] = {
        {"empty file", {}, kWaveOpenUnreadable, u"not a RIFF WAVE file"},
        {"only RIFF", {'R', 'I', 'F', 'F'}, kWaveOpenUnreadable, u"not a RIFF WAVE file"},
        {"not RIFF", [] { Bytes b = buildWave({formatChunk({}), dataChunk(4)}); b[0] = 'X'; return b; }(),
         kWaveOpenUnreadable, u"not a RIFF WAVE file"},
        {"form not WAVE", [] { Bytes b = buildWave({formatChunk({}), dataChunk(4)}); b[8] = 'A'; return b; }(),
         kWaveOpenUnreadable, u"not a RIFF WAVE file"},
        {"no format chunk", buildWave({dataChunk(4)}), kWaveOpenNoFormat, u"no format chunk"},
        {"no data chunk", buildWave({formatChunk({})}), kWaveOpenDamaged, u"no data chunk"},
        {"0 channels", buildWave({formatChunk({kWaveFormatPcm, 0, 44100, 16, 2}), dataChunk(4)}),
         kWaveOpenDamaged, u"0 channels"},
        {"0 bits", buildWave({formatChunk({kWaveFormatPcm, 1, 44100, 0, 2}), dataChunk(4)}),
         kWaveOpenDamaged, u"0 bits"},
        {"0 block align", buildWave({formatChunk({kWaveFormatPcm, 2, 44100, 16, 0}), dataChunk(4)}),
         kWaveOpenDamaged, u"block align of 0"},
        {"0 sample rate", buildWave({formatChunk({kWaveFormatPcm, 1, 0, 16}), dataChunk(4)}),
         kWaveOpenDamaged, u"sample rate of 0"},
        {"block align not channels x bits / 8",
         buildWave({formatChunk({kWaveFormatPcm, 2, 44100, 16, 3}), dataChunk(12)}), kWaveOpenDamaged,
         u"block align of 3"},
        {"12 bits in 2 bytes", buildWave({formatChunk({kWaveFormatPcm, 1, 44100, 12, 2}), dataChunk(4)}),
         kWaveOpenDamaged, u"12 bits"},
        {"compressed with 0 bits", buildWave({formatChunk({2, 1, 22050, 0, 256}, 2), factChunk(9), dataChunk(4)}),
         kWaveOpenDamaged, u"0 bits"},
        {"format chunk of 14 bytes", buildWave({shortFormat, dataChunk(4)}), kWaveOpenDamaged,
         u"fewer than 16"},
        {"format chunk past the end of the file", buildWave({formatPastEnd}, 4000), kWaveOpenUnreadable,
         u"format chunk is cut short"},
        {"extensible without its extension",
         buildWave({formatChunk({kWaveFormatExtensible, 1, 44100, 16}), dataChunk(4)}), kWaveOpenDamaged,
         u"fewer than 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = write(c.bytes);
        WaveFileRecord record;
        EXPECT_EQ(wioFileOpen(&record, path.c_str(), 0), c.expected);
        EXPECT_EQ(record.handle, nullptr);
        // A refused open must leave nothing behind to release, since these records are never
        // closed.
        EXPECT_EQ(record.formatBytes, nullptr);
        const std::u16string message = waveFileErrorText();
        EXPECT_NE(message.find(path), std::u16string::npos) << utf16ToUtf8(message);
        EXPECT_NE(message.find(c.reason), std::u16string::npos) << utf16ToUtf8(message);
    }
}

TEST_F(WaveFileTest, FileCutAtEveryOffsetOpensConsistentlyOrIsRefused) {
    // The file is 94 bytes long and its samples start at 70. The headers keep the sizes of the
    // whole file at every cut, so they promise more than is there.
    const Bytes whole = buildWave({Chunk{"junk", Bytes(5, 1)}, formatChunk({kWaveFormatPcm, 2, 44100, 16}),
                                   factChunk(6), dataChunk(24)});
    // The upper bound is included, so the last round opens the uncut file.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::u16string path = write(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        WaveFileRecord record;
        const int32_t result = wioFileOpen(&record, path.c_str(), 0);
        if (result == kWaveOpenOk) {
            EXPECT_GE(record.frames, 0);
            EXPECT_LE(record.frames, 6);
            // The samples reported must lie within the bytes that remain. A cut at 81 leaves 11
            // data bytes, which is at most 2 whole frames, ending at 78.
            EXPECT_LE(static_cast<size_t>(record.dataOffset) + record.dataSize, cut);
            EXPECT_EQ(record.dataSize, record.frames * 4);
            (void)wioFileClose(&record);
        } else {
            EXPECT_NE(waveFileErrorText()[0], 0);
            EXPECT_EQ(record.handle, nullptr);
        }
    }
}

// --------------------------------------------------------------------------
// 16-bit copy
// --------------------------------------------------------------------------

Bytes floatBytes(const std::vector<float>& values) {
    Bytes out;
    for (float v : values) {
        uint32_t raw;
        // Copies the bit pattern instead of converting the value, so NaN and out-of-range samples
        // reach the file unchanged.
        std::memcpy(&raw, &v, sizeof raw);
        put32(out, raw);
    }
    return out;
}

Bytes doubleBytes(const std::vector<double>& values) {
    Bytes out;
    for (double v : values) {
        uint64_t raw;
        std::memcpy(&raw, &v, sizeof raw);
        // The low half goes first, so the eight bytes are little-endian as a whole.
        put32(out, static_cast<uint32_t>(raw));
        put32(out, static_cast<uint32_t>(raw >> 32));
    }
    return out;
}

// Reads the samples of all channels in file order. It uses the record's offset and size, not its
// handle, so it works after the record is closed. The cast to 16 bits restores the sign: FF FF
// becomes -1.
std::vector<int16_t> samplesOf(const Bytes& file, const WaveFileRecord& record) {
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < record.dataSize / 2; ++i) {
        const size_t at = static_cast<size_t>(record.dataOffset) + 2 * i;
        samples.push_back(static_cast<int16_t>(file[at] | file[at + 1] << 8));
    }
    return samples;
}

TEST_F(WaveFileTest, SixteenBitCopyConvertsEachSampleWidth) {
    struct Case {
        const char* name;
        FormatFields format;
        size_t extraBytes;
        uint16_t subFormat;
        Bytes samples;
        std::vector<int16_t> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 8-bit samples are centred on 128 and scaled by 256, so 255 gives 127 * 256 = 32512. 32-bit
    // integers are divided by 65536, where -1 gives 0 and a shift would give -1. Floats are scaled
    // by 32767: 0.5 gives 16383.5, rounded to 16384, and -1.5 is held at -32768, while -1.0 gives
    // -32767. NaN becomes silence. The extensible rows have equal widths and differ in sub-format,
    // which decides between integer and float.
    const Case cases[] = {
        {"8-bit: 128, 255, 0", {kWaveFormatPcm, 1, 8000, 8}, 0, 0, {128, 255, 0, 129}, {0, 32512, -32768, 256}},
        {"16-bit copied", {kWaveFormatPcm, 2, 44100, 16}, 0, 0, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
        {"24-bit keeps the upper 16 bits", {kWaveFormatPcm, 1, 48000, 24}, 0, 0,
         {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x1234, -32768}},
        {"32-bit PCM divided toward zero", {kWaveFormatPcm, 1, 48000, 32}, 0, 0,
         [] {
             Bytes b;
             for (uint32_t v : {0x00030005u, 0xFFFFFFFFu, 0xFFFF0000u, 0x80000000u}) put32(b, v);
             return b;
         }(),
         {3, 0, -1, -32768}},
        {"32-bit float rounded half away and clamped", {kWaveFormatFloat, 1, 48000, 32}, 0, 0,
         floatBytes({0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, nan}),
         {16384, -16384, 32767, -32767, 32767, -32768, 0}},
        {"64-bit float", {kWaveFormatFloat, 1, 48000, 64}, 0, 0, doubleBytes({0.25, -2.0}), {8192, -32768}},
        {"extensible PCM 32-bit is integer", {kWaveFormatExtensible, 1, 48000, 32}, 22, kWaveFormatPcm,
         [] { Bytes b; put32(b, 0x00070000); return b; }(), {7}},
        {"extensible float", {kWaveFormatExtensible, 1, 48000, 32}, 22, kWaveFormatFloat,
         floatBytes({0.5f}), {16384}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string source =
            write(buildWave({formatChunk(c.format, c.extraBytes, c.subFormat), Chunk{"data", c.samples}}));
        const std::u16string target = dir.wideFile("copy.wav");
        WaveFileRecord record;
        ASSERT_EQ(wioFileOpen(&record, source.c_str(), 0), kWaveOpenOk) << utf16ToUtf8(waveFileErrorText());
        // The source record has to be open here, as the converter reads the samples through it.
        ASSERT_EQ(convertWaveTo16Bit(&record, target.c_str()), 0) << utf16ToUtf8(waveFileErrorText());
        const int32_t frames = record.frames;
        (void)wioFileClose(&record);

        WaveFileRecord copy;
        ASSERT_EQ(wioFileOpen(&copy, target.c_str(), 0), kWaveOpenOk);
        EXPECT_EQ(copy.format.formatTag, kWaveFormatPcm);
        EXPECT_EQ(copy.format.channels, c.format.channels);
        EXPECT_EQ(copy.format.samplesPerSecond, c.format.rate);
        EXPECT_EQ(copy.format.bitsPerSample, 16);
        EXPECT_EQ(copy.format.blockAlign, c.format.channels * 2);
        EXPECT_EQ(copy.format.averageBytesPerSecond, c.format.rate * c.format.channels * 2);
        // Whatever the source header looked like, the copy has the plain 44-byte one, without an
        // extension or a fact chunk.
        EXPECT_EQ(copy.dataOffset, 44);
        EXPECT_EQ(copy.frames, frames);
        (void)wioFileClose(&copy);
        const Bytes written = readFileBytes(dir.file("copy.wav"));
        EXPECT_EQ(get32(written, 4), written.size() - 8);   // RIFF size is 36 + data size
        EXPECT_EQ(samplesOf(written, copy), c.expected);
        // A finished copy must not leave its temporary file beside it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("copy.wav.tmp")));
    }
}

// 40 bits make a block align of 5, so the format is consistent and the file opens. The refusal
// comes from the converter, which has to name the width and leave no target file.
TEST_F(WaveFileTest, SixteenBitCopyRefusesWidthsItCannotConvert) {
    const std::u16string source =
        write(buildWave({formatChunk({kWaveFormatPcm, 1, 48000, 40}), dataChunk(10)}));
    const std::u16string target = dir.wideFile("copy.wav");
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, source.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(convertWaveTo16Bit(&record, target.c_str()), -1);
    EXPECT_NE(std::u16string(waveFileErrorText()).find(u"40-bit"), std::u16string::npos);
    (void)wioFileClose(&record);
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.wav")));
}

TEST_F(WaveFileTest, SixteenBitCopyIntoAMissingFolderFails) {
    const std::u16string source = write(buildWave({formatChunk({kWaveFormatPcm, 1, 8000, 8}), dataChunk(4)}));
    // The source is valid and open, so the failure can come from the target path alone.
    const std::u16string target = dir.wideFile("no-such-folder/copy.wav");
    WaveFileRecord record;
    ASSERT_EQ(wioFileOpen(&record, source.c_str(), 0), kWaveOpenOk);
    EXPECT_EQ(convertWaveTo16Bit(&record, target.c_str()), -1);
    EXPECT_NE(waveFileErrorText()[0], 0);
    (void)wioFileClose(&record);
}

// --------------------------------------------------------------------------
// Empty-wave writer
// --------------------------------------------------------------------------

TEST_F(WaveFileTest, EmptyWaveFileOpensWithNoFramesAndGrowsLikeAWorkFile) {
    struct Case {
        const char* name;
        WaveFormat format;
        int32_t formatChunkBytes;
    };
    // The formats are filled by position: tag, channels, rate, bytes per second, block align, bits
    // and a last 0. Both have 4-byte frames, but the float format chunk is 2 bytes longer for its
    // extension size field.
    const Case cases[] = {
        {"PCM stereo 16-bit", {kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0}, 16},
        {"float mono", {kWaveFormatFloat, 1, 48000, 192000, 4, 32, 0}, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = dir.wideFile("work.fw");
        ASSERT_TRUE(createEmptyWaveFile(path.c_str(), c.format));
        WaveFileRecord record;
        ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
        EXPECT_EQ(record.frames, 0);
        EXPECT_EQ(record.dataSize, 0);
        // The terms are the RIFF header, the format chunk's header and body, the whole fact chunk
        // and the data header: 56 for PCM and 58 for float.
        EXPECT_EQ(record.dataOffset, 12 + 8 + c.formatChunkBytes + 12 + 8);
        EXPECT_EQ(record.dataSizeFieldOffset, record.dataOffset - 4);
        // The fact's count sits just before the 8-byte data header, so it starts 12 bytes ahead of
        // the samples.
        EXPECT_EQ(record.factOffset, record.dataOffset - 12);
        EXPECT_EQ(record.format.formatTag, c.format.formatTag);
        EXPECT_EQ(record.format.channels, c.format.channels);
        EXPECT_EQ(record.format.samplesPerSecond, c.format.samplesPerSecond);
        EXPECT_EQ(record.format.averageBytesPerSecond, c.format.averageBytesPerSecond);
        EXPECT_EQ(record.format.blockAlign, c.format.blockAlign);
        EXPECT_EQ(record.format.bitsPerSample, c.format.bitsPerSample);
        (void)wioFileClose(&record);

        // Append 3 frames the way a work-file writer does: data, data size,
        // fact count and RIFF size.
        Bytes bytes = readFileBytes(dir.file("work.fw"));
        const uint32_t added = 3u * c.format.blockAlign;
        bytes.resize(bytes.size() + added, 0x22);
        // Overwrites four bytes in place, low byte first. The bytes must already exist, as nothing
        // is added here.
        const auto set32 = [&bytes](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        // The offsets come from the record closed above; closing clears its pointers but these
        // fields stay usable. The three sizes have to be updated together: for PCM the file grows
        // from 56 to 68 bytes, the data size becomes 12 and the RIFF size 60.
        set32(static_cast<size_t>(record.dataSizeFieldOffset), added);
        set32(static_cast<size_t>(record.factOffset), 3);
        set32(4, static_cast<uint32_t>(bytes.size() - 8));
        writeFileBytes(dir.file("work.fw"), bytes);

        ASSERT_EQ(wioFileOpen(&record, path.c_str(), 0), kWaveOpenOk);
        // Three frames of 4 bytes come back, which shows that the recorded offsets point at the
        // fields a writer must change.
        EXPECT_EQ(record.frames, 3);
        EXPECT_EQ(record.dataSize, static_cast<int32_t>(added));
        (void)wioFileClose(&record);
    }
}

// The writer reports failure by returning false, where the converter returns -1, and both leave
// the reason in the shared error text.
TEST_F(WaveFileTest, EmptyWaveFileIntoAMissingFolderFails) {
    const std::u16string path = dir.wideFile("no-such-folder/work.fw");
    EXPECT_FALSE(createEmptyWaveFile(path.c_str(), {kWaveFormatPcm, 1, 8000, 8000, 1, 8, 0}));
    EXPECT_NE(waveFileErrorText()[0], 0);
}

}  // namespace
