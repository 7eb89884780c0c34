// Note index sets of edits: the notes of a group, of a time range or at the
// edges of a group's range, captured for the undo point of the edit about to
// change them; and the two tests of whether anything is selected.
#include <algorithm>
#include <climits>
#include <cmath>

#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "editing/edit_frames.h"
#include "utils/utils.h"

namespace {

// Seconds two times may differ and still count as one.
constexpr float kTimeTolerance = 0.001f;
// The unpitched tool mode of the editor.
constexpr int32_t kUnpitchedToolMode = 64;

// A note without a body counts as pitched, so the overlap search in addGroupNotesToSet takes it
// like any pitched note.
bool isPitched(const NoteRecord& note) {
    return note.body == nullptr || !note.body->isSingleValue();
}

int32_t noteCountOf(int32_t slot) {
    const int32_t t = resolveTrack(slot);
    return t >= 0 ? static_cast<int32_t>(gTracks[t].noteLists[0].count) : 0;
}

// The track a group's notes live in.
int32_t groupTrack(const NoteGroupNode* group) {
    // A group whose zelId is 0 says nothing usable about its track, so the track resolved from -1
    // stands in for it, as it does for a null group.
    return group != nullptr && group->zelId != 0 ? group->trackIndex : resolveTrack(-1);
}

}  // namespace

// A negative capacity asks for room for as many notes as the track holds now; an unresolved track
// gives a capacity of 0.
bool initNoteIndexSet(NoteIndexSet* set, int32_t slot, int32_t capacity) {
    return initNoteIndexSet(set, capacity < 0 ? noteCountOf(slot) : capacity);
}

bool addToNoteIndexSet(NoteIndexSet* set, int32_t slot, uint32_t note, int32_t documentId,
                       int32_t) {
    // The slot matters only when the caller passes kNoZelId; an explicit document id is stored as
    // given.
    if (documentId == kNoZelId) {
        documentId = zelIdOfTrack(resolveTrack(slot));
    }
    return addToNoteIndexSet(set, documentId, note);
}

void addNoteIndexRange(NoteIndexSet* set, int32_t slot, uint32_t first, uint32_t last) {
    const int32_t id = zelIdOfTrack(resolveTrack(slot));
    // Both ends are included. The counter is 64 bits wide because a 32-bit one would wrap to 0
    // after a last of 4294967295 and the loop would not end. A first above last adds nothing.
    for (uint64_t note = first; note <= last; ++note) {
        addToNoteIndexSet(set, id, static_cast<uint32_t>(note));
    }
}

void addAllTrackNotes(NoteIndexSet* set, int32_t slot) {
    const int32_t count = noteCountOf(slot);
    // The guard keeps an empty track away from count - 1, which would turn into 4294967295 as an
    // unsigned last index and add billions of entries.
    if (count > 0) {
        addNoteIndexRange(set, slot, 0, static_cast<uint32_t>(count - 1));
    }
}

bool initWithNoteIndexRange(NoteIndexSet* set, int32_t slot, uint32_t first, uint32_t last) {
    if (!initNoteIndexSet(set, slot, -1)) {
        return false;
    }
    addNoteIndexRange(set, slot, first, last);
    return true;
}

bool initWithOneNote(NoteIndexSet* set, int32_t slot, uint32_t note) {
    return initWithNoteIndexRange(set, slot, note, note);
}

bool initWithAllTrackNotes(NoteIndexSet* set, int32_t slot) {
    if (!initNoteIndexSet(set, slot, -1)) {
        return false;
    }
    addAllTrackNotes(set, slot);
    return true;
}

void addGroupNotesToSet(NoteIndexSet* set, bool withOverlapping, const NoteGroupNode* group) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    const int32_t t = resolveTrack(-1);
    if (group == nullptr || t < 0) {
        return;
    }
    const int32_t id = zelIdOfTrack(t);
    const NoteList& list = gTracks[t].noteLists[0];
    // The group's own notes go in as they stand, pitched or not and without a range check; the
    // checks below concern the overlap search alone.
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        addToNoteIndexSet(set, id, group->noteIndices[i]);
    }
    if (!withOverlapping) {
        return;
    }
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        if (group->noteIndices[i] >= list.count) {
            continue;
        }
        const NoteRecord& member = list.notes[group->noteIndices[i]];
        if (!isPitched(member)) {
            continue;
        }
        for (uint32_t n = 0; n < list.count; ++n) {
            const NoteRecord& other = list.notes[n];
            // An earlier note may be long or short, so one that ends before the member begins says
            // nothing about the notes after it: the search skips it and goes on.
            if (other.end <= member.start) {
                continue;
            }
            // Stopping here relies on the list being ordered by start time. For a member from 1.0
            // to 2.0, a note starting at 2.0 ends the search, since later ones start no earlier.
            // In an unsorted list overlapping notes would be missed.
            if (other.start >= member.end) {
                break;
            }
            if (isPitched(other) && !isNoteSelected(static_cast<int32_t>(n), nullptr)) {
                addToNoteIndexSet(set, id, n);
            }
        }
    }
}

