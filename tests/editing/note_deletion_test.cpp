// Deleting and splitting the selected notes, and repeating the selection on
// the beat grid.
#include <cstdlib>
#include <thread>
#include <vector>

#include "document/body_release.h"
#include "document/document_hooks.h"
#include "document/zel_list_lock.h"
#include "editing/note_deletion.h"
#include "editing/selection_copies.h"
#include "note_edits_fixture.h"

namespace {

// Deletes, splits, repeats and duplicates whatever gCurrentSelection holds, and checks the notes,
// the selection and other held indices afterwards. Deleting closes the gaps in the note list, so
// indices kept in other note groups have to be renumbered with it. It works in chunks, between
// which Escape can stop it, and a large deletion frees its bodies together while undo must still
// be able to bring them back. Repeating and duplicating leave the selection on the copy.
class NoteDeletionTest : public NoteEditsTest {};

TEST_F(NoteDeletionTest, DeletedNotesLeaveEveryHeldIndexRight) {
    const int32_t t = zel();
    for (int32_t i = 0; i < 10; ++i) {
        (void)appendNote(t, 1.0f + i * 0.5f, 1.4f + i * 0.5f, 440.0f);
    }
    NoteGroupNode* other = appendNoteGroup(static_cast<int16_t>(t), 0, false);
    // A second group holds the last note, which the deletion moves without removing.
    other->noteIndices[other->noteCount++] = 9;
    select({3, 7, 8});
    int32_t last = -2;
    EXPECT_EQ(deleteSelectedNotes(&last), 3u);
    EXPECT_EQ(count(t), 7u);
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    ASSERT_EQ(other->noteCount, 1u);
    // Notes 3, 7 and 8 all lie below 9, so the held index drops by three to 6, the last place in
    // the shortened list.
    EXPECT_EQ(other->noteIndices[0], 6u);
    EXPECT_EQ(last, 6);
    for (uint32_t i = 1; i < count(t); ++i) {
        EXPECT_LT(note(t, i - 1).start, note(t, i).start);
    }
}

// A selection as scripts and tools may leave it, in any order, with repeats
// and with indices past the list, deletes what the ascending one does.
TEST_F(NoteDeletionTest, AnySelectionOrderDeletesTheSameNotes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
    };
    // Indices 10 and 42 do not exist in a list of ten. Every row comes down to notes 3, 7 and 8,
    // so three deletions are expected however many entries it has.
    const Case kCases[] = {
        {"ascending", {3, 7, 8}},
        {"descending", {8, 7, 3}},
        {"repeats", {7, 3, 8, 3, 7}},
        {"past the list", {3, 7, 8, 10, 42}},
        {"unsorted, past the list", {42, 8, 3, 10, 7}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = zel();
        for (int32_t i = 0; i < 10; ++i) {
            (void)appendNote(t, 1.0f + i * 0.5f, 1.4f + i * 0.5f, 100.0f + 10.0f * i);
        }
        NoteGroupNode* other = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        other->noteIndices[other->noteCount++] = 9;
        clearSelection(true, false, false);
        const auto size = static_cast<uint32_t>(c.indices.size());
        // The indices are written straight into the group to keep their order and repeats, so room
        // for them has to be made first.
        ASSERT_TRUE(gCurrentSelection->noteCapacity >= size || growNoteGroup(gCurrentSelection, size));
        for (uint32_t n : c.indices) {
            gCurrentSelection->noteIndices[gCurrentSelection->noteCount++] = n;
        }
        int32_t last = -2;
        EXPECT_EQ(deleteSelectedNotes(&last), 3u);
        EXPECT_EQ(last, 6);
        ASSERT_EQ(count(t), 7u);
        // With 100 + 10 i Hz for note i, the missing 130, 170 and 180 Hz identify notes 3, 7 and 8
        // as the deleted ones.
        const float kept[] = {100.0f, 110.0f, 120.0f, 140.0f, 150.0f, 160.0f, 190.0f};
        for (uint32_t i = 0; i < 7; ++i) {
            EXPECT_FLOAT_EQ(note(t, i).frequency, kept[i]) << "note " << i;
        }
        ASSERT_EQ(other->noteCount, 1u);
        EXPECT_EQ(other->noteIndices[0], 6u);
    }
}

TEST_F(NoteDeletionTest, EscapeStopsBetweenChunksLeavingTheRestSelected) {
    const int32_t t = zel();
    // One full chunk and 500 more, so that a second chunk is still waiting when the first is done.
    const uint32_t total = kDeleteChunkNotes + 500;
    ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(t), 0, total));
    for (uint32_t i = 0; i < total; ++i) {
        (void)appendNote(t, 1.0f + i * 0.001f, 1.0005f + i * 0.001f, 440.0f);
    }
    selectAllNotes(false, false);
    ASSERT_EQ(gCurrentSelection->noteCount, total);
    // Escape is held down before the call starts, and still the first chunk goes completely.
    headlessUiHost().keysDown = {27};
    EXPECT_EQ(deleteSelectedNotes(nullptr), kDeleteChunkNotes);
    headlessUiHost().keysDown.clear();
    EXPECT_EQ(count(t), 500u);
    EXPECT_EQ(gCurrentSelection->noteCount, 500u);
    for (uint32_t k = 0; k < gCurrentSelection->noteCount; ++k) {
        // The notes left over were selected under their old, higher numbers; each index has to fit
        // the list of 500 that remains.
        EXPECT_LT(gCurrentSelection->noteIndices[k], 500u);
    }
}

