// What the notation files share beyond notation.h: the current track's
// notes, the notes' stored value lists, and the rounding of times to ticks.
// Callers hold lockTrackData.
#pragma once

#include "notation/notation.h"

// The current track's note i, or nullptr when there is no such note.
NoteRecord* currentNote(int64_t index);
// The current track's note count (0 without a current track).
int32_t currentNoteCount();
// Whether the notation counts the note (the layer test of the notation passes).
bool isNotationNoteActive(NoteRecord& note);
// A note's times for notation, both finite.
bool hasFiniteNotationTimes(const NoteRecord& note);
// A note's staff * 4 + voice, or -1 when it is not notated.
int32_t notationVoiceKey(const NoteRecord& note);
// chordHead names the note itself.
bool headsOwnChord(const NoteRecord& note, int32_t index);

// Stored values and rests in use (a count of -1 reads as 0).
int32_t storedValueCount(const NoteRecord& note);
int32_t storedRestCount(const NoteRecord& note);
// Inserts copies of n values before position p of the stored values or
// rests (each copy with its own blocks); the number inserted, fewer when the
// list is full or memory is short.
int32_t insertStoredValues(NoteRecord& note, int32_t p, const NoteValue* values, int32_t n);
int32_t insertStoredRests(NoteRecord& note, int32_t p, const NoteValue* values, int32_t n);
// Removes stored rest j (its blocks freed, the later ones moved down).
void removeStoredRest(NoteRecord& note, int32_t j);
// Replaces target's stored values with copies of source's; false when short
// of memory (target then keeps what could be copied).
bool copyStoredValues(NoteRecord& target, const NoteRecord& source);
// Replaces the note's whole notation area with the given lists (taking
// over their blocks); restCount -1 keeps the chord-member mark. An emptied
// area gives up its block unless keepBlock (releaseEmptyNotationBlock later).
void replaceStoredNotation(NoteRecord& note, const NoteValue* values, int32_t valueCount,
                           const NoteValue* rests, int32_t restCount, bool keepBlock);
void releaseEmptyNotationBlock(NoteRecord& note);
// dropStoredNotation, keeping the emptied blocks for the store that follows.
void dropStoredValues(int32_t fromNote, int32_t toNote, BarRange bars, bool toEnd, bool keepBlocks);

// trunc(ticks + 0.5), 0 for negative or undefined values, at most kMaxTicks.
uint32_t roundTicks(double ticks);
// The largest tick count a span takes: far more than any bar holds.
constexpr uint32_t kMaxTicks = 1u << 20;
