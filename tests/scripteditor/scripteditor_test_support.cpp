// The script manager tests' shared helpers.
#include "scripteditor_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/note_body.h"
#include "document/undo.h"
#include "scripting/scripting_internal.h"
#include "test_support.h"

namespace {

// Stops the interpreter when the test program ends, so each run also
// exercises the stop with the script manager installed.
class InterpreterEnvironment : public ::testing::Environment {
public:
    // Runs once after the last test. A test program whose tests never called
    // startTestInterpreter() has no interpreter to stop, hence the check, and a stop that answers
    // false fails the run.
    void TearDown() override {
        if (isInterpreterRunning()) {
            EXPECT_TRUE(stopScripting());
        }
    }
};

// Initialising this constant before main() is what registers the environment. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kInterpreterEnvironment =
    ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);

// Sets the exception and returns null together, the pair Python expects from a failing C function,
// so callers can return this result directly.
PyObject* bindCodeError(int32_t code) {
    PyErr_Format(PyExc_RuntimeError, "bind code %d", code);
    return nullptr;
}

PyObject* testBind(PyObject*, PyObject* args) {
    const char* sequence = nullptr;
    PyObject* handler = nullptr;
    if (!PyArg_ParseTuple(args, "sO", &sequence, &handler)) {
        return nullptr;
    }
    int32_t id = 0;
    // The new id comes back through the last argument and reaches the script only with kBindDone.
    // Any other code becomes a RuntimeError carrying its number.
    const int32_t code = bindScriptEvent(Py_None, sequence, handler, true, &id);
    return code == kBindDone ? PyLong_FromLong(id) : bindCodeError(code);
}

PyObject* testUnbind(PyObject*, PyObject* args) {
    const char* sequence = nullptr;
    int id = 0;
    if (!PyArg_ParseTuple(args, "si", &sequence, &id)) {
        return nullptr;
    }
    // Unbinding goes through the same call as binding, with a null handler. Here the id travels in
    // through the pointer that testBind reads it out of.
    int32_t inOut = id;
    const int32_t code = bindScriptEvent(Py_None, sequence, nullptr, false, &inOut);
    return code == kBindDone ? Py_NewRef(Py_None) : bindCodeError(code);
}

PyObject* testAddWindow(PyObject*, PyObject* args) {
    PyObject* window = nullptr;
    const char* letters = nullptr;
    if (!PyArg_ParseTuple(args, "Os", &window, &letters)) {
        return nullptr;
    }
    Py_INCREF(window);   // handed over, as _add_window does
    addScriptWindow(0, letters, false, window);
    Py_RETURN_NONE;
}

PyObject* testCloseWindow(PyObject*, PyObject* window) {
    removeScriptWindow(window);
    Py_RETURN_NONE;
}

PyObject* testRunZelscript(PyObject*, PyObject* args) {
    const char* name = nullptr;
    // The "p" format stores a truth value as an int, so these two cannot be bool variables.
    int queue = 0;
    int link = 0;
    if (!PyArg_ParseTuple(args, "spp", &name, &queue, &link)) {
        return nullptr;
    }
    // With link set, the started script is tied to the script that is calling. Without it, -1
    // stands for no such script.
    const bool found = runScriptByName(utf8ToUtf16(name).c_str(), queue != 0, link != 0 ? currentScriptId() : -1,
                                       false);
    return PyBool_FromLong(found ? 1 : 0);
}

PyObject* testUndoBegin(PyObject*, PyObject* zelId) {
    // Null makes Python raise in the calling script, so a refused group stops it at this call.
    return beginScriptUndoGroup(static_cast<int32_t>(PyLong_AsLong(zelId))) ? Py_NewRef(Py_None) : nullptr;
}

PyObject* testUndoEnd(PyObject*, PyObject* zelId) {
    endScriptUndoGroup(static_cast<int32_t>(PyLong_AsLong(zelId)));
    Py_RETURN_NONE;
}

PyObject* testTakeControl(PyObject*, PyObject*) {
    // Unlike testChanged, this also enters the calling script as the view's controller before
    // marking the call as having changed state.
    gScriptViewController = currentScriptId();
    gScriptCall.callChangedState = true;
    Py_RETURN_NONE;
}

PyObject* testChanged(PyObject*, PyObject*) {
    gScriptCall.callChangedState = true;
    Py_RETURN_NONE;
}

// Python's function objects keep pointing at these entries, so the table must live as long as the
// interpreter. METH_O functions receive their argument directly, METH_VARARGS ones a tuple to
// parse, and the null entry ends the table.
PyMethodDef kTestFunctions[] = {
    {"_test_bind", testBind, METH_VARARGS, nullptr},
    {"_test_unbind", testUnbind, METH_VARARGS, nullptr},
    {"_test_add_window", testAddWindow, METH_VARARGS, nullptr},
    {"_test_close_window", testCloseWindow, METH_O, nullptr},
    {"_test_run_zelscript", testRunZelscript, METH_VARARGS, nullptr},
    {"_test_undo_begin", testUndoBegin, METH_O, nullptr},
    {"_test_undo_end", testUndoEnd, METH_O, nullptr},
    {"_test_take_control", testTakeControl, METH_NOARGS, nullptr},
    {"_test_changed", testChanged, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// 2^40 bytes, 1 TiB. The shift is done in uint64_t because it would overflow a 32-bit int.
constexpr uint64_t kPlentyOfSpace = uint64_t{1} << 40;

}  // namespace

bool startTestInterpreter() {
    // The static initialiser runs on the first call only. Later calls return the stored answer, so
    // a failed start is not tried again.
    static const bool started = [] {
        const std::string cache = testHome() + "/cache";
        std::filesystem::create_directories(cache);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        // The hooks go in before startScripting(), so the interpreter comes up with the script
        // manager already installed.
        installScriptEditorHooks();
        if (!startScripting()) {
            return false;
        }
        // Adding functions to the module touches Python objects, so the lock is held until the
        // lambda returns.
        InterpreterLock lock;
        return PyModule_AddFunctions(gScriptingModule, kTestFunctions) == 0;
    }();
    return started;
}

namespace {

std::string pendingErrorText() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears Python's error indicator and hands over three references, any of which may
    // be null. The PyRefs below release them, and a second call without a new error gives "(no
    // text)".
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type);
    PyRef valueRef(value);
    PyRef tracebackRef(traceback);
    PyRef text(value != nullptr ? PyObject_Str(value) : nullptr);
    // The characters belong to the Python string, so they are copied into the std::string before
    // text is released.
    return text ? PyUnicode_AsUTF8(text.get()) : std::string("(no text)");
}

