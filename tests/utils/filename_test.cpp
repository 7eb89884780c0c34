/*
 * Checks path splitting and joining, name clean-up, file reads and writes, folder creation and
 * directory listing. The purely textual tests compare literal paths; the ones that touch the disk
 * build a small tree in a TempDir, turn its UTF-8 paths into String with wide(), and check the
 * outcome through Filename itself, std::filesystem or the raw byte count. Within a disk test the
 * steps share one file or list, so each expected size or count depends on the calls before it.
 */
#include "utils/filename.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/exceptions.h"

namespace {

String wide(const std::string& utf8) { return String(std::u16string_view(utf8ToUtf16(utf8))); }

// Sorting makes the comparison independent of the order in which the folder was read. The order is
// by UTF-16 unit, so capitals come first: "Two.WAV" stands before "one.wav" in the expected lists.
std::vector<std::u16string> paths(const FileNameList& list) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list.count(); ++i) {
        out.push_back(list.pathAt(i)->toU16());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The temporary stream closes at the end of the statement, so the file is on disk when the
// function returns. The parent folder must exist already, because a failed open is not reported.
void touch(const std::string& path, const std::string& content = "") {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

TEST(FilenameTest, SplitTable) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
        const char16_t* extension;
        bool relative;
    };
    // The extension starts at the last dot after the last slash: "Song.v2 é 漢.wav" keeps its first
    // dot in the name, and the dot in "/a.b/c" belongs to the folder. ".bashrc" therefore has an
    // empty name, and "name." has the extension ".".
    const Case cases[] = {
        {u"/data/song.wav", u"/data/", u"song", u".wav", false},
        {u"data/song.wav", u"data/", u"song", u".wav", true},
        {u"Song.v2 é 漢.wav", u"", u"Song.v2 é 漢", u".wav", true},
        {u"/a.b/c", u"/a.b/", u"c", u"", false},
        {u"/x/.bashrc", u"/x/", u"", u".bashrc", false},
        {u"/x/", u"/x/", u"", u"", false},
        {u"", u"", u"", u"", true},
        {u"name.", u"", u"name", u".", true},
    };
    for (const Case& c : cases) {
        const Filename file{String(c.path)};
        EXPECT_EQ(file.path().view(), std::u16string_view(c.path));
        String drive, folder, name, extension;
        file.split(&drive, &folder, &name, &extension);
        EXPECT_TRUE(drive.isEmpty());
        EXPECT_EQ(folder.view(), std::u16string_view(c.folder)) << utf16ToUtf8(c.path);
        EXPECT_EQ(name.view(), std::u16string_view(c.name)) << utf16ToUtf8(c.path);
        EXPECT_EQ(extension.view(), std::u16string_view(c.extension)) << utf16ToUtf8(c.path);
        EXPECT_EQ(file.title().view(), std::u16string_view(c.name));
        EXPECT_EQ(file.isRelative(), c.relative);
        // Joining the four parts must give back the exact path, which is why the folder keeps its
        // slash and the extension its dot.
        EXPECT_EQ(Filename::makePath(drive, folder, name, extension), file.path());
    }
}

TEST(FilenameTest, JoiningAndExtensions) {
    EXPECT_EQ(Filename(String(u"/data"), String(u"a.txt")).path().view(), u"/data/a.txt");
    EXPECT_EQ(Filename(String(u"/data/"), String(u"a.txt")).path().view(), u"/data/a.txt");
    // An empty folder still contributes a separator, so the relative name "a.txt" becomes the
    // absolute "/a.txt".
    EXPECT_EQ(Filename(String(u""), String(u"a.txt")).path().view(), u"/a.txt");
    // The dot is added only when the extension lacks one; "txt" and ".txt" give the same path.
    EXPECT_EQ(Filename(String(u"/data"), String(u"a"), String(u"txt")).path().view(), u"/data/a.txt");
    EXPECT_EQ(Filename(String(u"/data"), String(u"a"), String(u".txt")).path().view(), u"/data/a.txt");
    EXPECT_EQ(Filename::makePath(String(u"/d"), String(u"n"), String(u"e")).view(), u"/d/n.e");
    const Filename file(String(u"/x/A.TXT"));
    // The comparison ignores case but wants the extension without its dot, unlike split(), which
    // returns it with the dot.
    EXPECT_TRUE(file.hasExtension(String(u"txt")));
    EXPECT_FALSE(file.hasExtension(String(u".txt")));
    EXPECT_EQ(file.withExtension(String(u"wav")).path().view(), u"/x/A.wav");
    EXPECT_EQ(file.folder().path().view(), u"/x/");
    EXPECT_EQ(file.nameWithExtension().view(), u"A.TXT");
    EXPECT_TRUE(file == Filename(String(u"/X/a.txt")));
    EXPECT_TRUE(Filename::emptyName().path().isEmpty());
}

