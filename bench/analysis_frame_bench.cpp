// The analysis frame on a 10-minute stereo file: reading, sections, the
// worker pool and the ordered merge into notes, driven by the tone analyser
// of the tests, at 1, 2 and 8 workers. Reports the notes made and the peak
// resident memory of each run per worker.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis_bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "../tests/analysis/tone_block_analyser.h"
#include "analysis/analysis_internal.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 600.0;


using synthetic_audio::putU16;
using synthetic_audio::putU32;

// A melody of 0.45 s tones with 0.05 s rests, the same in both channels.
std::string writeSource(const std::string& folder) {
    // 600 s at 44100 Hz make 26,460,000 frames, or 105,840,000 data bytes at 4 bytes a frame,
    // which still fits the 32-bit sizes of the header.
    const auto frames = static_cast<uint32_t>(kSeconds * kRate);
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // The size counts what follows this field: 4 bytes for WAVE, 24 for the format chunk and 8 for
    // the data chunk's header, 36 in all, plus the samples.
    putU32(b, 36 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(b, 16);
    putU16(b, 1);
    putU16(b, 2);
    putU32(b, kRate);
    putU32(b, kRate * 4);
    putU16(b, 4);
    putU16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putU32(b, frames * 4);
    b.reserve(b.size() + frames * 4);
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto note = static_cast<int32_t>(t / 0.5);
        const bool rest = std::fmod(t, 0.5) >= 0.45;
        // 5 and 8 share no factor, so the steps 0, 5, 2, 7, 4, 1, 6, 3 visit all eight pitches
        // before the melody repeats after 4 s.
        const double hz = scale[(note * 5) % 8];
        // The phase is summed rather than computed from t, so a change of pitch causes no jump in
        // it; it also runs on through the rests.
        phase += 2.0 * std::numbers::pi * hz / kRate;
        const double x = rest ? 0.0 : 0.4 * std::sin(phase);
        const auto left = static_cast<int16_t>(std::lround(x * 32767.0));
        putU16(b, static_cast<uint16_t>(left));
        putU16(b, static_cast<uint16_t>(left));
    }
    const std::string path = folder + "/melody.wav";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
}

// home must stay declared before source, whose initialiser writes into its folder.
struct Setup {
    bench_support::BenchHome home;
    std::string source = writeSource(home.folder());
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_AnalyseTenMinutes(benchmark::State& state) {
    Setup& s = setup();
    const std::u16string source = utf8ToUtf16(s.source);
    int64_t peakKb = 0;
    int64_t baseKb = 0;
    uint32_t notes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The baseline is read after the reset and before the run, so the peak read later holds
        // this run's rise and not the building of the melody.
        baseKb = analysis_bench::prepareRun(static_cast<int32_t>(state.range(0)));
        setBlockAnalyser(tone_analyser::analyse);
        state.ResumeTiming();
        // A start that fails skips the wait, and either failure returns before the counters are
        // set.
        if (!startAnalysisRun(source.c_str(), 0.0, false) || !waitForAnalysisRunEnd(600000)) {
            state.SkipWithError("the run did not complete");
            return;
        }
        state.PauseTiming();
        peakKb = bench_support::statusKilobytes("VmHWM:");
        notes = gTracks[gCurrentTrack].noteLists[0].count;
        state.ResumeTiming();
    }
    state.counters["notes"] = notes;
    state.counters["sections"] = gSectionCount;
    // A rise of 204800 KB with 8 workers gives 204800 / 1024 / 8 = 25 MB each.
    state.counters["peakMBPerWorker"] =
        static_cast<double>(peakKb - baseKb) / 1024.0 / static_cast<double>(analysis_bench::gWorkers);
    state.counters["contextReservedMB"] = static_cast<double>(analysisContextBytes()) / (1024.0 * 1024.0);
    // A rate is divided by the elapsed time, so a run of 20 s gives 600 / 20 = 30. The value
    // counts one pass over the file and therefore relies on Iterations(1).
    state.counters["realtimeFactor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AnalyseTenMinutes)->Arg(1)->Arg(2)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
