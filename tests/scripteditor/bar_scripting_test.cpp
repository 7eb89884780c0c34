// Bars, ranges, slices, harmonics and layers for scripts, with the script
// manager's edit gate: Python run by the embedded interpreter reads and edits
// the bars and notes of Zels built by the document model; held objects meet
// inserted, deleted and moved bars and frames, undos and other Zels.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/time_base.h"
#include "document/undo.h"
#include "document/note_rebuild.h"
#include "editing/editing.h"
#include "editing/effect_application.h"
#include "editing/effect_types.h"
#include "scripteditor_test_support.h"
#include "scripting_objects_test.h"
#include "scripting/scripting_internal.h"

namespace {

// The tests drive the objects through Python text. run() executes statements and gives the error
// text, empty on success. value() evaluates one expression and gives its printed form, with a
// leading exclamation mark when it raised. Names set by one call stay for the next, which is how a
// test holds an object across an edit made from C++.
class BarScripting : public ScriptingObjectsTest {
protected:
    void TearDown() override {
        // The view hooks are global, and a test may have put its own there. They go back to empty
        // ones before the base class takes the rest down, so the next test starts without a beat
        // grid.
        setScriptingViewHooks(ScriptingViewHooks{});
        ScriptingObjectsTest::TearDown();
    }

    // The current Zel with count notes a second apart, half a second long, in
    // bars of 2 s from 0 s; z is its Zel object.
    int32_t zelWithNotes(int32_t count) {
        // Two indices are in play: the row in gZelList, which is also the position in the script's
        // list of Zels, and the slot, which picks the record in gTracks. The row is returned, and
        // the slot comes from it.
        const int32_t row = currentZelWithNotes(0);
        const int32_t t = gZelList[row].slot;
        for (int32_t i = 0; i < count; ++i) {
            appendNoteWithBody(t, static_cast<float>(i), static_cast<float>(i) + 0.5f,
                               220.0f + 55.0f * static_cast<float>(i));
        }
        // Two notes fall into each bar, and an odd count rounds up: 8 notes give 4 bars, 3 notes
        // give 2 and a single note gives 1.
        setBarLines(t, (count + 1) / 2);
        EXPECT_EQ(run("z = list(app.zellist.zels)[" + std::to_string(row) + "]"), "");
        return row;
    }

    // barEnds holds end times only, so a bar starts where the one before it ends, and the first at
    // firstBarStart. The record is written directly, which makes no undo point and tells no held
    // Bar about the change.
    static void setBarLines(int32_t t, int32_t bars) {
        TrackRecord& track = gTracks[t];
        track.firstBarStart = 0.0f;
        for (int32_t i = 0; i < bars; ++i) {
            track.barEnds[i] = 2.0f * static_cast<float>(i + 1);
        }
        track.barCount = bars;
    }

    // The slot is looked up at each call and the record is returned by reference, so an
    // expectation written after a script sees the script's changes.
    const TrackRecord& track() { return gTracks[slot()]; }
    // The start times are copied out in list order. A result taken before an edit can therefore be
    // compared with one taken after it.
    std::vector<float> starts() {
        std::vector<float> out;
        for (uint32_t i = 0; i < track().noteLists[0].count; ++i) {
            out.push_back(noteAt(i).start);
        }
        return out;
    }

};

// Harmonics 1..4 of every note at 4000 / multiple in every frame, the rest silent.
void fillHarmonics(NoteRecord& note) {
    NoteBody* body = note.body;
    const int32_t frames = body->frameCount();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            for (int32_t f = 0; f < frames; ++f) {
                // A harmonic's amplitudes lie layer after layer, each layer frameCount() values
                // long. Frame f of layer k is thus at k times frames plus f, and for the first
                // layer the index is simply the frame.
                body->harmonics[h]->amplitudes[static_cast<int64_t>(k) * frames + f] =
                    h < 4 ? static_cast<uint16_t>(4000 / (h + 1)) : 0;
            }
        }
    }
}


const std::string kPersist = std::string(" (email ") + kSupportAddress + " if this error continues to appear)";

}  // namespace

TEST_F(BarScripting, AttributesOfABar) {
    zelWithNotes(8);
    // The start is moved after the bar lines are laid, so only bar 1 changes: it now runs from
    // 0.25 s to 2 s.
    gTracks[slot()].firstBarStart = 0.25f;
    ASSERT_EQ(run("b = z.bar(2)\nfirst = z.bar(1)"), "");
    EXPECT_EQ(value("b.start"), "2.0");
    EXPECT_EQ(value("b.end"), "4.0");
    EXPECT_EQ(value("b.duration"), "2.0");
    EXPECT_EQ(value("b.number"), "2");
    EXPECT_EQ(value("len(b.notes)"), "2");
    EXPECT_EQ(value("[n.start for n in b.notes]"), "[2.0, 3.0]");
    // Bar 1 starts at the bar map's start, not at 0 s.
    EXPECT_EQ(value("first.start"), "0.25");
    EXPECT_EQ(value("b.progress"), "!RuntimeError: Progress of Bar through a loop not available");
    // Progress belongs to the object and not to the bar. A Bar fetched by number has none and
    // raises, while one built with a third argument gives that value back.
    EXPECT_EQ(value("vantrel.Bar(z, 1, 0.5).progress"), "0.5");
}

