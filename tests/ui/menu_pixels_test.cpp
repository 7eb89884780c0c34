// The bar, an open drop-down and a popup menu drawn with the software
// renderer at display scales 1 and 2, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/frame.h"
#include "render/render.h"
#include "render/render_fixture.h"
#include "test_support.h"
#include "ui/menu.h"
#include "ui/menu_install.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"

namespace {

// Draws the menu bar, a drop-down and a popup into render contexts cleared to magenta, then judges
// the result by counting the pixels that changed. SetUp fixes the display scale, the clock and the
// layout before it builds the bar, so that each test starts from the same geometry. Rectangles
// stay in logical units until device() turns them into pixel positions. drawRegion() renders one
// context and reads it back, and inkIn() measures a rectangle of that image. Animations follow
// gNow, a millisecond clock that the tests set by hand.
int64_t gNow = 1000000;

// With a green channel of 0 this colour can't pass the near-white test in inkIn(), so untouched
// pixels never count as text.
constexpr uint32_t kClear = 0xFFFF00FF;   // magenta: nothing drawn there

class MenuPixels : public ::testing::TestWithParam<float> {
protected:
    // The scale has to be known before device() sizes the window: at scale 2 it becomes 2200 by
    // 600 pixels. The bar is laid out before buildMenuBar(), which works from that layout.
    void SetUp() override {
        freshUiHost();
        gNow = 1000000;
        // The lambda captures nothing and reads the global, so a test moves time on simply by
        // changing gNow.
        setSteadyClockSource([] { return gNow; });
        resetMenus();
        scale = GetParam();
        gDisplayScaleX = scale;
        gDisplayScaleY = scale;
        SDL_SetWindowSize(harness.window, device(1100), device(300));
        ASSERT_TRUE(createRenderer(harness.window));
        installMenuHooks();
        gFrameLayout.done = false;
        gFrameLayout.editorView = RenderRect{0, 40, 1100, 280};
        gMainClientRect = RenderRect{0, 0, 1100, 300};
        ASSERT_TRUE(layoutMenuBar());
        // Set before buildMenuBar(), which fits the drop-downs to this limit. At 600 the View menu
        // keeps an item scale of at least one half, as the squeezed drop-down test checks.
        gMenuMaxBottom = 600;
        ASSERT_TRUE(buildMenuBar(false, -1, false));
    }
    // The menus, the hook tables and the clock source are globals that outlive the fixture, so
    // they are put back here for the next test.
    void TearDown() override {
        (void)closePopupMenu();
        resetMenus();
        selectRenderContext(kMainRenderContext);
        gRenderLayoutHooks = RenderLayoutHooks{};
        gRenderFrameHooks = RenderFrameHooks{};
        setSteadyClockSource(nullptr);
    }

    // Adding 0.5 before the cast rounds to the nearest pixel for values from zero up: 40 at scale
    // 2 gives 80.
    int device(int32_t logical) const { return static_cast<int>(static_cast<float>(logical) * scale + 0.5f); }

    // A popup context on a window of its own.
    SDL_Window* popupContext(int32_t region) {
        // The size is only a start. The drop-down test calls showMenuWindow() afterwards and
        // expects the image to be as wide as the open rectangle.
        SDL_Window* window = harness.makeWindow(10, 10);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(createMenuWindowOnDisplayThread(region, window));
        return window;
    }

    // Pixels of a logical rectangle that are not the clear colour, and the
    // near-white ones (text).
    struct Ink {
        int drawn = 0;
        int white = 0;   // light text pixels
        int total = 0;
    };
    // The width is the row stride of the image. The rectangle must lie within it, since only the
    // final index is checked and a larger x would land in the next row.
    Ink inkIn(const std::vector<uint32_t>& p, int width, const RenderRect& r) const {
        Ink ink;
        for (int y = device(r.top); y < device(r.bottom); ++y) {
            for (int x = device(r.left); x < device(r.right); ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                // Pixels past the end of the image are left out of the total too, so comparing
                // drawn with total covers real pixels only.
                if (i >= p.size()) {
                    continue;
                }
                ++ink.total;
                // Alpha is dropped here and from the clear colour, so only red, green and blue
                // decide.
                const uint32_t c = p[i] & 0xFFFFFF;
                if (c != (kClear & 0xFFFFFF)) {
                    ++ink.drawn;
                }
                // All three channels must exceed 110: a grey of 0x808080 counts, while a strong
                // single hue doesn't. The threshold is low enough to take in the softened edges of
                // light glyphs.
                if ((c >> 16 & 0xFF) > 110 && (c >> 8 & 0xFF) > 110 && (c & 0xFF) > 110) {
                    ++ink.white;
                }
            }
        }
        return ink;
    }

