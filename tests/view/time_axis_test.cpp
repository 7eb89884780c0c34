// The time axis: seconds to pixels and back, zooming about the pointer or the
// middle, fitting, scrolling a time into view, beat grids and meter colours.
#include <cmath>
#include <limits>
#include <vector>

#include "view_axes_fixture.h"

namespace {

// Checks the view's axis functions against arithmetic done in the tests. The scroll and zoom cases
// rest on one mapping, x = 42 + seconds * zoom * 32 - scroll, so the fixture's zoom of 4 gives 128
// pixels a second. The functions read the track, gTimeZoom and gScrollX as shared state, so a test
// sets these before it calls. The beat grid tests fill an array of the caller's and look up beats
// in it, while the meter colours depend on their arguments alone.
class TimeAxis : public ViewAxesTest {};

TEST_F(TimeAxis, TimeToPixelAndBackStaysWithinHalfAPixel) {
    for (float zoom : {0.01f, 0.1f, 1.0f, 4.0f, 17.3f, 48.0f}) {
        for (float scroll : {0.0f, 123.5f, 9000.25f}) {
            gTimeZoom = zoom;
            gScrollX = scroll;
            for (double seconds : {0.0, 0.37, 12.5, 600.0, 3599.99}) {
                SCOPED_TRACE(testing::Message() << "zoom " << zoom << " scroll " << scroll << " t " << seconds);
                const double x = timeToX(seconds);
                EXPECT_NEAR(x, kLeftEdge + seconds * zoom * 32.0 - scroll, 1e-6 * std::max(1.0, std::fabs(x)));
                // The error in seconds is turned back into pixels, so one bound serves all zooms:
                // half a pixel is about 1.6 s at zoom 0.01 but under 4 ms at zoom 4.
                EXPECT_LE(std::fabs(timeAtX(x) - seconds) * zoom * 32.0, 0.5);
            }
        }
    }
}

TEST_F(TimeAxis, ZoomKeepsTheTimeUnderThePointer) {
    trackWithAudio(600.0);
    gScrollX = 1000.0f;
    AxesTestPointer::x = 500;
    // The zooms are chained: a step starts from the scroll the previous one left, so an error in
    // keeping the anchor would carry on into the next.
    for (double zoom : {8.0, 2.5, 30.0, 12.0}) {
        const double before = timeAtX(500);
        ASSERT_TRUE(setTimeZoom(zoom, false));
        EXPECT_NEAR(timeAtX(500), before, 1.0 / (zoom * 32.0)) << zoom;
        EXPECT_FLOAT_EQ(gTimeZoom.load(), static_cast<float>(zoom));
    }
}

TEST_F(TimeAxis, ZoomWithKeepCentreKeepsTheMiddleTime) {
    trackWithAudio(600.0);
    gScrollX = 4000.0f;
    // The pointer stands far from the middle (600), so zooming about the pointer would shift the
    // middle time by more than a second and fail.
    AxesTestPointer::x = 100;
    const int32_t middle = kClientWidth / 2;
    const double before = timeAtX(middle);
    ASSERT_TRUE(setTimeZoom(6.0, true));
    EXPECT_NEAR(timeAtX(middle), before, 1.0 / (6.0 * 32.0));
}

TEST_F(TimeAxis, ZoomKeepsTheOffsetBetweenZeroAndTheExtentLessTheWidth) {
    trackWithAudio(60.0);
    // Zooming out near the start would scroll left of time 0.
    gScrollX = 10.0f;
    // The time under the pointer is (1058 + 10) / 128 = 8.3 s. At 16 pixels a second that is only
    // 134 pixels from time 0, so keeping it at x 1100 would need a scroll of about -924.
    AxesTestPointer::x = 1100;
    ASSERT_TRUE(setTimeZoom(0.5, false));
    EXPECT_EQ(gScrollX, 0.0f);
    // Zooming in at the document's end would scroll past the extent.
    gTimeZoom = 4.0f;
    gScrollX = 60.0f * 128.0f;
    AxesTestPointer::x = 1150;
    ASSERT_TRUE(setTimeZoom(1.0, false));
    // The extent is read after the zoom, so the bound belongs to the new scale. The max covers a
    // document narrower than the client, where the only offset allowed is 0.
    EXPECT_LE(gScrollX, static_cast<float>(std::max(0, scrollExtent() - kClientWidth)));
    EXPECT_GE(gScrollX, 0.0f);
}

TEST_F(TimeAxis, ZoomThatIsNotPositiveAndFiniteIsRefused) {
    trackWithAudio(60.0);
    gScrollX = 321.0f;
    gTimeZoom = 3.0f;
    // NaN fails every ordered comparison, so a plain test for zoom <= 0 would let it through.
    // 1e300 is finite as a double but beyond the range of a float.
    for (double zoom : {0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(zoom);
        EXPECT_FALSE(setTimeZoom(zoom, true));
        EXPECT_EQ(gTimeZoom.load(), 3.0f);
        EXPECT_EQ(gScrollX, 321.0f);
    }
}

TEST_F(TimeAxis, FitZoomFillsTheNoteAreaWithTheBarsAndNeverDividesByZero) {
    EXPECT_FLOAT_EQ(fitZoomForDocument(), 0.1f);   // no track
    const int32_t t = addTrack();
    EXPECT_FLOAT_EQ(fitZoomForDocument(), 0.1f);   // no bars
    // The expected width comes from the layout itself, so the last case holds if the note area is
    // laid out differently.
    const float width = static_cast<float>(noteAreaRect().right - noteAreaRect().left);
    struct Case {
        float lastEnd;
        float zoom;
    };
    const Case cases[] = {
        {0.0f, 0.1f},    // a last bar ending at 0 counts as no bars
        {-2.0f, 0.1f},
        {1.0f, 4.0f},    // short documents fit at 4 at most
        {300.0f, width / (300.0f * 32.0f)},
    };
    // One track serves all cases, its single bar end overwritten. An end of 1 s would ask for
    // width / 32, which passes the limit of 4 once the area is wider than 128 pixels.
    for (const Case& c : cases) {
        gTracks[t].barCount = 1;
        gTracks[t].barEnds[0] = c.lastEnd;
        EXPECT_FLOAT_EQ(fitZoomForDocument(), c.zoom) << c.lastEnd;
    }
}

TEST_F(TimeAxis, ScrollTimeIntoViewLeavesVisibleTimesAndBringsBackTimesLeftOfTheView) {
    trackWithAudio(600.0);
    gScrollX = 2000.0f;
    // Inside the left limit and the right limit: nothing moves.
    scrollTimeIntoView(false, (2000.0f + 100.0f) / 128.0f, -1.0f, false, false);
    EXPECT_EQ(gScrollX, 2000.0f);
    // Forced, the same time moves to 6 pixels from the left edge.
    scrollTimeIntoView(false, (2000.0f + 100.0f) / 128.0f, -1.0f, true, false);
    EXPECT_EQ(gScrollX, 2094.0f);
    // A time left of the view sits 6 pixels from the left edge.
    scrollTimeIntoView(false, 10.0f, -1.0f, false, false);
    EXPECT_EQ(gScrollX, 1280.0f - 6.0f);
    // A negative time does nothing.
    scrollTimeIntoView(false, -1.0f, -1.0f, true, false);
    // Still the value from the step before, even though the call is forced: the sign of the time
    // is decisive.
    EXPECT_EQ(gScrollX, 1274.0f);
}

TEST_F(TimeAxis, ScrollTimeIntoViewCentresATimeRightOfTheView) {
    trackWithAudio(600.0);
    gScrollX = 0.0f;
    const int32_t visible = noteAreaRect().right - 18 - kLeftEdge;
    scrollTimeIntoView(false, 100.0f, 600.0f, false, false);
    // 100 s lies 12800 pixels from time 0, and the added 6 puts it 6 pixels left of the middle of
    // the visible width.
    EXPECT_EQ(gScrollX, static_cast<float>(12800 - visible / 2 + 6));
    // Near the track's end the end stays at 15/16 of the width.
    gScrollX = 0.0f;
    scrollTimeIntoView(false, 100.0f, 101.0f, false, false);
    // The product is taken before the division by 16, in whole pixels; dividing first could give
    // another result by some pixels.
    EXPECT_EQ(gScrollX, static_cast<float>(static_cast<int32_t>(101.0f * 128.0f + kLeftEdge) - 15 * visible / 16 - kLeftEdge));
}

TEST_F(TimeAxis, ClampScrollToDocumentEndPullsTheLastBarToTheRightEdge) {
    const int32_t t = trackWithBars({2.0f, 4.0f});
    gTracks[t].framePeriod = 1.0 / 64.0;
    gScrollX = 400.0f;   // the last bar ends at x 42 + 512 - 400
    clampScrollToDocumentEnd();
    const float gap = static_cast<float>(noteAreaRect().right - (kLeftEdge + 512 - 400));
    // The scroll drops by the whole gap between the bar's end, x 154, and the right edge, but
    // stops at 0 when the gap is more than 400.
    EXPECT_FLOAT_EQ(gScrollX, std::max(0.0f, 400.0f - gap));
}

// A count of -1 leaves the subdivision to zoomQuarter, while 0 or more fixes it. The lines pair a
// fraction of the bar with a level: 0 is the bar's end, 1 a stronger line and 2 a finer one.
struct GridCase {
    const char* name;
    uint16_t numerator;
    float zoomQuarter;
    int32_t count;
    std::vector<std::pair<double, int>> lines;   // before the closing entry
};

TEST_F(TimeAxis, BeatGridsOfCommonMeters) {
    std::vector<std::pair<double, int>> sixEight;
    // Levels of beats 1 to 5. Beat 3, half way through the bar, is the stronger one and splits the
    // six into two groups of three.
    const int levels[] = {2, 2, 1, 2, 2};
    for (int b = 0; b < 6; ++b) {
        if (b > 0) {
            sixEight.emplace_back(b / 6.0, levels[b - 1]);
        }
        // Fifteen lines inside each of the six beats and five between them make 95. For b = 1 and
        // j = 8 the fraction is 1.5 / 6 = 0.25.
        for (int j = 1; j < 16; ++j) {
            sixEight.emplace_back((j / 16.0 + b) / 6.0, 2);
        }
    }
    const GridCase cases[] = {
        {"6/8 at high zoom", 6, 12.5f, -1, sixEight},
        {"4/4 at zoomQuarter 0.1", 4, 0.1f, -1, {{0.5, 1}}},
        {"3/4 at zoomQuarter 0.1", 3, 0.1f, -1, {}},
        {"4/4 with two fixed subdivisions", 4, 0.0f, 2,
         {{0.125, 2}, {0.25, 1}, {0.375, 2}, {0.5, 1}, {0.625, 2}, {0.75, 1}, {0.875, 2}}},
        {"count 0 gives no grid", 4, 5.0f, 0, {}},
        {"numerator 0 gives no grid", 0, 5.0f, -1, {}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t t = addTrack();
        gTracks[t].timeSigNumerator = c.numerator;
        BeatGridEntry grid[kMaxBeatGridEntries];
        const int32_t n = buildBeatGrid(grid, kMaxBeatGridEntries, c.zoomQuarter, c.count);
        // This has to be an assertion that stops the test, as the loop indexes both arrays up to
        // n.
        ASSERT_EQ(n, static_cast<int32_t>(c.lines.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(grid[i].fraction, c.lines[i].first, 1e-12) << i;
            EXPECT_EQ(grid[i].level, c.lines[i].second) << i;
        }
        // The closing entry stands at index n and is not counted in n; it is written even when the
        // grid has no lines.
        EXPECT_EQ(grid[n].fraction, 1.0);
        EXPECT_EQ(grid[n].level, 0);
    }
}

TEST_F(TimeAxis, BeatGridIsCutToTheCapacityGiven) {
    const int32_t t = addTrack();
    gTracks[t].timeSigNumerator = 64;
    BeatGridEntry grid[8];
    // The capacity includes the closing entry, so 8 slots hold 7 lines.
    EXPECT_EQ(buildBeatGrid(grid, 8, 20.0f, -1), 7);
    EXPECT_EQ(grid[7].level, 0);
    BeatGridEntry big[kMaxBeatGridEntries];
    EXPECT_EQ(buildBeatGrid(big, kMaxBeatGridEntries, 20.0f, -1), 64 * 16 - 1);
}

TEST_F(TimeAxis, GridIndexAndBarLookups) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    gTracks[t].firstBarStart = 0.0f;
    BeatGridEntry grid[kMaxBeatGridEntries];
    const int32_t n = buildBeatGrid(grid, kMaxBeatGridEntries, 1.0f, -1);   // beats at 1/4, 2/4, 3/4
    ASSERT_EQ(n, 3);
    // Bar 1 runs from 2 to 4 s, which puts its beats at 2.5, 3.0 and 3.5 s.
    EXPECT_EQ(gridIndexAfter(2.5f, 1, grid, n), 1);      // exactly on the beat at 2.5 s: after it
    EXPECT_EQ(gridIndexAtOrAfter(2.5f, 1, grid, n), 0);
    // Past the last beat the answer is n, the index of the closing entry, so it can still be used
    // on the grid.
    EXPECT_EQ(gridIndexAfter(3.9f, 1, grid, n), n);
    EXPECT_EQ(gridIndexAfter(1.0f, 7, grid, n), n);      // a bar that does not exist
    EXPECT_EQ(barAtTime(-0.5f), -1);
    EXPECT_EQ(barAtTime(1.999f), 1);                     // within the bar tolerance of its end
    EXPECT_EQ(barAtTime(3.0f), 1);
    // A time after the last bar answers that bar, unlike a time before the first, which answers
    // -1.
    EXPECT_EQ(barAtTime(100.0f), 2);
}

TEST_F(TimeAxis, NoteWellInViewNeedsThirtyTwoPixelsOnEachSide) {
    const int32_t t = addTrack();
    appendNote(t, 10.0f, 11.0f);
    gTimeZoom = 4.0f;   // 32 pixels = 0.25 s
    setShownTimeRange(9.75f, 11.3f);
    EXPECT_TRUE(isNoteWellInView(0));
    setShownTimeRange(9.8f, 11.3f);
    EXPECT_FALSE(isNoteWellInView(0));
    // Exactly 32 pixels is enough on the left, as 9.75 showed, but not on the right, where 11 +
    // 0.25 is refused.
    setShownTimeRange(9.75f, 11.25f);
    EXPECT_FALSE(isNoteWellInView(0));
    // There is only one note, so index 1 must answer false.
    EXPECT_FALSE(isNoteWellInView(1));
}

TEST_F(TimeAxis, LevelMeterColours) {
    // Red goes in the lowest byte.
    auto rgb = [](int r, int g, int b) { return r | (g << 8) | (b << 16); };
    struct Case {
        float level;
        bool alt;
        int32_t colour;
    };
    const Case cases[] = {
        {0.0f, false, 0},
        {0.5f, false, rgb(82, 182, 154)},
        {0.9f, false, rgb(255, 184, 153)},
        {1.0f, false, rgb(255, 32, 48)},
        {1.5f, false, rgb(255, 32, 48)},
        {0.7f, true, rgb(255, 184, 153)},
        {0.8122f - 0.045f, false, rgb(168, 183, 153)},   // half way up the first blend
    };
    // The half-way case shows that blended components are cut, not rounded: red is (82 + 255) / 2
    // = 168.5, giving 168.
    for (const Case& c : cases) {
        EXPECT_EQ(levelMeterColour(c.level, c.alt), c.colour) << c.level << " alt " << c.alt;
    }
}

}  // namespace
