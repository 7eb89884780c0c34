// Tests of script error reports: the text built from the pending exception
// (the script, the message, the type, the place and the traceback through
// the script's own frames), where it is shown, and the paths it shows.
#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Checks how a pending Python exception becomes the report a user sees. The tests either set an
// exception by hand under the interpreter lock or write a small script and load it, then read what
// the recording manager and the message boxes received. A script listed in manager.scripts is
// offered to the editor; a box appears when the script is not listed or the editor declines.
class ErrorReports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        freshUiHost();
        manager.install();
    }
    // The manager is a member and dies with the fixture, so it must not stay installed after the
    // test.
    void TearDown() override { manager.uninstall(); }

    RecordingScriptManager manager;
};

// The indentation is stripped before the marker is placed: column 5 of the source line is the x
// after four blanks, so the shown text is cut after that x.
TEST_F(ErrorReports, SyntaxErrorShowsTheLineUpToTheColumn) {
    const std::string path = scriptsFolder() + "probe/run.py";
    {
        // The block releases the lock before the results are checked.
        InterpreterLock lock;
        PyRef names = runPython("");
        PyDict_SetItemString(names.get(), "path", PyRef(PyUnicode_FromString(path.c_str())).get());
        PyRef error = evaluatePython("SyntaxError('bad thing', (path, 3, 5, '    x = (1 +\\n'))", names.get());
        PyErr_SetObject(PyExc_SyntaxError, error.get());
        reportPythonError(u"probe", 0);
        // Reporting must also clear the exception, or it would surface in a later Python call.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "ZelScript 'probe' has terminated.\n\nbad thing. (SyntaxError)\n\nCheck line 3 of "
                              "'run.py':\n\nx<<< = (1 +\n\n"});
    EXPECT_TRUE(gScriptErrorReported);
    EXPECT_EQ(manager.ended, std::vector<std::string>{"probe"});
}

TEST_F(ErrorReports, ErrorsDeepInAScriptListTheCallingFrames) {
    manager.scripts = {"deep"};
    writeScript("deep",
                "def inner():\n"
                "    return nope\n"
                "\n"
                "def zelscript():\n"
                "    inner()\n");
    loadScriptModule(u"deep");
    EXPECT_TRUE(boxTexts().empty());
    ASSERT_EQ(manager.editorOpens.size(), 1u);
    const RecordingScriptManager::EditorOpen& open = manager.editorOpens[0];
    EXPECT_EQ(open.message,
              "ZelScript 'deep' has terminated.\n\nname 'nope' is not defined. (NameError)[run.py, line 5 : inner()]");
    EXPECT_EQ(open.path, scriptsFolder() + "deep/run.py");
    EXPECT_EQ(open.lineIndex, 1);
    EXPECT_FALSE(open.indentationError);
}

TEST_F(ErrorReports, ASyntaxErrorInAnotherFileListsEveryScriptFrame) {
    writeScript("compiling",
                "def helper():\n"
                "    compile('x = = 1', __file__.replace('run.py', 'extra.py'), 'exec')\n"
                "\n"
                "def zelscript():\n"
                "    helper()\n");
    loadScriptModule(u"compiling");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "ZelScript 'compiling' has terminated.\n\ninvalid syntax. (SyntaxError)\n\nCheck line 1 "
                              "of 'extra.py':\n\nx = =<<< 1\n\nrun.py, line 2 : compile('x = = 1', "
                              "__file__.replace('run.py', 'extra.py'), 'exec')\n\n[run.py, line 5 : helper()]"});
}

TEST_F(ErrorReports, TypeNamesCarryTheirModuleUnlessBuiltIn) {
    writeScript("typed",
                "class Oops(Exception):\n"
                "    pass\n"
                "\n"
                "def zelscript():\n"
                "    raise Oops('what happened?')\n");
    loadScriptModule(u"typed");
    ASSERT_EQ(boxTexts().size(), 1u);
    // The message already ends in a question mark, so no full stop is added, whereas "boom" in a
    // later test gets one.
    EXPECT_EQ(boxTexts()[0], "ZelScript 'typed' has terminated.\n\nwhat happened? (typed.run.Oops)\n\nCheck line 5 of "
                             "'run.py':\n\nraise Oops('what happened?')");
}

