// Context menus on the list of Zels, with real Zels and cuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/zel_list_fixture.h"
#include "render/frame.h"
#include "test_support.h"
#include "document/zel_hooks.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "ui/catalogue_panel.h"
#include "ui/menu.h"
#include "ui/panels.h"
#include "ui/popup_menu.h"

namespace {

// Exercises the context menus end to end on the headless UI host. A typical test puts a list row,
// cut, layer or catalogue entry into a known state, calls buildContextMenu with a menu number and
// a row key, looks an item up by its id, and then checks its label and enabled state or runs it.
// The outcome is read back from globals such as gZelList, from lambdas placed in the hook tables,
// and from the message boxes the host collected. Because all of this is global state, the fixture
// resets the menus around each test.
class CutMenu : public ZelListTest {
protected:
    // The base fixture is set up first. The fixed bounds, an 800 by 700 client area with the
    // menus' lower limit at 600, keep a menu opened at (10, 10) independent of whatever an earlier
    // test left behind.
    void SetUp() override {
        ZelListTest::SetUp();
        resetMenus();
        freshUiHost();
        gMainClientRect = RenderRect{0, 0, 800, 700};
        gMenuMaxBottom = 600;
    }
    // The menus are reset before the base fixture goes down, so a test that stopped at a failed
    // ASSERT with its menu still open passes none on to the next test.
    void TearDown() override {
        resetMenus();
        ZelListTest::TearDown();
    }
};

// The old order cleared the modified marks whatever the save did: a cut
// deleted from a Zel that could not be written looked saved.
TEST_F(CutMenu, DeletingACutClearsTheModifiedMarksOnlyAfterASuccessfulSave) {
    TempDir folder;
    struct Case {
        const char* name;
        bool writable;
    };
    for (const Case c : {Case{"saved", true}, Case{"save failed", false}}) {
        SCOPED_TRACE(c.name);
        // Drops the boxes of the previous case, so that the check at the end of the loop sees only
        // what this save reported.
        static_cast<HeadlessUiHost&>(uiHost()).clear();
        const int32_t row = newZel();
        int32_t cut = -1;
        ASSERT_GE(addZelCut(row, u"Verse", false, &cut, false, false), 0);
        // A take that was not kept goes without a question.
        gZelList[row].cuts[cut].flags |= kCutFlagTake;
        // The failing path leads through folders that were never created inside the temporary
        // folder, so the file cannot be opened for writing there.
        const std::u16string path =
            c.writable ? folder.wideFile("song.zel") : folder.wideFile("missing/folder/song.zel");
        wideCopy(gZelList[row].path, kMaxPath, path.c_str());
        gCurrentZelRow = row;
        // Marked by hand beforehand, so that an unmarked Zel at the end proves that the deletion's
        // save cleared the mark.
        setZelModified(row, true, -1);
        // Menu 4 belongs to a cut: the key is the Zel's row and the last argument the cut's index
        // within it. Item 301 deletes that cut.
        buildContextMenu(4, 10, 10, static_cast<uint64_t>(row), cut);
        ASSERT_TRUE(isPopupMenuOpen());
        const int32_t item = findPopupItemById(gPopupMenuItems, 301);
        ASSERT_GE(item, 0);
        EXPECT_TRUE(runPopupMenuItem(4, item, 0));
        EXPECT_FALSE(isPopupMenuOpen());
        // The cut goes in both cases; only the mark and the message depend on the save. With a
        // writable path the Zel ends unmarked and no box appears, otherwise it stays marked and
        // the user is told.
        EXPECT_EQ(gZelList[row].cutCount, 0);
        EXPECT_EQ(isZelModified(row), !c.writable);
        const auto boxes = static_cast<HeadlessUiHost&>(uiHost()).boxes();
        EXPECT_EQ(boxes.empty(), c.writable);
    }
}

TEST_F(CutMenu, ACutOfAnotherZelCannotBeRenamedOrDeleted) {
    const int32_t row = newZel();
    int32_t cut = -1;
    ASSERT_GE(addZelCut(row, u"Chorus", false, &cut, false, false), 0);
    // With no current Zel, the row counts as another Zel's. The menu still opens and names the
    // cut, but items 300 and 301 stay in it disabled.
    gCurrentZelRow = -1;
    buildContextMenu(4, 10, 10, static_cast<uint64_t>(row), cut);
    ASSERT_TRUE(isPopupMenuOpen());
    EXPECT_EQ(std::u16string(gPopupMenuItems[0].label), u"Rename Chorus...");
    EXPECT_FALSE(isPopupItemEnabled(gPopupMenuItems[findPopupItemById(gPopupMenuItems, 300)]));
    EXPECT_FALSE(isPopupItemEnabled(gPopupMenuItems[findPopupItemById(gPopupMenuItems, 301)]));
    (void)closePopupMenu();
    // A cut that is gone gives up without opening.
    buildContextMenu(4, 10, 10, static_cast<uint64_t>(row), cut + 5);
    EXPECT_FALSE(isPopupMenuOpen());
    // The key of menu 3 is a row index, so one three past the end of the list must be turned away
    // before any row is read.
    buildContextMenu(3, 10, 10, static_cast<uint64_t>(gZelCount + 3), -1);
    EXPECT_FALSE(isPopupMenuOpen());
}

TEST_F(CutMenu, TheSelectionMenuFollowsTheSelectedZels) {
    const int32_t a = newZel();
    const int32_t b = newZel();
    struct Case {
        bool selectA;
        bool selectB;
        bool removeEnabled;
        bool selectAllEnabled;
    };
    // Removal follows the selection and not the row the menu was opened on, which is row a in each
    // case. With only a selected, both kinds of item are enabled, since b is still left to select;
    // with both selected, item 103 has nothing more to add and is disabled.
    for (const Case c : {Case{false, false, false, true}, Case{true, false, true, true}, Case{true, true, true, false}}) {
        // The flags are assigned whole, so nothing from the previous case carries over.
        gZelList[a].flags = c.selectA ? kZelFlagSelected : 0;
        gZelList[b].flags = c.selectB ? kZelFlagSelected : 0;
        buildContextMenu(2, 10, 10, static_cast<uint64_t>(a), -1);
        ASSERT_TRUE(isPopupMenuOpen());
        EXPECT_EQ(isPopupItemEnabled(gPopupMenuItems[findPopupItemById(gPopupMenuItems, 105)]), c.removeEnabled);
        EXPECT_EQ(isPopupItemEnabled(gPopupMenuItems[findPopupItemById(gPopupMenuItems, 106)]), c.removeEnabled);
        EXPECT_EQ(isPopupItemEnabled(gPopupMenuItems[findPopupItemById(gPopupMenuItems, 103)]), c.selectAllEnabled);
        (void)closePopupMenu();
    }
}

}  // namespace

