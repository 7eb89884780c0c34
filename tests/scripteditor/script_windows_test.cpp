// Where script windows go, on a fake screen: the sides, the toolbar band,
// windows competing for one corner, the sides a drag gives, the band of a
// hidden toolbar and following the main window.
#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor/scripteditor_internal.h"

namespace {

using namespace script_layout;

// Lays out script windows on a fake screen, a map from each window to its rectangle, which the
// backend callbacks read and change in place of real windows. The fixture links one running record
// into the global script list, and add hangs windows on it, so the layout code finds them by its
// usual walk. Tests then place windows, move the area or a window by hand, and compare the
// resulting corners. The last test needs no fixture, as it works on plain lists of window numbers.
constexpr ScriptRect kArea{100, 100, 1100, 700};   // the note area, 1000 x 600
constexpr ScriptRect kMain{0, 0, 1200, 800};
constexpr ScriptRect kBand{100, 60, 1100, 800};    // starts below the menu bar

// The fake screen: each window's outer rectangle.
std::map<const ScriptWindow*, ScriptRect> gScreen;
ScriptRect gAreaNow = kArea;
// No margin has been set yet; -1 keeps that apart from a real band height of 0.
int32_t gMargin = -1;

class ScriptWindows : public ::testing::Test {
protected:
    void SetUp() override {
        gScreen.clear();
        gAreaNow = kArea;
        gMargin = -1;
        resetScriptWindowState();
        gScriptWindowBackend = ScriptWindowBackend{};
        // at throws for a window that is not on the fake screen, so a lookup of an unknown window
        // fails the test.
        gScriptWindowBackend.frameRect = [](const ScriptWindow& w, ScriptRect* out) {
            *out = gScreen.at(&w);
            return true;
        };
        gScriptWindowBackend.moveTo = [](ScriptWindow& w, int32_t x, int32_t y) {
            ScriptRect& r = gScreen.at(&w);
            r = ScriptRect{x, y, x + r.width(), y + r.height()};
        };
        gScriptWindowBackend.attach = [](ScriptWindow&) { return true; };
        gScriptWindowBackend.dockingArea = [] { return gAreaNow; };
        gScriptWindowBackend.mainWindowRect = [] { return kMain; };
        // The band moves with the top left corner of the area but keeps its width and its bottom
        // edge, even when the area grows.
        gScriptWindowBackend.bandRect = [] {
            return ScriptRect{kBand.left + gAreaNow.left - kArea.left, kBand.top + gAreaNow.top - kArea.top,
                              kBand.right + gAreaNow.left - kArea.left, kBand.bottom};
        };
        gScriptWindowBackend.setViewTopMargin = [](int32_t band) { gMargin = band; };
        mRecord = static_cast<ScriptRecord*>(std::calloc(1, sizeof(ScriptRecord)));
        mRecord->id = 1;
        mRecord->state = kScriptRunning;
        linkScriptRecord(&gScriptList, mRecord);
    }
    void TearDown() override {
        while (ScriptWindow* w = mRecord->windows) {
            mRecord->windows = w->next;
            std::free(w);
        }
        unlinkScriptRecord(&gScriptList, mRecord);
        std::free(mRecord);
        gScriptWindowBackend = ScriptWindowBackend{};
        resetScriptWindowState();
    }

    // A window of w x h at (10, 10), registered with flags (as
    // addScriptWindow leaves them), attached and placed.
    ScriptWindow* add(uint16_t flags, int32_t w, int32_t h, bool place = true) {
        auto* window = static_cast<ScriptWindow*>(std::calloc(1, sizeof(ScriptWindow)));
        window->window = 1;
        window->object = reinterpret_cast<PyObject*>(window);   // never called: no interpreter here
        window->flags = static_cast<uint16_t>(flags | kScriptWindowAttached);
        // The sides as registered, without the attached bit. A drag override changes the sides in
        // flags, while a move by the user shows up here.
        window->registeredFlags = flags;
        window->order = ++mOrder;
        // Walks to the end of the list and appends there; previous ends up as the last window
        // passed, or null for the first.
        ScriptWindow** link = &mRecord->windows;
        while (*link != nullptr) {
            window->previous = *link;
            link = &(*link)->next;
        }
        *link = window;
        // Must come before the placing, which asks for the window's rectangle.
        gScreen[window] = ScriptRect{10, 10, 10 + w, 10 + h};
        if (place) {
            placeScriptWindow(window, true);
        }
        return window;
    }
    static ScriptRect at(const ScriptWindow* w) { return gScreen.at(w); }

    ScriptRecord* mRecord = nullptr;
    int32_t mOrder = 0;
};

constexpr uint16_t N = kScriptWindowTop, S = kScriptWindowBottom, E = kScriptWindowRight, W = kScriptWindowLeft,
                   T = kScriptWindowToolbar;

// Checks the corner only, since the fake moveTo keeps the size.
void expectRect(const ScriptRect& r, int32_t left, int32_t top, const char* what) {
    EXPECT_EQ(r.left, left) << what;
    EXPECT_EQ(r.top, top) << what;
}

}  // namespace

