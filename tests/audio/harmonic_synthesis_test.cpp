// Grains and the layer gain laws: what one frame of one harmonic adds to the
// output, and how the layer, master and equaliser values scale it.
#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "document/phase_integration.h"

namespace {

using HarmonicSynthesis = AudioTest;

// Adds one grain of amplitude 1000 to zeroed buffers and returns the left one, so a test sees that
// grain alone. The start may be negative or the grain may run past the end; the part outside the
// buffer is dropped. The right buffer exists for mono too and is copied out on request.
std::vector<float> grain(int32_t bufferLength, int64_t start, int32_t length, float hz, float left,
                         float right, int16_t pan, int32_t channels, std::vector<float>* rightOut = nullptr) {
    std::vector<float> a(static_cast<size_t>(bufferLength), 0.0f);
    std::vector<float> b(static_cast<size_t>(bufferLength), 0.0f);
    float* buffers[2] = {a.data(), b.data()};
    const float phases[2] = {left, right};
    addHarmonicGrain(buffers, bufferLength, start, length, hz, phases, 1000.0f, pan, channels);
    if (rightOut != nullptr) {
        *rightOut = b;
    }
    return a;
}

// Compares with exact zero, so even the faintest sample counts as sound.
bool silent(const std::vector<float>& v) {
    for (float x : v) {
        if (x != 0.0f) {
            return false;
        }
    }
    return true;
}

TEST_F(HarmonicSynthesis, HarmonicsAtOrAboveHalfTheRateAndShortFramesAreSilent) {
    struct Case {
        const char* name;
        float hz;
        int32_t length;
        bool sounds;
    };
    // The limit is half the rate itself: 22049 Hz sounds and 22050 Hz does not. A frame of one
    // sample is silent at any pitch, here an ordinary 440 Hz.
    const Case kCases[] = {
        {"just below rate/2", 22049.0f, 64, true},
        {"at rate/2", 22050.0f, 64, false},
        {"above rate/2", 30000.0f, 64, false},
        {"zero frequency", 0.0f, 64, false},
        {"one-sample frame", 440.0f, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The 128-sample window lies wholly inside the buffer, so silence cannot come from
        // clipping.
        EXPECT_EQ(!silent(grain(256, 64, c.length, c.hz, 0.3f, 0.3f, 0, 2)), c.sounds);
    }
}

TEST_F(HarmonicSynthesis, AGrainSoundsTheSameAfterTheSineTableWasFreed) {
    const std::vector<float> before = grain(256, 64, 64, 440.0f, 0.3f, 0.3f, 0, 2);
    freeSineTable();
    const std::vector<float> after = grain(256, 64, 64, 440.0f, 0.3f, 0.3f, 0, 2);
    // The table is shared by the whole program, so it is rebuilt for the tests that follow.
    ASSERT_TRUE(buildSineTable());
    EXPECT_FALSE(silent(after));
    EXPECT_EQ(after, before);
}

TEST_F(HarmonicSynthesis, AGrainFollowsItsStoredPhaseUnderATriangleTwiceTheFrame) {
    // Frame of 100 samples from index 200: the window spans 150..349 and peaks at 250.
    const float hz = 441.0f;
    const std::vector<float> out = grain(600, 200, 100, hz, 1.0f, 1.0f, 0, 1);
    // 149 and 350 are the first indices outside the window and must stay exactly zero.
    EXPECT_EQ(out[149], 0.0f);
    EXPECT_EQ(out[350], 0.0f);
    for (int32_t j : {150, 180, 250, 300, 349}) {
        const int32_t i = j - 200;
        // i counts from the frame start, so it is negative in the first part of the window. Index
        // 180 gives i = -20 and weight 0.3, index 250 gives weight 1 and index 300 gives 0.5.
        const double weight = i < 50 ? (50.0 + i) / 100.0 : (150.0 - i) / 100.0;
        // The stored phase of 1.0 belongs to the frame start at index 200, not to the window start
        // 50 samples earlier.
        const double expected = weight * 1000.0 * std::sin(1.0 + 2.0 * std::numbers::pi * hz * i / kTestRate);
        EXPECT_NEAR(out[static_cast<size_t>(j)], expected, 1000.0 * 2e-4) << "index " << j;
    }
    // Neighbouring grains of even frames sum to a flat window (at a near-zero
    // frequency from phase pi/2 the sine stays at 1).
    std::vector<float> sum(600, 0.0f);
    float* buffers[1] = {sum.data()};
    const float phases[2] = {static_cast<float>(std::numbers::pi / 2), 0.0f};
    // The peaks fall at 150, 250 and 350, and between them one window falls as the next rises:
    // index 220 gets 0.3 from the first grain and 0.7 from the second. This works only because
    // grains are added to the buffer, not written over it.
    for (int64_t start : {100, 200, 300}) {
        addHarmonicGrain(buffers, 600, start, 100, 0.01f, phases, 1000.0f, 0, 1);
    }
    for (int32_t j = 200; j < 350; ++j) {
        EXPECT_NEAR(sum[static_cast<size_t>(j)], 1000.0f, 0.5f) << j;
    }
}

TEST_F(HarmonicSynthesis, AnOddFrameLengthPeaksAtMostOneAndIsNearlyFlatWithItsNeighbours) {
    // A constant signal: 0 Hz cannot sound, so use a tiny frequency and the
    // window read from a grain at phase pi/2 (sine ~ 1 over the grain).
    std::vector<float> sum(64, 0.0f);
    float* buffers[1] = {sum.data()};
    const float phases[2] = {static_cast<float>(std::numbers::pi / 2), 0.0f};
    const std::vector<float> single = grain(64, 20, 5, 0.01f, phases[0], 0.0f, 0, 1);
    float peak = 0.0f;
    for (float x : single) {
        // Dividing by the amplitude of 1000 leaves the window weight, as the sine stays near 1.
        peak = std::max(peak, x / 1000.0f);
    }
    EXPECT_LE(peak, 1.0f + 1e-4f);
    EXPECT_GT(peak, 0.9f);
    for (int64_t start = 0; start < 60; start += 5) {
        addHarmonicGrain(buffers, 64, start, 5, 0.01f, phases, 1000.0f, 0, 1);
    }
    // The outer indices are left out because they lack neighbours on one side. Half of an odd
    // frame is not a whole number of samples, so the sum may dip to 0.75 but must not rise above
    // 1.
    for (int32_t j = 10; j < 50; ++j) {
        EXPECT_GE(sum[static_cast<size_t>(j)] / 1000.0f, 0.75f);
        EXPECT_LE(sum[static_cast<size_t>(j)] / 1000.0f, 1.0001f);
    }
}

TEST_F(HarmonicSynthesis, AGrainClippedAtEitherBufferEndKeepsThePhaseItWouldHaveHadThere) {
    // The same grain in a wide buffer and in a window of it 40 samples later.
    std::vector<float> wideRight;
    const std::vector<float> wide = grain(200, 30, 60, 523.0f, 0.7f, 2.1f, 9000, 2, &wideRight);
    std::vector<float> cutRight;
    // The window would run from -40 to 79, so this buffer of 50 cuts it at both ends. Starts of 30
    // and -10 give the shift of 40 used below.
    const std::vector<float> cut = grain(50, -10, 60, 523.0f, 0.7f, 2.1f, 9000, 2, &cutRight);
    for (size_t j = 0; j < cut.size(); ++j) {
        // Exact equality means that a cut grain enters its sine where the whole one would be at
        // that sample, in each channel with that channel's own phase.
        EXPECT_EQ(cut[j], wide[j + 40]) << j;
        EXPECT_EQ(cutRight[j], wideRight[j + 40]) << j;
    }
}

TEST_F(HarmonicSynthesis, MonoIgnoresPanAndTheRightPhase) {
    const std::vector<float> centred = grain(300, 100, 80, 700.0f, 0.4f, 0.0f, 0, 1);
    // Full right pan and another right phase must change nothing in mono; the stereo grain below
    // shows that the same pan empties the left channel.
    const std::vector<float> panned = grain(300, 100, 80, 700.0f, 0.4f, 2.9f, 32767, 1);
    EXPECT_EQ(centred, panned);
    std::vector<float> right;
    const std::vector<float> left = grain(300, 100, 80, 700.0f, 0.4f, 0.4f, 32767, 2, &right);
    EXPECT_TRUE(silent(left));
    EXPECT_FALSE(silent(right));
}

TEST_F(HarmonicSynthesis, LayerGainsFollowLevelsBandsAndMaster) {
    const uint32_t n = tone(0.0f, 1.0f);
    const NoteBody* body = note(track, n).body;
    LayerEntry* layer = findLayerEntry(0, track);
    ASSERT_NE(layer, nullptr);
    struct Case {
        const char* name;
        int16_t level, low, mid, high, masterLevel;
        float hz;
        int32_t expectedLevel;   // 1/128 dB, -9999 silent
    };
    // Levels are in 1/128 dB, so -3840 is -30 dB and counts as silence. At 5 kHz the weights 1/3
    // and 1/7 make 0.7 and 0.3 of their sum, and 0.7 * 1536 is 1075 after rounding.
    const Case kCases[] = {
        {"unity", 0, 0, 0, 0, 0, 0.0f, 0},
        {"-30 dB is silent", -3840, 0, 0, 0, 0, 0.0f, -9999},
        {"master adds", 256, 0, 0, 0, 128, 0.0f, 384},
        {"40 Hz takes the full low gain", 0, 768, 0, 0, 0, 40.0f, 768},
        {"3 kHz takes the mid gain alone", 0, 768, 1536, 768, 0, 3000.0f, 1536},
        {"400 Hz takes no band", 0, 768, 1536, 768, 0, 400.0f, 0},
        {"5 kHz mixes mid and high 1/3 : 1/7", 0, 0, 1536, 0, 0, 5000.0f, 1075},
        {"no frequency leaves the bands out", 0, 768, 1536, 768, 0, 0.0f, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case sets all five values, so nothing carries over from the case before.
        layer->level = c.level;
        layer->lowGain = c.low;
        layer->midGain = c.mid;
        layer->highGain = c.high;
        gTracks[track].masterLevel = c.masterLevel;
        const float gain = layerGainAt(body, track, c.hz);
        if (c.expectedLevel == -9999) {
            // Silence is a gain of exactly zero and not a very small factor.
            EXPECT_EQ(gain, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(gain, layerGainFactor(c.expectedLevel));
        }
    }
}

TEST_F(HarmonicSynthesis, MixerSettersClampAndRound) {
    setLayerLevel(0, -1, 31.0f);
    // 31 dB is held at 30 dB, which is 30 * 128 = 3840.
    EXPECT_EQ(findLayerEntry(0, track)->level, 3840);
    setLayerLevel(0, 2, -6.004f);
    // -6.004 * 128 is -768.5, which rounds to -769; cutting off the fraction would give -768.
    EXPECT_EQ(findLayerEntry(0, track)->midGain, -769);
    setLayerLevel(0, 0, 5.0f);   // index 0 does nothing
    EXPECT_EQ(findLayerEntry(0, track)->level, 3840);
    setLayerPan(0, 150.0f);
    EXPECT_EQ(findLayerEntry(0, track)->pan, 32767);
    setLayerPan(kMasterLayerId, -50.0f);
    // The master id writes to the track's own pan instead of a layer's. One integer step is about
    // 0.003 percent, well within the 0.01 allowed on reading it back.
    EXPECT_EQ(gTracks[track].masterPan, -16384);
    EXPECT_NEAR(layerPanPercentOf(kMasterLayerId), -50.0f, 0.01f);
}

TEST_F(HarmonicSynthesis, ANoteOnAMissingLayerTakesLayerZerosGain) {
    const uint32_t n = tone(0.0f, 1.0f);
    NoteBody* body = note(track, n).body;
    body->layerTypeSlots[0].type = 77;   // no such layer
    // -5 dB sets layer zero's gain apart from unity, so a missing layer treated as unchanged would
    // fail.
    findLayerEntry(0, track)->level = -640;
    EXPECT_FLOAT_EQ(layerGainAt(body, track, 0.0f), layerGainFactor(-640));
}

TEST_F(HarmonicSynthesis, AToneRendersAtItsPitchAndLevel) {
    tone(0.2f, 1.2f, 440.0f, 1, 1, 8000);
    const Rendered out = renderOffline(0, kTestRate * 3 / 2);
    // 0.5 s to 1 s lies well inside the note, which lasts from 0.2 s to 1.2 s, so its fades do not
    // affect the pitch or the level.
    const size_t from = kTestRate / 2;
    const size_t to = kTestRate;
    const double hz = peakFrequency(out.left, from, to, kTestRate);
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), 0.0, 1.0);
    // A steady partial of amplitude 8000 has RMS 8000 / sqrt 2 in each channel.
    EXPECT_NEAR(20.0 * std::log10(rms(out.left, from, to) / (8000.0 / std::sqrt(2.0))), 0.0, 0.5);
}

}  // namespace