namespace {

TEST_F(CutMenu, ABuiltInLayerTypeOffersItsDefaultsAUserTypeDoesNot) {
    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    // The label of item 506 is built from this global type name, so the name is set here and
    // emptied again at the end of the test.
    wideCopy(gLayerTypes[5].name, kNameLength, u"Bass");
    const char16_t* stemNames[] = {u"Voice", u"Drums", u"Bass", u"Other"};
    for (int32_t s = 0; s < 4; ++s) {
        wideCopy(gTracks[gCurrentTrack].stemNames[s].name, kNameLength, stemNames[s]);
    }
    struct Case {
        uint16_t id;
        const char16_t* label;
        bool enabled;
    };
    // Type 5 is built in, so its name goes into the label. Type 130 is a user type: the item stays
    // in the menu, but with the plain label and disabled.
    for (const Case c : {Case{5, u"Set Defaults For Bass", true}, Case{130, u"Set Defaults", false}}) {
        buildContextMenu(6, 10, 10, c.id, -1);
        ASSERT_TRUE(isPopupMenuOpen());
        const int32_t item = findPopupItemById(gPopupMenuItems, 506);
        ASSERT_GE(item, 0);
        EXPECT_EQ(std::u16string(gPopupMenuItems[item].label), c.label);
        EXPECT_EQ(isPopupItemEnabled(gPopupMenuItems[item]), c.enabled);
        // The stem group rows carry the track's four stem names.
        const int32_t stems = findPopupItemById(gPopupMenuItems, 512);
        ASSERT_GE(stems, 0);
        EXPECT_EQ(std::u16string(gPopupMenuItems[stems].label), gTracks[gCurrentTrack].stemNames[0].name);
        (void)closePopupMenu();
    }
    gLayerTypes[5].name[0] = 0;
}

// A blank Zel's stems have no names: their rows show their numbers and the
// menu goes on past them.
TEST_F(CutMenu, StemsWithoutNamesKeepTheirRowsAndTheRestOfTheLayerMenu) {
    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    // Clearing the first character is enough to make a zero-terminated name empty.
    for (StemEntry& stem : gTracks[gCurrentTrack].stemNames) {
        stem.name[0] = 0;
    }
    buildContextMenu(6, 10, 10, 5, -1);
    ASSERT_TRUE(isPopupMenuOpen());
    const int32_t first = findPopupItemById(gPopupMenuItems, 512);
    const int32_t second = findPopupItemById(gPopupMenuItems, 513);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The numbers shown count from one: stem index 0 reads "Stem 1", and index 3, the second label
    // of row 513, reads "Stem 4".
    EXPECT_EQ(std::u16string(gPopupMenuItems[first].label), u"Stem 1");
    EXPECT_EQ(std::u16string(gPopupMenuItems[second].secondLabel), u"Stem 4");
    EXPECT_GE(findPopupItemById(gPopupMenuItems, 515), 0);   // Select All
    (void)closePopupMenu();
}

TEST_F(CutMenu, AZelBeingSeparatedOffersOnlyCancelZelling) {
    const int32_t row = newZel();
    gZelList[row].state = 40;
    buildContextMenu(3, 10, 10, static_cast<uint64_t>(row), -1);
    ASSERT_TRUE(isPopupMenuOpen());
    ASSERT_EQ(gPopupMenuItemCount, 1);
    EXPECT_EQ(std::u16string(gPopupMenuItems[0].label), u"Cancel Zelling");
    (void)closePopupMenu();
}

TEST_F(CutMenu, RemoveBackgroundImageOnlyForTheCurrentZelWithAnImage) {
    const int32_t row = newZel();
    // State 100 brings a menu that holds item 206, whereas state 40 in the test above leaves the
    // cancel item alone.
    gZelList[row].state = 100;
    const int32_t slot = gZelList[row].slot;
    // The track only borrows this array, and the test needs no more than a pointer that is not
    // null. The pointer is cleared at the end so that teardown never meets it.
    static uint8_t image[4] = {1, 2, 3, 4};
    struct Case {
        bool current;
        bool image;
        bool enabled;
    };
    // Both conditions are needed: the second case has an image but is not current, the third is
    // current but has no image. The item is present in all three, only disabled.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        gCurrentZelRow = c.current ? row : -1;
        gTracks[slot].backgroundImage = c.image ? image : nullptr;
        buildContextMenu(3, 10, 10, static_cast<uint64_t>(row), -1);
        ASSERT_TRUE(isPopupMenuOpen());
        const int32_t item = findPopupItemById(gPopupMenuItems, 206);
        ASSERT_GE(item, 0);
        EXPECT_EQ(isPopupItemEnabled(gPopupMenuItems[item]), c.enabled) << c.current << c.image;
        (void)closePopupMenu();
    }
    gTracks[slot].backgroundImage = nullptr;
}

}  // namespace

