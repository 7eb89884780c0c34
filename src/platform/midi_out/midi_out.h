// MIDI output ports: short messages sent to a named port through RtMidi, on
// the ALSA sequencer when /dev/snd/seq opens, else on JACK MIDI, and the
// question whether another program records from a port, which RtMidi cannot
// answer and the backend does (ALSA read subscriptions, JACK connections).
// A fake stands in for failures.
// Owns nothing global. One backend is used by one thread at a time.
// Uses: RtMidi, libasound, libjack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace midiout {

// Results in the MIDI functions' codes.
constexpr int32_t kOk = 0;
constexpr int32_t kError = 1;
constexpr int32_t kBadDeviceId = 2;
constexpr int32_t kInvalidHandle = 5;
constexpr int32_t kNoMemory = 7;
constexpr int32_t kInvalidParam = 11;
constexpr int32_t kNoDevice = 68;

// The code of an RtMidi error type.
int32_t codeOfRtMidiError(int type);

enum class Backend { Alsa, Jack, Fake };

class MidiOutBackend {
public:
    virtual ~MidiOutBackend() = default;
    virtual Backend kind() const = 0;
    // Ports a message can go to, and ports a program can record from, by
    // their device names (ALSA: the port's name; JACK: the client's name).
    virtual int32_t outputNames(std::vector<std::string>* names) = 0;
    virtual int32_t inputNames(std::vector<std::string>* names) = 0;
    virtual int32_t openOutput(uint32_t index) = 0;
    virtual bool outputOpen() const = 0;
    virtual int32_t send(const uint8_t* bytes, size_t count) = 0;
    // Whether the input (source) port of that index is recorded from.
    virtual int32_t isRecorded(uint32_t inputIndex, bool* recorded) = 0;
    virtual void closeOutput() = 0;
};

// ALSA when the sequencer opens, else JACK when a server answers; nullptr
// when neither. jackServer empty = the default server.
std::unique_ptr<MidiOutBackend> createMidiOutBackend(const std::string& clientName, const std::string& jackServer = "");
std::unique_ptr<MidiOutBackend> createJackMidiOut(const std::string& clientName, const std::string& jackServer);
std::unique_ptr<MidiOutBackend> createAlsaMidiOut(const std::string& clientName);
bool alsaSequencerAvailable();

// A backend whose ports and answers the test sets.
class FakeMidiOut final : public MidiOutBackend {
public:
    std::vector<std::string> outputs, inputs;
    int32_t listResult = kOk, openResult = kOk, sendResult = kOk, recordResult = kOk;
    bool recorded = false;
    std::vector<std::vector<uint8_t>> sent;
    int32_t openedIndex = -1;
    Backend as = Backend::Fake;   // the backend it plays
    Backend kind() const override { return as; }
    int32_t outputNames(std::vector<std::string>* names) override { *names = outputs; return listResult; }
    int32_t inputNames(std::vector<std::string>* names) override { *names = inputs; return listResult; }
    int32_t openOutput(uint32_t index) override {
        if (openResult == kOk) openedIndex = static_cast<int32_t>(index);
        return openResult;
    }
    bool outputOpen() const override { return openedIndex >= 0; }
    int32_t send(const uint8_t* bytes, size_t count) override {
        if (openedIndex < 0) return kInvalidHandle;
        if (sendResult == kOk) sent.emplace_back(bytes, bytes + count);
        return sendResult;
    }
    int32_t isRecorded(uint32_t, bool* r) override { *r = recorded; return recordResult; }
    void closeOutput() override { openedIndex = -1; }
};

}  // namespace midiout
