// Deleting and splitting the selected notes: the selection's notes archived
// for undo and let go in chunks, with progress and Escape between chunks,
// then every held note index corrected once and the note list compacted in
// one pass; and the selection split at one or two times inside one undo
// point.
// Owns no state. Main thread.
// Uses: document; edit_frames.h, editing_hooks.h.
#pragma once

#include <cstdint>

// Notes archived and let go per chunk; Escape and progress are looked at between.
constexpr uint32_t kDeleteChunkNotes = 8192;
// Selections above this many notes show the progress line.
constexpr uint32_t kDeleteProgressAbove = 1000;

// Deletes every note of the selection from its document (archived for undo
// first). The caller holds lockTrackData and has saved the undo point.
// lastIndex (optional) receives the index, as renumbered, of the last note
// deleted, -1 when none. Escape stops between chunks: the notes not deleted
// stay selected. Notes deleted.
uint32_t deleteSelectedNotes(int32_t* lastIndex);
// Splits the selected notes at first and, when second > first + 0.001 s,
// at second, after one undo point of them. False when no note is selected.
bool splitSelectedNotesAt(float first, float second);
