// Moving, copying and mixing in notes. Copies stand at the end of the
// destination's list until it is sorted again; a copy made from a group keeps
// its audio group structure through a map of new group ids.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/group_moves.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"

namespace {

// Seconds two times may differ and still count as one.
constexpr float kTolerance = 0.001f;
// A copy onto its own range snaps to an edge when it lies this far inside.
constexpr float kSnapMargin = 0.0009f;

// The audio groups of the notes being copied, with the track they come from.
struct GroupMap {
    // Owned here and released with std::free by the destructor, so an early return from a copying
    // function frees it too. Pass the struct by pointer: a second copy of it would free the same
    // entries again.
    AudioGroupMapEntry* entries = nullptr;
    int32_t count = 0;
    int32_t sourceTrack = -1;
    ~GroupMap() { std::free(entries); }
};

// Copies note of source into destination moved by offset seconds; the index
// of the copy, -1 when the destination cannot grow or the body cannot be copied.
int32_t copyNoteInto(int32_t source, uint32_t note, int32_t destination, float offset,
                     bool switchLayersOn, const GroupMap* map) {
    if (note >= gTracks[source].noteLists[0].count) {
        return -1;
    }
    // Copied by value because the list may move when it grows, and source and destination can be
    // the same track.
    NoteRecord copy = gTracks[source].noteLists[0].notes[note];
    NoteBody* body = nullptr;
    // The body is duplicated before the destination is touched, so a failure here leaves both
    // tracks as they were.
    if (copy.body != nullptr &&
        !duplicateNoteBody(copy.body, &body, false, true, true, 0, nullptr, false, -1.0f, -1.0f,
                           true)) {
        return -1;
    }
    if (!reserveNotes(static_cast<uint32_t>(destination), 0, 1)) {
        // The new body belongs to no list yet, so it has to be released here or it would leak.
        deleteNoteBody(body);
        return -1;
    }
    // Looked up again after reserveNotes, which may have moved the notes of this very list.
    const NoteRecord& original = gTracks[source].noteLists[0].notes[note];
    // The pointer taken over from the original is cleared first, so that freeing a half-made
    // notation on failure cannot free the original's. A failed notation copy does not stop the
    // note from being copied.
    copy.notation = nullptr;
    if (!copyNoteNotation(copy, original)) {
        freeNoteNotation(copy);
    }
    copy.body = body;
    // All four times move by the same offset, so lengths stay as they were: a note at 2.0..3.0
    // with offset 3.0 lands at 5.0..6.0.
    copy.start += offset;
    copy.end += offset;
    copy.effectiveStart += offset;
    copy.effectiveEnd += offset;
    copy.flags &= ~(kNoteFlagInUndoBase | kNoteFlagNoPhaseAlign);
    // These links belong to the original record. Kept, they would make two notes point to the same
    // objects.
    copy.scriptObject = nullptr;
    copy.undoLink = nullptr;
    copy.audioGroup = nullptr;
    // With a map the old id stays for now, because addNoteToMappedGroup finds the new group by it.
    // Without a map the copy belongs to no audio group.
    if (map == nullptr || map->entries == nullptr) {
        copy.audioGroupId = 0;
    }
    NoteList& list = gTracks[destination].noteLists[0];
    // The copy is appended, so existing indices stay valid, also when source and destination are
    // one track. The returned index holds until the list is sorted or an earlier note is deleted.
    const uint32_t index = list.count;
    list.notes[index] = copy;
    ++list.count;
    callRetimeNote(list.notes[index], destination, nullptr);
    if (map != nullptr && map->entries != nullptr) {
        addNoteToMappedGroup(destination, index, map->entries, map->count, map->sourceTrack,
                             nullptr, 0);
    }
    const uint16_t type = noteLayerId(list.notes[index]);
    // The layer is added only where the destination lacks it. The result is ignored: the note
    // stays copied even if the layer cannot be added.
    if (isLayerMissing(type, destination)) {
        (void)addLayerOfType(type, false, destination, source, switchLayersOn);
    }
    return static_cast<int32_t>(index);
}

// Removes the copies [from, count) of a failed copy from the destination.
void dropCopies(int32_t destination, uint32_t from) {
    // Relies on the copies still being the tail of the list, so the destination must not be sorted
    // between reading from and calling this.
    std::vector<uint32_t> made;
    for (uint32_t i = from; i < gTracks[destination].noteLists[0].count; ++i) {
        made.push_back(i);
    }
    (void)deleteNotes(destination, made.data(), static_cast<uint32_t>(made.size()), -1);
}

// A null group and an invalid track both give -1, so callers that test for a negative track may
// use the group afterwards without a null check of their own.
int32_t groupTrack(const NoteGroupNode* group) {
    return group != nullptr ? validTrack(noteGroupTrack(group)) : -1;
}

// Moves the notes of a group by shift seconds.
void shiftGroupNotes(const NoteGroupNode* group, int32_t track, float shift) {
    NoteList& list = gTracks[track].noteLists[0];
    // One cache serves the whole loop and is handed from one retiming to the next. Indices past
    // the end of the list are skipped.
    int32_t cache = -1;
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        const uint32_t index = group->noteIndices[k];
        if (index < list.count) {
            list.notes[index].start += shift;
            list.notes[index].end += shift;
            callRetimeNote(list.notes[index], track, &cache);
        }
    }
}

