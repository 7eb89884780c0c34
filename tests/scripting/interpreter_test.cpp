// Tests of the interpreter's start and stop, the failures of the start, the
// scripts folder on sys.path, and loading scripts: their first load, their
// reload, their failures and the reports that name their file and line.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "document/document.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Starts and stops the interpreter, loads scripts written to disk, and judges the outcome by
// recorded message boxes, script manager calls and global flags. The InterpreterLifeCycle tests
// run in a process of their own, because the interpreter can be made once per process; the other
// tests use the one running in theirs. A loading test writes a script with writeScript, calls
// loadScriptModule and then reads gScriptErrorReported, boxTexts() and the manager's lists.
// loadScriptModule is called without the interpreter lock, which the tests take just around their
// own work with Python objects.
const std::string kAddress = kSupportAddress;

std::string failureBox(int number) { return utf16ToUtf8(failureBoxText(number)); }

// How often a folder stands on sys.path.
long countOnSysPath(const std::string& folder) {
    InterpreterLock lock;
    PyRef names = runPython("import sys\n");
    // Passing the folder as a variable avoids quoting it inside Python source. The dictionary
    // takes its own reference, so the temporary may go at the end of the statement.
    PyDict_SetItemString(names.get(), "folder", PyRef(PyUnicode_FromString(folder.c_str())).get());
    PyRef count = evaluatePython("sys.path.count(folder)", names.get());
    // -1 stands for a failed evaluation, a value that no real count can equal.
    return count ? PyLong_AsLong(count.get()) : -1;
}

// Gives each test an empty UI host and a new recording manager, so the recorded lists start empty.
// TearDown uninstalls the manager before the member is destroyed, since loading calls back into
// whatever is installed.
class ScriptLoading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        freshUiHost();
        manager.install();
    }
    void TearDown() override { manager.uninstall(); }

    RecordingScriptManager manager;
};

// ---------------------------------------------------------------------------
// Start and stop (each in an interpreter of its own)
// ---------------------------------------------------------------------------

TEST(InterpreterLifeCycle, StartsStopsAndRefusesASecondStartInOneProcess) {
    // Stopping the interpreter cannot be undone within a process, so doing it here without a
    // separate process would break the tests that run later.
    runInFreshProcess([] {
        freshUiHost();
        EXPECT_FALSE(isInterpreterRunning());
        EXPECT_TRUE(stopScripting()) << "a stop before any start does nothing";
        ASSERT_TRUE(startTestInterpreter());
        EXPECT_TRUE(boxTexts().empty()) << "a clean start shows nothing";
        EXPECT_TRUE(isInterpreterRunning());
        EXPECT_TRUE(stopScripting());
        EXPECT_FALSE(isInterpreterRunning());
        // Both globals are cleared by the stop, so code that tests them for null sees that
        // scripting is gone.
        EXPECT_EQ(gScriptingModule, nullptr);
        EXPECT_EQ(gApplicationObject, nullptr);
        EXPECT_FALSE(startScripting()) << "the interpreter is made once per process";
        // A script cannot run now, and that counts as a failure.
        loadScriptModule(u"anything");
        // The flag is the only sign of this failure, as the next check finds no message box.
        EXPECT_TRUE(gScriptErrorReported);
        EXPECT_TRUE(boxTexts().empty());
    });
}

// Returns null with no exception set, unlike a normal C API failure, so the start has no Python
// error to describe and falls back on its numbered text.
PyObject* importNothingQuietly(const char*) { return nullptr; }
// Fails as a real import does: a ModuleNotFoundError is left pending, and its text ends up in the
// box.
PyObject* importMissingPackage(const char*) { return PyImport_ImportModule("vantrel_additions_missing"); }

TEST(InterpreterLifeCycle, MissingPackageWithoutAnExceptionShowsTextThree) {
    runInFreshProcess([] {
        freshUiHost();
        // The hook has to be in place before the start, which is when it is called.
        gStartImportHook = importNothingQuietly;
        EXPECT_FALSE(startTestInterpreter());
        EXPECT_EQ(boxTexts(), std::vector<std::string>{failureBox(3)});
        // The line above compares the box with the text looked up by number; this one pins the
        // wording of that text.
        EXPECT_EQ(failureBox(3), "Python failed to initialise (3).\n\nPlease try reinstalling Zelt or contact " +
                                     kAddress + " if this continues to occur.");
        EXPECT_EQ(gScriptingModule, nullptr);
        EXPECT_EQ(gApplicationObject, nullptr);
        EXPECT_EQ(gJediEnvironment, nullptr);
        loadScriptModule(u"anything");
        EXPECT_TRUE(gScriptErrorReported) << "a script that cannot run did not succeed";
        EXPECT_EQ(boxTexts().size(), 1u) << "the start's failure was reported once";
        // Stopping after a failed start still reports success.
        EXPECT_TRUE(stopScripting());
    });
}

