// What each item of the menu bar does: the four runners, the transport
// buttons and fields, and the small operations they and others call.
#include <algorithm>

#include "analysis/timbre_analysis.h"
#include "audio/audio.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/harmonic_transfer.h"
#include "editing/scales.h"
#include "editing/transfer_tool.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/panels.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"
#include "view/view.h"

// Command 363 in runViewMenuCommand turns this between 0 and 1 and writes the same value to
// gStatusValues.sonoforgeShown, so a change made elsewhere has to keep the two equal.
std::atomic<int32_t> gSonoforgeShown{0};
// While this is nonzero, switching gSonoforgeShown to 0 does not hide the windows;
// runViewMenuCommand only reads it.
std::atomic<int32_t> gSonoforgeToolActive{0};
std::atomic<int32_t> gModalDialogOpen{0};
// A mailbox with one place, where 0 means empty. runPendingTransportCommand takes the value out,
// and a command stored before the previous one was taken replaces it.
std::atomic<uint32_t> gPendingTransportCommand{0};
// Index for menuAtIndex, or -1 while there is nothing for repeatLastEffect to repeat.
int32_t gLastEffectMenu = -1;
// Both stamps stay at -1 until showAboutScreen takes them, one in hundredths of a second and one
// in milliseconds.
std::atomic<int32_t> gAboutShownAt{-1};
std::atomic<int32_t> gAboutShownAtMs{-1};
// These three hold the tool mode found when their tool was switched on, and go back to 4 when it
// is switched off.
int32_t gToolBeforeSplit = 4;
int32_t gToolBeforeJoin = 4;
int32_t gToolBeforeUnpitched = 4;
// An empty hook is a normal state, so test a pointer before calling it. Depending on the command,
// the fallback is a built-in action, a message from reportUnavailable, or nothing.
MenuHooks gMenuHooks;

namespace {

// The maker's web pages, one table.
struct WebAddress {
    int32_t command;
    const char16_t* address;
};
// The order of rows is free, but a command may appear only once, since the search stops at its
// first match.
constexpr WebAddress kWebAddresses[] = {
    {161, u"https://zelt.example.org/tutorials"},
    {153, u"https://zelt.example.org/support"},
    {160, u"https://zelt.example.org/contact?form=support"},
    {200, u"https://zelt.example.org/"},
    {204, u"https://www.youtube.com/@zeltaudio"},
    {205, u"https://www.instagram.com/zeltaudio"},
    {202, u"https://www.facebook.com/zeltaudio"},
    {203, u"https://twitter.com/zeltaudio"},
    {802, u"https://zelt.example.org/zelscripts"},
};

// Edit and Audio commands: the code of their shortcut.
struct EditCode {
    int32_t command;
    int32_t code;
};
// Command 252, for example, reaches runEditCommand as code 602. No row may carry code 0, because
// editCodeOfCommand returns 0 for a command that is not listed.
constexpr EditCode kEditCodes[] = {
    {252, 602},  {253, 601},  {500, 600},  {250, 579},  {501, 598},  {513, 1622}, {264, 580},
    {251, 127},  {502, 577},  {510, 1601}, {512, 2625}, {514, 76},   {504, 583},  {505, 1607},
    {503, 586},  {518, 1610}, {515, 2130},
};

// Any nonzero byte counts as on, so a stored 5 becomes 0 and the next flip gives 1.
void flip(uint8_t& option) { option = option != 0 ? 0 : 1; }
void flip(bool& option) { option = !option; }

void activity() {
    if (gMenuHooks.noteUserActivity != nullptr) {
        gMenuHooks.noteUserActivity(false);
    }
}

// Switching off does not go back to the remembered mode: both the tool and the remembered value
// become 4.
void toggleTool(int32_t tool, int32_t& remembered, bool on) {
    if (on) {
        // Read before setToolMode runs, so that the value kept is the mode from before the switch.
        remembered = gToolMode.load();
        (void)setToolMode(tool, 0);
    } else {
        remembered = 4;
        (void)setToolMode(4, 0);
    }
    // Comes after the mode is set, so that the pointer is chosen for the new tool.
    if (gMenuHooks.choosePointerShape != nullptr) {
        gMenuHooks.choosePointerShape();
    }
}

}  // namespace

