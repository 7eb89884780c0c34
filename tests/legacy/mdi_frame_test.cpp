// The older MDI frame on a fake host: the closing rules, the zoom limits,
// the open dialog's queue limit, view commands with another child active,
// owner-drawn menu sizes and the images an acquisition hands over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "legacy/mdi_frame.h"
#include "legacy/older_frame.h"
#include "utils/mem.h"
#include "utils/utils.h"

namespace {

// Drives the frame's message procedure without a window system. A test sets the answers of
// FakeFrameHost, sends a message or command, and then checks the returned value, the requests the
// host recorded and the global state the frame changed. Saving, running the open queue and loading
// pointers go through gMdiFrameHooks, which are replaced by functions that count their calls. As
// the frame, the hooks, the zoom and the shell settings are global, the fixture resets or saves
// them before a test and puts them back afterwards.
constexpr WindowHandle kViewFrame = 300;
constexpr WindowHandle kOtherChild = 400;

class FakeFrameHost : public FrameHost {
public:
    WindowHandle active = kViewFrame;
    bool shown = true;
    // Given to each save question; a test changes it before sending the closing message.
    int32_t answer = kFrameAnswerNo;
    int32_t questions = 0;
    std::vector<int32_t> messages;
    int32_t placementsStored = 0;
    bool dropsAccepted = true;
    // Messages the frame passed on to default handling, in order. An empty list means that it
    // dealt with them itself.
    std::vector<uint32_t> defaultMessages;
    std::vector<WindowHandle> activated;
    std::vector<WindowHandle> children;
    // Children listed here agree to end; a child not listed refuses.
    std::vector<WindowHandle> agreeing;
    std::vector<WindowHandle> destroyed;
    std::vector<WindowHandle> hovered;
    std::vector<WindowHandle> left;
    FrameOpenChoice choice;

    WindowHandle createClient() override { return 200; }
    void sizeClientToFrame() override {}
    WindowHandle activeChild() override { return active; }
    void activateChild(WindowHandle child) override { activated.push_back(child); }
    void tileChildren(bool) override {}
    void cascadeChildren() override {}
    std::vector<WindowHandle> ownerlessChildren() override { return children; }
    void restoreChild(WindowHandle) override {}
    bool childAgreesToEnd(WindowHandle child) override {
        for (const WindowHandle agrees : agreeing) {
            if (agrees == child) {
                return true;
            }
        }
        return false;
    }
    void destroyChild(WindowHandle child) override { destroyed.push_back(child); }
    void sendClose(WindowHandle) override {}
    void postQuit() override {}
    bool programShown() override { return shown; }
    WindowHandle parentOf(WindowHandle) override { return 0; }
    // Checks the text and caption on each question, so that a test that merely counts questions
    // still notices a wrong one.
    int32_t askYesNoCancel(int32_t textId, int32_t captionId) override {
        EXPECT_EQ(textId, 10711);
        EXPECT_EQ(captionId, 10706);
        ++questions;
        return answer;
    }
    bool askYesNo(int32_t) override { return false; }
    void showMessage(int32_t textId) override { messages.push_back(textId); }
    void storePlacement() override { ++placementsStored; }
    void acceptDrops(bool accept) override { dropsAccepted = accept; }
    int32_t viewNoteAreaWidth() override { return 1000; }
    void repaint(WindowHandle) override {}
    void shellOpen(const std::u16string&) override {}
    FrameOpenChoice chooseFiles(const std::vector<std::u16string>&, int32_t, const std::u16string&) override {
        return choice;
    }
    void timeSignatureDialog() override {}
    void windowHover(WindowHandle window, bool entered) override {
        (entered ? hovered : left).push_back(window);
    }
    intptr_t defaultProc(uint32_t message, uintptr_t, intptr_t) override {
        defaultMessages.push_back(message);
        // 77 differs from the 0 and 1 the frame returns itself, so a result of 77 shows that the
        // default handler was reached.
        return 77;
    }
};

// The counters are outside the fixture because the hook lambdas capture nothing.
int gSaves = 0;
bool gSaveSucceeds = true;
int gQueueRuns = 0;

class MdiFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the creation message, which fills the client handle and the child
        // slots anew.
        resetMdiFrame();
        (void)mdiFrameProc(host, kFrameCreate, 0, 0);
        // View commands take effect when the active child equals this frame. The fake host's
        // active child starts with the same handle.
        gViewFrame = kViewFrame;
        // The hooks are copied before they are replaced; after the next lines the earlier ones
        // would be lost.
        gMdiHooksBefore = gMdiFrameHooks;
        gMdiFrameHooks.saveAllDocuments = [] {
            ++gSaves;
            return gSaveSucceeds;
        };
        gMdiFrameHooks.processOpenQueue = [] { ++gQueueRuns; };
        // Zeroed here and not where they are defined, since ClosingRules runs SetUp again for each
        // case.
        gSaves = 0;
        gSaveSucceeds = true;
        gQueueRuns = 0;
        gRecording = false;
        gAnalysisRunning = false;
        clearOpenQueue();
        zoomBefore = gTimeZoom;
        shellBefore = gShellSettings;
    }
    void TearDown() override {
        // The saved hooks go back first thing, so that no later test calls the counting functions.
        gMdiFrameHooks = gMdiHooksBefore;
        gRecording = false;
        gAnalysisRunning = false;
        gTimeZoom = zoomBefore;
        gShellSettings = shellBefore;
        clearOpenQueue();
        resetMdiFrame();
    }

    FakeFrameHost host;
    MdiFrameHooks gMdiHooksBefore;
    float zoomBefore = 0.0f;
    ShellSettingsRecord shellBefore{};
};

