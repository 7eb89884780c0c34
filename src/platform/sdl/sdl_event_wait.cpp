// The main loop's wait for SDL events. Under X11 it polls the X connection
// and an eventfd that pushes from other threads write, and pumps the window
// system's events only when the connection has some: SDL_WaitEventTimeout
// asks the X server for events several times on every wake-up, which at the
// loop's hundred wake-ups a second is most of an idle program's cost.
#include "platform/sdl/platform_sdl.h"

#include <algorithm>

#include <csignal>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

// SDL turns signals (SIGINT, SIGTERM) into its quit event, and does its own
// periodic work, only while it pumps: a wait that only times out pumps at
// least this often.
constexpr uint64_t kPumpIntervalMilliseconds = 250;

Display* gWaitDisplay = nullptr;
std::atomic<int> gWakeDescriptor{-1};
uint64_t gLastPump = 0;

// SDL's own handlers of SIGTERM and SIGINT: they queue the quit event at the
// next pump. Ours marks the request first, so code that runs while the main
// loop cannot pump (a script's dialog) sees it too.
std::atomic<bool> gStopSignalled{false};
struct sigaction gSdlTermAction = {};
struct sigaction gSdlIntAction = {};

void onStopSignal(int signal) {
    gStopSignalled.store(true);
    const struct sigaction& sdl = signal == SIGTERM ? gSdlTermAction : gSdlIntAction;
    if (sdl.sa_handler != SIG_DFL && sdl.sa_handler != SIG_IGN) {
        sdl.sa_handler(signal);
    }
}

std::atomic<bool (*)()> gPumpEnter{nullptr};
std::atomic<void (*)()> gPumpLeave{nullptr};

void pump() {
    pumpSdlEvents();
    gLastPump = SDL_GetTicks64();
}

int wakeDescriptor() {
    int descriptor = gWakeDescriptor.load();
    if (descriptor < 0) {
        const int created = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (created >= 0 && !gWakeDescriptor.compare_exchange_strong(descriptor, created)) {
            ::close(created);   // another thread made it first
        }
        descriptor = gWakeDescriptor.load();
    }
    return descriptor;
}

void drainWake(int descriptor) {
    uint64_t count = 0;
    while (::read(descriptor, &count, sizeof count) > 0) {
    }
}

}  // namespace

void setSdlPumpGuard(bool (*enter)(), void (*leave)()) {
    gPumpLeave = leave;
    gPumpEnter = enter;
}

void pumpSdlEvents() {
    bool (*enter)() = gPumpEnter.load();
    void (*leave)() = gPumpLeave.load();
    const bool entered = enter != nullptr && leave != nullptr && enter();
    SDL_PumpEvents();
    if (entered) {
        leave();
    }
}

bool takeQueuedSdlEvent(SDL_Event* event) {
    return SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

void setSdlWaitWindow(SDL_Window* window) {
    gWaitDisplay = nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        gWaitDisplay = info.info.x11.display;
    }
}

bool pushSdlEvent(SDL_Event* event) {
    const bool pushed = SDL_PushEvent(event) > 0;
    const int descriptor = wakeDescriptor();
    if (pushed && descriptor >= 0) {
        const uint64_t one = 1;
        (void)!::write(descriptor, &one, sizeof one);
    }
    return pushed;
}

void wakeSdlWait() {
    const int descriptor = wakeDescriptor();
    if (descriptor >= 0) {
        const uint64_t one = 1;
        (void)!::write(descriptor, &one, sizeof one);
    }
}

bool waitForSdlEvent(SDL_Event* event, int32_t timeoutMilliseconds) {
    const int wake = wakeDescriptor();
    if (gWaitDisplay == nullptr || wake < 0) {
        return SDL_WaitEventTimeout(event, timeoutMilliseconds) != 0;
    }
    // The queue may always hold the program's own events (its timer ticks):
    // window-system input, events Xlib has already read (another thread
    // draws through the connection) and the signals are taken in first.
    pollfd input = {ConnectionNumber(gWaitDisplay), POLLIN, 0};
    if (XEventsQueued(gWaitDisplay, QueuedAlready) > 0 || ::poll(&input, 1, 0) > 0 ||
        SDL_GetTicks64() - gLastPump >= kPumpIntervalMilliseconds) {
        pump();
    }
    if (takeQueuedSdlEvent(event)) {
        return true;
    }
    // No XFlush here: it reads the connection as well, and SDL flushes what it
    // sends itself.
    pollfd waits[2] = {{ConnectionNumber(gWaitDisplay), POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeoutMilliseconds);
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
        drainWake(wake);
    }
    if ((ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) || ready < 0 ||
        SDL_GetTicks64() - gLastPump >= kPumpIntervalMilliseconds) {
        pump();
    }
    return takeQueuedSdlEvent(event);
}

void watchStopSignals() {
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction sdl = {};
        if (::sigaction(signal, nullptr, &sdl) != 0 || sdl.sa_handler == SIG_DFL || sdl.sa_handler == SIG_IGN ||
            (sdl.sa_flags & SA_SIGINFO) != 0 || sdl.sa_handler == onStopSignal) {
            continue;   // SDL left it alone: the default ends the program
        }
        (signal == SIGTERM ? gSdlTermAction : gSdlIntAction) = sdl;
        struct sigaction ours = sdl;
        ours.sa_handler = onStopSignal;
        (void)::sigaction(signal, &ours, nullptr);
    }
}

bool sdlQuitRequested() {
    return gStopSignalled.load() ||
           (SDL_WasInit(SDL_INIT_EVENTS) != 0 && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0);
}

void waitForSdlInput(int32_t timeoutMilliseconds) {
    const int wake = wakeDescriptor();
    if (gWaitDisplay == nullptr || wake < 0) {
        SDL_Delay(static_cast<Uint32>(std::max(timeoutMilliseconds, 0)));
        return;
    }
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ||
        XEventsQueued(gWaitDisplay, QueuedAlready) > 0) {
        return;
    }
    pollfd waits[2] = {{ConnectionNumber(gWaitDisplay), POLLIN, 0}, {wake, POLLIN, 0}};
    (void)::poll(waits, 2, timeoutMilliseconds);
}
