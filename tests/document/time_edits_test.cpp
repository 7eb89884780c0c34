// Time edits: inserting and removing time, inserting bars, deleting the
// notes of a range with or without its time, and stretching group ranges.
#include "document/bars.h"
#include "document/time_edits.h"
#include "edits_fixture.h"

namespace {

using TimeEdits = EditsTest;

TEST_F(TimeEdits, InsertingTimeMovesNotesWithinHalfAFrameOfThePoint) {
    const int32_t t = editTrack({20.0f});
    // With a frame of 0.02 s, half a frame before the point is 9.99 s. The note at 9.995 lies past
    // that and moves by 2 s; the one at 9.9 stays.
    addNote(t, 9.995f, 10.5f, 0.02f);
    addNote(t, 9.9f, 10.4f, 0.02f);
    insertTimeAt(static_cast<uint16_t>(t), 10.0f, 2.0f);
    EXPECT_NEAR(note(t, 0).start, 11.995f, kTimeSlack);
    EXPECT_NEAR(note(t, 1).start, 9.9f, kTimeSlack);
    EXPECT_NEAR(gTracks[t].barEnds[0], 22.0f, kTimeSlack);
}

TEST_F(TimeEdits, InsertingAtTheBarZeroStartAddsAFrontBar) {
    const int32_t t = editTrack({2.0f, 4.0f});
    // The inserted 1.5 s become a bar of their own. The old ends 2 and 4 move to 3.5 and 5.5,
    // while the first bar still starts at 0.
    insertTimeAt(static_cast<uint16_t>(t), 0.0f, 1.5f);
    EXPECT_EQ(barEnds(t), (std::vector<float>{1.5f, 3.5f, 5.5f}));
    EXPECT_FLOAT_EQ(gTracks[t].firstBarStart, 0.0f);
}

TEST_F(TimeEdits, RemovingTimeMovesGroupsBackAndNeverAddsAFrontBar) {
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 14.0f});
    NoteGroupNode* at10 = groupOf(t, {}, 10.0f, 11.0f);
    NoteGroupNode* at13 = groupOf(t, {}, 13.0f, 14.0f);
    NoteGroupNode* at5 = groupOf(t, {}, 5.0f, 6.0f);
    // A negative amount removes the span that ends at the given point, here 9 to 12 s. A start
    // inside it, such as 10, goes to 9; a start after it moves back by 3, so 13 becomes 10; 5 lies
    // before it and stays.
    insertTimeAt(static_cast<uint16_t>(t), 12.0f, -3.0f);
    EXPECT_FLOAT_EQ(at10->startTime, 9.0f);
    EXPECT_FLOAT_EQ(at13->startTime, 10.0f);
    EXPECT_FLOAT_EQ(at5->startTime, 5.0f);
    // The count stays at 7 although two bar ends now coincide at 9 s: a bar squeezed to no length
    // is kept.
    EXPECT_EQ(gTracks[t].barCount, 7);
    // Lines inside the removed span go to its start; none ends before it starts.
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f, 9.0f, 9.0f, 11.0f}));

    // A removal at the bar-0 start moves it back no further than the span's start.
    const int32_t u = editTrack({3.0f, 5.0f});
    gTracks[u].firstBarStart = 1.0f;
    // The span is 0.5 to 2 s. Moving the start at 1.0 back by the full 1.5 would give -0.5, so it
    // stops at 0.5, while the ends 3 and 5 lie past the span and move the full way.
    insertTimeAt(static_cast<uint16_t>(u), 2.0f, -1.5f);
    EXPECT_FLOAT_EQ(gTracks[u].firstBarStart, 0.5f);
    EXPECT_EQ(barEnds(u), (std::vector<float>{1.5f, 3.5f}));
}

TEST_F(TimeEdits, InsertingBarsRepeatsThemInFront) {
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f, 8.0f, 10.0f});
    addNote(t, 4.5f, 5.0f);
    // Bars are counted from 0 and both ends are included: bars 2 and 3 run from 4 to 8 s. Their 4
    // s go in at 4 s, so the note at 4.5 moves to 8.5.
    ASSERT_TRUE(insertBars(static_cast<uint16_t>(t), 2, 3));
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 14.0f}));
    EXPECT_NEAR(note(t, 0).start, 8.5f, kTimeSlack);
}

TEST_F(TimeEdits, DeletingWithCloseGapRemovesTheBarsAndTheTime) {
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f, 8.0f, 10.0f});
    addNote(t, 3.5f, 4.5f);
    addNote(t, 8.5f, 9.0f);
    NoteGroupNode* group = groupOf(t, {0}, 3.0f, 7.0f);
    // The range 3 to 7 s is cut out. The bar ends 4 and 6 inside it disappear, and 8 and 10 move
    // back by 4 s to become 4 and 6. This differs from a negative insertTimeAt, which keeps the
    // ends it collapses.
    ASSERT_TRUE(deleteNoteGroupNotes(keyOf(group), true, true));
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f}));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
    // The deletion renumbers the list, so index 0 is now the former second note, moved from 8.5 to
    // 4.5.
    EXPECT_NEAR(note(t, 0).start, 4.5f, kTimeSlack);
}

