// Selection ranges: the span a command works on.
#include "editing/selection_ranges.h"
#include "editing/selection_spans.h"

#include <algorithm>

#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

// A reference, not a copy: writing it changes the document's gTimeSelectionShown at once.
// updateSelectionTimeRange sets it, timeRangeOnlySelected tests it, and the start and end lookups
// of the selection spans choose between the time range and the notes by it.
uint8_t& gTimeRangeActive = gTimeSelectionShown;
// May stay null; selectedTimeRange tests it before calling and then treats the envelope as not
// selected.
bool (*gEnvelopeSelectedHook)() = nullptr;

namespace {
constexpr int32_t kUnpitchedTool = 64;
}  // namespace

bool noteGroupTimeSpan(const NoteGroupNode* group, float* start, float* end) {
    *start = -1.0f;
    *end = -1.0f;
    if (group == nullptr) {
        return false;
    }
    // The indices are looked up in the track the group belongs to, which need not be the current
    // one.
    const int32_t t = resolveTrack(noteGroupTrack(group));
    if (t < 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    bool any = false;
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        const uint32_t n = group->noteIndices[i];
        if (n >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[n];
        // The first valid note overwrites the -1 markers. Taking the minimum with -1 straight away
        // would leave the start stuck at -1.
        if (!any) {
            *start = note.effectiveStart;
            *end = note.effectiveEnd;
            any = true;
        } else {
            *start = std::min(*start, note.effectiveStart);
            *end = std::max(*end, note.effectiveEnd);
        }
    }
    return any;
}

int32_t selectedTimeRange(float* start, float* end, bool envelopeAllowed,
                          const NoteGroupNode* group) {
    *start = -1.0f;
    *end = -1.0f;
    // The envelope answer takes precedence over notes, bars and time range, and leaves both times
    // at -1.
    if (envelopeAllowed && gEnvelopeSelectedHook != nullptr && gEnvelopeSelectedHook()) {
        return kRangeKindEnvelope;
    }
    const NoteGroupNode* g = group != nullptr ? group : gCurrentSelection;
    if (g == nullptr) {
        return kRangeKindNothing;
    }
    if (g->noteCount > 0) {
        float s = -1.0f;
        float e = -1.0f;
        // The kind is kRangeKindNotes even when no span was found, for instance when all indices
        // are out of range. Callers must therefore check the times for -1 and not rely on the kind
        // alone.
        if (noteGroupTimeSpan(g, &s, &e) && e >= 0.0f) {
            *start = s;
            *end = e;
        }
        return kRangeKindNotes;
    }
    // Selected bar lines count only when the caller passed nullptr. Passing a group, even the
    // current selection itself, skips them and goes on to its time range.
    if (gSelectedBars.count > 0 && group == nullptr) {
        const int32_t t = resolveTrack(-1);
        if (t >= 0) {
            const TrackRecord& track = gTracks[t];
            int32_t low = INT32_MAX;
            int32_t high = -1;
            for (int32_t i = 0; i < gSelectedBars.count; ++i) {
                low = std::min(low, gSelectedBars.bars[i]);
                high = std::max(high, gSelectedBars.bars[i]);
            }
            low = std::clamp(low, 0, std::max(track.barCount - 1, 0));
            high = std::clamp(high, 0, std::max(track.barCount - 1, 0));
            if (track.barCount > 0) {
                *start = track.barEnds[low];
                *end = track.barEnds[high];
            }
        }
        return kRangeKindNotes;
    }
    // Only the end decides whether a range is set, and it is passed on without checking that it
    // lies after the start.
    if (g->endTime >= 0.0f) {
        *start = g->startTime;
        *end = g->endTime;
        return kRangeKindTime;
    }
    return kRangeKindNothing;
}

bool timeRangeOnlySelected() {
    const NoteGroupNode* selection = gCurrentSelection;
    return gTimeRangeActive != 0 && gToolMode.load() != kUnpitchedTool && selection != nullptr &&
           selection->endTime > selection->startTime && selection->noteCount == 0;
}

void updateSelectionTimeRange(bool clear) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr) {
        return;
    }
    // Without clear the existing range is kept and can only grow; with clear it shrinks to what
    // the notes cover.
    if (clear) {
        selection->startTime = -1.0f;
        selection->endTime = -1.0f;
    }
    if (t >= 0 && selection->noteCount > 0) {
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < selection->noteCount; ++i) {
            const uint32_t n = selection->noteIndices[i];
            if (n >= list.count) {
                continue;
            }
            const NoteRecord& note = list.notes[n];
            // A range with either end unset is seeded from the first valid note. A set range of 2
            // to 4 s with a note from 3 to 5.5 s instead becomes 2 to 5.5 s.
            if (selection->startTime < 0.0f || selection->endTime < 0.0f) {
                selection->startTime = note.effectiveStart;
                selection->endTime = note.effectiveEnd;
            }
            selection->startTime = std::min(selection->startTime, note.effectiveStart);
            selection->endTime = std::max(selection->endTime, note.effectiveEnd);
        }
    }
    // Set even when the selection has no notes, so a plain time range becomes active through this
    // call too. A null selection returns earlier and leaves the flag alone.
    gTimeRangeActive = 1;
}

