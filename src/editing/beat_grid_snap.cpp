// Beat-grid snapping and moving the selection in time.
#include "editing/beat_grid_snap.h"

#include <algorithm>
#include <cmath>

#include "document/bars.h"
#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "utils/utils.h"

// Moves times onto bar and beat lines and shifts the selection along the time axis. The grid is a
// list of fractions of one bar, cached in gGrid; Bars supplies the real bar times, and
// snapTimeToBeatGrid lays the fractions over a few bars around the time and picks a line. The
// selection offset and the script snap both end in that walk. Nudging does not use the grid: it
// changes the notes between beginNoteEdit and endNoteEdit, then sorts them and extends the bars.
// gBeatGridHooks can supply another grid builder and the state of the Alt key.
BeatGridHooks gBeatGridHooks;

namespace {

constexpr double kLineGap = 0.001;          // a line "after" the time lies this far past it
// Used where distance does not matter: for an unlimited snap or an explicit grid kind.
constexpr double kNoLimit = 1e10;
// Keeps the length of continued bars above zero; barAt divides by it.
constexpr double kMinContinuedBar = 0.1;

// The grid used when no builder is hooked in. It returns the number of lines before the closing
// one, which it still writes at that index.
int32_t defaultGrid(BeatGridLine* lines, int32_t capacity, int32_t kind) {
    const int32_t t = resolveTrack(-1);
    const int32_t beats = std::clamp<int32_t>(t >= 0 ? gTracks[t].timeSigNumerator : 4, 1, 64);
    int32_t n = 0;
    forEachBeatGridLine(beats, std::max(kind, 1), 1, [&](double fraction, uint8_t level) {
        // One place stays free for the closing line.
        if (n < capacity - 1) {
            lines[n++] = BeatGridLine{fraction, level};
        }
    });
    lines[n] = BeatGridLine{1.0, 0};
    return n;
}

// The current grid: rebuilt when the kind, the zoom or the document changes.
struct GridCache {
    BeatGridLine lines[kMaxBeatGridLines];
    int32_t count = -1;   // lines with the closing one
    int32_t kind = -2;
    float zoom = 0.0f;
    int32_t track = -1;
    int32_t numerator = 0;
    int32_t denominator = 0;
    // Remembered so that hooking in another builder also rebuilds the grid.
    const void* builder = nullptr;
};
GridCache gGrid;

const GridCache& gridOf(int32_t kind, int32_t track) {
    auto* builder = gBeatGridHooks.buildGrid != nullptr ? gBeatGridHooks.buildGrid : defaultGrid;
    const TrackRecord& record = gTracks[track];
    // The builder may depend on the zoom, so a new zoom discards the grid as well.
    if (gGrid.count < 0 || gGrid.kind != kind || gGrid.zoom != gTimeZoom || gGrid.track != track ||
        gGrid.numerator != record.timeSigNumerator || gGrid.denominator != record.timeSigDenominator ||
        gGrid.builder != reinterpret_cast<const void*>(builder)) {
        // Whatever the builder returns, the closing line's index stays inside the array.
        const int32_t before = std::clamp(builder(gGrid.lines, kMaxBeatGridLines, kind), 0, kMaxBeatGridLines - 1);
        // A builder that yields nothing still gets a closing line, so the count is at least 1 and
        // the walk sees every bar's end.
        if (before == 0 && gGrid.lines[0].fraction != 1.0) {
            gGrid.lines[0] = BeatGridLine{1.0, 0};
        }
        gGrid.count = before + 1;
        gGrid.kind = kind;
        gGrid.zoom = gTimeZoom;
        gGrid.track = track;
        gGrid.numerator = record.timeSigNumerator;
        gGrid.denominator = record.timeSigDenominator;
        gGrid.builder = reinterpret_cast<const void*>(builder);
    }
    return gGrid;
}

// Bars of a track, continued past the last with its length.
struct Bars {
    const TrackRecord& record;
    double lastEnd;
    double continued;

    // Needs at least one bar. With bars ending at 2 and 4, continued bars are 2 seconds long; a
    // single bar is measured from firstBarStart.
    explicit Bars(const TrackRecord& r)
        : record(r),
          lastEnd(r.barEnds[r.barCount - 1]),
          continued(std::max(kMinContinuedBar,
                             static_cast<double>(r.barEnds[r.barCount - 1]) -
                                 (r.barCount > 1 ? r.barEnds[r.barCount - 2] : r.firstBarStart))) {}

