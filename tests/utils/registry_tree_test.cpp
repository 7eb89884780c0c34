/*
 * Exercises the settings tree that is stored as registry keys, along with the registry calls
 * beneath it and the tree file formats. Most tests fill a tree, save it and open a second settings
 * object on the same section, so what they compare has gone through the store. Others leave the
 * section missing to reach the fallback file or the defaults resource, or block the hive's file
 * with a folder. The last two tests work as a pair: one writes trees and starts this program
 * again, and the other reads them in that new process. The fixture drops the loaded registry
 * around its tests, because that state is shared by the whole process.
 */
#include "utils/registry_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#include "utils/exceptions.h"
#include "utils/resid.h"
#include "utils/utils.h"
#include "utils/treenodereader.h"

// posix_spawn needs the environment passed in, and POSIX leaves the declaration of this variable
// to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

String s(const char16_t* text) { return String(text); }

// Starts each test with no loaded registry and no current-user file, so that nothing saved by an
// earlier test is found.
class RegistryTree : public ::testing::Test {
protected:
    void SetUp() override {
        resetRegistry();
        fs::remove_all(fs::path(registryFilePath(RegistryHive::CurrentUser)).parent_path());
    }
    void TearDown() override { resetRegistry(); }

    // Scope 1 works in the current user's hive and scope 0 in the machine's. The -1 names no
    // defaults resource. Calling this again after save() gives a second object whose tree comes
    // from the stored section.
    static std::unique_ptr<RegistryTreeSettings> open(int32_t scope = 1, const String& fallback = String()) {
        return std::make_unique<RegistryTreeSettings>(s(u"Acme"), s(u"Widget"), s(u"Section"), scope, -1, fallback);
    }
    static bool keyExists(RegistryHive hive, std::u16string_view path) {
        RegistryKey key = 0;
        if (registryOpenKey(hive, 0, path, RegistryAccess::Read, &key) != kRegistryOk) {
            return false;
        }
        // The key must be closed again, since a key that is still open cannot be deleted.
        registryCloseKey(key);
        return true;
    }
};

TEST_F(RegistryTree, SavesUnnamedNodesWithNumberedKeys) {
    auto settings = open();
    settings->tree()->addChild(new TreeNode(s(u"A"), s(u"a text")));
    // Nodes without a label have no key name of their own. One counter runs through the whole
    // save, so the outer node becomes number 0 and its child number 1, not a second 0.
    auto* unnamed = new TreeNode(String(), s(u"outer"));
    unnamed->addChild(new TreeNode(String(), s(u"inner")));
    settings->tree()->addChild(unnamed);
    settings->save();
    const std::u16string base = u"Software\\Acme\\Widget\\Section\\";
    EXPECT_TRUE(keyExists(RegistryHive::CurrentUser, base + u"A"));
    EXPECT_TRUE(keyExists(RegistryHive::CurrentUser, base + u"Unnamed_Node00000000"));
    EXPECT_TRUE(keyExists(RegistryHive::CurrentUser, base + u"Unnamed_Node00000000\\Unnamed_Node00000001"));

    // A second save numbers from 0 again and rewrites the section whole.
    settings->tree()->removeChild(settings->tree()->childAt(0));
    // If the counter went on from the first save, the keys would now be numbered 2 and 3. The key
    // "A" has to go although the tree no longer mentions it.
    settings->save();
    EXPECT_FALSE(keyExists(RegistryHive::CurrentUser, base + u"A"));
    EXPECT_TRUE(keyExists(RegistryHive::CurrentUser, base + u"Unnamed_Node00000000\\Unnamed_Node00000001"));

    auto loaded = open();
    ASSERT_EQ(loaded->tree()->childCount(), 1u);
    const TreeNode* outer = loaded->tree()->childAt(0);
    // The numbered key name is a storage detail and turns back into an empty label on loading.
    EXPECT_TRUE(outer->label().isEmpty());
    EXPECT_EQ(outer->text(), u"outer");
    ASSERT_EQ(outer->childCount(), 1u);
    EXPECT_EQ(outer->childAt(0)->text(), u"inner");
}

