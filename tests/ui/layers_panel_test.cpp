// The Layers panel: its rows for the current Zel, the value texts, the slider
// detent, the row handlers (mute, solo, reset, right clicks), row moves and
// the layer chosen for a dropped sample.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/midi_input.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "panel_fixture.h"
#include "render/render.h"
#include "ui/input_panel.h"
#include "ui/layers_panel.h"

namespace {

class LayersPanel : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        installLayersPanelHooks();
        gContextMenus.clear();
        gLayerCommandHooks.buildContextMenu = [](int32_t type, int32_t, int32_t, uint64_t row) {
            gContextMenus.push_back({type, row});
        };
    }
    void TearDown() override {
        resetLayersPanel();
        gPanelContentHooks = PanelContentHooks{};
        gInputHooks = mSavedInputHooks;
        gFrameDrawnSinceReset = false;
        PanelTest::TearDown();
    }

    // A current Zel with layers of the given types, named "Layer <type>".
    void zelWithLayers(std::initializer_list<uint16_t> types) {
        const int32_t row = newZel();
        gCurrentZelRow = row;
        gCurrentTrack = gZelList[row].slot;
        for (uint16_t type : types) {
            formatWide(gLayerTypes[type].name, kNameLength, u"Layer %d", type);
            gLayerTypes[type].colour = 0x00FF00 + type;
            ASSERT_TRUE(addLayerOfType(type, false, gCurrentTrack, -1, true));
        }
    }

    static TrackRecord& track() { return gTracks[gCurrentTrack]; }

    static SidePanel& rebuilt() {
        SidePanel& panel = panelOf(kPanelLayers);
        PanelLock lock;
        gRebuildLayersPanel = true;
        uint64_t key = kNoRowKey;
        EXPECT_TRUE(buildInstrumentsRows(&panel, &key));
        gRebuildLayersPanel = false;
        layoutPanelRows(&panel);
        return panel;
    }

    // The handler's answer to an event on control id of a row (sub-row subKey).
    static void event(uint64_t rowKey, uint64_t subKey, uint32_t id, bool doubleClick, bool right, bool release,
                      int32_t sliderPart = 0) {
        SidePanel& panel = rebuilt();
        PanelControl* copy = nullptr;
        {
            PanelLock lock;
            PanelRow* row = findPanelItem(&panel, rowKey, subKey);
            ASSERT_NE(row, nullptr);
            PanelControl* control = findRowControl(row, id);
            ASSERT_NE(control, nullptr);
            control->sliderPart = sliderPart;
            copy = copyControl(control);
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(onLayerRowControlEvent(10, 10, doubleClick, right, release, panel.id, rowKey, subKey, copy));
        freeControlCopy(copy);
    }

    struct Menu {
        int32_t type;
        uint64_t row;
    };
    static inline std::vector<Menu> gContextMenus;
    // A test may install the input panel's hooks: they go at the end.
    InputHooks mSavedInputHooks = gInputHooks;
};

std::u16string sliderText(const PanelControl& control) {
    return static_cast<const PanelSliderPayload*>(control.payload)->valueText;
}

TEST_F(LayersPanel, WithoutAZelOnlyTheAddRowIsBuilt) {
    gCurrentTrack = -1;
    SidePanel& panel = rebuilt();
    ASSERT_EQ(panel.rowCount, 1u);
    EXPECT_EQ(panel.rows[0].kind, kRowLayerAdd);
    EXPECT_EQ(panel.rows[0].key, kLayersAddRowKey);
}

