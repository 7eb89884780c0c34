// The view's content extent and scroll limit: the limit keeps the document's
// end at the note area's right edge, also after the area changes width.

#include <gtest/gtest.h>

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
