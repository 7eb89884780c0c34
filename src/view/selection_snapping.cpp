// Selection snapping and view panning: the selected time range snaps to the
// loop region and the beat grid, the selection's notes and range are kept
// aside and put back, the view is grabbed and panned, and small tests and
// conversions of the pointer handling.
// Owns the range-drag and pan flags and the saved selection. Main thread.

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/edit_hooks.h"
#include "document/layers.h"
#include "document/phase_integration.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "view/editor_input_internal.h"
#include "view/view.h"

// Pulls the ends of the selected time range to nearby loop edges and grid lines, keeps copies of
// the selection's notes and range, and scrolls the view with a grabbed pointer. Snapping tries the
// loop region first and hands just the ends it left alone to the beat grid. Panning runs as begin,
// repeated steps and end, where a step measures from the pointer position stored by the one before
// it. The other functions compare notes with the time range or rewrite their level and pitch,
// holding TrackDataLock while they write.
std::atomic<bool> gRangeDragActive{false};
// Raised by endSelectionDrag when a range shorter than kShortRangeSeconds ends up with notes in
// it; endSelectionDrag itself does not lower it.
bool gRangeSelectionChanged = false;
// While true, endSelectionDrag replaces the dragged range with the time span of the selected
// notes.
bool gRangeTiedToNotes = false;
std::atomic<bool> gViewPanActive{false};
float gRangeDragStartTime = 0.0f;
// Both ends hold -1 when no range is kept; saveSelectionRange writes them as a pair.
float gSavedRangeStart = -1.0f;
float gSavedRangeEnd = -1.0f;

