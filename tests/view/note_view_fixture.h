// Set-up of the note-drawing tests: the editing tests' Zel with a layer,
// bars and the effect engine, an offscreen window with the renderer made on
// it (SDL's offscreen video, software renderer), the view at zoom 4 on the
// logarithmic axis, and helpers that draw one frame of the notes layer the
// way the painter does and read back the primitives or the pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "editing/editing_fixture.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/note_drawing.h"
#include "view/view.h"

// One quad of the batch as drawn: its bounds (logical pixels) and colour.
struct DrawnQuad {
    float left;
    float top;
    float right;
    float bottom;
    uint32_t colour;   // 0xAARRGGBB of its first corner
    uint32_t alpha() const { return colour >> 24; }
};

// What a frame leaves for the screen: the batch's vertices and the column
// levels. Equal when both are equal bit for bit.
struct DrawnFrame {
    std::vector<BatchVertex> vertices;
    std::vector<float> levels;
    // The frame just drawn, of count vertices.
    static DrawnFrame last(uint32_t count) {
        return DrawnFrame{std::vector<BatchVertex>(gVertexBatch, gVertexBatch + count), gColumnLevels};
    }
    bool operator==(const DrawnFrame& o) const {
        return vertices.size() == o.vertices.size() && levels == o.levels &&
               std::memcmp(vertices.data(), o.vertices.data(), vertices.size() * sizeof(BatchVertex)) == 0;
    }
};

class NoteViewTest : public EditingTest {
protected:
    static constexpr int32_t kWidth = 1000;
    static constexpr int32_t kHeight = 700;

    void SetUp() override {
        EditingTest::SetUp();
        resetNoteDrawingState();
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        }
        resetRenderState();
        setDisplayScale(1.0f);
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gViewLowFreq = 33.0f;
        gViewHighFreq = 2217.0f;
        gViewLowPitch = 24.0f;
        gViewHighPitch = 97.0f;
        gDocLowFreq = 33.0f;
        gDocHighFreq = 2217.0f;
        gDocLowPitch = 24.0f;
        gDocHighPitch = 97.0f;
        gDisplayFlags = 0x20;
        gToolMode = 4;
        gStatusValues.barlines = 1;
        gStatusValues.beatMarkers = 1;
        gStatusValues.timeGuide = 1;
        gStatusValues.straightNotes = 0;
        gTracks[track].framePeriod = 0.01;
        gTracks[track].layers[0].colour = 0xFFFFFF;   // white notes read back easily
    }
    void TearDown() override {
        releaseRenderer();
        if (mWindow != nullptr) {
            SDL_DestroyWindow(mWindow);
            mWindow = nullptr;
        }
        resetNoteDrawingState();
        resetRenderState();
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        EditingTest::TearDown();
    }

    // The display scale, the window at that scale and the layout of the view.
    void setDisplayScale(float scale) {
        releaseRenderer();
        if (mWindow != nullptr) {
            SDL_DestroyWindow(mWindow);
        }
        gDisplayScaleX = scale;
        gDisplayScaleY = scale;
        mWindow = SDL_CreateWindow("zelt view test", 0, 0, static_cast<int>(kWidth * scale),
                                   static_cast<int>(kHeight * scale), SDL_WINDOW_HIDDEN);
        ASSERT_NE(mWindow, nullptr) << SDL_GetError();
        ASSERT_TRUE(createRenderer(mWindow));
        gDisplayScaleX = scale;
        gDisplayScaleY = scale;
        (void)layoutWindowFrameForSize(kWidth, kHeight);
    }

    // One frame of the notes the way the painter draws it; the batch count.
    uint32_t drawNotesFrame() {
        uint32_t count = 0;
        const NotesFrame frame = currentNotesFrame(&count);
        clearNoteRenderDrawnFlags();
        drawNotesLayer(frame, 1, &lastRanges);
        const double period = gTracks[track].framePeriod;
        const int32_t a = static_cast<int32_t>(frame.viewStart / period);
        const int32_t b = static_cast<int32_t>(frame.viewEnd / period) + 1;
        computeNoteLevelNorms(a, b);
        drawNotesLayer(frame, 0, &lastRanges);
        evictUndrawnNoteRenders(frame.currentPlays, frame.loops);
        return count;
    }

    // The quads of the batch from first to count.
    static std::vector<DrawnQuad> quads(uint32_t count, uint32_t first = 0) {
        std::vector<DrawnQuad> out;
        for (uint32_t i = first; i + 3 < count; i += 4) {
            const BatchVertex* v = gVertexBatch + i;
            DrawnQuad q{v[0].x, v[0].y, v[0].x, v[0].y, v[0].colour};
            for (int32_t k = 1; k < 4; ++k) {
                q.left = std::min(q.left, v[k].x);
                q.right = std::max(q.right, v[k].x);
                q.top = std::min(q.top, v[k].y);
                q.bottom = std::max(q.bottom, v[k].y);
            }
            q.left /= gDisplayScaleX;
            q.right /= gDisplayScaleX;
            q.top /= gDisplayScaleY;
            q.bottom /= gDisplayScaleY;
            out.push_back(q);
        }
        return out;
    }

    // The quads within the pitch axis (the notes; not the strips around them).
    static std::vector<DrawnQuad> noteQuads(uint32_t count) {
        uint32_t unused = 0;
        const NotesFrame frame = currentNotesFrame(&unused);
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : quads(count)) {
            if (q.top >= static_cast<float>(frame.axisTop) - 1.0f &&
                q.bottom <= static_cast<float>(frame.axisTop + frame.axisHeight) + 1.0f) {
                out.push_back(q);
            }
        }
        return out;
    }

    // Paints the batch on black and reads the window's pixels (physical).
    std::vector<uint32_t> paint(uint32_t count, int* width) {
        SDL_SetRenderDrawColor(gRenderDevice, 0, 0, 0, 255);
        SDL_RenderClear(gRenderDevice);
        drawVertexBatch(count);
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(gRenderDevice, &w, &h);
        std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
        EXPECT_EQ(SDL_RenderReadPixels(gRenderDevice, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4), 0);
        *width = w;
        return out;
    }

    // x of a time and y of a frequency in the current view (logical pixels).
    static float xOfTime(float t) {
        uint32_t unused = 0;
        const NotesFrame frame = currentNotesFrame(&unused);
        return std::round(t * frame.pixelsPerSecond) + frame.originX;
    }
    static int32_t yOfFrequency(float hz) {
        PitchAxis axis{};
        (void)computePitchAxis(&axis);
        return frequencyToY(hz, axis);
    }

    VisibleNoteRanges lastRanges{};
    SDL_Window* mWindow = nullptr;
};
