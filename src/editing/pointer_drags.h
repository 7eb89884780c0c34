// Pointer drags of the main window: the interaction state every drag sets,
// the start of the drags that the window frame, the panels, the loop strip
// and the transfer tool begin, the snapshot of the selected notes that an
// interactive change works against, the end of every kind of drag, and the
// wheel and drag zoom and scroll of the pitch axis.
// Owns gInteractionState, gDragCancelled, the drag snapshot (gDragStartNotes,
// gDragBaseNotes, gDragBaseBodies) and gPointerDragHooks. Main thread; the
// snapshot is replaced under gRenderCacheMutex because the display thread
// draws the notes' former state from it, and the view's pitch window changes
// under the same mutex.
// Uses: document; edit_frames.h.
#pragma once

#include <atomic>
#include <cstdint>

struct NoteBody;
struct NoteRecord;

// ===========================================================================
// Drag kinds (values of gInteractionState)
// ===========================================================================

constexpr int32_t kDragNone = 0;
constexpr int32_t kDragMoveNotes = 1;
constexpr int32_t kDragNoteStartEdge = 2;
constexpr int32_t kDragNoteEndEdge = 3;
constexpr int32_t kDragBarLine = 4;
constexpr int32_t kDragFirstBarLine = 5;
constexpr int32_t kDragDrawPitch = 6;
constexpr int32_t kDragDocumentLane = 9;
constexpr int32_t kDragScrollThumb = 12;
constexpr int32_t kDragWindow = 14;
constexpr int32_t kDragLoopStrip = 15;
constexpr int32_t kDragTransferSource = 20;
constexpr int32_t kDragLoopStart = 25;
constexpr int32_t kDragLoopEnd = 26;
constexpr int32_t kDragLoopWhole = 27;
constexpr int32_t kDragTimeRuler = 28;
constexpr int32_t kDragPitchKeyboard = 29;
constexpr int32_t kDragJoin = 30;
constexpr int32_t kDragPitchScrollBar = 31;
constexpr int32_t kDragPanelItem = 32;
constexpr int32_t kDragEffectHandle = 33;

// Selected notes from which a move drag re-sorts the document at its end
// (smaller selections were kept sorted by every step).
constexpr int32_t kDragSortLimit = 1024;

// ===========================================================================
// State
// ===========================================================================

// The running drag's kind, 0 none. Main thread writes; the display thread
// and the hover read-out read.
extern std::atomic<int32_t> gInteractionState;
// The drag is cancelled (Escape): its end abandons it. Cleared by every start.
extern std::atomic<bool> gDragCancelled;
// Pointer at the start of a drag begun here: logical client pixels (kind 4:
// window left + x and window top - y); kind 15 keeps -y in gDragStartYNegated.
extern int32_t gDragStartX;
extern int32_t gDragStartY;
extern int32_t gDragStartYNegated;

// The snapshot: copies of the selected notes at the drag's start, in
// selection order. gDragStartNotes is what the move step restores from;
// gDragBaseNotes the former state the view draws and the end aligns phases
// against; gDragBaseBodies one body copy per note (nullptr without body),
// frames shifted to absolute frames of the document. Count 0 when none.
extern NoteRecord* gDragStartNotes;
extern NoteRecord* gDragBaseNotes;
extern NoteBody** gDragBaseBodies;
extern int32_t gDragBaseBodyCount;
extern int32_t gDragSnapshotCount;     // records in both note arrays
// The selection's range when the snapshot was taken (seconds, -1 unset).
extern float gDragStartRange[2];
// The loop region at a loop drag's start, put back when it is cancelled.
extern float gLoopAtDragStart[2];
// A loop drag toggles playback at its end (the mouse-button handler sets it).
extern bool gLoopDragPlaysAtEnd;
// The pitch axis must be rebuilt (the view clears it).
extern std::atomic<bool> gPitchAxisChanged;

