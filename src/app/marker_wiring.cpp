// The markers of the ruler within reach: a press on a marker's name opens
// that marker's menu (rename, delete); a press elsewhere on the marker strip
// opens the menu that adds one. A zoom out at the pointer stops the view at
// the document's last bar.
// Main thread, once at start-up.
#include "app/app.h"
#include "app/app_internal.h"
#include "render/frame.h"
#include "render/render.h"
#include "ui/popup_menu.h"
#include "view/note_drawing.h"
#include "view/view.h"

void installMarkerWiring() {
    gAppFrameHooks.markerItemAt = rulerMarkerLabelAt;
    // The marker menu works on the marker it was opened on.
    gAppFrameHooks.buildContextMenu = [](int32_t kind, int32_t x, int32_t y) {
        const int32_t marker = gFrameHover.markerItem.load();
        const uint64_t row = kind == kMarkerMenu && marker >= 0 ? static_cast<uint64_t>(marker) : ~uint64_t{0};
        buildContextMenu(kind, x, y, row, -1);
    };
    // A zoom out at the pointer ends the view at the last bar, as the time
    // axis clamps it.
    gRenderViewHooks.clampScrollToDocumentEnd = clampScrollToDocumentEnd;
}
