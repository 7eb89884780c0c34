// The vertex batch drawn by our own rasteriser on SDL's software renderer,
// which sets up every quad of SDL_RenderGeometry on its own (100 ns for a
// quad it fills as a rectangle, near a microsecond for two triangles: 40 ms
// to 0.4 s for the notes' 400,000 lines). Axis-aligned quads of flat or
// one-axis shading are classified in parallel stretches and composited in
// order into a layer over their bounding box, columns split between threads
// in bands, each reading only the quads sorted into its bands;
// the layer goes to the target in one streaming-texture upload and one
// blended copy (a first run over the clear of a window's software renderer
// is written onto the window's surface by the threads). Other quads go
// through SDL_RenderGeometry in their place in the order. Coverage is by
// pixel centres (coveredEdge), as drawBatchGeometry also hands SDL the
// rectangles; shading is that of SDL's triangles. Owns the layer and its
// texture.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "render/batch_lines.h"
#include "render/render_internal.h"

namespace {

// Coordinates beyond this are clamped before truncation (no overflow in int32).
constexpr float kMaxCoordinate = 1.0e8f;
// Pixels composited below which a second thread does not pay for its start.
constexpr int64_t kPixelsPerThread = 100000;
// Quads classified per thread: far fewer than the pixels, so that the
// tens of thousands of quads of a note drag's frames are classified in
// parallel.
constexpr int64_t kQuadsPerThread = 8000;
constexpr int32_t kMaxRasterThreads = kMaxWorkHelpers + 1;
// Below one quad per this many pixels of the layer's box SDL draws the batch:
// the layer clears, converts and copies every pixel of its box, and the
// interface's few large panels (render_frame_bench) come out sooner from SDL.
constexpr int64_t kLayerPixelsPerSdlQuad = 25;
// More columns than any screen has: the most a widened line counts for.
constexpr float kMaxLineColumns = 65536.0f;
// Marks a quad of a chunk that SDL draws; its value holds its first vertex.
constexpr uint8_t kShadingBySdl = 0xFF;
// The layer is cleared and converted in blocks of this many rows of a
// column (target rows from a multiple of it), only where a quad drew.
constexpr int32_t kBlockRows = 16;
// Quads are sorted out by bands of this many target columns (from column 0)
// while classified; a compositing thread takes whole bands and reads only
// their quads.
constexpr int32_t kBandShift = 5;
constexpr int32_t kBandColumns = 1 << kBandShift;

// Premultiplied layer pixel, channels scaled by 255: colour * alpha and
// alpha * 255, so one quad over an empty pixel converts back exactly.
struct LayerPixel {
    uint16_t b;
    uint16_t g;
    uint16_t r;
    uint16_t a;
};
static_assert(sizeof(LayerPixel) == 8);

// A visible aligned quad as the layer draws it, small to keep a frame's
// 400,000 of them cheap to write and read back.
struct PackedQuad {
    int16_t left;     // covered pixels, clipped to the viewport
    int16_t top;
    int16_t right;
    int16_t bottom;
    uint32_t value;   // flat: the colour; shaded: index in the chunk's shaded quads; by SDL: first vertex
    uint8_t shading;  // kShading*, or kShadingBySdl
};
static_assert(std::is_trivially_copyable_v<PackedQuad>);
// The viewport's sides fit the packed coordinates.
constexpr int32_t kMaxLayerSide = INT16_MAX;

// Quads from .. to - 1 of a chunk.
struct QuadRange {
    uint32_t from;
    uint32_t to;
};

// The quads of one stretch of the batch, classified by one thread.
struct QuadChunk {
    std::vector<PackedQuad> quads;  // visible aligned quads and markers, in order; count of them used
    size_t count;
    std::vector<AlignedQuad> shaded;  // the shaded quads' colours and spans
    RenderRect box;                  // bounds of the aligned quads, target pixels
    int32_t markers;                 // quads SDL draws
    // Visible aligned quads, a line standing in for several of a note's
    // columns counted once per column (see classifyQuads).
    int64_t sdlQuads;
    int64_t work;                    // pixels the aligned quads cover
    // Per band of kBandColumns target columns, the ranges of quads (aligned
    // ones only) that cover some of its columns, ascending. Consecutive
    // quads within one band, as a note's lines mostly are, make one range.
    std::vector<std::vector<QuadRange>> bands;
};

// Consecutive quads of one chunk that go through the layer in one run.
struct QuadSpan {
    const QuadChunk* chunk;
    uint32_t from;  // the chunk's quads from .. to - 1
    uint32_t to;
};

struct SoftwareLayer {
    SDL_Renderer* device = nullptr;  // the device the texture belongs to
    SDL_Texture* texture = nullptr;  // streaming ARGB8888, textureWidth x textureHeight, at target pixels
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;  // a multiple of kBlockRows
    int32_t blockWords = 0;     // words of a column's block bits: textureHeight / kBlockRows bits
    // Per texture column, the blocks that may hold other than emptyPixel
    // (set bits), blockWords words a column.
    std::vector<uint64_t> textureBlocks;
    uint32_t emptyPixel = 0;  // what a block not drawn on holds: transparent, or the clear over the clear

