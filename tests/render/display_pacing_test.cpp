// The display thread's pacing with a clock the test moves: the interval
// table, the stop after 10 s and the wake-up, the progress line, weak stamps,
// the pace after a reset; the popup shown only after its first frame and a
// minimised window dropping the main thread's request.
#include <atomic>
#include <thread>
#include <vector>

#include "frame_fixture.h"

namespace {

TransportState gTransport{};
bool gRecordingNow = false;
bool gDragNow = false;
bool gSelectionNotes = false;
bool gProgressNow = false;

bool transportHook(TransportState* out, bool) {
    *out = gTransport;
    return true;
}
bool recordingHook() { return gRecordingNow; }
bool dragHook() { return gDragNow; }
bool selectionHook() { return gSelectionNotes; }
bool progressHook(ProgressSnapshot* out) {
    out->value = gProgressNow ? 30 : -1;
    out->startTime = 0;
    out->timeAt50 = -1;
    out->seeThrough = false;
    out->text[0] = 0;
    return true;
}

}  // namespace

class DisplayPacingTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        gTransport = TransportState{false, false, false, 0};
        gRecordingNow = false;
        gDragNow = false;
        gSelectionNotes = false;
        gProgressNow = false;
        gRenderFrameHooks.transportState = transportHook;
        gRenderFrameHooks.isRecording = recordingHook;
        gRenderFrameHooks.dragInProgress = dragHook;
        gRenderFrameHooks.selectionHasNotes = selectionHook;
        gRenderFrameHooks.readProgressLine = progressHook;
        gFrameDrawnSinceReset = true;
        // Each sleep moves the clock; the test's events happen at given times.
        // A key press ends the sleep, as it wakes the display thread.
        setPaceSleep([this](int32_t milliseconds) {
            ++sleeps;
            if (keyAt > 0 && testClock() + milliseconds >= keyAt) {
                advance(keyAt - testClock());
                stampUserActivity(false);
                keyAt = 0;
                return;
            }
            advance(milliseconds);
        });
    }
    void TearDown() override {
        gFrameDrawnSinceReset = false;
        FrameTest::TearDown();
    }
    int32_t now() const { return static_cast<int32_t>(testClock()); }

    int64_t keyAt = 0;
    int64_t sleeps = 0;
};

TEST_F(DisplayPacingTest, IntervalsFollowActivityAndCores) {
    enum Situation { Recording, PlayingCurrent, LoopingSelection, LoopingOtherGroup, Dragging,
                     DraggingBetweenSteps, Active, IdleWithSelection, IdleTenSeconds, Idle };
    struct Row {
        Situation situation;
        int32_t fourCores;
        int32_t twoCores;
        int32_t oneCore;
        bool atRest;   // the main loop's timer may rest
    };
    const Row rows[] = {
        {Recording, 20, 30, 250, false},        {PlayingCurrent, 0, 30, 250, false},
        {LoopingSelection, 20, 50, 250, false}, {LoopingOtherGroup, 40, 50, 250, false},
        {Dragging, 10, 10, 10, false},          {DraggingBetweenSteps, 100, 100, 100, false},
        {Active, 20, 30, 30, false},            {IdleWithSelection, 30, 30, 30, false},
        {IdleTenSeconds, 100000000, 100000000, 100000000, true},
        {Idle, 500, 500, 500, true},
    };
    for (const Row& row : rows) {
        const int32_t cores[] = {4, 2, 1};
        const int32_t expected[] = {row.fourCores, row.twoCores, row.oneCore};
        for (int32_t i = 0; i < 3; ++i) {
            gProcessorCoreCount = cores[i];
            gTransport = TransportState{false, false, false, 0};
            gRecordingNow = row.situation == Recording;
            gDragNow = row.situation == Dragging || row.situation == DraggingBetweenSteps;
            // A step of the drag asks for its frame; the frame takes the request.
            if (row.situation == Dragging) {
                requestFrame();
            } else {
                gLastFrameTime = now() - 100000;
                (void)paceFrames();
            }
            gSelectionNotes = row.situation == IdleWithSelection;
            if (row.situation == PlayingCurrent || row.situation == LoopingSelection ||
                row.situation == LoopingOtherGroup) {
                gTransport = TransportState{true, true, row.situation != PlayingCurrent,
                                            row.situation == LoopingOtherGroup ? 2 : 1};
            }
            const bool idle = row.situation == IdleWithSelection || row.situation == IdleTenSeconds ||
                              row.situation == Idle;
            gLastActivityTime = now() - (row.situation == IdleTenSeconds ? 12000 : (idle ? 3000 : 100));
            EXPECT_EQ(frameInterval(now()), expected[i]) << "row " << row.situation << ", " << cores[i] << " cores";
            EXPECT_EQ(displayAtRest(), row.atRest) << "row " << row.situation << ", " << cores[i] << " cores";
        }
    }
}

