// Vantrel.add_samples, as the sample tools call it: the notes of Zels become
// sample groups of a new cut of the user palette "#My Samples#", which is
// made when missing and saved to the user's palette folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document/audio_groups.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Runs app.add_samples and the two sample tools as Python code and reads the outcome back from the
// C++ Zel list and tracks. Each test starts with two one-note Zels, no saved palette and a
// namespace, names, that its snippets share: app is the application and z the list of Zels. run()
// executes a snippet and returns its error as text, and cutNamed() sums up the resulting cut. The
// Python objects have to be released before TearDown resets the stores behind them.
class SoundSampleMethods : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        // Taken before the install calls below, so that TearDown can put back what stood here.
        savedHooks = gDocumentScriptingHooks;
        resetTrackStore();
        initNoteGroups();
        resetZelListState();
        resetZelListHooks();
        installZelListHooks();
        installZelScriptingNotifications();
        char16_t path[kMaxPath];
        // A palette file left by an earlier test is removed, so add_samples has to make the
        // palette itself.
        ASSERT_TRUE(soundPalettesPath(path, u"#My Samples#.zel"));
        (void)deleteFile(path);
        for (float hz : {220.0f, 330.0f}) {
            const int32_t row = createZel(nullptr, false, false, false);
            ASSERT_GE(row, 0);
            // Tracks are indexed by slot, not by row, so the slot is looked up in the list entry.
            addTone(gZelList[row].slot, hz);
        }
        InterpreterLock lock;
        names = PyRef(PyDict_New());
        PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(names.get(), "app", gApplicationObject);
        // run() takes the interpreter lock again while this function holds it, so the lock has to
        // nest. z is a snapshot: a Zel created later appears only after z is assigned again.
        ASSERT_EQ(run("z = list(app.zellist.zels)"), "");
    }
    void TearDown() override {
        // The dialogs stood in for are given back (the stand-ins hold this test's objects).
        (void)run("if 'original' in globals():\n"
                  "    filedialog.askopenfilename, filedialog.askdirectory = original\n");
        {
            InterpreterLock lock;
            names.reset();
            auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
            // The application outlives the test, so its reference to this test's list is dropped
            // by hand.
            Py_CLEAR(application->zellist);
            // Functions and classes defined by the snippets refer back to the namespace dict, a
            // cycle that dropping names alone does not free.
            PyGC_Collect();
        }
        resetZelListState();
        resetZelListHooks();
        resetNoteGroups();
        resetTrackStore();
        gDocumentScriptingHooks = savedHooks;
    }

    // A 10-frame tone of 4 harmonics.
    static void addTone(int32_t slot, float hz) {
        NoteList& list = gTracks[slot].noteLists[0];
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, list.count + 1));
        // Taken only after the reservation, which may move the notes.
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.2f;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = 0.3f;
        note.frequency = hz;
        // MIDI pitch from frequency, with A4 = 440 Hz as 69: 220 Hz gives 57 and 330 Hz about
        // 64.02.
        note.pitch = 69.0f + 12.0f * std::log2(hz / 440.0f);
        ASSERT_TRUE(note.createBody(0, nullptr, slot, nullptr, 0.01f));
        NoteBody* body = note.body;
        for (int32_t i = 0; i < body->frameCount(); ++i) {
            body->pitchTrack[i] = hz;
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                body->harmonics[h]->frequencies[i] = hz * (h + 1);
                // The harmonics get 3000, 1500, 1000 and 750, and the rest are silent. As i stays
                // below frameCount(), only the first layer of each harmonic is filled.
                body->harmonics[h]->amplitudes[i] = h < 4 ? static_cast<uint16_t>(3000 / (h + 1)) : 0;
            }
        }
        // Counted last, so a note whose body could not be made is never part of the list.
        ++list.count;
    }
    void setSource(const std::string& text) {
        InterpreterLock lock;
        // Handing the text over as a Python string spares escaping the quotes and line breaks of a
        // tool's source.
        PyRef value(PyUnicode_FromString(text.c_str()));
        PyDict_SetItemString(names.get(), "source", value.get());
    }
    // Returns "" on success, otherwise "Type: message". Refusals can thus be compared as text, and
    // a failed Python assert shows up as an AssertionError with its value.
    std::string run(const std::string& code) {
        InterpreterLock lock;
        PyRef result(PyRun_String(code.c_str(), Py_file_input, names.get(), names.get()));
        return result ? "" : takePendingError();
    }
    // The notes and sample groups of the palette's cut of that name.
    struct Cut {
        uint32_t notes = 0;
        int32_t groups = 0;
        uint64_t sound = 0;
    };
    static Cut cutNamed(const char16_t* name) {
        // Stays all zero when the palette or the cut is missing, so callers need no separate check
        // for either.
        Cut found;
        const int32_t row = findZelByName(u"#My Samples#");
        if (row < 0) {
            return found;
        }
        const int32_t index = findZelCutByName(row, name);
        if (index < 0) {
            return found;
        }
        const int32_t slot = gZelList[row].cuts[index].slot;
        found.notes = gTracks[slot].noteLists[0].count;
        for (const AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
            ++found.groups;
        }
        found.sound = gZelList[row].cuts[index].cutValue;
        return found;
    }

    PyRef names;
    DocumentScriptingHooks savedHooks;
};

