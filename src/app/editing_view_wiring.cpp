// What the editing asks of the view: a transfer into or out of the unpitched
// sound drops the notes' drawings, and the time effects leave the note order
// alone while an effect handle is dragged. The note drawing outlines a range
// drag's rubber band. A note split in two under the pointer is cut at the
// pointer's time; a document read into the current slot ends a tool drag.
// A new drag's snapshot drops the drawings of the last drag's copies.
// A playback asked for counts as started before its output runs. The edit
// mode a script set last is the view's edit mode. Main thread, once at start-up.
#include <cmath>

#include "app/app.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "document/edit_hooks.h"
#include "document/zel_view_state.h"
#include "editing/editing_hooks.h"
#include "editing/pointer_drags.h"
#include "editing/unpitched_buffer.h"
#include "scripting/scripting.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

// The editing's own code for a handle drag.
constexpr int32_t kHandleDragging = 4;

// The pointer's time in the view, cut to a whole pixel of the scrolled view.
bool pointerSplitTime(float* seconds) {
    const double pixelsPerSecond = double{gTimeZoom} * 32.0;
    if (!(pixelsPerSecond > 0.0)) {
        return false;
    }
    int32_t x = 0;
    int32_t y = 0;
    getMousePosition(&x, &y, nullptr);
    const double pixel = std::floor(static_cast<double>(x) + double{gScrollX}) - viewLeftEdge() + 1.0;
    *seconds = static_cast<float>(pixel / pixelsPerSecond);
    return true;
}

}  // namespace

void installEditingViewWiring() {
    gNoteDrawingHooks.rangeDrag = rangeDragCorners;
    gDocumentEditHooks.pointerSplitTime = pointerSplitTime;
    gAppViewHooks.endToolDrag = [] { gInteractionState = 0; };
    gEditingHooks.viewEditMode = [] { return gScriptViewState.editMode; };
    gDocumentEditHooks.playbackStarted = [] { return gDeferredStart.load() || gOutputPlaying.load(); };
    gUnpitchedBufferHooks.invalidateNoteRenders = [] { invalidateNoteRenders(-1, false); };
    // A new snapshot releases the last drag's copies: their shifted drawings go.
    gPointerDragHooks.dropMarkedRenders = [] { dropShiftedNoteRenders(false); };
    gEditingHooks.effectHandleDragState = [] {
        return gInteractionState.load() == kDragEffectHandle ? kHandleDragging : 0;
    };
}
