// DejaVu Sans faces for texts with the flat and sharp signs.
#include <cmath>

#include "render/render.h"
#include "render/render_internal.h"
#include "render/symbol_font.h"

namespace {

RenderFont gSignFonts[2];
bool gSignFontsTried[2] = {false, false};

}  // namespace

RenderFont* musicSignFont(bool bold) {
    const int32_t i = bold ? 1 : 0;
    if (fontIsOpen(gSignFonts[i])) {
        return &gSignFonts[i];
    }
    // A missing device returns before the flag is set, so a call made too early does not use up
    // the one attempt.
    if (gSignFontsTried[i] || gRenderDevice == nullptr) {
        return nullptr;
    }
    gSignFontsTried[i] = true;
    // Rounds to the nearest pixel, halves upwards: at scale 1.5, 19.5 gives 20 and so -20.
    const auto height = -static_cast<int32_t>(std::floor(13.0f * gDisplayScaleY + 0.5f));
    if (!createFont(gSignFonts[i], gRenderDevice, {"DejaVu Sans", height, bold ? 700 : 400, false})) {
        return nullptr;
    }
    return &gSignFonts[i];
}
