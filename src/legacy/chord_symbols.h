// Chord symbols as text: the root, quality and bass codes, a cleaner for
// symbols read from scanned pages, and a composer of chord names.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kChordRootCount = 17;
constexpr int32_t kChordQualityCount = 50;

// Names by code ("C", "C#", "Db", ... "B"); the same codes serve the bass.
extern const char16_t* const kChordRootNames[kChordRootCount];
// Names by code; code 0 (major) is empty.
extern const char16_t* const kChordQualityNames[kChordQualityCount];

// The root at the start of a terminated text: its code, or -1. *used gets the
// characters taken (1 or 2; 0 on failure).
int32_t parseChordRoot(const char16_t* text, int32_t* used);

// A bass "/<root>" at the start of the text, the slash possibly misread as
// "1", "I", "l", "|" or "t": the root's code or -1. *used gets 2 or 3. On
// success the separator is rewritten to "/".
int32_t parseChordBass(char16_t* text, int32_t* used);

// The longest quality spelling the text begins with (case ignored): its code
// (1..49) or -1. *used gets its length.
int32_t parseChordQuality(const char16_t* text, int32_t* used);

// Repairs the usual misreadings of a chord symbol and decides whether it is
// one. Returns the number of corrections, or -1 when refused. The cleaned text
// is left in output (capacity units, terminator included); a cleaned text that
// does not fit is refused and nothing is written past the capacity.
int32_t cleanChordSymbol(const char16_t* input, char16_t* output, size_t capacity);

// Root name, quality name and, when the bass differs from the root, "/" and
// the bass name. Codes outside the tables give empty names (no slash for a
// bass outside the table). The text lives in a per-thread buffer that the
// next call on the same thread overwrites.
const char16_t* chordName(int32_t root, int32_t quality, int32_t bass);
