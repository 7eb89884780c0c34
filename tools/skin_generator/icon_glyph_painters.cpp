// Our own icon glyphs for the codes the icon face lacks (mostly instruments),
// white on a clear cell, drawn in a 48-unit square with a small margin so
// that they sit in the em box like the face's own glyphs.
#include <algorithm>
#include <vector>

#include "generator.h"
#include "render/icon_glyphs.h"

namespace {

// White on a clear cell leaves only the alpha to carry a drawing, so holes, keys and slots must be
// cut out with subtract; white painted over white would not show.
const Rgba kWhite = rgb(0xFFFFFF);

// The shape turned by turns about (cx, cy).
Shape turned(const Shape& shape, float cx, float cy, float turns) {
    // Turns are counted with y pointing down, so a positive angle is clockwise on the image: at
    // 0.25 (c = 0, s = 1) a corner 10 to the right of the centre lands 10 below it.
    const float c = cosTurns(turns);
    const float s = sinTurns(turns);
    Box b = shape.bounds;
    const Point corners[] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x0, b.y1}, {b.x1, b.y1}};
    // Starts inside out, so that the first corner sets all four sides. The result is the upright
    // box around the turned corners, which may be larger than the shape needs.
    Box out{1e9f, 1e9f, -1e9f, -1e9f};
    for (const Point& p : corners) {
        const float x = cx + (p.x - cx) * c - (p.y - cy) * s;
        const float y = cy + (p.x - cx) * s + (p.y - cy) * c;
        out = {std::min(out.x0, x), std::min(out.y0, y), std::max(out.x1, x), std::max(out.y1, y)};
    }
    // Each asked point is turned backwards and measured in the unturned shape; turning keeps
    // lengths, so the distance still holds. The shape is captured by value because the function
    // outlives this call.
    return {[shape, cx, cy, c, s](float x, float y) {
                // Back into the shape's own frame.
                const float dx = x - cx;
                const float dy = y - cy;
                return shape.distance(cx + dx * c + dy * s, cy - dx * s + dy * c);
            },
            out};
}

// An acoustic guitar standing upright with its body centre at (x, y).
Shape guitarShape(float x, float y, float size) {
    // The numbers below are for size 40, where the guitar runs from 33 above y to 18 below it;
    // size 30 gives k = 0.75 and a height of 38.25.
    const float k = size / 40.0f;
    Shape body = unite({circle(x, y + 7 * k, 11 * k), circle(x, y - 6 * k, 8.5f * k),
                        box(x - 7 * k, y - 6 * k, x + 7 * k, y + 7 * k)});
    body = subtract(body, circle(x, y - 1 * k, 3.2f * k));
    const Shape neck = box(x - 2 * k, y - 27 * k, x + 2 * k, y - 12 * k);
    const Shape head = roundBox(x - 3.2f * k, y - 33 * k, x + 3.2f * k, y - 26 * k, 1.5f * k);
    return unite({body, neck, head});
}

void gate(Canvas& c) {
    c.fill(unite({roundBox(5, 6, 10, 44, 2), roundBox(38, 6, 43, 44, 2)}), kWhite);
    const Shape frame = subtract(box(12, 12, 36, 38), box(15.5f, 15.5f, 32.5f, 34.5f));
    c.fill(unite(frame, capsule(15, 35, 33, 15, 1.8f)), kWhite);
}

void palette(Canvas& c) {
    Shape board = unite(ellipse(24, 24, 20, 17), circle(30, 34, 10));
    board = subtract(board, circle(31, 32, 4.5f));
    const Point wells[] = {{13, 22}, {19, 13}, {29, 12}, {37, 19}};
    for (const Point& p : wells) {
        board = subtract(board, circle(p.x, p.y, 3.2f));
    }
    c.fill(board, kWhite);
}

