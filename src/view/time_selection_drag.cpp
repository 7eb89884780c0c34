// The time-range selection drag (a rubber band over empty space): the time
// between the press and the pointer becomes the selection's range, and, when
// the band is used as a rectangle (tall, short, steep, with Shift, or in the
// unpitched tool), the notes inside it become the selected notes; with Ctrl
// held from the press those notes toggle. A long flat sweep selects time
// only.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"

using namespace editor_input;

// Turns the press corner and the pointer's current corner into the range and notes of the current
// selection. Both corners are kept in pixels, with the horizontal scroll included in X, so the
// press stays on its moment while the view scrolls. Each step rebuilds the selection: it clears
// it, puts back the saved notes, sets the range, adds or toggles the notes in the band, then
// widens or snaps the range. Finishing runs one last step before saving the result, and the reset
// returns the corners and saved range to their idle values.
int32_t gRangePressX = 0;
int32_t gRangePressY = 0;
int32_t gRangeCurrentX = 0;
int32_t gRangeCurrentY = 0;
uint8_t gCoarseDragSelections = 1;
uint8_t gRangeDragSecondPass = 0;

namespace {

// A band is a rectangle when taller than this, narrower than that, or
// steeper than the ratio; a long flat sweep selects time only.
constexpr int32_t kBandMaxFlatHeight = 16;
constexpr int32_t kBandMinFlatWidth = 96;
constexpr float kBandMinFlatRatio = 2.0f;
// The current corner stays between the menu bar and the pitch axis's bottom.
constexpr int32_t kBandTopMargin = 4;
constexpr int32_t kBandBottomMargin = 5;
constexpr int32_t kRightEdgeInset = 2;
// In the unpitched tool a band whose lower frequency lies below this share of
// the axis's lowest reaches down to the axis's bottom.
constexpr float kUnpitchedBandFloor = 0.8f;

// Clock time of the last step that ran; -1 means none yet and lets the next step past the
// throttle.
int32_t gLastStepTime = -1;

// Reads the layer from the body's first slot; a note without a body or without a layer type counts
// as layer 0.
uint16_t layerOf(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

bool isUnpitched(const NoteRecord& note) {
    return note.body != nullptr && note.body->isSingleValue();
}

// The limit is raised to at least 0 because std::clamp needs its upper bound not to lie below the
// lower one.
void scrollBy(float step) {
    const float limit = static_cast<float>(std::max(0, gScrollXMax));
    gScrollX = std::clamp(scrollX() + step, 0.0f, limit);
    storeZelScrollTime(gScrollX);
}

// Selects (or with a saved selection toggles) the notes in the band; the
// pitched note the band missed makes the second pass impossible.
void selectNotesInBand(int32_t t, float start, float end, int32_t topRow, int32_t bottomRow, bool secondPass,
                       bool* missedPitched, bool* selectedPitched) {
    TrackRecord& track = gTracks[t];
    // With notes saved, the band toggles; with none saved it can only add.
    const bool saved = !savedSelectionNotes().empty();
    const int32_t count = static_cast<int32_t>(track.noteLists[0].count);
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = track.noteLists[0].notes[i];
        // An ended note is skipped rather than ending the loop, since a later note may still reach
        // into the range.
        if (note.effectiveEnd < start - kTimeEpsilon) {
            continue;
        }
        if (note.effectiveStart >= end - kTimeEpsilon) {
            // Stopping here relies on the list being ordered by effectiveStart.
            break;
        }
        const uint16_t layer = layerOf(note);
        // This test comes before the band test, so a pitched note on a silenced or excluded layer
        // does not count as missed and cannot block the second pass.
        if (isLayerSilenced(layer, t) || isLayerExcludedBySelection(layer, t)) {
            continue;
        }
        const bool unpitched = isUnpitched(note);
        if ((gToolMode == kToolUnpitched && !unpitched) || (secondPass && !unpitched)) {
            continue;
        }
        int32_t top = 0;
        int32_t bottom = 0;
        const bool shown = noteDrawnRows(i, start, end, &top, &bottom);
        // The rows must truly overlap; a note that just touches the band's edge stays out. The
        // second pass ignores height and takes unpitched notes by time alone.
        const bool inside = secondPass || (shown && bottom > topRow && top < bottomRow);
        if (!inside) {
            if (!unpitched) {
                *missedPitched = true;
            }
            continue;
        }
        // The first pass may already have selected this note, so it is left as it is.
        if (secondPass && isNoteSelected(i, nullptr)) {
            continue;
        }
        // The flag marks notes that were in the selection before the band was applied. Such a note
        // leaves the selection, and its flag is cleared to match.
        if (saved && (note.flags & kNoteFlagSelected) != 0) {
            (void)deselectNote(static_cast<uint32_t>(i), false);
            note.flags &= ~kNoteFlagSelected;
            continue;
        }
        // The call gets pointers to local copies, so whatever it writes through them leaves the
        // selection's own range alone.
        float keepStart = gCurrentSelection->startTime;
        float keepEnd = gCurrentSelection->endTime;
        if (selectNote(static_cast<uint32_t>(i), &keepStart, &keepEnd, false, false, false, false, false) && !unpitched) {
            *selectedPitched = true;
        }
    }
}

}  // namespace

