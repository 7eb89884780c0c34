// Moving, copying and mixing in notes.
#include "document/group_moves.h"
#include "edits_fixture.h"

namespace {

using GroupMoves = EditsTest;

// The group spans 4.0 to 8.0, so its middle is 6.0. A copy aimed at 5.0 lies nearer the start and
// lands at 4.0, while one aimed at exactly 6.0 goes to the end at 8.0, which fixes how the tie is
// decided.
TEST_F(GroupMoves, ACopyOntoItsOwnRangeSnapsToTheNearerEdge) {
    struct Case {
        float to;
        float expected;
    };
    const Case kCases[] = {{5.0f, 4.0f}, {6.0f, 8.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.to);
        const int32_t t = editTrack({20.0f});
        addNote(t, 4.5f, 5.0f);
        NoteGroupNode* group = groupOf(t, {0}, 4.0f, 8.0f);
        // The destination track -1 stays on the group's own track, and the fifth argument asks for
        // a copy: the copying tests here pass true and the moving ones false.
        const int32_t key = moveNoteGroupTo(keyOf(group), c.to, -1, false, true, false);
        ASSERT_GE(key, 0);
        EXPECT_FLOAT_EQ(findNoteGroup(key)->startTime, c.expected);
        ASSERT_EQ(gTracks[t].noteLists[0].count, 2u);
        // The note lies 0.5 s into its group, and the copy must keep that offset: 4.5 for the
        // first case, 8.5 for the second.
        EXPECT_NEAR(note(t, 1).start, c.expected + 0.5f, kTimeSlack);
        // Each case needs an empty document, because the checks count on exactly two notes and on
        // the copy having index 1. The framework's own closing TearDown then pairs with the last
        // SetUp made here.
        TearDown();
        SetUp();
    }
}

// The group is 2 s long and must end up at 10.0 to 12.0, measured after the move. What lay between
// 6.0 and 12.0 closes the gap by moving 2 s earlier, so the other note goes from 8.0 to 6.0.
TEST_F(GroupMoves, MovingWithTimeTradesPlacesWithTheMaterialBetween) {
    const int32_t t = editTrack({20.0f});
    const uint32_t moved = addNote(t, 4.0f, 5.0f);
    const uint32_t between = addNote(t, 8.0f, 9.0f);
    NoteGroupNode* group = groupOf(t, {moved}, 4.0f, 6.0f);
    // A move answers with the same key and changes the group in place, which is why the old
    // pointer can still be read below.
    EXPECT_EQ(moveNoteGroupTo(keyOf(group), 10.0f, -1, true, false, true), keyOf(group));
    EXPECT_FLOAT_EQ(group->startTime, 10.0f);
    EXPECT_FLOAT_EQ(group->endTime, 12.0f);
    EXPECT_NEAR(note(t, moved).start, 10.0f, kTimeSlack);
    EXPECT_NEAR(note(t, between).start, 6.0f, kTimeSlack);
}

// Both tracks change length by the group's 2 s. The source loses it, so its later note goes from
// 9.0 to 7.0 and its bar end from 20.0 to 18.0; the destination gains it at 1.0, so its bar end
// becomes 22.0.
TEST_F(GroupMoves, MovingToAnotherTrackWithTimeRemovesItsLength) {
    const int32_t source = editTrack({20.0f});
    const uint32_t moved = addNote(source, 4.5f, 5.0f);
    addNote(source, 9.0f, 9.5f);
    const int32_t destination = editTrack({20.0f});
    gCurrentTrack = source;
    NoteGroupNode* group = groupOf(source, {moved}, 4.0f, 6.0f);
    const int32_t key = keyOf(group);
    EXPECT_EQ(moveNoteGroupTo(key, 1.0f, destination, true, false, true), key);
    ASSERT_EQ(gTracks[source].noteLists[0].count, 1u);
    // The moved note had index 0, so its removal shifts the remaining note down from index 1.
    EXPECT_NEAR(note(source, 0).start, 7.0f, kTimeSlack);
    ASSERT_EQ(gTracks[destination].noteLists[0].count, 1u);
    EXPECT_NEAR(note(destination, 0).start, 1.5f, kTimeSlack);
    // No bar line lay in the range: the bars keep their numbers.
    EXPECT_EQ(barEnds(source), (std::vector<float>{18.0f}));
    EXPECT_EQ(barEnds(destination), (std::vector<float>{22.0f}));
    // The group goes along with its notes: the key is unchanged but now names a group on the
    // destination track.
    EXPECT_EQ(findNoteGroup(key)->trackIndex, destination);
}

// Key 0 is the current selection. Moving it to another track must be refused with -1 before
// anything changes, so both note counts are checked as well as the answer.
TEST_F(GroupMoves, TheSelectionIsNotMovedToAnotherTrack) {
    const int32_t source = editTrack();
    addNote(source, 4.5f, 5.0f);
    const int32_t destination = editTrack();
    gCurrentTrack = source;
    // The selection is filled by hand: the old count serves as the slot for note 0 and is raised
    // in the same step.
    gCurrentSelection->noteIndices[gCurrentSelection->noteCount++] = 0;
    gCurrentSelection->startTime = 4.0f;
    gCurrentSelection->endTime = 6.0f;
    EXPECT_EQ(moveNoteGroupTo(0, 1.0f, destination, true, false, true), -1);
    EXPECT_EQ(gTracks[source].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[destination].noteLists[0].count, 0u);
}

TEST_F(GroupMoves, AFailedCopyTakesBackTheTimeItInserted) {
    const int32_t source = editTrack({20.0f});
    addNote(source, 4.5f, 5.0f);
    const int32_t destination = editTrack({20.0f});
    addNote(destination, 3.0f, 3.5f);
    gCurrentTrack = source;
    NoteGroupNode* group = groupOf(source, {0}, 4.0f, 6.0f);
    gDocumentEditHooks.retimeNote = nullptr;
    // The failure is switched on only after the set-up, whose own allocations must succeed, and
    // off again before the checks, because a failing ASSERT leaves the test at once.
    failDocumentAllocationsAfter(0);
    const int32_t key = moveNoteGroupTo(keyOf(group), 1.0f, destination, true, true, true);
    failDocumentAllocationsAfter(-1);
    EXPECT_EQ(key, -1);
    ASSERT_EQ(gTracks[destination].noteLists[0].count, 1u);
    EXPECT_NEAR(note(destination, 0).start, 3.0f, kTimeSlack);
    EXPECT_EQ(barEnds(destination), (std::vector<float>{20.0f}));
}

// The range lists no notes. The note at 4.5 is moved all the same because it lies between 4.0 and
// 6.0, and it keeps its offset of 0.5 s, arriving at 10.5.
TEST_F(GroupMoves, MovingATimeRangeAnswersWithTheGivenKey) {
    const int32_t t = editTrack({20.0f});
    addNote(t, 4.5f, 5.0f);
    NoteGroupNode* range = groupOf(t, {}, 4.0f, 6.0f);
    EXPECT_EQ(moveTimeRangeTo(keyOf(range), 10.0f, -1, false), keyOf(range));
    EXPECT_FLOAT_EQ(range->startTime, 10.0f);
    EXPECT_NEAR(note(t, 0).start, 10.5f, kTimeSlack);
}

// Note 0 moves past note 1, from 1.0 to 3.0, and still answers to index 0, so index order need not
// match start order after this call. Index 5 does not exist on a track of two notes and gives -1.
TEST_F(GroupMoves, MovingANoteOnItsTrackKeepsItsIndex) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.5f);
    addNote(t, 2.0f, 2.5f);
    EXPECT_EQ(moveNoteTo(static_cast<uint16_t>(t), 0, 3.0f, -1, false), 0);
    EXPECT_NEAR(note(t, 0).start, 3.0f, kTimeSlack);
    EXPECT_EQ(moveNoteTo(static_cast<uint16_t>(t), 5, 3.0f, -1, false), -1);
}

