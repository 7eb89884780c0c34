// platform_sdl: the SDL2 side of the platform layer for the areas that own
// windows: starting SDL's video, events and timers, the SDL-backed UiHost
// (message boxes, questions, cursors, key state, window restore), virtual-key
// codes of SDL keys and the display scale of a window.
// Owns the SdlUiHost, the X server connection used for the asynchronous key
// state and the bell, and the event wait's wake-up descriptor. Main thread
// unless a function says otherwise.
// Uses: platform, SDL2, Xlib (key state and the beep under X11).
#pragma once

#include <cstdint>
#include <string>

#include <SDL.h>

#include "platform/platform.h"

// Starts SDL's video, event and timer parts and turns on file drops. False,
// with SDL's reason in *problem, when no display can be opened.
[[nodiscard]] bool startSdlVideo(std::string* problem);
// Ends SDL (the windows must be gone); the SdlUiHost stops using the display.
void stopSdlVideo();
// A hook that sees every event pushed, on the thread that pushes it, before
// SDL's event watches; true takes the event (neither watched nor queued).
// Set after startSdlVideo; nullptr for none. Any thread.
using SdlEventHold = bool (*)(const SDL_Event& event);
void setSdlEventHold(SdlEventHold hold);
// What the main thread takes while SDL reads the window system's events:
// enter returns true when leave must follow. nullptr for none.
void setSdlPumpGuard(bool (*enter)(), void (*leave)());
// SDL_PumpEvents inside the pump guard. Main thread.
void pumpSdlEvents();

// Waits up to timeoutMilliseconds for the next event and takes it; false
// when none came. Under X11, once setSdlWaitWindow named a window, the wait
// is one poll on the X connection and a wake-up descriptor: the window
// system is asked for its events only when it has some, so an idle program
// that wakes every few milliseconds costs next to nothing. Otherwise it is
// SDL_WaitEventTimeout. Main thread.
bool waitForSdlEvent(SDL_Event* event, int32_t timeoutMilliseconds);
// Sleeps up to timeoutMilliseconds, less when input arrives (window-system
// input, an event pushed through pushSdlEvent); takes no event.
void waitForSdlInput(int32_t timeoutMilliseconds);
// The next event already queued, without asking the window system; false when none.
bool takeQueuedSdlEvent(SDL_Event* event);
// A window of the X connection to wait on (nullptr: back to SDL's wait).
void setSdlWaitWindow(SDL_Window* window);
// Pushes an event from any thread and ends a wait in progress.
bool pushSdlEvent(SDL_Event* event);
// Marks SIGTERM and SIGINT as they come, before SDL's own handlers (which
// turn them into the quit event at the next pump). After SDL's start.
void watchStopSignals();
// Whether the program was asked to end (SIGTERM, SIGINT, or a quit event
// already queued); asks the window system nothing, so any thread's code
// that cannot wait for the main loop (a script's dialog) may ask.
bool sdlQuitRequested();
// Ends a wait in progress without an event (any thread): the loop's next
// turn runs.
void wakeSdlWait();

// Windows virtual-key codes of SDL keys (letters and digits as their upper-
// case ASCII, Shift 16, Ctrl 17, Alt 18, F1 112, ...); 0 for a key without one.
int32_t virtualKeyOfSdlKey(SDL_Keycode key);
// The SDL key of a virtual key (the generic modifiers give the left one);
// SDLK_UNKNOWN when none.
SDL_Keycode sdlKeyOfVirtualKey(int32_t virtualKey);
// Every pair of the key table above (letters, digits, F1..F24 and the
// others), in table order; an SDL key may appear once per virtual key.
void forEachSdlKey(void (*visit)(SDL_Keycode key, int32_t virtualKey));
// Modifier bits of the key state (modifierKeyState's): 1 Alt, 2 Ctrl, 4 Shift.
constexpr int32_t kKeyModifierAlt = 1;
constexpr int32_t kKeyModifierCtrl = 2;
constexpr int32_t kKeyModifierShift = 4;
// The editor's command code of a virtual key with the modifiers held:
// letters and digits + 0x200 Ctrl, + 0x400 Shift, + 0x800 Alt; Backspace 8,
// Enter 13, Escape 27, Space 32 and Delete (127) + 0x800 Alt only; Home 30,
// 62 with Ctrl; Tab 394, End 395, Left 396, Right 397, Down 398, Up 399,
// Page Down 414, Page Up 415, Insert 461, F1-F9 385-393, F10-F12 458-460,
// each + 16 Shift, + 32 Ctrl, + 0x800 Alt (a code already in 385..461
// likewise); 97..111 are read as the letters 65..79; any other code + 0x800 Alt.
int32_t keyCommandCode(int32_t virtualKey, int32_t modifiers);
// Whether a key is down now. Shift, Ctrl, Alt (generic, left and right) and
// Escape are read from the X server under X11, so they are known before any
// window has the focus; everything else from SDL's keyboard state.
bool asyncKeyDown(int32_t virtualKey);

// The display scale of a vertical DPI: DPI / 96, never below 1 (96 DPI is
// the smallest a desktop reports); 1 when unknown (0 or not a number).
float displayScaleOfDpi(float verticalDpi);
// The scale of the display a window is on.
float displayScaleOfWindow(SDL_Window* window);

// The UiHost on SDL: boxes and questions with SDL_ShowMessageBox (a box that
// cannot be shown goes to stderr and answers OK / No), the system cursors,
// the key state above, restoring the main window, the X server's bell.
// Prompts, folder and file choices and dialogs are not drawn here: each
// writes one line on stderr and is cancelled (the program installs a host
// that draws them).
class SdlUiHost : public UiHost {
public:
    int32_t showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                    WindowHandle owner) override;
    std::optional<std::u16string> promptForText(std::u16string_view prompt,
                                                std::u16string_view defaultText) override;
    bool restoreMainWindow() override;
    void releasePointerCapture() override;
    void beep() override;
    void setCursor(UiCursor cursor) override;
    bool isKeyDown(int32_t virtualKey) override;
    std::optional<std::u16string> chooseFolder(std::u16string_view title,
                                               std::u16string_view startFolder) override;
    int32_t runDialog(DialogModel& model) override;
    std::vector<std::u16string> chooseOpenFiles(FileChooserRequest& request) override;
    std::optional<std::u16string> chooseSaveFile(FileChooserRequest& request) override;

    // The window boxes belong to and restoreMainWindow restores; nullptr none.
    void setMainWindow(SDL_Window* window);
    // Forgets the cursors (SDL frees them when it ends).
    void dropCursors();
    // Makes the program's own pointers (from their images); nullptr or a
    // nullptr answer gives a similar system pointer. Forgets those made.
    void setCursorFactory(SDL_Cursor* (*factory)(UiCursor cursor));
    SDL_Window* mainWindow() const { return mMainWindow; }

private:
    SDL_Window* mMainWindow = nullptr;
    SDL_Cursor* mCursors[kUiCursorCount] = {};
    SDL_Cursor* (*mCursorFactory)(UiCursor cursor) = nullptr;
};
// The installed UiHost when it is an SdlUiHost (the program's), else one of
// its own.
SdlUiHost& sdlUiHost();
