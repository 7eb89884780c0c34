// Moving, copying and mixing in notes: the notes of a group, a time range,
// bars or one note moved or copied to another time of the same track or onto
// another track, with or without the time they occupy, and the notes of a
// group mixed into a range or bars of a track, fitted to its length.
// Owns no globals. The caller holds lockTrackData. A key is a note group's;
// -1, an absent key, an invalid track or a time that is not finite gives -1
// or false and changes nothing.
// Uses: audio_groups.h, bars.h, edit_hooks.h, layers.h, note_cuts.h,
// note_groups.h, time_edits.h, track_locks.h, track_store.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;

// Moves (or copies) the group's notes so that its range starts at time on
// destinationTrack (-1 = its own). withTime: on the same track the material
// between the old and new place trades places with it; onto another track
// the group's length is inserted there (and a move removes it from the
// source). A copy onto its own range snaps to the nearer edge. The moved
// group's key, or the new group's of the copies; -1 and no change on failure.
// The selection (key 0) is never moved to another track.
int32_t moveNoteGroupTo(int32_t key, float time, int32_t destinationTrack, bool withTime,
                        bool copy, bool cutCopy);
int32_t moveOrCopyNoteGroup(NoteGroupNode* group, float time, int32_t destinationTrack,
                            bool withTime, bool copy, bool cutCopy);
// The active, layer-visible notes of the range moved (with their time; the
// given group follows them) or copied. The given group's key for a move, the
// copies' group's for a copy; -1 on failure.
int32_t moveTimeRangeTo(int32_t key, float time, int32_t destinationTrack, bool copy);
// Bars first..last moved or copied to destinationBar.
bool moveBarsTo(uint16_t track, uint32_t first, uint32_t last, uint32_t destinationBar,
                int32_t destinationTrack, bool copy);
// One note moved (same track: in place, keeping its index) or copied so that
// it starts at time. Its index; -1 on failure.
int32_t moveNoteTo(uint16_t track, int32_t note, float time, int32_t destinationTrack, bool copy);
// The source group's notes copied into [start, end) of the destination and
// stretched to fit. The new group's key; -1 on failure.
int32_t mixInNoteGroup(int32_t sourceKey, uint16_t destinationTrack, float start, float end,
                       bool switchLayersOn);
int32_t mixInToTimeRange(int32_t sourceKey, int32_t destinationKey);
int32_t mixInToBars(int32_t sourceKey, uint16_t track, uint32_t first, uint32_t last);
// A copy of one note starting at time on the destination. Its index; -1.
int32_t copyNoteToTrack(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                        float time);
int32_t mixInNoteToTimeRange(uint16_t sourceTrack, uint32_t note, int32_t destinationKey);
int32_t mixInNoteToBar(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                       uint32_t bar);
// One copy per bar first..last, each at its bar's line; the key of their
// group; -1 (no group) when nothing was copied.
int32_t mixInNoteToBars(uint16_t sourceTrack, uint32_t note, uint16_t destinationTrack,
                        uint32_t first, uint32_t last);
