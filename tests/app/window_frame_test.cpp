// The window states through a seam of the test's own (no window manager),
// the frame drag, the hover target at points of the chrome, presses while the
// credits show, and the pointer shape table row by row.
#include <functional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include <SDL_image.h>

#include "render/cursor_images.h"

namespace {

// The test's window: maximised covers the work area, restored returns to
// the saved normal rectangle (as the SDL seam places its own window).
RenderRect gWindow{};
// Show commands in the order the program gave them, including those that leave gWindow unchanged.
std::vector<int32_t> gShows;
// The pointer's height on the screen as the seam reports it. Tests move it to the top edge before
// ending a drag, since the release looks at the pointer and not at the window.
int32_t gPointerScreenY = 500;
// Forty pixels shorter than the display, so a maximised window and a full-screen one have
// different rectangles.
constexpr RenderRect kWorkArea{0, 0, 1920, 1040};
constexpr RenderRect kDisplay{0, 0, 1920, 1080};

// Builds a window system out of the globals above. Placing or showing the window changes gWindow
// at once, so a test can compare rectangles right after the call.
WindowSeam testSeam() {
    WindowSeam seam;
    seam.windowRect = [](RenderRect* out) {
        *out = gWindow;
        return true;
    };
    seam.placeWindow = [](const RenderRect& r) { gWindow = r; };
    // Other commands, such as minimise, are recorded but do not move the window.
    seam.showWindow = [](int32_t command) {
        gShows.push_back(command);
        if (command == kShowMaximised) {
            gWindow = kWorkArea;
        } else if (command == kShowRestore) {
            // Read at the moment of the restore, so the rectangle is right only if the program
            // saved it before it enlarged the window.
            gWindow = gSavedNormalRect;
        }
    };
    seam.workArea = [](RenderRect* out) {
        *out = kWorkArea;
        return true;
    };
    seam.displayNearestPointer = [](RenderRect* out) {
        *out = kDisplay;
        return true;
    };
    // The column is fixed at 700, as the tests vary just the height.
    seam.pointerPosition = [](int32_t* x, int32_t* y) {
        *x = 700;
        *y = gPointerScreenY;
        return true;
    };
    return seam;
}

bool same(const RenderRect& a, const RenderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Spells a rectangle out for failure messages.
std::string text(const RenderRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Starts each test with a normal 1100 by 800 window on the test seam and a layout for a 1280 by
// 800 client area. The two sizes are independent: drags act on gWindow, while hover points refer
// to the layout.
class WindowFrame : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        resetFrameState();
        // Installed before setWindowState below, so that state changes go to the test's window and
        // not to a real one.
        gWindowSeam = testSeam();
        gWindow = RenderRect{100, 100, 1200, 900};
        gSavedNormalRect = gWindow;
        gShows.clear();
        gPointerScreenY = 500;
        // The states used throughout are 1 for normal, 2 for maximised and 3 for full screen.
        setWindowState(1);
        // At this zoom a second is 128 pixels wide, the factor behind the positions and scroll
        // distances below.
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gViewLowPitch = 24.0f;
        gViewHighPitch = 97.0f;
        gToolMode = 4;
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
    void TearDown() override {
        // A drag that a failed assertion left running is ended while the test seam is still in
        // place.
        endFrameDrag();
        gWindowSeam = WindowSeam{};
        resetFrameState();
        gTrackCount = 0;
        gCurrentTrack = 0;
        gWindowState = 1;
        gToolMode = 4;
        ShellTest::TearDown();
    }
    // One track of 6000 frames of 0.01 s, which makes 60 s.
    static void makeDocument() {
        gTrackCount = 1;
        gCurrentTrack = 0;
        gTracks[0].framePeriod = 0.01;
        gTracks[0].frameCount = 6000;   // 60 s
    }
    // Puts a single loaded Zel with the given loop, in seconds, in the list and makes it current.
    // It can be called repeatedly, as it frees the earlier list first.
    static void makeZel(float loopStart, float loopEnd) {
        const int32_t track = gCurrentTrack;
        freeZelList();   // the entry an earlier call made; it forgets the current track
        // Put back after freeZelList, or the new Zel would stand beside a document that is no
        // longer current.
        gCurrentTrack = track;
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        gZelList[0].slot = 0;
        gZelList[0].loopStart = loopStart;
        gZelList[0].loopEnd = loopEnd;
        gCurrentZelRow = 0;
    }
    // Does what a pointer move does to the hover flags: forget the old target, find the new one,
    // then test the window's frame. The return values are dropped because the tests read
    // gFrameHover. Clearing first keeps flags of the previous point from lingering.
    static void hover(int32_t x, int32_t y) {
        int32_t cleared = 0;
        (void)clearHoverState(&cleared);
        (void)updateHoverTarget(x, y, 3, false);
        (void)hitTestWindowFrame(x, y, 3);
    }
};

}  // namespace

TEST_F(WindowFrame, MaximiseAndRestoreRoundTrip) {
    toggleMaximised(false);
    EXPECT_EQ(gWindowState, 2);
    // The second copy of the state has to follow the first.
    EXPECT_EQ(gFrameWindowState.load(), 2);
    EXPECT_TRUE(same(gWindow, kWorkArea));
    toggleMaximised(false);
    EXPECT_EQ(gWindowState, 1);
    EXPECT_TRUE(same(gWindow, RenderRect{100, 100, 1200, 900})) << text(gWindow);
    // The restored rectangle and state must also reach the values kept for the next run, not just
    // the window.
    EXPECT_EQ(gShellSettings.mainWindowPlacement.normalRight, 1200);
    EXPECT_EQ(gStatusValues.windowState, 1u);
}

// Walks through 1, 3, 2, 3 and 1. Leaving full screen by its own button leads to maximised even
// though the window was normal before.
TEST_F(WindowFrame, FullScreenButtonOfAFullScreenWindowGivesMaximised) {
    toggleFullScreen(false);
    EXPECT_EQ(gWindowState, 3);
    // The whole display, including the 40 rows that the work area leaves out.
    EXPECT_TRUE(same(gWindow, kDisplay));
    EXPECT_TRUE(isFullScreenPlacement());
    toggleFullScreen(false);
    EXPECT_EQ(gWindowState, 2);
    EXPECT_TRUE(same(gWindow, kWorkArea));
    // The maximise button of a full-screen window restores the normal placement.
    toggleFullScreen(false);
    toggleMaximised(false);
    EXPECT_EQ(gWindowState, 1);
    EXPECT_TRUE(same(gWindow, RenderRect{100, 100, 1200, 900})) << text(gWindow);
}

TEST_F(WindowFrame, StoredStatesRestore) {
    struct Case {
        uint32_t stored;
        int32_t state;
    };
    // The stored value is unsigned and may be anything. 1, 2 and 3 are taken as they are; 0, 4 and
    // 0xFFFFFFFF fall back to the normal state.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 1}, Case{0xFFFFFFFF, 1}}) {
        // The case before may have enlarged the window, so each one starts from the same
        // rectangle.
        gWindow = RenderRect{100, 100, 1200, 900};
        gStatusValues.windowState = c.stored;
        restoreWindowState();
        EXPECT_EQ(gWindowState, c.state) << c.stored;
    }
}