TEST_F(LayersPanel, RowsAreTheMasterTheLayersInOrderAndAdd) {
    zelWithLayers({3, 7, 31});
    SidePanel& panel = rebuilt();
    ASSERT_EQ(panel.rowCount, 5u);
    const uint64_t keys[] = {kLayersMasterRowKey, 3, 7, 31, kLayersAddRowKey};
    for (uint32_t r = 0; r < 5; ++r) {
        EXPECT_EQ(panel.rows[r].key, keys[r]);
    }
    // A layer row: expand, level, mute, solo, transfer, record; four sub-rows.
    const PanelRow& layer = panel.rows[2];
    ASSERT_EQ(layer.controlCount, 6u);
    const uint32_t ids[] = {kLayerIdExpand, kLayerIdLevel, kLayerIdMute, kLayerIdSolo, kLayerIdTransfer, kLayerIdRecord};
    for (uint32_t c = 0; c < 6; ++c) {
        EXPECT_EQ(layer.controls[c].id, ids[c]);
    }
    EXPECT_EQ(std::u16string(static_cast<const PanelSliderPayload*>(layer.controls[1].payload)->name), u"Layer 7");
    ASSERT_EQ(layer.subRowCount, 4u);
    EXPECT_NE(layer.flags & kRowCollapsed, 0);
    EXPECT_EQ(panel.rows[0].controlCount, 2u);
    // No layer selected: the master row is.
    EXPECT_NE(panel.rows[0].flags & kRowSelected, 0);
}

// Activating or reading a document asks for the Add row collapsed; its
// callers hold the document's lock, which a rebuild of the rows waits for
// while it holds the panels' lock. The request takes no lock and the rebuild
// applies it: the rows still show what was asked.
TEST_F(LayersPanel, AnAddRowRequestUnderTheDataLockNeverWaitsForARebuild) {
    createProgramMutexes();   // kept: they are made once
    zelWithLayers({3});
    struct Case {
        const char* name;
        bool expandedBefore;
        bool collapse;
    };
    const Case cases[] = {
        {"collapsing an expanded row", true, true},
        {"expanding a collapsed row", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SidePanel& panel = rebuilt();
            PanelLock lock;
            PanelRow* add = findPanelItem(&panel, kLayersAddRowKey, kNoRowKey);
            ASSERT_NE(add, nullptr);
            add->flags = static_cast<uint16_t>(c.expandedBefore ? (add->flags & ~kRowCollapsed)
                                                                : (add->flags | kRowCollapsed));
        }
        std::atomic<bool> panelsHeld{false};
        std::atomic<bool> rebuildGotData{false};
        std::thread rebuild([&] {
            PanelLock panels;
            panelsHeld = true;
            // The rebuild's rows take a while before they need the document.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Long enough to show a wait on each other, never reached otherwise.
            rebuildGotData = gTrackDataMutex->tryLockFor(5000);
            if (rebuildGotData) {
                gTrackDataMutex->unlock();
            }
        });
        while (!panelsHeld) {
            std::this_thread::yield();
        }
        {
            TrackDataLock data;
            setInstrumentsAddRowFlag(c.collapse);
        }
        rebuild.join();
        EXPECT_TRUE(rebuildGotData);
        SidePanel& panel = rebuilt();
        PanelLock lock;
        const PanelRow* add = findPanelItem(&panel, kLayersAddRowKey, kNoRowKey);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ((add->flags & kRowCollapsed) != 0, c.collapse);
    }
}

