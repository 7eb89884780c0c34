// Editor input: the pointer and the keys in the editor view. The hover
// read-out (what lies under the pointer, and the five lines the status area
// shows), the mouse buttons (selection, deferred clicks, drag starts), the
// drag helper that turns a press and the following moves into a timed drag,
// the drag steps of every editor drag, the time-range selection drag, and the
// edit command dispatcher with its key command codes.
// Owns the hover state (gPointerTime, gHoverNoteKind, edges, join candidate;
// gHoverNote, gSecondaryNote and gHoveredAudioGroup are the document's), the
// read-out lines (changed under gDisplayMutex, read by the display thread),
// the press and drag anchors, the drag helper's state and gEditorInputHooks.
// Main thread, except the read-out copy the display thread takes.
// Uses: editing (pointer drags, edit frames), document, render, platform_sdl.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "platform/platform.h"
#include "view/view.h"

struct NoteRecord;

// ===========================================================================
// Pointer events
// ===========================================================================

// What the window procedure or the drag helper hands to editMouseButton.
enum PointerEventKind : uint32_t {
    kPointerAltDoubleClick = 1,
    kPointerDoubleClick = 4,
    kPointerAltDragStart = 16,
    kPointerDragStart = 64,
    kPointerMiddlePress = 256,
    kPointerLeftPress = 1024,
    kPointerRightPress = 1026,   // right press or right double-click (bit 0x2)
};
struct PointerEvent {
    WindowHandle window;
    int32_t x;       // logical client pixels
    int32_t y;       // logical client pixels, stored negated
    uint32_t kind;   // PointerEventKind
};
static_assert(std::is_trivially_copyable_v<PointerEvent>);
// The view argument of the main window's editor.
constexpr int32_t kEditorView = 3;

// ===========================================================================
// Hover state and read-out (hover_readout.cpp)
// ===========================================================================

extern float gPointerTime;              // seconds under the pointer, >= 0
extern uint8_t gPointerInNotePlane;     // the last update reached the note hit test
// The kind, edges and bar line are atomic: the help text reads them on the
// display thread.
extern std::atomic<int32_t> gHoverNoteKind;        // 0 none, 1 a note, 2 an unpitched note with amplitudes
extern std::atomic<uint8_t> gHoverNoteStartEdge;   // the pointer is on the hovered note's start edge
extern std::atomic<uint8_t> gHoverNoteEndEdge;
extern uint8_t gJoinCandidate;          // join tool: gSecondaryNote can be joined
extern std::atomic<uint8_t> gHoverGroupStartEdge;  // move tool: on the hovered audio group's edges
extern std::atomic<uint8_t> gHoverGroupEndEdge;
extern float gHoverLevel;               // level of the hovered note at the pointer, -1 none
extern std::atomic<int32_t> gHoverBarLine;         // bar whose line is under the pointer, -1 none

// Read-out lines: capacities in UTF-16 units with the terminator. Written by
// the main thread under gDisplayMutex; the display thread reads them under it.
constexpr int32_t kReadoutTitleCount = 256;
constexpr int32_t kReadoutLineCount = 64;
struct ReadoutLines {
    char16_t title[kReadoutTitleCount];     // "NOTE", "PERFORMANCE", "NOTE SELECTION", "TIME SELECTION"
    char16_t start[kReadoutLineCount];      // a time
    char16_t end[kReadoutLineCount];        // a time or empty
    char16_t noteName[kReadoutLineCount];   // a note name with its octave
    char16_t frequency[kReadoutLineCount];  // "%.1f Hz" ...
    // What the painter reads beside the lines, copied with them.
    float level;                            // gHoverLevel, -1 none
    int32_t note;                           // gHoverNote, -1 none
    int32_t noteKind;                       // gHoverNoteKind
    bool selectionInProgress;               // a time-range drag runs
};
static_assert(std::is_trivially_copyable_v<ReadoutLines>);
// The lines; read and written only under gReadoutMutex, which is never held
// for longer than a copy.
extern ReadoutLines gReadout;
extern std::mutex gReadoutMutex;
// A consistent copy of the lines (takes gReadoutMutex).
void copyReadoutLines(ReadoutLines* out);

