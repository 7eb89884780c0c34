// The instrument's editor in an SDL window of ours under an X server (run
// under xvfb-run; skipped without a display): the plug-in's view is a child
// of our window in its colour, a click in it halves the gain of the next
// render, and closing the window ends the host.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "editing/vsthost.h"
#include "test_support.h"
#include "utils/utils.h"

// The window system's headers last: their macros clash with names above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The token is SDL's window id, not a pointer, and 0 stands for failure. The functions below look
// the window up again each time, so an id whose window is gone is simply not found.
uint64_t makeWindow(const char16_t* title, int32_t width, int32_t height, bool resizable) {
    SDL_Window* window =
        SDL_CreateWindow(utf16ToUtf8(title).c_str(), 0, 0, width, height,
                         static_cast<Uint32>(SDL_WINDOW_SHOWN) | (resizable ? static_cast<Uint32>(SDL_WINDOW_RESIZABLE) : 0u));
    return window != nullptr ? SDL_GetWindowID(window) : 0;
}

uint64_t nativeWindow(uint64_t token) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own before it fills the structure, so it has to be set
    // before the query.
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(token));
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return info.info.x11.window;
}

void resizeWindow(uint64_t token, int32_t width, int32_t height) {
    if (SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(token)); window != nullptr) {
        SDL_SetWindowSize(window, width, height);
    }
}

// A token whose window no longer exists is ignored, so closing twice does no harm.
void closeWindow(uint64_t token) {
    if (SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(token)); window != nullptr) {
        SDL_DestroyWindow(window);
    }
}

// Measures the 440 Hz part of a WAV file by correlating it with one complex tone. It skips a
// 44-byte header and the first 2205 frames (50 ms at 44100), then reads the first 16-bit channel
// of 4-byte frames. The 8820 frames are 0.2 s, exactly 88 periods of 440 Hz.
double levelAt440(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    std::complex<double> sum;
    const size_t n = 8820;
    for (size_t k = 0; k < n && 44 + (2205 + k) * 4 + 1 < bytes.size(); ++k) {
        int16_t v = 0;
        std::memcpy(&v, &bytes[44 + (2205 + k) * 4], 2);
        // The Hann window fades both ends to zero, which keeps the other partials from leaking
        // into the result.
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / n);
        sum += window * (v / 32767.0) * std::polar(1.0, -2 * M_PI * 440.0 * static_cast<double>(k) / 44100.0);
    }
    // The window halves the sum on average and a real sine puts half its amplitude at the positive
    // frequency, so 4/n restores it: a sine of amplitude 0.4 gives 0.4.
    return 4.0 * std::abs(sum) / static_cast<double>(n);
}

class VstEditorUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X server";
        }
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no X11 video: " << SDL_GetError();
        }
        // A connection of the test's own, apart from SDL's and the plug-in's, for looking at the
        // view from outside and sending it the click.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        freshUiHost();
        gVstEditorWindowHooks.makeWindow = makeWindow;
        gVstEditorWindowHooks.nativeWindow = nativeWindow;
        gVstEditorWindowHooks.closeWindow = closeWindow;
        gVstEditorWindowHooks.resizeWindow = resizeWindow;
        ::setenv("ZELT_TEST_VST_LOG", dir.file("events.log").c_str(), 1);
    }
    void TearDown() override {
        // The instrument is closed while the window hooks are still set; after the reset below
        // they would no longer lead to this file's functions.
        closeVstInstrument();
        gVstEditorWindowHooks = VstEditorWindowHooks{};
        ::unsetenv("ZELT_TEST_VST_LOG");
        // TearDown also runs after a skip in SetUp. The display is then null, and there is no SDL
        // video start to undo.
        if (display != nullptr) {
            XCloseDisplay(display);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    // The plug-in's window: the only child of ours.
    Window viewWindow() {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        const auto ours = static_cast<Window>(nativeWindow(gVstHost->editorWindow()));
        XQueryTree(display, ours, &root, &parent, &children, &count);
        // No child, or more than one, gives 0, which the caller's ASSERT_NE reports.
        const Window child = count == 1 ? children[0] : 0;
        if (children != nullptr) {
            XFree(children);
        }
        return child;
    }
    Display* display = nullptr;
    TempDir dir;
};

TEST_F(VstEditorUnderX, TheViewShowsInOurWindowAndAClickHalvesTheGain) {
    const std::string bundle = std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3";
    ASSERT_TRUE(openVstInstrument(bundle.c_str(), 44100, 0));
    EXPECT_TRUE(headlessUiHost().boxes().empty());
    ASSERT_TRUE(gVstHost->editorShown());
    const Window view = viewWindow();
    ASSERT_NE(view, 0u);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, view, &attributes), 0);
    EXPECT_EQ(attributes.width, 240);
    EXPECT_EQ(attributes.height, 120);
    // Its colour, once the server has mapped and painted it.
    unsigned long pixel = 0;
    // The view belongs to another process, so mapping and painting happen in their own time. Up to
    // 200 tries with 10 ms pauses allow about 2 seconds.
    for (int attempt = 0; attempt < 200 && pixel != 0x20C060; ++attempt) {
        SDL_PumpEvents();
        XSync(display, False);
        // XGetImage on a window that is not viewable is an X error, which by default ends the
        // program, so the map state is checked first.
        if (XGetWindowAttributes(display, view, &attributes) != 0 && attributes.map_state == IsViewable) {
            if (XImage* image = XGetImage(display, view, 10, 10, 1, 1, AllPlanes, ZPixmap); image != nullptr) {
                // Keeps the 24 colour bits, as the bits above them may be set on some visuals.
                pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
                XDestroyImage(image);
            }
        }
        if (pixel != 0x20C060) {
            SDL_Delay(10);
        }
    }
    EXPECT_EQ(pixel, 0x20C060u);

    const std::string before = dir.file("before.wav");
    const float d = 0.5f;
    const float g = 0.5f;
    const uint8_t key = 69;
    const float v = 1.0f;
    // One note on key 69, which the test instrument plays at 440 Hz, the frequency measured below.
    ASSERT_TRUE(renderVstNotes(44100, 1, &d, &g, &key, &v, utf8ToUtf16(before).c_str()));
    // A click in the view: the plug-in's run loop in the helper hears it.
    XEvent click{};
    click.xbutton.type = ButtonPress;
    click.xbutton.window = view;
    click.xbutton.x = 20;
    click.xbutton.y = 20;
    click.xbutton.button = Button1;
    // The mask is the one the view selected, so the server delivers the made-up click to the
    // plug-in's connection.
    XSendEvent(display, view, False, ButtonPressMask, &click);
    // Waits until the server has handled the click, so it is on its way before the second render
    // starts.
    XSync(display, False);
    const std::string after = dir.file("after.wav");
    ASSERT_TRUE(renderVstNotes(44100, 1, &d, &g, &key, &v, utf8ToUtf16(after).c_str()));
    // The click takes the gain from 1.0 to 0.5, and 20 * log10(0.5) is -6.02 dB. Being a ratio, it
    // does not depend on the note's own level.
    EXPECT_NEAR(20 * std::log10(levelAt440(after) / levelAt440(before)), -6.02, 0.1);

    // Closing the window ends the host and its helper.
    const pid_t helper = gVstHost->helperProcess();
    vstEditorWindowClosed();
    EXPECT_EQ(gVstHost, nullptr);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH also shows that the
    // helper was reaped, since a zombie would still be found.
    EXPECT_TRUE(::kill(helper, 0) != 0 && errno == ESRCH);
    EXPECT_FALSE(renderVstNotes(44100, 1, &d, &g, &key, &v, utf8ToUtf16(after).c_str()));
}

TEST_F(VstEditorUnderX, AWindowWithoutAnX11IdStaysEmptyWithCodeFour) {
    // Replaced after SetUp but before the instrument opens. 0 is also what nativeWindow returns
    // when there is no X11 id.
    gVstEditorWindowHooks.nativeWindow = [](uint64_t) { return uint64_t{0}; };
    const std::string bundle = std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3";
    ASSERT_TRUE(openVstInstrument(bundle.c_str(), 44100, 0));
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    char16_t expected[512];
    formatWide(expected, 512, resourceString(14959), 4);
    EXPECT_EQ(headlessUiHost().boxes()[0].text, expected);
    EXPECT_TRUE(gVstHost->editorShown());
}

TEST_F(VstEditorUnderX, TheViewResizesOurWindowAndANestedResizeIsRefused) {
    const std::string bundle = std::string(ZELT_TEST_VST_DIR) + "/Test_resizing.vst3";
    ASSERT_TRUE(openVstInstrument(bundle.c_str(), 44100, 0));
    EXPECT_TRUE(headlessUiHost().boxes().empty());
    // The nested call inside the window's resize gets the false result (1);
    // the same size asked again still reaches the view.
    const std::vector<uint8_t> log = readFileBytes(dir.file("events.log"));
    // The first 73 characters end right after "attached", before the window id, which differs from
    // run to run.
    EXPECT_EQ(std::string(log.begin(), log.end()).substr(0, 73),
              "size 300 150\ninner 1\nsize 300 150\nresize 0\nsize 300 150\nresize 0\nattached");
    vstHostTick();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(static_cast<Uint32>(gVstHost->editorWindow())), &width, &height);
    // The window has the size from the outer request; the 320 by 160 of the refused nested one
    // left no trace.
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 150);
}

}  // namespace