    std::vector<LayerPixel> pixels;  // the layer over the run's box, column by column
    std::vector<uint64_t> layerBlocks;  // per layer column, the blocks drawn on in this run
    QuadChunk chunks[kMaxRasterThreads];
    std::vector<QuadSpan> run;  // the aligned quads drawn through the layer next
};

SoftwareLayer gLayer;

// What SDL's blended copy of a layer pixel makes over an opaque clear, for
// the batch's first run when nothing but the clear lies under it: the run
// is converted through this table and copied without blending, and the
// clear leaves its box out. Built by SDL's own blit of every alpha and
// channel value onto the window's pixel format, so it matches that copy
// bit for bit (each channel of the blend depends only on its own value,
// the alpha and the clear's channel).
struct ClearLookup {
    SDL_Renderer* device = nullptr;  // the device, window format and clear it was built for
    uint32_t format = SDL_PIXELFORMAT_UNKNOWN;
    uint32_t clear = 0;  // opaque ARGB
    bool ready = false;
    // Blended red, green and blue by [channel][alpha][value].
    std::vector<uint8_t> channels;
    uint8_t alpha[256];  // the blended alpha, by the layer pixel's alpha
};
ClearLookup gClearLookup;
std::atomic<bool> gOverClear{true};  // setBatchRasterOverClear
bool gDrewOverClear = false;         // batchDrewRunOverClear
std::atomic<int32_t> gRasterThreads{0};  // setBatchRasterThreads; 0: by the machine's cores
std::atomic<bool> gRasterAlways{false};  // setBatchRasterAlways
std::atomic<bool> gRasterWholeLayer{false};  // setBatchRasterWholeLayer
std::atomic<bool> gIntoWindowSurface{true};  // setBatchRasterIntoWindowSurface

// How SDL's copy without blending writes a straight ARGB8888 pixel onto a
// window surface's format: red, green and blue as they are, the top byte by
// the alpha (nothing of an alpha the format has not). Found by SDL's own
// blit of every alpha, as the texture's copy makes it.
struct SurfaceWrite {
    uint32_t format = SDL_PIXELFORMAT_UNKNOWN;
    bool usable = false;  // the format keeps the channels where ARGB8888 has them
    uint32_t top[256];    // the top byte by alpha, in place
};
SurfaceWrite gSurfaceWrite;

int32_t truncated(float v) { return static_cast<int32_t>(std::clamp(v, -kMaxCoordinate, kMaxCoordinate)); }

// A box that encloses nothing yet: enclosing() it with a box gives that box.
constexpr RenderRect kNoBox{INT32_MAX, INT32_MAX, 0, 0};

RenderRect enclosing(const RenderRect& a, const RenderRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Channel c (bit shift) of an ARGB colour at step i of a span of n pixels:
// the value at the pixel's centre, truncated, as SDL interpolates it.
uint32_t shadeChannel(uint32_t from, uint32_t to, int shift, int64_t i, int64_t n) {
    const int64_t a = from >> shift & 0xFF;
    const int64_t b = to >> shift & 0xFF;
    return static_cast<uint32_t>((a * (2 * n - 2 * i - 1) + b * (2 * i + 1)) / (2 * n));
}

uint32_t shade(const AlignedQuad& q, int32_t pixel) {
    if (q.from == q.to) {
        return q.from;
    }
    const int64_t i = pixel - q.start;
    return shadeChannel(q.from, q.to, 24, i, q.length) << 24 | shadeChannel(q.from, q.to, 16, i, q.length) << 16 |
           shadeChannel(q.from, q.to, 8, i, q.length) << 8 | shadeChannel(q.from, q.to, 0, i, q.length);
}

LayerPixel premultiplied(uint32_t argb) {
    const uint32_t a = argb >> 24;
    return {static_cast<uint16_t>((argb & 0xFF) * a), static_cast<uint16_t>((argb >> 8 & 0xFF) * a),
            static_cast<uint16_t>((argb >> 16 & 0xFF) * a), static_cast<uint16_t>(a * 255)};
}

// src over dst, both premultiplied; inverse is 255 - src alpha. The four
// channels are worked two at a time in 32-bit lanes of a 64-bit word:
// channel * inverse stays below 2^24, and (y + y / 256) / 256 with y biased
// by 128 divides by 255 with rounding.
inline void over(LayerPixel& dst, uint64_t src, uint64_t inverse) {
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
    constexpr uint64_t kLow24 = 0x00FFFFFF00FFFFFFull;
    constexpr uint64_t kBias = 0x0000008000000080ull;
    uint64_t d;
    std::memcpy(&d, &dst, sizeof d);
    const auto scaled = [inverse](uint64_t lanes) {
        const uint64_t y = lanes * inverse + kBias;
        return ((y + (y >> 8 & kLow24)) >> 8) & kLanes;
    };
    d = src + (scaled(d & kLanes) | scaled(d >> 16 & kLanes) << 16);
    std::memcpy(&dst, &d, sizeof d);
}

#if defined(__x86_64__)
// Each 32-bit lane divided by 255 with rounding, as over() does.
__attribute__((target("avx2"), always_inline)) inline __m256i dividedWide(__m256i product) {
    const __m256i y = _mm256_add_epi32(product, _mm256_set1_epi32(128));
    const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(y, _mm256_srli_epi32(y, 8)), 8);
    return _mm256_srai_epi32(_mm256_slli_epi32(q, 16), 16);
}

// Four adjacent pixels at a time, the same arithmetic as fillSpan's two at a
// time: nearly every pixel of a frame full of notes is a translucent line's,
// and the pixels of a line lie next to each other in a layer column. Returns
// the pixels done.
__attribute__((target("avx2"))) int32_t blendSpanWide(LayerPixel* p, int32_t n, uint64_t packed, uint64_t inverse) {
    const __m256i source = _mm256_set1_epi64x(static_cast<long long>(packed));
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(inverse));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 4) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_mullo_epi16(d, factor);
        const __m256i high = _mm256_mulhi_epu16(d, factor);
        // Unpacking and packing keep to each 128-bit half: the pixels stay in place.
        const __m256i scaled = _mm256_packs_epi32(dividedWide(_mm256_unpacklo_epi16(low, high)),
                                                  dividedWide(_mm256_unpackhi_epi16(low, high)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_add_epi16(scaled, source));
    }
    return i;
}

// Asked once at start-up (the processor's features are read first: this
// runs among the static constructors).
const bool kWideBlend = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// One colour over a span of pixels spaced by step.
void fillSpan(LayerPixel* p, int32_t n, ptrdiff_t step, uint32_t argb) {
    const uint32_t alpha = argb >> 24;
    if (alpha == 0) {
        return;
    }
    const LayerPixel src = premultiplied(argb);
    if (alpha == 255) {
        for (int32_t i = 0; i < n; ++i, p += step) {
            *p = src;
        }
        return;
    }
    uint64_t packed;
    std::memcpy(&packed, &src, sizeof packed);
    const uint64_t inverse = 255 - alpha;
    int32_t i = 0;
#if defined(__x86_64__)
    if (step == 1 && kWideBlend) {
        i = blendSpanWide(p, n, packed, inverse);
        p += i;
    }
#endif
#if defined(__SSE2__)
    // Two adjacent pixels at a time, as over() works them: each channel's
    // product with the inverse (at most 24 bits) in a 32-bit lane.
    if (step == 1) {
        const __m128i source = _mm_set1_epi64x(static_cast<long long>(packed));
        const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(inverse));
        const __m128i bias = _mm_set1_epi32(128);
        const auto divided = [&bias](__m128i product) {
            const __m128i y = _mm_add_epi32(product, bias);
            const __m128i q = _mm_srli_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 8)), 8);
            return _mm_srai_epi32(_mm_slli_epi32(q, 16), 16);   // below 2^16: packs to its low half exactly
        };
        for (; i + 2 <= n; i += 2, p += 2) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i low = _mm_mullo_epi16(d, factor);
            const __m128i high = _mm_mulhi_epu16(d, factor);
            const __m128i scaled = _mm_packs_epi32(divided(_mm_unpacklo_epi16(low, high)),
                                                   divided(_mm_unpackhi_epi16(low, high)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi16(scaled, source));
        }
    }
