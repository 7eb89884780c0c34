// platform_sdl's own connection to the X server, shared by the key state and
// the bell.
#pragma once

#include <X11/Xlib.h>

// The X server SDL draws on, opened on first use; nullptr when SDL does not
// use X11 or the server cannot be reached. Main thread.
Display* sdlXDisplay();
// Closes it (when SDL ends); the next use opens it again.
void closeSdlXDisplay();
