// Overlap trimming and the ordered merge: lines become slice entries of the
// kept frames, and each frame's entries become the slice's harmonic groups.
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// Checks the two steps that turn a block's lines into slices: emitSliceEntries writes per-frame
// entries for a kept range and ends the lines it has used up, then mergeBlockIntoSlices gathers
// each frame's entries into harmonic groups and moves the track's slice window. The tests add
// lines to one context, run the steps in that order over the same range, and read the context, the
// global slice store or the track. The range usually lies half a block before the block itself.
// Setup loads block 2 of a section starting at block 0, so that shift applies by default.
class BlockMerge : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
        gAnalysisTrack.store(track);
        gChannelPassCount = 3;
        computeBlockGeometry();
        computeSharedFrameCounts();
        // A fatal failure here ends SetUp and keeps the test body from running, so no test reads a
        // slice store that was not allocated.
        ASSERT_TRUE(allocateSliceStore());
        context = newTestContext();
        load(2, 0, 0);
    }
    void TearDown() override {
        dropPredecessorNodes(nullptr);
        releaseTestContext(context);
        AnalysisFixture::TearDown();
    }
    // The fixture has a single context, so a second call moves it to another job; tests use this
    // to change block or to begin a new case.
    void load(int32_t block, int32_t section, int32_t sectionFirst, bool last = false) {
        AnalysisJobSlot slot = jobSlot(block, section, sectionFirst, last);
        loadJobIntoContext(context, &slot);
    }
    // The right channel gets half the left level, so the mean of the two is three quarters of the
    // level passed in: 1000 gives 750. Both components of a frame share levels and phases and
    // differ by 1 Hz in the left frequency.
    HarmonicLine* addLine(int32_t start, int32_t count, int32_t groupId, uint8_t kind = kLineKindPitched,
                          uint8_t harmonic = 1, int32_t tag = 0, float level = 1000.0f) {
        HarmonicLine* line = newHarmonicLine(context);
        line->frames = allocFrameBlock(context, count);
        line->frameCount = static_cast<uint16_t>(count);
        line->startFrame = static_cast<int16_t>(start);
        line->kind = kind;
        line->harmonicNumber = harmonic;
        line->groupId = groupId;
        line->tag = tag;
        line->firstF0 = 220.0f;
        // Two distinct values, so the checks can tell them apart later: 0.25 comes out as an
        // entry's b and 0.5 as its bSettled.
        line->bSum = 0.25f;
        line->levelSum = 0.5f;
        for (int32_t f = 0; f < count; ++f) {
            LineFrame& frame = line->frames[f];
            frame = {};
            frame.componentCount = 2;
            frame.f0 = 220.0f + static_cast<float>(f);
            for (int32_t c = 0; c < 2; ++c) {
                frame.components[c].frequencyLeft = 220.0f * harmonic + c;
                frame.components[c].levelLeft = level;
                frame.components[c].levelRight = level / 2;
                frame.components[c].phaseLeft = -0.5f;
                frame.components[c].phaseRight = 1.0f;
            }
        }
        return line;
    }
    AnalysisContext* context = nullptr;
};

TEST_F(BlockMerge, OnlyFramesInTheKeptRangeBecomeEntries) {
    const int32_t first = context->firstFrame - gBlockFrames / 2;
    const int32_t end = context->endFrame - gBlockFrames / 2;
    // The line starts 5 frames before the range, so 15 of its 20 frames are kept, at indices 0 to
    // 14. Index 0 is the line's frame 5, hence the F0 of 225 below.
    HarmonicLine* line = addLine(first - 5, 20, 7);
    emitSliceEntries(context, first, end);
    EXPECT_EQ(context->keptEntryCounts[0], 1u);
    EXPECT_EQ(context->keptEntryCounts[14], 1u);
    EXPECT_EQ(context->keptEntryCounts[15], 0u);
    EXPECT_NE(line->flags & kLineEnded, 0);   // released once emitted
    EXPECT_EQ(line->frames, nullptr);

    const SliceEntry& e = context->keptEntries[0][0];
    EXPECT_EQ(e.groupId, 7);
    EXPECT_EQ(e.componentCount, 2);
    EXPECT_EQ(e.f0, 225.0f);                  // kind 1: the line's F0 at that frame
    EXPECT_EQ(e.b, 0.25f);
    EXPECT_EQ(e.bSettled, 0.5f);
    EXPECT_NEAR(e.components[0].amplitude, levelToAmplitude(750.0f), 0.01);   // mean of left and right
    EXPECT_EQ(e.components[0].pan, panFromLevels(1000.0f, 500.0f));
    // The left phase sits in the low 16 bits and the right phase in the high 16.
    EXPECT_EQ(e.components[0].packedPhases & 0xFFFF, packPhase(-0.5f));
    EXPECT_EQ(e.components[0].packedPhases >> 16, packPhase(1.0f));
}

