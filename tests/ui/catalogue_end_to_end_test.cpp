// From the Level row to the sound: a drag of the Level slider on a selected
// 440 Hz note renders 6 dB quieter and undoes exactly; Level dropped into
// Presets, the preset applied to a second note, the Zel saved and read into
// a catalogue whose combo ids clash: merged under a new id, still 6 dB quieter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_internal.h"
#include "catalogue_panel_fixture.h"
#include "document/document_file.h"
#include "document/undo.h"
#include "test_support.h"
#include "view/editor_input.h"
#include "view/effect_handles_internal.h"
#include "view/view.h"

namespace {

constexpr int32_t kRate = 44100;

class CatalogueEndToEnd : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        resetAudioState();
        installAudioHooks();
        setPlaybackFormat(kRate, 2, 16);
        if (gTracks[track].framePeriod <= 0.0) {
            gTracks[track].framePeriod = 1024.0 / kRate;
        }
        // The documents carry the combos they use, as zelt's start-up sets it up.
        gDocumentFileHooks.writeCatalogueBlock = [](FILE* file, int32_t t) { (void)writeDocumentCatalogueBlock(file, t); };
        gDocumentFileHooks.readCatalogueBlock = readEffectsCatalogue;
        gDocumentFileHooks.remapCatalogueIds = remapDocumentComboIds;
    }
    void TearDown() override {
        gDocumentFileHooks.writeCatalogueBlock = nullptr;
        gDocumentFileHooks.readCatalogueBlock = nullptr;
        gDocumentFileHooks.remapCatalogueIds = nullptr;
        resetAudioState();
        gRenderThreadStarter = startRenderThread;
        CatalogueTest::TearDown();
    }

    // The level (dB of full scale) of [from, to) seconds of the slot rendered to a 16-bit WAV.
    double renderedDb(int32_t slot, double from, double to) {
        TempDir dir;
        const std::u16string path = dir.wideFile("range.wav");
        EXPECT_TRUE(renderRangeToWaveFile(0.0f, 3.5f, nullptr, path.c_str(), false, true, kRate, 2, 16, slot));
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("range.wav"));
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
        const auto first = static_cast<size_t>(from * kRate);
        const auto last = static_cast<size_t>(to * kRate);
        for (size_t frame = first; frame < last && data + frame * 4 + 4 <= bytes.size(); ++frame) {
            int16_t left = 0;
            std::memcpy(&left, &bytes[data + frame * 4], 2);
            sum += static_cast<double>(left) * left;
            ++count;
        }
        return 10.0 * std::log10(std::max(sum / std::max<size_t>(count, 1), 1e-9) / (32768.0 * 32768.0));
    }

    // A drag of the Level slider (211 pixels wide, so 200 for the thumb's travel) by dx pixels.
    void dragLevel(int32_t dx) {
        rebuild();
        PanelControl* slider = sliderOf(kLevelKey);
        ASSERT_NE(slider, nullptr);
        slider->rect = RenderRect{100, 100, 311, 123};
        ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, 200, 110, 0.0f, static_cast<int32_t>(slider->ownerRow->ownerPanelId),
                                   slider->ownerRow->key, kNoRowKey, slider, PanelStripTarget{}));
        gCatalogueTestNow += 200;
        dragCatalogueSlider(200 + dx, 110, false);
        commitCatalogueSliderDrag(false);
        endPanelDrag();
    }
};

