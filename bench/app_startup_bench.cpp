// Start-up as a user waits for it: from starting the zelt process until its
// first frame shows on the X server (Xvfb), with an empty list of Zels. The
// screen is read at a point inside the window every millisecond until the
// window's background is there. A first start, not timed, makes the settings
// and folders (its figure is the first_start_ms counter); the timed ones
// start as every later start does. Goal: under 300 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/app.h"
#include "app_bench_support.h"
#include "bench_support.h"

// Last: Xlib defines macros (Complex, Status) that our headers would trip on.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// A point inside the window (the work area less 32 pixels on every side).
constexpr int kProbeX = 200;
constexpr int kProbeY = 200;
constexpr int kWaitLimitMilliseconds = 10000;

bool screenIsBlackAtProbe(Display* display) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return true;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return (pixel & 0xFFFFFF) == 0;
}

void startUpToTheFirstFrame(benchmark::State& state) {
    bench_support::BenchHome home;
    app_bench::XServer server;
    app_bench::RuntimeFolder runtime;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    // One start: the time until the window showed, negative when it did not;
    // the processor time used is added to *processor and the page faults
    // taken until the frame was seen to *faults.
    const auto startOnce = [display](double* processor, double* faults) {
        const Clock::time_point start = Clock::now();
        const pid_t pid = app_bench::startZelt();
        bool shown = false;
        while (!shown && Clock::now() - start < std::chrono::milliseconds(kWaitLimitMilliseconds)) {
            shown = !screenIsBlackAtProbe(display);
            if (!shown) {
                ::usleep(1000);
            }
        }
        const Clock::time_point seen = Clock::now();
        const unsigned long faultsUntilSeen = app_bench::processUsage(pid).minorFaults;
        if (pid <= 0 || !shown || !app_bench::waitUntilServing()) {
            return -1.0;
        }
        *processor += app_bench::processMilliseconds(pid);
        *faults += static_cast<double>(faultsUntilSeen);
        app_bench::closeZelt(pid);
        // The screen is black again once the window is gone.
        while (!screenIsBlackAtProbe(display)) {
            ::usleep(1000);
        }
        return std::chrono::duration<double>(seen - start).count();
    };
    double firstProcessor = 0.0;
    double firstFaults = 0.0;
    const double first = startOnce(&firstProcessor, &firstFaults);
    if (first < 0.0) {
        state.SkipWithError("zelt did not show its window");
        XCloseDisplay(display);
        return;
    }
    double processorMilliseconds = 0.0;
    double faults = 0.0;
    for (auto _ : state) {
        const double seconds = startOnce(&processorMilliseconds, &faults);
        if (seconds < 0.0) {
            state.SkipWithError("zelt did not show its window");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["first_start_ms"] = 1000.0 * first;
    // The processor time zelt itself used until shortly after its first
    // frame (10 ms steps): what the start costs apart from waiting its turn.
    state.counters["zelt_cpu_ms"] = benchmark::Counter(processorMilliseconds, benchmark::Counter::kAvgIterations);
    // The fresh pages zelt touched until its first frame was seen: a figure
    // that does not depend on the machine's load.
    state.counters["zelt_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
    XCloseDisplay(display);
}

}  // namespace

BENCHMARK(startUpToTheFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