TEST_F(BarScripting, CreationEqualityAndNumber) {
    const int32_t row = zelWithNotes(8);
    const int32_t other = newZel();
    setBarLines(gZelList[other].slot, 4);
    ASSERT_EQ(run("o = list(app.zellist.zels)[" + std::to_string(other) + "]"), "");
    struct Case {
        const char* code;
        const char* result;
    };
    // The constructor counts bars from 0 and z.bar() from 1, so index 1 and number 2 are the same
    // bar. Two Bars are equal when both Zel and bar agree. Comparing with another type gives
    // False, but ordering and hashing raise.
    const Case cases[] = {
        {"vantrel.Bar(z, 1) == z.bar(2)", "True"},
        {"vantrel.Bar(z, 1) != z.bar(2)", "False"},
        {"vantrel.Bar(z, 1) == vantrel.Bar(o, 1)", "False"},
        {"vantrel.Bar(z, 1) == 1", "False"},
        {"vantrel.Bar(z, 1) < vantrel.Bar(z, 2)", "!TypeError: '<' not supported between instances of "
                                                  "'vantrel.Bar' and 'vantrel.Bar'"},
        {"hash(vantrel.Bar(z, 1))", "!TypeError: unhashable type: 'vantrel.Bar'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(value(c.code), c.result);
    }
    // Number: clamped to the bars there are.
    ASSERT_EQ(run("b = vantrel.Bar(z, 2)\nb.number = 0"), "");
    EXPECT_EQ(value("b.number"), "1");
    ASSERT_EQ(run("b.number = 99"), "");
    EXPECT_EQ(value("b.number"), "4");
    EXPECT_EQ(run("b.number = 1.5"), "TypeError: A Bar's number must be set to an integer number");
    EXPECT_EQ(run("del b.number"), "AttributeError: A Bar's number cannot be deleted");
    EXPECT_EQ(run("vantrel.Bar(z, 1).__init__(z, 1)"), "TypeError: Calling __init__() manually on a Bar is not supported");
    // A Bar past the last one extends the bar map, each new bar as long as the last.
    ASSERT_EQ(run("ten = z.bar(10)"), "");
    EXPECT_EQ(track().barCount, 10);
    EXPECT_EQ(value("ten.end"), "20.0");
    // The bar limit and -1 (read as 4,294,967,295: index + 1 would wrap to no
    // bars at all) are refused before any change.
    for (const char* code : {"vantrel.Bar(z, 3072)", "vantrel.Bar(z, -1)", "z.bar(3073)"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(run(code), "RuntimeError: Could not access Bar. There may be too many bars in the zel" + kPersist);
        EXPECT_EQ(track().barCount, 10);
    }
    ASSERT_EQ(run("last = vantrel.Bar(z, 3071)"), "");
    EXPECT_EQ(track().barCount, 3072);
    // The count before the script first added bars is kept, so that the end
    // of the script trims back to it (the notes end in bar 4).
    EXPECT_EQ(gZelList[row].scriptBarMark, 4);
    trimTrailingBarsOfZels(-1);
    EXPECT_EQ(track().barCount, 4);
}

TEST_F(BarScripting, ARangePastTheBarsMarksTheCountBeforeIt) {
    const int32_t row = zelWithNotes(4);
    // With -1 there is no mark yet, so the next extension has to set one. A range of indices 1 to
    // 6 needs 7 bars, and the mark takes the 2 bars that were there. The later growth to 8 leaves
    // it alone.
    gZelList[row].scriptBarMark = -1;
    ASSERT_EQ(run("r = vantrel.BarRange(z, 1, 6)"), "");
    EXPECT_EQ(track().barCount, 7);
    EXPECT_EQ(gZelList[row].scriptBarMark, 2);
    ASSERT_EQ(run("r.last = 8"), "");
    EXPECT_EQ(gZelList[row].scriptBarMark, 2);
}

TEST_F(BarScripting, HeldBarsFollowTheirBars) {
    zelWithNotes(8);
    ASSERT_EQ(run("b1 = z.bar(1)\nb2 = z.bar(2)\nb3 = z.bar(3)\nb4 = z.bar(4)"), "");
    // Deleting bar 2 takes the notes at 2 s and 3 s with it and moves the later ones 2 s earlier.
    // Held Bars after it count down by one. The deleted bar's own object is not handed on to the
    // bar that takes its place, but raises from then on.
    ASSERT_EQ(run("b2.delete()"), "");
    EXPECT_EQ(track().barCount, 3);
    EXPECT_EQ(starts(), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
    EXPECT_EQ(value("b2.start"), "!RuntimeError: Bar not found - has it been deleted?");
    EXPECT_EQ(value("b1.number"), "1");
    EXPECT_EQ(value("b3.number"), "2");
    EXPECT_EQ(value("b4.number"), "3");
    // Bars inserted before a held Bar move it on.
    ASSERT_TRUE(insertBars(static_cast<uint16_t>(slot()), 0, 0));
    EXPECT_EQ(value("b1.number"), "2");
    EXPECT_EQ(value("b4.number"), "4");
    // A Bar beyond the end after bars were cut away is not found.
    gTracks[slot()].barCount = 2;
    EXPECT_EQ(value("b4.start"), "!RuntimeError: Bar not found (2) (please email ZelScript to " +
                                     std::string(kSupportAddress) + ")");
}

TEST_F(BarScripting, MapBeatsEdgeCases) {
    zelWithNotes(4);
    ASSERT_EQ(run("b = z.bar(1)"), "");
    const std::string sequence = "'to' must be a sequence containing at least one value between 0.0 and 1.0";
    const std::string increasing = "'to' must be a sequence containing increasing values between 0.0 and 1.0";
    struct Case {
        const char* code;
        std::string error;
    };
    // The values must lie strictly between 0 and 1, rise, and be floats: even the integer 1 is a
    // type error. Each refused call must leave the starts untouched, which the loop checks after
    // every case.
    const Case cases[] = {
        {"b.map_beats([0.5, 0.4])", "ValueError: " + increasing},
        {"b.map_beats([0.0])", "ValueError: " + increasing},
        {"b.map_beats([1.0])", "ValueError: " + increasing},
        {"b.map_beats([1])", "TypeError: " + increasing},
        {"b.map_beats([])", "ValueError: " + sequence},
        {"b.map_beats(5)", "TypeError: " + sequence},
        {"b.map_beats([float('nan')])", "ValueError: 'to' must be a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.error);
        EXPECT_EQ(starts(), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    }
    // [0.5] splits what crosses the middle and moves nothing.
    ASSERT_EQ(run("b.map_beats([0.5])"), "");
    EXPECT_EQ(starts(), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    // [0.25]: the first half is squeezed into the first quarter, the second
    // half stretched over the rest.
    ASSERT_EQ(run("b.map_beats([0.25])"), "");
    EXPECT_NEAR(noteAt(0).start, 0.0f, 1e-3);
    EXPECT_NEAR(noteAt(1).start, 0.5f, 0.02);
    EXPECT_NEAR(noteAt(1).end, 0.5f + 0.5f * 1.5f, 0.05);
    EXPECT_EQ(noteAt(2).start, 2.0f);
    EXPECT_EQ(track().barEnds[0], 2.0f);
}

TEST_F(BarScripting, BeatMarkersFollowTheViewOptions) {
    zelWithNotes(2);
    ASSERT_EQ(run("b = z.bar(1)"), "");
    // The hooks are still empty at this point, so there is no grid to ask and the list is empty
    // rather than an error.
    EXPECT_EQ(value("b.beat_markers()"), "[]");
    // The flags are static so that a lambda without captures can read them. The test changes them
    // between evaluations without setting the hooks again.
    static bool show = false;
    static bool snap = false;
    ScriptingViewHooks hooks;
    hooks.beatMarkerOptions = [](bool* s, bool* n) {
        *s = show;
        *n = snap;
    };
    // The hook fills two parallel arrays and returns how many entries it wrote. Level 0 is the
    // bar's end, and the larger the level, the finer the division. The stub ignores the zoom and
    // the size of the arrays.
    hooks.beatGrid = [](float, double* fractions, uint8_t* levels, int32_t) {
        const double f[] = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
        const uint8_t l[] = {2, 1, 2, 1, 2, 1, 2, 0};
        for (int32_t i = 0; i < 8; ++i) {
            fractions[i] = f[i];
            levels[i] = l[i];
        }
        return 8;
    };
    setScriptingViewHooks(hooks);
    show = true;
    snap = true;
    EXPECT_EQ(value("b.beat_markers(at_zoom=2.0)"),
              "[(0.125, 2), (0.25, 1), (0.375, 2), (0.5, 1), (0.625, 2), (0.75, 1), (0.875, 2), (1.0, 0)]");
    // With the display on and snapping off, only the bar's end is left of the eight grid lines.
    snap = false;
    EXPECT_EQ(value("b.beat_markers()"), "[(1.0, 0)]");
    // With snapping alone the whole grid is back, but the bar's end is reported with level 1
    // instead of 0.
    show = false;
    snap = true;
    EXPECT_EQ(value("b.beat_markers()").substr(0, 13), "[(0.125, 2), ");
    EXPECT_EQ(value("b.beat_markers()[-1]"), "(1.0, 1)");
    EXPECT_EQ(value("b.beat_markers(at_zoom=float('inf'))"), "!ValueError: 'at_zoom' must be a finite number");
}

TEST_F(BarScripting, MethodEdgeCases) {
    zelWithNotes(8);
    ASSERT_EQ(run("b = z.bar(2)"), "");
    // Every call in this group is refused before it changes anything, which the starts and the bar
    // count confirm below. The bar numbers here count from 1, so 3073 is the first one too many,
    // and 400,000 s is above the limit of 360,000 s.
    EXPECT_EQ(run("b.move_to(3073)"), "RuntimeError: The number of bars cannot be greater than 3072");
    EXPECT_EQ(run("b.copy_to(3073)"), "RuntimeError: The number of bars cannot be greater than 3072");
    EXPECT_EQ(run("b.stretch(end=float('nan'))"), "ValueError: 'end' must be a finite number");
    EXPECT_EQ(run("b.stretch(duration=400000.0)"),
              "RuntimeError: The Zel duration cannot be longer than 360000 seconds");
    EXPECT_EQ(run("b.mix_in(3)"), "TypeError: 'notes' must be a Note or a NoteGroup");
    EXPECT_EQ(starts(), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(track().barCount, 4);
    // Reverse: the bar's notes turn round inside it.
    ASSERT_EQ(run("b.reverse()"), "");
    EXPECT_EQ(track().barCount, 4);
    // The bar lines on the bar's edges stay where they are.
    EXPECT_EQ(value("[(x.start, x.end) for x in [z.bar(1), z.bar(2), z.bar(3)]]"),
              "[(0.0, 2.0), (2.0, 4.0), (4.0, 6.0)]");
    EXPECT_EQ(value("sorted(round(n.start, 2) for n in b.notes)"), "[2.5, 3.5]");
    // Mix in: a note copied to the bar's start, a group fitted into it.
    ASSERT_EQ(run("n = z.bar(1).mix_in(vantrel.Note(z, 0))"), "");
    EXPECT_EQ(value("n.start"), "0.0");
    EXPECT_EQ(value("n == vantrel.Note(z, 0)"), "False");
    // Bar 1 now holds three notes, its own two and the copy just mixed in, so the group put into
    // bar 4 has three as well. This count depends on the step before it.
    ASSERT_EQ(run("g = z.bar(4).mix_in(z.bar(1).notes)"), "");
    EXPECT_EQ(value("len(g)"), "3");
    EXPECT_EQ(value("all(6.0 <= m.start < 8.0 for m in g)"), "True");
    // Stretch: the bar and its notes get longer, the later ones move on.
    ASSERT_EQ(run("z.bar(1).stretch(duration=4.0)"), "");
    EXPECT_NEAR(track().barEnds[0], 4.0f, 1e-3);
    EXPECT_EQ(value("b.start"), "4.0");
    // Copy: the new Bar is the first copied one.
    ASSERT_EQ(run("c = z.bar(1).copy_to(2)"), "");
    EXPECT_EQ(value("c.number"), "2");
    EXPECT_EQ(value("len(c.notes)"), value("len(z.bar(1).notes)"));
}

TEST_F(BarScripting, AMovedBarLeavesItsOldZel) {
    zelWithNotes(8);
    const int32_t other = newZel();
    setBarLines(gZelList[other].slot, 4);
    ASSERT_EQ(run("o = list(app.zellist.zels)[" + std::to_string(other) + "]\nb = z.bar(1)"), "");
    ASSERT_EQ(run("b.move_to(zel=o, bar=2)"), "");
    EXPECT_EQ(value("b.number"), "1");
    EXPECT_EQ(value("b == vantrel.Bar(o, 0)"), "True");
    // The source's bar edits no longer re-key it.
    const uint16_t source = static_cast<uint16_t>(slot());
    // The held Bar went over to the other Zel with its bar. An insertion in the Zel it came from
    // must not change its number any more, as it would if the object were still listed there.
    ASSERT_TRUE(insertBars(source, 0, 1));
    EXPECT_EQ(value("b.number"), "1");
    EXPECT_EQ(value("b == vantrel.Bar(o, 0)"), "True");
}

// Each edit runs as a script of its own on a fresh Zel. It must leave one undo point, and one undo
// must bring back a document that saves to the same bytes as before.
TEST_F(BarScripting, EveryEditIsOneUndoPointOfTheRun) {
    const std::vector<std::string> edits = {
        "z.bar(2).delete()",
        "b.mix_in(Note(z, 0))",
        "b.mix_in(Bar(z, 0).notes)",
        "b.move_to(4)",
        "b.copy_to(3)",
        "b.stretch(start=1.5)",
        "b.stretch(end=5.0)",
        "b.stretch(duration=3.0)",
        "b.map_beats([0.3, 0.6])",
        "b.reverse()",
        "Bar(z, 9)",
        "z.bars.reverse()",
        "BarRange(z, 1, 2).delete()",
        "BarRange(z, 0, 1).move_to(5)",
        "z.bars.mix_in(Note(z, 0))",
        "BarRange(z, 1, 2).copy_to(6)",
        "BarRange(z, 1, 2).stretch(end=7.0)",
        "BarRange(z, 1, 2).last = 12",
        "z.time_range(1.0, 3.0).delete()",
        "z.time_range(1.0, 3.0).move_to(10.0)",
        "z.time_range(1.0, 3.0).copy_to(10.0)",
        "z.time_range(1.0, 3.0).stretch(duration=3.0)",
        "z.time_range(1.0, 3.0).reverse()",
        "z.time_range(1.0, 3.0).mix_in(Note(z, 0))",
        "z.loop_time_range.end = 5.0",
        "h = Note(z, 1).slices.harmonic(3); h.volume = amplitude(h.volume.amplitude / 2)",
        "Note(z, 1).slices.harmonic(1).layer(1).volume = amplitude(0)",
        "Note(z, 1).slices.adjust_volume(by=-3)",
        "Note(z, 1).slices.reverse()",
        "SliceRange(Note(z, 1), 2, 3).delete()",
    };
    // The edit is written twice into each script. A single undo point afterwards therefore shows
    // that the edits of one run are joined, and the undo has to take back both. All scripts are
    // written first, so that the store is loaded only once.
    for (size_t k = 0; k < edits.size(); ++k) {
        writeScript("BarEdit" + std::to_string(k), "def zelscript():\n    z = zelt.current_view.zel\n"
                                                   "    b = z.bar(2)\n    " + edits[k] + "\n    " + edits[k] + "\n");
    }
    loadScriptStore(true, nullptr, nullptr);
    for (size_t k = 0; k < edits.size(); ++k) {
        SCOPED_TRACE(edits[k]);
        const int32_t row = zelWithNotes(8);
        // Several of the edits work on harmonics of note 1. Filling them gives those edits
        // amplitudes to change, and so something that the undo must restore.
        fillHarmonics(noteAt(1));
        const std::vector<float> before = starts();
        const std::string folder = scriptsFolder() + "/../saved";
        std::filesystem::create_directories(folder);
        const std::u16string saved = utf8ToUtf16(folder + "/before.zel");
        const std::u16string again = utf8ToUtf16(folder + "/after.zel");
        ASSERT_TRUE(saveDocumentFile(saved.c_str(), row, true, false, false, slot(), true));
        // Building the Zel must leave the history empty, or the count of 1 after the run would say
        // nothing about the script.
        ASSERT_EQ(undoHistoryOf(slot())->count, 0);
        runScript(script(("BarEdit" + std::to_string(k)).c_str()));
        EXPECT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts().back());
        // The flag is global and stays set once raised. Clearing it keeps one failing edit from
        // failing all the edits after it.
        gScriptErrorReported = false;
        EXPECT_EQ(undoHistoryOf(slot())->count, 1);
        undoLastEdit(false);
        EXPECT_EQ(starts(), before);
        ASSERT_TRUE(saveDocumentFile(again.c_str(), row, true, false, false, slot(), true));
        // Comparing the files catches what the note starts do not show, such as the bar lines, the
        // loop range and the amplitudes of single frames.
        const auto bytes = [](const std::u16string& path) {
            std::ifstream file(utf16ToUtf8(path), std::ios::binary);
            return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        };
        EXPECT_EQ(bytes(saved), bytes(again));
    }
}

TEST_F(BarScripting, ASeededWalkOfBarEdits) {
    zelWithNotes(8);
    // check() accepts two outcomes for a held Bar: a number within the Zel's present bars, or a
    // RuntimeError that speaks of deletion. Any other error, or a number out of range, fails the
    // step in which it first appears.
    ASSERT_EQ(run("held = [z.bar(i) for i in range(1, 5)]\n"
                  "def check():\n"
                  "    for h in held:\n"
                  "        try:\n"
                  "            k = h.number\n"
                  "        except RuntimeError as e:\n"
                  "            assert 'deleted' in str(e), str(e)\n"
                  "            continue\n"
                  "        assert 1 <= k <= z.number_of_bars, (k, z.number_of_bars)\n"),
              "");
    std::mt19937 random(57);
    for (int32_t step = 0; step < 400; ++step) {
        const int32_t count = track().barCount;
        // The count is read again in each step because the previous one may have changed it. The
        // lower bound of 1 keeps the remainder from dividing by zero, and adding 1 turns the
        // result into a bar number.
        const std::string bar = std::to_string(random() % static_cast<uint32_t>(std::max(count, 1)) + 1);
        const std::string to = std::to_string(random() % 6 + 1);
        std::string code;
        switch (random() % 5) {
        case 0:
            code = "z.bar(" + bar + ").delete()";
            break;
        case 1:
            code = "z.bar(" + bar + ").copy_to(" + to + ")";
            break;
        case 2:
            code = "z.bar(" + bar + ").move_to(" + to + ")";
            break;
        case 3:
            code = "held.append(z.bar(" + bar + "))";
            break;
        default:
            code = "z.bar(" + bar + ").reverse()";
            break;
        }
        // Copies make the map grow, so above 40 bars the chosen edit gives way to a delete. The
        // three numbers of the step are drawn already, so the order in which later steps draw
        // theirs is the same either way.
        if (count > 40) {
            code = "z.bar(1).delete()";
        }
        SCOPED_TRACE(code);
        ASSERT_EQ(run(code), "");
        ASSERT_EQ(run("check()"), "") << step;
    }
}

// ---------------------------------------------------------------------------
// Bar ranges
// ---------------------------------------------------------------------------

TEST_F(BarScripting, BarRangeEdgeCases) {
    zelWithNotes(16);
    const std::string created = "RuntimeError: BarRange could not be created (please email ZelScript to " +
                                std::string(kSupportAddress) + ")";
    struct Case {
        const char* code;
        std::string result;
    };
    // The cases share names: r and e are made by the first two and used by later ones, r also
    // after the loop. Their order therefore matters. The constructor puts swapped ends in order,
    // so indices 5 and 2 become bars 3 to 6. The pair -1, -2 makes an empty range, but a single
    // negative end is refused.
    const Case cases[] = {
        {"r = vantrel.BarRange(z, 5, 2); (r.first, r.last, len(r))", "(3, 6, 4)"},
        {"e = vantrel.BarRange(z, -1, -2); (e.start, e.end, e.duration, len(e), e.key)", "(0.0, -1.0, -1.0, 0, None)"},
        {"vantrel.BarRange(z, -1, 3)", "!" + created},
        {"vantrel.BarRange(z, 2, -5)", "!" + created},
        {"vantrel.BarRange(z, 1, 2).start, vantrel.BarRange(z, 1, 2).end", "(2.0, 6.0)"},
        {"len(vantrel.BarRange(z, 1, 2).notes)", "4"},
        {"[(b.number, round(b.progress, 4)) for b in vantrel.BarRange(z, 1, 3)]",
         "[(2, 0.0), (3, 0.3333), (4, 0.6667)]"},
        {"[b.start for b in z.bars]", "[0.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0, 14.0]"},
        {"len(e.notes)", "0"},
        {"e.delete(), e.reverse() is e", "(None, True)"},
        {"vantrel.BarRange(z, 1, 1).key.name", "'C major'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string code = c.code;
        // value() takes one expression only. A case with a semicolon is therefore split: the
        // assignment before it is run as a statement, and what follows is evaluated.
        const size_t semicolon = code.find("; ");
        if (semicolon != std::string::npos) {
            ASSERT_EQ(run(code.substr(0, semicolon)), "");
            code = code.substr(semicolon + 2);
        }
        EXPECT_EQ(value(code), c.result);
    }
    EXPECT_EQ(track().barCount, 8);
    // Setting last past the end extends the bar map; past 3,072 it is refused.
    ASSERT_EQ(run("r.last = 12"), "");
    EXPECT_EQ(track().barCount, 12);
    EXPECT_EQ(run("r.last = 3073"), "RuntimeError: BarRange 'last' bar number must not be greater than 3072");
    EXPECT_EQ(track().barCount, 12);
    // Setting last below first pulls first along, so the range from bar 3 becomes bar 2 alone
    // instead of an empty or reversed one.
    ASSERT_EQ(run("r.last = 2"), "");
    EXPECT_EQ(value("(r.first, r.last)"), "(2, 2)");
    EXPECT_EQ(run("z.bars.first = 2"), "AttributeError: The 'first' attribute of Zel.bars cannot be changed");
    EXPECT_EQ(run("r.first = 'a'"), "TypeError: A BarRange's first attribute must be set to an integer number");
    EXPECT_EQ(run("del r.last"), "AttributeError: A BarRange's last attribute cannot be deleted");
    // The target itself is within the limit, but two bars from 3072 on would end at 3073, so the
    // length of the range counts too.
    EXPECT_EQ(run("vantrel.BarRange(z, 1, 2).move_to(3072)"),
              "RuntimeError: The number of bars cannot be greater than 3072");
    EXPECT_EQ(run("vantrel.BarRange(z, 1, 2).copy_to(3072)"),
              "RuntimeError: The number of bars cannot be greater than 3072");
    EXPECT_EQ(run("vantrel.BarRange(z, 1, 2).stretch(start=float('inf'))"),
              "ValueError: 'start' must be a finite number");
    EXPECT_EQ(track().barCount, 12);
}

TEST_F(BarScripting, BarRangeEdits) {
    zelWithNotes(8);
    // One note mixed into four bars: one copy at the start of each.
    ASSERT_EQ(run("g = z.bars.mix_in(vantrel.Note(z, 1))"), "");
    EXPECT_EQ(value("sorted(n.start for n in g)"), "[0.0, 2.0, 4.0, 6.0]");
    ASSERT_EQ(run("g.delete()"), "");
    // Copying bars 2..3 to bar 6 gives a BarRange of bars 6..7.
    ASSERT_EQ(run("c = vantrel.BarRange(z, 1, 2).copy_to(6)"), "");
    EXPECT_EQ(value("(c.first, c.last, len(c.notes))"), "(6, 7, 4)");
    // A held range over deleted bars is empty; one after them moves down.
    ASSERT_EQ(run("before = vantrel.BarRange(z, 0, 0)\ninside = vantrel.BarRange(z, 1, 1)\n"
                  "after = vantrel.BarRange(z, 3, 3)\nvantrel.BarRange(z, 1, 2).delete()"),
              "");
    EXPECT_EQ(value("(before.first, before.last)"), "(1, 1)");
    EXPECT_EQ(value("(inside.first, inside.last, len(inside))"), "(0, -1, 0)");
    EXPECT_EQ(value("(after.first, after.last)"), "(2, 2)");
    EXPECT_EQ(value("(c.first, c.last)"), "(4, 5)");
    // A loop over the bars follows bars deleted under it.
    ASSERT_EQ(run("seen = []\nfor b in z.bars:\n    seen.append(b.number)\n    if b.number == 2:\n"
                  "        vantrel.BarRange(z, 2, 2).delete()\n"),
              "");
    EXPECT_EQ(value("seen"), "[1, 2, 3, 4]");
    EXPECT_EQ(value("z.bars.last"), std::to_string(track().barCount));
    // Reverse and stretch the whole block.
    ASSERT_EQ(run("vantrel.BarRange(z, 0, 1).stretch(duration=8.0)"), "");
    EXPECT_NEAR(track().barEnds[1], 8.0f, 1e-3);
}

// ---------------------------------------------------------------------------
// Time ranges
// ---------------------------------------------------------------------------

TEST_F(BarScripting, TimeRangeTimesAndOwnership) {
    zelWithNotes(8);
    ASSERT_EQ(run("t = z.time_range(1.0, 3.0)"), "");
    int32_t key = 0;
    {
        // Reading the names dictionary from C++ needs the interpreter lock. The reference it
        // returns is borrowed, so nothing is released, and only the key is kept for the check at
        // the end. The block gives the lock back before the next script call.
        InterpreterLock lock;
        key = reinterpret_cast<TimeRangeObject*>(PyDict_GetItemString(mNames.get(), "t"))->key;
    }
    struct Case {
        const char* code;
        const char* result;
    };
    // The cases work on one range in turn, each starting from what the last one left. A start set
    // past the end stops at the end, giving 3 and 3, and an end set before the start stops at the
    // start, giving 1 and 1. setattr returns None, so the or goes on to the value to compare.
    const Case cases[] = {
        {"t.start, t.end, t.duration", "(1.0, 3.0, 2.0)"},
        {"sorted(n.start for n in t.notes)", "[1.0, 2.0]"},
        {"setattr(t, 'start', 5.0) or (t.start, t.end)", "(3.0, 3.0)"},
        {"setattr(t, 'start', 1) or setattr(t, 'end', -3) or (t.start, t.end)", "(1.0, 1.0)"},
        {"setattr(t, 'end', 3.0) or t.end", "3.0"},
        {"setattr(t, 'end', 'x')", "!TypeError: A TimeRange's end time must be set to a number"},
        {"delattr(t, 'start')", "!AttributeError: A TimeRange's start time cannot be deleted"},
        {"setattr(t, 'start', float('nan'))", "!ValueError: 'start' must be a finite number"},
        {"t.move_to(400000.0)", "!RuntimeError: The Zel duration cannot be longer than 360000 seconds"},
        {"t.stretch(end=float('inf'))", "!ValueError: 'end' must be a finite number"},
        {"vantrel.TimeRange(z, 999999)", "!ValueError: NoteGroup not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(value(c.code), c.result);
    }
    EXPECT_EQ(starts(), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The loop range is the document's: setting it is an edit, dropping the
    // object leaves the group.
    ASSERT_EQ(run("loop = z.loop_time_range\nloop.end = 4.0\nloop.start = 2.0"), "");
    const int32_t loop = storedLoopKey(slot(), false);
    EXPECT_EQ(findNoteGroup(loop)->startTime, 2.0f);
    // Deleting the names drops the objects at once. The group behind t goes with its range, while
    // the loop's group belongs to the document and must still be found.
    ASSERT_EQ(run("del loop\ndel t"), "");
    EXPECT_NE(findNoteGroup(loop), nullptr);
    EXPECT_EQ(findNoteGroup(key), nullptr);
}

TEST_F(BarScripting, TimeRangeEdits) {
    zelWithNotes(8);
    // After stretch the notes are longer but the range keeps its times.
    ASSERT_EQ(run("t = z.time_range(2.0, 4.0)\nt.stretch(end=6.0)"), "");
    EXPECT_EQ(value("(t.start, t.end)"), "(2.0, 4.0)");
    EXPECT_NEAR(noteAt(3).start, 4.0f, 0.01);
    EXPECT_NEAR(noteAt(4).start, 6.0f, 0.01);
    // Delete removes the span's notes and time; the range keeps its times.
    ASSERT_EQ(run("d = z.time_range(0.0, 2.0)\nd.delete()"), "");
    EXPECT_EQ(value("(d.start, d.end)"), "(0.0, 2.0)");
    EXPECT_EQ(track().noteLists[0].count, 6u);
    EXPECT_NEAR(noteAt(0).start, 0.0f, 0.01);
    // A copy is a new range over the copies; a move with no time goes to the end.
    ASSERT_EQ(run("c = z.time_range(0.0, 1.0).copy_to(20.0)"), "");
    EXPECT_EQ(value("(c.start, len(c.notes))"), "(20.0, 1)");
    // The end of the last bar is read before the move, because the move may itself add bars.
    const float end = track().barEnds[track().barCount - 1];
    ASSERT_EQ(run("m = z.time_range(0.0, 1.0)\nm.move_to()"), "");
    EXPECT_NEAR(number("m.start"), end, 0.01);
    // Mix in: a note copied to the span's start.
    ASSERT_EQ(run("n = z.time_range(30.0, 31.0).mix_in(vantrel.Note(z, 1))"), "");
    EXPECT_EQ(value("n.start"), "30.0");
}

// ---------------------------------------------------------------------------
// Slice ranges, harmonics and layers
// ---------------------------------------------------------------------------


TEST_F(BarScripting, AnAdjustedVolumeTableReadsTheNoteWithItsEffects) {
    zelWithNotes(2);
    fillHarmonics(noteAt(0));
    // Installing the editing hooks replaces global ones, so the old set is kept and put back after
    // the tables are read. The last expectation then reads the volume without the effect.
    const NoteEffectHooks saved = gNoteEffectHooks;
    installEditingHooks();
    const float values[3] = {-6.0f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_TRUE(setNoteEffectValue(&noteAt(0), EffectKey{kEffectTypeLevel, 0, 0}, false, values, true, true,
                                   -1.0f, -1.0f));
    ASSERT_EQ(run("s = vantrel.SliceRange(vantrel.Note(z, 0), 2, 3)\n"
                  "plain = s.volume_table(vantrel.AMPLITUDE)\n"
                  "adjusted = s.volume_table(vantrel.AMPLITUDE | vantrel.ADJUSTED)"),
              "");
    gNoteEffectHooks = saved;
    EXPECT_EQ(value("len(adjusted), len(adjusted[0])"), "(48, 2)");
    // -6 dB on every multiple; the note's own body is left as it was.
    EXPECT_EQ(value("[round(adjusted[m][0] / plain[m][0], 3) for m in range(2)]"), "[0.501, 0.501]");
    EXPECT_EQ(value("round(s.volume_table(vantrel.AMPLITUDE)[0][0] / plain[0][0], 3)"), "1.0");
}

TEST_F(BarScripting, ASlicesPitchFormantAndPanning) {
    zelWithNotes(2);
    NoteRecord& note = noteAt(0);
    fillHarmonics(note);
    NoteBody* body = note.body;
    const int32_t frames = body->frameCount();
    const int32_t values = body->valueCount();
    // The pitch, formant and frequency arrays hold valueCount() entries, which is not taken to be
    // the same as frameCount(). Filling all of them gives every frame, also the neighbours checked
    // later, a known value. The formant track may be null.
    for (int32_t f = 0; f < values; ++f) {
        body->pitchTrack[f] = 220.0f;
        if (body->formantTrack != nullptr) {
            body->formantTrack[f] = 500.0f;
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            body->harmonics[h]->frequencies[f] = 220.0f * static_cast<float>(h + 1);
        }
    }
    static int32_t snapshots = 0;
    // The initialiser of a static runs only once in the process. This assignment sets the counter
    // back when the test is run again.
    snapshots = 0;
    const NoteScriptingHooks saved = gNoteScriptingHooks;
    // The counter stands in for the hook that takes a snapshot of the harmonics before an edit.
    // Each edit of a slice must call it exactly once, which the test checks after each of the two
    // pitch edits.
    gNoteScriptingHooks.snapshotNoteHarmonics = [](int32_t, const NoteRecord*) { ++snapshots; };
    // Slice counts frames from 0, so this is index 3 of the arrays. Going from 220 to 330 Hz is a
    // ratio of 1.5, which takes the second harmonic from 440 to 660 Hz and leaves frame 4 alone.
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\ns = vantrel.Slice(n, 3)\ns.pitch = vantrel.frequency(330.0)"), "");
    EXPECT_EQ(snapshots, 1);
    EXPECT_FLOAT_EQ(body->pitchTrack[3], 330.0f);
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[3], 660.0f);   // the ratio 1.5 to every multiple
    EXPECT_FLOAT_EQ(body->pitchTrack[4], 220.0f);                  // other frames stay
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[4], 440.0f);
    EXPECT_EQ(value("round(s.pitch.frequency, 3)"), "330.0");
    // Twelve semitones up from the frame's pitch.
    EXPECT_EQ(value("round(s._adjust_midi_number(12, False), 3)"), "660.0");
    EXPECT_FLOAT_EQ(body->harmonics[0]->frequencies[3], 660.0f);
    EXPECT_EQ(snapshots, 2);
    ASSERT_EQ(run("s.formant_pitch = vantrel.frequency(800.0)"), "");
    if (body->formantTrack != nullptr) {
        EXPECT_FLOAT_EQ(body->formantTrack[3], 800.0f);
        EXPECT_FLOAT_EQ(body->formantTrack[2], 500.0f);
    }
    // Panning: 45 degrees is hard right in every layer of the frame.
    ASSERT_EQ(run("s.panning = vantrel.Panning(45.0)"), "");
    // The angle is stored as a share of 45 degrees, so the largest one permitted gives the full
    // 32,767. The neighbouring frame keeps 0.
    EXPECT_EQ(body->harmonics[0]->pannings[3], 32767);
    EXPECT_EQ(body->harmonics[0]->pannings[static_cast<int64_t>(0) * frames + 2], 0);
    EXPECT_EQ(value("round(s.panning.angle, 3)"), "45.0");
    struct Case {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"s.pitch = 3", "TypeError: A Slice's pitch must be set to a pitch object"},
        {"del s.pitch", "AttributeError: A Slice's pitch cannot be deleted"},
        {"s.panning = vantrel.Panning(50.0)",
         "TypeError: Panning angle must currently be between -45 (left) and 45 degrees (right)"},
        {"s.panning = vantrel.Panning(10.0, 2.0)", "TypeError: Panning distance must currently be set to 1"},
        {"s._adjust_midi_number('a', False)", "TypeError: Pitch can only be adjusted by a number of semitones"},
        {"s.pitch = vantrel.frequency(float('nan'))", "ValueError: 'frequency' must be a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.error);
    }
    gNoteScriptingHooks = saved;
}

TEST_F(BarScripting, ASliceRangesPitchFormantAndPanning) {
    zelWithNotes(2);
    NoteRecord& note = noteAt(0);
    fillHarmonics(note);
    NoteBody* body = note.body;
    const int32_t frames = body->frameCount();
    for (int32_t f = 0; f < body->valueCount(); ++f) {
        // The step between frames 4 and 5 puts two pitches into the edited range. An edit that
        // wrote one pitch over all its frames would fail here, where one that scales each frame
        // passes.
        body->pitchTrack[f] = f < 5 ? 200.0f : 300.0f;
        if (body->formantTrack != nullptr) {
            body->formantTrack[f] = 500.0f;
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            body->harmonics[h]->frequencies[f] = body->pitchTrack[f] * static_cast<float>(h + 1);
        }
    }
    static int32_t snapshots = 0;
    snapshots = 0;
    const NoteScriptingHooks saved = gNoteScriptingHooks;
    gNoteScriptingHooks.snapshotNoteHarmonics = [](int32_t, const NoteRecord*) { ++snapshots; };
    // Frames 2..7 hold 200 and 300 Hz: an octave up doubles each, harmonics too.
    ASSERT_EQ(run("r = vantrel.SliceRange(vantrel.Note(z, 0), 2, 7)\nr.adjust_pitch(12)"), "");
    // The range covers six frames, but the edit is one and takes one snapshot, not one for each
    // frame.
    EXPECT_EQ(snapshots, 1);
    EXPECT_FLOAT_EQ(body->pitchTrack[2], 400.0f);
    EXPECT_FLOAT_EQ(body->pitchTrack[7], 600.0f);
    EXPECT_FLOAT_EQ(body->pitchTrack[1], 200.0f);
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[6], 1800.0f);
    // Setting the pitch keeps the frames' proportions.
    ASSERT_EQ(run("before = r.pitch.frequency\nr.pitch = vantrel.frequency(before / 2)"), "");
    EXPECT_NEAR(body->pitchTrack[2], 200.0f, 0.01f);
    EXPECT_NEAR(body->pitchTrack[7], 300.0f, 0.01f);
    EXPECT_NEAR(body->harmonics[1]->frequencies[7], 600.0f, 0.02f);
    ASSERT_EQ(run("r.adjust_formant_pitch(-12)"), "");
    if (body->formantTrack != nullptr) {
        EXPECT_FLOAT_EQ(body->formantTrack[3], 250.0f);
        EXPECT_FLOAT_EQ(body->formantTrack[8], 500.0f);
    }
    ASSERT_EQ(run("r.panning = vantrel.Panning(-45.0)"), "");
    // Both ends belong to the range: frames 2 and 7 are hard left, 1 and 8 untouched.
    for (int32_t f = 0; f < frames; ++f) {
        EXPECT_EQ(body->harmonics[0]->pannings[f], f >= 2 && f <= 7 ? -32767 : 0) << f;
    }
    EXPECT_EQ(value("round(r.panning.angle, 2)"), "-45.0");
    EXPECT_EQ(run("r.pitch = 1"), "TypeError: A SliceRange's pitch must be set to a pitch object");
    EXPECT_EQ(run("del r.formant_pitch"), "AttributeError: A SliceRange's formant_pitch cannot be deleted");
    EXPECT_EQ(run("r.adjust_pitch(float('inf'))"), "ValueError: 'by' must be a finite number");
    gNoteScriptingHooks = saved;
}

TEST_F(BarScripting, AHarmonicsAndALayersPitch) {
    zelWithNotes(2);
    NoteRecord& note = noteAt(0);
    fillHarmonics(note);
    NoteBody* body = note.body;
    for (int32_t f = 0; f < body->valueCount(); ++f) {
        body->pitchTrack[f] = 200.0f;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            body->harmonics[h]->frequencies[f] = 200.0f * static_cast<float>(h + 1);
        }
    }
    const NoteScriptingHooks saved = gNoteScriptingHooks;
    static int32_t snapshots = 0;
    snapshots = 0;
    gNoteScriptingHooks.snapshotNoteHarmonics = [](int32_t, const NoteRecord*) { ++snapshots; };
    // Harmonic 3 of frames 2..4 to 700 Hz: that multiple alone, the pitch track stays.
    ASSERT_EQ(run("h = vantrel.SliceRange(vantrel.Note(z, 0), 2, 4).harmonic(3)\n"
                  "h.pitch = vantrel.frequency(700.0)"),
              "");
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[3], 700.0f);
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[5], 600.0f);
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[3], 400.0f);
    EXPECT_FLOAT_EQ(body->pitchTrack[3], 200.0f);
    EXPECT_EQ(value("round(h.pitch.frequency, 2)"), "700.0");
    // Twelve semitones double the 700 Hz in all three frames. The same call with True as its
    // second argument is refused for a harmonic and changes nothing.
    EXPECT_EQ(value("round(h._adjust_midi_number(12, False), 2)"), "1400.0");
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[2], 1400.0f);
    EXPECT_EQ(run("h._adjust_midi_number(1, True)"), "RuntimeError: pitch could not be adjusted");
    // A layer: its frequency over the range; a pitch above 48 x the highest is clamped.
    ASSERT_EQ(run("l = h.layer(1)\nl.pitch = vantrel.frequency(900.0)"), "");
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[4], 900.0f);
    EXPECT_EQ(value("round(l.pitch.frequency, 2)"), "900.0");
    ASSERT_EQ(run("l.pitch = vantrel.frequency(1e9)"), "");
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[4], 48.0f * gDocHighFreq);
    ASSERT_EQ(run("l.pitch = vantrel.frequency(1.0)"), "");
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[4], 5.0f);
    EXPECT_EQ(run("l.pitch = 'a'"), "TypeError: A Layer's pitch must be set to a pitch object");
    EXPECT_EQ(run("del h.pitch"), "AttributeError: A Harmonic's pitch cannot be deleted");
    // Five edits went through: two on the harmonic and three on the layer, with the clamped ones
    // among them. The refused calls in between took no snapshot.
    EXPECT_EQ(snapshots, 5);
    gNoteScriptingHooks = saved;
}