// Shifts the bar lines of index form first..last by shift seconds.
void shiftBarLines(int32_t track, int32_t first, int32_t last, float shift) {
    TrackRecord& record = gTracks[track];
    for (int32_t i = first; i <= last; ++i) {
        // In index form, -1 is the start of bar 0 and i is the end of bar i. A shift of -1..1
        // therefore moves firstBarStart, barEnds[0] and barEnds[1]. The lines may be out of order
        // afterwards, so the caller sorts them.
        if (i < 0) {
            record.firstBarStart += shift;
        } else if (i < record.barCount) {
            record.barEnds[i] += shift;
        }
    }
}

// Reads a line in the same index form. There is no upper check here: index must be below barCount.
float lineTime(const TrackRecord& record, int32_t index) {
    return index < 0 ? record.firstBarStart : record.barEnds[index];
}

// The move on the group's own track.
void moveOnOwnTrack(NoteGroupNode* group, int32_t t, float v, bool withTime) {
    const float start = group->startTime;
    const float end = group->endTime;
    const float a = v - start;
    if (withTime && a != 0.0f) {
        // The range changes places with the stretch it passes over. Moving 4..6 to 9 gives a = 5:
        // the stretch 6..11 goes back by 2 to 4..9 and the range lands at 9..11. Moving it to 1
        // instead sends the stretch 1..4 forward by 2 to 3..6.
        const float otherStart = a > 0.0f ? end : v;
        const float otherEnd = a > 0.0f ? end + a : start;
        const float otherShift = a > 0.0f ? -(end - start) : end - start;
        int32_t first = 0;
        int32_t last = -2;
        int32_t otherFirst = 0;
        int32_t otherLast = -2;
        // Both index ranges are read before any line moves; after the first shift the times would
        // no longer match them.
        const bool own = barLinesInRange(t, start, end, &first, &last) && first <= last;
        const bool other = barLinesInRange(t, otherStart, otherEnd, &otherFirst, &otherLast) &&
                           otherFirst <= otherLast;
        const int32_t lines = own ? last - first + 1 : 0;
        if (lines >= 1) {
            const int32_t to = a > 0.0f ? (other ? otherLast : last) - lines + 2
                                        : (other ? otherFirst : first) + 1;
            callMoveScriptBarNumbers(zelIdOfTrack(t), first + 1, to, lines);
        }
        // Collected while the notes still have their old times; once the moved group has shifted,
        // this range could catch the wrong notes.
        const int32_t key = collectNotesInRange(static_cast<uint16_t>(t), otherStart, otherEnd,
                                                false, false, 0, false, false, false);
        if (own) {
            shiftBarLines(t, first, last, a);
        }
        if (other) {
            shiftBarLines(t, otherFirst, otherLast, otherShift);
        }
        // Sorted once after both shifts, since between them the two blocks of lines can overlap.
        sortBarLines(t, -1, -1);
        NoteGroupNode* temporary = key >= 0 ? findNoteGroup(key) : nullptr;
        if (temporary != nullptr) {
            (void)cutGroupNotesToRange(temporary, true, true, false, true, nullptr, true);
            // Members of the moved group stay where its own move puts them.
            uint32_t kept = 0;
            // Filters the list in place: kept never runs ahead of k, so no index is overwritten
            // before it is read. Without the filter, a note in both groups would be shifted twice.
            for (uint32_t k = 0; k < temporary->noteCount; ++k) {
                const uint32_t index = temporary->noteIndices[k];
                if (std::find(group->noteIndices, group->noteIndices + group->noteCount, index) ==
                    group->noteIndices + group->noteCount) {
                    temporary->noteIndices[kept++] = index;
                }
            }
            temporary->noteCount = kept;
            shiftGroupNotes(temporary, t, otherShift);
            (void)deleteNoteGroup(key);
        }
    }
    // Without withTime this is the whole move: the notes and the group's range shift, while bar
    // lines and other notes stay where they are.
    shiftGroupNotes(group, t, a);
    group->startTime += a;
    group->endTime += a;
}

}  // namespace