    // Region 0 is the drop-down, 2 the popup, and kMainRenderContext the bar. Shapes come first,
    // then sprites, then text, so that later passes land on top. The width handed back is the
    // stride that callers need for indexing.
    std::vector<uint32_t> drawRegion(int32_t region, int* width) {
        selectRenderContext(region);
        harness.clear(kClear);
        // drawMenuBar() adds up the vertices it emits here, and drawVertexBatch() then draws that
        // many.
        uint32_t count = 0;
        if (region == kMainRenderContext) {
            drawMenuBar(&count, false, nullptr, nullptr, false, region);
            drawVertexBatch(count);
        }
        (void)beginSprite(gSprite);
        if (region == 2) {
            drawPopupMenuBackground(true, region);
        } else {
            // The same function serves both passes: its fifth argument is false for the vertex
            // batch above and true here, between beginSprite() and endSprite().
            drawMenuBar(&count, false, nullptr, nullptr, true, region);
        }
        endSprite(gSprite);
        if (region == 2) {
            drawPopupMenuText(region);
        } else {
            drawMenuTexts(255, false, region);
        }
        int height = 0;
        std::vector<uint32_t> p = harness.pixels(nullptr, width, &height);
        // device(1) is the scale as a whole number, so the drop-down at scale 2 is named
        // menu_region0_x2.
        RenderHarness::snapshot(p, *width, height,
                                "menu_region" + std::to_string(region) + "_x" + std::to_string(device(1)));
        selectRenderContext(kMainRenderContext);
        return p;
    }

    float scale = 1.0f;
    RenderHarness harness;
};

TEST_P(MenuPixels, TheBarShowsItsTitlesButtonsAndFields) {
    int width = 0;
    const std::vector<uint32_t> p = drawRegion(kMainRenderContext, &width);
    // Fatal, because a wrong width would make every index below point at the wrong pixel.
    ASSERT_EQ(width, device(1100));
    // Indices 0 to 5 are menu titles and 11 is the tempo field. The buttons, 6 to 9, carry icons
    // instead of text and need a different measure.
    for (int32_t index : {0, 1, 2, 3, 4, 5, 11}) {
        const RenderRect t = menuAtIndex(index).titleRect;
        const Ink ink = inkIn(p, width, t);
        EXPECT_GT(ink.white, 10) << index;   // the title's text
    }
    // The transport icons.
    const Ink play = inkIn(p, width, menuAtIndex(8).titleRect);
    // An icon needn't be near white, so this counts any changed pixel and asks for more than a
    // tenth of the area.
    EXPECT_GT(play.drawn, play.total / 10);
    // Between the Help title and the buttons nothing is drawn.
    const RenderRect gap{menuAtIndex(5).titleRect.right + 20, gMenuBarRect.top + 2, menuAtIndex(6).titleRect.left - 60,
                         gMenuBarRect.bottom - 2};
    EXPECT_EQ(inkIn(p, width, gap).drawn, 0);
}

TEST_P(MenuPixels, AnOpenDropDownUnrollsAndThenShowsItsItems) {
    (void)popupContext(0);
    MenuRecord& edit = menuAtIndex(1);
    // The open rectangle must be set before showMenuWindow(), which is given it to place the
    // window.
    edit.openRect = edit.homeRect;
    showMenuWindow(edit.openRect, 0);
    const int32_t w = edit.openRect.right - edit.openRect.left;
    const int32_t h = edit.openRect.bottom - edit.openRect.top;
    // Five hundredths in: the upper half of the background, no text.
    edit.openTime = static_cast<int32_t>(gNow / 10) - 5;
    int width = 0;
    std::vector<uint32_t> p = drawRegion(0, &width);
    ASSERT_EQ(width, device(w));
    // Two logical pixels on either side of the middle are left unchecked, so the exact row where
    // the unrolling edge falls doesn't matter.
    const Ink upper = inkIn(p, width, RenderRect{0, 0, w, h / 2 - 2});
    const Ink lower = inkIn(p, width, RenderRect{0, h / 2 + 2, w, h});
    EXPECT_EQ(upper.drawn, upper.total);
    EXPECT_EQ(lower.drawn, 0);
    EXPECT_EQ(upper.white, 0);
    // Opened long ago, with "Select All Time" hovered.
    edit.openTime = static_cast<int32_t>(gNow / 10) - 50;
    edit.hoveredItem = 13;
    // drawRegion() clears the context first, so nothing of the half-unrolled frame is left to be
    // counted.
    p = drawRegion(0, &width);
    const Ink all = inkIn(p, width, RenderRect{0, 0, w, h});
    EXPECT_EQ(all.drawn, all.total);
    const RenderRect hovered = menuItemRect(edit, 13, false);
    const RenderRect plain = menuItemRect(edit, 14, false);
    EXPECT_GT(inkIn(p, width, hovered).white, 10);
    EXPECT_GT(inkIn(p, width, plain).white, 10);
    // The highlight makes the hovered row's background differ from the next one's.
    const size_t a = static_cast<size_t>(device(hovered.top + 2)) * static_cast<size_t>(width) +
                     static_cast<size_t>(device(hovered.right - 2));
    // Both samples sit two pixels in from the top right corner of their row, away from the item's
    // text, so they compare backgrounds.
    const size_t b = static_cast<size_t>(device(plain.top + 2)) * static_cast<size_t>(width) +
                     static_cast<size_t>(device(plain.right - 2));
    EXPECT_NE(p[a] & 0xFFFFFF, p[b] & 0xFFFFFF);
}

TEST_P(MenuPixels, APopupMenuFadesInAndShowsItsItems) {
    (void)popupContext(2);
    buildContextMenu(8, 40, 40, ~uint64_t{0}, -1);
    ASSERT_TRUE(isPopupMenuOpen());
    const RenderRect r = gPopupMenuRect;
    // The popup's rectangle is moved to the origin, because the image holds only the popup's own
    // window.
    const RenderRect local{0, 0, r.right - r.left, r.bottom - r.top};
    int width = 0;
    gNow += 300;   // 20 hundredths and more: opaque
    std::vector<uint32_t> p = drawRegion(2, &width);
    ASSERT_EQ(width, device(local.right));
    const Ink ink = inkIn(p, width, local);
    EXPECT_EQ(ink.drawn, ink.total);
    for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
        EXPECT_GT(inkIn(p, width, gPopupMenuItems[i].column0).white, 5) << i;
    }
}

