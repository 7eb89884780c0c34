// The editor's script tree: entries and images from the script folders, the
// context menus, the rules that protect locked scripts and run.py, renaming,
// deleting and adding files, and opening entries.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor/script_tree.h"
#include "scripteditor_test_support.h"

namespace fs = std::filesystem;

namespace {

using Image = ScriptTreeImage;

// Runs the script tree against real files in the scripts folder and a headless UI host that
// answers prompts and questions from a queue. The tree's hooks write the documents it closes,
// moves or opens into three lists, while the global editor hooks pass changes in the script store
// on to the tree. A test writes files, loads the store, queues its answers and only then calls the
// tree, afterwards comparing entries, message boxes, disk and lists. The tree is shared between
// tests, so its entries and hooks are reset around each one.
class ScriptTreeTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        freshUiHost();
        ScriptTree& tree = scriptTree();
        tree.clear();
        tree.hooks = {};
        tree.hooks.closeDocuments = [this](uint32_t, const std::u16string& path) {
            closed.push_back(path.empty() ? "<all>" : relative(path));
        };
        tree.hooks.moveDocuments = [this](const std::u16string& from, const std::u16string& to) {
            moved.push_back(relative(from) + " -> " + relative(to));
        };
        tree.hooks.openInEditor = [this](ScriptRecord*, const std::u16string& path) {
            opened.push_back(relative(path));
        };
        // These connect the store to the tree, so that loading the store also updates the entries.
        // They capture nothing, whereas the tree's own hooks above hold a pointer to the fixture.
        gScriptEditorHooks.addScriptTreeEntry = [](ScriptRecord* record) { scriptTree().addScriptToTree(record); };
        gScriptEditorHooks.refreshScriptTreeEntry = [](ScriptRecord* record) {
            (void)scriptTree().refreshScriptTreeItem(record);
        };
        gScriptEditorHooks.dropScriptTreeEntry = [](ScriptRecord* record) {
            scriptTree().removeScriptFromTree(record);
        };
    }
    void TearDown() override {
        scriptTree().clear();
        // The hooks point into this fixture and must be gone before it is destroyed, since the
        // tree outlives it.
        scriptTree().hooks = {};
        ScriptManagerTest::TearDown();
    }

    static std::string relative(const std::u16string& path) {
        // Works on the text of the path alone, so it also serves for files that have already been
        // deleted or renamed.
        return fs::path(utf16ToUtf8(path)).lexically_relative(scriptsFolder()).string();
    }
    static void file(const std::string& path, const std::string& text = "x = 1\n") {
        const fs::path full = fs::path(scriptsFolder()) / path;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << text;
    }
    // Follows links, so a link whose target is missing counts as not there.
    static bool exists(const std::string& path) { return fs::exists(fs::path(scriptsFolder()) / path); }
    static std::u16string pathOf(const std::string& path) {
        return utf8ToUtf16((fs::path(scriptsFolder()) / path).string());
    }
    // A script with a run.py; locked ones get their package beside them.
    static ScriptRecord* make(const std::string& name, bool locked = false) {
        file(name + "/run.py", "def zelscript():\n    pass\n");
        if (locked) file(name + ".zelscript", "package");
        // The files must be on disk before this, because the load finds the script by its folder.
        // It reads the whole store, so files added earlier to other scripts are picked up too.
        loadScriptStore(true, nullptr, nullptr);
        return script(name.c_str());
    }
    static const ScriptTreeEntry* entry(const std::string& name) {
        for (const ScriptTreeEntry& e : scriptTree().entries()) {
            // The pointer leads into the tree's own entries; look the entry up again after a call
            // that may change them.
            if (utf16ToUtf8(e.name) == name) return &e;
        }
        return nullptr;
    }
    static std::vector<std::pair<std::string, Image>> files(const std::string& name) {
        std::vector<std::pair<std::string, Image>> result;
        if (const ScriptTreeEntry* e = entry(name)) {
            for (const ScriptTreeFile& f : e->files) result.emplace_back(utf16ToUtf8(f.name), f.image);
        }
        return result;
    }
    static std::vector<std::string> menu(const std::string& script, const std::string& fileName = {}) {
        std::vector<std::string> texts;
        for (const ScriptTreeMenuItem& item :
             scriptTree().showTreeContextMenu(utf8ToUtf16(script), utf8ToUtf16(fileName))) {
            // Separators have id 0 and show as "-", other items as text=id, so one comparison
            // covers wording, order and command ids. An empty file name asks for the script's own
            // menu.
            texts.push_back(item.id == 0 ? "-" : utf16ToUtf8(item.text) + "=" + std::to_string(item.id));
        }
        return texts;
    }

    std::vector<std::string> closed;
    std::vector<std::string> moved;
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(ScriptTreeTest, AFolderShowsItsFilesWithTheirImagesButNoSubFolders) {
    file("Tune/helper.py");
    file("Tune/notes.txt");
    file("Tune/run.py.backup");
    file("Tune/__pycache__/helper.cpython-311.pyc");
    make("Tune");
    make("Shipped", true);
    scriptTree().createScriptTree();
    using Files = std::vector<std::pair<std::string, Image>>;
    EXPECT_EQ(files("Tune"), (Files{{"helper.py", Image::kPythonFile},
                                    {"notes.txt", Image::kOtherFile},
                                    {"run.py", Image::kPythonFile},
                                    {"run.py.backup", Image::kLockedOrBackupFile}}));
    // In a locked script even run.py has the locked image and not the Python one.
    EXPECT_EQ(files("Shipped"), (Files{{"run.py", Image::kLockedOrBackupFile}}));
    ASSERT_NE(entry("Shipped"), nullptr);
    EXPECT_EQ(entry("Shipped")->image, Image::kClosedFolderLocked);
    EXPECT_EQ(entry("Tune")->image, Image::kClosedFolder);
    // Entries are sorted by name; a file gone from the folder loses its entry
    // and its documents at the next listing.
    EXPECT_EQ(utf16ToUtf8(scriptTree().entries().front().name), "Shipped");
    fs::remove(fs::path(scriptsFolder()) / "Tune" / "notes.txt");
    // The store load alone is enough: through the refresh hook the tree lists the folder again,
    // drops notes.txt from its four files and closes that document, without another
    // createScriptTree.
    loadScriptStore(false, nullptr, nullptr);
    EXPECT_EQ(files("Tune").size(), 3u);
    EXPECT_EQ(closed, std::vector<std::string>{"Tune/notes.txt"});
}

