// tools/skin_generator: draws the skin images, the atlas of our own icon
// glyphs and the header of the two verified images' checksums. Shapes are
// signed distance functions rasterised with one pixel of antialiasing; only
// +, -, *, / and sqrt are used (our own sine), so that the output is the same
// bytes on every machine with the same zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Colours and shapes
// ---------------------------------------------------------------------------

// Straight (not premultiplied) colour, each part 0..1.
struct Rgba {
    float r, g, b, a;
};
// 0xRRGGBB with an alpha 0..1.
Rgba rgb(uint32_t rrggbb, float alpha = 1.0f);
Rgba mix(Rgba a, Rgba b, float t);

struct Point {
    float x, y;
};
struct Box {
    float x0, y0, x1, y1;
};

// A region: the signed distance of a point to its edge (negative inside), in
// the units the shape was made in, and a box that holds it.
struct Shape {
    std::function<float(float, float)> distance;
    Box bounds;
};

Shape circle(float cx, float cy, float radius);
Shape ellipse(float cx, float cy, float rx, float ry);
Shape ring(float cx, float cy, float radius, float halfWidth);
Shape roundBox(float x0, float y0, float x1, float y1, float radius);
Shape box(float x0, float y0, float x1, float y1);
// A stroke from a to b with round ends.
Shape capsule(float ax, float ay, float bx, float by, float halfWidth);
Shape polyline(const std::vector<Point>& points, float halfWidth);
// A closed polygon (either winding).
Shape polygon(const std::vector<Point>& points);
// Part of a circle's edge, angles in turns (0 = right, 0.25 = down).
Shape arc(float cx, float cy, float radius, float fromTurn, float toTurn, float halfWidth);
Shape unite(const Shape& a, const Shape& b);
Shape unite(const std::vector<Shape>& shapes);
Shape subtract(const Shape& a, const Shape& b);
Shape intersect(const Shape& a, const Shape& b);

// sin and cos of an angle in turns, from a series (the same bits everywhere).
float sinTurns(float turns);
float cosTurns(float turns);

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------

using Paint = std::function<Rgba(float x, float y)>;

class Canvas {
public:
    Canvas(int32_t width, int32_t height);

    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }
    // Shapes are given in design units: pixel = unit * scale + offset.
    void setDesign(float scale, float offsetX = 0.0f, float offsetY = 0.0f);
    float scale() const { return mScale; }

    void fill(const Shape& shape, Rgba colour);
    // paint is asked at design coordinates.
    void fill(const Shape& shape, const Paint& paint);
    // Fills the whole canvas.
    void fillAll(const Paint& paint);

    // Straight-alpha RGBA bytes, rows top to bottom.
    std::vector<uint8_t> rgbaBytes() const;

private:
    int32_t mWidth;
    int32_t mHeight;
    float mScale = 1.0f;
    float mOffsetX = 0.0f;
    float mOffsetY = 0.0f;
    std::vector<float> mPixels;  // premultiplied RGBA
};

// Paints
Paint solid(Rgba colour);
Paint verticalGradient(float y0, Rgba top, float y1, Rgba bottom);
Paint radialGradient(float cx, float cy, float radius, Rgba inner, Rgba outer);

// ---------------------------------------------------------------------------
// Text of our own stroke letters (capitals, digits and a little punctuation;
// lower case is drawn as capitals)
// ---------------------------------------------------------------------------

// Width in design units of text whose capitals are capHeight tall.
float strokeTextWidth(const std::string& text, float capHeight);
// The strokes of text with its top-left at (x, y).
Shape strokeText(const std::string& text, float x, float y, float capHeight, float halfWidth);

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

struct SkinPainter {
    const char* name;  // the image's slot name ("Menu" for "Menu.png")
    int32_t width;     // pixels
    int32_t height;
    void (*paint)(Canvas& canvas);
};
// The icons (skin_icons.cpp) and everything else (skin_chrome.cpp); main
// checks that together they hold every skin image exactly once.
void appendIconPainters(std::vector<SkinPainter>& painters);
void appendChromePainters(std::vector<SkinPainter>& painters);

// The program's own pointer of a row of kCursorImages (cursors.cpp).
struct CursorImage;
void paintCursorImage(const CursorImage& image, Canvas& canvas);

// Draws our own glyph into a canvas of kIconGlyphCellPixels square, white.
void paintOwnIconGlyph(int32_t glyph, Canvas& cell);

// The time-signature dialog's icons 232-238 (dialog_icons.cpp).
bool writeDialogIcons(const std::string& folder, std::string* failure);

// Writes an 8-bit RGBA PNG; false with a reason in *failure.
bool writePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgba,
              std::string* failure);
