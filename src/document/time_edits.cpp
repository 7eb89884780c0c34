// Time edits: inserting and removing time, the group, range and bar forms of
// it, deleting the notes of a range, and stretching a group's range.
// Bar lines in index form: -1 is firstBarStart, i the end of bar i.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/note_time_index.h"
#include "document/time_edits.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

namespace {

// Seconds two times may differ and still count as one.
constexpr float kTolerance = 0.001f;
// Effect type "Fit To Bars": its notes keep their length when stretched.
constexpr uint16_t kFitToBarsType = 32;

// The group of a key with a valid track and a usable range; nullptr else.
NoteGroupNode* editableGroup(int32_t key, int32_t* track) {
    if (key < 0) {
        return nullptr;
    }
    NoteGroupNode* group = findNoteGroup(key);
    if (group == nullptr) {
        return nullptr;
    }
    // Infinite or NaN edges are turned away here, so the edits below can compare and scale group
    // times without testing them again. The track is written only on success; on failure callers
    // keep their own -1.
    const int32_t t = validTrack(noteGroupTrack(group));
    if (t < 0 || !std::isfinite(group->startTime) || !std::isfinite(group->endTime)) {
        return nullptr;
    }
    *track = t;
    return group;
}

// A group whose range is set and not empty (stretches need one).
bool hasRange(const NoteGroupNode* group) {
    // The strict comparison also keeps the stretch factors defined, as both stretches divide by
    // endTime - startTime.
    return group->startTime >= 0.0f && group->endTime > group->startTime;
}

// Key of a temporary group of the notes overlapping [start, end);
// noFilter takes every note, else the active, layer-visible ones.
int32_t rangeGroup(int32_t track, float start, float end, bool noFilter) {
    return collectNotesInRange(static_cast<uint16_t>(track), start, end, false, false, 0, false,
                               false, noFilter);
}

float framePeriodOf(int32_t track) { return static_cast<float>(gTracks[track].framePeriod); }

// Every bar line of the track in order: firstBarStart, then the bar ends.
std::vector<float> barLines(const TrackRecord& record) {
    std::vector<float> lines;
    // Entry k of the result is bar line k - 1 in index form: with firstBarStart 0 and bar ends 2
    // and 4 the list is 0, 2, 4, and entry 1 is the end of bar 0.
    lines.reserve(static_cast<size_t>(record.barCount) + 1);
    lines.push_back(record.firstBarStart);
    lines.insert(lines.end(), record.barEnds, record.barEnds + record.barCount);
    return lines;
}

void setBarLines(TrackRecord& record, const std::vector<float>& lines) {
    // The inverse of barLines. The list must hold at least one line, be in ascending order and
    // have at most kMaxBarsPerTrack + 1 entries; nothing is checked here.
    record.firstBarStart = lines.front();
    record.barCount = static_cast<int32_t>(lines.size()) - 1;
    std::copy(lines.begin() + 1, lines.end(), record.barEnds);
}

}  // namespace

void removeBarLinesOfTrack(int32_t track, int32_t first, int32_t last) {
    TrackRecord& record = gTracks[track];
    if (first > last || last < 0) {
        return;
    }
    // The script numbers are shifted by the range as it was passed in, before it is clamped to the
    // bar ends that exist. For first 2 and last 3 the shift starts at number 3 and is -2.
    callShiftScriptBarNumbers(zelIdOfTrack(track), first + 1, -(last - first + 1));
    // Line -1 is firstBarStart, which has no slot in barEnds, so the clamp to 0 leaves it in
    // place.
    const int32_t from = std::max(first, 0);
    const int32_t to = std::min(last, record.barCount - 1);
    if (from > to) {
        return;
    }
    // Closes the hole by copying to the left, which std::copy allows for overlapping ranges.
    // Removing 2..3 of six bar ends moves entries 4 and 5 to 2 and 3, and the count drops to 4.
    std::copy(record.barEnds + to + 1, record.barEnds + record.barCount, record.barEnds + from);
    record.barCount -= to - from + 1;
}