TEST_F(ScriptTreeTest, MenusFollowTheEntryAndItsScript) {
    file("Tune/run.py.backup");
    make("Tune");
    make("Shipped", true);
    struct Case {
        std::string script;
        std::string file;
        std::vector<std::string> items;
    };
    // A backup file offers recovery where another file offers renaming. A locked script keeps the
    // same command ids as an editable one, and only the text of id 4 changes to "Make Editable
    // Copy...". A script the store does not know gets an empty menu.
    const Case kCases[] = {
        {"Tune", "run.py.backup", {"Recover Backup File=8", "Delete\tDel=3"}},
        {"Tune", "run.py", {"Rename...=2", "Delete\tDel=3"}},
        {"Tune",
         "",
         {"Run 'Tune'\tCtrl+R=5", "-", "Add Script File...=6", "-", "Make Copy...=4", "Rename...=2", "Delete\tDel=3", "-",
          "Export...=7", "-", "Open in Explorer=1"}},
        {"Shipped",
         "",
         {"Run 'Shipped'\tCtrl+R=5", "-", "Add Script File...=6", "-", "Make Editable Copy...=4", "Rename...=2",
          "Delete\tDel=3", "-", "Export...=7", "-", "Open in Explorer=1"}},
        {"Missing", "", {}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(menu(c.script, c.file), c.items) << c.script << "/" << c.file;
    }
}

TEST_F(ScriptTreeTest, LockedScriptsAndMainFilesRefuseWithTheirMessages) {
    make("Tune");
    make("Shipped", true);
    file("Shipped/helper.py");
    struct Case {
        const char* script;
        const char* file;   // empty: the script itself
        bool rename;
        const char* message;
    };
    // The lock is checked for the script as well as for its files. RUN.PY in capitals shows that
    // the main file is recognised whatever its case, so protection does not hang on how the path
    // is spelled.
    const Case kCases[] = {
        {"Shipped", "", true, "This ZelScript is locked and cannot be renamed."},
        {"Shipped", "helper.py", true, "This ZelScript is locked and cannot be renamed."},
        {"Shipped", "", false, "This ZelScript is locked and cannot be deleted."},
        {"Shipped", "helper.py", false, "This file belongs to a locked ZelScript and cannot be deleted."},
        {"Tune", "run.py", true, "This is the main ZelScript file and cannot be renamed."},
        {"Tune", "RUN.PY", false, "This is the main ZelScript file and cannot be deleted."},
    };
    for (const Case& c : kCases) {
        freshUiHost();
        ScriptRecord* record = script(c.script);
        const std::u16string path = c.file[0] != 0 ? pathOf(std::string(c.script) + "/" + c.file) : std::u16string();
        const bool done = c.rename ? scriptTree().renameScriptOrFile(record, path)
                                   : scriptTree().deleteScriptOrFile(record, path);
        EXPECT_FALSE(done) << c.message;
        // Exactly one box means the refusal came at once, with no question or prompt before it.
        ASSERT_EQ(boxTexts().size(), 1u) << c.message;
        // Finding the message at index 0 tests for a beginning only; the box may go on with more
        // text.
        EXPECT_EQ(boxTexts()[0].rfind(c.message, 0), 0u) << boxTexts()[0];
    }
    EXPECT_TRUE(exists("Shipped/helper.py"));
    EXPECT_TRUE(exists("Tune/run.py"));
    EXPECT_NE(script("Shipped"), nullptr);
}

TEST_F(ScriptTreeTest, DeleteAsksThenRemovesTheFileOrTheScript) {
    make("Shipped", true);
    file("Shipped/settings.json", "{}");
    make("Tune");
    scriptTree().createScriptTree();
    HeadlessUiHost& host = freshUiHost();
    // Delete on a locked script refuses; on its settings it asks and deletes.
    EXPECT_FALSE(scriptTree().deleteTreeItem(u"Shipped", {}));
    // Answers are queued before the call that asks, because the question is answered from the
    // queue while deleteTreeItem is still running.
    host.queueAnswer(kAnswerYes);
    EXPECT_TRUE(scriptTree().deleteTreeItem(u"Shipped", u"settings.json"));
    EXPECT_FALSE(exists("Shipped/settings.json"));
    // Only run.py is left, so the entry was brought up to date by the deletion itself.
    EXPECT_EQ(files("Shipped").size(), 1u);
    // No keeps the script; Yes deletes its folder, entry and documents.
    host.queueAnswer(kAnswerNo);
    EXPECT_FALSE(scriptTree().deleteTreeItem(u"Tune", {}));
    EXPECT_TRUE(exists("Tune/run.py"));
    host.queueAnswer(kAnswerYes);
    EXPECT_TRUE(scriptTree().deleteTreeItem(u"Tune", {}));
    EXPECT_FALSE(exists("Tune"));
    EXPECT_EQ(script("Tune"), nullptr);
    EXPECT_EQ(entry("Tune"), nullptr);
    EXPECT_EQ(closed, (std::vector<std::string>{"Shipped/settings.json", "<all>"}));
    const std::vector<std::string> texts = boxTexts();
    // In order: the refusal for the locked script, the question about settings.json, and the
    // question about Tune twice, answered first with No and then with Yes.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Are you sure you want to delete the file 'settings.json'?");
    EXPECT_EQ(texts[3], "Are you sure you want to delete ZelScript 'Tune'?");
}

TEST_F(ScriptTreeTest, AddingAFileProposesTheFirstFreeNameAndWritesItsHeader) {
    ScriptRecord* tune = make("Tune");
    file("Tune/script.py");
    file("Tune/script_2.py");
    HeadlessUiHost& host = freshUiHost();
    // The proposal (shown by a cancelled prompt) is the first free name.
    host.queuePrompt(std::nullopt);
    // Cancelling returns an empty path and creates nothing. script.py and script_2.py are taken,
    // so the numbering, which starts with a bare name and goes on with _2, arrives at script_3.
    EXPECT_TRUE(scriptTree().addScriptFile(tune).empty());
    ASSERT_FALSE(host.calls().empty());
    EXPECT_EQ(utf16ToUtf8(host.calls().back().text), "script_3");
    // The first answer breaks the naming rule, so the tree shows the rule and asks again; the
    // second queued answer serves that repeated prompt within the same call.
    host.queuePrompt(u"Bad Name");
    host.queuePrompt(u"script_3");
    const std::u16string path = scriptTree().addScriptFile(tune);
    EXPECT_EQ(relative(path), "Tune/script_3.py");
    // The bad name showed the rule.
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("all lower case"), std::string::npos);
    // Binary mode keeps the line ends as written, so the header is compared byte for byte.
    std::ifstream in(fs::path(scriptsFolder()) / "Tune" / "script_3.py", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "# script_3.py\r\n# Additional script file for ZelScript 'Tune'\n\r\n"
              "# To make visible to another file, add either of these lines near the top of it (without '#'):\r\n"
              "# from .script_3 import *\n\r\n# from . import script_3\r\n");
    EXPECT_EQ(opened, std::vector<std::string>{"Tune/script_3.py"});
    EXPECT_EQ(files("Tune").size(), 4u);
    // A locked script is never amended.
    freshUiHost();
    EXPECT_TRUE(scriptTree().addScriptFile(make("Shipped", true)).empty());
    EXPECT_EQ(boxTexts().size(), 1u);
}

