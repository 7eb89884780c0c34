// Rhythm detection and bar layout: bars that follow the music of a
// drum-and-bass loop analysed from its samples, the bar score's subdivisions,
// detection on notes placed by the test (first onsets, the refined start of
// bar 0, the meter kept), the plain layouts and their limits, and the snap of
// a bar line to an onset.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_test_support.h"
#include "drum_and_bass.h"
#include "timbre_test_support.h"

namespace {

// Bar lengths within 1% of the played ones; bar lines within two frames of a beat.
constexpr double kBarLengthShare = 0.01;
constexpr double kBeatTolerance = 0.025;

// ---------------------------------------------------------------------------
// The bar score
// ---------------------------------------------------------------------------

TEST(RhythmScore, OnlyTheKnownMetersScoreTheirSubdivisions) {
    // A bar of 80 frames ending at frame 160: the bar line holds 100, the half
    // bar (frame 120) 400, a quarter (frame 140) 300.
    std::vector<float> values(200, 0.0f);
    values[160] = 100.0f;
    values[120] = 400.0f;
    values[140] = 300.0f;
    const OnsetEnvelope envelope{values.data(), static_cast<uint32_t>(values.size())};
    struct Case {
        int32_t numerator;
        bool subdivided;
    };
    const Case cases[] = {{4, true}, {2, true}, {12, true}, {5, false}, {7, false}, {8, false}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numerator);
        const TimeSignature meter{c.numerator, 4};
        const float score = scoreBarPeriod(envelope, meter, 80, 160, false);
        if (c.subdivided) {
            EXPECT_NE(score, 100.0f);
        } else {
            EXPECT_FLOAT_EQ(score, 100.0f);
        }
    }
    // 4/4: the half bar is capped by the bar line, (400 + 100) / 2; the
    // quarter after the bar line by the bar line too, (300 + 100) / 2; over
    // the weights 1 + 1/2 + 2 x 1/4 + 4 x 1/8.
    const float fourFour = scoreBarPeriod(envelope, TimeSignature{4, 4}, 80, 160, false);
    EXPECT_NEAR(fourFour, (100.0f + 250.0f / 2 + 200.0f / 4) / 2.5f, 1e-3f);
    // The line a period earlier counts twice with the previous bar line.
    values[80] = 50.0f;
    EXPECT_FLOAT_EQ(scoreBarPeriod(envelope, TimeSignature{5, 4}, 80, 160, true), 200.0f);
    // Nothing at all scores 0.
    EXPECT_EQ(scoreBarPeriod(envelope, TimeSignature{4, 4}, 80, 20, false), 0.0f);
}

TEST(RhythmScore, ATempoAndABarLengthAreEachOthersMeasure) {
    EXPECT_DOUBLE_EQ(barLengthForTempo(TimeSignature{4, 4}, 120.0), 2.0);
    EXPECT_DOUBLE_EQ(barLengthForTempo(TimeSignature{6, 8}, 120.0), 1.0);   // two dotted beats
    EXPECT_DOUBLE_EQ(barLengthForTempo(TimeSignature{3, 4}, 1.5), 120.0);
}

// ---------------------------------------------------------------------------
// Detection on placed notes
// ---------------------------------------------------------------------------

class RhythmDetection : public timbre_test::TimbreFixture {
protected:
    void TearDown() override {
        releaseOnsetEnvelopeCache();
        gDocumentTempo = 120.0f;
        TimbreFixture::TearDown();
    }
    // A percussive note: a sharp attack and a quick decay.
    uint32_t hit(double at, float level = 20000.0f) {
        timbre_test::Tone tone;
        tone.start = at;
        tone.seconds = 0.15;
        tone.hz = 220.0;
        tone.levels = {level, level / 2, level / 4};
        tone.attackSeconds = 0.0;
        tone.decayPerSecond = 20.0;
        return toneNote(tone);
    }
    // Hits on the beats of bars of length seconds: strong on the bar line,
    // weaker on the other beats, from `from` to `to`.
    void hitsOnBeats(double from, double to, double barSeconds, int32_t beats) {
        const double beat = barSeconds / beats;
        int32_t i = 0;
        for (double t = from; t < to; t += beat, ++i) {
            hit(t, i % beats == 0 ? 24000.0f : 6000.0f);
        }
    }
    void setBars(std::initializer_list<float> ends, float firstStart = 0.0f) {
        TrackRecord& record = gTracks[track];
        record.barCount = 0;
        for (float end : ends) {
            record.barEnds[record.barCount++] = end;
        }
        record.firstBarStart = firstStart;
    }
    std::vector<float> bars() const {
        return std::vector<float>(gTracks[track].barEnds, gTracks[track].barEnds + gTracks[track].barCount);
    }
};