namespace {

bool onlyMoves(const NoteRecord& note) {
    const NoteBody* body = note.body;
    // A note without a body has nothing that would keep its length, so it is resized like any
    // other; stretchMember skips only the body copy for it.
    if (body == nullptr) {
        return false;
    }
    if ((body->flagsNow() & kBodyFlagExpanded) != 0) {
        return true;
    }
    return bodyHasEffectType(body, kFitToBarsType);
}

// One member stretched (or moved) to [newStart, newEnd]; its phases aligned
// with the notes it joins when its body was stretched.
void stretchMember(int32_t track, uint32_t index, float newStart, float newEnd, float factor,
                   bool moveOnly, const NoteGroupNode* group, bool searchWholeTrack,
                   bool followChain, NoteTimeIndex* times) {
    // Has to come before the first write below, while the note still has its old times and body.
    callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(track), index);
    NoteRecord& note = gTracks[track].noteLists[0].notes[index];
    NoteBody* copy = nullptr;
    // The copy keeps the body as it was before the stretch, and the phase alignment compares
    // against it. If copying fails the stretch still goes ahead, with a null copy.
    if (!moveOnly && note.body != nullptr &&
        !duplicateNoteBody(note.body, &copy, false, false, true, 0, nullptr, false, -1.0f, -1.0f,
                           true)) {
        copy = nullptr;
    }
    // Nominal and effective times are set to the same values, so searches made for later members
    // already find this note at its new place. retimeMembers goes over the notes again once the
    // whole group has moved.
    note.start = note.effectiveStart = newStart;
    note.end = note.effectiveEnd = newEnd;
    if (times != nullptr) {
        // The index holds effective times, so it must be told after they are written and before
        // alignNotePhases searches it.
        times->noteMoved(index);
    }
    // Phases are aligned only when the body timing was really stretched, which a result of 0
    // reports. A moved note skips both steps.
    if (!moveOnly && stretchBodyTiming(note, copy, factor, track) == 0) {
        alignNotePhases(index, false, copy, followChain, track, searchWholeTrack, group, -1, times);
    }
    deleteNoteBody(copy);
}

// Members in effective-start order whose start lies in [from, to).
std::vector<uint32_t> takingPart(const NoteGroupNode* group, int32_t track, float from, float to) {
    // The indices are gathered before anything moves, so a stretch loop can change start times
    // without taking a note twice or losing one.
    std::vector<uint32_t> members;
    uint32_t* order = noteGroupStartOrder(group);
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        // Without an order array the group's own order is used. Indices past the end of the note
        // list are skipped.
        const uint32_t index = group->noteIndices[order != nullptr ? order[k] : k];
        if (index < list.count && list.notes[index].start >= from && list.notes[index].start < to) {
            members.push_back(index);
        }
    }
    // The order array belongs to this function once returned, and free accepts the null case as
    // well.
    std::free(order);
    return members;
}

// An index of effective times for the whole-track searches of many members;
// a few members search the list itself.
std::unique_ptr<NoteTimeIndex> timesForSearch(int32_t track, const NoteGroupNode* group,
                                              size_t members, bool searchWholeTrack) {
    constexpr size_t kIndexedMembers = 16;
    // With 15 members the list is searched directly, with 16 the index is built. A null result
    // tells stretchMember and alignNotePhases that there is no index.
    if (!searchWholeTrack || members < kIndexedMembers) {
        return nullptr;
    }
    return std::make_unique<NoteTimeIndex>(track, group);
}

void retimeMembers(const NoteGroupNode* group, int32_t track, float from, float to) {
    // One cache value, starting at -1, is carried through all calls of the pass.
    int32_t cache = -1;
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        const uint32_t index = group->noteIndices[k];
        if (index < list.count && list.notes[index].start >= from && list.notes[index].start < to) {
            callRetimeNote(list.notes[index], track, &cache);
        }
    }
}

