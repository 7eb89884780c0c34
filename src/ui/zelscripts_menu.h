// The ZelScripts menu of the menu bar: its fixed commands (new script, the
// editor, the scripts folder, the download and forum pages) above one item
// per listed script, checked while it runs. Its rows are read again from the
// script manager each time it opens; choosing an item hands the command to
// the manager (run or stop a script, or a fixed command).
// Main thread; the drawing reads the records like every menu's.
// Uses: menu.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/menu.h"

// Commands of the menu; script items are kZelScriptsMenuScriptBase + script id.
constexpr int32_t kZelScriptsOpenFolder = 1000;
constexpr int32_t kZelScriptsNewScript = 1001;
constexpr int32_t kZelScriptsDownloads = 1002;
constexpr int32_t kZelScriptsForum = 1003;
constexpr int32_t kZelScriptsEditor = 1004;
constexpr int32_t kZelScriptsMenuScriptBase = 1100;

struct ZelScriptsMenuRow {
    std::u16string text;
    std::u16string shortcut;
    int32_t command = 0;
};

// What the script manager tells and does for the menu; nullptr does the
// default beside each.
struct ZelScriptsMenuHooks {
    // The listed scripts (the menu sorts them by name): name, shortcut text, base + id.
    void (*listScripts)(std::vector<ZelScriptsMenuRow>* rows) = nullptr;          // none
    // Carries out a command (mode 0: a script starts or stops).
    bool (*runCommand)(int32_t command, bool disabled, int32_t mode) = nullptr;   // nothing
    // Whether the script of an item runs.
    bool (*isItemRunning)(int32_t command) = nullptr;                             // false
    // Whether the download (1002) or forum (1003) page has an address.
    bool (*hasWebAddress)(int32_t command) = nullptr;                             // false
};
extern ZelScriptsMenuHooks gZelScriptsMenuHooks;

// Fills the record with the fixed rows and the scripts (menu.kind, index too).
void fillZelScriptsMenu(MenuRecord& menu);
// Disables the pages without address and checks the running scripts.
void refreshZelScriptsMenuStates(MenuRecord& menu, bool refresh);
// A chosen item: its command to the script manager.
void runZelScriptsMenuItem(MenuRecord& menu, int32_t item);
// A right click on a script's item: the script opens in the editor; false
// for any other item.
bool editZelScriptsMenuItem(MenuRecord& menu, int32_t item);
