// Effects measured in the offline render: Delay echoes where and how loud
// they should be, Quantize Time onsets on the beat grid, and notes rendered
// with their effects sounding as they did live.
#include <algorithm>
#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "measure_fft.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "editing/effect_application.h"
#include "editing/effect_rendering.h"
#include "editing/effect_retiming.h"
#include "editing/random_effects.h"
#include "utils/utils.h"

namespace {

class EffectSound : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        gTracks[track].framePeriod = 256.0 / kTestRate;
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        setUndoFreeSpaceSource(nullptr);
        resetRetimingScratch();
        AudioTest::TearDown();
    }
    // A region over the document with both values.
    void regionOf(uint16_t type, float v0, float v1) {
        TrackRecord& record = gTracks[track];
        const float values[3] = {v0, v1, kUnsetParameterValue};
        ASSERT_GE(createEffectInstance(EffectKey{type, 0, 0}, &record.effectRegions,
                                       reinterpret_cast<LayerIdList**>(&record.effectRegionStore),
                                       &record.effectRegionCount, &record.effectRegionCapacity,
                                       values, -1.0f, 0.0f, 20.0f, true),
                  0);
    }
    // RMS of each millisecond.
    static std::vector<double> envelope(const std::vector<float>& v) {
        std::vector<double> out;
        for (size_t ms = 0;; ++ms) {
            const auto from = static_cast<size_t>(static_cast<double>(ms) * kTestRate / 1000.0);
            const auto to = static_cast<size_t>(static_cast<double>(ms + 1) * kTestRate / 1000.0);
            if (to > v.size()) {
                return out;
            }
            out.push_back(rms(v, from, to));
        }
    }
    // Seconds where the envelope first reaches half the peak of the window
    // [from, to) seconds.
    static double onset(const std::vector<double>& e, double from, double to) {
        const auto a = static_cast<size_t>(from * 1000.0);
        const auto b = std::min(e.size(), static_cast<size_t>(to * 1000.0));
        const double peak = *std::max_element(e.begin() + static_cast<std::ptrdiff_t>(a),
                                              e.begin() + static_cast<std::ptrdiff_t>(b));
        for (size_t i = a; i < b; ++i) {
            if (e[i] >= 0.5 * peak) {
                return static_cast<double>(i) / 1000.0;
            }
        }
        return -1.0;
    }
    static double db(double ratio) { return 20.0 * std::log10(ratio); }

    // Power spectra (Hann window) of 2048-sample frames.
    static std::vector<std::vector<double>> spectra(const std::vector<float>& v) {
        constexpr size_t kFrame = 2048;
        std::vector<std::vector<double>> out;
        for (size_t at = 0; at + kFrame <= v.size(); at += kFrame) {
            std::vector<std::complex<double>> x(kFrame);
            for (size_t i = 0; i < kFrame; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame);
                x[i] = w * v[at + i];
            }
            measure::fft(x);
            std::vector<double>& power = out.emplace_back(kFrame / 2);
            for (size_t k = 0; k < kFrame / 2; ++k) {
                power[k] = std::norm(x[k]) + 1e-12;
            }
        }
        return out;
    }
    // Mean log-spectral distance (dB) over the frames within 60 dB of the
    // loudest, each over the bins within 60 dB of its own peak.
    static double logSpectralDistance(const std::vector<float>& a, const std::vector<float>& b) {
        const auto sa = spectra(a);
        const auto sb = spectra(b);
        std::vector<double> energy(sa.size());
        for (size_t f = 0; f < sa.size(); ++f) {
            for (const double p : sa[f]) {
                energy[f] += p;
            }
        }
        const double loudest = *std::max_element(energy.begin(), energy.end());
        double sum = 0.0;
        int32_t frames = 0;
        for (size_t f = 0; f < sa.size(); ++f) {
            if (energy[f] < loudest * 1e-6) {
                continue;
            }
            const double peak = std::max(*std::max_element(sa[f].begin(), sa[f].end()),
                                         *std::max_element(sb[f].begin(), sb[f].end()));
            double d2 = 0.0;
            int32_t bins = 0;
            for (size_t k = 0; k < sa[f].size(); ++k) {
                if (std::max(sa[f][k], sb[f][k]) < peak * 1e-6) {
                    continue;
                }
                const double d = 10.0 * std::log10(sa[f][k] / sb[f][k]);
                d2 += d * d;
                ++bins;
            }
            sum += std::sqrt(d2 / std::max(bins, 1));
            ++frames;
        }
        return frames > 0 ? sum / frames : 0.0;
    }
};