// The range of bars first..last (bars added up to last + 1); the bar count
// before in *before.
bool barsRange(uint16_t track, uint32_t first, uint32_t last, float* start, float* end,
               int32_t* before) {
    const int32_t t = validTrack(track);
    // Bounding last by kMaxBarsPerTrack also makes the casts to int32_t below lossless.
    if (t < 0 || first > last || last >= static_cast<uint32_t>(kMaxBarsPerTrack)) {
        return false;
    }
    *before = gTracks[t].barCount;
    // The bar count has to be read before this call, because the call may add bars; insertBars
    // uses the difference to take them away again.
    return barRangeSpanTimes(t, static_cast<int32_t>(first), static_cast<int32_t>(last), start,
                             end, 0.0f, false);
}

// Runs edit on a temporary group of the notes of [start, end) and deletes it.
template <typename Edit>
bool onRangeGroup(int32_t track, float start, float end, bool noFilter, Edit edit) {
    // If no group can be made, edit doesn't run and the result is false. Otherwise the temporary
    // group is deleted whether edit succeeds or not, so edit must not keep its key.
    const int32_t key = rangeGroup(track, start, end, noFilter);
    if (key < 0) {
        return false;
    }
    const bool done = edit(key);
    (void)deleteNoteGroup(key);
    return done;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inserting and removing time
// ---------------------------------------------------------------------------

void insertTimeAt(uint16_t track, float time, float amount) {
    const int32_t t = validTrack(track);
    // A positive amount opens a gap at time. A negative one removes the span that ends at time:
    // time 4 with amount -2 removes 2 to 4.
    if (t < 0 || !std::isfinite(time) || !std::isfinite(amount) || amount == 0.0f) {
        return;
    }
    TrackRecord& record = gTracks[t];
    // Bar lines and group edges lying within the tolerance before time count as being at it and
    // move along.
    const float m = time - kTolerance;
    const float spanStart = time + amount;   // removal: the start of the removed span
    // A line or group edge of a removal: inside the span it goes to the span's
    // start, after it back by the span's length; none ends before it starts.
    const auto removed = [&](float x) {
        // With time 4 and amount -2, a line at 5 goes to 3, a line at 3 would go to 1 but is held
        // at 2, and a line at 1 stays.
        return x >= spanStart - kTolerance ? std::max(x + amount, spanStart) : x;
    };
    if (amount > 0.0f) {
        for (int32_t i = 0; i < record.barCount; ++i) {
            if (record.barEnds[i] >= m) {
                record.barEnds[i] += amount;
            }
        }
        // When time lies at or before the first bar, firstBarStart stays and a new bar 0 takes up
        // the inserted time. Inserting 1 at 0 with first start 0 and ends 2, 4 moves the ends to
        // 3, 5 and then gives 1, 3, 5. With the bar table full no bar is added, and bar 0 grows
        // instead.
        if (record.firstBarStart >= m && record.barCount < kMaxBarsPerTrack) {
            // Copies from the back because the ranges overlap to the right; a forward copy would
            // overwrite ends not yet moved. The count check above keeps the last write inside the
            // limit.
            std::copy_backward(record.barEnds, record.barEnds + record.barCount,
                               record.barEnds + record.barCount + 1);
            ++record.barCount;
            record.barEnds[0] = record.firstBarStart + amount;
            callShiftScriptBarNumbers(zelIdOfTrack(t), 0, 1);
        }
    } else {
        // No bar is dropped here: lines inside the span all land on its start and leave bars of no
        // length. deleteNoteGroupNotes therefore removes such lines before it calls this.
        record.firstBarStart = removed(record.firstBarStart);
        for (int32_t i = 0; i < record.barCount; ++i) {
            record.barEnds[i] = removed(record.barEnds[i]);
        }
    }
    NoteList& list = record.noteLists[0];
    const auto trackPeriod = static_cast<float>(record.framePeriod);
    int32_t cache = -1;
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        const float h = note.body != nullptr ? note.body->framePeriod : trackPeriod;
        // A note belongs to the part after time if it starts no more than half a frame and the
        // tolerance before it. With a period of 1/64 that is about 0.0088 s, so for time 4 a note
        // at 3.992 moves and one at 3.990 stays. Notes that start earlier are neither moved nor
        // split, even when they reach past time or lie in a removed span.
        if (note.effectiveStart >= time - (h / 2.0f + kTolerance)) {
            note.start += amount;
            note.end += amount;
            callRetimeNote(note, t, &cache);
        }
    }
    for (NoteGroupNode* group = gCurrentSelection; group != nullptr; group = group->next) {
        if (noteGroupTrack(group) != t) {
            continue;
        }
        // The two edges are tested separately, so a group across the point grows: 2 to 6 becomes 2
        // to 7 when 1 is inserted at 4. A group that ends exactly at time grows too, which
        // stretchNoteGroupEnd relies on.
        if (amount > 0.0f) {
            if (group->startTime >= m) {
                group->startTime += amount;
            }
            if (group->endTime >= m) {
                group->endTime += amount;
            }
        } else {
            group->startTime = removed(group->startTime);
            group->endTime = removed(group->endTime);
        }
    }
}

