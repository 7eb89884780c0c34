// Text as DrawText lays it out, read back from the window at the display
// scales the program runs at: measuring, alignment, word breaks, clipping,
// the rectangle's round trip through the scale, outlined text and every icon
// code the interface draws.
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

// Colours are 0xAARRGGBB. The background is opaque black, and the same value goes to clear and to
// inkBox, which finds ink by comparing with it.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

class TextLayout : public RenderTest {
protected:
    // The fixture's own set-up runs first, as create() builds on it. A fatal failure in SetUp
    // makes googletest skip the test body, so the tests can use the fonts without checking them.
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
        harness.clear(kBlack);
    }

    // The ink of one text drawn alone on black (physical pixels).
    RenderRect inkOf(RenderFont* font, const char16_t* text, RenderRect rect, uint32_t format,
                     const char* snapshot = nullptr) {
        // Clearing first keeps the ink of an earlier call out of the box. It also means a picture
        // of several texts can't be put together through this helper.
        harness.clear(kBlack);
        // The rectangle is this function's own copy, so whatever the drawing writes back into it
        // doesn't reach the caller's box.
        drawTextScaled(font, text, &rect, format, kWhite);
        const std::vector<uint32_t> p = harness.pixels();
        if (snapshot != nullptr) {
            RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, snapshot);
        }
        // With nothing drawn the box has left == -1, which is why callers assert left >= 0 before
        // they trust upper bounds that an empty box would also meet.
        return RenderHarness::inkBox(p, RenderHarness::kWidth, kBlack);
    }

    // A wrap width of 0 measures the text without wrapping. The height is asked for but dropped.
    static int32_t widthOf(RenderFont* font, const char16_t* text) {
        int32_t width = 0;
        int32_t height = 0;
        measureText(font, text, &width, &height, 0, false);
        return width;
    }
};

TEST_F(TextLayout, EveryKindOfFontDrawsItsLineInsideItsBox) {
    // Also a picture to look at (ZELT_RENDER_SNAPSHOTS).
    const std::u16string icons = {0xF001, 0xF00C, 0xF07B, 0xF8D5, 0xF569, 0xF7A6, 0xF5FD, 0xF30F, 0x2B, 0xF111};
    struct Line {
        int32_t kind;
        std::u16string text;
    };
    const Line lines[] = {
        {0, u"Small: Separation of stems 0:12.34"},
        {2, u"Menu font: Quantize Pitch \u2026 C#4"},
        {5, u"Bold: Zels and ZelCuts"},
        {3, u"Italic: Lead Vocal"},
        {8, u"Large bold 16"},
        {13, icons},
        {12, icons},
    };
    int32_t y = 2;
    std::vector<uint32_t> all;
    for (const Line& line : lines) {
        SCOPED_TRACE(line.kind);
        const int32_t height = fontLineHeight(*fontByKind(line.kind));
        const RenderRect box{4, y, 316, y + height};
        const RenderRect ink = inkOf(fontByKind(line.kind), line.text.c_str(), box, DT_SINGLELINE);
        ASSERT_GE(ink.left, 0);
        EXPECT_GE(ink.left, box.left);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LE(ink.right, box.right);
        EXPECT_LE(ink.bottom, box.bottom);
        // A lower bound on the width catches a line that drew just a glyph or two, which would
        // pass the four checks of the box.
        EXPECT_GT(ink.right - ink.left, 3 * height);
        y += height + 2;
    }
    // A second pass draws the lines together for the snapshot, because inkOf wiped the window
    // before each of them.
    harness.clear(kBlack);
    y = 2;
    for (const Line& line : lines) {
        RenderRect rect{4, y, 316, y + 40};
        drawTextScaled(fontByKind(line.kind), line.text.c_str(), &rect, DT_SINGLELINE, kWhite);
        y += fontLineHeight(*fontByKind(line.kind)) + 2;
    }
    RenderHarness::snapshot(harness.pixels(), RenderHarness::kWidth, RenderHarness::kHeight, "text_sample");
}