TEST(InterpreterLifeCycle, MissingPackageWithAnExceptionShowsItsReport) {
    runInFreshProcess([] {
        freshUiHost();
        gStartImportHook = importMissingPackage;
        EXPECT_FALSE(startTestInterpreter());
        EXPECT_EQ(boxTexts(),
                  std::vector<std::string>{"No module named 'vantrel_additions_missing'. (ModuleNotFoundError)"});
        EXPECT_EQ(gScriptingModule, nullptr);
        EXPECT_TRUE(stopScripting());
    });
}

TEST(InterpreterLifeCycle, MissingTkinterFailsTheStartAndScriptsDoNotRun) {
    runInFreshProcess([] {
        // A tkinter that cannot be imported stands first on the path.
        TempDir folder;
        std::filesystem::create_directories(folder.file("tkinter"));
        // Importing this package raises at once, with a text that can be matched in the box.
        // PYTHONPATH has to be set before the start because Python reads it while it initialises,
        // and the change stays within this process.
        std::ofstream(folder.file("tkinter/__init__.py")) << "raise ImportError('no Tk here')\n";
        ::setenv("PYTHONPATH", folder.path().c_str(), 1);
        freshUiHost();
        EXPECT_FALSE(startTestInterpreter());
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"no Tk here. (ImportError)"});
        EXPECT_FALSE(isTkinterImported());
        // Empties the recorded boxes, so the check after the load does not see the one from the
        // start.
        freshUiHost();
        loadScriptModule(u"anything");
        EXPECT_TRUE(gScriptErrorReported);
        EXPECT_TRUE(boxTexts().empty()) << "no message when tkinter was missing at start";
        EXPECT_TRUE(stopScripting());
    });
}

// ---------------------------------------------------------------------------
// The running interpreter
// ---------------------------------------------------------------------------

// The completion engine is made on its own thread once the window shows; a
// request for completions waits for it.
TEST(Interpreter, StartsWithTheModuleTheApplicationObjectAndJediAfterIt) {
    ASSERT_TRUE(startTestInterpreter());
    startCompletionEngine();
    // Waits before taking the interpreter lock: the engine's thread needs the interpreter to make
    // its Python objects, so waiting with the lock held could block both threads.
    waitForCompletionEngine();
    InterpreterLock lock;
    EXPECT_NE(gScriptingModule, nullptr);
    EXPECT_TRUE(isScriptObject(gApplicationObject, kTypeVantrel));
    EXPECT_NE(gJediEnvironment, nullptr);
    EXPECT_TRUE(isTkinterImported());
    PyRef argv = evaluatePython("__import__('sys').argv");
    PyRef expected = evaluatePython("['Zelt']");
    // Compares the lists by value. A failed comparison gives -1, which does not pass as 1 either.
    EXPECT_EQ(PyObject_RichCompareBool(argv.get(), expected.get(), Py_EQ), 1);
}

TEST(Interpreter, IsDebiansCPythonWithOurPackageBeforeTheScriptsFolder) {
    ASSERT_TRUE(startTestInterpreter());
    InterpreterLock lock;
    PyRef names = runPython(
        "import sys, jedi, vantrel_additions\n"
        "version = sys.version_info[:2]\n"
        "ours = [i for i, p in enumerate(sys.path) if p.endswith('Resources/Python')]\n"
        "stdlib = [i for i, p in enumerate(sys.path) if p.endswith('python3.11')]\n"
        "jedi_version = jedi.__version__\n");
    // Exactly one entry is our package folder, and the standard library stands before it. Should
    // `stdlib` be empty, the whole expression yields that empty list instead of True, so the
    // identity check below fails as intended.
    PyRef answer = evaluatePython(
        "version == (3, 11) and len(ours) == 1 and stdlib and stdlib[0] < ours[0] and "
        "jedi_version.startswith('0.18')",
        names.get());
    EXPECT_EQ(answer.get(), Py_True);
    PyRef scripts = evaluatePython("sys.path.index(" + std::string("'") + scriptsFolder() + "')", names.get());
    PyRef package = evaluatePython("ours[0]", names.get());
    // A larger index is searched later, so a script folder that shares a name with something in
    // our package folder does not hide it.
    EXPECT_GT(PyLong_AsLong(scripts.get()), PyLong_AsLong(package.get()));
}

