// A sample of the user's own plays in a document: a plucked E3 (a real
// instrument rendered by fluidsynth) analysed into a cut of "#My Samples#"
// as "Add Sample" makes it, saved, listed as a sound; a layer takes it, notes
// are made on it as MIDI input makes them and carry it at other pitches, and
// the offline render sounds each at its pitch with the sample's timbre; the
// document saved and read back renders the same samples.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <cstring>
#include <vector>

#include "analysis_test_support.h"
#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/phase_integration.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "instrument_renders.h"
#include "measure_fft.h"
#include "synthetic_audio.h"

using namespace analysis_test;
using synthetic_audio::kRate;

namespace {

constexpr int32_t kSampleKey = 52;   // E3

// The samples of a 16-bit wave file, first channel, -1..1.
std::vector<float> readWaveChannel(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    size_t at = 12;
    uint16_t channels = 1;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            std::memcpy(&channels, &bytes[at + 10], 2);
        }
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            std::vector<float> out;
            for (size_t i = at + 8; i + 2 * channels <= std::min(bytes.size(), at + 8 + size); i += 2 * channels) {
                int16_t v = 0;
                std::memcpy(&v, &bytes[i], 2);
                out.push_back(static_cast<float>(v) / 32768.0f);
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The peak near hz in v[from, to): its frequency (interpolated) and level in dB.
struct Peak {
    double hz;
    double db;
};
Peak peakNear(const std::vector<float>& v, size_t from, size_t to, double hz) {
    const std::vector<std::complex<double>> spectrum = measure::hannSpectrum(v, from, to, 1 << 17);
    const double binHz = static_cast<double>(kRate) / static_cast<double>(spectrum.size());
    const auto lo = static_cast<size_t>(hz * 0.97 / binHz);
    const auto hi = static_cast<size_t>(hz * 1.03 / binHz) + 1;
    size_t best = lo;
    for (size_t k = lo; k <= hi; ++k) {
        if (std::abs(spectrum[k]) > std::abs(spectrum[best])) {
            best = k;
        }
    }
    const double a = std::log(std::abs(spectrum[best - 1]) + 1e-30);
    const double b = std::log(std::abs(spectrum[best]) + 1e-30);
    const double c = std::log(std::abs(spectrum[best + 1]) + 1e-30);
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return {(static_cast<double>(best) + shift) * binHz, 20.0 * std::log10(std::abs(spectrum[best]) + 1e-30)};
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
double hzOfKey(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

class InstrumentSoundEndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        const std::string missing = instrument_renders::renderUnavailable();
        ASSERT_TRUE(missing.empty()) << missing;
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        resetAudioState();
        if (gSineTable == nullptr) {
            ASSERT_TRUE(buildSineTable());
        }
        installEditingHooks();
        resetCatalogue();
        gWorkers = 2;
        initNoteGroups();   // as start-up makes them before any Zel
    }
    void TearDown() override {
        resetCatalogue();
        resetAudioState();
        clearZelList();
        resetNoteGroups();
        AnalysisFixture::TearDown();
    }

    // The document's notes rendered offline, first channel, -1..1.
    std::vector<float> render(double seconds) {
        setPlaybackFormat(kRate, 2, 16);
        const auto frames = static_cast<int32_t>(seconds * kRate);
        std::vector<float> left(static_cast<size_t>(frames), 0.0f);
        std::vector<float> right(static_cast<size_t>(frames), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        (void)loadUsedSoundsOfDocument(document);
        EXPECT_TRUE(renderBlock(buffers, 0, frames, 2, nullptr, false, true, document, nullptr, false, 0, 0));
        for (float& v : left) {
            v /= 32767.0f;
        }
        return left;
    }

    // The WAV analysed into a Zel of its own (as zel_file makes it), then
    // added to the user palette as "Add Sample" does: the sound's key.
    EffectKey addSample(const std::string& wave, const char16_t* name) {
        const int32_t row = createZel(nullptr, false, true, false);
        EXPECT_GE(row, 0);
        if (row < 0) {
            return {};
        }
        const int32_t slot = gZelList[row].slot;
        gCurrentTrack = slot;
        gAnalysisPolyphony = 1;
        const std::u16string path = utf8ToUtf16(wave);
        EXPECT_TRUE(startAnalysisRun(path.c_str(), 0.0, false));
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        EXPECT_GT(gTracks[slot].noteLists[0].count, 0u);
        const uint64_t id = addUserSamples(&slot, 1, name);
        EXPECT_NE(id, 0u);
        return id != 0 ? soundKeyOfId(id) : EffectKey{};
    }

    int32_t document = -1;
};

TEST_F(InstrumentSoundEndToEnd, AUsersSamplePlaysAtThePitchOfEveryNoteUsingIt) {
    // The user's WAV: a plucked E3 on the steel-string guitar, 1.5 s.
    instrument_renders::Piece piece(60.0);
    piece.program(0, 25);
    piece.note(0, kSampleKey, 0.0, 1.5, 100);
    const std::string wave = dir.file("pluck.wav");
    ASSERT_TRUE(instrument_renders::renderPiece(piece, wave, true));
    const std::vector<float> original = readWaveChannel(wave);
    ASSERT_GT(original.size(), static_cast<size_t>(kRate));

    // "Add Sample": the WAV zelled, its notes made a cut of the user palette,
    // one sample group, saved to the user's palette folder.
    const EffectKey sound = addSample(wave, u"pluck");
    ASSERT_NE(sound.type, 0);
    char16_t palettePath[kMaxPath];
    ASSERT_TRUE(soundPalettesPath(palettePath, u"#My Samples#.zel"));
    EXPECT_TRUE(fileExists(palettePath));
    // Listed again at the next start.
    ASSERT_TRUE(loadSoundPalettes());
    std::vector<EffectKey> sounds;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound &&
            gCatalogue[i].paletteId == static_cast<uint32_t>(gZelList[findZelByName(u"#My Samples#")].id)) {
            sounds.push_back(gCatalogue[i].key);
        }
    }
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(soundIdOfKey(sounds[0]), soundIdOfKey(sound));

    // The document: a layer set to the sound; notes made on it as MIDI input
    // makes them, and notes carrying it at other pitches.
    const int32_t docRow = createZel(nullptr, true, true, false);
    ASSERT_GE(docRow, 0);
    document = gZelList[docRow].slot;
    gCurrentTrack = document;
    wideCopy(gLayerTypes[38].name, kNameLength, u"Guitar");
    gLayerTypes[38].size = 6;
    ASSERT_TRUE(addLayerOfType(38, false, document, -1, false));
    LayerEntry* layer = layerSlotById(38, document);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(setLayerEffectValue3(layer, sounds[0], false, 100.0f, kUnsetParameterValue, kUnsetParameterValue,
                                     true, false));
    const float keys[] = {45.0f, 52.0f, 57.0f, 64.0f, 69.0f};
    struct Made {
        float start;
        float pitch;
    };
    std::vector<Made> made;
    float start = 0.5f;
    for (float key : keys) {
        uint8_t took = 0;
        const uint32_t n = createInstrumentNote(document, start, 1.0f, 0.0f, key, &took, 38, nullptr, 0,
                                                layer->effects, layer->effectCount, 0, false, nullptr, false);
        ASSERT_NE(n, kNoInstrumentNote);
        // A sample of one pitched note is a one-shot: the key's note takes its pitch.
        EXPECT_EQ(took, 1);
        EXPECT_NEAR(gTracks[document].noteLists[0].notes[n].pitch, kSampleKey, 0.5f);
        made.push_back({start, gTracks[document].noteLists[0].notes[n].pitch});
        start += 2.0f;
    }
    // The sound put on notes of other pitches after they were made.
    for (float key : keys) {
        const uint32_t n = createInstrumentNote(document, start, 1.0f, 0.0f, key, nullptr, 38, nullptr, 0, nullptr, 0,
                                                2, false, nullptr, false);
        NoteRecord& record = gTracks[document].noteLists[0].notes[n];
        const float values[3] = {100.0f, kUnsetParameterValue, kUnsetParameterValue};
        ASSERT_TRUE(setNoteEffectValue(&record, sounds[0], false, values, false, true, -1.0f, -1.0f));
        made.push_back({start, key});
        start += 2.0f;
    }

    const std::vector<float> first = render(start + 0.5);
    const double onset = piece.played()[0].onsetSeconds;
    const auto sampleFrom = static_cast<size_t>((onset + 0.15) * kRate);
    const auto sampleTo = static_cast<size_t>((onset + 0.65) * kRate);
    const double sampleHz = peakNear(original, sampleFrom, sampleTo, hzOfKey(kSampleKey)).hz;
    // The sample's harmonic amplitudes, and its spectral envelope over a band
    // of harmonic numbers (the mean amplitude, the bands below the first
    // harmonic counting as silent).
    std::vector<double> sampleAmplitude(1, 0.0);
    for (int32_t k = 1; sampleHz * (k + 1) < kRate / 2.0 && k <= 60; ++k) {
        sampleAmplitude.push_back(std::pow(10.0, peakNear(original, sampleFrom, sampleTo, sampleHz * k).db / 20.0));
    }
    const auto envelopeDb = [&](double low, double high) {
        double sum = 0.0;
        for (size_t k = 1; k < sampleAmplitude.size(); ++k) {
            const double overlap = std::min(high, k + 0.5) - std::max(low, k - 0.5);
            sum += overlap > 0.0 ? sampleAmplitude[k] * overlap : 0.0;
        }
        return 20.0 * std::log10(sum / (high - low) + 1e-30);
    };
    for (const Made& m : made) {
        SCOPED_TRACE(testing::Message() << "note at " << m.start << " s, pitch " << m.pitch);
        const auto from = static_cast<size_t>((m.start + 0.15) * kRate);
        const auto to = static_cast<size_t>((m.start + 0.65) * kRate);
        // The sample's own tuning moves with it: its fundamental against E3.
        const double expected = hzOfKey(m.pitch) * sampleHz / hzOfKey(kSampleKey);
        const Peak fundamental = peakNear(first, from, to, expected);
        EXPECT_LT(std::fabs(cents(fundamental.hz, hzOfKey(m.pitch))), 5.0 + std::fabs(cents(sampleHz, hzOfKey(kSampleKey))));
        // The note's harmonics keep the sample's levels at their own
        // frequencies: at the sample's pitch its harmonics' levels, at other
        // keys its envelope (the formant stays where it was).
        const double r = fundamental.hz / sampleHz;
        const auto expectedDb = [&](int32_t h) {
            if (std::fabs(r - 1.0) < 0.001) {
                return 20.0 * std::log10(sampleAmplitude[static_cast<size_t>(h)]);
            }
            const double band = envelopeDb((h - 0.5) * r, (h + 0.5) * r);
            return h < 0.5 / r + 0.5 ? std::max(band, 20.0 * std::log10(sampleAmplitude[static_cast<size_t>(h)]))
                                     : band;
        };
        for (int32_t h = 2; h <= 6; ++h) {
            const double rendered = peakNear(first, from, to, fundamental.hz * h).db - fundamental.db;
            const double own = expectedDb(h) - expectedDb(1);
            if (own > -30.0) {
                EXPECT_NEAR(rendered, own, 2.0) << "harmonic " << h;
            }
        }
    }

    // Saved, read back, rendered again: the same samples.
    char16_t documentPath[kMaxPath];
    ASSERT_TRUE(zelsFolderPath(documentPath, u"sounds.zel"));
    ASSERT_TRUE(saveDocumentFile(documentPath, docRow, true, false, false, document, false));
    const int32_t reread = openDocumentFile(documentPath, -1, false, true, false, true, -1, -1, false, false, false,
                                            false);
    ASSERT_GE(reread, 0);
    document = reread;
    const std::vector<float> second = render(start + 0.5);
    ASSERT_EQ(second.size(), first.size());
    double worst = 0.0;
    for (size_t i = 0; i < first.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(first[i] - second[i])));
    }
    EXPECT_LT(worst, 1e-4);
}

