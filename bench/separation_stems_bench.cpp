// The stem pre-separation through the embedded interpreter, from
// startPreseparation to the reported end: a 60 s stereo mix in 4 stems (goal:
// real-time factor at most 0.2 on an 8-core machine) and in 6 stems, and the
// process's peak memory after a 10-minute mix in 4 stems (goal: under 1.5 GB).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/document.h"
#include "scripting/scripting.h"
#include "separation/separation.h"

namespace {

// The folder object is a function static declared before the setup, so it exists when the cache
// path is built from it. The setup runs once, on the first call, and later calls only return the
// same folder.
bench_support::BenchHome& home() {
    static bench_support::BenchHome folder;
    static const bool prepared = [] {
        ::setenv("XDG_CACHE_HOME", (folder.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        return true;
    }();
    (void)prepared;
    return folder;
}

// The result is kept for the whole process: a start that failed is not tried again, and each later
// benchmark skips itself with the same error.
bool startOnce() {
    static const bool started = [] {
        (void)home();
        if (!startScripting()) {
            return false;
        }
        gSeparationHooks.startPreSeparationCall = startPreSeparationWithArguments;
        // A done flag still set from the run before would end the next wait loop in separateOnce
        // at once, giving a time near zero.
        gSeparationHooks.clearPreseparationFlags = [] {
            gPreseparationDone = false;
            gPreseparationFailed = false;
            gPreseparationCancelled = false;
            gPreseparationProgress = 0;
        };
        return true;
    }();
    return started;
}

// A stereo mix of seconds: a bass line, chords and clicks.
std::u16string writeMix(double seconds) {
    // 60 s gives 2,646,000 frames, stored as 5,292,000 interleaved samples, left before right.
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        // Time since the last click, restarting every half second. The click fades by exp(-60 *
        // beat), so 0.05 s after its start about 5% is left.
        const double beat = std::fmod(t, 0.5);
        const double value = 0.25 * std::sin(2 * M_PI * 55.0 * (1 + std::floor(t) * 0.0) * t) +
                             0.1 * (std::sin(2 * M_PI * 261.6 * t) + std::sin(2 * M_PI * 329.6 * t)) +
                             0.4 * std::exp(-beat * 60.0) * std::sin(2 * M_PI * 3000.0 * t * (1 + 0.3 * std::sin(t)));
        // The parts add up to at most 0.25 + 0.2 + 0.4 = 0.85, so the peak is 17,000 and the cast
        // to 16 bits cannot overflow.
        samples[2 * i] = static_cast<int16_t>(value * 20000);
        samples[2 * i + 1] = static_cast<int16_t>(value * 18000);
    }
    const std::u16string path = utf8ToUtf16(home().folder() + "/mix.wav");
    (void)writeWaveSamples(samples.data(), samples.size(), nullptr, path.c_str(),
                           WaveFormatRecord{1, 2, 44100, 176400, 4, 16, 0}, nullptr);
    return path;
}

// Seconds from the start of a run to its reported end; negative on failure.
double separateOnce(const std::u16string& mix, int32_t stems) {
    const int32_t row = createZel(nullptr, false, true, false);
    if (row < 0) {
        return -1.0;
    }
    gZelList[row].options = static_cast<int32_t>(kOptionMultiple | kOptionVoice | kOptionDrums | kOptionBass |
                                                 kOptionOther | (stems == 6 ? kOptionSixStemMode : 0));
    // The id is held instead of the row, because the row is looked up afresh after the run.
    const int32_t id = gZelList[row].id;
    const auto begin = std::chrono::steady_clock::now();
    gPreseparationRunning = 0;
    if (!startPreseparation(mix.c_str(), id, stems)) {
        return -1.0;
    }
    // The done flag alone ends the wait, so a failed run has to set it too. Sleeping in 5 ms steps
    // adds only a few milliseconds to the result.
    while (!gPreseparationDone.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the Zel is removed, so the clean-up is not counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const bool failed = gPreseparationFailed.load();
    gPreseparationRunning = 0;
    const int32_t current = [&] {
        int32_t r = -1;
        int32_t c = -1;
        findZelById(id, &r, &c);
        return r;
    }();
    // The row stays -1 when the id is no longer listed, and then there is nothing to remove.
    if (current >= 0) {
        removeZel(current, false, false, false, false);
    }
    return failed ? -1.0 : seconds;
}

void stems(benchmark::State& state, int32_t count, double mixSeconds) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    const std::u16string mix = writeMix(mixSeconds);
    for (auto _ : state) {
        const double seconds = separateOnce(mix, count);
        if (seconds < 0) {
            state.SkipWithError("the separation failed");
            return;
        }
        state.SetIterationTime(seconds);
        // A 60 s mix separated in 12 s gives 0.2. Each iteration overwrites the counter, so the
        // last one is reported.
        state.counters["real_time_factor"] = seconds / mixSeconds;
    }
    rusage usage{};
    (void)getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is the highest value since the process started and
    // does not fall between benchmarks.
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void fourStems60s(benchmark::State& state) { stems(state, 4, 60.0); }
void sixStems60s(benchmark::State& state) { stems(state, 6, 60.0); }
void fourStems10min(benchmark::State& state) { stems(state, 4, 600.0); }

}  // namespace

// Manual time makes the benchmark report the seconds from separateOnce, leaving out the writing of
// the mix and the removal of the Zel.
BENCHMARK(fourStems60s)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(sixStems60s)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
// Last: the process's peak memory then is that of the longest mix.
BENCHMARK(fourStems10min)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
