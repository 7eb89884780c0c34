// The main window's side of the Transfer Harmonics tool: the hover test and
// the press over its panel; a toggled harmonic or a step of the energy
// transfer plays the selection once, and the tool's entry and exit resize
// the view's scroll range.
#include <atomic>

#include "app/app.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "render/frame.h"

namespace {

std::atomic<int32_t> gPanelPointerX{0};
std::atomic<int32_t> gPanelPointerY{0};

bool insidePanel(int32_t x, int32_t y) {
    int32_t left = 0;
    int32_t right = 0;
    transferPanelSides(&left, &right);
    const TransferToolState& s = gTransferTool;
    return x >= left && x < right && y >= s.panelTop && y < s.panelBottom;
}

// Once, the range chosen by the engine, menus closed first.
void playSelectionOnce() {
    (void)startPlayback(-1.0f, -1.0f, false, nullptr, false, false, false, false, false, true, 0.0f, -1);
}

}  // namespace

void installTransferToolAppHooks() {
    gTransferToolHooks.playSelection = playSelectionOnce;
    gTransferToolHooks.updateViewScrollExtent = updateViewScrollExtent;
    gHarmonicTransferHooks.playSelection = playSelectionOnce;
    gAppFrameHooks.transferHover = [](int32_t x, int32_t y) {
        if (!transferHasSource() || !insidePanel(x, y)) {
            gTransferTool.hoveredMultiple = -1;
            gFrameHover.transferItem = -1;
            return false;
        }
        const bool taken = hoverTransferPanel(x, y);
        gPanelPointerX = x;
        gPanelPointerY = y;
        gFrameHover.transferItem = taken ? gTransferTool.hoveredMultiple : -1;
        return taken;
    };
    gAppFrameHooks.transferPress = [] {
        // The hover reset may have cleared the tool's multiple since.
        gTransferTool.hoveredMultiple = gFrameHover.transferItem.load();
        return gTransferTool.hoveredMultiple >= 0 && pressTransferPanel(gPanelPointerX, gPanelPointerY);
    };
}