TEST_F(ScriptTreeTest, RenamingAFileMovesItsDocumentsAndAFailedOneMovesNothing) {
    ScriptRecord* tune = make("Tune");
    file("Tune/helper.py");
    scriptTree().createScriptTree();
    HeadlessUiHost& host = freshUiHost();
    host.queuePrompt(u"tools");
    // The prompt takes the name without its extension: "tools" becomes tools.py.
    EXPECT_TRUE(scriptTree().renameScriptOrFile(tune, pathOf("Tune/helper.py")));
    EXPECT_TRUE(exists("Tune/tools.py"));
    EXPECT_EQ(moved, std::vector<std::string>{"Tune/helper.py -> Tune/tools.py"});
    // Files are sorted by name, which puts tools.py at index 1, after run.py.
    EXPECT_EQ(files("Tune")[1].first, "tools.py");
    // A name whose place is taken by a dangling link passes the prompt but
    // the rename fails: reported, and nothing moves.
    fs::create_symlink(fs::path(scriptsFolder()) / "nowhere", fs::path(scriptsFolder()) / "Tune" / "taken.py");
    moved.clear();
    host.queuePrompt(u"taken");
    EXPECT_FALSE(scriptTree().renameScriptOrFile(tune, pathOf("Tune/tools.py")));
    EXPECT_TRUE(exists("Tune/tools.py"));
    EXPECT_TRUE(moved.empty());
    // The list holds the whole exchange, so the successful rename before it showed no box.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"This file could not be renamed."});
}

