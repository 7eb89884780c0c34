// Note groups: keys, the list, copies and merges, adding and removing notes,
// gathering a time range, the start order and the playback-group test.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Groups made by appendNoteGroup and collectNotesInRange are linked in the list that starts at
// gCurrentSelection and can be found by key. Copies assigned to a null pointer and groups from the
// constructor functions stay outside that list, so the tests free those themselves.
class NoteGroups : public GroupsTest {};

TEST_F(NoteGroups, AFreshRunHasTheSelectionAndTheLoopGroupAndCountsOnFromTwo) {
    ASSERT_NE(gCurrentSelection, nullptr);
    ASSERT_NE(gLoopRangeGroup, nullptr);
    EXPECT_EQ(gCurrentSelection->groupKey, 0u);
    EXPECT_EQ(gCurrentSelection->persistent, 1);
    EXPECT_EQ(gCurrentSelection->noteCapacity, 1024u);
    EXPECT_EQ(gLoopRangeGroup->groupKey, 1u);
    EXPECT_EQ(gLoopRangeGroup->persistent, 0);
    EXPECT_EQ(gCurrentSelection->next, nullptr);   // the loop group is not linked
    // A capacity of 0 asks for the default, which is 1024.
    NoteGroupNode* group = appendNoteGroup(-1, 0, false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->groupKey, 2u);
    EXPECT_EQ(group->noteCapacity, 1024u);
    // A new group has its start time unset at -1 but its low frequency at 0. This differs from a
    // group that has lost its last note, where both are -1.
    EXPECT_EQ(group->startTime, -1.0f);
    EXPECT_EQ(group->lowFrequency, 0.0f);
    EXPECT_EQ(findNoteGroup(2), group);
    // Setting up the list again would drop the group with key 2, so the call must notice that the
    // list exists.
    initNoteGroups();   // a second call changes nothing
    EXPECT_EQ(findNoteGroup(2), group);
}

TEST_F(NoteGroups, KeysSkipThoseInUseAndNeverGiveMinusOne) {
    NoteGroupNode* a = appendNoteGroup(-1, 1, false);   // 2
    // The counter is put back onto a key that group a still holds, so the search has to step on to
    // 3.
    gNextGroupKey = 2;                                   // as after a wrap
    NoteGroupNode* b = appendNoteGroup(-1, 1, false);
    EXPECT_EQ(a->groupKey, 2u);
    EXPECT_EQ(b->groupKey, 3u);
    // The search passes over 0xFFFFFFFF, wraps to 0, which the selection holds, and stops at 1,
    // the first key that no linked group has.
    gNextGroupKey = 0xFFFFFFFFu;
    NoteGroupNode* c = appendNoteGroup(-1, 1, false);
    // 0xFFFFFFFF reads as -1 and key 0 is the selection's.
    EXPECT_EQ(c->groupKey, 1u);
    // Looking up -1 finds nothing, so the -1 that collectNotesInRange returns on failure can never
    // lead to a real group.
    EXPECT_EQ(findNoteGroup(-1), nullptr);
}

TEST_F(NoteGroups, DeletingRefusesTheSelectionAndUnknownKeys) {
    NoteGroupNode* a = appendNoteGroup(-1, 1, false);
    NoteGroupNode* b = appendNoteGroup(-1, 1, true);
    const int32_t keyB = static_cast<int32_t>(b->groupKey);
    EXPECT_FALSE(deleteNoteGroup(0));
    EXPECT_EQ(findNoteGroup(0), gCurrentSelection);
    EXPECT_FALSE(deleteNoteGroup(-1));
    EXPECT_FALSE(deleteNoteGroup(99));
    EXPECT_TRUE(deleteNoteGroup(static_cast<int32_t>(a->groupKey)));
    // The list is closed over the removed node: the selection now points straight at b.
    EXPECT_EQ(gCurrentSelection->next, b);
    // The result tells whether anything was freed. Here only persistent groups are left, so it is
    // false; once b's mark is cleared, b goes and the selection stays.
    EXPECT_FALSE(freeTransientNoteGroups());   // b is persistent
    EXPECT_EQ(findNoteGroup(keyB), b);
    b->persistent = 0;
    EXPECT_TRUE(freeTransientNoteGroups());
    EXPECT_EQ(gCurrentSelection->next, nullptr);
}

