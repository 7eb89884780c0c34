// The cache through which a block hands its results to its successor.
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// Checks what one block leaves in the block cache and what the next block of its section reads
// back: spectral peaks, line summaries and group history. Loading a job adds a cache node for its
// block, so the hand-over tests load a predecessor into one context, store its results, and then
// load the successor into the other. Positions are renumbered on the way, since the successor
// begins one block later. The nodes live outside the contexts, so teardown empties the cache
// separately.
class BlockCache : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
        gChannelPassCount = 1;
        computeBlockGeometry();
        computeSharedFrameCounts();
        for (AnalysisContext*& c : contexts) {
            c = newTestContext();
        }
    }
    void TearDown() override {
        dropPredecessorNodes(nullptr);
        for (AnalysisContext* c : contexts) {
            releaseTestContext(c);
        }
        AnalysisFixture::TearDown();
    }
    // Loads a job of block b of a section into context i.
    AnalysisContext* load(int32_t i, int32_t block, int32_t section, int32_t sectionFirst) {
        AnalysisJobSlot slot = jobSlot(block, section, sectionFirst);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method has to return a pointer.
        EXPECT_EQ(loadJobIntoContext(contexts[i], &slot), 1);
        return contexts[i];
    }
    // A pitched line of the context over frames [start, start + count).
    HarmonicLine* addLine(AnalysisContext* c, int32_t start, int32_t count, uint8_t frameFlags = 0) {
        HarmonicLine* line = newHarmonicLine(c);
        line->frames = allocFrameBlock(c, count);
        line->frameCount = static_cast<uint16_t>(count);
        line->startFrame = static_cast<int16_t>(start);
        line->kind = kLineKindPitched;
        line->harmonicNumber = 1;
        line->firstF0 = 440.0f;
        line->groupId = start + 1000;
        for (int32_t f = 0; f < count; ++f) {
            line->frames[f] = {};
            line->frames[f].flags = frameFlags;
            // F0 serves as a position label here, not as a pitch: a line starting at 10 carries
            // 10, 11, 12 and so on, so a trimmed line shows which frame it now begins with.
            line->frames[f].f0 = static_cast<float>(start + f);
        }
        return line;
    }
    AnalysisContext* contexts[2] = {};
};

TEST_F(BlockCache, TheFirstBlockOfASectionGetsNothingFromThePrevious) {
    load(0, 4, 1, 3);                 // block 4 of a section starting at 3, to leave a node
    storeLineSummaries(contexts[0]);
    AnalysisContext* c = load(1, 3, 1, 3);
    const HarmonicLine* summaries = nullptr;
    // The outputs start at values other than the expected 0, so a loader that leaves them
    // untouched fails the checks.
    uint32_t count = 7;
    loadLineSummaries(c, &summaries, &count);
    EXPECT_EQ(summaries, nullptr);
    EXPECT_EQ(count, 0u);
    UnpitchedSegment* segments = nullptr;
    uint16_t segmentCount = 1;
    EXPECT_EQ(loadQuickBandGrid(c, &segments, &segmentCount), c->firstFrame);
    EXPECT_EQ(segmentCount, 0);
    const SpectralPeak* peaks = nullptr;
    uint16_t peakCount = 1;
    EXPECT_EQ(loadBlockPeaks(c, &peaks, &peakCount), c->firstFrame);
    EXPECT_EQ(blockCacheNodeCount(), 2);
    // Block 3 opens its section and has no predecessor to drop, so the nodes of blocks 3 and 4
    // both stay.
    dropPredecessorNodes(c);
    EXPECT_EQ(blockCacheNodeCount(), 2);
}

TEST_F(BlockCache, PeaksPastTheEndReachTheSuccessorShiftedByOneBlock) {
    AnalysisContext* first = load(0, 0, 0, 0);
    const int32_t lastRow = first->endFrame - 1 - first->firstFrame;
    // Row 63 gets one peak, row 64 two, and so on. The frequency encodes row and peak: 641 is peak
    // 1 of row 64.
    for (int32_t r = lastRow; r <= lastRow + gLookaheadFrames; ++r) {
        first->framePeakCounts[r] = static_cast<uint16_t>(r - lastRow + 1);
        for (int32_t p = 0; p < first->framePeakCounts[r]; ++p) {
            first->framePeaks[r * kMaxSpectralPeaksPerFrame + p].frequency = static_cast<float>(r * 10 + p);
        }
    }
    // The end is exclusive, so this stores the block's last own frame plus the look-ahead. The own
    // frame comes back as the successor's previous peaks, the others fill its first rows.
    storeBlockPeaks(first, first->endFrame - 1, first->endFrame + gLookaheadFrames);
    AnalysisContext* next = load(1, 1, 0, 0);
    const SpectralPeak* previous = nullptr;
    uint16_t previousCount = 0;
    EXPECT_EQ(loadBlockPeaks(next, &previous, &previousCount), next->firstFrame + gLookaheadFrames);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previousCount, 1);
    EXPECT_EQ(previous[0].frequency, lastRow * 10.0f);
    EXPECT_EQ(next->framePeakCounts[0], 2);   // the predecessor's frame endFrame is this block's firstFrame
    EXPECT_EQ(next->framePeaks[1].frequency, (lastRow + 1) * 10.0f + 1);
}

