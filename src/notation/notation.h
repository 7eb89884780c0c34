// notation: turns the notes of the current document into notation bar by bar
// (note values with dots, ties and beams, triplets and duplets, rests, staves
// and voices), stores it back into the notes, and snaps notes to bar lines.
// Owns the notation builder (getNotationBuilder), the rhythm grid
// (getRhythmGrid) and the slot-assignment tables (gSlotTables). Works on the
// current track only. The builder runs on the main thread and on the
// wave-data thread of an analysis run: every entry point that reads or
// writes notes or the builder takes lockTrackData.
// Uses: document, utils, platform.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"

// ===========================================================================
// Meter of the notation
// ===========================================================================
// The document's meter functions know the numerators 2, 3, 4, 6, 9 and 12.
// The notation counts any other numerator n as n simple beats (beat group n,
// each beat halved): 5/4 has 40 ticks a bar, 7/8 28. A signature with a 0
// reads as 4/4; one above kMaxNotationMeterPart gets no notation.

// Largest numerator or denominator that is notated: a bar of 32 beats, or a
// beat of a 32nd note (the grid's finest resolution).
constexpr int32_t kMaxNotationMeterPart = 32;

struct NotationMeter {
    int32_t halfBarSplit;   // 2 for numerators 4 and 12, else 0
    int32_t beatGroup;      // beats of the bar's first division, >= 1
    int32_t meterKind;      // parts of a beat: 2 simple, 3 compound
    bool compound;          // numerators 6, 9, 12
};

// The signature the notation works with (0 parts read as 4/4); false when it
// gets no notation.
bool notationSignature(const TimeSignature& in, TimeSignature* out);
// The meter of a signature already passed through notationSignature.
NotationMeter notationMeter(const TimeSignature& ts);
// Division factor of metric level `level` (0 = the bar): the document's
// subdivisionAtLevel, with the simple-beat reading for other numerators.
int32_t notationLevelFactor(const TimeSignature& ts, int32_t level);
// The current track's signature as notationSignature gives it.
bool currentNotationSignature(TimeSignature* out);

// ===========================================================================
// Note values, value lists and grid spans
// ===========================================================================

// Power-of-two note values; base duration 2^(code - 7) whole notes.
enum NoteValueCode : uint8_t {
    kCodeHundredTwentyEighth = 0,
    kCodeSixtyFourth,
    kCodeThirtySecond,
    kCodeSixteenth,
    kCodeEighth,
    kCodeQuarter,
    kCodeHalf,
    kCodeWhole,
    kNoteValueCodeCount
};

// Beam state of a value (the beam word; in a stored rest list the same word
// holds the bar count of a bar rest).
constexpr int32_t kBeamNone = 0;
constexpr int32_t kBeamStart = 1;   // continues to the right
constexpr int32_t kBeamBoth = 2;
constexpr int32_t kBeamEnd = 3;

// Position of a value in its tuplet or bar group.
constexpr int32_t kGroupOpens = 0;
constexpr int32_t kGroupInside = 1;
constexpr int32_t kGroupCloses = 2;

// The default word of a fresh note-value slot; rest slots hold 0.
constexpr int32_t kNoteValueDefaultWord = 2;

// Slots of a note's value list and of a rest list (the stored lists of a
// NoteRecord have the same capacities).
constexpr int32_t kMaxNoteValues = kMaxNotationItems;
constexpr int32_t kMaxRestValues = kMaxNotationExtras;

// Staff and voice of a note: the marks of the ordered note sets.
constexpr int32_t kStaffMark = 0;   // 0 upper, 1 lower
constexpr int32_t kVoiceMark = 1;   // 0..3 notated, larger values not
constexpr int32_t kMaxStaves = 2;
constexpr int32_t kVoicesPerStaff = 4;
constexpr int32_t kMaxNotationVoices = kMaxStaves * kVoicesPerStaff;

// A chord member whose head note carries the notation (its rest count).
constexpr int32_t kChordMemberRestCount = -1;
// chordHead of a note in no chord.
constexpr float kNoChordHead = -1.0f;
// Tolerance of the notation's time comparisons, seconds.
constexpr double kNotationTolerance = kTolerantFloatTolerance;

// One notated value: the document's notation entry record.
using NoteValue = NotationEntryRecord;

// Duration of a value in whole notes, base times (2 - 2^-dots) for any dots.
double noteValueDuration(const NoteValue& value);
// duration / total * length + 0.5, truncated.
int32_t scaledNoteValueLength(const NoteValue& value, double total, int32_t length);
// Gives a byte copy of a value its own attached blocks (none when short of
// memory); frees a value's blocks.
void duplicateNoteValueBlocks(NoteValue& value);
void releaseNoteValueBlocks(NoteValue& value);

// A list of at most Capacity values that owns their attached blocks. Slots
// beyond the count exist once touched (like the fixed slots of the stored
// lists) and hold no blocks. Appends past the capacity are refused and
// remembered (lostValues), never written.
template <int32_t Capacity, int32_t DefaultWord>
class ValueList {
public:
    static constexpr int32_t kCapacity = Capacity;

