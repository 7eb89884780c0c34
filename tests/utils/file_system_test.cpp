// Folders and file-system helpers: the folders of a first start, the crash
// marker, the path builders, tree deletion with its refusals, tree copies,
// folder listing, file facts and names. Each test runs in a fresh home folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "utils/utils.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A fresh VANTREL_HOME with the folder globals set up from it; the test
// program's own home comes back afterwards.
class FileSystem : public testing::Test {
protected:
    // The previous home is noted before pointHomeAt replaces it, because TearDown needs that path.
    // The UI host is renewed last, so a test that counts message boxes starts after the folder
    // setup has run.
    void SetUp() override {
        mHome = std::make_unique<TempDir>();
        mSavedHome = testHome();
        pointHomeAt(mHome->path());
        freshUiHost();
    }

    // The globals are pointed back at the saved home before the TempDir is destroyed, so they do
    // not keep naming this test's folder once its owner has gone.
    void TearDown() override {
        pointHomeAt(mSavedHome);
        mHome.reset();
    }

    // The variable is set first, with 1 so that an existing value is overwritten, and initFolders
    // comes last, once the earlier state is reset. The two chosen-folder globals are emptied
    // because some tests write to them without restoring them; a leftover choice would hide the
    // defaults under Documents in the next test.
    static void pointHomeAt(const std::string& home) {
        ::setenv("VANTREL_HOME", home.c_str(), 1);
        resetPlatformFolders();
        resetRegistry();
        gZelsFolder[0] = 0;
        gZelScriptSaveFolder[0] = 0;
        initFolders();
    }

    std::string home() const { return mHome->path(); }
    std::string dataFolder() const { return home() + "/share/Vantrelix"; }
    std::string shared() const { return dataFolder() + "/Vantrelix Shared"; }
    std::string docs() const { return home() + "/Documents/Zelt"; }
    static std::u16string wide(const std::string& path) { return utf8ToUtf16(path); }

    // symlink_status does not follow links, so a link to a folder does not count as a folder here.
    static bool isFolder(const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }
    // Without following links, a link counts as existing even when its target is gone. The
    // deletion tests need this to tell a removed link from a removed target.
    static bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }
    // Missing parent folders are created too, so a test can name a deep path directly. The default
    // content is one byte, for tests that care about the file's presence and not its contents.
    static void makeFile(const std::string& path, const Bytes& bytes = {1}) {
        fs::create_directories(fs::path(path).parent_path());
        writeFileBytes(path, bytes);
    }

private:
    std::unique_ptr<TempDir> mHome;
    std::string mSavedHome;
};

using PathBuilder = bool (*)(char16_t*, const char16_t*);

// Runs a builder that is expected to succeed and returns its text. The '?' makes sure the first
// character is not a chance zero, which would look like an empty result. EXPECT is used because
// the ASSERT macros cannot return from a function that has a result.
std::u16string built(PathBuilder builder, const char16_t* name) {
    char16_t out[kMaxPath];
    out[0] = u'?';
    EXPECT_TRUE(builder(out, name));
    return out;
}

}  // namespace

