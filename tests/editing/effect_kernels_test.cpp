// The kernels over harmonic data with their figures: levels, pannings,
// phases, frequency cuts, reversal, dynamics, frame shifts, the stereo window
// and the background thresholds.
#include <cmath>
#include <numbers>

#include "editing_fixture.h"

namespace {

// Each test builds a synthetic note, runs one effect over its body in place and reads single
// frames back. Most go through `apply`. Those that need the result flags or a coarser frame step
// call `applyEffectToNote` with a dispatch from `dispatchFor`. An `EffectList` holds the
// instances, and a body passed to a second effect carries the first one's result, so the order of
// calls matters. The inputs are chosen so that a result shows which frame or rule it came from.
constexpr uint16_t kLoud = 20000;

class EffectKernels : public EditingTest {
protected:
    // The end is derived from the frame count at 0.01 s a frame, so `shortTone(30)` lasts from 1.0
    // to 1.3 s and frame i lies i hundredths after the start. The amplitude is that of each
    // harmonic, not of their sum.
    uint32_t shortTone(int32_t frames, uint16_t amplitude = 1000, int32_t harmonics = 2,
                       int32_t layers = 1) {
        return tone(1.0f, 1.0f + 0.01f * static_cast<float>(frames), 440.0f, harmonics, layers,
                    amplitude, 0.01f);
    }
};

TEST_F(EffectKernels, LevelScalesEveryAmplitudeUpToTheCeiling) {
    struct Case {
        float db;
        uint16_t result;
    };
    // 6 dB is a factor of about 1.995, which would make 39,905 of 20,000, so the result stops at
    // 32,767. At -6 dB the product is about 10,023.7 and is stored rounded, as 10,024.
    for (const Case& c : {Case{6.0f, 32767}, Case{20.0f, 32767}, Case{-6.0f, 10024}}) {
        SCOPED_TRACE(c.db);
        const uint32_t n = tone(1.0f, 1.5f, 440.0f, 2, 2, kLoud);
        EffectList list;
        apply(n, list.add(kEffectTypeLevel, c.db));
        // Reading the second harmonic in the second layer shows that the gain reaches beyond the
        // first of either.
        EXPECT_EQ(amplitudeAt(bodyOf(n), 1, 3, 1), c.result);
    }
}

TEST_F(EffectKernels, PanningSaturatesAtTheSidesAndTruncatesTowardZero) {
    const uint32_t n = tone(1.0f, 1.5f);
    NoteBody& body = bodyOf(n);
    // With an offset of 1,000 the first value would reach 33,000 and is held at 32,767. The second
    // has room and moves to -31,000.
    panRef(body, 0, 0) = 32000;
    panRef(body, 0, 1) = -32000;
    panRef(body, 0, 2) = 100;
    EffectList list;
    apply(n, list.add(kEffectTypeStereoPanning, 1000.0f));
    EXPECT_EQ(panRef(body, 0, 0), 32767);
    EXPECT_EQ(panRef(body, 0, 1), -31000);
    // This acts on the pannings the first effect left, so harmonic 2 starts from 1,100. The offset
    // of -0.9 becomes 0 before it is added; rounding it down to -1, or truncating the sum of
    // 1,099.1, would give 1,099.
    apply(n, list.add(kEffectTypeStereoPanning, -0.9f));
    EXPECT_EQ(panRef(body, 0, 2), 1100);
}

TEST_F(EffectKernels, AShiftOfPhaseNearPiIsExactlyPi) {
    struct Case {
        float offset;
        double added;
    };
    // 3.05 is about 0.09 short of pi and snaps to it, while 2.9 is about 0.24 short and is added
    // as it stands. The tolerance lies between the two.
    for (const Case& c : {Case{3.05f, std::numbers::pi}, Case{2.9f, 2.9}}) {
        SCOPED_TRACE(c.offset);
        const uint32_t n = tone(1.0f, 1.5f);
        NoteBody& body = bodyOf(n);
        body.harmonics[0]->phasePairs[0] = packPhasePair(0.5, 1.0);
        EffectList list;
        apply(n, list.add(kEffectTypeShiftPhase, c.offset));
        const uint32_t pair = body.harmonics[0]->phasePairs[0];
        // The first phase sits in the low 16 bits and the second in the high 16. Each expected
        // value is packed as a first phase, so that wrapping and rounding match those of the
        // stored one, and the second is shifted down for the comparison.
        EXPECT_EQ(pair & 0xFFFFu, packPhasePair(0.5 + c.added, 0.0) & 0xFFFFu);
        EXPECT_EQ(pair >> 16, packPhasePair(1.0 + c.added, 0.0) & 0xFFFFu);
    }
}

TEST_F(EffectKernels, LowAndHighPassRemoveThePartialsBeyondTheirCutoff) {
    const float low = filterCutoffHz(kEffectTypeLowPass, 50.0f);
    const float high = filterCutoffHz(kEffectTypeHighPass, 50.0f);
    // The figures pin the curve from setting to hertz at 50. The cases below then use the computed
    // cutoffs rather than these rounded ones, because they test the exact edge.
    EXPECT_NEAR(low, 2611.0f, 1.0f);
    EXPECT_NEAR(high, 2418.0f, 1.0f);
    struct Case {
        uint16_t type;
        float frequencies[3];
        bool kept[3];
    };
    // A partial exactly on the cutoff is kept and one 1 Hz beyond it is removed. The third partial
    // lies well inside the range that passes.
    const Case cases[] = {
        {kEffectTypeLowPass, {low, low + 1.0f, 400.0f}, {true, false, true}},
        {kEffectTypeHighPass, {high, high - 1.0f, 4000.0f}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const uint32_t n = tone(1.0f, 1.5f, 440.0f, 3);
        NoteBody& body = bodyOf(n);
        for (int32_t h = 0; h < 3; ++h) {
            // Only frame 4 gets these frequencies, so the amplitudes are read at that frame too.
            frequencyRef(body, h, 4) = c.frequencies[h];
        }
        EffectList list;
        apply(n, list.add(c.type, 50.0f));
        for (int32_t h = 0; h < 3; ++h) {
            EXPECT_EQ(amplitudeAt(body, h, 4) != 0, c.kept[h]) << h;
        }
    }
}

TEST_F(EffectKernels, ALowPassEnvelopeReachingZeroLeavesThoseFramesOpen) {
    const uint32_t n = shortTone(10);
    NoteBody& body = bodyOf(n);
    // 5,000 Hz is above the cutoff of about 2,611 Hz for setting 50, so the second harmonic is
    // removed wherever the filter acts at its full setting.
    for (int32_t i = 0; i < 10; ++i) {
        frequencyRef(body, 1, i) = 5000.0f;
    }
    EffectList list;
    EffectInstance& pass = list.add(kEffectTypeLowPass, 50.0f, kUnsetParameterValue, 1.0f, 1.1f);
    // -50 from 0.05 s on: the setting falls to 0 there.
    EffectList::envelope(pass, 0, {{0.0f, 0.0f}, {0.05f, -50.0f}, {0.1f, -50.0f}});
    apply(n, pass);
    // Envelope points are offsets added to the value, at times counted from the start of the
    // effect. Frame 0 has 50 + 0 and is filtered. Frame 7, at 0.07 s, has 50 - 50 = 0, which means
    // no filter and not a cutoff at the bottom of the range.
    EXPECT_EQ(amplitudeAt(body, 1, 0), 0);
    EXPECT_EQ(amplitudeAt(body, 1, 7), 1000);
}

TEST_F(EffectKernels, ReverseSwapsOrBlendsThePairsOfFrames) {
    struct Case {
        float amount;
        uint16_t first;
        uint16_t last;
    };
    // With frames of 100 to 500, full strength exchanges the first and last. At 50 each becomes
    // half of both, (100 + 500) / 2 = 300.
    for (const Case& c : {Case{100.0f, 500, 100}, Case{50.0f, 300, 300}}) {
        SCOPED_TRACE(c.amount);
        const uint32_t n = shortTone(5);
        NoteBody& body = bodyOf(n);
        for (int32_t i = 0; i < 5; ++i) {
            amplitudeRef(body, 0, i) = static_cast<uint16_t>(100 * (i + 1));
            body.pitchTrack[i] = 400.0f + static_cast<float>(i);
        }
        EffectList list;
        EffectResultFlags flags;
        // The effect is dispatched directly because the test also reads the flags, where the
        // kernel reports that it changed the body.
        applyEffectToNote(&body, list.add(kEffectTypeReverse, c.amount), dispatchFor(n, &flags), 0);
        EXPECT_EQ(amplitudeAt(body, 0, 0), c.first);
        EXPECT_EQ(amplitudeAt(body, 0, 4), c.last);
        // The middle of an odd number of frames is its own partner, so it stays at 300 at either
        // strength.
        EXPECT_EQ(amplitudeAt(body, 0, 2), 300);
        EXPECT_EQ(flags.changed, 1);
        // At full strength the pitch track is mirrored with the amplitudes: frame 0 takes the 404
        // Hz of frame 4, and frame 1 the amplitude 400 of frame 3.
        if (c.amount == 100.0f) {
            EXPECT_EQ(body.pitchTrack[0], 404.0f);
            EXPECT_EQ(amplitudeAt(body, 0, 1), 400);
        }
    }
}

TEST_F(EffectKernels, GateSilencesANoteThatNeverOpensItAndCompressionLimitsToItsThreshold) {
    const uint32_t quiet = tone(1.0f, 1.5f, 440.0f, 2, 1, 1000);
    EffectList list;
    // The note holds one level throughout and never reaches the level that opens the gate. The
    // loop therefore expects silence from the first frame on, with no attack or release left over.
    apply(quiet, list.add(kEffectTypeGate, 20.0f, 0.1f));
    for (int32_t i = 0; i < bodyOf(quiet).frameCount(); ++i) {
        ASSERT_EQ(amplitudeAt(bodyOf(quiet), 0, i), 0) << i;
    }
    // Threshold -20 dB, ratio setting 20: a limiter at 3,276.7 (sum of both harmonics).
    const uint32_t loud = tone(2.0f, 2.5f, 440.0f, 2, 1, 10000);
    apply(loud, list.add(kEffectTypeCompression, 20.0f, 20.0f));
    const double threshold = dbToAmplitude16(-20.0f);
    // The limiter works on the sum of the harmonics, here 20,000 before the effect, so the test
    // adds them up again. The tolerance leaves room for each harmonic being stored as a whole
    // number.
    EXPECT_NEAR(amplitudeAt(bodyOf(loud), 0, 3) + amplitudeAt(bodyOf(loud), 1, 3), threshold, 2.0);
}

TEST_F(EffectKernels, AGateOpensOnLoudFramesAndReleasesAfterThem) {
    // The base amplitude of 0 makes frames 0 to 9 silent, so the gate is still closed when the
    // loud run begins.
    const uint32_t n = shortTone(40, 0, 1);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 10; i < 20; ++i) {
        amplitudeRef(body, 0, i) = 20000;
    }
    // The tail is quiet but not zero; otherwise a closed gate could not be told from an empty
    // frame.
    for (int32_t i = 20; i < 40; ++i) {
        amplitudeRef(body, 0, i) = 100;
    }
    EffectList list;
    apply(n, list.add(kEffectTypeGate, 20.0f, 0.05f));
    // Open on frame 10 with a 0.035 s attack (4 frames), held while loud,
    // then released over 0.05 s (5 frames) and closed.
    EXPECT_LT(amplitudeAt(body, 0, 10), 20000);
    // Frame 15 lies past the four attack frames and has its full level. Frame 20, the first quiet
    // one, still passes whole, and frame 30 comes well after the five release frames.
    EXPECT_EQ(amplitudeAt(body, 0, 15), 20000);
    EXPECT_EQ(amplitudeAt(body, 0, 20), 100);
    EXPECT_EQ(amplitudeAt(body, 0, 30), 0);
}

TEST_F(EffectKernels, ClipStartMovesTheNoteEarlierAndSilencesItsTail) {
    const uint32_t n = shortTone(30);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < 30; ++i) {
        // Each amplitude names its source frame, and the added 5 keeps frame 0 from looking like
        // silence.
        amplitudeRef(body, 0, i) = static_cast<uint16_t>(10 * i + 5);
    }
    EffectList list;
    apply(n, list.add(kEffectTypeClipStart, 0.1f));
    // 0.1 s is ten frames, so frame 0 takes frame 10 (10 * 10 + 5 = 105) and frame 19 takes frame
    // 29 (295). Frames 20 to 29 have no source left.
    EXPECT_EQ(amplitudeAt(body, 0, 0), 105);
    EXPECT_EQ(amplitudeAt(body, 0, 19), 295);
    for (int32_t i = 20; i < 30; ++i) {
        EXPECT_EQ(amplitudeAt(body, 0, i), 0) << i;
    }
}

