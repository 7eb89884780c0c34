// Note body values: fundamental, perceived pitch and its cleaning passes,
// attack peak, panning, eight-harmonic fits, pitch rounding and conversions.
#include <cmath>
#include <memory>

#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Checks the numbers read from a note body and the passes that rewrite its pitch, along with the
// conversions and layer weights around them. Many tests build a body from a chosen curve of
// fundamentals, overwrite some amplitudes, pannings or frequencies by hand, and compare the result
// with a value worked out beforehand. The fixture's track supplies the frame period that ties a
// note's length to its frame count, so it has to exist before a body is made. Such a body belongs
// to a smart pointer, while the bodies of appended notes are reached through their track.
struct BodyDeleter {
    void operator()(NoteBody* body) const { deleteNoteBody(body); }
};
using BodyPtr = std::unique_ptr<NoteBody, BodyDeleter>;

class NoteBodyValues : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
    }

    // A body of the given fundamentals, one per frame; harmonic 1 sounds at 1000.
    BodyPtr bodyWithPitches(const std::vector<float>& pitches) {
        // The frame count follows from the note's length, so the end is the number of pitches
        // times the frame period. Frequency and level fill the harmonics, which stay at multiples
        // of 100 Hz whatever curve is copied into the pitch track: harmonics[1] sits at 200 Hz
        // even under a fundamental of 195 Hz.
        NoteRecord note{};
        note.reset(1);
        note.end = static_cast<float>(pitches.size() * gTracks[track].framePeriod);
        note.frequency = 100.0f;
        note.level = 1000;
        EXPECT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        // The record is a local that serves only to create the body. The smart pointer takes the
        // body over here, and the caller ends up owning it.
        BodyPtr body(note.body);
        EXPECT_EQ(body->frameCount(), static_cast<int32_t>(pitches.size()));
        std::copy(pitches.begin(), pitches.end(), body->pitchTrack);
        return body;
    }

    int32_t track = -1;
};

TEST_F(NoteBodyValues, ASingleValueBodyHasOneFundamentalEverywhere) {
    BodyPtr body = bodyWithPitches(std::vector<float>(20, 0.0f));
    // The last argument leaves one stored value for all 20 frames. Frames before the start and
    // past the end, -5 and 40, must then read that value too instead of indexing the arrays.
    ASSERT_TRUE(body->resize(-1, 255, nullptr, 0.0f, 1));
    body->pitchTrack[0] = 261.63f;
    for (int32_t frame : {-5, 0, 7, 19, 40}) {
        EXPECT_EQ(body->frequencyAtFrame(frame), 261.63f) << frame;
    }
    EXPECT_NEAR(body->meanPitch(1, -1, -1, false, track), pitchOfFrequency(261.63f), 1e-4f);
}

TEST_F(NoteBodyValues, MeanPitchTrimsTheEndsOfLongNotesOnly) {
    // 100 frames: 5 at 440 Hz at each end around 220 Hz. A quarter of the
    // length, at most 0.1 s (8 frames here), is left out at each end.
    std::vector<float> pitches(100, 220.0f);
    // The 5 frames at each end lie inside the 8 that are left out, so only 220 Hz remains: an
    // octave below 440 Hz, or 69 - 12 = 57. Any 440 Hz frame that slipped in would raise both
    // means.
    std::fill(pitches.begin(), pitches.begin() + 5, 440.0f);
    std::fill(pitches.end() - 5, pitches.end(), 440.0f);
    BodyPtr longBody = bodyWithPitches(pitches);
    EXPECT_NEAR(longBody->meanPitch(1, -1, -1, false, track), 57.0f, 1e-3f);
    EXPECT_NEAR(longBody->meanFrequency(1, -1, -1, false, track), 220.0f, 0.01f);
    // A track index that was not added gives 0 and not a frequency.
    EXPECT_EQ(longBody->meanFrequency(1, -1, -1, false, track + 5), 0.0f);

    // Three frames are not trimmed: the odd one counts in the first estimate.
    BodyPtr shortBody = bodyWithPitches({200.0f, 200.0f, 400.0f});
    // The mean is taken over pitches, not hertz. The third frame is 12 semitones up, so the mean
    // lies 12 / 3 = 4 semitones above 200 Hz, about 252 Hz; averaging the frequencies would give
    // 266.7 Hz.
    const float estimate = pitchOfFrequency(200.0f * std::cbrt(2.0f));
    EXPECT_NEAR(shortBody->meanPitch(1, -1, -1, false, track), estimate, 1e-3f);

    // Frames without a fundamental never count; none at all gives 69.
    BodyPtr silent = bodyWithPitches(std::vector<float>(12, 0.0f));
    EXPECT_FLOAT_EQ(silent->meanPitch(1, -1, -1, false, track), 69.0f);
}

