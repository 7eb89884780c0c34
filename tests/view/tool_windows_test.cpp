// The tool windows' geometry and the choice of the display a window is on.

#include <gtest/gtest.h>

#include "utils/utils.h"
#include "view/tool_windows.h"
#include "view/work_area.h"

namespace {

// Checks the path of a tool window's position: dragging turns pointer movement into a rectangle
// and records the nearest frame corner with offsets, and placing turns such a record back into a
// rectangle inside the work area. Between the two, the record passes through the global kept
// settings, which the round trip test puts back afterwards. The last test picks a display for a
// point. This frame, 1200 x 800, is shared by the drag and placement tests.
const RenderRect kFrame{100, 50, 1300, 850};

TEST(ToolWindowDrag, SnapsNearTheFrameEdges) {
    struct Case {
        int32_t pointerX;
        int32_t pointerY;
        int32_t left;   // expected
        int32_t top;
    };
    // Window 200 x 100 starting at (500, 300), pointer from (0, 0).
    const Case cases[] = {
        {-390, 0, 102, 300},     // 10 pixels right of the left edge: 2 inside it
        {-416, 0, 102, 300},     // 16 before the edge still snaps
        {-417, 0, 83, 300},      // 17 before: free
        {-384, 0, 116, 300},     // 16 after: free
        {600, 0, 1098, 300},     // near the right edge less the width: 2 inside
        {0, -240, 500, 52},      // top edge
        {0, 440, 500, 748},      // bottom edge less the height
    };
    // The pointer starts at 0, so its position is the distance moved: -390 takes the left edge to
    // 110, which snaps to 102. The range is uneven, from 16 pixels before an edge to 15 after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointerX * 10000 + c.pointerY);
        ToolWindowPlacement p;
        const RenderRect r = dragToolWindowRect(&p, kFrame, RenderRect{500, 300, 700, 400}, 0, 0, c.pointerX,
                                                c.pointerY, true);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        // Snapping must move the window, never stretch it.
        EXPECT_EQ(r.right - r.left, 200);
        EXPECT_EQ(r.bottom - r.top, 100);
    }
    ToolWindowPlacement p;
    // The same movement as the first case, but with the last argument false the edge stays at 110.
    EXPECT_EQ(dragToolWindowRect(&p, kFrame, RenderRect{500, 300, 700, 400}, 0, 0, -390, 0, false).left, 110);
}

TEST(ToolWindowDrag, AnchorsToTheNearestCornerWithItsOffsets) {
    struct Case {
        RenderRect at;
        uint8_t anchor;
        int32_t offsetX;
        int32_t offsetY;
    };
    // The anchor counts 1 for the right side and 2 for the bottom. Offsets run from that frame
    // corner to the window's matching corner, so they are negative inwards from the right or
    // bottom: 1200 - 1300 = -100.
    const Case cases[] = {
        {{200, 100, 400, 200}, 0, 100, 50},
        {{1000, 100, 1200, 200}, 1, -100, 50},
        {{200, 700, 400, 800}, 2, 100, -50},
        {{1000, 700, 1200, 800}, 3, -100, -50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        ToolWindowPlacement p;
        (void)dragToolWindowRect(&p, kFrame, c.at, 0, 0, 0, 0, false);
        EXPECT_EQ(p.anchor, c.anchor);
        EXPECT_EQ(p.offsetX, c.offsetX);
        EXPECT_EQ(p.offsetY, c.offsetY);
    }
}

TEST(ToolWindowPlace, StandsAtItsCornerInsideTheWorkArea) {
    const RenderRect work{0, 0, 1920, 1040};
    ToolWindowPlacement p;
    p.width = 300;
    p.height = 200;
    p.border = 1;
    p.offsetX = 20;
    p.offsetY = 30;
    p.anchor = 0;
    EXPECT_EQ(placeToolWindowRect(kToolDetail, p, kFrame, work, 18).left, 120);
    // The full height of 220 is the kept 200, the 18 passed in and 2 more.
    EXPECT_EQ(placeToolWindowRect(kToolDetail, p, kFrame, work, 18).bottom, 50 + 30 + 220);
    p.anchor = 3;
    p.offsetX = -10;
    p.offsetY = -10;
    const RenderRect r = placeToolWindowRect(kToolPalette, p, kFrame, work, 18);
    EXPECT_EQ(r.right, 1300 - 10 - 12);   // less the palette's margin
    EXPECT_EQ(r.bottom, 850 - 10 - 12);
    p.offsetX = 5000;                      // far outside: kept inside, 6 from the right
    p.offsetY = -5000;
    const RenderRect kept = placeToolWindowRect(kToolMeter, p, kFrame, work, 18);
    // Unclamped, the right edge would be near 1300 + 5000. The top is held at the work area's edge
    // without the 6 pixels kept at the right.
    EXPECT_EQ(kept.right, 1920 - 6);
    EXPECT_EQ(kept.top, 0);
}

TEST(ToolWindowSettings, RoundTripThroughTheKeptSettings) {
    // The settings are global, so they are copied here and restored at the end. The checks between
    // are EXPECTs, which carry on after a failure and so still reach the restore.
    const KeptSettingsRecord saved = gKeptSettings;
    for (const ToolWindowKind kind : {kToolDetail, kToolPalette, kToolRhythmErrors, kToolMeter}) {
        SCOPED_TRACE(kind);
        // The initialiser goes by field order, so reordering the struct changes what is stored.
        // The X offset differs by kind, so a value left from the previous kind would not match.
        ToolWindowPlacement p{0, 11 + kind, -7, 320, 240, 3, 1};
        storeToolWindowPlacement(kind, p);
        const ToolWindowPlacement back = keptToolWindowPlacement(kind);
        EXPECT_EQ(back.offsetX, 11 + kind);
        EXPECT_EQ(back.offsetY, -7);
        EXPECT_EQ(back.anchor, 3);
        // No size is expected back for the palette.
        if (kind != kToolPalette) {
            EXPECT_EQ(back.width, 320);
            EXPECT_EQ(back.height, 240);
        }
    }
    gKeptSettings = saved;
}

TEST(NearestDisplay, ChoosesTheDisplayHoldingOrNearestThePoint) {
    const RenderRect two[] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    struct Case {
        int32_t x;
        int32_t y;
        int32_t index;
    };
    const Case cases[] = {
        {960, 540, 0}, {2560, 512, 1}, {1919, 10, 0}, {1920, 10, 1}, {4000, 500, 1}, {-50, 2000, 0},
        {2500, 1060, 1},   // under the shorter second display: still the nearest
    };
    // A right edge belongs to the next display: x 1919 is on the first, 1920 on the second. The
    // point (2500, 1060) is 36 pixels below the second display but 580 right of the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 10000 + c.y);
        EXPECT_EQ(nearestDisplayIndex(two, 2, c.x, c.y), c.index);
    }
    // With a count of 0 there is nothing to choose, and the array is passed all the same.
    EXPECT_EQ(nearestDisplayIndex(two, 0, 0, 0), -1);
}

}  // namespace
