#include "ui/ui_install.h"

#include "app/app.h"
#include "document/time_base.h"
#include "document/zel_hooks.h"
#include "ui/catalogue_panel.h"
#include "ui/input_panel.h"
#include "ui/interactive_help.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "ui/menu_install.h"
#include "ui/panel_install.h"
#include "ui/panels.h"
#include "ui/popup_menu.h"
#include "ui/script_menus.h"
#include "ui/sound_palette_ui.h"
#include "view/effect_handles.h"
#include "view/loop_strip.h"

void installUiHooks(AppPanelHooks* app, AppFrameHooks* frame) {
    installPanelHooks(app, frame);
    installMenuHooks();
    installCatalogueHooks(app);
    // The Panels menu opens, closes and ticks the side panels.
    gMenuHooks.togglePanelByType = togglePanelByType;
    gMenuHooks.isPanelOpen = isPanelOpen;
    // A right click on the Zels panel opens the list's, a Zel's or a cut's menu.
    gZelPanelHooks.buildContextMenu = [](int32_t kind, int32_t x, int32_t y, int32_t row, int32_t cutIndex) {
        buildContextMenu(kind, x, y, static_cast<uint64_t>(row), cutIndex);
    };
    // The Layers and Help panels; the other panel types go on to the hooks above.
    installLayersPanelHooks();
    installInputPanelHooks(app);
    installInteractiveHelpHooks(app);
    installScriptMenuHooks();
    installSoundPaletteUiHooks();
    if (app != nullptr) {
        app->applyScriptMenuChanges = applyScriptMenuChanges;
    }
    // What the effect handles need of the catalogue panels.
    gEffectHandleUiHooks = EffectHandleUiHooks{refreshComboEffect, selectEffectForRange, deselectCurrentEffect,
                                               averageLayerColour, requestEffectPanelsRebuild};
    if (frame != nullptr) {
        frame->effectHandleKind = effectHandleKind;
        // The loop-building strip under the pitch axis (shown only when set).
        frame->loopStripHover = loopDragOver;
        frame->loopStripPress = clickLoopStrip;
        frame->loopStripHasItems = loopStripHasItems;
    }
    // A layer row dragged over the notes: the handle under it follows the layer's level.
    gLayerCommandHooks.hitTestEffectHandles = hitTestEffectHandles;
    gLayerCommandHooks.followLayerLevel = [](int32_t x, int32_t y, uint16_t layer) {
        float seconds = 0.0f;
        float pitch = 0.0f;
        (void)viewPointToTimeAndPitch(x, y, &seconds, &pitch);
        if (hitTestEffectHandles(seconds, pitch, x, y)) {
            (void)followLayerLevel(layer);
        }
    };
}
