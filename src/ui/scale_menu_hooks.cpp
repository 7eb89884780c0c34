// The scale menu's operations on the scale map of the current document.
#include "editing/scale_map.h"
#include "ui/popup_menu.h"
#include "ui/scale_menu_hooks.h"

void installScaleMenuHooks() {
    gContextMenuHooks.removeScaleEntryAtBar = [](int32_t bar) { return removeScaleEntryAtBar(bar, -1); };
    gContextMenuHooks.detectScaleAtBar = [](int32_t bar) { detectScaleEntryAtBar(bar, -1); };
    gContextMenuHooks.randomizeScaleMap = [] {
        if ((randomizeScaleMap(-1) & 1) != 0 && gScaleMapHooks.refreshPlayback != nullptr) {
            gScaleMapHooks.refreshPlayback(-1);
        }
    };
}