TEST_F(WindowFrame, CaptionDragOfAMaximisedWindowRestoresFirstAndKeepsTheOffset) {
    toggleMaximised(false);
    // Stands in for a hover over the caption; beginWindowDrag picks the kind of drag from these
    // flags.
    gFrameHover.caption = true;
    beginWindowDrag();
    EXPECT_EQ(frameDragKind(), 4);
    // The first move is spent on restoring: the window returns to its saved place, and 30, 10
    // becomes the point from which further movement counts.
    dragWindowFrame(30, 10);
    EXPECT_EQ(gWindowState, 1);
    EXPECT_TRUE(same(gWindow, RenderRect{100, 100, 1200, 900})) << text(gWindow);
    // Offsets are measured from the press. 80 - 30 and 40 - 10 leave a shift of 50 and 30, which
    // takes 100, 100 to 150, 130.
    dragWindowFrame(80, 40);
    EXPECT_TRUE(same(gWindow, RenderRect{150, 130, 1250, 930})) << text(gWindow);
}

TEST_F(WindowFrame, MovesStopFourPixelsBeforeTheWorkAreasEdge) {
    gFrameHover.caption = true;
    beginWindowDrag();
    // Far beyond the work area, so both axes reach their limit: left stops at 1916 and top at
    // 1036.
    dragWindowFrame(5000, 5000);
    EXPECT_EQ(gWindow.left, 1920 - 4);
    EXPECT_EQ(gWindow.top, 1040 - 4);
    // The limit shifts the window; it must not squeeze its width.
    EXPECT_EQ(gWindow.right - gWindow.left, 1100);
}