TEST_F(BarScripting, LayerSlicesAndTheirGroup) {
    zelWithNotes(2);
    NoteRecord& note = noteAt(0);
    fillHarmonics(note);
    NoteBody* body = note.body;
    const int32_t frames = body->frameCount();
    for (int32_t f = 0; f < body->valueCount(); ++f) {
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            body->harmonics[h]->frequencies[f] = 220.0f * static_cast<float>(h + 1);
        }
    }
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nl = n.slices.harmonic(2).layer(1)"), "");
    struct Case {
        const char* code;
        std::string result;
    };
    // l.slice() counts from 1 and the LayerSlice constructor from 0. A negative index ends up at
    // the first slice, but one more than 30 seconds into the note is refused rather than clamped,
    // as it would lengthen the note.
    const Case cases[] = {
        {"vantrel.LayerSlice(l, -5).position", "1"},
        {"round(l.slice(3).volume.amplitude * 32767)", "2000"},
        {"round(l.slice(3).pitch.frequency, 2)", "440.0"},
        {"l.slice(3).progress", "!RuntimeError: Progress of LayerSlice through a loop not available"},
        {"l.slice(3)._adjust_midi_number(1, True)", "!RuntimeError: pitch could not be adjusted"},
        {"l.slice(3)._get_phase(0)", "!TypeError: 'channel' must be CHANNEL_LEFT or CHANNEL_RIGHT"},
        {"vantrel.LayerSlice(l, 10**7)", "!RuntimeError: LayerSlice 'position' must not be more than 30 seconds "
                                         "into the note"},
        {"vantrel.LayerSlice(l, 1).__init__(l, 1)",
         "!TypeError: Calling __init__() manually on a LayerSlice is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(value(c.code), c.result);
    }
    EXPECT_EQ(body->frameCount(), frames);   // the refused position added nothing
    EXPECT_EQ(run("l.slice(3).pitch = 2"), "TypeError: A LayerSlice's pitch must be set to a pitch object");
    // Volumes are absolute and clamped; the other layers and frames stay.
    ASSERT_EQ(run("s = l.slice(4)\ns.volume = vantrel.amplitude(2.0)"), "");
    EXPECT_EQ(body->harmonics[1]->amplitudes[3], 32767);
    EXPECT_EQ(body->harmonics[1]->amplitudes[2], 2000);
    ASSERT_EQ(run("s.volume = vantrel.amplitude(-1.0)"), "");
    EXPECT_EQ(body->harmonics[1]->amplitudes[3], 0);
    // Phases: -90 degrees left is 4.712389 rad, stored 47,124; read back as about 270.
    ASSERT_EQ(run("s._set_phase(vantrel.CHANNEL_LEFT, -90.0)"), "");
    // The low 16 bits of a pair hold the left phase in steps of a ten-thousandth of a radian. -90
    // degrees is first brought to 270, as the stored value has no sign.
    EXPECT_EQ(body->harmonics[1]->phasePairs[3] & 0xFFFFu, 47124u);
    EXPECT_EQ(value("round(s.phase.left, 1)"), "270.0");
    // A pitch set on one frame of one layer.
    ASSERT_EQ(run("s.pitch = vantrel.frequency(500.0)"), "");
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[3], 500.0f);
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[2], 440.0f);
    EXPECT_EQ(value("round(s._adjust_midi_number(12, False), 1)"), "1000.0");
    // The group of a layer over frames 4..9: six slices, progress 0 .. 5/6.
    ASSERT_EQ(run("g = vantrel.SliceRange(n, 4, 9).harmonic(1).layer(1).slices"), "");
    EXPECT_EQ(value("len(g)"), "6");
    EXPECT_EQ(value("[(x.position, round(x.progress, 3)) for x in g]"),
              "[(5, 0.0), (6, 0.167), (7, 0.333), (8, 0.5), (9, 0.667), (10, 0.833)]");
    // A slice past the end lengthens the note; held slices follow removed frames.
    ASSERT_EQ(run("far = l.slice(" + std::to_string(frames + 2) + ")"), "");
    EXPECT_EQ(body->frameCount(), frames + 2);
    EXPECT_EQ(value("far.position"), std::to_string(frames + 2));
    // Removing the first frame takes s from position 4 to 3 and the far slice down by one. The
    // delete after it hits index 2, which is now the frame of s itself, so s is gone.
    ASSERT_EQ(run("vantrel.Slice(n, 0).delete()"), "");
    EXPECT_EQ(value("far.position"), std::to_string(frames + 1));
    EXPECT_EQ(value("s.position"), "3");
    ASSERT_EQ(run("vantrel.Slice(n, 2).delete()"), "");
    EXPECT_EQ(value("s.position"), "!RuntimeError: LayerSlice not found - has it been deleted?");
}

