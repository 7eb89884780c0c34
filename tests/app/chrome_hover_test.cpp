// The pointer moving from the notes onto the window's chrome (scroll bars,
// pitch axis) leaves no effect handle, effect strip or chord block of the
// notes highlighted behind it, and does not wait for an analysis holding the
// notes to do so.
#include <atomic>
#include <thread>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/document_slots.h"
#include "render/frame.h"
#include "view/effect_handles.h"
#include "view/guitar_chord_overlay.h"

namespace {

RenderRect gWindow{100, 100, 1200, 900};

class ChromeHover : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        resetFrameState();
        WindowSeam seam;
        seam.windowRect = [](RenderRect* out) {
            *out = gWindow;
            return true;
        };
        gWindowSeam = seam;
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        mTrackCount = gTrackCount;
        mCurrentTrack = gCurrentTrack.load();
        installEditorWiring();
        const int32_t t = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        ASSERT_GE(t, 0);
        gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        gCurrentTrack = t;
        setupTrackTimeBase(t, true, 0);
        gTracks[t].frameCount = static_cast<uint32_t>(60.0 / gTracks[t].framePeriod);
        // Its Zel, so the scroll bars show.
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        gZelList[0].slot = t;
        gCurrentZelRow = 0;
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
    void TearDown() override {
        gHoveredChordBlock = -1;
        gHoveredStrip = -1;
        gHotHandle.zelId = kNoHotHandle;
        gWindowSeam = WindowSeam{};
        resetFrameState();
        gTrackCount = mTrackCount;
        gCurrentTrack = mCurrentTrack;
        ShellTest::TearDown();
    }
    int32_t mTrackCount = 0;
    int32_t mCurrentTrack = -1;
};

int32_t middle(int32_t a, int32_t b) { return (a + b) / 2; }

}  // namespace

TEST_F(ChromeHover, ThePointerOnTheChromeClearsTheOverlaysHover) {
    ASSERT_NE(gAppViewHooks.updateHoverReadout, nullptr);
    const FrameLayout& layout = gFrameLayout;
    struct Case {
        const char* name;
        int32_t x;
        int32_t y;
    };
    const Case kCases[] = {
        {"the vertical scroll bar", middle(layout.verticalTrack.left, layout.verticalTrack.right),
         middle(layout.verticalTrack.top, layout.verticalTrack.bottom)},
        {"the horizontal scroll bar", middle(layout.horizontalTrack.left, layout.horizontalTrack.right),
         middle(layout.horizontalTrack.top, layout.horizontalTrack.bottom)},
        {"the pitch axis", middle(gPitchAxisRect.left, gPitchAxisRect.right), 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gHoveredChordBlock = 2;
        gHoveredStrip = 1;
        gHotHandle.zelId = 7;
        gAppViewHooks.updateHoverReadout(c.x, c.y, 3);
        EXPECT_EQ(gHoveredChordBlock, -1);
        EXPECT_EQ(gHoveredStrip, -1);
        EXPECT_EQ(gHotHandle.zelId, kNoHotHandle);
    }
}

TEST_F(ChromeHover, ThePointerOnTheChromeDoesNotWaitForAnAnalysisHoldingTheNotes) {
    // Another thread holds the note store until the hover has returned: a
    // hover that waited for it would never return.
    std::atomic<bool> held{false};
    std::atomic<bool> hovered{false};
    std::thread analysis([&] {
        lockTrackData();
        held = true;
        while (!hovered.load()) {
            std::this_thread::yield();
        }
        unlockTrackData();
    });
    while (!held.load()) {
        std::this_thread::yield();
    }
    const FrameLayout& layout = gFrameLayout;
    const int32_t x = middle(layout.verticalTrack.left, layout.verticalTrack.right);
    const int32_t y = middle(layout.verticalTrack.top, layout.verticalTrack.bottom);
    gHoveredChordBlock = 2;
    gHotHandle.zelId = 7;
    gAppViewHooks.updateHoverReadout(x, y, 3);
    // Nor past the client's right edge, where the current lane is kept in view.
    gAppViewHooks.updateHoverReadout(gMainClientRect.right + 20, 400, 3);
    hovered = true;
    analysis.join();
    EXPECT_EQ(gHoveredChordBlock, -1);
    // With the store free again the next move clears the handle as well.
    gAppViewHooks.updateHoverReadout(x, y + 1, 3);
    EXPECT_EQ(gHotHandle.zelId, kNoHotHandle);
}

TEST_F(ChromeHover, ThePointerOverTheNotesBringsTheCurrentZelsLaneBackIntoView) {
    const struct {
        const char* name;
        int32_t scroll;   // the lanes' vertical scroll before the move
        bool moves;
    } cases[] = {{"the lane in view", 0, false}, {"the lane scrolled out of view", 5000, true}};
    // The lanes' area is taller than the one lane.
    const auto savedViewHeight = gDocumentSlotHooks.laneViewHeight;
    gDocumentSlotHooks.laneViewHeight = [] { return 4000; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gViewScrollY = c.scroll;
        gLaneScrollSteps = 0;
        gAppViewHooks.updateHoverReadout(600, 500, 3);
        EXPECT_EQ(gLaneScrollSteps > 0, c.moves);
        if (c.moves) {
            EXPECT_LT(gLaneScrollTarget, c.scroll);
        }
    }
    gDocumentSlotHooks.laneViewHeight = savedViewHeight;
    gViewScrollY = 0;
    gLaneScrollSteps = 0;
}
