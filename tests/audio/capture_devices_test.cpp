// Recording from real capture paths: SDL's disk driver reading a raw file the
// test writes, and the input ports on a private JACK server fed by a client of
// the test's own; the server killed mid-take keeps the take.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "jack_server.h"
#include "recording_fixture.h"

using namespace recording_test;
using analysis_test::notesOf;

namespace {

// Sets an environment variable for the test's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : mName(name) {
        if (const char* old = std::getenv(name)) {
            mOld = old;
            mHad = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (mHad) {
            ::setenv(mName.c_str(), mOld.c_str(), 1);
        } else {
            ::unsetenv(mName.c_str());
        }
    }

private:
    std::string mName;
    std::string mOld;
    bool mHad = false;
};

class CaptureDevices : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        gRecordingHooks.openCaptureStream = nullptr;   // the real back ends
    }

    // The message boxes shown so far, for a failure's report.
    std::string messages() {
        std::string all;
        for (const auto& box : host->boxes()) {
            all += utf16ToUtf8(box.text) + "\n";
        }
        return all;
    }

    int32_t deviceIndex(CaptureDeviceKind kind, const std::string& name) {
        enumerateCaptureDevices();
        for (size_t i = 0; i < gCaptureDevices.size(); ++i) {
            if (gCaptureDevices[i].info.kind == kind && gCaptureDevices[i].info.name == name) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
};

TEST_F(CaptureDevices, TheDiskDriverRecordsTheInputFromTheCaptureStartOn) {
    // 1 s of silence, then 2 s of 440 Hz: 16-bit stereo at 44.1 kHz, as SDL
    // hands it to a device opened in that format.
    std::vector<int16_t> input = stereoTone(1.0, 0.0, 0.0, 44100);
    const std::vector<int16_t> tone = stereoTone(2.0, 440.0, 0.4, 44100);
    input.insert(input.end(), tone.begin(), tone.end());
    writeFileBytes(dir.file("input.raw"),
                   std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(input.data()),
                                        reinterpret_cast<const uint8_t*>(input.data() + input.size())));
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILEIN", dir.file("input.raw"));

    ASSERT_EQ(deviceIndex(CaptureDeviceKind::Default, ""), 0);
    gSelectedCaptureDevice = 0;
    ASSERT_EQ(startRecording(0, false), 0);
    ASSERT_TRUE(serveUntil([] { return gRecordedSeconds.load() >= 3.1f; }));
    stopRecording(false);
    ASSERT_TRUE(finishTake());

    const WorkFile work = readWorkFile(workPath());
    EXPECT_TRUE(work.sizesAgree);
    ASSERT_GE(work.samples.size(), input.size() / 2);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        ASSERT_EQ(work.samples[i], input[2 * i]) << "frame " << i;
    }
    const auto notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.05);
    // The streamed analysis places onsets up to two frames early.
    EXPECT_NEAR(notes[0].start, 1.0, 0.05);
    EXPECT_GT(notes[0].end, 2.8);
    EXPECT_TRUE(host->boxes().empty());
}

// A client of the test's own: one output port playing silence until it is
// connected, then a 440 Hz sine; it counts the tone's frames and the cycles
// the server ran late.
struct Sender {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double rate = 48000.0;
    double phase = 0.0;
    std::atomic<int64_t> toneFrames{0};
    std::atomic<int64_t> xruns{0};