TEST_F(EffectKernels, ClipStartAtAFrameStepSilencesTheSameTail) {
    const uint32_t n = shortTone(30);
    NoteBody& body = bodyOf(n);
    EffectList list;
    EffectResultFlags flags;
    EffectDispatch d = dispatchFor(n, &flags);
    // With a step of 2 only the even frames are processed, so only those are checked. The shift is
    // still ten frames: frame 18 reads frame 28 and keeps its sound, while frame 20 would read
    // frame 30, past the end.
    d.frameStep = 2;
    applyEffectToNote(&body, list.add(kEffectTypeClipStart, 0.1f), d, 0);
    for (int32_t i = 20; i < 30; i += 2) {
        EXPECT_EQ(amplitudeAt(body, 0, i), 0) << i;
    }
    EXPECT_EQ(amplitudeAt(body, 0, 18), 1000);
}

TEST_F(EffectKernels, ADelayOfTwoBeatsIn4By4At120IsOneSecond) {
    // Bars of 2 s in 4/4: one beat is 0.5 s.
    const uint32_t n = tone(1.0f, 3.0f, 440.0f, 1, 1, 1000, 0.01f);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        amplitudeRef(body, 0, i) = static_cast<uint16_t>(i + 1);
    }
    EffectList list;
    // The value 6 stands for one beat and the second parameter counts them: 2 * 0.5 s is 100
    // frames. Frame 100 therefore holds the 1 of frame 0, and frame 199 the 100 of frame 99.
    apply(n, list.add(kEffectTypeDelayedStart, 6.0f, 2.0f));
    EXPECT_EQ(amplitudeAt(body, 0, 99), 0);
    EXPECT_EQ(amplitudeAt(body, 0, 100), 1);
    EXPECT_EQ(amplitudeAt(body, 0, 199), 100);
    // A preview at every second frame walks the same frames, every second one.
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        // The first pass moved the amplitudes in place, so the ramp is written again before the
        // second.
        amplitudeRef(body, 0, i) = static_cast<uint16_t>(i + 1);
    }
    EffectResultFlags flags;
    EffectDispatch d = dispatchFor(n, &flags);
    d.frameStep = 2;
    applyEffectToNote(&body, list.list[0], d, 0);
    // Frame 198 takes the 99 of frame 98. Frame 199 is odd, is not visited and keeps its own 200.
    // Frame 98 lies before the delayed start and falls silent.
    EXPECT_EQ(amplitudeAt(body, 0, 198), 99);
    EXPECT_EQ(amplitudeAt(body, 0, 199), 200);
    EXPECT_EQ(amplitudeAt(body, 0, 98), 0);
}

