// Scripted menus: up to eight toolbar menus that running ZelScripts add to
// the menu bar between "View" and "Panels". The script side posts a menu
// (or its removal); the main loop's idle job applies the posted changes to
// gScriptMenus under gDisplayMutex and rebuilds the bar, and hands chosen
// items back to the scripts through gScriptMenuHooks.
// Owns gScriptMenus, the posted menus and their pending selections. Main
// thread, except scriptMenuHelpText (display thread, copies under the lock).
// Uses: menu.h, interactive_help.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/menu.h"

constexpr int32_t kToolbarItemIdBase = 10000;
constexpr int32_t kScriptMenuItemTextLength = 128;
constexpr int32_t kScriptMenuShortcutLength = 64;

// One item as the script gave it (identifier without the base).
struct ScriptMenuItemDefinition {
    int32_t id = 0;
    std::u16string text;
    std::u16string imageFile;   // in the script's folder, empty none
    std::u16string shortcut;
    std::u16string helpText;
};

// A script's toolbar menu; item 0 is the menu's title.
struct ScriptMenuDefinition {
    uint32_t scriptId = 0;
    std::u16string scriptName;
    bool running = true;
    bool selectionMode = true;   // false: command mode (no selected item)
    int32_t selectedItem = -1;   // the item the script selected, kept over a new post; -1 none
    std::vector<ScriptMenuItemDefinition> items;
};

// What the shell and the script manager do for the menus; nullptr does the
// default beside each.
struct ScriptMenuHooks {
    // The chosen identifier to the script's callback.
    void (*callToolbarMenuCallback)(uint32_t scriptId, int32_t selection) = nullptr;   // nothing
    // An icon file as a texture of render context 3 (the main window), 0
    // (the drop-down) or 2 (the popup menu); false when it cannot be loaded.
    bool (*loadIcon)(const char16_t* path, int32_t context, void** texture) = nullptr;      // false
    void (*releaseIcon)(void* texture) = nullptr;                                           // nothing
    // A shortcut text as a key and modifier flags (0 key: none).
    void (*parseShortcut)(const char16_t* text, uint32_t* key, uint32_t* modifiers) = nullptr;
    void (*restackWindows)() = nullptr;                                                     // nothing
    void (*showScriptWindows)(uint32_t scriptId, bool show) = nullptr;                     // nothing
    void (*layoutDockedScriptWindows)() = nullptr;                                          // nothing
};
extern ScriptMenuHooks gScriptMenuHooks;

// Set by every window layout: the docked script windows are laid out again.
extern bool gDockedScriptLayoutPending;

// The script side: a menu added or replaced, or removed (also when the
// script stops); applied by the next applyScriptMenuChanges.
void postScriptMenu(const ScriptMenuDefinition& menu);
void removeScriptMenu(uint32_t scriptId);
bool scriptMenuChangesPending();

void applyScriptMenuChanges();
// The item n of a scripted menu at bar index menuIndex (12 + k), nullptr none.
const ScriptMenuItemDefinition* scriptMenuItem(int32_t menuIndex, int32_t n);
// The icon texture of item n of a scripted menu for the main window or for
// its menu window; nullptr none. Under gDisplayMutex (the drawing).
void* scriptMenuItemIcon(int32_t menuIndex, int32_t n, bool menuWindow);
// The popup menu's icon of item n of the "Sonoforge" script's menu; nullptr none.
void* sonoforgeItemIcon(int32_t n);
// A chosen item of a scripted menu (menuIndex 12 + k): selected in selection
// mode, its identifier pending for the script.
void runScriptMenuItem(int32_t menuIndex, int32_t item);
bool selectToolbarMenuItem(uint32_t scriptId, int32_t n);
// The first item whose shortcut is the key with these modifiers: chosen as
// above and every menu closed; its script's id, 0 none.
uint32_t runScriptShortcutMenuItem(uint32_t key, uint32_t modifiers);
void syncSonoforgeToolSelection();
// The help text of the scripted menu item under the pointer into out;
// false when none.
bool scriptMenuHelpText(char16_t* out, int32_t count);
// The help text of item n (1-based) of the running "Sonoforge" script's menu.
bool sonoforgeItemHelpText(int32_t n, char16_t* out, int32_t count);
// The identifier waiting for a script (tests); false none.
bool pendingScriptSelection(uint32_t scriptId, int32_t* selection);

void installScriptMenuHooks();
// Tests: every menu, posted change and hook to the start.
void resetScriptMenus();