namespace {

constexpr float kShortRangeSeconds = 20.1f;
// Floor for the length of the bars continued past the last one. A zero length would divide by zero
// in the skip of snapToGrid and keep its loop from moving forward.
constexpr float kMinExtraBarSeconds = 0.1f;
constexpr float kBarSecondsWithoutBars = 2.0f;
constexpr int32_t kPanMargin = 2;

// The selection's note indices kept aside by saveSelectionNotes.
std::vector<uint32_t> gSavedNotes;
// True when saveSelectionNotes copied a selection, even an empty one. While it is false,
// restoreSelectionNotes empties the selection.
bool gSavedNotesKept = false;
// The pointer at the last pan tick (logical pixels of the main window).
int32_t gPanX = 0;
int32_t gPanY = 0;


// Takes logical view pixels and scales them to the pixels the warp expects. The hook goes first;
// the SDL call casts gMainWindow to a pointer and so runs just for values above 9. With neither,
// the pointer stays where it is.
void warpPointerInView(int32_t x, int32_t y) {
    const auto px = static_cast<int32_t>(std::lround(x * gDisplayScaleX));
    const auto py = static_cast<int32_t>(std::lround(y * gDisplayScaleY));
    if (gViewHooks.warpPointer != nullptr) {
        gViewHooks.warpPointer(px, py);
    } else if (gMainWindow > 9) {
        SDL_WarpMouseInWindow(reinterpret_cast<SDL_Window*>(gMainWindow), px, py);
    }
}

// Snaps one end of the range to the nearest grid line within tolerance: bar
// 0's start, then the grid lines of the bars in order, past the last bar in
// bars of the last bar's length. True when the end moved.
bool snapToGrid(float* value, float tolerance, const BeatGridEntry* grid, int32_t lineCount,
                bool everyLine, int32_t track) {
    const TrackRecord& t = gTracks[track];
    const float s = *value;
    const double origin = t.firstBarStart;
    bool found = false;
    double candidate = 0.0;
    // Starts at the tolerance and shrinks with each accepted line, so a line farther away than the
    // tolerance cannot win.
    double best = tolerance;
    if (origin >= 0.0 && std::fabs(origin - s) <= tolerance) {
        // The lines of bar 0 lie at or after its start, so a start to the right of s within
        // tolerance cannot be beaten and ends the search. A start at or left of s stays a
        // candidate that a later line must match or beat.
        if (origin > s) {
            *value = static_cast<float>(origin);
            return true;
        }
        found = true;
        candidate = origin;
        best = std::fabs(origin - s);
    }
    double lastLength = kBarSecondsWithoutBars;
    if (t.barCount > 0) {
        // With a single bar the previous end is the track's first bar start, so the length is that
        // of bar 0.
        const double previous = t.barCount > 1 ? t.barEnds[t.barCount - 2] : origin;
        lastLength = std::max(static_cast<double>(kMinExtraBarSeconds), t.barEnds[t.barCount - 1] - previous);
    }
    const double lastEnd = t.barCount > 0 ? t.barEnds[t.barCount - 1] : origin;
    double barStart = origin;
    int64_t bar = 0;
    // Bars past the last one that end before s can hold no candidate.
    if (s - tolerance > lastEnd + lastLength) {
        // Jumps close to s instead of walking bar by bar; the 1 taken off leaves a spare bar
        // against rounding. With the last end at 8, a length of 2, s at 21 and a tolerance of 0.1,
        // 12.9 / 2 gives 6, less 1 is 5, and the search resumes with the bar from 18 to 20.
        const auto skip = static_cast<int64_t>((s - tolerance - lastEnd) / lastLength) - 1;
        if (skip > 0) {
            bar = t.barCount + skip;
            barStart = lastEnd + static_cast<double>(skip) * lastLength;
        }
    }
    for (;; ++bar) {
        const double barEnd = bar < t.barCount ? t.barEnds[bar] : barStart + lastLength;
        // A bar that ends more than the tolerance before s holds no candidate, so its lines are
        // not looked at.
        if (barEnd + tolerance >= s) {
            // The bound is inclusive because buildBeatGrid puts a closing entry with fraction 1 at
            // index lineCount without counting it. That entry is the bar's end, which is also the
            // next bar's start.
            for (int32_t i = 0; i <= lineCount; ++i) {
                // Without everyLine just the level 0 entries count, among them the closing entry
                // at the bar's end.
                if (!everyLine && grid[i].level != 0) {
                    continue;
                }
                const double line = barStart + grid[i].fraction * (barEnd - barStart);
                // Lines before time 0 are no targets: a range with a negative end does not count
                // as a range in isSelectedAtTime.
                if (line < 0.0) {
                    continue;
                }
                const double distance = std::fabs(line - s);
                // A tie goes to the later line. In a bar from 0 to 2 with lines at 1.0 and 1.5, s
                // at 1.25 and a tolerance of 0.3 end up at 1.5.
                if (distance <= best) {
                    best = distance;
                    candidate = line;
                    found = true;
                }
                // Lines come in rising order, so the first one past s is the last that can be
                // nearest. The search ends here with the best candidate, or with false when none
                // was within tolerance.
                if (line > s) {
                    if (found) {
                        *value = static_cast<float>(candidate);
                    }
                    return found;
                }
            }
        }
        barStart = barEnd;
        // Ends the loop when no line can pass s, as with a value that is not a number, for which
        // each comparison fails.
        if (bar > t.barCount + 100000000LL) {
            return false;
        }
    }
}

// Snaps one end to the loop region's start, else its end. True when it moved.
bool snapToLoop(float* value, float loopStart, float loopEnd, float tolerance) {
    // The start is tested first, so it wins when both edges are in reach. For a loop from 1.0 to
    // 1.05 and a tolerance of 0.1, a value of 1.04 goes to 1.0.
    if (std::fabs(*value - loopStart) <= tolerance) {
        *value = loopStart;
        return true;
    }
    if (std::fabs(*value - loopEnd) <= tolerance) {
        *value = loopEnd;
        return true;
    }
    return false;
}

// Time span of the selected notes (effective times); false without notes.
bool selectedNotesSpan(const NoteGroupNode& selection, float* start, float* end) {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || selection.noteCount == 0) {
        return false;
    }
    const NoteList& list = gTracks[track].noteLists[0];
    // Lets the first usable note set both ends, so the values the caller passed in do not take
    // part in the minimum and maximum.
    bool any = false;
    for (uint32_t i = 0; i < selection.noteCount; ++i) {
        const uint32_t index = selection.noteIndices[i];
        // Indices past the end of the note list are skipped, so an outdated selection cannot read
        // outside it.
        if (index >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[index];
        *start = any ? std::min(*start, note.effectiveStart) : note.effectiveStart;
        *end = any ? std::max(*end, note.effectiveEnd) : note.effectiveEnd;
        any = true;
    }
    return any;
}

// Whether a layer's notes are shown: present, not switched off, and soloed
// when any layer of the track is soloed.
bool layerVisible(int32_t track, uint16_t layerId) {
    const TrackRecord& t = gTracks[track];
    // Solo has to be known for the whole track before one layer can be judged, hence the separate
    // pass over the layers.
    bool anySolo = false;
    for (int32_t i = 0; i < t.layerCount; ++i) {
        anySolo = anySolo || (t.layers[i].flags & kLayerFlagSolo) != 0;
    }
    for (int32_t i = 0; i < t.layerCount; ++i) {
        if (t.layers[i].id == layerId) {
            const int32_t flags = t.layers[i].flags;
            // Off beats solo: a layer with both flags is hidden. With one layer soloed, a plain
            // layer beside it is hidden too.
            return (flags & kLayerFlagOff) == 0 && (!anySolo || (flags & kLayerFlagSolo) != 0);
        }
    }
    return false;
}

// A note without a body counts as layer 0, so layerVisible shows it just when the track has a
// layer with that id.
uint16_t layerOfNote(const NoteRecord& note) {
    return note.body != nullptr ? note.body->layerTypeSlots[0].type : uint16_t{0};
}

}  // namespace

