// The scripted menus: the table of the bar's toolbar menus, the idle job that
// applies the scripts' changes, choosing items (by pointer, by shortcut, by
// the script) and the help texts of their items.
#include "ui/script_menus.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ui/interactive_help.h"
#include "ui/menu_internal.h"
#include "utils/utils.h"

// Keeps the toolbar menus that scripts add to the bar and carries chosen items back to those
// scripts. postScriptMenu and removeScriptMenu only queue a change; applyScriptMenuChanges turns
// the queue into entries, has the bar rebuilt and then delivers the waiting selections, in that
// order. The bar gets an entry's rows through rowsOfEntry, and a choice by pointer or shortcut
// goes through choose into gPendingSelections. Entry k is addressed in two ways, as menu index
// kFixedMenuCount + k and as slot kScriptMenuInsertPos + k of gMenus.
ScriptMenuHooks gScriptMenuHooks;
bool gDockedScriptLayoutPending = false;

namespace {

// The rows point into the strings of definition, so its items must not be changed once makeEntry
// has filled the rows.
struct ScriptMenuEntry {
    ScriptMenuDefinition definition;
    std::vector<MenuDefinitionRow> rows;
    std::vector<void*> icons;   // two per item: main window, menu window
    // True until rowsOfEntry has handed the entry over once; that first read is the one that
    // carries the script's own selectedItem.
    bool changed = true;
};

// A removal leaves definition empty, as scriptId alone finds the entry. Several changes for one
// script may wait together; they are applied in posting order, so a later one replaces the result
// of an earlier one.
struct PostedChange {
    uint32_t scriptId;
    bool removed;
    ScriptMenuDefinition definition;
};

// In bar order; the entries do not move in memory while they exist.
std::vector<std::unique_ptr<ScriptMenuEntry>> gEntries;
std::vector<PostedChange> gPosted;
// Selections waiting for their scripts, by script id.
std::map<uint32_t, int32_t> gPendingSelections;
// Guards gEntries' help texts for the display thread's copies.
std::mutex gHelpLock;

bool isSonoforge(const std::u16string& name) { return compareNoCase(name.c_str(), u"Sonoforge") == 0; }

// The list is emptied even without a release hook, so a second call releases nothing twice.
void releaseIcons(ScriptMenuEntry& entry) {
    for (void* icon : entry.icons) {
        if (icon != nullptr && gScriptMenuHooks.releaseIcon != nullptr) {
            gScriptMenuHooks.releaseIcon(icon);
        }
    }
    entry.icons.clear();
}

// The selected items of the bar's menus from position `from` on move by delta.
void shiftSelectedItems(int32_t from, int32_t delta) {
    // Only the sign of delta counts: the move is by one slot. With selections 1, 2, 3 in slots 5
    // to 7, a removal at 5 leaves 2 and 3 in slots 5 and 6.
    const int32_t end = kMaxMenus;
    if (delta < 0) {
        for (int32_t p = from; p < end - 1; ++p) {
            gMenus[p].selectedItem = gMenus[p + 1].selectedItem;
        }
    } else {
        // Runs from the end down so that each value is read before its slot is overwritten. Slot
        // `from` keeps its old value here; the new menu's own selection is reported by
        // rowsOfEntry.
        for (int32_t p = end - 1; p > from; --p) {
            gMenus[p].selectedItem = gMenus[p - 1].selectedItem;
        }
    }
}

std::unique_ptr<ScriptMenuEntry> makeEntry(const ScriptMenuDefinition& definition) {
    auto entry = std::make_unique<ScriptMenuEntry>();
    entry->definition = definition;
    const size_t count = std::min<size_t>(definition.items.size(), kMaxMenuItems);
    entry->definition.items.resize(count);
    // The texts are cut before the rows are made, because the rows keep c_str() pointers into
    // them. One unit is left for the terminator, so at most 127 units of text and 63 of shortcut
    // remain.
    for (ScriptMenuItemDefinition& item : entry->definition.items) {
        if (item.text.size() > static_cast<size_t>(kScriptMenuItemTextLength - 1)) {
            item.text.resize(kScriptMenuItemTextLength - 1);
        }
        if (item.shortcut.size() > static_cast<size_t>(kScriptMenuShortcutLength - 1)) {
            item.shortcut.resize(kScriptMenuShortcutLength - 1);
        }
    }
    entry->rows.reserve(count);
    // Two slots per item exist even when no icon loads; the index checks in scriptMenuItemIcon
    // rely on that.
    entry->icons.assign(count * 2, nullptr);
    char16_t folder[kMaxPath];
    const bool haveFolder = zelScriptsPath(folder, definition.scriptName.c_str());
    for (size_t i = 0; i < count; ++i) {
        const ScriptMenuItemDefinition& item = entry->definition.items[i];
        // The bar sees the identifier with the base added, so 5 becomes 10005, while choose hands
        // the plain 5 back to the script.
        entry->rows.push_back(MenuDefinitionRow{item.text.c_str(), item.shortcut.c_str(), item.id + kToolbarItemIdBase});
        if (item.imageFile.empty() || !haveFolder || gScriptMenuHooks.loadIcon == nullptr) {
            continue;
        }
        const std::u16string path = std::u16string(folder) + u"/" + item.imageFile;
        if (path.size() >= static_cast<size_t>(kMaxPath)) {
            continue;
        }
        // A file that does not load leaves the item without an icon, silently.
        void* texture = nullptr;
        if (gScriptMenuHooks.loadIcon(path.c_str(), kMainRenderContext, &texture)) {
            entry->icons[i * 2] = texture;
        }
        texture = nullptr;
        // The Sonoforge menu's items show in the note view's popup menu.
        if (gScriptMenuHooks.loadIcon(path.c_str(), isSonoforge(definition.scriptName) ? 2 : 0, &texture)) {
            entry->icons[i * 2 + 1] = texture;
        }
    }
    return entry;
}

void applyPosted() {
    // Both locks cover the whole batch and the rebuild: rows given to the bar point into entries
    // that are erased here, so the display must not run between the erase and the new bar.
    MenuDisplayLock lock;
    std::lock_guard<std::mutex> help(gHelpLock);
    for (const PostedChange& change : gPosted) {
        // A menu posted again returns to the place of its old entry, and a new one goes to the
        // end. With A, B, C in the bar, a new B is erased and inserted at 1 again.
        size_t at = gEntries.size();
        for (size_t k = 0; k < gEntries.size(); ++k) {
            if (gEntries[k]->definition.scriptId == change.scriptId) {
                releaseIcons(*gEntries[k]);
                gEntries.erase(gEntries.begin() + static_cast<std::ptrdiff_t>(k));
                shiftSelectedItems(kScriptMenuInsertPos + static_cast<int32_t>(k), -1);
                at = k;
                break;
            }
        }
        at = std::min(at, gEntries.size());
        // A stopped script or an empty menu therefore acts as a removal. Because the old entry is
        // already gone, a replacement still fits when the bar was full; a further new menu is
        // dropped, not kept for later.
        if (change.removed || !change.definition.running || change.definition.items.empty() ||
            static_cast<int32_t>(gEntries.size()) >= kMaxScriptMenus) {
            continue;
        }
        gEntries.insert(gEntries.begin() + static_cast<std::ptrdiff_t>(at), makeEntry(change.definition));
        shiftSelectedItems(kScriptMenuInsertPos + static_cast<int32_t>(at), 1);
    }
    gPosted.clear();
    // Set before the rebuild, which would otherwise run with the old count.
    gScriptMenuCount = static_cast<int32_t>(gEntries.size());
    (void)buildMenuBar(false, -1, true);
}

ScriptMenuEntry* entryAt(int32_t menuIndex) {
    const int32_t k = menuIndex - kFixedMenuCount;
    return k >= 0 && k < static_cast<int32_t>(gEntries.size()) ? gEntries[static_cast<size_t>(k)].get() : nullptr;
}

// The bar's menu record of entry k.
MenuRecord& recordOf(size_t k) { return menuAtIndex(kFixedMenuCount + static_cast<int32_t>(k)); }

// Does not check k or item; callers must have found the item first.
void choose(size_t k, int32_t item) {
    ScriptMenuEntry& entry = *gEntries[k];
    if (entry.definition.selectionMode) {
        recordOf(k).selectedItem = item;
    }
    // One selection waits per script, so a second choice before the next applyScriptMenuChanges
    // replaces the first.
    gPendingSelections[entry.definition.scriptId] = entry.definition.items[static_cast<size_t>(item)].id;
}

int32_t rowsOfEntry(int32_t k, MenuDefinitionRow* rows, int32_t max, ScriptMenuInfo* info) {
    if (k < 0 || k >= static_cast<int32_t>(gEntries.size())) {
        return 0;
    }
    ScriptMenuEntry& entry = *gEntries[static_cast<size_t>(k)];
    const int32_t count = std::min(static_cast<int32_t>(entry.rows.size()), max);
    for (int32_t i = 0; i < count; ++i) {
        rows[i] = entry.rows[static_cast<size_t>(i)];
    }
    info->noSelection = !entry.definition.selectionMode;
    info->changed = entry.changed;
    // The script's selection is reported on the first read after a post only; later reads give -1,
    // because changed is cleared just below.
    info->selected = entry.changed ? entry.definition.selectedItem : -1;
    entry.changed = false;
    return count;
}

// Cuts the text to count - 1 units and writes the terminator in any case, so out needs room for at
// least one unit.
void copyText(const std::u16string& text, char16_t* out, int32_t count) {
    const size_t n = std::min(text.size(), static_cast<size_t>(std::max(count - 1, 0)));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
}

}  // namespace

