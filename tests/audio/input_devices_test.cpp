// Input devices, their assignment store, controller mapping with MPE, the
// event handlers, learn mode and the device files, on a Zel with a layer and
// a device registered from a fake port. The panel framework is a stand-in
// whose panel ids are their types (2 an effects panel, 11 the instruments
// panel) and whose effects-panel rows are the effect keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_fixture.h"
#include "document/layers.h"
#include "midi_input_fixture.h"
#include "test_support.h"

using namespace midi_in_test;

namespace {

// One call of the applyInputEffectValues hook, kept so a test can check what reached the effects.
// The device key and the unnamed float argument are dropped, so a test can't check them here.
struct Applied {
    EffectKey key;
    float values[3];
    uint16_t layerType;
    int32_t liveIndex;
    bool pressure;
};
// One call of the runPanelControl hook. The third argument, an int64_t, is dropped; the rest is
// kept as it came.
struct Moved {
    int32_t panelId;
    int64_t itemId;
    uint8_t control;
    float value;
};
// The hooks below capture nothing, so their records have to live at namespace scope. They outlast
// a single test, which is why SetUp empties all four.
std::vector<Applied> gApplied;
std::vector<Moved> gMoved;
std::vector<int32_t> gCommands;
std::vector<std::u16string> gMessages;

// Points the panel hooks at recorders, so that a test can follow a controller event up to the edge
// of the panel code without a window. A test reads the outcome from the four vectors above.
void installStandIns() {
    // Finds a row for whatever key it is given: the panel is 2 and the item id comes from the key
    // itself. A bound effect is therefore never missed for want of a row.
    gInputHooks.findEffectPanelRow = [](EffectKey key, int32_t* panelId, int64_t* itemId) {
        *panelId = 2;
        *itemId = itemIdOfEffectKey(key);
        return true;
    };
    // Ids 2 to 14 are their own type and anything else gives 0: 11 gives 11, while 15 gives 0.
    gInputHooks.panelTypeOf = [](int32_t panelId) { return panelId >= 2 && panelId <= 14 ? panelId : 0; };
    gInputHooks.effectsPanelReady = [] { return true; };
    gInputHooks.applyInputEffectValues = [](const InputDeviceKey*, EffectKey key, const float* values,
                                            uint16_t layerType, int32_t liveIndex, float, bool pressure) {
        // The three values are copied because the hook gets only a pointer to them, which need not
        // stay valid after the call.
        gApplied.push_back({key, {values[0], values[1], values[2]}, layerType, liveIndex, pressure});
    };
    gInputHooks.runPanelControl = [](int32_t panelId, int64_t itemId, int64_t, uint8_t control, float value) {
        gMoved.push_back({panelId, itemId, control, value});
    };
    gInputHooks.leaveBarCommand = [](int32_t code) { gCommands.push_back(code); };
    gInputHooks.showMessage = [](const char16_t* text) { gMessages.emplace_back(text); };
    // Questions are answered yes, so a path that asks first goes on as if the user had agreed.
    gInputHooks.askYesNo = [](const char16_t*) { return true; };
}

// Fixture that starts each test with no device, no fake port, empty records and an empty device
// folder. A test then calls start with its port names, feeds bytes through send or calls the
// handlers directly, and checks the device records or the recorded hook calls.
class InputDevices : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        resetMidiInput();
        midiin::FakeMidiIn::resetAll();
        // Has to be in place before start runs, because startMidiInput gets its ports through this
        // factory; with it the tests need no MIDI hardware.
        midiin::gMidiInFactory = &makeFake;
        gApplied.clear();
        gMoved.clear();
        gCommands.clear();
        gMessages.clear();
        installStandIns();
        // A file left by an earlier test would be read when a port of the same name starts, and
        // its bindings would replace the defaults that many tests count on.
        removeDeviceFiles();
    }
    void TearDown() override {
        resetMidiInput();
        midiin::FakeMidiIn::resetAll();
        midiin::gMidiInFactory = nullptr;
        removeDeviceFiles();
        AudioTest::TearDown();
    }
    // Deletes the device folder with its content and makes it again, since some tests write a file
    // there before anything has been saved. A null name asks devicesPath for the folder itself; if
    // it gives no path, nothing is touched.
    static void removeDeviceFiles() {
        char16_t folder[kMaxPath];
        if (devicesPath(folder, nullptr)) {
            std::filesystem::remove_all(utf16ToUtf8(folder));
            std::filesystem::create_directories(utf16ToUtf8(folder));
        }
    }
    static std::string deviceFile(const char16_t* name) {
        char16_t path[kMaxPath];
        EXPECT_TRUE(devicesPath(path, name));
        return utf16ToUtf8(path);
    }
    // Registers one fake port for each name, in order, so names[0] becomes gInputDevices[0]. A
    // test that needs a device file in place must write it before this call, because starting
    // reads it.
    void start(std::vector<std::string> names) {
        midiin::FakeMidiIn::ports() = std::move(names);
        ASSERT_EQ(startMidiInput(), 0);
        // Moves the start ten seconds back (1000 hundredths). Otherwise the first note of a test
        // would fall into the two seconds after the start, in which a note switches the device
        // off.
        gMidiStartClock -= 1000;
    }
    // The device of the first port given to start. The reference goes straight into the global
    // array, so changes to flags and positions made through it are what the handlers see.
    InputDevice& keys() { return gInputDevices[0]; }
    InputDeviceKey keyOf(int32_t i) { return inputDeviceKeyOf(gInputDevices[i]); }
    // Hands raw MIDI bytes to the first open port, then drains the queue in the same thread, so
    // the effects can be checked as soon as it returns. With several ports it still reaches only
    // the first.
    void send(std::vector<uint8_t> bytes, double seconds = 0.0) {
        ASSERT_FALSE(midiin::FakeMidiIn::openFakes().empty());
        midiin::FakeMidiIn::openFakes()[0]->deliver(bytes, seconds);
        drainMidiInputQueue();
    }
    TestCatalogue catalogue;
};