int32_t insertTimeForGroup(int32_t key, bool insert, bool copyBars) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    // Without insert the function only cuts the notes and returns a new group with the same range
    // and frequencies, so an empty range is accepted there.
    if (group == nullptr || (insert && !hasRange(group))) {
        return -1;
    }
    (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    NoteGroupNode* added = appendNoteGroup(static_cast<int16_t>(t), insert ? 1 : kNoteGroupGrowth,
                                           false);
    if (added == nullptr) {
        return -1;
    }
    added->startTime = group->startTime;
    added->endTime = group->endTime;
    added->lowFrequency = group->lowFrequency;
    added->highFrequency = group->highFrequency;
    if (!insert) {
        return static_cast<int32_t>(added->groupKey);
    }
    // Start and length are taken now, because insertTimeAt moves the edges of this group along
    // with the notes.
    const float start = group->startTime;
    const float d = group->endTime - start;
    insertTimeAt(static_cast<uint16_t>(t), start, d);
    // The new group was given the same range and may have been shifted as well, so it is set back
    // onto the gap.
    added->startTime = start;
    added->endTime = start + d;
    if (copyBars) {
        TrackRecord& record = gTracks[t];
        std::vector<float> lines = barLines(record);
        std::vector<float> copies;
        for (float line : lines) {
            const bool inside = line > group->startTime - kTolerance &&
                                line < group->endTime - kTolerance;
            const float copy = line - d;
            // Skips a copy where a line already stands, as happens when insertTimeAt itself made a
            // new first bar for the gap.
            const bool taken = std::any_of(lines.begin(), lines.end(), [&](float other) {
                return std::fabs(other - copy) < kTolerance;
            });
            // The limit counts lines, not bars: up to kMaxBarsPerTrack + 1 lines may result, one
            // more than the bars they bound.
            if (inside && !taken && lines.size() + copies.size() <= kMaxBarsPerTrack) {
                copies.push_back(copy);
            }
        }
        if (!copies.empty()) {
            // Must be found before the copies are merged in. The copies ascend like the lines, so
            // the first is the lowest. For 0, 4, 6, 8 and a copy at 2 the position is 1,
            // firstIndex is 0, and script numbers shift from 1.
            const auto at = std::lower_bound(lines.begin(), lines.end(), copies.front());
            const auto firstIndex = static_cast<int32_t>(at - lines.begin()) - 1;
            lines.insert(lines.end(), copies.begin(), copies.end());
            std::sort(lines.begin(), lines.end());
            setBarLines(record, lines);
            callShiftScriptBarNumbers(zelIdOfTrack(t), firstIndex + 1,
                                      static_cast<int32_t>(copies.size()));
        }
    }
    syncFrameCountToBars(static_cast<uint32_t>(t));
    return static_cast<int32_t>(added->groupKey);
}

int32_t insertTimeAtNoteGroup(int32_t key, bool copyBars) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr) {
        return -1;
    }
    // The temporary group is gone after this call, but the returned key names the separate group
    // that covers the inserted time.
    int32_t result = -1;
    (void)onRangeGroup(t, group->startTime, group->endTime, false, [&](int32_t temporary) {
        result = insertTimeForGroup(temporary, true, copyBars);
        return result >= 0;
    });
    return result;
}

