// The script manager's hooks into later parts and higher areas with their
// defaults, and its installation into the interpreter's script-manager seam,
// the document's script hooks and the platform layer's hand-back query.
// Owns gScriptEditorHooks, gScriptWindowHooks, gScriptDispatchHooks,
// gScriptSessionHooks and gScriptShellHooks.
#include "scripteditor/scripteditor_internal.h"

#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/zel_hooks.h"

// Keeps five tables of optional callbacks and connects the script manager to its neighbours. Code
// of this area calls the functions in script_hooks, which forward to the installed callback or
// give a neutral answer, so it works the same whether or not a later part has filled its table.
// The tables are read at each call, so a callback may be installed at any time. In the other
// direction, installScriptEditorHooks gathers the manager's own functions in one
// ScriptManagerHooks and passes it to the interpreter. That side names scripts by id, so small
// adapters translate between ids and ScriptRecord pointers.
ScriptEditorHooks gScriptEditorHooks;
ScriptWindowHooks gScriptWindowHooks;
ScriptDispatchHooks gScriptDispatchHooks;
ScriptSessionHooks gScriptSessionHooks;
ScriptShellHooks gScriptShellHooks;

// Replaces all five tables as a whole, so anything installed earlier is gone, including the
// rebuild request that installScriptsPanel puts into gScriptEditorHooks. Such parts have to be
// installed after this call. The interpreter's seam and the document's hooks are not touched.
void resetScriptEditorHooks() {
    gScriptEditorHooks = ScriptEditorHooks{};
    gScriptWindowHooks = ScriptWindowHooks{};
    gScriptDispatchHooks = ScriptDispatchHooks{};
    gScriptSessionHooks = ScriptSessionHooks{};
    gScriptShellHooks = ScriptShellHooks{};
}