// The bars run 0 to 2, 2 to 4 and 4 to 6, numbered from 0, so bars 1 and 2 are the targets. Each
// copy starts at its bar's start and not 0.5 s into it: they lie at 2.0 to 2.5 and 4.0 to 4.5,
// which gives the group its range of 2.0 to 4.5.
TEST_F(GroupMoves, MixingANoteIntoBarsCopiesItOncePerBar) {
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f});
    addNote(t, 0.5f, 1.0f);
    const int32_t key = mixInNoteToBars(static_cast<uint16_t>(t), 0, static_cast<uint16_t>(t), 1, 2);
    ASSERT_GE(key, 0);
    EXPECT_EQ(findNoteGroup(key)->noteCount, 2u);
    EXPECT_NEAR(findNoteGroup(key)->startTime, 2.0f, kTimeSlack);
    EXPECT_NEAR(findNoteGroup(key)->endTime, 4.5f, kTimeSlack);
    // A note that cannot be copied gives -1 and no group.
    const uint32_t groups = gNextGroupKey;
    EXPECT_EQ(mixInNoteToBars(static_cast<uint16_t>(t), 9, static_cast<uint16_t>(t), 1, 2), -1);
    // The next free key was read before the failing call, so a group left behind by it would be
    // found under that key.
    EXPECT_EQ(findNoteGroup(static_cast<int32_t>(groups)), nullptr);
}

// The source is 1 s long and the target range 2 s, so the note is stretched to twice its length
// and fills 5.0 to 7.0. It is looked up through the new group's indices, since the original note
// is on the same track.
TEST_F(GroupMoves, MixingAGroupInFitsItToTheRange) {
    const int32_t t = editTrack({20.0f});
    addNote(t, 1.0f, 2.0f);
    NoteGroupNode* source = groupOf(t, {0}, 1.0f, 2.0f);
    const int32_t key = mixInNoteGroup(keyOf(source), static_cast<uint16_t>(t), 5.0f, 7.0f, true);
    ASSERT_GE(key, 0);
    const NoteGroupNode* mixed = findNoteGroup(key);
    ASSERT_EQ(mixed->noteCount, 1u);
    EXPECT_NEAR(note(t, mixed->noteIndices[0]).start, 5.0f, kTimeSlack);
    EXPECT_NEAR(note(t, mixed->noteIndices[0]).end, 7.0f, kTimeSlack);
}

}  // namespace
