// Excess harmonic energy: trimmed down to the group's fitted profile, or
// handed to a coinciding harmonic of a higher group.
#include <numbers>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

// Checks how harmonic energy above a group's fitted profile is handled, using lines built by hand
// instead of analysed audio. The fixture puts one-frame lines straight into the context at the
// block's first frame; the trimming and moving tests then index these lines, run the pass under
// test and read the result through the frame references they kept. Building the index therefore
// has to follow the last added line. The two merge tests need no lines: they call the component
// merge directly on local frames.
class ExcessEnergy : public ContextFixture {
protected:
    // One frame of a line at the block's first frame with the given component levels.
    LineFrame& addHarmonic(int32_t groupId, float f0, uint8_t k, std::vector<float> levels) {
        HarmonicLine* line = newHarmonicLine(context);
        line->frames = allocFrameBlock(context, 1);
        line->startFrame = static_cast<int16_t>(context->firstFrame);
        line->frameCount = 1;
        line->groupId = groupId;
        line->kind = kLineKindPitched;
        line->harmonicNumber = k;
        line->firstF0 = f0;
        // The returned reference points into this block, so a test sees what a later pass writes
        // to the frame.
        LineFrame& frame = line->frames[0];
        frame = {};
        frame.f0 = f0;
        frame.componentCount = static_cast<uint8_t>(levels.size());
        for (size_t c = 0; c < levels.size(); ++c) {
            // Components lie 1 Hz apart from the nominal harmonic upwards: harmonic 3 of 200 Hz
            // with two levels gets 600 and 601 Hz.
            frame.components[c].frequencyLeft = frame.components[c].frequencyRight = k * f0 + static_cast<float>(c);
            frame.components[c].levelLeft = frame.components[c].levelRight = levels[c];
        }
        return frame;
    }
    // Levels can't be added directly, so the sum is taken over amplitudes and converted back. The
    // left side suffices because addHarmonic gives both sides the same level.
    float combined(const LineFrame& frame) {
        float sum = 0.0f;
        for (int32_t c = 0; c < frame.componentCount; ++c) {
            sum += levelToAmplitude(frame.components[c].levelLeft);
        }
        return amplitudeToLevel(sum);
    }
    void trim() {
        buildTrackFrameIndex(context, false);
        trimExcessHarmonicEnergy(context, context->firstFrame, context->endFrame);
    }
};

TEST_F(ExcessEnergy, AHarmonicAboveTheProfileIsTrimmedButNeverTheFirst) {
    LineFrame& first = addHarmonic(5, 200.0f, 1, {4000.0f});
    LineFrame& second = addHarmonic(5, 200.0f, 2, {1000.0f});
    LineFrame& third = addHarmonic(5, 200.0f, 3, {6000.0f});
    trim();
    // Exact equality is intended: these two harmonics must not be rewritten at all, not even by a
    // rounding step.
    EXPECT_EQ(first.components[0].levelLeft, 4000.0f);
    EXPECT_EQ(second.components[0].levelLeft, 1000.0f);
    EXPECT_LT(third.components[0].levelLeft, 6000.0f);
    // The third harmonic ends at its fitted level.
    float in[3] = {4000.0f, 1000.0f, 6000.0f};
    // The expected level comes from fitting the untrimmed levels again, with index 2 standing for
    // harmonic 3.
    float fitted[3] = {};
    fitHarmonicLevels(in, fitted, 3, 200.0f, false, context->mode);
    EXPECT_NEAR(combined(third), fitted[2], fitted[2] * 0.01f);
}

// With only harmonic 3 in the frame, there are no other harmonics to judge its level against.
TEST_F(ExcessEnergy, AFrameWithASingleEntryIsLeftAlone) {
    LineFrame& alone = addHarmonic(5, 200.0f, 3, {6000.0f});
    trim();
    EXPECT_EQ(alone.components[0].levelLeft, 6000.0f);
}

