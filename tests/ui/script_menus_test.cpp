// Scripted menus: the eight places in the bar, replacing in place, the
// identifiers handed to the scripts, icons, shortcuts and help texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/frame.h"
#include "test_support.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/script_menus.h"

namespace {

// Posts made-up script menus, applies them to a headless menu bar and checks what the bar and the
// scripts get back. A test builds a ScriptMenuDefinition with menu(), hands it to postScriptMenu
// and calls applyScriptMenuChanges before it looks at the bar. The first scripted menu then has
// the index kFixedMenuCount, while title() finds it by its position in gMenus. Choices come back
// through gScriptMenuHooks, whose recorders capture nothing and so write to static vectors, which
// must be emptied before a test counts on them.
struct Callback {
    uint32_t script;
    int32_t selection;
};
std::vector<Callback> gCallbacks;
std::vector<std::u16string> gIconPaths;

class ScriptMenus : public ::testing::Test {
protected:
    void SetUp() override {
        // A clock that stands still keeps time from passing between two steps of a test; TearDown
        // takes this source away again with nullptr.
        setSteadyClockSource([] { return int64_t{1000000}; });
        resetMenus();
        resetScriptMenus();
        freshUiHost();
        gFrameLayout.done = false;
        gFrameLayout.editorView = RenderRect{0, 40, 1600, 700};
        ASSERT_TRUE(layoutMenuBar());
        ASSERT_TRUE(buildMenuBar(false, -1, false));
        installScriptMenuHooks();
        gCallbacks.clear();
        gIconPaths.clear();
        // Set after installScriptMenuHooks, so that the install cannot put another callback over
        // this recorder.
        gScriptMenuHooks.callToolbarMenuCallback = [](uint32_t script, int32_t selection) {
            gCallbacks.push_back({script, selection});
        };
    }
    void TearDown() override {
        resetScriptMenus();
        resetInteractiveHelp();
        resetMenus();
        setSteadyClockSource(nullptr);
    }

