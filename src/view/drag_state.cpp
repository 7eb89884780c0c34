// The drag steps: dragMoveHandler, called by the drag helper on every pointer
// move and timer tick while a drag of the editor runs. Each note step
// recomputes the edit from the snapshot taken at the drag's start, so steps
// never accumulate rounding: every selected note is put back to its copy and
// the whole offset applied again. A note drag locks to time or to pitch once
// the pointer has moved far enough; the capture at that lock saves the undo
// point that Ctrl+Z (and Escape) take back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/rhythm.h"
#include "audio/audio.h"
#include "document/bars.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_view_state.h"
#include "editing/editing_hooks.h"
#include "editing/effect_retiming.h"
#include "editing/pointer_drags.h"
#include "editing/transfer_tool.h"
#include "editing/scale_map.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/loop_strip.h"
#include "view/note_drawing.h"
#include "view/note_edit_commands.h"

using namespace editor_input;

// Start and end of the selection in seconds as they stood at the press. A negative entry means no
// range: moveInTime then leaves that selection time alone, and stretchStep does nothing without a
// valid start and a later end.
float gDragRangeAtPress[2] = {-1.0f, -1.0f};
// lockDirection sets one of these two at the first clear movement and keeps to it for the rest of
// the drag; moveStep changes no times or pitches while both are 0.
uint8_t gDragLockedHorizontal = 0;
uint8_t gDragLockedVertical = 0;
// The bar line's time before the drag. Each step adds the pointer's whole offset to this, not to
// the line's present place, so clamping and snapping in one step don't carry into the next.
float gBarTimeAtPress = 0.0f;
// Nonzero keeps the later bars: the steps then pass kRebarNothing to rebarFrom, and
// finishBarLineDrag skips its own rebar.
uint8_t gKeepFollowingBars = 0;
// Index into the track's barEnds, so the dragged line is the end of this bar; -1 for none.
int32_t gDraggedBar = -1;
int32_t gLastDrawnFrame = -1;
// The horizontal scroll the offsets are measured from. Adding scrollX() minus this to the
// pointer's travel makes scrolling during the drag count as movement.
float gDragAnchorScroll = 0.0f;
int32_t gDragAnchorX = 0;
int32_t gDragAnchorY = 0;
int32_t gDragLastX = 0;
int32_t gDragLastY = 0;
// 0 while undecided. The values mean different things by drag: on the ruler 1 scrolls and 2 zooms
// with vertical movement, on the keyboard 1 scrolls vertically and 2 zooms with sideways movement.
int32_t gDragAxis = 0;
float gDragAnchorZoom = 0.0f;
float gDragAnchorPitch = 0.0f;

