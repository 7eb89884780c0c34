// The batch on the software renderer: our rasteriser gives the pixels that
// SDL_RenderGeometry gives for the same quads (coverage exactly, colours
// exactly where quads do not overlap translucently), in the batch's order
// with the quads SDL still draws itself; which quads it takes; and that the
// two halves of a column drawn upwards meet without a gap either way.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render/batch_lines.h"
#include "render/render_internal.h"
#include "render_fixture.h"

namespace {

constexpr uint32_t kBackground = 0xFF203040;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kHalfWhite = 0x80FFFFFF;
constexpr uint32_t kThirdRed = 0x55FF2010;
constexpr uint32_t kFaintBlue = 0x302040FF;

// Both frames alike pixel for pixel; otherwise how many differ and the first.
void expectIdenticalFrames(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const char* aName,
                           const char* bName) {
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;
    size_t first = 0;
    for (size_t p = 0; p < a.size(); ++p) {
        if (a[p] != b[p] && differing++ == 0) {
            first = p;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at (" << first % RenderHarness::kWidth << ", " << first / RenderHarness::kWidth
                             << "): " << aName << " " << std::hex << a[first] << ", " << bName << " " << b[first];
}

// Four corners straight into the batch, in its order.
void appendCorners(uint32_t* count, const float (&x)[4], const float (&y)[4], const uint32_t (&colour)[4]) {
    for (int i = 0; i < 4; ++i) {
        gVertexBatch[*count + i] = BatchVertex{x[i], y[i], 0.0f, 1.0f, colour[i]};
    }
    *count += 4;
}

// SDL truncates at each blend onto the target, up to a level lower for each
// translucent quad over a pixel; ours composites the quads with rounding and
// blends once. Where translucent quads overlap, a channel may differ by up
// to the number of quads over the pixel.
struct RasterCase {
    const char* name;
    int tolerance;  // largest difference of a channel allowed
    std::function<void(uint32_t*)> append;
};

class BatchRaster : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
        ASSERT_TRUE(softwareBatchDrawing());
        setBatchRasterAlways(true);
    }
    void TearDown() override {
        setBatchRasterThreads(0);
        setBatchRasterAlways(false);
        setBatchRasterWholeLayer(false);
        setBatchRasterOverClear(true);
        setBatchRasterIntoWindowSurface(true);
        allowBatchLines(false);
        clearBatchLines();
    }

    std::vector<uint32_t> drawnBy(bool ours, uint32_t count) {
        harness.clear(kBackground);
        if (ours) {
            drawVertexBatch(count);
        } else {
            SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_BLEND);
            drawBatchGeometry(0, count);
        }
        return harness.pixels();
    }

    // Both ways on the same batch: every pixel touched by one is touched by
    // the other, channels within the tolerance.
    void expectSamePixels(const RasterCase& c) {
        SCOPED_TRACE(c.name);
        uint32_t count = 0;
        c.append(&count);
        const std::vector<uint32_t> sdl = drawnBy(false, count);
        const std::vector<uint32_t> ours = drawnBy(true, count);
        ASSERT_EQ(sdl.size(), ours.size());
        int failures = 0;
        for (size_t i = 0; i < sdl.size() && failures < 5; ++i) {
            const bool sdlInk = sdl[i] != kBackground;
            const bool ourInk = ours[i] != kBackground;
            int worst = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                worst = std::max(worst, std::abs(static_cast<int>(sdl[i] >> shift & 0xFF) -
                                                 static_cast<int>(ours[i] >> shift & 0xFF)));
            }
            if (sdlInk != ourInk || worst > c.tolerance) {
                ++failures;
                ADD_FAILURE() << "pixel (" << i % RenderHarness::kWidth << ", " << i / RenderHarness::kWidth
                              << "): SDL " << std::hex << sdl[i] << ", ours " << ours[i];
            }
        }
        RenderHarness::snapshot(ours, RenderHarness::kWidth, RenderHarness::kHeight,
                                std::string("batch_raster_") + c.name);
    }
};

