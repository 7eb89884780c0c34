// What the scripting tests share: one interpreter per test process, a
// recording script manager, Python snippets run from C++, script folders
// written into the test's ZelScripts folder, and scenarios that need an
// interpreter of their own run in a fresh process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scripting/scripting_internal.h"

// Starts the interpreter once for this process (its jedi cache in the test's
// home); the answer of that start. The stop runs when the process ends.
bool startTestInterpreter();

// Runs scenario in a new process of this test program, which starts with no
// interpreter; the test fails when the scenario fails there.
void runInFreshProcess(const std::function<void()>& scenario);

// Runs Python statements in a fresh namespace (builtins and `import vantrel`
// done) and returns the namespace; a failure fails the test, with the error.
// The interpreter lock must be held.
PyRef runPython(const std::string& code);
// Evaluates an expression in a namespace from runPython (or a fresh one).
PyRef evaluatePython(const std::string& expression, PyObject* names = nullptr);
// The pending exception as "Type: message", cleared; "" when none.
std::string takePendingError();
// A borrowed attribute of a namespace dict.
PyObject* nameIn(PyObject* names, const char* name);

// The ZelScripts folder (closing '/') and a script written into it:
// <name>/run.py holding code. Returns the file's path.
std::string scriptsFolder();
std::string writeScript(const std::string& name, const std::string& code);

// The message boxes shown since the last freshUiHost(), as UTF-8.
std::vector<std::string> boxTexts();

// A script manager that knows the scripts it is told about and records what
// this area asks of it.
struct RecordingScriptManager {
    struct EditorOpen {
        int32_t id;
        std::string path;
        int32_t lineIndex;
        int32_t columnIndex;
        std::string message;
        bool indentationError;
    };
    struct TkWindow {
        uint64_t handle;
        std::string placement;
        bool flag;
        PyObject* window;   // the reference the manager took over
    };
    std::vector<std::string> scripts;   // id = index
    int32_t currentId = -1;
    int32_t lastId = -1;
    bool editorTakesReports = true;
    bool shortcutTaken = false;
    std::vector<std::string> ended;
    std::vector<int32_t> stopped;
    std::vector<EditorOpen> editorOpens;
    std::vector<std::pair<int32_t, int32_t>> shortcuts;   // keysym, modifiers
    std::vector<TkWindow> tkWindows;
    std::vector<PyObject*> removedTkWindows;
    int32_t fileTimeRefreshes = 0;

    // Installs this fake as the script manager (one at a time).
    void install();
    // Restores the defaults and releases the windows it kept.
    void uninstall();
};