namespace {

// A range shorter than this is auditioned at the drag's end.
constexpr float kAuditionRangeSeconds = 20.1f;
// The ruler zooms twice the anchor's zoom for 64 pixels down; at most 48.
constexpr float kRulerZoomPixels = 64.0f;
constexpr float kMaxZoom = 48.0f;
constexpr float kMinZoom = 0.1f;
// The keyboard zooms a step per 16 pixels sideways.
constexpr int32_t kKeyboardZoomPixels = 16;
// Loop ends: never past 360,000 s.
constexpr float kMaxLoopTime = 360000.0f;
// The last step's pointer offset, time and clock.
int32_t gLastOffsetX = 0;
int32_t gLastOffsetY = 0;
// -1 means no step has run yet, which lets the first step through the throttle in dragMoveHandler.
int32_t gLastStepTime = -1;
// The last offset and ratios that were accepted. When a step is refused they are applied again, so
// the notes stay at the last allowed place.
float gLastTimeOffset = 0.0f;
float gLastRatio = 1.0f;
float gLastStretchRatio = 1.0f;
// Being above zero, this limit also refuses zero and negative ratios, so a dragged edge can't be
// pulled through the pivot.
constexpr float kMinStretchRatio = 0.05f;

int32_t clientHeight() { return gEditorInputHooks.clientHeight != nullptr ? gEditorInputHooks.clientHeight() : 720; }

// The reference note: the hovered note when it is selected, else the first
// selected one; its position in the selection (and the snapshot).
int32_t referencePosition(const NoteGroupNode& selection) {
    // The position found serves for both noteIndices and gDragStartNotes, which are read as
    // parallel arrays throughout the steps.
    for (uint32_t i = 0; i < selection.noteCount; ++i) {
        if (static_cast<int32_t>(selection.noteIndices[i]) == gHoverNote) {
            return static_cast<int32_t>(i);
        }
    }
    // Also the answer for an empty selection, so callers check that the snapshot holds a note
    // before they use it.
    return 0;
}

// Decides whether a vertical lock makes sense. A note without a body counts as pitched; indices
// past the end of the note list are passed over.
bool anyPitchedSelected(const NoteGroupNode& selection, const TrackRecord& track) {
    for (uint32_t i = 0; i < selection.noteCount; ++i) {
        const uint32_t n = selection.noteIndices[i];
        if (n < track.noteLists[0].count) {
            const NoteBody* body = track.noteLists[0].notes[n].body;
            if (body == nullptr || !body->isSingleValue()) {
                return true;
            }
        }
    }
    return false;
}

// The loop pass playing over where the dragged notes were or are now changed.
void tellPlaybackOfDrag(const NoteGroupNode& selection, int32_t t) {
    // The range is the union of the old and new places: notes pressed at 4 to 6 s and now at 5 to
    // 7 s give 4 to 7 s.
    if (gDragRangeAtPress[0] >= 0.0f && gDragRangeAtPress[1] >= 0.0f && selection.startTime >= 0.0f) {
        invalidatePlaybackRange(std::min(gDragRangeAtPress[0], selection.startTime),
                                std::max(gDragRangeAtPress[1], selection.endTime), t);
    } else {
        invalidatePlaybackRange(-1.0f, -1.0f, t);
    }
}

// Moves every selected note by offset seconds from its copy; false when a
// note would start before 0 (nothing then changed).
bool moveInTime(NoteGroupNode& selection, TrackRecord& track, int32_t t, float offset) {
    const uint32_t n = std::min<uint32_t>(selection.noteCount, static_cast<uint32_t>(gDragSnapshotCount));
    // All notes are tested before one is written, which makes the move all or nothing. A note
    // copied at 0.5 s with an offset of -0.7 s would start at -0.2 s, so the whole step is
    // refused.
    for (uint32_t i = 0; i < n; ++i) {
        if (gDragStartNotes[i].start + offset < 0.0f) {
            return false;
        }
    }
    int32_t cache = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = selection.noteIndices[i];
        if (index >= track.noteLists[0].count) {
            continue;
        }
        NoteRecord& note = track.noteLists[0].notes[index];
        const NoteRecord& copy = gDragStartNotes[i];
        // The base times and the effective times shift by the same offset from the copy, which
        // keeps the distance between them. They are written before callRetimeNote receives the
        // note.
        note.baseStart = copy.baseStart + offset;
        note.baseEnd = copy.baseEnd + offset;
        note.start = copy.start + offset;
        note.end = copy.end + offset;
        callRetimeNote(note, t, &cache);
        if (note.body != nullptr) {
            markBodyEdited(note.body);
        }
        gDragBaseNotes[i] = gDragStartNotes[i];
    }
    // Computed from the range at the press for the same reason as the notes: adding to the present
    // range would count earlier steps twice.
    selection.startTime = gDragRangeAtPress[0] >= 0.0f ? gDragRangeAtPress[0] + offset : selection.startTime;
    selection.endTime = gDragRangeAtPress[1] >= 0.0f ? gDragRangeAtPress[1] + offset : selection.endTime;
    return true;
}

