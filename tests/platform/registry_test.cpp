// The file-backed registry: keys and names without case, typed values through
// the file, atomic writes, damaged and unreadable files, handles and threads.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test gets an unloaded registry and no files from earlier tests. The helpers build typed
// values and reach the hive files directly, so a test can compare what the calls report with what
// is on disk.
class Registry : public ::testing::Test {
protected:
    // Two tests also call this themselves inside a loop, to give each damaged file a fresh start.
    void SetUp() override {
        resetRegistry();
        // Removes the whole folder, with any temporary and set-aside files in it, so the first
        // damaged file of a test gets number 1. Whatever else lies in that folder goes too, so the
        // path must lead to one kept for tests.
        fs::remove_all(fs::path(registryFilePath(RegistryHive::CurrentUser)).parent_path());
    }
    void TearDown() override {
        // An observer may refer to locals of the test body, which are gone by now, so it must not
        // stay installed.
        setRegistrySetValueObserver(nullptr);
        resetRegistry();
    }

    static std::string userFile() { return registryFilePath(RegistryHive::CurrentUser); }
    static std::string machineFile() { return registryFilePath(RegistryHive::LocalMachine); }

    static std::string readText(const std::string& path) {
        const std::vector<uint8_t> bytes = readFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    static void writeText(const std::string& path, const std::string& text) {
        // SetUp has removed this folder, so it has to be made again before a file can be put there
        // by hand.
        fs::create_directories(fs::path(path).parent_path());
        writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }

    static RegistryKey create(RegistryHive hive, std::u16string_view path) {
        RegistryKey key = 0;
        // A parent of 0 makes the path start at the top of the hive. EXPECT is used because ASSERT
        // only works in functions returning void; after a failure the test goes on with whatever
        // handle it got.
        EXPECT_EQ(registryCreateKey(hive, 0, path, RegistryAccess::ReadWrite, &key, nullptr), kRegistryOk);
        return key;
    }
    static RegistryValue dword(uint32_t number) {
        RegistryValue value;
        value.type = RegistryType::Dword;
        value.dword = number;
        return value;
    }
    static RegistryValue text(std::u16string_view content) {
        RegistryValue value;
        value.type = RegistryType::String;
        value.text = std::u16string(content);
        return value;
    }
};

TEST_F(Registry, KeysAndValueNamesMatchWithoutCaseAndKeepTheCaseTheyWereMadeWith) {
    const RegistryKey made = create(RegistryHive::CurrentUser, u"SOFTWARE\\VanTrel\\Kit");
    ASSERT_EQ(registrySetValue(made, u"Auto Save", dword(5)), kRegistryOk);
    // The second spelling finds the existing value and replaces its data, 5 by 7, without renaming
    // it or adding another.
    ASSERT_EQ(registrySetValue(made, u"AUTO SAVE", dword(7)), kRegistryOk);

    RegistryKey opened = 0;
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"software\\VANTREL\\kit", RegistryAccess::Read,
                              &opened),
              kRegistryOk);
    RegistryValue value;
    ASSERT_EQ(registryQueryValue(opened, u"auto save", &value), kRegistryOk);
    EXPECT_EQ(value.dword, 7u);
    // Starts as true so that the check below proves the call wrote false.
    bool created = true;
    RegistryKey again = 0;
    ASSERT_EQ(registryCreateKey(RegistryHive::CurrentUser, 0, u"Software\\vanTrel", RegistryAccess::Read,
                                &again, &created),
              kRegistryOk);
    EXPECT_FALSE(created);
    registryCloseKey(again);
    registryCloseKey(opened);
    // The last open handle of the hive; closing it writes the file that is parsed next.
    registryCloseKey(made);

    const auto json = nlohmann::json::parse(readText(userFile()));
    // JSON member names are compared with case, so this path is only found if the file kept the
    // spelling the keys were created with, not that of the later calls.
    const auto& kit = json["root"]["keys"]["SOFTWARE"]["keys"]["VanTrel"]["keys"]["Kit"];
    ASSERT_TRUE(kit["values"].contains("Auto Save"));
    // One entry shows that the two spellings did not end up side by side.
    EXPECT_EQ(kit["values"].size(), 1u);
    EXPECT_EQ(kit["values"]["Auto Save"]["data"], 7);
}