    ValueList() = default;
    ValueList(const ValueList& other) { copyFrom(other); }
    ValueList(ValueList&& other) noexcept
        : slots_(std::move(other.slots_)), count_(other.count_), lost_(other.lost_) {
        other.count_ = 0;
    }
    ValueList& operator=(const ValueList& other) {
        if (this != &other) {
            releaseAll();
            copyFrom(other);
        }
        return *this;
    }
    ValueList& operator=(ValueList&& other) noexcept {
        if (this != &other) {
            releaseAll();
            slots_ = std::move(other.slots_);
            count_ = other.count_;
            lost_ = other.lost_;
            other.count_ = 0;
        }
        return *this;
    }
    ~ValueList() { releaseAll(); }

    // Init or clear: every slot zeroed (default word kept), count 0.
    void clear() {
        releaseAll();
        slots_.clear();
        count_ = 0;
        lost_ = false;
    }
    int32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // True once an append was refused for lack of room.
    bool lostValues() const { return lost_; }
    NoteValue& operator[](int32_t i) { return slots_[static_cast<size_t>(i)]; }
    const NoteValue& operator[](int32_t i) const { return slots_[static_cast<size_t>(i)]; }
    // The slot at i (0..Capacity-1), made when untouched.
    NoteValue& slot(int32_t i) {
        if (static_cast<size_t>(i) >= slots_.size()) {
            slots_.resize(static_cast<size_t>(i) + 1, freshValue());
        }
        return slots_[static_cast<size_t>(i)];
    }
    NoteValue& last() { return slots_[static_cast<size_t>(count_ - 1)]; }
    const NoteValue& last() const { return slots_[static_cast<size_t>(count_ - 1)]; }

    // Appends a copy of value (with its own blocks); false when full.
    bool push(const NoteValue& value) {
        if (count_ >= Capacity) {
            lost_ = true;
            return false;
        }
        NoteValue& target = slot(count_);
        target = value;
        duplicateNoteValueBlocks(target);
        ++count_;
        return true;
    }
    // Appends the values of other; the number appended.
    int32_t append(const ValueList& other) {
        const size_t wanted = static_cast<size_t>(std::min(count_ + other.count_, Capacity));
        if (slots_.size() < wanted) {
            slots_.reserve(wanted);
        }
        int32_t appended = 0;
        for (int32_t i = 0; i < other.count_; ++i) {
            if (!push(other[i])) {
                break;
            }
            ++appended;
        }
        if (other.lost_) {
            lost_ = true;
        }
        return appended;
    }
    // Copies the values out; the count is added to *counter and returned.
    int32_t copyOut(NoteValue* destination, int32_t* counter) const {
        for (int32_t i = 0; i < count_; ++i) {
            destination[i] = slots_[static_cast<size_t>(i)];
            duplicateNoteValueBlocks(destination[i]);
        }
        if (counter != nullptr) {
            *counter += count_;
        }
        return count_;
    }
    // Keeps the first n values (the others free their blocks).
    void truncate(int32_t n) {
        while (count_ > n && count_ > 0) {
            --count_;
            releaseNoteValueBlocks(slots_[static_cast<size_t>(count_)]);
        }
    }
    // Appends the power-of-two value 1/x (x = 1..128): code 7 - log2(x).
    // Another x gives false; one whose low seven bits are all zero sets the
    // code of the next free slot to 0 without counting it.
    bool pushPowerOfTwo(uint32_t x) {
        for (int32_t code = kCodeWhole; code >= 0; --code) {
            if (x == (1u << (kCodeWhole - code))) {
                if (count_ >= Capacity) {
                    lost_ = true;
                    return false;
                }
                slot(count_).code = static_cast<uint8_t>(code);
                ++count_;
                return true;
            }
        }
        if ((x & 0x7Fu) == 0 && count_ < Capacity) {
            slot(count_).code = 0;
        }
        return false;
    }
    // Appends a length with 1, 2 or 3 dots at a resolution (ticks per whole
    // note): 1 for those dots (even when nothing was pushed), else 0.
    int32_t pushDottedLength(int32_t length, int32_t resolution, int32_t dots) {
        if (dots < 1 || dots > 3) {
            return 0;
        }
        // The undotted length: 3 parts of 2, 7 of 4 or 15 of 8.
        const int32_t parts = (1 << (dots + 1)) - 1;
        const int32_t undotted = (length + length / parts) >> 1;
        if (undotted > 0 && resolution > 0 && pushPowerOfTwo(static_cast<uint32_t>(resolution / undotted))) {
            last().dots = static_cast<uint8_t>(dots);
        }
        return 1;
    }

private:
    static NoteValue freshValue() {
        NoteValue value{};
        value.defaultWord = DefaultWord;
        return value;
    }
    void copyFrom(const ValueList& other) {
        slots_ = other.slots_;
        count_ = other.count_;
        lost_ = other.lost_;
        for (int32_t i = 0; i < count_; ++i) {
            duplicateNoteValueBlocks(slots_[static_cast<size_t>(i)]);
        }
        // Slots beyond the count never own blocks.
        for (size_t i = static_cast<size_t>(count_); i < slots_.size(); ++i) {
            slots_[i].data = nullptr;
            slots_[i].dataSize = 0;
            slots_[i].spans = nullptr;
            slots_[i].spanCount = 0;
        }
    }
    void releaseAll() {
        for (int32_t i = 0; i < count_; ++i) {
            releaseNoteValueBlocks(slots_[static_cast<size_t>(i)]);
        }
    }

    std::vector<NoteValue> slots_;
    int32_t count_ = 0;
    bool lost_ = false;
};

