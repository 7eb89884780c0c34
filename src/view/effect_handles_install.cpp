// The handle overlay behind the seams of the notes layer, the frame painter,
// the document file, the editor input and the pointer drags.
#include "document/document_file.h"
#include "editing/note_clipboard.h"
#include "editing/pointer_drags.h"
#include "editing/selection_ranges.h"
#include "render/frame.h"
#include "view/editor_input.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"

namespace {

// The overlay that claimed the pointer before the handles (the chord labels).
bool (*sNextOverlay)(float time, float pitch, int32_t x, int32_t row) = nullptr;

bool handlesClaimPointer(float time, float pitch, int32_t x, int32_t row) {
    if (hitTestEffectHandles(time, pitch, x, row + 1)) {
        return true;
    }
    return sNextOverlay != nullptr && sNextOverlay(time, pitch, x, row);
}

}  // namespace

void installEffectHandles() {
    gNoteDrawingHooks.drawEffectHandles = drawEffectHandles;
    gNoteDrawingHooks.effectHandlesListed = [] { return gEffectHandleCount != 0; };
    gNoteDrawingHooks.midiLearnActive = [] { return gMidiLearnActive != 0; };
    gRenderFrameHooks.drawEffectHandles = drawEffectHandleTexts;
    gDocumentFileHooks.effectHandlePositions = [](float* first, float* second) {
        *first = gNewEffectLowPitch;
        *second = gNewEffectHighPitch;
    };
    if (gEditorInputHooks.overlayClaimsPointer != handlesClaimPointer) {
        sNextOverlay = gEditorInputHooks.overlayClaimsPointer;
        gEditorInputHooks.overlayClaimsPointer = handlesClaimPointer;
    }
    gPointerDragHooks.finishEffectHandleDrag = [](bool cancel) { dropNeutralHandleEffect(cancel); };
    // Listed handles are the selected envelope that Copy, Paste and Delete act on.
    gEnvelopeSelectedHook = [] { return gEffectHandleCount != 0; };
    gClipboardHooks.copySelectedEnvelope = copyHandleEnvelope;
    gClipboardHooks.pasteEnvelope = [](float) { return pasteHandleEnvelopes(); };
}
