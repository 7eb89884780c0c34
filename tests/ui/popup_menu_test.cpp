// The popup menu window and the context menus, headless (no renderer: every
// text measures 0 wide, so an item is 4 pixels high plus its margins).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "document/track_store.h"
#include "render/frame.h"
#include "test_support.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

// The fixture gives each test clean menu state, a fresh UI host and fixed screen limits, so the
// pixel positions the tests expect can be worked out by hand. Tests open menus through open(), or
// through buildNoteContextMenu() after setting gFrameHover, then read the result from the
// gPopupMenu globals. TearDown closes whatever popup is left, so a test may end, or stop at a
// failed ASSERT, with its menu open.
class PopupMenu : public ::testing::Test {
protected:
    void SetUp() override {
        resetMenus();
        freshUiHost();
        // The placement cases rest on these two limits: a right edge at 800, and a lowest menu
        // bottom of 600, which is 100 above the window's own bottom.
        gMainClientRect = RenderRect{0, 0, 800, 700};
        gMenuMaxBottom = 600;
    }
    void TearDown() override {
        (void)closePopupMenu();
        resetMenus();
    }
    // Returns a copy of the rectangle, so the caller's value outlives a later close. The check is
    // an EXPECT because ASSERT can only be used in functions that return void.
    static RenderRect open(int32_t type, int32_t x, int32_t y) {
        buildContextMenu(type, x, y, ~uint64_t{0}, -1);
        EXPECT_TRUE(isPopupMenuOpen());
        return gPopupMenuRect;
    }
};

TEST_F(PopupMenu, FadesInOverTwentyHundredths) {
    struct Case {
        int32_t elapsed;
        int32_t alpha;
    };
    // The alpha is 255 * elapsed / 20 rounded down and held within 0 to 255: 10 gives 127.5, so
    // 127, and 19 gives 242.25, so 242. A negative elapsed time counts as 0, and anything from 20
    // on is fully opaque.
    for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{10, 127}, Case{19, 242}, Case{20, 255}, Case{500, 255}}) {
        EXPECT_EQ(popupFadeAlpha(c.elapsed), c.alpha) << c.elapsed;
    }
}

TEST_F(PopupMenu, PlacementAtTheEdges) {
    struct Case {
        int32_t type;
        int32_t x;
        int32_t y;
        bool left;   // opens to the left of the point
        bool up;     // opens upwards
        int32_t gap; // the vertical distance from the point
    };
    // From x 790 a menu would cross the right edge at 800, so it flips to the left of the point;
    // from y 595 it would pass 600, so it flips upwards. Type 8 keeps a vertical gap, 8 when it
    // opens down (top 92 for y 100) and 29 when it opens up (bottom 566 for y 595), while the
    // note-view menu has none.
    const Case cases[] = {
        {8, 100, 100, false, false, 8},   {kNoteViewMenu, 100, 100, false, false, 0},
        {8, 790, 100, true, false, 8},    {8, 100, 595, false, true, 29},
        {kNoteViewMenu, 100, 595, false, true, 0},
    };
    for (const Case& c : cases) {
        if (c.type == kNoteViewMenu) {
            // The note-view menu takes its point from the hover state and opens 16 to the left of
            // it. Adding 16 here cancels that, so both kinds of menu share the expected left edge
            // of c.x + 1.
            gFrameHover.pointerX = c.x + 16;
            gFrameHover.pointerY = c.y;
            buildNoteContextMenu();
        } else {
            (void)open(c.type, c.x, c.y);
        }
        ASSERT_TRUE(isPopupMenuOpen()) << c.type;
        const RenderRect r = gPopupMenuRect;
        if (c.left) {
            EXPECT_EQ(r.right, c.x - 1) << c.x;
        } else {
            EXPECT_EQ(r.left, c.x + 1) << c.x;
        }
        if (c.up) {
            EXPECT_EQ(r.bottom, c.y - c.gap) << c.type;
        } else {
            EXPECT_EQ(r.top, c.y - c.gap) << c.type;
        }
        (void)closePopupMenu();
    }
}

