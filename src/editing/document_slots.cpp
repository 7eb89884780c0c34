// Document slots, the current document, slot marks and lanes.
#include "editing/document_slots.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "editing/selection_ranges.h"
#include "utils/utils.h"

// Opens, closes and switches between the open documents, copies selected notes from one to another
// and lays the documents out as stacked lanes. A slot is an index into gTracks, so it shifts when
// documents are added or removed before it. Most operations work on the current document through
// gCurrentTrack, and code that has to edit another one switches it for a while and then restores
// it. Changes are refused while recording or playing without a loop, undo points are saved before
// the data changes, and the track data is edited under TrackDataLock. Lane positions are summed
// from the lane heights on demand.
float gSavedTimeRange[2] = {-1.0f, -1.0f};
int32_t gPreviousTrack = -1;
int32_t gDocumentNameCounter = 1;
int32_t gLaneRowHeight = 120;
int32_t gLaneMargin = 30;
int32_t gViewScrollY = 0;
int32_t gLaneViewHeight = 0;
// These three describe a running vertical scroll: where it ends, the steps left and its start
// time. Zero steps means that none is running.
int32_t gLaneScrollTarget = 0;
int32_t gLaneScrollSteps = 0;
uint32_t gLaneScrollStart = 0;
DocumentSlotHooks gDocumentSlotHooks;

namespace {

constexpr int32_t kMaxOpenDocuments = 767;
constexpr int32_t kNameChars = 128;
// A document with this flag can't be current in view mode 2; setCurrentDocument changes to mode 1.
constexpr uint8_t kFlagLeavesTwoViews = 0x02;
// When both the outgoing and the incoming document carry this flag, the change has no pivot.
constexpr uint8_t kFlagNoPivot = 0x08;
constexpr int32_t kTwoViewMode = 2;
// A note copied by copySelectionToSlot, until the target selects it.
constexpr int32_t kNoteFlagTransfer = 0x40000000;

bool playingWithoutLoop() {
    return gDocumentSlotHooks.playingWithoutLoop != nullptr && gDocumentSlotHooks.playingWithoutLoop();
}

bool recording() { return gRecording.load() || editingInputRecording(); }

// "Zel<n>" for a further document, "" for the first (the counter restarts).
void nextDocumentName(char16_t* out) {
    // The number is used up as soon as a name is made, so numbers don't repeat while a document
    // stays open.
    if (gTrackCount == 0) {
        out[0] = 0;
        gDocumentNameCounter = 1;
        return;
    }
    formatWide(out, kNameChars, u"%s%d", resourceString(11549), gDocumentNameCounter);
    ++gDocumentNameCounter;
}

// An undo point of the current document holding every note of the slots.
void saveUndoWithNotesOf(const std::vector<int32_t>& slots) {
    NoteIndexSet set{};
    (void)initNoteIndexSet(&set, 0);
    for (int32_t s : slots) {
        // The set is keyed by the document's Zel id, not by its slot.
        const int32_t id = zelIdOfTrack(s);
        for (uint32_t n = 0; n < gTracks[s].noteLists[0].count; ++n) {
            (void)addToNoteIndexSet(&set, id, n);
        }
    }
    (void)saveUndoPoint(&set, false, -1, false, false);
}

// Without bars the first bar's start serves as the end.
float lastBarEnd(const TrackRecord& track) {
    return track.barCount > 0 ? track.barEnds[track.barCount - 1] : track.firstBarStart;
}

// The two records must be different ones, since memcpy doesn't allow overlap.
void copyBars(const TrackRecord& from, TrackRecord& to) {
    to.barCount = from.barCount;
    std::memcpy(to.barEnds, from.barEnds, sizeof(float) * static_cast<size_t>(from.barCount));
    to.firstBarStart = from.firstBarStart;
}

int32_t askWidth(int32_t (*hook)()) { return hook != nullptr ? hook() : 0; }

int32_t noteAreaLeft() {
    return gDocumentPanelHooks.viewLeftEdge != nullptr ? gDocumentPanelHooks.viewLeftEdge() : 0;
}

// Only records the transition; gViewScrollY keeps its value here.
void startLaneTransition(int32_t target) {
    gLaneScrollTarget = target;
    gLaneScrollSteps = kLaneScrollSteps;
    gLaneScrollStart = static_cast<uint32_t>(clockMilliseconds());
}

}  // namespace

