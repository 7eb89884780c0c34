// Note index sets of edits: the selection, a time range, the notes at the
// edges of a range, and the notes a cut would split.
#include <vector>

#include "document/note_groups.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "editing_fixture.h"

namespace {

// Checks which note indices an edit collects from a group, a selection or a time range. The tests
// place tones on one track, fill a NoteIndexSet and compare it through notesOf(), which keeps the
// set's order and checks that every pair names the document of this track. A set starts zeroed and
// must be freed after each capture; the same variable can then be filled again.
class NoteIndexCapture : public EditingTest {
protected:
    std::vector<uint32_t> notesOf(const NoteIndexSet& set) {
        std::vector<uint32_t> notes;
        for (int32_t i = 0; i < set.count; ++i) {
            EXPECT_EQ(set.pairs[i].documentId, zelIdOfTrack(track));
            notes.push_back(set.pairs[i].note);
        }
        return notes;
    }
};

TEST_F(NoteIndexCapture, AGroupListingANoteTwiceGivesItOnce) {
    tone(1.0f, 2.0f);
    tone(3.0f, 4.0f);
    LooseGroups groups;
    NoteGroupNode* group = groups.make({1, 0, 1});
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, track, -1));
    addGroupNotesToSet(&set, false, group);
    addGroupNotesToSet(&set, false, group);
    // The group lists 1, 0, 1 and is added twice, yet each note appears once, in the order of its
    // first appearance.
    EXPECT_EQ(notesOf(set), (std::vector<uint32_t>{1, 0}));
    freeNoteIndexSet(&set);
}

TEST_F(NoteIndexCapture, TheSelectionsTimeRangeStandsInForItsNotes) {
    tone(1.0f, 2.0f);
    tone(3.0f, 4.0f);
    tone(5.0f, 6.0f);
    NoteIndexSet set{};
    captureSelection(&set, false, nullptr);
    EXPECT_TRUE(notesOf(set).empty());
    freeNoteIndexSet(&set);
    // From 2.5 to 6.5 s covers the notes at 3 and 5 s; the first note ends at 2.0 s and stays out.
    gCurrentSelection->startTime = 2.5f;
    gCurrentSelection->endTime = 6.5f;
    captureSelection(&set, false, nullptr);
    EXPECT_EQ(notesOf(set), (std::vector<uint32_t>{1, 2}));
    freeNoteIndexSet(&set);
    // An inverted range captures nothing.
    gCurrentSelection->startTime = 2.0f;
    gCurrentSelection->endTime = 1.0f;
    captureSelection(&set, false, nullptr);
    EXPECT_TRUE(notesOf(set).empty());
    freeNoteIndexSet(&set);
}

TEST_F(NoteIndexCapture, OverlappingPitchedNotesComeWithTheGroupWhenAsked) {
    tone(1.0f, 2.0f);
    tone(1.5f, 2.5f);
    tone(3.0f, 4.0f);
    LooseGroups groups;
    NoteGroupNode* group = groups.make({0});
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, track, -1));
    addGroupNotesToSet(&set, true, group);
    // Note 1 comes in by sharing 1.5 to 2.0 s with note 0, though the group does not list it; note
    // 2 starts at 3.0 s and overlaps neither.
    EXPECT_EQ(notesOf(set), (std::vector<uint32_t>{0, 1}));
    freeNoteIndexSet(&set);
}

TEST_F(NoteIndexCapture, NotesCrossTheRangeEdgesOnlyByMoreThanAFrame) {
    tone(0.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);      // crosses the start
    tone(1.995f, 2.5f, 440.0f, 2, 1, 1000, 0.01f);    // starts within a frame of it
    tone(2.5f, 4.0f, 440.0f, 2, 1, 1000, 0.01f);      // crosses the end
    LooseGroups groups;
    NoteGroupNode* group = groups.make({0, 1, 2});
    group->startTime = 1.0f;
    group->endTime = 3.0f;
    NoteIndexSet set{};
    captureNotesAtRangeEdges(&set, true, group);
    // Note 1 runs from 1.995 to 2.5 s, inside the range of 1.0 to 3.0 s, and so crosses neither
    // edge; the other two reach a full second past theirs.
    EXPECT_EQ(notesOf(set), (std::vector<uint32_t>{0, 2}));
    freeNoteIndexSet(&set);
    // The notes a cut to the range would split are the same, and nothing changes.
    ASSERT_TRUE(captureNotesInRange(&set, group));
    EXPECT_EQ(notesOf(set), (std::vector<uint32_t>{0, 2}));
    // Three notes remain, so the query did not split any of them.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 3u);
    freeNoteIndexSet(&set);
}

TEST_F(NoteIndexCapture, TheSelectionTestsTellNotesFromATimeRange) {
    EXPECT_FALSE(hasSelection(true));
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 2.0f;
    // The argument decides whether a bare time range counts as a selection; with false, selected
    // notes are needed.
    EXPECT_FALSE(hasSelection(false));
    EXPECT_TRUE(hasSelection(true));
    EXPECT_TRUE(hasTimeRangeOnly());
    gToolMode = 64;
    EXPECT_FALSE(hasTimeRangeOnly());
    // The tool mode is a global, so it is set back from 64 before the test ends.
    gToolMode = 4;
}

}  // namespace
