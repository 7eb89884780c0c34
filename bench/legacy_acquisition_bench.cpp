// Speed of turning an acquired page over: FixBitMap on an A4 page at 600 dpi
// in 24-bit RGB (4,960 x 7,016 pixels, about 104 MB), in place with one spare row.
#include <benchmark/benchmark.h>

#include <cstring>

#include "legacy/bitmaps.h"
#include "legacy/twain_acquisition.h"

namespace {

constexpr int32_t kPageWidth = 4960;
constexpr int32_t kPageHeight = 7016;

void fixRgbPage(benchmark::State& state) {
    DibBlock page = createBitmap24(kPageWidth, kPageHeight);
    if (page.header == nullptr) {
        state.SkipWithError("no memory for the page");
        return;
    }
    const size_t bytes = static_cast<size_t>(((24 * kPageWidth + 31) / 32) * 4) * kPageHeight;
    uint8_t* pixels = bitmapPixels(page.header);
    for (size_t i = 0; i < bytes; ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 14880);
    }
    for (auto _ : state) {
        FixBitMap(nullptr, page.handle, TWPT_RGB);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    freeBitmap(&page);
}
BENCHMARK(fixRgbPage)->Unit(benchmark::kMillisecond);

}  // namespace
