// Track-data locks and note index remapping: every holder of a note index
// follows inserts, removals, swaps and reorders, in the fixed order.
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "document/document_hooks.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Tests how shifts, swaps and remaps of note indices reach the selection, the other groups, the
// playback group and the two hover notes, and how the track-data lock nests. A shift takes the
// first index that moves and a delta: an insertion passes its position, a removal the index just
// after the removed run. Each test adds a track, which becomes current, then builds groups and
// links them with the selection first. Recording hooks show the order in which the holders are
// told. The last test makes random edits on a plain vector and on the store and compares them
// after every step.
class TrackLocks : public DocumentTest {
protected:
    // A current track with count notes whose frequencies are their indices.
    int32_t trackWithNotes(uint32_t count) {
        const int32_t t = addTrack();
        for (uint32_t i = 0; i < count; ++i) {
            appendNote(t, 0.1f * i, 0.1f * i + 0.1f, static_cast<float>(i));
        }
        return t;
    }
};

// The order in which the holders are told, recorded by the hooks.
std::vector<std::string> gCalls;

// The three audio group fakes record the same text, so the list shows when the groups were told
// but not by which edit. The script fakes add their arguments, because the values passed are part
// of what is tested.
void installRecordingHooks() {
    gCalls.clear();
    gDocumentStoreHooks.shiftAudioGroupMembers = [](int32_t, int32_t, int32_t) {
        gCalls.push_back("audio groups");
    };
    gDocumentStoreHooks.swapAudioGroupMembers = [](int32_t, int32_t, int32_t) {
        gCalls.push_back("audio groups");
    };
    gDocumentStoreHooks.remapAudioGroupMembers = [](int32_t, const int32_t*, int32_t) {
        gCalls.push_back("audio groups");
    };
    gDocumentScriptingHooks.shiftScriptNoteIndexes = [](int32_t, int32_t at, int32_t delta) {
        gCalls.push_back("scripts " + std::to_string(at) + " " + std::to_string(delta));
        // The note groups are corrected after the scripts are told.
        gCalls.push_back("selection then " + std::to_string(gCurrentSelection->noteIndices[0]));
    };
    gDocumentScriptingHooks.swapScriptNoteIndexes = [](int32_t, int32_t a, int32_t b) {
        gCalls.push_back("scripts " + std::to_string(a) + " " + std::to_string(b));
    };
    gDocumentScriptingHooks.remapScriptNoteIndexes = [](int32_t, const int32_t* table, int32_t count) {
        std::string text = "scripts";
        for (int32_t i = 0; i < count; ++i) {
            text += " " + std::to_string(table[i]);
        }
        gCalls.push_back(text);
    };
}

TEST_F(TrackLocks, DeletingNoteFiveOfTenDropsItAndLowersLaterIndices) {
    const int32_t t = trackWithNotes(10);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({2, 5, 7});
    groups.link({selection});
    struct Case {
        int32_t hoverBefore;
        int32_t hoverAfter;
    };
    // The first two rows also serve as the starting values of the two hover notes, so one shift
    // checks both at once.
    const Case kCases[] = {{7, 6}, {9, 8}, {2, 2}, {5, -1}, {-1, -1}};
    gHoverNote = kCases[0].hoverBefore;
    gSecondaryNote = kCases[1].hoverBefore;
    // Note 5 is removed, so 6 is the first index that moves: 7 becomes 6, 2 stays and 5 leaves the
    // selection.
    shiftNoteIndices(t, 6, -1);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{2, 6}));
    EXPECT_EQ(gHoverNote, 6);
    EXPECT_EQ(gSecondaryNote, 8);
    EXPECT_TRUE(gSelectionChanged);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hoverBefore);
        gHoverNote = c.hoverBefore;
        // Each pass applies the same removal again without shortening the track. The selection
        // keeps changing, so only the hover note, which is set anew each time, is checked.
        shiftNoteIndices(t, 6, -1);
        EXPECT_EQ(gHoverNote, c.hoverAfter);
    }
}

