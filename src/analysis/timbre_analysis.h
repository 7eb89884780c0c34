// Timbre of notes: the description of a note's windows, the measures of a
// note (attack, vibrato, pitch wobble, timbre change), the classification of
// one note body into ranked layer type candidates, teaching the timbre store
// from notes with its undo list, the .idat writer and self test, and the
// timbre colours and feature comparisons of the diagnostic views. Part of
// analysis.h.
// Owns the training undo marks, the current instrument and
// gTimbreTrainingPersistence. The store (document/timbre.h) is changed only by
// teaching on the main thread; classification threads only read it.
#pragma once

#include <cstdint>

#include "document/timbre.h"

struct AnalysisModeSettings;   // analysis.h

// The build switch of the training side's files (CMake ZELT_TIMBRE_TRAINING).
#ifdef ZELT_TIMBRE_TRAINING
constexpr bool kTimbreTrainingBuild = true;
#else
constexpr bool kTimbreTrainingBuild = false;
#endif

// ===========================================================================
// Description and classification (timbre_classification.cpp)
// ===========================================================================
// Any thread, on a body no other thread changes; the store is read only.

// Describes frameCount frames of body from *start (clipped to the body's
// end). With both bounds >= 0 a frame whose level lies outside them ends the
// window: *start becomes that frame and the result is false. False for a
// silent window.
bool describeNoteTimbre(TimbreDescription* description, const NoteBody* body, int32_t* start,
                        int32_t frameCount, double lower, double upper);
// Mean - 0.5 and mean + 1.4 standard deviations of the body's frame levels.
void loudnessBounds(const NoteBody* body, double* lower, double* upper);
// The level peak near the start over the later maximum, at most 4.
float attackRatio(const NoteBody* body);
// Largest vibrato depth in semitones of a run of at least three swings.
float vibratoDepth(const NoteBody* body);
// Smallest pitch span in semitones over 0.3 s windows.
float pitchWobble(const NoteBody* body);
// 1 - the mean similarity of successive 25 ms windows (0 with fewer than two).
float timbreChange(const NoteBody* body);
// Fills the body's eight candidates (track: the document whose layers the
// matching admits; its frame period is used when the body has none).
// excludeGroup >= 0 leaves that group out and admits every group and type
// (self test). groupTotals (kMaxTimbreGroups fixed-point sums) gets the
// scores the groups earned; nullptr adds them to the groups themselves.
void classifyTimbre(NoteBody* body, int32_t excludeGroup, int32_t track, int64_t* groupTotals);
// The voice tie-break of ranked candidates: a best type that gives way to
// voices (flag 0x08) yields first place to a voice candidate within 0.1 of it
// (raised by 0.1); a best voice followed by such a type loses 0.1 and yields
// when the other then scores higher.
void applyVoiceTieBreak(LayerTypeSlot* slots);
// Sets every global group's score total to 0.
void clearTimbreGroupTotals();
// The classification run's mode values of an analysis mode.
AnalysisModeFlags modeFlagsOf(const AnalysisModeSettings& mode);
// The document's hooks into the layer types, the timbre classification of
// one note and the bar layouts (part of installAnalysisDocumentHooks).
void installTimbreAndBarDocumentHooks();
// Layer type of an unpitched segment's kind (its low 8 bits).
uint16_t unpitchedKindLayerType(uint8_t kind);
// 0 below 90 Hz, else (f - 90)^2 x 0.000004.
float expectedInharmonicity(float hz);
// A description's inharmonicity ratio: 0 when no inharmonicity is expected.
float inharmonicityRatio(float inharmonicity, float hz);

// ===========================================================================
// Training and the .idat timbre database (timbre_training.cpp, timbre_database.cpp)
// ===========================================================================
// Main thread.

// Whether writeTimbreFiles writes: the build switch ZELT_TIMBRE_TRAINING
// sets the default (off in the shipped program); the training tool turns it on.
extern bool gTimbreTrainingPersistence;
// Training undo marks kept at most.
constexpr int32_t kMaxTrainingUndoMarks = 2048;
// The note mark of markNotesMatchingSelection: bit 2 of passMarks[0].
constexpr int32_t kTimbreMatchMarkByte = 0;
constexpr uint8_t kTimbreMatchMark = 0x04;

