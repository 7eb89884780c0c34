// ui/menu: the menu bar across the top of the editor: its records and fixed
// definitions, layout, the commands of its items, their texts and states, the
// pointer input and the drawing of the bar and of the open drop-down in popup
// window 0.
// Owns gMenus, gMenuBarRect, gMenuMaxBottom and the command globals below.
// Threads: everything runs on the main thread except the drawing and the
// per-frame state update (display thread, under gDisplayMutex). Texts change
// only on the main thread under gDisplayMutex; flags, the enabled byte and
// the hover and open state are atomics, so the display thread never reads a
// half-written value.
// Uses: view, render, editing, audio, document, utils, platform.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/render.h"

// ===========================================================================
// Records
// ===========================================================================

struct MenuRecord;

constexpr int32_t kMenuTextLength = 128;
constexpr int32_t kMenuShortcutLength = 64;
constexpr int32_t kMaxMenuItems = 128;
constexpr int32_t kMaxMenus = 21;
constexpr int32_t kFixedMenuCount = 12;
constexpr int32_t kMaxScriptMenus = 8;
constexpr int32_t kScriptMenuInsertPos = 4;
// The ZelScripts menu: its index follows the scripted ones; in the bar it
// stands after the scripted menus, right before "Panels".
constexpr int32_t kZelScriptsMenuIndex = kFixedMenuCount + kMaxScriptMenus;
// The Audio menu's item that selects or leaves the Transfer Harmonics tool.
constexpr int32_t kTransferToolCommand = 614;

// Item flags.
constexpr uint16_t kMenuItemCheckBox = 0x01;
constexpr uint16_t kMenuItemChecked = 0x02;
constexpr uint16_t kMenuItemDisabled = 0x08;

// Command states.
constexpr int32_t kCommandEnabled = 0;
constexpr int32_t kCommandChecked = 1;
constexpr int32_t kCommandUnchecked = 2;
constexpr int32_t kCommandDisabled = 3;

enum MenuKind : int32_t { kMenuDropDown = 0, kMenuButton = 3, kMenuValueField = 4 };

struct MenuItem {
    char16_t text[kMenuTextLength];
    char16_t shortcut[kMenuShortcutLength];
    int32_t command;                   // 0 title row, 1 separator
    MenuRecord* submenu;               // null in every menu of the bar
    std::atomic<uint16_t> flags;
};

struct MenuRecord {
    MenuItem items[kMaxMenuItems];
    uint32_t itemCount;
    int32_t selectedItem;
    std::atomic<int32_t> titleHovered;
    std::atomic<uint8_t> pointerInside;
    std::atomic<int32_t> hoveredItem;
    std::atomic<int32_t> openTime;     // clockCentiseconds at opening, -1 closed
    RenderRect titleRect;
    RenderRect openRect;
    RenderRect homeRect;
    std::atomic<uint8_t> enabled;
    uint8_t selector;
    int32_t kind;
    int32_t menuIndex;
    float itemScale;
};

struct MenuDefinitionRow {
    const char16_t* text;
    const char16_t* shortcut;
    int32_t command;
};

// The bar in order: fixed 0-3, the scripted menus, ZelScripts, fixed 4-11.
extern MenuRecord gMenus[kMaxMenus];
extern int32_t gScriptMenuCount;
extern RenderRect gMenuBarRect;
extern int32_t gMenuMaxBottom;
// The progress bar and the strip under the pitch axis (layoutMenuBar).
extern RenderRect gProgressBarRect;
extern RenderRect gAxisStripRect;
extern int32_t gPanReadoutWidth;

// The definition of a fixed menu (0-11) and its row count.
const MenuDefinitionRow* menuDefinition(int32_t menuIndex, int32_t* rows);
// Position in the bar of a menu index, and its record.
int32_t menuPosition(int32_t menuIndex);
MenuRecord& menuAtIndex(int32_t menuIndex);
// Number of positions in the bar (12 + ZelScripts + scripted).
int32_t menuCount();
// The menu index at a position of the bar.
int32_t menuIndexAtPosition(int32_t position);
// Whether a menu index is one of the scripts' toolbar menus (12 + k).
inline bool isScriptedMenuIndex(int32_t index) { return index >= kFixedMenuCount && index < kZelScriptsMenuIndex; }

