// The status file: round trip, older and newer versions, devices, panels,
// unfinished, empty and unwritable files.
#include <cstring>
#include <string>
#include <vector>

#include "document/layers.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

// Little-endian bytes of a status file, written field by field.
struct StatusBytes {
    std::vector<uint8_t> bytes;
    StatusBytes& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    StatusBytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    StatusBytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    StatusBytes& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Text is stored as UTF-16 units of two bytes, closed by 13 and 10, with no length in front:
    // "/zels" takes (5 + 2) * 2 = 14 bytes.
    StatusBytes& line(const std::u16string& t) {
        for (char16_t c : t) {
            u16(c);
        }
        return u16(13).u16(10);
    }
};

// Counts the calls of three hooks, to show steps of a read that the stored values do not reveal:
// making default panel presets, loading device configs and loading sound palettes.
struct Counters {
    int32_t presets = 0;
    int32_t configs = 0;
    int32_t palettes = 0;
};
Counters gCounters;

// Tests put bytes from header() at statusPath(), call readStatusFile and check the globals it
// fills; writeStatusFile goes from the globals back to the file. The counters are global too and
// outlive a test, so SetUp starts them anew.
class StatusFile : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        gCounters = Counters{};
        gZelPanelHooks.createDefaultPresets = [] { ++gCounters.presets; };
        gZelAudioHooks.loadDeviceConfigs = [](int32_t) { ++gCounters.configs; };
        gZelEditingHooks.loadSoundPalettes = [] { ++gCounters.palettes; };
    }

    static std::string statusPath() {
        char16_t path[kMaxPath];
        sharedDataPath(path, u"VanTrel.status");
        return utf16ToUtf8(path);
    }

    // Two panels made the way the panels area makes them.
    static void makePanels() {
        gStatusPanelCount = 2;
        gStatusPanels[0] = SidePanelRecord{7, 0, 1, 0, 0, 1, 420.0f, 0};
        gStatusPanels[1] = SidePanelRecord{9, 0, 2, 3, 0, 1, 210.0f, 0};
    }

    // The fields of a file of the given version up to and with the folders.
    static StatusBytes header(uint32_t version, uint32_t help = 300) {
        // The checks follow the order of the fields in the file, not of the versions: the byte
        // added in version 28 comes before the one from version 9. Reordering them would shift the
        // fields after them. Some values are chosen to be recognised later, such as 11, 9 and 77.
        StatusBytes b;
        b.u32(0x01234567).u16(version);
        if (version >= 23) b.u16(117);
        b.u32(3).u8(0).line(u"/lists/Mine.zellist").u8(0).u8(1).u8(1);
        if (version >= 2) b.u8(0);
        b.u32(0).u32(0);
        // From version 14 on this layout replaces the one of versions 3 to 13, so a file carries
        // one of the two, and below 3 neither. help is written twice, for the window's height and
        // width.
        if (version >= 14) {
            b.u8(0).u32(help).u32(help);
        } else if (version >= 3) {
            b.u8(1).u32(5).u32(6);
        }
        if (version >= 15) {
            b.u16(14);
            for (int32_t i = 0; i < 14; ++i) {
                // Entry i holds 0.5 + i / 100, so entry 5 is 0.55, and only entry 3 is off. A
                // switch read from the wrong place shows by its value or its state.
                b.u8(i == 3 ? 0 : 1).f32(0.5f + static_cast<float>(i) / 100.0f);
            }
        }
        if (version >= 26) b.u8(1);
        if (version >= 4) b.u16(0);   // no running scripts
        if (version >= 5) b.u32(11).u32(12).u32(13);
        if (version >= 6) b.u8(1).u32(14);
        if (version >= 7) b.u32(0);
        if (version >= 8) b.u8(1).u8(1).u8(1).u8(1).u8(1).u8(1);
        if (version >= 10) b.u8(1);
        if (version >= 11) b.u8(1);
        if (version >= 16) b.u8(1).u8(1);
        if (version >= 28) b.u8(1);
        if (version >= 9) b.u8(0);
        if (version >= 12) b.u8(0);
        if (version >= 13) b.u8(9);
        if (version >= 17) b.u32(77);
        if (version >= 18) b.u8(1);
        if (version >= 20) b.line(u"/stems").line(u"/zels");
        return b;
    }
};

