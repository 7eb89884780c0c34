// Time edits of a track: time inserted at a point or removed before it (bar
// lines, notes and group ranges follow), the time of a group, a range or bars
// opened, their notes deleted with or without closing the gap, and one edge
// of a group's range moved with the notes inside stretched (optionally the
// bar lines inside and the time after it).
// Owns no globals. The caller holds lockTrackData. A key is a note group's
// (findNoteGroup); -1, an absent key or an invalid track gives false or -1
// and changes nothing; so does a time that is not finite.
// Uses: bars.h, edit_hooks.h, frame_edits.h, note_cuts.h, note_groups.h,
// note_phases.h, track_locks.h, track_store.h, undo.h, zel_list.h.
#pragma once

#include <cstdint>

// Inserts amount seconds at time (amount < 0 removes the |amount| seconds
// that end at time): bar lines, notes starting at or after it (within half a
// frame and 1 ms) and group edges move. Inserting at or before the bar-0
// start adds a first bar as long as the time. Removing moves every line and
// group edge inside the removed span to its start, and those after it back.
void insertTimeAt(uint16_t track, float time, float amount);
// The group's notes cut at its range; a new group over the same range. With
// insert the range's length is inserted at its start: the new group covers
// the new time, the given one its old material later; with copyBars the bar
// lines of the range are repeated in the new time. The new group's key.
int32_t insertTimeForGroup(int32_t key, bool insert, bool copyBars);
// insertTimeForGroup on the active, layer-visible notes of the group's range.
// The caller owns the new group.
int32_t insertTimeAtNoteGroup(int32_t key, bool copyBars);
// Removes the bar ends of index form max(first, 0)..last (the bar-0 start
// stays) and tells the scripts that bar numbers from first + 1 went down.
void removeBarLinesOfTrack(int32_t track, int32_t first, int32_t last);
// Inserts copies of bars first..last in front of them (with their time).
bool insertBars(uint16_t track, uint32_t first, uint32_t last);
// Deletes the group's notes (cut at its range when cut); with closeGap the
// bar lines inside the range and its time are removed too.
bool deleteNoteGroupNotes(int32_t key, bool closeGap, bool cut);
bool deleteBarNotes(uint16_t track, uint32_t first, uint32_t last);
// Deletes the active, layer-visible notes of the group's range and its time;
// withUndo saves an undo point of them first.
bool deleteNotesInGroupRange(int32_t key, bool withUndo);

// Moves the start of the group's range to newStart (at least 0, at most its
// end less a frame), scaling the members that start inside it towards the
// fixed end; withBars scales the bar lines inside too (never past the line
// before). A member with a Fit To Bars effect or an expanded body only moves.
// True also when nothing changes.
bool stretchNoteGroupStart(int32_t key, float newStart, bool withBars, bool cutFirst);
// Moves the end of the range; withTime moves the material after it (and
// scales the bar lines inside).
bool stretchNoteGroupEnd(int32_t key, float newEnd, bool withTime, bool searchWholeTrack,
                         bool followChain, bool cutFirst);
bool stretchNoteGroupDuration(int32_t key, float duration, bool withTime);
// The same on every note overlapping the group's range; the group keeps its range.
bool stretchTimeRangeStart(int32_t key, float newStart);
bool stretchTimeRangeEnd(int32_t key, float newEnd);
bool stretchTimeRangeDuration(int32_t key, float duration);
// The same on the notes of bars first..last (bars added when needed).
bool stretchBarsStart(uint16_t track, uint32_t first, uint32_t last, float newStart);
bool stretchBarsEnd(uint16_t track, uint32_t first, uint32_t last, float newEnd);
bool stretchBarsDuration(uint16_t track, uint32_t first, uint32_t last, float duration,
                         bool cutFirst);