#endif
    for (; i < n; ++i, p += step) {
        over(*p, packed, inverse);
    }
}

// The layer is stored column by column: nearly every quad of a frame is a
// one-pixel-wide vertical line, which then lies in consecutive memory. A
// thread owns the columns columnBegin .. columnEnd - 1 (target pixels); the
// layer's column c holds target column box.left + c, rows from box.top (a
// multiple of kBlockRows). A block of a column is cleared when a quad first
// draws on it in the run, and only such blocks are converted.
struct LayerView {
    LayerPixel* pixels;
    int32_t height;    // pixels per column, a multiple of kBlockRows
    RenderRect box;    // target pixels of the layer
    uint64_t* blocks;  // words block bits per column, by target block
    int32_t words;
};

// Rows top .. bottom - 1 of target column x made ready to draw on: its
// blocks there that nothing drew on yet in this run are cleared.
inline void prepareRows(const LayerView& layer, int32_t x, int32_t top, int32_t bottom) {
    uint64_t* bits = layer.blocks + static_cast<ptrdiff_t>(x - layer.box.left) * layer.words;
    LayerPixel* column = layer.pixels + static_cast<ptrdiff_t>(x - layer.box.left) * layer.height - layer.box.top;
    for (int32_t b = top / kBlockRows; b <= (bottom - 1) / kBlockRows; ++b) {
        uint64_t& word = bits[b / 64];
        const uint64_t bit = uint64_t{1} << (b % 64);
        if ((word & bit) == 0) {
            word |= bit;
            std::fill_n(column + static_cast<ptrdiff_t>(b) * kBlockRows, kBlockRows, LayerPixel{0, 0, 0, 0});
        }
    }
}

void compositeQuad(const PackedQuad& q, const AlignedQuad* shaded, const LayerView& layer, int32_t columnBegin,
                   int32_t columnEnd) {
    const int32_t left = std::max<int32_t>(q.left, columnBegin);
    const int32_t right = std::min<int32_t>(q.right, columnEnd);
    if (left >= right) {
        return;
    }
    const int32_t rows = q.bottom - q.top;
    for (int32_t x = left; x < right; ++x) {
        prepareRows(layer, x, q.top, q.bottom);
    }
    LayerPixel* corner = layer.pixels + static_cast<ptrdiff_t>(left - layer.box.left) * layer.height +
                         (q.top - layer.box.top);
    if (q.shading == kShadingFlat) {
        for (int32_t x = left; x < right; ++x, corner += layer.height) {
            fillSpan(corner, rows, 1, q.value);
        }
        return;
    }
    const AlignedQuad& s = shaded[q.value];
    if (q.shading == kShadingVertical) {
        // A colour per row.
        for (int32_t y = q.top; y < q.bottom; ++y, ++corner) {
            fillSpan(corner, right - left, layer.height, shade(s, y));
        }
        return;
    }
    for (int32_t x = left; x < right; ++x, corner += layer.height) {
        fillSpan(corner, rows, 1, shade(s, x));
    }
}

// ceil(2^24 / a) for a = 1 .. 255: v * of[a] >> 24 is v / a, a little above
// and never below, so a multiple of a divides exactly.
struct Reciprocals {
    uint32_t of[256];
    constexpr Reciprocals() : of() {
        for (uint32_t a = 1; a < 256; ++a) {
            of[a] = ((1u << 24) + a - 1) / a;
        }
    }
};
constexpr Reciprocals kReciprocals;

// One layer pixel as straight ARGB8888.
inline uint32_t straight(LayerPixel p) {
    const uint32_t alpha = (p.a + 127u) / 255u;
    if (alpha == 0) {
        return 0;
    }
    // colour = premultiplied / alpha, rounded: exact for one quad over an
    // empty pixel (premultiplied = colour * alpha).
    const uint64_t reciprocal = kReciprocals.of[alpha];
    const auto channel = [reciprocal](uint16_t v) {
        return std::min<uint32_t>(static_cast<uint32_t>((v * reciprocal + (1u << 23)) >> 24), 255);
    };
    return alpha << 24 | channel(p.r) << 16 | channel(p.g) << 8 | channel(p.b);
}

// A straight ARGB8888 layer pixel as SDL's blended copy leaves it over the clear.
inline uint32_t overClear(const ClearLookup& lookup, uint32_t argb) {
    const uint32_t a = argb >> 24;
    const uint8_t* red = lookup.channels.data() + a * 256;
    const uint8_t* green = red + 256 * 256;
    const uint8_t* blue = green + 256 * 256;
    return uint32_t{lookup.alpha[a]} << 24 | uint32_t{red[argb >> 16 & 0xFF]} << 16 |
           uint32_t{green[argb >> 8 & 0xFF]} << 8 | blue[argb & 0xFF];
}

// One block of a layer column into the texture (rows pitch bytes apart),
// through over unless nullptr. A line's pixels in a column are mostly
// alike, and so are the empty ones: a pixel like the one above it takes
// its conversion.
void convertBlockColumn(const LayerPixel* from, uint8_t* to, int pitch, const ClearLookup* over) {
    uint64_t last = ~uint64_t{0};   // no layer pixel: its alpha is at most 255 x 255
    uint32_t converted = 0;
    for (int32_t y = 0; y < kBlockRows; ++y, to += pitch) {
        uint64_t bits;
        std::memcpy(&bits, from + y, sizeof bits);
        if (bits != last) {
            last = bits;
            converted = over != nullptr ? overClear(*over, straight(from[y])) : straight(from[y]);
        }
        std::memcpy(to, &converted, sizeof converted);
    }
}

