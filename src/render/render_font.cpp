// Fonts: a face opened with SDL2_ttf at the em size asked for, its glyph
// cache (metrics on first sight, kept per block of 256 code points) and its
// atlas pages (bitmaps drawn on first use, packed on shelves). Icon fonts map
// the interface's icon codes to the stand-in face's glyphs or to our own
// glyphs, which are scaled from "IconGlyphs.png" to the font's em size and
// drawn in the text colour like any glyph. Owns the font slots, the icon
// glyph image and the cache statistics.
#include <algorithm>
#include <cmath>
#include <new>

#include <strings.h>

#include "render/render_internal.h"

RenderFont gUiFontSlots[kUiFontCount];
RenderFont gContextFontSlots[kMainRenderContext][kContextFontCount];

namespace {

// The name the interface gives its icon face.
constexpr const char* kIconFaceName = "Font Awesome 6 Pro Solid";
// Our own glyphs stand on the baseline like the face's: 6/7 of the em above it.
constexpr float kOwnGlyphAboveBaseline = 6.0f / 7.0f;
// Atlas pages hold about eight lines of eight glyphs, within these sides.
constexpr int32_t kMinAtlasSide = 256;
constexpr int32_t kMaxAtlasSide = 1024;
constexpr int32_t kAtlasPadding = 1;

struct IconFaceGlyph {
    char32_t code;
    char32_t faceCode;
};
constexpr IconFaceGlyph kIconFaceGlyphs[] = {
#define ZELT_ICON_FACE_ENTRY(code, faceCode) {code, faceCode},
    ZELT_ICON_FACE_GLYPHS(ZELT_ICON_FACE_ENTRY)
#undef ZELT_ICON_FACE_ENTRY
};
constexpr char32_t kOwnIconCodes[] = {
#define ZELT_OWN_ICON_ENTRY(code, name) code,
    ZELT_OWN_ICON_GLYPHS(ZELT_OWN_ICON_ENTRY)
#undef ZELT_OWN_ICON_ENTRY
};
static_assert(std::size(kOwnIconCodes) == kOwnIconGlyphCount);

// FreeType's library is shared by every face: opening and closing faces is
// serialised (use of one face is guarded by its font's mutex).
std::mutex gFontEngineMutex;
SDL_Surface* gIconGlyphImage = nullptr;
std::atomic<uint64_t> gGlyphLookups{0};
std::atomic<uint64_t> gGlyphMisses{0};

// The glyph an icon font draws for a code: a face code (ownGlyph -1) or one
// of our own glyphs.
void mapIconCode(char32_t code, char32_t* faceCode, int32_t* ownGlyph) {
    *faceCode = code;
    *ownGlyph = -1;
    for (const IconFaceGlyph& glyph : kIconFaceGlyphs) {
        if (glyph.code == code) {
            *faceCode = glyph.faceCode;
            return;
        }
    }
    for (int32_t i = 0; i < kOwnIconGlyphCount; ++i) {
        if (kOwnIconCodes[i] == code) {
            *ownGlyph = i;
            return;
        }
    }
}

// Our own glyph at the font's size: the cell averaged down to em x em, white,
// in a surface one line tall.
SDL_Surface* ownGlyphSurface(const RenderFont& font, int32_t glyph, int32_t* offsetY) {
    const int32_t em = std::max(1, font.emPixels);
    const int32_t top = std::max(0, font.ascent - static_cast<int32_t>(std::lround(em * kOwnGlyphAboveBaseline)));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, em, em, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr || gIconGlyphImage == nullptr) {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    *offsetY = top;
    const int32_t cellX = glyph % kIconGlyphColumns * kIconGlyphCellPixels;
    const int32_t cellY = glyph / kIconGlyphColumns * kIconGlyphCellPixels;
    const float step = static_cast<float>(kIconGlyphCellPixels) / static_cast<float>(em);
    const auto sourceAlpha = [&](int32_t x, int32_t y) {
        const auto* row = static_cast<const uint8_t*>(gIconGlyphImage->pixels) + (cellY + y) * gIconGlyphImage->pitch;
        return static_cast<float>(reinterpret_cast<const uint32_t*>(row)[cellX + x] >> 24);
    };
    for (int32_t ty = 0; ty < em; ++ty) {
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + ty * surface->pitch);
        const float y0 = static_cast<float>(ty) * step;
        const float y1 = y0 + step;
        for (int32_t tx = 0; tx < em; ++tx) {
            const float x0 = static_cast<float>(tx) * step;
            const float x1 = x0 + step;
            // Area average of the source pixels under this target pixel.
            float sum = 0.0f;
            for (int32_t sy = static_cast<int32_t>(y0);
                 sy < std::min<int32_t>(kIconGlyphCellPixels, static_cast<int32_t>(std::ceil(y1))); ++sy) {
                const float wy = std::min(y1, static_cast<float>(sy + 1)) - std::max(y0, static_cast<float>(sy));
                for (int32_t sx = static_cast<int32_t>(x0);
                     sx < std::min<int32_t>(kIconGlyphCellPixels, static_cast<int32_t>(std::ceil(x1))); ++sx) {
                    const float wx = std::min(x1, static_cast<float>(sx + 1)) - std::max(x0, static_cast<float>(sx));
                    sum += sourceAlpha(sx, sy) * wx * wy;
                }
            }
            const auto alpha = static_cast<uint32_t>(std::min(255.0f, sum / (step * step) + 0.5f));
            out[tx] = alpha << 24 | 0xFFFFFF;
        }
    }
    return surface;
}

