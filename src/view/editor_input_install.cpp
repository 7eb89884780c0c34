// The editor input's seams into the areas below it: the pointer drags'
// drag helper and step, the document's hover refresh and interaction queries,
// the analysis's cancel at the start of a run, and the read-out and drag
// state the frame painter reads. The shell installs its own side (app).
#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "audio/audio.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_view_state.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "view/note_edit_commands.h"
#include "view/editor_input_internal.h"

using namespace editor_input;

EditorInputHooks gEditorInputHooks;

void resetEditCommands();

namespace {

// The painter's copy of the read-out: its texts stay as they are while a
// frame draws them. Only the painter touches it, under gDisplayMutex.
ReadoutLines gPainterReadout{};

// The read-out as the painter reads it; called under gDisplayMutex.
bool readoutForPainter(HoverReadout* out) {
    copyReadoutLines(&gPainterReadout);
    const ReadoutLines& lines = gPainterReadout;
    out->keyText = lines.title;
    out->firstText = lines.start;
    out->secondText = lines.end;
    out->pitchText = lines.noteName;
    out->alternativePitchText = lines.frequency;
    out->hideAlternative = lines.frequency[0] == 0;
    out->level = lines.level >= 0.0f ? static_cast<int32_t>(std::min(lines.level, 32767.0f)) : -1;
    out->activeNote = lines.note;
    out->objectKind = lines.noteKind;
    out->selectionInProgress = lines.selectionInProgress;
    return true;
}

void refreshHoverAtPointer() {
    int32_t x = 0;
    int32_t y = 0;
    WindowHandle window = 0;
    getMousePosition(&x, &y, &window);
    updateHoverReadout(gMainWindow, x + static_cast<int32_t>(scrollX()), -y, kEditorView);
}

void resetInteraction(bool keepHover) {
    if (gInteractionState != 0) {
        gDragCancelled = true;
        finishPointerDrag();
    }
    (void)cancelDragCapture();
    gRangeDragActive = false;
    gViewPanActive = false;
    gToggleOnRelease = 0;
    gSelectOnRelease = 0;
    gPlayOnRelease = 0;
    clearHoverTargets(keepHover);
}

bool interactionActive() { return gInteractionState != 0 || gRangeDragActive || gViewPanActive; }

void cancelForAnalysis() {
    if (gRangeDragActive) {
        finishRangeDrag();
    }
    resetInteraction(false);
}

int32_t pitchAxisHeight() {
    const RenderRect area = editorNoteArea();
    return std::max(1, area.bottom - area.top);
}

}  // namespace

void resetEditorInputHooks() { gEditorInputHooks = EditorInputHooks{}; }

void installEditorInputHooks() {
    installNoteEditCommandHooks();
    gPointerDragHooks.setDragCallbacks = &setDragCallbacks;
    gPointerDragHooks.pointerPosition = [](int32_t* x, int32_t* y) { getMousePosition(x, y, nullptr); };
    gPointerDragHooks.dragMoveHandler = &dragMoveHandler;
    gPointerDragHooks.pointerHeld = [] { return dragArmedOrRunning() || gRangeDragActive || gViewPanActive; };
    gPointerDragHooks.refreshWindow = &redrawView;
    gPointerDragHooks.finishBarDrag = &finishBarLineDrag;
    gPointerDragHooks.togglePlayback = [] { togglePlayback(-1.0f, -1.0f, false, nullptr); };
    // The view's own pointer moves (its pan) follow the pointer the editor tracks.
    gViewHooks.pointerPosition = [](int32_t* x, int32_t* y) {
        getMousePosition(x, y, nullptr);
        *y = -*y;
    };
    gViewHooks.warpPointer = [](int32_t x, int32_t y) {
        warpPointer(static_cast<int32_t>(std::lround(x / std::max(gDisplayScaleX, 0.01f))),
                    static_cast<int32_t>(std::lround(y / std::max(gDisplayScaleY, 0.01f))));
    };
    gPointerDragHooks.pitchAxisHeight = &pitchAxisHeight;

    gZelViewHooks.updateHoverReadout = &refreshHoverAtPointer;
    gZelViewHooks.resetEditInteraction = &resetInteraction;
    gZelViewHooks.editorInteractionActive = &interactionActive;
    gAnalysisHooks.cancelEditInteraction = &cancelForAnalysis;

    gRenderFrameHooks.readout = &readoutForPainter;
    gRenderFrameHooks.dragState = [] { return gInteractionState.load(); };
    gRenderFrameHooks.pointerHeld = dragLeftButtonDown;
}

void resetEditorInput() {
    resetDragHelper();
    resetHoverReadout();
    resetMouseButtons();
    resetRangeDrag();
    resetDragAnchors();
    resetEditCommands();
    resetPointerDrags();
}