// The values of one notated note (64 slots, default word 2).
class NoteValueList : public ValueList<kMaxNoteValues, kNoteValueDefaultWord> {
public:
    bool pushForPowerOfTwo(uint32_t x) { return pushPowerOfTwo(x); }
    int32_t pushDotted(int32_t length, int32_t resolution, int32_t dots) {
        return pushDottedLength(length, resolution, dots);
    }
};

// The values of one rest (16 slots, default word 0).
class RestValueList : public ValueList<kMaxRestValues, 0> {
public:
    bool pushNoteValueForPowerOfTwo(uint32_t x) { return pushPowerOfTwo(x); }
    int32_t pushDotted(int32_t length, int32_t resolution, int32_t dots) {
        return pushDottedLength(length, resolution, dots);
    }
};

// Sums in whole notes: dots count 1, 1.5, 1.75, 1.875; more than 3 dots 0.
double totalNoteValuesOfList(const NoteValueList& list);
double totalNoteValues(const RestValueList& list);
// The sum of noteValueDuration over the list (any number of dots).
double totalNoteValuesAnyDots(const NoteValueList& list);

// A span of grid ticks.
struct GridSpan {
    uint32_t start = 0;
    uint32_t length = 0;

    static GridSpan make(uint32_t start, uint32_t length) { return GridSpan{start, length}; }
    void clear() { *this = GridSpan{}; }
    uint32_t end() const { return start + length; }
    bool isEmpty() const { return start == 0 && length == 0; }
    // A span that covers at least one tick (the test for gaps and rests).
    bool hasLength() const { return length > 0; }
    // {a.start, b.end - a.start}
    static GridSpan joined(const GridSpan& a, const GridSpan& b);
    // The gap from earlier's end to this span's start; length 0 at earlier's
    // end when the two overlap; {0, 0} when this span comes first.
    GridSpan gapAfter(const GridSpan& earlier) const;
    bool equals(const GridSpan& other) const;
    bool endsBefore(const GridSpan& other) const { return end() < other.end(); }
    bool containsStrictly(uint32_t tick) const { return start < tick && tick < end(); }
    // other.start <= start < other.end < end
    bool beginsInsideAndRunsPast(const GridSpan& other) const;
    // Splits at a tick strictly inside; false (nothing written) otherwise.
    bool splitAt(uint32_t tick, GridSpan* first, GridSpan* second) const;
};
using GridSpanList = std::vector<GridSpan>;

// Splits each span of input against the spans of list: pieces equal to a
// list span go to matched, the others to remaining, in production order.
void subtractIntervalSet(const GridSpanList& list, const GridSpanList& input,
                         GridSpanList* remaining, GridSpanList* matched);
// True when span begins inside some span of list and runs past it.
bool anySpanStraddled(const GridSpanList& list, const GridSpan& span);
// "<start,length>" for each span.
void appendSpanListText(const GridSpanList& list, std::string* stream);

// ===========================================================================
// Rhythm grid
// ===========================================================================

class INote;
class IRest;

// One metric level of the bar: its equal spans and the lengths it holds.
struct BeatLevel {
    GridSpanList spans;
    int32_t lower = 0;        // holds lengths lower <= L < upper
    int32_t upper = 0;
    int32_t unitLength = 0;   // ticks of each span

    static BeatLevel create(int32_t unitLength);
    void addSpan(const GridSpan& span) { spans.push_back(span); }
    void setBounds(int32_t lowerBound) {
        lower = lowerBound;
        upper = unitLength;
    }
    bool holds(int32_t length) const { return lower <= length && length < upper; }
};

// Levels of a bar, coarsest first; at most 16.
constexpr int32_t kMaxBeatLevels = 16;
using BeatLevels = std::vector<BeatLevel>;

// Grid depth a new grid starts with, and the deepest one the level table holds.
constexpr int32_t kInitialGridDepth = 4;
constexpr int32_t kMaxGridDepth = kMaxBeatLevels - 1;
// The finest resolution of the grid: ticks per whole note.
constexpr int32_t kMaxTicksPerWhole = 32;

// Lengths in ticks of one signature and their note values and rests.
class RhythmGrid {
public:
    RhythmGrid();

    // Rebuilds when the grid is dirty, the depth grew or the signature
    // differs from the tables'. depth = max(current, depth).
    void ensure(const TimeSignature& signature, int32_t depth);
    // Stores the signature, depth 4, rebuilds.
    void setTimeSignature(const TimeSignature& signature);
    int32_t rebuild(const TimeSignature& signature);
    // Drops the tables: 0 ticks, dirty (a signature that gets no notation).
    void invalidate();
    void clearTables();

    NoteValueList noteValuesFor(uint32_t length) const;
    RestValueList restValuesFor(uint32_t length) const;
    // Table entries; an absent length gives an empty list.
    const NoteValueList& noteTableEntry(uint32_t length) const;
    const RestValueList& restTableEntry(uint32_t length) const;

    int32_t notateNote(INote& note) const;
    int32_t notateRest(IRest& rest) const;
    int32_t beamNotes(INote& first, INote& second) const;
    bool spansMayBeam(const GridSpan& a, const GridSpan& b) const;

    // Query helpers.
    static uint32_t largestPowerOfTwoBelow(uint32_t value);
    bool dotCountOfLength(uint32_t length, int32_t* dots) const;
    bool isBaseTimesPowerOfTwo(uint32_t base, uint32_t value) const;
    bool dividesWhole(uint32_t length) const;
    bool exceedsWhole(uint32_t length) const;
    int32_t wholeNotesIn(uint32_t length) const;
    bool noteListMatchesLength(const NoteValueList& list, uint32_t length) const;
    bool restListMatchesLength(const RestValueList& list, uint32_t length) const;

