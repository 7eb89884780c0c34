// Rhythm detection and bar layout: an onset envelope of a track's notes,
// bar lengths scored against it along the time signature's subdivisions, a
// four-bar look-ahead that penalises tempo changes, the plain layouts
// (constant tempo, continuation at the last bar's length) and the snap of a
// bar line to the nearest onset. Part of analysis.h.
// Owns gOnsetEnvelopeCache and gDocumentTempo. Detection runs on its caller's
// thread (the wave-data thread after a run, the main thread for bar edits),
// one at a time; it changes the track's bars only at its end.
#pragma once

#include <cstdint>

#include "document/bars.h"

// An onset value per track frame from a start frame; the caller owns values.
struct OnsetEnvelope {
    float* values;     // nullptr when not built
    uint32_t length;   // values in use
};

// The envelope of the current track kept during a bar drag; empty when not built.
extern OnsetEnvelope gOnsetEnvelopeCache;
// Tempo of the current document for bars at a constant tempo (beats per
// minute, 120 at start); the document code sets it on open and activation.
extern float gDocumentTempo;

// Flags of detectRhythm (rebarFrom passes them on).
constexpr int32_t kRhythmKeepNoteOrder = 0x200;      // no sort before and after
constexpr int32_t kRhythmKeepFirstBarStart = 0x4;    // no refinement of bar 0's start
constexpr int32_t kRhythmQuick = 0x200000;           // at most 16 new bars, 100 ms after 4

// Re-detects the bars of track (negative = current) from startBar on, with
// the cached envelope (built and kept when empty) or a fresh one. False for
// an invalid track or when no envelope can be built; the track is then
// unchanged. Holds no lock beyond the note sort's: callers that share the
// track with other threads hold lockTrackData.
bool detectRhythm(int32_t startBar, int32_t ignored, int32_t flags, bool useCachedEnvelope,
                  int32_t track);
// detectRhythm from bar 0 under the progress text "Detecting Rhythm" (the
// progress line begins only with showProgress); bar 0 starts at 0. Nothing
// for an invalid track or one without notes.
void detectRhythmWithProgress(bool showProgress, int32_t track);
// Appends bars to the current track from startBar at gDocumentTempo, from
// time 0, until the bars cover the notes (or 3,072 bars). A tempo of 0 or
// less lays none.
void layBarsAtConstantTempo(int32_t startBar, int32_t flags);
// Appends bars from startBar, each as long as the last one, until the bars
// cover the notes (or 3,072 bars). A last bar of length 0 or less lays none.
void continueBarsAtLastLength(int32_t startBar);
// The score of a bar of period frames whose end lies at barLineFrame of the
// envelope: the bar line (and with withPreviousBarLine twice the line a
// period earlier) and the points of the meter's halves, beats and sub-beats,
// each capped by the point it divides; 0 when not positive.
float scoreBarPeriod(const OnsetEnvelope& envelope, const TimeSignature& timeSignature, int32_t period,
                     int32_t barLineFrame, bool withPreviousBarLine);
// Beats per bar x 60 / x: the bar length for a tempo x, or the tempo of a bar length x.
double barLengthForTempo(const TimeSignature& timeSignature, double x);
// The envelope of track (negative = current) over [startTime, endTime)
// (endTime < 0: the track's end); length written first. nullptr when the
// span is empty, the track invalid or memory short. With
// excludeUnselectedLayers the notes of layers the selection leaves out do not count.
float* buildOnsetEnvelope(uint32_t* outLength, float startTime, float endTime, int32_t track,
                          bool excludeUnselectedLayers);
void releaseOnsetEnvelope(float** values, uint32_t* length);
// Rebuilds the cache for the whole track (nothing for an invalid track).
void cacheOnsetEnvelope(int32_t track, bool excludeUnselectedLayers);
void releaseOnsetEnvelopeCache();
// Moves a time of the current track onto a frame and then to the nearest
// onset within window seconds whose envelope value exceeds 512.
void snapToOnset(float* time, float window);
