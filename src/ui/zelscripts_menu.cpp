// The ZelScripts menu: its rows, their states and their commands.
#include "ui/zelscripts_menu.h"

#include <algorithm>

#include "ui/menu_internal.h"
#include "utils/utils.h"

// Builds the ZelScripts menu record and carries out its items through a table of hooks.
// fillZelScriptsMenu rewrites the whole record from the fixed rows and the hook's script list,
// then has refreshZelScriptsMenuStates set the disabled and check marks. Running and editing an
// item both end in the runCommand hook and differ in the mode, 0 or 1. Each hook may be null, and
// the menu then still shows its fixed rows.
ZelScriptsMenuHooks gZelScriptsMenuHooks;

namespace {

// Row 0 is the menu's title, with command 0, and command 1 with empty text marks a divider. Code
// that walks or runs items relies on the title staying first.
constexpr MenuDefinitionRow kFixedRows[] = {
    {u"ZelScripts", u"", 0},
    {u"New ZelScript...", u"", kZelScriptsNewScript},
    {u"ZelScript Editor", u"", kZelScriptsEditor},
    {u"Open ZelScripts Folder", u"", kZelScriptsOpenFolder},
    {u"", u"", 1},
    {u"ZelScript Downloads", u"", kZelScriptsDownloads},
    {u"ZelScript Forum", u"", kZelScriptsForum},
};

// Fixed commands lie below the base, so one comparison tells the two apart: 1004 is the editor,
// 1103 is the script with id 3.
bool isScriptItem(int32_t command) { return command >= kZelScriptsMenuScriptBase; }

}  // namespace

void fillZelScriptsMenu(MenuRecord& menu) {
    std::vector<ZelScriptsMenuRow> scripts;
    if (gZelScriptsMenuHooks.listScripts != nullptr) {
        gZelScriptsMenuHooks.listScripts(&scripts);
    }
    int32_t count = 0;
    const auto add = [&](const char16_t* text, const char16_t* shortcut, int32_t command) {
        // Rows beyond the record's capacity are dropped. The scripts are added last, so they are
        // the ones to go.
        if (count >= kMaxMenuItems) {
            return;
        }
        MenuItem& item = menu.items[count++];
        copyWide(item.text, kMenuTextLength, text);
        copyWide(item.shortcut, kMenuShortcutLength, shortcut);
        item.command = command;
        item.submenu = nullptr;
        item.flags = 0;
    };
    for (const MenuDefinitionRow& row : kFixedRows) {
        add(row.text, row.shortcut, row.command);
    }
    if (!scripts.empty()) {
        add(u"", u"", 1);
    }
    // Stable, so names that differ only in case keep the order the hook gave: beta, Alpha, alpha
    // becomes Alpha, alpha, beta.
    std::stable_sort(scripts.begin(), scripts.end(), [](const ZelScriptsMenuRow& a, const ZelScriptsMenuRow& b) {
        return compareNoCase(a.text.c_str(), b.text.c_str()) < 0;
    });
    for (const ZelScriptsMenuRow& row : scripts) {
        // A listed row with a command below the base would act as a fixed command or a divider, so
        // it is left out.
        if (isScriptItem(row.command) && !row.text.empty()) {
            add(row.text.c_str(), row.shortcut.c_str(), row.command);
        }
    }
    // The count must be stored before the refresh below, which uses it as its loop bound.
    menu.itemCount = static_cast<uint32_t>(count);
    menu.kind = kMenuDropDown;
    menu.selector = 0;
    menu.selectedItem = 0;
    menu.menuIndex = kZelScriptsMenuIndex;
    refreshZelScriptsMenuStates(menu, true);
}

// Without refresh only the menu itself is enabled and the item marks stay as they were.
void refreshZelScriptsMenuStates(MenuRecord& menu, bool refresh) {
    menu.enabled = 1;
    if (!refresh) {
        return;
    }
    for (uint32_t i = 1; i < menu.itemCount && i < static_cast<uint32_t>(kMaxMenuItems); ++i) {
        MenuItem& item = menu.items[i];
        // Clears the low four state bits so that marks from an earlier opening do not linger, and
        // keeps the rest: 0x35 becomes 0x30.
        uint16_t flags = item.flags.load() & ~uint16_t{0x0F};
        if (item.command == kZelScriptsDownloads || item.command == kZelScriptsForum) {
            const bool has = gZelScriptsMenuHooks.hasWebAddress != nullptr &&
                             gZelScriptsMenuHooks.hasWebAddress(item.command);
            if (!has) {
                flags |= kMenuItemDisabled;
            }
        } else if (isScriptItem(item.command)) {
            const bool running = gZelScriptsMenuHooks.isItemRunning != nullptr &&
                                 gZelScriptsMenuHooks.isItemRunning(item.command);
            flags |= running ? kMenuItemChecked : kMenuItemCheckBox;
        }
        // Stored once, after the new value is complete, so a reader never sees the half-cleared
        // flags.
        item.flags = flags;
    }
}

// Takes script items only and returns the hook's own answer, or false when there is no hook.
bool editZelScriptsMenuItem(MenuRecord& menu, int32_t item) {
    if (item <= 0 || item >= static_cast<int32_t>(menu.itemCount) ||
        menu.items[item].command < kZelScriptsMenuScriptBase) {
        return false;
    }
    const bool disabled = (menu.items[item].flags.load() & kMenuItemDisabled) != 0;
    return gZelScriptsMenuHooks.runCommand != nullptr && gZelScriptsMenuHooks.runCommand(menu.items[item].command, disabled, 1);
}

void runZelScriptsMenuItem(MenuRecord& menu, int32_t item) {
    if (item <= 0 || item >= static_cast<int32_t>(menu.itemCount)) {
        return;
    }
    const MenuItem& chosen = menu.items[item];
    // The title and the dividers have nothing to run.
    if (chosen.command <= 1) {
        return;
    }
    // A disabled item is not stopped here; the hook is told of it and decides.
    const bool disabled = (chosen.flags.load() & kMenuItemDisabled) != 0;
    if (gZelScriptsMenuHooks.runCommand != nullptr) {
        (void)gZelScriptsMenuHooks.runCommand(chosen.command, disabled, 0);
    }
}
