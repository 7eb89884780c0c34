// The .zellist file: the list of Zels (names, paths, view state, separation
// state and cuts, not the documents) between runs; starting, renaming and
// showing a list file.
//
//  offset  size  field
//     0      4   commit marker: 0 while writing, 0x01234567 when complete
//     4      2   version (19)
//     6      2   number of entries
//     8      4   current row when saved, -1 none
//    12      .   the entries in list order, each followed by its cuts
// Texts are UTF-16LE lines ended by 13, 10. Each field names the lowest
// version that holds it; a reader of an older file keeps the initial value.
//  history, newest last:
//   0: name, scroll time, path, flags, list byte, cuts, length, keys, state;
//      a cut: name, scroll time, length, key
//   2: cut tags         3: two reserved fields     4: source file
//   5: source rate, channels, bits                 6: vertical view range
//   7: zoom             8: loop region             9: video file
//  10: tempo           11: unedited copy          12: unpitched view range
//  13: options         14: cut take number        15: cut flags
//  16: stems path      17: link name and id       18: effect switches
//  19: cut value
// Owns gZelListPath and the refusal of saves over a list that could not be
// read. Main thread.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

char16_t gZelListPath[kMaxPath];

namespace {

constexpr uint32_t kCommitMarker = 0x01234567;
constexpr uint16_t kListVersion = 19;
constexpr uint32_t kHeaderBytes = 12;
// The fewest bytes an entry of any version takes: two empty lines, the
// scroll time, flags, three bytes, length, two key sets and the state.
constexpr size_t kMinimumEntryBytes = 30;
// Buffer of the written list; larger lists are flushed as they grow.
constexpr uint32_t kListBufferBytes = 0x100000;
constexpr size_t kMaxListNameLength = 63;
constexpr int32_t kNameUnits = kNameLength;   // name: at most 127 characters
constexpr const char16_t* kDefaultListName = u"ZelList.zellist";

// A list file that could not be read: saves to it are refused so that the
// empty (or partial) list in memory never replaces it. Empty when none.
char16_t gBlockedListPath[kMaxPath];

void resolveDefaultListPath(char16_t* out) { zelListsPath(out, kDefaultListName); }

void writeEffectSwitches(FILE* file, const EffectSwitch* switches) {
    writeU16LE(file, kEffectSwitchCount);
    for (int32_t i = 0; i < kEffectSwitchCount; ++i) {
        writeBytes(file, &switches[i].on, 1);
        writeFloatLE(file, switches[i].value);
    }
}

void readEffectSwitches(ByteReader& reader, EffectSwitch* switches) {
    const uint16_t count = reader.u16();
    for (uint32_t i = 0; i < count && !reader.overrun(); ++i) {
        const uint8_t on = reader.u8();
        const float value = reader.f32();
        if (i < static_cast<uint32_t>(kEffectSwitchCount)) {
            switches[i].on = on;
            switches[i].value = value;
        }
    }
}

void writeKeySet(FILE* file, int32_t keySet) {
    writeU16LE(file, static_cast<uint32_t>(keySet) & 0xFFFF);
    writeU16LE(file, static_cast<uint32_t>(keySet) >> 16);
}

int32_t readKeySet(ByteReader& reader) {
    const uint32_t low = reader.u16();
    const uint32_t high = reader.u16();
    return static_cast<int32_t>(low | (high << 16));
}

void writeEntry(FILE* file, const ZelEntry& entry) {
    writeWideLine(file, entry.name);
    writeFloatLE(file, entry.scrollTime);
    writeWideLine(file, entry.path);
    writeU16LE(file, entry.flags);
    writeBytes(file, &entry.listByte, 1);
    writeBytes(file, &entry.cutCount, 1);
    writeBytes(file, &entry.currentCut, 1);
    writeFloatLE(file, entry.length);
    writeKeySet(file, entry.keyAtStart);
    writeKeySet(file, entry.keyAtEnd);
    writeBytes(file, &entry.state, 1);
    writeWideLine(file, u"");
    writeI32LE(file, 0);
    writeWideLine(file, entry.sourceFile);
    writeI32LE(file, entry.sourceRate);
    writeU16LE(file, entry.sourceChannels);
    writeU16LE(file, entry.sourceBits);
    writeI32LE(file, entry.viewLowHz);
    writeI32LE(file, entry.viewHighHz);
    writeFloatLE(file, entry.zoom);
    writeFloatLE(file, entry.loopStart);
    writeFloatLE(file, entry.loopEnd);
    writeWideLine(file, entry.videoFile);
    writeFloatLE(file, entry.tempo);
    writeFloatLE(file, entry.tempo2);
    writeWideLine(file, entry.uneditedCopyPath);
    writeI32LE(file, entry.unpitchedLowHz);
    writeI32LE(file, entry.unpitchedHighHz);
    writeU16LE(file, static_cast<uint32_t>(entry.options) & 0xFFFF);
    writeWideLine(file, entry.stemsPath);
    writeWideLine(file, entry.linkName);
    writeU64LE(file, entry.linkId);
    writeEffectSwitches(file, entry.effectSwitches);
    for (int32_t c = 0; c < entry.cutCount; ++c) {
        const ZelCutEntry& cut = entry.cuts[c];
        writeWideLine(file, cut.name);
        writeFloatLE(file, cut.scrollTime);
        writeFloatLE(file, cut.length);
        writeKeySet(file, cut.keyAtStart);
        writeI32LE(file, cut.tags);
        writeI32LE(file, cut.viewLowHz);
        writeI32LE(file, cut.viewHighHz);
        writeFloatLE(file, cut.zoom);
        writeFloatLE(file, cut.loopStart);
        writeFloatLE(file, cut.loopEnd);
        writeFloatLE(file, cut.tempo);
        writeI32LE(file, cut.unpitchedLowHz);
        writeI32LE(file, cut.unpitchedHighHz);
        writeU16LE(file, cut.takeNumber);
        writeU16LE(file, cut.flags);
        writeEffectSwitches(file, cut.effectSwitches);
        writeU64LE(file, cut.cutValue);
    }
}

void readEntryFields(ByteReader& reader, uint16_t version, ZelEntry& entry) {
    reader.wideLine(entry.name, kNameUnits);
    entry.scrollTime = reader.f32();
    reader.wideLine(entry.path, kMaxPath);
    entry.flags = static_cast<uint16_t>(reader.u16() & ~kZelFlagSelected);
    entry.listByte = reader.u8();
    entry.cutCount = reader.u8();
    entry.currentCut = reader.u8();
    entry.length = reader.f32();
    entry.keyAtStart = readKeySet(reader);
    entry.keyAtEnd = readKeySet(reader);
    entry.state = reader.u8();
    if (version >= 3) {
        char16_t ignored[kMaxPath];
        reader.wideLine(ignored, kMaxPath);
        reader.i32();
    }
    if (version >= 4) {
        reader.wideLine(entry.sourceFile, kMaxPath);
    }
    if (version >= 5) {
        entry.sourceRate = reader.i32();
        entry.sourceChannels = reader.u16();
        entry.sourceBits = reader.u16();
    }
    if (version >= 6) {
        entry.viewLowHz = reader.i32();
        entry.viewHighHz = reader.i32();
    }
    if (version >= 7) {
        entry.zoom = reader.f32();
    }
    if (version >= 8) {
        entry.loopStart = reader.f32();
        entry.loopEnd = reader.f32();
    }
    if (version >= 9) {
        reader.wideLine(entry.videoFile, kMaxPath);
    }
    if (version >= 10) {
        entry.tempo = reader.f32();
        entry.tempo2 = reader.f32();
    }
    if (version >= 11) {
        reader.wideLine(entry.uneditedCopyPath, kMaxPath);
    }
    if (version >= 12) {
        entry.unpitchedLowHz = reader.i32();
        entry.unpitchedHighHz = reader.i32();
    }
    if (version >= 13) {
        reader.u16();   // options are the running separation's; they start at 0
    }
    if (version >= 16) {
        reader.wideLine(entry.stemsPath, kMaxPath);
    }
    if (version >= 17) {
        reader.wideLine(entry.linkName, kMaxPath);
        entry.linkId = reader.u64();
    }
    if (version >= 18) {
        readEffectSwitches(reader, entry.effectSwitches);
    }
}

void readCutFields(ByteReader& reader, uint16_t version, ZelCutEntry& cut) {
    reader.wideLine(cut.name, kNameUnits);
    cut.scrollTime = reader.f32();
    cut.length = reader.f32();
    cut.keyAtStart = readKeySet(reader);
    if (version >= 2) {
        cut.tags = reader.i32();
    }
    if (version >= 6) {
        cut.viewLowHz = reader.i32();
        cut.viewHighHz = reader.i32();
    }
    if (version >= 7) {
        cut.zoom = reader.f32();
    }
    if (version >= 8) {
        cut.loopStart = reader.f32();
        cut.loopEnd = reader.f32();
    }
    if (version >= 10) {
        cut.tempo = reader.f32();
    }
    if (version >= 12) {
        cut.unpitchedLowHz = reader.i32();
        cut.unpitchedHighHz = reader.i32();
    }
    if (version >= 14) {
        cut.takeNumber = reader.u16();
    }
    if (version >= 15) {
        cut.flags = reader.u16();
    }
    if (version >= 18) {
        readEffectSwitches(reader, cut.effectSwitches);
    }
    if (version >= 19) {
        cut.cutValue = reader.u64();
    }
}

// Frees what a row read from the file owns, before it is dropped.
void releaseReadEntry(ZelEntry& entry) {
    for (int32_t c = 0; c < entry.cutCount; ++c) {
        freeUndoHistory(entry.cuts[c].undoHistory);
    }
    std::free(entry.cuts);
    entry.cuts = nullptr;
    entry.cutCount = 0;
    freeUndoHistory(entry.undoHistory);
    entry.undoHistory = nullptr;
}

void blockSavesTo(const char16_t* path) { wideCopy(gBlockedListPath, kMaxPath, path); }

// Why a list file that exists could not be read, for the user.
void reportUnreadable(const char16_t* path, const std::u16string& reason) {
    char16_t text[512];
    formatWide(text, 512, u"could not read \"%s\" (%s)", path, reason.c_str());
    showMessageBox(0, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading a block in memory
// ---------------------------------------------------------------------------

bool ByteReader::take(size_t bytes, const uint8_t** at) {
    if (mOverrun || bytes > mSize - mPosition) {
        mOverrun = true;
        mPosition = mSize;
        return false;
    }
    *at = mData + mPosition;
    mPosition += bytes;
    return true;
}

uint8_t ByteReader::u8() {
    const uint8_t* at = nullptr;
    return take(1, &at) ? at[0] : 0;
}

uint16_t ByteReader::u16() {
    const uint8_t* at = nullptr;
    return take(2, &at) ? static_cast<uint16_t>(at[0] | (at[1] << 8)) : 0;
}

uint32_t ByteReader::u32() {
    const uint8_t* at = nullptr;
    if (!take(4, &at)) {
        return 0;
    }
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t ByteReader::u64() {
    const uint64_t low = u32();
    const uint64_t high = u32();
    return low | (high << 32);
}

float ByteReader::f32() {
    const uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void ByteReader::wideLine(char16_t* buffer, int32_t count) {
    int32_t used = 0;
    for (;;) {
        if (mPosition + 2 > mSize) {
            mPosition = mSize;   // a last line without its end: the file ends it
            break;
        }
        const char16_t unit = static_cast<char16_t>(mData[mPosition] | (mData[mPosition + 1] << 8));
        mPosition += 2;
        if (unit == 13) {
            if (mPosition + 2 <= mSize) {
                mPosition += 2;
            }
            break;
        }
        if (used < count - 1) {
            buffer[used++] = unit;
        }
    }
    buffer[used] = 0;
}

void ByteReader::skip(size_t bytes) {
    const uint8_t* at = nullptr;
    take(bytes, &at);
}

bool readWholeFile(const char16_t* path, std::u16string* errorText, std::vector<uint8_t>* out) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        *errorText = utf8ToUtf16(std::strerror(errno));
        return false;
    }
    const uint32_t size = fileSize(file);
    if (size == 0xFFFFFFFF) {
        closeFile(file);
        *errorText = u"its size cannot be read";
        return false;
    }
    out->resize(size);
    const uint64_t missing = size > 0 ? readBytes(file, out->data(), size) : 0;
    closeFile(file);
    if (missing != 0) {
        *errorText = u"it could not be read to its end";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void forgetBlockedZelList() { gBlockedListPath[0] = 0; }

bool zelListSaveBlocked() {
    return gBlockedListPath[0] != 0 &&
           std::u16string_view(gBlockedListPath) == std::u16string_view(gZelListPath);
}

int32_t saveZelList(const char16_t* path, int32_t, bool requestRedraw) {
    char16_t target[kMaxPath];
    if (path == nullptr || path[0] == 0) {
        // A list whose file went missing is written where it was, never into
        // the default list, which holds another list.
        if (gZelListPath[0] == 0) {
            resolveDefaultListPath(gZelListPath);
        }
        wideCopy(target, kMaxPath, gZelListPath);
    } else {
        wideCopy(target, kMaxPath, path);
    }
    if (target[0] == 0 ||
        (gBlockedListPath[0] != 0 &&
         std::u16string_view(gBlockedListPath) == std::u16string_view(target))) {
        return 0;
    }
    if (gCurrentZelRow >= 0 && gCurrentZelRow < gZelCount) {
        storeZelSelection(gCurrentZelRow, -1);
        storeZelTimeRange(gCurrentZelRow, -1);
    }

    // Written whole beside the target and renamed over it: a failed write
    // leaves the old list as it was.
    char16_t temporary[kMaxPath];
    if (formatWide(temporary, kMaxPath, u"%s.tmp", target) < 0) {
        return 0;
    }
    if (fileExists(temporary)) {
        deleteFile(temporary);
        if (fileExists(temporary)) {
            return 0;
        }
    }
    FILE* file = openFile(temporary, kOpenWrite, false, kListBufferBytes);
    if (file == nullptr) {
        return 0;
    }
    const int32_t count = std::min(gZelCount, 0xFFFF);
    writeU32LE(file, 0);
    writeU16LE(file, kListVersion);
    writeU16LE(file, static_cast<uint32_t>(count));
    writeI32LE(file, gCurrentZelRow);
    for (int32_t row = 0; row < count; ++row) {
        writeEntry(file, gZelList[row]);
    }
    bool written = syncFile(file) == nullptr && seekFile(file, 0) == nullptr;
    writeU32LE(file, kCommitMarker);
    written = closeFile(file) == nullptr && written;
    if (!written || replaceFileAtomically(temporary, target) != nullptr) {
        deleteFile(temporary);
        return 0;
    }
    if (requestRedraw) {
        requestZelPanelRedraw();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void loadZellist(const char16_t* path) {
    freeZelList();
    ZelListDisplayLock lock;
    char16_t source[kMaxPath];
    if (path != nullptr && path[0] != 0) {
        wideCopy(source, kMaxPath, path);
        gZelListPath[0] = 0;
    } else {
        if (gZelListPath[0] == 0 || !fileExists(gZelListPath)) {
            resolveDefaultListPath(gZelListPath);
        }
        wideCopy(source, kMaxPath, gZelListPath);
    }
    gBlockedListPath[0] = 0;

    std::vector<uint8_t> bytes;
    std::u16string reason;
    if (!fileExists(source)) {
        // Nothing to read: the list starts empty and is saved there.
        wideCopy(gZelListPath, kMaxPath, source);
        return;
    }
    // From here on a failure keeps the file as it is: saves to it are refused
    // until another list is opened or started.
    const auto refuse = [&](const char16_t* message) {
        wideCopy(gZelListPath, kMaxPath, source);
        blockSavesTo(source);
        if (message != nullptr) {
            showMessageBox(0, message);
        }
    };
    if (!readWholeFile(source, &reason, &bytes)) {
        refuse(nullptr);
        reportUnreadable(source, reason);
        return;
    }
    if (bytes.empty()) {
        wideCopy(gZelListPath, kMaxPath, source);
        return;
    }
    ByteReader reader(bytes.data(), bytes.size());
    const uint32_t marker = reader.u32();
    if (marker == 0 || bytes.size() < kHeaderBytes) {
        refuse(u"Sorry, the ZelList was not saved properly and cannot be opened.");
        return;
    }
    const uint16_t version = reader.u16();
    if (version > kListVersion) {
        refuse(u"This ZelList is a newer version than this version of Zelt can open.");
        return;
    }
    const int32_t count = reader.u16();
    int32_t savedCurrent = reader.i32();
    // A count the file cannot hold is refused before the list is allocated.
    if (static_cast<size_t>(count) * kMinimumEntryBytes > reader.remaining()) {
        refuse(u"Sorry, the ZelList was not saved properly and cannot be opened.");
        return;
    }
    gZelCount = count;
    if (!resizeZelList()) {
        gZelCount = 0;
        refuse(u"Sorry, there was a problem allocating memory for the ZelList and it cannot be opened.");
        return;
    }

    int32_t row = 0;
    bool cutMemoryFailed = false;
    for (int32_t read = 0; read < count; ++read) {
        initZelEntry(row);
        ZelEntry& entry = gZelList[row];
        readEntryFields(reader, version, entry);
        const int32_t cuts = entry.cutCount;
        entry.cutCount = 0;
        if (!resizeZelCuts(row, cuts)) {
            showMessageBox(0, u"There is a problem allocating memory for the ZelCut and it cannot be added.");
            gZelCount = row + 1;
            cutMemoryFailed = true;
            break;
        }
        for (int32_t c = 0; c < cuts; ++c) {
            ZelCutEntry& cut = entry.cuts[entry.cutCount];
            initZelCut(&cut, row);
            readCutFields(reader, version, cut);
            if (isUnkeptTake(cut)) {
                freeUndoHistory(cut.undoHistory);
                continue;
            }
            ++entry.cutCount;
        }
        if (entry.cutCount == 0 && entry.cuts != nullptr) {
            std::free(entry.cuts);
            entry.cuts = nullptr;
        }
        if (reader.overrun()) {
            break;
        }
        const bool finished = entry.state == kZelStateDone || entry.state == kZelStateEnded;
        if (finished && entry.path[0] == 0) {
            // Nothing can bring back a document that has no path.
            releaseReadEntry(entry);
            if (savedCurrent == row) {
                savedCurrent = -1;
            } else if (savedCurrent > row) {
                --savedCurrent;
            }
            continue;
        }
        // A finished entry whose file is missing is kept: it shows as missing.
        if (finished && entry.length == 0.0f && fileExists(entry.path)) {
            readZelDocumentInfo(row);
        }
        ++row;
    }
    if (reader.overrun()) {
        // A file cut short: what was read is dropped and the file kept.
        for (int32_t r = 0; r <= std::min(row, gZelCount - 1); ++r) {
            releaseReadEntry(gZelList[r]);
        }
        std::free(gZelList);
        gZelList = nullptr;
        gZelCount = 0;
        refuse(u"Sorry, the ZelList was not saved properly and cannot be opened.");
        return;
    }
    if (!cutMemoryFailed) {
        gZelCount = row;
        if (gZelCount == 0) {
            std::free(gZelList);
            gZelList = nullptr;
        }
    }

    wideCopy(gZelListPath, kMaxPath, source);
    if (cutMemoryFailed) {
        blockSavesTo(source);   // a partial list must not replace the whole one
    }
    gCurrentTrack = -1;
    gViewState.otherCurrentTracks[0] = -1;
    gViewState.otherCurrentTracks[1] = -1;
    if (savedCurrent >= 0 && savedCurrent < gZelCount) {
        gZelList[savedCurrent].flags |= kZelFlagSelected | kZelFlagReveal;
    }
    gCurrentZelRow = -1;
    requestZelPanelRedraw();
}

// ---------------------------------------------------------------------------
// New, rename, show
// ---------------------------------------------------------------------------

namespace {
// Asks for a list name of 1..63 characters without separators; false when cancelled.
bool promptListName(const char16_t* proposed, std::u16string* answer) {
    for (;;) {
        const std::optional<std::u16string> text = uiHost().promptForText(u"Name ZelList:", proposed);
        if (!text) {
            return false;
        }
        if (text->empty() || text->size() > kMaxListNameLength) {
            showMessageBox(0, u"Please enter a name between 1 and 63 characters long");
            continue;
        }
        if (!isAcceptableZelName(text->c_str(), kMaxListNameLength)) {
            showMessageBox(0, u"A name cannot contain '/', '\\' or \"..\".");
            continue;
        }
        *answer = *text;
        return true;
    }
}
}  // namespace

bool newZelList(char16_t* path) {
    char16_t taken[kMaxPath];
    if (path != nullptr && path[0] != 0) {
        if (pathHasDrive(path)) {
            if (fileExists(path)) {
                path[0] = 0;
                return false;
            }
            clearZelList();
            wideCopy(taken, kMaxPath, path);
        } else {
            clearZelList();
            wideCopy(taken, kMaxPath, uniqueZelListFileName(path));
        }
    } else {
        SplitPath proposed;
        splitPath(uniqueZelListFileName(nullptr), &proposed);
        std::u16string answer;
        if (!promptListName(proposed.name, &answer)) {
            return false;
        }
        clearZelList();
        char16_t file[kMaxPath];
        char16_t candidate[kMaxPath];
        formatWide(file, kMaxPath, u"%s.zellist", answer.c_str());
        zelListsPath(candidate, file);
        wideCopy(taken, kMaxPath, uniqueZelListFileName(candidate));
    }
    wideCopy(gZelListPath, kMaxPath, taken);
    gBlockedListPath[0] = 0;
    if (path != nullptr) {
        wideCopy(path, kMaxPath, taken);
    }
    setLayerMark(0);
    saveZelList(gZelListPath, 0, true);
    writeStatusFile();
    return true;
}

bool renameZelList() {
    char16_t current[kMaxPath];
    if (gZelListPath[0] != 0) {
        wideCopy(current, kMaxPath, gZelListPath);
    } else {
        resolveDefaultListPath(current);
    }
    SplitPath parts;
    splitPath(current, &parts);
    std::u16string answer;
    if (!promptListName(parts.name, &answer)) {
        return false;
    }
    char16_t candidate[kMaxPath];
    formatWide(candidate, kMaxPath, u"%s%s.zellist", parts.folder, answer.c_str());
    char16_t newPath[kMaxPath];
    wideCopy(newPath, kMaxPath, uniqueZelListFileName(candidate));
    if (renameFile(current, newPath) != nullptr) {
        return false;
    }
    const bool wasBlocked = gBlockedListPath[0] != 0 &&
                            std::u16string_view(gBlockedListPath) == std::u16string_view(current);
    wideCopy(gZelListPath, kMaxPath, newPath);
    if (wasBlocked) {
        blockSavesTo(newPath);   // the unread file keeps its protection under its new name
    }
    callUpdateSidePanels();   // records a rebuild only: no panels' lock needed
    writeStatusFile();
    return true;
}

bool showZelListInExplorer() {
    if (gZelListPath[0] != 0) {
        return showInExplorerSelected(gZelListPath);
    }
    char16_t folder[kMaxPath];
    zelListsPath(folder, nullptr);
    return showInExplorer(folder);
}
