// The status file "VanTrel.status" in the shared data folder: the program's
// state between runs that belongs to no document and no setting.
//
//  offset  size  field
//     0      4   commit marker: 0 while writing, 0x01234567 when complete
//     4      2   format version (28)
//     6      2   data version of the records inside (117), from version 23
//    then the fields below in order, each from the version named:
//   0: window state, a reserved byte, the list path, stored flags 1..3,
//      two reserved words       2: stored flag 4
//   3..13: a byte and two words (dropped); 14 on: help shown, its height and width
//  15: the default effect switches (indices from 3 on two lower below 21,
//      ignored below 19)         4: running scripts     5: script editor values
//   6: script editor flag and templates value           7: a reserved word
//   8: six view options   9: loop playback   10: green screen   11: time guide
//  12: cuts shown   13: stored byte   16: light mode, straight notes
//  17: GPU notice (0 below 19)   18: grouped audio mode   20: stems and Zels folders
//  22: input devices, their id counter, panels and the 32 panel slots
//  23: effect combos   24: instruments panel layer types
//  25: default master and metronome layers   26: Sonoforge shown (after the
//      switches)   27: audition effects   28: guitar chords (after straight notes)
// Texts are UTF-16LE lines ended by 13, 10; flags are bytes, 0 or 1.
// Owns the status values of other areas (gStatusValues, the input devices,
// the side panels, the instruments panel's layer types) and the refusal of
// writes over a file of a newer version. Main thread.
#include <algorithm>
#include <cstring>

#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/record_families.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "utils/utils.h"

using namespace zel_calls;

StatusValuesRecord gStatusValues;
InputDeviceRecord gInputDevices[kMaxInputDevices];
LiveNote* gLiveNotes = nullptr;
int32_t gLiveNoteCount = 0;
int32_t gLiveNoteCapacity = 0;
int32_t gInputDeviceCount = 0;
uint32_t gNextInputDeviceId = 1;
SidePanelRecord gStatusPanels[kMaxSidePanels];
int32_t gStatusPanelCount = 0;
SidePanelSlotRecord gStatusPanelColumns[kSidePanelSlotCount];
uint16_t gInstrumentPanelLayerTypes[kMaxLayerTypes];
int32_t gInstrumentPanelLayerTypeCount = 0;
bool gStartupResetRequested = false;

