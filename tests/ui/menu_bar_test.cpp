// The menu bar: layout, commands, states, pointer input and the drawing's
// timings, headless (no renderer: every text measures 0 wide).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "document/status_file.h"
#include "editing/harmonic_transfer.h"
#include "render/frame.h"
#include "test_support.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

// Names left by the hooks in the order they ran. SetUp empties it, and tests that loop over cases
// empty it again for each case, so the first entry belongs to the command just run.
std::vector<std::string> gCalls;

void record(const char* name) { gCalls.emplace_back(name); }

class MenuBar : public ::testing::Test {
protected:
    // The layout comes last, so a test starts with built menu records and needs to build again
    // only after changing something the build depends on, such as the width, the language or
    // gMenuMaxBottom.
    void SetUp() override {
        // A clock well past the start, so that times in the past are positive.
        setSteadyClockSource([] { return int64_t{1000000}; });
        resetMenus();
        gCalls.clear();
        freshUiHost();
        // Stands in for the shell: the Help commands that open something leave the name "shell" in
        // gCalls and are told that it worked.
        gMenuHooks.openInShell = [](const char16_t*) {
            record("shell");
            return true;
        };
        // 1200 lies above the 1024 threshold, so tests run with the wide 8-pixel gaps unless they
        // lay the bar out again.
        layOut(1200);
    }
    void TearDown() override {
        resetMenus();
        // Tests switch the tool to 64 or 512. Tool 4 is what the others expect, and it is also
        // where the Transfer Harmonics item returns to.
        gToolMode = 4;
        setSteadyClockSource(nullptr);
    }

    // A bar across an editor area width pixels wide.
    static void layOut(int32_t width) {
        gFrameLayout.done = false;
        gFrameLayout.editorView = RenderRect{0, 40, width, 700};
        // A failing ASSERT here leaves layOut alone. The calling test carries on, so later
        // failures in it may only be the result of this one.
        ASSERT_TRUE(layoutMenuBar());
        ASSERT_TRUE(buildMenuBar(false, -1, false));
    }

    // Takes the fixed menu index, which is neither the slot in gMenus nor the place on the bar.
    // Index 10 is the rightmost field with 11 to its left, and with eight scripted menus index 4
    // lives in slot 13.
    static MenuRecord& menu(int32_t index) { return menuAtIndex(index); }

    // The item of a command (item 0 when the menu has none, checked by the callers).
    static int32_t itemOf(const MenuRecord& m, int32_t command) {
        // Bounded by the array size as well as by itemCount, so a wrong count cannot read past
        // items. The first match wins, which is why asking for command 1 gives the first
        // separator.
        for (uint32_t i = 0; i < m.itemCount && i < kMaxMenuItems; ++i) {
            if (m.items[i].command == command) {
                return static_cast<int32_t>(i);
            }
        }
        // Item 0 is the title, so 0 can double as "not found". Callers that need a real item check
        // for a result above 0.
        return 0;
    }

    // With no box shown this gives an empty string, so a comparison with an expected text fails
    // cleanly instead of calling back() on an empty vector.
    static std::u16string lastBox() {
        const auto boxes = freshUiHostBoxes();
        return boxes.empty() ? std::u16string() : boxes.back().text;
    }
    // The cast holds because freshUiHost in SetUp put a HeadlessUiHost in place. A test that
    // installs another kind of host must not call this.
    static std::vector<HeadlessUiHost::Call> freshUiHostBoxes() {
        return static_cast<HeadlessUiHost&>(uiHost()).boxes();
    }
};

TEST_F(MenuBar, GapsFollowTheBarWidth) {
    struct Case {
        int32_t width;
        int32_t gap;
    };
    // 1023 and 1024 sit on either side of the switch from the narrow to the wide gap. At 1000 the
    // rightmost field ends at 998, at 1400 it ends at 1392.
    for (const Case c : {Case{1000, 2}, Case{1023, 2}, Case{1024, 8}, Case{1400, 8}}) {
        layOut(c.width);
        // The first and the last pair of neighbouring drop-down titles are both measured, so a gap
        // applied to just part of the row would show.
        EXPECT_EQ(menu(1).titleRect.left - menu(0).titleRect.right, c.gap) << c.width;
        EXPECT_EQ(menu(5).titleRect.left - menu(4).titleRect.right, c.gap) << c.width;
        // The time-signature field is rightmost, the tempo field left of it.
        EXPECT_EQ(menu(10).titleRect.right, c.width - c.gap) << c.width;
        EXPECT_EQ(menu(10).titleRect.left - menu(11).titleRect.right, c.gap) << c.width;
    }
}