TEST_P(MenuPixels, InLearnModeTheButtonsLoseTheirBackgroundsAndTheAssignedOneIsOutlined) {
    gMenuHooks.midiLearnState = [] { return 2; };
    // Command 257 belongs to the play button, so of the transport buttons only that one should get
    // the outline.
    gMenuHooks.isAssignedToLearnedController = [](int32_t command) { return command == 257; };
    // Recording has to be on before drawRegion(), and the list emptied, so that only this frame's
    // draws are counted.
    setDrawRecording(true);
    clearRecordedDraws();
    int width = 0;
    const std::vector<uint32_t> p = drawRegion(kMainRenderContext, &width);
    setDrawRecording(false);
    const RenderRect play = menuAtIndex(8).titleRect;
    const size_t corner = static_cast<size_t>(device(play.top - 2)) * static_cast<size_t>(width) +
                          static_cast<size_t>(device(play.left - 1));
    // The sample lies two pixels above and one to the left of the title, where the outline runs.
    // The stop button is sampled at the same offset and must not show this colour.
    EXPECT_EQ(p[corner] & 0xFFFFFF, 0x500E30u);
    const RenderRect stop = menuAtIndex(7).titleRect;
    const size_t other = static_cast<size_t>(device(stop.top - 2)) * static_cast<size_t>(width) +
                         static_cast<size_t>(device(stop.left - 1));
    EXPECT_NE(p[other] & 0xFFFFFF, 0x500E30u);
    // No title background behind any of the four buttons; the menus keep theirs.
    int buttonBackgrounds = 0;
    int menuBackgrounds = 0;
    for (const RecordedDraw& draw : recordedDraws()) {
        // A title background uses one of two skin textures, plain or highlighted. Other sprites,
        // such as the icons, are passed over.
        if (draw.kind != RecordedDraw::Sprite ||
            (draw.texture != gSkinTextures[kSkinMenuItem] && draw.texture != gSkinTextures[kSkinMenuItemOn])) {
            continue;
        }
        bool button = false;
        for (int32_t index = 6; index <= 9; ++index) {
            // A background is matched to its button by position, as it starts one logical pixel
            // right of the title's left edge: a title at 500 is looked for at 1002 at scale 2.
            button = button || static_cast<int>(draw.x + 0.5f) == device(menuAtIndex(index).titleRect.left + 1);
        }
        ++(button ? buttonBackgrounds : menuBackgrounds);
    }
    EXPECT_EQ(buttonBackgrounds, 0);
    EXPECT_EQ(menuBackgrounds, 7);
}

