// The status file "VanTrel.status": the program's state between runs (input
// devices, side panels, options of other areas, the instruments panel's layer
// types, the master layer and the effect switches).
// Owns the values it keeps (status_file.cpp). They belong to the areas named
// beside them; they live here because this area links first and the file must
// reach them. Main thread.
// Uses: utils; document_file.h, layers.h, record_families.h, track_store.h,
// undo.h, zel_list.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "document/layers.h"

constexpr int32_t kStatusFormatVersion = 28;
constexpr int32_t kMaxInputDevices = 128;
constexpr int32_t kInputDeviceNameLength = 256;   // units, terminator included
constexpr int32_t kSidePanelSlotCount = 32;       // 4 columns of 8 slots
constexpr int32_t kMaxSidePanels = 64;
constexpr uint32_t kSidePanelFromStatus = 0x100;
// Input device flags (the audio area sets them; the file keeps them).
constexpr uint32_t kInputDeviceNew = 0x1;            // shown on its row until learned from
constexpr uint32_t kInputDeviceActive = 0x2;         // selected in the input panel
constexpr uint32_t kInputDeviceConnected = 0x4;      // port open and receiving, or capture present
constexpr uint32_t kInputDeviceMpe = 0x8;            // MPE mode
constexpr uint32_t kInputDeviceStandard = 0x10;      // standard (non-MPE) mode
constexpr uint32_t kInputDeviceTimbreFirst = 0x20;   // controller 74 came before the mode was decided
constexpr uint32_t kInputDeviceNoteSeen = 0x40;      // a note since the last recording preparation
constexpr uint32_t kInputDeviceBoundMark = 0x80;     // temporary, while layers' inputs are bound
constexpr uint32_t kInputDeviceLoadConfig = 0x100;   // its configuration file is still to be loaded
constexpr uint32_t kInputDeviceOff = 0x200;          // every event from it is ignored
// Input device kinds; kind 2 is no particular device (no record has it).
constexpr int32_t kInputKindMidi = 0;
constexpr int32_t kInputKindAudio = 1;
constexpr int32_t kInputKindAny = 2;
// Controller numbers of a device: 0-119 MIDI control changes, 120 key
// pressure, 122 program change, 123 channel pressure, 124 pitch bend (14 bits),
// 125 note-on velocity.
constexpr int32_t kControllerCount = 128;
constexpr int32_t kMidiChannelCount = 16;

class MIDILivePortCntrl;
struct AssignmentGroup;
// One input device. The status file keeps kind, id, name and flags; the audio
// area owns the rest (its port, its controller object, its assignment groups
// and the last value of every controller). Main thread writes; the display
// thread reads the groups under gInputDevicesMutex.
struct InputDeviceRecord {
    uint8_t kind;                               // kInputKind*: 0 MIDI, 1 audio
    uint32_t id;                                // unique, never 0
    char16_t name[kInputDeviceNameLength];
    uint32_t flags;                             // kInputDevice* above
    uint32_t portIndex;                         // MIDI: index of the port whose name matched
    uint64_t captureDevice;                     // audio: the capture device's identifier
    MIDILivePortCntrl* controller;              // MIDI: owned while connected, else nullptr
    uint32_t groupCount;                        // entries of groups
    AssignmentGroup* groups;                    // owned (malloc'd), nullptr none
    uint16_t positions[kControllerCount][kMidiChannelCount];   // last controller values, see controllerPosition
};
static_assert(std::is_trivially_copyable_v<InputDeviceRecord>);
using InputDevice = InputDeviceRecord;

// Names one input: two keys are the same input when their kinds are equal and
// 0 or 1 and their ids are equal, or when both are kind 2 (a missing key is kind 2).
struct InputDeviceKey {
    int32_t kind;              // kInputKind*
    uint32_t portIndex;
    uint64_t captureDevice;
    int32_t id;                // the device's id, 0 none
};
static_assert(std::is_trivially_copyable_v<InputDeviceKey>);