TEST_F(BarScripting, SliceRangeEdgeCases) {
    zelWithNotes(2);
    fillHarmonics(noteAt(0));
    const int32_t frames = noteAt(0).body->frameCount();
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\ns = n.slices"), "");
    struct Case {
        const char* code;
        std::string result;
    };
    const std::string framesText = std::to_string(frames);
    // A volume here is the sum over the multiples that the range includes: 8333 with all of them,
    // 4333 without the first. The table has a row for each of the 48 multiples and a column for
    // each frame. 4000 of 32,767 is -18.27 dB, and a silent multiple reads -193.
    const Case cases[] = {
        {"(s.first, s.last, len(s))", "(1, " + framesText + ", " + framesText + ")"},
        {"setattr(s, 'first', 2)", "!AttributeError: The 'first' attribute of Note.slices cannot be changed"},
        {"s.harmonic(49)", "!ValueError: Harmonic multiple must be between 1 and 48"},
        {"s.harmonic(0)", "!ValueError: Harmonic multiple must be between 1 and 48"},
        {"vantrel.SliceRange(n, 0, 1).exclude_harmonics([2]).harmonic(2)",
         "!ValueError: Harmonic multiple is not part of SliceRange"},
        {"vantrel.SliceRange(n, 0, 1).include_harmonics([1, 0])", "!ValueError: 'multiple' must be at least 1"},
        {"vantrel.SliceRange(n, 0, 1).include_harmonics(5)",
         "!TypeError: 'multiples' must be a sequence containing int values"},
        {"vantrel.SliceRange(n, 0, 1).exclude_harmonics([49])", "!ValueError: 'multiple' must not be greater than 48"},
        {"s.volume_table(3)", "!ValueError: 'format' must be AMPLITUDE, DB or LOUDNESS with optional ADJUSTED"},
        {"t = vantrel.SliceRange(n, 0, 9).volume_table(1); (len(t), len(t[0]), round(t[0][0], 2), set(t[47]))",
         "(48, 10, -18.27, {-193.0})"},
        {"round(vantrel.SliceRange(n, 2, 3).volume.amplitude * 32767)", "8333"},
        {"round(vantrel.SliceRange(n, 2, 3).exclude_harmonics([1]).volume.amplitude * 32767)", "4333"},
        {"(s.harmonic(2).multiple, s.harmonic(2).number_of_layers, round(s.harmonic(2).volume.amplitude * 32767))",
         "(2, 1, 2000)"},
        {"vantrel.SliceRange(n, 0, 100000)", "!RuntimeError: SliceRange 'end' time must not be greater than 30 seconds"},
        {"s.harmonic(1).layer(0)", "!ValueError: 'number' must be at least 1"},
        {"vantrel.Layer(s.harmonic(1), 254)", "!RuntimeError: Harmonic layer must not be greater than 254"},
        {"round(s.harmonic(1).layer(1).volume.amplitude * 32767)", "4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string code = c.code;
        const size_t semicolon = code.find("; ");
        if (semicolon != std::string::npos) {
            ASSERT_EQ(run(code.substr(0, semicolon)), "");
            code = code.substr(semicolon + 2);
        }
        EXPECT_EQ(value(code), c.result);
    }
    // Neither the reads nor the refused range of 100,000 frames may have lengthened the note.
    EXPECT_EQ(noteAt(0).body->frameCount(), frames);
}

TEST_F(BarScripting, HarmonicAndLayerVolumes) {
    zelWithNotes(2);
    fillHarmonics(noteAt(0));
    fillHarmonics(noteAt(1));
    const NoteBody* body = noteAt(0).body;
    const int32_t frames = body->frameCount();
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nh = n.slices.harmonic(3)\nh.volume = vantrel.amplitude(h.volume.amplitude / 2)"),
              "");
    for (int32_t f = 0; f < frames; ++f) {
        // Half of 1333 is 666.5, which is stored as 667: a change relative to what is there
        // rounds. Setting a silent layer, further down, cuts the fraction off instead.
        EXPECT_EQ(body->harmonics[2]->amplitudes[f], 667) << f;
        EXPECT_EQ(body->harmonics[1]->amplitudes[f], 2000) << f;
    }
    // A layer of part of the note: only its frames change.
    ASSERT_EQ(run("vantrel.SliceRange(n, 2, 4).harmonic(1).layer(1).volume = vantrel.amplitude(0)"), "");
    for (int32_t f = 0; f < frames; ++f) {
        EXPECT_EQ(body->harmonics[0]->amplitudes[f], f >= 2 && f <= 4 ? 0 : 4000) << f;
    }
    // A silent layer set to 0.5 gets trunc(0.5 x 32,767) everywhere.
    ASSERT_EQ(run("vantrel.Note(z, 1).slices.harmonic(6).layer(1).volume = vantrel.amplitude(0.5)"), "");
    EXPECT_EQ(noteAt(1).body->harmonics[5]->amplitudes[0], 16383);
    // Relative: -6.0206 dB halves.
    ASSERT_EQ(run("vantrel.Note(z, 1).slices.adjust_volume(by=-6.0206)"), "");
    // The factor of one half applies to every harmonic, so the first goes from 4000 to 2000.
    EXPECT_EQ(noteAt(1).body->harmonics[0]->amplitudes[0], 2000);
    EXPECT_EQ(run("vantrel.Note(z, 1).slices.adjust_volume(by=float('nan'))"), "ValueError: 'by' must be a finite number");
    EXPECT_EQ(run("h.volume = 0.5"), "TypeError: A Harmonic's volume must be set to a volume object");
    EXPECT_EQ(run("del h.volume"), "AttributeError: A Harmonic's volume cannot be deleted");
}