// A set hook replaces shellOpen completely: when the hook returns false, that is the result and
// shellOpen is not tried.
bool openWithShell(const char16_t* target) {
    return gMenuHooks.openInShell != nullptr ? gMenuHooks.openInShell(target) : shellOpen(target);
}

void reportUnavailable(const char16_t* name) {
    char16_t text[256];
    unavailableCommandText(name, text, 256);
    showMessageBox(0, text);
}

// The result points to a string literal, so the caller must not free it. Null means the command
// has no page, and runHelpMenuCommand then does nothing.
const char16_t* helpWebAddress(int32_t command) {
    for (const WebAddress& entry : kWebAddresses) {
        if (entry.command == command) {
            return entry.address;
        }
    }
    return nullptr;
}

int32_t editCodeOfCommand(int32_t command) {
    for (const EditCode& entry : kEditCodes) {
        if (entry.command == command) {
            return entry.code;
        }
    }
    return 0;
}

// The runner is chosen by menuIndex, not by the menu's place in the bar. ZelScripts and script
// menus are handed the item number, the fixed menus the item's command. The disabled flag is not
// looked at here for the first two kinds.
void runMenuCommand(MenuRecord& menu, int32_t item, int32_t, bool) {
    // Has to come before items[item] is read; an item out of range is dropped without a message.
    if (item < 0 || item >= static_cast<int32_t>(menu.itemCount)) {
        return;
    }
    const int32_t index = menu.menuIndex;
    const int32_t command = menu.items[item].command;
    // Tested before the kFixedMenuCount comparison, so that this menu reaches its own runner
    // whichever side of that limit its index lies on.
    if (index == kZelScriptsMenuIndex) {
        runZelScriptsMenuItem(menu, item);
        return;
    }
    if (index >= kFixedMenuCount) {
        if (gMenuHooks.runScriptMenuItem != nullptr) {
            gMenuHooks.runScriptMenuItem(index, item);
        }
        return;
    }
    const bool disabled = (menu.items[item].flags.load() & kMenuItemDisabled) != 0;
    // These menus look at the item's flag alone; menu.enabled is consulted only for the transport
    // menus further down.
    if (index <= 5) {
        if (disabled) {
            return;
        }
        switch (index) {
            case 0: runFileMenuCommand(command); break;
            case 1:
            case 2: runEditMenuCommand(command); break;
            case 3:
            case 4: runViewMenuCommand(command); break;
            default: runHelpMenuCommand(command); break;
        }
        return;
    }
    // Without the hook the state is 0 and the click runs its command. In any other state the click
    // can at most assign a controller and the command does not run.
    const int32_t learn = gMenuHooks.midiLearnState != nullptr ? gMenuHooks.midiLearnState() : 0;
    if (learn == 0) {
        if (menu.enabled.load() != 0 && !disabled) {
            (void)runTransportCommand(command);
            if (menu.selectedItem != item) {
                // Taken after the command has returned and only when the selection changes, so a
                // command that opens a dialog does not run with this lock held.
                MenuDisplayLock lock;
                menu.selectedItem = item;
            }
        }
        return;
    }
    // The fallback 255 fails the test for values below 128, so a missing hook can never lead to an
    // assignment.
    const int32_t controller = gMenuHooks.learnedController != nullptr ? gMenuHooks.learnedController() : 255;
    // A selected layer blocks the assignment as well: firstSelectedLayerIndex has to answer with a
    // negative index.
    if (learn == 2 && controller < 128 && firstSelectedLayerIndex(-1) < 0 &&
        gMenuHooks.assignLearnedController != nullptr) {
        gMenuHooks.assignLearnedController(command);
    }
}