TEST_F(CatalogueEndToEnd, LevelFromItsRowPresetsAndAClashingCatalogue) {
    const uint32_t a = tone(0.5f, 1.5f, 440.0f, 6);
    const uint32_t b = tone(2.0f, 3.0f, 440.0f, 6);
    const double before = renderedDb(track, 0.7, 1.3);
    const double beforeB = renderedDb(track, 2.2, 2.8);
    ASSERT_GT(before, -40.0);
    select(a);
    dragLevel(-12);
    EXPECT_FLOAT_EQ(valueOn(a, kLevelKey), -6.0f);
    EXPECT_NEAR(renderedDb(track, 0.7, 1.3) - before, -6.0, 0.1);
    EXPECT_NEAR(renderedDb(track, 2.2, 2.8), beforeB, 0.01);   // the other note is untouched
    // Ctrl+Z.
    ASSERT_TRUE(canUndo());
    undoLastEdit(true);
    EXPECT_NEAR(renderedDb(track, 0.7, 1.3), before, 0.01);
    redoLastEdit();
    EXPECT_FLOAT_EQ(valueOn(a, kLevelKey), -6.0f);

    // Level (standing at the selection's -6 dB) dropped into Presets, applied to the second note.
    rebuild();
    rebuild();
    PanelRow* level = rowOf(kLevelKey);
    ASSERT_NE(level, nullptr);
    ASSERT_TRUE(beginPanelDrag(kPanelDragRow, 10, 10, 0.0f, static_cast<int32_t>(level->ownerPanelId), level->key,
                               kNoRowKey, nullptr, PanelStripTarget{}));
    gPanelDrag->moved = 1;
    gPanelDrag->target.panelId = static_cast<uint32_t>(firstPanelOfType(kPanelPresets)->id);
    gPanelDrag->target.rowKey = kNoRowKey;
    gPanelDrag->target.dropPosition = 0;
    dropCatalogueItem();
    endPanelDrag();
    const CatalogueEntry* preset = findEntryOfType(kEffectTypeCombo);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(std::u16string(preset->name), u"Level Preset");
    const EffectKey presetKey = preset->key;
    clearSelection(false, false, false);
    select(b);
    ASSERT_TRUE(applyEffectToSelection(presetKey, 0, 100.0f, false, false, true));
    EXPECT_NEAR(renderedDb(track, 2.2, 2.8) - beforeB, -6.0, 0.1);

    // Saved, and read into a catalogue whose combo of that id is another one.
    TempDir dir;
    const std::u16string path = dir.wideFile("levels.zel");
    ASSERT_TRUE(saveDocumentFile(path.c_str(), row, true, false, false, track, false));
    resetCatalogue();
    ASSERT_TRUE(registerBuiltinEffects());
    CatalogueEntry* other = addCatalogueEntry(u"Other", 0, 0, presetKey, 0, 1, kPanelPresets,
                                              EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(addComboMember(other, u"Reverb", 14, 0, kReverbKey, 0, -1), nullptr);
    const int32_t slot = openDocumentFile(path.c_str(), -1, false, true, false, true, -1, -1, false, false, false, false);
    for (const auto& box : static_cast<HeadlessUiHost&>(uiHost()).boxes()) {
        ADD_FAILURE() << std::string(box.text.begin(), box.text.end());
    }
    ASSERT_GE(slot, 0);
    const CatalogueEntry* merged = nullptr;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeCombo && std::u16string(gCatalogue[i].name) == u"Level Preset") {
            merged = &gCatalogue[i];
        }
    }
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged->key.id, presetKey.id);   // renumbered
    const NoteList& list = gTracks[slot].noteLists[0];
    bool found = false;
    for (uint32_t n = 0; n < list.count; ++n) {
        const NoteBody* body = list.notes[n].body;
        for (uint16_t e = 0; body != nullptr && e < body->effectCount; ++e) {
            if (body->effects[e].key.type == kEffectTypeCombo) {
                EXPECT_EQ(body->effects[e].key.id, merged->key.id);
                found = true;
            }
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NEAR(renderedDb(slot, 2.2, 2.8) - beforeB, -6.0, 0.1);
    EXPECT_NEAR(renderedDb(slot, 0.7, 1.3) - before, -6.0, 0.1);
}

// A Level handle drawn across the middle of a tone's span, low in its box:
// the render is quieter there by the envelope's value; Ctrl+Z brings it back.
TEST_F(CatalogueEndToEnd, ALevelHandleDrawnAcrossAToneSoundsQuieterUntilUndone) {
    gViewLowPitch = 24.0f;
    gViewHighPitch = 97.0f;
    gDocLowPitch = 24.0f;
    gDocHighPitch = 97.0f;
    gViewRect = RenderRect{0, 0, 1000, 700};
    const uint32_t n = tone(0.5f, 2.5f, 440.0f, 6);
    addOwn(n, kEffectTypeLevel, 0.0f);
    EffectInstance& level = bodyOf(n).effects[0];
    level.handlePosition1 = viewPitchToStored(60.0f);
    level.handlePosition2 = viewPitchToStored(72.0f);
    select(n);
    resetEffectHandles();
    gCurrentEffect = kNoCurrentEffect;
    gCurrentEffect.effect = kLevelKey;
    const double before = renderedDb(track, 1.3, 1.7);
    ASSERT_GT(before, -40.0);
    const auto at = [](float time, float pitch, bool dragging) {
        gPointerTime = time;
        gPointerPitch = pitch;
        if (dragging) {
            gInteractionState = kDragEffectHandle;
        } else {
            TrackDataLock lock;
            ASSERT_TRUE(hitTestEffectHandles(time, pitch, -1000, -1000));
        }
        EXPECT_TRUE(onEffectHandleMouse(dragging));
    };
    const auto release = [] {
        if (gInteractionState == kDragEffectHandle) {
            dropNeutralHandleEffect(false);
        }
        gInteractionState = 0;
        removePendingEffectHandle();
    };
    at(1.5f, 66.0f, false);   // lists the handle
    release();
    // A stroke from 1 s to 2 s a quarter of the way up the box.
    at(1.0f, 63.0f, false);
    for (float t = 1.1f; t < 2.05f; t += 0.1f) {
        at(t, 63.0f, true);
    }
    release();
    const ParameterEnvelope* e = bodyOf(n).effects[0].parameters[0].envelope;
    ASSERT_NE(e, nullptr);
    ASSERT_GE(e->pointCount, 2u);
    const float value = e->points[e->pointCount / 2].value;
    ASSERT_LT(value, -3.0f);
    EXPECT_NEAR(renderedDb(track, 1.3, 1.7) - before, value, 1.0);
    ASSERT_TRUE(canUndo());
    undoLastEdit(true);
    EXPECT_EQ(bodyOf(n).effects[0].parameters[0].envelope, nullptr);
    EXPECT_NEAR(renderedDb(track, 1.3, 1.7), before, 0.1);
    resetEffectHandles();
    gCurrentEffect = kNoCurrentEffect;
}

}  // namespace
