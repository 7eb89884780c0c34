// The Input panel's rows: one per connected input, with the sub-rows of its
// mode and ranges (MIDI) or analysis settings (audio), as learn mode and the
// device's state decide; a click on a sub-row passes the user's choice on.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio.h"
#include "audio/input_recording.h"
#include "view/view.h"
#include "panel_fixture.h"
#include "ui/input_panel.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"

namespace {

// Checks how the Input panel turns the global device table into rows, and how clicks and recording
// levels act on devices and rows. The fixture registers a connected MIDI input, an unconnected one
// and a connected audio input. Rows are built and read under a PanelLock, while clicks and hook
// calls are made after it has been released. Row keys are device ids, so the audio input has key 2
// although it sits at row index 1.
class InputPanel : public PanelTest {
protected:
    // The device table is emptied before anything is added, so the three inputs get the ids 0, 1
    // and 2 that the tests rely on.
    void SetUp() override {
        PanelTest::SetUp();
        resetMidiInput();
        addDevice(kInputKindMidi, u"Keys", kInputDeviceConnected);
        addDevice(kInputKindMidi, u"Gone", 0);
        addDevice(kInputKindAudio, u"Line In", kInputDeviceConnected);
        panel = firstPanelOfType(kPanelInput);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        resetMidiInput();
        PanelTest::TearDown();
    }
    static void addDevice(int32_t kind, const char16_t* name, uint32_t flags) {
        InputDevice& device = gInputDevices[gInputDeviceCount++];
        // Zeroing comes before any field is set. It also terminates the name, since copy() writes
        // no terminator and is held to one character less than the array.
        std::memset(static_cast<void*>(&device), 0, sizeof(device));
        device.kind = static_cast<uint8_t>(kind);
        device.id = newInputDeviceId();
        std::u16string(name).copy(device.name, kInputDeviceNameLength - 1);
        device.flags = flags;
        if (kind == kInputKindMidi) {
            setMidiDefaults(&device);
        } else {
            setAudioDefaults(&device);
        }
    }
    // The first control's kind decides how its payload may be read: a slider keeps its caption in
    // name, the other controls used here in text.
    std::u16string label(const PanelRow& row) {
        const PanelControl& control = row.controls[0];
        if (control.kind == kControlSlider) {
            return static_cast<const PanelSliderPayload*>(control.payload)->name;
        }
        return static_cast<const PanelTextPayload*>(control.payload)->text;
    }
    SidePanel* panel = nullptr;
};

TEST_F(InputPanel, OnlyConnectedInputsHaveRowsWithTheirSubRows) {
    uint64_t key = 0;
    // Held to the end of the test, because the references taken below point into the panel's own
    // rows.
    PanelLock lock;
    ASSERT_TRUE(buildInputPanelRows(panel, &key));
    ASSERT_EQ(panel->rowCount, 2u) << "an input that is not connected has no row";
    const PanelRow& keys = panel->rows[0];
    EXPECT_EQ(keys.kind, kRowInputDevice);
    EXPECT_EQ(keys.key, 0u);
    EXPECT_EQ(keys.controls[0].id, 41u) << "with sub-rows: the icon button";
    ASSERT_EQ(keys.subRowCount, 3u);
    EXPECT_EQ(label(keys.subRows[0]), u"MPE Off");
    EXPECT_EQ(label(keys.subRows[1]), u"Pitch Bend");
    EXPECT_EQ(label(keys.subRows[2]), u"Aftertouch");
    const auto* bend = static_cast<const PanelSliderPayload*>(keys.subRows[1].controls[0].payload);
    // The slider's value is the bend range as a share of 96 semitones: the default of 2 gives
    // about 0.021, while the text shows the semitones themselves.
    EXPECT_FLOAT_EQ(bend->value, 2.0f / 96.0f);
    EXPECT_EQ(std::u16string(bend->valueText), u"2 st");
    const PanelRow& line = panel->rows[1];
    EXPECT_EQ(line.key, 2u);
    ASSERT_EQ(line.subRowCount, 6u);
    EXPECT_EQ(label(line.subRows[4]), u"Drums / Unpitched");
    EXPECT_NE(line.subRows[0].flags & kRowSelected, 0) << "the master group's setting 0 is ticked";
}

TEST_F(InputPanel, AnMpeInputShowsTimbreAndAnOffInputOnlyItsButton) {
    gInputDevices[0].flags |= kInputDeviceMpe;
    uint64_t key = 0;
    {
        PanelLock lock;
        ASSERT_TRUE(buildInputPanelRows(panel, &key));
        ASSERT_EQ(panel->rows[0].subRowCount, 4u);
        EXPECT_EQ(label(panel->rows[0].subRows[0]), u"MPE On");
        EXPECT_EQ(label(panel->rows[0].subRows[3]), u"Timbre");
    }
    // MPE is cleared and the input switched off in one assignment, outside the lock. The rows
    // change only with the rebuild that follows, which drops all range sliders.
    gInputDevices[0].flags = (gInputDevices[0].flags & ~kInputDeviceMpe) | kInputDeviceOff;
    PanelLock lock;
    ASSERT_TRUE(buildInputPanelRows(panel, &key));
    ASSERT_EQ(panel->rows[0].subRowCount, 1u);
    EXPECT_EQ(label(panel->rows[0].subRows[0]), u"Off");
}

TEST_F(InputPanel, ClickingTheModeSubRowCyclesIt) {
    uint64_t key = 0;
    PanelControl copy{};
    {
        PanelLock lock;
        ASSERT_TRUE(buildInputPanelRows(panel, &key));
        // The control is copied while the lock is held, since the click is made without it and
        // must not point into the rows.
        copy = panel->rows[0].subRows[0].controls[0];
    }
    ASSERT_TRUE(onInputPanelClick(0, 0, false, false, false, 0, 0, &copy));
    EXPECT_NE(gInputDevices[0].flags & kInputDeviceMpe, 0u);
    // The copy still dates from "MPE Off", so the second step works only if the click goes by the
    // device's current flags: MPE off, then on, then the input off.
    ASSERT_TRUE(onInputPanelClick(0, 0, false, false, false, 0, 0, &copy));
    EXPECT_NE(gInputDevices[0].flags & kInputDeviceOff, 0u);
}

TEST_F(InputPanel, TheRecordingsLevelShowsOnItsInputsRowAndTheRecordCommandCanOpenThePanel) {
    // The hooks as they were come back at the end (installing chains onto them).
    struct Saved {
        PanelContentHooks content = gPanelContentHooks;
        InputHooks input = gInputHooks;
        MenuHooks menu = gMenuHooks;
        ContextMenuHooks context = gContextMenuHooks;
        // Being a destructor, this also runs when a failed ASSERT leaves the test early. The
        // recording hooks are not saved but set back to their defaults.
        ~Saved() {
            gPanelContentHooks = content;
            gInputHooks = input;
            gMenuHooks = menu;
            gContextMenuHooks = context;
            gInputRecordingHooks = InputRecordingHooks{};
        }
    } saved;
    installInputPanelHooks(nullptr);
    ASSERT_NE(gInputRecordingHooks.showInputLevel, nullptr);
    {
        PanelLock lock;
        uint64_t key = 0;
        ASSERT_TRUE(buildInputPanelRows(panel, &key));
    }
    // Line In is device 2: its row's bar runs to round(level x 99) in the meter's colour.
    EXPECT_TRUE(gInputRecordingHooks.showInputLevel(2, 0.5f));
    {
        PanelLock lock;
        const PanelRow* row = findPanelItem(panel, 2, kNoRowKey);
        ASSERT_NE(row, nullptr);
        // 0.5 x 99 is 49.5, which rounds up to 50.
        EXPECT_EQ(row->progress, 50);
        EXPECT_EQ(row->background, static_cast<uint32_t>(levelMeterColour(0.5f, false)));
    }
    EXPECT_TRUE(gInputRecordingHooks.showInputLevel(2, 0.0f));
    {
        PanelLock lock;
        EXPECT_EQ(findPanelItem(panel, 2, kNoRowKey)->progress, 0);
        EXPECT_EQ(findPanelItem(panel, 2, kNoRowKey)->background, 0u) << "silence leaves the row plain";
    }
    // "Gone" (device 1) is not connected: no row shows it.
    EXPECT_FALSE(gInputRecordingHooks.showInputLevel(1, 0.5f));

    // Closed first, so that the state of 2 afterwards can only come from the hook.
    panel->state = 0;
    ASSERT_NE(gInputRecordingHooks.openInputPanel, nullptr);
    gInputRecordingHooks.openInputPanel();
    EXPECT_EQ(panel->state, 2);
}

}  // namespace
