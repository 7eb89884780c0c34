// Set-up of the renderer tests: SDL's offscreen video with the software
// renderer, a hidden window per test, the renderer's state returned to its
// start before and after each test, resources that a test may copy and spoil,
// and pixels read back from the window (written to PNG files for a look when
// ZELT_RENDER_SNAPSHOTS names a folder).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "render/render.h"
#include "test_support.h"

// The window, the renderer's state and the resources of one test.
class RenderHarness {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 200;

    RenderHarness() {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        }
        resetRenderState();
        wideCopy(mSavedProgramFolder, 256, gProgramFolder);
        window = makeWindow(kWidth, kHeight);
    }
    ~RenderHarness() {
        resetRenderState();
        for (SDL_Window* w : mExtraWindows) {
            SDL_DestroyWindow(w);
        }
        SDL_DestroyWindow(window);
        wideCopy(gProgramFolder, 256, mSavedProgramFolder);
    }
    RenderHarness(const RenderHarness&) = delete;
    RenderHarness& operator=(const RenderHarness&) = delete;

    SDL_Window* makeWindow(int width, int height) {
        SDL_Window* w = SDL_CreateWindow("zelt test", 0, 0, width, height, SDL_WINDOW_HIDDEN);
        EXPECT_NE(w, nullptr) << SDL_GetError();
        if (window != nullptr) {
            mExtraWindows.push_back(w);
        }
        return w;
    }

    // The resources of the build copied to a fresh folder that resourcePath
    // then reads (as the "ResourcePath" setting would point it there).
    std::string useCopiedResources() {
        const std::string from = utf16ToUtf8(mSavedProgramFolder) + "Resources";
        std::filesystem::copy(from, mResources.path() + "/Resources", std::filesystem::copy_options::recursive);
        wideCopy(gProgramFolder, 256, utf8ToUtf16(mResources.path() + "/").c_str());
        return mResources.path() + "/Resources";
    }

    void clear(uint32_t argb) {
        SDL_SetRenderDrawColor(gRenderDevice, argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF, argb >> 24);
        SDL_RenderClear(gRenderDevice);
    }

    // The device's pixels, 0xAARRGGBB, row by row.
    std::vector<uint32_t> pixels(SDL_Renderer* device = nullptr, int* width = nullptr, int* height = nullptr) {
        SDL_Renderer* from = device != nullptr ? device : gRenderDevice;
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(from, &w, &h);
        std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
        EXPECT_EQ(SDL_RenderReadPixels(from, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4), 0)
            << SDL_GetError();
        if (width != nullptr)
            *width = w;
        if (height != nullptr)
            *height = h;
        return out;
    }

    // The box holding every pixel that differs from background: {left, top,
    // right, bottom}, right and bottom exclusive; all -1 when none does.
    static RenderRect inkBox(const std::vector<uint32_t>& p, int width, uint32_t background) {
        RenderRect box{-1, -1, -1, -1};
        for (size_t i = 0; i < p.size(); ++i) {
            if ((p[i] & 0xFFFFFF) == (background & 0xFFFFFF)) {
                continue;
            }
            const int x = static_cast<int>(i) % width;
            const int y = static_cast<int>(i) / width;
            if (box.left < 0) {
                box = {x, y, x + 1, y + 1};
            } else {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
        return box;
    }

    // Writes the pixels to <ZELT_RENDER_SNAPSHOTS>/<name>.png when that is set.
    static void snapshot(const std::vector<uint32_t>& p, int width, int height, const std::string& name) {
        const char* folder = std::getenv("ZELT_RENDER_SNAPSHOTS");
        if (folder == nullptr || p.empty()) {
            return;
        }
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p.data()), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
        IMG_SavePNG(s, (std::string(folder) + "/" + name + ".png").c_str());
        SDL_FreeSurface(s);
    }

    SDL_Window* window = nullptr;

private:
    TempDir mResources;
    char16_t mSavedProgramFolder[256] = {};
    std::vector<SDL_Window*> mExtraWindows;
};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override { freshUiHost(); }
    bool create() { return createRenderer(harness.window); }
    RenderHarness harness;
};
