// Track-data locks and note index remapping: the lock every writer of notes
// holds, and the rule that keeps every held note index right when notes move
// (hover notes, audio groups, scripting objects, note groups, playback group).
// Owns no data. The lock is recursive and may be taken from any thread; the
// remapping calls run under it.
// Uses: platform, utils; note_groups.h, track_store.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;   // a list of note indices (note_groups.h)

// Takes gTrackDataMutex, then gRenderMutex when it exists; no time limit.
// Recursive; every call pairs with unlockTrackData.
void lockTrackData();
void unlockTrackData();
// True when the calling thread holds gTrackDataMutex.
bool holdsTrackData();

class TrackDataLock {
public:
    TrackDataLock() { lockTrackData(); }
    ~TrackDataLock() { unlockTrackData(); }
    TrackDataLock(const TrackDataLock&) = delete;
    TrackDataLock& operator=(const TrackDataLock&) = delete;
};

// Notes were inserted (delta > 0: they occupy at..at+delta-1) or removed
// (delta < 0: they occupied at+delta..at-1). Corrects, in order: the hover
// notes, audio groups, scripting objects, note groups, playback group.
// Call under lockTrackData, before the list shrinks.
void shiftNoteIndices(int32_t track, int32_t at, int32_t delta);
// Notes a and b exchanged places.
void swapNoteIndices(int32_t track, int32_t a, int32_t b);
// The notes of [first, end) were permuted: new position first+k holds the
// note that was at first+order[k]. first or end negative: the whole list,
// new position k holds old order[k]. Entries out of range are ignored.
void remapNoteIndices(int32_t track, const int32_t* order, int32_t first, int32_t end);
// The same with the table the audio groups and scripts are remapped by,
// allocated before any record moved (allocateNoteRemapTable, count ints);
// it is freed here. A reorder that cannot have its table must not run:
// without it the audio groups and scripts would keep stale indices.
void remapNoteIndices(int32_t track, const int32_t* order, int32_t first, int32_t end,
                      int32_t* table);
int32_t* allocateNoteRemapTable(int32_t track);
// Notes were removed all at once: table[old] is the new index, -1 for a
// removed note (count entries, the count before). Drops the removed notes
// from every holder and renumbers the others, as shiftNoteIndices does for
// one run. Call under lockTrackData, before the list shrinks.
void removeNoteIndices(int32_t track, const int32_t* table, int32_t count);
// The shift rule on one group; returns its new count.
int32_t shiftGroupIndices(NoteGroupNode* group, int32_t track, int32_t at, int32_t delta);
// Track of a group: trackIndex when zelId is non-zero, else the current track.
int32_t noteGroupTrack(const NoteGroupNode* group);
void sortSelection();
void selectWholeTimeRange();
void updateSelectionRange();
bool isNoteInGroup(const NoteGroupNode* group, uint32_t note, int16_t track, int32_t* position,
                   int32_t direction);
