// The frame's layout at the window sizes, states and tool modes the program
// meets, the thumbs in their tracks, and the hover state's reset.
#include <vector>

#include "frame_fixture.h"
#include "render_fixture.h"

namespace {

// The first five fields are what a test sets, the rest what the layout must give for them. Only
// width and height are device pixels; the expected values are logical, so the 3840x2160 row at
// scale 2 is laid out as 1920x1080.
struct LayoutCase {
    int32_t width;       // device pixels
    int32_t height;
    float scale;
    int32_t state;
    int32_t toolMode;
    // Moves most of the other values: the horizontal track runs from border + 4 to width - border
    // - 22, so at 960 wide with border 5 it spans 9 to 933.
    int32_t border;
    // In state 3 the top is -6 and the tracks end a little below the window's height; such values
    // outside the window are expected there.
    RenderRect close;
    RenderRect horizontalTrack;
    RenderRect verticalTrack;
    // The axis starts at border + 4 and is 42 wide in tool mode 4, 64 wide in tool mode 64.
    int32_t axisLeft;
    int32_t axisRight;
    RenderRect prompt;   // the large prompt
    int32_t creditsLeft;
    int32_t creditsTop;
};

// Worked out by hand from the frame's constants (logical pixels).
const LayoutCase kLayoutCases[] = {
    {960, 720, 1.0f, 1, 4, 5, {914, 0, 960, 28}, {9, 698, 933, 716}, {933, 59, 951, 720}, 9, 51,
     {467, 330, 723, 458}, 162, 150},
    {960, 720, 1.0f, 2, 64, 8, {909, 2, 955, 30}, {12, 695, 930, 713}, {930, 59, 948, 717}, 12, 76,
     {467, 328, 723, 456}, 162, 150},
    {1280, 800, 1.0f, 1, 4, 5, {1234, 0, 1280, 28}, {9, 778, 1253, 796}, {1253, 59, 1271, 800}, 9, 51,
     {627, 370, 883, 498}, 322, 190},
    {1280, 800, 1.0f, 3, 64, 0, {1234, -6, 1280, 22}, {4, 783, 1258, 801}, {1258, 59, 1276, 805}, 4, 68,
     {627, 372, 883, 500}, 322, 190},
    {1920, 1080, 1.0f, 3, 4, 0, {1874, -6, 1920, 22}, {4, 1063, 1898, 1081}, {1898, 59, 1916, 1085}, 4, 46,
     {947, 512, 1203, 640}, 642, 330},
    {3840, 2160, 2.0f, 2, 64, 8, {1869, 2, 1915, 30}, {12, 1055, 1890, 1073}, {1890, 59, 1908, 1077}, 12, 76,
     {947, 508, 1203, 636}, 642, 330},
};

// Uses EXPECT, not ASSERT, so one wrong edge doesn't hide the other three. The caller's
// SCOPED_TRACE tells which table row failed.
void expectRect(const RenderRect& actual, const RenderRect& expected, const char* what) {
    EXPECT_EQ(actual.left, expected.left) << what;
    EXPECT_EQ(actual.top, expected.top) << what;
    EXPECT_EQ(actual.right, expected.right) << what;
    EXPECT_EQ(actual.bottom, expected.bottom) << what;
}

}  // namespace

class FrameLayoutTest : public FrameTest {};

