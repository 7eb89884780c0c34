// Note values and grid spans: the meter the notation reads from a time
// signature, the durations of note values, the attached blocks a value
// carries, and the span arithmetic (gaps, straddles, the splitting of spans
// against a list of spans). Owns no globals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "notation/notation.h"

namespace {

// Dot factors of the totals: each dot adds half the previous addition.
constexpr double kDotFactors[] = {1.0, 1.5, 1.75, 1.875};
// Highest index kDotFactors can take; totalOf checks against it before it looks up a factor.
constexpr int32_t kMaxCountedDots = 3;

// Base duration of a code in whole notes; codes past a whole note count 0.
double baseDuration(uint8_t code) {
    // Each step of the code below kCodeWhole halves the duration: kCodeWhole gives 1.0, and two
    // below it gives 0.25.
    return code <= kCodeWhole ? std::ldexp(1.0, static_cast<int32_t>(code) - kCodeWhole) : 0.0;
}

template <typename List>
double totalOf(const List& list) {
    double total = 0.0;
    for (int32_t i = 0; i < list.count(); ++i) {
        const NoteValue& value = list[i];
        // A value with more than three dots adds nothing at all, not even its undotted length. The
        // test also keeps the index inside the factor table.
        if (value.dots <= kMaxCountedDots) {
            total += baseDuration(value.code) * kDotFactors[value.dots];
        }
    }
    return total;
}

}  // namespace

// ---------------------------------------------------------------------------
// Meter
// ---------------------------------------------------------------------------

bool notationSignature(const TimeSignature& in, TimeSignature* out) {
    TimeSignature ts = in;
    // One zero part is enough to replace both parts, so 0/8 and 3/0 both become 4/4.
    if (ts.numerator == 0 || ts.denominator == 0) {
        ts = TimeSignature{4, 4};
    }
    // On failure *out keeps what the caller had in it.
    if (ts.numerator < 0 || ts.denominator < 0 || ts.numerator > kMaxNotationMeterPart ||
        ts.denominator > kMaxNotationMeterPart) {
        return false;
    }
    *out = ts;
    return true;
}

NotationMeter notationMeter(const TimeSignature& ts) {
    NotationMeter meter{timeSignatureHalfBarSplit(ts), timeSignatureBeatGroup(ts),
                        timeSignatureMeterKind(ts), isCompoundTimeSignature(ts)};
    // Fallback for signatures the meter helpers give no beat group or kind for: 5/4 would become
    // split 0, group 5, kind 2, not compound.
    if (meter.beatGroup == 0 || meter.meterKind == 0) {
        // That many simple beats, each halved.
        meter = NotationMeter{0, std::max(ts.numerator, 1), 2, false};
    }
    return meter;
}

int32_t notationLevelFactor(const TimeSignature& ts, int32_t level) {
    const NotationMeter meter = notationMeter(ts);
    // Without a beat group from the helper, level 0 divides the bar into its beats and each deeper
    // level halves, in step with the fallback of notationMeter.
    if (meter.halfBarSplit == 0 && timeSignatureBeatGroup(ts) == 0) {
        return level <= 0 ? meter.beatGroup : 2;
    }
    return subdivisionAtLevel(ts, level);
}

bool currentNotationSignature(TimeSignature* out) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    return notationSignature(
        TimeSignature{gTracks[t].timeSigNumerator, gTracks[t].timeSigDenominator}, out);
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

double noteValueDuration(const NoteValue& value) {
    // The bracket is the closed form of the dot factors: 1 for no dot, 1.5 for one, 1.75 for two.
    // It needs no table, so the number of dots has no upper limit here, unlike in totalOf.
    return baseDuration(value.code) * (2.0 - std::ldexp(1.0, -static_cast<int32_t>(value.dots)));
}

int32_t scaledNoteValueLength(const NoteValue& value, double total, int32_t length) {
    // Written as a negation so that a NaN total also ends here, before the division.
    if (!(total > 0.0)) {
        return 0;
    }
    // Adding a half before the cast rounds to the nearest tick: a quarter of a total of 1.0 over
    // length 10 is 2.5 and gives 3.
    return static_cast<int32_t>(noteValueDuration(value) / total * length + 0.5);
}

