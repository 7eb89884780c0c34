// Bar lines: numbering, lookups by time and range, and their order.
#include <string>

#include "document/bars.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

class BarLines : public DocumentTest {};

TEST_F(BarLines, BarLineTimesAndTheirLimits) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    struct Case {
        float line;
        float time;
    };
    const Case kCases[] = {{0, 0}, {1, 2}, {3, 6}, {9, 6}, {2.7f, 4}, {-1, -1}, {1e30f, 6}};
    for (const Case& c : kCases) {
        EXPECT_FLOAT_EQ(barLineTime(t, c.line), c.time) << c.line;
    }
    EXPECT_FLOAT_EQ(barLineTime(t + 1, 0), -1.0f);
    const int32_t u = trackWithBars({});
    gTracks[u].firstBarStart = 1.5f;
    for (float line : {0.0f, 1.0f, 7.0f}) {
        EXPECT_FLOAT_EQ(barLineTime(u, line), 1.5f) << line;
    }
}

TEST_F(BarLines, BarRangesOfTimes) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    struct Case {
        float start;
        float end;
        uint32_t first;
        uint32_t last;
    };
    // Times within the tolerance of a line count as on it. In the second case the start therefore
    // belongs to bar 2 and the end to bar 1: first exceeds last, an empty range, yet the call
    // succeeds. A start past every bar gives the bar count, 3.
    const Case kCases[] = {
        {3.0f, 5.0f, 1, 2},
        {4.0005f, 4.0008f, 2, 1},
        {7.0f, 8.0f, 3, 2},
        {-1.0f, 1.0f, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        uint32_t first = 99;
        uint32_t last = 99;
        ASSERT_TRUE(barRangeForTimes(t, c.start, c.end, &first, &last));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(barNumberAtTime(t, -0.5f), -1);
    EXPECT_EQ(barNumberAtTime(t, 1.9995f), 1);   // within the tolerance of the line
    EXPECT_EQ(barNumberAtTime(t, 1.5f), 0);
    EXPECT_EQ(barNumberAtTime(t, 7.0f), 3);
}

TEST_F(BarLines, BarLinesInsideARange) {
    const int32_t t = trackWithBars({2.0f, 4.0f, 6.0f});
    struct Case {
        float start;
        float end;
        int32_t first;
        int32_t last;
    };
    // A line is named by the bar it ends, and -1 names the start of bar 0. With no line inside,
    // first is the bar count and last is -2, so a loop from first to last does nothing.
    const Case kCases[] = {
        {1.0f, 4.0005f, 0, 0},   // the line at 4 is not 0.001 s before the end
        {-1.0f, 5.0f, -1, 1},    // the bar-0 start is inside
        {4.5f, 5.5f, 3, -2},     // none
        {1.0f, 9.0f, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        int32_t first = 99;
        int32_t last = 99;
        ASSERT_TRUE(barLinesInRange(t, c.start, c.end, &first, &last));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST_F(BarLines, SortingRestoresTheOrderOfTheLines) {
    const int32_t t = trackWithBars({4.0f, 2.0f, 6.0f, 5.0f});
    sortBarLines(t, -1, 2);
    EXPECT_EQ(barEnds(t), (std::vector<float>{2.0f, 4.0f, 6.0f, 5.0f}));
    gTracks[t].firstBarStart = 7.0f;
    // A last index of -1 means up to the final line. The start of bar 0 is sorted along as line
    // -1, so its 7 moves to the end and 2 becomes the new start.
    sortBarLines(t, -1, -1);
    EXPECT_EQ(gTracks[t].firstBarStart, 2.0f);
    EXPECT_EQ(barEnds(t), (std::vector<float>{4.0f, 5.0f, 6.0f, 7.0f}));
}

TEST_F(BarLines, BarSpansAddTheBarsTheyNeed) {
    const int32_t t = trackWithBars({2.0f, 4.0f});
    float start = 0.0f;
    float end = 0.0f;
    ASSERT_TRUE(barSpanTimes(t, 3, &start, &end, 0.0f));
    EXPECT_EQ(gTracks[t].barCount, 4);
    EXPECT_FLOAT_EQ(start, 6.0f);
    EXPECT_FLOAT_EQ(end, 8.0f);
    ASSERT_TRUE(barRangeSpanTimes(t, 1, 5, &start, &end, 0.0f, true));
    EXPECT_EQ(gTracks[t].barCount, 4);   // only up to the first bar
    EXPECT_FLOAT_EQ(start, 2.0f);
    EXPECT_FLOAT_EQ(end, 2.0f);          // the last bar is not there: the start again
    ASSERT_TRUE(barRangeSpanTimes(t, 1, 5, &start, &end, 0.0f, false));
    EXPECT_EQ(gTracks[t].barCount, 6);
    EXPECT_FLOAT_EQ(end, 12.0f);
    // Indices start at 0, so this one would need one bar more than a track may hold.
    EXPECT_FALSE(barSpanTimes(t, kMaxBarsPerTrack, &start, &end, 1.0f));
}

}  // namespace
