// The menu bar's and popup menus' entries in the lower areas' hooks, and the
// reset of this part of the area for tests.
#include <iterator>

#include "platform/platform.h"
#include "render/frame.h"
#include "render/render.h"
#include "ui/menu.h"
#include "ui/menu_install.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "ui/scale_menu_hooks.h"
#include "ui/zelscripts_menu.h"
#include "view/editor_input.h"

void drawMenuBarPass(uint32_t* count, int32_t region, int32_t pass);
void drawMenuTextPass(int32_t region);

void installMenuHooks() {
    installScaleMenuHooks();
    // The renderer runs its layout steps under gDisplayMutex, held by the
    // thread that asked for them.
    gRenderLayoutHooks.layoutMenuBar = [] {
        assumeDisplayLock(true);
        const bool done = layoutMenuBar();
        assumeDisplayLock(false);
        return done;
    };
    gRenderLayoutHooks.buildMenuBar = [](bool selectionOnly, int32_t menu, bool flag) {
        assumeDisplayLock(true);
        const bool done = buildMenuBar(selectionOnly, menu, flag);
        assumeDisplayLock(false);
        return done;
    };
    gRenderFrameHooks.drawMenuBar = drawMenuBarPass;
    gRenderFrameHooks.drawMenus = drawMenuTextPass;
    // The display thread's pass reads the panels, the document and the list
    // of Zels under their locks, each taken with a try: while another thread
    // holds one, the menus keep the states they have. The panels' lock is
    // tried too, not waited for: a panel rebuild holds it while it waits for
    // the document.
    gRenderFrameHooks.updateMenuItems = [] {
        ProgramMutex* const locks[] = {gInputDevicesMutex, gTrackDataMutex, gZelListMutex};
        size_t taken = 0;
        while (taken < std::size(locks) && (locks[taken] == nullptr || locks[taken]->tryLockFor(0))) {
            ++taken;
        }
        if (taken == std::size(locks)) {
            updateMenuItems(-1, false);
        }
        while (taken > 0) {
            if (locks[--taken] != nullptr) {
                locks[taken]->unlock();
            }
        }
    };
    gRenderFrameHooks.drawPopupWindow = [](int32_t region) {
        if (region == 2) {
            drawPopupMenuBackground(true, region);
        }
    };
    gRenderFrameHooks.drawPopupWindowTexts = [](int32_t region) {
        if (region == 2) {
            drawPopupMenuText(region);
        }
    };
    gRenderFrameHooks.isAnyMenuOpen = [] { return isAnyMenuOpen(true); };
    gRenderFrameHooks.isPopupMenuOpen = isPopupMenuOpen;
    gRenderFrameHooks.menuTextsDue = dropDownTextsDue;
    gRenderFrameHooks.viewDrawHook = [](float) { return viewDrawHook(); };
    gEditorInputHooks.openNoteContextMenu = [](int32_t, int32_t) { buildNoteContextMenu(); };
    gEditorInputHooks.runMenuCode = [](int32_t code) {
        switch (code) {
            case 581: runFileMenuCommand(402); return true;
            case 385: (void)openManual(); return true;
            case 594: repeatLastEffect(); return true;
            case 587: runFileMenuCommand(403); return true;
            case 2643: runFileMenuCommand(407); return true;
            case 2650: runEditMenuCommand(265); return true;
            default: return false;
        }
    };
}

void resetMenus() {
    (void)closeMenus(false);
    for (MenuRecord& menu : gMenus) {
        menu.itemCount = 0;
        menu.selectedItem = 0;
        menu.titleHovered = 0;
        menu.pointerInside = 0;
        menu.hoveredItem = -1;
        menu.openTime = -1;
        menu.titleRect = RenderRect{};
        menu.openRect = RenderRect{};
        menu.homeRect = RenderRect{};
        menu.enabled = 1;
        menu.selector = 0;
        menu.kind = 0;
        menu.menuIndex = 0;
        menu.itemScale = 1.0f;
    }
    gScriptMenuCount = 0;
    gScriptMenuSource = nullptr;
    gMenuBarRect = RenderRect{};
    gMenuMaxBottom = 0;
    gSonoforgeShown = 0;
    gSonoforgeToolActive = 0;
    gModalDialogOpen = 0;
    gPendingTransportCommand = 0;
    gLastEffectMenu = -1;
    gAboutShownAt = -1;
    gAboutShownAtMs = -1;
    gRecordMeterBand = -1;
    gMenuHooks = MenuHooks{};
    gZelScriptsMenuHooks = ZelScriptsMenuHooks{};
    resetPopupMenus();
}