TEST_F(TextLayout, ATextFittedIntoABoxNeverSpillsOutOfItAtAnyScale) {
    const float scales[] = {1.0f, 1.25f, 1.5f, 2.0f};
    for (float scale : scales) {
        // The scale has to be set before resetRenderer, which makes the fonts again for it.
        // Measuring and drawing below then work with glyphs of the same scale.
        gDisplayScaleX = gDisplayScaleY = scale;
        ASSERT_EQ(resetRenderer(false), kRenderOk);
        // From 20 to 140 in steps of 3 gives 41 widths for each scale, enough to catch rounding
        // errors that appear at a few widths.
        for (int32_t width = 20; width <= 140; width += 3) {
            SCOPED_TRACE(std::to_string(scale) + " x " + std::to_string(width));
            std::u16string text = u"Separated vocals and harmonics of the Zel";
            // The fitting writes the ellipsis into this buffer, so the text is made anew for each
            // width and carries its own terminating zero.
            text.push_back(0);
            const int32_t at = fitTextWithEllipsis(gMenuFont, text.data(), width);
            // The result is the index of the ellipsis. At least 0 means that the text was
            // shortened; -1 would mean that it was left whole or that not even the ellipsis fits.
            EXPECT_GE(at, 0);
            const RenderRect box{10, 10, 10 + width, 50};
            // DT_NOCLIP lets a text that is too wide show itself. With clipping, the ink would
            // stay inside the box however bad the fit was.
            const RenderRect ink = inkOf(gMenuFont, text.c_str(), box, DT_SINGLELINE | DT_NOCLIP);
            ASSERT_GE(ink.left, 0);
            // The edge is rounded to physical pixels: at scale 1.25 and width 20 it is 30 * 1.25 +
            // 0.5 = 38, and the left edge of 10 becomes 13.
            EXPECT_LE(ink.right, static_cast<int32_t>((10 + width) * scale + 0.5f));
            EXPECT_GE(ink.left, static_cast<int32_t>(10 * scale + 0.5f));
        }
    }
}

TEST_F(TextLayout, AlignmentPlacesTheLineAsDrawTextDoes) {
    const RenderRect box{20, 20, 220, 90};
    const int32_t width = widthOf(gMenuFont, u"Zelt");
    const int32_t line = fontLineHeight(*gMenuFont);
    struct Case {
        const char* name;
        uint32_t format;
        int32_t lineLeft;  // where the line box starts
        int32_t lineTop;
    };
    // The box is 200 wide and 70 high. A text 30 wide, for example, would start at 190 when
    // aligned right and at 20 + 170 / 2 = 105 when centred.
    const Case cases[] = {
        {"top left", DT_SINGLELINE, 20, 20},
        {"right", DT_SINGLELINE | DT_RIGHT, 220 - width, 20},
        {"centre", DT_SINGLELINE | DT_CENTER | DT_VCENTER, 20 + (200 - width) / 2, 20 + (70 - line) / 2},
        {"bottom", DT_SINGLELINE | DT_BOTTOM, 20, 90 - line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderRect ink = inkOf(gMenuFont, u"Zelt", box, c.format);
        // The ink lies inside the line box, touching its left and right ends
        // within the letters' side bearings.
        EXPECT_GE(ink.left, c.lineLeft);
        // An upper bound on the left side and a lower one on the right pin the line in place.
        // Without them a shorter or shifted text inside the line box would pass.
        EXPECT_LE(ink.left, c.lineLeft + 2);
        EXPECT_LE(ink.right, c.lineLeft + width + 1);
        EXPECT_GE(ink.right, c.lineLeft + width - 2);
        EXPECT_GE(ink.top, c.lineTop);
        EXPECT_LE(ink.bottom, c.lineTop + line);
    }
}

TEST_F(TextLayout, WordBreaksFallBetweenWordsThatFitTheWidth) {
    const int32_t first = widthOf(gMenuFont, u"alpha beta");
    const int32_t second = widthOf(gMenuFont, u"gamma delta");
    // Wide enough for either pair of words, with one pixel to spare. The assertion after it makes
    // sure that a third word doesn't fit, as otherwise the expected break would not hold for this
    // font.
    const int32_t wrap = std::max(first, second) + 1;
    ASSERT_GT(widthOf(gMenuFont, u"alpha beta gamma"), wrap);
    const int32_t line = fontLineHeight(*gMenuFont);

    RenderRect measured{0, 0, wrap, 0};
    // DT_CALCRECT measures without drawing: it writes the size into the rectangle, so the colour
    // doesn't matter. The right edge shrinks from the wrap width to the longer of the two lines.
    drawTextScaled(gMenuFont, u"alpha beta gamma delta", &measured, DT_CALCRECT | DT_WORDBREAK, 0);
    EXPECT_EQ(measured.bottom, 2 * line);
    EXPECT_EQ(measured.right, std::max(first, second));

    harness.clear(kBlack);
    // Room for three lines, so that a wrong extra line would be drawn and found below instead of
    // being clipped away.
    RenderRect box{10, 10, 10 + wrap, 10 + 3 * line};
    drawTextScaled(gMenuFont, u"alpha beta gamma delta", &box, DT_WORDBREAK, kWhite);
    const std::vector<uint32_t> p = harness.pixels();
    RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, "text_wordbreak");
    for (int32_t row = 0; row < 2; ++row) {
        // Copies one line's rows onto black at their original place, so inkBox measures that line
        // alone and its x values still count from the window's edge.
        std::vector<uint32_t> band(p.size(), kBlack);
        for (int32_t y = 10 + row * line; y < 10 + (row + 1) * line; ++y) {
            for (int32_t x = 0; x < RenderHarness::kWidth; ++x) {
                band[y * RenderHarness::kWidth + x] = p[y * RenderHarness::kWidth + x];
            }
        }
        const RenderRect ink = RenderHarness::inkBox(band, RenderHarness::kWidth, kBlack);
        EXPECT_NEAR(ink.right - 10, row == 0 ? first : second, 2) << row;
    }
    // Nothing on a third line (descenders of the second may reach a pixel into it).
    std::vector<uint32_t> rest(p.begin() + (10 + 2 * line + line / 2) * RenderHarness::kWidth, p.end());
    EXPECT_EQ(RenderHarness::inkBox(rest, RenderHarness::kWidth, kBlack).left, -1);

    // A word longer than the width keeps its own line; line feeds break lines.
    RenderRect longWord{0, 0, 10, 0};
    // The word is wider than the 10 pixels allowed, yet the height must stay one line: there is no
    // break inside a word and no empty line before it.
    drawTextScaled(gMenuFont, u"Harmonicity", &longWord, DT_CALCRECT | DT_WORDBREAK, 0);
    EXPECT_EQ(longWord.bottom, line);
    RenderRect feeds{0, 0, 200, 0};
    // The pair \r\n counts as one break, giving three lines and not four. Line feeds work without
    // DT_WORDBREAK, and the width is that of the widest line.
    drawTextScaled(gMenuFont, u"one\ntwo\r\nthree", &feeds, DT_CALCRECT, 0);
    EXPECT_EQ(feeds.bottom, 3 * line);
    EXPECT_EQ(feeds.right, widthOf(gMenuFont, u"three"));
}