TEST_F(LayersPanel, ValueTextsAndSliderPositions) {
    struct Case {
        int32_t level;
        int32_t pan;
        const char16_t* levelText;
        const char16_t* panText;
    };
    const Case cases[] = {
        {0, 0, u"", u""},
        {38, 16384, u"+0 dB", u"50% R"},    // +0.3 dB reads +0 dB
        {-12 * 128, -32767, u"-12 dB", u"100% L"},
        {40 * 128, 40000, u"+30 dB", u"100% R"},   // clamped
    };
    for (const Case& c : cases) {
        char16_t level[32];
        char16_t pan[32];
        layerLevelText(c.level, level, 32);
        layerValueText(c.pan, pan, 32);
        EXPECT_EQ(std::u16string(level), c.levelText) << c.level;
        EXPECT_EQ(std::u16string(pan), c.panText) << c.pan;
    }
    EXPECT_FLOAT_EQ(layerLevelSliderValue(0), 0.5f);
    EXPECT_FLOAT_EQ(layerPanSliderValue(-32767), 0.0f);

    zelWithLayers({3});
    track().layers[0].level = 38;
    SidePanel& panel = rebuilt();
    const PanelControl& slider = panel.rows[1].controls[1];
    EXPECT_EQ(sliderText(slider), u"+0 dB");
    // A slider off its middle is always shown; at 0 dB only on hover.
    EXPECT_NE(static_cast<const PanelSliderPayload*>(slider.payload)->value, 0.5f);
    track().layers[0].level = 0;
    const PanelControl& centred = rebuilt().rows[1].controls[1];
    EXPECT_EQ(sliderText(centred), u"");
    EXPECT_FLOAT_EQ(static_cast<const PanelSliderPayload*>(centred.payload)->value, 0.5f);
}

TEST_F(LayersPanel, TheAddListKeepsTheLowerOfTwoTypesOfOneName) {
    resetLayerTypes();
    wideCopy(gLayerTypes[1].name, kNameLength, u"Piano");
    wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    wideCopy(gLayerTypes[7].name, kNameLength, u"bass");
    wideCopy(gLayerTypes[4].name, kNameLength, u"Guitar");
    uint16_t listed[16];
    const int32_t count = listedLayerTypes(listed, 16);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(listed[0], 7);   // sorted ignoring case: bass, Guitar, Piano
    EXPECT_EQ(listed[1], 4);
    EXPECT_EQ(listed[2], 1);
    // Recent types come first under their header.
    gInstrumentPanelLayerTypeCount = 0;
    rememberRecentLayerType(4);
    SidePanel& panel = rebuilt();
    const PanelRow& add = panel.rows[panel.rowCount - 1];
    ASSERT_EQ(add.subRowCount, 6u);
    EXPECT_EQ(add.subRows[0].kind, kRowLayerHeader);
    EXPECT_EQ(add.subRows[1].key, 4u);
    EXPECT_EQ(add.subRows[2].kind, kRowLayerHeader);
}

TEST_F(LayersPanel, TheRecentListHoldsFiveNewestFirstWithoutRepeats) {
    resetLayerTypes();
    gInstrumentPanelLayerTypeCount = 0;
    for (uint16_t type : {1, 3, 4, 7, 30, 31, 3}) {
        formatWide(gLayerTypes[type].name, kNameLength, u"T%d", type);
        rememberRecentLayerType(type);
    }
    ASSERT_EQ(gInstrumentPanelLayerTypeCount, 5);
    const uint16_t expected[] = {3, 31, 30, 7, 4};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(gInstrumentPanelLayerTypes[i], expected[i]);
    }
}

TEST_F(LayersPanel, TheSliderDetentAndItsTooNarrowSlider) {
    struct Case {
        int32_t x;
        int32_t width;
        float value;
    };
    // 40 px: a 10 px detent, the track 30 px from x 5, its middle at 20.
    const Case cases[] = {{20, 40, 0.5f}, {19, 40, 0.5f}, {21, 40, 0.5f}, {22, 40, 17.0f / 30.0f},
                          {5, 40, 0.0f},  {0, 40, 0.0f},  {35, 40, 1.0f}, {60, 40, 1.0f},
                          // 100 px: an 11 px detent; the track from 5, 89 px, middle 50.
                          {50, 100, 0.5f}, {94, 100, 1.0f},
                          // No track left: nothing is set.
                          {0, 0, -1.0f}, {3, -5, -1.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(layerSliderValueAt(c.x, 0, c.width), c.value) << c.x << " " << c.width;
    }
}

TEST_F(LayersPanel, DraggingALevelSliderSetsTheLevelAndItsMiddleIsZeroDb) {
    zelWithLayers({3});
    SidePanel& panel = rebuilt();
    EXPECT_FALSE(canUndo());
    PanelControl* slider = nullptr;
    {
        PanelLock lock;
        slider = findRowControl(findPanelItem(&panel, 3, kNoRowKey), kLayerIdLevel);
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, slider->rect.left, slider->rect.top, 0.0f, panel.id, 3, kNoRowKey,
                                   slider, PanelStripTarget{}));
    }
    const RenderRect rect = gPanelDrag->controlCopy->rect;
    const int32_t width = rect.right - rect.left;
    ASSERT_GT(width, 43);
    dragLayerSlider(rect.left);   // all the way left: -30 dB
    EXPECT_EQ(track().layers[0].level, -30 * 128);
    dragLayerSlider(rect.left + 5 + (width - 11) / 2 + ((width - 11) % 2));   // the middle: exactly 0 dB
    EXPECT_EQ(track().layers[0].level, 0);
    endPanelDrag();
    // The drag saved an undo point before its first change.
    EXPECT_TRUE(canUndo());
}

