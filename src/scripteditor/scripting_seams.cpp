// The script manager's side of the interpreter's seams for the application
// and Zel objects: the edit gate and undo groups, running other scripts,
// files queued by zel_file, the current script's toolbar menu, and the call
// of a finished Zel's zel_file handler. Owns no globals.
#include "scripteditor/scripteditor_internal.h"

#include <cstdlib>

#include "document/zel_list.h"
#include "scripting/scripting.h"

namespace {

// Gives the interpreter the functions through which a running script edits documents, starts other
// scripts, builds its toolbar menu and controls the view. The menu functions work on the current
// script's record and form a sequence: resetMenu allocates the items, storeItem appends them one
// by one, and finishMenu attaches the handler and asks for a redraw. Changes are mostly noted as
// flags in gScriptCall instead of being carried out during the call. runZelHandler goes the other
// way and calls a Python handler inside a script context of its own.
bool isRunningByName(const char16_t* name) {
    const ScriptRecord* record = findScriptByName(name);
    return record != nullptr && record->state == kScriptRunning;
}

// Drops the previous menu before allocating the new one. A count of 0 or less, or a failed
// allocation, leaves items null; storeItem then ignores its calls, although the result here is
// still true. calloc zeroes the entries.
bool resetMenu(int32_t count) {
    ScriptRecord* record = currentScript();
    if (record == nullptr) {
        return false;
    }
    removeToolbarMenu(record, false);
    const int32_t items = count < kMaxToolbarMenuItems ? count : kMaxToolbarMenuItems;
    ScriptToolbarMenu& menu = record->toolbarMenu;
    menu.items = items > 0 ? static_cast<ToolbarMenuItem*>(std::calloc(static_cast<size_t>(items), sizeof(ToolbarMenuItem)))
                           : nullptr;
    menu.itemCount = 0;
    return true;
}

void storeItem(int32_t id, const char16_t* text, const char16_t* image, const char16_t* shortcut,
               const char16_t* help) {
    ScriptRecord* record = currentScript();
    if (record == nullptr || record->toolbarMenu.items == nullptr ||
        record->toolbarMenu.itemCount >= kMaxToolbarMenuItems) {
        return;
    }
    ToolbarMenuItem& item = record->toolbarMenu.items[record->toolbarMenu.itemCount++];
    item.id = id;
    wideCopy(item.text, std::size(item.text), text);
    wideCopy(item.imageFile, std::size(item.imageFile), image);
    wideCopy(item.shortcut, std::size(item.shortcut), shortcut);
    wideCopy(item.helpText, std::size(item.helpText), help);
}

void finishMenu(PyObject* handler, int32_t type) {
    ScriptRecord* record = currentScript();
    if (record == nullptr) {
        return;
    }
    ScriptToolbarMenu& menu = record->toolbarMenu;
    // The new handler is kept before the old one is dropped. If a script passes the same handler
    // again, the reverse order could release its last reference while it is still needed.
    keepPythonReference(handler);
    dropPythonReference(menu.callback);
    menu.callback = handler;
    menu.changed = 1;
    menu.type = static_cast<uint8_t>(type);
    menu.selected = -1;
    script_hooks::requestMenuBarRebuild();
    gScriptCall.callChangedState = true;
}

// Returns 0 on success, 1 without a current script, and 2 when there is no menu or the index lies
// outside 0 to itemCount - 1.
int32_t selectItem(int32_t index) {
    ScriptRecord* record = currentScript();
    if (record == nullptr) {
        return 1;
    }
    ScriptToolbarMenu& menu = record->toolbarMenu;
    if (menu.items == nullptr || index < 0 || index >= menu.itemCount) {
        return 2;
    }
    // Stores the item's id, not its position: choosing index 2 whose item has id 7 sets selected
    // to 7.
    menu.selected = menu.items[index].id;
    menu.changed = 1;
    script_hooks::requestMenuBarRebuild();
    return 0;
}

// Only the script that holds the view control can end it; a call from another script has no
// effect.
void endViewControl() {
    const ScriptRecord* record = currentScript();
    if (record == nullptr || gScriptViewController != static_cast<int32_t>(record->id)) {
        return;
    }
    // Cleared before the hook runs, so the hook already finds the view without a controller.
    gScriptViewController = -1;
    if (gScriptDispatchHooks.endScriptViewControl != nullptr) {
        gScriptDispatchHooks.endScriptViewControl(false, static_cast<int32_t>(record->id));
    }
    gScriptCall.callChangedState = true;
}

}  // namespace

void installScriptingSeams(ScriptManagerHooks& manager) {
    manager.beginScriptEdit = beginScriptEdit;
    manager.takeScriptDocumentLock = takeScriptDocumentLock;
    manager.beginUndoGroup = beginScriptUndoGroup;
    manager.endUndoGroup = endScriptUndoGroup;
    manager.runScriptByName = [](const char16_t* name, int32_t launcherId, bool toggle) {
        return runScriptByName(name, false, launcherId, toggle);
    };
    manager.isScriptRunningByName = isRunningByName;
    manager.requestSeparation = [] { gScriptCall.pendingSeparation = true; };
    manager.requestRefresh = [] { gScriptCall.callChangedState = true; };
    manager.resetToolbarMenu = resetMenu;
    manager.storeToolbarMenuItem = storeItem;
    manager.finishToolbarMenu = finishMenu;
    manager.selectToolbarMenuItem = selectItem;
    manager.bindScriptEvent = bindScriptEvent;
    manager.takeViewControl = [] { (void)takeScriptViewControl(); };
    manager.endViewControl = endViewControl;
    manager.viewControllerId = [] { return gScriptViewController; };
}

// Does nothing without a handler or a running interpreter. The Zel may have been closed or the
// script removed since the handler was registered, so both are looked up again by id.
void runZelHandler(int32_t scriptId, void* handler, int32_t zelId) {
    if (handler == nullptr || !isInterpreterRunning()) {
        return;
    }
    auto* callable = static_cast<PyObject*>(handler);
    // Only a whole Zel that is still listed, of a script that still exists,
    // is handed over.
    ScriptRecord* record = findScriptById(scriptId);
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    if (record != nullptr && row >= 0 && cut < 0) {
        char16_t text[200];
        (void)formatWide(text, std::size(text), u"Processing Zel '%s'", gZelList[row].name);
        beginProgress(text);
        // The lock state returned here must go back to leaveScriptContext, so no early return may
        // be added between the two calls.
        const int32_t lockState = enterScriptContext(record, nullptr, true);
        callZelHandler(callable, zelId);
        leaveScriptContext(record, lockState, true, false, false, true);
        endProgress();
    }
}
