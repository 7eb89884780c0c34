// Layer look-ups with the type table as fallback, level and pan factors,
// random colours, layer selection and the metronome record.
#include <cmath>
#include <string>
#include <vector>

#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "zel_list_fixture.h"

namespace {

// Checks how a layer's size, colour, name and flags are found, how level and pan become linear
// factors, and how clicks and resets change layer flags. The helper adds layers to a new track and
// colours their entries in the global type table, so a test can change either the record or the
// type and see which one a look-up returns. Tests that pretend a recording is running through
// gInputRecordingTrack set it back to -1 before they end.
class LayerLookups : public ZelListTest {
protected:
    int32_t trackWithLayers(std::initializer_list<uint16_t> types) {
        const int32_t t = addTrack();
        for (uint16_t type : types) {
            std::u16string name = u"Type " + std::u16string(1, static_cast<char16_t>(u'A' + type % 26));
            addNamedLayer(t, type, name.c_str());
            // Goes into the type table once the layer has been added, not into its record: type 5
            // gets 0x010203 * 6 = 0x060C12.
            gLayerTypes[type].colour = 0x010203 * (type + 1);
        }
        return t;
    }
};

TEST_F(LayerLookups, GainFactorsFollowTheQuarterDecibelTable) {
    struct Case {
        const char* name;
        int32_t level;   // 1/128 dB
        float factor;
        float tolerance;
    };
    // The level / 128 is taken to the nearest quarter decibel and then to 10^(dB / 20): -771 is
    // -6.02 dB and goes up to -6.0, -3839 is -29.99 dB and goes down to -30.0, while -3840 itself
    // is already silent.
    const Case cases[] = {
        {"0 dB is exactly 1", 0, 1.0f, 0.0f},
        {"just above -30 dB", -3839, 0.0316228f, 1e-6f},
        {"-30 dB and below are silent", -3840, 0.0f, 0.0f},
        {"-6.02 dB uses the -6.0 dB step", -771, 0.5011872f, 1e-6f},
        {"+100 dB", 12800, 100000.0f, 1.0f},
        {"above +100 dB is clamped", 20000, 100000.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(layerGainFactor(c.level), c.factor, c.tolerance);
    }
    // Loudness is 2^(dB / 10), so -1280 / 128 = -10 dB gives 0.5, where the gain factor would be
    // about 0.316.
    EXPECT_NEAR(layerLoudnessFactor(-1280), 0.5f, 1e-6f);   // -10 dB is half as loud
}

TEST_F(LayerLookups, StereoPanGainsSplitTwoBetweenTheSides) {
    struct Case {
        int16_t pan;
        int32_t channels;
        float left;
        float right;
    };
    // Left is 1 - pan / 32767 and right is 1 + pan / 32767; 16383 gives 0.50002 and 1.49998, hence
    // the tolerance below.
    const Case cases[] = {
        {0, 2, 1.0f, 1.0f}, {-32767, 2, 2.0f, 0.0f}, {32767, 2, 0.0f, 2.0f}, {16383, 2, 0.5f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        float left = -1.0f;
        float right = -1.0f;
        stereoPanGains(&left, &right, c.pan, c.channels);
        EXPECT_NEAR(left, c.left, 1e-4f);
        EXPECT_NEAR(right, c.right, 1e-4f);
    }
    float left = -1.0f;
    // With one channel the right value is not written, so this odd start value must survive; left
    // becomes 1 even at full right pan.
    float right = -7.0f;
    stereoPanGains(&left, &right, 32767, 1);
    EXPECT_EQ(left, 1.0f);
    EXPECT_EQ(right, -7.0f);
}

TEST_F(LayerLookups, RandomColoursAreNeverDark) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        seedRandom(seed);
        for (int32_t i = 0; i < 200; ++i) {
            const int32_t colour = randomLayerColour();
            const int32_t sum = (colour & 0xFF) + ((colour >> 8) & 0xFF) + ((colour >> 16) & 0xFF);
            // The three channels together must reach 256 out of 765, so a grey of 85, 85, 85 (sum
            // 255) would just fail.
            ASSERT_GE(sum, 256) << seed;
            ASSERT_EQ(colour & ~0xFFFFFF, 0);
        }
    }
}

TEST_F(LayerLookups, PropertiesFallBackToTheLayerType) {
    // Type 5 has both a record and a table entry and type 9 gets a table entry alone; 700 and 701
    // are given neither and show the defaults, size 6 and colour 0.
    const int32_t t = trackWithLayers({0, 5});
    wideCopy(gLayerTypes[9].name, kNameLength, u"Strings");
    gLayerTypes[9].size = 12;
    gLayerTypes[9].colour = 0x445566;
    gLayerTypes[9].flags = 0x10000;
    gTracks[t].layers[1].size = 30;
    EXPECT_EQ(layerSize(5), 30);
    EXPECT_EQ(layerSize(9), 12);
    EXPECT_EQ(layerSize(700), 6);
    EXPECT_EQ(layerColour(9), 0x445566);
    EXPECT_EQ(layerColour(701), 0);
    EXPECT_EQ(layerFlags(9, -1), 0x10000);
    EXPECT_EQ(std::u16string(layerName(9, t)), u"Strings");
    // 0xffff finds only a record with that id, but falls back to type 0.
    EXPECT_EQ(std::u16string(layerName(kNoLayerType, t)), std::u16string(gLayerTypes[0].name));
    // Renaming the record of type 0 proves that the fallback for 0xffff reads the type table and
    // not that record; only the look-up by index sees the new name.
    wideCopy(gTracks[t].layers[0].name, kNameLength, u"Renamed");
    EXPECT_EQ(std::u16string(layerName(kNoLayerType, t)), std::u16string(gLayerTypes[0].name));
    EXPECT_EQ(std::u16string(layerNameAt(0, t)), u"Renamed");
    EXPECT_EQ(layerTypeColourAt(1, t), gLayerTypes[5].colour);
}

TEST_F(LayerLookups, SelectedLayersGiveTheirMeanColour) {
    const int32_t t = trackWithLayers({1, 2, 3});
    // With no layer selected the result is white, not black.
    EXPECT_EQ(selectedLayersColour(t), 0xFFFFFF);
    gTracks[t].layers[0].colour = 0x0000FF;
    gTracks[t].layers[0].flags |= kLayerFlagSelected;
    EXPECT_EQ(selectedLayersColour(t), 0x0000FF);
    gTracks[t].layers[2].colour = 0x00FF00;
    gTracks[t].layers[2].flags |= kLayerFlagSelected;
    // Each channel is averaged on its own and rounded down: (255 + 0) / 2 = 127 = 0x7F for the two
    // lower bytes, 0 for the top one.
    EXPECT_EQ(selectedLayersColour(t), 0x007F7F);
    EXPECT_EQ(selectedLayerCount(t), 2);
    EXPECT_EQ(firstSelectedLayer(t), &gTracks[t].layers[0]);
    // The metronome counts only while an input recording runs.
    gTracks[t].metronomeLayer.flags |= kLayerFlagSelected;
    EXPECT_EQ(selectedLayerCount(t), 2);
    gInputRecordingTrack = t;
    EXPECT_EQ(selectedLayerCount(t), 3);
    gInputRecordingTrack = -1;
}

TEST_F(LayerLookups, ClickingLayersSelectsOneOrARange) {
    const int32_t t = trackWithLayers({1, 2, 3, 4});
    const auto selected = [&] {
        std::vector<bool> flags;
        for (int32_t i = 0; i < 4; ++i) {
            flags.push_back((gTracks[t].layers[i].flags & kLayerFlagSelected) != 0);
        }
        return flags;
    };
    HeadlessUiHost& host = freshUiHost();
    // The first argument is a layer id, not an index: id 2 is the entry at index 1.
    selectLayer(2, true, true);
    EXPECT_EQ(selected(), (std::vector<bool>{false, true, false, false}));
    // 0x10 is the virtual key code of Shift. With it held, the click on 4 extends the selection
    // from layer 2, the one clicked before, up to 4.
    host.keysDown = {0x10};
    selectLayer(4, true, true);
    EXPECT_EQ(selected(), (std::vector<bool>{false, true, true, true}));
    host.keysDown = {};
    selectLayer(1, true, true);
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false, false}));
    saveLayerSelection(t);
    selectAllLayers(t);
    EXPECT_EQ(selected(), (std::vector<bool>{true, true, true, true}));
    restoreLayerSelection(t);
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false, false}));
    // Layer 3 is not selected, so the id is replaced by that of the selected layer, 1.
    uint16_t id = 3;
    keepSelectedLayerId(&id, t);
    EXPECT_EQ(id, 1);
}

