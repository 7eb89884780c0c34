// MIDI input ports: list the ports, open one, start and stop its delivery and
// close it, over RtMidi on the ALSA sequencer when /dev/snd/seq opens, else on
// JACK MIDI. Every short message arrives at the port's callback with its bytes
// and its device time, on the backend's own thread; system exclusive never
// does. ALSA's "client:port" numbers are stripped from the names so that
// records made from them match between runs. A fake stands in for tests.
// Owns gMidiInFactory. One port is driven by one thread at a time.
// Uses: RtMidi, libasound, libjack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace midiin {

// Results: the error kinds of the port layer (RtMidi's, in the codes of the
// MIDI functions the program speaks).
constexpr int32_t kOk = 0;
constexpr int32_t kError = 1;            // anything else
constexpr int32_t kBadDeviceId = 2;      // the port index is out of range
constexpr int32_t kAllocated = 4;        // the port is already open
constexpr int32_t kInvalidHandle = 5;    // no port is open
constexpr int32_t kNoMemory = 7;
constexpr int32_t kInvalidFlag = 10;
constexpr int32_t kInvalidParam = 11;

// The code of an RtMidi error type.
int32_t codeOfRtMidiError(int type);
// A port name without ALSA's trailing " client:port" numbers.
std::string stripAlsaPortNumbers(const std::string& name);

// Called on the backend's thread for every message: its bytes (1..3 for the
// short messages the backends pass on) and the seconds since the port started.
// Must not block.
using MessageCallback = void (*)(void* user, const uint8_t* bytes, size_t count, double deviceSeconds);

enum class Backend { Alsa, Jack, Fake };

class MidiInPort {
public:
    virtual ~MidiInPort() = default;
    virtual Backend kind() const = 0;
    // Names of the ports messages can come from, in index order.
    virtual int32_t listPorts(std::vector<std::string>* names) = 0;
    // Opens port index; the callback runs from start until stop or close.
    virtual int32_t open(uint32_t index, MessageCallback callback, void* user) = 0;
    virtual int32_t start() = 0;
    // After stop returns, no callback runs any more.
    virtual int32_t stop() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// ALSA when the sequencer opens, else JACK when a server answers; nullptr
// when neither. jackServer empty = the default server.
std::unique_ptr<MidiInPort> createMidiInPort(const std::string& clientName, const std::string& jackServer = "");
std::unique_ptr<MidiInPort> createJackMidiIn(const std::string& clientName, const std::string& jackServer);
std::unique_ptr<MidiInPort> createAlsaMidiIn(const std::string& clientName);
bool alsaSequencerAvailable();
// The sequencer's device node that decides for ALSA (tests point it elsewhere).
extern const char* gAlsaSequencerPath;

// The factory every port of the program comes from (tests put theirs in);
// nullptr = createMidiInPort with the default server.
using MidiInFactory = std::unique_ptr<MidiInPort> (*)();
extern MidiInFactory gMidiInFactory;
std::unique_ptr<MidiInPort> makeMidiInPort();

// A port whose list and answers the test sets; deliver() calls the callback
// of an open, started port as the backend's thread would.
class FakeMidiIn final : public MidiInPort {
public:
    // The ports every fake lists, and the results they give (shared, so that
    // a test reaches the ports the program made through the factory).
    static std::vector<std::string>& ports();
    static int32_t& openResult();
    static int32_t& startResult();
    static int32_t& stopResult();
    // The fakes now open, in order of opening.
    static std::vector<FakeMidiIn*>& openFakes();
    static void resetAll();

    ~FakeMidiIn() override;
    Backend kind() const override { return Backend::Fake; }
    int32_t listPorts(std::vector<std::string>* names) override;
    int32_t open(uint32_t index, MessageCallback callback, void* user) override;
    int32_t start() override;
    int32_t stop() override;
    void close() override;
    bool isOpen() const override { return mOpen; }
    uint32_t openedIndex() const { return mIndex; }
    bool started() const { return mStarted; }
    // True when the message reached the callback.
    bool deliver(const std::vector<uint8_t>& bytes, double deviceSeconds);

private:
    MessageCallback mCallback = nullptr;
    void* mUser = nullptr;
    uint32_t mIndex = 0;
    bool mOpen = false;
    bool mStarted = false;
};

}  // namespace midiin