// The undo point of the running drag: set when this drag saved one (an edge
// drag's snapshot, the capture at a move drag's direction lock, a bar drag),
// with the ring position after it, so that cancelling undoes that point only.
extern bool gDragSavedUndoPoint;
extern int32_t gDragUndoNext;

// ===========================================================================
// Hooks into the view, the panels and the shell
// ===========================================================================

struct PointerDragHooks {
    // The drag helper: installs the step and end callbacks. Default: nothing.
    void (*setDragCallbacks)(void (*step)(), void (*end)()) = nullptr;
    // The last pointer position (x, y growing upwards). Default 0, 0.
    void (*pointerPosition)(int32_t* x, int32_t* y) = nullptr;
    // The main window's left and top edge, screen pixels. Default 0, 0.
    void (*windowOrigin)(int32_t* left, int32_t* top) = nullptr;
    // The step of the drags started here (the view's dragMoveHandler). Default none.
    void (*dragMoveHandler)() = nullptr;
    // The editor's button is held, or the drag helper armed or started a drag. Default false.
    bool (*pointerHeld)() = nullptr;
    // Notes dropped on the loop-building strip became loops. Default false.
    bool (*buildLoopFromDrag)() = nullptr;
    void (*resetLoopStripDrag)() = nullptr;              // nothing
    void (*finishPanelDrag)(bool cancel) = nullptr;      // nothing
    void (*finishEffectHandleDrag)(bool cancel) = nullptr;   // nothing
    void (*finishWindowDrag)() = nullptr;                // nothing
    void (*finishBarDrag)() = nullptr;                   // nothing
    void (*togglePlayback)() = nullptr;                  // nothing
    void (*refreshWindow)() = nullptr;                   // nothing
    // Drops the cached drawings marked for dropping (under gRenderCacheMutex). Nothing.
    void (*dropMarkedRenders)() = nullptr;
    // The view draws the notes' former state again from a new snapshot. Nothing.
    void (*clearSnapshotDrawn)() = nullptr;
    // Height of the pitch axis, pixels. Default: 400.
    int32_t (*pitchAxisHeight)() = nullptr;
    // A stepped harmonic transfer is pending. Default false.
    bool (*transferPending)() = nullptr;
};
extern PointerDragHooks gPointerDragHooks;
void resetPointerDragHooks();

// ===========================================================================
// Operations
// ===========================================================================

// Starts a drag of kind 0, 1, 2, 4, 5, 10, 15 or 16 (states 10, 11, 12, 14,
// 15, 20, 31, 32); other kinds do nothing. Main thread.
void beginPointerDrag(int32_t kind);
// The drag-end callback: ends the running drag by its state (abandons it when
// gDragCancelled is set) and clears the state. Main thread.
void finishPointerDrag();
// Takes the snapshot of the selected notes (see pointer_drags.cpp). False
// while another drag runs (unless evenWhileDragging) or short of memory; no
// snapshot then exists.
bool snapshotSelectionForDrag(bool forTransfer, bool skipUndo, bool rangeNotesOnly, bool resetOnly,
                              bool evenWhileDragging, bool copyDurations);
// Frees the snapshot (also at exit and in tests).
void freeDragSnapshot();
// A Zel is current and a drag runs, the editor's button is held or the drag
// helper armed or started a drag.
bool isUserInteracting();
// The move-and-resize tool (4) is selected.
bool isMoveToolActive();
// Zooms the pitch axis by steps (negative in, positive out, a quarter of the
// zoom factor each) around pivotPitch (-1: the pointer's pitch). False at
// the zoom limits: nothing changes.
bool zoomFrequencyAxis(int32_t steps, float pivotPitch);
// Scrolls the pitch axis by pixels (negative: towards lower pitches),
// stopping at the allowed range.
void scrollView(int32_t pixels);
// The pointer's pitch on the axis (the hover read-out writes it).
extern float gPointerPitch;
// Tests: the drag state and snapshot to their start values.
void resetPointerDrags();