namespace {

// With a layer selected a learned controller is not assigned the button's
// command (the layer takes the controller), and nothing plays either.
TEST_F(CutMenu, ALearnedControllerIsNotAssignedWhileALayerIsSelected) {
    // The lambdas below capture nothing, so what they record has to be static. A static outlives
    // the test, hence the reset on the next line for repeated runs.
    static int32_t assigned = 0;
    assigned = 0;
    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    TrackRecord& track = gTracks[gCurrentTrack];
    const uint16_t layers = track.layerCount;
    // The selection needs a layer to sit on, so one is made if the new Zel has none. The old count
    // is put back at the end.
    if (layers == 0) {
        track.layers[0] = LayerEntry{};
        track.layers[0].id = 1;
        track.layerCount = 1;
    }
    // Together these hooks report a learned controller waiting for a command, the state in which
    // running a menu button hands its id to assignLearnedController.
    gMenuHooks.midiLearnState = [] { return 2; };
    gMenuHooks.learnedController = [] { return 5; };
    gMenuHooks.assignLearnedController = [](int32_t command) { assigned = command; };
    gFrameLayout.done = false;
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    // The bar has to be laid out and then built before menuAtIndex can supply the button that is
    // run below.
    ASSERT_TRUE(layoutMenuBar());
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    const int32_t saved = track.layers[0].flags;
    track.layers[0].flags |= kLayerFlagSelected;
    runMenuCommand(menuAtIndex(8), 0, 0, false);
    EXPECT_EQ(assigned, 0);
    // Only the selection flag changes between two otherwise equal calls, so the 257 that now
    // arrives shows that the selected layer was what held the assignment back.
    track.layers[0].flags = saved & ~kLayerFlagSelected;
    runMenuCommand(menuAtIndex(8), 0, 0, false);
    EXPECT_EQ(assigned, 257);
    track.layers[0].flags = saved;
    track.layerCount = layers;
}

}  // namespace

