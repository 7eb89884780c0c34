// Mouse buttons in the editor: every press, double-click and drag start that
// reaches the editor view. A press first refreshes the hover state, is offered
// to the shell's overlays and the scripts' bindings, then decides from the
// hover state and the tool what it selects or starts. A press that may become
// a drag only records what to do at the release (gToggleOnRelease,
// gSelectOnRelease), which finishEditorClick carries out. The document lock
// is held from the press's first edit to its return.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/audio.h"
#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/note_deletion.h"
#include "editing/pointer_drags.h"
#include "editing/selection_ranges.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/document_lanes.h"
#include "view/loop_strip.h"
#include "view/note_edit_commands.h"

using namespace editor_input;

// Clock reading of the last double-click in centiseconds; 0 means none is waiting. The next left
// press that gets as far as the triple-click test sets it back to 0, so one double-click can lead
// to at most one triple click.
int32_t gLastDoubleClickTime = 0;
int32_t gLastDoubleClickX = 0;
int32_t gLastDoubleClickY = 0;
// Set when a script takes a press and kept until a press offered to the scripts is left alone. A
// double-click that follows a taken press is therefore swallowed too, even if no script takes the
// double-click itself.
uint8_t gScriptsConsumedDoubleClick = 0;
// Which end of the selected run stays fixed on a Shift+click: 1 keeps the lowest note index, any
// other value keeps the highest. shiftSelectRun flips it when the click lands beyond the fixed
// end.
int32_t gShiftSelectDirection = 0;
uint8_t gToggleOnRelease = 0;
uint8_t gSelectOnRelease = 0;
// Asks for the selection to be played when the button comes up. armPlayOnRelease and some drag
// starts set it, finishEditorClick may withdraw it, and playSelectionOnRelease uses it up, so
// finishEditorClick has to run before playSelectionOnRelease.
uint8_t gPlayOnRelease = 0;
// Set by a press on empty space while the transport loops: the selection stays as it is and
// finishEditorClick stops the playback instead. dragStart clears it, so a press that turns into a
// drag does not stop the loop.
uint8_t gPlayFromPressOnRelease = 0;
std::atomic<uint8_t> gTimeCursorSet{0};
uint8_t gTimeSelectionOnly = 0;
uint8_t gPressConsumed = 0;
uint8_t gAuditionOnKeyUp = 0;
uint8_t gIgnoreNextButtonUp = 0;
int32_t gPressOffsetX = 0;
int32_t gPressOffsetY = 0;
// The time range a plain press left behind, after snapping; -1 in both means there is no anchor. A
// press on a note without Shift drops it.
float gRangeAnchorStart = -1.0f;
float gRangeAnchorEnd = -1.0f;

namespace {

// A triple click: a left press this soon after a double-click, this close to it.
constexpr int32_t kTripleClickCentiseconds = 50;
constexpr int32_t kTripleClickPixels = 8;
constexpr int32_t kDefaultClientHeight = 720;

// The document lock of a press, released once at whichever exit. A press
// may save an undo point, which writes the Zel list: the list's lock is
// taken first.
class PressLock {
public:
    // Taking both locks here matches mHeld starting as true. The destructor calls release(), so
    // every return in a press path gives the locks back without any code of its own.
    PressLock() { lockBoth(); }
    ~PressLock() { release(); }
    // Unlocks in the reverse order of lockBoth. A second call does nothing, so a path may release
    // early, before a call that must run without these locks, and the destructor then finds
    // nothing left to do.
    void release() {
        if (mHeld) {
            mHeld = false;
            unlockTrackData();
            if (gZelListMutex != nullptr) {
                gZelListMutex->unlock();
            }
        }
    }
    // Takes the locks back after an early release(); without effect while they are held, so they
    // are not locked twice by one press.
    void take() {
        if (!mHeld) {
            lockBoth();
            mHeld = true;
        }
    }
    PressLock(const PressLock&) = delete;
    PressLock& operator=(const PressLock&) = delete;

private:
    // The list's lock comes before the track data; code that needs both must keep this order or
    // two threads can block each other. release() tests gZelListMutex again, so the pointer must
    // not change while the locks are held.
    static void lockBoth() {
        if (gZelListMutex != nullptr) {
            gZelListMutex->lock();
        }
        lockTrackData();
    }
    bool mHeld = true;
};

uint32_t regions() { return currentHoverRegions(); }

int32_t clientHeight() {
    return gEditorInputHooks.clientHeight != nullptr ? gEditorInputHooks.clientHeight() : kDefaultClientHeight;
}

// The right and bottom edges are outside: in an area from 0 to 100, x = 99 is in and x = 100 is
// not.
bool pointInNoteArea(int32_t x, int32_t y) {
    const RenderRect area = editorNoteArea();
    return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
}

void openContextMenu(int32_t x, int32_t y) {
    if (gEditorInputHooks.openNoteContextMenu != nullptr) {
        gEditorInputHooks.openNoteContextMenu(x, y);
    }
}

void selectOnly(int32_t note) {
    clearSelection(false, true, true);
    selectNote(static_cast<uint32_t>(note), nullptr, nullptr, true, true, false, false, false);
}

// A point is a range whose start equals its end; rightPress recognises it by that equality. The
// selected notes are not touched here, so a caller that wants only the point must clear them
// first.
void setSelectionPoint(float t) {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr) {
        selection->startTime = t;
        selection->endTime = t;
    }
}

