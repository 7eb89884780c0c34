// The frame index of a block's lines, the split of band groups where their
// level jumps, and the band groups that go on the note of an ended one.
#include <map>
#include <vector>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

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
    // Two bins of one band group with the given level per frame from its
    // first frame on.
    void addBandGroup(int32_t start, const std::vector<float>& levels, int32_t groupId, uint8_t kind, float band) {
        for (uint8_t bin = 1; bin <= 2; ++bin) {
            HarmonicLine* line = addLine(start, static_cast<int32_t>(levels.size()), groupId, kind, bin, band);
            for (size_t i = 0; i < levels.size(); ++i) {
                line->frames[i].components[0].levelLeft = line->frames[i].components[0].levelRight = levels[i] / 2.0f;
            }
        }
    }
    HarmonicLine* entryLine(int32_t frame, int32_t entry) {
        return context->frameIndex->lines[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + entry];
    }
};

TEST_F(LineFrameIndex, AFrameListsAtMost5376LinesInTableOrder) {
    const int32_t f = context->firstFrame;
    for (int32_t i = 0; i < kMaxIndexEntriesPerFrame + 24; ++i) {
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
                const float level = (i < c.jumpAge ? c.before : c.after) / 2.0f;
                line->frames[i].components[0].levelLeft = line->frames[i].components[0].levelRight = level;
            }
        }
        buildTrackFrameIndex(context, true);
        splitTracksAtLevelJumps(context, context->firstFrame, context->endFrame);
        EXPECT_EQ(groupIds(context).size(), c.split ? 2u : 1u);
        dropPredecessorNodes(nullptr);
    }
}

}  // namespace

TEST_F(LineFrameIndex, ABandGroupRightAfterAnEndedOneGoesOnItsNoteUnlessItRisesLikeAnOnset) {
    // Group 1 (a hit's segment, kind 17) ends; group 2 begins in the frame
    // after it: a burst or raw band energy of the same hit decays on, a new
    // hit rises by more than 5 dB over one or two frames.
    struct Case {
        const char* name;
        std::vector<float> next;   // levels of group 2 from its first frame
        int32_t gap;               // frames between the two groups
        float band;                // band of group 2 (group 1: 1,500 Hz)
        bool sameNote;
    };
    const Case cases[] = {
        {"a decay goes on", {900.0f, 800.0f, 700.0f}, 0, 1500.0f, true},
        {"a small rise (+3 dB) goes on", {1400.0f, 1300.0f, 1200.0f}, 0, 1500.0f, true},
        {"+6 dB in the first frame is a new hit", {2000.0f, 1800.0f, 1500.0f}, 0, 1500.0f, false},
        {"+6 dB reached in the second frame is a new hit", {1100.0f, 2000.0f, 1500.0f}, 0, 1500.0f, false},
        {"another band is another note", {900.0f, 800.0f, 700.0f}, 0, 3200.0f, false},
        {"after a silent frame it is a note of its own", {900.0f, 800.0f, 700.0f}, 1, 1500.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame + 10;
        addBandGroup(f, {2000.0f, 1500.0f, 1200.0f, 1000.0f}, 1, 17, 1500.0f);
        addBandGroup(f + 4 + c.gap, c.next, 2, 126, c.band);
        joinBandTails(context);
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& line = context->lines[s];
            EXPECT_EQ(line.groupId == 1 ? 1 : 2, line.groupId) << "the lines keep their own groups";
            if (line.groupId == 2) {
                EXPECT_EQ(line.noteId, c.sameNote ? 1 : 0);
            } else {
                EXPECT_EQ(line.noteId, 0);
            }
        }
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(LineFrameIndex, ADecayingHitStaysOneNoteThroughEveryTurnOfKind) {
    // Hit (17), then burst (18), then raw band energy (126): one note; a
    // second group starting beside the burst in the same frame stays a note
    // of its own.
    load(context, 0, 0, 0);
    const int32_t f = context->firstFrame + 5;
    addBandGroup(f, {3000.0f, 2000.0f}, 7, 17, 1500.0f);
    addBandGroup(f + 2, {1800.0f, 1500.0f, 1200.0f}, 8, 18, 1500.0f);
    addBandGroup(f + 2, {1000.0f, 900.0f, 800.0f}, 9, 126, 1500.0f);
    addBandGroup(f + 5, {1100.0f, 900.0f, 600.0f, 400.0f}, 10, 126, 1500.0f);
    joinBandTails(context);
    std::map<int32_t, int32_t> noteOf;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        const HarmonicLine& line = context->lines[s];
        noteOf[line.groupId] = line.noteId != 0 ? line.noteId : line.groupId;
    }
    EXPECT_EQ(noteOf[8], 7);
    EXPECT_EQ(noteOf[10], 7);
    EXPECT_EQ(noteOf[9], 9) << "one group goes on an ended one";
    dropPredecessorNodes(nullptr);
}
