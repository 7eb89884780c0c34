// The display thread: it owns the renderer, draws the main window and the
// open popup windows every frame (each after a zero-wait try of
// gDisplayMutex), paces itself by what the program does, and serves the
// other threads' requests (a main-thread draw, the renderer's creation and
// release, popup set-up) while their caller waits holding gDisplayMutex.
// Owns the pacing stamps, the drawing flags and the thread.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "render/frame.h"
#include "render/render_internal.h"

std::atomic<bool> gDrawOnMainThread{false};
std::atomic<bool> gDrawInProgress{false};
std::atomic<int32_t> gLastActivityTime{0};
std::atomic<int32_t> gLastFrameTime{0};
std::atomic<int64_t> gMainFramesDrawn{0};

namespace {

constexpr int32_t kIdlePace = 2000;
// The frame interval two idle seconds after the last activity.
constexpr int32_t kIdleInterval = 500;
constexpr int32_t kStopAfter = 10000;
constexpr int32_t kMaxSleep = 50;
// Stopped, the thread looks again this often for what the wakes do not
// announce (playback a script started, a progress line).
constexpr int32_t kStoppedSleep = 250;
// A drag draws at this pace when no input asked for a frame since the last
// (a frame under way when a step comes delays the step's frame).
constexpr int32_t kDragRestPace = 100;
constexpr int32_t kDragPace = 10;
constexpr int64_t kStoppedInterval = 100000000;
// A menu's texts are drawn at their time; a main frame that would still be
// drawing then (by the recent ones' length and this margin) waits until after.
constexpr int32_t kTextsDueMargin = 4;
// Past this the texts' time is no longer waited for (a menu window that does
// not draw).
constexpr int32_t kTextsDueLimit = 100;
constexpr int32_t kProgressQuietCentiseconds = 100;

// The thread and its mailbox.
std::mutex gThreadMutex;
std::condition_variable gThreadWake;
std::condition_variable gJobDone;
std::thread gThread;
std::atomic<bool> gThreadRunning{false};
std::atomic<bool> gThreadDrawing{false};
std::atomic<bool> gThreadStop{false};
std::atomic<std::thread::id> gThreadId{std::thread::id()};
const std::function<void()>* gJob = nullptr;  // gThreadMutex
uint64_t gJobsServed = 0;                     // gThreadMutex
std::function<void(int32_t)> gPaceSleep;
// Set with gThreadMutex held: the pacing sleep ends early to look again.
std::atomic<bool> gPaceWake{false};
// Input arrived since the last frame began: a drag draws it at once.
std::atomic<bool> gFrameRequested{false};
// The texts' time whose frame of the menu window was drawn, and the length of
// the last main frame (display thread).
int32_t gTextsDueServed = -1;
// The longest of the last main frames, for the texts' time; it forgets one
// millisecond a frame so that a single slow frame does not count for long.
int32_t gMainFrameMilliseconds = 0;

// SDL's renderer follows its window from an event watch, which runs on the
// thread that pushes the event: the main thread, pumping. For the software
// renderer a size change there makes the window's framebuffer (X shared
// memory) anew while this thread draws into it or presents it. Those events
// of a window this thread draws with the software renderer are taken on the
// other threads and pushed again from here before the next frame or job:
// the watch runs here, and the main thread receives the event after it.
std::mutex gHeldMutex;
std::vector<uint32_t> gHeldWindows;   // gHeldMutex
std::vector<SDL_Event> gHeldEvents;   // gHeldMutex
std::atomic<bool> gEventsHeld{false};
// The longest the main thread waits for a frame to end before it pumps.
constexpr int32_t kPumpGuardMilliseconds = 250;
// Held around every pump while a renderer's events are held (after
// gDisplayMutex, or alone when that wait ran out) and around the look at the
// window's size and surface for a write straight onto the surface: a pump
// in between would leave the surface to be made anew by that look.
std::mutex gWindowSurfaceMutex;
// The pump under way holds gDisplayMutex (main thread).
bool gPumpHoldsDisplay = false;
// The longest the display thread waits for gDisplayMutex to push held events
// before it looks at its mailbox again.
constexpr int32_t kHeldPushWaitMilliseconds = 20;

bool onDisplayThread() { return gThreadRunning.load() && std::this_thread::get_id() == gThreadId; }

// Display thread. The renderer's watch makes the window's framebuffer from
// its size at once (a software renderer asked for by name draws unbatched),
// so the caller holds gDisplayMutex, under which the main thread changes
// that size.
void pushHeldWindowEvents() {
    if (!gEventsHeld.load()) {
        return;
    }
    std::vector<SDL_Event> held;
    {
        std::lock_guard guard(gHeldMutex);
        held.swap(gHeldEvents);
        gEventsHeld = false;
    }
    for (SDL_Event& event : held) {
        (void)SDL_PushEvent(&event);
    }
    if (!held.empty() && gRenderFrameHooks.wakeMainThread != nullptr) {
        gRenderFrameHooks.wakeMainThread();
    }
}

// pushHeldWindowEvents under gDisplayMutex; the events stay held while the
// mutex is busy (display thread).
void pushHeldWindowEventsLocked() {
    if (!gEventsHeld.load()) {
        return;
    }
    if (gDisplayMutex != nullptr && !gDisplayMutex->tryLockFor(kHeldPushWaitMilliseconds)) {
        return;
    }
    pushHeldWindowEvents();
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
}

// Runs the job in the mailbox, if any (display thread).
void serveJob() {
    std::unique_lock guard(gThreadMutex);
    if (gJob == nullptr) {
        guard.unlock();
        pushHeldWindowEventsLocked();
        guard.lock();
    }
    if (gJob != nullptr) {
        const std::function<void()>* job = gJob;
        guard.unlock();
        pushHeldWindowEvents();   // the job's caller holds gDisplayMutex
        (*job)();
        guard.lock();
        gJob = nullptr;
        ++gJobsServed;
        gJobDone.notify_all();
    }
}

// The display thread's sleep: wakes early for a job or the stop.
void threadSleep(int32_t milliseconds) {
    {
        std::unique_lock guard(gThreadMutex);
        gThreadWake.wait_for(guard, std::chrono::milliseconds(milliseconds), [] {
            return gJob != nullptr || gThreadStop.load() || gPaceWake.load() || gEventsHeld.load();
        });
        gPaceWake = false;
    }
    serveJob();
}

void paceSleep(int32_t milliseconds) {
    if (gPaceSleep) {
        gPaceSleep(milliseconds);
    } else if (onDisplayThread()) {
        threadSleep(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Ends the pacing sleep so that it looks at the state again.
void wakePacing() {
    {
        std::lock_guard guard(gThreadMutex);
        gPaceWake = true;
    }
    gThreadWake.notify_all();
}

bool progressActive(int32_t* startTime, bool* seeThrough) {
    ProgressSnapshot progress{};
    if (gRenderFrameHooks.readProgressLine == nullptr || !gRenderFrameHooks.readProgressLine(&progress) ||
        progress.value < 0) {
        return false;
    }
    if (startTime != nullptr) {
        *startTime = progress.startTime;
    }
    if (seeThrough != nullptr) {
        *seeThrough = progress.seeThrough;
    }
    return true;
}

bool hookTrue(bool (*hook)()) { return hook != nullptr && hook(); }

bool selectionHasNotes() {
    if (gRenderFrameHooks.selectionHasNotes != nullptr) {
        return gRenderFrameHooks.selectionHasNotes();
    }
    return false;
}

int32_t column(int32_t a, int32_t b, int32_t c) {
    const int32_t cores = gProcessorCoreCount;
    return cores >= 4 ? a : (cores >= 2 ? b : c);
}

// The time an open menu first draws its texts, while its frame is to come.
int32_t pendingTextsDue(int32_t now) {
    const int32_t due = gRenderFrameHooks.menuTextsDue != nullptr ? gRenderFrameHooks.menuTextsDue() : -1;
    if (due < 0 || due == gTextsDueServed || now - due > kTextsDueLimit) {
        return -1;
    }
    return due;
}

// True when the region was drawn.
bool drawPopupRegion(int32_t region) {
    if (gDisplayMutex != nullptr && !gDisplayMutex->tryLockFor(0)) {
        return false;
    }
    gDrawInProgress = true;
    drawFrameRegion(nullptr, RenderRect{}, region, false);
    gDrawInProgress = false;
    RenderContext* context = renderContextByIndex(region);
    if (context != nullptr && context->shownTransparent) {
        if (gRenderFrameHooks.setPopupOpaque != nullptr) {
            gRenderFrameHooks.setPopupOpaque(region);
        } else {
            popupFrameDrawn(context);
        }
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    if (!onDisplayThread()) {
        showDrawnPopups();   // drawn on the main thread: shown at once
    }
    return true;
}

void drawMainRegion(bool scriptContext, bool displayThread) {
    if (hookTrue(gRenderFrameHooks.isMinimised)) {
        gDrawOnMainThread = false;
        return;
    }
    if (!gRendererReady.load()) {
        return;
    }
    int32_t start = 0;
    if (progressActive(&start, nullptr) && clockCentiseconds() - start < kProgressQuietCentiseconds) {
        return;
    }
    if (hookTrue(gRenderFrameHooks.notesBusy)) {
        return;
    }
    if (scriptContext) {
        if (lockDisplayMutex(gDrawInProgress.load() ? 0 : -1) != 0) {
            return;
        }
    } else if (hookTrue(gRenderFrameHooks.scriptExecuting)) {
        return;
    } else if (gDisplayMutex != nullptr && !gDisplayMutex->tryLockFor(0)) {
        return;
    }
    // A layout the main thread asked for since drawRegions looked is made in
    // the main thread's draw, which waits for it: laid out by this thread's own
    // frame, the window's rectangles would change under the main thread's
    // panels and hit tests. The request is read once here and the painter
    // is told, so one asked for later is left to the main thread as well.
    const bool layoutAsked = gDrawOnMainThread.load();
    if (!(displayThread && layoutAsked) && !hookTrue(gRenderFrameHooks.notesBusy) && !gDrawingStopped.load() &&
        gMainClientRect.right != 0) {
        gDrawInProgress = true;
        runOnRenderThread([layoutAsked] {
            drawFrameRegion(gRenderWindow, gMainClientRect, kMainRenderContext, layoutAsked);
        });
        gDrawInProgress = false;
    }
    if (scriptContext) {
        unlockDisplayMutex();
    } else if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    if (!displayThread && gDrawOnMainThread.load()) {
        gDrawOnMainThread = false;
        if (gRenderFrameHooks.reanchorScriptWindows != nullptr) {
            gRenderFrameHooks.reanchorScriptWindows();
        }
    }
}

void drawRegions() {
    if (gDrawOnMainThread.load()) {
        return;
    }
    // The open menu windows before the main window: a menu just opened stays
    // hidden until its first frame, and a main window full of notes can take
    // several times as long to draw as a menu.
    const int32_t due = pendingTextsDue(clockMilliseconds());
    if (hookTrue(gRenderFrameHooks.isAnyMenuOpen) && drawPopupRegion(0) && due >= 0 && clockMilliseconds() >= due) {
        gTextsDueServed = due;
    }
    if (hookTrue(gRenderFrameHooks.isSubmenuOpen)) {
        drawRegionIfAllowed(false, true, 1);
    }
    if (hookTrue(gRenderFrameHooks.isPopupMenuOpen)) {
        drawRegionIfAllowed(false, true, 2);
    }
    const int32_t now = clockMilliseconds();
    if (due >= 0 && gTextsDueServed != due && now + gMainFrameMilliseconds + kTextsDueMargin >= due) {
        return;   // the menu's texts come first (also while its window could not be drawn)
    }
    drawRegionIfAllowed(false, true, kMainRenderContext);
    gMainFrameMilliseconds = std::max(gMainFrameMilliseconds - 1, clockMilliseconds() - now);
}

void displayThreadMain() {
    adoptRenderThread();
    while (!gThreadStop.load()) {
        serveJob();
        if (!gThreadDrawing.load()) {
            std::unique_lock guard(gThreadMutex);
            gThreadWake.wait(guard, [] {
                return gJob != nullptr || gThreadStop.load() || gThreadDrawing.load() || gEventsHeld.load();
            });
            continue;
        }
        pushHeldWindowEventsLocked();
        drawRegions();
        (void)paceFrames();
    }
    // The renderer goes with its thread; no frame can follow.
    releaseRenderer();
    serveJob();
}

}  // namespace

void drawRegionIfAllowed(bool scriptContext, bool displayThread, int32_t region) {
    if (region >= 0 && region < kMainRenderContext) {
        if (!scriptContext) {
            drawPopupRegion(region);
        }
        return;
    }
    if (region == kMainRenderContext) {
        drawMainRegion(scriptContext, displayThread);
    }
}

bool displayThreadDraws() { return !gDrawOnMainThread.load(); }

void stampUserActivity(bool weak) {
    const int32_t now = clockMilliseconds();
    // A stopped display sleeps long: activity wakes it.
    const bool stopped = gLastActivityTime.load() < now - kStopAfter;
    if (!weak) {
        gLastActivityTime = now;
    } else {
        int32_t last = gLastActivityTime.load();
        while (last < now - kIdlePace && !gLastActivityTime.compare_exchange_weak(last, now - kIdlePace)) {
        }
    }
    if (stopped && gThreadRunning.load()) {
        wakePacing();
    }
}

void requestFrame() {
    gFrameRequested = true;
    if (gThreadRunning.load()) {
        wakePacing();
    }
}

bool displayAtRest() {
    return frameInterval(clockMilliseconds()) >= kIdleInterval && !progressActive(nullptr, nullptr);
}

int32_t frameInterval(int32_t now) {
    const int32_t last = gLastActivityTime.load();
    const bool idle2 = gFrameDrawnSinceReset.load() && last <= now - kIdlePace;
    const bool idle10 = last < now - kStopAfter && !progressActive(nullptr, nullptr);
    const TransportState transport = frameTransportState(false);
    if (hookTrue(gRenderFrameHooks.isRecording)) {
        gLastActivityTime = now;
        return column(20, 30, 250);
    }
    if (transport.playing && transport.playsCurrent) {
        gLastActivityTime = now;
        if (!transport.looping) {
            return column(0, 30, 250);
        }
        return transport.group <= 1 ? column(20, 50, 250) : column(40, 50, 250);
    }
    if (hookTrue(gRenderFrameHooks.dragInProgress)) {
        // Each step of the drag is drawn as soon as the pace allows; between
        // steps the view only needs its slower pace, unless it scrolls or
        // zooms on its own (the eased scroll a drag at the edge starts).
        const bool moving = gFrameRequested.load() || isScrollTransitionRunning() || isZoomTransitionRunning();
        return moving ? kDragPace : kDragRestPace;
    }
    if (!idle2) {
        return column(20, 30, 30);
    }
    if (selectionHasNotes() && !idle10) {
        return 30;
    }
    return idle10 ? static_cast<int32_t>(kStoppedInterval) : kIdleInterval;
}

int32_t paceFrames() {
    for (;;) {
        const int32_t now = clockMilliseconds();
        const int64_t interval = frameInterval(now);
        int64_t wait = static_cast<int64_t>(gLastFrameTime.load()) + interval - now;
        const int32_t due = pendingTextsDue(now);
        if (due >= 0) {
            // At the texts' time, and (should the menu window be busy) each millisecond after.
            wait = std::min<int64_t>(wait, std::max<int64_t>(due - now, gLastFrameTime.load() + 1 - now));
        }
        if (wait <= 0 || gThreadStop.load()) {
            const int32_t stamp = clockMilliseconds();
            gLastFrameTime = stamp;
            gFrameRequested = false;
            return stamp;
        }
        const int64_t longest = interval >= kStoppedInterval ? kStoppedSleep : kMaxSleep;
        paceSleep(static_cast<int32_t>(std::min<int64_t>(wait, longest)));
    }
}

void setPaceSleep(std::function<void(int32_t)> sleep) { gPaceSleep = std::move(sleep); }

bool startRenderServer() {
    if (gThreadRunning.load()) {
        return true;
    }
    gThreadStop = false;
    gThreadDrawing = false;
    gThreadRunning = true;
    gThread = std::thread([] {
        gThreadId = std::this_thread::get_id();
        displayThreadMain();
    });
    return true;
}

bool startDisplayThread() {
    if (!startRenderServer()) {
        return false;
    }
    {
        std::lock_guard guard(gThreadMutex);
        gThreadDrawing = true;
    }
    gThreadWake.notify_all();
    return true;
}

void stopDisplayThread() {
    if (!gThreadRunning.load()) {
        return;
    }
    {
        std::lock_guard guard(gThreadMutex);
        gThreadStop = true;
    }
    gThreadWake.notify_all();
    if (gThread.joinable()) {
        gThread.join();
    }
    gThreadId = std::thread::id();
    gThreadRunning = false;
    gThreadDrawing = false;
    gThreadStop = false;
    // The renderers went with the thread: what it did not push goes on as it is.
    std::vector<SDL_Event> held;
    {
        std::lock_guard guard(gHeldMutex);
        held.swap(gHeldEvents);
        gHeldWindows.clear();
        gEventsHeld = false;
    }
    for (SDL_Event& event : held) {
        (void)SDL_PushEvent(&event);
    }
}

bool holdRendererWindowEvent(const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT ||
        (event.window.event != SDL_WINDOWEVENT_SIZE_CHANGED && event.window.event != SDL_WINDOWEVENT_DISPLAY_CHANGED) ||
        !gThreadRunning.load() || onDisplayThread()) {
        return false;
    }
    {
        std::lock_guard guard(gHeldMutex);
        if (std::find(gHeldWindows.begin(), gHeldWindows.end(), event.window.windowID) == gHeldWindows.end()) {
            return false;
        }
        gHeldEvents.push_back(event);
        gEventsHeld = true;
    }
    wakePacing();
    return true;
}

bool enterWindowEventPump() {
    if (!gThreadRunning.load() || onDisplayThread()) {
        return false;
    }
    {
        std::lock_guard guard(gHeldMutex);
        if (gHeldWindows.empty()) {
            return false;
        }
    }
    gPumpHoldsDisplay = lockDisplayMutex(kPumpGuardMilliseconds) == 0;
    gWindowSurfaceMutex.lock();
    return true;
}

void leaveWindowEventPump() {
    gWindowSurfaceMutex.unlock();
    if (gPumpHoldsDisplay) {
        unlockDisplayMutex();
    }
}

void holdWindowEventsForRenderer(SDL_Window* window) {
    const uint32_t id = SDL_GetWindowID(window);
    if (id == 0 || !onDisplayThread()) {
        return;
    }
    std::lock_guard guard(gHeldMutex);
    if (std::find(gHeldWindows.begin(), gHeldWindows.end(), id) == gHeldWindows.end()) {
        gHeldWindows.push_back(id);
    }
}

SDL_Surface* rendererWindowSurface(SDL_Window* window, int width, int height) {
    std::lock_guard guard(gWindowSurfaceMutex);
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GetWindowSizeInPixels(window, &windowWidth, &windowHeight);
    if (gEventsHeld.load() || windowWidth != width || windowHeight != height) {
        return nullptr;
    }
    return SDL_GetWindowSurface(window);
}

bool isDisplayThreadRunning() { return gThreadRunning.load(); }

void runOnRenderThread(const std::function<void()>& job) {
    if (!gThreadRunning.load() || onDisplayThread()) {
        job();
        return;
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    {
        std::unique_lock guard(gThreadMutex);
        // Callers hold gDisplayMutex, so the mailbox is free; a stopping thread still serves it.
        gJob = &job;
        const uint64_t ticket = gJobsServed + 1;
        gThreadWake.notify_all();
        gJobDone.wait(guard, [ticket] { return gJobsServed >= ticket || !gThreadRunning.load(); });
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
}

bool createRendererOnDisplayThread(SDL_Window* window) {
    (void)startRenderServer();
    bool made = false;
    runOnRenderThread([&] { made = createRenderer(window); });
    return made;
}

void releaseRendererOnDisplayThread() {
    if (gThreadRunning.load()) {
        stopDisplayThread();   // the thread releases the renderer as it ends
    } else {
        releaseRenderer();
    }
}

bool createMenuWindowOnDisplayThread(int32_t region, SDL_Window* window) {
    bool made = false;
    runOnRenderThread([&] {
        RenderContext* context = renderContextByIndex(region);
        if (context == nullptr) {
            return;
        }
        context->window = window;
        made = createPopupDevice(context) && createContextSprite(context) && createContextFonts(context) &&
               loadContextTextures(context);
        selectRenderContext(kMainRenderContext);
    });
    return made;
}
