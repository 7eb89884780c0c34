// Connects the catalogue panels to the panel code (chained with the other
// row owners of the content hooks), the document files, the status file,
// the effect engine and the analysis.
#include "analysis/analysis.h"
#include "app/app.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "editing/editing_hooks.h"
#include "editing/effect_types.h"
#include "editing/pointer_drags.h"
#include "ui/catalogue_panel.h"
#include "ui/popup_menu.h"
#include "view/current_effect.h"
#include "view/editor_input.h"

namespace {

// Snapshot of the whole content hook table, taken at install. The replacement lambdas capture
// nothing, so the handlers they fall back to have to live in globals.
PanelContentHooks gPreviousContentHooks;
bool (*gPreviousPointerMove)(int32_t x, int32_t y) = nullptr;

// A range test, so it relies on the catalogue panel types having consecutive values: a type
// inserted between kPanelLevel and kPanelPresets would be routed here too.
bool isCataloguePanelType(int32_t type) { return type >= kPanelLevel && type <= kPanelPresets; }

// The lock covers both the lookup and the read of the type, and is released before the caller
// dispatches. An id with no panel gives false, so its event goes to the earlier handler.
bool isCataloguePanel(int32_t panelId) {
    PanelLock lock;
    const SidePanel* panel = findPanel(panelId);
    return panel != nullptr && isCataloguePanelType(panel->type);
}

// Ownership of a drag follows the kind of row it started from, not the panel under the pointer.
// With no drag in progress the answer is false.
bool draggingCatalogueSlider() {
    PanelLock lock;
    return gPanelDrag != nullptr && gPanelDrag->rowKind == kRowCatalogueItem;
}

}  // namespace

// Declared here by hand, so the signature has to stay in step with the definition.
void noteCatalogueHoverMove();

// Run this once, after the other row owners have installed theirs: whatever is in the tables now
// becomes the fallback. A second run would save these lambdas as their own predecessors, and a row
// of another kind would then recurse without end.
void installCatalogueHooks(AppPanelHooks* app) {
    // A null app skips only these two hooks; everything below is still installed.
    if (app != nullptr) {
        app->registerBuiltinEffects = [] { (void)registerBuiltinEffects(); };
        app->freeEffectsCatalogue = freeCatalogue;
    }
    gPreviousContentHooks = gPanelContentHooks;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t* scrollKey) {
        if (isCataloguePanelType(panel->type)) {
            return buildCataloguePanelRows(panel, scrollKey);
        }
        return gPreviousContentHooks.buildRows != nullptr && gPreviousContentHooks.buildRows(panel, scrollKey);
    };
    gPanelContentHooks.rowControlEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                            int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
        if (isCataloguePanel(panelId)) {
            return onCatalogueControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
        }
        return gPreviousContentHooks.rowControlEvent != nullptr &&
               gPreviousContentHooks.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    };
    // Moves and the end of a drag use the same ownership test, so the handler that received the
    // moves also gets the commit or cancel.
    gPanelContentHooks.sliderDrag = [](int32_t x, int32_t y) {
        if (draggingCatalogueSlider()) {
            dragCatalogueSlider(x, y, false);
        } else if (gPreviousContentHooks.sliderDrag != nullptr) {
            gPreviousContentHooks.sliderDrag(x, y);
        }
    };
    gPanelContentHooks.sliderEnd = [](bool cancelled) {
        if (draggingCatalogueSlider()) {
            commitCatalogueSliderDrag(cancelled);
        } else if (gPreviousContentHooks.sliderEnd != nullptr) {
            gPreviousContentHooks.sliderEnd(cancelled);
        }
    };
    gPanelContentHooks.dropRow = [](int32_t rowKind) {
        if (rowKind == kRowCatalogueItem) {
            dropCatalogueItem();
        } else if (gPreviousContentHooks.dropRow != nullptr) {
            gPreviousContentHooks.dropRow(rowKind);
        }
    };
    // Replaced outright, not chained: an earlier hoverCatalogue handler is no longer called.
    gPanelContentHooks.hoverCatalogue = hoverCatalogueSlider;
    // After every pointer move over the panels: an audition whose slider lost the pointer ends.
    gPreviousPointerMove = gEditorInputHooks.panelPointerMove;
    // The note comes before the panel code handles the move, and the clean-up after it, so the hit
    // result is kept in a local. Without an earlier hook the move still reaches panelPointerMove.
    gEditorInputHooks.panelPointerMove = [](int32_t x, int32_t y) {
        noteCatalogueHoverMove();
        const bool hit = gPreviousPointerMove != nullptr ? gPreviousPointerMove(x, y) : panelPointerMove(x, y);
        clearHoveredEffect();
        endEffectPreview();
        return hit;
    };
    gContextMenuHooks.catalogueMenuItem = runCatalogueMenuItem;

    gDocumentFileHooks.writeCatalogueBlock = [](FILE* file, int32_t track) {
        (void)writeDocumentCatalogueBlock(file, track);
    };
    // The same reader serves document files and the status file below, so a format change affects
    // both.
    gDocumentFileHooks.readCatalogueBlock = readEffectsCatalogue;
    gDocumentFileHooks.remapCatalogueIds = remapDocumentComboIds;
    gDocumentFileHooks.deselectCurrentEffect = [] { (void)deselectCurrentEffect(true); };
    gZelPanelHooks.writeCatalogueCombos = writeStatusCatalogueBlock;
    gZelPanelHooks.readEffectsCatalogue = readEffectsCatalogue;
    gZelPanelHooks.createDefaultPresets = [] { (void)createDefaultPresets(); };
    gZelPanelHooks.deselectCurrentEffect = [] { (void)deselectCurrentEffect(true); };
    gDocumentPanelHooks.requestEffectPanelsRebuild = requestEffectPanelsRebuild;
    gDocumentViewHooks.clearEffectHandles = clearEffectHandles;

    gEditingHooks.isEffectPreviewActive = [] { return isEffectPreviewActive(EffectKey{kEffectTypeNone, 0, 0}); };
    gEditingHooks.setInputLayersEffect = setInputLayersEffect;
    gEditingHooks.removeInputLayersEffect = removeInputLayersEffect;
    // The hook supplies only note and track; the first and last arguments are fixed at 0 and the
    // result is dropped.
    gAnalysisHooks.applyLayerDefaults = [](uint32_t note, int32_t track) {
        (void)applyLayerDefaults(0, note, track, 0);
    };
}
