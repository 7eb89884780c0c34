// The output through the low-latency driver interface with a fake driver:
// the buffer-size choice, the driver's rate and outputs, buffers kept between
// playbacks, a reset request, every sample type, and the sound the buffer
// switch hands the driver.
#include <cmath>
#include <cstring>

#include "playback_fixture.h"

namespace {

// Plays through a fake driver that the test itself clocks: start() begins playback, and each
// runBufferSwitch() stands for one callback of the driver, for which the playback thread has to
// have rendered in time. The tests then look at the driver's counters, buffers and kept samples
// and at the output's globals. The fixture owns the driver and registers only a raw pointer to it,
// so it must outlive the playback.
class AsioOutput : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        mDriver = std::make_unique<FakeDriverHost>();
        setDriverHost(mDriver.get());
        const std::u16string name = u"Fake Driver";
        std::copy(name.begin(), name.end(), gAsioDriverName);
        // std::copy moves only the characters, so the terminator is written by hand.
        gAsioDriverName[name.size()] = 0;
    }
    void TearDown() override {
        // The base class goes first, while the driver that the host pointer refers to still
        // exists.
        PlaybackTest::TearDown();
        mDriver.reset();
    }
    int32_t start(float from, float to) {
        return startPlayback(from, to, false, nullptr, false, true, false, false, false, false, 0.0f, -1);
    }
    // Runs the driver until the output stops (or a limit of switches).
    int32_t runUntilStopped(int32_t limit) {
        int32_t switches = 0;
        // The limit ends the loop if the output never stops. The wait between switches is bounded
        // too, and its result is ignored, so a late half delays the loop but does not fail it.
        while (gOutputPlaying.load() && switches < limit) {
            mDriver->runBufferSwitch();
            ++switches;
            // The playback thread renders one half ahead of the driver.
            (void)waitFor([] { return gAsioOutput.driverHalf.load() != gAsioOutput.filledHalf.load() ||
                                      !gOutputPlaying.load(); }, 200);
        }
        return switches;
    }

    std::unique_ptr<FakeDriverHost> mDriver;
};

