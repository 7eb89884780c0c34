// ui panels: the collapsible side panels along the main window's left and
// right edges, their rows and controls, layout, animation, drawing, pointer
// input and drags, and the Zels panel that lists the documents.
// Owns gSidePanels, gPanelDockColumns and the panel drag. Everything here is
// guarded by gInputDevicesMutex (PanelLock): the main thread builds, lays out
// and handles input under it; the display thread draws under it, after taking
// gDisplayMutex. Nothing holding it waits for gDisplayMutex or gZelListMutex;
// rebuild requests only set atomic flags.
// Uses: view, render, editing, document, utils, platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "render/render.h"

// ===========================================================================
// Model (panel_model.cpp)
// ===========================================================================

constexpr int32_t kPanelHelpKeyLength = 64;     // units with the terminator
constexpr int32_t kPanelTextLength = 128;
constexpr int32_t kPanelSliderTextLength = 64;
constexpr int32_t kPanelEdgeCount = 5;          // 0 unused, 1 left, 2 right, 3 top, 4 bottom
constexpr int32_t kPanelColumnsPerEdge = 8;
constexpr int32_t kPanelStripsPerColumn = 16;
constexpr int16_t kStretchWidth = static_cast<int16_t>(-32767);   // written 0x8001
constexpr uint32_t kPanelLightBlue = 0xF2C28A;   // COLORREF of selection and markers
constexpr uint64_t kNoRowKey = UINT64_MAX;       // "-1": no row or sub-row

enum PanelEdge : int32_t { kEdgeNone = 0, kEdgeLeftSide = 1, kEdgeRightSide = 2, kEdgeTopSide = 3, kEdgeBottomSide = 4 };

// Control kinds (5 and 8 unused).
enum PanelControlKind : int32_t {
    kControlNone = 0, kControlSeparator = 1, kControlText = 2, kControlImage = 3,
    kControlSlider = 4, kControlButton = 6, kControlLabel = 7,
};
// Row kinds; rowHeightOfKind gives 23 for 1..13 and 18 for 14.
enum PanelRowKind : int32_t {
    kRowTitle = 1, kRowZel = 2, kRowZelCut = 3, kRowCatalogueItem = 4, kRowCatalogueGroup = 5,
    kRowLayer = 6, kRowLayerSub = 7, kRowLayerAdd = 8, kRowScript = 9, kRowScriptFolder = 10,
    kRowHelp = 11, kRowInputDevice = 12, kRowInputBinding = 13, kRowLayerHeader = 14,
};
// Panel types.
enum PanelType : int32_t {
    kPanelZels = 1, kPanelLevel = 2, kPanelPitch = 3, kPanelTime = 4, kPanelRepair = 5,
    kPanelNuances = 6, kPanelSound = 7, kPanelLoops = 8, kPanelApplied = 9, kPanelPresets = 10,
    kPanelLayers = 11, kPanelHelp = 12, kPanelZelScripts = 13, kPanelInput = 14, kPanelAllTypes = 15,
};
constexpr int32_t kPanelTypeCount = 14;

// Fixed control ids.
constexpr uint32_t kIdSeparator = 1;
constexpr uint32_t kIdTitleLabel = 13;
constexpr uint32_t kIdPanelIcon = 35;
constexpr uint32_t kIdZelAddButton = 12;

// Control flags.
constexpr uint16_t kControlHovered = 0x0002;
constexpr uint16_t kControlDisabled = 0x0004;
constexpr uint16_t kControlRowHoverOnly = 0x0008;
constexpr uint16_t kControlSubRowHoverOnly = 0x0010;
constexpr uint16_t kControlPanelHoverOnly = 0x0020;
constexpr uint16_t kControlReadOnly = 0x0040;
constexpr uint16_t kControlActsOnFirstButton = 0x0080;
constexpr uint16_t kControlActiveSlider = 0x0100;
constexpr uint16_t kControlSetterClears = 0x01FC;
// Row flags.
constexpr uint16_t kRowHovered = 0x0002;
constexpr uint16_t kRowDisabled = 0x0004;
constexpr uint16_t kRowCollapsed = 0x0008;
constexpr uint16_t kRowSelected = 0x0010;
constexpr uint16_t kRowCurrent = 0x0020;
// Panel flags.
constexpr uint16_t kPanelTitleHovered = 0x0002;
constexpr uint16_t kPanelListHovered = 0x0004;
constexpr uint16_t kPanelHasScrollBar = 0x0010;
constexpr uint16_t kPanelWasHovered = 0x0080;
constexpr uint16_t kPanelFromStatus = 0x0100;
// Text flags.
constexpr uint16_t kTextRight = 0x0001;
constexpr uint16_t kTextCentred = 0x0002;
constexpr uint16_t kTextRowHoverOnly = 0x0004;
constexpr uint16_t kTextPanelHoverOnly = 0x0010;