TEST_F(FileSystem, ACleanFirstStartCreatesEveryFolder) {
    // Setup alone must leave the disk untouched; otherwise the folders found below could not be
    // credited to createDataFolders.
    ASSERT_FALSE(exists(home() + "/share"));
    ASSERT_FALSE(exists(home() + "/Documents"));
    // The argument asks for a reset: false creates what is missing, true also empties the shared
    // folder first.
    createDataFolders(false);
    const std::string kFolders[] = {
        dataFolder(),          shared(),          shared() + "/Saved",          shared() + "/ZelWaves",
        shared() + "/ZelCloud", shared() + "/Devices", docs() + "/Zels",         docs() + "/Sound Palettes",
        docs() + "/Loops",     docs() + "/ZelLists", docs() + "/ZelScripts",
    };
    for (const std::string& folder : kFolders) {
        EXPECT_TRUE(isFolder(folder)) << folder;
    }
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(FileSystem, AZelScriptsFolderThatCannotBeMadeIsReported) {
    // makeFile also creates Documents/Zelt on the way, so the one obstacle is the last name in the
    // path.
    makeFile(docs() + "/ZelScripts");   // a file where the folder belongs
    createDataFolders(false);
    const std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    // This must be an ASSERT, since the next line indexes the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Cannot create the ZelScripts directory (17)");   // EEXIST
}

TEST_F(FileSystem, TheCrashMarkerLastsFromTheCheckUntilACleanExit) {
    createDataFolders(false);
    const std::string marker = shared() + "/crash_check.log";

    // The first check finds no marker, so it reports no crash and leaves one behind. Finding that
    // same file at the next check is what signals that no clean exit came between.
    checkCrashMarker();
    EXPECT_FALSE(gPreviousRunCrashed);
    EXPECT_TRUE(exists(marker));

    checkCrashMarker();   // the next start after a crash
    EXPECT_TRUE(gPreviousRunCrashed);
    EXPECT_TRUE(exists(marker));

    // A null status means success and a non-null one points to the error text. The second deletion
    // fails because the file has already gone, and the ASSERT keeps a null pointer out of the
    // string constructor.
    EXPECT_EQ(deleteCrashMarker(), nullptr);
    EXPECT_FALSE(exists(marker));
    const FileStatus status = deleteCrashMarker();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::u16string(status), u"File could not be deleted");

    // The flag was true after the second check, so this shows that each check sets it anew from
    // the marker on disk.
    checkCrashMarker();
    EXPECT_FALSE(gPreviousRunCrashed);
}

TEST_F(FileSystem, AResetEmptiesTheSharedFolderButKeepsThisRunsMarker) {
    createDataFolders(false);
    makeFile(shared() + "/Saved/old.zel");
    makeFile(shared() + "/ZelWaves/song/0001.fw");
    makeFile(docs() + "/Zels/mine.zel");

    // Without a marker the reset makes none.
    createDataFolders(true);
    EXPECT_FALSE(exists(shared() + "/crash_check.log"));

    // The first reset has already removed this file, so it is made again to give the second reset
    // something to delete.
    makeFile(shared() + "/Saved/old.zel");
    checkCrashMarker();
    createDataFolders(true);
    EXPECT_FALSE(exists(shared() + "/Saved/old.zel"));
    EXPECT_FALSE(exists(shared() + "/ZelWaves/song"));
    // The standard subfolders must exist after a reset although their contents are gone: they are
    // either spared or made again.
    EXPECT_TRUE(isFolder(shared() + "/Saved"));
    EXPECT_TRUE(isFolder(shared() + "/ZelWaves"));
    EXPECT_TRUE(exists(shared() + "/crash_check.log"));
    EXPECT_TRUE(exists(docs() + "/Zels/mine.zel"));   // documents are not touched
}

