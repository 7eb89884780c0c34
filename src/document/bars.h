// Bars, tempo and meter: the bar ends of a track, bar lines and bar queries,
// tempo, tolerant times, the bar-completion check, the notation builder's bar
// queries and time signatures.
// Owns the default tempo and time signature and the bar-completion record.
// The bars live in the track records: main thread unless stated, and writers
// hold lockTrackData.
// Uses: utils; document_hooks.h, time_base.h, track_store.h.
#pragma once

#include <cstdint>
#include <type_traits>

// ===========================================================================
// Limits and globals
// ===========================================================================

// Tolerance of every time compared against a bar line, seconds.
constexpr double kBarTolerance = 0.001;

// Tempo and time signature used without a document or bars.
extern float gDefaultTempo;                  // beats per minute, 120 at start
extern uint8_t gDefaultTimeSignature[2];     // numerator, denominator; 4/4 at start
extern float gCurrentTempo;                  // saved with the document globals, 120 at start

// ===========================================================================
// Bars and tempo
// ===========================================================================

bool setBarCount(uint32_t track, uint32_t count, float length);
void syncFrameCountToBars(uint32_t track);
// time < 0: the latest effectiveEnd of the notes. Invalid track: nothing.
int32_t extendBarsToTime(float time, uint16_t track);
void extendBarsToNotesOfTrack(uint32_t track);
void extendBarsToNotes();
void dropBarsAfterLastNote(int32_t track, int32_t floor);
void trimTrailingBarsOfZels(int32_t id);
void setTimeSignature(int16_t numerator, int16_t denominator);
int32_t beatsPerBar(int32_t numerator);
int32_t barIndexBeforeTime(float time, int32_t track);
int32_t barIndexAtTime(float time, int32_t track);
uint32_t barIndexAfterFrame(float time, int32_t track);
bool barSpanAtTime(float time, float* start, float* end, int32_t track);
float timeToBarPosition(float time, int32_t track);
float trackTempo(int32_t track);
float barTempo(int32_t track, uint32_t bar);
float barTempoQuarter(int32_t track, uint32_t bar);
float averageBarLength(float start, float duration);
// Mean length of the current document's bars from the one holding start +
// 0.001 to the one holding start + length - 0.001; without bars, a bar of the
// time signature at the document's tempo (0 at tempo 0).
float meanBarLength(float start, float length);
// Writes into out (64 units).
void formatTimeText(char16_t* out, float seconds, int32_t precision, bool minutesAndSeconds);
// barStartTime and barEndTime: see "Bars of a track and tolerant times".

// Bar lines: line 0 is firstBarStart, line k the end of bar k-1. In index
// form the bar-0 start is -1 and the end of bar i is i.
float barLineTime(int32_t track, float line);
bool barRangeForTimes(int32_t track, float start, float end, uint32_t* first, uint32_t* last);
int32_t barNumberAtTime(int32_t track, float time);
bool barLinesInRange(int32_t track, float start, float end, int32_t* first, int32_t* last);
void sortBarLines(int32_t track, int32_t from, int32_t to);
bool barSpanTimes(int32_t track, int32_t bar, float* start, float* end, float length);
bool barRangeSpanTimes(int32_t track, int32_t first, int32_t last, float* start, float* end,
                       float length, bool upToFirst);

// ===========================================================================
// Bars of a track and tolerant times
// ===========================================================================

// Tolerance of the bar and notation times, seconds (the float nearest 1e-4).
constexpr float kTolerantFloatTolerance = 0.0001f;

// A time compared with a tolerance; comparisons use the left operand's.
struct TolerantFloat {
    float value = 0.0f;
    float tolerance = kTolerantFloatTolerance;

    static TolerantFloat make(float v);
    static TolerantFloat fromFloat(float v);
    void assign(float v) { value = v; }
    void assignValue(const TolerantFloat& b) { value = b.value; }
    void subtract(float b) { value -= b; }
    void subtract(const TolerantFloat& b) { value -= b.value; }
    TolerantFloat difference(float b) const;
    bool equals(float b) const;
    bool greaterThan(float b) const;        // value > b + tolerance
    bool greaterThanValue(float b) const;   // the same
    bool lessThan(float b) const;           // b - tolerance > value
    bool lessOrEqual(float b) const;        // lessThan or equal
    bool greaterOrEqual(float b) const;     // greaterThan or equal
    void clear() { value = 0.0f; }
    void destroy() {}
};
static_assert(std::is_trivially_copyable_v<TolerantFloat>);
bool operator==(const TolerantFloat& a, const TolerantFloat& b);
bool operator!=(const TolerantFloat& a, const TolerantFloat& b);

