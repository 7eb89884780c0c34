// Bars and tempo of a track: counting, extending and trimming the bar grid,
// the bar of a time, tempo values derived from bar lengths, the time
// signature and the text form of times. Owns gDefaultTempo,
// gDefaultTimeSignature and gCurrentTempo.
#include <algorithm>
#include <cmath>
#include <vector>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Stands in wherever a track has no bars or its bar lengths give no positive tempo.
float gDefaultTempo = 120.0f;
// Used when no track can be resolved; setTimeSignature writes here only in that case.
uint8_t gDefaultTimeSignature[2] = {4, 4};
// Refreshed by averageBarLength as a side effect, on each call.
float gCurrentTempo = 120.0f;

namespace {

constexpr float kTolerance = static_cast<float>(kBarTolerance);
// Bars whose lengths make the tempo: bar 0 often starts with a pickup.
constexpr int32_t kTempoBars = 7;
// Characters of the text of formatTimeText, terminator included.
constexpr int32_t kTimeTextLength = 64;

// Starts are not stored apart from bar 0's: each later bar begins where the previous one ends, so
// moving one line changes two bars. A bar equal to the count is valid and gives the end of the
// grid.
float barStart(const TrackRecord& track, int32_t bar) {
    return bar <= 0 ? track.firstBarStart : track.barEnds[bar - 1];
}

float barLength(const TrackRecord& track, int32_t bar) {
    return track.barEnds[bar] - barStart(track, bar);
}

int32_t barCountOf(const TrackRecord& track) {
    return std::clamp(track.barCount, 0, kMaxBarsPerTrack);
}

// Length of one bar at the track's tempo.
float oneBarLength(int32_t track) {
    // The inverse of the tempo formula: 4/4 at 120 gives 4 * 60 / 120 = 2 seconds, and 6/8 at 120
    // has two beats and gives 1 second. A tempo that is not positive gives 0, which callers must
    // expect.
    const float tempo = trackTempo(track);
    const int32_t t = validTrack(track);
    const int32_t numerator = t >= 0 ? gTracks[t].timeSigNumerator : gDefaultTimeSignature[0];
    return tempo > 0.0f ? static_cast<float>(beatsPerBar(numerator)) * 60.0f / tempo : 0.0f;
}

// Only note list 0 is looked at. The result is 0 for a track without notes and cannot be negative.
float latestNoteEnd(const TrackRecord& track) {
    float latest = 0.0f;
    const NoteList& list = track.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        latest = std::max(latest, list.notes[i].effectiveEnd);
    }
    return latest;
}

// The first bar ending after x; -1 before bar 0; the last bar beyond them.
int32_t barHolding(const TrackRecord& track, float x) {
    if (x < track.firstBarStart) {
        return -1;
    }
    const int32_t count = barCountOf(track);
    for (int32_t i = 0; i < count; ++i) {
        if (track.barEnds[i] > x) {
            return i;
        }
    }
    // Without bars this is -1 as well, the same result as for a time before bar 0.
    return count - 1;
}

// The comparison is strict, so a time exactly on a line belongs to the bar that starts there;
// callers shift t by the tolerance to choose the side. Times past the grid give the last bar, and
// -1 means no track, no bars or a time before bar 0.
int32_t barIndexFor(float t, int32_t track) {
    const int32_t index = resolveTrack(track);
    if (index < 0) {
        return -1;
    }
    const TrackRecord& record = gTracks[index];
    if (record.firstBarStart > t) {
        return -1;
    }
    const int32_t count = barCountOf(record);
    for (int32_t i = 0; i < count; ++i) {
        if (record.barEnds[i] > t) {
            return i;
        }
    }
    return count - 1;
}

// delta is the signed change in bars from fromIndex on, negative when bars were dropped. The hook
// is given the Zel id, not the track slot.
void tellScriptsOfBars(int32_t track, int32_t fromIndex, int32_t delta) {
    callShiftScriptBarNumbers(callZelIdOfTrack(track), fromIndex, delta);
}

}  // namespace

// The numerator alone decides, so 3 stays 3 and 7 stays 7, while any multiple of 3 from 6 up is
// divided by 3.
int32_t beatsPerBar(int32_t numerator) {
    // Compound meters count dotted beats: 6/8 has 2, 9/8 3, 12/8 4.
    return numerator >= 6 && numerator % 3 == 0 ? numerator / 3 : numerator;
}

