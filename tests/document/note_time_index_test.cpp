// The index of effective note times: the whole-track searches for joined
// notes give through it what the scans of the whole list give.
#include <cmath>
#include <limits>

#include "document/note_phases.h"
#include "document/note_time_index.h"
#include "edits_fixture.h"
#include "utils/utils.h"

namespace {

using NoteTimeIndexTest = EditsTest;

constexpr float kGrid = 1.0f / 64.0f;

int32_t randomBelow(int32_t n) { return nextRandom() % n; }

// Every note's predecessor and follower, searched over the whole track with
// and without the index.
void expectSameWinners(int32_t t, const NoteGroupNode* group, const NoteTimeIndex& index) {
    for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(findPrecedingNote(t, i, true, group, -1, &index),
                  findPrecedingNote(t, i, true, group, -1, nullptr));
        EXPECT_EQ(findFollowingNote(t, i, true, group, &index),
                  findFollowingNote(t, i, true, group, nullptr));
    }
}

TEST_F(NoteTimeIndexTest, IndexedSearchesFindWhatTheWholeTrackScansFind) {
    // Fundamentals with equal steps between them, so that mismatches tie.
    const float kHz[] = {100.0f, 103.0f, 106.0f, 109.0f, 200.0f};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        seedRandom(seed);
        const int32_t t = editTrack();
        int32_t joinedTo = -1;
        for (int32_t n = 0; n < 160; ++n) {
            // Starts on the grid, often where an earlier note ends; a few notes
            // reach more than 30 s back.
            float start = static_cast<float>(randomBelow(2400)) * kGrid;
            if (joinedTo >= 0 && randomBelow(2) == 0) {
                start = note(t, static_cast<uint32_t>(joinedTo)).end;
            }
            const float length =
                randomBelow(20) == 0 ? 31.0f : static_cast<float>(1 + randomBelow(16)) * kGrid;
            joinedTo = static_cast<int32_t>(
                addNote(t, start, start + length, kGrid, kHz[randomBelow(5)]));
        }
        // A note whose effective end is not a number joins nothing.
        note(t, 7).effectiveEnd = std::numeric_limits<float>::quiet_NaN();
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; i += 1 + randomBelow(3)) {
            group->noteIndices[group->noteCount++] = i;
        }
        NoteTimeIndex index(t, group);
        expectSameWinners(t, group, index);
        // Members move (to grid times, often onto another note's edge) and
        // report it, as a stretch does.
        for (int32_t m = 0; m < 60; ++m) {
            const auto i = static_cast<uint32_t>(randomBelow(160));
            NoteRecord& moved = note(t, i);
            const float length = moved.effectiveEnd - moved.effectiveStart;
            const NoteRecord& other = note(t, static_cast<uint32_t>(randomBelow(160)));
            moved.effectiveStart = randomBelow(2) == 0 ? other.effectiveEnd
                                                       : static_cast<float>(randomBelow(2400)) * kGrid;
            moved.effectiveEnd = moved.effectiveStart + (std::isnan(length) ? kGrid : length);
            index.noteMoved(i);
        }
        expectSameWinners(t, group, index);
        // Another group than the index's is tested against its own list.
        expectSameWinners(t, nullptr, index);
        TearDown();
        SetUp();
    }
}

TEST_F(NoteTimeIndexTest, AMemberTakenFirstIsNotReplacedByACloserOutsider) {
    // Three notes end where the fourth starts: the scan goes downwards, so
    // the member (index 2, 2 Hz off) is taken before the outsiders; the
    // outsider 1 Hz off no longer replaces it, a member 0.5 Hz off would.
    const int32_t t = editTrack();
    addNote(t, 0.5f, 1.0f, 0.01f, 100.5f);   // 0: member, closest
    addNote(t, 0.5f, 1.0f, 0.01f, 101.0f);   // 1: outsider
    addNote(t, 0.5f, 1.0f, 0.01f, 102.0f);   // 2: member
    const uint32_t after = addNote(t, 1.0f, 1.5f, 0.01f, 100.0f);
    NoteGroupNode* group = groupOf(t, {2}, 0.0f, 2.0f);
    EXPECT_EQ(findPrecedingNote(t, after, true, group, -1, nullptr), 2);
    group->noteIndices[group->noteCount++] = 0;
    EXPECT_EQ(findPrecedingNote(t, after, true, group, -1, nullptr), 0);
    // Without members the closest wins.
    EXPECT_EQ(findPrecedingNote(t, after, true, groupOf(t, {}, 0.0f, 2.0f), -1, nullptr), 0);
}

TEST_F(NoteTimeIndexTest, ANoteEndingAtATimeThatIsNotANumberIsNotAPredecessor) {
    const int32_t t = editTrack();
    const uint32_t before = addNote(t, 0.5f, 1.0f, 0.01f, 100.0f);
    const uint32_t after = addNote(t, 1.0f, 1.5f, 0.01f, 100.0f);
    ASSERT_EQ(findPrecedingNote(t, after, false, nullptr, -1, nullptr), static_cast<int32_t>(before));
    note(t, before).effectiveEnd = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(findPrecedingNote(t, after, false, nullptr, -1, nullptr), -1);
    EXPECT_EQ(findPrecedingNote(t, after, true, nullptr, -1, nullptr), -1);
    note(t, before).effectiveEnd = 1.0f;
    note(t, after).effectiveStart = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(findFollowingNote(t, before, true, nullptr, nullptr), -1);
}

}  // namespace
