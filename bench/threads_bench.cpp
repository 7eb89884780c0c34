// Speed of the clocks read in input and animation paths, and of a gated
// worker round trip.
#include <atomic>

#include <benchmark/benchmark.h>

#include "utils/utils.h"

namespace {

void clockMillisecondsRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(clockMilliseconds());
    }
}
BENCHMARK(clockMillisecondsRead);

void clockCentisecondsRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(clockCentiseconds());
    }
}
BENCHMARK(clockCentisecondsRead);

struct Rounds {
    BinarySemaphore* gate = nullptr;
    BinarySemaphore finished;
    std::atomic<bool> stop{false};
};

uint32_t roundProc(void* parameter) {
    auto* rounds = static_cast<Rounds*>(parameter);
    for (;;) {
        rounds->gate->acquire();
        if (rounds->stop) {
            return 0;
        }
        rounds->finished.release();
    }
}

// One signalWorkerThread and the worker's answer: the cost of letting a
// gated thread through one round.
void gatedRoundTrip(benchmark::State& state) {
    Rounds rounds;
    WorkerThread record;
    startWorkerThread(record, roundProc, &rounds, &rounds.gate, true, kThreadPriorityNormal);
    for (auto _ : state) {
        signalWorkerThread(record);
        rounds.finished.acquire();
    }
    rounds.stop = true;
    signalWorkerThread(record);
    waitWorkerThread(record, kWaitForever);
    closeWorkerThread(record);
}
BENCHMARK(gatedRoundTrip);

}  // namespace
