// The Layers and Help panels in the side panels' content hooks: their types
// and row kinds come here, everything else goes on to the hooks installed
// before.
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "ui/interactive_help.h"
#include "ui/layers_panel.h"
#include "ui/popup_menu.h"

namespace {

// The hook table as it stood before installLayersPanelHooks changed it. The replacements that
// handle only their own panel type or row kind pass everything else to the entry kept here.
// Entries can be null, so each forward tests first. The install must run once: a second run would
// save these lambdas as the previous hooks, and a forwarded call would call itself without end.
PanelContentHooks gPrevious;

bool layerRowKind(int32_t kind) {
    return kind == kRowLayer || kind == kRowLayerSub || kind == kRowLayerAdd || kind == kRowLayerHeader;
}

// The drag record is read under PanelLock, which is released on return, so the caller acts on the
// answer without holding it.
bool panelDragIsLayerRow() {
    PanelLock lock;
    return gPanelDrag != nullptr && gPanelDrag->rowKind == kRowLayer;
}

}  // namespace

void installLayersPanelHooks() {
    // The copy has to come before the first assignment below, or the earlier hooks would be lost.
    gPrevious = gPanelContentHooks;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t* scrollKey) {
        if (panel->type == kPanelLayers) {
            return buildInstrumentsRows(panel, scrollKey);
        }
        if (panel->type == kPanelHelp) {
            return buildHelpPanelRows(panel);
        }
        // With no earlier builder the result is true, while the two event hooks below fall back to
        // false.
        return gPrevious.buildRows != nullptr ? gPrevious.buildRows(panel, scrollKey) : true;
    };
    gPanelContentHooks.rowControlEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                            int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
        // The kind of the owning row decides here, not the panel type. A control without an owner
        // row goes to the earlier hook.
        if (copy != nullptr && copy->ownerRow != nullptr && layerRowKind(copy->ownerRow->kind)) {
            return onLayerRowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
        }
        return gPrevious.rowControlEvent != nullptr &&
               gPrevious.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    };
    gPanelContentHooks.titleEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                       SidePanel* copy, PanelControl* control) {
        if (copy != nullptr && copy->type == kPanelLayers) {
            return onLayersTitleEvent(x, y, doubleClick, right, release, copy, control);
        }
        return gPrevious.titleEvent != nullptr && gPrevious.titleEvent(x, y, doubleClick, right, release, copy, control);
    };
    gPanelContentHooks.sliderDrag = [](int32_t x, int32_t y) {
        // The inner block ends the lock before either drag function is called.
        bool layer = false;
        {
            PanelLock lock;
            layer = gPanelDrag != nullptr && gPanelDrag->rowKind == kRowLayer;
        }
        if (layer) {
            dragLayerSlider(x);
        } else if (gPrevious.sliderDrag != nullptr) {
            gPrevious.sliderDrag(x, y);
        }
    };
    gPanelContentHooks.sliderEnd = [](bool cancelled) {
        // For a layer row the cancelled flag plays no part: a rebuild is requested either way.
        if (panelDragIsLayerRow()) {
            requestInstrumentsPanelRebuild();
        } else if (gPrevious.sliderEnd != nullptr) {
            gPrevious.sliderEnd(cancelled);
        }
    };
    gPanelContentHooks.dropRow = [](int32_t rowKind) {
        if (rowKind == kRowLayer) {
            dropLayerRow();
        } else if (gPrevious.dropRow != nullptr) {
            gPrevious.dropRow(rowKind);
        }
    };
    // This entry replaces the earlier one outright, with no forwarding.
    gPanelContentHooks.layerDragOverNotes = [](int32_t x, int32_t y) { (void)layerDragOverNotes(x, y); };

    gLayerCommandHooks.buildContextMenu = [](int32_t type, int32_t x, int32_t y, uint64_t row) {
        buildContextMenu(type, x, y, row, -1);
    };
    gDocumentPanelHooks.requestInstrumentsPanelRebuild = requestInstrumentsPanelRebuild;
    gDocumentPanelHooks.checkFreeLayerTypeSlot = checkFreeTargetSlot;
    // This hook takes no argument and can only raise the flag; the document file's hook below
    // passes its own value through.
    gZelPanelHooks.setInstrumentsAddRowFlag = [] { setInstrumentsAddRowFlag(true); };
    gDocumentFileHooks.setInstrumentsAddRowFlag = setInstrumentsAddRowFlag;
}
