// The separation options dialog driven as a user would through the headless
// host, and the options word the settings give.
#include <string>
#include <vector>

#include "program_side_fixture.h"

namespace {

using OptionsDialog = ProgramSideTest;
using Action = DialogAction;

// Fills the whole action, with empty text and -1 last, so that a test names only the control;
// type() differs in carrying text.
Action click(int32_t id) { return {Action::Click, id, u"", -1}; }
Action type(int32_t id, const char16_t* text) { return {Action::SetText, id, text, -1}; }

TEST_F(OptionsDialog, SfxChosenAndAcceptedIsCheckedAgainNextTime) {
    gSeparationOptions.engineChoice = 0;
    // Both clicks are queued before the run, since the call returns only with the dialog's result
    // and leaves no later point to act.
    host->queueDialog({click(kOptionsSfxRadio), click(kOptionsZel)});
    EXPECT_TRUE(runSeparationOptionsDialog());
    EXPECT_EQ(gSeparationOptions.singleInstrumentChoice, kChoiceSfx);
    EXPECT_EQ(gSeparationOptions.engineChoice, 0);   // the kind radio left the mode radio alone
    // A second object that is initialised but never run can know the choice only from
    // gSeparationOptions, so this checks the stored setting and not leftover control state.
    SeparationOptionsDialog again;
    again.initialise();
    EXPECT_TRUE(again.control(kOptionsSfxRadio)->checked);
    EXPECT_FALSE(again.control(kOptionsVoiceRadio)->checked);
    EXPECT_TRUE(again.control(kOptionsSingleRadio)->checked);
}

// initialise() does more than fill the controls: it writes the replacement kind back to
// gSeparationOptions, even though nothing is accepted here.
TEST_F(OptionsDialog, AStoredKindWithoutARadioBecomesVoice) {
    gSeparationOptions.engineChoice = 0;
    gSeparationOptions.singleInstrumentChoice = static_cast<uint8_t>(instrumentKindIndex(0xFF01));   // Guitar
    SeparationOptionsDialog dialog;
    dialog.initialise();
    EXPECT_EQ(gSeparationOptions.singleInstrumentChoice, kChoiceVoice);
    EXPECT_TRUE(dialog.control(kOptionsVoiceRadio)->checked);
}

// Each time is minutes * 60 + seconds, so 1 m 30 s gives 90. A start with neither field typed
// stays -1, while the unreadable "x" counts as 0 minutes and gives a start of 0. The refused row
// still expects 10 and 10 in the globals, so a refusal does not mean that the times were left
// unwritten.
TEST_F(OptionsDialog, TimeRangesShorterThanOneSecondAreRefused) {
    struct Case {
        const char* name;
        std::vector<Action> fields;
        bool accepted;
        float start;
        float end;
    };
    const Case cases[] = {
        {"0 m 10 s to 0 m 10 s", {type(kOptionsStartSeconds, u"10"), type(kOptionsEndSeconds, u"10")}, false, 10.0f, 10.0f},
        {"an end alone", {type(kOptionsEndSeconds, u"10")}, true, -1.0f, 10.0f},
        {"1 m to 1 m 30 s", {type(kOptionsStartMinutes, u"1"), type(kOptionsEndMinutes, u"1"),
                             type(kOptionsEndSeconds, u"30")}, true, 60.0f, 90.0f},
        {"minutes alone, text as 0", {type(kOptionsStartMinutes, u"x"), type(kOptionsEndMinutes, u"2")}, true, 0.0f, 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row ends in a message box; left in place, it could make the next, accepted row
        // look refused.
        host->clear();
        gSeparationOptions.engineChoice = 0;
        std::vector<Action> actions = c.fields;
        // The accepting click goes last, so that the fields are already typed when the range is
        // checked.
        actions.push_back(click(kOptionsZel));
        host->queueDialog(actions);
        EXPECT_EQ(runSeparationOptionsDialog(), c.accepted);
        EXPECT_EQ(gSeparationStart, c.start);
        EXPECT_EQ(gSeparationEnd, c.end);
        // The emptiness test must come first, as back() needs at least one box.
        const bool refused = !host->boxes().empty() &&
                             host->boxes().back().text == u"Time range to zel must be at least 1 second.";
        EXPECT_EQ(refused, !c.accepted);
    }
}

// Quality 2 and no GPU are the opposite of what is expected, so the test passes only if
// initialise() itself changes both. With 9 * 1024 = 9216 MB the GPU check box is hidden as well,
// leaving the user no control to undo the forced setting.
TEST_F(OptionsDialog, TheMultiplePageForcesTheFastQualityWithALargeGpu) {
    gSeparationOptions.engineChoice = 1;
    gSeparationOptions.speedQualityChoice = 2;
    gSeparationOptions.useGpu = false;
    gGpuMemoryMB = 9 * 1024;
    SeparationOptionsDialog dialog;
    dialog.initialise();
    EXPECT_EQ(gSeparationOptions.speedQualityChoice, 0);
    EXPECT_TRUE(gSeparationOptions.useGpu);
    EXPECT_TRUE(dialog.control(kOptionsGpuCheck)->hidden);
    EXPECT_FALSE(dialog.control(kOptionsVoiceCheck)->hidden);
    EXPECT_TRUE(dialog.control(kOptionsVoiceRadio)->hidden);
    EXPECT_EQ(separationOptionsWord() & kOptionUseGpu, kOptionUseGpu);
}

TEST_F(OptionsDialog, GuitarAndPianoWithoutOtherIsNoSixStemSeparation) {
    gSeparationOptions.engineChoice = 1;
    gSeparationOptions.guitarPiano = true;
    gSeparationOptions.other = false;
    host->queueDialog({click(kOptionsZel)});
    EXPECT_TRUE(runSeparationOptionsDialog());
    EXPECT_EQ(gSeparationOptions.engineChoice, 1);
    // The guitarPiano setting was true going in, yet without "other" neither the mode bit nor the
    // two instrument bits may reach the word.
    const uint32_t word = separationOptionsWord();
    EXPECT_EQ(word & kOptionSixStemMode, 0u);
    EXPECT_EQ(word & (kOptionGuitar | kOptionPiano), 0u);
    // The check box is disabled while "other" is not chosen.
    SeparationOptionsDialog dialog;
    dialog.initialise();
    EXPECT_FALSE(dialog.control(kOptionsGuitarPianoCheck)->enabled);
}

TEST_F(OptionsDialog, NothingChosenKeepsTheDialogOpen) {
    gSeparationOptions.engineChoice = 1;
    gSeparationOptions.bass = gSeparationOptions.drums = gSeparationOptions.voice = gSeparationOptions.other = false;
    host->queueDialog({click(kOptionsZel)});
    EXPECT_FALSE(runSeparationOptionsDialog());
    // An assertion that ends the test here, because the next line reads the last box.
    ASSERT_FALSE(host->boxes().empty());
    EXPECT_EQ(host->boxes().back().text, u"Please select what you would like to Zel.");
}

// Whole words are compared, so a stray extra bit fails a row too. Four stems give 0x4E24 and six
// give 0x40005E36, which differ by 0x40001012. The loop does not set bass, drums, voice or other,
// so the stem rows depend on the values these have when the test starts.
TEST_F(OptionsDialog, OptionsWordsOfTheSettings) {
    struct Case {
        const char* name;
        int32_t mode;
        uint8_t single;
        bool guitarPiano;
        bool mono;
        uint32_t word;
    };
    const Case cases[] = {
        {"voice", 0, kChoiceVoice, false, false, kOptionVoice},
        {"drums, mono", 0, kChoiceDrums, false, true, kOptionDrums | kOptionMono},
        {"sfx", 0, kChoiceSfx, false, false, kOptionSingleNotes},
        {"four stems", 1, kChoiceVoice, false, false, 0x4E00 | 0x24},
        {"six stems", 2, kChoiceVoice, true, false, 0x4E00 | 0x40001000 | 0x36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSeparationOptions.engineChoice = c.mode;
        gSeparationOptions.singleInstrumentChoice = c.single;
        gSeparationOptions.guitarPiano = c.guitarPiano;
        gSeparationOptions.downmixToMono = c.mono;
        // Set alike for each row, so that the expected words do not vary with the quality choice.
        gSeparationOptions.speedQualityChoice = -1;
        EXPECT_EQ(separationOptionsWord(), c.word);
    }
}

}  // namespace
