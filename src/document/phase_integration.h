// Phases and frame resampling of note bodies: every layer's phase pairs
// integrated again from its frequencies (optionally with start phases
// estimated from the stored ones), a strongly stretched body resampled by a
// whole factor, every second frame kept, and the shared sine table that the
// analysis and the renderer read.
// Owns gSineTable: built at start-up before any reader starts; it is never
// freed, so synthesis after any reset still has it.
// Callers of the body operations hold lockTrackData. Bodies in single-value
// form and notes without body are left alone; a negative track is the
// current one.
// Uses: edit_hooks.h, note_body.h, note_groups.h, track_store.h.
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteRecord;

// Entries of the sine table: one period.
constexpr int32_t kSineTableSize = 32768;
// sin(2 pi (i + 0.5) / kSineTableSize) for i in 0..kSineTableSize-1;
// nullptr until buildSineTable, then the table for the rest of the run.
extern float* gSineTable;
// The table, built on the first call (any thread); never nullptr.
const float* synthesisSineTable();
// Points gSineTable at the table, building it once; always true.
bool buildSineTable();
// Kept for the shutdown order: the table's storage is static and stays
// valid, so readers that outlive a reset still find it.
void freeSineTable();

// Start phases are estimated from frames this far into the body (seconds)...
constexpr float kPhaseEstimateSkip = 0.05f;
// ...over this long (seconds).
constexpr float kPhaseEstimateWindow = 0.15f;
// Stretch factors above this are resampled by bakeNoteStretch.
constexpr float kStretchBakeThreshold = 1.5f;

// Rewrites every layer's phase pairs by integrating its frequencies over
// frames of framePeriod seconds.
void rebuildBodyPhases(NoteBody* body, float framePeriod, int32_t track, bool estimateStart);
void rebuildNotePhases(NoteRecord& note, int32_t track, bool estimateStart);
void rebuildTrackPhases(int32_t track);
// The selected notes of the current track stretched by more than 1.5 get
// trunc(g + 0.5001) times their frames (values interpolated) and that much
// shorter frames, their phases rebuilt.
void bakeNoteStretch();
// Keeps every second frame of the bodies of a track that are not shrunk.
void halveNoteFrames(int32_t track);
