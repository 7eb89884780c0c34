// Bitmaps in Mem blocks, colour ramps, palette builders and re-mapping.

#include <gtest/gtest.h>

#include "legacy/bitmaps.h"

namespace {

// A 256-colour display with 20 static colours: entry i is grey i.
class FakeDisplay256 : public DisplayPalette {
public:
    int32_t numColours() const override { return 20; }
    int32_t paletteSize() const override { return 256; }
    bool noStatic() const override { return noStatic_; }
    void setNoStatic(bool value) override { noStatic_ = value; }
    void systemEntries(PaletteEntry out[256]) const override {
        for (int32_t i = 0; i < 256; ++i) {
            out[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        }
    }
    // Keeps the last palette handed to the display, so a test can see what the builders realise as
    // well as what they return.
    void realise(const Palette& palette) override { realised = palette; }
    bool noStatic_ = false;
    Palette realised;
};

TEST(Bitmaps, BlocksAreSizedFromPaddedRows) {
    struct Case {
        bool eight;
        uint32_t bytes;
    };
    // Rows are padded to 4 bytes. Five 8-bit pixels take 8 bytes a row, and 1064 is the 40-byte
    // header plus 256 table colours of 4 bytes. Five 24-bit pixels take 15 bytes, padded to 16,
    // with no table.
    for (const Case c : {Case{true, 8 * 2 + 1064}, Case{false, 16 * 2 + 40}}) {
        SCOPED_TRACE(c.bytes);
        DibBlock dib = c.eight ? createBitmap8(5, 2) : createBitmap24(5, 2);
        ASSERT_NE(dib.header, nullptr);
        EXPECT_EQ(Mem::Size(dib.handle), c.bytes);
        EXPECT_EQ(dib.header->size, 40u);
        EXPECT_EQ(dib.header->bitCount, c.eight ? 8 : 24);
        EXPECT_EQ(colourTableLength(*dib.header), c.eight ? 256u : 0u);
        freeBitmap(&dib);
        EXPECT_EQ(dib.handle, 0u);
    }
    EXPECT_EQ(createBitmap8(0, 3).header, nullptr);
}

TEST(Bitmaps, RampOfBaseColourAAndPaper) {
    DibBlock dib = createBitmap8(4, 4);
    // The order is blue, green, red, so this base is pure red.
    gRampBaseA = RgbQuad{0, 0, 255, 0};
    shadeColourTableA(dib.header);
    const RgbQuad* table = colourTable(dib.header);
    EXPECT_EQ(table[31].red, 192);
    EXPECT_EQ(table[32].red, 255);
    EXPECT_EQ(table[239].red, 48);
    EXPECT_EQ(table[239].green, 0);
    // Entry 32 belongs to the ramp as well, so the paper colour has to be set after the shading.
    setPaperColour(dib.header);
    EXPECT_EQ(table[32].green, 251);
    EXPECT_EQ(table[32].blue, 241);
    // The base is a global that outlives the test, so it goes back to black.
    gRampBaseA = RgbQuad{0, 0, 0, 0};
    freeBitmap(&dib);
}

TEST(Bitmaps, IdentityPaletteKeepsTheStaticColours) {
    std::vector<RgbQuad> table(256);
    for (int32_t i = 0; i < 256; ++i) {
        // Green carries the table index and red is a constant 7, so an entry shows whether it came
        // from the table or from the display's greys, and from which index.
        table[i] = RgbQuad{0, static_cast<uint8_t>(i), 7, 0};
    }
    FakeDisplay256 display;
    // The 20 static colours sit ten at each end, 0 to 9 and 246 to 255. Table colours fill the 236
    // entries between, shifted by ten: entry 245 holds colour 235.
    const Palette p = createIdentityPalette(display, table.data(), 256);
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(p[9].red, 9);          // static: the system's
    EXPECT_EQ(p[9].flags, 0);
    EXPECT_EQ(p[10].green, 0);       // table colour 0
    EXPECT_EQ(p[245].green, 235);    // table colour 235
    EXPECT_EQ(p[245].flags, kPcNoCollapse);
    EXPECT_EQ(p[246].red, 246);
    EXPECT_EQ(p[246].flags, 0);
    // True colour: no static colours, the table as it is.
    const Palette t = createIdentityPalette(TrueColourDisplay{}, table.data(), 256);
    EXPECT_EQ(t[0].red, 7);
    EXPECT_EQ(t[255].green, 255);
}

TEST(Bitmaps, BitmapPaletteOfAFourBitTableTakesSixteen) {
    DibBlock dib = createBitmap8(4, 1);
    // Only the depth changes. The block still has room for 256 colours, so writing entry 16 below
    // stays in bounds, and its 9s would show up if the builder read past sixteen.
    dib.header->bitCount = 4;
    colourTable(dib.header)[15] = RgbQuad{1, 2, 3, 0};
    colourTable(dib.header)[16] = RgbQuad{9, 9, 9, 0};
    const Palette p = createBitmapPalette(dib.header);
    EXPECT_EQ(p[15].red, 3);
    EXPECT_EQ(p[15].flags, kPcNoCollapse);
    EXPECT_EQ(p[16].red, 0);
    EXPECT_EQ(p[16].flags, 0);
    freeBitmap(&dib);
}

TEST(Bitmaps, MapToPaletteAndReservedPalette) {
    DibBlock dib = createBitmap8(3, 2);   // rows of 4 bytes
    RgbQuad* table = colourTable(dib.header);
    table[1] = RgbQuad{200, 200, 200, 0};
    table[2] = RgbQuad{10, 12, 11, 0};
    uint8_t* pixels = bitmapPixels(dib.header);
    const uint8_t before[8] = {1, 2, 0, 1, 2, 2, 1, 0};
    std::copy(before, before + 8, pixels);
    FakeDisplay256 display;
    const Palette grey = createReservedPalette(display, table, 3);
    ASSERT_EQ(grey.size(), 256u);
    EXPECT_EQ(grey[9].flags, 0);
    EXPECT_EQ(grey[10].flags, kPcReserved);
    EXPECT_EQ(grey[246].flags, 0);
    EXPECT_EQ(display.realised[1].red, 200);
    mapBitmapToPalette(grey, dib.header);
    // Each index becomes that of the nearest grey. Colour 2 has channels 10, 12 and 11, closest to
    // grey 11. The fourth byte of each row is padding and is mapped too.
    const uint8_t after[8] = {200, 11, 0, 200, 11, 11, 200, 0};
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pixels[i], after[i]) << i;
    }
    // This reaches the display through realise as well, so the reserved palette's realised entry
    // is checked before it.
    clearSystemPalette(display);
    EXPECT_EQ(display.realised[5].flags, kPcNoCollapse);
    freeBitmap(&dib);
}

}  // namespace

namespace {

TEST(Bitmaps, NearestPaletteColourOnTrueColourAndPalettedDisplays) {
    Palette grey(256);
    for (int32_t i = 0; i < 256; ++i) {
        grey[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    }
    const uint32_t colour = 0x00102030u;   // red 0x30, green 0x20, blue 0x10
    EXPECT_EQ(nearestPaletteColour(TrueColourDisplay{}, grey, colour), colour);
    // Grey 0x20 is nearest: its squared distance is 256 + 0 + 256 = 512, against 1280 for grey
    // 0x30 or 0x10.
    EXPECT_EQ(nearestPaletteColour(FakeDisplay256{}, grey, colour), 0x00202020u);
}

}  // namespace