TEST_F(BlockMerge, ALineTooShortForItsWindowStaysUnemitted) {
    const int32_t first = context->firstFrame;
    // The window of a pitched line in the start mode (polyphony 1) is 2 frames.
    HarmonicLine* shortLine = addLine(first + 3, 1, 7);
    HarmonicLine* trimmed = addLine(context->endFrame + 2, 10, 8);   // wholly past the kept frames
    emitSliceEntries(context, first, context->endFrame - gBlockFrames / 2);
    // A line too short for its window is neither emitted nor ended and keeps its frames, while the
    // one wholly past the range is ended without leaving an entry.
    EXPECT_EQ(shortLine->flags & kLineEnded, 0);
    EXPECT_NE(shortLine->frames, nullptr);
    EXPECT_NE(trimmed->flags & kLineEnded, 0);
    for (int32_t f = 0; f < context->keptFrameCount; ++f) {
        EXPECT_EQ(context->keptEntryCounts[f], 0u) << f;
    }
}

TEST_F(BlockMerge, EntriesOfOneGroupFillItsHarmonicsTheLaterWinning) {
    const int32_t first = context->firstFrame - gBlockFrames / 2;
    addLine(first, 10, 7, kLineKindPitched, 1, 0, 1000.0f);
    addLine(first, 10, 9, kLineKindPitched, 1, 0, 1000.0f);
    // Two lines compete for harmonic 3 of group 7. The second one added wins, and its level of
    // 3000 becomes a channel mean of 2250.
    addLine(first, 10, 7, kLineKindPitched, 3, 0, 2000.0f);
    addLine(first, 10, 7, kLineKindPitched, 3, 0, 3000.0f);
    emitSliceEntries(context, first, context->endFrame - gBlockFrames / 2);
    mergeBlockIntoSlices(context, first, context->endFrame - gBlockFrames / 2);
    const AnalysisSlice& slice = gSliceStore[0];
    ASSERT_EQ(slice.groupCount, 2);
    // Groups stand in the order in which their first entries arrive, so 7 comes before 9 although
    // more entries of 7 follow.
    const SliceHarmonicGroup& g = slice.groups[0];
    EXPECT_EQ(g.groupId, 7);
    EXPECT_EQ(slice.groups[1].groupId, 9);
    EXPECT_EQ(g.flags, 0);
    EXPECT_EQ(g.harmonicSlots, kMaxHarmonicsPerGroup);
    // The group takes the entry's bSettled, not its b of 0.25.
    EXPECT_EQ(g.b, 0.5f);
    EXPECT_NEAR(g.harmonics[2].components[0].amplitude, levelToAmplitude(2250.0f), 0.5);
    EXPECT_EQ(g.harmonics[1].componentCount, 1);          // absent: one zero component
    EXPECT_EQ(g.harmonics[1].components[0].amplitude, 0.0f);
    // Harmonic k sits at index k - 1, and an absent harmonic still carries its number.
    EXPECT_EQ(g.harmonics[1].harmonicNumber, 2);
    EXPECT_EQ(g.harmonics[0].componentCount, 2);
}