TEST_F(EffectSound, ARegionDelayEchoesABurstOnTheBeatFiveDecibelsApart) {
    tone(1.0f, 1.05f, 440.0f, 1, 1, 8000);
    regionOf(kEffectTypeDelay, 4.0f, 3.0f);
    const Rendered out = renderOffline(0, kTestRate * 4);
    const std::vector<double> e = envelope(out.left);
    const double first = onset(e, 0.9, 1.3);
    const double loud = rms(out.left, static_cast<size_t>(first * kTestRate),
                            static_cast<size_t>((first + 0.05) * kTestRate));
    ASSERT_GT(loud, 100.0);
    for (int32_t d = 1; d <= 3; ++d) {
        SCOPED_TRACE(d);
        const double at = onset(e, first + 0.5 * d - 0.2, first + 0.5 * d + 0.2);
        EXPECT_NEAR(at - first, 0.5 * d, 0.002);
        const double level = rms(out.left, static_cast<size_t>(at * kTestRate),
                                 static_cast<size_t>((at + 0.05) * kTestRate));
        EXPECT_NEAR(db(level / loud), -5.0 * d, 0.5);
    }
    EXPECT_LT(rms(out.left, static_cast<size_t>(3.2 * kTestRate), static_cast<size_t>(3.9 * kTestRate)),
              loud * 0.01);
}

TEST_F(EffectSound, ARegionQuantizeTimeMovesOnsetsOntoTheBeats) {
    const float starts[4] = {0.52f, 1.07f, 1.46f, 2.23f};
    for (const float s : starts) {
        tone(s, s + 0.2f, 440.0f, 1, 1, 8000);
    }
    regionOf(kEffectTypeQuantizeTime, 6.0f, 100.0f);   // quarters: one beat
    {
        TrackDataLock lock;
        retimeNotesInRange(0.0f, 999999.0f, track);
    }
    const Rendered out = renderOffline(0, kTestRate * 3);
    const std::vector<double> e = envelope(out.left);
    const double beats[4] = {0.5, 1.0, 1.5, 2.0};
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double at = onset(e, beats[k] - 0.2, beats[k] + 0.25);
        EXPECT_NEAR(at, beats[k], 0.002);
        const NoteRecord& n = note(track, static_cast<uint32_t>(k));
        EXPECT_NEAR(n.effectiveEnd - n.effectiveStart, n.end - n.start, 1e-4);
    }
}

TEST_F(EffectSound, NotesRenderedWithTheirEffectsSoundAsTheyDidLive) {
    // Echoes apart in time: each sounds with a phase of its own, live as a
    // voice and rendered as a note, so overlapping ones would mix
    // differently either way.
    const uint32_t n = tone(0.5f, 1.0f, 330.0f, 4, 1, 6000);
    addOwn(n, kEffectTypeLevel, -6.0f);
    addOwn(n, kEffectTypeDelay, 8.0f, 2.0f);
    const Rendered live = renderOffline(0, kTestRate * 4);
    ASSERT_GT(rms(live.left, 0, live.left.size()), 10.0);
    ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
    renderEffectsIntoNotes();
    const NoteList& list = gTracks[track].noteLists[0];
    ASSERT_EQ(list.count, 3u);   // the note and two echoes
    for (uint32_t i = 0; i < list.count; ++i) {
        EXPECT_EQ(list.notes[i].body->effectCount, 0);
    }
    const Rendered rendered = renderOffline(0, kTestRate * 4);
    EXPECT_LT(logSpectralDistance(live.left, rendered.left), 1.0);
    EXPECT_LT(logSpectralDistance(live.right, rendered.right), 1.0);
    // Undo brings the note back with its effects.
    undoLastEdit(false);
    ASSERT_EQ(gTracks[track].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[track].noteLists[0].notes[0].body->effectCount, 2);
}

