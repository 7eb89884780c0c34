// Worker-thread count of the analysis from the processor's logical and
// physical core counts. Owns nothing.

#include <algorithm>

#include "view/view.h"

// Picks a worker count from the core counts: the limit of two comes first, then the free cores,
// then the plain or scaled base.
uint32_t analysisThreadCountFor(int32_t logical, int32_t physical, bool atMostTwo,
                                bool keepCoresFree, bool scaled) {
    const int32_t l = std::max(logical, 1);
    const int32_t p = std::max(physical, 1);
    // Two or more logical processors per core.
    const bool multithreaded = l / p >= 2;
    const int32_t base = scaled ? static_cast<int32_t>(p * (multithreaded ? 1.2 : 1.5)) : l;
    if (atMostTwo) {
        return static_cast<uint32_t>(std::min(base, 2));
    }
    if (keepCoresFree) {
        // Works from physical cores, not from base: 4 cores with 8 logical give 3 threads, 6 cores
        // without multithreading give 4.
        const int32_t free = multithreaded && p <= 4 ? 1 : 2;
        return static_cast<uint32_t>(std::max(p - free, 2));
    }
    return static_cast<uint32_t>(std::max(base, 1));
}

int32_t viewAnalysisThreadCount(bool atMostTwo, bool keepCoresFree, bool scaled) {
    return static_cast<int32_t>(analysisThreadCountFor(gLogicalProcessorCount, gProcessorCoreCount,
                                                       atMostTwo, keepCoresFree, scaled));
}
