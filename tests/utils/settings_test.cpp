// The settings store: first start, read rules and repairs, kept values,
// writer orders, the typed readers, the resource folder and the failures.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "utils/utils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kGeneral = u"General settings";
constexpr const char16_t* kGlobal = u"Global settings";

enum class Kind { Flag, Number, Text, Block };

// One stored value as the tests expect it. Flag and Number use number, Text uses text and Block
// uses block; the other fields stay zero, null or empty.
struct Expected {
    const char16_t* name;
    Kind kind;
    int64_t number;          // Flag: 1 "True", 0 "False"; Number: the DWORD as int32
    const char16_t* text;    // Text
    std::vector<uint8_t> block;
};

Expected flag(const char16_t* name, bool value) { return {name, Kind::Flag, value ? 1 : 0, nullptr, {}}; }
Expected number(const char16_t* name, int32_t value) { return {name, Kind::Number, value, nullptr, {}}; }
Expected text(const char16_t* name, const char16_t* value) { return {name, Kind::Text, 0, value, {}}; }
Expected block(const char16_t* name, std::vector<uint8_t> value) { return {name, Kind::Block, 0, nullptr, value}; }

// Every value the start-up blocks read, in reading order, with its default.
const std::vector<Expected>& generalReadOrder() {
    // The order matters: it is compared with the order of the registry writes, and the exit test
    // splits the list after its first five entries to get groups 1 and 2.
    static const std::vector<Expected> values = {
        // group 1
        number(u"Output Drag Mode", 1),
        flag(u"Splash screen", true),
        flag(u"Playback systems", true),
        number(u"Auto save period", 5),
        number(u"TL MIDI Playback Device", 0),
        // group 2
        flag(u"TL VST Rhythm Analysis", false),
        flag(u"TL Draw smooth lines", true),
        flag(u"TL Draw transparencies", true),
        flag(u"TL Draw gradients", true),
        number(u"TL Metronome state", 1),
        number(u"TL Metronome tempo", 120),
        number(u"TL Timesig Top", 4),
        number(u"TL Timesig Bottom", 4),
        number(u"TL Timesig Type", 0),
        text(u"TL Output Audio Device", u""),
        number(u"TL Playback Sample Rate", 0),
        flag(u"TL Snap To Beat Markers", true),
        flag(u"TL Snap To Semitone Guides", true),
        flag(u"TL Auto Pitch To Scale", false),
    };
    return values;
}

const std::vector<Expected>& globalReadOrder() {
    // These are the values of groups 3 and 4 in reading order. Some of the defaults are negative,
    // and they are stored as unsigned numbers: -2 becomes 4294967294.
    static const std::vector<Expected> values = {
        // group 3
        number(u"Detail width", 200),
        number(u"Detail height", 300),
        number(u"Rhythm errors width", 200),
        number(u"Rhythm errors height", 300),
        flag(u"Translucent Windows", true),
        number(u"Open Filter", 0),
        number(u"Save Filter", 0),
        text(u"Open Directory", u""),
        text(u"Save Directory", u""),
        flag(u"Print guitar tab rhythm", true),
        block(u"Main window position", std::vector<uint8_t>(44, 0)),
        flag(u"Show BPPWarning dialog", true),
        block(u"Scanning preview area", std::vector<uint8_t>(16, 0xff)),
        number(u"Preview resolution", 50),
        flag(u"View palette", true),
        flag(u"View full detail", true),
        flag(u"View rhythm errors", true),
        number(u"Detail x-offset", -2),
        number(u"Detail y-offset", 2),
        number(u"Palette x-offset", -2),
        number(u"Palette y-offset", -2),
        number(u"Rhythm errors x-offset", 2),
        number(u"Rhythm errors y-offset", -2),
        number(u"Detail anchor", 1),
        number(u"Palette anchor", 3),
        number(u"Rhythm errors anchor", 2),
        number(u"Scan resolution", 300),
        flag(u"Show PBWarning dialog", true),
        flag(u"Show Win2000 256 Colour Warning dialog", true),
        number(u"Number of recent files", 0),
        number(u"Product run", 0),
        // group 4
        flag(u"VT Reset Mixes", false),
        flag(u"Show VTSpecsWarning dialog", true),
        flag(u"Show SpeedOrBackground Request", true),
        text(u"VT ZelScript Save Directory", u""),
        number(u"TL Meter width", 400),
        number(u"TL Meter height", 256),
        number(u"TL Meter x-offset", 200),
        number(u"TL Meter y-offset", -78),
        number(u"TL Meter anchor", 2),
        text(u"TL Default Instrument", u"Piano"),
        flag(u"Show TLSpeedWarning dialog", true),
        flag(u"TL Boost speed", false),
        number(u"TL Input wave quality", 1),
        flag(u"TL Display Meter Window", true),
        number(u"TL Save Filter", 0),
        text(u"TL Save Directory", u""),
        flag(u"TL Same Instrument All Tracks", false),
        number(u"VT Zeller Single Instrument Choice", 1),
        number(u"VT Zeller ZelLink Separation Engine Choice", 0),
        number(u"VT Zeller Separation Engine Choice", 2),
        flag(u"VT Zeller Multiple Instrument Bass Choice", true),
        flag(u"VT Zeller Multiple Instrument Drums Choice", true),
        flag(u"VT Zeller Multiple Instrument Voice Choice", true),
        flag(u"VT Zeller Multiple Instrument Other Choice", true),
        flag(u"VT Zeller Multiple Instrument Guitar Piano Choice", false),
        flag(u"VT Zeller Downmix to Mono", false),
        flag(u"VT Zeller Save Stems Only", false),
        flag(u"VT Zeller Use GPU", true),
        number(u"VT Zeller Speed Quality Choice", -1),
        number(u"VT Zeller ML Engine Version", 0),
        flag(u"VT Zeller Shown HQ Message", false),
        flag(u"VT Zeller Reduce Threads", false),
        flag(u"Show TLLowCoresWarning dialog", true),
    };
    return values;
}

using Names = std::vector<std::u16string>;

// Takes the half-open range from first up to, but not including, end: 0 and 5 give the five names
// of group 1.
Names namesOf(const std::vector<Expected>& values, size_t first, size_t end) {
    Names names;
    for (size_t i = first; i < end; ++i) {
        names.emplace_back(values[i].name);
    }
    return names;
}