TEST_F(MenuBar, TheSixMenusAndTheButtonsAreInBarOrder) {
    const char16_t* titles[] = {u"File", u"Edit", u"Audio", u"View", u"Panels", u"Help"};
    // Audio ends with the Transfer Harmonics tool and its sixteen rows.
    const int32_t rows[] = {15, 16, 28, 18, 17, 13};
    // The counts include the title, which is item 0. File's 15 therefore means fourteen rows in
    // the drop-down, separators among them.
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::u16string(menu(i).items[0].text), titles[i]);
        EXPECT_EQ(menu(i).itemCount, static_cast<uint32_t>(rows[i]));
        EXPECT_EQ(menu(i).kind, kMenuDropDown);
    }
    // The four buttons are centred as a block.
    const RenderRect bar = gMenuBarRect;
    // Four buttons of 32 pixels make a block of 128. On a bar from 0 to 1200 it starts at (1200 -
    // 128) / 2 = 536.
    EXPECT_EQ(menu(6).titleRect.left, bar.left + (bar.right - bar.left - 4 * 32) / 2);
    EXPECT_EQ(menu(9).kind, kMenuButton);
    EXPECT_EQ(menu(11).kind, kMenuValueField);
}

TEST_F(MenuBar, AJapaneseInterfaceNamesHelpAndManualInJapanese) {
    const char* saved = std::getenv("LC_ALL");
    // Copied into a string because setenv may invalidate the pointer that getenv returned. A
    // variable that was not set is told apart by the null pointer, not by the empty copy.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // The language is determined again after the variable changes, and the bar is then laid out
    // again, since the texts live in the menu records.
    resetUiLanguage();
    ASSERT_EQ(uiLanguage(), 2);
    layOut(1200);
    const MenuRecord& help = menu(5);
    // The texts are copied out here so that they can be checked after the environment has been put
    // back. A failed check on them then cannot leave the Japanese setting behind for other tests.
    const std::u16string title = help.items[0].text;
    const int32_t manual = itemOf(help, 152);
    const std::u16string manualText = manual > 0 ? std::u16string(help.items[manual].text) : u"";
    if (saved != nullptr) {
        ::setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    // Needed after restoring the variable too. Without it the layout below could still build
    // Japanese texts.
    resetUiLanguage();
    EXPECT_EQ(title, u"\u30D8\u30EB\u30D7");
    ASSERT_GT(manual, 0);
    EXPECT_EQ(manualText, u"\u30DE\u30CB\u30E5\u30A2\u30EB");
    // The English interface keeps the English texts.
    layOut(1200);
    EXPECT_EQ(std::u16string(menu(5).items[0].text), u"Help");
    EXPECT_EQ(std::u16string(menu(5).items[itemOf(menu(5), 152)].text), u"Manual");
}

TEST_F(MenuBar, ASqueezedDropDownKeepsEveryItem) {
    // Leaves 150 pixels under the bar. Edit has fifteen rows below its title, mostly 26 pixels
    // high at full size, so they cannot fit unscaled.
    gMenuMaxBottom = gMenuBarRect.bottom + 150;
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    const MenuRecord& edit = menu(1);
    EXPECT_EQ(edit.itemCount, 16u);
    ASSERT_LT(edit.itemScale, 1.0f);
    // The items shrink; the two 8-pixel margins do not.
    EXPECT_LE(edit.homeRect.bottom, gMenuMaxBottom + 16);
    // Together with the check above, this keeps the bottom edge within 16 pixels of the limit on
    // both sides: the list must shrink enough, but not much further than needed.
    EXPECT_GT(edit.homeRect.bottom, gMenuMaxBottom - 16);
    // Separators shrink by the same factor.
    const int32_t separator = itemOf(edit, 1);
    // Command 1 marks a separator. A result of 0 would be the title and would make the height
    // check below meaningless.
    ASSERT_GT(separator, 0);
    // Heights are cut to whole pixels, not rounded. At a scale of 0.75 a separator would be 7 high
    // (from 7.5) and an ordinary item 19 (from 19.5).
    EXPECT_EQ(menuItemHeight(edit, separator), static_cast<int32_t>(10 * edit.itemScale));
    EXPECT_EQ(menuItemHeight(edit, 1), static_cast<int32_t>(26 * edit.itemScale));
    // Item 15 is the last of the sixteen. It must keep a positive height and stay within the
    // drop-down, so squeezing neither drops it nor pushes it out.
    const RenderRect last = menuItemRect(edit, 15, true);
    EXPECT_GT(last.bottom, last.top);
    EXPECT_LE(last.bottom, edit.homeRect.bottom);
    // A roomy one is not squeezed.
    gMenuMaxBottom = 2000;
    // The scale is worked out while the bar is built, so the new limit takes effect only through
    // this call.
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    EXPECT_EQ(menu(1).itemScale, 1.0f);
}

TEST_F(MenuBar, AWideDropDownShiftsInsideTheBar) {
    // Far too narrow for the titles, so drop-downs hanging from their left edges would run over
    // the right end of the bar.
    layOut(100);
    bool shifted = false;
    for (int32_t index = 0; index < 6; ++index) {
        const MenuRecord& m = menu(index);
        EXPECT_LE(m.homeRect.right, gMenuBarRect.right - 1) << index;
        // A drop-down that starts left of its title has been moved. It must then end exactly one
        // pixel inside the bar and keep its measured width, which shows it was shifted and not
        // clipped.
        if (m.homeRect.left < m.titleRect.left) {
            shifted = true;
            EXPECT_EQ(m.homeRect.right, gMenuBarRect.right - 1) << index;
            EXPECT_EQ(m.homeRect.right - m.homeRect.left, measureMenuWidth(m, 0, true)) << index;
        }
    }
    // Without this the test would also pass if no drop-down had needed shifting, and the checks
    // inside the branch would never have run.
    EXPECT_TRUE(shifted);
}

TEST_F(MenuBar, EightScriptedMenusComeBeforePanels) {
    gScriptMenuCount = 8;
    // Fills two rows for scripted menu k, the title with command 0 and one item with command 2,
    // and returns the number of rows written.
    gScriptMenuSource = [](int32_t k, MenuDefinitionRow* rows, int32_t, ScriptMenuInfo* info) {
        static const char16_t* names[8] = {u"S0", u"S1", u"S2", u"S3", u"S4", u"S5", u"S6", u"S7"};
        rows[0] = MenuDefinitionRow{names[k], u"", 0};
        rows[1] = MenuDefinitionRow{u"Run", u"", 2};
        info->noSelection = true;
        return 2;
    };
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    EXPECT_EQ(menuCount(), 21);
    // Scripted menus move slots but not indexes. Panels keeps index 4 while its record goes to
    // slot 13, because S0 to S7 take slots 4 to 11. View, which stands before them, stays in slot
    // 3.
    EXPECT_EQ(&menuAtIndex(4), &gMenus[13]);
    EXPECT_EQ(std::u16string(gMenus[13].items[0].text), u"Panels");
    EXPECT_EQ(std::u16string(gMenus[4].items[0].text), u"S0");
    // The scripted menus are indexed after the built-in ones: the first, in slot 4, has index 12
    // and the eighth, in slot 11, has index 12 + 7 = 19.
    EXPECT_EQ(gMenus[11].menuIndex, 19);
    EXPECT_GT(gMenus[12].titleRect.left, gMenus[11].titleRect.right);
    EXPECT_EQ(&menuAtIndex(3), &gMenus[3]);
    EXPECT_EQ(&menuAtIndex(12), &gMenus[4]);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

TEST_F(MenuBar, ALearnedControllerTakesTheButtonsCommandInsteadOfPlaying) {
    // Static so that a lambda without captures can write it. It is set to 0 on each run because a
    // static keeps its value when the test is repeated.
    static int32_t assigned = 0;
    assigned = 0;
    gMenuHooks.midiLearnState = [] { return 2; };
    gMenuHooks.learnedController = [] { return 5; };
    gMenuHooks.assignLearnedController = [](int32_t command) { assigned = command; };
    // Index 8 is the play button, whose command is 257. In learn state 2 with a controller at hand
    // the command goes to the assignment, and playback must not start.
    runMenuCommand(menu(8), 0, 0, false);
    EXPECT_EQ(assigned, 257);
    EXPECT_FALSE(isPlaying(true, nullptr, nullptr, nullptr));
    // No controller learned yet (255) or learn state 1: nothing.
    assigned = 0;
    // The two refusals are tried one at a time: first no controller in the right state, then a
    // controller in the wrong state. Each condition is thus shown to block the assignment by
    // itself.
    gMenuHooks.learnedController = [] { return 255; };
    runMenuCommand(menu(8), 0, 0, false);
    gMenuHooks.learnedController = [] { return 5; };
    gMenuHooks.midiLearnState = [] { return 1; };
    runMenuCommand(menu(8), 0, 0, false);
    EXPECT_EQ(assigned, 0);
}

TEST_F(MenuBar, StopWhileIdleDoesNothing) {
    // Records itself so that the empty gCalls below proves an idle stop does not reach the
    // recording code.
    gMenuHooks.stopInputRecording = [](bool, bool, bool) { record("stopInputRecording"); };
    // True means the command was recognised as a transport command, even though there was nothing
    // to stop. The false results for 254 and 263 mark commands the transport does not take.
    EXPECT_TRUE(runTransportCommand(256));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_FALSE(isPlaying(true, nullptr, nullptr, nullptr));
    EXPECT_FALSE(runTransportCommand(254));
    EXPECT_FALSE(runTransportCommand(263));
}

TEST_F(MenuBar, PendingControllerCommandsOutsideTheTransportAreDiscarded) {
    gMenuHooks.runChangeTempoScript = [](float) { record("tempo"); };
    struct Case {
        uint32_t pending;
        bool runs;
    };
    // 261 is the one command here that belongs to the transport, and it shows itself through the
    // tempo hook. 0 means nothing is pending.
    for (const Case c : {Case{254, false}, Case{263, false}, Case{0, false}, Case{261, true}}) {
        gCalls.clear();
        gPendingTransportCommand = c.pending;
        runPendingTransportCommand();
        // The pending value goes back to 0 whether or not the command ran, so a discarded one is
        // not tried again on the next call.
        EXPECT_EQ(gPendingTransportCommand.load(), 0u) << c.pending;
        EXPECT_EQ(!gCalls.empty(), c.runs) << c.pending;
    }
}

TEST_F(MenuBar, SonoforgeOffKeepsItsWindowsWhileItsToolIsActive) {
    static std::vector<bool> shows;
    shows.clear();
    gMenuHooks.showScriptWindows = [](const char16_t*, bool show) { shows.push_back(show); };
    struct Case {
        int32_t shown;
        int32_t toolActive;
        bool show;
    };
    // Windows are hidden in one case out of four: they were shown and the tool is not active. With
    // the tool active, switching off still asks for them to be shown.
    for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 0, true}, Case{0, 1, true}}) {
        shows.clear();
        gSonoforgeShown = c.shown;
        gSonoforgeToolActive = c.toolActive;
        runViewMenuCommand(363);
        ASSERT_EQ(shows.size(), 1u);
        EXPECT_EQ(shows[0], c.show) << c.shown << c.toolActive;
        // The shown flag flips in every case, including the one where the windows stay because of
        // the tool. Flag and windows can therefore differ.
        EXPECT_EQ(gSonoforgeShown.load(), 1 - c.shown);
    }
}