// Columns columnBegin .. columnEnd - 1 of the layer (target pixels) into the
// texture (its pixels at target pixels): the blocks drawn on converted to
// straight ARGB8888 (over the clear through over, unless nullptr), the
// blocks of earlier runs not drawn on now made empty. Block row by block
// row, so both sides stay in cache.
void convertColumns(const LayerView& layer, int32_t columnBegin, int32_t columnEnd, uint8_t* pixels, int pitch,
                    const ClearLookup* over) {
    const int32_t columns = columnEnd - columnBegin;
    uint64_t* drawn = layer.blocks + static_cast<ptrdiff_t>(columnBegin - layer.box.left) * layer.words;
    uint64_t* held = gLayer.textureBlocks.data() + static_cast<ptrdiff_t>(columnBegin) * gLayer.blockWords;
    for (int32_t w = 0; w < layer.words; ++w) {
        uint64_t any = 0;
        for (int32_t c = 0; c < columns; ++c) {
            any |= drawn[static_cast<ptrdiff_t>(c) * layer.words + w] | held[static_cast<ptrdiff_t>(c) * layer.words + w];
        }
        while (any != 0) {
            const int bit = __builtin_ctzll(any);
            any &= any - 1;
            const uint64_t mask = uint64_t{1} << bit;
            const int32_t row = (w * 64 + bit) * kBlockRows;
            auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(row) * pitch) + columnBegin;
            for (int32_t c = 0; c < columns; ++c) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(c) * layer.words + w;
                if ((drawn[at] & mask) != 0) {
                    const LayerPixel* from = layer.pixels + static_cast<ptrdiff_t>(columnBegin - layer.box.left + c) *
                                                                layer.height + (row - layer.box.top);
                    convertBlockColumn(from, reinterpret_cast<uint8_t*>(out + c), pitch, over);
                } else if ((held[at] & mask) != 0) {
                    for (int32_t y = 0; y < kBlockRows; ++y) {
                        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out + c) + y * pitch)[0] =
                            gLayer.emptyPixel;
                    }
                }
            }
        }
    }
    for (int32_t c = 0; c < columns; ++c) {
        std::copy_n(drawn + static_cast<ptrdiff_t>(c) * layer.words, layer.words,
                    held + static_cast<ptrdiff_t>(c) * layer.words);
    }
}

// Threads for this much work: one per perThread, at most kMaxRasterThreads
// and the machine's cores.
int32_t threadsFor(int64_t work, int64_t perThread) {
    const int32_t asked = gRasterThreads.load();
    if (asked > 0) {
        return std::min(asked, kMaxRasterThreads);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(work / perThread + 1, 1, machineWorkHelpers() + 1));
}

// Every block of the texture taken as held: its pixels are not known to be empty.
void holdEveryBlock() {
    const int32_t blocks = gLayer.textureHeight / kBlockRows;
    gLayer.textureBlocks.assign(static_cast<size_t>(gLayer.textureWidth) * gLayer.blockWords, 0);
    for (size_t c = 0; c < static_cast<size_t>(gLayer.textureWidth); ++c) {
        for (int32_t b = 0; b < blocks; ++b) {
            gLayer.textureBlocks[c * gLayer.blockWords + b / 64] |= uint64_t{1} << (b % 64);
        }
    }
}

// A texture of at least width x height target pixels; a new one's blocks
// are all taken as held (its pixels are not known).
bool ensureTexture(SDL_Renderer* device, int32_t width, int32_t height) {
    if (gLayer.texture != nullptr && gLayer.device == device && gLayer.textureWidth >= width &&
        gLayer.textureHeight >= height) {
        return true;
    }
    if (gLayer.device == device) {
        releaseTexture(gLayer.texture);
    }
    gLayer.texture = nullptr;
    const int32_t w = std::max(width, gLayer.device == device ? gLayer.textureWidth : 0);
    const int32_t h = std::max(height, gLayer.device == device ? gLayer.textureHeight : 0);
    gLayer.device = device;
    gLayer.texture = createCountedTexture(device, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    gLayer.textureWidth = gLayer.texture != nullptr ? w : 0;
    gLayer.textureHeight = gLayer.texture != nullptr ? h : 0;
    gLayer.blockWords = (gLayer.textureHeight / kBlockRows + 63) / 64;
    holdEveryBlock();
    return gLayer.texture != nullptr;
}

// The table of SDL's blend over clear (opaque ARGB) on the device's window;
// nullptr when the device draws elsewhere than its whole window, or the
// window's format does not keep the layer's 8-bit channels as they are.
const ClearLookup* clearLookupFor(SDL_Renderer* device, uint32_t clear) {
    if (!gOverClear.load() || SDL_GetRenderTarget(device) != nullptr) {
        return nullptr;
    }
    SDL_Rect viewport{0, 0, 0, 0};
    SDL_RenderGetViewport(device, &viewport);
    int width = 0;
    int height = 0;
    SDL_Window* window = SDL_RenderGetWindow(device);
    if (window == nullptr || SDL_GetRendererOutputSize(device, &width, &height) != 0 || viewport.x != 0 ||
        viewport.y != 0 || viewport.w != width || viewport.h != height) {
        return nullptr;
    }
    const uint32_t format = SDL_GetWindowPixelFormat(window);
    ClearLookup& lookup = gClearLookup;
    if (lookup.ready && lookup.device == device && lookup.format == format && lookup.clear == clear) {
        return &lookup;
    }
    lookup.ready = false;
    if (SDL_PIXELTYPE(format) != SDL_PIXELTYPE_PACKED32 || SDL_PIXELLAYOUT(format) != SDL_PACKEDLAYOUT_8888) {
        return nullptr;
    }
    // Row a, column v: alpha a over value v in every channel.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, format);
    bool built = source != nullptr && target != nullptr && SDL_LockSurface(source) == 0;
    if (built) {
        for (uint32_t a = 0; a < 256; ++a) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(source->pixels) + a * source->pitch);
            for (uint32_t v = 0; v < 256; ++v) {
                row[v] = a << 24 | v << 16 | v << 8 | v;
            }
        }
        SDL_UnlockSurface(source);
        built = SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_BLEND) == 0 &&
                SDL_FillRect(target, nullptr,
                             SDL_MapRGBA(target->format, clear >> 16 & 0xFF, clear >> 8 & 0xFF, clear & 0xFF, 0xFF)) ==
                    0 &&
                SDL_BlitSurface(source, nullptr, target, nullptr) == 0 && SDL_LockSurface(target) == 0;
    }
    if (built) {
        lookup.channels.resize(3 * 256 * 256);
        for (uint32_t a = 0; a < 256; ++a) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(target->pixels) +
                                                                a * target->pitch);
            for (uint32_t v = 0; v < 256; ++v) {
                Uint8 rgba[4];
                SDL_GetRGBA(row[v], target->format, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
                for (uint32_t c = 0; c < 3; ++c) {
                    lookup.channels[(c * 256 + a) * 256 + v] = rgba[c];
                }
                lookup.alpha[a] = rgba[3];
            }
        }
        SDL_UnlockSurface(target);
    }
    SDL_FreeSurface(source);
    SDL_FreeSurface(target);
    lookup.device = device;
    lookup.format = format;
    lookup.clear = clear;
    lookup.ready = built;
    return built ? &lookup : nullptr;
}

