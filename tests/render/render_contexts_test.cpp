// Render contexts: the fonts of the main window and the popups at the display
// scales, font kinds, selecting a popup's context and the main one again, the
// popup devices with their set-up, reset at new sizes and transparency.
#include <array>
#include <vector>

#include "render/frame.h"
#include "render_fixture.h"

namespace {

// The current slots, to compare before and after a selection.
struct CurrentSlots {
    // The struct holds only pointers, so two equal snapshots mean that the very same objects sit
    // in the slots, not objects with equal contents.
    SDL_Renderer* device;
    RenderSprite* sprite;
    std::array<RenderFont*, 6> fonts;
    std::array<SDL_Texture*, kSkinSlotCount> textures;

    // Takes the snapshot from the globals, so it shows whichever context is selected at the moment
    // of the call.
    static CurrentSlots now() {
        CurrentSlots s{gRenderDevice,
                       gSprite,
                       {gMenuFont, gSmallFont, gMenuBoldFont, gIconFontLarge, gIconFontSmall, gIconFontMedium},
                       {}};
        std::copy(std::begin(gSkinTextures), std::end(gSkinTextures), s.textures.begin());
        return s;
    }
    bool operator==(const CurrentSlots&) const = default;
};

class RenderContexts : public RenderTest {
protected:
    // A popup window of the shell's kind with its device, sprite, fonts and textures.
    RenderContext* popup(int32_t index, int width = 180, int height = 120) {
        // The index must name an existing context, because the next line writes through the
        // pointer without a null check.
        RenderContext* context = renderContextByIndex(index);
        // The harness keeps the window in its list of extra windows and destroys it after the
        // renderer's state has been reset, so a test never destroys it itself.
        context->window = harness.makeWindow(width, height);
        // The device comes first, since SDL textures belong to the renderer that made them. The
        // checks are EXPECT, so a failing step is reported and the later steps still run.
        EXPECT_TRUE(createPopupDevice(context));
        EXPECT_TRUE(createContextSprite(context));
        EXPECT_TRUE(createContextFonts(context));
        EXPECT_TRUE(loadContextTextures(context));
        return context;
    }
};

TEST_F(RenderContexts, MainFontsHaveTheirHeightsAtScaleOne) {
    ASSERT_TRUE(create());
    const int32_t heights[kUiFontCount] = {-13, -14, -14, -19, -15, -15, -15, -12, -12, -15,
                                           -19, -12, -15, -15, -19, -19, -35, -42, -84};
    // Fonts are numbered from 1 and the table from 0: font 5 is checked against heights[4], which
    // is -15.
    for (int32_t number = 1; number <= kUiFontCount; ++number) {
        EXPECT_EQ(fontRequest(*uiFont(number)).height, heights[number - 1]) << number;
    }
    EXPECT_EQ(gInterfaceFontSize, 14.0f);
    RenderContext* menu = popup(0);
    EXPECT_EQ(fontRequest(*menu->menuFont).height, -14);
    EXPECT_EQ(fontRequest(*menu->menuBoldFont).weight, 700);
}

TEST_F(RenderContexts, AtScaleOneAndAHalfTheFontsGrow) {
    // The scale has to be set before create(), because creation makes the fonts at the scale it
    // finds.
    gDisplayScaleX = gDisplayScaleY = 1.5f;
    ASSERT_TRUE(create());
    EXPECT_EQ(gInterfaceFontSize, 21.0f);
    // 15 * 1.5 is 22.5, and the expected height is 23: the half goes to the larger size. Kind 2 is
    // the same font, hence the same height below.
    EXPECT_EQ(fontRequest(*uiFont(5)).height, -23);
    EXPECT_EQ(fontRequest(*fontByKind(2)).height, -23);
    RenderContext* menu = popup(0);
    // The popup's menu font starts from 14, not 15, so 14 * 1.5 gives exactly 21.
    EXPECT_EQ(fontRequest(*menu->menuFont).height, -21);
}

TEST_F(RenderContexts, FontKindsOutsideTheTableAreKindTwo) {
    ASSERT_TRUE(create());
    // 14 is a gap between the valid kinds 13 and 15, 16 is the first number past them, and the
    // other two lie far outside or below zero.
    for (int32_t kind : {14, 16, -1, 1000}) {
        EXPECT_EQ(fontByKind(kind), fontByKind(2)) << kind;
    }
    EXPECT_EQ(fontByKind(2), uiFont(5));
    EXPECT_EQ(fontByKind(15), uiFont(3));
    EXPECT_EQ(fontByKind(11), uiFont(19));
    EXPECT_NE(fontByKind(5), fontByKind(6));  // two objects of the same face and size
    // Kinds 0, 12 and 13 follow the selected window.
    RenderContext* menu = popup(1);
    selectRenderContext(1);
    EXPECT_EQ(fontByKind(0), menu->smallFont);
    EXPECT_EQ(fontByKind(12), menu->iconFontLarge);
    EXPECT_EQ(fontByKind(13), menu->iconFontMedium);
    // Kind 5 names a fixed font of the main window, so it stays font 10 even while a popup is
    // selected.
    EXPECT_EQ(fontByKind(5), uiFont(10));
    selectRenderContext(kMainRenderContext);
    EXPECT_EQ(fontByKind(0), uiFont(8));
}

TEST_F(RenderContexts, SelectingAPopupThenTheMainWindowRestoresItsSlotsExactly) {
    ASSERT_TRUE(create());
    // Skin images are loaded at their first use. Asking for these two now fills their slots before
    // the snapshot, so the comparison after the round trip covers real textures and not only
    // nulls.
    SDL_Texture* mainMenu = skinTexture(kSkinMenu);
    SDL_Texture* logo = skinTexture(kSkinLogo);
    ASSERT_NE(mainMenu, nullptr);
    ASSERT_NE(logo, nullptr);
    const CurrentSlots main = CurrentSlots::now();
    RenderContext* menu = popup(0);
    selectRenderContext(0);
    EXPECT_EQ(gRenderDevice, menu->device);
    EXPECT_EQ(gSprite, menu->sprite);
    EXPECT_EQ(gMenuFont, menu->menuFont);
    EXPECT_EQ(skinTexture(kSkinMenu), menu->textures[0]);
    EXPECT_NE(menu->textures[0], mainMenu);
    EXPECT_EQ(skinTexture(kSkinStereoPass), nullptr);  // never loaded for the popups
    EXPECT_EQ(skinTexture(kSkinLogo), logo);           // not shared: the main one
    selectRenderContext(kMainRenderContext);
    EXPECT_TRUE(CurrentSlots::now() == main);
    // A shared image the popup has, first used for the main window: the main
    // window's own, kept across selections.
    SDL_Texture* copy = skinTexture(kSkinCopy);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, menu->textures[5]);
    // A second round trip: the popup's own image has to take the slot, and the main window's later
    // loaded one has to come back unchanged.
    selectRenderContext(0);
    EXPECT_EQ(skinTexture(kSkinCopy), menu->textures[5]);
    selectRenderContext(kMainRenderContext);
    EXPECT_EQ(skinTexture(kSkinCopy), copy);
}

