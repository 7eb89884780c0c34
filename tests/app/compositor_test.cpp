// Compositing manager detection: the owner of _NET_WM_CM_S<screen> on a real
// X server (a stand-in manager claims the selection), and an SDL window on a
// driver without one.
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/sdl/x11_compositor.h"

// Last: Xlib's macros (None, Status) would trip our headers.
#include <X11/Xlib.h>

namespace {

// A window of its own connection that claims a selection while it lives.
class StandInManager {
public:
    StandInManager(Display* display, const char* selection) : mDisplay(display) {
        mWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, selection, False), mWindow, CurrentTime);
        XSync(display, False);
    }
    ~StandInManager() {
        XDestroyWindow(mDisplay, mWindow);
        XSync(mDisplay, False);
    }
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

private:
    Display* mDisplay;
    Window mWindow = 0;
};

}  // namespace

TEST(Compositor, TheOwnerOfTheScreensSelectionIsTheCompositingManager) {
    Display* manager = XOpenDisplay(nullptr);
    if (manager == nullptr) {
        GTEST_SKIP() << "SKIPPED: no X server (the ctest entry runs this under xvfb-run)";
    }
    Display* asker = XOpenDisplay(nullptr);
    ASSERT_NE(asker, nullptr);
    const int screen = DefaultScreen(asker);
    EXPECT_FALSE(compositorOwnsScreen(asker, screen));
    {
        // Another screen's manager does not draw this one.
        StandInManager other(manager, screen == 0 ? "_NET_WM_CM_S1" : "_NET_WM_CM_S0");
        EXPECT_FALSE(compositorOwnsScreen(asker, screen));
        StandInManager own(manager, screen == 0 ? "_NET_WM_CM_S0" : "_NET_WM_CM_S1");
        EXPECT_TRUE(compositorOwnsScreen(asker, screen));
    }
    // The manager's window is gone, and its selection with it.
    EXPECT_FALSE(compositorOwnsScreen(asker, screen));
    EXPECT_FALSE(compositorOwnsScreen(nullptr, screen));
    XCloseDisplay(asker);
    XCloseDisplay(manager);
}

TEST(Compositor, AWindowOfADriverWithoutXHasNone) {
    EXPECT_FALSE(isWindowComposited(nullptr));
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(isWindowComposited(window));
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
