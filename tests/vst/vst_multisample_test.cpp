// The sine instrument rendered for three keys, analysed like a dropped file
// and imported as a multi-sampled sound of the palette named after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>

#include "analysis/analysis.h"
#include "audio/audio.h"
#include "document/layers.h"
#include "document/phase_integration.h"
#include "editing/effect_application.h"
#include "analysis/analysis_pool.h"
#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "editing/vst_import.h"
#include "editing/vsthost.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

// A copy of the sine bundle named TestSine (its palette is "#TestSine#").
std::string sineBundleNamed(const TempDir& dir) {
    // The folder and the module are both renamed, because a bundle is accepted only if its module
    // bears the same name. The copy lies in the test's temporary folder and goes with it.
    const std::filesystem::path bundle = std::filesystem::path(dir.path()) / "TestSine.vst3";
    std::filesystem::create_directories(bundle / "Contents/x86_64-linux");
    std::filesystem::copy_file(std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3/Contents/x86_64-linux/Test_sine.so",
                               bundle / "Contents/x86_64-linux/TestSine.so");
    return bundle.string();
}

// Gives one pitch for each group, in the order of the list, taken from the first member that is a
// note.
std::vector<float> groupPitches(int32_t slot) {
    std::vector<float> pitches;
    const TrackRecord& track = gTracks[slot];
    for (const AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            // Nested entries are not note indices, and an index at or beyond the count has no note
            // behind it. A group with neither kind of usable member adds nothing, so a result that
            // is too short points to such a group.
            if (!isNestedGroupEntry(g->members[m]) && g->members[m] < track.noteLists[0].count) {
                pitches.push_back(track.noteLists[0].notes[g->members[m]].pitch);
                break;
            }
        }
    }
    return pitches;
}

// Runs the real import, analysis and palette code on a clean Zel list and track store. The hook
// notes the path of the render, and analyseRender then does by hand what opening the file would
// have started.
class VstMultiSample : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        installEditingHooks();
        installAnalysisDocumentHooks();
        setBlockAnalyser(nullptr);
        // A fixed number of threads keeps the analysis independent of the machine.
        gAnalysisHooks.analysisThreadCount = [](bool, bool, bool) { return int32_t{2}; };
        resetAnalysisState();
        clearZelList();
        resetTrackStore();
        gVstImportHooks.openRenderFile = [](const char16_t* path) {
            rendered = path;
            return true;
        };
    }
    void TearDown() override {
        closeVstInstrument();
        gVstImportHooks = VstImportHooks{};
        // The palettes the imports saved: each test starts without them.
        for (int32_t r = 0; r < gZelCount; ++r) {
            // The paths are known only from the list, so the files have to be deleted before the
            // list is cleared.
            if (compareNoCase(gZelList[r].name, u"#TestSine#") == 0) {
                (void)deleteFile(gZelList[r].path);
            }
        }
        resetAnalysisState();
        clearZelList();
        resetTrackStore();
    }
    // What the separation does with a dropped render: a Zel of its own,
    // analysed as single notes.
    int32_t analyseRender() {
        const int32_t row = createZel(nullptr, false, true, false);
        EXPECT_GE(row, 0);
        // importMultiSampleRender is given just the row, so it needs this path to read the keys
        // and names from it.
        wideCopy(gZelList[row].sourceFile, kMaxPath, rendered.c_str());
        gCurrentTrack = gZelList[row].slot;
        gAnalysisPolyphony = 1;
        EXPECT_TRUE(startAnalysisRun(rendered.c_str(), 0.0, false));
        // The analysis runs on its own threads. Returning before it has ended would hand the
        // caller a row whose notes are still being written.
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        return row;
    }
    TempDir dir;
    static inline std::u16string rendered;
};

