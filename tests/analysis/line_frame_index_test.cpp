// The frame index of a block's lines and the split of band groups where
// their level jumps.

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

// Checks the per-frame index of a block's lines and the group splitting that follows it. The tests
// put synthetic lines straight into the context's table, build the index and read it back through
// context->frameIndex. The flag of buildTrackFrameIndex selects the lines: false lists the pitched
// ones, true the band ones, and a rebuild replaces the earlier counts. The split test builds the
// band index first and then splits.
class LineFrameIndex : public ContextFixture {
protected:
    HarmonicLine* addLine(int32_t start, int32_t count, int32_t groupId, uint8_t kind, uint8_t harmonicNumber,
                          float f0) {
        HarmonicLine* line = newHarmonicLine(context);
        line->frames = allocFrameBlock(context, count);
        line->startFrame = static_cast<int16_t>(start);
        line->frameCount = static_cast<uint16_t>(count);
        line->groupId = groupId;
        line->kind = kind;
        line->harmonicNumber = harmonicNumber;
        line->firstF0 = f0;
        for (int32_t i = 0; i < count; ++i) {
            line->frames[i] = {};
            line->frames[i].f0 = f0;
            line->frames[i].componentCount = 1;
        }
        return line;
    }
    // Each frame owns a fixed stride of slots, and nothing here compares entry with counts[frame],
    // so the tests assert the count first.
    HarmonicLine* entryLine(int32_t frame, int32_t entry) {
        return context->frameIndex->lines[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + entry];
    }
};

TEST_F(LineFrameIndex, AFrameListsAtMost5376LinesInTableOrder) {
    const int32_t f = context->firstFrame;
    for (int32_t i = 0; i < kMaxIndexEntriesPerFrame + 24; ++i) {
        // Equal fundamentals and rising group ids make the sorted order the table order, so the 24
        // lines over the limit are the last ones added.
        addLine(f, 1, 1, kLineKindPitched, static_cast<uint8_t>(1 + i % 48), 440.0f)->groupId = i;
    }
    TrackFrameIndex* index = buildTrackFrameIndex(context, false);
    ASSERT_EQ(index->counts[f], static_cast<uint32_t>(kMaxIndexEntriesPerFrame));
    EXPECT_EQ(entryLine(f, kMaxIndexEntriesPerFrame - 1), &context->lines[kMaxIndexEntriesPerFrame - 1]);
    EXPECT_EQ(index->counts[f + 1], 0u);
}

TEST_F(LineFrameIndex, PitchedEntriesAreOrderedByFundamentalGroupAndHarmonic) {
    const int32_t f = context->firstFrame;
    HarmonicLine* high = addLine(f, 4, 9, kLineKindPitched, 1, 330.0f);
    HarmonicLine* lowSecond = addLine(f, 4, 5, kLineKindPitched, 2, 220.0f);
    HarmonicLine* lowFirst = addLine(f, 4, 5, kLineKindPitched, 1, 220.0f);
    // At 100 Hz it would sort first, so the count of 3 below shows that its kind kept it out.
    HarmonicLine* band = addLine(f, 4, 3, 126, 1, 100.0f);
    TrackFrameIndex* index = buildTrackFrameIndex(context, false);
    ASSERT_EQ(index->counts[f + 2], 3u);
    EXPECT_EQ(entryLine(f + 2, 0), lowFirst);
    EXPECT_EQ(entryLine(f + 2, 1), lowSecond);
    EXPECT_EQ(entryLine(f + 2, 2), high);
    index = buildTrackFrameIndex(context, true);
    ASSERT_EQ(index->counts[f + 2], 1u);
    EXPECT_EQ(entryLine(f + 2, 0), band);
}

TEST_F(LineFrameIndex, BandGroupsSplitOnlyAtLargeRisesOfOldEnoughGroups) {
    struct Case {
        const char* name;
        float before;
        float after;
        int32_t jumpAge;   // frames from the line's start to the jump
        uint8_t kind;
        bool split;
    };
    // The second row splits: 2.4 times is 7.6 dB, reached at frame 10. The first, third, fifth and
    // sixth rows each take away one condition: the ratio, the level reached, the age or the kind.
    const Case cases[] = {
        {"doubling (+6 dB)", 300.0f, 600.0f, 10, 126, false},
        {"2.4 times to above 384", 300.0f, 720.0f, 10, 126, true},
        {"2.4 times staying below 384", 100.0f, 240.0f, 10, 126, false},
        {"a fall of 10 dB: a decay, no new hit", 1000.0f, 316.0f, 10, 126, false},
        {"a group too young to split", 300.0f, 720.0f, 3, 126, false},
        {"a low hit, which must stay contiguous", 300.0f, 720.0f, 10, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame;
        for (uint8_t bin = 1; bin <= 2; ++bin) {
            HarmonicLine* line = addLine(f, 20, 40, c.kind, bin, 21.5f);
            for (int32_t i = 0; i < 20; ++i) {
                // Two bins at half the level add up to the case's level in each channel: 150 + 150
                // = 300.
                const float level = (i < c.jumpAge ? c.before : c.after) / 2.0f;
                line->frames[i].components[0].levelLeft = line->frames[i].components[0].levelRight = level;
            }
        }
        buildTrackFrameIndex(context, true);
        splitTracksAtLevelJumps(context, context->firstFrame, context->endFrame);
        // Both bins must move to the same new group, so a split gives 2 ids, not 3.
        EXPECT_EQ(groupIds(context).size(), c.split ? 2u : 1u);
        dropPredecessorNodes(nullptr);
    }
}

}  // namespace