TEST_F(RhythmDetection, AnEmptyEnvelopeSpanLeavesTheTrackUnchanged) {
    hit(1.0);
    EXPECT_FALSE(detectRhythm(0, 0, 0, false, track));
    EXPECT_EQ(gTracks[track].barCount, 0);
    EXPECT_EQ(gTracks[track].firstBarStart, 0.0f);
    EXPECT_FALSE(detectRhythm(0, 0, 0, false, 40));   // no such track
}

TEST_F(RhythmDetection, BarsFollowTheStrongBeatsAndReachBackToTheFirstOnset) {
    // Bars of 2 s from 0.5 s; a soft pickup at 0.2 s comes before the first bar line.
    hit(0.2, 3000.0f);
    hitsOnBeats(0.5, 12.4, 2.0, 4);
    setBars({13.0f});
    ASSERT_TRUE(detectRhythm(0, 0, 0, false, track));
    const std::vector<float> ends = bars();
    ASSERT_GE(ends.size(), 5u);
    EXPECT_LE(gTracks[track].firstBarStart, 0.2f + kBeatTolerance);
    for (size_t i = 1; i < ends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ends[i] - ends[i - 1], 2.0, 2.0 * kBarLengthShare);
        const double phase = std::fmod(ends[i] - 0.5 + 10.0, 2.0);
        EXPECT_LT(std::min(phase, 2.0 - phase), kBeatTolerance);
    }
    EXPECT_GE(ends.back(), 12.5f);   // the bars cover the notes
}

TEST_F(RhythmDetection, AStoredMeterOfNothingComesBackAsFourFour) {
    hitsOnBeats(0.0, 8.4, 2.0, 4);
    setBars({9.0f});
    gTracks[track].timeSigNumerator = 0;
    gTracks[track].timeSigDenominator = 0;
    ASSERT_TRUE(detectRhythm(0, 0, 0, false, track));
    EXPECT_EQ(gTracks[track].timeSigNumerator, 4);
    EXPECT_EQ(gTracks[track].timeSigDenominator, 4);
}

