// View state: the pitch-axis layout globals, the editor's mode flags, the
// hooks into the areas above the view, and the reset of them all.
// Owns gAxisTop, gAxisBottomMargin, gStaffStepHeight, gPlaybackModeAsked,
// gArrowPending and gViewHooks.

#include "document/status_file.h"
#include "view/document_lanes.h"
#include "view/view.h"

int32_t gAxisTop = 67;
int32_t gAxisBottomMargin = 40;
float gStaffStepHeight = 3.0f;
std::atomic<int32_t> gPlaybackModeAsked{0};
std::atomic<uint8_t> gArrowPending{0};
ViewHooks gViewHooks;

bool showBarlines() { return gStatusValues.barlines != 0; }

bool showBeatMarkers() { return gStatusValues.beatMarkers != 0; }

bool snapToBeatMarkers() { return gViewSettings.snapToBeatMarkers; }

void resetViewHooks() { gViewHooks = ViewHooks{}; }

void resetViewState() {
    gAxisTop = 67;
    gAxisBottomMargin = 40;
    resetDocumentLanes();
    gStaffStepHeight = 3.0f;
    gPlaybackModeAsked = 0;
    gArrowPending = 0;
    gRangeDragActive = false;
    gRangeSelectionChanged = false;
    gRangeTiedToNotes = false;
    gViewPanActive = false;
    gRangeDragStartTime = 0.0f;
    gSavedRangeStart = -1.0f;
    gSavedRangeEnd = -1.0f;
    saveSelectionNotes(false);
    clearPitchAxisCaches();
}