// Works out what lies under the pointer (see hover_readout.cpp). x includes
// the horizontal scroll for the editor view; -1, -1: the pointer left.
void updateHoverReadout(WindowHandle window, int32_t x, int32_t y, int32_t view);
// Clears the note hover items (keepNote keeps the note, its kind, edges and
// join candidate), the group and gPointerInNotePlane.
void clearHoverTargets(bool keepNote);
// The frequency text of the read-out: "%.1f Hz" below 1000 Hz, else "%.0f Hz".
void formatFrequencyText(char16_t* out, int32_t count, float hz);

// ===========================================================================
// Mouse buttons (mouse_buttons.cpp)
// ===========================================================================

extern int32_t gLastDoubleClickTime;    // clockCentiseconds, 0 none
extern int32_t gLastDoubleClickX;
extern int32_t gLastDoubleClickY;
extern uint8_t gScriptsConsumedDoubleClick;
extern int32_t gShiftSelectDirection;   // 1 forward, -1 backward, 0 none
extern uint8_t gToggleOnRelease;
extern uint8_t gSelectOnRelease;
extern uint8_t gPlayOnRelease;
extern uint8_t gPlayFromPressOnRelease;
extern std::atomic<uint8_t> gTimeCursorSet;   // the help text reads it on the display thread
extern uint8_t gTimeSelectionOnly;
extern uint8_t gPressConsumed;
extern uint8_t gAuditionOnKeyUp;
extern uint8_t gIgnoreNextButtonUp;
extern int32_t gPressOffsetX;           // press x less the note area's left edge
extern int32_t gPressOffsetY;           // window height less press y
// gRangeDragActive (a time-range drag runs) and gViewPanActive (a pan drag
// runs) are the view's (view.h).
extern float gRangeAnchorStart;         // seconds, -1 none
extern float gRangeAnchorEnd;

// Handles a press, double-click or drag start in the editor; true when the
// press ended the caller's handling. Main thread.
bool editMouseButton(const PointerEvent& event, int32_t view);
// A left press: the release is to play the selection when a note or an
// audio group is under the pointer (what the press does may cancel it).
void armPlayOnRelease();
// The left release: carries out the deferred toggle or selection, and the
// stop of a press beside the notes while looping.
void finishEditorClick(int32_t x, int32_t y);
// After a left release (mouse true) or a key release that asked for it, plays
// the selection while nothing plays or playback runs without looping; a key
// release plays nothing while Ctrl or Shift is held.
void playSelectionOnRelease(bool mouse);

// ===========================================================================
// Drag helper (drag_helper.cpp)
// ===========================================================================

struct DragHelperState {
    WindowHandle window;      // where the left button was pressed
    int32_t pressX;           // logical client pixels
    int32_t pressY;
    int32_t pressTime;        // clockCentiseconds at the press
    uint32_t pressMessage;    // 0x201
    bool armed;               // from a press until the drag ends
    bool dragging;            // a drag runs (timer on, pointer captured)
    bool leftDown;            // the left button is held (our own record of the events)
    void (*stepCallback)();
    void (*endCallback)();
};
static_assert(std::is_trivially_copyable_v<DragHelperState>);
extern DragHelperState gDrag;
// The drag timer's period and the thresholds of a drag start.
constexpr int32_t kDragTimerMilliseconds = 5;
constexpr int32_t kDragStartPixels = 4;
constexpr int32_t kDragStartCentiseconds = 20;

void setDragCallbacks(void (*step)(), void (*end)());
// Whether a drag is armed or runs, and whether the left button is held; any thread.
bool dragArmedOrRunning();
bool dragLeftButtonDown();
void armDrag(WindowHandle window, int32_t x, int32_t y, uint32_t pressMessage);
// On every pointer move; true when it started a drag.
bool dragMouseMove(WindowHandle window, int32_t x, int32_t y);
void dragTimerTick(WindowHandle window);
void endDrag();
// Drops the drag without calling a callback and releases the capture.
bool cancelDragCapture();
// The last pointer position (y negated so that it grows upwards).
void getMousePosition(int32_t* x, int32_t* y, WindowHandle* window);
// Records the pointer position (the window procedures, on every move).
void rememberPointer(WindowHandle window, int32_t x, int32_t y);
// Keeps the pointer in the window (client logical pixels; SDL_WarpMouseInWindow).
void warpPointer(int32_t x, int32_t y);
// The drag timer's tick (an event type the helper registered); true when the
// event was one. The shell hands on the event types it does not know.
bool serviceDragTimerEvent(const union SDL_Event& event);

