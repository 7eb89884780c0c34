// The main window and the popups: the frame's hit test, the wheel's zoom and
// scroll, the display scale, the mouse messages of SDL buttons, and SDL
// events reaching the window they belong to.
#include <cmath>

#include "app_test_support.h"

namespace {

// Puts the shared view globals into a known state, calls the frame, wheel and conversion functions
// directly with tables of cases, and checks the answers or the changed globals. Only the work-area
// test creates real SDL windows; it sends them events through dispatchEvent and ends with the
// close. Scale, zoom and scroll are globals, so SetUp fixes their starting values and the loops
// set again whatever their cases change.
class Window : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        // The limit the clamping case needs: from 950 a notch of 120 would reach 1070 and has to
        // stop at 1000.
        gScrollXMax = 1000;
    }
    void TearDown() override {
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        gWindowState = 1;
        ShellTest::TearDown();
    }
};

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 800;

}  // namespace

// The caption strip outranks the side borders: at y = 15 a point over the left border is the
// top-left corner, and at y = 400 the same x is the plain left border. A maximised window keeps
// only the caption, and full screen drops that too.
TEST_F(Window, TheFrameHitTestFollowsTheWindowState) {
    struct Case {
        const char* name;
        int32_t x;
        int32_t y;
        // 1 is an ordinary window, 2 maximised and 3 full screen.
        int32_t state;
        int32_t code;
    };
    const Case kCases[] = {
        {"caption strip over the left border", 2, 15, 1, kHitTopLeft},
        {"caption strip over the right border", kWidth - 2, 15, 1, kHitTopRight},
        {"top sizing edge", 600, 3, 1, kHitTop},
        {"caption below the sizing edge", 600, 15, 1, kHitCaption},
        {"left border", 2, 400, 1, kHitLeft},
        {"right border", kWidth - 1, 400, 1, kHitRight},
        {"client area", 600, 400, 1, kHitNowhere},
        {"bottom border", 600, kHeight - 2, 1, kHitBottom},
        {"bottom-left corner", 1, kHeight - 1, 1, kHitBottomLeft},
        {"bottom-right corner", kWidth - 1, kHeight - 1, 1, kHitBottomRight},
        {"maximised: the top edge is caption", 600, 3, 2, kHitCaption},
        {"maximised: the left edge is caption", 2, 15, 2, kHitCaption},
        {"maximised: no left border", 2, 400, 2, kHitNowhere},
        {"maximised: no bottom border", 600, kHeight - 2, 2, kHitNowhere},
        {"full screen: no caption", 600, 15, 3, kHitNowhere},
        {"full screen: no top edge", 600, 2, 3, kHitNowhere},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hitTestMainFrame(c.x, c.y, kWidth, kHeight, c.state), c.code);
    }
    // At a display scale of 2 the caption and borders double.
    gDisplayScaleX = gDisplayScaleY = 2.0f;
    // In unscaled pixels these points are x = 4, y = 20 and y = 30. Since 30 is already below the
    // caption, y = 40 counts as caption only because of the scale.
    EXPECT_EQ(hitTestMainFrame(8, 400, kWidth, kHeight, 1), kHitLeft);
    EXPECT_EQ(hitTestMainFrame(600, 40, kWidth, kHeight, 1), kHitCaption);
    EXPECT_EQ(hitTestMainFrame(600, 60, kWidth, kHeight, 1), kHitNowhere);
}

// SDL keeps the clicks on a draggable area to itself, so the buttons inside the caption strip need
// a test of their own.
TEST_F(Window, CaptionButtonsAreClientAreaAndCodesMapToSdl) {
    EXPECT_TRUE(isOverCaptionButtons(kWidth - 10, 10, kWidth, 1));
    // The row reaches 4 * 46 = 184 pixels in from the right edge: x = 1016 is its first pixel and
    // 1015 is outside.
    EXPECT_TRUE(isOverCaptionButtons(kWidth - 4 * 46, 10, kWidth, 1));
    EXPECT_FALSE(isOverCaptionButtons(kWidth - 4 * 46 - 1, 10, kWidth, 1));
    EXPECT_FALSE(isOverCaptionButtons(kWidth - 10, 0, kWidth, 1));   // the row's top pixel is frame
    EXPECT_FALSE(isOverCaptionButtons(kWidth - 10, 28, kWidth, 1));
    EXPECT_FALSE(isOverCaptionButtons(kWidth - 2, 10, kWidth, 2));   // moved in while maximised
    struct Case {
        int32_t code;
        SDL_HitTestResult result;
    };
    // These are the ten codes of the frame test. kHitNowhere has to become the normal result,
    // which leaves the mouse to the application; the others let SDL move or size the window.
    const Case kCases[] = {{kHitNowhere, SDL_HITTEST_NORMAL},
                           {kHitCaption, SDL_HITTEST_DRAGGABLE},
                           {kHitLeft, SDL_HITTEST_RESIZE_LEFT},
                           {kHitRight, SDL_HITTEST_RESIZE_RIGHT},
                           {kHitTop, SDL_HITTEST_RESIZE_TOP},
                           {kHitTopLeft, SDL_HITTEST_RESIZE_TOPLEFT},
                           {kHitTopRight, SDL_HITTEST_RESIZE_TOPRIGHT},
                           {kHitBottom, SDL_HITTEST_RESIZE_BOTTOM},
                           {kHitBottomLeft, SDL_HITTEST_RESIZE_BOTTOMLEFT},
                           {kHitBottomRight, SDL_HITTEST_RESIZE_BOTTOMRIGHT}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(hitTestResultOf(c.code), c.result);
    }
}

