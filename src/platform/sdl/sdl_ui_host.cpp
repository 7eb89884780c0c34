// The UiHost on SDL2 and the start and end of SDL itself.
#include "platform/sdl/platform_sdl.h"
#include "platform/sdl/platform_sdl_internal.h"

#include <atomic>
#include <cstdio>

namespace {

// Starts and stops SDL's video side and answers the program's UI requests through it: message
// boxes, cursors, pointer capture, the bell and the main window. startSdlVideo comes first and
// installs the event filter that consults the hold kept here; stopSdlVideo clears what the host
// remembers and then quits SDL. Prompts, file choices and dialogs have no SDL counterpart, so they
// are reported on stderr and ended without being shown. The main window and the cursors live in
// the one host that sdlUiHost finds, which the start and stop code shares with the callers.
std::atomic<SdlEventHold> gEventHold{nullptr};

// SDL runs the filter on whichever thread pushes the event, hence the atomic. It is loaded once,
// so the pointer tested is the pointer called even if setSdlEventHold(nullptr) runs in between.
// Returning 0 keeps the event out of the queue: a hold that returns true has taken it.
int holdEvent(void*, SDL_Event* event) {
    const SdlEventHold hold = gEventHold.load();
    return hold != nullptr && hold(*event) ? 0 : 1;
}

void notShown(const char* what, std::u16string_view title) {
    std::fprintf(stderr, "zelt: %s \"%s\" cannot be shown; it was cancelled\n", what,
                 utf16ToUtf8(title).c_str());
}

// SDL has no shape of its own for the ruler, loop and pitch kinds, so they borrow a standard one.
// For kinds past SizeNESW, setCursor comes here only when there is no factory or the factory gave
// null.
SDL_SystemCursor systemCursorOf(UiCursor cursor) {
    switch (cursor) {
        case UiCursor::Arrow: return SDL_SYSTEM_CURSOR_ARROW;
        case UiCursor::Wait: return SDL_SYSTEM_CURSOR_WAIT;
        case UiCursor::Cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case UiCursor::SizeWE: return SDL_SYSTEM_CURSOR_SIZEWE;
        case UiCursor::SizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
        case UiCursor::SizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
        case UiCursor::Hand: return SDL_SYSTEM_CURSOR_HAND;
        case UiCursor::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
        case UiCursor::No: return SDL_SYSTEM_CURSOR_NO;
        case UiCursor::SizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case UiCursor::SizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
        case UiCursor::Ruler:
        case UiCursor::LoopHandle:
        case UiCursor::LoopBand: return SDL_SYSTEM_CURSOR_SIZEWE;
        case UiCursor::PitchAxis: return SDL_SYSTEM_CURSOR_HAND;
        default: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

// Without direct rendering (no DRI3 or DRI2 on the X server, nor NVIDIA's own
// GLX: Xvfb, plain remote X) OpenGL is Mesa's software rasteriser, which takes
// about 200 ms to start and copies every frame once more than SDL's software
// renderer presenting the same frames through shared memory. A renderer the
// user names in the environment stands.
void preferSoftwareRendererWithoutDirectRendering() {
    Display* display = sdlXDisplay();
    if (display == nullptr) {
        return;
    }
    // One of these extensions is enough to leave the choice of renderer to SDL.
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (XQueryExtension(display, extension, &opcode, &event, &error) != 0) {
            return;
        }
    }
    // At default priority SDL ignores the call when the environment variable is set. The hint is
    // read when a renderer is created, so it has to be in place before the first one.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
}

}  // namespace

// On false, *problem holds the reason if the caller passed a string; null is accepted.
bool startSdlVideo(std::string* problem) {
    // The program decides itself when it ends (the close request may be refused).
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        if (problem != nullptr) {
            *problem = SDL_GetError();
        }
        return false;
    }
    // Before any event is queued: setting the filter empties the queue.
    SDL_SetEventFilter(holdEvent, nullptr);
    // Without a display SDL falls back to a driver whose windows nobody sees;
    // only a run that asked for one (the tests) may have it.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    // An empty SDL_VIDEODRIVER counts as unset. Unset with driver "offscreen" fails here;
    // SDL_VIDEODRIVER=dummy with driver "dummy" goes on.
    if ((asked == nullptr || *asked == '\0') && driver != nullptr &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        if (problem != nullptr) {
            *problem = "no X11 or Wayland display was found";
        }
        SDL_Quit();
        return false;
    }
    preferSoftwareRendererWithoutDirectRendering();
    // One drop arrives as a begin, an event per file and a complete, so the three kinds are
    // enabled together.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    watchStopSignals();
    return true;
}

