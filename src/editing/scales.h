// Musical scales, keys and key detection: the 18 scales with their names,
// the key names and key signatures, masks of pitch classes and the snapping
// of pitches to them, the transposition of key signatures, the detection of
// the key of a stretch of notes, and the diatonic voices of the Chord effect.
// Owns no globals (the tables are constant). Any thread; the detection reads
// the note data without a lock of its own.
// Uses: document (track_store.h, bars.h, layers.h); scale_map.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct NoteBody;
struct NoteRecord;

// Pitch classes 0 (C) .. 11 (B): 1 when the class belongs to the scale.
struct PitchClassMask {
    uint8_t inScale[12];
};
static_assert(std::is_trivially_copyable_v<PitchClassMask>);

// Signed count of accidentals: positive sharps, negative flats.
using KeySignature = int8_t;

// Keys detection found plausible: bit (signature + 6), bits 0..11.
struct KeyCandidateMasks {
    uint16_t major;
    uint16_t minor;
};
static_assert(std::is_trivially_copyable_v<KeyCandidateMasks>);

constexpr int32_t kMusicalScaleCount = 18;

// Layer id that stands for any layer in the scale map.
constexpr int32_t kAnyLayer = -2;
// Highest MIDI pitch the snapping reaches.
constexpr int32_t kHighestPitch = 127;
// Notes counted per document when a detection has no end.
constexpr int32_t kUnboundedDetectionNotes = 50;

// Display name of a scale on a key ("Eb Major", "Dorian Mode on D").
void musicalScaleName(char16_t* buffer, size_t capacity, int32_t scale, int32_t key);
// The mask of a scale on a key (scale numbers outside 0..17: empty).
void scaleMaskForKey(PitchClassMask* mask, int32_t scale, int32_t key);
// Scales 2-7, 9, 10, 13, 14 and 16.
bool scaleIsMinor(int32_t scale);
// The signature of a scale's key: the major key's, or the relative major's
// for a minor scale.
KeySignature scaleKeySignature(int32_t scale, int32_t key);

// The whole pitch nearest to pitch whose class is in the mask (searching down
// to 0 and up to 127); a tie goes to the lower pitch.
int32_t nearestScalePitch(const PitchClassMask& mask, double pitch);
// The nearest scale pitch at or below the truncated pitch (down to 0) and the
// nearest one above it (up to 127).
void scalePitchNeighbours(const PitchClassMask& mask, double pitch, int32_t* lower,
                          int32_t* upper);
// Semitones from a whole pitch to the scale pitch reached by moving step
// semitones and on in the step's direction.
int32_t scaleStepFromPitch(const PitchClassMask& mask, int32_t pitch, int32_t step);
// The signature of the key moved by semitones (negated first when reverse);
// moving down spells F sharp and C sharp with sharps, moving up with flats.
KeySignature transposeKeySignature(KeySignature signature, int32_t semitones, bool reverse);

// Detects the key of the notes of a document (negative: every open one)
// between start and end seconds (negative: no bound). Writes the candidate
// masks always, tonic and major when given; returns the signature.
KeySignature detectMusicalScale(KeyCandidateMasks* masks, int32_t document, float start, float end,
                                uint8_t* tonic, bool* major);
// The signature detected over a range, into out.
void keySignatureOfRange(KeySignature* out, int32_t document, float start, float end);
// The signature detected over the opening bars of a valid document; 0 without bars.
KeySignature trackOpeningKeySignature(int32_t document);
// Key candidates of two windows of a document for its file, each record the
// major mask then the minor mask (little-endian); both zero for a bad
// document (negative: the current one).
void documentKeyCandidates(int32_t document, uint8_t first[4], uint8_t second[4]);

// The semitone offsets of the voices a Chord effect adds to the note (at
// most 4, into offsets of capacity): the diatonic chord of the note's degree
// in the scale in effect at its start.
int32_t chordEffectVoices(const NoteRecord* note, const NoteBody* body, int32_t choice,
                          bool below, float* offsets, int32_t capacity, int32_t track,
                          int32_t frameStep);

// The scale map of a document (scale_map.h) answers the masks of its times.
#include "editing/scale_map.h"