// A sample with a resonance: a 200 Hz tone whose harmonics are loudest
// around 1,600 Hz. Played at other keys its loudest harmonic stays near
// 1,600 Hz (not at the eighth harmonic of the new pitch) and the levels
// around it keep the sample's.
TEST_F(InstrumentSoundEndToEnd, ASamplesFormantStaysWhereItWasAtOtherKeys) {
    constexpr double kSampleHz = 200.0;
    constexpr double kFormantHz = 1600.0;
    const auto resonance = [](double hz) { return 0.002 + 0.03 / (1.0 + std::pow((hz - kFormantHz) / 250.0, 2.0)); };
    // The sample's note made directly (a steady tone of 30 harmonics), in a
    // Zel of its own, added as "Add Sample" adds a zelled file.
    const int32_t sampleRow = createZel(nullptr, false, true, false);
    ASSERT_GE(sampleRow, 0);
    const int32_t sampleSlot = gZelList[sampleRow].slot;
    {
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(sampleSlot), 0, 1));
        NoteList& list = gTracks[sampleSlot].noteLists[0];
        NoteRecord& note = list.notes[list.count++];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.0f;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = 1.5f;
        note.frequency = static_cast<float>(kSampleHz);
        note.pitch = 69.0f + 12.0f * std::log2(note.frequency / 440.0f);
        note.level = 1000;
        NoteBody layout{};
        layout.harmonicCount = 30;
        std::fill(layout.layerCounts, layout.layerCounts + 30, uint8_t{1});
        ASSERT_TRUE(note.createBody(0, &layout, sampleSlot, nullptr, 0.0f));
        NoteBody& body = *note.body;
        const int32_t frames = body.frameCount();
        ASSERT_GT(frames, 10);
        for (int32_t i = 0; i < frames; ++i) {
            body.pitchTrack[i] = static_cast<float>(kSampleHz);
            body.formantTrack[i] = static_cast<float>(kSampleHz);
        }
        for (int32_t h = 0; h < 30; ++h) {
            HarmonicArrays& arrays = *body.harmonics[h];
            const double hz = kSampleHz * (h + 1);
            for (int32_t i = 0; i < frames; ++i) {
                arrays.amplitudes[i] = static_cast<uint16_t>(resonance(hz) * 32767.0);
                arrays.pannings[i] = 0;
                arrays.frequencies[i] = static_cast<float>(hz);
                const double phase = std::fmod(2.0 * std::numbers::pi * hz * i * body.framePeriod, 2.0 * std::numbers::pi);
                arrays.phasePairs[i] = packPhasePair(phase, phase);
            }
        }
    }
    const uint64_t id = addUserSamples(&sampleSlot, 1, u"formant");
    ASSERT_NE(id, 0u);
    const EffectKey sound = soundKeyOfId(id);

    const int32_t docRow = createZel(nullptr, true, true, false);
    ASSERT_GE(docRow, 0);
    document = gZelList[docRow].slot;
    gCurrentTrack = document;
    const float sampleKey = 69.0f + 12.0f * std::log2(static_cast<float>(kSampleHz) / 440.0f);
    const float shifts[] = {-7.0f, 7.0f, 12.0f};
    float start = 0.5f;
    for (float shift : shifts) {
        const uint32_t n = createInstrumentNote(document, start, 1.0f, 0.0f, sampleKey + shift, nullptr, 0, nullptr, 0,
                                                nullptr, 0, 2, false, nullptr, false);
        ASSERT_NE(n, kNoInstrumentNote);
        const float values[3] = {100.0f, kUnsetParameterValue, kUnsetParameterValue};
        ASSERT_TRUE(setNoteEffectValue(&gTracks[document].noteLists[0].notes[n], sound, false, values, false, true,
                                       -1.0f, -1.0f));
        start += 2.0f;
    }
    const std::vector<float> out = render(start + 0.5);
    start = 0.5f;
    for (float shift : shifts) {
        SCOPED_TRACE(testing::Message() << "shifted by " << shift);
        const auto from = static_cast<size_t>((start + 0.2) * kRate);
        const auto to = static_cast<size_t>((start + 0.8) * kRate);
        const double f0 = kSampleHz * std::exp2(shift / 12.0);
        int32_t loudest = 1;
        double loudestDb = -1e9;
        std::vector<double> levels(1, 0.0);
        for (int32_t h = 1; h * f0 < 5000.0; ++h) {
            levels.push_back(peakNear(out, from, to, f0 * h).db);
            if (levels.back() > loudestDb) {
                loudestDb = levels.back();
                loudest = h;
            }
        }
        EXPECT_LT(std::fabs(loudest * f0 - kFormantHz), 0.6 * f0) << "loudest harmonic " << loudest;
        // An octave above the resonance the level lies as far below the peak
        // as in the sample.
        const auto above = static_cast<size_t>(std::lround(2.0 * kFormantHz / f0));
        if (above < levels.size()) {
            const double sampleDrop = 20.0 * std::log10(resonance(above * f0) / resonance(kFormantHz));
            EXPECT_NEAR(levels[above] - loudestDb, sampleDrop, 3.0);
        }
        start += 2.0f;
    }
}

