// Which renderer the program asks SDL for on a real X server (Xvfb: no
// direct rendering, so OpenGL would be Mesa's software rasteriser), and the
// main window on that renderer resized while the display thread draws it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app_test_support.h"
#include "platform/sdl/platform_sdl.h"
#include "render/frame.h"
#include "render/render.h"

// Last: Xlib's macros (Status, None, Complex) would trip the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The environment variable as it was, put back when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : mName(name) {
        if (const char* value = std::getenv(name)) {
            mValue = value;
        }
    }
    ~SavedVariable() {
        if (mValue) {
            ::setenv(mName, mValue->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mValue;
};

}  // namespace

TEST(RendererChoice, WithoutDirectRenderingSoftwareIsAskedForUnlessTheUserNamedOne) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "SKIPPED: no X server (the ctest entry runs this under xvfb-run)";
    }
    SavedVariable videoDriver("SDL_VIDEODRIVER");
    SavedVariable renderDriver("SDL_RENDER_DRIVER");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    struct Case {
        const char* named;     // SDL_RENDER_DRIVER, nullptr for none
        const char* expected;  // the render driver hint after start
    };
    for (const Case& test : {Case{nullptr, "software"}, Case{"opengl", "opengl"}}) {
        SCOPED_TRACE(test.named != nullptr ? test.named : "none");
        if (test.named != nullptr) {
            ::setenv("SDL_RENDER_DRIVER", test.named, 1);
        } else {
            ::unsetenv("SDL_RENDER_DRIVER");
        }
        std::string problem;
        ASSERT_TRUE(startSdlVideo(&problem)) << problem;
        const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        EXPECT_STREQ(hint != nullptr ? hint : "", test.expected);
        stopSdlVideo();
    }
}

namespace {

// Pixels of the window as the X server shows them: the share of the given
// rectangle (window coordinates) that is not black; -1 when it cannot be read.
double shownShare(Display* display, Window window, int left, int top, int width, int height) {
    XImage* image = XGetImage(display, window, left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return -1.0;
    }
    int lit = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            lit += (XGetPixel(image, x, y) & 0xFFFFFF) != 0 ? 1 : 0;
        }
    }
    XDestroyImage(image);
    return static_cast<double>(lit) / (width * height);
}

}  // namespace

class SoftwareWindow : public ShellTest {};

// SDL's renderer follows a size change from the thread that pushes the
// event; on the software renderer that made the window's shared-memory
// framebuffer anew on the main thread while the display thread drew into it
// (a black window, or the end of the program on BadShmSeg). Made on the
// display thread while the main thread read the new size from the X server,
// the framebuffer kept rows of the old width (a sheared window).
TEST_F(SoftwareWindow, ResizedWhileTheDisplayThreadDrawsItShowsEachSizeDrawn) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "SKIPPED: no X server (the ctest entry runs this under xvfb-run)";
    }
    SavedVariable videoDriver("SDL_VIDEODRIVER");
    SavedVariable renderDriver("SDL_RENDER_DRIVER");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::unsetenv("SDL_RENDER_DRIVER");
    const RenderFrameHooks savedHooks = gRenderFrameHooks;
    // The display thread paces itself by the real clock.
    setSteadyClockSource(nullptr);
    auto sdl = std::make_unique<SdlSession>();
    installFrameHooks();
    const WindowSeam savedSeam = gWindowSeam;
    gWindowSeam = sdlWindowSeam();
    createMainWindow();   // its renderer made on the display thread
    SDL_Window* window = mainSdlWindow();
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    ASSERT_TRUE(layoutWindowFrameForSize(width, height));
    ASSERT_NE(gRenderDevice, nullptr);
    EXPECT_NE(gDeviceInfo.flags & SDL_RENDERER_SOFTWARE, 0u);
    ASSERT_TRUE(startDisplayThread());
    // The loop's turns until a frame drawn after `after` shows the bottom
    // right quarter of a w x h window drawn (a window left black, or drawn at
    // an older smaller size, has it black).
    const auto shownAt = [&](int64_t after, int w, int h) -> testing::AssertionResult {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        double share = -1.0;
        while (std::chrono::steady_clock::now() < deadline) {
            stampUserActivity(false);
            (void)runMainLoopTurn();
            if (gDrawOnMainThread.load()) {
                // A size change asked for the frame on this thread; the loop's
                // timer, not started here, would have it drawn at its next tick.
                drawRegionIfAllowed(false, false, kMainRenderContext);
            }
            if (gMainFramesDrawn.load() > after + 1) {
                share = shownShare(display, info.info.x11.window, w * 3 / 4, h * 3 / 4, w / 4, h / 4);
                if (share > 0.1) {
                    return testing::AssertionSuccess();
                }
            }
        }
        int shownWidth = 0;
        int shownHeight = 0;
        SDL_GetWindowSize(window, &shownWidth, &shownHeight);
        return testing::AssertionFailure() << "frames drawn " << gMainFramesDrawn.load() - after << ", lit share "
                                           << share << ", window " << shownWidth << "x" << shownHeight << ", laid out for "
                                           << gFrameLayout.client.right << "x" << gFrameLayout.client.bottom
                                           << ", drawing on the main thread " << gDrawOnMainThread.load();
    };
    ASSERT_TRUE(shownAt(gMainFramesDrawn.load(), width, height));
    const int sizes[][2] = {{1100, 700}, {700, 450}, {1300, 820}, {640, 480}, {900, 900}};
    for (int round = 0; round < 4; ++round) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
            const int64_t before = gMainFramesDrawn.load();
            gWindowSeam.placeWindow(RenderRect{0, 0, size[0], size[1]});
            ASSERT_TRUE(shownAt(before, size[0], size[1]));
        }
    }
    stopDisplayThread();
    XCloseDisplay(display);
    sdl.reset();
    gRenderFrameHooks = savedHooks;
    gWindowSeam = savedSeam;
}