TEST_F(ExcessEnergy, ExcessMovesOnlyIntoAGroupAtLeast14TimesHigher) {
    struct Case {
        const char* name;
        float targetF0;
        uint8_t targetHarmonic;
        bool moved;
    };
    const Case cases[] = {
        {"150 Hz takes it through its second harmonic", 150.0f, 2, true},
        {"120 Hz lies only 1.2 times higher", 120.0f, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        addHarmonic(5, 100.0f, 1, {4000.0f});
        addHarmonic(5, 100.0f, 2, {1000.0f});
        LineFrame& source = addHarmonic(5, 100.0f, 3, {6000.0f});
        // Source and target are both set to 300 Hz, so they coincide in either case, although 2 x
        // 120 Hz would give 240. The fundamentals' ratio to 100 Hz is then 1.5 or 1.2.
        source.components[0].frequencyLeft = source.components[0].frequencyRight = 300.0f;
        LineFrame& target = addHarmonic(9, c.targetF0, c.targetHarmonic, {3000.0f});
        target.components[0].frequencyLeft = target.components[0].frequencyRight = 300.0f;
        buildTrackFrameIndex(context, false);
        moveExcessToCoincidingHarmonics(context, context->firstFrame, context->endFrame);
        // Moved energy shows up as an additional component of the target, while the source's level
        // falls.
        EXPECT_EQ(target.componentCount > 1, c.moved);
        EXPECT_EQ(source.components[0].levelLeft < 6000.0f, c.moved);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(ExcessEnergy, MergedComponentsBlendTheirPhasesOnTheCircle) {
    LineFrame destination{};
    destination.componentCount = 1;
    LineComponent& d = destination.components[0];
    d.levelLeft = d.levelRight = 30.0f;
    d.frequencyLeft = d.frequencyRight = 0.1f;
    // 6.2 lies about 0.08 short of a full turn and the source's 0.1 just past it. A plain mean
    // would give 3.15, half a turn away; on the circle the blend stays near 0.
    d.phaseLeft = d.phaseRight = 6.2f;
    LineFrame source{};
    source.componentCount = 1;
    LineComponent& s = source.components[0];
    s.levelLeft = s.levelRight = 100.0f;
    s.frequencyLeft = s.frequencyRight = 0.1f;
    s.phaseLeft = s.phaseRight = 0.1f;
    const float moved[2] = {30.0f, 30.0f};
    ASSERT_EQ(mergeComponentInto(&destination, &source, 0, moved, kAbsentLevel, false), 0);
    const float phase = d.phaseLeft;
    // Measures the distance to 0 from either side, since a phase just below a full turn is as good
    // as one just above 0.
    EXPECT_LT(std::min(phase, static_cast<float>(2.0 * std::numbers::pi) - phase), 0.05f);
}

TEST_F(ExcessEnergy, MergesIntoAFourthComponentOrFromAWeakSourceAreRefused) {
    LineFrame full{};
    full.componentCount = 3;
    for (LineComponent& c : full.components) {
        c.levelLeft = c.levelRight = 500.0f;
        c.frequencyLeft = c.frequencyRight = 300.0f;
    }
    LineFrame source{};
    source.componentCount = 1;
    source.components[0].levelLeft = source.components[0].levelRight = 500.0f;
    source.components[0].frequencyLeft = source.components[0].frequencyRight = 300.0f;
    const float moved[2] = {100.0f, 100.0f};
    // 255 reports a refusal. All three components already sit at the source's 300 Hz, yet that
    // doesn't let the merge through.
    EXPECT_EQ(mergeComponentInto(&full, &source, 0, moved, kAbsentLevel, true), 255);
    LineFrame empty{};
    EXPECT_EQ(mergeComponentInto(&empty, &source, 0, moved, kAbsentLevel, true), 0);
    // The source now holds a level of 50, less than the 100 to be moved.
    source.components[0].levelLeft = source.components[0].levelRight = 50.0f;
    EXPECT_EQ(mergeComponentInto(&empty, &source, 0, moved, kAbsentLevel, true), 255);
}

}  // namespace
