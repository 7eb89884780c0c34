// Shared by the analysis tests and benchmarks: a fresh store, time base and
// analysis state with one empty current track. Header-only.
#pragma once

#include <cstdint>

#include "analysis/analysis_internal.h"

// Resets the store, the time base and the analysis, and adds an empty track
// that becomes the current one; returns its slot.
inline int32_t freshAnalysisTrack() {
    resetTrackStore();
    resetAnalysisState();
    resetTimeBaseGlobals();
    gCurrentTrack = TLAddTrack(0, 1, false, false, false, false, false);
    return gCurrentTrack;
}