namespace {

constexpr uint32_t kCommitMarker = 0x01234567;
constexpr const char16_t* kStatusFileName = u"VanTrel.status";
constexpr uint16_t kStatusDataVersion = 117;
// Help window sizes of this many pixels or fewer are taken as this.
constexpr uint32_t kSmallestHelpWindow = 20;
// A panel slot that gets a panel the file did not place is at least this wide.
constexpr uint32_t kNarrowestFilledSlot = 240;
constexpr int32_t kSlotsPerColumn = 8;
constexpr int32_t kColumnCount = 4;
// Default switch entry 6 starts off.
constexpr int32_t kSwitchOffByDefault = 6;
// Files older than 21 store switch entries from 3 on two places lower.
constexpr int32_t kFirstShiftedSwitch = 3;
constexpr int32_t kLastShiftedSwitch = 57;
constexpr int32_t kMetronomeOff = 0x2;

// A status file of a newer format was kept unread: never write over it.
bool gNewerFileKept = false;

bool statusPath(char16_t* out) { return sharedDataPath(out, kStatusFileName); }

void writeFlag(FILE* file, uint8_t value) {
    const uint8_t byte = value != 0 ? 1 : 0;
    writeBytes(file, &byte, 1);
}

void writeByte(FILE* file, uint8_t value) { writeBytes(file, &value, 1); }

// A UTF-16LE line into count units; the rest of a longer line is dropped.
void readLine(RecordInput& input, char16_t* buffer, int32_t count) {
    int32_t used = 0;
    while (!input.failed) {
        const uint16_t unit = input.u16();
        if (input.failed) {
            break;
        }
        if (unit == 13) {
            input.u16();
            break;
        }
        if (used < count - 1) {
            buffer[used++] = static_cast<char16_t>(unit);
        }
    }
    buffer[used] = 0;
}

uint8_t readFlag(RecordInput& input) { return input.u8() != 0 ? 1 : 0; }

void setDefaults() {
    StatusValuesRecord& values = gStatusValues;
    values.windowState = 2;
    values.storedFlags[0] = 1;
    values.storedFlags[1] = 0;
    values.storedFlags[2] = 0;
    values.storedFlags[3] = 1;
    values.interactiveHelp = 1;
    values.scriptEditorFlag = 1;   // the editor's object descriptions are shown
    values.cutsShown = 1;
    // A first run shows the bars and the time guide: the menus that switch
    // them are the only way to find them otherwise.
    values.barlines = 1;
    values.timeGuide = 1;
    values.storedByte = 0;
    documentsPath(values.stemsFolder, u"Stems");
    documentsPath(gZelsFolder, u"Zels");
    for (LayerEntry* layer : {&gMasterLayerDefaults, &gMetronomeDefaults[0]}) {
        freeLayerEffectLists(layer);
        std::memset(static_cast<void*>(layer), 0, sizeof(LayerEntry));
    }
    gMetronomeDefaults[0].flags = kMetronomeOff;
    for (int32_t i = 0; i < kEffectSwitchCount; ++i) {
        gEffectSwitches[i].value = 1.0f;
        gEffectSwitches[i].on = i == kSwitchOffByDefault ? 0 : 1;
    }
}

void readEffectSwitches(RecordInput& input, uint16_t version) {
    const uint32_t count = input.u16();
    EffectSwitch stored[kEffectSwitchCount];
    std::copy(std::begin(gEffectSwitches), std::end(gEffectSwitches), stored);
    for (uint32_t i = 0; i < count && !input.failed; ++i) {
        const uint8_t on = input.u8();
        const float value = input.f32();
        int32_t target = static_cast<int32_t>(i);
        if (version < 21 && target >= kFirstShiftedSwitch && target <= kLastShiftedSwitch) {
            target += 2;
        }
        if (target < kEffectSwitchCount) {
            stored[target].on = on;
            stored[target].value = value;
        }
    }
    if (input.failed || version < 19) {
        return;
    }
    if (version < 21) {
        stored[3] = stored[2];
        stored[4] = stored[2];
    }
    std::copy(std::begin(stored), std::end(stored), gEffectSwitches);
}

bool deviceIdInUse(uint32_t id, int32_t except) {
    for (int32_t i = 0; i < gInputDeviceCount; ++i) {
        if (i != except && gInputDevices[i].id == id) {
            return true;
        }
    }
    return false;
}

// False when the count is above the limit: the reading stops there.
bool readInputDevices(RecordInput& input) {
    const uint32_t count = input.u32();
    if (input.failed || count > static_cast<uint32_t>(kMaxInputDevices)) {
        return false;
    }
    const bool wasEmpty = gInputDeviceCount == 0;
    for (uint32_t d = 0; d < count && !input.failed; ++d) {
        InputDeviceRecord stored{};
        stored.kind = input.u8();
        stored.id = input.u32();
        readLine(input, stored.name, kInputDeviceNameLength);
        stored.flags = input.u32();
        if (input.failed) {
            break;
        }
        int32_t index = -1;
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            // Device names are matched exactly, as the system reports them.
            if (gInputDevices[i].kind == stored.kind &&
                std::u16string_view(gInputDevices[i].name) == std::u16string_view(stored.name)) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            InputDeviceRecord& device = gInputDevices[index];
            const bool hadConfig = (device.flags & kInputDeviceLoadConfig) != 0;
            device.id = stored.id;
            device.flags = stored.flags;
            if (wasEmpty || hadConfig) {
                device.flags |= kInputDeviceLoadConfig;
            }
        } else if (gInputDeviceCount < kMaxInputDevices) {
            index = gInputDeviceCount++;
            gInputDevices[index] = stored;
            gInputDevices[index].flags |= kInputDeviceLoadConfig;
        } else {
            continue;
        }
        for (int32_t i = 0; i < gInputDeviceCount; ++i) {
            if (i != index && gInputDevices[i].id == gInputDevices[index].id) {
                gInputDevices[i].id = newInputDeviceId();
            }
        }
    }
    for (int32_t later = 1; later < gInputDeviceCount; ++later) {
        for (int32_t earlier = 0; earlier < later; ++earlier) {
            if (gInputDevices[earlier].id == gInputDevices[later].id) {
                gInputDevices[later].id = newInputDeviceId();
                break;
            }
        }
    }
    return true;
}