// The whole target cleared to clear (opaque ARGB), as SDL_RenderClear does,
// but for the box (the run drawn over it); the draw colour is left at clear
// as by the caller of SDL_RenderClear.
void clearAround(SDL_Renderer* device, uint32_t clear, const RenderRect& box) {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(device, &width, &height);
    const SDL_Rect sides[4] = {{0, 0, width, box.top},
                               {0, box.bottom, width, height - box.bottom},
                               {0, box.top, box.left, box.bottom - box.top},
                               {box.right, box.top, width - box.right, box.bottom - box.top}};
    SDL_Rect rects[4];
    int count = 0;
    for (const SDL_Rect& r : sides) {
        if (r.w > 0 && r.h > 0) {
            rects[count++] = r;
        }
    }
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(device, &blend);
    SDL_SetRenderDrawColor(device, clear >> 16 & 0xFF, clear >> 8 & 0xFF, clear & 0xFF, 0xFF);
    SDL_SetRenderDrawBlendMode(device, SDL_BLENDMODE_NONE);
    SDL_RenderFillRects(device, rects, count);
    SDL_SetRenderDrawBlendMode(device, blend);
}

inline bool classifyQuad(const BatchVertex* v, AlignedQuad* out) {
    const float xs[4] = {v[0].x, v[1].x, v[2].x, v[3].x};
    const float ys[4] = {v[0].y, v[1].y, v[2].y, v[3].y};
    if (!cornersMakeRectangle(xs, ys)) {
        return false;
    }
    const float x0 = xs[0];
    const float x3 = xs[3];
    const float y0 = ys[0];
    const float y3 = ys[3];
    out->left = truncated(coveredEdge(std::min(x0, x3)));
    out->right = truncated(coveredEdge(std::max(x0, x3)));
    out->top = truncated(coveredEdge(std::min(y0, y3)));
    out->bottom = truncated(coveredEdge(std::max(y0, y3)));
    const uint32_t c0 = v[0].colour;
    if (x0 == x3 || y0 == y3) {
        out->right = out->left;  // no area: nothing covered
    }
    if (out->right <= out->left || (c0 == v[1].colour && c0 == v[2].colour && c0 == v[3].colour)) {
        out->shading = kShadingFlat;
        out->from = c0;
        out->to = c0;
        return true;
    }
    // Corner colours by place: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    uint32_t at[4];
    for (int i = 0; i < 4; ++i) {
        at[(xs[i] == std::max(x0, x3) ? 1 : 0) + (ys[i] == std::max(y0, y3) ? 2 : 0)] = v[i].colour;
    }
    if (at[0] == at[1] && at[2] == at[3]) {
        out->shading = kShadingVertical;
        out->start = out->top;
        out->length = out->bottom - out->top;
    } else if (at[0] == at[2] && at[1] == at[3]) {
        out->shading = kShadingHorizontal;
        out->start = out->left;
        out->length = out->right - out->left;
    } else {
        return false;
    }
    out->from = at[0];
    out->to = at[3];
    return true;
}

// A line as classifyQuad takes the quad it stands for: its corners make a
// rectangle of one colour unless one is not a number.
inline bool classifyLine(const BatchLine& l, AlignedQuad* out) {
    const float x0 = l.left;
    const float x3 = l.right;
    const float y0 = l.top;
    const float y3 = l.bottom;
    if (std::isnan(x0) || std::isnan(x3) || std::isnan(y0) || std::isnan(y3)) {
        return false;
    }
    out->left = truncated(coveredEdge(std::min(x0, x3)));
    out->right = x0 == x3 || y0 == y3 ? out->left : truncated(coveredEdge(std::max(x0, x3)));
    out->top = truncated(coveredEdge(std::min(y0, y3)));
    out->bottom = truncated(coveredEdge(std::max(y0, y3)));
    out->shading = kShadingFlat;
    out->from = l.colour;
    out->to = l.colour;
    return true;
}

// Quads first/4 .. end/4 - 1 of the batch into the chunk: the visible part of
// each aligned quad, a marker for each quad SDL must draw.
// columnWidth: the width of a note's column (the display scale).
void classifyQuads(QuadChunk& chunk, uint32_t first, uint32_t end, const SDL_Rect& viewport, float columnWidth) {
    // Written by index into room for every quad: a push per quad costs more
    // than the classification.
    if (chunk.quads.size() < (end - first) / 4) {
        chunk.quads.resize((end - first) / 4);
    }
    PackedQuad* out = chunk.quads.data();
    chunk.count = 0;
    chunk.shaded.clear();
    chunk.box = kNoBox;
    chunk.markers = 0;
    chunk.sdlQuads = 0;
    chunk.work = 0;
    const auto bands = static_cast<size_t>((viewport.w + kBandColumns - 1) >> kBandShift);
    if (chunk.bands.size() < bands) {
        chunk.bands.resize(bands);
    }
    for (size_t b = 0; b < bands; ++b) {
        chunk.bands[b].clear();
    }
    int32_t openBand = -1;  // the band whose range the last quads extend
    uint32_t openFrom = 0;
    const auto closeRange = [&chunk, &openBand, &openFrom] {
        if (openBand >= 0) {
            chunk.bands[static_cast<size_t>(openBand)].push_back({openFrom, static_cast<uint32_t>(chunk.count)});
        }
        openBand = -1;
    };
    // Lines standing for quads are classified as the quads they stand for.
    const BatchLineRun* runs = nullptr;
    size_t runCount = 0;
    const BatchLine* lines = batchLineRuns(gVertexBatch, &runs, &runCount);
    const BatchLineRun* run = std::partition_point(
        runs, runs + runCount, [first](const BatchLineRun& r) { return r.to <= first / 4; });
    const BatchLineRun* const lastRun = runs + runCount;
    AlignedQuad q{};
    for (uint32_t i = first; i < end; i += 4) {
        bool aligned = false;
        int64_t columns = 1;
        if (run != lastRun && i / 4 >= run->from) {
            const BatchLine& line = lines[i / 4];
            aligned = classifyLine(line, &q);
            // A kept note line widened over several columns of the same
            // pixels weighs as the lines it replaced: SDL's cost goes with
            // the pixels of such a frame as much as with its quads.
            const float widened = (line.right - line.left) / columnWidth;
            columns = widened > 1.5f ? static_cast<int64_t>(std::min(widened, kMaxLineColumns) + 0.5f) : 1;
            if (i / 4 + 1 == run->to) {
                ++run;
            }
        } else {
            aligned = classifyQuad(gVertexBatch + i, &q);
        }
        if (!aligned) {
            closeRange();
            out[chunk.count++] = PackedQuad{0, 0, 0, 0, i, kShadingBySdl};
            ++chunk.markers;
            continue;
        }
        q.left = std::max(q.left, 0);
        q.right = std::min(q.right, viewport.w);
        q.top = std::max(q.top, 0);
        q.bottom = std::min(q.bottom, viewport.h);
        if (q.left >= q.right || q.top >= q.bottom || (q.from >> 24 == 0 && q.to >> 24 == 0)) {
            continue;  // nothing to see
        }
        uint32_t value = q.from;
        if (q.shading != kShadingFlat) {
            value = static_cast<uint32_t>(chunk.shaded.size());
            chunk.shaded.push_back(q);
        }
        const int32_t firstBand = q.left >> kBandShift;
        const int32_t lastBand = (q.right - 1) >> kBandShift;
        if (firstBand != openBand || lastBand != openBand) {
            closeRange();
            if (firstBand == lastBand) {
                openBand = firstBand;
                openFrom = static_cast<uint32_t>(chunk.count);
            }
            for (int32_t b = firstBand; firstBand != lastBand && b <= lastBand; ++b) {
                const auto at = static_cast<uint32_t>(chunk.count);
                chunk.bands[static_cast<size_t>(b)].push_back({at, at + 1});
            }
        }
        out[chunk.count++] = PackedQuad{static_cast<int16_t>(q.left), static_cast<int16_t>(q.top),
                                        static_cast<int16_t>(q.right), static_cast<int16_t>(q.bottom), value,
                                        q.shading};
        chunk.box = enclosing(chunk.box, {q.left, q.top, q.right, q.bottom});
        chunk.sdlQuads += columns;
        chunk.work += static_cast<int64_t>(q.right - q.left) * (q.bottom - q.top);
    }
    closeRange();
}