// Every other note of a list large enough that the deleted bodies are freed
// together: notes 2k stay, with frequencies 100 + k Hz.
class LargeNoteDeletionTest : public NoteDeletionTest {
protected:
    // Half of this is deleted, which is kBackgroundReleaseBodies + 1 bodies, one above that
    // constant.
    static constexpr uint32_t kTotal = 2 * kBackgroundReleaseBodies + 2;

    // The integer division gives notes 2k and 2k + 1 the same frequency.
    static float frequencyOf(uint32_t i) { return 100.0f + static_cast<float>(i / 2); }

    int32_t fillAndSelectOdd() {
        const int32_t t = zel();
        // A helper that returns a value cannot use ASSERT_TRUE, which returns without one, so
        // these checks are EXPECT_TRUE.
        EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(t), 0, kTotal));
        for (uint32_t i = 0; i < kTotal; ++i) {
            const float start = 1.0f + static_cast<float>(i) * 0.001f;
            (void)tone(t, start, start + 0.02f, frequencyOf(i));
        }
        clearSelection(true, false, false);
        EXPECT_TRUE(growNoteGroup(gCurrentSelection, kTotal / 2));
        for (uint32_t i = 1; i < kTotal; i += 2) {
            gCurrentSelection->noteIndices[gCurrentSelection->noteCount++] = i;
        }
        return t;
    }
};

TEST_F(LargeNoteDeletionTest, UndoGivesEveryDeletedNoteItsBodyBack) {
    const int32_t t = fillAndSelectOdd();
    {
        ZelListLock zelList;   // the undo point writes the list: its lock first, as the edits take it
        TrackDataLock lock;
        // The undo point is saved under the same locks as the deletion, so no other edit can come
        // between them.
        ASSERT_TRUE(saveUndoPoint(nullptr, false, -1, true, false));
        EXPECT_EQ(deleteSelectedNotes(nullptr), kTotal / 2);
    }
    ASSERT_EQ(count(t), kTotal / 2);
    for (uint32_t k = 0; k < count(t); ++k) {
        ASSERT_NE(note(t, k).body, nullptr);
        // Note k is the former note 2k, so its body must still carry 100 + k Hz.
        EXPECT_EQ(note(t, k).body->pitchTrack[0], frequencyOf(2 * k));
    }
    // The undo runs after the block has given both locks back.
    undoLastEdit(false);
    ASSERT_EQ(count(t), kTotal);
    for (uint32_t i = 0; i < kTotal; ++i) {
        ASSERT_NE(note(t, i).body, nullptr) << i;
        // The body's own pitch is read, not just its pointer, so a restored note with the wrong
        // body would show.
        EXPECT_EQ(note(t, i).body->pitchTrack[0], frequencyOf(i)) << i;
    }
}

// Kept outside the test because the hook below captures nothing.
std::vector<std::thread::id> gVoiceReleases;

