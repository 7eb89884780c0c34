// Low-band hits, the band background and the unpitched segments of a block,
// on band grids written by hand (amplitudes, as the segment stage sees them).
#include <bit>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

// Checks three steps on the band grid: marking short low-band hits, measuring the background of
// bands, and building unpitched segments. reset makes a silent grid with the same cells in each
// row, setLevel and fillFrames write amplitudes into it, and the tests then run one step and read
// the cells or segments it left. The steps write into the grid, so a test with several cases has
// to call reset before each one. Segment lists and background arrays belong to the caller and are
// released in the test.
class UnpitchedSegments : public ContextFixture {
protected:
    void SetUp() override {
        ContextFixture::SetUp();
        reset(0);
    }
    // A fresh job of block 0 in a mode, every row of the grid holding the
    // whole band table, silent.
    void reset(int16_t mode) {
        // Nodes kept from an earlier case are dropped before loading, so that a new case starts
        // without a predecessor.
        dropPredecessorNodes(nullptr);
        load(context, 0, 0, 0);
        setAnalysisMode(static_cast<uint16_t>(mode), false);
        // The mode is read back after being set, so the context and the global setting agree. A
        // negative mode passes through an unsigned 16-bit cast: -256 becomes 65280.
        context->mode = currentAnalysisMode();
        for (int32_t frame = gridFirst(); frame < gridFirst() + context->bandGridFrames; ++frame) {
            int32_t n = 0;
            for (int32_t j = 0; j < gBandTableCount; ++j) {
                // Bins of a band count from 1, and the limit on n keeps a long band table from
                // writing past the end of the row.
                for (int32_t k = 1; k <= static_cast<int32_t>(gBandTable[j].binCount) && n < kBandCellsPerFrame; ++k) {
                    BandCell& cell = row(frame)[n++];
                    // Clearing the cell first leaves slot 1 with type 0, which the hit tests read
                    // as no hit.
                    cell = {};
                    cell.frequency = bandBinFrequency(static_cast<uint8_t>(gBandTable[j].code), k);
                    cell.slotType[0] = 126;
                    cell.slotCount = 1;
                }
            }
            context->bandCellCounts[frame - gridFirst()] = static_cast<uint16_t>(n);
        }
    }
    // The grid begins with the history frames before the block, so row 0 is not the block's first
    // frame.
    int32_t gridFirst() const { return context->firstFrame - gBandHistoryFrames; }
    BandCell* row(int32_t frame) { return context->bandGrid + static_cast<ptrdiff_t>(frame - gridFirst()) * kBandCellsPerFrame; }
    // Searches the first row only, and its answer serves for other frames because reset gives the
    // rows the same cells. Of two equally near cells the lower one is kept.
    int32_t cellNear(float hz) {
        int32_t best = 0;
        for (int32_t k = 0; k < context->bandCellCounts[0]; ++k) {
            if (std::fabs(row(gridFirst())[k].frequency - hz) < std::fabs(row(gridFirst())[best].frequency - hz)) {
                best = k;
            }
        }
        return best;
    }
    // The total and both sides of slot 0 are set together, so the cell reads the same whichever of
    // them a step looks at.
    void setLevel(int32_t frame, int32_t cell, float level) {
        BandCell& c = row(frame)[cell];
        c.total = level;
        c.slots[0].leftLevel = c.slots[0].rightLevel = level;
    }
    // The segments of the whole block and its look-ahead, handed over; the
    // caller releases them.
    uint16_t buildBlockSegments(UnpitchedSegment** segments) {
        uint16_t count = 0;
        // The last frame is inclusive, hence the - 1, and the range covers the look-ahead so that
        // segments may run past the block's end.
        buildBandSegments(context, context->firstFrame, context->endFrame + gLookaheadFrames - 1, nullptr, 0, segments,
                          &count, true);
        return count;
    }
    // Both ranges leave out their upper end: frame to and frequency highHz stay untouched.
    void fillFrames(int32_t from, int32_t to, float lowHz, float highHz, float level) {
        for (int32_t f = from; f < to; ++f) {
            for (int32_t k = 0; k < context->bandCellCounts[0]; ++k) {
                const float hz = row(f)[k].frequency;
                if (hz >= lowHz && hz < highHz) {
                    setLevel(f, k, level);
                }
            }
        }
    }
};