// A controller bound to a level slider moves it with no pointer or key input:
// the main loop's rebuild must bring back a display that slowed down or
// stopped after its idle seconds, or the slider stays drawn where it was.
TEST_F(LayersPanel, AControllerMovingALevelSliderWakesAnIdleOrStoppedDisplay) {
    installInputPanelHooks(nullptr);
    ASSERT_NE(gInputHooks.runPanelControl, nullptr);
    zelWithLayers({3});
    const int32_t panelId = rebuilt().id;
    gFrameDrawnSinceReset = true;
    constexpr int32_t kIdlePace = 500;
    struct Case {
        const char* name;
        int32_t idleMilliseconds;
        float value;
        int16_t level;   // 1/128 dB
    };
    const Case kCases[] = {
        {"at the idle pace, to the bottom", 3000, 0.0f, -30 * 128},
        {"stopped after ten idle seconds, to the top", 12000, 1.0f, 30 * 128},
        {"stopped, back to the bottom", 60000, 0.0f, -30 * 128},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gLastActivityTime = clockMilliseconds() - c.idleMilliseconds;
        ASSERT_GE(frameInterval(clockMilliseconds()), kIdlePace);
        gInputHooks.runPanelControl(panelId, 3, -1, static_cast<uint8_t>(kLayerIdLevel), c.value);
        EXPECT_EQ(track().layers[0].level, c.level);
        ASSERT_TRUE(updateSidePanels(2));   // the main loop's idle job
        EXPECT_LT(frameInterval(clockMilliseconds()), kIdlePace);
        PanelLock lock;
        PanelRow* row = findPanelItem(firstPanelOfType(kPanelLayers), 3, kNoRowKey);
        ASSERT_NE(row, nullptr);
        const PanelControl* slider = findRowControl(row, kLayerIdLevel);
        ASSERT_NE(slider, nullptr);
        EXPECT_FLOAT_EQ(static_cast<const PanelSliderPayload*>(slider->payload)->value, c.value);
    }
}

TEST_F(LayersPanel, MuteInSoloModeAddsTheLayerToTheSoloedOnes) {
    zelWithLayers({3, 7, 31});
    event(3, kNoRowKey, kLayerIdSolo, false, false, false);
    EXPECT_TRUE(isLayerSoloed(3, gCurrentTrack));
    EXPECT_TRUE(isLayerSilenced(7, gCurrentTrack));
    event(7, kNoRowKey, kLayerIdMute, false, false, false);
    EXPECT_TRUE(isLayerSoloed(7, gCurrentTrack));
    EXPECT_FALSE(isLayerSilenced(7, gCurrentTrack));
    EXPECT_TRUE(isLayerSilenced(31, gCurrentTrack));
    // Muting a soloed layer unsolos it and leaves it silent.
    event(7, kNoRowKey, kLayerIdMute, false, false, false);
    EXPECT_FALSE(isLayerSoloed(7, gCurrentTrack));
    EXPECT_TRUE(isLayerSilenced(7, gCurrentTrack));
    // Without solo, mute toggles.
    event(3, kNoRowKey, kLayerIdSolo, false, false, false);
    EXPECT_FALSE(trackHasSoloLayer(gCurrentTrack));
    event(31, kNoRowKey, kLayerIdMute, false, false, false);
    EXPECT_TRUE(isLayerSilenced(31, gCurrentTrack));
    event(31, kNoRowKey, kLayerIdMute, false, false, false);
    EXPECT_FALSE(isLayerSilenced(31, gCurrentTrack));
    // A release does nothing.
    event(31, kNoRowKey, kLayerIdMute, false, false, true);
    EXPECT_FALSE(isLayerSilenced(31, gCurrentTrack));
}