TEST_F(RegistryTree, LoadsTheShapesItStores) {
    auto settings = open();
    TreeNode* root = settings->tree();
    auto* first = new TreeNode(s(u"Twin"), s(u"first"));
    first->addChild(new TreeNode(s(u"One")));
    root->addChild(first);
    // This node is written into the same key as the first twin. Its text replaces "first", while
    // its child joins the child already there, so loading gives one node with the children "One"
    // and "Two".
    auto* second = new TreeNode(s(u"Twin"), s(u"second"));
    second->addChild(new TreeNode(s(u"Two")));
    root->addChild(second);
    // A backslash in a label splits it into key levels, so this single node comes back as "Deep"
    // with a child "Er".
    root->addChild(new TreeNode(s(u"Deep\\Er"), s(u"nested")));
    root->addChild(new TreeNode(s(u"Blank")));
    const std::u16string longText(300, u'x');
    root->addChild(new TreeNode(s(u"Long"), String(std::u16string_view(longText))));
    settings->save();

    auto loaded = open();
    const TreeNode* tree = loaded->tree();
    EXPECT_TRUE(tree->label().isEmpty());
    // Five nodes were added and four come back: Twin, Deep, Blank and Long.
    ASSERT_EQ(tree->childCount(), 4u);   // the twins share one key
    const TreeNode* twin = tree->findChild(s(u"Twin"));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->text(), u"second");
    EXPECT_EQ(twin->childCount(), 2u);
    const TreeNode* deep = tree->findChild(s(u"Deep"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->childText(s(u"Er"), String()), u"nested");
    EXPECT_TRUE(tree->findChild(s(u"Blank"))->text().isEmpty());
    EXPECT_EQ(tree->childText(s(u"Long"), String()).length(), 300);
}

TEST_F(RegistryTree, EmptyTreeLeavesNoSectionAndMissingSectionGivesEmptyTree) {
    auto settings = open();
    ASSERT_NE(settings->tree(), nullptr);
    EXPECT_EQ(settings->tree()->childCount(), 0u);
    settings->tree()->addChild(new TreeNode(s(u"A")));
    settings->save();
    // Saving an empty tree removes the section's key, but the product key above it stays.
    settings->tree()->deleteChildren();
    settings->save();
    EXPECT_FALSE(keyExists(RegistryHive::CurrentUser, u"Software\\Acme\\Widget\\Section"));
    EXPECT_TRUE(keyExists(RegistryHive::CurrentUser, u"Software\\Acme\\Widget"));
}

TEST_F(RegistryTree, FallsBackToTheFile) {
    const fs::path folder = fs::path(registryFilePath(RegistryHive::CurrentUser)).parent_path();
    fs::create_directories(folder);
    const std::string file = (folder / "fallback.txt").string();
    // The fallback file uses the text form of a tree, with its outermost node as the root.
    std::ofstream(file, std::ios::binary) << "Root { Key \"from file\" }";
    auto settings = open(1, String::fromNarrow(file.c_str(), -1));
    EXPECT_EQ(settings->tree()->childText(s(u"Key"), String()), u"from file");
    // A folder is no fallback file.
    auto fromFolder = open(1, String::fromNarrow(folder.string().c_str(), -1));
    EXPECT_EQ(fromFolder->tree()->childCount(), 0u);
}

TEST_F(RegistryTree, FallsBackToTheDefaultsResource) {
    TempDir dir;
    char16_t saved[256];
    wideCopy(saved, 256, gProgramFolder);
    // Resources are looked up below the program folder, so this global points at the temporary
    // folder for the test and is put back at the end.
    wideCopy(gProgramFolder, 256, utf8ToUtf16(dir.path() + "/").c_str());
    fs::create_directories(dir.file("Resources/TREENODE"));
    // The data starts with a zero byte and holds more of them, so the length of 34 must be given;
    // without it the string would be empty.
    const std::string data("\x00\x02" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x00\x00" "\x00\x00\x00\x01"
                           "\x00\x00\x00\x00\x02\x00\x4B" "\x00\x00\x00\x00\x02\x00\x37" "\x00\x00\x00\x00",
                           34);
    writeFileBytes(dir.file("Resources/TREENODE/#12"), std::vector<uint8_t>(data.begin(), data.end()));
    RegistryTreeSettings settings(s(u"Acme"), s(u"Widget"), s(u"Section"), 1, 12, String());
    // The resource number selects the file: 12 finds "#12", while 13 has no file, which gives a
    // null tree from the reader and an empty tree from the settings.
    EXPECT_EQ(settings.tree()->getInt(s(u"K"), 0), 7);
    EXPECT_EQ(readTreenodeResource(ResId(13)), nullptr);
    RegistryTreeSettings missing(s(u"Acme"), s(u"Widget"), s(u"Section"), 1, 13, String());
    EXPECT_EQ(missing.tree()->childCount(), 0u);
    wideCopy(gProgramFolder, 256, saved);
}

