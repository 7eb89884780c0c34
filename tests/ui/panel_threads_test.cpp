// The panels shared by two threads: the display thread draws 1,000 frames
// while the main thread rebuilds, lays out, scrolls, drags and clicks. Run
// under ThreadSanitizer for races and under AddressSanitizer for rows freed
// under a reader; a deadlock would hang here.
#include <atomic>
#include <chrono>
#include <thread>

#include "document/zel_list.h"
#include "editing/pointer_drags.h"
#include "panel_fixture.h"
#include "render/render.h"
#include "ui/menu.h"
#include "ui/menu_install.h"

namespace {

using PanelThreads = PanelTest;

TEST_F(PanelThreads, FramesDrawWhileTheMainThreadChangesThePanels) {
    for (int32_t i = 0; i < 6; ++i) {
        newZel();
    }
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t*) {
        if (panel->type != kPanelLayers) {
            return true;
        }
        // The rows are made anew on every rebuild: a reader of the old ones would fault.
        if (!growPanelRows(panel, 0) || !growPanelRows(panel, 30)) {
            return false;
        }
        for (uint32_t r = 0; r < panel->rowCount; ++r) {
            PanelRow& row = panel->rows[r];
            row.kind = kRowLayer;
            row.key = r + 1;
            if (!resizeControlList(&row, 2) ||
                !setTextControl(&row.controls[0], 3, u"layer", kStretchWidth, &row, 0, 0xFFFFFF, 0)) {
                return false;
            }
            SliderSettings settings{};
            settings.id = 61;
            settings.width = 60;
            settings.value = 0.3f;
            settings.alwaysShown = true;
            (void)setSliderControl(&row.controls[1], settings, &row);
        }
        return true;
    };
    std::atomic<bool> done{false};
    std::atomic<int32_t> frames{0};
    std::thread display([&] {
        while (frames < 1000) {
            // The frame painter's order: gDisplayMutex, then the panels.
            if (lockDisplayMutex(-1) == 0) {
                uint32_t count = 0;
                for (int32_t pass : {kPanelPassShapes, kPanelPassImages, kPanelPassTexts}) {
                    drawSidePanels(&count, pass);
                }
                unlockDisplayMutex();
            }
            ++frames;
        }
        done = true;
    });
    SidePanel& layers = panelOf(kPanelLayers);
    const int32_t listX = (layers.listRect.left + layers.listRect.right) / 2;
    int32_t step = 0;
    while (!done) {
        ++step;
        advance(7);
        requestInstrumentsPanelRebuild();
        requestZelPanelRebuild();
        (void)updateSidePanels(step % 3 == 0 ? 1 : 2);
        (void)panelPointerMove(listX, layers.listRect.top + (step * 13) % 300);
        (void)panelWheel(step % 2 == 0 ? 3 : -3);
        if (step % 5 == 0) {
            (void)panelButtonEvent(listX, layers.listRect.top + 30, false, false, false);
            panelDragMove(listX, layers.listRect.top + 60);
            (void)panelButtonEvent(0, 0, false, false, true);
            panelDragEnd(false);
            gInteractionState = 0;
        }
        if (step % 7 == 0) {
            togglePanelCollapsed(&panelOf(kPanelZels));
        }
    }
    display.join();
    EXPECT_EQ(frames, 1000);
    EXPECT_GT(step, 0);
}


