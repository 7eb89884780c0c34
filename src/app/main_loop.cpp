// The main loop: it waits for SDL events, serves the capture event of a
// running recording, drains and dispatches the input and then runs the idle
// jobs in their fixed order. The quit posted by the close request ends it
// after stage 2 of the shutdown has run inside its dispatch.
// Owns gOpenQueueDeadline, the program's event types and their pending marks.
#include "app/app_internal.h"
#include "editing/vsthost.h"
#include "render/render.h"

// The instrument editor's window (vst_editor_window.cpp).
bool vstEditorWindowEvent(const SDL_Event& event);

int32_t gOpenQueueDeadline = 0;
AppEventTypes gAppEvents = {0, 0, 0, 0};

namespace {

constexpr int32_t kAppEventCount = 4;
// The sleep after a turn while the display thread draws: the processor goes
// to it and to playback.
constexpr uint32_t kDisplayThreadSleepMilliseconds = 10;

// Signalled and not yet served: a second signal is not queued again.
std::atomic<bool> gCapturePending{false};
bool gFirstPassArmsQueue = false;
// The work start-up leaves until the first frame has been started.
bool gStartedAfterFirstFrame = false;
// A window that never presents (minimised, drawing stopped) starts that work
// after this long in the loop all the same.
constexpr int32_t kFirstFrameWaitMilliseconds = 1000;
int32_t gFirstIdleMilliseconds = -1;

bool isProgramEvent(uint32_t type, uint32_t programType) { return programType != 0 && type == programType; }

}  // namespace

bool registerAppEvents() {
    const uint32_t first = SDL_RegisterEvents(kAppEventCount);
    if (first == static_cast<uint32_t>(-1)) {
        gAppEvents = {0, 0, 0, 0};
        return false;
    }
    gAppEvents = {first, first + 1, first + 2, first + 3};
    gCapturePending = false;
    return true;
}

void signalCaptureEvent() {
    if (gAppEvents.capture == 0 || gCapturePending.exchange(true)) {
        return;
    }
    SDL_Event event{};
    event.type = gAppEvents.capture;
    if (!pushSdlEvent(&event)) {
        gCapturePending = false;
    }
}

void postQuit() {
    SDL_Event event{};
    event.type = gAppEvents.quit;
    if (gAppEvents.quit != 0) {
        (void)pushSdlEvent(&event);
    }
}

void setFirstPassArmsQueue(bool arm) { gFirstPassArmsQueue = arm; }

void resetFirstFrameStage() {
    gStartedAfterFirstFrame = false;
    gFirstIdleMilliseconds = -1;
}

bool loopNeedsTimer() {
    if (isStartPending() || !askHook(gAppRenderHooks.displayAtRest, false) || gFirstPassArmsQueue || gOpenQueueDeadline != 0 ||
        askHook(gAppScriptingHooks.scriptRunning, false) || askHook(gAppAudioHooks.isPlaying, false) ||
        askHook(gAppScriptingHooks.scriptEditorShown, false) || askHook(gAppScriptingHooks.scriptsNeedTimer, false)) {
        return true;
    }
    for (int32_t row = 0; row < gZelCount; ++row) {
        const uint8_t state = gZelList[row].state;
        if (state != kZelStateDone && state != kZelStateEnded) {
            return true;   // the separation poll and its progress
        }
    }
    return false;
}

void runIdleJobs() {
    if (gFirstIdleMilliseconds < 0) {
        gFirstIdleMilliseconds = clockMilliseconds();
    }
    if (!gStartedAfterFirstFrame &&
        (askHook(gAppRenderHooks.firstFramePresented, true) ||
         clockMilliseconds() - gFirstIdleMilliseconds >= kFirstFrameWaitMilliseconds)) {
        gStartedAfterFirstFrame = true;
        finishPendingStart();
        callHook(gAppScriptingHooks.startAfterFirstFrame);
    }
    // A renderer the display thread gave up on is reported here, then the program quits.
    (void)serviceRendererFailure();
    callHook(gAppScriptingHooks.keepScriptWindowsAbove, false);
    callHook(gAppPanelHooks.updateSidePanels, 2);
    callHook(gAppPanelHooks.applyScriptMenuChanges);
    callHook(gAppSeparationHooks.separationServiceTick);
    callHook(gAppAudioHooks.finishDeferredRemoval, false);
    callHook(gAppPanelHooks.runPendingControllerCommand);
    callHook(gAppAudioHooks.inputRecordingUpkeep);
    if (gFirstPassArmsQueue) {
        processOpenQueue(true);
    }
    if (gOpenQueueDeadline != 0 && clockCentiseconds() >= gOpenQueueDeadline) {
        gOpenQueueDeadline = 0;
        processOpenQueue(false);
    }
    callHook(gAppScriptingHooks.updateTkRoot);
    vstHostTick();
}

