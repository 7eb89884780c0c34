// Script and file names, unique proposals, the new-script dialog with its
// templates and the copy prompt.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor_test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a new headless UI host, records what the naming code asks the editor to open,
// and finds the folder of the script templates.
class ScriptNaming : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        freshUiHost();
        // Static, so that the hook's lambda can reach it without a capture. It therefore keeps its
        // entries from one test to the next unless cleared.
        gOpened.clear();
        // A null record asks for the editor without a particular script. It is noted as
        // "<editor>", a text that isValidScriptName would refuse, so it cannot be mistaken for a
        // script.
        gScriptEditorHooks.openScriptInEditor = [](ScriptRecord* record) {
            gOpened.push_back(record != nullptr ? utf16ToUtf8(record->name) : "<editor>");
        };
        char16_t folder[kMaxPath];
        ASSERT_TRUE(resourcePath(folder, u"ZelScript Templates"));
        mTemplates = utf16ToUtf8(folder);
    }
    void TearDown() override {
        ScriptManagerTest::TearDown();
    }
    // Makes a bare folder without a run.py, which is enough to make a name count as taken.
    static void folder(const std::string& name) { fs::create_directories(fs::path(scriptsFolder()) / name); }

    static inline std::vector<std::string> gOpened;
    std::string mTemplates;
};

}  // namespace

// 63 characters is the longest name accepted, and 64 the first length refused. Dots and spaces are
// refused at either end but allowed inside, as in "v1.2 (beta)".
TEST(ScriptNames, TheNameRules) {
    struct Case {
        std::u16string name;
        bool valid;
    };
    const Case kCases[] = {
        {u"My Script", true},
        {std::u16string(63, u'a'), true},
        {std::u16string(64, u'a'), false},
        {u"", false},
        {u"a/b", false},
        {u"a\\b", false},
        {u"what?", false},
        {u"100%", false},
        {u"a:b", false},
        {u"\"quoted\"", false},
        {u"<tag>", false},
        {u"pipe|", false},
        {u"star*", false},
        {u".hidden", false},
        {u"trailing.", false},
        {u" leading", false},
        {u"trailing ", false},
        {u"tab\there", false},
        {u"v1.2 (beta)", true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(isValidScriptName(c.name.c_str()), c.valid) << utf16ToUtf8(c.name);
    }
}

// Python files have stricter rules: capitals, spaces and a leading digit are refused, while a
// leading underscore is fine. Other files may contain spaces, but a colon is refused for them too.
TEST(ScriptNames, FileNames) {
    struct Case {
        const char16_t* name;
        bool isPython;
        bool valid;
    };
    const Case kCases[] = {
        {u"helper_2", true, true},  {u"Helper", true, false},   {u"my helper", true, false},
        {u"2nd", true, false},      {u"_private", true, true},  {u"notes v2", false, true},
        {u"a:b", false, false},     {u"", true, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(isValidScriptFileName(c.name, c.isPython), c.valid) << utf16ToUtf8(c.name);
    }
}

TEST_F(ScriptNaming, UniqueNamesCountOnPastTakenFoldersIgnoringCase) {
    EXPECT_EQ(makeUniqueName(u"New ZelScript"), u"New ZelScript");
    // In lower case on purpose for the check: the proposal must skip it even where the file system
    // tells the two spellings apart.
    folder("new zelscript");
    folder("New ZelScript (2)");
    // The plain name and (2) are taken, so the count goes on to (3).
    EXPECT_EQ(makeUniqueName(u"New ZelScript"), u"New ZelScript (3)");
    EXPECT_TRUE(scriptFolderExists(u"NEW ZELSCRIPT"));
}

TEST_F(ScriptNaming, TheDialogMakesAScriptFromATemplate) {
    ASSERT_TRUE(fs::exists(fs::path(mTemplates) / "_First Steps" / "run.py"));
    HeadlessUiHost& host = freshUiHost();
    // The list: the templates, then "Use existing ZelScript". A first try
    // with a taken name asks again.
    folder("Taken");
    // Each queued dialog is one round: the name goes into control 1343 and a click on 1341
    // confirms it. The first round fails on "Taken", and the second is used when the dialog comes
    // back.
    host.queueDialog({DialogAction{DialogAction::SetText, 1343, u"Taken", -1}, DialogAction{DialogAction::Click, 1341, u"", -1}});
    host.queueDialog({DialogAction{DialogAction::SetText, 1343, u"Mine", -1}, DialogAction{DialogAction::Click, 1341, u"", -1}});
    ASSERT_TRUE(createNewScript());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"That name is already in use."});
    ASSERT_NE(script("Mine"), nullptr);
    EXPECT_TRUE(fs::exists(fs::path(scriptsFolder()) / "Mine" / "run.py"));
    // The editor was opened once, for the finished script, and not for the refused name.
    EXPECT_EQ(gOpened, std::vector<std::string>{"Mine"});
}

TEST_F(ScriptNaming, TheDialogsLastEntryOpensTheEditor) {
    HeadlessUiHost& host = freshUiHost();
    // Counts the folders that hold a run.py. List positions start at 0, so the count is also the
    // position of the entry after the last template: with three templates at 0, 1 and 2, it is 3.
    int32_t templates = 0;
    for (const auto& entry : fs::directory_iterator(mTemplates)) {
        templates += fs::exists(entry.path() / "run.py") ? 1 : 0;
    }
    host.queueDialog({DialogAction{DialogAction::SelectItem, 1025, u"", templates},
                      DialogAction{DialogAction::Click, 1341, u"", -1}});
    EXPECT_TRUE(createNewScript());
    EXPECT_EQ(gOpened, std::vector<std::string>{"<editor>"});
    // Choosing the existing-script entry must not leave a new folder behind.
    EXPECT_TRUE(fs::is_empty(scriptsFolder()));
}

TEST_F(ScriptNaming, ACopyIsProposedWithCopyAndANumber) {
    writeScript("Tune", "def zelscript():\n    pass\n");
    loadScriptStore(true, nullptr, nullptr);
    HeadlessUiHost& host = freshUiHost();
    host.queuePrompt(u"Tune - Copy");
    ScriptRecord* copy = duplicateScript(script("Tune"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(utf16ToUtf8(copy->name), "Tune - Copy");
    // The next copy's proposal is numbered (a cancelled prompt shows it).
    host.queuePrompt(std::nullopt);
    // A cancelled prompt gives null and makes no copy, so the number proposed does not change
    // through the attempt.
    EXPECT_EQ(duplicateScript(script("Tune")), nullptr);
    ASSERT_FALSE(host.calls().empty());
    // Numbering starts at (1) here, while makeUniqueName above went past (2) to (3) although (1)
    // was free.
    EXPECT_EQ(utf16ToUtf8(host.calls().back().text), "Tune - Copy (1)");
    // A bad name shows the rule and asks again.
    host.queuePrompt(u"bad/name");
    // The empty answer ends the repeated prompt that follows the bad name.
    host.queuePrompt(std::nullopt);
    EXPECT_EQ(duplicateScript(script("Tune")), nullptr);
    EXPECT_NE(boxTexts().back().find("between 1 and 63 characters"), std::string::npos);
    // Renaming to its own name is accepted.
    host.queuePrompt(u"Tune");
    // The script's own folder exists, so a plain check for taken names would refuse this. The name
    // has to be compared with the script being renamed first.
    EXPECT_EQ(promptScriptName(script("Tune"), false), u"Tune");
}