int32_t slotIndexOf(const SidePanelRecord& panel) {
    if (panel.column < 1 || panel.column > kColumnCount || panel.slot >= kSlotsPerColumn) {
        return -1;
    }
    return (panel.column - 1) * kSlotsPerColumn + panel.slot;
}

void readSidePanels(RecordInput& input) {
    for (int32_t i = 0; i < gStatusPanelCount; ++i) {
        gStatusPanels[i].flags &= ~kSidePanelFromStatus;
    }
    const uint32_t count = input.u16();
    for (uint32_t p = 0; p < count && !input.failed; ++p) {
        SidePanelRecord stored{};
        stored.typeId = input.u8();
        stored.mode = input.u8();
        stored.column = input.u8();
        stored.slot = input.u8();
        stored.order = input.u8();
        stored.state = input.u8();
        stored.height = input.f32();
        if (input.failed || slotIndexOf(stored) < 0) {
            continue;   // a panel placed outside the columns keeps its place
        }
        for (int32_t i = 0; i < gStatusPanelCount; ++i) {
            SidePanelRecord& panel = gStatusPanels[i];
            if (panel.typeId == stored.typeId) {
                panel.mode = stored.mode;
                panel.column = stored.column;
                panel.slot = stored.slot;
                panel.order = stored.order;
                panel.state = stored.state;
                panel.height = stored.height;
                panel.flags |= kSidePanelFromStatus;
                break;
            }
        }
    }
    for (SidePanelSlotRecord& slot : gStatusPanelColumns) {
        slot.width = input.u32();
        slot.state = input.u8();
        slot.panelCount = 0;
    }
    if (input.failed) {
        return;
    }
    for (int32_t i = 0; i < gStatusPanelCount; ++i) {
        const int32_t slot = slotIndexOf(gStatusPanels[i]);
        if ((gStatusPanels[i].flags & kSidePanelFromStatus) != 0 && slot >= 0) {
            ++gStatusPanelColumns[slot].panelCount;
        }
    }
    for (int32_t i = 0; i < gStatusPanelCount; ++i) {
        SidePanelRecord& panel = gStatusPanels[i];
        const int32_t slot = slotIndexOf(panel);
        if ((panel.flags & kSidePanelFromStatus) != 0 || slot < 0) {
            continue;
        }
        SidePanelSlotRecord& record = gStatusPanelColumns[slot];
        panel.order = record.panelCount++;
        record.width = std::max(record.width, kNarrowestFilledSlot);
    }
    sortSidePanelRecords();
}

// Both records are read before either is taken; a failure clears both.
bool readDefaultLayers(RecordInput& input, uint16_t dataVersion) {
    LayerEntry master{};
    LayerEntry metronome{};
    uint16_t masterId = 0;
    uint16_t metronomeId = 0;
    const bool read = readLayerRecord(input, master, dataVersion, &masterId) &&
                      readLayerRecord(input, metronome, dataVersion, &metronomeId);
    freeLayerEffectLists(&gMasterLayerDefaults);
    freeLayerEffectLists(&gMetronomeDefaults[0]);
    if (!read) {
        freeLayerEffectLists(&master);
        freeLayerEffectLists(&metronome);
        std::memset(static_cast<void*>(&gMasterLayerDefaults), 0, sizeof(LayerEntry));
        std::memset(static_cast<void*>(&gMetronomeDefaults[0]), 0, sizeof(LayerEntry));
        return false;
    }
    // The records are the master's and the metronome's whatever the file says.
    master.id = kMasterLayerId;
    metronome.id = kMetronomeLayerId;
    gMasterLayerDefaults = master;
    gMetronomeDefaults[0] = metronome;
    return true;
}

