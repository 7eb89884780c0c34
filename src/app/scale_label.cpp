// The ruler's scale label as the way to the scale menu.
#include <cmath>

#include "app/app.h"
#include "app/scale_label.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "editing/scale_map.h"
#include "render/frame.h"
#include "ui/popup_menu.h"
#include "utils/utils.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

// The label's box: as drawn by the ruler, from the note area's left edge.
constexpr int32_t kLabelLeft = 5;
constexpr int32_t kLabelWidth = 170;
constexpr int32_t kLabelTop = 42;      // above the pitch axis
constexpr int32_t kLabelBottom = 24;

int32_t gScaleLabelBar = -2;

}  // namespace

bool pressScaleLabel(int32_t x, int32_t y) {
    const int32_t t = resolveTrack(-1);
    // The label shows with the ruler's time guide, outside the unpitched tool.
    if (t < 0 || gToolMode.load() == 64 || gStatusValues.timeGuide == 0) {
        return false;
    }
    const RenderRect area = noteAreaRect();
    if (x < area.left + kLabelLeft || x >= area.left + kLabelLeft + kLabelWidth || y < gAxisTop - kLabelTop ||
        y >= gAxisTop - kLabelBottom) {
        return false;
    }
    // The entry in effect where the label reads its scale.
    const float pixelsPerSecond = gTimeZoom * 32.0f;
    const float time = pixelsPerSecond > 0.0f ? (32.0f + std::round(gScrollX)) / pixelsPerSecond : 0.0f;
    int32_t scale = 0;
    int32_t key = 0;
    const int32_t bar = scaleEntryAt(&scale, &key, time, t, kAnyLayer, nullptr, true, nullptr);
    gScaleLabelBar = bar >= -1 ? bar : -1;
    buildContextMenu(kScaleMenu, x, y, ~uint64_t{0}, -1);
    return true;
}

void installScaleLabel() {
    gAppFrameHooks.scaleItemAt = [](int32_t x, int32_t y) { return rulerScaleLabelAt(x, y); };
    // The bar of the hovered label is taken when the menu is built; the menu
    // then works on it while the pointer is in the menu's window.
    gContextMenuHooks.hoveredScaleBar = [] {
        const int32_t hovered = gFrameHover.scaleItem.load();
        if (hovered >= 0) {
            gScaleLabelBar = hovered;
        }
        return gScaleLabelBar;
    };
}
