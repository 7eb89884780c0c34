// Rendering sounds into a note's body: shares of the own sound and the
// samples, level matching, pitch following, unpitched shifts, the frames
// whose frequencies and phases are filled.
#include <gtest/gtest.h>

#include <cmath>

#include "editing/instrument_sounds.h"
#include "instrument_sounds_fixture.h"

namespace {

class SoundRendering : public SoundsTest {
protected:
    // Sources of note n's own sounds, layers allocated and the body sized
    // for them as the rebuild does; the own counts in own.
    int32_t prepare(uint32_t n, SoundSource* sources, uint8_t* own, int32_t mode = 0) {
        NoteBody& body = bodyOf(n);
        const int32_t count = gatherSoundSources(&body, note(track, n), sources, track, nullptr, mode);
        uint8_t counts[kMaxHarmonics];
        const int32_t highest = allocateSourceLayers(&body, sources, count, counts, own, mode);
        for (int32_t h = 0; h < kMaxHarmonics; ++h) {
            counts[h] = std::max(counts[h], body.layerCounts[h]);
        }
        EXPECT_TRUE(body.resize(-1, std::max<int32_t>(highest, body.harmonicCount), counts,
                                body.framePeriod, -1));
        return count;
    }
    void render(uint32_t n, SoundSource* sources, int32_t count, const uint8_t* own,
                int32_t mode = 0, int32_t first = 0, int32_t end = -1) {
        NoteBody& body = bodyOf(n);
        EXPECT_TRUE(renderInstrumentSounds(&body, note(track, n).start, sources, count, own, nullptr,
                                           false, nullptr, mode, first, end, 1, track));
    }
    // The largest mean of the frame sums over windows of 0.15 s.
    static float loudest(const NoteBody& body) {
        const int32_t window = static_cast<int32_t>(0.15f / body.framePeriod + 0.5f);
        float best = 0.0f;
        for (int32_t w = 0; w < body.frameCount(); w += window) {
            const int32_t end = std::min(w + window, body.frameCount());
            float sum = 0.0f;
            for (int32_t f = w; f < end; ++f) {
                sum += frameSum(body, f);
            }
            best = std::max(best, sum / static_cast<float>(end - w));
        }
        return best;
    }
};

TEST_F(SoundRendering, AtFullAmountTheSampleReplacesTheOwnSoundAtItsLevel) {
    const int32_t slot = cut(u"Pluck");
    // A sample that decays: 3000 falling to 300 over 1 s.
    const uint32_t s = sample(slot, 0.0f, 1.0f, 440.0f, 3000, 2, 1);
    NoteBody& sb = *note(slot, s).body;
    for (int32_t i = 0; i < sb.frameCount(); ++i) {
        for (int32_t h = 0; h < 2; ++h) {
            amplitudeRef(sb, h, i) = static_cast<uint16_t>(3000 - 27 * i);
        }
    }
    const EffectKey key = sound(slot, u"Pluck");
    // The note: a steady tone of 8 x 500, its own layers at 0.01 s frames.
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 8, 1, 500, 0.01f);
    addSound(n, key, 100.0f);
    const float ownLoudest = loudest(bodyOf(n));
    SoundSource sources[kMaxSoundSources];
    uint8_t own[kMaxHarmonics];
    int32_t count = prepare(n, sources, own);
    ASSERT_EQ(count, 1);
    render(n, sources, count, own);
    const NoteBody& body = bodyOf(n);
    // The own layers of harmonics the sample lacks are cleared everywhere.
    for (int32_t f = 0; f < body.frameCount(); f += 7) {
        EXPECT_EQ(amplitudeAt(body, 5, f), 0) << f;
    }
    // The loudest 0.15 s matches the note's; the first frames follow the sample's contour.
    EXPECT_NEAR(loudest(body), ownLoudest, ownLoudest * 0.01f);
    EXPECT_GT(frameSum(body, 0), frameSum(body, 9));
    // From 0.3 s on the frame sums are the note's own (up to the rounding
    // of two scalings of quiet sample frames).
    for (int32_t f = 30; f < body.frameCount(); f += 10) {
        EXPECT_NEAR(frameSum(body, f), 4000.0f, 8.0f) << f;
    }
    freeSoundSources(sources, &count);
}

