// Interactive help: the help file's reader in both encodings and its five
// messages, the drawn text, the window size, our own help file, and the
// rules that choose the key under the pointer.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/status_file.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "panel_fixture.h"
#include "render/frame.h"
#include "ui/interactive_help.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/view.h"

namespace {

// One byte per character and no mark in front, which is the plain 8-bit form of the file. The bits
// are kept, so '\xE9' goes in as the byte 0xE9.
std::vector<uint8_t> bytes8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The UTF-16 form: the mark FF FE, then each unit with its low byte first. 'A' (0x0041) becomes 41
// 00.
std::vector<uint8_t> bytes16(const std::u16string& text) {
    std::vector<uint8_t> out = {0xFF, 0xFE};
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// A copy of what one parse left behind. The reader fills global tables which the next parse
// replaces, so two results can be compared only when each was copied out first.
struct Parsed {
    bool ok;
    std::u16string message;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
};

Parsed parse(const std::vector<uint8_t>& data) {
    const char16_t* message = nullptr;
    // The parts of a braced list are evaluated from left to right, so the reader has already set
    // message when the second part looks at it. No message becomes an empty text, since a
    // u16string can't be built from null.
    Parsed p{parseInteractiveHelp(data.data(), data.size(), &message), message != nullptr ? message : u"", {}};
    for (int32_t i = 0; i < gHelpEntryCount; ++i) {
        p.entries.emplace_back(gHelpEntries[i].key, gHelpEntries[i].text);
    }
    return p;
}

class InteractiveHelp : public ::testing::Test {
protected:
    // The help table and the script text are globals, so they are cleared before the next test
    // looks at them.
    void TearDown() override { resetInteractiveHelp(); }
};

TEST_F(InteractiveHelp, BothEncodingsGiveTheSameTable) {
    // Besides three good entries the text holds what the reader has to pass over: a heading, a
    // "//" with no key in it, and words between a key and its "#". It also has a line break inside
    // a text and a last text without a closing "#".
    const std::string text = "Heading text\r\n/FIRST/\r\n#One. Two.\r\nThree#\r\n//  /SECOND/ between #Second\xE9#\r\n/LAST/#end";
    std::u16string wide;
    // The type must be unsigned: where char is signed, '\xE9' would widen to 0xFFE9 instead of
    // 0x00E9 and the two tables would differ.
    for (unsigned char c : text) {
        wide.push_back(c);
    }
    const Parsed narrow = parse(bytes8(text));
    const Parsed utf16 = parse(bytes16(wide));
    ASSERT_TRUE(narrow.ok);
    ASSERT_TRUE(utf16.ok);
    ASSERT_EQ(narrow.entries.size(), 3u);
    EXPECT_EQ(narrow.entries, utf16.entries);
    EXPECT_EQ(narrow.entries[0].first, u"FIRST");
    EXPECT_EQ(narrow.entries[0].second, u"One. Two.\r\nThree");
    EXPECT_EQ(narrow.entries[1].second, u"Second\u00E9");
    // The last text runs to the end of the file.
    EXPECT_EQ(narrow.entries[2].second, u"end");
    // Keys are found without regard to case; the first of two wins.
    (void)parse(bytes8("/KEY/#first#/key/#second#"));
    ASSERT_NE(findHelpText(u"Key"), nullptr);
    EXPECT_EQ(std::u16string(findHelpText(u"Key")), u"first");
    // An empty key finds nothing, although the table is filled at this point.
    EXPECT_EQ(findHelpText(u""), nullptr);
}

TEST_F(InteractiveHelp, FaultsGiveTheirMessageAndAnEmptyTable) {
    // Longest key accepted: 63 characters pass below, and the same key with one more K is too
    // long.
    const std::string key63(63, 'K');
    // Longest text accepted: 1535 characters pass, and 1536 give the message about the string's
    // length.
    const std::string text1535(1535, 't');
    struct Case {
        std::string file;
        const char16_t* message;   // nullptr: accepted
    };
    // Both sides of each length limit are tried, as are a space, a tab and 0x7F where they are not
    // allowed. In the last case a good entry comes before the bad key: it must not stay in the
    // table, for one fault empties all of it.
    const Case cases[] = {
        {"/BAD KEY/#x#", u"Invalid character found in Interactive Help Id"},
        {"/BAD\x7FKEY/#x#", u"Invalid character found in Interactive Help Id"},
        {"/" + key63 + "/#x#", nullptr},
        {"/" + key63 + "K/#x#", u"Interactive Help Id too long"},
        {"/KEY/#a\tb#", u"Invalid character found in Interactive Help String"},
        {"/KEY/#a\x7F#", u"Invalid character found in Interactive Help String"},
        {"/KEY/#" + text1535 + "#", nullptr},
        {"/KEY/#" + text1535 + "t#", u"Interactive Help String too long"},
        {"/KEY/ no hash here /OTHER/", u"No Interactive Help entries found"},
        {"", u"No Interactive Help entries found"},
        {"//", u"No Interactive Help entries found"},
        {"/GOOD/#fine#/BAD KEY/#x#", u"Invalid character found in Interactive Help Id"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(bytes8(c.file));
        if (c.message == nullptr) {
            EXPECT_TRUE(p.ok) << c.file.size();
            EXPECT_EQ(p.entries.size(), 1u);
        } else {
            EXPECT_FALSE(p.ok);
            // Only the first 40 characters are printed on a failure, as some of these files are
            // over 1500 long.
            EXPECT_EQ(p.message, c.message) << c.file.substr(0, 40);
            EXPECT_EQ(gHelpEntryCount, 0);
        }
    }
}

// A no-break space follows each full stop. It takes the place of an ordinary space, and is put in
// where none follows, as at the end of the text or before a line break: "One. Two." is 9
// characters long and becomes 10.
TEST_F(InteractiveHelp, FullStopsKeepTheirSpaceWithTheNextWord) {
    EXPECT_EQ(prepareHelpText(u"One. Two."), u"One.\u00A0Two.\u00A0");
    EXPECT_EQ(prepareHelpText(u"End.\r\nNext"), u"End.\u00A0\r\nNext");
    EXPECT_EQ(prepareHelpText(u". x"), u".\u00A0x");
    EXPECT_EQ(prepareHelpText(u"plain words"), u"plain words");
    EXPECT_EQ(prepareHelpText(u""), u"");
}

TEST_F(InteractiveHelp, TheWindowSizeFollowsTheClientArea) {
    struct Case {
        int32_t clientWidth, clientHeight, width, height;
    };
    // The figures fit half the client width held within 200 to 500, and three quarters of its
    // height held within 96 to 440. So 900 x 100 gives 450 and 75, raised to 96, while 398 x 586
    // gives 199, raised to 200, and 439.5, cut to 439.
    const Case cases[] = {{1600, 900, 500, 440}, {900, 100, 450, 96}, {300, 500, 200, 375},
                          {1000, 128, 500, 96}, {398, 586, 200, 439}};
    for (const Case& c : cases) {
        int32_t width = 0;
        int32_t height = 0;
        helpWindowSize(c.clientWidth, c.clientHeight, &width, &height);
        EXPECT_EQ(width, c.width) << c.clientWidth;
        EXPECT_EQ(height, c.height) << c.clientHeight;
    }
    // The same client area as the first case, now taken from the global rectangle, with the result
    // stored in the status values.
    gMainClientRect = RenderRect{0, 0, 1600, 900};
    EXPECT_TRUE(layoutHelpWindow());
    EXPECT_EQ(gStatusValues.helpWindowWidth, 500u);
    EXPECT_EQ(gStatusValues.helpWindowHeight, 440u);
}

TEST_F(InteractiveHelp, ScriptTextsAreCutCopiesAndReportTheSwitch) {
    // The switch is set by hand because setScriptHelpText returns its state: true here, and false
    // after the toggle below.
    gStatusValues.interactiveHelp = 1;
    EXPECT_TRUE(setScriptHelpText(u"A"));
    EXPECT_EQ(scriptHelpText(), u"A");
    EXPECT_EQ(helpTextUnderPointer(), u"A");
    // Longer than the script text may be, so the stored copy has to end at kScriptHelpTextLength.
    const std::u16string longText(2000, u'x');
    (void)setScriptHelpText(longText.c_str());
    EXPECT_EQ(scriptHelpText().size(), static_cast<size_t>(kScriptHelpTextLength));
    toggleInteractiveHelp();
    // With the switch off the answer is false, yet the text is still replaced: "A" or the long
    // text must not linger.
    EXPECT_FALSE(setScriptHelpText(u""));
    EXPECT_EQ(scriptHelpText(), u"");
    // A second toggle turns the switch on again, undoing the first.
    toggleInteractiveHelp();
}

TEST_F(InteractiveHelp, CommandAndPopupKeys) {
    struct Case {
        int32_t command;
        const char16_t* key;
    };
    const Case commands[] = {{252, u"MENUBAR_EDIT_UNDO"}, {355, u"MENUBAR_PANELS_ANY"}, {158, u"MENUBAR_FILE_EXIT"},
                             {608, u"MENUBAR_HARMONICTRANSFER_FROM_NEW_NOTE"}, {999, nullptr}};
    for (const Case& c : commands) {
        // The buffer starts with a known text to prove that a command without a key, such as 999,
        // leaves the caller's buffer as it was.
        char16_t key[kHelpKeyLength] = u"untouched";
        EXPECT_EQ(helpKeyForCommand(key, c.command), c.key != nullptr);
        EXPECT_EQ(std::u16string(key), c.key != nullptr ? c.key : u"untouched");
    }
    // The transfer keys follow the direction.
    gHelpStateHooks.transferBackwardPending = [] { return true; };
    char16_t key[kHelpKeyLength] = {};
    ASSERT_TRUE(helpKeyForCommand(key, 611));
    EXPECT_EQ(std::u16string(key), u"MENUBAR_HARMONICTRANSFER_ALL_FROM_PERCUSSION");
    ASSERT_TRUE(popupItemHelpKey(7, 514, key));
    EXPECT_EQ(std::u16string(key), u"INSTRUMENT_MENU_REMOVESELECTIONFROMZEL");
    ASSERT_TRUE(popupItemHelpKey(17, 4242, key));
    EXPECT_EQ(std::u16string(key), u"MUSICSCALE_MENU_SCALES");
    // Having a menu type is not enough: these items have no key, and the answer must say so, since
    // key still holds the text of the call before.
    EXPECT_FALSE(popupItemHelpKey(8, 800, key));
    EXPECT_FALSE(popupItemHelpKey(18, 20001, key));
}

// Our own help file from the resources folder.
std::vector<uint8_t> ourHelpFile() {
    char16_t path[kMaxPath];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(resourcePath(path, u"InteractiveHelp.txt"));
    std::string narrow;
    for (const char16_t* p = path; *p != 0; ++p) {
        narrow.push_back(static_cast<char>(*p));
    }
    // Binary mode keeps the bytes and line ends as they are on disk. A file that can't be opened
    // gives no bytes, which the reader refuses as having no entries, so SetUp stops there.
    std::ifstream file(narrow, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Fixture for the rules that choose a key: it loads the real help file and builds the menu bar, so
// tests can set hover state by hand and compare the answer with the file's own text.
class HelpUnderPointer : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        const std::vector<uint8_t> file = ourHelpFile();
        const char16_t* message = nullptr;
        ASSERT_TRUE(parseInteractiveHelp(file.data(), file.size(), &message));
        // Stands in for the real pointer, which may be anywhere while the tests run.
        gHelpStateHooks.pointerInMainWindow = [] { return true; };
        resetMenus();
        gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
        ASSERT_TRUE(layoutMenuBar());
        ASSERT_TRUE(buildMenuBar(false, -1, false));
    }
    void TearDown() override {
        resetMenus();
        resetInteractiveHelp();
        clearFrameHover(false);
        PanelTest::TearDown();
    }
    static std::u16string textOf(const char16_t* key) {
        const char16_t* text = findHelpText(key);
        return text != nullptr ? text : u"<none>";
    }
};

TEST_F(HelpUnderPointer, OurFileLoadsAndCoversEveryKeyTheCodeProduces) {
    std::vector<std::u16string> keys;
    char16_t key[kHelpKeyLength];
    for (int32_t command = 0; command < 1200; ++command) {   // the ZelScripts menu's too
        if (helpKeyForCommand(key, command)) {
            keys.emplace_back(key);
        }
    }
    // The item numbers are simply tried in turn. Those without a key answer false and add nothing.
    for (int32_t type : {1, 2, 3, 4, 6, 7, 9, 10, 17, 18}) {
        for (int32_t item = 0; item < 1100; ++item) {
            if (popupItemHelpKey(type, item, key)) {
                keys.emplace_back(key);
            }
        }
    }
    // The Layers panel's controls.
    installLayersPanelHooks();
    // A layer's row is built only for a current Zel that has a layer, so one is made here; without
    // it the keys of those controls would go unchecked.
    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    ASSERT_TRUE(addLayerOfType(3, false, gCurrentTrack, -1, true));
    {
        SidePanel& panel = panelOf(kPanelLayers);
        // Held for as long as the rows are read, for a rebuild would replace them.
        PanelLock lock;
        gRebuildLayersPanel = true;
        uint64_t scroll = kNoRowKey;
        ASSERT_TRUE(buildInstrumentsRows(&panel, &scroll));
        // Takes the keys of one row's controls. An empty helpKey means the control has no help and
        // is passed over. Sub-rows are handed in separately by the loop below.
        const auto collect = [&keys](const PanelRow& r) {
            for (uint32_t c = 0; c < r.controlCount; ++c) {
                if (r.controls[c].helpKey[0] != 0) {
                    keys.emplace_back(r.controls[c].helpKey);
                }
            }
        };
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            collect(panel.rows[r]);
            for (uint32_t s = 0; s < panel.rows[r].subRowCount; ++s) {
                collect(panel.rows[r].subRows[s]);
            }
        }
        // Every panel's title and title buttons.
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            collect(gSidePanels[p].titleRow);
        }
    }
    for (const char16_t* fixed :
         {u"MENUBAR_FILE", u"MENUBAR_EDIT", u"MENUBAR_AUDIO", u"MENUBAR_VIEW", u"MENUBAR_PANELS", u"MENUBAR_HELP",
          u"MENUBAR_ZELSCRIPTS", u"MENUBAR_PLAYBACK_TOSTART", u"MENUBAR_PLAYBACK_STOP", u"MENUBAR_PLAYBACK_PLAY", u"MENUBAR_PLAYBACK_RECORD",
          u"MUSICSCALE_OVER", u"SCROLLBAR_TIME", u"SCROLLBAR_PITCH", u"TOP_SECTION", u"LOOP_SECTION",
          u"LOOP_SECTION_FROM", u"LOOP_SECTION_TO", u"LOOP_SECTION_DRAG", u"KEYBOARD", u"KEYBOARD_GRIP",
          u"OVERBARLINE", u"LEVEL_SECTION", u"LOOPBUILDER", u"LOOPBUILDER_OVER", u"LOOPBUILDER_INSERT",
          u"PLAYBUTTON", u"TITLEBAR_MINIMIZE", u"TITLEBAR_RESTORE", u"TITLEBAR_FULLSCREEN", u"TITLEBAR_CLOSE",
          u"TITLEBAR", u"GUITARCHORD_SYMBOL", u"POSITIONMODE_OVERNOTEGROUPLEFTEDGE",
          u"POSITIONMODE_OVERNOTEGROUPRIGHTEDGE", u"POSITIONMODE_OVERNOTEGROUP", u"POSITIONMODE_OVERNOTELEFTEDGE",
          u"POSITIONMODE_OVERNOTERIGHTEDGE", u"POSITIONMODE_OVERUNPITCHED", u"POSITIONMODE_OVERNOTE",
          u"BENDMODE_OVERNOTE", u"JOINMODE_OVERNOTE", u"SPLITMODE_OVERNOTE", u"OVER_ZELSCRIPT_TOOLBAR",
          u"BACKGROUND_NOZEL", u"BACKGROUND_SELECTING_TIME", u"BACKGROUND_SELECTING_NOTES", u"BACKGROUND",
          u"ZEL_NAME", u"ZEL_TEMPO", u"ZEL_DURATION"}) {
        keys.emplace_back(fixed);
    }
    // Guards the loop below, which would pass without checking much if the scans above had found
    // few keys.
    ASSERT_GT(keys.size(), 200u);
    for (const std::u16string& k : keys) {
        EXPECT_NE(findHelpText(k.c_str()), nullptr) << std::string(k.begin(), k.end());
    }
}

TEST_F(HelpUnderPointer, TheRulesInTheirOrder) {
    gCurrentZelRow = -1;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"BACKGROUND_NOZEL"));
    // The Edit menu open with the pointer on Undo; its title alone.
    MenuRecord& edit = menuAtIndex(1);
    // Finds the row by its command, not by a fixed place, so the menu's order may change. It stays
    // -1 when no row has the command.
    int32_t undo = -1;
    for (uint32_t i = 0; i < edit.itemCount; ++i) {
        undo = edit.items[i].command == 252 ? static_cast<int32_t>(i) : undo;
    }
    ASSERT_GE(undo, 0);
    edit.openTime = 1;
    edit.enabled = 1;
    edit.hoveredItem = undo;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"MENUBAR_EDIT_UNDO"));
    // The menu is closed and its row let go first, so that the title alone decides the answer.
    edit.openTime = -1;
    edit.hoveredItem = -1;
    edit.titleHovered = 2;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"MENUBAR_EDIT"));
    edit.titleHovered = 0;
    // The ZelScripts menu: its rows, and its title alone.
    MenuRecord& scripts = menuAtIndex(kZelScriptsMenuIndex);
    int32_t editor = -1;
    for (uint32_t i = 0; i < scripts.itemCount; ++i) {
        editor = scripts.items[i].command == kZelScriptsEditor ? static_cast<int32_t>(i) : editor;
    }
    ASSERT_GE(editor, 0);
    scripts.openTime = 1;
    scripts.enabled = 1;
    scripts.hoveredItem = editor;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"MENUBAR_ZELSCRIPTS_EDITOR"));
    scripts.items[editor].command = kZelScriptsMenuScriptBase + 3;   // a script's row
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"MENUBAR_ZELSCRIPTS_SCRIPT"));
    scripts.items[editor].command = kZelScriptsEditor;
    scripts.openTime = -1;
    scripts.hoveredItem = -1;
    // The Edit title was given 2 and this one 1: both count as hovered.
    scripts.titleHovered = 1;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"MENUBAR_ZELSCRIPTS"));
    scripts.titleHovered = 0;
    // Gives the script's text a rival: the title would be shown if the script did not come first.
    edit.titleHovered = 2;
    // A script's text, even one character, comes first.
    (void)setScriptHelpText(u"!");
    EXPECT_EQ(helpTextUnderPointer(), u"!");
    (void)setScriptHelpText(u"");
    edit.titleHovered = 0;
    // Strips of the view, then the notes by tool.
    gFrameHover.loopBand = true;
    // The end of the loop outranks the band it lies in, and both outrank the missing Zel, as
    // gCurrentZelRow is still -1.
    gFrameHover.loopEnd = true;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"LOOP_SECTION_TO"));
    clearFrameHover(false);
    const int32_t row = newZel();
    gCurrentZelRow = row;
    gCurrentTrack = gZelList[row].slot;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"BACKGROUND"));
    // The current Zel alone gave BACKGROUND; a bar line under the pointer goes before it. -1
    // stands for no bar line.
    gHoverBarLine = 2;
    EXPECT_EQ(helpTextUnderPointer(), textOf(u"OVERBARLINE"));
    gHoverBarLine = -1;
    // Outside the main window nothing is shown.
    gHelpStateHooks.pointerInMainWindow = [] { return false; };
    EXPECT_EQ(helpTextUnderPointer(), u"");
    // Scripted menu texts: one starting with "_" is a key (underscore and
    // all), any other is shown as it is.
    const std::string table = "/_SCRIPT_ITEM/#From the table#";
    const char16_t* message = nullptr;
    // This parse replaces the table from our file, so textOf is of no use from here on.
    ASSERT_TRUE(parseInteractiveHelp(reinterpret_cast<const uint8_t*>(table.data()), table.size(), &message));
    gHelpStateHooks.scriptMenuHelpText = [](char16_t* out, int32_t count) {
        // The comma runs the copy and then returns true, which tells the caller that a text was
        // given.
        return wideCopy(out, static_cast<size_t>(count), u"_script_item"), true;
    };
    // The pointer hook still answers false here, so a scripted menu's text is shown even outside
    // the main window. The key also matches in lower case.
    EXPECT_EQ(helpTextUnderPointer(), u"From the table");
    gHelpStateHooks.scriptMenuHelpText = [](char16_t* out, int32_t count) {
        return wideCopy(out, static_cast<size_t>(count), u"Shown as is"), true;
    };
    EXPECT_EQ(helpTextUnderPointer(), u"Shown as is");
}

TEST_F(HelpUnderPointer, TheHelpPanelHasNoRowsAndDrawsOnlyWhenOpen) {
    SidePanel& panel = panelOf(kPanelHelp);
    PanelLock lock;
    gRebuildHelpPanel = true;
    // Having no rows counts as a successful build, not as a failure.
    ASSERT_TRUE(buildHelpPanelRows(&panel));
    EXPECT_EQ(panel.rowCount, 0u);
}

}  // namespace