TEST_F(LargeNoteDeletionTest, VoicesOfDeletedNotesAreFreedOnTheCallersThreadBeforeItReturns) {
    const int32_t t = fillAndSelectOdd();
    // kTotal is even, so 1 and kTotal - 1 are the first and last of the deleted odd notes.
    for (const uint32_t i : {1u, kTotal - 1}) {
        note(t, i).body->voices = static_cast<void**>(std::malloc(sizeof(void*)));
    }
    gVoiceReleases.clear();
    const auto saved = gDocumentAudioHooks.freeNoteVoices;
    gDocumentAudioHooks.freeNoteVoices = [](NoteBody* body) {
        gVoiceReleases.push_back(std::this_thread::get_id());
        std::free(body->voices);
        // Clearing the pointer keeps the freed voices from being released a second time.
        body->voices = nullptr;
    };
    {
        TrackDataLock lock;
        EXPECT_EQ(deleteSelectedNotes(nullptr), kTotal / 2);
    }
    // Copied before the outstanding releases are finished, so it shows what was freed by the time
    // the deletion returned. The recording hook stays in place until they are done, and the count
    // must still be 2 then.
    const std::vector<std::thread::id> released = gVoiceReleases;
    finishNoteBodyReleases();
    gDocumentAudioHooks.freeNoteVoices = saved;
    EXPECT_EQ(released, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    EXPECT_EQ(gVoiceReleases.size(), 2u);
}

TEST_F(NoteDeletionTest, SplittingAtTwoTimesCloserThanAMillisecondSplitsOnce) {
    struct Case {
        float second;
        uint32_t pieces;
    };
    // The second cut lies 0, 0.5 ms and 0.5 s behind the first. The first two cases count as a
    // single cut and give two pieces, the last gives three.
    for (const Case& c : {Case{1.0f, 2}, Case{1.0005f, 2}, Case{1.5f, 3}}) {
        SCOPED_TRACE(c.second);
        const int32_t t = zel();
        (void)tone(t, 0.5f, 2.0f, 440.0f);
        select({0});
        ASSERT_TRUE(splitSelectedNotesAt(1.0f, c.second));
        EXPECT_EQ(count(t), c.pieces);
        TearDown();
        SetUp();
    }
}

TEST_F(NoteDeletionTest, SplittingWithoutSelectedNotesSavesNothing) {
    (void)zel();
    clearSelection(true, false, false);
    EXPECT_FALSE(splitSelectedNotesAt(1.0f, 2.0f));
    // A split that is refused must not leave an undo point that would undo nothing.
    EXPECT_FALSE(canUndo());
}

TEST_F(NoteDeletionTest, RepeatingBeatsOneAndTwoPlacesTheCopyFromBeatThree) {
    const int32_t t = zel();
    // Bars of 2 s in 4/4 from 0.5 s: beats of 0.5 s.
    gTracks[t].timeSigNumerator = 4;
    (void)tone(t, 0.5f, 1.0f, 440.0f);
    (void)tone(t, 1.1f, 1.5f, 330.0f);
    select({0, 1});
    ASSERT_TRUE(repeatSelectionOnGrid());
    ASSERT_EQ(count(t), 4u);
    // The selection fills two beats, 0.5 s to 1.5 s, so everything moves on by 1 s: 0.5 to 1.5 and
    // 1.1 to 2.1.
    EXPECT_NEAR(note(t, 2).start, 1.5f, 0.011f);
    EXPECT_NEAR(note(t, 3).start, 2.1f, 0.011f);
    EXPECT_EQ(gCurrentSelection->noteCount, 2u);
    EXPECT_NEAR(gCurrentSelection->startTime, 1.5f, 0.011f);
}

TEST_F(NoteDeletionTest, RepeatingPastTheLastPossibleBarDoesNothing) {
    const int32_t t = zel(kMaxBarsPerTrack);
    const float last = gTracks[t].barEnds[kMaxBarsPerTrack - 1];
    (void)tone(t, last - 1.5f, last - 0.1f, 440.0f);
    select({0});
    // The note reaches to 0.1 s before the end of the last bar, so a copy behind it would need a
    // bar beyond the limit.
    EXPECT_FALSE(repeatSelectionOnGrid());
    EXPECT_EQ(count(t), 1u);
    EXPECT_EQ(gTracks[t].barCount, kMaxBarsPerTrack);
}

int32_t gProgressBegun = 0;

TEST_F(NoteDeletionTest, OnlyMoreThanAThousandNotesShowProgress) {
    for (const uint32_t notes : {1000u, 1001u}) {
        SCOPED_TRACE(notes);
        const int32_t t = zel();
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(t), 0, notes));
        for (uint32_t i = 0; i < notes; ++i) {
            (void)appendNote(t, 1.0f + i * 0.001f, 1.0005f + i * 0.001f, 440.0f);
        }
        selectAllNotes(false, false);
        ProgressLineHooks hooks;
        hooks.begin = [](const char16_t*) { ++gProgressBegun; };
        setProgressLineHooks(hooks);
        // Set back for each case, as the count outlives the fixture.
        gProgressBegun = 0;
        EXPECT_EQ(deleteSelectedNotes(nullptr), notes);
        // The empty hooks go in before the fixture is rebuilt, so later work no longer reaches the
        // counter.
        setProgressLineHooks(ProgressLineHooks{});
        EXPECT_EQ(gProgressBegun, notes > 1000 ? 1 : 0);
        TearDown();
        SetUp();
    }
}

