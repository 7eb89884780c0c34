// Set-up of the view's axis, snapping, mode and render tests: the document
// fixtures with the list of Zels, a laid-out editor of known size, the view's
// state and hooks reset, and a pointer the tests move.
#pragma once

#include <cstdint>

#include "render/frame.h"
#include "view/view.h"
#include "zel_list_fixture.h"

// The pointer the view reads (logical pixels of the main window).
struct AxesTestPointer {
    static inline int32_t x = 0;
    static inline int32_t y = 0;
    static inline int32_t warps = 0;
    static void position(int32_t* px, int32_t* py) {
        *px = x;
        *py = y;
    }
    static void warp(int32_t px, int32_t py) {
        x = px;
        y = py;
        ++warps;
    }
};

class ViewAxesTest : public ZelListTest {
protected:
    // Editor: client 1200 x 1107, pitch axis 42 wide (the note area starts
    // at x 42), axis height 1000 (y 67 .. 1066).
    static constexpr int32_t kLeftEdge = 42;
    static constexpr int32_t kClientWidth = 1200;
    static constexpr int32_t kClientHeight = 1107;

    void SetUp() override {
        ZelListTest::SetUp();
        resetViewState();
        resetViewHooks();
        layOut(kClientHeight);
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gScrollXMax = 1000000;
        gDisplayFlags = kDisplayLogAxis;
        gPlaybackMode = 2;
        gToolMode = kToolMove;
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        gMainWindow = 0;
        AxesTestPointer::x = 0;
        AxesTestPointer::y = 0;
        AxesTestPointer::warps = 0;
        gViewHooks.pointerPosition = AxesTestPointer::position;
        gViewHooks.warpPointer = AxesTestPointer::warp;
    }
    void TearDown() override {
        resetViewState();
        resetViewHooks();
        gMainWindow = 0;
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gViewSettings.displayFlags = kDisplayLogAxis;
        ZelListTest::TearDown();
    }

    // The editor in a client of the given height (the axis is height - 107 high).
    static void layOut(int32_t height) {
        gMainClientRect = RenderRect{0, 0, kClientWidth, height};
        gFrameLayout.editorView = RenderRect{0, 0, kClientWidth, height};
        gFrameLayout.noteAreaTop = 30;
        gFrameLayout.verticalTrack = RenderRect{kClientWidth - 20, 30, kClientWidth, height};
        gPitchAxisRect = RenderRect{0, 30, kLeftEdge, height};
    }

    // A current track with audio of the given length (64 frames a second).
    int32_t trackWithAudio(double seconds) {
        const int32_t t = addTrack();
        gTracks[t].framePeriod = 1.0 / 64.0;
        gTracks[t].frameCount = static_cast<int32_t>(seconds * 64.0);
        return t;
    }

    static PitchAxis axis() {
        PitchAxis a{};
        computePitchAxis(&a);
        return a;
    }
};
