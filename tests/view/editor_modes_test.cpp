// The editor's modes, the window title on an SDL window, the focus hooks,
// and a Zel's zoom, scroll and range coming back when it is made current.
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "view_axes_fixture.h"

namespace {

// The hooks are given lambdas without captures, so the counts they bump live at namespace scope;
// SetUp zeroes them, or one test's calls would show up in the next.
int gPauses = 0;
int gPointerShapes = 0;
int gRenderDrops = 0;
int gTransferResets = 0;

class EditorModes : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        gPauses = gPointerShapes = gRenderDrops = gTransferResets = 0;
        gZelAudioHooks.pauseAtCurrentPosition = [] { ++gPauses; };
        gViewHooks.choosePointerShape = [] { ++gPointerShapes; };
        // Every drop a test here provokes must ask for note -1 and not for a single note; a drop
        // that names one note fails whichever test is running.
        gViewHooks.invalidateNoteRenders = [](int32_t note, bool) {
            EXPECT_EQ(note, -1);
            ++gRenderDrops;
        };
        gDocumentEditingHooks.resetTransfer = [](bool) { ++gTransferResets; };
    }
    // The tool mode is a global that outlives the test, and the transfer test ends in kToolJoin,
    // so kToolMove is put back here.
    void TearDown() override {
        gToolMode = kToolMove;
        ViewAxesTest::TearDown();
    }
    // A handle above 10: the main window exists (no title is set through it here).
    static void pretendWindow() { gMainWindow = 11; }
};

// With the link flag set, a request for 2 ends as 1 while there is no window and as 3 (2 | 1) once
// there is one. Repeating the request changes nothing, since 3 | 2 is still 3.
TEST_F(EditorModes, PlaybackModeFollowsTheTracksLinkFlagAndTheOrRule) {
    const int32_t t = addTrack();
    gTracks[t].trackFlags |= kTrackFlagLinkWithoutFrames;
    gPlaybackMode = 2;
    setPlaybackMode(2, false);   // before the main window exists
    EXPECT_EQ(gPlaybackMode, 1);
    gPlaybackMode = 2;
    pretendWindow();
    setPlaybackMode(2, false);
    EXPECT_EQ(gPlaybackMode, 3);
    EXPECT_EQ(gPlaybackModeAsked.load(), 1);
    setPlaybackMode(2, false);   // once 3, it stays 3
    EXPECT_EQ(gPlaybackMode, 3);
    setPlaybackMode(1, true);    // quiet does nothing
    EXPECT_EQ(gPlaybackMode, 3);
    // Four calls were made and the quiet one does not pause, which leaves three. The call made
    // before the window existed is among them.
    EXPECT_EQ(gPauses, 3);   // every change that is not quiet, nothing playing
}

TEST_F(EditorModes, SameModeStillRunsThePauseAndPointerTail) {
    addTrack();
    pretendWindow();
    gPlaybackMode = 2;
    // Zeroed so that the check below shows that asking for the mode already set leaves it
    // untouched, although the pause and the pointer shape still follow.
    gPlaybackModeAsked = 0;
    setPlaybackMode(2, false);
    EXPECT_EQ(gPlaybackMode, 2);
    EXPECT_EQ(gPlaybackModeAsked.load(), 0);
    EXPECT_EQ(gPauses, 1);
    EXPECT_EQ(gPointerShapes, 1);
    // A pending arrow is shown once instead of a chosen shape.
    gArrowPending = 1;
    // A fresh host is taken after the first call, so the calls it records come from the second one
    // alone.
    HeadlessUiHost& host = freshUiHost();
    setPlaybackMode(2, false);
    EXPECT_EQ(gPointerShapes, 1);
    EXPECT_EQ(gArrowPending.load(), 0);
    ASSERT_FALSE(host.calls().empty());
    EXPECT_EQ(host.calls().back().cursor, UiCursor::Arrow);
}

TEST_F(EditorModes, UnpitchedToolReloadsTheZelsUnpitchedRangeAndDropsRenders) {
    const int32_t row = newZel();
    activateZel(row, 0, false);
    // The tool is written directly, because setToolMode would already reload the range and drop
    // renders. The same setter keeps one range per kind of tool: 150 to 9000 Hz for the unpitched
    // tool, 60 to 1500 Hz for the others.
    gToolMode = kToolUnpitched;
    setZelFrequencyRange(150.0f, 9000.0f, -1, -1);
    gToolMode = kToolMove;
    setZelFrequencyRange(60.0f, 1500.0f, -1, -1);
    gViewLowFreq = 60.0f;
    gViewHighFreq = 1500.0f;
    gRenderDrops = 0;
    setToolMode(kToolDrawPitch, 0);   // 4 to 8: neither reload nor drop
    EXPECT_EQ(gViewLowFreq, 60.0f);
    EXPECT_EQ(gRenderDrops, 0);
    setToolMode(kToolUnpitched, 0);
    EXPECT_EQ(gToolMode.load(), kToolUnpitched);
    EXPECT_EQ(gViewLowFreq, 150.0f);
    EXPECT_EQ(gViewHighFreq, 9000.0f);
    // The pitch bounds must move along with the frequencies: 440 Hz is 69 and an octave is 12, so
    // 150 Hz gives about 50.37 and 9000 Hz about 121.25.
    EXPECT_NEAR(gViewLowPitch, 12.0 * std::log2(150.0 / 440.0) + 69.0, 1e-4);
    EXPECT_NEAR(gViewHighPitch, 12.0 * std::log2(9000.0 / 440.0) + 69.0, 1e-4);
    EXPECT_EQ(gRenderDrops, 1);
    setToolMode(kToolMove, 0);   // and back to the pitched pair
    EXPECT_EQ(gViewLowFreq, 60.0f);
    EXPECT_EQ(gViewHighFreq, 1500.0f);
    EXPECT_EQ(gRenderDrops, 2);
    // One shape for each of the three setToolMode calls, including the one that neither reloaded
    // nor dropped. This count was not zeroed after the setup, so the setup must not choose a shape
    // either.
    EXPECT_EQ(gPointerShapes, 3);
}

