// Transcription: the passes that turn the recorded notes of the current track
// into material the notation builder can write: note ends tidied, onsets on
// a grid of 32nd notes with triplets and duplets, chords, staves and voices,
// ends snapped per voice. transcribeCurrentTrack runs them all, stores the
// notation into the notes and puts list 0 back into effective-start order.
//
// The note fields the passes use are the record's notation area: sortedStart
// and sortedEnd (the notation start and end), notationItemCount (value count,
// -1 excludes the note), notationExtraCount (rest count, -1 marks a chord
// member whose head carries the notation), notationValue (the chord head),
// notationFlags, setMarks[0] (staff) and setMarks[1] (voice). The staff count
// is the track's noteListCount; noteLists[s].listTag is the chord-link switch
// of staff s (0 links). Onset ticks, bar indices and end ticks are side
// arrays of a run (TranscriptionRun), exchanged whenever two notes are.
// Every pass works on the current track; the caller holds lockTrackData.
// Uses: document.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/ordered_note_sets.h"

// ===========================================================================
// Settings, note fields and the side arrays of a run
// ===========================================================================

struct TranscriptionSettings {
    int32_t instrument = 0;    // 47 widens a hand and moves the slot split point
    int32_t staffMode = 0;     // 0/2 two staves when needed, 1 decided once, 3 one staff
    int32_t splitMode = 0;     // 0 split wide chords, 1 never, 2 split into pairs
    int32_t voiceMode = 0;     // 0 by pitch, 1 voice 0 only, 2 windows in passes
    int32_t patternMode = 0;   // 0 all restrictions and fix-ups, 2 fix-ups only
};

// Bits of notationFlags.
constexpr uint8_t kNotationFlagTupletBound = 0x08;
constexpr uint8_t kNotationFlagTuplet = 0x10;   // kNotationFlagTupletMember
constexpr uint8_t kNotationFlagSpare = 0x20;
constexpr uint8_t kNotationFlagsCleared = 0x38;

// Voice values beyond the notated ones.
constexpr uint8_t kVoiceUnassigned = 255;
constexpr uint8_t kVoiceCleared = 254;
constexpr uint8_t kVoiceBeyondBars = 253;
// Staff locks: 254 upper, 253 lower (254 - staff).
constexpr uint8_t kStaffLockUpper = 254;
constexpr uint8_t kStaffLockLower = 253;

// Costs of continuing a voice.
constexpr float kCostImpossible = 10000.0f;
constexpr float kCostImpossibleWorse = 10001.0f;

// The instrument code with the wider hand.
constexpr int32_t kWideHandInstrument = 47;
// Bars applyOnsetTicks may append up to.
constexpr int32_t kMaxTranscriptionBars = kMaxBarsPerTrack;

// Side arrays of a run, one entry per note of the current track.
struct TranscriptionRun {
    std::vector<int32_t> onsetTick;   // -1 = no onset
    std::vector<int32_t> barIndex;
    std::vector<int32_t> endTick;     // -1 = none

    void resize(int32_t count);
};

// Exchanges notes a and b: records, side arrays and every held note index.
void exchangeNotes(TranscriptionRun& run, int32_t a, int32_t b);
// The records and side arrays only; the caller remaps the held note indices.
void exchangeNoteRecords(TranscriptionRun& run, int32_t a, int32_t b);
// The note's pitch as the passes use it: pitch + 0.5 truncated, as a byte.
uint8_t transcriptionPitch(const NoteRecord& note);
NoteRecord& noteOf(int32_t index);
int32_t chordHeadOf(const NoteRecord& note);
// The activity test of the passes (a note with non-finite times takes no part).
bool takesPart(NoteRecord& note);

// ===========================================================================
// Track values, the tick grid and time helpers
// ===========================================================================

// The current track's values the passes read, gathered once per pass.
struct TrackBars {
    int32_t track = -1;
    int32_t count = 0;          // bars
    float firstLine = 0.0f;     // start of bar 0
    TimeSignature signature{4, 4};
    bool compound = false;
    int32_t countedBeats = 4;
    int32_t ticksPerBar = 32;
    float halfFrame = 0.0f;     // half a frame period: times this close are equal

