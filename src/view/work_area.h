// The work area (the usable bounds) of the display a window or a rectangle is
// on: the display nearest its centre. Main thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "render/render.h"

// Index of the rectangle holding the point, else of the one nearest to it;
// -1 when there are none.
int32_t nearestDisplayIndex(const RenderRect* displays, int32_t count, int32_t x, int32_t y);

// The display's whole rectangle when whole is true, its work area otherwise.
// A window handle below 10 (no window) gives the first display's.
bool workAreaRect(WindowHandle window, RenderRect* out, bool whole);
bool workAreaOfRect(const RenderRect& rect, RenderRect* out, bool whole);
