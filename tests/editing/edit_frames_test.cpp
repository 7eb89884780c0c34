// Edit frames: when a note, range or document edit may start, the undo
// point of exactly the notes it changes, the lock held in between, the cut
// at the range edges, the refreshes at the end, and undo bringing the notes
// back as they were.
#include <vector>

#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "editing_fixture.h"

namespace {

// Runs the begin and end calls of note, range and document edits on a small track and reads back
// what they leave behind: note counts, undo availability, the lock and the global edit flags. Each
// successful begin is paired with its end, because the lock taken by begin is held until then.
// Notices raised by a refused edit arrive through a hook that appends them to gNotices, which is
// emptied before each test.
std::vector<std::u16string> gNotices;

class EditFrames : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        gNotices.clear();
        // Set after the base SetUp, which resets the editing hooks and would drop it.
        gEditingHooks.showSelectLayerFirst = [](const char16_t* action) { gNotices.emplace_back(action); };
        // Reports 2^40 free bytes, so saving an undo point does not depend on the disk of the
        // machine running the tests.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        setUndoFreeSpaceSource(nullptr);
        EditingTest::TearDown();
    }
    void select(uint32_t n) { ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, false, false, true)); }
};

TEST_F(EditFrames, ANoteEditNeedsLengthNotesASelectionAndLayers) {
    EXPECT_FALSE(beginNoteEdit(0, false, false, true, nullptr));   // no notes
    tone(1.0f, 2.0f);
    EXPECT_FALSE(beginNoteEdit(0, false, false, true, nullptr));   // nothing selected
    // A time range without notes: the caller turns to the range frame.
    gCurrentSelection->startTime = 0.5f;
    gCurrentSelection->endTime = 1.5f;
    EXPECT_FALSE(beginNoteEdit(0, false, false, true, nullptr));
    EXPECT_FALSE(canUndo());
    EXPECT_TRUE(gNotices.empty());
    // Without layers the notice is posted, by both frames.
    gTracks[track].layerCount = 0;
    // The second argument lifts the need for a selection, which leaves the missing layer as the
    // reason for refusal. The range 0.5 to 1.5 is still set for the range frame below.
    EXPECT_FALSE(beginNoteEdit(0, true, false, true, nullptr));
    EXPECT_FALSE(beginRangeEdit(true, true));
    EXPECT_EQ(gNotices, (std::vector<std::u16string>{u"applying edits", u"applying edits"}));
    EXPECT_FALSE(gEditInProgress);
    EXPECT_FALSE(holdsTrackData());
}

TEST_F(EditFrames, AllNotesIsAllowedWithAnEmptySelectionAndTheLockIsHeldUntilTheEnd) {
    tone(1.0f, 2.0f);
    tone(3.0f, 4.0f);
    ASSERT_TRUE(beginNoteEdit(0, true, false, true, nullptr));
    EXPECT_TRUE(gEditInProgress);
    EXPECT_TRUE(holdsTrackData());
    EXPECT_TRUE(canUndo());
    endNoteEdit(true, nullptr, false);
    EXPECT_FALSE(gEditInProgress);
    EXPECT_FALSE(holdsTrackData());
    // SetUp cleared this flag, so the edit itself must have raised it.
    EXPECT_TRUE(gChordOverlayStale);
}

TEST_F(EditFrames, TheCutFlagKeepsNotesWholeOnceAndIsSetAgainByTheEnd) {
    const uint32_t n = tone(0.0f, 4.0f, 440.0f, 2, 1, 1000, 0.01f);
    select(n);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 3.0f;
    gCutAtRangeEdges = false;
    ASSERT_TRUE(beginNoteEdit(0, false, false, false, nullptr));
    // The range 1 to 3 lies inside the note 0 to 4, yet the cleared flag keeps it in one piece.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 1u);
    endNoteEdit(false, nullptr, false);
    EXPECT_TRUE(gCutAtRangeEdges);
    // With the flag the selected note is cut to the range.
    ASSERT_TRUE(beginNoteEdit(0, false, false, false, nullptr));
    endNoteEdit(false, nullptr, true);
    ASSERT_EQ(gCurrentSelection->noteCount, 1u);
    // The index comes from the selection, not from n, because the cut changes the note list. The
    // tolerance of 0.011 is just over the 0.01 period given to tone(), so an edge may fall one
    // frame off.
    const NoteRecord& inside = note(track, gCurrentSelection->noteIndices[0]);
    EXPECT_NEAR(inside.start, 1.0f, 0.011f);
    EXPECT_NEAR(inside.end, 3.0f, 0.011f);
    // The pieces are 0 to 1, 1 to 3 and 3 to 4.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 3u);
}