    const BeatLevels& levels() const { return levels_; }
    const GridSpanList& beatSpans() const { return beatSpans_; }
    int32_t beatLength() const { return beatLength_; }
    int32_t ticksPerWhole() const { return ticksPerWhole_; }
    int32_t ticksPerBar() const { return ticksPerBar_; }
    int32_t depth() const { return depth_; }
    bool dirty() const { return dirty_ != 0; }
    TimeSignature signature() const { return TimeSignature{numerator_, denominator_}; }

private:
    void buildLevels(const TimeSignature& signature);
    void buildNoteTable();
    void startRestTable();
    void buildSimpleRestTable();
    void buildCompoundRestTable();
    template <typename List>
    void buildDottedTable(std::vector<List>& table);
    template <typename List>
    void appendBeyondWhole(std::vector<List>& table, bool wholeRestForBar);

    std::vector<NoteValueList> noteTable_;   // index: length in ticks, 0..ticksPerBar
    std::vector<RestValueList> restTable_;
    BeatLevels levels_;
    GridSpanList beatSpans_;
    int32_t beatLength_ = 0;
    int32_t ticksPerWhole_ = 0;
    int32_t ticksPerBar_ = 0;
    int32_t depth_ = kInitialGridDepth;
    int32_t dirty_ = 1;
    int32_t numerator_ = 0;
    int32_t denominator_ = 0;
    bool built_ = false;   // the tables belong to numerator_/denominator_
};

// The process-wide grid, made on first use (nullptr when short of memory).
RhythmGrid* getRhythmGrid();
void freeRhythmGrid();

// Splits span at the levels (coarsest first); true when it gave 2 or more
// pieces (sorted by end).
bool splitAtLevels(const BeatLevels& levels, const GridSpan& span, GridSpanList* pieces);
// A run of halving (or, unless halvingOnly, doubling) lengths: first and
// last piece index.
bool findLengthRun(const GridSpanList& pieces, std::pair<size_t, size_t>* run, bool halvingOnly);
// Pieces before and after the run kept, the run replaced by joined.
void replaceSpanRun(std::pair<size_t, size_t> run, const GridSpan& joined, GridSpanList* pieces);
void mergeLengthRun(const BeatLevels& levels, GridSpanList* pieces, bool halvingOnly);
void mergeEqualNeighbours(const BeatLevels& levels, const GridSpanList& beatSpans,
                          int32_t beatLength, GridSpanList* pieces);
// The first level whose bounds hold length; -1 when none.
int32_t levelForLength(const BeatLevels& levels, int32_t length);

// ===========================================================================
// Metric tree and subdivision counts
// ===========================================================================

// A division of a bar, a beat group or a beat. The root is the bar; every
// node owns its children. The same node counts subdivisions.
class MetricTree {
public:
    struct Division {
        bool alternative = false;
        std::vector<std::unique_ptr<MetricTree>> children;
    };

    static std::unique_ptr<MetricTree> create(const TimeSignature& signature, int32_t finest);
    MetricTree(const MetricTree&) = delete;
    MetricTree& operator=(const MetricTree&) = delete;

    void rebuild(const TimeSignature& signature);
    void ensureDivided();
    // Levels between the bar and the finest value (cached).
    int32_t depth();

    // Subdivision counts (computed on first use).
    int32_t divisionsFromLevel();
    int32_t divisionsBelowLevel();
    int32_t divisionsOfBar();

    int32_t scale() const;
    double fraction() const;
    double offset() const;
    // The nearest of this node and its ancestors whose count differs from
    // its parent level's standard factor; nullptr past the root.
    const MetricTree* standardAncestor() const;

    int32_t level() const { return level_; }
    int32_t finest() const { return finest_; }
    const TimeSignature& signature() const { return signature_; }
    bool alternative() const { return alternative_ != 0; }
    int32_t count() const { return count_; }
    int32_t index() const { return index_; }
    const MetricTree* parent() const { return parent_; }
    const std::map<int32_t, Division>& divisions() const { return divisions_; }

private:
    MetricTree(const TimeSignature& signature, int32_t finest, int32_t level, int32_t alternative,
               MetricTree* parent, int32_t count, int32_t index);
    void build();
    void expand();
    void divide(int32_t n);
    void countSubdivisions();

    int32_t level_;
    int32_t cachedDepth_ = 0;
    int32_t finest_;
    int32_t divisionsFromLevel_ = 0;
    int32_t divisionsBelowLevel_ = 0;
    int32_t divisionsOfBar_ = 0;
    TimeSignature signature_;
    int32_t alternative_;
    std::map<int32_t, Division> divisions_;
    MetricTree* parent_;
    int32_t count_;
    int32_t index_;
};
using MetricNode = MetricTree;
using SubdivisionCounter = MetricTree;

// The depth of a signature with a finest value (the tree's depth rule).
int32_t metricDepth(const TimeSignature& signature, int32_t finest);
// The finest value the bar builds and renotations use: a 32nd note.
constexpr int32_t kNotationFinestValue = 32;

// ===========================================================================
// Voice grids and notation events
// ===========================================================================