TEST_F(RegistryTree, ReadOnlyMachineHiveWritesNothing) {
    const fs::path machine = registryFilePath(RegistryHive::LocalMachine);
    fs::create_directories(machine);   // a folder in the file's place: read-only hive
    auto settings = open(0);
    settings->tree()->addChild(new TreeNode(s(u"A"), s(u"x")));
    // Saving must get through without an exception even though the hive's file cannot be written.
    // The checks then show that no key appeared and that the folder is still in place.
    settings->save();
    EXPECT_FALSE(keyExists(RegistryHive::LocalMachine, u"Software\\Acme\\Widget\\Section\\A"));
    EXPECT_TRUE(fs::is_directory(machine));
    (void)registryTakeLoadProblem(RegistryHive::LocalMachine);
}

TEST_F(RegistryTree, MachineSectionIsReadableJsonAndFeedsTheDiagnostics) {
    {
        // The diagnostics functions read this same section, so what is saved here comes back
        // through diagGetFlag and diagGetNumber.
        RegistryTreeSettings settings(s(u"Corvanel Software"), s(u"CorvanelDiagnostics"), s(u"Unicode"), 0, -1,
                                      String());
        settings.tree()->addChild(new TreeNode(s(u"Verbose"), s(u"False")));
        settings.tree()->addChild(new TreeNode(s(u"Level"), 3));
        settings.save();
    }
    // A user edits the file by hand: "True" for the flag.
    const std::string path = registryFilePath(RegistryHive::LocalMachine);
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        content = buffer.str();
    }
    // Both texts must be present before the replacement, because replace() throws when given the
    // position npos.
    ASSERT_NE(content.find("\"Verbose\""), std::string::npos);
    ASSERT_NE(content.find("\"False\""), std::string::npos);
    // The 7 counts the five letters and both quotes, so the file stays valid JSON.
    content.replace(content.find("\"False\""), 7, "\"True\"");
    // Drops the hive held in memory; the next read then has to load the edited file.
    resetRegistry();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_TRUE(diagGetFlag(2, s(u"Verbose"), false));
    EXPECT_EQ(diagGetNumber(2, s(u"Level"), 0), 3);
    // A missing value gives the caller's default.
    EXPECT_EQ(diagGetNumber(2, s(u"Missing"), 9), 9);
}

TEST_F(RegistryTree, EnumerationEndsWithNoMoreItems) {
    RegistryKey key = 0;
    ASSERT_EQ(registryCreateKey(RegistryHive::CurrentUser, 0, u"Software\\E\\Child", RegistryAccess::ReadWrite, &key,
                                nullptr),
              kRegistryOk);
    registryCloseKey(key);
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"Software\\E", RegistryAccess::ReadWrite, &key),
              kRegistryOk);
    std::u16string name;
    EXPECT_EQ(registryEnumKey(key, 0, &name), kRegistryOk);
    EXPECT_EQ(name, u"Child");
    // The index runs from 0, so with one child the index 1 is already past the end.
    EXPECT_EQ(registryEnumKey(key, 1, &name), kRegistryNoMoreItems);
    EXPECT_EQ(registryEnumValue(key, 0, &name, nullptr), kRegistryNoMoreItems);
    // A key with subkeys is not deleted; a leaf is.
    EXPECT_EQ(registryDeleteKey(RegistryHive::CurrentUser, 0, u"Software\\E"), kRegistryAccessDenied);
    // The path is taken relative to the open key here, whereas a key of 0 starts at the root of
    // the hive.
    EXPECT_EQ(registryDeleteKey(RegistryHive::CurrentUser, key, u"Child"), kRegistryOk);
    EXPECT_EQ(registryEnumKey(key, 0, &name), kRegistryNoMoreItems);
    // An open key is not deleted.
    EXPECT_EQ(registryDeleteKey(RegistryHive::CurrentUser, 0, u"Software\\E"), kRegistryAccessDenied);
    // Closing comes before the last delete, which succeeds because the key is then neither open
    // nor a parent.
    registryCloseKey(key);
    EXPECT_EQ(registryDeleteKey(RegistryHive::CurrentUser, 0, u"Software\\E"), kRegistryOk);
}

// The tree both processes use.
TreeNode* peerTree() {
    // The tree covers a rectangle, a node without a label, text with quotes and a non-ASCII
    // letter, and a flag one level down. The caller owns the returned root.
    auto* root = new TreeNode();
    auto* window = new TreeNode(String(u"Window"), TreeRect{10, 20, 640, 480});
    root->addChild(window);
    auto* unnamed = new TreeNode(String(), String(u"Caf\u00e9 \"quoted\""));
    unnamed->addChild(new TreeNode(String(u"Flag"), true));
    root->addChild(unnamed);
    return root;
}