// ===========================================================================
// Drag steps (drag_state.cpp)
// ===========================================================================

extern float gDragRangeAtPress[2];
extern uint8_t gDragLockedHorizontal;
extern uint8_t gDragLockedVertical;
extern float gBarTimeAtPress;
extern uint8_t gKeepFollowingBars;
extern int32_t gDraggedBar;
extern int32_t gLastDrawnFrame;
extern float gDragAnchorScroll;
extern int32_t gDragAnchorX;
extern int32_t gDragAnchorY;
extern int32_t gDragLastX;
extern int32_t gDragLastY;
extern int32_t gDragAxis;               // 0 none, 1 scroll, 2 zoom
extern float gDragAnchorZoom;
extern float gDragAnchorPitch;
// Note steps run at most this often (ms) and only when the pointer moved.
constexpr int32_t kNoteDragThrottleMilliseconds = 14;
// Offset in pixels past which a note drag locks to time or pitch.
constexpr int32_t kDragLockPixels = 12;

// The step callback of every editor drag but the range and pan drags.
void dragMoveHandler();
// Clears the anchors for the next drag.
void resetDragAnchors();
// The end of a bar-line drag: unless the following bars are kept, detects
// them again from the dragged bar on, retimes the notes after its line and
// stores the tempo; always releases the drag's onset envelope.
void finishBarLineDrag();

// ===========================================================================
// Time-range selection and pan drags (time_selection_drag.cpp)
// ===========================================================================

extern int32_t gRangePressX;            // client pixels, x with the scroll at the press
extern int32_t gRangePressY;
extern int32_t gRangeCurrentX;
extern int32_t gRangeCurrentY;
extern uint8_t gCoarseDragSelections;
extern uint8_t gRangeDragSecondPass;
constexpr int32_t kRangeDragThrottleMilliseconds = 50;

void selectRangeDragStep();
// The range drag's end callback: a last step, then the view's end of the
// selection drag (endSelectionDrag), and gRangeDragActive cleared.
void finishRangeDrag();
// While a range drag runs: its press corner and current corner as times and
// frequencies, and whether its selection reaches over every frequency.
bool rangeDragCorners(float* t0, float* f0, float* t1, float* f1, bool* wholeRange);

// ===========================================================================
// Edit command dispatcher (edit_commands.cpp)
// ===========================================================================

// Carries out one command code; see edit_commands.cpp. Main thread.
bool runEditCommand(int32_t code, bool fromKey);
// A key's command code from a window: the main window's go to runEditCommand.
bool dispatchKeyCommand(WindowHandle window, int32_t code);
// A key came up: a recording Escape stopped ends once Escape is up.
void onEditorKeyRelease();
// The text "<command> is not available yet." of a command's name.
void unavailableCommandText(const char16_t* name, char16_t* out, int32_t count);

// ===========================================================================
// Hooks into the areas above and beside the view
// ===========================================================================

