// Bitmap and palette helpers of the older modules (see bitmaps.h).

#include "legacy/bitmaps.h"

#include <algorithm>
#include <cstring>

#include "utils/exceptions.h"

RgbQuad gRampBaseA{0, 0, 0, 0};
RgbQuad gRampBaseB{0, 0, 0, 0};

namespace {

constexpr int32_t kEntries = 256;

// Builds the locked, zeroed block behind both public creators. The result has handle 0 and a null
// header when a side is not positive, the size exceeds 32 bits, or the block can't be had or
// locked. On success the lock stays held until freeBitmap, so header remains usable. An 8-bit
// bitmap of 5 x 2 takes 2 rows of 8 bytes, 40 for the header and 1024 for the table, 1080 in all.
DibBlock createBitmap(int32_t width, int32_t height, uint16_t bits, uint64_t rowBytes, uint64_t tableBytes) {
    DibBlock dib;
    if (width <= 0 || height <= 0) {
        return dib;
    }
    // Summed in 64 bits so that the limit is tested before the size is narrowed for Mem::Alloc.
    const uint64_t size = rowBytes * static_cast<uint64_t>(height) + sizeof(BitmapInfoHeader) + tableBytes;
    if (size > UINT32_MAX) {
        return dib;
    }
    dib.handle = Mem::Alloc(static_cast<uint32_t>(size));
    if (dib.handle == 0) {
        return dib;
    }
    try {
        dib.header = static_cast<BitmapInfoHeader*>(Mem::Lock(dib.handle));
    } catch (const MemException&) {
        (void)Mem::Free(dib.handle);
        // dib still carries the freed handle here, so a fresh empty block is returned instead.
        return DibBlock{};
    }
    // Zeroing also leaves colorsUsed at 0, from which colourTableLength derives 256 entries for 8
    // bits (the 1024 table bytes) and none for 24 bits.
    std::memset(dib.header, 0, static_cast<size_t>(size));
    dib.header->size = sizeof(BitmapInfoHeader);
    dib.header->width = width;
    dib.header->height = height;
    dib.header->planes = 1;
    dib.header->bitCount = bits;
    return dib;
}

// Writes entries 31 to 239 and leaves the rest alone; a table of fewer than 240 entries is not
// touched at all.
void shade(BitmapInfoHeader* bitmap, const RgbQuad& base, uint8_t grey31) {
    if (bitmap == nullptr || colourTableLength(*bitmap) < 240) {
        return;
    }
    RgbQuad* table = colourTable(bitmap);
    table[31] = RgbQuad{grey31, grey31, grey31, 0};
    for (int32_t i = 32; i <= 239; ++i) {
        // The level falls from 255 at entry 32, the full base colour, to 48 at entry 239: a base
        // component of 200 ends at 200 * 48 / 255 = 37.
        const int32_t level = 287 - i;
        table[i] = RgbQuad{static_cast<uint8_t>(base.blue * level / 255), static_cast<uint8_t>(base.green * level / 255),
                           static_cast<uint8_t>(base.red * level / 255), 0};
    }
}

// Rounds a row's bits up to whole 32-bit words, which must agree with the row sizes the creators
// allocate: 5 pixels of 24 bits are 120 bits, 4 words, 16 bytes.
uint64_t rowBytes(const BitmapInfoHeader& h) {
    return ((static_cast<uint64_t>(h.width) * h.bitCount + 31) / 32) * 4;
}

}  // namespace

DibBlock createBitmap8(int32_t width, int32_t height) {
    return createBitmap(width, height, 8, (static_cast<uint64_t>(width) + 3) & ~uint64_t{3}, 1024);
}

DibBlock createBitmap24(int32_t width, int32_t height) {
    return createBitmap(width, height, 24, (3 * static_cast<uint64_t>(width) + 3) & ~uint64_t{3}, 0);
}

// Unlocks before freeing and then resets the block, so a second call on the same DibBlock does
// nothing.
void freeBitmap(DibBlock* bitmap) {
    if (bitmap != nullptr && bitmap->handle != 0) {
        (void)Mem::Unlock(bitmap->handle);
        (void)Mem::Free(bitmap->handle);
        *bitmap = DibBlock{};
    }
}