TEST(Interpreter, RegisteringTheTypesAgainChangesNothing) {
    ASSERT_TRUE(startTestInterpreter());
    const char* name = gScriptTypes[kTypeView].tp_name;
    registerScriptingTypes();
    EXPECT_TRUE(areScriptingTypesRegistered());
    // Compares the two pointers, not their text, so a type rebuilt with an equal name would still
    // be noticed.
    EXPECT_EQ(gScriptTypes[kTypeView].tp_name, name);
    InterpreterLock lock;
    PyRef view = evaluatePython("vantrel.View(0)");
    EXPECT_TRUE(isScriptObject(view.get(), kTypeView));
}

TEST(Interpreter, ScriptsFolderIsOnSysPathOnce) {
    ASSERT_TRUE(startTestInterpreter());
    EXPECT_EQ(countOnSysPath(scriptsFolder()), 1);
    {
        InterpreterLock lock;
        // Adding again reports success, and the count below shows that no second entry was made.
        EXPECT_TRUE(addScriptsFolderToSysPath(u""));
    }
    EXPECT_EQ(countOnSysPath(scriptsFolder()), 1);
}

TEST(Interpreter, AFailedAppendToSysPathIsReportedAsItself) {
    ASSERT_TRUE(startTestInterpreter());
    InterpreterLock lock;
    // Swaps sys.path for a list subclass that has the same entries but refuses append. Imports
    // keep working meanwhile, because lookups go through the inherited list behaviour.
    PyRef names = runPython(
        "import sys\n"
        "class Refusing(list):\n"
        "    def append(self, item):\n"
        "        raise OSError('sys.path is read-only here')\n"
        "kept = sys.path\n"
        "sys.path = Refusing(kept)\n");
    EXPECT_FALSE(addScriptsFolderToSysPath(u"sub"));
    // The exception raised by append has to come out with its own type and text, not replaced by a
    // general one.
    EXPECT_EQ(takePendingError(), "OSError: sys.path is read-only here");
    // The second class in the method resolution order of `Refusing` is list, so this builds a
    // plain list of the same entries. Without it, later tests in this process could not append to
    // sys.path.
    runPython("import sys\nsys.path = sys.path.__class__.__mro__[1](sys.path)\n");
}

TEST(Interpreter, NoteDictionariesAreReleasedWithTheirNotes) {
    ASSERT_TRUE(startTestInterpreter());
    resetTrackStore();
    const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 1));
    NoteList& list = gTracks[slot].noteLists[0];
    list.notes[list.count++].reset(1);
    PyObject* dictionary = nullptr;
    {
        InterpreterLock lock;
        dictionary = PyDict_New();
        Py_INCREF(dictionary);   // the note's reference and ours
    }
    // The note takes over one of the two references; the other stays with the test.
    list.notes[0].scriptObject = dictionary;
    // Called without the interpreter lock, so deleteNote must get it on its own to release the
    // dictionary.
    deleteNote(0, slot, -1, false, true);
    {
        InterpreterLock lock;
        // One reference left means the note gave up exactly its own. Ours keeps the dictionary
        // alive, so its count can still be read here.
        EXPECT_EQ(Py_REFCNT(dictionary), 1);
        Py_DECREF(dictionary);
    }
    resetTrackStore();
}

TEST(Interpreter, APythonThreadRunsWhileTheMainThreadWorks) {
    ASSERT_TRUE(startTestInterpreter());
    // The variable is global and may hold a value from another test.
    gPreseparationProgress = 0;
    {
        // The bracket has to close before the wait below, or the new thread could not run to its
        // end.
        InterpreterLock lock;
        runPython(
            "import threading\n"
            "threading.Thread(target=lambda: vantrel._update_separate_progress(42), daemon=True).start()\n");
    }
    // The main thread holds no interpreter lock outside its brackets.
    for (int wait = 0; wait < 5000 && gPreseparationProgress != 42; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gPreseparationProgress, 42);
}