TEST_F(WindowFrame, ResizingKeepsTheMinimumSize) {
    struct Case {
        FrameEdge edge;
        int32_t dx;
        int32_t dy;
        RenderRect expected;
    };
    // The minimum is 960 by 720, and the edge opposite the dragged one never moves. Left plus 200
    // would be 300, but 1200 - 960 stops it at 240; right minus 500 stops at 100 + 960 = 1060. Top
    // stops at 900 - 720 = 180, and bottom at 100 + 720 = 820.
    const Case cases[] = {
        {kEdgeLeft, 200, 0, {240, 100, 1200, 900}},   // 960 wide, the right edge stays
        {kEdgeLeft, -50, 0, {50, 100, 1200, 900}},
        {kEdgeRight, -500, 0, {100, 100, 1060, 900}},
        {kEdgeTop, 0, 300, {100, 180, 1200, 900}},    // 720 high
        {kEdgeBottom, 0, -300, {100, 100, 1200, 820}},
    };
    for (const Case& c : cases) {
        gWindow = RenderRect{100, 100, 1200, 900};
        // Clears the edge of the case before; two edges set together would mean a corner.
        clearFrameHover(false);
        gFrameHover.edges[c.edge] = true;
        // Called once the rectangle and the edge are set, since the drag starts from both.
        beginWindowDrag();
        dragWindowFrame(c.dx, c.dy);
        EXPECT_TRUE(same(gWindow, c.expected)) << c.edge << ": " << text(gWindow);
        // Ends the drag without the release handling of finishWindowDrag, which could maximise or
        // stretch the window.
        endFrameDrag();
    }
}

TEST_F(WindowFrame, ReleaseAtTheWorkAreasTopMaximisesOrStretches) {
    gFrameHover.caption = true;
    beginWindowDrag();
    dragWindowFrame(0, -100);
    // Changed just before the release, because the pointer's height at that moment decides the
    // outcome.
    gPointerScreenY = kWorkArea.top;
    finishWindowDrag();
    EXPECT_EQ(gWindowState, 2);
    // Kind 0 means that no drag is running.
    EXPECT_EQ(frameDragKind(), 0);

    // Back to the normal state, so the second half starts from the 1100 pixel wide window.
    toggleMaximised(false);
    clearFrameHover(false);
    gFrameHover.edges[kEdgeTop] = true;
    // The press happens away from the top; the pointer reaches the edge afterwards.
    gPointerScreenY = 300;
    beginWindowDrag();
    gPointerScreenY = kWorkArea.top;
    finishWindowDrag();
    // A stretched window takes the full height of the work area but stays in the normal state and
    // keeps its width.
    EXPECT_EQ(gWindowState, 1);
    EXPECT_EQ(gWindow.top, kWorkArea.top);
    EXPECT_EQ(gWindow.bottom, kWorkArea.bottom);
    EXPECT_EQ(gWindow.right - gWindow.left, 1100);
}