// Each call gives a new dictionary, so names assigned in one runPython() are unknown to the next.
// Values that must last are put on builtins, as the trail is.
PyRef freshNamespace() {
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef done(PyRun_String("import builtins, vantrel\n", Py_file_input, names.get(), names.get()));
    return names;
}

}  // namespace

void runPython(const std::string& code) {
    // Declared first so that it is destroyed last: the PyRefs below must drop their references
    // while the lock is still held.
    InterpreterLock lock;
    PyRef names = freshNamespace();
    PyRef done(PyRun_String(code.c_str(), Py_file_input, names.get(), names.get()));
    if (!done) {
        ADD_FAILURE() << "Python failed: " << pendingErrorText() << "\n" << code;
    }
}

std::string pythonRepr(const std::string& expression) {
    InterpreterLock lock;
    PyRef names = freshNamespace();
    PyRef value(PyRun_String(expression.c_str(), Py_eval_input, names.get(), names.get()));
    // A failed evaluation leaves text null just as a failed repr() does, so the one check below
    // covers both.
    PyRef text(value ? PyObject_Repr(value.get()) : nullptr);
    if (!text) {
        ADD_FAILURE() << "Python failed: " << pendingErrorText() << "\n" << expression;
        return "";
    }
    return PyUnicode_AsUTF8(text.get());
}

std::string scriptsFolder() {
    char16_t folder[kMaxPath];
    EXPECT_TRUE(zelScriptsPath(folder, nullptr));
    return utf16ToUtf8(folder);
}

std::string writeScript(const std::string& name, const std::string& code) {
    const std::string folder = scriptsFolder() + "/" + name;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/run.py";
    // The temporary stream closes at the end of the statement, so the script is completely on disk
    // when its path is returned. Writing the same name again replaces the old code.
    std::ofstream(path, std::ios::trunc) << code;
    return path;
}

void clearScriptsFolder() {
    std::error_code ignored;
    // With the error code passed in, a folder that does not exist yet gives an empty loop instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(scriptsFolder(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const HeadlessUiHost::Call& call : headlessUiHost().boxes()) {
        texts.push_back(utf16ToUtf8(call.text));
    }
    return texts;
}

ScriptRecord* script(const char* name) { return findScriptByName(utf8ToUtf16(name).c_str()); }

void ScriptManagerTest::SetUp() {
    ZelListTest::SetUp();
    // Answers the undo code's question about free space with a fixed amount, so the tests do not
    // depend on the machine's disk.
    setUndoFreeSpaceSource([](uint64_t* bytes) {
        *bytes = kPlentyOfSpace;
        return true;
    });
    // State left by an earlier test goes first, and the hooks are installed again last, after the
    // reset that removed them.
    resetScriptEditorHooks();
    resetScriptCallState();
    resetScriptStore();
    clearScriptsFolder();
    installScriptEditorHooks();
    gPreviousRunCrashed = false;
}

void ScriptManagerTest::TearDown() {
    resetScriptStore();
    resetScriptCallState();
    resetScriptEditorHooks();
    clearScriptsFolder();
    // Takes the fixed free-space answer away again before the base fixture cleans up.
    setUndoFreeSpaceSource(nullptr);
    ZelListTest::TearDown();
}

int32_t ScriptManagerTest::currentZelWithNotes(int32_t count) {
    const int32_t row = newZel();
    const int32_t t = gZelList[row].slot;
    // The new Zel is made current first, because pitchMarks() reads whichever track is current.
    gCurrentZelRow = row;
    gCurrentTrack = t;
    addNamedLayer(t, 0, u"Other");
    for (int32_t i = 0; i < count; ++i) {
        // With count 2 the notes run from 0 to 0.5 and from 1 to 1.5, with 200 and 300 as the last
        // argument and 1000 and 1001 as their marks.
        const uint32_t n = appendNoteWithBody(t, static_cast<float>(i), static_cast<float>(i) + 0.5f,
                                              200.0f + 100.0f * static_cast<float>(i));
        note(t, n).body->pitchTrack[0] = 1000.0f + static_cast<float>(i);
    }
    return row;
}

std::vector<float> ScriptManagerTest::pitchMarks() {
    std::vector<float> marks;
    const NoteList& list = gTracks[gCurrentTrack].noteLists[0];
    for (uint32_t n = 0; n < list.count; ++n) {
        // -1 stands for a note without a body and cannot be mistaken for a mark, since those start
        // at 1000. The list's order is kept, so moved or missing notes show up.
        marks.push_back(list.notes[n].body != nullptr ? list.notes[n].body->pitchTrack[0] : -1.0f);
    }
    return marks;
}