TEST_F(BarScripting, ReadingHarmonicsAndLayersChangesNoNote) {
    zelWithNotes(1);
    fillHarmonics(noteAt(0));
    // With the hooks reset no script counts as running, so whatever needs to edit the Zel is
    // refused. What still succeeds below is thereby shown to be a pure read.
    resetScriptManagerHooks();
    const int32_t layers = noteAt(0).body->layerCounts[2];
    // Existing multiples and layers are read without the edit gate.
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nh = n.slices.harmonic(3)\nl = h.layer(1)\nv = l.volume.amplitude"), "");
    EXPECT_EQ(noteAt(0).body->layerCounts[2], layers);
    // A missing layer is an edit and is refused before any change.
    EXPECT_EQ(run("h.layer(3)"), "RuntimeError: Zels can only be edited while a ZelScript runs");
    EXPECT_EQ(noteAt(0).body->layerCounts[2], layers);
    EXPECT_EQ(run("h.volume = vantrel.amplitude(0)"), "RuntimeError: Zels can only be edited while a ZelScript runs");
    EXPECT_EQ(noteAt(0).body->harmonics[2]->amplitudes[0], 1333);
}

TEST_F(BarScripting, SliceRangesFollowFramesAndDeletes) {
    zelWithNotes(1);
    fillHarmonics(noteAt(0));
    const int32_t frames = noteAt(0).body->frameCount();
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nmiddle = vantrel.SliceRange(n, 4, 6)\nwhole = n.slices\n"
                  "head = vantrel.SliceRange(n, 0, 1)"),
              "");
    // Deleting the head (every multiple) removes its frames: the later range moves down.
    ASSERT_EQ(run("head.delete()"), "");
    EXPECT_EQ(noteAt(0).body->frameCount(), frames - 2);
    EXPECT_EQ(value("(head.first, head.last, len(head), head.start, head.end, head.duration)"),
              "(0, -1, 0, 0.0, -1.0, -1.0)");
    EXPECT_EQ(value("(middle.first, middle.last)"), "(3, 5)");
    EXPECT_EQ(value("(whole.first, whole.last)"), "(1, " + std::to_string(frames - 2) + ")");
    EXPECT_EQ(value("head.delete(), head.reverse() is head"), "(None, True)");
    // Some multiples only: silenced, frames kept.
    ASSERT_EQ(run("middle.exclude_harmonics([1]).delete()"), "");
    EXPECT_EQ(noteAt(0).body->frameCount(), frames - 2);
    EXPECT_EQ(noteAt(0).body->harmonics[1]->amplitudes[3], 0);
    EXPECT_EQ(noteAt(0).body->harmonics[0]->amplitudes[3], 4000);
    // Lengthening through last.
    ASSERT_EQ(run("whole.last = " + std::to_string(frames + 10)), "");
    EXPECT_EQ(noteAt(0).body->frameCount(), frames + 10);
}