// Moves both ends of the current range in place, independently of one another. Alt changes the
// outcome in two ways: with notes selected it turns grid snapping off, without notes it skips the
// loop region and inverts the beat marker setting.
void snapSelectionToGrid() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || !(gTimeZoom > 0.0f)) {
        return;
    }
    // Equals 0.4 / gTimeZoom seconds, which is the same distance in pixels at each zoom: 0.4 s at
    // zoom 1, 0.1 s at zoom 4.
    const float tolerance = 0.1f / (gTimeZoom * 0.25f);
    const bool notesSelected = selection->noteCount > 0;
    const bool alt = editor_input::altDown();
    const bool altWithoutNotes = alt && !notesSelected;
    bool startDone = false;
    bool endDone = false;
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    if (loopEnd >= 0.0f && !altWithoutNotes) {
        startDone = snapToLoop(&selection->startTime, loopStart, loopEnd, tolerance);
        endDone = snapToLoop(&selection->endTime, loopStart, loopEnd, tolerance);
    }
    if (notesSelected && alt) {
        return;
    }
    const int32_t track = resolveTrack(-1);
    const bool shown = showBarlines() || showBeatMarkers();
    // The comparison inverts the setting under Alt without notes: setting on and no Alt snaps,
    // setting off with Alt snaps, and the two equal cases return.
    if (track < 0 || gTracks[track].barCount <= 0 || !shown || snapToBeatMarkers() == altWithoutNotes) {
        return;
    }
    // Static storage shared by successive calls, so this function must not run on two threads at
    // once.
    static BeatGridEntry grid[kMaxBeatGridEntries];
    // These arguments let buildBeatGrid pick the density from the current zoom. drawTimeGrid
    // passes the same ones, so the range snaps to the lines of the drawn grid.
    const int32_t lines = buildBeatGrid(grid, kMaxBeatGridEntries, 0.0f, -1);
    const bool everyLine = showBeatMarkers();
    // An end that already sits on a loop edge stays there even if a grid line is closer.
    if (!startDone) {
        snapToGrid(&selection->startTime, tolerance, grid, lines, everyLine, track);
    }
    if (!endDone) {
        snapToGrid(&selection->endTime, tolerance, grid, lines, everyLine, track);
    }
}

void endSelectionDrag() {
    gRangeDragActive = false;
    NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr) {
        float start = 0.0f;
        float end = 0.0f;
        // Without a usable selected note the span is not found and the dragged range stays as it
        // is.
        if (gRangeTiedToNotes && selectedNotesSpan(*selection, &start, &end)) {
            selection->startTime = start;
            selection->endTime = end;
        }
        if (selection->endTime - selection->startTime < kShortRangeSeconds && selection->noteCount > 0) {
            gRangeSelectionChanged = true;
        }
        sortSelection();
    }
    restoreViewPointer();
}

// Drops the previous copy first, so calling it with keep false simply discards what was saved. The
// copy holds note indices, which means something just as long as the note list keeps its order.
void saveSelectionNotes(bool keep) {
    gSavedNotes.clear();
    gSavedNotes.shrink_to_fit();
    gSavedNotesKept = false;
    const NoteGroupNode* selection = gCurrentSelection;
    if (keep && selection != nullptr) {
        gSavedNotes.assign(selection->noteIndices, selection->noteIndices + selection->noteCount);
        gSavedNotesKept = true;
    }
}

// Gives out the live buffer rather than a copy; the next saveSelectionNotes changes it under the
// caller.
const std::vector<uint32_t>& savedSelectionNotes() { return gSavedNotes; }