// The SurfaceWrite of a window surface's format, probed on first use.
const SurfaceWrite* surfaceWriteFor(uint32_t format) {
    SurfaceWrite& w = gSurfaceWrite;
    if (w.format == format) {
        return w.usable ? &w : nullptr;
    }
    w.format = format;
    w.usable = false;
    if (SDL_BYTESPERPIXEL(format) != 4) {
        return nullptr;
    }
    // Two rows of every alpha, over other channel values in each.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormat(0, 256, 2, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 256, 2, 32, format);
    const auto probe = [](uint32_t a, int row) {
        return row == 0 ? a << 24 | (255 - a) << 16 | a << 8 | (a ^ 0x5A)
                        : a << 24 | a << 16 | (a * 7 & 0xFF) << 8 | (255 - a);
    };
    bool probed = source != nullptr && target != nullptr && SDL_LockSurface(source) == 0;
    if (probed) {
        for (int row = 0; row < 2; ++row) {
            auto* pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(source->pixels) + row * source->pitch);
            for (uint32_t a = 0; a < 256; ++a) {
                pixels[a] = probe(a, row);
            }
        }
        SDL_UnlockSurface(source);
        probed = SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE) == 0 &&
                 SDL_BlitSurface(source, nullptr, target, nullptr) == 0 && SDL_LockSurface(target) == 0;
    }
    if (probed) {
        bool same = true;
        for (uint32_t a = 0; a < 256 && same; ++a) {
            uint32_t written[2];
            for (int row = 0; row < 2; ++row) {
                std::memcpy(&written[row], static_cast<const uint8_t*>(target->pixels) + row * target->pitch + a * 4,
                            sizeof(uint32_t));
                same = same && (written[row] & 0xFFFFFF) == (probe(a, row) & 0xFFFFFF);
            }
            same = same && (written[0] & 0xFF000000) == (written[1] & 0xFF000000);
            w.top[a] = written[0] & 0xFF000000;
        }
        SDL_UnlockSurface(target);
        w.usable = same;
    }
    SDL_FreeSurface(source);
    SDL_FreeSurface(target);
    return w.usable ? &w : nullptr;
}

// The window surface a software renderer draws the run over the clear on,
// with the device's earlier drawing done; nullptr when the run goes through
// the texture (a renderer of its own target, another size, another format).
SDL_Surface* windowSurfaceFor(SDL_Renderer* device, const RenderRect& box, const SurfaceWrite** write) {
    if (!gIntoWindowSurface.load()) {
        return nullptr;
    }
    SDL_RendererInfo info;
    SDL_Window* window = SDL_RenderGetWindow(device);
    if (window == nullptr || SDL_GetRendererInfo(device, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) == 0 ||
        info.name == nullptr || std::strcmp(info.name, "software") != 0) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    if (SDL_RenderFlush(device) != 0 || SDL_GetRendererOutputSize(device, &width, &height) != 0) {
        return nullptr;
    }
    SDL_Surface* surface = rendererWindowSurface(window, width, height);
    if (surface == nullptr || surface->w != width || surface->h != height || SDL_MUSTLOCK(surface) ||
        box.left < 0 || box.top < 0 || box.right > width || box.bottom > height) {
        return nullptr;
    }
    *write = surfaceWriteFor(surface->format->format);
    return *write != nullptr ? surface : nullptr;
}

// Columns columnBegin .. columnEnd - 1 of the layer, rows top .. bottom - 1
// (target pixels) onto the window surface as the texture's copy over the
// clear leaves them: the blocks drawn on converted through over, the others
// the clear.
void convertColumnsOntoSurface(const LayerView& layer, int32_t columnBegin, int32_t columnEnd, int32_t top,
                               int32_t bottom, SDL_Surface* surface, const ClearLookup& over,
                               const SurfaceWrite& write) {
    const auto written = [&write](uint32_t argb) { return (argb & 0xFFFFFF) | write.top[argb >> 24]; };
    const uint32_t empty = written(overClear(over, 0));
    const int pitch = surface->pitch;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const int32_t columns = columnEnd - columnBegin;
    const uint64_t* drawn = layer.blocks + static_cast<ptrdiff_t>(columnBegin - layer.box.left) * layer.words;
    for (int32_t block = layer.box.top / kBlockRows; block * kBlockRows < bottom; ++block) {
        const int32_t from = std::max(block * kBlockRows, top);
        const int32_t to = std::min((block + 1) * kBlockRows, bottom);
        const uint64_t mask = uint64_t{1} << (block % 64);
        for (int32_t c = 0; c < columns; ++c) {
            uint8_t* out = pixels + static_cast<ptrdiff_t>(from) * pitch + static_cast<ptrdiff_t>(columnBegin + c) * 4;
            if ((drawn[static_cast<ptrdiff_t>(c) * layer.words + block / 64] & mask) == 0) {
                for (int32_t y = from; y < to; ++y, out += pitch) {
                    std::memcpy(out, &empty, sizeof empty);
                }
                continue;
            }
            const LayerPixel* in = layer.pixels +
                                   static_cast<ptrdiff_t>(columnBegin - layer.box.left + c) * layer.height +
                                   (from - layer.box.top);
            uint64_t last = ~uint64_t{0};
            uint32_t converted = 0;
            for (int32_t y = from; y < to; ++y, ++in, out += pitch) {
                uint64_t bits;
                std::memcpy(&bits, in, sizeof bits);
                if (bits != last) {
                    last = bits;
                    converted = written(overClear(over, straight(*in)));
                }
                std::memcpy(out, &converted, sizeof converted);
            }
        }
    }
}

