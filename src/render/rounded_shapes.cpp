// Rounded rectangles built from the batch's quads and one-pixel lines: filled
// with one colour or a left-to-right gradient, and outlined. Corners follow a
// quarter-circle profile per radius 0..15; the profiles are computed when the
// program starts, before any thread draws, and only read afterwards.
#include <algorithm>
#include <array>
#include <cmath>

#include "render/render_internal.h"

namespace {

using CornerTable = std::array<std::array<float, kMaxCornerRadius + 1>, kMaxCornerRadius + 1>;

// Entry i of radius r: r - sqrt(r^2 - (i - r)^2) for i < r, 0 at i = r.
CornerTable buildCornerProfiles() {
    // Entries past i = r stay zero. For r = 5 the row begins 5, 2, 1, 0.42, 0.10, 0: the outermost
    // column is cut by the whole radius and the cut shrinks to nothing where the straight edge
    // begins.
    CornerTable table{};
    for (int32_t r = 0; r <= kMaxCornerRadius; ++r) {
        for (int32_t i = 0; i < r; ++i) {
            const float d = static_cast<float>(i - r);
            table[r][i] = static_cast<float>(r) - std::sqrt(static_cast<float>(r * r) - d * d);
        }
    }
    return table;
}

const CornerTable kCornerProfiles = buildCornerProfiles();

struct Edges {
    float x0;  // left column
    float x1;  // right column (the rectangle's right edge is exclusive)
    float y0;  // top, the smaller of the two y
    float y1;  // bottom
    float width;
};

Edges edgesOf(float left, float top, float right, float bottom) {
    // The width is taken before the right edge is moved in: left 10 and right 30 give x1 = 29 but
    // width 20. Sorting the two y lets callers pass top and bottom in either order.
    return {left, right - 1.0f, std::min(top, bottom), std::max(top, bottom), right - left};
}

Edges edgesOf(const RenderRect& rect) {
    return edgesOf(static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
                   static_cast<float>(rect.bottom));
}

// The profile of a corner when that corner is rounded, else zeros.
float inset(uint32_t corners, uint32_t corner, int32_t radius, int32_t column) {
    return (corners & corner) != 0 ? cornerProfile(radius, column) : 0.0f;
}

// Draws the middle as one gradient quad and each rounded side as one-pixel columns in that side's
// plain colour, so the gradient runs only between the rounded sides. Returns false, with no column
// drawn, when the quad fails.
bool fillTwoColour(uint32_t* count, const Edges& e, uint32_t left, uint32_t right, int32_t radius, uint32_t corners) {
    const bool leftRound = (corners & (kCornerTopLeft | kCornerBottomLeft)) != 0;
    const bool rightRound = (corners & (kCornerTopRight | kCornerBottomRight)) != 0;
    const int32_t sides = (leftRound ? 1 : 0) + (rightRound ? 1 : 0);
    if (sides > 0) {
        // Keeps the two rounded sides from overlapping: a width of 20 allows a radius of 10 with
        // both sides rounded, or 20 with one. The outer max turns a negative radius or width into
        // 0.
        radius = std::max(0, std::min(radius, static_cast<int32_t>(e.width) / sides));
    }
    const float r = static_cast<float>(radius);
    // Columns are centred on whole x, so the quad's edges lie half a pixel off them. For x from 10
    // to 30 and radius 5 on both sides, the columns stand at 10 to 14 and 25 to 29 and the quad
    // fills 14.5 to 24.5.
    const float middleLeft = (leftRound ? e.x0 + r : e.x0) - 0.5f;
    const float middleRight = (rightRound ? e.x1 - r : e.x1) + 0.5f;
    if (!fillRectHorizontalGradient(count, middleLeft, e.y0, middleRight - middleLeft, e.y1 - e.y0, left, right)) {
        return false;
    }
    // The count also serves as the profile's radius, so i + 1 never passes the end of its row and
    // the last column's inner inset is 0.
    const int32_t columns = std::min(radius, kMaxCornerRadius);
    for (int32_t i = 0; i < columns; ++i) {
        if (leftRound) {
            const float x = e.x0 + static_cast<float>(i);
            // Column i lies between profile entries i on its outer side and i + 1 on its inner
            // side. With radius 5, column 0 gets insets of 2 in the first pair of ends and 5 in
            // the second. A square corner has inset 0, so the column runs to the edge there.
            drawLineHiDpi(count, x, e.y0 + inset(corners, kCornerTopLeft, columns, i + 1), x,
                          e.y1 - inset(corners, kCornerBottomLeft, columns, i + 1),
                          e.y0 + inset(corners, kCornerTopLeft, columns, i),
                          e.y1 - inset(corners, kCornerBottomLeft, columns, i), left, left);
        }
        if (rightRound) {
            const float x = e.x1 - static_cast<float>(i);
            // The pairs are swapped against the left side, because here the outer side of a column
            // is its right one.
            drawLineHiDpi(count, x, e.y0 + inset(corners, kCornerTopRight, columns, i), x,
                          e.y1 - inset(corners, kCornerBottomRight, columns, i),
                          e.y0 + inset(corners, kCornerTopRight, columns, i + 1),
                          e.y1 - inset(corners, kCornerBottomRight, columns, i + 1), right, right);
        }
    }
    return true;
}

// One corner drawn column by column: short strokes from the arc towards the
// middle (sign +1 for a top corner, -1 for a bottom one).
void frameCorner(uint32_t* count, float x, float step, float edgeY, float sign, float middle, int32_t columns,
                 uint32_t colour) {
    // Makes strokes longer where the arc is steep, so that neighbouring columns join. With 5
    // columns reach is 1.5: column 0 runs from 2 to 4 px off the edge, column 1 from 1 to 2.5, and
    // the last from 0 to 1, level with the straight edge.
    const float reach = 1.0f + 2.5f / static_cast<float>(columns);
    for (int32_t i = 0; i < columns; ++i) {
        const float column = x + step * static_cast<float>(i);
        const float from = cornerProfile(columns, i + 1);
        const float previous = cornerProfile(columns, i);
        // At 1.5 and more the left half starts one column earlier; column 0
        // becomes the straight side, reaching 2 px past the middle.
        const float alternativeEnd = i == 0 ? middle + sign * 2.0f : edgeY + sign * (1.0f + previous * reach);
        drawLineHiDpi(count, column, edgeY + sign * from, column, edgeY + sign * (1.0f + from * reach),
                      edgeY + sign * previous, alternativeEnd, colour, colour);
    }
}

bool frame(uint32_t* count, const Edges& e, uint32_t colour, int32_t radius, uint32_t corners) {
    // Room is checked only here, for four vertices, and the results of the later line calls are
    // not looked at; true therefore means that the outline was started.
    if (gVertexBatch == nullptr || *count >= kMaxBatchVertices - 4) {
        return false;
    }
    const bool leftRound = (corners & (kCornerTopLeft | kCornerBottomLeft)) != 0;
    const bool rightRound = (corners & (kCornerTopRight | kCornerBottomRight)) != 0;
    const int32_t columns = std::min(std::max(radius, 0), kMaxCornerRadius);
    const float r = static_cast<float>(std::max(radius, 0));
    const float left = (leftRound ? e.x0 + r : e.x0) - 0.5f;
    const float right = (rightRound ? e.x1 - r : e.x1) + 0.5f;
    // Half a pixel inwards is the centre of the first and last pixel row: a rectangle from 10 to
    // 30 gets its lines at 10.5 and 29.5.
    drawLine(count, left, e.y0 + 0.5f, right, e.y0 + 0.5f, colour, colour);
    drawLine(count, left, e.y1 - 0.5f, right, e.y1 - 0.5f, colour, colour);
    // A side with a rounded corner gets no full-height line, which would cut across the arc.
    if (!leftRound) {
        drawLine(count, e.x0, e.y0, e.x0, e.y1, colour, colour);
    }
    if (!rightRound) {
        drawLine(count, e.x1, e.y0, e.x1, e.y1, colour, colour);
    }
    if (columns == 0) {
        return true;
    }
    // The long ends of column 0 pass this point by 2 px from both directions: for edges at 10 and
    // 30 the upper one stops at 22 and the lower at 18, so they overlap and leave no gap.
    const float middle = (e.y0 + e.y1) / 2.0f;
    if ((corners & kCornerTopLeft) != 0) {
        frameCorner(count, e.x0, 1.0f, e.y0, 1.0f, middle, columns, colour);
    }
    if ((corners & kCornerBottomLeft) != 0) {
        frameCorner(count, e.x0, 1.0f, e.y1, -1.0f, middle, columns, colour);
    }
    // Right corners start at x1 and step left; bottom corners start at y1 and measure upwards.
    if ((corners & kCornerTopRight) != 0) {
        frameCorner(count, e.x1, -1.0f, e.y0, 1.0f, middle, columns, colour);
    }
    if ((corners & kCornerBottomRight) != 0) {
        frameCorner(count, e.x1, -1.0f, e.y1, -1.0f, middle, columns, colour);
    }
    return true;
}

}  // namespace

