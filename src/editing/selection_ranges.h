// Selection ranges: which span of the current document a copy, an edit, an
// export or a loop works on, and whether only a time range is selected.
// Owns no state of its own: gTimeRangeActive is the document's
// gTimeSelectionShown under the name the edit commands use. Main thread.
// Uses: document.
#pragma once

#include <cstdint>

struct NoteGroupNode;

// The selection's time range is in use as the time selection (set by range
// drags and time-range pastes, cleared when the selection is emptied).
extern uint8_t& gTimeRangeActive;

// Kinds selectedTimeRange answers.
constexpr int32_t kRangeKindNothing = 0;
constexpr int32_t kRangeKindTime = 1;
constexpr int32_t kRangeKindNotes = 2;
constexpr int32_t kRangeKindEnvelope = 3;

// The span an edit of the group (nullptr = the selection) works on, both -1
// for none: the notes' span (kind 2), else the selected bar lines' (kind 2),
// else the group's time range (kind 1), else kind 0. With envelopeAllowed
// and an effect envelope selected in the view, kind 3.
int32_t selectedTimeRange(float* start, float* end, bool envelopeAllowed,
                          const NoteGroupNode* group);
// A time range and no note is selected, outside the unpitched tool.
bool timeRangeOnlySelected();
// Earliest effective start and latest effective end of the group's notes of
// its track; both -1 for an empty group. False when there is none.
bool noteGroupTimeSpan(const NoteGroupNode* group, float* start, float* end);

// Widens the selection's range (from unset when clear) to cover its notes
// and sets gTimeRangeActive.
void updateSelectionTimeRange(bool clear = false);
// Replaces the selection by the active notes lying wholly inside its range.
void selectNotesInTimeSelection();
// The note's rounded MIDI pitch as low and high when it is selected; 255
// and 0 otherwise.
void selectedNotePitchRange(int32_t note, uint8_t* low, uint8_t* high);
// Lowest and highest selected note index; -1 and -1 with none selected.
void selectionIndexBounds(int32_t* lowest, int32_t* highest);
// Whether the end of bar is a selected bar line, and its place in the list.
bool isBarLineSelected(int32_t bar, int32_t* position);
// Lowest and highest selected bar line (0 and 0 without); the count.
int32_t selectedBarLineBounds(int32_t* lowest, int32_t* highest);
// Raises the end of bar to at least 0.3001 s after its start (bar 0: after
// the first bar's start), and to 0.0501 s when it lies below 0.05 s.
void keepMinimumBarLength(int32_t bar);

// The view's answer whether an effect envelope is selected (installed by the
// view; default false).
extern bool (*gEnvelopeSelectedHook)();

// Gives the document area this answer (gZelEditingHooks.selectedTimeRange,
// gDocumentEditHooks.timeRangeOnlySelected). Main thread, at start-up.
void installSelectionRangeHooks();
