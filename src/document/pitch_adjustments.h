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
