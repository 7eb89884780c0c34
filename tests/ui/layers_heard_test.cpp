// The Layers panel heard: a Zel of two layers (a 440 Hz part and a 660 Hz
// part, each alone in its spans) rendered to a wave while the panel's mute,
// solo and level slider work on them, and Ctrl+Z after the level drag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_internal.h"
#include "catalogue_panel_fixture.h"
#include "document/layers.h"
#include "document/undo.h"
#include "test_support.h"
#include "ui/layers_panel.h"

namespace {

// Used for the render and for turning seconds into frames in renderedDb; the two must agree or the
// wrong part of the wave is measured.
constexpr int32_t kRate = 44100;
// These numbers serve as layer type, as layer id and as the key of the layer's row in the panel.
constexpr uint16_t kLayerA = 3;
constexpr uint16_t kLayerB = 7;

class LayersHeard : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        resetAudioState();
        installAudioHooks();
        installLayersPanelHooks();
        setPlaybackFormat(kRate, 2, 16);
        gTracks[track].framePeriod = 1024.0 / kRate;
    }
    void TearDown() override {
        resetLayersPanel();
        resetAudioState();
        // The starter is a global that outlives the test, so it is put back to the real one.
        gRenderThreadStarter = startRenderThread;
        CatalogueTest::TearDown();
    }

    // The level (dB of full scale) of [from, to) seconds of the render.
    double renderedDb(double from, double to) {
        TempDir dir;
        const std::u16string path = dir.wideFile("heard.wav");
        EXPECT_TRUE(renderRangeToWaveFile(0.0f, 4.5f, nullptr, path.c_str(), false, true, kRate, 2, 16, track));
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("heard.wav"));
        // Skips the 12-byte RIFF header, then walks the chunks, each with a 4-byte name and a
        // 4-byte size, until "data" is found.
        size_t data = 12;
        uint32_t size = 0;
        while (data + 8 <= bytes.size()) {
            std::memcpy(&size, &bytes[data + 4], 4);
            if (std::memcmp(&bytes[data], "data", 4) == 0) {
                break;
            }
            data += 8 + size;
        }
        data += 8;
        double sum = 0.0;
        size_t count = 0;
        for (auto frame = static_cast<size_t>(from * kRate); frame < static_cast<size_t>(to * kRate); ++frame) {
            // A frame is 4 bytes, two channels of 2. The check against the file's size keeps a
            // short render from being read past its end.
            for (size_t channel = 0; channel < 2 && data + frame * 4 + 4 <= bytes.size(); ++channel) {
                int16_t sample = 0;
                std::memcpy(&sample, &bytes[data + frame * 4 + channel * 2], 2);
                sum += static_cast<double>(sample) * sample;
                ++count;
            }
        }
        // Mean square against full scale. The floor of 1e-12 gives silence about -210 dB instead
        // of minus infinity, and a count of at least 1 avoids dividing by zero.
        return 10.0 * std::log10(std::max(sum / std::max<size_t>(count, 1), 1e-12) / (32768.0 * 32768.0));
    }
    // Starts 0.2 s after the tone and ends 0.2 s before it, so its edges don't affect the level.
    double spanA() { return renderedDb(0.7, 1.3); }
    double spanB() { return renderedDb(2.7, 3.3); }

    // Rebuilds the rows from the track's present state and lays them out, which the drag needs for
    // the slider's rectangle. The lock ends on return, so callers take it again before they read
    // rows.
    static SidePanel& layersPanel() {
        SidePanel& panel = *firstPanelOfType(kPanelLayers);
        PanelLock lock;
        gRebuildLayersPanel = true;
        uint64_t key = kNoRowKey;
        EXPECT_TRUE(buildInstrumentsRows(&panel, &key));
        gRebuildLayersPanel = false;
        layoutPanelRows(&panel);
        return panel;
    }
    // A press on a control of a layer's row, as the panel hands it on.
    static void press(uint16_t layer, uint32_t id) {
        SidePanel& panel = layersPanel();
        PanelControl* copy = nullptr;
        {
            PanelLock lock;
            PanelRow* row = findPanelItem(&panel, layer, kNoRowKey);
            ASSERT_NE(row, nullptr);
            PanelControl* control = findRowControl(row, id);
            ASSERT_NE(control, nullptr);
            // The handler gets a copy, made under the lock and used after it is released. The copy
            // belongs to this method, which frees it.
            copy = copyControl(control);
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(onLayerRowControlEvent(10, 10, false, false, false, panel.id, layer, kNoRowKey, copy));
        freeControlCopy(copy);
    }
    LayerEntry* layer(uint16_t id) {
        TrackRecord& t = gTracks[track];
        for (int32_t i = 0; i < t.layerCount; ++i) {
            if (t.layers[i].id == id) {
                return &t.layers[i];
            }
        }
        return nullptr;
    }
};