TEST_F(TextLayout, TextIsClippedToItsRectangleUnlessTheFormatSaysNot) {
    const RenderRect box{10, 10, 60, 30};
    const RenderRect clipped = inkOf(gMenuFont, u"A text far wider than its box", box, DT_SINGLELINE);
    EXPECT_GE(clipped.left, 10);
    EXPECT_LE(clipped.right, 60);
    EXPECT_LE(clipped.bottom, 30);
    const RenderRect free = inkOf(gMenuFont, u"A text far wider than its box", box, DT_SINGLELINE | DT_NOCLIP);
    // Beyond 100 is more than 40 pixels past the box's right edge, so the bound of 60 above comes
    // from clipping and not from a short text.
    EXPECT_GT(free.right, 100);
}

TEST_F(TextLayout, TheRectangleGoesToPhysicalPixelsAndComesBackUnscaled) {
    gDisplayScaleX = gDisplayScaleY = 1.25f;
    ASSERT_EQ(resetRenderer(false), kRenderOk);
    setDrawRecording(true);
    // At 1.25 the edge 10 becomes 12.5, rounded to 13, and 20 becomes 25. Dividing 13 by 1.25
    // would give 10.4, so the caller's values are compared exactly to show that no rounding is
    // left in them.
    RenderRect rect{10, 10, 20, 20};
    drawTextScaled(gMenuFont, u"x", &rect, DT_SINGLELINE, kWhite);
    setDrawRecording(false);
    const std::vector<RecordedDraw> draws = recordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, RecordedDraw::Text);
    EXPECT_EQ(draws[0].text, u"x");
    EXPECT_EQ(draws[0].rect.left, 13);
    EXPECT_EQ(draws[0].rect.top, 13);
    EXPECT_EQ(draws[0].rect.right, 25);
    EXPECT_EQ(draws[0].rect.bottom, 25);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right, 20);
    EXPECT_EQ(rect.bottom, 20);
    // A null font draws and measures nothing.
    RenderRect untouched{1, 2, 3, 4};
    // DT_CALCRECT would overwrite the right edge if the text were measured, so the value 3 shows
    // that the call returned early.
    drawTextScaled(nullptr, u"x", &untouched, DT_CALCRECT, kWhite);
    EXPECT_EQ(untouched.right, 3);
}

