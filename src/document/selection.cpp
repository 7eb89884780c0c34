// The editor's selection (gCurrentSelection, the head of the group list):
// selecting, deselecting and toggling notes, clearing, selecting all, and the
// tests whether a note is selected. Acts on the current track; main thread.
#include <algorithm>
#include <cstring>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "platform/platform.h"

namespace {

// Seconds a note may start before a cross-track time selection and count.
constexpr float kCrossTrackSlack = 0.0001f;

// Alt makes selectNote and deselectNote act on the single note instead of its group.
bool altDown() { return uiHost().isKeyDown(kAltKeyCode); }

// Sets the mark for no time range. selectNote tests endTime < 0 to start a new range instead of
// widening an old one, so both ends must go to -1 together.
void collapseRange(NoteGroupNode& selection) {
    selection.startTime = -1.0f;
    selection.endTime = -1.0f;
}

// Steps shared by clearSelection, selectAllNotes and selectWholeTimeRange.
void emptySelection(NoteGroupNode& selection, int32_t track, bool collapse, bool clearHandles) {
    callResetTransfer(false);
    if (clearHandles) {
        callClearEffectHandles(true);
    }
    gSelectionRangeFromNotes = 0;
    // The display thread reads the selection block under the data lock.
    TrackDataLock lock;
    selection.noteCount = 0;
    clearAudioGroupSelection(track);
    // Pulls the end back to the start, so 2.0 to 5.0 becomes 2.0 to 2.0: the position stays and
    // the length goes. A range already marked -1 to -1 is left as it is.
    if (collapse) {
        if (selection.startTime < selection.endTime) {
            selection.endTime = selection.startTime;
        }
        gTimeSelectionShown = 0;
    }
}

// Null for a negative track or an index past the list. A negative note cast to unsigned becomes a
// huge index and is refused by the same test.
const NoteRecord* currentNote(int32_t track, uint32_t note) {
    if (track < 0 || note >= gTracks[track].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[track].noteLists[0].notes[note];
}

}  // namespace

// Adds one note, or with wholeGroups its group, to the selection and widens a time range by it.
// False means nothing was added: no track or selection, a bad index, no room, a note refused by
// the filter, or one already selected. These tests come before the range is touched, so a refused
// note leaves the range alone.
bool selectNote(uint32_t note, float* rangeStart, float* rangeEnd, bool wholeGroups,
                bool sortAfter, bool skipDuplicateTest, bool testByFlag, bool noFilter) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    if (note >= list.count) {
        return false;
    }
    // The display thread reads the selection block under the data lock.
    TrackDataLock lock;
    // Makes room before anything is stored, since the single-note path below writes at noteCount
    // without a further check.
    if (selection->noteCount >= selection->noteCapacity &&
        !growNoteGroup(selection, selection->noteCapacity + kNoteGroupGrowth)) {
        return false;
    }
    NoteRecord& record = list.notes[note];
    if (!noFilter && !isNoteSelectable(record, t)) {
        return false;
    }
    // skipDuplicateTest works only for single notes; with wholeGroups the test runs regardless.
    // testByFlag reads the note's own flag instead of searching the selection.
    if (!skipDuplicateTest || wholeGroups) {
        const bool selected = testByFlag
                                  ? (record.flags & kNoteFlagSelected) != 0
                                  : isNotePartSelected(t, static_cast<int32_t>(note), 0, nullptr);
        if (selected) {
            return false;
        }
    }
    // The first note starts a fresh range. After a clear that left 2.0 to 2.0, selecting a note
    // from 5.0 to 6.0 would otherwise give 2.0 to 6.0.
    if (selection->noteCount == 0) {
        collapseRange(*selection);
    }
    float localStart = -1.0f;
    float localEnd = -1.0f;
    // A caller passing both pointers gathers the range itself, and the selection's own range is
    // then not widened here. One pointer alone is ignored.
    const bool callerRange = rangeStart != nullptr && rangeEnd != nullptr;
    float* start = callerRange ? rangeStart : &localStart;
    float* end = callerRange ? rangeEnd : &localEnd;
    if (wholeGroups && !altDown()) {
        addGroupedNotes(note, start, end, t, selection, testByFlag, noFilter);
    } else {
        selection->noteIndices[selection->noteCount++] = note;
        // A negative end means the range is still empty. The start must be taken then, because the
        // unset -1 never exceeds a real start time. Notes at 3.0 to 4.0 and then 1.5 to 2.0 give
        // 1.5 to 4.0.
        if (*end < 0.0f || *start > record.effectiveStart) {
            *start = record.effectiveStart;
        }
        *end = std::max(*end, record.effectiveEnd);
        record.flags |= kNoteFlagSelected;
    }
    // localEnd is still -1 when no note contributed a range, and the selection's range then stays
    // as it was.
    if (!callerRange && localEnd >= 0.0f) {
        if (selection->endTime < 0.0f) {
            selection->startTime = localStart;
            selection->endTime = localEnd;
        } else {
            selection->startTime = std::min(selection->startTime, localStart);
            selection->endTime = std::max(selection->endTime, localEnd);
        }
    }
    selection->lowFrequency = 0.0f;
    selection->highFrequency = 0.0f;
    // Callers adding many notes pass false and sort once at the end, as selectAllNotes does.
    if (sortAfter) {
        sortSelection();
    }
    // A transfer has a source only while exactly one note is selected; with more the source is
    // cleared.
    if (callTransferModeActive()) {
        callSetTransferSourceNote(selection->noteCount == 1 ? &list.notes[selection->noteIndices[0]] : nullptr);
    }
    gSelectionChanged = true;
    return true;
}

