// Shared by the analysis tests and benchmarks: a fresh store, time base and
// analysis state with one empty current track. Header-only.
#pragma once

#include <cstdint>

#include "analysis/analysis_internal.h"

// Resets the analysis (which waits for a run still active), the store and
// the time base, and adds an empty track that becomes the current one;
// returns its slot.
inline int32_t freshAnalysisTrack() {
    resetAnalysisState();
    resetTrackStore();
    resetTimeBaseGlobals();
    gCurrentTrack = TLAddTrack(0, 1, false, false, false, false, false);
    return gCurrentTrack;
}