bool insertBars(uint16_t track, uint32_t first, uint32_t last) {
    float start = 0.0f;
    float end = 0.0f;
    int32_t before = 0;
    if (!barsRange(track, first, last, &start, &end, &before)) {
        return false;
    }
    const int32_t t = track;
    // Bars that barsRange had to create just to give the range a length. With 4 bars and a request
    // for 4..5, that is 2.
    const int32_t added = std::max(gTracks[t].barCount - before, 0);
    int32_t result = -1;
    (void)onRangeGroup(t, start, end, false, [&](int32_t temporary) {
        result = insertTimeForGroup(temporary, true, true);
        return result >= 0;
    });
    // Takes as many bars off the end as were created, also when the insertion failed. In the
    // example the track goes from 4 to 6 bars, the copies make 8, and 6 remain.
    if (added > 0) {
        TrackRecord& record = gTracks[t];
        record.barCount = std::max(record.barCount - added, 0);
        callShiftScriptBarNumbers(zelIdOfTrack(t), record.barCount, -added);
        syncFrameCountToBars(static_cast<uint32_t>(t));
    }
    // Callers get only success or failure, so the group over the new time is not kept.
    if (result >= 0) {
        (void)deleteNoteGroup(result);
    }
    return result >= 0;
}

// ---------------------------------------------------------------------------
// Deleting notes and time
// ---------------------------------------------------------------------------

bool deleteNoteGroupNotes(int32_t key, bool closeGap, bool cut) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr) {
        return false;
    }
    if (cut) {
        (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    }
    if (group->noteCount > 0) {
        // Ascending, each once: the deletion then corrects every holder once.
        std::vector<uint32_t> members(group->noteIndices, group->noteIndices + group->noteCount);
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        (void)deleteNotes(t, members.data(), static_cast<uint32_t>(members.size()), -1);
        // The group stays alive but empty; its range is still needed for closing the gap.
        group->noteCount = 0;
    }
    const float start = group->startTime;
    const float end = group->endTime;
    // A range no longer than the tolerance is treated as having no gap to close.
    if (closeGap && start >= 0.0f && end > start + kTolerance) {
        int32_t first = 0;
        // With first 0 and last -2 the range reads as empty until barLinesInRange fills it in.
        int32_t last = -2;
        if (barLinesInRange(t, start, end, &first, &last) && first <= last) {
            removeBarLinesOfTrack(t, first, last);
        }
        // The negative amount removes the span that ends at the given time: for 2 to 4 the call is
        // insertTimeAt(4, -2), and what follows moves back by 2.
        insertTimeAt(static_cast<uint16_t>(t), end, start - end);
        syncFrameCountToBars(static_cast<uint32_t>(t));
    }
    return true;
}

bool deleteBarNotes(uint16_t track, uint32_t first, uint32_t last) {
    float start = 0.0f;
    float end = 0.0f;
    int32_t before = 0;
    if (!barsRange(track, first, last, &start, &end, &before)) {
        return false;
    }
    return onRangeGroup(track, start, end, false, [&](int32_t temporary) {
        return deleteNoteGroupNotes(temporary, true, true);
    });
}

bool deleteNotesInGroupRange(int32_t key, bool withUndo) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr) {
        return false;
    }
    return onRangeGroup(t, group->startTime, group->endTime, false, [&](int32_t temporary) {
        // The undo point is saved once the temporary group shows which notes are affected, and
        // before any of them is cut or deleted.
        if (withUndo) {
            NoteIndexSet set{};
            callCaptureSelection(&set, findNoteGroup(temporary));
            (void)saveUndoPoint(&set, false, t, false, false);
        }
        return deleteNoteGroupNotes(temporary, true, true);
    });
}

// ---------------------------------------------------------------------------
// Stretching
// ---------------------------------------------------------------------------

