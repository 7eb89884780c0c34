// Joining notes: the notes of a group replaced, per layer and kind (the
// pitched notes, or the unpitched notes of one frequency value), by one new
// note over their span on one frame grid, whose frequency track and harmonics
// are assembled frame by frame from the members (the loudest member per
// frame, harmonics merged by phase coherence, gaps continued).
// Owns no state. Main thread; a script's join runs inside its document lock.
// Uses: document; edit_frames.h, editing_hooks.h, effect_creation.h.
#pragma once

#include <cstdint>

struct NoteGroupNode;

// Results of joinNotes and checkJoinStretch.
constexpr int32_t kJoinNoDocument = -1;
constexpr int32_t kJoinNotReserved = -3;
constexpr int32_t kJoinNoBody = -4;
constexpr int32_t kJoinTooFewNotes = -101;
constexpr int32_t kJoinStretchMismatch = -103;

// -1 without a document, -101 for fewer than two notes, -103 (with the
// message when interactive) when two neighbouring notes differ in frame
// period by more than half the period change of one frame; 0 otherwise.
int32_t checkJoinStretch(const NoteGroupNode* group, bool interactive);
// Joins the group's notes (a script's group: one set per kind over every
// layer, the group loses its members). nullptr joins the selection
// interactively (undo point, messages, one joined note per layer, the
// selection takes the joined notes). The index of the last joined note, the
// group's first note when nothing formed a set, the only note of a group of
// one, or a negative code above.
int32_t joinNotes(NoteGroupNode* group);
// The interactive join of the selection; saveUndo false when the caller has
// already saved the point for its whole command.
int32_t joinSelectedNotes(bool saveUndo);
