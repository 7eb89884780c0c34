// The rhythm grid: for one time signature, the ticks of a whole note and of
// a bar, the metric levels of the bar, its beats, and the tables that give
// every length in ticks its note values and rests. Notating a note or rest
// splits its span at the levels, merges the pieces back where notation
// allows and looks the pieces up; the tables are built once per signature
// and depth. Owns the grid singleton; callers hold lockTrackData.
#include <algorithm>
#include <cmath>

#include "notation/notation.h"

namespace {

// Created on the first getRhythmGrid call and owned here; pointers handed out end with
// freeRhythmGrid.
RhythmGrid* gRhythmGrid = nullptr;

// Lengths of a note with 1, 2 or 3 dots are 3, 7 or 15 times a power of two.
constexpr uint32_t kDottedBases[] = {3, 7, 15};
// Added before whole notes are counted, so that an exact ratio is not lost.
constexpr double kWholeCountSlack = 0.0001;
// A beat is a quarter of a whole note times 4 / denominator.
constexpr double kQuarterOfWhole = 0.25;
constexpr double kQuartersPerWhole = 4.0;
// A compound beat holds three of its parts.
constexpr double kCompoundBeatParts = 3.0;
// Equality of value totals and length ratios.
constexpr double kTotalTolerance = 1.0e-9;

// A table's entry of a length; an empty list for a length it does not hold.
template <typename List>
const List& tableEntry(const std::vector<List>& table, uint32_t length) {
    // One shared empty list per list type, so that a reference can be returned for lengths outside
    // the table.
    static const List empty;
    return length < table.size() ? table[length] : empty;
}

}  // namespace

RhythmGrid* getRhythmGrid() {
    if (gRhythmGrid == nullptr) {
        // When memory is short this leaves the pointer null, so callers can receive null, and the
        // next call tries again.
        gRhythmGrid = new (std::nothrow) RhythmGrid();
    }
    return gRhythmGrid;
}

void freeRhythmGrid() {
    delete gRhythmGrid;
    // Reset so that a later getRhythmGrid makes a new grid instead of returning the deleted one.
    gRhythmGrid = nullptr;
}

RhythmGrid::RhythmGrid() = default;

BeatLevel BeatLevel::create(int32_t unitLength) {
    BeatLevel level;
    level.unitLength = unitLength;
    return level;
}

// ---------------------------------------------------------------------------
// Rebuilding
// ---------------------------------------------------------------------------

void RhythmGrid::ensure(const TimeSignature& signature, int32_t depth) {
    const int32_t wanted = std::clamp(depth, 0, kMaxGridDepth);
    // For an unchanged signature the depth just grows: with tables at depth 5, a request for 3
    // rebuilds nothing, and a request for 6 rebuilds once.
    if (!built_ || signature.numerator != numerator_ || signature.denominator != denominator_) {
        // Tables of another signature are no use: start from this one.
        depth_ = std::max(kInitialGridDepth, wanted);
        rebuild(signature);
    } else if (dirty_ != 0 || wanted > depth_) {
        depth_ = std::max(depth_, wanted);
        rebuild(signature);
    }
    dirty_ = 0;
}

// Rebuilds even when the signature is the same, and drops any greater depth that ensure had
// reached.
void RhythmGrid::setTimeSignature(const TimeSignature& signature) {
    depth_ = kInitialGridDepth;
    rebuild(signature);
}

void RhythmGrid::clearTables() {
    levels_.clear();
    beatSpans_.clear();
    noteTable_.clear();
    restTable_.clear();
}

void RhythmGrid::invalidate() {
    clearTables();
    ticksPerWhole_ = 0;
    ticksPerBar_ = 0;
    beatLength_ = 0;
    // Makes the next ensure take its first branch, so that the depth starts again from the initial
    // one too.
    built_ = false;
    dirty_ = 1;
}