TEST_F(DisplayPacingTest, PlaybackAndRecordingKeepTheDisplayAwake) {
    gLastActivityTime = now() - 60000;
    gTransport = TransportState{true, true, false, 0};
    (void)frameInterval(now());
    EXPECT_EQ(gLastActivityTime.load(), now());
}

TEST_F(DisplayPacingTest, TenIdleSecondsStopTheFramesUntilAKeyPress) {
    stampUserActivity(false);
    gLastFrameTime = now();
    const int64_t start = testClock();
    keyAt = start + 40000;
    const int64_t key = keyAt;
    std::vector<int32_t> frames;
    do {
        frames.push_back(paceFrames());
    } while (frames.back() < key);
    ASSERT_GE(frames.size(), 3u);
    // Active frames, idle frames, the stop after 10 s: nothing until the key.
    const int32_t lastBeforeKey = frames[frames.size() - 2];
    EXPECT_GE(lastBeforeKey, start + 9000);
    EXPECT_LE(lastBeforeKey, start + 11000);
    EXPECT_LE(frames.back() - key, 50);
}

TEST_F(DisplayPacingTest, KeyPressDrawsWithin50Milliseconds) {
    gLastActivityTime = now() - 60000;
    gLastFrameTime = now();
    keyAt = testClock() + 1234;
    const int32_t frame = paceFrames();
    EXPECT_GE(frame, 100000 + 1234);
    EXPECT_LE(frame, 100000 + 1234 + 50);
}

// Stopped, the display looks four times a second for what no wake announces;
// before, it looked every 50 ms.
TEST_F(DisplayPacingTest, AStoppedDisplaySleepsAQuarterSecondAtATime) {
    gLastActivityTime = now() - 60000;
    gLastFrameTime = now();
    EXPECT_TRUE(displayAtRest());
    keyAt = testClock() + 10000;
    EXPECT_EQ(paceFrames(), 100000 + 10000);
    EXPECT_EQ(sleeps, 40);
    EXPECT_FALSE(displayAtRest());
}

// During a drag a step is drawn as soon as 10 ms passed since the last frame
// began, without waiting for the slower pace between steps.
TEST_F(DisplayPacingTest, ADragStepIsDrawnAtOnceWithinThePace) {
    gDragNow = true;
    stampUserActivity(false);
    gLastFrameTime = now() - 12;
    requestFrame();
    EXPECT_EQ(paceFrames(), now());
    EXPECT_EQ(sleeps, 0);
    // No step since: the drag rests at 100 ms a frame.
    EXPECT_EQ(paceFrames(), 100000 + 100);
    EXPECT_EQ(sleeps, 2);
    // An eased scroll under way (a drag against the edge) keeps the full pace.
    startScrollTransition(400.0f, false, false, true);
    ASSERT_TRUE(isScrollTransitionRunning());
    EXPECT_EQ(paceFrames(), 100000 + 110);
    resetScrollTransition();
}

