// The guitar chord dictionary: chord shapes for a six-string guitar in
// standard tuning, loaded once at start-up from "GuitarChords.dat" or built
// from "Guitar Chords.json" and "Additional Chords.csv"; and the matching
// of the shapes against the notes that sound in a window of the current
// document.
// Owns gGuitarChords, gGuitarChordCount and gGuitarCapo. The dictionary is
// written at start-up (main thread) and only read afterwards; the matching
// writes its scores into a caller-owned array.
// Uses: document, utils (files, paths, message boxes); nlohmann-json; scales.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct NoteRecord;

constexpr int32_t kGuitarStrings = 6;
constexpr int32_t kChordSuffixLength = 16;   // 15 characters and the zero
constexpr uint32_t kMaxGuitarChords = 65535;
constexpr uint16_t kGuitarChordsFileVersion = 1;
extern const uint8_t kGuitarOpenStrings[kGuitarStrings];

struct GuitarChordString {
    int8_t fret;        // relative to the base fret (1 = the base fret), 0 open, -1 not played
    uint8_t finger;     // 0 none
    uint8_t midiNote;   // 0 when not played
    float energy;       // work value of the matching
};
static_assert(std::is_trivially_copyable_v<GuitarChordString>);

struct GuitarChord {
    char rootLetter;                    // 'A'..'G'
    int8_t accidental;                  // 1 sharp, -1 flat, 0 none
    char suffix[kChordSuffixLength];    // zero-terminated; empty for major
    GuitarChordString strings[kGuitarStrings];   // low E first
    uint8_t baseFret;
    uint8_t firstBarre;
    uint8_t secondBarre;
    float score;                        // work value of the matching
};
static_assert(std::is_trivially_copyable_v<GuitarChord>);

extern GuitarChord* gGuitarChords;
extern uint16_t gGuitarChordCount;
// Capo position 0..5 of the chord overlay: added to every sounding note.
extern int32_t gGuitarCapo;

// Start-up: the dictionary from the resource folder's binary file, or built
// from the JSON and CSV files and written to the shared data folder.
bool loadGuitarChords();
// Replaces the dictionary with the JSON file's positions; false when the file
// is missing or not valid JSON.
bool buildGuitarChordsFromJson();
// Adds the CSV file's chords (a chord equal to one of the dictionary replaces it).
void mergeAdditionalChords();
// Writes the dictionary to the shared data folder's "GuitarChords.dat".
bool writeGuitarChordsFile();
// The same to a given path (through "<path>.tmp").
bool writeGuitarChordsFileTo(const char16_t* path);
// Integers of a space-separated text (at most n) into values; their count.
int32_t parseCsvNumbers(const char* text, int32_t* values, int32_t n);
// Overwrites the dictionary's chord equal to the given one; false when none.
bool replaceEqualGuitarChord(const GuitarChord& chord);
// Frees the dictionary (tests, exit).
void freeGuitarChords();
// A number that changes whenever the dictionary does.
uint32_t guitarChordsGeneration();

// Readers of the three formats over bytes in memory, for the loading above
// and for the fuzz targets. Each checks every count and length against the
// data; a refused input leaves the dictionary as it was.
enum class GuitarChordsRead { Ok, NewerVersion, Malformed };
GuitarChordsRead readGuitarChordsData(const uint8_t* data, size_t size);
bool readGuitarChordsJson(const char* text, size_t size);
void mergeAdditionalChordsText(const char* text, size_t size);

// Scores every chord against the notes of the current document sounding in
// [start, end): scores has gGuitarChordCount entries (the caller's). nextNote
// carries the first note of the next window; true when any note energy was
// found.
bool matchGuitarChords(float start, float end, int32_t* nextNote, int32_t lastNote, int32_t document,
                       int8_t defaultSignature, float* scores);
// The string energies of the last matching on this thread: six per chord.
const float* lastGuitarChordEnergies();

struct GuitarChordHooks {
    // The cached drawing of a note measured over [start, end) every second
    // frame: amplitude sum and amplitude x frequency sum; false when the note
    // has no drawing. Called with gRenderCacheMutex held. Default: none.
    bool (*measureDrawnNote)(const NoteRecord& note, float start, float end, double* amplitude,
                             double* weightedFrequency) = nullptr;
    // Whether the drawings stand for the notes (straight notes off and the
    // time zoom at least 1.7391305). Default: false.
    bool (*drawingsShowNotes)() = nullptr;
};
extern GuitarChordHooks gGuitarChordHooks;
