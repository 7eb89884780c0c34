// Post-processing and clean-up of newly analysed notes.
// Owns the note start times and the analysis set-up bytes the passes read.
// Main thread or the analysis run; the passes take lockTrackData and
// gRenderCacheMutex as each says.
// Uses: utils; audio_groups.h, bars.h, document_hooks.h, effect_instances.h,
// note_body.h, note_sort.h, time_base.h, track_locks.h, track_store.h,
// zel_hooks.h.
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteRecord;

// Measures of a note that fall back to its own fields without a body, the
// quiet-tail trim, and the passes that run over the notes an analysis (or
// MIDI input) has just added: splits at pitch changes and onsets (or at
// supplied start times), tail, harmonic and layer trims, the formant start;
// also the join of two bodies, the masking measures and the marks of a run's
// start (note_post_processing.cpp, note_cleanup.cpp). "Newly analysed" means
// body flag kBodyFlagNew set and kBodyFlagInstrument clear. A negative track
// is the current one; an invalid track does nothing.

// Note start times (seconds, ascending) the next post-processing splits new
// notes at instead of at pitch changes; nullptr none. Set by importers and
// the separation set-up (they own the array); read under lockTrackData.
extern float* gNoteStartTimes;
extern int32_t gNoteStartTimeCount;
// Analysis set-up bytes read by splitNotesAtChanges: the pitch-change split
// runs when gSplitPassOverride is set or both mode flags are clear. The
// analysis writes them (flag 1: modes -256 and -252, flag 2: mode -250).
extern uint8_t gSplitPassOverride;
extern uint8_t gAnalysisModeFlag1;
extern uint8_t gAnalysisModeFlag2;
// An onset split needs a rise above this (dB).
constexpr float kOnsetThresholdDb = 7.0f;

// The analysis side of these passes; nullptr = the default beside each.
struct NoteCleanupHooks {
    // Smoothing window in frames of a pitched line at a frequency under the
    // analysis mode in force. Default: the plain-mode rule (0.05 s above
    // 1 kHz, else 20 periods limited to 0.06..0.1 s), at least 1.
    int32_t (*analysisWindowFrames)(float frequency, int32_t track) = nullptr;
    // First note the running input or analysis added, -1 none. Default -1.
    int32_t (*firstNewNote)() = nullptr;
};
extern NoteCleanupHooks gNoteCleanupHooks;
// The hook's answer, or its default.
int32_t cleanupWindowFrames(float frequency, int32_t track);

// --- Measures (note_post_processing.cpp) -------------------------------------

// Attack peak of the body over [first, end) (negative: the body's own); 255
// without a body.
float noteAttackPeak(const NoteRecord& note, int32_t first, int32_t end, const uint8_t* harmonicMask);
// Mean frequency of the body (Hz); the note's frequency without a body.
float noteFrequencyOverRange(const NoteRecord& note, int32_t frameStep, int32_t first, int32_t end,
                             bool useFormant, int32_t track);
// Mean panning of the body; 0 without a body.
int32_t noteMeanPanningOverRange(const NoteRecord& note, int32_t first, int32_t end);
// 10^(dB / 20), from a table for the multiples of 5 from -40 to +20 dB.
float dbStepFactor(int32_t db);
// -193 for a <= 0, else 20 log10(a / 32767).
float amplitudeToDb(float amplitude);
// Cuts the end of a note (of the current track) where its level has fallen
// more than 5 dB below the level near its start. Caller holds lockTrackData.
void trimQuietTail(NoteRecord& note);
// The trim for every note of the current track without a body or with a
// pitched one; takes lockTrackData and gRenderCacheMutex.
void trimQuietTailsOfTrack();
// The passes over the notes from first on after new notes arrived: bars
// extended, splits, tail trims, formant start, pitch fields. Takes
// lockTrackData, then gRenderCacheMutex. False for an invalid track.
bool postProcessNotes(uint32_t first, int32_t track);
// An index list to sort in place.
struct IndexListRecord {
    uint32_t* values;
    int32_t count;
};
// Ascending iterative quicksort; false when its stacks would overflow.
bool sortIndexList(IndexListRecord list);
// The note the incremental redraw starts from: set when an analysis merge
// extends a note; -1 none. Any thread.
void noteAdvanceMark(int32_t note);
int32_t advanceNoteMark();

// --- Splitting and clean-up (note_cleanup.cpp) ------------------------------

// Splits the newly analysed notes from first on at pitch changes and at
// amplitude onsets, then sorts the track. Takes lockTrackData and
// gRenderCacheMutex (recursive: callers may hold them).
void splitNotesAtChanges(int32_t first, int32_t track);
// Splits new notes at gNoteStartTimes (nothing without a list).
void splitNotesAtOnsets(int32_t track);
// Drops silent trailing harmonics, frames and layers of new notes. Caller
// holds the locks.
void trimNoteTails(int32_t first, int32_t track);
// The formant track of every new body starts as its pitch track.
void copyPitchToFormant(int32_t first, int32_t track);
// Joins two bodies: the earlier (by firstFrame) is extended to the other's
// end with its frames (overlap up to half a read block replaced); the other
// is emptied in every case. False, nothing changed, when the resize fails.
[[nodiscard]] bool mergeNoteBodies(NoteBody* body, NoteBody* other);
// Largest total frame amplitude of the body, or (groupId != 0) of the bodies
// of that audio group's notes.
float peakAmplitude(const NoteBody* body, int32_t groupId, int32_t track);
// Length of the longest run of non-null pointers.
int32_t longestNonEmptyRun(void* const* pointers, int32_t count);
// Sum of layer `layer`'s amplitudes of every harmonic over frames [first, end)
// taken every step frames; 0 for a null body or step 0.
float layerAmplitudeSum(const NoteBody* body, int32_t first, int32_t end, int32_t step, int32_t layer);
// How far louder neighbours mask the note, 0..1.
float neighbourMaskingLevel(int32_t track, uint32_t note);
void markMaskedNotes(int32_t track, float time);
void removeMaskedNotes(int32_t track);
// With reset remembers the current track's note and frame counts (true);
// otherwise true once forced or 2 s of frames have come since.
bool markAnalysisStart(bool forced, bool reset);
// Note count remembered by the last markAnalysisStart.
int32_t analysisStartNoteCount();