// Every item of every menu runs its operation or names itself.
TEST_F(MenuBar, EveryItemRunsItsOperationOrNamesItself) {
    gMenuHooks.requestClose = [] {
        record("requestClose");
        return false;
    };
    gMenuHooks.cancelAllZelling = [] {
        record("cancelAllZelling");
        return true;
    };
    gMenuHooks.togglePanelByType = [](int32_t) { record("togglePanel"); };
    gMenuHooks.showScriptWindows = [](const char16_t*, bool) { record("showScriptWindows"); };
    // Does its job silently. Recording a name here could take the first place in gCalls, which is
    // the entry the loop compares.
    gMenuHooks.refreshHarmonicEditor = [] {};
    // Each row names the trace a command should leave. A row with none, such as 408 or 152, checks
    // just that a menu holds the command and that running it returns.
    struct Case {
        int32_t command;
        const char* call;         // a hook recorded, or nullptr
        const char16_t* box;      // the box shown, or nullptr
        int32_t editCode;         // the editor code it runs, or 0
    };
    const Case cases[] = {
        {401, nullptr, u"Open is not available yet.", 0},
        {408, nullptr, nullptr, 0},   // closeZel of no Zel: nothing
        {404, nullptr, u"Save is not available yet.", 0},
        {405, nullptr, u"Save Copy is not available yet.", 0},
        {402, nullptr, u"Export is not available yet.", 0},
        {407, nullptr, u"Update Source is not available yet.", 0},
        {403, "cancelAllZelling", nullptr, 0},
        {158, "requestClose", nullptr, 0},
        {252, nullptr, nullptr, 602},
        {253, nullptr, nullptr, 601},
        {265, nullptr, u"Reset Selection is not available yet.", 0},
        {263, nullptr, u"Reset Zel is not available yet.", 0},
        {500, nullptr, nullptr, 600},
        {250, nullptr, nullptr, 579},
        {501, nullptr, nullptr, 598},
        {513, nullptr, nullptr, 1622},
        {264, nullptr, nullptr, 580},
        {251, nullptr, nullptr, 127},
        {502, nullptr, nullptr, 577},
        {510, nullptr, nullptr, 1601},
        {512, nullptr, nullptr, 2625},
        {514, nullptr, nullptr, 76},
        {504, nullptr, nullptr, 583},
        {505, nullptr, nullptr, 1607},
        {503, nullptr, nullptr, 586},
        {518, nullptr, nullptr, 1610},
        {515, nullptr, nullptr, 2130},
        {350, "togglePanel", nullptr, 0},
        {364, "togglePanel", nullptr, 0},
        {363, "showScriptWindows", nullptr, 0},
        {152, nullptr, nullptr, 0},
        {161, "shell", nullptr, 0},
        {153, "shell", nullptr, 0},
        {160, "shell", nullptr, 0},
        {200, "shell", nullptr, 0},
        {204, "shell", nullptr, 0},
        {205, "shell", nullptr, 0},
        {202, "shell", nullptr, 0},
        {203, "shell", nullptr, 0},
    };
    // Calls and boxes are emptied for each command, so a trace left by the previous one cannot
    // satisfy this one.
    for (const Case& c : cases) {
        gCalls.clear();
        static_cast<HeadlessUiHost&>(uiHost()).clear();
        int32_t found = -1;
        for (int32_t index = 0; index < 6 && found < 0; ++index) {
            MenuRecord& m = menu(index);
            const int32_t item = itemOf(m, c.command);
            if (item > 0 && (c.command != 1)) {
                found = index;
                // Many of these items are disabled in this state, the document items for lack of a
                // Zel for example, and a disabled item does not run. Clearing the flags lets the
                // command through.
                m.items[item].flags = 0;
                runMenuCommand(m, item, 0, false);
            }
        }
        // Fails when none of the six drop-downs holds the command, which catches a row that was
        // removed or renumbered.
        ASSERT_GE(found, 0) << c.command;
        if (c.call != nullptr) {
            ASSERT_FALSE(gCalls.empty()) << c.command;
            EXPECT_EQ(gCalls[0], c.call) << c.command;
        }
        if (c.box != nullptr) {
            EXPECT_EQ(lastBox(), c.box) << c.command;
        }
        if (c.editCode != 0) {
            // Compares the mapping from menu command to editor code. It does not look at what the
            // edit did.
            EXPECT_EQ(editCodeOfCommand(c.command), c.editCode) << c.command;
        }
    }
    // The View options flip and the About screen shows.
    const uint8_t barlines = gStatusValues.barlines;
    // Run twice so that the option is seen to change and to come back, leaving the status value as
    // it was found.
    runViewMenuCommand(300);
    EXPECT_NE(gStatusValues.barlines, barlines);
    runViewMenuCommand(300);
    EXPECT_EQ(gStatusValues.barlines, barlines);
    runHelpMenuCommand(156);
    EXPECT_GE(gAboutShownAt.load(), 0);
}

