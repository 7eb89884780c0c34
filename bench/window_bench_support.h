// Shared by the benchmarks that drive the program's own main window in
// process: the program as zelt starts it, on a private X server when none is
// given. Header-only.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <SDL.h>

#include "app/app.h"
#include "app_bench_support.h"
#include "bench_support.h"
#include "platform/sdl/platform_sdl.h"
#include "render/frame.h"
#include "render/render.h"

namespace app_bench {

// Its hooks, SDL video, the main window and the display thread's renderer
// (software, no vsync). softwareAtUnitScale: the window drawn at scale 1 and
// any renderer but the software one refused.
class WindowProgram {
public:
    explicit WindowProgram(bool softwareAtUnitScale) {
        if (std::getenv("DISPLAY") == nullptr) {
            mXServer = std::make_unique<XServer>();
        }
        ::unsetenv("SDL_VIDEODRIVER");
        initFolders();
        installAreaHooks();
        std::string problem;
        if (!startSdlVideo(&problem) || !registerAppEvents()) {
            mReason = "SDL video: " + problem;
            return;
        }
        // The X pointer off the window: its real position would otherwise
        // reach the program as a motion between the synthetic ones.
        SDL_WarpMouseGlobal(0, 0);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
        createMainWindow();
        if (mainSdlWindow() == nullptr) {
            mReason = "no main window";
            return;
        }
        SDL_ShowWindow(mainSdlWindow());
        if (softwareAtUnitScale) {
            gDisplayScaleX = 1.0f;
            gDisplayScaleY = 1.0f;
        }
        gFrameWindowState = 1;
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(mainSdlWindow(), &width, &height);
        // The main window made its renderer on the display thread.
        if (!layoutWindowFrameForSize(width, height) || gRenderDevice == nullptr ||
            (softwareAtUnitScale && std::string(gDeviceInfo.name) != "software")) {
            mReason = std::string(softwareAtUnitScale ? "no software renderer: " : "no renderer: ") +
                      SDL_GetError();
            return;
        }
        mReady = true;
    }
    ~WindowProgram() {
        stopDisplayThread();
        releaseRendererOnDisplayThread();
        destroyMainWindow();
        discardPendingEvents();
        stopSdlVideo();
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    bool ready() const { return mReady; }
    const std::string& reason() const { return mReason; }

private:
    std::unique_ptr<XServer> mXServer;
    RuntimeFolder mRuntime;
    bench_support::BenchHome mHome;
    bool mReady = false;
    std::string mReason;
};

}  // namespace app_bench
