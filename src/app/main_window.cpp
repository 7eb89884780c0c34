// The main window: one borderless SDL window that draws its own frame and
// answers the window system's hit tests from hitTestMainFrame, placed over
// the work area less kWorkAreaInset; its window events (size, state, focus,
// close, exposure), timer 0, the drops, and the plain background that shows
// until a renderer draws the frame.
// Owns the main window, timer 0, gWindowState and the
// background's dirty mark; sets the renderer's gDisplayScaleX/Y.
#include "app/app_internal.h"
#include "legacy/mdi_frame.h"
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int32_t gWindowState = 1;
bool gCompositionOff = false;

namespace {

constexpr uint32_t kTimerPeriodMilliseconds = 10;
// Timer 0's period while nothing needs its full pace (loopNeedsTimer): the
// idle jobs still run four times a second.
constexpr uint32_t kRestingTimerPeriodMilliseconds = kLoopWaitMilliseconds;
// The plain background until the renderer draws (0xRRGGBB).
constexpr uint32_t kBackgroundColour = 0x1E2127;
constexpr int32_t kWindowIconSize = 64;
constexpr int32_t kPopupRegionCount = 3;

SDL_Window* gWindow = nullptr;
SDL_Window* gPopups[kPopupRegionCount] = {};
bool gPopupsPending = false;
// Timer 0 ticks from the main loop's own wait: an SDL timer thread would
// wake the loop through the X server at every tick, which alone costs more
// than the idle program may.
bool gTimerRunning = false;
int64_t gNextTimerTick = 0;        // steady milliseconds
bool gTimerPending = false;        // one tick at a time in the queue, as WM_TIMER is coalesced
bool gRendererCreated = false;
// The state a minimised window returns to.
int32_t gStateBeforeMinimise = 1;
std::atomic<bool> gBackgroundDirty{true};
std::atomic<int32_t> gPaintedFrames{0};
// The files of the drop in progress.
std::vector<std::u16string> gDropPaths;

SDL_HitTestResult hitTestCallback(SDL_Window* window, const SDL_Point* point, void*) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (isOverCaptionButtons(point->x, point->y, width, gWindowState)) {
        return SDL_HITTEST_NORMAL;
    }
    return hitTestResultOf(hitTestMainFrame(point->x, point->y, width, height, gWindowState));
}

void setWindowIcon(SDL_Window* window) {
    StatusIconImage icon = programIcon(kWindowIconSize);
    // The icon's bytes are A, R, G, B in memory: SDL's ARGB32 byte order.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon.argb.data(), icon.width, icon.height, 32,
                                                              icon.width * 4, SDL_PIXELFORMAT_ARGB32);
    if (surface != nullptr) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
}

void applyDisplayScale() {
    const float scale = displayScaleOfWindow(gWindow);
    gDisplayScaleX = scale;
    gDisplayScaleY = scale;
}

// A failed renderer or popup window ends the program through the quit.
void abandonStartUp(bool showMessage) {
    gStartupDone = true;
    gDrawingStopped = true;
    SDL_HideWindow(gWindow);
    callHook(gAppRenderHooks.releaseRenderer);
    gRendererCreated = false;
    if (showMessage) {
        showMessageBoxRes(0, 11595);
    }
    postQuit();
}

// The flags a window that gets a renderer is made with. SDL's GL renderer
// wants an OpenGL window asking for its context version: a window made
// without them is destroyed and made again when the renderer comes. Another
// driver the user chose keeps plain windows.
uint32_t rendererWindowFlags() {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (gAppRenderHooks.createRenderer == nullptr || (driver != nullptr && SDL_strcasecmp(driver, "opengl") != 0)) {
        return 0;
    }
    (void)SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    (void)SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    (void)SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    return SDL_WINDOW_OPENGL;
}

// A window for a renderer; without OpenGL when it cannot be had (the renderer
// then falls back as before).
SDL_Window* createRendererWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint32_t flags) {
    const uint32_t graphics = rendererWindowFlags();
    if (graphics != 0) {
        if (SDL_Window* window = SDL_CreateWindow(title, x, y, width, height, flags | graphics)) {
            return window;
        }
    }
    return SDL_CreateWindow(title, x, y, width, height, flags);
}

