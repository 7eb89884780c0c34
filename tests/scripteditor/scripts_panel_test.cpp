// The ZelScripts panel's rows and clicks, the tool scripts' entry points
// (the Harmonic Editor's limited refresh, the Sound Palette's check, the
// toolbar-menu callback) and the ZelScripts menu's commands.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor_test_support.h"
#include "ui/panels.h"

namespace {

// The time in milliseconds that the code under test sees through fakeClock(). It moves only when a
// test changes it, so timing checks need no waiting.
int32_t gNow = 0;
int32_t fakeClock() { return gNow; }

// builtins.<name>, one reference.
PyObject* builtinObject(const char* name) {
    // Test code calls this without holding the interpreter lock, so it is taken here. The caller
    // needs it again to drop the returned reference.
    const int32_t state = pyGilEnsure();
    PyObject* builtins = PyImport_ImportModule("builtins");
    PyObject* object = builtins != nullptr ? PyObject_GetAttrString(builtins, name) : nullptr;
    Py_XDECREF(builtins);
    pyGilRelease(state);
    return object;
}

// Replaces the clock and the hooks that open things outside the program, so a test can set the
// time and read in gOpened what would have been opened, in order.
class ScriptsPanel : public ScriptManagerTest {
protected:
    void SetUp() override {
        // Must come before the replacements below, because the base fixture resets and reinstalls
        // the hooks and would undo them.
        ScriptManagerTest::SetUp();
        freshUiHost();
        gNow = 5000;
        setScriptClockForTests(fakeClock);
        resetToolScriptState();
        gSonoforgeListed = false;
        gOpened.clear();
        gScriptEditorHooks.openWithDesktop = [](const char16_t* target) { gOpened.push_back(utf16ToUtf8(target)); };
        // Only command 1002 has an address. The null for the others lets MenuCommands check that
        // an unset address opens nothing.
        gScriptEditorHooks.scriptWebAddress = [](int32_t command) -> const char16_t* {
            return command == 1002 ? u"https://example.org/scripts" : nullptr;
        };
        recordEditorOpens();
    }
    // The interpreter's start installs the editor window's hooks: a test that
    // starts it records the editor's opens again afterwards.
    static void recordEditorOpens() {
        // A null record means the editor was opened without a script. It is noted as plain
        // "editor", while a script gives, for example, "editor Keeper".
        gScriptEditorHooks.openScriptInEditor = [](ScriptRecord* record) {
            gOpened.push_back(record != nullptr ? "editor " + utf16ToUtf8(record->name) : "editor");
        };
    }
    void TearDown() override {
        // Only the clock and the listing flag need undoing here. The replaced hooks are reset by
        // the base fixture's TearDown.
        setScriptClockForTests(nullptr);
        gSonoforgeListed = false;
        ScriptManagerTest::TearDown();
    }
    static void categorised(const std::string& name, const std::string& category) {
        // An empty category leaves out the whole docstring, not just its line, so the script has
        // no header at all. "Mixing" gives a docstring holding "Category: Mixing".
        writeScript(name, (category.empty() ? std::string() : "\"\"\"\nCategory: " + category + "\n\"\"\"\n") +
                              "def zelscript():\n    pass\n");
    }
    // The panel's rows as text: headers as "[name]", their scripts indented.
    static std::vector<std::string> rows() {
        SidePanel panel{};
        panel.type = kPanelZelScripts;
        // Asks for a rebuild each time, so that a second call in the same test sees scripts or
        // flags changed since the first.
        gRebuildScriptsPanel = true;
        EXPECT_TRUE(buildScriptsPanelRows(&panel));
        std::vector<std::string> out;
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            const PanelRow& row = panel.rows[r];
            const std::string text = utf16ToUtf8(rowFirstText(const_cast<PanelRow*>(&row), nullptr));
            // The brackets tell a category header from an uncategorised script, which also stands
            // at the top level.
            out.push_back(row.kind == kRowScriptFolder ? "[" + text + "]" : text);
            for (uint32_t s = 0; s < row.subRowCount; ++s) {
                out.push_back("  " + utf16ToUtf8(rowFirstText(&row.subRows[s], nullptr)));
            }
        }
        // The texts were copied into out above, so the rows can go. Each row's tree is freed first
        // and then the array that holds the rows.
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            freePanelRowTree(&panel.rows[r]);
        }
        std::free(panel.rows);
        return out;
    }

    // Static so that the hook lambdas, which capture nothing, can reach it. It therefore outlives
    // each test's fixture, and SetUp has to clear it.
    static inline std::vector<std::string> gOpened;
};

using Rows = std::vector<std::string>;

}  // namespace

