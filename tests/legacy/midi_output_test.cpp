// The MIDI output controller: both variants on a fake backend, and the
// winmm role on a private JACK server with a client of the test's own that
// holds the device "KZRB Midi".
#include <gtest/gtest.h>

#include <jack/midiport.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "../audio/jack_server.h"
#include "legacy/legacy.h"
#include "platform/midi_out/midi_out.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

// Drives PortCntrl through a replaceable backend factory, so activation, sending and the recording
// state can be checked without a device. A Jack backend puts the controller in the winmm role, an
// Alsa one in the DirectMusic role. The factory has to be set before ActivatePort, and tests then
// steer the fake and read its sent bytes through the raw pointer from useFake. TearDown resets the
// factory so that no fake reaches the next test. The JACK test uses a real server instead, where a
// callback thread collects events and the test thread waits for them.
class MidiOutputTest : public ::testing::Test {
protected:
    void TearDown() override { setMidiOutFactory(nullptr); }
    // The controller's backend is a fake playing the given backend.
    midiout::FakeMidiOut* useFake(midiout::Backend as, std::vector<std::string> outputs,
                                  std::vector<std::string> inputs) {
        auto fake = std::make_unique<midiout::FakeMidiOut>();
        fake->as = as;
        fake->outputs = std::move(outputs);
        fake->inputs = std::move(inputs);
        // Taken before ownership moves away; the pointer is good only as long as whoever receives
        // the backend keeps it alive.
        midiout::FakeMidiOut* raw = fake.get();
        // A lambda that captured the unique_ptr itself would be move-only; the shared holder keeps
        // it copyable, as std::function requires.
        auto holder = std::make_shared<std::unique_ptr<midiout::MidiOutBackend>>(std::move(fake));
        // The first call moves the backend out and a second would return null, so each controller
        // that activates needs its own useFake.
        setMidiOutFactory([holder] { return std::move(*holder); });
        return raw;
    }
};

// In hex these bytes are 90 3C 64, the form the send checks compare with.
const uint8_t kNoteOn[3] = {0x90, 60, 100};

}  // namespace

TEST_F(MidiOutputTest, NothingBeforeActivation) {
    useFake(midiout::Backend::Jack, {"KZRB Midi"}, {"KZRB Midi"});
    PortCntrl control;
    EXPECT_STREQ(control.lastErrorText(), "No error recorded.");
    EXPECT_FALSE(control.SendMidiMsg(kNoteOn));
    EXPECT_STREQ(control.lastErrorText(), "Port has not been activated!");
    EXPECT_EQ(control.IsRecording(), 0u);
    // The refused send changed the error text but leaves the code at 0.
    EXPECT_EQ(control.lastErrorCode(), 0);
}

