// render: the 2-D renderer on SDL2's renderer. The device of the main window
// and of the three popup windows (render contexts), the vertex batch of flat
// shapes and its upload, the sprite pass, fonts (SDL2_ttf faces found through
// fontconfig) with a glyph atlas per font and DrawText-style layout, the skin
// textures and the document's background image, and the shared drawing
// services: text fitting, rounded shapes, note sparks and the keyboard.
// Owns every renderer global below. All SDL calls of this area run on the
// renderers' one owning thread (the thread that created the main renderer, or
// the one that adopted it with adoptRenderThread); drawing happens under
// gDisplayMutex, the background texture under gBackgroundTextureMutex. Text
// measuring may run on any thread: metrics come from each font's own cache.
// Uses: document, utils, platform; SDL2, SDL2_ttf, SDL2_image, fontconfig.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <SDL.h>

#include "document/document.h"
#include "render/icon_glyphs.h"
#include "render/skin_images.h"
#include "utils/utils.h"

class RenderFont;
struct RenderSprite;

// An integer rectangle in logical or physical pixels; right and bottom are
// exclusive (a Windows RECT).
struct RenderRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(std::is_trivially_copyable_v<RenderRect>);

// ===========================================================================
// Display scale
// ===========================================================================

// Dots per inch of the main window's monitor / 96; written by the shell's main
// window (main thread), read by all drawing. 1.0 until set.
extern float gDisplayScaleX;
extern float gDisplayScaleY;

// ===========================================================================
// Device: creation, reset, release and device loss (render_device.cpp)
// ===========================================================================

// Results of the reset functions: 0 done, 1 a font, sprite or vertex buffer
// could not be made again, negative for a device that could not be used.
constexpr int32_t kRenderOk = 0;
constexpr int32_t kRenderPartial = 1;
constexpr int32_t kRenderErrorDisplayMode = -1;  // the display mode could not be read
constexpr int32_t kRenderErrorDeviceLost = -2;   // lost; wait and try again
constexpr int32_t kRenderErrorNotReset = -3;     // ready to be reset
constexpr int32_t kRenderErrorResetFailed = -4;  // neither reset nor made anew

extern SDL_Window* gRenderWindow;     // the main window given to createRenderer
extern SDL_Renderer* gRenderDevice;   // device of the current render context
extern SDL_RendererInfo gDeviceInfo;  // of the main device
extern uint32_t gDeviceCreateFlags;   // SDL_RENDERER_* flags the main device was made with
extern int32_t gMultiSampleType;      // always 0: no multisampling
extern bool gPointSpritesSupported;   // always false: particles take the sprite path
extern RenderSprite* gSprite;         // sprite of the current render context

// State read across threads.
extern std::atomic<bool> gRendererReady;         // set by a successful createRenderer, never cleared
extern std::atomic<bool> gDeviceLost;            // the painter saw a lost device; cleared at creation
extern std::atomic<bool> gFrameDrawnSinceReset;  // set by the painter after a main-window frame
extern std::atomic<bool> gDeviceRecreateFailed;  // the main device could be neither reset nor made anew
extern std::atomic<bool> gPopupRecreateFailed;   // the same for a popup device
// Drawing has stopped (shutdown, or a device that cannot be used): no frame
// may be drawn; set by the display thread's stop and by a failed re-creation.
extern std::atomic<bool> gDrawingStopped;

// Creates everything for the main window: the device (accelerated with vsync,
// else software), the vertex batch, the skin, the vertex buffer, the sprite,
// the 19 fonts and the layout (hooks below). True on success; false leaves
// what was made for releaseRenderer, with the cause (file, face or SDL's
// error) on stderr. The caller (the shell) shows string 11595 on false:
// reportRendererFailure. Owning thread.
[[nodiscard]] bool createRenderer(SDL_Window* window);
// Releases everything; safe after a partial creation. Every pointer ends null.
void releaseRenderer();
// Makes the main window's device-dependent resources anew: the vertex buffer,
// sprite and fonts always; with resetDevice the device first: after a device
// reset every texture (skin, background, glyph atlases) is made anew, else
// textures are kept. A device whose textures cannot be made again is made
// anew from nothing; when that fails too, drawing stops, everything is
// released and the main thread is asked to show 11595 and quit
// (requestRendererFailureReport). Results above. Owning thread.
int32_t resetRenderer(bool resetDevice);
// Clears gFrameDrawnSinceReset, resets, and (unless the result is negative)
// runs the layout steps again; then drops the cached note bitmaps. 0 unless
// the reset was negative.
int32_t resetRendererAndLayout(bool resetDevice);