// The Audio menu reaches the Transfer Harmonics tool: its item selects and
// leaves tool 512, the steps wait for the tool, a selection or a pending
// transfer, and four items name the direction of the pending transfer.
TEST_F(MenuBar, TheTransferHarmonicsItemsFollowTheToolAndTheTransfer) {
    installInteractiveHelpHooks(nullptr);
    MenuRecord& audio = menu(2);
    const int32_t tool = itemOf(audio, kTransferToolCommand);
    ASSERT_GT(tool, 0);
    updateMenuItems(-1, true);
    // The mask leaves the check mark out on purpose: the item must offer a box and be enabled,
    // whatever its mark.
    EXPECT_EQ(audio.items[tool].flags.load() & (kMenuItemCheckBox | kMenuItemDisabled), kMenuItemCheckBox);
    // Covers every command from 600 to 613. Each must stand below the tool item and start out
    // disabled, since the tool is not active yet.
    for (int32_t command = 600; command <= 613; ++command) {
        const int32_t item = itemOf(audio, command);
        ASSERT_GT(item, tool) << command;
        EXPECT_NE(audio.items[item].flags.load() & kMenuItemDisabled, 0) << command;
    }
    // The same item works as a switch: here it selects tool 512, and at the end of the test it
    // returns to tool 4.
    runMenuCommand(audio, tool, 0, false);
    EXPECT_EQ(gToolMode.load(), 512);
    updateMenuItems(-1, true);
    EXPECT_NE(audio.items[tool].flags.load() & kMenuItemChecked, 0);
    // No selected notes: nothing to choose a direction for yet.
    EXPECT_EQ(menuCommandState(600), kCommandDisabled);

    struct Case {
        int32_t state;   // 0 none, 1 forward, 2 backward pending
        const char16_t* texts[4];
        int32_t steps;   // the state of 604-611 and 613
    };
    // States 0 and 1 share their texts and differ in whether the steps are enabled. Only state 2,
    // the backward transfer, renames items 608 to 611.
    const Case cases[] = {
        {0, {u"From New Note", u"To New Note", u"All From New Note", u"All To New Note"}, kCommandDisabled},
        {1, {u"From New Note", u"To New Note", u"All From New Note", u"All To New Note"}, kCommandEnabled},
        {2, {u"To Percussion", u"From Percussion", u"All To Percussion", u"All From Percussion"}, kCommandEnabled},
    };
    char16_t key[64];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The pending state is written directly, so the menu can be checked without notes or a
        // real transfer.
        gTransferStep.transferState = c.state;
        updateMenuItems(-1, true);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(std::u16string(audio.items[itemOf(audio, 608 + k)].text), c.texts[k]);
        }
        // A sample from both ends of the step range, plus Finish (613). Command 612 is checked
        // apart because it stays disabled in all three states.
        for (int32_t command : {604, 607, 608, 611, 613}) {
            EXPECT_EQ(menuCommandState(command), c.steps) << command;
        }
        EXPECT_EQ(menuCommandState(612), kCommandDisabled);
        // The help key must follow the text: 608 looks up the percussion entry while a backward
        // transfer is pending and the new-note entry otherwise.
        ASSERT_TRUE(helpKeyForCommand(key, 608));
        EXPECT_EQ(std::u16string(key), c.state == 2 ? u"MENUBAR_HARMONICTRANSFER_TO_PERCUSSION"
                                                    : u"MENUBAR_HARMONICTRANSFER_FROM_NEW_NOTE");
    }
    // Finish ends the pending transfer, and the open menu greys the steps
    // and names the new-note direction again; the tool item leaves the tool.
    runMenuCommand(audio, itemOf(audio, 613), 0, false);
    // The last case left a backward transfer pending, which is what Finish ends. No
    // updateMenuItems call follows, so the flags and text checked next show that running the
    // command refreshed the menu itself.
    EXPECT_FALSE(transferBackwardPending());
    EXPECT_NE(audio.items[itemOf(audio, 604)].flags.load() & kMenuItemDisabled, 0);
    EXPECT_EQ(std::u16string(audio.items[itemOf(audio, 608)].text), u"From New Note");
    runMenuCommand(audio, tool, 0, false);
    EXPECT_EQ(gToolMode.load(), 4);
    // The transfer state is global, so it is cleared here for the tests that follow.
    gTransferStep.transferState = 0;
    resetInteractiveHelp();
}

