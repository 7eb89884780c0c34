// The program's own modal windows: every box, prompt and dialog model drawn
// in an SDL window of its own, modal for the main window, answered by keys
// and pointer; and the UiHost that shows them (with the desktop's file
// chooser for files and folders).
// Owns the open modal windows and the termination mark. Main thread; the
// drawing runs on the display thread (runOnRenderThread) while the main
// thread waits.
// Uses: app, render (the display thread), platform_sdl, platform_file_chooser, SDL2_ttf.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/sdl/platform_sdl.h"

// Set when the program was asked to end (SIGTERM, the session's end) while
// a modal window was open: every modal then ends as Escape at once, and the
// main loop closes without asking.
extern std::atomic<bool> gTerminationRequested;

// A modal window on a dialog model. The model's controls are drawn where
// their places say (dialog units), or, when the model has none, stacked by
// the window itself.
class ModalWindow {
public:
    explicit ModalWindow(DialogModel& model);
    ~ModalWindow();
    ModalWindow(const ModalWindow&) = delete;
    ModalWindow& operator=(const ModalWindow&) = delete;

    // Opens the window (initialising the model first), runs the modal loop
    // until the model ends and closes the window; returns the model's result.
    int32_t run();

    // The parts of run, for tests that drive the window themselves.
    bool open();                          // false: no window could be made
    void handleEvent(const SDL_Event& event);
    void draw();                          // when something changed since the last frame
    void close();
    SDL_Window* window() const { return mWindow; }
    // Where a control sits in the window (pixels), {0,0,0,0} when not shown.
    SDL_Rect controlRect(int32_t id) const;
    // The control with the keyboard focus (its id, 0 none).
    int32_t focusedControl() const;
    // The edit's caret and selection anchor (UTF-16 units).
    int32_t caret() const { return mCaret; }
    int32_t anchor() const { return mAnchor; }
    // Frames presented (benchmark and tests).
    int64_t framesPresented() const { return mFrames; }
    // The window's pixels as last drawn (tests): ARGB8888, width x height.
    std::vector<uint32_t> readPixels(int32_t* width, int32_t* height);
    // The places of the controls' texts in the last frame (tests: each inside its control).
    struct DrawnText {
        int32_t id;
        SDL_Rect control;
        SDL_Rect text;
    };
    std::vector<DrawnText> drawnTexts() const { return mDrawnTexts; }

    // The drawing state (the layout, the renderer and the fonts).
    struct Impl;

private:
    DialogModel& mModel;
    SDL_Window* mWindow = nullptr;
    std::unique_ptr<Impl> mImpl;
    int32_t mFocus = -1;          // index into the model's controls
    int32_t mCaret = 0;
    int32_t mAnchor = 0;
    int32_t mOpenList = -1;       // index of a drop-down shown open
    int32_t mPressed = -1;        // index of a button held down by the pointer
    bool mDragSlider = false;
    bool mDirty = true;
    int64_t mFrames = 0;
    std::vector<DrawnText> mDrawnTexts;

    friend struct ModalWindowAccess;
};

// The scale modal windows are drawn at (the main window's, 1 before it is
// known); tests set it.
void setModalWindowScale(float scale);

// The UiHost of the program: boxes, prompts and dialogs drawn as above;
// files and folders from the desktop's chooser; the rest as the SDL host.
class DrawnUiHost : public SdlUiHost {
public:
    int32_t showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                    WindowHandle owner) override;
    std::optional<std::u16string> promptForText(std::u16string_view prompt,
                                                std::u16string_view defaultText) override;
    std::optional<std::u16string> chooseFolder(std::u16string_view title,
                                               std::u16string_view startFolder) override;
    int32_t runDialog(DialogModel& model) override;
    std::vector<std::u16string> chooseOpenFiles(FileChooserRequest& request) override;
    std::optional<std::u16string> chooseSaveFile(FileChooserRequest& request) override;
};
DrawnUiHost& drawnUiHost();

// A box as a dialog model: caption, wrapped text, an icon and its buttons
// (ids are the answers). Escape answers Cancel, else No, else OK.
std::unique_ptr<DialogModel> makeBoxModel(UiBoxKind kind, std::u16string_view caption, std::u16string_view text);
// The text-entry model of a prompt (result kDialogOk with the text in *text).
std::unique_ptr<DialogModel> makePromptModel(std::u16string_view prompt, std::u16string_view defaultText,
                                             std::u16string* text);

// The SDL_QUIT of a termination seen inside a modal loop: marks it and puts
// the quit back for the main loop.
void noteTerminationInModal();
// One event of a modal loop: the program's timer, capture and hand-over
// events are served, the modal window's own go to ownHandler, the main
// window's input and drops are refused. False when the modal must end as
// Escape (the program is ending).
bool serveEventInModal(const SDL_Event& event, SDL_Window* own,
                       const std::function<void(const SDL_Event&)>& ownHandler);
// Waits up to timeoutMilliseconds for one event and serves it as above.
bool waitInModal(SDL_Window* own, const std::function<void(const SDL_Event&)>& ownHandler,
                 int32_t timeoutMilliseconds);