TEST_F(RhythmDetection, FromBarTwoTheStartOfBarZeroMovesToTheBestOnsetWithinSevenPercent) {
    // Bar lines every 2 s from 0.1 s; the document says bar 0 runs 0.6..2.1.
    hitsOnBeats(0.1, 8.5, 2.0, 4);
    struct Case {
        int32_t flags;
        float firstStart;
    };
    const Case cases[] = {{0, 0.1f}, {kRhythmKeepFirstBarStart, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        setBars({2.1f, 4.1f}, 0.6f);
        ASSERT_TRUE(detectRhythm(2, 0, c.flags, false, track));
        EXPECT_NEAR(gTracks[track].firstBarStart, c.firstStart, framePeriod() + 1e-4);
        EXPECT_FLOAT_EQ(gTracks[track].barEnds[0], 2.1f);
        EXPECT_FLOAT_EQ(gTracks[track].barEnds[1], 4.1f);
    }
}

TEST_F(RhythmDetection, QuickModeLaysAtMostSixteenNewBars) {
    hitsOnBeats(0.0, 80.0, 2.0, 4);
    setBars({2.0f, 4.0f});
    ASSERT_TRUE(detectRhythm(2, 0, kRhythmQuick | kRhythmKeepFirstBarStart, false, track));
    EXPECT_LE(gTracks[track].barCount, 2 + 16);
    EXPECT_GE(gTracks[track].barCount, 2 + 4);
}

TEST_F(RhythmDetection, TheCachedEnvelopeIsBuiltOnceAndKept) {
    hitsOnBeats(0.0, 8.4, 2.0, 4);
    setBars({9.0f});
    ASSERT_EQ(gOnsetEnvelopeCache.values, nullptr);
    ASSERT_TRUE(detectRhythm(0, 0, 0, true, track));
    ASSERT_NE(gOnsetEnvelopeCache.values, nullptr);
    const float* kept = gOnsetEnvelopeCache.values;
    ASSERT_TRUE(detectRhythm(0, 0, 0, true, track));
    EXPECT_EQ(gOnsetEnvelopeCache.values, kept);
    releaseOnsetEnvelopeCache();
    EXPECT_EQ(gOnsetEnvelopeCache.values, nullptr);
    EXPECT_EQ(gOnsetEnvelopeCache.length, 0u);
}

TEST_F(RhythmDetection, ASwitchedOffLayerLeavesItsNotesOutOfTheEnvelope) {
    hit(1.0);
    setBars({3.0f});
    ASSERT_TRUE(addLayerOfType(0, false, track, -1, true));
    uint32_t length = 0;
    float* heard = buildOnsetEnvelope(&length, 0.0f, -1.0f, track, false);
    ASSERT_NE(heard, nullptr);
    EXPECT_GT(*std::max_element(heard, heard + length), 512.0f);
    releaseOnsetEnvelope(&heard, &length);
    EXPECT_EQ(heard, nullptr);
    gTracks[track].layers[0].flags |= kLayerFlagOff;
    float* silent = buildOnsetEnvelope(&length, 0.0f, -1.0f, track, false);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(*std::max_element(silent, silent + length), 0.0f);
    releaseOnsetEnvelope(&silent, &length);
}

// ---------------------------------------------------------------------------
// Plain layouts and the snap
// ---------------------------------------------------------------------------

TEST_F(RhythmDetection, BarsAtAConstantTempoStartFromTimeZero) {
    struct Case {
        uint16_t numerator;
        uint16_t denominator;
        float length;
    };
    const Case cases[] = {{6, 8, 1.0f}, {4, 4, 2.0f}, {3, 4, 1.5f}};
    hit(4.9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numerator);
        setBars({}, 0.3f);
        gTracks[track].timeSigNumerator = c.numerator;
        gTracks[track].timeSigDenominator = c.denominator;
        layBarsAtConstantTempo(0, 0);
        const std::vector<float> ends = bars();
        ASSERT_FALSE(ends.empty());
        for (size_t i = 0; i < ends.size(); ++i) {
            EXPECT_NEAR(ends[i], (i + 1) * c.length, 1e-4);
        }
        EXPECT_GE(ends.back(), 5.05f);
        EXPECT_LT(ends.size() > 1 ? ends[ends.size() - 2] : 0.0f, 5.05f);
    }
}

TEST_F(RhythmDetection, PlainLayoutsStopAtTheBarLimitAndNeverLoopOnNothing) {
    // A note far beyond 3,072 bars of 1 s.
    hit(20000.0);
    gDocumentTempo = 240.0f;   // 1 s bars in 4/4
    layBarsAtConstantTempo(0, 0);
    EXPECT_EQ(gTracks[track].barCount, kMaxBarsPerTrack);

    setBars({1.0f, 2.0f});
    continueBarsAtLastLength(2);
    EXPECT_EQ(gTracks[track].barCount, kMaxBarsPerTrack);
    EXPECT_FLOAT_EQ(gTracks[track].barEnds[kMaxBarsPerTrack - 1], 3072.0f);

    // No tempo, or a last bar of no length: no bars are laid.
    setBars({});
    gDocumentTempo = 0.0f;
    layBarsAtConstantTempo(0, 0);
    EXPECT_EQ(gTracks[track].barCount, 0);
    setBars({1.0f, 1.0f});
    continueBarsAtLastLength(2);
    EXPECT_EQ(gTracks[track].barCount, 2);
}

TEST_F(RhythmDetection, ContinuationRepeatsTheLastBarLength) {
    hit(9.0);
    struct Case {
        const char* name;
        std::vector<float> ends;
        float firstStart;
        float length;
    };
    const Case cases[] = {
        {"no bar: 2 s from the start of bar 0", {}, 0.5f, 2.0f},
        {"one bar: its own length", {1.5f}, 0.5f, 1.0f},
        {"bars: the last length", {1.0f, 2.5f}, 0.0f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].barCount = 0;
        for (float end : c.ends) {
            gTracks[track].barEnds[gTracks[track].barCount++] = end;
        }
        gTracks[track].firstBarStart = c.firstStart;
        continueBarsAtLastLength(gTracks[track].barCount);
        const std::vector<float> ends = bars();
        ASSERT_GT(ends.size(), c.ends.size());
        const float first = c.ends.empty() ? c.firstStart : c.ends.back();
        for (size_t i = c.ends.size(); i < ends.size(); ++i) {
            EXPECT_NEAR(ends[i], first + (i - c.ends.size() + 1) * c.length, 1e-4);
        }
        EXPECT_GE(ends.back(), 9.15f);
    }
}