    // Items whose id equals the first id carry the title, the others "Item " and one character
    // made from the id. With {0, 5, -5, 0} items 0 and 3 both read as the title, item 1 is "Item
    // 5", and -5 gives '0' - 5, which is "Item +". Tests that use such ids should therefore
    // compare identifiers, not texts.
    static ScriptMenuDefinition menu(uint32_t script, const char16_t* title, std::vector<int32_t> ids = {0, 1, 2}) {
        ScriptMenuDefinition definition;
        definition.scriptId = script;
        definition.scriptName = title;
        for (int32_t id : ids) {
            ScriptMenuItemDefinition item;
            item.id = id;
            item.text = id == ids.front() ? std::u16string(title) : u"Item " + std::u16string(1, u'0' + (id % 10));
            definition.items.push_back(item);
        }
        return definition;
    }
    // Counts positions in the bar, so k = 0 is the leftmost scripted menu, and reads its item 0,
    // which holds the title.
    static std::u16string title(int32_t k) { return gMenus[kScriptMenuInsertPos + k].items[0].text; }
};

// All nine are posted before a single apply, so the limit has to hold within one batch: S1 to S8
// get in by order of posting and S9 is dropped.
TEST_F(ScriptMenus, ANinthMenuIsRefusedSilently) {
    for (uint32_t s = 1; s <= 9; ++s) {
        postScriptMenu(menu(s, (u"S" + std::u16string(1, u'0' + s)).c_str()));
    }
    applyScriptMenuChanges();
    EXPECT_EQ(gScriptMenuCount, kMaxScriptMenus);
    // The extra 1 is counted even when the bar has no scripted menu; with eight of them the total
    // is kFixedMenuCount + 9.
    EXPECT_EQ(menuCount(), kFixedMenuCount + 1 + kMaxScriptMenus);
    EXPECT_EQ(title(0), u"S1");
    EXPECT_EQ(title(7), u"S8");
    // Silently means that no message box was asked for.
    EXPECT_TRUE(headlessUiHost().boxes().empty());
    // The scripted menus stand between "View" and "Panels".
    EXPECT_EQ(std::u16string(gMenus[kScriptMenuInsertPos - 1].items[0].text), u"View");
}

// A menu is recognised by its script id, not its title. After the second apply the bar reads One,
// Two again, Three, Four, so the replacement sits at place 1 and the newcomer at place 3.
TEST_F(ScriptMenus, AReplacedMenuKeepsItsPlaceANewOneGoesLast) {
    postScriptMenu(menu(1, u"One"));
    postScriptMenu(menu(2, u"Two"));
    postScriptMenu(menu(3, u"Three"));
    applyScriptMenuChanges();
    postScriptMenu(menu(2, u"Two again"));
    postScriptMenu(menu(4, u"Four"));
    applyScriptMenuChanges();
    ASSERT_EQ(gScriptMenuCount, 4);
    EXPECT_EQ(title(1), u"Two again");
    EXPECT_EQ(title(3), u"Four");
    // A removed menu leaves; one of a script that stopped is not added.
    removeScriptMenu(1);
    ScriptMenuDefinition stopped = menu(5, u"Five");
    stopped.running = false;
    postScriptMenu(stopped);
    applyScriptMenuChanges();
    // Four menus less the removed one leave three, and "Two again" moves up from place 1 to place
    // 0.
    ASSERT_EQ(gScriptMenuCount, 3);
    EXPECT_EQ(title(0), u"Two again");
}

// The ids include a negative one and a second 0 below the title, since a script may use such
// values and must get them back as they are. Items 3, 1 and 2 are chosen in that order, which
// yields 0, 5 and -5.
TEST_F(ScriptMenus, IdentifiersReachTheCallbackUnchanged) {
    postScriptMenu(menu(7, u"Tools", {0, 5, -5, 0}));
    applyScriptMenuChanges();
    const int32_t index = kFixedMenuCount;
    // In selection mode the chosen item becomes the menu's selected item.
    for (int32_t item : {3, 1, 2}) {
        runScriptMenuItem(index, item);
        EXPECT_EQ(menuAtIndex(index).selectedItem, item);
        applyScriptMenuChanges();
    }
    ASSERT_EQ(gCallbacks.size(), 3u);
    EXPECT_EQ(gCallbacks[0].selection, 0);
    EXPECT_EQ(gCallbacks[1].selection, 5);
    EXPECT_EQ(gCallbacks[2].selection, -5);
    EXPECT_EQ(gCallbacks[2].script, 7u);
    // Nothing for an item beyond the menu or a menu that is not scripted.
    runScriptMenuItem(index, 9);
    runScriptMenuItem(index + 1, 1);
    applyScriptMenuChanges();
    EXPECT_EQ(gCallbacks.size(), 3u);
    // The script's own selection does not call it back.
    EXPECT_TRUE(selectToolbarMenuItem(7, 1));
    // The menu of script 7 has items 0 to 3, so 4 is out of range, and no menu belongs to script
    // 8. Both calls must leave the selection at 1, the item set by the call before them.
    EXPECT_FALSE(selectToolbarMenuItem(7, 4));
    EXPECT_FALSE(selectToolbarMenuItem(8, 1));
    EXPECT_EQ(menuAtIndex(index).selectedItem, 1);
    EXPECT_EQ(gCallbacks.size(), 3u);
}

// One icon that cannot be loaded must cost neither the menu nor a message box; the rest of the
// menu is still built.
TEST_F(ScriptMenus, AMissingIconLeavesTheItemWithoutOne) {
    gScriptMenuHooks.loadIcon = [](const char16_t* path, int32_t, void** texture) {
        gIconPaths.emplace_back(path);
        if (std::u16string(path).find(u"missing.png") != std::u16string::npos) {
            return false;
        }
        *texture = reinterpret_cast<void*>(0x10);
        return true;
    };
    ScriptMenuDefinition definition = menu(3, u"Icons");
    definition.items[1].imageFile = u"missing.png";
    definition.items[2].imageFile = u"pen.png";
    postScriptMenu(definition);
    applyScriptMenuChanges();
    ASSERT_EQ(gScriptMenuCount, 1);
    // Two pictures, each tried for two render contexts, make four loads. The failing one is tried
    // twice as well.
    ASSERT_EQ(gIconPaths.size(), 4u);
    // The bare file name of the definition reaches the loader below a folder named after the
    // script.
    EXPECT_NE(gIconPaths[0].find(u"Icons/missing.png"), std::u16string::npos);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(ScriptMenus, ShortcutsChooseTheirItem) {
    gScriptMenuHooks.parseShortcut = [](const char16_t* text, uint32_t* key, uint32_t* modifiers) {
        const std::u16string s = text;
        *key = s.empty() ? 0 : static_cast<uint32_t>(s.back());
        *modifiers = s.size() > 1 ? 2 : 0;
    };
    ScriptMenuDefinition definition = menu(4, u"Keys", {0, 10, 11});
    definition.items[2].shortcut = u"^K";
    postScriptMenu(definition);
    applyScriptMenuChanges();
    // Key and modifiers must both match. K alone finds nothing and returns 0, K with 2 returns the
    // id of the script, and the callback then gets 11, the identifier of item 2.
    EXPECT_EQ(runScriptShortcutMenuItem(u'K', 0), 0u);
    EXPECT_EQ(runScriptShortcutMenuItem(u'K', 2), 4u);
    applyScriptMenuChanges();
    ASSERT_EQ(gCallbacks.size(), 1u);
    EXPECT_EQ(gCallbacks[0].selection, 11);
}

TEST_F(ScriptMenus, HelpTextsOfTheItemUnderThePointer) {
    ScriptMenuDefinition definition = menu(6, u"Sonoforge", {0, 1, 2});
    definition.items[2].helpText = u"_POSITIONMODE_OVERNOTE";
    postScriptMenu(definition);
    applyScriptMenuChanges();
    MenuRecord& record = menuAtIndex(kFixedMenuCount);
    char16_t text[64] = {};
    EXPECT_FALSE(scriptMenuHelpText(text, 64));
    // The pointer is imitated by writing the record directly: open, enabled and with item 2
    // hovered. Before this the same call returned false because the menu was closed.
    record.openTime = 1;
    record.enabled = 1;
    record.hoveredItem = 2;
    ASSERT_TRUE(scriptMenuHelpText(text, 64));
    EXPECT_EQ(std::u16string(text), u"_POSITIONMODE_OVERNOTE");
    // Item 20001 of the note menu is the Sonoforge menu's first item.
    ASSERT_TRUE(sonoforgeItemHelpText(3, text, 64));
    // The argument counts from 1 here: 3 finds the text of items[2], and 4 lies past the three
    // items.
    EXPECT_FALSE(sonoforgeItemHelpText(4, text, 64));
    // Back to closed with nothing hovered, so that TearDown does not start from a menu that looks
    // open.
    record.openTime = -1;
    record.hoveredItem = -1;
}

TEST_F(ScriptMenus, SonoforgeToolsShowItsWindows) {
    // Static, so that the lambda can use it without a capture; it outlives the test body and has
    // to be cleared for a repeated run.
    static std::vector<bool> shows;
    shows.clear();
    gScriptMenuHooks.showScriptWindows = [](uint32_t, bool show) { shows.push_back(show); };
    postScriptMenu(menu(9, u"Sonoforge", {0, 2, 7}));
    applyScriptMenuChanges();
    runScriptMenuItem(kFixedMenuCount, 2);   // identifier 7: a tool
    applyScriptMenuChanges();
    runScriptMenuItem(kFixedMenuCount, 1);   // identifier 2
    applyScriptMenuChanges();
    EXPECT_EQ(shows, (std::vector<bool>{true, false}));
    syncSonoforgeToolSelection();
    // Starts at a value that differs from the expected 2, so a result that was never written would
    // show.
    int32_t pending = -1;
    ASSERT_TRUE(pendingScriptSelection(9, &pending));
    EXPECT_EQ(pending, 2);
}

}  // namespace

namespace {

std::vector<int32_t> gIconContexts;

TEST_F(ScriptMenus, IconsGoToTheWindowsThatDrawThem) {
    gIconContexts.clear();
    gScriptMenuHooks.loadIcon = [](const char16_t*, int32_t context, void** texture) {
        gIconContexts.push_back(context);
        *texture = reinterpret_cast<void*>(static_cast<intptr_t>(0x100 + gIconContexts.size()));
        return true;
    };
    ScriptMenuDefinition tools = menu(3, u"Tools");
    tools.items[2].imageFile = u"pen.png";
    ScriptMenuDefinition sonoforge = menu(4, u"Sonoforge");
    sonoforge.items[1].imageFile = u"cut.png";
    postScriptMenu(tools);
    postScriptMenu(sonoforge);
    applyScriptMenuChanges();
    // The main window's texture, then the drop-down's (0) or, for the
    // Sonoforge items shown in the note view's menu, the popup menu's (2).
    EXPECT_EQ(gIconContexts, (std::vector<int32_t>{kMainRenderContext, 0, kMainRenderContext, 2}));
    const int32_t index = kFixedMenuCount;   // "Tools", the first scripted menu
    EXPECT_EQ(scriptMenuItemIcon(index, 2, false), reinterpret_cast<void*>(0x101));
    EXPECT_EQ(scriptMenuItemIcon(index, 2, true), reinterpret_cast<void*>(0x102));
    EXPECT_EQ(scriptMenuItemIcon(index, 1, true), nullptr);
    EXPECT_EQ(scriptMenuItemIcon(index, 3, true), nullptr);   // past the items
    EXPECT_EQ(sonoforgeItemIcon(1), reinterpret_cast<void*>(0x104));
    EXPECT_EQ(sonoforgeItemIcon(2), nullptr);
    // The bar's drawing finds them through the menu's icon.
    EXPECT_EQ(menuItemIcon(menuAtIndex(index), 2, 0, false, 3), reinterpret_cast<SDL_Texture*>(0x101));
    EXPECT_EQ(menuItemIcon(menuAtIndex(index), 2, 0, false, 0), reinterpret_cast<SDL_Texture*>(0x102));
    // The textures are invented addresses that must not reach a real release, so from here on
    // releasing does nothing.
    gScriptMenuHooks.releaseIcon = [](void*) {};
}

TEST_F(ScriptMenus, TheScriptsSelectionSurvivesItsMenuPostedAgain) {
    struct Case {
        bool selectionMode;
        int32_t carried;
        int32_t shown;
    };
    // The menu has items 0 to 2. In selection mode 2 is kept, while -1 and the out-of-range 7 fall
    // back to item 1, the first below the title. Without selection mode the carried 2 is ignored
    // and 0 remains.
    for (const Case c : {Case{true, 2, 2}, Case{true, -1, 1}, Case{true, 7, 1}, Case{false, 2, 0}}) {
        ScriptMenuDefinition definition = menu(5, u"Tool");
        definition.selectionMode = c.selectionMode;
        postScriptMenu(definition);
        applyScriptMenuChanges();
        // select_toolbar_menu_item marks the menu changed: it is posted again.
        definition.selectedItem = c.carried;
        postScriptMenu(definition);
        applyScriptMenuChanges();
        EXPECT_EQ(menuAtIndex(kFixedMenuCount).selectedItem, c.shown) << c.carried << " " << c.selectionMode;
        // Takes the menu out, so that the next case starts with a first posting and not with this
        // case's selection.
        removeScriptMenu(5);
        applyScriptMenuChanges();
    }
    EXPECT_TRUE(gCallbacks.empty());   // selecting calls no callback
}

}  // namespace