TEST_F(WindowFrame, HoverFlagsAndScrollParts) {
    makeDocument();
    makeZel(2.0f, 5.0f);
    // Shows 9.4 of the 60 s, so the horizontal thumb is shorter than its track and there is track
    // to the right of it.
    setShownTimeRange(0.0f, 9.4f);
    ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    const RenderRect thumb = gFrameLayout.horizontalThumb;
    ASSERT_GE(thumb.right - thumb.left, 48);
    // Halfway down the track, so the row does not depend on the track's exact height.
    const int32_t trackY = (gFrameLayout.horizontalTrack.top + gFrameLayout.horizontalTrack.bottom) / 2;
    // Time 0 is drawn at the right edge of the pitch axis while the scroll is 0, so a time t lies
    // at noteLeft + 128 t.
    const int32_t noteLeft = gPitchAxisRect.right;

    hover(thumb.left + 5, trackY);
    // Part 1 is the thumb, and part 3 is the track after it.
    EXPECT_EQ(gFrameHover.horizontalPart.load(), 1);
    hover(thumb.right + 100, trackY);
    EXPECT_EQ(gFrameHover.horizontalPart.load(), 3);
    hover(1260, 400);
    EXPECT_EQ(gFrameHover.verticalPart.load(), 1);   // the whole range is shown
    hover(1250, 10);
    EXPECT_TRUE(gFrameHover.caption.load());
    // The buttons lie inside the caption, so both flags are set at once.
    EXPECT_TRUE(gFrameHover.buttons[kButtonClose].load());
    EXPECT_FALSE(gFrameHover.buttons[kButtonMinimise].load());
    hover(30, 300);
    EXPECT_TRUE(gFrameHover.pitchAxis.load());
    // Ten pixels above row 101 is the ruler; thirty above it, used further down, is the loop band.
    hover(600, 101 - 10);
    EXPECT_TRUE(gFrameHover.ruler.load());
    // The time under the pointer is its distance from the note area's left edge, plus one pixel,
    // divided by 128.
    EXPECT_NEAR(gFrameHover.pointerTime.load(), (600.0f - noteLeft + 1.0f) / 128.0f, 1e-4f);
    // The loop starts at 2 s, 256 pixels into the note area.
    hover(noteLeft + 2 * 128, 101 - 30);
    EXPECT_TRUE(gFrameHover.loopBand.load());
    EXPECT_TRUE(gFrameHover.loopStart.load());
    // Three pixels past the end at 5 s still count as the end handle.
    hover(noteLeft + 5 * 128 + 3, 101 - 30);
    EXPECT_TRUE(gFrameHover.loopEnd.load());
    // 3 s lies between the two handles, so the loop is taken as a whole.
    hover(noteLeft + 3 * 128, 101 - 30);
    EXPECT_TRUE(gFrameHover.loopWhole.load());
    hover(600, 765);
    EXPECT_TRUE(gFrameHover.bottomStrip.load());
    // The bottom strip also counts as ruler.
    EXPECT_TRUE(gFrameHover.ruler.load());
    hover(600, 400);
    // Moving into the notes must drop the flag that the previous point set.
    EXPECT_FALSE(gFrameHover.ruler.load());
    EXPECT_FALSE(gFrameHover.openPrompt.load());   // a document is open
}

// The prompts share the empty note area, record on the left and open on the right, and never
// answer for the same point.
TEST_F(WindowFrame, PromptsAreHoveredWithoutADocument) {
    hover(700, 400);
    EXPECT_TRUE(gFrameHover.openPrompt.load());
    EXPECT_FALSE(gFrameHover.recordPrompt.load());
    hover(580, 400);
    EXPECT_TRUE(gFrameHover.recordPrompt.load());
    EXPECT_FALSE(gFrameHover.openPrompt.load());
}

TEST_F(WindowFrame, APressWhileTheCreditsShowOnlyClosesThem) {
    // Closing the program would ask this hook, so an empty event list at the end shows that the
    // press went no further than the credits.
    RECORD_HOOK_ANSWER(gAppDocumentHooks.saveAllModified, "save", true);
    hover(1250, 10);   // over the close button
    // Set after the hover, so the close button is already marked when the credits appear.
    gCreditsShownAt = clockCentiseconds();
    EXPECT_TRUE(updateHoverTarget(600, 400, 3, false));
    EXPECT_TRUE(onMainWindowButton(1250, 10, false, false, 3));
    // -1 means that the credits are not shown.
    EXPECT_EQ(gCreditsShownAt.load(), -1);
    EXPECT_TRUE(shellEvents().empty());
    EXPECT_EQ(gWindowState, 1);
}

