// Note groups: the global list headed by the selection, group keys, making,
// copying and deleting groups, adding and removing notes, gathering the notes
// of a time range, and the playback-group test. Owns gNextGroupKey and
// gLoopRangeGroup. The list has no lock: the main thread uses it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "platform/platform.h"

// Keeps groups of note indices in a linked list headed by gCurrentSelection and hands out the keys
// that groups are found by. newNoteGroup builds an unlinked group with its own index array;
// appendNoteGroup also links it, so that findNoteGroup, deleteNoteGroup and
// freeTransientNoteGroups can reach it. Clones and groups made from an index list or a single note
// stay unlinked, so their caller has to free them. initNoteGroups has to run before other groups
// are made, because key 0, the first from a fresh counter, belongs to the selection.
uint32_t gNextGroupKey = 0;
NoteGroupNode* gLoopRangeGroup = nullptr;

namespace {

// Capacity of a group asked for with capacity 0.
constexpr uint32_t kDefaultGroupCapacity = 1024;
// How long isPlaybackGroup waits for the playback thread, milliseconds.
constexpr int32_t kPlaybackGroupWaitMs = 10;
// Seconds taken off the one-frame margin of the range overlap test.
constexpr float kRangeMarginSlack = 0.001f;

bool keyInList(uint32_t key) {
    for (const NoteGroupNode* group = gCurrentSelection; group != nullptr; group = group->next) {
        if (group->groupKey == key) {
            return true;
        }
    }
    return false;
}

// The first key from the counter that no linked group uses. 0xFFFFFFFF reads
// as -1 through the int32 interfaces, so it is never handed out.
uint32_t takeGroupKey() {
    uint32_t key = gNextGroupKey;
    // After 0xFFFFFFFF the unsigned increment wraps to 0. The selection normally holds that key,
    // so the search moves on to 1 and takes it if no linked group has it.
    while (key == static_cast<uint32_t>(kNoGroupKey) || keyInList(key)) {
        ++key;
    }
    gNextGroupKey = key + 1;
    return key;
}

void linkAtEnd(NoteGroupNode* group) {
    // On an empty list the group becomes the head, and with that the current selection.
    if (gCurrentSelection == nullptr) {
        gCurrentSelection = group;
        return;
    }
    NoteGroupNode* last = gCurrentSelection;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = group;
}

// Unlinks the group with that key; the group, or nullptr when absent.
NoteGroupNode* unlinkGroup(uint32_t key) {
    // The search starts behind the head, so the selection cannot be unlinked here, whatever its
    // key.
    NoteGroupNode* previous = gCurrentSelection;
    if (previous == nullptr) {
        return nullptr;
    }
    for (NoteGroupNode* group = previous->next; group != nullptr; group = group->next) {
        if (group->groupKey == key) {
            previous->next = group->next;
            group->next = nullptr;
            return group;
        }
        previous = group;
    }
    return nullptr;
}

// Sets the array to exactly capacity entries, growing or shrinking it. noteCount is left alone, so
// a caller that shrinks below it must lower the count itself. Zero is refused because a realloc to
// size 0 may free the block.
bool reallocateIndices(NoteGroupNode& group, uint32_t capacity) {
    if (capacity == 0) {
        return false;
    }
    // The result goes to a local first, so that after a failure the group still holds its old
    // array and capacity.
    auto* grown = static_cast<uint32_t*>(
        documentRealloc(group.noteIndices, static_cast<size_t>(capacity) * sizeof(uint32_t)));
    if (grown == nullptr) {
        return false;
    }
    group.noteIndices = grown;
    group.noteCapacity = capacity;
    return true;
}

// -1 marks a bound as unset; mergedLow tests for exactly this value.
void clearRanges(NoteGroupNode& group) {
    group.startTime = -1.0f;
    group.endTime = -1.0f;
    group.lowFrequency = -1.0f;
    group.highFrequency = -1.0f;
}

// The smaller of two range starts, an unset (-1) value taking no part.
float mergedLow(float a, float b) {
    // A plain minimum would let the -1 win: 2.0 merged with an unset start must give 2.0. The
    // upper bounds need no such care, since -1 loses in std::max.
    if (a == -1.0f) {
        return b;
    }
    if (b == -1.0f) {
        return a;
    }
    return std::min(a, b);
}

// Looks the note up in the track's first note list; nullptr for an invalid track or an index past
// the end, so stale indices in a group can be passed in.
const NoteRecord* noteAt(int32_t track, uint32_t note) {
    if (validTrack(track) < 0 || note >= gTracks[track].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[track].noteLists[0].notes[note];
}

// Ascending, as passes of neighbour exchanges would leave the indices.
void sortAscending(NoteGroupNode& group) {
    std::sort(group.noteIndices, group.noteIndices + group.noteCount);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared tests of a note
// ---------------------------------------------------------------------------

uint16_t noteLayerId(const NoteRecord& note) {
    // A note without a body and one whose first slot holds kNoLayerType both give 0, so callers
    // cannot tell them apart by this id.
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// A note counts as locked when its layer is excluded by the selection on that track; the note
// itself carries no lock that is read here.
bool isNoteLocked(const NoteRecord& note, int32_t track) {
    return isLayerExcludedBySelection(noteLayerId(note), track);
}

bool isNoteSelectable(NoteRecord& note, int32_t track) {
    // Notes hidden inside grouped audio still count as active here.
    return note.isNoteActive(track, true, false) && !isNoteLocked(note, track);
}

// A note without a body counts as pitched here, because there is no single value to find.
bool isNoteUnpitched(const NoteRecord& note) {
    return note.body != nullptr && note.body->isSingleValue();
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

void initNoteGroups() {
    // A second call does nothing as long as a selection exists.
    if (gCurrentSelection != nullptr) {
        return;
    }
    // The selection is made first so that it takes key 0 from a fresh counter. The loop range
    // group then gets key 1 and stays out of the list, so findNoteGroup does not find it.
    gCurrentSelection = newNoteGroup(-1, kDefaultGroupCapacity, true);
    gLoopRangeGroup = newNoteGroup(-1, 1, false);
}

void resetNoteGroups() {
    NoteGroupNode* group = gCurrentSelection;
    while (group != nullptr) {
        // The next pointer is read before the group that holds it is freed. Unlike the other
        // deletions, this one takes the head as well.
        NoteGroupNode* next = group->next;
        freeNoteGroup(group);
        group = next;
    }
    gCurrentSelection = nullptr;
    freeNoteGroup(gLoopRangeGroup);
    gLoopRangeGroup = nullptr;
    // Starting again at 0 lets the next initNoteGroups give the selection key 0.
    gNextGroupKey = 0;
}

// Returns a group that is not yet linked, or nullptr when either allocation fails, in which case
// nothing is left allocated. The caller owns it until it is linked.
NoteGroupNode* newNoteGroup(int16_t track, uint32_t capacity, bool persistent) {
    if (capacity == 0) {
        capacity = kDefaultGroupCapacity;
    }
    auto* group = static_cast<NoteGroupNode*>(documentCalloc(1, sizeof(NoteGroupNode)));
    if (group == nullptr) {
        return nullptr;
    }
    group->noteIndices = allocateArray<uint32_t>(capacity);
    if (group->noteIndices == nullptr) {
        std::free(group);
        return nullptr;
    }
    group->noteCapacity = capacity;
    group->startTime = -1.0f;
    group->endTime = -1.0f;
    group->trackIndex = track;
    // Track -1 means no track, for which there is no Zel to look up, so the id stays 0.
    group->zelId = track != -1 ? callZelIdOfTrack(track) : 0;
    group->groupKey = takeGroupKey();
    // The group with key 0 is persistent whatever the caller asked for.
    group->persistent = persistent || group->groupKey == 0 ? 1 : 0;
    return group;
}

NoteGroupNode* appendNoteGroup(int16_t track, uint32_t capacity, bool persistent) {
    NoteGroupNode* group = newNoteGroup(track, capacity, persistent);
    if (group != nullptr) {
        linkAtEnd(group);
    }
    return group;
}

NoteGroupNode* findNoteGroup(int32_t key) {
    if (key == kNoGroupKey) {
        return nullptr;
    }
    for (NoteGroupNode* group = gCurrentSelection; group != nullptr; group = group->next) {
        // Keys above the int32 range arrive as negative numbers, and the cast back to uint32 makes
        // them match again.
        if (group->groupKey == static_cast<uint32_t>(key)) {
            return group;
        }
    }
    return nullptr;
}

bool deleteNoteGroup(int32_t key) {
    // Key 0 is the selection and kNoGroupKey names no group, so both are refused before the list
    // is searched.
    if (key == 0 || key == kNoGroupKey) {
        return false;
    }
    NoteGroupNode* group = unlinkGroup(static_cast<uint32_t>(key));
    if (group == nullptr) {
        return false;
    }
    freeNoteGroup(group);
    return true;
}

void freeNoteGroup(NoteGroupNode* group) {
    if (group == nullptr) {
        return;
    }
    std::free(group->noteIndices);
    std::free(group);
}

bool freeTransientNoteGroups() {
    if (gCurrentSelection == nullptr) {
        return false;
    }
    bool freed = false;
    // Starting behind the head keeps the selection out of the sweep, whatever its persistent flag
    // says.
    NoteGroupNode* previous = gCurrentSelection;
    NoteGroupNode* group = previous->next;
    while (group != nullptr) {
        NoteGroupNode* next = group->next;
        if (group->persistent == 0) {
            previous->next = next;
            freeNoteGroup(group);
            freed = true;
        } else {
            // previous moves on only past a group that stays; after a deletion it must still point
            // at the last kept one, so that the next unlink joins the right neighbours.
            previous = group;
        }
        group = next;
    }
    return freed;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

bool growNoteGroup(NoteGroupNode* group, uint32_t capacity) {
    // Only a capacity below the present one is refused for its size; an equal one goes through a
    // reallocation and reports true.
    if (group == nullptr || capacity < group->noteCapacity) {
        return false;
    }
    return reallocateIndices(*group, capacity);
}

// Copies source into *target, or with merge adds the notes it lacks. A null *target is allocated
// here, unlinked and without a key from the counter. A null source empties the target but keeps
// its array. Assigning a group to itself changes nothing, even with merge or shrinkToFit.
bool assignNoteGroup(NoteGroupNode** target, const NoteGroupNode* source, bool shrinkToFit,
                     bool merge) {
    if (target == nullptr || source == *target) {
        return true;
    }
    if (source == nullptr) {
        if (*target != nullptr) {
            (*target)->noteCount = 0;
            clearRanges(**target);
        }
        return true;
    }
    bool made = false;
    if (*target == nullptr) {
        auto* fresh = static_cast<NoteGroupNode*>(documentCalloc(1, sizeof(NoteGroupNode)));
        if (fresh == nullptr) {
            return false;
        }
        fresh->trackIndex = source->trackIndex;
        fresh->zelId = source->zelId;
        *target = fresh;
        made = true;
    }
    NoteGroupNode& to = **target;
    // The sum is formed in 64 bits so that two large counts cannot wrap before the UINT32_MAX
    // test. For a merge it is an upper bound: {3, 5} with {5, 7} reserves room for 4, although
    // only 3 entries result.
    const uint64_t wanted = merge ? static_cast<uint64_t>(to.noteCount) + source->noteCount
                                  : source->noteCount;
    // At least one entry is kept, since reallocateIndices refuses 0 and an empty source would
    // otherwise fail.
    const uint64_t needed = std::max<uint64_t>(wanted, 1);
    if (needed > UINT32_MAX ||
        ((to.noteCapacity < needed || (shrinkToFit && to.noteCapacity != needed)) &&
         !reallocateIndices(to, static_cast<uint32_t>(needed)))) {
        // Only a target allocated by this call is freed on failure; one the caller passed in keeps
        // its notes and array.
        if (made) {
            freeNoteGroup(*target);
            *target = nullptr;
        }
        return false;
    }
    if (!merge) {
        if (source->noteCount > 0) {
            std::memcpy(to.noteIndices, source->noteIndices,
                        static_cast<size_t>(source->noteCount) * sizeof(uint32_t));
        }
        to.noteCount = source->noteCount;
        to.startTime = source->startTime;
        to.endTime = source->endTime;
        to.lowFrequency = source->lowFrequency;
        to.highFrequency = source->highFrequency;
        return true;
    }
    // Each source index is compared only with the entries the target had at the start. {3, 5}
    // merged with {5, 7} gives {3, 5, 7}, in order of arrival and not sorted; an index repeated
    // within source and new to the target is added each time.
    const uint32_t before = to.noteCount;
    for (uint32_t i = 0; i < source->noteCount; ++i) {
        const uint32_t index = source->noteIndices[i];
        if (std::find(to.noteIndices, to.noteIndices + before, index) == to.noteIndices + before) {
            to.noteIndices[to.noteCount++] = index;
        }
    }
    to.startTime = mergedLow(to.startTime, source->startTime);
    to.endTime = std::max(to.endTime, source->endTime);
    to.lowFrequency = mergedLow(to.lowFrequency, source->lowFrequency);
    to.highFrequency = std::max(to.highFrequency, source->highFrequency);
    return true;
}

NoteGroupNode* cloneNoteGroup(const NoteGroupNode* group) {
    if (group == nullptr) {
        return nullptr;
    }
    // The copy takes a key of its own and is transient, whatever the source was. Its capacity just
    // fits the notes, with a minimum of one, because a capacity of 0 would ask newNoteGroup for
    // the default size.
    NoteGroupNode* copy = newNoteGroup(group->trackIndex, std::max(group->noteCount, 1u), false);
    if (copy == nullptr) {
        return nullptr;
    }
    if (group->noteCount > 0) {
        std::memcpy(copy->noteIndices, group->noteIndices,
                    static_cast<size_t>(group->noteCount) * sizeof(uint32_t));
    }
    copy->noteCount = group->noteCount;
    copy->startTime = group->startTime;
    copy->endTime = group->endTime;
    copy->lowFrequency = group->lowFrequency;
    copy->highFrequency = group->highFrequency;
    // Replaces the id newNoteGroup looked up from the track with the one stored in the source.
    copy->zelId = group->zelId;
    return copy;
}

bool emptyNoteGroup(int32_t key) {
    NoteGroupNode* group = findNoteGroup(key);
    // The array shrinks to one entry before the count is cleared; if that fails, the group keeps
    // its notes. The group's time and frequency bounds stay as they were.
    if (group == nullptr || !reallocateIndices(*group, 1)) {
        return false;
    }
    group->noteCount = 0;
    return true;
}

NoteGroupNode* noteGroupFromIndexList(int16_t track, const NoteIndexListRecord& list) {
    // A negative count or a missing array is read as an empty list, which still yields a group.
    const uint32_t count = list.count > 0 && list.indices != nullptr
                               ? static_cast<uint32_t>(list.count)
                               : 0;
    NoteGroupNode* group = newNoteGroup(track, std::max(count, 1u), false);
    if (group == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Negative entries are dropped, so the group can end up with fewer notes than the list has
        // entries. The rest are not checked against the track's note count.
        if (list.indices[i] >= 0) {
            group->noteIndices[group->noteCount++] = static_cast<uint32_t>(list.indices[i]);
        }
    }
    group->startTime = list.startTime;
    group->endTime = list.endTime;
    return group;
}

NoteGroupNode* noteGroupForNote(int16_t track, uint32_t note) {
    const NoteRecord* record = noteAt(track, note);
    if (record == nullptr) {
        return nullptr;
    }
    NoteGroupNode* group = newNoteGroup(track, 1, false);
    if (group == nullptr) {
        return nullptr;
    }
    // The capacity of 1 asked for above is just enough for this entry.
    group->noteIndices[0] = note;
    group->noteCount = 1;
    group->startTime = record->effectiveStart;
    group->endTime = record->effectiveEnd;
    return group;
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

bool addNoteToGroup(NoteGroupNode* group, uint16_t track, uint32_t note, bool sortIndices,
                    const NoteGroupNode* clampGroup) {
    // The track is checked against gTrackCount before gTracks is indexed with it. A group takes
    // notes of its own track only.
    if (group == nullptr || track >= gTrackCount || noteGroupTrack(group) != track ||
        note >= gTracks[track].noteLists[0].count) {
        return false;
    }
    NoteRecord& record = gTracks[track].noteLists[0].notes[note];
    // Locked or inactive notes are refused, as is a note the group already holds, so false does
    // not always mean a lack of memory.
    if (!isNoteSelectable(record, track) ||
        isNoteInGroup(group, note, static_cast<int16_t>(track), nullptr, 0)) {
        return false;
    }
    if (group->noteCount >= group->noteCapacity &&
        !reallocateIndices(*group, group->noteCapacity + kNoteGroupGrowth)) {
        return false;
    }
    float start = record.effectiveStart;
    float end = record.effectiveEnd;
    // Clamping narrows only the span added to the group's range; the note joins either way. A note
    // from 1.0 to 4.0 with a clamp group of 2.0 to 3.0 contributes 2.0 to 3.0.
    if (clampGroup != nullptr) {
        start = std::max(start, clampGroup->startTime);
        end = std::min(end, clampGroup->endTime);
    }
    // The first note replaces the range instead of widening it: the start may still be the unset
    // -1, which std::min would keep. A range given to an empty group beforehand is lost in this
    // step.
    if (group->noteCount == 0) {
        group->startTime = start;
        group->endTime = end;
    } else {
        group->startTime = std::min(group->startTime, start);
        group->endTime = std::max(group->endTime, end);
    }
    group->noteIndices[group->noteCount++] = note;
    if (sortIndices) {
        sortAscending(*group);
    }
    return true;
}

bool addNoteToGroupByKey(int32_t key, uint16_t track, uint32_t note, bool sortIndices,
                         const NoteGroupNode* clampGroup) {
    NoteGroupNode* group = findNoteGroup(key);
    return group != nullptr && addNoteToGroup(group, track, note, sortIndices, clampGroup);
}

bool removeNoteFromGroup(int32_t key, uint16_t track, uint32_t note) {
    if (track >= gTrackCount) {
        return false;
    }
    NoteGroupNode* group = findNoteGroup(key);
    if (group == nullptr || noteGroupTrack(group) != track ||
        note >= gTracks[track].noteLists[0].count) {
        return false;
    }
    // The search runs from the end and removes one entry. The entries behind it move down by one,
    // so a sorted group stays sorted.
    for (uint32_t i = group->noteCount; i-- > 0;) {
        if (group->noteIndices[i] == note) {
            std::memmove(group->noteIndices + i, group->noteIndices + i + 1,
                         static_cast<size_t>(group->noteCount - i - 1) * sizeof(uint32_t));
            // The range is reset only when the last note goes. While others remain it keeps its
            // old width, even if the removed note set one of its ends.
            if (--group->noteCount == 0) {
                clearRanges(*group);
            }
            return true;
        }
    }
    return false;
}

// Links a new transient group with the notes of the range and returns its key, or kNoGroupKey for
// an invalid track or failed allocation. A range without matches still gives a group, just an
// empty one. maxCount 0 means no limit; otherwise the lowest matching indices are taken.
int32_t collectNotesInRange(uint16_t track, float start, float end, bool emptyOnly,
                            bool leaveOutUnpitched, uint32_t maxCount, bool leaveOutPitched,
                            bool endInside, bool noFilter) {
    if (validTrack(track) < 0) {
        return kNoGroupKey;
    }
    const int16_t t = static_cast<int16_t>(track);
    // No note is looked at in this mode: the caller gets an empty group that carries the range.
    if (emptyOnly) {
        NoteGroupNode* group = appendNoteGroup(t, 1, false);
        if (group == nullptr) {
            return kNoGroupKey;
        }
        group->startTime = start;
        group->endTime = end;
        return static_cast<int32_t>(group->groupKey);
    }
    NoteList& list = gTracks[track].noteLists[0];
    const double period = gTracks[track].framePeriod;
    // A note whose span lies wholly outside the range by more than the
    // slack never matches: its times alone turn it away.
    const float low = start - kRangeMarginSlack;
    const float high = end + kRangeMarginSlack;
    const auto matches = [&](uint32_t i) {
        NoteRecord& note = list.notes[i];
        // Cheap rejection before the stretch factor is worked out. With a stretch and period that
        // are not negative, the margin below is at least -0.001, so the overlap test would turn
        // these notes away too.
        if (note.effectiveEnd >= note.effectiveStart && (note.effectiveEnd < low || note.effectiveStart >= high)) {
            return false;
        }
        // The margin is a little under one (stretched) frame of the note.
        const float margin =
            static_cast<float>(noteStretchFactor(note, track) * period) - kRangeMarginSlack;
        // With frames of 0.01 s and no stretch the margin is 0.009. For the range 1.0 to 2.0, a
        // note ending at 1.005 is left out and one ending at 1.02 can match; a note starting at
        // 1.995 is left out, since it must start before 1.991.
        if (!(note.effectiveEnd >= start + margin && note.effectiveStart < end - margin)) {
            return false;
        }
        // The end may pass the range by less than the margin: in the same example a note ending at
        // 2.005 still counts as inside.
        if (endInside && !(note.effectiveEnd < end + margin)) {
            return false;
        }
        if (!noFilter && !isNoteSelectable(note, track)) {
            return false;
        }
        // Notes without a body pass both pitch filters. With both filters set, they are the only
        // ones that can match.
        if (note.body != nullptr) {
            const bool unpitched = note.body->isSingleValue();
            if ((leaveOutUnpitched && unpitched) || (leaveOutPitched && !unpitched)) {
                return false;
            }
        }
        return true;
    };
    // The first pass counts the matches and notes the first and last of them, so that the array is
    // allocated once and the second pass scans only that stretch.
    uint32_t count = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    for (uint32_t i = 0; i < list.count && (maxCount == 0 || count < maxCount); ++i) {
        if (matches(i)) {
            if (count == 0) {
                first = i;
            }
            last = i;
            ++count;
        }
    }
    // Without this test the capacity sum below could wrap to a small number, too small for the
    // notes to be written.
    if (count > UINT32_MAX - kNoteGroupGrowth) {
        return kNoGroupKey;
    }
    NoteGroupNode* group = appendNoteGroup(t, count + kNoteGroupGrowth, false);
    if (group == nullptr) {
        return kNoGroupKey;
    }
    // Applies the same test again, in index order, so the group comes out ascending. The bound on
    // noteCount keeps the writes within the counted number.
    for (uint32_t i = first; count > 0 && i <= last && group->noteCount < count; ++i) {
        if (matches(i)) {
            group->noteIndices[group->noteCount++] = i;
        }
    }
    // The range asked for is stored, not the extent of the notes found.
    group->startTime = start;
    group->endTime = end;
    return static_cast<int32_t>(group->groupKey);
}

// Returns positions within noteIndices, not note indices, sorted by start time. For notes {4, 7,
// 9} starting at 2.0, 0.5 and 1.0 the result is {1, 2, 0}. The caller owns the array; nullptr
// stands for an empty group or short memory.
uint32_t* noteGroupStartOrder(const NoteGroupNode* group) {
    if (group == nullptr || group->noteCount == 0) {
        return nullptr;
    }
    auto* order = allocateArray<uint32_t>(group->noteCount);
    if (order == nullptr) {
        return nullptr;
    }
    std::iota(order, order + group->noteCount, 0u);
    const int32_t track = noteGroupTrack(group);
    // Indices that name no note sort as if they started at 0.
    const auto startOf = [&](uint32_t position) {
        const NoteRecord* note = noteAt(track, group->noteIndices[position]);
        return note != nullptr ? note->effectiveStart : 0.0f;
    };
    // The stable sort leaves notes with equal starts in their group order.
    std::stable_sort(order, order + group->noteCount,
                     [&](uint32_t a, uint32_t b) { return startOf(a) < startOf(b); });
    return order;
}

bool isPlaybackGroup(const NoteGroupNode* group) {
    // Without this test a null group would equal a null gPlaybackGroup and count as playing.
    if (group == nullptr) {
        return false;
    }
    // With no mutex set up, the pointers are compared directly.
    if (gPlaybackGroupMutex == nullptr) {
        return group == gPlaybackGroup;
    }
    // The playback thread may hold the mutex for long; a busy mutex counts
    // as playing, so that nobody frees a group the renderer still reads.
    if (!gPlaybackGroupMutex->tryLockFor(kPlaybackGroupWaitMs)) {
        return true;
    }
    const bool playing = group == gPlaybackGroup;
    gPlaybackGroupMutex->unlock();
    return playing;
}