// The point selection snapped to the grid (any level, within the tolerance).
void snapPointToGrid() {
    // Both ends are snapped separately, so this also serves the range that a Shift+press has just
    // grown. A negative end time means no range is set, and there is nothing to snap.
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || !gridSnapActive() || selection->endTime < 0.0f) {
        return;
    }
    const float tolerance = gridSnapTolerance();
    (void)snapToGrid(&selection->startTime, tolerance, true);
    (void)snapToGrid(&selection->endTime, tolerance, true);
}

// Returns true on every path. Outside the note area, or without a track, the press only closes
// open menus; otherwise the selection is first adjusted to what is under the pointer, because the
// context menu opens on it.
bool rightPress(int32_t x, int32_t y) {
    if (!pointInNoteArea(x, y) || resolveTrack(-1) < 0) {
        if (gEditorInputHooks.closeMenus != nullptr) {
            (void)gEditorInputHooks.closeMenus();
        }
        return true;
    }
    NoteGroupNode* selection = gCurrentSelection;
    if (gToolMode == kToolMove && gHoveredAudioGroup != 0) {
        // A group that is already part of the selection keeps the rest of it selected, so the menu
        // opens on the whole selection. Ctrl or Shift adds the group instead of replacing what was
        // selected.
        if (!ctrlDown() && !shiftDown() && !isAudioGroupBoxedAndSelected(gHoveredAudioGroup)) {
            clearSelection(false, true, true);
        }
        (void)selectAudioGroupById(gHoveredAudioGroup);
        openContextMenu(x, y);
        return true;
    }
    // On empty space only a point selection moves to the pointer, held at 0 or later. A range with
    // a length stays where it is, so the menu can still be used on it.
    if (gHoverNote < 0) {
        if (selection != nullptr && selection->startTime == selection->endTime) {
            setSelectionPoint(std::max(0.0f, gPointerTime));
        }
    } else if (gToolMode != kToolUnpitched) {
        bool select = true;
        // With only a time range selected, a right press on a note inside the range keeps the
        // range and leaves the note unselected. With a range of 2 to 4 s, a press at 3 s keeps it,
        // while a press at 5 s clears it and selects the note.
        if (hasTimeRangeOnly() && selection != nullptr) {
            if (gPointerTime < selection->startTime || gPointerTime > selection->endTime) {
                clearSelection(true, true, true);
            } else {
                select = false;
            }
        } else if (!isNoteSelected(gHoverNote, nullptr) && !ctrlDown() && !shiftDown()) {
            clearSelection(false, true, true);
        }
        if (select) {
            selectNote(static_cast<uint32_t>(gHoverNote), nullptr, nullptr, true, true, false, false, false);
        }
    }
    openContextMenu(x, y);
    return true;
}

// A double-click on empty space: the bar under the pointer.
bool doubleClickEmpty() {
    // Returns false, with nothing changed, when there is no bar to work on: no track, a time
    // before the first bar, the top section, or no bar span at this time. The caller then goes on
    // with the press.
    const TrackRecord* track = currentTrackRecord();
    float start = 0.0f;
    float end = 0.0f;
    const uint32_t hovered = regions();
    if (track == nullptr || gPointerTime < track->firstBarStart || (hovered & kHoverRegionTopSection) != 0 ||
        !barSpanAtTime(gPointerTime, &start, &end, -1)) {
        return false;
    }
    NoteGroupNode* selection = gCurrentSelection;
    // In the loop section a double-click on the loop's body removes the loop, and one beside it
    // loops the bar under the pointer. For a bar from 4 to 6 s the loop becomes 4 to 6 s.
    if ((hovered & kHoverRegionLoopSection) != 0) {
        if ((hovered & kHoverRegionLoopBody) != 0) {
            setCurrentLoopRegion(-1.0f, -1.0f, 1);
        } else {
            setCurrentLoopRegion(start, end, 1);
        }
        gPlayOnRelease = 0;
        return true;
    }
    // Over an audio group the selection is left alone, but the double-click still counts as
    // handled. The lock is taken here because the caller has no PressLock yet at this point.
    if (gHoveredAudioGroup == 0) {
        TrackDataLock lock;
        clearSelection(false, true, true);
        if (selection != nullptr) {
            selection->startTime = start;
            selection->endTime = end;
        }
        // The caller comes here with a hovered note only when Ctrl is down. In that case, or with
        // the unpitched tool, the bar's notes are selected along with its time range.
        if (gHoverNote >= 0 || gToolMode == kToolUnpitched) {
            selectNotesInTimeRange(start, end, false);
        }
    }
    gShiftSelectDirection = 0;
    gPlayOnRelease = 0;
    redrawView();
    return true;
}