// Without a modifier the delta is added to gScrollX as it is and the sum is held between 0 and
// gScrollXMax: 500 - 240 = 260, while 50 - 120 = -70 becomes 0.
TEST_F(Window, TheWheelScrollsByItsDeltaWithinTheDocument) {
    struct Case {
        const char* name;
        float start;
        int32_t delta;
        float expected;
    };
    const Case kCases[] = {
        {"one notch", 0.0f, 120, 120.0f},
        {"two notches back", 500.0f, -240, 260.0f},
        {"not before 0", 50.0f, -120, 0.0f},
        {"not past the end", 950.0f, 120, 1000.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gScrollX = c.start;
        handleMouseWheel(c.delta, 0);
        EXPECT_FLOAT_EQ(gScrollX, c.expected);
    }
    // The side panels take the wheel first, three rows a notch.
    static int32_t rows;
    // The lambda needs no capture because rows is static. Its answer of true claims the wheel, so
    // the document must not scroll; two notches of three rows arrive as -6, with the sign
    // reversed.
    gAppPanelHooks.sidePanelsWheel = [](int32_t r) {
        rows = r;
        return true;
    };
    gScrollX = 0.0f;
    handleMouseWheel(240, 0);
    EXPECT_EQ(rows, -6);
    EXPECT_FLOAT_EQ(gScrollX, 0.0f);
}

// A notch multiplies or divides the zoom by 1.1, and a negative delta zooms in: 4.0 * 1.1 = 4.4.
// Results past a limit are clamped: 45 * 1.1 = 49.5 gives 48, and 0.105 / 1.1, about 0.095, gives
// 0.1.
TEST_F(Window, CtrlWheelZoomsTenPercentANotchWithinItsLimits) {
    struct Case {
        const char* name;
        float start;
        int32_t delta;
        float expected;
    };
    const Case kCases[] = {
        {"towards the user zooms in", 4.0f, -120, 4.4f},
        {"away zooms out", 4.4f, 120, 4.0f},
        {"at most 48", 45.0f, -120, 48.0f},
        {"at least 0.1 without a document", 0.105f, 120, 0.1f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gTimeZoom = c.start;
        handleMouseWheel(c.delta, kModifierCtrl);
        EXPECT_NEAR(gTimeZoom.load(), c.expected, 1e-4f);
    }
    // With Shift as well the frequency axis zooms instead.
    static int32_t step;
    gAppViewHooks.zoomFrequencyAxis = [](int32_t s) { step = s; };
    gTimeZoom = 4.0f;
    handleMouseWheel(-120, kModifierCtrl | kModifierShift);
    // One notch is one step with the sign of the delta kept, and the time zoom has to stay where
    // it was.
    EXPECT_EQ(step, -1);
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 4.0f);
}

TEST_F(Window, MouseMessagesOfSdlButtons) {
    struct Case {
        const char* name;
        uint8_t button;
        uint8_t state;
        uint8_t clicks;
        uint32_t message;
        int32_t flags;
    };
    // A press becomes a double click at a count of exactly 2; the third click is a plain press
    // again. The left double click swaps the flags 1024 for 4, while the right one keeps the 1026
    // of its press.
    const Case kCases[] = {
        {"left press", SDL_BUTTON_LEFT, SDL_PRESSED, 1, kMessageLeftDown, 1024},
        {"left release", SDL_BUTTON_LEFT, SDL_RELEASED, 1, kMessageLeftUp, 0},
        {"left double click", SDL_BUTTON_LEFT, SDL_PRESSED, 2, kMessageLeftDoubleClick, 4},
        {"left third click", SDL_BUTTON_LEFT, SDL_PRESSED, 3, kMessageLeftDown, 1024},
        {"right press", SDL_BUTTON_RIGHT, SDL_PRESSED, 1, kMessageRightDown, 1026},
        {"right double click", SDL_BUTTON_RIGHT, SDL_PRESSED, 2, kMessageRightDoubleClick, 1026},
        {"middle press", SDL_BUTTON_MIDDLE, SDL_PRESSED, 1, kMessageMiddleDown, 256},
        {"middle release", SDL_BUTTON_MIDDLE, SDL_RELEASED, 1, kMessageMiddleUp, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SDL_MouseButtonEvent event{};
        event.button = c.button;
        event.state = c.state;
        event.clicks = c.clicks;
        const uint32_t message = mouseMessageOf(event);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(mouseEventFlags(message, 0), c.flags);
        // Buttons are numbered 1 for left, 2 for middle and 3 for right.
        EXPECT_EQ(mouseButtonOfMessage(message), c.button == SDL_BUTTON_LEFT ? 1 : c.button == SDL_BUTTON_RIGHT ? 3 : 2);
        EXPECT_EQ(isDoubleClickMessage(message), c.message == kMessageLeftDoubleClick || c.message == kMessageRightDoubleClick);
    }
    EXPECT_EQ(mouseEventFlags(kMessageLeftDoubleClick, kModifierAlt), 1);
    EXPECT_EQ(mouseButtonOfMessage(0x0200), 0);
}

// One window serves the whole sequence. The events are addressed by its ID, and the close comes
// last because it destroys the window.
TEST_F(Window, TheWindowTakesTheWorkAreaLessItsInsetAndItsEvents) {
    SdlSession sdl;
    createMainWindow();
    SDL_Window* window = mainSdlWindow();
    ASSERT_NE(window, nullptr);
    for (int32_t region = 0; region < 3; ++region) {
        EXPECT_NE(popupSdlWindow(region), nullptr);
        EXPECT_NE(SDL_GetWindowFlags(popupSdlWindow(region)) & SDL_WINDOW_HIDDEN, 0u);
    }
    SDL_Rect area;
    // The usable bounds leave out what the desktop reserves and need not start at 0, so the
    // position is checked relative to them.
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &area), 0);
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(x, area.x + kWorkAreaInset);
    EXPECT_EQ(y, area.y + kWorkAreaInset);
    // The inset comes off both sides, hence twice, and on a small display the minimum size wins.
    EXPECT_EQ(width, std::max(kMinWindowWidth, area.w - 2 * kWorkAreaInset));
    EXPECT_EQ(height, std::max(kMinWindowHeight, area.h - 2 * kWorkAreaInset));
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS, 0u);
    // The owner handle is the SDL_Window pointer itself, recast.
    EXPECT_EQ(gOwnerWindow, reinterpret_cast<WindowHandle>(window));

    // A wheel event of the window reaches the wheel handler.
    gScrollX = 0.0f;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(window);
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    dispatchEvent(wheel);
    EXPECT_FLOAT_EQ(gScrollX, 120.0f);

    // A key goes to the scripts and then to the edit-view commands.
    RECORD_HOOK_ANSWER(gAppViewHooks.dispatchKeyCommand, "command", true);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = SDL_GetWindowID(window);
    key.key.state = SDL_PRESSED;
    key.key.keysym.sym = SDLK_DELETE;
    dispatchEvent(key);
    EXPECT_EQ(shellEvents(), std::vector<std::string>{"command"});

    // The close box asks for the close; nothing is modified, so it quits.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = SDL_GetWindowID(window);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    dispatchEvent(close);
    // The main loop's turn carries the close out and answers false when the application is to end.
    EXPECT_FALSE(runMainLoopTurn());
    EXPECT_EQ(mainSdlWindow(), nullptr);
}