TEST_F(EditFrames, UndoAfterANoteEditRestoresTheNotesAsTheyWere) {
    const uint32_t a = tone(1.0f, 2.0f, 440.0f, 2);
    const uint32_t b = tone(3.0f, 4.0f, 330.0f, 2);
    select(b);
    ASSERT_TRUE(beginNoteEdit(0, false, false, true, nullptr));
    EffectList list;
    // Writes straight into the body's arrays between begin and end, so undo has to bring back
    // sample data and not just the list of effects.
    applyLevelCurve(&bodyOf(b), note(track, b).start, list.add(kEffectTypeLevel, 6.0f), 0,
                    bodyOf(b).frameCount(), 1, track);
    endNoteEdit(false, nullptr, false);
    EXPECT_NE(amplitudeAt(bodyOf(b), 0, 3), 1000);
    undoLastEdit(false);
    // Looked up afresh after the undo. Both notes are checked, so the position of b in the
    // restored list does not matter, and the untouched a must read 1000 too.
    const NoteList& notes = gTracks[gCurrentTrack].noteLists[0];
    ASSERT_EQ(notes.count, 2u);
    for (uint32_t i = 0; i < notes.count; ++i) {
        EXPECT_EQ(amplitudeAt(*notes.notes[i].body, 0, 3), 1000) << i;
    }
    (void)a;
}

TEST_F(EditFrames, ARangeEditSplitsTheNotesCrossingItsEdgesAfterSavingThem) {
    tone(0.0f, 4.0f, 440.0f, 2, 1, 1000, 0.01f);
    tone(1.5f, 2.5f, 440.0f, 2, 1, 1000, 0.01f);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 3.0f;
    ASSERT_TRUE(beginRangeEdit(true, true));
    EXPECT_TRUE(holdsTrackData());
    EXPECT_FALSE(gEditInProgress);
    // The long note crosses both edges and becomes three; the one from 1.5 to 2.5 lies inside and
    // stays whole, which makes four.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 4u);
    endRangeEdit(true);
    EXPECT_FALSE(holdsTrackData());
    undoLastEdit(false);
    // Two notes come back only if the undo point was saved before the split.
    EXPECT_EQ(gTracks[gCurrentTrack].noteLists[0].count, 2u);
}

TEST_F(EditFrames, ARangeEditWithoutCrossingNotesSplitsNothing) {
    tone(1.5f, 2.5f);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 3.0f;
    ASSERT_TRUE(beginRangeEdit(true, true));
    endRangeEdit(false);
    EXPECT_EQ(gTracks[track].noteLists[0].count, 1u);
    // An undo point exists even though no note was split.
    EXPECT_TRUE(canUndo());
}

TEST_F(EditFrames, TheEndOfANoteEditSortsUnlessItWasTheSelectionsOwn) {
    const uint32_t late = tone(3.0f, 4.0f);
    const uint32_t early = tone(1.0f, 2.0f);
    select(late);
    // Without the cut at the range edges (which sorts the selection's notes).
    gCutAtRangeEdges = false;
    ASSERT_TRUE(beginNoteEdit(0, false, false, false, nullptr));
    endNoteEdit(false, nullptr, false);
    // The late note was appended first and still stands at index 0, so an end with a false last
    // argument leaves the order alone.
    EXPECT_EQ(note(track, 0).start, 3.0f);
    // Cleared again because the previous endNoteEdit set it back to true.
    gCutAtRangeEdges = false;
    ASSERT_TRUE(beginNoteEdit(0, false, false, false, nullptr));
    endNoteEdit(false, nullptr, true);
    EXPECT_EQ(note(track, 0).start, 1.0f);
    (void)early;
}

TEST_F(EditFrames, ADocumentEditTakesTheLockAndAnUndoPoint) {
    tone(1.0f, 2.0f);
    // Needs no selection, unlike a note edit without the all-notes argument.
    EXPECT_TRUE(beginDocumentEdit(true));
    EXPECT_TRUE(holdsTrackData());
    endDocumentEdit();
    EXPECT_FALSE(holdsTrackData());
    EXPECT_TRUE(canUndo());
}

}  // namespace
