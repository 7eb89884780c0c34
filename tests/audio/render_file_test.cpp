// The render file and the offline render to a WAV file: sample conversion
// in every width, the job split, the size limit, and that a destination is
// only ever replaced by a complete file.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>

#include "audio_fixture.h"

namespace {

// Drives the renderer over synthetic tones and judges it by the bytes left on disk. A test lays
// down notes with tone(), then has renderRangeToWaveFile() write a range, which gathers in the
// file at renderPath() and is moved to the target at the end. That intermediate file must be gone
// after a success and after a failure alike. Failures are provoked from outside, by a size limit
// or a thread starter that gives up, and show in the return value, the target's old bytes and the
// newest message box.
class RenderFile : public AudioTest {
protected:
    std::u16string renderPath() {
        char16_t path[kMaxPath];
        EXPECT_TRUE(renderFilePath(path));
        return path;
    }
    // Frames and format of a wave file; -1 frames when it does not open.
    static int32_t waveFrames(const std::u16string& path, WaveFormat* format = nullptr) {
        // The record starts zeroed. A failed open returns before the close and leaves *format as
        // the caller set it, so only a count other than -1 makes the format meaningful.
        WaveFileRecord record{};
        if (wioFileOpen(&record, path.c_str(), 0) != kWaveOpenOk) {
            return -1;
        }
        const int32_t frames = record.frames;
        if (format != nullptr) {
            *format = record.format;
        }
        wioFileClose(&record);
        return frames;
    }
    static std::string narrow(const std::u16string& path) { return utf16ToUtf8(path); }
};

TEST_F(RenderFile, SamplesConvertToEveryWidth) {
    struct Case {
        const char* name;
        int32_t bits;
        float value;
        std::vector<uint8_t> bytes;
    };
    auto floatBytes = [](float f) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    // Bytes are little-endian, and the input scale is that of 16-bit samples. At 24 bits full
    // scale is 32767 on both sides: -32767 already gives the lowest value, 0x800000, while 32767
    // stops at 0x7FFFFF. The float width divides by 32767 as well, so -16383.5 is exactly -0.5.
    // 8-bit samples are unsigned around 128.
    const Case kCases[] = {
        {"16: 40000 clips to 32767", 16, 40000.0f, {0xFF, 0x7F}},
        {"16: -40000 clips to -32768", 16, -40000.0f, {0x00, 0x80}},
        {"16: 1.9 truncates to 1", 16, 1.9f, {0x01, 0x00}},
        {"16: -1.9 truncates to -1", 16, -1.9f, {0xFF, 0xFF}},
        {"8: 0 is 128", 8, 0.0f, {128}},
        {"8: -32768 is 0", 8, -32768.0f, {0}},
        {"8: 32767 is 255", 8, 32767.0f, {255}},
        {"24: full scale", 24, 32767.0f, {0xFF, 0xFF, 0x7F}},
        {"24: negative full scale", 24, -32767.0f, {0x00, 0x00, 0x80}},
        {"24: beyond full scale clips", 24, 99999.0f, {0xFF, 0xFF, 0x7F}},
        {"32: 32767 is 1.0", 32, 32767.0f, floatBytes(1.0f)},
        {"32: -16383.5 is -0.5", 32, -16383.5f, floatBytes(-0.5f)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Four bytes hold the widest sample; only the first bits / 8 of them are compared, so
        // 8-bit output is judged by one byte.
        uint8_t out[4] = {};
        convertSample(c.value, c.bits, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bits / 8), c.bytes);
    }
}

TEST_F(RenderFile, AnUpdateLeavesExactlyItsFramesAndCutsAnOlderLongerFile) {
    for (int32_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        // The format is set before the work files are created, and the render file must then carry
        // this bit depth in its header.
        setPlaybackFormat(kTestRate, 2, bits);
        ASSERT_EQ(createWorkWaveFiles(track, true, 2, nullptr), 0);
        std::vector<float> samples(2 * 1000, 1000.0f);
        ASSERT_TRUE(updateWaveFile(samples.data(), 0, 1000, 1000, true, nullptr, track));
        ASSERT_EQ(waveFrames(renderPath()), 1000);
        // Writes 100 frames over the 1000 already there. A right frame count in the header would
        // not show leftover data behind it, so the length on disk is compared too: at 16 bits, 100
        // stereo frames are 400 bytes after the data offset.
        ASSERT_TRUE(updateWaveFile(samples.data(), 0, 100, 100, true, nullptr, track));
        WaveFormat format{};
        EXPECT_EQ(waveFrames(renderPath(), &format), 100);
        EXPECT_EQ(format.bitsPerSample, bits);
        EXPECT_EQ(format.formatTag, bits == 32 ? kWaveFormatFloat : kWaveFormatPcm);
        struct stat info{};
        ASSERT_EQ(stat(narrow(renderPath()).c_str(), &info), 0);
        WaveFileRecord record{};
        ASSERT_EQ(wioFileOpen(&record, renderPath().c_str(), 0), kWaveOpenOk);
        EXPECT_EQ(info.st_size, record.dataOffset + 100 * 2 * bits / 8);
        wioFileClose(&record);
    }
}

TEST_F(RenderFile, TenSecondsOnSixteenProcessorsRenderInFiveJobsThatFillEveryFrame) {
    tone(0.0f, 10.5f, 440.0f, 2);
    gLogicalProcessorCount = 16;
    TempDir dir;
    const std::u16string target = dir.wideFile("ten.wav");
    ASSERT_TRUE(renderRangeToWaveFile(0.0f, 10.0f, nullptr, target.c_str(), false, true, kTestRate, 2, 16, track));
    // Sixteen processors do not mean sixteen jobs: 441000 frames go to five, and 441000 / 5 =
    // 88200 frames each with nothing left over.
    EXPECT_EQ(lastRenderSplit().jobCount, 5);
    EXPECT_EQ(lastRenderSplit().sliceFrames, 88200);
    EXPECT_EQ(waveFrames(target), 441000);
    // A range the jobs cannot split evenly still ends in sound.
    ASSERT_TRUE(renderRangeToWaveFile(0.0f, 9.99993f, nullptr, target.c_str(), false, true, kTestRate, 1, 16, track));
    // 9.99993 s at 44100 Hz is 440996.9 frames, rounded to 440997. Five does not divide that: 5 *
    // 88199 leaves 2 frames, so the slices cannot all be equal and the end of the range is where a
    // gap would show.
    const int32_t frames = waveFrames(target);
    EXPECT_EQ(frames, 440997);
    EXPECT_EQ(lastRenderSplit().jobCount, 5);
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("ten.wav"));
    int32_t loud = 0;
    // The last 200 bytes are 100 mono samples, about one cycle of the 440 Hz tone. Some lie near a
    // zero crossing, so just over ten must be louder than 100; an unwritten tail of zeros would
    // count none. The tone runs to 10.5 s, so it still sounds here.
    for (size_t i = bytes.size() - 200; i + 1 < bytes.size(); i += 2) {
        const auto v = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
        loud += std::abs(v) > 100 ? 1 : 0;
    }
    EXPECT_GT(loud, 10);
    EXPECT_FALSE(fileExists(renderPath().c_str()));
}

