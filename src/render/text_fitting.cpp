// Measuring a text and shortening it with an ellipsis until it fits, and the
// document hooks the renderer installs (the background texture and the panel
// font's measure). Measuring may run on any thread: it needs only the font's
// metrics, which each font keeps under its own lock.
#include <cmath>

#include "render/render_internal.h"

namespace {

constexpr char16_t kEllipsis = 0x2026;
// The document's own estimate of a text's width when no font exists yet.
constexpr int32_t kPixelsPerUnitWithoutFont = 7;

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The single-line width in physical pixels, measured under gDisplayMutex.
int32_t physicalLineWidth(RenderFont* font, const char16_t* text) {
    lockDisplayMutex(kWaitForever);
    RenderRect rect{0, 0, 0, 0};
    if (!gDeviceLost && !gDrawingStopped) {
        drawTextPhysical(font, text, &rect, DT_CALCRECT | DT_SINGLELINE, 0);
    }
    unlockDisplayMutex();
    return rect.right - rect.left;
}

// Width of a text in the panel font (font kind 2).
int32_t panelTextWidth(const char16_t* text) {
    RenderFont* font = fontByKind(2);
    if (font == nullptr) {
        return static_cast<int32_t>(wideLength(text)) * kPixelsPerUnitWithoutFont;
    }
    int32_t width = 0;
    int32_t height = 0;
    measureText(font, text, &width, &height, 0, false);
    return width;
}

}  // namespace

void measureText(RenderFont* font, const char16_t* text, int32_t* width, int32_t* height, int32_t wrapWidth,
                 bool takeLock) {
    if (takeLock) {
        lockDisplayMutex(kWaitForever);
    }
    RenderRect rect{0, 0, wrapWidth, 0};
    if (!gDeviceLost && !gDrawingStopped) {
        drawTextScaled(font, text, &rect, DT_CALCRECT | (wrapWidth != 0 ? DT_WORDBREAK : DT_SINGLELINE), 0);
    }
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    if (takeLock) {
        unlockDisplayMutex();
    }
}

int32_t fitTextWithEllipsis(RenderFont* font, char16_t* text, int32_t maxWidth) {
    // Compared in physical pixels: a width rounded back to logical ones could
    // pass a text up to half a logical pixel wider than its box.
    const auto limit = static_cast<int32_t>(std::floor(static_cast<float>(maxWidth) * gDisplayScaleX));
    if (text == nullptr || limit >= physicalLineWidth(font, text)) {
        return -1;
    }
    for (int32_t i = static_cast<int32_t>(wideLength(text)) - 1; i >= 0; --i) {
        // The ellipsis replaces whole characters: never the second half of a pair.
        if (isLowSurrogate(text[i]) && i > 0 && isHighSurrogate(text[i - 1])) {
            continue;
        }
        text[i] = kEllipsis;
        text[i + 1] = 0;
        if (limit >= physicalLineWidth(font, text)) {
            return i;
        }
    }
    return -1;
}

void installRenderDocumentHooks() {
    gZelAppHooks.recreateBackgroundTexture = recreateBackgroundTexture;
    gZelAppHooks.releaseBackgroundTexture = releaseBackgroundTexture;
    gZelAppHooks.measureText = panelTextWidth;
}
