// Pasted notes read their data from the clipboard's store until one side
// writes: no edit of one copy reaches another, through undo, redo, saving
// and opening, and the shared memory goes with the last note holding it.
#include <functional>
#include <string>
#include <vector>

#include "document/shared_body_storage.h"
#include "editing/note_pitch.h"
#include "note_edits_fixture.h"

namespace {

// Every stored value of a body: tracks, then each layer's amplitudes, phase
// pairs, frequencies and pannings.
std::vector<uint32_t> valuesOf(const NoteBody* body) {
    // Layers lie one after another in each array: layer k starts at k * n where values are per
    // frame and at k * v in the frequencies, which have a count of their own. Floats are kept to
    // thousandths, 440.0 becoming 440000, so smaller differences do not show. Adding 32768 makes
    // the signed pannings non-negative: -500 becomes 32268.
    std::vector<uint32_t> out;
    const int32_t n = body->frameCount();
    const int32_t v = body->valueCount();
    for (int32_t i = 0; i < v; ++i) {
        out.push_back(static_cast<uint32_t>(body->pitchTrack[i] * 1000.0f));
    }
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays& a = *body->harmonics[h];
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            for (int32_t i = 0; i < n; ++i) {
                out.push_back(a.amplitudes[k * n + i]);
                out.push_back(a.phasePairs[k * n + i]);
                out.push_back(static_cast<uint32_t>(a.pannings[k * n + i] + 32768));
            }
            for (int32_t i = 0; i < v; ++i) {
                out.push_back(static_cast<uint32_t>(a.frequencies[k * v + i] * 1000.0f));
            }
        }
    }
    return out;
}

bool isShared(const NoteBody* body) {
    return isSharedBodyBlock(body->amplitudeStore) && isSharedBodyBlock(body->phaseStore) &&
           isSharedBodyBlock(body->frequencyStore) && isSharedBodyBlock(body->panningStore);
}

class SharedNoteBodies : public NoteEditsTest {
protected:
    // Three 1 s tones of another pitch each, copied; their values.
    std::vector<std::vector<uint32_t>> copyThreeTones() {
        source = zel();
        // The tones run 1.0 to 2.0, 2.5 to 3.5 and 4.0 to 5.0 s at 220, 440 and 660 Hz. Their
        // different values let a copy that took its neighbour's data be told apart.
        for (int32_t i = 0; i < 3; ++i) {
            (void)tone(source, 1.0f + 1.5f * static_cast<float>(i), 2.0f + 1.5f * static_cast<float>(i),
                       220.0f * static_cast<float>(i + 1));
        }
        // Pannings are not all zero, so that a lost one shows.
        for (uint32_t n = 0; n < 3; ++n) {
            NoteBody* body = note(source, n).body;
            for (int32_t i = 0; i < body->frameCount(); ++i) {
                // Written before the copy is made, so that the clipboard carries these values too.
                // Frame 5 of note 2 gets 100 * 3 + 5 = 305.
                body->harmonics[0]->pannings[i] = static_cast<int16_t>(100 * (n + 1) + i);
            }
        }
        select({0, 1, 2});
        EXPECT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 4.0f));
        EXPECT_EQ(gNoteClipboard.notes.count, 3u);
        EXPECT_NE(gNoteClipboard.notes.store, nullptr) << "the copy is large enough to be shared";
        std::vector<std::vector<uint32_t>> values;
        for (uint32_t c = 0; c < gNoteClipboard.notes.count; ++c) {
            values.push_back(valuesOf(gNoteClipboard.notes.notes[c].body));
        }
        return values;
    }

    // The clipboard pasted at 1 s and at 6 s into a new Zel: notes 0-2 and 3-5.
    int32_t pasteTwice() {
        const int32_t t = zel();
        // The first paste fills notes 0 to 2 and the second 3 to 5, so pasted note n holds the
        // values of tone n % 3; notes 1 and 4 are twins.
        EXPECT_TRUE(pasteNotes(1.0f, 0.0f, false, 0.0f, 0.0f, true));
        EXPECT_TRUE(pasteNotes(6.0f, 0.0f, false, 0.0f, 0.0f, true));
        EXPECT_EQ(count(t), 6u);
        for (uint32_t n = 0; n < count(t); ++n) {
            EXPECT_TRUE(isShared(note(t, n).body)) << n;
        }
        return t;
    }

    void expectClipboardHolds(const std::vector<std::vector<uint32_t>>& values) {
        // Asserting the count first keeps the loop from indexing past the clipboard's notes. A
        // failed assertion leaves this helper but not the calling test.
        ASSERT_EQ(gNoteClipboard.notes.count, values.size());
        for (uint32_t c = 0; c < values.size(); ++c) {
            EXPECT_EQ(valuesOf(gNoteClipboard.notes.notes[c].body), values[c]) << "clipboard " << c;
        }
    }

    int32_t source = -1;
};

struct BodyEdit {
    const char* name;
    // Slot and index are passed rather than a body pointer, because shiftNotePitch takes its note
    // that way.
    std::function<void(int32_t t, uint32_t n)> apply;
};