struct NoteBody;
// A note that a MIDI key holds during an input recording.
struct LiveNote {
    int32_t noteIndex;         // index in the recording track's first note list
    int32_t track;             // the recording track slot
    uint16_t layerType;
    InputDeviceKey device;
    uint8_t key;               // 0..127
    uint8_t channel;           // 0..15
    int32_t zone;              // 0 standard, 1 lower, 2 upper MPE zone
    uint16_t bend;             // last pitch bend, 8192 at start
    uint16_t pressure;         // last pressure, 0
    uint16_t timbre;           // last timbre, 64
    uint16_t velocity;         // 0
    uint8_t fresh;             // made and its controllers applied; cleared by the next upkeep
    uint8_t released;          // the key went up while the note was still fresh
    NoteBody* pendingSound;    // made by the effect engine for the note later, nullptr none
};
static_assert(std::is_trivially_copyable_v<LiveNote>);
// The live notes (audio writes them under the track-data locks; editing reads).
extern LiveNote* gLiveNotes;          // malloc'd, nullptr none
extern int32_t gLiveNoteCount;
extern int32_t gLiveNoteCapacity;
// One side panel as the file keeps it, and one of the 32 panel columns (4
// edges of 8). The ui's panels fill these before every write and take them
// back after reading; the ui's names are beside the fields.
struct SidePanelRecord {
    uint8_t typeId;     // panel type 1..14
    int32_t mode;       // state: 0 not shown, 1 collapsed, 2 open
    int32_t column;     // edge 1..4 (1 left, 2 right)
    uint8_t slot;       // column 0..7 within the edge
    uint8_t order;      // place within the column
    uint8_t state;      // the panel's internal byte
    float height;       // size: share of the column's length
    uint32_t flags;     // kSidePanelFromStatus: placed from the file
};
static_assert(std::is_trivially_copyable_v<SidePanelRecord>);
struct SidePanelSlotRecord {
    uint32_t width;       // base width, pixels (0 = not in use)
    uint8_t state;        // shown panels after the last layout
    uint8_t panelCount;
};
static_assert(std::is_trivially_copyable_v<SidePanelSlotRecord>);
// The options and values of other areas the status file stores.
struct StatusValuesRecord {
    uint32_t windowState;              // app: main window state 1..3, default 2
    uint8_t storedFlags[4];            // kept only: defaults 1, 0, 0, 1
    uint8_t interactiveHelp;           // panels: help shown, default 1
    uint32_t helpWindowHeight;         // pixels, at least 20
    uint32_t helpWindowWidth;
    uint8_t sonoforgeShown;            // script editor: Sonoforge windows shown
    uint32_t scriptEditorValues[3];    // script editor: window values and one of its view
    uint8_t scriptEditorFlag;
    uint32_t scriptTemplatesValue;
    uint8_t semitoneGuides;            // view options (menu commands 302, 303, 305, 304,
    uint8_t octaveGuides;              // 300, 301, 306, 309, 312, 311, 314, 313)
    uint8_t pianoKeyboard;
    uint8_t viewOption304;
    uint8_t barlines;
    uint8_t beatMarkers;
    uint8_t greenScreen;               // starts off whatever is stored
    uint8_t timeGuide;
    uint8_t lightMode;
    uint8_t straightNotes;
    uint8_t guitarChords;
    uint8_t auditionEffects;
    uint8_t loopPlayback;              // starts on whatever is stored
    uint8_t cutsShown;                 // cuts of a Zel shown, as last chosen; default 1
    uint8_t storedByte;                // kept only
    uint32_t gpuNoticeValue;           // separation: the GPU notice's state
    char16_t stemsFolder[kMaxPath];    // default <Docs>/Stems
};
static_assert(std::is_trivially_copyable_v<StatusValuesRecord>);
extern StatusValuesRecord gStatusValues;
extern InputDeviceRecord gInputDevices[kMaxInputDevices];
extern int32_t gInputDeviceCount;
extern uint32_t gNextInputDeviceId;
extern SidePanelRecord gStatusPanels[kMaxSidePanels];
extern int32_t gStatusPanelCount;
extern SidePanelSlotRecord gStatusPanelColumns[kSidePanelSlotCount];
// Layer type ids listed in the instruments panel.
extern uint16_t gInstrumentPanelLayerTypes[kMaxLayerTypes];
extern int32_t gInstrumentPanelLayerTypeCount;
// The default master layer (id 0xFFFE) new documents get.
extern LayerEntry gMasterLayerDefaults;
// Set at start-up when Ctrl and Shift are held: the status file is deleted unread.
extern bool gStartupResetRequested;

// Sets the defaults, then reads the file when it exists, is complete, is not
// empty and is not newer than kStatusFormatVersion (a newer one is kept as it
// is). With startUp it first empties the undo folders of an earlier run, and
// also loads the list of Zels and the sound palettes.
void readStatusFile(bool startUp);
// 0 when the file cannot be written (the old one stays), else 1.
int32_t writeStatusFile();
// The next free input-device id; the counter moves past it.
uint32_t newInputDeviceId();
// Orders the panels by column, slot and order.
void sortSidePanelRecords();
// Tests: every status value, device and panel to its start value.
void resetStatusValues();
