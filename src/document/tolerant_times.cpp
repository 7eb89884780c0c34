// Bars of a track compared with a tolerance: TolerantFloat, bar end and start
// queries, the bar of a time or a note, walks over a note's bars (past the
// last bar at the last bar's length), the completion test of the bars, the
// re-detection after a bar moved, and the notation builder's per-bar queries.
// Owns the BarCompletionCheck record. Runs on the caller's thread, no locks
// (the serialised barline build excepted).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

// Notes at the end of the list the completion test looks at.
constexpr uint32_t kCompletionNotes = 32;
// Length of the bars assumed on a track without bars, seconds.
constexpr float kDefaultBarLength = 2.0f;
// Sub-voices of a note list the notation builder uses.
constexpr int32_t kMaxSubVoices = 4;
// Virtual bars walked one by one; farther walks step in one go.
constexpr double kMaxBarSteps = 1.0e6;
// Thirty-second notes per whole note.
constexpr double kThirtySecondsPerWhole = 8.0;

// Null until barCompletionCheck() first succeeds, and again after freeBarCompletionCheck().
BarCompletionCheck* gBarCompletionCheck = nullptr;

int32_t barCountOf(const TrackRecord& track) {
    // The stored count is clamped because the loops here index barEnds with it; a count out of
    // range would read outside the array.
    return std::clamp(track.barCount, 0, kMaxBarsPerTrack);
}

float startOfBar(const TrackRecord& track, int32_t bar) {
    // Only bar ends are stored, so a bar starts where the one before it ends, and bar 0 needs
    // firstBarStart.
    return bar <= 0 ? track.firstBarStart : track.barEnds[bar - 1];
}

// Length of the last bar: 2 s without bars, bar 0 from its start for one bar.
float lastBarLength(const TrackRecord& track) {
    const int32_t k = barCountOf(track);
    if (k == 0) {
        return kDefaultBarLength;
    }
    if (k == 1) {
        return track.barEnds[0] - track.firstBarStart;
    }
    return track.barEnds[k - 1] - track.barEnds[k - 2];
}

// First bar whose end is at or after time (within the tolerance); the last
// bar when there is none; 0 without bars.
int32_t barOfTime(const TrackRecord& track, float time) {
    // A time on a bar line belongs to the bar that ends there, not to the one it opens. With ends
    // at 2 and 4, time 2 gives bar 0, 2.5 gives bar 1, and 9 falls through to the last bar, 1.
    const int32_t count = barCountOf(track);
    const TolerantFloat t = TolerantFloat::make(time);
    for (int32_t i = 0; i < count; ++i) {
        if (t.lessOrEqual(track.barEnds[i])) {
            return i;
        }
    }
    return std::max(count - 1, 0);
}

