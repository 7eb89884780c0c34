// What rendering and drawing read of a note's effects: the pitch after its
// effects, level offsets, the voices of voice-adding effects, amplitudes with
// effects on a private copy, and lasting changes.
#include <array>
#include <cmath>

#include "editing_fixture.h"

namespace {

// These tests attach effects to a note or to a region of the track and check what the readers
// derive from them: a pitch, a level offset, a set of voices, a shaped copy or a yes or no. The
// readers take the note together with its track, because region effects and track flags count as
// well as the note's own list. The collected voices have to be freed before their slots are filled
// again, and the shaped amplitudes are reached through a view that the caller provides.
class EffectReadouts : public EditingTest {};

TEST_F(EffectReadouts, ThePitchAfterEffectsAddsShiftsAndSnapsAtTheCorrectionsStrength) {
    struct Case {
        const char* name;
        float pitch;
        uint16_t type;
        float v0;
        float v1;
        int32_t expected;
    };
    // The shift gives 60 + 2 + 0.5 = 62.5, read as 63. Quantizing at 50 moves 61.3 halfway to 61,
    // to 61.15, and the readout is the whole number 61.
    const Case cases[] = {
        {"shift 2 st 50 ct", 60.0f, kEffectTypeShiftPitch, 2.0f, 50.0f, 63},
        {"quantize at 50", 61.3f, kEffectTypeQuantizePitch, 50.0f, 0.0f, 61},
        {"pitch to scale, chromatic", 61.3f, kEffectTypePitchToScale, 100.0f, 0.0f, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = tone(1.0f, 2.0f);
        // The pitch is set by hand, so the cases do not depend on the frequency of the tone.
        note(track, n).pitch = c.pitch;
        addOwn(n, c.type, c.v0, c.v1);
        EXPECT_EQ(notePitchAfterEffects(note(track, n), track), c.expected);
    }
}

TEST_F(EffectReadouts, ADocumentThatSnapsToTheScaleAddsEveryShiftAndSnapsFully) {
    const uint32_t n = tone(1.0f, 2.0f);
    note(track, n).pitch = 60.2f;
    // A region of another kind lies over the note; it must neither change the pitch nor keep the
    // shift from being added.
    region(kEffectTypeLevel, 3.0f, 0.0f, 5.0f);
    addOwn(n, kEffectTypeShiftPitch, 2.0f, 0.0f);
    // The flag alone turns the snapping on, since no correcting effect is attached to the note or
    // the track.
    gTracks[track].trackFlags |= kTrackFlagAutoPitchToScale;
    // 62.2 snapped (every pitch class in effect) to 62, not 60 unshifted.
    EXPECT_EQ(notePitchAfterEffects(note(track, n), track), 62);
}

TEST_F(EffectReadouts, LevelOffsetsOfVoicesLevelsAndSilencingFilters) {
    // Ten units are one doubling. A voice as loud as the note makes two in all, 10 * log2(2) = 10,
    // and one at -10 adds half, 10 * log2(1.5), or about 5.85.
    EXPECT_NEAR(effectLevelOffset(nullptr, EffectKey{kEffectTypeHarmony, 0, 0},
                                  std::array<float, 2>{4.0f, 0.0f}.data()),
                10.0f, 1e-5);
    EXPECT_NEAR(effectLevelOffset(nullptr, EffectKey{kEffectTypeHarmony, 0, 0},
                                  std::array<float, 2>{4.0f, -10.0f}.data()),
                10.0f * std::log2(1.5f), 1e-4);
    struct Case {
        const char* name;
        uint16_t type;
        float value;
        int32_t offset;
    };
    // A level of 2,000 is about -24.3 dB. Filter setting 50 puts the threshold at -1 dB, which
    // silences the note and reads as -128, while setting 10 puts it at -41 dB and costs nothing.
    const Case cases[] = {
        {"level", kEffectTypeLevel, -6.4f, -6},
        {"filter over the note", kEffectTypeFilterNotes, 50.0f, -128},
        {"filter under the note", kEffectTypeFilterNotes, 10.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = tone(1.0f, 2.0f);
        note(track, n).level = 2000;
        addOwn(n, c.type, c.value);
        EXPECT_EQ(noteLevelOffsetFromEffects(&bodyOf(n), note(track, n), track), c.offset);
    }
}

TEST_F(EffectReadouts, ReverbVoicesTakeFractionsOfTheirLevelAndCombosFillAtMostEightSlots) {
    TestCatalogue catalogue;
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeReverb, 0.1f, 3.0f);
    const uint16_t types[4] = {kEffectTypeHarmony, kEffectTypeReverb, kEffectTypeDelay, kEffectTypeChord};
    VoiceEffectSlot slots[kMaxVoiceEffects];
    int32_t count = 0;
    // The return value counts voices and `count` counts slots, so one Reverb of three voices gives
    // 3 and 1. Its voices take 1/3, 2/3 and 3/3.
    EXPECT_EQ(collectNoteEffectsOfTypes(&bodyOf(n), note(track, n), types, slots, &count, track), 3);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(slots[0].voiceValues[0], 1.0f / 3.0f, 1e-6);
    EXPECT_NEAR(slots[0].voiceValues[2], 1.0f, 1e-6);
    // The slots and the count are used again below, so what they hold is released first.
    freeCollectedNoteEffects(slots, &count);

    const TestCatalogue::Member delay{kEffectTypeDelay, 1.0f, 2.0f};
    const EffectKey nine =
        catalogue.combo(1, {delay, delay, delay, delay, delay, delay, delay, delay, delay});
    const uint32_t m = tone(3.0f, 4.0f);
    addOwn(m, kEffectTypeCombo, 100.0f, kUnsetParameterValue, nine.id);
    // Nine Delays of two voices would make 18, but the slots end at eight, so 16 are counted. The
    // combo's members are matched against the wanted types, though Combo itself is not among them.
    EXPECT_EQ(collectNoteEffectsOfTypes(&bodyOf(m), note(track, m), types, slots, &count, track), 16);
    EXPECT_EQ(count, kMaxVoiceEffects);
    freeCollectedNoteEffects(slots, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(EffectReadouts, AmplitudesWithEffectsComeFromAPrivateCopyAndCountRegionEffects) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2);
    EffectAmplitudeView view;
    // With no effect that shapes amplitudes the answer is null, and the caller has to be ready for
    // it.
    EXPECT_EQ(noteAmplitudesWithEffects(note(track, n), 1, track, &view), nullptr);
    // A region Level counts though the note's own list is empty.
    region(kEffectTypeLevel, 6.0f, 0.0f, 5.0f);
    const NoteBody* shaped = noteAmplitudesWithEffects(note(track, n), 1, track, &view);
    ASSERT_NE(shaped, nullptr);
    // 6 dB makes about 1,995.3 of 1,000; the tolerance of 1 covers storing it as a whole number.
    EXPECT_NEAR(amplitudeAt(*shaped, 0, 4), 1000 * std::pow(10.0, 6.0 / 20.0), 1.0);
    // The note's own body is left as it was.
    EXPECT_EQ(amplitudeAt(bodyOf(n), 0, 4), 1000);
    EXPECT_NE(shaped->harmonics[0]->amplitudes, bodyOf(n).harmonics[0]->amplitudes);
    // Pitch effects are not applied to the copy.
    addOwn(n, kEffectTypeShiftPitch, 12.0f, 0.0f);
    shaped = noteAmplitudesWithEffects(note(track, n), 1, track, &view);
    ASSERT_NE(shaped, nullptr);
    // Twelve semitones up would read 880 Hz. The region's Level is still in force, which is why a
    // copy is returned at all.
    EXPECT_EQ(shaped->pitchTrack[0], 440.0f);
}

TEST_F(EffectReadouts, LastingChangesAreActiveEffectsOtherThanWarpsOrAMovedPitch) {
    const uint32_t n = tone(1.0f, 2.0f);
    EXPECT_FALSE(noteHasLastingChanges(&bodyOf(n), note(track, n), track));
    addOwn(n, kEffectTypeWarpTime, 1.0f);
    EXPECT_FALSE(noteHasLastingChanges(&bodyOf(n), note(track, n), track));
    bodyOf(n).formantTrack[3] = 500.0f;
    EXPECT_TRUE(noteHasLastingChanges(&bodyOf(n), note(track, n), track));
    // The track goes back to its old value, so that the Level added next is the only reason for
    // the last answer.
    bodyOf(n).formantTrack[3] = 440.0f;
    addOwn(n, kEffectTypeLevel, 2.0f);
    EXPECT_TRUE(noteHasLastingChanges(&bodyOf(n), note(track, n), track));
}

}  // namespace