// A move on the same track is done in place by moveOnOwnTrack. Everything else copies the notes
// into a new group on the destination; a move then deletes the originals and gives the new group
// the old key. After a move to another track the group passed in has been deleted, so callers must
// go on with the returned key. Failure gives -1.
int32_t moveOrCopyNoteGroup(NoteGroupNode* group, float time, int32_t destinationTrack,
                            bool withTime, bool copy, bool cutCopy) {
    const int32_t u = groupTrack(group);
    if (u < 0 || !std::isfinite(time) || !std::isfinite(group->startTime) ||
        !std::isfinite(group->endTime)) {
        return -1;
    }
    const int32_t destination = destinationTrack < 0 ? u : validTrack(destinationTrack);
    if (destination < 0) {
        return -1;
    }
    // Kept in a local because it is still needed after the group itself has been deleted.
    const auto key = static_cast<int32_t>(group->groupKey);
    // The selection cannot hand its key to a new group on another track.
    if (!copy && destination != u && key == 0) {
        return -1;
    }
    float v = std::max(time, 0.0f);
    if (!copy) {
        // Tested before the cut below, so a move to the same place leaves the notes whole.
        if (v == group->startTime && destination == u) {
            return key;
        }
        (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    } else if (destination == u && v > group->startTime + kSnapMargin &&
               v < group->endTime - kSnapMargin) {
        // The nearer edge wins, and the middle counts as the end: for a range 4..8, a copy to 5
        // goes to 4 and a copy to 6 goes to 8. With time, a target inside would open the gap in
        // the middle of the range being copied.
        v = v >= (group->startTime + group->endTime) / 2.0f ? group->endTime : group->startTime;
    }
    // Saved now for the last steps, where the group may no longer exist.
    const float sourceEnd = group->endTime;
    if (!copy && destination == u) {
        moveOnOwnTrack(group, u, v, withTime);
        (void)extendBarsToTime(group->endTime, static_cast<uint16_t>(u));
        syncFrameCountToBars(static_cast<uint32_t>(u));
        return key;
    }
    NoteGroupNode* added =
        appendNoteGroup(static_cast<int16_t>(destination), group->noteCapacity, false);
    if (added == nullptr) {
        return -1;
    }
    // Measured before any time is inserted; the new range and the undo below both depend on this
    // length.
    const float d = group->endTime - group->startTime;
    if (withTime) {
        // True when the copy goes in at or before the start of its own source. The inserted time
        // then pushes the source later, so the group is handed to the split as well.
        const bool keepInStep = copy && destination == u && v <= group->startTime + kTolerance;
        (void)splitNotesAtTime(v, destination, keepInStep ? group : nullptr, 0, nullptr, nullptr);
        insertTimeAt(static_cast<uint16_t>(destination), v, d);
    }
    // Undoes what a failed copy did so far: the copies, the time, the group.
    const uint32_t firstCopy = gTracks[destination].noteLists[0].count;
    const auto fail = [&]() {
        // The copies go first, while they still stand in the inserted stretch; only then is that
        // stretch removed.
        dropCopies(destination, firstCopy);
        if (withTime) {
            // A negative length takes out the time that ends at the given point: with v = 8 and d
            // = 2, the call with 10 and -2 removes 8..10.
            insertTimeAt(static_cast<uint16_t>(destination), v + d, -d);
        }
        (void)deleteNoteGroup(static_cast<int32_t>(added->groupKey));
        return -1;
    };
    callClearAudioGroupSelection(gCurrentTrack);
    GroupMap map;
    map.sourceTrack = u;
    // Built once for the whole group, so that members sharing an audio group share the new one
    // too.
    map.entries = mapAudioGroupsOfNotes(group, &map.count, destination);
    // Worked out after the time was inserted, so it uses the start the group has by then.
    const float offset = v - group->startTime;
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        const uint32_t member = group->noteIndices[k];
        const int32_t index = copyNoteInto(u, member, destination, offset, true, &map);
        // If joining the group fails, the note already stands in the list, so this case needs the
        // same undo as a failed copy.
        if (index < 0 || !addNoteToGroup(added, static_cast<uint16_t>(destination),
                                         static_cast<uint32_t>(index), false, nullptr)) {
            return fail();
        }
        // Both references are taken after the copy was made, because appending may have moved the
        // list.
        const NoteRecord& source = gTracks[u].noteLists[0].notes[member];
        NoteRecord& made = gTracks[destination].noteLists[0].notes[index];
        made.baseStart = made.start;
        // The base times start at the new place but keep their length: a base of 1.0..1.5 copied
        // to 5.0 becomes 5.0..5.5.
        made.baseEnd = made.start + (source.baseEnd - source.baseStart);
    }
    // Adding members widened the range to them: it is the moved range.
    added->startTime = v;
    added->endTime = v + d;
    added->lowFrequency = group->lowFrequency;
    added->highFrequency = group->highFrequency;
    int32_t first = 0;
    int32_t last = -2;
    const bool lines = withTime && barLinesInRange(u, group->startTime, group->endTime, &first,
                                                   &last) &&
                       first <= last;
    if (lines) {
        TrackRecord& target = gTracks[destination];
        int32_t copied = 0;
        // Lines are appended behind the existing ones, so first..last stay valid even when source
        // and target are one track. The start of bar 0 (-1) is copied as an ordinary line. At
        // kMaxBarsPerTrack the loop ends and the remaining lines are dropped.
        for (int32_t i = first; i <= last && target.barCount < kMaxBarsPerTrack; ++i) {
            target.barEnds[target.barCount++] = lineTime(gTracks[u], i) + offset;
            ++copied;
        }
        if (copied > 0) {
            // Script bars move by the number of lines really added, which can be less than last -
            // first + 1 when the track is full.
            callShiftScriptBarNumbers(zelIdOfTrack(destination),
                                      std::max(barNumberAtTime(destination, v + d), 0), copied);
            sortBarLines(destination, -1, -1);
        }
    }
    // A copy leaves its source notes whole, so it is the new notes that are cut to the range. For
    // a move the source was cut before copying.
    if (copy && cutCopy) {
        (void)cutGroupNotesToRange(added, true, true, false, true, nullptr, true);
    }
    (void)extendBarsToTime(added->endTime, static_cast<uint16_t>(destination));
    // Only a move to another track gets here. Deleting on the source track therefore cannot change
    // the indices held by the new group.
    if (!copy) {
        std::vector<uint32_t> members(group->noteIndices, group->noteIndices + group->noteCount);
        std::sort(members.begin(), members.end());
        // Each note is listed once and in ascending order, whatever the order of the group's
        // members.
        members.erase(std::unique(members.begin(), members.end()), members.end());
        (void)deleteNotes(u, members.data(), static_cast<uint32_t>(members.size()), -1);
        if (withTime) {
            // Index -1 is the bar-0 start: it lay inside the moved range.
            const bool startInside = lines && first < 0;
            if (lines) {
                // Has to come before the time is taken out, since first..last describe the lines
                // as they stand now.
                removeBarLinesOfTrack(u, first, last);
            }
            // Closes the gap the range leaves: for 4..6 with d = 2, what followed 6 moves back to
            // 4.
            insertTimeAt(static_cast<uint16_t>(u), group->endTime, -d);
            if (startInside && gTracks[u].firstBarStart < 0.0f) {
                gTracks[u].firstBarStart = 0.0f;
            }
        }
        (void)deleteNoteGroup(key);
        // The key is handed over only after the old group is gone, so two groups never share it,
        // and a caller's stored key then finds the moved notes.
        added->groupKey = static_cast<uint32_t>(key);
    }
    (void)extendBarsToTime(sourceEnd, static_cast<uint16_t>(u));
    syncFrameCountToBars(static_cast<uint32_t>(u));
    if (destination != u) {
        syncFrameCountToBars(static_cast<uint32_t>(destination));
    }
    return copy ? static_cast<int32_t>(added->groupKey) : key;
}

