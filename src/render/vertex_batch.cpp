// The vertex batch of flat shapes: its memory, the primitives that append one
// quad each in logical pixels scaled to physical ones, and the upload that
// turns the used part into SDL vertices and draws it with SDL_RenderGeometry
// in chunks that share one index pattern (on SDL's software renderer our own
// rasteriser draws the batch, batch_raster.cpp). Owns gVertexBatch and
// gVertexBuffer.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "render/batch_lines.h"
#include "render/render_internal.h"

BatchVertex* gVertexBatch = nullptr;
VertexUpload* gVertexBuffer = nullptr;

namespace {

// Lines standing in the batch, by quad number (reserved as the batch is).
BatchLine* gBatchLines = nullptr;
// Their runs, ascending, and the batch they stand in (nullptr none).
std::vector<BatchLineRun> gLineRuns;
const BatchVertex* gLineBatch = nullptr;
bool gLinesAllowed = false;
// Quads of gVertexBuffer whose indices and texture coordinates are written:
// a quad is prepared when a draw first reaches it, so the 1.7 MB buffer
// costs pages only as far as frames fill it (none on the software
// renderer, which rasterises the batch itself).
int32_t gPreparedQuads = 0;

constexpr size_t kBatchLineBytes = static_cast<size_t>(kMaxBatchVertices / 4) * sizeof(BatchLine);

// Bytes of the batch; saturates rather than wrapping.
size_t batchBytes() {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    return kMaxBatchVertices > kMax / sizeof(BatchVertex)
               ? kMax
               : static_cast<size_t>(kMaxBatchVertices) * sizeof(BatchVertex);
}

// Room for one more quad: the counter is below kMaxBatchVertices - 4.
bool hasRoom(const uint32_t* count) { return gVertexBatch != nullptr && *count < kMaxBatchVertices - 4; }

void store(BatchVertex* v, float x, float y, uint32_t colour) {
    v->x = x * gDisplayScaleX;
    v->y = y * gDisplayScaleY;
    v->z = 0.0f;
    v->rhw = 1.0f;
    v->colour = colour;
}

// The four corners in the batch's order, colours per corner.
bool appendQuad(uint32_t* count, const float (&x)[4], const float (&y)[4], const uint32_t (&colour)[4]) {
    if (!hasRoom(count)) {
        return false;
    }
    BatchVertex* v = gVertexBatch + *count;
    for (int i = 0; i < 4; ++i) {
        store(v + i, x[i], y[i], colour[i]);
    }
    *count += 4;
    return true;
}

bool appendRect(uint32_t* count, float x, float y, float width, float height, const uint32_t (&colour)[4]) {
    return appendQuad(count, {x, x, x + width, x + width}, {y, y + height, y, y + height}, colour);
}

SDL_Color toSdlColour(uint32_t argb) {
    return {static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
            static_cast<Uint8>(argb >> 24)};
}

// SDL's software renderer fills a flat rectangle whose corners start at its
// top-right or bottom-left as a rectangle of truncated position and truncated
// size, which leaves a row out between two that share an edge (the halves of
// a note's column drawn upwards). Laid out from its top-left it is drawn as
// two triangles, as every other quad; on other renderers the order of a flat
// rectangle's corners changes nothing.
// On SDL's software renderer, which truncates corners, a rectangle's corners
// are put on the edges of the pixels whose centres it covers (coveredEdge),
// so that it covers them as on the other renderers.
void coverPixelCentres(SDL_Vertex* v, const BatchVertex* from) {
    const float x[4] = {from[0].x, from[1].x, from[2].x, from[3].x};
    const float y[4] = {from[0].y, from[1].y, from[2].y, from[3].y};
    if (!cornersMakeRectangle(x, y)) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        v[i].position = {coveredEdge(x[i]), coveredEdge(y[i])};
    }
}

bool softwareDevice() {
    SDL_RendererInfo info;
    return gRenderDevice != nullptr && SDL_GetRendererInfo(gRenderDevice, &info) == 0 && info.name != nullptr &&
           std::strcmp(info.name, "software") == 0;
}