// One side of barSpanOfNote.
void walkToBar(const TrackRecord& track, float s, float* outStart, int32_t* bar, float* length) {
    // Walks forward only, from the bar passed in *bar to the first one whose end is not before s,
    // compared without tolerance. With bar 0 starting at 0, ends at 2 and 4, *bar 0 and s 9, it
    // passes the real bars, then adds virtual ends at 6, 8 and 10: bar 4, start 8, length 2.
    const int32_t count = barCountOf(track);
    int32_t i = *bar;
    float e = 0.0f;
    float len = 0.0f;
    if (i >= 0 && i < count) {
        e = track.barEnds[i];
        len = e - startOfBar(track, i);
    } else if (count > 0) {
        // An index outside the track's bars restarts the walk at the last bar.
        i = count - 1;
        e = track.barEnds[i];
        len = e - startOfBar(track, i);
    } else {
        i = 0;
        len = kDefaultBarLength;
        e = track.firstBarStart + kDefaultBarLength;
    }
    // *outStart is an input too: it is rewritten only when the walk takes a step, so the caller
    // passes the start of the given bar in it.
    float start = outStart != nullptr ? *outStart : 0.0f;
    bool moved = false;
    while (e < s && i + 1 < count) {
        start = track.barEnds[i];
        ++i;
        e = track.barEnds[i];
        len = e - start;
        moved = true;
    }
    if (e < s) {
        // Past the last bar the grid goes on at the last bar's length.
        const float last = lastBarLength(track);
        // A last bar of zero or negative length could not bring e up to s, so the walk stays where
        // it is.
        if (last > 0.0f) {
            const double steps = std::ceil((static_cast<double>(s) - e) / last);
            if (steps > kMaxBarSteps) {
                // The jump stops one step short of the target, so the loop below still takes the
                // final step and sets start, len and moved. The minimum keeps i from overflowing.
                const double jump = std::min(steps, static_cast<double>(INT32_MAX - i)) - 1.0;
                i += static_cast<int32_t>(jump);
                e = static_cast<float>(e + jump * last);
            }
            while (e < s && i < INT32_MAX) {
                start = e;
                ++i;
                e += last;
                len = last;
                moved = true;
            }
        }
    }
    *bar = i;
    if (length != nullptr) {
        *length = len;
    }
    if (moved && outStart != nullptr) {
        *outStart = start;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TolerantFloat
// ---------------------------------------------------------------------------

TolerantFloat TolerantFloat::make(float v) { return TolerantFloat{v, kTolerantFloatTolerance}; }

TolerantFloat TolerantFloat::fromFloat(float v) { return make(v); }

// The result gets the standard tolerance again; tolerances do not add up over repeated
// differences.
TolerantFloat TolerantFloat::difference(float b) const { return make(value - b); }

// Both bounds are inclusive. greaterThan and lessThan use the same bounds exclusively, so for
// finite values just one of the three holds.
bool TolerantFloat::equals(float b) const { return b - tolerance <= value && value <= b + tolerance; }

bool TolerantFloat::greaterThan(float b) const { return value > b + tolerance; }

bool TolerantFloat::greaterThanValue(float b) const { return greaterThan(b); }

bool TolerantFloat::lessThan(float b) const { return b - tolerance > value; }

// Amounts to value <= b + tolerance: a value slightly above b still passes.
bool TolerantFloat::lessOrEqual(float b) const { return value < b - tolerance || equals(b); }

bool TolerantFloat::greaterOrEqual(float b) const { return value > b + tolerance || equals(b); }

// Only the tolerance of a is used. Equality within a tolerance is not transitive: a == b and b ==
// c do not give a == c, so it is unfit as a key for sorting or hashing.
bool operator==(const TolerantFloat& a, const TolerantFloat& b) { return a.equals(b.value); }

bool operator!=(const TolerantFloat& a, const TolerantFloat& b) { return !(a == b); }

// ---------------------------------------------------------------------------
// Bars
// ---------------------------------------------------------------------------

bool setBarEndTime(int32_t index, float time, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || index < 0 || index >= kMaxBarsPerTrack) {
        return false;
    }
    gTracks[t].barEnds[index] = static_cast<float>(identity(time));
    // The bar written becomes the last one. Setting index 3 on a track of 8 bars leaves 4, so ends
    // are to be written in ascending order.
    gTracks[t].barCount = index + 1;
    return true;
}

int32_t barIndexOfTime(float time) {
    const int32_t t = resolveTrack(-1);
    // Without a track the answer is 0, which a caller cannot tell from the first bar.
    return t >= 0 ? barOfTime(gTracks[t], time) : 0;
}

int32_t barIndexOfNote(int32_t note) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        return 0;
    }
    // The note's start decides, so a note that starts on a bar line counts to the bar ending
    // there.
    return barOfTime(gTracks[t], gTracks[t].noteLists[0].notes[note].sortedStart);
}

bool firstBarLineInRange(const TolerantFloat range[2], float* time) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    for (int32_t i = 0; i < barCountOf(record); ++i) {
        const float end = record.barEnds[i];
        // The line has to lie inside the range by more than the tolerance on both sides. For a
        // range of 2 to 6 over ends 2, 4 and 6 the result is 4. *time stays untouched when nothing
        // is found, and the start of bar 0 is not considered.
        if (range[0].lessThan(end) && range[1].greaterThan(end)) {
            *time = end;
            return true;
        }
    }
    return false;
}

