// A document's note heard through real back ends: SDL's disk driver writes
// what the default output plays to a file, and a JACK server on its dummy
// driver carries our ports to a second client that records them. The sound
// is measured as a listener would hear it: silence, the note's onset, its
// pitch, silence again; and a server killed mid-play stops playback cleanly.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "jack_server.h"
#include "playback_fixture.h"

namespace {

// A 440 Hz note from 0.5 s to 1.0 s in a document of 1.5 s.
constexpr float kNoteStart = 0.5f;
constexpr float kNoteEnd = 1.0f;
constexpr float kDocumentEnd = 1.5f;
// Samples quieter than this are silence (16-bit units; the note peaks near 1,000).
constexpr double kSilence = 2.0;

class PlaybackDevices : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        setOutputStreamFactory(nullptr);
        // Two cores: segments of 1,536 frames, a ring of 139 ms that a busy
        // machine keeps full.
        gProcessorCoreCount = 2;
        gTracks[track].barCount = 1;
        gTracks[track].barEnds[0] = kDocumentEnd;
        tone(kNoteStart, kNoteEnd, 440.0f, 1);
    }

    // First index (frames) whose magnitude reaches a tenth of the peak; -1 none.
    static int64_t onsetOf(const std::vector<float>& v) {
        float peak = 0.0f;
        for (float x : v) {
            peak = std::max(peak, std::fabs(x));
        }
        return peak > 0.0f ? firstAbove(v, peak / 10.0f) : -1;
    }
    // Pitch of the note as heard from `from` on: the median over windows of
    // 2,048 frames. A device on a loaded machine can repeat or drop a period;
    // the phase jump moves one window's peak by a few hertz, not the median.
    static double heardFrequency(const std::vector<float>& v, size_t from, size_t to, double rate) {
        constexpr size_t kWindow = 2048;
        std::vector<double> found;
        for (size_t at = from; at + kWindow <= std::min(to, v.size()); at += kWindow) {
            found.push_back(peakFrequency(v, at, at + kWindow, rate));
        }
        if (found.empty()) {
            return 0.0;
        }
        std::nth_element(found.begin(), found.begin() + static_cast<ptrdiff_t>(found.size() / 2), found.end());
        return found[found.size() / 2];
    }
    static double loudest(const std::vector<float>& v, size_t from, size_t to) {
        double peak = 0.0;
        for (size_t i = from; i < std::min(to, v.size()); ++i) {
            peak = std::max(peak, static_cast<double>(std::fabs(v[i])));
        }
        return peak;
    }
};

TEST_F(PlaybackDevices, TheDiskDriverWritesSilenceTheNoteAt440HzFromHalfASecondThenSilence) {
    const std::string file = std::string(std::getenv("VANTREL_HOME")) + "/disk_audio.raw";
    std::remove(file.c_str());
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    const bool started = gOutputPlaying.load();
    const int32_t segmentFrames = gWavePlayback != nullptr ? static_cast<int32_t>(gWavePlayback->segmentBytes / 4) : 0;
    const bool ended = waitFor([] { return !gOutputPlaying.load(); }, 10000);
    releaseWavePlayback();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(ended);
    ASSERT_EQ(segmentFrames, 1536);

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frames = bytes.size() / 4;
    // Everything up to the last render block of the range.
    ASSERT_GE(frames, static_cast<size_t>(kDocumentEnd * kTestRate) / 512 * 512);
    std::vector<float> left(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + 4 * i, sizeof v);
        left[i] = v;
    }
    const int64_t onset = onsetOf(left);
    const auto expected = static_cast<int64_t>(kNoteStart * kTestRate);
    // Within one segment: the device's first silent buffer and a grain's attack.
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(expected), segmentFrames);
    EXPECT_LT(loudest(left, 0, static_cast<size_t>(expected - segmentFrames)), kSilence);
    EXPECT_NEAR(heardFrequency(left, onset + 2205, onset + 2205 + 5 * 2048, kTestRate), 440.0, 2.0);
    const size_t after = static_cast<size_t>(onset + (kNoteEnd - kNoteStart + 0.1f) * kTestRate);
    EXPECT_LT(loudest(left, after, frames), kSilence);
    EXPECT_EQ(postedMessages(), 0);
}

// ---------------------------------------------------------------------------
// JACK
// ---------------------------------------------------------------------------

