// Timbre: the built-in instrument timbre types (the plausibility limits of
// each built-in layer type), the store of taught timbres (groups and their
// windows' descriptions) read from the timbre file "idat", the matching of a
// described window against a store, and the layer classification run that
// gives every note of a track its layer type and keeps the layers in use.
// Owns gInstrumentTimbreTypes, the global store (gTimbreGroups,
// gTimbreDescriptions and their counts), gTimbreThreads and the analysis mode
// values the run reads (the analysis writes them). The store is filled at
// start-up and changed only by the training code on the main thread; the
// classification threads read it in parallel and never change it.
// Uses: utils; bars.h, layers.h, note_body.h, track_locks.h, track_store.h,
// document_hooks.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "document/note_body.h"
#include "document/track_store.h"
#include "utils/utils.h"

// ===========================================================================
// Limits
// ===========================================================================

// Built-in timbre types: one per built-in layer type id.
constexpr int32_t kMaxTimbreTypes = 128;
// Taught groups and window descriptions of the global store.
constexpr uint32_t kMaxTimbreGroups = 2048;
constexpr uint32_t kMaxTimbreDescriptions = 16384;
// A temporary store (teaching a selection to compare against it).
constexpr uint32_t kTemporaryTimbreGroups = 128;
constexpr uint32_t kTemporaryTimbreDescriptions = 1024;
// Names of types and groups, terminator included (127 units of text).
constexpr int32_t kTimbreNameLength = 128;
// Newest timbre file layout this program reads and writes.
constexpr uint32_t kTimbreFileVersion = 8;
// Classification threads of one pass.
constexpr int32_t kMaxTimbreWorkers = 16;
// Quality levels of taught timbres: 1 (rough) .. 5 (best).
constexpr uint8_t kBestTimbreLevel = 5;

static_assert(kMaxTimbreDescriptions <= UINT32_MAX / sizeof(void*));

// ===========================================================================
// Records
// ===========================================================================

// The plausibility limits of one built-in layer type; the classification of a
// note lowers the score of a type whose limits the note exceeds.
struct InstrumentTimbreType {
    char16_t name[kTimbreNameLength];  // type name, also the built-in layer type's
    uint8_t lowestNote;          // MIDI; lower notes never match the type
    uint8_t highestNote;         // MIDI top of the normal range; above it a match scores half
    uint8_t matchCeiling;        // MIDI; higher notes never match
    float maxAttackRatio;        // attack peak over the later maximum, <= 4
    float maxVibratoDepth;       // semitones
    float maxPitchSpread;        // semitones of steady pitch spread
    float maxTimbreVariation;    // 1 - mean similarity of successive windows
    int32_t flags;               // kTimbreType* below
    float minDuration;           // seconds
    float maxPitchSpreadRate;    // semitones of spread per second of note
};
static_assert(std::is_trivially_copyable_v<InstrumentTimbreType>);
constexpr int32_t kTimbreTypeMonophonic = 0x01;       // overlapping neighbours do not vote for it
constexpr int32_t kTimbreTypeNeedsMovement = 0x02;    // very steady notes lose score
constexpr int32_t kTimbreTypeNeedsVibrato = 0x04;     // long notes without vibrato lose score
constexpr int32_t kTimbreTypeVoiceTieBreak = 0x08;    // gives way to a close voice candidate
constexpr int32_t kTimbreTypeUnpitched = 0x10;        // no plausibility reductions
constexpr int32_t kTimbreTypeGlides = 0x20;           // read by layerTypeHasFlag20
constexpr int32_t kTimbreTypeSpreadPenalty = 0x40;    // spread not explained by vibrato loses
constexpr int32_t kTimbreTypeInharmonic = 0x80;       // inharmonic partials allowed

// One taught timbre: a note assigned to a layer type, with its windows'
// descriptions in the store pointing at it.
struct TimbreGroup {
    uint8_t pitch;               // MIDI note of the first window
    int32_t layerType;           // layer type id
    uint8_t qualityLevel;        // 1..5 (0: taught without a level)
    NoteBody* body;              // owned plain copy of the taught body, nullptr none
    char16_t name[kTimbreNameLength];  // name of the document it was taught from
    float sourceTime;            // start of the taught note, seconds
    float totalScore;            // sum of the best window scores it earned
    uint8_t mark;                // kTimbreGroupMark: skipped by the matching
};
static_assert(std::is_trivially_copyable_v<TimbreGroup>);
constexpr uint8_t kTimbreGroupMark = 0x01;

