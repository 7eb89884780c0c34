// Shared set-up of the playback tests: the sound engine's fixture with the
// document at 44.1 kHz 16-bit, the editor in its playing view mode, and the
// output on a fake device (or SDL's dummy and disk drivers, or JACK) that the
// tests consume as a sound card would.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "analysis/analysis.h"
#include "audio/playback_internal.h"
#include "audio_fixture.h"
#include "test_support.h"

// The fake device of the last output opened (the factory makes it).
inline FakeOutputStream* gFakeStream = nullptr;

inline std::unique_ptr<OutputStream> makeFakeStream() {
    auto stream = std::make_unique<FakeOutputStream>();
    gFakeStream = stream.get();
    return stream;
}

class PlaybackTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        resetPlayback();
        gFakeStream = nullptr;
        setOutputStreamFactory(makeFakeStream);
        gTracks[track].waveFormat.samplesPerSecond = kTestRate;
        gTracks[track].waveFormat.bitsPerSample = 16;
        gTracks[track].waveFormat.channels = 2;
        mViewMode = gViewSettings.viewMode;
        gViewSettings.viewMode = 2;
        mCores = gProcessorCoreCount;
        gProcessorCoreCount = 4;
        gAsioDriverName[0] = 0;
        clearPriorityRequests();
        freshUiHost();
    }
    void TearDown() override {
        resetPlayback();
        setOutputStreamFactory(nullptr);
        setDriverHost(nullptr);
        gAsioDriverName[0] = 0;
        gViewSettings.viewMode = mViewMode;
        gProcessorCoreCount = mCores;
        gInputRecordingTrack = -1;
        (void)showQueuedAnalysisMessages();
        AudioTest::TearDown();
    }

    // Waits up to two seconds for a condition (the playback thread's work).
    static bool waitFor(const std::function<bool()>& done, int32_t milliseconds = 2000) {
        for (int32_t waited = 0; waited < milliseconds; waited += 2) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // The device plays one segment; waits until the thread has refilled the
    // ring or the output has stopped.
    static void playSegment() {
        OutputRing& ring = gFakeStream->ring();
        gFakeStream->consume(ring.segmentBytes());
        (void)waitFor([&] { return ring.freeBytes() == 0 || !gOutputPlaying.load(); });
    }
    // The messages the playback threads posted, shown now as the main loop would.
    static int32_t postedMessages() { return showQueuedAnalysisMessages(); }

    int32_t mViewMode = 2;
    int32_t mCores = 4;
};