TEST_F(NoteGroups, AGroupForTrackMinusOneFollowsTheCurrentTrack) {
    const int32_t first = trackWithNotes({0.0f});
    const int32_t second = trackWithNotes({0.0f});
    gCurrentTrack = 1;
    // Track -1 is not resolved when the group is made. noteGroupTrack looks at gCurrentTrack on
    // each call, so the follower's answer changes with it while the bound group keeps its track.
    NoteGroupNode* follower = appendNoteGroup(-1, 1, false);
    NoteGroupNode* bound = appendNoteGroup(static_cast<int16_t>(first), 1, false);
    EXPECT_EQ(follower->zelId, 0);
    EXPECT_EQ(bound->zelId, INT_MAX);   // a track without a Zel
    EXPECT_EQ(noteGroupTrack(follower), second);
    EXPECT_EQ(noteGroupTrack(bound), first);
    gCurrentTrack = first;
    EXPECT_EQ(noteGroupTrack(follower), first);
    gCurrentTrack = second;
    EXPECT_EQ(noteGroupTrack(bound), first);
}

TEST_F(NoteGroups, AssignCopiesOrMergesWithUnsetRangesLeftOut) {
    NoteGroupNode* source = appendNoteGroup(-1, 4, false);
    source->noteIndices[0] = 5;
    source->noteIndices[1] = 7;
    source->noteIndices[2] = 5;   // a repeat within the source is kept
    source->noteCount = 3;
    source->startTime = 2.0f;
    source->endTime = 3.0f;
    source->lowFrequency = 100.0f;
    source->highFrequency = 200.0f;

    NoteGroupNode* copy = nullptr;
    // A null target makes the call allocate a group. Its capacity is the source's note count, 3,
    // not the source's capacity of 4.
    ASSERT_TRUE(assignNoteGroup(&copy, source, true, false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(indicesOf(copy), (std::vector<uint32_t>{5, 7, 5}));
    EXPECT_EQ(copy->noteCapacity, 3u);
    // The copy has the same key as the selection, so it cannot be reached through findNoteGroup;
    // the pointer is the only way to it.
    EXPECT_EQ(copy->groupKey, 0u);
    EXPECT_EQ(copy->next, nullptr);

    struct Case {
        const char* name;
        float start;
        float end;
        float low;
        float high;
        float wantStart;
        float wantLow;
    };
    // A merge takes the lower start and the higher end, but an unset -1 must not win as the lower
    // value. In the first case the start becomes 2.0 rather than -1; in the last, 2.5 against 2.0
    // gives 2.0.
    const Case kCases[] = {
        {"unset target range", -1.0f, -1.0f, -1.0f, -1.0f, 2.0f, 100.0f},
        {"earlier target", 1.0f, 2.5f, 50.0f, 150.0f, 1.0f, 50.0f},
        {"later target", 2.5f, 4.0f, 150.0f, 300.0f, 2.0f, 100.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        NoteGroupNode* target = appendNoteGroup(-1, 1, false);
        target->noteIndices[0] = 7;
        target->noteCount = 1;
        target->startTime = c.start;
        target->endTime = c.end;
        target->lowFrequency = c.low;
        target->highFrequency = c.high;
        ASSERT_TRUE(assignNoteGroup(&target, source, false, true));
        // Source notes are checked only against what the target held before the merge: 7 is
        // skipped as already there, while both 5s are appended.
        EXPECT_EQ(indicesOf(target), (std::vector<uint32_t>{7, 5, 5}));
        EXPECT_EQ(target->startTime, c.wantStart);
        EXPECT_EQ(target->endTime, std::max(c.end, 3.0f));
        EXPECT_EQ(target->lowFrequency, c.wantLow);
        EXPECT_EQ(target->highFrequency, std::max(c.high, 200.0f));
        // There is room for all 1 + 3 notes, although the skipped repeat leaves only three in use.
        EXPECT_GE(target->noteCapacity, 4u);
    }

    // Assigning a null source empties the group and unsets its ranges, but the group itself
    // remains and still has to be freed.
    ASSERT_TRUE(assignNoteGroup(&copy, nullptr, false, false));
    EXPECT_EQ(copy->noteCount, 0u);
    EXPECT_EQ(copy->startTime, -1.0f);
    EXPECT_EQ(copy->highFrequency, -1.0f);
    freeNoteGroup(copy);
}

TEST_F(NoteGroups, AFailedAllocationLeavesTheTargetAsItWas) {
    NoteGroupNode* source = appendNoteGroup(-1, 8, false);
    source->noteCount = 8;
    for (uint32_t i = 0; i < 8; ++i) {
        source->noteIndices[i] = i;
    }
    NoteGroupNode* target = appendNoteGroup(-1, 1, false);
    target->noteIndices[0] = 42;
    target->noteCount = 1;
    // From here on the next allocation fails. Eight notes do not fit a capacity of 1, so the
    // assignment has to grow the target and must do so before it touches the old contents.
    failDocumentAllocationsAfter(0);
    EXPECT_FALSE(assignNoteGroup(&target, source, false, false));
    EXPECT_FALSE(growNoteGroup(target, 64));
    EXPECT_EQ(appendNoteGroup(-1, 1, false), nullptr);
    // Allocation works again, so the two refusals below come from the arguments alone.
    failDocumentAllocationsAfter(-1);
    EXPECT_EQ(indicesOf(target), (std::vector<uint32_t>{42}));
    EXPECT_FALSE(growNoteGroup(target, 0));      // below the capacity
    EXPECT_FALSE(growNoteGroup(nullptr, 64));
}

TEST_F(NoteGroups, AddingNotesRefusesWhatDoesNotBelong) {
    const int32_t t = trackWithNotes({0.0f, 1.0f, 2.0f});
    const int32_t other = trackWithNotes({0.0f});
    gCurrentTrack = t;
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 1, false);
    const uint16_t track = static_cast<uint16_t>(t);
    EXPECT_TRUE(addNoteToGroup(group, track, 2, true, nullptr));
    // Note 0 is added after note 2 but ends up in front of it. The time range widens with each
    // note: these last 0.5 s, so 0 and 2 together span 0.0 to 2.5.
    EXPECT_TRUE(addNoteToGroup(group, track, 0, true, nullptr));   // grows past capacity 1
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(group->startTime, 0.0f);
    EXPECT_EQ(group->endTime, 2.5f);

    EXPECT_FALSE(addNoteToGroup(group, track, 0, false, nullptr));   // a member
    EXPECT_FALSE(addNoteToGroup(group, track, 3, false, nullptr));   // no such note
    // The group is bound to track t, so a note of another track is refused even though its index
    // exists there.
    EXPECT_FALSE(addNoteToGroup(group, static_cast<uint16_t>(other), 0, false, nullptr));
    EXPECT_FALSE(addNoteToGroup(group, 700, 0, false, nullptr));
    gTracks[t].layers[0].flags |= kLayerFlagOff;   // switched-off layer: inactive notes
    EXPECT_FALSE(addNoteToGroup(group, track, 1, false, nullptr));
    // The layer must be switched on again, or the later add of note 1 would be refused for the
    // layer and say nothing about the hidden flag.
    gTracks[t].layers[0].flags &= ~kLayerFlagOff;
    note(t, 1).flags |= kNoteFlagHidden;   // hidden inside grouped audio: still counts

    // The last argument is a group whose range limits what is taken over: note 1 runs from 1.0 to
    // 1.5, but only 1.2 to 1.3 reaches the new group.
    NoteGroupNode* clamp = appendNoteGroup(static_cast<int16_t>(t), 1, false);
    clamp->startTime = 1.2f;
    clamp->endTime = 1.3f;
    NoteGroupNode* clamped = appendNoteGroup(static_cast<int16_t>(t), 1, false);
    EXPECT_TRUE(addNoteToGroupByKey(static_cast<int32_t>(clamped->groupKey), track, 1, false, clamp));
    EXPECT_EQ(clamped->startTime, 1.2f);
    EXPECT_EQ(clamped->endTime, 1.3f);
    EXPECT_FALSE(addNoteToGroupByKey(-1, track, 1, false, nullptr));
}

TEST_F(NoteGroups, RemovingTheLastNoteUnsetsTheRanges) {
    const int32_t t = trackWithNotes({0.0f, 1.0f});
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 4, false);
    const int32_t key = static_cast<int32_t>(group->groupKey);
    const uint16_t track = static_cast<uint16_t>(t);
    ASSERT_TRUE(addNoteToGroup(group, track, 1, false, nullptr));
    EXPECT_FALSE(removeNoteFromGroup(key, track, 0));   // not a member
    EXPECT_FALSE(removeNoteFromGroup(-1, track, 1));
    EXPECT_TRUE(removeNoteFromGroup(key, track, 1));
    EXPECT_EQ(group->noteCount, 0u);
    // The ranges go back to -1 along with the last note, and a merge leaves such values out.
    EXPECT_EQ(group->startTime, -1.0f);
    EXPECT_EQ(group->endTime, -1.0f);
    EXPECT_EQ(group->lowFrequency, -1.0f);
    EXPECT_EQ(group->highFrequency, -1.0f);
}

TEST_F(NoteGroups, ARangeTakesNotesOverlappingItByMoreThanAFrame) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    // The frame period is the least overlap that counts. With 0.02 s, an overlap of 0.01 or 0.015
    // s is too short, while 0.05 s is enough.
    gTracks[t].framePeriod = 0.02;
    appendNote(t, 11.99f, 13.0f);   // starts 0.01 s before the end: out
    appendNote(t, 11.9f, 13.0f);    // 0.1 s: in
    appendNote(t, 9.0f, 10.015f);   // ends 0.015 s after the start: out
    appendNote(t, 9.0f, 10.05f);    // in, and ends inside
    appendNote(t, 10.5f, 11.0f);    // in, and ends inside
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(t), 10.0f, 12.0f, false, false,
                                            0, false, false, false);
    const NoteGroupNode* group = findNoteGroup(key);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{1, 3, 4}));
    // The group keeps the range asked for, not the span of its notes, which reaches from 9.0 to
    // 13.0.
    EXPECT_EQ(group->startTime, 10.0f);
    EXPECT_EQ(group->endTime, 12.0f);
    // The notes are counted first, and 1024 free places are added for later ones.
    EXPECT_EQ(group->noteCapacity, 3u + 1024u);

    // The eighth argument keeps only notes that end inside the range. Note 1 ends at 13.0 and
    // drops out; note 3 stays although it starts before the range.
    const NoteGroupNode* inside = findNoteGroup(collectNotesInRange(
        static_cast<uint16_t>(t), 10.0f, 12.0f, false, false, 0, false, true, false));
    EXPECT_EQ(indicesOf(inside), (std::vector<uint32_t>{3, 4}));
    // A limit of 2 keeps the first two matches in index order; 0 means no limit.
    const NoteGroupNode* capped = findNoteGroup(collectNotesInRange(
        static_cast<uint16_t>(t), 10.0f, 12.0f, false, false, 2, false, false, false));
    EXPECT_EQ(indicesOf(capped), (std::vector<uint32_t>{1, 3}));
    // With the fourth argument set, no notes are gathered, yet a linked group with a valid key
    // comes back. Only a bad track gives -1.
    const NoteGroupNode* empty = findNoteGroup(collectNotesInRange(
        static_cast<uint16_t>(t), 10.0f, 12.0f, true, false, 0, false, false, false));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->noteCount, 0u);
    EXPECT_EQ(empty->noteCapacity, 1u);
    EXPECT_EQ(collectNotesInRange(700, 0.0f, 1.0f, false, false, 0, false, false, false), -1);
}