void captureSelection(NoteIndexSet* set, bool withOverlapping, const NoteGroupNode* group) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    int32_t temporary = kNoGroupKey;
    // A group with a time range but no notes stands for the notes inside that range. They are
    // collected into a temporary group, which must be deleted again below; a negative endTime
    // means there is no range.
    if (group != nullptr && group->noteCount == 0 && group->endTime > group->startTime &&
        group->endTime >= 0.0f) {
        const int32_t t = groupTrack(group);
        if (t < 0) {
            return;
        }
        temporary = collectNotesInRange(static_cast<uint16_t>(t), group->startTime,
                                        group->endTime, false, false, 0, false, false, false);
        if (temporary == kNoGroupKey) {
            return;
        }
    }
    // A failed initialisation does not stop the capture: the set is put back to its empty state
    // and the notes are still offered to it.
    if (!initNoteIndexSet(set, -1, -1)) {
        *set = NoteIndexSet{};
    }
    addGroupNotesToSet(set, withOverlapping,
                       temporary != kNoGroupKey ? findNoteGroup(temporary) : group);
    // The temporary group may go only now, after its indices have been copied into the set.
    if (temporary != kNoGroupKey) {
        deleteNoteGroup(temporary);
    }
}

bool captureNotesInRange(NoteIndexSet* set, NoteGroupNode* group) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    if (!initNoteIndexSet(set, groupTrack(group), -1)) {
        *set = NoteIndexSet{};
    }
    return cutGroupNotesToRange(group, true, true, false, true, set, false);
}

void addNotesAtRangeEdges(NoteIndexSet* set, bool snapEdges, const NoteGroupNode* group) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    const int32_t t = resolveTrack(-1);
    if (group == nullptr || t < 0 || group->noteCount == 0 || group->endTime < 0.0f) {
        return;
    }
    const int32_t id = zelIdOfTrack(t);
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        const uint32_t index = group->noteIndices[i];
        if (index >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[index];
        const float period = note.body != nullptr ? note.body->framePeriod
                                                  : static_cast<float>(gTracks[t].framePeriod);
        float start = group->startTime;
        float end = group->endTime;
        // The edges move to the nearest frame boundary of this note, counted from its own start.
        // With origin 1.0, period 0.01 and an edge at 1.237, 23.7 + 0.5 truncates to 24 and the
        // edge becomes 1.24. Each note has its own grid, so this is done anew per note.
        if (snapEdges && period > 0.0f) {
            const float origin = note.effectiveStart;
            start = origin + period * std::trunc((start - origin) / period + 0.5f);
            end = origin + period * std::trunc((end - origin) / period + 0.5f);
        }
        // A note counts as crossed only when it reaches nearly a full frame past the edge on both
        // sides. With period 0.01 the tolerance is 0.009: a note from 1.0 to 2.0 is crossed by an
        // edge at 1.5, but not by one at 1.005, because 1.0 is not below 0.996.
        const float tolerance = period - kTimeTolerance;
        const bool crossesStart =
            note.effectiveStart < start - tolerance && note.effectiveEnd > start + tolerance;
        const bool crossesEnd =
            note.effectiveEnd > end + tolerance && note.effectiveStart < end - tolerance;
        if (crossesStart || crossesEnd) {
            addToNoteIndexSet(set, id, index);
        }
    }
}

void captureNotesAtRangeEdges(NoteIndexSet* set, bool snapEdges, const NoteGroupNode* group) {
    if (!initNoteIndexSet(set, -1, -1)) {
        *set = NoteIndexSet{};
    }
    addNotesAtRangeEdges(set, snapEdges, group);
}

bool hasSelection(bool includeTimeRange) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return false;
    }
    // Selected notes answer the question alone; the time range is looked at only when there are
    // none and the caller asks for it.
    if (selection->noteCount > 0) {
        return true;
    }
    return includeTimeRange && selection->endTime >= 0.0f &&
           selection->endTime - selection->startTime > 0.0f;
}

bool hasTimeRangeOnly() {
    const NoteGroupNode* selection = gCurrentSelection;
    // In the unpitched tool mode the answer is false even if a time range is set.
    if (gToolMode == kUnpitchedToolMode || selection == nullptr) {
        return false;
    }
    return selection->endTime >= 0.0f && selection->endTime > selection->startTime &&
           selection->noteCount == 0;
}