// A place for a w x h bitmap in the font's pages; false when all are full.
bool placeInAtlas(RenderFont& font, int32_t width, int32_t height, uint8_t* page, int32_t* x, int32_t* y) {
    const int32_t w = width + kAtlasPadding;
    const int32_t h = height + kAtlasPadding;
    if (w > font.atlasSide || h > font.atlasSide) {
        return false;
    }
    if (font.atlasCount > 0) {
        if (font.shelfX + w > font.atlasSide) {
            font.shelfY += font.shelfHeight;
            font.shelfX = 0;
            font.shelfHeight = 0;
        }
        if (font.shelfY + h > font.atlasSide) {
            font.shelfY = font.atlasSide;  // this page is full
        }
    }
    if (font.atlasCount == 0 || font.shelfY >= font.atlasSide) {
        if (font.atlasCount == kMaxAtlasPages) {
            return false;
        }
        SDL_Texture* texture = createCountedTexture(font.device, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                                    font.atlasSide, font.atlasSide);
        if (texture == nullptr) {
            reportRenderCause("a glyph atlas page could not be made (%s)", SDL_GetError());
            return false;
        }
        font.atlas[font.atlasCount++] = texture;
        font.shelfX = 0;
        font.shelfY = 0;
        font.shelfHeight = 0;
    }
    *page = static_cast<uint8_t>(font.atlasCount - 1);
    *x = font.shelfX;
    *y = font.shelfY;
    font.shelfX += w;
    font.shelfHeight = std::max(font.shelfHeight, h);
    return true;
}

void closeFontLocked(RenderFont& font) {
    dropFontAtlas(font);
    for (GlyphBlock*& block : font.blocks) {
        delete block;
        block = nullptr;
    }
    if (font.face != nullptr) {
        std::lock_guard<std::mutex> engine(gFontEngineMutex);
        TTF_CloseFont(font.face);
    }
    font.face = nullptr;
    font.device = nullptr;
    font.emPixels = 0;
    font.ascent = 0;
    font.lineHeight = 0;
}

}  // namespace

bool loadIconGlyphImage() {
    if (gIconGlyphImage != nullptr) {
        return true;
    }
    SDL_Surface* image = loadResourceImage(toWideBuffer(kIconGlyphAtlasFile, 0, 0));
    if (image == nullptr) {
        return false;
    }
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(image);
    if (converted == nullptr || converted->w < kIconGlyphColumns * kIconGlyphCellPixels ||
        converted->h < kIconGlyphRows * kIconGlyphCellPixels) {
        reportRenderCause("\"%s\" is not the icon glyph atlas this program draws", kIconGlyphAtlasFile);
        SDL_FreeSurface(converted);
        return false;
    }
    gIconGlyphImage = converted;
    return true;
}

void releaseIconGlyphImage() {
    SDL_FreeSurface(gIconGlyphImage);
    gIconGlyphImage = nullptr;
}

bool createFont(RenderFont& font, SDL_Renderer* device, const FontRequest& request) {
    std::lock_guard<std::mutex> lock(font.mutex);
    closeFontLocked(font);
    if (renderStepFails(kRenderStepFonts) || request.face == nullptr) {
        reportRenderCause("the font could not be made");
        return false;
    }
    FaceFile file;
    if (!findFaceFile(request.face, request.weight, request.italic, &file)) {
        reportRenderCause("no installed face \"%s\" (weight %d%s) was found", request.face, request.weight,
                          request.italic ? ", italic" : "");
        return false;
    }
    const bool iconFont = strcasecmp(request.face, kIconFaceName) == 0;
    if (iconFont && !loadIconGlyphImage()) {
        return false;
    }
    // A negative height is the em size in pixels; SDL2_ttf's point size at its
    // 72 dpi is the same number.
    const int32_t em = std::max(1, std::abs(request.height));
    TTF_Font* face = nullptr;
    {
        std::lock_guard<std::mutex> engine(gFontEngineMutex);
        face = TTF_OpenFontIndex(file.path.c_str(), em, file.index);
    }
    if (face == nullptr) {
        reportRenderCause("the face \"%s\" in \"%s\" could not be opened (%s)", request.face, file.path.c_str(),
                          TTF_GetError());
        return false;
    }
    font.face = face;
    font.device = device;
    font.request = request;
    font.iconFont = iconFont;
    font.emPixels = em;
    font.ascent = TTF_FontAscent(face);
    font.lineHeight = TTF_FontHeight(face);
    font.atlasSide = std::clamp<int32_t>(
        static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(font.lineHeight * 8))), kMinAtlasSide, kMaxAtlasSide);
    return true;
}