// Every pitched selected note's frames at ratio r of their copies; false when
// a frame would leave the allowed range (nothing then changed).
bool moveInPitch(NoteGroupNode& selection, TrackRecord& track, int32_t t, float r) {
    const uint32_t n = std::min<uint32_t>(selection.noteCount, static_cast<uint32_t>(gDragBaseBodyCount));
    // First pass, reading the copies alone: one frame outside the document's frequencies refuses
    // the whole move, so the chord keeps its intervals instead of having single notes clipped.
    // Missing bodies and single-value bodies take no part.
    for (uint32_t i = 0; i < n; ++i) {
        const NoteBody* copy = gDragBaseBodies[i];
        if (copy == nullptr || (copy->flags & kBodyFlagSingleValue) != 0) {
            continue;
        }
        for (int32_t k = 0; k < copy->frameCount(); ++k) {
            const float hz = copy->frequencyAtFrame(copy->firstFrame + k);
            // A frame at 0 Hz has no pitch to scale, so it can't refuse the move and is left as it
            // is below.
            if (hz != 0.0f && (hz * r < gDocLowFreq || hz * r > gDocHighFreq)) {
                return false;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = selection.noteIndices[i];
        const NoteBody* copy = gDragBaseBodies[i];
        if (index >= track.noteLists[0].count || copy == nullptr || (copy->flags & kBodyFlagSingleValue) != 0) {
            continue;
        }
        NoteRecord& note = track.noteLists[0].notes[index];
        NoteBody* body = note.body;
        // Frames are paired by position, so a body whose frame count no longer matches its copy is
        // skipped.
        if (body == nullptr || body->frameCount() != copy->frameCount()) {
            continue;
        }
        for (int32_t k = 0; k < body->frameCount(); ++k) {
            // Each body counts from its own firstFrame, so the pairing holds even if the two
            // number their frames differently.
            const float hz = copy->frequencyAtFrame(copy->firstFrame + k);
            if (hz != 0.0f) {
                setBodyFrequencyAtFrame(body, body->firstFrame + k, hz * r, true);
            }
        }
        markBodyEdited(body);
        const float mean = body->meanFrequency(1, -1, -1, false, t);
        // If the edited body yields no positive mean, the note's copied frequency is scaled by the
        // same ratio instead. The pitch is derived afterwards so that both fields agree.
        note.frequency = mean > 0.0f ? mean : gDragStartNotes[i].frequency * r;
        note.pitch = pitchOfFrequency(note.frequency);
        editingInvalidateNoteRenders(body->bodyId, false);
    }
    return true;
}

// Time and pitch of the move drag (state 1).
void moveStep(int32_t x, int32_t y, int32_t t) {
    // Works out one time offset or one pitch ratio from the reference note and applies it to the
    // whole selection from the copies. Which of the two depends on the lock lockDirection has set.
    NoteGroupNode* selection = gCurrentSelection;
    TrackRecord& track = gTracks[t];
    if (selection == nullptr || gDragSnapshotCount == 0) {
        return;
    }
    // The hover may point at a selection position beyond the snapshot, so the position is clamped;
    // the count of 0 has been ruled out above, which keeps the result at 0 or more.
    const int32_t ref = std::min(referencePosition(*selection), gDragSnapshotCount - 1);
    if (gDragLockedHorizontal != 0) {
        // Travel in pixels since the press: a pointer 50 pixels to the right in a view that has
        // scrolled 30 pixels further gives 80. The division by pixels per second below turns it
        // into seconds.
        const float dt = static_cast<float>(x - editorNoteArea().left - gPressOffsetX) + scrollX() - gDragAnchorScroll;
        const float referenceStart = gDragStartNotes[ref].effectiveStart;
        // Snapping acts on the reference note's target, not on the offset. With the reference at
        // 2.0 s, a travel of 0.45 s and a snap to 2.5 s, the offset becomes 0.5 s for every note,
        // so their spacing is kept.
        float target = referenceStart + dt / (timeZoom() * kPixelsPerSecondAtZoom1);
        if (gridSnapActive()) {
            (void)snapToGrid(&target, gridSnapTolerance(), true);
        }
        const float offset = target - referenceStart;
        // A refused offset is replaced by the last accepted one, which is 0 until a step succeeds.
        if (moveInTime(*selection, track, t, offset)) {
            gLastTimeOffset = offset;
        } else {
            (void)moveInTime(*selection, track, t, gLastTimeOffset);
        }
    } else if (gDragLockedVertical != 0) {
        const float low = gDocLowFreq;
        const float high = gDocHighFreq;
        const float f = std::clamp(frequencyAtY(static_cast<float>(y)), low, high);
        // gPressOffsetY is measured upwards from the bottom of the client area, so it is turned
        // back into a y from the top. Both frequencies are clamped to the document's range before
        // the ratio is formed.
        const float f0 = std::clamp(frequencyAtY(static_cast<float>(clientHeight() - gPressOffsetY)), low, high);
        float r = f / f0;
        if (semitoneSnapActive()) {
            const float semitones = semitonesBetween(f, f0);
            // Rounds to the nearest whole semitone, halves away from zero: 1.6 becomes 2.1 and
            // truncates to 2, -1.6 becomes -2.1 and truncates to -2.
            const float steps = std::trunc(semitones + (semitones < 0.0f ? -0.5f : 0.5f));
            // The steps land on the degrees of the scale at the reference note.
            const NoteRecord& reference = gDragStartNotes[ref];
            const uint16_t type = reference.body != nullptr ? reference.body->layerTypeSlots[0].type : 0;
            // Without a body any layer's scale may apply; a body marked kNoLayerType uses layer 0,
            // and any other uses its own type.
            const int32_t layer = reference.body == nullptr ? kAnyLayer : type == kNoLayerType ? 0 : type;
            // Turns the semitone step into a frequency ratio, as 12 steps give 2 and -12 give 0.5.
            r = std::exp2(static_cast<float>(snapPitchStepToScale(reference, static_cast<int32_t>(steps), t, layer)) /
                          12.0f);
        }
        if (moveInPitch(*selection, track, t, r)) {
            gLastRatio = r;
        } else {
            (void)moveInPitch(*selection, track, t, gLastRatio);
        }
    }
    // The note list is put back in order after each step for selections below kDragSortLimit;
    // larger ones skip the sort here.
    if (selection->noteCount < static_cast<uint32_t>(kDragSortLimit)) {
        sortTrackNotes(t, 0, false);
    }
    tellPlaybackOfDrag(*selection, t);
}

// Every selected note restored from its copy with its times scaled about
// pivot by ratio and its body stretched to match; false, nothing changed,
// when a note would start before 0.
bool stretchInTime(NoteGroupNode& selection, TrackRecord& track, int32_t t, int32_t state, float pivot,
                   float ratio) {
    const uint32_t n = std::min<uint32_t>(selection.noteCount, static_cast<uint32_t>(gDragSnapshotCount));
    // Distances from the pivot are multiplied by the ratio: with the pivot at 10 s and a ratio of
    // 0.5, a time of 4 s becomes 7 s. The pivot itself doesn't move.
    const auto scale = [&](float v) { return pivot + (v - pivot) * ratio; };
    for (uint32_t i = 0; i < n; ++i) {
        // Checked for all notes before the first write. A pivot at 10 s and a ratio of 2 would
        // take a start of 4 s to -2 s, and the step is refused.
        if (scale(gDragStartNotes[i].start) < 0.0f || scale(gDragStartNotes[i].baseStart) < 0.0f) {
            return false;
        }
    }
    int32_t cache = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = selection.noteIndices[i];
        if (index >= track.noteLists[0].count) {
            continue;
        }
        NoteRecord& note = track.noteLists[0].notes[index];
        const NoteRecord& copy = gDragStartNotes[i];
        note.baseStart = scale(copy.baseStart);
        note.baseEnd = scale(copy.baseEnd);
        note.start = scale(copy.start);
        note.end = scale(copy.end);
        // There may be fewer body copies than note copies. A note without a source body still gets
        // its new times, but its body isn't stretched.
        const NoteBody* source = static_cast<int32_t>(i) < gDragBaseBodyCount ? gDragBaseBodies[i] : nullptr;
        if (note.body != nullptr && source != nullptr) {
            (void)stretchBodyTiming(note, source, ratio, t);
            markBodyEdited(note.body);
        }
        // Comes last, once the note's times and its body's timing are both in place.
        callRetimeNote(note, t, &cache);
    }
    // Just the dragged edge of the selection is recomputed; the other edge is the pivot.
    if (state == kDragNoteStartEdge) {
        selection.startTime = scale(gDragRangeAtPress[0]);
    } else {
        selection.endTime = scale(gDragRangeAtPress[1]);
    }
    return true;
}

// The start (state 2) or end (state 3) edge of the selection follows the
// pointer, snapped to the grid; the notes stretch about the other edge.
void stretchStep(int32_t state, int32_t x, int32_t t) {
    NoteGroupNode* selection = gCurrentSelection;
    TrackRecord& track = gTracks[t];
    const float s = gDragRangeAtPress[0];
    const float e = gDragRangeAtPress[1];
    // The range must be valid and not empty, since its far edge becomes the pivot.
    if (selection == nullptr || gDragSnapshotCount == 0 || s < 0.0f || !(e > s)) {
        return;
    }
    const int32_t ref = std::min(referencePosition(*selection), gDragSnapshotCount - 1);
    const float dt = (static_cast<float>(x - editorNoteArea().left - gPressOffsetX) + scrollX() - gDragAnchorScroll) /
                     (timeZoom() * kPixelsPerSecondAtZoom1);
    const bool startEdge = state == kDragNoteStartEdge;
    // The edge followed is that of the reference note, which may lie inside the selection, so this
    // note's edge lands on the snapped target while the others scale along.
    const float edge = startEdge ? gDragStartNotes[ref].effectiveStart : gDragStartNotes[ref].effectiveEnd;
    float target = edge + dt;
    if (gridSnapActive()) {
        (void)snapToGrid(&target, gridSnapTolerance(), true);
    }
    // The target's distance from the pivot over the original distance. For a start edge with e =
    // 10, a reference start of 4 and a target of 7, it is 3 / 6 = 0.5; for an end edge with s = 0,
    // an end of 4 and a target of 6, it is 1.5.
    const float ratio = startEdge ? (e - target) / (e - gDragStartNotes[ref].effectiveStart)
                                  : (target - s) / (gDragStartNotes[ref].effectiveEnd - s);
    // A reference edge that lies on the pivot gives a zero divisor and no finite ratio; a target
    // beyond the pivot gives a negative one. Both stop here.
    if (!std::isfinite(ratio) || ratio < kMinStretchRatio) {
        return;   // the edge holds at its last accepted place
    }
    const float pivot = startEdge ? e : s;
    if (stretchInTime(*selection, track, t, state, pivot, ratio)) {
        gLastStretchRatio = ratio;
    } else {
        (void)stretchInTime(*selection, track, t, state, pivot, gLastStretchRatio);
    }
    if (selection->noteCount < static_cast<uint32_t>(kDragSortLimit)) {
        sortTrackNotes(t, 0, false);
    }
    tellPlaybackOfDrag(*selection, t);
}

// Moves one loop end or the whole loop from its place at the press. The offset is limited before
// it is applied, so a whole loop pushed against a limit keeps its length.
void loopStep(int32_t state, float dt) {
    float start = gLoopAtDragStart[0];
    float end = gLoopAtDragStart[1];
    // A negative end means there was no loop at the press.
    if (end < 0.0f) {
        return;
    }
    if (dt > 0.0f && state != kDragLoopStart) {
        // With an end at 359,990 s, an offset of 25 s is cut to 10 s.
        dt = std::min(dt, std::max(0.0f, kMaxLoopTime - end));
    }
    if (dt < 0.0f && state != kDragLoopEnd) {
        dt = std::max(dt, -start);
    }
    if (state != kDragLoopEnd) {
        start += dt;
    }
    if (state != kDragLoopStart) {
        end += dt;
    }
    if (start > end && state != kDragLoopWhole) {
        // The handles swap: the drag goes on as the other handle's.
        gInteractionState = state == kDragLoopStart ? kDragLoopEnd : kDragLoopStart;
        // The stored ends swap too, so later steps agree with the new state. If the start of a 4
        // to 8 s loop is dragged by +6 s, the loop becomes 8 to 10 s and the stored pair 8 and 4;
        // the next step with the same offset gives 4 + 6 = 10 for the end again.
        std::swap(gLoopAtDragStart[0], gLoopAtDragStart[1]);
        std::swap(start, end);
    }
    if (gridSnapActive()) {
        (void)snapToGrid(&start, -1.0f, true);
        (void)snapToGrid(&end, -1.0f, true);
    }
    setCurrentLoopRegion(start, end, 0);
}

// The larger part of the latest movement picks scrolling or zooming, and a tie keeps the previous
// choice. Each branch renews the other's anchor, so changing direction in mid-drag continues from
// the present view without a jump.
void rulerStep(int32_t x, int32_t y) {
    const int32_t mx = std::abs(x - gDragLastX);
    const int32_t my = std::abs(y - gDragLastY);
    if (mx != my) {
        gDragAxis = my > mx ? 2 : 1;
    }
    gDragLastX = x;
    gDragLastY = y;
    if (gDragAxis == 2) {
        // Linear in the distance from the anchor: from a zoom of 2, 32 pixels down give 3 and 64
        // give 4. Moving up lowers it, down to kMinZoom.
        const float zoom = std::clamp(gDragAnchorZoom * (1.0f + static_cast<float>(y - gDragAnchorY) / kRulerZoomPixels),
                                      kMinZoom, kMaxZoom);
        gTimeZoom = zoom;
        gDragAnchorScroll = scrollX();
        gDragAnchorX = x;
    } else if (gDragAxis == 1) {
        const float limit = static_cast<float>(std::max(0, gScrollXMax));
        // Pulling right lowers the scroll, so the content goes with the pointer: from a scroll of
        // 200, 50 pixels to the right give 150.
        gScrollX = std::clamp(gDragAnchorScroll - static_cast<float>(x - gDragAnchorX), 0.0f, limit);
        storeZelScrollTime(gScrollX);
        gDragAnchorY = y;
        gDragAnchorZoom = timeZoom();
    }
}

// Unlike the ruler, this compares the distances from the anchor, and the anchor moves when a zoom
// or scroll has been carried out.
void keyboardStep(int32_t x, int32_t y) {
    const int32_t dx = x - gDragAnchorX;
    const int32_t dy = y - gDragAnchorY;
    if (std::abs(dx) != std::abs(dy)) {
        gDragAxis = std::abs(dx) > std::abs(dy) ? 2 : 1;
    }
    if (gDragAxis == 2) {
        // Integer division drops part steps: 40 pixels to the right give -2, while 10 give 0 and
        // leave the anchor where it is, so small movements add up until a step is reached.
        const int32_t steps = -dx / kKeyboardZoomPixels;
        if (steps != 0) {
            (void)zoomFrequencyAxis(steps, gDragAnchorPitch);
            gDragAnchorX = x;
        }
    } else if (gDragAxis == 1 && dy != 0) {
        // The anchor then moves to the pointer, so the same pixels aren't scrolled again at the
        // next step.
        scrollView(dy);
        gDragAnchorX = x;
        gDragAnchorY = y;
    }
}

// Puts a pointer that has left the note area sideways back on its edge and scrolls by
// kEdgeScrollPixels. warpPointer also updates the remembered position, so the next step reads the
// pointer at the edge.
void edgeScroll(int32_t x, int32_t y) {
    const RenderRect area = editorNoteArea();
    float step = 0.0f;
    if (x < area.left) {
        warpPointer(area.left, y);
        step = -kEdgeScrollPixels;
    } else if (x > area.right) {
        warpPointer(area.right, y);
        step = kEdgeScrollPixels;
    }
    if (step == 0.0f) {
        return;
    }
    // A limit below 0 would break std::clamp, which needs its lower bound not to exceed the upper.
    const float limit = static_cast<float>(std::max(0, gScrollXMax));
    const float target = std::clamp(scrollX() + step, 0.0f, limit);
    // With a transition hook the scroll is animated, and stepScrollTransition(true) is called
    // before the new one starts; without it the view jumps to the target.
    if (gZelAppHooks.startScrollTransition != nullptr) {
        if (gZelAppHooks.stepScrollTransition != nullptr) {
            gZelAppHooks.stepScrollTransition(true);
        }
        gZelAppHooks.startScrollTransition(target);
    } else {
        gScrollX = target;
    }
}

// The direction lock of a note drag; false while neither is set.
bool lockDirection(int32_t state, int32_t dx, int32_t dy) {
    // Once set, a lock holds whatever the pointer does next, and the snapshot below isn't taken
    // again.
    if (gDragLockedHorizontal != 0 || gDragLockedVertical != 0) {
        return true;
    }
    const NoteGroupNode* selection = gCurrentSelection;
    const TrackRecord* track = currentTrackRecord();
    if (selection == nullptr || track == nullptr) {
        return false;
    }
    // Time wins a tie: with equal travel beyond kDragLockPixels on both axes the drag locks
    // horizontally.
    if (std::abs(dx) > kDragLockPixels && std::abs(dx) >= std::abs(dy)) {
        gDragLockedHorizontal = 1;
    } else if ((gHoverNote >= 0 || gHoveredAudioGroup != 0) &&
               (std::abs(dy) > kDragLockPixels || (std::abs(dy) >= std::abs(dx) && !semitoneSnapActive())) &&
               anyPitchedSelected(*selection, *track)) {
        // Without semitone snapping, vertical travel at least equal to the horizontal is enough,
        // even a pixel or two; with snapping it must exceed kDragLockPixels. Either way something
        // must be hovered and a pitched note selected.
        gDragLockedVertical = 1;
    } else {
        return false;
    }
    if (state == kDragMoveNotes) {
        // The notes as they are now, with the undo point of this move.
        // A Ctrl+drag copy saved the point of its move already.
        if (!snapshotSelectionForDrag(false, gDragSavedUndoPoint, false, false, true, false)) {
            endDrag();
            return false;
        }
        // A selection of 3 s is therefore played at the release, one of 30 s isn't.
        if (gDragRangeAtPress[1] - gDragRangeAtPress[0] < kAuditionRangeSeconds) {
            gPlayOnRelease = 1;
        }
    } else {
        gPlayOnRelease = 1;
    }
    return true;
}

}  // namespace