TEST_F(TrackLocks, InsertingOneNoteAtThreeMovesLaterIndicesUp) {
    const int32_t t = trackWithNotes(6);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({0});
    // The group under test is linked second, so it is corrected as an ordinary group and not as
    // the selection.
    NoteGroupNode* group = groups.make({1, 3, 4});
    groups.link({selection, group});
    // The note at the insertion point moves as well: 3 becomes 4 and 4 becomes 5, while 1 lies
    // below and stays.
    shiftNoteIndices(t, 3, 1);
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{1, 4, 5}));
}

TEST_F(TrackLocks, GroupsOfOtherTracksAreLeftAlone) {
    const int32_t first = trackWithNotes(6);
    const int32_t second = trackWithNotes(6);   // now current
    GroupSet groups;
    NoteGroupNode* selection = groups.make({1, 3});                                // follows current
    NoteGroupNode* ofFirst = groups.make({1, 3}, 7, static_cast<int16_t>(first));  // a Zel's group
    NoteGroupNode* ofSecond = groups.make({1, 3}, 8, static_cast<int16_t>(second));
    groups.link({selection, ofFirst, ofSecond});
    gHoverNote = 3;

    // The first track is not current, so its own group moves while the selection, which has no
    // track of its own, keeps its indices.
    shiftNoteIndices(first, 0, 1);
    EXPECT_EQ(indicesOf(ofFirst), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(gHoverNote, 3);   // the hover notes belong to the current track

    // On the current track the selection, the track's own group and the hover note all follow.
    swapNoteIndices(second, 1, 3);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(indicesOf(ofSecond), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(indicesOf(ofFirst), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(gHoverNote, 1);
}

TEST_F(TrackLocks, SwappingKeepsTheOrderOfTheList) {
    const int32_t t = trackWithNotes(6);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({2, 3, 4});
    groups.link({selection});
    // Entries are rewritten where they stand, 2 to 4 and 4 to 2, and the list is not sorted again,
    // so a group need not be in ascending order after a swap.
    swapNoteIndices(t, 2, 4);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{4, 3, 2}));
}

TEST_F(TrackLocks, RemappingFollowsAPermutationOfPartOrAllOfTheList) {
    struct Case {
        const char* name;
        // Entry k gives the old place, counted from first, of the note that ends up at first + k.
        // Passing -1 for both first and end means the whole list.
        std::vector<int32_t> order;
        int32_t first;
        int32_t end;
        std::vector<uint32_t> groupAfter;   // group {0, 2, 3, 5} afterwards
        int32_t hoverAfter;                 // hover 3 afterwards
    };
    // In the last row 0 and 2 leave their notes in place, and 9 lies outside the three entries. No
    // entry names old index 2, so it keeps its value.
    const Case kCases[] = {
        // Positions 2..4 reversed: old 2 -> 4, old 4 -> 2.
        {"range", {2, 1, 0}, 2, 5, {0, 4, 3, 5}, 3},
        // Whole list rotated: new k holds old (k + 1) % 6.
        {"whole", {1, 2, 3, 4, 5, 0}, -1, -1, {5, 1, 2, 4}, 2},
        // An entry out of range is ignored.
        {"bad entry", {0, 9, 2}, 1, 4, {0, 2, 3, 5}, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // All rows share one test, so without this reset the tracks and hover note of one row
        // would carry over into the next.
        resetDocumentState();
        const int32_t t = trackWithNotes(6);
        GroupSet groups;
        NoteGroupNode* selection = groups.make({0, 2, 3, 5});
        groups.link({selection});
        gHoverNote = 3;
        remapNoteIndices(t, c.order.data(), c.first, c.end);
        EXPECT_EQ(indicesOf(selection), c.groupAfter);
        EXPECT_EQ(gHoverNote, c.hoverAfter);
    }
}

TEST_F(TrackLocks, HoldersAreToldInTheFixedOrder) {
    const int32_t t = trackWithNotes(6);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({4});
    groups.link({selection});
    NoteGroupNode* playing = groups.make({4});
    // This group is not linked into the list with the selection, so it has to be corrected through
    // this pointer.
    gPlaybackGroup = playing;
    installRecordingHooks();

    // Note 2 is removed and the scripts are given 3 - 1 = 2, the removed index. The selection
    // still reads 4 while they are told and becomes 3 afterwards.
    shiftNoteIndices(t, 3, -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"audio groups", "scripts 2 -1", "selection then 4"}));
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{3}));
    EXPECT_EQ(indicesOf(playing), (std::vector<uint32_t>{3}));

    gCalls.clear();
    shiftNoteIndices(t, 0, 1);
    EXPECT_EQ(gCalls[1], "scripts 0 1");   // insertions pass at itself

    gCalls.clear();
    swapNoteIndices(t, 1, 4);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"audio groups", "scripts 1 4"}));
    // The insertion raised the playing note from 3 to 4, and the swap turns 4 into 1.
    EXPECT_EQ(indicesOf(playing), (std::vector<uint32_t>{1}));

    gCalls.clear();
    // The first two notes trade places, so old index 1 becomes 0.
    const std::vector<int32_t> order{1, 0, 2, 3, 4, 5};
    remapNoteIndices(t, order.data(), -1, -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"audio groups", "scripts 1 0 2 3 4 5"}));
    EXPECT_EQ(indicesOf(playing), (std::vector<uint32_t>{0}));

    // While an analysis runs the scripts are still told: they put the
    // change off until the run ends.
    gAnalysisRunning = true;
    gCalls.clear();
    swapNoteIndices(t, 0, 1);
    remapNoteIndices(t, order.data(), -1, -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"audio groups", "scripts 0 1", "audio groups",
                                                "scripts 1 0 2 3 4 5"}));
    gAnalysisRunning = false;

    // A removal of two notes names the first of them.
    gCalls.clear();
    shiftNoteIndices(t, 5, -2);
    EXPECT_EQ(gCalls[1], "scripts 3 -2");
}

