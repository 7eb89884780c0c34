// Chord candidates of the harmony analysis: their classification by
// pitch-class set, roots, inheritance from neighbours, the context of up to
// nine neighbouring chords, tonic guesses, chords foreign to a key, function
// flags and recognised progressions. The chord list is filled by the caller's
// steps and emptied by the caller between analyses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kChordNotes = 32;
constexpr int32_t kChordContextSlots = 9;
constexpr int32_t kChordOwnSlotStart = 4;
// The chord list holds at most this many candidates; appends at the cap are dropped.
constexpr size_t kMaxChordCandidates = 1048576;

// Quality bits.
constexpr uint8_t kChordSeventh = 0x1;
constexpr uint8_t kChordMajor = 0x2;
constexpr uint8_t kChordMinor = 0x4;
constexpr uint8_t kChordMajorSeventh = 0x8;
constexpr uint8_t kChordDiminished = 0x10;
constexpr uint8_t kChordAugmented = 0x20;
constexpr uint8_t kNoPitchClass = 255;

struct ChordContextSlot {
    int8_t root = -1;          // pitch class, -1 empty
    uint8_t degree = 255;      // semitones above the key's tonic, 255 none
    int32_t chord = -1;        // chord list index, -1 empty
};

struct ChordCandidate {
    int32_t notes[kChordNotes];
    uint8_t noteCount;
    float start;
    float end;
    uint8_t quality;
    uint8_t rootMember;        // 255 not determined
    uint16_t pitchClasses;     // bits 0-11
    uint8_t root;              // pitch class, 255 none
    uint8_t keyMode;           // 1 major, 0 minor
    uint8_t functionFlags;     // 0x1 foreign, 0x2 minor key, 0x4 dim/aug/minor-major 7th, 0x8 seventh off degree 7
    uint8_t progressionFlags;  // 0x1 progression, 0x2 several sevenths, 0x4 V7-I close, 0x8 successive diminished
    ChordContextSlot context[kChordContextSlots];
    uint8_t ownSlot;
};

extern std::vector<ChordCandidate> gChordCandidates;

// Appends a candidate unless the list is full; false when dropped.
bool appendChordCandidate(const ChordCandidate& candidate);

// Quality and root member of a pitch-class set shifted to start at bit 0.
void chordQualityOfSet(uint16_t shiftedSet, uint8_t* quality, uint8_t* rootMember);

// The steps, each over the whole chord list.
// Pitch classes come from the current track's notes (rounded pitches clamped to 0..127).
void classifyChords();
int32_t pitchClassOfPitch(float pitch);
void assignChordRoots();
std::vector<int32_t> orderChordsByStart();
void inheritNeighbourChords(const std::vector<int32_t>& order);
void buildChordContext(const std::vector<int32_t>& order, int32_t position);
uint8_t contextTonic(const ChordContextSlot* context);
void countForeignChords(ChordContextSlot* context, int32_t ownSlot, int32_t tonic, int32_t* foreignToMajor,
                        int32_t* foreignToMinor, bool* ownForeignToMajor, bool* ownForeignToMinor);
void setChordFunctionFlags(int32_t chord);
bool findDegreePattern(const ChordContextSlot* context, int32_t lastStart, const uint8_t* degrees, int32_t length,
                       int32_t* first, int32_t* end);
bool findDegreePattern2(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, int32_t* first,
                        int32_t* end);
bool findDegreePattern3(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        int32_t* first, int32_t* end);
bool findDegreePattern4(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        uint8_t d3, int32_t* first, int32_t* end);
bool findDegreePattern5(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        uint8_t d3, uint8_t d4, int32_t* first, int32_t* end);
void detectProgression(int32_t chord);

// The current track's note indices by descending duration.
std::vector<int32_t> orderNotesByDuration();
// Appends the segment and whole-note candidates of the notes in the given
// order (a permutation of the current track's note indices).
void buildChordCandidates(const std::vector<int32_t>& noteOrder);
// The key around the chord (detected over the current track from 15 s before
// its start, for at most 120 s up to 15 s after its end): stores the key mode
// into the chord and returns the tonic pitch class, 255 when none is found.
uint8_t chordKey(int32_t chord);
// Context, key, function flags and progressions of every chord with a quality.
void analyseChordFunctions(const std::vector<int32_t>& order);

// Adds to the current selection the other notes of the chords with a quality
// (at most 32) and of the first melodic phrase that contain the note, then
// sorts the selection.
void selectRelatedNotes(int32_t note);
