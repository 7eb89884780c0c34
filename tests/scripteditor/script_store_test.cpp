// The store of ZelScripts: listing the ZelScripts folder, the header fields of
// run.py, ids, look-ups, the lock mark, the main file's write time, icons,
// and the status file's block of running scripts with the start-up restart.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/record_families.h"
#include "document/status_file.h"
#include "scripteditor_test_support.h"

namespace {

// Scripts runScript was asked to start, in order (the editor is told first).
std::vector<std::string> gStarted;
// Textures asked for: path's script folder and device.
std::vector<std::pair<std::string, int32_t>> gTextureLoads;

class ScriptStore : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        gStarted.clear();
        gTextureLoads.clear();
        gScriptEditorHooks.saveScriptFiles = [](ScriptRecord* record) {
            gStarted.push_back(utf16ToUtf8(record->name));
            return true;
        };
    }

    static void load() { loadScriptStore(true, nullptr, nullptr); }

    static std::vector<std::string> storeNames() {
        std::vector<std::string> names;
        for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
            names.push_back(utf16ToUtf8(record->name));
        }
        return names;
    }

    // A header of the given lines between triple quotes, then a body.
    static std::string header(const std::string& lines) {
        return "\"\"\"\n" + lines + "\"\"\"\ndef zelscript():\n    pass\n";
    }

    static std::u16string text(const char16_t* value) { return value != nullptr ? value : u"(none)"; }
};

// Bytes of UTF-16LE units.
std::vector<uint8_t> utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<uint8_t> fileBytes(FILE* file) {
    std::rewind(file);
    std::vector<uint8_t> bytes;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

}  // namespace

TEST_F(ScriptStore, OnlyFoldersWithRunPyAndShortEnoughNamesAreScripts) {
    writeScript("Alpha", "");
    writeScript(std::string(126, 'b'), "");
    writeScript(std::string(127, 'c'), "");
    std::filesystem::create_directories(scriptsFolder() + "/NoMainFile");
    std::ofstream(scriptsFolder() + "/loose.py") << "";
    load();
    std::vector<std::string> names = storeNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", std::string(126, 'b')}));

    // run.py added later: the next listing adds the script with a new id.
    const uint32_t highest = std::max(gScriptList.first->id, gScriptList.last->id);
    writeScript("NoMainFile", "");
    load();
    ASSERT_NE(script("NoMainFile"), nullptr);
    EXPECT_GT(script("NoMainFile")->id, highest);
    EXPECT_EQ(storeNames().size(), 3u);
}

TEST_F(ScriptStore, AFolderDeletedWhileItsScriptRunsIsStoppedAndFreed) {
    writeScript("Keeper", "");
    writeScript("Leaver", "");
    load();
    ScriptRecord* leaver = script("Leaver");
    leaver->state = kScriptRunning;
    gScriptViewController = static_cast<int32_t>(leaver->id);
    static std::vector<std::string> dropped;
    static int32_t noteEditsEnded = 0;
    dropped.clear();
    noteEditsEnded = 0;
    gScriptEditorHooks.dropScriptTreeEntry = [](ScriptRecord* record) { dropped.push_back(utf16ToUtf8(record->name)); };
    gScriptSessionHooks.endNoteEdits = [] { ++noteEditsEnded; };

    std::filesystem::remove_all(scriptsFolder() + "/Leaver");
    load();
    EXPECT_EQ(storeNames(), std::vector<std::string>{"Keeper"});
    EXPECT_EQ(dropped, std::vector<std::string>{"Leaver"});
    EXPECT_EQ(noteEditsEnded, 1);   // the stop gave the view control back
    EXPECT_EQ(gScriptViewController, -1);
}