// Bytes of a device file as stored on disk: the mark FF FE, then UTF-16 with the low byte first.
// The letter v (0x0076) becomes 76 00.
std::vector<uint8_t> utf16File(const std::u16string& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Store
// ---------------------------------------------------------------------------

TEST_F(InputDevices, APortWhoseNameIsKnownReusesItsRecordAndIdWhateverItsIndex) {
    // Keys gets record 0 and Pads record 1. When Keys goes away, Pads moves from port index 1 to
    // 0, yet its record stays at 1 with the same id, so layers bound by id keep their input.
    start({"Keys", "Pads"});
    const uint32_t padsId = gInputDevices[1].id;
    midiin::FakeMidiIn::ports() = {"Pads"};
    refreshMidiInputPorts();
    ASSERT_EQ(gInputDeviceCount, 2);
    EXPECT_EQ(gInputDevices[1].id, padsId);
    EXPECT_EQ(gInputDevices[1].portIndex, 0u);
    // The record of a port that has gone is kept and merely loses its connected flag, which is why
    // the count is still 2.
    EXPECT_EQ(gInputDevices[0].flags & kInputDeviceConnected, 0u);
    EXPECT_NE(gInputDevices[1].flags & kInputDeviceConnected, 0u);
    EXPECT_NE(gInputDevices[1].flags & kInputDeviceNew, 0u);
}

// The second field, 0 against 3 here, plays no part in the comparison. A null key counts as the
// kind Any, and matches an Any key even though that one carries id 9.
TEST_F(InputDevices, KeysCompareByKindAndIdAndAMissingKeyIsKindTwo) {
    const InputDeviceKey midi{kInputKindMidi, 0, 0, 5};
    const InputDeviceKey otherPort{kInputKindMidi, 3, 0, 5};
    const InputDeviceKey audio{kInputKindAudio, 0, 0, 5};
    const InputDeviceKey any{kInputKindAny, 0, 0, 9};
    EXPECT_TRUE(sameInputDevice(&midi, &otherPort));
    EXPECT_FALSE(sameInputDevice(&midi, &audio));
    EXPECT_TRUE(sameInputDevice(nullptr, &any));
    EXPECT_FALSE(sameInputDevice(nullptr, &midi));
    // No port was started, and neither a null key nor an Any key names one device, so the lookup
    // must give null.
    EXPECT_EQ(findInputDevice(nullptr), nullptr);
    EXPECT_EQ(findInputDevice(&any), nullptr);
}

TEST_F(InputDevices, PerChannelSlotsOnlyForChannelMessagesOfAStandardDevice) {
    start({"Keys"});
    struct Case {
        int32_t controller;
        bool mpe;
        int32_t slot;
    };
    // All cases ask for channel 5. On a standard device 123 and 120 use slot 5, while 124 and 7
    // share slot 0 among the channels; with MPE on, 123 goes to slot 0 as well.
    const Case kCases[] = {{123, false, 5}, {120, false, 5}, {124, false, 0}, {123, true, 0}, {7, false, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.controller);
        // The flag is set or cleared for each case because the device carries over from the case
        // before.
        keys().flags = c.mpe ? (keys().flags | kInputDeviceMpe) : (keys().flags & ~kInputDeviceMpe);
        // Compares addresses, not values: the slots may hold equal numbers, so only the address
        // shows which one was chosen.
        EXPECT_EQ(controllerPosition(&keys(), c.controller, 5), &keys().positions[c.controller][c.slot]);
    }
}

TEST_F(InputDevices, AppendingAnEqualAssignmentRemovesTheExistingOne) {
    start({"Keys"});
    // The arguments after the device are layer type 3, controller 1, kind 0 (a slider), panel 2
    // and item 6. The second call matches in all of them, so it removes the binding instead of
    // adding another.
    toggleControllerAssignment(&keys(), 3, 1, 0, 2, 6, -1, 0);
    AssignmentGroup* group = findOrAddAssignmentGroup(&keys(), 3, false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->controllerCounts[1], 1);
    toggleControllerAssignment(&keys(), 3, 1, 0, 2, 6, -1, 0);
    // The pointer taken before the second toggle is used again here, so emptying a controller's
    // list must leave its group where it is.
    EXPECT_EQ(group->controllerCounts[1], 0);
    // A bar command and a non-effects panel go to the master group.
    toggleControllerAssignment(&keys(), 3, 2, 1, 0, 257, -1, 0);
    // Both calls name layer type 3, but the two bindings are found in group 0: kind 1 is a bar
    // command, and panel 11 isn't the effects panel.
    toggleControllerAssignment(&keys(), 3, 2, 0, 11, 6, -1, 0);
    EXPECT_EQ(findOrAddAssignmentGroup(&keys(), 0, false)->controllerCounts[2], 2);
}

TEST_F(InputDevices, DefaultsBindTheExpressionControllersAndLeaveTheModeUndecided) {
    start({"Keys"});
    // Set beforehand to show that the defaults clear a mode already chosen; the first telling
    // message then decides it anew.
    keys().flags |= kInputDeviceMpe;
    setMidiDefaults(&keys());
    AssignmentGroup* master = findOrAddAssignmentGroup(&keys(), 0, false);
    ASSERT_NE(master, nullptr);
    // 1 is modulation and 74 timbre. The numbers from 120 up are used by the program for messages
    // that aren't plain controllers, such as 123 for channel pressure and 124 for pitch bend.
    for (int32_t c : {1, 74, 120, 123, 124, 125}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(master->controllerCounts[c], 1);
    }
    EXPECT_EQ(effectKeyOfItemId(master->controllerLists[124][0].itemId).type, kEffectTypeShiftPitch);
    EXPECT_EQ(keys().flags & (kInputDeviceMpe | kInputDeviceStandard), 0u);
    // Pitch bend rests in the middle of its 14 bits, 8192 of 16383, so a bend that was never moved
    // shifts nothing. Channel 7 is checked to show that slots other than the first are filled too.
    EXPECT_EQ(keys().positions[124][7], 8192);
    EXPECT_EQ(keys().positions[74][3], 64);
}

// ---------------------------------------------------------------------------
// Mapping and MPE
// ---------------------------------------------------------------------------

TEST_F(InputDevices, ControllerSeventyFourBeforeTheFirstNoteOffMeansMpeANoteOffFirstStandard) {
    // Two devices with no mode decided yet, one for each outcome. The first message that tells
    // them apart settles it: controller 74 on one, a note-off on the other.
    start({"Keys", "Pads"});
    const InputDeviceKey a = keyOf(0);
    const InputDeviceKey b = keyOf(1);
    EXPECT_TRUE(onMidiController(&a, 0.0f, 74, 30, -1, 7, 1, 1, 2));
    EXPECT_TRUE(onMidiNoteOff(&b, 0.0f, 60, 1, 1));
    EXPECT_NE(gInputDevices[0].flags & kInputDeviceMpe, 0u);
    EXPECT_NE(gInputDevices[1].flags & kInputDeviceStandard, 0u);
    const AssignmentGroup* mpe = findOrAddAssignmentGroup(&gInputDevices[0], 0, false);
    // The decision also changes what channel pressure drives: Level on an MPE device, Vibrato on a
    // standard one.
    EXPECT_EQ(effectKeyOfItemId(mpe->controllerLists[123][0].itemId).type, kEffectTypeLevel);
    const AssignmentGroup* standard = findOrAddAssignmentGroup(&gInputDevices[1], 0, false);
    EXPECT_EQ(effectKeyOfItemId(standard->controllerLists[123][0].itemId).type, kEffectTypeVibrato);
}

TEST_F(InputDevices, ABendWithItsRangeDisabledMovesNothing) {
    start({"Keys"});
    setMidiDefaults(&keys());
    // Must come after setMidiDefaults, which clears both mode flags.
    keys().flags |= kInputDeviceStandard;
    const InputDeviceKey key = keyOf(0);
    // The top of the 14-bit range. The position is written straight into the record, so the call
    // below works from what is stored and not from an event.
    keys().positions[124][0] = 16383;
    EXPECT_TRUE(applyControllerToAssignments(&key, 0.0f, -1, 124, 0, -1, true, false));
    ASSERT_FALSE(gApplied.empty());
    // Full bend over a 2-semitone range: 2/96 of Shift Pitch's swing, in hundredths.
    const float expected = (16383.0f / 16383.0f - 0.5f) * 786432.0f / 40.0f * (2.0f / 96.0f) / 100.0f;
    // In numbers: 0.5 x 786432 / 40 is 9830.4, times 2/96 is 204.8, and divided by 100 gives
    // 2.048.
    EXPECT_NEAR(gApplied.back().values[0], expected, 1e-3f);
    gApplied.clear();
    // The binding and the position stay as they were. Switching off the range entry alone makes
    // the call return false and apply nothing.
    findRangeEntry(&keys(), 0, 0)->enabled = 0;
    EXPECT_FALSE(applyControllerToAssignments(&key, 0.0f, -1, 124, 0, -1, true, false));
    EXPECT_TRUE(gApplied.empty());
}

TEST_F(InputDevices, LevelFollowsItsLawAcrossTheController) {
    start({"Keys"});
    const InputDeviceKey key = keyOf(0);
    toggleControllerAssignment(&keys(), 0, 7, 0, 2, itemIdOfEffectKey(EffectKey{kEffectTypeLevel, 0, 0}), -1, 0);
    struct Case {
        uint16_t position;
        float level;
    };
    // v = E x 0.981547 + 0.018453; level = 20 log10(v) x 1.660964 + 10.
    const Case kCases[] = {{0, -47.60f}, {16383, 10.0f}, {8192, 0.2646f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.position);
        // Emptied for each case so that the size check below means one call for this position, not
        // a running total.
        gApplied.clear();
        keys().positions[7][0] = c.position;
        ASSERT_TRUE(applyControllerToAssignments(&key, 0.0f, -1, 7, 0, -1, true, false));
        ASSERT_EQ(gApplied.size(), 1u);
        EXPECT_NEAR(gApplied[0].values[0], c.level, 0.01f);
        EXPECT_EQ(gApplied[0].values[1], 2147483648.0f);
    }
}

TEST_F(InputDevices, ABarButtonFiresOnceForAHeldControllerAndNeverAtZero) {
    start({"Keys"});
    // Kind 1 with panel 0 makes this a bar command; item 257 is the code that reaches
    // leaveBarCommand unchanged.
    toggleControllerAssignment(&keys(), 0, 64, 1, 0, 257, -1, 0);
    // A value of 0, as a released pedal sends, must not run the command.
    send({0xB0, 64, 0});
    EXPECT_TRUE(gCommands.empty());
    send({0xB0, 64, 127}, 0.1);
    ASSERT_EQ(gCommands.size(), 1u);
    EXPECT_EQ(gCommands[0], 257);
    // The stored 127 doesn't stay after the command has run: the slot is back at 0, so a later
    // pass over the positions finds nothing pressed.
    EXPECT_EQ(keys().positions[64][0], 0) << "the position returns to its default";
}

TEST_F(InputDevices, APanelSliderBoundToAControllerFollowsIt) {
    start({"Keys"});
    toggleControllerAssignment(&keys(), 0, 1, 0, 11, 3, -1, 0);
    send({0xB0, 1, 127});
    ASSERT_FALSE(gMoved.empty());
    EXPECT_EQ(gMoved.back().panelId, 11);
    EXPECT_EQ(gMoved.back().itemId, 3);
    // The 7-bit value is stored shifted up by seven bits: 127 x 128 = 16256. Over 16383 this is
    // about 0.992, so a plain controller doesn't quite reach 1.0.
    EXPECT_NEAR(gMoved.back().value, 16256.0f / 16383.0f, 1e-6f);
    send({0xB0, 1, 0}, 0.1);
    EXPECT_FLOAT_EQ(gMoved.back().value, 0.0f);
}

TEST_F(InputDevices, InertControllersStoreTheirPositionButActOnNothing) {
    start({"Keys"});
    // These numbers accept a binding and store what they receive, but the bound slider must not
    // move, so both halves are checked for each.
    for (int32_t c : {0, 68, 70, 72, 73, 84}) {
        SCOPED_TRACE(c);
        toggleControllerAssignment(&keys(), 0, c, 0, 11, 3, -1, 0);
        // Cleared after the binding is made and before the message, so that only movement caused
        // by the message counts.
        gMoved.clear();
        send({0xB0, static_cast<uint8_t>(c), 100});
        EXPECT_NE(keys().positions[c][0], 0);
        EXPECT_TRUE(gMoved.empty());
    }
}

// ---------------------------------------------------------------------------
// Event handling
// ---------------------------------------------------------------------------

TEST_F(InputDevices, AFirstNoteWithinTwoSecondsOfTheStartSwitchesTheDeviceOff) {
    start({"Keys"});
    // Undoes the ten seconds that start took off the clock, which puts the note below inside the
    // two-second window.
    gMidiStartClock = clockCentiseconds();
    const InputDeviceKey key = keyOf(0);
    EXPECT_FALSE(onMidiNoteOn(&key, 0.0f, 60, 100, 0, 0));
    EXPECT_NE(keys().flags & kInputDeviceOff, 0u);
    EXPECT_FALSE(onMidiController(&key, 0.0f, 7, 100, -1, 7, 0, 0, 0)) << "an off device ignores every event";
}

TEST_F(InputDevices, AProgramChangeIsStoredAndCanBeLearned) {
    start({"Keys"});
    send({0xC0, 17});
    // Program changes are kept under controller 122, and the number is stored as it came, 17,
    // without the shift used for 7-bit controllers.
    EXPECT_EQ(keys().positions[122][0], 17);
    toggleMidiLearn();
    send({0xC0, 18}, 0.1);
    // Mode 1 waits for a controller and mode 2 has one. The message that is learned takes the
    // device from 1 to 2 by itself.
    EXPECT_EQ(gLearnMode.load(), 2);
    EXPECT_EQ(gLearnedController.load(), 122);
    toggleMidiLearn();
}

TEST_F(InputDevices, EventTimesBeyondTheOutputAreClampedAndUnplaceableOnesDropped) {
    gOutputPlaying = true;
    gOutputPlayTime = 5.0f;
    // Only 0.05 s ahead of the output at 5.0, which is near enough to be left alone. 9.0 is four
    // seconds ahead and is pulled back to 5.0.
    float t = 5.05f;
    EXPECT_TRUE(clampEventTime(&t));
    EXPECT_FLOAT_EQ(t, 5.05f);
    t = 9.0f;
    EXPECT_TRUE(clampEventTime(&t));
    EXPECT_FLOAT_EQ(t, 5.0f);
    // With the output stopped there is no play time to hold against, so 1.0 passes. A time as
    // large as 20000000 can't be placed, and false tells the caller to drop the event.
    gOutputPlaying = false;
    t = 1.0f;
    EXPECT_TRUE(clampEventTime(&t));
    t = 20000000.0f;
    EXPECT_FALSE(clampEventTime(&t));
}

// ---------------------------------------------------------------------------
// Learn mode
// ---------------------------------------------------------------------------

TEST_F(InputDevices, LearningAControllerThenClickingAControlBindsItAndASecondClickUnbinds) {
    start({"Keys"});
    toggleMidiLearn();
    EXPECT_EQ(gLearnMode.load(), 1);
    // The bytes go the normal way through the queue. In learn mode the message selects controller
    // 1 and marks its device active, so that the clicks below know which input they bind.
    send({0xB0, 1, 64});
    ASSERT_EQ(gLearnMode.load(), 2);
    EXPECT_EQ(gLearnedController.load(), 1);
    EXPECT_NE(keys().flags & kInputDeviceActive, 0u);
    // No layer selected: the master group.
    for (uint16_t i = 0; i < gTracks[track].layerCount; ++i) {
        gTracks[track].layers[i].flags &= ~kLayerFlagSelected;
    }
    assignLearnedController(0, 11, 3, -1, 0);
    EXPECT_TRUE(isAssignedToLearnedController(0, 11, 3, -1, 0));
    EXPECT_EQ(std::u16string(describeInputAssignments(0, 11, 3, -1, 0, 1)), u"Modulation");
    assignLearnedController(0, 11, 3, -1, 0);
    EXPECT_FALSE(isAssignedToLearnedController(0, 11, 3, -1, 0));
    // The count goes up with each click, the one that unbinds included, so it is 2 although no
    // binding to this slider is left.
    EXPECT_EQ(gLearnAssignmentCount, 2);
    toggleMidiLearn();
    EXPECT_EQ(gLearnMode.load(), 0);
    EXPECT_EQ(std::u16string(describeInputAssignments(0, 11, 3, -1, 0, 1)), u"") << "empty outside learn mode";
}

TEST_F(InputDevices, ChannelPressureIsNeverLearnedAndMpeExpressionOnlyWhenForced) {
    start({"Keys"});
    // On an MPE device bend, timbre and pressure are sent for single notes while playing, so they
    // would be picked up at once. The three calls without force must therefore leave learn mode
    // waiting in 1.
    keys().flags |= kInputDeviceMpe;
    toggleMidiLearn();
    const InputDeviceKey key = keyOf(0);
    learnController(&key, 123, false);
    learnController(&key, 124, false);
    learnController(&key, 74, false);
    EXPECT_EQ(gLearnMode.load(), 1);
    // The last argument is the force: the same bend that was passed over above is now taken.
    learnController(&key, 124, true);
    EXPECT_EQ(gLearnedController.load(), 124);
    toggleMidiLearn();
}

TEST_F(InputDevices, ADescriptionThatWouldPass126UnitsEndsWithAnEllipsis) {
    char16_t text[kDescriptionLength] = {};
    // With 40 units to a name, three names and two separators come to 40 + 2 + 40 + 2 + 40 = 124.
    const std::u16string name(40, u'x');
    EXPECT_TRUE(appendDescription(text, u"", name.c_str()));
    EXPECT_TRUE(appendDescription(text, u", ", name.c_str()));
    EXPECT_TRUE(appendDescription(text, u", ", name.c_str()));   // 124 units
    // Adding 3 + 10 units would make 137, past the limit of 126. The name is left out whole, a
    // single ellipsis brings the text to 125, and false reports that it was cut.
    EXPECT_FALSE(appendDescription(text, u" | ", u"Modulation"));
    const std::u16string result(text);
    EXPECT_EQ(result.size(), 125u);
    EXPECT_EQ(result.back(), u'\u2026');
}

TEST_F(InputDevices, TheWaitingPromptNamesTheInputPanel) {
    // No port is started: the waiting prompt has no controller to name, so the title stays empty.
    toggleMidiLearn();
    char16_t text[1024];
    char16_t title[64];
    learnPromptText(text, 1024, title, 64);
    EXPECT_NE(std::u16string(text).find(u"from the Input panel."), std::u16string::npos);
    EXPECT_EQ(title[0], 0);
    toggleMidiLearn();
}

TEST_F(InputDevices, LearnPromptsNameTheControllerOrKeyAndTheInput) {
    start({"Keys"});
    // Without selected layers the prompt speaks of effect and sound sliders in general, which is
    // the wording expected below.
    for (uint16_t i = 0; i < gTracks[track].layerCount; ++i) {
        gTracks[track].layers[i].flags &= ~kLayerFlagSelected;
    }
    toggleMidiLearn();
    send({0xB0, 1, 64});
    struct Case {
        const char* name;
        int32_t bindings;
        const char16_t* begins;
        const char16_t* contains;
    };
    const Case kCases[] = {
        {"first", 0, u"Select Zelt effect/sound sliders or a toolbar button to be controlled by Modulation on input Keys.",
         u"Alt-click Layers and Input panel sliders"},
        {"after a binding", 1, u"Select additional Zelt effect/sound sliders to be controlled by Modulation on input Keys.",
         u"Or, nudge a different MIDI controller"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set directly instead of clicking a control, because the prompt depends on whether
        // anything has been bound since the controller was learned.
        gLearnAssignmentCount = c.bindings;
        char16_t text[1024];
        char16_t title[64];
        learnPromptText(text, 1024, title, 64);
        const std::u16string shown(text);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(shown.rfind(c.begins, 0), 0u);
        EXPECT_NE(shown.find(c.contains), std::u16string::npos);
        EXPECT_EQ(std::u16string(title), u"Modulation");
    }
    // A note in learn mode replaces the learned controller with a key. Key 61 is one semitone
    // above 60, which is C4, so it is called C#4.
    send({0x90, 61, 100}, 0.1);
    char16_t text[1024];
    char16_t title[64];
    learnPromptText(text, 1024, title, 64);
    EXPECT_EQ(std::u16string(title), u"C#4");
    EXPECT_EQ(std::u16string(text).rfind(u"Set sliders for Zelt sounds/effects to be placed by key C#4 on input Keys.", 0), 0u);
    toggleMidiLearn();
}

// ---------------------------------------------------------------------------
// Input panel state
// ---------------------------------------------------------------------------

TEST_F(InputDevices, TheMpeButtonCyclesOffStandardMpeOff) {
    start({"Keys"});
    keys().flags |= kInputDeviceOff;
    const uint32_t modes = kInputDeviceOff | kInputDeviceMpe | kInputDeviceStandard;
    // Starting from off, the fourth step repeats the first, which shows that the cycle closes.
    const uint32_t expected[] = {kInputDeviceStandard, kInputDeviceMpe, kInputDeviceOff, kInputDeviceStandard};
    for (uint32_t want : expected) {
        SCOPED_TRACE(want);
        cycleInputMode(&keys());
        // The mask covers all three mode flags, so this also proves that the previous one was
        // cleared; other flags of the device are ignored.
        EXPECT_EQ(keys().flags & modes, want);
    }
}

TEST_F(InputDevices, ARangeSliderWritesIntoTheGroupOfEachSelectedLayersType) {
    start({"Keys"});
    addNamedLayer(track, 3, u"Piano");
    addNamedLayer(track, 5, u"Strings");
    TrackRecord& record = gTracks[track];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        LayerEntry& layer = record.layers[i];
        const bool chosen = layer.id == 3 || layer.id == 5;
        layer.flags = chosen ? (layer.flags | kLayerFlagSelected) : (layer.flags & ~kLayerFlagSelected);
        // The chosen layers are both selected and bound to this device; the others are neither, so
        // they can't receive a range.
        layer.input = chosen ? static_cast<int32_t>(keys().id) : 0;
    }
    // The slider number is one above the entry it writes: slider 1 sets entry 0 and slider 3 sets
    // entry 2.
    setRangeFromSlider(&keys(), 1, 0.25f);   // pitch bend: a quarter of 96 semitones
    for (uint16_t type : {3, 5}) {
        SCOPED_TRACE(type);
        const AssignmentGroup* group = findOrAddAssignmentGroup(&keys(), type, false);
        ASSERT_NE(group, nullptr);
        ASSERT_NE(group->standardRanges, nullptr);
        EXPECT_FLOAT_EQ(group->standardRanges->entries[0].value, 24.0f);
        EXPECT_EQ(group->standardRanges->entries[0].enabled, 1) << "a copy of the master's set, enabled as it was";
    }
    // The two groups got sets of their own, so the master keeps its default of 2 semitones.
    EXPECT_FLOAT_EQ(findOrAddAssignmentGroup(&keys(), 0, false)->standardRanges->entries[0].value, 2.0f);
    // Without selected layers the master group takes it.
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        record.layers[i].flags &= ~kLayerFlagSelected;
    }
    setRangeFromSlider(&keys(), 3, 1.0f);
    EXPECT_FLOAT_EQ(findOrAddAssignmentGroup(&keys(), 0, false)->standardRanges->entries[2].value, 100.0f);
}