TEST_F(SoundRendering, PartAmountsShareTheNoteBetweenOwnSoundAndSamples) {
    const int32_t slot = cut(u"Even");
    sample(slot, 0.0f, 1.0f, 440.0f, 1000, 2, 1);
    const EffectKey key = sound(slot, u"Even");

    struct Case {
        int32_t sounds;
        float amount;
        float ownAfter;      // an own layer's amplitude after rendering, before level matching
        int32_t sampleLayers;
    };
    for (const Case& c : {Case{1, 50.0f, 500.0f, 1}, Case{2, 50.0f, 0.0f, 2}}) {
        SCOPED_TRACE(c.sounds);
        const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);
        for (int32_t i = 0; i < c.sounds; ++i) {
            addSound(n, key, c.amount);
        }
        SoundSource sources[kMaxSoundSources];
        uint8_t own[kMaxHarmonics];
        int32_t count = prepare(n, sources, own);
        ASSERT_EQ(count, c.sounds);
        render(n, sources, count, own);
        const NoteBody& body = bodyOf(n);
        // Before 0.1 s the sample is placed at its share and nothing is rescaled
        // (the sample is as loud as the note).
        EXPECT_NEAR(amplitudeAt(body, 0, 2, 0), c.ownAfter, 1.0f);
        for (int32_t j = 0; j < c.sampleLayers; ++j) {
            EXPECT_NEAR(amplitudeAt(body, 0, 2, 1 + j), 1000.0f * 0.5f, 1.0f) << j;
        }
        EXPECT_NEAR(frameSum(body, 2), 2000.0f, 2.0f);
        freeSoundSources(sources, &count);
    }
}

TEST_F(SoundRendering, AnInstanceWithTimesActsOnlyOnItsFrames) {
    const int32_t slot = cut(u"Span");
    sample(slot, 0.0f, 1.0f, 440.0f, 1000, 2, 1);
    const EffectKey key = sound(slot, u"Span");
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);
    NoteBody& body = bodyOf(n);
    const float values[3] = {60.0f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_GE(createEffectInstance(key, &body.effects, nullptr, &body.effectCount,
                                   &body.effectCapacity, values, -1.0f, 1.2f, 1.5f, true),
              0);
    SoundSource sources[kMaxSoundSources];
    uint8_t own[kMaxHarmonics];
    int32_t count = prepare(n, sources, own);
    ASSERT_EQ(count, 1);
    // The sound covers 1.2 s to 1.5 s of the note from 1 s.
    render(n, sources, count, own);
    for (int32_t f : {0, 10, 19, 50, 60, 90}) {
        EXPECT_EQ(amplitudeAt(bodyOf(n), 0, f, 0), 1000) << f;
        EXPECT_EQ(amplitudeAt(bodyOf(n), 0, f, 1), 0) << f;
    }
    for (int32_t f : {20, 35, 49}) {
        EXPECT_LT(amplitudeAt(bodyOf(n), 0, f, 0), 1000) << f;
        EXPECT_GT(amplitudeAt(bodyOf(n), 0, f, 1), 0) << f;
    }
    freeSoundSources(sources, &count);
}

TEST_F(SoundRendering, PitchedSamplesFollowTheNotesPitch) {
    const int32_t slot = cut(u"Sine");
    sample(slot, 0.0f, 1.0f, 440.0f, 1000, 3, 1);
    const EffectKey key = sound(slot, u"Sine");
    struct Case {
        float noteHz;
        float secondHarmonic;
    };
    // Within a cent the sample keeps its own frequencies; an octave up they double.
    for (const Case& c : {Case{440.2f, 880.0f}, Case{880.0f, 1760.0f}, Case{330.0f, 660.0f}}) {
        SCOPED_TRACE(c.noteHz);
        const uint32_t n = tone(1.0f, 1.5f, c.noteHz, 3, 1, 1000, 0.01f);
        addSound(n, key, 100.0f);
        SoundSource sources[kMaxSoundSources];
        uint8_t own[kMaxHarmonics];
        int32_t count = prepare(n, sources, own);
        render(n, sources, count, own);
        EXPECT_NEAR(frequencyRef(bodyOf(n), 1, 20), c.secondHarmonic, 0.01f);
        freeSoundSources(sources, &count);
    }
}

