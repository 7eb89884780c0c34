// The sine instrument rendered for three keys, analysed like a dropped file
// and imported as a multi-sampled sound of the palette named after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/analysis.h"
#include "analysis/analysis_pool.h"
#include "document/audio_groups.h"
#include "document/track_store.h"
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
    const std::filesystem::path bundle = std::filesystem::path(dir.path()) / "TestSine.vst3";
    std::filesystem::create_directories(bundle / "Contents/x86_64-linux");
    std::filesystem::copy_file(std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3/Contents/x86_64-linux/Test_sine.so",
                               bundle / "Contents/x86_64-linux/TestSine.so");
    return bundle.string();
}

std::vector<float> groupPitches(int32_t slot) {
    std::vector<float> pitches;
    const TrackRecord& track = gTracks[slot];
    for (const AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            if (!isNestedGroupEntry(g->members[m]) && g->members[m] < track.noteLists[0].count) {
                pitches.push_back(track.noteLists[0].notes[g->members[m]].pitch);
                break;
            }
        }
    }
    return pitches;
}

class VstMultiSample : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        installEditingHooks();
        installAnalysisDocumentHooks();
        setBlockAnalyser(nullptr);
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
        resetAnalysisState();
        clearZelList();
        resetTrackStore();
    }
    // What the separation does with a dropped render: a Zel of its own,
    // analysed as single notes.
    int32_t analyseRender() {
        const int32_t row = createZel(nullptr, false, true, false);
        EXPECT_GE(row, 0);
        wideCopy(gZelList[row].sourceFile, kMaxPath, rendered.c_str());
        gCurrentTrack = gZelList[row].slot;
        gAnalysisPolyphony = 1;
        EXPECT_TRUE(startAnalysisRun(rendered.c_str(), 0.0, false));
        EXPECT_TRUE(waitForAnalysisRunEnd(600000));
        return row;
    }
    TempDir dir;
    static inline std::u16string rendered;
};

TEST_F(VstMultiSample, ThreeKeysBecomeThreeTunedGroupsOfThePalettesCut) {
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(sineBundleNamed(dir)).c_str()));
    std::u16string name = u"TestSine";
    ASSERT_TRUE(importVstInstrument(&name, 48, 72, 12, 1));
    closeVstInstrument();
    ASSERT_TRUE(isVstRenderFile(rendered.c_str()));
    const int32_t row = analyseRender();
    ASSERT_GT(gTracks[gZelList[row].slot].noteLists[0].count, 0u);

    ASSERT_TRUE(importMultiSampleRender(row));
    // The render's wave and Zel are gone; the palette is left.
    EXPECT_FALSE(fileExists(rendered.c_str()));
    for (int32_t r = 0; r < gZelCount; ++r) {
        EXPECT_NE(std::u16string(gZelList[r].sourceFile), rendered);
    }
    const int32_t palette = findZelByName(u"#TestSine#");
    ASSERT_GE(palette, 0);
    EXPECT_EQ(findZelByName(gZelList[palette].name), palette);
    const int32_t cut = findZelCutByName(palette, u"TestSine");
    ASSERT_GE(cut, 0);
    const int32_t slot = gZelList[palette].cuts[cut].slot;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(groupPitches(slot), (std::vector<float>{48.0f, 60.0f, 72.0f}));
    int32_t sounds = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && compareNoCase(gCatalogue[i].name, u"TestSine") == 0) {
            ++sounds;
        }
    }
    EXPECT_EQ(sounds, 1);
}

TEST_F(VstMultiSample, ARenderNameThatDoesNotParseLeavesAnOrdinaryZel) {
    const int32_t row = createZel(nullptr, false, true, false);
    ASSERT_GE(row, 0);
    wideCopy(gZelList[row].sourceFile, kMaxPath, u"/d/song.wav");
    const int32_t count = gZelCount;
    EXPECT_FALSE(importMultiSampleRender(row));
    EXPECT_FALSE(importMultiSampleRender(-1));
    EXPECT_FALSE(importMultiSampleRender(gZelCount));
    EXPECT_EQ(gZelCount, count);
}

}  // namespace
