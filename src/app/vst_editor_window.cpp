// The instrument's editor window: an SDL window of the program whose X11
// window the helper's plug-in view is attached to. Its close ends the
// instrument host; its resizes and display changes reach the view.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>

#include "editing/vsthost.h"
#include "platform/platform.h"

namespace {

// The token is SDL's window ID and not a pointer, so a token whose window is already destroyed
// looks up to null instead of to freed memory. Each function below depends on that null.
SDL_Window* windowOf(uint64_t token) { return SDL_GetWindowFromID(static_cast<Uint32>(token)); }

// The result is the new window's ID, or 0 on failure, which SDL never gives to a window. A width
// or height of zero or less becomes 1.
uint64_t makeEditorWindow(const char16_t* title, int32_t width, int32_t height, bool resizable) {
    const Uint32 flags = static_cast<Uint32>(SDL_WINDOW_SHOWN) | (resizable ? static_cast<Uint32>(SDL_WINDOW_RESIZABLE) : 0u);
    SDL_Window* window = SDL_CreateWindow(utf16ToUtf8(title).c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, std::max(width, 1), std::max(height, 1), flags);
    return window != nullptr ? SDL_GetWindowID(window) : 0;
}

uint64_t nativeEditorWindow(uint64_t token) {
    SDL_Window* window = windowOf(token);
    SDL_SysWMinfo info;
    // SDL reads the version from the struct before filling it, so this has to come before
    // SDL_GetWindowWMInfo.
    SDL_VERSION(&info.version);
    // The window member is read as an X11 one only after the subsystem is known; under Wayland the
    // answer is 0.
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return static_cast<uint64_t>(info.info.x11.window);
}

void closeEditorWindow(uint64_t token) {
    if (SDL_Window* window = windowOf(token); window != nullptr) {
        SDL_DestroyWindow(window);
    }
}

void resizeEditorWindow(uint64_t token, int32_t width, int32_t height) {
    if (SDL_Window* window = windowOf(token); window != nullptr) {
        SDL_SetWindowSize(window, width, height);
    }
}

}  // namespace

void installVstEditorWindow() {
    gVstEditorWindowHooks.makeWindow = makeEditorWindow;
    gVstEditorWindowHooks.nativeWindow = nativeEditorWindow;
    gVstEditorWindowHooks.closeWindow = closeEditorWindow;
    gVstEditorWindowHooks.resizeWindow = resizeEditorWindow;
}

// A window event of the editor's window: true when it was one.
bool vstEditorWindowEvent(const SDL_Event& event) {
    // The host is checked for null before it is asked anything; events of other windows are left
    // to the caller.
    if (event.type != SDL_WINDOWEVENT || gVstHost == nullptr || !gVstHost->editorShown() ||
        static_cast<uint64_t>(event.window.windowID) != gVstHost->editorWindow()) {
        return false;
    }
    switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            vstEditorWindowClosed();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            vstEditorWindowResized(event.window.data1, event.window.data2);
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
            // data1 is the display's index here. 96 dpi counts as scale 1, so 144 dpi gives 1.5; a
            // failed query leaves the view's scale as it was.
            float dpi = 0.0f;
            if (SDL_GetDisplayDPI(event.window.data1, &dpi, nullptr, nullptr) == 0 && dpi > 0.0f) {
                vstEditorScaleChanged(dpi / 96.0f);
            }
            break;
        }
        default:
            break;
    }
    return true;
}