TEST_F(ScriptTreeTest, RenamingAScriptMovesEveryDocumentUnderItsFolder) {
    ScriptRecord* tune = make("Tune");
    scriptTree().createScriptTree();
    freshUiHost().queuePrompt(u"Song");
    EXPECT_TRUE(scriptTree().renameScriptOrFile(tune, {}));
    EXPECT_TRUE(exists("Song/run.py"));
    EXPECT_FALSE(exists("Tune"));
    // The record that make returned is renamed in place, so pointers to it stay valid and show the
    // new name.
    EXPECT_EQ(utf16ToUtf8(tune->name), "Song");
    EXPECT_NE(entry("Song"), nullptr);
    EXPECT_EQ(entry("Tune"), nullptr);
    // The folder moves as a whole: documents of every file in it follow.
    EXPECT_EQ(moved, std::vector<std::string>{"Tune -> Song"});
}

TEST_F(ScriptTreeTest, OpeningEntriesAndWidth) {
    make("Tune");
    file("Tune/notes.txt");
    file("Tune/run.py.backup");
    const std::string longName(60, 'W');
    make(longName);
    scriptTree().createScriptTree();
    // A long name widens the panel, never beyond 320.
    EXPECT_EQ(scriptTree().treeWidth(), kScriptTreeMaxWidth);
    // A collapsed script entry opens run.py and expands; an expanded one
    // only collapses (the view's own handling).
    EXPECT_TRUE(scriptTree().openTreeItem(u"Tune", {}));
    // One entry in the list: selecting run.py as part of opening the script must not open it a
    // second time.
    EXPECT_EQ(opened, std::vector<std::string>{"Tune/run.py"});
    EXPECT_TRUE(entry("Tune")->expanded);
    EXPECT_EQ(entry("Tune")->image, Image::kOpenFolder);
    EXPECT_EQ(utf16ToUtf8(scriptTree().selectedFile()), "run.py");
    // False means nothing was opened. The view does the collapsing and reports it through
    // itemExpanded, which is what brings back the closed folder image.
    EXPECT_FALSE(scriptTree().openTreeItem(u"Tune", {}));
    scriptTree().itemExpanded(u"Tune", false);
    EXPECT_EQ(entry("Tune")->image, Image::kClosedFolder);
    // Selecting Python and backup files opens them; other files do not.
    opened.clear();
    scriptTree().selectionChanged(u"Tune", u"notes.txt");
    scriptTree().selectionChanged(u"Tune", u"run.py.backup");
    // The list was cleared first, so it proves both halves: notes.txt opened nothing and the
    // backup did.
    EXPECT_EQ(opened, std::vector<std::string>{"Tune/run.py.backup"});
    // The error image and back.
    scriptTree().setTreeFileIcon(script("Tune"), pathOf("Tune/run.py"), true);
    // Index 1 is run.py, between notes.txt and run.py.backup.
    EXPECT_EQ(files("Tune")[1].second, Image::kPythonFileError);
    scriptTree().setTreeFileIcon(script("Tune"), pathOf("Tune/run.py"), false);
    EXPECT_EQ(files("Tune")[1].second, Image::kPythonFile);
}