// The run's quads composited into the layer over their box (within the
// viewport) and copied onto the target with blending, or, over the clear
// (over not nullptr), converted to what that copy would leave there and
// copied without blending, or written onto the window's surface as that
// copy would leave them; false when the layer's texture cannot be had.
// The texture keeps its pixels from run to run (SDL's software textures are
// locked in place), so only the blocks drawn on now or before are written.
bool drawRun(SDL_Renderer* device, const RenderRect& box, int64_t work, const ClearLookup* over) {
    const int32_t width = box.right - box.left;
    const int32_t height = box.bottom - box.top;
    if (width <= 0 || height <= 0 || gLayer.run.empty()) {
        return true;
    }
    // Rows of whole blocks.
    const int32_t top = box.top / kBlockRows * kBlockRows;
    const int32_t bottom = (box.bottom + kBlockRows - 1) / kBlockRows * kBlockRows;
    // Over the clear on a window's surface, the bands write their pixels
    // there themselves: the texture's copy would convert every pixel of
    // the box again on this thread alone.
    const SurfaceWrite* write = nullptr;
    SDL_Surface* surface = over != nullptr ? windowSurfaceFor(device, box, &write) : nullptr;
    if (surface == nullptr) {
        if (!ensureTexture(device, box.right, bottom)) {
            return false;
        }
        const uint32_t empty = over != nullptr ? overClear(*over, 0) : 0;
        if (empty != gLayer.emptyPixel) {
            holdEveryBlock();
            gLayer.emptyPixel = empty;
        }
    }
    const int32_t rows = bottom - top;
    // Block bits per layer column: the texture's, so that its held blocks
    // line up with them; onto the surface, enough for the run's rows.
    const int32_t words = surface != nullptr ? (bottom / kBlockRows + 63) / 64 : gLayer.blockWords;
    // Grown only: the blocks are cleared as they are drawn on, and a resize
    // from a small run's box back to a frame's would zero megabytes.
    const auto grow = [](auto& v, size_t size) {
        if (v.size() < size) {
            v.resize(size);
        }
    };
    grow(gLayer.pixels, static_cast<size_t>(width) * static_cast<size_t>(rows));
    grow(gLayer.layerBlocks, static_cast<size_t>(width) * static_cast<size_t>(words));
    void* locked = nullptr;
    int pitch = 0;
    if (surface == nullptr && SDL_LockTexture(gLayer.texture, nullptr, &locked, &pitch) != 0) {
        return false;
    }
    const LayerView layer{gLayer.pixels.data(), rows, {box.left, top, box.right, bottom}, gLayer.layerBlocks.data(),
                          words};
    const bool whole = gRasterWholeLayer.load();
    // Each thread composites and converts whole bands, each band's quads in the run's order.
    const int32_t firstBand = box.left >> kBandShift;
    const int32_t bands = ((box.right + kBandColumns - 1) >> kBandShift) - firstBand;
    const int32_t threads = std::min(threadsFor(work + static_cast<int64_t>(width) * height, kPixelsPerThread), bands);
    const int32_t bandsPerThread = (bands + threads - 1) / threads;
    const auto column = [&box](int32_t band) { return std::clamp(band * kBandColumns, box.left, box.right); };
    runSharedWork(static_cast<size_t>(threads), threads - 1, [&](size_t part) {
        const auto t = static_cast<int32_t>(part);
        const int32_t bandBegin = firstBand + std::min(bands, t * bandsPerThread);
        const int32_t bandEnd = firstBand + std::min(bands, (t + 1) * bandsPerThread);
        for (int32_t b = bandBegin; b < bandEnd; ++b) {
            const int32_t bandLeft = column(b);
            const int32_t bandRight = column(b + 1);
            std::fill_n(layer.blocks + static_cast<ptrdiff_t>(bandLeft - box.left) * words,
                        static_cast<ptrdiff_t>(bandRight - bandLeft) * words, uint64_t{0});
            for (int32_t x = bandLeft; whole && x < bandRight; ++x) {
                prepareRows(layer, x, box.top, box.bottom);
            }
            for (const QuadSpan& span : gLayer.run) {
                const std::vector<QuadRange>& ranges = span.chunk->bands[static_cast<size_t>(b)];
                auto r = std::partition_point(ranges.begin(), ranges.end(),
                                              [&span](const QuadRange& q) { return q.to <= span.from; });
                for (; r != ranges.end() && r->from < span.to; ++r) {
                    const uint32_t last = std::min(r->to, span.to);
                    for (uint32_t i = std::max(r->from, span.from); i < last; ++i) {
                        compositeQuad(span.chunk->quads[i], span.chunk->shaded.data(), layer, bandLeft, bandRight);
                    }
                }
            }
            // Converted while the band's pixels are still in cache.
            if (surface != nullptr) {
                convertColumnsOntoSurface(layer, bandLeft, bandRight, box.top, box.bottom, surface, *over, *write);
            } else {
                convertColumns(layer, bandLeft, bandRight, static_cast<uint8_t*>(locked), pitch, over);
            }
        }
    });
    if (surface != nullptr) {
        clearAround(device, over->clear, box);
        return true;
    }
    SDL_UnlockTexture(gLayer.texture);
    SDL_SetTextureBlendMode(gLayer.texture, over != nullptr ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    const SDL_Rect area{box.left, box.top, width, height};
    SDL_RenderCopy(device, gLayer.texture, &area, &area);
    if (over != nullptr) {
        clearAround(device, over->clear, box);
    }
    return true;
}

// Draws the run gathered so far (batch vertices first .. end - 1), SDL
// drawing them when the layer cannot; a clear still pending (*clear) is
// done first, or with the run when the run can be drawn over it.
void flushRun(SDL_Renderer* device, RenderRect* box, int64_t* work, uint32_t first, uint32_t end,
              const uint32_t** clear) {
    const ClearLookup* over = nullptr;
    if (*clear != nullptr) {
        over = gLayer.run.empty() || box->right <= box->left || box->bottom <= box->top
                   ? nullptr
                   : clearLookupFor(device, **clear);
        if (over == nullptr) {
            clearRenderTarget(**clear);
        }
    }
    if (!drawRun(device, *box, *work, over)) {
        if (over != nullptr) {
            clearRenderTarget(**clear);
        }
        over = nullptr;
        drawBatchGeometry(first, end - first);
    }
    if (*clear != nullptr) {
        gDrewOverClear = over != nullptr;
    }
    *clear = nullptr;
    gLayer.run.clear();
    *box = kNoBox;
    *work = 0;
}

}  // namespace