TEST_F(PopupMenu, XBelowMinusTwoIsMinusTwo) {
    // The x of -50 is first raised to -2, and the menu then starts one pixel to the right of its
    // point, at -1.
    const RenderRect r = open(8, -50, 100);
    EXPECT_EQ(r.left, -1);
}

TEST_F(PopupMenu, TwoColumnItemsAreHoveredPerColumnAndAnEmptyLabelNever) {
    (void)open(kScaleMenu, 100, 100);
    ASSERT_EQ(gPopupMenuItemCount, 24);
    // Row 3: key "D#/Eb" in column 0, "Melodic Minor" in column 1.
    const PopupMenuItem& row = gPopupMenuItems[3];
    // The position is relative to the popup, and the last argument names the window it belongs to;
    // 2 is the popup's, as the refused call with 0 at the end shows.
    ASSERT_TRUE(popupPointerMove(row.column1.left + 1, row.column1.top + 1, 2));
    EXPECT_EQ(gPopupHoverItem.load(), 3);
    EXPECT_EQ(gPopupHoverColumn.load(), 1);
    ASSERT_TRUE(popupPointerMove(row.column0.left + 1, row.column0.top + 1, 2));
    EXPECT_EQ(gPopupHoverColumn.load(), 0);
    // Row 14 has a scale but no key.
    const PopupMenuItem& empty = gPopupMenuItems[14];
    // The move is still taken as the popup's own, but the hover left by row 3 must be cleared, or
    // a click here would act on that earlier row.
    ASSERT_TRUE(popupPointerMove(empty.column0.left + 1, empty.column0.top + 1, 2));
    EXPECT_EQ(gPopupHoverItem.load(), -1);
    // Other windows are not the popup's.
    EXPECT_FALSE(popupPointerMove(1, 1, 0));
}

TEST_F(PopupMenu, ShortNames) {
    struct Case {
        size_t length;
        std::u16string shown;
    };
    // Names of up to 40 characters stay whole. A longer one keeps its first 39 and gains an
    // ellipsis, so the shown text is 40 characters at most: 41 and 63 give the same result.
    const Case cases[] = {{0, u""},
                          {39, std::u16string(39, u'n')},
                          {40, std::u16string(40, u'n')},
                          {41, std::u16string(39, u'n') + u"\u2026"},
                          {63, std::u16string(39, u'n') + u"\u2026"}};
    for (const Case& c : cases) {
        const std::u16string name(c.length, u'n');
        EXPECT_EQ(std::u16string(shortenName(name.c_str())), c.shown) << c.length;
    }
}

TEST_F(PopupMenu, AReleaseOnADisabledItemOrSeparatorKeepsItOpenAndAPressOutsideCloses) {
    (void)open(2, 100, 100);   // the Zel selection, none selected
    const int32_t removeItem = findPopupItemById(gPopupMenuItems, 105);
    ASSERT_GE(removeItem, 0);
    EXPECT_FALSE(isPopupItemEnabled(gPopupMenuItems[removeItem]));
    const PopupMenuItem& item = gPopupMenuItems[removeItem];
    (void)popupPointerMove(item.column0.left + 1, item.column0.top + 1, 2);
    EXPECT_EQ(gPopupHoverItem.load(), -1);
    // The third argument tells a release (true) from a press (false). With no item hovered, the
    // release is consumed and the menu stays open.
    EXPECT_TRUE(popupMenuClick(0, 0, true, 2));
    EXPECT_TRUE(isPopupMenuOpen());
    const RenderRect r = gPopupMenuRect;
    // The x is the popup's width plus 5, just past its right edge in its own coordinates. This
    // press is consumed as it closes the menu; the next one finds no popup and returns false.
    EXPECT_TRUE(popupMenuClick(r.right - r.left + 5, 2, false, 2));
    EXPECT_FALSE(isPopupMenuOpen());
    EXPECT_FALSE(popupMenuClick(1, 1, false, 2));
}

