// The side panels' layer: on SDL's software renderer filling the panels'
// pixels costs most of a frame, and nearly every frame draws them as the one
// before did. The three panel passes are run each frame as before, but their
// shapes, images and texts are kept instead of drawn; while everything lies
// on the panels' own opaque ground (the hook's rectangles), they are drawn
// into a texture only when they differ from the kept ones, and that texture
// is copied onto the frame. Output beyond the ground (a dragged row, a text
// beside a panel, the fly-in of a highlighted item) is drawn directly, as
// before. Drawing thread; owns the layer and its texture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/frame.h"
#include "render/render_internal.h"

namespace {

constexpr int32_t kMaxGroundRects = 64;

struct PanelLayer {
    SDL_Renderer* device = nullptr;
    SDL_Texture* texture = nullptr;  // render target of the output's size
    int32_t width = 0;
    int32_t height = 0;
    bool valid = false;  // the texture holds shapes and draws
    bool inUse = false;  // this frame draws the panels through the layer
    bool dirty = false;
    std::vector<SDL_Rect> changed;  // where the output changed; empty: everywhere
    std::vector<BatchVertex> shapes;
    std::vector<CapturedDraw> draws;
    std::vector<RenderRect> ground;  // physical pixels
    std::vector<CapturedDraw> nextDraws;
    std::vector<RenderRect> nextGround;
};

PanelLayer gLayer;
int64_t gLayerRedraws = 0;

int32_t physical(int32_t value, float scale) {
    return static_cast<int32_t>(std::floor(static_cast<float>(value) * scale + 0.5f));
}

// The output's size: what lies beyond it is not seen.
float gOutputWidth = 0.0f;
float gOutputHeight = 0.0f;

bool within(float left, float top, float right, float bottom, const std::vector<RenderRect>& ground) {
    left = std::max(left, 0.0f);
    top = std::max(top, 0.0f);
    right = std::min(right, gOutputWidth);
    bottom = std::min(bottom, gOutputHeight);
    if (left >= right || top >= bottom) {
        return true;
    }
    for (const RenderRect& r : ground) {
        if (left >= static_cast<float>(r.left) && right <= static_cast<float>(r.right) &&
            top >= static_cast<float>(r.top) && bottom <= static_cast<float>(r.bottom)) {
            return true;
        }
    }
    return false;
}

template <typename Vertex, typename X, typename Y>
bool quadsWithin(const Vertex* v, size_t count, size_t corners, X x, Y y, const std::vector<RenderRect>& ground) {
    for (size_t i = 0; i + corners <= count; i += corners) {
        float left = x(v[i]);
        float right = left;
        float top = y(v[i]);
        float bottom = top;
        for (size_t c = 1; c < corners; ++c) {
            left = std::min(left, x(v[i + c]));
            right = std::max(right, x(v[i + c]));
            top = std::min(top, y(v[i + c]));
            bottom = std::max(bottom, y(v[i + c]));
        }
        if (!within(left, top, right, bottom, ground)) {
            return false;
        }
    }
    return true;
}

bool drawWithin(const CapturedDraw& draw, const std::vector<RenderRect>& ground) {
    if (draw.sprite.texture != nullptr) {
        const SDL_FRect& t = draw.sprite.target;
        return within(t.x, t.y, t.x + t.w, t.y + t.h, ground);
    }
    return quadsWithin(
        draw.vertices.data(), draw.vertices.size(), 4, [](const SDL_Vertex& v) { return v.position.x; },
        [](const SDL_Vertex& v) { return v.position.y; }, ground);
}

bool sameBytes(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

bool sameDraw(const CapturedDraw& a, const CapturedDraw& b) {
    const SpriteDraw& s = a.sprite;
    const SpriteDraw& t = b.sprite;
    if (s.texture != t.texture || a.atlas != b.atlas || s.wholeTexture != t.wholeTexture || s.colour != t.colour ||
        !sameBytes(&s.target, &t.target, sizeof s.target) ||
        (!s.wholeTexture && !sameBytes(&s.source, &t.source, sizeof s.source)) ||
        a.vertices.size() != b.vertices.size() || a.indices != b.indices) {
        return false;
    }
    return sameBytes(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(SDL_Vertex));
}

bool sameDraws(const std::vector<CapturedDraw>& a, const std::vector<CapturedDraw>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameDraw);
}

bool sameGround(const std::vector<RenderRect>& a, const std::vector<RenderRect>& b) {
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size() * sizeof(RenderRect));
}

