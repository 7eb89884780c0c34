// The whole analysis of a recording, as users wait for it: a 10 s triad, a
// 10 s drum loop and a 60 s mix of melody, chords, bass and drums, at 1, 2
// and 8 workers. Reports seconds of analysis per second of audio and the
// peak resident memory of each run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis_bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "analysis/analysis_internal.h"

namespace {

using namespace synthetic_audio;


struct Source {
    std::string path;
    // Divides the measured time in analyseSource, so it must match the length of the audio
    // rendered into the file.
    double seconds;
    uint16_t mode;   // analysis mode the recording is analysed in
};

// Renders the three recordings once into the home folder, which is declared first because the
// constructor body needs it and which must outlive the runs that read the files.
struct Setup {
    bench_support::BenchHome home;
    Source triad;
    Source drums;
    Source mixed;
    Setup() {
        const std::string& folder = home.folder();
        triad = {saveMonoWave(folder + "/triad.wav", render({{0.0, 10.0, 261.63, 0.2, 10},
                                                          {0.0, 10.0, 329.63, 0.2, 10},
                                                          {0.0, 10.0, 392.0, 0.2, 10}},
                                                         10.0)),
                 10.0, 12};
        // The buffer needs its full length of silence beforehand, as addDrumLoop is handed only
        // the vector, the times and a level.
        std::vector<double> loop(static_cast<size_t>(10.0 * kRate), 0.0);
        addDrumLoop(loop, 0.0, 10.0, 0.7);
        drums = {saveMonoWave(folder + "/drums.wav", loop), 10.0, 0};
        mixed = {saveMonoWave(folder + "/mix.wav", mix(60.0)), 60.0, 12};
    }
};

// Built on the first call, which the benchmarks make while passing their source, so rendering
// falls before the timed loop.
Setup& setup() {
    static Setup s;
    return s;
}

// Each pass resets the store, sets the mode and times one run from start to end; the counters
// after the loop describe the last pass.
void analyseSource(benchmark::State& state, const Source& source) {
    const std::u16string path = utf8ToUtf16(source.path);
    int64_t peakKb = 0;
    int64_t baseKb = 0;
    double seconds = 0.0;
    uint32_t notes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        baseKb = analysis_bench::prepareRun(static_cast<int32_t>(state.range(0)));
        // Set after prepareRun, which resets the analysis, and before the start, so that the run
        // finds the mode of its recording.
        gAnalysisPolyphony = source.mode;
        state.ResumeTiming();
        // A clock of its own, since the counter below needs the seconds inside the function; it
        // starts after the reset and stops before the memory is read.
        const auto start = std::chrono::steady_clock::now();
        if (!startAnalysisRun(path.c_str(), 0.0, false) || !waitForAnalysisRunEnd(3600000)) {
            state.SkipWithError("the run did not complete");
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        peakKb = bench_support::statusKilobytes("VmHWM:");
        notes = gTracks[gCurrentTrack].noteLists[0].count;
        state.ResumeTiming();
    }
    // Below 1 is faster than real time: 15 s for the 60 s mix gives 0.25.
    state.counters["secondsPerAudioSecond"] = seconds / source.seconds;
    state.counters["notes"] = notes;
    // The rise of the whole process, not divided by the workers: 307200 KB reads as 300 MB at any
    // worker count.
    state.counters["peakMB"] = static_cast<double>(peakKb - baseKb) / 1024.0;
}

void BM_Triad10s(benchmark::State& state) { analyseSource(state, setup().triad); }
void BM_DrumLoop10s(benchmark::State& state) { analyseSource(state, setup().drums); }
void BM_Mix60s(benchmark::State& state) { analyseSource(state, setup().mixed); }

// Real time is used because the benchmark's own thread mostly waits while the workers analyse, so
// its processor time would miss their work.
BENCHMARK(BM_Triad10s)->Arg(1)->Arg(2)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DrumLoop10s)->Arg(1)->Arg(2)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Mix60s)->Arg(1)->Arg(2)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