void selectNotesInTimeSelection() {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || t < 0) {
        return;
    }
    // The range is kept in locals across clearSelection and selectNote, so the test in the loop
    // compares with the original bounds whatever those calls do to the selection.
    const float start = selection->startTime;
    const float end = selection->endTime;
    clearSelection(false, false, false);
    selection->startTime = start;
    selection->endTime = end;
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t n = 0; n < list.count; ++n) {
        NoteRecord& note = list.notes[n];
        // The 0.0001 s margin absorbs float rounding at the edges. For a range of 1 to 2 s, a note
        // from 0.99995 to 2.00005 s is taken, while one starting at 0.999 s is not.
        if (note.isNoteActive(t, false, false) && note.effectiveStart >= start - 0.0001f &&
            note.effectiveEnd <= end + 0.0001f) {
            (void)selectNote(n, nullptr, nullptr, false, false, true, false, false);
        }
    }
    sortSelection();
    // Written once more after selecting and sorting, so the range ends exactly as it began and is
    // not left to what the individual selectNote calls made of it.
    selection->startTime = start;
    selection->endTime = end;
}

void selectedNotePitchRange(int32_t note, uint8_t* low, uint8_t* high) {
    *low = 255;
    *high = 0;
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count ||
        !isNoteSelected(note, nullptr)) {
        return;
    }
    // Adding 0.5 and truncating rounds to the nearest pitch: 59.6 gives 60 and 60.5 gives 61. The
    // clamp comes before the cast because converting a float outside 0 to 255 to uint8_t is
    // undefined.
    const float pitch = std::clamp(gTracks[t].noteLists[0].notes[note].pitch + 0.5f, 0.0f, 255.0f);
    *low = static_cast<uint8_t>(pitch);
    *high = *low;
}

void selectionIndexBounds(int32_t* lowest, int32_t* highest) {
    *lowest = -1;
    *highest = -1;
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        // Real indices are never negative, so -1 can serve as "not set yet" for the lowest, and
        // any index beats it for the highest.
        const auto n = static_cast<int32_t>(selection->noteIndices[i]);
        *lowest = *lowest < 0 ? n : std::min(*lowest, n);
        *highest = std::max(*highest, n);
    }
}

bool isBarLineSelected(int32_t bar, int32_t* position) {
    for (int32_t i = 0; i < gSelectedBars.count; ++i) {
        if (gSelectedBars.bars[i] == bar) {
            if (position != nullptr) {
                *position = i;
            }
            return true;
        }
    }
    return false;
}

int32_t selectedBarLineBounds(int32_t* lowest, int32_t* highest) {
    *lowest = 0;
    *highest = 0;
    // The first entry seeds both bounds, since the initial 0 is also a valid bar. For the same
    // reason only a returned count of 0 tells an empty list from bar 0 being selected.
    for (int32_t i = 0; i < gSelectedBars.count; ++i) {
        *lowest = i == 0 ? gSelectedBars.bars[i] : std::min(*lowest, gSelectedBars.bars[i]);
        *highest = i == 0 ? gSelectedBars.bars[i] : std::max(*highest, gSelectedBars.bars[i]);
    }
    return gSelectedBars.count;
}

void keepMinimumBarLength(int32_t bar) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || bar < 0 || bar >= gTracks[t].barCount) {
        return;
    }
    TrackRecord& track = gTracks[t];
    constexpr float kMinBar = 0.3001f;
    const float before = bar == 0 ? track.firstBarStart : track.barEnds[bar - 1];
    float& end = track.barEnds[bar];
    // With the previous line at 2.0 s, an end at 2.1 s moves to 2.3001 s. Later ends are not
    // shifted, so a caller correcting several bars must go upwards, as each bar is measured from
    // the one before.
    end = std::max(end, before + kMinBar);
    // Reached only when the start is negative: a first bar starting at -0.5 s is raised to -0.1999
    // s above and then to 0.0501 s here.
    if (end < 0.05f) {
        end = 0.0501f;
    }
}

void installSelectionRangeHooks() {
    gDocumentEditHooks.widenSelectionRangeToNotes = [](bool clear) { updateSelectionTimeRange(clear); };
    gZelEditingHooks.selectionBarExtent = selectionBarExtent;
    // The hook takes the end before the start, the reverse of selectedTimeRange, so the arguments
    // are swapped here on purpose. The kind is dropped, and -1 in both times is the only sign of
    // no span.
    gZelEditingHooks.selectedTimeRange = [](float* end, float* start) {
        (void)selectedTimeRange(start, end, false, nullptr);
    };
    gDocumentEditHooks.timeRangeOnlySelected = timeRangeOnlySelected;
}