// The horizontal position, in pixels, that the view turns about on a document change: 0 when there
// is nothing to pivot, the pointer if asked for, else the middle of the note area. A left edge of
// 100 and a client width of 900 give 500.
float documentChangePivot(int32_t slot, bool pivotAtPointer) {
    const bool bothWithoutPivot = gCurrentTrack >= 0 && gCurrentTrack < gTrackCount && slot >= 0 &&
                                  slot < gTrackCount &&
                                  (gTracks[gCurrentTrack].trackFlags & kFlagNoPivot) != 0 &&
                                  (gTracks[slot].trackFlags & kFlagNoPivot) != 0;
    if (gTrackCount <= 1 || bothWithoutPivot) {
        return 0.0f;
    }
    if (pivotAtPointer) {
        return static_cast<float>(askWidth(gDocumentSlotHooks.pointerX));
    }
    return 0.5f * static_cast<float>(noteAreaLeft() + askWidth(gDocumentSlotHooks.clientWidth));
}

// Returns the vertical scroll that shows the lane, moving as little as possible. A lane that
// already fits in view leaves the scroll as it is.
int32_t laneScrollTarget(int32_t slot) {
    const int32_t view =
        gDocumentSlotHooks.laneViewHeight != nullptr ? gDocumentSlotHooks.laneViewHeight() : gLaneViewHeight;
    const int32_t height = laneHeight(slot);
    const int32_t top = laneTop(slot);
    // A lane at least as tall as the view is centred in it. With view 200, height 300 and top 500
    // the result is 550, so 50 pixels are cut off at both ends.
    if (view <= height) {
        return std::max(0, top - (view - height) / 2);
    }
    // The top of the next lane is this lane's bottom, and laneTop accepts a slot equal to
    // gTrackCount.
    const int32_t bottom = laneTop(slot + 1);
    if (bottom > gViewScrollY + view) {
        return bottom - view;
    }
    if (top < gViewScrollY) {
        return top;
    }
    return gViewScrollY;
}

void scrollViewToTime(int32_t slot, float time, bool alignRight) {
    TrackDataLock lock;
    // A negative or non-finite time leaves the horizontal scroll alone and only brings the lane
    // into view.
    const bool timed = time >= 0.0f && std::isfinite(time);
    if (timed) {
        // Pixels from time 0, at 32 a second for zoom 1. The time is then placed 64 pixels inside
        // the left or right edge of the view.
        const float at = time * gTimeZoom * 32.0f;
        const float x = alignRight ? at + static_cast<float>(noteAreaLeft()) -
                                         static_cast<float>(askWidth(gDocumentSlotHooks.clientWidth)) + 64.0f
                                   : at - 64.0f;
        // The inner max keeps the upper bound from falling below 0, which std::clamp doesn't
        // allow.
        gScrollX = std::clamp(x, 0.0f, static_cast<float>(std::max(gScrollXMax, 0)));
    }
    const int32_t target = slot >= 0 && slot < gTrackCount ? laneScrollTarget(slot) : gViewScrollY;
    if (timed || target != gViewScrollY) {
        startLaneTransition(target);
    }
    if (timed && gDocumentSlotHooks.pivotView != nullptr) {
        gDocumentSlotHooks.pivotView(gScrollX, gScrollX, target);
    }
}

int32_t slotWithKey(int32_t key) {
    // -1 looks for key 0; other keys are cut to 16 bits before comparing. The first matching slot
    // wins.
    const uint16_t wanted = key == -1 ? 0 : static_cast<uint16_t>(key);
    for (int32_t s = 0; s < gTrackCount; ++s) {
        if (gTracks[s].slotKey == wanted) {
            return s;
        }
    }
    return -1;
}

