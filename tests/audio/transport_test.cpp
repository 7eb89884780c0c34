// The transport: play, stop, loop and pause through SDL's dummy driver, and
// on the fake device the range choices, refusals, soft and hard second
// presses, the cursor after a stop, an open end while recording, a bar the
// document plays waiting for its start, and the answers the other areas get
// through their hooks.
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "document/edit_hooks.h"
#include "document/group_edits.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "playback_fixture.h"

namespace {

float gViewStart = 0.0f;
float gViewEnd = 0.0f;

class Transport : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        gViewStart = 0.0f;
        gViewEnd = 0.0f;
        gTransportHooks.visibleTimeRange = [](float* start, float* end) {
            *start = gViewStart;
            *end = gViewEnd;
        };
        ASSERT_NE(gCurrentSelection, nullptr);
        selectRange(-1.0f, -1.0f);
        setCurrentLoopRegion(-1.0f, -1.0f, 0);
    }
    void TearDown() override {
        gDocumentEditHooks.groupPlayback = nullptr;
        PlaybackTest::TearDown();
    }
    static void selectRange(float start, float end) {
        gCurrentSelection->noteCount = 0;
        gCurrentSelection->startTime = start;
        gCurrentSelection->endTime = end;
    }
    static int32_t playRange(float start, float end, bool single = true) {
        return startPlayback(start, end, false, nullptr, false, single, false, false, false, false, 0.0f, -1);
    }
};