void* scriptMenuItemIcon(int32_t menuIndex, int32_t n, bool menuWindow) {
    const ScriptMenuEntry* entry = entryAt(menuIndex);
    if (entry == nullptr || n < 0 || static_cast<size_t>(n) * 2 + 1 >= entry->icons.size()) {
        return nullptr;
    }
    return entry->icons[static_cast<size_t>(n) * 2 + (menuWindow ? 1 : 0)];
}

// Here n counts from 0, while sonoforgeItemHelpText counts from 1. The second icon slot is used,
// which makeEntry fills from context 2 for this script.
void* sonoforgeItemIcon(int32_t n) {
    for (const auto& entry : gEntries) {
        if (isSonoforge(entry->definition.scriptName)) {
            return n >= 0 && static_cast<size_t>(n) * 2 + 1 < entry->icons.size()
                       ? entry->icons[static_cast<size_t>(n) * 2 + 1]
                       : nullptr;
        }
    }
    return nullptr;
}

void postScriptMenu(const ScriptMenuDefinition& menu) { gPosted.push_back({menu.scriptId, false, menu}); }

void removeScriptMenu(uint32_t scriptId) { gPosted.push_back({scriptId, true, {}}); }

bool scriptMenuChangesPending() { return !gPosted.empty(); }

void applyScriptMenuChanges() {
    // Menus come first, so the selections below are matched against the new entries.
    if (!gPosted.empty()) {
        applyPosted();
    }
    for (auto it = gPendingSelections.begin(); it != gPendingSelections.end();) {
        const uint32_t scriptId = it->first;
        const int32_t selection = it->second;
        // Erased before the hooks run: a callback that makes its script choose again then leaves a
        // new entry instead of losing it, and std::map keeps the iterator valid across insertions.
        it = gPendingSelections.erase(it);
        if (gScriptMenuHooks.restackWindows != nullptr) {
            gScriptMenuHooks.restackWindows();
        }
        for (const auto& entry : gEntries) {
            if (entry->definition.scriptId != scriptId || !isSonoforge(entry->definition.scriptName)) {
                continue;
            }
            // Identifiers 6 to 8 count as a tool. Only a change of state acts: going from 6 to 7
            // does nothing here, going from 7 to 2 clears the flag and, unless Sonoforge is shown,
            // calls showScriptWindows with false.
            const bool tool = selection >= 6 && selection <= 8;
            const bool shown = gSonoforgeShown.load() != 0;
            if (tool != (gSonoforgeToolActive.load() != 0)) {
                gSonoforgeToolActive = tool ? 1 : 0;
                if (!shown && gScriptMenuHooks.showScriptWindows != nullptr) {
                    gScriptMenuHooks.showScriptWindows(scriptId, tool);
                }
            }
        }
        if (gScriptMenuHooks.callToolbarMenuCallback != nullptr) {
            gScriptMenuHooks.callToolbarMenuCallback(scriptId, selection);
        }
    }
    if (gDockedScriptLayoutPending) {
        // Cleared before the call, so a request made during the layout is kept for the next pass.
        gDockedScriptLayoutPending = false;
        if (gScriptMenuHooks.layoutDockedScriptWindows != nullptr) {
            gScriptMenuHooks.layoutDockedScriptWindows();
        }
    }
}

