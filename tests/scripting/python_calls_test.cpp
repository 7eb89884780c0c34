// Tests of the program's calls into the Python side by name: completions and
// their switch-off, the stem and conversion calls, the focus test and the
// folder and name of the script whose code runs.
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// An arbitrary handle. The editor window hook returns it, so a test can recognise a message box
// that was opened with the script editor as its owner.
constexpr WindowHandle kEditorWindow = 4242;

// Replacements for functions of the Python side, counting their calls.
constexpr const char* kFakes =
    "import vantrel\n"
    "calls = []\n"
    "def failing(*arguments):\n"
    "    calls.append(arguments)\n"
    "    raise ValueError('jedi is confused')\n"
    "def answering(*arguments):\n"
    "    calls.append(arguments)\n"
    "    return answer\n";

// Runs the real call functions against a live interpreter. A test either leaves the package's own
// Python functions in place or puts fakes over them, then checks the returned value, the arguments
// the fake recorded and the message boxes.
class PythonCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        freshUiHost();
        manager.install();
        ScriptManagerHooks hooks = scriptManagerHooks();
        // The hooks are read after install() and written back with one member changed, so the
        // others stay as they were.
        hooks.scriptEditorWindow = [] { return kEditorWindow; };
        setScriptManagerHooks(hooks);
        // The failure count and the switch-off are kept outside the fixture. Without a reset, a
        // test could start with completion already off.
        resetAutocompletion();
        InterpreterLock lock;
        fakes = runPython(kFakes);
    }
    void TearDown() override {
        {
            InterpreterLock lock;
            // Dropping the namespace can run Python deallocation, so it happens here under the
            // lock and not later when the fixture's members are destroyed.
            fakes.reset();
            // The interpreter is not stopped between tests, so attributes set by fake() would
            // outlast this one. The package is initialised again for that reason.
            runPython("import vantrel_additions\nvantrel_additions.initialise()\n");
        }
        resetAutocompletion();
        manager.uninstall();
    }

    // Puts one of the fakes on the module under name; answer is a Python expression.
    void fake(const char* name, const char* function, const char* answer = "None") {
        InterpreterLock lock;
        PyRef value = evaluatePython(answer, fakes.get());
        // Neither setter takes over the reference it is given, so value can be released on return.
        // The fake looks up answer when it is called: a later fake() therefore also changes what
        // an "answering" installed earlier under another name returns.
        PyDict_SetItemString(fakes.get(), "answer", value.get());
        PyObject_SetAttrString(gScriptingModule, name, nameIn(fakes.get(), function));
    }
    long fakeCalls() {
        // Both fakes append to the same list and nothing clears it within a test, so the number
        // covers all the fakes installed so far.
        InterpreterLock lock;
        return PyList_Size(nameIn(fakes.get(), "calls"));
    }
    PyRef lastCall() {
        InterpreterLock lock;
        // Gives the argument tuple of the latest call to either fake. With no call recorded,
        // calls[-1] is an IndexError, so use this after a call that reached a fake.
        return evaluatePython("calls[-1]", fakes.get());
    }

    RecordingScriptManager manager;
    PyRef fakes;
};

