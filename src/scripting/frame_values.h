// The pitch, formant pitch and panning attributes the per-frame script types
// (Slice, SliceRange) share: their cached value objects, the checks of a
// value set, and the writes over a span of frames of the selected multiples,
// relative to the edit source (the note before the script changed it).
#pragma once

#include <cstdint>

#include "scripting/scripting_internal.h"

struct NoteBody;
struct NoteRecord;

enum class FrameValue : int32_t { Pitch, Formant, Panning };

// The owner's cached value object of the kind, made on first use (a pitch
// of 0 or a centred panning owned by owner): a new reference, or nullptr.
PyObject* ownedFrameValue(PyObject* owner, PyObject*& field, FrameValue kind);
// The frequency of a Pitch object set; false with the error (value nullptr:
// AttributeError deleteText; not a Pitch: TypeError typeText; not finite).
bool readPitchValue(PyObject* value, const char* typeText, const char* deleteText, double* hz);
// The angle of a Panning object set as typeName's panning (-45..45, distance 1).
bool readPanningValue(PyObject* value, const char* typeName, double* angle);

// The kept copy of the note's harmonics before a script's first pitch change.
void snapshotForPitchChange(const ResolvedNote& r);
// After a pitch set: the owner's cached value becomes value, which learns its
// new owner; 0, or -1 with the error.
int keepPitchValue(PyObject* owner, PyObject*& field, PyObject* value);

// Frames [first, last] of the note: the pitch track takes pitchOf(frame,
// source value); unless ratio is 1 every layer of the multiples in mask
// (nullptr all) takes source frequency x ratio where ratio is not 0 and the
// source has the layer with a frequency, else the harmonic fallback over the
// frame's new pitch.
template <typename PitchOf>
void writeFramePitches(NoteRecord& note, int32_t first, int32_t last, const uint8_t* mask, double ratio,
                       PitchOf pitchOf);
// Frames [first, last]: the formant track takes formantOf(source value).
template <typename FormantOf>
void writeFrameFormants(NoteRecord& note, int32_t first, int32_t last, FormantOf formantOf);
// Frames [first, last]: every layer of the multiples in mask moves its
// panning by delta (from the source; delta where it has no such layer).
void shiftFramePannings(NoteRecord& note, int32_t first, int32_t last, const uint8_t* mask, int32_t delta);

// Frames [first, last] of the layers of one multiple (layer -1: every one):
// source frequency x ratio where ratio is not 0 and the source has the layer
// with a frequency, else otherwise.
void scaleMultipleFrequencies(NoteRecord& note, int32_t first, int32_t last, int32_t multipleIndex, int32_t layer,
                              double ratio, double otherwise);
// The clamp of a harmonic's or layer's frequency: at most 48 x the highest
// pitch, then at least 5 Hz.
double clampPartialFrequency(double hz);
// Reads (semitones, formant) of _adjust_midi_number; false with the error.
bool parseAdjustMidiNumber(PyObject* args, const char* typeText, double* semitones, bool* formant);

// How a pitch change of one partial (Harmonic, Layer, LayerSlice) starts.
enum class PitchChange : int32_t { Failed, NoFrames, Proceed };
// The start their pitch setters share, for the note r resolved by the caller:
// the Pitch value read (Failed with the error), a note of one value left as
// it is (NoFrames), the script call's edit gate passed and the harmonics kept
// before the change (Proceed).
PitchChange beginPartialPitchSet(const ResolvedNote& r, PyObject* value, const char* typeText,
                                 const char* deleteText, double* hz);
// The same for their _adjust_midi_number: the semitones read, a formant
// adjustment refused with RuntimeError.
PitchChange beginPartialPitchAdjust(const ResolvedNote& r, PyObject* args, double* semitones);

// Harmonic fallback: multiple n (1-based) over fundamental f, stretched by
// the inharmonicity B when it is above 0.
double fallbackFrequency(int32_t multiple, double fundamental, double inharmonicity);

#include "scripting/frame_values_inline.h"