TEST_F(SoundRendering, UnpitchedSamplesShiftByTheNotesFundamental) {
    const int32_t hits = cut(u"Hit");
    sample(hits, 0.0f, 1.0f, 200.0f, 1000, 2, 1, true);
    const EffectKey hit = sound(hits, u"Hit");
    const int32_t kit = cut(u"Kit");
    const uint32_t k1 = sample(kit, 0.0f, 1.0f, 200.0f, 1000, 2, 1, true);
    const uint32_t k2 = sample(kit, 2.0f, 3.0f, 600.0f, 1000, 2, 1, true);
    makeAudioGroup(kit, 1, {k1});
    makeAudioGroup(kit, 2, {k2});
    const EffectKey drums = sound(kit, u"Kit");

    struct Case {
        EffectKey key;
        float noteHz;
        float firstLayer;   // harmonic 1's layer after rendering
    };
    // The reference frequency of the hit is its loudest layer's: 200 Hz.
    for (const Case& c : {Case{hit, 300.0f, 300.0f}, Case{hit, 20.0f, 20.0f},
                          Case{hit, 2.0f, 2.0f}, Case{drums, 300.0f, 200.0f}}) {
        SCOPED_TRACE(c.noteHz);
        const uint32_t n = tone(1.0f, 1.5f, c.noteHz, 1, 1, 4000, 0.01f);
        bodyOf(n).flags |= kBodyFlagInstrument;
        addSound(n, c.key, 100.0f);
        SoundSource sources[kMaxSoundSources];
        uint8_t own[kMaxHarmonics];
        int32_t count = prepare(n, sources, own);
        ASSERT_EQ(count, 1);
        render(n, sources, count, own);
        // 200 Hz + (note - 200 Hz), not below 5 Hz; a kit's hits stay where they are.
        EXPECT_NEAR(frequencyRef(bodyOf(n), 0, 10), std::max(c.firstLayer, 5.0f), 0.01f);
        // An instrument note takes the sample at the note's level.
        EXPECT_NEAR(amplitudeAt(bodyOf(n), 0, 10), 1000.0f, 1.0f);
        freeSoundSources(sources, &count);
    }
}

TEST_F(SoundRendering, ARenderFromALaterFrameFillsTheFramesSinceTheLastOne) {
    const int32_t slot = cut(u"Late");
    sample(slot, 0.0f, 1.0f, 440.0f, 1000, 2, 1);
    const EffectKey key = sound(slot, u"Late");
    const uint32_t n = tone(1.0f, 2.0f, 880.0f, 2, 1, 1000, 0.01f);
    addSound(n, key, 100.0f);
    SoundSource sources[kMaxSoundSources];
    uint8_t own[kMaxHarmonics];
    int32_t count = prepare(n, sources, own);
    NoteBody& body = bodyOf(n);
    for (int32_t f = 0; f < body.frameCount(); ++f) {
        frequencyRef(body, 0, f) = 1.0f;
    }
    body.renderedUntilFrame = 30;
    render(n, sources, count, own, 0, 40, 60);
    for (int32_t f : {29, 60, 70}) {
        EXPECT_EQ(frequencyRef(body, 0, f), 1.0f) << f;
    }
    for (int32_t f : {30, 35, 40, 59}) {
        EXPECT_NEAR(frequencyRef(body, 0, f), 880.0f, 0.01f) << f;
    }
    freeSoundSources(sources, &count);
}

