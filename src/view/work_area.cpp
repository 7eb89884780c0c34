// Work areas of the displays (see work_area.h).

#include "view/work_area.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "view/window_placement.h"

namespace {

RenderRect rectOf(const SDL_Rect& r) { return RenderRect{r.x, r.y, r.x + r.w, r.y + r.h}; }

// Squared distance from a point to a rectangle (0 inside).
int64_t distanceSquared(const RenderRect& r, int32_t x, int32_t y) {
    const int64_t dx = x < r.left ? r.left - x : (x >= r.right ? x - r.right + 1 : 0);
    const int64_t dy = y < r.top ? r.top - y : (y >= r.bottom ? y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

bool displayArea(int32_t index, RenderRect* out, bool whole) {
    SDL_Rect area{};
    const int failed = whole ? SDL_GetDisplayBounds(index, &area) : SDL_GetDisplayUsableBounds(index, &area);
    if (failed != 0) {
        return false;
    }
    *out = rectOf(area);
    return true;
}

bool areaAtPoint(int32_t x, int32_t y, RenderRect* out, bool whole) {
    const int count = SDL_GetNumVideoDisplays();
    std::vector<RenderRect> displays;
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        displays.push_back(SDL_GetDisplayBounds(i, &bounds) == 0 ? rectOf(bounds) : RenderRect{0, 0, 0, 0});
    }
    const int32_t index = nearestDisplayIndex(displays.data(), static_cast<int32_t>(displays.size()), x, y);
    return index >= 0 && displayArea(index, out, whole);
}

}  // namespace

int32_t nearestDisplayIndex(const RenderRect* displays, int32_t count, int32_t x, int32_t y) {
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (displays[i].right <= displays[i].left || displays[i].bottom <= displays[i].top) {
            continue;
        }
        const int64_t d = distanceSquared(displays[i], x, y);
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool workAreaOfRect(const RenderRect& rect, RenderRect* out, bool whole) {
    if (out == nullptr) {
        return false;
    }
    return areaAtPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2, out, whole);
}

bool workAreaRect(WindowHandle window, RenderRect* out, bool whole) {
    if (out == nullptr) {
        return false;
    }
    if (window < kPlaceholderWindowLimit) {
        return displayArea(0, out, whole);
    }
    auto* sdlWindow = reinterpret_cast<SDL_Window*>(window);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    SDL_GetWindowSize(sdlWindow, &w, &h);
    return workAreaOfRect(RenderRect{x, y, x + w, y + h}, out, whole);
}
