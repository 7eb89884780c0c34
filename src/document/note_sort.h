// Note sorting: list 0 of a track in order of effectiveStart, with every
// held note index remapped.
// Owns gNotesReordering. Main thread; the sort takes lockTrackData itself.
// Uses: utils; note_groups.h, track_locks.h, track_store.h.
#pragma once

#include <cstdint>

struct NoteRecord;

// 1 while a sort or another reordering edit moves note records.
extern uint8_t gNotesReordering;

// Sorts list 0 of the track (negative = current) from first on by
// effectiveStart, remaps every index holder and refreshes sortedStart/End.
// Takes lockTrackData itself. Does nothing while input recording runs.
// Always false.
bool sortTrackNotes(int32_t track, int32_t first, bool useQuicksort);
// Shrinks [first, end) to the stretch that needs sorting; false (both 0)
// when nothing does.
bool narrowSortRange(int32_t* first, int32_t* end, int32_t track);
// Non-recursive quicksorts by effectiveStart; equal starts end in no defined
// order. Always true.
bool quicksortNoteIndices(const NoteRecord* notes, int32_t* order, int32_t n);
bool quicksortNoteIndexWindow(const NoteRecord* notes, int32_t* order, int32_t offset, int32_t n);
// Sorts the records themselves; with track >= 0 remaps the index holders.
bool quicksortNoteRecords(NoteRecord* notes, int32_t n, int32_t track);
