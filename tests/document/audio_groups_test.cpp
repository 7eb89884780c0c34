// Audio groups: ids, making and dissolving, the analysis grouping, members
// that follow every index change, cleanup, bounds and copies with notes.
#include <cmath>
#include <cstdlib>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Checks the audio group store: ids, nesting, dissolving, grouping from analysis, computed bounds
// and copying between tracks. A group lists note indices and references to nested groups, while
// each note holds the id and pointer of its direct group. Both sides must agree after every
// operation, so most tests change one and then read the other. Because members are indices, each
// insertion, removal or reordering of notes has to be carried over to the groups, and groups that
// end up empty are freed unless cleanup is suspended.
class AudioGroups : public GroupsTest {
protected:
    // Writes the indices straight into a new node, so the notes are neither selected nor grouped
    // by being listed here.
    NoteGroupNode* nodeOf(int32_t t, std::initializer_list<uint32_t> notes) {
        NoteGroupNode* node = appendNoteGroup(static_cast<int16_t>(t), 8, false);
        for (uint32_t n : notes) {
            node->noteIndices[node->noteCount++] = n;
        }
        return node;
    }

    // A note with a one-frame body whose analysed event id is given.
    uint32_t eventNote(int32_t t, float start, float end, int32_t event) {
        const uint32_t i = appendNoteWithBody(t, start, end);
        note(t, i).body->eventId = event;
        return i;
    }
};

TEST_F(AudioGroups, IdsAreTheSmallestFreeAboveTheGivenOne) {
    const int32_t t = trackWithNotes({});
    makeAudioGroup(t, 1, {});
    makeAudioGroup(t, 3, {});
    makeAudioGroup(t, 2, {});
    struct Case {
        int32_t after;
        int32_t want;
    };
    // Ids 1 to 3 are taken, in an unsorted list. A negative start counts like 0: -5 gives 4 and
    // not -4. The result is strictly above the given id even when that id is free, so 4 gives 5.
    const Case kCases[] = {{0, 4}, {-5, 4}, {3, 4}, {4, 5}, {10, 11}};
    for (const Case& c : kCases) {
        EXPECT_EQ(nextFreeAudioGroupId(c.after, t), c.want) << c.after;
    }
    // Track 700 was not made by the test, and the answer is -1 instead of an id.
    EXPECT_EQ(nextFreeAudioGroupId(0, 700), -1);
}

TEST_F(AudioGroups, GroupingNotesOfAGroupNestsThatGroup) {
    const int32_t t = trackWithNotes({0, 1, 2, 3, 4, 5});
    // Six empty groups use up ids 1 to 6, so the next group made after 7 gets id 8.
    for (int32_t id = 1; id <= 6; ++id) {
        makeAudioGroup(t, id, {});
    }
    AudioGroup* seven = makeAudioGroup(t, 7, {4, 5});
    AudioGroup* eight = groupNotes(nodeOf(t, {3, 4, 5}), kAudioGroupFlagBoxed, 0);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->id, 8);
    // Notes 4 and 5 are all of group 7, so the new group takes a reference to 7 in their place.
    // Only note 3 becomes a direct member, and notes 4 and 5 keep id 7.
    EXPECT_EQ(membersOf(eight), (std::vector<uint32_t>{3, nested(7)}));
    EXPECT_EQ(seven->parent, 8);
    EXPECT_EQ(note(t, 3).audioGroupId, 8);
    EXPECT_EQ(note(t, 3).audioGroup, eight);
    EXPECT_EQ(note(t, 4).audioGroupId, 7);
    EXPECT_NE(eight->flags & kAudioGroupFlagBoxed, 0);
    EXPECT_EQ(eight->flags & kAudioGroupFlagSelected, 0);
    EXPECT_EQ(topLevelAudioGroupId(gTracks[t], 7), 8);
    // Membership is searched through nested groups: note 5 is found in 8 by way of 7.
    EXPECT_TRUE(audioGroupContainsNote(gTracks[t], 8, 5));
    EXPECT_TRUE(notesShareTopGroup(t, 3, 5));
    EXPECT_FALSE(notesShareTopGroup(t, 3, 0));

    // Notes that are all direct members of one group make no group.
    EXPECT_EQ(groupNotes(nodeOf(t, {4, 5}), 0, 0), nullptr);
    // A single note that already has a group makes no new one either. A single note without a
    // group does, as the selection in a later test shows.
    EXPECT_EQ(groupNotes(nodeOf(t, {5}), 0, 0), nullptr);
    // Six fillers plus 7 and 8: the two refused calls left nothing behind.
    EXPECT_EQ(groupIds(t).size(), 8u);

    // Dissolving one level frees the outer group only.
    nodeOf(t, {3, 4, 5})->ungroup(false);
    EXPECT_EQ(findAudioGroup(gTracks[t], 8), nullptr);
    EXPECT_EQ(seven->parent, 0);
    EXPECT_EQ(membersOf(seven), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(note(t, 3).audioGroupId, 0);
    EXPECT_EQ(note(t, 3).audioGroup, nullptr);
    nodeOf(t, {3, 4, 5})->ungroup(true);
    EXPECT_EQ(findAudioGroup(gTracks[t], 7), nullptr);
    EXPECT_EQ(note(t, 4).audioGroupId, 0);
}