constexpr size_t kMaxChangedRects = 4;

// Adds the pixels of a box (with a pixel's margin) to the changed areas,
// merging it into one it overlaps; beyond a few areas they become one.
void addChanged(std::vector<SDL_Rect>& changed, float left, float top, float right, float bottom) {
    const auto x0 = static_cast<int>(std::floor(std::max(left, 0.0f))) - 1;
    const auto y0 = static_cast<int>(std::floor(std::max(top, 0.0f))) - 1;
    const auto x1 = static_cast<int>(std::ceil(std::min(right, gOutputWidth))) + 1;
    const auto y1 = static_cast<int>(std::ceil(std::min(bottom, gOutputHeight))) + 1;
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    SDL_Rect box{x0, y0, x1 - x0, y1 - y0};
    for (SDL_Rect& r : changed) {
        if (SDL_HasIntersection(&r, &box)) {
            SDL_UnionRect(&r, &box, &r);
            return;
        }
    }
    changed.push_back(box);
    if (changed.size() > kMaxChangedRects) {
        SDL_Rect all = changed[0];
        for (const SDL_Rect& r : changed) {
            SDL_UnionRect(&all, &r, &all);
        }
        changed.assign(1, all);
    }
}

void addQuadChanged(std::vector<SDL_Rect>& changed, const BatchVertex* v) {
    float left = v[0].x;
    float right = left;
    float top = v[0].y;
    float bottom = top;
    for (int c = 1; c < 4; ++c) {
        left = std::min(left, v[c].x);
        right = std::max(right, v[c].x);
        top = std::min(top, v[c].y);
        bottom = std::max(bottom, v[c].y);
    }
    addChanged(changed, left, top, right + 1.0f, bottom + 1.0f);
}

void addDrawChanged(std::vector<SDL_Rect>& changed, const CapturedDraw& draw) {
    if (draw.sprite.texture != nullptr) {
        const SDL_FRect& t = draw.sprite.target;
        addChanged(changed, t.x, t.y, t.x + t.w, t.y + t.h);
        return;
    }
    if (draw.vertices.empty()) {
        return;
    }
    float left = draw.vertices[0].position.x;
    float right = left;
    float top = draw.vertices[0].position.y;
    float bottom = top;
    for (const SDL_Vertex& v : draw.vertices) {
        left = std::min(left, v.position.x);
        right = std::max(right, v.position.x);
        top = std::min(top, v.position.y);
        bottom = std::max(bottom, v.position.y);
    }
    addChanged(changed, left, top, right, bottom);
}

// The areas where two outputs differ: what lies between their common start
// and their common end, in both.
void findChanged(const BatchVertex* shapes, size_t shapeCount, const std::vector<CapturedDraw>& draws,
                 std::vector<SDL_Rect>& changed) {
    const size_t oldQuads = gLayer.shapes.size() / 4;
    const size_t newQuads = shapeCount / 4;
    const auto sameQuad = [&](size_t a, size_t b) {
        return sameBytes(gLayer.shapes.data() + a * 4, shapes + b * 4, 4 * sizeof(BatchVertex));
    };
    size_t head = 0;
    while (head < oldQuads && head < newQuads && sameQuad(head, head)) {
        ++head;
    }
    size_t tail = 0;
    while (tail < oldQuads - head && tail < newQuads - head && sameQuad(oldQuads - 1 - tail, newQuads - 1 - tail)) {
        ++tail;
    }
    for (size_t q = head; q < oldQuads - tail; ++q) {
        addQuadChanged(changed, gLayer.shapes.data() + q * 4);
    }
    for (size_t q = head; q < newQuads - tail; ++q) {
        addQuadChanged(changed, shapes + q * 4);
    }
    const std::vector<CapturedDraw>& old = gLayer.draws;
    head = 0;
    while (head < old.size() && head < draws.size() && sameDraw(old[head], draws[head])) {
        ++head;
    }
    tail = 0;
    while (tail < old.size() - head && tail < draws.size() - head &&
           sameDraw(old[old.size() - 1 - tail], draws[draws.size() - 1 - tail])) {
        ++tail;
    }
    for (size_t d = head; d < old.size() - tail; ++d) {
        addDrawChanged(changed, old[d]);
    }
    for (size_t d = head; d < draws.size() - tail; ++d) {
        addDrawChanged(changed, draws[d]);
    }
}