void releaseFont(RenderFont& font) {
    std::lock_guard<std::mutex> lock(font.mutex);
    closeFontLocked(font);
}

bool fontIsOpen(const RenderFont& font) { return font.face != nullptr; }

int32_t fontLineHeight(const RenderFont& font) { return font.lineHeight; }

FontRequest fontRequest(const RenderFont& font) { return font.request; }

GlyphCacheStats glyphCacheStats() { return {gGlyphLookups.load(), gGlyphMisses.load()}; }

void dropFontAtlas(RenderFont& font) {
    for (int32_t i = 0; i < font.atlasCount; ++i) {
        releaseTexture(font.atlas[i]);
    }
    font.atlasCount = 0;
    font.shelfX = 0;
    font.shelfY = 0;
    font.shelfHeight = 0;
    for (GlyphBlock* block : font.blocks) {
        if (block == nullptr) {
            continue;
        }
        for (GlyphEntry& entry : block->entries) {
            if (entry.state == kGlyphDrawn) {
                entry.state = kGlyphMeasured;
                entry.page = kNoAtlasPage;
            }
        }
    }
}

GlyphEntry* measuredGlyph(RenderFont& font, char32_t code) {
    if (font.face == nullptr || code >= 0x110000) {
        return nullptr;
    }
    gGlyphLookups.fetch_add(1, std::memory_order_relaxed);
    GlyphBlock*& block = font.blocks[code / kGlyphBlockSize];
    if (block == nullptr) {
        block = new (std::nothrow) GlyphBlock{};
        if (block == nullptr) {
            return nullptr;
        }
    }
    GlyphEntry& entry = block->entries[code % kGlyphBlockSize];
    if (entry.state != kGlyphUnknown) {
        return &entry;
    }
    gGlyphMisses.fetch_add(1, std::memory_order_relaxed);
    char32_t faceCode = code;
    int32_t ownGlyph = -1;
    if (font.iconFont) {
        mapIconCode(code, &faceCode, &ownGlyph);
    }
    entry.page = kNoAtlasPage;
    if (ownGlyph >= 0) {
        entry.faceGlyph = -1 - ownGlyph;
        entry.advance = static_cast<int16_t>(font.emPixels);
        entry.offsetX = 0;
    } else {
        entry.faceGlyph = static_cast<int32_t>(faceCode);
        int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
        if (TTF_GlyphMetrics32(font.face, faceCode, &minX, &maxX, &minY, &maxY, &advance) == 0) {
            entry.advance = static_cast<int16_t>(advance);
            entry.offsetX = static_cast<int16_t>(std::min(0, minX));
            // A glyph that reaches above the ascent is drawn that much higher.
            entry.offsetY = static_cast<int16_t>(std::min(0, font.ascent - maxY));
        }
    }
    entry.state = kGlyphMeasured;
    return &entry;
}

GlyphEntry* drawnGlyph(RenderFont& font, char32_t code) {
    GlyphEntry* entry = measuredGlyph(font, code);
    if (entry == nullptr || entry->state == kGlyphDrawn) {
        return entry;
    }
    ASSERT_RENDER_THREAD();
    gGlyphMisses.fetch_add(1, std::memory_order_relaxed);
    entry->state = kGlyphDrawn;
    SDL_Surface* surface = nullptr;
    if (entry->faceGlyph < 0) {
        int32_t offsetY = 0;
        surface = ownGlyphSurface(font, -1 - entry->faceGlyph, &offsetY);
        entry->offsetY = static_cast<int16_t>(offsetY);
    } else {
        surface =
            TTF_RenderGlyph32_Blended(font.face, static_cast<Uint32>(entry->faceGlyph), SDL_Color{255, 255, 255, 255});
    }
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) {
        SDL_FreeSurface(surface);
        return entry;
    }
    uint8_t page = kNoAtlasPage;
    int32_t x = 0;
    int32_t y = 0;
    if (surface->format->format == SDL_PIXELFORMAT_ARGB8888 &&
        placeInAtlas(font, surface->w, surface->h, &page, &x, &y)) {
        const SDL_Rect where{x, y, surface->w, surface->h};
        if (SDL_UpdateTexture(font.atlas[page], &where, surface->pixels, surface->pitch) == 0) {
            entry->page = page;
            entry->atlasX = static_cast<uint16_t>(x);
            entry->atlasY = static_cast<uint16_t>(y);
            entry->width = static_cast<uint16_t>(surface->w);
            entry->height = static_cast<uint16_t>(surface->h);
        }
    }
    SDL_FreeSurface(surface);
    return entry;
}

int32_t glyphKerning(RenderFont& font, char32_t previous, char32_t code) {
    if (font.face == nullptr || font.iconFont) {
        return 0;
    }
    return TTF_GetFontKerningSizeGlyphs32(font.face, previous, code);
}