TEST_F(NoteBodyValues, ScoopsIntoANoteAreFlattened) {
    // Two steady frames, a scoop up in 5 Hz steps, then a long steady 220 Hz.
    std::vector<float> pitches{185, 185, 190, 195, 200, 205, 210, 215};
    pitches.resize(60, 220.0f);
    BodyPtr body = bodyWithPitches(pitches);
    std::vector<float> weights(60, 1.0f);
    std::vector<uint8_t> marks(60, 0);
    flattenPitchScoops(body.get(), 1, weights.data(), marks.data(), track);
    // The very first frame keeps its pitch and its clear mark, so the flattening starts at frame 1
    // although frames 0 and 1 are equal.
    EXPECT_EQ(body->pitchTrack[0], 185.0f);
    for (int32_t f = 1; f <= 7; ++f) {
        EXPECT_FLOAT_EQ(body->pitchTrack[f], 220.0f) << f;
        // The passes use separate bits in the same kind of mark array: 0x01 here, 0x04 for the
        // smoothed blips. The exact comparison also shows that no other bit is set.
        EXPECT_EQ(marks[f], 0x01) << f;
    }
    EXPECT_EQ(marks[0], 0);
    // The harmonics moved with the fundamental.
    EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[3], 2.0f * 100.0f * 220.0f / 195.0f);
}

TEST_F(NoteBodyValues, QuickTurnsAreSmoothedAndSteadyPitchIsLeftAlone) {
    std::vector<float> steady(30, 330.0f);
    BodyPtr still = bodyWithPitches(steady);
    std::vector<float> weights(30, 1.0f);
    std::vector<uint8_t> marks(30, 0);
    smoothPitchBlips(still.get(), 1, weights.data(), marks.data(), track);
    // A steady curve must come back bit for bit, not merely close. The marks are still all zero
    // after this, so the second body can use the same array.
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](uint8_t m) { return m == 0; }));
    EXPECT_TRUE(std::equal(steady.begin(), steady.end(), still->pitchTrack));

    // A quick wobble of more than half a semitone each way, turning every two frames.
    const float shape[] = {220.0f, 230.0f, 240.0f, 230.0f};
    // The curve repeats every 4 frames: 220, 230, 240, 230. From 220 to 230 Hz is about 0.77
    // semitone and the whole swing about 1.5, turning at each low and each high.
    std::vector<float> wobble(30);
    for (size_t i = 0; i < wobble.size(); ++i) {
        wobble[i] = shape[i % 4];
    }
    BodyPtr wobbly = bodyWithPitches(wobble);
    smoothPitchBlips(wobbly.get(), 1, weights.data(), marks.data(), track);
    int32_t smoothed = 0;
    for (int32_t f = 0; f < 30; ++f) {
        // Only frames the pass has marked are checked. The upper limit excludes 240 itself, so a
        // marked peak must really have come down.
        if ((marks[f] & 0x04) != 0) {
            ++smoothed;
            EXPECT_GT(wobbly->pitchTrack[f], 215.0f) << f;
            EXPECT_LT(wobbly->pitchTrack[f], 240.0f) << f;
        }
    }
    // Without a minimum count the loop above would pass even if nothing had been smoothed.
    EXPECT_GT(smoothed, 3);
}

TEST_F(NoteBodyValues, AttackPeakLooksAtTheFirstFramesOfTheBody) {
    BodyPtr body = bodyWithPitches(std::vector<float>(6, 100.0f));
    const uint16_t amplitudes[] = {1, 2, 3, 4, 9, 10};
    std::copy(std::begin(amplitudes), std::end(amplitudes), body->harmonics[0]->amplitudes);
    // 0.1 s frames: half a second is 5 frames, more than two thirds of 6 -> 4.
    EXPECT_EQ(body->attackPeak(-1, -1, nullptr, 0.1f), 4.0f);
    // Starting at 3 leaves 3 frames, and two thirds of them make 2. These are the frames holding 1
    // and 2, so the large values 9 and 10 stay out.
    EXPECT_EQ(body->attackPeak(3, -1, nullptr, 0.1f), 2.0f);   // 2 frames, from the body's start
    uint8_t mask[kMaxHarmonics] = {};
    // The mask picks layer 1 alone. That layer is silent, so the loud values in layer 0 must not
    // show through.
    mask[1] = 1;
    EXPECT_EQ(body->attackPeak(-1, -1, mask, 0.1f), 0.0f);
    EXPECT_EQ(bodyAttackPeak(nullptr, -1, -1, nullptr), 0.0f);
}