TEST_F(AudioGroups, UngroupingAllLevelsFreesEveryNestedGroup) {
    const int32_t t = trackWithNotes({0, 1, 2});
    makeAudioGroup(t, 1, {0});
    makeAudioGroup(t, 2, {1, nested(1)});
    makeAudioGroup(t, 3, {2, nested(2)});
    findAudioGroup(gTracks[t], 1)->parent = 2;
    findAudioGroup(gTracks[t], 2)->parent = 3;
    // The node names only the innermost note. All three groups go because the walk climbs the
    // parents from 1 to 2 to 3, although notes 1 and 2 are not listed.
    nodeOf(t, {0})->ungroup(true);
    EXPECT_TRUE(groupIds(t).empty());
}

TEST_F(AudioGroups, GroupingARangeCollectsItsNotesAndTheSelectionMarksTheGroup) {
    const int32_t t = trackWithNotes({0, 1, 2, 5});
    // The node lists no notes and carries only a time range. Notes starting at 1 and 2 s fall
    // inside 0.5 to 2.8 s, and those at 0 and 5 s do not.
    NoteGroupNode* range = appendNoteGroup(static_cast<int16_t>(t), 1, false);
    range->startTime = 0.5f;
    range->endTime = 2.8f;
    AudioGroup* group = groupNotes(range, 0, 0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(membersOf(group), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(gCurrentSelection->next, range);   // the gathering group is gone

    // A range without length collects nothing, so no group is made.
    range->endTime = range->startTime;
    EXPECT_EQ(groupNotes(range, 0, 0), nullptr);

    ASSERT_TRUE(selectNote(3, nullptr, nullptr, false, false, false, false, false));
    AudioGroup* fromSelection = groupNotes(gCurrentSelection, 0, 0);
    ASSERT_NE(fromSelection, nullptr);
    // Grouping the current selection marks the new group as selected. Grouping any other node does
    // not, as group 8 showed above.
    EXPECT_NE(fromSelection->flags & kAudioGroupFlagSelected, 0);
}

TEST_F(AudioGroups, AFailedAllocationMakesNoGroup) {
    const int32_t t = trackWithNotes({0, 1});
    // Made before allocations are set to fail, because building the node may need one itself.
    NoteGroupNode* node = nodeOf(t, {0, 1});
    failDocumentAllocationsAfter(0);
    EXPECT_EQ(groupNotes(node, 0, 0), nullptr);
    // A negative count lifts the limit. The checks after it show that the failed attempt left
    // neither a half-made group nor an id on a note.
    failDocumentAllocationsAfter(-1);
    EXPECT_TRUE(groupIds(t).empty());
    EXPECT_EQ(note(t, 0).audioGroupId, 0);
}

TEST_F(AudioGroups, MembersFollowRemovalsInsertionsSwapsAndReorders) {
    const int32_t t = trackWithNotes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Only the groups' indices are under test here. The shifts below do not touch the note list,
    // so the eleven notes stay as they are.
    AudioGroup* a = makeAudioGroup(t, 1, {2, 5, 6});
    makeAudioGroup(t, 2, {2});
    AudioGroup* outer = makeAudioGroup(t, 3, {1, nested(2), 9});

    // Deleting note 2: removed notes occupied index 2 (delta -1 at 3).
    shiftNoteIndices(t, 3, -1);
    EXPECT_EQ(membersOf(a), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(findAudioGroup(gTracks[t], 2), nullptr);   // emptied and freed
    EXPECT_EQ(membersOf(outer), (std::vector<uint32_t>{1, 8}));   // its reference went too

    shiftNoteIndices(t, 3, 2);   // two notes inserted at 3
    // Both members are at or above 3, so 4 and 5 become 6 and 7. In the outer group 1 stays and 8
    // becomes 10.
    EXPECT_EQ(membersOf(a), (std::vector<uint32_t>{6, 7}));

    AudioGroup* swapped = makeAudioGroup(t, 4, {1, 2, nested(3), 6});
    swapNoteIndices(t, 2, 9);
    // Index 2 becomes 9 and the notes are put back in ascending order, 1, 6, 9. The nested
    // reference keeps its place in the list.
    EXPECT_EQ(membersOf(swapped), (std::vector<uint32_t>{1, 6, nested(3), 9}));

    const int32_t order[] = {2, 1, 0};   // positions 1..3 reversed
    remapNoteIndices(t, order, 1, 4);
    // Positions 1 to 3 are reversed, so 1 becomes 3, while 10 lies outside the range and does not
    // change.
    EXPECT_EQ(membersOf(outer), (std::vector<uint32_t>{3, 10}));
    EXPECT_EQ(membersOf(swapped), (std::vector<uint32_t>{3, 6, nested(3), 9}));
}

TEST_F(AudioGroups, NoteListEditsKeepTheGroupsAndTheSelectionRight) {
    const int32_t t = trackWithNotes({0, 1, 2, 3, 4});
    AudioGroup* group = makeAudioGroup(t, 1, {1, 3});
    ASSERT_TRUE(selectNote(3, nullptr, nullptr, false, false, false, false, false));
    ASSERT_NE(duplicateNote(1, t, false, true), nullptr);   // the copy lands at 2
    // The copy inserted at 2 pushes note 3 to 4. It then joins the group of its original at the
    // end of the list, so members need not be in ascending order.
    EXPECT_EQ(membersOf(group), (std::vector<uint32_t>{1, 4, 2}));
    EXPECT_EQ(note(t, 2).audioGroup, group);
    // The selection holds indices too and has to follow the same shift.
    EXPECT_EQ(selected(), (std::vector<uint32_t>{4}));
    deleteNote(4, t, 0, false, true);
    EXPECT_EQ(membersOf(group), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(gTracks[t].noteLists[0].count, 5u);
}

TEST_F(AudioGroups, SuspendedCleanupKeepsEmptiedGroupsUntilItResumes) {
    const int32_t t = trackWithNotes({0, 1, 2});
    makeAudioGroup(t, 1, {1});
    makeAudioGroup(t, 2, {nested(1)});
    // Until cleanup resumes, a group that has lost its last note stays in the list, so its id can
    // still be found.
    suspendGroupCleanup(t);
    shiftNoteIndices(t, 2, -1);
    EXPECT_EQ(groupIds(t), (std::vector<int32_t>{1, 2}));
    resumeGroupCleanup(t);
    EXPECT_TRUE(groupIds(t).empty());   // the parent lost its only member too
}

TEST_F(AudioGroups, RemovingANoteFromItsGroupFreesTheEmptiedGroup) {
    const int32_t t = trackWithNotes({0, 1});
    makeAudioGroup(t, 1, {0});
    // Group 1 is never given a parent id here, yet its reference leaves this list when it is
    // freed, so the removal does not depend on the upward link.
    AudioGroup* kept = makeAudioGroup(t, 2, {1, nested(1)});
    removeNoteFromAudioGroup(t, 0);
    EXPECT_EQ(note(t, 0).audioGroupId, 0);
    EXPECT_EQ(groupIds(t), (std::vector<int32_t>{2}));
    EXPECT_EQ(membersOf(kept), (std::vector<uint32_t>{1}));
    appendNoteToAudioGroup(t, 2, 0);
    // An appended note goes to the end, even if its index is smaller than the others.
    EXPECT_EQ(membersOf(kept), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(note(t, 0).audioGroup, kept);
    appendNoteToAudioGroup(t, 9, 0);   // no such group: nothing
    // Removing a group by id also clears the id on its notes, so none is left pointing at a freed
    // group.
    removeAudioGroup(gTracks[t], 2);
    EXPECT_TRUE(groupIds(t).empty());
    EXPECT_EQ(note(t, 1).audioGroupId, 0);
}

TEST_F(AudioGroups, AnAnalysedEventBecomesOneGroup) {
    const int32_t t = trackWithNotes({});
    eventNote(t, 0.0f, 1.0f, 12);
    eventNote(t, 1.05f, 2.0f, 12);
    eventNote(t, 1.1f, 1.5f, 30);   // another event is passed over
    eventNote(t, 2.08f, 3.0f, 12);
    eventNote(t, 3.2f, 4.0f, 12);   // 0.2 s after the running end: left out
    const uint32_t lone = eventNote(t, 10.0f, 11.0f, 40);
    // Only the first note of the event carries these body bits, and the resulting group is
    // expected to be both boxed and hidden.
    note(t, 0).body->flags |= 0x2000 | 0x4000;
    groupNotesFromAnalysis(t, 0, false);
    ASSERT_EQ(groupIds(t), (std::vector<int32_t>{1}));
    const AudioGroup* group = gTracks[t].audioGroups;
    // Each start is compared with the end reached so far: 1.05 follows 1.0 by 0.05 s and 2.08
    // follows 2.0 by 0.08 s, so both join. Note 2 belongs to another event and does not break the
    // run.
    EXPECT_EQ(membersOf(group), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(group->flags & (kAudioGroupFlagBoxed | kAudioGroupFlagHidden),
              kAudioGroupFlagBoxed | kAudioGroupFlagHidden);
    EXPECT_EQ(note(t, 4).body->eventId, 0);   // alone now
    EXPECT_EQ(note(t, 2).body->eventId, 0);
    // An event id left with a single note is reset to 0 and makes no group.
    EXPECT_EQ(note(t, lone).body->eventId, 0);
}

TEST_F(AudioGroups, LongDrumRunsWithoutALowHarmonicBecomePercussion) {
    struct Case {
        const char* name;
        float secondStart;
        float length;         // of each note, s
        float lowFrequency;   // first frequency of harmonic 1, Hz
        uint16_t want;
    };
    // Both conditions have to hold for type 32 to become 33. The first run lasts 0.5 + 0.45 = 0.95
    // s and starts at 3000 Hz. The second ends after 0.1 + 0.2 = 0.3 s, and the third is long but
    // holds 60 Hz.
    const Case kCases[] = {
        {"long run of hats", 0.5f, 0.45f, 3000.0f, 33},
        {"short run", 0.1f, 0.2f, 3000.0f, 32},
        {"long run with a kick", 0.5f, 0.45f, 60.0f, 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = trackWithNotes({});
        for (float start : {0.0f, c.secondStart}) {
            const uint32_t i = eventNote(t, start, start + c.length, 5);
            NoteBody* body = note(t, i).body;
            body->layerTypeSlots[0].type = 32;
            body->harmonics[0]->frequencies[0] = c.lowFrequency;
            body->harmonics[0]->amplitudes[0] = 1000;
        }
        groupNotesFromAnalysis(t, 0, true);
        ASSERT_EQ(groupIds(t).size(), 1u);
        EXPECT_EQ(note(t, 1).body->layerTypeSlots[0].type, c.want);
    }
}

TEST_F(AudioGroups, BoundsSpanTheMembersAndAverageTheirColours) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    gTracks[t].layers[0].colour = 0x0000FF;   // red
    const uint32_t pitched = appendNoteWithBody(t, 1.0f, 2.0f);
    NoteBody* body = note(t, pitched).body;
    for (int32_t i = 0; i < body->frameCount(); ++i) {
        body->pitchTrack[i] = 440.0f;
    }
    appendNote(t, 3.0f, 4.0f);   // no body: white, its pitch
    note(t, 1).pitch = 50.0f;
    AudioGroup* inner = makeAudioGroup(t, 2, {1});
    // Group 9 does not exist. A dangling reference adds nothing to the bounds but still counts as
    // one white member in the colour.
    AudioGroup* group = makeAudioGroup(t, 1, {pitched, nested(2), nested(9)});
    inner->parent = 1;
    recomputeAudioGroupBounds(gTracks[t], group, true);
    EXPECT_EQ(group->start, 1.0f);
    EXPECT_EQ(group->end, 4.0f);
    EXPECT_EQ(group->effectiveStart, 1.0f);
    EXPECT_EQ(group->effectiveEnd, 4.0f);
    EXPECT_FLOAT_EQ(group->lowPitch, 50.0f);
    // 440 Hz is pitch 69, and a note with a body reaches 0.75 above its track. The low bound comes
    // from the note without a body, whose pitch of 50 is used as it is.
    EXPECT_FLOAT_EQ(group->highPitch, 69.75f);
    // red, white (nested note) and white (missing group) over three.
    EXPECT_EQ(group->weight, 3u);
    // Each channel is summed and divided by the three members. Red has 255 from all of them, green
    // and blue only from the two white ones: 255 * 2 / 3 = 170, which gives 0xAAAAFF.
    EXPECT_EQ(group->colour, (0xFFu * 3 / 3) | ((0xFFu * 2 / 3) << 8) | ((0xFFu * 2 / 3) << 16));
    EXPECT_EQ(group->flags & kAudioGroupFlagDirty, 0);
}

TEST_F(AudioGroups, AGroupWithoutPitchedMembersGetsTheUnpitchedBox) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    const uint32_t i = appendNoteWithBody(t, 1.0f, 2.0f);
    note(t, i).body->flags |= kBodyFlagSingleValue;
    AudioGroup* group = makeAudioGroup(t, 1, {i}, 0, kAudioGroupFlagBoxed | kAudioGroupFlagHover);
    markAudioGroupsDirty(t);
    refreshAudioGroups(t, true);
    // With no pitched member there is no pitch range to measure, so the box gets a fixed one at
    // the bottom of the analysed range.
    EXPECT_FLOAT_EQ(group->lowPitch, pitchOfFrequency(gAnalysisLowFrequency));
    EXPECT_EQ(group->highPitch, 21.0f);
    // The refresh sets this flag itself. Selection and hover read it to decide whether an
    // unpitched note brings its box along.
    EXPECT_NE(group->flags & kAudioGroupFlagUnpitched, 0);
    EXPECT_EQ(group->flags & kAudioGroupFlagHover, 0);
}

TEST_F(AudioGroups, TheSpanOfANoteGroupCanBeAskedStrictly) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    for (float start : {1.0f, 2.0f}) {
        const uint32_t i = appendNoteWithBody(t, start, start + 0.5f);
        note(t, i).body->flags |= kBodyFlagSingleValue;
        note(t, i).body->layerTypeSlots[0].type = 0;
    }
    const uint32_t far = appendNoteWithBody(t, 9.0f, 9.5f);
    makeAudioGroup(t, 1, {0, 1});
    float start = -1.0f;
    float end = 0.0f;
    EXPECT_NE(audioGroupSpanOfNote(true, 0, &start, &end, t), nullptr);
    EXPECT_EQ(start, 1.0f);
    // Compared with the note and not with 2.5, because a body's length is rounded to whole frames.
    EXPECT_EQ(end, note(t, 1).effectiveEnd);
    makeAudioGroup(t, 2, {far});   // pitched body: not strict
    start = -1.0f;
    end = 0.0f;
    // The strict query refuses the group because its note has a pitched body. The same note is
    // accepted when not asked strictly.
    EXPECT_EQ(audioGroupSpanOfNote(true, far, &start, &end, t), nullptr);
    EXPECT_NE(audioGroupSpanOfNote(false, far, &start, &end, t), nullptr);
    EXPECT_EQ(start, 9.0f);
}

TEST_F(AudioGroups, CopiedNotesRebuildTheirGroupsWithNewIds) {
    const int32_t source = trackWithNotes({0, 1, 2});
    makeAudioGroup(source, 5, {0, 1}, 6, kAudioGroupFlagBoxed | kAudioGroupFlagHover);
    makeAudioGroup(source, 6, {2, nested(5)}, 0, kAudioGroupFlagHidden);
    NoteGroupNode* node = appendNoteGroup(static_cast<int16_t>(source), 4, false);
    for (uint32_t n : {0u, 1u, 2u}) {
        node->noteIndices[node->noteCount++] = n;
    }
    const int32_t destination = trackWithNotes({});
    makeAudioGroup(destination, 1, {});   // id 1 is taken there
    int32_t count = 0;
    AudioGroupMapEntry* map = mapAudioGroupsOfNotes(node, &count, destination);
    ASSERT_EQ(count, 2);
    // Note 0 leads to group 5 first and then up to its parent 6, so the inner group comes first in
    // the map. Id 1 is taken in the destination, which leaves 2 and 3.
    EXPECT_EQ(map[0].oldId, 5);
    EXPECT_EQ(map[0].newId, 2);
    EXPECT_EQ(map[0].expectedCount, 2u);
    EXPECT_EQ(map[1].oldId, 6);
    EXPECT_EQ(map[1].newId, 3);
    EXPECT_EQ(map[1].expectedCount, 2u);   // its note and the nested group

    gCurrentTrack = destination;
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t placed = appendNote(destination, static_cast<float>(n), n + 0.5f);
        // The placed note still carries the source's id. The next call looks that id up in the map
        // and replaces it with the new one.
        note(destination, placed).audioGroupId = note(source, n).audioGroupId;
        addNoteToMappedGroup(destination, placed, map, count, source, nullptr, 0);
    }
    const AudioGroup* inner = findAudioGroup(gTracks[destination], 2);
    const AudioGroup* outer = findAudioGroup(gTracks[destination], 3);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(membersOf(inner), (std::vector<uint32_t>{0, 1}));
    // Entries follow the order of arrival. Notes 0 and 1 bring in the nested group before note 2
    // is placed, so the reference comes first here, though it was last in the source.
    EXPECT_EQ(membersOf(outer), (std::vector<uint32_t>{nested(2), 2}));
    EXPECT_EQ(inner->parent, 3);
    EXPECT_EQ(inner->flags & 0xFF & ~kAudioGroupFlagDirty, kAudioGroupFlagBoxed);   // hover dropped
    EXPECT_EQ(note(destination, 0).audioGroup, inner);
    // The caller owns the map and frees it with free, as it does with the group copies below.
    std::free(map);

    // Through the clipboard's copies of the selected groups.
    gCurrentTrack = source;
    findAudioGroup(gTracks[source], 5)->flags |= kAudioGroupFlagSelected;
    AudioGroup* copies = nullptr;
    int32_t copyCount = 0;
    ASSERT_TRUE(copySelectedAudioGroups(&copies, &copyCount));
    ASSERT_EQ(copyCount, 1);
    EXPECT_EQ(copies[0].id, 5);
    // The copies carry no member lists. The copied notes' ids are what ties them to their groups,
    // and one free releases the whole array.
    EXPECT_EQ(copies[0].members, nullptr);
    NoteRecord copied[2]{};
    copied[0].audioGroupId = 5;
    copied[1].audioGroupId = 5;
    map = mapAudioGroupsOfCopiedNotes(copied, 2, copies, copyCount, &count, destination);
    ASSERT_EQ(count, 1);   // parent 6 was not copied: the walk ends
    // The first round has already used ids 2 and 3 in the destination, so the next free one is 4.
    EXPECT_EQ(map[0].newId, 4);
    std::free(map);
    std::free(copies);
}

}  // namespace
