// Faces for texts with musical signs (the flat and sharp signs, U+266D and
// U+266F), which the interface faces lack: DejaVu Sans in the menu size,
// regular and bold, made on the current device at first use.
// Owns its two font slots (for the whole run). Drawing thread.
// Uses: render.
#pragma once

class RenderFont;

// The regular or bold sign face, nullptr when it cannot be made.
RenderFont* musicSignFont(bool bold);