// Shift-click on a note: every active note between an anchor and it.
void shiftSelectRun(int32_t hovered) {
    // Needs at least one selected note, since index 0 is read below without a test; plainPress
    // checks this before calling. Clicking the only selected note again just selects it anew.
    NoteGroupNode* selection = gCurrentSelection;
    if (selection->noteCount == 1 && static_cast<int32_t>(selection->noteIndices[0]) == hovered) {
        selectOnly(hovered);
        return;
    }
    uint32_t lowest = selection->noteIndices[0];
    uint32_t highest = lowest;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        lowest = std::min(lowest, selection->noteIndices[i]);
        highest = std::max(highest, selection->noteIndices[i]);
    }
    int32_t anchor = 0;
    // With notes 5 to 7 selected and direction 1, a click on 10 keeps 5 fixed and selects 5 to 10.
    // A click on 3 instead lies below the fixed note, so the direction turns to -1 and 3 to 5 are
    // selected; a click on 1 after that keeps 5 as the highest and selects 1 to 5.
    if (gShiftSelectDirection == 1) {
        anchor = static_cast<int32_t>(lowest);
        if (hovered < anchor) {
            gShiftSelectDirection = -1;
        }
    } else {
        anchor = static_cast<int32_t>(highest);
        if (hovered > anchor) {
            gShiftSelectDirection = 1;
        }
    }
    clearSelection(false, true, true);
    const int32_t t = resolveTrack(-1);
    // Runs by note index with both ends included and skips inactive notes. The selection is sorted
    // once after the loop rather than for each note.
    for (int32_t i = std::min(anchor, hovered); i <= std::max(anchor, hovered); ++i) {
        if (gTracks[t].noteLists[0].notes[i].isNoteActive(t, false, false)) {
            selectNote(static_cast<uint32_t>(i), nullptr, nullptr, false, false, false, false, false);
        }
    }
    sortSelection();
}

// The press path of a left or middle press (steps 4 to 9).
bool plainPress(float t, bool notePlane) {
    gTimeCursorSet = 0;
    gTimeSelectionOnly = 0;
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return false;
    }
    const int32_t hovered = gHoverNote;
    // A press on one of several selected notes splits all of them at the pressed time, and the
    // track's notes are sorted again afterwards. Otherwise the hovered note becomes the selection
    // and is split alone.
    if (gToolMode == kToolSplit && hovered >= 0) {
        if (selection->noteCount > 1 && isNoteSelected(hovered, nullptr)) {
            (void)splitSelectedNotesAt(t, t);
            (void)sortTrackNotes(-1, 0, true);
            markDocumentModified(false, -1);
        } else {
            selectOnly(hovered);
            (void)splitNote(2, gPointerTime, -1, true, -1, false, true, 0);
        }
        redrawView();
        return false;
    }
    // With a join candidate the press joins at once. Without one it only selects the note, and a
    // drag that follows may start kDragJoin from it.
    if (gToolMode == kToolJoin && hovered >= 0) {
        if (gJoinCandidate != 0) {
            joinHoveredWithNeighbour();
            return false;
        }
        selectOnly(hovered);
        redrawView();
        return false;
    }
    if (notePlane) {
        if (hovered >= 0 && shiftDown() && selection->noteCount > 0 && !hasTimeRangeOnly()) {
            shiftSelectRun(hovered);
        } else if (hovered >= 0 && ctrlDown() && selection->noteCount > 0) {
            // The toggle waits for the release because the press may still become a Ctrl+drag,
            // which copies the selection; toggling now could take the hovered note out of it
            // first.
            gToggleOnRelease = 1;
        } else if (hovered >= 0) {
            // A note outside the selection is selected at once, as long as it also lies outside
            // the time selection. Otherwise the choice waits for the release, so that dragging one
            // of several selected notes moves them all, while a plain click narrows the selection
            // to that note.
            if ((gToolMode == kToolDrawPitch || !isSelectedAtTime(hovered, t)) && hoverNoteOutsideTimeSelection()) {
                selectOnly(hovered);
            } else {
                gSelectOnRelease = 1;
            }
            if (!shiftDown()) {
                gRangeAnchorStart = -1.0f;
                gRangeAnchorEnd = -1.0f;
                gTimeCursorSet = 0;
            }
            gShiftSelectDirection = 1;
        } else if (!shiftDown() && !ctrlDown()) {
            if (transportLooping()) {
                gPlayFromPressOnRelease = 1;
            } else {
                // The order matters: the old selection is cleared, the point is set and then
                // snapped, and only then are the anchors copied, so they hold the snapped time and
                // not the raw pointer time.
                clearSelection(false, true, true);
                setSelectionPoint(t);
                snapPointToGrid();
                gRangeAnchorStart = selection->startTime;
                gRangeAnchorEnd = selection->endTime;
                gTimeCursorSet = 1;
                redrawView();
                return false;
            }
        }
        if (hovered < 0 && gHoverBarLine >= 0 && !shiftDown()) {
            gSelectedBars.count = 1;
            gSelectedBars.bars[0] = gHoverBarLine;
            const float time = barLineTime(-1, static_cast<float>(gHoverBarLine));
            setSelectionPoint(time);
            gRangeAnchorStart = time;
            gRangeAnchorEnd = time;
            gTimeCursorSet = 1;
        } else {
            gSelectedBars.count = 0;
        }
        // From a range of 2 to 4 s, a Shift+press at 5 s gives 2 to 5 s and one at 1 s gives 1 to
        // 4 s. A press at 3 s, inside the range, moves the end and gives 2 to 3 s.
        if (hovered < 0 && shiftDown()) {
            // The range grows to the press from its anchor.
            if (selection->endTime < 0.0f) {
                setSelectionPoint(t);
            } else if (t < selection->startTime) {
                selection->startTime = t;
            } else {
                selection->endTime = t;
            }
            // Dropping the notes turns the selection into a pure time range. startNoteDrag fills
            // in the notes of such a range when a drag begins on a note.
            selection->noteCount = 0;
            snapPointToGrid();
            gTimeCursorSet = 1;
        }
    }
    redrawView();
    restorePointerShape();
    return false;
}

