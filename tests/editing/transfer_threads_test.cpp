// The Transfer Harmonics panel read by the frame-drawing thread (holding the
// track-data and render-cache mutexes, as the frame painter does) while the
// main thread paints with Alt, steps the drag and replaces the source. Run
// under ThreadSanitizer, it shows that drawing reads the tool's state under
// the locks and writes none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "document/zel_view_state.h"
#include "editing/transfer_tool.h"
#include "note_edits_fixture.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

class TransferThreads : public NoteEditsTest {};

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

}  // namespace