TEST_F(Registry, ValuesKeepTheirTypesThroughTheFile) {
    struct Case {
        const char* name;
        RegistryValue value;
        const char* typeInFile;
    };
    RegistryValue binary;
    binary.type = RegistryType::Binary;
    binary.bytes = {0x00, 0xff, 0x10, 0x7f};
    RegistryValue emptyBinary;
    emptyBinary.type = RegistryType::Binary;
    const Case cases[] = {
        {"plain text", text(u"Piano"), "REG_SZ"},
        {"text beyond Latin-1 with a surrogate pair", text(u"Zel \u4f5c \U0001F3B5 \u00e9"), "REG_SZ"},
        {"empty text", text(u""), "REG_SZ"},
        {"dword -1", dword(0xffffffffu), "REG_DWORD"},
        {"dword 0", dword(0), "REG_DWORD"},
        {"binary", binary, "REG_BINARY"},
        {"empty binary", emptyBinary, "REG_BINARY"},
    };
    const RegistryKey key = create(RegistryHive::CurrentUser, u"SOFTWARE\\Types");
    // The case's description also serves as the value's name, both here and when the value is
    // looked up again.
    for (const Case& c : cases) {
        ASSERT_EQ(registrySetValue(key, utf8ToUtf16(c.name), c.value), kRegistryOk);
    }
    // The file exists only after this close, so it must come before the parse.
    registryCloseKey(key);
    const auto json = nlohmann::json::parse(readText(userFile()));
    // Drops what is in memory, so the values compared below have come from the file.
    resetRegistry();

    RegistryKey reopened = 0;
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\Types", RegistryAccess::Read, &reopened),
              kRegistryOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryValue read;
        ASSERT_EQ(registryQueryValue(reopened, utf8ToUtf16(c.name), &read), kRegistryOk);
        // All fields are compared, not just the one the type uses, so the others must come back
        // with their defaults: a dword read from the file must leave text and bytes empty.
        EXPECT_EQ(read.type, c.value.type);
        EXPECT_EQ(read.text, c.value.text);
        EXPECT_EQ(read.dword, c.value.dword);
        EXPECT_EQ(read.bytes, c.value.bytes);
        EXPECT_EQ(json["root"]["keys"]["SOFTWARE"]["keys"]["Types"]["values"][c.name]["type"], c.typeInFile);
    }
    registryCloseKey(reopened);
}

TEST_F(Registry, AHandWrittenNegativeDwordAndUpperCaseHexAreRead) {
    // A dword may be written as a negative number. -78 is kept as its 32-bit pattern, 4294967218,
    // and the cast below turns that back into -78. The binary data mixes upper and lower case hex
    // digits.
    writeText(userFile(), R"({"format": "Zelt registry", "version": 1, "root": {"keys": {"SOFTWARE": {
        "values": {"n": {"type": "REG_DWORD", "data": -78}, "b": {"type": "REG_BINARY", "data": "FF0a"}}}}}})");
    RegistryKey key = 0;
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::Read, &key), kRegistryOk);
    RegistryValue value;
    ASSERT_EQ(registryQueryValue(key, u"n", &value), kRegistryOk);
    EXPECT_EQ(static_cast<int32_t>(value.dword), -78);
    ASSERT_EQ(registryQueryValue(key, u"b", &value), kRegistryOk);
    EXPECT_EQ(value.bytes, (std::vector<uint8_t>{0xff, 0x0a}));
    EXPECT_EQ(registryTakeLoadProblem(RegistryHive::CurrentUser), "");
    registryCloseKey(key);
}

