// MIDI input over real plumbing: a private JACK server on its dummy driver,
// a sender client of the test whose MIDI output feeds the program's port
// (opened through RtMidi's JACK backend), and the drain on this thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "midi_input_fixture.h"
#include "platform/platform.h"
#include "midi_sender.h"

using namespace midi_in_test;

namespace {

std::string gServerName;

std::unique_ptr<midiin::MidiInPort> makeJackPort() { return midiin::createJackMidiIn("Zelt", gServerName); }

class JackMidiInput : public MidiInputFixture {
protected:
    void SetUp() override {
        MidiInputFixture::SetUp();
        gServerName = "zelt-midi-in-" + std::to_string(::getpid());
        std::string problem;
        if (!server.start(gServerName, &problem)) {
            GTEST_SKIP() << problem;
        }
        midiin::gMidiInFactory = &makeJackPort;
        ASSERT_TRUE(sender.open(gServerName, "sender"));
        ASSERT_EQ(startMidiInput(), 0);
        gMidiStartClock -= 1000;
        recordHandlers();
        device = -1;
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if (std::u16string(gInputDevices[d].name) == u"sender:out") {
                device = d;
            }
        }
        ASSERT_GE(device, 0) << "the sender's port is listed as an input";
        ASSERT_NE(gInputDevices[device].controller, nullptr);
        ASSERT_TRUE(sender.waitConnected());
    }
    void TearDown() override {
        resetMidiInput();   // the ports close before the server goes
        sender.close();
        MidiInputFixture::TearDown();
    }
    // Sends the messages and drains until the note of key arrives (10 s at
    // most). A cycle the server runs late can lose the events it carried
    // (seen on a loaded machine): only then do the messages go again. A note
    // that never came is a failure unless the server ran late meanwhile.
    bool sendUntilNoteArrives(const std::vector<std::vector<uint8_t>>& messages, int32_t key) {
        const uint64_t xrunsBefore = sender.xruns();
        if (sendAndDrain(messages, key)) {
            return true;
        }
        EXPECT_GT(sender.xruns(), xrunsBefore) << "the note was lost though the server never ran late";
        std::cout << "The JACK server ran late in every cycle that carried the note: its arrival is not judged.\n";
        return false;
    }
    bool sendAndDrain(const std::vector<std::vector<uint8_t>>& messages, int32_t key) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const uint64_t xruns = sender.xruns();
            for (const std::vector<uint8_t>& message : messages) {
                sender.send(message);
            }
            do {
                drainMidiInputQueue();
                if (noteArrived(key)) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kMidiDrainMilliseconds));
            } while (std::chrono::steady_clock::now() < deadline &&
                     (sender.xruns() == xruns || sender.pending()));
        }
        return false;
    }
    bool noteArrived(int32_t key) {
        for (const Call& c : calls()) {
            if (c.what == 'n' && c.a == key) {
                return true;
            }
        }
        return false;
    }

    JackServer server;
    MidiSender sender;
    int32_t device = -1;
};

TEST_F(JackMidiInput, ANoteOnFromTheSenderReachesTheHandlerWithItsKeyAndVelocity) {
    if (!sendUntilNoteArrives({{0x92, 64, 99}}, 64)) {
        return;
    }
    const Call& note = calls().back();
    EXPECT_EQ(note.value, 99);
    EXPECT_EQ(note.channel, 2);
}

TEST_F(JackMidiInput, CutAndMalformedMessagesNeverReachAHandler) {
    const std::vector<std::vector<uint8_t>> messages = {
        {0x3C, 0x40}, {0x90, 0x3C, 0x80}, {0x90}, {0xF0, 0x7E, 0x7F, 0xF7}, {0x90, 70, 100}};
    (void)sendUntilNoteArrives(messages, 70);
    // Only the note, once for each time it went.
    for (const Call& c : calls()) {
        EXPECT_TRUE(c.what == 'n' && c.a == 70) << c.what << " " << c.a;
    }
}

TEST_F(JackMidiInput, AFloodIsCountedAndALaterNoteStillSounds) {
    const uint64_t droppedBefore = gMidiDroppedEvents.load();
    sender.flood(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        drainMidiInputQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(kMidiDrainMilliseconds));
    }
    sender.flood(false);
    // Let the last flooded cycle arrive, then a note.
    const uint64_t cycle = sender.cycles();
    while (sender.cycles() < cycle + 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drainMidiInputQueue();
    (void)sendUntilNoteArrives({{0x90, 72, 100}}, 72);
    uint64_t controllers = 0;
    for (const Call& c : calls()) {
        controllers += c.what == 'c' ? 1 : 0;
    }
    const uint64_t dropped = gMidiDroppedEvents.load() - droppedBefore;
    EXPECT_GT(sender.written(), 10000u) << "the sender flooded";
    EXPECT_GT(dropped, 0u) << "the ring overflowed between drains";
    EXPECT_LE(controllers + dropped, sender.written() - 1);
    if (sender.xruns() == 0) {
        // Without a late cycle on the server nothing is lost on the way.
        EXPECT_EQ(controllers + dropped, sender.written() - 1) << "every message arrived or was counted as dropped";
    }
}

