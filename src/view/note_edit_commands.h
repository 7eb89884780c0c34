// The editor's note edit commands: Delete, Copy, Cut, Paste and Paste & Fit
// Tempo, Join, Split At Loop Marker and Duplicate, each one undo point.
// Owns gSelectionChangedSinceCopy (the selection's change mark, cleared by
// Copy and after Paste). Main thread.
// Uses: document, editing; editor_input_internal.h.
#pragma once

#include <atomic>
#include <cstdint>

// Set by every change of the selection; Copy and Paste clear it.
extern std::atomic<bool>& gSelectionChangedSinceCopy;

// Backspace, Delete (and code 2207 from scripts).
void runDeleteCommand(int32_t code);
// Ctrl+C (cut false) and Ctrl+X.
void runCopyCommand(bool cut);
// Ctrl+V and Ctrl+Shift+V (fitTempo).
void runPasteCommand(bool fitTempo);
// Ctrl+J: the selection cut to its range and joined.
void runJoinCommand();
// Ctrl+Shift+J: the selected notes split at the loop markers.
void runSplitAtLoopCommand();
// Ctrl+D: the selection repeated on the beat grid after itself.
void runDuplicateCommand();
// Gives the editing area the view's beat grid. Main thread, at start-up.
void installNoteEditCommandHooks();
// The move tool's Ctrl+drag: one undo point, then the selection copied in
// place (the copy is dragged). gCtrlDragCopyPending tells the drag that
// its point is saved. False when nothing was copied.
extern bool gCtrlDragCopyPending;
bool copySelectionForCtrlDrag();
// The join tool: the hovered note joined with its marked neighbour.
void joinHoveredWithNeighbour();