// Installs the editor's drag and marks what it is.
void startEditorDrag(int32_t state, bool notes) {
    // While the state is not zero, editMouseButton refuses further presses. Clearing
    // gPressConsumed for note drags lets finishEditorClick leave gPlayOnRelease standing, so the
    // edited notes can be played at the release.
    gInteractionState = state;
    setDragCallbacks(&dragMoveHandler, &finishPointerDrag);
    gDragCancelled = false;
    if (notes) {
        gPressConsumed = 0;
    }
    redrawView();
}

// A drag of the selection's start or end edge: its notes stretch in time
// about the other edge, with the undo point of the notes taken now.
bool startEdgeDrag(bool startEdge) {
    NoteGroupNode* selection = gCurrentSelection;
    float start = -1.0f;
    float end = -1.0f;
    // The span must have a length, since stretching about the other edge has no meaning for a span
    // of zero.
    if (selection == nullptr || !noteGroupTimeSpan(selection, &start, &end) || !(end > start)) {
        return false;
    }
    // The selection's range is set to the span its notes really cover, and the same two times are
    // kept in gDragRangeAtPress as the drag's starting range.
    selection->startTime = start;
    selection->endTime = end;
    gDragRangeAtPress[0] = start;
    gDragRangeAtPress[1] = end;
    if (!snapshotSelectionForDrag(false, false, false, false, false, false)) {
        return false;
    }
    startEditorDrag(startEdge ? kDragNoteStartEdge : kDragNoteEndEdge, true);
    gPlayOnRelease = 1;
    markDocumentModified(false, -1);
    return false;
}