TEST_F(BlockCache, AnEmptyPeakRangeStoresOneFrameWithoutPeaks) {
    AnalysisContext* first = load(0, 0, 0, 0);
    // These 9 peaks lie in the block's last frame, but the range stored below is empty, so the
    // successor must see a count of 0.
    first->framePeakCounts[first->endFrame - 1 - first->firstFrame] = 9;
    storeBlockPeaks(first, first->endFrame - 1, first->endFrame - 1);
    AnalysisContext* next = load(1, 1, 0, 0);
    const SpectralPeak* previous = nullptr;
    uint16_t previousCount = 5;
    EXPECT_EQ(loadBlockPeaks(next, &previous, &previousCount), next->firstFrame - 1);
    EXPECT_EQ(previousCount, 0);
}

TEST_F(BlockCache, OnlyLinesThatReachPastTheMiddleAreHandedOnRenumbered) {
    AnalysisContext* first = load(0, 0, 0, 0);
    const int32_t middle = first->firstFrame + gBlockFrames / 2;
    addLine(first, 10, 150);                                   // through the block and beyond
    addLine(first, middle - 20, 10);                           // ends before the middle
    addLine(first, middle, 60, kLineFrameWeak);                // no valid frames
    HarmonicLine* ended = addLine(first, middle, 60);
    releaseHarmonicLine(first, ended);
    addLine(first, first->endFrame, 20);                       // starts in the look-ahead
    storeLineSummaries(first);

    AnalysisContext* next = load(1, 1, 0, 0);
    const HarmonicLine* summaries = nullptr;
    uint32_t count = 0;
    loadLineSummaries(next, &summaries, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(summaries[0].groupId, 1010);
    EXPECT_EQ(summaries[0].startFrame, 0);                     // from frame 64 = the successor's 0
    // The line covers frames 10 to 159. Its first 54 frames belong to this block alone, which
    // leaves 96 for the successor.
    EXPECT_EQ(summaries[0].frameCount, 150 - (gBlockFrames - 10));
    EXPECT_EQ(summaries[0].frames[0].f0, static_cast<float>(gBlockFrames));
}

TEST_F(BlockCache, GroupHistoryMovesOnByTheLookahead) {
    AnalysisContext* first = load(0, 0, 0, 0);
    const uint32_t shift = static_cast<uint32_t>(gLookaheadFrames);
    const uint32_t count = shift + 5;
    std::vector<HistoryFrame> ring(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Counts start at 1, so a cleared frame with count 0 cannot be mistaken for a moved one.
        ring[i].count = static_cast<uint16_t>(i + 1);
    }
    storeGroupHistory(first, ring.data(), count);
    for (uint32_t i = 0; i < count; ++i) {
        // Storing also shifts the caller's own ring: entry 0 now holds what was at index shift,
        // and the last shift entries are cleared.
        EXPECT_EQ(ring[i].count, i + shift < count ? i + shift + 1 : 0u) << i;
    }
    AnalysisContext* next = load(1, 1, 0, 0);
    const HistoryFrame* frames = nullptr;
    uint32_t loaded = 0;
    loadGroupHistory(next, &frames, &loaded);
    EXPECT_EQ(loaded, count);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames[0].count, shift + 1);
    EXPECT_EQ(frames[4].count, shift + 5);
    EXPECT_EQ(frames[5].count, 0);
}

TEST_F(BlockCache, WaitingForAMissingPredecessorEndsOnAbort) {
    AnalysisContext* orphan = load(0, 5, 0, 0);
    // Block 4 was not loaded, so there is no node to find. The flag is raised before the call, as
    // this single thread could not raise it while waiting.
    gAnalysisAbort.store(true);
    EXPECT_EQ(waitForPredecessorNode(orphan, kCacheLineSummaries), nullptr);
    // The flag is global and would end waits in later tests too. The EXPECT above does not return
    // on failure, so this reset still runs.
    gAnalysisAbort.store(false);
}

TEST_F(BlockCache, DroppingWithoutAContextEmptiesTheCache) {
    load(0, 0, 0, 0);
    load(1, 1, 0, 0);
    ASSERT_EQ(blockCacheNodeCount(), 2);
    // Given a context, the call drops the node of the block before it, here block 0, and keeps the
    // context's own.
    dropPredecessorNodes(contexts[1]);
    EXPECT_EQ(blockCacheNodeCount(), 1);
    EXPECT_EQ(findBlockCacheNode(0, 0), nullptr);
    dropPredecessorNodes(nullptr);
    EXPECT_EQ(blockCacheNodeCount(), 0);
}

}  // namespace
