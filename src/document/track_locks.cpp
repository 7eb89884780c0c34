// Track-data locks and note index remapping: the two-mutex lock over the
// track data, and the shift, swap and remap that correct every holder of a
// note index when notes move, plus the selection routines that follow them.
// Owns gHoverNote, gSecondaryNote (until the view has them), gCurrentSelection,
// gPlaybackGroup and gSelectionChanged.
#include <algorithm>
#include <cstdlib>

#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "platform/platform.h"

// Rewrites stored note indices after notes move. An index is a bare position in a track's first
// note list, so it goes stale when records are inserted, removed or reordered. The shift, swap,
// remap and remove routines turn the change into an old-to-new mapping and apply it to the hover
// pair, the groups linked from gCurrentSelection, the playback group and, through the call hooks,
// audio groups and scripts. They take only the playback group's mutex themselves; the track data
// lock is the caller's to hold. The selection routines then work on the head group alone: sorting
// it, setting its time range and testing membership.
std::atomic<int32_t> gHoverNote{-1};
int32_t gSecondaryNote = -1;
NoteGroupNode* gCurrentSelection = nullptr;
NoteGroupNode* gPlaybackGroup = nullptr;
std::atomic<bool> gSelectionChanged{false};

namespace {

// Seconds within which two note starts count as equal.
constexpr float kStartTolerance = 0.001f;
// The time range that stands for "no limit".
constexpr float kWholeTimeRangeEnd = 999999.0f;

// Scoped hold on the playback group's mutex, doing nothing while that mutex does not exist. Both
// ends test the pointer separately, so it must not change during the object's lifetime.
class PlaybackGroupLock {
public:
    PlaybackGroupLock() {
        if (gPlaybackGroupMutex != nullptr) {
            gPlaybackGroupMutex->lock();
        }
    }
    ~PlaybackGroupLock() {
        if (gPlaybackGroupMutex != nullptr) {
            gPlaybackGroupMutex->unlock();
        }
    }
    PlaybackGroupLock(const PlaybackGroupLock&) = delete;
    PlaybackGroupLock& operator=(const PlaybackGroupLock&) = delete;
};

// The shift rule on one index list: removed indices are dropped, later ones move.
void shiftIndexList(NoteGroupNode& group, int64_t at, int64_t delta) {
    // Write position for compacting in place; it never passes i, so no unread entry is
    // overwritten. With at 5 and delta -2, the list {2,3,4,5,7} loses 3 and 4 and becomes {2,3,5}.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < group.noteCount; ++i) {
        // Widened to signed 64 bits, because at + delta may be negative and an unsigned comparison
        // would go wrong.
        const int64_t index = group.noteIndices[i];
        if (delta < 0 && index >= at + delta && index < at) {
            continue;
        }
        group.noteIndices[kept++] = static_cast<uint32_t>(index >= at ? index + delta : index);
    }
    group.noteCount = kept;
}

// A hover index after a shift. A removed note is no longer under the pointer.
int32_t shiftHoverIndex(int32_t index, int32_t at, int32_t delta, int64_t countBefore) {
    // A negative index means no note and must not be moved by the shift.
    if (index < 0) {
        return index;
    }
    if (delta < 0 && index >= at + delta && index < at) {
        return -1;
    }
    if (index >= at) {
        index += delta;
    }
    // Catches an index that already lay beyond the list. With 10 notes before and 2 removed, any
    // result of 8 or more names no remaining note.
    if (delta < 0 && index >= countBefore + delta) {
        return -1;
    }
    return index;
}

int32_t swappedIndex(int64_t index, int64_t a, int64_t b) {
    if (index == a) {
        return static_cast<int32_t>(b);
    }
    if (index == b) {
        return static_cast<int32_t>(a);
    }
    return static_cast<int32_t>(index);
}

// Tests the track of each linked group, since groups of different tracks can share the chain. The
// playback group has its own pointer and mutex, so callers handle it separately.
template <typename Change>
void forEachGroupOfTrack(int32_t track, Change change) {
    for (NoteGroupNode* group = gCurrentSelection; group != nullptr; group = group->next) {
        if (noteGroupTrack(group) == track) {
            change(*group);
        }
    }
}

// Old -> new position when no table could be allocated: a search of order.
int32_t remapBySearch(int32_t index, const int32_t* order, int32_t first, int32_t end,
                      int32_t count, bool whole) {
    // For a partial range, order holds offsets from first, not absolute indices. With first 4, end
    // 7 and order {2,0,1}, old index 6 is found at k = 4, because 4 + 2 = 6.
    const int32_t from = whole ? 0 : first;
    const int32_t to = whole ? count : end;
    if (index < from || index >= to) {
        return index;
    }
    for (int32_t k = from; k < to; ++k) {
        if ((whole ? order[k] : first + order[k - first]) == index) {
            return k;
        }
    }
    // An index that order does not mention keeps its value, as it does in the table built by
    // remapNoteIndices.
    return index;
}

