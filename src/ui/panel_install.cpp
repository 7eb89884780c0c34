// The side panels' hooks into the renderer, the view, the document, the drag
// helper and the shell.
#include "ui/panel_install.h"

#include "app/app.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "ui/panels.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"

// Fills the shell's two tables, either of which may be null and is then skipped, and sets the
// global hook tables in any case. A hook is either the panel function itself or a small lambda
// that fits its signature to the slot.
void installPanelHooks(AppPanelHooks* app, AppFrameHooks* frame) {
    if (app != nullptr) {
        app->buildSidePanels = [] {
            (void)buildSidePanels();
            gPanelModelCount = gSidePanelCount;
        };
        app->updateSidePanels = [](int32_t mode) { (void)updateSidePanels(mode); };
        app->freeSidePanels = [] {
            // The drag is ended while the panels still exist; the model count falls to 0 once they
            // are freed.
            endPanelDrag();
            freeSidePanels();
            freeZelPanelTable();
            gPanelModelCount = 0;
        };
        app->sidePanelsMouse = panelButtonEvent;
        app->sidePanelsWheel = panelWheel;
    }
    if (frame != nullptr) {
        frame->sidePanelsPointer = setPanelPointerShape;
    }
    gRenderLayoutHooks.updateSidePanels = updateSidePanels;
    gRenderFrameHooks.editorViewRect = editorViewRect;
    gRenderFrameHooks.drawSidePanels = drawSidePanels;
    gRenderFrameHooks.sidePanelGround = sidePanelGround;
    gRenderFrameHooks.isPanelInteractionActive = isPanelInteractionActive;
    gDocumentPanelHooks.viewLeftEdge = [] { return panelViewLeftEdge(false); };
    gDocumentPanelHooks.storePanelLayout = storePanelLayout;
    gDocumentPanelHooks.requestEffectPanelsRebuild = requestEffectPanelsRebuild;
    gDocumentPanelHooks.requestInstrumentsPanelRebuild = requestInstrumentsPanelRebuild;
    gPointerDragHooks.finishPanelDrag = panelDragEnd;
    gEditorInputHooks.panelPointerMove = panelPointerMove;
    gEditorInputHooks.panelDragMove = panelDragMove;
    // This slot gets a request, not an immediate update: it flags the panels that depend on the
    // Zel list and leaves the work to a later pass.
    gZelPanelHooks.updateSidePanels = requestZelPanelRebuild;
    gZelPanelHooks.beginPanelDrag = [](int32_t x, int32_t y, uint64_t rowKey) {
        int32_t panelId = 0;
        {
            // The lock covers only the lookup and is released before beginPanelDrag. Without a Zel
            // panel the id stays 0.
            PanelLock lock;
            if (const SidePanel* panel = firstPanelOfType(kPanelZels)) {
                panelId = panel->id;
            }
        }
        (void)beginPanelDrag(kPanelDragRow, x, y, 0.0f, panelId, rowKey, kNoRowKey, nullptr, PanelStripTarget{});
    };
    gZelPanelHooks.highlightPanelItem = [](uint64_t key) { highlightPanelItem(kPanelZels, key); };
    // A press that has not moved yet does not count as a drag.
    gZelPanelHooks.itemDragActive = [] { return gPanelDrag != nullptr && gPanelDrag->moved != 0; };
}
