// The idle program: zelt started on an X server (Xvfb) with an empty list,
// left alone for 10 s; reports the processor time it used as a share of one
// core. Goal: under 1 %.
#include <benchmark/benchmark.h>

#include <chrono>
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

namespace {

constexpr int kIdleSeconds = 10;
// The program settles (first frames, the status file) before it is measured.
constexpr int kSettleMilliseconds = 1500;

void idleProgram(benchmark::State& state) {
    bench_support::BenchHome home;
    app_bench::XServer server;
    app_bench::RuntimeFolder runtime;
    for (auto _ : state) {
        const pid_t pid = app_bench::startZelt();
        if (pid <= 0 || !app_bench::waitUntilServing()) {
            state.SkipWithError("zelt did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMilliseconds));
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
}

}  // namespace

BENCHMARK(idleProgram)->Iterations(1)->Unit(benchmark::kSecond);