bool createPopupWindows() {
    for (int32_t region = 0; region < kPopupRegionCount; ++region) {
        gPopups[region] = createRendererWindow("", 0, 0, 1, 1,
                                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU |
                                                   SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
        if (gPopups[region] == nullptr || !askHook(gAppRenderHooks.createMenuWindow, true, region, gPopups[region])) {
            return false;
        }
    }
    return true;
}

void closeMenus() {
    (void)askHook(gAppPanelHooks.closeMenus, false, false);
    (void)askHook(gAppPanelHooks.closePopupMenu, false);
}

}  // namespace

SDL_Window* mainSdlWindow() { return gWindow; }

SDL_Window* popupSdlWindow(int32_t region) {
    return region >= 0 && region < kPopupRegionCount ? gPopups[region] : nullptr;
}

bool isMainWindowId(uint32_t windowId) {
    return gWindow != nullptr && windowId != 0 && SDL_GetWindowID(gWindow) == windowId;
}

int32_t popupRegionOfWindowId(uint32_t windowId) {
    for (int32_t region = 0; region < kPopupRegionCount; ++region) {
        if (gPopups[region] != nullptr && windowId != 0 && SDL_GetWindowID(gPopups[region]) == windowId) {
            return region;
        }
    }
    return -1;
}

void createMainWindow(bool show, bool popupsLater) {
    if (gWindow != nullptr) {
        return;
    }
    gCompositionOff = false;
    if (gAppRenderHooks.createRenderer == nullptr) {
        // The plain background is a software surface: no GL context for it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    SDL_Rect area{0, 0, kMinWindowWidth + 2 * kWorkAreaInset, kMinWindowHeight + 2 * kWorkAreaInset};
    (void)SDL_GetDisplayUsableBounds(0, &area);
    gWindow = createRendererWindow("Zelt", area.x + kWorkAreaInset, area.y + kWorkAreaInset,
                                   std::max(1, area.w - 2 * kWorkAreaInset), std::max(1, area.h - 2 * kWorkAreaInset),
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
    if (gWindow == nullptr) {
        std::fprintf(stderr, "zelt: the main window could not be made: %s\n", SDL_GetError());
        gStartupDone = true;
        showMessageBoxRes(0, 11595);
        postQuit();
        return;
    }
    setWindowIcon(gWindow);
    SDL_SetWindowMinimumSize(gWindow, kMinWindowWidth, kMinWindowHeight);
    (void)SDL_SetWindowHitTest(gWindow, hitTestCallback, nullptr);
    applyDisplayScale();
    gFrameCompositionOff = gCompositionOff;
    if (gWindowSeam.windowRect == nullptr) {
        gWindowSeam = sdlWindowSeam();
    }
    // The saved placement is where a restore returns to.
    const WindowPlacementRecord& placement = gShellSettings.mainWindowPlacement;
    if (placement.length != 0 && placement.normalRight - placement.normalLeft >= kMinWindowWidth &&
        placement.normalBottom - placement.normalTop >= kMinWindowHeight) {
        gSavedNormalRect = RenderRect{placement.normalLeft, placement.normalTop, placement.normalRight,
                                      placement.normalBottom};
    } else {
        (void)gWindowSeam.windowRect(&gSavedNormalRect);
    }
    setWindowState(1);
    gDrawOnMainThread = false;
    gMainWindow = reinterpret_cast<WindowHandle>(gWindow);
    gOwnerWindow = gMainWindow;
    sdlUiHost().setMainWindow(gWindow);
    setSdlWaitWindow(gWindow);
    markBackgroundDirty();
    if (show) {
        showMainWindow();
    } else {
        // Popup windows are shown without taking the focus from the main window.
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    }

    if (!askHook(gAppRenderHooks.createRenderer, true, gWindow)) {
        abandonStartUp(true);
        return;
    }
    gRendererCreated = true;
    gPopupsPending = true;
    if (!popupsLater) {
        createPendingPopupWindows();
        if (!gRendererCreated) {
            return;
        }
    }
    gTimerPending = false;
    gTimerRunning = true;
    gNextTimerTick = steadyMillisecondsSinceStart() + kTimerPeriodMilliseconds;
    callHook(gAppViewHooks.applySavedViewModes);
}

void createPendingPopupWindows() {
    if (!gPopupsPending || !gRendererCreated) {
        return;
    }
    gPopupsPending = false;
    if (!createPopupWindows()) {
        abandonStartUp(true);
    }
}

void showMainWindow() {
    if (gWindow == nullptr || (SDL_GetWindowFlags(gWindow) & SDL_WINDOW_SHOWN) != 0) {
        return;
    }
    // The main window takes the focus; popup windows are shown without it.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
    SDL_ShowWindow(gWindow);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
}

void destroyMainWindow() {
    gTimerRunning = false;
    gPopupsPending = false;
    if (gRendererCreated) {
        callHook(gAppRenderHooks.releaseRenderer);
        gRendererCreated = false;
    }
    for (SDL_Window*& popup : gPopups) {
        if (popup != nullptr) {
            SDL_DestroyWindow(popup);
            popup = nullptr;
        }
    }
    if (gWindow != nullptr) {
        sdlUiHost().setMainWindow(nullptr);
        setSdlWaitWindow(nullptr);
        SDL_DestroyWindow(gWindow);
        gWindow = nullptr;
    }
    gMainWindow = 0;
    gOwnerWindow = 0;
}

int32_t millisecondsUntilTimerTick() {
    if (!gTimerRunning) {
        return kLoopWaitMilliseconds;
    }
    const int64_t now = steadyMillisecondsSinceStart();
    if (gNextTimerTick > now + kTimerPeriodMilliseconds && loopNeedsTimer()) {
        gNextTimerTick = now + kTimerPeriodMilliseconds;   // back to the full pace at once
    }
    const int64_t left = gNextTimerTick - now;
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, kLoopWaitMilliseconds));
}