TEST_F(ScriptsPanel, ScriptsAreListedByCategoryAlphabetically) {
    // Eight scripts go in and nine rows come out: three headers and six scripts. Effects takes
    // three rows, Mixing and Tools two each, Middle and Zeta one each, while Sound Palette and
    // Sonoforge are absent.
    categorised("Zeta", "");
    categorised("Beta", "effects");
    categorised("Alpha", "Effects");
    categorised("Middle", "");
    categorised("Gain", "Mixing");
    categorised("Sound Palette", "Tools");     // a tool: never listed
    categorised("Harmonic Editor", "Tools");   // a tool that is listed
    categorised("Sonoforge", "");
    loadScriptStore(true, nullptr, nullptr);
    const Rows listed = rows();
    // Categories differing in case share a header (named as first met).
    ASSERT_EQ(listed.size(), 9u);
    // Only the bracket is checked, because the header may read "Effects" or "effects" depending on
    // which script is met first.
    EXPECT_EQ(listed[0].substr(0, 1), "[");
    EXPECT_EQ(listed[1], "  Alpha");
    EXPECT_EQ(listed[2], "  Beta");
    EXPECT_EQ(listed[3], "Middle") << "an uncategorised script sorts among the headers";
    EXPECT_EQ(listed[4], "[Mixing]");
    EXPECT_EQ(listed[5], "  Gain");
    EXPECT_EQ(listed[6], "[Tools]");
    EXPECT_EQ(listed[7], "  Harmonic Editor");
    EXPECT_EQ(listed[8], "Zeta");

    // Sonoforge shows once it was closed in this run.
    gSonoforgeListed = true;
    const Rows withSonoforge = rows();
    // Checks only that the row is there, not its place. The exact text also shows that it stands
    // at the top level, without indent.
    EXPECT_NE(std::find(withSonoforge.begin(), withSonoforge.end(), "Sonoforge"), withSonoforge.end());
}

TEST_F(ScriptsPanel, AtMost128CategoriesAreShown) {
    // Each of the 130 scripts gets a category of its own, two more than fit. The zero-padded
    // numbers make alphabetical order equal numerical order.
    for (int32_t i = 0; i < 130; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "S%03d", i);
        char category[32];
        std::snprintf(category, sizeof(category), "C%03d", i);
        categorised(name, category);
    }
    loadScriptStore(true, nullptr, nullptr);
    // The elements start out zeroed, so groups that are not filled add nothing to the sum below.
    std::vector<ScriptCategoryGroup> groups(kMaxScriptCategoryGroups);
    EXPECT_EQ(groupScriptsByCategory(groups.data()), 128);
    int32_t scripts = 0;
    for (const ScriptCategoryGroup& group : groups) {
        scripts += group.count;
    }
    EXPECT_EQ(scripts, 128) << "the scripts after the 128th category are left out";
}

TEST_F(ScriptsPanel, ClicksOnTheNameToggleTheScriptAndTheShortcutColumnDoesNothing) {
    ASSERT_TRUE(startTestInterpreter());
    // Keeper registers a window, which keeps it running after zelscript() has returned. A script
    // without one would be finished before its state could be checked.
    writeScript("Keeper", "import vantrel as module\n"
                          "class W:\n    def destroy(self):\n        pass\n"
                          "def zelscript():\n    module._test_add_window(W(), 'N')\n");
    loadScriptStore(true, nullptr, nullptr);
    const uint64_t key = script("Keeper")->id;
    struct Case {
        uint32_t control;
        bool completed;
        int32_t state;
        const char* what;
    };
    // The cases share one script and run in order, each starting from the state the last one left.
    // The third starts Keeper, the fourth must leave it running and the fifth stops it, so
    // reordering them changes the expected states.
    const Case kCases[] = {
        {45, true, kScriptIdle, "the shortcut text"},
        {44, false, kScriptIdle, "a press without release"},
        {44, true, kScriptRunning, "the name starts it"},
        {46, true, kScriptRunning, "the spare control"},
        {43, true, kScriptIdle, "the space before the name stops it"},
    };
    for (const Case& c : kCases) {
        (void)scriptsPanelRowClick(c.control, key, c.completed);
        EXPECT_EQ(script("Keeper")->state, c.state) << c.what;
    }
    EXPECT_FALSE(scriptsPanelRowClick(44, 999999, true) && script("Keeper")->state != kScriptIdle);
}

