// The drag helper: a left press is armed; the first move that goes at least
// round(4 x display scale) pixels in either axis, or any move a fifth of a
// second after the press, starts a drag: the pointer is captured (SDL_CaptureMouse),
// a 5 ms SDL timer posts ticks to the main thread, and the drag-start event
// goes to editMouseButton. Every move and tick then calls the step callback
// while the button is held; the release (or a step that finds the button up)
// ends the drag through the end callback. Also the last pointer position the
// window procedures saw.
#include <SDL.h>

#include <atomic>

#include "editing/pointer_drags.h"
#include "platform/sdl/platform_sdl.h"
#include "render/render.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"

DragHelperState gDrag{};

namespace {

// The display thread asks whether the pointer is held (dragArmedOrRunning,
// dragLeftButtonDown): the flags it reads are stored atomically.
void storeFlag(bool& flag, bool value) { std::atomic_ref<bool>(flag).store(value); }

constexpr uint32_t kLeftPressMessage = 0x201;
constexpr uint32_t kNonClientLeftPressMessage = 0xA1;

int32_t gLastPointerX = 0;
int32_t gLastPointerY = 0;
WindowHandle gLastPointerWindow = 0;
SDL_TimerID gDragTimer = 0;
// The event type of the timer's ticks (registered once), and whether a tick
// waits in the queue: the timer posts no second one meanwhile.
uint32_t gDragTickEvent = 0;
std::atomic<bool> gTickPending{false};

uint32_t postDragTick(uint32_t interval, void*) {
    if (gDragTickEvent != 0 && !gTickPending.exchange(true)) {
        SDL_Event event{};
        event.type = gDragTickEvent;
        if (!pushSdlEvent(&event)) {
            gTickPending = false;
        }
    }
    return interval;
}

void startDragTimer() {
    if (gDragTickEvent == 0) {
        const uint32_t type = SDL_RegisterEvents(1);
        gDragTickEvent = type != static_cast<uint32_t>(-1) ? type : 0;
    }
    if (gDragTimer == 0 && SDL_WasInit(SDL_INIT_TIMER) != 0) {
        gDragTimer = SDL_AddTimer(kDragTimerMilliseconds, &postDragTick, nullptr);
    }
}

void stopDragTimer() {
    if (gDragTimer != 0) {
        SDL_RemoveTimer(gDragTimer);
        gDragTimer = 0;
    }
}

SDL_Window* sdlWindowOf(WindowHandle window) {
    return window != 0 ? reinterpret_cast<SDL_Window*>(window) : nullptr;
}

// The step while the button is held, else the end.
void stepOrEnd() {
    if (gDrag.stepCallback == nullptr) {
        return;
    }
    if (gDrag.leftDown) {
        gDrag.stepCallback();
    } else {
        endDrag();
    }
}

}  // namespace

bool serviceDragTimerEvent(const SDL_Event& event) {
    if (gDragTickEvent == 0 || event.type != gDragTickEvent) {
        return false;
    }
    gTickPending = false;
    dragTimerTick(gDrag.window);
    return true;
}

void setDragCallbacks(void (*step)(), void (*end)()) {
    gDrag.stepCallback = step;
    gDrag.endCallback = end;
}

bool dragArmedOrRunning() {
    return std::atomic_ref<bool>(gDrag.armed).load() || std::atomic_ref<bool>(gDrag.dragging).load();
}

bool dragLeftButtonDown() { return std::atomic_ref<bool>(gDrag.leftDown).load(); }

void armDrag(WindowHandle window, int32_t x, int32_t y, uint32_t pressMessage) {
    gDrag.window = window;
    gDrag.pressX = static_cast<int16_t>(x);
    gDrag.pressY = static_cast<int16_t>(y);
    gDrag.pressTime = clockCentiseconds();
    gDrag.pressMessage = pressMessage;
    storeFlag(gDrag.armed, true);
    storeFlag(gDrag.dragging, false);
    storeFlag(gDrag.leftDown, true);
}

bool dragMouseMove(WindowHandle window, int32_t x, int32_t y) {
    if (window != gDrag.window) {
        storeFlag(gDrag.armed, false);
        storeFlag(gDrag.dragging, false);
        return false;
    }
    if (gDrag.dragging) {
        stepOrEnd();
        return false;
    }
    if (!gDrag.armed || !gDrag.leftDown) {
        return false;
    }
    const auto thresholdX = static_cast<int32_t>(gDisplayScaleX * kDragStartPixels + 0.5f);
    const auto thresholdY = static_cast<int32_t>(gDisplayScaleY * kDragStartPixels + 0.5f);
    if (std::abs(x - gDrag.pressX) < thresholdX && std::abs(y - gDrag.pressY) < thresholdY &&
        clockCentiseconds() - gDrag.pressTime < kDragStartCentiseconds) {
        return false;
    }
    storeFlag(gDrag.dragging, true);
    startDragTimer();
    SDL_CaptureMouse(SDL_TRUE);
    PointerEvent start{};
    start.window = gDrag.window;
    start.x = gDrag.pressX;
    start.y = -gDrag.pressY;
    const bool press = gDrag.pressMessage == kLeftPressMessage || gDrag.pressMessage == kNonClientLeftPressMessage;
    start.kind = press && editor_input::altDown() ? kPointerAltDragStart : kPointerDragStart;
    (void)editMouseButton(start, kEditorView);
    return true;
}

void dragTimerTick(WindowHandle window) {
    if (gDrag.dragging && window == gDrag.window) {
        stepOrEnd();
    }
}

void endDrag() {
    const bool wasDragging = gDrag.dragging;
    storeFlag(gDrag.armed, false);
    storeFlag(gDrag.leftDown, false);
    if (wasDragging) {
        stopDragTimer();
        if (gDrag.endCallback != nullptr) {
            gDrag.endCallback();
        }
        SDL_CaptureMouse(SDL_FALSE);
        storeFlag(gDrag.dragging, false);
        gDrag.stepCallback = nullptr;
        gDrag.endCallback = nullptr;
    }
}

bool cancelDragCapture() {
    storeFlag(gDrag.dragging, false);
    storeFlag(gDrag.armed, false);
    stopDragTimer();
    gDrag.stepCallback = nullptr;
    gDrag.endCallback = nullptr;
    return SDL_CaptureMouse(SDL_FALSE) == 0;
}

void getMousePosition(int32_t* x, int32_t* y, WindowHandle* window) {
    *x = gLastPointerX;
    *y = -gLastPointerY;
    if (window != nullptr) {
        *window = gLastPointerWindow;
    }
}

void rememberPointer(WindowHandle window, int32_t x, int32_t y) {
    gLastPointerX = static_cast<int16_t>(x);
    gLastPointerY = static_cast<int16_t>(y);
    gLastPointerWindow = window;
}

void warpPointer(int32_t x, int32_t y) {
    rememberPointer(gLastPointerWindow, x, y);
    if (SDL_Window* window = sdlWindowOf(gMainWindow)) {
        SDL_WarpMouseInWindow(window, static_cast<int>(x * gDisplayScaleX + 0.5f),
                              static_cast<int>(y * gDisplayScaleY + 0.5f));
    }
}

void resetDragHelper() {
    stopDragTimer();
    gDrag = DragHelperState{};
    gLastPointerX = 0;
    gLastPointerY = 0;
    gLastPointerWindow = 0;
    gTickPending = false;
}