TEST_F(DisplayPacingTest, ProgressLinePreventsTheStop) {
    gProgressNow = true;
    gLastActivityTime = now() - 60000;
    EXPECT_EQ(frameInterval(now()), 500);
    EXPECT_FALSE(displayAtRest()) << "work that shows progress keeps the main loop's pace";
    gProgressNow = false;
    EXPECT_EQ(frameInterval(now()), 100000000);
    EXPECT_TRUE(displayAtRest());
}

TEST_F(DisplayPacingTest, WeakStampAfterThirtySecondsGivesTheIdlePace) {
    gLastActivityTime = now() - 30000;
    stampUserActivity(true);
    EXPECT_EQ(gLastActivityTime.load(), now() - 2000);
    EXPECT_EQ(frameInterval(now()), 500);
    gSelectionNotes = true;
    EXPECT_EQ(frameInterval(now()), 30);
    // A weak stamp never moves a newer stamp back.
    stampUserActivity(false);
    stampUserActivity(true);
    EXPECT_EQ(gLastActivityTime.load(), now());
}

TEST_F(DisplayPacingTest, ActivePaceAfterAResetUntilAFrame) {
    gLastActivityTime = now() - 300000;
    gFrameDrawnSinceReset = false;
    EXPECT_EQ(frameInterval(now()), 20);
    gFrameDrawnSinceReset = true;
    EXPECT_EQ(frameInterval(now()), 100000000);
}

TEST_F(DisplayPacingTest, PopupBecomesOpaqueOnlyAfterItsFirstDraw) {
    static std::vector<int32_t> opaque;
    opaque.clear();
    gRenderFrameHooks.setPopupOpaque = [](int32_t region) {
        opaque.push_back(region);
        renderContextByIndex(region)->shownTransparent = false;
    };
    renderContextByIndex(2)->shownTransparent = true;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        gDisplayMutex->lock();
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        gDisplayMutex->unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    drawRegionIfAllowed(false, true, 2);
    EXPECT_TRUE(opaque.empty());
    EXPECT_TRUE(renderContextByIndex(2)->shownTransparent);
    release = true;
    holder.join();
    drawRegionIfAllowed(true, false, 2);   // never from a script context
    EXPECT_TRUE(opaque.empty());
    drawRegionIfAllowed(false, true, 2);
    EXPECT_EQ(opaque, std::vector<int32_t>{2});
    drawRegionIfAllowed(false, true, 2);
    EXPECT_EQ(opaque.size(), 1u);
    *renderContextByIndex(2) = RenderContext{};
}

TEST_F(DisplayPacingTest, MinimisingDropsTheMainThreadsRequest) {
    static bool minimised = true;
    gRenderFrameHooks.isMinimised = [] { return minimised; };
    gDrawOnMainThread = true;
    EXPECT_FALSE(displayThreadDraws());
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_FALSE(gDrawOnMainThread.load());
    EXPECT_TRUE(displayThreadDraws());
}

// An open menu's texts are due at a given time: the frame comes then, not at
// the pace; a due time passed without its frame is tried each millisecond,
// and one long past is no longer waited for.
TEST_F(DisplayPacingTest, AMenusTextsAreDrawnAtTheirTimeRatherThanAtThePace) {
    static int32_t due = -1;
    gRenderFrameHooks.menuTextsDue = [] { return due; };
    stampUserActivity(false);
    const int32_t pace = frameInterval(now());
    ASSERT_GT(pace, 8);
    struct Row {
        int32_t dueIn;      // from now; the last frame began now
        int32_t frameIn;    // when paceFrames lets the next frame begin
    };
    const Row rows[] = {
        {7, 7},
        {pace + 40, pace},
        {-5, 1},
        {-150, pace},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dueIn);
        gLastFrameTime = now();
        const int32_t start = now();
        due = start + row.dueIn;
        EXPECT_EQ(paceFrames() - start, row.frameIn);
    }
    gRenderFrameHooks.menuTextsDue = nullptr;
}