TEST_F(ScriptsPanel, TheHarmonicEditorRefreshesAtMostEvery100Milliseconds) {
    ASSERT_TRUE(startTestInterpreter());
    // The trail must exist before the first refresh, since the script's refresh() appends to it.
    runPython(kTrailSetUp);
    // The object stored in zelt.harmonic_editor is the one whose refresh() gets called, and each
    // call adds one 'r', so the trail's length is the number of refreshes.
    writeScript("Harmonic Editor",
                "import builtins\nimport vantrel as module\n"
                "class W:\n    def destroy(self):\n        pass\n"
                "class Editor:\n    def refresh(self):\n        builtins.trail.append('r')\n"
                "def zelscript():\n    module._test_add_window(W(), 'E')\n    zelt.harmonic_editor = Editor()\n");
    loadScriptStore(true, nullptr, nullptr);
    EXPECT_FALSE(refreshHarmonicEditor()) << "not running";
    EXPECT_FALSE(harmonicEditorRefreshPending()) << "no timer";
    runScript(script("Harmonic Editor"));
    ASSERT_EQ(script("Harmonic Editor")->state, kScriptRunning);
    int32_t refreshes = 0;
    // repr() of a length is its plain digits, so stoi can read it. The count is taken from Python
    // each time, not kept up in C++.
    const auto count = [&] { refreshes = std::stoi(pythonRepr("len(builtins.trail)")); };
    // Ten edits within 50 ms: one refresh at once ...
    for (int32_t edit = 0; edit < 10; ++edit) {
        EXPECT_TRUE(refreshHarmonicEditor());
        gNow += 5;
        harmonicEditorTimerTick();
    }
    count();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(harmonicEditorRefreshPending());
    // ... and one when the 100 ms have passed, on the main loop's tick.
    while (gNow < 5099) {
        gNow += 10;
        harmonicEditorTimerTick();
    }
    // The loop's fifth step has already taken the clock from 5050 to 5100, 100 ms after the first
    // refresh, so the pending one runs there. This further tick at the same time must not add
    // another, and the count stays at 2.
    gNow = 5100;
    harmonicEditorTimerTick();
    count();
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(harmonicEditorRefreshPending());
    // At 5600 the interval is long over, but nothing is pending, so the tick has nothing to do.
    gNow += 500;
    harmonicEditorTimerTick();
    count();
    EXPECT_EQ(refreshes, 2) << "nothing more without edits";
}

TEST_F(ScriptsPanel, RemovedZelsReachTheSoundPaletteAndCallbacksKeepThePointer) {
    ASSERT_TRUE(startTestInterpreter());
    runPython(kTrailSetUp);
    writeScript("Sound Palette",
                "import builtins\nimport vantrel as module\n"
                "class W:\n    def destroy(self):\n        pass\n"
                "class Palette:\n    def validate_selection(self):\n        builtins.trail.append('validated')\n"
                "def zelscript():\n    module._test_add_window(W(), 'W')\n    zelt.sound_palette = Palette()\n");
    loadScriptStore(true, nullptr, nullptr);
    // The script is loaded but has not run, so there is no palette object to ask yet.
    EXPECT_FALSE(validateSoundPaletteSelection());
    runScript(script("Sound Palette"));
    EXPECT_TRUE(validateSoundPaletteSelection());
    EXPECT_EQ(pythonRepr("builtins.trail"), "['validated']");

    // A toolbar-menu callback: the chosen id, and the pointer flag as before.
    runPython("builtins.trail.clear()\nbuiltins.chosen = lambda item: builtins.trail.append(item)\n");
    // A recognisable value, so that the check after the callback can tell whether the callback
    // disturbed it.
    gScriptViewState.pointerCursor = 7;
    PyObject* callback = builtinObject("chosen");
    ASSERT_NE(callback, nullptr);
    callScriptCallback(static_cast<int32_t>(script("Sound Palette")->id), callback, 10003);
    EXPECT_EQ(pythonRepr("builtins.trail"), "[10003]");
    EXPECT_EQ(gScriptViewState.pointerCursor, 7);
    // The reference from builtinObject() is the test's own, and changing a reference count needs
    // the interpreter lock.
    const int32_t state = pyGilEnsure();
    Py_DECREF(callback);
    pyGilRelease(state);
}