// Only a negative track is rejected here, so callers pass one that came from resolveTrack. A stale
// index gives null instead of a read past the list.
const NoteRecord* noteOfTrack(int32_t track, uint32_t index) {
    if (track < 0 || index >= gTracks[track].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[track].noteLists[0].notes[index];
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

void lockTrackData() {
    // The data mutex always comes before the render mutex; taking them in the opposite order
    // elsewhere could leave two threads waiting for each other.
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->lock();
    }
    if (gRenderMutex != nullptr) {
        gRenderMutex->lock();
    }
}

void unlockTrackData() {
    // Released in reverse, so a thread that next gets the data mutex does not stall on a render
    // mutex still held here.
    if (gRenderMutex != nullptr) {
        gRenderMutex->unlock();
    }
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
}

bool holdsTrackData() {
    // Also false while the mutex has not been created, even after a call to lockTrackData.
    return gTrackDataMutex != nullptr && gTrackDataMutex->ownedByCurrentThread();
}

// ---------------------------------------------------------------------------
// Index corrections
// ---------------------------------------------------------------------------

int32_t noteGroupTrack(const NoteGroupNode* group) {
    // The -1 for a null group matches no resolved track, so comparisons against a real track fail.
    if (group == nullptr) {
        return -1;
    }
    // A group with zero zelId follows gCurrentTrack, so its indices refer to another track's notes
    // as soon as the current track changes.
    return group->zelId != 0 ? group->trackIndex : gCurrentTrack.load();
}

int32_t shiftGroupIndices(NoteGroupNode* group, int32_t track, int32_t at, int32_t delta) {
    if (group == nullptr) {
        return 0;
    }
    if (noteGroupTrack(group) == track) {
        shiftIndexList(*group, at, delta);
    }
    return static_cast<int32_t>(group->noteCount);
}

void shiftNoteIndices(int32_t track, int32_t at, int32_t delta) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    if (delta == 0 || t < 0) {
        return;
    }
    // The count is read from the list itself, so a removal must be reported while the old count
    // still stands. The slot is checked here because t may lie beyond the track count.
    const int64_t countBefore = validTrack(t) >= 0 ? gTracks[t].noteLists[0].count : 0;
    if (t == gCurrentTrack) {
        gHoverNote = shiftHoverIndex(gHoverNote, at, delta, countBefore);
        gSecondaryNote = shiftHoverIndex(gSecondaryNote, at, delta, countBefore);
    }
    callShiftAudioGroupMembers(t, at, delta);
    // Scripting gets the first index of the span (the removed block starts
    // at at + delta) and queues what arrives during an analysis itself.
    callShiftScriptNoteIndexes(callZelIdOfTrack(t), delta < 0 ? std::max(at + delta, 0) : at, delta);
    forEachGroupOfTrack(t, [&](NoteGroupNode& group) { shiftIndexList(group, at, delta); });
    gSelectionChanged = true;
    // Taken last and held to the end of the function, so the audio and script hooks run without
    // this mutex.
    PlaybackGroupLock lock;
    if (gPlaybackGroup != nullptr) {
        shiftGroupIndices(gPlaybackGroup, t, at, delta);
    }
}

// Exchanges values, not list positions: swapping 2 and 5 turns {2,5} into {5,2}. A group's
// ascending order is therefore not preserved.
void swapNoteIndices(int32_t track, int32_t a, int32_t b) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    if (t < 0 || a == b) {
        return;
    }
    if (t == gCurrentTrack) {
        // The explicit load gives both branches the type int32_t; an atomic converts to and from
        // int, which would make the conditional ambiguous.
        gHoverNote = gHoverNote < 0 ? gHoverNote.load() : swappedIndex(gHoverNote, a, b);
        gSecondaryNote = gSecondaryNote < 0 ? gSecondaryNote : swappedIndex(gSecondaryNote, a, b);
    }
    callSwapAudioGroupMembers(t, a, b);
    const auto swapList = [&](NoteGroupNode& group) {
        for (uint32_t i = 0; i < group.noteCount; ++i) {
            group.noteIndices[i] = static_cast<uint32_t>(swappedIndex(group.noteIndices[i], a, b));
        }
    };
    forEachGroupOfTrack(t, swapList);
    {
        // The inner scope releases the playback mutex before the script hook is called.
        PlaybackGroupLock lock;
        if (gPlaybackGroup != nullptr && noteGroupTrack(gPlaybackGroup) == t) {
            swapList(*gPlaybackGroup);
        }
    }
    callSwapScriptNoteIndexes(callZelIdOfTrack(t), a, b);
}

