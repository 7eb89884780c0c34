// Running and stopping ZelScripts: a script runs by loading its run.py and
// calling zelscript() inside a script call, stays running while it holds a tk
// window, a binding that can call it back or a toolbar menu, and is stopped
// with everything it owns. Also the window entries that keep it alive, its
// toolbar menu and its undo groups.
// Owns gSonoforgeListed and the window registration counter.
#include "scripteditor/scripteditor_internal.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

bool gSonoforgeListed = false;

namespace {

// Registration numbers of tk windows, from 1.
int32_t gWindowOrder = 0;
// The window-move hook is installed with the first script start of the run.
bool gWindowMoveHookInstalled = false;

// The script call a stop opens once, when it first needs one. Opening a
// call clears the failure mark; a stop keeps it, so the caller of a failed
// run still learns of the failure after the stop that followed it.
class StopCall {
public:
    explicit StopCall(ScriptRecord* record) : mRecord(record) {}
    void open() {
        if (!mOpen) {
            mFailedBefore = gScriptErrorReported;
            mLockState = enterScriptContext(mRecord, nullptr, true);
            mOpen = true;
        }
    }
    void close() {
        if (mOpen) {
            mOpen = false;
            leaveScriptContext(mRecord, mLockState, true, false, false, true);
            gScriptErrorReported = gScriptErrorReported || mFailedBefore;
        }
    }

private:
    ScriptRecord* mRecord;
    int32_t mLockState = 0;
    bool mOpen = false;
    bool mFailedBefore = false;
};

bool isOneOfTheClosingTools(const char16_t* name) {
    return compareNoCase(name, kSonoforgeName) == 0 || compareNoCase(name, kSoundPaletteName) == 0;
}

// Destroys the record's windows; whether one was a toolbar.
bool destroyWindows(ScriptRecord* record, StopCall* call) {
    bool toolbar = false;
    while (ScriptWindow* window = record->windows) {
        if (PyObject* object = window->object) {
            // The entry gives its reference up first, so the window's close
            // handler finds nothing to release while it is destroyed.
            window->object = nullptr;
            call->open();
            gScriptCall.destroyingWindows = true;
            (void)callPythonMethod(object, "destroy");
            gScriptCall.destroyingWindows = false;
            script_hooks::tkUpdateIdleTasks();
            (void)reportPendingScriptError(record->name);
            dropPythonReference(object);
        }
        toolbar = toolbar || (window->flags & kScriptWindowToolbar) != 0;
        record->windows = window->next;
        if (record->windows != nullptr) {
            record->windows->previous = nullptr;
        }
        std::free(window);
    }
    return toolbar;
}

void stopLaunchers(ScriptRecord* record) {
    // The list is cleared before the launchers stop, so two scripts that
    // launched each other stop once each.
    uint32_t launchers[kMaxScriptLaunchers];
    const uint16_t count = record->launcherCount;
    std::copy(record->launchers, record->launchers + count, launchers);
    record->launcherCount = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (ScriptRecord* launcher = findScriptById(static_cast<int32_t>(launchers[i]))) {
            (void)stopScript(launcher, false);
        }
    }
}

void freeUndoGroups(ScriptRecord* record) {
    while (ScriptZelId* entry = record->undoGroupZels) {
        record->undoGroupZels = entry->next;
        std::free(entry);
    }
}

uint16_t windowFlagsOfLetters(const char* letters) {
    uint16_t flags = 0;
    for (const char* letter = letters; letter != nullptr && *letter != 0; ++letter) {
        switch (*letter) {
        case 'E': case 'e': flags |= kScriptWindowRight; break;
        case 'N': case 'n': flags |= kScriptWindowTop; break;
        case 'S': case 's': flags |= kScriptWindowBottom; break;
        case 'T': case 't': flags |= kScriptWindowToolbar; break;
        case 'W': case 'w': flags |= kScriptWindowLeft; break;
        default: break;
        }
    }
    return flags;
}

}  // namespace

// ---------------------------------------------------------------------------
// The keep-alive rule
// ---------------------------------------------------------------------------

bool scriptKeepsRunning(const ScriptRecord* record) {
    if (record->toolbarMenu.itemCount > 0) {
        return true;
    }
    if (record->bindings != nullptr && gScriptViewController == static_cast<int32_t>(record->id)) {
        return true;
    }
    for (const ScriptBinding* binding = record->bindings; binding != nullptr; binding = binding->next) {
        // Mouse buttons and keys reach a script only through its window or
        // the view control; every other kind can call it back.
        switch (binding->kind) {
        case kEventKindButtonPress:
        case kEventKindButtonRelease:
        case kEventKindKeyPress:
        case kEventKindKeyRelease:
            break;
        default:
            return true;
        }
    }
    for (const ScriptWindow* window = record->windows; window != nullptr; window = window->next) {
        if (window->object != nullptr) {
            return true;
        }
    }
    return false;
}