TEST_F(FrameLayoutTest, WindowSizesStatesAndToolModesGiveTheFrame) {
    RenderHarness harness;
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " state " << c.state << " mode "
                                        << c.toolMode);
        SDL_Window* window = harness.makeWindow(c.width, c.height);
        // layoutWindowFrame takes no arguments: window, scale, state and tool mode all reach it
        // through globals, so they must be set before the call.
        gRenderWindow = window;
        gDisplayScaleX = c.scale;
        gDisplayScaleY = c.scale;
        gFrameWindowState = c.state;
        gToolMode = c.toolMode;
        ASSERT_TRUE(layoutWindowFrame());
        const FrameLayout& l = gFrameLayout;
        EXPECT_EQ(l.borderWidth, c.border);
        expectRect(l.buttons[kButtonClose], c.close, "close button");
        // Relies on the button indices running on without a gap from minimise to close. Each
        // button must end where the next begins; the close button's own size is covered by the
        // table.
        for (int32_t b = kButtonMinimise; b < kButtonClose; ++b) {
            EXPECT_EQ(l.buttons[b].right, l.buttons[b + 1].left);
            EXPECT_EQ(l.buttons[b].right - l.buttons[b].left, 46);
            EXPECT_EQ(l.buttons[b].bottom - l.buttons[b].top, 28);
        }
        // The top border's hit strip ends where the buttons start, so the two don't compete for
        // the same pixels.
        EXPECT_EQ(l.topBorderHit.right, l.buttons[kButtonMinimise].left);
        EXPECT_EQ(l.caption.bottom - l.caption.top, 27);
        for (int32_t edge = 0; edge < 4; ++edge) {
            const RenderRect& r = l.borders[edge];
            // Edges 0 and 1 are upright strips, measured across their width; 2 and 3 lie flat and
            // are measured by height.
            EXPECT_EQ(edge < 2 ? r.right - r.left : r.bottom - r.top, c.border) << "edge " << edge;
        }
        expectRect(l.horizontalTrack, c.horizontalTrack, "horizontal track");
        expectRect(l.verticalTrack, c.verticalTrack, "vertical track");
        EXPECT_EQ(gPitchAxisRect.left, c.axisLeft);
        EXPECT_EQ(gPitchAxisRect.right, c.axisRight);
        RenderRect prompt;
        promptRect(&prompt, true);
        expectRect(prompt, c.prompt, "open prompt");
        // The credits are centred in the whole logical window whatever the border: for 960x720,
        // 480 - 318 = 162 and 360 - 210 = 150.
        EXPECT_EQ(l.credits.left, c.creditsLeft);
        EXPECT_EQ(l.credits.top, c.creditsTop);
        EXPECT_EQ(l.credits.right - l.credits.left, 636);
        EXPECT_EQ(l.credits.bottom - l.credits.top, 420);
        EXPECT_EQ(l.noteAreaTop, 59 + 42);
        EXPECT_EQ(gMainClientRect.left, c.border);
        EXPECT_EQ(gMainClientRect.right, c.width / static_cast<int32_t>(c.scale) - c.border);
    }
    // The global outlives the local harness, so it is cleared before the next test can lay out
    // against this window.
    gRenderWindow = nullptr;
}

// State 0 makes the call return true yet leaves done false, so the return value alone doesn't show
// that there is a layout to use.
TEST_F(FrameLayoutTest, NoLayoutIsMadeMinimised) {
    gFrameWindowState = 0;
    ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    EXPECT_FALSE(gFrameLayout.done);
}

TEST_F(FrameLayoutTest, PromptHitBoxesAndStripsFollowTheView) {
    ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    RenderRect open;
    RenderRect record;
    promptRect(&open, false);
    recordPromptRect(&record, false);
    // With false the prompt keeps the left edge of the large one, 627 at this size, but is 150
    // wide instead of 256.
    EXPECT_EQ(open.left, 627);
    EXPECT_EQ(open.right, 777);   // x + 57
    EXPECT_EQ(open.bottom, 445);  // y + 38
    EXPECT_EQ(record.left, 547);  // x - 173
    EXPECT_EQ(record.right, 612); // x - 108
    RenderRect strip;
    menuStripRect(&strip, false);
    EXPECT_EQ(strip.top, 59);
    EXPECT_EQ(strip.bottom, 59);  // no strip below the menu bar yet
    RenderRect panels;
    sidePanelRect(&panels, true);
    EXPECT_EQ(panels.left, gFrameLayout.editorView.left + 42);
}