TEST_F(WindowFrame, CaptionButtonsChangeTheState) {
    // The buttons are 46 pixels apart. Going left from close at 1250 come full screen at 1204,
    // maximise at 1158 and minimise at 1112.
    hover(1250 - 46, 10);   // full screen
    EXPECT_TRUE(onMainWindowButton(1250 - 46, 10, false, false, 3));
    EXPECT_EQ(gWindowState, 3);
    // Laid out again for the same size, so the next button is hit where this test expects it after
    // the state change.
    layoutWindowFrameForSize(1280, 800);
    hover(1250 - 92, 10);   // maximise / restore
    EXPECT_TRUE(onMainWindowButton(1250 - 92, 10, false, false, 3));
    // From full screen this button goes straight to the normal state, not to maximised.
    EXPECT_EQ(gWindowState, 1);
    hover(1250 - 138, 10);  // minimise
    EXPECT_TRUE(onMainWindowButton(1250 - 138, 10, false, false, 3));
    // Checked by the command, as the seam leaves the window's rectangle alone when minimising.
    EXPECT_EQ(gShows.back(), kShowMinimised);
}

TEST_F(WindowFrame, PointerShapesFollowTheTable) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        // False means that the pointer is left as it is; the cursor and the numbers of such a row
        // are not compared.
        bool change;
        UiCursor cursor;
        // 0 stands for a shape without a program image.
        int32_t small;   // cursor numbers at scale 1 and 1.5
        int32_t large;
    };
    // Static, so that the lambdas can read and set them without a capture. The loop below resets
    // them before each row.
    static int32_t handleKind = 0;
    // -1 means that the side panels ask for no shape of their own; other values are UiCursor
    // numbers.
    static int32_t panelPointer = -1;
    static bool menuOpen = false;
    static bool scriptView = false;
    static bool pending = false;
    gAppFrameHooks.effectHandleKind = [] { return handleKind; };
    gAppFrameHooks.sidePanelsPointer = [] { return panelPointer; };
    gAppFrameHooks.menuOpenOrHovered = [] { return menuOpen; };
    gAppFrameHooks.scriptHoldsView = [] { return scriptView; };
    gAppFrameHooks.pendingCommand = [] { return pending; };
    // Sets the four flags together, so a row states its whole edge combination.
    const auto edges = [](bool l, bool r, bool t, bool b) {
        gFrameHover.edges[kEdgeLeft] = l;
        gFrameHover.edges[kEdgeRight] = r;
        gFrameHover.edges[kEdgeTop] = t;
        gFrameHover.edges[kEdgeBottom] = b;
    };
    // Many rows set two conditions to show which one wins. Tool mode 8 alone gives DrawPitch, so
    // an Arrow in a row that sets it proves that the other condition is decided first. Likewise an
    // open menu beats the pitch axis, and the credits beat the ruler.
    const std::vector<Row> rows = {
        {"menu open", [] { menuOpen = true; gFrameHover.pitchAxis = true; }, true, UiCursor::Arrow, 0, 0},
        {"credits", [] { gCreditsShownAt = 5; gFrameHover.ruler = true; }, true, UiCursor::Arrow, 0, 0},
        {"handle left the band", [] { gFrameHover.loopStart = true; }, false, UiCursor::Arrow, 0, 0},
        {"whole loop", [] { gFrameHover.loopBand = gFrameHover.loopWhole = true; }, true, UiCursor::SizeWE, 0, 0},
        {"loop start", [] { gFrameHover.loopBand = gFrameHover.loopStart = true; }, true, UiCursor::LoopHandle, 682,
         681},
        {"end of a valid loop", [] { gFrameHover.loopBand = gFrameHover.loopEnd = true; }, true,
         UiCursor::LoopHandle, 682, 681},
        {"end of an invalid loop",
         [] {
             // The loop starts at 2 s, so an end at 1 s makes it invalid, and the handle loses its
             // own shape.
             gZelList[0].loopEnd = 1.0f;
             gFrameHover.loopBand = gFrameHover.loopEnd = true;
         },
         true, UiCursor::LoopBand, 684, 683},
        {"loop band", [] { gFrameHover.loopBand = true; }, true, UiCursor::LoopBand, 684, 683},
        {"side panels", [] { panelPointer = static_cast<int32_t>(UiCursor::Hand); }, true, UiCursor::Hand, 0, 0},
        {"pitch axis", [] { gFrameHover.pitchAxis = true; }, true, UiCursor::PitchAxis, 579, 585},
        {"ruler", [] { gFrameHover.ruler = true; }, true, UiCursor::Ruler, 578, 584},
        {"menu strip", [] { gFrameHover.menuStrip = true; }, true, UiCursor::Arrow, 0, 0},
        {"handle kind 1", [] { handleKind = 1; }, true, UiCursor::SizeNS, 0, 0},
        {"handle kind 4", [] { handleKind = 4; }, true, UiCursor::SizeWE, 0, 0},
        {"handle kind 7", [] { handleKind = 7; }, true, UiCursor::Arrow, 0, 0},
        {"scroll part", [] { gFrameHover.verticalPart = 2; gToolMode = 8; }, true, UiCursor::Arrow, 0, 0},
        {"left and top", [&] { edges(true, false, true, false); }, true, UiCursor::SizeNWSE, 0, 0},
        {"right and bottom", [&] { edges(false, true, false, true); }, true, UiCursor::SizeNWSE, 0, 0},
        {"left and bottom", [&] { edges(true, false, false, true); }, true, UiCursor::SizeNESW, 0, 0},
        {"right and top", [&] { edges(false, true, true, false); }, true, UiCursor::SizeNESW, 0, 0},
        {"left", [&] { edges(true, false, false, false); }, true, UiCursor::SizeWE, 0, 0},
        {"bottom", [&] { edges(false, false, false, true); }, true, UiCursor::SizeNS, 0, 0},
        {"caption button", [] { gFrameHover.buttons[kButtonClose] = true; gToolMode = 8; }, true, UiCursor::Arrow, 0, 0},
        {"bottom ruler without a bar line", [] { gFrameHover.bottomStrip = true; gToolMode = 8; }, true,
         UiCursor::Arrow, 0, 0},
        {"no current Zel", [] { gCurrentZelRow = -1; gToolMode = 8; }, true, UiCursor::Arrow, 0, 0},
        {"script holds the view", [] { scriptView = true; gToolMode = 8; }, true, UiCursor::ScriptPointer, 571, 583},
        {"pending command", [] { pending = true; gToolMode = 8; }, true, UiCursor::PendingCommand, 148, 148},
        {"bar line", [] { gFrameHover.barLine = 3; gToolMode = 8; }, true, UiCursor::SizeWE, 0, 0},
        {"draw pitch", [] { gToolMode = 8; }, true, UiCursor::DrawPitch, 662, 661},
        {"frequency", [] { gToolMode = 64; }, true, UiCursor::FrequencyTool, 664, 663},
        {"join", [] { gToolMode = 128; }, true, UiCursor::JoinTool, 668, 667},
        {"split", [] { gToolMode = 256; }, true, UiCursor::SplitTool, 666, 665},
        {"move", [] { gToolMode = 4; }, true, UiCursor::Arrow, 0, 0},
        {"tool 1024", [] { gToolMode = 1024; }, true, UiCursor::Arrow, 0, 0},
        {"transfer tool", [] { gToolMode = 512; }, false, UiCursor::Arrow, 0, 0},
    };
    makeDocument();
    for (const Row& row : rows) {
        // Built anew for each row, because some rows change the loop's end or the current Zel row.
        makeZel(2.0f, 5.0f);
        clearFrameHover(false);
        gCreditsShownAt = -1;
        handleKind = 0;
        panelPointer = -1;
        menuOpen = scriptView = pending = false;
        gToolMode = 4;
        // Runs after the resets, so the row's condition is the only departure from the idle state.
        row.setup();
        const PointerChoice choice = pointerShapeFor();
        EXPECT_EQ(choice.change, row.change) << row.name;
        if (row.change) {
            EXPECT_EQ(choice.cursor, row.cursor) << row.name;
            EXPECT_EQ(pointerResource(choice.cursor, 1.0f), row.small) << row.name;
            // At scale 1.5 a program shape switches to its larger image, for example 682 to 681
            // for the loop handle.
            EXPECT_EQ(pointerResource(choice.cursor, 1.5f), row.large) << row.name;
        }
    }
}

