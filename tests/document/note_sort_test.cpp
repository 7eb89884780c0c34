// Note sorting: the narrowed range, stability of the exchange sort, the
// quicksort family against a reference, and the index holders that follow.
#include <algorithm>
#include <numeric>
#include <random>

#include "document/audio_groups.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Checks that sorting a track's notes by start time puts the right records in the right places and
// that whatever refers to notes by index still means the same notes afterwards. Each note carries
// its first index in its frequency, which travels with the record, so reading the frequencies back
// in list order shows the permutation the sort made. The tests go from the whole-track sort down
// to the quicksort routines it is related to, which are also called directly on bare arrays of
// records and indices.
class NoteSort : public GroupsTest {
protected:
    // Notes at the given starts, tagged by frequency = their first index.
    int32_t taggedTrack(const std::vector<float>& startTimes) {
        const int32_t t = trackWithNotes({});
        for (size_t i = 0; i < startTimes.size(); ++i) {
            // The sort goes by start time, so the frequency is free to serve as a tag; small whole
            // numbers are exact in a float.
            appendNote(t, startTimes[i], startTimes[i] + 0.25f, static_cast<float>(i));
        }
        return t;
    }

    // Gives, for each present position, the index the note had when the track was built.
    std::vector<int32_t> tags(int32_t t) {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            out.push_back(static_cast<int32_t>(note(t, i).frequency));
        }
        return out;
    }
};

TEST_F(NoteSort, NarrowsTheRangeToTheDisorderedStretch) {
    const int32_t t = taggedTrack({1, 2, 9, 3, 4, 10, 11});
    int32_t first = 0;
    int32_t end = 7;
    EXPECT_TRUE(narrowSortRange(&first, &end, t));
    EXPECT_EQ(first, 2);
    // The end is exclusive: 9 at index 2 must pass 3 and 4, while 10 at index 5 is already in
    // place, which leaves the range 2 to 5.
    EXPECT_EQ(end, 5);

    // Records outside the stretch are never written: mark them and look.
    for (uint32_t i : {0u, 1u, 5u, 6u}) {
        // The mark is part of the record, so finding it at the same index later shows that these
        // four records stayed where they were.
        note(t, i).undoValue1 = 77;
    }
    sortTrackNotes(t, 0, false);
    EXPECT_EQ(starts(t), (std::vector<float>{1, 2, 3, 4, 9, 10, 11}));
    EXPECT_EQ(tags(t), (std::vector<int32_t>{0, 1, 3, 4, 2, 5, 6}));
    for (uint32_t i : {0u, 1u, 5u, 6u}) {
        EXPECT_EQ(note(t, i).undoValue1, 77) << i;
    }
}

TEST_F(NoteSort, AnOrderedListMovesNothingButRefreshesTheSortedCopies) {
    const int32_t t = taggedTrack({1, 2, 3});
    for (uint32_t i = 0; i < 3; ++i) {
        // No note here starts at -5, so a copy that was not refreshed is easy to tell.
        note(t, i).sortedStart = -5.0f;
        note(t, i).sortedEnd = -5.0f;
    }
    int32_t first = 0;
    int32_t end = 3;
    EXPECT_FALSE(narrowSortRange(&first, &end, t));
    EXPECT_EQ(first, 0);
    // With nothing to sort the range comes back empty, the end equal to the first index.
    EXPECT_EQ(end, 0);
    sortTrackNotes(t, 0, true);
    EXPECT_EQ(tags(t), (std::vector<int32_t>{0, 1, 2}));
    for (uint32_t i = 0; i < 3; ++i) {
        // The copies are brought up to date even though no record had to move.
        EXPECT_EQ(note(t, i).sortedStart, note(t, i).effectiveStart);
        EXPECT_EQ(note(t, i).sortedEnd, note(t, i).effectiveEnd);
    }
}