// With an empty hook, opening, saving, exporting and updating the source report themselves as
// unavailable, while 403 and 158 do nothing. An unknown id is ignored.
void runFileMenuCommand(int32_t id) {
    switch (id) {
        case 400: (void)createZel(nullptr, true, false, false); break;
        case 401:
            if (gMenuHooks.showOpenFilesDialog != nullptr) {
                gMenuHooks.showOpenFilesDialog();
            } else {
                reportUnavailable(u"Open");
            }
            break;
        case 408: closeZel(gCurrentZelRow, false, true); break;
        case 404:
            if (gMenuHooks.saveCurrentZel != nullptr) {
                gMenuHooks.saveCurrentZel();
            } else {
                reportUnavailable(u"Save");
            }
            break;
        case 405:
            if (gMenuHooks.showSaveZelAsDialog != nullptr) {
                gMenuHooks.showSaveZelAsDialog();
            } else {
                reportUnavailable(u"Save Copy");
            }
            break;
        case 402:
            // A script named Export goes first. The built-in dialog follows only if the hook is
            // missing or returns false.
            if (gMenuHooks.runScriptByName != nullptr && gMenuHooks.runScriptByName(u"Export")) {
                break;
            }
            if (gMenuHooks.showExportDialog != nullptr) {
                gMenuHooks.showExportDialog(gCurrentZelRow, true);
            } else {
                reportUnavailable(u"Export");
            }
            break;
        case 407:
            if (gMenuHooks.updateSourceInDaw != nullptr) {
                (void)gMenuHooks.updateSourceInDaw(gCurrentZelRow);
            } else {
                reportUnavailable(u"Update Source");
            }
            break;
        case 406: (void)showPlaybackOptionsDialog(); break;
        case 403:
            if (gMenuHooks.cancelAllZelling != nullptr) {
                (void)gMenuHooks.cancelAllZelling();
            }
            break;
        case 158:
            if (gMenuHooks.requestClose != nullptr) {
                (void)gMenuHooks.requestClose();
            }
            break;
        default: break;
    }
}

// An id is tried in three steps: the cases of the switch, then the harmonic transfer commands,
// then the table of shortcut codes. The first step that knows it ends the search.
void runEditMenuCommand(int32_t id) {
    switch (id) {
        case 265:
            if (gMenuHooks.resetSelectionWorkspace != nullptr) {
                (void)gMenuHooks.resetSelectionWorkspace();
            } else {
                reportUnavailable(u"Reset Selection");
            }
            return;
        case 263:
            if (gMenuHooks.revertToUnedited != nullptr) {
                (void)gMenuHooks.revertToUnedited();
            } else {
                reportUnavailable(u"Reset Zel");
            }
            return;
        case 508: (void)assignSelectionToCurrentInstrument(); return;
        case kTransferToolCommand:
            if (transferModeActive()) {
                leaveTransferMode();
            } else {
                enterTransferMode();
            }
            activity();
            return;
        default: break;
    }
    // True means the id was used up here, so the shortcut table is not asked for it.
    if (runHarmonicTransferCommand(id)) {
        // The steps keep the menu open: their states and texts follow at once.
        updateMenuItems(menuPosition(2), true);
        return;
    }
    const int32_t code = editCodeOfCommand(id);
    if (code != 0) {
        (void)runEditCommand(code, false);
    }
}