float cornerProfile(int32_t radius, int32_t column) {
    // Anything outside the table counts as no inset, so radius 16 gives 0 and not the profile of
    // 15. Callers limit the radius first for that reason.
    if (radius < 0 || radius > kMaxCornerRadius || column < 0 || column > radius) {
        return 0.0f;
    }
    return kCornerProfiles[radius][column];
}

bool fillRoundedRectTwoColour(uint32_t* count, const RenderRect& rect, uint32_t left, uint32_t right, int32_t radius,
                              uint32_t corners) {
    return fillTwoColour(count, edgesOf(rect), left, right, radius, corners);
}

bool fillRoundedRect(uint32_t* count, const RenderRect& rect, uint32_t colour, int32_t radius, uint32_t corners) {
    return fillTwoColour(count, edgesOf(rect), colour, colour, radius, corners);
}

bool fillRoundedRectAt(uint32_t* count, float x, float y, float width, float height, uint32_t colour, int32_t radius,
                       uint32_t corners) {
    // The sum is the exclusive right edge, as in a RenderRect: x 10 and width 20 put the last
    // column at 29.
    return fillTwoColour(count, edgesOf(x, y, x + width, y + height), colour, colour, radius, corners);
}

bool fillRoundedRectTwoColourAt(uint32_t* count, float x, float y, float width, float height, uint32_t left,
                                uint32_t right, int32_t radius, uint32_t corners) {
    return fillTwoColour(count, edgesOf(x, y, x + width, y + height), left, right, radius, corners);
}

bool frameRoundedRect(uint32_t* count, const RenderRect& rect, uint32_t colour, int32_t radius, uint32_t corners) {
    return frame(count, edgesOf(rect), colour, radius, corners);
}

bool frameRoundedRectAt(uint32_t* count, float x, float y, float width, float height, uint32_t colour, int32_t radius,
                        uint32_t corners) {
    return frame(count, edgesOf(x, y, x + width, y + height), colour, radius, corners);
}

float easeValue(float value, float /*target*/) { return value; }
