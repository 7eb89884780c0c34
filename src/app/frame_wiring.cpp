// The renderer's display thread, painter and transitions wired into the
// shell: the app's render hooks, the Zel hooks of the transitions, the
// frame's hooks into the shell (progress line, window state, scripts), the
// SDL window seam of the window states, and the Zel writes that frames post
// to the main thread.
// Owns the posted writes' mailbox.
#include "app/app_internal.h"

#include <mutex>

#include <SDL_image.h>

#include "document/undo.h"
#include "legacy/mdi_frame.h"
#include "platform/sdl/x11_compositor.h"
#include "render/cursor_images.h"
#include "view/view.h"
#include "view/work_area.h"

namespace {

// Zel entry writes a frame made on the display thread, applied by the main thread.
std::mutex gPostedMutex;
bool gPostedScroll = false;
float gPostedScrollPixels = 0.0f;
bool gPostedZoom = false;
float gPostedZoomValue = 0.0f;

void postViewWrite(bool zoom, float value) {
    std::lock_guard guard(gPostedMutex);
    if (zoom) {
        gPostedZoom = true;
        gPostedZoomValue = value;
    } else {
        gPostedScroll = true;
        gPostedScrollPixels = value;
    }
}

bool readProgressLine(ProgressSnapshot* out) {
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->lock();
    }
    out->value = gProgressLine.value;
    out->startTime = gProgressLine.startTime;
    out->timeAt50 = gProgressLine.timeAt50;
    out->seeThrough = gProgressLine.seeThrough;
    static_assert(sizeof(out->text) == sizeof(gProgressLine.text));
    std::copy(std::begin(gProgressLine.text), std::end(gProgressLine.text), std::begin(out->text));
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->unlock();
    }
    return true;
}

void markProgressAt50(int32_t centiseconds) {
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->lock();
    }
    if (gProgressLine.timeAt50 < 0) {
        gProgressLine.timeAt50 = centiseconds;
    }
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->unlock();
    }
}

bool windowMinimised() {
    SDL_Window* window = mainSdlWindow();
    return gWindowState == 0 || (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0);
}

bool scriptExecuting() { return askHook(gAppScriptingHooks.scriptRunning, false); }

void reanchorScripts() { callHook(gAppScriptingHooks.reanchorScriptWindows); }

bool transportState(TransportState* out, bool) {
    const bool playing = askHook(gAppAudioHooks.isPlaying, false);
    *out = TransportState{playing, playing, false, 0};
    return true;
}

bool pitchAxisOfFrame(RenderRect* out) {
    *out = gPitchAxisRect;
    return true;
}

void startWheelScroll(float target) { startScrollTransition(target, true, false, false); }

void refreshWindow() { noteUserActivity(false); }

RenderRect rectOf(const SDL_Rect& r) { return RenderRect{r.x, r.y, r.x + r.w, r.y + r.h}; }

bool sdlWindowRect(RenderRect* out) {
    SDL_Window* window = mainSdlWindow();
    if (window == nullptr) {
        return false;
    }
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    *out = RenderRect{x, y, x + w, y + h};
    return true;
}

void sdlPlaceWindow(const RenderRect& r) {
    SDL_Window* window = mainSdlWindow();
    if (window == nullptr || r.right <= r.left || r.bottom <= r.top) {
        return;
    }
    // SDL takes the new size before it lets the window's framebuffer go: a
    // frame the display thread presented in between would send the old
    // framebuffer at the new size (BadValue from the X server on a software
    // renderer). Frames are presented under gDisplayMutex.
    const bool locked = lockDisplayMutex(-1) == 0;
    SDL_SetWindowPosition(window, r.left, r.top);
    SDL_SetWindowSize(window, r.right - r.left, r.bottom - r.top);
    if (locked) {
        unlockDisplayMutex();
    }
}

// The window draws its own frame, so it keeps its own placement: maximised
// is the work area, restored the saved normal rectangle.
void sdlShowWindow(int32_t command) {
    SDL_Window* window = mainSdlWindow();
    if (window == nullptr) {
        return;
    }
    if (command == kShowMinimised) {
        SDL_MinimizeWindow(window);
        return;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        SDL_RestoreWindow(window);
    }
    RenderRect r{};
    if (command == kShowMaximised) {
        if (workAreaRect(gMainWindow, &r, false)) {
            sdlPlaceWindow(r);
        }
    } else if (gSavedNormalRect.right > gSavedNormalRect.left) {
        sdlPlaceWindow(gSavedNormalRect);
    }
}

bool sdlPointer(int32_t* x, int32_t* y) {
    int px = 0;
    int py = 0;
    (void)SDL_GetGlobalMouseState(&px, &py);
    *x = px;
    *y = py;
    return true;
}

bool sdlDisplayNearestPointer(RenderRect* out) {
    SDL_Point point{0, 0};
    (void)SDL_GetGlobalMouseState(&point.x, &point.y);
    int32_t index = SDL_GetPointDisplayIndex(&point);
    if (index < 0) {
        index = 0;
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(index, &bounds) != 0) {
        return false;
    }
    *out = rectOf(bounds);
    return true;
}

void sdlCapture(bool on) { (void)SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }

}  // namespace

const CursorImage* cursorImageOf(UiCursor cursor, float scale) {
    const int32_t number = pointerResource(cursor, scale);
    for (const CursorImage& image : kCursorImages) {
        if (image.number == number) {
            return &image;
        }
    }
    return nullptr;
}

