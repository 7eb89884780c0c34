// The script methods built on the harmonic mixer, run from Python on notes
// of a Zel: mix_in and its refusals, copy_to and move_to of ranges, slices
// and harmonics, and remove_timbre.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Runs Python code on two generated notes and then reads the native note bodies to see what the
// mixer did. SetUp resets the document stores, creates a Zel, adds tones of 220 and 330 Hz and
// binds them as `a` and `b` in `names`. run() executes code in that one dictionary, so variables
// last from call to call within a test, while body() and sum() look at the same notes in gTracks.
// TearDown lets go of the Python objects first and resets the native stores and hooks after that.
class HarmonicMixMethods : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        savedHooks = gDocumentScriptingHooks;   // the interpreter's, kept for later tests
        resetTrackStore();
        initNoteGroups();
        resetZelListState();
        resetZelListHooks();
        installZelListHooks();
        installZelScriptingNotifications();
        ScriptManagerHooks hooks = scriptManagerHooks();
        // Grants every edit a script asks to begin; the other hooks stay as they were returned.
        hooks.beginScriptEdit = [](int32_t, int32_t, bool, bool, int32_t, bool) { return true; };
        setScriptManagerHooks(hooks);
        const int32_t row = createZel(nullptr, false, false, false);
        ASSERT_GE(row, 0);
        slot = gZelList[row].slot;
        // With tones 0.1 seconds long, this period gives the 10 frames per note that the tests
        // count on.
        gTracks[slot].framePeriod = 0.01;
        for (float hz : {220.0f, 330.0f}) {
            addTone(hz);
        }
        InterpreterLock lock;
        names = PyRef(PyDict_New());
        PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(names.get(), "app", gApplicationObject);
        // run() takes the interpreter lock again while SetUp holds it, so InterpreterLock has to
        // allow nesting.
        ASSERT_EQ(run("import vantrel\nz = list(app.zellist.zels)[0]"), "");
        for (int32_t i = 0; i < 2; ++i) {
            PyRef note(makeZelNote(PyDict_GetItemString(names.get(), "z"), i));
            ASSERT_TRUE(note);
            PyDict_SetItemString(names.get(), i == 0 ? "a" : "b", note.get());
        }
    }
    void TearDown() override {
        {
            InterpreterLock lock;
            names.reset();
            auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
            // The application object outlives the test, so the list it holds has to be dropped
            // here or it would keep objects for Zels that are about to be reset.
            Py_CLEAR(application->zellist);
            // Frees objects that hold each other in cycles while the native stores still exist.
            PyGC_Collect();
        }
        resetScriptManagerHooks();
        resetZelListState();
        resetZelListHooks();
        resetNoteGroups();
        resetTrackStore();
        gDocumentScriptingHooks = savedHooks;
    }

    // A 10-frame tone of 4 harmonics, amplitudes 3000 / h.
    void addTone(float hz) {
        NoteList& list = gTracks[slot].noteLists[0];
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, list.count + 1));
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        // The notes do not overlap: the first runs from 1.0 to 1.1 and the second from 2.0 to 2.1.
        const float start = 1.0f + list.count;
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + 0.1f;
        note.frequency = hz;
        ASSERT_TRUE(note.createBody(0, nullptr, slot, nullptr, 0.01f));
        NoteBody* body = note.body;
        for (int32_t i = 0; i < body->frameCount(); ++i) {
            body->pitchTrack[i] = hz;
            // The first four amplitudes are 3000, 1500, 1000 and 750; any further harmonics are
            // silenced.
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                body->harmonics[h]->frequencies[i] = hz * (h + 1);
                body->harmonics[h]->amplitudes[i] = h < 4 ? static_cast<uint16_t>(3000 / (h + 1)) : 0;
            }
        }
        // Counted last, so a failed assertion above leaves the half-built note outside the list.
        ++list.count;
    }
    NoteBody* body(int32_t index) { return gTracks[slot].noteLists[0].notes[index].body; }
    uint32_t sum(int32_t index, int32_t m, int32_t frame) {
        const NoteBody* b = body(index);
        uint32_t total = 0;
        // Layers lie one after another in a single array: with 20 frames, frame 15 of layer 1 is
        // at 1 * 20 + 15 = 35. Adding them up makes the checks independent of the layer a mix
        // landed in.
        for (int32_t k = 0; k < b->layerCounts[m]; ++k) {
            total += b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame];
        }
        return total;
    }
    std::string run(const std::string& code) {
        InterpreterLock lock;
        PyRef result(PyRun_String(code.c_str(), Py_file_input, names.get(), names.get()));
        return result ? "" : takePendingError();
    }

    int32_t slot = -1;
    PyRef names;
    DocumentScriptingHooks savedHooks;
};