TEST_F(Registry, OpeningAMissingKeyFailsAndCreatingTellsWhetherTheKeyWasMade) {
    RegistryKey key = 0;
    EXPECT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\Nowhere", RegistryAccess::Read, &key),
              kRegistryNotFound);
    // A failed open leaves no handle in the output.
    EXPECT_EQ(key, 0u);

    bool created = false;
    // Neither A nor B exists yet, so one call makes both levels of the path.
    ASSERT_EQ(registryCreateKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\A\\B", RegistryAccess::ReadWrite, &key,
                                &created),
              kRegistryOk);
    EXPECT_TRUE(created);
    RegistryKey child = 0;
    ASSERT_EQ(registryCreateKey(RegistryHive::CurrentUser, key, u"", RegistryAccess::Read, &child, &created),
              kRegistryOk);
    EXPECT_FALSE(created);
    RegistryValue value;
    EXPECT_EQ(registryQueryValue(child, u"missing", &value), kRegistryNotFound);
    registryCloseKey(child);
    registryCloseKey(key);
}

TEST_F(Registry, EveryFreshHiveHasTheSoftwareKey) {
    // The key is opened, not created, which shows that a hive without a file already contains it.
    for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        RegistryKey key = 0;
        ASSERT_EQ(registryOpenKey(hive, 0, u"SOFTWARE", RegistryAccess::Read, &key), kRegistryOk);
        registryCloseKey(key);
    }
    EXPECT_FALSE(fs::exists(userFile()));   // nothing changed, nothing written
}

TEST_F(Registry, RefusalsGiveTheirResultCodes) {
    const RegistryKey key = create(RegistryHive::CurrentUser, u"SOFTWARE\\Refusals");
    RegistryKey readOnly = 0;
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, key, u"", RegistryAccess::Read, &readOnly), kRegistryOk);
    RegistryKey out = 0;
    // Access belongs to the handle, not the key: the same key is open for writing through the
    // other handle at this moment.
    EXPECT_EQ(registrySetValue(readOnly, u"x", dword(1)), kRegistryAccessDenied);
    // After C++ escaping the path holds two backslashes in a row, which leaves an empty name
    // between them. The next path begins with a backslash, which leaves one at the front. Both are
    // refused.
    EXPECT_EQ(registryCreateKey(RegistryHive::CurrentUser, key, u"a\\\\b", RegistryAccess::Read, &out, nullptr),
              kRegistryInvalidParameter);
    EXPECT_EQ(registryCreateKey(RegistryHive::CurrentUser, key, u"\\a", RegistryAccess::Read, &out, nullptr),
              kRegistryInvalidParameter);
    // A number no open key has here, used to show that each call checks its handle.
    EXPECT_EQ(registryOpenKey(RegistryHive::CurrentUser, 999999, u"a", RegistryAccess::Read, &out),
              kRegistryInvalidHandle);
    EXPECT_EQ(registryCloseKey(999999), kRegistryInvalidHandle);
    EXPECT_EQ(registrySetValue(999999, u"x", dword(1)), kRegistryInvalidHandle);
    registryCloseKey(readOnly);
    registryCloseKey(key);
    EXPECT_EQ(registryCloseKey(key), kRegistryInvalidHandle);   // already closed
}

TEST_F(Registry, ClosingTheLastOpenKeyOfAHiveWritesIt) {
    const RegistryKey outer = create(RegistryHive::CurrentUser, u"SOFTWARE");
    const RegistryKey inner = create(RegistryHive::CurrentUser, u"SOFTWARE\\Inner");
    ASSERT_EQ(registrySetValue(inner, u"v", dword(3)), kRegistryOk);
    registryCloseKey(inner);
    // Closing the handle that made the change is not enough; the write waits until the hive has no
    // open key left.
    EXPECT_FALSE(fs::exists(userFile()));   // outer is still open
    // Nothing was set through this handle, yet closing it writes the value set through the inner
    // one: the pending change belongs to the hive.
    EXPECT_EQ(registryCloseKey(outer), kRegistryOk);
    ASSERT_TRUE(fs::exists(userFile()));
    // The content goes through this temporary file first, and none may be left after a successful
    // write.
    EXPECT_FALSE(fs::exists(userFile() + ".tmp"));
    EXPECT_FALSE(fs::exists(machineFile()));   // the other hive had no change
}

