// The Transfer Harmonics panel read by the frame-drawing thread (holding the
// track-data and render-cache mutexes, as the frame painter does) while the
// main thread paints with Alt, steps the drag and replaces the source. Run
// under ThreadSanitizer, it shows that drawing reads the tool's state under
// the locks and writes none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "document/zel_view_state.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "note_edits_fixture.h"
#include "platform/platform.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

class TransferThreads : public NoteEditsTest {
protected:
    // Runs edit while another thread holds the Zel list and then asks for the
    // track data: an edit holding the data while it waits for the list keeps
    // the other out.
    static void runWhileAnotherThreadHoldsTheList(const std::function<void()>& edit) {
        EXPECT_TRUE(otherThreadGetsItWhileWorkWaits(gZelListMutex, gTrackDataMutex, edit));
    }
};

TEST_F(TransferThreads, ThePanelIsReadWhileTheMainThreadPaintsAndSteps) {
    resetTransferTool();
    gTransferToolHooks.panelEdges = [](int32_t* top, int32_t* bottom) {
        *top = 100;
        *bottom = 580;
    };
    const int32_t t = zel();
    gTimeZoom = 10.0f;
    gScrollX = 0.0f;
    const uint32_t a = tone(t, 1.0f, 1.5f, 220.0f);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
    select({a});
    enterTransferMode();
    ASSERT_TRUE(transferHasSource());

    std::atomic<bool> stop{false};
    std::atomic<int64_t> bars{0};
    std::thread drawer([&] {
        while (!stop.load()) {
            gTrackDataMutex->lock();
            gRenderCacheMutex->lock();
            const TransferToolState& s = gTransferTool;
            if (transferModeActive() && s.sourceCopy != nullptr && s.sourceCopy->body != nullptr) {
                int32_t left = 0;
                int32_t right = 0;
                transferPanelSides(&left, &right);
                const NoteBody* body = s.sourceCopy->body;
                for (int32_t m = 0; m < body->harmonicCount; ++m) {
                    for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
                        for (int32_t i = 0; i < body->frameCount(); ++i) {
                            bars += transferBarTop(m, body->harmonics[m]->amplitudes[k * body->frameCount() + i]) >
                                    s.panelTop + (s.multipleChosen[m] + s.harmonicEnabled[k]) + left - right;
                        }
                    }
                }
            }
            gRenderCacheMutex->unlock();
            gTrackDataMutex->unlock();
        }
    });
    auto& host = static_cast<HeadlessUiHost&>(uiHost());
    for (int32_t round = 0; round < 20; ++round) {
        const uint32_t n = round % 2 == 0 ? a : b;
        select({n});
        ASSERT_TRUE(hoverTransferPanel(0, 565));
        int32_t left = 0;
        int32_t right = 0;
        transferPanelSides(&left, &right);
        host.keysDown = {0x12};
        pressTransferPanel(left + 5, 560);
        host.keysDown.clear();
        for (int32_t step = 0; step < 10; ++step) {
            paintTransferPanel(left + 10 * step, 560 - step, true);
        }
        finishPointerDrag();
    }
    stop = true;
    drawer.join();
    EXPECT_GT(bars.load(), 0);
    leaveTransferMode();
    resetTransferTool();
}

// A press on the panel, a transfer and a step each save an undo point, which
// writes the Zel list: they take it before the track data, as every edit does,
// so a thread holding the list while it waits for the data (a Zel being made)
// never waits on them.
TEST_F(TransferThreads, AnEditSavingAnUndoPointTakesTheZelListBeforeTheData) {
    struct Case {
        const char* name;
        std::function<void()> edit;   // made ready first, run while the list is held
    };
    const int32_t t = zel();
    gTimeZoom = 10.0f;
    gScrollX = 0.0f;
    const uint32_t a = tone(t, 1.0f, 1.5f, 220.0f);
    const auto readyTransfer = [&] {
        resetHarmonicTransfer();
        select({a});
        chooseTransferDirection(1);
    };
    const Case cases[] = {
        {"a press on the panel",
         [&] {
             resetTransferTool();
             gTransferToolHooks.panelEdges = [](int32_t* top, int32_t* bottom) {
                 *top = 100;
                 *bottom = 580;
             };
             select({a});
             enterTransferMode();
             ASSERT_TRUE(hoverTransferPanel(0, 565));
             int32_t left = 0;
             int32_t right = 0;
             transferPanelSides(&left, &right);
             runWhileAnotherThreadHoldsTheList([&] { pressTransferPanel(left + 5, 560); });
             finishPointerDrag();
             leaveTransferMode();
             resetTransferTool();
         }},
        {"a transfer",
         [&] {
             readyTransfer();
             runWhileAnotherThreadHoldsTheList([] { transferHarmonicsSelection(0, true, nullptr); });
             resetHarmonicTransfer();
         }},
        {"a step",
         [&] {
             readyTransfer();
             runWhileAnotherThreadHoldsTheList([] { stepHarmonicTransfer(0.5f); });
             resetHarmonicTransfer();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
    }
}

}  // namespace