// Sorts out three drags in turn: moving or stretching with the move tool, drawing or joining on a
// note, and moving a bar line. A failed snapshot returns before any drag is installed, so the
// release finds nothing to finish.
bool startNoteDrag(float t, float pressHz, bool notePlane, PressLock& lock) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t tool = gToolMode;
    const bool onNote = gHoverNote >= 0 || gHoveredAudioGroup != 0;
    gDragSavedUndoPoint = false;
    if (tool == kToolMove && notePlane && onNote) {
        // A pure time range is turned into the notes it covers, so that the drag has something to
        // carry.
        if (selection->noteCount == 0 && selection->endTime > selection->startTime) {
            selectNotesInTimeRange(selection->startTime, selection->endTime, false);
        }
        if (gHoveredAudioGroup != 0) {
            (void)selectAudioGroupById(gHoveredAudioGroup);
        } else if (!isNoteSelected(gHoverNote, nullptr)) {
            selectOnly(gHoverNote);
        }
        // The copy runs with the press's locks released and they are taken again only if it
        // succeeds. On failure the return leaves them released, which the destructor accepts.
        if (ctrlDown()) {
            lock.release();
            if (!copySelectionForCtrlDrag()) {
                return false;
            }
            lock.take();
        }
        // The edges of a hovered note count only when no audio group is hovered; a group's own
        // edges come first. If both edges are reported, the start edge is the one dragged.
        const bool startEdge = gHoverGroupStartEdge != 0 || (gHoveredAudioGroup == 0 && gHoverNoteStartEdge != 0);
        const bool endEdge = gHoverGroupEndEdge != 0 || (gHoveredAudioGroup == 0 && gHoverNoteEndEdge != 0);
        if (startEdge || endEdge) {
            return startEdgeDrag(startEdge);
        }
        gDragRangeAtPress[0] = selection->startTime;
        gDragRangeAtPress[1] = selection->endTime;
        // A hovered audio group gives its own time range as the drag's starting range, in place of
        // the selection's.
        if (gHoveredAudioGroup != 0) {
            float start = -1.0f;
            float end = -1.0f;
            const TrackRecord* track = currentTrackRecord();
            if (const AudioGroup* group = findAudioGroup(*track, gHoveredAudioGroup)) {
                audioGroupTimeRange(*track, group, &start, &end);
                gDragRangeAtPress[0] = start;
                gDragRangeAtPress[1] = end;
            }
        }
        // The copies and the undo point come at the direction lock.
        if (!snapshotSelectionForDrag(false, true, false, true, false, false)) {
            return false;
        }
        startEditorDrag(kDragMoveNotes, true);
        beginLoopDragFromSelection();
        if (gCtrlDragCopyPending) {
            // The copy's point is this move's point too.
            gDragSavedUndoPoint = true;
            gCtrlDragCopyPending = false;
        }
        markDocumentModified(false, -1);
        return false;
    }
    const float period = currentTrackRecord() != nullptr ? static_cast<float>(currentTrackRecord()->framePeriod) : 0.0f;
    // Drawing and joining need the pointer on the visible pitch axis and more than one frame
    // period before kMaxTime.
    if ((tool == kToolDrawPitch || tool == kToolJoin) && gHoverNote >= 0 && notePlane && t >= 0.0f &&
        t < kMaxTime - period && pressHz >= axisLowFrequency() && pressHz <= axisHighFrequency()) {
        if (tool == kToolJoin) {
            // State 30: the join follows the pointer to a neighbour it can join.
            startEditorDrag(kDragJoin, true);
            return false;
        }
        // An edge wins over drawing: near the start or end of a note the pitch tool stretches it
        // instead of changing its pitch.
        if (gHoverNoteStartEdge != 0 || gHoverNoteEndEdge != 0) {
            if (!isNoteSelected(gHoverNote, nullptr)) {
                selectOnly(gHoverNote);
            }
            return startEdgeDrag(gHoverNoteStartEdge != 0);
        }
        if (!isNoteSelected(gHoverNote, nullptr)) {
            selectOnly(gHoverNote);
        }
        if (!snapshotSelectionForDrag(false, false, false, false, false, false)) {
            return false;
        }
        // No frame has been drawn yet in this stroke; a value left from the last stroke would be
        // taken for this one's previous frame.
        gLastDrawnFrame = -1;
        gPlayOnRelease = 1;
        startEditorDrag(kDragDrawPitch, true);
        markDocumentModified(false, -1);
        return false;
    }
    if (gHoverBarLine >= 0) {
        // Saving takes the lock itself, and may show the low-space box.
        lock.release();
        NoteIndexSet set{};
        if (saveUndoPoint(&set, false, -1, false, false)) {
            gDragSavedUndoPoint = true;
            const UndoHistory* history = undoHistoryOf(-1);
            gDragUndoNext = history != nullptr ? history->next : -1;
        }
        freeNoteIndexSet(&set);
        const TrackRecord* track = currentTrackRecord();
        gDraggedBar = gHoverBarLine - 1;
        gBarTimeAtPress = barLineTime(-1, static_cast<float>(gHoverBarLine));
        // True when the track has flag 0x01 without 0x08, or when Ctrl is held. Flags 0x01 give
        // true; 0x09 gives true only with Ctrl.
        gKeepFollowingBars = ((track->trackFlags & 0x01) != 0 && (track->trackFlags & 0x08) == 0) || ctrlDown();
        startEditorDrag(kDragBarLine, false);
        markDocumentModified(false, -1);
    }
    return false;
}