TEST_F(AsioOutput, TheBufferSizeChoiceFindsASizeThatDividesTheHalf) {
    struct Case {
        const char* name;
        double rate;
        int32_t cores, minimum, maximum, preferred, granularity;
        bool found;
        int32_t half, size, block;
    };
    // A half is a whole number of blocks and of driver buffers. With two cores 48000 / 12 = 4000
    // frames are rounded down to 7 * 512 = 3584. With granularity 96 the sizes 960 and 864 do not
    // divide 1536, and 768 does, twice.
    const Case kCases[] = {
        {"2048/64/-1 at 48 kHz, four cores", 48000.0, 4, 64, 2048, 512, -1, true, 1536, 512, 512},
        {"a JACK period of 256 at 48 kHz", 48000.0, 4, 256, 256, 256, 0, true, 1536, 256, 512},
        {"two cores: rate / 12 halves", 48000.0, 2, 64, 2048, 512, -1, true, 3584, 512, 512},
        {"granularity 96 steps down to 768, the block", 48000.0, 4, 64, 960, 512, 96, true, 1536, 768, 768},
        {"a fixed 1,024 at 44.1 kHz: blocks of 1,024", 44100.0, 4, 1024, 1024, 1024, 0, true, 1024, 1024, 1024},
        {"nothing divides and no preferred size", 48000.0, 4, 700, 700, 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AsioBufferChoice choice{};
        ASSERT_EQ(chooseAsioBufferSize(c.rate, c.cores, c.minimum, c.maximum, c.preferred, c.granularity, &choice),
                  c.found);
        if (c.found) {
            EXPECT_EQ(choice.half, c.half);
            EXPECT_EQ(choice.size, c.size);
            EXPECT_EQ(choice.block, c.block);
            EXPECT_EQ(choice.half % choice.size, 0);
        }
    }
}

// The input is full scale at 1, and integers are scaled by 2^(n-1) - 1: 18 bits give 131071, or
// 0x01FFFF. Types narrower than their 32-bit container are sign-extended, as the -16384 case
// shows.
TEST_F(AsioOutput, EverySampleTypeIsWrittenInItsWidthOrderAndScale) {
    struct Case { int32_t type; double h; std::vector<uint8_t> bytes; };
    const Case kCases[] = {
        {16, 0.5, {0x00, 0x40}},                     // 16-bit LSB: 16384 (16383.5 rounded away)
        {0, 0.5, {0x40, 0x00}},                      // 16-bit MSB
        {17, -1.0, {0x00, 0x00, 0x80}},              // 24-bit LSB: top 24 bits of -2147483647
        {1, 1.0, {0x7f, 0xff, 0xff}},                // 24-bit MSB
        {18, 1.0, {0xff, 0xff, 0xff, 0x7f}},         // 32-bit LSB
        {2, -1.0, {0x80, 0x00, 0x00, 0x01}},         // 32-bit MSB
        {19, 0.5, {0x00, 0x00, 0x00, 0x3f}},         // float LSB
        {3, 0.5, {0x3f, 0x00, 0x00, 0x00}},          // float MSB
        {20, 0.5, {0, 0, 0, 0, 0, 0, 0xe0, 0x3f}},   // double LSB
        {4, 0.5, {0x3f, 0xe0, 0, 0, 0, 0, 0, 0}},    // double MSB
        {24, -0.5, {0x00, 0xc0, 0xff, 0xff}},        // 16 bits in 32 (-16384)
        {25, 1.0, {0xff, 0xff, 0x01, 0x00}},         // 18 bits in 32
        {26, 1.0, {0xff, 0xff, 0x07, 0x00}},         // 20 bits in 32
        {11, 1.0, {0x00, 0x7f, 0xff, 0xff}},         // 24 bits in 32, MSB
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(asioSampleBytes(c.type), static_cast<int32_t>(c.bytes.size()));
        // The filler 0xAA makes a byte that was not written visible.
        std::vector<uint8_t> out(c.bytes.size(), 0xAA);
        writeAsioSampleRt(c.h, c.type, out.data());
        EXPECT_EQ(out, c.bytes);
    }
    for (int32_t undefined : {5, 6, 7, 12, 13, 14, 15, 21, 22, 23, 28}) {
        EXPECT_EQ(asioSampleBytes(undefined), 0) << undefined;
    }
}

TEST_F(AsioOutput, ARateOfZeroOrAbove96kHzIsSetTo44100) {
    tone(0.0f, 2.0f);
    for (double reported : {0.0, 192000.0}) {
        SCOPED_TRACE(reported);
        mDriver->rate = reported;
        ASSERT_EQ(start(0.0f, 1.0f), 1);
        EXPECT_EQ(mDriver->rate, 44100.0);
        EXPECT_EQ(gPlaybackFormat.samplesPerSecond, 44100u);
        stopPlayback(false, false);
        // A stop alone keeps the driver loaded, so it is released here for the second rate to meet
        // a fresh start.
        releaseAsioDriver();
    }
}

TEST_F(AsioOutput, ADriverWithThreeOutputsPlaysOnItsFirstTwoAndTheNoteIsHeard) {
    tone(0.0f, 2.0f, 440.0f, 1);
    mDriver->outputs = 3;
    mDriver->keepPlayed = true;
    ASSERT_EQ(start(0.0f, 0.5f), 1);
    EXPECT_EQ(gAsioOutput.outputChannels, 2);
    // Buffers exist for the two channels in use and not for the third.
    EXPECT_NE(mDriver->buffer(1, 0), nullptr);
    EXPECT_EQ(mDriver->buffer(2, 0), nullptr);
    EXPECT_EQ(gRenderBlockFrames.load(), 512);
    // The latency is one half: 1536 / 48000 = 0.032 s.
    EXPECT_FLOAT_EQ(gOutputLatency, 1536.0f / 48000.0f);
    const int32_t switches = runUntilStopped(200);
    EXPECT_FALSE(gOutputPlaying.load());
    // 0.5 s ends with block 46 (23,552 frames): the 46th buffer of 512 reaches it.
    EXPECT_EQ(switches, 46);
    const std::vector<float> left(mDriver->played.begin(), mDriver->played.end());
    // The analysis skips the first 4800 frames, 0.1 s, to measure the steady tone and not its
    // onset.
    EXPECT_NEAR(peakFrequency(left, 4800, 4800 + 8192, 48000.0), 440.0, 2.0);
    EXPECT_GT(rms(left, 4800, 20000), 0.01);
}

// One creation and no exit after two starts show that the second start took over the existing
// buffers.
TEST_F(AsioOutput, StoppingAndStartingAtTheSameSizeKeepsTheDriverBuffers) {
    tone(0.0f, 2.0f);
    ASSERT_EQ(start(0.0f, 1.0f), 1);
    stopPlayback(false, false);
    ASSERT_EQ(start(0.0f, 1.0f), 1);
    EXPECT_EQ(mDriver->createCount, 1);
    stopPlayback(false, false);
    EXPECT_EQ(mDriver->exitCount, 0);
}

TEST_F(AsioOutput, AResetRequestSilencesAtOnceAndTheNextStartReloadsTheDriver) {
    tone(0.0f, 5.0f);
    ASSERT_EQ(start(0.0f, 5.0f), 1);
    mDriver->keepPlayed = true;
    (void)runUntilStopped(4);
    EXPECT_EQ(mDriver->sendMessage(kDriverResetRequest, 0), 1);
    // Clearing what was played leaves only the next switch to look at, which must be silent
    // although the earlier ones carried the tone.
    mDriver->played.clear();
    mDriver->runBufferSwitch();
    EXPECT_TRUE(std::all_of(mDriver->played.begin(), mDriver->played.end(), [](float v) { return v == 0.0f; }));
    ASSERT_TRUE(waitFor([] { return !gOutputPlaying.load(); }));
    // The thread ends after the output stops, and the driver's exit count is read only once both
    // have happened.
    ASSERT_TRUE(waitFor([] { return !gWavePlayback->threadRunning.load(); }));
    // Released at the stop: the next start loads and initialises it afresh.
    EXPECT_EQ(mDriver->exitCount, 1);
    EXPECT_FALSE(gAsioReady.load());
    EXPECT_EQ(postedMessages(), 1);
    ASSERT_EQ(start(0.0f, 1.0f), 1);
    EXPECT_TRUE(gAsioReady.load());
    EXPECT_EQ(mDriver->createCount, 2);
    stopPlayback(false, false);
}

// Loading and initialising fail at different stages, so each is tried alone, with a fresh host
// between them so that each failure must show exactly one box.
TEST_F(AsioOutput, ADriverThatCannotBeLoadedOrStartedIsReportedOnceAndReleased) {
    tone(0.0f, 2.0f);
    mDriver->loadFails = true;
    EXPECT_EQ(start(0.0f, 1.0f), 0);
    std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"ASIO driver 'Fake Driver' could not be loaded.");
    mDriver->loadFails = false;
    mDriver->initFails = true;
    freshUiHost();
    EXPECT_EQ(start(0.0f, 1.0f), 0);
    boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(u"The fake driver failed to start.\n\nPlease try selecting", 0), 0u);
    // A driver that loaded but failed to initialise must not stay loaded.
    EXPECT_TRUE(mDriver->loadedName().empty());
}

TEST_F(AsioOutput, TheMessagesAnswerAsTheDriverInterfaceExpects) {
    // The selector query and the message itself have to agree: buffer-size changes are declared
    // unsupported and are answered with 0 when sent.
    EXPECT_EQ(asioMessage(kDriverSelectorSupported, kDriverResetRequest), 1);
    EXPECT_EQ(asioMessage(kDriverSelectorSupported, kDriverBufferSizeChange), 0);
    EXPECT_EQ(asioMessage(kDriverEngineVersion, 0), 2);
    EXPECT_EQ(asioMessage(kDriverBufferSizeChange, 0), 0);
    EXPECT_EQ(asioMessage(kDriverSupportsTimeInfo, 0), 1);
}

}  // namespace