// "Open ZelList..." opens the dialog and "Show in Folder" of a Zel shows
// its file in the file manager: neither names itself unavailable.
TEST_F(CutMenu, OpenZelListAndShowInFolderReachTheirCommands) {
    static std::vector<std::u16string> shown;
    static int32_t dialogs = 0;
    shown.clear();
    dialogs = 0;
    gZelAppHooks.openFileManager = [](const char16_t*, const char16_t* file) {
        // A null file is recorded as "-", which then fails the comparison below; building a string
        // from a null pointer would be undefined.
        shown.emplace_back(file != nullptr ? file : u"-");
        return true;
    };
    gContextMenuHooks.openZelListDialog = [] { ++dialogs; };
    const int32_t row = newZel();
    wideCopy(gZelList[row].path, kMaxPath, u"/music/zels/song.zel");
    buildContextMenu(3, 10, 10, static_cast<uint64_t>(row), -1);
    ASSERT_TRUE(isPopupMenuOpen());
    const int32_t show = findPopupItemById(gPopupMenuItems, 203);
    ASSERT_GE(show, 0);
    EXPECT_TRUE(runPopupMenuItem(3, show, 0));
    // Comparing the whole list checks the path and also that the file manager was called exactly
    // once.
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"/music/zels/song.zel"}));
    buildContextMenu(1, 10, 10, kNoRowKey, -1);
    const int32_t open = findPopupItemById(gPopupMenuItems, 101);
    ASSERT_GE(open, 0);
    EXPECT_TRUE(runPopupMenuItem(1, open, 0));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(static_cast<HeadlessUiHost&>(uiHost()).boxes().empty());
    gZelAppHooks.openFileManager = nullptr;
    gContextMenuHooks.openZelListDialog = nullptr;
}

// The ZelScripts panel's menu creates a script and opens the editor.
TEST_F(CutMenu, TheZelScriptsMenuCreatesAScriptAndOpensTheEditor) {
    static std::vector<int32_t> ran;
    ran.clear();
    gContextMenuHooks.createScript = [] { ran.push_back(800); };
    gContextMenuHooks.openScriptEditor = [] { ran.push_back(801); };
    for (int32_t id : {800, 801}) {
        // Running an item closes the menu, so it is built anew for each id.
        buildContextMenu(8, 10, 10, kNoRowKey, -1);
        ASSERT_TRUE(isPopupMenuOpen());
        const int32_t item = findPopupItemById(gPopupMenuItems, id);
        ASSERT_GE(item, 0) << id;
        EXPECT_TRUE(runPopupMenuItem(8, item, 0));
    }
    EXPECT_EQ(ran, (std::vector<int32_t>{800, 801}));
    EXPECT_TRUE(static_cast<HeadlessUiHost&>(uiHost()).boxes().empty());
    gContextMenuHooks.createScript = nullptr;
    gContextMenuHooks.openScriptEditor = nullptr;
}