TEST_F(FileSystem, PathBuildersNameTheProgramsFiles) {
    const std::u16string program = gProgramFolder;
    ASSERT_FALSE(program.empty());
    // The program folder carries its own trailing separator, which is why the expected paths below
    // append names to it without adding one.
    EXPECT_EQ(program.back(), u'/');
    struct Case {
        const char* name;
        PathBuilder builder;
        std::u16string folder;
    };
    const Case kCases[] = {
        {"resources", resourcePath, program + u"Resources"},
        {"shared data", sharedDataPath, wide(shared())},
        {"documents", documentsPath, wide(docs())},
        {"Zels", zelsFolderPath, wide(docs() + "/Zels")},
        {"sound palettes", soundPalettesPath, wide(docs() + "/Sound Palettes")},
        {"loops", loopsPath, wide(docs() + "/Loops")},
        {"lists of Zels", zelListsPath, wide(docs() + "/ZelLists")},
        {"scripts", zelScriptsPath, wide(docs() + "/ZelScripts")},
        {"separated waves", zelWavesPath, wide(shared() + "/ZelWaves")},
        {"cloud", zelCloudPath, wide(shared() + "/ZelCloud")},
        {"devices", devicesPath, wide(shared() + "/Devices")},
    };
    // kMaxPath characters leave no room for the terminator in a buffer of kMaxPath, so this name
    // is too long whichever folder it is joined to.
    const std::u16string tooLong(kMaxPath, u'n');
    // Each builder gets the same three checks: a null name gives the bare folder without a
    // trailing separator, a name is joined with one separator, and an overlong name gives false.
    // The buffer starts as "stale" to prove that a failure leaves an empty string and not the old
    // text or a truncated path.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(built(c.builder, nullptr), c.folder);
        EXPECT_EQ(built(c.builder, u"a.zel"), c.folder + u"/a.zel");
        char16_t out[kMaxPath] = u"stale";
        EXPECT_FALSE(c.builder(out, tooLong.c_str()));
        EXPECT_EQ(out[0], 0);
    }
    // Kept out of the table because the folder already ends in a separator, and the table's
    // expectation would add a second one.
    EXPECT_EQ(built(programFolderPath, u"zeller"), program + u"zeller");
    char16_t out[kMaxPath];
    ASSERT_TRUE(backupFilePath(out));
    EXPECT_EQ(std::u16string(out), wide(shared() + "/_BackupFile_"));
    ASSERT_TRUE(autosaveProjectPath(out));
    EXPECT_EQ(std::u16string(out), wide(shared() + "/Project.zel"));
    // This test does not call createDataFolders, and a fresh home has no Documents folder, so a
    // path builder must have created it.
    EXPECT_TRUE(isFolder(docs()));   // made on the way
}

TEST_F(FileSystem, TheZelsFolderIsTheChosenOneOrTheDocumentsDefault) {
    EXPECT_EQ(built(zelsFolderPath, u"a.zel"), wide(docs() + "/Zels/a.zel"));
    // A chosen folder replaces the whole default path, Documents part included; it is not joined
    // to it.
    wideCopy(gZelsFolder, kMaxPath, u"/media/Music");
    EXPECT_EQ(built(zelsFolderPath, u"a.zel"), u"/media/Music/a.zel");
    EXPECT_EQ(built(zelsFolderPath, nullptr), u"/media/Music");
}

TEST_F(FileSystem, TheZelScriptsFolderIsTheChosenOneOrTheDocumentsDefault) {
    EXPECT_EQ(built(zelScriptsPath, u"Tool"), wide(docs() + "/ZelScripts/Tool"));
    wideCopy(gZelScriptSaveFolder, kMaxPath, u"/media/Scripts/");
    // The chosen folder ends in a separator here, and the joined path must not double it.
    EXPECT_EQ(built(zelScriptsPath, u"Tool"), u"/media/Scripts/Tool");
    EXPECT_EQ(built(zelScriptsPath, nullptr), u"/media/Scripts");
    // An empty name is not the same as a null one: null gives the folder without its separator,
    // while an empty string is joined like a name and leaves the separator at the end.
    EXPECT_EQ(built(zelScriptsPath, u""), u"/media/Scripts/");
}

TEST_F(FileSystem, TreeDeletionRefusesPatternsOutsideTheProgramsFolders) {
    createDataFolders(false);
    const std::string outside = home() + "/outside";
    makeFile(outside + "/keep.txt");
    makeFile(shared() + "/abcdefghi/keep.txt");
    fs::create_directory_symlink(outside, shared() + "/link");
    // Relative patterns name folders below the current one.
    const std::string savedFolder = fs::current_path();
    fs::current_path(shared());

    struct Case {
        const char* name;
        std::u16string pattern;
    };
    const Case kCases[] = {
        {"empty", u""},
        {"beginning with an asterisk", u"*" + wide(outside + "/*")},
        {"eleven characters", u"abcdefghi/*"},
        {"a folder outside", wide(outside + "/*")},
        {"a way out through ..", wide(docs() + "/../../outside/*")},
        {"a linked folder that leads outside", wide(shared() + "/link/*")},
        {"the data folder's parent", wide(home() + "/share/*")},
    };
    ASSERT_EQ(kCases[2].pattern.size(), 11u);
    EXPECT_EQ(deleteFolderTree(nullptr), 0);
    // Every case checks all the survivors, so a pattern that deletes something other than its own
    // target is caught as well.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deleteFolderTree(c.pattern.c_str()), 0);
        EXPECT_TRUE(exists(outside + "/keep.txt"));
        EXPECT_TRUE(exists(shared() + "/abcdefghi/keep.txt"));
        EXPECT_TRUE(isFolder(dataFolder()));
    }
    fs::current_path(savedFolder);
}