TEST_F(RenderContexts, IndicesOutsideZeroToThreeAreNoContext) {
    ASSERT_TRUE(create());
    const CurrentSlots before = CurrentSlots::now();
    // These are the nearest indices on either side of the valid range 0 to 3. Selecting one must
    // leave the current slots as they were.
    for (int32_t index : {4, -1}) {
        EXPECT_EQ(renderContextByIndex(index), nullptr);
        selectRenderContext(index);
        EXPECT_TRUE(CurrentSlots::now() == before);
    }
}

TEST_F(RenderContexts, APopupShownTwiceAtNewSizesIsResetAndDrawsAtEach) {
    ASSERT_TRUE(create());
    RenderContext* menu = popup(2);
    // The popup starts at 180 by 120. The first size is wider but lower, the second smaller both
    // ways.
    const int sizes[2][2] = {{200, 100}, {140, 90}};
    for (const auto& size : sizes) {
        // The window gets its new size before the reset, which has to bring the device to that
        // size.
        SDL_SetWindowSize(menu->window, size[0], size[1]);
        ASSERT_EQ(resetPopupDevice(menu), kRenderOk);
        EXPECT_NE(menu->menuFont, nullptr);
        EXPECT_NE(menu->sprite, nullptr);
        // Clearing and drawing go through the current slots, so the popup must be selected first.
        selectRenderContext(2);
        // A black ground ensures that a white pixel can only come from the fill.
        SDL_SetRenderDrawColor(gRenderDevice, 0, 0, 0, 255);
        SDL_RenderClear(gRenderDevice);
        uint32_t count = 0;
        fillRect(&count, 0, 0, static_cast<float>(size[0]), static_cast<float>(size[1]), 0xFFFFFFFF);
        drawVertexBatch(count);
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> p = harness.pixels(menu->device, &width, &height);
        // The main window is selected again before the checks, so each round ends as the first one
        // began.
        selectRenderContext(kMainRenderContext);
        EXPECT_EQ(width, size[0]);
        EXPECT_EQ(height, size[1]);
        EXPECT_EQ(p.back(), 0xFFFFFFFFu);  // the bottom-right pixel of the new size
    }
}