// The thread that owns the renderers: the creating thread until another
// adopts it (the display thread, under gDisplayMutex).
void adoptRenderThread();
bool isRenderThread();

// Device loss. The main thread hands every SDL event to noteRenderEvent; an
// SDL_RENDER_DEVICE_RESET (or SDL_RENDER_TARGETS_RESET) marks every device
// lost. presentFrame presents and answers kRenderErrorDeviceLost while a loss
// is pending (the painter then sets gDeviceLost); testCooperativeLevel
// answers kRenderErrorNotReset for a pending loss (reset now), else kRenderOk.
void noteRenderEvent(const SDL_Event& event);
int32_t presentFrame();
int32_t testCooperativeLevel();

// A renderer that could not be made again: on the main thread shows string
// 11595 and posts the quit at once; on another thread only marks the report
// pending for the main loop's serviceRendererFailure.
void requestRendererFailureReport();
// Main thread: shows a pending report (11595, then the quit hook); true when one was shown.
bool serviceRendererFailure();
// Main thread: string 11595 as it stands and the quit hook.
void reportRendererFailure();

// Steps of creation and reset that a test can make fail (setRenderFailureSteps).
enum RenderStep : uint32_t {
    kRenderStepVideo = 1u << 0,         // SDL video and the font engine
    kRenderStepDisplayMode = 1u << 1,   // the display mode of the window's display
    kRenderStepDevice = 1u << 2,        // SDL_CreateRenderer
    kRenderStepVertexBatch = 1u << 3,   // the batch's memory
    kRenderStepSkin = 1u << 4,          // the skin textures
    kRenderStepVertexBuffer = 1u << 5,  // the upload buffer
    kRenderStepSprite = 1u << 6,
    kRenderStepFonts = 1u << 7,
    kRenderStepLayout = 1u << 8,       // the layout hooks
    kRenderStepDeviceReset = 1u << 9,  // making a device's textures anew after a reset
};
// Tests: the steps in mask fail until cleared with 0.
void setRenderFailureSteps(uint32_t mask);

// Every texture this area made and has not released (skin, background, glyph
// atlases, popups); tests check it returns to 0.
int32_t liveTextureCount();
// Creates a texture counted by liveTextureCount; nullptr with SDL's error.
SDL_Texture* createCountedTexture(SDL_Renderer* device, SDL_Surface* surface);
SDL_Texture* createCountedTexture(SDL_Renderer* device, uint32_t format, int32_t access, int32_t width, int32_t height);
// Destroys a counted texture and clears the pointer (nullptr does nothing).
void releaseTexture(SDL_Texture*& texture);

// What later areas install. A missing hook counts as success (layout) or does nothing.
struct RenderLayoutHooks {
    bool (*layoutWindowFrame)() = nullptr;
    bool (*layoutPitchAxis)() = nullptr;
    bool (*layoutMenuBar)() = nullptr;
    bool (*layoutLoopStrip)() = nullptr;
    bool (*updateSidePanels)(int32_t mode) = nullptr;
    bool (*layoutCreditsRect)() = nullptr;
    bool (*layoutRecordingBox)() = nullptr;
    bool (*buildMenuBar)(bool rebuild, int32_t menu, bool flag) = nullptr;
    bool (*layoutHelpWindow)() = nullptr;
    bool (*loadFrameCursors)() = nullptr;
    void (*clearCachedBitmaps)() = nullptr;
};
extern RenderLayoutHooks gRenderLayoutHooks;

struct RenderAppHooks {
    void (*postQuit)() = nullptr;  // posts the main window's quit (main thread)
};
extern RenderAppHooks gRenderAppHooks;

