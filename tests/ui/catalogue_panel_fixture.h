// Set-up of the catalogue panel tests: the editing fixture's current Zel with
// its layer and tones, the real catalogue with its built-ins, the side panels
// built as at start-up, a clock the test moves, and everything freed after.
#pragma once

#include <cmath>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "document/status_file.h"
#include "editing/effect_edit_fixture.h"
#include "editing/effect_values.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "ui/panels.h"
#include "view/current_effect.h"

inline std::atomic<int32_t> gCatalogueTestNow{1000};
inline int32_t catalogueTestClock() { return gCatalogueTestNow; }
// Plays of the selection the catalogue started.
inline int32_t gSelectionPlays = 0;

class CatalogueTest : public EffectEditTest {
protected:
    void SetUp() override {
        // The panels first: their start-up reads the status file and the list of Zels.
        gCatalogueTestNow = 1000;
        gPanelClock = catalogueTestClock;
        gFrameLayout = FrameLayout{};
        gFrameLayout.menuBarBottom = 59;
        gMainClientRect = RenderRect{0, 0, 1600, 1000};
        ASSERT_TRUE(buildSidePanels());
        layoutSidePanelsNow();
        EffectEditTest::SetUp();
        resetCatalogue();
        ASSERT_TRUE(registerBuiltinEffects());
        resetCatalogueActions();
        gStatusValues.auditionEffects = 1;
        gTracks[track].layers[0].colour = 0x3060A0;
        gSelectionPlays = 0;
        gCatalogueStartPlayback = [] { ++gSelectionPlays; };
    }
    void TearDown() override {
        gCatalogueStartPlayback = nullptr;
        gOutputPlaying = false;
        gPlaybackLooping = false;
        endPanelDrag();
        resetSidePanels();
        gPanelClock = nullptr;
        resetCatalogueActions();
        resetCatalogue();
        EffectEditTest::TearDown();
    }

    static void rebuild() {
        PanelLock lock;
        gRebuildCataloguePanels = true;
        int32_t count = 0;
        SidePanel** panels = panelsInTypeRange(kPanelLevel, kPanelPresets, &count);
        for (int32_t i = 0; i < count; ++i) {
            uint64_t reveal = 0;
            EXPECT_TRUE(buildCataloguePanelRows(panels[i], &reveal));
        }
        std::free(panels);
        gRebuildCataloguePanels = false;
    }
    // The live row of an entry (the panel its entry names) or nullptr.
    static PanelRow* rowOf(EffectKey key) {
        const CatalogueEntry* entry = findCatalogueEntry(key);
        if (entry == nullptr) {
            return nullptr;
        }
        SidePanel* panel = firstPanelOfType(static_cast<int32_t>(entry->panel));
        return findPanelItem(panel, catalogueRowKey(entry->key), kNoRowKey);
    }
    // Slider p of an entry's row, laid out 200 pixels wide at x 100.
    static PanelControl* sliderOf(EffectKey key, int32_t p = 0) {
        PanelRow* row = rowOf(key);
        if (row == nullptr) {
            return nullptr;
        }
        PanelControl* slider = findRowControl(row, kIdCatalogueSlider + p);
        if (slider != nullptr) {
            slider->rect = RenderRect{100, 100, 300, 123};
        }
        return slider;
    }
    static float sliderValue(const PanelControl* slider) {
        return static_cast<const PanelSliderPayload*>(slider->payload)->value;
    }
    // The x at which a slider 200 pixels wide at 100 means position p.
    static int32_t xAt(float p) { return static_cast<int32_t>(std::lround(100.0 + 5.5 + p * 189.0)); }

    // The value of parameter p of the key on note n; NAN without the effect.
    float valueOn(uint32_t n, EffectKey key, int32_t p = 0) {
        const NoteBody& body = bodyOf(n);
        const int32_t at = findEffectKey(body.effects, body.effectCount, key);
        return at < 0 ? NAN : body.effects[at].parameters[p].value;
    }
    // A control event on a copy of the live slider, as the panel code sends it.
    static bool event(PanelControl* slider, bool doubleClick, bool release, int32_t part) {
        slider->sliderPart = part;
        PanelControl* copy = copyControl(slider);
        const PanelRow* row = slider->ownerRow;
        const uint64_t rowKey = row->parent != nullptr ? row->parent->key : row->key;
        const uint64_t subKey = row->parent != nullptr ? row->key : kNoRowKey;
        const bool taken = onCatalogueControlEvent(xAt(sliderValue(slider)), 110, doubleClick, false, release,
                                                   static_cast<int32_t>(row->ownerPanelId), rowKey, subKey, copy);
        freeControlCopy(copy);
        return taken;
    }
};

inline const EffectKey kLevelKey{6, 0, 0};
inline const EffectKey kReverbKey{8, 0, 0};
inline const EffectKey kDelayKey{12, 0, 0};
