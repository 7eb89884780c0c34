// Refinement of harmonic lines: the settled inharmonicity, onsets, the end
// of the block's lines, and the measurement of components in a signal.
#include <numbers>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

// Checks the steps that turn tracked harmonic lines into finished ones, first singly and then as a
// whole. Four tests build lines by hand, with chosen sums, levels or pans, and run a single step
// on them. The last one synthesises a signal, splits it into bands, tracks group candidates into
// lines and runs the full refinement, in that order. Lines that start before context->firstFrame
// stand for ones carried over from the previous block, whose settled values and finished frames
// must survive.
class LineRefinement : public ContextFixture {
protected:
    // The allocation is a whole pool block, whatever the count, but just the first count frames
    // are initialised. The count must therefore not exceed blockFrames, and a test that lengthens
    // a line has to fill the added frames itself.
    HarmonicLine* addLine(int32_t start, int32_t count, int32_t groupId, uint8_t harmonicNumber, float f0) {
        HarmonicLine* line = newHarmonicLine(context);
        line->frames = allocFrameBlock(context, context->largePool.blockFrames);
        line->startFrame = static_cast<int16_t>(start);
        line->frameCount = static_cast<uint16_t>(count);
        line->groupId = groupId;
        line->kind = kLineKindPitched;
        line->harmonicNumber = harmonicNumber;
        line->firstF0 = f0;
        for (int32_t i = 0; i < count; ++i) {
            line->frames[i] = {};
            line->frames[i].f0 = f0;
        }
        return line;
    }
    static void setLevel(LineFrame& frame, float level) {
        frame.components[0].levelLeft = frame.components[0].levelRight = level;
    }
};

