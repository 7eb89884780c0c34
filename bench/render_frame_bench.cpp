// The main window's frame on the software renderer (run it under Xvfb, or
// with SDL_VIDEODRIVER=offscreen): the empty frame, a frame with every region
// filled by test content behind the hooks, and the idle display thread after
// its 10 s stop. Goals: under 4 ms a frame; idle, no frame and under 1 % of
// one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "render/frame.h"
#include "render_bench_support.h"

namespace {

constexpr int32_t kNoteQuads = 600;   // the visible notes of a busy document
constexpr int32_t kIdleSeconds = 10;

// Processor time of the whole process, all threads together, so the benchmark thread can read what
// the display thread has used. Only differences between two readings mean anything.
double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

// At namespace scope because the hook lambdas below capture nothing and can reach only static
// data.
HoverReadout gReadout{u"NOTE", u"1:02.25", u"1:03.50", u"A4", u"440.0 Hz", false, 12000, 3, 0, false};
ProgressSnapshot gProgress{};

// One track of 40000 frames of 0.0058 s, about 232 s, and one Zel on it. The Zel's entry is filled
// in and made current only when the list could be resized.
void makeBenchDocument() {
    gTrackCount = 1;
    gCurrentTrack = 0;
    gTracks[0].framePeriod = 0.0058;
    gTracks[0].frameCount = 40000;
    gTimeZoom = 4.0f;
    gViewLowPitch = 24.0f;
    gViewHighPitch = 97.0f;
    gZelCount = 1;
    if (resizeZelList()) {
        initZelEntry(0);
        gZelList[0].slot = 0;
        gZelList[0].loopStart = 2.0f;
        gZelList[0].loopEnd = 6.0f;
        gCurrentZelRow = 0;
    }
}

// Test content in every region the hooks draw.
void fillEveryRegion() {
    makeBenchDocument();
    gRenderFrameHooks.readout = [](HoverReadout* out) {
        *out = gReadout;
        return true;
    };
    gRenderFrameHooks.pitchSnapping = [] { return true; };
    gRenderFrameHooks.pitchGuides = [] { return true; };
    gRenderFrameHooks.fillKeyColours = [](KeyColourSum* sums) {
        // Twenty keys get a colour: 30, 33 and so on up to 87.
        for (int32_t key = 30; key < 90; key += 3) {
            sums[key] = KeyColourSum{200, 80, 40, 1};
        }
    };
    gRenderFrameHooks.drawNotes = [](uint32_t* count, int32_t pass, int32_t, int32_t) {
        // Drawing in a single pass keeps the load at kNoteQuads however many passes call the hook.
        if (pass != 0) {
            return;
        }
        const RenderRect area = noteAreaRect();
        for (int32_t i = 0; i < kNoteQuads; ++i) {
            // The modulus keeps each 50 x 6 quad inside the area: in one 1000 wide, quad 26 lands
            // at 962 % 940 = 22, and no quad starts beyond 939. The area must be wider than 60 and
            // higher than 8 pixels, or the divisor is not positive.
            const auto x = static_cast<float>(area.left + (i * 37) % (area.right - area.left - 60));
            const auto y = static_cast<float>(area.top + (i * 53) % (area.bottom - area.top - 8));
            (void)fillRect(count, x, y, 50.0f, 6.0f, 0xC04080F0);
        }
    };
    gRenderFrameHooks.drawBarGrid = [](uint32_t* count, int32_t pass) {
        if (pass == 1) {
            const RenderRect area = noteAreaRect();
            for (int32_t x = area.left; x < area.right; x += 64) {
                drawLine(count, static_cast<float>(x), static_cast<float>(area.top), static_cast<float>(x),
                         static_cast<float>(area.bottom), 0x60FFFFFF, 0x60FFFFFF);
            }
        }
    };
    gRenderFrameHooks.drawSidePanels = [](uint32_t* count, int32_t stage) -> bool {
        if (stage == 1) {
            (void)fillRoundedRect(count, RenderRect{900, 120, 1240, 700}, 0xE0202830, 8, 15);
        } else if (stage == 2) {
            // Rows are 28 apart and 24 high; the last spans 662 to 686, still above the panel's
            // bottom edge at 700.
            for (int32_t row = 0; row < 20; ++row) {
                RenderRect line{910, 130 + row * 28, 1230, 154 + row * 28};
                drawTextScaled(gMenuFont, u"Panel row with a value 0.75", &line, DT_LEFT | DT_VCENTER, 0xFFFFFFFF);
            }
        }
        return true;
    };
    gRenderFrameHooks.drawMenuBar = [](uint32_t* count, int32_t region, int32_t pass) {
        if (region == kMainRenderContext && pass == 1) {
            (void)fillRect(count, 8.0f, 33.0f, 1264.0f, 26.0f, 0xFF102030);
        }
    };
    gRenderFrameHooks.drawMenus = [](int32_t region) {
        if (region != kMainRenderContext) {
            return;
        }
        const char16_t* const names[] = {u"File", u"Edit", u"View", u"Tools", u"Scripts", u"Help"};
        // The bound must match the length of names. Boxes are 80 wide with gaps of 10, the last
        // from 470 to 550.
        for (int32_t i = 0; i < 6; ++i) {
            RenderRect box{20 + i * 90, 33, 100 + i * 90, 59};
            drawTextScaled(gMenuFont, names[i], &box, DT_CENTER | DT_VCENTER, 0xFFFFFFFF);
        }
    };
    gRenderFrameHooks.drawLoopRegion = [](uint32_t* count, int32_t pass) {
        if (pass == 1) {
            (void)fillRect(count, 300.0f, 59.0f + 0.0f, 400.0f, 18.0f, 0x8030C060);
        }
    };
    gRenderFrameHooks.readProgressLine = [](ProgressSnapshot* out) {
        *out = gProgress;
        return true;
    };
    // The hook copies gProgress when it is called, so setting it after installing the hook is
    // enough. Both clock values are set back, by 3 s here and 1 s for the credits, as if the
    // displays were already running.
    gProgress = ProgressSnapshot{60, clockCentiseconds() - 300, -1, true, u"Separating stems"};
    gCreditsShownAt = clockCentiseconds() - 100;
    gFrameHover.buttons[kButtonClose] = true;
}

// The reset comes before the fill, so the test content is not wiped by it, and the layout comes
// after both. The lines after the loop take the content down again, so that the next benchmark
// starts without it.
void drawFrames(benchmark::State& state, bool filled, const char* driver) {
    render_bench::RendererOn renderer(driver);
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    resetFrameState();
    if (filled) {
        fillEveryRegion();
    }
    (void)layoutWindowFrame();
    for (auto _ : state) {
        drawFrameRegion(nullptr, gMainClientRect, kMainRenderContext, false);
        // Waiting inside the loop charges the drawing to the frame that asked for it; otherwise an
        // iteration could end with work still queued.
        render_bench::RendererOn::finishDrawing();
    }
    // Iterations divided by the measured seconds, then inverted, give seconds per frame: 500
    // frames in 2 s give 0.004, which is 4 ms.
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    resetFrameState();
    gTrackCount = 0;
    resetZelListState();
}

void emptyFrame(benchmark::State& state) { drawFrames(state, false, "software"); }
void filledFrame(benchmark::State& state) { drawFrames(state, true, "software"); }
// The same on OpenGL (Mesa's llvmpipe under Xvfb).
void emptyFrameOpenGl(benchmark::State& state) { drawFrames(state, false, "opengl"); }
void filledFrameOpenGl(benchmark::State& state) { drawFrames(state, true, "opengl"); }

// The display thread after 10 s without activity: frames drawn and the
// process's processor time over the next 10 s.
void idleDisplayThread(benchmark::State& state) {
    render_bench::RendererOn renderer("software");
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    // RendererOn still owns this window and destroys it at the end; only the renderer is given up
    // here and made again on the display thread.
    SDL_Window* window = gRenderWindow;
    releaseRenderer();
    resetFrameState();
    if (!createRendererOnDisplayThread(window) || !startDisplayThread()) {
        state.SkipWithError("no display thread");
        return;
    }
    // One millisecond past the 10 s limit, so the idle state is reached without waiting for it.
    gLastActivityTime = clockMilliseconds() - 10001;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // the last frame before the stop
    for (auto _ : state) {
        const int64_t frames = gMainFramesDrawn.load();
        const double cpu = processCpuMilliseconds();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        state.counters["frames"] = static_cast<double>(gMainFramesDrawn.load() - frames);
        // Milliseconds over 10 s, as a percentage: 50 ms / 100 = 0.5 %. Several busy threads could
        // bring it above 100.
        state.counters["cpu_percent_of_a_core"] = (processCpuMilliseconds() - cpu) / (10.0 * kIdleSeconds);
    }
    // The thread must end before the frame state is reset and the window destroyed, since it draws
    // with both.
    stopDisplayThread();
    resetFrameState();
}

}  // namespace

BENCHMARK(emptyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(filledFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(emptyFrameOpenGl)->Unit(benchmark::kMillisecond);
BENCHMARK(filledFrameOpenGl)->Unit(benchmark::kMillisecond);
// One fixed iteration: the body mostly sleeps and uses hardly any processor time, so a count
// chosen by the library would repeat the 10 s wait many times.
BENCHMARK(idleDisplayThread)->Iterations(1)->Unit(benchmark::kSecond);
