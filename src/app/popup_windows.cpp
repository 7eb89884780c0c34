// The three popup windows (the open menu, its submenu, the popup menu) and
// their input, and the main window's frame hit test: which part of the
// self-drawn frame lies under a point, so that the window system moves and
// resizes the borderless window.
#include "app/app_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// Layout number to device pixels, rounded to nearest with halves away from zero: 5 at scale 1.5 is
// 7.5 and gives 8, and -5 gives -8.
int32_t scaled(int32_t logicalPixels, float scale) {
    return static_cast<int32_t>(std::lround(logicalPixels * scale));
}

// The way back, from device pixels to layout units. Adding 0.5 before the cast rounds coordinates
// from 0 up to nearest: 100 at scale 1.5 is 66.67 and gives 67.
int32_t logicalOf(int32_t device, float scale) { return static_cast<int32_t>(device / scale + 0.5f); }

// Caption buttons are moved in from the corner while maximised, and start
// above the window in full screen (the layout's numbers).
constexpr int32_t kMaximisedButtonInsetRight = 5;
constexpr int32_t kMaximisedButtonInsetTop = 2;
constexpr int32_t kFullScreenButtonRaise = 6;

}  // namespace

// Sorts the point into a row and a column of a three by three grid and looks the code up. The
// point and size are in device pixels; state is 1 normal, 2 maximised, 3 full screen. Caption
// buttons are not considered: a point on them codes as frame, and isOverCaptionButtons answers for
// them separately.
int32_t hitTestMainFrame(int32_t x, int32_t y, int32_t width, int32_t height, int32_t state) {
    const FrameMetrics& frame = kFrameMetrics;
    // Borders only in the normal state: maximised and full-screen windows
    // cannot be resized from their edges.
    const bool normal = state == 1;
    const int32_t border = normal ? scaled(frame.borderWidth, gDisplayScaleX) : 0;
    const int32_t borderY = normal ? scaled(frame.borderWidth, gDisplayScaleY) : 0;
    const int32_t caption = scaled(frame.captionHeight, gDisplayScaleY);
    // The top resize strip is never thinner than the bottom border. Outside the normal state it is
    // 0, so onTopEdge stays false.
    const int32_t topEdge = normal ? std::max(scaled(kSizingFrameThickness, gDisplayScaleY), borderY) : 0;

    enum Row { Top, Middle, Bottom } row = Middle;
    bool onTopEdge = false;
    // Full screen has no caption row, so its points stay in Middle. The caption is tested before
    // the bottom border and wins if a very low window makes them overlap.
    if (state != 3 && y >= 0 && y < caption) {
        row = Top;
        onTopEdge = y < topEdge;
    } else if (y >= height - borderY && y < height) {
        row = Bottom;
    }
    enum Column { Left, Centre, Right } column = Centre;
    // With a border of 4 in a window 800 wide, x 0 to 3 is Left and 796 to 799 is Right. A border
    // of 0 leaves both ranges empty, and points outside the window stay Centre.
    if (x >= 0 && x < border) {
        column = Left;
    } else if (x >= width - border && x < width) {
        column = Right;
    }
    // Indexed by the enumerators above, so their order and the table's must change together. The
    // corner codes at the top cover the caption's whole height, not just the resize strip.
    constexpr int32_t kCodes[3][3] = {{kHitTopLeft, kHitCaption, kHitTopRight},
                                      {kHitLeft, kHitNowhere, kHitRight},
                                      {kHitBottomLeft, kHitBottom, kHitBottomRight}};
    // The table has one code for the middle of the top row; its uppermost strip resizes, and the
    // rest stays caption, which drags the window.
    if (row == Top && column == Centre && onTopEdge) {
        return kHitTop;
    }
    return kCodes[row][column];
}

// The buttons are one block measured back from the right edge, in device pixels. The top bound is
// exclusive: in the normal state y 0 is not over them, y 1 is.
bool isOverCaptionButtons(int32_t x, int32_t y, int32_t width, int32_t state) {
    const FrameMetrics& frame = kFrameMetrics;
    int32_t right = width;
    int32_t top = 0;
    if (state == 2) {
        right -= scaled(kMaximisedButtonInsetRight, gDisplayScaleX);
        top += scaled(kMaximisedButtonInsetTop, gDisplayScaleY);
    } else if (state == 3) {
        top -= scaled(kFullScreenButtonRaise, gDisplayScaleY);
    }
    const int32_t left = right - scaled(frame.buttonWidth * frame.buttonCount, gDisplayScaleX);
    const int32_t bottom = top + scaled(frame.buttonHeight, gDisplayScaleY);
    return x >= left && x < right && y > top && y < bottom;
}

