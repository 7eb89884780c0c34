// Musical scales as the effect engine needs them: masks of pitch classes and
// the snapping of pitches to them; the scale map of a document and the
// diatonic voices of the Chord effect answer through stand-ins here until
// the scales issue builds them (every pitch class in effect, no scale map
// entry, no chord voices).
// Owns no globals. Any thread.
// Uses: document (track_store.h).
#pragma once

#include <cstdint>
#include <type_traits>

struct NoteBody;
struct NoteRecord;

// Pitch classes 0 (C) .. 11 (B): 1 when the class belongs to the scale.
struct PitchClassMask {
    uint8_t inScale[12];
};
static_assert(std::is_trivially_copyable_v<PitchClassMask>);

// Layer id that stands for any layer in the scale map.
constexpr int32_t kAnyLayer = -2;
// Highest MIDI pitch the snapping reaches.
constexpr int32_t kHighestPitch = 127;

// The whole pitch nearest to pitch whose class is in the mask (searching down
// to 0 and up to 127); a tie goes to the lower pitch.
int32_t nearestScalePitch(const PitchClassMask& mask, double pitch);
// The nearest scale pitch at or below the truncated pitch (down to 0) and the
// nearest one above it (up to 127).
void scalePitchNeighbours(const PitchClassMask& mask, double pitch, int32_t* lower,
                          int32_t* upper);

// The scale in effect at a time of the document for a layer id (kAnyLayer:
// any). Stand-in: every pitch class; returns -2 (no entry), -1 with an empty
// mask for a bad document.
int32_t scaleMaskAt(PitchClassMask* mask, float time, int32_t track, int32_t layerId);
// Whether a scale map entry is in effect. Stand-in: false.
bool hasScaleAt(float time, int32_t track, int32_t layerId);
// The semitone offsets of the voices a Chord effect adds to the note (at
// most 4, into offsets of capacity). Stand-in: none (0).
int32_t chordEffectVoices(const NoteRecord* note, const NoteBody* body, int32_t choice,
                          bool below, float* offsets, int32_t capacity, int32_t track,
                          int32_t frameStep);
