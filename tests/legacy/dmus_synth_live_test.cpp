// The synthesizer played live through fluidsynth's JACK driver on a private
// JACK server, recorded by a client of the test's own, and torn down while
// it sounds.
#include <gtest/gtest.h>

#include <jack/midiport.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "../audio/jack_server.h"
#include "audio/audio.h"
#include "legacy/legacy.h"
#include "legacy_fixture.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

// JACK calls process and xrun on its own threads while the test waits on grew, so samples and gaps
// are touched under the mutex. The port and wanted are set before the client is activated, since
// process reads them from its first cycle.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::mutex mutex;
    std::condition_variable grew;
    std::vector<float> samples;
    size_t wanted = 0;
    std::vector<size_t> gaps;   // recorded length at each cycle the server missed

    // Storing the current length places the gap on the same scale as sample indexes, so it can
    // later be compared with the onset.
    static int xrun(void* self) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->gaps.push_back(r->samples.size());
        return 0;
    }

    static int process(jack_nframes_t frames, void* self) {
        auto* r = static_cast<Recorder*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, frames));
        std::lock_guard<std::mutex> lock(r->mutex);
        // The length is tested before a whole block is added, so the recording may run past wanted
        // by less than one block. After that, cycles are ignored and the waiting test is not woken
        // again.
        if (r->samples.size() < r->wanted) {
            r->samples.insert(r->samples.end(), in, in + frames);
            r->grew.notify_all();
        }
        return 0;
    }
    // Deactivating first stops the callbacks before the mutex and vectors they use are destroyed.
    // The client stays null when opening it failed.
    ~Recorder() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

// Correlates the stretch with a sine and cosine at each trial frequency and returns the one with
// the most energy. The trials run about a semitone either way in steps of 0.05 Hz: for 261.63 that
// is roughly 247.0 to 277.3 Hz. A silent stretch never beats the starting 0 and returns 0.
double strongestNear(const std::vector<float>& x, size_t from, size_t to, double expected, double rate) {
    double best = 0.0, bestF = 0.0;
    for (double f = expected * 0.944; f <= expected * 1.06; f += 0.05) {
        double re = 0.0, im = 0.0;
        for (size_t i = from; i < to && i < x.size(); ++i) {
            // The Hann weight falls to zero at both ends of the stretch, so cutting into a
            // sounding note does not spread its energy over neighbouring frequencies.
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i - from) / (to - from));
            re += x[i] * hann * std::cos(2.0 * M_PI * f * i / rate);
            im += x[i] * hann * std::sin(2.0 * M_PI * f * i / rate);
        }
        // Adding the squares of both parts makes the result independent of the tone's phase, and
        // no root is needed just to compare.
        if (re * re + im * im > best) {
            best = re * re + im * im;
            bestF = f;
        }
    }
    return bestF;
}

}  // namespace

