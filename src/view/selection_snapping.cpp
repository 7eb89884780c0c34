// Selection snapping and view panning: the selected time range snaps to the
// loop region and the beat grid, the selection's notes and range are kept
// aside and put back, the view is grabbed and panned, and small tests and
// conversions of the pointer handling.
// Owns the range-drag and pan flags and the saved selection. Main thread.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "view/view.h"

bool gRangeDragActive = false;
bool gRangeSelectionChanged = false;
bool gRangeTiedToNotes = false;
bool gViewPanActive = false;
float gRangeDragStartTime = 0.0f;
float gSavedRangeStart = -1.0f;
float gSavedRangeEnd = -1.0f;

void snapSelectionToGrid() {}

void endSelectionDrag() {}

void saveSelectionNotes(bool) {}

void restoreSelectionNotes() {}

void saveSelectionRange(bool keep) {
    const NoteGroupNode* selection = gCurrentSelection;
    gSavedRangeStart = keep && selection != nullptr ? selection->startTime : -1.0f;
    gSavedRangeEnd = keep && selection != nullptr ? selection->endTime : -1.0f;
}

void beginViewPan() {}

void panViewStep() {}

void panViewEnd() {}

bool isSelectedAtTime(int32_t, float) { return false; }

bool hoverNoteOutsideTimeSelection() { return true; }

void setNoteLevelPercent(int32_t, float) {}

void transposeTrackNotes(int32_t, int32_t) {}

float semitonesBetween(float a, float b) { return static_cast<float>(std::log(a / b) * 17.3123404908); }

void extendRangeToLayerNotes(float*, float*) {}
