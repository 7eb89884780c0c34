// The Transfer Harmonics tool's panel, drawn over its source note after the
// notes of the current document, and the view's side of the tool's hooks.
// Uses: editing (transfer_tool.h), render.
#pragma once

#include <cstdint>

void drawTransferOverlay(uint32_t* count);
// Fills the render, drawing and view hooks the tool waits for. Main thread, at start-up.
void installTransferPanel();