namespace script_hooks {

namespace {

// Calls hook(arguments...) when installed, else gives fallback.
template <typename Hook, typename Result, typename... Arguments>
Result callOr(Hook hook, Result fallback, Arguments... arguments) {
    // Result is deduced from the fallback alone. That is why callers cast a null fallback to the
    // pointer type they return: a bare nullptr would make Result std::nullptr_t and the hook's
    // pointer could not be returned.
    return hook != nullptr ? hook(arguments...) : fallback;
}

// Arguments are deduced by value, so a reference passed in is copied on its way to the hook. Hooks
// that take a large structure are called directly instead.
template <typename Hook, typename... Arguments>
void callIfSet(Hook hook, Arguments... arguments) {
    if (hook != nullptr) {
        hook(arguments...);
    }
}

}  // namespace

// A missing hook counts as a successful save, so callers that go on only after a save are not held
// up when nothing can write files.
bool saveScriptFiles(ScriptRecord* record) {
    return gScriptEditorHooks.saveScriptFiles == nullptr || gScriptEditorHooks.saveScriptFiles(record);
}
void clearScriptErrorMarks(ScriptRecord* record) { callIfSet(gScriptEditorHooks.clearScriptErrorMarks, record); }
void refreshEditorTitle() { callIfSet(gScriptEditorHooks.refreshEditorTitle); }
void requestScriptsPanelRebuild() { callIfSet(gScriptEditorHooks.requestScriptsPanelRebuild); }
void addScriptTreeEntry(ScriptRecord* record) { callIfSet(gScriptEditorHooks.addScriptTreeEntry, record); }
void refreshScriptTreeEntry(ScriptRecord* record) { callIfSet(gScriptEditorHooks.refreshScriptTreeEntry, record); }
void dropScriptTreeEntry(ScriptRecord* record) { callIfSet(gScriptEditorHooks.dropScriptTreeEntry, record); }
void importScriptPackage(const char16_t* path, bool quiet) {
    callIfSet(gScriptEditorHooks.importScriptPackage, path, quiet);
}
// importScriptPackage does nothing and reports nothing without its hook; this query is how a
// caller can tell beforehand.
bool hasPackageImporter() { return gScriptEditorHooks.importScriptPackage != nullptr; }
bool scriptEditorVisible() { return callOr(gScriptEditorHooks.scriptEditorVisible, false); }
void openScriptInEditor(ScriptRecord* record) { callIfSet(gScriptEditorHooks.openScriptInEditor, record); }
void openWithDesktop(const char16_t* target) { callIfSet(gScriptEditorHooks.openWithDesktop, target); }
// Gives nullptr when no hook is installed, so callers have to check the result before reading it.
const char16_t* scriptWebAddress(int32_t command) {
    return callOr(gScriptEditorHooks.scriptWebAddress, static_cast<const char16_t*>(nullptr), command);
}

// Falls back to true, unlike most yes-or-no hooks here: a missing window part must not look like a
// failed Tkinter start.
bool initTkinter() { return callOr(gScriptWindowHooks.initTkinter, true); }
void tkUpdateIdleTasks() { callIfSet(gScriptWindowHooks.tkUpdateIdleTasks); }
void installWindowMoveHook() { callIfSet(gScriptWindowHooks.installWindowMoveHook); }
void keepScriptWindowsOnTop(bool attachOnly) { callIfSet(gScriptWindowHooks.keepScriptWindowsOnTop, attachOnly); }
void layoutToolbarWindows() { callIfSet(gScriptWindowHooks.layoutToolbarWindows); }
bool sonoforgeModeOn() { return callOr(gScriptWindowHooks.sonoforgeModeOn, false); }

bool dispatchKeyToScripts(bool isPress, int32_t virtualKey, int32_t modifiers, int32_t character) {
    return callOr(gScriptDispatchHooks.dispatchKeyToScripts, false, isPress, virtualKey, modifiers, character);
}
void dispatchMotionToScripts() { callIfSet(gScriptDispatchHooks.dispatchMotionToScripts); }
void dispatchTimersToScripts() { callIfSet(gScriptDispatchHooks.dispatchTimersToScripts); }
// An installed hook takes over the whole job. The fallback does nothing for onlyMark, and an id
// that no longer has a record is ignored. It applies only to callers coming through here;
// endViewControl in the scripting seams calls the hook directly.
void endScriptViewControl(bool onlyMark, int32_t scriptId) {
    if (gScriptDispatchHooks.endScriptViewControl != nullptr) {
        gScriptDispatchHooks.endScriptViewControl(onlyMark, scriptId);
        return;
    }
    // Without handlers to call, the record only faces the keep-alive rule.
    if (!onlyMark) {
        if (ScriptRecord* record = findScriptById(scriptId)) {
            stopScriptIfIdle(record);
        }
    }
}

// The id and the note index below fall back to -1, the same value pointerInView presets for its
// note, because 0 could be read as a real index.
int32_t sessionZelId() { return callOr(gScriptSessionHooks.sessionZelId, -1); }
bool sessionNotesChanged() { return callOr(gScriptSessionHooks.sessionNotesChanged, false); }
int32_t sessionNoteIndex() { return callOr(gScriptSessionHooks.sessionNoteIndex, -1); }
bool sessionUndoSaved() { return callOr(gScriptSessionHooks.sessionUndoSaved, false); }
void markSessionUndoSaved() { callIfSet(gScriptSessionHooks.markSessionUndoSaved); }
void clearSessionChanged() { callIfSet(gScriptSessionHooks.clearSessionChanged); }
void endNoteEdits() { callIfSet(gScriptSessionHooks.endNoteEdits); }
void releaseHarmonicSnapshots(int32_t zelId, int32_t note) {
    callIfSet(gScriptSessionHooks.releaseHarmonicSnapshots, zelId, note);
}

void* loadTexture(const char16_t* path, int32_t device) {
    return callOr(gScriptShellHooks.loadTexture, static_cast<void*>(nullptr), path, device);
}
// Null is filtered out here because loadTexture gives null when no hook is installed. A caller can
// therefore release whatever it got without checking it.
void releaseTexture(void* texture) {
    if (texture != nullptr) {
        callIfSet(gScriptShellHooks.releaseTexture, texture);
    }
}
bool mainWindowMinimised() { return callOr(gScriptShellHooks.mainWindowMinimised, false); }
void focusMainWindow() { callIfSet(gScriptShellHooks.focusMainWindow); }
void redrawSidePanels() { callIfSet(gScriptShellHooks.redrawSidePanels); }
void requestMenuBarRebuild() { callIfSet(gScriptShellHooks.requestMenuBarRebuild); }
void syncSonoforgeToolSelection() { callIfSet(gScriptShellHooks.syncSonoforgeToolSelection); }
void noteUserActivity() { callIfSet(gScriptShellHooks.noteUserActivity); }
void choosePointerShape() { callIfSet(gScriptShellHooks.choosePointerShape); }
void refreshPlaybackAfterChange(bool restart) { callIfSet(gScriptShellHooks.refreshPlaybackAfterChange, restart); }
void restartPendingPlayback() { callIfSet(gScriptShellHooks.restartPendingPlayback); }
void startZelling() { callIfSet(gScriptShellHooks.startZelling); }
// Calls the hook directly rather than through callIfSet, which would copy the message.
// popupWindowMessage does the same.
void mainWindowMessage(const DeferredWindowMessage& message) {
    if (gScriptShellHooks.mainWindowMessage != nullptr) {
        gScriptShellHooks.mainWindowMessage(message);
    }
}
void popupWindowMessage(const DeferredWindowMessage& message) {
    if (gScriptShellHooks.popupWindowMessage != nullptr) {
        gScriptShellHooks.popupWindowMessage(message);
    }
}
bool isPopupWindow(WindowHandle window) { return callOr(gScriptShellHooks.isPopupWindow, false, window); }
void dragTimerTick() { callIfSet(gScriptShellHooks.dragTimerTick); }
int32_t currentModifiers() { return callOr(gScriptShellHooks.currentModifiers, 0); }
void runEditCommand(int32_t code, int32_t flags) { callIfSet(gScriptShellHooks.runEditCommand, code, flags); }
ScriptRecord* matchToolbarMenuShortcut(uint32_t key, uint32_t modifiers) {
    return callOr(gScriptShellHooks.matchToolbarMenuShortcut, static_cast<ScriptRecord*>(nullptr), key,
                  modifiers);
}
// The results are preset before the call, so without a hook the caller reads note -1, time 0.0 and
// pitch 0.0 rather than uninitialised values. None of the three pointers may be null.
void pointerInView(int32_t* note, double* time, double* pitch) {
    *note = -1;
    *time = 0.0;
    *pitch = 0.0;
    callIfSet(gScriptShellHooks.pointerInView, note, time, pitch);
}
void cancelPointerDrag() { callIfSet(gScriptShellHooks.cancelPointerDrag); }
void closeMenus() { callIfSet(gScriptShellHooks.closeMenus); }

}  // namespace script_hooks

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