// Gives each test an empty user registry, default settings and a user interface host without
// boxes. Tests that loop over cases call SetUp() again for each case, so that nothing stored by
// one case reaches the next.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        initFolders();
        // The loaded hive is dropped before its folder is deleted, so the next access starts from
        // missing files and not from values still in memory.
        resetRegistry();
        fs::remove_all(fs::path(registryFilePath(RegistryHive::CurrentUser)).parent_path());
        resetSettings();
        freshUiHost();
    }
    void TearDown() override {
        // The observers hold references to variables of the test body, which are gone by now, so
        // the observer has to be removed before anything else can write to the registry.
        setRegistrySetValueObserver(nullptr);
        setTimeSignatureSettingHooks({});
        resetSettings();
        resetRegistry();
    }

    static std::u16string sectionPath(const char16_t* section) {
        return std::u16string(u"SOFTWARE\\VanTrel\\VanTrel\\Kit\\") + section;
    }

    // Stores a value the way an earlier run would have left it.
    static void store(const char16_t* section, const char16_t* name, const RegistryValue& value) {
        // A failed ASSERT in here returns from the helper while the calling test goes on, though
        // gtest still counts it as failed.
        RegistryKey key = 0;
        ASSERT_EQ(registryCreateKey(RegistryHive::CurrentUser, 0, sectionPath(section), RegistryAccess::ReadWrite,
                                    &key, nullptr),
                  kRegistryOk);
        ASSERT_EQ(registrySetValue(key, name, value), kRegistryOk);
        registryCloseKey(key);
    }
    static void storeText(const char16_t* section, const char16_t* name, std::u16string_view content) {
        // A new RegistryValue is of the text type, so just the content has to be filled in.
        RegistryValue value;
        value.text = std::u16string(content);
        store(section, name, value);
    }
    static void storeNumber(const char16_t* section, const char16_t* name, int32_t content) {
        RegistryValue value;
        value.type = RegistryType::Dword;
        // The registry holds unsigned numbers; the cast keeps the bits, so -3 is stored as
        // 4294967293 and reads back as -3.
        value.dword = static_cast<uint32_t>(content);
        store(section, name, value);
    }

    // A missing section and a missing value both give nullopt. The key is closed before the result
    // is looked at, so neither outcome leaves it open.
    static std::optional<RegistryValue> stored(const char16_t* section, const char16_t* name) {
        RegistryKey key = 0;
        if (registryOpenKey(RegistryHive::CurrentUser, 0, sectionPath(section), RegistryAccess::Read, &key) !=
            kRegistryOk) {
            return std::nullopt;
        }
        RegistryValue value;
        const int32_t result = registryQueryValue(key, name, &value);
        registryCloseKey(key);
        if (result != kRegistryOk) {
            return std::nullopt;
        }
        return value;
    }
    static std::u16string storedText(const char16_t* section, const char16_t* name) {
        const auto value = stored(section, name);
        // A wrong type or a missing value is recorded as a failure with the value's name, and the
        // test then continues with whatever text there is, or an empty one.
        EXPECT_TRUE(value.has_value() && value->type == RegistryType::String) << utf16ToUtf8(name);
        return value ? value->text : std::u16string();
    }
    static int32_t storedNumber(const char16_t* section, const char16_t* name) {
        const auto value = stored(section, name);
        EXPECT_TRUE(value.has_value() && value->type == RegistryType::Dword) << utf16ToUtf8(name);
        return value ? static_cast<int32_t>(value->dword) : 0;
    }

    // A run of the program: start-up, then exit.
    static void startAndExit() {
        // Reading comes first, since the exit writes what the variables hold and would otherwise
        // store their initial state.
        readAllSettings();
        ASSERT_TRUE(writeAllSettings());
    }

    // Gives the full path of a folder under the user's documents, for comparison with the folders
    // the settings fall back to.
    static std::u16string documentsFolder(const char16_t* name) {
        char16_t path[kMaxPath];
        EXPECT_TRUE(documentsPath(path, name));
        return path;
    }
};

// ----- first start ---------------------------------------------------------------

TEST_F(Settings, FirstStartStoresEveryValueOfEveryGroupWithItsDefaultInReadingOrder) {
    Names setOrder;
    // The observer is told the name at each registry write. It is attached before the first read
    // because, with an empty registry, reading stores the defaults, and so the write order shows
    // the reading order.
    setRegistrySetValueObserver([&setOrder](std::u16string_view name) { setOrder.emplace_back(name); });
    readAllSettings();

    // The general section is read whole before the global one, so the two lists are simply joined.
    Names expectedOrder = namesOf(generalReadOrder(), 0, generalReadOrder().size());
    const Names global = namesOf(globalReadOrder(), 0, globalReadOrder().size());
    expectedOrder.insert(expectedOrder.end(), global.begin(), global.end());
    EXPECT_EQ(setOrder, expectedOrder);

    // The file itself is parsed here, without the registry functions. This also shows that the
    // defaults have reached the disk before any exit code has run.
    const auto json = nlohmann::json::parse(readFileBytes(registryFilePath(RegistryHive::CurrentUser)));
    const auto& kit = json["root"]["keys"]["SOFTWARE"]["keys"]["VanTrel"]["keys"]["VanTrel"]["keys"]["Kit"]["keys"];
    for (const auto& [section, values] :
         {std::pair{"General settings", &generalReadOrder()}, std::pair{"Global settings", &globalReadOrder()}}) {
        const auto& file = kit[section]["values"];
        // Equal counts, together with the search for each name below, rule out extra values in the
        // section.
        EXPECT_EQ(file.size(), values->size()) << section;
        for (const Expected& e : *values) {
            const std::string name = utf16ToUtf8(e.name);
            SCOPED_TRACE(name);
            ASSERT_TRUE(file.contains(name));
            const auto& value = file[name];
            switch (e.kind) {
                case Kind::Flag:
                    EXPECT_EQ(value["type"], "REG_SZ");
                    EXPECT_EQ(value["data"], e.number != 0 ? "True" : "False");
                    break;
                case Kind::Number:
                    EXPECT_EQ(value["type"], "REG_DWORD");
                    // The file shows numbers without a sign, so an expected -78 is compared as
                    // 4294967218.
                    EXPECT_EQ(value["data"], static_cast<uint32_t>(e.number));
                    break;
                case Kind::Text:
                    EXPECT_EQ(value["type"], "REG_SZ");
                    EXPECT_EQ(value["data"], utf16ToUtf8(e.text));
                    break;
                case Kind::Block: {
                    EXPECT_EQ(value["type"], "REG_BINARY");
                    std::string hex;
                    for (const uint8_t byte : e.block) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        // The high half of the byte comes first, giving two lower-case digits per
                        // byte: 0xff becomes "ff", and a block of 16 such bytes becomes 32
                        // characters.
                        hex += kHex[byte >> 4];
                        hex += kHex[byte & 15];
                    }
                    EXPECT_EQ(value["data"], hex);
                    break;
                }
            }
        }
    }
    // Missing values on a first start are normal and must not bring up a message.
    EXPECT_TRUE(headlessUiHost().boxes().empty());
}