// Codes without a frame part, kHitNowhere among them, become NORMAL, so SDL delivers the pointer
// input to the window as usual.
SDL_HitTestResult hitTestResultOf(int32_t code) {
    switch (code) {
        case kHitCaption: return SDL_HITTEST_DRAGGABLE;
        case kHitLeft: return SDL_HITTEST_RESIZE_LEFT;
        case kHitRight: return SDL_HITTEST_RESIZE_RIGHT;
        case kHitTop: return SDL_HITTEST_RESIZE_TOP;
        case kHitTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case kHitTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case kHitBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case kHitBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case kHitBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        default: return SDL_HITTEST_NORMAL;
    }
}

void popupWindowEvent(int32_t region, const SDL_Event& event) {
    const bool scriptRunning = askHook(gAppScriptingHooks.scriptRunning, false);
    switch (event.type) {
        case SDL_KEYDOWN: {
            const int32_t virtualKey = virtualKeyOfSdlKey(event.key.keysym.sym);
            if (virtualKey == 0) {
                return;
            }
            // A key the running script takes goes no further; one it declines is still dispatched
            // as a command below.
            if (scriptRunning && askHook(gAppScriptingHooks.deferScriptEvent, false, 0x0100u,
                                         static_cast<int64_t>(virtualKey), int64_t{0})) {
                return;
            }
            const int32_t code = translateVirtualKey(virtualKey, modifiersOf(event.key.keysym.mod));
            (void)askHook(gAppViewHooks.dispatchKeyCommand, false, code);
            return;
        }
        case SDL_MOUSEMOTION: {
            const int32_t x = logicalOf(event.motion.x, gDisplayScaleX);
            const int32_t y = logicalOf(event.motion.y, gDisplayScaleY);
            callHook(gAppViewHooks.dragMouseMove, x, y);
            uiHost().setCursor(UiCursor::Arrow);
            callHook(gAppViewHooks.updateHoverReadout, x, y, region);
            return;
        }
        case SDL_WINDOWEVENT:
            // Focus is passed on to the main window, so typing continues there while a popup is
            // up.
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && mainSdlWindow() != nullptr) {
                (void)SDL_SetWindowInputFocus(mainSdlWindow());
                return;
            }
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
                callHook(gAppViewHooks.updateHoverReadout, -1, -1, 3);
            }
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            break;
        default:
            return;
    }
    // The menu windows' class asks for no double clicks: every press is one.
    SDL_MouseButtonEvent button = event.button;
    button.clicks = 1;
    const uint32_t message = mouseMessageOf(button);
    const bool release = message == kMessageLeftUp || message == kMessageRightUp || message == kMessageMiddleUp;
    // A release that ends a drag is not also a click: neither scripts nor menus see it.
    if (release && askHook(gAppViewHooks.dragInProgress, false)) {
        callHook(gAppViewHooks.endDrag);
        return;
    }
    const int32_t x = logicalOf(button.x, gDisplayScaleX);
    const int32_t y = logicalOf(button.y, gDisplayScaleY);
    const int32_t modifiers = modifiersOf(SDL_GetModState());
    // Unlike keys, mouse input is dropped here whatever the script answers. The position is packed
    // with x in the low 16 bits and y above: x 10, y 20 gives 20 * 65536 + 10 = 1310730.
    if (scriptRunning) {
        (void)askHook(gAppScriptingHooks.deferScriptEvent, false, message, int64_t{0},
                      static_cast<int64_t>(static_cast<uint16_t>(x) | static_cast<uint16_t>(y) << 16));
        return;
    }
    if (message == kMessageLeftUp &&
        askHook(gAppScriptingHooks.dispatchMouseToScripts, false, false, 1, false, modifiers)) {
        return;
    }
    switch (message) {
        case kMessageLeftDown:
            callHook(gAppViewHooks.armDrag, x, y, message);
            // Captured so that a release outside the small popup window still arrives here.
            SDL_CaptureMouse(SDL_TRUE);
            break;
        case kMessageLeftUp:
            SDL_CaptureMouse(SDL_FALSE);
            // A drag in progress has returned above, so this ends a press that was armed but never
            // became a drag.
            callHook(gAppViewHooks.endDrag);
            // The menu bar is asked first; the popup menu gets the click only when the bar
            // declines it.
            if (!askHook(gAppPanelHooks.menuBarMouse, false, x, y, false, true, region)) {
                (void)askHook(gAppPanelHooks.popupMenuClick, false, x, y, region);
            }
            return;
        case kMessageRightDown:
        case kMessageMiddleDown:
            break;
        case kMessageRightUp:
            // Over a drop-down: a script's ZelScripts item opens in the editor.
            if (region != 2) {
                (void)askHook(gAppPanelHooks.rightClickMenuItem, false);
            }
            return;
        default:
            return;   // other releases in a popup window do nothing
    }
    // Only presses get this far, as the releases have returned. The vertical coordinate is handed
    // over negated: a press at y 40 is sent as -40.
    callHook(gAppViewHooks.dispatchMouseEvent, region, x, -y, mouseEventFlags(message, modifiers));
}
