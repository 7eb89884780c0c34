// Shared set-up of the MIDI input tests: fake ports made through the
// factory, devices registered from them, and a recorder standing in for the
// event handlers so that what a controller passes on can be read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/midi_input.h"

namespace midi_in_test {

struct Call {
    char what;          // 'n' note-on, 'f' note-off, 'c' controller, 'd' data entry, 'e' channel event
    float time;
    int32_t a;          // key, controller, or kind
    int32_t value;      // velocity, value
    int32_t manager;    // manager value, -1 none
    int32_t channel;
    int32_t zone;
    int32_t role;
};

inline std::vector<Call>& calls() {
    static std::vector<Call> recorded;
    return recorded;
}

inline void recordHandlers() {
    gMidiEventHandlers.noteOn = [](const InputDeviceKey*, float t, int32_t key, int32_t velocity, int32_t channel,
                                   int32_t zone) {
        calls().push_back({'n', t, key, velocity, -1, channel, zone, 0});
        return true;
    };
    gMidiEventHandlers.noteOff = [](const InputDeviceKey*, float t, int32_t key, int32_t channel, int32_t zone) {
        calls().push_back({'f', t, key, 0, -1, channel, zone, 0});
        return true;
    };
    gMidiEventHandlers.controller = [](const InputDeviceKey*, float t, int32_t controller, int32_t value,
                                       int32_t manager, int32_t, int32_t channel, int32_t zone, int32_t role) {
        calls().push_back({'c', t, controller, value, manager, channel, zone, role});
        return true;
    };
    gMidiEventHandlers.dataEntry = [](const InputDeviceKey*, float t, int32_t, int32_t parameter, int32_t value,
                                      int32_t channel, int32_t zone, int32_t role) {
        calls().push_back({'d', t, parameter, value, -1, channel, zone, role});
        return true;
    };
    gMidiEventHandlers.channelEvent = [](const InputDeviceKey*, float t, int32_t kind, int32_t value, int32_t manager,
                                         int32_t, int32_t channel, int32_t zone, int32_t role) {
        calls().push_back({'e', t, kind, value, manager, channel, zone, role});
        return true;
    };
}

inline std::unique_ptr<midiin::MidiInPort> makeFake() { return std::make_unique<midiin::FakeMidiIn>(); }

class MidiInputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetMidiInput();
        midiin::FakeMidiIn::resetAll();
        midiin::gMidiInFactory = &makeFake;
        calls().clear();
    }
    void TearDown() override {
        resetMidiInput();
        midiin::FakeMidiIn::resetAll();
        midiin::gMidiInFactory = nullptr;
        calls().clear();
    }
    // Registers the ports as devices; the MIDI start lies far enough back
    // that a first note is not taken for a stuck one.
    void startWithPorts(std::vector<std::string> names) {
        midiin::FakeMidiIn::ports() = std::move(names);
        ASSERT_EQ(startMidiInput(), 0);
        gMidiStartClock -= 1000;
    }
    midiin::FakeMidiIn* port(size_t i) {
        auto& fakes = midiin::FakeMidiIn::openFakes();
        return i < fakes.size() ? fakes[i] : nullptr;
    }
    InputDevice* device(int32_t i) { return inputDeviceAt(i); }
    MIDILivePortCntrl* controllerOf(int32_t i) { return device(i) != nullptr ? device(i)->controller : nullptr; }
    // Delivers one message through port i's callback.
    void send(size_t i, std::vector<uint8_t> bytes, double seconds) {
        ASSERT_NE(port(i), nullptr);
        port(i)->deliver(bytes, seconds);
    }
};

}  // namespace midi_in_test
