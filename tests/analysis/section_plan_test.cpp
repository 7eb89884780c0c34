// Block geometry, the band table, the section plan and the order in which
// blocks are handed out, and the start-up memory check.
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// A test that needs another rate has to repeat the rate, time base and geometry steps of SetUp
// itself, in that order.
class SectionPlan : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        // The rate must be set before the two calls below, since the frame and FFT sizes follow
        // from it.
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        computeBlockGeometry();
    }
    // Samples of n blocks at 44.1 kHz (64 frames of 512 samples each).
    static int64_t blocks(double n) { return static_cast<int64_t>(n * 64 * 512); }
};

TEST_F(SectionPlan, GeometryAt44100FollowsTheTimeBase) {
    EXPECT_EQ(gBlockFrames, 64);
    EXPECT_EQ(gOverlapFrames, 64);
    EXPECT_EQ(gFftSize, 2048);
    // A block is read with an overlap of 64 frames on both sides: 192 frames of 512 samples, or
    // 98304 samples.
    EXPECT_EQ(gBlockSamples, (64 + 2 * 64) * 512);
    // This is twice the FFT's own bin spacing: 2 * 44100 / 2048 = 43.066 Hz.
    EXPECT_NEAR(gFrameBinWidth, 43.066, 0.001);
}

TEST_F(SectionPlan, FftSizeIsTheLargestPowerOfTwoBelowAFifteenthOfTheRate) {
    // 44100 / 15 is 2940, which gives 2048, and 8000 / 15 is 533, which gives 512. At 1 MHz the
    // fifteenth is 66666, yet the result stays at 32768 instead of 65536, so the size has an upper
    // limit.
    const struct {
        uint32_t rate;
        int32_t fft;
    } cases[] = {{44100, 2048}, {48000, 2048}, {8000, 512}, {192000, 8192}, {1000000, 32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        gTracks[track].waveFormat.samplesPerSecond = c.rate;
        setupTrackTimeBase(track, true, -1);
        computeBlockGeometry();
        EXPECT_EQ(gFftSize, c.fft);
    }
}

TEST_F(SectionPlan, BandTableAt44100HasElevenBandsUpTo19961Hz) {
    buildBandTable();
    ASSERT_EQ(gBandTableCount, 11);
    EXPECT_EQ(gBandTable[0].code, -64);
    // The table starts half a bin up, at 43.066 / 2, and each upper edge is the lower edge plus
    // binCount bins: 21.53 + 34 * 43.066 = 1485.79, then 40 more bins reach 3208.45.
    EXPECT_NEAR(gBandTable[0].lowerEdge, 21.53, 0.01);
    EXPECT_NEAR(gBandTable[0].upperEdge, 1485.79, 0.01);
    EXPECT_EQ(gBandTable[0].binCount, 34.0f);
    EXPECT_NEAR(gBandTable[1].upperEdge, 3208.45, 0.01);
    EXPECT_EQ(gBandTable[1].binCount, 40.0f);
    for (int32_t j = 2; j < 10; ++j) {
        EXPECT_EQ(gBandTable[j].binCount, 48.0f) << j;
        EXPECT_EQ(gBandTable[j].lowerEdge, gBandTable[j - 1].upperEdge) << j;
    }
    EXPECT_NEAR(gBandTable[9].upperEdge, 19745.95, 0.05);
    EXPECT_EQ(gBandTable[10].binCount, 5.0f);
    EXPECT_NEAR(gBandTable[10].upperEdge, 19961.28, 0.05);
    EXPECT_EQ(gBandTable[10].code, -54);
    // The entry after the last band has no bins and so marks the end of the table.
    EXPECT_EQ(gBandTable[11].binCount, 0.0f);
    EXPECT_TRUE(isBandKind(static_cast<uint8_t>(gBandTable[0].code)));
    EXPECT_FALSE(isBandKind(1));
}

TEST_F(SectionPlan, NarrowBinsEndTheTableBeforeItsRoomRunsOut) {
    // 33 kHz gives bins of about 32 Hz: 13 bands would be needed.
    gTracks[track].waveFormat.samplesPerSecond = 33000;
    setupTrackTimeBase(track, true, -1);
    computeBlockGeometry();
    buildBandTable();
    // The count stops one short of the array's size, which keeps the last entry free for the empty
    // end marker.
    EXPECT_EQ(gBandTableCount, kMaxBandTableEntries - 1);
    EXPECT_EQ(gBandTable[kMaxBandTableEntries - 1].binCount, 0.0f);
}

// The end of a section is exclusive, so {0, 3} covers blocks 0 to 2 and shares block 2 with {2,
// 6}.
struct PlanCase {
    const char* name;
    double blocks;
    int32_t workers;
    bool controlKey;
    std::vector<std::pair<int32_t, int32_t>> sections;   // first, end
};

TEST_F(SectionPlan, SectionsShareOneBlockWithTheirPredecessor) {
    const PlanCase cases[] = {
        {"10 blocks on 4 workers", 10, 4, false, {{0, 3}, {2, 6}, {5, 8}, {7, 10}}},
        {"3 blocks on 8 workers", 3, 8, false, {{0, 2}, {1, 3}}},
        {"Control key held", 10, 4, true, {{0, 10}}},
        {"one block", 0.5, 4, false, {{0, 1}}},
        {"13 blocks on 4 workers", 12.5, 4, false, {{0, 4}, {3, 7}, {6, 10}, {9, 13}}},
        {"no samples", 0, 4, false, {{0, 0}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        gWorkers = c.workers;
        // 0x11 is the Windows virtual-key code of Control. The list is set in every round so that
        // a held key does not carry over into the next case.
        host->keysDown = c.controlKey ? std::vector<int32_t>{0x11} : std::vector<int32_t>{};
        // A partly filled block counts as a whole one: 12.5 blocks are 409600 samples and are
        // planned as 13. Without samples there is still one section, an empty one.
        planSections(blocks(c.blocks), 44100);
        ASSERT_EQ(gSectionCount, static_cast<int32_t>(c.sections.size()));
        for (int32_t s = 0; s < gSectionCount; ++s) {
            EXPECT_EQ(gSectionTable[s].firstBlock, c.sections[s].first) << s;
            EXPECT_EQ(gSectionTable[s].endBlock, c.sections[s].second) << s;
            EXPECT_EQ(gSectionTable[s].nextBlockToRead, gSectionTable[s].firstBlock);
            EXPECT_EQ(gSectionTable[s].nextBlockToMerge, gSectionTable[s].firstBlock);
        }
    }
}

TEST_F(SectionPlan, TheMemoryCapLimitsTheSections) {
    gWorkers = 8;
    gMaxSections = 3;
    planSections(blocks(10), 44100);
    EXPECT_EQ(gSectionCount, 3);
}

TEST_F(SectionPlan, BlocksAreHandedOutLargestSectionFirstOnePerSection) {
    gWorkers = 4;
    planSections(blocks(10), 44100);
    // With a single slot, a section that has a block in flight cannot give out another, so four
    // calls must visit four sections.
    gSlotsPerSection = 1;
    const struct {
        int32_t section;
        int32_t block;
    } expected[] = {{1, 2}, {0, 0}, {2, 5}, {3, 7}};
    for (const auto& e : expected) {
        int32_t block = -1;
        // Section 1 holds four blocks and goes first; the others hold three each and follow in
        // index order.
        EXPECT_EQ(nextSectionBlock(&block), e.section);
        EXPECT_EQ(block, e.block);
    }

    // Every section has its block in flight: the call waits, and an abort ends the wait.
    gAnalysisAbort.store(true);
    int32_t block = -1;
    EXPECT_EQ(nextSectionBlock(&block), -1);
    gAnalysisAbort.store(false);

    // Only section 1 gets its slot back. It has already given out block 2, so block 3 comes next.
    gSectionTable[1].blocksInFlight = 0;
    EXPECT_EQ(nextSectionBlock(&block), 1);
    EXPECT_EQ(block, 3);
}

TEST_F(SectionPlan, ProgressCountsEachSectionFromItsOwnFirstBlock) {
    gWorkers = 4;
    planSections(blocks(10), 44100);
    EXPECT_EQ(sectionProgress(), 0.0f);
    for (int32_t s = 0; s < gSectionCount; ++s) {
        // A finished section is represented by a read position one past endBlock, not by endBlock
        // itself.
        gSectionTable[s].nextBlockToRead = gSectionTable[s].endBlock + 1;
    }
    EXPECT_EQ(sectionProgress(), 1.0f);
}

TEST_F(SectionPlan, TooLittleMemoryCapsTheSectionsAndSaysSo) {
    gWorkers = 16;
    const int32_t savedRam = gTotalRamMb;
    const int32_t savedCores = gLogicalProcessorCount;
    gTotalRamMb = 8192;
    gLogicalProcessorCount = 16;
    checkAnalysisMemoryBudget(true);
    EXPECT_EQ(gMaxSections, 13);
    const auto boxes = host->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = utf16ToUtf8(boxes[0].text);
    EXPECT_NE(text.find("at least 12GB RAM"), std::string::npos) << text;
    EXPECT_NE(text.find("you currently have 8GB"), std::string::npos) << text;
    // 13 sections on 16 cores are 81.25%, shown without the fraction.
    EXPECT_NE(text.find("81% of your processor's 16 logical cores"), std::string::npos) << text;

    host->clear();
    // The limit still holds 13 from the first check, so it is put back before the second one.
    gMaxSections = kMaxAnalysisSections;
    gTotalRamMb = 16384;
    checkAnalysisMemoryBudget(true);
    EXPECT_EQ(gMaxSections, kMaxAnalysisSections);
    EXPECT_TRUE(host->boxes().empty());
    gTotalRamMb = savedRam;
    gLogicalProcessorCount = savedCores;
}

}  // namespace
