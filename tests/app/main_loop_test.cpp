// The main loop with an injected clock: the command line opens about 0.3 s
// after the first input, a later hand-over moves that deadline, and a quit
// among pending events ends the loop before anything behind it.
#include <algorithm>
#include <thread>

#include "app_test_support.h"
#include "render/render.h"

namespace {

// Milliseconds, moved by the tests. It is global because the clock source is a lambda without
// captures.
int64_t gNow = 0;

// Drives single turns of the loop and reads the outcome from the recorded hook names. "open"
// stands for a file opened from the queue and "idle" for the last of the idle jobs.
class MainLoop : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gNow = 100000;
        setSteadyClockSource([] { return gNow; });
        // Answers true, so the queue takes a .mid file as opened without a real import.
        RECORD_HOOK_ANSWER(gAppAudioHooks.importMidiFile, "open", true);
        RECORD_HOOK(gAppScriptingHooks.updateTkRoot, "idle");
        // Some input of no window: an event type of the test's own.
        mInput = SDL_RegisterEvents(1);
    }

    // Some input, then one turn of the loop.
    bool turnAfterInput() {
        SDL_Event event{};
        event.type = mInput;
        SDL_PushEvent(&event);
        return runMainLoopTurn();
    }

    int count(const std::string& name) const {
        // The record grows through the whole test, so each expected count is a total since the
        // start and not the number for the last turn.
        return static_cast<int>(std::count(shellEvents().begin(), shellEvents().end(), name));
    }

    // A member, so SDL is up before SetUp asks it for an event type.
    SdlSession mSdl;
    uint32_t mInput = 0;
};

}  // namespace

TEST_F(MainLoop, CommandLineFilesOpenAboutAThirdOfASecondAfterTheFirstInput) {
    const TempDir folder;
    ASSERT_TRUE(queueFileToOpen(utf8ToUtf16(writeFile(folder.path(), "a.mid")).c_str(), u".mid", -1, nullptr, -1, 0));
    setFirstPassArmsQueue(true);
    ASSERT_TRUE(turnAfterInput());
    // The deadline is in hundredths of a second: 100000 ms is 10000, to which the delay is added.
    EXPECT_EQ(gOpenQueueDeadline, static_cast<int32_t>(gNow / 10) + kOpenQueueDelayCentiseconds);
    EXPECT_EQ(count("open"), 0);
    gNow += 290;
    // This turn has input too. Arming again here would move the deadline on by 29 hundredths, and
    // the open expected 10 ms later would not come.
    ASSERT_TRUE(turnAfterInput());
    EXPECT_EQ(count("open"), 0);   // the first pass armed it once only
    gNow += 10;
    ASSERT_TRUE(turnAfterInput());
    EXPECT_EQ(count("open"), 1);
    // Zero means that no deadline is set.
    EXPECT_EQ(gOpenQueueDeadline, 0);
    EXPECT_EQ(gOpenQueueCount, 0);
}

TEST_F(MainLoop, ALaterHandOverMovesTheDeadline) {
    const TempDir folder;
    gAcceptingOpenRequests = true;
    HandOverEvent first{InstanceMessage::Open, {utf8ToUtf16(writeFile(folder.path(), "a.mid"))}, {}};
    handleHandOver(first);
    ASSERT_TRUE(turnAfterInput());
    gNow += 200;
    HandOverEvent second{InstanceMessage::Open, {utf8ToUtf16(writeFile(folder.path(), "b.mid"))}, {}};
    handleHandOver(second);
    // Counted from the second hand-over: with a delay of 30 the deadline moves from 10030 to
    // 10050. The turn at 10040 therefore opens nothing, and the one at 10050 opens both files.
    EXPECT_EQ(gOpenQueueDeadline, static_cast<int32_t>(gNow / 10) + kOpenQueueDelayCentiseconds);
    gNow += 200;   // 0.4 s after the first, 0.2 s after the second
    ASSERT_TRUE(turnAfterInput());
    EXPECT_EQ(count("open"), 0);
    gNow += 100;
    ASSERT_TRUE(turnAfterInput());
    EXPECT_EQ(count("open"), 2);
}

