// Edits of all notes of a group at once: reversing them (and, for ranges
// and bars, mirroring their times and bar lines), shifting or setting their
// pitch, splitting them at a time; and playing a group, a range, bars or one
// note through a private copy of a note group (gPlaybackGroup).
// Owns gPlaybackGroup's copies: made here, freed under gPlaybackGroupMutex
// when the next play replaces them (after closing the output that read
// them) or playback stops. The caller of an edit holds lockTrackData; a play
// takes it, then gPlaybackGroupMutex, and starts playback with neither held
// unless its caller holds the data. A key is a note group's; -1, an absent
// key or an invalid track gives false.
// Uses: audio_groups.h, bars.h, edit_hooks.h, frame_edits.h, note_cuts.h,
// note_groups.h, note_sort.h, script_edit_sessions.h, track_locks.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;

// Each member's frames reversed; with mirrorTimes also its place in the
// range (start + end - its end .. start + end - its start) and the bar lines
// inside the range.
bool reverseNoteGroup(int32_t key, bool mirrorTimes);
bool reverseTimeRange(int32_t key);
bool reverseBars(uint16_t track, uint32_t first, uint32_t last);
// Shifts every member by semitones (pitched notes only, clamped).
bool adjustNoteGroupPitch(int32_t key, float semitones);
// Brings every member to pitch (MIDI number, clamped to the view's range).
bool setNoteGroupPitch(int32_t key, float pitch);
// Splits the members that cross time (by more than a frame less 1 ms on
// each side); the group then holds the pieces after it, which form new audio
// groups copied from the old ones. A negative time changes nothing (true).
bool splitGroupNotesAt(NoteGroupNode* group, float time);

// Plays the group's notes (true also when normal playback already runs and
// nothing is done); false for a missing group or short memory.
bool playNoteGroup(int32_t key);
bool playTimeRange(int32_t key);
bool playBars(uint16_t track, uint32_t first, uint32_t last);
bool playNote(uint16_t track, int32_t note);
// Whether the removal of the track's Zel waits for its group playback to
// end; when so it is recorded with the audio engine.
bool deferRemovalIfPlaying(int32_t track, bool flag);
// Tests: frees the playing copy.
void resetPlaybackGroup();
