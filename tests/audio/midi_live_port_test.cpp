// MIDI input ports and their queue, through fake ports: what a message does
// at the callback, in the ring and in the drain.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "audio/midi_input_internal.h"
#include "document/track_store.h"
#include "midi_input_fixture.h"

using namespace midi_in_test;

namespace {

// Drives the input ports from both ends: fake ports deliver bytes at the callback, and
// drainMidiInputQueue() hands what was queued to the handlers. Most tests open ports with
// startWithPorts(), install the recording handlers, send, drain and then read calls(); a few
// bypass the queue and call dispatchMessage() directly. The timer tests need SDL and serve its
// tick events themselves, as a main loop would. Handlers, hooks and the recording track are
// global, so a test that changes them after the fixture's setup depends on that order.
class MidiLivePort : public MidiInputFixture {};

// SDL's timers and events for a test's scope (no window, no sound).
struct SdlTimers {
    SdlTimers() { EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0); }
    // The port state is reset first, while SDL's timers and events still exist. Tests declare this
    // object before their other guards, so that it is destroyed last.
    ~SdlTimers() {
        resetMidiPortState();
        SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    }
};

TEST_F(MidiLivePort, TheDrainTicksEvery10MsOnlyWhileAPortIsOpenOrARecordingRuns) {
    const SdlTimers sdl;
    // What happens once a step has set the fake ports and the recording track: neither assignment
    // changes the timer's pace by itself.
    enum class Then { RefreshPorts, StartRecording, ServeATick };
    struct Step {
        const char* what;
        std::vector<std::string> ports;
        int32_t recordingTrack;
        Then then;
        uint32_t period;
    };
    const uint32_t kRest = static_cast<uint32_t>(kMidiPortPollMilliseconds);
    // The steps build on each other: each starts with the ports, the recording track and the timer
    // that the one before it left, so their order is part of the test.
    const Step kSteps[] = {
        {"no port: only the port poll", {}, -1, Then::RefreshPorts, kRest},
        {"a port came", {"Keys"}, -1, Then::RefreshPorts, kMidiDrainMilliseconds},
        {"a second port", {"Keys", "Pads"}, -1, Then::RefreshPorts, kMidiDrainMilliseconds},
        {"both ports went", {}, -1, Then::RefreshPorts, kRest},
        {"a recording without ports", {}, 0, Then::StartRecording, kMidiDrainMilliseconds},
        {"the recording ended: the next tick slows down", {}, -1, Then::ServeATick, kRest},
    };
    ASSERT_EQ(startMidiInput(), 0);
    EXPECT_EQ(midiDrainTimerPeriod(), kRest);
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        midiin::FakeMidiIn::ports() = step.ports;
        gInputRecordingTrack = step.recordingTrack;
        switch (step.then) {
            case Then::RefreshPorts: refreshMidiInputPorts(); break;
            case Then::StartRecording: updateMidiDrainPace(); break;
            // Ending a recording does not touch the timer, which still runs at the fast pace here.
            // Serving one tick makes it notice. Other SDL events are thrown away on the way, and a
            // wait of 5 s without an event ends the loop with served still false.
            case Then::ServeATick: {
                SDL_Event event{};
                bool served = false;
                while (!served && SDL_WaitEventTimeout(&event, 5000) != 0) {
                    served = serviceMidiInputEvent(event);
                }
                ASSERT_TRUE(served);
                break;
            }
        }
        // Two separate checks: the period that the current state asks for, and the one that the
        // running timer really has.
        EXPECT_EQ(wantedMidiDrainPeriod(), step.period);
        EXPECT_EQ(midiDrainTimerPeriod(), step.period) << "the running timer keeps the wanted period";
    }
    gInputRecordingTrack = -1;
}