// JACK orders its clients' process calls through futexes in shared memory,
// which ThreadSanitizer cannot see: the recorder's reads of a port buffer
// that our client wrote in the same cycle are ordered, not racing.
extern "C" const char* __tsan_default_suppressions() { return "race:playback_devices_test.cpp\n"; }

// A second client that records two ports into preallocated buffers.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::vector<float> samples[2];
    std::atomic<size_t> written{0};
    std::atomic<bool> armed{false};   // the buffers are made

    static int process(jack_nframes_t n, void* user) {
        auto* self = static_cast<Recorder*>(user);
        if (!self->armed.load(std::memory_order_acquire)) {
            return 0;
        }
        const size_t at = self->written.load(std::memory_order_relaxed);
        const size_t take = std::min<size_t>(n, self->samples[0].size() - at);
        for (int k = 0; k < 2; ++k) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports[k], n));
            std::memcpy(self->samples[k].data() + at, in, take * sizeof(float));
        }
        self->written.store(at + take, std::memory_order_release);
        return 0;
    }
};

class JackPlayback : public PlaybackDevices {
protected:
    void SetUp() override {
        PlaybackDevices::SetUp();
        // Four cores: halves of rate / 24, 1,536 frames at 48 kHz.
        gProcessorCoreCount = 4;
        mServer = "zelt_test_" + std::to_string(getpid());
        ::setenv("JACK_DEFAULT_SERVER", mServer.c_str(), 1);
        std::string problem;
        if (!mJack.start(mServer, &problem)) {
            GTEST_SKIP() << problem;
        }
        mDriver = createJackDriverHost();
        setDriverHost(mDriver.get());
        const std::u16string name = utf8ToUtf16(mServer);
        std::copy(name.begin(), name.end(), gAsioDriverName);
        gAsioDriverName[name.size()] = 0;
    }
    void TearDown() override {
        stopRecorder();
        PlaybackDevices::TearDown();
        mDriver.reset();
        mJack.stop(SIGTERM);
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    bool startRecorder(size_t frames) {
        mRecorder.client = openJackClient(mServer, "recorder");
        if (mRecorder.client == nullptr) {
            return false;
        }
        for (int k = 0; k < 2; ++k) {
            mRecorder.samples[k].assign(frames, 0.0f);
            const std::string name = "in_" + std::to_string(k + 1);
            mRecorder.ports[k] = jack_port_register(mRecorder.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        mRecorder.armed.store(true, std::memory_order_release);
        jack_set_process_callback(mRecorder.client, &Recorder::process, &mRecorder);
        return jack_activate(mRecorder.client) == 0;
    }
    bool connectRecorder() {
        return jack_connect(mRecorder.client, "Zelt:out_1", "recorder:in_1") == 0 &&
               jack_connect(mRecorder.client, "Zelt:out_2", "recorder:in_2") == 0;
    }
    void stopRecorder() {
        if (mRecorder.client != nullptr) {
            jack_deactivate(mRecorder.client);
            jack_client_close(mRecorder.client);
            mRecorder.client = nullptr;
        }
    }

    std::string mServer;
    JackServer mJack;
    std::unique_ptr<DriverHost> mDriver;
    Recorder mRecorder;
};

TEST_F(JackPlayback, TheServerIsListedAndItsPanelShowsRateBufferAndLatency) {
    const std::vector<std::u16string> names = listAsioDrivers();
    EXPECT_NE(std::find(names.begin(), names.end(), utf8ToUtf16(mServer)), names.end());
    showAsioControlPanel();
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"Sample rate: 48000 Hz"), std::u16string::npos);
    EXPECT_NE(boxes[0].text.find(u"Buffer size: 256 frames"), std::u16string::npos);
}

// Listing opens no client on any server: a probe under our client's name
// would make another instance opening its client there become "Zelt-01", and
// a probe on another server than the one a client of ours runs on switches
// libjack's per-process engine under that client. A marker client opened
// after the listing is the first registration the watcher may see.
TEST_F(JackPlayback, ListingTheServersOpensNoClient) {
    struct Watcher {
        std::mutex lock;
        std::vector<std::string> names;
        static void registered(const char* name, int opened, void* user) {
            auto* self = static_cast<Watcher*>(user);
            if (opened != 0) {
                std::lock_guard<std::mutex> hold(self->lock);
                self->names.emplace_back(name);
            }
        }
    } watcher;
    jack_client_t* client = openJackClient(mServer, "watcher");
    ASSERT_NE(client, nullptr);
    jack_set_client_registration_callback(client, &Watcher::registered, &watcher);
    ASSERT_EQ(jack_activate(client), 0);
    const std::vector<std::u16string> names = listAsioDrivers();
    EXPECT_NE(std::find(names.begin(), names.end(), utf8ToUtf16(mServer)), names.end());
    jack_client_t* marker = openJackClient(mServer, "marker");
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(watcher.lock);
        return std::find(watcher.names.begin(), watcher.names.end(), "marker") != watcher.names.end();
    }));
    jack_client_close(marker);
    jack_deactivate(client);
    jack_client_close(client);
    std::lock_guard<std::mutex> hold(watcher.lock);
    EXPECT_EQ(watcher.names, std::vector<std::string>{"marker"});
}

