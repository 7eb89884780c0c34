// The menu bar's ZelScripts menu: its place in the bar, its rows read from
// the script manager when it opens, the states and the commands handed back.
// Headless: every text measures 0 wide.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "document/zel_list.h"
#include "render/frame.h"
#include "test_support.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/zelscripts_menu.h"
#include "view/view.h"

namespace {

// Runs the ZelScripts menu against a made-up script manager and checks its place in the bar, its
// rows, their states and the commands it sends. The fixture points gZelScriptsMenuHooks at
// gScripts and gHasPages for input and at gRan for output. A test fills gScripts, opens the menu
// so that the rows are read again, and then chooses an item directly or through the pointer
// functions. A script's command is kZelScriptsMenuScriptBase plus its id, and this number links
// the row, its running state and the recorded run. The last test checks the state update while
// another thread holds the display lock.
struct FakeScript {
    std::u16string name;
    std::u16string shortcut;
    int32_t id;
    bool running;
};
std::vector<FakeScript> gScripts;
bool gHasPages = false;
// One call of runCommand with its arguments as given, so that a test can tell a normal run, a
// disabled item and the editor mode apart.
struct Ran {
    int32_t command;
    bool disabled;
    int32_t mode;
};
std::vector<Ran> gRan;

class ZelScriptsMenu : public ::testing::Test {
protected:
    void SetUp() override {
        setSteadyClockSource([] { return int64_t{1000000}; });
        resetMenus();
        freshUiHost();
        gScripts.clear();
        gRan.clear();
        gHasPages = false;
        // Hands the scripts over in the order of gScripts; putting them in order by name is left
        // to the menu.
        gZelScriptsMenuHooks.listScripts = [](std::vector<ZelScriptsMenuRow>* rows) {
            for (const FakeScript& s : gScripts) {
                rows->push_back(ZelScriptsMenuRow{s.name, s.shortcut, kZelScriptsMenuScriptBase + s.id});
            }
        };
        gZelScriptsMenuHooks.isItemRunning = [](int32_t command) {
            for (const FakeScript& s : gScripts) {
                if (kZelScriptsMenuScriptBase + s.id == command) {
                    return s.running;
                }
            }
            return false;
        };
        gZelScriptsMenuHooks.hasWebAddress = [](int32_t) { return gHasPages; };
        gZelScriptsMenuHooks.runCommand = [](int32_t command, bool disabled, int32_t mode) {
            gRan.push_back(Ran{command, disabled, mode});
            return false;
        };
        gFrameLayout.done = false;
        gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
        ASSERT_TRUE(layoutMenuBar());
        // Leaves ample room below the bar, so that rows keep their normal height; the test with
        // 200 scripts lowers this limit.
        gMenuMaxBottom = 2000;
        ASSERT_TRUE(buildMenuBar(false, -1, false));
    }
    void TearDown() override {
        resetMenus();
        setSteadyClockSource(nullptr);
    }

