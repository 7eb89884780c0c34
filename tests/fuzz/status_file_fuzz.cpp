// The status file reader on arbitrary bytes: the devices, panels and layer
// types it keeps stay within their tables, and the side panels restored from
// it stay on the left and right edges, within their columns, with finite sizes.
#include <cmath>

#include "document/document.h"
#include "fuzz_support.h"
#include "render/frame.h"
#include "ui/panels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzFolders();
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, u"VanTrel.status")) {
        __builtin_trap();
    }
    const std::string file = writeFuzzInput("status", data, size);
    deleteFile(path);
    if (renameFile(utf8ToUtf16(file).c_str(), path) != nullptr) {
        __builtin_trap();
    }
    resetStatusValues();
    readStatusFile(false);
    if (gInputDeviceCount < 0 || gInputDeviceCount > kMaxInputDevices ||
        gInstrumentPanelLayerTypeCount < 0 || gInstrumentPanelLayerTypeCount > kMaxLayerTypes) {
        __builtin_trap();
    }
    for (int32_t i = 0; i < gInputDeviceCount; ++i) {
        if (wideLength(gInputDevices[i].name) >= static_cast<size_t>(kInputDeviceNameLength)) {
            __builtin_trap();
        }
    }
    // The panels' restore: bad records leave a panel at its defaults.
    gMainClientRect = RenderRect{0, 0, 1600, 1000};
    gFrameLayout.menuBarBottom = 59;
    if (!buildSidePanels()) {
        __builtin_trap();
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        if ((panel.edge != kEdgeLeftSide && panel.edge != kEdgeRightSide) || panel.column >= kPanelColumnsPerEdge ||
            panel.state < 0 || panel.state > 2 || !std::isfinite(panel.size) || panel.size <= 0.0f) {
            __builtin_trap();
        }
        const int32_t width = gPanelDockColumns[panel.edge][panel.column].baseWidth;
        if (width < 30 || width > 4096) {
            __builtin_trap();
        }
    }
    layoutSidePanelsNow();
    resetSidePanels();
    resetZelListState();
    return 0;
}