int32_t moveNoteGroupTo(int32_t key, float time, int32_t destinationTrack, bool withTime,
                        bool copy, bool cutCopy) {
    NoteGroupNode* group = key >= 0 ? findNoteGroup(key) : nullptr;
    if (group == nullptr) {
        return -1;
    }
    return moveOrCopyNoteGroup(group, time, destinationTrack, withTime, copy, cutCopy);
}

int32_t moveTimeRangeTo(int32_t key, float time, int32_t destinationTrack, bool copy) {
    NoteGroupNode* group = key >= 0 ? findNoteGroup(key) : nullptr;
    const int32_t t = groupTrack(group);
    // A bad destination is refused before the temporary group is made, so there is nothing to
    // clean up.
    if (t < 0 || (destinationTrack >= 0 && validTrack(destinationTrack) < 0)) {
        return -1;
    }
    const int32_t temporary = collectNotesInRange(static_cast<uint16_t>(t), group->startTime,
                                                  group->endTime, false, false, 0, false, false,
                                                  false);
    if (temporary < 0) {
        return -1;
    }
    // The notes of the range move with time and bar lines, and copies are cut to the range.
    const int32_t moved = moveOrCopyNoteGroup(findNoteGroup(temporary), time, destinationTrack,
                                              true, copy, true);
    // On failure the temporary group still exists. For a copy it was only the source, and the
    // returned key is that of the new group.
    if (moved < 0 || copy) {
        (void)deleteNoteGroup(temporary);
        return moved;
    }
    // The given group follows the moved range; it holds it from now on.
    if (const NoteGroupNode* result = findNoteGroup(moved); result != nullptr) {
        // After a move, moved equals temporary, because the moved group keeps its key. Range and
        // track are carried over to the caller's group before that group is deleted.
        group->startTime = result->startTime;
        group->endTime = result->endTime;
        group->trackIndex = result->trackIndex;
        group->zelId = result->zelId;
    }
    (void)deleteNoteGroup(moved);
    return key;
}