bool stretchNoteGroupStart(int32_t key, float newStart, bool withBars, bool cutFirst) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr || !hasRange(group) || !std::isfinite(newStart)) {
        return false;
    }
    const float period = framePeriodOf(t);
    const float start = group->startTime;
    const float end = group->endTime;
    // The end stays fixed and the start may come no closer than about one frame: with end 4 and a
    // period of 1/64 the latest start is 3.985375. The lower limit is time 0.
    float l = std::min(end - period + kTolerance, std::max(newStart, 0.0f));
    if (l < 0.0f || l == start) {
        return true;
    }
    if (withBars && l < start) {
        const TrackRecord& record = gTracks[t];
        float before = -1.0f;
        for (float line : barLines(record)) {
            if (line < start - kTolerance) {
                before = std::max(before, line);
            }
        }
        l = std::max(l, before >= 0.0f ? before + period - kTolerance : 0.0f);
    }
    if (cutFirst) {
        (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    }
    // Distances are measured back from the fixed end. Moving the start of 2 to 4 to 1 gives 1.5,
    // so a note from 3 to 3.5 becomes 2.5 to 3.25, or 2.5 to 3 if it only moves.
    const float factor = (end - l) / (end - start);
    const NoteList& list = gTracks[t].noteLists[0];
    // Both limits sit one tolerance early, so a note at the range's start takes part and one at
    // its end is left to what follows.
    const std::vector<uint32_t> members = takingPart(group, t, start - kTolerance, end - kTolerance);
    const auto times = timesForSearch(t, group, members.size(), true);
    for (uint32_t index : members) {
        const NoteRecord& note = list.notes[index];
        const bool moveOnly = onlyMoves(note);
        const float s = end - (end - note.start) * factor;
        const float e = moveOnly ? s + (note.end - note.start) : end - (end - note.end) * factor;
        stretchMember(t, index, s, e, factor, moveOnly, group, true, true, times.get());
    }
    retimeMembers(group, t, start - kTolerance, end - kTolerance);
    if (withBars) {
        TrackRecord& record = gTracks[t];
        const auto scaled = [&](float x) { return end - (end - x) * factor; };
        if (record.firstBarStart > start - kTolerance && record.firstBarStart < end - kTolerance) {
            record.firstBarStart = scaled(record.firstBarStart);
        }
        // The loop ends at the first bar end at or past the group's end, so it depends on barEnds
        // being in ascending order. The line at the end itself stays where it is.
        for (int32_t i = 0; i < record.barCount && record.barEnds[i] <= end - kTolerance; ++i) {
            if (record.barEnds[i] > start - kTolerance) {
                record.barEnds[i] = scaled(record.barEnds[i]);
            }
        }
    }
    group->startTime = l;
    return true;
}

bool stretchNoteGroupEnd(int32_t key, float newEnd, bool withTime, bool searchWholeTrack,
                         bool followChain, bool cutFirst) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr || !hasRange(group) || !std::isfinite(newEnd)) {
        return false;
    }
    const float period = framePeriodOf(t);
    const float start = group->startTime;
    const float end = group->endTime;
    // At least about one frame remains: for start 2 and a period of 1/64 the earliest end is
    // 2.014625.
    const float h = std::max(start + period - kTolerance, newEnd);
    if (h == end) {
        return true;
    }
    if (cutFirst) {
        (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    }
    const float factor = (h - start) / (end - start);
    // When lengthening, room is made before the members grow, so later notes and bars are already
    // out of the way. This also moves the group's end to the new end, which is why group->endTime
    // is read again below instead of end.
    if (withTime && h > end) {
        insertTimeAt(static_cast<uint16_t>(t), end, h - end);
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const std::vector<uint32_t> members =
        takingPart(group, t, start - kTolerance, group->endTime - kTolerance);
    const auto times = timesForSearch(t, group, members.size(), searchWholeTrack);
    for (uint32_t index : members) {
        const NoteRecord& note = list.notes[index];
        const bool moveOnly = onlyMoves(note);
        // Distances are measured from the fixed start. Stretching 2 to 4 out to 5 gives a factor
        // of 1.5, and a note from 3 to 3.5 becomes 3.5 to 4.25.
        const float s = start + (note.start - start) * factor;
        const float e = moveOnly ? s + (note.end - note.start) : start + (note.end - start) * factor;
        stretchMember(t, index, s, e, factor, moveOnly, group, searchWholeTrack, followChain,
                      times.get());
    }
    if (withTime) {
        TrackRecord& record = gTracks[t];
        // Only lines strictly inside are scaled. The one at the group's end is moved by
        // insertTimeAt, before this loop when lengthening and after it when shortening; scaling it
        // too would move it twice.
        for (int32_t i = 0; i < record.barCount && record.barEnds[i] <= group->endTime - kTolerance;
             ++i) {
            if (record.barEnds[i] > start + kTolerance) {
                record.barEnds[i] = start + (record.barEnds[i] - start) * factor;
            }
        }
        // True only when shortening, since after lengthening the group's end already equals h. The
        // time is removed last: done earlier, it would push the inner bar lines in the removed
        // span together on its start instead of scaling them.
        if (h < group->endTime) {
            insertTimeAt(static_cast<uint16_t>(t), group->endTime, h - group->endTime);
        }
    }
    retimeMembers(group, t, start - kTolerance, group->endTime - kTolerance);
    if (withTime) {
        syncFrameCountToBars(static_cast<uint32_t>(t));
    }
    // Needed for the form without time, where insertTimeAt has not moved the edge.
    group->endTime = h;
    return true;
}

bool stretchNoteGroupDuration(int32_t key, float duration, bool withTime) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    if (group == nullptr || !std::isfinite(duration)) {
        return false;
    }
    // Negative and very short durations become about one frame, so the new end stays after the
    // start.
    const float length = std::max(duration, framePeriodOf(t) - kTolerance);
    return stretchNoteGroupEnd(key, group->startTime + length, withTime, true, false, true);
}