TEST_F(MainLoop, AQuitAmongPendingEventsRunsNoIdleJobAndLeavesTheRest) {
    SDL_Event input{};
    input.type = mInput;
    input.user.code = 1;
    SDL_PushEvent(&input);
    postQuit();
    input.user.code = 2;
    // SDL copies an event when it is pushed, so the same variable can be sent again with another
    // code.
    SDL_PushEvent(&input);
    EXPECT_FALSE(runMainLoopTurn());
    EXPECT_EQ(count("idle"), 0);
    SDL_Event left{};
    // Takes the first event still queued. Code 2 shows that the input before the quit was used up
    // and the one behind it was not touched.
    ASSERT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    EXPECT_EQ(left.type, mInput);
    EXPECT_EQ(left.user.code, 2);
}

TEST_F(MainLoop, TheCaptureEventIsServedAloneAndSignalledOnce) {
    RECORD_HOOK(gAppAudioHooks.serviceCaptureEvent, "capture");
    std::thread recorder([] {
        signalCaptureEvent();
        signalCaptureEvent();   // still pending: not queued again
    });
    // Joined before the turn, so both signals have been given by then and the single service
    // covers the two.
    recorder.join();
    // Run without other input, so the capture event is the one thing queued. Serving it ends the
    // turn before the idle jobs.
    ASSERT_TRUE(runMainLoopTurn());
    EXPECT_EQ(count("capture"), 1);
    EXPECT_EQ(count("idle"), 0);
    SDL_Event left{};
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

TEST_F(MainLoop, IdleJobsRunInTheirOrderAfterEachDrain) {
    RECORD_HOOK(gAppScriptingHooks.keepScriptWindowsAbove, "keepScriptWindowsAbove");
    RECORD_HOOK(gAppPanelHooks.updateSidePanels, "updateSidePanels");
    RECORD_HOOK(gAppPanelHooks.applyScriptMenuChanges, "applyScriptMenuChanges");
    RECORD_HOOK(gAppSeparationHooks.separationServiceTick, "separationServiceTick");
    RECORD_HOOK(gAppAudioHooks.finishDeferredRemoval, "finishDeferredRemoval");
    RECORD_HOOK(gAppPanelHooks.runPendingControllerCommand, "runPendingControllerCommand");
    ASSERT_TRUE(turnAfterInput());
    const std::vector<std::string> expected = {"keepScriptWindowsAbove", "updateSidePanels",
                                               "applyScriptMenuChanges", "separationServiceTick",
                                               "finishDeferredRemoval", "runPendingControllerCommand", "idle"};
    // Compares the whole record, so a job that is missing, repeated or out of place fails the
    // test.
    EXPECT_EQ(shellEvents(), expected);
}

TEST_F(MainLoop, ARendererGivenUpOffTheMainThreadIsReportedOnTheNextTurnAndQuits) {
    // Records the quit instead of posting it, so the loop keeps running and a second turn can show
    // that the report is not repeated.
    RECORD_HOOK(gRenderAppHooks.postQuit, "quit");
    std::thread display([] { requestRendererFailureReport(); });
    display.join();
    EXPECT_TRUE(headlessUiHost().boxes().empty());   // boxes only on the main thread
    ASSERT_TRUE(turnAfterInput());
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"Zelt could either not set up Direct3D"), std::u16string::npos);
    EXPECT_EQ(count("quit"), 1);
    // Reported once.
    ASSERT_TRUE(turnAfterInput());
    EXPECT_EQ(headlessUiHost().boxes().size(), 1u);
    // The render hooks are global, so the recorder is taken out before the next test.
    gRenderAppHooks.postQuit = nullptr;
}