TEST_F(Registry, TheMachineHiveHasAFileOfItsOwn) {
    const RegistryKey key = create(RegistryHive::LocalMachine, u"SOFTWARE\\VanTrel\\VanTrel\\Kit\\DataPath");
    ASSERT_EQ(registrySetValue(key, u"ResourcePath", text(u"/opt/zelt/")), kRegistryOk);
    registryCloseKey(key);
    EXPECT_TRUE(fs::exists(machineFile()));
    EXPECT_FALSE(fs::exists(userFile()));
    RegistryKey user = 0;
    // The same path exists in the machine hive, so finding it here would mean that the hives share
    // their keys.
    EXPECT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\VanTrel", RegistryAccess::Read, &user),
              kRegistryNotFound);
}

TEST_F(Registry, AFailedWriteLeavesTheOldFileAndKeepsTheChangePending) {
    RegistryKey key = create(RegistryHive::CurrentUser, u"SOFTWARE");
    ASSERT_EQ(registrySetValue(key, u"v", dword(1)), kRegistryOk);
    registryCloseKey(key);
    const std::string before = readText(userFile());

    // A folder where the temporary file must go makes the write fail.
    fs::create_directories(userFile() + ".tmp");
    key = create(RegistryHive::CurrentUser, u"SOFTWARE");
    ASSERT_EQ(registrySetValue(key, u"v", dword(2)), kRegistryOk);
    // The close is where the write happens, so it is also where the failure is reported.
    EXPECT_EQ(registryCloseKey(key), kRegistryBadFile);
    std::string failure;
    // No key is open any more and the obstacle is still there, so the flush tries the pending
    // change again and fails again, this time with a message that names the file.
    EXPECT_FALSE(registryFlush(&failure));
    EXPECT_NE(failure.find(userFile()), std::string::npos) << failure;
    EXPECT_EQ(readText(userFile()), before);

    fs::remove_all(userFile() + ".tmp");
    // With the obstacle gone the flush succeeds without the value being set again, so the 2 was
    // kept in memory through both failures.
    ASSERT_TRUE(registryFlush());
    const auto json = nlohmann::json::parse(readText(userFile()));
    EXPECT_EQ(json["root"]["keys"]["SOFTWARE"]["values"]["v"]["data"], 2);
}

