// The settings store: the key chain down to a settings section, the typed
// readers and writers over the registry, the resource-folder value and the
// four start-up/exit blocks. Owns the settings records, the key chain and the
// shared text buffer (main thread only).
#include "utils/utils.h"

#include <cassert>
#include <cstring>
#include <iterator>

namespace {

// Every section lies five keys deep: SOFTWARE, the maker key, the maker key again, Kit, then the
// section's own name. All the names are given one level at a time, because each key is opened
// under the handle of its parent.
constexpr const char16_t* kSoftwareKey = u"SOFTWARE";
constexpr const char16_t* kMakerKey = u"VanTrel";   // both maker levels have this name
constexpr const char16_t* kKitKey = u"Kit";
constexpr const char16_t* kGeneralSection = u"General settings";
constexpr const char16_t* kGlobalSection = u"Global settings";
// DataPath takes the place of a section name under Kit. It is opened in the local machine hive by
// readResourceFolderSetting, while the General and Global sections are opened in the current
// user's hive.
constexpr const char16_t* kDataPathKey = u"DataPath";
constexpr const char16_t* kResourcePathValue = u"ResourcePath";
// Flags are stored as text, not as numbers. writeFlag stores exactly these spellings; readFlag
// accepts "True" in any case and takes every other text, such as "1" or "yes", for false.
constexpr const char16_t* kTrue = u"True";
constexpr const char16_t* kFalse = u"False";

// String-table numbers of the three registry messages. 25002 is shown when SOFTWARE itself cannot
// be opened, 25001 when a level below it cannot, and 25000 when ResourcePath cannot be used.
constexpr int32_t kStringCantReadRegistry = 25000;
constexpr int32_t kStringCantAccessRegistry = 25001;
constexpr int32_t kStringCantOpenRegistry = 25002;
constexpr int32_t kStringZelsFolder = 10713;         // "Zels"
constexpr int32_t kStringZelScriptsFolder = 10741;   // "ZelScripts"
// The failing level's name is cut to 63 units and the message to 255.
constexpr size_t kRegistryErrorTitleUnits = 64;
constexpr size_t kRegistryErrorTextUnits = 256;
// "ResourcePath" is read into at most 512 bytes, terminator included.
constexpr size_t kMaxResourcePathUnits = 256;
// readResourceFolderSetting copies an accepted path, at most 255 units and its terminator, into
// gProgramFolder. The check guarantees that this copy is not cut; the separator added afterwards
// can still lack room and is tested there.
static_assert(kMaxResourcePathUnits <= std::size(gProgramFolder));

// Built-in values: what the records hold before the settings are read, and
// the defaults of the values read (a skipped block leaves these in place).
constexpr ViewSettingsRecord kBuiltInView = {
    .viewMode = 2,
    .displayFlags = 32,
    .outputDragMode = 1,
    .snapToBeatMarkers = true,
    .snapToSemitoneGuides = true,
    .saveTiming = 2,
};
// Tool mode and note scale mode stand outside the view record because their variables, gToolMode
// and gNoteScaleMode, are separate globals. readAppGlobalSettings sets the same numbers again as
// literals, so a change here has to be made there too.
constexpr int32_t kBuiltInToolMode = 4;
constexpr int32_t kBuiltInNoteScaleMode = 32;

constexpr ShellSettingsRecord kBuiltInShell = {
    .openFilter = 0,
    .openFolder = {},
    .mainWindowPlacement = {},
    .recentFiles = {},
    .recentFileCount = 0,
    .exportFilter = 0,
    .exportFolder = {},
    .showSpecsWarning = true,
    .showSpeedWarning = true,
    .showLowCoresWarning = true,
};

// inputWaveQuality and boostSpeed are read with the application's global values, the device name
// and sample rate with its general ones. One record is therefore filled by two blocks, and a block
// that is skipped leaves its part at these values.
constexpr AudioSettingsRecord kBuiltInAudio = {
    .outputDeviceName = {},
    .playbackSampleRateChoice = 0,
    .boostSpeed = false,
    .inputWaveQuality = 1,
};

constexpr AnalysisSettingsRecord kBuiltInAnalysis = {
    .metronomeState = 1,
    .reduceThreads = false,
};

// The separation values use the record's current contents as read defaults, so these numbers reach
// the registry through the record and not directly. speedQualityChoice starts at -1, which the
// reader's upper limit of 0 lets through.
constexpr SeparationOptionsRecord kBuiltInSeparation = {
    .singleInstrumentChoice = 1,
    .zelLinkEngineChoice = 0,
    .engineChoice = 2,
    .bass = true,
    .drums = true,
    .voice = true,
    .other = true,
    .guitarPiano = false,
    .downmixToMono = false,
    .saveStemsOnly = false,
    .useGpu = true,
    .speedQualityChoice = -1,
    .mlEngineVersion = 0,
    .shownHqMessage = false,
    .useCloud = false,
};

// A stored top or bottom number of 0 is replaced by the 4 given here, so neither is 0 after a
// read. Type 0 is a valid value and gets no such replacement.
constexpr TimeSignatureSettingRecord kBuiltInTimeSignature = {
    .numerator = 4,
    .denominator = 4,
    .type = 0,
};

// Values that are read and written back by the blocks below. viewFullDetail and viewRhythmErrors
// are true here as the text stored for a missing value; readGlobalSettings sets both fields to
// false whatever was read.
constexpr KeptSettingsRecord kBuiltInKept = {
    .splashScreen = true,
    .playbackSystems = true,
    .autoSavePeriod = 5,
    .vstRhythmAnalysis = false,
    .drawSmoothLines = true,
    .drawTransparencies = true,
    .drawGradients = true,
    .metronomeTempo = 120,
    .detailWidth = 200,
    .detailHeight = 300,
    .rhythmErrorsWidth = 200,
    .rhythmErrorsHeight = 300,
    .translucentWindows = true,
    .saveFilter = 0,
    .saveFolder = {},
    .printGuitarTabRhythm = true,
    .showBppWarning = true,
    .scanningPreviewArea = {-1, -1, -1, -1},
    .previewResolution = 50,
    .viewPalette = true,
    .viewFullDetail = true,
    .viewRhythmErrors = true,
    .detailOffsetX = -2,
    .detailOffsetY = 2,
    .paletteOffsetX = -2,
    .paletteOffsetY = -2,
    .rhythmErrorsOffsetX = 2,
    .rhythmErrorsOffsetY = -2,
    .detailAnchor = 1,
    .paletteAnchor = 3,
    .rhythmErrorsAnchor = 2,
    .scanResolution = 300,
    .showPbWarning = true,
    .showWin2000ColourWarning = true,
    .productRun = 0,
    .showSpeedOrBackgroundRequest = true,
    .meterWidth = 400,
    .meterHeight = 256,
    .meterOffsetX = 200,
    .meterOffsetY = -78,
    .meterAnchor = 2,
    .displayMeterWindow = true,
    .sameInstrumentAllTracks = false,
};

constexpr int32_t kBuiltInMidiPlaybackDevice = 0;
constexpr bool kBuiltInAutoPitchToScale = false;
// Used as the read default and by resetSettings. The definition of gDefaultInstrumentName has to
// repeat the literal, since an array cannot be initialised from a pointer; keep the two texts
// equal.
constexpr const char16_t* kBuiltInInstrumentName = u"Piano";

// The five keys of an open section, closed in reverse.
struct KeyChain {
    // Zero means that a level is not open. closeChain and the failure paths depend on it: a chain
    // that was opened halfway has zeros from the first missing level on, and those are passed
    // over.
    RegistryKey software = 0;
    RegistryKey maker = 0;
    RegistryKey product = 0;
    RegistryKey kit = 0;
    RegistryKey section = 0;
};

// The chain behind openSettingsSection. There is just one, so one section is open at a time, and
// the handle given out is gChain.section itself. readResourceFolderSetting uses a chain of its own
// and leaves this one alone.
KeyChain gChain;
// readSettingString returns this buffer, so its result lasts until the next string or flag read.
// Whoever needs the text longer must copy it, as readText does.
char16_t gSettingText[kMaxSettingTextUnits];
// Either function may be null and is tested before its call. apply receives the signature after it
// has been read, fetch refreshes the record before it is written.
TimeSignatureSettingHooks gTimeSignatureHooks;

// Works on a complete, partial or empty chain. Children go before their parents, and each closed
// handle is set to zero, so a second call on the same chain closes nothing twice.
void closeChain(KeyChain* chain) {
    for (RegistryKey* key : {&chain->section, &chain->kit, &chain->product, &chain->maker, &chain->software}) {
        if (*key != 0) {
            registryCloseKey(*key);
            *key = 0;
        }
    }
}

// "<string> - Err <code>", the level's text cut to 63 units.
void showRegistryErrorWithCode(int32_t stringId, int32_t code) {
    char16_t title[kRegistryErrorTitleUnits];
    loadResourceString(stringId, title, static_cast<int32_t>(std::size(title)));
    // The longest message is 63 units of title, 7 for " - Err " and 11 for a code such as
    // -2147483648, 81 in all, so the 256 units are not used up.
    char16_t text[kRegistryErrorTextUnits];
    formatWide(text, std::size(text), u"%s - Err %d", title, code);
    showMessageBox(0, text);
}

// Shows what the registry layer reports about loading the hive's file, and nothing when the text
// is empty. Both callers ask after registryOpenKey whether it succeeded or not, because a damaged
// file need not make the open fail.
void reportDamagedRegistryFile(RegistryHive hive) {
    const std::string problem = registryTakeLoadProblem(hive);
    if (!problem.empty()) {
        // The converted string is a temporary that lives until the whole statement ends, so the
        // pointer stays valid while the box is shown.
        showMessageBox(0, utf8ToUtf16(problem).c_str());
    }
}

// Kit and the section: read, write and sub-keys, else read only.
int32_t createWritableOrReadOnly(RegistryHive hive, RegistryKey parent, const char16_t* name, RegistryKey* out,
                                 bool* created) {
    const int32_t result = registryCreateKey(hive, parent, name, RegistryAccess::ReadWrite, out, created);
    // Only a refusal of access leads to the second try. Success and all other errors go straight
    // back, so the caller sees the real code.
    if (result != kRegistryAccessDenied) {
        return result;
    }
    // A section opened this way can be read, and the blocks carry on with it. They do not look at
    // the results of their writes, so a refused write does not stop the rest of the block.
    return registryCreateKey(hive, parent, name, RegistryAccess::Read, out, created);
}

// The chain below SOFTWARE; SOFTWARE itself is open in chain->software. On
// failure shows 25001, closes what it opened and SOFTWARE, and returns false.
bool openChainBelowSoftware(RegistryHive hive, const char16_t* name, KeyChain* chain, bool* created) {
    // The two maker levels are asked for read access only: they are steps on the way down, and no
    // values are written in them. This first level is the one whose failure is shown with its
    // error code.
    int32_t result = registryCreateKey(hive, chain->software, kMakerKey, RegistryAccess::Read, &chain->maker, nullptr);
    if (result != kRegistryOk) {
        showRegistryErrorWithCode(kStringCantAccessRegistry, result);
        closeChain(chain);
        return false;
    }
    // The order matters: each call needs the parent handle filled in by the one before, and ||
    // stops at the first failure. Levels not reached keep their zero, which lets closeChain clean
    // up. created concerns the last key alone and may be null when the caller has no use for it.
    if (registryCreateKey(hive, chain->maker, kMakerKey, RegistryAccess::Read, &chain->product, nullptr) !=
            kRegistryOk ||
        createWritableOrReadOnly(hive, chain->product, kKitKey, &chain->kit, nullptr) != kRegistryOk ||
        createWritableOrReadOnly(hive, chain->kit, name, &chain->section, created) != kRegistryOk) {
        showMessageBoxRes(0, kStringCantAccessRegistry);
        closeChain(chain);
        return false;
    }
    return true;
}

// Compares unit by unit after raising a to z to capitals, without using the locale. "true" and
// "TRUE" match. "Tr" fails at its terminator against U, so the loop does not run past a short
// text, and "Trues" fails at its S against the terminator of "True".
bool isTrueText(const char16_t* text) {
    // "True" without regard to case; every letter of it is ASCII.
    for (const char16_t* expected = kTrue;; ++expected, ++text) {
        char16_t c = *text;
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        char16_t e = *expected;
        if (e >= u'a' && e <= u'z') {
            e = static_cast<char16_t>(e - u'a' + u'A');
        }
        if (c != e) {
            return false;
        }
        // Both texts have ended here, since c equals e. Testing for the end before the comparison
        // would let a longer text through.
        if (e == 0) {
            return true;
        }
    }
}

// Copies at most count - 1 units and terminates, never splitting a surrogate pair.
void copySettingText(char16_t* target, size_t count, const char16_t* text) {
    // The loop stops at the end of the text or when one unit is left for the terminator. With
    // count 4, "ABCDE" gives length 3 and "ABC" is stored.
    size_t length = 0;
    while (text[length] != 0 && length + 1 < count) {
        ++length;
    }
    // A unit left over at text[length] means that the text was cut. With count 4 and "AB" followed
    // by a surrogate pair, length is 3 and text[2] is the first half, so it drops to 2 and "AB"
    // remains. A text that fitted whole is not touched.
    if (text[length] != 0 && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) {
        --length;   // the cut falls inside a pair: drop its first half
    }
    std::memcpy(target, text, length * sizeof(char16_t));
    target[length] = 0;
}

// The default goes through the same text form as a stored flag, so a missing value, or one that is
// not a string, is also written back as "True" or "False". The result is a bool and does not
// depend on the shared buffer afterwards.
bool readFlag(SettingsSection section, const char16_t* name, bool defaultValue) {
    return isTrueText(readSettingString(section, name, defaultValue ? kTrue : kFalse));
}

void writeFlag(SettingsSection section, const char16_t* name, bool value) {
    writeSettingString(section, name, value ? kTrue : kFalse);
}

// The array size is taken from the target, so a caller cannot pass a wrong length. Copying at once
// is necessary because the next string or flag read overwrites the shared buffer. A text longer
// than the target is cut, not refused.
template <size_t count>
void readText(SettingsSection section, const char16_t* name, const char16_t* defaultText, char16_t (&target)[count]) {
    copySettingText(target, count, readSettingString(section, name, defaultText));
}

// documentsPath of a string-table folder name, or empty when it does not fit.
void defaultDocumentsFolder(int32_t stringId, char16_t (&target)[kMaxPath]) {
    // The folder name comes from the string table and not from a literal, so it follows the loaded
    // resources. The target is emptied on failure so that no half-built path is taken for a
    // folder.
    char16_t name[kMaxPath];
    loadResourceString(stringId, name, static_cast<int32_t>(std::size(name)));
    if (!documentsPath(target, name)) {
        target[0] = 0;
    }
}

// Little-endian 32-bit fields of the binary blocks.
void putU32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t getU32(const uint8_t* bytes) {
    // Each byte is widened to unsigned 32 bits before its shift. Without that it would be promoted
    // to a signed int, and a top byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The order of the fields is the stored format, eleven 32-bit numbers in the order of the Win32
// WINDOWPLACEMENT structure. decodePlacement reads the same offsets, so any change of order has to
// be made in both, and it would misread blocks already stored.
void encodePlacement(const WindowPlacementRecord& placement, uint8_t (&bytes)[kWindowPlacementBytes]) {
    const uint32_t fields[] = {
        placement.length,
        placement.flags,
        placement.showCommand,
        static_cast<uint32_t>(placement.minimisedX),
        static_cast<uint32_t>(placement.minimisedY),
        static_cast<uint32_t>(placement.maximisedX),
        static_cast<uint32_t>(placement.maximisedY),
        static_cast<uint32_t>(placement.normalLeft),
        static_cast<uint32_t>(placement.normalTop),
        static_cast<uint32_t>(placement.normalRight),
        static_cast<uint32_t>(placement.normalBottom),
    };
    // Eleven fields of 4 bytes make 44. Adding or dropping a field without changing the block size
    // stops the build here, before the loop could run past the array.
    static_assert(std::size(fields) * 4 == kWindowPlacementBytes);
    for (size_t i = 0; i < std::size(fields); ++i) {
        putU32(bytes + 4 * i, fields[i]);
    }
}

// Takes the fields from offsets 0 to 40 in steps of 4. Signed coordinates return through the cast:
// -1 was stored as FF FF FF FF and comes back as -1, as for a window on a screen left of the main
// one. No range is checked.
WindowPlacementRecord decodePlacement(const uint8_t (&bytes)[kWindowPlacementBytes]) {
    WindowPlacementRecord placement{};
    placement.length = getU32(bytes);
    placement.flags = getU32(bytes + 4);
    placement.showCommand = getU32(bytes + 8);
    placement.minimisedX = static_cast<int32_t>(getU32(bytes + 12));
    placement.minimisedY = static_cast<int32_t>(getU32(bytes + 16));
    placement.maximisedX = static_cast<int32_t>(getU32(bytes + 20));
    placement.maximisedY = static_cast<int32_t>(getU32(bytes + 24));
    placement.normalLeft = static_cast<int32_t>(getU32(bytes + 28));
    placement.normalTop = static_cast<int32_t>(getU32(bytes + 32));
    placement.normalRight = static_cast<int32_t>(getU32(bytes + 36));
    placement.normalBottom = static_cast<int32_t>(getU32(bytes + 40));
    return placement;
}

// Four signed numbers in index order, 16 bytes. The built-in area of four times -1 becomes sixteen
// FF bytes, which is the default block readGlobalSettings passes on.
void encodeArea(const int32_t (&area)[4], uint8_t (&bytes)[kScanningPreviewAreaBytes]) {
    for (size_t i = 0; i < 4; ++i) {
        putU32(bytes + 4 * i, static_cast<uint32_t>(area[i]));
    }
}

void decodeArea(const uint8_t (&bytes)[kScanningPreviewAreaBytes], int32_t (&area)[4]) {
    for (size_t i = 0; i < 4; ++i) {
        area[i] = static_cast<int32_t>(getU32(bytes + 4 * i));
    }
}

// Opens a section for one block and closes it when the block ends.
class SectionScope {
public:
    // The section is opened in the current user's hive through the one shared chain, so scopes
    // must not be nested: an inner one would close the outer one's keys. When the open fails
    // section() is 0, and each block then returns and leaves its records as they are.
    explicit SectionScope(const char16_t* name) : mSection(openSettingsSection(name, true)) {}
    // A null name closes the chain and opens nothing. It runs on the early returns as well, also
    // after a failed open, when there is nothing left to close.
    ~SectionScope() { openSettingsSection(nullptr, true); }
    // A copy would close the shared chain a second time when it was destroyed, and by then another
    // block's section might be open.
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;
    SettingsSection section() const { return mSection; }

private:
    SettingsSection mSection;
};

// The numbers start at 0, so the first name is "Recent file 0". Reader and writer both build the
// name here and cannot drift apart. Even an eleven-character number needs just 24 of the 32 units,
// terminator included.
void recentFileValueName(char16_t (&name)[32], int32_t index) {
    formatWide(name, std::size(name), u"Recent file %d", index);
}

}  // namespace

// ----- the records -------------------------------------------------------------

ViewSettingsRecord gViewSettings = kBuiltInView;
// Atomic, unlike its neighbours, so another thread may read or set it without a data race. The
// plain records give no such guarantee.
std::atomic<int32_t> gToolMode{kBuiltInToolMode};
int32_t gNoteScaleMode = kBuiltInNoteScaleMode;
ShellSettingsRecord gShellSettings = kBuiltInShell;
AudioSettingsRecord gAudioSettings = kBuiltInAudio;
AnalysisSettingsRecord gAnalysisSettings = kBuiltInAnalysis;
SeparationOptionsRecord gSeparationOptions = kBuiltInSeparation;
int32_t gMidiPlaybackDevice = kBuiltInMidiPlaybackDevice;
bool gAutoPitchToScale = kBuiltInAutoPitchToScale;
// Must stay the same text as kBuiltInInstrumentName, which resetSettings copies here.
char16_t gDefaultInstrumentName[kMaxInstrumentName] = u"Piano";
char16_t gZelScriptSaveFolder[kMaxPath] = {};
TimeSignatureSettingRecord gTimeSignatureSetting = kBuiltInTimeSignature;
KeptSettingsRecord gKeptSettings = kBuiltInKept;

// Keeps a copy of the two pointers. They have to be set before readAppGeneralSettings runs if
// apply is to receive the stored signature. resetSettings leaves them in place.
void setTimeSignatureSettingHooks(const TimeSignatureSettingHooks& hooks) { gTimeSignatureHooks = hooks; }

// Puts the memory back to the built-in values without touching stored ones. It also closes the
// shared chain, so a section handle taken earlier must not be used afterwards. The hooks and
// gProgramFolder are not reset.
void resetSettings() {
    closeChain(&gChain);
    gSettingText[0] = 0;
    gViewSettings = kBuiltInView;
    gToolMode = kBuiltInToolMode;
    gNoteScaleMode = kBuiltInNoteScaleMode;
    gShellSettings = kBuiltInShell;
    gAudioSettings = kBuiltInAudio;
    gAnalysisSettings = kBuiltInAnalysis;
    gSeparationOptions = kBuiltInSeparation;
    gMidiPlaybackDevice = kBuiltInMidiPlaybackDevice;
    gAutoPitchToScale = kBuiltInAutoPitchToScale;
    copySettingText(gDefaultInstrumentName, std::size(gDefaultInstrumentName), kBuiltInInstrumentName);
    gZelScriptSaveFolder[0] = 0;
    gTimeSignatureSetting = kBuiltInTimeSignature;
    gKeptSettings = kBuiltInKept;
}

// ----- sections and typed values -------------------------------------------------

SettingsSection openSettingsSection(const char16_t* name, bool user) {
    assert(isMainThread());
    // Comes before anything else, so the previous section is closed even if the new one fails.
    // Opening over a live chain would lose its five handles.
    closeChain(&gChain);
    if (name == nullptr) {
        return 0;
    }
    const RegistryHive hive = user ? RegistryHive::CurrentUser : RegistryHive::LocalMachine;
    const int32_t result = registryOpenKey(hive, 0, kSoftwareKey, RegistryAccess::Read, &gChain.software);
    // Asked before the result is tested, so the user hears of a damaged file even when SOFTWARE
    // could still be opened.
    reportDamagedRegistryFile(hive);
    if (result != kRegistryOk) {
        showRegistryErrorWithCode(kStringCantOpenRegistry, result);
        return 0;
    }
    // The helper has shown its message and closed all levels, SOFTWARE included, so nothing is
    // left to clean up here.
    if (!openChainBelowSoftware(hive, name, &gChain, nullptr)) {
        return 0;
    }
    return gChain.section;
}

// A read can also write: if the value is missing, has another type or is too long, the default is
// stored under its name and returned. The first start thus fills the section. The result is never
// null, but it is the shared buffer and changes with the next read.
const char16_t* readSettingString(SettingsSection section, const char16_t* name, const char16_t* defaultText) {
    assert(isMainThread());
    RegistryValue value;
    // The stored text is counted with its terminator and two bytes a unit, so n units need (n + 1)
    // * 2 bytes. A text over the limit is replaced by the default and not cut, since half a path
    // would name another folder.
    if (registryQueryValue(section, name, &value) == kRegistryOk && value.type == RegistryType::String &&
        (value.text.size() + 1) * sizeof(char16_t) <= static_cast<size_t>(kMaxSettingTextBytes)) {
        // value.text fits with its terminator; a stored NUL ends it early.
        copySettingText(gSettingText, std::size(gSettingText), value.text.c_str());
        return gSettingText;
    }
    const char16_t* fallback = defaultText != nullptr ? defaultText : u"";
    copySettingText(gSettingText, std::size(gSettingText), fallback);
    // Stores the default itself and not the buffer, so a cut made for the buffer does not reach
    // the registry. The result is not tested: the caller gets its text even when the section is
    // read only.
    writeSettingString(section, name, fallback);
    return gSettingText;
}

bool writeSettingString(SettingsSection section, const char16_t* name, const char16_t* text) {
    RegistryValue value;
    value.type = RegistryType::String;
    // Null is stored as an empty text. The terminator is not part of value.text, which is why the
    // reader adds one when it works out the size.
    value.text = text != nullptr ? std::u16string(text) : std::u16string();
    return registrySetValue(section, name, value) == kRegistryOk;
}

// Like the string reader, it stores the default when the value is missing or has another type. No
// range is checked here; callers that need limits apply them to the result.
int32_t readSettingDword(SettingsSection section, const char16_t* name, int32_t defaultValue) {
    RegistryValue value;
    if (registryQueryValue(section, name, &value) == kRegistryOk && value.type == RegistryType::Dword) {
        // The registry number is unsigned and the cast restores the sign: an offset of -78 is
        // stored as 4294967218 and comes back as -78.
        return static_cast<int32_t>(value.dword);
    }
    writeSettingDword(section, name, defaultValue);
    return defaultValue;
}

bool writeSettingDword(SettingsSection section, const char16_t* name, int32_t number) {
    RegistryValue value;
    value.type = RegistryType::Dword;
    value.dword = static_cast<uint32_t>(number);
    return registrySetValue(section, name, value) == kRegistryOk;
}

int32_t readSettingBinary(SettingsSection section, const char16_t* name, void* buffer, uint32_t* size,
                          const void* defaultBlock, uint32_t defaultSize) {
    // size is the room in the buffer on entry and the length of the block on return. 0 means a
    // stored block or the default for a missing value; 1 that the room is less than the default or
    // that the value could not be read as binary; 2 that the buffer is null or too small.
    assert(size != nullptr);
    if (*size < defaultSize) {
        return 1;
    }
    RegistryValue value;
    const int32_t result = registryQueryValue(section, name, &value);
    if (result == kRegistryOk && value.type == RegistryType::Binary) {
        // The needed length is reported and the buffer left untouched: with room for 44 bytes and
        // a stored block of 60, size becomes 60 and the result is 2. A null buffer can thus be
        // used to ask for the length.
        if (buffer == nullptr || value.bytes.size() > *size) {
            *size = static_cast<uint32_t>(value.bytes.size());
            return 2;
        }
        // A shorter stored block is accepted, and the bytes behind it keep what the caller had put
        // there. An empty block skips the copy because its data pointer may be null.
        if (!value.bytes.empty()) {
            std::memcpy(buffer, value.bytes.data(), value.bytes.size());
        }
        *size = static_cast<uint32_t>(value.bytes.size());
        return 0;
    }
    if (buffer == nullptr) {
        return 2;   // nowhere to put the default
    }
    // With a size of 0 the default pointer may be null, and memcpy must not be given a null
    // pointer even for no bytes.
    if (defaultSize > 0) {
        std::memcpy(buffer, defaultBlock, defaultSize);
    }
    *size = defaultSize;
    writeSettingBinary(section, name, defaultBlock, defaultSize);
    // The buffer holds the default in both cases. Zero is kept for a value that did not exist yet;
    // a wrong type or another error gives 1, so the caller can tell that something stored was
    // passed over.
    return result == kRegistryNotFound ? 0 : 1;
}

bool writeSettingBinary(SettingsSection section, const char16_t* name, const void* block, uint32_t size) {
    RegistryValue value;
    value.type = RegistryType::Binary;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    // A size of 0 stores an empty binary value and lets block be null, as no pointer arithmetic is
    // done on it.
    if (size > 0) {
        value.bytes.assign(bytes, bytes + size);
    }
    return registrySetValue(section, name, value) == kRegistryOk;
}

// Replaces gProgramFolder by the folder stored for the whole machine, if a usable one is there. In
// all other cases gProgramFolder ends as it began. Where the key is new or the value is missing or
// empty, the present folder is stored as the starting value.
void readResourceFolderSetting() {
    assert(isMainThread());
    // The folder as it was on entry. It is the text stored as default, and it is needed again if
    // the separator does not fit after gProgramFolder has been overwritten.
    char16_t programFolder[std::size(gProgramFolder)];
    copySettingText(programFolder, std::size(programFolder), gProgramFolder);

    // A local chain, so a section open in gChain stays open. Nothing closes it by itself: each
    // return after a complete open calls closeChain, and openChainBelowSoftware does so on
    // failure.
    KeyChain chain;
    const RegistryHive hive = RegistryHive::LocalMachine;
    if (registryOpenKey(hive, 0, kSoftwareKey, RegistryAccess::Read, &chain.software) != kRegistryOk) {
        reportDamagedRegistryFile(hive);
        showMessageBoxRes(0, kStringCantOpenRegistry);
        return;
    }
    reportDamagedRegistryFile(hive);
    bool created = false;
    if (!openChainBelowSoftware(hive, kDataPathKey, &chain, &created)) {
        return;
    }
    // A key that was just created cannot hold the value yet. Writing it here avoids the error box,
    // which would otherwise greet the first start.
    if (created) {
        writeSettingString(chain.section, kResourcePathValue, programFolder);
        closeChain(&chain);
        return;
    }
    RegistryValue value;
    const int32_t result = registryQueryValue(chain.section, kResourcePathValue, &value);
    // Up to 255 units pass, 512 bytes with the terminator. A NUL inside the text is refused
    // because copySettingText would stop at it, and the last character tested below would then
    // belong to a part that was not copied.
    if (result == kRegistryOk && value.type == RegistryType::String && value.text.size() < kMaxResourcePathUnits &&
        value.text.find(u'\0') == std::u16string::npos) {
        if (value.text.empty()) {
            writeSettingString(chain.section, kResourcePathValue, programFolder);
        } else {
            copySettingText(gProgramFolder, std::size(gProgramFolder), value.text.c_str());
            // Ensures that gProgramFolder ends in a separator, so that a file name can be put
            // straight behind it. A path that already has one is taken as it is; a path without
            // one gets it if there is room.
            if (value.text.back() != kPathSeparator && !wideAppend(gProgramFolder, std::size(gProgramFolder), u"/")) {
                // No room for the separator: a folder without it is no use.
                copySettingText(gProgramFolder, std::size(gProgramFolder), programFolder);
            }
        }
    } else {
        // Reached by a missing value, a wrong type, a text of 256 units or more, or any other read
        // error. Only the missing one is filled in below; an existing value is left as stored.
        showMessageBoxRes(0, kStringCantReadRegistry);
        // A missing value would otherwise bring the same box at every start.
        if (result == kRegistryNotFound) {
            writeSettingString(chain.section, kResourcePathValue, programFolder);
        }
    }
    closeChain(&chain);
}

// ----- group 1: "General settings", read by the program entry -----------------

void readBasicGeneralSettings() {
    const SectionScope scope(kGeneralSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    // The values of a block go to several records, grouped by who uses them and not by section.
    // The value names are the link between reader and writer and must stay the same in both.
    KeptSettingsRecord& kept = gKeptSettings;
    gViewSettings.outputDragMode = readSettingDword(s, u"Output Drag Mode", kBuiltInView.outputDragMode);
    kept.splashScreen = readFlag(s, u"Splash screen", kBuiltInKept.splashScreen);
    kept.playbackSystems = readFlag(s, u"Playback systems", kBuiltInKept.playbackSystems);
    kept.autoSavePeriod = readSettingDword(s, u"Auto save period", kBuiltInKept.autoSavePeriod);
    // A period below 1 becomes 5, so 0 or -3 cannot give an interval of no length. The correction
    // is made in memory and reaches the registry with the next write.
    if (kept.autoSavePeriod < 1) {
        kept.autoSavePeriod = kBuiltInKept.autoSavePeriod;
    }
    gMidiPlaybackDevice = readSettingDword(s, u"TL MIDI Playback Device", kBuiltInMidiPlaybackDevice);
}

// Writes the same five values that readBasicGeneralSettings reads. If the section cannot be opened
// nothing is written and the stored values stay.
void writeBasicGeneralSettings() {
    const SectionScope scope(kGeneralSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    const KeptSettingsRecord& kept = gKeptSettings;
    writeSettingDword(s, u"Output Drag Mode", gViewSettings.outputDragMode);
    writeFlag(s, u"Splash screen", kept.splashScreen);
    writeFlag(s, u"Playback systems", kept.playbackSystems);
    writeSettingDword(s, u"Auto save period", kept.autoSavePeriod);
    writeSettingDword(s, u"TL MIDI Playback Device", gMidiPlaybackDevice);
}

// ----- group 2: "General settings" of the application --------------------------

void readAppGeneralSettings() {
    const SectionScope scope(kGeneralSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    KeptSettingsRecord& kept = gKeptSettings;
    kept.vstRhythmAnalysis = readFlag(s, u"TL VST Rhythm Analysis", kBuiltInKept.vstRhythmAnalysis);
    kept.drawSmoothLines = readFlag(s, u"TL Draw smooth lines", kBuiltInKept.drawSmoothLines);
    kept.drawTransparencies = readFlag(s, u"TL Draw transparencies", kBuiltInKept.drawTransparencies);
    kept.drawGradients = readFlag(s, u"TL Draw gradients", kBuiltInKept.drawGradients);
    gAnalysisSettings.metronomeState = readSettingDword(s, u"TL Metronome state", kBuiltInAnalysis.metronomeState);
    kept.metronomeTempo = readSettingDword(s, u"TL Metronome tempo", kBuiltInKept.metronomeTempo);
    // Tempos below 30 beats per minute are taken for damage.
    if (kept.metronomeTempo >= 0 && kept.metronomeTempo <= 29) {
        kept.metronomeTempo = kBuiltInKept.metronomeTempo;
    }

    TimeSignatureSettingRecord& signature = gTimeSignatureSetting;
    // The number is cut to 16 bits before the test for 0, so the test also catches 65536, whose
    // low 16 bits are 0; it becomes 4.
    signature.numerator = static_cast<uint16_t>(readSettingDword(s, u"TL Timesig Top", kBuiltInTimeSignature.numerator));
    if (signature.numerator == 0) {
        signature.numerator = kBuiltInTimeSignature.numerator;
    }
    signature.denominator =
        static_cast<uint16_t>(readSettingDword(s, u"TL Timesig Bottom", kBuiltInTimeSignature.denominator));
    if (signature.denominator == 0) {
        signature.denominator = kBuiltInTimeSignature.denominator;
    }
    signature.type = static_cast<uint8_t>(readSettingDword(s, u"TL Timesig Type", kBuiltInTimeSignature.type));
    // Called after all three fields are read and corrected, so the receiver does not see a zero
    // top or bottom number. If the section could not be opened the function has returned already
    // and the hook is not called.
    if (gTimeSignatureHooks.apply != nullptr) {
        gTimeSignatureHooks.apply(signature);
    }

    // An empty name is the default and is stored as such when the value is missing. The copy into
    // the record is needed, since the flags read below reuse the shared buffer.
    readText(s, u"TL Output Audio Device", u"", gAudioSettings.outputDeviceName);
    gAudioSettings.playbackSampleRateChoice =
        readSettingDword(s, u"TL Playback Sample Rate", kBuiltInAudio.playbackSampleRateChoice);
    gViewSettings.snapToBeatMarkers = readFlag(s, u"TL Snap To Beat Markers", kBuiltInView.snapToBeatMarkers);
    gViewSettings.snapToSemitoneGuides = readFlag(s, u"TL Snap To Semitone Guides", kBuiltInView.snapToSemitoneGuides);
    gAutoPitchToScale = readFlag(s, u"TL Auto Pitch To Scale", kBuiltInAutoPitchToScale);
}

void writeAppGeneralSettings() {
    const SectionScope scope(kGeneralSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    const KeptSettingsRecord& kept = gKeptSettings;
    writeFlag(s, u"TL VST Rhythm Analysis", kept.vstRhythmAnalysis);
    writeFlag(s, u"TL Draw smooth lines", kept.drawSmoothLines);
    writeFlag(s, u"TL Draw transparencies", kept.drawTransparencies);
    writeFlag(s, u"TL Draw gradients", kept.drawGradients);
    writeSettingDword(s, u"TL Metronome state", gAnalysisSettings.metronomeState);
    writeSettingDword(s, u"TL Metronome tempo", kept.metronomeTempo);

    // The current signature is fetched into the record first, so a change made elsewhere since the
    // start is saved. Without a hook the record is written as it stands.
    if (gTimeSignatureHooks.fetch != nullptr) {
        gTimeSignatureHooks.fetch(&gTimeSignatureSetting);
    }
    writeSettingDword(s, u"TL Timesig Top", gTimeSignatureSetting.numerator);
    writeSettingDword(s, u"TL Timesig Bottom", gTimeSignatureSetting.denominator);
    writeSettingDword(s, u"TL Timesig Type", gTimeSignatureSetting.type);

    writeSettingString(s, u"TL Output Audio Device", gAudioSettings.outputDeviceName);
    writeSettingDword(s, u"TL Playback Sample Rate", gAudioSettings.playbackSampleRateChoice);
    writeFlag(s, u"TL Snap To Beat Markers", gViewSettings.snapToBeatMarkers);
    writeFlag(s, u"TL Snap To Semitone Guides", gViewSettings.snapToSemitoneGuides);
    writeFlag(s, u"TL Auto Pitch To Scale", gAutoPitchToScale);
}

// ----- group 3: "Global settings" of the window, dialogs and recent files -------

void readGlobalSettings() {
    const SectionScope scope(kGlobalSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    KeptSettingsRecord& kept = gKeptSettings;
    ShellSettingsRecord& shell = gShellSettings;
    kept.detailWidth = readSettingDword(s, u"Detail width", kBuiltInKept.detailWidth);
    kept.detailHeight = readSettingDword(s, u"Detail height", kBuiltInKept.detailHeight);
    kept.rhythmErrorsWidth = readSettingDword(s, u"Rhythm errors width", kBuiltInKept.rhythmErrorsWidth);
    kept.rhythmErrorsHeight = readSettingDword(s, u"Rhythm errors height", kBuiltInKept.rhythmErrorsHeight);
    kept.translucentWindows = readFlag(s, u"Translucent Windows", kBuiltInKept.translucentWindows);
    // The filter numbers are single bytes, so just the low eight bits of the stored number are
    // kept: 3 stays 3, 256 becomes 0.
    shell.openFilter = static_cast<uint8_t>(readSettingDword(s, u"Open Filter", 0));
    kept.saveFilter = static_cast<uint8_t>(readSettingDword(s, u"Save Filter", kBuiltInKept.saveFilter));
    readText(s, u"Open Directory", u"", shell.openFolder);
    readText(s, u"Save Directory", u"", kept.saveFolder);
    kept.printGuitarTabRhythm = readFlag(s, u"Print guitar tab rhythm", kBuiltInKept.printGuitarTabRhythm);

    {
        const uint8_t zeros[kWindowPlacementBytes] = {};
        uint8_t bytes[kWindowPlacementBytes];
        // The buffer is filled with the current placement first, because a stored block shorter
        // than 44 bytes is accepted and leaves the rest of the buffer as it was. Without this step
        // the remaining fields would be decoded from uninitialised bytes.
        encodePlacement(shell.mainWindowPlacement, bytes);
        uint32_t size = sizeof bytes;
        // Any result but 0 gives an all-zero placement, also for a stored block longer than 44
        // bytes, where the reader leaves the buffer untouched.
        if (readSettingBinary(s, u"Main window position", bytes, &size, zeros, sizeof zeros) != 0) {
            std::memcpy(bytes, zeros, sizeof bytes);
        }
        shell.mainWindowPlacement = decodePlacement(bytes);
    }

    kept.showBppWarning = readFlag(s, u"Show BPPWarning dialog", kBuiltInKept.showBppWarning);

    {
        uint8_t defaults[kScanningPreviewAreaBytes];
        encodeArea(kBuiltInKept.scanningPreviewArea, defaults);
        uint8_t bytes[kScanningPreviewAreaBytes];
        // Same arrangement as for the window placement: the current area lies under a short stored
        // block, and the built-in area is used after a failure.
        encodeArea(kept.scanningPreviewArea, bytes);
        uint32_t size = sizeof bytes;
        if (readSettingBinary(s, u"Scanning preview area", bytes, &size, defaults, sizeof defaults) != 0) {
            std::memcpy(bytes, defaults, sizeof bytes);
        }
        decodeArea(bytes, kept.scanningPreviewArea);
    }

    kept.previewResolution = readSettingDword(s, u"Preview resolution", kBuiltInKept.previewResolution);
    kept.viewPalette = readFlag(s, u"View palette", kBuiltInKept.viewPalette);
    (void)readFlag(s, u"View full detail", kBuiltInKept.viewFullDetail);
    // The read before this line still matters for its side effect, as it stores the default when
    // the value is missing. The field is false after every start, for the full detail as for the
    // rhythm errors below, and the next write stores "False".
    kept.viewFullDetail = false;
    (void)readFlag(s, u"View rhythm errors", kBuiltInKept.viewRhythmErrors);
    kept.viewRhythmErrors = false;
    kept.detailOffsetX = readSettingDword(s, u"Detail x-offset", kBuiltInKept.detailOffsetX);
    kept.detailOffsetY = readSettingDword(s, u"Detail y-offset", kBuiltInKept.detailOffsetY);
    kept.paletteOffsetX = readSettingDword(s, u"Palette x-offset", kBuiltInKept.paletteOffsetX);
    kept.paletteOffsetY = readSettingDword(s, u"Palette y-offset", kBuiltInKept.paletteOffsetY);
    kept.rhythmErrorsOffsetX = readSettingDword(s, u"Rhythm errors x-offset", kBuiltInKept.rhythmErrorsOffsetX);
    kept.rhythmErrorsOffsetY = readSettingDword(s, u"Rhythm errors y-offset", kBuiltInKept.rhythmErrorsOffsetY);
    kept.detailAnchor = static_cast<uint8_t>(readSettingDword(s, u"Detail anchor", kBuiltInKept.detailAnchor));
    kept.paletteAnchor = static_cast<uint8_t>(readSettingDword(s, u"Palette anchor", kBuiltInKept.paletteAnchor));
    kept.rhythmErrorsAnchor =
        static_cast<uint8_t>(readSettingDword(s, u"Rhythm errors anchor", kBuiltInKept.rhythmErrorsAnchor));
    kept.scanResolution = readSettingDword(s, u"Scan resolution", kBuiltInKept.scanResolution);
    kept.showPbWarning = readFlag(s, u"Show PBWarning dialog", kBuiltInKept.showPbWarning);
    kept.showWin2000ColourWarning =
        readFlag(s, u"Show Win2000 256 Colour Warning dialog", kBuiltInKept.showWin2000ColourWarning);

    // The count is limited before it is used, so the loop and later users of recentFileCount stay
    // within the array: 9 becomes 5 and -1 becomes 0.
    int32_t count = readSettingDword(s, u"Number of recent files", 0);
    if (count > kMaxRecentFiles) {
        count = kMaxRecentFiles;   // only the first five are read
    }
    if (count < 0) {
        count = 0;
    }
    shell.recentFileCount = count;
    // Runs over the whole array, not just the count. With a count of 2, entries 0 and 1 are read
    // and the rest emptied, so no names from an earlier read remain.
    for (int32_t i = 0; i < kMaxRecentFiles; ++i) {
        if (i < count) {
            char16_t name[32];
            recentFileValueName(name, i);
            readText(s, name, u"", shell.recentFiles[i]);
        } else {
            shell.recentFiles[i][0] = 0;
        }
    }

    const int32_t run = readSettingDword(s, u"Product run", kBuiltInKept.productRun);
    // Counts the starts: a missing value is stored as 0 and the field becomes 1, which
    // writeGlobalSettings saves at exit. The addition is unsigned because signed overflow is
    // undefined; 2147483647 wraps to -2147483648.
    kept.productRun = static_cast<int32_t>(static_cast<uint32_t>(run) + 1u);

    // One empty folder is enough to set both to the same default, even if the other had a value.
    // It is done after the reads, so the default folder is not stored until the next write.
    if (shell.openFolder[0] == 0 || kept.saveFolder[0] == 0) {
        defaultDocumentsFolder(kStringZelsFolder, shell.openFolder);
        copySettingText(kept.saveFolder, std::size(kept.saveFolder), shell.openFolder);
    }
}

void writeGlobalSettings() {
    const SectionScope scope(kGlobalSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    const KeptSettingsRecord& kept = gKeptSettings;
    const ShellSettingsRecord& shell = gShellSettings;
    writeSettingDword(s, u"Detail width", kept.detailWidth);
    writeSettingDword(s, u"Detail height", kept.detailHeight);
    writeSettingDword(s, u"Rhythm errors width", kept.rhythmErrorsWidth);
    writeSettingDword(s, u"Rhythm errors height", kept.rhythmErrorsHeight);
    writeFlag(s, u"Translucent Windows", kept.translucentWindows);
    writeSettingDword(s, u"Open Filter", shell.openFilter);
    writeSettingDword(s, u"Save Filter", kept.saveFilter);
    writeSettingString(s, u"Open Directory", shell.openFolder);
    writeSettingString(s, u"Save Directory", kept.saveFolder);
    writeFlag(s, u"Print guitar tab rhythm", kept.printGuitarTabRhythm);
    // Encoded into a local block, because the registry keeps the fixed byte layout of
    // encodePlacement and not the record as it lies in memory.
    uint8_t placement[kWindowPlacementBytes];
    encodePlacement(shell.mainWindowPlacement, placement);
    writeSettingBinary(s, u"Main window position", placement, sizeof placement);
    writeFlag(s, u"Show BPPWarning dialog", kept.showBppWarning);
    uint8_t area[kScanningPreviewAreaBytes];
    encodeArea(kept.scanningPreviewArea, area);
    writeSettingBinary(s, u"Scanning preview area", area, sizeof area);
    writeSettingDword(s, u"Preview resolution", kept.previewResolution);
    writeFlag(s, u"View palette", kept.viewPalette);
    writeFlag(s, u"View full detail", kept.viewFullDetail);
    writeFlag(s, u"View rhythm errors", kept.viewRhythmErrors);
    writeSettingDword(s, u"Detail x-offset", kept.detailOffsetX);
    writeSettingDword(s, u"Detail y-offset", kept.detailOffsetY);
    writeSettingDword(s, u"Detail anchor", kept.detailAnchor);
    writeSettingDword(s, u"Palette x-offset", kept.paletteOffsetX);
    writeSettingDword(s, u"Palette y-offset", kept.paletteOffsetY);
    writeSettingDword(s, u"Palette anchor", kept.paletteAnchor);
    writeSettingDword(s, u"Rhythm errors x-offset", kept.rhythmErrorsOffsetX);
    writeSettingDword(s, u"Rhythm errors y-offset", kept.rhythmErrorsOffsetY);
    writeSettingDword(s, u"Rhythm errors anchor", kept.rhythmErrorsAnchor);
    // No record field stands behind this flag, nor behind the startup dialog, scanned page and
    // BTWarning flags below. They are written with fixed values, whatever was stored before.
    writeFlag(s, u"Scan in grey shades", true);
    writeSettingDword(s, u"Scan resolution", kept.scanResolution);
    writeFlag(s, u"Show startup dialog", false);
    writeFlag(s, u"Show PBWarning dialog", kept.showPbWarning);
    writeFlag(s, u"Show Scanned Page Warning dialog", false);
    writeFlag(s, u"Show Win2000 256 Colour Warning dialog", kept.showWin2000ColourWarning);
    writeFlag(s, u"Show BTWarning dialog", true);
    // Limited again, because the field can have been changed since it was read and the loop below
    // uses it as an index limit. Entries beyond the count are not removed from the registry; the
    // reader passes them over since it goes by the stored count.
    const int32_t count = shell.recentFileCount < 0 ? 0
                          : shell.recentFileCount > kMaxRecentFiles ? kMaxRecentFiles
                                                                    : shell.recentFileCount;
    writeSettingDword(s, u"Number of recent files", count);
    for (int32_t i = 0; i < count; ++i) {
        char16_t name[32];
        recentFileValueName(name, i);
        writeSettingString(s, name, shell.recentFiles[i]);
    }
    // The number was already raised by readGlobalSettings, so it is written as it is. Raising it
    // here too would count each run twice.
    writeSettingDword(s, u"Product run", kept.productRun);
}

// ----- group 4: "Global settings" of the application -----------------------------

void readAppGlobalSettings() {
    // The four modes are set before the section is opened, so each call starts with them even if
    // the open fails. They are saved by writeAppGlobalSettings but not read back here.
    gViewSettings.viewMode = 2;
    gToolMode = 4;
    gViewSettings.displayFlags = 32;
    gNoteScaleMode = 32;

    const SectionScope scope(kGlobalSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    KeptSettingsRecord& kept = gKeptSettings;
    ShellSettingsRecord& shell = gShellSettings;
    SeparationOptionsRecord& separation = gSeparationOptions;

    // A request left in the registry for the next start. "True" makes the data folders be created
    // with the argument true, and writeAppGlobalSettings stores "False" again, so the request ends
    // with the first exit that saves.
    if (readFlag(s, u"VT Reset Mixes", false)) {
        createDataFolders(true);
    }
    shell.showSpecsWarning = readFlag(s, u"Show VTSpecsWarning dialog", kBuiltInShell.showSpecsWarning);
    kept.showSpeedOrBackgroundRequest =
        readFlag(s, u"Show SpeedOrBackground Request", kBuiltInKept.showSpeedOrBackgroundRequest);
    readText(s, u"VT ZelScript Save Directory", u"", gZelScriptSaveFolder);
    // Applied after the read, so an empty text stored by the user's registry also gives the
    // default folder under the documents path.
    if (gZelScriptSaveFolder[0] == 0) {
        defaultDocumentsFolder(kStringZelScriptsFolder, gZelScriptSaveFolder);
    }
    if (gViewSettings.viewMode > 2) {
        gViewSettings.viewMode = 1;
    }
    if (gToolMode > 8) {
        gToolMode = 4;
    }
    if (gViewSettings.displayFlags > 32) {
        gViewSettings.displayFlags = 16;
    }

    kept.meterWidth = readSettingDword(s, u"TL Meter width", kBuiltInKept.meterWidth);
    kept.meterHeight = readSettingDword(s, u"TL Meter height", kBuiltInKept.meterHeight);
    kept.meterOffsetX = readSettingDword(s, u"TL Meter x-offset", kBuiltInKept.meterOffsetX);
    kept.meterOffsetY = readSettingDword(s, u"TL Meter y-offset", kBuiltInKept.meterOffsetY);
    kept.meterAnchor = static_cast<uint8_t>(readSettingDword(s, u"TL Meter anchor", kBuiltInKept.meterAnchor));
    readText(s, u"TL Default Instrument", kBuiltInInstrumentName, gDefaultInstrumentName);
    shell.showSpeedWarning = readFlag(s, u"Show TLSpeedWarning dialog", kBuiltInShell.showSpeedWarning);
    gAudioSettings.boostSpeed = readFlag(s, u"TL Boost speed", kBuiltInAudio.boostSpeed);
    gAudioSettings.inputWaveQuality = readSettingDword(s, u"TL Input wave quality", kBuiltInAudio.inputWaveQuality);
    kept.displayMeterWindow = readFlag(s, u"TL Display Meter Window", kBuiltInKept.displayMeterWindow);
    shell.exportFilter = static_cast<uint8_t>(readSettingDword(s, u"TL Save Filter", 0));
    readText(s, u"TL Save Directory", u"", shell.exportFolder);
    // Uses the same folder name as the open and save folders but is tested on its own: a chosen
    // export folder stays even when the other two were reset.
    if (shell.exportFolder[0] == 0) {
        defaultDocumentsFolder(kStringZelsFolder, shell.exportFolder);
    }
    // Set to a fixed value on each read, although the writer stores the field as "TL Save Timing".
    gViewSettings.saveTiming = 2;
    kept.sameInstrumentAllTracks = readFlag(s, u"TL Same Instrument All Tracks", kBuiltInKept.sameInstrumentAllTracks);

    // From here on the defaults are the variables' current values.
    separation.singleInstrumentChoice = static_cast<uint8_t>(
        readSettingDword(s, u"VT Zeller Single Instrument Choice", separation.singleInstrumentChoice));
    separation.zelLinkEngineChoice =
        readSettingDword(s, u"VT Zeller ZelLink Separation Engine Choice", separation.zelLinkEngineChoice);
    separation.engineChoice = readSettingDword(s, u"VT Zeller Separation Engine Choice", separation.engineChoice);
    separation.bass = readFlag(s, u"VT Zeller Multiple Instrument Bass Choice", separation.bass);
    separation.drums = readFlag(s, u"VT Zeller Multiple Instrument Drums Choice", separation.drums);
    separation.voice = readFlag(s, u"VT Zeller Multiple Instrument Voice Choice", separation.voice);
    separation.other = readFlag(s, u"VT Zeller Multiple Instrument Other Choice", separation.other);
    separation.guitarPiano = readFlag(s, u"VT Zeller Multiple Instrument Guitar Piano Choice", separation.guitarPiano);
    separation.downmixToMono = readFlag(s, u"VT Zeller Downmix to Mono", separation.downmixToMono);
    separation.saveStemsOnly = readFlag(s, u"VT Zeller Save Stems Only", separation.saveStemsOnly);
    separation.useGpu = readFlag(s, u"VT Zeller Use GPU", separation.useGpu);
    separation.speedQualityChoice =
        readSettingDword(s, u"VT Zeller Speed Quality Choice", separation.speedQualityChoice);
    // Positive numbers become 0, while 0 and negative ones such as the built-in -1 are kept.
    if (separation.speedQualityChoice > 0) {
        separation.speedQualityChoice = 0;
    }
    separation.mlEngineVersion =
        static_cast<uint16_t>(readSettingDword(s, u"VT Zeller ML Engine Version", separation.mlEngineVersion));
    separation.shownHqMessage = readFlag(s, u"VT Zeller Shown HQ Message", separation.shownHqMessage);
    // Belongs to the analysis record although its name stands among the separation values. Its
    // default, too, is the current value, so a second read in the same run does not fall back to
    // the built-in one when the value is missing.
    gAnalysisSettings.reduceThreads = readFlag(s, u"VT Zeller Reduce Threads", gAnalysisSettings.reduceThreads);
    shell.showLowCoresWarning = readFlag(s, u"Show TLLowCoresWarning dialog", shell.showLowCoresWarning);
    separation.useCloud = false;
}

// Saves the modes, the meter window, the export folder and the separation choices. The names must
// match those in readAppGlobalSettings letter for letter, or a value would be stored under one
// name and looked up under another.
void writeAppGlobalSettings() {
    const SectionScope scope(kGlobalSection);
    const SettingsSection s = scope.section();
    if (s == 0) {
        return;
    }
    const KeptSettingsRecord& kept = gKeptSettings;
    const ShellSettingsRecord& shell = gShellSettings;
    const SeparationOptionsRecord& separation = gSeparationOptions;
    writeSettingDword(s, u"TL Playback Mode", gViewSettings.viewMode);
    writeSettingDword(s, u"TL Note Mode", gToolMode);
    writeSettingDword(s, u"TL Scale Mode", gViewSettings.displayFlags);
    writeSettingDword(s, u"TL Note Scale Mode", gNoteScaleMode);
    writeSettingDword(s, u"TL Meter width", kept.meterWidth);
    writeSettingDword(s, u"TL Meter height", kept.meterHeight);
    writeSettingDword(s, u"TL Meter x-offset", kept.meterOffsetX);
    writeSettingDword(s, u"TL Meter y-offset", kept.meterOffsetY);
    writeSettingDword(s, u"TL Meter anchor", kept.meterAnchor);
    writeSettingString(s, u"TL Default Instrument", gDefaultInstrumentName);
    writeFlag(s, u"Show TLSpeedWarning dialog", shell.showSpeedWarning);
    writeFlag(s, u"TL Boost speed", gAudioSettings.boostSpeed);
    writeSettingDword(s, u"TL Input wave quality", gAudioSettings.inputWaveQuality);
    writeFlag(s, u"TL Display Meter Window", kept.displayMeterWindow);
    writeSettingDword(s, u"TL Save Filter", shell.exportFilter);
    writeSettingString(s, u"TL Save Directory", shell.exportFolder);
    writeSettingDword(s, u"TL Save Timing", gViewSettings.saveTiming);
    writeFlag(s, u"TL Same Instrument All Tracks", kept.sameInstrumentAllTracks);
    // Ends a pending request, which the read at start-up has carried out by now.
    writeFlag(s, u"VT Reset Mixes", false);
    writeFlag(s, u"Show VTSpecsWarning dialog", shell.showSpecsWarning);
    writeFlag(s, u"Show SpeedOrBackground Request", kept.showSpeedOrBackgroundRequest);
    writeSettingString(s, u"VT ZelScript Save Directory", gZelScriptSaveFolder);
    writeSettingDword(s, u"VT Zeller Single Instrument Choice", separation.singleInstrumentChoice);
    writeSettingDword(s, u"VT Zeller ZelLink Separation Engine Choice", separation.zelLinkEngineChoice);
    writeSettingDword(s, u"VT Zeller Separation Engine Choice", separation.engineChoice);
    writeFlag(s, u"VT Zeller Multiple Instrument Bass Choice", separation.bass);
    writeFlag(s, u"VT Zeller Multiple Instrument Drums Choice", separation.drums);
    writeFlag(s, u"VT Zeller Multiple Instrument Voice Choice", separation.voice);
    writeFlag(s, u"VT Zeller Multiple Instrument Other Choice", separation.other);
    writeFlag(s, u"VT Zeller Multiple Instrument Guitar Piano Choice", separation.guitarPiano);
    writeFlag(s, u"VT Zeller Downmix to Mono", separation.downmixToMono);
    writeFlag(s, u"VT Zeller Reduce Threads", gAnalysisSettings.reduceThreads);
    // Matches the reader, which sets useCloud to false without looking at the registry, so the
    // stored flag and the field agree after a start.
    writeFlag(s, u"VT Zeller Use Cloud", false);
    writeFlag(s, u"VT Zeller Save Stems Only", separation.saveStemsOnly);
    writeFlag(s, u"VT Zeller Use GPU", separation.useGpu);
    writeSettingDword(s, u"VT Zeller Speed Quality Choice", separation.speedQualityChoice);
    writeSettingDword(s, u"VT Zeller ML Engine Version", separation.mlEngineVersion);
    writeFlag(s, u"VT Zeller Shown HQ Message", separation.shownHqMessage);
    writeFlag(s, u"Show TLLowCoresWarning dialog", shell.showLowCoresWarning);
}

// ----- start-up and exit -----------------------------------------------------------

void readAllSettings() {
    readBasicGeneralSettings();
    readAppGeneralSettings();
    readGlobalSettings();
    readAppGlobalSettings();
}

// The result speaks of the flush alone. Single values that were refused, or a section that did not
// open, do not make it false.
bool writeAllSettings() {
    writeGlobalSettings();
    writeBasicGeneralSettings();
    writeAppGlobalSettings();
    writeAppGeneralSettings();
    std::string failure;
    // Comes after all four blocks, so that one flush covers everything they have set. The failure
    // text is used only when it returns false.
    if (registryFlush(&failure)) {
        return true;
    }
    // Kept in a named variable so that the pointer handed to the message box stays valid for the
    // whole call.
    const std::u16string text = u"The settings were not saved: " + utf8ToUtf16(failure) + u".";
    showMessageBox(0, text.c_str());
    return false;
}