bool moveBarsTo(uint16_t track, uint32_t first, uint32_t last, uint32_t destinationBar,
                int32_t destinationTrack, bool copy) {
    const int32_t t = validTrack(track);
    if (t < 0 || first > last || last >= static_cast<uint32_t>(kMaxBarsPerTrack) ||
        destinationBar >= static_cast<uint32_t>(kMaxBarsPerTrack)) {
        return false;
    }
    float start = 0.0f;
    float end = 0.0f;
    if (!barRangeSpanTimes(t, static_cast<int32_t>(first), static_cast<int32_t>(last), &start,
                           &end, 0.0f, false)) {
        return false;
    }
    // Length of the first moved bar, read before any bars are added; it is the length given to
    // bars the destination still lacks.
    const float length = barEndTime(static_cast<int32_t>(first), t) -
                         barStartTime(static_cast<int32_t>(first), t);
    const int32_t destination = destinationTrack < 0 ? t : validTrack(destinationTrack);
    if (destination < 0) {
        return false;
    }
    const auto span = static_cast<int32_t>(last - first);
    // A copy, or a move to another track, only needs the bars before the target, since its own
    // time is inserted there. A move on the same track needs the whole target block: bars 2..3
    // going to bar 6 need 6 + 1 + 1 = 8 bars.
    const int32_t needed = copy || destination != t ? static_cast<int32_t>(destinationBar)
                                                    : static_cast<int32_t>(destinationBar) + span + 1;
    if (needed > kMaxBarsPerTrack) {
        return false;
    }
    if (gTracks[destination].barCount < needed &&
        !setBarCount(static_cast<uint32_t>(destination), static_cast<uint32_t>(needed), length)) {
        return false;
    }
    float to = barLineTime(destination, static_cast<float>(destinationBar));
    if (!copy && destinationBar > first &&
        static_cast<int32_t>(destinationBar) < gTracks[destination].barCount) {
        to = barEndTime(static_cast<int32_t>(destinationBar) + span, destination) - (end - start);
    }
    const int32_t temporary = collectNotesInRange(static_cast<uint16_t>(t), start, end, false,
                                                  false, 0, false, false, false);
    if (temporary < 0) {
        return false;
    }
    const int32_t result =
        moveOrCopyNoteGroup(findNoteGroup(temporary), to, destination, true, copy, true);
    // A copy yields a second group, which is dropped here. For a move the result is the temporary
    // group itself, which must be deleted only once.
    if (result >= 0 && result != temporary) {
        (void)deleteNoteGroup(result);
    }
    (void)deleteNoteGroup(temporary);
    return result >= 0;
}

