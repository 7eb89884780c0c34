// The end of the analysis chain on the analysis benchmark's 60 s mix:
// rhythm detection and the timbre classification run (with the shipped
// timbre database) beside the analysis of the same minute, at 1 and 8
// analysis workers and with the classification's 2 and 8 threads. Reports
// seconds per minute of audio; the goal is the two together under 5% of the
// analysis time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "analysis_bench_support.h"
#include "../tests/analysis/synthetic_audio.h"

namespace {

using namespace synthetic_audio;

constexpr double kMixSeconds = 60.0;

void noClassification(int32_t) {}

struct Setup {
    bench_support::BenchHome home;
    std::u16string mix;
    Setup() {
        mix = utf8ToUtf16(saveMonoWave(home.folder() + "/mix.wav", synthetic_audio::mix(kMixSeconds)));
        initFolders();
        createDataFolders(false);
        installAnalysisDocumentHooks();
        loadInstrumentTimbres(nullptr);
        readInstrumentsFile();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Analyses the mix into a fresh current track (no rhythm, no classification)
// with `workers` workers; the seconds it took.
double analyseMix(int32_t workers) {
    (void)analysis_bench::prepareRun(workers);
    gAnalysisHooks.classifyNotesByTimbre = noClassification;
    gAnalysisHooks.assignLayerStems = noClassification;
    gAnalysisPolyphony = 12;
    const auto start = std::chrono::steady_clock::now();
    if (!startAnalysisRun(setup().mix.c_str(), 0.0, false) || !waitForAnalysisRunEnd(3600000)) {
        return -1.0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AnalysisOfTheMix(benchmark::State& state) {
    (void)setup();
    double seconds = 0.0;
    for (auto _ : state) {
        seconds = analyseMix(static_cast<int32_t>(state.range(0)));
        if (seconds < 0.0) {
            state.SkipWithError("the run did not complete");
            return;
        }
    }
    state.counters["secondsPerMinute"] = seconds * 60.0 / kMixSeconds;
    state.counters["notes"] = gTracks[gCurrentTrack].noteLists[0].count;
}

void BM_RhythmDetection(benchmark::State& state) {
    (void)setup();
    if (analyseMix(8) < 0.0) {
        state.SkipWithError("the analysis did not complete");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)detectRhythm(0, 0, 0, false, gCurrentTrack);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["secondsPerMinute"] = seconds * 60.0 / kMixSeconds;
    state.counters["bars"] = gTracks[gCurrentTrack].barCount;
}

void BM_TimbreClassification(benchmark::State& state) {
    if (setup(), gTimbreGroupCount == 0) {
        state.SkipWithError("no taught timbres (Resources/idat beside the benchmark)");
        return;
    }
    if (analyseMix(8) < 0.0) {
        state.SkipWithError("the analysis did not complete");
        return;
    }
    const int32_t cores = gProcessorCoreCount;
    gProcessorCoreCount = static_cast<int32_t>(state.range(0)) / 2;   // the run starts twice the cores
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        classifyTrackNotesByTimbre(gCurrentTrack, true, true);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    gProcessorCoreCount = cores;
    state.counters["secondsPerMinute"] = seconds * 60.0 / kMixSeconds;
    state.counters["layers"] = gTracks[gCurrentTrack].layerCount;
}

BENCHMARK(BM_AnalysisOfTheMix)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RhythmDetection)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimbreClassification)->Arg(2)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
