// The scale strip's text and the selection rule of scale entries for the
// view's drawing (gNoteDrawingHooks.scaleNameAt, .scaleEntryAppliesToSelection).
// Owns the strip's text buffer. Drawing thread.
// Uses: editing (scale_map.h).
#pragma once

void installScaleStripHooks();