TEST_F(SoundSampleMethods, ZelsBecomeSampleGroupsOfANewCutOfTheUserPalette) {
    ASSERT_EQ(run("ok = app.add_samples(z[0], 'pluck')"), "");

    const Cut one = cutNamed(u"pluck");
    EXPECT_EQ(one.notes, 1u);
    EXPECT_EQ(one.groups, 1);
    EXPECT_NE(one.sound, 0u);
    char16_t path[kMaxPath];
    ASSERT_TRUE(soundPalettesPath(path, u"#My Samples#.zel"));
    EXPECT_TRUE(fileExists(path));
    // A folder's files: one cut, a group per file; the palette is the same one.
    ASSERT_EQ(run("app.add_samples(zels=[z[0], z[1]], name='both')"), "");
    const Cut both = cutNamed(u"both");
    EXPECT_EQ(both.notes, 2u);
    EXPECT_EQ(both.groups, 2);
    EXPECT_NE(both.sound, one.sound);
    // The second call made a cut of its own and did not add to the first.
    EXPECT_EQ(cutNamed(u"pluck").notes, 1u);
    int32_t palettes = 0;
    for (int32_t row = 0; row < gZelCount; ++row) {
        // Counts every row of that name, which findZelByName, returning a single row, could not
        // show.
        palettes += compareNoCase(gZelList[row].name, u"#My Samples#") == 0 ? 1 : 0;
    }
    EXPECT_EQ(palettes, 1);
}

TEST_F(SoundSampleMethods, RefusalsLeaveThePaletteAsItWas) {
    // Becomes z[2] once z is read again; SetUp made z[0] and z[1].
    ASSERT_GE(createZel(nullptr, false, false, false), 0);   // no notes
    ASSERT_EQ(run("z = list(app.zellist.zels)"), "");
    struct Case {
        const char* code;
        const char* error;
    };
    // The second case puts a valid Zel before the bad item, so a list that is only partly valid
    // must add nothing either. A Zel without notes and an empty list end in the same error.
    for (const Case& c : {
             Case{"app.add_samples(5, 'x')", "TypeError: 'zels' must be a Zel or a list of Zels"},
             Case{"app.add_samples([z[0], 5], 'x')", "TypeError: 'zels' must be a Zel or a list of Zels"},
             Case{"app.add_samples(z[0], '')", "ValueError: 'name' must not be empty"},
             Case{"app.add_samples(z[2], 'x')", "RuntimeError: The samples could not be added - no notes were found"},
             Case{"app.add_samples([], 'x')", "RuntimeError: The samples could not be added - no notes were found"},
         }) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.error);
        // A cut x would show its notes here if a refused call had still made it.
        EXPECT_EQ(cutNamed(u"x").notes, 0u);
    }
}

