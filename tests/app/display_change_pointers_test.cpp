// A display change makes the pointers again, at the new display's scale.
#include "app_test_support.h"
#include "legacy/mdi_frame.h"

namespace {

int gPointerLoads = 0;

class DisplayChangePointers : public ShellTest {};

}  // namespace

TEST_F(DisplayChangePointers, ADisplayChangeLoadsThePointersAgain) {
    SdlSession sdl;
    createMainWindow();
    SDL_Window* window = mainSdlWindow();
    ASSERT_NE(window, nullptr);
    // The whole hook table is saved, to be put back at the end.
    const MdiFrameHooks before = gMdiFrameHooks;
    gPointerLoads = 0;
    // Replaced only after the window exists, so pointer loads during its creation are not counted.
    gMdiFrameHooks.loadCursors = [] { ++gPointerLoads; };
    SDL_Event change{};
    change.type = SDL_WINDOWEVENT;
    // The event carries the main window's own ID, as SDL would send it.
    change.window.windowID = SDL_GetWindowID(window);
    change.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    dispatchEvent(change);
    EXPECT_EQ(gPointerLoads, 1);
    gMdiFrameHooks = before;
}