TEST_F(LayerLookups, DeselectedLayersDropTheirNotesFromTheSelection) {
    const int32_t t = trackWithLayers({1, 2});
    const uint32_t a = appendNoteWithBody(t, 0.0f, 0.5f);
    const uint32_t b = appendNoteWithBody(t, 1.0f, 1.5f);
    // The first slot's type ties a note to its layer; both notes are selected below, and selecting
    // layer 2 alone must drop the note of layer 1.
    note(t, a).body->layerTypeSlots[0].type = 1;
    note(t, b).body->layerTypeSlots[0].type = 2;
    selectNote(a, nullptr, nullptr, false, false, false, false, true);
    selectNote(b, nullptr, nullptr, false, false, false, false, true);
    freshUiHost();
    selectLayer(2, false, true);
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{b}));
}

TEST_F(LayerLookups, TheMetronomeTakesTheStoredDefaults) {
    const int32_t t = addTrack();
    gMetronomeDefaults[0].level = -512;
    gMetronomeDefaults[0].flags = kLayerFlagOff;
    initMetronomeLayer(&gTracks[t].metronomeLayer, &gMetronomeDefaults[0]);
    const LayerEntry& metronome = gTracks[t].metronomeLayer;
    EXPECT_EQ(metronome.id, kMetronomeLayerId);
    EXPECT_EQ(metronome.level, -512);
    EXPECT_EQ(metronome.colour, 0xFFFFFF);
    EXPECT_EQ(std::u16string(metronome.name), u"Metronome");
    // The record now differs from the stored -512, so the 256 read back can only come from
    // storing.
    gTracks[t].metronomeLayer.level = 256;
    storeMetronomeDefaults();
    EXPECT_EQ(gMetronomeDefaults[0].level, 256);
    // While recording, the recording's metronome is the one looked up.
    const int32_t other = addTrack();
    gInputRecordingTrack = t;
    gInputRecordingStartTime = 1.0;
    EXPECT_EQ(layerSlotById(kMetronomeLayerId, other), &gTracks[t].metronomeLayer);
    // Outside a recording the level went to entry 0; during one it goes to entry 1.
    storeMetronomeDefaults();
    EXPECT_EQ(gMetronomeDefaults[1].level, 256);
    gInputRecordingTrack = -1;
    EXPECT_EQ(layerSlotById(kMetronomeLayerId, other), &gTracks[other].metronomeLayer);
}

TEST_F(LayerLookups, ResetsClearMutesSolosAndLevels) {
    const int32_t t = trackWithLayers({1, 2});
    gTracks[t].layers[0].flags |= kLayerFlagOff;
    gTracks[t].layers[1].flags |= kLayerFlagSolo;
    gTracks[t].layers[1].level = -600;
    // Takes no track and also resets the global solo state; the level is left to resetLayerLevels,
    // checked last.
    clearLayerMuteAndSolo();
    EXPECT_EQ(gTracks[t].layers[0].flags & (kLayerFlagOff | kLayerFlagSolo), 0);
    EXPECT_EQ(gTracks[t].layers[1].flags & (kLayerFlagOff | kLayerFlagSolo), 0);
    EXPECT_FALSE(gCurrentSoloActive);
    resetLayerLevels(t);
    EXPECT_EQ(gTracks[t].layers[1].level, 0);
}

}  // namespace
