// Every edit operation on a Zel, then undo: the Zel saves the bytes it saved
// before the edit. Time inserted and removed again: the same bytes too.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "document/document_file.h"
#include "document/document_internal.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/phase_integration.h"
#include "document/time_edits.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "test_support.h"
#include "utils/utils.h"
#include "zel_list_fixture.h"

namespace {

// Compares saved files byte by byte to show that an edit can be taken back completely. One test
// saves a Zel, sets an undo point, runs one edit from a table, undoes it and saves again; the
// other inserts time and removes it without using undo. Both build the same Zel with zelWithNotes,
// and both tear the fixture down and set it up again between rounds, so no round sees the tracks,
// groups or undo state of another.
constexpr float kGrid = 1.0f / 64.0f;
// Passed both when a body is created and when its phases are rebuilt; the two must agree for the
// phases to fit the frames.
constexpr float kPeriod = 0.01f;

NoteRecord& noteAt(int32_t t, uint32_t index) { return gTracks[t].noteLists[0].notes[index]; }

// A note archived for undo, as the callers of the note-level edits do first.
NoteRecord& archived(int32_t t, uint32_t index) {
    callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(t), index);
    return noteAt(t, index);
}

// A linked group of the track over [start, end) holding the indices.
int32_t groupKey(int32_t t, std::initializer_list<uint32_t> indices, float start, float end) {
    // Most edits take a group by its key, so the key is returned; the few that need the node look
    // it up with findNoteGroup. The indices are written without growing the array, so the lists
    // must stay short.
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 0, false);
    for (uint32_t index : indices) {
        group->noteIndices[group->noteCount++] = index;
    }
    group->startTime = start;
    group->endTime = end;
    return static_cast<int32_t>(group->groupKey);
}

class EditUndo : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        // Reports 2^40 bytes free, so the space on the real disk cannot decide whether an undo
        // point is saved.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }

    // The current Zel: bars of 2 s from 0.5 s, notes on the 1/64 s grid with
    // bodies whose harmonics sound and whose phases follow their pitch.
    int32_t zelWithNotes() {
        row = newZel();
        const int32_t t = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = t;
        addNamedLayer(t, 0, u"Other");
        gTracks[t].firstBarStart = 0.5f;
        for (int32_t i = 0; i < 6; ++i) {
            // The bars end at 2.5, 4.5, 6.5, 8.5, 10.5 and 12.5 s, past the end of the last note.
            gTracks[t].barEnds[i] = 2.5f + 2.0f * static_cast<float>(i);
        }
        gTracks[t].barCount = 6;
        // Start and end are counted in grid steps: note 2 runs from 150 / 64 = 2.34375 s to 300 /
        // 64 = 4.6875 s. It begins before note 1 ends at 2.5 s, so the edits also meet overlapping
        // notes.
        const float kNotes[][3] = {{32, 96, 220.0f},  {96, 160, 220.0f}, {150, 300, 330.0f},
                                   {320, 400, 440.0f}, {420, 520, 262.0f}, {600, 700, 196.0f}};
        for (const auto& n : kNotes) {
            const uint32_t index = appendNote(t, n[0] * kGrid, n[1] * kGrid, n[2]);
            NoteRecord& record = note(t, index);
            EXPECT_TRUE(record.createBody(0, nullptr, t, nullptr, kPeriod));
            NoteBody* body = record.body;
            for (int32_t i = 0; i < body->frameCount(); ++i) {
                body->pitchTrack[i] = n[2];
                for (int32_t h = 0; h < body->harmonicCount; ++h) {
                    // Harmonic h sounds at h + 1 times the pitch. Only the first four have an
                    // amplitude, 3000, 1500, 1000 and 750, and frames 0 and 1 stay silent, which
                    // gives the trimming of silent ends something to remove.
                    body->harmonics[h]->frequencies[i] = n[2] * static_cast<float>(h + 1);
                    body->harmonics[h]->amplitudes[i] =
                        h < 4 && i > 1 ? static_cast<uint16_t>(3000 / (h + 1)) : 0;
                }
            }
            // Has to follow the loop, because the phases are worked out from the frequencies
            // filled in there.
            rebuildBodyPhases(body, kPeriod, t, false);
            record.updatePitchFields(0, t);
        }
        // The tempo of the bars, as activating the Zel sets it.
        storeZelTempoAndDuration();
        return t;
    }

    std::vector<uint8_t> savedBytes(int32_t t, const std::string& name) {
        EXPECT_TRUE(saveDocumentFile(dir.wideFile(name).c_str(), row, true, false, false, t, true));
        return readFileBytes(dir.file(name));
    }

    // The directory and the row belong to the fixture object and outlive the TearDown and SetUp
    // calls inside the tests. Each round overwrites the same file names, and zelWithNotes sets the
    // row anew.
    TempDir dir;
    int32_t row = -1;
};

