// Plane geometry for filled outlines: Bezier flattening, signed polygon area,
// ear-clipping triangulation and a segment-count rule.
#pragma once

#include <cstdint>
#include <vector>

struct GeometryPoint {
    float x;
    float y;
};

// Four control points in pixels, stored x0, y0, x1, y1, x2, y2, x3, y3.
struct BezierSegment {
    int32_t x0, y0, x1, y1, x2, y2, x3, y3;
};

// An outline in order, the first point not repeated at the end.
using Polygon = std::vector<GeometryPoint>;

// Appends points along the curve at steps of 1 / min(|x3 - x0| / 4, 16), the
// start point excluded, with y negated (screen rows to an upward axis).
void flattenBezier(const BezierSegment& segment, std::vector<GeometryPoint>& out);

// The signed area: positive for a counter-clockwise outline in an upward axis.
float polygonArea(const Polygon& polygon);

// P inside or on the triangle A, B, C (counter-clockwise).
bool isInsideTriangle(GeometryPoint a, GeometryPoint b, GeometryPoint c, GeometryPoint p);

// Whether the corner u, v, w of the remaining index list (n entries) is convex
// and holds no other remaining point.
bool isEar(const Polygon& polygon, const std::vector<int32_t>& indices, int32_t u, int32_t v, int32_t w,
           int32_t n);

// Ear clipping: appends three points per triangle. False for fewer than three
// points or an outline that is not simple; triangles already appended stay.
bool triangulatePolygon(const Polygon& polygon, std::vector<GeometryPoint>& out);

// 4 for size <= 1; else size times 1 (kind 0), 8 (kind 2) or 4 (other kinds),
// clamped to 4..48.
int32_t segmentCount(double size, int32_t kind);
