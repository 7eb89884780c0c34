// The vertex batch: the counter's limit, the corners and colours of each
// primitive, scaling, and the pixels the upload lights on the software
// renderer (pixel centres at whole coordinates, as the shapes are laid out).
#include <vector>

#include "render_fixture.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

struct Corner {
    float x;
    float y;
    uint32_t colour;
};

// first is a slot in gVertexBatch, not the number of a primitive: at four vertices each, the
// second primitive starts at 4 and the third at 8. Besides the listed values, every corner must
// have z 0 and rhw 1. The trace adds the corner's index to a failure, which the line number alone
// would not show.
void expectCorners(uint32_t first, const std::vector<Corner>& corners) {
    for (size_t i = 0; i < corners.size(); ++i) {
        const BatchVertex& v = gVertexBatch[first + i];
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v.x, corners[i].x);
        EXPECT_FLOAT_EQ(v.y, corners[i].y);
        EXPECT_EQ(v.colour, corners[i].colour);
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.rhw, 1.0f);
    }
}

class VertexBatch : public RenderTest {
protected:
    // The base fixture is set up before create() is called on it. A failed create() stops the test
    // here, before its body draws or reads pixels.
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
    }

    // Draws the batch on black and reads the window back.
    std::vector<uint32_t> drawn(uint32_t count) {
        // Clearing comes first so that each black pixel read back is one the batch did not light.
        // The tests compare with kBlack and take ink boxes against it.
        harness.clear(kBlack);
        drawVertexBatch(count);
        return harness.pixels();
    }

    // Rows follow each other without padding, so a pixel lies at y times the width plus x. x and y
    // are window pixels, already scaled, and are not checked against the window.
    static uint32_t at(const std::vector<uint32_t>& p, int x, int y) { return p[y * RenderHarness::kWidth + x]; }
};

TEST_F(VertexBatch, TheCounterRefusesTheLastFourSlots) {
    // Four slots are still free here, just enough for a rectangle, yet it is refused: the count
    // after adding must stay below kMaxBatchVertices. From kMaxBatchVertices - 5 the fill is
    // accepted and ends at kMaxBatchVertices - 1. A refusal leaves the counter as it was.
    uint32_t count = kMaxBatchVertices - 4;
    EXPECT_FALSE(fillRect(&count, 0, 0, 1, 1, kWhite));
    EXPECT_EQ(count, kMaxBatchVertices - 4);
    count = kMaxBatchVertices - 5;
    EXPECT_TRUE(fillRect(&count, 0, 0, 1, 1, kWhite));
    EXPECT_EQ(count, kMaxBatchVertices - 1);
    // A line is refused in the same way, silently.
    count = kMaxBatchVertices - 4;
    drawLine(&count, 0, 0, 10, 0, kWhite, kWhite);
    EXPECT_EQ(count, kMaxBatchVertices - 4);
}

TEST_F(VertexBatch, PrimitivesLayTheirCornersInTheBatchOrder) {
    uint32_t count = 0;
    // A line becomes a quad one pixel thick, half a pixel to each side: y 5 gives 4.5 and 5.5. The
    // start colour goes to the two corners at x 10 and the end colour to those at x 30.
    drawLine(&count, 10, 5, 30, 99, kRed, kBlue);  // horizontal: y2 is not used
    expectCorners(0, {{10, 4.5f, kRed}, {10, 5.5f, kRed}, {30, 4.5f, kBlue}, {30, 5.5f, kBlue}});
    drawLine(&count, 10, 5, 10, 20, kRed, kBlue);  // vertical, shading from top to bottom
    expectCorners(4, {{9.5f, 5, kRed}, {10.5f, 5, kRed}, {9.5f, 20, kBlue}, {10.5f, 20, kBlue}});
    // This fill takes a position and a size, so 1, 2, 3, 4 reaches to x 4 and y 6. The horizontal
    // one below takes edges, and its rectangle is written 1, 2, 4, 6 to cover the same area.
    EXPECT_TRUE(fillRectVerticalGradient(&count, 1, 2, 3, 4, kRed, kBlue));
    expectCorners(8, {{1, 2, kRed}, {1, 6, kBlue}, {4, 2, kRed}, {4, 6, kBlue}});
    EXPECT_TRUE(fillRectHorizontalGradient(&count, RenderRect{1, 2, 4, 6}, kRed, kBlue));
    expectCorners(12, {{1, 2, kRed}, {1, 6, kRed}, {4, 2, kBlue}, {4, 6, kBlue}});
    // COLORREF 0x00BBGGRR with alphas of 204, 255, 102 and 160 times the opacity.
    EXPECT_TRUE(fillRectFaded(&count, 0, 0, 2, 2, 0x00332211, 0.5f));
    // At opacity 0.5 the alphas become 102, 127.5, 51 and 80. The second is cut to 127, hence
    // 0x7F. Red and blue change places on the way from 0x00332211 to 0x112233.
    expectCorners(16, {{0, 0, 0x66112233}, {0, 2, 0x7F112233}, {2, 0, 0x33112233}, {2, 2, 0x50112233}});
    EXPECT_EQ(count, 20u);
}