TEST_F(FileSystem, TreeDeletionRemovesWhatMatchesAndLinksButNotTheirTargets) {
    createDataFolders(false);
    const std::string outside = home() + "/outside";
    makeFile(outside + "/keep.txt");
    makeFile(shared() + "/0001.fw");
    // This name must match *.fw like any other, although it contains brackets.
    makeFile(shared() + "/[x].fw");
    // In shell patterns "[x].txt" would match this name, "x.txt", and not the bracketed file.
    // Having both on disk shows which reading the deletion uses.
    makeFile(shared() + "/x.txt");
    makeFile(shared() + "/[x].txt");
    // Shell patterns usually skip names with a leading dot. Here "*" has to take them too, or the
    // folder would not be empty afterwards.
    makeFile(shared() + "/.hidden");
    makeFile(shared() + "/Saved/deep/er/file.zel");
    // One link lies at the top level and the next one inside a nested folder, so both the matching
    // step and the descent into subfolders have to remove a link without following it.
    fs::create_directory_symlink(outside, shared() + "/link");
    fs::create_symlink(outside + "/keep.txt", shared() + "/Saved/deep/file-link");

    deleteFolderTree(wide(shared() + "/*.fw").c_str());
    EXPECT_FALSE(exists(shared() + "/0001.fw"));
    EXPECT_FALSE(exists(shared() + "/[x].fw"));
    EXPECT_TRUE(exists(shared() + "/x.txt"));

    // A '[' is a plain character of the name.
    deleteFolderTree(wide(shared() + "/[x].txt").c_str());
    EXPECT_FALSE(exists(shared() + "/[x].txt"));
    EXPECT_TRUE(exists(shared() + "/x.txt"));

    deleteFolderTree(wide(shared() + "/*").c_str());
    EXPECT_TRUE(isFolder(shared()));
    EXPECT_TRUE(fs::is_empty(shared()));
    EXPECT_TRUE(exists(outside + "/keep.txt"));

    // A folder named without a pattern goes with its contents, alone.
    makeFile(docs() + "/ZelScripts/My Script/run.py");
    makeFile(docs() + "/ZelScripts/Other/run.py");
    deleteFolderTree(wide(docs() + "/ZelScripts/My Script").c_str());
    EXPECT_FALSE(exists(docs() + "/ZelScripts/My Script"));
    EXPECT_TRUE(exists(docs() + "/ZelScripts/Other/run.py"));

    // The shared folder itself, as a reset deletes it.
    makeFile(shared() + "/Saved/a.zel");
    deleteFolderTree(wide(shared()).c_str());
    EXPECT_FALSE(exists(shared()));
    EXPECT_TRUE(isFolder(dataFolder()));
}

// The listing is driven by the handle: 0 starts a new one, later calls continue it, and the call
// that finds nothing more returns false and sets it back to 0. A folder that cannot be opened sets
// it to -1.
TEST_F(FileSystem, FolderEntriesAreListedWithoutTheDots) {
    const std::string folder = home() + "/list";
    makeFile(folder + "/a.zel");
    fs::create_directories(folder + "/sub");
    fs::create_directory_symlink(folder + "/sub", folder + "/linked");

    std::vector<std::pair<std::u16string, bool>> entries;
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool folderEntry = false;
    while (nextFolderEntry(wide(folder).c_str(), &handle, name, &folderEntry)) {
        entries.emplace_back(name, folderEntry);
    }
    // The file system gives entries in no fixed order, so they are sorted before the comparison.
    // Comparing whole lists also proves that "." and ".." are absent.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::u16string, bool>> expected = {
        {u"a.zel", false}, {u"linked", true}, {u"sub", true}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(handle, 0);   // closed: a new listing may start

    handle = 0;
    EXPECT_FALSE(nextFolderEntry(wide(home() + "/none").c_str(), &handle, name, &folderEntry));
    EXPECT_EQ(handle, -1);
    // The folder exists, yet the handle is still -1 from the failed call, so the result stays
    // false. A caller has to set it to 0 before listing again.
    EXPECT_FALSE(nextFolderEntry(wide(folder).c_str(), &handle, name, &folderEntry));
}