int32_t RhythmGrid::rebuild(const TimeSignature& signature) {
    clearTables();
    numerator_ = signature.numerator;
    denominator_ = signature.denominator;
    // Set before the signature is checked, so that ensure does not repeat the rebuild on each call
    // for a signature that yields no grid.
    built_ = true;
    ticksPerWhole_ = 0;
    ticksPerBar_ = 0;
    beatLength_ = 0;
    if (signature.numerator <= 0 || signature.denominator <= 0) {
        return 0;
    }
    const NotationMeter meter = notationMeter(signature);
    const double halves = meter.halfBarSplit == 2 ? 2.0 : 1.0;
    // Ticks of a whole note before the depth is applied. For 5/4 with the meter split 0, group 5,
    // kind 2 this is 5 * 4/5 * 2 = 8; at depth 4, f is 2 and makes it 32.
    double x = meter.beatGroup *
               (static_cast<double>(signature.denominator) / signature.numerator * halves) *
               meter.meterKind;
    const int32_t f = depth_ + (meter.halfBarSplit == 0 ? 1 : 0) - 3;
    if (f > 0) {
        x = std::ldexp(x, f);
    }
    // The cap is applied to the double, before the cast, so that a great depth cannot overflow the
    // integer.
    ticksPerWhole_ = static_cast<int32_t>(std::min(x, static_cast<double>(kMaxTicksPerWhole)));
    // Divides first, so that the bar is a whole number of denominator units: 32 / 4 * 5 = 40 ticks
    // for 5/4.
    ticksPerBar_ = static_cast<int32_t>(static_cast<uint32_t>(ticksPerWhole_) /
                                        static_cast<uint32_t>(signature.denominator) *
                                        static_cast<uint32_t>(signature.numerator));
    // The tables stay empty here, and lookups then return empty lists.
    if (ticksPerWhole_ <= 0 || ticksPerBar_ <= 0) {
        return 0;
    }
    buildLevels(signature);
    buildNoteTable();
    if (meter.compound) {
        buildCompoundRestTable();
    } else {
        buildSimpleRestTable();
    }
    return 1;
}

void RhythmGrid::buildLevels(const TimeSignature& signature) {
    // Held in 64 bits so that the product below can pass the bar length without overflow before it
    // is compared.
    const int64_t bar = ticksPerBar_;
    // Division counts, coarsest first; a level finer than a tick is left out.
    std::vector<int64_t> counts{1};
    // Each count is the one before times the level's factor. A 5/4 bar of 40 ticks with factors 5,
    // 2, 2, 2 gets 1, 5, 10, 20 and 40 parts; 80 would be finer than a tick.
    for (int32_t i = 0; i < depth_ && static_cast<int32_t>(counts.size()) < kMaxBeatLevels; ++i) {
        const int64_t next = counts.back() * notationLevelFactor(signature, i);
        if (next <= 0 || next > bar) {
            break;
        }
        counts.push_back(next);
    }
    for (int64_t n : counts) {
        BeatLevel level = BeatLevel::create(static_cast<int32_t>(bar / n));
        for (int64_t k = 0; k < n; ++k) {
            level.addSpan(GridSpan{static_cast<uint32_t>(k * level.unitLength),
                                   static_cast<uint32_t>(level.unitLength)});
        }
        levels_.push_back(std::move(level));
    }
    // The last level holds [0, unit); the others [finer unit, own unit).
    for (size_t i = levels_.size(); i-- > 0;) {
        levels_[i].setBounds(i + 1 == levels_.size() ? 0 : levels_[i + 1].unitLength);
    }
    const NotationMeter meter = notationMeter(signature);
    // Length of the beat in quarters. In 6/8 it is 0.5 * 3 = 1.5, so with 32 ticks to the whole a
    // beat has 32 * 0.25 * 1.5 = 12 ticks and a bar of 24 has two.
    double beat = kQuartersPerWhole / signature.denominator;
    if (meter.compound) {
        beat *= kCompoundBeatParts;
    }
    beatLength_ = static_cast<int32_t>(ticksPerWhole_ * kQuarterOfWhole * beat);
    // A coarse grid can cut the beat length down to 0, which would divide by zero below; there are
    // then no beat spans.
    if (beatLength_ > 0) {
        const int32_t beats = ticksPerBar_ / beatLength_;
        for (int32_t k = 0; k < beats; ++k) {
            beatSpans_.push_back(GridSpan{static_cast<uint32_t>(k * beatLength_),
                                          static_cast<uint32_t>(beatLength_)});
        }
    }
}

