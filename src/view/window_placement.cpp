// The view's content extent and scroll limit (see window_placement.h).

#include "view/window_placement.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "utils/utils.h"
#include "view/view.h"

ViewExtent gViewExtent;

int32_t viewClientWidth() { return std::max(0, noteAreaRect().right - viewLeftEdge()); }

void setScrollExtent(WindowHandle window, int32_t left, int32_t negatedBottom, int32_t right, int32_t top) {
    if (window < kPlaceholderWindowLimit) {
        return;
    }
    if (window == gMainWindow) {
        gViewExtent = ViewExtent{left, top, right, -negatedBottom};
    }
    updateScrollLimits(window);
}

void updateScrollLimits(WindowHandle window) {
    if (window < kPlaceholderWindowLimit || window != gMainWindow) {
        return;
    }
    const int32_t limit = std::max(0, gViewExtent.right - viewClientWidth());
    const double rounded = std::floor(double{gScrollX} + 0.5);
    if (rounded > limit) {
        gScrollX = static_cast<float>(limit);
        storeZelScrollTime(gScrollX);
    }
    gScrollXMax = limit;
}

void getViewWindowInfo(WindowHandle window, WindowInfo* info) {
    if (info == nullptr) {
        return;
    }
    if (window < kPlaceholderWindowLimit) {
        info->flags &= ~kWindowInfoVisible;
        return;
    }
    auto* sdlWindow = reinterpret_cast<SDL_Window*>(window);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(sdlWindow, &width, &height);
    const bool visible = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_SHOWN) != 0 &&
                         (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MINIMIZED) == 0;
    info->window = window;
    info->left = 0;
    info->negativeHeight = -height;
    info->width = width;
    info->reserved[0] = 0;
    info->reserved[1] = 0;
    info->scrollX = window == gMainWindow ? static_cast<int32_t>(gScrollX) : 0;
    info->negatedScrollY = window == gMainWindow ? -gViewState.verticalScroll[0] : 0;
    info->flags = visible ? (info->flags | kWindowInfoVisible) : (info->flags & ~kWindowInfoVisible);
}

void getWindowInfoWithExtent(WindowInfo* info) {
    if (info == nullptr) {
        return;
    }
    getViewWindowInfo(info->window, info);
    if (info->window == gMainWindow && info->window >= kPlaceholderWindowLimit) {
        info->extent = gViewExtent;
    }
}

RenderRect invalidateContentRect(const WindowInfo& info, const RenderRect& rect) {
    if (!isMainThread() || info.window < kPlaceholderWindowLimit || (info.flags & kWindowInfoVisible) == 0) {
        return RenderRect{0, 0, 0, 0};
    }
    const int32_t wider = info.window == gMainWindow ? 1 : 0;
    const RenderRect shifted{rect.left - info.scrollX, rect.top + info.negatedScrollY,
                             rect.right - info.scrollX + wider, rect.bottom + info.negatedScrollY};
    redrawMainWindow();
    return shifted;
}

void setWindowTitle(WindowHandle window, const char16_t* text) {
    if (window < kPlaceholderWindowLimit || text == nullptr) {
        return;
    }
    SDL_SetWindowTitle(reinterpret_cast<SDL_Window*>(window), utf16ToUtf8(text).c_str());
}

void showWindowAndUpdateScrollLimits(WindowHandle window) {
    if (window < kPlaceholderWindowLimit) {
        return;
    }
    SDL_ShowWindow(reinterpret_cast<SDL_Window*>(window));
    updateScrollLimits(window);
}

namespace {
constexpr WindowHandle kFrameChildPlaceholders[kFrameChildCount] = {1, 2, 4};
}  // namespace

WindowHandle gFrameChildWindows[kFrameChildCount] = {1, 2, 4};

void destroyFrameChild(WindowHandle window) {
    if (window < kPlaceholderWindowLimit) {
        return;
    }
    bool found = false;
    for (int32_t i = 0; i < kFrameChildCount; ++i) {
        if (gFrameChildWindows[i] == window) {
            gFrameChildWindows[i] = kFrameChildPlaceholders[i];
            found = true;
        }
    }
    if (found) {
        SDL_DestroyWindow(reinterpret_cast<SDL_Window*>(window));
    }
}

void getFocusWindowInfo(WindowInfo* info) {
    if (info == nullptr) {
        return;
    }
    *info = WindowInfo{};
    info->window = reinterpret_cast<WindowHandle>(SDL_GetKeyboardFocus());
    info->flags = ~0u;
}

void scrollHook(WindowHandle, int32_t) {}

int32_t refreshWindowHook(WindowHandle) { return 0; }

void statusTextHook(int32_t) {}

int32_t unlimitedScrollRange(int32_t* first, int32_t* second, int32_t* third) {
    for (int32_t* out : {first, second, third}) {
        if (out != nullptr) {
            *out = 0x40000000;
        }
    }
    return 0;
}