TEST_F(Settings, FirstExitAddsTheWrittenOnlyValuesAndTheDerivedOnes) {
    startAndExit();
    const std::u16string zels = documentsFolder(u"Zels");
    // The names from here down to "TL Save Timing" are absent from the reading lists, so they
    // first appear in the registry at exit.
    EXPECT_EQ(storedText(kGlobal, u"Scan in grey shades"), u"True");
    EXPECT_EQ(storedText(kGlobal, u"Show startup dialog"), u"False");
    EXPECT_EQ(storedText(kGlobal, u"Show Scanned Page Warning dialog"), u"False");
    EXPECT_EQ(storedText(kGlobal, u"Show BTWarning dialog"), u"True");
    EXPECT_EQ(storedText(kGlobal, u"VT Zeller Use Cloud"), u"False");
    EXPECT_EQ(storedNumber(kGlobal, u"TL Playback Mode"), 2);
    EXPECT_EQ(storedNumber(kGlobal, u"TL Note Mode"), 4);
    EXPECT_EQ(storedNumber(kGlobal, u"TL Scale Mode"), 32);
    EXPECT_EQ(storedNumber(kGlobal, u"TL Note Scale Mode"), 32);
    EXPECT_EQ(storedNumber(kGlobal, u"TL Save Timing"), 2);
    // The first start stored 0; the count in memory went up by one, and the exit writes that 1.
    EXPECT_EQ(storedNumber(kGlobal, u"Product run"), 1);
    // The first start stored empty texts for these folders. The variables were then given their
    // fallback folders, which reach the registry at exit.
    EXPECT_EQ(storedText(kGlobal, u"Open Directory"), zels);
    EXPECT_EQ(storedText(kGlobal, u"Save Directory"), zels);
    EXPECT_EQ(storedText(kGlobal, u"TL Save Directory"), zels);
    EXPECT_EQ(storedText(kGlobal, u"VT ZelScript Save Directory"), documentsFolder(u"ZelScripts"));
}

TEST_F(Settings, ProductRunCountsTheStarts) {
    startAndExit();
    // Clears the count in memory, so the 2 can come only from the stored 1 plus one.
    resetSettings();
    startAndExit();
    EXPECT_EQ(gKeptSettings.productRun, 2);
    EXPECT_EQ(storedNumber(kGlobal, u"Product run"), 2);
}

// ----- read rules ----------------------------------------------------------------------