// Steps shared by the note table and the compound rest table: single values
// (power-of-two or dotted lengths), then the others from the largest single
// value down.
template <typename List>
void RhythmGrid::buildDottedTable(std::vector<List>& table) {
    // Expects a table with ticksPerBar_ + 1 empty entries. Just lengths up to a whole note are
    // filled here; appendBeyondWhole does the rest.
    const uint32_t whole = static_cast<uint32_t>(ticksPerWhole_);
    const uint32_t top = std::min(static_cast<uint32_t>(ticksPerBar_), whole);
    std::vector<bool> decided(table.size(), false);
    for (uint32_t length = 1; length <= top; ++length) {
        int32_t dots = 0;
        // With 32 ticks to the whole, 8 divides it and becomes the value 1/4, while 12 = 3 * 4 is
        // a value with one dot and 14 = 7 * 2 one with two.
        if (whole % length == 0) {
            table[length].pushPowerOfTwo(whole / length);
            decided[length] = true;
        } else if (dotCountOfLength(length, &dots)) {
            table[length].pushDottedLength(static_cast<int32_t>(length), ticksPerWhole_, dots);
            decided[length] = true;
        }
    }
    // Runs upwards because the search below reads the finished entries of smaller lengths.
    for (uint32_t length = 1; length <= top; ++length) {
        if (decided[length]) {
            continue;
        }
        List& list = table[length];
        uint32_t rest = length;
        while (rest > 0) {
            int32_t dots = 0;
            if (whole % rest == 0) {
                list.pushPowerOfTwo(whole / rest);
                break;
            }
            if (dotCountOfLength(rest, &dots)) {
                list.pushDottedLength(static_cast<int32_t>(rest), ticksPerWhole_, dots);
                break;
            }
            // Looks for the largest length below the rest that is a single value; entries of two
            // or more values are composites and are skipped. With 32 ticks to the whole, 11 passes
            // over 10 and 9, takes 8, and the remaining 3 is a dotted value.
            uint32_t f = rest - 1;
            while (f > 1 && table[f].count() >= 2) {
                --f;
            }
            if (dotCountOfLength(f, &dots)) {
                list.pushDottedLength(static_cast<int32_t>(f), ticksPerWhole_, dots);
            } else {
                list.pushPowerOfTwo(whole / f);
            }
            rest -= f;
        }
        decided[length] = true;
    }
}

// Lengths beyond a whole note: whole values, then the remainder's entry. A
// rest of a whole bar is one whole rest.
template <typename List>
void RhythmGrid::appendBeyondWhole(std::vector<List>& table, bool wholeRestForBar) {
    // Does nothing unless the bar is longer than a whole note. The remainder's entry is read from
    // the table, so the shorter lengths have to be filled first.
    const uint32_t whole = static_cast<uint32_t>(ticksPerWhole_);
    const uint32_t bar = static_cast<uint32_t>(ticksPerBar_);
    for (uint32_t length = whole + 1; length <= bar; ++length) {
        List& list = table[length];
        if (wholeRestForBar && length == bar) {
            list.pushPowerOfTwo(1);
            continue;
        }
        // With 32 ticks to the whole, length 80 has 2 whole values and the entry of 16 for the
        // remainder.
        const int32_t wholes = static_cast<int32_t>(static_cast<double>(length) / whole +
                                                    kWholeCountSlack);
        for (int32_t w = 0; w < wholes; ++w) {
            list.pushPowerOfTwo(1);
        }
        if (length % whole != 0) {
            list.append(table[length % whole]);
        }
    }
}