bool touchesLastNote(float start, float end) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].noteLists[0].count == 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const NoteRecord& last = list.notes[list.count - 1];
    // One matching edge is enough. The note compared is the last in list order, which need not be
    // the one that ends latest.
    return TolerantFloat::make(start).equals(last.sortedStart) ||
           TolerantFloat::make(end).equals(last.sortedEnd);
}

void setBarValue(int32_t index, double value, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t >= 0 && index >= 0 && index < kMaxBarsPerTrack) {
        // Unlike setBarEndTime, this leaves barCount alone, so a value can be stored for a bar
        // that does not exist yet.
        gTracks[t].barValues[index] = value;
    }
}

// Gives the length in seconds of a thirty-second note in the bar at time. A 4/4 bar of 2 s has 4 /
// 4 * 4 * 8 = 32 of them, so 0.0625; a 6/8 bar has 24.
double thirtySecondAtTime(float time) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return 0.0;
    }
    const TrackRecord& record = gTracks[t];
    const NoteList& list = record.noteLists[0];
    if (list.count > 0) {
        // Times after the last listed note's end are answered with the bar of that end.
        time = std::min(time, list.notes[list.count - 1].sortedEnd);
    }
    const int32_t count = barCountOf(record);
    int32_t bar = count - 1;
    for (int32_t i = 0; i < count; ++i) {
        // Compared without tolerance, unlike barOfTime: a time just past a line already takes the
        // next bar.
        if (!(record.barEnds[i] < time)) {
            bar = i;
            break;
        }
    }
    const double length = record.barEnds[bar] - startOfBar(record, bar);
    const double per = 4.0 / record.timeSigDenominator * record.timeSigNumerator *
                       kThirtySecondsPerWhole;
    // A zero denominator or numerator gives 0 here instead of an infinite or undefined length.
    return record.timeSigDenominator != 0 && per != 0.0 ? length / per : 0.0;
}

void barSpanOfNote(int32_t note, float* startBarStart, float* endBarStart, int32_t* startBar,
                   int32_t* endBar, float* startBarLength, float* endBarLength) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        // For an invalid note or track no output is written, so the callers' initial values
        // remain.
        return;
    }
    const TrackRecord& record = gTracks[t];
    const NoteRecord& n = record.noteLists[0].notes[note];
    // startBar and endBar carry the bar to begin at and receive the bar found. A null one skips
    // its whole side, including that side's start and length.
    if (startBar != nullptr) {
        walkToBar(record, n.sortedStart, startBarStart, startBar, startBarLength);
    }
    if (endBar != nullptr) {
        walkToBar(record, n.sortedEnd, endBarStart, endBar, endBarLength);
    }
}

float remainderToNextMultiple(float a, float b) {
    if (b == 0.0f) {
        return 0.0f;
    }
    // The quotient is taken as unsigned, as the bar code always passes a >= 0.
    const double q = std::clamp(static_cast<double>(a) / b, 0.0, static_cast<double>(UINT32_MAX));
    // The cast drops the fraction; the clamp before it matters because converting an out-of-range
    // double to an unsigned integer is undefined.
    const double whole = static_cast<double>(static_cast<uint32_t>(q));
    // An exact multiple gives the full b, not 0: a = 5, b = 2 gives 1, while a = 4, b = 2 gives 2.
    return static_cast<float>(b - (a - whole * b));
}

// ---------------------------------------------------------------------------
// Completion and re-detection
// ---------------------------------------------------------------------------

BarCompletionCheck* barCompletionCheck() {
    if (gBarCompletionCheck == nullptr) {
        gBarCompletionCheck =
            static_cast<BarCompletionCheck*>(documentCalloc(1, sizeof(BarCompletionCheck)));
        // The allocation can fail, so callers have to expect null, as rebarFrom does.
        if (gBarCompletionCheck != nullptr) {
            gBarCompletionCheck->minimumBarCount = -1;
        }
    }
    return gBarCompletionCheck;
}

void freeBarCompletionCheck() {
    std::free(gBarCompletionCheck);
    // Clearing the pointer lets the next barCompletionCheck() allocate a fresh record with
    // complete at 0. Pointers handed out earlier are invalid from here on.
    gBarCompletionCheck = nullptr;
}

