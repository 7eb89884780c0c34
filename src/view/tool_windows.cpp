// Geometry of the anchored tool windows (see tool_windows.h).

#include "view/tool_windows.h"

#include <algorithm>

#include "utils/utils.h"

namespace {

// Converts between a tool window's rectangle on screen and the form kept in the settings: a frame
// corner plus offsets from it. Dragging derives a rectangle from the pointer's travel and can
// update the anchor and offsets; placing goes the other way and then fits the result into the work
// area. The load and store functions move the placement to and from gKeptSettings, and the caller
// links these steps.
constexpr int32_t kSnapBefore = 16;
constexpr int32_t kSnapAfter = 15;
constexpr int32_t kSnapInset = 2;
constexpr int32_t kWorkAreaTrim = 6;
constexpr int32_t kPaletteMargin = 12;
constexpr int32_t kMargin = 6;

// A position within the snapping distance of an edge goes to just inside it.
int32_t snapTo(int32_t position, int32_t edge, int32_t inside) {
    // With an edge at 100 and an inset of 2, positions 84 to 115 become 102; 83 and 116 stay.
    return position >= edge - kSnapBefore && position <= edge + kSnapAfter ? edge + inside : position;
}

}  // namespace

ToolWindowPlacement keptToolWindowPlacement(ToolWindowKind kind) {
    const KeptSettingsRecord& k = gKeptSettings;
    ToolWindowPlacement p;
    switch (kind) {
        case kToolDetail:
            p = {0, k.detailOffsetX, k.detailOffsetY, k.detailWidth, k.detailHeight, k.detailAnchor, 1};
            break;
        case kToolPalette:
            // The palette has no kept size, so its width and height come back as 0 and the caller
            // must supply them before placing it.
            p = {0, k.paletteOffsetX, k.paletteOffsetY, 0, 0, k.paletteAnchor, 1};
            break;
        case kToolRhythmErrors:
            p = {0, k.rhythmErrorsOffsetX, k.rhythmErrorsOffsetY, k.rhythmErrorsWidth, k.rhythmErrorsHeight,
                 k.rhythmErrorsAnchor, 1};
            break;
        case kToolMeter:
            p = {0, k.meterOffsetX, k.meterOffsetY, k.meterWidth, k.meterHeight, k.meterAnchor, 1};
            break;
    }
    // Keeps the two corner bits, so a stored value of 6 is read as 2, bottom-left.
    p.anchor = static_cast<uint8_t>(p.anchor & 3);
    return p;
}

void storeToolWindowPlacement(ToolWindowKind kind, const ToolWindowPlacement& p) {
    // The window handle and the border flag are not kept; loading sets them to 0 and 1.
    KeptSettingsRecord& k = gKeptSettings;
    switch (kind) {
        case kToolDetail:
            k.detailOffsetX = p.offsetX;
            k.detailOffsetY = p.offsetY;
            k.detailWidth = p.width;
            k.detailHeight = p.height;
            k.detailAnchor = p.anchor;
            break;
        case kToolPalette:
            k.paletteOffsetX = p.offsetX;
            k.paletteOffsetY = p.offsetY;
            k.paletteAnchor = p.anchor;
            break;
        case kToolRhythmErrors:
            k.rhythmErrorsOffsetX = p.offsetX;
            k.rhythmErrorsOffsetY = p.offsetY;
            k.rhythmErrorsWidth = p.width;
            k.rhythmErrorsHeight = p.height;
            k.rhythmErrorsAnchor = p.anchor;
            break;
        case kToolMeter:
            k.meterOffsetX = p.offsetX;
            k.meterOffsetY = p.offsetY;
            k.meterWidth = p.width;
            k.meterHeight = p.height;
            k.meterAnchor = p.anchor;
            break;
    }
}

RenderRect dragToolWindowRect(ToolWindowPlacement* placement, const RenderRect& frame, const RenderRect& atStart,
                              int32_t pointerStartX, int32_t pointerStartY, int32_t pointerX, int32_t pointerY,
                              bool snapping) {
    const int32_t width = atStart.right - atStart.left;
    const int32_t height = atStart.bottom - atStart.top;
    // Travel is added to the rectangle at the drag's start, not to the last one, so a snapped
    // window comes free once the pointer has moved far enough.
    int32_t left = atStart.left + (pointerX - pointerStartX);
    int32_t top = atStart.top + (pointerY - pointerStartY);
    if (snapping) {
        left = snapTo(left, frame.left, kSnapInset);
        // This sees the result of the left snap, so in a frame barely wider than the window the
        // right edge wins. The edge is shifted by the width because left is what gets compared.
        left = snapTo(left, frame.right - width, -kSnapInset);
        top = snapTo(top, frame.top, kSnapInset);
        top = snapTo(top, frame.bottom - height, -kSnapInset);
    }
    const RenderRect moved{left, top, left + width, top + height};
    if (placement != nullptr) {
        // The window's centre picks the nearer corner; a centre exactly in the middle counts as
        // right or lower.
        const bool leftHalf = (moved.left + moved.right) / 2 < (frame.left + frame.right) / 2;
        const bool upperHalf = (moved.top + moved.bottom) / 2 < (frame.top + frame.bottom) / 2;
        placement->anchor = static_cast<uint8_t>((leftHalf ? 0 : 1) + (upperHalf ? 0 : 2));
        // Offsets run from the anchored edge, so they are negative for a window inside the right
        // or bottom edge. In a frame from 0 to 1000, a window from 700 to 900 gets -100.
        placement->offsetX = leftHalf ? moved.left - frame.left : moved.right - frame.right;
        placement->offsetY = upperHalf ? moved.top - frame.top : moved.bottom - frame.bottom;
    }
    return moved;
}

RenderRect placeToolWindowRect(ToolWindowKind kind, const ToolWindowPlacement& p, const RenderRect& frame,
                               const RenderRect& workArea, int32_t captionHeight) {
    const RenderRect area{workArea.left, workArea.top, workArea.right - kWorkAreaTrim,
                          workArea.bottom - kWorkAreaTrim};
    const int32_t edges = p.border != 0 ? 2 : 0;
    const int32_t width = p.width + edges;
    const int32_t height = p.height + captionHeight + edges;
    const int32_t margin = kind == kToolPalette ? kPaletteMargin : kMargin;
    const bool rightAnchor = (p.anchor & 1) != 0;
    const bool bottomAnchor = (p.anchor & 2) != 0;
    // A right anchor also subtracts the outer width and the margin: frame right 1000, offset -100,
    // width 200 and margin 6 give 694. A left anchor uses no margin.
    int32_t x = rightAnchor ? frame.right + p.offsetX - width - margin : frame.left + p.offsetX;
    int32_t y = bottomAnchor ? frame.bottom + p.offsetY - height - margin : frame.top + p.offsetY;
    y = std::max(y, area.top);
    // The left limit is applied last, so a window wider than the area keeps its left edge visible
    // and runs over on the right. The next line treats the top in the same way.
    x = std::max(std::min(x, area.right - width), area.left);
    y = std::max(std::min(y, area.bottom - height), area.top);
    return RenderRect{x, y, x + width, y + height};
}