int32_t* allocateNoteRemapTable(int32_t track) {
    const int32_t t = resolveTrack(track);
    const int32_t count = t >= 0 ? static_cast<int32_t>(gTracks[t].noteLists[0].count) : 0;
    // Asks for at least one entry, so an empty track does not request zero bytes, for which an
    // allocator may return null and look like a failure.
    return static_cast<int32_t*>(documentMalloc(sizeof(int32_t) * (count > 0 ? count : 1)));
}

void remapNoteIndices(int32_t track, const int32_t* order, int32_t first, int32_t end) {
    remapNoteIndices(track, order, first, end, allocateNoteRemapTable(track));
}

void remapNoteIndices(int32_t track, const int32_t* order, int32_t first, int32_t end,
                      int32_t* table) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || order == nullptr) {
        // The table belongs to this function from the moment of the call, so the early exit frees
        // it too; freeing null does nothing.
        std::free(table);
        return;
    }
    const int32_t count = static_cast<int32_t>(gTracks[t].noteLists[0].count);
    const bool whole = first < 0 || end < 0;
    if (!whole) {
        // first is capped before end, because std::clamp requires its lower bound not to exceed
        // its upper one.
        first = std::min(first, count);
        end = std::clamp(end, first, count);
    }
    if (table != nullptr) {
        // Starting from the identity keeps every index outside the range, or missing from order,
        // unchanged.
        for (int32_t i = 0; i < count; ++i) {
            table[i] = i;
        }
        const int32_t from = whole ? 0 : first;
        const int32_t to = whole ? count : end;
        // Inverts order from new-to-old into old-to-new. With first 4, end 7 and order {2,0,1},
        // table[6] = 4, table[4] = 5 and table[5] = 6.
        for (int32_t k = from; k < to; ++k) {
            const int64_t old = whole ? order[k] : static_cast<int64_t>(first) + order[k - first];
            if (old >= from && old < to) {
                table[old] = k;
            }
        }
    }
    const auto map = [&](int64_t index) -> int64_t {
        // Lets the -1 of an empty hover slot and stale indices through untouched, and keeps the
        // table access in bounds.
        if (index < 0 || index >= count) {
            return index;
        }
        return table != nullptr ? table[index]
                                : remapBySearch(static_cast<int32_t>(index), order, first, end,
                                                count, whole);
    };
    if (t == gCurrentTrack) {
        gHoverNote = static_cast<int32_t>(map(gHoverNote));
        gSecondaryNote = static_cast<int32_t>(map(gSecondaryNote));
    }
    const auto mapList = [&](NoteGroupNode& group) {
        for (uint32_t i = 0; i < group.noteCount; ++i) {
            group.noteIndices[i] = static_cast<uint32_t>(map(group.noteIndices[i]));
        }
    };
    forEachGroupOfTrack(t, mapList);
    {
        PlaybackGroupLock lock;
        if (gPlaybackGroup != nullptr && noteGroupTrack(gPlaybackGroup) == t) {
            mapList(*gPlaybackGroup);
        }
    }
    // The audio groups and scripts need the table; without memory for it
    // they keep their indices (the allocation only fails when none is left).
    if (table != nullptr) {
        callRemapAudioGroupMembers(t, table, count);
        callRemapScriptNoteIndexes(callZelIdOfTrack(t), table, count);
        std::free(table);
    }
}

// Unlike in remapNoteIndices, the table stays the caller's and is not freed here.
void removeNoteIndices(int32_t track, const int32_t* table, int32_t count) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || table == nullptr) {
        return;
    }
    const auto map = [&](int64_t index) -> int64_t {
        return index >= 0 && index < count ? table[index] : index;
    };
    if (t == gCurrentTrack) {
        // A removed note maps to -1, which is also the value for no hover note, so no extra case
        // is needed.
        gHoverNote = static_cast<int32_t>(map(gHoverNote));
        gSecondaryNote = static_cast<int32_t>(map(gSecondaryNote));
    }
    const auto mapList = [&](NoteGroupNode& group) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < group.noteCount; ++i) {
            // With table {0,-1,1,2}, the list {1,3} becomes {2}: note 1 is dropped and note 3 is
            // renumbered.
            const int64_t index = map(group.noteIndices[i]);
            if (index >= 0) {
                group.noteIndices[kept++] = static_cast<uint32_t>(index);
            }
        }
        group.noteCount = kept;
    };
    callRemapAudioGroupMembers(t, table, count);
    callRemapScriptNoteIndexes(callZelIdOfTrack(t), table, count);
    forEachGroupOfTrack(t, mapList);
    gSelectionChanged = true;
    PlaybackGroupLock lock;
    if (gPlaybackGroup != nullptr && noteGroupTrack(gPlaybackGroup) == t) {
        mapList(*gPlaybackGroup);
    }
}