void drum(Canvas& c) {
    c.fill(capsule(6, 4, 20, 18, 1.8f), kWhite);
    c.fill(capsule(42, 4, 28, 18, 1.8f), kWhite);
    const Shape top = ellipse(24, 22, 19, 6);
    Shape body = unite(box(5, 22, 43, 38), ellipse(24, 38, 19, 6));
    body = subtract(
        body, unite({capsule(11, 30, 17, 40, 1.1f), capsule(24, 30, 24, 42, 1.1f), capsule(37, 30, 31, 40, 1.1f)}));
    // The inner ellipse is cut after top and body are united, because the body's box from y = 22
    // down would otherwise fill its lower half again.
    c.fill(subtract(unite(top, body), ellipse(24, 22, 16, 3.8f)), kWhite);
}

void layers(Canvas& c) {
    for (int i = 2; i >= 0; --i) {
        const float y = 14.0f + 10.0f * static_cast<float>(i);
        const Shape sheet = polygon({{24, y - 10}, {44, y}, {24, y + 10}, {4, y}});
        // A lower sheet loses the same diamond moved up by 5, which leaves a band along its lower
        // edges. At x = 24 the sheets show from 4 to 24, 29 to 34 and 39 to 44.
        c.fill(i == 0 ? sheet : subtract(sheet, polygon({{24, y - 15}, {44, y - 5}, {24, y + 5}, {4, y - 5}})), kWhite);
    }
}

void folderPlus(Canvas& c) {
    Shape folder = polygon({{4, 9}, {19, 9}, {23, 14}, {44, 14}, {44, 40}, {4, 40}});
    folder = subtract(folder, unite(box(22, 19, 26, 35), box(16, 25, 32, 29)));
    c.fill(folder, kWhite);
}

void mandolin(Canvas& c) {
    Shape body = unite(circle(24, 31, 12), polygon({{14, 25}, {34, 25}, {24, 11}}));
    body = subtract(body, circle(24, 29, 3.5f));
    const Shape neck = unite(box(22, 1, 26, 16), roundBox(20.5f, 0, 27.5f, 6, 1.5f));
    c.fill(turned(unite(body, neck), 24, 24, 0.1f), kWhite);
}

void guitar(Canvas& c) { c.fill(turned(guitarShape(24, 29, 38), 24, 24, 0.07f), kWhite); }

void phaseWave(Canvas& c) {
    std::vector<Point> a;
    std::vector<Point> b;
    for (int i = 0; i <= 48; ++i) {
        const float t = static_cast<float>(i) / 48.0f;
        // One and a half waves over 40 units. The sine is subtracted because y grows downwards: at
        // i = 8 the angle is 0.25 turns and this curve peaks at y = 11, while the other, a quarter
        // turn behind, is at 24.
        a.push_back({4 + 40 * t, 24 - 13 * sinTurns(1.5f * t)});
        b.push_back({4 + 40 * t, 24 - 13 * sinTurns(1.5f * t - 0.25f)});
    }
    c.fill(polyline(a, 2.6f), kWhite);
    c.fill(polyline(b, 1.3f), rgb(0xFFFFFF, 0.75f));
}

void chord(Canvas& c) {
    const Shape stem = box(27.5f, 4, 30.5f, 38);
    c.fill(unite({stem, turned(ellipse(22, 40, 7, 5), 22, 40, -0.06f), turned(ellipse(22, 29, 7, 5), 22, 29, -0.06f),
                  turned(ellipse(22, 18, 7, 5), 22, 18, -0.06f)}),
           kWhite);
}

void banjo(Canvas& c) {
    // The rim covers radii 9.5 to 14.5 and the inner disc ends at 8, so a clear ring shows between
    // them. The neck stops at y = 21, within the rim, and leaves that ring whole.
    const Shape pot = unite(ring(24, 32, 12, 2.5f), circle(24, 32, 8));
    const Shape neck = unite(box(22, 2, 26, 21), roundBox(20.5f, 0, 27.5f, 6, 1.5f));
    c.fill(turned(unite(pot, neck), 24, 24, 0.1f), kWhite);
}