TEST_F(Settings, OutOfRangeNumbersAreRepairedOnReading) {
    struct Case {
        const char* name;
        const char16_t* section;
        const char16_t* value;
        int32_t stored;
        // A function and not a value, because the variable must be looked at after the settings
        // are read. The int64_t result holds the differently sized variables without loss.
        std::function<int64_t()> read;
        int64_t expected;
    };
    const auto tempo = [] { return gKeptSettings.metronomeTempo; };
    const auto autoSave = [] { return gKeptSettings.autoSavePeriod; };
    const auto speedQuality = [] { return gSeparationOptions.speedQualityChoice; };
    const auto numerator = [] { return gTimeSignatureSetting.numerator; };
    const auto denominator = [] { return gTimeSignatureSetting.denominator; };
    const auto recentCount = [] { return gShellSettings.recentFileCount; };
    // Three kinds of repair appear here. A tempo below 30, an auto save period below 1, or a time
    // signature part of 0 takes its default. A count of recent files is limited to 0 to 5. Other
    // numbers are cut to the width of their variable: 258 = 256 + 2 leaves 2 in a byte, and 65537
    // = 65536 + 1 leaves 1 in 16 bits. For the time signature the cut comes before the test for
    // zero, so 65536 ends as 4.
    const Case cases[] = {
        {"tempo 12 becomes 120", kGeneral, u"TL Metronome tempo", 12, tempo, 120},
        {"tempo 0 becomes 120", kGeneral, u"TL Metronome tempo", 0, tempo, 120},
        {"tempo 29 becomes 120", kGeneral, u"TL Metronome tempo", 29, tempo, 120},
        {"tempo 30 stays", kGeneral, u"TL Metronome tempo", 30, tempo, 30},
        {"tempo 200 stays", kGeneral, u"TL Metronome tempo", 200, tempo, 200},
        {"auto save 0 becomes 5", kGeneral, u"Auto save period", 0, autoSave, 5},
        {"auto save -3 becomes 5", kGeneral, u"Auto save period", -3, autoSave, 5},
        {"auto save 1 stays", kGeneral, u"Auto save period", 1, autoSave, 1},
        {"speed quality 3 becomes 0", kGlobal, u"VT Zeller Speed Quality Choice", 3, speedQuality, 0},
        {"speed quality -1 stays", kGlobal, u"VT Zeller Speed Quality Choice", -1, speedQuality, -1},
        {"speed quality -2 stays", kGlobal, u"VT Zeller Speed Quality Choice", -2, speedQuality, -2},
        {"time signature top 0 becomes 4", kGeneral, u"TL Timesig Top", 0, numerator, 4},
        {"time signature top 3 stays", kGeneral, u"TL Timesig Top", 3, numerator, 3},
        {"time signature top 65536 is 0 as uint16, so 4", kGeneral, u"TL Timesig Top", 65536, numerator, 4},
        {"time signature bottom 0 becomes 4", kGeneral, u"TL Timesig Bottom", 0, denominator, 4},
        {"time signature bottom 8 stays", kGeneral, u"TL Timesig Bottom", 8, denominator, 8},
        {"9 recent files read as 5", kGlobal, u"Number of recent files", 9, recentCount, 5},
        {"-2 recent files read as none", kGlobal, u"Number of recent files", -2, recentCount, 0},
        {"open filter 258 is cut to a byte", kGlobal, u"Open Filter", 258, [] { return gShellSettings.openFilter; }, 2},
        {"ML engine version 65537 is cut to 16 bits", kGlobal, u"VT Zeller ML Engine Version", 65537,
         [] { return gSeparationOptions.mlEngineVersion; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the value stored by the previous case would still be there, for example a
        // tempo while the auto save period is being tested.
        SetUp();
        storeNumber(c.section, c.value, c.stored);
        readAllSettings();
        // The comparison runs after the whole start-up, so it sees the variable as the rest of the
        // program would.
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(Settings, RepairedKeptNumbersAreWrittenBackRepaired) {
    storeNumber(kGeneral, u"TL Metronome tempo", 12);
    storeNumber(kGeneral, u"Auto save period", 0);
    storeNumber(kGlobal, u"VT Zeller Speed Quality Choice", 3);
    // Reading repairs the variable and the exit stores it, so the wrong number also disappears
    // from the registry.
    startAndExit();
    EXPECT_EQ(storedNumber(kGeneral, u"TL Metronome tempo"), 120);
    EXPECT_EQ(storedNumber(kGeneral, u"Auto save period"), 5);
    EXPECT_EQ(storedNumber(kGlobal, u"VT Zeller Speed Quality Choice"), 0);
}

TEST_F(Settings, AFlagIsSetOnlyByTrueInAnyCase) {
    struct Case {
        const char16_t* stored;
        bool expected;
    };
    // The whole text is compared without regard to case. Spaces are not trimmed, and neither a
    // shorter nor a longer text matches, so "True ", "Tru" and "Truee" all count as false.
    const Case cases[] = {
        {u"True", true},   {u"true", true},    {u"TRUE", true}, {u"tRuE", true},  {u"False", false},
        {u"yes", false},   {u"1", false},      {u"", false},    {u"True ", false}, {u" True", false},
        {u"Tru", false},   {u"Truee", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.stored));
        SetUp();
        storeText(kGeneral, u"TL Snap To Beat Markers", c.stored);
        // The same text goes to one flag in each section, so both reading blocks are held to the
        // rule.
        storeText(kGlobal, u"VT Zeller Use GPU", c.stored);
        readAllSettings();
        // Both defaults are true, so a false here shows that the stored text was really used and
        // not replaced by the default.
        EXPECT_EQ(gViewSettings.snapToBeatMarkers, c.expected);
        EXPECT_EQ(gSeparationOptions.useGpu, c.expected);
    }
}

TEST_F(Settings, KeptValuesAreWrittenBackUnchanged) {
    struct Case {
        const char* name;
        const char16_t* section;
        const char16_t* value;
        RegistryValue stored;
    };
    const auto textValue = [](std::u16string_view content) {
        RegistryValue value;
        value.text = std::u16string(content);
        return value;
    };
    const auto numberValue = [](int32_t content) {
        RegistryValue value;
        value.type = RegistryType::Dword;
        value.dword = static_cast<uint32_t>(content);
        return value;
    };
    RegistryValue area;
    // The block has the 16 bytes that its default has, and it must come back byte for byte.
    area.type = RegistryType::Binary;
    area.bytes = {1, 0, 0, 0, 2, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 4, 1, 0, 0};
    const Case cases[] = {
        {"print guitar tab rhythm False", kGlobal, u"Print guitar tab rhythm", textValue(u"False")},
        {"print guitar tab rhythm True", kGlobal, u"Print guitar tab rhythm", textValue(u"True")},
        {"splash screen False", kGeneral, u"Splash screen", textValue(u"False")},
        {"draw gradients False", kGeneral, u"TL Draw gradients", textValue(u"False")},
        {"detail x-offset", kGlobal, u"Detail x-offset", numberValue(-77)},
        {"meter y-offset", kGlobal, u"TL Meter y-offset", numberValue(12345)},
        {"palette anchor", kGlobal, u"Palette anchor", numberValue(0)},
        {"save directory", kGlobal, u"Save Directory", textValue(u"/home/u/Saved Zels")},
        {"scanning preview area", kGlobal, u"Scanning preview area", area},
        {"same instrument on all tracks", kGlobal, u"TL Same Instrument All Tracks", textValue(u"True")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // An empty "Open Directory" would turn both folders into the Zels folder and spoil the
        // "save directory" case.
        storeText(kGlobal, u"Open Directory", u"/home/u/Open");   // keeps "Save Directory" as stored
        store(c.section, c.value, c.stored);
        startAndExit();
        const auto value = stored(c.section, c.value);
        ASSERT_TRUE(value.has_value());
        // All four fields are compared for each type; those a type does not use keep their initial
        // content on both sides.
        EXPECT_EQ(value->type, c.stored.type);
        EXPECT_EQ(value->text, c.stored.text);
        EXPECT_EQ(value->dword, c.stored.dword);
        EXPECT_EQ(value->bytes, c.stored.bytes);
    }
}

TEST_F(Settings, ViewFullDetailAndViewRhythmErrorsAreWrittenBackCleared) {
    storeText(kGlobal, u"View full detail", u"True");
    storeText(kGlobal, u"View rhythm errors", u"True");
    // The palette flag is the counterexample: it goes through the same start and exit but keeps
    // its "True".
    storeText(kGlobal, u"View palette", u"True");
    startAndExit();
    EXPECT_EQ(storedText(kGlobal, u"View full detail"), u"False");
    EXPECT_EQ(storedText(kGlobal, u"View rhythm errors"), u"False");
    EXPECT_EQ(storedText(kGlobal, u"View palette"), u"True");
}

TEST_F(Settings, AnEmptyOpenOrSaveDirectoryMakesBothTheZelsFolder) {
    struct Case {
        const char* name;
        const char16_t* open;
        const char16_t* save;
        bool expectZels;
    };
    // The two folders are handled as a pair: one empty text is enough to replace both, even when
    // the other holds a usable path.
    const Case cases[] = {
        {"both set stay", u"/a/open", u"/a/save", false},
        {"open empty", u"", u"/a/save", true},
        {"save empty", u"/a/open", u"", true},
        {"both empty", u"", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        storeText(kGlobal, u"Open Directory", c.open);
        storeText(kGlobal, u"Save Directory", c.save);
        readAllSettings();
        const std::u16string zels = documentsFolder(u"Zels");
        // On a mixed case such as an empty open folder with "/a/save", the stored save folder is
        // given up as well.
        EXPECT_EQ(std::u16string(gShellSettings.openFolder), c.expectZels ? zels : std::u16string(c.open));
        EXPECT_EQ(std::u16string(gKeptSettings.saveFolder), c.expectZels ? zels : std::u16string(c.save));
    }
}

TEST_F(Settings, RecentFilesAreReadUpToTheirCountAndWrittenBack) {
    // More files are stored than the list can take: the count 7 is limited to 5, so numbers 5 and
    // 6 are not read.
    storeNumber(kGlobal, u"Number of recent files", 7);
    for (int i = 0; i < 7; ++i) {
        storeText(kGlobal, utf8ToUtf16("Recent file " + std::to_string(i)).c_str(),
                  utf8ToUtf16("/zels/" + std::to_string(i) + ".zel"));
    }
    readAllSettings();
    // The loop below indexes the list by this count, so a wrong count has to stop the test here.
    ASSERT_EQ(gShellSettings.recentFileCount, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(utf16ToUtf8(gShellSettings.recentFiles[i]), "/zels/" + std::to_string(i) + ".zel");
    }
    // A lower count shortens what the exit writes: files 0 and 1, with the count itself stored as
    // 2.
    gShellSettings.recentFileCount = 2;
    ASSERT_TRUE(writeAllSettings());
    EXPECT_EQ(storedNumber(kGlobal, u"Number of recent files"), 2);
    EXPECT_EQ(storedText(kGlobal, u"Recent file 1"), u"/zels/1.zel");
}

TEST_F(Settings, TextsLongerThanTheirTargetsAreCutAtACharacterBoundary) {
    // 127 letters, then a surrogate pair that would straddle the 128-unit limit.
    std::u16string instrument(127, u'a');
    // The pair would take units 127 and 128, counted from 0, and just the first of them fits.
    // Cutting at 128 would leave half a character, so the text must end after the 127 letters.
    instrument += u"\U0001F3B9tail";
    storeText(kGlobal, u"TL Default Instrument", instrument);
    // The path has 301 units and is cut to kMaxPath - 1, which leaves one place for the
    // terminating zero.
    std::u16string folder = u"/" + std::u16string(300, u'f');
    storeText(kGlobal, u"Open Directory", folder);
    // This must not be empty, or the open folder would be replaced by the Zels folder and the cut
    // could not be seen.
    storeText(kGlobal, u"Save Directory", u"/s");
    readAllSettings();
    EXPECT_EQ(std::u16string(gDefaultInstrumentName), std::u16string(127, u'a'));
    EXPECT_EQ(std::u16string(gShellSettings.openFolder), folder.substr(0, kMaxPath - 1));

    // Exactly 128 units stay whole, so the limit does not count the terminating zero.
    std::u16string exact(128, u'b');
    SetUp();
    storeText(kGlobal, u"TL Default Instrument", exact);
    readAllSettings();
    EXPECT_EQ(std::u16string(gDefaultInstrumentName), exact);
}

TEST_F(Settings, ResetMixesEmptiesTheSharedDataFolderAndIsStoredFalse) {
    // The shared folder has to exist before the test can put an old file into it.
    createDataFolders(false);
    char16_t junk[kMaxPath];
    ASSERT_TRUE(sharedDataPath(junk, u"Saved/old mix.fw"));
    writeFileBytes(utf16ToUtf8(junk), {1, 2, 3});
    storeText(kGlobal, u"VT Reset Mixes", u"True");

    // The clearing happens while the settings are read, so the file is gone before any exit.
    readAllSettings();
    EXPECT_FALSE(fs::exists(utf16ToUtf8(junk)));
    char16_t shared[kMaxPath];
    // A null name asks for the shared folder itself. It must still be there, as its contents are
    // removed but later code may want to write into it.
    ASSERT_TRUE(sharedDataPath(shared, nullptr));
    EXPECT_TRUE(fs::is_directory(utf16ToUtf8(shared)));
    ASSERT_TRUE(writeAllSettings());
    // The request is used up by one start; if "True" stayed stored, the folder would be emptied at
    // each start.
    EXPECT_EQ(storedText(kGlobal, u"VT Reset Mixes"), u"False");

    // The next start finds "False" and leaves the folder alone.
    writeFileBytes(utf16ToUtf8(junk), {1});
    // The flag is dropped from memory, so the second start has to decide by the stored text.
    resetSettings();
    readAllSettings();
    EXPECT_TRUE(fs::exists(utf16ToUtf8(junk)));
}

TEST_F(Settings, TheTimeSignatureGoesThroughTheDocumentHooks) {
    // Static, so that the hook lambdas can use it without a capture. It outlives a single run of
    // the test, hence the clear() that follows.
    static std::vector<TimeSignatureSettingRecord> applied;
    applied.clear();
    TimeSignatureSettingHooks hooks;
    hooks.apply = [](const TimeSignatureSettingRecord& setting) { applied.push_back(setting); };
    // Returns something other than the stored 3, 0 and 258, so it is visible that the exit takes
    // the time signature from the document and not from what was read.
    hooks.fetch = [](TimeSignatureSettingRecord* setting) { *setting = {7, 8, 1}; };
    setTimeSignatureSettingHooks(hooks);
    storeNumber(kGeneral, u"TL Timesig Top", 3);
    storeNumber(kGeneral, u"TL Timesig Bottom", 0);
    // The type is cut to a byte: 258 - 256 = 2.
    storeNumber(kGeneral, u"TL Timesig Type", 258);

    startAndExit();
    // The hook runs once, with the complete time signature, not once for each of its three parts.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].numerator, 3);
    // The stored 0 is repaired to 4 before the document gets to see it.
    EXPECT_EQ(applied[0].denominator, 4);
    EXPECT_EQ(applied[0].type, 2);
    // From here on the stored numbers are those of the fetch hook.
    EXPECT_EQ(storedNumber(kGeneral, u"TL Timesig Top"), 7);
    EXPECT_EQ(storedNumber(kGeneral, u"TL Timesig Bottom"), 8);
    EXPECT_EQ(storedNumber(kGeneral, u"TL Timesig Type"), 1);
}

TEST_F(Settings, SeparationDefaultsAreTheCurrentValuesOfTheirVariables) {
    // These differ from the usual defaults of 2, true and false, so the stored results show where
    // the defaults came from. The registry is empty, and reading therefore stores what the
    // variables held beforehand.
    gSeparationOptions.engineChoice = 5;
    gSeparationOptions.bass = false;
    gAnalysisSettings.reduceThreads = true;
    gSeparationOptions.useCloud = true;
    readAllSettings();
    EXPECT_EQ(storedNumber(kGlobal, u"VT Zeller Separation Engine Choice"), 5);
    EXPECT_EQ(storedText(kGlobal, u"VT Zeller Multiple Instrument Bass Choice"), u"False");
    EXPECT_EQ(storedText(kGlobal, u"VT Zeller Reduce Threads"), u"True");
    // This option has no stored value that is read at the start, and reading switches it off
    // whatever it held before.
    EXPECT_FALSE(gSeparationOptions.useCloud);
}

// ----- writer orders ---------------------------------------------------------------------

TEST_F(Settings, ExitWritesTheGroupsAndTheirValuesInTheirOrder) {
    // The start-up runs before the observer is attached; otherwise the defaults it stores would be
    // mixed into the order of the exit.
    readAllSettings();
    // With a count of 2 the names "Recent file 0" and "Recent file 1" join the list, right after
    // the count.
    gShellSettings.recentFileCount = 2;
    Names order;
    setRegistrySetValueObserver([&order](std::u16string_view name) { order.emplace_back(name); });
    ASSERT_TRUE(writeAllSettings());

    // This cannot be taken from the reading list: here each anchor directly follows its two
    // offsets, and several names are written that are not read.
    const Names group3 = {
        u"Detail width", u"Detail height", u"Rhythm errors width", u"Rhythm errors height",
        u"Translucent Windows", u"Open Filter", u"Save Filter", u"Open Directory", u"Save Directory",
        u"Print guitar tab rhythm", u"Main window position", u"Show BPPWarning dialog",
        u"Scanning preview area", u"Preview resolution", u"View palette", u"View full detail",
        u"View rhythm errors", u"Detail x-offset", u"Detail y-offset", u"Detail anchor",
        u"Palette x-offset", u"Palette y-offset", u"Palette anchor", u"Rhythm errors x-offset",
        u"Rhythm errors y-offset", u"Rhythm errors anchor", u"Scan in grey shades", u"Scan resolution",
        u"Show startup dialog", u"Show PBWarning dialog", u"Show Scanned Page Warning dialog",
        u"Show Win2000 256 Colour Warning dialog", u"Show BTWarning dialog", u"Number of recent files",
        u"Recent file 0", u"Recent file 1", u"Product run",
    };
    // Groups 1 and 2 are written in the order in which they are read, so parts of the reading list
    // serve for them.
    const Names group1 = namesOf(generalReadOrder(), 0, 5);
    // The four mode values that start this group are not read at start-up. The order of the others
    // also differs from reading, as with "VT Reset Mixes", which is read first but written in the
    // middle.
    const Names group4 = {
        u"TL Playback Mode", u"TL Note Mode", u"TL Scale Mode", u"TL Note Scale Mode", u"TL Meter width",
        u"TL Meter height", u"TL Meter x-offset", u"TL Meter y-offset", u"TL Meter anchor",
        u"TL Default Instrument", u"Show TLSpeedWarning dialog", u"TL Boost speed", u"TL Input wave quality",
        u"TL Display Meter Window", u"TL Save Filter", u"TL Save Directory", u"TL Save Timing",
        u"TL Same Instrument All Tracks", u"VT Reset Mixes", u"Show VTSpecsWarning dialog",
        u"Show SpeedOrBackground Request", u"VT ZelScript Save Directory",
        u"VT Zeller Single Instrument Choice", u"VT Zeller ZelLink Separation Engine Choice",
        u"VT Zeller Separation Engine Choice", u"VT Zeller Multiple Instrument Bass Choice",
        u"VT Zeller Multiple Instrument Drums Choice", u"VT Zeller Multiple Instrument Voice Choice",
        u"VT Zeller Multiple Instrument Other Choice", u"VT Zeller Multiple Instrument Guitar Piano Choice",
        u"VT Zeller Downmix to Mono", u"VT Zeller Reduce Threads", u"VT Zeller Use Cloud",
        u"VT Zeller Save Stems Only", u"VT Zeller Use GPU", u"VT Zeller Speed Quality Choice",
        u"VT Zeller ML Engine Version", u"VT Zeller Shown HQ Message", u"Show TLLowCoresWarning dialog",
    };
    const Names group2 = namesOf(generalReadOrder(), 5, generalReadOrder().size());
    Names expected;
    // The exit goes through the groups as 3, 1, 4, 2, so writing changes between the two sections
    // from group to group.
    for (const Names* group : {&group3, &group1, &group4, &group2}) {
        expected.insert(expected.end(), group->begin(), group->end());
    }
    EXPECT_EQ(order, expected);
}

TEST_F(Settings, TheMainWindowPlacementIsStoredAsElevenLittleEndianFields) {
    readAllSettings();
    // The first field is the size of the record: eleven fields of 4 bytes make 44. The negative
    // numbers show how signs are stored.
    gShellSettings.mainWindowPlacement = {44, 2, 3, -1, -2, 10, 20, 100, 200, 1380, 900};
    ASSERT_TRUE(writeAllSettings());
    const auto value = stored(kGlobal, u"Main window position");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->bytes.size(), 44u);
    // The first four fields, lowest byte first: 44, 2, 3 and then -1, which has all its bits set
    // and so gives four bytes of 0xff.
    EXPECT_EQ(std::vector<uint8_t>(value->bytes.begin(), value->bytes.begin() + 16),
              (std::vector<uint8_t>{44, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
    // 900 is 0x0384, so the low byte 0x84 comes first, then 0x03 and two zeros.
    EXPECT_EQ(std::vector<uint8_t>(value->bytes.end() - 4, value->bytes.end()),
              (std::vector<uint8_t>{0x84, 0x03, 0, 0}));   // 900

    // Clears the placement in memory, so the fields checked next must have been rebuilt from the
    // stored bytes.
    resetSettings();
    readAllSettings();
    EXPECT_EQ(gShellSettings.mainWindowPlacement.normalRight, 1380);
    // Reading has to restore the sign too: the fifth field was stored as 0xfffffffe and must come
    // back as -2.
    EXPECT_EQ(gShellSettings.mainWindowPlacement.minimisedY, -2);
}

// ----- typed readers ------------------------------------------------------------------------

TEST_F(Settings, ReadSettingBinaryGivesTheResultsOfEachCase) {
    const uint8_t defaults[4] = {9, 9, 9, 9};
    // One call of the block reader. The capacity goes in through the size argument, and sizeAfter
    // is what the call leaves there; the result code, the buffer and the stored value are checked
    // next to it.
    struct Case {
        const char* name;
        std::optional<RegistryValue> stored;
        uint32_t capacity;
        bool noBuffer;
        int32_t result;
        uint32_t sizeAfter;
        std::vector<uint8_t> bufferAfter;
        std::optional<std::vector<uint8_t>> storedAfter;   // nullopt: the stored value is not a block
    };
    const auto binary = [](std::vector<uint8_t> bytes) {
        RegistryValue value;
        value.type = RegistryType::Binary;
        value.bytes = std::move(bytes);
        return value;
    };
    RegistryValue number;
    number.type = RegistryType::Dword;
    number.dword = 7;
    // Result 0 means that the buffer holds the value, or the default where none was stored. Result
    // 1 covers a buffer too small for the default, which changes nothing, and a value of another
    // type, which is replaced by the default. Result 2 means that the value was not copied,
    // because it is too large or there is no buffer; the size then tells how much is needed: 7 for
    // the seven-byte value.
    const Case cases[] = {
        {"buffer smaller than the default", binary({1, 2, 3, 4}), 3, false, 1, 3, {0, 0, 0, 0, 0, 0}, {{1, 2, 3, 4}}},
        {"missing value", std::nullopt, 6, false, 0, 4, {9, 9, 9, 9, 0, 0}, {{9, 9, 9, 9}}},
        {"shorter value", binary({1, 2}), 6, false, 0, 2, {1, 2, 0, 0, 0, 0}, {{1, 2}}},
        {"value filling the buffer", binary({1, 2, 3, 4, 5, 6}), 6, false, 0, 6, {1, 2, 3, 4, 5, 6},
         {{1, 2, 3, 4, 5, 6}}},
        {"larger value", binary({1, 2, 3, 4, 5, 6, 7}), 6, false, 2, 7, {0, 0, 0, 0, 0, 0}, {{1, 2, 3, 4, 5, 6, 7}}},
        {"no buffer", binary({1, 2}), 6, true, 2, 2, {0, 0, 0, 0, 0, 0}, {{1, 2}}},
        {"a number in its place", number, 6, false, 1, 4, {9, 9, 9, 9, 0, 0}, {{9, 9, 9, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.stored) {
            store(kGlobal, u"Block", *c.stored);
        }
        const SettingsSection section = openSettingsSection(kGlobal, true);
        ASSERT_NE(section, 0u);
        // Starts as zeros, so bytes beyond the value show whether the call has touched them: the
        // two-byte value leaves 1, 2, 0, 0, 0, 0.
        std::vector<uint8_t> buffer(6, 0);
        // Serves as input and output: the capacity before the call, the length of the value after
        // it.
        uint32_t size = c.capacity;
        EXPECT_EQ(readSettingBinary(section, u"Block", c.noBuffer ? nullptr : buffer.data(), &size, defaults,
                                    sizeof defaults),
                  c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(buffer, c.bufferAfter);
        openSettingsSection(nullptr, true);
        const auto after = stored(kGlobal, u"Block");
        ASSERT_TRUE(after.has_value());
        if (c.storedAfter) {
            EXPECT_EQ(after->type, RegistryType::Binary);
            // A value that is merely too large for the buffer must stay as stored; replacing it
            // with the default would lose data.
            EXPECT_EQ(after->bytes, *c.storedAfter);
        }
    }
}

TEST_F(Settings, AnUnreadableValueIsReplacedByItsDefault) {
    struct Case {
        const char* name;
        RegistryValue stored;
        bool asText;
        std::u16string expectedText;
        int32_t expectedNumber;
    };
    const auto textValue = [](std::u16string content) {
        RegistryValue value;
        value.text = std::move(content);
        return value;
    };
    RegistryValue number;
    number.type = RegistryType::Dword;
    number.dword = 3;
    RegistryValue block;
    block.type = RegistryType::Binary;
    block.bytes = {1, 2, 3, 4};
    // The longest text that is read has 511 units; 512 is refused whole and not cut. A value of
    // the wrong type is not converted either: the text "3" read as a number gives the default -5,
    // not 3.
    const Case cases[] = {
        {"511 units are read", textValue(std::u16string(511, u'x')), true, std::u16string(511, u'x'), 0},
        {"512 units are too long", textValue(std::u16string(512, u'x')), true, u"default", 0},
        {"a number read as text", number, true, u"default", 0},
        {"text read as a number", textValue(u"3"), false, u"", -5},
        {"a block read as a number", block, false, u"", -5},
        {"a number is read", number, false, u"", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store(kGlobal, u"Value", c.stored);
        const SettingsSection section = openSettingsSection(kGlobal, true);
        ASSERT_NE(section, 0u);
        // A single reader runs per case, since a second one of the other type would replace the
        // value the first has just dealt with.
        if (c.asText) {
            EXPECT_EQ(std::u16string(readSettingString(section, u"Value", u"default")), c.expectedText);
        } else {
            EXPECT_EQ(readSettingDword(section, u"Value", -5), c.expectedNumber);
        }
        openSettingsSection(nullptr, true);
        const auto after = stored(kGlobal, u"Value");
        ASSERT_TRUE(after.has_value());
        if (c.asText) {
            // The repair changes the type as well: a number read as text is now stored as the text
            // "default".
            EXPECT_EQ(after->type, RegistryType::String);
            EXPECT_EQ(after->text, c.expectedText);
        } else {
            EXPECT_EQ(after->type, RegistryType::Dword);
            // The default -5 is stored as 4294967291, and the cast makes it negative again.
            EXPECT_EQ(static_cast<int32_t>(after->dword), c.expectedNumber);
        }
    }
}

// ----- the resource folder ------------------------------------------------------------------

TEST_F(Settings, TheResourceFolderValueReplacesOrIsRepairedToTheProgramFolder) {
    // dataPathExists says whether the key is made beforehand, and stored says whether it holds the
    // value. A missing key and a missing value have to be told apart, because just the second
    // brings up a box.
    struct Case {
        const char* name;
        bool dataPathExists;
        std::optional<std::u16string> stored;
        std::u16string expectedFolder;
        std::u16string expectedStored;
        bool expectBox;
    };
    const std::u16string program = u"/test/program/";
    // 302 units, more than the reader accepts as a folder.
    const std::u16string tooLong = u"/" + std::u16string(300, u'p') + u"/";
    // A missing key and an empty value are filled in silently. A key without its value is filled
    // in after a message. An over-long value also gives the message but is left in the registry,
    // with the program folder used instead.
    const Case cases[] = {
        {"no DataPath yet", false, std::nullopt, program, program, false},
        {"empty value is repaired", true, u"", program, program, false},
        {"a folder replaces the program folder", true, u"/opt/zelt/", u"/opt/zelt/", u"/opt/zelt/", false},
        {"a folder without its separator gets one", true, u"/opt/zelt", u"/opt/zelt/", u"/opt/zelt", false},
        {"a missing value is repaired after the box", true, std::nullopt, program, program, true},
        {"an over-long value is kept and the program folder used", true, tooLong, program, tooLong, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RegistryKey key = 0;
        // In the first case the key is left out, so the call itself has to create it.
        if (c.dataPathExists) {
            ASSERT_EQ(registryCreateKey(RegistryHive::LocalMachine, 0, u"SOFTWARE\\VanTrel\\VanTrel\\Kit\\DataPath",
                                        RegistryAccess::ReadWrite, &key, nullptr),
                      kRegistryOk);
            if (c.stored) {
                RegistryValue value;
                value.text = *c.stored;
                ASSERT_EQ(registrySetValue(key, u"ResourcePath", value), kRegistryOk);
            }
            registryCloseKey(key);
        }
        // The call may replace this global, so each case puts the program folder back first;
        // otherwise "/opt/zelt/" would carry over into the next case.
        wideCopy(gProgramFolder, std::size(gProgramFolder), program.c_str());
        freshUiHost();

        readResourceFolderSetting();
        // The separator is added to the folder in memory alone: "/opt/zelt" becomes "/opt/zelt/"
        // here, while the stored text keeps its form.
        EXPECT_EQ(std::u16string(gProgramFolder), c.expectedFolder);
        // The key must exist in each case now, also where it was missing before the call.
        ASSERT_EQ(registryOpenKey(RegistryHive::LocalMachine, 0, u"SOFTWARE\\VanTrel\\VanTrel\\Kit\\DataPath",
                                  RegistryAccess::Read, &key),
                  kRegistryOk);
        RegistryValue value;
        ASSERT_EQ(registryQueryValue(key, u"ResourcePath", &value), kRegistryOk);
        registryCloseKey(key);
        EXPECT_EQ(value.text, c.expectedStored);
        const auto boxes = headlessUiHost().boxes();
        // The count is settled before the first box is read, so a missing box ends the test here.
        ASSERT_EQ(boxes.size(), c.expectBox ? 1u : 0u);
        if (c.expectBox) {
            EXPECT_EQ(boxes[0].text, u"Can't read registry");
        }
    }
}

// ----- failures ---------------------------------------------------------------------------------

TEST_F(Settings, ASectionThatCannotBeOpenedSkipsItsBlockAndSaysWhichLevelFailed) {
    // A folder where the registry file should be: the hive can only be read,
    // and the missing levels cannot be made.
    fs::create_directories(registryFilePath(RegistryHive::CurrentUser));
    // A number that is not the default of 120. If it is still there after reading, the block was
    // skipped and not filled with defaults.
    gKeptSettings.metronomeTempo = 77;
    readAllSettings();
    EXPECT_EQ(gKeptSettings.metronomeTempo, 77);
    // This name has its value without the registry, so a skipped block leaves it usable.
    EXPECT_EQ(std::u16string(gDefaultInstrumentName), u"Piano");

    const auto boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 5u);   // the unreadable file once, then each of the four blocks
    EXPECT_NE(boxes[0].text.find(u"could not be read"), std::u16string::npos);
    for (size_t i = 1; i < boxes.size(); ++i) {
        // The same text comes for each of the four blocks, as all of them fail at opening their
        // section.
        EXPECT_EQ(boxes[i].text, u"Can't access registry properly - Err 5");
    }
    // The reading must not have removed the folder or put a file in its place.
    EXPECT_TRUE(fs::is_directory(registryFilePath(RegistryHive::CurrentUser)));
}

TEST_F(Settings, ADamagedRegistryFileIsKeptAsideReportedOnceAndTheDefaultsApply) {
    const std::string file = registryFilePath(RegistryHive::CurrentUser);
    fs::create_directories(fs::path(file).parent_path());
    // The beginning of a JSON object that is never finished, so parsing must fail.
    writeFileBytes(file, {'{', '"', 'x'});
    readAllSettings();

    const auto boxes = headlessUiHost().boxes();
    // Four blocks read from this hive, yet there is one box: the problem is reported at loading
    // and not repeated.
    ASSERT_EQ(boxes.size(), 1u);
    // The message names the copy, so the user can find the old content.
    EXPECT_NE(boxes[0].text.find(utf8ToUtf16(file + ".damaged-1")), std::u16string::npos);
    // The copy must hold the damaged bytes unchanged.
    EXPECT_EQ(readFileBytes(file + ".damaged-1"), (std::vector<uint8_t>{'{', '"', 'x'}));
    // The hive can be used again after the damaged file was set aside, so the start stores its
    // defaults as on a first start.
    EXPECT_EQ(storedNumber(kGeneral, u"TL Metronome tempo"), 120);
}

TEST_F(Settings, AFailedSaveAtExitIsReportedAndLeavesTheOldFile) {
    // A complete run first, so that there is a good file that the failed save could harm.
    startAndExit();
    const std::string file = registryFilePath(RegistryHive::CurrentUser);
    const std::vector<uint8_t> before = readFileBytes(file);
    // A save goes to this name before it replaces the real file. With a folder there it fails
    // early, while the old file is still complete.
    fs::create_directories(file + ".tmp");   // the temporary file cannot be made
    // Leaves any box of the first run behind, so the boxes checked below belong to the failing
    // exit.
    freshUiHost();

    // A changed number makes the new content differ from the old; without it the comparison of the
    // bytes would prove nothing.
    gKeptSettings.metronomeTempo = 99;
    EXPECT_FALSE(writeAllSettings());
    const auto boxes = headlessUiHost().boxes();
    ASSERT_FALSE(boxes.empty());
    // The last box is the one that must name the file; other boxes may come before it.
    EXPECT_NE(boxes.back().text.find(utf8ToUtf16(file)), std::u16string::npos);
    EXPECT_EQ(readFileBytes(file), before);
    // The blocking folder is removed so that later saves to this path can work again.
    fs::remove_all(file + ".tmp");
}

}  // namespace