// Returns the note's index after the move or copy, or -1. The time given is where the note's start
// lands.
int32_t moveNoteTo(uint16_t track, int32_t note, float time, int32_t destinationTrack, bool copy) {
    const int32_t t = validTrack(track);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count ||
        !std::isfinite(time)) {
        return -1;
    }
    const int32_t destination = destinationTrack < 0 ? t : validTrack(destinationTrack);
    if (destination < 0) {
        return -1;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    const float offset = time - record.start;
    // Moved in place, so the index stays the same; the list is not sorted here, even if the note
    // now belongs elsewhere in time order.
    if (destination == t && !copy) {
        record.start += offset;
        record.end += offset;
        callRetimeNote(record, t, nullptr);
        (void)extendBarsToTime(record.effectiveEnd, static_cast<uint16_t>(t));
        return note;
    }
    // No map is passed, so the copy leaves its audio group.
    int32_t index = copyNoteInto(t, static_cast<uint32_t>(note), destination, offset, true, nullptr);
    if (index < 0) {
        return -1;
    }
    (void)extendBarsToTime(gTracks[destination].noteLists[0].notes[index].effectiveEnd,
                           static_cast<uint16_t>(destination));
    if (!copy) {
        // The original goes only once the copy exists; a failed copy returns earlier and leaves
        // the note where it was.
        deleteNote(static_cast<uint32_t>(note), t, -1, false, true);
        if (destination == t && index > note) {
            --index;
        }
    }
    syncFrameCountToBars(static_cast<uint32_t>(t));
    syncFrameCountToBars(static_cast<uint32_t>(destination));
    return index;
}

// Lays copies of the source's notes over the destination without inserting time or bar lines, so
// the notes already there stay. Returns the key of a new group holding the copies, or -1 with the
// copies and that group removed again.
int32_t mixInNoteGroup(int32_t sourceKey, uint16_t destinationTrack, float start, float end,
                       bool switchLayersOn) {
    NoteGroupNode* source = sourceKey >= 0 ? findNoteGroup(sourceKey) : nullptr;
    const int32_t u = groupTrack(source);
    const int32_t destination = validTrack(destinationTrack);
    if (u < 0 || destination < 0 || !std::isfinite(start) || !std::isfinite(end)) {
        return -1;
    }
    NoteGroupNode* added = appendNoteGroup(static_cast<int16_t>(destination),
                                           source->noteCount + kNoteGroupGrowth, false);
    if (added == nullptr) {
        return -1;
    }
    const auto key = static_cast<int32_t>(added->groupKey);
    const uint32_t firstCopy = gTracks[destination].noteLists[0].count;
    GroupMap map;
    map.sourceTrack = u;
    map.entries = mapAudioGroupsOfNotes(source, &map.count, destination);
    const float offset = start - source->startTime;
    for (uint32_t k = 0; k < source->noteCount; ++k) {
        const int32_t index =
            copyNoteInto(u, source->noteIndices[k], destination, offset, switchLayersOn, &map);
        if (index < 0 || !addNoteToGroup(added, static_cast<uint16_t>(destination),
                                         static_cast<uint32_t>(index), false, nullptr)) {
            // Notes first, then their group. No time was inserted, so nothing else has to be
            // undone.
            dropCopies(destination, firstCopy);
            (void)deleteNoteGroup(key);
            return -1;
        }
    }
    added->startTime = start;
    // The range first gets the source's own length, is cut to it, and is then stretched to end. A
    // source of 2 s mixed in at 10..13 is cut as 10..12, and its end then goes to 13.
    added->endTime = start + (source->endTime - source->startTime);
    added->lowFrequency = source->lowFrequency;
    added->highFrequency = source->highFrequency;
    (void)cutGroupNotesToRange(added, true, true, false, true, nullptr, true);
    (void)stretchNoteGroupEnd(key, end, false, true, false, true);
    return key;
}

int32_t mixInToTimeRange(int32_t sourceKey, int32_t destinationKey) {
    const NoteGroupNode* destination = destinationKey >= 0 ? findNoteGroup(destinationKey) : nullptr;
    const int32_t t = groupTrack(destination);
    if (t < 0) {
        return -1;
    }
    // The source takes on the length of the destination range, since both its start and its end
    // are passed on.
    return mixInNoteGroup(sourceKey, static_cast<uint16_t>(t), destination->startTime,
                          destination->endTime, true);
}