void stopScriptIfIdle(ScriptRecord* record) {
    if (record == nullptr) {
        for (ScriptRecord* each = gScriptList.first; each != nullptr;) {
            ScriptRecord* next = each->next;
            // A queued script waits for its start, an idle one has nothing to stop.
            if (each->state != kScriptIdle && each->state != kScriptQueued) {
                stopScriptIfIdle(each);
            }
            each = next;
        }
        return;
    }
    if (gScriptErrorReported) {
        (void)stopScript(record, true);
        return;
    }
    if (!scriptKeepsRunning(record)) {
        (void)stopScript(record, false);
    }
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

void runScript(ScriptRecord* record) {
    if (record == nullptr || gScriptCall.destroyingWindows) {
        return;
    }
    if (!script_hooks::initTkinter()) {
        (void)reportPendingScriptError(nullptr);
        return;
    }
    script_hooks::tkUpdateIdleTasks();
    if (script_hooks::mainWindowMinimised()) {
        return;
    }
    if (!gWindowMoveHookInstalled) {
        gWindowMoveHookInstalled = true;
        script_hooks::installWindowMoveHook();
    }
    script_hooks::focusMainWindow();
    // The editor saves the script's open files (nothing for a locked script)
    // and drops its error marks. A script whose save failed would run the
    // stale file: it stays idle (the failure was reported).
    if (!script_hooks::saveScriptFiles(record)) {
        record->state = kScriptIdle;
        script_hooks::refreshEditorTitle();
        return;
    }
    record->state = kScriptRunning;
    script_hooks::clearScriptErrorMarks(record);
    const int32_t lockState = enterScriptContext(record, nullptr, true);
    loadScriptModule(record->name);
    leaveScriptContext(record, lockState, true, false, false, true);
    script_hooks::refreshEditorTitle();
    script_hooks::requestScriptsPanelRebuild();
}

bool runScriptByName(const char16_t* name, bool queueOnly, int32_t launcherId, bool toggle) {
    ScriptRecord* record = findScriptByName(name);
    if (record == nullptr) {
        return false;
    }
    if (toggle && record->state == kScriptRunning) {
        (void)stopScript(record, false);
        return true;
    }
    if (record->state == kScriptIdle) {
        record->launcherCount = 0;
    }
    if (launcherId >= 0 && record->launcherCount < kMaxScriptLaunchers &&
        std::find(record->launchers, record->launchers + record->launcherCount, static_cast<uint32_t>(launcherId)) ==
            record->launchers + record->launcherCount) {
        record->launchers[record->launcherCount++] = static_cast<uint32_t>(launcherId);
    }
    if (record->state != kScriptIdle) {
        return true;
    }
    if (queueOnly) {
        record->state = kScriptQueued;
        // Only a call that changed state starts queued scripts when it closes.
        if (gScriptCall.depth > 0) {
            gScriptCall.callChangedState = true;
        }
    } else {
        runScript(record);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stopping
// ---------------------------------------------------------------------------

bool stopScript(ScriptRecord* record, bool notifyClosed) {
    if (gScriptCall.destroyingWindows) {
        return false;   // a stop while windows are destroyed is ignored
    }
    if (record == nullptr) {
        record = currentScript();
        if (record == nullptr) {
            return false;
        }
    }
    if (record->state != kScriptIdle) {
        StopCall call(record);
        if (record->toolbarMenu.items != nullptr || record->toolbarMenu.callback != nullptr) {
            call.open();
            removeToolbarMenu(record, notifyClosed);
        }
        if (gScriptViewController == static_cast<int32_t>(record->id)) {
            gScriptViewController = -1;
            script_hooks::endNoteEdits();
            script_hooks::syncSonoforgeToolSelection();
        }
        record->state = kScriptIdle;
        const bool toolbarDestroyed = destroyWindows(record, &call);
        while (ScriptBinding* binding = record->bindings) {
            call.open();
            freeScriptBinding(record, binding);
        }
        freeUndoGroups(record);
        // A window's failing destroy was reported as the script's end; the
        // script is stopped all the same.
        record->state = kScriptIdle;
        gScriptCall.lastScriptId = static_cast<int32_t>(record->id);
        call.close();
        if (toolbarDestroyed) {
            script_hooks::layoutToolbarWindows();
            script_hooks::redrawSidePanels();
        }
        if (notifyClosed && isOneOfTheClosingTools(record->name)) {
            char16_t text[512];
            formatWide(text, std::size(text),
                       u"%s has closed.\n\nTo reopen it, please select it from the ZelScripts menu", record->name);
            showMessageBox(0, text, 0);
            gSonoforgeListed = true;
            script_hooks::requestMenuBarRebuild();
        }
    }
    script_hooks::refreshEditorTitle();
    script_hooks::requestScriptsPanelRebuild();
    stopLaunchers(record);
    return false;
}

bool stopScriptByName(const char16_t* name, bool notifyClosed) {
    ScriptRecord* record = findScriptByName(name);
    if (record != nullptr && record->state != kScriptIdle) {
        (void)stopScript(record, notifyClosed);
    }
    return false;
}

bool stopAllScripts() {
    bool any = false;
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state == kScriptRunning) {
            any = true;
            (void)stopScript(record, false);
        }
    }
    return any;
}

// ---------------------------------------------------------------------------
// Windows, toolbar menus, undo groups
// ---------------------------------------------------------------------------

void addScriptWindow(uint64_t window, const char* letters, bool resizable, PyObject* object) {
    ScriptRecord* record = currentScript();
    auto* entry = record != nullptr ? static_cast<ScriptWindow*>(std::calloc(1, sizeof(ScriptWindow))) : nullptr;
    if (entry == nullptr) {
        dropPythonReference(object);   // the reference handed over has no owner
        return;
    }
    gScriptCall.callChangedState = true;
    entry->window = window;
    entry->object = object;
    uint16_t flags = windowFlagsOfLetters(letters);
    if ((flags & kScriptWindowToolbar) != 0) {
        flags = static_cast<uint16_t>((flags & ~(kScriptWindowRight | kScriptWindowBottom)) | kScriptWindowTop |
                                      kScriptWindowLeft);
        if (compareNoCase(record->name, kSonoforgeName) == 0 && !script_hooks::sonoforgeModeOn()) {
            flags |= kScriptWindowHidden;
        }
    }
    constexpr uint16_t kSides = kScriptWindowTop | kScriptWindowBottom | kScriptWindowRight | kScriptWindowLeft;
    if ((flags & (kSides | kScriptWindowToolbar)) == 0) {
        flags |= kSides;   // centred
    }
    if (resizable) {
        flags |= kScriptWindowResizable;
    }
    entry->flags = flags;
    entry->registeredFlags = flags;
    entry->order = ++gWindowOrder;
    ScriptWindow** link = &record->windows;
    ScriptWindow* previous = nullptr;
    while (*link != nullptr) {
        previous = *link;
        link = &(*link)->next;
    }
    entry->previous = previous;
    *link = entry;
}

void removeScriptWindow(PyObject* object) {
    if (object == nullptr) {
        return;
    }
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (ScriptWindow* window = record->windows; window != nullptr; window = window->next) {
            if (window->object != object) {
                continue;
            }
            const int32_t lockState = enterScriptContext(record, nullptr, true);
            window->object = nullptr;
            dropPythonReference(object);
            leaveScriptContext(record, lockState, false, false, false, true);
            return;
        }
    }
}

