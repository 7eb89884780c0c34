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

// User and system time of a process in clock ticks; -1 when gone.
long processTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stol(field);
        } else if (i == 15) {
            system = std::stol(field);
        }
    }
    return user + system;
}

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
        const long before = processTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const long after = processTicks(pid);
        const double seconds = static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["cpu_percent_of_a_core"] = 100.0 * seconds / kIdleSeconds;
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