TEST(FilenameTest, SafeNames) {
    EXPECT_EQ(replaceIllegalChars(String(u"a<b>c")).view(), u"a b c");
    // Each illegal character becomes one space, so the five between x and y leave five spaces and
    // the length stays the same.
    EXPECT_EQ(replaceIllegalChars(String(u"x:\"/\\|y")).view(), u"x     y");
    const String forty(u'a', 40);
    // A name that is too long is cut to 26 characters and then gets the extension, 30 in all here.
    // One that is short enough, like the 31 characters below, comes back as it was, without the
    // extension.
    EXPECT_EQ(shortenFileName(forty, String(u".txt")), String(u'a', 26) + u".txt");
    const String thirtyOne(u'b', 31);
    EXPECT_EQ(shortenFileName(thirtyOne, String(u".txt")), thirtyOne);
    EXPECT_EQ(shortenFileName(forty, String()), String(u'a', 26));
    EXPECT_EQ(shortenFileName(String(u'c', 27), String()).length(), 27);
    struct Case {
        const char16_t* text;
        const char16_t* legal;
    };
    // Characters are dropped here, not replaced, while letters beyond ASCII stay. A text of dots,
    // slashes or symbols can end up empty, so callers have to expect an empty name. The literal is
    // split after \x01 because the following d would otherwise be read as another hex digit.
    const Case cases[] = {
        {u"My (new) song.wav", u"Mynewsong.wav"},
        {u"a\tb\nc\x01" u"d", u"abcd"},
        {u"..", u""},
        {u".", u""},
        {u"/../", u""},
        {u"$%#", u""},
        {u"Café 漢.zel", u"Café漢.zel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(legalFileName(String(c.text)).view(), std::u16string_view(c.legal)) << utf16ToUtf8(c.text);
    }
}

TEST(FilenameTest, MissingFiles) {
    const Filename missing(String(u"/nonexistent-folder-zelt/x.bin"));
    EXPECT_EQ(missing.size(), 0);
    // Both times report a missing file as 0x7FFFFFFF, so this value has to be ruled out before a
    // time is used.
    EXPECT_EQ(missing.creationTime(), 0x7FFFFFFFu);
    EXPECT_EQ(missing.modificationTime(), 0x7FFFFFFFu);
    EXPECT_TRUE(missing.readText().isEmpty());
    EXPECT_TRUE(missing.writeTimeText().isEmpty());
    EXPECT_FALSE(missing.isFile());
    EXPECT_FALSE(missing.isFolder());
    EXPECT_EQ(missing.remove(), -1);
    EXPECT_FALSE(missing.canWrite());
    EXPECT_THROW(missing.writeText(String(u"x")), FileOpenWriteFailedException);
    // The exception is caught by hand because its message and the recorded source name are checked
    // too; FAIL() covers the case where nothing is thrown.
    try {
        missing.appendLine(NarrowString("x"), true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().view(), u" (in /nonexistent-folder-zelt/x.bin)");
        EXPECT_STREQ(gSourceFile, "filename");
    }
}

TEST(FilenameTest, WholeFileWritesAndReads) {
    TempDir dir;
    const Filename file(wide(dir.file("Song.v2 é 漢.txt")));
    file.writeText(String(u"héllo 漢"));
    EXPECT_EQ(file.readText().view(), u"héllo 漢");
    EXPECT_FALSE(std::filesystem::exists(dir.file("Song.v2 é 漢.txt.tmp")));
    file.writeBytes(NarrowString("ab"));
    EXPECT_EQ(file.size(), 2);
    // The length is passed separately since the bytes contain a zero, at which a C string would
    // end after "c". Two bytes plus three make five.
    file.appendBytes(3, "c\0d");
    EXPECT_EQ(file.size(), 5);
    EXPECT_EQ(file.readText().view(), u"abc");   // a 0 byte ends the text
    file.appendLine(NarrowString("e"), true);
    // The five bytes grow by "e" and one byte of line ending.
    EXPECT_EQ(readFileBytes(dir.file("Song.v2 é 漢.txt")).size(), 7u);
    EXPECT_TRUE(file.isFile());
    EXPECT_NE(file.modificationTime(), 0x7FFFFFFFu);
    EXPECT_NE(file.creationTime(), 0x7FFFFFFFu);
    EXPECT_FALSE(file.writeTimeText().isEmpty());
    const Filename empty(wide(dir.file("empty")));
    empty.writeBytes(NarrowString());
    EXPECT_TRUE(empty.readText().isEmpty());
    const Filename copy(wide(dir.file("copy.txt")));
    // The two results follow opposite conventions: copyTo() gives 1 for success and 0 for failure,
    // remove() gives 0 for success and -1 for failure.
    EXPECT_EQ(file.copyTo(copy), 1);
    EXPECT_EQ(copy.size(), 7);
    EXPECT_EQ(copy.remove(), 0);
    EXPECT_EQ(Filename(wide(dir.file("none"))).copyTo(copy), 0);
    // The temporary file already exists when its name is returned, so whoever asks for it has to
    // remove it.
    const Filename temp = tempFileName();
    EXPECT_TRUE(temp.isFile());
    EXPECT_EQ(temp.remove(), 0);
}

TEST(FilenameTest, CreateFoldersKeepsTheLastExtension) {
    TempDir dir;
    // The last component becomes a folder even when it looks like a file name with an extension.
    EXPECT_TRUE(Filename(wide(dir.file("a/b.c"))).createFolders());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b.c")));
    EXPECT_TRUE(Filename(wide(dir.file("x/y/"))).createFolders());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));
    touch(dir.file("file"));
    // "file" is a regular file, so no folder can be made beneath it.
    EXPECT_FALSE(Filename(wide(dir.file("file/sub"))).createFolders());
    EXPECT_TRUE(Filename(wide(dir.path())).isFolder());
}

