// The scale strip's text from the current document's scale map.
#include "editing/scale_map.h"
#include "view/note_drawing.h"
#include "view/scale_strip.h"

namespace {

char16_t gStripText[64];

const char16_t* stripText(float time, uint32_t* colour) {
    (void)scaleNameAt(gStripText, 64, time, -1, kAnyLayer, colour);
    return gStripText[0] != 0 ? gStripText : nullptr;
}

}  // namespace

void installScaleStripHooks() {
    gNoteDrawingHooks.scaleNameAt = stripText;
    gNoteDrawingHooks.scaleEntryAppliesToSelection = [](int32_t entry) {
        return scaleEntryAppliesToSelection(entry, -1);
    };
}
