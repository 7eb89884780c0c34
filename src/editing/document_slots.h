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

struct DocumentSlotHooks {
    // Playback runs without a loop region. Default false.
    bool (*playingWithoutLoop)() = nullptr;
    // A recording mode lets a document be added while recording. Default false.
    bool (*recordingAllowsNewDocument)() = nullptr;
};
extern DocumentSlotHooks gDocumentSlotHooks;

// Makes slot current: refused (false) while recording, while playing
// without a loop, or for a slot not in use. The selection is cleared; a
// time range that was set leaves a cursor at its start in the new
// document, or no range when that lies at or past the new document's end.
// A document that switches the two-view mode off leaves it; the horizontal
// scroll stays inside its extent.
bool setCurrentDocument(int32_t slot);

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

// Lane geometry in pixels.
int32_t laneHeight(int32_t slot);
int32_t laneTop(int32_t slot);
int32_t laneAtY(int32_t y);
int32_t totalLaneRows();
int32_t firstExpandedSlot();

// Forgets the saved range, the previous slot and the name counter (tests).
void resetDocumentSlots();

// Installs setCurrentDocument, removeDocumentSlot and newDocumentSlot
// behind the document area's hooks.
void installDocumentSlotHooks();
