// Pitch curves of effects as a listener hears them: the swing of a vibrato,
// a slide, a flattened or quantised pitch, an expanded or inverted melody;
// and the scale snapping they use.
#include <algorithm>
#include <cmath>

#include "editing/editing_internal.h"
#include "editing_fixture.h"

namespace {

// A cent of frequency at 440 Hz is about 0.25 Hz.
constexpr double kCent = 1.0 / 1200.0;

// Twelve semitones make an octave, so 440 against 220 gives 12 and a lower pitch gives a negative
// number. Both arguments must be above zero.
double semitonesFrom(double hz, double reference) { return 12.0 * std::log2(hz / reference); }

// The tests write or generate a pitch track, apply one effect to the note in place, and read the
// track back. An entry of 0 Hz means a frame without pitch, which effects must leave at 0.
class EffectCurves : public EditingTest {
protected:
    // The pitch track of note n in Hz.
    std::vector<float> pitches(uint32_t n) {
        const NoteBody& body = bodyOf(n);
        // Returns a copy, so a curve taken here keeps its values when a later effect rewrites the
        // note's track.
        return std::vector<float>(body.pitchTrack, body.pitchTrack + body.frameCount());
    }
};

// The centre is lowered by the depth divided by 3.75. At depth 1 that is about 0.267 semitones, so
// the pitch swings between +0.733 and -1.267 and not evenly around the note.
TEST_F(EffectCurves, AVibratoSwingsAroundALoweredCentreAtItsRate) {
    // Loud enough for full depth: 8 harmonics of 1000 give 8,000 per frame.
    const uint32_t n = tone(1.0f, 3.0f, 440.0f, 8, 1, 1000, 0.005f);
    EffectList list;
    apply(n, list.add(kEffectTypeVibrato, 1.0f, 5.0f));
    const std::vector<float> curve = pitches(n);
    const double high = *std::max_element(curve.begin(), curve.end());
    const double low = *std::min_element(curve.begin(), curve.end());
    EXPECT_NEAR(semitonesFrom(high, 440.0), 1.0 - 1.0 / 3.75, 0.01);
    EXPECT_NEAR(semitonesFrom(low, 440.0), -1.0 - 1.0 / 3.75, 0.01);
    // Peaks 0.2 s apart (40 frames of 5 ms).
    const int32_t firstPeak = static_cast<int32_t>(std::max_element(curve.begin(), curve.begin() + 40) - curve.begin());
    // The search starts half a period after the first peak and ends half a period after the next
    // one, so only the next peak lies inside. The first peak is below frame 40, which keeps the
    // window within the 2 s note.
    const int32_t nextPeak = static_cast<int32_t>(std::max_element(curve.begin() + firstPeak + 20, curve.begin() + firstPeak + 60) - curve.begin());
    EXPECT_NEAR(nextPeak - firstPeak, 40, 1);
    // The harmonics moved with the fundamental (main-thread mode).
    EXPECT_NEAR(frequencyRef(bodyOf(n), 1, firstPeak), 2.0f * curve[firstPeak], 0.05f);
}

// The depth follows the loudness of the note. One harmonic of 1024 gives a depth of 0.25, and the
// lowering of the centre shrinks with it: 0.25 - 0.0667 is about 0.183 semitones.
TEST_F(EffectCurves, AQuietNoteShakesLess) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 1, 1, 1024, 0.005f);
    EffectList list;
    apply(n, list.add(kEffectTypeVibrato, 1.0f, 5.0f));
    const std::vector<float> curve = pitches(n);
    // Leaves out 10 frames, or 50 ms, at either end of the note.
    const double high = *std::max_element(curve.begin() + 10, curve.end() - 10);
    // A quarter of full loudness: a quarter of the depth.
    EXPECT_NEAR(semitonesFrom(high, 440.0), 0.25 - 0.25 / 3.75, 0.01);
}

TEST_F(EffectCurves, ASlideRisesOneSemitonePerSecondOfItsValue) {
    const uint32_t n = tone(1.0f, 3.0f, 220.0f, 2, 1, 1000, 0.01f);
    EffectList list;
    apply(n, list.add(kEffectTypeSlidePitch, 1.0f));
    const std::vector<float> curve = pitches(n);
    EXPECT_NEAR(curve[0], 220.0f, 0.01f);
    // With 10 ms frames, frame 100 is 1 s into the note and frame 150 is 1.5 s, so the rise equals
    // the time at value 1.
    EXPECT_NEAR(semitonesFrom(curve[100], 220.0), 1.0, kCent);
    EXPECT_NEAR(semitonesFrom(curve[150], 220.0), 1.5, kCent);
    // Value 0 changes nothing.
    const uint32_t still = tone(4.0f, 5.0f, 220.0f);
    apply(still, list.add(kEffectTypeSlidePitch, 0.0f));
    // Reads the last frame, where a slide would have moved the pitch furthest.
    EXPECT_EQ(pitches(still).back(), 220.0f);
}