TEST_F(PythonCalls, JediCompletesAtAByteColumn) {
    AutocompletionAnswer answer{};
    // No fake is installed here, so the answer comes from jedi itself. Column 5 is just behind the
    // last letter, and the typed length is the part of the word already there.
    ASSERT_TRUE(requestAutocompletions("impor", 1, 5, &answer));
    EXPECT_EQ(answer.typedLength, 5);
    EXPECT_NE(std::string(answer.completions).find("import"), std::string::npos);
    ASSERT_NE(answer.descriptions, nullptr);
    // The column counts bytes: "é" takes two, jedi counts one character.
    const std::string text = "s = '\xC3\xA9'; pri";
    // The text has 13 bytes but 12 characters. Passed on unconverted, column 13 would lie beyond
    // the end of the line; converted, it is 12, right behind "pri", which gives the typed length
    // 3.
    ASSERT_TRUE(requestAutocompletions(text.c_str(), 1, static_cast<uint32_t>(text.size()), &answer));
    EXPECT_EQ(answer.typedLength, 3);
    EXPECT_NE(std::string(answer.completions).find("print"), std::string::npos) << answer.completions;
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PythonCalls, TwoFailuresInARowSwitchCompletionOff) {
    fake("_autocompletions", "failing");
    AutocompletionAnswer answer{};
    EXPECT_FALSE(requestAutocompletions("x", 1, 1, &answer));
    EXPECT_TRUE(boxTexts().empty()) << "one failure is not reported";
    {
        InterpreterLock lock;
        // The failure must also be cleared. An exception left pending would surface in some later,
        // unrelated Python call.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // A success between two failures starts the count again.
    fake("_autocompletions", "answering", "(1, 'xy', 'a word')");
    EXPECT_TRUE(requestAutocompletions("x", 1, 1, &answer));
    fake("_autocompletions", "failing");
    EXPECT_FALSE(requestAutocompletions("x", 1, 1, &answer));
    EXPECT_TRUE(boxTexts().empty());
    // The second failure since the success, and the third in total. The single box expected below
    // shows that the earlier failure no longer counts.
    EXPECT_FALSE(requestAutocompletions("x", 1, 1, &answer));
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    EXPECT_EQ(headlessUiHost().boxes()[0].owner, kEditorWindow);
    // The text ends with RuntimeError although the fake raised ValueError: the switch-off is
    // reported as an error of its own.
    EXPECT_EQ(boxTexts()[0],
              std::string("The auto-complete feature is experiencing difficulties and needs to be switched off "
                          "(restart Vantrelix to re-enable).\n\nTo help us fix the problem, please email a copy of "
                          "the ZelScript to ") +
                  kSupportAddress + " detailing what you were typing at the time this error occurred. (RuntimeError)");
    // The count is taken after the switch-off and compared after one more request. An unchanged
    // number shows that the request was refused before reaching Python, not that it failed there
    // again.
    const long calls = fakeCalls();
    EXPECT_FALSE(requestAutocompletions("x", 1, 1, &answer));
    EXPECT_EQ(fakeCalls(), calls) << "switched off: the Python side is not asked";
}

TEST_F(PythonCalls, CompletionAnswersAreTakenApart) {
    // The doubled backslash leaves the escape to Python, which turns it into one character with
    // code 1, the separator between descriptions.
    fake("_autocompletions", "answering", "(2, 'ab cd', 'one\\x01two')");
    AutocompletionAnswer answer{};
    ASSERT_TRUE(requestAutocompletions("text", 1, 4, &answer));
    EXPECT_EQ(answer.typedLength, 2);
    EXPECT_STREQ(answer.completions, "ab cd");
    ASSERT_NE(answer.descriptions, nullptr);
    EXPECT_STREQ(answer.descriptions, "one");
    // The descriptions lie back to back, each with its own terminator, and an empty string ends
    // the list: "one" at 0, "two" at 3 + 1 = 4, the end at 4 + 3 + 1 = 8. The completions stay one
    // string with the space in it.
    EXPECT_STREQ(answer.descriptions + 4, "two");
    EXPECT_STREQ(answer.descriptions + 8, "");
    // The call got the environment, the text, the line and the column.
    PyRef call = lastCall();
    // Compared by pointer: the very environment object must be passed, not an equal one.
    EXPECT_EQ(PyTuple_GET_ITEM(call.get(), 0), gJediEnvironment);
    EXPECT_EQ(PyLong_AsLong(PyTuple_GET_ITEM(call.get(), 3)), 4);

    fake("_autocompletions", "answering", "(2, None, 'one')");
    EXPECT_FALSE(requestAutocompletions("text", 1, 4, &answer)) << "no completion list: no answer";
    fake("_autocompletions", "answering", "(2, 'ab', None)");
    ASSERT_TRUE(requestAutocompletions("text", 1, 4, &answer));
    // Missing descriptions are allowed, unlike a missing completion list. The struct is the one
    // used for the first request, so the old pointer must have been overwritten.
    EXPECT_EQ(answer.descriptions, nullptr);
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PythonCalls, CallsThatFailInThePackageGiveOneReportEach) {
    // The package's own functions run in this test. A failed start is answered with 0, and the
    // null list turns into a TypeError on the Python side.
    EXPECT_EQ(startPreSeparationCall(1, 2, nullptr), 0);   // no argument list
    EXPECT_FALSE(convertMp3ToWave(u"/nowhere/a.mp3", u"/nowhere/a.wav"));
    EXPECT_FALSE(convertSampleRate(u"/nowhere/a.wav", u"/nowhere/b.wav", u"pcm_s16le", 44100, u"", false));
    const std::vector<std::string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("(TypeError)"), std::string::npos) << texts[0];
    // Starts at 1 because the first report belongs to the start call; the two conversions follow
    // in call order.
    for (size_t i = 1; i < texts.size(); ++i) {
        EXPECT_NE(texts[i].find("ffmpeg"), std::string::npos) << texts[i];
    }
}

