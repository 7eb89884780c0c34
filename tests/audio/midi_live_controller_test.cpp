// The MIDI input controller: 14-bit pairs per channel, registered
// parameters, MPE zones with their held-back values, and file-input mode.
#include <gtest/gtest.h>

#include "midi_input_fixture.h"

using namespace midi_in_test;

namespace {

// Feeds raw MIDI messages with chosen time stamps into one fake port and checks which handler
// calls come out. SetUp opens the port and then installs the recording handlers; at() sends a
// message, and calls() holds what it led to. Time matters as much as the bytes: a zone member's
// expression waits until a message with another time stamp arrives, so the tests repeat a time to
// hold values back and change it to let them go. Zones read 0 for none, 1 for lower and 2 for
// upper; roles read 1 for manager and 2 for member.
class MidiLiveController : public MidiInputFixture {
protected:
    void SetUp() override {
        MidiInputFixture::SetUp();
        startWithPorts({"Keys"});
        recordHandlers();
        // Borrowed from the controller of device 0: it can be fetched only once the port is open,
        // and must not be used after that controller is gone.
        live = controllerOf(0)->port();
    }
    // One message at a device time (its document time is the same).
    void at(float t, uint8_t status, uint8_t d1, uint8_t d2 = 0) { live->dispatchMessage(t, t, status, d1, d2, nullptr); }
    MIDILivePort* live = nullptr;
};

TEST_F(MidiLiveController, WithoutMpeConfigurationExpressionIsHeldBackUntilTheNextTimeStamp) {
    at(1.0f, 0xD3, 80);         // pressure, member channel 3
    at(1.0f, 0xE3, 0, 32);      // bend 4096
    at(1.0f, 0xB3, 74, 20);     // timbre
    EXPECT_TRUE(calls().empty());
    at(1.5f, 0x93, 60, 100);    // a different time stamp lets them go
    ASSERT_EQ(calls().size(), 4u);
    // The values leave as bend, pressure, timbre, although the pressure came in first, and keep
    // their own time 1.0 while the note that released them has 1.5. In an 'e' call, a is the upper
    // half of the status byte: 0xE gives 14, 0xD gives 13.
    const Call expected[] = {
        {'e', 1.0f, 14, 4096, -1, 3, 1, 2},
        {'e', 1.0f, 13, 80, -1, 3, 1, 2},
        {'c', 1.0f, 74, 20, -1, 3, 1, 2},
        {'n', 1.5f, 60, 100, -1, 3, 1, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls()[i].what, expected[i].what);
        EXPECT_FLOAT_EQ(calls()[i].time, expected[i].time);
        EXPECT_EQ(calls()[i].a, expected[i].a);
        EXPECT_EQ(calls()[i].value, expected[i].value);
        EXPECT_EQ(calls()[i].manager, expected[i].manager);
        EXPECT_EQ(calls()[i].channel, expected[i].channel);
        EXPECT_EQ(calls()[i].zone, expected[i].zone);
        if (expected[i].what != 'n') {
            EXPECT_EQ(calls()[i].role, expected[i].role);
        }
    }
}

TEST_F(MidiLiveController, ResetAllControllersSwitchesMpeOffSoExpressionGoesOutAtOnce) {
    // Controller 121 makes no call itself, but channel 3 then belongs to no zone, so nothing waits
    // for a new time stamp. The second data byte of a bend is the high one: 64 * 128 + 0 = 8192.
    at(1.0f, 0xB0, 121, 0);
    EXPECT_TRUE(calls().empty());
    at(1.0f, 0xD3, 80);
    at(1.0f, 0xE3, 0, 64);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].a, 13);
    EXPECT_EQ(calls()[0].zone, 0);
    EXPECT_EQ(calls()[1].a, 14);
    EXPECT_EQ(calls()[1].value, 8192);
    EXPECT_EQ(calls()[1].zone, 0);
}