// Makes slot current, carrying the start of the time range over and clearing the selection. It may
// also be called for the slot that is already current, which then scrolls without a transition.
// Returns false, with nothing changed, when the slot is invalid or the state forbids it.
bool setCurrentDocument(int32_t slot, bool pivotAtPointer) {
    if (slot < 0 || slot >= gTrackCount || recording() || playingWithoutLoop()) {
        return false;
    }
    callStopPlaybackForEdit();
    TrackDataLock lock;
    // Must be worked out before gCurrentTrack changes, since it compares the outgoing document's
    // flags with the new one's.
    const float pivot = documentChangePivot(slot, pivotAtPointer);
    NoteGroupNode* selection = gCurrentSelection;
    // Saved before clearSelection below; a negative end means there is no range, and the earlier
    // saved one is then kept.
    if (selection != nullptr && selection->endTime >= 0.0f) {
        gSavedTimeRange[0] = selection->startTime;
        gSavedTimeRange[1] = selection->endTime;
    }
    // The slice reference is cleared for the outgoing document here and for the new one after the
    // switch, because clearSliceReference acts on the current document.
    if (gCurrentTrack >= 0 && gCurrentTrack < gTrackCount) {
        clearSliceReference();
    }
    gPreviousTrack = gCurrentTrack;
    gCurrentTrack = slot;
    clearSliceReference();
    if ((gTracks[slot].trackFlags & kFlagLeavesTwoViews) != 0 && gViewSettings.viewMode == kTwoViewMode) {
        if (gDocumentViewHooks.setViewMode != nullptr) {
            gDocumentViewHooks.setViewMode(1);
        } else {
            gViewSettings.viewMode = 1;
        }
        editingRestoreCursor();
    }
    if (gDocumentFileHooks.resetRecordedLength != nullptr) {
        gDocumentFileHooks.resetRecordedLength();
    }
    editingInvalidateNoteRenders(-1, false);
    clearSelection(true, false, true);
    gSelectedBars.count = 0;
    selection = gCurrentSelection;
    if (selection != nullptr) {
        const float start = gSavedTimeRange[0];
        // The old range comes back collapsed to its start if that lies inside the new document. A
        // start of 12 s in a document of 10 s leaves no range.
        if (start >= 0.0f && start < static_cast<float>(trackEndTime(slot))) {
            selection->startTime = start;
            selection->endTime = start;
            gTimeRangeActive = 1;
        } else {
            selection->startTime = -1.0f;
            selection->endTime = -1.0f;
            gTimeRangeActive = 0;
        }
    }
    if (gDocumentAppHooks.updateViewScrollExtent != nullptr) {
        gDocumentAppHooks.updateViewScrollExtent();
    }
    // Comes after the extent update because the clamp reads gScrollXMax for the new document.
    gScrollX = std::clamp(gScrollX.load(), 0.0f, static_cast<float>(std::max(gScrollXMax, 0)));
    const int32_t target = laneScrollTarget(slot);
    // Only a change from another valid document is animated. Otherwise the view jumps, and zero
    // steps end any transition still running.
    if (gPreviousTrack >= 0 && gPreviousTrack < gTrackCount && gPreviousTrack != slot) {
        startLaneTransition(target);
    } else {
        gLaneScrollTarget = target;
        gViewScrollY = target;
        gLaneScrollSteps = 0;
    }
    if (gDocumentSlotHooks.pivotView != nullptr) {
        gDocumentSlotHooks.pivotView(pivot, gScrollX, target);
    }
    return true;
}

