// The separation worker as users wait for it: the zeller executable beside
// this program separates a 60 s mix of melody, chords, bass and drums (kind
// "Other"). Single mode: one worker with every logical processor.
// Multi-process mode: as many workers as the program would start for as many
// such jobs, each capped at two threads. Reports the wall time until every
// worker has ended, seconds per second of audio per job, and the peak resident
// memory of the largest worker (from wait4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "separation/separation.h"

extern char** environ;

namespace {

using namespace synthetic_audio;

constexpr double kMixSeconds = 60.0;
constexpr uint32_t kKindOther = 5;

struct Setup {
    // The workers inherit the folder and find the job file there.
    bench_support::BenchHome home;
    std::string folder = home.folder();
    std::string wave = folder + "/mix.wav";
    Setup() {
        countProcessors();
        initFolders();
        createDataFolders(false);
        saveMonoWave(wave, mix(kMixSeconds));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

bool queueJobs(int32_t count, uint32_t flags) {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return false;
    }
    gSeparationJobCount = static_cast<uint32_t>(count);
    if (!growJobArray()) {
        rawCloseFile(held);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        SeparationJob& job = gSeparationJobs[i];
        job = SeparationJob{};
        wideCopy(job.inputPath, kMaxPath, utf8ToUtf16(setup().wave).c_str());
        const std::string output = setup().folder + "/mix" + std::to_string(i) + ".zel";
        wideCopy(job.outputPath, kMaxPath, utf8ToUtf16(output).c_str());
        job.state = kJobStateQueued;
        job.flags = flags | kKindOther << kJobKindShift;
        job.startSeconds = -1.0f;
        job.endSeconds = -1.0f;
    }
    return writeJobFile(held);
}

void runWorkers(benchmark::State& state, bool multiProcess) {
    const Setup& folders = setup();   // first: the job file's path follows VANTREL_HOME
    (void)folders;
    const int32_t workers = allowedWorkerCount(multiProcess ? gLogicalProcessorCount : 1,
                                               gLogicalProcessorCount, multiProcess);
    const std::string path = workerExecutablePath();
    double seconds = 0.0;
    long peakKb = 0;
    bool allDone = true;
    for (auto _ : state) {
        if (!queueJobs(workers, multiProcess ? kJobFlagMultiProcess : 0)) {
            state.SkipWithError("the job file could not be written");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int32_t i = 0; i < workers; ++i) {
            char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
                state.SkipWithError("zeller could not be started");
                return;
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            rusage usage{};
            if (::wait4(pid, &status, 0, &usage) == pid) {
                peakKb = std::max(peakKb, usage.ru_maxrss);
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (readJobFile()) {
            for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
                allDone = allDone && gSeparationJobs[i].state == kJobStateDone;
            }
        }
    }
    if (!allDone) {
        state.SkipWithError("a job did not finish");
        return;
    }
    state.counters["workers"] = workers;
    state.counters["secondsPerAudioSecondPerJob"] = seconds / kMixSeconds / workers;
    state.counters["peakMBPerWorker"] = static_cast<double>(peakKb) / 1024.0;
}

void BM_Mix60sSingleMode(benchmark::State& state) { runWorkers(state, false); }
void BM_Mix60sMultiProcessMode(benchmark::State& state) { runWorkers(state, true); }

BENCHMARK(BM_Mix60sSingleMode)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Mix60sMultiProcessMode)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