// Plain options are flipped first, then come the two commands 307 and 363, and what remains is
// looked up as a panel.
void runViewMenuCommand(int32_t id) {
    StatusValuesRecord& s = gStatusValues;
    // Starts as true so that a case only has to flip its value; the default branch clears it and
    // lets the id go on to the tests below the switch.
    bool option = true;
    switch (id) {
        case 313: flip(s.auditionEffects); break;
        case 300:
        case 301:
            // The conditional yields the chosen field itself, not a copy, so flip changes the
            // setting in place.
            flip(id == 300 ? s.barlines : s.beatMarkers);
            if (gMenuHooks.refreshHarmonicEditor != nullptr) {
                gMenuHooks.refreshHarmonicEditor();
            }
            break;
        case 308: flip(gViewSettings.snapToBeatMarkers); break;
        case 302: flip(s.semitoneGuides); break;
        case 310: flip(gViewSettings.snapToSemitoneGuides); break;
        case 303: flip(s.octaveGuides); break;
        case 305:
            // Of the options in this switch, only the keyboard raises this flag; a flip without it
            // would change the setting but not announce a new layout.
            gLayoutChanged = true;
            flip(s.pianoKeyboard);
            break;
        case 309: flip(s.timeGuide); break;
        case 314: flip(s.guitarChords); break;
        case 311:
            gNotesRestyled = true;
            flip(s.straightNotes);
            break;
        default: option = false; break;
    }
    if (option) {
        activity();
        return;
    }
    if (id == 307) {
        switchToPreviousZel();
        return;
    }
    if (id == 363) {
        const int32_t shown = gSonoforgeShown.load() != 0 ? 0 : 1;
        gSonoforgeShown = shown;
        gStatusValues.sonoforgeShown = static_cast<uint8_t>(shown);
        // The windows are hidden only if both values are 0. If shown goes from 1 to 0 while
        // gSonoforgeToolActive is 1, the status value becomes 0 but show stays true.
        const bool show = !(shown == 0 && gSonoforgeToolActive.load() == 0);
        if (gMenuHooks.showScriptWindows != nullptr) {
            gMenuHooks.showScriptWindows(u"Sonoforge", show);
        } else if (show) {
            reportUnavailable(u"Sonoforge");
        }
        return;
    }
    // Zero or less means the id is no panel command, and it is ignored.
    const int32_t type = panelTypeForCommand(id);
    if (type <= 0) {
        return;
    }
    if (gMenuHooks.togglePanelByType != nullptr) {
        gMenuHooks.togglePanelByType(type);
    } else {
        // Without the hook, the rows of menu definition 4 supply the name for the message, so it
        // matches the menu's text. An id without a row gives no message.
        int32_t rows = 0;
        const MenuDefinitionRow* panels = menuDefinition(4, &rows);
        for (int32_t i = 0; i < rows; ++i) {
            if (panels[i].command == id) {
                reportUnavailable(panels[i].text);
            }
        }
    }
}

void runHelpMenuCommand(int32_t id) {
    if (id == 151) {
        toggleInteractiveHelp();
        return;
    }
    if (id == 152) {
        (void)openManual();
        return;
    }
    if (id == 156) {
        showAboutScreen();
        return;
    }
    const char16_t* address = helpWebAddress(id);
    if (address != nullptr) {
        (void)openWithShell(address);
    }
}

