// Ordered note sets: the notation builder's sets of note indexes of one
// track (notes that sound together), their summaries, the chord marks of
// their members and the fit of a note to a set or to another note.
// The notation fields used are the note's own: sortedStart/sortedEnd (the
// notation start and end), notationValue (chord head), notationExtraCount
// (chord role: -1 member, 0 head; the builder skips members),
// setMarks[0] (chord mark) and setMarks[1] (chord value, 254 none).
// Owns no globals. Main thread (the notation builder).
// Uses: track_store.h.
#pragma once

#include <cstdint>
#include <set>

struct OrderedNoteSet {
    int32_t track = -1;          // slot whose list 0 the members index
    float latestStart = 0.0f;    // largest notation start of the members
    float earliestEnd = 0.0f;    // smallest notation end
    int32_t meanPitch = 0;       // mean rounded MIDI pitch, rounded
    std::set<uint32_t> members;  // ascending, no repeats
};

// How well a note fits a set or another note.
struct NoteFit {
    int32_t closeCount = 0;   // ends within the tight tolerance, 0..2
    int32_t nearCount = 0;    // ends within the loose tolerance, 0..2
    float distance = 0.0f;    // summed differences, seconds
};
// The tolerances of a fit, seconds.
struct NoteFitTolerances {
    float tight;
    float loose;
};
// The chord value of a note in no chord.
constexpr uint8_t kNoChordValue = 254;

void initOrderedNoteSet(OrderedNoteSet& set, int32_t track);
// Adds a member; the smallest index leads the chord; summaries recomputed.
void addToOrderedNoteSet(OrderedNoteSet& set, uint32_t note);
void markOrderedNoteSetMembers(OrderedNoteSet& set, uint8_t value, bool clearMarks);
void setOrderedNoteSetMarks(OrderedNoteSet& set, uint8_t value);
void resetOrderedNoteSetMembers(OrderedNoteSet& set);
void setOrderedNoteSetEnds(OrderedNoteSet& set, float time);
// Members of the highest (first on ties) and lowest (last on ties) pitch; -1 when empty.
void orderedNoteSetPitchExtremes(const OrderedNoteSet& set, int32_t* highest, int32_t* lowest);
NoteFit noteFitToSet(int32_t track, NoteFitTolerances tolerances, const OrderedNoteSet& set,
                     uint32_t note);
NoteFit noteFitToNote(int32_t track, NoteFitTolerances tolerances, uint32_t a, uint32_t b);
// Orderings: by latestStart ascending (then members lexicographically), by
// earliestEnd descending (then members from the highest down), fits best first.
bool orderedNoteSetStartsBefore(const OrderedNoteSet& a, const OrderedNoteSet& b);
bool orderedNoteSetEndsBefore(const OrderedNoteSet& a, const OrderedNoteSet& b);
bool noteFitIsBetter(const NoteFit& a, const NoteFit& b);