bool alignedQuad(const BatchVertex* v, AlignedQuad* out) { return classifyQuad(v, out); }

bool softwareBatchDrawing() {
    if (gRenderDevice == nullptr || gRenderDevice != renderContextByIndex(kMainRenderContext)->device ||
        SDL_RenderIsClipEnabled(gRenderDevice)) {
        return false;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(gRenderDevice, &info) != 0 || info.name == nullptr ||
        std::strcmp(info.name, "software") != 0) {
        return false;
    }
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    SDL_RenderGetScale(gRenderDevice, &scaleX, &scaleY);
    SDL_Rect viewport{0, 0, 0, 0};
    SDL_RenderGetViewport(gRenderDevice, &viewport);
    return scaleX == 1.0f && scaleY == 1.0f && viewport.w <= kMaxLayerSide && viewport.h <= kMaxLayerSide;
}

void drawBatchInSoftware(uint32_t count, const uint32_t* clear) {
    SDL_Renderer* device = gRenderDevice;
    if (clear != nullptr) {
        gDrewOverClear = false;
    }
    SDL_Rect viewport{0, 0, 0, 0};
    SDL_RenderGetViewport(device, &viewport);
    if (viewport.w <= 0 || viewport.h <= 0) {
        if (clear != nullptr) {
            clearRenderTarget(*clear);
        }
        return;
    }
    // Classify stretches of the batch in parallel.
    const float columnWidth = std::max(gDisplayScaleX, 1.0f / 64.0f);
    const uint32_t quads = count / 4;
    const int32_t threads = threadsFor(quads, kQuadsPerThread);
    const uint32_t perThread = (quads + static_cast<uint32_t>(threads) - 1) / static_cast<uint32_t>(threads);
    runSharedWork(static_cast<size_t>(threads), threads - 1, [&](size_t part) {
        const uint32_t first = std::min(quads, static_cast<uint32_t>(part) * perThread);
        classifyQuads(gLayer.chunks[part], first * 4, std::min(quads, first + perThread) * 4, viewport, columnWidth);
    });

    // A few quads over a large box (the interface's panels) cost SDL less
    // than the layer's clearing, conversion and copy of every pixel of the box.
    int64_t visible = 0;
    RenderRect all = kNoBox;
    for (int32_t t = 0; t < threads; ++t) {
        const QuadChunk& chunk = gLayer.chunks[t];
        visible += chunk.sdlQuads;
        all = enclosing(all, chunk.box);
    }
    const int64_t boxPixels =
        static_cast<int64_t>(std::max(0, all.right - all.left)) * std::max(0, all.bottom - all.top);
    if (visible * kLayerPixelsPerSdlQuad < boxPixels && !gRasterAlways.load()) {
        if (clear != nullptr) {
            clearRenderTarget(*clear);
        }
        drawBatchGeometry(0, count);
        return;
    }

    // Runs of aligned quads through the layer, the quads between them through SDL.
    RenderRect box = kNoBox;
    int64_t work = 0;
    uint32_t runFirst = 0;  // the run's first batch vertex
    for (int32_t t = 0; t < threads; ++t) {
        const QuadChunk& chunk = gLayer.chunks[t];
        if (chunk.markers == 0) {
            if (chunk.count != 0) {
                gLayer.run.push_back({&chunk, 0, static_cast<uint32_t>(chunk.count)});
                box = enclosing(box, chunk.box);
                work += chunk.work;
            }
            continue;
        }
        size_t from = 0;
        for (size_t i = 0; i <= chunk.count; ++i) {
            const bool marker = i < chunk.count && chunk.quads[i].shading == kShadingBySdl;
            if (i < chunk.count && !marker) {
                const PackedQuad& q = chunk.quads[i];
                box = enclosing(box, {q.left, q.top, q.right, q.bottom});
                work += static_cast<int64_t>(q.right - q.left) * (q.bottom - q.top);
                continue;
            }
            if (i > from) {
                gLayer.run.push_back({&chunk, static_cast<uint32_t>(from), static_cast<uint32_t>(i)});
            }
            from = i + 1;
            if (marker) {
                const uint32_t at = chunk.quads[i].value;
                flushRun(device, &box, &work, runFirst, at, &clear);
                drawBatchGeometry(at, 4);
                runFirst = at + 4;
            }
        }
    }
    flushRun(device, &box, &work, runFirst, count, &clear);
}

void setBatchRasterThreads(int32_t threads) { gRasterThreads = std::clamp(threads, 0, kMaxRasterThreads); }

void setBatchRasterAlways(bool always) { gRasterAlways = always; }

void setBatchRasterWholeLayer(bool whole) { gRasterWholeLayer = whole; }

void setBatchRasterOverClear(bool over) { gOverClear = over; }

void setBatchRasterIntoWindowSurface(bool into) { gIntoWindowSurface = into; }

bool batchDrewRunOverClear() { return gDrewOverClear; }

void releaseSoftwareLayer() {
    if (gLayer.device != nullptr && gLayer.device == renderContextByIndex(kMainRenderContext)->device) {
        releaseTexture(gLayer.texture);
    }
    gLayer.device = nullptr;
    gLayer.texture = nullptr;
    gLayer.textureWidth = 0;
    gLayer.textureHeight = 0;
    gLayer.blockWords = 0;
    gLayer.textureBlocks = {};
    gLayer.emptyPixel = 0;
    gClearLookup = ClearLookup{};
    gLayer.layerBlocks = {};
    gLayer.pixels = {};
    for (QuadChunk& chunk : gLayer.chunks) {
        chunk.quads = {};
        chunk.shaded = {};
        chunk.bands = {};
    }
    gLayer.run = {};
}
