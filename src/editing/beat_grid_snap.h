// Beat-grid snapping of times placed by pointer or key, and moving the
// selection in time along the grid. Main thread.
// Uses: document.
#pragma once

#include <cstdint>

// One line of a bar's grid: a fraction of the bar above 0 and its level
// (0 the closing bar line, 1 a beat, 2 a subdivision).
struct BeatGridLine {
    double fraction;
    uint8_t level;
};

struct BeatGridHooks {
    // Fills the grid of one bar of the current document for a grid kind (-1:
    // the view's current grid, else steps a beat); returns the lines before
    // the closing one, which follows them. Default: the time signature's
    // beats, each in kind steps when kind is 1 or more.
    int32_t (*buildGrid)(BeatGridLine* lines, int32_t capacity, int32_t kind) = nullptr;
    bool (*altDown)() = nullptr;   // default: false
};
extern BeatGridHooks gBeatGridHooks;

// The lines of one bar of `numerator` beats before its closing line, from
// every step-th beat: each beat after the first (level 1; 2 for the beats off
// the groups of three of a compound meter), then its subdivisions - 1 steps
// (level 2). add(fraction, level) receives them in order.
template <typename Add>
void forEachBeatGridLine(int32_t numerator, int32_t subdivisions, int32_t step, Add add) {
    const bool compound = numerator >= 6 && numerator % 3 == 0;
    for (int32_t b = 0; b < numerator; b += step) {
        if (b > 0) {
            add(static_cast<double>(b) / numerator, static_cast<uint8_t>(compound && b % 3 != 0 ? 2 : 1));
        }
        for (int32_t j = 1; j < subdivisions; ++j) {
            add((static_cast<double>(j) / subdivisions + b) / numerator, uint8_t{2});
        }
    }
}

// Lines a grid can hold with its closing line.
constexpr int32_t kMaxBeatGridLines = 64 * 16 + 1;

// Bar lines or beat markers are shown; snapping is on by default (Alt
// inverts it while dragging).
bool beatLinesShown();
bool snapToBeatMarkersDefault();

// The snapping distance: 12.8 pixels at the current zoom, in seconds.
float snapDistance();

// Snaps *time to the grid of the current document's bars (continued past the
// last bar with its length). direction 0: the nearest line within the
// snapping distance (any distance when unlimited or a grid kind is given);
// > 0 the next line after it, < 0 the previous one; |direction| 2 bar lines
// only. With direction 0 and no grid kind, nothing while snapping is off
// (Alt read when checkAlt). barHint (may be nullptr) receives the bar
// before the line found. A time that is not finite stays as it is.
void snapTimeToBeatGrid(float* time, int32_t direction, bool checkAlt, int32_t gridKind,
                        int32_t* barHint, bool unlimited);

// A script's snap: the loop start when a loop region is set, Alt is up and
// the loop start lies within the snapping distance; else the nearest line as
// snapTimeToBeatGrid places it with direction 0 (reading Alt).
void snapTimeForScript(float* time);

// How far the grid moves a time (kSelectionStart: the selection's start) in
// a direction, without reading Alt.
constexpr float kSelectionStart = -99999.0f;
float snapOffsetOfSelection(int32_t direction, float time);

// Moves the selected notes by seconds in one edit with an undo point (their
// range is widened to them first; nothing when a note would start before 0).
// Without selected notes a collapsed range moves and a range collapses (to
// its end for a positive shift). Main thread.
void nudgeSelectionInTime(float seconds);
