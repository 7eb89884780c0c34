// The program's own tools, which are ZelScripts: the Harmonic Editor's
// refresh after edits (at most one per 100 ms, the last of a burst through a
// one-shot timer on the main loop's clock), the Sound Palette's selection
// check, Change Tempo, Sonoforge, the toolbar-menu callbacks, and the
// ZelScripts menu's commands. Owns the refresh state. Main thread.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "scripteditor/scripteditor_internal.h"
#include "scripting/scripting_internal.h"

namespace {

constexpr char16_t kHarmonicEditorName[] = u"Harmonic Editor";
constexpr char16_t kChangeTempoName[] = u"Change Tempo";
constexpr int32_t kRefreshInterval = 100;

int32_t gLastRefresh = 0;
// Tells whether gLastRefresh holds a real time; its initial 0 could otherwise pass for a refresh
// at clock 0.
bool gRefreshedOnce = false;
// Set when a refresh is put off, cleared by the timer tick that takes it up. One flag is enough,
// as a burst needs a single final refresh.
bool gRefreshPending = false;

// Null covers both a missing script and one in any state other than running, so callers need a
// single test.
ScriptRecord* runningTool(const char16_t* name) {
    ScriptRecord* record = findScriptByName(name);
    return record != nullptr && record->state == kScriptRunning ? record : nullptr;
}

// application.<attribute>.<method>() inside a call of record; Python errors
// are dropped (a broken tool cannot block editing). Whether the attribute
// existed.
bool callToolMethod(ScriptRecord* record, const char* attribute, const char* method) {
    if (!isInterpreterRunning()) {
        return false;
    }
    // lockState must go back to leaveScriptContext, so no path may return between the two calls.
    const int32_t lockState = enterScriptContext(record, nullptr, true);
    bool found = false;
    if (gApplicationObject != nullptr) {
        PyObject* tool = PyObject_GetAttrString(gApplicationObject, attribute);
        // Set before the call: a method that raises still counts as found.
        found = tool != nullptr;
        if (tool != nullptr) {
            PyObject* answer = PyObject_CallMethod(tool, method, nullptr);
            Py_XDECREF(answer);
            Py_DECREF(tool);
        }
        // Clears the error of a missing attribute as well as that of a failed call; left set, it
        // could surface in a later, unrelated Python call.
        PyErr_Clear();
    }
    leaveScriptContext(record, lockState, true, false, false, true);
    return found;
}

bool refreshNow(ScriptRecord* record) {
    // Stamped before the call, so the interval counts from the start of a refresh, and a request
    // made by the tool while refreshing is put off if it falls within the interval.
    gLastRefresh = scriptClockMilliseconds();
    gRefreshedOnce = true;
    return callToolMethod(record, "harmonic_editor", "refresh");
}

}  // namespace

// Drops a refresh still waiting and lets the next request run at once, whatever the clock reads.
void resetToolScriptState() {
    gLastRefresh = 0;
    gRefreshedOnce = false;
    gRefreshPending = false;
}

// After a refresh at 1000, edits at 1030 and 1060 only set the pending flag; the first tick at
// 1100 or later refreshes once for both. True means done or put off; false means the tool is not
// running or could not be reached.
bool refreshHarmonicEditor() {
    ScriptRecord* record = runningTool(kHarmonicEditorName);
    if (record == nullptr) {
        return false;
    }
    if (gRefreshedOnce && scriptClockMilliseconds() - gLastRefresh < kRefreshInterval) {
        gRefreshPending = true;   // the timer refreshes at the end of the interval
        return true;
    }
    return refreshNow(record);
}

bool harmonicEditorRefreshPending() { return gRefreshPending; }

// The cheap tests come first; the bindings are walked only when neither settles the answer. Timer
// bindings of scripts that are not running do not count.
bool scriptsNeedTimer() {
    if (gRefreshPending || anyScriptWindowVisible()) {
        return true;
    }
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state != kScriptRunning) {
            continue;
        }
        for (const ScriptBinding* b = record->bindings; b != nullptr; b = b->next) {
            if (b->kind == kEventKindTimer) {
                return true;
            }
        }
    }
    return false;
}

void harmonicEditorTimerTick() {
    if (!gRefreshPending || scriptClockMilliseconds() - gLastRefresh < kRefreshInterval) {
        return;
    }
    // Cleared before the call, so a request made during the refresh can set it again. It is
    // cleared even if the tool has stopped meanwhile, which drops the refresh.
    gRefreshPending = false;
    if (ScriptRecord* record = runningTool(kHarmonicEditorName)) {
        (void)refreshNow(record);
    }
}

// True says that the tool was running and had the attribute, not that the selection is valid: the
// method's own answer is discarded.
bool validateSoundPaletteSelection() {
    ScriptRecord* record = runningTool(kSoundPaletteName);
    return record != nullptr && callToolMethod(record, "sound_palette", "validate_selection");
}

void runChangeTempoScript(float) {
    ScriptRecord* record = findScriptByName(kChangeTempoName);
    if (record == nullptr) {
        return;
    }
    if (record->state != kScriptIdle) {
        (void)stopScript(record, false);
    }
    // The state is read afresh because stopScript may have changed it: a script that is now idle
    // starts anew, one that is not only has its windows placed.
    if (record->state == kScriptIdle) {
        record->launcherCount = 0;
        runScript(record);
    } else {
        placeScriptWindowsDuringDrag(record);
    }
}