TEST_F(NoteSort, EqualStartsKeepTheirOrderUnderTheExchangeSort) {
    const int32_t t = taggedTrack({5, 2, 5, 2, 1, 5});
    sortTrackNotes(t, 0, false);
    // The two notes at 2 stay in the order 1, 3 and the three at 5 in the order 0, 2, 5, behind
    // the single note at 1.
    EXPECT_EQ(tags(t), (std::vector<int32_t>{4, 1, 3, 0, 2, 5}));
}

TEST_F(NoteSort, NothingShortOfTwoNotesIsSortedNorRefreshed) {
    struct Case {
        const char* name;
        std::vector<float> startTimes;
        int32_t first;
    };
    // In the second case the range starts at index 1 and holds one note, so 3, 1 stays out of
    // order. Unlike an ordered list of several notes, such a range does not get its sorted copies
    // refreshed either.
    const Case kCases[] = {
        {"one note", {3}, 0},
        {"first is the last note", {3, 1}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = taggedTrack(c.startTimes);
        const uint32_t last = gTracks[t].noteLists[0].count - 1;
        note(t, last).sortedStart = -5.0f;
        sortTrackNotes(t, c.first, false);
        EXPECT_EQ(note(t, last).sortedStart, -5.0f);
        EXPECT_EQ(starts(t), c.startTimes);
    }
}

TEST_F(NoteSort, NoTrackIsSortedWhileInputRecordingRuns) {
    const int32_t t = taggedTrack({3, 1, 2});
    const int32_t other = taggedTrack({9, 8});
    // Recording runs on the other track, yet it holds back the sort of this one too; -1 below
    // stands for no recording.
    gInputRecordingTrack = other;
    sortTrackNotes(t, 0, false);
    EXPECT_EQ(tags(t), (std::vector<int32_t>{0, 1, 2}));
    gInputRecordingTrack = -1;
    sortTrackNotes(t, 0, false);
    EXPECT_EQ(tags(t), (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(NoteSort, EveryIndexHolderFollowsTheMovedNotes) {
    // Note 7 (start 3.5) belongs at position 3.
    const int32_t t = taggedTrack({0, 1, 2, 4, 5, 6, 7, 3.5f, 8});
    ASSERT_TRUE(selectNote(7, nullptr, nullptr, false, false, false, false, false));
    ASSERT_TRUE(selectNote(4, nullptr, nullptr, false, false, false, false, false));
    gHoverNote = 7;
    AudioGroup* group = makeAudioGroup(t, 1, {3, 7});
    NoteGroupNode* other = appendNoteGroup(static_cast<int16_t>(t), 4, false);
    // Note 8 lies behind the disordered stretch, so this group's index must come through
    // unchanged.
    ASSERT_TRUE(addNoteToGroup(other, static_cast<uint16_t>(t), 8, false, nullptr));

    sortTrackNotes(t, 0, false);

    // Note 7 moves to 3 and notes 3 to 6 each move up by one. The selection 4, 7 therefore becomes
    // 5, 3, and the audio group's 3, 7 becomes 4, 3 before it is put in ascending order.
    EXPECT_EQ(tags(t), (std::vector<int32_t>{0, 1, 2, 7, 3, 4, 5, 6, 8}));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(gHoverNote, 3);
    EXPECT_EQ(membersOf(group), (std::vector<uint32_t>{3, 4}));   // re-sorted ascending
    EXPECT_EQ(indicesOf(other), (std::vector<uint32_t>{8}));
    EXPECT_EQ(gNotesReordering, 0);
}

TEST_F(NoteSort, TheQuicksortPathGivesTheSameOrderAsAReference) {
    // The fixed seed gives the same shuffle on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    std::vector<float> startTimes(3000);
    for (size_t i = 0; i < startTimes.size(); ++i) {
        startTimes[i] = static_cast<float>(i) * 0.01f;   // distinct starts: one right order
    }
    std::shuffle(startTimes.begin(), startTimes.end(), random);
    const int32_t t = taggedTrack(startTimes);
    for (uint32_t i = 0; i < 3000; i += 7) {
        ASSERT_TRUE(selectNote(i, nullptr, nullptr, false, false, true, false, false));
    }
    // Indices change with the sort, so the selected notes are remembered by tag.
    std::vector<int32_t> selectedTags;
    for (uint32_t index : selected()) {
        selectedTags.push_back(static_cast<int32_t>(note(t, index).frequency));
    }

    sortTrackNotes(t, 0, true);

    std::vector<float> expected = startTimes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(starts(t), expected);
    std::vector<int32_t> after;
    for (uint32_t index : selected()) {
        after.push_back(static_cast<int32_t>(note(t, index).frequency));
    }
    // Only the set of selected notes matters, not the order in which the selection lists them, so
    // both sides are sorted before comparing.
    std::sort(selectedTags.begin(), selectedTags.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, selectedTags);   // the selection still names the same notes
}

TEST_F(NoteSort, QuicksortOfIndicesOrdersEveryShapeOfInput) {
    struct Case {
        const char* name;
        std::vector<float> startTimes;
    };
    const Case kCases[] = {
        {"empty", {}},
        {"one", {4}},
        {"two reversed", {2, 1}},
        {"reversed", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"all equal", {3, 3, 3, 3, 3}},
        {"duplicates", {5, 1, 5, 2, 1, 9, 2, 5, 0}},
        {"sorted", {1, 2, 3, 4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Bare records without a track are enough here: the routine orders the index array by
        // effectiveStart and is given no track whose holders it could remap.
        std::vector<NoteRecord> notes(c.startTimes.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            notes[i].effectiveStart = c.startTimes[i];
        }
        std::vector<int32_t> order(notes.size());
        std::iota(order.begin(), order.end(), 0);
        EXPECT_TRUE(quicksortNoteIndices(notes.data(), order.data(),
                                         static_cast<int32_t>(order.size())));
        // Ascending starts alone would also pass if an index were repeated and another lost;
        // comparing with 0 to n - 1 rules that out.
        std::vector<int32_t> sortedOrder = order;
        std::sort(sortedOrder.begin(), sortedOrder.end());
        std::vector<int32_t> identity(order.size());
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sortedOrder, identity);   // a permutation
        for (size_t k = 1; k < order.size(); ++k) {
            // Equal starts may come out in either order, so the check allows equality and does not
            // ask for stability.
            EXPECT_LE(notes[order[k - 1]].effectiveStart, notes[order[k]].effectiveStart);
        }
    }
}

TEST_F(NoteSort, TheIndexWindowSortsOnlyItsEntries) {
    std::vector<NoteRecord> notes(6);
    const float startTimes[] = {5, 4, 3, 2, 1, 0};
    for (size_t i = 0; i < notes.size(); ++i) {
        notes[i].effectiveStart = startTimes[i];
    }
    std::vector<int32_t> order = {0, 1, 2, 3, 4, 5};
    // The arguments are a first position and a count: positions 2, 3 and 4 hold starts 3, 2, 1 and
    // become 4, 3, 2. Positions 0, 1 and 5 keep their entries although the whole is then not in
    // order.
    quicksortNoteIndexWindow(notes.data(), order.data(), 2, 3);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 4, 3, 2, 5}));
}

TEST_F(NoteSort, SortingRecordsInPlaceRemapsTheHolders) {
    const int32_t t = taggedTrack({3, 0, 2, 1});
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    gHoverNote = 2;
    // Here the records themselves move, so the track is passed along for its holders: selected
    // note 0 (start 3) ends at index 3, while hovered note 2 is already in place.
    quicksortNoteRecords(gTracks[t].noteLists[0].notes, 4, t);
    EXPECT_EQ(tags(t), (std::vector<int32_t>{1, 3, 2, 0}));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(gHoverNote, 2);
}

}  // namespace