    // False without a current track or with a signature that gets no notation.
    bool load();
    float barEnd(int32_t i) const;
    float barStart(int32_t i) const;
    float barLength(int32_t i) const { return barEnd(i) - barStart(i); }
    float lastEnd() const { return count > 0 ? barEnd(count - 1) : 0.0f; }
};

struct BeatGridLengths {
    float beat;
    float shortGap;
    float sevenEighths;
    float sevenEighthsCopy;
    float thirtySecond;
};
BeatGridLengths beatGridLengths(float barLength, const TimeSignature& signature);
struct QuantiserThresholds {
    float values[4];
};
QuantiserThresholds quantiserThresholds(float barLength);
float thirtySecondLength(float barLength);
int32_t ticksPerBarOf(const TimeSignature& signature);
bool isCompoundSignature(const TimeSignature& signature);
int32_t countedBeatsOf(const TimeSignature& signature);
// Levels of a grid of n ticks in the current track's meter.
int32_t gridLevelCount(int32_t ticks);
// The bar of a time (the view has a barAtTime of its own: this one lives in
// the engine's namespace).
namespace transcription {
int32_t barAtTime(float time);
}  // namespace transcription
using transcription::barAtTime;

// Note indices by notation start (ties by index) or by notation end.
class NoteOrder {
public:
    explicit NoteOrder(bool byEnd = false) : byEnd_(byEnd) {}
    void add(int32_t note) { notes_.push_back(note); }
    void sort();
    size_t size() const { return notes_.size(); }
    bool empty() const { return notes_.empty(); }
    int32_t operator[](size_t i) const { return notes_[i]; }
    const std::vector<int32_t>& notes() const { return notes_; }
    // Position of a note in the order, size() when absent.
    size_t find(int32_t note) const;
    void clear() { notes_.clear(); }

private:
    bool byEnd_;
    std::vector<int32_t> notes_;
};

size_t firstNoteFrom(const NoteOrder& order, float time);
std::pair<size_t, size_t> notesOfBars(const NoteOrder& order, int32_t firstBar, int32_t lastBar);
// An assignment begins with a pattern ended by -1.
bool matchesPattern(const std::vector<int32_t>* assignment, const int32_t* pattern);

// ===========================================================================
// Chords
// ===========================================================================

using Chord = OrderedNoteSet;
int32_t chordHeadIndex(const Chord& chord);
uint8_t chordHeadVoice(const Chord& chord);

struct ChordStartLess {
    bool operator()(const Chord* a, const Chord* b) const { return orderedNoteSetStartsBefore(*a, *b); }
};
struct ChordEndLess {
    bool operator()(const Chord* a, const Chord* b) const { return orderedNoteSetEndsBefore(*a, *b); }
};

// Chords of a run, ordered by chord start; owns them.
class ChordCollection {
public:
    Chord* make();
    void insert(Chord* chord) { chords_.insert(chord); }
    // Removes this chord (not others that compare equal).
    void erase(Chord* chord);
    std::multiset<Chord*, ChordStartLess>& items() { return chords_; }
    const std::multiset<Chord*, ChordStartLess>& items() const { return chords_; }
    std::vector<Chord*> list() const { return {chords_.begin(), chords_.end()}; }
    size_t size() const { return chords_.size(); }

private:
    std::deque<Chord> pool_;
    std::multiset<Chord*, ChordStartLess> chords_;
};

using ChordWindow = std::vector<Chord*>;

// The groupBarLength of a window: the length of the bar holding its
// earliest start, searched from *hint (moved there).
TolerantFloat groupBarLength(const ChordWindow& chords, int32_t* hint);

// ===========================================================================
// Note end tidying
// ===========================================================================

void trimLegatoEnds();
void boundNotesToBars();
bool hasShortNeighbour(float before, float after, const Chord& chord, int32_t note);

// ===========================================================================
// Onset quantisation and tuplets
// ===========================================================================

void sortByStart(TranscriptionRun& run);
void quantiseOnsets(TranscriptionRun& run);
int32_t shiftVoiceOnset(TranscriptionRun& run, int32_t staff, int32_t voice, int32_t note,
                        int32_t shift, int32_t step);
void regulariseOffbeats(TranscriptionRun& run, int32_t level, int32_t staff, int32_t voice);
void applyOnsetTicks(TranscriptionRun& run);
// Levels of the off-beat pass for the current meter.
int32_t offbeatLevelCount();

