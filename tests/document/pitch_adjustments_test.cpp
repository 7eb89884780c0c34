// Pitch and formant shifts of note bodies by their effect instances: the
// span of the instance, envelopes per frame, the frequency limits, frames
// without pitch, and whether the harmonics move with the fundamental.
#include <cmath>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/pitch_adjustments.h"
#include "document/time_base.h"
#include "document_fixture.h"

namespace {

// Checks that an effect instance changes the pitch or formant track of a note body by the right
// factor, only in the frames it should. SetUp makes one note from 1 s to 2 s at 200 Hz and an
// instance with two parameters, semitones first and cents second. Each test sets the parameters
// and, where it matters, the instance's span, applies the shift to the body's frames and reads the
// tracks back.
class PitchAdjustments : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = trackWithBars({10.0f});
        index = appendNoteWithBody(track, 1.0f, 2.0f, 200.0f);
        instance.key = EffectKey{15, 0, 0};
        ASSERT_TRUE(allocEffectParameters(&instance, 2));
    }
    void TearDown() override {
        // The instance owns parameter storage from SetUp, which is released before the base
        // fixture is torn down.
        freeEffectInstance(&instance);
        DocumentTest::TearDown();
    }
    NoteBody& body() { return *note(track, index).body; }

    int32_t track = -1;
    uint32_t index = 0;
    EffectInstance instance{};
};

TEST_F(PitchAdjustments, AShiftOfAnOctaveDoublesThePitchAndMovesTheHarmonicsInMainThreadModes) {
    struct Case {
        uint32_t mode;
        float harmonic2;   // frequency of harmonic 2 at frame 0 afterwards
    };
    for (const Case& c : {Case{0, 800.0f}, Case{8, 800.0f}, Case{9, 400.0f}, Case{1, 400.0f}}) {
        SCOPED_TRACE(c.mode);
        NoteBody& b = body();
        // The cases share one body and each doubles its pitch, so both the pitch and harmonic 2
        // are put back first.
        for (int32_t i = 0; i < b.frameCount(); ++i) {
            b.pitchTrack[i] = 200.0f;
        }
        b.harmonics[1]->frequencies[0] = 400.0f;
        instance.parameters[0].value = 12.0f;
        applyPitchShift(&b, 1.0f, instance, c.mode, 0, b.frameCount(), track);
        // Twelve semitones are a factor of 2^(12/12) = 2. The fundamental moves in all four modes;
        // harmonic 2 follows it to 800 Hz only in modes 0 and 8.
        EXPECT_NEAR(b.pitchTrack[0], 400.0f, 0.01f);
        EXPECT_NEAR(b.harmonics[1]->frequencies[0], c.harmonic2, 0.02f);
    }
}

TEST_F(PitchAdjustments, OnlyTheFramesInsideTheInstancesSpanMoveAndSilentFramesStaySilent) {
    NoteBody& b = body();
    const int32_t n = b.frameCount();
    b.pitchTrack[n - 1] = 0.0f;
    instance.parameters[0].value = 12.0f;
    // The note starts at 1 s, so its first 0.2 s lie before the span, while the end at 10 s takes
    // in the whole tail.
    instance.start = 1.2f;
    instance.end = 10.0f;
    applyPitchShift(&b, 1.0f, instance, 9, 0, n, track);
    EXPECT_EQ(b.pitchTrack[0], 200.0f);
    // The last frame but one is doubled, so the tail is inside the span and the final frame stays
    // at 0 because it has no pitch.
    EXPECT_NEAR(b.pitchTrack[n - 2], 400.0f, 0.01f);
    EXPECT_EQ(b.pitchTrack[n - 1], 0.0f);
}

TEST_F(PitchAdjustments, AShiftPastThePitchAxisTopIsLimitedToIt) {
    NoteBody& b = body();
    // Two octaves would take 200 Hz to 800 Hz, so the limit of 500 Hz set below decides the
    // result.
    instance.parameters[0].value = 24.0f;
    gPitchAxisHighFrequency = 500.0f;
    applyPitchShift(&b, 1.0f, instance, 9, 0, b.frameCount(), track);
    EXPECT_EQ(b.pitchTrack[0], 500.0f);
}

TEST_F(PitchAdjustments, CentsAndEnvelopesEnterThePerFrameFactor) {
    NoteBody& b = body();
    instance.parameters[1].value = 50.0f;   // half a semitone
    ASSERT_TRUE(reserveParameterEnvelope(&instance.parameters[0], 2));
    instance.parameters[0].envelope->points[0] = {0.0f, 0.0f};
    instance.parameters[0].envelope->points[1] = {1.0f, 12.0f};
    instance.parameters[0].envelope->pointCount = 2;
    // A span of exactly 1 s that starts with the note makes the envelope position equal to the
    // time within the body.
    instance.start = 1.0f;
    instance.end = 2.0f;
    applyPitchShift(&b, 1.0f, instance, 9, 0, b.frameCount(), track);
    EXPECT_NEAR(b.pitchTrack[0], 200.0f * std::pow(2.0, 0.5 / 12.0), 0.01);
    const int32_t middle = b.frameCount() / 2;
    const double time = middle * b.framePeriod;
    // Halfway the envelope gives about 6 semitones and the cents add 0.5, so 200 Hz becomes about
    // 291 Hz.
    EXPECT_NEAR(b.pitchTrack[middle], 200.0 * std::pow(2.0, (12.0 * time + 0.5) / 12.0), 0.05);
}

TEST_F(PitchAdjustments, AFormantShiftMovesTheFormantTrackAlone) {
    NoteBody& b = body();
    instance.key = EffectKey{9, 0, 0};
    instance.parameters[0].value = 12.0f;
    // The span covers the first half of the note: frame 0 doubles, the last frame keeps its 200
    // Hz.
    instance.start = 1.0f;
    instance.end = 1.5f;
    applyFormantShift(&b, 1.0f, instance, 0, b.frameCount(), track);
    EXPECT_NEAR(b.formantTrack[0], 400.0f, 0.01f);
    EXPECT_EQ(b.formantTrack[b.frameCount() - 1], 200.0f);
    EXPECT_EQ(b.pitchTrack[0], 200.0f);
}

TEST_F(PitchAdjustments, UnpitchedBodiesAndNeutralInstancesAreLeftAlone) {
    NoteBody& b = body();
    // Both parameters are still zero, which is a factor of 1, so the pitch must come back exactly.
    applyPitchShift(&b, 1.0f, instance, 0, 0, b.frameCount(), track);
    EXPECT_EQ(b.pitchTrack[0], 200.0f);
    instance.parameters[0].value = 12.0f;
    b.flags |= kBodyFlagSingleValue;
    applyPitchShift(&b, 1.0f, instance, 0, 0, b.frameCount(), track);
    // The complement is computed in a wider type than the 16-bit flags, hence the cast.
    b.flags &= static_cast<uint16_t>(~kBodyFlagSingleValue);
    EXPECT_EQ(b.pitchTrack[0], 200.0f);
}

}  // namespace