TEST_F(WindowFrame, ChosenPointerReachesTheUiHost) {
    makeDocument();
    makeZel(2.0f, 5.0f);
    // A fresh host starts with an empty call list, so the count below belongs to this test.
    HeadlessUiHost& host = freshUiHost();
    gToolMode = 256;
    choosePointerShape();
    // The transfer tool asks for no change, so the split pointer set before it stays.
    gToolMode = 512;
    choosePointerShape();   // unchanged: nothing set
    const auto calls = host.calls();
    // Must hold before the first call is read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::Cursor);
    EXPECT_EQ(calls[0].cursor, UiCursor::SplitTool);
}

TEST_F(WindowFrame, ThumbDragScrollsByTheTracksShare) {
    makeDocument();
    makeZel(-1.0f, -1.0f);
    gZelList[0].scrollTime = 0.0f;
    beginScrollThumbDrag();
    // The thumb's travel is the track's width less 4 pixels.
    const int32_t track = gFrameLayout.horizontalTrack.right - gFrameLayout.horizontalTrack.left - 4;
    dragScrollThumb(track / 4, false);
    // The document is 60 * 128 = 7680 pixels wide, so a quarter of the travel scrolls 1920 pixels,
    // or 15 s. The Zel keeps the same position in seconds.
    EXPECT_NEAR(gScrollX, 60.0f * 128.0f / 4.0f, 1.0f);
    EXPECT_NEAR(gZelList[0].scrollTime, 15.0f, 0.01f);
    // Distances far beyond the track stop at the document's end, 7680, and below at 0.
    dragScrollThumb(100000, true);
    EXPECT_FLOAT_EQ(gScrollX, 60.0f * 128.0f);
    dragScrollThumb(-100000, false);
    EXPECT_FLOAT_EQ(gScrollX, 0.0f);
}