int32_t mixInToBars(int32_t sourceKey, uint16_t track, uint32_t first, uint32_t last) {
    float start = 0.0f;
    float end = 0.0f;
    if (validTrack(track) < 0 || first > last ||
        !barRangeSpanTimes(track, static_cast<int32_t>(first), static_cast<int32_t>(last), &start,
                           &end, 0.0f, false)) {
        return -1;
    }
    return mixInNoteGroup(sourceKey, track, start, end, true);
}

int32_t copyNoteToTrack(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                        float time) {
    const int32_t source = validTrack(sourceTrack);
    const int32_t destination = validTrack(destinationTrack);
    if (source < 0 || destination < 0 || note >= gTracks[source].noteLists[0].count ||
        !std::isfinite(time)) {
        return -1;
    }
    // Measured from the note's start, not its effective start, so it is the start that lands on
    // time.
    const float offset = time - gTracks[source].noteLists[0].notes[note].start;
    const int32_t index = copyNoteInto(source, note, destination, offset, true, nullptr);
    // Bars are extended before the frame count is matched to them; in the other order the new bars
    // would be left out.
    if (index >= 0) {
        (void)extendBarsToTime(gTracks[destination].noteLists[0].notes[index].effectiveEnd,
                               destinationTrack);
        syncFrameCountToBars(static_cast<uint32_t>(destination));
    }
    return index;
}

int32_t mixInNoteToTimeRange(uint16_t sourceTrack, uint32_t note, int32_t destinationKey) {
    const NoteGroupNode* destination = destinationKey >= 0 ? findNoteGroup(destinationKey) : nullptr;
    const int32_t t = groupTrack(destination);
    if (t < 0) {
        return -1;
    }
    // Only the start of the range is used: the note keeps its length and may reach past the end.
    return copyNoteToTrack(sourceTrack, note, static_cast<uint16_t>(t), destination->startTime);
}

int32_t mixInNoteToBar(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                       uint32_t bar) {
    float start = 0.0f;
    float end = 0.0f;
    if (validTrack(destinationTrack) < 0 || bar >= static_cast<uint32_t>(kMaxBarsPerTrack) ||
        !barSpanTimes(destinationTrack, static_cast<int32_t>(bar), &start, &end, 0.0f)) {
        return -1;
    }
    // The span's end is not used, so the note is not fitted to the bar.
    return copyNoteToTrack(sourceTrack, note, destinationTrack, start);
}

int32_t mixInNoteToBars(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                        uint32_t first, uint32_t last) {
    const int32_t destination = validTrack(destinationTrack);
    if (destination < 0 || validTrack(sourceTrack) < 0 || first > last ||
        last + 1 >= static_cast<uint32_t>(kMaxBarsPerTrack)) {
        return -1;
    }
    // Missing bars are added first, because the loop needs a line time for each bar up to last.
    if (gTracks[destination].barCount < static_cast<int32_t>(last + 1) &&
        !setBarCount(static_cast<uint32_t>(destination), last + 1, 0.0f)) {
        return -1;
    }
    NoteGroupNode* added =
        appendNoteGroup(static_cast<int16_t>(destination), last - first + kNoteGroupGrowth, false);
    if (added == nullptr) {
        return -1;
    }
    int32_t firstCopy = -1;
    int32_t lastCopy = -1;
    for (uint32_t bar = first; bar <= last; ++bar) {
        // Read anew on each pass, since a copy made before may have extended the bars.
        const float at = barLineTime(destination, static_cast<float>(bar));
        const int32_t index = copyNoteToTrack(sourceTrack, note, destinationTrack, at);
        if (index < 0) {
            // A failure ends the loop but keeps the copies already made; -1 is returned only if
            // there are none.
            break;
        }
        (void)addNoteToGroup(added, destinationTrack, static_cast<uint32_t>(index), false, nullptr);
        firstCopy = firstCopy < 0 ? index : firstCopy;
        lastCopy = index;
    }
    if (firstCopy < 0) {
        (void)deleteNoteGroup(static_cast<int32_t>(added->groupKey));
        return -1;
    }
    const NoteList& list = gTracks[destination].noteLists[0];
    // Copies are made in bar order, so the first and the last bound the range. A 1 s note copied
    // to bars starting at 4, 6 and 8 gives 4..9 when its effective times equal its start and end.
    added->startTime = list.notes[firstCopy].effectiveStart;
    added->endTime = list.notes[lastCopy].effectiveEnd;
    return static_cast<int32_t>(added->groupKey);
}
