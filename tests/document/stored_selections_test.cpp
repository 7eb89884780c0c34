// Stored selections and per-Zel groups: the stored selection and loop groups
// of a track, which group a script sees, and groups that follow their Zel.
#include <climits>

#include "document/document_hooks.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// A row of the list of Zels as the tests set it: the Zel, then its cuts.
std::vector<ZelDocumentRef> gRowDocuments;

// Answers the zelRowDocuments hook from gRowDocuments, for row 0 only. It writes at most capacity
// entries and returns how many it wrote, so three documents with a capacity of 2 give 2.
int32_t rowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity) {
    if (row != 0) {
        return 0;
    }
    int32_t n = 0;
    for (const ZelDocumentRef& d : gRowDocuments) {
        if (n < capacity) {
            out[n++] = d;
        }
    }
    return n;
}

// -1 stands for no running script. The hook set in SetUp reads this at each call, so a test
// changes what the group lookups see just by assigning it.
int32_t gScriptId = -1;

class StoredSelections : public GroupsTest {
protected:
    void SetUp() override {
        GroupsTest::SetUp();
        gScriptId = -1;
        gDocumentGroupHooks.currentScriptId = [] { return gScriptId; };
        gDocumentGroupHooks.zelRowDocuments = rowDocuments;
        gRowDocuments.clear();
    }

    NoteGroupNode* groupWithZel(int32_t zelId, int16_t track, std::initializer_list<uint32_t> notes) {
        // The capacity is one above the number of notes, so an empty list still asks for room for
        // one. Tests pass track -2 for a group whose Zel is not bound to a track.
        NoteGroupNode* group =
            appendNoteGroup(track, static_cast<uint32_t>(notes.size()) + 1, true);
        group->zelId = zelId;
        for (uint32_t n : notes) {
            group->noteIndices[group->noteCount++] = n;
        }
        return group;
    }
};