    double start(int64_t k) const {
        if (k <= 0) {
            return record.firstBarStart;
        }
        if (k <= record.barCount) {
            return record.barEnds[k - 1];
        }
        // With ends at 2 and 4, bar 2 starts at 4 and bar 3, the first wholly derived start, at 4
        // + 1 x 2 = 6.
        return lastEnd + static_cast<double>(k - record.barCount) * continued;
    }
    double end(int64_t k) const { return k < record.barCount ? record.barEnds[k] : start(k + 1); }

    // The bar holding a time (0 before bar 0).
    int64_t barAt(double time) const {
        if (time >= lastEnd) {
            return record.barCount + static_cast<int64_t>(std::floor((time - lastEnd) / continued));
        }
        const float* ends = record.barEnds;
        // A time exactly on a bar's end belongs to the next bar: with ends at 2 and 4, time 2
        // gives bar 1.
        return std::upper_bound(ends, ends + record.barCount, static_cast<float>(time)) - ends;
    }
};

}  // namespace

bool beatLinesShown() { return gStatusValues.barlines != 0 || gStatusValues.beatMarkers != 0; }

bool snapToBeatMarkersDefault() { return gViewSettings.snapToBeatMarkers; }

// The distance shrinks as the zoom grows and so stays the same on screen: 0.1 seconds at zoom 4
// and 0.05 at zoom 8 are both 12.8 pixels.
float snapDistance() { return gTimeZoom > 0.0f ? 0.1f / (gTimeZoom * 0.25f) : 0.1f; }

// Direction 0 takes the nearest line within the limit, a positive one the next line and a negative
// one the previous; 2 and -2 consider bar lines only. The time is left unchanged when no line
// qualifies.
void snapTimeToBeatGrid(float* time, int32_t direction, bool checkAlt, int32_t gridKind,
                        int32_t* barHint, bool unlimited) {
    if (time == nullptr || !std::isfinite(*time)) {
        return;
    }
    const bool snapOn = snapToBeatMarkersDefault();
    // The view settings and Alt matter only for a plain snap; a direction or an explicit grid kind
    // goes straight on.
    if (gridKind < 0 && direction == 0) {
        if (!beatLinesShown() && !snapOn) {
            return;
        }
        const bool alt = checkAlt && gBeatGridHooks.altDown != nullptr && gBeatGridHooks.altDown();
        // Alt reverses the setting: with snapping on it prevents the snap, with snapping off it
        // allows one.
        if (alt == snapOn) {
            return;
        }
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0 || gTracks[track].barCount <= 0) {
        return;
    }
    const double limit = !unlimited && gridKind < 0 ? snapDistance() : kNoLimit;
    const bool barLinesOnly = gridKind < 0 && ((direction == 0 && !snapOn) || std::abs(direction) == 2);
    const GridCache& grid = gridOf(gridKind, track);
    const Bars bars(gTracks[track]);
    const double t = *time;
    auto qualifies = [&](double a) {
        return direction > 0 ? a - t > kLineGap : direction < 0 ? t - a > kLineGap : std::abs(a - t) <= limit;
    };
    // Lines after the time end the walk; moving right needs one past the gap.
    auto endsWalk = [&](double a) { return direction > 0 ? a - t > kLineGap : a > t; };
    double best = 0.0;
    bool found = false;
    auto consider = [&](double a) {
        // The strict comparison keeps the earlier of two equally distant lines.
        if (a >= 0.0 && qualifies(a) && (!found || std::abs(a - t) < std::abs(best - t))) {
            best = a;
            found = true;
        }
    };
    // The bar before the one holding the time: its closing line is the
    // latest bar line at or before the time.
    const int64_t first = std::max<int64_t>(0, bars.barAt(t) - 1);
    // Bar 0's opening line is tried by itself, and a time before it is settled here without a bar
    // hint.
    if (first == 0) {
        const double a = bars.start(0);
        consider(a);
        if (endsWalk(a)) {
            if (found) {
                *time = static_cast<float>(best);
            }
            return;
        }
    }
    // The walk reaches past the bar holding the time, because its closing line may lie within the
    // gap and not count when moving right.
    for (int64_t k = first; k < first + 4; ++k) {
        const double s = bars.start(k);
        const double length = bars.end(k) - s;
        for (int32_t i = 0; i < grid.count; ++i) {
            const BeatGridLine& line = grid.lines[i];
            if (barLinesOnly && line.level != 0 && i != grid.count - 1) {
                continue;
            }
            // The closing line takes the bar's end directly, so it matches the next bar's start
            // without rounding.
            const double a = i == grid.count - 1 ? bars.end(k) : s + line.fraction * length;
            consider(a);
            if (endsWalk(a)) {
                if (found) {
                    *time = static_cast<float>(best);
                }
                // The hint is one less than the bar where the walk ended, so it is -1 for bar 0,
                // and it is written even when no line was near enough.
                if (barHint != nullptr) {
                    *barHint = static_cast<int32_t>(std::min<int64_t>(k - 1, INT32_MAX));
                }
                return;
            }
        }
    }
}