// Inserts an empty document at position, where gTrackCount means at the end, and makes it current.
// Recording forbids this unless the recordingAllowsNewDocument hook agrees. The name goes only to
// nameOut and isn't stored in the slot here.
bool newDocumentSlot(int32_t position, bool keepSideFile, char16_t* nameOut) {
    const bool allowed = gDocumentSlotHooks.recordingAllowsNewDocument != nullptr &&
                         gDocumentSlotHooks.recordingAllowsNewDocument();
    if ((recording() && !allowed) || playingWithoutLoop() || position < 0 || position > gTrackCount) {
        return false;
    }
    if (gTrackCount >= kMaxOpenDocuments) {
        showMessageBoxRes(0, 11545);
        return false;
    }
    char16_t name[kNameChars];
    nextDocumentName(name);
    // Saved before the slot is added. With no document open there is none to hold an undo point.
    if (gTrackCount > 0) {
        (void)saveUndoPoint(nullptr, false, -1, false, false);
    }
    {
        // setCurrentDocument below takes this lock again on the same thread, so the lock has to be
        // re-entrant.
        TrackDataLock lock;
        const int32_t slot = TLAddTrack(position, 1, false, false, position < gTrackCount, keepSideFile, false);
        if (slot < 0) {
            return false;
        }
        TrackRecord& track = gTracks[slot];
        if (!keepSideFile) {
            track.sideFileSlot = kNoSideFileSlot;
        }
        // Clears two flag bits, one of them kFlagLeavesTwoViews, so the new document doesn't force
        // a change of view mode.
        track.trackFlags &= static_cast<uint8_t>(~0x06);
        char16_t path[kMaxPath];
        const std::u16string stale = sideFileName(track.sideFileSlot, u"ssk", 0);
        if (sharedDataPath(path, stale.c_str()) && fileExists(path)) {
            (void)deleteFile(path);
        }
        (void)setCurrentDocument(slot);
        // setCurrentDocument refuses while recording, even when the hook allowed the new document.
        // This assignment makes the slot current in that case too.
        gCurrentTrack = slot;
    }
    if (nameOut != nullptr) {
        wideCopy(nameOut, kNameChars, name);
    }
    if (gDocumentViewHooks.markDocumentModified != nullptr) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    }
    return true;
}

// Saves the undo point, with all notes of the slot's first list, before the removal destroys them.
// Pass takeLocks as false only when the caller already takes care of the locking.
bool removeDocumentSlot(int32_t slot, bool saveUndo, bool closeGap, bool takeLocks) {
    if (slot < 0 || slot >= gTrackCount || gTrackCount == 0) {
        return false;
    }
    callStopPlaybackForEdit();
    if (saveUndo) {
        saveUndoWithNotesOf({slot});
    }
    if (takeLocks) {
        TrackDataLock lock;
        TLRemoveTrack(static_cast<uint32_t>(slot), closeGap);
    } else {
        TLRemoveTrack(static_cast<uint32_t>(slot), closeGap);
    }
    return true;
}

int32_t firstMarkedSlot() {
    for (int32_t s = 0; s < gTrackCount; ++s) {
        if (gTrackSlotByte[s] != 0) {
            return s;
        }
    }
    return -1;
}

// Removes the marked documents under a single undo point, but never the last one open: with three
// documents all marked, two go and one stays. Returns false only if nothing was marked.
bool removeMarkedSlots() {
    std::vector<int32_t> marked;
    for (int32_t s = 0; s < gTrackCount; ++s) {
        if (gTrackSlotByte[s] != 0) {
            marked.push_back(s);
        }
    }
    if (marked.empty()) {
        return false;
    }
    saveUndoWithNotesOf(marked);
    while (gTrackCount > 1) {
        // Searched anew each round, since a removal shifts the slots and the indices in marked no
        // longer fit.
        const int32_t s = firstMarkedSlot();
        if (s < 0) {
            break;
        }
        int32_t row = -1;
        int32_t cut = -1;
        findZelOfTrack(&row, &cut, s);
        // Compared afterwards to tell whether the slot really went away.
        const int32_t before = gTrackCount;
        if (row >= 0) {
            // The Zel list lets go of the slot with its entry.
            removeZelOrCutOfTrack(s, false, true);
            if (s < gTrackCount && gTrackSlotByte[s] != 0 && gTrackCount == before) {
                gTrackSlotByte[s] = 0;   // refused while busy: leave it
            }
        } else {
            (void)removeDocumentSlot(s, false, true, true);
        }
        // A slot that wasn't removed loses its mark. Otherwise the loop would find it again and
        // never end.
        if (gTrackCount == before && s < gTrackCount) {
            gTrackSlotByte[s] = 0;
        }
    }
    return true;
}