TEST_F(ScriptStore, HeaderFieldsComeFromTheFirstTripleQuotedText) {
    struct Case {
        const char* name;
        std::string code;
        std::u16string description;
        std::u16string category;
        std::u16string level;
        std::u16string version;
    };
    const Case kCases[] = {
        {"Full",
         header("Description: Doubles every note\nCategory: Tools\nLevel: Beginner\n  \tVersion :\t1.2\n"),
         u"Doubles every note", u"Tools", u"Programming Level: Beginner", u"1.2"},
        {"EmptyCategory", header("Category:  \nDescription: kept\n"), u"kept", u"(none)", u"(none)", u""},
        {"NoQuotes", "# Description: not a header\ndef zelscript():\n    pass\n", u"(none)", u"(none)",
         u"(none)", u""},
        {"LongFields", header("Category: " + std::string(40, 'c') + "\nVersion: " + std::string(40, '9') + "\n"),
         u"(none)", std::u16string(31, u'c'), u"(none)", std::u16string(31, u'9')},
        {"CaseAndCrLf", "\"\"\"\r\ndescription: windows lines\r\nVERSION: 2\r\n\"\"\"\r\n", u"windows lines",
         u"(none)", u"(none)", u"2"},
        // The closing quotes end the header and are no part of the value.
        {"OneLine", "x = 1\n\"\"\"Description: all on one line\"\"\"\nLevel: after the header\n",
         u"all on one line", u"(none)", u"(none)", u""},
        {"StopsAtClosingLine", header("Description: first\n") + "\"\"\"\nCategory: second text\n\"\"\"\n",
         u"first", u"(none)", u"(none)", u""},
    };
    for (const Case& c : kCases) {
        writeScript(c.name, c.code);
    }
    load();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ScriptRecord* record = script(c.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(text(record->description), c.description);
        EXPECT_EQ(text(record->category), c.category);
        EXPECT_EQ(text(record->levelText), c.level);
        EXPECT_EQ(std::u16string(record->version), c.version);
    }
}

TEST_F(ScriptStore, AHeaderShortcutIsKeptOnlyWhenFreeAndNotReserved) {
    // The listing order decides who reads first; sync with an explicit order.
    const char* kScripts[][2] = {
        {"First", "Shortcut: Ctrl+Shift+K\n"},  {"Second", "Shortcut: ctrl+shift+k\n"},
        {"Saver", "Shortcut: Ctrl+S\n"},        {"SaverShifted", "Shortcut: Ctrl+Shift+S\n"},
        {"Italic", "Shortcut: Ctrl+I\n"},       {"Plain", "Shortcut: I\n"},
    };
    char16_t names[std::size(kScripts)][kScriptNameLength] = {};
    for (size_t i = 0; i < std::size(kScripts); ++i) {
        writeScript(kScripts[i][0], header(kScripts[i][1]));
        wideCopy(names[i], kScriptNameLength, utf8ToUtf16(kScripts[i][0]).c_str());
    }
    syncScriptList(names, static_cast<int32_t>(std::size(kScripts)), true, nullptr, nullptr);
    struct Expected {
        const char* name;
        uint32_t modifiers;
        uint32_t key;
    };
    const Expected kExpected[] = {{"First", 6, 'K'}, {"Second", 0, 0}, {"Saver", 0, 0},
                                  {"SaverShifted", 0, 0}, {"Italic", 2, 'I'}, {"Plain", 0, 0}};
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(script(e.name)->shortcutModifiers, e.modifiers);
        EXPECT_EQ(script(e.name)->shortcutKey, e.key);
    }
    // Read again, First keeps its shortcut: its own cannot stand in its way.
    readScriptHeader(script("First"), nullptr);
    EXPECT_EQ(script("First")->shortcutKey, static_cast<uint32_t>('K'));
}

TEST_F(ScriptStore, IdsStopBeforeTheMenuRangeEndsWithOneMessage) {
    resetScriptStore(8898);   // 8898 + 1100 is the last menu id
    for (const char* name : {"A", "B", "C"}) {
        writeScript(name, "");
    }
    freshUiHost();
    load();
    ASSERT_EQ(storeNames().size(), 1u);
    EXPECT_EQ(gScriptList.first->id, 8898u);
    const std::vector<std::string> boxes = boxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Out of ZelScript identifiers.", 0), 0u) << boxes[0];
    // Without the check (the first listing at start-up) they are added.
    loadScriptStore(false, nullptr, nullptr);
    EXPECT_EQ(storeNames().size(), 3u);
}