TEST_F(LayersPanel, ADoubleClickOnABandResetsThatBandOnly) {
    zelWithLayers({3});
    setLayerLevel(3, 1, 10.0f);
    setLayerLevel(3, 2, 5.0f);
    setLayerPan(3, 50.0f);
    event(3, 1, kLayerIdBand, true, false, false, 1);
    EXPECT_FLOAT_EQ(layerLevelOf(3, 1), 0.0f);
    EXPECT_FLOAT_EQ(layerLevelOf(3, 2), 5.0f);
    EXPECT_NEAR(layerPanPercentOf(3), 50.0f, 0.01f);
    event(3, 0, kLayerIdBand, true, false, false, 2);
    EXPECT_FLOAT_EQ(layerPanPercentOf(3), 0.0f);
    // Off the slider (no part) nothing is reset.
    event(3, 2, kLayerIdBand, true, false, false, 0);
    EXPECT_FLOAT_EQ(layerLevelOf(3, 2), 5.0f);
}

TEST_F(LayersPanel, RightClicksOpenTheLayerMenuOrTheSelectionMenuButNotOnTheMaster) {
    zelWithLayers({3, 7});
    event(3, kNoRowKey, kLayerIdLevel, false, true, false);
    ASSERT_EQ(gContextMenus.size(), 1u);
    EXPECT_EQ(gContextMenus[0].type, 6);
    EXPECT_EQ(gContextMenus[0].row, 3u);
    EXPECT_TRUE(isLayerSelected(3, gCurrentTrack));
    // A second layer joins the selection: the menu of the selected layers.
    event(7, kNoRowKey, kLayerIdLevel, false, true, false);
    ASSERT_EQ(gContextMenus.size(), 2u);
    EXPECT_EQ(gContextMenus[1].type, 7);
    event(kLayersMasterRowKey, kNoRowKey, kLayerIdLevel, false, true, false);
    EXPECT_EQ(gContextMenus.size(), 2u);
}

// Moves the row of `from` onto the target as a finished row drag would.
void dropRow(const SidePanel& panel, uint64_t from, uint32_t targetPanel, uint64_t target, int32_t position) {
    {
        PanelLock lock;
        ASSERT_TRUE(beginPanelDrag(kPanelDragRow, 0, 0, 0.0f, panel.id, from, kNoRowKey, nullptr, PanelStripTarget{}));
        gPanelDrag->target.panelId = targetPanel;
        gPanelDrag->target.rowKey = target;
        gPanelDrag->target.subKey = kNoRowKey;
        gPanelDrag->target.dropPosition = position;
    }
    dropLayerRow();
    endPanelDrag();
}