void ensureSonoforgeScript() {
    // An empty list ends quietly; the message below is for a list that has scripts but lacks this
    // one.
    if (gScriptList.first == nullptr) {
        return;
    }
    ScriptRecord* record = findScriptByName(kSonoforgeName);
    if (record == nullptr) {
        showMessageBox(0, u"Sonoforge not found - please reinstall Zelt", 0);
        return;
    }
    // Leaves before the layout, so repeated calls do not rearrange the toolbars of a running tool.
    if (record->state == kScriptRunning) {
        return;
    }
    if (record->state == kScriptIdle) {
        record->launcherCount = 0;
        runScript(record);
    } else {
        placeScriptWindowsDuringDrag(record);
    }
    layoutToolbarWindows();
}

// Takes an id rather than a record, so a callback whose script can no longer be found does nothing
// instead of using a stale pointer.
void callScriptCallback(int32_t scriptId, PyObject* callable, uint32_t value) {
    ScriptRecord* record = findScriptById(scriptId);
    if (record == nullptr || callable == nullptr || !isInterpreterRunning()) {
        return;
    }
    // Saved here and put back after the context is left, so cursor changes made during the
    // callback do not outlast it.
    const int32_t pointerCursor = gScriptViewState.pointerCursor;
    const int32_t pointerShape = gScriptViewState.pointerShape;
    const int32_t lockState = enterScriptContext(record, nullptr, true);
    PyObject* answer = PyObject_CallFunction(callable, "I", static_cast<unsigned int>(value));
    if (answer == nullptr) {
        // Unlike callToolMethod, an error is reported under the script's name, and before leaving,
        // while the Python error is still at hand.
        reportPythonError(record->name, 0);
    }
    Py_XDECREF(answer);
    leaveScriptContext(record, lockState, true, false, false, true);
    gScriptViewState.pointerCursor = pointerCursor;
    gScriptViewState.pointerShape = pointerShape;
}

// Commands 1000 to 1004 are fixed entries and return false; any other number is looked up as
// kScriptMenuIdBase plus a script id. For a script, mode 0 starts or stops it, mode 1 opens it in
// the editor, and other modes only confirm that it exists.
bool runScriptsMenuCommand(int32_t command, bool disabled, int32_t mode) {
    if (disabled) {
        return false;
    }
    switch (command) {
        case 1000: {
            char16_t folder[kMaxPath];
            if (zelScriptsPath(folder, nullptr)) {
                script_hooks::openWithDesktop(folder);
            }
            return false;
        }
        case 1001: (void)createNewScript(); return false;
        case 1002:
        case 1003: {
            const char16_t* address = script_hooks::scriptWebAddress(command);
            if (address != nullptr && address[0] != 0) {
                script_hooks::openWithDesktop(address);
            }
            return false;
        }
        case 1004: script_hooks::openScriptInEditor(nullptr); return false;
        default: break;
    }
    // Numbers below the base skip the lookup, as subtracting would give a negative id, and end in
    // the message.
    ScriptRecord* record = command >= kScriptMenuIdBase ? findScriptById(command - kScriptMenuIdBase) : nullptr;
    if (record == nullptr) {
        showMessageBox(0,
                       u"ZelScript could not be found.\n\nPlease restart Zelt and report this error if it happens "
                       u"again.",
                       0);
        return false;
    }
    if (mode == 0) {
        if (record->state != kScriptIdle) {
            (void)stopScript(record, false);
            return false;
        }
        runScript(record);
        // True only when the start reported no script error; stopping a script above returns
        // false.
        return !gScriptErrorReported;
    }
    if (mode == 1) {
        script_hooks::openScriptInEditor(record);
    }
    return true;
}

bool isScriptMenuItemRunning(int32_t itemId) {
    const ScriptRecord* record = findScriptById(itemId - kScriptMenuIdBase);
    return record != nullptr && record->state == kScriptRunning;
}

// Ids outside kScriptMenuIdBase to 9999, and kinds other than 1, get 0.
uint16_t scriptMenuIcon(int32_t itemId, int32_t kind) {
    return kind == 1 && itemId >= kScriptMenuIdBase && itemId <= 9999 ? 0xF044 : 0;
}

// When count is above 0, out is terminated on failure too, so it can be shown without testing the
// result.
bool scriptShortcutText(int32_t itemId, char16_t* out, size_t count) {
    const ScriptRecord* record = findScriptById(itemId - kScriptMenuIdBase);
    if (record == nullptr || record->shortcutKey == 0 || count == 0) {
        if (count > 0) {
            out[0] = 0;
        }
        return false;
    }
    formatShortcutText(out, count, record->shortcutModifiers, record->shortcutKey);
    return true;
}

// On false, both strings keep their former contents. Null level texts and descriptions become
// empty strings, since a std::u16string cannot be assigned from null.
bool scriptMenuItemTexts(int32_t itemId, int32_t mode, std::u16string* text, std::u16string* tooltip) {
    const ScriptRecord* record = findScriptById(itemId - kScriptMenuIdBase);
    if (record == nullptr) {
        return false;
    }
    if (mode == 1) {
        // The fixed words take 27 units, so 40 covers them and the terminator beside a name of
        // kScriptNameLength units.
        char16_t line[kScriptNameLength + 40];
        (void)formatWide(line, std::size(line), u"Open '%s' in ZelScript Editor", record->name);
        *text = line;
        *tooltip = record->levelText != nullptr ? record->levelText : u"";
    } else {
        *text = record->name;
        *tooltip = record->description != nullptr ? record->description : u"";
    }
    return true;
}