TEST_F(StatusFile, ARoundTripKeepsEveryStoredValue) {
    makePanels();
    // A read comes before the first write because it settles whether the file may be written:
    // after reading a newer file, writeStatusFile returns 0.
    readStatusFile(false);
    wideCopy(gZelListPath, kMaxPath, u"/lists/Gig.zellist");
    gStatusValues.windowState = 3;
    gStatusValues.helpWindowHeight = 333;
    gStatusValues.semitoneGuides = 1;
    gStatusValues.guitarChords = 1;
    gStatusValues.auditionEffects = 1;
    gStatusValues.gpuNoticeValue = 42;
    gStatusValues.scriptEditorValues[2] = 9;
    gEffectSwitches[5] = EffectSwitch{0.25f, 0};
    gGroupedAudioMode = 1;
    gInputDeviceCount = 1;
    gInputDevices[0] = InputDeviceRecord{};
    gInputDevices[0].kind = 0;
    gInputDevices[0].id = 5;
    wideCopy(gInputDevices[0].name, kInputDeviceNameLength, u"Keys");
    gNextInputDeviceId = 9;
    gStatusPanels[1].height = 333.0f;
    gStatusPanelColumns[4].width = 512;
    gInstrumentPanelLayerTypeCount = 2;
    gInstrumentPanelLayerTypes[0] = 3;
    gInstrumentPanelLayerTypes[1] = 200;
    gMetronomeDefaults[0].level = -256;
    gMasterLayerDefaults.pan = 1000;
    ASSERT_EQ(writeStatusFile(), 1);
    const std::vector<uint8_t> bytes = readFileBytes(statusPath());
    // These four bytes mark a finished file; the test of unfinished files clears them to 0.
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24), 0x01234567);

    const StatusValuesRecord written = gStatusValues;
    resetStatusValues();
    resetLayerDefaults();
    makePanels();
    // The list path, switch 5 and the grouped mode get other values here, so their checks below
    // pass only if the read brings the stored ones back. The counters restart so that they cover
    // this read alone.
    gZelListPath[0] = 0;
    gEffectSwitches[5] = EffectSwitch{1.0f, 1};
    gGroupedAudioMode = 0;
    gCounters = Counters{};
    readStatusFile(false);
    EXPECT_EQ(std::u16string(gZelListPath), u"/lists/Gig.zellist");
    EXPECT_EQ(gStatusValues.windowState, 3u);
    EXPECT_EQ(gStatusValues.helpWindowHeight, 333u);
    EXPECT_EQ(gStatusValues.semitoneGuides, 1);
    EXPECT_EQ(gStatusValues.guitarChords, 1);
    EXPECT_EQ(gStatusValues.auditionEffects, 1);
    EXPECT_EQ(gStatusValues.gpuNoticeValue, 42u);
    EXPECT_EQ(gStatusValues.scriptEditorValues[2], 9u);
    EXPECT_EQ(std::u16string(gStatusValues.stemsFolder), std::u16string(written.stemsFolder));
    EXPECT_EQ(gEffectSwitches[5].value, 0.25f);
    EXPECT_EQ(gEffectSwitches[5].on, 0);
    EXPECT_EQ(gGroupedAudioMode, 1);
    ASSERT_EQ(gInputDeviceCount, 1);
    EXPECT_EQ(gInputDevices[0].id, 5u);
    EXPECT_NE(gInputDevices[0].flags & kInputDeviceLoadConfig, 0u);
    EXPECT_EQ(gNextInputDeviceId, 9u);
    EXPECT_EQ(gStatusPanels[1].height, 333.0f);
    EXPECT_EQ(gStatusPanelColumns[4].width, 512u);
    EXPECT_EQ(gInstrumentPanelLayerTypeCount, 2);
    EXPECT_EQ(gInstrumentPanelLayerTypes[1], 200);
    EXPECT_EQ(gMetronomeDefaults[0].level, -256);
    EXPECT_EQ(gMetronomeDefaults[0].id, kMetronomeLayerId);
    EXPECT_EQ(gMasterLayerDefaults.pan, 1000);
    EXPECT_EQ(gCounters.presets, 0);
    // One read calls the config hook twice, even when the file has no devices, as the version 21
    // test shows. No presets are made, since the file brings its panels.
    EXPECT_EQ(gCounters.configs, 2);
}

// Version 21 ends right after the folders, ahead of the device and panel sections. No device is
// therefore added, and with no stored panels the default presets are made once.
TEST_F(StatusFile, AVersion21FileStopsAtTheZelsFolder) {
    StatusBytes file = header(21);
    writeFileBytes(statusPath(), file.bytes);
    readStatusFile(false);
    EXPECT_EQ(std::u16string(gZelListPath), u"/lists/Mine.zellist");
    EXPECT_EQ(std::u16string(gZelsFolder), u"/zels");
    EXPECT_EQ(gStatusValues.storedByte, 9);
    EXPECT_EQ(gStatusValues.gpuNoticeValue, 77u);
    EXPECT_EQ(gStatusValues.greenScreen, 0);   // read and left off
    EXPECT_EQ(gStatusValues.loopPlayback, 1);  // read and left on
    EXPECT_EQ(gInputDeviceCount, 0);
    EXPECT_EQ(gCounters.presets, 1);
    EXPECT_EQ(gCounters.configs, 2);
}