TEST_F(PopupMenu, TheNoteViewMenuWithNothingSelectedOffersPasteAndTempo) {
    gFrameHover.pointerX = 300;
    gFrameHover.pointerY = 200;
    buildNoteContextMenu();
    ASSERT_TRUE(isPopupMenuOpen());
    EXPECT_EQ(gPopupMenuType.load(), kNoteViewMenu);
    std::u16string labels;
    for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
        labels += std::u16string(gPopupMenuItems[i].label) + u";";
    }
    // Each label is followed by a semicolon, and "-" is the separator, so the one string checks
    // the items, their order and their number.
    EXPECT_EQ(labels, u"Paste;Paste & Fit Tempo;-;Change Tempo...;");
    // Paste mirrors the menu bar's disabled Paste.
    EXPECT_FALSE(isPopupItemEnabled(gPopupMenuItems[0]));
    // 300 less the 16 offset, plus 1, is 285.
    EXPECT_EQ(gPopupMenuRect.left, 300 - 16 + 1);
}

TEST_F(PopupMenu, NoteMenuItemsMirrorTheMenuBarAndRunItsCodes) {
    struct Case {
        int32_t id;
        int32_t command;
        int32_t code;
    };
    // Each row maps a popup item id to the menu bar command whose state it mirrors and to the edit
    // code it runs. Items 700, 705 and 708 have a command but the code 0.
    const Case cases[] = {{700, 519, 0},  {701, 500, 600},  {702, 250, 579},  {703, 501, 598},  {704, 513, 1622},
                          {705, 516, 0},  {706, 264, 580},  {707, 503, 586},  {708, 520, 0},    {709, 518, 1610},
                          {710, 517, 2119}, {711, 504, 583}, {712, 505, 1607}};
    for (const Case& c : cases) {
        EXPECT_EQ(mirroredMenuCommand(c.id), c.command) << c.id;
        EXPECT_EQ(noteMenuEditCode(c.id), c.code) << c.id;
    }
}

// A fault of the old design: the display thread drew the item array that
// the main thread freed when it rebuilt the note-view menu. The passes now
// draw a copy taken under the popup mutex (run under ASan and TSan).
TEST_F(PopupMenu, DrawingWhileTheNoteMenuIsRebuiltReadsNoFreedItems) {
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        while (!stop.load()) {
            if (gDisplayMutex != nullptr) {
                gDisplayMutex->lock();
            }
            drawPopupMenuBackground(true, 2);
            drawPopupMenuText(2);
            if (gDisplayMutex != nullptr) {
                (void)gDisplayMutex->unlock();
            }
        }
    });
    // The loop itself takes no display lock, so rebuilds can fall in the middle of a draw. Closing
    // on every third round makes the painter meet closed and newly opened menus as well as
    // replaced ones.
    for (int32_t i = 0; i < 300; ++i) {
        gFrameHover.pointerX = 100 + i % 50;
        gFrameHover.pointerY = 100;
        buildNoteContextMenu();
        (void)popupPointerMove(20, 12, 2);
        if (i % 3 == 0) {
            (void)closePopupMenu();
        }
    }
    // The painter loops until this is set, so it must come before join() or the test would hang.
    stop = true;
    painter.join();
    SUCCEED();
}

// The per-frame state update runs on the display thread while the main
// thread opens, sweeps and closes menus.
TEST_F(PopupMenu, TheBarIsUpdatedAndDrawnWhileTheMainThreadSweeps) {
    gFrameLayout.done = false;
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    // These two ASSERTs stand before the thread starts: a failed ASSERT returns from the test, and
    // destroying a thread that was not joined would end the whole program.
    ASSERT_TRUE(layoutMenuBar());
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        while (!stop.load()) {
            if (gDisplayMutex != nullptr) {
                gDisplayMutex->lock();
            }
            updateMenuItems(-1, false);
            uint32_t count = 0;
            drawMenuBar(&count, false, nullptr, nullptr, false, 3);
            drawMenuTexts(255, false, 0);
            drawMenuTexts(255, false, 3);
            if (gDisplayMutex != nullptr) {
                (void)gDisplayMutex->unlock();
            }
        }
    });
    for (int32_t i = 0; i < 200; ++i) {
        // Sweeps over the first six menus in turn, fetching the title's rectangle afresh each
        // time, so the hover and the press land on that title.
        const int32_t index = i % 6;
        const RenderRect t = menuAtIndex(index).titleRect;
        clearMenuHovers();
        (void)hoverMenuBar(t.left + 2, t.top + 4, false, 3);
        (void)menuBarMouse(t.left + 2, t.top + 4, false, false, 3);
        (void)hoverOpenMenus(30, 20, 0);
        if (i % 4 == 3) {
            (void)closeMenus(false);
        }
    }
    stop = true;
    painter.join();
    // The last round, 199, closes the menus itself (199 % 4 is 3), so closeMenus may have nothing
    // left to close. Either answer passes as long as no menu stays open.
    EXPECT_TRUE(closeMenus(false) || !isAnyMenuOpen(false));
}