void RhythmGrid::buildNoteTable() {
    // One entry more than the bar has ticks, so that the full bar can be looked up by its own
    // length. Entry 0 stays empty.
    noteTable_.assign(static_cast<size_t>(ticksPerBar_) + 1, NoteValueList{});
    buildDottedTable(noteTable_);
    appendBeyondWhole(noteTable_, false);
}

void RhythmGrid::startRestTable() {
    restTable_.assign(static_cast<size_t>(ticksPerBar_) + 1, RestValueList{});
    // The bar rest entry: a whole bar as one value, when the bar is one.
    const uint32_t bars = static_cast<uint32_t>(ticksPerWhole_) / static_cast<uint32_t>(ticksPerBar_);
    // With 32 ticks to the whole, a 3/4 bar of 24 gives 1 and a 2/4 bar of 16 gives 2. A bar
    // longer than a whole note gives 0 and leaves the entry empty.
    if (bars > 0) {
        restTable_[0].pushPowerOfTwo(bars);
    }
}

void RhythmGrid::buildSimpleRestTable() {
    startRestTable();
    const uint32_t whole = static_cast<uint32_t>(ticksPerWhole_);
    const uint32_t bar = static_cast<uint32_t>(ticksPerBar_);
    const uint32_t top = std::min(bar, whole);
    for (uint32_t length = 1; length <= top; ++length) {
        RestValueList& list = restTable_[length];
        // Tested first, because a bar of 16 ticks also divides a whole of 32 and would otherwise
        // become a half rest instead of a whole one.
        if (length == bar) {
            list.pushPowerOfTwo(1);
        } else if (whole % length == 0) {
            list.pushPowerOfTwo(whole / length);
        } else {
            // Rests are never dotted: largest power of two first.
            uint32_t rest = length;
            // Length 7 of 32 gives 4, then 2, then 1. The loop ends at the latest at 1, which
            // divides any whole.
            while (whole % rest != 0) {
                const uint32_t m = largestPowerOfTwoBelow(rest);
                list.pushPowerOfTwo(whole / m);
                rest -= m;
            }
            list.pushPowerOfTwo(whole / rest);
        }
    }
    appendBeyondWhole(restTable_, true);
}