TEST(DMusSynthLive, ScalePlaysThroughJackAndTearsDownWhileSounding) {
    // Declared before the recorder, the server is destroyed after it, so the client closes while
    // its server still exists.
    JackServer server;
    std::string problem;
    // The process id keeps the servers of test runs going on at the same time apart.
    const std::string name = "zelt-synth-" + std::to_string(::getpid());
    if (!server.start(name, &problem)) {
        GTEST_SKIP() << "no JACK server for the live synthesizer test: " << problem;
    }
    TempDir dir;
    writeFileBytes(dir.file("scale.mid"), legacy_test::scaleFile());
    // gAsioDriverName carries the JACK server's name to the synthesizer, so the old value is kept
    // and put back after teardown. Both copies add one unit for the terminator.
    const std::u16string before = gAsioDriverName;
    const std::u16string wide = utf8ToUtf16(name);
    std::memcpy(gAsioDriverName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));

    Recorder recorder;
    recorder.client = openJackClient(name, "recorder");
    ASSERT_NE(recorder.client, nullptr);
    const double rate = jack_get_sample_rate(recorder.client);
    // Three seconds leave room for a silent lead-in before the 1.7 seconds that are measured from
    // the onset.
    recorder.wanted = static_cast<size_t>(rate * 3.0);
    recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(recorder.client, &Recorder::process, &recorder);
    jack_set_xrun_callback(recorder.client, &Recorder::xrun, &recorder);
    ASSERT_EQ(jack_activate(recorder.client), 0);

    ASSERT_TRUE(setUpSynth(&gSynth, false));
    gMidiPlaybackDevice = 0;   // the synthesizer itself
    // fluidsynth's output ports have to exist after this call, because the lookup that follows
    // finds them by name.
    ASSERT_TRUE(listSynthPorts(true));
    const char** outputs = jack_get_ports(recorder.client, "fluidsynth", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_NE(outputs, nullptr);
    // Only the first output is connected, so the recording holds a single channel.
    ASSERT_EQ(jack_connect(recorder.client, outputs[0], jack_port_name(recorder.port)), 0);
    jack_free(outputs);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // The recorder has been filling since activation. Emptying it here makes the three seconds
        // count from just before the file is loaded.
        recorder.samples.clear();
    }
    ASSERT_EQ(gSynth->loadSegmentFile(dir.wideFile("scale.mid").c_str(), true), kS_OK);
    ASSERT_EQ(gSynth->play(), kS_OK);
    {
        std::unique_lock<std::mutex> lock(recorder.mutex);
        // The wait gives up the mutex while it sleeps, which lets process append. The size
        // condition covers wakeups that come before enough has been recorded.
        ASSERT_TRUE(recorder.grew.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return recorder.samples.size() >= recorder.wanted; }));
    }
    destroySynth(&gSynth);   // the driver goes first, then the player and the synthesizer
    std::memcpy(gAsioDriverName, before.c_str(), (before.size() + 1) * sizeof(char16_t));
    std::vector<float> x;
    std::vector<size_t> gaps;
    {
        // The recorder's client is still active after the synthesizer is gone, so the copy is made
        // under the lock.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        x = recorder.samples;
        gaps = recorder.gaps;
    }
    size_t onset = 0;
    // The delay between play and the first sound is not fixed, so later positions are counted from
    // the first sample that reaches 0.01.
    while (onset < x.size() && std::fabs(x[onset]) < 0.01f) {
        ++onset;
    }
    // In a silent recording onset ends at x.size(), so this fails there as well as when too little
    // follows the onset.
    ASSERT_LT(onset + static_cast<size_t>(rate * 1.7), x.size()) << "nothing sounded";
    // C, then D a second later, each measured where it holds.
    const double c = strongestNear(x, onset + static_cast<size_t>(rate * 0.1), onset + static_cast<size_t>(rate * 0.7),
                                   261.63, rate);
    const double d = strongestNear(x, onset + static_cast<size_t>(rate * 1.1), onset + static_cast<size_t>(rate * 1.7),
                                   293.66, rate);
    // A loaded machine makes the server miss cycles; where the recording has
    // a gap in the measured stretch there is no pitch to measure (the offline
    // render checks the pitches).
    for (const size_t at : gaps) {
        // The 0.1 second margin is added to the gap's position instead of being taken from onset,
        // because unsigned subtraction would wrap around for an early onset.
        if (at + static_cast<size_t>(rate * 0.1) > onset && at < onset + static_cast<size_t>(rate * 1.7)) {
            GTEST_SKIP() << "the server missed a cycle while the scale sounded: the pitches are not measured";
        }
    }
    // The ratio is turned into cents, 100 to a semitone. Twelve cents at 261.63 Hz are about 1.8
    // Hz, and a result of 0 Hz gives minus infinity and fails.
    EXPECT_NEAR(1200.0 * std::log2(c / 261.63), 0.0, 12.0) << c;
    EXPECT_NEAR(1200.0 * std::log2(d / 293.66), 0.0, 12.0) << d;
}