struct PanelRow;

struct PanelTextPayload {
    char16_t text[kPanelTextLength];   // terminated; a button holds one glyph
    int32_t fontKind;                  // fontByKind: 13 icons, 6 titles
    uint32_t colour;                   // COLORREF
    uint16_t textFlags;                // kText* above
    int32_t imageId;                   // 0 none; a button shows it while its row is not hovered
    int32_t flashTime;                 // clockMilliseconds, 0 none
    int32_t ellipsisCut;               // -1 none
    int32_t ellipsisWidth;             // the width the cut was made for
};
static_assert(std::is_trivially_copyable_v<PanelTextPayload>);

struct PanelImagePayload {
    int32_t imageId;     // 1..26
    int32_t flashTime;   // clockMilliseconds, 0 none
};
static_assert(std::is_trivially_copyable_v<PanelImagePayload>);

struct PanelSliderPayload {
    float value;                                   // 0..1
    float defaultValue;                            // 0..1, drawn as a mark
    int32_t gatherCount;                           // positions summed by the catalogue
    int32_t changedMark;                           // non-zero: counts as changed
    char16_t valueText[kPanelSliderTextLength];
    int32_t spare1;
    char16_t name[kPanelSliderTextLength];
    int32_t spare2;
    char16_t assignmentLabel[kPanelTextLength];    // input controller, empty none
    uint32_t nameColour;                           // COLORREF
    int32_t nameFontKind;                          // 2
    int32_t valueFontKind;                         // 2
    int32_t imageId;                               // 0 none
    uint16_t glyph;                                // icon font, 0 none
    uint32_t glyphColour;                          // COLORREF
    uint8_t ownerByte;
    int32_t barRed, barGreen, barBlue;
    uint32_t learnColour;                          // 0 none
    int32_t ellipsisCut;
    int32_t ellipsisWidth;
};
static_assert(std::is_trivially_copyable_v<PanelSliderPayload>);

struct PanelControl {
    PanelRow* ownerRow;                       // set by every setter and the layout
    int32_t kind;                             // PanelControlKind
    uint32_t id;                              // tells a row's controls apart
    void* payload;                            // owned, malloc'd; nullptr none
    uint32_t payloadSize;                     // bytes, 0 none
    RenderRect rect;                          // unscaled pixels, by the layout
    int16_t width;                            // >= 0 fixed pixels; < 0 stretch weight
    char16_t helpKey[kPanelHelpKeyLength];    // interactive-help key, empty none
    uint16_t flags;                           // kControl* flags
    int32_t sliderPart;                       // 0 none, 1 thumb, 2 track left, 3 track right
};
static_assert(std::is_trivially_copyable_v<PanelControl>);

struct PanelRow {
    uint32_t ownerPanelId;
    PanelRow* parent;             // the group row of a sub-row, else nullptr
    int32_t kind;                 // PanelRowKind
    uint64_t key;                 // what the row shows, in the owner's terms
    RenderRect rect;              // by the layout; a group reaches over its shown sub-rows
    uint32_t background;          // COLORREF, 0 none
    uint32_t selectedColour;      // COLORREF, 0 = kPanelLightBlue
    PanelControl* controls;       // owned
    uint16_t controlCount;
    uint16_t flags;               // kRow* flags
    uint8_t progress;             // 0..100
    float playingLength;          // seconds while its document plays, else 0
    PanelRow* subRows;            // owned
    uint32_t subRowCount;
};
static_assert(std::is_trivially_copyable_v<PanelRow>);