// Puts the saved indices back and keeps the saved copy, so it can be called again for the same
// state.
void restoreSelectionNotes() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return;
    }
    const auto count = static_cast<uint32_t>(gSavedNotes.size());
    if (!gSavedNotesKept) {
        selection->noteCount = 0;
        return;
    }
    if (count > selection->noteCapacity) {
        // The index buffer is grown with realloc, so it must come from the malloc family or be
        // null. On failure the old block is still valid and the selection is left as it was.
        auto* grown = static_cast<uint32_t*>(std::realloc(selection->noteIndices, count * sizeof(uint32_t)));
        if (grown == nullptr) {
            return;
        }
        selection->noteIndices = grown;
        selection->noteCapacity = count;
    }
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(selection->noteIndices, gSavedNotes.data(), count * sizeof(uint32_t));
    }
    selection->noteCount = count;
}

void saveSelectionRange(bool keep) {
    const NoteGroupNode* selection = gCurrentSelection;
    gSavedRangeStart = keep && selection != nullptr ? selection->startTime : -1.0f;
    gSavedRangeEnd = keep && selection != nullptr ? selection->endTime : -1.0f;
}

// Stores the anchor before raising the flag, so a step that runs because of the flag finds a
// starting point.
void beginViewPan() {
    viewPointerPosition(&gPanX, &gPanY);
    gViewPanActive = true;
}

void panViewStep() {
    uiHost().setCursor(UiCursor::SizeAll);
    int32_t x = 0;
    int32_t y = 0;
    viewPointerPosition(&x, &y);
    const RenderRect area = noteAreaRect();
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow. An area from 100 to 102 gives 102 for both.
    const int32_t keptX = std::clamp(x, area.left + kPanMargin, std::max(area.left + kPanMargin, area.right - kPanMargin));
    const int32_t keptY = std::clamp(y, area.top + kPanMargin, std::max(area.top + kPanMargin, area.bottom - kPanMargin));
    if (keptX != x || keptY != y) {
        warpPointerInView(keptX, keptY);
    }
    if (keptX != gPanX) {
        // The content follows the pointer: moving from 200 to 210 lowers a scroll of 500 to 490.
        // The scroll stops at 0.
        gScrollX = static_cast<float>(std::max(0L, gPanX - keptX + std::lround(gScrollX)));
        redrawMainWindow();
    }
    // The next step measures from the kept position, where the pointer was warped to. Storing the
    // raw one would make the warp itself count as movement.
    gPanX = keptX;
    gPanY = keptY;
}

// Steps change gScrollX alone; the position is stored once, here at the end of the pan.
void panViewEnd() {
    storeZelScrollTime(gScrollX);
    restoreViewPointer();
    gViewPanActive = false;
}

bool isSelectedAtTime(int32_t note, float time) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || !isNoteSelected(note, nullptr)) {
        return false;
    }
    // An unset or zero-length range puts no limit on the time, so a selected note then matches at
    // each time. A proper range includes both ends.
    const bool properRange = selection->endTime >= 0.0f && selection->startTime != selection->endTime;
    return !(properRange && (time < selection->startTime || time > selection->endTime));
}

// Returns false in one case: a proper range without selected notes, the pointer's time within it,
// and a hovered note that overlaps it. Missing selection, track or hovered note give true.
bool hoverNoteOutsideTimeSelection() {
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t track = resolveTrack(-1);
    const int32_t hover = gHoverNote;
    if (selection == nullptr || track < 0 || hover < 0 ||
        static_cast<uint32_t>(hover) >= gTracks[track].noteLists[0].count || selection->noteCount > 0) {
        return true;
    }
    const float start = selection->startTime;
    const float end = selection->endTime;
    if (!(end >= 0.0f && start < end)) {
        return true;
    }
    int32_t x = 0;
    int32_t y = 0;
    viewPointerPosition(&x, &y);
    const auto time = static_cast<float>(timeAtX(x));
    const NoteRecord& note = gTracks[track].noteLists[0].notes[hover];
    const bool inside = time >= start && time <= end;
    // Touching is no overlap. With a range from 2 to 4 and a note from 4 to 5, a pointer at 4 is
    // inside the range, yet the result is true.
    const bool overlaps = start < note.end && end > note.start;
    return !(inside && overlaps);
}

