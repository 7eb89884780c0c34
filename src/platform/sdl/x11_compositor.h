// Whether a compositing manager draws a window's screen: under X11 it owns
// the selection _NET_WM_CM_S<screen number>. Only then does a window's
// opacity change what the screen shows. Main thread.
#pragma once

#include <SDL.h>

// Xlib's Display, declared here so that callers need not include Xlib.
struct _XDisplay;

// The owner of _NET_WM_CM_S<screen> on that connection; false without one.
bool compositorOwnsScreen(_XDisplay* display, int screen);
// For an SDL window: false on a video driver other than X11 (nothing to
// ask), or when the window's screen has no compositing manager.
bool isWindowComposited(SDL_Window* window);