TEST_F(MidiLiveController, FourteenBitPairsAreKeptPerChannel) {
    at(1.0f, 0xB1, 7, 100);
    at(1.0f, 0xB1, 39, 5);
    at(1.0f, 0xB2, 7, 50);      // another channel's MSB
    at(1.0f, 0xB1, 39, 6);
    ASSERT_EQ(calls().size(), 4u);
    // The high byte goes out at once as 100 * 128 = 12800; controller 39, which is 7 + 32, then
    // supplies the low byte: 12800 + 5. Channel 2 gives 50 * 128 = 6400 in between, and the last
    // low byte still finds 100 stored for channel 1: 12800 + 6.
    EXPECT_EQ(calls()[0].value, 12800);
    EXPECT_EQ(calls()[1].value, 12805);
    EXPECT_EQ(calls()[2].value, 6400);
    EXPECT_EQ(calls()[3].value, 12806) << "channel 2's controller 7 must not change channel 1's pair";
}

TEST_F(MidiLiveController, RegisteredParameterSixWithZeroTurnsTheLowerZoneOff) {
    MIDILivePortCntrl* controller = controllerOf(0);
    // Controllers 101 and 100 only select the parameter and make no call; the data entry on
    // controller 6 carries the member count. The channel picks the zone: 0 manages the lower one,
    // 15 the upper one.
    at(1.0f, 0xB0, 101, 0);
    at(1.0f, 0xB0, 100, 6);
    at(1.0f, 0xB0, 6, 0);
    EXPECT_EQ(controller->lowerZoneMembers(), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].what, 'd');
    EXPECT_EQ(calls()[0].a, 6);
    EXPECT_EQ(calls()[0].zone, 0);
    // An upper zone of 3 members on channel 15.
    at(1.0f, 0xBF, 101, 0);
    at(1.0f, 0xBF, 100, 6);
    at(1.0f, 0xBF, 6, 3);
    EXPECT_EQ(controller->upperZoneMembers(), 3);
    // Members count down from the manager: three below channel 15 are 14, 13 and 12, so 12 is the
    // last inside and 11 the first outside.
    EXPECT_EQ(controller->ChannelZone(12), 2);
    EXPECT_EQ(controller->ChannelRole(12), 2);
    EXPECT_EQ(controller->ChannelZone(11), 0);
    EXPECT_EQ(controller->ChannelRole(15), 1);
}

TEST_F(MidiLiveController, PolyPressureOnAMemberIsDroppedOnTheManagerItPasses) {
    at(1.0f, 0xA4, 60, 30);
    EXPECT_TRUE(calls().empty());
    at(1.0f, 0xA0, 60, 30);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].a, 10);
    EXPECT_EQ(calls()[0].role, 1);
}

TEST_F(MidiLiveController, AManagerBendRidesWithTheMemberBendAndStaysPending) {
    at(1.0f, 0xE0, 0, 80);      // manager bend 10240
    at(1.0f, 0xE2, 0, 48);      // member bend 6144
    at(2.0f, 0xF8, 0);          // next time stamp
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].channel, 2);
    EXPECT_EQ(calls()[0].value, 6144);
    EXPECT_EQ(calls()[0].manager, 10240);
    // Has the stamp 2.0 that the clock message already set, so it waits for 3.0.
    at(2.0f, 0xE5, 0, 64);
    at(3.0f, 0xF8, 0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1].channel, 5);
    EXPECT_EQ(calls()[1].manager, 10240) << "the manager value goes out again with the next member value";
    at(4.0f, 0xF8, 0);          // no member value: the manager's own event
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(calls()[2].channel, 0);
    EXPECT_EQ(calls()[2].role, 1);
    EXPECT_EQ(calls()[2].manager, -1);
}

TEST_F(MidiLiveController, ControllerBandsPassWithTheirBits) {
    struct Case {
        uint8_t controller;
        bool passes;
    };
    const Case kCases[] = {{64, true}, {95, true}, {96, false}, {99, false}, {102, true}, {119, true},
                           {120, false}, {122, false}, {127, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.controller));
        // Cleared for each case, so that the size counts the calls of one controller alone.
        calls().clear();
        at(1.0f, 0xB0, c.controller, 100);
        EXPECT_EQ(calls().size(), c.passes ? 1u : 0u);
        if (c.passes && !calls().empty()) {
            EXPECT_EQ(calls()[0].value, 100);
        }
    }
}

TEST_F(MidiLiveController, StartReceivingAfterFileInputStaysInFileInput) {
    MIDILivePortCntrl controller;
    ASSERT_EQ(controller.StartFileInput(), 1);
    // The return value is 1 although the mode does not change; only inFileInput() tells.
    ASSERT_EQ(controller.StartReceiving(), 1);
    EXPECT_TRUE(controller.inFileInput());
}

}  // namespace
