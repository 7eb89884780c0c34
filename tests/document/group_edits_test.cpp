// Group edits and plays: reversing and mirroring, splitting at a time, and
// the private playing copy that each play replaces.
#include <atomic>
#include <chrono>
#include <thread>

#include "document/group_edits.h"
#include "document/track_locks.h"
#include "edits_fixture.h"
#include "platform/platform.h"

namespace {

using GroupEdits = EditsTest;

TEST_F(GroupEdits, MirroringARangeTurnsNotesAndBarLinesAround) {
    const int32_t t = editTrack({1.0f, 3.0f, 8.0f});
    const uint32_t n = addNote(t, 2.5f, 3.0f);
    NoteGroupNode* group = groupOf(t, {n}, 2.0f, 6.0f);
    ASSERT_TRUE(reverseNoteGroup(keyOf(group), true));
    EXPECT_NEAR(note(t, n).start, 5.0f, kTimeSlack);
    EXPECT_NEAR(note(t, n).end, 5.5f, kTimeSlack);
    EXPECT_EQ(barEnds(t), (std::vector<float>{1.0f, 5.0f, 8.0f}));
}

TEST_F(GroupEdits, ReversingWithoutMirrorKeepsTimesAndReversesFrames) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 2.0f, 2.1f);
    note(t, n).body->harmonics[0]->amplitudes[0] = 7;
    NoteGroupNode* group = groupOf(t, {n}, 2.0f, 2.1f);
    ASSERT_TRUE(reverseNoteGroup(keyOf(group), false));
    EXPECT_NEAR(note(t, n).start, 2.0f, kTimeSlack);
    EXPECT_EQ(note(t, n).body->harmonics[0]->amplitudes[9], 7);
    EXPECT_FALSE(reverseNoteGroup(-1, false));
}

TEST_F(GroupEdits, SplittingAtATimeLeavesTheGroupWithThePiecesAfterIt) {
    const int32_t t = editTrack();
    const uint32_t whole = addNote(t, 3.0f, 5.0f);
    const uint32_t close = addNote(t, 3.995f, 5.0f);
    NoteGroupNode* group = groupOf(t, {whole, close}, 3.0f, 5.0f);
    ASSERT_TRUE(splitGroupNotesAt(group, 4.0f));
    const auto pieces = spans(t);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_NEAR(pieces[0].second, 4.0f, kTimeSlack);
    EXPECT_NEAR(pieces[2].first, 4.0f, kTimeSlack);
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        EXPECT_GE(note(t, group->noteIndices[k]).start, 3.99f);
    }
    EXPECT_TRUE(splitGroupNotesAt(group, -1.0f));
    EXPECT_EQ(gTracks[t].noteLists[0].count, 3u);
}

TEST_F(GroupEdits, ASecondPlayFreesTheFirstCopy) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    static NoteGroupNode* started = nullptr;
    gDocumentEditHooks.startPlayback = [](NoteGroupNode* group) { started = group; };
    NoteGroupNode* group = groupOf(t, {0}, 1.0f, 2.0f);
    ASSERT_TRUE(playNoteGroup(keyOf(group)));
    EXPECT_EQ(started, gPlaybackGroup);
    ASSERT_TRUE(playNote(static_cast<uint16_t>(t), 0));
    EXPECT_EQ(started, gPlaybackGroup);
    EXPECT_EQ(gPlaybackGroup->noteCount, 1u);
    // Deleting the caller's group does not touch what plays.
    ASSERT_TRUE(playNoteGroup(keyOf(group)));
    ASSERT_TRUE(deleteNoteGroup(keyOf(group)));
    EXPECT_EQ(gPlaybackGroup->noteCount, 1u);
    EXPECT_FALSE(playNote(static_cast<uint16_t>(t), 3));
}

TEST_F(GroupEdits, PlayingAGroupWhileNormalPlaybackRunsChangesNothing) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    gDocumentEditHooks.isPlaying = [] { return true; };
    NoteGroupNode* group = groupOf(t, {0}, 1.0f, 2.0f);
    EXPECT_TRUE(playNoteGroup(keyOf(group)));
    EXPECT_EQ(gPlaybackGroup, nullptr);
}

