// The idle program: zelt started on an X server (Xvfb) with an empty list,
// and again with a document of 2,000 notes open, left alone for 10 s;
// reports the processor time it used as a share of one core and the load
// average of the machine. Goal: under 1 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "app_bench_support.h"
#include "bench_support.h"
#include "document/document.h"
#include "zel_bench_support.h"

namespace {

constexpr int kIdleSeconds = 10;
// The program settles (first frames, the status file, the document read) and
// its display stops drawing 10 s after the last activity before it is
// measured. On a loaded machine the document alone can take seconds to read,
// so a fixed wait would measure the display still drawing: the wait lasts at
// least kSettleMilliseconds and until the program used under
// kSettledPercent of a core over kSettledWindowMilliseconds.
constexpr int kSettleMilliseconds = 11500;
constexpr int kSettledWindowMilliseconds = 2000;
constexpr double kSettledPercent = 2.0;
constexpr int kSettleLimitMilliseconds = 90000;

// A document of count notes with bodies, saved in the benchmark's home.
std::string writeDocument(const std::string& folder, int32_t count) {
    initFolders();
    createDataFolders(false);
    const int32_t row = bench_support::makeCurrentZelWithNotes(count);
    const std::string path = folder + "/idle.zel";
    if (!saveDocumentFile(utf8ToUtf16(path).c_str(), -1, true, false, false, gZelList[row].slot, true)) {
        std::abort();
    }
    return path;
}

// Waits until the program has settled (see kSettleMilliseconds); returns
// the seconds waited.
double waitUntilSettled(pid_t pid) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMilliseconds - kSettledWindowMilliseconds));
    for (;;) {
        const double before = app_bench::processMilliseconds(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettledWindowMilliseconds));
        const double used = app_bench::processMilliseconds(pid) - before;
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (used * 100.0 / kSettledWindowMilliseconds < kSettledPercent || waited * 1000.0 > kSettleLimitMilliseconds) {
            return waited;
        }
    }
}

// Argument: the notes of the open document, 0 for none.
void idleProgram(benchmark::State& state) {
    bench_support::BenchHome home;
    app_bench::XServer server;
    app_bench::RuntimeFolder runtime;
    const std::string document = state.range(0) > 0 ? writeDocument(home.folder(), static_cast<int32_t>(state.range(0))) : "";
    for (auto _ : state) {
        const pid_t pid = app_bench::startZelt(document);
        if (pid <= 0 || !app_bench::waitUntilServing()) {
            state.SkipWithError("zelt did not start");
            break;
        }
        state.counters["settle_s"] = waitUntilSettled(pid);
        const double before = app_bench::processMilliseconds(pid);
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double after = app_bench::processMilliseconds(pid);
        state.counters["cpu_percent_of_a_core"] = (after - before) / (10.0 * kIdleSeconds);
        state.counters["resident_kb"] = [&] {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmRSS:", 0) == 0) {
                    return std::stod(line.substr(6));
                }
            }
            return 0.0;
        }();
        app_bench::closeZelt(pid);
    }
    double load[1] = {0.0};
    state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace

BENCHMARK(idleProgram)->Arg(0)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
