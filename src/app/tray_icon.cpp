// The notification-area icon that an activation by the input assistant shows
// before the program closes, and the program's own icon, drawn here.
// Owns the icon's shown-once mark.
#include "app/app_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int32_t kTrayIconSize = 32;
constexpr int32_t kTooltipString = 10467;
constexpr const char16_t* kIconTitle = u"Zelt";

// Tried once per run, shown or not.
bool gTrayIconTried = false;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kBackground = {0x2B, 0x4F, 0x9E};
constexpr Colour kLines = {0xFF, 0xFF, 0xFF};

// Coverage of a pixel by a disc, for a soft edge.
float discCoverage(float x, float y, float centre, float radius) {
    const float distance = std::hypot(x - centre, y - centre);
    return std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
}

}  // namespace

// A blue disc with three white lines of falling length: a note's harmonics.
StatusIconImage programIcon(int32_t size) {
    StatusIconImage image;
    image.width = size;
    image.height = size;
    image.argb.resize(static_cast<size_t>(size) * size * 4);
    const float centre = size / 2.0f;
    const float radius = size / 2.0f - 0.5f;
    const float lineHeight = std::max(1.0f, size / 10.0f);
    const float lineLeft = size * 0.25f;
    const float lineLengths[3] = {size * 0.5f, size * 0.36f, size * 0.22f};
    const float lineTops[3] = {size * 0.3f, size * 0.46f, size * 0.62f};
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const float px = x + 0.5f;
            const float py = y + 0.5f;
            const float alpha = discCoverage(px, py, centre, radius);
            bool line = false;
            for (int i = 0; i < 3; ++i) {
                line = line || (px >= lineLeft && px < lineLeft + lineLengths[i] && py >= lineTops[i] &&
                                py < lineTops[i] + lineHeight);
            }
            const Colour colour = line ? kLines : kBackground;
            uint8_t* pixel = &image.argb[(static_cast<size_t>(y) * size + x) * 4];
            pixel[0] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
            pixel[1] = colour.r;
            pixel[2] = colour.g;
            pixel[3] = colour.b;
        }
    }
    return image;
}

void showTrayIcon() {
    if (gTrayIconTried) {
        return;
    }
    gTrayIconTried = true;
    char16_t tooltip[128];
    loadResourceString(kTooltipString, tooltip, 128);
    std::string problem;
    if (!showStatusIcon(programIcon(kTrayIconSize), kIconTitle, tooltip, &problem)) {
        std::fprintf(stderr, "zelt: no notification-area icon: %s\n", problem.c_str());
        return;
    }
    updateTrayIcon();
}

void updateTrayIcon() {
    if (!isStatusIconShown()) {
        return;
    }
    char16_t tooltip[128];
    loadResourceString(kTooltipString, tooltip, 128);
    setStatusIconTooltip(tooltip);
}

void resetTrayIcon() {
    removeStatusIcon();
    gTrayIconTried = false;
}