TEST_F(StoredSelections, StoringAndRestoringTheSelectionGoesThroughTheTracksGroup) {
    const int32_t t = trackWithNotes({0.0f, 1.0f, 2.0f});
    // Note 2 is selected before note 0 to show that storing and restoring keep the order of
    // selection, not that of the notes.
    ASSERT_TRUE(selectNote(2, nullptr, nullptr, false, false, false, false, false));
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    EXPECT_TRUE(storeSelection(t));
    const int32_t key = gTracks[t].selectionGroupKey;
    ASSERT_GT(key, 1);
    const NoteGroupNode* stored = findNoteGroup(key);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(indicesOf(stored), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(stored->noteCapacity, 2u);   // shrunk to fit
    EXPECT_EQ(stored->persistent, 1);
    EXPECT_EQ(storedSelectionKey(t, true), key);

    clearSelection(true, false, false);
    EXPECT_TRUE(restoreSelection(t));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(gCurrentSelection->startTime, 0.0f);

    EXPECT_TRUE(deleteStoredSelectionGroup(t));
    EXPECT_EQ(gTracks[t].selectionGroupKey, 0);
    EXPECT_FALSE(deleteStoredSelectionGroup(t));
    EXPECT_TRUE(restoreSelection(t));   // nothing stored: the selection empties
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    EXPECT_EQ(gCurrentSelection->startTime, -1.0f);
    EXPECT_EQ(gCurrentSelection->endTime, -1.0f);
    EXPECT_FALSE(storeSelection(700));
}

TEST_F(StoredSelections, TheLoopRegionIsStoredThroughTheLoopGroup) {
    const int32_t t = trackWithNotes({0.0f});
    EXPECT_TRUE(storeLoopRegion(t, 2.0f, 6.0f));
    EXPECT_EQ(gLoopRangeGroup->startTime, 2.0f);
    // Storing has also set the live loop group. It is changed here so that 2.0 and 6.0 can come
    // back only from the stored group.
    gLoopRangeGroup->startTime = 0.0f;
    gLoopRangeGroup->endTime = 1.0f;
    float start = -1.0f;
    float end = -1.0f;
    EXPECT_TRUE(restoreLoopRegion(t, &start, &end));
    EXPECT_EQ(start, 2.0f);
    EXPECT_EQ(end, 6.0f);
    EXPECT_EQ(gLoopRangeGroup->endTime, 6.0f);

    // A key that names no group: nothing changes.
    gTracks[t].loopGroupKey = 555;
    gLoopRangeGroup->startTime = 3.0f;
    EXPECT_FALSE(storeLoopRegion(t, 8.0f, 9.0f));
    EXPECT_EQ(gLoopRangeGroup->startTime, 3.0f);
    // Key 0 means no group yet, so the next call makes one, whereas 555 named a group that does
    // not exist.
    gTracks[t].loopGroupKey = 0;
    EXPECT_GT(storedLoopKey(t, true), 1);
    EXPECT_TRUE(deleteStoredLoopGroup(t));
}

TEST_F(StoredSelections, AScriptSeesTheStoredGroupsOfEachTrack) {
    const int32_t t = trackWithNotes({0.0f});
    const int32_t other = trackWithNotes({0.0f});
    gCurrentTrack = t;
    // -1 means the current track. Without a script only that track has a selection group; with
    // one, another track answers with its stored group. For the current track, key 0 then leads to
    // the live selection and key -1 to none.
    EXPECT_EQ(selectionGroupOfTrack(-1), gCurrentSelection);
    EXPECT_EQ(selectionGroupOfTrack(other), nullptr);
    EXPECT_EQ(loopRegionGroupOfTrack(t), gLoopRangeGroup);

    const int32_t key = storedSelectionKey(other, true);
    gScriptId = 4;
    EXPECT_EQ(selectionGroupOfTrack(other), findNoteGroup(key));
    EXPECT_EQ(selectionGroupOfTrack(t), gCurrentSelection);   // no key: the live one
    gTracks[t].selectionGroupKey = -1;
    EXPECT_EQ(selectionGroupOfTrack(t), nullptr);
}

TEST_F(StoredSelections, GroupsFollowTheirZelThroughLoadingAndRemoval) {
    // Each entry is a Zel id and its track. Groups are matched by that id: 10 goes to track 3 and
    // 11 to track 5, while 99 is in no entry and keeps track 7. Unbinding puts -2 back.
    gRowDocuments = {{10, 3}, {11, 5}, {12, -1}};
    NoteGroupNode* ofZel = groupWithZel(10, -2, {1});
    NoteGroupNode* ofCut = groupWithZel(11, -2, {2});
    NoteGroupNode* stranger = groupWithZel(99, 7, {3});
    bindZelGroupsToTrack(0);
    EXPECT_EQ(ofZel->trackIndex, 3);
    EXPECT_EQ(ofCut->trackIndex, 5);
    EXPECT_EQ(stranger->trackIndex, 7);
    unbindZelGroups(0);
    EXPECT_EQ(ofZel->trackIndex, -2);
    EXPECT_EQ(ofCut->trackIndex, -2);
    EXPECT_EQ(stranger->trackIndex, 7);
    bindZelGroupsToTrack(1);   // another row: nothing
    EXPECT_EQ(ofZel->trackIndex, -2);

    // The keys are saved first, since freeing a group makes its pointer unusable. Cut 0 is Zel 11,
    // the entry after the Zel itself; the later call with -1 frees the group of Zel 10.
    const int32_t cutKey = static_cast<int32_t>(ofCut->groupKey);
    const int32_t zelKey = static_cast<int32_t>(ofZel->groupKey);
    freeZelGroups(0, 0);
    EXPECT_EQ(findNoteGroup(cutKey), nullptr);
    EXPECT_NE(findNoteGroup(zelKey), nullptr);
    freeZelGroups(0, -1);
    EXPECT_EQ(findNoteGroup(zelKey), nullptr);
    EXPECT_EQ(gCurrentSelection->next, stranger);
}

TEST_F(StoredSelections, AnUndoRemapDropsIndicesOutsideTheTableAndGoneNotes) {
    NoteGroupNode* group = groupWithZel(10, 0, {0, 3, 12, 5, 9});
    NoteGroupNode* other = groupWithZel(11, 0, {3});
    std::vector<NoteRemapEntry> table(10);
    for (uint32_t i = 0; i < 10; ++i) {
        // Index i becomes i + 100, and INT_MAX marks a note that is gone. Of 0, 3, 12, 5 and 9, 12
        // lies beyond the 10 entries and 5 is gone, which leaves 100, 103 and 109. The group of
        // Zel 11 is not remapped and keeps 3.
        table[i] = NoteRemapEntry{i + 100, 0, 0};
    }
    table[5].newIndex = INT_MAX;
    remapZelGroupNotes(table.data(), 10, 10);
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{100, 103, 109}));
    EXPECT_EQ(indicesOf(other), (std::vector<uint32_t>{3}));
}

}  // namespace
