// The glyph cache: a frame of 200 texts (labels, values, names in four fonts)
// drawn, then the same frame again. The second frame must allocate nothing,
// neither through operator new nor through SDL (SDL_GetNumAllocations); the
// counters report both, and the cache's hit rate over the two frames and in
// the second alone.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "render_bench_support.h"

namespace {

std::atomic<uint64_t> gNewCalls{0};

constexpr int kTextsPerFrame = 200;
constexpr size_t kWordCount = 15;

std::vector<std::u16string> frameTexts() {
    const char16_t* const words[] = {
        u"Lead Vocal", u"Drums",          u"Bass",          u"Guitar",    u"Piano",
        u"Other",      u"Quantize Pitch", u"Shift Formant", u"0:12.34",   u"120 BPM",
        u"C#4",        u"Reverb 35%",     u"ZelCut 3",      u"Harmonics", u"\uF001\uF07B\uF8D5"};
    static_assert(std::size(words) == kWordCount);
    std::vector<std::u16string> texts;
    for (int i = 0; i < kTextsPerFrame; ++i) {
        texts.push_back(std::u16string(words[i % std::size(words)]) + u" " + std::u16string(1, u'0' + i % 10));
    }
    return texts;
}

void drawFrame(const std::vector<std::u16string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool icons = i % kWordCount == kWordCount - 1;  // the last word is icon codes
        RenderFont* font = fontByKind(icons ? 13 : static_cast<int32_t>(i % 4) * 2);
        RenderRect rect{static_cast<int32_t>(i % 8) * 150, static_cast<int32_t>(i / 8) * 30, 0, 0};
        rect.right = rect.left + 150;
        rect.bottom = rect.top + 30;
        drawTextScaled(font, texts[i].c_str(), &rect, DT_SINGLELINE | DT_VCENTER, 0xFFFFFFFF);
    }
    render_bench::RendererOn::finishDrawing();
}

void BM_TwoHundredTextsTwice(benchmark::State& state) {
    render_bench::RendererOn renderer("software");
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    const std::vector<std::u16string> texts = frameTexts();
    double newCalls = 0;
    double sdlAllocations = 0;
    double hitRate = 0;
    double secondFrameHitRate = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (resetRenderer(false) != kRenderOk) {  // fonts anew: an empty cache
            state.SkipWithError("the fonts could not be made again");
            return;
        }
        const GlyphCacheStats before = glyphCacheStats();
        drawFrame(texts);  // the first frame fills the cache
        const GlyphCacheStats middle = glyphCacheStats();
        const uint64_t newBefore = gNewCalls.load();
        const int sdlBefore = SDL_GetNumAllocations();
        state.ResumeTiming();
        drawFrame(texts);  // the second frame
        state.PauseTiming();
        newCalls = static_cast<double>(gNewCalls.load() - newBefore);
        sdlAllocations = static_cast<double>(SDL_GetNumAllocations() - sdlBefore);
        const GlyphCacheStats after = glyphCacheStats();
        const double lookups = static_cast<double>(after.lookups - before.lookups);
        hitRate = lookups > 0 ? 1.0 - static_cast<double>(after.misses - before.misses) / lookups : 0.0;
        const double secondLookups = static_cast<double>(after.lookups - middle.lookups);
        secondFrameHitRate =
            secondLookups > 0 ? 1.0 - static_cast<double>(after.misses - middle.misses) / secondLookups : 0.0;
        state.ResumeTiming();
    }
    state.counters["second_frame_new_calls"] = newCalls;
    state.counters["second_frame_sdl_allocations"] = sdlAllocations;
    state.counters["glyph_hit_rate"] = hitRate;
    state.counters["second_frame_hit_rate"] = secondFrameHitRate;
}

}  // namespace

// Every allocation through operator new is counted. Kept out of line so that
// the compiler does not pair the malloc inside with the deletes it sees.
__attribute__((noinline)) void* operator new(std::size_t size) {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK(BM_TwoHundredTextsTwice)->Unit(benchmark::kMillisecond);