bool layoutMenuBar();
bool buildMenuBar(bool selectionOnly, int32_t menu, bool ignored);
int32_t measureMenuWidth(const MenuRecord& menu, uint32_t limit, bool withShortcuts);
int32_t measureValueFieldText(const char16_t* text, uint32_t flags, int32_t fontKind);
RenderRect menuItemRect(const MenuRecord& menu, int32_t item, bool absolute);
RenderRect menuTitleTextRect(const MenuRecord& menu);
bool isAnyMenuOpen(bool onlyEnabled);
// Item heights: a separator 10, any other 26, times the menu's scale.
int32_t menuItemHeight(const MenuRecord& menu, int32_t item);

// ===========================================================================
// Commands
// ===========================================================================

extern std::atomic<int32_t> gSonoforgeShown;
extern std::atomic<int32_t> gSonoforgeToolActive;
// gLayoutChanged is the view's (editor modes), gNotesRestyled the note drawing's.
extern std::atomic<bool> gLayoutChanged;
extern std::atomic<int32_t> gModalDialogOpen;
extern std::atomic<uint32_t> gPendingTransportCommand;
extern int32_t gLastEffectMenu;
extern std::atomic<int32_t> gAboutShownAt;
extern std::atomic<int32_t> gAboutShownAtMs;
extern int32_t gToolBeforeSplit;
extern int32_t gToolBeforeJoin;
extern int32_t gToolBeforeUnpitched;

void runMenuCommand(MenuRecord& menu, int32_t item, int32_t button, bool flag);
void runFileMenuCommand(int32_t id);
void runEditMenuCommand(int32_t id);
void runViewMenuCommand(int32_t id);
void runHelpMenuCommand(int32_t id);
bool runTransportCommand(int32_t id);
void runPendingTransportCommand();
bool openManual();
void repeatLastEffect();
void showAboutScreen();
void toggleSplitTool(bool on);
void toggleJoinTool(bool on);
void toggleUnpitchedTool(bool on);
void resetUndoCounter();
// The web address of a Help command (161, 153, 160, 200, 204, 205, 202, 203), or null.
const char16_t* helpWebAddress(int32_t command);
// The code runEditCommand gets for an Edit or Audio command; 0 when it has none.
int32_t editCodeOfCommand(int32_t command);
// The name an unavailable command is shown with.
void reportUnavailable(const char16_t* name);

// ===========================================================================
// Texts and states
// ===========================================================================

// The defaults without a Zel are the document's gDefaultTempo and gDefaultTimeSignature.

void updateMenuItems(int32_t position, bool refresh);
int32_t menuCommandState(int32_t command);
const char16_t* groupedAudioText();
// The tempo and time-signature fields' texts.
void tempoFieldText(char16_t* out, int32_t count);
void timeSignatureFieldText(char16_t* out, int32_t count);
// The Audio menu's "Repeat: Move Selection To ..." text for a layer type name (null none).
void moveToLayerText(const char16_t* typeName, char16_t* out, int32_t count);

// ===========================================================================
// Pointer input
// ===========================================================================

extern std::atomic<int32_t> gRecordMeterBand;

bool hoverMenuBar(int32_t x, int32_t y, bool busy, int32_t button);
bool menuBarMouse(int32_t x, int32_t y, bool flag, bool released, int32_t button);
bool hoverOpenMenus(int32_t x, int32_t y, int32_t mode);
bool clickMenuItem(MenuRecord& menu, bool flag);
// A right-button release over an open drop-down: a script's item of the
// ZelScripts menu opens that script in the editor (the menus close). True
// when the pointer was inside an open drop-down (the release is taken).
bool rightClickMenuItem();
bool closeMenus(bool ignored);
// Clears every title-hovered flag, pointer-inside flag and hovered item.
void clearMenuHovers();

// ===========================================================================
// Drawing and the menu windows
// ===========================================================================

extern float gInputBandLevels[30];
extern const int32_t kInputBandEdges[30];