TEST_F(NoteGroups, ARangeCanLeaveOutPitchedOrUnpitchedBodies) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    appendNoteWithBody(t, 1.0f, 2.0f);                    // pitched
    const uint32_t unpitched = appendNoteWithBody(t, 1.0f, 2.0f);
    // This flag is what makes a body count as unpitched. The fifth argument leaves such bodies
    // out, the seventh leaves out the pitched ones, and a note without a body passes both.
    note(t, unpitched).body->flags |= kBodyFlagSingleValue;
    appendNote(t, 1.0f, 2.0f);                            // no body: never left out
    const uint16_t track = static_cast<uint16_t>(t);
    EXPECT_EQ(indicesOf(findNoteGroup(collectNotesInRange(track, 0, 3, false, true, 0, false,
                                                          false, false))),
              (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(indicesOf(findNoteGroup(collectNotesInRange(track, 0, 3, false, false, 0, true,
                                                          false, false))),
              (std::vector<uint32_t>{1, 2}));
}

TEST_F(NoteGroups, TheStartOrderIsStable) {
    const int32_t t = trackWithNotes({3.0f, 1.0f, 3.0f, 0.5f});
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 4, false);
    for (uint32_t i : {2u, 0u, 1u, 3u}) {
        group->noteIndices[group->noteCount++] = i;
    }
    uint32_t* order = noteGroupStartOrder(group);
    ASSERT_NE(order, nullptr);
    // The result holds positions within the group, not note indices. The members 2, 0, 1, 3 start
    // at 3.0, 3.0, 1.0 and 0.5, so position 3 comes first, then 2; positions 0 and 1 tie and keep
    // their order.
    EXPECT_EQ(std::vector<uint32_t>(order, order + 4), (std::vector<uint32_t>{3, 2, 0, 1}));
    // The order array belongs to the caller and is released with free, not delete.
    std::free(order);
}