TEST_F(MenuBar, ADisabledItemDoesNotRun) {
    MenuRecord& file = menu(0);
    const int32_t item = itemOf(file, 401);
    file.items[item].flags = kMenuItemDisabled;
    // Command 401 shows a box when it does run, as other tests here check, so the absence of a box
    // means the disabled flag stopped it.
    runMenuCommand(file, item, 0, false);
    EXPECT_TRUE(freshUiHostBoxes().empty());
}

// ---------------------------------------------------------------------------
// Texts and states
// ---------------------------------------------------------------------------

TEST_F(MenuBar, SnapToSemitonesIsDisabledInTheUnpitchedTool) {
    gStatusValues.semitoneGuides = 1;
    gToolMode = 64;
    // Two things must hold for snapping to be available: the semitone guides are on and the tool
    // is not 64. Each is taken away in turn.
    EXPECT_EQ(menuCommandState(310), kCommandDisabled);
    gToolMode = 4;
    EXPECT_NE(menuCommandState(310), kCommandDisabled);
    gStatusValues.semitoneGuides = 0;
    EXPECT_EQ(menuCommandState(310), kCommandDisabled);
    gStatusValues.semitoneGuides = 1;
}

TEST_F(MenuBar, WithoutAZelTheDocumentItemsAreDisabledAndTheFieldsShowDefaults) {
    for (int32_t command : {408, 404, 405, 402}) {
        EXPECT_EQ(menuCommandState(command), kCommandDisabled) << command;
        const int32_t item = itemOf(menu(0), command);
        // Checks the flags as well as the computed state. They were set when SetUp built the bar,
        // with no refresh in between.
        EXPECT_NE(menu(0).items[item].flags.load() & kMenuItemDisabled, 0) << command;
    }
    char16_t text[64];
    tempoFieldText(text, 64);
    EXPECT_EQ(std::u16string(text), u"120 BPM");
    timeSignatureFieldText(text, 64);
    EXPECT_EQ(std::u16string(text), u"4/4");
}