// ---------------------------------------------------------------------------
// Loading scripts
// ---------------------------------------------------------------------------

TEST_F(ScriptLoading, SecondLoadWipesAndReloadsTheSameModule) {
    manager.scripts = {"reload_probe"};
    // The run counter is kept in builtins because the module's own names are wiped on reload. The
    // default of 0 makes the first run count as 1.
    writeScript("reload_probe",
                "import builtins\n"
                "stale = 1\n"
                "def zelscript():\n"
                "    builtins.reload_probe_runs = getattr(builtins, 'reload_probe_runs', 0) + 1\n");
    loadScriptModule(u"reload_probe");
    ASSERT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts()[0]);
    PyObject* first = nullptr;
    {
        InterpreterLock lock;
        first = PyImport_GetModule(PyRef(PyUnicode_FromString("reload_probe.run")).get());
        ASSERT_NE(first, nullptr);
        Py_DECREF(first);   // the interpreter keeps it in sys.modules
    }
    // This version adds to the counter without a default, so it would fail had the first run not
    // counted. It also uses `zelt`, `vantrel` and `ovindale` without importing them, which works
    // only if the loader has put them into the module.
    writeScript("reload_probe",
                "import builtins\n"
                "fresh = 2\n"
                "def zelscript():\n"
                "    builtins.reload_probe_runs += 1\n"
                "    builtins.reload_probe_saw_app = zelt is vantrel is ovindale\n");
    loadScriptModule(u"reload_probe");
    EXPECT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts()[0]);
    EXPECT_EQ(manager.fileTimeRefreshes, 1);
    InterpreterLock lock;
    PyRef module(PyImport_GetModule(PyRef(PyUnicode_FromString("reload_probe.run")).get()));
    // `first` is compared as an address and is not followed, since its reference was given back
    // above.
    EXPECT_EQ(module.get(), first) << "reloaded in place, not imported anew";
    // Python's own reload keeps old names in the module's dictionary, so the absence of `stale`
    // shows that the dictionary was cleared first.
    EXPECT_FALSE(PyObject_HasAttrString(module.get(), "stale"));
    EXPECT_TRUE(PyObject_HasAttrString(module.get(), "fresh"));
    PyRef runs = evaluatePython("__import__('builtins').reload_probe_runs");
    EXPECT_EQ(PyLong_AsLong(runs.get()), 2);
    PyRef sawApplication = evaluatePython("__import__('builtins').reload_probe_saw_app");
    EXPECT_EQ(sawApplication.get(), Py_True);
}

TEST_F(ScriptLoading, ScriptsSeeTheValueClassesAndConstants) {
    // The script imports nothing but builtins, so the other names it uses must be supplied by the
    // loader. Note 69 is the A at 440 Hz.
    writeScript("magic_probe",
                "import builtins\n"
                "def zelscript():\n"
                "    builtins.magic_probe = (midi_number(69).frequency, MENU_RUN_COMMAND, Window.__name__)\n");
    loadScriptModule(u"magic_probe");
    ASSERT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts()[0]);
    InterpreterLock lock;
    PyRef probe = evaluatePython("__import__('builtins').magic_probe == (440.0, 1, 'Window')");
    EXPECT_EQ(probe.get(), Py_True);
}

