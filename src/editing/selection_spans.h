// Times of the selection and the bar layout: bar lookups, the start and end
// of the selection and of playback, the whole bars a group's notes occupy,
// note steps by bar, and a time-signature change with rhythm re-detection.
// The current document unless a slot is given; a null group is the
// selection. Main thread. Uses: document, analysis.
#pragma once

#include <cstdint>

struct NoteGroupNode;

// The first bar whose end lies more than a frame period plus 0.001 s after
// the time (of the longest document with useLongest); its start and end, or
// the bar count with both -1 past the bars. 0 (both -1) without bars.
int32_t findBarAtTime(float time, float* barStart, float* barEnd, bool useLongest);
// How far into its bar the time lies, 0..1; 0 without or past the bars.
float barPhaseAtTime(float time, bool useLongest);

// The selection's start: the time range's (not below 0) while it is the time
// selection, else the first selected note's; the document's end with
// fallbackToEnd, else 0, when there is neither.
float selectionStartTime(bool fallbackToEnd);
// The time range's end, else the last selected note's, else the document's end.
float selectionEndTime();
// Where playback of the selection starts and ends: the selection's times
// when they lie before the document's end, else the longest document's end.
float playRangeStart();
float playRangeEnd();

// The whole bars holding the starts of the group's notes: span, first bar
// (-1 before bar 0) and count. With lenient a start up to a beat before a bar
// line counts as in the next bar. False (span -1) for an empty group.
bool noteGroupExtent(float* spanStart, float* spanEnd, int32_t* firstBar, int32_t* barCount,
                     bool lenient, const NoteGroupNode* group);

// The whole bars covering the selection: with notes their noteGroupExtent
// (a first bar before bar 0 counts from bar 0), else the bars holding the
// selected time range's start and end. False when nothing is selected.
bool selectionBarExtent(int32_t* firstBar, int32_t* barCount);

// The first later note of a playing layer that starts in a later bar than
// the note ends in (the last note when none), and the mirror backwards (0).
uint32_t nextNoteInLaterBar(uint32_t note);
uint32_t previousNoteInEarlierBar(uint32_t note);

// Sets the current document's time signature, detects its rhythm again and
// retimes its notes, in one undo point. A numerator or denominator of 0 (or
// above 64) is refused: false, nothing changed.
bool setTimeSignatureAndRedetect(int32_t numerator, int32_t denominator);