TEST_F(BarScripting, HarmonicAndLayerGroups) {
    zelWithNotes(1);
    fillHarmonics(noteAt(0));
    // exclude_harmonics changes the range and returns it, which is why the calls can be chained
    // and r itself is narrowed. Without 2, 4 and everything from 6 up, the multiples 1, 3 and 5
    // are left.
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nr = vantrel.SliceRange(n, 0, 3)\n"
                  "r.exclude_harmonics(range(6, 49)).exclude_harmonics([2, 4])\ng = r.harmonics"),
              "");
    EXPECT_EQ(value("len(g)"), "3");
    EXPECT_EQ(value("[(h.multiple, round(h.progress, 4)) for h in g]"), "[(1, 0.0), (3, 0.3333), (5, 0.6667)]");
    // The group reads the mask at every call.
    ASSERT_EQ(run("r.include_harmonics([2])"), "");
    EXPECT_EQ(value("[h.multiple for h in g]"), "[1, 2, 3, 5]");
    // Layer 3 does not exist yet, and fetching it makes layer 2 as well, so the harmonic then has
    // three.
    ASSERT_EQ(run("h = r.harmonic(1)\nh.layer(3)"), "");
    EXPECT_EQ(value("(len(h.layers), [l.progress for l in h.layers])"), "(3, [0.0, 0.3333333333333333, 0.6666666666666666])");
    EXPECT_EQ(value("h.progress"), "!RuntimeError: Progress of Harmonic through a loop not available");
}

