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
constexpr uint32_t kInputDeviceLoadConfig = 0x100;
constexpr uint32_t kSidePanelFromStatus = 0x100;
// One input device (audio area): MIDI input, audio input, or matched by kind.
struct InputDeviceRecord {
    uint8_t kind;                               // 0 MIDI, 1 audio, 2 by kind alone
    uint32_t id;
    char16_t name[kInputDeviceNameLength];
    uint32_t flags;                             // kInputDeviceLoadConfig: load its file
};
static_assert(std::is_trivially_copyable_v<InputDeviceRecord>);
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
