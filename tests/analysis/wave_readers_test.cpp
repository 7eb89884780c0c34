// The readers of a run: channel passes and their mix, the analysed range,
// the zero-filled edges of blocks, and the stream reader following a growing
// work file.
#include <algorithm>
#include <map>
#include <mutex>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// A block analyser that keeps the mix samples of every block it gets.
std::mutex gCapturedMutex;
std::map<int32_t, std::vector<float>> gCaptured;   // by block index

void captureBlock(AnalysisContext* context) {
    {
        std::lock_guard guard(gCapturedMutex);
        gCaptured[context->blockIndex] =
            std::vector<float>(context->passSamples[0], context->passSamples[0] + context->blockSampleCount);
    }
    completeBlockWithoutPeaks(context);
}

// The recorder as the stream reader sees it: the bytes captured so far.
// The reader's block geometry is its own thread's: it is noted here, on that
// thread, for the test's pacing.
std::atomic<int64_t> gCaptured16;
std::atomic<int32_t> gReaderBlockFrames{0};
std::atomic<int32_t> gReaderOverlapFrames{0};
int64_t capturedBytes() {
    gReaderBlockFrames.store(gBlockFrames);
    gReaderOverlapFrames.store(gOverlapFrames);
    return gCaptured16.load();
}
// Announces the take's start, as the recorder does, until the stream reader
// first asks for the captured count (10 s at most).
void waitForReaderGeometry() {
    for (int i = 0; i < 2000 && gReaderBlockFrames.load() == 0 && gAnalysisRunning.load(); ++i) {
        signalWaveDataThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
void stopRecording() { gRecording.store(false); }

class WaveReaders : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        std::lock_guard guard(gCapturedMutex);
        gCaptured.clear();
    }
    std::vector<float> captured(int32_t block) {
        std::lock_guard guard(gCapturedMutex);
        return gCaptured[block];
    }
    // Analyses a mono 16-bit wave as a take recorded into the track: the
    // recorder's work file, its audio arriving a block at a time as the
    // reader asks for it (paced) or all before the stop, as on a machine too
    // busy to read it sooner. latency < 0: the assumed one.
    bool streamTake(const std::vector<uint8_t>& wave, uint32_t rate, size_t frames, double latency, bool paced) {
        setBlockAnalyser(nullptr);
        gAnalysisHooks.capturedByteCount = capturedBytes;
        gAnalysisHooks.stopRecordingNow = stopRecording;
        writeFileBytes(dir.file("work.wav"), wave);
        gTracks[track].waveFormat.samplesPerSecond = rate;
        setupTrackTimeBase(track, true, -1);
        static WaveFormatRecord format;
        format = {1, 1, rate, 2 * rate, 2, 16, 0};
        const auto total = static_cast<int64_t>(frames);
        gCaptured16.store(0);
        gReaderBlockFrames.store(0);
        gRecording.store(true);
        const std::u16string path = dir.wideFile("work.wav");
        if (!(latency < 0.0 ? startStreamAnalysis(track, &format, path.c_str(), 0.0)
                            : startStreamAnalysis(track, &format, path.c_str(), 0.0, latency))) {
            return false;
        }
        waitForReaderGeometry();
        const int64_t step = int64_t{gTracks[track].samplesPerFrame} * gReaderBlockFrames.load();
        for (int64_t arrived = step; paced && step > 0 && arrived < total; arrived += step) {
            gCaptured16.store(arrived * 2);
            signalWaveDataThread();
            // The reader takes a block once its look-ahead has arrived.
            const int64_t readable = arrived - int64_t{gTracks[track].samplesPerFrame} * gReaderOverlapFrames.load();
            for (int i = 0; i < 2000 && gStreamSamplePos.load() + step <= readable && gAnalysisRunning.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        gCaptured16.store(total * 2);
        gRecordingStopRequest.store(0);
        signalWaveDataThread();
        return waitForAnalysisRunEnd(600000);
    }
    // Reads pass p of every frame of a wave file written from raw samples.
    std::vector<int32_t> readPass(const std::vector<uint8_t>& bytes, int32_t pass) {
        writeFileBytes(dir.file("pass.wav"), bytes);
        WaveFileRecord file{};
        EXPECT_EQ(wioFileOpen(&file, dir.wideFile("pass.wav").c_str(), 0), kWaveOpenOk);
        static WaveFormatRecord format;
        format = {file.format.formatTag, file.format.channels, file.format.samplesPerSecond,
                  file.format.averageBytesPerSecond, file.format.blockAlign, file.format.bitsPerSample, 0};
        gRunWaveFormat = &format;
        std::vector<int32_t> out;
        const int32_t width = file.format.bitsPerSample / 8;
        std::vector<uint8_t> destination(static_cast<size_t>(file.frames) * 2);
        for (int32_t p = 0; p <= pass; ++p) {
            (void)seekFile(file.handle, file.dataOffset);
            readChannelPassSamples(&file, destination.data(), file.frames * width, p);
        }
        for (int32_t i = 0; i < file.frames; ++i) {
            out.push_back(width == 1 ? destination[i] : reinterpret_cast<const int16_t*>(destination.data())[i]);
        }
        wioFileClose(&file);
        return out;
    }
};

TEST_F(WaveReaders, TheMixOfTwoChannelsRoundsHalfAwayFromZero) {
    const auto stereo = waveBytes16({{1, -1, 3, 0}, {2, -2, 3, 1}}, 44100);
    EXPECT_EQ(readPass(stereo, 0), (std::vector<int32_t>{2, -2, 3, 1}));
    EXPECT_EQ(readPass(stereo, 1), (std::vector<int32_t>{1, -1, 3, 0}));
    EXPECT_EQ(readPass(stereo, 2), (std::vector<int32_t>{2, -2, 3, 1}));
    const auto three = waveBytes16({{1, -1}, {1, -1}, {2, -2}}, 44100);
    EXPECT_EQ(readPass(three, 0), (std::vector<int32_t>{1, -1}));   // truncated toward zero
    EXPECT_EQ(readPass(three, 2), (std::vector<int32_t>{1, -1}));   // the second channel, not the third
    const auto eightBit = waveBytes({{-1.0, 1.0}, {1.0, 1.0}}, 8000, 8);
    EXPECT_EQ(readPass(eightBit, 0), (std::vector<int32_t>{(1 + 255) / 2, 255}));
}

TEST_F(WaveReaders, ChannelPassesFollowTheSourceAndTheMonoSetting) {
    const struct {
        const char* name;
        int32_t channels;
        bool mono;
        uint32_t passes;
    } cases[] = {{"mono", 1, false, 1}, {"stereo", 2, false, 3}, {"three channels", 3, false, 3},
                 {"stereo analysed as mono", 2, true, 1}};
    setBlockAnalyser(captureBlock);
    const auto tone = synthesise({{0.3, 440, 0.5}}, 22050);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gMonoAnalysis = c.mono;
        ASSERT_TRUE(analyse(waveBytes(std::vector<std::vector<double>>(static_cast<size_t>(c.channels), tone), 22050, 16)));
        EXPECT_EQ(gChannelPassCount, c.passes);
    }
}

TEST_F(WaveReaders, TheFirstBlockStartsWithAnOverlapOfSilenceAndEndsAtTheRange) {
    setBlockAnalyser(captureBlock);
    std::vector<double> constant(44100, 0.25);
    gAnalysisRangeEnd = 0.5f;
    ASSERT_TRUE(analyse(waveBytes({constant}, 44100, 16)));
    const std::vector<float> block = captured(0);
    ASSERT_EQ(static_cast<int32_t>(block.size()), gBlockSamples);
    const int32_t lead = gOverlapFrames * 512;
    const int32_t rangeEnd = lead + 22050;
    for (int32_t i = 0; i < static_cast<int32_t>(block.size()); i += 97) {
        const float expected = (i >= lead && i < rangeEnd) ? std::lround(0.25 * 32767.0) : 0.0f;
        ASSERT_EQ(block[i], expected) << i;
    }
}

TEST_F(WaveReaders, ARangeStartPastTheEndLeavesNothingToRead) {
    setBlockAnalyser(captureBlock);
    const auto wave = waveBytes({synthesise({{1.0, 440, 0.5}}, 44100)}, 44100, 16);
    writeFileBytes(dir.file("range.wav"), wave);
    gTracks[track].waveFormat.samplesPerSecond = 44100;
    setupTrackTimeBase(track, true, -1);
    computeBlockGeometry();
    int32_t first = -1;
    int32_t end = -1;
    gAnalysisRangeStart = 5.0f;
    ASSERT_TRUE(planSectionsOfWaveFile(dir.wideFile("range.wav").c_str(), &first, &end));
    EXPECT_EQ(first, 44100);
    EXPECT_EQ(end, 44100);
    EXPECT_EQ(gSamplesToRead, 0);
    gAnalysisRangeStart = 0.5f;
    gAnalysisRangeEnd = -1.0f;
    ASSERT_TRUE(planSectionsOfWaveFile(dir.wideFile("range.wav").c_str(), &first, &end));
    EXPECT_EQ(first, 22050);
    EXPECT_EQ(end, 44100);

    gAnalysisRangeStart = 5.0f;
    ASSERT_TRUE(analyse(wave));
    EXPECT_TRUE(captured(0).empty());
    EXPECT_EQ(gTracks[track].noteLists[0].count, 0u);
}

TEST_F(WaveReaders, AFileWithoutSamplesEndsTheRunQuietlyWithoutPostProcessing) {
    static int32_t postPasses;
    postPasses = 0;
    gAnalysisHooks.postProcessNotes = [](uint32_t, int32_t) {
        ++postPasses;
        return true;
    };
    ASSERT_TRUE(analyse(waveBytes({std::vector<double>{}}, 44100, 16)));
    EXPECT_EQ(postPasses, 0);
    EXPECT_EQ(gAnalysisStage.load(), kAnalysisStageIdle);
    EXPECT_FALSE(gAnalysisRunning.load());
    EXPECT_EQ(queuedAnalysisMessageCount(), 0);
    EXPECT_TRUE(host->boxes().empty());
}

// The recorder as the stream reader sees it: a work file whose captured
// byte count the test raises.

TEST_F(WaveReaders, StreamedBlocksStartWithSilenceThenWithTheLastTwoOverlaps) {
    setBlockAnalyser(captureBlock);
    gAnalysisHooks.capturedByteCount = capturedBytes;
    gAnalysisHooks.stopRecordingNow = stopRecording;
    constexpr int32_t kHop = 512;
    std::vector<int16_t> samples(5 * 64 * kHop);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(1 + i % 20000);
    }
    writeFileBytes(dir.file("work.wav"), waveBytes16({samples}, 44100));

    // What the recorder sets up before it starts the thread.
    gTracks[track].waveFormat.samplesPerSecond = 44100;
    setupTrackTimeBase(track, true, -1);
    gAnalysisTrack.store(track);
    static WaveFormatRecord format;
    format = {1, 1, 44100, 88200, 2, 16, 0};
    gRunWaveFormat = &format;
    gChannelPassCount = 1;
    wideCopy(gAnalysisWavePath, kMaxPath, dir.wideFile("work.wav").c_str());
    gRecording.store(true);
    computeBlockGeometry();
    ASSERT_TRUE(allocateSliceStore());
    // The stream's block is a sixth of the read block in whole spectrum
    // steps; the overlaps stay.
    ASSERT_EQ(gReadBlockFrames, 64);
    ASSERT_EQ(gOverlapFrames, 64);
    ASSERT_EQ(gBlockFrames, 10);
    const int32_t core = gBlockFrames * kHop;
    const int32_t overlap = 64 * kHop;
    // The first block is read once its core and its look-ahead have arrived.
    gCaptured16.store(int64_t{core + overlap} * 2);
    auto* record = new WorkerThread();
    gWaveDataThread.store(record);
    startWorkerThread(*record, TLOpenWaveFileDataThread, nullptr, &gWaveDataGate, false, kThreadPriorityNormal);
    for (int i = 0; i < 3000 && captured(0).empty(); ++i) {
        signalWaveDataThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(captured(0).empty()) << "the first block waited for more than its look-ahead";
    EXPECT_TRUE(captured(1).empty());

    // The rest arrives (the recorder releases the gate each time); blocks are
    // read while the last overlap is held back.
    gCaptured16.store(static_cast<int64_t>(samples.size()) * 2);
    for (int i = 0; i < 500 && captured(2).empty(); ++i) {
        signalWaveDataThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gRecordingStopRequest.store(0);
    ASSERT_TRUE(waitForAnalysisRunEnd(20000));
    EXPECT_FALSE(gRecording.load());

    // Block k holds the samples from k cores less one overlap on: silence
    // before the recording and after its end.
    const int32_t total = static_cast<int32_t>(samples.size());
    const int32_t blocks = total / core;
    auto expected = [&](int32_t k, int32_t at) {
        const int32_t i = k * core - overlap + at;
        return i >= 0 && i < total ? static_cast<float>(samples[static_cast<size_t>(i)]) : 0.0f;
    };
    for (const int32_t k : {0, 1, 4, 5, blocks - 1}) {
        SCOPED_TRACE(k);
        const std::vector<float> block = captured(k);
        ASSERT_EQ(static_cast<int32_t>(block.size()), core + 2 * overlap);
        for (const int32_t at : {0, overlap - 1, overlap, overlap + core - 1, 2 * overlap - 1, 2 * overlap,
                                 core + 2 * overlap - 1}) {
            EXPECT_EQ(block[static_cast<size_t>(at)], expected(k, at)) << at;
        }
    }
    // With the stop requested the rest is read, even less than a block; the
    // last block's look-ahead lies past the end and is silent.
    EXPECT_EQ(captured(blocks - 1)[static_cast<size_t>(core + overlap - 1)], samples.back());
    EXPECT_EQ(captured(blocks - 1)[static_cast<size_t>(core + overlap)], 0.0f);
    EXPECT_TRUE(captured(blocks).empty());
    // Block 0 keeps its first half, every later block a whole block's frames,
    // and the block that ends the stopped recording keeps its closing half too:
    // every frame of the recording is analysed.
    EXPECT_EQ(gTracks[track].frameCount, 5 * 64);
}

// A take recorded into a document that already has frames (its bars): the
// work file begins with the take, so the reader takes the first block once
// that block and its look-ahead have arrived, not the document's frames
// later, and at the stop it reads the take to its end.
TEST_F(WaveReaders, ATakeIntoADocumentWithFramesIsReadFromItsFirstSampleToItsEnd) {
    setBlockAnalyser(captureBlock);
    gAnalysisHooks.capturedByteCount = capturedBytes;
    gAnalysisHooks.stopRecordingNow = stopRecording;
    constexpr int32_t kHop = 512;
    constexpr int32_t kExistingFrames = 172;
    constexpr int32_t kBlocks = 20;
    std::vector<int16_t> samples(kBlocks * 10 * kHop);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(1 + i % 20000);
    }
    writeFileBytes(dir.file("work.wav"), waveBytes16({samples}, 44100));
    gTracks[track].waveFormat.samplesPerSecond = 44100;
    setupTrackTimeBase(track, true, -1);
    gTracks[track].frameCount = kExistingFrames;
    static WaveFormatRecord format;
    format = {1, 1, 44100, 88200, 2, 16, 0};
    gRecording.store(true);
    gCaptured16.store(0);
    gReaderBlockFrames.store(0);
    ASSERT_TRUE(startStreamAnalysis(track, &format, dir.wideFile("work.wav").c_str(), 0.0, 0.0));
    waitForReaderGeometry();
    ASSERT_EQ(gReaderBlockFrames.load(), 10);
    const int32_t core = gReaderBlockFrames.load() * kHop;
    const int32_t overlap = gReaderOverlapFrames.load() * kHop;
    gCaptured16.store(int64_t{core + overlap} * 2);
    for (int i = 0; i < 3000 && captured(0).empty(); ++i) {
        signalWaveDataThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<float> first = captured(0);
    ASSERT_FALSE(first.empty()) << "the first block waited for the document's frames";
    EXPECT_EQ(first[static_cast<size_t>(overlap)], samples[0]);

    gCaptured16.store(static_cast<int64_t>(samples.size()) * 2);
    gRecordingStopRequest.store(0);
    signalWaveDataThread();
    ASSERT_TRUE(waitForAnalysisRunEnd(20000));
    // The last block holds the take's last sample; none follows it.
    const std::vector<float> last = captured(kBlocks - 1);
    ASSERT_FALSE(last.empty()) << "the end of the take was not read";
    EXPECT_EQ(last[static_cast<size_t>(core + overlap - 1)], samples.back());
    EXPECT_TRUE(captured(kBlocks).empty());
}

// A recording followed while it arrives, in blocks smaller than a file
// analysis uses, gives the notes the analysis of the finished file gives,
// each 0.035 s earlier (the input latency the stream compensates).
TEST_F(WaveReaders, AStreamedRecordingGivesTheFileAnalysisNotesEarlierByTheInputLatency) {
    constexpr uint32_t kRate = 44100;
    const std::vector<double> samples = synthesise(
        {{0.5, 0, 0}, {0.8, 440.0, 0.5}, {0.4, 0, 0}, {0.8, 523.25, 0.5}, {0.4, 0, 0}, {0.8, 659.26, 0.5}, {0.6, 0, 0}},
        kRate);
    const std::vector<uint8_t> wave = waveBytes({samples}, kRate, 16);
    struct Found {
        float start;
        float pitch;
    };
    auto notesOf = [](int32_t t) {
        std::vector<Found> out;
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            out.push_back({list.notes[n].start, list.notes[n].pitch});
        }
        std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.start < b.start; });
        return out;
    };

    ASSERT_TRUE(streamTake(wave, kRate, samples.size(), -1.0, true));
    EXPECT_LT(gBlockFrames, gReadBlockFrames);
    const std::vector<Found> streamed = notesOf(track);

    // The finished file on a track of its own.
    gRecording.store(false);
    gAnalysisHooks.capturedByteCount = nullptr;
    gAnalysisHooks.stopRecordingNow = nullptr;
    resetTrackStore();
    track = TLAddTrack(0, 1, false, false, false, false, false);
    gCurrentTrack = track;
    ASSERT_TRUE(analyse(wave));
    const std::vector<Found> whole = notesOf(track);

    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(streamed.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(streamed[i].pitch, whole[i].pitch, 0.05f);
        EXPECT_NEAR(streamed[i].start, whole[i].start - 0.035f, 0.002f);
    }
}