TEST_F(BatchRaster, OurPixelsAreSdlsPixels) {
    const float w = RenderHarness::kWidth;
    const float h = RenderHarness::kHeight;
    const std::vector<RasterCase> cases = {
        {"flat opaque", 0,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 40, 20, kRed);
             fillRect(n, 60, 5, 1, 50, kGreen);
             fillRect(n, 70, 70, 3, 1, kBlue);
         }},
        {"flat translucent, apart", 0,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 40, 20, kHalfWhite);
             fillRect(n, 60, 10, 10, 30, kThirdRed);
             fillRect(n, 80, 10, 10, 30, kFaintBlue);
         }},
        {"opaque over translucent and back", 2,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 40, 40, kHalfWhite);
             fillRect(n, 20, 20, 40, 40, kRed);
             fillRect(n, 100, 10, 40, 40, kRed);
             fillRect(n, 110, 20, 40, 40, kHalfWhite);
         }},
        {"overlapping translucent", 4,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 60, 60, kHalfWhite);
             fillRect(n, 30, 30, 60, 60, kThirdRed);
             fillRect(n, 50, 20, 60, 30, kFaintBlue);
             fillRect(n, 40, 40, 10, 10, 0xC0102030);
         }},
        {"gradients", 0,
         [](uint32_t* n) {
             fillRectVerticalGradient(n, 10, 10, 30, 100, kRed, kBlue);
             fillRectVerticalGradient(n, 50, 10, 30, 7, 0x20FF0000, 0xF000FF80);
             fillRectHorizontalGradient(n, 90, 10, 150, 20, kGreen, 0x40FF00FF);
             fillRectHorizontalGradient(n, 90, 40, 3, 20, kRed, kBlue);
             drawLine(n, 250, 10, 250, 150, kRed, 0x6000FF00);  // vertical line shading down
             drawLine(n, 260, 150, 260, 10, kBlue, kHalfWhite);  // drawn upwards
             drawLine(n, 10, 150, 200, 150, kBlue, kGreen);
         }},
        {"fractional edges", 0,
         [](uint32_t* n) {
             const float edges[] = {0.2f, 0.5f, 0.8f, 0.49f, 0.51f};
             float x = 5;
             for (float a : edges) {
                 for (float b : edges) {
                     fillRect(n, x + a, 10 + b, 4.3f + a, 6.6f + b, kRed);
                     fillRectVerticalGradient(n, x + b, 30 + a, 3.6f + b, 9.2f - a, kBlue, kHalfWhite);
                     fillRectHorizontalGradient(n, x + a, 50 + a, 5.5f - b, 2.4f, kGreen, kRed);
                     x += 12;
                 }
             }
         }},
        {"clipped at the edges", 2,
         [w, h](uint32_t* n) {
             fillRect(n, -20.3f, -10.7f, 40, 30, kRed);
             fillRectVerticalGradient(n, w - 15.4f, -30.2f, 40, h + 60, kBlue, kGreen);
             fillRectHorizontalGradient(n, -50.6f, h - 8.3f, w + 100, 40, kHalfWhite, kRed);
             fillRectHorizontalGradient(n, -0.7f, 60, 20, 10, kRed, kBlue);
             drawLine(n, 100, -40, 100, h + 40, kThirdRed, kGreen);
         }},
        {"empty", 0,
         [w, h](uint32_t* n) {
             fillRect(n, 10, 10, 0, 20, kRed);
             fillRect(n, 20, 10, 20, 0, kRed);
             fillRect(n, 30.1f, 30.1f, 0.6f, 0.6f, kRed);  // within one pixel
             fillRect(n, 40, 40, 30, 30, 0x00FFFFFF);
             fillRect(n, -50, 10, 20, 20, kRed);
             fillRect(n, w + 5, h + 5, 20, 20, kRed);
             fillRectVerticalGradient(n, 60, 60, 20, 0, kRed, kBlue);
         }},
        {"column halves drawn upwards", 0,
         [](uint32_t* n) {
             // As a note's column: the lower half up to the pitch, the upper half on from it.
             for (int i = 0; i < 60; ++i) {
                 const float x = 20.0f + static_cast<float>(i);
                 const float pitch = 40.3f + 0.37f * static_cast<float>(i);
                 (void)appendVerticalLine(n, x, pitch + 6.6f, pitch, kRed, 1.0f, 1.0f);
                 (void)appendVerticalLine(n, x, pitch, pitch - 5.2f, 0xC0FF8000, 1.0f, 1.0f);
             }
         }},
        {"in order with quads SDL draws", 0,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 100, 100, kRed);
             // A slanted quad, then rectangles over and under it.
             appendCorners(n, {20, 40, 60, 90}, {20, 90, 10, 70}, {kBlue, kBlue, kBlue, kBlue});
             fillRect(n, 30, 30, 40, 40, kHalfWhite);
             fillRectFaded(n, 50, 50, 60, 60, 0x0000FF00, 1.0f);  // four corner colours
             fillRect(n, 80, 80, 40, 40, kGreen);
         }},
        {"across and within the columns' bands", 0,
         [](uint32_t* n) {
             // Translucent quads over a few columns and over many, each over
             // each pixel once: drawn twice, or in part only, a colour shows.
             fillRect(n, 28, 5, 8, 20, kHalfWhite);
             fillRect(n, 60, 5, 9, 20, kThirdRed);
             fillRect(n, 90, 30, 200, 10, kFaintBlue);
             fillRectHorizontalGradient(n, 20, 45, 250, 15, kHalfWhite, kBlue);
             fillRectVerticalGradient(n, 150, 5, 30, 20, kGreen, kHalfWhite);
             // Opaque quads piled in one band and across two, each over
             // part of the one before: the last over a pixel shows.
             const uint32_t colours[] = {kRed, kBlue, kGreen, 0xFFFFFF00};
             for (int i = 0; i < 40; ++i) {
                 const float x = 96.0f + static_cast<float>(i % 7);
                 const float width = 24.0f - static_cast<float>(i % 5);
                 fillRect(n, x, 70.0f + static_cast<float>(i * 2), width, 9, colours[i % 4]);
                 fillRect(n, x + 90.0f, 70.0f + static_cast<float>(i * 3 % 50), 12, 30, colours[(i + 1) % 4]);
             }
         }},
        {"enough lines for several threads", 5,
         [w, h](uint32_t* n) {
             for (int i = 0; i < 2000; ++i) {
                 const float x = static_cast<float>(i % static_cast<int>(w));
                 const float top = static_cast<float>(i * 7 % 50);
                 const auto colour = static_cast<uint32_t>(0x40 + i % 0xA0) << 24 | (i * 2654435761u & 0xFFFFFF);
                 (void)appendVerticalLine(n, x, h - 1 - static_cast<float>(i % 30), top, colour, 1.0f, 1.0f);
             }
         }},
    };
    // One thread, and the batch's stretches and the layer's columns split
    // between three (unevenly) and four.
    for (const int32_t threads : {1, 3, 4}) {
        SCOPED_TRACE(threads);
        setBatchRasterThreads(threads);
        for (const RasterCase& c : cases) {
            expectSamePixels(c);
        }
    }
}