// Removes one index and keeps the order of the rest. The time range does not shrink with it; it is
// dropped only once the selection is empty. The result tells whether the note was in the list, but
// the updates below run either way.
bool deselectNote(uint32_t note, bool notify) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return false;
    }
    TrackDataLock lock;
    bool found = false;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        if (selection->noteIndices[i] == note) {
            // Closes the gap: with 5 notes and i = 1, the last 3 indices move down by one. For the
            // last entry the length is 0.
            std::memmove(selection->noteIndices + i, selection->noteIndices + i + 1,
                         static_cast<size_t>(selection->noteCount - i - 1) * sizeof(uint32_t));
            --selection->noteCount;
            found = true;
            break;
        }
    }
    if (callTransferModeActive()) {
        callSetTransferSourceNote(selection->noteCount == 1
                                      ? currentNote(t, selection->noteIndices[0])
                                      : nullptr);
    }
    if (selection->noteCount == 0) {
        collapseRange(*selection);
    }
    if (notify) {
        callRequestEffectPanelsRebuild();
        if (!altDown()) {
            deselectAudioGroupOfNote(t, note);
        }
    }
    gSelectionChanged = true;
    return found;
}

// Selecting takes the whole group in, while deselecting removes just this index and leaves the
// rest to the audio group call in deselectNote.
void toggleNoteSelection(uint32_t note) {
    if (!isNotePartSelected(-1, static_cast<int32_t>(note), 0, nullptr)) {
        selectNote(note, nullptr, nullptr, true, true, false, false, false);
    } else {
        deselectNote(note, true);
    }
}

// The parameter collapseRange hides the helper of that name; it asks emptySelection to pull the
// end to the start. Without refresh the transfer source and the panels are left alone, but the
// change is still flagged.
void clearSelection(bool collapseRange, bool refresh, bool clearHandles) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return;
    }
    emptySelection(*selection, t, collapseRange, clearHandles);
    if (refresh) {
        if (callTransferModeActive()) {
            callSetTransferSourceNote(nullptr);
        }
        callRequestEffectPanelsRebuild();
    }
    gSelectionChanged = true;
}