// The main loop sleeps in a wait that SDL's queue alone does not end: each
// tick that is queued wakes it, and a tick the timer skips (one still waits)
// does not.
TEST_F(MidiLivePort, EachQueuedDrainTickWakesTheMainLoopOnce) {
    const SdlTimers sdl;
    // Static, so that the hook's lambda can reach it without a capture; it outlives the test and
    // is therefore set back to 0.
    static std::atomic<int32_t> wakes{0};
    wakes = 0;
    struct Hook {
        Hook() { gInputHooks.wakeMainLoop = [] { ++wakes; }; }
        // The timer stops before the hook is cleared, so that no tick finds the hook half gone. As
        // hook is declared after sdl, this also runs before SDL shuts down.
        ~Hook() {
            stopMidiDrainTimer();
            gInputHooks.wakeMainLoop = nullptr;
        }
    } hook;
    startWithPorts({"Keys"});
    ASSERT_EQ(midiDrainTimerPeriod(), kMidiDrainMilliseconds);
    for (int32_t tick = 1; tick <= 3; ++tick) {
        SCOPED_TRACE(tick);
        SDL_Event event{};
        bool taken = false;
        // Only takes the event out of SDL's queue. The tick still counts as waiting until
        // serviceMidiInputEvent() has seen it, which is what holds the timer back during the delay
        // below.
        while (!taken && SDL_WaitEventTimeout(&event, 5000) != 0) {
            taken = event.type >= SDL_USEREVENT;
        }
        ASSERT_TRUE(taken);
        // Left unserved for several periods: the timer queues no second tick.
        SDL_Delay(5 * kMidiDrainMilliseconds);
        // One wake for each tick: 1, 2, then 3. Were every timer period to wake the loop, the
        // first round alone would already show several.
        EXPECT_EQ(wakes.load(), tick);
        EXPECT_TRUE(serviceMidiInputEvent(event));
    }
}

// A tick wakes the main loop just after it queues its event: the main thread
// may stop the timer and change the hook (or quit SDL) while that tick still
// runs. Once the stop has returned, no tick is inside a hook or calls one.
TEST_F(MidiLivePort, NoTickCallsAHookAfterTheDrainTimerHasStopped) {
    const SdlTimers sdl;
    static std::atomic<int32_t> wakes{0};
    static std::atomic<int32_t> lateWakes{0};
    // Ticks that are inside the hook right now. It goes up before the delay and down as the last
    // step, so a stop that returned too early would find it at 1.
    static std::atomic<int32_t> inside{0};
    gInputRecordingTrack = 0;   // the 10 ms pace
    for (int32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        wakes = 0;
        lateWakes = 0;
        // A slow wake, so that a stop often comes while one runs.
        gInputHooks.wakeMainLoop = [] {
            ++inside;
            SDL_Delay(kMidiDrainMilliseconds / 2);
            ++wakes;
            --inside;
        };
        // No port is open in this test; the recording track set above is what gives the fast pace
        // that the next line requires.
        startMidiDrainTimer();
        ASSERT_EQ(midiDrainTimerPeriod(), kMidiDrainMilliseconds);
        SDL_Event event{};
        bool ticked = false;
        while (!ticked && SDL_WaitEventTimeout(&event, 5000) != 0) {
            ticked = serviceMidiInputEvent(event);
        }
        ASSERT_TRUE(ticked);
        stopMidiDrainTimer();
        EXPECT_EQ(inside.load(), 0) << "a tick was still waking the loop";
        // Put in place only after the stop has returned: a call counted here comes from a tick
        // that outlived the timer. Three periods give such a tick time to show up.
        gInputHooks.wakeMainLoop = [] { ++lateWakes; };
        SDL_Delay(3 * kMidiDrainMilliseconds);
        EXPECT_EQ(lateWakes.load(), 0);
        gInputHooks.wakeMainLoop = nullptr;
        // Serves the ticks still queued from this round. Otherwise the next round could take an
        // old event for its first tick and stop a timer that has not fired yet.
        while (SDL_PollEvent(&event) != 0) {
            (void)serviceMidiInputEvent(event);
        }
    }
    gInputRecordingTrack = -1;
}

TEST_F(MidiLivePort, NoteOnWithVelocityZeroEndsTheNoteAndFillsTheResultSlot) {
    startWithPorts({"Keys"});
    recordHandlers();
    MIDILivePort* live = controllerOf(0)->port();
    ASSERT_NE(live, nullptr);
    // A start value that the call must overwrite; 99 left in place would mean that the slot was
    // not written.
    int32_t result = 99;
    live->dispatchMessage(1.0f, 1.0f, 0x93, 60, 0, &result);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].what, 'f');
    EXPECT_EQ(calls()[0].a, 60);
    EXPECT_EQ(calls()[0].channel, 3);
    EXPECT_EQ(result, -1);
}

