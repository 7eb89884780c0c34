// Compositing manager detection through its selection on the window's screen.
#include "platform/sdl/x11_compositor.h"

#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <cstdio>

// Finds out whether a compositing manager runs on a window's screen by asking who owns that
// screen's selection. isWindowComposited takes the X connection and screen from SDL's window data
// and passes them to compositorOwnsScreen, which for screen 0 looks up _NET_WM_CM_S0. A lookup
// that fails on the way gives false.
bool compositorOwnsScreen(Display* display, int screen) {
    if (display == nullptr || screen < 0) {
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screen);
    const Atom selection = XInternAtom(display, name, False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

bool isWindowComposited(SDL_Window* window) {
    if (window == nullptr) {
        return false;
    }
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the record, so it must be set first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0 || attributes.screen == nullptr) {
        return false;
    }
    return compositorOwnsScreen(display, XScreenNumberOfScreen(attributes.screen));
}
