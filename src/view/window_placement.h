// The editor view's content extent and the horizontal scroll limit that
// follows from it, kept on every extent change and every resize, so that the
// view scrolled to its end shows the document's end at the note area's right
// edge. Main thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "render/render.h"

// Handles below this stand for windows that do not exist (the older frame's
// slots hold 1 to 4 until a real window is made): the helpers ignore them.
constexpr WindowHandle kPlaceholderWindowLimit = 10;

// The editor view's content extent in scroll pixels (left, top, right, bottom).
struct ViewExtent {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
extern ViewExtent gViewExtent;

// For the main window stores the extent (its bottom is minus negatedBottom)
// and updates the scroll limit; other real windows only update their limit.
void setScrollExtent(WindowHandle window, int32_t left, int32_t negatedBottom, int32_t right, int32_t top);

// The main window's limit: max(0, extent right - width of the note area);
// a scroll position beyond it (rounded half up) is lowered to it.
void updateScrollLimits(WindowHandle window);

// Width the editor view shows of its content: the note area's, logical pixels.
int32_t viewClientWidth();

// The window-info record of the view's input code.
struct WindowInfo {
    int32_t left = 0;            // always 0
    int32_t negativeHeight = 0;  // top minus bottom of the window rectangle
    int32_t width = 0;
    int32_t reserved[2] = {0, 0};
    int32_t scrollX = 0;         // scroll origin x
    int32_t negatedScrollY = 0;  // scroll origin y, negated
    uint32_t flags = 0;          // kWindowInfoVisible
    WindowHandle window = 0;
    ViewExtent extent;           // filled by getWindowInfoWithExtent
};
constexpr uint32_t kWindowInfoVisible = 1u << 16;

// Fills the record from the window's size and visibility; for the main window
// the scroll origin is gScrollX truncated and the vertical scroll negated.
// A handle below 10 only clears the visible bit.
void getViewWindowInfo(WindowHandle window, WindowInfo* info);
// getViewWindowInfo of info->window plus its content extent.
void getWindowInfoWithExtent(WindowInfo* info);
// Asks for a redraw of the record's rectangle (the view redraws whole
// frames): on the main thread, for a visible real window. Returns the
// rectangle in client pixels, shifted by the scroll origin (a pixel wider
// for the main window), or an empty one when nothing was asked.
RenderRect invalidateContentRect(const WindowInfo& info, const RenderRect& rect);

// Sets a real window's title (UTF-16 text); handles below 10 are ignored.
void setWindowTitle(WindowHandle window, const char16_t* text);
// Shows a real window normally, then updateScrollLimits.
void showWindowAndUpdateScrollLimits(WindowHandle window);

// The handle slots of the older frame's three child windows: placeholders 1,
// 2 and 4 (the program never makes those windows).
constexpr int32_t kFrameChildCount = 3;
extern WindowHandle gFrameChildWindows[kFrameChildCount];
// Destroys one of the older frame's child windows and puts its placeholder
// back into its slot; a window in no slot, or a placeholder, is left alone.
void destroyFrameChild(WindowHandle window);
// The focus window (0 none) with the other fields zero and the flags -1.
void getFocusWindowInfo(WindowInfo* info);

// The view's announcements, empty here.
void scrollHook(WindowHandle window, int32_t position);
int32_t refreshWindowHook(WindowHandle window);
void statusTextHook(int32_t stringId);
// Sets each output to 0x40000000; returns 0.
int32_t unlimitedScrollRange(int32_t* first, int32_t* second, int32_t* third);