// Choosing the transfer tool again while it is active keeps its state; only the change to another
// tool resets it, and just once.
TEST_F(EditorModes, LeavingTheTransferToolClearsItsStateFirst) {
    gToolMode = kToolTransfer;
    setToolMode(kToolTransfer, 0);
    EXPECT_EQ(gTransferResets, 0);
    setToolMode(kToolJoin, 0);
    EXPECT_EQ(gTransferResets, 1);
    EXPECT_EQ(gToolMode.load(), kToolJoin);
}

TEST_F(EditorModes, ResetDisplayFlagsSetsOrAddsTheLogAxis) {
    gDisplayFlags = kDisplayScaleAxis;
    resetDisplayFlags(kDisplayScaleAxis, true);
    EXPECT_EQ(gDisplayFlags, kDisplayScaleAxis);
    resetDisplayFlags(kDisplayScaleAxis, false);   // no window: 0x20
    EXPECT_EQ(gDisplayFlags, kDisplayLogAxis);
    // The call before left only the log axis, so the scale axis is set again to show that it now
    // survives beside the added flag.
    gDisplayFlags = kDisplayScaleAxis;
    pretendWindow();
    resetDisplayFlags(0, false);
    EXPECT_EQ(gDisplayFlags, kDisplayScaleAxis | kDisplayLogAxis);
}

TEST_F(EditorModes, FocusChangesShowTheArrow) {
    HeadlessUiHost& host = freshUiHost();
    onEditorFocusGained();
    onEditorFocusLost();
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].cursor, UiCursor::Arrow);
    EXPECT_EQ(calls[1].kind, HeadlessUiHost::Call::Cursor);
}

TEST_F(EditorModes, WindowTitleFollowsTheShellsTitleExceptWhileCaptureIsBusy) {
    // SDL picks its video driver when the video subsystem starts, so the variable has to be set
    // before that; the offscreen driver needs no display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("start", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gMainWindow = reinterpret_cast<WindowHandle>(window);
    const std::string title = utf16ToUtf8(mainWindowTitleText());
    EXPECT_EQ(title.rfind("Zelt", 0), 0u);
    const int32_t row = newZel();
    activateZel(row, 0, false);
    trackWithAudio(30.0);
    gCurrentTrack = gZelList[row].slot;
    // A marker title: each step below writes it first, so finding the real title afterwards proves
    // that this very step set it, and finding the marker proves that it did not.
    SDL_SetWindowTitle(window, "stale");
    markDocumentModified(false, -1);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), title);
    SDL_SetWindowTitle(window, "stale");
    ASSERT_TRUE(setTimeZoom(2.0, true));
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), title);
    SDL_SetWindowTitle(window, "stale");
    gRecording = true;
    markDocumentModified(false, -1);
    gRecording = false;
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), "stale");
    // Handles of 9 or less are no windows.
    gMainWindow = 9;
    // Nothing is compared here: 9 is no valid window pointer, so the call has to return without
    // handing it to SDL.
    updateMainWindowTitle(nullptr);
    // Cleared before the window is destroyed, so that no later title update reaches a dead window.
    gMainWindow = 0;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(EditorModes, ActivatingAZelRestoresItsZoomScrollAndRangeForTheAxis) {
    const int32_t first = newZel();
    const int32_t second = newZel();
    activateZel(first, 0, false);
    gTracks[gCurrentTrack].framePeriod = 1.0 / 64.0;
    gTracks[gCurrentTrack].frameCount = 64 * 300;
    gScrollXMax = 1000000;
    ASSERT_TRUE(setTimeZoom(2.0, true));
    // Scroll is in pixels, 32 per second at zoom 1, so 10 * 2 * 32 = 640. It is written to the
    // global alone, so it can come back later only if switching to the other Zel stores it.
    gScrollX = 640.0f;   // 10 s at zoom 2
    setZelFrequencyRange(100.0f, 1600.0f, -1, -1);
    gViewLowFreq = 100.0f;
    gViewHighFreq = 1600.0f;

    // The second Zel gets a different zoom, scroll and range, so that values left over from it
    // cannot pass for the first one's restored values.
    activateZel(second, 0, false);
    ASSERT_TRUE(setTimeZoom(8.0, true));
    gScrollX = 0.0f;
    setZelFrequencyRange(40.0f, 800.0f, -1, -1);
    gViewLowFreq = 40.0f;
    gViewHighFreq = 800.0f;

    activateZel(first, 0, false);
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 2.0f);
    EXPECT_FLOAT_EQ(gScrollX, 640.0f);
    EXPECT_FLOAT_EQ(gViewLowFreq, 100.0f);
    EXPECT_FLOAT_EQ(gViewHighFreq, 1600.0f);
    // The axis and the time at the left edge are computed from the restored globals: 640 / (2 *
    // 32) gives 10 s again.
    const PitchAxis a = axis();
    EXPECT_FLOAT_EQ(a.lowHz, 100.0f);
    EXPECT_FLOAT_EQ(a.highHz, 1600.0f);
    EXPECT_NEAR(timeAtX(kLeftEdge), 10.0, 1e-6);

    // Switching back once more shows that the second Zel's values were kept as well while the
    // first was current.
    activateZel(second, 0, false);
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 8.0f);
    EXPECT_FLOAT_EQ(axis().lowHz, 40.0f);
    EXPECT_FLOAT_EQ(axis().highHz, 800.0f);
}

}  // namespace