    // Looked up by index at each use, because the position in gMenus shifts with the number of
    // scripted menus.
    static MenuRecord& scripts() { return menuAtIndex(kZelScriptsMenuIndex); }
    static std::vector<std::u16string> texts() {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < scripts().itemCount; ++i) {
            out.emplace_back(scripts().items[i].text);
        }
        return out;
    }
    // Returns the first match, which matters for command 1, shared by the separators. Item 0 is
    // the title, so a usable row is greater than 0, and -1 means that no row has the command.
    static int32_t itemOf(int32_t command) {
        for (uint32_t i = 0; i < scripts().itemCount; ++i) {
            if (scripts().items[i].command == command) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
    // Opens the menu with a click on its title, as the user does.
    static void openByClick() {
        const RenderRect t = scripts().titleRect;
        // The pointer is moved onto the title before the press. A failed ASSERT leaves just this
        // helper, and the calling test goes on.
        ASSERT_TRUE(hoverMenuBar(t.left + 2, t.top + 5, false, 3));
        ASSERT_TRUE(menuBarMouse(t.left + 2, t.top + 5, false, false, 3));
        // An open time of 0 or more means open; a closed menu holds a negative one.
        ASSERT_GE(scripts().openTime.load(), 0);
    }
};

TEST_F(ZelScriptsMenu, StandsAfterTheScriptedMenusRightBeforePanels) {
    // None, some and the greatest number of scripted menus. The count is set directly and the
    // source below supplies the same two rows for each, so no script menu has to be posted.
    for (int32_t scripted : {0, 3, kMaxScriptMenus}) {
        gScriptMenuCount = scripted;
        gScriptMenuSource = [](int32_t, MenuDefinitionRow* rows, int32_t, ScriptMenuInfo* info) {
            rows[0] = MenuDefinitionRow{u"Tool", u"", 0};
            rows[1] = MenuDefinitionRow{u"Run", u"", 10001};
            info->noSelection = true;
            return 2;
        };
        ASSERT_TRUE(buildMenuBar(false, -1, false));
        ASSERT_EQ(menuCount(), kFixedMenuCount + 1 + scripted);
        // Every index has one position and back again.
        std::vector<bool> taken(static_cast<size_t>(menuCount()), false);
        for (int32_t position = 0; position < menuCount(); ++position) {
            const int32_t index = menuIndexAtPosition(position);
            // menuPosition must undo menuIndexAtPosition for each place in the bar; otherwise a
            // click could reach a different menu from the one drawn there.
            EXPECT_EQ(menuPosition(index), position) << scripted;
            EXPECT_EQ(gMenus[position].menuIndex, index) << scripted;
            taken[static_cast<size_t>(position)] = true;
        }
        const int32_t at = menuPosition(kZelScriptsMenuIndex);
        EXPECT_EQ(at, kScriptMenuInsertPos + scripted);
        EXPECT_EQ(std::u16string(gMenus[at].items[0].text), u"ZelScripts");
        EXPECT_EQ(std::u16string(gMenus[at + 1].items[0].text), u"Panels");
        EXPECT_EQ(std::u16string(gMenus[at - 1].items[0].text), scripted > 0 ? u"Tool" : u"View");
        // Titles follow each other left to right; the fixed menus keep their indices.
        EXPECT_LT(gMenus[at - 1].titleRect.right, gMenus[at].titleRect.left);
        EXPECT_LT(gMenus[at].titleRect.right, gMenus[at + 1].titleRect.left);
        // Checked for each count of scripted menus: their number may move positions, but code that
        // uses the indices 5 and 11 must still find the same menus.
        EXPECT_EQ(std::u16string(menuAtIndex(5).items[0].text), u"Help");
        EXPECT_EQ(menuAtIndex(11).kind, kMenuValueField);
    }
}

TEST_F(ZelScriptsMenu, ListsTheFixedCommandsThenTheScriptsByNameWithTheirShortcuts) {
    // Before the first opening there are no script rows, and the separator that would precede them
    // is missing too.
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"ZelScripts", u"New ZelScript...", u"ZelScript Editor",
                                                    u"Open ZelScripts Folder", u"", u"ZelScript Downloads",
                                                    u"ZelScript Forum"}));
    // Given out of order and after the bar was built, so the opening has to read the list afresh
    // and sort it.
    gScripts = {{u"zeta", u"", 3, false}, {u"Alpha", u"Ctrl+Shift+K", 7, true}, {u"beta", u"", 9, false}};
    openByClick();
    const std::vector<std::u16string> now = texts();
    // Seven fixed rows, one more separator and three scripts make 11. The separator is row 7 and
    // the scripts take rows 8 to 10.
    ASSERT_EQ(now.size(), 11u);
    EXPECT_EQ(scripts().items[7].command, 1);   // a separator before the scripts
    EXPECT_EQ(std::vector<std::u16string>(now.begin() + 8, now.end()),
              (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta"}));
    EXPECT_EQ(std::u16string(scripts().items[8].shortcut), u"Ctrl+Shift+K");
    EXPECT_EQ(scripts().items[8].command, kZelScriptsMenuScriptBase + 7);
    // The running one is checked, the others show an empty box.
    EXPECT_NE(scripts().items[8].flags.load() & kMenuItemChecked, 0);
    EXPECT_NE(scripts().items[9].flags.load() & kMenuItemCheckBox, 0);
    EXPECT_EQ(scripts().items[9].flags.load() & kMenuItemChecked, 0);
    // The drop-down is laid out for every row.
    EXPECT_GT(menuItemRect(scripts(), 10, true).bottom, menuItemRect(scripts(), 9, true).bottom);
}

// Downloads without a web address is the one disabled case. The first three commands and the
// script stay enabled with gHasPages false, so the address counts for the web rows alone.
TEST_F(ZelScriptsMenu, ChoosingAnItemHandsItsCommandToTheScriptManager) {
    gScripts = {{u"Alpha", u"", 7, false}};
    openByClick();
    struct Case {
        int32_t command;
        bool pages;
        bool disabled;
    };
    for (const Case c : {Case{kZelScriptsNewScript, false, false}, Case{kZelScriptsEditor, false, false},
                         Case{kZelScriptsOpenFolder, false, false}, Case{kZelScriptsDownloads, false, true},
                         Case{kZelScriptsForum, true, false}, Case{kZelScriptsMenuScriptBase + 7, false, false}}) {
        gHasPages = c.pages;
        gRan.clear();
        // The flags were worked out with the previous case's gHasPages and have to be refreshed
        // before they are read. The function takes a position, hence the conversion from the
        // index.
        updateMenuItems(menuPosition(kZelScriptsMenuIndex), true);
        const int32_t item = itemOf(c.command);
        ASSERT_GT(item, 0) << c.command;
        EXPECT_EQ((scripts().items[item].flags.load() & kMenuItemDisabled) != 0, c.disabled) << c.command;
        runMenuCommand(scripts(), item, 0, false);
        // A disabled item is still handed over, marked as disabled, so what happens to it is
        // decided by the receiver of runCommand.
        ASSERT_EQ(gRan.size(), 1u) << c.command;
        EXPECT_EQ(gRan[0].command, c.command);
        EXPECT_EQ(gRan[0].disabled, c.disabled);
        EXPECT_EQ(gRan[0].mode, 0);
    }
    // The title and the separators run nothing.
    gRan.clear();
    runMenuCommand(scripts(), 0, 0, false);
    runMenuCommand(scripts(), itemOf(1), 0, false);
    EXPECT_TRUE(gRan.empty());
}

TEST_F(ZelScriptsMenu, AClickOnAScriptRowRunsItThroughThePointerPath) {
    gScripts = {{u"Alpha", u"", 7, false}};
    openByClick();
    MenuRecord& menu = scripts();
    const int32_t item = itemOf(kZelScriptsMenuScriptBase + 7);
    const RenderRect r = menuItemRect(menu, item, false);
    // Aims at the middle of the row's height, which keeps the point clear of the neighbouring
    // rows.
    ASSERT_TRUE(hoverOpenMenus(r.left + 3, (r.top + r.bottom) / 2, 0));
    ASSERT_EQ(menu.hoveredItem.load(), item);
    // The position 0, 0 is not on the row, so what runs is the item left hovered by the call
    // before.
    ASSERT_TRUE(menuBarMouse(0, 0, false, true, 3));
    ASSERT_EQ(gRan.size(), 1u);
    EXPECT_EQ(gRan[0].command, kZelScriptsMenuScriptBase + 7);
    EXPECT_FALSE(isAnyMenuOpen(false));
}

TEST_F(ZelScriptsMenu, ARightClickOpensAScriptInTheEditor) {
    gScripts = {{u"Alpha", u"", 7, true}};
    // A script's row: the editor (mode 1), never a start or stop; a fixed
    // command's row: nothing runs, the release is still taken and the menu stays.
    struct Case {
        int32_t command;
        bool runs;
    };
    for (const Case c : {Case{kZelScriptsMenuScriptBase + 7, true}, Case{kZelScriptsOpenFolder, false}}) {
        gRan.clear();
        // Opened anew for each case, since the right click on a script row closes the menu.
        openByClick();
        MenuRecord& menu = scripts();
        const RenderRect r = menuItemRect(menu, itemOf(c.command), false);
        ASSERT_TRUE(hoverOpenMenus(r.left + 3, (r.top + r.bottom) / 2, 0));
        // Takes no position: it acts on the row that hoverOpenMenus has just marked.
        EXPECT_TRUE(rightClickMenuItem());
        if (c.runs) {
            ASSERT_EQ(gRan.size(), 1u);
            EXPECT_EQ(gRan[0].command, c.command);
            EXPECT_EQ(gRan[0].mode, 1);
            EXPECT_FALSE(isAnyMenuOpen(false));
        } else {
            EXPECT_TRUE(gRan.empty());
            EXPECT_TRUE(isAnyMenuOpen(false));
            (void)closeMenus(false);
        }
    }
    // Outside every drop-down the release is not the menus'.
    EXPECT_FALSE(rightClickMenuItem());
}

TEST_F(ZelScriptsMenu, ManyScriptsFillTheMenuUpToItsLastSlot) {
    // Three digits with leading zeros make the order by name the same as the order by number, so
    // the last row can be foretold.
    for (int32_t i = 0; i < 200; ++i) {
        char16_t name[16];
        (void)formatWide(name, 16, u"s%03d", i);
        gScripts.push_back(FakeScript{name, u"", i + 1, false});
    }
    gMenuMaxBottom = gMenuBarRect.bottom + 400;
    openByClick();
    EXPECT_EQ(scripts().itemCount, static_cast<uint32_t>(kMaxMenuItems));
    // The first script stands in row 8, so s119, the 120th, is in row 8 + 119 = 127. The menu thus
    // ends at 128 rows, and the remaining 80 scripts are left out.
    EXPECT_EQ(std::u16string(scripts().items[kMaxMenuItems - 1].text), u"s119");
    // Squeezed to fit above the limit.
    EXPECT_LT(scripts().itemScale, 1.0f);
    EXPECT_LE(scripts().homeRect.bottom, gMenuMaxBottom + 16);
}

// A second thread holds the display lock while this one updates the states. If the update waited
// for the lock, it could return only after the holder gave up, and released would then be true.
TEST_F(ZelScriptsMenu, TheDrawingThreadsStateUpdateTakesNoLock) {
    // The display thread updates the states of every menu each frame while
    // it holds the display lock; the ZelScripts menu must not wait for it.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        ASSERT_EQ(lockDisplayMutex(-1), 0);
        held = true;
        // Gives up after 3000 x 10 ms, about 30 seconds, so that an update which does wait ends in
        // a failed check instead of hanging the run.
        for (int i = 0; i < 3000 && !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set before the unlock: a thread that got the lock by waiting is then certain to see
        // true.
        released = true;
        unlockDisplayMutex();
    });
    // The updates may start only once the lock is really held, or the test would prove nothing.
    while (!held.load()) {
        std::this_thread::yield();
    }
    updateMenuItems(menuPosition(kZelScriptsMenuIndex), false);
    updateMenuItems(-1, false);
    EXPECT_FALSE(released.load());
    // Set after the check, because it lets the holder finish and release the lock; the join must
    // follow before the atomics go out of scope.
    done = true;
    holder.join();
}

}  // namespace
