// The view's content extent and scroll limit: the limit keeps the document's
// end at the note area's right edge, also after the area changes width.

#include <gtest/gtest.h>

#include <SDL.h>

#include "view/window_placement.h"
#include "view_axes_fixture.h"

namespace {

constexpr WindowHandle kMain = 0x1000;

class WindowPlacementTest : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        gMainWindow = kMain;
        gViewExtent = ViewExtent{};
        // Note area 1,200 wide: from the pitch axis to the vertical track.
        gFrameLayout.verticalTrack.left = kLeftEdge + 1200;
    }
    void TearDown() override {
        gViewExtent = ViewExtent{};
        ViewAxesTest::TearDown();
    }
};

TEST_F(WindowPlacementTest, LimitIsExtentLessNoteAreaAndLowersScroll) {
    struct Case {
        int32_t extentRight;
        float scroll;
        int32_t limit;
        float scrollAfter;
    };
    const Case cases[] = {
        {5000, 4000.4f, 3800, 3800.0f},   // beyond the limit: lowered
        {5000, 3800.4f, 3800, 3800.4f},   // rounds to the limit: kept
        {5000, 3800.5f, 3800, 3800.0f},   // rounds half up past it: lowered
        {5000, 1234.5f, 3800, 1234.5f},   // inside: untouched
        {800, 300.0f, 0, 0.0f},           // narrower than the area: no scroll
        {800, 0.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extentRight);
        SCOPED_TRACE(c.scroll);
        gScrollX = c.scroll;
        setScrollExtent(kMain, 0, -600, c.extentRight, 0);
        EXPECT_EQ(gScrollXMax, c.limit);
        EXPECT_FLOAT_EQ(gScrollX, c.scrollAfter);
        EXPECT_EQ(gViewExtent.right, c.extentRight);
        EXPECT_EQ(gViewExtent.bottom, 600);
    }
}

TEST_F(WindowPlacementTest, ScrolledToTheEndTheEndStandsAtTheRightEdge) {
    setScrollExtent(kMain, 0, 0, 5000, 0);
    gScrollX = static_cast<float>(gScrollXMax);
    // Content x 5000 (the end) lies at the note area's right edge.
    EXPECT_EQ(viewLeftEdge() + 5000 - static_cast<int32_t>(gScrollX), noteAreaRect().right);
}

TEST_F(WindowPlacementTest, WiderNoteAreaLowersTheLimitAndKeepsTheEnd) {
    setScrollExtent(kMain, 0, 0, 5000, 0);
    gScrollX = static_cast<float>(gScrollXMax);
    gFrameLayout.verticalTrack.left += 400;   // the window grew 400 pixels
    updateScrollLimits(kMain);
    EXPECT_EQ(gScrollXMax, 3400);
    EXPECT_FLOAT_EQ(gScrollX, 3400.0f);
    EXPECT_EQ(viewLeftEdge() + 5000 - static_cast<int32_t>(gScrollX), noteAreaRect().right);
    gFrameLayout.verticalTrack.left -= 800;   // narrower: the limit grows, the scroll stays
    updateScrollLimits(kMain);
    EXPECT_EQ(gScrollXMax, 4200);
    EXPECT_FLOAT_EQ(gScrollX, 3400.0f);
}

TEST_F(WindowPlacementTest, PlaceholderAndOtherWindowsAreIgnored) {
    gScrollXMax = 77;
    gScrollX = 50.0f;
    for (const WindowHandle window : {WindowHandle{0}, WindowHandle{3}, WindowHandle{9}, WindowHandle{0x2000}}) {
        SCOPED_TRACE(window);
        setScrollExtent(window, 0, 0, 10, 0);
        updateScrollLimits(window);
        EXPECT_EQ(gScrollXMax, 77);
        EXPECT_FLOAT_EQ(gScrollX, 50.0f);
        EXPECT_EQ(gViewExtent.right, 0);
    }
}

}  // namespace

namespace {

TEST_F(WindowPlacementTest, WindowInfoOfAPlaceholderOnlyClearsTheVisibleBit) {
    WindowInfo info;
    info.width = 640;
    info.negativeHeight = -480;
    info.scrollX = 12;
    info.flags = kWindowInfoVisible | 3u;
    getViewWindowInfo(5, &info);
    EXPECT_EQ(info.flags, 3u);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.negativeHeight, -480);
    EXPECT_EQ(info.scrollX, 12);
    // Nothing is asked of a window that is not there.
    info.window = 5;
    info.flags = kWindowInfoVisible;
    const RenderRect none = invalidateContentRect(info, RenderRect{10, 10, 20, 20});
    EXPECT_EQ(none.right - none.left, 0);
}

TEST_F(WindowPlacementTest, InvalidatedRectFollowsTheScrollOrigin) {
    int32_t redraws = 0;
    static int32_t* counter = nullptr;
    counter = &redraws;
    gViewHooks.redrawMainWindow = [] { ++*counter; };
    WindowInfo info;
    info.window = kMain;
    info.scrollX = 100;
    info.negatedScrollY = -20;
    info.flags = kWindowInfoVisible;
    const RenderRect r = invalidateContentRect(info, RenderRect{150, 40, 250, 90});
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 151);   // a pixel wider for the main window
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 70);
    EXPECT_EQ(redraws, 1);
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    EXPECT_EQ(unlimitedScrollRange(&a, &b, &c), 0);
    EXPECT_EQ(a, 0x40000000);
    EXPECT_EQ(c, 0x40000000);
}

}  // namespace

namespace {

// A real (hidden) window: its title and showing; placeholders change nothing.
TEST_F(WindowPlacementTest, TitleShowingAndFrameChildrenOfRealWindows) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    SDL_Window* sdl = SDL_CreateWindow("before", 0, 0, 300, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl, nullptr) << SDL_GetError();
    const auto window = reinterpret_cast<WindowHandle>(sdl);
    setWindowTitle(window, u"Song \u00e9 - Zelt");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Song \xc3\xa9 - Zelt");
    setWindowTitle(WindowHandle{3}, u"ignored");   // a placeholder: no window, no crash

    // Shown, and the main window's limit follows the extent at once.
    gMainWindow = window;
    gViewExtent = ViewExtent{0, 0, 1500, 0};
    gScrollXMax = 0;
    showWindowAndUpdateScrollLimits(window);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN, 0u);
    EXPECT_EQ(gScrollXMax, 300);
    gMainWindow = kMain;

    // A frame child goes and its slot holds its placeholder again; a window
    // in no slot and placeholders are left alone.
    destroyFrameChild(WindowHandle{2});
    EXPECT_EQ(gFrameChildWindows[1], WindowHandle{2});
    SDL_Window* child = SDL_CreateWindow("child", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(child, nullptr);
    gFrameChildWindows[1] = reinterpret_cast<WindowHandle>(child);
    destroyFrameChild(window);   // not a frame child
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(sdl)), sdl);
    destroyFrameChild(reinterpret_cast<WindowHandle>(child));
    EXPECT_EQ(gFrameChildWindows[0], WindowHandle{1});
    EXPECT_EQ(gFrameChildWindows[1], WindowHandle{2});
    EXPECT_EQ(gFrameChildWindows[2], WindowHandle{4});

    WindowInfo info;
    info.width = 55;
    getFocusWindowInfo(&info);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.flags, ~0u);
    EXPECT_EQ(info.window, reinterpret_cast<WindowHandle>(SDL_GetKeyboardFocus()));
    SDL_DestroyWindow(sdl);
}

}  // namespace