TEST_F(Registry, ADamagedFileIsKeptAsideTheHiveStartsEmptyAndItIsReportedOnce) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The outer object is left open: each case adds the root object and the closing brace.
    const std::string head = R"({"format": "Zelt registry", "version": 1, "root": )";
    // The cases fail at different stages: JSON syntax, the header fields, then the keys and
    // values. 4294967296 is one more than a dword can hold. The huge exponent is valid JSON
    // syntax, but nlohmann::json reports it as out of range and not as a parse error.
    const Case cases[] = {
        {"not JSON", "{\"format\": \"Zelt reg"},
        {"empty file", ""},
        {"a JSON array", "[1, 2]"},
        {"another program's JSON", R"({"format": "other", "version": 1, "root": {}})"},
        {"a newer version", R"({"format": "Zelt registry", "version": 2, "root": {}})"},
        {"a value of unknown type", head + R"({"values": {"v": {"type": "REG_QWORD", "data": 1}}}})"},
        {"a dword out of range", head + R"({"values": {"v": {"type": "REG_DWORD", "data": 4294967296}}}})"},
        {"odd hex digits", head + R"({"values": {"v": {"type": "REG_BINARY", "data": "abc"}}}})"},
        {"two keys differing only in case", head + R"({"keys": {"Kit": {}, "KIT": {}}}})"},
        {"a backslash in a key name", head + R"({"keys": {"a\\b": {}}}})"},
        {"a number too large for JSON", "3E53351553"},
        {"a format that is not a text", R"({"format": 1, "version": 1, "root": {}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the hive would still be loaded from the case before, and its set-aside file
        // would already have the number 1.
        SetUp();
        writeText(userFile(), c.content);
        RegistryKey key = 0;
        // The first open loads the hive and so meets the damaged file. It succeeds because a hive
        // that starts empty still has this key.
        ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::ReadWrite, &key),
                  kRegistryOk);
        EXPECT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\Kit", RegistryAccess::Read, &key),
                  kRegistryNotFound);
        EXPECT_EQ(readText(userFile() + ".damaged-1"), c.content);
        // The damaged file was moved, not copied, and no new one appears until a change is
        // written.
        EXPECT_FALSE(fs::exists(userFile()));
        const std::string problem = registryTakeLoadProblem(RegistryHive::CurrentUser);
        EXPECT_NE(problem.find(userFile() + ".damaged-1"), std::string::npos) << problem;
        // Taking the report clears it, so a second call has nothing to tell.
        EXPECT_EQ(registryTakeLoadProblem(RegistryHive::CurrentUser), "");
    }
}

TEST_F(Registry, AFileCutAtAnyOffsetIsKeptAsideWhole) {
    RegistryKey key = create(RegistryHive::CurrentUser, u"SOFTWARE\\VanTrel\\Kit");
    RegistryValue block;
    block.type = RegistryType::Binary;
    block.bytes = {1, 2, 3};
    ASSERT_EQ(registrySetValue(key, u"Text", text(u"caf\u00e9 \u4f5c")), kRegistryOk);
    ASSERT_EQ(registrySetValue(key, u"Number", dword(200)), kRegistryOk);
    ASSERT_EQ(registrySetValue(key, u"Block", block), kRegistryOk);
    registryCloseKey(key);
    // Read before the loop, whose SetUp calls delete the file.
    const std::string whole = readText(userFile());

    // Runs from the empty file at 0 to the file short of its last byte. Each of these beginnings
    // must be recognised as damaged and not loaded in part.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        // The trailing line feed is the only byte a file can lose and stay whole.
        if (cut == whole.size() - 1 && whole.back() == '\n') {
            // Without its line feed the JSON is still complete and would load normally.
            continue;
        }
        SCOPED_TRACE(cut);
        SetUp();
        writeText(userFile(), whole.substr(0, cut));
        // Opening for reading is enough to load the hive and set the file aside.
        ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::Read, &key), kRegistryOk);
        registryCloseKey(key);
        // ASSERT stops at the first offset that goes wrong, where EXPECT could repeat the same
        // failure for hundreds of cuts.
        ASSERT_EQ(readText(userFile() + ".damaged-1"), whole.substr(0, cut));
        ASSERT_NE(registryTakeLoadProblem(RegistryHive::CurrentUser), "");
    }
}

TEST_F(Registry, ASecondDamagedFileTakesTheNextFreeNumber) {
    // Occupies number 1 beforehand; it must keep its content while the new damaged file goes to
    // number 2.
    writeText(userFile() + ".damaged-1", "older");
    writeText(userFile(), "{");
    RegistryKey key = 0;
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::ReadWrite, &key),
              kRegistryOk);
    EXPECT_EQ(readText(userFile() + ".damaged-1"), "older");
    EXPECT_EQ(readText(userFile() + ".damaged-2"), "{");
    // Setting the file aside leaves the hive writable, unlike a file that cannot be read.
    ASSERT_EQ(registrySetValue(key, u"v", dword(1)), kRegistryOk);
    EXPECT_EQ(registryCloseKey(key), kRegistryOk);   // a new file is started
    EXPECT_TRUE(fs::exists(userFile()));
}