TEST_F(RhythmDetection, ABarLineSnapsToTheNearestOnsetAboveTheThreshold) {
    hit(1.5);
    setBars({4.0f});
    struct Case {
        const char* name;
        float time;
        float snapped;
    };
    const double fp = framePeriod();
    const Case cases[] = {
        {"onset 0.1 s later", 1.4f, static_cast<float>(1.5 - fp)},
        {"onset 0.1 s earlier", 1.6f, static_cast<float>(1.5 - fp)},
        {"no onset within the window: the frame boundary", 3.03f,
         static_cast<float>(static_cast<int32_t>((3.03 + 0.0005) / fp) * fp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float time = c.time;
        snapToOnset(&time, 0.2f);
        EXPECT_NEAR(time, c.snapped, fp + 1e-4);
    }
    // A hit too weak to pass 512 is no onset to snap to.
    hit(3.5, 5.0f);
    float time = 3.45f;
    snapToOnset(&time, 0.2f);
    EXPECT_NEAR(time, static_cast<int32_t>((3.45 + 0.0005) / fp) * fp, 1e-5);
}

// ---------------------------------------------------------------------------
// A loop analysed from its samples
// ---------------------------------------------------------------------------

class RhythmOfARecording : public analysis_test::AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        analysis_test::gWorkers = 4;
    }
};

// The loop's bars, however it reached the document: the mean bar over the
// loop within 1% of 2 s, each bar within that and a frame (bar lines lie on
// frames), each bar line on a beat, and bars from the start to the end.
void expectBarsOfTheLoop(const TrackRecord& record) {
    ASSERT_GE(record.barCount, 8);
    const double frame = record.framePeriod;
    float previous = record.firstBarStart;
    for (int32_t i = 0; i < record.barCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(record.barEnds[i] - previous, drum_and_bass::kBarSeconds,
                    drum_and_bass::kBarSeconds * kBarLengthShare + frame);
        const double phase = std::fmod(record.barEnds[i] + 10.0, drum_and_bass::kBeatSeconds);
        EXPECT_LT(std::min(phase, drum_and_bass::kBeatSeconds - phase), kBeatTolerance);
        previous = record.barEnds[i];
    }
    const double mean = (record.barEnds[record.barCount - 1] - record.firstBarStart) / record.barCount;
    EXPECT_NEAR(mean, drum_and_bass::kBarSeconds, drum_and_bass::kBarSeconds * kBarLengthShare);
    EXPECT_LE(record.firstBarStart, kBeatTolerance);
    EXPECT_GE(record.barEnds[record.barCount - 1], 15.5f);
}

TEST_F(RhythmOfARecording, ADrumAndBassLoopGetsBarsOfTwoSecondsOnItsBeats) {
    gAnalysisPolyphony = 12;
    gRhythmAfterAnalysis = true;
    ASSERT_TRUE(analyse(synthetic_audio::waveBytes({drum_and_bass::loop(16.0)}, synthetic_audio::kRate, 16)));
    expectBarsOfTheLoop(gTracks[track]);
}

TEST_F(RhythmOfARecording, TheChainWorksOnItsOwnTrackWhateverIsCurrentLater) {
    gAnalysisPolyphony = 12;
    gRhythmAfterAnalysis = true;
    const int32_t other = TLAddTrack(1, 1, false, false, false, false, false);
    writeFileBytes(dir.file("loop.wav"), synthetic_audio::waveBytes({drum_and_bass::loop(6.0)}, synthetic_audio::kRate, 16));
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("loop.wav").c_str(), 0.0, false));
    {
        const TrackDataLock lock;   // as activating another document does
        gCurrentTrack = other;
    }
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));   // a bound: sanitizer builds run far slower
    EXPECT_GT(gTracks[track].barCount, 0);
    EXPECT_EQ(gTracks[track].stemCount, 4);
    EXPECT_EQ(gTracks[other].barCount, 0);
    EXPECT_EQ(gTracks[other].layerCount, 0);
    EXPECT_EQ(gTracks[other].noteLists[0].count, 0u);
}

}  // namespace
