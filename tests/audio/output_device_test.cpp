// The output device through a fake sound card: segment sizes and the latency
// the renderer budgets with, the fills of the ring, the end of a range played
// out through four silent segments, a busy renderer, priorities, and a device
// that goes away mid-play.
#include <algorithm>
#include <cmath>

#include "playback_fixture.h"

namespace {

// Drives the wave output against a fake sound card and checks what reaches the ring, the device
// and the user. Some tests open a CWavePlayback through openOutput and call its steps by hand, so
// fills happen only where the test asks for them. The others go through startPlayback, where a
// playback thread refills the ring as playSegment consumes it, and wait on gOutputPlaying or
// threadRunning before they look at results. Both ways meet in gFakeStream, which the stream
// factory points at the newest device. Core count and recording track are globals that the
// fixture's TearDown puts back, so tests change them freely.
class OutputDevice : public PlaybackTest {
protected:
    // An output opened on the current document (not through the transport).
    std::unique_ptr<CWavePlayback> openOutput(float start, float end, float offset = 0.0f) {
        // startPlayback does not run here, so the slot to play is set by hand before the open.
        gPlayingSlot = track;
        auto output = std::make_unique<CWavePlayback>();
        EXPECT_TRUE(output->open(0, &gPlaybackFormat, start, end, offset, nullptr, true));
        return output;
    }
};

// Both sizes are the byte target cut down to whole blocks of 2,048 bytes: 44,100 / 12 = 3,675
// holds one block, 44,100 / 6 = 7,350 holds three. The ring is four segments, but the latency
// counts just one: 512 frames are about 11.6 ms, 1,536 about 34.8 ms.
TEST_F(OutputDevice, SegmentsAreWholeBlocksOf2048Or6144BytesAndLatencyIsSecondsOfAudio) {
    struct Case { const char* name; int32_t cores; uint32_t segmentBytes; };
    const Case kCases[] = {
        {"four cores: rate / 12 bytes, one block", 4, 2048},
        {"two cores: rate / 6 bytes, three blocks", 2, 6144},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gProcessorCoreCount = c.cores;
        auto output = openOutput(0.0f, 1.0f);
        ASSERT_TRUE(output->prepareBuffers());
        EXPECT_EQ(output->segmentBytes, c.segmentBytes);
        EXPECT_EQ(output->bufferBytes, 4 * c.segmentBytes);
        // Frames over the rate: 2,048 bytes of 16-bit stereo are 512 frames.
        EXPECT_FLOAT_EQ(gOutputLatency, static_cast<float>(c.segmentBytes / 4) / kTestRate);
        output->close();
    }
}

TEST_F(OutputDevice, ANegativeStartPlaysFromZeroAndAnOpenEndWhileRecording) {
    auto output = openOutput(-1.0f, 2.0f);
    EXPECT_EQ(output->startBlock, 0);
    EXPECT_EQ(output->startOffset, 0);
    EXPECT_FLOAT_EQ(output->startTime, 0.0f);
    // A negative end means open only while a track is being recorded, so this is set before the
    // second open.
    gInputRecordingTrack = track;
    auto recording = openOutput(1.0f, -1.0f);
    EXPECT_EQ(recording->endBlock, kOpenEndBlock);
    // 1 s at 44.1 kHz is block 86 and 68 frames into it.
    EXPECT_EQ(recording->startBlock, 44100 / 512);
    EXPECT_EQ(recording->startOffset, 44100 % 512);
}

TEST_F(OutputDevice, TheFirstFillCoversAllFourSegmentsAndAFillWithLessThanASegmentFreeWritesNothing) {
    tone(0.0f, 3.0f);
    auto output = openOutput(0.0f, 3.0f);
    ASSERT_TRUE(output->prepareBuffers());
    OutputRing& ring = gFakeStream->ring();
    EXPECT_EQ(ring.writtenBytes(), output->bufferBytes);
    EXPECT_EQ(output->framesWritten, static_cast<int32_t>(output->bufferBytes / 4));
    // Nothing played yet: a second fill finds nothing free.
    EXPECT_FALSE(output->fillDirectSoundBuffer(false, false));
    // Capture has to be on before the first consume, or the samples checked at the end are not
    // kept.
    gFakeStream->keepCaptured = true;
    ASSERT_TRUE(gFakeStream->play());
    // One frame short of a segment: 4 bytes are one 16-bit stereo frame. The fill must refuse here
    // and succeed once the next 4 bytes make the free space exactly one segment.
    gFakeStream->consume(output->segmentBytes - 4);
    EXPECT_FALSE(output->fillDirectSoundBuffer(false, false));
    gFakeStream->consume(4);
    EXPECT_TRUE(output->fillDirectSoundBuffer(false, false));
    EXPECT_EQ(ring.writtenBytes(), output->bufferBytes + output->segmentBytes);
    // What the device played is the tone, not silence.
    double sum = 0.0;
    for (int16_t v : gFakeStream->captured) {
        sum += static_cast<double>(v) * v;
    }
    // The root mean square over the one captured segment; silence would give 0.
    EXPECT_GT(std::sqrt(sum / gFakeStream->captured.size()), 100.0);
    output->close();
}

TEST_F(OutputDevice, AfterTheRangeFourSilentSegmentsPlayAndTheOutputStopsItself) {
    tone(0.0f, 2.0f);
    // 0.1 s ends with render block 8 (4,096 frames); segments are one block.
    ASSERT_EQ(startPlayback(0.0f, 0.1f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    ASSERT_NE(gFakeStream, nullptr);
    gFakeStream->keepCaptured = true;
    int32_t segments = 0;
    // The limit of 40 ends the loop if the output never stops itself; the count check below then
    // fails instead of the test hanging.
    while (gOutputPlaying.load() && segments < 40) {
        playSegment();
        ++segments;
    }
    EXPECT_FALSE(gOutputPlaying.load());
    // Four refills reach block 8; four silent refills follow, and the fourth
    // notification after the end stops the output.
    EXPECT_EQ(segments, 8);
    OutputRing& ring = gFakeStream->ring();
    // Four segments from the first fill and eight refills, of 2,048 bytes each.
    EXPECT_EQ(ring.writtenBytes(), 12u * 2048u);
    // The device plays what is left: the four silent segments.
    ring.setRunningRt(true);
    gFakeStream->consume(4 * 2048);
    const std::vector<int16_t>& played = gFakeStream->captured;
    // Twelve segments of 512 stereo frames, 1,024 samples each: eight taken in the loop and four
    // just now.
    ASSERT_EQ(played.size(), 12u * 1024u);
    // Peak magnitude between two frame positions; the factor 2 turns frames into interleaved
    // samples. Widening to 32 bits first keeps the magnitude of -32,768 representable.
    const auto loudest = [&](size_t fromFrame, size_t toFrame) {
        int32_t peak = 0;
        for (size_t i = 2 * fromFrame; i < 2 * toFrame; ++i) {
            peak = std::max(peak, std::abs(static_cast<int32_t>(played[i])));
        }
        return peak;
    };
    // Frames 1,024 to 3,500 lie inside the 4,096 frames of the range; from 4,096 to the end at
    // 6,144 every sample must be exactly 0.
    EXPECT_GT(loudest(1024, 3500), 100);
    EXPECT_EQ(loudest(4096, 12 * 512), 0);
}

TEST_F(OutputDevice, ABusyRendererLeavesTheSegmentSilentAndPlaybackGoesOn) {
    tone(0.0f, 3.0f);
    auto output = openOutput(0.0f, 3.0f);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Another thread owns the render mutex, so prepareBuffers on this thread finds it taken.
    // Waiting for held makes sure of that before the first fill starts.
    std::thread holder([&] {
        gOutputRenderMutex->lock();
        held = true;
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gOutputRenderMutex->unlock();
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    // The fill succeeds although nothing could be rendered: the ring is filled with silence rather
    // than waiting for the lock.
    ASSERT_TRUE(output->prepareBuffers());
    release = true;
    holder.join();
    gFakeStream->keepCaptured = true;
    ASSERT_TRUE(gFakeStream->play());
    gFakeStream->consume(output->bufferBytes);
    EXPECT_TRUE(std::all_of(gFakeStream->captured.begin(), gFakeStream->captured.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(output->rendering.load(), 1);
    // The whole ring has been played and the lock is free again, so the next fill goes through.
    EXPECT_TRUE(output->fillDirectSoundBuffer(false, false));
    output->close();
}

// The same call with -1 is made twice and only the recording track differs: first the end is the
// block of the document's end time, then the open end. The first result must also reach
// gPlayEndBlock.
TEST_F(OutputDevice, ANegativeEndTimeWithoutARecordingEndsAtTheDocumentEnd) {
    auto output = openOutput(0.0f, 1.0f);
    output->setEndTime(-1.0f);
    EXPECT_EQ(output->endBlock, blockOfTime(trackEndTime(track), kTestRate, 512));
    EXPECT_EQ(gPlayEndBlock.load(), output->endBlock);
    gInputRecordingTrack = track;
    output->setEndTime(-1.0f);
    EXPECT_EQ(output->endBlock, kOpenEndBlock);
}

TEST_F(OutputDevice, OnOneCoreTheDisplayThreadRunsBelowNormalWhilePlaybackRuns) {
    // during must be among the requests and absent must not: one core lowers the display thread,
    // four raise the playback thread, never both.
    struct Case { const char* name; int32_t cores; PriorityRequest during; PriorityRequest absent; };
    const Case kCases[] = {
        {"one core", 1, PriorityRequest::DisplayThreadBelow, PriorityRequest::PlaybackThreadAbove},
        {"four cores", 4, PriorityRequest::PlaybackThreadAbove, PriorityRequest::DisplayThreadBelow},
    };
    tone(0.0f, 2.0f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gProcessorCoreCount = c.cores;
        clearPriorityRequests();
        ASSERT_EQ(startPlayback(0.0f, 0.05f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
        while (gOutputPlaying.load()) {
            playSegment();
        }
        // The return to normal priority is requested as the thread ends, so the list is complete
        // only after it has finished.
        ASSERT_TRUE(waitFor([] { return gWavePlayback == nullptr || !gWavePlayback->threadRunning.load(); }));
        const std::vector<PriorityRequest> requests = priorityRequests();
        const auto has = [&](PriorityRequest r) { return std::count(requests.begin(), requests.end(), r) > 0; };
        EXPECT_TRUE(has(PriorityRequest::ProcessHigh));
        EXPECT_TRUE(has(c.during));
        EXPECT_FALSE(has(c.absent));
        // Both come back to normal when the thread ends.
        EXPECT_EQ(requests.back(), PriorityRequest::ProcessNormal);
        EXPECT_TRUE(has(PriorityRequest::DisplayThreadNormal));
        // Dropped before the next case, which starts with another core count.
        releaseWavePlayback();
    }
}

TEST_F(OutputDevice, ADeviceRemovedMidPlayStopsPlaybackWithOneMessageAndTheNextStartOpensAfresh) {
    tone(0.0f, 10.0f);
    ASSERT_EQ(startPlayback(0.0f, 10.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    playSegment();
    playSegment();
    // Kept because gFakeStream moves on to the new device at the next start.
    FakeOutputStream* lost = gFakeStream;
    lost->remove();
    ASSERT_TRUE(waitFor([] { return !gOutputPlaying.load(); }));
    ASSERT_TRUE(waitFor([] { return !gWavePlayback->threadRunning.load(); }));
    EXPECT_FALSE(isPlaying(true, nullptr, nullptr, nullptr));
    // Showing the queued messages is what puts the box on the headless host, so this comes before
    // boxes() is read.
    EXPECT_EQ(postedMessages(), 1);
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"no longer available"), std::u16string::npos);
    ASSERT_EQ(startPlayback(0.0f, 10.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    EXPECT_TRUE(gFakeStream->isPlaying());
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
    EXPECT_FALSE(gOutputPlaying.load());
    // A stop asked for by the user posts no message, unlike the lost device.
    EXPECT_EQ(postedMessages(), 0);
}

TEST_F(OutputDevice, ADeviceThatCannotBeginPlaybackIsReportedAndReleased) {
    tone(0.0f, 2.0f);
    // Replaces the fixture's factory with one whose device opens but fails to play. The raw
    // pointer is taken before ownership passes to the caller.
    setOutputStreamFactory([]() -> std::unique_ptr<OutputStream> {
        auto stream = std::make_unique<FakeOutputStream>();
        stream->playFails = true;
        gFakeStream = stream.get();
        return stream;
    });
    // The result is still 1 when the device fails to play; the failure shows in gOutputPlaying and
    // in the box, which is there without showing queued messages first.
    EXPECT_EQ(startPlayback(0.0f, 1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    EXPECT_FALSE(gOutputPlaying.load());
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind from position 0 matches only at the start, so this checks the opening of the text and
    // leaves the rest free.
    EXPECT_EQ(boxes[0].text.rfind(u"Device could not begin playback.\n\nPlease try selecting", 0), 0u);
}

}  // namespace