// The target is one note for the whole tone. The wobble runs from 60.1 to 60.7, so single frames
// lie nearer to 61, yet all of them must end on 60, which is 261.6256 Hz.
TEST_F(EffectCurves, FlattenPitchPutsAWobblingNoteOnItsNearestNote) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f);
    NoteBody& body = bodyOf(n);
    // Wobbling around MIDI 60.4, with a frame without pitch.
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        body.pitchTrack[i] = static_cast<float>(frequencyOf(60.4 + 0.3 * std::sin(i * 0.7)));
    }
    // Must come back as exactly 0: a frame without pitch has no note to be moved to.
    body.pitchTrack[3] = 0.0f;
    EffectList list;
    apply(n, list.add(kEffectTypeFlattenPitch, 100.0f));
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        if (i == 3) {
            EXPECT_EQ(body.pitchTrack[i], 0.0f);
        } else {
            EXPECT_NEAR(body.pitchTrack[i], 261.6256f, 0.01f) << i;
        }
    }
}

// Unlike flattening, this chooses a note for each frame separately and keeps part of the distance:
// at 50 a frame at 60.30 ends at 60.15.
TEST_F(EffectCurves, QuantizePitchAtFiftyMovesEachFrameHalfwayToItsNote) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        body.pitchTrack[i] = static_cast<float>(frequencyOf(60.3 + 0.01 * i));
    }
    EffectList list;
    apply(n, list.add(kEffectTypeQuantizePitch, 50.0f));
    // Stops at 10 because the rising line has to stay nearest to 60; from 60.5 on, reached at i =
    // 20, the nearest note would no longer be 60.
    for (int32_t i = 0; i < 10; ++i) {
        const double before = 60.3 + 0.01 * i;
        EXPECT_NEAR(midiOf(body.pitchTrack[i]), (before + 60.0) / 2.0, 1e-3) << i;
    }
}

TEST_F(EffectCurves, PitchToScaleCorrectsEachStretchOfAMelodyToItsNearestNote) {
    const uint32_t n = tone(1.0f, 3.0f, 440.0f, 4, 1, 1000, 0.01f);
    NoteBody& body = bodyOf(n);
    // A sung line: 0.3 above C4, then 0.3 above D4, with a silent frame.
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        // With 10 ms frames each half lasts one second, long enough to count as a stretch of its
        // own with its own target.
        body.pitchTrack[i] = static_cast<float>(frequencyOf(i < 100 ? 60.3 : 62.3));
    }
    body.pitchTrack[150] = 0.0f;
    EffectList list;
    apply(n, list.add(kEffectTypePitchToScale, 100.0f));
    // These frames keep away from the ends of the note and from the jump at frame 100, so they
    // show the settled correction of each stretch.
    for (int32_t i : {20, 50, 80}) {
        EXPECT_NEAR(midiOf(body.pitchTrack[i]), 60.0, 0.02) << i;
    }
    for (int32_t i : {120, 180}) {
        EXPECT_NEAR(midiOf(body.pitchTrack[i]), 62.0, 0.02) << i;
    }
    EXPECT_EQ(body.pitchTrack[150], 0.0f);
    // The correction runs only while the body is marked for re-rendering.
    const uint32_t settled = tone(4.0f, 5.0f, static_cast<float>(frequencyOf(60.3)), 2);
    // Clears only this bit and keeps the other flags. Without it the effect below must leave the
    // pitch at 60.3.
    bodyOf(settled).flags &= static_cast<uint16_t>(~kBodyFlagEdited);
    apply(settled, list.add(kEffectTypePitchToScale, 100.0f));
    EXPECT_NEAR(midiOf(bodyOf(settled).pitchTrack[10]), 60.3, 1e-3);
}

TEST_F(EffectCurves, InvertPitchReflectsAroundItsAxisAndExpandSpreadsAroundTheMean) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f);
    NoteBody& body = bodyOf(n);
    const int32_t frames = body.frameCount();
    for (int32_t i = 0; i < frames; ++i) {
        body.pitchTrack[i] = static_cast<float>(frequencyOf(64.0));
    }
    body.pitchTrack[2] = 0.0f;
    EffectList list;
    // 34 + 26 = MIDI 60: 64 becomes 56.
    apply(n, list.add(kEffectTypeInvertPitch, 34.0f));
    // Reflection is twice the axis minus the pitch: 120 - 64 = 56.
    EXPECT_NEAR(midiOf(body.pitchTrack[0]), 56.0, 1e-3);
    // A frame without pitch stays without.
    EXPECT_EQ(body.pitchTrack[2], 0.0f);

    const uint32_t melody = tone(3.0f, 4.0f, 440.0f, 2, 1, 1000, 0.01f);
    NoteBody& sung = bodyOf(melody);
    for (int32_t i = 0; i < sung.frameCount(); ++i) {
        sung.pitchTrack[i] = static_cast<float>(frequencyOf(i < 50 ? 59.5 : 60.5));
    }
    // This frame must not count in the mean, since it would drag the centre far below the melody.
    sung.pitchTrack[60] = 0.0f;
    apply(melody, list.add(kEffectTypeExpandPitch, 2.0f));
    // The mean is about 60, and value 2 doubles the distance from it: 59.5 goes to 59 and 60.5 to
    // 61. Leaving out the silent frame shifts the mean slightly, which the tolerance covers.
    EXPECT_NEAR(midiOf(sung.pitchTrack[10]), 59.0, 0.05);
    EXPECT_NEAR(midiOf(sung.pitchTrack[90]), 61.0, 0.05);
    EXPECT_EQ(sung.pitchTrack[60], 0.0f);
}

