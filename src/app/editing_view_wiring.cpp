// What the editing asks of the view: a transfer into or out of the unpitched
// sound drops the notes' drawings, and the time effects leave the note order
// alone while an effect handle is dragged. The note drawing outlines a range
// drag's rubber band. Main thread, once at start-up.
#include "app/app_internal.h"
#include "editing/editing_hooks.h"
#include "editing/pointer_drags.h"
#include "editing/unpitched_buffer.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"

namespace {

// The editing's own code for a handle drag.
constexpr int32_t kHandleDragging = 4;

}  // namespace

void installEditingViewWiring() {
    gNoteDrawingHooks.rangeDrag = rangeDragCorners;
    gUnpitchedBufferHooks.invalidateNoteRenders = [] { invalidateNoteRenders(-1, false); };
    gEditingHooks.effectHandleDragState = [] {
        return gInteractionState.load() == kDragEffectHandle ? kHandleDragging : 0;
    };
}
