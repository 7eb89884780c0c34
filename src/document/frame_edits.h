// Frame edits of notes: a note split into pieces, frames inserted into or
// removed from its body at its start, inside or at its end, silent ends
// trimmed, a body fitted to its note's length or to a group's range, a
// stretched body's timing and the envelope times of stretched audio groups.
// Each keeps the four time pairs of the note (base, own, effective, sorted)
// consistent with its frames: the body is changed first and the times after,
// so a failed edit (-1, false) leaves the note as it was.
// Owns no globals. The caller holds lockTrackData unless stated. A negative
// track is the current one; an invalid track does nothing (false, 0).
// Uses: edit_hooks.h, effect_instances.h, note_body.h, note_groups.h,
// track_locks.h, track_store.h, undo.h, zel_list.h.
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteGroupNode;
struct NoteRecord;

// Whether the body's effects hold one of the type (also inside a combo).
bool bodyHasEffectType(const NoteBody* body, uint16_t type);
// Effect types whose notes are never split (Fit To Bars, Warp Time, Quantize
// Time, Shift Time), also inside a combo.
bool noteForbidsSplit(const NoteBody* body);
// A time of effective time in the note's start/end timeline.
float noteOwnTime(const NoteRecord& note, float time);
// A time of the note's timeline on its frame grid (whole frame periods from
// its start): roundMode 0 nearest, < 0 the frame at or before (1 ms slack),
// > 0 the one at or after.
float snapToNoteFrames(const NoteRecord& note, float time, float period, int32_t roundMode);

// Splits a note into min(pieces, 8) pieces of equal length, or in two at time
// (seconds, effective; >= 0), each split snapped to the frame grid with
// snapToFrames (roundMode 0 nearest, < 0 down, > 0 up). A negative note is the
// one selected note (undo point saved, the first piece selected again, the
// list sorted). The note keeps the first piece; the others follow it in time
// order, or with appendAtEnd are appended, the last piece first. False, the
// note unchanged and nothing added, when the track or note is invalid, an
// effect forbids it, a piece would be shorter than a frame less 1 ms, or
// memory is short. takeLock: lockTrackData is taken here.
bool splitNote(int32_t pieces, float time, int32_t note, bool takeLock, int32_t track,
               bool appendAtEnd, bool snapToFrames, int32_t roundMode);
// The split of splitNote at a time of the note's own start/end timeline;
// the index of the second piece, -1 when not split.
int32_t splitNoteAtOwnTime(int32_t track, uint32_t note, float time, bool appendAtEnd,
                           bool snapToFrames, int32_t roundMode);

// Inserts round(length / f) frames at position seconds from the note's start
// (atStart: before the first frame; past the end: at the end, the gap
// included). The new frames carry the pitch of the last frame before them
// that has pitch and formant (fillFrequency when given, else
// 261.6255653006 Hz) with harmonics on it and phases that continue. Frames
// inserted; 0 none or no body, -1 when memory is short (note unchanged).
int32_t insertFrames(NoteRecord& note, float position, float length, bool atStart,
                     int32_t track, float fillFrequency);
// Frames given as counts; scripts told of the slices moved (zelId -1: none).
int32_t insertFrameCount(NoteRecord& note, int32_t position, int32_t length, bool atStart,
                         int32_t track, int32_t zelId, int32_t noteIndex);
// Removes round(length / f) frames at position seconds (atEnd: the last
// ones). 0 when the run does not fit in the body; never fails otherwise.
int32_t removeFrames(NoteRecord& note, float position, float length, bool atEnd,
                     int32_t track);
int32_t removeFrameCount(NoteRecord& note, int32_t position, int32_t length, bool atEnd,
                         int32_t track, int32_t zelId, int32_t noteIndex);
// Removes trailing, then leading frames of no amplitude at all.
void trimSilentEnds(NoteRecord& note, int32_t track);
// Resizes the body to round((end - start) / frame period) frames, at least 1;
// false without body or frames, or when memory is short.
bool fitBodyFramesToDuration(NoteRecord& note, float framePeriod, int32_t track);
// A stretched note's body: frame period = factor x the source's, envelope
// times copied from the source and scaled. A body of flags 0x880 is fitted
// to the note's length instead (its result). 1 without body.
uint8_t stretchBodyTiming(NoteRecord& note, const NoteBody* source, float factor,
                          int32_t track);
// Removes the frames outside the group's range and silences the harmonics
// outside its band; true when frames were removed.
bool fitToGroupRange(NoteRecord& note, const NoteGroupNode* group, int32_t track);
// Envelope times of an audio group of the current track (and of its nested
// groups) set to its saved copy's times (made on first use) times factor;
// releaseGroupEffectCopies frees the copies.
void rescaleGroupEffects(int32_t groupId, float factor);
void releaseGroupEffectCopies(int32_t groupId);

// Copies source frames [first, end) of the source's body onto the target's
// body at frame + offset (target frames outside its body are skipped; span
// frames outside the source's body write zeros). The target first takes the
// larger harmonic and layer counts of both, the union of both flags (per-frame
// form: a single-value target is expanded), the source's effects and the
// inharmonicity of both weighted by the summed amplitudes of the span in each;
// layers the source lacks get amplitude 0, phase pair 0xFFFF, frequency 0 and
// panning 0. Parts other than 0 have no body. Target frames written; 0 when
// there is nothing to copy (no body, a bad part, no frame of the span in the
// target), -1 when memory is short (target unchanged).
int32_t overlayNoteFrames(NoteRecord& target, int32_t targetPart, const NoteRecord& source,
                          int32_t sourcePart, int32_t first, int32_t end, int32_t offset);