TEST_F(TimeEdits, DeletingWithoutCloseGapLeavesBarsAndLaterNotes) {
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f});
    addNote(t, 1.0f, 1.5f);
    addNote(t, 5.0f, 5.5f);
    NoteGroupNode* group = groupOf(t, {0}, 0.5f, 2.0f);
    ASSERT_TRUE(deleteNoteGroupNotes(keyOf(group), false, true));
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f}));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
    // The later note takes over index 0 but keeps its time, because the gap is left open.
    EXPECT_NEAR(note(t, 0).start, 5.0f, kTimeSlack);
    // A key of -1 names no group, and the call reports failure.
    EXPECT_FALSE(deleteNoteGroupNotes(-1, true, true));
}

TEST_F(TimeEdits, BatchDeletionKeepsEveryHolderRight) {
    const int32_t t = editTrack();
    for (int32_t i = 0; i < 10; ++i) {
        addNote(t, static_cast<float>(i), static_cast<float>(i) + 0.5f);
    }
    NoteGroupNode* doomed = groupOf(t, {1, 4, 7}, -1.0f, -1.0f);
    // Shares note 4 with the doomed group, so it must lose that entry as well as have its later
    // indices lowered.
    NoteGroupNode* holder = groupOf(t, {0, 4, 5, 9}, -1.0f, -1.0f);
    gHoverNote = 8;
    // A surviving index drops by the number of deleted notes below it. Note 5 has 1 and 4 below it
    // and becomes 3; 9 and the hovered 8 have all three below them and become 6 and 5.
    ASSERT_TRUE(deleteNoteGroupNotes(keyOf(doomed), false, false));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 7u);
    // One-by-one deletion gives the same: 0 5 9 -> 0 3 6, hover 8 -> 5.
    EXPECT_EQ(indicesOf(holder), (std::vector<uint32_t>{0, 3, 6}));
    EXPECT_EQ(gHoverNote, 5);
    EXPECT_NEAR(note(t, 3).start, 5.0f, kTimeSlack);
}

TEST_F(TimeEdits, StretchingTheStartScalesTowardsTheFixedEnd) {
    const int32_t t = editTrack({20.0f});
    const uint32_t n = addNote(t, 6.0f, 7.0f);
    NoteGroupNode* group = groupOf(t, {n}, 4.0f, 8.0f);
    // The range grows from 4 s to 6 s, a factor of 1.5 measured from the fixed end at 8. The note
    // start 6 lies 2 s before it and goes to 8 - 3 = 5; the end 7 goes to 6.5.
    ASSERT_TRUE(stretchNoteGroupStart(keyOf(group), 2.0f, false, true));
    EXPECT_NEAR(note(t, n).start, 5.0f, kTimeSlack);
    EXPECT_NEAR(note(t, n).end, 6.5f, kTimeSlack);
    EXPECT_FLOAT_EQ(group->startTime, 2.0f);
    // The body's frame period has to take the factor 1.5 along with the note, or its frames would
    // no longer span the longer note.
    EXPECT_NEAR(note(t, n).body->framePeriod, 0.015f, 1e-6);
}

TEST_F(TimeEdits, StretchingTheEndWithTimeMovesLaterMaterial) {
    const int32_t t = editTrack({6.0f, 8.0f, 12.0f});
    const uint32_t inside = addNote(t, 5.0f, 6.0f);
    const uint32_t after = addNote(t, 9.0f, 9.5f);
    NoteGroupNode* group = groupOf(t, {inside}, 4.0f, 8.0f);
    // The start at 4 is fixed and the factor is again 1.5. Times inside the range scale, so the
    // bar end 6 becomes 7 and the note at 5 becomes 5.5. Material behind it shifts by the 2 s
    // gained: 12 becomes 14 and 9 becomes 11.
    ASSERT_TRUE(stretchNoteGroupEnd(keyOf(group), 10.0f, true, true, false, true));
    EXPECT_EQ(barEnds(t), (std::vector<float>{7.0f, 10.0f, 14.0f}));
    EXPECT_NEAR(note(t, after).start, 11.0f, kTimeSlack);
    EXPECT_NEAR(note(t, inside).start, 5.5f, kTimeSlack);

    // Shrinking 4..8 to 6 with time: a note at 9 s moves to 7 s.
    const int32_t u = editTrack({20.0f});
    const uint32_t late = addNote(u, 9.0f, 9.5f);
    NoteGroupNode* shrink = groupOf(u, {}, 4.0f, 8.0f);
    ASSERT_TRUE(stretchNoteGroupEnd(keyOf(shrink), 6.0f, true, true, false, true));
    EXPECT_NEAR(note(u, late).start, 7.0f, kTimeSlack);
}

