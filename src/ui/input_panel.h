// The Input panel (side panel type 14) and the panel framework's side of MIDI
// input: rows of the connected inputs, their clicks and slider drags, and the
// hooks through which MIDI input reaches the panels and menus. Main thread.
#pragma once

#include <cstdint>

#include "ui/panels.h"

struct AppPanelHooks;

// The row builder of panel type 14 (under PanelLock).
bool buildInputPanelRows(SidePanel* panel, uint64_t* selectedKey);
// A click on an input row (subKey kNoRowKey) or one of its sub-rows; always taken.
bool onInputPanelClick(int32_t x, int32_t y, bool toggle, bool right, bool release, uint64_t rowKey, uint64_t subKey,
                       PanelControl* control);
// A range slider of an input sub-row follows the pointer.
void dragInputSlider(int32_t x);
// Installs the panel's builder and handlers (other panel types go to the hooks
// installed before), MIDI input's panel and menu hooks, and the start of MIDI
// input after the first frame.
void installInputPanelHooks(AppPanelHooks* app);