// The result tells whether the id is a transport command, not whether it had an effect: 256
// returns true even with nothing to stop, and 263 returns false.
bool runTransportCommand(int32_t id) {
    // A missing hook counts as not recording, so 256 goes on to playback and 260 to
    // toggleRecording.
    auto recordingActive = [](bool pending, bool outside) {
        return gMenuHooks.isRecordingActive != nullptr && gMenuHooks.isRecordingActive(pending, outside);
    };
    auto stopRecording = [](bool last) {
        if (gMenuHooks.stopInputRecording != nullptr) {
            gMenuHooks.stopInputRecording(true, true, last);
        }
    };
    switch (id) {
        case 255: rewindToLoopStart(); return true;
        case 256:
            // Recording is tested before playback, so when both are active this command stops the
            // recording and makes no call to stopPlayback.
            if (recordingActive(true, false)) {
                stopRecording(false);
            } else if (isPlaybackActive(true, nullptr, nullptr)) {
                stopPlayback(false, true);
            }
            return true;
        case 257: togglePlayback(-1.0f, -1.0f, false, nullptr); return true;
        case 258: {
            // The stop comes before the loop switch is changed, so the playback that was running
            // is not carried on under the new setting.
            if (isPlaybackActive(true, nullptr, nullptr)) {
                stopPlayback(false, false);
            }
            const bool on = !gLoopRegionOn.load();
            gLoopRegionOn = on;
            // The status record holds the same switch as 0 or 1 and is written together with it.
            gStatusValues.loopPlayback = on ? 1 : 0;
            return true;
        }
        case 259: jumpToNextBar(); return true;
        case 260:
            if (recordingActive(true, true)) {
                stopRecording(true);
            } else if (gMenuHooks.toggleRecording != nullptr) {
                gMenuHooks.toggleRecording();
            } else {
                reportUnavailable(u"Record");
            }
            return true;
        case 261:
            if (gMenuHooks.runChangeTempoScript != nullptr) {
                gMenuHooks.runChangeTempoScript(-1.0f);
            } else {
                reportUnavailable(u"Change Tempo");
            }
            return true;
        case 262:
            // Raised before the branch, so it covers the message box as well as the dialog, and
            // lowered once either has returned.
            gModalDialogOpen = 1;
            if (gMenuHooks.showTimeSignatureDialog != nullptr) {
                gMenuHooks.showTimeSignatureDialog();
            } else {
                reportUnavailable(u"Time Signature");
            }
            gModalDialogOpen = 0;
            return true;
        default: return false;
    }
}

void runPendingTransportCommand() {
    // The exchange reads and clears in one step, so a command runs once, and one posted while it
    // runs waits for the next call.
    const uint32_t command = gPendingTransportCommand.exchange(0);
    // The limits are the ids that runTransportCommand knows; the empty value 0 falls outside them.
    if (command >= 255 && command <= 262) {
        (void)runTransportCommand(static_cast<int32_t>(command));
    }
}

// False if the path cannot be built, in which case nothing is opened; otherwise the result of
// openWithShell.
bool openManual() {
    char16_t path[kMaxPath];
    const char16_t* name = uiLanguage() == 2 ? u"Zelt Manual_J.pdf" : u"Zelt Manual.pdf";
    if (!resourcePath(path, name)) {
        return false;
    }
    return openWithShell(path);
}

void repeatLastEffect() {
    if (gLastEffectMenu == -1) {
        return;
    }
    MenuRecord& menu = menuAtIndex(gLastEffectMenu);
    const int32_t item = menu.selectedItem;
    // Item 0 is never repeated. With an itemCount of 5, items 1 to 4 can pass. The range is tested
    // before the flags, because the flags are read from that item.
    if (menu.enabled.load() == 0 || item == 0 || item >= static_cast<int32_t>(menu.itemCount) ||
        (menu.items[item].flags.load() & kMenuItemDisabled) != 0) {
        return;
    }
    // Goes through runMenuCommand so that a repeat is routed like a click. The last two arguments
    // are ignored there.
    runMenuCommand(menu, item, 0, false);
}

void showAboutScreen() {
    gAboutShownAt = clockCentiseconds();
    gAboutShownAtMs = clockMilliseconds();
}

// Each tool has its own remembered value, so switching one on does not overwrite what another one
// stored.
void toggleSplitTool(bool on) { toggleTool(256, gToolBeforeSplit, on); }
void toggleJoinTool(bool on) { toggleTool(128, gToolBeforeJoin, on); }
void toggleUnpitchedTool(bool on) { toggleTool(64, gToolBeforeUnpitched, on); }

void resetUndoCounter() {
    // Loaded once, so that the history test and the flag concern the same track even if the
    // current track changes meanwhile.
    const int32_t slot = gCurrentTrack.load();
    if (slot >= 0 && hasUndoHistory(slot)) {
        int32_t* flag = undoReplaceFlag(slot);
        if (flag != nullptr) {
            *flag = 0;
        }
    }
}
