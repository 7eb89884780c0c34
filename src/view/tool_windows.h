// Placement of the older frame's anchored tool windows (detail view,
// palette, rhythm-error list, level meter): snapping while dragged, the
// corner they are anchored to, and where they stand in the work area. This
// program makes none of these windows; the geometry keeps their stored
// settings meaningful. Pure functions over rectangles; main thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "render/render.h"

enum ToolWindowKind : int32_t { kToolDetail, kToolPalette, kToolRhythmErrors, kToolMeter };

struct ToolWindowPlacement {
    WindowHandle window = 0;
    int32_t offsetX = 0;   // from the anchor corner's vertical edge
    int32_t offsetY = 0;   // from its horizontal edge
    int32_t width = 0;
    int32_t height = 0;
    uint8_t anchor = 0;    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right of the frame
    uint8_t border = 0;    // the window has a one-pixel frame
};

// The placement kept in gKeptSettings for a kind, and stored back into it.
ToolWindowPlacement keptToolWindowPlacement(ToolWindowKind kind);
void storeToolWindowPlacement(ToolWindowKind kind, const ToolWindowPlacement& placement);

// One drag step: the window's outer rectangle moved by the pointer's travel
// since the start, snapped to the frame's edges unless snapping is off; the
// placement's anchor and offsets follow the new position.
RenderRect dragToolWindowRect(ToolWindowPlacement* placement, const RenderRect& frame, const RenderRect& atStart,
                              int32_t pointerStartX, int32_t pointerStartY, int32_t pointerX, int32_t pointerY,
                              bool snapping);

// Where the window stands: from its anchor corner and offsets, its outer size
// (client size plus caption, and a pixel each side with a border), kept
// inside the work area less 6 pixels at its right and bottom.
RenderRect placeToolWindowRect(ToolWindowKind kind, const ToolWindowPlacement& placement, const RenderRect& frame,
                               const RenderRect& workArea, int32_t captionHeight);