// 5,000 bar, frame and harmonic edits with held objects and undos between
// the runs: every held object answers within its owner or says it is gone.
TEST_F(BarScripting, ASeededWalkOfBarsFramesAndUndos) {
    zelWithNotes(8);
    for (uint32_t i = 0; i < 8; ++i) {
        fillHarmonics(noteAt(i));
    }
    // The script reads SEED, STEPS and LAST from builtins, where the C++ loop puts them before
    // each run. A RuntimeError whose text is in ALLOWED ends only the step it came from; any other
    // is raised again and reported as a script error. DONE is raised at the end of a step, so it
    // counts the steps that met no such error.
    writeScript("BarWalk",
                "import builtins, random\n"
                "held = []\n"
                "ALLOWED = ('not found', 'is from a missing', 'could not', 'Could not', 'cannot be', 'must not be',\n"
                "           'not part of', 'Progress of')\n"
                "def check(o):\n"
                "    if isinstance(o, (Bar, BarRange)):\n"
                "        n = o.number if isinstance(o, Bar) else o.last\n"
                "        assert n <= o_zel().number_of_bars, (n, o_zel().number_of_bars)\n"
                "    elif isinstance(o, SliceRange):\n"
                "        if len(o):\n"
                "            assert 0 < o.first <= o.last, (o.first, o.last)\n"
                "        o.volume.amplitude\n"
                "    elif isinstance(o, (Harmonic, Layer)):\n"
                "        o.volume.amplitude\n"
                "def o_zel():\n"
                "    return zelt.current_view.zel\n"
                "def zelscript():\n"
                "    rng = random.Random(SEED)\n"
                "    z = o_zel()\n"
                "    for step in range(STEPS):\n"
                "        try:\n"
                "            action = rng.randrange(12)\n"
                "            bars = z.number_of_bars\n"
                "            notes = list(z.notes)\n"
                "            if action == 0:\n"
                "                held.append(z.bar(rng.randrange(1, bars + 1)))\n"
                "            elif action == 1:\n"
                "                held.append(BarRange(z, rng.randrange(bars), rng.randrange(bars)))\n"
                "            elif action == 2 and bars > 1:\n"
                "                z.bar(rng.randrange(1, bars + 1)).delete()\n"
                "            elif action == 3 and bars < 30:\n"
                "                z.bar(rng.randrange(1, bars + 1)).copy_to(rng.randrange(1, bars + 2))\n"
                "            elif action == 4:\n"
                "                z.bar(rng.randrange(1, bars + 1)).move_to(rng.randrange(1, bars + 1))\n"
                "            elif action == 5 and notes:\n"
                "                n = rng.choice(notes)\n"
                "                k = len(n.slices)\n"
                "                a = rng.randrange(k)\n"
                "                held.append(SliceRange(n, a, min(k - 1, a + rng.randrange(5))))\n"
                "            elif action == 6 and held:\n"
                "                o = rng.choice(held)\n"
                "                if isinstance(o, SliceRange):\n"
                "                    rng.choice((o.delete, o.reverse, lambda: o.adjust_volume(by=-1)))()\n"
                "            elif action == 7 and notes:\n"
                "                n = rng.choice(notes)\n"
                "                n.insert_slices(0.02, at=n.start + rng.random() * n.duration)\n"
                "            elif action == 8 and notes:\n"
                "                h = rng.choice(notes).slices.harmonic(rng.randrange(1, 5))\n"
                "                held.append(h)\n"
                "                held.append(h.layer(1))\n"
                "                h.volume = amplitude(h.volume.amplitude * 0.9)\n"
                "            elif action == 9 and held:\n"
                "                for o in list(held):\n"
                "                    try:\n"
                "                        check(o)\n"
                "                    except RuntimeError as error:\n"
                "                        if not any(text in str(error) for text in ALLOWED):\n"
                "                            raise\n"
                "            elif action == 10:\n"
                "                for b in z.bars:\n"
                "                    if rng.random() < 0.1 and z.number_of_bars > 2:\n"
                "                        b.delete()\n"
                "            elif action == 11 and len(held) > 30:\n"
                "                del held[:15]\n"
                "            builtins.DONE += 1\n"
                "        except RuntimeError as error:\n"
                "            if not any(text in str(error) for text in ALLOWED):\n"
                "                raise\n"
                "    if LAST:\n"
                "        held.clear()\n");
    loadScriptStore(true, nullptr, nullptr);
    std::mt19937 rng(57);
    // The round number is the script's seed, so each run takes its own path and yet repeats
    // exactly when the test is run again.
    for (int32_t round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        // DONE is set to 0 in the first round only and adds up over all of them. LAST is true in
        // round 24 alone and makes the script let go of the objects it holds.
        ASSERT_EQ(run("import builtins\nbuiltins.SEED = " + std::to_string(round) + "\nbuiltins.STEPS = 200\n" +
                      "builtins.LAST = " + (round == 24 ? "True" : "False") + "\n" +
                      (round == 0 ? "builtins.DONE = 0\n" : "")),
                  "");
        runScript(script("BarWalk"));
        ASSERT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts().back());
        // In about one round of three the whole run before is taken back, since a run is one undo
        // point. The next run then works on a document that has changed without a script doing it.
        if (rng() % 3 == 0) {
            undoLastEdit(false);
        }
    }
    // Most steps ran to their end rather than meeting an allowed error.
    EXPECT_GT(number("__import__('builtins').DONE"), 3000.0);
}