const ScriptMenuItemDefinition* scriptMenuItem(int32_t menuIndex, int32_t n) {
    const ScriptMenuEntry* entry = entryAt(menuIndex);
    if (entry == nullptr || n < 0 || n >= static_cast<int32_t>(entry->definition.items.size())) {
        return nullptr;
    }
    return &entry->definition.items[static_cast<size_t>(n)];
}

void runScriptMenuItem(int32_t menuIndex, int32_t item) {
    if (scriptMenuItem(menuIndex, item) == nullptr) {
        return;
    }
    choose(static_cast<size_t>(menuIndex - kFixedMenuCount), item);
}

// Only moves the mark in the bar. Nothing is queued, so the script gets no callback for a
// selection it made itself.
bool selectToolbarMenuItem(uint32_t scriptId, int32_t n) {
    for (size_t k = 0; k < gEntries.size(); ++k) {
        if (gEntries[k]->definition.scriptId != scriptId) {
            continue;
        }
        if (n < 0 || n >= static_cast<int32_t>(gEntries[k]->definition.items.size())) {
            return false;
        }
        recordOf(k).selectedItem = n;
        return true;
    }
    return false;
}

uint32_t runScriptShortcutMenuItem(uint32_t key, uint32_t modifiers) {
    // An item without a shortcut parses to key 0, so key 0 must be refused here or it could match
    // such an item.
    if (gScriptMenuHooks.parseShortcut == nullptr || key == 0) {
        return 0;
    }
    for (size_t k = 0; k < gEntries.size(); ++k) {
        const ScriptMenuEntry& entry = *gEntries[k];
        for (size_t i = 0; i < entry.definition.items.size(); ++i) {
            uint32_t itemKey = 0;
            uint32_t itemModifiers = 0;
            gScriptMenuHooks.parseShortcut(entry.definition.items[i].shortcut.c_str(), &itemKey, &itemModifiers);
            if (itemKey == key && itemModifiers == modifiers) {
                choose(k, static_cast<int32_t>(i));
                (void)closeMenus(false);
                return entry.definition.scriptId;
            }
        }
    }
    return 0;
}