TEST_F(NoteBodyValues, MeanPanningWeighsLayersByAmplitude) {
    BodyPtr body = bodyWithPitches(std::vector<float>(4, 100.0f));
    EXPECT_EQ(body->meanPanning(-1, -1), 0);   // silent and centred
    // Layers are set to full left one after another until all 48 agree, which must give exactly
    // -32767. Were the silent ones left at the centre, their small weights would pull the result
    // to -32765.
    std::fill(body->harmonics[0]->pannings, body->harmonics[0]->pannings + 4, int16_t{-32767});
    std::fill(body->harmonics[1]->pannings, body->harmonics[1]->pannings + 4, int16_t{-32767});
    // Every other layer is silent and centred but weighs 0.001.
    for (int32_t h = 2; h < 48; ++h) {
        std::fill(body->harmonics[h]->pannings, body->harmonics[h]->pannings + 4, int16_t{-32767});
    }
    EXPECT_EQ(body->meanPanning(-1, -1), -32767);
    std::fill(body->harmonics[0]->pannings, body->harmonics[0]->pannings + 4, int16_t{10000});
    std::fill(body->harmonics[1]->amplitudes, body->harmonics[1]->amplitudes + 4, uint16_t{3000});
    std::fill(body->harmonics[1]->pannings, body->harmonics[1]->pannings + 4, int16_t{-2000});
    // The two sounding layers alone give (10000000 - 6000000) / 4000 = 1000. The 46 silent ones
    // move that to about 999.6, which rounds back to 1000, so the weight of silence stays too
    // small to shift the result.
    const double expected =
        (1000.0 * 10000 + 3000.0 * -2000 + 46 * 0.001 * -32767) / (4000.0 + 46 * 0.001);
    EXPECT_EQ(body->meanPanning(-1, -1), static_cast<int32_t>(std::round(expected)));
}