void selectRangeDragStep() {
    const int32_t now = clockMilliseconds();
    // A clock that has gone backwards does not hold the step up, because the throttle applies only
    // when now is not before the last step.
    if (gLastStepTime >= 0 && now >= gLastStepTime && now - gLastStepTime < kRangeDragThrottleMilliseconds) {
        return;
    }
    gLastStepTime = now;
    int32_t x = 0;
    int32_t y = 0;
    getMousePosition(&x, &y, nullptr);
    y = -y;
    const RenderRect area = editorNoteArea();
    float step = 0.0f;
    // Past an edge the pointer is put back on it and the view scrolls by a fixed amount, provided
    // there is still room to scroll that way.
    if (x < area.left && scrollX() > 0.0f) {
        warpPointer(area.left, y);
        x = area.left;
        step = -kEdgeScrollPixels;
    } else if (x > area.right - kRightEdgeInset && scrollX() < static_cast<float>(gScrollXMax)) {
        warpPointer(area.right - kRightEdgeInset, y);
        x = area.right - kRightEdgeInset;
        step = kEdgeScrollPixels;
    }
    // The coming scroll step is added here, before scrollBy runs. At x 500 with scroll 1200 and no
    // step, the corner is 1700.
    const int32_t currentX = static_cast<int32_t>(static_cast<float>(x) + scrollX() + step);
    const int32_t currentY =
        std::clamp(y, gFrameLayout.menuBarBottom + kBandTopMargin, pitchAxisBottom() + kBandBottomMargin);
    // An unmoved pointer changes nothing, except at an edge, where the scroll itself moves the
    // corner.
    if (currentX == gRangeCurrentX && currentY == gRangeCurrentY && step == 0.0f) {
        return;
    }
    if (step != 0.0f) {
        scrollBy(step);
    }
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return;
    }
    // Declared at function level so that it covers all the note reads and flag writes below, up to
    // the return.
    TrackDataLock lock;
    gRangeCurrentX = currentX;
    gRangeCurrentY = currentY;
    const int32_t width = std::abs(gRangeCurrentX - gRangePressX);
    const int32_t height = std::abs(gRangeCurrentY - gRangePressY);
    // For example, 300 by 10 pixels is a flat sweep, while 300 by 20 or 50 by 0 is a rectangle.
    // The height test also guards the division.
    const bool rectangle = gToolMode == kToolUnpitched || height > kBandMaxFlatHeight || width < kBandMinFlatWidth ||
                           (height > 0 && static_cast<float>(width) / static_cast<float>(height) < kBandMinFlatRatio) ||
                           shiftDown();
    const float pixelsPerSecond = timeZoom() * kPixelsPerSecondAtZoom1;
    const float left = static_cast<float>(area.left);
    // With the area's left at 60 and 100 pixels per second, a press at 259 gives (259 - 60 + 1) /
    // 100 = 2.0 s, and a current corner at 460 gives 4.0 s.
    const float pressTime = std::clamp((static_cast<float>(gRangePressX) - left + 1.0f) / pixelsPerSecond, 0.0f, kMaxTime);
    const float currentTime = std::clamp((static_cast<float>(gRangeCurrentX) - left) / pixelsPerSecond, 0.0f, kMaxTime);
    float start = std::min(pressTime, currentTime);
    const float end = std::max(pressTime, currentTime);
    // A start less than one frame period from the beginning is taken as the beginning.
    if (start < static_cast<float>(gTracks[t].framePeriod)) {
        start = 0.0f;
    }
    // Starting afresh lets notes drop out again when the band shrinks away from them.
    clearSelection(false, false, false);
    gSelectedBars.count = 0;
    selection->startTime = start;
    selection->endTime = end;
    if (gTimeSelectionOnly != 0) {
        gRangeAnchorStart = start;
        gRangeAnchorEnd = end;
    }
    // Put back on each step, so toggling is measured against the saved notes and not against the
    // previous step's result.
    for (const uint32_t note : savedSelectionNotes()) {
        float keepStart = selection->startTime;
        float keepEnd = selection->endTime;
        (void)selectNote(note, &keepStart, &keepEnd, false, false, false, false, false);
    }
    // Snapping works on copies; the selection keeps the raw times until the later adjustments.
    float snappedStart = start;
    float snappedEnd = end;
    if (gridSnapActive()) {
        (void)snapToGrid(&snappedStart, gridSnapTolerance(), true);
        (void)snapToGrid(&snappedEnd, gridSnapTolerance(), true);
    }
    if (rectangle) {
        const int32_t topRow = std::min(gRangePressY, gRangeCurrentY);
        int32_t bottomRow = std::max(gRangePressY, gRangeCurrentY);
        // Rows grow downwards, so the larger row gives the lower frequency.
        float lowHz = frequencyAtY(static_cast<float>(bottomRow));
        const float highHz = frequencyAtY(static_cast<float>(topRow));
        if (gToolMode == kToolUnpitched) {
            // A band reaching below the axis (no frequency there) takes
            // everything down to its bottom.
            if (bottomRow > pitchAxisBottom() || lowHz < kUnpitchedBandFloor * axisLowFrequency()) {
                bottomRow = pitchAxisBottom();
                lowHz = 1.0f;
            }
            // Here the selection itself is snapped, and its new times are read back for the note
            // test.
            snapSelectionToGrid();
            snappedStart = selection->startTime;
            snappedEnd = selection->endTime;
        } else {
            selectAudioGroupsInRect(snappedStart, snappedEnd, pitchOfHz(lowHz), pitchOfHz(highHz));
        }
        TrackRecord& track = gTracks[t];
        // The flags are rebuilt from the selection's indices, so that the toggle in
        // selectNotesInBand does not act on leftovers. The index check skips entries beyond the
        // list's end.
        for (uint32_t i = 0; i < track.noteLists[0].count; ++i) {
            track.noteLists[0].notes[i].flags &= ~kNoteFlagSelected;
        }
        for (uint32_t i = 0; i < selection->noteCount; ++i) {
            if (selection->noteIndices[i] < track.noteLists[0].count) {
                track.noteLists[0].notes[selection->noteIndices[i]].flags |= kNoteFlagSelected;
            }
        }
        bool missedPitched = false;
        bool selectedPitched = false;
        selectNotesInBand(t, snappedStart, snappedEnd, topRow, bottomRow, false, &missedPitched, &selectedPitched);
        gRangeDragSecondPass = 0;
        // When the band caught a pitched note and missed none in its time range, the unpitched
        // notes of that range join whatever their height. One pitched note left above the band is
        // enough to prevent this.
        if (gToolMode != kToolUnpitched && !shiftDown() && selectedPitched && !missedPitched) {
            selectNotesInBand(t, snappedStart, snappedEnd, topRow, bottomRow, true, &missedPitched, &selectedPitched);
            gRangeDragSecondPass = 1;
        }
        if (selection->noteCount > 0 && snappedEnd > snappedStart) {
            gTimeCursorSet = 0;
        }
        // A frequency range is kept in the unpitched tool alone; elsewhere both ends are 0.
        selection->lowFrequency = gToolMode == kToolUnpitched ? lowHz : 0.0f;
        selection->highFrequency = gToolMode == kToolUnpitched ? highHz : 0.0f;
    } else {
        gTimeCursorSet = 1;
        selection->lowFrequency = 0.0f;
        selection->highFrequency = 0.0f;
    }
    // Coarse mode widens the range to hold its notes whole: a range of 2.0 to 4.0 s with a note
    // from 1.8 to 2.3 s starts at 1.8. Alt turns this off, and the ends then go to the grid if
    // snapping is active.
    if (gToolMode != kToolUnpitched && selection->noteCount > 0) {
        if (gCoarseDragSelections != 0 && !altDown()) {
            for (uint32_t i = 0; i < selection->noteCount; ++i) {
                const NoteRecord& note = gTracks[t].noteLists[0].notes[selection->noteIndices[i]];
                selection->startTime = std::min(selection->startTime, note.effectiveStart);
                selection->endTime = std::max(selection->endTime, note.effectiveEnd);
            }
        } else if (gridSnapActive()) {
            (void)snapToGrid(&selection->startTime, gridSnapTolerance(), true);
            (void)snapToGrid(&selection->endTime, gridSnapTolerance(), true);
        }
    }
    // A negative saved time means there is none; otherwise the new range is extended to include
    // the old one.
    if (gSavedRangeStart >= 0.0f) {
        selection->startTime = std::min(gSavedRangeStart, selection->startTime);
    }
    if (gSavedRangeEnd >= 0.0f) {
        selection->endTime = std::max(gSavedRangeEnd, selection->endTime);
    }
    // Done after the saved range is joined in, so the final ends are the ones snapped.
    if (selection->noteCount == 0 && gridSnapActive()) {
        (void)snapToGrid(&selection->startTime, gridSnapTolerance(), true);
        (void)snapToGrid(&selection->endTime, gridSnapTolerance(), true);
    }
    sortSelection();
    redrawView();
    restorePointerShape();
}

