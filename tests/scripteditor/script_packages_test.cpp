// ".zelscript" packages: the bytes an export writes, what it leaves out,
// versions at start-up and when the user opens one, and hostile packages
// that must change nothing outside their target and keep the old script.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor_test_support.h"

namespace fs = std::filesystem;

namespace {

// Package bytes made by hand from the format: strings UTF-16LE + 0, numbers
// little-endian.
struct Bytes {
    // The package built so far. The methods append to it and return the object, so calls can be
    // chained in the order the bytes appear in the file.
    std::string data;
    // Low byte first: 0x0102 is written as 02 01.
    Bytes& u16(uint16_t v) {
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    // The cast drops the upper half, and the low half goes first, so the four bytes also run from
    // lowest to highest.
    Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    // Copies the bit pattern rather than converting the value: 2.0f is 0x40000000 and is written
    // as 00 00 00 40.
    Bytes& f32(float f) {
        uint32_t v = 0;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    // There is no length in front, so the closing 0 is what tells a reader where the string ends.
    Bytes& str(const std::u16string& s) {
        for (const char16_t c : s) {
            u16(c);
        }
        return u16(0);
    }
    Bytes& raw(const std::string& s) {
        data += s;
        return *this;
    }
    // The size comes before the name and counts just the content bytes. A size of 0 in this place
    // ends the list, which is why complete packages finish with u32(0).
    Bytes& entry(const std::u16string& name, const std::string& content) {
        return u32(static_cast<uint32_t>(content.size())).str(name).raw(content);
    }
    // The bytes run marker, format, interface version, script version, name. The parameters have
    // another order, so that the ones rarely changed can be left out.
    Bytes& header(const std::u16string& name, const std::u16string& version = u"1.0", uint16_t format = 1,
                  float api = 2.0f) {
        return str(u"Vantrelix ZelScript").u16(format).f32(api).str(version).str(name);
    }
};

// A missing file gives an empty string instead of an error, so a comparison with expected content
// fails on it.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes can be read
    // back straight afterwards.
    std::ofstream(path, std::ios::binary) << content;
}

// Every file under folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are listed too, marked "<dir>", so an empty folder left behind also shows up as
        // a difference.
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? readFile(entry.path()) : "<dir>";
    }
    return files;
}

// Keeps its packages in a work folder beside the scripts folder and removes that folder after each
// test.
class ScriptPackages : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        mWork = fs::path(scriptsFolder()).parent_path() / "package work";
        // Removed first as well, in case a run that was cut short left files there.
        fs::remove_all(mWork);
        fs::create_directories(mWork);
        freshUiHost();
    }
    void TearDown() override {
        fs::remove_all(mWork);
        ScriptManagerTest::TearDown();
    }
    // name is just the file's name. The script's name comes from the header inside bytes, and the
    // two may differ.
    fs::path package(const std::string& name, const Bytes& bytes) {
        const fs::path path = mWork / (name + ".zelscript");
        writeFile(path, bytes.data);
        return path;
    }
    // quiet true stands for the install at start-up, false for a package the user opens.
    static bool import(const fs::path& path, bool quiet) {
        return importScriptPackage(utf8ToUtf16(path.string()).c_str(), quiet);
    }
    static std::string installed(const std::string& name, const std::string& file = "run.py") {
        return readFile(fs::path(scriptsFolder()) / name / file);
    }
    fs::path mWork;
};

// The version of an installed script is read from the docstring of its run.py, so these three
// texts differ in nothing else.
const std::string kRunV10 = "\"\"\"\nVersion: 1.0\n\"\"\"\ndef zelscript():\n    pass\n";
const std::string kRunV11 = "\"\"\"\nVersion: 1.1\n\"\"\"\ndef zelscript():\n    pass\n";
const std::string kRunV12 = "\"\"\"\nVersion: 1.2\n\"\"\"\ndef zelscript():\n    pass\n";

}  // namespace