TEST_F(MidiOutputTest, WinmmRoleNeedsOutputAndInputAndTakesTheHigherIndex) {
    {
        useFake(midiout::Backend::Jack, {"KZRB Midi"}, {"Other"});
        PortCntrl control;
        EXPECT_TRUE(control.usesWinmm());
        EXPECT_FALSE(control.ActivatePort());
    }
    {
        // The mirror case: the input has the right name, but no output does.
        useFake(midiout::Backend::Jack, {"Other"}, {"KZRB Midi"});
        PortCntrl control;
        EXPECT_FALSE(control.ActivatePort());
    }
    midiout::FakeMidiOut* fake = useFake(midiout::Backend::Jack, {"KZRB Midi", "Other", "KZRB Midi"}, {"KZRB Midi"});
    PortCntrl control;
    ASSERT_TRUE(control.ActivatePort());
    // Outputs 0 and 2 both carry the name, and the later one is opened.
    EXPECT_EQ(fake->openedIndex, 2);
    // Sends work at once, before anyone asked whether the port records.
    ASSERT_TRUE(control.SendMidiMsg(kNoteOn));
    ASSERT_EQ(fake->sent.size(), 1u);
    EXPECT_EQ(fake->sent[0], (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    // The three bytes are packed with the status lowest: 0x90 | 0x3C << 8 | 0x64 << 16 =
    // 0x00643C90.
    EXPECT_EQ(static_cast<MidiPlayer*>(control.player())->lastShortMessage(), 0x00643C90u);
    EXPECT_EQ(control.IsRecording(), 0u);
    fake->recorded = true;
    EXPECT_EQ(control.IsRecording(), 1u);
    // A result other than success from the backend must come out of SendMidiMsg as false.
    fake->sendResult = midiout::kNoDevice;
    EXPECT_FALSE(control.SendMidiMsg(kNoteOn));
}

TEST_F(MidiOutputTest, DirectMusicRoleFindsTheVirtualPortAndItsSubscriptions) {
    {
        useFake(midiout::Backend::Alsa, {"Midi Through Port-0"}, {"Midi Through Port-0"});
        PortCntrl control;
        EXPECT_FALSE(control.usesWinmm());
        EXPECT_FALSE(control.ActivatePort());
        EXPECT_EQ(control.lastErrorCode(), 0);   // the port missing is no error
    }
    {
        midiout::FakeMidiOut* fake =
            useFake(midiout::Backend::Alsa, {"Pellacort ToneLedger"}, {"Pellacort ToneLedger"});
        // Here the port is found but opening it fails, so unlike the missing port above this
        // leaves the backend's code and a text.
        fake->openResult = midiout::kNoDevice;
        PortCntrl control;
        EXPECT_FALSE(control.ActivatePort());
        EXPECT_EQ(control.lastErrorCode(), midiout::kNoDevice);
        EXPECT_STREQ(control.lastErrorText(), "DMusPort::openPort Activate() failed");
    }
    midiout::FakeMidiOut* fake =
        useFake(midiout::Backend::Alsa, {"Other", "Pellacort ToneLedger"}, {"Pellacort ToneLedger"});
    PortCntrl control;
    ASSERT_TRUE(control.ActivatePort());
    EXPECT_EQ(fake->openedIndex, 1);
    EXPECT_TRUE(control.SendMidiMsg(kNoteOn));
    EXPECT_EQ(fake->sent.back(), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    fake->recorded = true;
    EXPECT_EQ(control.IsRecording(), 1u);
    // The fake still has recorded set, so the 0 below comes from the failed query: a state that
    // can't be read counts as not recording.
    fake->recordResult = midiout::kError;
    EXPECT_EQ(control.IsRecording(), 0u);
    EXPECT_STREQ(control.lastErrorText(), "DMusPort::accessPort(short,unsigned char&) KsProperty()");
    DMusMidiMsg msg{};
    DMusPlayer::fillMsg(&msg, 0x90, 60, 100);
    EXPECT_EQ(msg.flags, 1u);
    EXPECT_EQ(msg.group, 0xFFFFFFFFu);
    EXPECT_EQ(msg.pChannel, 0u);
    EXPECT_EQ(msg.status, 0x90);
}

TEST_F(MidiOutputTest, NoBackendIsAnErrorOfActivation) {
    // The factory itself works but hands back a null backend; constructing the controller must
    // survive that, and the failure shows up in ActivatePort.
    setMidiOutFactory([] { return std::unique_ptr<midiout::MidiOutBackend>(); });
    PortCntrl control;
    EXPECT_FALSE(control.ActivatePort());
    EXPECT_EQ(control.lastErrorCode(), kE_FAIL);
    EXPECT_STREQ(control.lastErrorText(), "InitDirectX::InitDirectX Unable to obtain instance of DirectMusic.");
}

TEST_F(MidiOutputTest, PrintCapsNamesOneFlag) {
    MidiPortCaps caps{};
    // Two bits are set, 0x80 and 0x04, yet a single flag name is expected.
    caps.flags = 0x84;
    caps.portClass = 1;
    caps.maxVoices = 256;
    caps.description = u"Synth";
    std::string out;
    DMusPort::printCaps(caps, out);
    // Cuts out the first line with its newline, so a second flag name on it would fail the
    // comparison.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "dwFlags:\t\tDMUS_PC_DIRECTSOUND\n");
    EXPECT_NE(out.find("dwClass:\t\tDMUS_PC_OUTPUTCLASS\n"), std::string::npos);
    EXPECT_NE(out.find("dwMaxVoices:\t\t256\n"), std::string::npos);
    EXPECT_NE(out.find("wszDescription:\t\tSynth\n"), std::string::npos);
    // Neither value has a name: the flags fall back to a fixed text, the class to a text with its
    // number.
    caps.flags = 0;
    caps.portClass = 7;
    out.clear();
    DMusPort::printCaps(caps, out);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "dwFlags:\t\tUNKNOWN FLAG\n");
    EXPECT_NE(out.find("dwClass:\t\tUNKNOWN 7\n"), std::string::npos);
}

TEST_F(MidiOutputTest, DumpDevicesAppendsTheListing) {
    auto backend = std::make_unique<midiout::FakeMidiOut>();
    backend->outputs = {"KZRB Midi", "Synth"};
    backend->inputs = {"KZRB Midi"};
    char16_t path[kMaxPath];
    ASSERT_TRUE(sharedDataPath(path, u"MidiDriverInfo.txt"));
    char16_t folder[kMaxPath];
    sharedDataPath(folder, nullptr);
    createFolder(folder);
    // The listing is compared whole, so lines left from an earlier run would break the test.
    std::remove(utf16ToUtf8(path).c_str());
    // The port gets a plain pointer while the test keeps ownership; declared after the backend,
    // the port is destroyed before it.
    MidiPort port(backend.get());
    port.dumpDevices();
    std::ifstream in(utf16ToUtf8(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Inputs come before outputs, and each section gives its count ahead of the names.
    EXPECT_EQ(lines, (std::vector<std::string>{"MidiPort::MidiPort(void)", "MidiIn Devices:", "1", "KZRB Midi",
                                               "MidiOut Devices:", "2", "KZRB Midi", "Synth"}));
}

// ---------------------------------------------------------------------------
// On JACK
// ---------------------------------------------------------------------------

namespace {

// The virtual device: a client "KZRB Midi" with MIDI inputs and an output,
// keeping what arrives.
struct VirtualDevice {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs;
    jack_port_t* output = nullptr;
    std::mutex mutex;
    std::condition_variable arrived;
    // Filled on JACK's thread and read by the test, so access needs the mutex once the client is
    // active.
    std::vector<std::pair<int, std::vector<uint8_t>>> events;   // input index, bytes

    // JACK calls this once per cycle on its own thread. It is static because JACK takes a plain
    // function pointer, and the object comes back through the argument. Returning 0 keeps the
    // client running.
    static int process(jack_nframes_t frames, void* self) {
        auto* d = static_cast<VirtualDevice*>(self);
        for (size_t i = 0; i < d->inputs.size(); ++i) {
            // Port buffers belong to the current cycle and have to be fetched anew in each one.
            void* buffer = jack_port_get_buffer(d->inputs[i], frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) == 0) {
                    std::lock_guard<std::mutex> lock(d->mutex);
                    // The bytes are copied because event.buffer points into the port buffer, which
                    // is not valid after this cycle.
                    d->events.emplace_back(static_cast<int>(i),
                                           std::vector<uint8_t>(event.buffer, event.buffer + event.size));
                    d->arrived.notify_all();
                }
            }
        }
        // A MIDI output buffer must be cleared every cycle, even with nothing to send, or stale
        // content could go out.
        jack_midi_clear_buffer(jack_port_get_buffer(d->output, frames));
        return 0;
    }
    // Ports and callback are set up before activation: process walks the inputs without a lock, so
    // the list must not change once cycles run. Returns false when there is no client or
    // activation fails.
    bool open(const std::string& server, int inputCount) {
        client = openJackClient(server, "KZRB Midi");
        if (client == nullptr) {
            return false;
        }
        for (int i = 0; i < inputCount; ++i) {
            inputs.push_back(jack_port_register(client, ("in" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                JackPortIsInput, 0));
        }
        output = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &process, this);
        return jack_activate(client) == 0;
    }
    // Deactivating first stops the callbacks before the mutex and the event list they use are
    // destroyed.
    ~VirtualDevice() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    // The condition is tested before waiting, so events that arrived earlier count too. Returns
    // false after 20 seconds without enough of them.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    }
};

}  // namespace

TEST_F(MidiOutputTest, JackWinmmRoleSendsToTheHigherInputAndSeesRecording) {
    JackServer server;
    std::string problem;
    // The process id keeps test processes running at the same time from sharing a server name.
    const std::string name = "zelt-midiout-" + std::to_string(::getpid());
    if (!server.start(name, &problem)) {
        GTEST_SKIP() << "no JACK server for the MIDI port test: " << problem;
    }
    // Declared after the server, so the client closes before the server object is destroyed.
    VirtualDevice device;
    ASSERT_TRUE(device.open(name, 2));
    // The name is captured by value because the factory stays set until TearDown, after this
    // function's locals are gone.
    setMidiOutFactory([name] { return midiout::createJackMidiOut("Zelt", name); });
    PortCntrl control;
    ASSERT_TRUE(control.usesWinmm());
    ASSERT_TRUE(control.ActivatePort()) << control.lastErrorText();
    ASSERT_TRUE(control.SendMidiMsg(kNoteOn));   // before any IsRecording
    // Delivery happens in a later JACK cycle, so the event may not be there when SendMidiMsg
    // returns.
    ASSERT_TRUE(device.waitFor(1));
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        EXPECT_EQ(device.events[0].first, 1);   // "in1": the higher of the two
        EXPECT_EQ(device.events[0].second, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    }
    EXPECT_EQ(control.IsRecording(), 0u);
    // A second client reading the device's output stands for a recording program: that connection
    // is what IsRecording reports.
    jack_client_t* reader = openJackClient(name, "reader");
    ASSERT_NE(reader, nullptr);
    jack_port_t* readPort = jack_port_register(reader, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ASSERT_EQ(jack_activate(reader), 0);
    // Other clients see a changed connection once the server's graph has it.
    auto settlesAt = [&](uint32_t expected) {
        // Polls until the value appears or 20 seconds pass; the last query decides the result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (control.IsRecording() != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return control.IsRecording() == expected;
    };
    ASSERT_EQ(jack_connect(reader, "KZRB Midi:out", jack_port_name(readPort)), 0);
    EXPECT_TRUE(settlesAt(1));
    // Removing the connection must bring the state back to 0, so it can't be remembered from the
    // first success.
    ASSERT_EQ(jack_disconnect(reader, "KZRB Midi:out", jack_port_name(readPort)), 0);
    EXPECT_TRUE(settlesAt(0));
    jack_deactivate(reader);
    jack_client_close(reader);
}

TEST_F(MidiOutputTest, AlsaSequencer) {
    if (!midiout::alsaSequencerAvailable()) {
        GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq does not open)";
    }
    auto backend = midiout::createAlsaMidiOut("Zelt test");
    ASSERT_NE(backend, nullptr);
    std::vector<std::string> names;
    // The names depend on the machine, so only the success of the listing is checked.
    EXPECT_EQ(backend->outputNames(&names), midiout::kOk);
}
