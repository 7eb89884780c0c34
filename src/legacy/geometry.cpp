/*
 * Turns curves into points and outlines into triangles. triangulatePolygon takes the winding from
 * polygonArea and then cuts off corners that isEar accepts, which in turn asks isInsideTriangle
 * about the other remaining points. The functions share no state; flattenBezier and
 * triangulatePolygon append to the caller's vector, so the results of several calls can be
 * gathered in one.
 */
#include "legacy/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr double kMaxBezierSteps = 16.0;
constexpr double kBezierEnd = 1.01;        // the last t taken, with room for the summed steps
constexpr float kConvexLimit = 1e-10f;

}  // namespace

void flattenBezier(const BezierSegment& s, std::vector<GeometryPoint>& out) {
    // A span of 40 pixels gives 10 steps of 0.1, and from 64 pixels on there are 16. Equal end
    // columns give 0, which must not reach the division below.
    const double n = std::min(std::abs(static_cast<double>(s.x3) - s.x0) * 0.25, kMaxBezierSteps);
    if (n <= 0.0) {
        return;
    }
    const double step = 1.0 / n;
    for (double t = step; t <= kBezierEnd; t += step) {
        const double u = 1.0 - t;
        const double w0 = u * u * u;
        const double w1 = 3.0 * t * u * u;
        const double w2 = 3.0 * t * t * u;
        const double w3 = t * t * t;
        const double x = w0 * s.x0 + w1 * s.x1 + w2 * s.x2 + w3 * s.x3;
        const double y = w0 * s.y0 + w1 * s.y1 + w2 * s.y2 + w3 * s.y3;
        out.push_back({static_cast<float>(x), static_cast<float>(-y)});
    }
}

float polygonArea(const Polygon& polygon) {
    const size_t n = polygon.size();
    float sum = 0.0f;
    // p trails q by one and starts at the last point, which brings in the closing edge. For an
    // empty polygon n - 1 wraps, but the loop does not run.
    for (size_t p = n - 1, q = 0; q < n; p = q++) {
        sum += polygon[p].x * polygon[q].y - polygon[q].x * polygon[p].y;
    }
    return sum * 0.5f;
}

bool isInsideTriangle(GeometryPoint a, GeometryPoint b, GeometryPoint c, GeometryPoint p) {
    // Each product is at least 0 when p lies on one edge's line or to the left of it.
    const float ab = (c.x - b.x) * (p.y - b.y) - (c.y - b.y) * (p.x - b.x);
    const float bc = (a.x - c.x) * (p.y - c.y) - (a.y - c.y) * (p.x - c.x);
    const float ca = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return ab >= 0.0f && bc >= 0.0f && ca >= 0.0f;
}

bool isEar(const Polygon& polygon, const std::vector<int32_t>& indices, int32_t u, int32_t v, int32_t w,
           int32_t n) {
    const GeometryPoint a = polygon[indices[u]];
    const GeometryPoint b = polygon[indices[v]];
    const GeometryPoint c = polygon[indices[w]];
    // This is twice the corner's signed area, so reflex, straight and nearly flat corners fail.
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < kConvexLimit) {
        return false;
    }
    for (int32_t p = 0; p < n; ++p) {
        if (p == u || p == v || p == w) {
            continue;
        }
        if (isInsideTriangle(a, b, c, polygon[indices[p]])) {
            return false;
        }
    }
    return true;
}

bool triangulatePolygon(const Polygon& polygon, std::vector<GeometryPoint>& out) {
    const int32_t n = static_cast<int32_t>(polygon.size());
    if (n < 3) {
        return false;
    }
    std::vector<int32_t> indices(n);
    const bool counterClockwise = polygonArea(polygon) > 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        // A clockwise outline is walked backwards, because isEar accepts counter-clockwise
        // corners.
        indices[i] = counterClockwise ? i : n - 1 - i;
    }
    int32_t m = n;
    // Two rounds without an ear end the search; each ear found renews the allowance for the
    // smaller polygon.
    int32_t guard = 2 * m;
    int32_t v = m - 1;
    while (m > 2) {
        if (guard-- <= 0) {
            return false;
        }
        // After an erase v can equal m, so it wraps to 0.
        int32_t u = v < m ? v : 0;
        v = u + 1 < m ? u + 1 : 0;
        const int32_t w = v + 1 < m ? v + 1 : 0;
        if (isEar(polygon, indices, u, v, w, m)) {
            out.push_back(polygon[indices[u]]);
            out.push_back(polygon[indices[v]]);
            out.push_back(polygon[indices[w]]);
            indices.erase(indices.begin() + v);
            --m;
            guard = 2 * m;
        }
    }
    return true;
}

int32_t segmentCount(double size, int32_t kind) {
    constexpr int32_t kFewest = 4;
    constexpr int32_t kMost = 48;
    if (size <= 1.0) {
        return kFewest;
    }
    const double factor = kind == 0 ? 1.0 : kind == 2 ? 8.0 : 4.0;
    // Size 5.3 with kind 1 gives 21.2 and so 21; size 10 with kind 2 gives 80, held at 48.
    const double product = std::clamp(size * factor, static_cast<double>(kFewest), static_cast<double>(kMost));
    return static_cast<int32_t>(product);
}