TEST_F(FrameLayoutTest, ThumbsAreNeverShorterThan48Pixels) {
    const RenderRect track{10, 700, 1010, 718};
    struct ThumbCase {
        int32_t frames;
        int32_t first;
        int32_t last;
    };
    // A 10-hour document in 5.8 ms frames showing 20 s at its start, middle and end.
    const int32_t frames = static_cast<int32_t>(36000.0 / 0.0058);
    // In proportion, 3448 of 6206896 frames would take about half a pixel of the 996 usable ones,
    // so the minimum decides the first three cases. At the document's end the widened thumb must
    // still stop inside the track. The last case has no frames at all and must give a thumb
    // without dividing by zero.
    const ThumbCase cases[] = {{frames, 0, 3448}, {frames, frames / 2, frames / 2 + 3448},
                               {frames, frames - 3448, frames}, {100, 0, 100}, {0, 0, 0}};
    for (const ThumbCase& c : cases) {
        const RenderRect thumb = horizontalThumbFor(track, c.frames, c.first, c.last);
        EXPECT_GE(thumb.right - thumb.left, 48) << c.first;
        EXPECT_GE(thumb.left, track.left + 2) << c.first;
        EXPECT_LE(thumb.right, track.right - 2) << c.first;
    }
    // Showing everything fills the track but for 2 pixels at each end: 10 + 2 to 1010 - 2.
    const RenderRect whole = horizontalThumbFor(track, 100, 0, 100);
    EXPECT_EQ(whole.left, 12);
    EXPECT_EQ(whole.right, 1008);

    const RenderRect vertical{1000, 59, 1018, 800};
    // Half a step out of 73 would be about 5 pixels of the 737 usable ones, so here too the
    // minimum applies.
    const RenderRect narrow = verticalThumbFor(vertical, 24.0f, 97.0f, 60.0f, 60.5f);
    EXPECT_GE(narrow.bottom - narrow.top, 48);
    EXPECT_GE(narrow.top, vertical.top + 2);
    const RenderRect all = verticalThumbFor(vertical, 24.0f, 97.0f, 24.0f, 97.0f);
    EXPECT_EQ(all.top, vertical.top + 2);
}

// Checks that the layout itself feeds the current document and shown range to the thumb; both are
// therefore set before it runs. The range's middle, 18010 of 36000 s, is almost exactly half way,
// so the thumb's centre must lie near the track's.
TEST_F(FrameLayoutTest, LayoutGivesTheDocumentsThumb) {
    makeDocument(36000.0, 0.0058);
    setShownTimeRange(18000.0f, 18020.0f);
    ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    const RenderRect& thumb = gFrameLayout.horizontalThumb;
    EXPECT_EQ(thumb.right - thumb.left, 48);
    const int32_t centre = (thumb.left + thumb.right) / 2;
    const int32_t trackCentre = (gFrameLayout.horizontalTrack.left + gFrameLayout.horizontalTrack.right) / 2;
    EXPECT_NEAR(centre, trackCentre, 30);
}

// The resting values differ: scaleItem is -1 when nothing is hovered, as 0 could be an item, while
// horizontalPart goes back to 0. The flag spares scaleItem alone, and a later call with false
// still clears it.
TEST_F(FrameLayoutTest, ClearingTheHoverKeepsTheScaleItemOnlyWhenAsked) {
    gFrameHover.scaleItem = 3;
    gFrameHover.caption = true;
    gFrameHover.horizontalPart = 2;
    clearFrameHover(true);
    EXPECT_EQ(gFrameHover.scaleItem.load(), 3);
    EXPECT_FALSE(gFrameHover.caption.load());
    EXPECT_EQ(gFrameHover.horizontalPart.load(), 0);
    clearFrameHover(false);
    EXPECT_EQ(gFrameHover.scaleItem.load(), -1);
}