struct PanelScroll {
    int32_t target;          // pixels, 0 = top
    int32_t previous;        // where the last change started
    int32_t hoveredPart;     // 0, 1 thumb, 4 above, 5 below, 8 up arrow, 9 down arrow
    int32_t changeTime;      // clockMilliseconds
    int32_t animationStart;  // clockMilliseconds
    int32_t axis;            // 1 vertical
};
static_assert(std::is_trivially_copyable_v<PanelScroll>);

struct SidePanel {
    int32_t type;             // PanelType 1..14
    int32_t state;            // 0 not shown, 1 collapsed, 2 open
    int32_t id;               // from gNextPanelId
    int32_t stateTime;        // clockMilliseconds of the last state change
    int32_t edge;             // PanelEdge
    uint8_t column;           // within the edge, 0..7
    uint8_t place;            // within the column, 0 = first
    uint8_t internalByte;     // 1; kept in the status file only
    float size;               // share of the column's length when open
    PanelScroll scroll;
    uint64_t markerKeys[4];   // changed rows above / below (row, sub-row), -1 none
    PanelRow titleRow;        // kind 1
    PanelRow* rows;           // owned
    uint32_t rowCount;
    uint32_t accent;          // COLORREF
    RenderRect titleRect;
    RenderRect listRect;
    int32_t hoverFadeTime;    // clockCentiseconds
    uint16_t flags;           // kPanel* flags
};
static_assert(std::is_trivially_copyable_v<SidePanel>);

struct PanelStrip {
    RenderRect rect;      // the 9-pixel strip below a panel
    uint16_t state;       // 0x1 hovered now, 0x4 in the previous pass
    int32_t fadeTime;     // clockCentiseconds
};
struct PanelDockColumn {
    int32_t baseWidth;             // pixels before scaling, 0 = not in use, >= 30
    uint16_t resizeState;          // 0x1 hovered now, 0x4 previous pass
    RenderRect rect;
    RenderRect resizeStrip;
    PanelStrip strips[kPanelStripsPerColumn];
    uint8_t stripCount;            // shown panels after the last layout
    uint8_t panelCount;            // used while creating and restoring
    int32_t resizeFadeTime;        // clockCentiseconds
};
static_assert(std::is_trivially_copyable_v<PanelDockColumn>);

extern SidePanel* gSidePanels;            // the model, allocated once by buildSidePanels
extern uint16_t gSidePanelCount;
extern int32_t gNextPanelId;
extern PanelDockColumn gPanelDockColumns[kPanelEdgeCount][kPanelColumnsPerEdge];
extern std::atomic<bool> gPanelsRebuildPending;
extern std::atomic<bool> gRebuildZelPanel, gRebuildCataloguePanels, gRebuildLayersPanel, gRebuildScriptsPanel,
    gRebuildHelpPanel, gRebuildInputPanel;
// Sets every one of the rebuild flags above to rebuild; true also records a
// request, as markPanelForRebuild does for each.
void markEveryPanelForRebuild(bool rebuild);
// Sets one of the rebuild flags above and records the request, which a
// rebuild running on another thread meanwhile does not clear.
void markPanelForRebuild(std::atomic<bool>& flag);

// The track data for reading while the panels are built, only tried: the
// panels' lock comes after it. Busy, the panel's rebuild flag is asked again
// and what the rows show stays until then.
class TrackDataTry {
public:
    explicit TrackDataTry(std::atomic<bool>& rebuild);
    ~TrackDataTry();
    bool taken() const { return mTaken; }
    TrackDataTry(const TrackDataTry&) = delete;
    TrackDataTry& operator=(const TrackDataTry&) = delete;

private:
    bool mTaken;
};
// Sets the flags of the requests recorded since the last take, and forgets
// them: a rebuild takes them at its start.
void takePanelRebuildRequests();
// Whether a request was recorded since the last take.
bool panelRebuildRequested();
extern int32_t gPanelHighlightType;
extern uint64_t gPanelHighlightKey;
extern int32_t gPanelHighlightTime;
extern char16_t gHoveredHelpKey[kPanelHelpKeyLength];
extern float gPanelWidthScale;
extern float gPanelHeightScale;

// The clock of animations and fades; tests put their own in (nullptr: the steady clock).
extern int32_t (*gPanelClock)();
int32_t panelNowMs();
int32_t panelNowCs();

// gInputDevicesMutex, for a scope (does nothing without the program mutexes).
class PanelLock {
public:
    PanelLock();
    ~PanelLock();
    PanelLock(const PanelLock&) = delete;
    PanelLock& operator=(const PanelLock&) = delete;
};