TEST_F(SoundRendering, DrawingWritesAmplitudesAndPansButNoFrequenciesOrPhases) {
    const int32_t slot = cut(u"Draw");
    sample(slot, 0.0f, 1.0f, 440.0f, 1000, 2, 1);
    const EffectKey key = sound(slot, u"Draw");
    const uint32_t n = tone(1.0f, 2.0f, 880.0f, 2, 1, 1000, 0.01f);
    addSound(n, key, 100.0f);
    SoundSource sources[kMaxSoundSources];
    uint8_t own[kMaxHarmonics];
    int32_t count = prepare(n, sources, own, kSoundModeDrawing);
    NoteBody& body = bodyOf(n);
    // The own sound leans right by half: the sample takes its panning.
    for (int32_t f = 0; f < body.frameCount(); ++f) {
        panRef(body, 0, f) = 1234;
    }
    const uint32_t phase = body.harmonics[0]->phasePairs[20];
    render(n, sources, count, own, kSoundModeDrawing);
    EXPECT_EQ(frequencyRef(body, 0, 20), 880.0f);
    EXPECT_EQ(body.harmonics[0]->phasePairs[20], phase);
    EXPECT_EQ(panRef(body, 0, 20), 617);
    EXPECT_EQ(panRef(body, 1, 20), 617);
    EXPECT_GT(amplitudeAt(body, 0, 20), 0);
    freeSoundSources(sources, &count);
}

}  // namespace

namespace {

// Moving layers across harmonics: one frame of a body of six harmonics, two
// layers each, where only the layers [1, 2) were placed by a sample.
class LayerResampling : public SoundsTest {
protected:
    NoteBody& body(const std::vector<uint16_t>& placed) {
        const uint32_t n = tone(1.0f, 1.1f, 200.0f, 6, 2, 0);
        NoteBody& b = bodyOf(n);
        for (int32_t m = 0; m < 6; ++m) {
            b.harmonics[m]->amplitudes[0] = 500;   // own layer, left alone
            b.harmonics[m]->amplitudes[b.frameCount()] = placed[static_cast<size_t>(m)];
        }
        return b;
    }
    static std::vector<uint16_t> placedLayers(const NoteBody& b) {
        std::vector<uint16_t> out;
        for (int32_t m = 0; m < 6; ++m) {
            out.push_back(b.harmonics[m]->amplitudes[b.frameCount()]);
        }
        return out;
    }
    const int32_t before[kMaxHarmonics] = {1, 1, 1, 1, 1, 1};
    const int32_t after[kMaxHarmonics] = {2, 2, 2, 2, 2, 2};
};

TEST_F(LayerResampling, ThePlacedLayersTakeTheLevelsAtTheirNewFrequencies) {
    struct Case {
        const char* name;
        float numerator;
        float denominator;
        std::vector<uint16_t> placed;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        // Up an octave: harmonic k takes the mean over old 2k - 1 .. 2k + 1
        // (halves of the outer two); nothing lies above the old sixth.
        {"octave up", 400.0f, 200.0f, {1000, 2000, 3000, 4000, 5000, 6000},
         {2000, 4000, 4250, 0, 0, 0}},
        // Down an octave: harmonic k takes old k / 2, between two the mean;
        // the first, whose window reaches below the old first, keeps the larger.
        {"octave down", 100.0f, 200.0f, {1000, 2000, 3000, 4000, 5000, 6000},
         {1000, 1000, 1500, 2000, 2500, 3000}},
        {"within 0.1 %", 200.1f, 200.0f, {1000, 2000, 3000, 4000, 5000, 6000},
         {1000, 2000, 3000, 4000, 5000, 6000}},
        {"no frequency", 0.0f, 200.0f, {1000, 2000, 3000, 4000, 5000, 6000},
         {1000, 2000, 3000, 4000, 5000, 6000}},
        // Amplitudes below 4 count as silence.
        {"faint", 400.0f, 200.0f, {3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBody& b = body(c.placed);
        const float change = resampleLayersAcrossHarmonics(&b, 0, c.numerator, c.denominator, before, after);
        EXPECT_EQ(placedLayers(b), c.expected);
        float expectedChange = 0.0f;
        for (size_t m = 0; m < 6; ++m) {
            expectedChange += static_cast<float>(c.expected[m]) - static_cast<float>(c.placed[m]);
            EXPECT_EQ(b.harmonics[m]->amplitudes[0], 500) << "own layer of harmonic " << m + 1;
        }
        EXPECT_FLOAT_EQ(change, expectedChange);
    }
}

}  // namespace
