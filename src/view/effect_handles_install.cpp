// The handle overlay behind the seams of the notes layer, the frame painter,
// the document file and the editor input.
#include "document/document_file.h"
#include "render/frame.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"

void installEffectHandles() {
    gNoteDrawingHooks.drawEffectHandles = drawEffectHandles;
    gNoteDrawingHooks.effectHandlesListed = [] { return gEffectHandleCount != 0; };
    gNoteDrawingHooks.midiLearnActive = [] { return gMidiLearnActive != 0; };
    gRenderFrameHooks.drawEffectHandles = drawEffectHandleTexts;
    gDocumentFileHooks.effectHandlePositions = [](float* first, float* second) {
        *first = gNewEffectLowPitch;
        *second = gNewEffectHighPitch;
    };
}