TEST_F(VstMultiSample, ThreeKeysBecomeThreeTunedGroupsOfThePalettesCut) {
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(sineBundleNamed(dir)).c_str()));
    std::u16string name = u"TestSine";
    // Keys 48 to 72 in steps of 12 are 48, 60 and 72.
    ASSERT_TRUE(importVstInstrument(&name, 48, 72, 12, 1));
    // The wave is finished by now, so the analysis needs no instrument.
    closeVstInstrument();
    ASSERT_TRUE(isVstRenderFile(rendered.c_str()));
    const int32_t row = analyseRender();
    ASSERT_GT(gTracks[gZelList[row].slot].noteLists[0].count, 0u);

    ASSERT_TRUE(importMultiSampleRender(row));
    // The render's wave and Zel are gone; the palette is left.
    EXPECT_FALSE(fileExists(rendered.c_str()));
    for (int32_t r = 0; r < gZelCount; ++r) {
        // No row may still point to the deleted wave.
        EXPECT_NE(std::u16string(gZelList[r].sourceFile), rendered);
    }
    const int32_t palette = findZelByName(u"#TestSine#");
    ASSERT_GE(palette, 0);
    EXPECT_EQ(findZelByName(gZelList[palette].name), palette);
    const int32_t cut = findZelCutByName(palette, u"TestSine");
    ASSERT_GE(cut, 0);
    // The slot is used as an index into the tracks next, so a cut without one must stop the test.
    const int32_t slot = gZelList[palette].cuts[cut].slot;
    ASSERT_GE(slot, 0);
    // Exact values in ascending order: the notes are tuned to the whole keys of the render, not
    // left at their measured pitches.
    EXPECT_EQ(groupPitches(slot), (std::vector<float>{48.0f, 60.0f, 72.0f}));
    int32_t sounds = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && compareNoCase(gCatalogue[i].name, u"TestSine") == 0) {
            ++sounds;
        }
    }
    // The three groups belong to one sound, so the catalogue must not list one per key.
    EXPECT_EQ(sounds, 1);
}

// The peak near hz in x[from, to): its frequency and its level in dB.
struct Peak {
    double hz;
    // Not divided by the length of the stretch, so it has a meaning just as a difference between
    // peaks measured over equally many samples.
    double db;
};
Peak peakNear(const std::vector<float>& x, size_t from, size_t to, double hz) {
    const size_t n = to - from;
    auto level = [&](double f) {
        std::complex<double> sum;
        for (size_t k = 0; k < n; ++k) {
            // The Hann window lowers the side lobes, which the search below could otherwise take
            // for the peak.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / static_cast<double>(n));
            sum += w * x[from + k] * std::polar(1.0, -2 * M_PI * f * static_cast<double>(k) / 44100.0);
        }
        return std::abs(sum);
    };
    // A golden-section search for the peak within 3 % of hz.
    double lo = hz * 0.97;
    double hi = hz * 1.03;
    double best = hz;
    // Each step keeps 0.618 of the range. After 30 steps about 5e-7 of it is left, which for 440
    // Hz is some 0.00001 Hz. The search expects a single peak in the range and would settle on any
    // one of several.
    for (int step = 0; step < 30; ++step) {
        const double a = hi - (hi - lo) * 0.618;
        const double b = lo + (hi - lo) * 0.618;
        if (level(a) > level(b)) {
            hi = b;
            best = a;
        } else {
            lo = a;
            best = b;
        }
    }
    // The small addend keeps the logarithm finite for complete silence.
    return {best, 20.0 * std::log10(level(best) + 1e-30)};
}