// A rectangle covers the pixels whose centres (whole coordinates) lie within
// it, left and top edges included, as the GPU renderers cover it: one drawn
// over a note's span from times that fall in the first half of a pixel lies
// where they draw it, both through our rasteriser and through SDL's.
TEST_F(BatchRaster, RectanglesCoverThePixelsWhoseCentresTheyHold) {
    struct Box {
        float x;
        float y;
        float width;
        float height;
    };
    const Box boxes[] = {
        {10.3f, 20.2f, 30.0f, 9.0f},    // every edge in the first half of a pixel
        {60.7f, 20.8f, 29.9f, 9.4f},    // in the second half
        {110.0f, 20.0f, 20.0f, 7.0f},   // on the centres
        {150.5f, 20.5f, 10.0f, 6.0f},   // between two centres
        {180.2f, 20.1f, 0.6f, 0.7f},    // within one pixel, round no centre
        {200.4f, 20.3f, 0.7f, 0.8f},    // within two, round one centre
        {-5.3f, 40.4f, 20.0f, 12.0f},   // beyond the left
    };
    for (const bool shaded : {false, true}) {
        SCOPED_TRACE(shaded ? "shaded" : "flat");
        uint32_t count = 0;
        for (const Box& b : boxes) {
            if (shaded) {
                fillRectVerticalGradient(&count, b.x, b.y, b.width, b.height, kRed, kBlue);
            } else {
                fillRect(&count, b.x, b.y, b.width, b.height, kRed);
            }
        }
        for (const bool ours : {true, false}) {
            SCOPED_TRACE(ours ? "ours" : "SDL");
            const std::vector<uint32_t> pixels = drawnBy(ours, count);
            int failures = 0;
            for (int y = 0; y < RenderHarness::kHeight && failures < 5; ++y) {
                for (int x = 0; x < RenderHarness::kWidth && failures < 5; ++x) {
                    bool covered = false;
                    for (const Box& b : boxes) {
                        const auto fx = static_cast<float>(x);
                        const auto fy = static_cast<float>(y);
                        covered = covered || (b.x <= fx && fx < b.x + b.width && b.y <= fy && fy < b.y + b.height);
                    }
                    const bool inked = pixels[static_cast<size_t>(y) * RenderHarness::kWidth + x] != kBackground;
                    if (inked != covered) {
                        ++failures;
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (inked ? "drawn" : "left out");
                    }
                }
            }
        }
    }
}

