// The current document and the time cursor kept across a change.
#include "editing/document_slots.h"

#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "editing/editing_hooks.h"
#include "editing/selection_ranges.h"

float gSavedTimeRange[2] = {-1.0f, -1.0f};
int32_t gPreviousTrack = -1;

bool setCurrentDocument(int32_t slot) {
    if (slot < 0 || slot >= gTrackCount || editingInputRecording()) {
        return false;
    }
    TrackDataLock lock;
    NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr && selection->endTime >= 0.0f) {
        gSavedTimeRange[0] = selection->startTime;
        gSavedTimeRange[1] = selection->endTime;
    }
    gPreviousTrack = gCurrentTrack;
    gCurrentTrack = slot;
    editingInvalidateNoteRenders(-1, false);
    clearSelection(true, false, false);
    selection = gCurrentSelection;
    if (selection == nullptr) {
        return true;
    }
    const float start = gSavedTimeRange[0];
    if (start >= 0.0f && start < static_cast<float>(trackEndTime(slot))) {
        selection->startTime = start;
        selection->endTime = start;
        gTimeRangeActive = 1;
    } else {
        selection->startTime = -1.0f;
        selection->endTime = -1.0f;
        gTimeRangeActive = 0;
    }
    return true;
}

void resetDocumentSlots() {
    gSavedTimeRange[0] = -1.0f;
    gSavedTimeRange[1] = -1.0f;
    gPreviousTrack = -1;
}

void installDocumentSlotHooks() { gZelEditingHooks.setCurrentDocument = setCurrentDocument; }