// Teaches the windows of body as layer type (its slot 0) at a quality level;
// the group is named name (nullptr: the current document's name) and
// identified with its pitch and sourceTime. store nullptr: the global store,
// after a training undo mark. Descriptions the store already matches at
// 0.93 or more are not added. Returns the descriptions added.
int32_t teachTimbre(const NoteBody* body, uint8_t level, float sourceTime, TimbreStore* store,
                    const char16_t* name = nullptr, int32_t track = -1);
void assignSelectionToInstrument(uint16_t layerType, int32_t level);
uint16_t assignSelectionToCurrentInstrument();
void clearSelectionInstrument();
bool hasCurrentInstrument();
uint16_t currentInstrument();
void pushTrainingUndoMark();
void undoTraining(TimbreStore* store);
int32_t trainingUndoMarkCount();
void reclassifyWithProgress(bool setUpLayers);
// Writes "%s.idat" of name with the taught bodies, or without a name
// "idat_training" (with) and "idat" (without) in the shared data folder.
// Nothing without gTimbreTrainingPersistence. False when a file failed.
bool writeTimbreFiles(const char16_t* name);
// Classifies every taught body against the rest and writes the report
// "InstSelfTest.txt" in the shared data folder; openReport hands it to the
// platform's opener. False when the report could not be written.
bool selfTestTimbres(bool openReport = true);
void retrainAllTimbres();
void markNotesMatchingSelection();
void clearTimbreMatchMarks();
void selectTimbreMatchedNotes();
void applyStoredTimbre(uint16_t layerType, const TimbreStore* store);
int32_t countTimbreGroups(int32_t layerType, int32_t pitch, int32_t level);
bool sameTimbreType(int32_t noteA, int32_t noteB);
// Tests: marks, current instrument and the switch to their start values.
void resetTimbreTraining();

// ===========================================================================
// Timbre measures, feature comparisons and colours (timbre_measures.cpp)
// ===========================================================================

constexpr int32_t kTimbreFeatureCount = 29;
constexpr int32_t kTimbreFeatureValues = 48;
constexpr int32_t kFeatureRecordValues = 96;
constexpr int32_t kMelBandEdges = 42;
// A feature vector: 29 scalar features (value first in each pair of slots)
// and 48 further values (index 29 stands for all of them); the record also
// carries 96 values and 29 (x, y) points.
struct TimbreFeatureRecord {
    float features[kTimbreFeatureCount][2];
    float values[kTimbreFeatureValues];
    float extra[kFeatureRecordValues];
    float points[kTimbreFeatureCount][2];
};
static_assert(std::is_trivially_copyable_v<TimbreFeatureRecord>);

// "A %.2f, V %.2f, PV %.2f, TV %.2f" in a shared buffer (main thread).
const char16_t* describeTimbreMeasures(const NoteBody* body);
int32_t layerColourOfBody(const NoteBody* body);
int32_t timbreColourAtFrame(const NoteBody* body, int32_t frame);
int32_t timbreSpectrumColour(const NoteBody* body, int32_t frame);
float melBandEdge(int32_t k);
float featureWeight(int32_t index);
float featureDifference(float a, float b, bool clamp);
float featureDistance(const TimbreFeatureRecord& a, const TimbreFeatureRecord& b, int32_t index);
float meanFeatureDistance(const TimbreFeatureRecord& a, const TimbreFeatureRecord& b);
bool isFeatureRecordSet(const TimbreFeatureRecord& record);
int32_t featureColour(const TimbreFeatureRecord& record);
// Writes the typical range of a family member; returns the family, or the
// member for families below 9.
int32_t typicalNoteRange(uint8_t family, uint8_t member, uint8_t* lowest, uint8_t* highest);
// Tests: the tracked extremes of the cepstral value.
extern bool gTrackCepstralExtremes;
extern float gCepstralLowest;
extern float gCepstralHighest;