namespace {

// Two samples whose ids differ only above the low 32 bits: the sound's menu
// reaches the cut of its own sample, not the first one sharing the low half.
TEST_F(CutMenu, APaletteSoundsMenuFindsItsCutByTheWholeSampleId) {
    resetCatalogue();
    static int reloads = 0;
    reloads = 0;
    // The hook is saved and later put back, not nulled, because the list may depend on the one
    // that was installed.
    const auto savedReload = gZelEditingHooks.loadSoundPalettes;
    gZelEditingHooks.loadSoundPalettes = [] { ++reloads; };
    TempDir folder;
    const int32_t row = newZel();
    wideCopy(gZelList[row].path, kMaxPath, folder.wideFile("palette.zel").c_str());
    constexpr uint64_t kLowHalf = 0x00000005;
    // This is 4294967301, whose low 32 bits are 5, the same as kLowHalf.
    constexpr uint64_t kWhole = (uint64_t{1} << 32) | kLowHalf;
    int32_t first = -1;
    int32_t second = -1;
    ASSERT_GE(addZelCut(row, u"Low", false, &first, false, false), 0);
    ASSERT_GE(addZelCut(row, u"Whole", false, &second, false, false), 0);
    // The cut with the short id comes first in the list, so a search comparing only 32 bits would
    // stop there and delete "Low".
    gZelList[row].cuts[first].cutValue = kLowHalf;
    gZelList[row].cuts[second].cutValue = kWhole;
    // The question is asked while the item runs, so the answer has to be waiting beforehand.
    static_cast<HeadlessUiHost&>(uiHost()).queueAnswer(kAnswerYes);   // "delete this from the Zel?"
    const EffectKey key = soundKeyOfId(kWhole);
    CatalogueEntry* entry =
        addCatalogueEntry(u"Whole", 0, 0, key, 0, 0, 7u, EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    ASSERT_NE(entry, nullptr);
    // Ties the sound to its Zel by the Zel's id, not its row; the menu needs this link to get from
    // the sound to the cut.
    entry->paletteId = static_cast<uint32_t>(gZelList[row].id);

    buildContextMenu(14, 10, 10, catalogueRowKey(key), -1);
    ASSERT_TRUE(isPopupMenuOpen());
    const int32_t item = findPopupItemById(gPopupMenuItems, 1010);
    ASSERT_GE(item, 0);
    EXPECT_TRUE(runPopupMenuItem(14, item, 0));
    ASSERT_EQ(gZelList[row].cutCount, 1);
    EXPECT_EQ(std::u16string(gZelList[row].cuts[0].name), u"Low");
    EXPECT_EQ(reloads, 1);

    // A sound whose palette is gone does nothing.
    buildContextMenu(14, 10, 10, catalogueRowKey(soundKeyOfId(uint64_t{7} << 32)), -1);
    // No catalogue entry has this key, yet the menu still offers the item. Running it returns
    // false, and neither the cut count nor the reload count moves.
    const int32_t gone = findPopupItemById(gPopupMenuItems, 1010);
    ASSERT_GE(gone, 0);
    EXPECT_FALSE(runPopupMenuItem(14, gone, 0));
    EXPECT_EQ(gZelList[row].cutCount, 1);
    EXPECT_EQ(reloads, 1);
    gZelEditingHooks.loadSoundPalettes = savedReload;
    resetCatalogue();
}

}  // namespace

namespace {

// Edit Harmonics restarts the Harmonic Editor script; without that script it
// says so. The layer menu's Stem Group heading runs nothing and says nothing.
TEST_F(CutMenu, EditHarmonicsNamesAMissingScriptAndALayerHeadingDoesNothing) {
    static bool installed = false;
    // Succeeds only for the exact script name, so a request for any other name would show up as a
    // missing script.
    gMenuHooks.runScriptByName = [](const char16_t* name) {
        return installed && std::u16string(name) == u"Harmonic Editor";
    };
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        installed = present;
        freshUiHost();
        // No menu is built here: runPopupMenuItem works on an index into the global items, so one
        // hand-made item with id 700 is enough.
        gPopupMenuItems[0] = PopupMenuItem{};
        gPopupMenuItems[0].id = 700;
        gPopupMenuItemCount = 1;
        // True in both cases: the command counts as handled even when all it could do was show the
        // message.
        EXPECT_TRUE(runPopupMenuItem(kNoteViewMenu, 0, 0));
        const auto boxes = static_cast<HeadlessUiHost&>(uiHost()).boxes();
        if (present) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text,
                      u"Edit Harmonics needs the ZelScript \"Harmonic Editor\", which is not installed.");
        }
    }
    gMenuHooks.runScriptByName = nullptr;

    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    freshUiHost();
    buildContextMenu(6, 10, 10, 5, -1);
    ASSERT_TRUE(isPopupMenuOpen());
    const int32_t heading = findPopupItemById(gPopupMenuItems, 511);
    ASSERT_GE(heading, 0);
    EXPECT_TRUE(runPopupMenuItem(6, heading, 0));
    EXPECT_TRUE(static_cast<HeadlessUiHost&>(uiHost()).boxes().empty());
}

}  // namespace
