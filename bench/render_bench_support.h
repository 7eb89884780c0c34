// Shared by the renderer benchmarks: a window and the renderer made on the
// driver asked for ("opengl" under Xvfb, "software" anywhere), with the
// program's folders and resources found as at run time. Header-only.
#pragma once

#include <string>

#include <SDL.h>

#include "bench_support.h"
#include "render/render.h"

namespace render_bench {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;

// The renderer on one SDL render driver; ready() is false (with the reason)
// when that driver cannot run here.
class RendererOn {
public:
    explicit RendererOn(const char* driver) {
        initFolders();
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");  // measure drawing, not the display's rate
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0) {
            mReason = std::string("SDL video: ") + SDL_GetError();
            return;
        }
        mWindow = SDL_CreateWindow("zelt bench", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_HIDDEN);
        if (mWindow == nullptr || !createRenderer(mWindow)) {
            mReason = std::string("no renderer on ") + driver + " (" + SDL_GetError() + ")";
            return;
        }
        if (std::string(gDeviceInfo.name) != driver) {
            mReason = std::string("SDL made the ") + gDeviceInfo.name + " renderer, not " + driver;
            return;
        }
        mReady = true;
    }
    ~RendererOn() {
        resetRenderState();
        if (mWindow != nullptr) {
            SDL_DestroyWindow(mWindow);
        }
    }
    RendererOn(const RendererOn&) = delete;
    RendererOn& operator=(const RendererOn&) = delete;

    bool ready() const { return mReady; }
    const std::string& reason() const { return mReason; }

    // Waits until the device has drawn everything asked of it.
    static void finishDrawing() {
        uint32_t pixel = 0;
        const SDL_Rect one{0, 0, 1, 1};
        SDL_RenderReadPixels(gRenderDevice, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    }

private:
    bench_support::BenchHome mHome;
    SDL_Window* mWindow = nullptr;
    bool mReady = false;
    std::string mReason;
};

}  // namespace render_bench