// Compound time allows dotted rests, so this shares the note table's steps instead of using powers
// of two alone.
void RhythmGrid::buildCompoundRestTable() {
    startRestTable();
    buildDottedTable(restTable_);
    appendBeyondWhole(restTable_, true);
    // A rest of a whole bar is a whole rest, also in a bar shorter than one.
    RestValueList& fullBar = restTable_[static_cast<size_t>(ticksPerBar_)];
    // buildDottedTable has already filled this entry when the bar is no longer than a whole note,
    // for example with a dotted half for 24 of 32 ticks. It has to be emptied before the whole
    // rest goes in.
    fullBar.clear();
    fullBar.pushPowerOfTwo(1);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

const NoteValueList& RhythmGrid::noteTableEntry(uint32_t length) const {
    return tableEntry(noteTable_, length);
}

const RestValueList& RhythmGrid::restTableEntry(uint32_t length) const {
    return tableEntry(restTable_, length);
}

namespace {

// The values of a length: past a bar, the entry under barKey for each full
// bar while more than a bar remains, then the remainder's entry. A full list
// stops the walk: nothing more could be added.
template <typename List>
List valuesOverBars(const std::vector<List>& table, int32_t ticksPerBar, uint32_t barKey,
                    uint32_t length) {
    const uint32_t bar = static_cast<uint32_t>(std::max(ticksPerBar, 0));
    // A length of exactly one bar uses its own entry, not the one under barKey. An unbuilt grid
    // has bar 0 and is caught here before the loop, which would otherwise take away nothing.
    if (length <= bar || bar == 0) {
        return tableEntry(table, length);
    }
    List list;
    uint32_t rest = length;
    // With a bar of 40, length 100 adds two bars and then the entry of 20; length 80 adds one bar
    // and then the entry of 40.
    while (rest > bar && list.count() < List::kCapacity) {
        list.append(tableEntry(table, barKey));
        rest -= bar;
    }
    // False just when the list became full before the last bar was reached.
    if (rest <= bar) {
        list.append(tableEntry(table, rest));
    }
    return list;
}

}  // namespace

NoteValueList RhythmGrid::noteValuesFor(uint32_t length) const {
    // Notes repeat the entry of a full bar; rests use entry 0, the bar rest, instead.
    return valuesOverBars(noteTable_, ticksPerBar_, static_cast<uint32_t>(std::max(ticksPerBar_, 0)),
                          length);
}

RestValueList RhythmGrid::restValuesFor(uint32_t length) const {
    return valuesOverBars(restTable_, ticksPerBar_, 0, length);
}

// ---------------------------------------------------------------------------
// Splitting and merging spans
// ---------------------------------------------------------------------------

int32_t levelForLength(const BeatLevels& levels, int32_t length) {
    // The bounds are half open, so a length equal to a level's unit is held by the next coarser
    // level: with units 40, 8 and 4, length 5 belongs to unit 8 and length 8 to unit 40. Lengths
    // of a bar or more give -1.
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].holds(length)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Goes from the coarsest level down and hands on what did not match. With units 40, 8 and 4, the
// span {4,12} is cut at 8; {8,8} matches at unit 8, and {4,4} at unit 4. False means one piece at
// most, and callers then use the span itself.
bool splitAtLevels(const BeatLevels& levels, const GridSpan& span, GridSpanList* pieces) {
    pieces->clear();
    GridSpanList current{span};
    for (const BeatLevel& level : levels) {
        if (current.empty()) {
            break;
        }
        GridSpanList remaining;
        GridSpanList matched;
        subtractIntervalSet(level.spans, current, &remaining, &matched);
        pieces->insert(pieces->end(), matched.begin(), matched.end());
        current = std::move(remaining);
    }
    // Pieces no level matched keep their length.
    pieces->insert(pieces->end(), current.begin(), current.end());
    if (pieces->size() >= 2) {
        // Pieces were gathered level by level, but the merging steps compare neighbours in time.
        std::stable_sort(pieces->begin(), pieces->end(),
                         [](const GridSpan& a, const GridSpan& b) { return a.endsBefore(b); });
    }
    return pieces->size() >= 2;
}

bool findLengthRun(const GridSpanList& pieces, std::pair<size_t, size_t>* run, bool halvingOnly) {
    // Piece i + 1 half (or twice) as long as piece i.
    const auto step = [&](size_t i, bool halving) {
        const uint32_t a = pieces[i].length;
        const uint32_t b = pieces[i + 1].length;
        // The tests for zero keep two pieces without length from counting as a run, since 0 is
        // twice 0.
        return halving ? b > 0 && b * 2 == a : a > 0 && b == a * 2;
    };
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        for (const bool halving : {true, false}) {
            if (!halving && halvingOnly) {
                continue;
            }
            if (step(i, halving)) {
                size_t j = i + 1;
                // Extends the run as long as the ratio holds: lengths 8, 4, 2, 2 give the pieces 0
                // to 2.
                while (j + 1 < pieces.size() && step(j, halving)) {
                    ++j;
                }
                *run = {i, j};
                return true;
            }
        }
    }
    return false;
}

// Both ends of the run are included, so {i, i + 1} replaces two pieces with one.
void replaceSpanRun(std::pair<size_t, size_t> run, const GridSpan& joined, GridSpanList* pieces) {
    GridSpanList out(pieces->begin(), pieces->begin() + static_cast<ptrdiff_t>(run.first));
    out.push_back(joined);
    out.insert(out.end(), pieces->begin() + static_cast<ptrdiff_t>(run.second) + 1, pieces->end());
    *pieces = std::move(out);
}

