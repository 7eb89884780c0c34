// Byte streams into the MIDI input queue and its drain: the bytes are cut
// into messages of one to three bytes (the first byte of each step gives the
// length) and delivered through a fake port of a registered device, then
// drained into the controller and the event handlers. Nothing may read or
// write out of bounds, and every stored controller position stays within 14 bits.
#include <vector>

#include "audio/audio.h"
#include "fuzz_support.h"

namespace {

std::unique_ptr<midiin::MidiInPort> makeFake() { return std::make_unique<midiin::FakeMidiIn>(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    resetMidiInput();
    midiin::FakeMidiIn::resetAll();
    midiin::gMidiInFactory = &makeFake;
    midiin::FakeMidiIn::ports() = {"Fuzz"};
    if (startMidiInput() != 0 || midiin::FakeMidiIn::openFakes().empty()) {
        __builtin_trap();
    }
    gMidiStartClock -= 1000;
    midiin::FakeMidiIn* port = midiin::FakeMidiIn::openFakes()[0];
    size_t pos = 0;
    double seconds = 0.0;
    while (pos < size) {
        const size_t length = 1 + data[pos] % 3;
        ++pos;
        std::vector<uint8_t> message(data + pos, data + std::min(size, pos + length));
        pos += length;
        seconds += 0.001;
        port->deliver(message, seconds);
        if ((pos & 63) == 0) {
            drainMidiInputQueue();
        }
    }
    drainMidiInputQueue();
    drainMidiInputQueue();
    const InputDevice* device = inputDeviceAt(0);
    for (const auto& channels : device->positions) {
        for (uint16_t v : channels) {
            if (v > 16383) {
                __builtin_trap();
            }
        }
    }
    resetMidiInput();
    return 0;
}