struct EditorInputHooks {
    // The shell: offers a press to the menus, popup menu, panels and title
    // bar (true taken); the window's own hover targets (true: one is under the
    // pointer); the custom title bar; the pointer shape. Defaults: not taken,
    // none, none, nothing.
    bool (*overlaysTakePress)(int32_t x, int32_t y, bool doubleClick, bool right, int32_t view) = nullptr;
    bool (*updateHoverTarget)(int32_t x, int32_t y, int32_t view, bool popupOpen) = nullptr;
    bool (*hoverTitleBar)(int32_t x, int32_t y, int32_t view) = nullptr;
    void (*choosePointerShape)() = nullptr;
    // Region flags of the window's elements under the pointer (bit per
    // kHoverRegion* below). Default: none.
    uint32_t (*hoverRegions)() = nullptr;
    // The main window's client height in logical pixels. Default 720.
    int32_t (*clientHeight)() = nullptr;
    // Scripts: button and key bindings; true when one consumed the event. Default false.
    bool (*dispatchMouseToScripts)(bool press, int32_t button, bool doubleClick, int32_t modifiers) = nullptr;
    bool (*dispatchKeyToScripts)(bool press, int32_t key, int32_t modifiers, int32_t character) = nullptr;
    // Menus and overlays still to come. Defaults: nothing opens, not taken.
    void (*openNoteContextMenu)(int32_t x, int32_t y) = nullptr;
    bool (*closeMenus)() = nullptr;          // true when one was open
    // A command without its operation yet. Default: the box naming it; the
    // answer is what the command's refusal gives.
    bool (*unavailableCommand)(int32_t code, const char16_t* name) = nullptr;
    // The menus' own command of a code (581 Export, 385 Manual, 594 Repeat
    // Last Effect, 587 Cancel Zelling); the answer is the command's. Default:
    // the box naming it.
    bool (*runMenuCode)(int32_t code) = nullptr;
    // The file commands 591 (open), 595 (save), 1619 (save a copy) and 599
    // (close the Zel), answered by the shell. Default: as unavailableCommand.
    bool (*fileCommand)(int32_t code) = nullptr;
    // 588: the notes exported as a Synthesizer V project. Default: as unavailableCommand.
    bool (*exportSynthVProject)() = nullptr;
    // Scripts: a running script holds the view and has a note-edit session
    // open; the hover then stays on its note. Default false.
    bool (*scriptHoldsNoteEdits)() = nullptr;
    // The effect handles and chord labels over the notes: true when one claims
    // the pointer (time, fractional pitch, x in the window, note row). Default:
    // none does.
    bool (*overlayClaimsPointer)(float time, float pitch, int32_t x, int32_t row) = nullptr;
    // The side panels: the hover update, true when the pointer is over the
    // panel area; a step of a panel drag (client pixels). Defaults: not over
    // them, nothing.
    bool (*panelPointerMove)(int32_t x, int32_t y) = nullptr;
    void (*panelDragMove)(int32_t x, int32_t y) = nullptr;
    // Transport state. Defaults: nothing plays or records.
    bool (*isPlaying)() = nullptr;
    bool (*isLooping)() = nullptr;
    bool (*isRecording)() = nullptr;
    bool (*stopRecording)() = nullptr;       // true when it stopped one
};
extern EditorInputHooks gEditorInputHooks;
// Region flags the shell's hover targets report.
constexpr uint32_t kHoverRegionTopSection = 0x1;
constexpr uint32_t kHoverRegionLoopSection = 0x2;
constexpr uint32_t kHoverRegionScriptToolbar = 0x4;
constexpr uint32_t kHoverRegionLevelSection = 0x8;
constexpr uint32_t kHoverRegionKeyboard = 0x10;
constexpr uint32_t kHoverRegionTimeScrollBar = 0x20;
constexpr uint32_t kHoverRegionPitchScrollBar = 0x40;
constexpr uint32_t kHoverRegionTitleBar = 0x80;
constexpr uint32_t kHoverRegionMenuBar = 0x100;
constexpr uint32_t kHoverRegionLoopStart = 0x200;
constexpr uint32_t kHoverRegionLoopEnd = 0x400;
constexpr uint32_t kHoverRegionLoopBody = 0x800;
constexpr uint32_t kHoverRegionKeyboardGrip = 0x1000;
// Regions that keep a press out of the notes' plane.
constexpr uint32_t kOutsideNotePlane = kHoverRegionTopSection | kHoverRegionLoopSection |
                                       kHoverRegionScriptToolbar | kHoverRegionLevelSection |
                                       kHoverRegionTimeScrollBar | kHoverRegionPitchScrollBar |
                                       kHoverRegionTitleBar | kHoverRegionMenuBar;

void resetEditorInputHooks();
// Installs the view's input into the shell, the document, the analysis and
// the pointer drags (seams editMouseButton, updateHoverReadout,
// runEditCommand, zoomFrequencyAxis, scrollView, ...). Start-up, main thread.
void installEditorInputHooks();
// Tests: every state of this header to its start value.
void resetEditorInput();
