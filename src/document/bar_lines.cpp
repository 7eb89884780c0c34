// Bar-line lookups and ordering: the numbering of bar lines shared by the
// group operations (line 0 the bar-0 start, line k the end of bar k-1), the
// lookups between bar numbers and times, the lines inside a range and the
// sort that restores their order. Owns no globals.
#include <algorithm>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/track_store.h"

namespace {

// Narrowed to float once, so the comparisons with stored line times below stay in single
// precision.
constexpr float kTolerance = static_cast<float>(kBarTolerance);

// Clamping the stored count keeps loops and indexes over barEnds inside 0..kMaxBarsPerTrack
// whatever the record holds.
int32_t barCountOf(const TrackRecord& track) {
    return std::clamp(track.barCount, 0, kMaxBarsPerTrack);
}

// A line in index form: -1 the bar-0 start, i the end of bar i.
float& lineAt(TrackRecord& track, int32_t index) {
    // Returned by reference so that sortBarLines can swap two lines in place; the upper bound is
    // left to the caller.
    return index < 0 ? track.firstBarStart : track.barEnds[index];
}

// Makes the track hold at least count bars (new bars of the given length).
bool ensureBars(int32_t track, int32_t count, float length) {
    // setBarCount sets an exact count, so calling it with a smaller one would cut bars off; a
    // track that is long enough must return here.
    if (count <= barCountOf(gTracks[track])) {
        return true;
    }
    // count is above a non-negative bar count at this point, so the cast to unsigned cannot wrap.
    return count <= kMaxBarsPerTrack &&
           setBarCount(static_cast<uint32_t>(track), static_cast<uint32_t>(count), length);
}

}  // namespace

float barLineTime(int32_t track, float line) {
    const int32_t t = validTrack(track);
    // The negated test also rejects NaN, which a plain line < 0 would let through.
    if (t < 0 || !(line >= 0.0f)) {
        return -1.0f;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    // Capped while still a float, because converting a huge value to an integer is undefined; the
    // cap still lies past the last possible line.
    const int64_t n = static_cast<int64_t>(std::min(line, static_cast<float>(kMaxBarsPerTrack + 1)));
    if (n == 0) {
        return record.firstBarStart;
    }
    if (n - 1 < count) {
        return record.barEnds[n - 1];
    }
    return count > 0 ? record.barEnds[count - 1] : record.firstBarStart;
}

// A range touching a line does not take in the bar beyond it: with bars from 0 ending at 2, 4 and
// 6, the range 2 to 4 gives first 1 and last 1.
bool barRangeForTimes(int32_t track, float start, float end, uint32_t* first, uint32_t* last) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    // count doubles as the "not found yet" mark and as the result when no bar ends after start.
    int32_t firstBar = count;
    int32_t lastBar = 0;
    if (std::max(record.firstBarStart, 0.0f) - kTolerance > start) {
        firstBar = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (firstBar == count && record.barEnds[i] - kTolerance > start) {
            firstBar = i;
        }
        if (record.barEnds[i] + kTolerance < end) {
            lastBar = i + 1;
        }
    }
    // The bar after the last one ending before end may not exist, so the result is held to the
    // last real bar.
    if (count > 0) {
        lastBar = std::min(lastBar, count - 1);
    }
    *first = static_cast<uint32_t>(firstBar);
    *last = static_cast<uint32_t>(lastBar);
    return true;
}

// A time within the tolerance before a line already counts as the next bar. The result is count
// from the last line on, and -1 before bar 0 or for an invalid track.
int32_t barNumberAtTime(int32_t track, float time) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return -1;
    }
    const TrackRecord& record = gTracks[t];
    if (time < record.firstBarStart - kTolerance) {
        return -1;
    }
    const int32_t count = barCountOf(record);
    for (int32_t i = 0; i < count; ++i) {
        if (time < record.barEnds[i] - kTolerance) {
            return i;
        }
    }
    return count;
}

bool barLinesInRange(int32_t track, float start, float end, int32_t* first, int32_t* last) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    int32_t firstLine = count;
    int32_t lastLine = -2;
    // A bar 0 starting before zero is treated as starting at zero here, so a range from zero still
    // includes its line.
    if (start - kTolerance < std::max(record.firstBarStart, 0.0f) &&
        record.firstBarStart < end - kTolerance) {
        firstLine = -1;
        lastLine = -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (start - kTolerance < record.barEnds[i] && record.barEnds[i] < end - kTolerance) {
            lastLine = i;
            if (firstLine == count) {
                firstLine = i;
            }
        }
    }
    *first = firstLine;
    *last = lastLine;
    return true;
}

// Both bounds are in the index form of lineAt, and a negative to means up to the last line.
void sortBarLines(int32_t track, int32_t from, int32_t to) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    const int32_t lo = std::max(from, -1);
    const int32_t hi = std::min(to < 0 ? count - 1 : to, count - 1);
    // Neighbour exchanges until a pass changes nothing; the lines are few.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int32_t i = lo; i < hi; ++i) {
            float& earlier = lineAt(record, i);
            float& later = lineAt(record, i + 1);
            // Equal lines must not be exchanged, or the loop would never see a pass without
            // changes.
            if (earlier > later) {
                std::swap(earlier, later);
                swapped = true;
            }
        }
    }
}

bool barSpanTimes(int32_t track, int32_t bar, float* start, float* end, float length) {
    const int32_t t = resolveTrack(track);
    // Bar number bar needs bar + 1 bars to exist before its end can be read. On failure the
    // outputs stay untouched.
    if (t < 0 || bar < 0 || !ensureBars(t, bar + 1, length)) {
        return false;
    }
    *start = barLineTime(t, static_cast<float>(bar));
    *end = gTracks[t].barEnds[bar];
    return true;
}

bool barRangeSpanTimes(int32_t track, int32_t first, int32_t last, float* start, float* end,
                       float length, bool upToFirst) {
    const int32_t t = resolveTrack(track);
    // With upToFirst only the line where first begins has to exist. On a track of 3 bars, first 3
    // and last 5 add nothing, and start and end both become the end of bar 2.
    if (t < 0 || first < 0 || last < 0 || !ensureBars(t, upToFirst ? first : last + 1, length)) {
        return false;
    }
    *start = barLineTime(t, static_cast<float>(first));
    *end = last < barCountOf(gTracks[t]) ? gTracks[t].barEnds[last] : *start;
    return true;
}