// The first run of digits counts, with one fraction at most: "v1.2.3" gives 1.2. The result is a
// plain decimal, so "1.10" equals 1.1 and ranks below 1.2. A point before the first digit is
// skipped, so "v.5" gives 5, and text without digits gives 0.
TEST(VersionNumbers, TheFirstNumberOfTheText) {
    struct Case {
        const char16_t* text;
        float value;
    };
    const Case kCases[] = {{u"v1.2.3", 1.2f}, {u"1.10", 1.1f}, {u"2", 2.0f}, {u"beta", 0.0f},
                           {u"", 0.0f},       {u"v.5", 5.0f},  {u"3.", 3.0f}};
    for (const Case& c : kCases) {
        EXPECT_FLOAT_EQ(parseVersionNumber(c.text), c.value) << utf16ToUtf8(c.text);
    }
}

TEST_F(ScriptPackages, ExportWritesTheFormatsBytesWithoutSettingsOrSubFolders) {
    writeScript("Packed", kRunV12);
    const fs::path folder = fs::path(scriptsFolder()) / "Packed";
    // This file and the cache folder below must not appear in the package. helper.py and notes.txt
    // must.
    writeFile(folder / "settings.json", "{}");
    writeFile(folder / "__pycache__" / "run.cpython.pyc", "cache");
    writeFile(folder / "helper.py", "x = 1\n");
    writeFile(folder / "notes.txt", "n");
    loadScriptStore(true, nullptr, nullptr);
    const fs::path out = mWork / "Packed.zelscript";
    ASSERT_TRUE(exportScriptPackage(utf8ToUtf16(out.string()).c_str(), static_cast<int32_t>(script("Packed")->id)));
    // The comparison is byte for byte, so the entries have to be in this order, sorted by name.
    // The header's 1.2 comes from the docstring in run.py.
    const Bytes expected = Bytes()
                               .header(u"Packed", u"1.2")
                               .entry(u"helper.py", "x = 1\n")
                               .entry(u"notes.txt", "n")
                               .entry(u"run.py", kRunV12)
                               .u32(0);
    EXPECT_EQ(readFile(out), expected.data);
    // The package is written under this temporary name first, and no such file may stay behind
    // after success.
    EXPECT_FALSE(fs::exists(mWork / "Packed.zelscript.tmp"));

    // Round trip: the files come back under the same name.
    fs::remove_all(folder);
    // Reloaded so that the store forgets the deleted script. The import then meets no installed
    // version and needs no answer from the user.
    loadScriptStore(true, nullptr, nullptr);
    ASSERT_TRUE(import(out, false));
    EXPECT_EQ(installed("Packed"), kRunV12);
    EXPECT_EQ(installed("Packed", "helper.py"), "x = 1\n");
    EXPECT_NE(script("Packed"), nullptr) << "the store was reloaded";
}

TEST_F(ScriptPackages, AFailedExportKeepsTheOlderPackage) {
    writeScript("Kept", kRunV10);
    loadScriptStore(true, nullptr, nullptr);
    const fs::path out = mWork / "Kept.zelscript";
    writeFile(out, "older package");
    // The temporary file cannot be made (a folder holds its name).
    fs::create_directories(mWork / "Kept.zelscript.tmp" / "in the way");
    // The export fails at its temporary file, before it touches the target, so the older package
    // keeps its bytes.
    EXPECT_FALSE(exportScriptPackage(utf8ToUtf16(out.string()).c_str(), static_cast<int32_t>(script("Kept")->id)));
    EXPECT_EQ(readFile(out), "older package");
}