TEST_F(Registry, AnUnreadableFileIsNeverWrittenOverAndTheHiveIsReadOnly) {
    // A folder in the file's place cannot be read, nor is it damaged data to move.
    fs::create_directories(userFile());
    RegistryKey key = 0;
    EXPECT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::ReadWrite, &key),
              kRegistryAccessDenied);
    // Asks only for reading, but the key would have to be made, and that is a change to the hive.
    EXPECT_EQ(registryCreateKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\New", RegistryAccess::Read, &key,
                                nullptr),
              kRegistryAccessDenied);
    // Reading still works and finds the key of an empty hive, so callers can go on with their
    // defaults.
    ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE", RegistryAccess::Read, &key), kRegistryOk);
    registryCloseKey(key);
    EXPECT_NE(registryTakeLoadProblem(RegistryHive::CurrentUser).find("could not be read"), std::string::npos);
    // The folder is still in place, so it was neither replaced nor moved aside like a damaged
    // file.
    EXPECT_TRUE(fs::is_directory(userFile()));
    // The refused calls left no change pending, so there is nothing to write and the flush
    // succeeds.
    EXPECT_TRUE(registryFlush());
}

TEST_F(Registry, TheObserverSeesEverySetInOrder) {
    std::vector<std::u16string> names;
    // The name is copied into a string because the view need not outlive the call.
    setRegistrySetValueObserver([&names](std::u16string_view name) { names.emplace_back(name); });
    const RegistryKey key = create(RegistryHive::CurrentUser, u"SOFTWARE");
    ASSERT_EQ(registrySetValue(key, u"b", dword(1)), kRegistryOk);
    ASSERT_EQ(registrySetValue(key, u"a", dword(1)), kRegistryOk);
    ASSERT_EQ(registrySetValue(key, u"b", dword(2)), kRegistryOk);
    registryCloseKey(key);
    // One entry per set, with the repeated name kept. Creating the key is not reported.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"b", u"a", u"b"}));
}

TEST_F(Registry, ThreadsSettingValuesAtOnceLoseNone) {
    constexpr int kThreads = 4;
    constexpr int kValuesPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            RegistryKey key = 0;
            // Each thread has a key of its own, but all of them share the hive, its SOFTWARE key
            // and its file.
            const std::u16string path = u"SOFTWARE\\Thread" + utf8ToUtf16(std::to_string(t));
            // A thread that gets no key just ends; its missing key then fails the open in the
            // check below.
            if (registryCreateKey(RegistryHive::CurrentUser, 0, path, RegistryAccess::ReadWrite, &key, nullptr) !=
                kRegistryOk) {
                return;
            }
            for (int i = 0; i < kValuesPerThread; ++i) {
                (void)registrySetValue(key, utf8ToUtf16(std::to_string(i)), dword(static_cast<uint32_t>(i)));
            }
            // This can be the hive's last open key while another thread has yet to open its own,
            // so the file may be written more than once, and a later write must still contain the
            // earlier values.
            registryCloseKey(key);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Done after the joins, so that the 4 times 200 values are read back from the file and not
    // from memory.
    resetRegistry();
    for (int t = 0; t < kThreads; ++t) {
        RegistryKey key = 0;
        ASSERT_EQ(registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\Thread" + utf8ToUtf16(std::to_string(t)),
                                  RegistryAccess::Read, &key),
                  kRegistryOk);
        for (int i = 0; i < kValuesPerThread; ++i) {
            RegistryValue value;
            ASSERT_EQ(registryQueryValue(key, utf8ToUtf16(std::to_string(i)), &value), kRegistryOk);
            EXPECT_EQ(value.dword, static_cast<uint32_t>(i));
        }
        registryCloseKey(key);
    }
}

}  // namespace