bool runMainLoopTurn() {
    // Mapping a window waits for the X server's answer: only this thread,
    // which reads the events, maps the popups the display thread has drawn.
    callHook(gAppRenderHooks.showDrawnPopups);
    (void)queueDueTimerTick();
    SDL_Event event;
    if (!waitForSdlEvent(&event, millisecondsUntilTimerTick()) &&
        (!queueDueTimerTick() || !takeQueuedSdlEvent(&event))) {
        return true;   // nothing came within the bound (or the wait failed)
    }
    if (isProgramEvent(event.type, gAppEvents.capture)) {
        dispatchEvent(event);   // the recording's service; no idle job on this wake-up
        return true;
    }
    // The drain takes what the wait fetched; asking the window system again
    // for every event would cost the idle program more than all its jobs.
    bool drawn = false;
    bool input = false;
    do {
        if (isProgramEvent(event.type, gAppEvents.quit)) {
            runQuitStage();
            return false;   // what is behind the quit stays undispatched
        }
        input = input || !isProgramEvent(event.type, gAppEvents.timer);
        dispatchEvent(event);
        if (!isDisplayThreadDrawing()) {
            redrawRegion(false, false, 3);
            drawn = true;
        }
    } while (takeQueuedSdlEvent(&event));
    if (input) {
        callHook(gAppRenderHooks.requestFrame);   // its outcome is drawn without waiting for the pace
    }
    runIdleJobs();
    if (!drawn && !isDisplayThreadDrawing()) {
        redrawRegion(false, false, 3);
    }
    if (isDisplayThreadDrawing()) {
        // The pause leaves the processor to the display thread and playback;
        // input that arrives meanwhile ends it.
        waitForSdlInput(kDisplayThreadSleepMilliseconds);
    }
    gFirstPassArmsQueue = false;
    return true;
}

int32_t runMainLoop() {
    while (runMainLoopTurn()) {
    }
    return 0;
}

void dispatchEvent(const SDL_Event& event) {
    const uint32_t type = event.type;
    if (isProgramEvent(type, gAppEvents.capture)) {
        gCapturePending = false;
        callHook(gAppAudioHooks.serviceCaptureEvent);
        return;
    }
    if ((type == SDL_AUDIODEVICEADDED || type == SDL_AUDIODEVICEREMOVED) && event.adevice.iscapture != 0) {
        callHook(gAppAudioHooks.captureDevicesChanged);
        return;
    }
    if (isProgramEvent(type, gAppEvents.handOver)) {
        auto* handOver = static_cast<HandOverEvent*>(event.user.data1);
        if (handOver != nullptr) {
            handleHandOver(*handOver);
            delete handOver;
        }
        return;
    }
    if (isProgramEvent(type, gAppEvents.timer) || isProgramEvent(type, gAppEvents.quit)) {
        mainWindowEvent(event);
        return;
    }
    // Input, a hand-over or a drop may run a script: the interpreter is
    // started before they are served. Window and quit events never need it.
    if (type != SDL_QUIT && type != SDL_WINDOWEVENT) {
        finishPendingStart();
    }
    uint32_t windowId = 0;
    switch (type) {
        case SDL_QUIT:
            // The session ends or the program was asked to stop (SIGTERM):
            // a close that nobody answers.
            (void)requestTerminationClose();
            return;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE:
            dropEvent(event);
            return;
        case SDL_WINDOWEVENT: windowId = event.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: windowId = event.key.windowID; break;
        case SDL_TEXTINPUT: windowId = event.text.windowID; break;
        case SDL_MOUSEMOTION: windowId = event.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: windowId = event.button.windowID; break;
        case SDL_MOUSEWHEEL: windowId = event.wheel.windowID; break;
        default:
            // Event types of the areas above (the view's drag timer).
            (void)askHook(gAppViewHooks.serviceEvent, false, event);
            return;
    }
    if (isMainWindowId(windowId)) {
        mainWindowEvent(event);
    } else if (const int32_t region = popupRegionOfWindowId(windowId); region >= 0) {
        popupWindowEvent(region, event);
    } else {
        (void)vstEditorWindowEvent(event);
    }
}

void discardPendingEvents() {
    SDL_Event event;
    pumpSdlEvents();
    while (takeQueuedSdlEvent(&event)) {
        if (isProgramEvent(event.type, gAppEvents.handOver)) {
            delete static_cast<HandOverEvent*>(event.user.data1);
        } else if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) {
            SDL_free(event.drop.file);
        }
    }
    gCapturePending = false;
}
