// The main window's device: creation in order on the software renderer, a
// failure at each step releasing everything, the resets after a size change
// and after a device reset, a device that can be neither reset nor made anew,
// device loss from SDL's events and the layout hooks.
#include <string>
#include <thread>
#include <vector>

#include "render_fixture.h"
#include "document_fixture.h"

namespace {

// Everything the renderer made is gone.
void expectReleased() {
    EXPECT_EQ(gRenderDevice, nullptr);
    // The context keeps its own pointer to the device besides the global, so both have to be
    // cleared.
    EXPECT_EQ(renderContextByIndex(kMainRenderContext)->device, nullptr);
    EXPECT_EQ(gVertexBatch, nullptr);
    EXPECT_EQ(gVertexBuffer, nullptr);
    EXPECT_EQ(gSprite, nullptr);
    EXPECT_EQ(gParticles, nullptr);
    EXPECT_EQ(gMenuFont, nullptr);
    EXPECT_EQ(uiFont(5), nullptr);
    for (int32_t slot = 0; slot < kSkinSlotCount; ++slot) {
        EXPECT_EQ(gSkinTextures[slot], nullptr) << slot;
    }
    // The count also catches a texture that is still alive although no slot points to it.
    EXPECT_EQ(liveTextureCount(), 0);
}

// A texture is made anew when its colour modulation is back to white.
void markTexture(SDL_Texture* texture) { SDL_SetTextureColorMod(texture, 1, 2, 3); }
bool isFresh(SDL_Texture* texture) {
    // Starting from 0 makes a failed query count as not fresh, because SDL then leaves the values
    // unwritten.
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetTextureColorMod(texture, &r, &g, &b);
    return r == 255 && g == 255 && b == 255;
}

// Gathers the texts of the message boxes recorded by the headless host, in the order they were
// shown. An empty result means the user was told nothing.
std::vector<std::u16string> boxTexts() {
    std::vector<std::u16string> texts;
    for (const HeadlessUiHost::Call& call : headlessUiHost().boxes()) {
        texts.push_back(call.text);
    }
    return texts;
}

int gQuitPosts = 0;

class RenderDevice : public RenderTest {
protected:
    void SetUp() override {
        // The base set-up gives each test a fresh UI host, so the recorded boxes start empty.
        RenderTest::SetUp();
        // The counter is global and outlives a test, so it starts again from 0 here.
        gQuitPosts = 0;
    }
    void installQuitHook() {
        gRenderAppHooks.postQuit = [] { ++gQuitPosts; };
    }
};

TEST_F(RenderDevice, CreationMakesEveryResourceOfTheMainWindow) {
    ASSERT_TRUE(create());
    EXPECT_TRUE(gRendererReady);
    EXPECT_NE(gRenderDevice, nullptr);
    EXPECT_EQ(renderContextByIndex(kMainRenderContext)->device, gRenderDevice);
    EXPECT_EQ(gMultiSampleType, 0);
    EXPECT_FALSE(gPointSpritesSupported);
    EXPECT_NE(gVertexBatch, nullptr);
    EXPECT_NE(gVertexBuffer, nullptr);
    EXPECT_NE(gSprite, nullptr);
    EXPECT_NE(gParticles, nullptr);
    for (int32_t number = 1; number <= kUiFontCount; ++number) {
        // ASSERT, because the next line dereferences the font.
        ASSERT_NE(uiFont(number), nullptr);
        EXPECT_TRUE(fontIsOpen(*uiFont(number))) << number;
    }
    EXPECT_EQ(gMenuFont, uiFont(5));
    // The skin's images wait for their first use; every one can be decoded.
    EXPECT_EQ(liveTextureCount(), 0);
    // Each first use loads one image, so the count goes from 0 to exactly kSkinImageCount.
    for (int32_t slot = 0; slot < kSkinImageCount; ++slot) {
        EXPECT_NE(skinTexture(static_cast<SkinSlot>(slot)), nullptr) << kSkinImageFiles[slot];
    }
    EXPECT_EQ(liveTextureCount(), kSkinImageCount);

    releaseRenderer();
    expectReleased();
}

TEST_F(RenderDevice, AFailureAtAnyStepLeavesOnlyWhatReleaseRendererFrees) {
    struct Case {
        const char* name;
        uint32_t step;
    };
    // Each case makes a single step fail, so creation stops with a different set of resources
    // already made.
    const Case cases[] = {
        {"video", kRenderStepVideo},   {"display mode", kRenderStepDisplayMode},
        {"device", kRenderStepDevice}, {"vertex batch", kRenderStepVertexBatch},
        {"skin", kRenderStepSkin},     {"vertex buffer", kRenderStepVertexBuffer},
        {"sprite", kRenderStepSprite}, {"fonts", kRenderStepFonts},
        {"layout", kRenderStepLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRenderFailureSteps(c.step);
        EXPECT_FALSE(create());
        EXPECT_FALSE(gRendererReady);
        // A failed creation may leave resources behind. The caller has to release them, as is done
        // here before the next case uses the same window.
        releaseRenderer();
        expectReleased();
        // The chosen steps keep failing until they are cleared, which the creation after the loop
        // depends on.
        setRenderFailureSteps(0);
    }
    // The same window works once nothing fails.
    EXPECT_TRUE(create());
}

TEST_F(RenderDevice, AResetWithoutTheDeviceKeepsItAndItsTexturesAndMakesTheFontsAgain) {
    ASSERT_TRUE(create());
    SDL_Renderer* device = gRenderDevice;
    SDL_Texture* menu = skinTexture(kSkinMenu);
    // The mark is needed besides the pointer: a new texture could be given the address of a freed
    // one, but it would not carry the old modulation.
    markTexture(menu);
    const int32_t live = liveTextureCount();

    // Changing the scale makes the font rebuild visible: font 5 goes from -15 to -23, while the
    // device and its textures stay.
    gDisplayScaleX = gDisplayScaleY = 1.5f;
    EXPECT_EQ(resetRenderer(false), kRenderOk);
    EXPECT_EQ(gRenderDevice, device);
    EXPECT_EQ(skinTexture(kSkinMenu), menu);
    EXPECT_FALSE(isFresh(menu));
    EXPECT_EQ(fontRequest(*uiFont(5)).height, -23);  // made again at the new scale
    EXPECT_NE(gSprite, nullptr);
    EXPECT_NE(gVertexBuffer, nullptr);
    EXPECT_EQ(liveTextureCount(), live);
}

TEST_F(RenderDevice, ADeviceResetMakesEveryTextureAnewAndLeavesTheDocumentsAlone) {
    resetDocumentState();
    const int32_t slot = TLAddTrack(0, 1, false, true, false, false, false);
    ASSERT_GE(slot, 0);
    gCurrentTrack = slot;
    ASSERT_TRUE(create());
    // Taken before the reset, to show later that rebuilding the renderer leaves the notes of the
    // track untouched.
    const int32_t noteCount = static_cast<int32_t>(gTracks[slot].noteLists[0].count);
    markTexture(skinTexture(kSkinMenu));
    markTexture(skinTexture(kSkinBorder));
    const int32_t live = liveTextureCount();

    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    // The event is handed over directly, so the renderer treats the device as lost without any
    // real loss.
    noteRenderEvent(reset);
    // Until the reset is done, presenting a frame answers that the device is lost, and the level
    // test answers that it can be reset.
    EXPECT_EQ(presentFrame(), kRenderErrorDeviceLost);
    EXPECT_EQ(testCooperativeLevel(), kRenderErrorNotReset);
    // Set to true beforehand, so that finding it false afterwards proves that the reset cleared
    // it.
    gFrameDrawnSinceReset = true;
    EXPECT_EQ(resetRendererAndLayout(true), kRenderOk);

    EXPECT_EQ(testCooperativeLevel(), kRenderOk);
    EXPECT_FALSE(gFrameDrawnSinceReset);
    EXPECT_TRUE(isFresh(skinTexture(kSkinMenu)));
    EXPECT_TRUE(isFresh(skinTexture(kSkinBorder)));
    EXPECT_EQ(liveTextureCount(), live);
    EXPECT_EQ(static_cast<int32_t>(gTracks[slot].noteLists[0].count), noteCount);
    EXPECT_EQ(gTrackCount, 1);
    EXPECT_EQ(gCurrentTrack, slot);
    releaseRenderer();
    // Leaves no track behind for tests that run later in the same process.
    resetDocumentState();
}

TEST_F(RenderDevice, AResetDeviceWhoseTexturesCannotBeMadeAgainIsBuiltFromNothing) {
    ASSERT_TRUE(create());
    ASSERT_NE(skinTexture(kSkinMenu), nullptr);
    const int32_t live = liveTextureCount();
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    noteRenderEvent(reset);
    // Only the reset of the existing device fails. Making a new one still works, so the call falls
    // back to that and returns success.
    setRenderFailureSteps(kRenderStepDeviceReset);
    EXPECT_EQ(resetRendererAndLayout(true), kRenderOk);
    EXPECT_FALSE(gDeviceRecreateFailed);
    EXPECT_FALSE(gDrawingStopped);
    EXPECT_NE(gRenderDevice, nullptr);
    EXPECT_NE(skinTexture(kSkinMenu), nullptr);
    // The menu image was the only texture alive before, and the line above has asked for it again,
    // so the count is 1 both times.
    EXPECT_EQ(liveTextureCount(), live);
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(RenderDevice, ADeviceThatCannotBeMadeAgainStopsDrawingThenTheMainThreadReportsAndQuits) {
    installQuitHook();
    ASSERT_TRUE(create());
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    noteRenderEvent(reset);
    // The steps are combined as bits: the reset fails, and so does the attempt to make a new
    // device that follows it.
    setRenderFailureSteps(kRenderStepDeviceReset | kRenderStepDevice);
    EXPECT_EQ(resetRendererAndLayout(true), kRenderErrorResetFailed);
    EXPECT_TRUE(gDeviceRecreateFailed);
    EXPECT_TRUE(gDrawingStopped);
    expectReleased();
    // The test's thread is the main thread here, so the report and the quit happen inside the
    // reset call.
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{resourceString(11595)});
    EXPECT_EQ(gQuitPosts, 1);

    // Later failures only answer with the error.
    noteRenderEvent(reset);
    // The failure has already been reported, so a repeated attempt must add neither a second box
    // nor a second quit.
    EXPECT_EQ(resetRendererAndLayout(true), kRenderErrorResetFailed);
    EXPECT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(gQuitPosts, 1);
}

TEST_F(RenderDevice, OnTheDrawingThreadTheFailureWaitsForTheMainThreadToReport) {
    installQuitHook();
    ASSERT_TRUE(create());
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    noteRenderEvent(reset);
    setRenderFailureSteps(kRenderStepDeviceReset | kRenderStepDevice);
    int32_t result = 0;
    std::thread drawing([&] {
        // The new thread takes over the rendering before it calls the renderer. The test's thread
        // takes it back after the join.
        adoptRenderThread();
        result = resetRendererAndLayout(true);
    });
    // Joining also makes it safe to read result and the renderer's globals from this thread.
    drawing.join();
    adoptRenderThread();
    EXPECT_EQ(result, kRenderErrorResetFailed);
    EXPECT_TRUE(gDrawingStopped);
    expectReleased();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(gQuitPosts, 0);

    // The first call on the main thread shows the box, posts the quit and returns true. The second
    // finds nothing left to report and returns false.
    EXPECT_TRUE(serviceRendererFailure());
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{resourceString(11595)});
    EXPECT_EQ(gQuitPosts, 1);
    EXPECT_FALSE(serviceRendererFailure());
}

TEST_F(RenderDevice, ABatchThatCannotBeAllocatedFailsCreationWithoutACrash) {
    setRenderFailureSteps(kRenderStepVertexBatch);
    EXPECT_FALSE(create());
    EXPECT_EQ(gVertexBatch, nullptr);
    // Drawing into a missing batch adds nothing.
    uint32_t count = 0;
    // The refusal must leave the counter alone too, since the caller goes on to draw as many
    // vertices as it says.
    EXPECT_FALSE(fillRect(&count, 0, 0, 10, 10, 0xFFFFFFFF));
    EXPECT_EQ(count, 0u);
    releaseRenderer();
    // Reporting works after the release as well: it needs no device, only the UI host that shows
    // the box.
    reportRendererFailure();
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{resourceString(11595)});
}