TEST_F(ScriptStore, LookUpsIgnoreCaseAndKnowNoNames) {
    writeScript("Alpha", "");
    load();
    const ScriptRecord* alpha = script("Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(findScriptByName(u"ALPHA"), alpha);
    EXPECT_EQ(findScriptByName(nullptr), nullptr);
    EXPECT_EQ(scriptIdByName(u"alpha"), static_cast<int32_t>(alpha->id));
    EXPECT_EQ(scriptIdByName(u"Beta"), -1);
    EXPECT_EQ(findScriptById(static_cast<int32_t>(alpha->id)), alpha);
    EXPECT_EQ(findScriptById(0), nullptr);
    EXPECT_FALSE(isScriptRunningByName(u"alpha"));
    EXPECT_FALSE(anyScriptRunning());
    char16_t path[kMaxPath];
    ASSERT_TRUE(scriptMainFilePath(alpha, path));
    EXPECT_EQ(utf16ToUtf8(path), scriptsFolder() + "/Alpha/run.py");
}

TEST_F(ScriptStore, APackageBesideTheFolderLocksTheScript) {
    writeScript("Shipped", "");
    writeScript("Own", "");
    std::ofstream(scriptsFolder() + "/Shipped.zelscript") << "package";
    load();
    EXPECT_EQ(script("Shipped")->flags & kScriptFlagLocked, kScriptFlagLocked);
    EXPECT_EQ(script("Own")->flags & kScriptFlagLocked, 0);
}

TEST_F(ScriptStore, TheMainFileCountsAsChangedOnceItsWriteTimeMoves) {
    const std::string path = writeScript("Timed", "");
    load();
    ScriptRecord* record = script("Timed");
    EXPECT_FALSE(scriptMainFileChanged(record));
    const auto later = std::filesystem::last_write_time(path) + std::chrono::seconds(5);
    std::filesystem::last_write_time(path, later);
    EXPECT_TRUE(scriptMainFileChanged(record));
    EXPECT_FALSE(scriptMainFileChanged(record));
    EXPECT_FALSE(scriptMainFileChanged(nullptr));   // no current script
}

TEST_F(ScriptStore, IconsAreLoadedOnceOnTheMainAndTheMenuDevice) {
    writeScript("Pictured", header("Category: Tools\n"));
    writeScript("Plain", "");
    std::ofstream(scriptsFolder() + "/Pictured/icon.png") << "png";
    std::ofstream(scriptsFolder() + "/Plain/icon.png") << "png";
    static int32_t fake = 0;
    gScriptShellHooks.loadTexture = [](const char16_t* path, int32_t device) -> void* {
        const std::string folder = std::filesystem::path(utf16ToUtf8(path)).parent_path().filename().string();
        gTextureLoads.emplace_back(folder, device);
        // The plain script's menu texture fails.
        return folder == "Plain" && device >= 0 ? nullptr : &fake;
    };
    load();
    std::sort(gTextureLoads.begin(), gTextureLoads.end());
    EXPECT_EQ(gTextureLoads, (std::vector<std::pair<std::string, int32_t>>{
                                 {"Pictured", -1}, {"Pictured", 1}, {"Plain", -1}, {"Plain", 0}}));
    EXPECT_EQ(script("Plain")->icon, &fake);
    EXPECT_EQ(script("Plain")->menuIcon, nullptr);
    gTextureLoads.clear();
    load();   // icons are there: not loaded again
    EXPECT_TRUE(gTextureLoads.empty());
}

// ---------------------------------------------------------------------------
// The status block
// ---------------------------------------------------------------------------

TEST_F(ScriptStore, TheStatusBlockNamesTheRunningScriptsButSonoforge) {
    for (const char* name : {"Alpha", "Sonoforge", "Idle", "Beta"}) {
        writeScript(name, "");
    }
    char16_t names[4][kScriptNameLength] = {u"Alpha", u"Sonoforge", u"Idle", u"Beta"};
    syncScriptList(names, 4, true, nullptr, nullptr);
    for (const char* name : {"Alpha", "Sonoforge", "Beta"}) {
        script(name)->state = kScriptRunning;
    }
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    saveRunningScripts(file);
    std::vector<uint8_t> expected = utf16Bytes(std::u16string(u"Alpha") + u'\0' + u"Beta" + u'\0' + u'\0');
    EXPECT_EQ(fileBytes(file), expected);
    std::fclose(file);
}

TEST_F(ScriptStore, RestartStartsSonoforgeAndTheNamedScriptsButNotTheTools) {
    for (const char* name : {"Sonoforge", "Alpha", "Beta", "Gamma", "Set Tempo", "Sound Palette", "Busy"}) {
        writeScript(name, "");
    }
    loadScriptStore(false, nullptr, nullptr);
    script("Busy")->state = kScriptQueued;   // not idle: left alone
    // Too long to be a script's name: skipped whole, never read as "Gamma".
    const std::u16string tooLong = std::u16string(128, u'x') + u"Gamma";
    const std::u16string block = std::u16string(u"Alpha") + u'\0' + tooLong + u'\0' + u"Set Tempo" + u'\0' +
                                 u"sound palette" + u'\0' + u"Missing" + u'\0' + u"Busy" + u'\0' + u"Beta" +
                                 u'\0' + u'\0' + u"after";
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes = utf16Bytes(block);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    RecordInput input(file, bytes.size());
    restoreRunningScripts(&input);
    EXPECT_EQ(gStarted, (std::vector<std::string>{"Sonoforge", "Alpha", "Beta"}));
    // The block was read to its end and no further.
    EXPECT_FALSE(input.failed);
    EXPECT_EQ(input.bytesLeft, utf16Bytes(u"after").size());
    std::fclose(file);
}

TEST_F(ScriptStore, AfterACrashOnlySonoforgeStartsAndTheBlockIsStillReadPast) {
    for (const char* name : {"Sonoforge", "Alpha"}) {
        writeScript(name, "");
    }
    gPreviousRunCrashed = true;
    const std::vector<uint8_t> bytes = utf16Bytes(std::u16string(u"Alpha") + u'\0' + u'\0' + u"Z");
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    RecordInput input(file, bytes.size());
    restoreRunningScripts(&input);
    EXPECT_EQ(gStarted, std::vector<std::string>{"Sonoforge"});
    EXPECT_EQ(input.bytesLeft, 2u);
    std::fclose(file);
}

TEST_F(ScriptStore, ACutBlockEndsTheListAndSonoforgeMissingIsSaid) {
    writeScript("Alpha", "");
    writeScript("Gamma", "");
    freshUiHost();
    const std::vector<uint8_t> bytes = utf16Bytes(std::u16string(u"Alpha") + u'\0' + u"Gam");
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    RecordInput input(file, bytes.size());
    restoreRunningScripts(&input);
    EXPECT_EQ(gStarted, std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(input.failed);
    ASSERT_FALSE(boxTexts().empty());
    EXPECT_EQ(boxTexts()[0], "Sonoforge not found - please reinstall Zelt");
    std::fclose(file);
}

// At start the status file is read before the interpreter runs: its
// restarts wait for it, and a status file written meanwhile keeps them.
TEST_F(ScriptStore, RestartsLeftForTheInterpreterRunLaterAndAreNotLostMeanwhile) {
    writeScript("Sonoforge", "");
    writeScript("Alpha", "");
    load();
    script("Alpha")->state = kScriptRunning;
    ASSERT_NE(writeStatusFile(), 0);
    script("Alpha")->state = kScriptIdle;
    gStarted.clear();
    deferScriptRestarts();
    readStatusFile(false);
    EXPECT_TRUE(gStarted.empty());
    // Closed before the interpreter came: the next start restarts Alpha all the same.
    ASSERT_NE(writeStatusFile(), 0);
    runDeferredScriptRestarts();
    EXPECT_EQ(gStarted, (std::vector<std::string>{"Sonoforge", "Alpha"}));
    script("Alpha")->state = kScriptIdle;
    gStarted.clear();
    readStatusFile(false);
    EXPECT_EQ(gStarted, (std::vector<std::string>{"Sonoforge", "Alpha"}));
}

TEST_F(ScriptStore, TheStatusFileCarriesTheRunningScriptsAcrossAWriteAndARead) {
    writeScript("Sonoforge", "");
    writeScript("Alpha", "");
    load();
    script("Alpha")->state = kScriptRunning;
    ASSERT_NE(writeStatusFile(), 0);
    script("Alpha")->state = kScriptIdle;
    gStarted.clear();
    readStatusFile(false);
    EXPECT_EQ(gStarted, (std::vector<std::string>{"Sonoforge", "Alpha"}));
}
