// The interpreter's life cycle: the start sequence with its numbered failure
// texts, the stop sequence, the interpreter lock, tkinter, and the release of
// notes' script dictionaries for the document model. Owns gScriptingModule,
// gApplicationObject, gJediEnvironment, gTkinterModule and
// gScriptErrorReported.
//
// The interpreter is Debian's CPython 3.11, set up through PyConfig: it finds
// its standard library from its own installation prefix (the program names
// itself so that no other Python on PATH is taken for it), keeps the
// program's signal handling, and gets the resource folder's "Python" folder
// (our package vantrel_additions) appended to sys.path.
#include "scripting/scripting_internal.h"
#include "scripting/harmonic_mix_methods.h"

#include <cassert>
#include <filesystem>
#include <system_error>
#include <thread>

#include "document/document.h"

PyObject* gScriptingModule = nullptr;
PyObject* gApplicationObject = nullptr;
PyObject* gJediEnvironment = nullptr;
PyObject* gTkinterModule = nullptr;
bool gScriptErrorReported = false;
PyObject* (*gStartImportHook)(const char* name) = nullptr;

namespace {

enum class InterpreterState { NotStarted, Running, Stopped };
InterpreterState gInterpreterState = InterpreterState::NotStarted;
// The main thread's state while it does not hold the lock (between brackets).
PyThreadState* gMainThreadState = nullptr;

// The completion engine's start: the thread that makes it, whether it was
// made (main thread), and the error of a failed start, kept for the main
// thread to report (owned references; set by the thread before it ends).
std::thread gCompletionThread;
bool gCompletionEngineMade = false;
PyObject* gCompletionErrorType = nullptr;
PyObject* gCompletionErrorValue = nullptr;
PyObject* gCompletionErrorTraceback = nullptr;

// The jedi environment, then a first completion that loads jedi's grammar,
// so that the editor's first request is quick. Any thread.
void makeCompletionEngine() {
    InterpreterLock lock;
    gJediEnvironment = callModuleFunction("_create_jedi_environment");
    if (gJediEnvironment == nullptr) {
        PyErr_Fetch(&gCompletionErrorType, &gCompletionErrorValue, &gCompletionErrorTraceback);
        return;
    }
    AutocompletionAnswer ignored{};
    (void)autocompletionsNow("impor", 1, 5, &ignored);
    resetAutocompletion();
}

void joinCompletionThread() {
    if (!gCompletionThread.joinable()) {
        return;
    }
    if (PyGILState_Check() != 0) {
        // The thread needs the lock to end.
        PyThreadState* state = PyEval_SaveThread();
        gCompletionThread.join();
        PyEval_RestoreThread(state);
    } else {
        gCompletionThread.join();
    }
}

// Reports the pending exception, or shows failure text number when none is.
void reportPendingOr(int32_t number) {
    if (PyErr_Occurred()) {
        reportPythonError(nullptr, 0);
    } else {
        showFailureBox(number);
    }
}

// The start failed before scripts could run: nothing can run.
bool cleanUpFailedStart() {
    Py_CLEAR(gApplicationObject);
    Py_CLEAR(gJediEnvironment);
    dropScriptingModule();
    return false;
}

// Appends the resource folder's Python folder (our package) to sys.path.
bool appendPackageFolder() {
    char16_t folder[kMaxPath];
    if (!resourcePath(folder, u"Python")) {
        return false;
    }
    PyRef path(wideToPyStr(folder));
    if (!path) {
        return false;
    }
    PyObject* sysPath = PySys_GetObject("path");   // borrowed
    if (sysPath == nullptr) {
        return false;
    }
    const int present = PySequence_Contains(sysPath, path.get());
    if (present != 0) {
        return present > 0;
    }
    PyRef appended(PyObject_CallMethod(sysPath, "append", "O", path.get()));
    return static_cast<bool>(appended);
}

bool initTkinterRoot() {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    return hooks.initTkinter == nullptr || hooks.initTkinter();
}

PyObject* importForStart(const char* name) {
    return gStartImportHook != nullptr ? gStartImportHook(name) : PyImport_ImportModule(name);
}

// The start after the interpreter is up, with the lock held; the answer
// of startScripting.
bool runStartSteps() {
    if (!appendPackageFolder()) {
        reportPendingOr(3);
        return cleanUpFailedStart();
    }
    // The module.
    gScriptingModule = PyImport_ImportModule("vantrel");
    if (gScriptingModule == nullptr) {
        reportPendingOr(1);
        return cleanUpFailedStart();
    }
    // The application object.
    PyRef application(PyObject_CallMethod(gScriptingModule, "Vantrel", nullptr));
    if (!application || !isScriptObject(application.get(), kTypeVantrel)) {
        reportPendingOr(2);
        return cleanUpFailedStart();
    }
    gApplicationObject = application.release();
    installZelScriptingNotifications();
    // tkinter (texts 10 and 11 are its own).
    if (!importTkinter()) {
        reportPythonError(nullptr, 0);
        return cleanUpFailedStart();
    }
    // Our package; the module stays loaded, our references go.
    {
        PyRef additions(importForStart("vantrel_additions"));
        if (!additions) {
            reportPendingOr(3);
            return cleanUpFailedStart();
        }
        PyRef initialised(PyObject_CallMethod(additions.get(), "initialise", nullptr));
        if (!initialised) {
            reportPythonError(nullptr, 0);
            return cleanUpFailedStart();
        }
    }
    // The completion engine follows the first frame (startCompletionEngine).
    // Scripts can run from here on.
    // The scripts folder, after the standard library and our package.
    if (!addScriptsFolderToSysPath(u"")) {
        reportPendingOr(4);
        return true;
    }
    // The hidden Tk root.
    if (!initTkinterRoot()) {
        reportPythonError(nullptr, 0);
    }
    return true;
}

std::string executablePath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("zelt") : path.string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

bool isInterpreterRunning() { return gInterpreterState == InterpreterState::Running; }

bool startScripting() {
    assert(isMainThread());
    if (gInterpreterState != InterpreterState::NotStarted) {
        return false;   // the interpreter is made once per process
    }
    // Types and module, then the document model's release hook.
    registerScriptingTypes();
    gDocumentScriptingHooks.releaseScriptObject = releaseScriptObject;
    installHarmonicMixScripting();

    // The interpreter.
    gScriptingModule = nullptr;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, executablePath().c_str());
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        gInterpreterState = InterpreterState::Stopped;
        showFailureBox(1);
        return false;
    }
    gInterpreterState = InterpreterState::Running;

    const bool started = runStartSteps();
    // From here on the main thread holds the lock only inside brackets.
    gMainThreadState = PyEval_SaveThread();
    return started;
}

