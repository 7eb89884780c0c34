// What the files of the render area share beyond render.h: the font object
// and its glyph cache, the sprite record, the upload buffer, the font slots of
// the main window and the popups, failure injection, the owning-thread check
// and the stderr report of a cause.
#pragma once

#include <atomic>
#include <cmath>
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

#include "render/render.h"

// Every SDL call of this area is made on the owning thread.
#define ASSERT_RENDER_THREAD() assert(isRenderThread())

// The cause of a failure, for the person reading stderr: "render: <text>".
void reportRenderCause(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when a test asked this step to fail (setRenderFailureSteps).
bool renderStepFails(RenderStep step);

// The display mode of the window's display can be read (a device can be made).
bool readWindowDisplayMode(SDL_Window* window);
// A renderer for a window: accelerated with vsync, else software; *flags the
// SDL_RENDERER_* flags it was made with. nullptr with the cause on stderr.
SDL_Renderer* createWindowDevice(SDL_Window* window, uint32_t* flags);
// A device that can be neither reset nor made anew: drawing stops, the
// renderer is released, the main thread is asked to report it.
void giveUpRenderer();

// The texture counter of createCountedTexture.
extern std::atomic<int32_t> gLiveTextureCount;

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------

// One cached glyph: its metrics once measured, its place in an atlas page once drawn.
struct GlyphEntry {
    uint8_t state;    // kGlyph* below
    uint8_t page;     // atlas page, kNoAtlasPage until drawn
    int16_t advance;  // pen advance, pixels
    int16_t offsetX;  // left of the bitmap from the pen, pixels
    int16_t offsetY;  // top of the bitmap from the line's top, pixels
    uint16_t atlasX;  // the bitmap in its page
    uint16_t atlasY;
    uint16_t width;
    uint16_t height;
    int32_t faceGlyph;  // the code drawn from the face, or -1 - (own glyph index)
};
constexpr uint8_t kGlyphUnknown = 0;
constexpr uint8_t kGlyphMeasured = 1;  // metrics known
constexpr uint8_t kGlyphDrawn = 2;     // bitmap made (page kNoAtlasPage: nothing to draw)
constexpr uint8_t kNoAtlasPage = 0xFF;

// Glyphs are kept in blocks of 256 code points, made when a block is first used.
constexpr int32_t kGlyphBlockSize = 256;
constexpr int32_t kGlyphBlockCount = 0x110000 / kGlyphBlockSize;
struct GlyphBlock {
    GlyphEntry entries[kGlyphBlockSize];
};

// Atlas pages of a font: square textures, the side chosen from the line height.
constexpr int32_t kMaxAtlasPages = 8;

class RenderFont {
public:
    RenderFont() = default;
    RenderFont(const RenderFont&) = delete;
    RenderFont& operator=(const RenderFont&) = delete;

    // Guards everything below: the face is used from the drawing thread and
    // from any thread that measures.
    std::mutex mutex;
    TTF_Font* face = nullptr;
    SDL_Renderer* device = nullptr;
    FontRequest request{};
    bool iconFont = false;  // draws icon codes through the icon glyph table
    int32_t emPixels = 0;
    int32_t ascent = 0;
    int32_t lineHeight = 0;
    GlyphBlock* blocks[kGlyphBlockCount] = {};
    SDL_Texture* atlas[kMaxAtlasPages] = {};
    int32_t atlasCount = 0;
    int32_t atlasSide = 0;
    int32_t shelfX = 0;  // next free place on the current shelf of the last page
    int32_t shelfY = 0;
    int32_t shelfHeight = 0;
};

// The glyph of a code point, measured when new (font mutex held). nullptr
// when the font is closed.
GlyphEntry* measuredGlyph(RenderFont& font, char32_t code);
// The same with its bitmap in an atlas page (owning thread, font mutex held);
// page kNoAtlasPage when it has no pixels or no room was left.
GlyphEntry* drawnGlyph(RenderFont& font, char32_t code);
// Kerning between two code points in pixels (font mutex held).
int32_t glyphKerning(RenderFont& font, char32_t previous, char32_t code);
// The file of a face, found through fontconfig by family or full name.
struct FaceFile {
    std::string path;
    int32_t index;
};
bool findFaceFile(const char* face, int32_t weight, bool italic, FaceFile* out);
// Drops every atlas page of every font (a device reset makes them anew on use).
void dropFontAtlas(RenderFont& font);

// The font objects: the 19 of the main window and six per popup context.
extern RenderFont gUiFontSlots[kUiFontCount];
constexpr int32_t kContextFontCount = 6;
extern RenderFont gContextFontSlots[kMainRenderContext][kContextFontCount];

// Our own icon glyphs (the atlas image), loaded with the first icon font.
bool loadIconGlyphImage();
void releaseIconGlyphImage();

// ---------------------------------------------------------------------------
// Sprites and the upload buffer
// ---------------------------------------------------------------------------

struct SpriteDraw {
    SDL_Texture* texture;
    SDL_Rect source;
    bool wholeTexture;
    SDL_FRect target;
    uint32_t colour;
};

// Draws queued per pass before the queue is drawn early.
constexpr int32_t kMaxQueuedSprites = 2048;

struct RenderSprite {
    SDL_Renderer* device;
    bool begun;
    int32_t count;
    SpriteDraw queue[kMaxQueuedSprites];
};

// Quads per upload chunk: the SDL vertices of one chunk and the index pattern
// (0 1 2, 2 1 3 for each quad) that every chunk shares.
constexpr int32_t kUploadQuads = 16384;
struct VertexUpload {
    SDL_Vertex vertices[kUploadQuads * 4];
    int indices[kUploadQuads * 6];
};

// SDL's shapes have pixel centres half a pixel on from the batch's.
constexpr float kPixelCentre = 0.5f;

// An edge of an axis-aligned rectangle of the batch (pixel centres at whole
// coordinates) moved to the pixel edge before the first pixel whose centre
// it does not pass: the rectangle covers the pixels whose centres lie within
// it, its left and top edges included, as the GPU renderers cover it. SDL's
// software renderer truncates corners instead, which covers a pixel more on
// the left or top and one less on the right or bottom for an edge that lies
// in the first half of a pixel; on it rectangles are drawn with these edges.
inline float coveredEdge(float x) { return std::ceil(x); }

// A quad's corners x[i], y[i] in the batch's order make an axis-aligned
// rectangle: its triangles (0 1 2) and (2 1 3) share the edge 1-2, so corners
// 0 and 3 are opposite, 1 and 2 on the other two corners. False for a slanted
// quad and for one with a coordinate that is not a number.
inline bool cornersMakeRectangle(const float (&x)[4], const float (&y)[4]) {
    const bool sideFirst = x[1] == x[0] && y[1] == y[3] && x[2] == x[3] && y[2] == y[0];
    const bool topFirst = x[1] == x[3] && y[1] == y[0] && x[2] == x[0] && y[2] == y[3];
    return sideFirst || topFirst;
}

bool createBatchVertexBuffer();
void releaseBatchVertexBuffer();
bool allocateVertexBatch();
void freeVertexBatch();

// The target cleared to clear (0xFFRRGGBB), the draw colour left at it.
// Drawing thread.
void clearRenderTarget(uint32_t clear);
// The target cleared to clear (0xFFRRGGBB) and the batch drawn over it: the
// pixels of SDL_RenderClear and drawVertexBatch, sooner on the software
// renderer. Drawing thread.
void clearAndDrawVertexBatch(uint32_t clear, uint32_t count);
// Draws batch vertices first .. first + count - 1 (each four a quad) through
// SDL_RenderGeometry in the device's draw blend mode (drawVertexBatch sets
// alpha blending). Drawing thread.
void drawBatchGeometry(uint32_t first, uint32_t count);

// ---------------------------------------------------------------------------
// The batch on the software renderer (batch_raster.cpp)
// ---------------------------------------------------------------------------

// A quad of the batch whose corners make an axis-aligned rectangle, in target
// pixels: the pixels it covers (edges by coveredEdge, right and bottom
// exclusive) and its colour, flat or shaded along one axis from `from` at the
// start of the span to `to` at its end.
struct AlignedQuad {
    int32_t left;     // first covered column
    int32_t top;      // first covered row
    int32_t right;    // column after the last; <= left when none is covered
    int32_t bottom;   // row after the last
    int32_t start;    // first pixel of the shaded span (column or row), before clipping
    int32_t length;   // pixels of the shaded span, before clipping
    uint32_t from;    // ARGB at the top or left
    uint32_t to;      // ARGB at the bottom or right; == from when flat
    uint8_t shading;  // kShading* below
};
static_assert(std::is_trivially_copyable_v<AlignedQuad>);
constexpr uint8_t kShadingFlat = 0;
constexpr uint8_t kShadingVertical = 1;    // rows shade from top to bottom
constexpr uint8_t kShadingHorizontal = 2;  // columns shade from left to right

// The quad of batch vertices v[0..3] as an aligned quad; false when it is
// slanted, has a coordinate that is not a number, or its corner colours do
// not shade along one axis.
bool alignedQuad(const BatchVertex* v, AlignedQuad* out);
// The current device is the main window's software renderer, unclipped and
// unscaled: the batch can be drawn by drawBatchInSoftware.
bool softwareBatchDrawing();
// Draws batch vertices 0 .. count - 1 (a multiple of 4) in order: runs of
// aligned quads through our own rasteriser and one blended texture copy, the
// other quads through SDL_RenderGeometry; all through SDL when the quads are
// too few for their bounding box to pay. With clear (opaque ARGB) the target
// is cleared first; a first run that lies over nothing but the clear is
// copied without blending, its pixels made those of the blend over the
// clear, and the clear leaves its box out. Drawing thread.
void drawBatchInSoftware(uint32_t count, const uint32_t* clear);
// Threads that classify and composite the batch: 1 .. 8, or 0 (the start)
// for one per 8,000 quads classified and per 100,000 pixels composited, up
// to the machine's cores.
void setBatchRasterThreads(int32_t threads);
// Tests: the rasteriser draws every batch, even one of few quads over a large
// box that SDL would draw sooner (false, the start).
void setBatchRasterAlways(bool always);
// Tests: every block of the layer's box is cleared and converted, not only
// those drawn on (false, the start).
void setBatchRasterWholeLayer(bool whole);
// Tests: a first run over the clear is copied without blending (true, the
// start), or blended over the cleared target as every other run.
void setBatchRasterOverClear(bool over);
// Tests: a run over the clear is written straight onto the software
// renderer's window surface (true, the start), or copied there from the
// layer's texture.
void setBatchRasterIntoWindowSurface(bool into);
// The window's surface, which its software renderer of width x height draws
// on; nullptr while the window's size differs or a size change waits for the
// renderer to follow (asked for then, the surface would be made anew and the
// renderer's freed). Taken under the lock the window event pump holds.
SDL_Surface* rendererWindowSurface(SDL_Window* window, int width, int height);
// Tests: the last batch drawn with a clear drew its first run over it.
bool batchDrewRunOverClear();
// Releases the layer and its texture (before the main device goes).
void releaseSoftwareLayer();

// ---------------------------------------------------------------------------
// Captured draws and the side panels' layer
// ---------------------------------------------------------------------------

// A sprite or text draw kept instead of drawn: a sprite copy, or the
// triangles of a text run on a glyph atlas page.
struct CapturedDraw {
    SpriteDraw sprite{};            // texture nullptr: a text run
    SDL_Texture* atlas = nullptr;   // the text run's page
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};
// While a capture is on, sprite and text draws of this thread go into the
// list instead of onto the target (drawing thread).
void beginDrawCapture(std::vector<CapturedDraw>* into);
void endDrawCapture();
// The captured list, if a capture is on.
std::vector<CapturedDraw>* drawCapture();
// Draws captured draws onto the current target, in order.
void replayCapturedDraws(const std::vector<CapturedDraw>& draws);
// Draws vertices 0 .. count - 1 of another array as drawVertexBatch does.
void drawVertexArray(BatchVertex* vertices, uint32_t count);
// Releases the side panels' layer (before the main device goes).
void releasePanelLayer();

// ---------------------------------------------------------------------------
// Skin and background
// ---------------------------------------------------------------------------

// An image file of the resources folder decoded to a surface (nullptr with
// the cause on stderr).
SDL_Surface* loadResourceImage(const char16_t* name);
// Releases the background texture (and any waiting image) under its mutex.
void dropBackgroundTexture();
// The context whose resources are in the current slots.
int32_t selectedRenderContext();
// The main device's context slots take the shared skin textures.
void storeSharedSkinInMainContext();
// A skin image decoded for the main device: its copy in the main context when
// the slot is shared.
void storeMainSkinTexture(SkinSlot slot, SDL_Texture* texture);
bool isSharedSkinSlot(SkinSlot slot);
void clearMainContext();
// Releases the textures, fonts and sprites of contexts 0-2 (not their devices).
void releasePopupResources();
// Destroys the popup devices (tests and the final release).
void releasePopupDevices();
// Marks every popup device lost (a device reset of SDL concerns them all).
void markPopupDevicesLost();