void duplicateNoteValueBlocks(NoteValue& value) {
    if (value.data == nullptr && value.spans == nullptr) {
        return;
    }
    // The second copy keeps the old block pointers readable while value itself is the destination.
    const NoteValue source = value;
    if (!copyNotationEntries(&value, &source, 1)) {
        // Short of memory: the copy goes without what could not be made.
        if (value.data == nullptr) {
            value.dataSize = 0;
        }
        if (value.spans == nullptr) {
            value.spanCount = 0;
        }
    }
}

void releaseNoteValueBlocks(NoteValue& value) {
    freeNotationEntries(&value, 1);
    // The counts go to zero with the blocks, so that a released value does not announce data it no
    // longer has.
    value.dataSize = 0;
    value.spanCount = 0;
}

double totalNoteValuesOfList(const NoteValueList& list) { return totalOf(list); }

double totalNoteValues(const RestValueList& list) { return totalOf(list); }

double totalNoteValuesAnyDots(const NoteValueList& list) {
    double total = 0.0;
    for (int32_t i = 0; i < list.count(); ++i) {
        total += noteValueDuration(list[i]);
    }
    return total;
}

// ---------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------

GridSpan GridSpan::joined(const GridSpan& a, const GridSpan& b) {
    // b ending before a starts joins to nothing.
    return GridSpan{a.start, b.end() >= a.start ? b.end() - a.start : 0};
}

// Gives the gap as a span that starts at the earlier span's end. The earlier {0,4} and this {6,2}
// give {4,2}; an overlap gives length 0 at that end, and a span that does not come later gives the
// default span.
GridSpan GridSpan::gapAfter(const GridSpan& earlier) const {
    const bool later = start > earlier.start;
    // With equal spans excluded, the >= leaves just strictly longer spans of the same start.
    const bool sameStartLonger = start == earlier.start && length >= earlier.length && !equals(earlier);
    if (!later && !sameStartLonger) {
        return GridSpan{};
    }
    // A span that begins before the earlier one ends leaves no gap.
    if (start < earlier.end()) {
        return GridSpan{earlier.end(), 0};
    }
    return GridSpan{earlier.end(), start - earlier.end()};
}

bool GridSpan::equals(const GridSpan& other) const {
    return start == other.start && length == other.length;
}

// A shared start counts as inside: against {0,4} both {2,4} and {0,8} qualify, while {0,4} itself
// and {4,4} do not.
bool GridSpan::beginsInsideAndRunsPast(const GridSpan& other) const {
    return other.start <= start && start < other.end() && other.end() < end();
}

// Cuts {0,8} at 3 into {0,3} and {3,5}; when it returns false, neither output is written.
bool GridSpan::splitAt(uint32_t tick, GridSpan* first, GridSpan* second) const {
    if (!containsStrictly(tick)) {
        return false;
    }
    *first = GridSpan{start, tick - start};
    *second = GridSpan{tick, end() - tick};
    return true;
}

// Walks the list once per input span and carries the uncut rest along, so the list has to be in
// time order. With {0,4},{4,4} in the list, input {2,6} gives {2,2} as remaining and {4,4} as
// matched.
void subtractIntervalSet(const GridSpanList& list, const GridSpanList& input,
                         GridSpanList* remaining, GridSpanList* matched) {
    for (const GridSpan& x : input) {
        GridSpan cur = x;
        bool done = false;
        for (const GridSpan& q : list) {
            if (cur.equals(q)) {
                matched->push_back(cur);
                done = true;
                break;
            }
            if (cur.beginsInsideAndRunsPast(q)) {
                const GridSpan piece{cur.start, q.end() - cur.start};
                (piece.equals(q) ? matched : remaining)->push_back(piece);
                cur = GridSpan{q.end(), cur.end() - q.end()};
            }
        }
        // What is left here lies inside one span of the list or outside all of them.
        if (!done) {
            remaining->push_back(cur);
        }
    }
}

// A span longer than those of the list straddles even when aligned: {0,8} runs past {0,4}. Callers
// therefore choose a level whose spans are long enough.
bool anySpanStraddled(const GridSpanList& list, const GridSpan& span) {
    for (const GridSpan& q : list) {
        if (span.beginsInsideAndRunsPast(q)) {
            return true;
        }
    }
    return false;
}

void appendSpanListText(const GridSpanList& list, std::string* stream) {
    for (const GridSpan& span : list) {
        *stream += "<" + std::to_string(span.start) + "," + std::to_string(span.length) + ">";
    }
}