TEST_F(StatusFile, OlderFilesKeepTheirSwitchesElsewhereOrNotAtAll) {
    const auto stored = [](int32_t i) { return 0.5f + static_cast<float>(i) / 100.0f; };
    struct Case {
        uint32_t version;
        float entry2;
        float entry3;
        float entry5;
        uint8_t entry5On;
    };
    // Version 18 has the 14 entries in its bytes too, but they must be ignored, leaving 1.0 and
    // on. For version 20, file entry 2 is expected in entries 2 and 3, and file entry 3 in entry
    // 5: 0.53 and off. In version 21 the positions match, so entry 5 is 0.55 and on.
    const Case cases[] = {
        {18, 1.0f, 1.0f, 1.0f, 1},                            // below 19: defaults
        {20, stored(2), stored(2), stored(3), 0},             // from 3 on two lower
        {21, stored(2), stored(3), stored(5), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        writeFileBytes(statusPath(), header(c.version).bytes);
        readStatusFile(false);
        EXPECT_EQ(gEffectSwitches[2].value, c.entry2);
        EXPECT_EQ(gEffectSwitches[3].value, c.entry3);
        EXPECT_EQ(gEffectSwitches[5].value, c.entry5);
        EXPECT_EQ(gEffectSwitches[5].on, c.entry5On);
    }
}

TEST_F(StatusFile, AVersion7FileKeepsTheDefaultViewOptions) {
    // The file stops before the bytes that version 8 adds, so nothing in it may turn this option
    // on.
    gStatusValues.semitoneGuides = 0;
    writeFileBytes(statusPath(), header(7).bytes);
    readStatusFile(false);
    EXPECT_EQ(gStatusValues.semitoneGuides, 0);
    EXPECT_EQ(gStatusValues.scriptEditorValues[0], 11u);
    EXPECT_EQ(gEffectSwitches[0].value, 1.0f);    // no switches below 15
}

TEST_F(StatusFile, SmallHelpWindowsReadAsTwenty) {
    // Both sides of the limit: 5 is raised to 20, 20 stays, and 21 is kept. Height and width are
    // expected to be equal because header() writes help twice.
    const uint32_t sizes[][2] = {{5, 20}, {20, 20}, {21, 21}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        writeFileBytes(statusPath(), header(21, size[0]).bytes);
        readStatusFile(false);
        EXPECT_EQ(gStatusValues.helpWindowHeight, size[1]);
        EXPECT_EQ(gStatusValues.helpWindowWidth, size[1]);
    }
}

TEST_F(StatusFile, StoredDevicesAreMatchedByNameAndKind) {
    gInputDeviceCount = 2;
    gInputDevices[0] = InputDeviceRecord{};
    gInputDevices[0].kind = 0;
    gInputDevices[0].id = 1;
    wideCopy(gInputDevices[0].name, kInputDeviceNameLength, u"Keys");
    gInputDevices[1] = InputDeviceRecord{};
    gInputDevices[1].kind = 1;
    gInputDevices[1].id = 7;
    wideCopy(gInputDevices[1].name, kInputDeviceNameLength, u"Mic");
    // Version 22 continues with a device count, then for each device a kind byte, an id, a name
    // line and flags.
    StatusBytes file = header(22);
    file.u32(3);
    file.u8(0).u32(4).line(u"Keys").u32(0x100);        // updates Keys to id 4
    file.u8(1).u32(7).line(u"Guitar").u32(0);          // new device with Mic's id
    file.u8(0).u32(8).line(u"keys").u32(0);            // another case: another device
    file.u32(3).u16(0);
    for (int32_t i = 0; i < kSidePanelSlotCount; ++i) {
        file.u32(0).u8(0);
    }
    writeFileBytes(statusPath(), file.bytes);
    readStatusFile(false);
    // Two devices existed and two are added: Keys is updated in place, while Guitar and keys match
    // neither by name and kind. New ones go to the end, so Guitar is at index 2.
    ASSERT_EQ(gInputDeviceCount, 4);
    EXPECT_EQ(gInputDevices[0].id, 4u);
    EXPECT_EQ(std::u16string(gInputDevices[2].name), u"Guitar");
    EXPECT_EQ(gInputDevices[2].id, 7u);
    EXPECT_NE(gInputDevices[1].id, 7u);   // the existing Mic got a fresh id
    EXPECT_NE(gInputDevices[2].flags & kInputDeviceLoadConfig, 0u);
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < gInputDeviceCount; ++i) {
        for (uint32_t id : ids) {
            EXPECT_NE(id, gInputDevices[i].id);
        }
        ids.push_back(gInputDevices[i].id);
    }
}