TEST_F(Transport, PlayStopLoopAndPauseThroughTheDummyDriver) {
    setOutputStreamFactory(nullptr);
    tone(0.0f, 8.0f);
    // Play: the output position moves on.
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    ASSERT_TRUE(gOutputPlaying.load());
    EXPECT_TRUE(isPlayingWithoutLoop());
    const float first = gOutputPlayTime.load();
    ASSERT_TRUE(waitFor([&] { return gOutputPlayTime.load() > first + 0.1f; }));
    // The play command again ends it softly, by itself.
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    ASSERT_TRUE(waitFor([] { return !gOutputPlaying.load(); }));
    releaseWavePlayback();
    // Loop: a one-second selection repeats.
    selectRange(1.0f, 2.0f);
    ASSERT_EQ(startPlayback(-1.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    EXPECT_TRUE(isLoopPlaying());
    pauseAtCurrentPosition();   // a looping playback is not paused
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
    EXPECT_FALSE(gOutputPlaying.load());
    // Pause stops a single-document playback before its end.
    selectRange(-1.0f, -1.0f);
    ASSERT_EQ(playRange(0.0f, 6.0f), 1);
    pauseAtCurrentPosition();
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_FALSE(gMultiDocumentPlay.load());
    EXPECT_EQ(postedMessages(), 0);
}

TEST_F(Transport, ATwentyFiveSecondSelectionIsRefusedAndATwentySecondOneLoops) {
    tone(0.0f, 30.0f);
    selectRange(1.0f, 26.0f);
    EXPECT_EQ(startPlayback(-1.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 0);
    EXPECT_FALSE(gOutputPlaying.load());
    selectRange(1.0f, 21.0f);
    ASSERT_EQ(startPlayback(-1.0f, -1.0f, false, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    EXPECT_TRUE(isLoopPlaying());
    // The range widens by one frame period on each side.
    const float period = static_cast<float>(gTracks[track].framePeriod);
    EXPECT_FLOAT_EQ(gPlayStartBase, 1.0f - period);
    EXPECT_EQ(gPlayEndCs.load(), static_cast<int32_t>((21.0f + period) * 100.0f));
}

TEST_F(Transport, WithoutSelectionOrLoopRegionPlayStartsAtBarZeroOrATwelfthIntoAScrolledView) {
    tone(0.0f, 20.0f);
    gTracks[track].firstBarStart = 0.25f;
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    EXPECT_FLOAT_EQ(gPlayStartBase, 0.25f);
    EXPECT_EQ(gPlayEndCs.load(), static_cast<int32_t>(trackEndTime(track) * 100.0));
    stopPlayback(false, false);
    gViewStart = 6.0f;
    gViewEnd = 18.0f;
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    EXPECT_FLOAT_EQ(gPlayStartBase, 6.0f + 12.0f / 12.0f);
    stopPlayback(false, false);
}

TEST_F(Transport, ASecondPlayEndsASinglePlaybackSoftlyButStopsAMixAtOnce) {
    tone(0.0f, 20.0f);
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    ASSERT_TRUE(gOutputPlaying.load());
    const float position = gWavePlayback->position();
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    // Still playing: the range now ends 25 ms after the output's position.
    EXPECT_TRUE(gOutputPlaying.load());
    EXPECT_EQ(gPlayEndBlock.load(), blockOfTime(position + 0.025f, kTestRate, 512));
    while (gOutputPlaying.load()) {
        playSegment();
    }
    releaseWavePlayback();
    ASSERT_EQ(playRange(0.0f, 10.0f, false), 1);
    EXPECT_TRUE(gMultiDocumentPlay.load());
    togglePlayback(-1.0f, -1.0f, false, nullptr);
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_EQ(gWavePlayback, nullptr);
}

TEST_F(Transport, StoppingWithMoveCursorLeavesTheCursorWhereSoundStoppedButNotBeforeThePlayStart) {
    tone(0.0f, 20.0f);
    struct Case { const char* name; int32_t positionCs; float cursor; };
    const Case kCases[] = {
        {"after the start", 350, 3.5f},
        {"before the start (a lead-in)", 150, -1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        selectRange(-1.0f, -1.0f);
        ASSERT_EQ(playRange(2.0f, 10.0f), 1);
        gPlayPositionCs = c.positionCs;
        stopPlayback(true, false);
        EXPECT_FALSE(gOutputPlaying.load());
        EXPECT_FLOAT_EQ(gCurrentSelection->startTime, c.cursor);
        EXPECT_FLOAT_EQ(gCurrentSelection->endTime, c.cursor);
    }
}

TEST_F(Transport, PauseDoesNothingForALoopOrAPlaybackAtItsEnd) {
    tone(0.0f, 20.0f);
    ASSERT_EQ(startPlayback(1.0f, 2.0f, true, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    pauseAtCurrentPosition();
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
    ASSERT_EQ(playRange(1.0f, 2.0f), 1);
    gPlayPositionCs = gPlayEndCs.load();
    pauseAtCurrentPosition();
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
}

TEST_F(Transport, AStartDuringAnInputRecordingWithoutAnEndHasAnOpenEnd) {
    tone(0.0f, 20.0f);
    gInputRecordingTrack = track;
    ASSERT_EQ(playRange(1.0f, -1.0f), 1);
    EXPECT_EQ(gPlayEndCs.load(), kOpenEndCs);
    EXPECT_EQ(gWavePlayback->endBlock, kOpenEndBlock);
    stopPlayback(false, false);
}

TEST_F(Transport, ADocumentChangeLeavesAWholeDocumentPlaybackAndStopsALoop) {
    tone(0.0f, 20.0f);
    ASSERT_EQ(playRange(0.0f, -1.0f), 1);
    EXPECT_EQ(refreshPlaybackAfterChange(false), 0);
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
    ASSERT_EQ(startPlayback(1.0f, 2.0f, true, nullptr, false, true, false, false, false, false, 0.0f, -1), 1);
    EXPECT_EQ(refreshPlaybackAfterChange(false), 1);
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_EQ(gWavePlayback, nullptr);
}

TEST_F(Transport, RefusalsReturnZeroWithoutAMessage) {
    tone(0.0f, 20.0f);
    EXPECT_EQ(playRange(5.0f, 4.0f), 0);
    gViewSettings.viewMode = 1;
    gTracks[track].trackFlags &= static_cast<uint8_t>(~kTrackFlagAdded);
    EXPECT_EQ(playRange(1.0f, 4.0f), 0);
    EXPECT_EQ(startPlayback(1.0f, 4.0f, false, nullptr, false, true, true, false, false, false, 0.0f, -1), 1);
    stopPlayback(false, false);
    EXPECT_EQ(startPlayback(1.0f, 4.0f, false, nullptr, false, true, false, false, false, false, 0.0f, 99), 0);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(Transport, ADeferredStartWaitsForItsCompletion) {
    tone(0.0f, 20.0f);
    ASSERT_EQ(startPlayback(1.0f, 4.0f, false, nullptr, false, true, false, false, true, false, 0.0f, -1), 1);
    EXPECT_TRUE(gDeferredStart.load());
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_TRUE(completeDeferredStart());
    EXPECT_TRUE(gOutputPlaying.load());
    EXPECT_FALSE(completeDeferredStart());
    stopPlayback(false, false);
}

// A script's bar plays once its call returns: until then the output waits.
TEST_F(Transport, ABarPlayedThroughTheDocumentOpensTheOutputAndStartsWhenCompleted) {
    tone(0.0f, 4.0f);
    ASSERT_TRUE(playBars(static_cast<uint16_t>(track), 0, 0));
    EXPECT_TRUE(gDeferredStart.load());
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_TRUE(completeDeferredStart());
    EXPECT_TRUE(gOutputPlaying.load());
    stopPlayback(false, false);
}

// A group play closes the output that may read the last copy before the copy
// goes: one still waiting for its start is replaced by the new play, one that
// plays is only stopped.
TEST_F(Transport, AGroupPlayReplacesAWaitingGroupOutputAndStopsAPlayingOne) {
    tone(0.0f, 4.0f);
    // As the application wires it: a group play is not the normal playback.
    gDocumentEditHooks.groupPlayback = [] { return gZelAudioHooks.groupPlaybackOn(); };
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "waiting");
        ASSERT_TRUE(playBars(static_cast<uint16_t>(track), 0, 0));
        if (playing) {
            ASSERT_TRUE(completeDeferredStart());
        }
        ASSERT_TRUE(playBars(static_cast<uint16_t>(track), 0, 0));
        EXPECT_FALSE(gOutputPlaying.load());
        if (playing) {
            EXPECT_EQ(gWavePlayback, nullptr);
            EXPECT_EQ(gPlaybackGroup, nullptr);
        } else {
            ASSERT_NE(gWavePlayback, nullptr);
            EXPECT_EQ(gWavePlayback->playNode, gPlaybackGroup);
            EXPECT_TRUE(completeDeferredStart());
            EXPECT_TRUE(gOutputPlaying.load());
        }
        stopPlayback(false, false);
    }
}

// An analysis that ends sorts its notes under the track data and the render
// mutex, then renumbers the playing copy under the group's mutex. A group
// play meanwhile starts playback, which draws the random scales under the
// render mutex: neither may wait for the other.
TEST_F(Transport, AGroupPlayWhileAnAnalysisSortsItsNotesStartsWithTheSortedCopy) {
    tone(0.0f, 2.0f);
    tone(2.0f, 4.0f);
    createProgramMutexes();   // kept: they are made once
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(track), 0, false);
    ASSERT_NE(group, nullptr);
    group->noteIndices[group->noteCount++] = 1;
    group->startTime = 2.0f;
    group->endTime = 4.0f;
    std::atomic<bool> analysisHolds{false};
    std::thread analysis([&] {
        TrackDataLock data;
        analysisHolds = true;
        // The play reaches its start before the sort renumbers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int32_t order[] = {1, 0};   // the two notes change places
        remapNoteIndices(track, order, -1, -1);
    });
    while (!analysisHolds) {
        std::this_thread::yield();
    }
    const bool played = playNoteGroup(static_cast<int32_t>(group->groupKey));
    analysis.join();
    ASSERT_TRUE(played);
    ASSERT_NE(gPlaybackGroup, nullptr);
    ASSERT_EQ(gPlaybackGroup->noteCount, 1u);
    EXPECT_EQ(gPlaybackGroup->noteIndices[0], 0u);
    ASSERT_NE(gWavePlayback, nullptr);
    EXPECT_EQ(gWavePlayback->playNode, gPlaybackGroup);
    stopPlayback(false, false);
}

TEST_F(Transport, TheOtherAreasAskThroughTheirHooks) {
    tone(0.0f, 20.0f);
    ASSERT_EQ(playRange(1.5f, 4.0f), 1);
    ASSERT_NE(gZelAudioHooks.isPlaying, nullptr);
    EXPECT_TRUE(gZelAudioHooks.isPlaying());
    EXPECT_EQ(gZelAudioHooks.playingDocumentSlot(), track);
    EXPECT_TRUE(callIsPlaying());
    EXPECT_DOUBLE_EQ(gAnalysisHooks.playbackStartTime(false), 1.5);
    gZelAudioHooks.stopPlayback();
    EXPECT_FALSE(gOutputPlaying.load());
    EXPECT_EQ(gLastStartPositionCs.load(), INT32_MAX);
    EXPECT_EQ(playingDocumentSlot(), -1);
}

}  // namespace
