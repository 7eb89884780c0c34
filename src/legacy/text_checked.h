// Text output and measuring of the older modules with a 64-bit character
// count: a count that is negative, 2^31 or more, or past the text's end is
// refused (false) rather than handed to the renderer.
#pragma once

#include <cstdint>

#include "render/render.h"

// Draws count characters of the text with its top-left at (x, y), physical pixels.
bool textOutChecked(RenderFont* font, int32_t x, int32_t y, const char16_t* text, int64_t count, uint32_t colour);
// Width and height of count characters of the text, logical pixels.
bool textExtentChecked(RenderFont* font, const char16_t* text, int64_t count, int32_t* width, int32_t* height);
