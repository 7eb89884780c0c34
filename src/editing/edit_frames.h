// Edit frames and note index sets: the begin and end of every edit of the
// current document's notes (a note frame for a note group or all notes, a
// range frame for the selected time range, a document frame), each with an
// undo point of exactly the notes it will change and the track-data lock
// held in between; and the capture of those notes into a NoteIndexSet.
// Owns gCutAtRangeEdges and gChordOverlayStale (gEditInProgress is the
// document's, undo.h). Main thread.
// Uses: document; editing_hooks.h.
#pragma once

#include <atomic>
#include <cstdint>

struct NoteGroupNode;
struct NoteIndexSet;

// ===========================================================================
// Edit frames (edit_frames.cpp)
// ===========================================================================

// Whether the next begin may split notes at the edges of the group's range;
// set again by every end. Cleared by a caller just before a begin that must
// not cut notes.
extern std::atomic<bool> gCutAtRangeEdges;
// The notes changed since the guitar chords under the view were found (the
// view clears it when it recomputes them).
extern std::atomic<bool> gChordOverlayStale;

// Begins an edit of the notes of group (nullptr = the selection), or of all
// notes of the current document: false, nothing changed or held, for a
// document of no length or no notes, an empty group without allNotes, or a
// document without layers (after posting the layer notice). Otherwise saves
// the undo point of the notes about to change (with rangeNotesOnly only those
// crossing the range edges), takes lockTrackData, splits the group's notes at
// its range edges while gCutAtRangeEdges allows, and shows the progress line
// with string textId (0 none) for more than one note. End it with endNoteEdit.
bool beginNoteEdit(uint16_t textId, bool allNotes, bool rangeNotesOnly, bool saveUndo,
                   NoteGroupNode* group);
// Re-sorts the notes (unless the group is the selection and not forceSort),
// releases the lock, refreshes groups, drawings (all with dropAllDrawings)
// and panels, ends the progress line and marks the document modified.
void endNoteEdit(bool dropAllDrawings, NoteGroupNode* group, bool forceSort);
// Begins an edit of the selected time range: the undo point holds the notes
// that cross its edges, which are split there (with splitAtEdges, while
// gCutAtRangeEdges allows). False, after the layer notice, without a
// document or layers.
bool beginRangeEdit(bool saveUndo, bool splitAtEdges);
void endRangeEdit(bool sort);
// An undo point of the whole document and the lock. Always true.
bool beginDocumentEdit(bool saveUndo);
void endDocumentEdit();

// ===========================================================================
// Note index sets (note_index_capture.cpp)
// ===========================================================================
// The set itself (growth, duplicates) is the document's (undo.h); a null
// group means the selection, notes come from the current document.

// Initialises the set for a document slot: capacity negative = the note
// count of the slot (a size hint).
[[nodiscard]] bool initNoteIndexSet(NoteIndexSet* set, int32_t slot, int32_t capacity);
// Adds a note of a slot; documentId INT_MAX looks the slot's Zel id up. The
// set keeps every pair once, whatever searchLimit says. False when not added.
bool addToNoteIndexSet(NoteIndexSet* set, int32_t slot, uint32_t note, int32_t documentId,
                       int32_t searchLimit);
void addNoteIndexRange(NoteIndexSet* set, int32_t slot, uint32_t first, uint32_t last);
void addAllTrackNotes(NoteIndexSet* set, int32_t slot);
[[nodiscard]] bool initWithNoteIndexRange(NoteIndexSet* set, int32_t slot, uint32_t first,
                                          uint32_t last);
[[nodiscard]] bool initWithOneNote(NoteIndexSet* set, int32_t slot, uint32_t note);
[[nodiscard]] bool initWithAllTrackNotes(NoteIndexSet* set, int32_t slot);
// The group's notes and, withOverlapping, the unselected pitched notes that
// overlap a pitched group note (own times).
void addGroupNotesToSet(NoteIndexSet* set, bool withOverlapping, const NoteGroupNode* group);
// A new set of the group's notes, or of the notes inside its time range when
// it holds none; untouched when that range cannot be collected.
void captureSelection(NoteIndexSet* set, bool withOverlapping, const NoteGroupNode* group);
// A new set of the notes a cut of the group to its range would split; the
// cut's result.
bool captureNotesInRange(NoteIndexSet* set, NoteGroupNode* group);
// The group's notes that cross the start or end of its range (snapped to
// each note's frame grid with snapEdges).
void addNotesAtRangeEdges(NoteIndexSet* set, bool snapEdges, const NoteGroupNode* group);
void captureNotesAtRangeEdges(NoteIndexSet* set, bool snapEdges, const NoteGroupNode* group);
// A note is selected, or (includeTimeRange) a time range is.
bool hasSelection(bool includeTimeRange);
// A time range and no note is selected (never in the unpitched tool mode).
bool hasTimeRangeOnly();