void setSdlEventHold(SdlEventHold hold) { gEventHold = hold; }

// The host outlives SDL, so its window and cursor pointers are cleared first; otherwise a later
// showBox or setCursor would use objects that SDL_Quit has destroyed.
void stopSdlVideo() {
    sdlUiHost().setMainWindow(nullptr);
    sdlUiHost().dropCursors();
    closeSdlXDisplay();
    SDL_Quit();
}

// The scale never falls below 1: 144 dpi gives 1.5, while 96, 72 and 0 dpi all give 1.
float displayScaleOfDpi(float verticalDpi) {
    constexpr float kBaseDpi = 96.0f;
    return verticalDpi > kBaseDpi ? verticalDpi / kBaseDpi : 1.0f;
}

// A null window asks about display 0. A negative index is SDL's error value and, like a display
// that reports no dpi, gives 1.
float displayScaleOfWindow(SDL_Window* window) {
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
    float verticalDpi = 0.0f;
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, nullptr, &verticalDpi) != 0) {
        return 1.0f;
    }
    return displayScaleOfDpi(verticalDpi);
}

// The window and cursors belong to the host object and do not move from the static one to a host
// installed later, so install the host before setting the main window.
SdlUiHost& sdlUiHost() {
    // The program installs a host built on this one: its main window and
    // pointers are that host's.
    if (auto* installed = dynamic_cast<SdlUiHost*>(&uiHost())) {
        return *installed;
    }
    static SdlUiHost host;
    return host;
}

// Blocks until the box is answered. The button ids are the answer codes themselves, so the pressed
// id is returned as it is. The box only points at title and message, which must therefore outlive
// the SDL call.
int32_t SdlUiHost::showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                           WindowHandle) {
    const std::string title = utf16ToUtf8(caption);
    const std::string message = utf16ToUtf8(text);
    const SDL_MessageBoxButtonData information[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerOk, "OK"}};
    const SDL_MessageBoxButtonData question[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerYes, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerNo, "No"}};
    const SDL_MessageBoxButtonData okCancel[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerOk, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerCancel, "Cancel"}};
    const SDL_MessageBoxButtonData yesNoCancel[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerYes, "Yes"},
        {0, kAnswerNo, "No"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerCancel, "Cancel"}};
    const bool asking = kind != UiBoxKind::Information;
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = mMainWindow;
    box.title = title.c_str();
    box.message = message.c_str();
    // The count and the array must be chosen alike, since SDL reads numbuttons entries from
    // buttons: YesNoCancel takes 3, OkCancel 2, Information 1, and a kind not named here gets the
    // 2 of Yes and No.
    box.numbuttons = kind == UiBoxKind::YesNoCancel ? 3 : asking ? 2 : 1;
    box.buttons = kind == UiBoxKind::YesNoCancel ? yesNoCancel
                  : kind == UiBoxKind::OkCancel  ? okCancel
                  : asking                       ? question
                                                 : information;
    int pressed = -1;
    // A box closed without a button leaves a negative id and is answered like one that could not
    // be shown: Cancel where the box has it, else No, and OK for plain information.
    if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) {
        // No box: a question is declined.
        const bool cancels = kind == UiBoxKind::OkCancel || kind == UiBoxKind::YesNoCancel;
        const int32_t answer = cancels ? kAnswerCancel : asking ? kAnswerNo : kAnswerOk;
        std::fprintf(stderr, "[%s] %s%s\n", title.c_str(), message.c_str(),
                     cancels ? " -> Cancel" : asking ? " -> No" : "");
        return answer;
    }
    return pressed;
}