// ---------------------------------------------------------------------------
// Selection routines
// ---------------------------------------------------------------------------

void sortSelection() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return;
    }
    // Ascending, as passes of neighbour exchanges would leave it.
    std::sort(selection->noteIndices, selection->noteIndices + selection->noteCount);
    callRequestEffectPanelsRebuild();
    if (callTransferModeActive()) {
        // Only a selection of exactly one note supplies a transfer source; otherwise, or when its
        // index is stale, null is passed.
        const NoteRecord* note = selection->noteCount == 1
                                     ? noteOfTrack(resolveTrack(-1), selection->noteIndices[0])
                                     : nullptr;
        callSetTransferSourceNote(note);
    }
}

void selectWholeTimeRange() {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return;
    }
    callResetTransfer(false);
    callClearEffectHandles(true);
    callClearSelectionMarks();
    gSelectionRangeFromNotes = 0;
    // The full range is expressed by time alone, with no notes listed.
    selection->noteCount = 0;
    callClearAudioGroupSelection(t);
    if (selection->endTime > selection->startTime) {
        selection->endTime = selection->startTime;
    }
    gTimeSelectionShown = 0;
    gSelectionChanged = true;
    selection->startTime = 0.0f;
    selection->endTime = kWholeTimeRangeEnd;
    // With no notes there is nothing to sort; the call still requests the panel rebuild and, in
    // transfer mode, passes a null source note.
    sortSelection();
    callStoreSelectionGroup();
}

void updateSelectionRange() {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    // An empty selection keeps its time range, such as the one selectWholeTimeRange sets.
    if (t < 0 || selection == nullptr || selection->noteCount == 0) {
        return;
    }
    float start = 1e8f;
    float end = 0.0f;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        if (const NoteRecord* note = noteOfTrack(t, selection->noteIndices[i])) {
            start = std::min(start, note->effectiveStart);
            // The latest end need not belong to the last note: notes at 1.0-2.5 and 2.0-2.2 give
            // the range 1.0-2.5.
            end = std::max(end, note->effectiveEnd);
        }
    }
    selection->startTime = start;
    selection->endTime = end;
}

bool isNoteInGroup(const NoteGroupNode* group, uint32_t note, int16_t track, int32_t* position,
                   int32_t direction) {
    if (group == nullptr) {
        return false;
    }
    const int32_t count = static_cast<int32_t>(group->noteCount);
    // Without a cursor this is a plain membership test, and a negative track skips the comparison
    // with the group's track.
    if (position == nullptr) {
        if (track >= 0 && noteGroupTrack(group) != track) {
            return false;
        }
        for (int32_t i = count - 1; i >= 0; --i) {
            if (group->noteIndices[i] == note) {
                return true;
            }
        }
        return false;
    }
    if (count == 0) {
        return false;
    }
    // With a cursor, track serves to look up start times. The cursor lets a caller that walks
    // notes in order resume near the last result, which relies on the group being sorted
    // ascending.
    const int32_t t = resolveTrack(track);
    const NoteRecord* target = noteOfTrack(t, note);
    const float targetStart = target != nullptr ? target->effectiveStart : 0.0f;
    const auto startOf = [&](uint32_t index, float* start) {
        const NoteRecord* member = noteOfTrack(t, index);
        // Without both start times the cursor is not advanced, so no member is skipped on a guess.
        if (member == nullptr || target == nullptr) {
            return false;
        }
        *start = member->effectiveStart;
        return true;
    };
    // A hit on the last or first member leaves the cursor at count or -1, and clamping brings it
    // back. With 3 members, a stored 3 restarts at 2.
    const int32_t from = std::clamp(*position, 0, count - 1);
    float start = 0.0f;
    if (direction < 0) {
        for (int32_t i = from; i >= 0; --i) {
            const uint32_t member = group->noteIndices[i];
            if (member == note) {
                *position = i - 1;
                return true;
            }
            // On a miss, the cursor stops at the last member passed that lies clearly after the
            // target by both index and start time, so a later search for an earlier note can begin
            // there.
            if (member > note && startOf(member, &start) && start > targetStart + kStartTolerance) {
                *position = i;
            }
        }
    } else {
        for (int32_t i = from; i < count; ++i) {
            const uint32_t member = group->noteIndices[i];
            if (member == note) {
                *position = i + 1;
                return true;
            }
            // Mirror of the backward case. In {2,5,9} from position 0, looking for 6 returns false
            // and leaves the cursor at 1, provided notes 2 and 5 start more than the tolerance
            // earlier.
            if (member < note && startOf(member, &start) && start < targetStart - kStartTolerance) {
                *position = i;
            }
        }
    }
    return false;
}