namespace {

// A client "Receiver" whose MIDI input keeps the messages that arrive.
struct Receiver {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> messages;

    static int process(jack_nframes_t frames, void* self) {
        auto* r = static_cast<Receiver*>(self);
        void* buffer = jack_port_get_buffer(r->port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0) {
                std::lock_guard<std::mutex> lock(r->mutex);
                // The bytes are copied because the event points into the port's buffer, which is
                // valid only during this cycle.
                r->messages.emplace_back(event.buffer, event.buffer + event.size);
                r->arrived.notify_all();
            }
        }
        return 0;
    }
    // The client is deactivated before the message list and mutex go away, so process cannot run
    // on destroyed members.
    ~Receiver() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

}  // namespace

TEST(DMusSynthLive, AFilePlayedToAJackMidiPortArrivesAsItsEvents) {
    JackServer server;
    std::string problem;
    const std::string name = "zelt-synthport-" + std::to_string(::getpid());
    if (!server.start(name, &problem)) {
        GTEST_SKIP() << "no JACK server for the MIDI port test: " << problem;
    }
    TempDir dir;
    writeFileBytes(dir.file("scale.mid"), legacy_test::scaleFile());
    const std::u16string before = gAsioDriverName;
    const std::u16string wide = utf8ToUtf16(name);
    std::memcpy(gAsioDriverName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    Receiver receiver;
    receiver.client = openJackClient(name, "Receiver");
    ASSERT_NE(receiver.client, nullptr);
    receiver.port = jack_port_register(receiver.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // The callback and the port must both be in place before activation, since process uses the
    // port as soon as cycles start.
    jack_set_process_callback(receiver.client, &Receiver::process, &receiver);
    ASSERT_EQ(jack_activate(receiver.client), 0);

    ASSERT_TRUE(setUpSynth(&gSynth, false));
    listSynthPorts(false);
    int32_t index = -1;
    // The port is looked up by client name because its place in the list depends on what else is
    // connected. If it is not found, index stays -1 and the check below fails.
    for (int32_t i = 0; i < gSynthPortCount; ++i) {
        if (std::u16string(gSynthPortNames[i]) == u"Receiver") {
            index = i;
        }
    }
    ASSERT_GE(index, 1) << "the MIDI port is listed after the synthesizer";
    gMidiPlaybackDevice = index;
    // This second call opens the chosen device, so it has to come after gMidiPlaybackDevice is
    // set.
    ASSERT_TRUE(setUpSynth(&gSynth, true));
    ASSERT_EQ(gSynth->loadSegmentFile(dir.wideFile("scale.mid").c_str(), true), kS_OK);
    ASSERT_EQ(gSynth->play(), kS_OK);
    bool arrived = false;
    {
        std::unique_lock<std::mutex> lock(receiver.mutex);
        // The outcome is only stored here and asserted after teardown, so a timeout still leaves
        // the device and driver name restored.
        arrived = receiver.arrived.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return receiver.messages.size() >= 4; });
    }
    destroySynth(&gSynth);
    gMidiPlaybackDevice = 0;
    std::memcpy(gAsioDriverName, before.c_str(), (before.size() + 1) * sizeof(char16_t));
    ASSERT_TRUE(arrived);
    // The receiver's client is still active, so the messages are read under the lock. Declared
    // after the receiver, the lock is released before the receiver's destructor deactivates the
    // client.
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // The program, then C on and off, then D on.
    EXPECT_EQ(receiver.messages[0], (std::vector<uint8_t>{0xC0, 73}));
    // On the first channel, 0x90 starts note 60, middle C, at velocity 100 and 0x80 ends it. Note
    // 62 is the D above it.
    EXPECT_EQ(receiver.messages[1], (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(receiver.messages[2], (std::vector<uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(receiver.messages[3], (std::vector<uint8_t>{0x90, 62, 100}));
}