// The tests run in order and the first match wins: loop section, toolbars, the view's own scroll
// areas, effect handles, then notes and bar lines. Only a drag that none of them claims can become
// a range selection or a pan of the view.
bool dragStart(int32_t x, int32_t y, float t, float pressHz, bool notePlane, PressLock& lock) {
    gPressOffsetX = x - editorNoteArea().left;
    // The vertical offset is measured up from the bottom: in a client area 720 high, a press at y
    // = 100 gives 620.
    gPressOffsetY = clientHeight() - y;
    gPlayFromPressOnRelease = 0;
    resetDragAnchors();
    const uint32_t hovered = regions();
    if ((hovered & kHoverRegionLoopSection) != 0) {
        currentLoopRegion(&gLoopAtDragStart[0], &gLoopAtDragStart[1]);
        int32_t state = 0;
        // Where both edges are reported, as can happen on a very short loop, the end is the one
        // dragged.
        if ((hovered & kHoverRegionLoopEnd) != 0) {
            state = kDragLoopEnd;
        } else if ((hovered & kHoverRegionLoopStart) != 0) {
            state = kDragLoopStart;
        } else if ((hovered & kHoverRegionLoopBody) != 0) {
            state = kDragLoopWhole;
        } else if (t >= 0.0f && t <= kMaxTime) {
            // Away from the loop a new one begins with zero length at the pointer and is opened by
            // dragging its end. gLoopAtDragStart is overwritten as well, so the drag does not
            // start from the old loop.
            gLoopAtDragStart[0] = t;
            gLoopAtDragStart[1] = t;
            setCurrentLoopRegion(t, t, 0);
            state = kDragLoopEnd;
        } else {
            return false;
        }
        startEditorDrag(state, false);
        return false;
    }
    if ((hovered & (kHoverRegionScriptToolbar | kHoverRegionMenuBar)) != 0) {
        return false;
    }
    if ((hovered & (kHoverRegionTopSection | kHoverRegionKeyboard | kHoverRegionPitchScrollBar)) != 0) {
        gDragAnchorScroll = scrollX();
        gDragAnchorZoom = timeZoom();
        gDragAnchorX = x;
        gDragAnchorY = y;
        gDragLastX = x;
        gDragLastY = y;
        gDragAnchorPitch = gPointerPitch;
        const int32_t state = (hovered & kHoverRegionTopSection) != 0 ? kDragTimeRuler
                              : (hovered & kHoverRegionKeyboard) != 0 ? kDragPitchKeyboard
                                                                       : kDragPitchScrollBar;
        // A view-only drag: the document is not modified.
        startEditorDrag(state, false);
        return false;
    }
    // When the overlay is hovered but no handle accepts the drag, the code falls through and the
    // notes under it can still be dragged.
    if (effectOverlayHovered() && onEffectHandleMouse(true)) {
        startEditorDrag(kDragEffectHandle, false);
        return false;
    }
    if (gHoverNote >= 0 || gHoveredAudioGroup != 0 || gHoverBarLine >= 0) {
        return startNoteDrag(t, pressHz, notePlane, lock);
    }
    if (gViewSettings.outputDragMode != 0 && notePlane) {
        if (ctrlDown()) {
            // The band toggles these notes; the range grows to cover the saved one.
            saveSelectionNotes(true);
            saveSelectionRange(true);
        } else {
            saveSelectionNotes(false);
            saveSelectionRange(false);
        }
        gTimeSelectionOnly = notePlane ? 0 : 1;
        // The horizontal start includes the scroll, so it stays on the same moment while the view
        // scrolls: x = 200 at scroll 1000 is kept as 1200. The vertical start remains a client
        // coordinate.
        gRangePressX = static_cast<int32_t>(static_cast<float>(x) + scrollX());
        gRangePressY = y;
        gRangeCurrentX = gRangePressX;
        gRangeCurrentY = y;
        gRangeDragActive = true;
        setDragCallbacks(&selectRangeDragStep, &finishRangeDrag);
        return false;
    }
    if (gViewSettings.outputDragMode == 0) {
        rememberPointer(gMainWindow, x, y);
        beginViewPan();
        setDragCallbacks(&panViewStep, &panViewEnd);
    }
    return false;
}

}  // namespace