bool ensureTexture() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(gRenderDevice, &width, &height) != 0 || width <= 0 || height <= 0) {
        return false;
    }
    if (gLayer.texture != nullptr && gLayer.device == gRenderDevice && gLayer.width == width &&
        gLayer.height == height) {
        return true;
    }
    releasePanelLayer();
    gLayer.texture = createCountedTexture(gRenderDevice, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
    if (gLayer.texture == nullptr) {
        return false;
    }
    gLayer.device = gRenderDevice;
    gLayer.width = width;
    gLayer.height = height;
    return true;
}

// The kept panels drawn onto the current target, black below them.
void drawKept() {
    if (!gLayer.shapes.empty()) {
        drawVertexArray(gLayer.shapes.data(), static_cast<uint32_t>(gLayer.shapes.size()));
    }
    replayCapturedDraws(gLayer.draws);
}

}  // namespace

bool keepPanelLayer(uint32_t first, uint32_t* count) {
    *count = std::min(*count, first);
    return gLayer.inUse;   // as the last frame left it, with its kept output
}

bool preparePanelLayer(uint32_t first, uint32_t* count) {
    // While another thread holds the panels, a frame after one that drew
    // through the layer keeps it; otherwise it draws what the shape pass gave.
    const bool keptBefore = gLayer.inUse;
    gLayer.inUse = false;
    const auto busy = [&] {
        gLayer.inUse = keptBefore;
        return keptBefore && keepPanelLayer(first, count);
    };
    if (gRenderFrameHooks.sidePanelGround == nullptr || gRenderFrameHooks.drawSidePanels == nullptr ||
        gVertexBatch == nullptr || gRenderDevice == nullptr || *count < first) {
        return false;
    }
    // Only SDL's software renderer: it fills the pixels itself, and draws a
    // target texture exactly as the window (OpenGL's framebuffer objects
    // place shapes on pixel centres a row apart).
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(gRenderDevice, &info) != 0 || info.name == nullptr ||
        std::strcmp(info.name, "software") != 0) {
        return false;
    }
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(gRenderDevice, &width, &height) != 0) {
        return false;
    }
    gOutputWidth = static_cast<float>(width);
    gOutputHeight = static_cast<float>(height);
    RenderRect logical[kMaxGroundRects];
    const int32_t rects = std::min(gRenderFrameHooks.sidePanelGround(logical, kMaxGroundRects), kMaxGroundRects);
    if (rects < 0) {
        return busy();
    }
    if (rects == 0) {
        return false;
    }
    gLayer.nextGround.clear();
    for (int32_t i = 0; i < rects; ++i) {
        const RenderRect& r = logical[i];
        gLayer.nextGround.push_back({physical(r.left, gDisplayScaleX), physical(r.top, gDisplayScaleY),
                                     physical(r.right, gDisplayScaleX), physical(r.bottom, gDisplayScaleY)});
    }
    const BatchVertex* shapes = gVertexBatch + first;
    const size_t shapeCount = (*count - first) / 4 * 4;
    if (!quadsWithin(
            shapes, shapeCount, 4, [](const BatchVertex& v) { return v.x; }, [](const BatchVertex& v) { return v.y; },
            gLayer.nextGround)) {
        return false;
    }
    // The images and texts, kept; what they would add to the batch is not drawn.
    gLayer.nextDraws.clear();
    uint32_t scratch = *count;
    beginDrawCapture(&gLayer.nextDraws);
    const bool read = gRenderFrameHooks.drawSidePanels(&scratch, 0) && gRenderFrameHooks.drawSidePanels(&scratch, 2);
    endDrawCapture();
    if (!read) {
        return busy();
    }
    for (const CapturedDraw& draw : gLayer.nextDraws) {
        if (!drawWithin(draw, gLayer.nextGround)) {
            return false;
        }
    }
    const bool sameShapes = gLayer.shapes.size() == shapeCount &&
                            sameBytes(gLayer.shapes.data(), shapes, shapeCount * sizeof(BatchVertex));
    const bool sameLayout = gLayer.valid && sameGround(gLayer.ground, gLayer.nextGround);
    if (!sameLayout || !sameShapes || !sameDraws(gLayer.draws, gLayer.nextDraws)) {
        // A layer redrawn in part keeps the whole of the last redraw's changes.
        if (!gLayer.dirty || !gLayer.changed.empty()) {
            if (sameLayout) {
                findChanged(shapes, shapeCount, gLayer.nextDraws, gLayer.changed);
            } else {
                gLayer.changed.clear();
            }
        }
        gLayer.shapes.assign(shapes, shapes + shapeCount);
        gLayer.draws.swap(gLayer.nextDraws);
        gLayer.ground.swap(gLayer.nextGround);
        gLayer.dirty = true;
    }
    *count = first;
    gLayer.inUse = true;
    return true;
}

