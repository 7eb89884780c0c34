// Copies of the selection in time: a copy made in place (the move tool's
// Ctrl+drag drags the copy and leaves the notes it was made from), and the
// selection repeated once on the beat grid after itself (Duplicate).
// Owns gBeatGridHook. Main thread, under lockTrackData.
// Uses: document; editing_hooks.h, selection_ranges.h.
#pragma once

#include <cstdint>

// The view's beat grid of one bar: the fractions (0..1, ascending) of the
// lines inside a bar, without its start and end; their count. Installed by
// the view; default: the beats of the time signature.
extern int32_t (*gBeatGridHook)(double* fractions, int32_t capacity);
constexpr int32_t kMaxGridFractions = 64 * 16;

// With selected notes and a range (end >= 0, end > start + 0.001 s): the
// selection copied onto itself; the selection becomes the copy. Saves no
// undo point (the caller's drag holds one). False when nothing was copied.
// follow (may be nullptr): a selected note in, its copy out (-1 when it has none).
bool duplicateSelectionInPlace(int32_t* follow = nullptr);
// Duplicate: the selection's notes (or the notes of its time range) copied
// to the grid cell after them, keeping their place in the cells, stretched
// across tempo changes so the copy covers as many cells; the selection
// becomes the copy. One undo point. False when nothing was done (no range,
// more than the 3,072 bars a document holds, a copy that failed).
bool repeatSelectionOnGrid();