// Opposite sides together centre the window on that axis, and an axis with no side keeps its
// position. Centred across is 100 + (1000 - 200) / 2 = 500; centred down uses a third of the
// height, 100 + 600 / 3 - 100 / 2 = 250.
TEST_F(ScriptWindows, SidesDockToTheNoteArea) {
    struct Case {
        uint16_t flags;
        int32_t left, top;
        const char* what;
    };
    // 200 x 100 windows in the 1000 x 600 area at (100, 100).
    const Case kCases[] = {
        {N | S | E | W, 100 + 400, 100 + 200 - 50, "no letters: centred, one third down"},
        {N | E, 1100 - 200, 100, "NE"},
        {S | W, 100, 700 - 100, "SW"},
        {N, 10, 100, "N alone keeps x"},
        {E | W, 500, 10, "W and E centre across; y kept"},
    };
    for (const Case& c : kCases) {
        ScriptWindow* w = add(c.flags, 200, 100);
        expectRect(at(w), c.left, c.top, c.what);
        w->flags |= kScriptWindowHidden;   // out of the next cases' way
    }
}

// A bar 30 high needs 34 with its margins, and rows share 2 pixels: the second row starts 32 below
// the first, and the band is 32 + 34 = 66 high. The first two bars take up 904 of the 1000 across,
// so another 300 does not fit.
TEST_F(ScriptWindows, ToolbarsFillTheBandLeftToRightThenANewRow) {
    ScriptWindow* first = add(T | N | W, 600, 30);
    ScriptWindow* second = add(T | N | W, 300, 30);
    ScriptWindow* third = add(T | N | W, 300, 30);   // 4 + 600 + 300 + 300 > 1000: a new row
    expectRect(at(first), 100 + 4, 60 + 2, "first at the band's left");
    expectRect(at(second), 100 + 604, 60 + 2, "second to its right");
    expectRect(at(third), 100 + 4, 60 + 34 - 2 + 2, "third on a new row");
    EXPECT_EQ(scriptToolbarBandHeight(), 32 + 34);
}

TEST_F(ScriptWindows, TwoWindowsInOneCornerStack) {
    ScriptWindow* first = add(N | E, 150, 200);
    ScriptWindow* second = add(N | E, 150, 200);
    expectRect(at(first), 1100 - 150, 100, "first in the corner");
    expectRect(at(second), 1100 - 150, 100 + 200 - 2, "second stacked below it");
    // The second window starts 2 pixels inside the first, which the slack of overlaps lets pass.
    EXPECT_FALSE(overlaps(at(first), at(second)));
}

TEST_F(ScriptWindows, WindowsOnDifferentSidesDoNotCompete) {
    EXPECT_TRUE(conflicting(N | E, N | W));      // both N alone
    EXPECT_TRUE(conflicting(N | E, S | E));      // both E alone
    EXPECT_FALSE(conflicting(N | E, S | W));
    EXPECT_FALSE(conflicting(N | S | E | W, N | S | E | W));
    // The rectangles share 8 by 1 pixels here, but 20 by 10 in the next check.
    EXPECT_FALSE(overlaps(ScriptRect{0, 0, 100, 100}, ScriptRect{92, 99, 200, 200})) << "within the slack";
    EXPECT_TRUE(overlaps(ScriptRect{0, 0, 100, 100}, ScriptRect{80, 90, 200, 200}));
}

