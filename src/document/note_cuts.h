// Note cuts at times and at the edges of a group's range: the notes that cross
// a time split there, the members of a group cut to its time range (and its
// frequency band), each either done or only collected into a note index set
// for the undo point of the edit about to do it.
// Owns no globals. The caller holds lockTrackData unless stated.
// Uses: utils; effect_instances.h, note_body.h, note_groups.h, track_locks.h,
// track_store.h, undo.h, zel_list.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;
struct NoteIndexSet;

// Every note of the track (negative = current) that reaches more than one
// frame period less 0.001 s past the time on both sides (effective times).
// With a counter the notes are counted (and added to noteSet when given);
// with only noteSet they are added to it; with neither each is split there:
// the note keeps the first piece and the second is appended to the list, to
// the group when the note is in it, and to the selection when the note is
// selected. roundMode picks the frame the split snaps to: 0 nearest, > 0 the
// next at or after the time (a range start), < 0 the one at or before it (a
// range end). A negative time does nothing. True unless the track is invalid.
bool splitNotesAtTime(float time, int32_t track, NoteGroupNode* group, int32_t roundMode,
                      uint32_t* counter, NoteIndexSet* noteSet);

// Makes the members of a group (nullptr = the selection) fit its time range
// and, when it has one, its frequency band: members that cross the start
// (cutAtStart) or the end (cutAtEnd) are split there, snapped to their frame
// grid with snapToFrames (always for the selection); the pieces outside are
// deleted with deleteOutside, else they leave the group (and stay selected
// when the note was). Harmonics outside the band are silenced; unless
// deleteOutside they survive in a copy of the note. With noteSet nothing
// changes: the notes that would be split or deleted are added to the set.
// The margin at an edge is a frame less 0.001 s, widened to a pixel of the
// editor's zoom on the current track unless ignorePixelMargin. Takes
// lockTrackData for the selection. True when there is nothing to do, false
// for a group of no valid track.
bool cutGroupNotesToRange(NoteGroupNode* group, bool cutAtStart, bool cutAtEnd, bool deleteOutside,
                          bool snapToFrames, NoteIndexSet* noteSet, bool ignorePixelMargin);