// Equal temperament with key 69 at 440 Hz: key 57 gives 220 Hz and key 60 about 261.6 Hz.
double hzOfKey(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

// Follows the sound all the way: render, analysis, palette, a layer that uses it, and the final
// mix. The pitch is then measured in the samples that come out.
TEST_F(VstMultiSample, TheImportedSoundPlaysEachNoteAtItsPitchWithTheInstrumentsPartials) {
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(sineBundleNamed(dir)).c_str()));
    std::u16string name = u"TestSine";
    ASSERT_TRUE(importVstInstrument(&name, 48, 72, 12, 1));
    closeVstInstrument();
    ASSERT_TRUE(importMultiSampleRender(analyseRender()));
    EffectKey sound{};
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && compareNoCase(gCatalogue[i].name, u"TestSine") == 0) {
            // The key is looked up by the cut's name, since the import returns no key.
            sound = gCatalogue[i].key;
        }
    }
    ASSERT_EQ(sound.type, kEffectTypeSound);

    // A layer set to the sound and notes on it at the rendered keys and between them.
    resetAudioState();
    ASSERT_TRUE(buildSineTable());
    const int32_t docRow = createZel(nullptr, true, true, false);
    ASSERT_GE(docRow, 0);
    const int32_t document = gZelList[docRow].slot;
    gCurrentTrack = document;
    // The layer type is filled in by hand, so the test depends on no stored layer settings.
    wideCopy(gLayerTypes[38].name, kNameLength, u"Synth");
    gLayerTypes[38].size = 6;
    ASSERT_TRUE(addLayerOfType(38, false, document, -1, false));
    LayerEntry* layer = layerSlotById(38, document);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(setLayerEffectValue3(layer, sound, false, 100.0f, kUnsetParameterValue, kUnsetParameterValue, true,
                                     false));
    // 60 and 72 were rendered. 55, 64 and 67 lie between rendered keys and have to be transposed
    // from a neighbour.
    const float keys[] = {55.0f, 60.0f, 64.0f, 67.0f, 72.0f};
    float start = 0.5f;
    for (float key : keys) {
        const uint32_t n = createInstrumentNote(document, start, 1.0f, 0.0f, key, nullptr, 38, nullptr, 0,
                                                layer->effects, layer->effectCount, 0, false, nullptr, false);
        ASSERT_NE(n, kNoInstrumentNote);
        // The notes start 2 s apart and sound for 1 s, so none of them reaches the stretch where
        // the next is measured.
        start += 2.0f;
    }
    setPlaybackFormat(44100, 2, 16);
    // After five notes start is 10.5 s, which gives 11 s or 485,100 frames.
    const auto frames = static_cast<int32_t>((start + 0.5f) * 44100);
    std::vector<float> left(static_cast<size_t>(frames), 0.0f);
    std::vector<float> right(static_cast<size_t>(frames), 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    (void)loadUsedSoundsOfDocument(document);
    ASSERT_TRUE(renderBlock(buffers, 0, frames, 2, nullptr, false, true, document, nullptr, false, 0, 0));
    start = 0.5f;
    for (float key : keys) {
        SCOPED_TRACE(key);
        // The stretch from 0.2 to 0.7 s after the start leaves out the attack and ends before the
        // note does.
        const auto from = static_cast<size_t>((start + 0.2f) * 44100);
        const auto to = static_cast<size_t>((start + 0.7f) * 44100);
        const Peak fundamental = peakNear(left, from, to, hzOfKey(key));
        // The distance in cents, of which 1200 make an octave. The limit of 5 is a twentieth of a
        // semitone.
        EXPECT_LT(std::fabs(1200.0 * std::log2(fundamental.hz / hzOfKey(key))), 5.0);
        // At a rendered key, the instrument's partials: 1/2 and 1/4 of the
        // fundamental (between the keys a sample keeps its spectral envelope).
        if (static_cast<int32_t>(key) % 12 == 0) {
            // The partials are sought at multiples of the measured fundamental, so a small
            // detuning moves the search along with them. The instrument's levels of 0.4, 0.2 and
            // 0.1 give -6.02 and -12.04 dB.
            EXPECT_NEAR(peakNear(left, from, to, 2 * fundamental.hz).db - fundamental.db, -6.02, 1.5);
            EXPECT_NEAR(peakNear(left, from, to, 3 * fundamental.hz).db - fundamental.db, -12.04, 1.5);
        }
        start += 2.0f;
    }
    resetAudioState();
}

TEST_F(VstMultiSample, ImportingTheSameKeysAgainAddsNoGroup) {
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(sineBundleNamed(dir)).c_str()));
    std::u16string name = u"TestSine";
    ASSERT_TRUE(importVstInstrument(&name, 48, 60, 12, 1));
    // The next import overwrites the recorded path. Both waves stay, because the last key is part
    // of the file name: 60 in the first, 72 in the second.
    const std::u16string first = rendered;
    // A second render of a wider range: only key 72 is new.
    ASSERT_TRUE(importVstInstrument(&name, 48, 72, 12, 1));
    const std::u16string second = rendered;
    closeVstInstrument();
    // analyseRender works on the path stored here, so it is set before each of the two imports.
    rendered = first;
    ASSERT_TRUE(importMultiSampleRender(analyseRender()));
    rendered = second;
    ASSERT_TRUE(importMultiSampleRender(analyseRender()));
    const int32_t palette = findZelByName(u"#TestSine#");
    ASSERT_GE(palette, 0);
    const int32_t cut = findZelCutByName(palette, u"TestSine");
    ASSERT_GE(cut, 0);
    std::vector<float> pitches = groupPitches(gZelList[palette].cuts[cut].slot);
    // Sorted, because this test is about which groups exist and not about their order.
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches, (std::vector<float>{48.0f, 60.0f, 72.0f}));
}

