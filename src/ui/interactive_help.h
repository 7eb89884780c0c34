// Interactive help: the help file "InteractiveHelp.txt" of the resources
// folder read into a table of keyed texts, the text for what lies under the
// pointer drawn into the Help panel (type 12), the help window's size, the
// help keys of the menu commands and popup items, and the rules that choose
// the key under the pointer.
// Owns gHelpEntries (filled once at start-up before the display thread runs,
// read without a lock afterwards) and gScriptHelpText (guarded by its own
// lock; readers take copies).
// Uses: panels.h, menu.h, popup_menu.h, the view's and the frame's hover state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/panels.h"

constexpr int32_t kHelpKeyLength = 64;        // units with the terminator
constexpr int32_t kHelpTextMaxLength = 1535;  // units without the terminator
constexpr int32_t kScriptHelpTextLength = 1024;

struct HelpEntry {
    char16_t key[kHelpKeyLength];
    char16_t* text;   // owned, terminated
};

extern HelpEntry* gHelpEntries;
extern int32_t gHelpEntryCount;

// Reading. parseInteractiveHelp fills the table from a file's bytes (16-bit
// units after a byte-order mark, else one character per byte); on a fault
// the table stays empty and *message names it (nullptr when all went well).
bool parseInteractiveHelp(const uint8_t* data, size_t size, const char16_t** message);
// Reads the resources folder's file; a missing file or a Japanese user
// interface leaves the table empty without a message, a malformed file
// shows its message once.
void loadInteractiveHelp();
void freeInteractiveHelp();
// The entry's text for a key (case ignored, first match), nullptr none.
const char16_t* findHelpText(const char16_t* key);
// The text as drawn: no-break spaces after full stops.
std::u16string prepareHelpText(const char16_t* text);

// The panel and the window size.
bool buildHelpPanelRows(SidePanel* panel);
void drawInteractiveHelp(int32_t now);
void helpWindowSize(int32_t clientWidth, int32_t clientHeight, int32_t* width, int32_t* height);
bool layoutHelpWindow();
void toggleInteractiveHelp();

// A script's own help text (empty clears it); returns whether help is shown.
bool setScriptHelpText(const char16_t* text);
// A copy of the script's text, empty none.
std::u16string scriptHelpText();

// Keys (interactive_help_keys.cpp).
bool helpKeyForCommand(char16_t* key, int32_t command);
// The key of a popup menu item (type, item id); false when it has none.
bool popupItemHelpKey(int32_t type, int32_t item, char16_t* key);
// What lies under the pointer: the text to show, or empty.
std::u16string helpTextUnderPointer();

// State that lives in areas not linked here; nullptr does
// the default beside each.
struct HelpStateHooks {
    bool (*transferBackwardPending)() = nullptr;                   // false
    // Copies of the help text of the scripted menu item under the pointer
    // and of the Sonoforge script's item n (1-based); false none.
    bool (*scriptMenuHelpText)(char16_t* out, int32_t count) = nullptr;                // none
    bool (*sonoforgeItemHelp)(int32_t item, char16_t* out, int32_t count) = nullptr;   // none
    bool (*pointerInMainWindow)() = nullptr;                       // true
    bool (*playButtonHovered)() = nullptr;                         // false
    bool (*keyboardHovered)() = nullptr;                           // false
    bool (*keyboardGripHovered)() = nullptr;                       // false
    bool (*topSectionHovered)() = nullptr;                         // false
    // The effect overlay's own key, nullptr none.
    const char16_t* (*effectHandleHelpKey)() = nullptr;            // none
    int32_t (*hoveredChordBlock)() = nullptr;                      // -1
    // Grouped audio under the pointer (0 none) and its edges (1 start, 2 end).
    int32_t (*hoveredGroupEdge)(bool* any) = nullptr;              // none
    bool (*scriptToolbarHovered)() = nullptr;                      // false
    // The loop strip while a note drag is over it: -1 not over; else the
    // strip's Zel row and the bar and gap under the pointer.
    bool (*loopStripDrag)(int32_t* zelRow, int32_t* bar, int32_t* gap) = nullptr;   // not over
};
extern HelpStateHooks gHelpStateHooks;

struct AppPanelHooks;
// The reader at start-up, the drawing and the window size in the frame painter.
void installInteractiveHelpHooks(AppPanelHooks* app);
// Tests: the table, the script text and the hooks to their start.
void resetInteractiveHelp();