// A key, scale or Randomize pick adds one entry to the scale map, and none
// to a full map (the old loop filled the map up to its limit).
class ScaleMenu : public PopupMenu {
protected:
    // One track with an empty scale map is made current, and the hook answers bar 2, so every pick
    // in these tests goes to the bar where fill() puts its first entry.
    void SetUp() override {
        PopupMenu::SetUp();
        gTrackCount = 1;
        gCurrentTrack = 0;
        TrackRecord& track = gTracks[0];
        track.scaleMapCount = 0;
        gContextMenuHooks.hoveredScaleBar = [] { return 2; };
    }
    void TearDown() override {
        TrackRecord& track = gTracks[0];
        // The entries are cleared while the count still tells how many there are; zeroing the
        // count first would leave them behind in the global track.
        for (int32_t i = 0; i < track.scaleMapCount; ++i) {
            track.scaleMap[i] = ScaleMapEntry{};
        }
        track.scaleMapCount = 0;
        gCurrentTrack = -1;
        gTrackCount = 0;
        PopupMenu::TearDown();
    }
    // count entries, one of them at bar 2 (key 4, scale 1), the others at bar 5.
    static void fill(int32_t count) {
        TrackRecord& track = gTracks[0];
        track.scaleMapCount = static_cast<uint16_t>(count);
        for (int32_t i = 0; i < count; ++i) {
            track.scaleMap[i] = ScaleMapEntry{};
            // Entry 0 gets the lower bar, so the map starts out sorted, the order the pick test
            // checks afterwards.
            track.scaleMap[i].bar = static_cast<int16_t>(i == 0 ? 2 : 5);
            track.scaleMap[i].key = 4;
            track.scaleMap[i].scale = 1;
        }
    }
};

TEST_F(ScaleMenu, APickAddsOneEntryWhileTheMapHasRoom) {
    struct Case {
        int32_t before;
        int32_t item;
        int32_t column;
        int32_t after;
        int32_t key;
        int32_t scale;
    };
    // The count never changes, because bar 2 already has an entry and the pick replaces it. In the
    // first case key 4, scale 1 becomes key 7, scale 1; in the second, column 1 sets scale 3 and
    // key 4 stays.
    const Case cases[] = {
        {1, 7, 0, 1, 7, 1},                                       // a key: the scale kept
        {1, 3, 1, 1, 4, 3},                                       // a scale: the key kept
        {100, 7, 0, 100, 7, 1},
        {kMaxScaleMapEntries - 1, 9, 0, kMaxScaleMapEntries - 1, 9, 1},
        {kMaxScaleMapEntries, 9, 0, kMaxScaleMapEntries, 9, 1},   // the old entry goes first
    };
    for (const Case& c : cases) {
        fill(c.before);
        (void)open(kScaleMenu, 100, 100);
        // False means the menu stays open, so a key and a scale can be picked one after the other.
        // Randomize returns true and closes it.
        EXPECT_FALSE(scaleMenuClick(c.item, c.column)) << c.before;
        EXPECT_TRUE(isPopupMenuOpen());
        const TrackRecord& track = gTracks[0];
        EXPECT_EQ(track.scaleMapCount, c.after) << c.before;
        int32_t atBar = 0;
        for (int32_t i = 0; i < track.scaleMapCount; ++i) {
            if (track.scaleMap[i].bar == 2) {
                ++atBar;
                EXPECT_EQ(track.scaleMap[i].key, c.key);
                EXPECT_EQ(track.scaleMap[i].scale, c.scale);
            }
            if (i > 0) {
                // Equal neighbours are allowed, since all entries but one share bar 5.
                EXPECT_LE(track.scaleMap[i - 1].bar, track.scaleMap[i].bar);
            }
        }
        EXPECT_EQ(atBar, 1) << c.before;
        // The ticks move at once in the open menu.
        EXPECT_NE(gPopupMenuItems[c.key].flags & kPopupChosen0, 0);
        // Key and scale numbers are also row numbers in the menu: after the first case row 7 is
        // ticked in column 0 and row 1 in column 1.
        EXPECT_NE(gPopupMenuItems[c.scale].flags & kPopupChosen1, 0);
        (void)closePopupMenu();
    }
}