TEST_F(NoteGroups, ConstructorsForOtherAreasMakeUnlinkedGroups) {
    const int32_t t = trackWithNotes({1.0f, 2.0f});
    // The -1 in the middle is skipped, and the others keep the order of the list instead of being
    // sorted.
    const int32_t indices[] = {1, -1, 0};
    NoteGroupNode* fromList =
        noteGroupFromIndexList(static_cast<int16_t>(t), NoteIndexListRecord{3, indices, 0.5f, 4.0f});
    ASSERT_NE(fromList, nullptr);
    EXPECT_EQ(indicesOf(fromList), (std::vector<uint32_t>{1, 0}));
    // The range comes from the record: the earliest note starts at 1.0, not 0.5. A group made for
    // a single note takes that note's own times.
    EXPECT_EQ(fromList->startTime, 0.5f);
    NoteGroupNode* forNote = noteGroupForNote(static_cast<int16_t>(t), 1);
    ASSERT_NE(forNote, nullptr);
    EXPECT_EQ(indicesOf(forNote), (std::vector<uint32_t>{1}));
    EXPECT_EQ(forNote->startTime, 2.0f);
    EXPECT_EQ(forNote->endTime, 2.5f);
    // The track has two notes, so index 2 is past the end and no group is made.
    EXPECT_EQ(noteGroupForNote(static_cast<int16_t>(t), 2), nullptr);
    NoteGroupNode* clone = cloneNoteGroup(fromList);
    ASSERT_NE(clone, nullptr);
    // A clone gets a key of its own, unlike the copy made by assignNoteGroup, which has key 0.
    EXPECT_NE(clone->groupKey, fromList->groupKey);
    EXPECT_EQ(indicesOf(clone), indicesOf(fromList));
    EXPECT_EQ(gCurrentSelection->next, nullptr);   // none of them is linked
    freeNoteGroup(fromList);
    freeNoteGroup(forNote);
    freeNoteGroup(clone);

    NoteGroupNode* linked = appendNoteGroup(-1, 16, false);
    // Only the count is set, since the test looks at nothing but count and capacity. Emptying also
    // gives the storage back, from 16 places to 1.
    linked->noteCount = 3;
    EXPECT_TRUE(emptyNoteGroup(static_cast<int32_t>(linked->groupKey)));
    EXPECT_EQ(linked->noteCount, 0u);
    EXPECT_EQ(linked->noteCapacity, 1u);
    EXPECT_FALSE(emptyNoteGroup(-1));
}