TEST_F(WindowFrame, ProgramPointersAreImagesWithHotspots) {
    SdlSession sdl;
    initFolders();
    // The shapes that come with images of their own. System shapes have none, as the last check
    // shows for SizeNWSE.
    for (const UiCursor cursor : {UiCursor::PendingCommand, UiCursor::ScriptPointer, UiCursor::Ruler,
                                  UiCursor::PitchAxis, UiCursor::DrawPitch, UiCursor::FrequencyTool,
                                  UiCursor::JoinTool, UiCursor::SplitTool, UiCursor::LoopHandle,
                                  UiCursor::LoopBand}) {
        for (const float scale : {1.0f, 1.5f}) {
            const CursorImage* image = cursorImageOf(cursor, scale);
            ASSERT_NE(image, nullptr) << static_cast<int>(cursor);
            // The image table and the pointer table must name the same number, or the shape chosen
            // would differ from the one drawn.
            EXPECT_EQ(image->number, pointerResource(cursor, scale));
            EXPECT_GE(image->hotX, 0);
            // The hotspot has to lie inside the image.
            EXPECT_LT(image->hotX, image->size);
            EXPECT_LT(image->hotY, image->size);
            char16_t name[64];
            char16_t path[kMaxPath];
            // LoopHandle at scale 1, for example, becomes Cursors/Cursor682.png.
            formatWide(name, 64, u"Cursors/Cursor%d.png", image->number);
            ASSERT_TRUE(resourcePath(path, name));
            SDL_Surface* surface = IMG_Load(utf16ToUtf8(path).c_str());
            ASSERT_NE(surface, nullptr) << image->number << ": " << IMG_GetError();
            // The images are square, so one size serves for both sides.
            EXPECT_EQ(surface->w, image->size);
            EXPECT_EQ(surface->h, image->size);
            SDL_FreeSurface(surface);
            // The offscreen driver has no pointers; any other makes one.
            gDisplayScaleX = scale;
            SDL_Cursor* made = makeProgramCursor(cursor);
            // A missing pointer is accepted just when SDL reports that the driver does not support
            // it; another error, such as an unreadable image, fails the test.
            if (made == nullptr) {
                EXPECT_NE(std::string(SDL_GetError()).find("not currently supported"), std::string::npos);
            }
            // SDL ignores a null pointer here, so the case without a pointer needs no branch.
            SDL_FreeCursor(made);
        }
    }
    // The scale is a global that later tests read, so it goes back to 1.
    gDisplayScaleX = 1.0f;
    EXPECT_EQ(cursorImageOf(UiCursor::SizeNWSE, 1.0f), nullptr);
}