TEST_F(GroupEdits, AReaderOfThePlayingGroupNeverSeesItFreed) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    NoteGroupNode* group = groupOf(t, {0}, 1.0f, 2.0f);
    createProgramMutexes();
    ASSERT_NE(gPlaybackGroupMutex, nullptr);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            gPlaybackGroupMutex->lock();
            if (gPlaybackGroup != nullptr) {
                uint32_t sum = 0;
                for (uint32_t k = 0; k < gPlaybackGroup->noteCount; ++k) {
                    sum += gPlaybackGroup->noteIndices[k];
                }
                EXPECT_EQ(sum, 0u);
            }
            gPlaybackGroupMutex->unlock();
        }
    });
    for (int32_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(playNoteGroup(keyOf(group)));
    }
    done = true;
    reader.join();
}

// An analysis sorts its notes under the track data and the render mutex and
// then takes the playback group's mutex to renumber the playing copy. A play
// started meanwhile must not hold that mutex while playback waits for the
// render mutex (its scale draw): the two would wait on each other.
TEST_F(GroupEdits, PlayingAGroupWhileAnAnalysisSortsNeverWaitsOnEachOther) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    addNote(t, 3.0f, 4.0f);
    NoteGroupNode* group = groupOf(t, {1}, 3.0f, 4.0f);
    createProgramMutexes();   // kept: they are made once
    static std::atomic<bool> startGotRender{false};
    startGotRender = false;
    gDocumentEditHooks.startPlayback = [](NoteGroupNode*) {
        // Long enough to show a wait on each other, never reached otherwise.
        startGotRender = gRenderMutex->tryLockFor(5000);
        if (startGotRender) {
            gRenderMutex->unlock();
        }
    };
    std::atomic<bool> analysisHolds{false};
    std::thread analysis([&] {
        TrackDataLock data;
        analysisHolds = true;
        // The play reaches its start before the sort renumbers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int32_t order[] = {1, 0};   // the two notes change places
        remapNoteIndices(t, order, -1, -1);
    });
    while (!analysisHolds) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(playNoteGroup(keyOf(group)));
    analysis.join();
    EXPECT_TRUE(startGotRender);
    ASSERT_NE(gPlaybackGroup, nullptr);
    ASSERT_EQ(gPlaybackGroup->noteCount, 1u);
    EXPECT_EQ(gPlaybackGroup->noteIndices[0], 0u);   // the copy follows the sort
}

// A play closes the open output before it replaces the copy that output may
// still read; while the output plays, the play only stops it.
TEST_F(GroupEdits, APlayClosesTheOutputBeforeItReplacesTheCopy) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    addNote(t, 3.0f, 4.0f);
    NoteGroupNode* first = groupOf(t, {0}, 1.0f, 2.0f);
    NoteGroupNode* second = groupOf(t, {1}, 3.0f, 4.0f);
    static NoteGroupNode* started = nullptr;
    static NoteGroupNode* playingAtClose = nullptr;
    static bool outputPlays = false;
    gDocumentEditHooks.startPlayback = [](NoteGroupNode* group) { started = group; };
    gDocumentEditHooks.releaseOutputForGroupPlay = [] {
        playingAtClose = gPlaybackGroup;
        return outputPlays;
    };
    struct Case {
        bool outputPlays;
        uint32_t playedNote;   // the note of the copy that plays afterwards
    };
    for (const Case c : {Case{false, 1u}, Case{true, 0u}}) {
        SCOPED_TRACE(c.outputPlays ? "playing" : "open");
        outputPlays = false;
        ASSERT_TRUE(playNoteGroup(keyOf(first)));
        const NoteGroupNode* firstCopy = gPlaybackGroup;
        outputPlays = c.outputPlays;
        ASSERT_TRUE(playNoteGroup(keyOf(second)));
        EXPECT_EQ(playingAtClose, firstCopy);
        ASSERT_NE(gPlaybackGroup, nullptr);
        EXPECT_EQ(started, gPlaybackGroup);
        EXPECT_EQ(gPlaybackGroup->noteIndices[0], c.playedNote);
    }
}

TEST_F(GroupEdits, ARemovalWaitsWhileItsTrackPlays) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    static int32_t deferred = -1;
    gDocumentEditHooks.deferRemoval = [](int32_t track, bool) { deferred = track; };
    EXPECT_FALSE(deferRemovalIfPlaying(t, true));
    ASSERT_TRUE(playNote(static_cast<uint16_t>(t), 0));
    EXPECT_FALSE(deferRemovalIfPlaying(t, true));   // nothing plays by default
    gDocumentEditHooks.playbackStarted = [] { return true; };
    EXPECT_TRUE(deferRemovalIfPlaying(t, true));
    EXPECT_EQ(deferred, t);
}

}  // namespace