// Copies the selected notes to every marked document except the source, or to a new one after the
// source if none is marked. Unless copyOnly is set, the originals are then deleted. An empty
// selection counts as success. The source is current again at the end.
bool copySelectionToMarkedSlots(bool copyOnly, bool saveUndo) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t source = resolveTrack(-1);
    if (selection == nullptr || selection->noteCount == 0 || source < 0) {
        return true;
    }
    // Every document the copy makes current must be able to become so.
    if (recording() || playingWithoutLoop()) {
        return false;
    }
    std::vector<int32_t> targets;
    for (int32_t s = 0; s < gTrackCount; ++s) {
        if (s != source && gTrackSlotByte[s] != 0) {
            targets.push_back(s);
        }
    }
    if (targets.empty() && gTrackCount > kMaxOpenDocuments) {
        showMessageBoxRes(0, 11545);
        return false;
    }
    if (saveUndo) {
        // One point in every document the copy changes. The source's notes
        // keep their bodies unless they move, when they are deleted: only
        // those need archiving for Ctrl+Z to give them back.
        NoteIndexSet set{};
        if (!copyOnly && initNoteIndexSet(&set, static_cast<int32_t>(selection->noteCount))) {
            addGroupNotesToSet(&set, false, selection);
        }
        (void)saveUndoPoint(&set, false, -1, false, false);
        freeNoteIndexSet(&set);
        for (int32_t j : targets) {
            (void)saveUndoPoint(nullptr, false, j, false, false);
        }
    }
    // Kept as a copy because the selection is cleared and rebuilt further down while these indices
    // are still needed.
    const std::vector<uint32_t> indices(selection->noteIndices, selection->noteIndices + selection->noteCount);
    {
        TrackDataLock lock;
        const auto end = static_cast<float>(trackEndTime(source));
        int32_t current = source;
        if (targets.empty()) {
            // Placed right after the source, so the source's own index doesn't change.
            const int32_t slot = TLAddTrack(source + 1, 1, false, false, source + 1 < gTrackCount, false, false);
            if (slot < 0) {
                return false;
            }
            TrackRecord& made = gTracks[slot];
            const TrackRecord& original = gTracks[current];
            made.timeSigNumerator = original.timeSigNumerator;
            made.timeSigDenominator = original.timeSigDenominator;
            made.trackFlags = static_cast<uint8_t>((made.trackFlags & ~kFlagNoPivot) |
                                                   (original.trackFlags & kFlagNoPivot));
            made.framePeriod = original.framePeriod;
            made.samplesPerFrame = original.samplesPerFrame;
            // insertTimeGap works on the current document, so the new slot is current just for
            // this call. The gap gives it the source's length.
            gCurrentTrack = slot;
            insertTimeGap(0.0f, end);
            // Follows the gap so that the new document ends up with exactly the original's bars.
            copyBars(original, made);
            gCurrentTrack = current;
            if (gDocumentAppHooks.updateViewScrollExtent != nullptr) {
                gDocumentAppHooks.updateViewScrollExtent();
            }
            gTrackSlotByte[slot] = 1;
            targets.push_back(slot);
        }
        const int32_t home = current;
        for (int32_t j : targets) {
            gCurrentTrack = j;
            const auto targetEnd = static_cast<float>(trackEndTime(j));
            // Lengthens a target shorter than the source, ignoring differences up to half a frame.
            // With a frame period of 0.01 a shortfall of 0.004 is left and one of 0.02 is filled.
            if (end - targetEnd > 0.5f * static_cast<float>(gTracks[j].framePeriod)) {
                insertTimeGap(targetEnd, end - targetEnd);
            }
            float latest = 0.0f;
            std::vector<uint32_t> sorted = indices;
            // Sorted, without duplicates and without indices past the source's list: 5, 2, 5, 9 in
            // a list of 8 notes becomes 2, 5.
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), gTracks[home].noteLists[0].count),
                         sorted.end());
            // All bodies first, in one store: a copy at a time takes fresh heap page by page.
            const std::vector<NoteBody*> bodies = copyNoteBodies(home, sorted);
            for (size_t k = 0; k < sorted.size(); ++k) {
                const NoteRecord note = gTracks[home].noteLists[0].notes[sorted[k]];
                // bodies[k] belongs to sorted[k]. A note whose body couldn't be copied in the
                // batch goes through placeNote instead. The largest value returned shows how far
                // the placed notes reach.
                latest = std::max(latest, note.body != nullptr && bodies[k] == nullptr
                                              ? placeNote(note, 0.0f, true, home, 1.0, -1, false, 0.0f)
                                              : placeNoteCopy(note, bodies[k], 0.0f, true, home, 1.0, -1,
                                                              false, 0.0f));
            }
            TrackRecord& target = gTracks[j];
            // The target keeps its own bars unless it has none or the placed notes reach past its
            // last one.
            if (target.barCount == 0 || latest > lastBarEnd(target)) {
                copyBars(gTracks[home], target);
            }
            (void)sortTrackNotes(j, 0, sorted.size() > 511);
        }
        // Back to the source, where the original notes are selected again, ready for the deletion
        // of a move.
        gCurrentTrack = home;
        clearSelection(false, false, false);
        for (uint32_t n : indices) {
            (void)selectNote(n, nullptr, nullptr, false, false, true, false, true);
        }
        // Deletion waits until all targets are filled, since each one copies from the source's
        // list.
        if (!copyOnly) {
            int32_t last = -1;
            (void)deleteSelectedNotes(&last);
            clearSelection(true, false, false);
        }
    }
    return true;
}