bool queueDueTimerTick() {
    const int64_t now = steadyMillisecondsSinceStart();
    if (!gTimerRunning || now < gNextTimerTick) {
        return false;
    }
    // Ticks missed while the loop was busy are not made up.
    const uint32_t period = loopNeedsTimer() ? kTimerPeriodMilliseconds : kRestingTimerPeriodMilliseconds;
    gNextTimerTick = std::max(gNextTimerTick + period, now + 1);
    if (!gTimerPending) {
        SDL_Event event{};
        event.type = gAppEvents.timer;
        gTimerPending = SDL_PushEvent(&event) > 0;
    }
    return true;
}

void markBackgroundDirty() { gBackgroundDirty = true; }

void paintPlainBackground(SDL_Window* window) {
    if (window == nullptr || !gBackgroundDirty.exchange(false)) {
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        return;
    }
    const Uint32 colour = SDL_MapRGB(surface->format, (kBackgroundColour >> 16) & 0xFF,
                                     (kBackgroundColour >> 8) & 0xFF, kBackgroundColour & 0xFF);
    (void)SDL_FillRect(surface, nullptr, colour);
    if (SDL_UpdateWindowSurface(window) == 0) {
        ++gPaintedFrames;
    }
}

int32_t paintedFrameCount() { return gPaintedFrames.load(); }

void redrawRegion(bool scriptContext, bool displayThread, int32_t region) {
    if (gAppRenderHooks.redrawRegion != nullptr) {
        gAppRenderHooks.redrawRegion(scriptContext, displayThread, region);
    } else if (!gDrawingStopped.load() && gAppRenderHooks.createRenderer == nullptr) {
        // A window with a renderer is never painted through its surface.
        paintPlainBackground(gWindow);
    }
}

bool isDisplayThreadDrawing() { return askHook(gAppRenderHooks.isDisplayThreadDrawing, false); }

void noteUserActivity(bool weak) { callHook(gAppRenderHooks.noteUserActivity, weak); }

