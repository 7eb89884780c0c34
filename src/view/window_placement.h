// The editor view's content extent and the horizontal scroll limit that
// follows from it, kept on every extent change and every resize, so that the
// view scrolled to its end shows the document's end at the note area's right
// edge. Main thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Handles below this stand for windows that do not exist (the older frame's
// slots hold 1 to 4 until a real window is made): the helpers ignore them.
constexpr WindowHandle kPlaceholderWindowLimit = 10;

// The editor view's content extent in scroll pixels (left, top, right, bottom).
struct ViewExtent {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
extern ViewExtent gViewExtent;

// For the main window stores the extent (its bottom is minus negatedBottom)
// and updates the scroll limit; other real windows only update their limit.
void setScrollExtent(WindowHandle window, int32_t left, int32_t negatedBottom, int32_t right, int32_t top);

// The main window's limit: max(0, extent right - width of the note area);
// a scroll position beyond it (rounded half up) is lowered to it.
void updateScrollLimits(WindowHandle window);

// Width the editor view shows of its content: the note area's, logical pixels.
int32_t viewClientWidth();