TEST_F(TimeEdits, StretchesRefuseUnsetRangesAndTimesThatAreNotFinite) {
    const int32_t t = editTrack();
    // Start and end of -1 mark a range that was not set, so there is nothing to scale.
    NoteGroupNode* unset = groupOf(t, {}, -1.0f, -1.0f);
    NoteGroupNode* group = groupOf(t, {}, 4.0f, 8.0f);
    EXPECT_FALSE(stretchNoteGroupStart(keyOf(unset), 2.0f, false, true));
    // NaN compares false with every number, so a plain range check with < or > does not catch it
    // and it has to be refused explicitly.
    EXPECT_FALSE(stretchNoteGroupEnd(keyOf(group), std::nanf(""), false, true, false, true));
    EXPECT_FALSE(stretchNoteGroupEnd(-1, 9.0f, false, true, false, true));
    // A start past the end less a frame is clamped so that a frame is left.
    ASSERT_TRUE(stretchNoteGroupStart(keyOf(group), 9.0f, false, true));
    EXPECT_NEAR(group->startTime, 8.0f - gTracks[t].framePeriod + 0.001f, 1e-5);
}

TEST_F(TimeEdits, FitToBarsNotesOnlyMove) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 6.0f, 7.0f);
    // With this flag the note is moved but not scaled: its start goes from 6 to 5 as in an
    // ordinary stretch, yet it keeps its length of 1 s and ends at 6 instead of 6.5.
    note(t, n).body->flags |= kBodyFlagExpanded;
    NoteGroupNode* group = groupOf(t, {n}, 4.0f, 8.0f);
    ASSERT_TRUE(stretchNoteGroupStart(keyOf(group), 2.0f, false, true));
    EXPECT_NEAR(note(t, n).start, 5.0f, kTimeSlack);
    EXPECT_NEAR(note(t, n).end, 6.0f, kTimeSlack);
}

TEST_F(TimeEdits, AnEndStretchedAndBackKeepsTimesWithinAFrame) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 4.5f, 5.25f, 1.0f / 64.0f);
    NoteGroupNode* group = groupOf(t, {n}, 4.0f, 6.0f);
    seedRandom(29);
    for (int32_t round = 0; round < 20; ++round) {
        // r is the stretch factor for the 2 s range, from 0.25 to 4, so the end lands between 4.5
        // and 12 s. The fixed seed repeats the same sequence on each run.
        const float r = 0.25f + 3.75f * static_cast<float>(nextRandom()) / kRandomMax;
        ASSERT_TRUE(stretchNoteGroupEnd(keyOf(group), 4.0f + 2.0f * r, false, true, false, false));
        ASSERT_TRUE(stretchNoteGroupEnd(keyOf(group), 6.0f, false, true, false, false));
        // The comparison is with the original times in every round, so the rounding of all rounds
        // together has to stay within one frame.
        EXPECT_NEAR(note(t, n).start, 4.5f, 1.0f / 64.0f);
        EXPECT_NEAR(note(t, n).end, 5.25f, 1.0f / 64.0f);
    }
}

TEST_F(TimeEdits, TimeInsertedAndRemovedAgainLeavesTheTrackAsItWas) {
    // Times on a 1/64 s grid add and subtract exactly.
    constexpr float kGrid = 1.0f / 64.0f;
    seedRandom(64);
    const int32_t t = editTrack({2.0f, 4.0f, 6.0f, 8.0f});
    gTracks[t].firstBarStart = 0.5f;
    for (int32_t i = 0; i < 20; ++i) {
        // Starts lie between 0 and 511/64 s, just short of the last bar end at 8, and some may
        // come before the first bar at 0.5.
        const float start = kGrid * static_cast<float>(nextRandom() % 512);
        addNote(t, start, start + kGrid * static_cast<float>(1 + nextRandom() % 64), kGrid);
    }
    const std::vector<float> bars = barEnds(t);
    // The baseline is read back from the list after adding, so it holds the times and the order as
    // stored.
    std::vector<std::pair<float, float>> before;
    for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
        before.emplace_back(note(t, i).start, note(t, i).end);
    }
    for (int32_t round = 0; round < 10; ++round) {
        // At least one grid step after the first bar's start, because inserting at that start
        // would add a front bar. Notes on the same grid are either at the point or a whole frame
        // away, so none falls into the half frame before it.
        const float at = 0.5f + kGrid * static_cast<float>(1 + nextRandom() % 400);
        const float amount = kGrid * static_cast<float>(1 + nextRandom() % 200);
        insertTimeAt(static_cast<uint16_t>(t), at, amount);
        // The removed span ends at the given point, so at + amount with -amount takes out exactly
        // the time just inserted.
        insertTimeAt(static_cast<uint16_t>(t), at + amount, -amount);
        EXPECT_EQ(barEnds(t), bars);
        EXPECT_FLOAT_EQ(gTracks[t].firstBarStart, 0.5f);
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            // Exact equality is possible only because every time is a multiple of 1/64; with other
            // values rounding would build up over the ten rounds.
            EXPECT_EQ(note(t, i).start, before[i].first);
            EXPECT_EQ(note(t, i).end, before[i].second);
        }
    }
}

}  // namespace