TEST_F(JackMidiInput, PortsOpenAndCloseWhileTheSenderFloods) {
    sender.flood(true);
    for (int32_t round = 0; round < 6; ++round) {
        stopDeviceMidiInputs();
        drainMidiInputQueue();
        connectMidiInputs();
        ASSERT_NE(gInputDevices[device].controller, nullptr);
        for (int32_t i = 0; i < 5; ++i) {
            drainMidiInputQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(kMidiDrainMilliseconds));
        }
    }
    sender.flood(false);
    // Let the last flooded cycle arrive and drain it: a note sent into a
    // ring the flood still fills is dropped (and counted).
    const uint64_t cycle = sender.cycles();
    while (sender.cycles() < cycle + 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drainMidiInputQueue();
    calls().clear();
    ASSERT_TRUE(sender.waitConnected());
    (void)sendUntilNoteArrives({{0x90, 74, 100}}, 74);
}

}  // namespace

namespace {

// The sequencer's device node decides for ALSA; an ALSA that then cannot open
// its sequencer gives no port, and the program's ports come from JACK.
TEST_F(JackMidiInput, TheSequencerNodeDecidesForAlsaAndAnAlsaThatCannotOpenFallsBackToJack) {
    const char* const real = midiin::gAlsaSequencerPath;
    const bool realSequencer = midiin::alsaSequencerAvailable();
    const std::string node = testing::TempDir() + "zelt-seq-" + std::to_string(::getpid());
    FILE* f = std::fopen(node.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char* path;
        bool available;
    };
    const Case cases[] = {{node.c_str(), true}, {"/nonexistent/seq", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        midiin::gAlsaSequencerPath = c.path;
        EXPECT_EQ(midiin::alsaSequencerAvailable(), c.available);
        std::unique_ptr<midiin::MidiInPort> alsa = midiin::createAlsaMidiIn("Zelt test");
        // RtMidi opens the real sequencer: only where it exists is there an ALSA port.
        EXPECT_EQ(alsa != nullptr, c.available && realSequencer);
        alsa.reset();
        std::unique_ptr<midiin::MidiInPort> port = midiin::createMidiInPort("Zelt test", gServerName);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->kind(), c.available && realSequencer ? midiin::Backend::Alsa : midiin::Backend::Jack);
        std::vector<std::string> names;
        EXPECT_EQ(port->listPorts(&names), midiin::kOk);
    }
    midiin::gAlsaSequencerPath = real;
    std::remove(node.c_str());
}

// Without a server every listing would open a libjack client: a missing
// server is looked for again only after five seconds, then its ports show.
TEST(JackMidiInputLister, AMissingServerIsLookedForAgainAfterFiveSeconds) {
    const std::string name = "zelt-midi-late-" + std::to_string(::getpid());
    static int64_t now;
    now = 1000;   // the clock outlives a run: each repeat starts it afresh
    setSteadyClockSource([] { return now; });
    std::unique_ptr<midiin::MidiInPort> lister = midiin::createJackMidiIn("Zelt", name);
    ASSERT_NE(lister, nullptr);
    std::vector<std::string> names;
    ASSERT_EQ(lister->listPorts(&names), midiin::kOk);
    EXPECT_TRUE(names.empty());
    JackServer server;
    std::string problem;
    if (!server.start(name, &problem)) {
        setSteadyClockSource(nullptr);
        GTEST_SKIP() << problem;
    }
    MidiSender sender;
    ASSERT_TRUE(sender.open(name, "sender"));
    struct Step {
        int64_t after;   // ms since the listing that found no server
        bool listed;
    };
    for (const Step step : {Step{1000, false}, Step{4999, false}, Step{5000, true}}) {
        SCOPED_TRACE(step.after);
        now = 1000 + step.after;
        ASSERT_EQ(lister->listPorts(&names), midiin::kOk);
        EXPECT_EQ(std::find(names.begin(), names.end(), "sender:out") != names.end(), step.listed);
    }
    lister.reset();   // the client closes before the server goes
    sender.close();
    setSteadyClockSource(nullptr);
}

// On a machine with the ALSA sequencer, its ports are listed without their
// "client:port" numbers.
TEST(AlsaMidiInput, PortsAreListedWithoutTheirClientAndPortNumbers) {
    if (!midiin::alsaSequencerAvailable()) {
        GTEST_SKIP() << "no ALSA sequencer (" << midiin::gAlsaSequencerPath << " does not open)";
    }
    std::unique_ptr<midiin::MidiInPort> port = midiin::createAlsaMidiIn("Zelt test");
    ASSERT_NE(port, nullptr);
    std::vector<std::string> names;
    ASSERT_EQ(port->listPorts(&names), midiin::kOk);
    for (const std::string& name : names) {
        EXPECT_EQ(midiin::stripAlsaPortNumbers(name), name);
    }
}

}  // namespace