void mergeLengthRun(const BeatLevels& levels, GridSpanList* pieces, bool halvingOnly) {
    std::pair<size_t, size_t> run;
    if (pieces->size() < 2 || !findLengthRun(*pieces, &run, halvingOnly)) {
        return;
    }
    // Tries the longest stretch from each start first and makes one merge at most. Lengths 4, 2, 1
    // are tried as 7, then 6, then 3.
    for (size_t i = run.first; i < run.second; ++i) {
        for (size_t j = run.second; j > i; --j) {
            const GridSpan joined = GridSpan::joined((*pieces)[i], (*pieces)[j]);
            const int32_t level = levelForLength(levels, static_cast<int32_t>(joined.length));
            // A joined length that no level holds is not merged here, while mergeEqualNeighbours
            // does allow it.
            if (level >= 0 && !anySpanStraddled(levels[static_cast<size_t>(level)].spans, joined)) {
                replaceSpanRun({i, j}, joined, pieces);
                return;
            }
        }
    }
}

// Joins the first pair of equal neighbours that the metre permits, then stops, as replacing pieces
// changes the indices.
void mergeEqualNeighbours(const BeatLevels& levels, const GridSpanList& beatSpans,
                          int32_t beatLength, GridSpanList* pieces) {
    for (size_t i = 0; i + 1 < pieces->size(); ++i) {
        if ((*pieces)[i + 1].length != (*pieces)[i].length) {
            continue;
        }
        const GridSpan joined = GridSpan::joined((*pieces)[i], (*pieces)[i + 1]);
        bool mayMerge = false;
        // Below a beat the joined span must stay within one beat: with beats of 8, {2,2} and {4,2}
        // join, but {6,2} and {8,2} would run over the line at 8.
        if (static_cast<int32_t>(joined.length) < beatLength) {
            mayMerge = !anySpanStraddled(beatSpans, joined);
        } else {
            const int32_t level = levelForLength(levels, static_cast<int32_t>(joined.length) + 1);
            mayMerge = level < 0 || !anySpanStraddled(levels[static_cast<size_t>(level)].spans, joined);
        }
        if (mayMerge) {
            replaceSpanRun({i, i + 1}, joined, pieces);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Notating and beaming
// ---------------------------------------------------------------------------

int32_t RhythmGrid::notateNote(INote& note) const {
    const GridSpan span = note.span();
    GridSpanList pieces;
    if (splitAtLevels(levels_, span, &pieces)) {
        mergeLengthRun(levels_, &pieces, false);
        mergeEqualNeighbours(levels_, beatSpans_, beatLength_, &pieces);
    } else {
        pieces = GridSpanList{span};
    }
    for (const GridSpan& piece : pieces) {
        // The levels cover just the first bar, so a span running beyond it keeps a long last
        // piece: with a bar of 40, {0,100} splits into {0,40} and {40,60}, and 60 is past the end
        // of the table.
        if (piece.length > static_cast<uint32_t>(ticksPerBar_)) {
            note.appendValues(noteValuesFor(piece.length), piece);
        } else if (piece.hasLength()) {
            note.appendValues(noteTableEntry(piece.length), piece);
        }
    }
    return 1;
}

int32_t RhythmGrid::notateRest(IRest& rest) const {
    const GridSpan span = rest.span();
    GridSpanList pieces;
    if (splitAtLevels(levels_, span, &pieces)) {
        // Rests are merged in falling lengths alone, and equal neighbours stay apart, so that the
        // beats remain visible.
        mergeLengthRun(levels_, &pieces, true);
    } else {
        pieces = GridSpanList{span};
    }
    // A piece without length has no rest (the bar rest entry is for bars).
    for (const GridSpan& piece : pieces) {
        if (piece.length > static_cast<uint32_t>(ticksPerBar_)) {
            rest.appendValues(restValuesFor(piece.length));
        } else if (piece.hasLength()) {
            rest.appendValues(restTableEntry(piece.length));
        }
    }
    return 1;
}

// The joined span runs from the start of a to the end of b, so a gap between the two counts as
// well.
bool RhythmGrid::spansMayBeam(const GridSpan& a, const GridSpan& b) const {
    return !anySpanStraddled(beatSpans_, GridSpan::joined(a, b));
}

int32_t RhythmGrid::beamNotes(INote& first, INote& second) const {
    NoteValueList& left = first.values();
    NoteValueList& right = second.values();
    // An empty side is not an error: there is nothing to beam, and the result is 1 as usual.
    if (left.empty() || right.empty()) {
        return 1;
    }
    const NoteValue& last = left.last();
    // A value whose tuplet ratio is not 1 is beamed without the beat test.
    const bool tuplet = last.tupletNormal != last.tupletActual;
    if (tuplet || spansMayBeam(first.lastValueSpan(), second.firstValueSpan())) {
        // Just the values that meet are changed: the last of the left note and the first of the
        // right one. The flag tells joinBeamState which side it is given.
        left.last().beam = joinBeamState(left.last().beam, true);
        right[0].beam = joinBeamState(right[0].beam, false);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

uint32_t RhythmGrid::largestPowerOfTwoBelow(uint32_t value) {
    // Strictly below the value for 2 and up: 8 gives 4 and 7 gives 4. For 0 and 1 the result is 1.
    uint32_t p = 1;
    while (value > 2 && p * 2 < value) {
        p *= 2;
    }
    return p;
}

bool RhythmGrid::isBaseTimesPowerOfTwo(uint32_t base, uint32_t value) const {
    // Tries base, twice base and so on up to the bar length: base 3 in a bar of 40 tests 3, 6, 12
    // and 24. An unbuilt grid tests nothing.
    for (uint32_t multiple = base; multiple <= static_cast<uint32_t>(std::max(ticksPerBar_, 0));
         multiple *= 2) {
        if (multiple == value) {
            return true;
        }
    }
    return false;
}

bool RhythmGrid::dotCountOfLength(uint32_t length, int32_t* dots) const {
    // 12 = 3 * 4 gives one dot, 14 = 7 * 2 two and 30 = 15 * 2 three. On false *dots is left as it
    // was.
    for (int32_t d = 0; d < 3; ++d) {
        if (isBaseTimesPowerOfTwo(kDottedBases[d], length)) {
            *dots = d + 1;
            return true;
        }
    }
    return false;
}

bool RhythmGrid::dividesWhole(uint32_t length) const {
    return length > 0 && ticksPerWhole_ > 0 && static_cast<uint32_t>(ticksPerWhole_) % length == 0;
}

// In a grid without ticks any length above 0 counts as exceeding the whole.
bool RhythmGrid::exceedsWhole(uint32_t length) const {
    return length > static_cast<uint32_t>(std::max(ticksPerWhole_, 0));
}

int32_t RhythmGrid::wholeNotesIn(uint32_t length) const {
    if (ticksPerWhole_ <= 0) {
        return 0;
    }
    // Cuts off to full whole notes: 80 ticks of 32 are 2.5 and give 2. The slack keeps a ratio
    // just under an integer from losing one.
    return static_cast<int32_t>(static_cast<double>(length) / ticksPerWhole_ + kWholeCountSlack);
}

bool RhythmGrid::noteListMatchesLength(const NoteValueList& list, uint32_t length) const {
    if (ticksPerWhole_ <= 0) {
        return false;
    }
    // Compares in whole notes, with a tolerance since both sides are doubles.
    return std::fabs(totalNoteValuesOfList(list) - static_cast<double>(length) / ticksPerWhole_) <
           kTotalTolerance;
}

bool RhythmGrid::restListMatchesLength(const RestValueList& list, uint32_t length) const {
    if (ticksPerWhole_ <= 0) {
        return false;
    }
    // A full bar is written as one whole rest whatever its length, so 24 ticks in a 3/4 bar are
    // expected to total 1.0, not 0.75.
    const double wanted = length == static_cast<uint32_t>(ticksPerBar_)
                              ? 1.0
                              : static_cast<double>(length) / ticksPerWhole_;
    return std::fabs(totalNoteValues(list) - wanted) < kTotalTolerance;
}