// A tone that begins just before or after the end of a block's frames starts
// at the frame nearest its onset: not with the block's last frame, which
// hears the tone only through the trailing half of its window.
TEST_F(WaveReaders, AToneBesideABlockEdgeStartsAtTheFrameNearestItsOnset) {
    constexpr uint32_t kRate = 44100;
    constexpr double kToneSeconds = 0.6;
    // Onsets from the edge of the block holding frame 35 (the stream's
    // blocks are 10 frames), in ms.
    const double fromEdge[] = {-4.0, -2.5, -1.5, -0.5, 0.3, 1.0, 3.0};
    for (const double ms : fromEdge) {
        SCOPED_TRACE(ms);
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        gRecordingStopRequest.store(-1);
        const double hop = 512.0 / kRate;
        const double onset = 35 * hop + ms / 1000.0;
        const std::vector<double> samples =
            synthesise({{onset, 0, 0}, {kToneSeconds, 440.0, 0.4}, {0.5, 0, 0}}, kRate);
        ASSERT_TRUE(streamTake(waveBytes({samples}, kRate, 16), kRate, samples.size(), 0.0, false));
        ASSERT_EQ(gBlockFrames, 10);
        const NoteList& list = gTracks[track].noteLists[0];
        ASSERT_EQ(list.count, 1u);
        EXPECT_NEAR(list.notes[0].start, onset, hop / 2 + 0.001);
        gRecording.store(false);
    }
}

}  // namespace