TEST_F(MdiFrameTest, CreationPutsThePlaceholdersIntoTheSlots) {
    EXPECT_EQ(gMdiClient, WindowHandle{200});
    // The placeholders by slot; the last two are not in numerical order, slot 2 holding 4 and slot
    // 3 holding 3.
    const WindowHandle frames[] = {1, 2, 4, 3};
    for (int32_t slot = 0; slot < kMdiChildSlotCount; ++slot) {
        EXPECT_EQ(gMdiChildSlots[slot].frame, frames[slot]) << slot;
    }
    EXPECT_EQ(gMdiChildSlots[3].inner, gMainWindow);
}

// The closing rules for both closing messages.
TEST_F(MdiFrameTest, ClosingRules) {
    struct Case {
        const char* name;
        bool recording;
        bool analysing;
        bool shown;
        int32_t answer;
        bool saveSucceeds;
        bool noSaveHook;
        int32_t message;        // shown instead of the question, 0 none
        bool asks;
        int32_t saves;
        bool closes;
    };
    // Recording or analysis stops the close with a message, before any question. A hidden window
    // closes with neither question nor save, even though the answer is set to yes. Yes leads to
    // closing only if the save succeeds, so a failing save and an absent hook both keep the frame
    // open.
    const Case cases[] = {
        {"recording", true, false, true, kFrameAnswerYes, true, false, 10334, false, 0, false},
        {"analysing", false, true, true, kFrameAnswerYes, true, false, 10335, false, 0, false},
        {"cancel", false, false, true, kFrameAnswerCancel, true, false, 0, true, 0, false},
        {"no", false, false, true, kFrameAnswerNo, true, false, 0, true, 0, true},
        {"yes saves", false, false, true, kFrameAnswerYes, true, false, 0, true, 1, true},
        {"yes, save fails", false, false, true, kFrameAnswerYes, false, false, 0, true, 1, false},
        {"yes, nothing to save with", false, false, true, kFrameAnswerYes, true, true, 0, true, 0, false},
        {"hidden window", false, false, false, kFrameAnswerYes, true, false, 0, false, 0, true},
    };
    for (const uint32_t message : {kFrameClose, kFrameQueryEndSession}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (message == kFrameClose ? " (close)" : " (end session)"));
            // The test framework has already run SetUp, so it is undone before the next one.
            // Otherwise the second SetUp would save the counting hooks as the earlier ones, and
            // they would outlive the test.
            TearDown();
            // The host is renewed before SetUp, which sends it the creation message, so no record
            // of the previous case remains.
            host = FakeFrameHost{};
            SetUp();
            host.shown = c.shown;
            host.answer = c.answer;
            gRecording = c.recording;
            gAnalysisRunning = c.analysing;
            gSaveSucceeds = c.saveSucceeds;
            // This has to follow SetUp, which installs a save hook.
            if (c.noSaveHook) {
                gMdiFrameHooks.saveAllDocuments = nullptr;
            }
            const intptr_t result = mdiFrameProc(host, message, 0, 0);
            EXPECT_EQ(host.messages, c.message != 0 ? std::vector<int32_t>{c.message} : std::vector<int32_t>{});
            EXPECT_EQ(host.questions, c.asks ? 1 : 0);
            EXPECT_EQ(gSaves, c.saves);
            EXPECT_EQ(host.placementsStored, c.closes ? 1 : 0);
            // Dropped files are refused once the frame closes; after a refused close they are
            // still accepted.
            EXPECT_EQ(host.dropsAccepted, !c.closes);
            EXPECT_EQ(gMdiClient == 0, c.closes);
            // The question counts as settled only when it was asked and the frame then closed. A
            // cancel or a failed save leaves it open for the next attempt.
            EXPECT_EQ(gSaveQuestionAsked, c.closes && c.shown);
            if (message == kFrameQueryEndSession) {
                // The end of the session is answered by the result, 1 to agree and 0 to object. A
                // plain close is instead carried out by default handling, so there the passed-on
                // message is what tells.
                EXPECT_EQ(result, c.closes ? 1 : 0);
            } else {
                EXPECT_EQ(host.defaultMessages.size(), c.closes ? 1u : 0u);
            }
            if (c.answer == kFrameAnswerYes && c.asks) {
                // After a yes the view is brought to the front before saving, so this holds even
                // where the save fails or has no hook.
                EXPECT_EQ(host.activated, std::vector<WindowHandle>{kViewFrame});
            }
        }
    }
}