// A panel rebuild on the main thread holds the panels' lock and then waits
// for the document's, as the layers' rows do. The display thread's pass over
// the menu states, which reads the panels, must not hold the document while
// it waits for the panels: the two would wait on each other for ever.
TEST_F(PanelThreads, TheMenuPassAndARebuildNeverWaitOnEachOther) {
    installMenuHooks();
    createProgramMutexes();   // those start-up makes (kept: they are made once)
    gMenuHooks.isPanelOpen = isPanelOpen;   // as the program wires it
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    ASSERT_TRUE(layoutMenuBar());
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    std::atomic<bool> stop{false};
    std::atomic<int32_t> passes{0};
    std::thread display([&] {
        while (!stop.load()) {
            gRenderFrameHooks.updateMenuItems();
            ++passes;
        }
    });
    bool neverStuck = true;
    for (int32_t round = 0; round < 30 && neverStuck; ++round) {
        PanelLock panels;
        // The rebuild's rows take a while before they need the document.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Long enough to show a wait on each other, never reached otherwise.
        neverStuck = gTrackDataMutex->tryLockFor(5000);
        if (neverStuck) {
            gTrackDataMutex->unlock();
        }
    }
    while (passes.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    resetMenus();
    gMenuHooks.isPanelOpen = nullptr;
    gRenderFrameHooks = RenderFrameHooks{};
    EXPECT_TRUE(neverStuck);
}

// Three threads in a ring: the display thread's frame holds the Zel list
// while it draws the panels; a panel rebuild holds the panels' lock and waits
// for the document; an edit holds the document (a palette load) and waits for
// the Zel list. The display must not wait for the panels: it gives up its
// panel passes, ends its frame and frees the Zel list.
TEST_F(PanelThreads, TheFrameRebuildAndEditRingNeverWaitsOnItself) {
    createProgramMutexes();   // kept: they are made once
    std::atomic<bool> panelsHeld{false};
    std::atomic<bool> dataHeld{false};
    std::atomic<bool> rebuildGotData{false};
    std::atomic<bool> editGotZels{false};
    ASSERT_TRUE(gZelListMutex->tryLockFor(0));   // the frame's try
    std::thread rebuild([&] {
        PanelLock panels;
        panelsHeld = true;
        while (!dataHeld) {
            std::this_thread::yield();
        }
        // Long enough to show a wait on each other, never reached otherwise.
        rebuildGotData = gTrackDataMutex->tryLockFor(5000);
        if (rebuildGotData) {
            gTrackDataMutex->unlock();
        }
    });
    std::thread edit([&] {
        gTrackDataMutex->lock();
        dataHeld = true;
        editGotZels = gZelListMutex->tryLockFor(5000);
        if (editGotZels) {
            gZelListMutex->unlock();
        }
        gTrackDataMutex->unlock();
    });
    while (!panelsHeld || !dataHeld) {
        std::this_thread::yield();
    }
    uint32_t count = 0;
    bool anyDrawn = false;
    for (int32_t pass : {kPanelPassShapes, kPanelPassImages, kPanelPassTexts}) {
        anyDrawn = drawSidePanels(&count, pass) || anyDrawn;
    }
    gZelListMutex->unlock();
    rebuild.join();
    edit.join();
    EXPECT_FALSE(anyDrawn);
    EXPECT_TRUE(rebuildGotData);
    EXPECT_TRUE(editGotZels);
}

// The scroll bars ask whether the panels are in use while the frame holds the
// document; a rebuild holds the panels' lock and waits for the document. The
// question must not wait for the rebuild: the last answer stands.
TEST_F(PanelThreads, TheScrollBarsAskForPanelUseWithoutWaitingOnARebuild) {
    createProgramMutexes();   // kept: they are made once
    std::atomic<bool> panelsHeld{false};
    std::atomic<bool> rebuildGotData{false};
    const bool before = isPanelInteractionActive();
    gTrackDataMutex->lock();   // the frame's try of the document
    std::thread rebuild([&] {
        PanelLock panels;
        panelsHeld = true;
        // Long enough to show a wait on each other, never reached otherwise.
        rebuildGotData = gTrackDataMutex->tryLockFor(5000);
        if (rebuildGotData) {
            gTrackDataMutex->unlock();
        }
    });
    while (!panelsHeld) {
        std::this_thread::yield();
    }
    const bool during = isPanelInteractionActive();
    gTrackDataMutex->unlock();
    rebuild.join();
    EXPECT_TRUE(rebuildGotData);
    EXPECT_EQ(during, before);
}

}  // namespace