TEST_F(ScriptLoading, FailuresAreReportedWithTheScriptsNameAndEndIt) {
    struct Case {
        const char* name;
        const char* code;
        const char* report;   // the message box text
    };
    // The cases fail at successive stages: compiling the file, finding the entry function, setting
    // the application's names on the module, and running the entry. In fail_attribute the script
    // replaces itself in sys.modules with an object that refuses the name `ovindale`, so the
    // loader's own assignment raises. fail_no_entry has no script line to blame, and its report
    // ends after the exception.
    const Case kCases[] = {
        {"fail_syntax", "def zelscript(:\n    pass\n",
         "ZelScript 'fail_syntax' has terminated.\n\ninvalid syntax. (SyntaxError)\n\nCheck line 1 of "
         "'run.py':\n\ndef zelscript(:<<<\n\n"},
        {"fail_no_entry", "x = 1\n",
         "ZelScript 'fail_no_entry' has terminated.\n\nmodule 'fail_no_entry.run' has no attribute "
         "'zelscript'. (AttributeError)"},
        {"fail_attribute",
         "import sys\n"
         "class Module:\n"
         "    def __setattr__(self, name, value):\n"
         "        if name == 'ovindale':\n"
         "            raise AttributeError('ovindale is taken')\n"
         "        object.__setattr__(self, name, value)\n"
         "sys.modules[__name__] = Module()\n",
         "ZelScript 'fail_attribute' has terminated.\n\novindale is taken. (AttributeError)\n\nCheck line 5 "
         "of 'run.py':\n\nraise AttributeError('ovindale is taken')"},
        {"fail_raise", "def zelscript():\n    raise ValueError('bad value?')\n",
         "ZelScript 'fail_raise' has terminated.\n\nbad value? (ValueError)\n\nCheck line 2 of "
         "'run.py':\n\nraise ValueError('bad value?')"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freshUiHost();
        // One manager serves all the cases, so the names that ended in earlier rounds have to go.
        manager.ended.clear();
        writeScript(c.name, c.code);
        // The converted name is a temporary that lives until the call returns.
        loadScriptModule(utf8ToUtf16(c.name).c_str());
        EXPECT_TRUE(gScriptErrorReported);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.report});
        // Guards front(), which must not be called on an empty vector.
        ASSERT_FALSE(manager.ended.empty());
        EXPECT_EQ(manager.ended.front(), c.name);
        InterpreterLock lock;
        EXPECT_EQ(PyErr_Occurred(), nullptr) << "nothing is left pending";
    }
}

TEST_F(ScriptLoading, ErrorInLineFourNamesTheFileAndLine) {
    writeScript("line_four",
                "# one\n"
                "def zelscript():\n"
                "    x = 1\n"
                "    return undefined_name\n");
    // Without a record the report is a message box.
    loadScriptModule(u"line_four");
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("Check line 4 of 'run.py':"), std::string::npos) << boxTexts()[0];
    // With a record it opens the editor at that file and line.
    freshUiHost();
    // Listing the script gives the manager a record for it at index 0, the id expected below.
    manager.scripts = {"line_four"};
    loadScriptModule(u"line_four");
    EXPECT_TRUE(boxTexts().empty());
    ASSERT_EQ(manager.editorOpens.size(), 1u);
    EXPECT_EQ(manager.editorOpens[0].id, 0);
    EXPECT_EQ(manager.editorOpens[0].path, scriptsFolder() + "line_four/run.py");
    EXPECT_EQ(manager.editorOpens[0].lineIndex, 3);
    // The message leaves out the "Check line" part, as the editor is opened at that place.
    EXPECT_EQ(manager.editorOpens[0].message,
              "ZelScript 'line_four' has terminated.\n\nname 'undefined_name' is not defined. (NameError)");
}

TEST_F(ScriptLoading, AFolderNameWithAPointIsRefused) {
    // In an import name a point separates packages, so this folder would be taken for `helpers`
    // inside `line_four`.
    writeScript("line_four.helpers", "def zelscript():\n    pass\n");
    loadScriptModule(u"line_four.helpers");
    EXPECT_TRUE(gScriptErrorReported);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "ZelScript 'line_four.helpers' cannot be loaded.\n\nA ZelScript's folder name "
                              "cannot contain a '.'."});
    EXPECT_EQ(manager.ended, std::vector<std::string>{"line_four.helpers"});
}

TEST_F(ScriptLoading, ANameTooLongForAModuleNameShowsTextFive) {
    // No script is written for this name; its 300 characters alone lead to the failure. The
    // manager still gets the name at full length.
    const std::u16string name(300, u'n');
    loadScriptModule(name.c_str());
    EXPECT_TRUE(gScriptErrorReported);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{failureBox(5)});
    EXPECT_EQ(manager.ended, std::vector<std::string>{utf16ToUtf8(name)});
}

TEST_F(ScriptLoading, EntryFailureWithoutAnExceptionHasCodeSix) {
    // Calls the reporter directly with no exception pending, so the box can give nothing but the
    // code. The script still counts as failed and ended.
    EXPECT_EQ(reportScriptFailure(6, u"probe", 0), kYes);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "ZelScript 'probe' has terminated due to an unknown error (code 6).\n\nPlease "
                              "contact " + kAddress + " if this continues to occur."});
    EXPECT_TRUE(gScriptErrorReported);
    EXPECT_EQ(manager.ended, std::vector<std::string>{"probe"});
}

}  // namespace