// Copies or moves the selection to one document, makes that document current and selects the
// arrived notes there. It borrows copySelectionToMarkedSlots by marking only this slot for a
// while. The notes are recognised by a transfer flag that their copies carry along.
bool copySelectionToSlot(int32_t slot, bool copyOnly, bool saveUndo) {
    const int32_t source = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (slot < 0 || slot >= gTrackCount || slot == source || source < 0 || selection == nullptr) {
        return false;
    }
    if (recording() || playingWithoutLoop()) {
        return false;
    }
    NoteList& targetList = gTracks[slot].noteLists[0];
    // Leftover flags in the target would make old notes look like arrived ones.
    for (uint32_t n = 0; n < targetList.count; ++n) {
        targetList.notes[n].flags &= ~kNoteFlagTransfer;
    }
    NoteList& sourceList = gTracks[source].noteLists[0];
    for (uint32_t k = 0; k < selection->noteCount; ++k) {
        if (selection->noteIndices[k] < sourceList.count) {
            sourceList.notes[selection->noteIndices[k]].flags |= kNoteFlagTransfer;
        }
    }
    // The user's marks are put aside and restored after the copy. Their number still fits because
    // a marked target exists, so the copy adds no slot.
    std::vector<uint8_t> marks(gTrackSlotByte, gTrackSlotByte + gTrackCount);
    std::fill(gTrackSlotByte, gTrackSlotByte + gTrackCount, uint8_t{0});
    gTrackSlotByte[slot] = 1;
    const bool copied = copySelectionToMarkedSlots(copyOnly, saveUndo);
    std::copy(marks.begin(), marks.end(), gTrackSlotByte);
    // The originals that remain lose the flag again; after a move the list may be shorter, so its
    // count is read afresh.
    for (uint32_t n = 0; n < gTracks[source].noteLists[0].count; ++n) {
        gTracks[source].noteLists[0].notes[n].flags &= ~kNoteFlagTransfer;
    }
    int32_t target = slot;
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, source);
    // A source left without notes is closed, unless it is the only document or has an entry in the
    // Zel list.
    if (gTracks[source].noteLists[0].count == 0 && gTrackCount > 1 && row < 0) {
        (void)removeDocumentSlot(source, false, true, true);
        // Closing the source moves later slots down by one: with source 1, slot 3 becomes 2.
        target = slot > source ? slot - 1 : slot;
    }
    // The switch clears the selection, so the arrived notes can only be selected after it.
    if (setCurrentDocument(target)) {
        NoteList& list = gTracks[target].noteLists[0];
        for (uint32_t n = 0; n < list.count; ++n) {
            if ((list.notes[n].flags & kNoteFlagTransfer) != 0) {
                list.notes[n].flags &= ~kNoteFlagTransfer;
                (void)selectNote(n, nullptr, nullptr, false, false, true, false, true);
            }
        }
        updateSelectionRange();
    }
    editingRestoreCursor();
    return copied;
}