// A nonzero colorsUsed is returned as it stands, even above 256, so code filling 256-entry arrays
// has to cap the result.
uint32_t colourTableLength(const BitmapInfoHeader& header) {
    if (header.colorsUsed != 0) {
        return header.colorsUsed;
    }
    return header.bitCount <= 8 ? 1u << header.bitCount : 0;
}

// Steps over the size stated in the header, not sizeof, so the table is also found behind a longer
// header.
RgbQuad* colourTable(BitmapInfoHeader* header) {
    return reinterpret_cast<RgbQuad*>(reinterpret_cast<uint8_t*>(header) + header->size);
}

uint8_t* bitmapPixels(BitmapInfoHeader* header) {
    return reinterpret_cast<uint8_t*>(colourTable(header) + colourTableLength(*header));
}

void shadeColourTableA(BitmapInfoHeader* bitmap) { shade(bitmap, gRampBaseA, 192); }

void shadeColourTableB(BitmapInfoHeader* bitmap) { shade(bitmap, gRampBaseB, 255); }

// Entry 32 is also the brightest step of the shading ramp, so a later shadeColourTableA or
// shadeColourTableB overwrites the paper colour.
void setPaperColour(BitmapInfoHeader* bitmap) {
    if (bitmap != nullptr && colourTableLength(*bitmap) > 32) {
        colourTable(bitmap)[32] = RgbQuad{241, 251, 255, 0};
    }
}

void TrueColourDisplay::systemEntries(PaletteEntry out[256]) const {
    std::fill(out, out + kEntries, PaletteEntry{0, 0, 0, 0});
}

Palette createIdentityPalette(const DisplayPalette& display, const RgbQuad* table, int32_t count) {
    count = std::clamp(count, 0, kEntries);
    Palette p(kEntries, PaletteEntry{0, 0, 0, 0});
    if (display.noStatic()) {
        for (int32_t i = 0; i < kEntries; ++i) {
            p[i].flags = kPcNoCollapse;
            if (i < count) {
                p[i] = PaletteEntry{table[i].red, table[i].green, table[i].blue, kPcNoCollapse};
            }
        }
        // Set after the loop because the ends must be black and white whatever the table holds
        // there.
        p[0] = PaletteEntry{0, 0, 0, 0};
        p[255] = PaletteEntry{255, 255, 255, 0};
        return p;
    }
    // Static colours kept at each end: 20 give s = 10, while -1 gives 0, leaving the whole range
    // to the table.
    const int32_t s = std::max(0, display.numColours() / 2);
    PaletteEntry system[kEntries];
    display.systemEntries(system);
    for (int32_t i = 0; i < kEntries; ++i) {
        p[i] = PaletteEntry{system[i].red, system[i].green, system[i].blue, 0};
    }
    // With s = 10 and count = 100, 80 colours are taken: table[0] lands at index 10 and table[79]
    // at 89, and 90 to 245 keep the system's colours. clamp needs an upper bound of at least 0, so
    // s may not exceed 128.
    const int32_t fromTable = std::clamp(count - 2 * s, 0, kEntries - 2 * s);
    for (int32_t i = 0; i < fromTable; ++i) {
        const RgbQuad& c = table[i];
        bool inSystem = false;
        for (int32_t k = 246; k < kEntries; ++k) {
            inSystem = inSystem || (system[k].red == c.red && system[k].green == c.green && system[k].blue == c.blue);
        }
        p[s + i] = PaletteEntry{c.red, c.green, c.blue, inSystem ? kPcReserved : kPcNoCollapse};
    }
    for (int32_t i = s + fromTable; i <= 255 - s; ++i) {
        p[i].flags = kPcNoCollapse;
    }
    return p;
}

