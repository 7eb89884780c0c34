// Shapes as signed distance functions and the canvas that rasterises them with
// one pixel of antialiasing, blending premultiplied colour over what is there.
#include <algorithm>
#include <cmath>
#include <limits>

#include "generator.h"

namespace {

constexpr float kPi = 3.14159265358979f;

float dot(float ax, float ay, float bx, float by) { return ax * bx + ay * by; }
float length(float x, float y) { return std::sqrt(x * x + y * y); }
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

Box unionBox(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// sin of x in [-pi/2, pi/2] from its series to x^15 (error below 1e-9).
float sinSeries(float x) {
    // Each term comes from the one before by multiplying with -x²/((2n)(2n+1)), so no powers or
    // factorials are computed. For n = 1 that gives -x³/6, and the seventh pass adds the x^15
    // term.
    const float x2 = x * x;
    float term = x;
    float sum = x;
    for (int n = 1; n <= 7; ++n) {
        term = -term * x2 / static_cast<float>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

}  // namespace

// The channels become 0..1 floats and are not multiplied by alpha; Canvas::fill does that when it
// blends. 0xFF8000 gives about (1, 0.502, 0).
Rgba rgb(uint32_t rrggbb, float alpha) {
    return {static_cast<float>((rrggbb >> 16) & 0xFF) / 255.0f, static_cast<float>((rrggbb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rrggbb & 0xFF) / 255.0f, alpha};
}

// t is not limited here, so the gradients clamp it to 0..1 before calling.
Rgba mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Takes the angle in whole turns. It first drops full turns, then mirrors what lies beyond a
// quarter turn, because the series is only good up to pi/2. For example, 0.4 turns folds to 0.1,
// which has the same sine.
float sinTurns(float turns) {
    float t = turns - std::floor(turns + 0.5f);  // -0.5 .. 0.5
    if (t > 0.25f) {
        t = 0.5f - t;
    } else if (t < -0.25f) {
        t = -0.5f - t;
    }
    return sinSeries(2.0f * kPi * t);
}

float cosTurns(float turns) { return sinTurns(turns + 0.25f); }

// Sets the convention the other shapes follow: distance is negative inside, zero on the edge and
// positive outside, in design units. The box must enclose the shape, because fill only visits
// pixels near it.
Shape circle(float cx, float cy, float radius) {
    return {[=](float x, float y) { return length(x - cx, y - cy) - radius; },
            {cx - radius, cy - radius, cx + radius, cy + radius}};
}

Shape ellipse(float cx, float cy, float rx, float ry) {
    return {[=](float x, float y) {
                const float px = x - cx;
                const float py = y - cy;
                // k0 is 1 on the edge, and dividing by k1 turns it into an approximate distance.
                // With rx 4.5 and ry 3, a point 9 to the right of the centre has k0 = 2 and k1 =
                // 0.444, giving 4.5.
                const float k0 = length(px / rx, py / ry);
                const float k1 = length(px / (rx * rx), py / (ry * ry));
                // At the exact centre both k0 and k1 are zero, so the division is avoided and the
                // depth to the nearer edge is returned.
                if (k1 <= 0.0f) {
                    return -std::min(rx, ry);
                }
                return k0 * (k0 - 1.0f) / k1;
            },
            {cx - rx, cy - ry, cx + rx, cy + ry}};
}

Shape ring(float cx, float cy, float radius, float halfWidth) {
    const float outer = radius + halfWidth;
    // Taking the absolute value folds inside and outside of the circle together. Radius 8 with
    // half width 1.8 covers 6.2 to 9.8 from the centre.
    return {[=](float x, float y) { return std::fabs(length(x - cx, y - cy) - radius) - halfWidth; },
            {cx - outer, cy - outer, cx + outer, cy + outer}};
}

Shape roundBox(float x0, float y0, float x1, float y1, float radius) {
    const float cx = (x0 + x1) / 2.0f;
    const float cy = (y0 + y1) / 2.0f;
    const float hx = (x1 - x0) / 2.0f;
    const float hy = (y1 - y0) / 2.0f;
    // The radius may not exceed half the shorter side, or the inner box that the corners are
    // rounded from would have a negative size.
    const float r = std::min(radius, std::min(hx, hy));
    return {[=](float x, float y) {
                const float qx = std::fabs(x - cx) - (hx - r);
                const float qy = std::fabs(y - cy) - (hy - r);
                // The first part is the distance outside the inner box, the second the negative
                // depth within it; at most one is non-zero. With r = 0, a point 3 and 4 past a
                // corner gives 5.
                return length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
            },
            {x0, y0, x1, y1}};
}

Shape box(float x0, float y0, float x1, float y1) { return roundBox(x0, y0, x1, y1, 0.0f); }

Shape capsule(float ax, float ay, float bx, float by, float halfWidth) {
    return {[=](float x, float y) {
                const float pax = x - ax;
                const float pay = y - ay;
                const float bax = bx - ax;
                const float bay = by - ay;
                const float bb = dot(bax, bay, bax, bay);
                // h is the position of the nearest point along the segment, and clamping it gives
                // the round ends. A segment of zero length uses h = 0 and becomes a circle.
                const float h = bb > 0.0f ? clamp01(dot(pax, pay, bax, bay) / bb) : 0.0f;
                return length(pax - bax * h, pay - bay * h) - halfWidth;
            },
            {std::min(ax, bx) - halfWidth, std::min(ay, by) - halfWidth, std::max(ax, bx) + halfWidth,
             std::max(ay, by) + halfWidth}};
}

Shape polyline(const std::vector<Point>& points, float halfWidth) {
    std::vector<Shape> strokes;
    // Neighbouring capsules share an end point, so joints come out round. A single point makes no
    // segment and is drawn as a dot below.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        strokes.push_back(capsule(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, halfWidth));
    }
    if (points.size() == 1) {
        strokes.push_back(circle(points[0].x, points[0].y, halfWidth));
    }
    return unite(strokes);
}

Shape polygon(const std::vector<Point>& points) {
    Box bounds{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (const Point& p : points) {
        bounds = unionBox(bounds, {p.x, p.y, p.x, p.y});
    }
    return {[points](float x, float y) {
                const size_t n = points.size();
                // Squared distances are compared, so one square root at the end is enough. The
                // list must hold at least one point, as points[0] is read here.
                float best = dot(x - points[0].x, y - points[0].y, x - points[0].x, y - points[0].y);
                float sign = 1.0f;
                // j trails i and starts at the last point, so the closing edge is included without
                // repeating the first point.
                for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
                    const float ex = points[j].x - points[i].x;
                    const float ey = points[j].y - points[i].y;
                    const float wx = x - points[i].x;
                    const float wy = y - points[i].y;
                    const float ee = dot(ex, ey, ex, ey);
                    const float h = ee > 0.0f ? clamp01(dot(wx, wy, ex, ey) / ee) : 0.0f;
                    const float bx = wx - ex * h;
                    const float by = wy - ey * h;
                    best = std::min(best, dot(bx, by, bx, by));
                    const bool c1 = y >= points[i].y;
                    const bool c2 = y < points[j].y;
                    const bool c3 = ex * wy > ey * wx;
                    // Counts edges crossed by a horizontal ray; each flips the sign, so an odd
                    // count means inside, whichever way the points wind. One end uses >= and the
                    // other <, so a corner shared by two edges is not counted twice.
                    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) {
                        sign = -sign;
                    }
                }
                return sign * std::sqrt(best);
            },
            bounds};
}

Shape arc(float cx, float cy, float radius, float fromTurn, float toTurn, float halfWidth) {
    constexpr int kStepsPerTurn = 64;
    // Longer arcs get more segments: half a turn gives 33, and there are at least 2.
    const int steps = std::max(2, static_cast<int>(std::fabs(toTurn - fromTurn) * kStepsPerTurn) + 1);
    std::vector<Point> points;
    for (int i = 0; i <= steps; ++i) {
        const float t = fromTurn + (toTurn - fromTurn) * static_cast<float>(i) / static_cast<float>(steps);
        points.push_back({cx + radius * cosTurns(t), cy + radius * sinTurns(t)});
    }
    return polyline(points, halfWidth);
}

Shape unite(const Shape& a, const Shape& b) {
    return {[a, b](float x, float y) { return std::min(a.distance(x, y), b.distance(x, y)); },
            unionBox(a.bounds, b.bounds)};
}

Shape unite(const std::vector<Shape>& shapes) {
    // Nothing to draw: the huge distance gives zero coverage in fill.
    if (shapes.empty()) {
        return {[](float, float) { return std::numeric_limits<float>::max(); }, {0, 0, 0, 0}};
    }
    Box bounds = shapes[0].bounds;
    for (const Shape& s : shapes) {
        bounds = unionBox(bounds, s.bounds);
    }
    return {[shapes](float x, float y) {
                float d = std::numeric_limits<float>::max();
                for (const Shape& s : shapes) {
                    const Box& b = s.bounds;
                    // A shape whose box is farther than d cannot be nearer.
                    const float outside = std::max(std::max(b.x0 - x, x - b.x1), std::max(b.y0 - y, y - b.y1));
                    // Inside the box, outside is negative, so overlapping shapes are still
                    // compared by depth. This relies on each box enclosing its shape.
                    if (outside < d) {
                        d = std::min(d, s.distance(x, y));
                    }
                }
                return d;
            },
            bounds};
}

Shape subtract(const Shape& a, const Shape& b) {
    // Negating b swaps its inside and outside. Cutting can't enlarge a, so its box still serves.
    return {[a, b](float x, float y) { return std::max(a.distance(x, y), -b.distance(x, y)); }, a.bounds};
}

Shape intersect(const Shape& a, const Shape& b) {
    // Boxes that don't overlap give an inverted box, leaving fill few or no pixels to test.
    const Box bounds{std::max(a.bounds.x0, b.bounds.x0), std::max(a.bounds.y0, b.bounds.y0),
                     std::min(a.bounds.x1, b.bounds.x1), std::min(a.bounds.y1, b.bounds.y1)};
    return {[a, b](float x, float y) { return std::max(a.distance(x, y), b.distance(x, y)); }, bounds};
}

Paint solid(Rgba colour) {
    return [colour](float, float) { return colour; };
}

Paint verticalGradient(float y0, Rgba top, float y1, Rgba bottom) {
    // Above y0 the colour stays top and below y1 bottom. The two must differ, as their difference
    // is the divisor.
    return [=](float, float y) { return mix(top, bottom, clamp01((y - y0) / (y1 - y0))); };
}

Paint radialGradient(float cx, float cy, float radius, Rgba inner, Rgba outer) {
    return [=](float x, float y) { return mix(inner, outer, clamp01(length(x - cx, y - cy) / radius)); };
}

Canvas::Canvas(int32_t width, int32_t height)
    : mWidth(width), mHeight(height), mPixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.0f) {}

// A design coordinate d lands on pixel d * scale + offset; at scale 1.5 and offset 0, 2 lands on
// 3. The scale must be above zero, since fill divides by it.
void Canvas::setDesign(float scale, float offsetX, float offsetY) {
    mScale = scale;
    mOffsetX = offsetX;
    mOffsetY = offsetY;
}

void Canvas::fill(const Shape& shape, Rgba colour) { fill(shape, solid(colour)); }

void Canvas::fill(const Shape& shape, const Paint& paint) {
    // Pixels whose centre lies within one pixel of the shape's box.
    const int32_t px0 = std::max(0, static_cast<int32_t>(std::floor(shape.bounds.x0 * mScale + mOffsetX)) - 1);
    const int32_t py0 = std::max(0, static_cast<int32_t>(std::floor(shape.bounds.y0 * mScale + mOffsetY)) - 1);
    const int32_t px1 = std::min(mWidth, static_cast<int32_t>(std::ceil(shape.bounds.x1 * mScale + mOffsetX)) + 1);
    const int32_t py1 = std::min(mHeight, static_cast<int32_t>(std::ceil(shape.bounds.y1 * mScale + mOffsetY)) + 1);
    // The ranges are clipped to the canvas, which keeps the index into mPixels valid; a shape
    // wholly off the canvas runs no pass.
    for (int32_t py = py0; py < py1; ++py) {
        for (int32_t px = px0; px < px1; ++px) {
            // Undoes the setDesign mapping for the pixel's centre, so shapes and paints both work
            // in design units.
            const float x = (static_cast<float>(px) + 0.5f - mOffsetX) / mScale;
            const float y = (static_cast<float>(py) + 0.5f - mOffsetY) / mScale;
            // The distance is scaled to pixels, and coverage falls from 1 to 0 across one pixel
            // centred on the edge. At scale 1.5, a distance of 0.2 is 0.3 pixels, so coverage is
            // 0.2.
            const float coverage = clamp01(0.5f - shape.distance(x, y) * mScale);
            if (coverage <= 0.0f) {
                continue;
            }
            const Rgba c = paint(x, y);
            const float alpha = clamp01(c.a) * coverage;
            float* p = &mPixels[(static_cast<size_t>(py) * static_cast<size_t>(mWidth) + static_cast<size_t>(px)) * 4];
            const float keep = 1.0f - alpha;
            // The new colour is multiplied by alpha here, while the stored one already is and only
            // needs scaling by keep. Half-covered white over an empty pixel stores 0.5 in all four
            // channels; a second pass makes 0.75.
            p[0] = c.r * alpha + p[0] * keep;
            p[1] = c.g * alpha + p[1] * keep;
            p[2] = c.b * alpha + p[2] * keep;
            p[3] = alpha + p[3] * keep;
        }
    }
}

void Canvas::fillAll(const Paint& paint) {
    // Large enough to pass the canvas edges, yet small enough for fill to convert to int32_t at
    // ordinary scales.
    const float big = 1.0e6f;
    fill({[](float, float) { return -1.0e6f; }, {-big, -big, big, big}}, paint);
}

std::vector<uint8_t> Canvas::rgbaBytes() const {
    std::vector<uint8_t> bytes(mPixels.size());
    const auto toByte = [](float v) { return static_cast<uint8_t>(clamp01(v) * 255.0f + 0.5f); };
    for (size_t i = 0; i < mPixels.size(); i += 4) {
        const float a = mPixels[i + 3];
        // Skipping empty pixels avoids dividing by zero and leaves their bytes at 0.
        if (a <= 0.0f) {
            continue;
        }
        // Dividing by alpha returns to straight colour. A stored 0.25 at alpha 0.5 becomes 0.5,
        // then byte 128.
        bytes[i] = toByte(mPixels[i] / a);
        bytes[i + 1] = toByte(mPixels[i + 1] / a);
        bytes[i + 2] = toByte(mPixels[i + 2] / a);
        bytes[i + 3] = toByte(a);
    }
    return bytes;
}