// The description of one window of a note: harmonic levels and phases. The
// stored form names its group; the live form (a window being classified)
// carries the note's pitch, layer type and quality level instead.
struct TimbreDescription {
    uint8_t harmonicCount;            // 0..48
    float level[kMaxHarmonics];       // mean amplitude of harmonic n (0 = fundamental)
    float phase[kMaxHarmonics];       // radians, against the harmonics below
    float inharmonicityRatio;         // B / expected B at the mean frequency, 0 when none expected
    uint32_t groupIndex;              // stored form: index of its TimbreGroup
    uint8_t pitch;                    // live form: MIDI note of the mean frequency
    int32_t layerType;                // live form: the body's type (0xFFFF read as 0)
    uint8_t qualityLevel;             // live form: set on copies by the matcher, 1..5
};
static_assert(std::is_trivially_copyable_v<TimbreDescription>);

// Where a search looks: two pointer arrays with their counts and capacities.
struct TimbreStore {
    TimbreGroup** groups;
    uint32_t* groupCount;
    uint32_t groupCapacity;
    TimbreDescription** descriptions;
    uint32_t* descriptionCount;
    uint32_t descriptionCapacity;
};
static_assert(std::is_trivially_copyable_v<TimbreStore>);

// ===========================================================================
// Globals
// ===========================================================================

// Built-in types by layer type id; nullptr = no built-in type. Built at
// start-up, read-only afterwards (any thread).
extern InstrumentTimbreType* gInstrumentTimbreTypes[kMaxTimbreTypes];
// The global store. Written on the main thread (start-up, teaching); read by
// the classification threads while no teaching runs.
extern TimbreGroup* gTimbreGroups[kMaxTimbreGroups];
extern uint32_t gTimbreGroupCount;
extern TimbreDescription* gTimbreDescriptions[kMaxTimbreDescriptions];
extern uint32_t gTimbreDescriptionCount;

// Analysis mode values the classification run reads. The analysis writes
// them before it runs the classification (wave-data or main thread).
struct AnalysisModeFlags {
    bool singleInstrument;   // one of the single-instrument presets
    bool voice;
    bool sfx;
    bool bass;
    bool piano;
    bool guitar;
    bool wide;               // several instruments kept (mode -251)
};
static_assert(std::is_trivially_copyable_v<AnalysisModeFlags>);
extern AnalysisModeFlags gAnalysisModeFlags;
extern uint16_t gRequestedInstrumentKind;   // 1 at reset; 2 asks for one layer
extern uint16_t gAnalysisInstrumentKind;    // 0xFF00 at reset; 1,024 while fingerprinting
constexpr uint16_t kDefaultInstrumentKind = 0xFF00;

// ===========================================================================
// Timbre types and the timbre file (timbre_types.cpp)
// ===========================================================================
// The timbre file (little-endian; S = UTF-16LE text ended by 0x000D 0x000A):
//   u32 version (1..8)
//   per-type block, read and discarded: 512 entries up to version 7, 128 from
//     8; each u8 present, and when present S name, 2 x u8, 7 x f32, u32 from
//     version 2, 2 x f32 from version 3
//   u32 note-record data version, u32 note-record format flags
//   u32 group count (<= 2,048), each: u8 pitch, u16 layer type (2, 5, 8 read
//     as 1, 4, 7), u8 quality level, S name (<= 127 units), f32 source time;
//     below version 6 a note-body record follows, read and dropped
//   u32 description count (<= 16,384), each: u8 harmonic count (<= 48), per
//     harmonic f32 level and (from version 4) f32 phase, f32 inharmonicity
//     ratio (from version 5), u32 group index (< group count)
//   the training file then holds one note-body record per group (not read)
// history: 4 phases; 5 the inharmonicity ratio; 6 groups without bodies;
// 8 the per-type block cut to 128 entries.

// Builds the built-in types and reads the timbre file: "%s.idat" of baseName,
// or "idat" in the resources folder without one. A missing file, a newer
// version or a malformed file leaves the store empty (no message); the types
// are always complete. Main thread, start-up (or tests).
void loadInstrumentTimbres(const char16_t* baseName);
// Replaces built-in type id (0..127) by a new record with these values.
void defineTimbreType(int32_t id, const char16_t* name, uint8_t lowestNote, uint8_t highestNote,
                      uint8_t matchCeiling, float minDuration, float maxAttackRatio,
                      float maxVibratoDepth, float maxPitchSpread, float maxPitchSpreadRate,
                      float maxTimbreVariation, int32_t flags);
