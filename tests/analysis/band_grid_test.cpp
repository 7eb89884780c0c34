// The band-energy grid: what gets built, the band level at a frequency, the
// sub-bin of a frequency and the per-band groups of a frame's cells.
#include <bit>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

// Drives the band-grid functions on a context whose cells are filled by hand. Two tests give
// buildBandGrid a reason to build nothing and expect the start frame back with no cell counted.
// The level and group tests fill the first band through fillFirstBand, then have bandLevelAt or
// buildBandGroups read it. Cells and counts are separate arrays of the context that share one
// frame offset, and fillFirstBand sets both.
class BandGrid : public ContextFixture {
protected:
    BandCell* row(int32_t frame) {
        // Rows begin gBandHistoryFrames before the block's first frame, so a frame earlier than
        // that lies outside the grid. The cast widens the frame distance before it is multiplied
        // by the cells per frame.
        return context->bandGrid +
               static_cast<ptrdiff_t>(frame - (context->firstFrame - gBandHistoryFrames)) * kBandCellsPerFrame;
    }
    uint16_t& count(int32_t frame) {
        return context->bandCellCounts[frame - (context->firstFrame - gBandHistoryFrames)];
    }
    // The first band's cells in a frame, all of raw energy at one level.
    void fillFirstBand(int32_t frame, float level) {
        const BandTableEntry& band = gBandTable[0];
        const int32_t bins = static_cast<int32_t>(band.binCount);
        for (int32_t k = 0; k < bins; ++k) {
            BandCell& cell = row(frame)[k];
            // Clearing the cell also drops the marks of an earlier case; otherwise mark 9 would
            // carry over into the next one.
            cell = {};
            cell.frequency = bandBinFrequency(static_cast<uint8_t>(band.code), k + 1);
            cell.total = level;
            cell.slots[0].leftLevel = cell.slots[0].rightLevel = level;
            cell.slotType[0] = 126;
            cell.slotCount = 1;
        }
        count(frame) = static_cast<uint16_t>(bins);
    }
};

TEST_F(BandGrid, QuickModeBuildsNothingOutsideTheLowRangeModes) {
    UnpitchedSegment* segments = nullptr;
    uint16_t segmentCount = 0;
    EXPECT_EQ(buildBandGrid(context, context->firstFrame, true, nullptr, 0, &segments, &segmentCount),
              context->firstFrame);
    EXPECT_EQ(count(context->firstFrame), 0);
    EXPECT_EQ(segments, nullptr);
}

TEST_F(BandGrid, ASourceEndingBeforeTheBlockBuildsNothing) {
    setAnalysisMode(0, false);
    load(context, 3, 0, 0);
    context->blockStartFrame = 3 * gBlockFrames;
    // Quick mode is off in the call below, so the empty result has to come from the source length:
    // 0.2 s against a block that starts three blocks in.
    gSourceSeconds = 0.2f;
    UnpitchedSegment* segments = nullptr;
    uint16_t segmentCount = 0;
    EXPECT_EQ(buildBandGrid(context, context->firstFrame, false, nullptr, 0, &segments, &segmentCount),
              context->firstFrame);
    EXPECT_EQ(count(context->firstFrame), 0);
}

TEST_F(BandGrid, TheBandLevelIsFoundOnlyInTheLowRangeModesAndNearACell) {
    const int32_t f = context->firstFrame;
    fillFirstBand(f, 1000.0f);
    const float cellHz = row(f)[4].frequency;
    struct Case {
        const char* name;
        int16_t mode;
        float hz;
        bool found;
    };
    // The plain-mode case asks right on a cell, so its zero is due to the mode. All cells of the
    // band hold 1000, so at the half-bin offset either neighbour gives the same level.
    const Case cases[] = {
        {"plain mode", 12, cellHz, false},
        {"low-range mode on a cell", -256, cellHz, true},
        {"low-range mode within 1/1.9 of a sub-bin", -256, cellHz + gFrameBinWidth / 2.0f, true},
        {"low-range mode beyond the band's cells", -256, 2000.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAnalysisMode(static_cast<uint16_t>(c.mode), false);
        context->mode = currentAnalysisMode();
        const float level = bandLevelAt(context, f, c.hz, 0, 255, 0);
        if (c.found) {
            EXPECT_NEAR(level, 1000.0f, 1.0f);
        } else {
            EXPECT_EQ(level, 0.0f);
        }
    }
}

TEST_F(BandGrid, SubBinsOfAFrequencyLieInItsBand) {
    const uint8_t code = static_cast<uint8_t>(gBandTable[0].code);
    // The index is the inverse of bandBinFrequency and counts from 1, which leaves 0 for a
    // frequency outside the band or a code that is no band.
    EXPECT_EQ(subBinIndex(code, bandBinFrequency(code, 1)), 1);
    EXPECT_EQ(subBinIndex(code, bandBinFrequency(code, 7)), 7);
    EXPECT_EQ(subBinIndex(code, gBandTable[0].lowerEdge - 2.0f * gFrameBinWidth), 0);
    EXPECT_EQ(subBinIndex(1, 440.0f), 0);
}

TEST_F(BandGrid, CellsGroupByTheirMarkAndOnlyAudibleCellsMakeAGroup) {
    const int32_t f = context->firstFrame;
    struct Case {
        const char* name;
        float level;
        int32_t secondMarkFrom;   // cells from here carry mark 9, -1 none
        int32_t groups;
    };
    const Case cases[] = {
        {"one group of the band", 100.0f, -1, 1},
        {"two marks make two groups", 100.0f, 10, 2},
        {"cells below 0.5 make none", 0.4f, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillFirstBand(f, c.level);
        if (c.secondMarkFrom >= 0) {
            for (int32_t k = c.secondMarkFrom; k < count(f); ++k) {
                // The mark is an integer kept bit for bit in a float field; storing 9.0f would
                // leave other bits, and reading spare back below would not give 9.
                row(f)[k].slotMark[0] = std::bit_cast<float>(9);
            }
        }
        FrameGroup* groups = context->frameGroups;
        int32_t groupCount = 0;
        buildBandGroups(row(f), count(f), groups, &groupCount, 0, context->mode, context->passCount);
        ASSERT_EQ(groupCount, c.groups);
        if (c.groups > 0) {
            EXPECT_EQ(groups[0].kind, 126);
            EXPECT_EQ(groups[0].fundamental, gBandTable[0].lowerEdge);
            EXPECT_EQ(groups[0].harmonics[0].contributors[0], 0);
        }
        if (c.groups == 2) {
            EXPECT_EQ(std::bit_cast<int32_t>(groups[1].spare), 9);
            // A cell keeps its place in the band when the groups split: the second group's first
            // cell sits at harmonic 10, not 0.
            EXPECT_EQ(groups[1].harmonics[c.secondMarkFrom].contributors[0], c.secondMarkFrom);
        }
    }
}

}  // namespace