void layFlatRectangleFromTopLeft(SDL_Vertex* v, const BatchVertex* from) {
    const uint32_t colour = from[0].colour;
    if (from[1].colour != colour || from[2].colour != colour || from[3].colour != colour) {
        return;
    }
    const float x[4] = {v[0].position.x, v[1].position.x, v[2].position.x, v[3].position.x};
    const float y[4] = {v[0].position.y, v[1].position.y, v[2].position.y, v[3].position.y};
    if (!cornersMakeRectangle(x, y)) {
        return;
    }
    const float left = std::min(x[0], x[3]);
    const float right = std::max(x[0], x[3]);
    const float top = std::min(y[0], y[3]);
    const float bottom = std::max(y[0], y[3]);
    v[0].position = {left, top};
    v[1].position = {left, bottom};
    v[2].position = {right, top};
    v[3].position = {right, bottom};
}

}  // namespace

bool allocateVertexBatch() {
    if (gVertexBatch != nullptr) {
        return true;
    }
    const size_t bytes = batchBytes();
    // Anonymous pages: reserved at once, backed only where a frame writes.
    void* memory =
        renderStepFails(kRenderStepVertexBatch) || bytes == std::numeric_limits<size_t>::max()
            ? MAP_FAILED
            : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        reportRenderCause("the vertex batch (%zu bytes) could not be allocated", bytes);
        return false;
    }
    gVertexBatch = static_cast<BatchVertex*>(memory);
    return true;
}

void freeVertexBatch() {
    clearBatchLines();
    if (gBatchLines != nullptr) {
        munmap(gBatchLines, kBatchLineBytes);
        gBatchLines = nullptr;
    }
    if (gVertexBatch != nullptr) {
        munmap(gVertexBatch, batchBytes());
        gVertexBatch = nullptr;
    }
}

void allowBatchLines(bool allow) { gLinesAllowed = allow && softwareBatchDrawing(); }

BatchLine* standInBatchLines(uint32_t at, uint32_t count) {
    constexpr uint32_t kQuads = kMaxBatchVertices / 4;
    const uint32_t from = at / 4;
    if (!gLinesAllowed || gVertexBatch == nullptr || at % 4 != 0 || count == 0 || from >= kQuads ||
        count > kQuads - from || (gLineBatch != nullptr && gLineBatch != gVertexBatch) ||
        (!gLineRuns.empty() && from < gLineRuns.back().to)) {
        return nullptr;
    }
    if (gBatchLines == nullptr) {
        void* memory = mmap(nullptr, kBatchLineBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0);
        if (memory == MAP_FAILED) {
            return nullptr;
        }
        gBatchLines = static_cast<BatchLine*>(memory);
    }
    gLineBatch = gVertexBatch;
    if (!gLineRuns.empty() && gLineRuns.back().to == from) {
        gLineRuns.back().to += count;
    } else {
        gLineRuns.push_back({from, from + count});
    }
    return gBatchLines + from;
}

const BatchLine* batchLineRuns(const BatchVertex* vertices, const BatchLineRun** runs, size_t* count) {
    const bool ours = vertices != nullptr && vertices == gLineBatch;
    *runs = gLineRuns.data();
    *count = ours ? gLineRuns.size() : 0;
    return ours ? gBatchLines : nullptr;
}

void writeBatchLineVertices(uint32_t first, uint32_t end) {
    if (gVertexBatch == nullptr || gVertexBatch != gLineBatch) {
        return;
    }
    const uint32_t firstQuad = first / 4;
    const uint32_t endQuad = end / 4 + (end % 4 != 0 ? 1 : 0);
    auto run = std::partition_point(gLineRuns.begin(), gLineRuns.end(),
                                    [firstQuad](const BatchLineRun& r) { return r.to <= firstQuad; });
    for (; run != gLineRuns.end() && run->from < endQuad; ++run) {
        for (uint32_t q = std::max(run->from, firstQuad); q < std::min(run->to, endQuad); ++q) {
            const BatchLine& l = gBatchLines[q];
            BatchVertex* v = gVertexBatch + static_cast<size_t>(q) * 4;
            v[0] = BatchVertex{l.left, l.top, 0.0f, 1.0f, l.colour};
            v[1] = BatchVertex{l.right, l.top, 0.0f, 1.0f, l.colour};
            v[2] = BatchVertex{l.left, l.bottom, 0.0f, 1.0f, l.colour};
            v[3] = BatchVertex{l.right, l.bottom, 0.0f, 1.0f, l.colour};
        }
    }
}

void clearBatchLines() {
    gLineRuns.clear();
    gLineBatch = nullptr;
}

