// The catalogue panels shared by two threads: the display thread draws
// 1,000 frames while the main thread rebuilds the rows from the selection's
// values, hovers and drags the Level slider over the selected notes. Run
// under ThreadSanitizer for races; a deadlock between the panel and the
// document locks would hang here.
#include <atomic>
#include <thread>

#include "catalogue_panel_fixture.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "test_support.h"

namespace {

using CatalogueThreads = CatalogueTest;

TEST_F(CatalogueThreads, FramesDrawWhileRowsAreRebuiltAndASliderIsDragged) {
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t n = tone(0.05f * i, 0.05f * i + 0.04f, 440.0f, 2);
        addOwn(n, kEffectTypeLevel, static_cast<float>(i % 10));
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, i == 0, false, false, true));
    }
    gPanelContentHooks.buildRows = buildCataloguePanelRows;
    {
        PanelLock lock;
        firstPanelOfType(kPanelLevel)->state = 2;
    }
    rebuild();
    layoutSidePanelsNow();
    std::atomic<bool> done{false};
    std::atomic<int32_t> frames{0};
    // The main thread's steps, drags among them: the display thread draws on
    // until a few have run, however late the main thread gets to them.
    std::atomic<int32_t> step{0};
    constexpr int32_t kFewestSteps = 8;
    std::thread display([&] {
        while (frames < 1000 || step < kFewestSteps) {
            if (lockDisplayMutex(-1) == 0) {
                uint32_t count = 0;
                for (int32_t pass : {kPanelPassShapes, kPanelPassImages, kPanelPassTexts}) {
                    drawSidePanels(&count, pass);
                }
                unlockDisplayMutex();
            }
            ++frames;
        }
        done = true;
    });
    while (!done) {
        ++step;
        gCatalogueTestNow += 120;
        requestEffectPanelsRebuild();
        (void)updateSidePanels(step % 3 == 0 ? 1 : 2);
        PanelControl* slider = nullptr;
        int32_t panelId = 0;
        uint64_t rowKey = 0;
        {
            PanelLock lock;
            slider = sliderOf(kLevelKey);
            if (slider != nullptr) {
                panelId = static_cast<int32_t>(slider->ownerRow->ownerPanelId);
                rowKey = slider->ownerRow->key;
                hoverCatalogueSlider(xAt(0.5f), 110, slider);
            }
        }
        if (slider != nullptr && step % 4 == 0) {
            PanelControl* copy = nullptr;
            {
                PanelLock lock;
                copy = copyControl(sliderOf(kLevelKey));
            }
            ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, xAt(0.5f), 110, 0.0f, panelId, rowKey, kNoRowKey, copy,
                                       PanelStripTarget{}));
            freeControlCopy(copy);
            dragCatalogueSlider(xAt(0.5f + 0.01f * (step % 8)), 110, false);
            commitCatalogueSliderDrag(false);
            endPanelDrag();
        }
    }
    display.join();
    EXPECT_GE(frames, 1000);
    EXPECT_GE(step, kFewestSteps);
}

// The pointer over a slider holds the panels' lock, which comes after the
// track data: a hover that marks the hovered effect, and one that auditions
// the effect during playback, hand the panels' lock back while they wait for
// the data, so a thread holding the data while it waits for the panels (a
// Zel being opened binds the inputs) never waits on them.
TEST_F(CatalogueThreads, AHoveredSliderNeverHoldsThePanelsWhileWaitingForTheData) {
    struct Case {
        const char* name;
        EffectKey key;
        bool used;      // the effect in use on the selection: its slider is coloured and a hover marks it
        bool playing;   // otherwise a hover during playback auditions it
    };
    const Case cases[] = {
        {"a hover marking the effect", kLevelKey, true, false},
        {"a hover auditioning the effect", kReverbKey, false, true},
    };
    const uint32_t n = tone(1.0f, 2.0f);
    select(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        if (c.used) {
            findCatalogueEntryMutable(c.key)->descriptors[0].colour = 0x3060A0;
        }
        gOutputPlaying = c.playing;
        gPlaybackLooping = false;
        EXPECT_TRUE(otherThreadGetsItWhileWorkWaits(gTrackDataMutex, gInputDevicesMutex, [&] {
            PanelLock lock;
            PanelControl* slider = sliderOf(c.key);
            ASSERT_NE(slider, nullptr);
            slider->flags |= kControlHovered;
            hoverCatalogueSlider(xAt(0.5f), 110, slider);
        }));
        endEffectPreview();
        gOutputPlaying = false;
    }
}

}  // namespace