TEST_F(NoteBodyValues, FundamentalOfEightHarmonics) {
    EXPECT_NEAR(harmonicLevelThreshold(), 166.26f, 0.01f);
    const float frequencies[8] = {100, 200, 300, 400, 500, 600, 700, 800};
    struct Case {
        const char* name;
        float levels[8];
        float fundamental;
        int32_t count;
    };
    const Case kCases[] = {
        {"silent", {0, 0, 0, 0, 0, 0, 0, 0}, 0.0f, 0},
        {"loud", {1000, 1000, 0, 0, 0, 0, 0, 0}, 100.0f, 2},
        {"quiet only", {10, 20, 0, 0, 0, 0, 0, 0}, 100.0f, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that no case expects, so a call that left the count unwritten would
        // fail.
        int32_t count = -1;
        EXPECT_FLOAT_EQ(estimateFundamental(frequencies, c.levels, &count), c.fundamental);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(NoteBodyValues, InharmonicityIsFittedAndCheckedAgainstItsBounds) {
    const auto series = [](float f0, float b, float* frequencies) {
        for (int32_t m = 1; m <= 8; ++m) {
            // The stretch factor is 1 for m = 1, so the first harmonic is exactly f0. For 200 Hz
            // and b = 1e-4 the eighth lies at 1600 * (1 + 0.0063) = 1610.08 Hz.
            frequencies[m - 1] = static_cast<float>(m * f0 * (1.0 + b * (m * m - 1.0)));
        }
    };
    const float levels[8] = {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
    float frequencies[8];

    series(200.0f, 1e-4f, frequencies);
    float fundamental = 0.0f;
    EXPECT_NEAR(estimateInharmonicity(&fundamental, frequencies, levels, true), 1e-4f, 2e-6f);
    EXPECT_NEAR(fundamental, 200.0f, 0.05f);

    // Below 90 Hz the upper bound is 0: with the check the result is always 0.
    series(80.0f, 5e-4f, frequencies);
    fundamental = 0.0f;
    EXPECT_EQ(estimateInharmonicity(&fundamental, frequencies, levels, true), 0.0f);
    // The fundamental is delivered even when the coefficient is held at 0. It was cleared
    // beforehand, so a positive value can only come from this call.
    EXPECT_GT(fundamental, 0.0f);
    fundamental = 0.0f;
    EXPECT_NEAR(estimateInharmonicity(&fundamental, frequencies, levels, false), 5e-4f, 2e-5f);

    // Too few harmonics above the threshold: 0, and the estimate becomes the fundamental.
    const float fewLevels[8] = {5000, 5000, 5000, 0, 0, 0, 0, 0};
    series(300.0f, 1e-4f, frequencies);
    fundamental = 0.0f;
    EXPECT_EQ(estimateInharmonicity(&fundamental, frequencies, fewLevels, true), 0.0f);
    EXPECT_NEAR(fundamental, estimateFundamental(frequencies, fewLevels, nullptr), 1e-3f);

    EXPECT_NEAR(minInharmonicity(440.0f), 1.0f / (4433.1914f * 575.0f), 1e-12f);
    // At 0 Hz the lower bound is not a number, and ordered comparisons with it are false, so a
    // range check cannot be relied on to catch this input.
    EXPECT_TRUE(std::isnan(minInharmonicity(0.0f)));
    EXPECT_EQ(maxInharmonicity(89.0f), 0.0f);
    EXPECT_NEAR(maxInharmonicity(190.0f), 0.04f, 1e-7f);
}

TEST_F(NoteBodyValues, PitchRoundingFollowsTheMajorityOfAQuarterToneFlatTrack) {
    gTracks[track].trackFlags |= kTrackFlagPitchRounding;
    // One bar that ends at 10 s covers all ten notes, the last of which ends at 4.9 s.
    gTracks[track].barEnds[0] = 10.0f;
    gTracks[track].barCount = 1;
    // Played a quarter tone flat: most notes round up to their semitone, a
    // few just below the middle round down and read as sharp.
    const float flatOf[] = {0.45f, 0.40f, 0.48f, 0.42f, 0.44f, 0.46f, 0.41f};
    const float sharpOf[] = {0.55f, 0.58f, 0.60f};
    std::vector<float> pitches;
    for (float offset : flatOf) {
        pitches.push_back(60.0f - offset);
    }
    for (float offset : sharpOf) {
        pitches.push_back(60.0f - offset);
    }
    for (size_t i = 0; i < pitches.size(); ++i) {
        const uint32_t n = appendNote(track, 0.5f * i, 0.5f * i + 0.4f, frequencyOfPitch(pitches[i]));
        // The pitch is written directly so that the test starts from exactly this value and not
        // from one converted through a frequency.
        note(track, n).pitch = pitches[i];
    }
    unifyPitchRounding(0, -1, track);
    for (size_t i = 0; i < pitches.size(); ++i) {
        SCOPED_TRACE(i);
        const bool sharp = i >= std::size(flatOf);
        // Seven notes such as 59.55 round to 60 and outvote three such as 59.45, which round to
        // 59. The minority moves up a whole semitone, to 60.45, and then rounds to 60 as well; the
        // majority keeps its pitch but is flagged too.
        EXPECT_FLOAT_EQ(note(track, static_cast<uint32_t>(i)).pitch, pitches[i] + (sharp ? 1.0f : 0.0f));
        EXPECT_NE(note(track, static_cast<uint32_t>(i)).flags & kNoteFlagPitchRounded, 0);
        EXPECT_EQ(std::round(note(track, static_cast<uint32_t>(i)).pitch), 60.0f);
    }

    // Without the track flag (no operation sets it) nothing changes.
    gTracks[track].trackFlags &= static_cast<uint8_t>(~kTrackFlagPitchRounding);
    note(track, 9).pitch = 10.0f;
    unifyPitchRounding(0, -1, track);
    EXPECT_EQ(note(track, 9).pitch, 10.0f);
}

TEST_F(NoteBodyValues, SecondsAndFrames) {
    gTracks[track].framePeriod = 0.01;
    struct Case {
        double seconds;
        int64_t frames;
    };
    // Negative times are held at 0 and the rest is rounded with halves going up: 0.004 s is 0.4 +
    // 0.5, cut to 0, while 0.005 s is 0.5 + 0.5 and gives 1.
    const Case kCases[] = {{-1.0, 0}, {0.2, 20}, {0.004, 0}, {0.005, 1}, {1.0, 100}};
    for (const Case& c : kCases) {
        EXPECT_EQ(framesForSeconds(c.seconds, track), c.frames) << c.seconds;
    }
    EXPECT_NEAR(framesToSeconds(20, track), 0.2, 1e-12);
    EXPECT_EQ(framesForSeconds(1.0, track + 1), 0);
    NoteRecord bodiless{};
    EXPECT_EQ(bodiless.timeToFrames(0.026, track), 3);   // 2.6 + 0.5
}

// No table is built beforehand: the reader builds the weights it needs.
TEST_F(NoteBodyValues, LoudnessWeighsEachLayerAtItsFrequency) {
    BodyPtr body = bodyWithPitches(std::vector<float>(3, 1000.0f));
    body->harmonics[0]->amplitudes[1] = 32767;   // 0 dB at 1000 Hz: weight 1
    body->harmonics[0]->frequencies[1] = 1000.0f;
    EXPECT_NEAR(body->weightedLoudness(1, -1), 32767.0f, 1.0f);
    body->harmonics[0]->frequencies[1] = 25.0f;
    const double x = 90.0;
    // The numerator comes to about -37.5 dB, a weight near 0.0133, so full scale at 25 Hz counts
    // for roughly 437. The tolerance is relative because the result is so much smaller than at
    // 1000 Hz.
    const double weight = std::pow(10.0, (-167.2 + 3.145 * x - 0.00782 * x * x - x) / 20.0);
    EXPECT_NEAR(body->weightedLoudness(1, 0), 32767.0 * weight, 32767.0 * weight * 1e-4);
    EXPECT_EQ(body->weightedLoudness(1, 3), 0.0f);   // no such layer
}

TEST_F(NoteBodyValues, LayerTypeWeightsAndFlags) {
    struct Case {
        uint16_t type;
        uint8_t masking;
        float weight;
    };
    // The masking mark scales the weight by 1 - mark / 255: 51 leaves 0.8 of it and 255 leaves
    // nothing.
    const Case kCases[] = {{0, 0, 0.1f},   {kNoLayerType, 0, 0.1f}, {3, 0, 0.7f},
                           {5, 0, 0.6f},   {18, 0, 1.0f},           {40, 0, 0.5f},
                           {7, 255, 0.0f}, {20, 0, 0.0f},           {9, 51, 0.7f * 0.8f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        // The weight is looked up by note index without a track, so each case starts from an empty
        // document in which its note is the only one. The fixture's own track index is not used
        // after this.
        resetDocumentState();
        const int32_t t = addTrack();
        const uint32_t n = appendNoteWithBody(t, 0.0f, 0.1f);
        note(t, n).body->layerTypeSlots[0].type = c.type;
        note(t, n).passMarks[kNoteMaskingMark] = c.masking;
        EXPECT_NEAR(layerTypeWeight(static_cast<int32_t>(n)), c.weight, 1e-6f);
    }
    EXPECT_EQ(layerTypeWeight(99), 0.0f);
    gLayerTypes[12].flags = 0x20;
    gLayerTypes[200].flags = 0x20;
    EXPECT_TRUE(layerTypeHasFlag20(12));
    EXPECT_FALSE(layerTypeHasFlag20(200));   // only built-in types
    // Types 2 and 9 lie just outside the inharmonic range and 3 and 8 just inside, which pins down
    // both of its edges.
    EXPECT_FALSE(isInharmonicLayerType(2));
    EXPECT_TRUE(isInharmonicLayerType(3));
    EXPECT_TRUE(isInharmonicLayerType(8));
    EXPECT_FALSE(isInharmonicLayerType(9));

    // The note of the last case is still there with type 9 in slot 0. A second type goes into slot
    // 4 to show that clearing reaches beyond the first slot.
    const int32_t t = resolveTrack(-1);
    note(t, 0).body->layerTypeSlots[4].type = 12;
    clearNoteLayerTypes();
    EXPECT_EQ(note(t, 0).body->layerTypeSlots[0].type, 0);
    EXPECT_EQ(note(t, 0).body->layerTypeSlots[4].type, 0);
}

}  // namespace