TEST_F(EffectCurves, TheDisplayAndRenderModesWriteTheFundamentalAlone) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f);
    EffectList list;
    EffectResultFlags flags;
    EffectDispatch d = dispatchFor(n, &flags);
    // In this mode only the pitch track is rewritten. The vibrato test shows the other case, where
    // the harmonics follow the fundamental.
    d.pitchMode = 9;
    // Twelve semitones up doubles 440 Hz to 880 Hz in the track, while the stored harmonic stays
    // at 440 and the change is still reported in the flags.
    applyEffectToNote(&bodyOf(n), list.add(kEffectTypeShiftPitch, 12.0f, 0.0f), d, 0);
    EXPECT_NEAR(bodyOf(n).pitchTrack[0], 880.0f, 0.01f);
    EXPECT_EQ(frequencyRef(bodyOf(n), 0, 0), 440.0f);
    EXPECT_EQ(flags.changed, 1);
}

TEST_F(EffectCurves, ScaleSnappingFindsTheNearestPitchOfTheMask) {
    PitchClassMask empty{};
    PitchClassMask full{};
    std::fill(std::begin(full.inScale), std::end(full.inScale), 1);
    PitchClassMask cMajor{};
    for (int32_t c : {0, 2, 4, 5, 7, 9, 11}) {
        cMajor.inScale[c] = 1;
    }
    EXPECT_EQ(nearestScalePitch(full, 60.5), 60);
    // Together with the line above this shows the tie rule: exactly halfway goes to the lower
    // pitch, anything beyond it to the upper.
    EXPECT_EQ(nearestScalePitch(full, 60.6), 61);
    // With no pitch class set the search finds nothing and ends at the nearer limit of the MIDI
    // range: 50 is closer to 0, 90 is closer to 127.
    EXPECT_EQ(nearestScalePitch(empty, 50.0), 0);
    EXPECT_EQ(nearestScalePitch(empty, 90.0), 127);
    EXPECT_EQ(nearestScalePitch(cMajor, 61.3), 62);
    // 61 is equally far from 60 and 62, and the lower one wins here too.
    EXPECT_EQ(nearestScalePitch(cMajor, 61.0), 60);
    int32_t lower = 0;
    int32_t upper = 0;
    scalePitchNeighbours(cMajor, 61.3, &lower, &upper);
    EXPECT_EQ(lower, 60);
    EXPECT_EQ(upper, 62);
    // For a pitch that is itself in the scale, lower is that pitch and upper is the next one
    // above, so the two always differ here.
    scalePitchNeighbours(cMajor, 60.0, &lower, &upper);
    EXPECT_EQ(lower, 60);
    EXPECT_EQ(upper, 62);
    // Until the scale map exists every pitch class is in effect.
    PitchClassMask mask{};
    // The mask starts empty, so the twelve set classes counted next were written by this call
    // despite its negative result. A caller has to ask hasScaleAt to learn whether a scale exists.
    EXPECT_EQ(scaleMaskAt(&mask, 1.0f, track, kAnyLayer), -2);
    EXPECT_EQ(std::count(std::begin(mask.inScale), std::end(mask.inScale), 1), 12);
    EXPECT_FALSE(hasScaleAt(1.0f, track, kAnyLayer));
}

TEST_F(EffectCurves, FilterCutoffsSpanTwentyHertzToTenKilohertz) {
    EXPECT_EQ(filterCutoffHz(kEffectTypeLowPass, 0.0f), 0.0f);
    // At full strength the two filters reach opposite ends of the range: the low-pass comes down
    // to 20 Hz and the high-pass goes up to 10,000 Hz.
    EXPECT_NEAR(filterCutoffHz(kEffectTypeLowPass, 100.0f), 20.0f, 0.01f);
    EXPECT_NEAR(filterCutoffHz(kEffectTypeHighPass, 100.0f), 10000.0f, 0.01f);
    EXPECT_NEAR(filterCutoffHz(kEffectTypeHighPass, 0.001f), 20.0f, 0.05f);
    // A type that is not a filter has no cutoff and gives 0, the same result as a filter at value
    // 0.
    EXPECT_EQ(filterCutoffHz(kEffectTypeLevel, 50.0f), 0.0f);
}

}  // namespace
