// The MIDI input controller of one device: its port, its last error, the
// 14-bit controller pairs and registered parameters of each channel, and the
// MPE zones whose per-note values are gathered per time stamp and leave
// together, each member value with its manager's beside it. In file-input
// mode notes go to the note builder instead. Main thread.
#include <algorithm>
#include <cstring>
#include <new>

#include "audio/midi_input_internal.h"
#include "platform/platform.h"

// Turns the channel messages of one port into calls on gMidiEventHandlers, or feeds notes, key
// pressure and bend to mBuilder while inFileInput() holds. Live events are dropped when the
// controller has no device record. Bend, channel pressure and timbre on a zone's channels wait in
// the mPending arrays until UpdateTime sees the device time change and runs flushZone; other live
// values leave at once. UpdateTime must therefore get a message's time before the message itself
// arrives. ActivatePort has to come before SelectMIDIRecordingDevice, which needs the port.
MIDILivePortCntrl gMidiInputControl;
// Live calls carry the channel's zone, where 0 is none, 1 lower and 2 upper. Channel and
// controller events also carry the role from ChannelRole.
MidiEventHandlers gMidiEventHandlers;

namespace {

// The device record the events of a controller go to (none: dropped).
bool deviceKeyOf(const MIDILivePortCntrl* controller, InputDeviceKey* key) {
    // On false the key is left untouched, so callers test the result before they pass the key on.
    const InputDevice* device = deviceOfPortController(controller);
    if (device == nullptr) {
        return false;
    }
    *key = inputDeviceKeyOf(*device);
    return true;
}

constexpr int32_t kDataEntry = 6;
constexpr int32_t kTimbre = 74;
constexpr int32_t kRpnLsb = 100;
constexpr int32_t kRpnMsb = 101;
constexpr int32_t kResetAllControllers = 121;
constexpr int32_t kMpeConfiguration = 6;   // the registered parameter
// Channels count from 0 here, so the managers sit on the first and the last of the 16 channels.
constexpr int32_t kLowerManager = 0;
constexpr int32_t kUpperManager = 15;

}  // namespace

MIDILivePortCntrl::MIDILivePortCntrl() {
    for (int32_t c = 0; c < kMidiChannelCount; ++c) {
        // -1 marks that nothing is waiting. 0 is a real value, and starting with it would send
        // events nobody played at the first flush.
        mPendingBend[c] = -1;
        mPendingPressure[c] = -1;
        mPendingTimbre[c] = -1;
    }
}

MIDILivePortCntrl::~MIDILivePortCntrl() { releasePort(); }

// Later calls find mPort null: StartReceiving, StopCapturing and RestartTiming then skip the port,
// while SelectMIDIRecordingDevice reports an error.
void MIDILivePortCntrl::releasePort() { mPort.reset(); }

void MIDILivePortCntrl::setError(int32_t code, const std::string& text) {
    mLastErrorCode = code;
    mLastErrorText = text;
}

// Each guarded method: a MIDILiveError leaves its code and text, anything else
// code 1 and the method's own text.
#define GUARDED(body, unknownText)              \
    try {                                        \
        body;                                    \
        return 1;                                \
    } catch (const MIDILiveError& e) {           \
        setError(e.code(), e.message());         \
        return 0;                                \
    } catch (...) {                              \
        setError(1, unknownText);                \
        return 0;                                \
    }

int32_t MIDILivePortCntrl::ActivatePort() {
    // The new port is built before the old one is let go, so if its constructor throws, the
    // previous port stays in place.
    GUARDED(mPort = std::make_unique<MIDILivePort>(this), "MIDILivePortCntrl::ActivatePort Exception thrown!")
}