// The editor view as the particles and the keyboard read it.
struct RenderViewHooks {
    float (*horizontalScroll)() = nullptr;      // view scroll in pixels; default 0
    float (*timeZoom)() = nullptr;              // view units per pixel; default 1
    bool (*zoomTransitionRunning)() = nullptr;  // default false
    // MIDI note name with octave ("C4") into out (count units). Default: the
    // sharp names with octave note / 12 - 1.
    void (*noteName)(int32_t note, char16_t* out, int32_t count) = nullptr;
    // MIDI learn mode shows a learned key: the keyboard is drawn opaque. Default false.
    bool (*learnedKeyShown)() = nullptr;
    // The pitch axis in logical client pixels. Default: 64 px at the view's left.
    bool (*pitchAxisRect)(RenderRect* out) = nullptr;
    // After a zoom out at the pointer: the scroll is pulled back so the
    // document's last bar ends at the note area's right edge, and the Zel keeps
    // it. Default: the document's end meets the right edge.
    void (*clampScrollToDocumentEnd)() = nullptr;
};
extern RenderViewHooks gRenderViewHooks;

// ===========================================================================
// Vertex batch and drawing primitives (vertex_batch.cpp)
// ===========================================================================

// One corner of a flat shape: pre-transformed position and colour.
struct BatchVertex {
    float x;          // physical pixels
    float y;          // physical pixels
    float z;          // always 0
    float rhw;        // always 1
    uint32_t colour;  // 0xAARRGGBB
};
static_assert(sizeof(BatchVertex) == 20);
static_assert(std::is_trivially_copyable_v<BatchVertex>);

// Room for the most pathological frame; the memory is reserved once and only
// the pages a frame touches are ever backed.
constexpr uint32_t kMaxBatchVertices = 3408272;
static_assert(kMaxBatchVertices % 4 == 0);

// The batch: kMaxBatchVertices vertices, nullptr when not created.
extern BatchVertex* gVertexBatch;
// The upload buffer of the frame painter (SDL vertices for one chunk and the
// index pattern shared by every chunk); nullptr when not created.
struct VertexUpload;
extern VertexUpload* gVertexBuffer;