SDL_Cursor* makeProgramCursor(UiCursor cursor) {
    const CursorImage* image = cursorImageOf(cursor, gDisplayScaleX);
    char16_t name[64];
    char16_t path[kMaxPath];
    if (image == nullptr) {
        return nullptr;
    }
    formatWide(name, 64, u"Cursors/Cursor%d.png", image->number);
    if (!resourcePath(path, name)) {
        return nullptr;
    }
    SDL_Surface* surface = IMG_Load(utf16ToUtf8(path).c_str());
    if (surface == nullptr) {
        return nullptr;   // a similar system pointer stands in
    }
    SDL_Cursor* made = SDL_CreateColorCursor(surface, image->hotX, image->hotY);
    SDL_FreeSurface(surface);
    return made;
}

WindowSeam sdlWindowSeam() {
    WindowSeam seam;
    seam.windowRect = sdlWindowRect;
    seam.placeWindow = sdlPlaceWindow;
    seam.showWindow = sdlShowWindow;
    seam.workArea = [](RenderRect* out) { return workAreaRect(gMainWindow, out, false); };
    seam.displayNearestPointer = sdlDisplayNearestPointer;
    seam.pointerPosition = sdlPointer;
    seam.capturePointer = sdlCapture;
    return seam;
}

void applyPostedViewWrites() {
    bool scroll = false;
    bool zoom = false;
    float scrollPixels = 0.0f;
    float zoomValue = 0.0f;
    {
        std::lock_guard guard(gPostedMutex);
        scroll = gPostedScroll;
        zoom = gPostedZoom;
        scrollPixels = gPostedScrollPixels;
        zoomValue = gPostedZoomValue;
        gPostedScroll = false;
        gPostedZoom = false;
    }
    if (scroll) {
        storeZelScrollTime(scrollPixels);
    }
    if (zoom) {
        storeZelZoom(-1, -1, zoomValue);
    }
}

void installFrameHooks() {
    gAppRenderHooks.createRenderer = createRendererOnDisplayThread;
    gAppRenderHooks.releaseRenderer = releaseRendererOnDisplayThread;
    gAppRenderHooks.createMenuWindow = createMenuWindowOnDisplayThread;
    gAppRenderHooks.redrawRegion = drawRegionIfAllowed;
    gAppRenderHooks.isDisplayThreadDrawing = displayThreadDraws;
    gAppRenderHooks.displayAtRest = displayAtRest;
    gAppRenderHooks.requestFrame = requestFrame;
    gAppRenderHooks.firstFramePresented = [] { return gMainFramesDrawn.load() > 0; };
    gAppRenderHooks.startDisplayThread = startDisplayThread;
    gAppRenderHooks.stopDisplayThread = stopDisplayThread;
    gAppRenderHooks.noteUserActivity = stampUserActivity;
    gAppRenderHooks.restoreWindowState = restoreWindowState;
    gAppRenderHooks.resetItemEffects = resetItemEffectState;
    gAppRenderHooks.showDrawnPopups = showDrawnPopups;
    gRenderFrameHooks.wakeMainThread = wakeSdlWait;
    setSdlEventHold(holdRendererWindowEvent);
    setSdlPumpGuard(enterWindowEventPump, leaveWindowEventPump);
    gRenderFrameHooks.windowComposited = isWindowComposited;

    gRenderLayoutHooks.layoutWindowFrame = layoutWindowFrame;
    // The pitch axis starts 42 px below the strip under the menu bar: the
    // ruler and loop band fill that gap.
    gRenderLayoutHooks.layoutPitchAxis = [] {
        gAxisTop = gFrameLayout.noteAreaTop;
        return layoutPitchAxis();
    };
    gRenderLayoutHooks.layoutCreditsRect = layoutCreditsRect;
    gRenderLayoutHooks.layoutRecordingBox = layoutRecordingBox;
    gRenderViewHooks.pitchAxisRect = pitchAxisOfFrame;

    gZelAppHooks.startScrollTransition = startWheelScroll;
    gZelAppHooks.stepScrollTransition = stepScrollTransition;
    gZelAppHooks.resetScrollTransition = resetScrollTransition;
    gZelAppHooks.afterViewChange = afterViewChangeHook;
    gZelAppHooks.refreshWindow = refreshWindow;
    gZelAppHooks.setPointerShape = choosePointerShape;

    gRenderFrameHooks.readProgressLine = readProgressLine;
    gRenderFrameHooks.markProgressAt50 = markProgressAt50;
    gRenderFrameHooks.isMinimised = windowMinimised;
    gRenderFrameHooks.scriptExecuting = scriptExecuting;
    // An edit holds the notes: its frame would wait for them and then leave them out.
    gRenderFrameHooks.notesBusy = [] { return gEditInProgress.load(); };
    gRenderFrameHooks.reanchorScriptWindows = reanchorScripts;
    gRenderFrameHooks.updateViewScrollExtent = updateViewScrollExtent;
    gRenderFrameHooks.postViewWrite = postViewWrite;
    if (gRenderFrameHooks.transportState == nullptr) {
        gRenderFrameHooks.transportState = transportState;
    }
    if (gWindowSeam.windowRect == nullptr) {
        gWindowSeam = sdlWindowSeam();
    }
    sdlUiHost().setCursorFactory(makeProgramCursor);
    // reloadCursors forgets the pointers made; they are made again at the display's scale.
    gMdiFrameHooks.loadCursors = [] { sdlUiHost().setCursorFactory(makeProgramCursor); };
}