// Whether the bars of the current track reach past its notes. One record per
// process (barCompletionCheck); only `complete` changes.
struct BarCompletionCheck {
    float startTime;
    float wait;
    int32_t flag;
    int32_t complete;         // 1 once a test found the bars complete
    int32_t minimumBarCount;  // -1

    bool isComplete(int32_t track);
    int32_t lastOpenBarIndex() const;
};

bool setBarEndTime(int32_t index, float time, int32_t track);
// End of bar index; 0 without bars, for an invalid track or an index outside the bars.
float barEndTime(int32_t index, int32_t track);
// Start of bar index (firstBarStart for 0); 0 for an index outside 0..count.
float barStartTime(int32_t index, int32_t track);
int32_t barIndexOfTime(float time);
int32_t barIndexOfNote(int32_t note);
bool firstBarLineInRange(const TolerantFloat range[2], float* time);
bool touchesLastNote(float start, float end);
void setBarValue(int32_t index, double value, int32_t track);
double thirtySecondAtTime(float time);
void barSpanOfNote(int32_t note, float* startBarStart, float* endBarStart, int32_t* startBar,
                   int32_t* endBar, float* startBarLength, float* endBarLength);
float remainderToNextMultiple(float a, float b);
// The process-wide record, made on first use; nullptr when short of memory.
BarCompletionCheck* barCompletionCheck();
void freeBarCompletionCheck();
// Detects the bars of the current track again after bar `bar` moved. Always -1.
int32_t rebarFrom(int32_t bar, int32_t flags, const void* ignored, bool useCachedEnvelope);
constexpr int32_t kRebarNothing = 0x400;
constexpr int32_t kRebarFromLastBar = 0x200;
constexpr int32_t kRebarContinueLastLength = 0x4;
// Notation builder queries (the builder comes through gDocumentNotationHooks).
void buildNotationBar(int32_t bar, void* barObject);
void collectNotationNotes(int32_t key, void* list, int32_t track);
bool notationBarIsSettled(int32_t index, bool strict, const int32_t* subVoiceCounts);
void advanceToSettledBar(int32_t* cursor);
// serialised: one caller at a time, failures of the builder ignored.
int32_t buildBarlineEventsForBar(int32_t bar, bool serialised);

// ===========================================================================
// Time signatures
// ===========================================================================

// A meter: numerator over denominator (the track keeps two uint16).
struct TimeSignature {
    int32_t numerator;
    int32_t denominator;
};
static_assert(std::is_trivially_copyable_v<TimeSignature>);

TimeSignature& makeTimeSignature(TimeSignature& out, int32_t numerator, int32_t denominator);
void setTimeSignatureNumerator(TimeSignature& ts, int32_t numerator);
void setTimeSignatureDenominator(TimeSignature& ts, int32_t denominator);
// The track's meter; track 0's for a negative or missing current track.
TimeSignature trackTimeSignature(int32_t track);
bool isValidNumerator(const TimeSignature& ts);
bool isValidDenominator(const TimeSignature& ts);
bool isValidTimeSignature(const TimeSignature& ts);
int32_t timeSignatureHalfBarSplit(const TimeSignature& ts);
int32_t timeSignatureBeatGroup(const TimeSignature& ts);
int32_t timeSignatureMeterKind(const TimeSignature& ts);
bool isCompoundTimeSignature(const TimeSignature& ts);
uint32_t countedBeatsPerBar(const TimeSignature& ts);
int32_t timeSignatureAccentCount(const TimeSignature& ts);
int32_t subdivisionAtLevel(const TimeSignature& ts, int32_t level);
int32_t smallestGridNote(double tempo);
int32_t gridSlotsPerBar(double x);
// start and end in seconds; value is handed to the bar-length formula.
bool tooManyNotesForGrid(float start, float end, float value);