// The grid a voice is counted in: the plain grid of the bar or a tuplet
// group of one beat (the fields an event keeps a copy of).
struct VoiceGridFields {
    int32_t tupletNormal = 1;      // regular values the group replaces
    int32_t tupletActual = 1;      // values it holds; plain when equal
    GridSpan groupSpan;            // bar ticks
    double start = 0.0;            // seconds
    double end = 0.0;
    uint32_t outerTicks = 0;       // bar ticks of the grid
    uint32_t innerTicks = 0;       // the grid's own ticks
    double secondsPerTick = 0.0;
    int32_t closed = 1;
    GridSpan currentSpan;          // the grid's own ticks
    GridSpan previousSpan;
    int32_t bar = 0;
    int32_t noteIndex = 0;         // note of the last event
    uint8_t tupletNormalByte = 1;  // what each value receives
    uint8_t tupletActualByte = 1;
    int32_t groupPosition = kGroupOpens;
    uint8_t tupletBaseCode = 0;    // code of the tuplet's unit value

    bool isTuplet() const { return tupletNormal != tupletActual; }
    double tupletRatio() const;
    void updateTupletFields();
    void setSpanFromNote(const NoteRecord& note);
    void updateGroupPosition(const GridSpan& span);
    bool containsNote(const NoteRecord& note) const;
};

// A start or end of a note positioned in a grid.
struct NotationEvent {
    GridSpan span;
    int32_t bar = 0;
    int32_t noteIndex = 0;
    float time = 0.0f;
    int32_t isStart = 0;
    int32_t tied = 0;   // the note goes on beyond this event
    VoiceGridFields grid;

    static NotationEvent make(float time, bool isStart, int32_t bar, int32_t note,
                              const GridSpan& span, const VoiceGridFields& grid, bool tied);
};

// ===========================================================================
// Notation objects
// ===========================================================================

struct BarRange {
    int32_t first = 0;
    int32_t last = 0;
};

// One entry of a notation bar: a note or a rest.
class INotation {
public:
    virtual ~INotation() = default;
    virtual bool noteIndex(int32_t* index) const = 0;
    virtual bool storeIntoNote(const BarRange& range) = 0;
    virtual GridSpan span() const = 0;
    virtual bool isNote() const = 0;
    virtual bool tiedIn() const = 0;
    virtual bool tiedOut() const = 0;
    virtual bool isComplete() const = 0;
    virtual std::string debugText() const = 0;
};

// A reference to a note's notationStart or notationEnd.
struct TimeRef {
    const float* time = nullptr;
    int32_t isStart = 0;
    int32_t tied = 0;
};

// One stored value of a note, seen as a segment.
struct NoteSegmentRef {
    TimeRef start;
    TimeRef end;
    const NoteValue* value = nullptr;
    int32_t bar = 0;
    int32_t noteIndex = 0;
    int32_t kind = 0;   // 1 a stored note value, 0 a stored rest

    // False when the note or the value does not exist.
    static bool fromStoredValue(int32_t note, int32_t index, NoteSegmentRef* out);
    static bool fromStoredRest(int32_t note, int32_t index, NoteSegmentRef* out);
};

NotationEvent notationEventFromTimeRef(const NoteSegmentRef& segment, const TimeRef& ref);

// One notated note of one voice inside one bar: its tied values.
class INote : public INotation {
public:
    INote() = default;
    static std::unique_ptr<INote> construct(const NotationEvent& start, const NotationEvent& end);
    static std::unique_ptr<INote> constructFromSegment(const NoteSegmentRef& segment);

    bool noteIndex(int32_t* index) const override;
    bool storeIntoNote(const BarRange& range) override;
    GridSpan span() const override { return span_; }
    bool isNote() const override { return true; }
    bool tiedIn() const override { return startEvent_.tied != 0; }
    bool tiedOut() const override { return endEvent_.tied != 0; }
    bool isComplete() const override;
    std::string debugText() const override;

    void appendValues(const NoteValueList& list, const GridSpan& span);
    void appendTupletValues(const GridSpan& span, const VoiceGridFields& grid);
    void appendPlainValues(const GridSpan& span, const VoiceGridFields& grid);
    void appendValuesForBar(const NoteValueList& list, const GridSpan& span, int32_t bar);
    void appendNote(const INote& other);
    GridSpan firstValueSpan() const;
    GridSpan lastValueSpan() const;
    void beamValues();
    int32_t dropDanglingBeam();
    bool firstValueBeamable() const;
    bool lastValueBeamable() const;
    bool startsInTuplet() const;
    bool endsInTuplet() const;
    void markJoined() { joined_ = 1; }
    void setSingleValue() { values_.truncate(1); }

    const NoteValueList& values() const { return values_; }
    NoteValueList& values() { return values_; }
    const GridSpanList& valueSpans() const { return valueSpans_; }
    bool joined() const { return joined_ != 0; }
    const NotationEvent& startEvent() const { return startEvent_; }
    const NotationEvent& endEvent() const { return endEvent_; }

private:
    void distributeSpan(const NoteValueList& list, int32_t appended, const GridSpan& span);
    void applyGroupPositions(int32_t from, const VoiceGridFields& grid);

    GridSpan span_;
    NotationEvent startEvent_;
    NotationEvent endEvent_;
    int32_t joined_ = 0;
    NoteValueList values_;
    GridSpanList valueSpans_;
    uint32_t noteIndex_ = 0;
};