void removeToolbarMenu(ScriptRecord* record, bool keepTextures) {
    ScriptToolbarMenu& menu = record->toolbarMenu;
    for (uint16_t i = 0; i < menu.itemCount && menu.items != nullptr; ++i) {
        for (void*& icon : menu.items[i].icons) {
            if (!keepTextures) {
                script_hooks::releaseTexture(icon);
            }
            icon = nullptr;
        }
    }
    std::free(menu.items);
    menu.items = nullptr;
    menu.itemCount = 0;
    dropPythonReference(menu.callback);
    menu.callback = nullptr;
    menu.selected = -1;
    menu.changed = 1;
    script_hooks::requestMenuBarRebuild();
}

bool beginScriptUndoGroup(int32_t zelId) {
    if (!beginScriptEdit(zelId, -1, false, false, 0, false)) {
        return false;
    }
    ScriptRecord* record = currentScript();
    if (record != nullptr && !scriptHoldsUndoGroup(record, zelId)) {
        auto* entry = static_cast<ScriptZelId*>(std::malloc(sizeof(ScriptZelId)));
        if (entry != nullptr) {
            entry->zelId = zelId;
            entry->next = record->undoGroupZels;
            record->undoGroupZels = entry;
        }
    }
    return true;
}

void endScriptUndoGroup(int32_t zelId) {
    ScriptRecord* record = currentScript();
    if (record == nullptr) {
        return;
    }
    for (ScriptZelId** link = &record->undoGroupZels; *link != nullptr; link = &(*link)->next) {
        if ((*link)->zelId == zelId) {
            ScriptZelId* entry = *link;
            *link = entry->next;
            std::free(entry);
            return;
        }
    }
}

bool scriptHoldsUndoGroup(const ScriptRecord* record, int32_t zelId) {
    for (const ScriptZelId* entry = record != nullptr ? record->undoGroupZels : nullptr; entry != nullptr;
         entry = entry->next) {
        if (entry->zelId == zelId) {
            return true;
        }
    }
    return false;
}

bool isZelIdHeldByScript(int32_t zelId) {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if ((record->state == kScriptRunning || record->state == kScriptControlLost) &&
            scriptHoldsUndoGroup(record, zelId)) {
            return true;
        }
    }
    return false;
}
