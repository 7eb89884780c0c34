// Speed of the older modules' bitmap helpers on an A4 page at 600 dpi
// (4,960 x 7,016 pixels): re-mapping its 8-bit pixels to a palette.
#include <benchmark/benchmark.h>

#include "legacy/bitmaps.h"

namespace {

constexpr int32_t kPageWidth = 4960;
constexpr int32_t kPageHeight = 7016;

void mapPageToPalette(benchmark::State& state) {
    DibBlock page = createBitmap8(kPageWidth, kPageHeight);
    if (page.header == nullptr) {
        state.SkipWithError("no memory for the page");
        return;
    }
    RgbQuad* table = colourTable(page.header);
    for (int32_t i = 0; i < 256; ++i) {
        table[i] = RgbQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 0};
    }
    uint8_t* pixels = bitmapPixels(page.header);
    const size_t bytes = static_cast<size_t>(kPageWidth) * kPageHeight;
    for (size_t i = 0; i < bytes; ++i) {
        pixels[i] = static_cast<uint8_t>(i * 31 + i / 4960);
    }
    const Palette palette = createBitmapPalette(page.header);
    for (auto _ : state) {
        mapBitmapToPalette(palette, page.header);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    freeBitmap(&page);
}
BENCHMARK(mapPageToPalette)->Unit(benchmark::kMillisecond);

}  // namespace