// Must run before a drag's first step: a lock, clock or offset left from the previous drag would
// steer the new one. Offset 0 and ratio 1 are neutral, so a refusal before any accepted step puts
// the notes back on their copies.
void resetDragAnchors() {
    gDragSavedUndoPoint = false;
    gDragLockedHorizontal = 0;
    gDragLockedVertical = 0;
    gDragAxis = 0;
    gLastOffsetX = 0;
    gLastOffsetY = 0;
    gLastStepTime = -1;
    gLastTimeOffset = 0.0f;
    gLastRatio = 1.0f;
    gLastStretchRatio = 1.0f;
    gDragAnchorScroll = scrollX();
}

// The full pass at the end of a bar line drag, replacing the quick one made by the steps. The
// envelope cache is released whether or not the bars were redone, after both locks are given up.
void finishBarLineDrag() {
    if (gKeepFollowingBars == 0) {
        // Taken before the track lock, in the same order as in dragMoveHandler; opposite orders on
        // two threads could deadlock.
        const ZelListLock list;   // the Zel's tempo and duration
        TrackDataLock lock;
        const int32_t t = resolveTrack(-1);
        if (t >= 0) {
            constexpr int32_t kRebarAfterDrag = 0x40000;
            (void)rebarFrom(std::max(gDraggedBar, 0), kRebarAfterDrag, nullptr, true);
            gHoverBarLine = -1;
            const TrackRecord& track = gTracks[t];
            // rebarFrom may have changed the number of bars, so the index is tested again and the
            // first bar's start stands in if it no longer fits.
            const float line = gDraggedBar >= 0 && gDraggedBar < track.barCount ? track.barEnds[gDraggedBar]
                                                                               : track.firstBarStart;
            retimeNotesEndingAfter(line, t);
            storeZelTempoAndDuration();
        }
    }
    releaseOnsetEnvelopeCache();
}

