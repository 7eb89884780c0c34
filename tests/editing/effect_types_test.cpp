// Effect types: the neutral test, the families of plain types and of combos
// (looked up in the catalogue, up to their first voice-adding member), level
// conversions and the shared helpers.
#include <cmath>

#include "document/note_groups.h"
#include "editing_fixture.h"

namespace {

// GoogleTest builds a new fixture for every test, so each one starts with its own catalogue member
// and registers the combos it needs under ids it picks itself.
class EffectTypes : public EditingTest {
protected:
    TestCatalogue catalogue;
};

// Checks values close to and far from neutral, then the offset that turns a relative value into
// one measured from a type's neutral value.
TEST_F(EffectTypes, TheNeutralTestLooksAtTheFirstValueAndAtBothForShiftPitch) {
    struct Case {
        uint16_t type;
        float values[2];
        bool neutral;
    };
    // The second row misses narrowly: |1.2 - 2| is 0.8, just over the 0.75 allowed. An unset first
    // value counts as neutral, and type 7 is neutral even at 999.
    const Case cases[] = {
        {0, {2.5f, 0.0f}, true},    // |2.5 - 2| < 0.75
        {0, {1.2f, 0.0f}, false},
        {15, {0.2f, 0.8f}, false},  // the cents count too
        {1, {0.05f, 9.0f}, true},   // only Vibrato's depth is tested
        {6, {kUnsetParameterValue, 0.0f}, true},
        {0xF000, {1.9f, 0.0f}, true},
        {7, {999.0f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(effectValuesAreNeutral(c.type, c.values), c.neutral);
    }
    // Type 0 is neutral at 2, so the offset turns 1 into 1 + 2 = 3. The unset marker must come
    // through unchanged, or a parameter left out would turn into a real value.
    float values[2] = {1.0f, kUnsetParameterValue};
    offsetNeutralEffectValues(0, values);
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[1], kUnsetParameterValue);
}

TEST_F(EffectTypes, VoiceAddingTypesAreHarmonyReverbDelayAndChord) {
    // The loop runs over all types below 64, so it also fails when a type outside the four starts
    // to count as voice-adding.
    for (uint16_t type = 0; type < 64; ++type) {
        const bool adds = type == 0 || type == 8 || type == 12 || type == 19;
        EXPECT_EQ(effectIsVoiceAdding(type), adds) << type;
    }
}

TEST_F(EffectTypes, ACombosFamiliesComeFromItsMembersBeforeTheFirstVoice) {
    // The first two combos hold the same members in opposite order, so a different answer for them
    // can come only from where the voice-adding Reverb stands.
    const EffectKey reverbThenLevel =
        catalogue.combo(1, {{kEffectTypeReverb, 0.1f, 3.0f}, {kEffectTypeLevel, 6.0f}});
    const EffectKey levelThenReverb =
        catalogue.combo(2, {{kEffectTypeLevel, 6.0f}, {kEffectTypeReverb, 0.1f, 3.0f}});
    const EffectKey warps =
        catalogue.combo(3, {{kEffectTypeWarpTime, 1.0f}, {kEffectTypeWarpTime, -1.0f}});
    const EffectKey warpsAndLevel = catalogue.combo(
        4, {{kEffectTypeWarpTime, 1.0f}, {kEffectTypeWarpTime, -1.0f}, {kEffectTypeLevel, 2.0f}});
    const EffectKey harmonyFirst =
        catalogue.combo(5, {{kEffectTypeHarmony, 4.0f, -3.0f}, {kEffectTypeVibrato, 1.0f, 5.0f}});
    // No combo is registered under id 99, so this key shows what the family tests answer when the
    // catalogue lookup fails.
    const EffectKey missing{kEffectTypeCombo, 0, 99};

    // The scan stops at Reverb and never reaches Level. With Level in front, as in the next check,
    // the combo does change amplitude.
    EXPECT_FALSE(effectChangesAmplitude(reverbThenLevel));
    EXPECT_TRUE(effectChangesAmplitude(levelThenReverb));
    // A combo counts as a time warp only while its members are all warps; the Level added in the
    // next combo is enough to end that.
    EXPECT_FALSE(effectIsNotTimeWarp(warps));
    EXPECT_TRUE(effectIsNotTimeWarp(warpsAndLevel));
    EXPECT_TRUE(effectIsTimeEffect(warps, true));
    // Vibrato stands behind the voice-adding Harmony, so it doesn't count for the pitch curve. The
    // search for a contained type on the next line has no such stop and still finds it.
    EXPECT_FALSE(effectActsOnPitchCurve(harmonyFirst, true));
    EXPECT_TRUE(effectContainsType(harmonyFirst, kEffectTypeVibrato));
    // A combo that can't be found is still taken for a pitch effect, but not for one that changes
    // amplitude.
    EXPECT_TRUE(effectIsPitchEffect(missing));
    EXPECT_FALSE(effectChangesAmplitude(missing));
    EXPECT_TRUE(effectAppliesToUnpitched(warpsAndLevel));
}

TEST_F(EffectTypes, TheTimeEffectsAreTheWarpsAndUnlessExcludedTheMovingOnes) {
    struct Case {
        uint16_t type;
        bool always;
        bool unlessExcluded;
    };
    const Case cases[] = {{18, true, true}, {32, true, true}, {13, false, true},
                          {17, false, true}, {25, false, true}, {6, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Passing true leaves the moving effects out: 13, 17 and 25 are time effects only in the
        // second call, 18 and 32 in both, and 6 in neither.
        EXPECT_EQ(effectIsTimeEffect(EffectKey{c.type, 0, 0}, true), c.always);
        EXPECT_EQ(effectIsTimeEffect(EffectKey{c.type, 0, 0}, false), c.unlessExcluded);
    }
}

TEST_F(EffectTypes, ACombosValueTestDerivesItsMembersValuesFromItsAmount) {
    const EffectKey quantize = catalogue.combo(6, {{kEffectTypeQuantizePitch, 50.0f}});
    EffectList list;
    EXPECT_TRUE(effectContainsTypeWithValue(list.add(kEffectTypeCombo, 100.0f, kUnsetParameterValue,
                                                     -1.0f, -1.0f, quantize.id),
                                            kEffectTypeQuantizePitch));
    // At amount 0 the member's 50 is scaled away, so the combo fails the test although it still
    // contains the type. A plain effect at 0 fails in the same way below.
    EXPECT_FALSE(effectContainsTypeWithValue(list.add(kEffectTypeCombo, 0.0f, kUnsetParameterValue,
                                                      -1.0f, -1.0f, quantize.id),
                                             kEffectTypeQuantizePitch));
    EXPECT_FALSE(effectContainsTypeWithValue(list.add(kEffectTypeQuantizePitch, 0.0f),
                                             kEffectTypeQuantizePitch));
}

// The question is whether the second combo holds the first, so swapping the arguments changes the
// answer: outer has inner as a member, while inner has only a Level.
TEST_F(EffectTypes, NestingACombo7DeepOrInItselfIsRefused) {
    const EffectKey inner = catalogue.combo(10, {{kEffectTypeLevel, 1.0f}});
    const EffectKey outer = catalogue.combo(11, {{kEffectTypeCombo, 100.0f, 0.0f, 10}});
    EXPECT_TRUE(comboContainsCombo(inner, outer, 0));
    EXPECT_TRUE(comboContainsCombo(outer, outer, 0));
    EXPECT_FALSE(comboContainsCombo(outer, inner, 0));
    // Combo 42 is neither registered nor a member of inner, so the true answer comes from the
    // depth of 8 alone. Too deep a nesting is reported as containment, which makes the caller
    // refuse it.
    EXPECT_TRUE(comboContainsCombo(EffectKey{kEffectTypeCombo, 0, 42}, inner, 8));
}

TEST_F(EffectTypes, LevelConversionsHaveTheirExactValues) {
    // A factor is 10^(dB / 20), so -3 dB gives about 0.708. The comparison is exact, so even a
    // change in the last bit of these factors fails.
    EXPECT_EQ(wholeDbToFactor(-3), 0.70794576f);
    EXPECT_EQ(wholeDbToFactor(-12), 0.25118864f);
    EXPECT_NEAR(wholeDbToFactor(-20), 0.1f, 1e-7);
    // By the formula -200 dB would leave about 0.000003, yet the result must be exactly 0.
    EXPECT_EQ(dbToAmplitude16(-200.0f), 0.0f);
    EXPECT_EQ(dbToAmplitude16(0.0f), 32767.0f);
    EXPECT_NEAR(backgroundThresholdAmplitude(kEffectTypeFilterBackground, 20.0f),
                dbToAmplitude16(-60.0f), 1e-3);
    EXPECT_NEAR(backgroundThresholdAmplitude(kEffectTypeLimitForeground, 10.0f),
                dbToAmplitude16(-40.0f), 1e-3);
    // A value of 0 gives a threshold of exactly 0, not the amplitude of some low level.
    EXPECT_EQ(backgroundThresholdAmplitude(kEffectTypeLimitForeground, 0.0f), 0.0f);
    struct Case {
        float value;
        float semitones;
    };
    // Values go to the nearest step: 2.4 counts as 2 and gives no shift, 2.6 counts as 3 and gives
    // 3 semitones. -1 lies below the lowest step, 0, and also gives no shift.
    for (const Case& c : {Case{2.4f, 0.0f}, Case{2.6f, 3.0f}, Case{-1.0f, 0.0f}, Case{0.0f, -24.0f},
                          Case{4.0f, 12.0f}, Case{5.2f, 24.0f}}) {
        EXPECT_EQ(harmonyIntervalSemitones(c.value), c.semitones) << c.value;
    }
}

TEST_F(EffectTypes, TheBarLengthAtATimeIsTheLastBarsPastTheEnd) {
    // The fixture's bars last 2 s each, so the bar before ends at 18 and the last one lasts 21 -
    // 18 = 3 s.
    gTracks[track].barEnds[9] = 21.0f;   // the last bar lasts 3 s
    EXPECT_FLOAT_EQ(barLengthAt(1.0f, track), 2.0f);
    EXPECT_FLOAT_EQ(barLengthAt(50.0f, track), 3.0f);
    // With a single bar there is no earlier bar end to subtract, so its length is its own end
    // time, 2 s.
    gTracks[track].barCount = 1;
    EXPECT_FLOAT_EQ(barLengthAt(50.0f, track), 2.0f);
    EXPECT_EQ(barLengthAt(1.0f, 700), 0.0f);
}

TEST_F(EffectTypes, RecordedTimesFoldIntoTheLoopOnlyWhileARecordingStopsAtItsEnd) {
    gLoopRangeGroup->startTime = 2.0f;
    gLoopRangeGroup->endTime = 6.0f;
    // The time stays as it is until both conditions set below hold: the hook reports a stop at the
    // loop end, and a track is recording.
    EXPECT_EQ(wrapTimeIntoLoop(13.0f, nullptr), 13.0f);
    gEditingHooks.stopsAtLoopEnd = [] { return true; };
    gInputRecordingTrack = track;
    // The loop from 2 to 6 is 4 s long: 13 - 2 = 11, which leaves 3 after two whole loops, and 2 +
    // 3 = 5.
    EXPECT_EQ(wrapTimeIntoLoop(13.0f, nullptr), 5.0f);
    EXPECT_EQ(wrapTimeIntoLoop(5.5f, nullptr), 5.5f);
    // The recording track is a global, so it is put back to -1 to keep later tests from seeing a
    // recording.
    gInputRecordingTrack = -1;
}

TEST_F(EffectTypes, EffectsWithoutATimeRangeCoverTheWholeDocument) {
    float start = 0.0f;
    float end = 0.0f;
    selectionRangeForEffects(nullptr, &start, &end);
    EXPECT_EQ(start, 0.0f);
    // 999999 stands for an open end, the same time that closes the envelopes in the effect value
    // tests.
    EXPECT_EQ(end, 999999.0f);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 2.0f;
    selectionRangeForEffects(nullptr, &start, &end);
    EXPECT_EQ(start, 1.0f);
    EXPECT_EQ(end, 2.0f);
}

TEST_F(EffectTypes, CatalogueEffectsGoToLayersOnlyWithASelectedLayerInLayerMode) {
    // The conditions are added one at a time: a selected layer alone isn't enough, and edit mode 5
    // is needed as well.
    EXPECT_FALSE(effectTargetsLayers(false));
    gTracks[track].layers[0].flags |= kLayerFlagSelected;
    EXPECT_FALSE(effectTargetsLayers(false));
    gEditingHooks.viewEditMode = [] { return 5; };
    EXPECT_TRUE(effectTargetsLayers(false));
    EXPECT_TRUE(effectTargetsLayers(true));
    // An active MIDI learn state overrides the other two conditions, which both still hold here.
    gEditingHooks.midiLearnState = [] { return 1; };
    EXPECT_FALSE(effectTargetsLayers(false));
}

}  // namespace