namespace {

// The interpreter names scripts by id; ids of records fit int32.
int32_t recordId(const ScriptRecord* record) { return record != nullptr ? static_cast<int32_t>(record->id) : -1; }

// False means an unknown id or a failed copy. With an unknown id the buffer is not written, so
// callers must not read it then.
bool scriptNameById(int32_t id, char16_t* out, size_t count) {
    const ScriptRecord* record = findScriptById(id);
    return record != nullptr && wideCopy(out, count, record->name);
}

// Because -1 selects the current script, an id obtained by name has to be checked first: recordId
// also gives -1 when no script has that name.
void stopScriptById(int32_t id, bool notifyClosed) {
    // -1: the current script; an unknown id stops nothing.
    if (id == -1) {
        stopScript(nullptr, notifyClosed);
    } else if (ScriptRecord* record = findScriptById(id)) {
        stopScript(record, notifyClosed);
    }
}

// False covers both an unknown id and a main file that has not changed, so the caller cannot tell
// these apart.
bool refreshScriptFileTime(int32_t id) {
    ScriptRecord* record = findScriptById(id);
    return record != nullptr && scriptMainFileChanged(record);
}

// X11 key symbols of the script windows' keys as shortcut key codes.
constexpr int32_t kKeysymTab = 0xFF09;
// The key symbols F1 to F12 are consecutive (0xFFC9 - 0xFFBE = 11), as are the shortcut codes from
// 112 on, so one offset converts them all.
constexpr int32_t kKeysymF1 = 0xFFBE;
constexpr int32_t kKeysymF12 = 0xFFC9;
constexpr uint32_t kKeyTab = 9;
constexpr uint32_t kKeyF1 = 112;

// Translates the key symbol into a shortcut key code, offers it to the shortcuts first and only
// then to the scripts' key bindings. F5, for example, is 0xFFC2: 0xFFC2 - 0xFFBE = 4, giving 112 +
// 4 = 116. Symbols from 1 to 0x7F equal their ASCII codes and pass unchanged, so 0x41 becomes 65.
// Any other symbol leaves key at 0 but is still offered to both.
bool handleShortcutOfKeysym(int32_t keysym, int32_t modifiers, bool execute) {
    uint32_t key = 0;
    if (keysym == kKeysymTab) {
        key = kKeyTab;
    } else if (keysym >= kKeysymF1 && keysym <= kKeysymF12) {
        key = kKeyF1 + static_cast<uint32_t>(keysym - kKeysymF1);
    } else if (keysym > 0 && keysym < 0x80) {
        key = static_cast<uint32_t>(keysym);
    }
    // A matching shortcut ends the handling here, so the same key press does not also reach the
    // key bindings.
    if (handleScriptShortcut(key, static_cast<uint32_t>(modifiers), execute, nullptr) != nullptr) {
        return true;
    }
    // The key was typed in a script's window: its key bindings hear it there
    // (Escape and Ctrl reach them through the replay of the window's keys).
    constexpr int32_t kKeysymEscape = 0xFF1B;
    constexpr int32_t kKeysymControlLeft = 0xFFE3;
    // The dispatch stands last because it is the step that acts: when execute is false the caller
    // is only asking, and no binding may hear the key. The test for the hook keeps keys from being
    // sent while no dispatcher is installed.
    return execute && keysym != kKeysymEscape && keysym != kKeysymControlLeft &&
           gScriptDispatchHooks.dispatchKeyToScripts != nullptr && dispatchTkKeyToScripts(keysym, modifiers);
}

}  // namespace