TEST_F(LayersPanel, RowDropsReorderLayersOnlyOntoAnotherLayerOfTheSamePanel) {
    zelWithLayers({3, 7, 31});
    SidePanel& panel = rebuilt();
    const auto order = [] {
        std::vector<uint16_t> ids;
        for (uint32_t i = 0; i < track().layerCount; ++i) {
            ids.push_back(track().layers[i].id);
        }
        return ids;
    };
    const uint32_t id = static_cast<uint32_t>(panel.id);
    const uint32_t other = static_cast<uint32_t>(panelOf(kPanelZels).id);
    dropRow(panel, 3, id, 3, 1);                       // onto itself
    dropRow(panel, 3, id, kLayersMasterRowKey, 3);    // below the master row
    dropRow(panel, 3, id, kLayersAddRowKey, 2);       // above the Add row
    dropRow(panel, 3, other, 7, 3);                    // another panel
    dropRow(panel, 3, id, 99, 3);                      // a layer that went meanwhile
    EXPECT_EQ(order(), (std::vector<uint16_t>{3, 7, 31}));
    dropRow(panel, 3, id, 31, 3);                      // below the last
    EXPECT_EQ(order(), (std::vector<uint16_t>{7, 31, 3}));
    dropRow(panel, 3, id, 7, 2);                       // back above the first
    EXPECT_EQ(order(), (std::vector<uint16_t>{3, 7, 31}));
    dropRow(panel, 31, id, 7, 2);
    EXPECT_EQ(order(), (std::vector<uint16_t>{3, 31, 7}));
}

TEST_F(LayersPanel, TheMarkedLayerIsTheScrollTarget) {
    zelWithLayers({3, 7});
    setLayerMarkById(7);
    SidePanel& panel = panelOf(kPanelLayers);
    PanelLock lock;
    gRebuildLayersPanel = true;
    uint64_t key = kNoRowKey;
    ASSERT_TRUE(buildInstrumentsRows(&panel, &key));
    EXPECT_EQ(key, 7u);
    EXPECT_EQ(track().layers[1].flags & kLayerFlagPanelMark, 0);
    EXPECT_EQ(layerIndexOfId(7), 1);
    EXPECT_EQ(layerIndexOfId(8), -1);
}

TEST_F(LayersPanel, TheLayerTypeForADroppedSample) {
    struct Case {
        const char16_t* category;
        const char16_t* name;
        bool oneShot;
        uint16_t type;
    };
    const Case cases[] = {
        {u"#Guitars#", u"Bass", false, 7},       {u"#guitars#", u"Lead", false, 4},
        {u"#Kicks#", u"Anything", false, 31},    {u"#Snares#", u"x", false, 36},
        {u"#Toms#", u"x", false, 37},            {u"#Claps#", u"x", false, 33},
        {u"#SFX One Shots#", u"x", false, 30},   {u"#Kicks#", u"x", true, 44},
        {u"#Other#", u"Layer 3", false, 3},      // a layer of that name
        {u"#Other#", u"Zzq", false, 38},          // nothing matches
    };
    zelWithLayers({3});
    for (int32_t type : {4, 7, 30, 31, 33, 36, 37, 38, 44}) {
        if (gLayerTypes[type].name[0] == 0) {
            formatWide(gLayerTypes[type].name, kNameLength, u"Type %d", type);
        }
    }
    for (const Case& c : cases) {
        EXPECT_EQ(layerTypeForSample(c.category, c.name, c.oneShot), c.type);
    }
    // The chosen type's layer was added; a selected layer wins.
    EXPECT_FALSE(isLayerMissing(31, gCurrentTrack));
    selectLayer(3, false, true);
    EXPECT_EQ(layerTypeForSample(u"#Kicks#", u"x", false), 3);
    EXPECT_EQ(layerTypeForSample(u"#Kicks#", u"", false), 0xFFFF);
}

}  // namespace

// Texts on a selected row stand out from its background: white on the
// layers' colours and the default light blue, dark on the master's white.
TEST(SelectedRowText, StandsOutFromTheRowsBackground) {
    const struct {
        uint32_t background;
        uint32_t text;
    } cases[] = {{0xFFFFFF, 0x202020}, {kPanelLightBlue, 0xFFFFFF}, {0x3030E0, 0xFFFFFF}, {0x000000, 0xFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        EXPECT_EQ(selectedRowTextColour(c.background), c.text);
    }
}