TEST_F(LayersHeard, MuteSoloAndLevelAreHeardAndUndone) {
    for (const uint16_t type : {kLayerA, kLayerB}) {
        formatWide(gLayerTypes[type].name, kNameLength, u"Layer %d", type);
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, true));
    }
    const uint32_t a = tone(0.5f, 1.5f, 440.0f, 6);
    const uint32_t b = tone(2.5f, 3.5f, 660.0f, 6);
    // Ties each note to its layer; the panel's controls act on the sound through this.
    bodyOf(a).layerTypeSlots[0].type = kLayerA;
    bodyOf(b).layerTypeSlots[0].type = kLayerB;
    // The panel lists both layers.
    {
        SidePanel& panel = layersPanel();
        PanelLock lock;
        EXPECT_NE(findPanelItem(&panel, kLayerA, kNoRowKey), nullptr);
        EXPECT_NE(findPanelItem(&panel, kLayerB, kNoRowKey), nullptr);
    }
    const double a0 = spanA();
    const double b0 = spanB();
    // Both parts must be audible at first, or the checks for less than -60 dB would pass on a
    // silent render.
    ASSERT_GT(a0, -40.0);
    ASSERT_GT(b0, -40.0);

    press(kLayerA, kLayerIdMute);
    EXPECT_LT(spanA(), -60.0);
    EXPECT_NEAR(spanB(), b0, 0.5);
    press(kLayerA, kLayerIdMute);
    EXPECT_NEAR(spanA(), a0, 0.5);

    press(kLayerB, kLayerIdSolo);
    // A falls silent through B's solo alone, as its own mute was taken back above.
    EXPECT_LT(spanA(), -60.0);
    EXPECT_NEAR(spanB(), b0, 0.5);
    press(kLayerB, kLayerIdSolo);
    EXPECT_NEAR(spanA(), a0, 0.5);

    // A's level slider dragged left to -12 dB.
    SidePanel& panel = layersPanel();
    {
        PanelLock lock;
        PanelControl* slider = findRowControl(findPanelItem(&panel, kLayerA, kNoRowKey), kLayerIdLevel);
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, slider->rect.left, slider->rect.top, 0.0f, panel.id, kLayerA,
                                   kNoRowKey, slider, PanelStripTarget{}));
    }
    const RenderRect rect = gPanelDrag->controlCopy->rect;
    // The slider's place nearest -12 dB.
    int32_t best = rect.right;
    int32_t bestDistance = 1 << 30;
    // Tries each pixel from the right. Levels are in 1/128 dB, so -12 dB is -1536 and the distance
    // is |level + 1536|. On a tie the place further right is kept.
    for (int32_t x = rect.right; x >= rect.left; --x) {
        dragLayerSlider(x);
        const int32_t distance = std::abs(layer(kLayerA)->level + 12 * 128);
        if (distance < bestDistance) {
            best = x;
            bestDistance = distance;
        }
    }
    // The search ended at the far left, so the best place has to be set again before the drag
    // ends.
    dragLayerSlider(best);
    endPanelDrag();
    // A pixel seldom falls on exactly -12 dB, so the sound is compared with the level really set.
    const double db = layer(kLayerA)->level / 128.0;
    ASSERT_NEAR(db, -12.0, 0.6);
    EXPECT_NEAR(spanA() - a0, db, 0.5);
    EXPECT_NEAR(spanB(), b0, 0.5);
    ASSERT_TRUE(canUndo());
    // One undo takes back the whole drag, though the slider was moved many times.
    undoLastEdit(true);
    EXPECT_EQ(layer(kLayerA)->level, 0);
    EXPECT_NEAR(spanA(), a0, 0.1);
}

}  // namespace
