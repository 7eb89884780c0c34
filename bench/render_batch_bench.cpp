// The vertex batch at its design load: 100,000 quads per frame, scattered
// over a 1280 x 800 window with alpha blending, appended with fillRect and
// drawn by drawVertexBatch until the device has finished. The argument is the
// quads' side in pixels: 1 (the size of most of the interface's lines) and 8.
// The goal is under 8 ms a frame on SDL's OpenGL renderer (run under Xvfb,
// SDL_VIDEODRIVER=x11, where Mesa's llvmpipe stands in for a GPU); the
// software renderer is measured too.
#include <benchmark/benchmark.h>

#include "render_bench_support.h"

namespace {

constexpr int kQuadsPerFrame = 100000;

void appendFrame(uint32_t* count, uint32_t frame, float side) {
    *count = 0;
    for (int i = 0; i < kQuadsPerFrame; ++i) {
        const auto n = static_cast<uint32_t>(i) * 2654435761u + frame;  // scattered, new each frame
        const float x = static_cast<float>(n % (render_bench::kWindowWidth - 8));
        const float y = static_cast<float>((n >> 11) % (render_bench::kWindowHeight - 8));
        fillRect(count, x, y, side, side, 0xC0000000u | (n & 0xFFFFFF));
    }
}

void drawQuads(benchmark::State& state, const char* driver) {
    render_bench::RendererOn renderer(driver);
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    uint32_t frame = 0;
    uint32_t count = 0;
    const auto side = static_cast<float>(state.range(0));
    for (auto _ : state) {
        appendFrame(&count, ++frame, side);
        SDL_SetRenderDrawColor(gRenderDevice, 6, 20, 30, 255);
        SDL_RenderClear(gRenderDevice);
        drawVertexBatch(count);
        render_bench::RendererOn::finishDrawing();
    }
    state.counters["quads"] = kQuadsPerFrame;
    state.SetItemsProcessed(state.iterations() * kQuadsPerFrame);
}

void BM_HundredThousandQuadsOpenGL(benchmark::State& state) { drawQuads(state, "opengl"); }
void BM_HundredThousandQuadsSoftware(benchmark::State& state) { drawQuads(state, "software"); }

// Appending alone, to see the share of the batch in a frame.
void BM_AppendHundredThousandQuads(benchmark::State& state) {
    render_bench::RendererOn renderer("software");
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    uint32_t frame = 0;
    uint32_t count = 0;
    for (auto _ : state) {
        appendFrame(&count, ++frame, 8.0f);
        benchmark::DoNotOptimize(gVertexBatch[count - 1]);
    }
}

}  // namespace

BENCHMARK(BM_HundredThousandQuadsOpenGL)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HundredThousandQuadsSoftware)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendHundredThousandQuads)->Unit(benchmark::kMillisecond);
