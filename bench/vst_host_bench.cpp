// The VST 3 instrument host: keys 21-108 (88 slots of about 3 s) rendered
// through our sine instrument in the helper, the helper's start and the
// module's scan included. Counters: real-time factor (seconds of sound per
// second taken) and the peak memory of the program and of the helper above
// what each held before the render, in megabytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "editing/vst_import.h"
#include "editing/vsthost.h"

namespace {

int64_t kilobytes(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atoll(line.c_str() + std::strlen(key));
        }
    }
    return 0;
}

// Starts the peak ("VmHWM") of a process afresh at its present size.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

void BM_RenderEightyEightKeys(benchmark::State& state) {
    static bench_support::BenchHome home;
    static const bool ready = [] {
        initFolders();
        createDataFolders(false);
        return true;
    }();
    (void)ready;
    const std::string bundle = std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3";
    const std::u16string output = utf8ToUtf16(home.folder() + "/keys.wav");
    const double slot = renderSlotLength(nullptr);
    std::vector<float> durations(88, static_cast<float>(slot - 2.0));
    std::vector<float> gaps(88, 2.0f);
    std::vector<uint8_t> keys;
    for (int key = 21; key <= 108; ++key) {
        keys.push_back(static_cast<uint8_t>(key));
    }
    std::vector<float> velocities(88, 1.0f);
    const pid_t self = ::getpid();
    double programPeak = 0.0;
    double helperPeak = 0.0;
    for (auto _ : state) {
        resetPeak(self);
        const int64_t programBefore = kilobytes(self, "VmRSS:");
        if (!openVstInstrument(bundle.c_str(), 44100, 0)) {
            state.SkipWithError("the test instrument did not open");
            return;
        }
        const pid_t helper = gVstHost->helperProcess();
        resetPeak(helper);
        const int64_t helperBefore = kilobytes(helper, "VmRSS:");
        if (!renderVstNotes(44100, 88, durations.data(), gaps.data(), keys.data(), velocities.data(),
                            output.c_str())) {
            state.SkipWithError("the render failed");
            return;
        }
        helperPeak = std::max(helperPeak, (kilobytes(helper, "VmHWM:") - helperBefore) / 1024.0);
        closeVstInstrument();
        programPeak = std::max(programPeak, (kilobytes(self, "VmHWM:") - programBefore) / 1024.0);
    }
    const double seconds = 88 * slot * static_cast<double>(state.iterations());
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["program_peak_MB"] = programPeak;
    state.counters["helper_peak_MB"] = helperPeak;
}
BENCHMARK(BM_RenderEightyEightKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