// A pitch effect moves the sound, not only the drawn curve: live, the render
// resynthesises the harmonics along the moved pitch, and rendered into the
// note the harmonics stay there.
TEST_F(EffectSound, AShiftedPitchSoundsAtTheNewPitchLiveAndRenderedIntoTheNote) {
    const uint32_t n = tone(0.5f, 2.0f, 330.0f, 1, 1, 6000);
    addOwn(n, kEffectTypeShiftPitch, 7.0f, 0.0f);
    const double shifted = 330.0 * std::pow(2.0, 7.0 / 12.0);
    const auto from = static_cast<size_t>(0.8 * kTestRate);
    const auto to = static_cast<size_t>(1.7 * kTestRate);
    const Rendered live = renderOffline(0, kTestRate * 3);
    EXPECT_NEAR(peakFrequency(live.left, from, to, kTestRate), shifted, 3.0);
    ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
    renderEffectsIntoNotes();
    ASSERT_EQ(bodyOf(n).effectCount, 0);
    const Rendered rendered = renderOffline(0, kTestRate * 3);
    EXPECT_NEAR(peakFrequency(rendered.left, from, to, kTestRate), shifted, 3.0);
    EXPECT_LT(logSpectralDistance(live.left, rendered.left), 1.0);
}

// Pitch-moving effects render into notes as they sounded live.
TEST_F(EffectSound, PitchEffectsRenderedIntoNotesSoundAsTheyDidLive) {
    struct Case {
        uint16_t type;
        float v0;
        float v1;
    };
    const Case cases[] = {{kEffectTypeVibrato, 1.0f, 5.0f}, {kEffectTypeHarmony, 4.0f, 0.0f}};
    int32_t at = 0;   // each case 4 s after the last
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto from = static_cast<float>(at);
        const uint32_t n = tone(from + 0.5f, from + 2.0f, 330.0f, 4, 1, 6000);
        addOwn(n, c.type, c.v0, c.v1);
        const Rendered live = renderOffline(at * kTestRate, (at + 3) * kTestRate);
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
        renderEffectsIntoNotes();
        const Rendered rendered = renderOffline(at * kTestRate, (at + 3) * kTestRate);
        EXPECT_LT(logSpectralDistance(live.left, rendered.left), 1.0);
        at += 4;
    }
}

// Real-time blocks of a note with random effects: the engine's draw at the
// start and the choices as the note is prepared vary the sound from block to
// block, and the note's own list stays as it was.
TEST_F(EffectSound, RandomEffectsVaryTheSoundAndLeaveTheNoteAlone) {
    for (EffectSwitch& s : gZelList[row].effectSwitches) {
        s = EffectSwitch{1.0f, 1};
    }
    const uint32_t n = tone(0.0f, 3.0f, 330.0f, 6, 1, 8000);
    addOwn(n, kEffectTypeRandom, 100.0f, 0.0f);
    seedRandom(7);
    ASSERT_NE(gAudioServiceHooks.rebuildLayerEffectTable, nullptr);
    gAudioServiceHooks.rebuildLayerEffectTable(nullptr);
    ASSERT_NE(currentRandomEffectTable(), nullptr);
    constexpr int32_t kBlock = 4096;
    double changed = 0.0;
    std::vector<float> previous;
    for (int32_t b = 0; b < 12; ++b) {
        Rendered out(kBlock + 441);
        gFirstFill = b == 0;
        ASSERT_TRUE(renderBlock(out.channels, kTestRate / 2 + b * kBlock, kTestRate / 2 + (b + 1) * kBlock,
                                2, nullptr, true, true, track, nullptr, false, 441, clockMilliseconds()));
        if (b >= 2) {   // past the first fill's fade-in
            changed = std::max(changed, std::fabs(rms(out.left, 0, kBlock) - rms(previous, 0, kBlock)));
        }
        previous = out.left;
    }
    // A steady tone without them changes by about 200 from block to block.
    EXPECT_GT(changed, 1000.0);
    const NoteBody& body = *note(track, n).body;
    ASSERT_EQ(body.effectCount, 1);
    EXPECT_EQ(body.effects[0].key.type, kEffectTypeRandom);
    EXPECT_EQ(body.effects[0].parameters[1].value, 0.0f);
    resetRandomEffects();
}

}  // namespace