// Sorts each step by gInteractionState. Loop, ruler, keyboard, panel and similar drags are handled
// at once and return; note, bar line and pitch drawing steps go on through the throttle, the
// direction lock and the data locks to the redraw.
void dragMoveHandler() {
    int32_t x = 0;
    int32_t y = 0;
    getMousePosition(&x, &y, nullptr);
    // getMousePosition reports y negated; this restores a y that grows downwards, as the view's
    // functions here expect.
    y = -y;
    const int32_t state = gInteractionState;
    const float dt = (static_cast<float>(x - editorNoteArea().left - gPressOffsetX) + scrollX() - gDragAnchorScroll) /
                     (timeZoom() * kPixelsPerSecondAtZoom1);
    switch (state) {
        case kDragLoopStart:
        case kDragLoopEnd:
        case kDragLoopWhole: loopStep(state, dt); return;
        case kDragTimeRuler: rulerStep(x, y); return;
        case kDragPitchKeyboard: keyboardStep(x, y); return;
        case kDragPitchScrollBar: {
            const float viewRange = gViewHighPitch - gViewLowPitch;
            const float documentRange = gDocHighPitch - gDocLowPitch;
            // The pointer's travel is enlarged by the ratio of document to view: 60 semitones in
            // all with 20 shown turn 10 pixels up into 30. The test also avoids dividing by an
            // empty view.
            if (viewRange > 0.0f && y != gDragLastY) {
                scrollView(static_cast<int32_t>(documentRange * static_cast<float>(gDragLastY - y) / viewRange));
            }
            gDragLastY = y;
            return;
        }
        case kDragJoin:
            // The hover marks a neighbour as the pointer moves: the join is made once.
            if (gJoinCandidate != 0 && gHoverNote >= 0 && gSecondaryNote >= 0) {
                joinHoveredWithNeighbour();
            }
            return;
        case kDragLoopStrip: dragLoopStrip(x); return;
        case kDragScrollThumb:
        case kDragWindow:
        case kDragPanelItem:
            if (gEditorInputHooks.panelDragMove != nullptr) {
                gEditorInputHooks.panelDragMove(x, y);
            }
            return;
        case kDragEffectHandle: (void)onEffectHandleMouse(true); return;
        case kDragTransferSource: paintTransferPanel(x, y, true); return;
        default: break;
    }
    // Notes moved over the loop-building strip: the strip takes the step.
    if (state == kDragMoveNotes && gLoopStripShown) {
        (void)loopDragOver(x, y);
        if (gLoopDragOver) {
            redrawView();
            return;
        }
    }
    const int32_t t = resolveTrack(-1);
    // Without a track there is nothing to edit, so the drag ends, which also runs its end
    // callback.
    if (t < 0) {
        endDrag();
        return;
    }
    const int32_t now = clockMilliseconds();
    const int32_t dx = x - editorNoteArea().left - gPressOffsetX;
    const int32_t dy = (clientHeight() - y) - gPressOffsetY;
    const bool clockBack = gLastStepTime >= 0 && now < gLastStepTime;
    // Limits how often the notes are recomputed, and skips a pointer that hasn't moved. A clock
    // that has gone back lets the step through, as waiting for it to catch up could stall the
    // drag. A throttled step records nothing, so a later timer tick still sees the movement.
    if ((gLastStepTime >= 0 && !clockBack && now - gLastStepTime < kNoteDragThrottleMilliseconds) ||
        (dx == gLastOffsetX && dy == gLastOffsetY)) {
        return;
    }
    gLastStepTime = now;
    gLastOffsetX = dx;
    gLastOffsetY = dy;
    // Edge drags stretch in time only: no direction lock.
    if (state == kDragMoveNotes && !lockDirection(state, dx, -dy)) {
        // No direction yet, so nothing is edited or redrawn. lockDirection runs before the locks
        // below are taken, and so do its snapshot and its possible endDrag.
        return;
    }
    {
        const ZelListLock list;   // a bar line's drag writes the Zel's tempo and duration
        TrackDataLock lock;
        if (state == kDragMoveNotes) {
            moveStep(x, y, t);
        } else if (state == kDragNoteStartEdge || state == kDragNoteEndEdge) {
            stretchStep(state, x, t);
        } else if (state == kDragBarLine && gDraggedBar >= 0 && gDraggedBar < gTracks[t].barCount) {
            TrackRecord& track = gTracks[t];
            // The line before the dragged one: the end of the previous bar, or the track's first
            // bar start for bar 0.
            const float previous = gDraggedBar == 0 ? track.firstBarStart : track.barEnds[gDraggedBar - 1];
            constexpr float kMinBarSeconds = 0.3001f;
            constexpr float kOnsetSnapSeconds = 0.2f;
            float time = gBarTimeAtPress + dt;
            if (!altDown()) {
                snapToOnset(&time, kOnsetSnapSeconds);
            }
            // Keeps a minimum bar length: with the previous line at 4.0 s, a pointer at 4.1 s puts
            // this line at 4.3001 s.
            time = std::max(time, std::max(previous + kMinBarSeconds, 0.0501f));
            // The last bar has no line after it, and infinity makes the upper limit below drop
            // out.
            const float next = gDraggedBar + 1 < track.barCount ? track.barEnds[gDraggedBar + 1] : INFINITY;
            const float old = track.barEnds[gDraggedBar];
            track.barEnds[gDraggedBar] = std::min(time, next - kMinBarSeconds);
            // The line's time in seconds as stored, after both limits; within this block it hides
            // the millisecond clock of the same name.
            const float now = track.barEnds[gDraggedBar];
            if (std::fabs(now - old) > kTolerantFloatTolerance) {
                // The bars after it follow the moved line (quickly, from the
                // cached envelope) unless they are kept as they are.
                constexpr int32_t kRebarWhileDragging = 0x240000;
                (void)rebarFrom(gDraggedBar, gKeepFollowingBars != 0 ? kRebarNothing : kRebarWhileDragging, nullptr,
                                true);
                constexpr float kRetimeLeadSeconds = 12.0f;
                // Starts from the earlier of the old and new places, less the lead: a line moved
                // from 20 s to 18 s gives 6 s.
                retimeNotesEndingAfter(std::min(old, now) - kRetimeLeadSeconds, t);
            } else {
                (void)sortTrackNotes(t, 0, false);
            }
            storeZelTempoAndDuration();
        } else if (state == kDragDrawPitch) {
            NoteRecord* note = noteOf(gHoverNote);
            if (note != nullptr && note->body != nullptr && note->body->frameCount() > 0) {
                const float period = note->framePeriod(t);
                const float time = std::clamp(timeAtClientX(static_cast<float>(x)), note->effectiveStart, note->effectiveEnd);
                // The nearest frame to the pointer: 0.046 s into a note with a period of 0.01 s is
                // 4.6, so frame 5. The clamp keeps the note's very end on its last frame.
                const int32_t frame = std::clamp(static_cast<int32_t>(std::lround((time - note->effectiveStart) / period)), 0,
                                                 note->body->frameCount() - 1);
                const float hz = std::clamp(frequencyAtY(static_cast<float>(y)), axisLowFrequency(), axisHighFrequency());
                setBodyFrequencyAtFrame(note->body, note->body->firstFrame + frame, hz, true);
                gLastDrawnFrame = frame;
                markBodyEdited(note->body);
                // The note's own frequency and pitch follow from the redrawn body, so they are
                // computed after the frame is written.
                note->frequency = note->body->meanFrequency(1, -1, -1, false, t);
                note->pitch = pitchOfFrequency(note->frequency);
                editingInvalidateNoteRenders(note->body->bodyId, false);
            }
        }
        if ((state == kDragMoveNotes && gDragLockedHorizontal != 0) || state == kDragNoteStartEdge ||
            state == kDragNoteEndEdge) {
            retimeNoteRendersAfterDrag();   // moved or stretched in time only
        } else if (state != kDragBarLine) {
            // Reached by moves locked to pitch and by pitch drawing, where the content of the
            // notes changes and not just their timing.
            refreshNoteRendersAfterDrag();
        }
    }
    redrawView();
    // Last, so that a warped pointer or a new scroll counts for the next step and not for the one
    // just drawn.
    edgeScroll(x, y);
}