TEST_P(MenuPixels, ADropDownSqueezedBelowHalfUsesTheSmallFonts) {
    (void)popupContext(0);
    struct Case {
        int32_t maxBottom;
        bool small;
    };
    // The second case leaves only 120 pixels below the bar, which pushes the View menu's item
    // scale under one half.
    for (const Case c : {Case{600, false}, Case{gMenuBarRect.bottom + 120, true}}) {
        gMenuMaxBottom = c.maxBottom;
        // The item scale is worked out when the bar is built, so a new limit needs a rebuild.
        ASSERT_TRUE(buildMenuBar(false, -1, false));
        MenuRecord& view = menuAtIndex(3);
        EXPECT_EQ(view.itemScale < 0.5f, c.small);
        view.openRect = view.homeRect;
        showMenuWindow(view.openRect, 0);
        view.openTime = static_cast<int32_t>(gNow / 10) - 50;
        setDrawRecording(true);
        clearRecordedDraws();
        int width = 0;
        (void)drawRegion(0, &width);
        setDrawRecording(false);
        int texts = 0;
        for (const RecordedDraw& draw : recordedDraws()) {
            if (draw.kind == RecordedDraw::Text && draw.text == u"Barlines") {
                ++texts;
                EXPECT_EQ(draw.font == renderContextByIndex(0)->smallFont, c.small);
            }
        }
        // Exactly one match is required; otherwise the font check in the loop could pass by never
        // running.
        EXPECT_EQ(texts, 1);
        (void)closeMenus(false);
    }
}

// This also covers the test defined below it, because GoogleTest expands the parameters when it
// initialises, not at this line.
INSTANTIATE_TEST_SUITE_P(Scales, MenuPixels, ::testing::Values(1.0f, 2.0f));

}  // namespace

TEST_P(MenuPixels, TheZelScriptsTitleShowsAndTheBarStillFits) {
    int width = 0;
    const std::vector<uint32_t> p = drawRegion(kMainRenderContext, &width);
    const RenderRect title = menuAtIndex(kZelScriptsMenuIndex).titleRect;
    EXPECT_GT(inkIn(p, width, title).white, 10);
    // The title sits between menus 3 and 4, so an index says nothing about the place in the bar.
    // The loop further down therefore walks gMenus by position.
    EXPECT_LT(menuAtIndex(3).titleRect.right, title.left);
    EXPECT_LT(title.right, menuAtIndex(4).titleRect.left);
    // Down to narrow bars (692: a 1280-pixel window with both panel columns
    // open) nothing overlaps: titles, transport and value fields stay apart,
    // the play time (ending 18 left of rewind) clears the last title or is
    // left out, and the record meter, narrowed or left out, ends before the
    // tempo field. Where the bar is wide the meter keeps its 5-pixel bands.
    struct Case {
        int32_t barWidth;
        bool roomy;        // every read-out at full size
        bool fieldsShown;  // both value fields keep a place
    };
    for (const Case c : {Case{1400, true, true}, Case{1100, true, true}, Case{960, false, true},
                         Case{692, false, true}, Case{420, false, false}}) {
        SCOPED_TRACE(c.barWidth);
        gFrameLayout.editorView = RenderRect{0, 40, c.barWidth, 280};
        ASSERT_TRUE(layoutMenuBar());
        ASSERT_TRUE(buildMenuBar(false, -1, false));
        std::vector<RenderRect> shown;
        for (int32_t position = 0; position < menuCount(); ++position) {
            const RenderRect& t = gMenus[position].titleRect;
            // An empty rectangle marks a title that was left out for lack of room.
            if (t.right <= t.left) {
                continue;
            }
            EXPECT_GE(t.left, 0) << position;
            EXPECT_LE(t.right, c.barWidth) << position;
            for (const RenderRect& other : shown) {
                // Touching edges are allowed. Each title is compared with those before it, which
                // covers every pair once.
                EXPECT_TRUE(t.right <= other.left || other.right <= t.left) << position;
            }
            shown.push_back(t);
        }
        const RenderRect tempo = menuAtIndex(11).titleRect;
        const RenderRect signature = menuAtIndex(10).titleRect;
        EXPECT_EQ(tempo.right > tempo.left && signature.right > signature.left, c.fieldsShown);
        const int32_t fieldsLeft = tempo.right > tempo.left ? tempo.left : c.barWidth;
        const int32_t pitch = gMenuBarRoom.meterPitch;
        // The meter starts 18 pixels after the last button and has 30 bands: at a pitch of 5 it
        // needs 168 pixels. Without a tempo field the bar's right end is the limit.
        EXPECT_LE(menuAtIndex(9).titleRect.right + 18 + 30 * pitch, fieldsLeft);
        // The play time is 50 wide and ends 18 left of button 6, so it starts 68 left of it.
        const int32_t playTimeLeft = menuAtIndex(6).titleRect.left - 18 - 50;
        const bool playTimeShown = playTimeFits(playTimeLeft);
        if (playTimeShown) {
            EXPECT_GT(playTimeLeft, menuAtIndex(5).titleRect.right);
        }
        if (c.roomy) {
            EXPECT_EQ(pitch, 5);
            EXPECT_TRUE(playTimeShown);
        }
        if (c.fieldsShown) {
            // The play time before the meter (the Inputs panel shows the levels too).
            EXPECT_TRUE(playTimeShown);
        }
    }
}