TEST_F(RenderFile, ATwentyFourHourFloatRenderAt96kHzIsRefusedWithTheWavSizeMessage) {
    tone(0.0f, 1.0f);
    HeadlessUiHost& host = freshUiHost();
    // The requested range sets the size, not the one second of sound: 86400 s * 96000 * 2 channels
    // * 4 bytes is about 66 GB, far beyond the 32-bit sizes of a WAV header.
    EXPECT_FALSE(renderRangeToWaveFile(0.0f, 86400.0f, nullptr, nullptr, true, true, 96000, 2, 32, track));
    ASSERT_FALSE(host.boxes().empty());
    // rfind with position 0 matches only at the start of the text, so this checks the message's
    // opening words and leaves the rest free.
    EXPECT_EQ(host.boxes().back().text.rfind(u"Sorry, a WAV file cannot be created for the selected duration", 0), 0u);
    EXPECT_FALSE(fileExists(renderPath().c_str()));
    // 8-bit mono for 24 hours: 4.1 billion frames, more than a frame index holds.
    EXPECT_FALSE(renderRangeToWaveFile(0.0f, 86400.0f, nullptr, nullptr, true, true, 48000, 1, 8, track));
}

TEST_F(RenderFile, ADocumentWithoutPanNeedsOneChannel) {
    const uint32_t n = tone(0.0f, 1.0f);
    EXPECT_EQ(documentChannelCount(track), 1);
    // A single panned value in one harmonic is enough to need stereo. Turning the layer off below
    // brings the count back to one, as its notes no longer sound.
    note(track, n).body->harmonics[1]->pannings[3] = 200;
    EXPECT_EQ(documentChannelCount(track), 2);
    findLayerEntry(0, track)->flags |= kLayerFlagOff;
    EXPECT_EQ(documentChannelCount(track), 1);
    // A slot without a document gives 0, which keeps it apart from a mono document.
    EXPECT_EQ(documentChannelCount(99), 0);
}

