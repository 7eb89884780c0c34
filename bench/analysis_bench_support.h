// Shared by the analysis benchmarks: a fresh store with one empty current
// track and the analysis reset for a run by a chosen number of workers.
// Header-only.
#pragma once

#include <cstdint>
#include <fstream>

#include "analysis/analysis_internal.h"
#include "../tests/analysis/fresh_analysis_track.h"
#include "bench_support.h"

namespace analysis_bench {

inline int32_t gWorkers = 1;
inline int32_t workers(bool, bool, bool) { return gWorkers; }

// Resets the store, the time base and the analysis for a run by `count`
// workers into a new current track, and restarts the peak resident size;
// returns the resident kilobytes to measure the peak from.
inline int64_t prepareRun(int32_t count) {
    gWorkers = count;
    (void)freshAnalysisTrack();
    gAnalysisHooks.analysisThreadCount = workers;
    std::ofstream("/proc/self/clear_refs") << "5";
    return bench_support::statusKilobytes("VmRSS:");
}

}  // namespace analysis_bench
