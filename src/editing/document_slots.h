// Document slots: making a slot current (the time cursor kept at the former
// time range's start), adding and removing slots, the slot marks and copying
// the selected notes to marked documents, and the lane geometry of the open
// documents. Main thread. Uses: document.
#pragma once

#include <cstdint>

// The selection's time range taken when the current document last changed
// (-1 when none), and the slot current before it.
extern float gSavedTimeRange[2];
extern int32_t gPreviousTrack;
// Running number of new document names, 1 at start.
extern int32_t gDocumentNameCounter;
// Lane geometry: a collapsed lane is one row high, else its note lists'
// rows plus two margins.
extern int32_t gLaneRowHeight;
extern int32_t gLaneMargin;

// The lanes' vertical view: scroll offset and visible height (pixels, the
// view writes the height), and the transition towards a target that a
// change of document starts (steps left, 0 none; its start in ms).
extern int32_t gViewScrollY;
extern int32_t gLaneViewHeight;
extern int32_t gLaneScrollTarget;
extern int32_t gLaneScrollSteps;
extern uint32_t gLaneScrollStart;
// Steps of the vertical transition a document change starts.
constexpr int32_t kLaneScrollSteps = 8;

struct DocumentSlotHooks {
    // Playback runs without a loop region. Default false.
    bool (*playingWithoutLoop)() = nullptr;
    // A recording mode lets a document be added while recording. Default false.
    bool (*recordingAllowsNewDocument)() = nullptr;
    // The pointer's x and the client area's width, pixels. Default 0.
    int32_t (*pointerX)() = nullptr;
    int32_t (*clientWidth)() = nullptr;
    // After a change of document: the view looks up the note nearest to the
    // pivot's x and takes the scroll position. Default: nothing.
    void (*pivotView)(float pivotX, float scrollX, int32_t scrollY) = nullptr;
    // The lanes' visible height in pixels. Default gLaneViewHeight.
    int32_t (*laneViewHeight)() = nullptr;
};
extern DocumentSlotHooks gDocumentSlotHooks;

// Makes slot current: refused (false) while recording, while playing
// without a loop, or for a slot not in use. The selection is cleared; a
// time range that was set leaves a cursor at its start in the new
// document, or no range when that lies at or past the new document's end.
// A document that switches the two-view mode off leaves it; the horizontal
// scroll stays inside its extent.
// The pivot (the pointer's x with pivotAtPointer, else the middle of the
// note area; x 0 with one document or when both documents carry flag 0x08)
// keeps the time under it, since all documents share the zoom. The lanes
// scroll so that the new document's lane is in view.
bool setCurrentDocument(int32_t slot, bool pivotAtPointer = false);
// The pivot x a change from the current document to slot would use.
float documentChangePivot(int32_t slot, bool pivotAtPointer);
// The vertical scroll that brings slot's lane into view: a lane at least as
// tall as the view is centred, one below or above it is brought to the
// nearer edge, a visible one keeps the scroll.
int32_t laneScrollTarget(int32_t slot);
// Scrolls to time (-1: no horizontal change) 64 pixels inside the note area's
// left edge, or with alignRight inside the client's right border; slot (-1:
// none) gets its lane into view. The vertical transition starts when a time
// is given or the target moved.
void scrollViewToTime(int32_t slot, float time, bool alignRight);

// Inserts a slot at position and makes it current; its name ("" for the
// first document, else "Zel<n>") goes to nameOut (128 units) when given.
// Refused (false) while recording or playing without a loop, past the open
// documents, and with message 11545 when 767 are open.
bool newDocumentSlot(int32_t position, bool keepSideFile, char16_t* nameOut = nullptr);
// Removes a slot (with saveUndo after an undo point holding its notes).
bool removeDocumentSlot(int32_t slot, bool saveUndo, bool closeGap, bool takeLocks);
// The first marked slot, -1 when none.
int32_t firstMarkedSlot();
// Removes the marked slots after one undo point, keeping one document; a
// slot a Zel or cut owns goes with its entry of the Zel list.
bool removeMarkedSlots();
// Copies (moves unless copyOnly) the selected notes into every marked
// document other than the current one, or into a new document after it when
// none is marked. Refused, nothing changed, when a marked document cannot
// become current.
bool copySelectionToMarkedSlots(bool copyOnly, bool saveUndo);
// As copySelectionToMarkedSlots into slot alone (its marks kept); the target
// becomes current with the copies selected.
bool copySelectionToSlot(int32_t slot, bool copyOnly, bool saveUndo);
// Clears the current document's analysis slice reference.
void clearSliceReference();

// Whether a slot has a lane: only the documents of Zels and cuts have one;
// sound and loop palettes, which the panels load, and slots no Zel owns
// (the program's own scratch documents) have none.
bool slotHasLane(int32_t slot);
// Lane geometry in pixels (a slot without a lane is 0 high).
int32_t laneHeight(int32_t slot);
int32_t laneTop(int32_t slot);
int32_t laneAtY(int32_t y);
int32_t totalLaneRows();
int32_t firstExpandedSlot();
// The first slot whose key is key (-1 looks for key 0), -1 when none.
int32_t slotWithKey(int32_t key);

// Forgets the saved range, the previous slot and the name counter (tests).
void resetDocumentSlots();

// Installs setCurrentDocument, removeDocumentSlot and newDocumentSlot
// behind the document area's hooks.
void installDocumentSlotHooks();