void setNoteLevelPercent(int32_t note, float percent) {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || note < 0) {
        return;
    }
    // Taken before the index is checked, so the list cannot shrink between the check and the write
    // for code that honours the same lock.
    TrackDataLock lock;
    NoteList& list = gTracks[track].noteLists[0];
    if (static_cast<uint32_t>(note) >= list.count) {
        return;
    }
    NoteRecord& record = list.notes[note];
    // A percent below 0 (or not a number) is silence.
    const float p = percent > 0.0f ? percent : 0.0f;
    (void)copyNoteBodiesToScratch(&record);
    // Halving the percent takes off 10 dB: 100 gives 0 dB and a level of 32767, 50 gives -10 dB
    // and about 10361. Zero is handled apart and ends as level 0.
    const double gainDb = p > 0.0f ? -10.0 * std::log2(100.0 / p) : -INFINITY;
    const double level = std::pow(10.0, gainDb / 20.0) * 32767.0;
    // Amplitudes are scaled relative to the stored level, so both change together. The minimum of
    // 1 avoids dividing by a level of 0.
    const double factor = level / std::max(1.0, static_cast<double>(record.level));
    if (NoteBody* body = record.body; body != nullptr) {
        const int32_t frames = body->frameCount();
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* harmonic = body->harmonics[h];
            if (harmonic == nullptr || harmonic->amplitudes == nullptr) {
                continue;
            }
            // A layer count of 0 is taken as one layer, so its frames are scaled too.
            const int32_t values = std::max<int32_t>(body->layerCounts[h], 1) * frames;
            for (int32_t i = 0; i < values; ++i) {
                // The cap at 32767 keeps a boosted value from wrapping in the 16-bit store.
                harmonic->amplitudes[i] =
                    static_cast<uint16_t>(std::min(32767.0, harmonic->amplitudes[i] * factor));
            }
        }
    }
    // Written after the factor was taken from the old level; the next call scales from this value.
    // A note without a body gets it as well.
    record.level = static_cast<int32_t>(level);
}

// Shifts the notes of a track one by one; a negative track means the current one. A note that
// would leave the document's pitch range stays unshifted while the others move.
void transposeTrackNotes(int32_t track, int32_t semitones) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    if (t < 0 || t >= gTrackCount) {
        return;
    }
    const int32_t current = gCurrentTrack;
    const uint32_t count = gTracks[t].noteLists[0].count;
    for (uint32_t i = 0; i < count; ++i) {
        {
            // Held for one note at a time, so other threads can get at the tracks between notes.
            TrackDataLock lock;
            // The count was read without the lock and the list may have shrunk since; the break
            // then ends the whole loop.
            if (i >= gTracks[t].noteLists[0].count) {
                break;
            }
            NoteRecord& note = gTracks[t].noteLists[0].notes[i];
            const float shifted = note.pitch + static_cast<float>(semitones);
            if (shifted >= gDocLowPitch && shifted <= gDocHighPitch) {
                // Pitch 69 gives 13.75 * 2^5 = 440 Hz. The pitch is then read back from the
                // frequency, so the two stored values agree.
                note.frequency = static_cast<float>(13.75 * std::exp2((shifted - 9.0) / 12.0));
                note.pitch = pitchOfFrequency(note.frequency);
                (void)copyNoteBodiesToScratch(&note);
                callShiftNotePitch(t, i, static_cast<float>(semitones));
                rebuildNotePhases(gTracks[t].noteLists[0].notes[i], t, false);
            }
        }
        setProgress(static_cast<int32_t>((i * 100 + 100) / count), nullptr);
    }
    setProgress(-1, nullptr);
    // Puts the current track back in case a call in the loop switched it.
    if (gCurrentTrack != current && current >= 0) {
        gCurrentTrack = current;
    }
}

// The factor is 12 / ln 2, so 880 against 440 gives 12. The result is positive when a is higher;
// both frequencies must be above 0.
float semitonesBetween(float a, float b) { return static_cast<float>(std::log(a / b) * 17.3123404908); }

void extendRangeToLayerNotes(float* start, float* end) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    // Notes are tested against the range as it came in, so growth does not chain. For 2 to 3, a
    // note from 1 to 2.5 moves the start to 1, but one from 0.5 to 1.5 is still ignored.
    const float entryStart = *start;
    const float entryEnd = *end;
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (!layerVisible(track, layerOfNote(note))) {
            continue;
        }
        // The small margin leaves out a note that merely ends where the range starts; the test
        // below does the same at the other end.
        if (note.end >= entryStart + 0.0001f && note.start < *start) {
            *start = note.start;
        }
        if (note.start < entryEnd - 0.0001f && note.end > *end) {
            *end = note.end;
        }
    }
}
