// Effects on an analysed tone, as a listener hears them: a recording of a
// 440 Hz tone is analysed into a note, effects are put on it, and the note
// is rebuilt for playing the way the render engine rebuilds it. An octave up
// sounds at 880 Hz, -6 dB halves the amplitudes, and an effect region meant
// for another layer leaves the note alone.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis_test_support.h"
#include "document/note_rebuild.h"
#include "editing/editing.h"
#include "analysis/synthetic_audio.h"

using namespace analysis_test;
using namespace synthetic_audio;

namespace {

// One cent, in semitones.
constexpr double kCent = 0.01;
// Amplitudes are whole numbers: a rounding each way.
constexpr double kAmplitudeTolerance = 1.0;

double semitonesBetween(double hz, double reference) { return 12.0 * std::log2(hz / reference); }

class EffectsOnAnAnalysedTone : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        installEditingHooks();
        // A 440 Hz tone with its first six harmonics, two seconds long.
        ASSERT_TRUE(analyse(waveBytes({render({{0.0, 2.0, 440.0, 0.5, 6}}, 2.0)}, kRate, 16)));
        const NoteList& list = gTracks[track].noteLists[0];
        float loudest = 0.0f;
        for (uint32_t i = 0; i < list.count; ++i) {
            const float level = noteAverageLevel(list.notes[i], -1, -1, nullptr);
            if (list.notes[i].body != nullptr && level > loudest) {
                loudest = level;
                index = i;
            }
        }
        ASSERT_GT(loudest, 0.0f);
        ASSERT_NEAR(note().pitch, 69.0f, 0.1f);
    }
    void TearDown() override {
        deleteNoteBody(sounding);
        gNoteEffectHooks = NoteEffectHooks{};
        gDocumentEditingHooks = DocumentEditingHooks{};
        AnalysisFixture::TearDown();
    }

    NoteRecord& note() { return gTracks[track].noteLists[0].notes[index]; }
    NoteBody& analysed() { return *note().body; }

    void addEffect(uint16_t type, float v0, float v1 = kUnsetParameterValue) {
        NoteBody& body = analysed();
        const float values[3] = {v0, v1, kUnsetParameterValue};
        ASSERT_GE(createEffectInstance(EffectKey{type, 0, 0}, &body.effects, nullptr,
                                       &body.effectCount, &body.effectCapacity, values, -1.0f,
                                       -1.0f, -1.0f, true),
                  0);
    }
    // Rebuilds the sounding body as the render engine does for a whole note.
    void rebuild() {
        deleteNoteBody(sounding);
        sounding = nullptr;
        ASSERT_TRUE(rebuildNoteAfterEdit(&analysed(), &sounding, &note(), track, kRebuildFull, false,
                                         nullptr, 0.0f, 0, 0.0f, -1.0f));
        ASSERT_NE(sounding, nullptr);
    }
    // Frames of the middle of the note, where the tone is steady.
    std::vector<int32_t> steadyFrames() const {
        std::vector<int32_t> frames;
        const int32_t n = sounding->frameCount();
        for (int32_t i = n / 4; i < 3 * n / 4; ++i) {
            frames.push_back(i);
        }
        return frames;
    }

    uint32_t index = 0;
    NoteBody* sounding = nullptr;
};

TEST_F(EffectsOnAnAnalysedTone, AnOctaveUpSoundsAt880HertzWithItsHarmonics) {
    addEffect(kEffectTypeShiftPitch, 12.0f, 0.0f);
    rebuild();
    for (int32_t i : steadyFrames()) {
        ASSERT_NEAR(semitonesBetween(sounding->pitchTrack[i], 880.0), 0.0, kCent) << i;
        // The harmonics moved with the fundamental.
        const float second = sounding->harmonics[1]->frequencies[i];
        ASSERT_NEAR(semitonesBetween(second, 1760.0), 0.0, kCent) << i;
    }
}

TEST_F(EffectsOnAnAnalysedTone, MinusSixDecibelsScalesEveryAmplitude) {
    rebuild();
    std::vector<uint16_t> plain;
    for (int32_t i : steadyFrames()) {
        plain.push_back(sounding->harmonics[0]->amplitudes[i]);
    }
    addEffect(kEffectTypeLevel, -6.0f);
    rebuild();
    const double factor = std::pow(10.0, -6.0 / 20.0);
    size_t k = 0;
    for (int32_t i : steadyFrames()) {
        ASSERT_NEAR(sounding->harmonics[0]->amplitudes[i], plain[k++] * factor, kAmplitudeTolerance) << i;
    }
    EXPECT_GT(plain.front(), 1000);
}

TEST_F(EffectsOnAnAnalysedTone, ARegionOnAnotherLayerChangesNothing) {
    rebuild();
    std::vector<uint16_t> plain;
    for (int32_t i : steadyFrames()) {
        plain.push_back(sounding->harmonics[0]->amplitudes[i]);
    }
    TrackRecord& record = gTracks[track];
    auto** layers = reinterpret_cast<LayerIdList**>(&record.effectRegionStore);
    const float values[3] = {-20.0f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_EQ(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &record.effectRegions, layers,
                                   &record.effectRegionCount, &record.effectRegionCapacity, values,
                                   -1.0f, 0.0f, 10.0f, true),
              0);
    const uint16_t layer = analysed().layerTypeSlots[0].type == kNoLayerType
                               ? 0
                               : analysed().layerTypeSlots[0].type;
    LayerIdList& entry = (*layers)[0];
    entry.ids = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    entry.ids[0] = static_cast<uint16_t>(layer + 1);
    entry.count = 1;
    rebuild();
    size_t k = 0;
    for (int32_t i : steadyFrames()) {
        ASSERT_EQ(sounding->harmonics[0]->amplitudes[i], plain[k++]) << i;
    }
    // The same region on the note's layer lowers it by 20 dB.
    entry.ids[0] = layer;
    rebuild();
    k = 0;
    for (int32_t i : steadyFrames()) {
        ASSERT_NEAR(sounding->harmonics[0]->amplitudes[i], plain[k++] * 0.1, kAmplitudeTolerance) << i;
    }
}

}  // namespace