// The tools themselves, run from their sources: the file dialogs answer
// with a path and zel_file hands its handler a Zel at once, as the zelling
// does when it is done.
std::string toolSource(const char* name) {
    // A file that cannot be opened gives an empty text, and the failure then appears when the test
    // looks up the tool's zelscript function.
    std::ifstream in(std::string(ZELT_TOOL_SCRIPTS_DIR) + "/" + name + "/run.py");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// zel_file appends before it picks, so the first call hands over z[1] and the second z[0]: two
// files give two different Zels. original keeps the real dialogs for TearDown.
constexpr char kStandIns[] =
    "import tkinter.filedialog as filedialog\n"
    "original = (filedialog.askopenfilename, filedialog.askdirectory)\n"
    "zelled = []\n"
    "messages = []\n"
    "class Zelt:\n"
    "    tk = None\n"
    "    def zel_file(self, path, zel_handler=None, zeller_setting=None):\n"
    "        zelled.append((path, zeller_setting))\n"
    "        zel_handler(z[len(zelled) % 2])\n"
    "    def add_samples(self, zels, name):\n"
    "        return app.add_samples(zels, name)\n"
    "    def pop_up(self, message, duration=None):\n"
    "        messages.append(message)\n"
    "tool = {'zelt': Zelt()}\n";

TEST_F(SoundSampleMethods, AddSampleMakesACutNamedAfterTheFile) {
    ASSERT_EQ(run(kStandIns), "");
    setSource(toolSource("Add Sample"));
    ASSERT_EQ(run("filedialog.askopenfilename = lambda **options: '/samples/Nylon E3.wav'\n"
                  "exec(compile(source, '<tool>', 'exec'), tool)\n"
                  "tool['zelscript']()"),
              "") << "source:\n" << toolSource("Add Sample");
    const Cut cut = cutNamed(u"Nylon E3");
    EXPECT_EQ(cut.notes, 1u);
    EXPECT_EQ(cut.groups, 1);
    EXPECT_EQ(run("assert zelled == [('/samples/Nylon E3.wav', 0xFF06)], zelled\n"
                  "assert messages == ['\"Nylon E3\" is now a sound of #My Samples#'], messages"),
              "");
    // A cancelled dialog does nothing.
    ASSERT_EQ(run("filedialog.askopenfilename = lambda **options: ''\ntool['zelscript']()\n"
                  "assert len(zelled) == 1"),
              "");
}

TEST_F(SoundSampleMethods, ImportSamplesMakesOneCutOfAFoldersWaves) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelt_import_samples_test" / "Kit";
    std::filesystem::create_directories(folder);
    for (const char* name : {"b.wav", "a.WAV", "notes.txt"}) {
        std::ofstream(folder / name) << "x";
    }
    ASSERT_EQ(run(kStandIns), "");
    setSource(toolSource("Import Samples"));
    ASSERT_EQ(run("filedialog.askdirectory = lambda **options: r'" + folder.string() + "'\n"
                  "exec(compile(source, '<tool>', 'exec'), tool)\n"
                  "tool['zelscript']()"),
              "");
    const Cut cut = cutNamed(u"Kit");
    EXPECT_EQ(cut.notes, 2u);
    EXPECT_EQ(cut.groups, 2);
    // Shows that the waves were taken in name order, whatever the case of the extension, and that
    // notes.txt was passed over.
    EXPECT_EQ(run("assert [p.rsplit('/', 1)[1] for p, _ in zelled] == ['a.WAV', 'b.wav'], zelled\n"
                  "assert messages == ['\"Kit\" (2 samples) is now a sound of #My Samples#'], messages"),
              "");
    // A folder without waves says so.
    std::filesystem::remove(folder / "a.WAV");
    std::filesystem::remove(folder / "b.wav");
    // notes.txt is still there, so the folder is not empty. The earlier message is still in the
    // list, hence the look at the last one.
    ASSERT_EQ(run("tool['zelscript']()\nassert messages[-1] == 'There are no WAV files in that folder'"), "");
    std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