TEST_F(MidiLivePort, SystemExclusiveNeitherDispatchesNorAdvancesTheTimeOtherSystemMessagesOnlyAdvanceIt) {
    startWithPorts({"Keys"});
    recordHandlers();
    MIDILivePort* live = controllerOf(0)->port();
    // A member bend waits for the next time stamp.
    live->dispatchMessage(1.0f, 1.0f, 0xE1, 0, 64, nullptr);
    ASSERT_TRUE(calls().empty());
    // Has the same time as the clock message below, so only the status byte differs. Had system
    // exclusive moved the stamp to 2.0, the clock message would bring no new time and the bend
    // would stay held back.
    live->dispatchMessage(2.0f, 2.0f, 0xF0, 0, 0, nullptr);
    EXPECT_TRUE(calls().empty()) << "system exclusive must not flush the pending bend";
    live->dispatchMessage(2.0f, 2.0f, 0xF8, 0, 0, nullptr);
    ASSERT_EQ(calls().size(), 1u) << "a clock message moves the time stamp on";
    EXPECT_EQ(calls()[0].a, 14);
    EXPECT_EQ(calls()[0].value, 8192);
}

TEST_F(MidiLivePort, EmulatedSuffixIsDroppedInAnyCaseButANameOfOnlyTheSuffixStays) {
    startWithPorts({"Keys [EMULATED]", " [Emulated]", "Pad [emulated]", "Plain"});
    ASSERT_EQ(gMidiPortCount, 4);
    EXPECT_EQ(std::u16string(gMidiPortNames[0]), u"Keys");
    // Here the suffix is the whole name, and dropping it would leave an empty one.
    EXPECT_EQ(std::u16string(gMidiPortNames[1]), u" [Emulated]");
    EXPECT_EQ(std::u16string(gMidiPortNames[2]), u"Pad");
    EXPECT_EQ(std::u16string(gMidiPortNames[3]), u"Plain");
}

TEST_F(MidiLivePort, OnlyTheFirst256PortsAreListedAnd128BecomeDevices) {
    std::vector<std::string> names;
    // One port more than the list takes: indices 0 to 255 stay and "Port 256" is left out. The
    // device list has its own, smaller limit.
    for (int32_t i = 0; i < 257; ++i) {
        names.push_back("Port " + std::to_string(i));
    }
    startWithPorts(names);
    EXPECT_EQ(gMidiPortCount, 256);
    EXPECT_EQ(std::u16string(gMidiPortNames[255]), u"Port 255");
    EXPECT_EQ(gMidiPortIndices[255], 255u);
    EXPECT_EQ(gInputDeviceCount, kMaxInputDevices);
}

TEST_F(MidiLivePort, AnIdleTickSendsTheMpeValuesStillPending) {
    startWithPorts({"Keys"});
    recordHandlers();
    send(0, {0xD2, 90}, 0.5);   // member pressure, held back
    // Takes the message from the queue, but the controller keeps its value since no later time
    // stamp follows. Without the flush of an empty drain, the last pressure of a phrase would wait
    // for the next message.
    drainMidiInputQueue();
    ASSERT_TRUE(calls().empty());
    drainMidiInputQueue();      // nothing queued: the idle flush
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].a, 13);
    EXPECT_EQ(calls()[0].value, 90);
    EXPECT_EQ(calls()[0].zone, 1);
    EXPECT_EQ(calls()[0].role, 2);
}

TEST_F(MidiLivePort, ADrainCalledFromAHandlerDoesNothing) {
    startWithPorts({"Keys"});
    recordHandlers();
    static int32_t nested = 0;
    nested = 0;
    // Replaces the recording handler, so it has to come after recordHandlers(). It records before
    // it drains again; two records for two messages then show that none was lost or handled twice.
    gMidiEventHandlers.controller = [](const InputDeviceKey*, float, int32_t controller, int32_t, int32_t, int32_t,
                                       int32_t, int32_t, int32_t) {
        calls().push_back({'c', 0, controller, 0, -1, 0, 0, 0});
        ++nested;
        drainMidiInputQueue();
        return true;
    };
    send(0, {0xB0, 64, 127}, 0.1);
    send(0, {0xB0, 65, 127}, 0.2);
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].a, 64);
    EXPECT_EQ(calls()[1].a, 65);
}