TEST_F(BatchRaster, DrawingOnlyTheBlocksDrawnOnGivesTheWholeLayersPixels) {
    const float w = RenderHarness::kWidth;
    const float h = RenderHarness::kHeight;
    // Frames drawn one after another, each over what the layer's texture
    // kept from the one before: runs in several boxes split by quads SDL
    // draws, edges off the blocks' rows, and frames that draw less than the
    // one before (its pixels must not show through).
    const std::vector<RasterCase> frames = {
        {"dense lines in two runs", 0,
         [w, h](uint32_t* n) {
             for (int i = 0; i < 900; ++i) {
                 const float x = static_cast<float>(i % static_cast<int>(w));
                 const float top = static_cast<float>(i * 13 % 120);
                 const auto colour = static_cast<uint32_t>(0x40 + i % 0xC0) << 24 | (i * 2654435761u & 0xFFFFFF);
                 (void)appendVerticalLine(n, x, std::min(h - 1, top + 5.5f + static_cast<float>(i % 40)), top,
                                          colour, 1.0f, 1.0f);
                 if (i == 450) {
                     appendCorners(n, {20, 40, 60, 90}, {20, 90, 10, 70}, {kBlue, kBlue, kBlue, kBlue});
                 }
             }
         }},
        {"a few lines elsewhere", 0,
         [](uint32_t* n) {
             for (int i = 0; i < 40; ++i) {
                 const float x = 200.0f + static_cast<float>(i);
                 (void)appendVerticalLine(n, x, 150.4f - 0.3f * static_cast<float>(i), 131.7f, kThirdRed, 1.0f, 1.0f);
             }
             fillRect(n, 5, 170, 300, 1, kRed);
         }},
        {"shading across the blocks", 0,
         [](uint32_t* n) {
             fillRectVerticalGradient(n, 30, 37, 50, 90, kRed, 0x2000FF80);
             fillRectHorizontalGradient(n, 60, 15, 120, 3, kHalfWhite, kBlue);
             fillRect(n, 70, 47, 30, 30, kFaintBlue);
             fillRectFaded(n, 150, 100, 20, 20, 0x0000FF00, 1.0f);  // drawn by SDL between two runs
             fillRect(n, 160, 110, 50, 50, kHalfWhite);
         }},
        {"one small quad", 0, [](uint32_t* n) { fillRect(n, 300, 3, 2, 2, kGreen); }},
    };
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        setBatchRasterThreads(threads);
        std::vector<std::vector<uint32_t>> whole;
        setBatchRasterWholeLayer(true);
        for (const RasterCase& f : frames) {
            uint32_t count = 0;
            f.append(&count);
            whole.push_back(drawnBy(true, count));
        }
        setBatchRasterWholeLayer(false);
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(frames[i].name);
            uint32_t count = 0;
            frames[i].append(&count);
            const std::vector<uint32_t> ours = drawnBy(true, count);
            expectIdenticalFrames(whole[i], ours, "whole layer", "ours");
        }
    }
}