TEST_F(MdiFrameTest, ClosingTwiceAfterNoAsksOnce) {
    host.answer = kFrameAnswerNo;
    EXPECT_EQ(mdiFrameProc(host, kFrameQueryEndSession, 0, 0), 1);
    // The first call closed after a no and left gSaveQuestionAsked set, so the second one agrees
    // without asking.
    EXPECT_EQ(mdiFrameProc(host, kFrameQueryEndSession, 0, 0), 1);
    EXPECT_EQ(host.questions, 1);
}

TEST_F(MdiFrameTest, AFailedSaveAsksAgainOnTheNextClose) {
    host.answer = kFrameAnswerYes;
    gSaveSucceeds = false;
    EXPECT_EQ(mdiFrameProc(host, kFrameQueryEndSession, 0, 0), 0);
    // The refused close left the question unsettled. The second attempt asks and saves again,
    // which makes two of each.
    gSaveSucceeds = true;
    EXPECT_EQ(mdiFrameProc(host, kFrameQueryEndSession, 0, 0), 1);
    EXPECT_EQ(host.questions, 2);
    EXPECT_EQ(gSaves, 2);
}

TEST_F(MdiFrameTest, ZoomStepsStayWithinTheLimit) {
    struct Case {
        float from;
        uint32_t command;
        float to;
    };
    // No document is open: the fitting zoom is the lowest there is.
    const Case cases[] = {{40.0f, 42075, 40.0f},       // 53.3 is above 48
                          {30.0f, 42075, 40.0f},
                          {40.0f, 42074, 30.0f},
                          {48.0f, 42074, 36.0f}};
    for (const Case& c : cases) {
        gTimeZoom = c.from;
        // Set before each command to show that a zoom step leaves fit mode, even the first case's
        // step, which doesn't change the zoom.
        gZoomFitMode = true;
        (void)mdiFrameProc(host, kFrameCommand, c.command, 0);
        EXPECT_NEAR(gTimeZoom.load(), c.to, 1e-3f) << c.from << " " << c.command;
        EXPECT_FALSE(gZoomFitMode);
    }
}