Palette createReservedPalette(DisplayPalette& display, const RgbQuad* table, int32_t count) {
    count = std::clamp(count, 0, kEntries);
    Palette first(kEntries, PaletteEntry{0, 0, 0, 0});
    for (int32_t i = 0; i < count; ++i) {
        first[i] = PaletteEntry{table[i].red, table[i].green, table[i].blue, 0};
    }
    const int32_t size = display.paletteSize();
    display.setNoStatic(true);
    display.setNoStatic(false);
    display.realise(first);
    PaletteEntry system[kEntries];
    // Read back only after realise, so that the result starts from what the display now holds and
    // not from the table.
    display.systemEntries(system);
    for (int32_t i = 0; i < kEntries; ++i) {
        system[i].flags = i < 10 || i >= 246 ? 0 : kPcReserved;
    }
    // The length follows the display: a paletteSize of 0, as TrueColourDisplay reports, gives an
    // empty palette.
    return Palette(system, system + std::clamp(size, 0, kEntries));
}

// A null bitmap or one without a colour table gives 256 black entries, not an empty palette.
Palette createBitmapPalette(BitmapInfoHeader* bitmap) {
    Palette p(kEntries, PaletteEntry{0, 0, 0, 0});
    if (bitmap == nullptr) {
        return p;
    }
    const uint32_t n = std::min<uint32_t>(colourTableLength(*bitmap), kEntries);
    const RgbQuad* table = colourTable(bitmap);
    for (uint32_t i = 0; i < n; ++i) {
        p[i] = PaletteEntry{table[i].red, table[i].green, table[i].blue, kPcNoCollapse};
    }
    return p;
}

void clearSystemPalette(DisplayPalette& display) {
    display.realise(Palette(kEntries, PaletteEntry{0, 0, 0, kPcNoCollapse}));
}

// Compares squared distances, at most 3 * 255 * 255 = 195075. The strict comparison keeps the
// first of equally near entries; an empty palette gives -1.
int32_t nearestPaletteIndex(const Palette& palette, uint8_t red, uint8_t green, uint8_t blue) {
    int32_t best = -1;
    int32_t bestDistance = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int32_t dr = palette[i].red - red;
        const int32_t dg = palette[i].green - green;
        const int32_t db = palette[i].blue - blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < bestDistance) {
            best = static_cast<int32_t>(i);
            bestDistance = d;
        }
    }
    return best;
}

// Replaces each pixel's index by that of the nearest palette colour. The colour table itself is
// not changed, so a second call would translate the translated indices again. Indices are stored
// in a byte, so the palette should have at most 256 entries.
void mapBitmapToPalette(const Palette& palette, BitmapInfoHeader* bitmap) {
    if (bitmap == nullptr || bitmap->bitCount != 8 || palette.empty()) {
        return;
    }
    uint8_t translation[kEntries];
    for (int32_t i = 0; i < kEntries; ++i) {
        // Starts as the identity so that pixel values beyond a short colour table stay as they
        // are.
        translation[i] = static_cast<uint8_t>(i);
    }
    const uint32_t n = std::min<uint32_t>(colourTableLength(*bitmap), kEntries);
    const RgbQuad* table = colourTable(bitmap);
    for (uint32_t i = 0; i < n; ++i) {
        translation[i] = static_cast<uint8_t>(nearestPaletteIndex(palette, table[i].red, table[i].green, table[i].blue));
    }
    uint8_t* pixels = bitmapPixels(bitmap);
    // A negative height marks a top-down bitmap, hence abs. The count includes the padding bytes
    // at the row ends.
    const uint64_t count = rowBytes(*bitmap) * static_cast<uint64_t>(std::abs(bitmap->height));
    for (uint64_t i = 0; i < count; ++i) {
        pixels[i] = translation[pixels[i]];
    }
}

uint32_t nearestPaletteColour(const DisplayPalette& display, const Palette& palette, uint32_t colour) {
    const auto red = static_cast<uint8_t>(colour & 0xFF);
    const auto green = static_cast<uint8_t>((colour >> 8) & 0xFF);
    const auto blue = static_cast<uint8_t>((colour >> 16) & 0xFF);
    // The test for an empty palette also keeps the -1 of nearestPaletteIndex from being used as an
    // index below.
    if (display.numColours() == -1 || palette.empty()) {
        return colour & 0xFFFFFFu;
    }
    const PaletteEntry& e = palette[static_cast<size_t>(nearestPaletteIndex(palette, red, green, blue))];
    return uint32_t{e.red} | uint32_t{e.green} << 8 | uint32_t{e.blue} << 16;
}