TEST_F(FileSystem, FolderTreesAreCopiedWholeAndNeverIntoThemselves) {
    const std::string source = home() + "/tree";
    makeFile(source + "/x", {1, 2});
    makeFile(source + "/d/y", {3});
    // The link's text is relative, and the copy must keep it as "x". It then refers to the copied
    // file beside it, not to the one in the source tree.
    fs::create_symlink("x", source + "/x-link");

    // The target does not exist yet, so it becomes the copy itself, with no "tree" folder inside
    // it.
    ASSERT_TRUE(copyFolderTree(wide(source).c_str(), wide(home() + "/copy").c_str()));
    EXPECT_EQ(readFileBytes(home() + "/copy/x"), (Bytes{1, 2}));
    EXPECT_EQ(readFileBytes(home() + "/copy/d/y"), Bytes{3});
    EXPECT_EQ(fs::read_symlink(home() + "/copy/x-link"), "x");

    // Into an existing folder the tree goes under its own name.
    fs::create_directories(home() + "/into");
    ASSERT_TRUE(copyFolderTree(wide(source).c_str(), wide(home() + "/into").c_str()));
    EXPECT_EQ(readFileBytes(home() + "/into/tree/d/y"), Bytes{3});

    // A single file.
    ASSERT_TRUE(copyFolderTree(wide(source + "/x").c_str(), wide(home() + "/single").c_str()));
    EXPECT_EQ(readFileBytes(home() + "/single"), (Bytes{1, 2}));

    // A target of 260 characters whose folder exists.
    std::string deep = home();
    // Folder names of at most 100 characters are added until about 100 are left for the last name.
    // With a home of 20 characters, the first pass adds 101 and gives 121, and the second adds 1 +
    // 38 and gives 160. As 160 + 101 is not below 260, the loop stops, and the last name gets 260
    // - 160 - 1 = 99 characters. No single name comes near the usual limit of 255 bytes, so the
    // total length is what gets tested.
    while (deep.size() + 1 + 100 < static_cast<size_t>(kMaxPath)) {
        deep += "/" + std::string(std::min<size_t>(kMaxPath - deep.size() - 1 - 100, 100), 'p');
    }
    fs::create_directories(deep);
    const std::string longTarget = deep + "/" + std::string(kMaxPath - deep.size() - 1, 'n');
    ASSERT_EQ(longTarget.size(), static_cast<size_t>(kMaxPath));

    struct Case {
        const char* name;
        std::u16string source;
        std::u16string target;
    };
    // In the first case the folder "d" exists, so the tree would go to d/tree, inside the very
    // tree being read. The check after the loop makes sure that nothing was started there before
    // the refusal.
    const Case kCases[] = {
        {"into itself", wide(source), wide(source + "/d")},
        {"missing source", wide(home() + "/none"), wide(home() + "/copy2")},
        {"a target of 260 characters", wide(source), wide(longTarget)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(copyFolderTree(c.source.c_str(), c.target.c_str()));
    }
    EXPECT_FALSE(exists(source + "/d/tree"));
}

TEST_F(FileSystem, FreeSpaceIsMeasuredOrReportedAsUnknown) {
    createDataFolders(false);
    uint64_t bytes = 0;
    // A null path is accepted. As the count starts at 0, a positive value proves that it was
    // filled in.
    EXPECT_TRUE(freeDiskBytes(nullptr, &bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(freeDiskBytes(wide(home() + "/none/at/all").c_str(), &bytes));
}

TEST_F(FileSystem, FileFactsComeFromTheFileOnDisk) {
    const std::string file = home() + "/facts.bin";
    makeFile(file, {1, 2, 3, 4, 5});
    truncateFile(wide(file).c_str(), 2);
    EXPECT_EQ(readFileBytes(file), (Bytes{1, 2}));

    // 2000-01-01 00:00:00.5 UTC: 125911584000000000 steps of 100 ns since 1601, plus half a second.
    const timespec times[2] = {{946684800, 500000000}, {946684800, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(fileWriteTime(wide(file).c_str()), 125911584000000000ULL + 5000000ULL);
    EXPECT_EQ(fileWriteTime(wide(home() + "/none").c_str()), 0u);

    struct Case {
        const char* name;
        std::string path;
        int32_t canOpen;
    };
    // A folder exists but gives 0, so the result speaks of files that can be opened and not of
    // mere presence.
    const Case kCases[] = {{"a file", file, 1}, {"a folder", home(), 0}, {"missing", home() + "/none", 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canOpenFile(wide(c.path).c_str()), c.canOpen);
    }
}

TEST_F(FileSystem, ComparingFilesFindsTheFirstDifference) {
    makeFile(home() + "/a", {1, 2, 3});
    makeFile(home() + "/same", {1, 2, 3});
    makeFile(home() + "/other", {1, 2, 4});
    makeFile(home() + "/shorter", {1, 2});
    struct Case {
        const char* name;
        std::string other;
        bool same;
        size_t boxes;
    };
    // The shorter file matches as far as it goes, so its length alone gives it away. A difference
    // in content is a normal answer and shows no box, unlike a file that is missing.
    const Case kCases[] = {
        {"same bytes", "same", true, 0},
        {"one byte differs", "other", false, 0},
        {"one ends first", "shorter", false, 0},
        {"missing: a box, then false", "none", false, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new host for each case makes the box count start from zero.
        HeadlessUiHost& host = freshUiHost();
        EXPECT_EQ(compareFiles(wide(home() + "/a").c_str(), wide(home() + "/" + c.other).c_str()), c.same);
        EXPECT_EQ(host.boxes().size(), c.boxes);
    }
}

TEST(FileNames, TheNamePartFollowsTheLastSeparator) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
    };
    // A path without a separator is all name, and one that ends in a separator has an empty name.
    const Case kCases[] = {
        {u"/x/y/song.zel", u"song.zel"},
        {u"song.zel", u"song.zel"},
        {u"/song.zel", u"song.zel"},
        {u"/x/", u""},
        {u"/d/\u4F5C\u4E2F.zel", u"\u4F5C\u4E2F.zel"},   // low bytes 0x5C and 0x2F are not separators
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.path));
        EXPECT_EQ(std::u16string(fileNamePart(c.path)), c.name);
    }
}

TEST(FileNames, TheTitleLosesAnExtensionOfAtMostFourCharacters) {
    struct Case {
        const char16_t* path;
        const char16_t* title;
    };
    // The limit counts the characters after the last dot: "flac" has four and is cut, "backup" has
    // six and stays. A lone final dot is dropped as an empty extension, and only the last
    // extension goes, so "a.b.c" keeps "a.b". A dot in a folder name, as in "/v1.2/", does not
    // count.
    const Case kCases[] = {
        {u"/x/song.flac", u"song"},
        {u"/x/archive.backup", u"archive.backup"},
        {u"/x/a.b.c", u"a.b"},
        {u"/x/noext", u"noext"},
        {u"/x/abc.", u"abc"},
        {u"/v1.2/readme", u"readme"},
        {u"tune.mp3", u"tune"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.path));
        char16_t title[kMaxPath];
        copyFileTitle(title, c.path);
        EXPECT_EQ(std::u16string(title), c.title);
    }
}

TEST(FileNames, SideFileNamesHaveFourHexDigitsAndAnOptionalVariant) {
    struct Case {
        uint32_t number;
        const char16_t* extension;
        int32_t variant;
        const char16_t* name;
    };
    // Numbers are written in lower-case hex, padded to four digits. One that needs more is held at
    // ffff, not cut to its low digits: 0x12345 does not become 2345. Variant 0 writes nothing,
    // while 2 is put after the extension.
    const Case kCases[] = {
        {3, u"fw", 0, u"0003.fw"},
        {10, u"fw", 2, u"000a.fw2"},
        {0x12345, u"fw", 0, u"ffff.fw"},
        {0x2ff, u"ssk", 0, u"02ff.ssk"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.name));
        char16_t name[16];
        formatSideFileName(name, std::size(name), c.number, c.extension, c.variant);
        EXPECT_EQ(std::u16string(name), c.name);
    }
}

