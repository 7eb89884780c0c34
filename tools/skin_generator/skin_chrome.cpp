// The skin's surfaces and chrome: menu and tooltip backgrounds, the menu
// arrow, logo and credits, scroll handles, loading bar, sparks, panes,
// caption buttons, borders, prompts, slider and keys. Sizes follow where the
// images are drawn: caption buttons 46 x 28, the open-file prompt 256 x 128,
// the record prompt 128 x 128, the credits 1024 x 512 with their content in
// the 636 x 420 box at the top-left, the menu arrow 48 x 48; images that are
// stretched over a rectangle are small, icons are drawn at twice their size.
#include <string>
#include <vector>

#include "generator.h"

namespace {

// The interface's colours (0xRRGGBB).
constexpr uint32_t kNight = 0x06141E;  // window background
constexpr uint32_t kPanelTop = 0x13293A;
constexpr uint32_t kPanelBottom = 0x0B1B27;
// Also the background of the caption buttons other than Close in their On state.
constexpr uint32_t kEdge = 0x2B4558;       // borders
constexpr uint32_t kLightBlue = 0x8AC2F2;  // selection and hover
constexpr uint32_t kInk = 0xB4C3D2;        // plain symbols
constexpr uint32_t kRecordRed = 0xE03A3A;

float widthOf(const Canvas& c) { return static_cast<float>(c.width()); }
float heightOf(const Canvas& c) { return static_cast<float>(c.height()); }

// The gradient runs over the canvas height in pixels, which matches design units only while the
// scale is 1. Callers must therefore not have called setDesign with another scale.
void verticalFill(Canvas& c, uint32_t top, uint32_t bottom, float alpha = 1.0f) {
    c.fillAll(verticalGradient(0, rgb(top, alpha), heightOf(c), rgb(bottom, alpha)));
}

// --- Menus, tooltips, toolbars -----------------------------------------------

void paintMenu(Canvas& c) { verticalFill(c, kPanelTop, kPanelBottom, 0.97f); }
void paintTooltip(Canvas& c) { verticalFill(c, 0x1E3A50, 0x132A3B, 0.95f); }
void paintToolbarInactive(Canvas& c) { verticalFill(c, 0x102433, 0x0A1824); }
void paintToolbarActive(Canvas& c) { verticalFill(c, 0x1C3A52, 0x10263A); }
// With alpha 0 the two colours add nothing and the image stays clear; the slot still gets its
// entry in the table.
void paintMenuItem(Canvas& c) { verticalFill(c, 0x1B3346, 0x11283A, 0.0f); }
void paintMenuItemOn(Canvas& c) { verticalFill(c, 0x35607F, 0x1F3D54); }
void paintMenuItemOnHL(Canvas& c) { verticalFill(c, kLightBlue, 0x5C97CC, 0.4f); }
void paintMenuEdge(Canvas& c) { c.fillAll(solid(rgb(kLightBlue))); }

// The On state is a template parameter because SkinPainter holds a plain function pointer that
// takes only the canvas. Each instance is a function of its own that the table can name.
template <bool On>
void paintMenuArrow(Canvas& c) {
    // Fits a 48-unit square to the canvas width, so another square size in the table would scale
    // the drawing instead of cropping it.
    c.setDesign(widthOf(c) / 48.0f);
    c.fill(polyline({{13, 19}, {24, 30}, {35, 19}}, 3.2f), On ? rgb(0xFFFFFF) : rgb(kInk));
}

// --- Identity ----------------------------------------------------------------

// The program's mark: harmonics as bars of falling length, in light blue.
void drawMark(Canvas& c, float x, float y, float size) {
    // Five bars and the four equal gaps between them make nine parts of size. With size 48 a bar
    // is 5.33 high, the lengths fall from 48 to 15.36, and the colour moves from light blue to
    // four fifths white.
    const float bar = size / 9.0f;
    for (int i = 0; i < 5; ++i) {
        const float top = y + bar * 2.0f * static_cast<float>(i);
        const float length = size * (1.0f - 0.17f * static_cast<float>(i));
        const Rgba colour = mix(rgb(kLightBlue), rgb(0xFFFFFF), 0.2f * static_cast<float>(i));
        c.fill(roundBox(x, top, x + length, top + bar, bar / 2.0f), colour);
    }
}

void paintLogo(Canvas& c) {
    // Mark and letters share the middle line y = 32 of the 64-pixel image: the mark runs from 8 to
    // 56, the capitals from 12 to 52.
    drawMark(c, 8, 8, 48);
    c.fill(strokeText("ZELT", 72, 12, 40, 4.2f), rgb(0xFFFFFF));
}

void paintCredits(Canvas& c) {
    // Everything inside the 636 x 420 box at the top-left; the rest stays clear.
    c.fill(roundBox(0, 0, 636, 420, 18), verticalGradient(0, rgb(0x163247, 0.97f), 420, rgb(0x0A1824, 0.97f)));
    // The border is what remains of the panel after cutting out the same box inset by 2. The inner
    // radius is smaller by 2 as well, so that the border keeps its width around the corners.
    c.fill(subtract(roundBox(0, 0, 636, 420, 18), roundBox(2, 2, 634, 418, 16)), rgb(kEdge));
    drawMark(c, 48, 44, 84);
    c.fill(strokeText("ZELT", 156, 48, 66, 6.0f), rgb(0xFFFFFF));
    c.fill(strokeText("TAKES FINISHED RECORDINGS APART", 48, 150, 16, 1.6f), rgb(kLightBlue));
    const char* lines[] = {
        "STEMS * NOTES * HARMONICS * EFFECTS",
        "SEPARATE, ANALYSE, EDIT, PLAY AND EXPORT",
        "WRITTEN BY THE ZELT DEVELOPERS",
        "FONTS: LATO AND FORK AWESOME",
    };
    // The four lines start at 206, 240, 274 and 308. A fifth would end at 355, still above the
    // rule at y = 368; a sixth would run across it.
    float y = 206;
    for (const char* line : lines) {
        c.fill(strokeText(line, 48, y, 13, 1.3f), rgb(0xD6E2EC));
        y += 34;
    }
    c.fill(capsule(48, 368, 588, 368, 0.8f), rgb(kEdge));
    c.fill(strokeText("CLICK ANYWHERE TO CLOSE", 48, 384, 11, 1.1f), rgb(kInk));
}

// --- Bars and handles --------------------------------------------------------

template <bool On>
void paintScrollHandleL(Canvas& c) {
    // The box runs past the right edge of the 36-pixel canvas, so its right corners are cut off
    // and that side ends flush. The radius is half the height, which makes the visible end a half
    // circle.
    c.fill(roundBox(6, 8, 60, 28, 10), rgb(On ? kLightBlue : 0x3B5A73));
}
template <bool On>
void paintScrollHandleM(Canvas& c) {
    // Fills the full width at the same height, 8 to 28, as both end pieces, so that the three join
    // without a step. A change to that range or to the colours must be made in all three.
    c.fill(box(0, 8, 36, 28), rgb(On ? kLightBlue : 0x3B5A73));
}
template <bool On>
void paintScrollHandleR(Canvas& c) {
    // Mirrors the left piece: the box starts at -24, off the canvas, and the round end stops 6
    // pixels before the right edge.
    c.fill(roundBox(-24, 8, 30, 28, 10), rgb(On ? kLightBlue : 0x3B5A73));
}

void paintLoadingBar(Canvas& c) {
    c.fill(roundBox(0, 0, 256, 16, 8), rgb(0x0E2130));
    // An outline one pixel wide; the radius shrinks with the inset to keep it even around the
    // ends.
    c.fill(subtract(roundBox(0, 0, 256, 16, 8), roundBox(1, 1, 255, 15, 7)), rgb(kEdge));
}

void paintLoadingBarProgress(Canvas& c) {
    // The same outer shape as the bar's background, so the two cover each other exactly when drawn
    // over the same rectangle.
    c.fill(roundBox(0, 0, 256, 16, 8), verticalGradient(0, rgb(0xB8DCFA), 16, rgb(0x4F8CC4)));
}

void paintLoadingBarStopOn(Canvas& c) {
    // The drawing is in 48 units on a 32-pixel image, a scale of two thirds: the disc's radius of
    // 20 becomes about 13.3 pixels.
    c.setDesign(widthOf(c) / 48.0f);
    c.fill(circle(24, 24, 20), rgb(kRecordRed));
    c.fill(unite(capsule(16, 16, 32, 32, 3), capsule(32, 16, 16, 32, 3)), rgb(0xFFFFFF));
}

// A white spark: rays around a glow; the particle's colour tints it.
void paintStarburst(Canvas& c, int rays) {
    // All measures follow the canvas width, so one routine serves both sizes; it expects a square
    // canvas.
    const float size = widthOf(c);
    const float mid = size / 2.0f;
    c.fill(circle(mid, mid, mid), radialGradient(mid, mid, mid, rgb(0xFFFFFF, 0.55f), rgb(0xFFFFFF, 0.0f)));
    std::vector<Shape> strokes;
    for (int i = 0; i < rays; ++i) {
        const float turn = static_cast<float>(i) / static_cast<float>(rays);
        // Long and short rays alternate, which needs an even count: with an odd one the first and
        // last, which are neighbours, would both be long. A long ray and its round end reach 0.485
        // of the size, just within the edge.
        const float reach = (i % 2 == 0 ? 0.46f : 0.3f) * size;
        strokes.push_back(capsule(mid, mid, mid + reach * cosTurns(turn), mid + reach * sinTurns(turn), size / 40.0f));
    }
    // The rays are united before the fill. Filled one by one at alpha 0.9, they would build up
    // where they meet around the centre.
    c.fill(unite(strokes), rgb(0xFFFFFF, 0.9f));
    c.fill(circle(mid, mid, size / 10.0f), rgb(0xFFFFFF));
}
void paintStarburstSmall(Canvas& c) { paintStarburst(c, 8); }
void paintStarburstLarge(Canvas& c) { paintStarburst(c, 12); }

// --- Panes and selection -----------------------------------------------------

void paintPane(Canvas& c, uint32_t top, uint32_t bottom) {
    // Sizes are read from the canvas, so a pane of any size keeps its 10-pixel corners and its
    // border of 1.5 pixels.
    c.fill(roundBox(0, 0, widthOf(c), heightOf(c), 10), verticalGradient(0, rgb(top), heightOf(c), rgb(bottom)));
    c.fill(subtract(roundBox(0, 0, widthOf(c), heightOf(c), 10),
                    roundBox(1.5f, 1.5f, widthOf(c) - 1.5f, heightOf(c) - 1.5f, 8.5f)),
           rgb(kEdge));
}
void paintMixesPane(Canvas& c) { paintPane(c, 0x12283A, 0x0A1824); }
void paintInstrumentsPane(Canvas& c) { paintPane(c, 0x10263A, 0x081620); }

void paintZelMix(Canvas& c) {
    c.setDesign(widthOf(c) / 48.0f);
    c.fill(ring(18, 19, 10, 2.2f), rgb(kInk));
    c.fill(ring(30, 19, 10, 2.2f), rgb(kInk));
    // Painted last, so the blue ring lies over the two others where they cross.
    c.fill(ring(24, 30, 10, 2.2f), rgb(kLightBlue));
}

void paintSelectionBand(Canvas& c) { c.fillAll(solid(rgb(kLightBlue, 0.25f))); }

// --- Window chrome -----------------------------------------------------------

enum class Caption { Minimize, Maximize, Restore, FullScreen, Close };

template <Caption Kind, bool On>
void paintCaption(Canvas& c) {
    // Without On the background is left clear and only the symbol is drawn. With On the whole
    // canvas is filled, in red for Close and in the edge colour for the others.
    if (On) {
        c.fillAll(solid(rgb(Kind == Caption::Close ? 0xE81123 : kEdge)));
    }
    const Rgba ink = rgb(On ? 0xFFFFFF : 0xD6E2EC);
    // Half the stroke's width, as capsule and polyline take it, so a line is 1.1 units wide.
    constexpr float kLine = 0.55f;  // a one-pixel line
    switch (Kind) {
        case Caption::Minimize: c.fill(capsule(18, 14, 28, 14, kLine), ink); break;
        case Caption::Maximize:
            // A frame one unit thick, made by cutting out the inset box. It is centred on (23,
            // 14), the middle of the 46 x 28 canvas, as are the Minimize, FullScreen and Close
            // symbols.
            c.fill(subtract(box(17.5f, 8.5f, 28.5f, 19.5f), box(18.5f, 9.5f, 27.5f, 18.5f)), ink);
            break;
        case Caption::Restore:
            c.fill(subtract(box(17.5f, 10.5f, 26.5f, 19.5f), box(18.5f, 11.5f, 25.5f, 18.5f)), ink);
            // Only the top and right side of the rear window are drawn. Its other sides would lie
            // behind the front frame and show through, as that frame is hollow.
            c.fill(polyline({{20, 9}, {28, 9}, {28, 17}}, kLine), ink);
            break;
        case Caption::FullScreen:
            // Four corner brackets with arms of 4 units, together spanning 17 to 29 across and 8
            // to 20 down.
            c.fill(polyline({{17, 12}, {17, 8}, {21, 8}}, kLine), ink);
            c.fill(polyline({{25, 8}, {29, 8}, {29, 12}}, kLine), ink);
            c.fill(polyline({{17, 16}, {17, 20}, {21, 20}}, kLine), ink);
            c.fill(polyline({{25, 20}, {29, 20}, {29, 16}}, kLine), ink);
            break;
        // Both strokes go into one shape, so the crossing is painted once like the rest of the
        // symbol.
        case Caption::Close: c.fill(unite(capsule(18, 9, 28, 19, kLine), capsule(28, 9, 18, 19, kLine)), ink); break;
    }
}

void paintWindowBorder(Canvas& c) { c.fillAll(solid(rgb(0x1B3346))); }
void paintWindow(Canvas& c) { c.fillAll(solid(rgb(kNight))); }

template <bool On>
void paintBarlineHandle(Canvas& c) {
    const Rgba colour = rgb(On ? kLightBlue : 0x5A7890);
    c.fill(roundBox(3, 2, 13, 30, 4), colour);
    for (int i = 0; i < 3; ++i) {
        // Three grip lines at y = 11, 16 and 21, placed evenly about the middle of the 32-pixel
        // height.
        const float y = 11.0f + 5.0f * static_cast<float>(i);
        c.fill(capsule(6, y, 10, y, 0.8f), rgb(kNight, 0.8f));
    }
}

// --- Prompts -----------------------------------------------------------------

void paintOpenDrop(Canvas& c) {
    // A dashed frame around a folder with an arrow dropping into it.
    std::vector<Shape> dashes;
    // Dashes of 7 plus round ends of 1.5 repeat every 16, leaving gaps of 6. The top and bottom
    // rows get 14 each, from x = 14 to 222; the bound stops short of the right side, so the
    // corners stay open. Whole numbers of this size are exact in a float, so the count is certain.
    for (float x = 14; x < 236; x += 16) {
        dashes.push_back(capsule(x, 4, x + 7, 4, 1.5f));
        dashes.push_back(capsule(x, 124, x + 7, 124, 1.5f));
    }
    // Seven dashes a side, from y = 14 to 110; the last ends at 118.5, clear of the bottom row at
    // 124.
    for (float y = 14; y < 114; y += 16) {
        dashes.push_back(capsule(4, y, 4, y + 7, 1.5f));
        dashes.push_back(capsule(252, y, 252, y + 7, 1.5f));
    }
    c.fill(unite(dashes), rgb(kInk));
    c.fill(polygon({{26, 44}, {44, 44}, {50, 50}, {80, 50}, {80, 88}, {26, 88}}), rgb(kLightBlue));
    c.fill(capsule(53, 16, 53, 38, 3), rgb(0xFFFFFF));
    // The arrow's head overlaps the shaft from y = 34 to 38 and its tip stops at 46, 4 units above
    // the folder's edge there.
    c.fill(polygon({{43, 34}, {63, 34}, {53, 46}}), rgb(0xFFFFFF));
    c.fill(strokeText("OPEN OR DROP", 98, 47, 12, 1.4f), rgb(0xFFFFFF));
    c.fill(strokeText("A RECORDING", 98, 69, 12, 1.4f), rgb(0xFFFFFF));
}

void paintRecordLarge(Canvas& c) {
    c.fill(ring(64, 64, 56, 3), rgb(0xD6E2EC));
    // The gradient's centre lies 8 up and left of the disc's, which puts the light spot off centre
    // and makes the button look domed.
    c.fill(circle(64, 64, 40), radialGradient(56, 56, 48, rgb(0xFF6A6A), rgb(0xC42828)));
}

// --- Slider, border, keys ----------------------------------------------------

void paintSliderTrough(Canvas& c) {
    // Dark at the top and lighter below, the reverse of the panels, so that the trough looks
    // sunken. The radius is half the height, giving round ends.
    c.fill(roundBox(0, 0, 64, 26, 13), verticalGradient(0, rgb(0x050E15), 26, rgb(0x122838)));
}

template <bool On>
void paintSliderGrip(Canvas& c) {
    // The radius stays half a pixel short of the 22-pixel canvas, leaving room for the smoothed
    // edge.
    c.fill(circle(11, 11, 10.5f), radialGradient(8, 8, 14, rgb(0xFFFFFF), rgb(On ? kLightBlue : 0x9AAAB8)));
}

void paintBorder(Canvas& c) { c.fillAll(solid(rgb(0x5A7890))); }

void paintKey(Canvas& c, uint32_t light, uint32_t dark) {
    // The left side starts at -8, so its corners fall off the canvas and only the right end looks
    // rounded. This holds while the radius, a quarter of the height, is at most 8: it is 4 for the
    // white keys and 2.5 for the black.
    c.fill(roundBox(-8, 0.5f, widthOf(c) - 0.5f, heightOf(c) - 0.5f, heightOf(c) / 4.0f),
           verticalGradient(0, rgb(light), heightOf(c), rgb(dark)));
}
void paintWhiteKey(Canvas& c) { paintKey(c, 0xF4F1EA, 0xC9C2B4); }
void paintWhiteKeyDown(Canvas& c) { paintKey(c, 0xC5E1F8, kLightBlue); }
void paintBlackKey(Canvas& c) { paintKey(c, 0x2A2F35, 0x08090B); }
void paintBlackKeyDown(Canvas& c) { paintKey(c, 0x3F6E96, 0x1B3A55); }

}  // namespace