void clarinet(Canvas& c) {
    Shape tube =
        unite({box(21, 3, 27, 36), polygon({{21, 34}, {27, 34}, {33, 46}, {15, 46}}), roundBox(22, 0, 26, 6, 1)});
    const float keys[] = {12, 18, 24, 30};
    for (float y : keys) {
        tube = subtract(tube, circle(24, y, 1.6f));
    }
    c.fill(turned(tube, 24, 24, -0.08f), kWhite);
}

void flute(Canvas& c) {
    Shape tube = roundBox(2, 20, 46, 27, 3);
    const float holes[] = {16, 22, 28, 34, 40};
    for (float x : holes) {
        tube = subtract(tube, circle(x, 23.5f, 1.6f));
    }
    tube = subtract(tube, ellipse(8, 23.5f, 2.2f, 1.5f));
    c.fill(turned(tube, 24, 24, -0.08f), kWhite);
}

void electricGuitar(Canvas& c) {
    Shape body = unite({ellipse(24, 36, 10.5f, 8.5f), ellipse(24, 27, 7.5f, 6.5f),
                        polygon({{17, 27}, {15, 17}, {21, 23}}), polygon({{31, 27}, {33, 19}, {28, 23}})});
    body = subtract(body, unite(box(19, 31.5f, 29, 33.5f), box(19, 36.5f, 29, 38.5f)));
    const Shape neck = unite(box(22.5f, 4, 25.5f, 24), polygon({{22, 0}, {28, -1}, {27.5f, 5}, {22, 5}}));
    c.fill(turned(unite(body, neck), 24, 24, 0.07f), kWhite);
}

void guitars(Canvas& c) {
    // The left guitar turns anticlockwise and the right one clockwise, so the necks lean apart
    // while the lower ends of the bodies swing inwards and overlap slightly.
    c.fill(turned(guitarShape(14, 29, 30), 14, 26, -0.05f), kWhite);
    c.fill(turned(guitarShape(34, 29, 30), 34, 26, 0.05f), kWhite);
}

void kazoo(Canvas& c) {
    const Shape body = unite({roundBox(4, 22, 44, 32, 5), polygon({{4, 22}, {10, 22}, {10, 32}, {2, 30}})});
    const Shape tower = unite(roundBox(24, 14, 34, 24, 2), ellipse(29, 14, 6, 2.5f));
    c.fill(subtract(unite(body, tower), ellipse(40, 27, 2, 2.5f)), kWhite);
}

void piano(Canvas& c) {
    Shape lid = polygon({{4, 14}, {20, 14}, {28, 8}, {38, 8}, {44, 14}, {44, 30}, {4, 30}});
    lid = subtract(lid, box(8, 23, 40, 27));
    c.fill(unite({lid, box(7, 30, 11, 44), box(38, 30, 42, 44), box(22, 30, 26, 40)}), kWhite);
}

void pianoKeyboard(Canvas& c) {
    const Shape outer = roundBox(2, 8, 46, 40, 3);
    const Shape inner = roundBox(4.5f, 10.5f, 43.5f, 37.5f, 1.5f);
    Shape keys = inner;
    for (int i = 1; i < 7; ++i) {
        const float x = 4.5f + 39.0f * static_cast<float>(i) / 7.0f;
        keys = subtract(keys, box(x - 0.7f, 10, x + 0.7f, 38));
    }
    // Numbers of the gaps between the seven white keys that carry a black key. Gap 3 is left out,
    // which gives an octave's groups of two and three.
    const int blacks[] = {1, 2, 4, 5, 6};
    for (int i : blacks) {
        const float x = 4.5f + 39.0f * static_cast<float>(i) / 7.0f;
        // Clears a wider box first and then puts the solid key into it, so that a clear margin
        // sets the black key off; in the other order the cut would erase the key.
        keys = subtract(keys, box(x - 4.0f, 10, x + 4.0f, 27));
        keys = unite(keys, box(x - 2.6f, 10.5f, x + 2.6f, 25.5f));
    }
    c.fill(unite(subtract(outer, inner), keys), kWhite);
}