std::vector<std::string> gLayoutCalls;

TEST_F(RenderDevice, TheLayoutStepsRunInOrderAndAgainAfterAResetWithoutCursors) {
    gLayoutCalls.clear();
    // Each hook records its name and returns true, so that creation goes on to the next step and
    // the list shows the real order of the calls.
    gRenderLayoutHooks.layoutWindowFrame = [] {
        gLayoutCalls.push_back("frame");
        return true;
    };
    gRenderLayoutHooks.layoutPitchAxis = [] {
        gLayoutCalls.push_back("axis");
        return true;
    };
    gRenderLayoutHooks.layoutMenuBar = [] {
        gLayoutCalls.push_back("menu bar");
        return true;
    };
    gRenderLayoutHooks.layoutLoopStrip = [] {
        gLayoutCalls.push_back("loop strip");
        return true;
    };
    gRenderLayoutHooks.updateSidePanels = [](int32_t mode) {
        gLayoutCalls.push_back("panels " + std::to_string(mode));
        return true;
    };
    gRenderLayoutHooks.layoutCreditsRect = [] {
        gLayoutCalls.push_back("credits");
        return true;
    };
    gRenderLayoutHooks.layoutRecordingBox = [] {
        gLayoutCalls.push_back("recording");
        return true;
    };
    // std::to_string writes a bool as 1 or 0, so "build 1 -1 0" stands for rebuild true, menu -1
    // and flag false.
    gRenderLayoutHooks.buildMenuBar = [](bool rebuild, int32_t menu, bool flag) {
        gLayoutCalls.push_back("build " + std::to_string(rebuild) + " " + std::to_string(menu) + " " +
                               std::to_string(flag));
        return true;
    };
    gRenderLayoutHooks.layoutHelpWindow = [] {
        gLayoutCalls.push_back("help");
        return true;
    };
    gRenderLayoutHooks.loadFrameCursors = [] {
        gLayoutCalls.push_back("cursors");
        return true;
    };
    // This hook has no result, so unlike the others it cannot make the layout fail.
    gRenderLayoutHooks.clearCachedBitmaps = [] { gLayoutCalls.push_back("bitmaps"); };

    ASSERT_TRUE(create());
    const std::vector<std::string> first = {"frame",   "axis",      "menu bar",     "loop strip", "panels 1",
                                            "credits", "recording", "build 1 -1 0", "help",       "cursors"};
    EXPECT_EQ(gLayoutCalls, first);

    gLayoutCalls.clear();
    EXPECT_EQ(resetRendererAndLayout(false), kRenderOk);
    // Three things differ from creation: the menu bar is built with rebuild false, the cursors are
    // not loaded again, and the cached bitmaps are cleared at the end.
    const std::vector<std::string> again = {"frame",   "axis",      "menu bar",     "loop strip", "panels 1",
                                            "credits", "recording", "build 0 -1 0", "help",       "bitmaps"};
    EXPECT_EQ(gLayoutCalls, again);

    // A failing layout step fails creation.
    releaseRenderer();
    // Replaces one of the later hooks, so creation fails although the device and the earlier
    // layout steps succeeded.
    gRenderLayoutHooks.layoutHelpWindow = [] { return false; };
    EXPECT_FALSE(create());
}

}  // namespace