TEST_F(LineRefinement, EachGroupSettlesOneInharmonicityAndPlacesItsHarmonics) {
    const int32_t f = context->firstFrame;
    struct Case {
        const char* name;
        float bSum;       // per line, over a level sum of 500
        float settled;
    };
    // The settled value is bSum / levelSum: 5e-5 / 500 = 1e-7 falls under the floor and becomes 0,
    // while 0.2 / 500 = 4e-4 is kept.
    const Case cases[] = {
        {"B below the floor counts as 0", 5e-5f, 0.0f},
        {"a stretched group", 0.2f, 4e-4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        for (uint8_t k = 1; k <= 3; ++k) {
            HarmonicLine* line = addLine(f, 10, 5, k, 110.0f);
            line->bSum = c.bSum;
            line->levelSum = 500.0f;
        }
        HarmonicLine* carried = addLine(f - 4, 10, 6, 2, 200.0f);
        // Equal sums are the form a settled line has, both fields holding B itself. Dividing them
        // again would give 1 instead of 3e-4.
        carried->bSum = carried->levelSum = 3e-4f;
        settleInharmonicity(context, true);
        for (uint8_t k = 1; k <= 3; ++k) {
            const HarmonicLine* line = harmonic(context, 5, k);
            EXPECT_NEAR(line->bSum, c.settled, 1e-9f);
            EXPECT_NEAR(line->levelSum, c.settled, 1e-9f);
            // The stretch is relative to the fundamental, which stays put because k * k - 1 is 0
            // there. For k = 3 and B = 4e-4 the harmonic moves from 330 Hz to 330 * 1.0032 =
            // 331.056 Hz.
            const float expected = k * 110.0f * (1.0f + c.settled * (k * k - 1.0f));
            EXPECT_FLOAT_EQ(line->frames[3].components[0].frequencyLeft, expected);
        }
        EXPECT_FLOAT_EQ(carried->levelSum, 3e-4f);   // settled by the block it came from
        // Entry 6 is frame f + 2, inside the block, so a carried line still gets its harmonics
        // placed, with the B it brought along: 400.36 Hz for the second harmonic.
        EXPECT_FLOAT_EQ(carried->frames[6].components[0].frequencyLeft, 400.0f * (1.0f + 3e-4f * 3.0f));
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(LineRefinement, AnOnsetIsMarkedAtTheTopOfAClimbAndNotAgainWithin200ms) {
    const int32_t f = context->firstFrame;
    HarmonicLine* line = addLine(f, 60, 5, 1, 440.0f);
    for (int32_t i = 0; i < 60; ++i) {
        setLevel(line->frames[i], 100.0f);
    }
    // 100 to 170 within 50 ms (4 frames), and on to the top of the climb.
    const float climb[] = {120.0f, 140.0f, 170.0f, 200.0f, 230.0f};
    for (int32_t i = 0; i < 5; ++i) {
        setLevel(line->frames[25 + i], climb[i]);
    }
    for (int32_t i = 30; i < 60; ++i) {
        setLevel(line->frames[i], 230.0f);
    }
    setLevel(line->frames[36], 600.0f);   // within 0.2 s of the onset: no second one
    markLineOnsets(context);
    std::vector<int32_t> onsets;
    for (int32_t i = 0; i < 60; ++i) {
        if ((line->frames[i].flags & kLineFrameOnset) != 0) {
            onsets.push_back(i);
        }
    }
    // The line's first frame counts as an onset. The climb is marked at 29, the last frame louder
    // than the one before it, not at 27 where the rise to 170 is complete; the peak at 36 comes
    // just 7 frames later.
    EXPECT_EQ(onsets, (std::vector<int32_t>{0, 29}));
}

TEST_F(LineRefinement, LinesEndAtTheTrackedLookaheadWithFinalFrames) {
    const int32_t f = context->firstFrame;
    // The count makes the line end at endFrame + gLookaheadFrames, so the step has to move the end
    // to the tracked lookahead.
    HarmonicLine* line = addLine(f - 6, context->endFrame + gLookaheadFrames - (f - 6), 5, 1, 440.0f);
    for (int32_t i = 0; i < line->frameCount; ++i) {
        // The pan of 1000 is a marker: it survives in frames the step leaves alone and becomes 0
        // where the pan is worked out anew. Entry 0 is frame f - 6, and entry 6 is the block's
        // first frame.
        line->frames[i].pan = 1000;
    }
    finaliseLineFrames(context, context->lines, context->lineCount);
    EXPECT_EQ(line->startFrame + line->frameCount, context->endFrame + gTrackedLookahead);
    EXPECT_EQ(line->frames[0].flags & kLineFrameFinal, 0);   // before the block: the previous block's
    EXPECT_EQ(line->frames[0].pan, 1000);
    EXPECT_NE(line->frames[6].flags & kLineFrameFinal, 0);
    EXPECT_EQ(line->frames[6].pan, 0);
}

TEST_F(LineRefinement, WithoutTheLowRangeModesNoBandLevelIsSubtracted) {
    const int32_t f = context->firstFrame;
    HarmonicLine* line = addLine(f, 10, 5, 1, 200.0f);
    for (int32_t i = 0; i < 10; ++i) {
        line->frames[i].componentCount = 1;
        line->frames[i].components[0].frequencyLeft = 200.0f;
        setLevel(line->frames[i], 800.0f);
    }
    // A band grid full of energy at 200 Hz.
    for (int32_t row = 0; row < context->bandGridFrames; ++row) {
        BandCell& cell = context->bandGrid[static_cast<ptrdiff_t>(row) * kBandCellsPerFrame];
        cell.frequency = 200.0f;
        // The band level is more than six times the line's 800 at the same frequency, so a
        // subtraction that ran by mistake would show in the exact comparison below.
        cell.slots[0].leftLevel = cell.slots[0].rightLevel = 5000.0f;
        context->bandCellCounts[row] = 1;
    }
    subtractBandLevel(context, context->lines, context->lineCount);
    EXPECT_EQ(line->frames[5].components[0].levelLeft, 800.0f);
}

TEST_F(LineRefinement, ComponentsAreMeasuredInTheSignalAndClearedAbove16kHz) {
    struct Case {
        const char* name;
        float secondHz;   // a second sinusoid inside the first harmonic, 0 none
        int32_t components;
    };
    const Case cases[] = {
        {"a pure partial has one component", 0.0f, 1},
        {"two close partials make two components", 4006.0f, 2},
    };
    ASSERT_TRUE(startAnalysisPool(true, true));
    ASSERT_TRUE(prepareSpectralAnalysis(true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        context->mode = currentAnalysisMode();
        for (int32_t i = 0; i < context->blockSampleCount; ++i) {
            const double t = i / 44100.0;
            double x = 8000.0 * std::sin(2.0 * std::numbers::pi * 4000.0 * t);
            if (c.secondHz > 0.0f) {
                x += 6000.0 * std::sin(2.0 * std::numbers::pi * c.secondHz * t);
            }
            // The samples must be in place before the block is split into bands. Rounding gives
            // whole sample values, and the two sinusoids peak at no more than 14000 together.
            context->passSamples[0][i] = static_cast<float>(std::round(x));
        }
        splitBlockIntoBands(context);
        // A group at 4 kHz, slightly stretched: its fourth harmonic lands above 16 kHz.
        FrameGroup g = group(4000.0f, 8000.0f, 1);
        // Unstretched, the fourth harmonic would lie at exactly 16000 Hz. With this B it lies at
        // 16000 * (1 + 15e-5) = 16002.4 Hz, just over the limit.
        g.inharmonicity = 1e-5f;
        // The same group in each frame up to the lookahead's end lets the tracker join them into
        // one group of four lines.
        for (int32_t frame = context->firstFrame; frame < context->endFrame + gLookaheadFrames; ++frame) {
            addGroup(context, frame, g);
        }
        trackGroupCandidatesFrom(context, false, nullptr);
        const auto ids = groupIds(context);
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(linesOf(context, ids[0]).size(), 4u);
        refineHarmonicLines(context);
        const int32_t middle = context->firstFrame + gBlockFrames / 2;
        const HarmonicLine* first = harmonic(context, ids[0], 1);
        const LineFrame& measured = first->frames[middle - first->startFrame];
        EXPECT_EQ(measured.componentCount, c.components);
        // With two partials the first component must be the stronger one: the tolerance of 1 Hz
        // rules out the weaker partial at 4006 Hz.
        EXPECT_NEAR(measured.components[0].frequencyLeft, 4000.0f, 1.0f);
        EXPECT_GT(measured.components[0].levelLeft, kAbsentLevel);
        const HarmonicLine* top = harmonic(context, ids[0], 4);
        const LineFrame& cleared = top->frames[middle - top->startFrame];
        // A cleared frame keeps its frequency but loses its components and level. It is still
        // flagged as done and final, so it counts as measured and not as waiting.
        EXPECT_GT(cleared.components[0].frequencyLeft, 16000.0f);
        EXPECT_EQ(cleared.componentCount, 0);
        EXPECT_EQ(cleared.components[0].levelLeft, 0.0f);
        EXPECT_NE(cleared.flags & kLineFrameComponentsDone, 0);
        EXPECT_NE(cleared.flags & kLineFrameFinal, 0);
        dropPredecessorNodes(nullptr);
    }
    prepareSpectralAnalysis(false);
}

}  // namespace