void drawMenuBar(uint32_t* count, bool busy, uint8_t* alpha, bool* active, bool spritePass, int32_t region);
void drawMenuTexts(uint8_t alpha, bool plainPlay, int32_t region);
// When the open drop-down draws its texts first (clockMilliseconds, the end
// of its unroll); -1 when no drop-down is open. Display thread: while another
// thread holds gDisplayMutex, the last answer.
int32_t dropDownTextsDue();
void drawSpriteInRect(SDL_Texture* texture, const RenderRect& rect, uint8_t alpha, bool dim);
SDL_Texture* menuItemIcon(const MenuRecord& menu, int32_t item, int32_t ignored, bool busy, int32_t mode);
void showMenuWindow(const RenderRect& rect, int32_t n);
void hideMenuWindow(int32_t n);
bool viewDrawHook();
// The drop-down's unrolled height at a time (centiseconds since opening).
int32_t unrolledHeight(int32_t height, int32_t elapsed);
// The input meter's read-out text for a band.
void meterBandText(int32_t band, char16_t* out, int32_t count);

// ===========================================================================
// Hooks upward (installed by app and the areas above; nullptr = default)
// ===========================================================================

struct MenuHooks {
    // Shell.
    bool (*openInShell)(const char16_t* target) = nullptr;    // shellOpen
    bool (*requestClose)() = nullptr;                         // nothing, false
    bool (*saveAllModified)(bool allowCancel) = nullptr;      // true
    void (*noteUserActivity)(bool weak) = nullptr;            // nothing
    void (*choosePointerShape)() = nullptr;                   // nothing
    void (*cancelPointerDrag)() = nullptr;                    // nothing
    bool (*isPointerInMainWindow)() = nullptr;                // true
    void (*showTimeSignatureDialog)() = nullptr;              // unavailable
    void (*showOpenFilesDialog)() = nullptr;                  // unavailable (dialogs issue)
    void (*saveCurrentZel)() = nullptr;                       // unavailable
    void (*showSaveZelAsDialog)() = nullptr;                  // unavailable
    void (*showExportDialog)(int32_t row, bool all) = nullptr;   // unavailable
    const char16_t* (*currentLayerTypeName)() = nullptr;      // none
    // Separation.
    bool (*isZellingRunning)() = nullptr;                     // false
    bool (*cancelAllZelling)() = nullptr;                     // true
    bool (*updateSourceInDaw)(int32_t row) = nullptr;         // unavailable
    bool (*resetSelectionWorkspace)() = nullptr;              // unavailable
    bool (*revertToUnedited)() = nullptr;                     // unavailable
    bool (*hasUneditedCopy)() = nullptr;                      // false
    // Panels.
    void (*togglePanelByType)(int32_t type) = nullptr;        // unavailable
    bool (*isPanelOpen)(int32_t type) = nullptr;              // false
    void (*requestEffectPanelsRebuild)() = nullptr;           // nothing
    void (*clearPanelHover)() = nullptr;                      // nothing
    // Scripts.
    bool (*runScriptByName)(const char16_t* name) = nullptr;  // false: not found
    // An item of a scripted menu (the layers issue's). Default: nothing.
    void (*runScriptMenuItem)(int32_t menuIndex, int32_t item) = nullptr;
    bool (*stopScriptByName)(const char16_t* name) = nullptr; // false
    void (*showScriptWindows)(const char16_t* name, bool show) = nullptr;   // unavailable
    void (*runChangeTempoScript)(float time) = nullptr;       // unavailable
    void (*refreshHarmonicEditor)() = nullptr;                // nothing
    // Recording and MIDI.
    void (*toggleRecording)() = nullptr;                      // unavailable
    bool (*isRecordingActive)(bool pending, bool outsidePractice) = nullptr;   // false
    void (*stopInputRecording)(bool a, bool b, bool c) = nullptr;   // nothing
    bool (*inputRecordingRuns)() = nullptr;                   // false
    int32_t (*pendingInputProcessing)() = nullptr;            // -1
    double (*inputBacklogSeconds)() = nullptr;                // 0
    int32_t (*midiLearnState)() = nullptr;                    // 0
    int32_t (*learnedController)() = nullptr;                 // 255
    void (*assignLearnedController)(int32_t command) = nullptr;   // nothing
    bool (*isAssignedToLearnedController)(int32_t command) = nullptr;   // false
    // Layers, catalogue, harmony, note edits.
    bool (*hasMoveToLayerTarget)() = nullptr;                 // false
    int32_t (*clipboardKind)() = nullptr;                     // 0: empty
    void (*splitSelectedNotesAt)(float time, float end) = nullptr;   // unavailable
    void (*endEffectPreview)() = nullptr;                     // nothing
};
extern MenuHooks gMenuHooks;

// Tests: every menu record, global and hook of this area to its start value.
void resetMenus();