bool panelLayerInUse() { return gLayer.inUse; }

void drawPanelLayer() {
    if (!gLayer.inUse || gRenderDevice == nullptr) {
        return;
    }
    if (!ensureTexture()) {
        drawKept();   // no texture: drawn directly, as the passes would
        gLayer.valid = false;
        return;
    }
    if (gLayer.dirty || !gLayer.valid) {
        SDL_Texture* target = SDL_GetRenderTarget(gRenderDevice);
        if (SDL_SetRenderTarget(gRenderDevice, gLayer.texture) != 0) {
            drawKept();
            gLayer.valid = false;
            return;
        }
        SDL_SetRenderDrawColor(gRenderDevice, 0, 0, 0, 0xFF);
        if (gLayer.changed.empty()) {
            SDL_RenderClear(gRenderDevice);
            drawKept();
        } else {
            // Only where the output changed: black again, and everything that reaches there.
            SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_NONE);
            for (const SDL_Rect& r : gLayer.changed) {
                SDL_RenderSetClipRect(gRenderDevice, &r);
                SDL_RenderFillRect(gRenderDevice, &r);
                drawKept();
                SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_NONE);
            }
            SDL_RenderSetClipRect(gRenderDevice, nullptr);
            SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_BLEND);
        }
        SDL_SetRenderTarget(gRenderDevice, target);
        gLayer.valid = true;
        gLayer.dirty = false;
        gLayer.changed.clear();
        ++gLayerRedraws;
    }
    SDL_SetTextureBlendMode(gLayer.texture, SDL_BLENDMODE_NONE);
    for (const RenderRect& r : gLayer.ground) {
        const int32_t left = std::max(0, r.left);
        const int32_t top = std::max(0, r.top);
        const SDL_Rect area{left, top, std::min(r.right, gLayer.width) - left, std::min(r.bottom, gLayer.height) - top};
        if (area.w > 0 && area.h > 0) {
            SDL_RenderCopy(gRenderDevice, gLayer.texture, &area, &area);
        }
    }
}

int64_t panelLayerRedraws() { return gLayerRedraws; }

void releasePanelLayer() {
    if (gLayer.texture != nullptr && gLayer.device == renderContextByIndex(kMainRenderContext)->device) {
        releaseTexture(gLayer.texture);
    }
    gLayer.texture = nullptr;
    gLayer.device = nullptr;
    gLayer.width = 0;
    gLayer.height = 0;
    gLayer.valid = false;
}
