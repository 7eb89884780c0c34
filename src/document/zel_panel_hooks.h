// What the Zels panel's rows ask of the separation side.
#pragma once

#include <cstdint>

struct ZelPanelRowHooks {
    // Seconds of separation left for a row (0: none). Default: no time shown.
    double (*remainingSeparationSeconds)(int32_t row) = nullptr;
};
extern ZelPanelRowHooks gZelPanelRowHooks;