bool createBatchVertexBuffer() {
    if (gVertexBuffer != nullptr) {
        return true;
    }
    if (renderStepFails(kRenderStepVertexBuffer)) {
        reportRenderCause("the vertex upload buffer could not be made");
        return false;
    }
    gVertexBuffer = new (std::nothrow) VertexUpload;
    if (gVertexBuffer == nullptr) {
        reportRenderCause("the vertex upload buffer could not be allocated");
        return false;
    }
    gPreparedQuads = 0;
    return true;
}

void releaseBatchVertexBuffer() {
    releaseSoftwareLayer();
    releasePanelLayer();
    delete gVertexBuffer;
    gVertexBuffer = nullptr;
    gPreparedQuads = 0;
}

void drawLine(uint32_t* count, float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
    drawLineHiDpi(count, x1, y1, x2, y2, x1 == x2 ? y1 : x1, x1 == x2 ? y2 : x2, colour1, colour2);
}

void drawLineHiDpi(uint32_t* count, float x1, float y1, float x2, float y2, float alternative1, float alternative2,
                   uint32_t colour1, uint32_t colour2) {
    const uint32_t colours[4] = {colour1, colour1, colour2, colour2};
    if (x1 == x2) {
        // Vertical: one logical pixel wide around x1.
        const bool slanted = gDisplayScaleX >= 1.5f;
        appendQuad(count, {x1 - 0.5f, x1 + 0.5f, x1 - 0.5f, x1 + 0.5f},
                   {slanted ? alternative1 : y1, y1, slanted ? alternative2 : y2, y2}, colours);
    } else {
        // Horizontal at y1; y2 is not used.
        const bool slanted = gDisplayScaleY >= 1.5f;
        appendQuad(count, {slanted ? alternative1 : x1, x1, slanted ? alternative2 : x2, x2},
                   {y1 - 0.5f, y1 + 0.5f, y1 - 0.5f, y1 + 0.5f}, colours);
    }
}

void KeptQuads::keep(uint32_t first, uint32_t count) {
    if (gVertexBatch == nullptr || first > count) {
        mVertices.clear();
        return;
    }
    mVertices.assign(gVertexBatch + first, gVertexBatch + count);
}

void KeptQuads::append(uint32_t* count) const {
    const auto size = static_cast<uint32_t>(mVertices.size());
    if (gVertexBatch == nullptr || *count + size > kMaxBatchVertices - 4) {
        return;
    }
    std::copy(mVertices.begin(), mVertices.end(), gVertexBatch + *count);
    *count += size;
}

bool fillRect(uint32_t* count, float x, float y, float width, float height, uint32_t colour) {
    return appendRect(count, x, y, width, height, {colour, colour, colour, colour});
}

bool fillRectFromRect(uint32_t* count, const RenderRect& rect, uint32_t colour) {
    return fillRect(count, static_cast<float>(rect.left), static_cast<float>(rect.top),
                    static_cast<float>(rect.right - rect.left), static_cast<float>(rect.bottom - rect.top), colour);
}

bool fillRectVerticalGradient(uint32_t* count, float x, float y, float width, float height, uint32_t top,
                              uint32_t bottom) {
    return appendRect(count, x, y, width, height, {top, bottom, top, bottom});
}

bool fillRectVerticalGradient(uint32_t* count, const RenderRect& rect, uint32_t top, uint32_t bottom) {
    return fillRectVerticalGradient(count, static_cast<float>(rect.left), static_cast<float>(rect.top),
                                    static_cast<float>(rect.right - rect.left),
                                    static_cast<float>(rect.bottom - rect.top), top, bottom);
}

bool fillRectHorizontalGradient(uint32_t* count, float x, float y, float width, float height, uint32_t left,
                                uint32_t right) {
    return appendRect(count, x, y, width, height, {left, left, right, right});
}

bool fillRectHorizontalGradient(uint32_t* count, const RenderRect& rect, uint32_t left, uint32_t right) {
    return fillRectHorizontalGradient(count, static_cast<float>(rect.left), static_cast<float>(rect.top),
                                      static_cast<float>(rect.right - rect.left),
                                      static_cast<float>(rect.bottom - rect.top), left, right);
}

