// The progress line: a percentage and a text that a long operation on the
// main thread shows over the editor. The painter reads gProgressLine under
// gProgressLineMutex; every change here is made under it too.
// Owns gProgressLine.
#include "app/app_internal.h"

ProgressLineRecord gProgressLine = {-1, {}, 0, -1, false, 0, 0};

namespace {

constexpr int32_t kEllipsisString = 10184;
constexpr int32_t kMaxPercent = 100;

class ProgressLineLock {
public:
    ProgressLineLock() {
        if (gProgressLineMutex != nullptr) {
            gProgressLineMutex->lock();
        }
    }
    ~ProgressLineLock() {
        if (gProgressLineMutex != nullptr) {
            gProgressLineMutex->unlock();
        }
    }
    ProgressLineLock(const ProgressLineLock&) = delete;
    ProgressLineLock& operator=(const ProgressLineLock&) = delete;
};

// The operation's text followed by the ellipsis; empty stays empty.
void composeText(const char16_t* text, char16_t* out, size_t count) {
    out[0] = 0;
    if (text == nullptr || text[0] == 0) {
        return;
    }
    char16_t ellipsis[8];
    loadResourceString(kEllipsisString, ellipsis, 8);
    wideCopy(out, count, text);
    wideAppend(out, count, ellipsis);
}

bool scriptContextOf(bool callerSays) {
    return callerSays || askHook(gAppScriptingHooks.scriptRunning, false);
}

// Clicks and keys made during the operation are dropped instead of acting
// afterwards; the quit, timers and the program's own events stay.
void dropPendingInput() {
    SDL_Event dropped[kProgressDroppedEvents];
    pumpSdlEvents();
    (void)SDL_PeepEvents(dropped, kProgressDroppedEvents, SDL_GETEVENT, SDL_KEYDOWN, SDL_TEXTINPUT);
    (void)SDL_PeepEvents(dropped, kProgressDroppedEvents, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
}

}  // namespace

void beginProgressLine(const char16_t* text, bool seeThrough, bool scriptContext) {
    char16_t composed[256];
    composeText(text, composed, 256);
    {
        ProgressLineLock lock;
        gProgressLine.value = 0;
        gProgressValue = 0;
        wideCopy(gProgressLine.text, 256, composed);
        gProgressLine.startTime = clockCentiseconds();
        gProgressLine.timeAt50 = -1;
        gProgressLine.seeThrough = seeThrough;
    }
    redrawRegion(scriptContextOf(scriptContext), false, 3);
}

void setProgressLine(int32_t percent, const char16_t* text, bool scriptContext) {
    if (text != nullptr) {
        char16_t composed[256];
        composeText(text, composed, 256);
        ProgressLineLock lock;
        wideCopy(gProgressLine.text, 256, composed);
    }
    int32_t stamp = 0;
    {
        ProgressLineLock lock;
        if (gProgressLine.value == -1) {
            return;
        }
        if (percent > kMaxPercent) {
            percent %= kMaxPercent;
        }
        const int32_t now = clockCentiseconds();
        const int32_t last = percent >= 0 ? gProgressLine.lastValueUpdate : gProgressLine.lastTextUpdate;
        if (now - last < kProgressRedrawCentiseconds) {
            return;
        }
        if (percent >= 0) {
            gProgressLine.value = percent;
            gProgressValue = percent;
        }
        stamp = now;
    }
    redrawRegion(scriptContextOf(scriptContext), false, 3);
    dropPendingInput();
    ProgressLineLock lock;
    (percent >= 0 ? gProgressLine.lastValueUpdate : gProgressLine.lastTextUpdate) = stamp;
}

void endProgressLine() {
    {
        ProgressLineLock lock;
        if (gProgressLine.value == -1) {
            return;
        }
        gProgressLine.value = -1;
        gProgressValue = -1;
    }
    noteUserActivity(true);
}

int32_t progressValue() {
    ProgressLineLock lock;
    return gProgressLine.value;
}

void installProgressLine() {
    ProgressLineHooks hooks;
    hooks.begin = [](const char16_t* text) { beginProgressLine(text, false, false); };
    hooks.set = [](int32_t percent, const char16_t* text) { setProgressLine(percent, text, false); };
    hooks.end = [] { endProgressLine(); };
    setProgressLineHooks(hooks);
    gZelAppHooks.progressLineShown = [] { return progressValue() >= 0; };
}