// One rest of one voice: its rest values.
class IRest : public INotation {
public:
    IRest() = default;
    static std::unique_ptr<IRest> construct(const VoiceGridFields& grid, float time,
                                            int32_t referenceNote);
    static std::unique_ptr<IRest> constructSpan(const GridSpan& span, float time, int32_t bar,
                                                int32_t referenceNote, bool barRest);
    static std::unique_ptr<IRest> constructFromSegment(const NoteSegmentRef& segment);

    bool noteIndex(int32_t* index) const override;
    bool storeIntoNote(const BarRange& range) override;
    GridSpan span() const override { return span_; }
    bool isNote() const override { return false; }
    bool tiedIn() const override { return false; }
    bool tiedOut() const override { return false; }
    bool isComplete() const override { return true; }
    std::string debugText() const override;

    void appendValues(const RestValueList& list);
    void setSpanAndNotate(const GridSpan& span, const VoiceGridFields& grid);
    int32_t notateGridSpan(const VoiceGridFields& grid);
    void notateBarSpan(const GridSpan& span);
    // Stores the values as rests of a given note (no time test).
    bool insertIntoNote(int32_t note);
    // Stores the bar rest into the reference note.
    bool mergeBarRestIntoNote();

    const RestValueList& values() const { return values_; }
    float time() const { return time_; }
    int32_t bar() const { return bar_; }
    int32_t referenceNote() const { return refNote_; }
    bool barRest() const { return barRest_ != 0; }

private:
    GridSpan span_;
    float time_ = 0.0f;
    int32_t bar_ = 0;
    int32_t refNote_ = 0;
    RestValueList values_;
    int32_t barRest_ = 0;
};

// The beam transitions of a value joining its right or left neighbour.
int32_t joinBeamState(int32_t state, bool joinsRight);
// Both plain or both tuplet values, both codes at most an eighth.
bool valuesMayBeam(const NoteValue& a, const NoteValue& b);

// ===========================================================================
// Voice lists and voice grids
// ===========================================================================

// Finished notes and rests of a voice (owned until moved out) and the open
// starts of its notes.
class VoiceNotationList {
public:
    explicit VoiceNotationList(int32_t ticks = 0) : ticks_(ticks) {}
    VoiceNotationList(const VoiceNotationList& other);
    VoiceNotationList& operator=(const VoiceNotationList& other);
    VoiceNotationList(VoiceNotationList&&) noexcept = default;
    VoiceNotationList& operator=(VoiceNotationList&&) noexcept = default;
    ~VoiceNotationList();

    void push(std::unique_ptr<INotation> notation);
    void flushTo(std::vector<std::unique_ptr<INotation>>* pending);
    bool isEmpty() const { return items_.empty(); }
    bool hasNoOpenStarts() const { return openStarts_.empty(); }
    void addEvent(const NotationEvent& event, const VoiceGridFields& grid);
    void closeOpenNotes(const GridSpan& span);
    int32_t ticks() const { return ticks_; }

private:
    std::vector<std::unique_ptr<INotation>> items_;
    std::map<uint32_t, NotationEvent> openStarts_;
    int32_t ticks_;
};

// A grid with the notes and rests made in it.
class VoiceGrid : public VoiceGridFields {
public:
    static VoiceGrid init(int32_t bar);
    static VoiceGrid initPlain(int32_t bar, double start, double end, uint32_t ticks);
    static VoiceGrid initTuplet(int32_t bar, int32_t normal, int32_t actual,
                                const GridSpan& groupSpan, double start, double end,
                                uint32_t outerTicks, uint32_t innerTicks);

    // noteIndex is an index of the current track's notes.
    void addEvent(int32_t note, bool isStart);
    void close(bool nextIsStart, float time, int32_t note);
    VoiceNotationList& list() { return list_; }

private:
    VoiceNotationList list_;
};

// The voice list of one voice outside tuplets.
class PlainVoiceList {
public:
    PlainVoiceList(int32_t bar = 0, int32_t ticks = 0) : bar_(bar), ticks_(ticks), list_(ticks) {}
    void closeAtBarEnd(bool lastWasEnd, float time, int32_t note);
    VoiceNotationList& list() { return list_; }

private:
    int32_t bar_;
    int32_t ticks_;
    VoiceNotationList list_;
};

// ===========================================================================
// Notation builder and bar objects
// ===========================================================================

// One bar of a track.
struct BarExtent {
    int32_t track = -1;
    double start = 0.0;   // seconds
    double end = 0.0;
    uint32_t previousBar = 0;
    int32_t bar = 0;
    int32_t barCopy = 0;

    static BarExtent of(int32_t bar, int32_t track);
    int32_t previous() const { return static_cast<int32_t>(previousBar); }
    double length() const { return end - start; }
};

class BarBuildContext;

// The notation of one bar: notes and rests of all staves and voices.
class NotationBar {
public:
    static std::unique_ptr<NotationBar> createEmpty(const BarExtent& extent);
    static std::unique_ptr<NotationBar> createBuilt(BarBuildContext& context, int32_t barIndex);
    NotationBar(const NotationBar&) = delete;
    NotationBar& operator=(const NotationBar&) = delete;

