// Whole runs that end in the timbre classification with the shipped
// database (resources/idat): synthesised piano-like and flute-like notes at
// pitches the training did not teach, and rendered notes of General MIDI
// programs the training kept out (when fluidsynth and its sound font are
// installed, as tools/debian-packages.txt asks).
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "../../tools/idat_training/gm_notes.h"
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;
constexpr uint32_t kRate = synthetic_audio::kRate;

// A piano-like note: twelve partials stretched by B = 4e-4, struck (a 3 ms
// rise) and decaying by about 9 dB a second.
std::vector<double> pianoLike(double hz, double seconds) {
    std::vector<double> out(static_cast<size_t>((seconds + 0.5) * kRate), 0.0);
    const double b = 0.0004;
    for (int32_t k = 1; k <= 12; ++k) {
        const double f = k * hz * std::sqrt(1.0 + b * (k * k - 1.0));
        const double a = 0.35 / std::pow(k, 1.1);
        for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope = std::min(1.0, t / 0.003) * std::exp(-t * (1.0 + 0.15 * k));
            out[i] += a * envelope * std::sin(kTurn * f * t);
        }
    }
    return out;
}

// A flute-like note: a strong fundamental with weak second and third
// harmonics, breath noise, a 120 ms rise and a light 5 Hz vibrato.
std::vector<double> fluteLike(double hz, double seconds) {
    std::vector<double> out(static_cast<size_t>((seconds + 0.5) * kRate), 0.0);
    const double levels[] = {0.4, 0.08, 0.03};
    uint32_t noise = 12345;
    double phase[3] = {};
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min({1.0, t / 0.12, (seconds - t) / 0.05});
        const double bend = std::pow(2.0, 0.15 * std::sin(kTurn * 5.0 * t) / 12.0);
        for (int32_t k = 0; k < 3; ++k) {
            phase[k] += kTurn * (k + 1) * hz * bend / kRate;
            out[i] += levels[k] * envelope * std::sin(phase[k]);
        }
        noise = noise * 1664525u + 1013904223u;
        out[i] += 0.01 * envelope * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    }
    return out;
}

class TimbreOfARecording : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        loadInstrumentTimbres(nullptr);
        readInstrumentsFile();
        gWorkers = 4;
    }
    void TearDown() override {
        releaseTimbreData();
        resetLayerTypes();
        AnalysisFixture::TearDown();
    }
    // Analyses a recording with the chain's classification; the slot-0 type
    // of the loudest pitched note near the pitch.
    uint16_t typeOfNote(const std::vector<double>& samples, double pitch) {
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
        gAnalysisPolyphony = 12;
        EXPECT_TRUE(analyse(synthetic_audio::waveBytes({samples}, kRate, 16)));
        const gm_notes::Note note{0.0, static_cast<int32_t>(pitch), 100};
        const int32_t index = gm_notes::findAnalysedNote(track, note);
        EXPECT_GE(index, 0);
        return index >= 0 ? gTracks[track].noteLists[0].notes[index].body->layerTypeSlots[0].type : kNoLayerType;
    }
};

TEST_F(TimbreOfARecording, APianoLikeAndAFluteLikeNoteLandOnDifferentTypes) {
    ASSERT_GT(gTimbreGroupCount, 0u) << "resources/idat is missing";
    // C4 and B4 lie between the taught pitches of the keyboards and the flutes.
    const uint16_t piano = typeOfNote(pianoLike(261.63, 1.5), 60.0);
    const uint16_t flute = typeOfNote(fluteLike(493.88, 1.5), 71.0);
    EXPECT_TRUE(piano == 3 || piano == 40 || piano == 41) << piano;
    EXPECT_NE(piano, flute);
}

TEST_F(TimbreOfARecording, AHeldOutKeyboardProgramLandsOnTheKeyboardFamily) {
    if (!gm_notes::soundFontAvailable()) {
        GTEST_SKIP() << "fluidsynth and fluid-soundfont-gm are not installed";
    }
    // The harpsichord was kept out of the training; six notes between the
    // taught pitches.
    const std::vector<gm_notes::Note> notes = gm_notes::noteSeries({48, 56, 64, 72, 80, 88}, {90});
    ASSERT_TRUE(gm_notes::writeMidiFile(dir.file("harpsichord.mid"), 6, notes));
    ASSERT_TRUE(gm_notes::renderMidiFile(dir.file("harpsichord.mid"), dir.file("harpsichord.wav")));
    gAnalysisPolyphony = 12;
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("harpsichord.wav").c_str(), 0.0, false));
    ASSERT_TRUE(waitForAnalysisRunEnd(120000));
    int32_t inFamily = 0;
    int32_t found = 0;
    for (const gm_notes::Note& n : notes) {
        const int32_t index = gm_notes::findAnalysedNote(track, n);
        if (index < 0) {
            continue;
        }
        ++found;
        const uint16_t type = gTracks[track].noteLists[0].notes[index].body->layerTypeSlots[0].type;
        inFamily += type == 3 || type == 40 || type == 41 ? 1 : 0;
    }
    EXPECT_GE(found, 5);
    EXPECT_GE(inFamily * 4, found * 3);   // three quarters at least
}

}  // namespace
