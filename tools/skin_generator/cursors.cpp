// The program's own pointers: each a white symbol with a black outline on a
// transparent square, drawn in a 32-unit design at 32 px and again at 48 px
// for display scales of 1.5 or more (the larger of a pair). The hotspot is
// where the symbol points; the header of hotspots is written beside them.
#include <string>
#include <vector>

#include "generator.h"
#include "render/cursor_images.h"

namespace {

// Outline then fill: the symbol grown by 1.5 units in black, then in white.
void paintSymbol(Canvas& c, const std::vector<Shape>& strokes) {
    const Shape symbol = unite(strokes);
    const Shape outline{[symbol](float x, float y) { return symbol.distance(x, y) - 1.5f; },
                        Box{symbol.bounds.x0 - 2.0f, symbol.bounds.y0 - 2.0f, symbol.bounds.x1 + 2.0f,
                            symbol.bounds.y1 + 2.0f}};
    c.fill(outline, rgb(0x000000));
    c.fill(symbol, rgb(0xFFFFFF));
}

std::vector<Shape> arrowPointer() {
    return {polygon({{2, 2}, {2, 22}, {7, 17}, {11, 25}, {14, 24}, {10, 16}, {17, 16}})};
}

std::vector<Shape> horizontalArrows(float y) {
    return {capsule(5, y, 27, y, 1.2f), polygon({{2, y}, {8, y - 5}, {8, y + 5}}),
            polygon({{30, y}, {24, y - 5}, {24, y + 5}})};
}

std::vector<Shape> verticalArrows(float x) {
    return {capsule(x, 5, x, 27, 1.2f), polygon({{x, 2}, {x - 5, 8}, {x + 5, 8}}),
            polygon({{x, 30}, {x - 5, 24}, {x + 5, 24}})};
}

// An open hand: palm and four fingers; closed, the fingers fold down.
std::vector<Shape> hand(bool closed) {
    std::vector<Shape> s = {box(9, 15, 24, 27), capsule(9, 18, 5, 13, 2.0f)};
    const float top = closed ? 13.0f : 5.0f;
    for (int32_t finger = 0; finger < 4; ++finger) {
        const float x = 10.5f + 4.0f * static_cast<float>(finger);
        s.push_back(capsule(x, top, x, 17, 1.8f));
    }
    return s;
}

void paintCursor(int32_t number, Canvas& c) {
    switch (number) {
        case 148: {   // a command waits for its place: arrow and a plus
            std::vector<Shape> s = arrowPointer();
            s.push_back(capsule(22, 20, 30, 20, 1.5f));
            s.push_back(capsule(26, 16, 26, 24, 1.5f));
            paintSymbol(c, s);
            break;
        }
        case 571: {   // a script's pointer: arrow and a dot
            std::vector<Shape> s = arrowPointer();
            s.push_back(circle(25, 25, 3.5f));
            paintSymbol(c, s);
            break;
        }
        case 578: {   // the ruler: a time line with arrows both ways
            std::vector<Shape> s = horizontalArrows(16);
            s.push_back(capsule(16, 6, 16, 26, 1.2f));
            paintSymbol(c, s);
            break;
        }
        case 579:     // the pitch axis: up and down with a note head
            paintSymbol(c, {capsule(16, 5, 16, 27, 1.2f), polygon({{16, 2}, {11, 8}, {21, 8}}),
                            polygon({{16, 30}, {11, 24}, {21, 24}}), ellipse(22, 16, 4.5f, 3.0f)});
            break;
        case 662:     // draw pitch: a pencil, tip at the bottom left
            paintSymbol(c, {capsule(6, 26, 24, 8, 2.8f), polygon({{2, 30}, {4, 24}, {8, 28}})});
            break;
        case 664: {   // the frequency tool: a cross with a wave
            std::vector<Shape> s = {capsule(16, 4, 16, 28, 1.0f), capsule(4, 16, 28, 16, 1.0f)};
            s.push_back(arc(10, 10, 4, 0.5f, 1.0f, 1.0f));
            paintSymbol(c, s);
            break;
        }
        case 668:     // join: two bars and a bridge
            paintSymbol(c, {capsule(9, 6, 9, 26, 1.5f), capsule(23, 6, 23, 26, 1.5f), capsule(9, 16, 23, 16, 1.5f)});
            break;
        case 666:     // split: a cut through a bar
            paintSymbol(c, {capsule(16, 3, 16, 29, 1.2f), capsule(6, 12, 12, 16, 1.5f), capsule(6, 20, 12, 16, 1.5f),
                            capsule(26, 12, 20, 16, 1.5f), capsule(26, 20, 20, 16, 1.5f)});
            break;
        case 580:     // a script's cross
            paintSymbol(c, {capsule(16, 3, 16, 29, 1.0f), capsule(3, 16, 29, 16, 1.0f)});
            break;
        case 581: {   // move: arrows four ways
            std::vector<Shape> s = horizontalArrows(16);
            for (const Shape& shape : verticalArrows(16)) {
                s.push_back(shape);
            }
            paintSymbol(c, s);
            break;
        }
        case 582:     // resize sideways
            paintSymbol(c, horizontalArrows(16));
            break;
        case 589:     // resize up and down
            paintSymbol(c, verticalArrows(16));
            break;
        case 670:     // an open hand
            paintSymbol(c, hand(false));
            break;
        case 672:     // a hand that holds
            paintSymbol(c, hand(true));
            break;
        case 674:     // zoom: a magnifier
            paintSymbol(c, {ring(13, 13, 8, 1.8f), capsule(19, 19, 28, 28, 2.2f), capsule(9, 13, 17, 13, 1.0f),
                            capsule(13, 9, 13, 17, 1.0f)});
            break;
        case 676:     // eraser: a tilted block
            paintSymbol(c, {polygon({{4, 22}, {16, 8}, {28, 18}, {16, 30}})});
            break;
        case 678:     // picker: a dropper, tip at the bottom left
            paintSymbol(c, {capsule(6, 26, 20, 12, 1.6f), circle(23, 9, 5.0f), polygon({{2, 30}, {4, 25}, {7, 28}})});
            break;
        case 680:     // not here: a ring with a bar
            paintSymbol(c, {ring(16, 16, 11, 1.8f), capsule(8.5f, 23.5f, 23.5f, 8.5f, 1.8f)});
            break;
        case 682: {   // a loop handle: a bracket with arrows
            std::vector<Shape> s = horizontalArrows(20);
            s.push_back(capsule(16, 4, 16, 28, 1.2f));
            s.push_back(capsule(16, 4, 21, 4, 1.2f));
            paintSymbol(c, s);
            break;
        }
        default: {    // 684, the loop band: a bracket
            paintSymbol(c, {capsule(16, 4, 16, 28, 1.2f), capsule(16, 4, 22, 4, 1.2f), capsule(16, 28, 22, 28, 1.2f)});
            break;
        }
    }
}

}  // namespace

void paintCursorImage(const CursorImage& image, Canvas& canvas) {
    canvas.setDesign(static_cast<float>(image.size) / 32.0f);
    paintCursor(image.design, canvas);
}
