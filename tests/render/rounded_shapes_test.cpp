// Rounded rectangles: the corner profiles, the radius limited by the width,
// either order of top and bottom, what the fill and the outline light on the
// window, and the refusal of a full batch.
#include <cmath>
#include <vector>

#include "render_fixture.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

class RoundedShapes : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
    }
    std::vector<uint32_t> drawn(uint32_t count, const char* snapshot) {
        harness.clear(kBlack);
        drawVertexBatch(count);
        const std::vector<uint32_t> p = harness.pixels();
        RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, snapshot);
        return p;
    }
    static bool lit(const std::vector<uint32_t>& p, int x, int y) { return p[y * RenderHarness::kWidth + x] != kBlack; }
};

TEST(CornerProfiles, AreTheInsetsOfAQuarterCircleFromTheStart) {
    // Read before any renderer exists: the table is made when the program starts.
    for (int32_t r = 0; r <= kMaxCornerRadius; ++r) {
        for (int32_t i = 0; i < r; ++i) {
            const double d = i - r;
            EXPECT_NEAR(cornerProfile(r, i), r - std::sqrt(r * r - d * d), 1e-5) << r << " " << i;
        }
        EXPECT_EQ(cornerProfile(r, r), 0.0f);
    }
    EXPECT_EQ(cornerProfile(16, 0), 0.0f);
    EXPECT_EQ(cornerProfile(4, 5), 0.0f);
}

TEST_F(RoundedShapes, ARectangleNarrowerThanTwiceItsRadiusUsesHalfItsWidth) {
    uint32_t count = 0;
    ASSERT_TRUE(fillRoundedRect(&count, {10, 10, 20, 40}, kWhite, 8, 15));
    // One quad for the middle and one line per corner column: 5 columns a side.
    EXPECT_EQ(count, 4u * (1 + 2 * 5));
    // The middle runs between the rounded columns.
    EXPECT_FLOAT_EQ(gVertexBatch[0].x, 10 + 5 - 0.5f);
    EXPECT_FLOAT_EQ(gVertexBatch[2].x, 19 - 5 + 0.5f);
    // One rounded side only: the whole width is the limit.
    count = 0;
    ASSERT_TRUE(fillRoundedRect(&count, {10, 10, 20, 40}, kWhite, 15, kCornerTopLeft | kCornerBottomLeft));
    EXPECT_EQ(count, 4u * (1 + 10));
}

TEST_F(RoundedShapes, BottomUpIsDrawnAsTopDown) {
    uint32_t down = 0;
    fillRoundedRectTwoColour(&down, {10, 10, 60, 40}, 0xFFFF0000, 0xFF0000FF, 6, 15);
    frameRoundedRect(&down, {70, 10, 120, 40}, kWhite, 5, 15);
    fillRoundedRectAt(&down, 130, 10, 40, 30, kWhite, 4, 9);
    uint32_t up = down;
    fillRoundedRectTwoColour(&up, {10, 40, 60, 10}, 0xFFFF0000, 0xFF0000FF, 6, 15);
    frameRoundedRect(&up, {70, 40, 120, 10}, kWhite, 5, 15);
    fillRoundedRectAt(&up, 130, 40, 40, -30, kWhite, 4, 9);
    ASSERT_EQ(up, 2 * down);
    for (uint32_t i = 0; i < down; ++i) {
        EXPECT_EQ(gVertexBatch[i].x, gVertexBatch[down + i].x) << i;
        EXPECT_EQ(gVertexBatch[i].y, gVertexBatch[down + i].y) << i;
        EXPECT_EQ(gVertexBatch[i].colour, gVertexBatch[down + i].colour) << i;
    }
}

TEST_F(RoundedShapes, AFilledRectangleHasRoundCornersAndASolidBody) {
    uint32_t count = 0;
    fillRoundedRect(&count, {20, 20, 120, 80}, kWhite, 10, 15);
    fillRoundedRect(&count, {140, 20, 240, 80}, kWhite, 10, kCornerTopRight | kCornerBottomRight);
    fillRoundedRectTwoColour(&count, {20, 100, 120, 160}, 0xFFFF0000, 0xFF0000FF, 15, 15);
    const std::vector<uint32_t> p = drawn(count, "rounded_fill");
    EXPECT_TRUE(lit(p, 70, 50));
    EXPECT_TRUE(lit(p, 20, 50));   // the straight left side
    EXPECT_TRUE(lit(p, 119, 50));  // the straight right side, exclusive edge at 120
    EXPECT_FALSE(lit(p, 120, 50));
    EXPECT_FALSE(lit(p, 20, 20));  // the corners are cut
    EXPECT_FALSE(lit(p, 119, 79));
    EXPECT_TRUE(lit(p, 140, 20));  // square on the left when only the right is rounded
    EXPECT_FALSE(lit(p, 239, 20));
    // Two colours: red at the left, blue at the right.
    const uint32_t left = p[130 * RenderHarness::kWidth + 22];
    const uint32_t right = p[130 * RenderHarness::kWidth + 117];
    EXPECT_GT(left >> 16 & 0xFF, left & 0xFF);
    EXPECT_GT(right & 0xFF, right >> 16 & 0xFF);
}

TEST_F(RoundedShapes, AnOutlineLightsTheEdgeAndLeavesTheInsideClear) {
    uint32_t count = 0;
    frameRoundedRect(&count, {20, 20, 120, 80}, kWhite, 8, 15);
    frameRoundedRect(&count, {140, 20, 240, 80}, kWhite, 0, 0);
    const std::vector<uint32_t> p = drawn(count, "rounded_frame");
    EXPECT_TRUE(lit(p, 70, 20));
    EXPECT_TRUE(lit(p, 70, 79));
    EXPECT_FALSE(lit(p, 70, 50));
    EXPECT_FALSE(lit(p, 20, 20));
    EXPECT_TRUE(lit(p, 140, 20));  // a square outline closes at its corners
    EXPECT_TRUE(lit(p, 140, 50));
    EXPECT_TRUE(lit(p, 239, 50));
    EXPECT_FALSE(lit(p, 190, 50));
}

TEST_F(RoundedShapes, AFullBatchRefusesTheShape) {
    uint32_t count = kMaxBatchVertices - 4;
    EXPECT_FALSE(fillRoundedRect(&count, {0, 0, 40, 40}, kWhite, 5, 15));
    EXPECT_FALSE(frameRoundedRect(&count, {0, 0, 40, 40}, kWhite, 5, 15));
    EXPECT_EQ(count, kMaxBatchVertices - 4);
    EXPECT_EQ(easeValue(3.0f, 7.0f), 3.0f);
}

}  // namespace
