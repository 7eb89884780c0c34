// A press on "Edit" to the drop-down on screen, as in zelt: the whole
// program's wiring, the press through the shell's event pump, the display
// thread drawing the main window and the menu window on SDL's software
// renderer under X (its own Xvfb without DISPLAY, or `xvfb-run -a`).
// Goals: median under 16 ms, 99th percentile under 33 ms, for both
// latencies below.
//
// Counters: open_median_ms and open_p99_ms, the press to the first frame of
// the drop-down's window presented; text_median_ms and text_p99_ms, the end
// of the tenth of a second the drop-down takes to unroll (its opening's
// centisecond and ten more) to the first frame presented with its texts;
// load, the one-minute load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "app/app.h"
#include "bench_support.h"
#include "window_bench_support.h"
#include "platform/sdl/platform_sdl.h"
#include "render/frame.h"
#include "render/render.h"
#include "ui/menu.h"
#include "zel_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kPresses = 60;

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

// Frames of the drop-down's window drawn, and those drawn with texts.
// When the last of each was drawn (the counter's frame; the window's
// present follows at once): the main thread that waits for them may itself
// be in a pause of its loop when they come.
std::atomic<int64_t> gMenuFrames{0};
std::atomic<int64_t> gMenuTextFrames{0};
std::atomic<Clock::rep> gMenuFrameAt{0};
std::atomic<Clock::rep> gMenuTextFrameAt{0};
void (*gDrawMenus)(int32_t region) = nullptr;

void countingDrawMenus(int32_t region) {
    gDrawMenus(region);
    if (region == 0) {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        const int32_t opened = menuAtIndex(1).openTime.load();
        if (opened >= 0 && clockCentiseconds() - opened > 10) {
            gMenuTextFrameAt = now;
            ++gMenuTextFrames;
        }
        gMenuFrameAt = now;
        ++gMenuFrames;
    }
}

void pumpMouse(Uint32 type, int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.windowID = SDL_GetWindowID(mainSdlWindow());
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.button.windowID = SDL_GetWindowID(mainSdlWindow());
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
    }
    SDL_PushEvent(&event);
    (void)runMainLoopTurn();
}

// Waits until counter passes from; from start to the frame that passed it
// (stamped at), or -1 after a second.
double waitPast(const std::atomic<int64_t>& counter, const std::atomic<Clock::rep>& at, int64_t from,
                Clock::time_point start) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (counter.load() <= from) {
        if (Clock::now() > deadline) {
            return -1.0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        (void)runMainLoopTurn();
    }
    const Clock::time_point drawn{Clock::duration(at.load())};
    return std::chrono::duration<double, std::milli>(drawn - start).count();
}

void openEdit(benchmark::State& state) {
    app_bench::WindowProgram program(false);
    if (!program.ready()) {
        state.SkipWithError(program.reason().c_str());
        return;
    }
    setSteadyClockSource(nullptr);
    (void)bench_support::makeCurrentZelWithNotes(2000);
    gDrawMenus = gRenderFrameHooks.drawMenus;
    gRenderFrameHooks.drawMenus = countingDrawMenus;
    if (!startDisplayThread()) {
        state.SkipWithError("no display thread");
        return;
    }
    std::vector<double> opens;
    std::vector<double> texts;
    int32_t missed = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kPresses; ++i) {
            const RenderRect title = menuAtIndex(1).titleRect;
            const int32_t x = title.left + 4;
            const int32_t y = title.top + 6;
            pumpMouse(SDL_MOUSEMOTION, x, y);
            const int64_t frames = gMenuFrames.load();
            const int64_t textFrames = gMenuTextFrames.load();
            const auto press = Clock::now();
            const int32_t pressClock = clockMilliseconds();
            pumpMouse(SDL_MOUSEBUTTONDOWN, x, y);
            pumpMouse(SDL_MOUSEBUTTONUP, x, y);
            const double open = waitPast(gMenuFrames, gMenuFrameAt, frames, press);
            // The unroll ends after its tenth of a second on the centisecond
            // clock: from the opening's centisecond, the eleventh after it.
            const int32_t opened = menuAtIndex(1).openTime.load();
            const auto unrolled = press + std::chrono::milliseconds((opened + 11) * 10 - pressClock);
            std::this_thread::sleep_until(unrolled);
            const double text = waitPast(gMenuTextFrames, gMenuTextFrameAt, textFrames, unrolled);
            if (open < 0.0 || text < 0.0) {
                ++missed;
            } else {
                opens.push_back(open);
                texts.push_back(text);
            }
            // A second press on the open title closes it.
            pumpMouse(SDL_MOUSEBUTTONDOWN, x, y);
            pumpMouse(SDL_MOUSEBUTTONUP, x, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    gRenderFrameHooks.drawMenus = gDrawMenus;
    state.counters["open_median_ms"] = percentile(opens, 0.5);
    state.counters["open_p99_ms"] = percentile(opens, 0.99);
    state.counters["text_median_ms"] = percentile(texts, 0.5);
    state.counters["text_p99_ms"] = percentile(texts, 0.99);
    state.counters["missed"] = missed;
    double load[1] = {0.0};
    state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace

BENCHMARK(openEdit)->Unit(benchmark::kMillisecond)->Iterations(1);