TEST_F(VertexBatch, TheHighDpiLineIsThePlainLineBelowOneAndAHalf) {
    uint32_t plain = 0;
    drawLine(&plain, 4, 3, 4, 17, kRed, kBlue);
    drawLine(&plain, 4, 3, 40, 3, kRed, kBlue);
    // The second set starts where the first ended, so slots 0 to 7 hold the plain lines and 8 to
    // 15 their counterparts, compared pairwise.
    uint32_t hiDpi = plain;
    drawLineHiDpi(&hiDpi, 4, 3, 4, 17, 1, 19, kRed, kBlue);
    drawLineHiDpi(&hiDpi, 4, 3, 40, 3, 2, 42, kRed, kBlue);
    for (uint32_t i = 0; i < plain; ++i) {
        EXPECT_EQ(gVertexBatch[i].x, gVertexBatch[plain + i].x) << i;
        EXPECT_EQ(gVertexBatch[i].y, gVertexBatch[plain + i].y) << i;
    }
    // From 1.5 the first and third corners take the alternatives.
    gDisplayScaleX = gDisplayScaleY = 1.5f;
    uint32_t count = 0;
    drawLineHiDpi(&count, 4, 3, 4, 17, 1, 19, kRed, kBlue);
    // The x values are 3.5 and 4.5 times 1.5. The alternatives 1 and 19 give 1.5 and 28.5, while
    // the plain ends 3 and 17 give 4.5 and 25.5, so both ends of the line are slanted.
    expectCorners(0, {{5.25f, 1.5f, kRed}, {6.75f, 4.5f, kRed}, {5.25f, 28.5f, kBlue}, {6.75f, 25.5f, kBlue}});
}

TEST_F(VertexBatch, AtScaleTwoARectangleCoversTwiceItsLogicalPixels) {
    gDisplayScaleX = gDisplayScaleY = 2.0f;
    uint32_t count = 0;
    ASSERT_TRUE(fillRect(&count, 1, 1, 3, 3, kWhite));
    expectCorners(0, {{2, 2, kWhite}, {2, 8, kWhite}, {8, 2, kWhite}, {8, 8, kWhite}});
    const std::vector<uint32_t> p = drawn(count);
    RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, "batch_scale2");
    // The box's right and bottom are one past the last lit pixel: logical pixels 1 to 3 become
    // window pixels 2 to 7, and the edges read 8.
    const RenderRect ink = RenderHarness::inkBox(p, RenderHarness::kWidth, kBlack);
    EXPECT_EQ(ink.left, 2);
    EXPECT_EQ(ink.top, 2);
    EXPECT_EQ(ink.right, 8);
    EXPECT_EQ(ink.bottom, 8);
}

TEST_F(VertexBatch, OnePixelLinesLightTheirOwnRowAndColumn) {
    uint32_t count = 0;
    // The end coordinate is not lit: this line covers x 10 to 29 and the next one y 20 to 39. The
    // ink box spans both lines, so its right edge comes from the column at 50 and its left edge
    // from the row at 5.
    drawLine(&count, 10, 5, 30, 5, kWhite, kWhite);
    drawLine(&count, 50, 20, 50, 40, kRed, kRed);
    const std::vector<uint32_t> p = drawn(count);
    const RenderRect ink = RenderHarness::inkBox(p, RenderHarness::kWidth, kBlack);
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 5);
    EXPECT_EQ(ink.right, 51);
    EXPECT_EQ(ink.bottom, 40);
    EXPECT_EQ(at(p, 10, 5), kWhite);
    EXPECT_EQ(at(p, 29, 5), kWhite);
    EXPECT_EQ(at(p, 30, 5), kBlack);
    EXPECT_EQ(at(p, 10, 4), kBlack);
    EXPECT_EQ(at(p, 10, 6), kBlack);
    EXPECT_EQ(at(p, 50, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(at(p, 49, 30), kBlack);
    EXPECT_EQ(at(p, 51, 30), kBlack);
}

TEST_F(VertexBatch, ABatchLargerThanOneUploadChunkIsDrawnWhole) {
    // Many quads over the same pixel, then one at the end elsewhere.
    uint32_t count = 0;
    for (int i = 0; i < 40000; ++i) {
        fillRect(&count, 0, 0, 1, 1, kRed);
    }
    // This quad uses vertices 160,000 to 160,003. The results of the fills are not looked at, so
    // the white pixel is what shows that the last quad was both accepted and uploaded.
    fillRect(&count, 100, 100, 2, 2, kWhite);
    const std::vector<uint32_t> p = drawn(count);
    EXPECT_EQ(at(p, 0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(at(p, 101, 101), kWhite);
}

TEST_F(VertexBatch, ColoursBlendByTheirAlpha) {
    uint32_t count = 0;
    fillRect(&count, 0, 0, 10, 10, 0x80FFFFFF);
    const std::vector<uint32_t> p = drawn(count);
    const uint32_t grey = at(p, 5, 5) & 0xFF;
    // Alpha 0x80 is 128 of 255, so white over black gives about 128. The margin of 2 leaves room
    // for the renderer's rounding.
    EXPECT_NEAR(static_cast<int>(grey), 128, 2);
}

}  // namespace