void appendChromePainters(std::vector<SkinPainter>& painters) {
    // Width and height are the canvas in pixels. Many painters use fixed coordinates for exactly
    // this size, such as the logo and the loading bar, so changing a size here also means changing
    // the drawing; those that call setDesign or read the canvas size adapt to it.
    const SkinPainter chrome[] = {
        {"Menu", 64, 64, paintMenu},
        {"Tooltip", 64, 32, paintTooltip},
        {"ToolbarInactive", 64, 32, paintToolbarInactive},
        {"ToolbarActive", 64, 32, paintToolbarActive},
        {"MenuArrow", 48, 48, paintMenuArrow<false>},
        {"MenuArrowOn", 48, 48, paintMenuArrow<true>},
        {"MenuItem", 32, 32, paintMenuItem},
        {"MenuItemOn", 32, 32, paintMenuItemOn},
        {"MenuItemOnHL", 32, 32, paintMenuItemOnHL},
        {"MenuEdge", 8, 64, paintMenuEdge},
        {"Logo", 256, 64, paintLogo},
        {"VanTrelCredits", 1024, 512, paintCredits},
        {"ScrollHandleL", 36, 36, paintScrollHandleL<false>},
        {"ScrollHandleLOn", 36, 36, paintScrollHandleL<true>},
        {"ScrollHandleM", 36, 36, paintScrollHandleM<false>},
        {"ScrollHandleMOn", 36, 36, paintScrollHandleM<true>},
        {"ScrollHandleR", 36, 36, paintScrollHandleR<false>},
        {"ScrollHandleROn", 36, 36, paintScrollHandleR<true>},
        {"LoadingBar", 256, 16, paintLoadingBar},
        {"LoadingBarProgress", 256, 16, paintLoadingBarProgress},
        {"LoadingBarStopOn", 32, 32, paintLoadingBarStopOn},
        {"Starburst_Small", 32, 32, paintStarburstSmall},
        {"Starburst_Large", 64, 64, paintStarburstLarge},
        {"MixesPane", 256, 256, paintMixesPane},
        {"ZelMix", 64, 64, paintZelMix},
        {"SelectionBand", 32, 32, paintSelectionBand},
        {"InstrumentsPane", 256, 256, paintInstrumentsPane},
        {"Minimize", 46, 28, paintCaption<Caption::Minimize, false>},
        {"MinimizeOn", 46, 28, paintCaption<Caption::Minimize, true>},
        {"Maximize", 46, 28, paintCaption<Caption::Maximize, false>},
        {"MaximizeOn", 46, 28, paintCaption<Caption::Maximize, true>},
        {"Restore", 46, 28, paintCaption<Caption::Restore, false>},
        {"RestoreOn", 46, 28, paintCaption<Caption::Restore, true>},
        {"FullScreen", 46, 28, paintCaption<Caption::FullScreen, false>},
        {"FullScreenOn", 46, 28, paintCaption<Caption::FullScreen, true>},
        {"CloseWindow", 46, 28, paintCaption<Caption::Close, false>},
        {"CloseWindowOn", 46, 28, paintCaption<Caption::Close, true>},
        {"WindowBorder", 8, 8, paintWindowBorder},
        {"Window", 64, 64, paintWindow},
        {"BarlineHandleOn", 16, 32, paintBarlineHandle<true>},
        {"BarlineHandle", 16, 32, paintBarlineHandle<false>},
        {"OpenDrop", 256, 128, paintOpenDrop},
        {"RecordLarge", 128, 128, paintRecordLarge},
        {"SliderTrough", 64, 26, paintSliderTrough},
        {"SliderGrip", 22, 22, paintSliderGrip<false>},
        {"SliderGripOn", 22, 22, paintSliderGrip<true>},
        {"Border", 8, 8, paintBorder},
        {"WhiteKey", 64, 16, paintWhiteKey},
        {"WhiteKeyDown", 64, 16, paintWhiteKeyDown},
        {"BlackKey", 40, 10, paintBlackKey},
        {"BlackKeyDown", 40, 10, paintBlackKeyDown},
    };
    // Adds to what the list already holds. The entries are copied, and their names are string
    // literals, so nothing refers to the local table after the return.
    painters.insert(painters.end(), std::begin(chrome), std::end(chrome));
}