TEST_F(PythonCalls, CallsPassTheirArgumentsInOrder) {
    fake("_separate_start", "answering", "17");
    PyObject* list = nullptr;
    {
        InterpreterLock lock;
        list = PyList_New(0);
    }
    // The fake's 17 must come back unchanged as the result of the start call.
    EXPECT_EQ(startPreSeparationCall(3, 4, list), 17);
    {
        InterpreterLock lock;
        PyRef call = lastCall();
        EXPECT_EQ(PyLong_AsLong(PyTuple_GET_ITEM(call.get(), 0)), 3);
        // Pointer identity shows that the caller's own list is handed over and not a copy.
        EXPECT_EQ(PyTuple_GET_ITEM(call.get(), 2), list);
        EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GET_ITEM(call.get(), 3)), utf16ToUtf8(gProgramFolder).c_str());
        const std::string log = PyUnicode_AsUTF8(PyTuple_GET_ITEM(call.get(), 5));
        // The folder of the log differs between machines, so just the part from the last slash on
        // is compared.
        EXPECT_EQ(log.substr(log.rfind('/')), "/preseparation.log");
        Py_DECREF(list);
    }
    fake("_convert_sample_rate", "answering");
    // The fake returns None here and the call still counts as a success: what makes a conversion
    // fail is an exception, not the returned value.
    EXPECT_TRUE(convertSampleRate(u"/in.wav", u"/out.wav", u"pcm_s16le", 48000, u"-ac 1", true));
    {
        InterpreterLock lock;
        PyRef expected = evaluatePython("('/in.wav', '/out.wav', 'pcm_s16le', 48000, '-ac 1', True)", fakes.get());
        PyRef call = lastCall();
        // Items 1 to 6 are compared as one tuple. Item 0, the ffmpeg path, depends on the program
        // folder and is checked separately below.
        PyRef rest(PyTuple_GetSlice(call.get(), 1, 7));
        // The comparison gives -1 on an error, so testing for exactly 1 also catches a comparison
        // that could not be made.
        EXPECT_EQ(PyObject_RichCompareBool(rest.get(), expected.get(), Py_EQ), 1);
        const std::string ffmpeg = PyUnicode_AsUTF8(PyTuple_GET_ITEM(call.get(), 0));
        EXPECT_EQ(ffmpeg, utf16ToUtf8(gProgramFolder) + "ffmpeg");
    }
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PythonCalls, SavingStemsPassesTuplesAndDeletesTheStemList) {
    char16_t stemsJson[kMaxPath];
    ASSERT_TRUE(sharedDataPath(stemsJson, u"ZelWaves/__stemfiles__/stems.json"));
    // The output stream creates the file but not missing folders, so these have to exist first.
    std::filesystem::create_directories(std::filesystem::path(utf16ToUtf8(stemsJson)).parent_path());
    // The temporary stream is destroyed at the end of the statement, so the file is closed and on
    // disk before the call that must delete it.
    std::ofstream(utf16ToUtf8(stemsJson)) << "{}";
    // The failing fake is chosen on purpose: the list has to be deleted on the error path too, and
    // the arguments are recorded before the exception is raised.
    fake("_save_stems", "failing");
    const char16_t* files[5] = {u"/mix.wav", u"/drums.wav", u"/bass.wav", u"/other.wav", u"/vocals.wav"};
    const char16_t* stemNames[4] = {u"drums", u"bass", u"other", u"vocals"};
    // Red is in the lowest byte, the reverse of the text form: 0x0000FF becomes #ff0000, and
    // 0x102030 has red 30, green 20 and blue 10, which gives #302010.
    const uint32_t colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x102030};
    callSaveStems(files, stemNames, colours, u"/song.stem.mp4");
    EXPECT_FALSE(fileExists(stemsJson)) << "deleted whatever happened";
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"jedi is confused. (ValueError)"});
    InterpreterLock lock;
    PyRef expected = evaluatePython(
        "(('/mix.wav', '/drums.wav', '/bass.wav', '/other.wav', '/vocals.wav'), ('drums', 'bass', 'other', 'vocals'),"
        " ('#ff0000', '#00ff00', '#0000ff', '#302010'))",
        fakes.get());
    PyRef call = lastCall();
    PyRef middle(PyTuple_GetSlice(call.get(), 1, 4));
    // A Python list never equals a tuple, so this also checks that files, names and colours arrive
    // as tuples.
    EXPECT_EQ(PyObject_RichCompareBool(middle.get(), expected.get(), Py_EQ), 1);
    EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GET_ITEM(call.get(), 5)), "/song.stem.mp4");
}

