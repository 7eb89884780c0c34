// Bezier flattening, polygon area, ear-clipping triangulation, segment counts.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/geometry.h"

namespace {

void expectPoints(const std::vector<GeometryPoint>& got, const std::vector<GeometryPoint>& want) {
    // A fatal check returns from this helper only, which keeps the loop from indexing past a
    // shorter result. The calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
    }
}

}  // namespace

TEST(Geometry, FlattenStepsByTheHorizontalSpan) {
    struct Case {
        BezierSegment segment;
        size_t points;
    };
    // The step count is the horizontal distance divided by 4, rounded down and capped at 16: 22 /
    // 4 gives 5, and 400 / 4 would give 100. One point is written per step and the starting point
    // is left out, so the caller must already have it.
    const Case cases[] = {
        {{0, 0, 20, 0, 44, 0, 64, 0}, 16},
        {{0, 0, 5, 0, 15, 0, 22, 0}, 5},
        {{10, 0, 40, 30, -20, 50, 10, 90}, 0},     // same x at both ends
        {{0, 0, 1, 1, 2, 2, 3, 3}, 0},             // less than 4 pixels apart
        {{0, 0, 0, 0, 400, 0, 400, 0}, 16},        // capped at 16 steps
        {{100, 0, 60, 0, 40, 0, 0, 0}, 16},        // right to left
    };
    for (const Case& c : cases) {
        std::vector<GeometryPoint> out;
        flattenBezier(c.segment, out);
        EXPECT_EQ(out.size(), c.points);
    }
    std::vector<GeometryPoint> out;
    flattenBezier({0, 0, 20, 0, 44, 0, 64, 0}, out);
    EXPECT_FLOAT_EQ(out.back().x, 64.0f);
    EXPECT_FLOAT_EQ(out.back().y, 0.0f);
    // The 22-pixel curve stops short of its end.
    out.clear();
    flattenBezier({0, 0, 5, 0, 15, 0, 22, 0}, out);
    EXPECT_LT(out.back().x, 22.0f);
}

// At the halfway point x is (0 + 0 + 3 * 8 + 8) / 8 = 4 and y is (10 + 30 + 90 + 30) / 8 = 20,
// which is written as -20 because rows grow downwards.
TEST(Geometry, FlattenNegatesRowsAndFollowsTheBernsteinWeights) {
    std::vector<GeometryPoint> out;
    // A straight line from (0, 10) to (8, 30) with evenly spread control points: 2 steps.
    flattenBezier({0, 10, 0, 10, 8, 30, 8, 30}, out);
    // At t = 0.5 the weights are 1/8, 3/8, 3/8, 1/8.
    expectPoints(out, {{4.0f, -20.0f}, {8.0f, -30.0f}});
}

TEST(Geometry, AreaSign) {
    // Counter-clockwise order gives a positive area and the reverse a negative one. The
    // triangulation relies on this sign to choose its direction.
    const Polygon square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Polygon clockwise = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    EXPECT_FLOAT_EQ(polygonArea(square), 1.0f);
    EXPECT_FLOAT_EQ(polygonArea(clockwise), -1.0f);
    EXPECT_FLOAT_EQ(polygonArea({{0, 0}, {4, 0}, {0, 3}}), 6.0f);
    EXPECT_FLOAT_EQ(polygonArea({}), 0.0f);
}

TEST(Geometry, TriangulatesTheSquareInOrder) {
    std::vector<GeometryPoint> out;
    EXPECT_TRUE(triangulatePolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, out));
    // Triangles are written as three full points each, with shared corners repeated: a square has
    // 4 - 2 = 2 triangles and so 6 points.
    expectPoints(out, {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}});
}

TEST(Geometry, ClockwiseSquareRunsOverTheReversedIndices) {
    std::vector<GeometryPoint> out;
    // Reversed, the outline reads (0,0), (1,0), (1,1), (0,1): the same triangles.
    EXPECT_TRUE(triangulatePolygon({{0, 1}, {1, 1}, {1, 0}, {0, 0}}, out));
    expectPoints(out, {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}});
}

TEST(Geometry, FailuresLeaveWhatWasAppended) {
    std::vector<GeometryPoint> out;
    // Points on one line enclose no area, so there is no ear to cut and nothing is appended.
    EXPECT_FALSE(triangulatePolygon({{0, 0}, {1, 1}, {2, 2}}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(triangulatePolygon({{0, 0}, {1, 1}}, out));
    EXPECT_FALSE(triangulatePolygon({}, out));
    // A bow tie is not simple: the first ear is kept, then the guard runs out.
    out.clear();
    EXPECT_FALSE(triangulatePolygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 3}}, out));
    // Triangles are appended whole, so even a failed run leaves a multiple of three points.
    // Callers that need all or nothing must discard them.
    EXPECT_EQ(out.size() % 3, 0u);
}

TEST(Geometry, ConcaveOutlineCoversItsArea) {
    // An L shape with a reflex corner.
    const Polygon shape = {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {0, 3}};
    std::vector<GeometryPoint> out;
    ASSERT_TRUE(triangulatePolygon(shape, out));
    // Six corners give 6 - 2 = 4 triangles of 3 points.
    ASSERT_EQ(out.size(), 3u * 4u);
    float area = 0.0f;
    for (size_t i = 0; i < out.size(); i += 3) {
        const float a = polygonArea({out[i], out[i + 1], out[i + 2]});
        // The total alone could hide an overlap cancelled by a reversed triangle, so each one must
        // also be positive. Together they make the L's area, 4 + 2 = 6.
        EXPECT_GT(a, 0.0f);
        area += a;
    }
    EXPECT_FLOAT_EQ(area, polygonArea(shape));
}

TEST(Geometry, InsideTriangleCountsTheEdges) {
    // The long side runs along x + y = 4. The point (2, 0) lies on an edge and (0, 0) on a corner,
    // and both count as inside, while (3, 3) is beyond the long side.
    const GeometryPoint a{0, 0}, b{4, 0}, c{0, 4};
    EXPECT_TRUE(isInsideTriangle(a, b, c, {1, 1}));
    EXPECT_TRUE(isInsideTriangle(a, b, c, {2, 0}));
    EXPECT_TRUE(isInsideTriangle(a, b, c, {0, 0}));
    EXPECT_FALSE(isInsideTriangle(a, b, c, {3, 3}));
    EXPECT_FALSE(isInsideTriangle(a, b, c, {-0.5f, 1}));
}

TEST(Geometry, SegmentCounts) {
    struct Case {
        double size;
        int32_t kind;
        int32_t count;
    };
    // The size is multiplied by 1, 4 or 8 for kinds 0, 1 and 2, and kind 7 here behaves like 1.
    // Results stay within 4 and 48: 10 * 8 = 80 becomes 48. A size of 1 gives 4 even for kind 2,
    // where the product would be 8.
    const Case cases[] = {{10, 2, 48}, {3, 0, 4}, {5, 1, 20}, {1, 2, 4}, {0.5, 0, 4},
                          {-3, 1, 4}, {30, 0, 30}, {100, 0, 48}, {2, 7, 8}, {5.5, 2, 44}};
    for (const Case& c : cases) {
        EXPECT_EQ(segmentCount(c.size, c.kind), c.count) << c.size << " " << c.kind;
    }
}