    int32_t append(std::unique_ptr<INotation> notation);
    void addBarRest(int32_t noteIndex);
    bool hasEntry(int32_t staff, int32_t voice) const;
    bool hasNoteEntry(int32_t staff, int32_t voice) const;
    INotation* firstEntry(int32_t staff, int32_t voice) const;
    INote* firstNoteEntry(int32_t staff, int32_t voice) const;
    INotation* lastEntry(int32_t staff, int32_t voice) const;
    INote* lastNoteEntry(int32_t staff, int32_t voice) const;
    bool endsWithTiedNote(int32_t staff, int32_t voice) const;
    bool beginsWithTiedNote(int32_t staff, int32_t voice) const;
    bool lastNoteComplete(int32_t staff, int32_t voice) const;
    void removeFirstEntry(int32_t staff, int32_t voice);
    void joinTiedNote(NotationBar& later, int32_t staff, int32_t voice);
    bool storeIntoNotes(const BarRange& range);
    uint32_t noteIndexBound(bool lowest, bool* isNote) const;
    bool hasAnyNote() const;
    std::string debugText() const;

    void build(BarBuildContext& context);
    void finish(BarBuildContext& context);

    const std::vector<std::unique_ptr<INotation>>& entries() const { return entries_; }
    int32_t ticksPerWhole() const { return ticksPerWhole_; }
    int32_t ticksPerBar() const { return ticksPerBar_; }
    bool storedOk() const { return storedOk_ != 0; }
    uint32_t barIndex() const { return barIndex_; }
    double start() const { return start_; }
    double end() const { return end_; }

private:
    NotationBar() = default;
    bool matches(const INotation& entry, int32_t staff, int32_t voice) const;
    void moveIn(std::vector<std::unique_ptr<INotation>>* pending);

    std::vector<std::unique_ptr<INotation>> entries_;
    int32_t ticksPerWhole_ = 0;
    int32_t ticksPerBar_ = 0;
    int32_t storedOk_ = 1;
    uint32_t barIndex_ = 0;
    double start_ = 0.0;
    double end_ = 0.0;
};

// The bar objects of the current document.
class NotationBuilder {
public:
    NotationBuilder() = default;
    NotationBuilder(const NotationBuilder&) = delete;
    NotationBuilder& operator=(const NotationBuilder&) = delete;

    // Takes lockTrackData. The number of bars held.
    int64_t rebuildBars();
    int64_t barCount() const { return static_cast<int64_t>(bars_.size()); }
    void insertBar(std::unique_ptr<NotationBar> bar, int32_t index);
    int32_t previousBarWith(int32_t index, int32_t staff, int32_t voice) const;
    void clear();
    void truncate(int32_t from);
    void release();
    std::string debugText() const;
    int32_t lastNoteIndexOfBar(int32_t position, bool lowest) const;
    double firstBarStart() const;
    NotationBar* bar(int32_t position) const;

    // Builds and inserts the bar (takes lockTrackData). 0.
    int32_t notateBar(int32_t bar, const TimeSignature& signature, MetricTree& tree);
    // Notates the bars after the range until a settled bar and stores the
    // range into the notes (takes lockTrackData). 0.
    int32_t renotateFrom(BarRange range, bool toEnd);

    const std::vector<uint32_t>& failedBars() const { return failedBars_; }
    int32_t firstNote() const { return firstNote_; }
    int32_t lastNote() const { return lastNote_; }

private:
    std::vector<std::unique_ptr<NotationBar>> bars_;
    std::vector<uint32_t> failedBars_;
    int32_t firstNote_ = 0;
    int32_t lastNote_ = 0;
};

// The process-wide builder, made on first use (nullptr when short of memory).
NotationBuilder* getNotationBuilder();
// Frees the bar completion check, the rhythm grid and the builder.
void freeNotationBuilder();
// notateBar of the builder with the tree's signature. 0.
int32_t notateBarOfTree(int32_t bar, MetricTree& tree);

// Removes the stored notation of the bars of a range from notes
// [fromNote, toNote] (with toEnd, of every bar from b0 on).
void dropStoredNotation(NotationBuilder& builder, int32_t fromNote, int32_t toNote,
                        BarRange bars, bool toEnd);

// ===========================================================================
// Notating bars
// ===========================================================================

// The state of one bar build.
class BarBuildContext {
public:
    static std::unique_ptr<BarBuildContext> create(const BarExtent& extent,
                                                   const TimeSignature& signature,
                                                   int32_t ticksPerWhole);

    void handleEvent(int32_t note, bool isStart);
    bool chooseGrid(int32_t note, bool isStart, VoiceGrid* grid);
    void switchGrid(int32_t note, bool isStart);
    void placeEvent(int32_t note, bool isStart);
    // lastEvent and lastNote keyed by (staff, voice).
    struct VoiceEnd {
        int32_t note = 0;
        bool isStart = false;
    };
    void closeVoices(const std::map<std::pair<int32_t, int32_t>, VoiceEnd>& lastEvent);

    double start() const { return start_; }
    double end() const { return end_; }
    int32_t barIndex() const { return extent_.bar; }
    int32_t ticksPerWhole() const { return ticksPerWhole_; }
    int32_t ticksPerBar() const { return ticksPerBar_; }
    GridSpan currentSpan(int32_t voiceKey) const;
    VoiceGridFields currentGrid(int32_t voiceKey) const;
    std::vector<std::unique_ptr<INotation>>& pending() { return pending_; }

private:
    BarBuildContext() = default;
    static int32_t voiceKeyOf(const NoteRecord& note);
    std::unique_ptr<INote> tiedNoteOverGap(const GridSpan& gap, float time, int32_t note) const;