float barEndTime(int32_t index, int32_t track) {
    const int32_t t = resolveTrack(track);
    // An index outside the grid gives 0, which a caller cannot tell from a real line at time 0.
    if (t < 0 || index < 0 || index >= barCountOf(gTracks[t])) {
        return 0.0f;
    }
    return gTracks[t].barEnds[index];
}

float barStartTime(int32_t index, int32_t track) {
    // Index count is the start of the bar that would follow the last one.
    const int32_t t = resolveTrack(track);
    if (t < 0 || index < 0 || index > barCountOf(gTracks[t])) {
        return 0.0f;
    }
    return barStart(gTracks[t], index);
}

// ---------------------------------------------------------------------------
// Tempo
// ---------------------------------------------------------------------------

float trackTempo(int32_t track) {
    // Tempo is not stored but derived from the lines, so editing the grid changes it. In 4/4, bars
    // of 0.5, 1.9 and 2.1 seconds skip the first, average 2.0 and give 4 * 60 / 2 = 120.
    const int32_t t = validTrack(track);
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return gDefaultTempo;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    // With a single bar there is nothing else to measure, so bar 0 counts after all.
    double mean = barLength(record, 0);
    if (count >= 2) {
        // Summing starts at bar 1, so last is both the final index and the number of bars summed,
        // which is why it serves as the divisor.
        const int32_t last = std::min(count - 1, kTempoBars);
        double sum = 0.0;
        for (int32_t i = 1; i <= last; ++i) {
            sum += static_cast<double>(barLength(record, i));
        }
        mean = sum / last;
    }
    // Written as a negation so that NaN takes the default too, along with zero and negative
    // lengths.
    if (!(mean > 0.0)) {
        return gDefaultTempo;
    }
    return static_cast<float>(beatsPerBar(record.timeSigNumerator) * 60.0 / mean);
}

float barTempo(int32_t track, uint32_t bar) {
    const int32_t t = validTrack(track);
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return gDefaultTempo;
    }
    const TrackRecord& record = gTracks[t];
    // A bar past the grid uses the last bar. The subtraction cannot wrap, because an empty track
    // has already returned.
    const int32_t index = static_cast<int32_t>(std::min<uint32_t>(bar, barCountOf(record) - 1));
    const float length = barLength(record, index);
    if (!(length > 0.0f)) {
        return gDefaultTempo;
    }
    return static_cast<float>(beatsPerBar(record.timeSigNumerator)) * 60.0f / length;
}

// Counts quarter notes instead of the beats of beatsPerBar. A 6/8 bar of 1.5 seconds gives 6 * 60
// / 1.5 * 4 / 8 = 120 here, while barTempo gives 80 for the same bar.
float barTempoQuarter(int32_t track, uint32_t bar) {
    const int32_t t = validTrack(track);
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return gDefaultTempo;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t index = static_cast<int32_t>(std::min<uint32_t>(bar, barCountOf(record) - 1));
    const float length = barLength(record, index);
    // A zero denominator would divide by zero below, so it falls back to the default as an
    // unusable length does.
    if (!(length > 0.0f) || record.timeSigDenominator == 0) {
        return gDefaultTempo;
    }
    return static_cast<float>(record.timeSigNumerator) * 60.0f / length * 4.0f /
           static_cast<float>(record.timeSigDenominator);
}

// Works on the track that resolveTrack(-1) gives and averages over whole bars, even those the
// range only partly covers. With bars ending at 2, 4 and 7, the range from 2 lasting 5 covers bars
// 1 and 2 and gives (7 - 2) / 2 = 2.5.
float averageBarLength(float start, float duration) {
    const int32_t t = resolveTrack(-1);
    gCurrentTempo = trackTempo(t);
    const int32_t numerator = t >= 0 ? gTracks[t].timeSigNumerator : gDefaultTimeSignature[0];
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return gCurrentTempo > 0.0f ? static_cast<float>(numerator) * 60.0f / gCurrentTempo : 0.0f;
    }
    const TrackRecord& record = gTracks[t];
    // Both ends are moved inwards by the tolerance, so a range that ends on a line does not pull
    // in the following bar.
    const int32_t first = std::max(barHolding(record, start + kTolerance), 0);
    // A very short or negative duration could put last before first; the lower bound keeps the
    // divisor at 1 or more.
    const int32_t last = std::max(barHolding(record, start + duration - kTolerance), first);
    return (record.barEnds[last] - barStart(record, first)) / static_cast<float>(last - first + 1);
}