TEST_F(FileSystem, WorkFilesAreDeletedAndNothingElse) {
    createDataFolders(false);
    // The names sit on both sides of the limits: 02ff.fw goes and 0300.fw stays, variants 1 and 2
    // go and 3 stays, and the extension "ssk" goes while "sk" stays.
    const std::string kDeleted[] = {"0000.fw", "0003.fw1", "0003.fw2", "02ff.ssk", "02ff.fw", "TL.fp", "TEMP.fw"};
    const std::string kKept[] = {"0003.sk", "0300.fw", "keep.txt", "0003.fw3"};
    for (const std::string& name : kDeleted) {
        makeFile(shared() + "/" + name);
    }
    for (const std::string& name : kKept) {
        makeFile(shared() + "/" + name);
    }
    deleteWorkFiles();
    for (const std::string& name : kDeleted) {
        EXPECT_FALSE(exists(shared() + "/" + name)) << name;
    }
    for (const std::string& name : kKept) {
        EXPECT_TRUE(exists(shared() + "/" + name)) << name;
    }
}

TEST_F(FileSystem, TheFolderChooserGivesThePathWithoutATrailingSeparator) {
    struct Case {
        const char* name;
        std::optional<std::u16string> chosen;
        const char16_t* result;   // nullptr: cancelled
    };
    // The root is the exception to the trimming, since removing its separator would leave an empty
    // path.
    const Case kCases[] = {
        {"a folder", u"/home/me/Music/", u"/home/me/Music"},
        {"the root", u"/", u"/"},
        {"cancelled", std::nullopt, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        // The answer has to be queued before the call, because the headless host has no user to
        // ask. An empty optional stands for a cancelled dialog, which the caller sees as a null
        // pointer.
        host.queuePrompt(c.chosen);
        const char16_t* result = browseForFolder(u"Choose", u"/home");
        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(std::u16string(result), c.result);
        }
    }
}