std::optional<std::u16string> SdlUiHost::promptForText(std::u16string_view prompt, std::u16string_view) {
    notShown("the prompt", prompt);
    return std::nullopt;
}

std::optional<std::u16string> SdlUiHost::chooseFolder(std::u16string_view title, std::u16string_view) {
    notShown("the folder choice", title);
    return std::nullopt;
}

// The empty list is the cancelled answer; the request is left unchanged.
std::vector<std::u16string> SdlUiHost::chooseOpenFiles(FileChooserRequest& request) {
    notShown("the file choice", request.title);
    return {};
}

std::optional<std::u16string> SdlUiHost::chooseSaveFile(FileChooserRequest& request) {
    notShown("the file choice", request.title);
    return std::nullopt;
}

// A dialog that ends itself in initialise returns its result with no report. One still open is
// closed, and end(0) covers a close that leaves it open, so the result is read only after the
// dialog was told to end.
int32_t SdlUiHost::runDialog(DialogModel& model) {
    model.initialise();
    if (!model.ended()) {
        notShown("the dialog", model.caption);
        model.close();
    }
    if (!model.ended()) {
        model.end(0);
    }
    return model.result();
}

bool SdlUiHost::restoreMainWindow() {
    if (mMainWindow == nullptr || (SDL_GetWindowFlags(mMainWindow) & SDL_WINDOW_MINIMIZED) == 0) {
        return true;
    }
    SDL_RestoreWindow(mMainWindow);
    pumpSdlEvents();
    // The window manager restores it in its own time; the request is made.
    return true;
}

void SdlUiHost::releasePointerCapture() { SDL_CaptureMouse(SDL_FALSE); }

void SdlUiHost::beep() {
    // Xlib buffers the bell request, so without the flush it would sound only when something else
    // sends the buffer. Without an X display there is no sound.
    if (Display* display = sdlXDisplay()) {
        XBell(display, 0);
        XFlush(display);
    }
}

// Each kind is created on first use and kept in its slot. A failed creation leaves the slot null,
// so the current cursor stays and the next call tries again.
void SdlUiHost::setCursor(UiCursor cursor) {
    SDL_Cursor*& slot = mCursors[static_cast<int>(cursor)];
    if (slot == nullptr && mCursorFactory != nullptr && cursor > UiCursor::SizeNESW) {
        slot = mCursorFactory(cursor);
    }
    if (slot == nullptr) {
        slot = SDL_CreateSystemCursor(systemCursorOf(cursor));
    }
    if (slot != nullptr) {
        SDL_SetCursor(slot);
    }
}

bool SdlUiHost::isKeyDown(int32_t virtualKey) { return asyncKeyDown(virtualKey); }

void SdlUiHost::setMainWindow(SDL_Window* window) { mMainWindow = window; }

// Frees the cached kinds past SizeNESW so that the next setCursor asks the new factory for them;
// the standard ones do not depend on it and stay. If a freed cursor is showing, SDL returns to its
// default one.
void SdlUiHost::setCursorFactory(SDL_Cursor* (*factory)(UiCursor cursor)) {
    mCursorFactory = factory;
    for (int32_t i = static_cast<int32_t>(UiCursor::SizeNESW) + 1; i < kUiCursorCount; ++i) {
        if (mCursors[i] != nullptr) {
            SDL_FreeCursor(mCursors[i]);
            mCursors[i] = nullptr;
        }
    }
}

// Only forgets the pointers: SDL_Quit frees the cursors itself, and stopSdlVideo calls it right
// after.
void SdlUiHost::dropCursors() {
    for (SDL_Cursor*& cursor : mCursors) {
        cursor = nullptr;
    }
}