bool fillRectFaded(uint32_t* count, float x, float y, float width, float height, uint32_t colorref, float opacity) {
    // COLORREF 0x00BBGGRR to ARGB with an alpha per corner.
    const uint32_t rgb = (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
    const auto withAlpha = [&](float full) {
        return static_cast<uint32_t>(static_cast<int32_t>(opacity * full)) << 24 | rgb;
    };
    return appendRect(count, x, y, width, height,
                      {withAlpha(204.0f), withAlpha(255.0f), withAlpha(102.0f), withAlpha(160.0f)});
}

bool fillRectFaded(uint32_t* count, const RenderRect& rect, uint32_t colorref, float opacity) {
    return fillRectFaded(count, static_cast<float>(rect.left), static_cast<float>(rect.top),
                         static_cast<float>(rect.right - rect.left), static_cast<float>(rect.bottom - rect.top),
                         colorref, opacity);
}

namespace {

void prepareUploadQuads(int32_t quads) {
    for (; gPreparedQuads < quads; ++gPreparedQuads) {
        int* index = gVertexBuffer->indices + gPreparedQuads * 6;
        const int vertex = gPreparedQuads * 4;
        // The strip (0 1 2 3) as two triangles.
        index[0] = vertex;
        index[1] = vertex + 1;
        index[2] = vertex + 2;
        index[3] = vertex + 2;
        index[4] = vertex + 1;
        index[5] = vertex + 3;
        for (int i = 0; i < 4; ++i) {
            gVertexBuffer->vertices[vertex + i].tex_coord = {0.0f, 0.0f};
        }
    }
}

}  // namespace

void drawBatchGeometry(uint32_t first, uint32_t count) {
    writeBatchLineVertices(first, first + count);
    const bool software = softwareDevice();
    for (const uint32_t end = first + count; first < end; first += kUploadQuads * 4) {
        const uint32_t vertices = std::min<uint32_t>(end - first, kUploadQuads * 4);
        const BatchVertex* from = gVertexBatch + first;
        prepareUploadQuads(static_cast<int32_t>((vertices + 3) / 4));
        SDL_Vertex* to = gVertexBuffer->vertices;
        for (uint32_t i = 0; i < vertices; ++i) {
            // The shapes are laid out with pixel centres at whole coordinates;
            // SDL's are half a pixel further on.
            to[i].position = {from[i].x + kPixelCentre, from[i].y + kPixelCentre};
            to[i].color = toSdlColour(from[i].colour);
        }
        for (uint32_t i = 0; i + 4 <= vertices; i += 4) {
            if (software) {
                coverPixelCentres(to + i, from + i);
            }
            layFlatRectangleFromTopLeft(to + i, from + i);
        }
        SDL_RenderGeometry(gRenderDevice, nullptr, to, static_cast<int>(vertices), gVertexBuffer->indices,
                           static_cast<int>(vertices / 4 * 6));
    }
}

void clearRenderTarget(uint32_t clear) {
    SDL_SetRenderDrawColor(gRenderDevice, clear >> 16 & 0xFF, clear >> 8 & 0xFF, clear & 0xFF, 0xFF);
    SDL_RenderClear(gRenderDevice);
}

namespace {

// The batch drawn, after the target is cleared to *clear unless nullptr.
void drawBatch(uint32_t count, const uint32_t* clear) {
    ASSERT_RENDER_THREAD();
    if (gRenderDevice == nullptr) {
        return;
    }
    const bool drawn = gVertexBatch != nullptr && gVertexBuffer != nullptr && !gDrawingStopped;
    const bool software = drawn && softwareBatchDrawing();
    if (clear != nullptr && !software) {
        clearRenderTarget(*clear);
    }
    if (!drawn) {
        return;
    }
    count = std::min(count, kMaxBatchVertices) / 4 * 4;
    SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_BLEND);
    if (software) {
        drawBatchInSoftware(count, clear);
    } else {
        drawBatchGeometry(0, count);
    }
    if (gVertexBatch == gLineBatch) {
        clearBatchLines();
    }
}

}  // namespace

void drawVertexBatch(uint32_t count) { drawBatch(count, nullptr); }

void clearAndDrawVertexBatch(uint32_t clear, uint32_t count) { drawBatch(count, &clear); }

void drawVertexArray(BatchVertex* vertices, uint32_t count) {
    BatchVertex* batch = gVertexBatch;
    gVertexBatch = vertices;
    drawVertexBatch(count);
    gVertexBatch = batch;
}