TEST_F(Window, VirtualKeysOfSdlKeys) {
    struct Case {
        SDL_Keycode key;
        int32_t virtualKey;
    };
    // Function keys run on from 112, so F13 is 112 + 12 = 124. Keypad 5 has its own code, apart
    // from the digit keys.
    const Case kCases[] = {{SDLK_a, 'A'},          {SDLK_z, 'Z'},       {SDLK_0, '0'},       {SDLK_F1, 112},
                           {SDLK_F13, 124},        {SDLK_LSHIFT, 16},   {SDLK_RCTRL, 17},    {SDLK_LALT, 18},
                           {SDLK_ESCAPE, 27},      {SDLK_SPACE, 32},    {SDLK_DELETE, 46},   {SDLK_KP_5, 101},
                           {SDLK_KP_MINUS, 109},   {SDLK_SEMICOLON, 186}, {SDLK_QUOTE, 222}, {SDLK_UNKNOWN, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.virtualKey);
        EXPECT_EQ(virtualKeyOfSdlKey(c.key), c.virtualKey);
        // Both sides of a modifier share one code, so the way back cannot restore the key, and 0
        // stands for no mapped key.
        if (c.virtualKey != 0 && c.virtualKey != 16 && c.virtualKey != 17 && c.virtualKey != 18) {
            EXPECT_EQ(sdlKeyOfVirtualKey(c.virtualKey), c.key);
        }
    }
    EXPECT_EQ(sdlKeyOfVirtualKey(161), SDLK_RSHIFT);
}

// The quotient is never allowed below 1: 120 / 96 = 1.25, but 72 / 96 = 0.75 becomes 1, as do a
// DPI of zero and NaN.
TEST_F(Window, TheDisplayScaleIsTheVerticalDpiOver96) {
    struct Case {
        float dpi;
        float scale;
    };
    const Case kCases[] = {{96.0f, 1.0f}, {120.0f, 1.25f}, {144.0f, 1.5f}, {192.0f, 2.0f},
                           {72.0f, 1.0f}, {0.0f, 1.0f},    {std::nanf(""), 1.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_FLOAT_EQ(displayScaleOfDpi(c.dpi), c.scale);
    }
}