TEST_F(TrackLocks, SelectionRoutines) {
    const int32_t t = trackWithNotes(10);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({9, 2, 5});
    groups.link({selection});

    sortSelection();
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{2, 5, 9}));

    // The range runs from the start of the lowest member, 2, to the end of the highest, 9.
    updateSelectionRange();
    EXPECT_FLOAT_EQ(selection->startTime, note(t, 2).effectiveStart);
    EXPECT_FLOAT_EQ(selection->endTime, note(t, 9).effectiveEnd);

    // The whole range is stored as no members with an end of 999999 s, so a count of 0 does not
    // mean that nothing is covered.
    selectWholeTimeRange();
    EXPECT_EQ(selection->noteCount, 0u);
    EXPECT_EQ(selection->startTime, 0.0f);
    EXPECT_EQ(selection->endTime, 999999.0f);
}

TEST_F(TrackLocks, MembershipWalksResumeWhereTheyStopped) {
    const int32_t t = trackWithNotes(8);
    GroupSet groups;
    NoteGroupNode* group = groups.make({1, 3, 5, 7});
    EXPECT_TRUE(isNoteInGroup(group, 5, -1, nullptr, 0));
    EXPECT_FALSE(isNoteInGroup(group, 4, -1, nullptr, 0));
    // Note 5 is a member, but the track asked about is not the group's.
    EXPECT_FALSE(isNoteInGroup(group, 5, static_cast<int16_t>(t + 1), nullptr, 0));

    int32_t position = 0;
    // The walk starts in slot 0 and finds 3 in slot 1. The position is left one slot further, at
    // 2, so the next search, for 5, hits at once.
    EXPECT_TRUE(isNoteInGroup(group, 3, -1, &position, 1));
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(isNoteInGroup(group, 5, -1, &position, 1));
    EXPECT_EQ(position, 3);
    // Walking up past members that start earlier leaves the position on the last.
    position = 1;
    // From slot 1 the walk passes 3 and 5 and stops at 7, which starts later. It keeps slot 2,
    // where 5 stands.
    EXPECT_FALSE(isNoteInGroup(group, 6, -1, &position, 1));
    EXPECT_EQ(position, 2);

    position = 3;
    // Going down from slot 3 it passes 7 and 5 and finds 3 in slot 1, then moves one slot on in
    // its own direction, to 0.
    EXPECT_TRUE(isNoteInGroup(group, 3, -1, &position, -1));
    EXPECT_EQ(position, 0);
}