TEST_F(MidiLivePort, CutAndMalformedMessagesAreDroppedAtTheCallback) {
    startWithPorts({"Keys"});
    recordHandlers();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case kBad[] = {
        {"empty", {}},
        {"no status byte", {0x3C, 0x40}},
        {"note-on without velocity", {0x90, 0x3C}},
        {"data byte 0x80", {0x90, 0x3C, 0x80}},
        {"program change without program", {0xC0}},
        {"system exclusive", {0xF0, 0x7E, 0x00, 0xF7}},
        {"song position cut", {0xF2, 0x01}},
    };
    MIDILivePort* live = controllerOf(0)->port();
    for (const Case& c : kBad) {
        SCOPED_TRACE(c.name);
        // Calls the port directly, as send() would hide the return value. For the empty case the
        // length is 0 and the pointer may be null. The drain after the loop checks the same from
        // the other end: nothing reached the queue.
        EXPECT_FALSE(live->pushEventRt(c.bytes.data(), c.bytes.size(), 0.1));
    }
    drainMidiInputQueue();
    EXPECT_TRUE(calls().empty());
    // A whole message on the same port, to show that the bad ones before it left nothing behind
    // that blocks or garbles the next.
    const std::vector<uint8_t> good = {0x90, 0x3C, 0x40};
    EXPECT_TRUE(live->pushEventRt(good.data(), good.size(), 0.2));
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].what, 'n');
}

TEST_F(MidiLivePort, AFullRingDropsNewEventsCountsThemAndALaterNoteStillArrives) {
    startWithPorts({"Keys"});
    recordHandlers();
    // The global count carries on from earlier use, so only its growth is compared; the port's own
    // count starts with the port.
    const uint64_t before = gMidiDroppedEvents.load();
    const uint32_t flood = kMidiRingCapacity + 1000;
    // Nothing drains during the loop, so the first kMidiRingCapacity events fill the ring and the
    // last 1000 find no room. The mask keeps the data byte within 0 to 127, or the callback would
    // refuse it for another reason.
    for (uint32_t i = 0; i < flood; ++i) {
        send(0, {0xB0, 1, static_cast<uint8_t>(i & 0x7F)}, 0.001 * i);
    }
    EXPECT_EQ(gMidiDroppedEvents.load() - before, 1000u);
    EXPECT_EQ(controllerOf(0)->port()->droppedEvents(), 1000u);
    drainMidiInputQueue();
    EXPECT_EQ(calls().size(), kMidiRingCapacity);
    calls().clear();
    send(0, {0x90, 69, 100}, 10.0);
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].what, 'n');
    EXPECT_EQ(calls()[0].a, 69);
}

TEST_F(MidiLivePort, EventsOfTwoPortsKeepTheirArrivalOrder) {
    startWithPorts({"Keys", "Pads"});
    recordHandlers();
    // Both ports use the same times, so time alone cannot settle the order. Emptying one port
    // after the other would give 60, 62, 61, 63 instead of 60, 61, 62, 63.
    send(0, {0x90, 60, 100}, 0.1);
    send(1, {0x90, 61, 100}, 0.1);
    send(0, {0x90, 62, 100}, 0.2);
    send(1, {0x90, 63, 100}, 0.2);
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls()[static_cast<size_t>(i)].a, 60 + i);
    }
}

TEST_F(MidiLivePort, ADrainTakesOnlyWhatWasQueuedWhenItBegan) {
    startWithPorts({"Keys"});
    recordHandlers();
    static midiin::FakeMidiIn* feeder = nullptr;
    feeder = port(0);
    // Key 60 makes the port deliver key 70 while the drain still runs; 70 is not below 70, so the
    // chain ends there. A drain that ran until the ring was empty would record both in one go, and
    // a steady sender could keep it busy without end.
    gMidiEventHandlers.noteOn = [](const InputDeviceKey*, float, int32_t key, int32_t, int32_t, int32_t) {
        calls().push_back({'n', 0, key, 0, -1, 0, 0, 0});
        if (key < 70) {
            feeder->deliver({0x90, static_cast<uint8_t>(key + 10), 100}, 1.0);   // arrives during the drain
        }
        return true;
    };
    send(0, {0x90, 60, 100}, 0.1);
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 1u);
    drainMidiInputQueue();
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1].a, 70);
}