TEST_F(EffectKernels, StereoPassKeepsTheCentreAndFadesTowardsItsEdges) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4);
    NoteBody& body = bodyOf(n);
    // These sit at the centre, halfway down the fade (1,000 becomes 500), and beyond the window on
    // the left and on the right. Only frame 2 is given them.
    const int16_t pans[4] = {0, 6144, -9000, 30000};
    for (int32_t h = 0; h < 4; ++h) {
        panRef(body, h, 2) = pans[h];
    }
    EffectList list;
    // A value of 1 centres the window on 0 (the value 0 changes nothing).
    apply(n, list.add(kEffectTypeStereoPass, 1.0f));
    EXPECT_EQ(amplitudeAt(body, 0, 2), 1000);
    EXPECT_EQ(amplitudeAt(body, 1, 2), 500);
    EXPECT_EQ(amplitudeAt(body, 2, 2), 0);
    EXPECT_EQ(amplitudeAt(body, 3, 2), 0);
}

TEST_F(EffectKernels, FilterBackgroundRemovesHalfTheThresholdAndKeepsTheThreshold) {
    const float threshold = backgroundThresholdAmplitude(kEffectTypeFilterBackground, 50.0f);
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 3);
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        // Stored amplitudes are whole numbers, so the threshold is rounded up to keep this
        // harmonic from falling just below it.
        amplitudeRef(body, 0, i) = static_cast<uint16_t>(std::ceil(threshold));
        amplitudeRef(body, 1, i) = static_cast<uint16_t>(threshold / 2.0f);
        amplitudeRef(body, 2, i) = 30000;
    }
    // Silencing frames 5 and 7 leaves frame 6 alone between them. At 30,000 it is far above the
    // threshold, so only the rule for isolated frames can remove it.
    amplitudeRef(body, 2, 5) = 0;
    amplitudeRef(body, 2, 7) = 0;
    EffectList list;
    apply(n, list.add(kEffectTypeFilterBackground, 50.0f));
    EXPECT_EQ(amplitudeAt(body, 0, 3), static_cast<uint16_t>(std::ceil(threshold)));
    EXPECT_EQ(amplitudeAt(body, 1, 3), 0);
    // An isolated frame between two silent ones goes too.
    EXPECT_EQ(amplitudeAt(body, 2, 6), 0);
    EXPECT_EQ(amplitudeAt(body, 2, 3), 30000);
}