void selectAllNotes(bool filterByKind, bool unpitched) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return;
    }
    emptySelection(*selection, t, true, true);
    gSelectionChanged = true;
    const NoteList& list = gTracks[t].noteLists[0];
    // unpitched alone switches the filter on: (false, false) takes every kind, (true, false)
    // pitched notes, and unpitched = true unpitched notes whatever filterByKind says.
    const bool byKind = filterByKind || unpitched;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (byKind && isNoteUnpitched(list.notes[i]) != unpitched) {
            continue;
        }
        // The selection was just emptied and each index comes once, so the duplicate test, a
        // search per note, can be skipped. Notes that are not selectable are still refused.
        selectNote(i, nullptr, nullptr, false, false, true, false, false);
    }
    sortSelection();
    NoteGroupNode* stored = selectionGroupOfTrack(-1);
    // The track's stored group takes a copy, unless it is the selection node itself.
    if (stored != nullptr && stored != selection) {
        (void)assignNoteGroup(&stored, selection, false, false);
    }
}

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

bool isNotePartSelected(int32_t track, int32_t note, int32_t part, int32_t* position) {
    if (note < 0 || part < 0 || gCurrentSelection == nullptr) {
        return false;
    }
    const NoteGroupNode& selection = *gCurrentSelection;
    const int32_t t = resolveTrack(track);
    // Across tracks the time range decides and the index list is not consulted; position is not
    // written on this path, so callers set it beforehand.
    if (gCrossTrackSelection != 0) {
        // The slack would otherwise let an empty range at 2.0 match a note starting at 1.99995.
        if (selection.startTime == selection.endTime) {
            return false;
        }
        // Once any track is marked, only marked tracks count; with none marked, all do.
        bool anyMarked = false;
        for (int32_t i = 0; i < gTrackCount && !anyMarked; ++i) {
            anyMarked = gTrackSlotByte[i] != 0;
        }
        if (t < 0 || (anyMarked && gTrackSlotByte[t] == 0)) {
            return false;
        }
        const NoteRecord* record = currentNote(t, static_cast<uint32_t>(note));
        // Only the start of the note counts. For a range of 2.0 to 4.0, a note starting at 1.99995
        // is in, one starting at 4.0 is out, and so is one sounding from 1.0 to 3.0.
        return record != nullptr && record->effectiveStart >= selection.startTime - kCrossTrackSlack &&
               record->effectiveStart < selection.endTime;
    }
    // Outside the cross-track mode the indices refer to the current track, so the same index on
    // another track means a different note.
    if (t < 0 || t != gCurrentTrack) {
        return false;
    }
    return isNoteInGroup(&selection, static_cast<uint32_t>(note), -1, position, 1);
}

bool isTrackNoteSelected(int32_t track, int32_t note, int32_t* position) {
    return note >= 0 && isNotePartSelected(track, note, 0, position);
}

bool isCurrentNotePartSelected(int32_t note, int32_t part, int32_t* position) {
    return isNotePartSelected(-1, note, part, position);
}

bool isNoteSelected(int32_t note, int32_t* position) {
    return isNotePartSelected(-1, note, 0, position);
}

// Finds the note by comparing addresses, so partAddress must point at the record inside the
// track's list, not at a copy. A match always gives part 0; both results stay -1 when nothing
// matches.
void findNotePart(int32_t track, const void* partAddress, int32_t* note, int32_t* part) {
    *note = -1;
    *part = -1;
    const int32_t t = resolveTrack(track);
    if (t < 0 || partAddress == nullptr) {
        return;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].partCount > 0 && &list.notes[i] == partAddress) {
            *note = static_cast<int32_t>(i);
            *part = 0;
            return;
        }
    }
}

bool isPartPointerSelected(int32_t track, const void* partAddress, int32_t* position) {
    int32_t note = -1;
    int32_t part = -1;
    findNotePart(track, partAddress, &note, &part);
    return note >= 0 && isNotePartSelected(track, note, part, position);
}