TEST_F(BlockMerge, UnpitchedEntriesOfOneNoteAtOneHarmonicAddUp) {
    // Two band groups joined into one note share their sub-bins: each holds
    // part of a cell's amplitude, and the note gets the whole of it. Pitched
    // entries keep the later one.
    struct Case {
        const char* name;
        uint8_t kind;
        float expected;   // amplitude of harmonic 2
    };
    const Case cases[] = {
        {"band kind: the amplitudes add", 18, levelToAmplitude(1000.0f) + levelToAmplitude(2000.0f)},
        {"pitched: the later entry wins", kLineKindPitched, levelToAmplitude(2000.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases read slice 0, so each loads the job again and must find only its own two
        // entries there.
        load(2, 0, 0);
        const int32_t first = context->firstFrame - gBlockFrames / 2;
        // The note id takes the place of the group id: this line of group 5 lands in group 4,
        // where the next line, which sets no note id, already belongs.
        addLine(first, 10, 5, c.kind, 2, 0, 1000.0f)->noteId = 4;
        addLine(first, 10, 4, c.kind, 2, 0, 2000.0f);
        emitSliceEntries(context, first, context->endFrame - gBlockFrames / 2);
        mergeBlockIntoSlices(context, first, context->endFrame - gBlockFrames / 2);
        const AnalysisSlice& slice = gSliceStore[0];
        ASSERT_EQ(slice.groupCount, 1);
        EXPECT_EQ(slice.groups[0].groupId, 4);
        const SliceHarmonic& h = slice.groups[0].harmonics[1];
        ASSERT_EQ(h.componentCount, 2);
        // Entries carry the mean of the two channels' levels.
        EXPECT_NEAR(h.components[0].amplitude, c.expected * levelToAmplitude(750.0f) / levelToAmplitude(1000.0f),
                    c.expected * 1e-3);
    }
}

TEST_F(BlockMerge, AFrameKeepsAtMost112Groups) {
    const int32_t first = context->firstFrame - gBlockFrames / 2;
    for (int32_t id = 1; id <= 113; ++id) {
        addLine(first, 6, id);
    }
    addLine(first, 6, 5, kLineKindPitched, 2);   // joins an existing group after the 113th
    emitSliceEntries(context, first, context->endFrame - gBlockFrames / 2);
    mergeBlockIntoSlices(context, first, context->endFrame - gBlockFrames / 2);
    ASSERT_EQ(gSliceStore[0].groupCount, kMaxHarmonicGroupsPerSlice);
    // Ids 1 to 112 fill the table and 113 finds no room.
    EXPECT_EQ(gSliceStore[0].groups[111].groupId, 112);
    // A full table turns away new groups only: the entry that arrives after id 113 still reaches
    // harmonic 2 of group 5, at index 4.
    EXPECT_GT(gSliceStore[0].groups[4].harmonics[1].components[0].amplitude, 0.0f);
}

TEST_F(BlockMerge, GroupFlagsFollowTheKindAndTag) {
    const struct {
        uint8_t kind;
        // Kinds 16 and 17 give 0x8004 even with tag 0. Kinds 18 and 64 need a nonzero tag for the
        // 4, and kind 193 goes without it even with tag 3.
        int32_t tag;
        uint16_t flags;
    } cases[] = {{1, 0, 0},           {16, 0, 0x8004},     {17, 0, 0x8004}, {18, 0, 0x8000},
                 {18, 3, 0x8004},     {64, 3, 0x8004},     {64, 0, 0x8000}, {193, 3, 0x8000}};
    const int32_t first = context->firstFrame - gBlockFrames / 2;
    int32_t id = 1;
    for (const auto& c : cases) {
        // Ids rise in table order, so group i of the slice belongs to case i.
        addLine(first, 6, id++, c.kind, 1, c.tag);
    }
    emitSliceEntries(context, first, context->endFrame - gBlockFrames / 2);
    mergeBlockIntoSlices(context, first, context->endFrame - gBlockFrames / 2);
    ASSERT_EQ(gSliceStore[0].groupCount, static_cast<uint8_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const SliceHarmonicGroup& g = gSliceStore[0].groups[i];
        EXPECT_EQ(g.flags, cases[i].flags);
        // Groups with 0x8000 set have 0 as the number of their first harmonic; the others count
        // from 1.
        EXPECT_EQ(g.harmonics[0].harmonicNumber, (g.flags & 0x8000) != 0 ? 0 : 1);
        EXPECT_EQ(g.f0, cases[i].kind == 1 ? 220.0f : 220.0f);
    }
}

TEST_F(BlockMerge, TheWindowStartsHalfABlockBeforeTheBlockAfterTheRunStart) {
    // Block 2 was loaded before this store, so the run start enters at the merge: 128 + 192 - 32 =
    // 288, and the window ends at 352.
    gRunStartFrame.store(192);
    const int32_t first = context->firstFrame - gBlockFrames / 2;
    mergeBlockIntoSlices(context, first, context->endFrame - gBlockFrames / 2);
    EXPECT_EQ(gTracks[track].sliceFirstFrame, 2 * 64 + 192 - 32);
    EXPECT_EQ(gTracks[track].sliceEndFrame, gTracks[track].sliceFirstFrame + gBlockFrames);
    EXPECT_EQ(gTracks[track].frameCount, gTracks[track].sliceEndFrame);
}

TEST_F(BlockMerge, TheFirstBlockOfALaterSectionMergesNothing) {
    load(5, 1, 5);
    // 17 is only a marker: the window must come out exactly as it went in.
    gTracks[track].sliceFirstFrame = gTracks[track].sliceEndFrame = 17;
    mergeBlockIntoSlices(context, context->firstFrame + 32, context->endFrame - 32);
    EXPECT_EQ(gTracks[track].sliceFirstFrame, 17);
    EXPECT_EQ(gTracks[track].sliceEndFrame, 17);

    // Here the half-block shift does not apply, and the window covers just the first 32 frames.
    load(0, 0, 0);   // the run's first block starts its window at the run start
    mergeBlockIntoSlices(context, context->firstFrame, context->endFrame - 32);
    EXPECT_EQ(gTracks[track].sliceFirstFrame, 0);
    EXPECT_EQ(gTracks[track].sliceEndFrame, 32);
}

}  // namespace