// Returns false and leaves the outputs untouched when no drag is running or the zoom is unusable.
// The corners are not sorted: dragging leftwards gives t0 greater than t1.
bool rangeDragCorners(float* t0, float* f0, float* t1, float* f1, bool* wholeRange) {
    const float pixelsPerSecond = timeZoom() * kPixelsPerSecondAtZoom1;
    if (!gRangeDragActive || pixelsPerSecond <= 0.0f) {
        return false;
    }
    // The same times the step gives the selection.
    const auto left = static_cast<float>(editorNoteArea().left);
    *t0 = std::clamp((static_cast<float>(gRangePressX) - left + 1.0f) / pixelsPerSecond, 0.0f, kMaxTime);
    *t1 = std::clamp((static_cast<float>(gRangeCurrentX) - left) / pixelsPerSecond, 0.0f, kMaxTime);
    *f0 = frequencyAtY(static_cast<float>(gRangePressY));
    *f1 = frequencyAtY(static_cast<float>(gRangeCurrentY));
    *wholeRange = gTimeSelectionOnly != 0;
    return true;
}

void finishRangeDrag() {
    if (!gRangeDragActive) {
        return;
    }
    // Lifts the throttle so that the pointer's final position counts. The saves must follow that
    // step, because it still builds on the notes saved earlier.
    gLastStepTime = -1;
    selectRangeDragStep();
    endSelectionDrag();
    gRangeDragActive = false;
    saveSelectionNotes(false);
    saveSelectionRange(false);
    redrawView();
}

void resetRangeDrag() {
    gRangePressX = 0;
    gRangePressY = 0;
    gRangeCurrentX = 0;
    gRangeCurrentY = 0;
    // Negative, not 0, because 0 is a valid start time and the step would join it to the range.
    gSavedRangeStart = -1.0f;
    gSavedRangeEnd = -1.0f;
    gCoarseDragSelections = 1;
    gRangeDragSecondPass = 0;
    saveSelectionNotes(false);
    gLastStepTime = -1;
}