TEST_F(ScriptPackages, VersionsDecideWhatTheStartUpInstalls) {
    struct Case {
        const std::string* installedRun;   // nullptr: not installed
        bool replaced;
        const char* what;
    };
    const Case kCases[] = {
        {nullptr, true, "missing: installed"},
        {&kRunV10, true, "1.0 replaced by 1.1 without a question"},
        {&kRunV11, false, "1.1 kept"},
        {&kRunV12, false, "1.2 kept"},
    };
    // One package of version 1.1 serves all rows; what is installed beforehand is the part that
    // changes.
    const fs::path path = package("Tool", Bytes().header(u"Tool", u"1.1").entry(u"run.py", kRunV11).u32(0));
    for (const Case& c : kCases) {
        // Each row starts from an empty folder, since the package installed by one row would
        // otherwise count as the old version in the next.
        clearScriptsFolder();
        if (c.installedRun != nullptr) {
            writeScript("Tool", *c.installedRun);
        }
        loadScriptStore(true, nullptr, nullptr);
        freshUiHost();
        EXPECT_EQ(import(path, true), c.replaced) << c.what;
        // The null pointer is not followed: the row without an installed script expects a
        // replacement and so compares with kRunV11.
        EXPECT_EQ(installed("Tool"), c.replaced ? kRunV11 : *c.installedRun) << c.what;
        EXPECT_TRUE(freshUiHost().calls().empty()) << c.what << ": quiet";
    }
}

TEST_F(ScriptPackages, FormatAndInterfaceVersions) {
    writeScript("Newer", kRunV10);
    loadScriptStore(true, nullptr, nullptr);
    const auto before = snapshot(scriptsFolder());
    // Version 9 is well above the installed 1.0, so the refusal comes from the format number 2 and
    // not from the version rule.
    EXPECT_FALSE(import(package("Format2", Bytes().header(u"Newer", u"9", 2).entry(u"run.py", "x").u32(0)), false));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"This ZelScript is too new for this version of Zelt"});
    EXPECT_EQ(snapshot(scriptsFolder()), before) << "refused before any change";

    freshUiHost();
    // The format is the known one, but the package asks for interface 2.5 where the program has
    // 2.0. At start-up that is enough to skip it, while the user gets a message and the script is
    // installed all the same.
    const fs::path api = package("Api", Bytes().header(u"Fresh", u"1", 1, 2.5f).entry(u"run.py", kRunV10).u32(0));
    EXPECT_FALSE(import(api, true)) << "quiet: skipped";
    EXPECT_FALSE(fs::exists(fs::path(scriptsFolder()) / "Fresh"));
    EXPECT_TRUE(import(api, false));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("newer ZelScript API (v2.50) than this one (v2.00)"), std::string::npos);
    EXPECT_EQ(installed("Fresh"), kRunV10);
}

TEST_F(ScriptPackages, ReplacingAnInstalledScriptAlwaysAsks) {
    writeScript("Mine", kRunV10);
    loadScriptStore(true, nullptr, nullptr);
    const fs::path path = package("Mine", Bytes().header(u"Mine", u"1.1").entry(u"run.py", kRunV11).u32(0));
    // The package is newer, 1.1 against 1.0, and still the answer decides: No keeps the old
    // run.py, Yes replaces it.
    freshUiHost().queueAnswer(kAnswerNo);
    EXPECT_FALSE(import(path, false));
    EXPECT_EQ(installed("Mine"), kRunV10);
    freshUiHost().queueAnswer(kAnswerYes);
    EXPECT_TRUE(import(path, false));
    EXPECT_EQ(installed("Mine"), kRunV11);
    EXPECT_EQ(script("Mine")->state, kScriptIdle) << "nothing started";
}