TEST_F(ScriptsPanel, MenuCommands) {
    ASSERT_TRUE(startTestInterpreter());
    recordEditorOpens();
    writeScript("Keeper", "import vantrel as module\n"
                          "class W:\n    def destroy(self):\n        pass\n"
                          "def zelscript():\n    module._test_add_window(W(), 'N')\n");
    loadScriptStore(true, nullptr, nullptr);
    // A script's menu item is its id in the store plus a fixed base, so the test works it out from
    // the record and does not assume a number.
    const int32_t item = static_cast<int32_t>(script("Keeper")->id) + kScriptMenuIdBase;
    EXPECT_FALSE(runScriptsMenuCommand(item, true, 0)) << "disabled";
    EXPECT_EQ(script("Keeper")->state, kScriptIdle);
    // The last argument picks the item's action: 0 starts or stops the script, 1 opens it in the
    // editor. The answer is true for a start and false for a stop.
    EXPECT_TRUE(runScriptsMenuCommand(item, false, 0));
    EXPECT_TRUE(isScriptMenuItemRunning(item));
    EXPECT_FALSE(runScriptsMenuCommand(item, false, 0)) << "a running script chosen stops";
    EXPECT_EQ(script("Keeper")->state, kScriptIdle);
    EXPECT_TRUE(runScriptsMenuCommand(item, false, 1));
    EXPECT_FALSE(runScriptsMenuCommand(9000, false, 0));
    // The unknown item 9000 is the one command so far that shows a box. rfind with position 0
    // compares only the beginning, so the message may go on after this sentence.
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0].rfind("ZelScript could not be found.", 0), 0u);
    EXPECT_FALSE(runScriptsMenuCommand(1002, false, 0));
    EXPECT_FALSE(runScriptsMenuCommand(1003, false, 0)) << "unset: nothing";
    EXPECT_FALSE(runScriptsMenuCommand(1004, false, 0));
    // Three opens in the order of the commands: the script's editor, the address of 1002 and the
    // empty editor of 1004. Command 1003 has no address and adds nothing.
    ASSERT_EQ(gOpened.size(), 3u);
    EXPECT_EQ(gOpened[0], "editor Keeper");
    EXPECT_EQ(gOpened[1], "https://example.org/scripts");
    EXPECT_EQ(gOpened[2], "editor");
}

TEST_F(ScriptsPanel, ShortcutsRunAndStopTheirScripts) {
    ASSERT_TRUE(startTestInterpreter());
    writeScript("Banged", "\"\"\"\nShortcut: Shift+1\n\"\"\"\nimport vantrel as module\n"
                          "class W:\n    def destroy(self):\n        pass\n"
                          "def zelscript():\n    module._test_add_window(W(), 'N')\n");
    loadScriptStore(true, nullptr, nullptr);
    // Shift+1 typed as "!" matches.
    EXPECT_EQ(handleScriptShortcut('!', 4, true, nullptr), script("Banged"));
    EXPECT_EQ(script("Banged")->state, kScriptRunning);
    // The unshifted character with the Shift modifier matches too. As the script is now running,
    // the same shortcut stops it.
    EXPECT_EQ(handleScriptShortcut('1', 4, true, nullptr), script("Banged"));
    EXPECT_EQ(script("Banged")->state, kScriptIdle);
    EXPECT_EQ(handleScriptShortcut('I', 0, true, nullptr), nullptr) << "reserved";
}

TEST_F(ScriptsPanel, MenuItemsShowTheScriptsShortcutIconAndTexts) {
    // The header supplies everything checked below: the description and level become the tips, and
    // the shortcut is shown beside the item.
    writeScript("Tuned", "\"\"\"\nDescription: Tunes notes\nLevel: Beginner\nShortcut: Ctrl+Shift+K\n\"\"\"\n"
                         "def zelscript():\n    pass\n");
    loadScriptStore(true, nullptr, nullptr);
    const int32_t item = static_cast<int32_t>(script("Tuned")->id) + kScriptMenuIdBase;
    char16_t shortcut[64];
    EXPECT_TRUE(scriptShortcutText(item, shortcut, std::size(shortcut)));
    EXPECT_EQ(utf16ToUtf8(shortcut), "Ctrl+Shift+K");
    // Tuned is the only script in the store, so the next id belongs to none.
    EXPECT_FALSE(scriptShortcutText(item + 1, shortcut, std::size(shortcut)));
    EXPECT_EQ(scriptMenuIcon(item, 1), 0xF044);
    // Only the editor action of a script's item has an icon. Its run action and the fixed command
    // 1004 answer 0.
    EXPECT_EQ(scriptMenuIcon(item, 0), 0);
    EXPECT_EQ(scriptMenuIcon(1004, 1), 0);
    std::u16string text;
    std::u16string tip;
    // The second argument picks the action, as for the icon: 1 gives the editor's text with the
    // programming level as tip, 0 gives the description as tip.
    ASSERT_TRUE(scriptMenuItemTexts(item, 1, &text, &tip));
    EXPECT_EQ(utf16ToUtf8(text), "Open 'Tuned' in ZelScript Editor");
    EXPECT_EQ(utf16ToUtf8(tip), "Programming Level: Beginner");
    ASSERT_TRUE(scriptMenuItemTexts(item, 0, &text, &tip));
    EXPECT_EQ(utf16ToUtf8(tip), "Tunes notes");
}
