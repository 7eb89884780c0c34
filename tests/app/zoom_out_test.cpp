// Zooming out with the wheel near the end of a document stops the view at the
// document's last bar, not at the recorded length past it, and the Zel keeps
// the scroll for its next opening.
#include <cmath>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/view.h"

namespace {

RenderRect gWindow{100, 100, 1200, 900};

class WheelZoomOut : public ShellTest {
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
        mTrackCount = gTrackCount;
        mCurrentTrack = gCurrentTrack.load();
        installReachWiring();
        installMarkerWiring();
        // 20 s recorded, bars up to 8 s.
        const int32_t t = addFourBarDocument(20.0);
        ASSERT_GE(t, 0);
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        gZelList[0].slot = t;
        gCurrentZelRow = 0;
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
    void TearDown() override {
        gRenderViewHooks = RenderViewHooks{};
        gWindowSeam = WindowSeam{};
        resetFrameState();
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gTrackCount = mTrackCount;
        gCurrentTrack = mCurrentTrack;
        ShellTest::TearDown();
    }
    int32_t mTrackCount = 0;
    int32_t mCurrentTrack = -1;
};

}  // namespace

TEST_F(WheelZoomOut, TheViewStopsAtTheLastBarAndTheZelKeepsIt) {
    gTimeZoom = 16.0f;             // 512 px a second
    gScrollX = 7.5f * 512.0f;      // the last bar's end is on screen
    handleMouseWheel(120 * 3, kModifierCtrl);
    ASSERT_LT(gTimeZoom.load(), 16.0f);
    EXPECT_NEAR(timeToX(8.0), static_cast<double>(noteAreaRect().right), 1.0);
    EXPECT_NEAR(zelScrollTime(0, -1), gScrollX / (gTimeZoom * 32.0f), 1e-4f);
}