float meanBarLength(float start, float length) { return averageBarLength(start, length); }

// ---------------------------------------------------------------------------
// The bar grid
// ---------------------------------------------------------------------------

bool setBarCount(uint32_t track, uint32_t count, float length) {
    // Sets the exact count, growing or cutting the grid. The length argument matters only for a
    // track without bars, where 0 means one bar at the track's tempo; otherwise new bars repeat
    // the last one. Ends 2 and 4 extended to four bars give 6 and 8.
    const int32_t t = validTrack(track);
    if (t < 0 || count > static_cast<uint32_t>(kMaxBarsPerTrack)) {
        return false;
    }
    TrackRecord& record = gTracks[t];
    const int32_t old = barCountOf(record);
    float newLength = length;
    if (old > 0) {
        newLength = barLength(record, old - 1);
    } else if (length == 0.0f) {
        newLength = oneBarLength(t);
    }
    // Must run upwards, since barStart reads the end written in the step before. When the grid
    // shrinks the loop does not run at all.
    for (int32_t i = old; i < static_cast<int32_t>(count); ++i) {
        record.barEnds[i] = barStart(record, i) + newLength;
        record.barValues[i] = 0.0;
    }
    record.barCount = static_cast<int32_t>(count);
    tellScriptsOfBars(t, old, static_cast<int32_t>(count) - old);
    // Has to follow the new count, because the frame count is computed from the last bar's end.
    syncFrameCountToBars(track);
    return true;
}

void syncFrameCountToBars(uint32_t track) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    const double end = count > 0 ? record.barEnds[count - 1] : record.firstBarStart;
    // The small addition keeps a bar end just under a frame boundary from losing a frame to
    // truncation: 1.9999 with a period of 0.01 gives 200 frames instead of 199. A zero period
    // gives 0 frames.
    const double frames = record.framePeriod != 0.0 ? (end + 0.0005) / record.framePeriod : 0.0;
    // A frame period or a bar end read from a damaged file may be anything:
    // the count is clamped (and NaN taken as 0) rather than converted blindly.
    const int32_t count32 = frames >= 0.0 ? static_cast<int32_t>(std::min(frames, double{INT32_MAX}))
                            : frames < 0.0 ? static_cast<int32_t>(std::max(frames, double{INT32_MIN}))
                                           : 0;
    {
        // The painter reads the count under the lock from the display thread.
        const TrackDataLock lock;
        record.frameCount = count32;
    }
    // Only the current track's length affects the scroll extent, so other tracks skip the update.
    if (t == gCurrentTrack) {
        callUpdateViewScrollExtent();
    }
}

// Adds bars until the grid reaches time and never removes any; a negative time stands for the end
// of the latest note. The result is 0 on every path, so it does not tell whether bars were added.
int32_t extendBarsToTime(float time, uint16_t track) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return 0;
    }
    TrackRecord& record = gTracks[t];
    if (time < 0.0f) {
        time = latestNoteEnd(record);
    }
    const int32_t count = barCountOf(record);
    if (count > 0) {
        const float lastEnd = record.barEnds[count - 1];
        float length = barLength(record, count - 1);
        if (!(length > 0.0f)) {
            length = oneBarLength(t);   // a zero-length last bar cannot set the grid
        }
        if (time > lastEnd + kTolerance && length > 0.0f) {
            // Rounds up to whole bars, with a slack of a thousandth of a bar. With the last end at
            // 4 and a length of 2, time 7 gives 2.499 and time 8 gives 2.999, so both add two
            // bars.
            const double bars = (static_cast<double>(time) - lastEnd) / length + 1.0 - 0.001;
            // Compared as a double before the conversion, so a far-off time or a tiny bar length
            // cannot overflow the integer.
            if (bars >= static_cast<double>(kMaxBarsPerTrack - count) + 1.0) {
                return 0;   // more bars than a track holds: nothing changes
            }
            // A time just past the last line can come out below 1 because of the slack, yet it
            // still needs a bar.
            const int32_t added = std::max(static_cast<int32_t>(bars), 1);
            if (count + added > kMaxBarsPerTrack) {
                return 0;
            }
            {
                // The display thread reads the bars under the lock (an analysis extends them).
                const TrackDataLock lock;
                for (int32_t i = count; i < count + added; ++i) {
                    record.barEnds[i] = record.barEnds[i - 1] + length;
                    record.barValues[i] = 0.0;
                }
                record.barCount = count + added;
                // The slack or float rounding may leave the new last bar slightly short of time,
                // so its end is moved out to cover it.
                if (record.barEnds[count + added - 1] < time) {
                    record.barEnds[count + added - 1] = time;
                }
            }
            tellScriptsOfBars(t, count, added);
        }
    } else {
        {
            const TrackDataLock lock;
            // An empty track gets a single bar, however long: with notes ending at 9 seconds and a
            // 2-second bar length, that bar ends at 9.
            record.barEnds[0] = std::max(time, oneBarLength(t));
            record.barValues[0] = 0.0;
            record.barCount = 1;
        }
        tellScriptsOfBars(t, 0, 1);
    }
    // Also reached when no bar was needed, so the frame count is brought in line with the bars
    // either way.
    syncFrameCountToBars(static_cast<uint32_t>(t));
    return 0;
}