TEST_F(InputDevices, ClickingAnActiveInputUnbindsItsLayersAndAgainBindsThem) {
    start({"Keys"});
    TrackRecord& record = gTracks[track];
    ASSERT_GT(record.layerCount, 0);
    // Clicking acts on selected layers, so without this there would be nothing to bind.
    record.layers[0].flags |= kLayerFlagSelected;
    keys().flags |= kInputDeviceOff;
    toggleInputBinding(&keys());
    EXPECT_EQ(record.layers[0].input, static_cast<int32_t>(keys().id));
    EXPECT_NE(keys().flags & kInputDeviceActive, 0u);
    EXPECT_EQ(keys().flags & kInputDeviceOff, 0u) << "activating switches it on";
    toggleInputBinding(&keys());
    // An input of 0 means that the layer has none. The click that unbinds also clears the active
    // flag.
    EXPECT_EQ(record.layers[0].input, 0);
    EXPECT_EQ(keys().flags & kInputDeviceActive, 0u);
}

// A take's analysis sets up the layers on its own thread under the
// track-data lock: binding inputs to them waits until it is done.
TEST_F(InputDevices, BindingInputsToLayersWaitsForTheTrackDataLock) {
    start({"Keys"});
    ASSERT_GT(gTracks[track].layerCount, 0);
    struct Case {
        const char* what;
        void (*bind)();
        // The two ways start from opposite states: a click on an active input would unbind it,
        // while bindInputsToLayers needs an input that is already active.
        bool activeBefore;
    };
    const Case cases[] = {
        {"a click on the input", [] { toggleInputBinding(&gInputDevices[0]); }, false},
        {"the selected layers bind the active input", [] { bindInputsToLayers(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerEntry& layer = gTracks[track].layers[0];
        layer.flags |= kLayerFlagSelected;
        layer.input = 0;
        keys().flags = c.activeBefore ? keys().flags | kInputDeviceActive : keys().flags & ~kInputDeviceActive;
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread analysis([&] {
            const TrackDataLock lock;
            held.store(true);
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The second thread may start only once the lock is held. If it got there first, it would
        // bind at once and the checks below would fail for no reason.
        while (!held.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<bool> done{false};
        std::thread panel([&] {
            c.bind();
            done.store(true);
        });
        // Gives the binding time to go through if it didn't wait. It can't fail by bad timing: as
        // long as the lock is held, a call that respects it can't finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // These checks don't end the test on failure, which matters here: returning early would
        // destroy threads that are still running, and that ends the whole process.
        EXPECT_FALSE(done.load());
        EXPECT_EQ(layer.input, 0);
        // Both threads hold references to locals of this loop, so they are joined before the pass
        // ends.
        release.store(true);
        analysis.join();
        panel.join();
        EXPECT_EQ(layer.input, static_cast<int32_t>(keys().id));
        EXPECT_NE(keys().flags & kInputDeviceActive, 0u);
    }
}

// ---------------------------------------------------------------------------
// Device files
// ---------------------------------------------------------------------------

TEST_F(InputDevices, FileNamesKeepLettersDigitsSpacesAndBrackets) {
    struct Case {
        int32_t kind;
        const char16_t* name;
        const char16_t* file;
    };
    // A character outside the kept set becomes a space. Audio inputs get #A at the end, which
    // keeps them apart from a MIDI input of the same name; no name can produce it, because # isn't
    // kept.
    const Case kCases[] = {{kInputKindMidi, u"A/B:C", u"A B C"},
                           {kInputKindMidi, u"USB-MIDI (2)", u"USB MIDI (2)"},
                           {kInputKindAudio, u"Line In", u"Line In#A"}};
    for (const Case& c : kCases) {
        InputDevice device{};
        device.kind = static_cast<uint8_t>(c.kind);
        // copy writes no end mark. The record was zeroed just above and the last unit is never
        // written, so the name is terminated.
        std::u16string(c.name).copy(device.name, kInputDeviceNameLength - 1);
        EXPECT_EQ(deviceFileName(device), c.file);
    }
}

TEST_F(InputDevices, ADefaultDevicesFileIsTheFormatByteForByte) {
    start({"Keys"});
    ASSERT_TRUE(saveDeviceConfigs());
    std::u16string expected = u"v1 Zelt Device Configuration File\r\n\r\n#_MASTER_#\r\n";
    // One assignment in the order that toggleControllerAssignment takes it: kind, panel, item,
    // then the -1 as sixteen f digits, then 0.
    const auto line = [](const char16_t* name, const char16_t* item) {
        return std::u16string(u"[") + name + u"]\t{ 0x00, 0x0002, " + item + u", 0xffffffffffffffff, 0x00 } \r\n";
    };
    // The lines follow the controller numbers 1, 74, 120, 123, 124 and 125. Each item is the
    // effect that the controller drives, for instance 0x0f, Shift Pitch, for pitch bend.
    expected += line(u"Modulation", u"0x0000000000000001");
    expected += line(u"Timbre", u"0x0000000000000009");
    expected += line(u"Mode 1", u"0x0000000000000001");
    expected += line(u"Aftertouch", u"0x0000000000000001");
    expected += line(u"Pitch Bend", u"0x000000000000000f");
    expected += line(u"Mode 6", u"0x0000000000000006");
    // Vibrato reaches 4 semitones: a standard pressure depth of 0.5 of them.
    expected += u"[Keys (Std)]\t{ 0x1, 2.00 } { 0x1, 12.50 } { 0x0, 100.00 } \r\n";
    // 48 semitones is the usual bend range for single notes in MPE.
    expected += u"[Keys (MPE)]\t{ 0x1, 48.00 } { 0x1, 100.00 } { 0x1, 100.00 } \r\n";
    expected += u"\r\n#_POSITIONS_#\r\n";
    for (int32_t c = 0; c < 128; ++c) {
        // The resting positions from the defaults: 0x0040 is 64 for controller 74 and 0x2000 is
        // 8192 for pitch bend, in all 16 channels.
        const char16_t* value = c == 74 ? u" 0x0040" : c == 124 ? u" 0x2000" : u" 0x0000";
        expected += u"[" + std::u16string(kControllerNames[c]) + u"]\t{";
        for (int32_t ch = 0; ch < 16; ++ch) {
            expected += value;
        }
        expected += u"}\r\n";
    }
    const std::vector<uint8_t> written = readFileBytes(deviceFile(u"Keys.ini"));
    // The result is the place of the first byte that differs, or -1 if the files match, which is
    // easier to trace than a plain failed comparison.
    EXPECT_EQ(firstDifference(written, utf16File(expected)), -1);
}

TEST_F(InputDevices, AFileReadBackGivesTheSameBindingsRangesAndPositions) {
    start({"Keys"});
    toggleControllerAssignment(&keys(), 0, 64, 1, 0, 260, -1, 0);
    keys().positions[6][0] = 1234;   // "Data": a name no other controller has
    findRangeEntry(&keys(), 0, 0)->value = 7.5f;
    ASSERT_TRUE(saveDeviceConfigs());
    const std::u16string before = deviceConfigText(&keys());
    // Drops the bindings and ranges, and the next line the changed position, so whatever matches
    // afterwards can only have come from the file.
    freeAssignmentGroups(&keys());
    keys().positions[6][0] = 0;
    keys().flags |= kInputDeviceLoadConfig;
    ASSERT_TRUE(loadDeviceConfigs(kInputKindMidi));
    EXPECT_TRUE(deviceConfigText(&keys()) == before);
    EXPECT_EQ(keys().positions[6][0], 1234);
}

TEST_F(InputDevices, KeySoundsAreWrittenUnderTheNoteNameAndANegativeValueReadsBackNegative) {
    start({"Keys"});
    // The third value is unset, so the file line below has two numbers, not three.
    const float pitch[3] = {-12.0f, 0.0f, kUnsetParameterValue};
    ASSERT_TRUE(setKeyAssignmentValues(static_cast<int32_t>(keys().id), 0, 61, EffectKey{kEffectTypeShiftPitch, 0, 0},
                                       pitch, true));
    const std::u16string text = deviceConfigText(&keys());
    EXPECT_NE(text.find(u"[C#4]\t\t{ 0x000000000000000f ( -12.00 0.00 ) } \r\n"), std::u16string::npos);
    freeAssignmentGroups(&keys());
    // deviceConfigText leaves out the byte order mark that a file starts with, so it is put in
    // front before reading.
    const std::u16string file = u"\uFEFF" + text;
    bool tooNew = false;
    ASSERT_TRUE(readDeviceConfigText(&keys(), file.data(), file.size(), &tooNew));
    const AssignmentGroup* master = findOrAddAssignmentGroup(&keys(), 0, false);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->keyCounts[61], 1);
    EXPECT_FLOAT_EQ(master->keyLists[61][0].parameters[0].value, -12.0f);
    EXPECT_TRUE(removeKeyAssignment(static_cast<int32_t>(keys().id), 0, 61, EffectKey{kEffectTypeShiftPitch, 0, 0}));
    EXPECT_EQ(master->keyCounts[61], 0);
}

TEST_F(InputDevices, AKeysMarkNamesTheSoundsItPlaces) {
    start({"Keys"});
    // describeKeyAssignments gets only the key number, not a device, so the input has to be marked
    // active for its sounds to be named.
    keys().flags |= kInputDeviceActive;
    std::u16string(u"Shift Pitch").copy(gCatalogue[catalogueIndexOf(EffectKey{kEffectTypeShiftPitch, 0, 0})].name,
                                        kNameLength - 1);
    std::u16string(u"Vibrato").copy(gCatalogue[catalogueIndexOf(EffectKey{kEffectTypeVibrato, 0, 0})].name,
                                    kNameLength - 1);
    // The same values serve both sounds because the description lists names and no numbers.
    const float values[3] = {2.0f, 0.0f, kUnsetParameterValue};
    ASSERT_TRUE(setKeyAssignmentValues(static_cast<int32_t>(keys().id), 0, 64, EffectKey{kEffectTypeShiftPitch, 0, 0},
                                       values, true));
    ASSERT_TRUE(setKeyAssignmentValues(static_cast<int32_t>(keys().id), 0, 64, EffectKey{kEffectTypeVibrato, 0, 0},
                                       values, true));
    for (uint16_t i = 0; i < gTracks[track].layerCount; ++i) {
        gTracks[track].layers[i].flags &= ~kLayerFlagSelected;
    }
    EXPECT_EQ(std::u16string(describeKeyAssignments(64)), u"Shift Pitch, Vibrato");
    EXPECT_EQ(std::u16string(describeKeyAssignments(65)), u"");
}

TEST_F(InputDevices, AnAssignmentListedTwiceIsLeftOut) {
    start({"Keys"});
    const std::u16string text =
        u"\uFEFFv1 Zelt Device Configuration File\r\n\r\n#_MASTER_#\r\n"
        u"[Damper]\t{ 0x01, 0x0000, 0x0000000000000101, 0xffffffffffffffff, 0x00 } "
        u"{ 0x01, 0x0000, 0x0000000000000101, 0xffffffffffffffff, 0x00 } \r\n";
    // Removes the default bindings, so that the count below reflects the text alone.
    freeAssignmentGroups(&keys());
    bool tooNew = false;
    ASSERT_TRUE(readDeviceConfigText(&keys(), text.data(), text.size(), &tooNew));
    // Reading a repeated block acts like a second click: 0x101 is command 257 both times, the
    // second cancels the first and none is left.
    EXPECT_EQ(findOrAddAssignmentGroup(&keys(), 0, false)->controllerCounts[64], 0);
}

TEST_F(InputDevices, BadBlocksOfAFileAreSkipped) {
    start({"Keys"});
    freeAssignmentGroups(&keys());
    const std::u16string text =
        u"\uFEFFv1 Zelt Device Configuration File\r\n\r\n#_MASTER_#\r\n"
        u"[Volume]\t{ 0x07, 0x0002, 0x0000000000000006, 0xffffffffffffffff, 0x00 } "   // no such kind
        u"{ 0x00, 0x0063, 0x0000000000000006, 0xffffffffffffffff, 0x00 } "             // no such panel
        u"{ 0x00, 0x0002, 0x00000000000000ee, 0xffffffffffffffff, 0x00 } "             // no such effect
        u"{ 0x01, 0x0000, 0x0000000000000010, 0xffffffffffffffff, 0x00 } "             // no such command
        u"{ 0x00, 0x0002, 0x0000000000000006 } "                                       // cut short
        u"{ 0x00, 0x0002, 0x0000000000000006, 0xffffffffffffffff, 0x00 } \r\n"         // good
        u"[Keys (Std)]\t{ 0x1, -5.00 } { 0x1, 50.00 } { 0x1, 900.00 } \r\n"
        u"\r\n#_POSITIONS_#\r\n[Volume]\t{ 0x0100 0xffff}\r\n";
    bool tooNew = false;
    ASSERT_TRUE(readDeviceConfigText(&keys(), text.data(), text.size(), &tooNew));
    const AssignmentGroup* master = findOrAddAssignmentGroup(&keys(), 0, false);
    ASSERT_NE(master, nullptr);
    // Six blocks are listed for Volume and only the last is complete and valid. Reading goes on
    // past a bad block instead of giving up on the line.
    ASSERT_EQ(master->controllerCounts[7], 1);
    EXPECT_EQ(master->controllerLists[7][0].itemId, 6);
    ASSERT_NE(master->standardRanges, nullptr);
    EXPECT_FLOAT_EQ(master->standardRanges->entries[0].value, 0.0f) << "a negative bend range is outside the slider";
    EXPECT_FLOAT_EQ(master->standardRanges->entries[1].value, 50.0f);
    // 900 is beyond the 100 percent a range can have, so the entry ends up at 0 rather than at the
    // nearest limit. The valid value between the two bad ones is still read.
    EXPECT_FLOAT_EQ(master->standardRanges->entries[2].value, 0.0f);
    // 0x0100 is 256 and fits; 0xffff is 65535, above the largest 14-bit position of 16383.
    EXPECT_EQ(keys().positions[7][0], 0x100);
    EXPECT_EQ(keys().positions[7][1], 0) << "a position beyond 14 bits is skipped";
}

TEST_F(InputDevices, ATooNewFileShowsBothMessagesRunsOnDefaultsAndIsNeverOverwritten) {
    const std::vector<uint8_t> newer = utf16File(u"v2 Zelt Device Configuration File\r\n\r\n#_MASTER_#\r\n");
    // Written before start, since the file is read when the port is registered.
    writeFileBytes(deviceFile(u"Keys.ini"), newer);
    start({"Keys"});
    ASSERT_EQ(gMessages.size(), 2u);
    EXPECT_EQ(gMessages[0], u"The configuration file for 'Keys' is in too new a format to read.");
    EXPECT_EQ(gMessages[1], u"There was a problem reading the device configuration file for 'Keys'.");
    EXPECT_NE(findOrAddAssignmentGroup(&keys(), 0, false), nullptr) << "the defaults apply";
    // Saving reports success although it leaves this file alone, so a caller must not take true to
    // mean that the file was written.
    EXPECT_TRUE(saveDeviceConfigs());
    EXPECT_EQ(readFileBytes(deviceFile(u"Keys.ini")), newer);
}

TEST_F(InputDevices, AFailedWriteKeepsTheOldFileAndReportsFailure) {
    start({"Keys"});
    ASSERT_TRUE(saveDeviceConfigs());
    const std::vector<uint8_t> old = readFileBytes(deviceFile(u"Keys.ini"));
    // A folder where the temporary file must go makes the write fail.
    std::filesystem::create_directories(deviceFile(u"Keys.ini.tmp") + "/blocked");
    // Changes the text that would be saved. Without this, a file wrongly written again would look
    // the same as the old one.
    keys().positions[7][0] = 99;
    EXPECT_FALSE(saveDeviceConfigs());
    EXPECT_EQ(readFileBytes(deviceFile(u"Keys.ini")), old);
}

TEST_F(InputDevices, ImportingBeforeTheDeviceExistsCopiesTheFileForLater) {
    const std::string source = testHome() + "/Import Pad.ini";
    writeFileBytes(source, utf16File(u"v1 Zelt Device Configuration File\r\n\r\n#_MASTER_#\r\n"
                                     u"[Damper]\t{ 0x01, 0x0000, 0x0000000000000101, 0xffffffffffffffff, 0x00 } \r\n"));
    // True means that the file was taken over, even though no device uses it yet; the message
    // tells the user so.
    EXPECT_TRUE(importDeviceConfig(utf8ToUtf16(source).c_str()));
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], u"Added device configuration file 'Import Pad.ini', but could not find matching device connected");
    // The device name matches the file name without its extension, so starting the port picks up
    // the copy.
    start({"Import Pad"});
    const AssignmentGroup* master = findOrAddAssignmentGroup(&keys(), 0, false);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->controllerCounts[64], 1);
    EXPECT_EQ(master->controllerCounts[124], 0) << "a file read means no defaults";
}

TEST_F(InputDevices, ImportRefusesOtherExtensionsAndVersions) {
    const std::string source = testHome() + "/Bad.ini";
    // The file has the right extension but its first line isn't a valid header, so the content is
    // refused.
    writeFileBytes(source, utf16File(u"x1 nothing\r\n"));
    EXPECT_FALSE(importDeviceConfig(utf8ToUtf16(source).c_str()));
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], u"Not a valid device configuration file.");
    writeFileBytes(source, utf16File(u"v3 Zelt Device Configuration File\r\n"));
    EXPECT_FALSE(importDeviceConfig(utf8ToUtf16(source).c_str()));
    EXPECT_EQ(gMessages.back(), u"Device configuration file version too new for this version of Zelt.");
    EXPECT_FALSE(importDeviceConfig(u"/nowhere/Keys.txt"));
    // The .txt path is refused without a message: the count is still the two from the calls
    // before.
    EXPECT_EQ(gMessages.size(), 2u);
}

}  // namespace