// The same lock tried without waiting (the display thread's passes).
class PanelTryLock {
public:
    PanelTryLock();
    ~PanelTryLock();
    bool taken() const { return mTaken; }
    PanelTryLock(const PanelTryLock&) = delete;
    PanelTryLock& operator=(const PanelTryLock&) = delete;

private:
    bool mTaken;
};

// Tests: the allocation number n from now (1 = the next) fails; 0 none.
void failPanelAllocationAfter(int32_t n);

// Allocation. False on failure; a failed growth keeps the list it had.
[[nodiscard]] bool growPanelRows(SidePanel* panel, uint32_t count);
[[nodiscard]] bool growSubRows(PanelRow* row, uint32_t count);
[[nodiscard]] bool resizeControlList(PanelRow* row, uint32_t count);
void freePanelRowTree(PanelRow* row);
void freeSidePanels();
// The same with the PanelLock held.
void freeSidePanelsLocked();

// Setters: each clears flags 0x0004..0x0100 of the control.
bool setControl(PanelControl* control, int32_t kind, uint32_t id, int16_t width, uint32_t payloadSize, PanelRow* row);
bool setTextControl(PanelControl* control, uint32_t id, const char16_t* text, int16_t width, PanelRow* row,
                    int32_t fontKind, uint32_t colour, uint16_t textFlags);
bool setButtonControl(PanelControl* control, uint32_t id, PanelRow* row, char16_t glyph, int32_t imageId,
                      int16_t width, int32_t flashTime);
bool setImageControl(PanelControl* control, uint32_t id, int32_t imageId, PanelRow* row, int32_t flashTime);
struct SliderSettings {
    uint32_t id;
    int16_t width;
    const char16_t* name;
    uint32_t nameColour;
    int32_t imageId;
    uint16_t glyph;
    float defaultValue;
    float value;
    const char16_t* valueText;
    uint32_t barColour;        // 0x00BBGGRR
    uint8_t ownerByte;
    bool alwaysShown;
    const char16_t* assignmentLabel;
};
bool setSliderControl(PanelControl* control, const SliderSettings& settings, PanelRow* row);
bool setTitleLabelControl(PanelControl* control, const char16_t* text, PanelRow* row);
bool setSeparatorControl(PanelControl* control, PanelRow* row);
bool clearControl(PanelControl* control, int16_t width, PanelRow* row);
void setControlHelpKey(PanelControl* control, const char16_t* helpKey);
void setControlRowHoverOnly(PanelControl* control, bool on);
void setControlSubRowHoverOnly(PanelControl* control, bool on);
void setControlPanelHoverOnly(PanelControl* control, bool on);
void markRowSlidersFixed(PanelRow* row, bool on);

// Lookups (the caller holds the lock).
PanelControl* findRowControl(PanelRow* row, uint32_t id);
PanelControl* findControlById(PanelControl* controls, uint32_t count, uint32_t id);
PanelControl* findParamControlDirect(PanelRow* row, int32_t n);
PanelControl* findParamControl(PanelRow* row, int32_t n, PanelSliderPayload** payload);
const char16_t* rowFirstText(PanelRow* row, PanelControl** control);
SidePanel* findPanel(int32_t panelId);
SidePanel* firstPanelOfType(int32_t type);
int32_t countPanelsOfType(int32_t type);
// A new array (free with std::free) of the panels whose type is in low..high.
SidePanel** panelsInTypeRange(int32_t low, int32_t high, int32_t* count);
PanelRow* findPanelItem(SidePanel* panel, uint64_t key, uint64_t subKey);
void clearRowsSelectedOfKind(int32_t kind);
int32_t panelRowKindOfType(int32_t type);
int32_t rowHeightOfKind(int32_t kind);
bool isSliderChanged(const PanelSliderPayload& slider);

// Copies for handlers and drags: a control with its payload and its row's
// parent chain and controls; nullptr when short of memory.
PanelControl* copyControl(const PanelControl* control);
void freeControlCopy(PanelControl* copy);
bool copyPanelRecord(const SidePanel* panel, SidePanel* out);

// ===========================================================================
// Panel set and titles (panel_set.cpp)
// ===========================================================================