TEST_F(ErrorReports, IndentationErrorsAreMarkedAndAnEditorThatDeclinesLeavesABox) {
    manager.scripts = {"indented"};
    // The editor is still asked, and the request recorded, but its refusal makes the box appear as
    // well.
    manager.editorTakesReports = false;
    writeScript("indented",
                "def zelscript():\n"
                "  x = 1\n"
                "\tpass\n");
    loadScriptModule(u"indented");
    ASSERT_EQ(manager.editorOpens.size(), 1u);
    EXPECT_TRUE(manager.editorOpens[0].indentationError);
    EXPECT_EQ(manager.editorOpens[0].lineIndex, 2);
    EXPECT_EQ(boxTexts().size(), 1u);
    // Only the type name is searched for, because the rest of the text includes Python's own
    // wording. TabError is a subclass of IndentationError, which is why the flag is set.
    EXPECT_NE(boxTexts()[0].find("(TabError)"), std::string::npos) << boxTexts()[0];
}

// An exception set by hand has no traceback, so the message names no line or frame. The path falls
// back to the script's run.py, and index 5 does not come from the exception.
TEST_F(ErrorReports, WithoutAFileTheEditorOpensTheMainFile) {
    manager.scripts = {"fileless"};
    {
        InterpreterLock lock;
        PyErr_SetString(PyExc_RuntimeError, "boom");
        reportPythonError(u"fileless", 0);
    }
    ASSERT_EQ(manager.editorOpens.size(), 1u);
    EXPECT_EQ(manager.editorOpens[0].path, scriptsFolder() + "fileless/run.py");
    EXPECT_EQ(manager.editorOpens[0].lineIndex, 5);
    EXPECT_EQ(manager.editorOpens[0].message, "ZelScript 'fileless' has terminated.\n\nboom. (RuntimeError)");
}

TEST_F(ErrorReports, NothingPendingShowsNothing) {
    {
        InterpreterLock lock;
        reportPythonError(u"quiet", 0);
    }
    EXPECT_TRUE(boxTexts().empty());
    // A script without an error must not be marked as ended either.
    EXPECT_TRUE(manager.ended.empty());
}

TEST_F(ErrorReports, PathsAreShownFromTheScriptOrTheScriptsFolder) {
    const std::string scripts = scriptsFolder();
    struct Case {
        std::string path;
        const char16_t* script;
        std::string shown;
    };
    std::string upper = scripts;
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Letter case is ignored, and a folder must match by its whole name, so probe2 is not taken
    // for probe. Without a script the path starts at the scripts folder; paths outside it stay
    // whole.
    const Case kCases[] = {
        {scripts + "probe/run.py", u"probe", "run.py"},
        {upper + "PROBE/run.py", u"probe", "run.py"},
        {scripts + "other/lib/x.py", u"probe", "other/lib/x.py"},
        {scripts + "probe2/run.py", u"probe", "probe2/run.py"},
        {scripts + "probe/run.py", nullptr, "probe/run.py"},
        {"/usr/lib/python3.11/os.py", u"probe", "/usr/lib/python3.11/os.py"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const std::u16string path = utf8ToUtf16(c.path);
        EXPECT_EQ(utf16ToUtf8(pathRelativeToScripts(path.c_str(), c.script)), c.shown);
    }
}

TEST_F(ErrorReports, FailuresWithoutAnExceptionNameTheirCode) {
    // With no exception and no script name, the box holds just the contact line.
    EXPECT_EQ(reportScriptFailure(3, nullptr, 0), kYes);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{std::string("Please contact ") + kSupportAddress +
                                                   " if this continues to occur."});
}

}  // namespace