// Layers of two harmonics over 10 frames; amplitudes per harmonic and layer.
bool giveLayers(NoteRecord& note, int32_t slot, const std::vector<std::vector<uint16_t>>& levels) {
    NoteBody layout{};
    // The layout has to be complete before the body is made, since it decides how many harmonics
    // and layers get memory.
    layout.harmonicCount = static_cast<uint8_t>(levels.size());
    for (size_t h = 0; h < levels.size(); ++h) {
        layout.layerCounts[h] = static_cast<uint8_t>(levels[h].size());
    }
    if (!note.createBody(0, &layout, slot, nullptr, 0.01f)) {
        return false;
    }
    NoteBody& body = *note.body;
    const int32_t frames = body.frameCount();
    for (size_t h = 0; h < levels.size(); ++h) {
        for (size_t k = 0; k < levels[h].size(); ++k) {
            // The layers of a harmonic lie one after the other, frameCount() values each, so layer
            // k starts at k x frames. Each layer gets one constant level.
            std::fill_n(body.harmonics[h]->amplitudes + static_cast<int64_t>(k) * frames, frames, levels[h][k]);
        }
    }
    return true;
}

// The first note's levels add up to 20,000 over two harmonics, a mean of 10,000, and -50 dB of
// that is about 31.6. 40 stays and 30 goes. The second harmonic starts with 30 and so loses both
// its layers.
TEST_F(VstMultiSample, TrimmingAtMinusFiftyDecibelsDropsLayersFromTheFirstQuietOne) {
    const int32_t row = createZel(nullptr, false, true, false);
    ASSERT_GE(row, 0);
    const int32_t slot = gZelList[row].slot;
    NoteGroupNode* set = nullptr;
    {
        TrackDataLock lock;
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 2));
        NoteList& list = gTracks[slot].noteLists[0];
        for (int32_t i = 0; i < 2; ++i) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.0f;
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = 0.1f;
            note.frequency = 220.0f;
            // The loudest frame's mean over the harmonics is 10,000: the
            // threshold lies at about 31.6.
            ASSERT_TRUE(i == 0 ? giveLayers(note, slot, {{19900, 40, 30}, {30, 0}})
                               : giveLayers(note, slot, {{20}}));
            ++list.count;
        }
        // The set names its notes by slot and index, so both notes must be in the list before they
        // are added.
        set = appendNoteGroup(static_cast<int16_t>(slot), 2, false);
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(addNoteToGroup(set, static_cast<uint16_t>(slot), 0, true, nullptr));
        ASSERT_TRUE(addNoteToGroup(set, static_cast<uint16_t>(slot), 1, true, nullptr));
    }
    // Called after the block above has released the track lock.
    trimQuietLayers(set, -50.0);
    const NoteList& list = gTracks[slot].noteLists[0];
    // The second note's level of 20 is below the limit taken from the louder note. Measured
    // against itself it would have stayed, so the limit holds for the whole set.
    ASSERT_EQ(list.count, 1u);   // the quiet note is gone
    const NoteBody& body = *list.notes[0].body;
    ASSERT_EQ(body.harmonicCount, 1);
    EXPECT_EQ(body.layerCounts[0], 2);
    // Index frameCount() is the first frame of the second layer.
    EXPECT_EQ(body.harmonics[0]->amplitudes[body.frameCount()], 40);
    (void)deleteNoteGroup(static_cast<int32_t>(set->groupKey));
}

TEST_F(VstMultiSample, APaletteThatCannotBeMadeKeepsTheRenderZelAndItsWave) {
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(sineBundleNamed(dir)).c_str()));
    std::u16string name = u"TestSine";
    ASSERT_TRUE(importVstInstrument(&name, 60, 60, 1, 1));
    closeVstInstrument();
    // Has to come before the refusal below, because the analysis makes a Zel itself.
    const int32_t row = analyseRender();
    // No new Zel can be made now.
    gZelAudioHooks.refuseWhileBusy = [](int32_t) { return true; };
    const bool imported = importMultiSampleRender(row);
    // Restored before the first check. TearDown does not reset this hook, and a refusal left in
    // place would reach the following tests.
    gZelAudioHooks.refuseWhileBusy = nullptr;
    EXPECT_FALSE(imported);
    EXPECT_LT(findZelByName(u"#TestSine#"), 0);
    EXPECT_TRUE(fileExists(rendered.c_str()));
    // Guards the index below, and shows that the row was not removed.
    ASSERT_LT(row, gZelCount);
    EXPECT_EQ(std::u16string(gZelList[row].sourceFile), rendered);
    (void)deleteFile(rendered.c_str());
}

