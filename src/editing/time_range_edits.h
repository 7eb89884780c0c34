// Older edits of the current document's time: deleting a time range with
// its notes and bars, trimming a document to its notes, and copying the
// selected range into another document slot. Main thread.
// Uses: document.
#pragma once

#include <cstdint>

// Deletes [start, start + length): the frames go (one always remains), the
// notes inside go, later times and bar ends move earlier (not before start)
// and the bar ends inside go. False for a negative frame count. The caller
// holds lockTrackData.
bool deleteTimeRange(float start, float length);
// Cuts the time before the first active note and after the last one, in one
// undo point; message 10350 without notes. False when nothing was done.
bool trimDocumentToNotes();
// Copies the selected time range (over half a frame) into the clipboard,
// saves an undo point, makes slot current and pastes there at time. False
// when the copy or the switch is refused (nothing changed).
bool copyRangeAcrossSlots(int32_t slot, float time);