void expectPeerTree(const TreeNode& tree) {
    EXPECT_EQ(tree.getRect(String(u"Window"), TreeRect{}), (TreeRect{10, 20, 640, 480}));
    // A failed ASSERT leaves just this helper, not the calling test, but it does prevent
    // childAt(1) on a shorter tree.
    ASSERT_EQ(tree.childCount(), 2u);
    EXPECT_EQ(tree.childAt(1)->text(), u"Caf\u00e9 \"quoted\"");
    EXPECT_TRUE(tree.childAt(1)->getBool(String(u"Flag"), 0));
}

TEST_F(RegistryTree, ASecondProcessReadsWhatTheFirstWrote) {
    const fs::path folder = fs::path(registryFilePath(RegistryHive::CurrentUser)).parent_path() / "peer";
    fs::create_directories(folder);
    std::unique_ptr<TreeNode> tree(peerTree());
    for (const char* name : {"t.txt", "v1.bin", "v2.bin"}) {
        // The file name picks the format: a leading "v" means binary, and a "2" after it sets the
        // last argument.
        const bool binary = name[0] == 'v';
        ASSERT_TRUE(writeTreenodeFile(*tree, String::fromNarrow((folder / name).c_str(), -1), binary, name[1] == '2'));
    }
    {
        // Scope 0 puts the tree into the machine hive, whose file is examined and handed over
        // below.
        RegistryTreeSettings settings(s(u"Acme"), s(u"Widget"), s(u"Peer"), 0, -1, String());
        *settings.tree() = *tree;
        settings.save();
    }
    // Nested keys a user can read in the machine hive's file.
    std::ifstream in(registryFilePath(RegistryHive::LocalMachine), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    for (const char* key : {"\"Acme\"", "\"Widget\"", "\"Peer\"", "\"Window\"", "\"TopLeft\"", "\"Unnamed_Node00000000\""}) {
        EXPECT_NE(content.str().find(key), std::string::npos) << key;
    }
    // The peer installs this copy at its own registry path, so it does not depend on where this
    // process keeps the hive.
    fs::copy_file(registryFilePath(RegistryHive::LocalMachine), folder / "registry-machine.json",
                  fs::copy_options::overwrite_existing);

    ::setenv("ZELT_TREE_PEER", folder.c_str(), 1);
    std::string filter = "--gtest_filter=RegistryTreePeer.ReadsWhatAnotherProcessWrote";
    // The link leads to the running test program, so the same build serves as the second process.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number directly, and 0 means the process was started.
    const int spawned = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv("ZELT_TREE_PEER");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A skipped test also ends with exit code 0. The marker file shows that the peer really ran
    // its checks and had no failure.
    EXPECT_TRUE(fs::exists(folder / "peer-ok"));
}

// Runs only in the process the test above starts.
TEST(RegistryTreePeer, ReadsWhatAnotherProcessWrote) {
    const char* peer = std::getenv("ZELT_TREE_PEER");
    // In an ordinary run the variable is not set and the test is skipped, as there would be no
    // files to read.
    if (peer == nullptr) {
        GTEST_SKIP() << "started by RegistryTree.ASecondProcessReadsWhatTheFirstWrote";
    }
    const fs::path folder(peer);
    // Any hive loaded so far must be forgotten before its file is replaced, or the copied one
    // would not be read.
    resetRegistry();
    fs::create_directories(fs::path(registryFilePath(RegistryHive::LocalMachine)).parent_path());
    fs::copy_file(folder / "registry-machine.json", registryFilePath(RegistryHive::LocalMachine),
                  fs::copy_options::overwrite_existing);
    RegistryTreeSettings settings(String(u"Acme"), String(u"Widget"), String(u"Peer"), 0, -1, String());
    expectPeerTree(*settings.tree());
    for (const char* name : {"t.txt", "v1.bin", "v2.bin"}) {
        // One reader handles the text file and both binary forms; it is not told the format.
        std::unique_ptr<TreeNode> tree(readTreenodeFile(String::fromNarrow((folder / name).c_str(), -1)));
        ASSERT_NE(tree, nullptr) << name;
        expectPeerTree(*tree);
    }
    resetRegistry();
    // Failures in the helper do not stop this test, so the marker is written after asking whether
    // one occurred.
    if (!::testing::Test::HasFailure()) {
        std::ofstream(folder / "peer-ok") << "ok";
    }
}

}   // namespace