TEST_F(BarScripting, SlicesOfARange) {
    zelWithNotes(1);
    fillHarmonics(noteAt(0));
    const int32_t frames = noteAt(0).body->frameCount();
    // The slices of the range carry on its choice of multiples, so each sounds at 4333. A slice
    // taken from the note itself counts all of them and gives 8333.
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nr = vantrel.SliceRange(n, 2, 4).exclude_harmonics([1])"), "");
    EXPECT_EQ(value("[(s.position, round(s.progress, 4), round(s.volume.amplitude * 32767)) for s in r]"),
              "[(3, 0.0, 4333), (4, 0.3333, 4333), (5, 0.6667, 4333)]");
    EXPECT_EQ(value("round(n.slice(1).volume.amplitude * 32767)"), "8333");
    // A slice of the range sets only the range's multiples in its frame.
    ASSERT_EQ(run("s = list(r)[0]\ns.volume = vantrel.amplitude(0)"), "");
    EXPECT_EQ(noteAt(0).body->harmonics[0]->amplitudes[2], 4000);
    EXPECT_EQ(noteAt(0).body->harmonics[1]->amplitudes[2], 0);
    EXPECT_EQ(noteAt(0).body->harmonics[1]->amplitudes[3], 2000);
    // Frames removed before a held slice move it down; its own frame's removal deletes it.
    ASSERT_EQ(run("held = n.slice(6)\nfirst = n.slice(1)\nfirst.delete()"), "");
    EXPECT_EQ(noteAt(0).body->frameCount(), frames - 1);
    EXPECT_EQ(value("held.position"), "5");
    EXPECT_EQ(value("first.position"), "!RuntimeError: Slice not found - has it been deleted?");
    ASSERT_EQ(run("vantrel.SliceRange(n, 3, 5).delete()"), "");
    EXPECT_EQ(value("held.position"), "!RuntimeError: Slice not found - has it been deleted?");
    EXPECT_EQ(run("vantrel.Slice(n, 100000)"), "RuntimeError: Slice 'at' time must not be greater than 30 seconds");
    // One frame and then three were removed, which makes four. The refused slice at 100,000 added
    // none.
    EXPECT_EQ(noteAt(0).body->frameCount(), frames - 4);
    EXPECT_EQ(run("s.volume = 1"), "TypeError: A Slice's volume must be set to a volume object");
}
