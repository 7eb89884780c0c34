// Pitch and formant adjustments of note bodies: the pitch track (the
// fundamental heard) and the formant track (the fundamental the harmonic
// amplitudes were shaped at) moved by a Shift Pitch or Shift Formant effect
// instance, frame by frame over its span.
// Owns no globals. The caller holds what owns the body (lockTrackData for a
// body of a document; a sounding body belongs to the thread rebuilding it).
// Uses: effect_instances.h, note_body.h, time_base.h.
#pragma once

#include <cstdint>

struct EffectInstance;
struct NoteBody;

// Multiplies formantTrack over frames [first, end) of the body (its own
// indices; frame i at startSeconds + i x framePeriod, inside the instance's
// span when its end is above 0) by 2^(semitones / 12), the first parameter
// evaluated per frame when it has an envelope. Nothing for an inactive
// instance or a single-value body. track: the note's document (its end caps
// envelopes; negative = the current one).
void applyFormantShift(NoteBody* body, float startSeconds, const EffectInstance& effect,
                       int32_t first, int32_t end, int32_t track = -1);
// Multiplies pitchTrack the same way by 2^((semitones + cents / 100) / 12)
// (the first two parameters), kept between gPitchAxisLowFrequency and
// gPitchAxisHighFrequency; a frame without pitch (0) stays so. With mode 0
// or 8 (render modes that move the harmonics) every harmonic layer's
// frequency moves with it (setBodyFrequencyAtFrame); other modes write the
// pitch track alone.
void applyPitchShift(NoteBody* body, float startSeconds, const EffectInstance& effect,
                     uint32_t mode, int32_t first, int32_t end, int32_t track = -1);
// Divides formantTrack by divisor (a per-frame body, divisor not 1).
void divideFormantTrack(NoteBody* body, float divisor);
// Re-spreads the harmonic amplitudes of every frame whose pitch and formant
// differ (ratio R = pitch / formant outside 0.999..1.001) so that the
// amplitude pattern follows the pitch: harmonic n takes the old harmonics
// under [n R + 1 - R/2, n R + 1 + R/2] in proportion. firstLayers and limits
// (48 each, nullptr: 0 and the layer counts) bound the layers touched. With
// commit the formant track becomes the pitch track.
void respreadHarmonicsToPitch(NoteBody* body, bool commit, const uint8_t* firstLayers,
                              const uint8_t* limits);
