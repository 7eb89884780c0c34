// The separation tick as the main loop pays for it: an idle tick (every Zel
// finished), a tick that polls with 8 Zels in progress (the job file read,
// matched and written back), and the wall time a user waits from opening a
// 60 s mix to its Zel being ready (the zeller worker beside this program,
// kind "Other", the tick run every 10 ms as the main loop does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "document/document.h"
#include "separation/separation.h"

namespace {

constexpr int32_t kZelsInProgress = 8;
constexpr double kMixSeconds = 60.0;
constexpr int32_t kLoopTickMs = 10;
constexpr int32_t kWaitBoundSeconds = 600;

struct Setup {
    bench_support::BenchHome home;
    std::string folder = home.folder();
    Setup() {
        countProcessors();
        initFolders();
        createDataFolders(false);
        installZelListHooks();
        installSeparationHooks();
        gSeparationOptions.shownHqMessage = true;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

int32_t workersNone() { return 1; }   // one "runs": the poll starts none
bool workerStartNone(std::u16string*) { return true; }
const WorkerLauncher kQuietLauncher = {workerStartNone, workersNone};

int64_t gClockMs = 1000;

// Zels in progress through the open queue, the dialog answered "Zel".
void queueZels(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const std::string path = setup().folder + "/take" + std::to_string(i) + ".wav";
        synthetic_audio::saveMonoWave(path, synthetic_audio::render({{0.0, 1.0, 440.0, 0.5}}, 1.0));
        (void)queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, -1, 0);
    }
    headlessUiHost().queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
    (void)startZelling();
    RawFile held = kNoRawFile;
    if (readJobFile(&held)) {
        for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
            gSeparationJobs[j].state = 40;
        }
        (void)writeJobFile(held);
    }
}

void BM_TickIdle(benchmark::State& state) {
    setup();
    resetZelListState();
    resetSeparationTick();
    for (auto _ : state) {
        separationServiceTick();
    }
}
BENCHMARK(BM_TickIdle)->Unit(benchmark::kMicrosecond);

void BM_TickPollingEightZelsInProgress(benchmark::State& state) {
    setup();
    resetZelListState();
    resetSeparationTick();
    setWorkerLauncher(&kQuietLauncher);
    setSteadyClockSource([] { return gClockMs; });
    gSeparationOptions.engineChoice = 0;
    queueZels(kZelsInProgress);
    separationServiceTick();   // the first tick only notes the time
    for (auto _ : state) {
        gClockMs += 1000;      // every tick polls
        separationServiceTick();
    }
    state.counters["zels"] = gZelCount;
    setSteadyClockSource(nullptr);
    setWorkerLauncher(nullptr);
    resetZelListState();
    resetSeparationJobs();
    (void)writeJobFile();
}
BENCHMARK(BM_TickPollingEightZelsInProgress)->Unit(benchmark::kMicrosecond);

void BM_OpenToZelReadyMix60s(benchmark::State& state) {
    setup();
    resetZelListState();
    resetSeparationTick();
    resetSeparationJobs();
    (void)writeJobFile();
    gSeparationOptions.engineChoice = 0;
    gSeparationOptions.singleInstrumentChoice = kChoiceOther;
    const std::string path = setup().folder + "/mix.wav";
    synthetic_audio::saveMonoWave(path, synthetic_audio::mix(kMixSeconds));
    double seconds = 0.0;
    bool ready = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)queueFileToOpen(utf8ToUtf16(path).c_str(), nullptr, -1, nullptr, -1, 0);
        headlessUiHost().queueDialog({DialogAction{DialogAction::Click, kOptionsZel, u"", -1}});
        (void)startZelling();
        const auto bound = start + std::chrono::seconds(kWaitBoundSeconds);
        while (gZelCount > 0 && gZelList[gZelCount - 1].state != kZelStateDone &&
               std::chrono::steady_clock::now() < bound) {
            separationServiceTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(kLoopTickMs));
        }
        ready = gZelCount > 0 && gZelList[gZelCount - 1].state == kZelStateDone && gZelList[gZelCount - 1].slot >= 0;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!ready) {
        state.SkipWithError("the Zel did not become ready");
        return;
    }
    state.counters["secondsToReady"] = seconds;
    state.counters["secondsPerAudioSecond"] = seconds / kMixSeconds;
}
BENCHMARK(BM_OpenToZelReadyMix60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