// The first rows have a bad script name, the next ones a bad entry name, and the rest are broken
// in their structure. All must be refused as a whole, even where a good entry comes before the
// damage.
TEST_F(ScriptPackages, HostilePackagesChangeNothingOutsideTheTargetAndKeepTheOldScript) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Most rows that name Victim claim version 9, so the installed 1.0 does not protect it by
    // being newer. The row with size 1000000 promises far more bytes than the file holds.
    std::vector<Case> cases = {
        {"name ..", Bytes().header(u"..").entry(u"run.py", "x").u32(0)},
        {"name .", Bytes().header(u".").entry(u"run.py", "x").u32(0)},
        {"name ../x", Bytes().header(u"../x").entry(u"run.py", "x").u32(0)},
        {"name /abs", Bytes().header(u"/abs").entry(u"run.py", "x").u32(0)},
        {"name a/b", Bytes().header(u"a/b").entry(u"run.py", "x").u32(0)},
        {"empty name", Bytes().header(u"").entry(u"run.py", "x").u32(0)},
        {"control character", Bytes().header(u"Victim\n").entry(u"run.py", "x").u32(0)},
        {"entry ../run.py", Bytes().header(u"Victim", u"9").entry(u"../run.py", "evil").u32(0)},
        {"entry /abs", Bytes().header(u"Victim", u"9").entry(u"/tmp/evil.py", "evil").u32(0)},
        {"entry a/b", Bytes().header(u"Victim", u"9").entry(u"sub/run.py", "evil").u32(0)},
        {"entry ..", Bytes().header(u"Victim", u"9").entry(u"..", "evil").u32(0)},
        {"size past the end", Bytes().header(u"Victim", u"9").u32(1000000).str(u"run.py").raw("short")},
        {"cut mid-entry", Bytes().header(u"Victim", u"9").entry(u"run.py", "evil").u32(20).str(u"more.py").raw("abc")},
        {"no end mark", Bytes().header(u"Victim", u"9").entry(u"run.py", "evil")},
        {"name twice", Bytes().header(u"Victim", u"9").entry(u"run.py", "a").entry(u"run.py", "b").u32(0)},
        {"not a package", Bytes().raw("PK\x03\x04 some zip")},
        {"cut header", Bytes().str(u"Vantrelix ZelScript").u16(1)},
    };
    writeScript("Victim", kRunV10);
    loadScriptStore(true, nullptr, nullptr);
    // The ZelScripts folder's parent holds the packages and everything else.
    const fs::path root = fs::path(scriptsFolder()).parent_path();
    for (const Case& c : cases) {
        const fs::path path = package("hostile", c.bytes);
        // Taken after the package has been written, because the package lies under root and would
        // otherwise show up as a change.
        const auto before = snapshot(root);
        HeadlessUiHost& host = freshUiHost();
        host.queueAnswer(kAnswerYes);   // a replace question is answered Yes
        EXPECT_FALSE(import(path, false)) << c.what;
        // Covers the work folder and the scripts folder alike, so a half-unpacked folder or a
        // forgotten temporary file fails the test too.
        EXPECT_EQ(snapshot(root), before) << c.what;
        EXPECT_EQ(installed("Victim"), kRunV10) << c.what;
        // This path is outside root, so the snapshots cannot see it and it needs its own check.
        EXPECT_FALSE(fs::exists("/tmp/evil.py")) << c.what;
    }
}

// The refusal depends on the name in the header, not on the file's name, which is "Tempo" here.
// Neither the higher version 9 nor the queued Yes gets past it.
TEST_F(ScriptPackages, APackageTheUserOpensNeverReplacesAShippedTool) {
    char16_t shipped[kMaxPath];
    ASSERT_TRUE(resourcePath(shipped, u"ZelScripts/Change Tempo.zelscript"));
    ASSERT_TRUE(fs::exists(utf16ToUtf8(shipped))) << "the build packs our tools";
    // An older copy is installed first, so the test can show that its content survives the refused
    // import.
    writeScript("Change Tempo", kRunV10);
    loadScriptStore(true, nullptr, nullptr);
    freshUiHost().queueAnswer(kAnswerYes);
    EXPECT_FALSE(import(package("Tempo", Bytes().header(u"Change Tempo", u"9").entry(u"run.py", "evil").u32(0)),
                        false));
    EXPECT_EQ(installed("Change Tempo"), kRunV10);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"'Change Tempo' is a tool of Zelt and cannot be replaced."});
}