TEST_F(FileSystem, KnownFoldersFollowTheHomeFolder) {
    char16_t out[kMaxPath];
    ASSERT_TRUE(documentsFolderPath(out));
    EXPECT_EQ(std::u16string(out), wide(home() + "/Documents"));
    ASSERT_TRUE(appDataFolderPath(out));
    // This is the parent of the program's data folder; the program's own folder name is not part
    // of it.
    EXPECT_EQ(std::u16string(out), wide(home() + "/share"));
    ASSERT_TRUE(desktopFolderPath(out));
    EXPECT_EQ(std::u16string(out), wide(home() + "/Desktop"));
    ASSERT_TRUE(tempFolderPath(out));
    // The temporary folder ends in a separator, unlike the folders checked above, so a name can be
    // appended to it directly.
    EXPECT_EQ(std::u16string(out).back(), u'/');
    ASSERT_TRUE(commonAppDataFolderPath(out));
    EXPECT_EQ(out[0], u'/');
}

TEST(FileNames, TheOpenerRefusesWhatItWouldTakeForAnOption) {
    EXPECT_FALSE(shellOpen(nullptr));
    EXPECT_FALSE(shellOpen(u""));
    // A leading dash would make the target read as a command-line switch instead of something to
    // open.
    EXPECT_FALSE(shellOpen(u"--help"));
}