TEST_F(VstMultiSample, ADotInThePlugInsNameIsCleanedOutOfTheRenderName) {
    const std::filesystem::path bundle = std::filesystem::path(dir.path()) / "My.Synth.vst3";
    std::filesystem::create_directories(bundle / "Contents/x86_64-linux");
    std::filesystem::copy_file(std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3/Contents/x86_64-linux/Test_sine.so",
                               bundle / "Contents/x86_64-linux/My.Synth.so");
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(bundle.string()).c_str()));
    // Dots separate the fields of a render name. Left in place, this one would split the plug-in's
    // name in two and the name would no longer parse.
    EXPECT_EQ(std::u16string(gVstInstrumentFileName), u"MySynth");
    std::u16string name = u"Lead";
    ASSERT_TRUE(importVstInstrument(&name, 60, 60, 1, 1));
    char16_t palette[kVstNameCapacity];
    ASSERT_TRUE(parseVstRenderName(rendered.c_str(), palette, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::u16string(palette), u"#MySynth#");
    (void)deleteFile(rendered.c_str());
}

TEST_F(VstMultiSample, ASlotOfDrumLikeNotesJoinsNothingAndStillBecomesAGroup) {
    int32_t blocks = 0;
    (void)renderSlotLength(&blocks);
    // No such wave is written. The import gets its keys and names from this path and its sound
    // from the notes below.
    const std::u16string source =
        utf8ToUtf16(dir.path()) + formatWideString(u"/#Drums#.Kit.60.60.1.%d.0.wav", blocks);
    const int32_t row = createZel(nullptr, false, true, false);
    ASSERT_GE(row, 0);
    wideCopy(gZelList[row].sourceFile, kMaxPath, source.c_str());
    const int32_t slot = gZelList[row].slot;
    {
        TrackDataLock lock;
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 2));
        NoteList& list = gTracks[slot].noteLists[0];
        for (int32_t i = 0; i < 2; ++i) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            // The hits start at 0.2 and 0.8 s and last 0.3 s, so both lie in the first slot, which
            // is at least 3 s long.
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.2f + 0.6f * static_cast<float>(i);
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.3f;
            // Far from key 60, which is about 261.6 Hz. The pitch of 60 expected below must
            // therefore come from the key in the name.
            note.frequency = 100.0f;
            ASSERT_TRUE(giveLayers(note, slot, {{20000}}));
            note.body->flags |= kBodyFlagSingleValue;
            ++list.count;
        }
    }
    ASSERT_TRUE(importMultiSampleRender(row));
    const int32_t palette = findZelByName(u"#Drums#");
    ASSERT_GE(palette, 0);
    const int32_t cut = findZelCutByName(palette, u"Kit");
    ASSERT_GE(cut, 0);
    const TrackRecord& track = gTracks[gZelList[palette].cuts[cut].slot];
    // Checked before the next lines follow the pointer.
    ASSERT_NE(track.audioGroups, nullptr);
    EXPECT_EQ(track.audioGroups->next, nullptr);
    EXPECT_EQ(track.audioGroups->memberCount, 2u);   // both hits, not joined
    EXPECT_EQ(groupPitches(gZelList[palette].cuts[cut].slot), (std::vector<float>{60.0f}));
    (void)deleteFile(gZelList[palette].path);
}

TEST_F(VstMultiSample, ARenderNameThatDoesNotParseLeavesAnOrdinaryZel) {
    const int32_t row = createZel(nullptr, false, true, false);
    ASSERT_GE(row, 0);
    wideCopy(gZelList[row].sourceFile, kMaxPath, u"/d/song.wav");
    const int32_t count = gZelCount;
    // The name has too few fields. The two calls after it pass a row before the first and one just
    // past the last, which must be refused before the list is indexed.
    EXPECT_FALSE(importMultiSampleRender(row));
    EXPECT_FALSE(importMultiSampleRender(-1));
    EXPECT_FALSE(importMultiSampleRender(gZelCount));
    // None of the three refusals may add or remove a Zel.
    EXPECT_EQ(gZelCount, count);
}

}  // namespace