// ===========================================================================
// Chords and voice costs
// ===========================================================================

void prepareChordNotes(TranscriptionRun& run, const NoteOrder& order, size_t first, size_t end,
                       const TranscriptionSettings& settings, ChordCollection& chords);
void buildChords(const NoteOrder& order, size_t first, size_t end, const TranscriptionSettings& settings,
                 ChordCollection& chords);
void splitChord(Chord* chord, bool split, ChordCollection& chords);
float voiceCostBefore(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byEnd,
                      const TranscriptionSettings& settings, bool strict);
float voiceCostAfter(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byStart,
                     const TranscriptionSettings& settings, bool strict, bool close);
float combinedVoiceCost(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byStart,
                        const NoteOrder& byEnd, const TranscriptionSettings& settings, bool strict);
float octaveCost(float distance);
float gapCostAfter(int32_t note, const Chord& chord, float barLength);
float gapCostBefore(const Chord& chord, int32_t note, float barLength);
bool chordsOverlap(const Chord& a, const Chord& b, float barLength);
bool chordsCross(const Chord& a, const Chord& b);
bool needsSplit(const ChordCollection& chords, const Chord* chord, float barLength, int32_t highest,
                int32_t lowest, const TranscriptionSettings& settings, bool fallback);
bool assignmentTooWide(const ChordWindow& window, const std::vector<int32_t>& voices,
                       const TranscriptionSettings& settings);
int32_t groupSpan(const ChordWindow& window, int32_t i, int32_t j);
bool chordsContinue(const Chord& a, const Chord& b, float barLength);
bool windowOrder(const ChordWindow& a, const ChordWindow& b);
bool pitchAbove(int32_t a, int32_t b);
bool chordPitchAbove(const Chord* a, const Chord* b);
int32_t handSpan(const TranscriptionSettings& settings);

// ===========================================================================
// Voice pattern tables and pattern choice
// ===========================================================================

// A table family of gSlotTables.
int32_t choosePatternTable(int32_t windowSize, const TranscriptionSettings& settings,
                           bool connectsBelow);
bool patternAllowed(const ChordWindow& window, const int32_t* pattern);
// The chosen pattern's voices, empty when none fits; *family is the family
// it came from.
std::vector<int32_t> choosePattern(const ChordWindow& window, float barLength, const NoteOrder& byStart,
                                   const NoteOrder& byEnd, int32_t* family,
                                   const TranscriptionSettings& settings, int32_t extra,
                                   bool preferSplit);
void fixLoneVoices(const ChordWindow& window, std::vector<int32_t>& voices);
bool pruneAssignedChords(ChordWindow& window, bool flag, const TranscriptionSettings& settings,
                         ChordWindow* original);
bool connectsToLowerStaff(const ChordWindow& window, float barLength, const NoteOrder& byStart,
                          const NoteOrder& byEnd);

// ===========================================================================
// Staff and voice assignment
// ===========================================================================

void collectNotesInBars(NoteOrder& order);
int32_t decideStaffCount(int32_t measure, TranscriptionSettings& settings);
void markChord(Chord& chord, int32_t voice);
void clearChord(Chord& chord);
void assignVoices(int32_t barHint, const NoteOrder& order, size_t first, size_t end,
                  ChordCollection& chords, const TranscriptionSettings& settings, int32_t mode);
void finishStaffVoices(const NoteOrder& order, size_t first, size_t end);
// The most chords sounding at once.
int32_t mostChordsAtOnce(const ChordCollection& chords);

// ===========================================================================
// Note end quantisation, voice slots and chord merging
// ===========================================================================

void quantiseNoteEnds(int32_t firstBar, int32_t lastBar);
int32_t assignVoiceSlots(TranscriptionRun& run, const NoteOrder& order, size_t first, size_t end,
                         const TranscriptionSettings& settings, ChordCollection& chords);
void mergeStackedChords(ChordCollection& chords);

// ===========================================================================
// The run
// ===========================================================================

// Transcribes the current track: one undo point first, every pass, the
// notation stored bar by bar, list 0 back in effective-start order and the
// Zel marked modified. False (nothing changed) without a current track,
// without bars or notes, or with a signature that gets no notation.
bool transcribeCurrentTrack(TranscriptionSettings settings);