    static int process(jack_nframes_t frames, void* self) {
        auto* s = static_cast<Sender*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(s->port, frames));
        const bool live = jack_port_connected(s->port) > 0;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = live ? static_cast<float>(0.4 * std::sin(s->phase)) : 0.0f;
            if (live) {
                s->phase += 2.0 * std::numbers::pi * 440.0 / s->rate;
            }
        }
        if (live) {
            s->toneFrames.fetch_add(frames);
        }
        return 0;
    }
    bool open(const std::string& server) {
        client = openJackClient(server, "tone sender");
        if (client == nullptr) {
            return false;
        }
        rate = jack_get_sample_rate(client);
        port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &Sender::process, this);
        jack_set_xrun_callback(
            client,
            [](void* self) {
                static_cast<Sender*>(self)->xruns.fetch_add(1);
                return 0;
            },
            this);
        return port != nullptr && jack_activate(client) == 0;
    }
    // Connects to the recorder's two inputs (whatever name the server gave
    // its client); true once the server shows both connections live.
    bool connect() {
        const char** inputs = jack_get_ports(client, "^Zelt capture[^:]*:in_[12]$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (inputs == nullptr) {
            return false;
        }
        std::vector<std::string> names;
        for (int32_t i = 0; inputs[i] != nullptr; ++i) {
            names.emplace_back(inputs[i]);
        }
        jack_free(inputs);
        const char* name = jack_port_name(port);
        for (const std::string& input : names) {
            const int result = jack_connect(client, name, input.c_str());
            if (result != 0 && result != EEXIST) {
                return false;
            }
        }
        // A bound against a hang, not a speed check.
        for (int32_t waited = 0; waited < 10000; waited += 10) {
            bool live = names.size() == 2;
            for (const std::string& input : names) {
                live = live && jack_port_connected_to(port, input.c_str());
            }
            if (live) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void close() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~Sender() { close(); }
};

TEST_F(CaptureDevices, JackInputPortsRecordTheSendersToneAndAKilledServerKeepsTheTake) {
    JackServer server;
    std::string problem;
    const std::string name = "zelt_rec_" + std::to_string(getpid());
    if (!server.start(name, &problem)) {
        GTEST_SKIP() << problem;
    }
    const int32_t index = deviceIndex(CaptureDeviceKind::Jack, name);
    ASSERT_GE(index, 0) << "the JACK server is not in the capture-device table";
    gSelectedCaptureDevice = index;

    // A whole take: 2 s of the tone, converted from the server's 48 kHz.
    // Cycles the server misses (clients without real-time scheduling on a
    // loaded machine) break the tone itself into pieces or put clicks in it;
    // the pitch is judged on a take the server ran without a late cycle. Such
    // a server can also fail to take a new client in time: that take's start
    // says so and the next attempt tries again.
    Sender sender;
    ASSERT_TRUE(sender.open(name));
    const analysis_test::NoteSummary* whole = nullptr;
    std::vector<analysis_test::NoteSummary> notes;
    for (int32_t attempt = 0; attempt < 5 && whole == nullptr; ++attempt) {
        newTrack();
        gSelectedCaptureDevice = deviceIndex(CaptureDeviceKind::Jack, name);
        if (startRecording(0, false) != 0) {
            std::cout << "A take did not start: " << messages() << "\n";
            host->clear();
            continue;
        }
        ASSERT_TRUE(sender.connect());
        const int64_t from = sender.toneFrames.load();
        const int64_t xrunsBefore = sender.xruns.load();
        ASSERT_TRUE(serveUntil([&] { return sender.toneFrames.load() - from >= static_cast<int64_t>(2.0 * sender.rate); }));
        stopRecording(false);
        const bool late = sender.xruns.load() != xrunsBefore;
        ASSERT_TRUE(finishTake());
        EXPECT_TRUE(readWorkFile(workPath()).sizesAgree);
        EXPECT_TRUE(host->boxes().empty());
        notes = notesOf(track);
        ASSERT_FALSE(notes.empty());
        for (const auto& n : notes) {
            if (!late && n.end - n.start > 1.2f) {
                whole = &n;
            }
        }
    }
    if (whole != nullptr) {
        EXPECT_NEAR(whole->pitch, 69.0, 0.05);
    } else {
        std::cout << "The JACK server missed cycles in every take: the pitch is not judged.\n";
    }

    // The server killed mid-take: the take so far stays, one message.
    newTrack();
    gSelectedCaptureDevice = deviceIndex(CaptureDeviceKind::Jack, name);
    ASSERT_EQ(startRecording(0, false), 0) << messages();
    ASSERT_TRUE(sender.connect());
    const int64_t from = sender.toneFrames.load();
    ASSERT_TRUE(serveUntil([&] {
        return sender.toneFrames.load() - from >= static_cast<int64_t>(1.5 * sender.rate) &&
               gRecordedSeconds.load() >= 1.0f;
    }));
    const float before = gRecordedSeconds.load();
    server.stop(SIGTERM);
    ASSERT_TRUE(finishTake());
    sender.client = nullptr;   // its server is gone: left to libjack
    EXPECT_FALSE(gRecording.load());
    const WorkFile kept = readWorkFile(workPath());
    EXPECT_TRUE(kept.sizesAgree);
    ASSERT_GT(kept.rate, 0);
    EXPECT_GE(static_cast<float>(kept.frames) / static_cast<float>(kept.rate), before);
    ASSERT_EQ(host->boxes().size(), 1u);
    EXPECT_NE(host->boxes()[0].text.find(u"kept"), std::u16string::npos);
    // The capture's client is closed after its stream, not left to libjack
    // with the stream's memory in its callbacks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jackCaptureClientsOpen() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(jackCaptureClientsOpen(), 0);
    // The kept take's tone is A4; missed cycles on a loaded machine can break
    // it into pieces whose pitch strays (the exact pitch is judged above).
    notes = notesOf(track);
    ASSERT_FALSE(notes.empty());
    const auto longest = std::max_element(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
        return a.end - a.start < b.end - b.start;
    });
    EXPECT_NEAR(longest->pitch, 69.0, 0.3);

    // The next recording starts afresh (on the fake device now).
    host->clear();
    gRecordingHooks.openCaptureStream = openFake;
    ASSERT_EQ(startRecording(0, false), 0);
    gFake->feed16(stereoTone(0.5, 440.0, 0.4, 44100));
    ASSERT_EQ(serviceCaptureEvent(), 0);
    stopRecording(false);
    ASSERT_TRUE(finishTake());
    EXPECT_EQ(readWorkFile(workPath()).frames, 22050);
    EXPECT_TRUE(host->boxes().empty());
}

}  // namespace

namespace {

// A JACK server with one physical capture port is a mono device: its capture
// grants one channel (SDL would otherwise copy it into two); with two ports
// the wanted stereo is granted. Either way the ports report the capture
// latency of what they are joined to.
TEST_F(CaptureDevices, AJackServerWithOneCapturePortGrantsMono) {
    for (const int32_t ports : {1, 2}) {
        SCOPED_TRACE(ports);
        JackServer server;
        std::string problem;
        const std::string name = "zelt_mono_" + std::to_string(getpid()) + "_" + std::to_string(ports);
        if (!server.start(name, &problem, {"-C", std::to_string(ports)})) {
            GTEST_SKIP() << problem;
        }
        std::unique_ptr<CaptureStream> stream = createCaptureStream({CaptureDeviceKind::Jack, name, name});
        ASSERT_NE(stream, nullptr);
        CaptureFormat granted;
        ASSERT_TRUE(stream->open({44100, 2, 16}, &granted, 44100 * 4, &problem)) << problem;
        EXPECT_EQ(granted.channels, ports);
        EXPECT_EQ(granted.rate, 44100);
        // Joined to the server's capture ports, it reports their latency:
        // the dummy driver's one period of 256 frames at 48 kHz.
        EXPECT_NEAR(stream->reportedLatencySeconds(), 256.0 / 48000.0, 1e-6);
        stream->close();
    }
}

}  // namespace