TEST_F(UnpitchedSegments, ALoudSingleFrameInALowCellIsAOneFrameHit) {
    const int32_t f = context->firstFrame + 10;
    const int32_t cell = cellNear(60.0f);
    // A weak level in the history, the block and the look-ahead gives the hit surroundings on both
    // sides to stand out from.
    for (int32_t frame = gridFirst(); frame <= context->endFrame + gLookaheadFrames - 1; ++frame) {
        setLevel(frame, cell, 10.0f);
    }
    setLevel(f, cell, 2000.0f);
    markLowBandHits(context, gridFirst(), context->endFrame + gLookaheadFrames - 1);
    EXPECT_EQ(row(f)[cell].slotType[1], 16);
    // The hit's level moves from slot 0 to slot 1 instead of being copied, so slot 0 ends at 0.
    EXPECT_EQ(row(f)[cell].slots[1].leftLevel, 2000.0f);
    EXPECT_EQ(row(f)[cell].slots[0].leftLevel, 0.0f);
    EXPECT_EQ(row(f - 1)[cell].slotType[1], 0);
    EXPECT_EQ(row(f + 1)[cell].slotType[1], 0);
}

TEST_F(UnpitchedSegments, OnlyShortProminentHitsAreMarkedWithTheirKind) {
    struct Case {
        const char* name;
        float hz;
        int32_t frames;
        float level;
        float neighbour;   // level of the cell above during the hit
        uint8_t type;      // slot-1 type of the hit's first frame, 0 none
    };
    // The first and fourth cases differ only in level, 2000 against 1000, and the fifth only adds
    // a neighbour of 3000 to the fourth. That shows the strong neighbour alone turns a rejected
    // hit into an accepted one.
    const Case cases[] = {
        {"a low hit", 60.0f, 3, 2000.0f, 0.0f, 16},
        {"a hit centred at 200 Hz", 200.0f, 3, 8000.0f, 0.0f, 17},
        {"longer than 0.2 s", 60.0f, 25, 2000.0f, 0.0f, 0},
        {"too weak over its surroundings", 60.0f, 3, 1000.0f, 0.0f, 0},
        {"weak, but beside a strong hit", 60.0f, 3, 1000.0f, 3000.0f, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(0);
        const int32_t f = context->firstFrame + 10;
        const int32_t cell = cellNear(c.hz);
        for (int32_t i = 0; i < c.frames; ++i) {
            setLevel(f + i, cell, c.level);
            // A neighbour level of 0 changes nothing, as the cell is already silent after reset.
            setLevel(f + i, cell + 1, c.neighbour);
        }
        markLowBandHits(context, gridFirst(), context->endFrame + gLookaheadFrames - 1);
        EXPECT_EQ(row(f)[cell].slotType[1], c.type);
    }
}

TEST_F(UnpitchedSegments, ABandBelow500HzGetsNoBackground) {
    fillFrames(context->firstFrame, context->endFrame, 0.0f, 20000.0f, 300.0f);
    // The band width is given in cells, so 500 Hz is divided by the width of one bin and rounded.
    const int32_t bandCells = static_cast<int32_t>(std::lround(500.0f / gFrameBinWidth));
    int32_t bands = 0;
    BandBackground* background =
        buildBandBackground(context, bandCells, 3, context->firstFrame, context->endFrame - 1, &bands);
    ASSERT_NE(background, nullptr);
    // The result is laid out frame by frame with one entry per band, and its frames begin at the
    // history. Frame 5 of the block is therefore row gBandHistoryFrames + 5, and the offset in it
    // is the band.
    const BandBackground& low = background[static_cast<ptrdiff_t>(gBandHistoryFrames + 5) * bands + 0];
    const BandBackground& high = background[static_cast<ptrdiff_t>(gBandHistoryFrames + 5) * bands + 10];
    EXPECT_GT(high.floor, 0.0f);
    EXPECT_GT(high.sampleCount, 0);
    EXPECT_GT(low.floor, 0.0f);   // its windows reach cells above 500 Hz
    std::free(background);
    // With cells only below 500 Hz nothing is measured.
    for (int32_t f = context->firstFrame; f < context->endFrame; ++f) {
        // Shortening the count hides the upper cells, although their levels of 300 are still in
        // the grid.
        context->bandCellCounts[f - gridFirst()] = static_cast<uint16_t>(lowBandCellCount(row(f), 464));
    }
    background = buildBandBackground(context, bandCells, 3, context->firstFrame, context->endFrame - 1, &bands);
    ASSERT_NE(background, nullptr);
    // The array is still returned when nothing could be measured, with a floor of 0, so it has to
    // be freed in this case too.
    EXPECT_EQ(background[static_cast<ptrdiff_t>(gBandHistoryFrames + 5) * bands].floor, 0.0f);
    std::free(background);
}

TEST_F(UnpitchedSegments, AQuietBlockBuildsNoSegment) {
    fillFrames(gridFirst(), context->endFrame + gLookaheadFrames, 0.0f, 20000.0f, 5.0f);
    UnpitchedSegment* segments = nullptr;
    uint16_t count = buildBlockSegments(&segments);
    EXPECT_EQ(count, 0);
    // With no segment the pointer stays null and there is nothing to release.
    EXPECT_EQ(segments, nullptr);
}

TEST_F(UnpitchedSegments, ALoudShortBurstAbove3kHzBecomesABroadbandSegment) {
    struct Case {
        const char* name;
        float level;   // per cell above 3 kHz (more than 300 such cells)
        bool burst;
    };
    // For 300 cells, levels of 200 add up to 60000 and levels of 40 to 12000, on either side of
    // 16384.
    const Case cases[] = {{"peaks above 16384", 200.0f, true}, {"peaks lower", 40.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(0);
        const int32_t f = context->firstFrame + 10;
        fillFrames(f, f + 5, 3000.0f, 20000.0f, c.level);
        UnpitchedSegment* segments = nullptr;
        uint16_t count = buildBlockSegments(&segments);
        const BandCell& cell = row(f + 2)[cellNear(8000.0f)];
        EXPECT_EQ(cell.slotType[0] == 18, c.burst);
        // The mark's bits are read as an integer, so the test is for any bit set and not for a
        // value in the field's own type.
        EXPECT_EQ(std::bit_cast<int32_t>(cell.slotMark[0]) != 0, c.burst);
        // Cell 0 lies below 3 kHz and was given no level, yet it takes type 18 with the rest of
        // its frame.
        EXPECT_EQ(row(f + 2)[0].slotType[0] == 18, c.burst);   // every band of the frame
        releaseSegmentList(&segments, &count);
    }
}

TEST_F(UnpitchedSegments, ASegmentGoingOnPastTheBlockIsHandedOverRenumbered) {
    // The sound starts six frames before the block's end and fills the look-ahead, so its segments
    // are still open when the block is done.
    const int32_t from = context->endFrame - 6;
    fillFrames(from, context->endFrame + gLookaheadFrames, 500.0f, 12000.0f, 3000.0f);
    UnpitchedSegment* segments = nullptr;
    uint16_t count = buildBlockSegments(&segments);
    ASSERT_GE(count, 1);
    for (uint16_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Frames are moved back by one block length, so a frame at the block's end becomes
        // endFrame - gBlockFrames.
        EXPECT_EQ(segments[i].firstFrame, from - gBlockFrames);
        EXPECT_GE(segments[i].lastFrame, context->endFrame - gBlockFrames);
        if (segments[i].peakFrame >= context->endFrame - gBlockFrames) {
            EXPECT_EQ(segments[i].peak, 0.0f);   // its peak lay past the block's end
        }
        EXPECT_NE(segments[i].id, 0);
        // The level array is not handed over with the segment, so whoever receives it must not
        // count on one.
        EXPECT_EQ(segments[i].levels, nullptr);
    }
    releaseSegmentList(&segments, &count);
}

TEST_F(UnpitchedSegments, TheLowRangeModesSeedNoSegmentBelow1500Hz) {
    reset(-256);
    // The same sound as in the test before, loud from 500 Hz up. Cells between 500 and 1500 Hz are
    // thus strong enough, and only the mode keeps them from starting a segment.
    fillFrames(context->endFrame - 6, context->endFrame + gLookaheadFrames, 500.0f, 12000.0f, 3000.0f);
    UnpitchedSegment* segments = nullptr;
    uint16_t count = buildBlockSegments(&segments);
    ASSERT_GE(count, 1);
    for (uint16_t i = 0; i < count; ++i) {
        // The peak is held as a band number, so it is multiplied by the band width to compare it
        // in Hz.
        EXPECT_GE(segments[i].peakBand * gBandWidthHz.load(), 1500.0f);
    }
    releaseSegmentList(&segments, &count);
}

}  // namespace