TEST_F(HarmonicMixMethods, MixInTakesTheSourcesLevels) {
    ASSERT_EQ(run("body = a.slices\nbody.include_harmonics([1])\n"
                  "b.slices.mix_in(slice_range=a.slices, mix=9, this_volume=-200)"),
              "");
    // Both notes hold 3000 / 2 = 1500 here, so 1500 is the level of one tone and not the sum of
    // two.
    EXPECT_EQ(sum(1, 1, 5), 1500u);
    EXPECT_FLOAT_EQ(body(1)->pitchTrack[5], 330.0f);
    EXPECT_EQ(run("b.slices.mix_in(a.slices, lambda r, s, t: None, mix=9)"), "");
    // An exception raised inside the effect leaves mix_in unchanged.
    EXPECT_EQ(run("b.slices.mix_in(slice_range=a.slices, effect=lambda r, s, t: 1 / 0)"),
              "ZeroDivisionError: division by zero");
}

TEST_F(HarmonicMixMethods, CopyAndMoveRangesSlicesAndHarmonics) {
    // A range copied to the end of the other note: 10 frames more there.
    ASSERT_EQ(run("c = a.slices.copy_to(b)"), "");
    // With no time given, the 10 copied frames follow b's own 10, so frame 15 lies in the copy.
    ASSERT_EQ(body(1)->frameCount(), 20);
    EXPECT_EQ(sum(1, 0, 15), 3000u);
    EXPECT_EQ(run("a.slices.copy_to(a, 0.05)"), "ValueError: Cannot copy a SliceRange within itself");
    // One slice moved to the start of its own note keeps the frame count.
    ASSERT_EQ(run("s = a.slice(10)\ns.move_to(a, 0.0)"), "");
    // One frame is taken out and one put in: 10 - 1 + 1 = 10.
    EXPECT_EQ(body(0)->frameCount(), 10);
    ASSERT_EQ(run("t = a.slice(1).copy_to(b, 0.0)"), "");
    EXPECT_EQ(body(1)->frameCount(), 21);
    // The single slice went in at frame 0, and index 2 carries a's 3000 / 3 = 1000.
    EXPECT_EQ(sum(1, 2, 0), 1000u);
    // A harmonic copied: only its multiple comes along.
    ASSERT_EQ(run("h = a.slices.harmonic(2).copy_to(b)"), "");
    // 21 + 10 = 31, so the copy fills frames 21 to 30 and frame 25 is inside it.
    EXPECT_EQ(body(1)->frameCount(), 31);
    EXPECT_EQ(sum(1, 1, 25), 1500u);
    EXPECT_EQ(sum(1, 0, 25), 0u);
}

TEST_F(HarmonicMixMethods, RemoveTimbreOfTheNoteItself) {
    ASSERT_EQ(run("a.slices.remove_timbre(a.slices)"), "");
    for (int32_t m = 0; m < 4; ++m) {
        // Allows a remainder of one integer step per harmonic. Four harmonics are checked because
        // addTone silences the rest.
        EXPECT_LE(sum(0, m, 5), 1u) << m;
    }
}

}  // namespace