void updateViewScrollExtent() {
    const int32_t track = resolveTrack(-1);
    const double length = track >= 0 ? frameTime(static_cast<uint32_t>(trackFrameCount(track)), track) : 0.0;
    const auto extent = static_cast<int32_t>(std::lround(length * gTimeZoom * 32.0));
    if (gAppViewHooks.setScrollExtent != nullptr) {
        gAppViewHooks.setScrollExtent(extent);
    } else {
        gScrollXMax = std::max(0, extent);
    }
}

void mainWindowEvent(const SDL_Event& event) {
    if (gAppEvents.timer != 0 && event.type == gAppEvents.timer) {
        gTimerPending = false;
        mainWindowTimer();
        return;
    }
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            mainWindowKey(event.key);
            return;
        case SDL_TEXTINPUT:
            mainWindowText(event.text);
            return;
        case SDL_MOUSEMOTION:
            mainWindowMouseMove(event.motion);
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            mainWindowMouseButton(event.button);
            return;
        case SDL_MOUSEWHEEL:
            mainWindowWheel(event.wheel);
            return;
        case SDL_WINDOWEVENT:
            break;
        default:
            return;
    }
    switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            markBackgroundDirty();
            break;
        case SDL_WINDOWEVENT_MOVED:
            closeMenus();
            callHook(gAppScriptingHooks.reanchorScriptWindows);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            closeMenus();
            gDrawOnMainThread = true;
            noteUserActivity(false);
            markBackgroundDirty();
            redrawRegion(false, false, 3);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (gWindowState != 0) {
                gStateBeforeMinimise = gWindowState;
            }
            setWindowState(0);
            callHook(gAppScriptingHooks.restackWindows, false);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            // The window manager maximised it: the state follows.
            setWindowState(2);
            markBackgroundDirty();
            redrawRegion(false, false, 3);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            setWindowState(gWindowState == 0 ? gStateBeforeMinimise : (isFullScreenPlacement() ? 3 : 1));
            callHook(gAppScriptingHooks.restackWindows, true);
            markBackgroundDirty();
            redrawRegion(false, false, 3);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            onWindowActivated(true);
            onEditorFocusGained();
            callHook(gAppAudioHooks.selectAsioDriver);
            callHook(gAppScriptingHooks.keepScriptWindowsAbove, false);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            onEditorFocusLost();
            if (!askHook(gAppAudioHooks.isPlaying, false)) {
                callHook(gAppAudioHooks.releaseAsioDriver);
            }
            callHook(gAppScriptingHooks.keepScriptWindowsAbove, false);
            // The menu windows never take the focus from the main window: a
            // focus that went to one of them (a desktop without a window
            // manager) leaves the menus open and comes back.
            if (popupRegionOfWindowId(SDL_GetWindowID(SDL_GetKeyboardFocus())) < 0) {
                closeMenus();
            }
            break;
        case SDL_WINDOWEVENT_LEAVE:
            mainWindowPointerLeft();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            (void)requestClose();
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            applyDisplayScale();
            reloadCursors();
            break;
        default:
            break;
    }
}

void dropEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_DROPBEGIN:
            gDropPaths.clear();
            break;
        case SDL_DROPFILE:
            if (event.drop.file != nullptr) {
                gDropPaths.push_back(utf8ToUtf16(event.drop.file));
            }
            break;
        case SDL_DROPCOMPLETE: {
            std::vector<std::u16string> paths;
            paths.swap(gDropPaths);
            if (!paths.empty() && isMainWindowId(event.drop.windowID)) {
                (void)handleDroppedFiles(paths);
            }
            break;
        }
        default:
            break;
    }
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) {
        SDL_free(event.drop.file);
    }
}

bool handleDroppedFiles(const std::vector<std::u16string>& paths) {
    // The client area is the whole window, so every drop lands inside it.
    bool anyAccepted = false;
    for (const std::u16string& path : paths) {
        bool accepted = false;
        bool full = false;
        acceptDroppedFile(path.c_str(), &accepted, &full);
        anyAccepted = anyAccepted || accepted;
        if (full) {
            break;
        }
    }
    if (paths.size() > 1) {
        gOpeningSeveralFiles = true;
    }
    if (gWindow != nullptr) {
        SDL_RaiseWindow(gWindow);
    }
    processOpenQueue(false);
    return anyAccepted;
}