bool editMouseButton(const PointerEvent& event, int32_t view) {
    assert(isMainThread());
    // A press during a running drag, pan or range selection is ignored, so it cannot replace the
    // callbacks or the state that drag relies on.
    if (gInteractionState != 0 || gViewPanActive || gRangeDragActive) {
        return false;
    }
    const int32_t x = event.x;
    // The event's y counts upwards and is negated: -150 becomes 150, measured down from the top
    // like the rectangles used below.
    const int32_t y = -event.y;
    const uint32_t kind = event.kind;
    if (view == kEditorView) {
        updateHoverReadout(event.window, x + static_cast<int32_t>(scrollX()), y, kEditorView);
    }
    const RenderRect client = gMainClientRect;
    // An empty client rectangle, with right not beyond left, skips the bounds test instead of
    // rejecting every press.
    if (client.right > client.left && (x < client.left || x >= client.right || y < client.top || y >= client.bottom)) {
        return false;
    }
    const bool right = (kind & 0x2) != 0;
    gHandleToRemove = -1;
    // Overlays are offered left presses, double-clicks and right presses; middle presses and drag
    // starts pass by them. This comes before the view test, so overlays see presses from other
    // views too.
    if ((kind == kPointerLeftPress || kind == kPointerDoubleClick || right) &&
        gEditorInputHooks.overlaysTakePress != nullptr &&
        gEditorInputHooks.overlaysTakePress(x, y, kind == kPointerDoubleClick, right, view)) {
        return false;
    }
    if (view != kEditorView) {
        return false;
    }
    if (kind == kPointerLeftPress && pressDocumentLane(x, y)) {
        return false;
    }
    const uint32_t hovered = regions();
    // Scripts are asked only about the note plane, and they see a middle press as button 1, the
    // same as a left one.
    if ((hovered & (kOutsideNotePlane | kHoverRegionKeyboard | kHoverRegionKeyboardGrip)) == 0 &&
        (kind == kPointerLeftPress || kind == kPointerMiddlePress || kind == kPointerDoubleClick || right)) {
        const int32_t button = right ? 3 : 1;
        const bool taken = gEditorInputHooks.dispatchMouseToScripts != nullptr &&
                           gEditorInputHooks.dispatchMouseToScripts(true, button, kind == kPointerDoubleClick,
                                                                    modifierBits());
        if (taken || (kind == kPointerDoubleClick && gScriptsConsumedDoubleClick != 0)) {
            (void)cancelDragCapture();
            if (gRangeDragActive) {
                finishRangeDrag();
            }
            gPlayOnRelease = 0;
            gAuditionOnKeyUp = 0;
            gScriptsConsumedDoubleClick = 1;
            return false;
        }
        gScriptsConsumedDoubleClick = 0;
    }
    if (right) {
        return rightPress(x, y);
    }
    if (kind == kPointerDoubleClick) {
        gLastDoubleClickTime = clockCentiseconds();
        gLastDoubleClickX = x;
        gLastDoubleClickY = y;
    } else if (kind == kPointerLeftPress) {
        // After a double-click at 1000, a press at 1049 still counts as the third click and one at
        // 1050 does not. Each axis allows up to 7 pixels of movement.
        const bool triple = gLastDoubleClickTime != 0 &&
                            clockCentiseconds() - gLastDoubleClickTime < kTripleClickCentiseconds &&
                            std::abs(x - gLastDoubleClickX) < kTripleClickPixels &&
                            std::abs(y - gLastDoubleClickY) < kTripleClickPixels;
        gLastDoubleClickTime = 0;
        if (triple && gHoverNote < 0 && gHoveredAudioGroup == 0 && gToolMode != kToolUnpitched &&
            (hovered & (kHoverRegionLoopSection | kHoverRegionTopSection)) == 0) {
            TrackDataLock lock;
            selectWholeTimeRange();
            redrawView();
            return true;
        }
    }
    // A double-click on a note without Ctrl skips this and is handled further down. Both calls run
    // before PressLock is taken, so doubleClickEmpty can take the track lock itself.
    if (kind == kPointerDoubleClick && (gHoverNote < 0 || ctrlDown())) {
        if (onEffectHandleMouse(false) || doubleClickEmpty()) {
            return true;
        }
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return false;
    }
    const float t = timeAtClientX(static_cast<float>(x + 1));
    const bool notePlane = (hovered & kOutsideNotePlane) == 0;
    const float pressHz = frequencyAtY(static_cast<float>(y));
    // Declared only here because the steps above take locks of their own where they need them. It
    // is passed on by reference, so dragStart and startNoteDrag can release it for calls that must
    // run without it.
    PressLock lock;
    if (kind == kPointerDragStart || kind == kPointerAltDragStart) {
        return dragStart(x, y, t, pressHz, notePlane, lock);
    }
    if (kind == kPointerDoubleClick || kind == kPointerAltDoubleClick) {
        gTimeCursorSet = 0;
        if (gToolMode == kToolMove && gHoveredAudioGroup != 0) {
            return false;
        }
        // With Ctrl and notes already selected the double-click toggles the note. Otherwise the
        // note's effect is made current, with the locks released first.
        if (gHoverNote >= 0 && ctrlDown() && gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0) {
            toggleNoteSelection(static_cast<uint32_t>(gHoverNote));
        } else if (gHoverNote >= 0) {
            lock.release();
            (void)setCurrentNoteEffect(gHoverNote);
        }
        if (kind == kPointerAltDoubleClick) {
            restorePointerShape();
        }
        return false;
    }
    if (y < gFrameLayout.menuBarBottom) {
        return false;
    }
    if ((hovered & kHoverRegionLoopSection) != 0) {
        float start = -1.0f;
        float end = -1.0f;
        currentLoopRegion(&start, &end);
        // From a loop of 2 to 6 s, a Shift+press at 1 s gives 1 to 6 s, one at 8 s gives 2 to 8 s,
        // and one at 4 s shortens it to 2 to 4 s. A negative end means there is no loop to extend.
        if (shiftDown() && end >= 0.0f) {
            if (gPointerTime < start) {
                start = gPointerTime;
            } else {
                end = gPointerTime;
            }
            if (gridSnapActive()) {
                (void)snapToGrid(&start, -1.0f, true);
                (void)snapToGrid(&end, -1.0f, true);
            }
            setCurrentLoopRegion(start, end, 1);
            return false;
        }
        // A plain press beside the loop removes it; with no loop set it does nothing.
        if ((hovered & (kHoverRegionLoopStart | kHoverRegionLoopEnd | kHoverRegionLoopBody)) == 0) {
            if (end >= 0.0f) {
                setCurrentLoopRegion(-1.0f, -1.0f, 1);
            }
            return false;
        }
        if (end > 0.0f) {
            setCurrentLoopRegion(start, end, 1);
        }
    }
    if ((hovered & (kHoverRegionTopSection | kHoverRegionScriptToolbar | kHoverRegionMenuBar |
                    kHoverRegionLevelSection | kHoverRegionKeyboard | kHoverRegionKeyboardGrip)) != 0) {
        return false;
    }
    if (effectOverlayHovered()) {
        lock.release();
        (void)onEffectHandleMouse(false);
        return false;
    }
    if (gToolMode == kToolMove && gHoveredAudioGroup != 0) {
        lock.release();
        clickAudioGroup(gHoveredAudioGroup);
        return false;
    }
    // The split and join edits in plainPress run without the press's locks, so they are released
    // before it is called.
    if (gToolMode == kToolSplit || gToolMode == kToolJoin) {
        lock.release();
    }
    return plainPress(t, notePlane);
}