TEST_F(NoteDeletionTest, ACopyInPlaceBecomesTheSelectionAndTheOriginalsStay) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    select({0, 1});
    ASSERT_TRUE(duplicateSelectionInPlace());
    ASSERT_EQ(count(t), 4u);
    ASSERT_EQ(gCurrentSelection->noteCount, 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t copy = gCurrentSelection->noteIndices[k];
        EXPECT_NE(note(t, copy).body, nullptr);
        // Each copy lies on an original but has a body of its own.
        uint32_t twins = 0;
        for (uint32_t i = 0; i < count(t); ++i) {
            twins += i != copy && note(t, i).start == note(t, copy).start &&
                             note(t, i).body != note(t, copy).body ? 1 : 0;
        }
        // The one twin is the original, still in place with a body of its own. The starts can be
        // compared exactly because the copy is not moved.
        EXPECT_EQ(twins, 1u);
    }
}

TEST_F(NoteDeletionTest, ACopyInPlaceNamesTheCopyOfAFollowedNote) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    (void)tone(t, 3.0f, 3.5f, 220.0f);
    select({1, 2});
    // Goes in as the index of a note and comes back as the index of its copy.
    int32_t follow = 2;
    ASSERT_TRUE(duplicateSelectionInPlace(&follow));
    ASSERT_GE(follow, 0);
    EXPECT_FLOAT_EQ(note(t, follow).start, 3.0f);
    // Original and copy both start at 3 s, so the start alone cannot tell them apart; the
    // selection can, as it now holds the copies.
    EXPECT_TRUE(isNoteSelected(follow, nullptr));
    EXPECT_EQ(note(t, follow).flags & 0x40000000, 0);
    // A note outside the selection has no copy.
    select({0});
    follow = 2;
    ASSERT_TRUE(duplicateSelectionInPlace(&follow));
    EXPECT_EQ(follow, -1);
}

TEST_F(NoteDeletionTest, RepeatingARangeReplacesWhatLiesWhereTheCopyGoes) {
    const int32_t t = zel();
    gTracks[t].timeSigNumerator = 4;
    (void)tone(t, 0.6f, 0.9f, 440.0f);    // in the range: copied
    (void)tone(t, 1.6f, 1.9f, 220.0f);    // where the copy goes: replaced
    selectRange(0.5f, 1.5f);
    ASSERT_TRUE(repeatSelectionOnGrid());
    // The copy covers 1.5 s to 2.5 s, so the 220 Hz note at 1.6 s makes way and the count stays at
    // two. The frequency shows which of them is left.
    ASSERT_EQ(count(t), 2u);
    EXPECT_NEAR(note(t, 1).start, 1.6f, 0.011f);
    EXPECT_NEAR(note(t, 1).frequency, 440.0f, 1.0f);
    EXPECT_NEAR(gCurrentSelection->startTime, 1.5f, 0.011f);
    // A repeated range leaves a range selected, not the notes in it.
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
}

}  // namespace
