// The view's content extent and scroll limit (see window_placement.h).

#include "view/window_placement.h"

#include <algorithm>
#include <cmath>

#include "view/view.h"

ViewExtent gViewExtent;

int32_t viewClientWidth() { return std::max(0, noteAreaRect().right - viewLeftEdge()); }

void setScrollExtent(WindowHandle window, int32_t left, int32_t negatedBottom, int32_t right, int32_t top) {
    if (window < kPlaceholderWindowLimit) {
        return;
    }
    if (window == gMainWindow) {
        gViewExtent = ViewExtent{left, top, right, -negatedBottom};
    }
    updateScrollLimits(window);
}

void updateScrollLimits(WindowHandle window) {
    if (window < kPlaceholderWindowLimit || window != gMainWindow) {
        return;
    }
    const int32_t limit = std::max(0, gViewExtent.right - viewClientWidth());
    const double rounded = std::floor(double{gScrollX} + 0.5);
    if (rounded > limit) {
        gScrollX = static_cast<float>(limit);
        storeZelScrollTime(gScrollX);
    }
    gScrollXMax = limit;
}