void startCompletionEngine() {
    assert(isMainThread());
    if (gInterpreterState != InterpreterState::Running || gCompletionEngineMade || gScriptingModule == nullptr) {
        return;
    }
    gCompletionEngineMade = true;
    gCompletionThread = std::thread(makeCompletionEngine);
}

void waitForCompletionEngine() {
    if (!gCompletionEngineMade) {
        gCompletionEngineMade = true;
        makeCompletionEngine();
    }
    joinCompletionThread();
    if (gCompletionErrorType != nullptr) {
        InterpreterLock lock;
        PyErr_Restore(gCompletionErrorType, gCompletionErrorValue, gCompletionErrorTraceback);
        gCompletionErrorType = gCompletionErrorValue = gCompletionErrorTraceback = nullptr;
        reportPythonError(nullptr, 0);
    }
}

bool stopScripting() {
    assert(isMainThread());
    if (gInterpreterState != InterpreterState::Running) {
        return true;
    }
    // A completion engine still starting ends first.
    joinCompletionThread();
    gCompletionEngineMade = false;
    // Without the module no pre-separation can have started.
    if (gScriptingModule != nullptr) {
        cancelPreSeparation();
    }
    // Every script.
    if (scriptManagerHooks().stopAllScripts != nullptr) {
        (void)scriptManagerHooks().stopAllScripts();
    }
    PyEval_RestoreThread(gMainThreadState);
    gMainThreadState = nullptr;
    // Our references, then the interpreter.
    Py_CLEAR(gApplicationObject);
    Py_CLEAR(gJediEnvironment);
    Py_CLEAR(gCompletionErrorType);
    Py_CLEAR(gCompletionErrorValue);
    Py_CLEAR(gCompletionErrorTraceback);
    dropScriptingModule();
    releaseTkinter();
    const int finalised = Py_FinalizeEx();
    gInterpreterState = InterpreterState::Stopped;
    if (finalised < 0) {
        char16_t text[512];
        formatWide(text, std::size(text), u"Python failed to deinitialize.\n\nPlease contact %S if this continues to occur.",
                   kSupportAddress);
        gScriptErrorReported = true;
        showMessageBox(0, text, 0);
        return false;
    }
    return true;
}

void dropScriptingModule() { Py_CLEAR(gScriptingModule); }

// ---------------------------------------------------------------------------
// The interpreter lock
// ---------------------------------------------------------------------------

// Outside a running interpreter there is no lock to take: the brackets do
// nothing, and every caller checks isInterpreterRunning before it calls in.
constexpr int32_t kNoLockState = -1;

int32_t pyGilEnsure() {
    if (!isInterpreterRunning()) {
        return kNoLockState;
    }
    return static_cast<int32_t>(PyGILState_Ensure());
}

void pyGilRelease(int32_t state) {
    if (state != kNoLockState) {
        PyGILState_Release(static_cast<PyGILState_STATE>(state));
    }
}

// ---------------------------------------------------------------------------
// tkinter
// ---------------------------------------------------------------------------

bool importTkinter() {
    PyRef tkinter(PyImport_ImportModule("tkinter"));
    if (!tkinter) {
        if (!PyErr_Occurred()) {
            showFailureBox(10);
        }
        return false;
    }
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) {
        if (!PyErr_Occurred()) {
            showFailureBox(11);
        }
        return false;
    }
    PyRef argv(Py_BuildValue("[s]", "Zelt"));
    if (!argv || PyObject_SetAttrString(sys.get(), "argv", argv.get()) < 0) {
        return false;
    }
    Py_XSETREF(gTkinterModule, tkinter.release());
    return true;
}

void releaseTkinter() {
    if (scriptManagerHooks().releaseTkRoot != nullptr) {
        scriptManagerHooks().releaseTkRoot();
    }
    Py_CLEAR(gTkinterModule);
}

bool isTkinterImported() { return gTkinterModule != nullptr; }

// ---------------------------------------------------------------------------
// Document model
// ---------------------------------------------------------------------------

void releaseScriptObject(void* object) {
    // A reset on another thread skips the objects (the document model checks
    // too); after the stop they went with the interpreter.
    if (object == nullptr || !isMainThread() || !isInterpreterRunning()) {
        return;
    }
    InterpreterLock lock;
    Py_DECREF(static_cast<PyObject*>(object));
}
