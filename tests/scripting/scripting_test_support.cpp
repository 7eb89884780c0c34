// The scripting tests' shared helpers.
#include "scripting_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

RecordingScriptManager* gManager = nullptr;

// Stops the interpreter when the test program ends, so each run also
// exercises the stop.
class InterpreterEnvironment : public ::testing::Environment {
public:
    // A program whose tests never started the interpreter has nothing to stop.
    void TearDown() override {
        if (isInterpreterRunning()) {
            EXPECT_TRUE(stopScripting());
        }
    }
};

// Registered by a static initialiser, before the tests run. googletest owns the environment and
// deletes it.
const ::testing::Environment* const kInterpreterEnvironment =
    ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);

std::string utf8(const std::u16string& text) { return utf16ToUtf8(text); }

}  // namespace

bool startTestInterpreter() {
    // The static's initialiser runs once, so a failed start is not tried again: later calls return
    // the same false.
    static const bool started = [] {
        const std::string cache = testHome() + "/cache";
        std::filesystem::create_directories(cache);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        // The cache variable is set first because Python copies the environment when its os module
        // is first imported.
        return startScripting();
    }();
    return started;
}

void runInFreshProcess(const std::function<void()>& scenario) {
    // This style runs the test binary again for the child instead of only forking, so the child
    // does not inherit an interpreter this process has running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation alone would not change the child's exit code, so it is turned into 1
    // here. _exit skips destructors and exit handlers, hence the explicit removal of the home and
    // the flush before it.
    EXPECT_EXIT(
        {
            // The child's failures go where the parent shows them.
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            scenario();
            const bool failed = ::testing::Test::HasFailure();
            std::error_code ignored;
            std::filesystem::remove_all(testHome(), ignored);
            std::fflush(nullptr);
            ::_exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string takePendingError() {
    if (!PyErr_Occurred()) {
        return "";
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing may replace all three pointers, so the PyRefs take them over only afterwards.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef typeRef(type);
    PyRef valueRef(value);
    PyRef tracebackRef(traceback);
    std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    PyRef message(value != nullptr ? PyObject_Str(value) : nullptr);
    if (message) {
        text += ": ";
        text += PyUnicode_AsUTF8(message.get());
    }
    // Making the message can itself raise, and that error must not stay pending for the caller.
    PyErr_Clear();
    return text;
}

PyRef runPython(const std::string& code) {
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    const std::string program = "import vantrel\n" + code;
    // One dict serves as globals and locals, so functions defined in the snippet find its other
    // names.
    PyRef result(PyRun_String(program.c_str(), Py_file_input, names.get(), names.get()));
    if (!result) {
        ADD_FAILURE() << "Python failed: " << takePendingError() << "\n" << code;
    }
    return names;
}

PyRef evaluatePython(const std::string& expression, PyObject* names) {
    // Keeps a namespace made here alive until the expression has been evaluated.
    PyRef fresh;
    if (names == nullptr) {
        fresh = runPython("");
        names = fresh.get();
    }
    PyRef result(PyRun_String(expression.c_str(), Py_eval_input, names, names));
    if (!result) {
        ADD_FAILURE() << "Python failed: " << takePendingError() << "\n" << expression;
    }
    return result;
}

// A missing name gives null with no exception set.
PyObject* nameIn(PyObject* names, const char* name) { return PyDict_GetItemString(names, name); }

std::string scriptsFolder() {
    char16_t folder[kMaxPath];
    EXPECT_TRUE(zelScriptsPath(folder, u""));
    return utf8(folder);
}

std::string writeScript(const std::string& name, const std::string& code) {
    const std::string folder = scriptsFolder() + name;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/run.py";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::trunc) << code;
    return path;
}

std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const HeadlessUiHost::Call& call : headlessUiHost().boxes()) {
        texts.push_back(utf8(call.text));
    }
    return texts;
}

// ---------------------------------------------------------------------------
// The recording script manager
// ---------------------------------------------------------------------------

namespace {

int32_t fakeCurrentScriptId() { return gManager->currentId; }
int32_t fakeLastScriptId() { return gManager->lastId; }

bool fakeScriptNameById(int32_t id, char16_t* out, size_t count) {
    // With two scripts, ids 0 and 1 are known; -1 and 2 fail and leave out untouched.
    if (id < 0 || static_cast<size_t>(id) >= gManager->scripts.size()) {
        return false;
    }
    return wideCopy(out, count, utf8ToUtf16(gManager->scripts[static_cast<size_t>(id)]).c_str());
}

int32_t fakeFindScriptByName(const char16_t* name) {
    const std::string wanted = utf16ToUtf8(name);
    for (size_t id = 0; id < gManager->scripts.size(); ++id) {
        if (compareNoCase(utf8ToUtf16(gManager->scripts[id]).c_str(), name) == 0) {
            return static_cast<int32_t>(id);
        }
    }
    return -1;
}

void fakeMarkScriptEnded(const char16_t* name) {
    gManager->ended.push_back(name != nullptr ? utf16ToUtf8(name) : std::string("<none>"));
}

void fakeStopScript(int32_t id, bool) { gManager->stopped.push_back(id); }

bool fakeRefreshScriptFileTime(int32_t) {
    ++gManager->fileTimeRefreshes;
    return true;
}

bool fakeOpenScriptInEditor(int32_t id, const char16_t* path, int32_t lineIndex, int32_t columnIndex,
                            const char16_t* message, bool indentationError) {
    gManager->editorOpens.push_back(
        {id, utf16ToUtf8(path), lineIndex, columnIndex, utf16ToUtf8(message), indentationError});
    return gManager->editorTakesReports;
}

bool fakeHandleScriptShortcut(int32_t keysym, int32_t modifiers, bool) {
    gManager->shortcuts.emplace_back(keysym, modifiers);
    return gManager->shortcutTaken;
}

void fakeAddScriptTkWindow(uint64_t handle, const char* placement, bool flag, PyObject* window) {
    gManager->tkWindows.push_back({handle, placement, flag, window});
}

// Only notes the request: the reference in tkWindows stays until uninstall().
void fakeRemoveScriptTkWindow(PyObject* window) { gManager->removedTkWindows.push_back(window); }

}  // namespace

void RecordingScriptManager::install() {
    gManager = this;
    ScriptManagerHooks hooks;
    hooks.currentScriptId = fakeCurrentScriptId;
    hooks.lastScriptId = fakeLastScriptId;
    hooks.scriptNameById = fakeScriptNameById;
    hooks.findScriptByName = fakeFindScriptByName;
    hooks.markScriptEnded = fakeMarkScriptEnded;
    hooks.stopScript = fakeStopScript;
    hooks.refreshScriptFileTime = fakeRefreshScriptFileTime;
    hooks.openScriptInEditor = fakeOpenScriptInEditor;
    hooks.handleScriptShortcut = fakeHandleScriptShortcut;
    hooks.addScriptTkWindow = fakeAddScriptTkWindow;
    hooks.removeScriptTkWindow = fakeRemoveScriptTkWindow;
    setScriptManagerHooks(hooks);
}

void RecordingScriptManager::uninstall() {
    resetScriptManagerHooks();
    // Releasing a window can run Python code, so it needs the lock and a live interpreter.
    if (isInterpreterRunning() && !tkWindows.empty()) {
        InterpreterLock lock;
        for (TkWindow& window : tkWindows) {
            Py_CLEAR(window.window);
        }
    }
    tkWindows.clear();
    gManager = nullptr;
}