TEST_F(ScriptWindows, TheSidesFollowWhereTheUserDraggedTheWindow) {
    struct Case {
        uint16_t flags;
        ScriptRect where;
        uint16_t sides;
        const char* what;
    };
    const Case kCases[] = {
        {N | E, {550, 350, 650, 450}, N | S | E | W, "to the middle: centred both ways"},
        {N | E, {110, 600, 210, 690}, S | W, "to the bottom left"},
        {N, {110, 600, 210, 690}, S, "only the axis it docked on"},
        {E | W, {900, 110, 1000, 150}, E, "to the right"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(deriveSides(c.flags, c.where, kArea) & (kVertical | kHorizontal), c.sides) << c.what;
    }
    // Through the idle job: a window the user moved re-docks there next time.
    ScriptWindow* w = add(N | E, 100, 100);
    // Changes the screen without telling the layout, as a drag by the user does; the idle job has
    // to notice the difference itself.
    gScreen.at(w) = ScriptRect{550, 350, 650, 450};
    keepScriptWindowsOnTop(false);
    EXPECT_EQ(w->registeredFlags & (kVertical | kHorizontal), N | S | E | W);
    placeScriptWindow(w, true);
    // The new sides are remembered, not the exact spot: the window was left at a top of 350 but is
    // placed at 250, a third down.
    expectRect(at(w), 100 + 450, 100 + 200 - 50, "centred on the next placing");
}

TEST_F(ScriptWindows, AHiddenToolbarLeavesTheBand) {
    ScriptWindow* bar = add(T | N | W, 300, 40, false);
    layoutToolbarWindows();
    // The bar's 40 plus 4 for its margins.
    EXPECT_EQ(gMargin, 44);
    bar->flags |= kScriptWindowHidden;
    layoutToolbarWindows();
    EXPECT_EQ(gMargin, 0);
}

TEST_F(ScriptWindows, WindowsFollowTheMainWindowByTheirEdge) {
    ScriptWindow* corner = add(N | E, 100, 100);
    ScriptWindow* bottom = add(S | W, 100, 100);
    ScriptWindow* middle = add(N | S | E | W, 100, 100);
    ScriptWindow* bar = add(T | N | W, 100, 20);
    // Later moves are measured against the area saved here.
    placeAllScriptWindows();   // saves the area
    const ScriptRect c = at(corner), b = at(bottom), m = at(middle), t = at(bar);
    // The main window moves 40 right and 30 down, and the note area grows 100 wider.
    gAreaNow = ScriptRect{kArea.left + 40, kArea.top + 30, kArea.right + 140, kArea.bottom + 30};
    // Each window follows the edge it is docked to. The right edge moves by 140 and the left by
    // 40, so the centre moves by 90; all of them go down by 30.
    placeAllScriptWindows();
    expectRect(at(corner), c.left + 140, c.top + 30, "NE by the top right");
    expectRect(at(bottom), b.left + 40, b.top + 30, "SW by the bottom left");
    expectRect(at(middle), m.left + 90, m.top + 30, "centred by the centre");
    expectRect(at(bar), t.left + 40, t.top + 30, "toolbar by the band");
}

TEST_F(ScriptWindows, ADragOverrideGivesSidesAndBoundsUntilItEnds) {
    ScriptWindow* w = add(N | E, 100, 100);
    setScriptWindowDrag(true, 50, 20, N | W);
    placeScriptWindow(w, true);
    // N and W put the window outside the area's top left corner by the size of the drag's bounds,
    // at 50, 80.
    expectRect(at(w), 100 - 50, 100 - 20, "docked against the drag's bounds");
    EXPECT_EQ(w->flags & (kVertical | kHorizontal), N | W);
    setScriptWindowDrag(false, 0, 0, 0);
    placeScriptWindow(w, true);
    expectRect(at(w), 1100 - 100, 100, "back to its own sides");
}

TEST_F(ScriptWindows, AToolThatCouldNotStartAfreshIsPlacedAgainOnlyDuringADrag) {
    ScriptWindow* w = add(N | E, 100, 100);
    gScreen[w] = ScriptRect{500, 500, 600, 600};   // moved away meanwhile
    placeScriptWindowsDuringDrag(mRecord);
    expectRect(at(w), 500, 500, "no drag: left where it is");
    setScriptWindowDrag(true, 50, 20, N | W);
    placeScriptWindowsDuringDrag(mRecord);
    expectRect(at(w), 100 - 50, 100 - 20, "placed again against the drag's bounds");
    setScriptWindowDrag(false, 0, 0, 0);
}

TEST(ScriptWindowStacking, ToolbarsGoJustBelowTheWindowsTheyLieAbove) {
    using Stack = std::vector<unsigned long>;
    struct Case {
        Stack stack;   // bottom to top; 1 the main window, 2x toolbars, 3x other windows
        Stack toolbars;
        Stack windows;
        Stack after;
        size_t moves;
    };
    const Case kCases[] = {
        {{1, 31, 21}, {21}, {31}, {1, 21, 31}, 1},                 // a toolbar above a window
        {{1, 21, 31}, {21}, {31}, {1, 21, 31}, 0},                 // already below: nothing
        {{1, 31, 21, 22}, {21, 22}, {31}, {1, 21, 22, 31}, 2},     // both, in their order
        {{1, 31, 21, 32}, {21}, {31, 32}, {1, 21, 31, 32}, 1},     // below the first it lay above
        {{21, 1, 31}, {21}, {31}, {21, 1, 31}, 0},                 // below the main window: left to the raise
        {{1, 21}, {21}, {}, {1, 21}, 0},                           // no other window
        {{1, 31, 21}, {21}, {33}, {1, 31, 21}, 0},                 // a window not on the screen
    };
    // The function reorders the stack it is given and returns the moves it made, so it works on a
    // copy. With 1, 31, 21, 22 it puts 21 below 31 and then 22 below 31 too, which keeps the
    // toolbars in their order with two moves.
    for (const Case& c : kCases) {
        Stack stack = c.stack;
        const auto moves = script_layout::toolbarsBelowWindows(&stack, c.toolbars, c.windows);
        EXPECT_EQ(stack, c.after) << c.stack.size() << " " << c.stack.back();
        EXPECT_EQ(moves.size(), c.moves);
    }
}
