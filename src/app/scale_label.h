// The scale label at the left of the ruler opens the scale menu: a press on
// it opens the menu for the bar line of the scale entry in effect there (the
// document's start when none is), the bar the menu's choices work on.
// Owns the pressed label's bar. Main thread.
// Uses: ui (popup menus), editing (scale map), view and render geometry.
#pragma once

#include <cstdint>

// True when the press lay on the scale label and the menu opened.
bool pressScaleLabel(int32_t x, int32_t y);
void installScaleLabel();