bool BarCompletionCheck::isComplete(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    if (count == 0) {
        return false;
    }
    const NoteList& list = record.noteLists[0];
    const float lastEnd = record.barEnds[count - 1];
    // The list is ordered by start, so an earlier, longer note may end after the last one; hence
    // several notes are tested. Of 40 notes, those from index 8 on are looked at. With bars but no
    // notes the track counts as complete.
    for (uint32_t i = list.count > kCompletionNotes ? list.count - kCompletionNotes : 0;
         i < list.count; ++i) {
        if (TolerantFloat::make(list.notes[i].sortedEnd).greaterThan(lastEnd)) {
            return false;
        }
    }
    // More than a query: success is recorded for lastOpenBarIndex(). A failing test leaves the
    // flag as it was.
    complete = 1;
    return true;
}

int32_t BarCompletionCheck::lastOpenBarIndex() const {
    if (complete != 0) {
        return -1;
    }
    const int32_t t = resolveTrack(-1);
    // A track without bars gives -1 as well, since its count is 0.
    return t >= 0 ? barCountOf(gTracks[t]) - 1 : -1;
}

int32_t rebarFrom(int32_t bar, int32_t flags, const void*, bool useCachedEnvelope) {
    // Tested before the rebuild, so this flag leaves builder, bars and scripts untouched.
    if ((flags & kRebarNothing) != 0) {
        return -1;
    }
    callNotationRebuildBars();
    const int32_t t = resolveTrack(-1);
    if (t < 0 || callNotationBarCount() == 0) {
        return -1;
    }
    TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    if (count == 0) {
        return -1;   // a builder with bars over a track without any: nothing to keep
    }
    if ((flags & kRebarFromLastBar) != 0) {
        // This flag overrides the bar argument, even an invalid one; all bars are kept and
        // detection goes on after them.
        bar = count - 1;
    } else if (bar < 0 || bar >= count) {
        return -1;
    }
    const int32_t moved = std::min(bar, count);
    const int32_t zel = callZelIdOfTrack(t);
    // Script bar numbers move in two steps: down by the bars given up, then up by those found.
    // With 8 bars and bar 3 the first shift is -5; if detection ends at 10 bars, the second is +7,
    // a net +2. count must therefore be read before barCount is cut.
    callShiftScriptBarNumbers(zel, moved, moved - count);
    // Bars 0 to moved stay; the later ones are dropped before the test below, which measures the
    // notes against the new last end.
    record.barCount = std::min(moved + 1, kMaxBarsPerTrack);
    BarCompletionCheck* check = barCompletionCheck();
    // If the kept bars already cover the notes, no bars are added. A failed allocation counts as
    // not complete, so bars are still built.
    if (check == nullptr || !check->isComplete(t)) {
        if ((flags & kRebarContinueLastLength) != 0) {
            callContinueBarsAtLastLength(moved + 1);
        } else {
            callDetectRhythm(moved + 1, 0, flags, useCachedEnvelope, t);
        }
    }
    // Runs even when nothing was detected; barCount is read again because the calls above may have
    // changed it.
    callShiftScriptBarNumbers(zel, moved, barCountOf(record) - moved);
    return -1;
}

// ---------------------------------------------------------------------------
// Notation builder queries
// ---------------------------------------------------------------------------

void buildNotationBar(int32_t bar, void* barObject) { callNotationBuildBar(bar, barObject); }

void collectNotationNotes(int32_t key, void* list, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    NoteList& notes = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < notes.count; ++i) {
        NoteRecord& note = notes.notes[i];
        if (note.notation == nullptr || !note.isNoteActive(t, true, false)) {
            continue;
        }
        // The short list is the extras list, the long one the items list.
        const int32_t shortCount = std::clamp(note.notationExtraCount, 0, kMaxNotationExtras);
        // Every matching entry is passed on, so one note can be added several times. The last
        // argument tells the lists apart: false for extras, true for items.
        for (int32_t e = 0; e < shortCount; ++e) {
            if (note.notation->extras[e].beam == key) {
                callNotationAddNote(list, static_cast<int32_t>(i), e, false);
            }
        }
        const int32_t longCount = std::clamp(note.notationItemCount, 0, kMaxNotationItems);
        for (int32_t e = 0; e < longCount; ++e) {
            if (note.notation->items[e].beam == key) {
                callNotationAddNote(list, static_cast<int32_t>(i), e, true);
            }
        }
    }
}