// Translucent rectangles over each other composite a column's pixels in
// pairs; the same rectangles cut into rows of one pixel composite them one
// by one. Both must give the same pixels bit for bit: alphas at the ends of
// the range, channels at 0 and 255, odd and even heights and tops.
TEST_F(BatchRaster, RectanglesCompositeAsTheirRowsOneByOne) {
    struct Layer {
        float left;
        float top;
        float width;
        float height;
        uint32_t colour;
    };
    struct Case {
        const char* name;
        std::vector<Layer> layers;
    };
    const std::vector<Case> cases = {
        {"one faint over one nearly opaque", {{10, 10, 7, 9, 0xFEFF00FF}, {12, 11, 3, 6, 0x0100FF00}}},
        {"halves over each other, odd tops",
         {{3, 5, 40, 33, 0x80FFFFFF}, {9, 7, 20, 30, 0x7F000000}, {11, 8, 5, 21, 0x80FF8001}}},
        {"many thin layers", {{20, 20, 4, 40, 0x30FF2010}, {20, 21, 4, 39, 0x55102030}, {20, 22, 4, 38, 0xC0FFFFFF},
                              {20, 23, 4, 37, 0x0A00FF00}, {20, 24, 4, 36, 0xFE0000FF}, {20, 25, 4, 35, 0x02FFFFFF}}},
        {"one pixel tall and two tall", {{50, 50, 10, 1, 0x80FF0000}, {50, 50, 10, 2, 0x400000FF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = 0;
        for (const Layer& l : c.layers) {
            fillRect(&count, l.left, l.top, l.width, l.height, l.colour);
        }
        const std::vector<uint32_t> whole = drawnBy(true, count);
        count = 0;
        for (const Layer& l : c.layers) {
            for (float row = 0.0f; row < l.height; row += 1.0f) {
                fillRect(&count, l.left, l.top + row, l.width, 1.0f, l.colour);
            }
        }
        const std::vector<uint32_t> rows = drawnBy(true, count);
        expectIdenticalFrames(whole, rows, "whole", "by rows");
    }
}

TEST_F(BatchRaster, TakesRectanglesShadedAlongOneAxis) {
    struct Kind {
        const char* name;
        std::function<void(uint32_t*)> append;
        bool aligned;
        uint8_t shading;
    };
    const std::vector<Kind> kinds = {
        {"flat", [](uint32_t* n) { fillRect(n, 1, 2, 3, 4, kRed); }, true, kShadingFlat},
        {"vertical", [](uint32_t* n) { fillRectVerticalGradient(n, 1, 2, 3, 4, kRed, kBlue); }, true,
         kShadingVertical},
        {"horizontal", [](uint32_t* n) { fillRectHorizontalGradient(n, 1, 2, 3, 4, kRed, kBlue); }, true,
         kShadingHorizontal},
        {"line", [](uint32_t* n) { drawLine(n, 5, 1, 5, 9, kRed, kBlue); }, true, kShadingVertical},
        {"upward line", [](uint32_t* n) { (void)appendVerticalLine(n, 5, 9, 1, kRed, 1.0f, 1.0f); }, true,
         kShadingFlat},
        {"faded", [](uint32_t* n) { fillRectFaded(n, 1, 2, 3, 4, 0xFF, 1.0f); }, false, 0},
        {"slanted", [](uint32_t* n) { appendCorners(n, {0, 1, 4, 5}, {0, 4, 1, 5}, {kRed, kRed, kRed, kRed}); },
         false, 0},
        {"not a number",
         [](uint32_t* n) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             appendCorners(n, {nan, nan, 4, 4}, {0, 4, 0, 4}, {kRed, kRed, kRed, kRed});
         },
         false, 0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        uint32_t count = 0;
        k.append(&count);
        AlignedQuad q{};
        ASSERT_EQ(alignedQuad(gVertexBatch, &q), k.aligned);
        if (k.aligned) {
            EXPECT_EQ(q.shading, k.shading);
            EXPECT_LT(q.left, q.right);
            EXPECT_LT(q.top, q.bottom);
        }
    }
    // The upward line covers the same pixels as the downward one.
    uint32_t count = 0;
    (void)appendVerticalLine(&count, 5, 9, 1, kRed, 1.0f, 1.0f);
    (void)appendVerticalLine(&count, 5, 1, 9, kRed, 1.0f, 1.0f);
    AlignedQuad up{};
    AlignedQuad down{};
    ASSERT_TRUE(alignedQuad(gVertexBatch, &up));
    ASSERT_TRUE(alignedQuad(gVertexBatch + 4, &down));
    EXPECT_EQ(up.left, down.left);
    EXPECT_EQ(up.top, down.top);
    EXPECT_EQ(up.right, down.right);
    EXPECT_EQ(up.bottom, down.bottom);
}

TEST_F(BatchRaster, AColumnsHalvesDrawnUpwardsMeetWithoutAGap) {
    // A note's columns: the lower half up to the pitch, the upper half on
    // from it, at pitches with every fraction of a pixel.
    uint32_t count = 0;
    for (int i = 0; i < 100; ++i) {
        const float x = 10.0f + static_cast<float>(i);
        const float pitch = 60.0f + 0.13f * static_cast<float>(i);
        (void)appendVerticalLine(&count, x, pitch + 7.45f, pitch, kRed, 1.0f, 1.0f);
        (void)appendVerticalLine(&count, x, pitch, pitch - 6.3f, kGreen, 1.0f, 1.0f);
    }
    for (const bool ours : {false, true}) {
        SCOPED_TRACE(ours ? "ours" : "SDL");
        const std::vector<uint32_t> p = drawnBy(ours, count);
        for (int i = 0; i < 100; ++i) {
            const int x = 10 + i;
            int first = -1;
            int last = -1;
            int inked = 0;
            for (int y = 0; y < RenderHarness::kHeight; ++y) {
                if (p[static_cast<size_t>(y) * RenderHarness::kWidth + static_cast<size_t>(x)] != kBackground) {
                    first = first < 0 ? y : first;
                    last = y;
                    ++inked;
                }
            }
            ASSERT_GE(first, 0) << "column " << x;
            EXPECT_EQ(inked, last - first + 1) << "column " << x << " has a gap";
        }
    }
}

// Lines standing in the batch for vertical lines' quads: the batch of each
// case is drawn with them (the rasteriser reads them, or whatever draws the
// quads through SDL gets their vertices written), and again with every
// vertex written. Where lines stand in, the batch first holds a large quad
// of another colour in every slot: read in their place, it shows.
TEST_F(BatchRaster, LinesStandingForQuadsDrawTheQuads) {
    const float w = RenderHarness::kWidth;
    const float h = RenderHarness::kHeight;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A note's columns as lines: lower half up to the pitch, upper half on.
    const auto columns = [](float x0, int n, float pitch, uint32_t lower, uint32_t upper) {
        std::vector<BatchLine> lines;
        for (int i = 0; i < n; ++i) {
            const float x = x0 + static_cast<float>(i);
            const float m = pitch + 0.37f * static_cast<float>(i % 23);
            lines.push_back({x - 0.5f, x + 0.5f, m + 6.6f, m, lower});
            lines.push_back({x - 0.5f, x + 0.5f, m, m - 5.2f, upper});
        }
        return lines;
    };
    struct LinesCase {
        const char* name;
        // Appends to the batch; lines(count, lines) appends lines.
        std::function<void(uint32_t*, const std::function<void(uint32_t*, const std::vector<BatchLine>&)>&)> append;
    };
    const std::vector<LinesCase> cases = {
        {"lines only",
         [&](uint32_t* n, const auto& lines) { lines(n, columns(10, 150, 40.3f, kRed, 0xC0FF8000)); }},
        {"lines between quads",
         [&](uint32_t* n, const auto& lines) {
             fillRect(n, 5, 5, 100, 100, kHalfWhite);
             lines(n, columns(20, 60, 50.2f, kThirdRed, kGreen));
             fillRect(n, 40, 40, 30, 30, kBlue);
             lines(n, columns(30, 2, 45.0f, kRed, kRed));
             lines(n, columns(32, 40, 60.7f, kFaintBlue, kHalfWhite));  // right after the run before
             fillRectVerticalGradient(n, 10, 120, 200, 20, kRed, kHalfWhite);
         }},
        {"beside quads SDL draws",
         [&](uint32_t* n, const auto& lines) {
             lines(n, columns(10, 80, 30.5f, kRed, kBlue));
             appendCorners(n, {20, 40, 60, 90}, {20, 90, 10, 70}, {kGreen, kGreen, kGreen, kGreen});
             lines(n, columns(50, 80, 35.5f, kThirdRed, kHalfWhite));
         }},
        {"odd lines",
         [&](uint32_t* n, const auto& lines) {
             lines(n, {{-20.3f, -19.3f, 10, 50, kRed},           // off the left
                       {w - 0.7f, w + 0.3f, -30, h + 30, kBlue},  // across the right, top and bottom
                       {40.2f, 40.9f, 10, 60, kRed},              // within one column
                       {50, 51, 30, 30, kRed},                    // no height
                       {60, 60, 10, 60, kRed},                    // no width
                       {70, 71, 60.8f, 10.1f, 0x00FF0000},        // transparent
                       {nan, 81, 10, 60, kGreen},                 // not a number: SDL's
                       {90.49f, 91.51f, 12.5f, 57.5f, kHalfWhite}});
             fillRect(n, 100, 10, 20, 20, kGreen);
         }},
        {"too few for the layer",
         [&](uint32_t* n, const auto& lines) {
             fillRect(n, 0, 0, w, h, kHalfWhite);
             lines(n, {{10, 11, 10, 50, kRed}, {300, 301, 100, 150, kBlue}});
         }},
    };
    const auto drawn = [&](const LinesCase& c, bool standIn, bool software) {
        allowBatchLines(standIn);
        uint32_t count = 0;
        c.append(&count, [standIn](uint32_t* n, const std::vector<BatchLine>& lines) {
            const auto size = static_cast<uint32_t>(lines.size());
            for (uint32_t i = 0; i < size; ++i) {
                fillRect(n, 0, 0, 300, 150, 0xFFFF00FF);  // the slot's poison, written over by the lines
            }
            *n -= 4 * size;
            BatchLine* room = standIn ? standInBatchLines(*n, size) : nullptr;
            EXPECT_EQ(room != nullptr, standIn);
            for (uint32_t i = 0; i < size; ++i) {
                const BatchLine& l = lines[i];
                if (room != nullptr) {
                    room[i] = l;
                } else {
                    const uint32_t colours[4] = {l.colour, l.colour, l.colour, l.colour};
                    appendCorners(n, {l.left, l.right, l.left, l.right}, {l.top, l.top, l.bottom, l.bottom}, colours);
                    *n -= 4;
                }
                *n += 4;
            }
        });
        allowBatchLines(false);
        harness.clear(kBackground);
        if (software) {
            drawVertexBatch(count);
        } else {
            SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_BLEND);
            drawBatchGeometry(0, count);
        }
        clearBatchLines();
        return harness.pixels();
    };
    for (const int32_t threads : {1, 3, 4}) {
        SCOPED_TRACE(threads);
        setBatchRasterThreads(threads);
        for (const bool always : {true, false}) {
            SCOPED_TRACE(always ? "always the layer" : "the layer where it pays");
            setBatchRasterAlways(always);
            for (const LinesCase& c : cases) {
                SCOPED_TRACE(c.name);
                for (const bool software : {true, false}) {
                    SCOPED_TRACE(software ? "our rasteriser" : "SDL");
                    const std::vector<uint32_t> written = drawn(c, false, software);
                    const std::vector<uint32_t> stoodIn = drawn(c, true, software);
                    expectIdenticalFrames(written, stoodIn, "written", "stood in");
                }
            }
        }
    }
}

// The batch's first run drawn over the frame's clear is copied without
// blending, its pixels looked up as SDL's blend over the clear colour would
// make them, or written so straight onto the window's surface: frames one
// after another give the same pixels, byte for byte, as with every run
// blended over the cleared target, the surface's way also from a layer
// released just before (no texture). Runs over the clear
// and behind a quad SDL draws follow each other on one texture, over a
// black, a green and an uneven clear, with every alpha over every channel
// value (the gradients) and translucent quads over each other.
TEST_F(BatchRaster, ARunOverTheClearGivesTheBlendedPixels) {
    const float w = RenderHarness::kWidth;
    const float h = RenderHarness::kHeight;
    struct Frame {
        const char* name;
        bool overClear;  // the first run lies over nothing but the clear
        std::function<void(uint32_t*)> append;
    };
    const std::vector<Frame> frames = {
        {"every alpha over every value", true,
         [](uint32_t* n) {
             for (int i = 0; i < 64; ++i) {
                 const auto alpha = static_cast<uint32_t>(i * 4 + 3) << 24;
                 fillRectHorizontalGradient(n, 20, 10.0f + static_cast<float>(i), 256, 1, alpha, alpha | 0xFFFFFF);
                 fillRectHorizontalGradient(n, 20, 80.0f + static_cast<float>(i), 256, 1, alpha | 0xFF0000,
                                            alpha | 0x00FF80);
             }
             // Every alpha along a row, each row over other channel values.
             for (int i = 0; i < 50; ++i) {
                 const auto colour = static_cast<uint32_t>(i) * 0x050301u;
                 fillRectHorizontalGradient(n, 20, 146.0f + static_cast<float>(i), 256, 1, colour,
                                            0xFF000000 | (~colour & 0xFFFFFF));
             }
         }},
        {"translucent over each other, lines and an opaque box", true,
         [](uint32_t* n) {
             fillRect(n, 10, 10, 60, 60, kHalfWhite);
             fillRect(n, 30, 30, 60, 60, kThirdRed);
             fillRect(n, 50, 20, 60, 30, kFaintBlue);
             fillRect(n, 120, 30, 40, 40, kRed);
             for (int i = 0; i < 80; ++i) {
                 const float x = 170.0f + static_cast<float>(i);
                 (void)appendVerticalLine(n, x, 150.4f - 0.7f * static_cast<float>(i), 40.3f,
                                          static_cast<uint32_t>(0x10 + i * 3) << 24 | 0x30A0F0, 1.0f, 1.0f);
             }
         }},
        {"behind a quad SDL draws", false,
         [](uint32_t* n) {
             appendCorners(n, {20, 40, 60, 90}, {20, 90, 10, 70}, {kBlue, kBlue, kBlue, kBlue});
             fillRect(n, 30, 30, 200, 100, kHalfWhite);
             fillRectVerticalGradient(n, 100, 5, 30, 150, 0x10FF0000, 0xF00000FF);
         }},
        {"over the clear, then behind a quad SDL draws", true,
         [](uint32_t* n) {
             fillRectVerticalGradient(n, 40, 25, 150, 100, 0x80FF8000, 0x2000FF80);
             fillRectFaded(n, 150, 100, 20, 20, 0x0000FF00, 1.0f);
             fillRect(n, 160, 110, 50, 50, kHalfWhite);
         }},
        {"across the whole window", true,
         [w, h](uint32_t* n) {
             fillRectHorizontalGradient(n, -10, -10, w + 20, h + 20, 0x40FFFFFF, 0xC0102030);
             fillRect(n, 100, 50, 3, 90, kGreen);
         }},
        {"one small quad", true, [](uint32_t* n) { fillRect(n, 300, 3, 2, 2, kGreen); }},
    };
    const uint32_t clears[] = {0xFF000000, 0xFF00B140, 0xFF7F3F01};
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        setBatchRasterThreads(threads);
        for (const uint32_t clear : clears) {
            SCOPED_TRACE(clear);
            // Blended, over the clear through the texture, onto the surface.
            std::vector<std::vector<uint32_t>> pixels[3];
            for (const int way : {0, 1, 2}) {
                const bool over = way != 0;
                setBatchRasterOverClear(over);
                setBatchRasterIntoWindowSurface(way == 2);
                if (way == 2) {
                    releaseSoftwareLayer();
                }
                for (const Frame& f : frames) {
                    uint32_t count = 0;
                    f.append(&count);
                    clearAndDrawVertexBatch(clear, count);
                    EXPECT_EQ(batchDrewRunOverClear(), over && f.overClear) << f.name;
                    pixels[way].push_back(harness.pixels());
                }
            }
            setBatchRasterOverClear(true);
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(frames[i].name);
                const std::vector<uint32_t>& blended = pixels[0][i];
                expectIdenticalFrames(blended, pixels[1][i], "blended", "over the clear");
                expectIdenticalFrames(blended, pixels[2][i], "blended", "onto the surface");
            }
        }
    }
}

}  // namespace
