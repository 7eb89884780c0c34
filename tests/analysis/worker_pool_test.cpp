// The worker pool: the ordered merge whatever order workers finish in, the
// hand-over of blocks when no worker can take them, and the wait for workers.
#include <thread>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

using WorkerPool = AnalysisFixture;

// Every block emits one line of group 1 over all its frames; block 0 finishes
// only after block 1 has.
std::atomic<bool> gSecondBlockDone{false};
void lateFirstBlock(AnalysisContext* context) {
    if (context->blockIndex == 0) {
        for (int i = 0; i < 1000 && !gSecondBlockDone.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const int32_t frames = context->endFrame + gLookaheadFrames;
    HarmonicLine* line = newHarmonicLine(context);
    line->frames = allocFrameBlock(context, frames);
    line->frameCount = static_cast<uint16_t>(frames);
    line->groupId = 1;
    line->kind = kLineKindPitched;
    line->harmonicNumber = 1;
    line->firstF0 = 440.0f;
    for (int32_t f = 0; f < frames; ++f) {
        line->frames[f] = {};
        line->frames[f].componentCount = 1;
        line->frames[f].f0 = 440.0f;
        line->frames[f].components[0].frequencyLeft = 440.0f;
        line->frames[f].components[0].levelLeft = 5000.0f;
    }
    storeBlockPeaks(context, context->endFrame - 1, context->endFrame - 1);
    storeGroupHistory(context, context->groupHistory, 0);
    storeLineSummaries(context);
    if (context->blockIndex == 1) {
        gSecondBlockDone.store(true);
    }
}

TEST_F(WorkerPool, ABlockThatFinishesFirstStillMergesAfterItsPredecessor) {
    gSecondBlockDone.store(false);
    setBlockAnalyser(lateFirstBlock);
    gWorkers = 2;
    host->keysDown = {0x11};   // one section, two blocks in flight
    ASSERT_TRUE(analyse(waveBytes({synthesise({{3.0, 440, 0.5}}, 22050)}, 22050, 16)));
    ASSERT_TRUE(gSecondBlockDone.load());
    const NoteList& list = gTracks[track].noteLists[0];
    ASSERT_EQ(list.count, 1u);   // merged out of order, block 1 would start a second note
    EXPECT_EQ(list.notes[0].start, 0.0f);
    EXPECT_EQ(list.notes[0].body->frameCount(), gTracks[track].frameCount);
}

TEST_F(WorkerPool, ABlockNoWorkerCanTakeIsDroppedAndItsBuffersFreed) {
    gTracks[track].waveFormat.samplesPerSecond = 22050;
    setupTrackTimeBase(track, true, -1);
    computeBlockGeometry();
    AnalysisJobSlot slots[2] = {};
    slots[0].state = kSlotStopRequested;
    slots[1].state = kSlotEnded;
    gJobSlots = slots;
    gJobSlotCount = 2;
    gSectionCount = 1;
    gSectionTable[0] = {};
    gSectionTable[0].blocksInFlight = 1;
    float* buffers[kMaxChannelPasses] = {static_cast<float*>(std::malloc(16)), static_cast<float*>(std::malloc(16)),
                                         nullptr};
    EXPECT_TRUE(dispatchPreparedBlock(buffers, 0, 0, 0, false, 0));
    EXPECT_EQ(buffers[0], nullptr);
    EXPECT_EQ(buffers[1], nullptr);
    EXPECT_EQ(gSectionTable[0].blocksInFlight, 0);   // its section does not wait for it
    EXPECT_FALSE(waitForAnalysisWorkers(0));          // one slot is only stopping
    slots[0].state = kSlotEnded;
    EXPECT_TRUE(waitForAnalysisWorkers(0));
    gJobSlots = nullptr;
    gJobSlotCount = 0;
    EXPECT_TRUE(waitForAnalysisWorkers(0));   // no slots at all
}

}  // namespace
