// A sample of the user's own plays in a document: a plucked E3 (a real
// instrument rendered by fluidsynth) analysed into a cut of "#My Samples#"
// as "Add Sample" makes it, saved, listed as a sound; a layer takes it, notes
// are made on it as MIDI input makes them and carry it at other pitches, and
// the offline render sounds each at its pitch with the sample's timbre; the
// document saved and read back renders the same samples.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "analysis_test_support.h"
#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/phase_integration.h"
#include "document/document_file.h"
#include "document/layers.h"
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
    }
    void TearDown() override {
        resetCatalogue();
        resetAudioState();
        clearZelList();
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

    // "Add Sample": the WAV analysed into a new cut of the user palette, one
    // sample group, saved to the user's palette folder.
    const int32_t palette = createZel(nullptr, false, true, false);
    ASSERT_GE(palette, 0);
    wideCopy(gZelList[palette].name, kNameLength, kUserSamplePaletteName);
    int32_t cutIndex = -1;
    addZelCut(palette, u"pluck", false, &cutIndex, false, false);
    ASSERT_GE(cutIndex, 0);
    const int32_t sampleSlot = gZelList[palette].cuts[cutIndex].slot;
    gCurrentTrack = sampleSlot;
    gAnalysisPolyphony = 1;
    ASSERT_TRUE(startAnalysisRun(dir.wideFile("pluck.wav").c_str(), 0.0, false));
    ASSERT_TRUE(waitForAnalysisRunEnd(600000));
    const NoteList& samples = gTracks[sampleSlot].noteLists[0];
    ASSERT_GT(samples.count, 0u);
    clearAllAudioGroups(gTracks[sampleSlot]);
    {
        auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
        group->id = 1;
        group->members = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * samples.count));
        for (uint32_t i = 0; i < samples.count; ++i) {
            group->members[group->memberCount++] = i;
            samples.notes[i].audioGroupId = 1;
            samples.notes[i].audioGroup = group;
        }
        gTracks[sampleSlot].audioGroups = group;
    }
    (void)orderSoundGroups(palette, cutIndex);
    char16_t palettePath[kMaxPath];
    ASSERT_TRUE(soundPalettesPath(palettePath, u"#My Samples#.zel"));
    ASSERT_TRUE(saveDocumentFile(palettePath, palette, true, false, false, gZelList[palette].slot, false));
    const uint64_t soundId = gZelList[palette].cuts[cutIndex].cutValue;
    ASSERT_NE(soundId, 0u);
    ASSERT_TRUE(loadSoundPalettes());
    std::vector<EffectKey> sounds;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound &&
            gCatalogue[i].paletteId == static_cast<uint32_t>(gZelList[palette].id)) {
            sounds.push_back(gCatalogue[i].key);
        }
    }
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(soundIdOfKey(sounds[0]), soundId);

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
    for (const Made& m : made) {
        SCOPED_TRACE(testing::Message() << "note at " << m.start << " s, pitch " << m.pitch);
        const auto from = static_cast<size_t>((m.start + 0.15) * kRate);
        const auto to = static_cast<size_t>((m.start + 0.65) * kRate);
        // The sample's own tuning moves with it: its fundamental against E3.
        const double expected = hzOfKey(m.pitch) * sampleHz / hzOfKey(kSampleKey);
        const Peak fundamental = peakNear(first, from, to, expected);
        EXPECT_LT(std::fabs(cents(fundamental.hz, hzOfKey(m.pitch))), 5.0 + std::fabs(cents(sampleHz, hzOfKey(kSampleKey))));
        const Peak sampleFundamental = peakNear(original, sampleFrom, sampleTo, sampleHz);
        for (int32_t h = 2; h <= 6; ++h) {
            const double rendered = peakNear(first, from, to, fundamental.hz * h).db - fundamental.db;
            const double own = peakNear(original, sampleFrom, sampleTo, sampleHz * h).db - sampleFundamental.db;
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