// Fills a local ScriptManagerHooks step by step and hands it over once. A new entry therefore
// belongs before setScriptManagerHooks; set later, it would only change the local object.
void installScriptEditorHooks() {
    ScriptManagerHooks manager;
    // The raw id: the interpreter asks the Python side itself for -2.
    manager.currentScriptId = [] { return gScriptCall.currentScriptId.load(); };
    manager.lastScriptId = [] { return gScriptCall.lastScriptId; };
    manager.scriptNameById = scriptNameById;
    // An unknown name comes back as -1 through recordId, since the interpreter's side has no use
    // for a null record.
    manager.findScriptByName = [](const char16_t* name) { return recordId(findScriptByName(name)); };
    manager.markScriptEnded = markScriptEnded;
    manager.stopScript = stopScriptById;
    manager.stopAllScripts = stopAllScripts;
    manager.refreshScriptFileTime = refreshScriptFileTime;
    manager.handleScriptShortcut = handleShortcutOfKeysym;
    manager.addScriptTkWindow = [](uint64_t handle, const char* placement, bool flag, PyObject* window) {
        addScriptWindow(handle, placement, flag, window);
    };
    manager.removeScriptTkWindow = removeScriptWindow;
    // Goes through script_hooks so that the window hook is looked up when Tkinter is started, not
    // now. The window part may thus be installed after this function has run.
    manager.initTkinter = [] { return script_hooks::initTkinter(); };
    manager.releaseTkRoot = releaseTkRoot;
    // Both installers receive the same manager by reference to add their entries to it, so they
    // have to run before it is handed over.
    installScriptingSeams(manager);
    installScriptEditorWindow(manager);
    setScriptManagerHooks(manager);
    installNoteEditSessionHooks();

    gDocumentGroupHooks.currentScriptId = currentScriptId;
    // Group playback in a call changes state: its close completes the start.
    gDocumentEditHooks.markScriptTouched = [] { gScriptCall.callChangedState = true; };
    // Any current id other than -1 counts as a running script, which includes the -2 that the
    // interpreter resolves itself.
    gZelScriptingHooks.scriptRunning = [] { return gScriptCall.currentScriptId != -1; };
    gZelScriptingHooks.isZelIdHeldByScript = isZelIdHeldByScript;
    gZelScriptingHooks.writeRunningScripts = saveRunningScripts;
    gZelScriptingHooks.restartSavedScripts = restoreRunningScripts;

    setProgramMutexHandBackQuery(scriptMutexHandBackAllowed);
}