TEST_F(NoteGroups, APlaybackGroupThatCannotBeCheckedCountsAsPlaying) {
    ASSERT_NE(gPlaybackGroupMutex, nullptr);
    NoteGroupNode* group = appendNoteGroup(-1, 1, false);
    EXPECT_FALSE(isPlaybackGroup(nullptr));
    EXPECT_FALSE(isPlaybackGroup(group));
    gPlaybackGroup = group;
    EXPECT_TRUE(isPlaybackGroup(group));
    gPlaybackGroup = nullptr;
    std::atomic<bool> release{false};
    // A second thread holds the mutex, so the check on this thread cannot get it.
    std::thread holder([&] {
        gPlaybackGroupMutex->lock();
        while (!release) {
            std::this_thread::yield();
        }
        gPlaybackGroupMutex->unlock();
    });
    // Without this wait the check could run before the other thread has the lock, and it would
    // then answer false.
    while (gPlaybackGroupMutex->depth() == 0) {
        std::this_thread::yield();
    }
    // No playback group is set at this point, so the true comes from the held lock alone. The
    // check also has to return without waiting, because the lock is let go only after it.
    EXPECT_TRUE(isPlaybackGroup(group));
    release = true;
    // Joining makes sure the mutex is unlocked before the last check, which can then look at the
    // null playback group and answer false.
    holder.join();
    EXPECT_FALSE(isPlaybackGroup(group));
}

}  // namespace