// The display thread draws the tempo and time-signature fields while another
// thread writes what they show (a Zel being made, bars laid out): a field
// never reads what another thread holds, and shows its last text meanwhile.
TEST_F(MenuBar, TheTempoAndSignatureFieldsKeepTheirLastTextWhileAnotherThreadHoldsTheirData) {
    // The lock is a pointer to the global pointer and is followed only when the thread locks, so
    // the mutex in place at that moment is used. The other members are plain function pointers,
    // which lambdas without captures convert to.
    struct Case {
        const char* name;
        ProgramMutex** lock;
        void (*field)(char16_t*, int32_t);
        void (*change)();
        std::u16string before;
        std::u16string after;
    };
    const Case cases[] = {
        {"tempo", &gZelListMutex, tempoFieldText, [] { gZelList[0].tempo = 140.0f; }, u"96 BPM", u"140 BPM"},
        {"time signature", &gTrackDataMutex, timeSignatureFieldText,
         [] {
             gTracks[0].timeSigNumerator = 6;
             gTracks[0].timeSigDenominator = 8;
         },
         u"3/4", u"6/8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is set before the list is resized, and the entry is initialised before its
        // tempo is written, so the 96 is not overwritten by the set-up.
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        gZelList[0].tempo = 96.0f;
        gCurrentZelRow = 0;
        gTrackCount = 1;
        gCurrentTrack = 0;
        gTracks[0].timeSigNumerator = 3;
        gTracks[0].timeSigDenominator = 4;
        char16_t text[64];
        // This reading, with the lock free, gives the field the text it has to fall back on later.
        c.field(text, 64);
        EXPECT_EQ(std::u16string(text), c.before);
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread owner([&] {
            (*c.lock)->lock();
            // The new values are written before held is set. When the field is read under the lock
            // the data has therefore already changed, and showing the old text proves it did not
            // look.
            c.change();
            held = true;
            while (!release) {
                std::this_thread::yield();
            }
            (*c.lock)->unlock();
        });
        // Waits until the other thread really owns the lock. Otherwise the field might be read
        // before the change and pass for the wrong reason.
        while (!held) {
            std::this_thread::yield();
        }
        // The lock is released only after this call returns, so a field that waited for it would
        // hang the test here.
        c.field(text, 64);
        EXPECT_EQ(std::u16string(text), c.before);
        release = true;
        owner.join();
        // With the lock free again the field must pick up the change, so the kept text is a
        // stopgap and not a permanent value.
        c.field(text, 64);
        EXPECT_EQ(std::u16string(text), c.after);
        // Tracks and the Zel list are global: the signature returns to 4/4, no track is current
        // and the list is emptied before the next case or test.
        gTracks[0].timeSigNumerator = 4;
        gTracks[0].timeSigDenominator = 4;
        gCurrentTrack = -1;
        gTrackCount = 0;
        resetZelListState();
    }
}

TEST_F(MenuBar, ALongLayerTypeNameIsCutTo63CharactersAndAnEllipsis) {
    const std::u16string name(70, u'x');
    char16_t text[kMenuTextLength];
    moveToLayerText(name.c_str(), text, kMenuTextLength);
    // Seventy characters become 63 plus the ellipsis, 64 in all. The 64-character name further
    // down fits that length exactly and stays whole.
    EXPECT_EQ(std::u16string(text), u"Repeat: Move Selection To '" + std::u16string(63, u'x') + u"\u2026'");
    // A null name gives the general wording, without quotation marks.
    moveToLayerText(nullptr, text, kMenuTextLength);
    EXPECT_EQ(std::u16string(text), u"Repeat: Move Selection To Layer");
    const std::u16string exact(64, u'y');
    moveToLayerText(exact.c_str(), text, kMenuTextLength);
    EXPECT_EQ(std::u16string(text), u"Repeat: Move Selection To '" + exact + u"'");
}

TEST_F(MenuBar, PasteIsDisabledAtStart) {
    EXPECT_EQ(menuCommandState(501), kCommandDisabled);
    EXPECT_EQ(menuCommandState(513), kCommandDisabled);
    EXPECT_NE(menu(1).items[itemOf(menu(1), 501)].flags.load() & kMenuItemDisabled, 0);
}

TEST_F(MenuBar, ViewAndPanelsItemsCarryTheirChecks) {
    gStatusValues.barlines = 1;
    gStatusValues.octaveGuides = 0;
    // updateMenuItems takes a position, not a menu index, so the index of View goes through
    // menuPosition first.
    updateMenuItems(menuPosition(3), true);
    const MenuRecord& view = menu(3);
    EXPECT_NE(view.items[itemOf(view, 300)].flags.load() & kMenuItemChecked, 0);
    // An option that is off keeps its check box and loses only the mark, so the two flags are
    // tested apart.
    EXPECT_NE(view.items[itemOf(view, 303)].flags.load() & kMenuItemCheckBox, 0);
    EXPECT_EQ(view.items[itemOf(view, 303)].flags.load() & kMenuItemChecked, 0);
    // Tool 64 changes the wording of the guide items to frequencies. The texts are rewritten by
    // the refresh, so it has to follow the change of tool.
    gToolMode = 64;
    updateMenuItems(menuPosition(3), true);
    EXPECT_EQ(std::u16string(view.items[itemOf(view, 302)].text), u"Sub-1kHz Guides");
    EXPECT_EQ(std::u16string(view.items[itemOf(view, 303)].text), u"1kHz Guides");
}

// ---------------------------------------------------------------------------
// Pointer input
// ---------------------------------------------------------------------------

class MenuPointer : public MenuBar {
protected:
    // Old hovers are cleared first so that the result depends on this title alone. The point lies
    // just inside the title's top left corner.
    static void hoverTitle(int32_t index) {
        clearMenuHovers();
        const RenderRect& t = menu(index).titleRect;
        EXPECT_TRUE(hoverMenuBar(t.left + 2, t.top + 5, false, 3));
    }
    // Hovers before pressing, as a real pointer would. With another menu open, the hover alone
    // already switches to this title.
    static void press(int32_t index) {
        hoverTitle(index);
        const RenderRect& t = menu(index).titleRect;
        EXPECT_TRUE(menuBarMouse(t.left + 2, t.top + 5, false, false, 3));
    }
    // The pointer inside the open drop-down over an item.
    static void hoverItem(MenuRecord& m, int32_t item) {
        clearMenuHovers();
        const RenderRect r = menuItemRect(m, item, false);
        // Dates the opening half a second back. The drop-down takes 10 centiseconds to unroll, so
        // it is fully open and the item can be hit.
        m.openTime = clockCentiseconds() - 50;
        EXPECT_TRUE(hoverOpenMenus(r.left + 3, r.top + 3, 0));
    }
};

TEST_F(MenuPointer, ADisabledTitleDoesNotOpenUnlessLearning) {
    menu(2).enabled = 0;
    hoverTitle(2);
    const RenderRect& t = menu(2).titleRect;
    // False means the press was not taken, so the caller may pass it on to whatever else handles
    // the pointer.
    EXPECT_FALSE(menuBarMouse(t.left + 2, t.top + 5, false, false, 3));
    EXPECT_FALSE(isAnyMenuOpen(false));
    // A disabled transport button's title still runs its learn assignment.
    static int32_t assigned = 0;
    gMenuHooks.midiLearnState = [] { return 2; };
    gMenuHooks.learnedController = [] { return 3; };
    gMenuHooks.assignLearnedController = [](int32_t command) { assigned = command; };
    // The same disabled state as above, but in learn state 2 the press is taken and assigns
    // command 257, since assigning does not need the button to be usable.
    menu(8).enabled = 0;
    hoverTitle(8);
    const RenderRect& play = menu(8).titleRect;
    EXPECT_TRUE(menuBarMouse(play.left + 2, play.top + 5, false, false, 3));
    EXPECT_EQ(assigned, 257);
}

TEST_F(MenuPointer, AReleaseOnASeparatorOrADisabledItemKeepsTheMenuOpen) {
    press(0);
    MenuRecord& file = menu(0);
    ASSERT_GE(file.openTime.load(), 0);
    for (int32_t command : {1, 401}) {
        const int32_t item = itemOf(file, command);
        hoverItem(file, item);
        // The separator gets no flags at all, so what keeps the menu open there is its being a
        // separator and not a disabled mark.
        file.items[item].flags = command == 1 ? 0 : kMenuItemDisabled;
        ASSERT_EQ(file.hoveredItem.load(), item);
        // A release acts on the item hovered last and not on its own coordinates, which is why 0,
        // 0 will do here.
        EXPECT_TRUE(menuBarMouse(0, 0, false, true, 3)) << command;
        EXPECT_GE(file.openTime.load(), 0) << command;
    }
    EXPECT_TRUE(freshUiHostBoxes().empty());
    // An enabled item closes the menus and runs.
    const int32_t open = itemOf(file, 401);
    file.items[open].flags = 0;
    hoverItem(file, open);
    EXPECT_TRUE(menuBarMouse(0, 0, false, true, 3));
    // A negative openTime means closed, and 0 or more means open since that time.
    EXPECT_LT(file.openTime.load(), 0);
    EXPECT_EQ(lastBox(), u"Open is not available yet.");
}

TEST_F(MenuPointer, HoveringAnotherTitleSwitchesAndAButtonCloses) {
    press(0);
    EXPECT_GE(menu(0).openTime.load(), 0);
    // No press is needed here: while one menu is open, moving to another title closes it and opens
    // the other. With nothing open, a hover opens nothing.
    hoverTitle(1);
    EXPECT_LT(menu(0).openTime.load(), 0);
    EXPECT_GE(menu(1).openTime.load(), 0);
    hoverTitle(7);
    EXPECT_FALSE(isAnyMenuOpen(false));
}

TEST_F(MenuPointer, APressOutsideClosesTheOpenMenuAndIsTaken) {
    press(0);
    clearMenuHovers();
    // The point lies in the editor area, away from the bar and the drop-down. This press only
    // closes the menu and is used up; the same press again finds nothing open and is refused.
    EXPECT_TRUE(menuBarMouse(600, 500, false, false, 3));
    EXPECT_FALSE(isAnyMenuOpen(false));
    // With nothing open the press goes on.
    EXPECT_FALSE(menuBarMouse(600, 500, false, false, 3));
}

// The display thread's pacing asks when the open drop-down's texts are due
// while the main thread opens and closes the menus.
TEST_F(MenuPointer, TheTextsTimeIsAskedWhileMenusOpenAndClose) {
    createProgramMutexes();   // those start-up makes (kept: they are made once)
    std::atomic<bool> stop{false};
    std::atomic<int32_t> asked{0};
    std::thread display([&] {
        while (!stop.load()) {
            (void)dropDownTextsDue();
            // Counted so that the main loop can go on until the other thread has asked at least
            // 200 times, however slowly it gets started.
            ++asked;
        }
    });
    // Until both sides have done their part many times over.
    for (int32_t round = 0; round < 200 || asked.load() < 200; ++round) {
        // The first press opens the title and the second closes it again, so each round ends with
        // nothing open while the rounds go through three menus.
        press(round % 3);
        press(round % 3);
    }
    stop = true;
    display.join();
    EXPECT_FALSE(isAnyMenuOpen(false));
    // With no drop-down open there is no time at which texts are due, and the answer is -1.
    EXPECT_EQ(dropDownTextsDue(), -1);
}

TEST_F(MenuPointer, ASecondPressOnAnOpenTitleClosesIt) {
    press(3);
    EXPECT_GE(menu(3).openTime.load(), 0);
    // The hover inside press leaves the menu open because it is on its own title, so it is the
    // press itself that closes it.
    press(3);
    EXPECT_FALSE(isAnyMenuOpen(false));
}

TEST_F(MenuPointer, TheRecordMeterBandUnderThePointer) {
    const RenderRect t = menu(9).titleRect;
    clearMenuHovers();
    (void)hoverMenuBar(t.right + 18 + 29 * 5 + 1, t.top + 5, true, 3);
    // The meter starts 18 pixels right of the record button and its bands are 5 wide. The pointer
    // is 29 * 5 + 1 = 146 pixels into it, and 146 / 5 gives band 29.
    EXPECT_EQ(gRecordMeterBand.load(), 29);
    (void)hoverMenuBar(t.right + 18 + 2, t.top + 5, false, 3);
    // This point is inside band 0, yet the result is -1: with the third argument false no band is
    // reported, wherever the pointer is.
    EXPECT_EQ(gRecordMeterBand.load(), -1);
}

// ---------------------------------------------------------------------------
// Drawing's timings and read-outs
// ---------------------------------------------------------------------------

TEST(MenuDrawing, TheDropDownUnrollsOverATenthOfASecond) {
    struct Case {
        int32_t elapsed;
        int32_t height;
    };
    // Growth is linear in centiseconds: 200 * 5 / 10 = 100 and 200 * 9 / 10 = 180. A negative time
    // gives 0, and anything from 10 on gives the full height.
    for (const Case c : {Case{-3, 0}, Case{0, 0}, Case{5, 100}, Case{9, 180}, Case{10, 200}, Case{40, 200}}) {
        EXPECT_EQ(unrolledHeight(200, c.elapsed), c.height) << c.elapsed;
    }
}

TEST(MenuDrawing, MeterBandReadouts) {
    struct Case {
        int32_t band;
        const char16_t* text;
    };
    // Low bands read in Hz and higher ones in whole kHz. Bands 28 and 29 both read 23 kHz, so the
    // text alone does not identify a band.
    for (const Case c : {Case{0, u"30 Hz"}, Case{4, u"150 Hz"}, Case{13, u"2 kHz"}, Case{28, u"23 kHz"},
                         Case{29, u"23 kHz"}}) {
        char16_t text[32];
        meterBandText(c.band, text, 32);
        EXPECT_EQ(std::u16string(text), c.text) << c.band;
    }
}

}  // namespace