// Primitives: batch counter first (vertices in use this frame), logical
// coordinates, scaled by the display scale without rounding. Each appends one
// quad of four vertices (first end top/left, first end bottom/right, second
// end top/left, second end bottom/right) and adds 4; with the counter at
// kMaxBatchVertices - 4 or more (or no batch) nothing is added and the bool
// forms return false. Drawing thread, inside a frame.
void drawLine(uint32_t* count, float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
void drawLineHiDpi(uint32_t* count, float x1, float y1, float x2, float y2, float alternative1, float alternative2,
                   uint32_t colour1, uint32_t colour2);
bool fillRect(uint32_t* count, float x, float y, float width, float height, uint32_t colour);
bool fillRectFromRect(uint32_t* count, const RenderRect& rect, uint32_t colour);
bool fillRectVerticalGradient(uint32_t* count, float x, float y, float width, float height, uint32_t top,
                              uint32_t bottom);
bool fillRectVerticalGradient(uint32_t* count, const RenderRect& rect, uint32_t top, uint32_t bottom);
bool fillRectHorizontalGradient(uint32_t* count, float x, float y, float width, float height, uint32_t left,
                                uint32_t right);
bool fillRectHorizontalGradient(uint32_t* count, const RenderRect& rect, uint32_t left, uint32_t right);
// colorref 0x00BBGGRR; alphas opacity x 204, 255, 102, 160 on the four corners.
bool fillRectFaded(uint32_t* count, float x, float y, float width, float height, uint32_t colorref, float opacity);
bool fillRectFaded(uint32_t* count, const RenderRect& rect, uint32_t colorref, float opacity);

// The quads one part of a frame appended, kept so that a frame drawn while
// another thread holds that part's data can append them again. Drawing thread.
class KeptQuads {
public:
    // Keeps the batch's vertices from first up to count.
    void keep(uint32_t first, uint32_t count);
    // Appends the kept vertices; nothing when they do not fit.
    void append(uint32_t* count) const;
    void clear() { mVertices.clear(); }

private:
    std::vector<BatchVertex> mVertices;
};

// A vertical line one logical pixel wide around x from y1 to y2 in one
// colour: the quad drawLine(count, x, y1, x, y2, colour, colour) appends,
// written in place for loops that draw many (sx, sy: gDisplayScaleX and
// gDisplayScaleY, read once by the caller). False when the batch is full.
inline bool appendVerticalLine(uint32_t* count, float x, float y1, float y2, uint32_t colour, float sx, float sy) {
    if (gVertexBatch == nullptr || *count >= kMaxBatchVertices - 4) {
        return false;
    }
    BatchVertex* v = gVertexBatch + *count;
    const float left = (x - 0.5f) * sx;
    const float right = (x + 0.5f) * sx;
    const float top = y1 * sy;
    const float bottom = y2 * sy;
    v[0] = BatchVertex{left, top, 0.0f, 1.0f, colour};
    v[1] = BatchVertex{right, top, 0.0f, 1.0f, colour};
    v[2] = BatchVertex{left, bottom, 0.0f, 1.0f, colour};
    v[3] = BatchVertex{right, bottom, 0.0f, 1.0f, colour};
    *count += 4;
    return true;
}

// Draws vertices 0 .. count - 1 of the batch (each four a quad) on the
// current device with alpha blending, in chunks. Drawing thread.
void drawVertexBatch(uint32_t count);

// ===========================================================================
// Sprites and the recording of draws (render_sprite.cpp)
// ===========================================================================

// Draws of textures are queued between beginSprite and endSprite and drawn in
// order at endSprite (or at once outside a pass). colour is 0xAARRGGBB and
// tints the texture. The transform scales the texture (source rectangle, or
// the whole texture) and places its top-left at (x, y), physical pixels.
bool beginSprite(RenderSprite* sprite);
void drawSprite(RenderSprite* sprite, SDL_Texture* texture, const SDL_Rect* source, float scaleX, float scaleY, float x,
                float y, uint32_t colour);
void endSprite(RenderSprite* sprite);
RenderSprite* createSprite(SDL_Renderer* device);
void releaseSprite(RenderSprite*& sprite);

// Recording: while on, every text and sprite draw is also logged, in order,
// for tests of the areas that draw.
struct RecordedDraw {
    enum Kind { Text, Sprite };
    Kind kind;
    std::u16string text;         // Text
    const RenderFont* font;      // Text
    RenderRect rect;             // Text: the physical rectangle drawn into
    uint32_t format;             // Text: DT_* flags
    uint32_t colour;             // 0xAARRGGBB
    const SDL_Texture* texture;  // Sprite
    float scaleX, scaleY, x, y;  // Sprite transform
};
void setDrawRecording(bool on);
bool isDrawRecording();
std::vector<RecordedDraw> recordedDraws();
void clearRecordedDraws();
void recordDraw(const RecordedDraw& draw);  // used by the drawing functions

// ===========================================================================
// Fonts and text (render_font.cpp, text_layout.cpp)
// ===========================================================================

// DrawText format flags used by the program.
constexpr uint32_t DT_TOP = 0x0000;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_NOCLIP = 0x0100;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;

// What a font is made from. height < 0 is the em size in pixels (the
// character height), as the program asks; weight 400 regular, 700 bold.
struct FontRequest {
    const char* face;  // family or full name ("Lato", "Lato Black")
    int32_t height;
    int32_t weight;
    bool italic;
};

// Opens a font on a device; false with the cause on stderr (face not found,
// file not opened). The font's slot object lives for the whole run, so a
// pointer to it stays valid after a release (it then measures nothing).
[[nodiscard]] bool createFont(RenderFont& font, SDL_Renderer* device, const FontRequest& request);
void releaseFont(RenderFont& font);
bool fontIsOpen(const RenderFont& font);
int32_t fontLineHeight(const RenderFont& font);  // pixels, 0 when released
// The font's request as made (tests).
FontRequest fontRequest(const RenderFont& font);
// Glyph cache statistics of all fonts (benchmark).
struct GlyphCacheStats {
    uint64_t lookups;
    uint64_t misses;  // glyphs rendered into an atlas or measured for the first time
};
GlyphCacheStats glyphCacheStats();

// Draws a terminated text into rect (logical pixels), DrawText style, in
// colour (ARGB): the rectangle is scaled to physical pixels (each edge
// trunc(v x scale + 0.5)), the text laid out and drawn (clipped to the
// rectangle unless DT_NOCLIP), and the rectangle written back unscaled (each
// edge trunc(v / scale + 0.5)). With DT_CALCRECT it measures instead: right
// and bottom become the text's extent. A null font or text does nothing.
// Drawing thread; DT_CALCRECT any thread.
void drawTextScaled(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour);
// The same four times offset by one physical pixel diagonally in the outline
// colour (0 = black at alpha 48), then in place in the text colour.
void drawOutlinedText(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour,
                      uint32_t outlineColour);
// The layout in physical pixels without scaling: DT_CALCRECT measures into
// *rect, otherwise draws. The text may hold pairs of surrogates.
void drawTextPhysical(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour);

// ===========================================================================
// Render contexts, popup devices and fonts (render_contexts.cpp)
// ===========================================================================

// Slots of the skin shared by all four windows (75, see kSharedSkinSlots).
constexpr int32_t kSharedSkinSlotCount = 75;
extern const SkinSlot kSharedSkinSlots[kSharedSkinSlotCount];

struct RenderContext {
    SDL_Window* window;     // the drawing window (the shell's)
    SDL_Renderer* device;   // its renderer
    bool shownTransparent;  // shown transparent and not drawn yet
    bool hiddenUntilDrawn;  // no window opacity here: kept hidden until its first frame
    bool showPending;       // drawn while kept hidden: showDrawnPopups shows it
    RenderFont* menuFont;
    RenderFont* smallFont;
    RenderFont* menuBoldFont;
    RenderFont* iconFontLarge;
    RenderFont* iconFontSmall;
    RenderFont* iconFontMedium;
    RenderSprite* sprite;
    SDL_Texture* textures[kSharedSkinSlotCount];
};
static_assert(std::is_trivially_copyable_v<RenderContext>);

constexpr int32_t kRenderContextCount = 4;
constexpr int32_t kMainRenderContext = 3;  // 0 menu bar drop-down, 1 its submenu, 2 popup menu

// The current font slots (the selected context's).
extern RenderFont* gMenuFont;
extern RenderFont* gSmallFont;
extern RenderFont* gMenuBoldFont;
extern RenderFont* gIconFontLarge;
extern RenderFont* gIconFontSmall;
extern RenderFont* gIconFontMedium;
// 14 x gDisplayScaleX once createUiFonts ran; 12 before.
extern float gInterfaceFontSize;

constexpr int32_t kUiFontCount = 19;
// Main font 1..19 of the table (nullptr outside it or when not made).
RenderFont* uiFont(int32_t number);
// Font kinds 0..15; any other kind gives kind 2's font. Kinds 0, 12 and 13
// give the current context's fonts.
RenderFont* fontByKind(int32_t kind);

RenderContext* renderContextByIndex(int32_t index);  // nullptr outside 0..3
void selectRenderContext(int32_t index);             // other indices do nothing

// Popup windows: the shell creates the window and stores it in the context;
// then createPopupDevice, createContextSprite, createContextFonts and
// loadContextTextures (the last decides the set-up).
bool createPopupDevice(RenderContext* context);
bool createContextSprite(RenderContext* context);
bool createContextFonts(RenderContext* context);
bool loadContextTextures(RenderContext* context);
void releaseContextTextures(RenderContext* context);
void releaseContextFonts(RenderContext* context);
void releaseContextSprite(RenderContext* context);
// Makes the popup's sprite and fonts anew for its current window size, after
// making its textures anew when a device reset is pending (results as
// resetRenderer; a device that cannot be made again ends like the main one).
int32_t resetPopupDevice(RenderContext* context);
// The popup's layered alpha (0..255) through the window's opacity; where the
// video driver has none, alpha 0 hides the window and sets hiddenUntilDrawn
// (the shell then leaves it hidden) until popupFrameDrawn.
void setPopupAlpha(RenderContext* context, uint8_t alpha);
// After a popup's first completed frame (under gDisplayMutex): clears
// shownTransparent and makes a window shown transparent opaque. A window
// kept hidden is only marked showPending and the main thread is woken
// (gRenderFrameHooks.wakeMainThread): mapping a window waits for the X
// server's MapNotify, which only the thread that reads the events can do
// safely, and it must not wait holding gDisplayMutex on another thread.
void popupFrameDrawn(RenderContext* context);
// Main thread: shows the popups marked showPending (takes gDisplayMutex;
// cheap when none is marked).
void showDrawnPopups();
// The popup's window is hidden or placed anew (under gDisplayMutex): a show
// not yet done is dropped and the flags cleared.
void popupHidden(RenderContext* context);

bool createUiFonts();
void releaseUiFonts();

// ===========================================================================
// Skin textures, images and the background image (skin_textures.cpp,
// background_image.cpp)
// ===========================================================================

// The current texture of each skin slot (the shared ones follow the selected
// context); nullptr when empty or not decoded yet: drawing reads skinTexture.
extern SDL_Texture* gSkinTextures[kSkinSlotCount];

// Checks the 169 images in order; false at the first missing or altered (the
// two verified images) one, with the cause on stderr. Each is decoded on its
// first use (skinTexture).
[[nodiscard]] bool loadSkinTextures();
// The current texture of a slot: an image not decoded yet is decoded into a
// texture of the main device first, once (an unreadable one stays nullptr,
// with the cause on stderr). While a popup's context is selected its shared
// slots are its own. Any thread that may use the main device.
SDL_Texture* skinTexture(SkinSlot slot);
void releaseSkinTextures();
// An image file (PNG or JPEG, e.g. a script's icon) as a texture on device
// (nullptr = the current one); false for a missing, refused or undecodable
// file. Owning thread.
[[nodiscard]] bool createTextureFromFile(const char16_t* path, SDL_Texture** texture, SDL_Renderer* device);
// "MenuArrow.png" through gSprite over 24 x 24 logical pixels centred on (x, y).
void drawMenuArrow(float x, float y, uint8_t alpha);
// The arrow of a menu-bar entry: 12 px left of the rectangle's right edge,
// vertically centred; half alpha unless the entry is under the pointer and
// either active (entryState 2 when state is 2, non-zero otherwise) or open.
void drawMenuEntryArrow(const RenderRect& entry, bool underPointer, int32_t entryState, int32_t state, bool open,
                        uint8_t alpha);
// The texture stretched over a logical rectangle's top-left at the display
// scale, white (0x404040 when disabled) at alpha.
void drawSpriteAt(SDL_Texture* texture, const RenderRect& rect, uint8_t alpha, bool disabled);

// Untrusted image bytes (a document's background, a script's icon): PNG or
// JPEG by signature only, the header's size checked against maxWidth x
// maxHeight before decoding. nullptr when refused or undecodable.
SDL_Surface* decodeUntrustedImage(const uint8_t* bytes, size_t size, int32_t maxWidth, int32_t maxHeight);
// The largest texture the main device takes (fixed limits when it does not say).
void maxTextureSize(int32_t* width, int32_t* height);

// The current document's background image texture. recreate/release may be
// called on any thread: the image is decoded at once, the texture is made (or
// destroyed) on the owning thread, at once there or at its next
// currentBackgroundTexture. Take gBackgroundTextureMutex around both.
void recreateBackgroundTexture();
void releaseBackgroundTexture();
// Owning thread, gBackgroundTextureMutex held: the texture, nullptr when none.
SDL_Texture* currentBackgroundTexture();
// Makes an image file the current document's background (main thread): the
// file is read in full first; only then are the undo point taken and the old
// bytes replaced. False (document unchanged) with a message for no current
// Zel or a ZelCut shown, silently for a missing, empty or unreadable file.
bool setBackgroundImage(const char16_t* path);
// Removes a document's background (track -1 = current) with an undo point.
void removeBackgroundImage(int32_t track);

// Installs gZelAppHooks' recreateBackgroundTexture, releaseBackgroundTexture
// and measureText (the panel font).
void installRenderDocumentHooks();

// ===========================================================================
// Text fitting, rounded shapes, sparks and the keyboard (text_fitting.cpp,
// rounded_shapes.cpp, particles.cpp, keyboard.cpp)
// ===========================================================================

// Width and height (logical pixels) of a text: one line, or word-wrapped at
// wrapWidth. takeLock takes gDisplayMutex (lockDisplayMutex) around it;
// without, it is still safe on any thread. With the device lost or drawing
// stopped: wrapWidth and 0.
void measureText(RenderFont* font, const char16_t* text, int32_t* width, int32_t* height, int32_t wrapWidth,
                 bool takeLock);
// Shortens text in place with U+2026 until it fits maxWidth: -1 when it fits
// already, else the index of the ellipsis (-1 too when even the ellipsis
// alone does not fit; the text is then the ellipsis). Never splits a pair of
// surrogates. Any thread.
int32_t fitTextWithEllipsis(RenderFont* font, char16_t* text, int32_t maxWidth);

// Corner mask bits.
constexpr uint32_t kCornerTopLeft = 1;
constexpr uint32_t kCornerTopRight = 2;
constexpr uint32_t kCornerBottomLeft = 4;
constexpr uint32_t kCornerBottomRight = 8;
constexpr int32_t kMaxCornerRadius = 15;
// Inset of a quarter circle of radius r (0..15) at column i (0..r).
float cornerProfile(int32_t radius, int32_t column);

bool fillRoundedRectTwoColour(uint32_t* count, const RenderRect& rect, uint32_t left, uint32_t right, int32_t radius,
                              uint32_t corners);
bool fillRoundedRect(uint32_t* count, const RenderRect& rect, uint32_t colour, int32_t radius, uint32_t corners);
bool fillRoundedRectAt(uint32_t* count, float x, float y, float width, float height, uint32_t colour, int32_t radius,
                       uint32_t corners);
bool fillRoundedRectTwoColourAt(uint32_t* count, float x, float y, float width, float height, uint32_t left,
                                uint32_t right, int32_t radius, uint32_t corners);
bool frameRoundedRect(uint32_t* count, const RenderRect& rect, uint32_t colour, int32_t radius, uint32_t corners);
bool frameRoundedRectAt(uint32_t* count, float x, float y, float width, float height, uint32_t colour, int32_t radius,
                        uint32_t corners);
// The first value (an animation easing that settles at once).
float easeValue(float value, float target);

// One note spark.
struct ParticleRecord {
    float x;        // view units (document pixels / zoom)
    float y;        // pixels above the bottom of the note area
    float z;        // depth; moves, not drawn
    float originX;  // where it was emitted
    float originY;
    float originZ;
    float vx;  // view units per second
    float vy;  // pixels per second
    float vz;
    float size;          // largest size, pixels
    int32_t birth;       // frame time of emission, ms; -1 = free
    int32_t lastUpdate;  // frame time of the last move, ms
    int32_t lifetime;    // ms
    uint32_t colour;     // 0xRRGGBB, drawn opaque
    int32_t kind;        // 0 falls (Starburst_Large), 1 drifts left (Starburst_Small)
};
static_assert(sizeof(ParticleRecord) == 60);
static_assert(std::is_trivially_copyable_v<ParticleRecord>);

constexpr int32_t kMaxParticles = 512;
extern ParticleRecord* gParticles;  // kMaxParticles records, nullptr until created
// Start of the frame being built, clockMilliseconds; written by the painter.
extern int32_t gFrameStartTime;

bool createParticleBuffers();
void freeParticles();
bool spawnParticles(float x, float y, float speed, float spread, float lifetimeSeconds, uint32_t colour, int32_t kind,
                    int32_t count);
void advanceParticles(const RenderRect& client);
void drawParticles(int32_t clientHeight);

// Sums of the layer colours of the notes at each MIDI key in a frame.
struct KeyColourSum {
    int32_t red;  // sums of the components
    int32_t green;
    int32_t blue;
    int32_t count;  // notes added
};
static_assert(std::is_trivially_copyable_v<KeyColourSum>);
constexpr int32_t kKeyCount = 128;
// Adds the colour of the note's layer (nothing for a note without a body).
void addNoteColourToKey(KeyColourSum* sums, int32_t key, const NoteRecord& note);
// pass 1 shapes into the batch, pass 2 the labels.
void drawKeyboard(uint32_t* count, int32_t clientHeight, float lowLogFrequency, float axisScale,
                  const KeyColourSum* keyColours, const RenderRect& viewRect, uint8_t alpha, int32_t pass);

// ===========================================================================
// Reset for tests
// ===========================================================================

// Releases the renderer when one exists and returns every global of this
// area to its starting value (hooks, scale, flags, recording, failures).
void resetRenderState();