const char16_t* panelShortName(int32_t type);
uint32_t panelAccentColour(int32_t type);
const char16_t* panelTitleHelpKey(int32_t type);
char16_t panelIconGlyph(int32_t type);
int32_t panelTypeForCommand(int32_t command);
bool initSidePanel(SidePanel* panel, int32_t type, int32_t edge, int32_t column, int32_t state, int32_t width,
                   float size, int32_t buttonCount);
bool buildSidePanels();
void sortSidePanels();
void panelTitleText(SidePanel* panel);
void togglePanelByType(int32_t type);
bool isPanelOpen(int32_t type);
void togglePanelCollapsed(SidePanel* panel);
// The status file's records from the model, and back (bad records leave a panel at its defaults).
void storePanelLayout();
void restorePanelLayout();

// ===========================================================================
// Update, layout and animation (panel_layout.cpp)
// ===========================================================================

bool updateSidePanels(int32_t mode);
void requestZelPanelRebuild();
void requestEffectPanelsRebuild();
void requestInstrumentsPanelRebuild();
void requestZelScriptsPanelRebuild();
void requestHelpPanelRebuild();
void relayoutSidePanels();
void requestPanelRebuildByType(int32_t type);
void layoutSidePanelsNow();
void layoutPanelRows(SidePanel* panel);
void layoutRowControls(PanelRow* row, bool titleRow);
float columnOpenLength(int32_t edge, int32_t column, int32_t* shown);
int32_t maxColumnWidth(int32_t edge, int32_t column);
int32_t animatedScrollOffset(const PanelScroll& scroll);
void scrollPanelAxis(SidePanel* panel, int32_t amount, bool relative, bool inRows, bool clampAtZeroOnly);
void scrollPanelToRow(int32_t panelType, uint64_t rowKey, uint64_t subKey, bool clampAtZeroOnly);
void layoutGroupRows(SidePanel* panel, PanelRow* group);
void showInPanel(int32_t zelRow, int32_t cutIndex);
// A sound palette's row in the Sound or Loops panel (and a cut's sound under
// it); false when the Zel is no palette.
bool showPaletteInPanel(int32_t zelRow, int32_t cutIndex);
void highlightPanelItem(int32_t panelType, uint64_t rowKey);
bool isPanelInteractionActive();
bool wasPanelClickedRecently();
bool editorViewRect(RenderRect* out);
int32_t panelViewLeftEdge(bool withScroll);
struct ScrollBarRects {
    RenderRect track;
    RenderRect thumb;
};
ScrollBarRects scrollBarRects(const SidePanel& panel);
int32_t panelContentLength(const SidePanel& panel);
// The area the panels are laid out in (unscaled client pixels).
RenderRect panelArea();

// ===========================================================================
// Drawing (panel_drawing.cpp)
// ===========================================================================

constexpr int32_t kPanelPassShapes = 1;   // the frame painter's passes
constexpr int32_t kPanelPassImages = 0;
constexpr int32_t kPanelPassTexts = 2;
// One pass over the panels. The panels' lock is only tried: a rebuild holds
// it while it waits for the document, whose holder may wait for the Zel list
// the frame holds. False, with nothing drawn, while another thread holds it.
bool drawSidePanels(uint32_t* count, int32_t pass);
// The rectangles the passes fill opaque before anything else of theirs: each
// edge's outer strip and its columns with panels (logical pixels; at most
// capacity; the frame painter's hook). -1 while another thread holds the
// panels' lock (tried as the passes try it).
int32_t sidePanelGround(RenderRect* out, int32_t capacity);
uint8_t panelHoverAlpha(const SidePanel& panel, uint8_t low);
SDL_Texture* panelImageTexture(int32_t imageId);
int32_t sliderThumbWidth(int32_t controlWidth);
// The colour of texts on a selected row of this background (COLORREF):
// white, or near-black where white would not stand out (the master's white).
uint32_t selectedRowTextColour(uint32_t background);

// ===========================================================================
// Pointer input (panel_input.cpp)
// ===========================================================================

bool panelPointerMove(int32_t x, int32_t y);
bool panelButtonEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release);
bool panelWheel(int32_t rows);
int32_t setPanelPointerShape();
void clearPanelHover();
void copyHoveredHelpKey(char16_t* out, int32_t count);
bool panelControlPress(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                       uint64_t rowKey, uint64_t subKey, PanelControl* control);
extern uint8_t gPanelPointerOver;
extern int32_t gLastPanelDragEnd;