void extendBarsToNotesOfTrack(uint32_t track) {
    // Checked at full width, before the cast to 16 bits could turn a large number into another
    // track's slot.
    if (validTrack(track) >= 0) {
        extendBarsToTime(-1.0f, static_cast<uint16_t>(track));
    }
}

void extendBarsToNotes() {
    const int32_t t = resolveTrack(-1);
    if (t >= 0) {
        extendBarsToTime(-1.0f, static_cast<uint16_t>(t));
    }
}

// Keeps the bars up to the one after the last bar ending at or before the final note's end. With
// ends 2, 4, 6, 8 and 10, a last note at 5 and floor 0, bar 1 matches and three bars stay. A note
// ending exactly on a line also keeps the bar after it.
void dropBarsAfterLastNote(int32_t track, int32_t floor) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    const float last = std::max(latestNoteEnd(record), 0.0f);
    const int32_t lowest = std::max(floor - 2, 0);
    // The result when the search finds nothing: floor - 1 bars, but at least one, before the cap
    // to the existing count.
    int32_t newCount = lowest + 1;
    // Goes backwards so the first match is the latest bar. The j < count test stops an empty track
    // from reading bar 0.
    for (int32_t j = std::max(count - 2, 0); j >= lowest && j < count; --j) {
        if (record.barEnds[j] <= last + kTolerance) {
            newCount = std::min(j + 2, count);
            break;
        }
    }
    // Trimming never adds bars.
    newCount = std::min(newCount, count);
    tellScriptsOfBars(t, newCount, newCount - count);
    record.barCount = newCount;
}

void trimTrailingBarsOfZels(int32_t id) {
    // Each Zel and cut occupies at most one slot; its cuts follow it.
    std::vector<ZelBarFloor> floors(static_cast<size_t>(kMaxTracks) * 2);
    // The hook's answer becomes the loop bound, so it is held to the size of the buffer handed
    // over.
    const int32_t found =
        std::clamp(callZelBarFloors(id, floors.data(), static_cast<int32_t>(floors.size())), 0,
                   static_cast<int32_t>(floors.size()));
    for (int32_t i = 0; i < found; ++i) {
        // Entries with a negative floor or an invalid slot are passed over, and the rest are
        // trimmed one by one.
        if (floors[i].floor >= 0 && validTrack(floors[i].slot) >= 0) {
            dropBarsAfterLastNote(floors[i].slot, floors[i].floor);
        }
    }
}

// Leaves the bar lines where they are, so the derived tempo changes instead: bars of 2 seconds
// read as 120 in 4/4 and as 90 in 3/4.
void setTimeSignature(int16_t numerator, int16_t denominator) {
    const int32_t t = resolveTrack(-1);
    if (t >= 0) {
        gTracks[t].timeSigNumerator = static_cast<uint16_t>(numerator);
        gTracks[t].timeSigDenominator = static_cast<uint16_t>(denominator);
        return;
    }
    gDefaultTimeSignature[0] = static_cast<uint8_t>(numerator);
    gDefaultTimeSignature[1] = static_cast<uint8_t>(denominator);
}

// ---------------------------------------------------------------------------
// Bars of a time
// ---------------------------------------------------------------------------

int32_t barIndexBeforeTime(float time, int32_t track) {
    // A time on a line counts as the bar that ends there: with bars from 0 ending at 2 and 4, time
    // 2 gives bar 0, while barIndexAtTime gives bar 1.
    return barIndexFor(time - kTolerance, track);
}