TEST_F(ScaleMenu, RandomizeAddsOneEntryAndTogglesOff) {
    fill(10);
    (void)open(kScaleMenu, 100, 100);
    EXPECT_TRUE(scaleMenuClick(19, 0));
    EXPECT_FALSE(isPopupMenuOpen());
    EXPECT_EQ(gTracks[0].scaleMapCount, 10);
    // Bit 0 of the entry's flags marks it as randomized. The entry for bar 2 is still at index 0,
    // as the others are at bar 5.
    EXPECT_EQ(gTracks[0].scaleMap[0].entryFlags & 1, 1);
    // Randomized: the key and scale rows are disabled, Randomize bold and ticked.
    (void)open(kScaleMenu, 100, 100);
    EXPECT_NE(gPopupMenuItems[19].flags & kPopupTicked, 0);
    EXPECT_NE(gPopupMenuItems[19].flags & kPopupBold, 0);
    EXPECT_FALSE(isPopupItemEnabled(gPopupMenuItems[0]));
    EXPECT_TRUE(scaleMenuClick(19, 0));
    EXPECT_EQ(gTracks[0].scaleMap[0].entryFlags & 1, 0);
    EXPECT_EQ(gTracks[0].scaleMapCount, 10);
}

}  // namespace

namespace {

// The Sonoforge script's toolbar menu (a fake scripted menu) joins the
// note-view menu after a separator; its items run through the menu bar.
TEST_F(PopupMenu, SonoforgeToolbarItemsJoinTheNoteMenu) {
    static int32_t ran = -1;
    // The static is initialised only once per process, so it is set again here for repeated runs.
    // Being static, it can be used by the hook's lambda without a capture.
    ran = -1;
    gFrameLayout.done = false;
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    ASSERT_TRUE(layoutMenuBar());
    gMenuMaxBottom = 600;
    gScriptMenuCount = 1;
    // Row 0 is the menu's title and the items start at row 1; the returned 3 counts the title too.
    // The source must be in place before buildMenuBar, which builds the bar the note menu takes
    // these items from.
    gScriptMenuSource = [](int32_t, MenuDefinitionRow* rows, int32_t, ScriptMenuInfo* info) {
        rows[0] = MenuDefinitionRow{u"Sonoforge", u"", 0};
        rows[1] = MenuDefinitionRow{u"Brush", u"B", 2};
        rows[2] = MenuDefinitionRow{u"Eraser", u"E", 3};
        info->noSelection = true;
        return 3;
    };
    gMenuHooks.runScriptMenuItem = [](int32_t, int32_t item) { ran = item; };
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    gFrameHover.pointerX = 300;
    gFrameHover.pointerY = 200;
    buildNoteContextMenu();
    ASSERT_TRUE(isPopupMenuOpen());
    // Four items of the menu's own, one separator and two script items; the title row does not
    // become an item.
    ASSERT_EQ(gPopupMenuItemCount, 4 + 1 + 2);
    EXPECT_EQ(gPopupMenuItems[4].id, 1);
    EXPECT_EQ(std::u16string(gPopupMenuItems[5].label), u"Brush");
    EXPECT_EQ(std::u16string(gPopupMenuItems[5].shortcut), u"B");
    EXPECT_EQ(gPopupMenuItems[6].id, 20001);
    // The 6 is the position in the popup, not the item's id. It is Eraser, and the hook receives
    // 2, its row in the script's table with the title as row 0.
    EXPECT_FALSE(runPopupMenuItem(kNoteViewMenu, 6, 0));
    EXPECT_EQ(ran, 2);
}

}  // namespace