// Returns 1 with the names and indices filled, or 0 with the error stored. The count is zeroed
// first, so a failed listing reports no devices. Ports beyond capacity are left out.
int32_t MIDILivePortCntrl::EnumerateMIDIRecordingDevices(int32_t* count, uint32_t* indices,
                                                         char16_t (*names)[kMidiPortNameLength], int32_t capacity) {
    // Braces do not shield commas from the preprocessor. A declaration such as int a, b; inside
    // this block would split the macro's arguments, while commas inside parentheses are fine.
    GUARDED(
        {
            *count = 0;
            midiin::MidiInPort* lister = midiPortLister();
            if (lister == nullptr) {
                throw MIDILiveError("MIDILivePortCntrl::EnumerateMIDIRecordingDevices no MIDI backend", 0);
            }
            std::vector<std::string> found;
            const int32_t result = lister->listPorts(&found);
            if (result != midiin::kOk) {
                throw MIDILiveError("MIDILivePortCntrl::EnumerateMIDIRecordingDevices listing failed", result);
            }
            const int32_t n = std::min<int32_t>(static_cast<int32_t>(found.size()), capacity);
            for (int32_t i = 0; i < n; ++i) {
                std::u16string wide = utf8ToUtf16(found[static_cast<size_t>(i)]);
                // A long name is cut to leave one unit for the terminator, which the copy below
                // includes in its size.
                if (wide.size() >= static_cast<size_t>(kMidiPortNameLength)) {
                    wide.resize(kMidiPortNameLength - 1);
                }
                std::memcpy(names[i], wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
                // The index is the port's position in the backend's list at this moment, so it can
                // stop matching once devices come or go.
                indices[i] = static_cast<uint32_t>(i);
            }
            *count = n;
        },
        "MIDILivePortCntrl::EnumerateMIDIRecordingDevices Exception thrown")
}

int32_t MIDILivePortCntrl::SelectMIDIRecordingDevice(uint32_t deviceIndex) {
    GUARDED(
        {
            if (mPort == nullptr) {
                throw MIDILiveError("MIDILivePortCntrl::SelectMIDIRecordingDevice no port", 0);
            }
            mPort->openPort(deviceIndex);
        },
        "MIDILivePortCntrl::SelectMIDIRecordingDevice Exception thrown!")
}

// Switches to file input. The builder is reset first, so the new input does not start on top of
// what an earlier one left there.
int32_t MIDILivePortCntrl::StartFileInput() {
    GUARDED(
        {
            mBuilder.reset();
            mFileInputA = 1;
            mFileInputB = 1;
        },
        "MIDILivePortCntrl::StartFileInput Exception thrown")
}

int32_t MIDILivePortCntrl::StartReceiving() {
    GUARDED(
        {
            if (mPort != nullptr) {
                // The port is activated before file input is switched off. If activation throws,
                // mFileInputA keeps its value. A missing port is not an error here.
                mPort->activate(0.0f);
            }
            mFileInputA = 0;
        },
        "MIDILivePortCntrl::StartReceiving Exception thrown!")
}

int32_t MIDILivePortCntrl::StopCapturing() {
    GUARDED(
        {
            if (mPort != nullptr) {
                // Stopping without a port counts as success, so a caller may stop without knowing
                // whether a port was ever made.
                mPort->deactivate();
            }
        },
        "MIDILivePortCntrl::StopCapturing Exception thrown")
}

// The held keys come from the note builder. Live notes bypass it, so they do not appear here.
int32_t MIDILivePortCntrl::QueryPlayingNotes(uint8_t* out) const {
    mBuilder.heldKeys(out);
    return 1;
}

#undef GUARDED

void MIDILivePortCntrl::SetInstrumentName(const char16_t* text) { mBuilder.setInstrumentName(text); }

void MIDILivePortCntrl::RestartTiming(float position) {
    if (mPort != nullptr) {
        mPort->restartClock(position);
    }
    // With the device time negative, the next UpdateTime just stores its times and flushes
    // nothing. Waiting values are thrown away below, because they belong to the old clock.
    mLastDocumentTime = -1.0f;
    mLastDeviceTime = -1.0f;
    for (int32_t c = 0; c < kMidiChannelCount; ++c) {
        mPendingBend[c] = -1;
        mPendingPressure[c] = -1;
        mPendingTimbre[c] = -1;
    }
}

// The lower zone runs from channel 0 up to its member count, the upper from 15 minus its count up
// to 15. With 5 lower and 4 upper members, channels 0 to 5 give 1, 11 to 15 give 2, and 6 to 10
// give 0. Where the zones overlap, the lower one wins because it is tested first.
int32_t MIDILivePortCntrl::ChannelZone(int32_t channel) const {
    if (mLowerMembers != 0 && channel <= mLowerMembers) {
        return 1;
    }
    if (mUpperMembers != 0 && channel >= kUpperManager - mUpperMembers) {
        return 2;
    }
    return 0;
}

// Gives 0 outside a zone, 1 for a zone's manager and 2 for a member.
int32_t MIDILivePortCntrl::ChannelRole(int32_t channel) const {
    const int32_t zone = ChannelZone(channel);
    if (zone == 0) {
        return 0;
    }
    // The zone is tested with the channel because 15 is not a manager in every setup: with 15
    // lower members it belongs to the lower zone and is a member.
    if ((zone == 1 && channel == kLowerManager) || (zone == 2 && channel == kUpperManager)) {
        return 1;
    }
    return 2;
}

// In file-input mode the builder's result is returned, with the key cut to 7 bits. A live note
// returns -1 whether or not a device took it.
int32_t MIDILivePortCntrl::NoteOn(double time, int32_t channel, int32_t key, int32_t velocity) {
    if (inFileInput()) {
        return mBuilder.noteOn(time, key & 0x7F, velocity);
    }
    InputDeviceKey device{};
    if (deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.noteOn(&device, static_cast<float>(time), key, velocity, channel, ChannelZone(channel));
    }
    return -1;
}

int32_t MIDILivePortCntrl::NoteOff(double time, int32_t channel, int32_t key) {
    if (inFileInput()) {
        return mBuilder.noteOff(time, key & 0x7F);
    }
    InputDeviceKey device{};
    if (deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.noteOff(&device, static_cast<float>(time), key, channel, ChannelZone(channel));
    }
    return -1;
}

int32_t MIDILivePortCntrl::PolyPressure(double time, int32_t channel, int32_t key, int32_t pressure) {
    if (inFileInput()) {
        return mBuilder.keyPressure(time, key & 0x7F, pressure);
    }
    const int32_t role = ChannelRole(channel);
    InputDeviceKey device{};
    // Key pressure from a member channel is dropped. The manager and channels outside a zone send
    // it at once as event 10, with the key beside the value.
    if (role != 2 && deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.channelEvent(&device, static_cast<float>(time), 10, pressure, -1, key, channel,
                                 ChannelZone(channel), role);
    }
    return -1;
}

void MIDILivePortCntrl::ProgramChange(double time, int32_t channel, int32_t program) {
    InputDeviceKey device{};
    // A program change is sent at once as event 12, even inside a zone, and is ignored in
    // file-input mode.
    if (!inFileInput() && deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.channelEvent(&device, static_cast<float>(time), 12, program, -1, -1, channel,
                                 ChannelZone(channel), ChannelRole(channel));
    }
}

void MIDILivePortCntrl::ChannelPressure(double time, int32_t channel, int32_t pressure) {
    if (inFileInput()) {
        return;
    }
    if (ChannelZone(channel) != 0) {
        // A later value under the same time stamp overwrites this one, so at most the last
        // pressure of a stamp leaves the zone.
        mPendingPressure[channel] = pressure;
        return;
    }
    InputDeviceKey device{};
    if (deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.channelEvent(&device, static_cast<float>(time), 13, pressure, -1, -1, channel, 0,
                                 ChannelRole(channel));
    }
}

int32_t MIDILivePortCntrl::PitchBend(double time, int32_t channel, int32_t value) {
    if (inFileInput()) {
        return mBuilder.pitchBend(time, value);
    }
    if (ChannelZone(channel) != 0) {
        // Held like channel pressure. The value must not be negative, because flushZone takes
        // anything below 0 as nothing waiting.
        mPendingBend[channel] = value;
        return -1;
    }
    InputDeviceKey device{};
    if (deviceKeyOf(this, &device)) {
        (void)gMidiEventHandlers.channelEvent(&device, static_cast<float>(time), 14, value, -1, -1, channel, 0,
                                 ChannelRole(channel));
    }
    return -1;
}

void MIDILivePortCntrl::ControlChange(double time, int32_t channel, int32_t controller, int32_t value) {
    // The channel indexes the per-channel arrays below, so it is checked before anything else is
    // read.
    if (inFileInput() || channel < 0 || channel >= kMidiChannelCount) {
        return;
    }
    InputDeviceKey device{};
    // A missing device stops the sending but not the bookkeeping: zones, parameter numbers and
    // controller pairs are still kept up to date.
    const bool known = deviceKeyOf(this, &device);
    const float t = static_cast<float>(time);
    // Zone and role are worked out when they are used. A data entry that sets up a zone is thus
    // sent with the new layout: with no zones, value 5 on channel 0 goes out as zone 1, role 1.
    const auto zone = [&] { return ChannelZone(channel); };
    const auto role = [&] { return ChannelRole(channel); };
    if (controller == kDataEntry) {
        // The two 7-bit halves selected earlier on this channel form the parameter number: high 0
        // and low 6 give 6, high 1 and low 2 give 130.
        const int32_t parameter = (mRpnMsb[channel] & 0x7F) * 128 + (mRpnLsb[channel] & 0x7F);
        if (parameter == kMpeConfiguration) {
            // The zone sizes change on the two manager channels alone. A value of 0 switches that
            // zone off.
            if (channel == kLowerManager) {
                mLowerMembers = static_cast<uint8_t>(value);
            } else if (channel == kUpperManager) {
                mUpperMembers = static_cast<uint8_t>(value);
            }
        }
        if (known) {
            (void)gMidiEventHandlers.dataEntry(&device, t, kDataEntry, parameter, value, channel, zone(), role());
        }
        return;
    }
    if (controller == kTimbre) {
        if (zone() != 0) {
            // Timbre inside a zone waits like bend and pressure, so that a member's value can
            // leave together with its manager's.
            mPendingTimbre[channel] = value;
        } else if (known) {
            (void)gMidiEventHandlers.controller(&device, t, kTimbre, value, -1, 7, channel, 0, role());
        }
        return;
    }
    if (controller == kRpnLsb) {
        // The selection is remembered for this channel and not sent on. It takes effect when a
        // data entry arrives.
        mRpnLsb[channel] = static_cast<uint8_t>(value);
        return;
    }
    if (controller == kRpnMsb) {
        mRpnMsb[channel] = static_cast<uint8_t>(value);
        return;
    }
    if (controller == kResetAllControllers) {
        // A reset on any channel dissolves both zones. It is not passed on to the handlers.
        mLowerMembers = 0;
        mUpperMembers = 0;
        return;
    }
    if (controller < 32) {
        mPairs[channel][controller] = static_cast<uint8_t>(value);
        // A new high part starts the pair afresh with a low part of 0. Controller 1 at 64 is sent
        // as 64 * 128 = 8192.
        mPairs[channel][controller + 32] = 0;
        if (known) {
            (void)gMidiEventHandlers.controller(&device, t, controller, (value & 0x7F) * 128, -1, 14, channel, zone(), role());
        }
    } else if (controller < 64) {
        mPairs[channel][controller] = static_cast<uint8_t>(value);
        if (known) {
            // The low part completes the stored high part. With controller 1 at 64, controller 33
            // at 5 gives 64 * 128 + 5 = 8197, sent under number 33.
            const int32_t combined = (mPairs[channel][controller - 32] & 0x7F) * 128 + (value & 0x7F);
            (void)gMidiEventHandlers.controller(&device, t, controller, combined, -1, 14, channel, zone(), role());
        }
    } else if ((controller >= 64 && controller <= 95) || (controller >= 102 && controller <= 119)) {
        // These numbers are sent as plain 7-bit values. 96 to 99, 120 and 122 upward match no
        // branch and are dropped.
        if (known) {
            (void)gMidiEventHandlers.controller(&device, t, controller, value, -1, 7, channel, zone(), role());
        }
    }
}

// Closes the previous time stamp when the device time changes. After (2.0, 100), a bend on a
// member channel waits, and the call (2.1, 105) sends it with document time 2.0, the time it was
// played at.
void MIDILivePortCntrl::UpdateTime(float documentTime, float deviceTime) {
    const float last = mLastDeviceTime;
    if (last >= 0.0f) {
        // The same device time means more messages of one stamp, so gathering goes on. A negative
        // document time forces the flush even then.
        if (deviceTime == last && documentTime >= 0.0f) {
            return;
        }
        if (mLowerMembers != 0) {
            flushZone(1, kLowerManager, 1, mLowerMembers);
        }
        if (mUpperMembers != 0) {
            // The manager is on the last channel, so its members count down from 14: with 4
            // members the range is 11 to 14.
            flushZone(2, kUpperManager, kUpperManager - mUpperMembers, kUpperManager - 1);
        }
        // A negative device time flushes what is waiting but leaves the stored times as they are.
        if (deviceTime < 0.0f) {
            return;
        }
    }
    mLastDocumentTime = documentTime;
    mLastDeviceTime = deviceTime;
}

// Sends the waiting values of one zone, members first. Values are cleared even when no device is
// known, so they cannot turn up late once one appears.
void MIDILivePortCntrl::flushZone(int32_t zone, int32_t manager, int32_t firstMember, int32_t lastMember) {
    InputDeviceKey device{};
    const bool known = deviceKeyOf(this, &device);
    const float t = mLastDocumentTime;
    bool memberBend = false;
    bool memberPressure = false;
    bool memberTimbre = false;
    // The member counts come straight from a controller value and may exceed the channels there
    // are. 20 upper members would start at channel -5, so both ends are brought into the arrays'
    // range.
    firstMember = std::max(firstMember, 0);
    lastMember = std::min(lastMember, kMidiChannelCount - 1);
    for (int32_t c = firstMember; c <= lastMember; ++c) {
        if (c == manager) {
            continue;
        }
        // The manager's bend goes beside the member's, or -1 if the manager has none waiting. The
        // flag then keeps the manager's bend from also leaving alone in this flush.
        if (mPendingBend[c] >= 0) {
            if (known) {
                (void)gMidiEventHandlers.channelEvent(&device, t, 14, mPendingBend[c], mPendingBend[manager], -1, c, zone, 2);
            }
            mPendingBend[c] = -1;
            memberBend = true;
        }
        if (mPendingPressure[c] >= 0) {
            if (known) {
                (void)gMidiEventHandlers.channelEvent(&device, t, 13, mPendingPressure[c], mPendingPressure[manager], -1, c,
                                         zone, 2);
            }
            mPendingPressure[c] = -1;
            memberPressure = true;
        }
        if (mPendingTimbre[c] >= 0) {
            if (known) {
                (void)gMidiEventHandlers.controller(&device, t, kTimbre, mPendingTimbre[c], mPendingTimbre[manager], 7, c, zone,
                                       2);
            }
            mPendingTimbre[c] = -1;
            memberTimbre = true;
        }
    }
    // A manager value that went out beside member values stays pending.
    if (mPendingBend[manager] >= 0 && !memberBend) {
        // Suppose the manager's 9000 and a member's 8500 share a stamp. One event leaves, 8500
        // with 9000 beside it. If the next flush has no member bend, 9000 goes out alone on the
        // manager's channel and is cleared.
        if (known) {
            (void)gMidiEventHandlers.channelEvent(&device, t, 14, mPendingBend[manager], -1, -1, manager, zone, 1);
        }
        mPendingBend[manager] = -1;
    }
    // Bend, pressure and timbre are decided separately, so a member's bend does not hold back the
    // manager's pressure.
    if (mPendingPressure[manager] >= 0 && !memberPressure) {
        if (known) {
            (void)gMidiEventHandlers.channelEvent(&device, t, 13, mPendingPressure[manager], -1, -1, manager, zone, 1);
        }
        mPendingPressure[manager] = -1;
    }
    if (mPendingTimbre[manager] >= 0 && !memberTimbre) {
        if (known) {
            (void)gMidiEventHandlers.controller(&device, t, kTimbre, mPendingTimbre[manager], -1, 7, manager, zone, 1);
        }
        mPendingTimbre[manager] = -1;
    }
}
