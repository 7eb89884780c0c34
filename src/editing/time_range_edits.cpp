// Older edits of the current document's time.
#include "editing/time_range_edits.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/zel_list_lock.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_view_state.h"
#include "editing/document_slots.h"
#include "editing/note_clipboard.h"
#include "editing/selection_ranges.h"
#include "utils/utils.h"

namespace {

// Cuts time out of the current document and carries a selected range into another slot.
// deleteTimeRange is the core step: it lowers the frame count, drops the notes inside, then pulls
// later note times and bar ends back by the same length. trimDocumentToNotes runs it on the head
// and then on the tail, under the data lock that deleteTimeRange leaves to its caller.
// copyRangeAcrossSlots goes through the note clipboard, so the current document can change between
// copy and paste.
constexpr float kEdge = 0.0001f;

// Every start and end pair of the note at or after start moves earlier by
// length, not before start.
void pullEarlier(NoteRecord& note, float start, float length) {
    for (float* time : {&note.baseStart, &note.baseEnd, &note.start, &note.end, &note.effectiveStart,
                        &note.effectiveEnd, &note.sortedStart, &note.sortedEnd}) {
        // With start 1 and length 0.5, a time of 1.2 lands on 1 and 1.8 becomes 1.3, so a note
        // that only overlaps the range is shortened.
        if (*time >= start - kEdge) {
            *time = std::max(start, *time - length);
        }
    }
}

}  // namespace

bool deleteTimeRange(float start, float length) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || !std::isfinite(start) || !std::isfinite(length)) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    const double fp = track.framePeriod;
    if (fp <= 0.0) {
        return false;
    }
    // The added 0.0005 keeps a time just under a frame border from truncating to the frame before.
    // With fp 0.005, start 1 and length 0.5 give frames 200 and 300, so count is 100.
    const auto first = static_cast<int32_t>((start + 0.0005) / fp);
    int32_t count = static_cast<int32_t>((start + length + 0.0005) / fp) - first;
    if (count < 0) {
        return false;
    }
    if (first == 0 && count >= track.frameCount) {
        count = std::max(track.frameCount - 1, 0);
    }
    track.frameCount -= std::min(count, track.frameCount);
    // The notes inside go in one compaction.
    NoteList& list = track.noteLists[0];
    const double margin = 1.5 * fp;
    std::vector<uint32_t> gone;
    for (uint32_t n = 0; n < list.count; ++n) {
        const NoteRecord& note = list.notes[n];
        // This test needs the times as they were: a later note pulled back first could fall inside
        // the range and be deleted.
        if (note.start >= start - margin && note.end < start + length + margin) {
            gone.push_back(n);
        }
    }
    if (!gone.empty()) {
        (void)deleteNotes(t, gone.data(), static_cast<uint32_t>(gone.size()), -1);
    }
    for (uint32_t n = 0; n < list.count; ++n) {
        pullEarlier(list.notes[n], start, length);
    }
    // Bar ends strictly inside go; later ones move earlier.
    int32_t firstInside = -1;
    int32_t lastInside = -2;
    for (int32_t b = 0; b < track.barCount; ++b) {
        // A bar end at the range's end counts as inside, since it would otherwise move onto start;
        // one at start stays.
        if (track.barEnds[b] > start + kEdge && track.barEnds[b] < start + length + kEdge) {
            firstInside = firstInside < 0 ? b : firstInside;
            lastInside = b;
        }
    }
    if (firstInside >= 0) {
        removeBarLinesOfTrack(t, firstInside, lastInside);
    }
    for (int32_t b = 0; b < track.barCount; ++b) {
        if (track.barEnds[b] >= start + kEdge) {
            track.barEnds[b] = std::max(start, track.barEnds[b] - length);
        }
    }
    if (track.firstBarStart >= start - kEdge) {
        track.firstBarStart = std::max(start, track.firstBarStart - length);
    }
    return true;
}

bool trimDocumentToNotes() {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].frameCount == 0) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    int32_t firstActive = -1;
    int32_t lastActive = -1;
    for (uint32_t n = 0; n < list.count; ++n) {
        if (list.notes[n].isNoteActive(t, false, false)) {
            firstActive = firstActive < 0 ? static_cast<int32_t>(n) : firstActive;
            lastActive = static_cast<int32_t>(n);
        }
    }
    if (firstActive < 0) {
        showMessageBoxRes(0, 10350);
        return false;
    }
    callStopPlaybackForEdit();
    (void)saveUndoPoint(nullptr, false, -1, false, false);
    // Taken after the undo point, because saving one writes the Zel list, whose lock comes before
    // this one.
    TrackDataLock lock;
    float latest = list.notes[lastActive].effectiveEnd;
    // The last note by index need not end last, so up to 32 notes before it are compared too.
    for (int32_t n = std::max(lastActive - 32, 0); n <= lastActive; ++n) {
        if (list.notes[n].isNoteActive(t, false, false)) {
            latest = std::max(latest, list.notes[n].effectiveEnd);
        }
    }
    const float head = list.notes[firstActive].effectiveStart;
    (void)deleteTimeRange(0.0f, head);
    // The first cut moved everything back by head: with head 2 and latest 10, the tail now starts
    // at 8. The document's end is read after that cut for the same reason.
    latest -= head;
    const auto end = static_cast<float>(trackEndTime(t));
    if (end > latest) {
        (void)deleteTimeRange(latest, end - latest);
    }
    clearSelection(true, false, false);
    gCurrentSelection->startTime = -1.0f;
    gCurrentSelection->endTime = -1.0f;
    gSelectedBars.count = 0;
    gTimeRangeActive = 0;
    return true;
}

bool copyRangeAcrossSlots(int32_t slot, float time) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || slot < 0 || slot >= gTrackCount || !std::isfinite(time)) {
        return false;
    }
    float start = -1.0f;
    float end = -1.0f;
    (void)selectedTimeRange(&start, &end, false, nullptr);
    // The -1 set above stands for no range, and a range of half a frame or less is refused before
    // anything is changed.
    if (start < 0.0f || end - start <= 0.5f * static_cast<float>(gTracks[t].framePeriod)) {
        return false;
    }
    if (!copyToNoteClipboard(kRangeKindTime, start, end - start)) {
        return false;
    }
    (void)saveUndoPoint(nullptr, false, slot, false, false);
    // The clipboard is filled before this switch because the copy reads the current document,
    // while the undo point names slot, where the paste will write.
    if (slot != t && !setCurrentDocument(slot)) {
        return false;
    }
    ZelListLock zelList;   // the paste writes the list under the data
    TrackDataLock lock;
    return pasteNotes(time, 0.0f, false, 0.0f, 0.0f, true);
}