TEST_F(TrackLocks, TheLockExcludesOtherThreadsAndNests) {
    lockTrackData();
    // The owning thread may lock again, and each lock needs its own unlock: after the first unlock
    // below the data is still held.
    lockTrackData();
    EXPECT_TRUE(holdsTrackData());
    // Starts as true, so the check can pass only if the thread ran and was refused.
    std::atomic<bool> taken{true};
    // The attempt has to come from another thread, because the owner would simply nest.
    std::thread other([&] {
        taken = gTrackDataMutex->tryLockFor(0);
        if (taken) {
            // If the lock was taken after all, it is given back so that the mutex does not stay
            // locked.
            gTrackDataMutex->unlock();
        }
    });
    // The join comes before the first unlock, so the attempt is made while the lock is held.
    other.join();
    EXPECT_FALSE(taken);
    unlockTrackData();
    EXPECT_TRUE(holdsTrackData());
    unlockTrackData();
    EXPECT_FALSE(holdsTrackData());
    EXPECT_EQ(gRenderMutex->depth(), 0);
}

// A reference model: the notes are the values 0..n-1 at first ("identities");
// every edit is made on a plain vector and through the store's corrections.
// Each holder must keep naming the same identity, or nothing once it is gone.
TEST_F(TrackLocks, RandomEditsKeepEveryHeldIndexOnItsNote) {
    // A fixed seed repeats the same edits on each run, so the round and step named in a failure
    // can be reached again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        resetDocumentState();
        const uint32_t start = 30;
        const int32_t t = trackWithNotes(start);
        std::vector<int32_t> model(start);   // position -> identity
        for (uint32_t i = 0; i < start; ++i) {
            model[i] = static_cast<int32_t>(i);
        }
        // Identities are never reused, so a new note cannot be taken for a removed one.
        int32_t nextIdentity = static_cast<int32_t>(start);
        GroupSet groups;
        NoteGroupNode* selection = groups.make({0, 4, 9, 17, 29});
        NoteGroupNode* other = groups.make({3, 4, 5, 6, 28}, 3, static_cast<int16_t>(t));
        groups.link({selection, other});
        // Identities each holder names.
        std::vector<int32_t> selectionIds{0, 4, 9, 17, 29};
        std::vector<int32_t> otherIds{3, 4, 5, 6, 28};
        int32_t hoverId = 12;
        int32_t secondaryId = 0;
        gHoverNote = 12;
        gSecondaryNote = 0;

        for (int step = 0; step < 200; ++step) {
            const int32_t count = static_cast<int32_t>(model.size());
            const int kind = static_cast<int>(random() % 4);
            lockTrackData();
            // With fewer than three notes the step always inserts, so a removal of up to two
            // leaves at least one note and the remainders below never divide by zero.
            if (kind == 0 || count < 3) {
                // Insert delta new notes at a position.
                const int32_t at = static_cast<int32_t>(random() % (count + 1));
                const int32_t delta = 1 + static_cast<int32_t>(random() % 3);
                for (int32_t k = 0; k < delta; ++k) {
                    model.insert(model.begin() + at + k, nextIdentity++);
                }
                // The track grows before the indices are raised; in a removal they are lowered
                // before it shrinks. Either way no held index ever lies beyond the note count.
                ASSERT_TRUE(TLSetNumNotes(t, 0, static_cast<uint32_t>(count + delta)));
                shiftNoteIndices(t, at, delta);
            } else if (kind == 1) {
                // Remove a run of notes.
                const int32_t delta = 1 + static_cast<int32_t>(random() % 2);
                const int32_t from = static_cast<int32_t>(random() % (count - delta + 1));
                // Looks for the identity in the run while the model still has it, so the held
                // identities must be filtered before the erase.
                const auto gone = [&](int32_t id) {
                    return std::find(model.begin() + from, model.begin() + from + delta, id) !=
                           model.begin() + from + delta;
                };
                for (auto* ids : {&selectionIds, &otherIds}) {
                    ids->erase(std::remove_if(ids->begin(), ids->end(), gone), ids->end());
                }
                // A lost hover note stays at -1 for the rest of the round.
                hoverId = hoverId >= 0 && gone(hoverId) ? -1 : hoverId;
                secondaryId = secondaryId >= 0 && gone(secondaryId) ? -1 : secondaryId;
                // Removing two notes from 4 on passes 6 and -2.
                shiftNoteIndices(t, from + delta, -delta);
                model.erase(model.begin() + from, model.begin() + from + delta);
                ASSERT_TRUE(TLSetNumNotes(t, 0, static_cast<uint32_t>(count - delta)));
            } else if (kind == 2) {
                // Both positions may be the same, which must change nothing. A swap moves notes
                // but not identities, so the expected lists stay as they are.
                const int32_t a = static_cast<int32_t>(random() % count);
                const int32_t b = static_cast<int32_t>(random() % count);
                std::swap(model[a], model[b]);
                swapNoteIndices(t, a, b);
            } else {
                // Reorder a range (or everything) with a random permutation.
                const bool whole = random() % 2 == 0;
                const int32_t first = whole ? 0 : static_cast<int32_t>(random() % count);
                // The range may be empty, with end equal to first and an order of no entries; the
                // remap must then leave every index alone.
                const int32_t end =
                    whole ? count : first + static_cast<int32_t>(random() % (count - first + 1));
                std::vector<int32_t> order(static_cast<size_t>(end - first));
                for (size_t k = 0; k < order.size(); ++k) {
                    order[k] = static_cast<int32_t>(k);
                }
                std::shuffle(order.begin(), order.end(), random);
                std::vector<int32_t> reordered = model;
                for (int32_t k = first; k < end; ++k) {
                    // Reads the old model and writes to a copy, because writing in place would
                    // overwrite entries still to be read.
                    reordered[k] = model[first + order[k - first]];
                }
                model = reordered;
                remapNoteIndices(t, order.data(), whole ? -1 : first, whole ? -1 : end);
            }
            unlockTrackData();

            const auto identityAt = [&](int32_t index) { return index < 0 ? -1 : model[index]; };
            const auto identitiesOf = [&](const NoteGroupNode* group) {
                std::vector<int32_t> ids;
                for (uint32_t index : indicesOf(group)) {
                    ids.push_back(model[index]);
                }
                // Swaps and remaps leave a group's indices in any order, so both sides are sorted
                // and only the membership is compared.
                std::sort(ids.begin(), ids.end());
                return ids;
            };
            std::vector<int32_t> wantSelection = selectionIds;
            std::vector<int32_t> wantOther = otherIds;
            std::sort(wantSelection.begin(), wantSelection.end());
            std::sort(wantOther.begin(), wantOther.end());
            // Later steps build on this state, so the test stops at the first mismatch.
            ASSERT_EQ(identitiesOf(selection), wantSelection) << "step " << step;
            ASSERT_EQ(identitiesOf(other), wantOther) << "step " << step;
            ASSERT_EQ(identityAt(gHoverNote), hoverId) << "step " << step;
            ASSERT_EQ(identityAt(gSecondaryNote), secondaryId) << "step " << step;
        }
    }
}

}  // namespace