TEST_F(RenderFile, ARenderMovesToAnotherFileSystemThroughATemporaryCopy) {
    struct stat home{};
    struct stat shm{};
    ASSERT_EQ(stat(testHome().c_str(), &home), 0);
    // A rename cannot cross file systems, so the copying path is reached only when the device
    // numbers differ.
    if (stat("/dev/shm", &shm) != 0 || shm.st_dev == home.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    tone(0.0f, 1.0f);
    const std::string target = "/dev/shm/zelt_render_move_" + std::to_string(getpid()) + ".wav";
    // The target already exists, so the move must replace a file and not just create one. The
    // process id in its name keeps parallel runs apart.
    writeFileBytes(target, {1, 2, 3});
    const std::u16string wide = utf8ToUtf16(target);
    ASSERT_TRUE(renderRangeToWaveFile(0.0f, 1.0f, nullptr, wide.c_str(), true, true, kTestRate, 2, 16, track));
    EXPECT_EQ(waveFrames(wide), kTestRate);
    EXPECT_FALSE(fileExists(renderPath().c_str()));
    EXPECT_FALSE(fileExists(utf8ToUtf16(target + ".tmp").c_str()));
    std::remove(target.c_str());
}

TEST_F(RenderFile, WritesFailingUnderAFileSizeLimitFailTheRenderAndKeepTheDestination) {
    tone(0.0f, 3.0f);
    TempDir dir;
    const std::string target = dir.file("kept.wav");
    writeFileBytes(target, {9, 8, 7, 6});
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error that the renderer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 64 KiB is well below the 352800 bytes of two seconds in 16-bit stereo, so writing fails
    // partway. Only the soft limit drops; the hard one stays, which lets the process raise it
    // again.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    HeadlessUiHost& host = freshUiHost();
    const bool rendered = renderRangeToWaveFile(0.0f, 2.0f, nullptr, utf8ToUtf16(target).c_str(), true, true,
                                                kTestRate, 2, 16, track);
    // The limit covers the whole process, so it is lifted before the result is checked; a failed
    // assertion above this line would leave it in force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(rendered);
    EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_FALSE(fileExists(renderPath().c_str()));
    ASSERT_FALSE(host.boxes().empty());
    EXPECT_NE(host.boxes().back().text.find(u"could not be written"), std::u16string::npos);
}

TEST_F(RenderFile, AJobThreadThatCannotStartFailsTheRender) {
    tone(0.0f, 9.0f);
    gLogicalProcessorCount = 4;
    TempDir dir;
    const std::string target = dir.file("kept.wav");
    writeFileBytes(target, {1});
    // Being static, the counter can be used by the lambda without a capture. Its initializer runs
    // only once per process, hence the separate reset for repeated runs.
    static int32_t starts = 0;
    starts = 0;
    gRenderThreadStarter = [](WorkerThread& record, ThreadProc proc, void* parameter) {
        // The first two starts go through to the real starter. The third is refused before a
        // thread exists, so the render fails while earlier jobs may already be running.
        return ++starts < 3 && startRenderThread(record, proc, parameter);
    };
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(renderRangeToWaveFile(0.0f, 8.0f, nullptr, utf8ToUtf16(target).c_str(), false, true, kTestRate,
                                       2, 16, track));
    EXPECT_EQ(readFileBytes(target), std::vector<uint8_t>{1});
    ASSERT_FALSE(host.boxes().empty());
    EXPECT_NE(host.boxes().back().text.find(u"thread could not be started"), std::u16string::npos);
}

}  // namespace