bool stretchTimeRangeStart(int32_t key, float newStart) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    // The null test must come first, as the group's times are read for the call. Here and in the
    // other range and bar forms of stretching every note is taken, because the bar lines are
    // stretched along with them.
    return group != nullptr &&
           onRangeGroup(t, group->startTime, group->endTime, true, [&](int32_t temporary) {
               return stretchNoteGroupStart(temporary, newStart, true, true);
           });
}

bool stretchTimeRangeEnd(int32_t key, float newEnd) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    return group != nullptr &&
           onRangeGroup(t, group->startTime, group->endTime, true, [&](int32_t temporary) {
               return stretchNoteGroupEnd(temporary, newEnd, true, true, false, true);
           });
}

bool stretchTimeRangeDuration(int32_t key, float duration) {
    int32_t t = -1;
    NoteGroupNode* group = editableGroup(key, &t);
    // A zero or negative duration is not refused; stretchNoteGroupEnd raises the end to about one
    // frame after the start.
    return group != nullptr && std::isfinite(duration) &&
           stretchTimeRangeEnd(key, group->startTime + duration);
}

bool stretchBarsStart(uint16_t track, uint32_t first, uint32_t last, float newStart) {
    float start = 0.0f;
    float end = 0.0f;
    int32_t before = 0;
    // barsRange must succeed before start and end are passed on, which the order of && ensures.
    // Bars it adds stay on the track, unlike in insertBars.
    return barsRange(track, first, last, &start, &end, &before) &&
           onRangeGroup(track, start, end, true, [&](int32_t temporary) {
               return stretchNoteGroupStart(temporary, newStart, true, true);
           });
}

bool stretchBarsEnd(uint16_t track, uint32_t first, uint32_t last, float newEnd) {
    float start = 0.0f;
    float end = 0.0f;
    int32_t before = 0;
    return barsRange(track, first, last, &start, &end, &before) &&
           onRangeGroup(track, start, end, true, [&](int32_t temporary) {
               return stretchNoteGroupEnd(temporary, newEnd, true, true, false, true);
           });
}

bool stretchBarsDuration(uint16_t track, uint32_t first, uint32_t last, float duration,
                         bool cutFirst) {
    float start = 0.0f;
    float end = 0.0f;
    int32_t before = 0;
    // The duration is tested first, so a refused value adds no bars to the track.
    return std::isfinite(duration) && barsRange(track, first, last, &start, &end, &before) &&
           onRangeGroup(track, start, end, true, [&](int32_t temporary) {
               return stretchNoteGroupEnd(temporary, start + duration, true, true, false,
                                          cutFirst);
           });
}