TEST_F(TextLayout, OutlinedTextHasADarkRimAroundTheLetters) {
    constexpr uint32_t kGrey = 0xFF808080;
    harness.clear(kGrey);
    RenderRect rect{10, 10, 200, 40};
    drawOutlinedText(uiFont(16), u"C#4", &rect, DT_SINGLELINE | DT_VCENTER, kWhite, 0);
    EXPECT_EQ(rect.right, 200);
    const std::vector<uint32_t> p = harness.pixels();
    RenderHarness::snapshot(p, RenderHarness::kWidth, RenderHarness::kHeight, "text_outlined");
    int darker = 0;
    int white = 0;
    for (uint32_t pixel : p) {
        // The grey background lies between rim and letters. White blended onto it gives 0x80 or
        // more, so a darker pixel must come from the rim.
        darker += (pixel & 0xFF) < 0x80 ? 1 : 0;
        white += (pixel & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    }
    EXPECT_GT(darker, 20);
    EXPECT_GT(white, 20);
}

TEST_F(TextLayout, EveryIconCodeDrawsAGlyph) {
    std::vector<char16_t> codes;
// The glyph lists call the macro they are given once per entry. Taking the codes from them means a
// newly added icon is tested without a change here.
#define ZELT_TEST_FACE_CODE(code, faceCode) codes.push_back(static_cast<char16_t>(code));
    ZELT_ICON_FACE_GLYPHS(ZELT_TEST_FACE_CODE)
#undef ZELT_TEST_FACE_CODE
#define ZELT_TEST_OWN_CODE(code, name) codes.push_back(static_cast<char16_t>(code));
    ZELT_OWN_ICON_GLYPHS(ZELT_TEST_OWN_CODE)
#undef ZELT_TEST_OWN_CODE
    for (RenderFont* font : {gIconFontSmall, gIconFontMedium, gIconFontLarge}) {
        for (char16_t code : codes) {
            SCOPED_TRACE(std::to_string(code));
            const char16_t text[2] = {code, 0};
            const RenderRect ink = inkOf(font, text, {10, 10, 100, 60}, DT_SINGLELINE);
            ASSERT_GE(ink.left, 0);
            // The area must exceed 12 pixels: ink of 4 by 4 passes, a speck of 3 by 4 doesn't.
            EXPECT_GT((ink.right - ink.left) * (ink.bottom - ink.top), 12);
        }
    }
    // A mapped code draws the face's glyph it stands for.
    harness.clear(kBlack);
    // Both codes are drawn in the same place on a cleared window, so the two pictures can be
    // compared pixel by pixel.
    RenderRect first{10, 10, 60, 60};
    drawTextScaled(gIconFontMedium, u"\uF30F", &first, DT_SINGLELINE, kWhite);
    const std::vector<uint32_t> mapped = harness.pixels();
    harness.clear(kBlack);
    RenderRect second{10, 10, 60, 60};
    drawTextScaled(gIconFontMedium, u"\uF059", &second, DT_SINGLELINE, kWhite);
    EXPECT_EQ(mapped, harness.pixels());
}

TEST_F(TextLayout, OwnGlyphsTakeTheTextColourAndTheFontSize) {
    harness.clear(kBlack);
    RenderRect rect{10, 10, 100, 80};
    drawTextScaled(gIconFontLarge, u"\uF569", &rect, DT_SINGLELINE, 0xFFFF0000);
    const std::vector<uint32_t> p = harness.pixels();
    const RenderRect ink = RenderHarness::inkBox(p, RenderHarness::kWidth, kBlack);
    for (uint32_t pixel : p) {
        if ((pixel & 0xFFFFFF) != 0) {
            // The text colour is pure red, so even blended edges have no green or blue. A glyph
            // that kept colours of its own would show here.
            EXPECT_EQ(pixel & 0x00FFFF, 0u);
        }
    }
    // The requested height is negative, the way a font's em size is given, so it is negated. For
    // an em of 20 the ink must be 15 to 20 pixels wide.
    const int32_t em = -fontRequest(*gIconFontLarge).height;
    EXPECT_LE(ink.right - ink.left, em);
    EXPECT_GE(ink.right - ink.left, em * 3 / 4);
}

}  // namespace
