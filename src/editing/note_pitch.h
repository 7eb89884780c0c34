// Pitch changes of notes: shifting a note by semitones with smooth joins
// into its legato neighbours, and transposing a group of notes.
// Callers hold lockTrackData (inside an edit frame). Main thread.
// Uses: document.
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteGroupNode;
struct NoteRecord;

// The note as it was before the last pitch change.
extern NoteRecord gNoteBeforeChange;

struct PitchShiftFlags {
    bool glideAtStart = false;
    bool glideAtEnd = false;
    bool skipSamePitch = false;
    bool selectedNeighboursOnly = false;
    bool unselectedNeighboursOnly = false;
    bool anyLayerType = false;
    bool fromFirstNote = false;
    bool alignPhases = false;
    bool rebaseHarmonics = false;
};

// Shifts note of slot by semitones over body frames [firstFrame, endFrame)
// (-1: the body's bounds), kept inside gDocLowPitch .. gDocHighPitch (then a
// whole number of semitones). Unpitched notes and shifts under 0.01 are left.
void shiftNotePitch(int32_t slot, uint32_t note, float semitones, const PitchShiftFlags& flags,
                    int32_t firstFrame = -1, int32_t endFrame = -1);

// Bends the first and last tenth of a second of the note so that it glides
// from or into legato neighbours of its layer type; before is the record
// and oldStartPitch / oldEndPitch the body's edge pitches before the change.
void smoothPitchJoins(int32_t slot, uint32_t note, const NoteRecord& before, float oldStartPitch,
                      float oldEndPitch, bool atStart, bool atEnd, const PitchShiftFlags& flags);

// Multiplies the frequencies of body frames [first, end), kept inside the
// body, and their harmonics by 2^(semitones / 12).
void transposeNoteFrames(NoteBody* body, int32_t first, int32_t end, float semitones);

// The Up / Down (Ctrl: octave) edit: shifts every pitched note of group
// (nullptr: the selection; without selected notes, the notes of the
// selection's time range) by semitones in one edit with an undo point;
// glides into neighbours at the group's outer edges when glideAtEdges.
// False when nothing was shifted.
bool transposeSelectedNotes(float semitones, bool glideAtEdges);

// The pointer's pitch drawing: the frames of the note's body (those with no
// frequency only, when onlyEmptyFrames) take the note's frequency kept in
// gDocLowFreq .. gDocHighFreq and a first-harmonic amplitude from velocity
// (0..127; 255 copies the neighbouring frame's). Current document.
void fillEmptyNoteFrames(uint32_t note, bool onlyEmptyFrames, int32_t velocity);
// The note's level becomes its body's average level, truncated.
void refreshNoteLevel(uint32_t note);
// Applies a Level of db to every frame of the note's body through a
// temporary effect, keeping the note before in gNoteBeforeChange.
void changeNoteLevelByEffect(uint32_t note, float db);
// Sets the Shift Pitch effect of every pitched note of the selection (or of
// the selection's range) so that its first listed note lands on
// targetPitch, rounded to whole semitones, in one edit with an undo point.
// False when nothing was to change.
bool transposeSelectionTo(float targetPitch);

// Installs shiftNotePitch behind gDocumentEditHooks.shiftNotePitch (the
// note-group moves: no glides, the whole note, phases aligned).
void installNotePitchHooks();
