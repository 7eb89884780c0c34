// Set-up of the side-panel tests: a 1600 x 1000 window layout, a clock the
// test moves, the twelve panels built as at start-up (status file and list of
// Zels from the test's own empty home), and everything freed after.
#pragma once

#include <atomic>
#include <cstdint>

#include <gtest/gtest.h>

#include "document/document_hooks.h"
#include "document/zel_list_fixture.h"
#include "render/frame.h"
#include "ui/panels.h"

inline std::atomic<int32_t> gPanelTestNow{1000};
inline int32_t panelTestClock() { return gPanelTestNow; }

class PanelTest : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        gPanelTestNow = 1000;
        gPanelClock = panelTestClock;
        gFrameLayout = FrameLayout{};
        gFrameLayout.menuBarBottom = 59;
        gMainClientRect = RenderRect{0, 0, 1600, 1000};
        gDocumentPanelHooks.storePanelLayout = storePanelLayout;
        ASSERT_TRUE(buildSidePanels());
        layoutSidePanelsNow();
    }
    void TearDown() override {
        resetSidePanels();
        gDocumentPanelHooks.storePanelLayout = nullptr;
        gPanelClock = nullptr;
        ZelListTest::TearDown();
    }

    static SidePanel& panelOf(int32_t type) {
        SidePanel* panel = firstPanelOfType(type);
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    // Rows of a kind with one stretching text each, keys 1..count.
    static void fillRows(SidePanel& panel, uint32_t count) {
        ASSERT_TRUE(growPanelRows(&panel, count));
        for (uint32_t r = 0; r < count; ++r) {
            PanelRow& row = panel.rows[r];
            row.kind = panelRowKindOfType(panel.type);
            row.key = r + 1;
            row.ownerPanelId = static_cast<uint32_t>(panel.id);
            ASSERT_TRUE(resizeControlList(&row, 1));
            ASSERT_TRUE(setTextControl(&row.controls[0], 3, u"row", kStretchWidth, &row, 0, 0xFFFFFF, 0));
        }
        layoutPanelRows(&panel);
    }
    static void advance(int32_t milliseconds) { gPanelTestNow += milliseconds; }
};