TEST_F(MidiLivePort, EventsOfAPortThatWentAwayAreDropped) {
    startWithPorts({"Keys"});
    recordHandlers();
    // The note is still queued when its port goes, so the drain meets an entry whose controller no
    // longer exists. The device itself stays in the list and only loses its connected flag.
    send(0, {0x90, 60, 100}, 0.1);
    midiin::FakeMidiIn::ports().clear();
    refreshMidiInputPorts();
    EXPECT_EQ(controllerOf(0), nullptr);
    EXPECT_EQ(device(0)->flags & kInputDeviceConnected, 0u);
    EXPECT_TRUE(midiin::FakeMidiIn::openFakes().empty()) << "the port is closed before its controller is freed";
    drainMidiInputQueue();
    EXPECT_TRUE(calls().empty());
}

TEST_F(MidiLivePort, OpenFailuresGiveTheTextOfTheirKind) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case kCases[] = {
        {midiin::kBadDeviceId, "MIDILivePort::openPort() The specified device identifier is out of range."},
        {midiin::kAllocated, "MIDILivePort::openPort() The specified resource is already allocated."},
        {midiin::kNoMemory, "MIDILivePort::openPort() The system is unable to allocate or lock memory."},
        {midiin::kInvalidFlag, "MIDILivePort::openPort() The flags specified by dwFlags are invalid."},
        {midiin::kInvalidParam, "MIDILivePort::openPort() The specified pointer or structure is invalid."},
        {midiin::kError, "MIDILivePort::openPort() An unknown error was returned."},
    };
    midiin::FakeMidiIn::ports() = {"Keys"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        midiin::FakeMidiIn::openResult() = c.code;
        // A new controller for each code, so that no text from the case before can pass for this
        // one's.
        MIDILivePortCntrl controller;
        ASSERT_EQ(controller.ActivatePort(), 1);
        EXPECT_EQ(controller.SelectMIDIRecordingDevice(0), 0);
        EXPECT_EQ(controller.LastErrorText(), c.text);
        // The code reads 0 even after a failed open: the kinds of failure can be told apart by the
        // text alone.
        EXPECT_EQ(controller.LastErrorCode(), 0);
    }
}

TEST_F(MidiLivePort, ADeviceThatFailsToOpenStaysUnconnected) {
    // Set before the ports are started, because that is when the device is opened. The failure
    // leaves it listed, but without a controller.
    midiin::FakeMidiIn::openResult() = midiin::kAllocated;
    startWithPorts({"Keys"});
    ASSERT_EQ(gInputDeviceCount, 1);
    EXPECT_EQ(device(0)->controller, nullptr);
    EXPECT_EQ(device(0)->flags & kInputDeviceConnected, 0u);
}

TEST_F(MidiLivePort, DocumentTimeIsThePositionAtRestartPlusTheSecondsSince) {
    startWithPorts({"Keys"});
    MIDILivePort* live = controllerOf(0)->port();
    // With 0.25 s between activation and restart, for example, device time 3.0 would lie at 12 + 3
    // - 0.25 = 14.75 s. The test cannot know that gap, hence an upper bound; in a difference of
    // two times it cancels out.
    live->restartClock(12.0f);
    // Device time counts from activation; the restart came after it, so an
    // event lies at most at 12 s plus its device time, and seconds between
    // events stay seconds.
    EXPECT_LE(live->eventDocumentTime(3.0f), 15.0f);
    EXPECT_FLOAT_EQ(live->eventDocumentTime(5.5f) - live->eventDocumentTime(3.0f), 2.5f);
}

}  // namespace

namespace {

TEST(MidiInPorts, AlsaPortNumbersAreStrippedSoNamesMatchBetweenRuns) {
    struct Case {
        const char* name;
        const char* listed;
    };
    // Only a last word of the form number:number goes, together with the space before it. In the
    // first case " 24:0" is cut, while the colon between the names and the "1" of the port stay.
    const Case kCases[] = {
        {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys:USB Keys MIDI 1"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"Pads 2", "Pads 2"},          // no client:port pair
        {"Synth 1:x", "Synth 1:x"},    // not numbers
        {"128:0", "128:0"},            // nothing before the numbers
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(midiin::stripAlsaPortNumbers(c.name), c.listed);
    }
}

}  // namespace