// ===========================================================================
// Drags (panel_drags.cpp)
// ===========================================================================

enum PanelDragKind : int32_t { kPanelDragSlider = 0, kPanelDragScrollThumb = 1, kPanelDragRow = 2,
                               kPanelDragPanel = 3, kPanelDragStrip = 4 };
struct PanelDragPoint {
    int32_t x, y;
    float value;          // scroll offset, base width or panel size at the press
    uint64_t rowKey;
    uint64_t subKey;      // kNoRowKey none
    uint32_t panelId;     // 0 none
    int32_t dropPosition; // 0 none, 1 onto, 2 above, 3 below
    int32_t rowLeft, rowTop;
};
struct PanelStripTarget {
    int32_t edge;
    uint8_t column;   // 255 a new outermost column
    uint8_t place;    // 254 a new column after it, 255 the column's top (kind 4: its resize strip)
};
struct PanelDrag {
    int32_t kind;                     // PanelDragKind
    int32_t rowKind;                  // the moved or pressed row's kind
    PanelControl* controlCopy;        // kind 0
    PanelStripTarget strip;
    PanelDragPoint press;
    PanelDragPoint target;
    uint8_t moved;
    int32_t pressTime;                // clockMilliseconds
    int32_t lastX, lastY;
    void* ownerBuffer;
};
extern PanelDrag* gPanelDrag;
bool beginPanelDrag(int32_t kind, int32_t x, int32_t y, float startValue, int32_t panelId, uint64_t rowKey,
                    uint64_t subKey, const PanelControl* control, PanelStripTarget strip);
void panelDragMove(int32_t x, int32_t y);
void panelDragEnd(bool cancelled);
void endPanelDrag();
bool pressPanelStrip(int32_t x, int32_t y);
bool completePanelMove();
void resizeDragStep(int32_t x, int32_t y);
bool isCatalogueDropCopy();
bool panelDragIsSlider();
// Strip under (x, y) on the left and right edges; false none.
bool hitPanelStrip(int32_t x, int32_t y, PanelStripTarget* out, bool scoring);

// ===========================================================================
// Content hooks: the owners of the rows of types 2-14 (defaults: no rows, not taken)
// ===========================================================================

struct PanelContentHooks {
    bool (*buildRows)(SidePanel* panel, uint64_t* scrollKey) = nullptr;   // types 2-14
    bool (*rowControlEvent)(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                            uint64_t rowKey, uint64_t subKey, PanelControl* copy) = nullptr;
    bool (*titleEvent)(int32_t x, int32_t y, bool doubleClick, bool right, bool release, SidePanel* copy,
                       PanelControl* control) = nullptr;
    bool (*sliderPress)(int32_t x, int32_t y, PanelControl* copy) = nullptr;
    void (*sliderDrag)(int32_t x, int32_t y) = nullptr;
    void (*sliderEnd)(bool cancelled) = nullptr;
    void (*dropRow)(int32_t rowKind) = nullptr;           // catalogue and layer row drops
    void (*dropSampleAt)(int32_t x, int32_t y) = nullptr;
    void (*layerDragOverNotes)(int32_t x, int32_t y) = nullptr;
    void (*hoverCatalogue)(int32_t x, int32_t y, PanelControl* control) = nullptr;
    bool (*learningController)() = nullptr;
    // Learn mode: a control pressed is bound to the learned controller instead
    // of acting; true when it was. Default: not taken.
    bool (*learnControl)(int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* control) = nullptr;
    bool (*setCatalogueDragCursor)() = nullptr;
};
extern PanelContentHooks gPanelContentHooks;

// ===========================================================================
// The Zels panel (zel_panel.cpp)
// ===========================================================================

bool buildZelPanel(SidePanel* panel, uint64_t* scrollKey);
bool onZelRowControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                          uint64_t rowKey, uint64_t subKey, PanelControl* copy);
bool onZelPanelTitleEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, PanelControl* control);
void zelPanelDropped(const PanelDrag& drag);
void freeZelPanelTable();

// Tests: every store of this area to its start (frees the panels).
void resetSidePanels();