int32_t barIndexAtTime(float time, int32_t track) { return barIndexFor(time + kTolerance, track); }

// Counts the bars that have ended by one frame after time. With ends 2 and 4 and a period of 0.01,
// time 1.995 already gives 1. Past the grid the result is the bar count, not a valid bar index.
uint32_t barIndexAfterFrame(float time, int32_t track) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    const double limit = static_cast<double>(time) + record.framePeriod + kBarTolerance;
    const int32_t count = barCountOf(record);
    int32_t i = 0;
    while (i < count && record.barEnds[i] <= limit) {
        ++i;
    }
    return static_cast<uint32_t>(i);
}

bool barSpanAtTime(float time, float* start, float* end, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || barCountOf(gTracks[t]) == 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = barCountOf(record);
    const float lastEnd = record.barEnds[count - 1];
    // From here on the bars are imagined, not added: with the last end at 4 and a length of 2,
    // time 9 lies two whole bars further and gives the span 8 to 10.
    if (time - kTolerance >= lastEnd) {
        // The grid goes on at the last bar's length.
        const float length = barLength(record, count - 1);
        *start = lastEnd;
        // A bar without length cannot be repeated; the division is skipped and the span is empty
        // at the last line.
        if (length > 0.0f) {
            *start += static_cast<float>(static_cast<int64_t>((time - lastEnd) / length)) * length;
        }
        *end = *start + std::max(length, 0.0f);
        return true;
    }
    // Times before bar 0 are given bar 0. The branch above has taken everything past the grid, so
    // the lookup finds a bar that really holds the time.
    const int32_t bar = std::max(barIndexBeforeTime(time, t), 0);
    *start = std::max(barStart(record, bar), 0.0f);
    *end = record.barEnds[bar];
    return true;
}

// The whole part is the bar and the fraction the way through it: with bars from 0 ending at 2 and
// 4, time 3 gives 1.5. Past the last line the position stays at the bar count, and -1 means before
// bar 0 or no track.
float timeToBarPosition(float time, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return -1.0f;
    }
    const TrackRecord& record = gTracks[t];
    if (time + kTolerance < record.firstBarStart) {
        return -1.0f;
    }
    const int32_t count = barCountOf(record);
    for (int32_t i = 0; i < count; ++i) {
        // A time just short of a line passes on to the next bar, where its offset is slightly
        // negative; the clamp below turns that into fraction 0.
        if (time + kTolerance < record.barEnds[i]) {
            const float length = barLength(record, i);
            const float fraction =
                length > 0.0f ? std::clamp((time - barStart(record, i)) / length, 0.0f, 1.0f)
                              : 0.0f;
            return static_cast<float>(i) + fraction;
        }
    }
    return static_cast<float>(count);
}

void formatTimeText(char16_t* out, float seconds, int32_t precision, bool minutesAndSeconds) {
    // Formats of the precisions 0..3.
    static constexpr const char16_t* kFormats[] = {u"%d:%02.0f", u"%d:%04.1f", u"%d:%05.2f",
                                                   u"%d:%06.3f"};
    // Negative times are shown as zero. The buffer must hold kTimeTextLength characters, since
    // that is the limit given to formatWide.
    const double value = std::max(static_cast<double>(seconds), 0.0);
    const int minutes = static_cast<int>(value / 60.0);
    const double rest = std::fmod(value, 60.0);
    if (minutesAndSeconds) {
        // Seconds are cut, not rounded, so 125.9 reads "2m 5s" and 59.9 reads "59s". The precision
        // is ignored in this form.
        const int whole = static_cast<int>(rest);
        if (minutes == 0) {
            formatWide(out, kTimeTextLength, u"%ds", whole);
        } else {
            formatWide(out, kTimeTextLength, u"%dm %ds", minutes, whole);
        }
        return;
    }
    // An unsupported precision leaves the buffer as it was, so the caller cannot rely on finding a
    // terminated text there.
    if (precision < 0 || precision >= static_cast<int32_t>(std::size(kFormats))) {
        return;
    }
    // The field width counts the point and decimals, so seconds keep two leading digits: 65.25
    // with precision 2 reads "1:05.25".
    formatWide(out, kTimeTextLength, kFormats[precision], minutes, rest);
}
