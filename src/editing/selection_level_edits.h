// Effect values and levels set on the selected notes in one edit with an
// undo point: without selected notes, on the notes of the selection's time
// range (a temporary group), or on every note of the document when asked.
// Main thread; current document.
#pragma once

#include <cstdint>

// Which parameter of a Vibrato an effect value sets.
constexpr int32_t kVibratoFirstParameter = 0;
constexpr int32_t kVibratoSecondParameter = 1;

// Gives every pitched note with a body the effect value x: Quantize Pitch,
// Pitch To Scale, Flatten Pitch and Slide Pitch on their one parameter,
// Vibrato on the parameter vibratoMode names (the other one left unset).
// False for another type, a value that is not finite, or when no note
// changed.
bool setSelectionEffectValue(uint16_t type, float x, int32_t vibratoMode, bool allNotes);
// Gives every note with a body a Level effect of db. False when the value is
// not finite or no note changed.
bool setSelectionLevelEffect(float db, bool allNotes);
// Sets the level of every selected note to level (amplitude units, at most
// 32,767), scaling its harmonic amplitudes by the ratio to the old level,
// with the progress line "Adjusting volume". False without selected notes
// or for a level that is not finite.
bool setSelectedNoteLevels(float level);
// One note's level set as setSelectedNoteLevels does (no undo point).
void setNoteLevel(uint32_t note, float level);
