#include "ui/ui_install.h"

#include "ui/menu.h"
#include "ui/menu_install.h"
#include "ui/panel_install.h"
#include "ui/panels.h"

void installUiHooks(AppPanelHooks* app, AppFrameHooks* frame) {
    installPanelHooks(app, frame);
    installMenuHooks();
    // The Panels menu opens, closes and ticks the side panels.
    gMenuHooks.togglePanelByType = togglePanelByType;
    gMenuHooks.isPanelOpen = isPanelOpen;
}