    TimeSignature signature_{4, 4};
    BarExtent extent_;
    double start_ = 0.0;
    double end_ = 0.0;
    int32_t ticksPerWhole_ = 0;
    int32_t ticksPerBar_ = 0;
    double secondsPerTick_ = 0.0;
    VoiceGrid previousGrids_[kMaxNotationVoices];
    VoiceGrid currentGrids_[kMaxNotationVoices];
    PlainVoiceList plainLists_[kMaxNotationVoices];
    std::vector<std::unique_ptr<INotation>> pending_;
};

// ===========================================================================
// Bar-line container
// ===========================================================================

// The error of the bar-line container: the operation that failed and why.
class VstException : public std::exception {
public:
    VstException(std::string operation, std::string message);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& operation() const { return operation_; }
    const std::string& message() const { return message_; }

private:
    std::string operation_;
    std::string message_;
    std::string text_;
};

struct VstBarlineRegion {
    int32_t kind = 0;   // 0..5 from far before the line to far after it
    TolerantFloat start;
    TolerantFloat end;

    bool contains(float time) const;
};
constexpr int32_t kBarlineRegionCount = 6;

constexpr int32_t kBarlineEventStart = 1;
constexpr int32_t kBarlineEventEnd = 2;

struct VstBarlineEvent {
    uint32_t noteIndex = 0;
    float time = 0.0f;       // the note's start or end
    float distance = 0.0f;   // bar line - time, positive before the line
    int32_t kind = 0;        // kBarlineEventStart or kBarlineEventEnd
    const VstBarlineRegion* region = nullptr;
};

class VstBarlineContainer;

struct VstBarlineNote {
    uint32_t noteIndex = 0;
    const VstBarlineEvent* startEvent = nullptr;
    const VstBarlineEvent* endEvent = nullptr;

    bool crossesBarline(const TolerantFloat& line) const;
    bool moveStartToBarline(const TolerantFloat& line) const;
    bool cutEndAtBarline(const TolerantFloat& line) const;
    bool shiftToBarline(const TolerantFloat& line, const VstBarlineContainer& container) const;
};

// The notes that begin or end close to one bar line, by region.
class VstBarlineContainer {
public:
    VstBarlineContainer(float barlineTime, float barLength);
    VstBarlineContainer(const VstBarlineContainer&) = delete;
    VstBarlineContainer& operator=(const VstBarlineContainer&) = delete;

    void addNotes();
    const VstBarlineEvent* addEvent(uint32_t noteIndex, float time, bool isStart);
    const VstBarlineNote& Note(uint32_t noteIndex) const;
    int32_t eventsInRegion(int32_t regionKind, int32_t eventKind,
                           std::vector<const VstBarlineEvent*>* out) const;
    int32_t countEventsInRegion(int32_t regionKind, int32_t eventKind, size_t* first) const;
    float nextNoteStart(uint32_t noteIndex) const;

    float barlineTime() const { return barlineTime_; }
    float unit() const { return unit_; }
    const std::vector<VstBarlineRegion>& regions() const { return regions_; }
    const std::vector<std::unique_ptr<VstBarlineEvent>>& events() const { return events_; }
    size_t eventCount() const { return events_.size(); }
    size_t noteCount() const { return notes_.size(); }

private:
    float barlineTime_;
    float unit_;   // a twentieth of the bar
    std::vector<std::unique_ptr<VstBarlineEvent>> events_;
    std::map<uint32_t, std::unique_ptr<VstBarlineNote>> notes_;
    std::vector<VstBarlineRegion> regions_;
};

// The bar line that closes a bar, with its container.
class VstBarline {
public:
    VstBarline(float barlineTime, float barLength);
    float barlineTime() const { return barlineTime_; }
    float barLength() const { return barLength_; }
    VstBarlineContainer& container() { return container_; }

private:
    float barlineTime_;
    float barLength_;
    VstBarlineContainer container_;
};

// Applies the bar-line rules to the notes of the container.
void buildBarlineContainer(VstBarline& barline);
// The bar line that closes bar `bar` of the current track (takes
// lockTrackData). Throws VstException; nothing when the bar does not exist.
void buildBarlineEvents(int32_t bar);

// ===========================================================================
// Slot-assignment tables
// ===========================================================================

// Rows of slot codes for a group of notes; 40 rows of 8.
constexpr int32_t kSlotTableRows = 40;
constexpr int32_t kSlotTableColumns = 8;
struct SlotTableRecord {
    int32_t rows[kSlotTableRows][kSlotTableColumns];
    int32_t rowCount;
};
static_assert(std::is_trivially_copyable_v<SlotTableRecord>);

// Four families: one staff, two staves, and the alternative (crossing) rows
// of each; the record of a group of m notes is the family's record m - 1.
constexpr int32_t kSlotTableCount = 24;
constexpr int32_t kSlotFamilyOneStaff = 0;
constexpr int32_t kSlotFamilyTwoStaves = 4;
constexpr int32_t kSlotFamilyOneStaffAlternative = 12;
constexpr int32_t kSlotFamilyTwoStavesAlternative = 16;
// Written by initSlotTables at start-up; constant afterwards.
extern SlotTableRecord gSlotTables[kSlotTableCount];
int32_t initSlotTables();

// ===========================================================================
// Hooks
// ===========================================================================

// The list collectNotationNotes fills (its void* list argument).
using NotationNoteList = std::vector<std::unique_ptr<INote>>;

// Installs the notation into the document's hooks and fills the slot tables.
void installNotationDocumentHooks();
// Also installs the analysis' rebuild of the bars (notation_install.cpp,
// linked by the program).
void installNotationHooks();