TEST(FilenameTest, ListingsAndWalks) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("sub/deeper"));
    touch(dir.file("one.wav"));
    touch(dir.file("Two.WAV"));
    touch(dir.file("three.txt"));
    touch(dir.file("sub/x.WAV"));
    touch(dir.file("sub/deeper/y.wav"));
    // A link back up must not walk the tree twice.
    std::filesystem::create_directory_symlink(dir.path(), dir.file("sub/loop"));
    const String root = wide(dir.path());
    FileNameList list;
    listFilesRecursive(root, String(u"wav"), list);
    EXPECT_EQ(paths(list), (std::vector<std::u16string>{utf8ToUtf16(dir.file("Two.WAV")),
                                                        utf8ToUtf16(dir.file("one.wav")),
                                                        utf8ToUtf16(dir.file("sub/deeper/y.wav")),
                                                        utf8ToUtf16(dir.file("sub/x.WAV"))}));
    // Five files and no folders. The four earlier results are gone, so each listing starts from an
    // empty list.
    listFilesRecursive(root, String(u"*"), list);
    EXPECT_EQ(list.count(), 5);
    // Only the root folder itself is searched here, and case is ignored: "one.wav" and "Two.WAV"
    // match, the files under "sub" do not.
    listMatchingFiles(root, String(u"*.WAV"), list);
    EXPECT_EQ(list.count(), 2);
    listMatchingFiles(root, String(u"t?o.*"), list);
    EXPECT_EQ(paths(list), (std::vector<std::u16string>{utf8ToUtf16(dir.file("Two.WAV"))}));
    // The pattern "*.*" also takes names without a dot, such as "sub".
    listMatchingFiles(root, String(u"*.*"), list);
    EXPECT_EQ(list.count(), 6);   // with "." and ".." and the folder
    // A missing folder still clears the six earlier entries.
    listMatchingFiles(root + u"/missing", String(u"*"), list);
    EXPECT_EQ(list.count(), 0);
    // Unlike the listings, this call adds to what is there. The whole extension has to match, so
    // ".wave" is refused for "wav".
    list.addIfMatches(String(u"wav"), String(u"/a/b.Wav"));
    list.addIfMatches(String(u"wav"), String(u"/a/b.wave"));
    EXPECT_EQ(list.count(), 1);
    list.addIfMatches(String(u"zel"), String(u"/a/b.zel"));
    list.addIfMatches(String(u"*"), String(u"/a/a"));
    list.sort();
    EXPECT_EQ(list.pathAt(0)->view(), u"/a/a");
}

TEST(FilenameTest, LongNameKeepsExistingComponents) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("real"));
    EXPECT_EQ(Filename(wide(dir.file("real"))).longName().path(), wide(dir.path() + "/real/"));
    // The walk stops at the first component that does not exist: "gone" is missing, so "real" is
    // not added although a folder of that name sits in the root.
    EXPECT_EQ(Filename(wide(dir.file("gone/real"))).longName().path(), wide(dir.path() + "/"));
}

TEST(FilenameTest, DateTimeTextIsUtc) {
    const String text = dateTimeText(0);
    // Second 0 is the start of 1970 in UTC; in local time west of Greenwich it would still be
    // 1969.
    EXPECT_NE(text.find(String(u"1970")), -1) << utf16ToUtf8(text.view());
    EXPECT_FALSE(dateTimeText(1700000000).isEmpty());
}
