// The C major scale on General MIDI's Flute rendered by MidiToWave with the
// FluidR3 sound font: every note at its pitch and onset, against the file's
// times and against the fluidsynth program's own render of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "legacy/legacy.h"
#include "legacy_fixture.h"
#include "test_support.h"

using namespace legacy_test;

namespace {

constexpr double kRate = 44100.0;

// The strongest frequency within a semitone of the expected one, from a
// Hann-windowed stretch, in steps of 0.05 Hz.
double pitchNear(const std::vector<float>& x, double from, double to, double expected) {
    const size_t a = static_cast<size_t>(from * kRate), b = std::min(x.size(), static_cast<size_t>(to * kRate));
    double best = 0.0, bestF = 0.0;
    for (double f = expected * 0.944; f <= expected * 1.06; f += 0.05) {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * M_PI * f / kRate;
        for (size_t i = a; i < b; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i - a) / (b - a));
            re += x[i] * hann * std::cos(w * i);
            im += x[i] * hann * std::sin(w * i);
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            bestF = f;
        }
    }
    return bestF;
}

// The note's start: from the quietest millisecond around the written onset
// (the previous note's tail), the first millisecond that has risen a twentieth
// of the way, and stays there for 20 ms, to the note's loudest.
double onsetNear(const std::vector<float>& x, double written) {
    auto peakAt = [&](size_t ms) {
        float p = 0.0f;
        for (size_t i = ms * 44; i < ms * 44 + 44 && i < x.size(); ++i) {
            p = std::max(p, std::fabs(x[i]));
        }
        return p;
    };
    const size_t begin = static_cast<size_t>(std::max(0.0, written - 0.05) * 1000.0);
    const size_t written_ms = static_cast<size_t>(written * 1000.0);
    size_t dip = begin;
    for (size_t ms = begin; ms < written_ms + 20; ++ms) {
        if (peakAt(ms) < peakAt(dip)) {
            dip = ms;
        }
    }
    float loudest = 0.0f;
    for (size_t ms = dip; ms < written_ms + 400; ++ms) {
        loudest = std::max(loudest, peakAt(ms));
    }
    const float floor = peakAt(dip);
    const float threshold = floor + 0.05f * (loudest - floor);
    for (size_t ms = dip; ms < written_ms + 400; ++ms) {
        bool held = true;
        for (size_t k = ms; k < ms + 20 && held; ++k) {
            held = peakAt(k) >= threshold;
        }
        if (held) {
            return ms / 1000.0;
        }
    }
    return -1.0;
}

}  // namespace

TEST(MidiToWaveSound, FluteScaleAtItsPitchesAndTimes) {
    if (!std::filesystem::exists(synth::kDefaultSoundFont)) {
        GTEST_SKIP() << "the FluidR3 General MIDI sound font (fluid-soundfont-gm) is not installed";
    }
    freshUiHost();
    TempDir dir;
    double onsets[8];
    writeFileBytes(dir.file("scale.mid"), scaleFile(73, onsets));
    const std::u16string source = dir.wideFile("scale.mid"), destination = dir.wideFile("scale.wav");
    m2w::MidiToWave job(source.c_str(), destination.c_str(), 1);
    ASSERT_TRUE(job.InitAudio());
    ASSERT_TRUE(job.render());
    if (const char* keep = std::getenv("ZELT_TEST_ARTIFACTS")) {   // kept to be listened to
        std::filesystem::copy_file(dir.file("scale.wav"), std::string(keep) + "/flute_scale.wav",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const Wave w = parseWave(readFileBytes(dir.file("scale.wav")));
    ASSERT_EQ(w.rate, 44100u);
    EXPECT_GE(w.left.size() / kRate, 7.75);
    EXPECT_LE(w.left.size() / kRate, 11.0);   // the notes' release and reverb tail

    // The fluidsynth program's render of the same file, where it is installed.
    std::vector<float> reference;
    const std::string refPath = dir.file("reference.wav");
    const std::string command = "fluidsynth -ni -q -g 0.3 -C 0 -r 44100 -F '" + refPath + "' '" +
                                synth::kDefaultSoundFont + "' '" + dir.file("scale.mid") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 && std::filesystem::exists(refPath)) {
        const std::vector<uint8_t> bytes = readFileBytes(refPath);
        // The program writes a 44-byte header.
        for (size_t i = 44; i + 3 < bytes.size(); i += 4) {
            reference.push_back(static_cast<int16_t>(le16(&bytes[i])) / 32768.0f);
        }
    }
    static const int keys[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    float loudest = 0.0f;
    for (float v : w.left) {
        loudest = std::max(loudest, std::fabs(v));
    }
    EXPECT_GT(loudest, 0.05f);
    EXPECT_LT(loudest, 0.99f);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const double expected = 440.0 * std::pow(2.0, (keys[i] - 69) / 12.0);
        const double f = pitchNear(w.left, onsets[i] + 0.1, onsets[i] + 0.7, expected);
        // FluidR3's flute samples are tuned up to 9 cents sharp and take
        // 25 to 40 ms to speak: against the file the bounds allow for that,
        // against the fluidsynth program's render they are tight.
        EXPECT_NEAR(1200.0 * std::log2(f / expected), 0.0, 12.0) << f;
        const double onset = onsetNear(w.left, onsets[i]);
        EXPECT_GE(onset, onsets[i] - 0.002);
        EXPECT_LE(onset, onsets[i] + 0.045);
        if (!reference.empty()) {
            const double g = pitchNear(reference, onsets[i] + 0.1, onsets[i] + 0.7, expected);
            EXPECT_NEAR(1200.0 * std::log2(f / g), 0.0, 5.0);
            EXPECT_NEAR(onset, onsetNear(reference, onsets[i]), 0.010);
        }
        std::printf("note %d: %.2f Hz (%.2f cents), onset %.4f s\n", i, f, 1200.0 * std::log2(f / expected), onset);
    }
    if (reference.empty()) {
        std::printf("the fluidsynth program is not installed: compared with the file's times only\n");
    }
}