struct Operation {
    const char* name;
    std::function<bool(int32_t t)> run;
};

TEST_F(EditUndo, UndoingAnEditGivesBackTheSameSavedBytes) {
    // Each operation runs on a fresh Zel; true when it changed something.
    const std::vector<Operation> kOperations = {
        {"split into three", [](int32_t t) {
             (void)archived(t, 2);
             return splitNote(3, -1.0f, 2, false, t, false, true, 0); }},
        {"split at a time", [](int32_t t) {
             (void)archived(t, 2);
             // The time lies inside note 2, which runs from 2.34375 to 4.6875 s; a time outside it
             // would leave nothing to split.
             return splitNote(2, 3.0f, 2, false, t, false, true, 0); }},
        {"frames inserted", [](int32_t t) {
             return insertFrames(archived(t, 2), 0.5f, 0.2f, false, t, 0.0f) > 0; }},
        {"frames removed", [](int32_t t) {
             return removeFrames(archived(t, 2), 0.5f, 0.2f, false, t) > 0; }},
        {"silent ends trimmed", [](int32_t t) {
             trimSilentEnds(archived(t, 3), t);
             return true; }},
        {"fitted to a range", [](int32_t t) {
             // The group's range of 3 to 4 s is narrower than the note, so fitting has to change
             // it.
             const int32_t key = groupKey(t, {2}, 3.0f, 4.0f);
             return fitToGroupRange(archived(t, 2), findNoteGroup(key), t); }},
        {"frames overlaid", [](int32_t t) {
             return overlayNoteFrames(archived(t, 2), 0, noteAt(t, 3), 0, 0, 20, 10) > 0; }},
        {"time inserted", [](int32_t t) {
             insertTimeAt(static_cast<uint16_t>(t), 3.0f, 1.5f);
             return true; }},
        {"time removed", [](int32_t t) {
             insertTimeAt(static_cast<uint16_t>(t), 5.0f, -1.0f);
             return true; }},
        {"group time inserted with bars", [](int32_t t) {
             return insertTimeForGroup(groupKey(t, {2}, 2.5f, 4.5f), true, true) >= 0; }},
        {"bars inserted", [](int32_t t) {
             return insertBars(static_cast<uint16_t>(t), 1, 2); }},
        {"group deleted closing the gap", [](int32_t t) {
             return deleteNoteGroupNotes(groupKey(t, {3, 4}, 5.0f, 8.2f), true, false); }},
        {"bar notes deleted", [](int32_t t) {
             return deleteBarNotes(static_cast<uint16_t>(t), 1, 2); }},
        {"group start stretched", [](int32_t t) {
             // The group spans exactly its notes, from the start of note 1 at 96 / 64 = 1.5 s to
             // the end of note 2 at 4.6875 s.
             return stretchNoteGroupStart(groupKey(t, {1, 2}, 1.5f, 4.6875f), 1.0f, false, false); }},
        {"group end stretched with time", [](int32_t t) {
             return stretchNoteGroupEnd(groupKey(t, {1, 2}, 1.5f, 4.6875f), 6.0f, true, true, true,
                                        false); }},
        {"bars stretched", [](int32_t t) {
             return stretchBarsDuration(static_cast<uint16_t>(t), 1, 2, 3.0f, false); }},
        {"group moved with time", [](int32_t t) {
             return moveNoteGroupTo(groupKey(t, {3}, 5.0f, 6.25f), 9.0f, -1, true, false, false) >= 0; }},
        {"group copied", [](int32_t t) {
             return moveNoteGroupTo(groupKey(t, {0, 1}, 0.5f, 2.5f), 12.0f, -1, false, true, false) >= 0; }},
        {"note moved", [](int32_t t) {
             return moveNoteTo(static_cast<uint16_t>(t), 4, 11.0f, -1, false) >= 0; }},
        {"note mixed into bars", [](int32_t t) {
             return mixInNoteToBars(static_cast<uint16_t>(t), 0, static_cast<uint16_t>(t), 3, 4) >= 0; }},
        {"group reversed", [](int32_t t) {
             return reverseNoteGroup(groupKey(t, {2, 3}, 2.0f, 6.5f), true); }},
        {"group re-pitched", [](int32_t t) {
             return adjustNoteGroupPitch(groupKey(t, {0, 2}, 0.0f, 5.0f), 3.0f); }},
        {"group split", [](int32_t t) {
             return splitGroupNotesAt(findNoteGroup(groupKey(t, {2}, 2.0f, 5.0f)), 3.5f); }},
    };
    for (const Operation& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        const int32_t t = zelWithNotes();
        const std::vector<uint8_t> before = savedBytes(t, "before.zel");
        // Must come before the edit, since this is the state the undo returns to.
        ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, true, false));
        ASSERT_TRUE(operation.run(t));
        // Without this check an edit that did nothing would pass, as its undo would trivially
        // match.
        EXPECT_NE(savedBytes(t, "edited.zel"), before);
        undoLastEdit(false);
        const std::vector<uint8_t> undone = savedBytes(t, "undone.zel");
        EXPECT_EQ(firstDifference(undone, before), -1)
            << undone.size() << " bytes after undo, " << before.size() << " before";
        // Gives the next operation a clean store. Ending with SetUp keeps the calls paired with
        // the TearDown the framework makes after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(EditUndo, TimeInsertedAfterTheFirstBarAndRemovedAgainSavesTheSameBytes) {
    // Random documents, times and amounts on the 1/64 s grid; insertion
    // points after the bar-0 start (at 0.5 s).
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // Seeding with the traced number makes a failing round repeatable.
        seedRandom(seed);
        const int32_t t = zelWithNotes();
        (void)groupKey(t, {1, 2}, 1.5f, 4.6875f);
        const std::vector<uint8_t> before = savedBytes(t, "before.zel");
        // Times run from 0.515625 to 13 s and amounts from 1/64 to 5 s. Multiples of 1/64 of this
        // size are exact in a float, so time + amount below carries no rounding that could shift a
        // byte.
        const float time = 0.5f + static_cast<float>(1 + nextRandom() % 800) * kGrid;
        const float amount = static_cast<float>(1 + nextRandom() % 320) * kGrid;
        insertTimeAt(static_cast<uint16_t>(t), time, amount);
        EXPECT_NE(savedBytes(t, "inserted.zel"), before);
        // Removal names the end of the gap, not its start: 1.5 s inserted at 3 s is taken out
        // again with 4.5 and -1.5.
        insertTimeAt(static_cast<uint16_t>(t), time + amount, -amount);
        const std::vector<uint8_t> after = savedBytes(t, "after.zel");
        EXPECT_EQ(firstDifference(after, before), -1) << "time " << time << ", amount " << amount;
        TearDown();
        SetUp();
    }
}

}  // namespace