TEST_F(JackPlayback, ARecordingClientHearsTheNoteAt440HzAfterSilence) {
#if defined(__SANITIZE_THREAD__)
    // libjack ends a client thread that is slow to stop with pthread_cancel;
    // under ThreadSanitizer the cancel lands inside the sanitizer's allocator
    // and the unwind ends the program. The other JACK tests run under it.
    GTEST_SKIP() << "libjack's pthread_cancel aborts under ThreadSanitizer";
#endif
    constexpr int32_t kRate = 48000;
    ASSERT_TRUE(startRecorder(8 * kRate));
    // Our ports exist once the driver has played; they stay, connections too,
    // so the recorder is connected before the play it records: on a loaded
    // machine a connection made after the start can miss the note's onset.
    ASSERT_EQ(startPlayback(0.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    stopPlayback(false, false);
    ASSERT_TRUE(connectRecorder());
    const size_t from = mRecorder.written.load(std::memory_order_acquire);
    ASSERT_EQ(startPlayback(0.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    ASSERT_TRUE(gOutputPlaying.load());
    EXPECT_EQ(gAsioOutput.bufferSize.load(), 256);
    EXPECT_EQ(gAsioOutput.halfLength.load(), 1536);
    EXPECT_EQ(gAsioOutput.sampleTypes[0].load(), kSampleTypeFloat32Lsb);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopPlayback(false, false);
    EXPECT_FALSE(gOutputPlaying.load());
    stopRecorder();
    const size_t recorded = mRecorder.written.load(std::memory_order_acquire);
    ASSERT_GT(recorded, from);
    std::vector<float> left(mRecorder.samples[0].begin() + static_cast<ptrdiff_t>(from),
                            mRecorder.samples[0].begin() + static_cast<ptrdiff_t>(recorded));
    for (float& v : left) {
        v *= 32767.0f;
    }
    const int64_t onset = onsetOf(left);
    ASSERT_GT(onset, 0);
    // Before the note the ports carried silence.
    EXPECT_LT(loudest(left, 0, static_cast<size_t>(onset) - 1024), kSilence);
    EXPECT_NEAR(heardFrequency(left, onset + 2400, onset + 2400 + 5 * 2048, kRate), 440.0, 2.0);
    const size_t after = static_cast<size_t>(onset + (kNoteEnd - kNoteStart + 0.1f) * kRate);
    ASSERT_LT(after, left.size());
    EXPECT_LT(loudest(left, after, left.size()), kSilence);
    EXPECT_EQ(postedMessages(), 0);
}

// SIGTERM: a server that dies by SIGKILL stays in JACK's server registry,
// which holds only a few, and later servers on the machine could not start.
TEST_F(JackPlayback, AServerKilledMidPlayStopsPlaybackWithOneMessageAndReleasesTheDriver) {
    gTracks[track].barEnds[0] = 10.0f;
    ASSERT_EQ(startPlayback(0.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mJack.stop(SIGTERM);
    ASSERT_TRUE(waitFor([] { return !gOutputPlaying.load(); }, 5000));
    ASSERT_TRUE(waitFor([] { return gWavePlayback == nullptr || !gWavePlayback->threadRunning.load(); }, 5000));
    EXPECT_FALSE(isPlaying(true, nullptr, nullptr, nullptr));
    EXPECT_FALSE(gAsioReady.load());
    EXPECT_EQ(postedMessages(), 1);
    releaseWavePlayback();
    // The next start finds no server and says so, without a crash.
    freshUiHost();
    EXPECT_EQ(startPlayback(0.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 0);
    EXPECT_EQ(headlessUiHost().boxes().size(), 1u);
}

}  // namespace