float snapOffsetOfSelection(int32_t direction, float time) {
    float t = time;
    if (time == kSelectionStart) {
        const NoteGroupNode* selection = gCurrentSelection;
        t = selection != nullptr ? selection->startTime : -1.0f;
    }
    if (!std::isfinite(t)) {
        return 0.0f;
    }
    float snapped = t;
    snapTimeToBeatGrid(&snapped, direction, false, -1, nullptr, false);
    // The result is a shift to add, 0 when nothing qualified: 3.96 snapped to 4 gives 0.04.
    return snapped - t;
}

void snapTimeForScript(float* time) {
    if (time == nullptr || !std::isfinite(*time)) {
        return;
    }
    const NoteGroupNode* loop = gLoopRangeGroup;
    const bool alt = gBeatGridHooks.altDown != nullptr && gBeatGridHooks.altDown();
    // The loop's start wins over the grid whenever it is within reach, even if a beat line is
    // closer. Alt turns this off.
    if (loop != nullptr && loop->startTime >= 0.0f && loop->endTime > loop->startTime && !alt &&
        std::abs(loop->startTime - *time) <= snapDistance()) {
        *time = loop->startTime;
        return;
    }
    snapTimeToBeatGrid(time, 0, true, -1, nullptr, false);
}

void nudgeSelectionInTime(float seconds) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (seconds == 0.0f || !std::isfinite(seconds) || selection == nullptr || t < 0) {
        return;
    }
    if (selection->noteCount == 0) {
        if (selection->startTime < 0.0f || selection->endTime < 0.0f) {
            return;
        }
        // Without notes, an empty range moves like a cursor and stops at 0. A range with length
        // collapses to the edge in the direction of the nudge, whatever the amount: 2 to 5 nudged
        // right becomes 5 to 5.
        if (selection->endTime - selection->startTime <= 0.0f) {
            const float moved = std::max(0.0f, selection->startTime + seconds);
            selection->startTime = moved;
            selection->endTime = moved;
        } else if (seconds > 0.0f) {
            selection->startTime = selection->endTime;
        } else {
            selection->endTime = selection->startTime;
        }
        return;
    }
    // An unset range is widened to the notes first.
    if (selection->startTime < 0.0f || selection->endTime < 0.0f) {
        callWidenSelectionRangeToNotes(false);
        if (selection->startTime < 0.0f || selection->endTime < 0.0f) {
            updateSelectionRange();
        }
    }
    NoteList& list = gTracks[t].noteLists[0];
    float earliest = selection->startTime;
    for (uint32_t k = 0; k < selection->noteCount; ++k) {
        const uint32_t n = selection->noteIndices[k];
        if (n < list.count) {
            earliest = std::min({earliest, list.notes[n].start, list.notes[n].effectiveStart});
        }
    }
    // The whole move is refused rather than cut short, so the notes keep their spacing: with the
    // earliest at 0.3, a nudge of -0.5 does nothing.
    if (earliest + seconds < 0.0f) {
        return;
    }
    if (beginNoteEdit(0, false, true, true, selection)) {
        int32_t cache = -1;
        for (uint32_t k = 0; k < selection->noteCount; ++k) {
            const uint32_t n = selection->noteIndices[k];
            if (n >= list.count) {
                continue;
            }
            NoteRecord& note = list.notes[n];
            // The base times move by the same amount as the current ones, which keeps the
            // difference between them.
            note.baseStart += seconds;
            note.baseEnd += seconds;
            note.start += seconds;
            note.end += seconds;
            callRetimeNote(note, t, &cache);
        }
        endNoteEdit(false, selection, false);
    }
    selection->startTime += seconds;
    selection->endTime += seconds;
    {
        // Moved notes may have passed others or the last bar, so the list is sorted and the bars
        // extended under one lock, released before the renders are invalidated.
        TrackDataLock lock;
        (void)sortTrackNotes(t, 0, false);
        extendBarsToNotes();
    }
    editingInvalidateNoteRenders(-1, false);
}
