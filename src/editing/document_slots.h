// The current document: making a slot current keeps the time cursor at the
// former time range's start. Main thread. Uses: document.
#pragma once

#include <cstdint>

// The selection's time range taken when the current document last changed
// (-1 when none), and the slot current before it.
extern float gSavedTimeRange[2];
extern int32_t gPreviousTrack;

// Makes slot current: refused (false) while an input recording runs or for
// a slot not in use. The selection is cleared; a time range that was set
// leaves a cursor at its start in the new document, or no range when that
// lies at or past the new document's end.
bool setCurrentDocument(int32_t slot);

// Forgets the saved range and the previous slot (tests).
void resetDocumentSlots();

// Installs setCurrentDocument as gZelEditingHooks.setCurrentDocument.
void installDocumentSlotHooks();