// The built-in sounds of the palettes the build makes: a piano layer played
// from an input gets "Piano", its notes sound at their keys.
TEST_F(InstrumentSoundEndToEnd, APianoLayerPlaysThePalettesPianoAtEachKey) {
    char16_t installed[kMaxPath];
    ASSERT_TRUE(resourcePath(installed, u"Sound Palettes/#Virtual Instruments#.zel"));
    ASSERT_TRUE(fileExists(installed)) << "the sound_palettes target makes the palettes";
    ASSERT_TRUE(loadSoundPalettes());
    const int32_t docRow = createZel(nullptr, true, true, false);
    ASSERT_GE(docRow, 0);
    document = gZelList[docRow].slot;
    gCurrentTrack = document;
    wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    gLayerTypes[3].size = 6;
    ASSERT_TRUE(addLayerOfType(3, false, document, -1, false));
    LayerEntry* layer = layerSlotById(3, document);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layerHasInstrumentSound(layer, true));
    ASSERT_EQ(layer->effectCount, 1);
    const CatalogueEntry* piano = findCatalogueEntry(layer->effects[0].key);
    ASSERT_NE(piano, nullptr);
    EXPECT_EQ(std::u16string(piano->name), u"Piano");
    const float keys[] = {40.0f, 57.0f, 69.0f, 81.0f};
    float start = 0.5f;
    for (float key : keys) {
        uint8_t took = 0;
        const uint32_t n = createInstrumentNote(document, start, 1.0f, 0.0f, key, &took, 3, nullptr, 0,
                                                layer->effects, layer->effectCount, 0, false, nullptr, false);
        ASSERT_NE(n, kNoInstrumentNote);
        EXPECT_EQ(took, 0);
        start += 2.0f;
    }
    const std::vector<float> out = render(start + 0.5);
    start = 0.5f;
    for (float key : keys) {
        SCOPED_TRACE(key);
        const auto from = static_cast<size_t>((start + 0.1) * kRate);
        const auto to = static_cast<size_t>((start + 0.6) * kRate);
        const Peak fundamental = peakNear(out, from, to, hzOfKey(key));
        EXPECT_LT(std::fabs(cents(fundamental.hz, hzOfKey(key))), 5.0);
        // Clearly sounding: far above the silence between the notes.
        const Peak gap = peakNear(out, from + static_cast<size_t>(1.3 * kRate), to + static_cast<size_t>(1.3 * kRate),
                                  hzOfKey(key));
        EXPECT_GT(fundamental.db, gap.db + 20.0);
        start += 2.0f;
    }
}

}  // namespace