// Replaces built-in type id (0..127) by a cleared record with that name (none
// when empty); ids from 128 are ignored.
void resetTimbreType(int32_t id, const char16_t* name);
// Frees the types, groups (with their bodies) and descriptions; counts 0.
void releaseTimbreData();
// The store only (groups with their bodies, descriptions); counts 0.
void releaseTimbreStore();
// Id 1..127 of the built-in type with that name ignoring case, 0 when none.
int32_t builtInTimbreTypeByName(const char16_t* name);
// Frees the group's taught body and clears the pointer.
void releaseTimbreGroupBody(TimbreGroup* group);
// The built-in type of a layer type id, nullptr when there is none (0xFFFF
// reads as 0).
const InstrumentTimbreType* timbreTypeOf(int32_t layerType);
// A stored group's layer type as the timbre file keeps it: the female voice,
// electric guitar and double bass count as voice, guitar and bass.
int32_t foldStoredLayerType(int32_t layerType);

// ===========================================================================
// Timbre matching (timbre_matching.cpp)
// ===========================================================================
// Read-only on the store and the descriptions; any thread, in parallel.

// A store on the global arrays.
TimbreStore newGlobalTimbreStore();
// Clears the mark of every global group.
void clearTimbreGroupMarks();
// Sum of the description's levels.
float timbreLevelTotal(const TimbreDescription& description);
// 20 log10(x / 32,768) from the table, -90 for 0 and below.
float amplitudeToDecibels(float amplitude);
// Weight of a pitch distance in semitones: 1 at 0, 0 beyond 4.
float pitchDistanceWeight(float semitones);
// Weight of a quality level: 0.6, 0.7, 0.8, 0.9 for 1..4, else 1.
float qualityWeight(int32_t level);
// Similarity of a note's window a to a candidate b, given a's total level;
// 1 at best, 0 when nothing compares (no common harmonic among the first six
// or a silent window).
float timbreSimilarity(const TimbreDescription& a, const TimbreDescription& b, float totalLevel);
// The best match of a note's window. typeFilter < 0 any type; the per-type
// arrays (128 entries) may be nullptr; preferLevels takes the highest
// quality level first (mode 1), else scores are weighted by level (mode 0);
// store nullptr = the global one; excludeGroup < 0 none; relaxed admits every
// group and every type, otherwise only unmarked groups whose type is a layer
// of `track` (negative = current). Returns the best score, 0 when nothing
// matched; bestIndex is the description's index or -1.
float matchTimbre(const TimbreDescription& note, int32_t* bestIndex, int32_t typeFilter,
                  float* typeScores, int32_t* typeGroups, uint8_t* typeLevels, bool preferLevels,
                  const TimbreStore* store, int32_t excludeGroup, bool relaxed, int32_t track = -1);

// ===========================================================================
// Layer classification run (layer_classification.cpp)
// ===========================================================================

// The argument of one classification thread: notes [firstNote, endNote) of
// track, and the thread's slot in gTimbreThreads.
struct TimbreClassifierJob {
    uint32_t firstNote;
    uint32_t endNote;
    uint32_t slot;          // 0..kMaxTimbreWorkers-1
    int32_t track;          // slot of the document classified
    int64_t* groupTotals;   // the thread's own score totals per group, fixed point
};
// Running classification threads; a slot is cleared by its thread as it ends.
extern std::atomic<WorkerThread*> gTimbreThreads[kMaxTimbreWorkers];
// Fixed-point scale of the per-thread group totals: integer sums do not
// depend on how the notes were split between the threads.
constexpr double kGroupTotalScale = 4294967296.0;

// Threads for a pass over noteCount notes: min(2 x cores, 16, notes / 16), >= 1.
int32_t timbreWorkerCount(uint32_t noteCount, int32_t cores);
// The thread procedure: classifies the bodies of its notes whose layer is
// audible, then empties its slot. Returns 0.
uint32_t timbreClassifierThread(void* job);
// Classifies the notes of the current track by timbre and, with
// setUpLayers, sets up its layers (two passes, weak types dropped); refine
// lets neighbouring notes vote. Blocks until its threads have ended.
void classifyNotesByTimbre(bool setUpLayers, bool refine);
// The same on a given track (the analysis chain's pinned one). Takes
// lockTrackData for the whole run, so no edit runs while the threads read
// the notes and the layers change under the lock.
void classifyTrackNotesByTimbre(int32_t track, bool setUpLayers, bool refine);
// Removes slot k of a body's candidates (the later ones move up).
void removeLayerTypeSlot(NoteBody* body, int32_t k);
// Ranks the types 0..127 into eight candidates: slot 0 starts as type 0 and
// the rest empty; up to eight times the type of highest score (the lowest id
// on ties) takes the next slot with its value rounded half up, until the best
// score is below 0.1. The chosen entries of scores and values become 0.
void rankLayerTypeSlots(LayerTypeSlot* slots, float* scores, float* values);
// Tests: the analysis mode values to their start values.
void resetTimbreRunSettings();