TEST_F(EffectKernels, FilterNotesSilencesANoteWhoseAttackStaysUnderItsThreshold) {
    struct Case {
        float setting;   // threshold = setting - 51 dB
        bool silenced;
    };
    // The tone's frames sum to 2,000 (about -24.3 dB).
    for (const Case& c : {Case{20.0f, false}, Case{30.0f, true}}) {
        SCOPED_TRACE(c.setting);
        const uint32_t n = tone(1.0f, 1.5f, 440.0f, 2);
        EffectList list;
        apply(n, list.add(kEffectTypeFilterNotes, c.setting));
        EXPECT_EQ(amplitudeAt(bodyOf(n), 0, 4) == 0, c.silenced);
    }
}

TEST_F(EffectKernels, KernelsMarkedForReRenderingWaitForTheMark) {
    const uint32_t n = tone(1.0f, 1.5f);
    // The same gate settings silence a note of this amplitude in the gate test above, so the
    // unchanged 1,000 here comes from the cleared mark and not from the threshold.
    bodyOf(n).flags &= static_cast<uint16_t>(~kBodyFlagEdited);
    EffectList list;
    apply(n, list.add(kEffectTypeGate, 20.0f, 0.1f));
    EXPECT_EQ(amplitudeAt(bodyOf(n), 0, 4), 1000);
}

}  // namespace