// Queues the item already selected as if it had just been chosen, so the next
// applyScriptMenuChanges works out the tool state again and calls the script.
void syncSonoforgeToolSelection() {
    for (size_t k = 0; k < gEntries.size(); ++k) {
        const ScriptMenuEntry& entry = *gEntries[k];
        if (!isSonoforge(entry.definition.scriptName)) {
            continue;
        }
        const int32_t selected = recordOf(k).selectedItem;
        if (selected >= 0 && selected < static_cast<int32_t>(entry.definition.items.size())) {
            gPendingSelections[entry.definition.scriptId] = entry.definition.items[static_cast<size_t>(selected)].id;
        }
        return;
    }
}

bool scriptMenuHelpText(char16_t* out, int32_t count) {
    std::lock_guard<std::mutex> help(gHelpLock);
    for (size_t k = 0; k < gEntries.size(); ++k) {
        const MenuRecord& menu = gMenus[kScriptMenuInsertPos + static_cast<int32_t>(k)];
        const int32_t hovered = menu.hoveredItem.load();
        // Either the title is under the pointer while the selected item is not 0, or the open,
        // enabled menu has an item under it. With no hovered item, item 0, the title, supplies the
        // text.
        const bool titleChosen = menu.titleHovered.load() != 0 && menu.selectedItem != 0;
        const bool openHovered = menu.openTime.load() >= 0 && menu.enabled.load() != 0 && hovered >= 0;
        if (!titleChosen && !openHovered) {
            continue;
        }
        const int32_t item = hovered >= 0 ? hovered : 0;
        const auto& items = gEntries[k]->definition.items;
        // The first menu that qualifies decides; without a help text the search does not go on to
        // the next menu.
        if (item >= static_cast<int32_t>(items.size()) || items[static_cast<size_t>(item)].helpText.empty()) {
            return false;
        }
        copyText(items[static_cast<size_t>(item)].helpText, out, count);
        return true;
    }
    return false;
}

bool sonoforgeItemHelpText(int32_t n, char16_t* out, int32_t count) {
    std::lock_guard<std::mutex> help(gHelpLock);
    for (const auto& entry : gEntries) {
        if (!isSonoforge(entry->definition.scriptName)) {
            continue;
        }
        if (n < 1 || n > static_cast<int32_t>(entry->definition.items.size())) {
            return false;
        }
        copyText(entry->definition.items[static_cast<size_t>(n - 1)].helpText, out, count);
        return out[0] != 0;
    }
    return false;
}

// Reads without consuming; *selection is left untouched when nothing waits.
bool pendingScriptSelection(uint32_t scriptId, int32_t* selection) {
    const auto it = gPendingSelections.find(scriptId);
    if (it == gPendingSelections.end()) {
        return false;
    }
    *selection = it->second;
    return true;
}

void installScriptMenuHooks() {
    gScriptMenuSource = rowsOfEntry;
    gMenuHooks.runScriptMenuItem = runScriptMenuItem;
    gHelpStateHooks.scriptMenuHelpText = scriptMenuHelpText;
    gHelpStateHooks.sonoforgeItemHelp = sonoforgeItemHelpText;
}

void resetScriptMenus() {
    {
        std::lock_guard<std::mutex> help(gHelpLock);
        // The icons go first, while the release hook is still set; gScriptMenuHooks is emptied
        // further down.
        for (auto& entry : gEntries) {
            releaseIcons(*entry);
        }
        gEntries.clear();
    }
    gPosted.clear();
    gPendingSelections.clear();
    gScriptMenuCount = 0;
    gScriptMenuHooks = ScriptMenuHooks{};
    gDockedScriptLayoutPending = false;
    gSonoforgeToolActive = 0;
}