TEST_F(PythonCalls, CancellingTellsThePackage) {
    // The flag is global, so it is cleared first; otherwise a cancel made earlier could satisfy
    // the check.
    gPreseparationCancelled = false;
    cancelPreSeparation();
    EXPECT_TRUE(gPreseparationCancelled);
    InterpreterLock lock;
    PyRef cancelled = evaluatePython("__import__('vantrel_additions').program.separation_cancelled");
    // Identity with True, so a merely truthy value would not pass.
    EXPECT_EQ(cancelled.get(), Py_True);
    resetVstCallback();
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PythonCalls, WindowFocusIsATruthValue) {
    PyObject* window = Py_None;
    // A non-empty list is true in Python without being a bool, so the result has to go through
    // Python's truth test.
    fake("_window_has_focus", "answering", "[1]");
    EXPECT_TRUE(windowHasFocus(window));
    fake("_window_has_focus", "answering", "0");
    EXPECT_FALSE(windowHasFocus(window));
    fake("_window_has_focus", "failing");
    // An error counts as no focus. The single box expected next also shows that the two answers
    // before it reported nothing.
    EXPECT_FALSE(windowHasFocus(window));
    EXPECT_EQ(boxTexts().size(), 1u) << "a failure is reported, not left pending";
    InterpreterLock lock;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(PythonCalls, TheRunningScriptsFolderAndName) {
    // No script runs: the last one run, unless it is gone.
    manager.scripts = {"first", "second"};
    // The id is used as an index from 0, so 1 selects "second". With two scripts, the 5 set
    // further down is out of range and gives an empty folder.
    manager.lastId = 1;
    EXPECT_EQ(utf16ToUtf8(currentScriptFolder()), scriptsFolder() + "second");
    EXPECT_EQ(utf16ToUtf8(currentScriptName()), "second");
    manager.lastId = 5;
    EXPECT_EQ(utf16ToUtf8(currentScriptFolder()), "");
    // A script runs: the Python side knows which.
    manager.currentId = -2;
    struct Case {
        const char* answer;
        const char* folder;
        const char* name;
    };
    // The name is what follows the last slash of the folder, or the whole text if it has none.
    // None gives empty strings for both.
    const Case kCases[] = {
        {"'/home/me/ZelScripts/Chords'", "/home/me/ZelScripts/Chords", "Chords"},
        {"'Chords'", "Chords", "Chords"},
        {"None", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        fake("_zelscript_folder", "answering", c.answer);
        EXPECT_EQ(utf16ToUtf8(currentScriptFolder()), c.folder);
        EXPECT_EQ(utf16ToUtf8(currentScriptName()), c.name);
    }
    // Unlike the focus test, a failure here gives an empty folder without a box, but the exception
    // must still be cleared.
    fake("_zelscript_folder", "failing");
    EXPECT_EQ(utf16ToUtf8(currentScriptFolder()), "");
    EXPECT_TRUE(boxTexts().empty()) << "never reported";
    InterpreterLock lock;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(PythonCalls, ThePackageFindsTheScriptWhoseCodeRuns) {
    manager.currentId = -2;
    // The script stores its result on builtins because the test reads it later from a different
    // namespace. Its last import stands below the function but runs while the module loads, before
    // zelscript() needs the name.
    writeScript("folder_probe",
                "import builtins\n"
                "def zelscript():\n"
                "    builtins.folder_probe = vantrel_module._zelscript_folder()\n"
                "import vantrel as vantrel_module\n");
    loadScriptModule(u"folder_probe");
    ASSERT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts()[0]);
    InterpreterLock lock;
    PyRef folder = evaluatePython("__import__('builtins').folder_probe");
    EXPECT_STREQ(PyUnicode_AsUTF8(folder.get()), (scriptsFolder() + "folder_probe").c_str());
}

}  // namespace

TEST_F(PythonCalls, ThePackagePacksFiveAacFilesIntoAStemFile) {
    TempDir dir;
    std::vector<std::u16string> files;
    for (int i = 0; i < 5; ++i) {
        const std::string m4a = dir.file("s" + std::to_string(i) + ".m4a");
        const std::string command = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=" +
                                    std::to_string(220 * (i + 1)) + ":duration=0.5 -ac 2 -c:a aac '" + m4a + "'";
        // Needs ffmpeg on the search path. The inputs are half-second stereo tones from 220 to
        // 1100 Hz in steps of 220.
        ASSERT_EQ(std::system(command.c_str()), 0);
        files.push_back(utf8ToUtf16(m4a));
    }
    // The pointers are taken after the last push_back. While the vector still grows, its strings
    // can move, and pointers to short ones would dangle.
    const char16_t* fileList[5] = {files[0].c_str(), files[1].c_str(), files[2].c_str(), files[3].c_str(),
                                   files[4].c_str()};
    const char16_t* stemNames[4] = {u"Drums", u"Bass", u"Other", u"Vocals"};
    const uint32_t colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x102030};
    const std::u16string target = dir.wideFile("song.stem.mp4");
    callSaveStems(fileList, stemNames, colours, target.c_str());
    EXPECT_TRUE(boxTexts().empty());
    ASSERT_TRUE(fileExists(target.c_str()));
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + dir.file("song.stem.mp4") + "'";
    FILE* pipe = ::popen(probe.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64];
    int aac = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // ffprobe prints one codec name per stream. Counting the lines that begin with "aac"
        // leaves out streams of another kind.
        aac += std::string(line).rfind("aac", 0) == 0 ? 1 : 0;
    }
    ::pclose(pipe);
    EXPECT_EQ(aac, 5);
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("song.stem.mp4"));
    // Built from iterators and not from a C string, as the file contains zero bytes that would cut
    // the text short.
    const std::string text(bytes.begin(), bytes.end());
    // The box type is followed directly by its JSON text, so the brace tells this place from other
    // uses of the word "stem". The colour search below starts here.
    const size_t box = text.find("stem{");
    ASSERT_NE(box, std::string::npos);
    EXPECT_NE(text.find("\"name\":\"Vocals\",\"color\":\"#302010\"", box), std::string::npos);
}