TEST_F(StatusFile, TooManyDevicesStopTheReadingBeforeAnyDevice) {
    StatusBytes file = header(22);
    // The count alone ends the read: a complete device follows, yet none may be added. The config
    // hook, called twice in a full read, is not reached either.
    file.u32(129).u8(0).u32(4).line(u"Keys").u32(0);
    writeFileBytes(statusPath(), file.bytes);
    readStatusFile(false);
    EXPECT_EQ(gInputDeviceCount, 0);
    EXPECT_EQ(gCounters.configs, 0);
}

TEST_F(StatusFile, PanelsTheFileDoesNotNameGoLastInTheirSlot) {
    makePanels();
    gStatusPanelCount = 3;
    gStatusPanels[2] = SidePanelRecord{11, 0, 1, 0, 0, 1, 100.0f, 0};
    StatusBytes file = header(22);
    file.u32(0).u32(1).u16(2);
    // A panel record starts with the type id and ends with the height, so type 9 goes from 210 to
    // 200. Type 11 has no record although it is one of the three live panels.
    file.u8(7).u8(1).u8(1).u8(0).u8(0).u8(2).f32(300.0f);
    file.u8(9).u8(2).u8(1).u8(0).u8(1).u8(2).f32(200.0f);
    for (int32_t i = 0; i < kSidePanelSlotCount; ++i) {
        // Column 0 is stored as 100 but read as 240, since a width that small is raised.
        file.u32(i == 0 ? 100 : 300).u8(0);
    }
    writeFileBytes(statusPath(), file.bytes);
    readStatusFile(false);
    ASSERT_EQ(gStatusPanelCount, 3);
    EXPECT_EQ(gStatusPanels[2].typeId, 11);
    EXPECT_EQ(gStatusPanels[2].order, 2);   // after the two placed from the file
    EXPECT_EQ(gStatusPanels[2].flags & kSidePanelFromStatus, 0u);
    EXPECT_EQ(gStatusPanelColumns[0].width, 240u);
    EXPECT_EQ(gStatusPanels[1].typeId, 9);
    EXPECT_EQ(gStatusPanels[1].height, 200.0f);
}

TEST_F(StatusFile, UnfinishedEmptyAndNewerFilesLeaveTheDefaults) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t presets;
        bool writable;
    };
    // A complete version 28 file except for its marker, so the marker alone must be enough to
    // leave the defaults.
    StatusBytes unfinished = header(28);
    unfinished.bytes[0] = 0;
    unfinished.bytes[1] = 0;
    unfinished.bytes[2] = 0;
    unfinished.bytes[3] = 0;
    StatusBytes newer = header(21);
    // Byte 4 is the low byte of the version, right after the four-byte marker, so 21 becomes 29
    // and the rest stays as it was.
    newer.bytes[4] = 29;
    // Only the unfinished file goes without default presets. Only the newer file may not be
    // overwritten, and its bytes must be the same after the refused write.
    const Case cases[] = {
        {"unfinished", unfinished.bytes, 0, true},
        {"empty", {}, 1, true},
        {"newer", newer.bytes, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetStatusValues();
        gCounters = Counters{};
        writeFileBytes(statusPath(), c.bytes);
        readStatusFile(true);
        EXPECT_EQ(gStatusValues.windowState, 2u);
        EXPECT_EQ(gZelListPath[0] != 0, true);   // the default list was read
        EXPECT_EQ(gCounters.presets, c.presets);
        EXPECT_EQ(gCounters.palettes, 1);
        EXPECT_EQ(writeStatusFile(), c.writable ? 1 : 0);
        if (!c.writable) {
            EXPECT_EQ(readFileBytes(statusPath()), c.bytes);
        }
    }
}

TEST_F(StatusFile, AWriteThatCannotUseItsTemporaryFileLeavesTheOldOne) {
    readStatusFile(false);
    ASSERT_EQ(writeStatusFile(), 1);
    const std::vector<uint8_t> before = readFileBytes(statusPath());
    char16_t temporary[kMaxPath];
    sharedDataPath(temporary, u"VanTrel.status.tmp");
    // A folder under the temporary file's name keeps the write from opening it as a file, and the
    // file put inside keeps the folder from being removed as an empty one.
    ASSERT_EQ(createFolder(temporary), 0);
    writeFileBytes(utf16ToUtf8(temporary) + "/inside", {1});
    // Changed so that a write that got through would alter the file and fail the comparison.
    gStatusValues.windowState = 1;
    EXPECT_EQ(writeStatusFile(), 0);
    EXPECT_EQ(readFileBytes(statusPath()), before);
    // A folder left here would make later status writes fail too. The pattern delete empties it
    // first, and then the folder itself can go.
    char16_t pattern[kMaxPath];
    formatWide(pattern, kMaxPath, u"%s/*", temporary);
    deleteFolderTree(pattern);
    deleteFolder(temporary);
}

}  // namespace
