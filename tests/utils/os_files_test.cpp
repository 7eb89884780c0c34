// File and folder members of the native-width layer, on a temp folder.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/os_files.h"
#include "utils/os_calls.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The helpers take names relative to it: wide() builds
// the UTF-16 path for the member under test, while write() and read() go through standard streams,
// so files are prepared and checked without the calls being tested.
class OsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "os_files_XXXXXX").string();
        // mkdtemp replaces the X letters inside the string itself, so root may be taken from it
        // only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The owner's rights come back first, because a folder without write permission would keep
        // its entries. Errors go to a variable so that clean-up does not throw.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    std::u16string wide(const std::string& relative) const {
        // Joining an empty name would add a trailing slash to the root, so the root is returned by
        // itself.
        return utf8ToUtf16(relative.empty() ? root.string() : (root / relative).string());
    }
    void write(const std::string& relative, const std::string& bytes) const {
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
    std::string read(const std::string& relative) const {
        // A missing file reads as an empty text. Tests that must tell the two apart ask for
        // existence as well.
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

// The names both find families give for a pattern, in a set.
std::set<std::u16string> findAll(const std::u16string& pattern) {
    // A folder lists its entries in no fixed order, so the names are compared as sets.
    std::set<std::u16string> names;
    FindFileRecord record{};
    const FindHandle handle = osFindFirstFile(pattern.c_str(), &record);
    if (handle != kInvalidFindHandle) {
        // The first call has already filled the record, so the name is taken before the search
        // moves on.
        do {
            names.insert(record.name);
        } while (osFindNextFile(handle, &record));
        // ENOENT marks the ordinary end of a search. It has to be checked before the close, which
        // may change errno.
        EXPECT_EQ(errno, ENOENT);
        EXPECT_TRUE(osFindClose(handle));
    }
    std::set<std::u16string> crtNames;
    FindDataRecord data{};
    const intptr_t crt = osFindFirst(pattern.c_str(), &data);
    if (crt != -1) {
        // This family signals differently: -1 for a search that did not start, and 0 from
        // osFindNext while there are more entries.
        do {
            crtNames.insert(data.name);
        } while (osFindNext(crt, &data) == 0);
        EXPECT_TRUE(osFindClose(crt));
    }
    // The comparison also runs when nothing was found, so both families have to agree on failures
    // too.
    EXPECT_EQ(names, crtNames) << utf16ToUtf8(pattern);
    return names;
}

TEST_F(OsFiles, FindMatchesPatternsWithoutRegardToCase) {
    // "song.wav.bak" has ".wav" in the middle and must not match "*.wav", and the accented name
    // tests case beyond ASCII.
    for (const char* name : {"a.wav", "B.WAV", "c.txt", "noext", ".hidden", "\xc3\xa9t\xc3\xa9.wav", "song.wav.bak"}) {
        write(name, "x");
    }
    fs::create_directory(root / "sub");
    // A match one level down shows that "*.wav" does not descend into folders.
    write("sub/inner.wav", "x");
    struct Case {
        std::string pattern;
        std::set<std::u16string> names;
    };
    // "*.*" also takes names without a dot, such as "noext", and both it and "*" list the two dot
    // entries. The pattern with the capital accented letter finds the small one. A path that ends
    // in a slash names no entry, so "sub/" finds nothing.
    const Case cases[] = {
        {"*.wav", {u"a.wav", u"B.WAV", u"\u00e9t\u00e9.wav"}},
        {"*.WaV", {u"a.wav", u"B.WAV", u"\u00e9t\u00e9.wav"}},
        {"?.txt", {u"c.txt"}},
        {"*.*", {u".", u"..", u"a.wav", u"B.WAV", u"c.txt", u"noext", u".hidden", u"\u00e9t\u00e9.wav",
                 u"song.wav.bak", u"sub"}},
        {"*", {u".", u"..", u"a.wav", u"B.WAV", u"c.txt", u"noext", u".hidden", u"\u00e9t\u00e9.wav",
               u"song.wav.bak", u"sub"}},
        {"no*", {u"noext"}},
        {"*.wav*", {u"a.wav", u"B.WAV", u"\u00e9t\u00e9.wav", u"song.wav.bak"}},
        {"\xc3\x89*", {u"\u00e9t\u00e9.wav"}},
        {"sub/*.wav", {u"inner.wav"}},
        {"noext", {u"noext"}},       // a plain name is one entry
        {"sub", {u"sub"}},
        {"*.mid", {}},
        {"missing", {}},
        {"nofolder/*", {}},
        {"sub/", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findAll(wide(c.pattern)), c.names) << c.pattern;
    }
}

TEST_F(OsFiles, AFailedSearchAnswersInvalidAndEmptiesTheNames) {
    FindFileRecord record{};
    // The names start out filled, so an empty one afterwards was emptied by the failed call.
    record.name[0] = u'x';
    record.shortName[0] = u'y';
    EXPECT_EQ(osFindFirstFile(wide("*.none").c_str(), &record), kInvalidFindHandle);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(record.shortName[0], 0);
    EXPECT_EQ(osFindFirstFile(u"", &record), kInvalidFindHandle);
    FindDataRecord data{};
    EXPECT_EQ(osFindFirst(nullptr, &data), -1);
}

TEST_F(OsFiles, FindRecordsCarryAttributesTimesAndSizes) {
    write("plain.bin", "12345");
    write("locked.bin", "1");
    write(".dot", "");
    fs::create_directory(root / "folder");
    fs::permissions(root / "locked.bin", fs::perms::owner_read | fs::perms::group_read);
    // 2001-09-09 01:46:40 UTC and half a second.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 500000000}};
    // The first time is the last access and the second the last write, so only the write time
    // carries the half second.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "plain.bin").c_str(), times, 0), 0);
    // Sparse: more than 32 bits of size without the disk space.
    {
        // The unnamed stream creates the file and closes it at the end of the statement, before
        // the size is changed.
        std::ofstream(root / "big.bin");
    }
    // 5 << 30 is 5,368,709,120 bytes, which splits into a high word of 1 and a low word of
    // 1,073,741,824. A member that dropped the high word would fail here.
    fs::resize_file(root / "big.bin", 5ull << 30);

    struct Case {
        std::string name;
        uint32_t attributes;
        uint64_t size;
    };
    const Case cases[] = {
        {"plain.bin", kFileAttributeNormal, 5},
        {"locked.bin", kFileAttributeReadOnly, 1},
        {".dot", kFileAttributeHidden, 0},
        {"folder", kFileAttributeDirectory, 0},
        {"big.bin", kFileAttributeNormal, 5ull << 30},
    };
    for (const Case& c : cases) {
        FindFileRecord record{};
        const FindHandle handle = osFindFirstFile(wide(c.name).c_str(), &record);
        ASSERT_NE(handle, kInvalidFindHandle) << c.name;
        EXPECT_EQ(record.attributes, c.attributes) << c.name;
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        EXPECT_EQ((static_cast<uint64_t>(record.sizeHigh) << 32) | record.sizeLow, c.size) << c.name;
        EXPECT_EQ(std::u16string(record.name), utf8ToUtf16(c.name));
        EXPECT_EQ(record.shortName[0], 0);
        EXPECT_TRUE(osFindClose(handle));

        FindDataRecord data{};
        const intptr_t crt = osFindFirst(wide(c.name).c_str(), &data);
        ASSERT_NE(crt, -1);
        // The families differ on a file with no special attribute: the first reports
        // kFileAttributeNormal, the second 0. The other attributes are the same in both.
        EXPECT_EQ(data.attributes, c.attributes == kFileAttributeNormal ? 0u : c.attributes) << c.name;
        EXPECT_EQ(data.size, c.size) << c.name;
        EXPECT_TRUE(osFindClose(crt));
        EXPECT_EQ(osGetFileAttributes(wide(c.name).c_str()), c.attributes) << c.name;
    }

    FindFileRecord record{};
    const FindHandle handle = osFindFirstFile(wide("plain.*").c_str(), &record);
    ASSERT_NE(handle, kInvalidFindHandle);
    // 100 ns steps since 1601: the offset to 1970 is 11,644,473,600 s.
    EXPECT_EQ(record.lastWriteTime, (1000000000ull + 11644473600ull) * 10000000ull + 5000000ull);
    EXPECT_EQ(record.lastAccessTime, (1000000000ull + 11644473600ull) * 10000000ull);
    // utimensat cannot set a creation time, so the test only asks that one is given.
    EXPECT_NE(record.creationTime, 0u);
    osFindClose(handle);
    FindDataRecord data{};
    const intptr_t crt = osFindFirst(wide("plain.bin").c_str(), &data);
    // These times are whole seconds since 1970, so the half second of the last write is dropped.
    EXPECT_EQ(data.timeWrite, 1000000000);
    EXPECT_EQ(data.timeAccess, 1000000000);
    osFindClose(crt);
}

TEST_F(OsFiles, SearchesAreIndependentAndEndWithTheirClose) {
    for (int i = 0; i < 4; ++i) {
        write("f" + std::to_string(i), "");
    }
    FindFileRecord a{};
    FindFileRecord b{};
    const FindHandle first = osFindFirstFile(wide("f*").c_str(), &a);
    const FindHandle second = osFindFirstFile(wide("f*").c_str(), &b);
    ASSERT_NE(first, kInvalidFindHandle);
    ASSERT_NE(second, kInvalidFindHandle);
    EXPECT_NE(first, second);
    // Counting starts at 1 because osFindFirstFile has already delivered the first of the four
    // files.
    int countA = 1;
    while (osFindNextFile(first, &a)) {
        ++countA;
    }
    EXPECT_EQ(countA, 4);
    // The first search has run to its end, and the second still has entries because each handle
    // keeps its own position.
    EXPECT_TRUE(osFindNextFile(second, &b));   // the other search is not moved on
    EXPECT_TRUE(osFindClose(first));
    EXPECT_FALSE(osFindClose(first));
    // A closed handle answers EBADF, which a caller can tell from the ENOENT of a finished search.
    EXPECT_FALSE(osFindNextFile(first, &a));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(osFindClose(second));
    FindDataRecord data{};
    // A number that belongs to no search is refused with -1.
    EXPECT_EQ(osFindNext(12345678, &data), -1);
}

TEST_F(OsFiles, CLibraryMembersWorkOnUtf8Paths) {
    const std::string name = "d\xc3\xa9j\xc3\xa0";
    ASSERT_EQ(osMkdir(wide(name).c_str()), 0);
    EXPECT_TRUE(fs::is_directory(root / name));
    // A second attempt fails with EEXIST, so errno reaches the caller as the C library sets it.
    EXPECT_EQ(osMkdir(wide(name).c_str()), -1);
    EXPECT_EQ(errno, EEXIST);

    const std::u16string file = wide(name + "/n\xc3\xb6te.txt");
    FILE* out = osFopen(file.c_str(), u"wb");
    ASSERT_NE(out, nullptr);
    std::fputs("hello", out);
    std::fclose(out);
    // Reading back through the UTF-8 name proves that both the folder and the file name were
    // converted correctly.
    EXPECT_EQ(read(name + "/n\xc3\xb6te.txt"), "hello");
    FILE* in = osFopen(file.c_str(), u"rt");   // 't' is accepted and ignored
    ASSERT_NE(in, nullptr);
    std::fclose(in);
    EXPECT_EQ(osFopen(wide("absent").c_str(), u"rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    struct stat facts {};
    ASSERT_EQ(osStat(file.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, 5);
    EXPECT_EQ(osStat(wide("absent").c_str(), &facts), -1);

    struct AccessCase {
        std::u16string path;
        int32_t mode;
        int32_t result;
    };
    // Mode 0 asks for existence, 2 for writing, 4 for reading and 6 for both. Mode 1 fails here
    // although the file exists.
    const AccessCase accessCases[] = {
        {file, 0, 0}, {file, 2, 0}, {file, 4, 0}, {file, 6, 0}, {wide("absent"), 0, -1}, {file, 1, -1},
    };
    for (const AccessCase& c : accessCases) {
        EXPECT_EQ(osAccess(c.path.c_str(), c.mode), c.result) << c.mode;
    }

    // The flags are the platform's own O_ values, and the result is a plain descriptor for write
    // and close.
    const int descriptor = osSopen(wide("opened").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "abc", 3), 3);
    ::close(descriptor);
    EXPECT_EQ(read("opened"), "abc");

    // Neither unlink nor remove takes a folder.
    EXPECT_EQ(osUnlink(wide(name).c_str()), -1);
    EXPECT_EQ(osRemove(wide(name).c_str()), -1);
    EXPECT_TRUE(fs::exists(root / name));
    EXPECT_EQ(osRemove(file.c_str()), 0);
    EXPECT_FALSE(fs::exists(root / name / "n\xc3\xb6te.txt"));
    EXPECT_EQ(osUnlink(wide("opened").c_str()), 0);
    EXPECT_EQ(osUnlink(wide("opened").c_str()), -1);
    // The folder can go only now, after the file inside it was removed above.
    EXPECT_EQ(osRemoveDirectory(wide(name).c_str()), 0);
}

TEST_F(OsFiles, CreateFileFollowsItsDisposition) {
    struct Case {
        const char* what;
        bool exists;
        uint32_t access;
        uint32_t creation;
        bool opens;
        // An empty text means a file without bytes, so a file that does not exist needs a mark of
        // its own.
        std::string after;   // the file's bytes afterwards ("-" when there is none)
    };
    const uint32_t rw = kGenericRead | kGenericWrite;
    // Each failing row also checks that the old bytes survive. Truncating with read access alone
    // is refused before anything is emptied, and so is the unknown disposition 9. Access 0 still
    // opens an existing file.
    const Case cases[] = {
        {"new on a missing file", false, rw, kCreateNew, true, ""},
        {"new on an existing file", true, rw, kCreateNew, false, "old"},
        {"always on an existing file", true, kGenericWrite, kCreateAlways, true, ""},
        {"existing on a missing file", false, kGenericRead, kOpenExisting, false, "-"},
        {"existing keeps the bytes", true, kGenericRead, kOpenExisting, true, "old"},
        {"open always keeps the bytes", true, rw, kOpenAlways, true, "old"},
        {"open always creates", false, rw, kOpenAlways, true, ""},
        {"truncate empties", true, kGenericWrite, kTruncateExisting, true, ""},
        {"truncate needs write access", true, kGenericRead, kTruncateExisting, false, "old"},
        {"query only", true, 0, kOpenExisting, true, "old"},
        {"unknown disposition", true, rw, 9, false, "old"},
    };
    for (const Case& c : cases) {
        // Each case starts from a known state. Removing a file that is not there is no error.
        fs::remove(root / "target");
        if (c.exists) {
            write("target", "old");
        }
        const intptr_t handle = osCreateFile(wide("target").c_str(), c.access, 0, nullptr, c.creation, 0, 0);
        EXPECT_EQ(handle >= 0, c.opens) << c.what;
        if (handle >= 0) {
            ::close(static_cast<int>(handle));
        }
        // The handle is closed by now, so the bytes are those the call left on disk.
        EXPECT_EQ(fs::exists(root / "target") ? read("target") : std::string("-"), c.after) << c.what;
    }
    // A folder opens only for backup semantics.
    fs::create_directory(root / "folder");
    // Read access is not enough for a folder. The same call succeeds below once
    // kFileFlagBackupSemantics is added.
    EXPECT_EQ(osCreateFile(wide("folder").c_str(), kGenericRead, 0, nullptr, kOpenExisting, 0, 0), -1);
    const intptr_t folder =
        osCreateFile(wide("folder").c_str(), kGenericRead, 0, nullptr, kOpenExisting, kFileFlagBackupSemantics, 0);
    EXPECT_GE(folder, 0);
    if (folder >= 0) {
        ::close(static_cast<int>(folder));
    }
    // Written bytes land in the file.
    const intptr_t handle = osCreateFile(wide("written").c_str(), kGenericWrite, 0, nullptr, kCreateNew, 0, 0);
    ASSERT_GE(handle, 0);
    // The handle is a file descriptor widened to intptr_t, so it can be narrowed again for the
    // system's own calls.
    ASSERT_EQ(::write(static_cast<int>(handle), "data", 4), 4);
    ::close(static_cast<int>(handle));
    EXPECT_EQ(read("written"), "data");
}

TEST_F(OsFiles, CopyFileReplacesOnlyWhenAllowed) {
    write("source", "source bytes");
    fs::create_directory(root / "folder");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool targetExists;
        bool failIfExists;
        bool copied;
        std::string after;   // the target's bytes
    };
    // Each refused copy has to leave the target as it was. Copying a file onto itself is among
    // them, since emptying the target first would destroy the source.
    const Case cases[] = {
        {"to a new file", "source", "copy", false, true, true, "source bytes"},
        {"over a file", "source", "copy", true, false, true, "source bytes"},
        {"kept when asked", "source", "copy", true, true, false, "target"},
        {"from a missing file", "absent", "copy", true, false, false, "target"},
        {"from a folder", "folder", "copy", true, false, false, "target"},
        {"onto itself", "source", "source", true, false, false, "source bytes"},
    };
    for (const Case& c : cases) {
        fs::remove(root / "copy");
        // In the case onto itself the target is the source, which already exists and must keep its
        // bytes.
        if (c.targetExists && c.to == "copy") {
            write("copy", "target");
        }
        EXPECT_EQ(osCopyFile(wide(c.from).c_str(), wide(c.to).c_str(), c.failIfExists), c.copied) << c.what;
        EXPECT_EQ(read(c.to), c.after) << c.what;
        // No ".tmp" file may stay beside the target, whether the copy succeeded or failed.
        EXPECT_FALSE(fs::exists(root / (c.to + ".tmp"))) << c.what;
    }
}

TEST_F(OsFiles, CreateDirectoryAndAttributesOfMissingPaths) {
    EXPECT_TRUE(osCreateDirectory(wide("made").c_str(), nullptr));
    EXPECT_FALSE(osCreateDirectory(wide("made").c_str(), nullptr));
    // Only the last folder of a path is created, so missing parents make the call fail.
    EXPECT_FALSE(osCreateDirectory(wide("no/such/parent").c_str(), nullptr));
    // A trailing slash does not keep a folder from being found.
    EXPECT_EQ(osGetFileAttributes(wide("made/").c_str()), kFileAttributeDirectory);
    EXPECT_EQ(osGetFileAttributes(wide("absent").c_str()), kInvalidFileAttributes);
    EXPECT_EQ(osGetFileAttributes(u""), kInvalidFileAttributes);
    // A link reports its target.
    write("real.txt", "x");
    fs::create_symlink(root / "made", root / "link");
    EXPECT_EQ(osGetFileAttributes(wide("link").c_str()), kFileAttributeDirectory);
}

TEST_F(OsFiles, TextResultsAnswerTheCapacityNeededWhenTooSmall) {
    write("here.txt", "");
    const std::u16string path = wide("here.txt");
    const uint32_t length = static_cast<uint32_t>(path.size());
    using Member = uint32_t (*)(const char16_t*, char16_t*, uint32_t);
    // Both members share a signature and give this path back unchanged, so one set of checks
    // serves both.
    for (Member member : {&osGetShortPathName, &osGetLongPathName}) {
        std::vector<char16_t> buffer(length + 1, u'#');
        EXPECT_EQ(member(path.c_str(), buffer.data(), length + 1), length);
        EXPECT_EQ(std::u16string(buffer.data()), path);
        // On success the answer is the length without the terminator; when the buffer is too small
        // it is the capacity needed, with the terminator. An answer below the capacity passed in,
        // other than 0, therefore means that the text was written.
        EXPECT_EQ(member(path.c_str(), buffer.data(), length), length + 1);
        EXPECT_EQ(member(path.c_str(), nullptr, 0), length + 1);
        EXPECT_EQ(member(wide("absent").c_str(), buffer.data(), length + 1), 0u);
    }

    const char* before = std::getenv("TMPDIR");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", root.c_str(), 1);
    std::vector<char16_t> temp(kMaxPath);
    // The answer ends in a slash although TMPDIR was set without one.
    const std::u16string expected = wide("") + u"/";
    EXPECT_EQ(osGetTempPath(kMaxPath, temp.data()), expected.size());
    EXPECT_EQ(std::u16string(temp.data()), expected);
    EXPECT_EQ(osGetTempPath(3, temp.data()), expected.size() + 1);
    // A variable that was not set before is removed again instead of being left empty, so later
    // tests see the same environment.
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }

    // gethostname need not terminate a name that it cuts. The zero fill and the byte held back
    // keep the text terminated in either case.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::u16string hostName = utf8ToUtf16(host);
    std::vector<char16_t> name(hostName.size() + 1);
    // The size goes in as the capacity and comes out as the length without the terminator. If the
    // buffer is one unit short, the call fails and the size becomes the capacity needed.
    uint32_t size = static_cast<uint32_t>(name.size());
    EXPECT_TRUE(osGetComputerName(name.data(), &size));
    EXPECT_EQ(size, hostName.size());
    EXPECT_EQ(std::u16string(name.data()), hostName);
    size = static_cast<uint32_t>(hostName.size());
    EXPECT_FALSE(osGetComputerName(name.data(), &size));
    EXPECT_EQ(size, hostName.size() + 1);
}

TEST_F(OsFiles, TempFileNamesAreMadeOrFoundAndCreated) {
    char16_t name[kMaxPath];
    struct Case {
        const char16_t* prefix;
        uint32_t unique;
        std::u16string tail;
    };
    // Only the low 16 bits of the number are used, so 0x1ABCD gives "ABCD", in capitals and
    // without padding. The prefix is cut to three letters, and a null prefix adds nothing.
    const Case cases[] = {
        {u"zel", 0x1ABCD, u"/zelABCD.TMP"},
        {u"longer", 0x2A, u"/lon2A.TMP"},
        {nullptr, 7, u"/7.TMP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(osGetTempFileName(wide("").c_str(), c.prefix, c.unique, name), c.unique & 0xFFFF);
        EXPECT_EQ(std::u16string(name), wide("") + c.tail);
        EXPECT_FALSE(fs::exists(utf16ToUtf8(name)));   // only made
    }
    const std::u16string withSlash = wide("") + u"/";
    // Number 0 asks the member to find a free number itself and to create the file, so the answer
    // is the number it chose.
    const uint32_t first = osGetTempFileName(withSlash.c_str(), u"zel", 0, name);
    ASSERT_NE(first, 0u);
    const std::u16string firstName = name;
    // The folder was passed with its slash, and the match shows that no second one was added.
    EXPECT_EQ(firstName.rfind(withSlash + u"zel", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(utf16ToUtf8(firstName)));
    const uint32_t second = osGetTempFileName(wide("").c_str(), u"zel", 0, name);
    // The first file still exists, so its number is taken and the second call has to find another.
    EXPECT_NE(second, first);
    EXPECT_NE(std::u16string(name), firstName);
    EXPECT_TRUE(fs::is_regular_file(utf16ToUtf8(name)));
    EXPECT_EQ(osGetTempFileName(wide("no/such").c_str(), u"zel", 0, name), 0u);
    // A folder of kMaxPath units leaves no room for a name in the buffer, so the answer is 0.
    const std::u16string tooLong(kMaxPath, u'a');
    EXPECT_EQ(osGetTempFileName(tooLong.c_str(), u"zel", 5, name), 0u);
}

TEST_F(OsFiles, GetcwdFillsOrAllocatesItsBuffer) {
    // The working folder belongs to the whole process. It is put back at the end, before the
    // fixture removes the folder the test works in.
    const fs::path before = fs::current_path();
    fs::create_directory(root / "\xc3\xa9");
    fs::current_path(root / "\xc3\xa9");
    // The system reports the working folder with links resolved, so the expected path has to be
    // resolved too in case the temp folder is reached through one.
    const std::u16string expected = utf8ToUtf16(fs::canonical(root / "\xc3\xa9").string());
    std::vector<char16_t> buffer(expected.size() + 1);
    EXPECT_EQ(osGetcwd(buffer.data(), static_cast<int32_t>(buffer.size())), buffer.data());
    EXPECT_EQ(std::u16string(buffer.data()), expected);
    // The buffer is given as one unit short, just the terminator, and the call fails with ERANGE.
    EXPECT_EQ(osGetcwd(buffer.data(), static_cast<int32_t>(expected.size())), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // Without a buffer the member allocates one, and the caller owns it and frees it.
    char16_t* made = osGetcwd(nullptr, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made), expected);
    std::free(made);
    fs::current_path(before);
}

TEST_F(OsFiles, VolumeInformationNamesTheMountType) {
    char16_t type[32];
    char16_t label[32];
    uint32_t serial = 0;
    uint32_t longest = 0;
    uint32_t flags = 0;
    // The proc file system has a fixed type name on Linux, which gives a known answer whatever
    // disk holds the temp folder.
    ASSERT_TRUE(osGetVolumeInformation(u"/proc", label, 32, &serial, &longest, &flags, type, 32));
    EXPECT_EQ(std::u16string(type), u"proc");
    EXPECT_EQ(label[0], 0);
    EXPECT_NE(flags & kVolumeCaseSensitiveSearch, 0u);

    struct statvfs facts {};
    // The system's own figures serve as the reference, because the temp folder may lie on
    // different file systems. The serial number is the file system id cut to 32 bits.
    ASSERT_EQ(::statvfs(root.c_str(), &facts), 0);
    // The label and the flags are not wanted here, and null is accepted for both.
    ASSERT_TRUE(osGetVolumeInformation(wide("").c_str(), nullptr, 0, &serial, &longest, nullptr, type, 32));
    EXPECT_NE(type[0], 0);
    EXPECT_EQ(longest, facts.f_namemax);
    EXPECT_EQ(serial, static_cast<uint32_t>(facts.f_fsid));
    const uint32_t length = static_cast<uint32_t>(std::u16string(type).size());
    // The capacity is the length without the terminator, and that one missing unit makes the whole
    // call fail.
    EXPECT_FALSE(osGetVolumeInformation(wide("").c_str(), nullptr, 0, nullptr, nullptr, nullptr, type, length));
    EXPECT_FALSE(osGetVolumeInformation(wide("absent").c_str(), nullptr, 0, nullptr, nullptr, nullptr, type, 32));
}

TEST(OsModules, ModuleNamesAndHandlesOfTheProgramAndItsLibraries) {
    std::vector<char16_t> buffer(4096);
    const uint32_t length = osGetModuleFileName(nullptr, buffer.data(), 4096);
    const std::u16string program(buffer.data());
    // The link /proc/self/exe names the running program independently of the member.
    EXPECT_EQ(program, utf8ToUtf16(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(length, program.size());
    // Cut to the capacity, terminated, answering the capacity.
    EXPECT_EQ(osGetModuleFileName(nullptr, buffer.data(), 5), 5u);
    // Of the 5 units one is the terminator, so 4 letters remain although the answer is 5. An
    // answer equal to the capacity is the sign of a cut.
    EXPECT_EQ(std::u16string(buffer.data()), program.substr(0, 4));

    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&cos), &info), 0);
    const std::string libm = info.dli_fname;
    void* library = osLoadLibrary(utf8ToUtf16(libm).c_str());
    ASSERT_NE(library, nullptr);
    osGetModuleFileName(library, buffer.data(), 4096);
    // The loader and the member may name the same file through different links, so both paths are
    // resolved before comparing.
    EXPECT_EQ(fs::canonical(utf16ToUtf8(buffer.data())), fs::canonical(libm));

    const std::string fileName = libm.substr(libm.rfind('/') + 1);
    // A loaded library is found by its file name or by its full path, and both give the handle
    // that loading it gave.
    EXPECT_EQ(osGetModuleHandle(utf8ToUtf16(fileName).c_str()), library);
    EXPECT_EQ(osGetModuleHandle(utf8ToUtf16(libm).c_str()), library);
    EXPECT_NE(osGetModuleHandle(nullptr), nullptr);
    const std::u16string programName = program.substr(program.rfind(u'/') + 1);
    // The program's own file name leads to the same handle as null.
    EXPECT_EQ(osGetModuleHandle(programName.c_str()), osGetModuleHandle(nullptr));
    // The lookup covers loaded modules only, so a name that was never loaded gives null. A
    // relative path does as well, even for a library that is loaded.
    EXPECT_EQ(osGetModuleHandle(u"libnever-loaded-here.so"), nullptr);
    EXPECT_EQ(osGetModuleHandle(u"./libm.so.6"), nullptr);
    dlclose(library);

    // The handle starts at 7 so that the 0 afterwards must have been written by the call, which
    // happens even though the library has no version information.
    uint32_t handle = 7;
    EXPECT_EQ(osGetFileVersionInfoSize(utf8ToUtf16(libm).c_str(), &handle), 0u);
    EXPECT_EQ(handle, 0u);
}

}  // namespace