void armPlayOnRelease() {
    // Only a press on a note or an audio group asks for playback. Call it before the release is
    // handled, since finishEditorClick may still withdraw the request.
    gPlayOnRelease = gHoverNote >= 0 || gHoveredAudioGroup != 0 ? 1 : 0;
}

void finishEditorClick(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    if (gIgnoreNextButtonUp != 0) {
        // The release of a press that Escape cancelled.
        gIgnoreNextButtonUp = 0;
        // The choices the cancelled press recorded are dropped along with it; left set, they would
        // be carried out at the release of a later click.
        gToggleOnRelease = 0;
        gSelectOnRelease = 0;
        gPlayOnRelease = 0;
        return;
    }
    const int32_t state = gInteractionState;
    // A click counts as quiet when no drag of any kind came of it. Only then are the postponed
    // selection changes carried out, and they apply to the note under the pointer at the release.
    const bool quiet = state == kDragNone && !gRangeDragActive && !gDrag.dragging;
    if (quiet && gHoverNote >= 0 && gPointerInNotePlane != 0) {
        TrackDataLock lock;
        if (gToggleOnRelease != 0) {
            toggleNoteSelection(static_cast<uint32_t>(gHoverNote));
            gPlayOnRelease = 0;   // a Ctrl+click only changes the selection
            redrawView();
        } else if (gSelectOnRelease != 0 && !gPressConsumed) {
            selectOnly(gHoverNote);
            redrawView();
        }
    }
    // Still set only if the press did not become a drag, since dragStart clears it.
    if (gPlayFromPressOnRelease != 0) {
        (void)stopPlaybackForEdit(true, true);
    }
    // Scroll bars, the loop strip and panel items play nothing; nor does a
    // click beside every note with nothing selected.
    const bool silentDrag = state == kDragScrollThumb || state == kDragLoopStrip || state == kDragPitchScrollBar ||
                            state == kDragPanelItem;
    if (silentDrag || gRangeDragActive || gPressConsumed ||
        (state == kDragNone && gHoverNote < 0 && !hasSelection(true))) {
        gPlayOnRelease = 0;
    }
    gToggleOnRelease = 0;
    gSelectOnRelease = 0;
    gPlayFromPressOnRelease = 0;
    gPressConsumed = 0;
    removePendingEffectHandle();
}

void playSelectionOnRelease(bool mouse) {
    // A key's request also needs Ctrl and Shift to be up; the mouse path does not look at them.
    const bool asked = mouse ? gPlayOnRelease != 0 : gAuditionOnKeyUp != 0 && !ctrlDown() && !shiftDown();
    if (mouse) {
        // The request is used up before the tests below, so a refused playback does not start at
        // some later release.
        gPlayOnRelease = 0;
    } else {
        gAuditionOnKeyUp = 0;
    }
    // Looping playback is left running. Playback that does not loop does not hold the request
    // back, and nothing is played without a selection.
    uint8_t looping = 0;
    if (!asked || (isPlaying(true, nullptr, &looping, nullptr) && looping != 0) || !hasSelection(true)) {
        return;
    }
    (void)startPlayback(-1.0f, -1.0f, false, gCurrentSelection, false, true, false, false, false, true, 0.0f, -1);
}

// Also clears the range-drag and pan flags, because either one left set makes editMouseButton
// refuse every press. gInteractionState blocks presses in the same way but is not reset here, so a
// caller must see to it separately.
void resetMouseButtons() {
    gLastDoubleClickTime = 0;
    gLastDoubleClickX = 0;
    gLastDoubleClickY = 0;
    gScriptsConsumedDoubleClick = 0;
    gShiftSelectDirection = 0;
    gToggleOnRelease = 0;
    gSelectOnRelease = 0;
    gPlayOnRelease = 0;
    gPlayFromPressOnRelease = 0;
    gTimeCursorSet = 0;
    gTimeSelectionOnly = 0;
    gPressConsumed = 0;
    gAuditionOnKeyUp = 0;
    gIgnoreNextButtonUp = 0;
    gPressOffsetX = 0;
    gPressOffsetY = 0;
    gRangeDragActive = false;
    gViewPanActive = false;
    gRangeAnchorStart = -1.0f;
    gRangeAnchorEnd = -1.0f;
}