void startWithoutFile(bool startUp, bool createPresets) {
    if (startUp) {
        loadZellist(nullptr);
    }
    callRestartSavedScripts(nullptr);
    if (startUp) {
        callLoadSoundPalettes();
    }
    if (createPresets) {
        callCreateDefaultPresets();
    }
}

// The file's fields from the format version on; false when the reading
// stopped early (values read before stay).
bool readFields(RecordInput& input, uint16_t version, bool startUp) {
    StatusValuesRecord& values = gStatusValues;
    const uint16_t dataVersion = version >= 23 ? input.u16() : 0;
    values.windowState = input.u32();
    input.u8();
    readLine(input, gZelListPath, kMaxPath);
    values.storedFlags[0] = readFlag(input);
    values.storedFlags[1] = readFlag(input);
    values.storedFlags[2] = readFlag(input);
    if (version >= 2) {
        values.storedFlags[3] = readFlag(input);
    }
    input.u32();
    input.u32();
    if (version >= 14) {
        values.interactiveHelp = readFlag(input);
        values.helpWindowHeight = std::max(input.u32(), kSmallestHelpWindow);
        values.helpWindowWidth = std::max(input.u32(), kSmallestHelpWindow);
    } else if (version >= 3) {
        input.u8();
        input.u32();
        input.u32();
    }
    if (version >= 15) {
        readEffectSwitches(input, version);
    }
    if (version >= 26) {
        values.sonoforgeShown = readFlag(input);
    }
    if (input.failed) {
        return false;
    }
    if (startUp) {
        loadZellist(nullptr);
    }
    callRestartSavedScripts(version >= 4 ? &input : nullptr);
    if (version >= 5) {
        for (uint32_t& value : values.scriptEditorValues) {
            value = input.u32();
        }
    }
    if (version >= 6) {
        values.scriptEditorFlag = readFlag(input);
        values.scriptTemplatesValue = input.u32();
    }
    if (version >= 7) {
        input.u32();
    }
    if (version >= 8) {
        values.semitoneGuides = readFlag(input);
        values.octaveGuides = readFlag(input);
        values.pianoKeyboard = readFlag(input);
        values.viewOption304 = readFlag(input);
        values.barlines = readFlag(input);
        values.beatMarkers = readFlag(input);
    }
    if (version >= 10) {
        input.u8();
        values.greenScreen = 0;
    }
    if (version >= 11) {
        values.timeGuide = readFlag(input);
    }
    if (version >= 16) {
        values.lightMode = readFlag(input);
        values.straightNotes = readFlag(input);
    }
    if (version >= 28) {
        values.guitarChords = readFlag(input);
    }
    if (version >= 9) {
        input.u8();
        values.loopPlayback = 1;
    }
    if (version >= 12) {
        values.cutsShown = readFlag(input);
    }
    if (version >= 13) {
        values.storedByte = input.u8();
    }
    if (version >= 17) {
        const uint32_t notice = input.u32();
        values.gpuNoticeValue = version >= 19 ? notice : 0;
    }
    if (version >= 18) {
        gGroupedAudioMode = input.u8();
    }
    if (version >= 20) {
        readLine(input, values.stemsFolder, kMaxPath);
        readLine(input, gZelsFolder, kMaxPath);
    }
    if (input.failed) {
        return false;
    }
    if (version >= 22) {
        if (!readInputDevices(input)) {
            return false;
        }
        gNextInputDeviceId = std::max(gNextInputDeviceId, input.u32());
        readSidePanels(input);
        if (input.failed) {
            return false;
        }
    }
    callLoadDeviceConfigs(0);
    callLoadDeviceConfigs(1);
    callConnectMidiInputs();
    callMarkConnectedAudioInputs();
    callRelayoutSidePanels();
    if (startUp) {
        callLoadSoundPalettes();
    }
    if (version < 23) {
        callCreateDefaultPresets();
    } else if (!callReadEffectsCatalogue(input, dataVersion)) {
        callCreateDefaultPresets();
        return false;
    }
    if (version >= 24) {
        const uint32_t count = input.u16();
        if (input.failed || count > static_cast<uint32_t>(kMaxLayerTypes)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            gInstrumentPanelLayerTypes[i] = input.u16();
        }
        if (input.failed) {
            return false;
        }
        gInstrumentPanelLayerTypeCount = static_cast<int32_t>(count);
    }
    if (version >= 25 && !readDefaultLayers(input, dataVersion)) {
        return false;
    }
    if (version >= 27) {
        values.auditionEffects = readFlag(input);
    }
    return !input.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Devices and panels
// ---------------------------------------------------------------------------

uint32_t newInputDeviceId() {
    uint32_t id = gNextInputDeviceId == 0 ? 1 : gNextInputDeviceId;
    while (deviceIdInUse(id, -1) || id == 0) {
        ++id;
    }
    gNextInputDeviceId = id + 1;
    return id;
}

void sortSidePanelRecords() {
    std::stable_sort(gStatusPanels, gStatusPanels + gStatusPanelCount,
                     [](const SidePanelRecord& a, const SidePanelRecord& b) {
                         if (a.column != b.column) {
                             return a.column < b.column;
                         }
                         if (a.slot != b.slot) {
                             return a.slot < b.slot;
                         }
                         return a.order < b.order;
                     });
}

void resetStatusValues() {
    std::memset(static_cast<void*>(&gStatusValues), 0, sizeof(gStatusValues));
    std::memset(static_cast<void*>(gInputDevices), 0, sizeof(gInputDevices));
    gInputDeviceCount = 0;
    gNextInputDeviceId = 1;
    std::memset(static_cast<void*>(gStatusPanels), 0, sizeof(gStatusPanels));
    gStatusPanelCount = 0;
    std::memset(static_cast<void*>(gStatusPanelColumns), 0, sizeof(gStatusPanelColumns));
    gInstrumentPanelLayerTypeCount = 0;
    gStartupResetRequested = false;
    gNewerFileKept = false;
    gZelsFolder[0] = 0;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void readStatusFile(bool startUp) {
    if (startUp) {
        // Ids start at 1 again in every run: an earlier run's points must go.
        clearStaleUndoFolders();
    }
    setDefaults();
    char16_t path[kMaxPath];
    if (!statusPath(path)) {
        startWithoutFile(startUp, true);
        return;
    }
    if (gStartupResetRequested && fileExists(path)) {
        deleteFile(path);
    }
    FILE* file = fileExists(path) ? openFile(path, kOpenRead, false, 0) : nullptr;
    const uint64_t length = file != nullptr ? openFileLength(file) : 0;
    // A file created and never written reads as a missing one.
    if (file == nullptr || length == 0) {
        if (file != nullptr) {
            closeFile(file);
        }
        startWithoutFile(startUp, true);
        return;
    }
    RecordInput input(file, length);
    const uint32_t marker = input.u32();
    if (marker == 0) {
        closeFile(file);
        startWithoutFile(startUp, false);
        return;
    }
    const uint16_t version = input.u16();
    if (input.failed || version > kStatusFormatVersion) {
        // A newer program's file: its values are not ours to read, and it is
        // never replaced by this program's older layout.
        closeFile(file);
        gNewerFileKept = !input.failed;
        startWithoutFile(startUp, true);
        return;
    }
    readFields(input, version, startUp);
    closeFile(file);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

int32_t writeStatusFile() {
    if (gDocumentPanelHooks.storePanelLayout != nullptr) {
        gDocumentPanelHooks.storePanelLayout();   // the panels' layout into the records below
    }
    char16_t path[kMaxPath];
    char16_t temporary[kMaxPath];
    if (gNewerFileKept || !statusPath(path) ||
        formatWide(temporary, kMaxPath, u"%s.tmp", path) < 0) {
        return 0;
    }
    if (fileExists(temporary)) {
        deleteFile(temporary);
        if (fileExists(temporary)) {
            return 0;
        }
    }
    FILE* file = openFile(temporary, kOpenWrite, false, 0);
    if (file == nullptr) {
        return 0;
    }
    const StatusValuesRecord& values = gStatusValues;
    writeU32LE(file, 0);
    writeU16LE(file, kStatusFormatVersion);
    writeU16LE(file, kStatusDataVersion);
    writeU32LE(file, values.windowState);
    writeByte(file, 0);
    writeWideLine(file, gZelListPath);
    for (uint8_t flag : values.storedFlags) {
        writeFlag(file, flag);
    }
    writeU32LE(file, 0);
    writeU32LE(file, 0);
    writeFlag(file, values.interactiveHelp);
    writeU32LE(file, values.helpWindowHeight);
    writeU32LE(file, values.helpWindowWidth);
    writeU16LE(file, kEffectSwitchCount);
    for (const EffectSwitch& effectSwitch : gEffectSwitches) {
        writeFlag(file, effectSwitch.on);
        writeFloatLE(file, effectSwitch.value);
    }
    writeFlag(file, values.sonoforgeShown);
    callWriteRunningScripts(file);
    for (uint32_t value : values.scriptEditorValues) {
        writeU32LE(file, value);
    }
    writeFlag(file, values.scriptEditorFlag);
    writeU32LE(file, values.scriptTemplatesValue);
    writeU32LE(file, 0);
    for (uint8_t flag : {values.semitoneGuides, values.octaveGuides, values.pianoKeyboard,
                         values.viewOption304, values.barlines, values.beatMarkers,
                         values.greenScreen, values.timeGuide, values.lightMode,
                         values.straightNotes, values.guitarChords, values.loopPlayback,
                         values.cutsShown}) {
        writeFlag(file, flag);
    }
    writeByte(file, values.storedByte);
    writeU32LE(file, values.gpuNoticeValue);
    writeByte(file, static_cast<uint8_t>(gGroupedAudioMode));
    writeWideLine(file, values.stemsFolder);
    writeWideLine(file, gZelsFolder);
    const int32_t devices = std::clamp(gInputDeviceCount, 0, kMaxInputDevices);
    writeU32LE(file, static_cast<uint32_t>(devices));
    for (int32_t d = 0; d < devices; ++d) {
        const InputDeviceRecord& device = gInputDevices[d];
        writeByte(file, device.kind);
        writeU32LE(file, device.id);
        writeWideLine(file, device.name);
        writeU32LE(file, device.flags);
    }
    writeU32LE(file, gNextInputDeviceId);
    const int32_t panels = std::clamp(gStatusPanelCount, 0, kMaxSidePanels);
    writeU16LE(file, static_cast<uint32_t>(panels));
    for (int32_t p = 0; p < panels; ++p) {
        const SidePanelRecord& panel = gStatusPanels[p];
        writeByte(file, panel.typeId);
        writeByte(file, static_cast<uint8_t>(panel.mode));
        writeByte(file, static_cast<uint8_t>(panel.column));
        writeByte(file, panel.slot);
        writeByte(file, panel.order);
        writeByte(file, panel.state);
        writeFloatLE(file, panel.height);
    }
    for (const SidePanelSlotRecord& slot : gStatusPanelColumns) {
        writeU32LE(file, slot.width);
        writeByte(file, slot.state);
    }
    bool written = callWriteCatalogueCombos(file);
    const int32_t types = std::clamp(gInstrumentPanelLayerTypeCount, 0, kMaxLayerTypes);
    writeU16LE(file, static_cast<uint32_t>(types));
    for (int32_t i = 0; i < types; ++i) {
        writeU16LE(file, gInstrumentPanelLayerTypes[i]);
    }
    writeLayerRecord(file, gMasterLayerDefaults);
    writeLayerRecord(file, gMetronomeDefaults[0]);
    writeFlag(file, values.auditionEffects);

    written = written && syncFile(file) == nullptr && seekFile(file, 0) == nullptr;
    writeU32LE(file, kCommitMarker);
    written = written && syncFile(file) == nullptr;
    written = closeFile(file) == nullptr && written;
    if (!written || replaceFileAtomically(temporary, path) != nullptr) {
        deleteFile(temporary);
        return 0;
    }
    return 1;
}