TEST_F(MdiFrameTest, ViewCommandsWithAnotherChildActiveChangeNothing) {
    host.active = kOtherChild;
    gTimeZoom = 4.0f;
    for (const uint32_t command : {42075u, 42085u, 42082u}) {
        // Cleared for each command, so that the list below holds the one message just passed on.
        host.defaultMessages.clear();
        EXPECT_EQ(mdiFrameProc(host, kFrameCommand, command, 0), 77);
        EXPECT_EQ(gTimeZoom.load(), 4.0f) << command;
        EXPECT_EQ(host.defaultMessages, std::vector<uint32_t>{kFrameCommand});
    }
    // The direct call applies the same test on the active child and reports failure by its result.
    EXPECT_FALSE(zoomActiveView(host));
    host.active = kViewFrame;
    (void)mdiFrameProc(host, kFrameCommand, 42085, 0);
    // 42085 doubles the zoom from 4 to 8 now that the view is active, so it was the other child
    // that held it back above.
    EXPECT_EQ(gTimeZoom.load(), 8.0f);
}

TEST_F(MdiFrameTest, OpeningFiveHundredFilesQueuesFourHundred) {
    host.choice.ok = true;
    host.choice.filterIndex = 3;
    // The names run through 26 letters, so 500 paths hold just 26 different ones. A full queue
    // therefore also shows that duplicates are kept.
    for (int i = 0; i < 500; ++i) {
        host.choice.paths.push_back(u"/music/take" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    u".wav");
    }
    (void)mdiFrameProc(host, kFrameCommand, 40017, 0);
    EXPECT_EQ(gOpenQueueCount, kOpenQueueSize);
    EXPECT_TRUE(gOpeningSeveralFiles);
    EXPECT_EQ(gShellSettings.openFilter, 3);
    // The folder remembered for next time is the path up to, but without, its last slash.
    EXPECT_EQ(std::u16string(gShellSettings.openFolder), u"/music");
    // The queue is started once for the whole selection, not once per file.
    EXPECT_EQ(gQueueRuns, 1);

    // A cancelled dialog does nothing.
    clearOpenQueue();
    host.choice = FrameOpenChoice{};
    (void)mdiFrameProc(host, kFrameCommand, 42271, 0);
    EXPECT_EQ(gOpenQueueCount, 0);
    EXPECT_EQ(gQueueRuns, 1);
}

TEST_F(MdiFrameTest, OwnerDrawnItemSizes) {
    struct Case {
        uint32_t item;
        bool measured;
        uint32_t width;
        uint32_t height;
    };
    // 51999 and 54100 lie just outside the measured items and go to default handling. The last
    // case adds 0x10000 to 54000 and gets the same 25 by 35, so the upper half of the identifier
    // is ignored.
    const Case cases[] = {{51999, false, 0, 0}, {52000, true, 25, 27}, {52099, true, 25, 27},
                          {53050, true, 23, 58}, {54099, true, 25, 35}, {54100, false, 0, 0},
                          {0x10000u + 54000, true, 25, 35}};
    for (const Case& c : cases) {
        // The size starts at 0 by 0, so an item that isn't measured must still read as zero
        // afterwards.
        FrameMeasureItem item{c.item, 0, 0};
        host.defaultMessages.clear();
        // The frame writes the size through this pointer, so the item must live until the call
        // returns.
        const intptr_t result = mdiFrameProc(host, kFrameMeasureItem, 0, reinterpret_cast<intptr_t>(&item));
        EXPECT_EQ(result, c.measured ? 1 : 77) << c.item;
        EXPECT_EQ(item.width, c.width) << c.item;
        EXPECT_EQ(item.height, c.height) << c.item;
        EXPECT_EQ(host.defaultMessages.size(), c.measured ? 0u : 1u) << c.item;
    }
}