TEST_F(RenderContexts, APopupDeviceResetMakesItsTexturesAnew) {
    ASSERT_TRUE(create());
    RenderContext* menu = popup(0);
    const int32_t live = liveTextureCount();
    // The modulation serves as a mark: a texture made by SDL starts at 255, so reading 255 after
    // the reset means a new texture and reading 1 means the old one.
    SDL_SetTextureColorMod(menu->textures[0], 1, 2, 3);
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    noteRenderEvent(reset);
    ASSERT_EQ(resetPopupDevice(menu), kRenderOk);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetTextureColorMod(menu->textures[0], &r, &g, &b);
    EXPECT_EQ(r, 255);
    // An equal count shows that the old textures were freed when the new ones were made.
    EXPECT_EQ(liveTextureCount(), live);
    releaseRenderer();
    EXPECT_EQ(liveTextureCount(), 0);
    EXPECT_EQ(menu->device, nullptr);
}

TEST_F(RenderContexts, ATransparentPopupWithoutWindowOpacityStaysHiddenUntilDrawn) {
    ASSERT_TRUE(create());
    RenderContext* menu = popup(0);
    menu->shownTransparent = true;
    setPopupAlpha(menu, 0);
    // SDL returns 0 on success, so this finds out whether the video driver supports window
    // opacity. The rest of the test follows whichever answer it gives.
    const bool opacity = SDL_SetWindowOpacity(menu->window, 0.0f) == 0;
    EXPECT_EQ(menu->hiddenUntilDrawn, !opacity);
    if (!opacity) {
        EXPECT_EQ(SDL_GetWindowFlags(menu->window) & SDL_WINDOW_SHOWN, 0u);
    }
    static int wakes = 0;
    // A static keeps its value when the test is repeated in one process, so it is set back here.
    wakes = 0;
    gRenderFrameHooks.wakeMainThread = [] { ++wakes; };
    popupFrameDrawn(menu);
    gRenderFrameHooks.wakeMainThread = nullptr;
    EXPECT_FALSE(menu->shownTransparent);
    EXPECT_FALSE(menu->hiddenUntilDrawn);
    if (!opacity) {
        // The drawing thread only marks it: the main thread maps it.
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(SDL_GetWindowFlags(menu->window) & SDL_WINDOW_SHOWN, 0u);
        showDrawnPopups();
        EXPECT_NE(SDL_GetWindowFlags(menu->window) & SDL_WINDOW_SHOWN, 0u);
        EXPECT_FALSE(menu->showPending);
    } else {
        // Shown transparent, the first frame makes it opaque.
        float alpha = 0.0f;
        ASSERT_EQ(SDL_GetWindowOpacity(menu->window, &alpha), 0);
        EXPECT_FLOAT_EQ(alpha, 1.0f);
    }
}

TEST_F(RenderContexts, APopupHiddenBeforeTheMainThreadShowsItStaysHidden) {
    ASSERT_TRUE(create());
    RenderContext* menu = popup(0);
    // Both flags are set by hand, so this path runs even where the driver supports window opacity.
    menu->shownTransparent = true;
    menu->hiddenUntilDrawn = true;
    popupFrameDrawn(menu);   // its first frame, on the drawing thread
    ASSERT_TRUE(menu->showPending);
    popupHidden(menu);       // the menu closes before the main thread's turn
    showDrawnPopups();
    EXPECT_EQ(SDL_GetWindowFlags(menu->window) & SDL_WINDOW_SHOWN, 0u);
    EXPECT_FALSE(menu->showPending);
}

TEST_F(RenderContexts, ReleasingWhileAPopupIsSelectedFreesEveryResourceOnce) {
    ASSERT_TRUE(create());
    popup(0);
    popup(1);
    // With popup 1 selected, the current slots point at its resources too. The release must not
    // free them once through the slots and again through the context.
    selectRenderContext(1);
    releaseRenderer();
    EXPECT_EQ(liveTextureCount(), 0);
    // The loop also covers the contexts for which this test made no popup.
    for (int32_t i = 0; i < kRenderContextCount; ++i) {
        EXPECT_EQ(renderContextByIndex(i)->device, nullptr) << i;
        EXPECT_EQ(renderContextByIndex(i)->sprite, nullptr) << i;
        EXPECT_EQ(renderContextByIndex(i)->menuFont, nullptr) << i;
    }
    EXPECT_EQ(gSprite, nullptr);
    EXPECT_EQ(gRenderDevice, nullptr);
}

}  // namespace