namespace {

bool barHoldsVoices(int32_t bar, bool strict, const int32_t* counts, int32_t lists) {
    // Holds when each sub-voice in use has entry 1 in this bar. A count of 0 asks nothing of its
    // list. counts needs at least lists elements.
    for (int32_t l = 0; l < lists; ++l) {
        const int32_t subVoices = std::clamp(counts[l], 0, kMaxSubVoices);
        for (int32_t v = 0; v < subVoices; ++v) {
            if (callNotationBarEntry(bar, l, v, false) < 0) {
                return false;
            }
            const int32_t kind = callNotationBarEntry(bar, l, v, strict);
            if (kind != 1) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool notationBarIsSettled(int32_t index, bool strict, const int32_t* subVoiceCounts) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || subVoiceCounts == nullptr) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    // The strict test goes by the builder's bar count, the loose one by the track's, and the order
    // of these exits matters: strict accepts bar 0 and loose accepts the last bar without looking
    // at any voice.
    if (strict && index >= callNotationBarCount()) {
        return false;
    }
    if (strict && index == 0) {
        return true;
    }
    if (!strict && index == count - 1) {
        return true;
    }
    if (index < 0 || index >= count) {
        return false;
    }
    const int32_t lists = std::clamp<int32_t>(record.noteListCount, 1, 2);
    if (!barHoldsVoices(index, strict, subVoiceCounts, lists)) {
        return false;
    }
    // Strict also requires the bar before to be settled; the loose test ends with this bar alone.
    return !(strict && index > 0) || barHoldsVoices(index - 1, true, subVoiceCounts, lists);
}

void advanceToSettledBar(int32_t* cursor) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || cursor == nullptr) {
        return;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t lists = std::clamp<int32_t>(record.noteListCount, 1, 2);
    // Voices in use per staff: the staff byte (set mark 0) of each note.
    int32_t counts[2] = {0, 0};
    const NoteList& notes = record.noteLists[0];
    for (uint32_t i = 0; i < notes.count; ++i) {
        const int32_t staff = notes.notes[i].setMarks[0];
        const int32_t subVoice = callNotationNoteSubVoice(notes.notes[i]);
        if (staff < lists && subVoice < kMaxSubVoices) {
            // Keeps the highest sub-voice plus one, over the whole track. If a staff uses 0 and 2,
            // its count is 3 and sub-voice 1 is checked too.
            counts[staff] = std::max(counts[staff], subVoice + 1);
        }
    }
    const int32_t last = barCountOf(record) - 1;
    // The cursor stops at the last bar at the latest, whether or not that bar is settled; a cursor
    // already there does not move.
    while (*cursor < last) {
        bool settled = true;
        for (int32_t l = 0; l < lists && settled; ++l) {
            for (int32_t v = 0; v < counts[l] && settled; ++v) {
                settled = callNotationBarEntry(*cursor, l, v, false) == 1;
            }
        }
        if (settled) {
            return;
        }
        ++*cursor;
    }
}

int32_t buildBarlineEventsForBar(int32_t bar, bool serialised) {
    static std::mutex barlineMutex;
    // Deferred, so a call that is not serialised neither waits nor blocks others. The mutex is
    // shared by the serialised calls and is not recursive: a builder calling back with serialised
    // set would deadlock. The lock is released on every way out, exceptions included.
    std::unique_lock<std::mutex> lock(barlineMutex, std::defer_lock);
    if (serialised) {
        lock.lock();
    }
    try {
        // Since the result is 0 either way, the caller does not learn of a failure. Exceptions not
        // derived from std::exception still pass through.
        callNotationBuildBarlineEvents(bar);
    } catch (const std::exception&) {
        // A bar the builder cannot process has no barline events: the notes stay.
    }
    return 0;
}