TEST_F(MdiFrameTest, AnAcquiredImageIsFreed) {
    const MemHandle image = Mem::Alloc(4096);
    ASSERT_NE(image, MemHandle{0});
    const MemHandle information = Mem::Alloc(64);   // stands for the image information
    // Set by hand so that the last check can see the flag being cleared.
    gScanning = true;
    EXPECT_EQ(mdiFrameProc(host, kFrameTransferDone, image, static_cast<intptr_t>(information)), 0);
    // A size of 0 shows that the block is gone: the frame takes over the image and frees it. The
    // information block stays with the sender, which frees it below.
    EXPECT_EQ(Mem::Size(image), 0u);
    EXPECT_EQ(Mem::Size(information), 64u);
    (void)Mem::Free(information);
    // A dead or missing handle is no fault.
    EXPECT_EQ(mdiFrameProc(host, kFrameTransferDone, image, 0), 0);
    EXPECT_EQ(mdiFrameProc(host, kFrameTransferDone, 0, 0), 0);
    // The end of the acquisition is what must leave gScanning false, even with no image handed
    // over.
    EXPECT_EQ(mdiFrameProc(host, kFrameClosedAcquisition, 0, 0), 0);
    EXPECT_FALSE(gScanning);
}

TEST_F(MdiFrameTest, CloseAllAndCloseActiveAskEachChild) {
    host.children = {500, 501, 502};
    // 501 is missing from this list and refuses, yet 502 after it is still asked and destroyed.
    host.agreeing = {500, 502};
    host.defaultMessages.clear();
    EXPECT_EQ(mdiFrameProc(host, kFrameCommand, 40006, 0), 0);
    EXPECT_EQ(host.destroyed, (std::vector<WindowHandle>{500, 502}));
    EXPECT_TRUE(host.defaultMessages.empty());

    host.destroyed.clear();
    host.active = 501;
    // The active child 501 doesn't agree yet, so nothing is destroyed. The final list with a
    // single 501 covers both calls.
    EXPECT_FALSE(closeMdiChild(host));
    host.agreeing = {501};
    EXPECT_TRUE(closeMdiChild(host));
    EXPECT_EQ(host.destroyed, std::vector<WindowHandle>{501});
}

TEST_F(MdiFrameTest, HoverReportsEachNewWindowOnce) {
    (void)mdiFrameProc(host, kFrameMouseMove, 600, 0);
    (void)mdiFrameProc(host, kFrameMouseMove, 600, 0);
    (void)mdiFrameProc(host, kFrameMouseMove, 601, 0);
    (void)mdiFrameProc(host, kFrameNcMouseMove, 0, 0);
    // The second move over 600 reports nothing. Moving to 601 ends the hover over 600 and starts a
    // new one.
    EXPECT_EQ(host.hovered, (std::vector<WindowHandle>{600, 601}));
    // The move outside the client area ends the hover over 601 without starting another, which
    // leaves the handle at 0.
    EXPECT_EQ(host.left, (std::vector<WindowHandle>{600, 601}));
    EXPECT_EQ(gHoverWindow, WindowHandle{0});
}

TEST_F(MdiFrameTest, DroppedFilesAreQueued) {
    // The list is handed over by address in the last parameter. Of the two files just the .zel is
    // queued.
    const std::vector<std::u16string> drop{u"/tmp/a.zel", u"/tmp/b.txt"};
    EXPECT_EQ(mdiFrameProc(host, kFrameDropFiles, 0, reinterpret_cast<intptr_t>(&drop)), 0);
    EXPECT_EQ(gOpenQueueCount, 1);
    const std::vector<std::u16string> none{u"/tmp/b.txt"};
    // With no file it can open, the frame passes the message on, hence 77 and not 0.
    EXPECT_EQ(mdiFrameProc(host, kFrameDropFiles, 0, reinterpret_cast<intptr_t>(&none)), 77);
}

int gCursorLoads = 0;

TEST_F(MdiFrameTest, ADisplayChangeLoadsThePointersAgain) {
    gCursorLoads = 0;
    // TearDown puts the earlier hook back along with the others.
    gMdiFrameHooks.loadCursors = [] { ++gCursorLoads; };
    EXPECT_EQ(mdiFrameProc(host, kFrameDisplayChange, 0, 0), 0);
    reloadCursors();
    // One load from the display message and one from the direct call, both through the same hook.
    EXPECT_EQ(gCursorLoads, 2);
}

}  // namespace