void clearSliceReference() {
    const int32_t t = resolveTrack(-1);
    if (t >= 0) {
        // Equal start and end frames describe an empty slice.
        gTracks[t].sliceFirstFrame = 0;
        gTracks[t].sliceEndFrame = 0;
    }
}

// A document has a lane only if the Zel list holds it in a row that is neither a sound palette nor
// a loop palette.
bool slotHasLane(int32_t slot) {
    if (slot < 0 || slot >= gTrackCount) {
        return false;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelIdOfTrack(slot), &row, &cut);
    return row >= 0 && !(isSoundPalette(row) || isLoopPalette(row));
}

// One row for each note list, at least one, plus a margin above and below. With the initial sizes,
// two lists give 2 x 120 + 2 x 30 = 300 pixels; a slot without a lane gives 0.
int32_t laneHeight(int32_t slot) {
    if (!slotHasLane(slot)) {
        return 0;
    }
    return static_cast<int32_t>(std::max<uint8_t>(gTracks[slot].noteListCount, 1)) * gLaneRowHeight +
           2 * gLaneMargin;
}

// Sums the heights of the lanes before slot. A slot of gTrackCount or more gives the height of all
// lanes together.
int32_t laneTop(int32_t slot) {
    int32_t top = 0;
    for (int32_t s = 0; s < std::min(slot, gTrackCount); ++s) {
        top += laneHeight(s);
    }
    return top;
}

// Expects y measured from the top of the first lane, without the scroll. Slots of height 0 are
// passed over for y from 0 up: with heights 180, 0 and 180, y 180 falls in slot 2. Below the last
// lane the result is gTrackCount.
int32_t laneAtY(int32_t y) {
    int32_t top = 0;
    for (int32_t s = 0; s < gTrackCount; ++s) {
        top += laneHeight(s);
        if (y < top) {
            return s;
        }
    }
    return gTrackCount;
}

int32_t totalLaneRows() {
    int32_t rows = 0;
    for (int32_t s = 0; s < gTrackCount; ++s) {
        // Counts at least one row for each lane, as laneHeight does, so the two must change
        // together.
        rows += slotHasLane(s) ? std::max<int32_t>(gTracks[s].noteListCount, 1) : 0;
    }
    return rows;
}

int32_t firstExpandedSlot() { return gTrackCount > 0 ? 0 : -1; }

// Puts the view state back to its start values and also empties gDocumentSlotHooks, so its hooks
// must be set again afterwards. The row height and margin stay.
void resetDocumentSlots() {
    gSavedTimeRange[0] = -1.0f;
    gSavedTimeRange[1] = -1.0f;
    gPreviousTrack = -1;
    gDocumentNameCounter = 1;
    gViewScrollY = 0;
    gLaneViewHeight = 0;
    gLaneScrollTarget = 0;
    gLaneScrollSteps = 0;
    gDocumentSlotHooks = DocumentSlotHooks{};
}

// Gives the Zel list and the file code access to the slot functions through their own hook tables.
void installDocumentSlotHooks() {
    gZelEditingHooks.setCurrentDocument = [](int32_t slot) { return setCurrentDocument(slot, false); };
    // Saves no undo point, so a caller that wants one has to save it first.
    gZelEditingHooks.removeDocumentSlot = [](int32_t slot) { (void)removeDocumentSlot(slot, false, false, true); };
    // Appends a document and returns its slot, which is then the current one, or -1 when it was
    // refused.
    gDocumentFileHooks.newDocumentSlot = [] { return newDocumentSlot(gTrackCount, false) ? gCurrentTrack.load() : -1; };
}