void saxophone(Canvas& c) {
    std::vector<Point> tube = {{18, 2}, {22, 6}, {22, 30}};
    // Half a turn around (29, 30) with radius 7 carries the tube on from (22, 30), through the
    // lowest point (29, 37), up to (36, 30), where the bell begins.
    for (int i = 0; i <= 12; ++i) {
        const float t = 0.5f * static_cast<float>(i) / 12.0f;
        tube.push_back({29 - 7 * cosTurns(t), 30 + 7 * sinTurns(t)});
    }
    Shape body = polyline(tube, 3.2f);
    body = unite(body, polygon({{32, 30}, {40, 16}, {44, 20}, {35, 32}}));
    body = unite(body, ellipse(42, 18, 4.5f, 2.5f));
    c.fill(body, kWhite);
    for (float y : {12.0f, 18.0f, 24.0f}) {
        c.fill(circle(25.5f, y, 1.6f), kWhite);
    }
}

void triangle(Canvas& c) {
    // The line is left open on purpose of shape: its ends at x = 20 and 26 leave a gap of 0.8
    // between the round caps.
    c.fill(polyline({{20, 8}, {6, 40}, {42, 40}, {26, 8}}, 2.6f), kWhite);
    c.fill(capsule(30, 22, 44, 6, 1.5f), kWhite);
}

void trumpet(Canvas& c) {
    const Shape tube = unite({roundBox(2, 21, 34, 25, 1.5f), polygon({{30, 21}, {46, 13}, {46, 33}, {30, 25}}),
                              roundBox(10, 25, 30, 33, 4)});
    Shape valves = unite({box(14, 14, 17, 21), box(19, 14, 22, 21), box(24, 14, 27, 21)});
    valves = unite(valves, unite({box(13, 12, 18, 14.5f), box(18, 12, 23, 14.5f), box(23, 12, 28, 14.5f)}));
    c.fill(subtract(unite(tube, valves), roundBox(13, 27, 27, 30.5f, 1.5f)), kWhite);
}

void violin(Canvas& c) {
    const Shape waist = subtract(box(16, 22, 32, 33), unite(circle(13.5f, 27.5f, 4.5f), circle(34.5f, 27.5f, 4.5f)));
    Shape body = unite({ellipse(24, 37, 11, 9), ellipse(24, 20, 9, 7.5f), waist});
    body = subtract(body, unite(capsule(19.5f, 28, 19.5f, 37, 0.9f), capsule(28.5f, 28, 28.5f, 37, 0.9f)));
    const Shape neck = unite({box(22.5f, 4, 25.5f, 14), circle(24, 4, 3.5f), capsule(24, 44, 24, 47, 1.2f)});
    // The hole is cut from the finished neck, since the neck's box starts at y = 4 and would cover
    // the lower half of a hole cut from the circle alone.
    c.fill(unite(body, subtract(neck, circle(24, 4, 1.3f))), kWhite);
}

using GlyphPainter = void (*)(Canvas&);

// Indexed by the glyph number. The assert below compares the counts only, so a new or moved
// painter must be put at its glyph's place by hand.
const GlyphPainter kPainters[] = {
    gate,  palette,        drum,    layers, folderPlus, mandolin,      guitar,    phaseWave, chord,   banjo,  clarinet,
    flute, electricGuitar, guitars, kazoo,  piano,      pianoKeyboard, saxophone, triangle,  trumpet, violin,
};
static_assert(std::size(kPainters) == kOwnIconGlyphCount, "one painter per own glyph, in list order");

}  // namespace

void paintOwnIconGlyph(int32_t glyph, Canvas& cell) {
    // Fits the 48-unit square to the cell by its width: a cell of 96 pixels gets scale 2. The
    // glyph must be from 0 to kOwnIconGlyphCount - 1, as the table is indexed without a check.
    cell.setDesign(static_cast<float>(cell.width()) / 48.0f);
    kPainters[glyph](cell);
}