TEST_F(SharedNoteBodies, AnEditOfOnePastedNoteReachesNoOtherCopy) {
    const std::vector<BodyEdit> edits = {
        {"values written in place",
         [](int32_t t, uint32_t n) {
             NoteBody* body = gTracks[t].noteLists[0].notes[n].body;
             // The four writes hit the four kinds of layer array, spread over three harmonics,
             // with no call beforehand that announces a write.
             body->harmonics[1]->amplitudes[10] = 12345;
             body->harmonics[2]->phasePairs[3] = 7;
             body->harmonics[0]->frequencies[5] = 999.0f;
             body->harmonics[0]->pannings[2] = -500;
         }},
        {"frames removed in place",
         [](int32_t t, uint32_t n) {
             NoteBody* body = gTracks[t].noteLists[0].notes[n].body;
             body->removeFrames(body->firstFrame, 10);
             body->harmonics[0]->amplitudes[0] = 1;
         }},
        {"a layer added",
         [](int32_t t, uint32_t n) {
             NoteBody* body = gTracks[t].noteLists[0].notes[n].body;
             // The test takes 255 as the answer when no layer was added. The assertion ends the
             // lambda alone; the check that the values changed is still made by the test.
             ASSERT_NE(body->addHarmonicLayer(0, NoteEditsTest::kPeriod), 255);
             body->harmonics[0]->amplitudes[0] = 2;
         }},
        {"an octave up", [](int32_t t, uint32_t n) { shiftNotePitch(t, n, 12.0f, PitchShiftFlags{}); }},
    };
    for (const BodyEdit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto values = copyThreeTones();
        const int32_t t = pasteTwice();
        const std::vector<uint32_t> before = valuesOf(note(t, 1).body);
        edit.apply(t, 1);
        // Without this check an edit that did nothing would pass the comparisons below.
        EXPECT_NE(valuesOf(note(t, 1).body), before) << "the edit took";
        for (uint32_t n : {0u, 2u, 3u, 4u, 5u}) {
            EXPECT_EQ(valuesOf(note(t, n).body), values[n % 3]) << "pasted note " << n;
        }
        expectClipboardHolds(values);
        for (uint32_t n = 0; n < 3; ++n) {
            EXPECT_EQ(valuesOf(note(source, n).body), values[n]) << "source note " << n;
        }
        // A later paste is the copied notes again.
        ASSERT_TRUE(pasteNotes(11.0f, 0.0f, false, 0.0f, 0.0f, true));
        // The third paste adds notes 6 to 8, so note 7 is another copy of tone 1, the one that was
        // edited in note 1.
        EXPECT_EQ(valuesOf(note(t, 7).body), values[1]);
        const std::vector<uint32_t> edited = valuesOf(note(t, 1).body);
        resetNoteClipboard();
        EXPECT_EQ(valuesOf(note(t, 4).body), values[1]) << "the notes outlive the clipboard";
        EXPECT_EQ(valuesOf(note(t, 1).body), edited);
        // The Zels go from the back of rows: first the pasted one, then the source. The view count
        // can drop to 0 only now, after the clipboard was emptied and the pasted notes are gone,
        // since both read from the shared memory.
        removeZel(rows.back(), false, false, false, false);
        rows.pop_back();
        removeZel(rows.back(), false, false, false, false);
        rows.pop_back();
        EXPECT_EQ(sharedBodyViewCount(), 0) << "the last note takes the shared memory with it";
    }
}

TEST_F(SharedNoteBodies, UndoAndRedoOfAnEditLeaveTheOtherCopiesAlone) {
    const auto values = copyThreeTones();
    const int32_t t = pasteTwice();
    select({0, 1, 2});
    ASSERT_TRUE(transposeSelectedNotes(12.0f, false));
    std::vector<std::vector<uint32_t>> transposed;
    for (uint32_t n = 0; n < 3; ++n) {
        // Kept for the redo below, which must give back exactly these values while the second
        // paste stays untouched.
        transposed.push_back(valuesOf(note(t, n).body));
        EXPECT_NE(transposed[n], values[n]);
        EXPECT_EQ(valuesOf(note(t, n + 3).body), values[n]);
    }
    expectClipboardHolds(values);
    undoLastEdit(false);
    for (uint32_t n = 0; n < 6; ++n) {
        EXPECT_EQ(valuesOf(note(t, n).body), values[n % 3]) << "after undo, note " << n;
    }
    redoLastEdit();
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(valuesOf(note(t, n).body), transposed[n]) << "after redo, note " << n;
        EXPECT_EQ(valuesOf(note(t, n + 3).body), values[n]) << "after redo, note " << n + 3;
    }
    expectClipboardHolds(values);
    // The copy made after all that is still the original.
    ASSERT_TRUE(pasteNotes(11.0f, 0.0f, false, 0.0f, 0.0f, true));
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(valuesOf(note(t, 6 + n).body), values[n]);
    }
}

TEST_F(SharedNoteBodies, ASavedZelOfSharedNotesOpensWithEachCopyAsItWas) {
    const auto values = copyThreeTones();
    const int32_t t = pasteTwice();
    note(t, 4).body->harmonics[3]->amplitudes[20] = 4321;
    const std::vector<uint32_t> edited = valuesOf(note(t, 4).body);
    const std::u16string path = dir.wideFile("pasted.zel");
    int32_t row = -1;
    // Saving takes both a row of the list and a slot, so the row showing slot t is looked up; -1
    // is left if there is none.
    for (int32_t r : rows) {
        row = gZelList[r].slot == t ? r : row;
    }
    ASSERT_TRUE(saveDocumentFile(path.c_str(), row, true, false, false, t, true));
    // The clipboard is emptied so that the opened notes cannot lean on it. The later check for a
    // slot other than t shows that the file was opened as a document of its own instead of the
    // open one being returned.
    resetNoteClipboard();
    const int32_t opened = openDocumentFile(path.c_str(), -1, false, false, false, false, -1, -1,
                                            false, false, false, false);
    ASSERT_GE(opened, 0);
    ASSERT_NE(opened, t);
    ASSERT_EQ(count(opened), 6u);
    for (uint32_t n = 0; n < 6; ++n) {
        EXPECT_FALSE(isShared(note(opened, n).body));
        EXPECT_EQ(valuesOf(note(opened, n).body), n == 4 ? edited : values[n % 3]) << n;
    }
}

}  // namespace
