// legacy: the older modules' bitmap and palette helpers. Device-independent
// bitmaps live in Mem blocks (header, colour table, rows padded to 4 bytes);
// palettes are built against a DisplayPalette, which is the true-colour
// display here (no colour table, no system palette). Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/mem.h"

struct BitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

constexpr uint8_t kPcReserved = 1;
constexpr uint8_t kPcNoCollapse = 4;

struct PaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
};
using Palette = std::vector<PaletteEntry>;

// A bitmap's block and its locked header (null when it could not be had).
struct DibBlock {
    MemHandle handle = 0;
    BitmapInfoHeader* header = nullptr;
};
DibBlock createBitmap8(int32_t width, int32_t height);
DibBlock createBitmap24(int32_t width, int32_t height);
void freeBitmap(DibBlock* bitmap);

// Entries of the colour table: the header's count used, else 2^bits up to 8 bits.
uint32_t colourTableLength(const BitmapInfoHeader& header);
RgbQuad* colourTable(BitmapInfoHeader* header);
uint8_t* bitmapPixels(BitmapInfoHeader* header);

// The two ramp base colours (black unless set).
extern RgbQuad gRampBaseA;
extern RgbQuad gRampBaseB;
void shadeColourTableA(BitmapInfoHeader* bitmap);
void shadeColourTableB(BitmapInfoHeader* bitmap);
void setPaperColour(BitmapInfoHeader* bitmap);

// The display's palette as the builders see it.
class DisplayPalette {
public:
    virtual ~DisplayPalette() = default;
    virtual int32_t numColours() const = 0;        // static colours; -1 without a colour table
    virtual int32_t paletteSize() const = 0;       // entries of the system palette
    virtual bool noStatic() const = 0;             // the static colours are given up
    virtual void setNoStatic(bool noStatic) = 0;
    virtual void systemEntries(PaletteEntry out[256]) const = 0;
    virtual void realise(const Palette& palette) = 0;
};

// The true-colour display: no colour table and no system palette (all black).
class TrueColourDisplay : public DisplayPalette {
public:
    int32_t numColours() const override { return -1; }
    int32_t paletteSize() const override { return 0; }
    bool noStatic() const override { return false; }
    void setNoStatic(bool) override {}
    void systemEntries(PaletteEntry out[256]) const override;
    void realise(const Palette&) override {}
};

Palette createIdentityPalette(const DisplayPalette& display, const RgbQuad* table, int32_t count);
// Empty when no palette can be made.
Palette createReservedPalette(DisplayPalette& display, const RgbQuad* table, int32_t count);
Palette createBitmapPalette(BitmapInfoHeader* bitmap);
void clearSystemPalette(DisplayPalette& display);
// The first palette index nearest (in RGB distance) to the colour.
int32_t nearestPaletteIndex(const Palette& palette, uint8_t red, uint8_t green, uint8_t blue);
void mapBitmapToPalette(const Palette& palette, BitmapInfoHeader* bitmap);

// The colour (0x00BBGGRR) a device shows for a colour: itself on a display
// without a colour table, else the nearest entry of the palette.
uint32_t nearestPaletteColour(const DisplayPalette& display, const Palette& palette, uint32_t colour);
