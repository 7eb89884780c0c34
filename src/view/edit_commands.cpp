// The edit command dispatcher: one command code per key (its code with the
// modifier offsets of keyCommandCode), the same codes from the menus, the
// context menus and the scripts, so that a menu item and its shortcut do the
// same thing. Commands whose operation is built run it; the others go to one
// hook whose default says "<command> is not available yet." and answer what
// the command's refusal answers, never nothing at all.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

#include "analysis/timbre_analysis.h"
#include "audio/audio.h"
#include "audio/input_recording.h"
#include "document/audio_groups.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/status_file.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/beat_grid_snap.h"
#include "editing/effect_rendering.h"
#include "editing/note_pitch.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"
#include "view/note_edit_commands.h"

using namespace editor_input;

namespace {

// What a code does.
enum class Action : uint8_t {
    kUnavailable,        // no operation yet: the hook and the refusal's answer
    kUnavailableFalse,   // the same, for a command that gives false when it acts
    kMidiLearn,          // learn mode on or off (gives false, as the command always did)
    kFileCommand,        // open, save, save a copy, close: the shell's fileCommand hook
    kNothing,            // acts by doing nothing (true)
    kEscape,
    kHome,
    kEnter,
    kToggleLoop,
    kStopKey,
    kSpace,
    kPlay,
    kJumpMarkerNext,
    kJumpMarkerPrevious,
    kMoveInTime,
    kExtendTimeSelection,
    kTranspose,
    kAssignInstrument,
    kSwitchZel,
    kSelectAllTime,
    kSelectAllPitched,
    kSelectAllUnpitched,
    kGroup,
    kUngroup,
    kClearMuteSolo,
    kNewZel,
    kUndo,
    kRedo,
    kGroupedAudio,
    kNewCut,
    kMenuCommand,        // the menus' command of the code (Export, Manual, Repeat, Cancel)
    kExportSynthV,       // the Synthesizer V project of the notes
    kRenderEffects,
    // Note edits (note_edit_commands.cpp).
    kDelete,
    kCopy,
    kCut,
    kPaste,
    kPasteFitTempo,
    kDuplicate,
    kJoin,
    kSplitAtLoop,
    kRecord,             // the record command of the inputs
};

// Several codes can share one action, so run() receives the code beside the row and the handlers
// read direction and step size from it: 396 and 397 both map to kMoveInTime, the first stepping
// left and the second right.
struct CommandEntry {
    int32_t code;
    const char16_t* name;   // as the menus name it
    Action action;
};

// Every code the dispatcher knows; any other does nothing and gives false.
constexpr CommandEntry kCommands[] = {
    {8, u"Delete", Action::kDelete},
    {127, u"Delete", Action::kDelete},
    {2207, u"Delete", Action::kDelete},
    {13, u"Enter", Action::kEnter},
    {27, u"Escape", Action::kEscape},
    {30, u"Rewind", Action::kHome},
    {32, u"Play", Action::kSpace},
    {76, u"Loop Selection", Action::kToggleLoop},
    {77, u"Move Selection To Layer", Action::kAssignInstrument},
    {80, u"Play", Action::kPlay},
    {82, u"Record", Action::kRecord},
    {83, u"Stop", Action::kStopKey},
    {385, u"Manual", Action::kMenuCommand},
    {394, u"Next Marker", Action::kJumpMarkerNext},
    {410, u"Previous Marker", Action::kJumpMarkerPrevious},
    {396, u"Nudge", Action::kMoveInTime},
    {397, u"Nudge", Action::kMoveInTime},
    {428, u"Nudge", Action::kMoveInTime},
    {429, u"Nudge", Action::kMoveInTime},
    {2444, u"Nudge", Action::kMoveInTime},
    {2445, u"Nudge", Action::kMoveInTime},
    {2476, u"Nudge", Action::kMoveInTime},
    {2477, u"Nudge", Action::kMoveInTime},
    {412, u"Extend Selection", Action::kExtendTimeSelection},
    {413, u"Extend Selection", Action::kExtendTimeSelection},
    {444, u"Extend Selection", Action::kExtendTimeSelection},
    {445, u"Extend Selection", Action::kExtendTimeSelection},
    {398, u"Transpose", Action::kTranspose},
    {399, u"Transpose", Action::kTranspose},
    {430, u"Transpose", Action::kTranspose},
    {431, u"Transpose", Action::kTranspose},
    {414, u"Page Down", Action::kNothing},
    {415, u"Page Up", Action::kNothing},
    {426, u"Switch Zel", Action::kSwitchZel},
    {577, u"Select All Time", Action::kSelectAllTime},
    {1601, u"Select All Pitched", Action::kSelectAllPitched},
    {2625, u"Select All Unpitched", Action::kSelectAllUnpitched},
    {579, u"Copy", Action::kCopy},
    {600, u"Cut", Action::kCut},
    {580, u"Duplicate", Action::kDuplicate},
    {581, u"Export", Action::kMenuCommand},
    {583, u"Group", Action::kGroup},
    {1607, u"Ungroup", Action::kUngroup},
    {586, u"Join", Action::kJoin},
    {1610, u"Split At Loop Marker", Action::kSplitAtLoop},
    {587, u"Cancel All Zelling", Action::kMenuCommand},
    {588, u"Export Synthesizer V Project", Action::kExportSynthV},
    {589, u"MIDI Learn", Action::kMidiLearn},
    {1613, u"Reset Mute And Solo", Action::kClearMuteSolo},
    {590, u"New Zel", Action::kNewZel},
    {591, u"Open", Action::kFileCommand},
    {594, u"Repeat Last Effect", Action::kMenuCommand},
    {595, u"Save", Action::kFileCommand},
    {1619, u"Save Copy", Action::kFileCommand},
    {598, u"Paste", Action::kPaste},
    {1622, u"Paste & Fit Tempo", Action::kPasteFitTempo},
    {599, u"Close", Action::kFileCommand},
    {602, u"Undo", Action::kUndo},
    {601, u"Redo", Action::kRedo},
    {1626, u"Redo", Action::kRedo},
    {2119, u"Show/Hide Grouped Audio", Action::kGroupedAudio},
    {2130, u"Render Effects & Sounds", Action::kRenderEffects},
    {2627, u"New Cut", Action::kNewCut},
    {2643, u"Update Source", Action::kMenuCommand},
    {2650, u"Reset Selection", Action::kMenuCommand},
};

// Codes a menu or script passes that the scripts' key bindings see first.
constexpr int32_t kScriptOfferedCodes[] = {27,   76,   77,   82,   577,  579,  580,  581,  583,  586,  594,
                                           595,  598,  599,  600,  601,  602,  1601, 1607, 1610, 1613, 1619,
                                           1622, 1626, 2119, 2130, 2625, 2627, 2643, 2650};
// The bounds are a modifier offset plus the letters A (65) to Z (90): 512 + 65 = 577 and 512 + 90
// = 602. The Ctrl+Shift range uses 1536 and the Ctrl+Alt range 2560, the same offsets
// offeredToScripts subtracts, so the two places must change together.
constexpr int32_t kCtrlLetterFirst = 577;
constexpr int32_t kCtrlLetterLast = 602;
constexpr int32_t kCtrlShiftLetterFirst = 1601;
constexpr int32_t kCtrlShiftLetterLast = 1626;
constexpr int32_t kCtrlAltLetterFirst = 2625;
constexpr int32_t kCtrlAltLetterLast = 2650;
// These bits are what the script hook gets as modifiers. They are a different encoding from the
// offsets inside the command codes, so a code has to be split before it is handed over.
constexpr int32_t kModifierBitsAlt = 1;
constexpr int32_t kModifierBitsCtrl = 2;
constexpr int32_t kModifierBitsShift = 4;
// Time-selection steps never make a range shorter than this.
constexpr float kMinRangeSeconds = 0.001f;

// Escape pressed during a recording: the recording stops once the key is up.
bool gStopRecordingOnRelease = false;
// The anchor of the time selection's steps.
float gRangeStepAnchor = -1.0f;

// Scans the table from the top and gives the first row with the code, so a second row with the
// same code would never be reached. An unknown code gives nullptr, which runEditCommand turns into
// false.
const CommandEntry* findCommand(int32_t code) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// Gives true when the script hook took the key, and the caller then leaves the built-in command
// alone. A listed code is first split into a plain key and modifier bits: 1626 lies in the
// Ctrl+Shift range and becomes key 90 with modifiers 2 | 4 = 6, 2650 becomes key 90 with 2 | 1 =
// 3, and 76 lies in none of the ranges and goes through as it is with modifiers 0.
bool offeredToScripts(int32_t code) {
    if (std::find(std::begin(kScriptOfferedCodes), std::end(kScriptOfferedCodes), code) ==
        std::end(kScriptOfferedCodes)) {
        return false;
    }
    if (gEditorInputHooks.dispatchKeyToScripts == nullptr) {
        return false;
    }
    int32_t key = code;
    int32_t modifiers = 0;
    if (code >= kCtrlLetterFirst && code <= kCtrlLetterLast) {
        key = code - 512;
        modifiers = kModifierBitsCtrl;
    } else if (code >= kCtrlShiftLetterFirst && code <= kCtrlShiftLetterLast) {
        key = code - 1536;
        modifiers = kModifierBitsCtrl | kModifierBitsShift;
    } else if (code >= kCtrlAltLetterFirst && code <= kCtrlAltLetterLast) {
        key = code - 2560;
        modifiers = kModifierBitsCtrl | kModifierBitsAlt;
    }
    return gEditorInputHooks.dispatchKeyToScripts(true, key, modifiers, 0);
}

// Asks the shell through its hook and counts a missing hook as no recording. This is a separate
// source from gRecording, which runEditCommand tests before any action runs.
bool recordingRuns() { return gEditorInputHooks.isRecording != nullptr && gEditorInputHooks.isRecording(); }

// Stops at once, for Space and the Stop key. Escape does not come through here: it only sets
// gStopRecordingOnRelease and lets onEditorKeyRelease make the call.
void stopRecordingNow() {
    if (gEditorInputHooks.stopRecording != nullptr) {
        (void)gEditorInputHooks.stopRecording();
    }
}

// Cancels one thing per press, the most immediate first: a running drag, a range drag, open menus,
// a recording, playback, a pending transfer, the selection, and last the loop region. Each step
// returns once it has acted, so the order of the blocks is the order in which repeated presses
// peel things away.
void escape() {
    const int32_t state = gInteractionState;
    if (state != 0) {
        // Only the undo point this drag saved is taken back: a drag that saved
        // none leaves the history alone.
        const UndoHistory* history = undoHistoryOf(-1);
        // Worked out before gDragSavedUndoPoint is cleared below. The position in the history must
        // also still be the one noted for the drag; if another undo point has come in since, the
        // undo would take back the wrong edit.
        const bool ownPoint = gDragSavedUndoPoint && history != nullptr && history->next == gDragUndoNext;
        // Raised before finishPointerDrag is called, so the flag already stands while the drag is
        // being wound up.
        gDragCancelled = true;
        finishPointerDrag();
        (void)cancelDragCapture();
        // The mouse button is usually still held when Escape ends the drag, and its later release
        // must not be handled as the end of a drag that no longer exists.
        gIgnoreNextButtonUp = 1;
        gDragSavedUndoPoint = false;
        if (ownPoint && canUndo()) {
            undoLastEdit(false);
        }
        redrawView();
        return;
    }
    // Unlike a note drag this one has no undo point to take back. The range itself is dropped:
    // both times become -1, the value the other functions here read as no range.
    if (gRangeDragActive) {
        finishRangeDrag();
        (void)cancelDragCapture();
        gIgnoreNextButtonUp = 1;
        TrackDataLock lock;
        clearSelection(true, true, true);
        if (gCurrentSelection != nullptr) {
            gCurrentSelection->startTime = -1.0f;
            gCurrentSelection->endTime = -1.0f;
        }
        gSelectedBars.count = 0;
        redrawView();
        return;
    }
    // A hook that answers true has closed something and uses up the key press; with false the
    // press goes on to the next step.
    if (gEditorInputHooks.closeMenus != nullptr && gEditorInputHooks.closeMenus()) {
        return;
    }
    if (gEditorInputHooks.isRecording != nullptr && gEditorInputHooks.isRecording()) {
        // No wait on the main thread: the stop follows the key's release.
        gStopRecordingOnRelease = true;
        return;
    }
    if (transportPlaying()) {
        if (gZelAudioHooks.stopPlayback != nullptr) {
            gZelAudioHooks.stopPlayback();
        }
        return;
    }
    // A pending stepped transfer is taken back.
    if (gPointerDragHooks.transferPending != nullptr && gPointerDragHooks.transferPending()) {
        // Escape passes true here while Enter, in run(), passes false for the same pending
        // transfer: the two keys are the two ways out of it.
        if (gDocumentEditingHooks.resetTransfer != nullptr) {
            gDocumentEditingHooks.resetTransfer(true);
        }
        redrawView();
        return;
    }
    NoteGroupNode* selection = gCurrentSelection;
    // No selection, an unset end (-1) and an end at or before the start all count as empty. A bare
    // cursor at 2.0, stored as 2.0 to 2.0, is therefore empty, while 2.0 to 2.5 is not.
    const bool emptyRange = selection == nullptr || selection->endTime < 0.0f || selection->endTime <= selection->startTime;
    // With no notes, bars or range left to drop, Escape clears the loop region, if one is set (its
    // end is not negative). With something selected, the first press clears that and the loop
    // survives until a later press.
    if ((selection == nullptr || selection->noteCount == 0) && gSelectedBars.count == 0 && emptyRange) {
        float start = -1.0f;
        float end = -1.0f;
        currentLoopRegion(&start, &end);
        if (end >= 0.0f) {
            setCurrentLoopRegion(-1.0f, -1.0f, 1);
        }
        return;
    }
    TrackDataLock lock;
    clearSelection(false, true, true);
    gSelectedBars.count = 0;
    if (selection != nullptr) {
        // Collapses the range onto its start instead of unsetting it, so the cursor keeps its
        // place: 2.0 to 3.5 becomes 2.0 to 2.0. The next Escape then finds an empty range.
        selection->endTime = selection->startTime;
    }
    gRangeAnchorStart = -1.0f;
    gRangeAnchorEnd = -1.0f;
    redrawView();
}

// The next grid line from a time: direction +-1 any line, +-2 bar lines only.
float gridStepFrom(float time, int32_t direction) {
    // The snap function gives an offset, not a time, so it is added to the start point. A step
    // left that would pass the beginning stops at 0: from 0.2 with an offset of -0.5 the result is
    // 0, not -0.3.
    return std::max(0.0f, time + snapOffsetOfSelection(direction, time));
}

// Moves the selection, or the bare cursor, by a signed delta read from the code: plain arrows go
// to the next grid line, the Ctrl codes to the next bar line, and the Alt codes by one frame of
// the track. It does nothing while notes are selected under the unpitched tool.
void moveTimeCursor(int32_t code) {
    NoteGroupNode* selection = gCurrentSelection;
    const TrackRecord* track = currentTrackRecord();
    if (selection == nullptr || gTimeSelectionOnly != 0 || track == nullptr ||
        (selection->noteCount > 0 && gToolMode == kToolUnpitched)) {
        return;
    }
    // Codes from 2048 up carry the Alt offset, and removing it leaves the same four base codes:
    // 2477 - 2048 = 429, which is right with Ctrl. The Alt branch then looks only at the
    // direction, so 2445 and 2477 both move by one frame.
    const bool alt = code >= 2048;
    const int32_t base = alt ? code - 2048 : code;
    const bool right = base == 397 || base == 429;
    const bool ctrl = base == 428 || base == 429;
    float delta = 0.0f;
    if (alt) {
        delta = (right ? 1.0f : -1.0f) * static_cast<float>(track->framePeriod);
    } else {
        if (selection->noteCount > 0 && (selection->startTime < 0.0f || selection->endTime < 0.0f)) {
            updateSelectionRange();   // step from the notes, not from an unset range
        }
        // An unset start is negative and would put the snap search before the beginning, so the
        // step is measured from 0 instead.
        const float from = selection->startTime < 0.0f ? 0.0f : selection->startTime;
        // The sign is the direction and the size the kind of line: 396 gives -1, 397 gives 1, 428
        // gives -2 and 429 gives 2.
        delta = snapOffsetOfSelection((right ? 1 : -1) * (ctrl ? 2 : 1), from);
    }
    nudgeSelectionInTime(delta);
    // The moved edge stays in sight.
    const float shown = delta > 0.0f ? selection->endTime : selection->startTime;
    if (delta != 0.0f && shown >= 0.0f) {
        scrollTimeIntoView(false, shown, -1.0f, false, false);
    }
    if (selection->noteCount > 0) {
        uint8_t looping = 0;
        // The audition is wanted when nothing plays, or when what plays is looping, and only for a
        // selection shorter than 20.1. Setting a flag instead of playing here means that a held,
        // repeating key asks for a single audition, made once onEditorKeyRelease runs.
        if ((!isPlaying(true, nullptr, &looping, nullptr) || looping != 0) &&
            selection->endTime - selection->startTime < 20.1f) {
            gAuditionOnKeyUp = 1;
        }
    }
    redrawView();
}

// Down / Up a semitone, with Ctrl an octave; the audition follows on key up.
void transposeByKey(int32_t code) {
    NoteGroupNode* selection = gCurrentSelection;
    if (gToolMode == kToolUnpitched || gTimeSelectionOnly != 0 || selection == nullptr) {
        return;
    }
    const bool up = code == 399 || code == 431;
    // 398 and 399 lie below 430 and step by 1; 430 and 431 step by 12. So 430 transposes by -12
    // and 399 by +1.
    const float step = code >= 430 ? 12.0f : 1.0f;
    const bool guidesSnap = gViewSettings.snapToSemitoneGuides && gStatusValues.semitoneGuides != 0;
    // Alt reverses the setting. With guide snapping off, glide is true while Alt is up (false ==
    // false) and false while it is down; with snapping on it is the other way round. The live key
    // state is read because no transpose code in the table carries the Alt offset.
    const bool glide = altDown() == guidesSnap;
    // When nothing was transposed there is neither an audition to ask for nor anything to redraw.
    if (!transposeSelectedNotes(up ? step : -step, glide)) {
        return;
    }
    uint8_t looping = 0;
    if (!isPlaying(true, nullptr, &looping, nullptr) || looping != 0) {
        gAuditionOnKeyUp = 1;
    }
    redrawView();
}

// Works like Shift+arrow in a text editor: one edge is the anchor and stays, the other moves. From
// an empty range at 4.0 on a 0.5 grid, left gives 3.5 to 4.0 with the anchor at 4.0; right then
// moves the start back towards the anchor, and the range is empty again at 4.0. It needs a set
// range without notes and a track with bars.
void extendTimeSelection(int32_t code) {
    NoteGroupNode* selection = gCurrentSelection;
    const TrackRecord* track = currentTrackRecord();
    if (selection == nullptr || track == nullptr || selection->noteCount > 0 || selection->endTime < 0.0f ||
        track->barCount <= 0) {
        return;
    }
    // The anchor must be one of the two edges. If the range is empty, or was changed elsewhere so
    // that neither edge matches, it starts over at the start time. Exact float comparison works
    // because the anchor is a plain copy of an edge that the steps leave untouched.
    if (selection->startTime == selection->endTime ||
        (gRangeStepAnchor != selection->startTime && gRangeStepAnchor != selection->endTime)) {
        gRangeStepAnchor = selection->startTime;
    }
    const bool right = code == 413 || code == 445;
    // Level 2 means bar lines and 1 any grid line, as in gridStepFrom. Ctrl can arrive in the code
    // (444, 445) or as the live key state, and either is enough.
    const int32_t level = ctrlDown() || code >= 444 ? 2 : 1;
    if (!right) {
        // With the anchor at the start of a non-empty range, left shrinks the range from its end.
        // Otherwise the end is the anchor, or the range is empty, and left grows it by moving the
        // start.
        if (gRangeStepAnchor == selection->startTime && selection->endTime > selection->startTime) {
            const float moved = gridStepFrom(selection->endTime, -level);
            selection->endTime = std::max(moved, selection->startTime + kMinRangeSeconds);
            // A step that lands on the anchor, passes it or comes within kMinRangeSeconds of it
            // leaves an empty range, not a sliver or a reversed one: for 2.0 to 2.5 with a step to
            // 2.0, the end becomes 2.0.
            if (moved < selection->startTime + kMinRangeSeconds) {
                selection->endTime = selection->startTime;
            }
        } else {
            selection->startTime = gridStepFrom(selection->startTime, -level);
        }
    } else {
        // The mirror of the left case: with the anchor at the end, right pulls the start towards
        // it and collapses onto the end when too close; otherwise the end moves outwards.
        if (gRangeStepAnchor == selection->endTime && selection->endTime > selection->startTime) {
            const float moved = gridStepFrom(selection->startTime, level);
            selection->startTime = std::min(moved, selection->endTime - kMinRangeSeconds);
            if (moved > selection->endTime - kMinRangeSeconds) {
                selection->startTime = selection->endTime;
            }
        } else {
            selection->endTime = gridStepFrom(selection->endTime, level);
        }
    }
    redrawView();
}

// The default branch serves kSelectAllUnpitched, the only other action run() sends here. Selected
// bars are dropped in each case, so no bar selection stays beside the new one.
void selectAll(Action action) {
    TrackDataLock lock;
    switch (action) {
        case Action::kSelectAllTime: selectWholeTimeRange(); break;
        case Action::kSelectAllPitched: selectAllNotes(true, false); break;
        default: selectAllNotes(true, true); break;
    }
    gSelectedBars.count = 0;
    redrawView();
}

void ungroupSelection() {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return;
    }
    // The edit is opened before the groups are touched, and a refusal leaves the notes and the
    // modified mark as they were. Once it is open, endNoteEdit has to follow, so no return may be
    // placed between the two.
    if (!beginNoteEdit(0, false, false, true, selection)) {
        return;
    }
    selection->ungroup(false);
    endNoteEdit(false, selection, false);
    refreshAudioGroups(resolveTrack(-1), true);
    markDocumentModified(false, -1);
    restorePointerShape();
}

// The result goes back to the caller as the command's answer and does not tell whether anything
// happened: the marker jumps, MIDI learn and the mute reset act and give false, while Undo gives
// true even with nothing to undo. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new action without a case.
bool run(const CommandEntry& entry, int32_t code) {
    switch (entry.action) {
        case Action::kUnavailable: return commandUnavailable(code, entry.name, true);
        case Action::kUnavailableFalse: (void)commandUnavailable(code, entry.name, false); return false;
        case Action::kMidiLearn:
            toggleMidiLearn();
            redrawView();
            return false;
        case Action::kFileCommand:
            // The code goes along because open, save, save copy and close share this action.
            // Without a shell hook the user gets the unavailable message instead of silence.
            return gEditorInputHooks.fileCommand != nullptr ? gEditorInputHooks.fileCommand(code)
                                                            : commandUnavailable(code, entry.name, true);
        case Action::kNothing: return true;
        case Action::kExportSynthV:
            return gEditorInputHooks.exportSynthVProject != nullptr
                       ? gEditorInputHooks.exportSynthVProject()
                       : commandUnavailable(code, entry.name, false);
        case Action::kMenuCommand:
            if (gEditorInputHooks.runMenuCode != nullptr) {
                return gEditorInputHooks.runMenuCode(code);
            }
            return commandUnavailable(code, entry.name, true);
        case Action::kEscape: escape(); return true;
        case Action::kEnter:
            // A pending transfer takes Enter for itself: menus are closed, the transfer is ended,
            // and the rewind below is skipped. Without one, Enter does the same as Home.
            if (gPointerDragHooks.transferPending != nullptr && gPointerDragHooks.transferPending()) {
                if (gEditorInputHooks.closeMenus != nullptr) {
                    (void)gEditorInputHooks.closeMenus();
                }
                if (gDocumentEditingHooks.resetTransfer != nullptr) {
                    gDocumentEditingHooks.resetTransfer(false);
                }
                return true;
            }
            rewindToLoopStart();
            return true;
        case Action::kHome: rewindToLoopStart(); return true;
        case Action::kRecord: toggleRecording(); return true;
        case Action::kSpace:
            // The recording is tested first, so Space during a recording ends it and does not
            // merely toggle playback.
            if (recordingRuns()) {
                stopRecordingNow();
            } else if (isPlaying(true, nullptr, nullptr, nullptr)) {
                // With Shift held the first argument becomes false, which is the very call the
                // Stop key makes.
                stopPlayback(!shiftDown(), true);
            } else {
                togglePlayback(-1.0f, -1.0f, false, nullptr);
            }
            return true;
        case Action::kPlay:
            // Play leaves a running recording alone, where Space would stop it.
            if (!recordingRuns()) {
                togglePlayback(-1.0f, -1.0f, false, nullptr);
            }
            return true;
        case Action::kToggleLoop: toggleLoopFromSelection(); return true;
        case Action::kStopKey:
            if (recordingRuns()) {
                stopRecordingNow();
            } else if (isPlaybackActive(true, nullptr, nullptr)) {
                stopPlayback(false, true);
            }
            return true;
        case Action::kJumpMarkerNext: jumpToMarker(1); return false;
        case Action::kJumpMarkerPrevious: jumpToMarker(-1); return false;
        case Action::kMoveInTime: moveTimeCursor(code); return true;
        case Action::kTranspose: transposeByKey(code); return true;
        case Action::kAssignInstrument:
            (void)assignSelectionToCurrentInstrument();
            redrawView();
            return true;
        case Action::kExtendTimeSelection:
            if (gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0) {
                return true;   // with notes selected these keys move nothing
            }
            extendTimeSelection(code);
            return true;
        case Action::kSwitchZel: switchToPreviousZel(); return true;
        case Action::kSelectAllTime:
        case Action::kSelectAllUnpitched: selectAll(entry.action); return true;
        case Action::kSelectAllPitched:
            // Under the unpitched tool the selection stays as it is, yet the command still answers
            // true.
            if (gToolMode != kToolUnpitched) {
                selectAll(entry.action);
            }
            return true;
        case Action::kGroup: groupSelectionAsAudio(true); return true;
        case Action::kUngroup: ungroupSelection(); return true;
        case Action::kClearMuteSolo: clearLayerMuteAndSolo(); return false;
        case Action::kNewZel: (void)createZel(nullptr, true, false, false); return true;
        case Action::kUndo: undoLastEdit(false); redrawView(); return true;
        case Action::kRedo: redoLastEdit(); redrawView(); return true;
        case Action::kGroupedAudio: toggleGroupedAudioHidden(); return true;
        case Action::kRenderEffects: renderEffectsIntoNotes(); return true;
        case Action::kDelete: runDeleteCommand(code); return true;
        case Action::kCopy: runCopyCommand(false); return true;
        case Action::kCut: runCopyCommand(true); return true;
        case Action::kPaste: runPasteCommand(false); return true;
        case Action::kPasteFitTempo: runPasteCommand(true); return true;
        case Action::kDuplicate: runDuplicateCommand(); return true;
        case Action::kJoin: runJoinCommand(); return true;
        case Action::kSplitAtLoop: runSplitAtLoopCommand(); return true;
        case Action::kNewCut: {
            const NoteGroupNode* selection = gCurrentSelection;
            // A cut needs notes or a range of real length. An unset end (-1) and a bare cursor
            // such as 1.0 to 1.0 add nothing, and the command still gives true.
            if (selection != nullptr && (selection->noteCount > 0 ||
                                         (selection->endTime >= 0.0f && selection->endTime - selection->startTime > 0.0f))) {
                addZelCutFromSelection();
            }
            return true;
        }
    }
    // Every enumerator has a case that returns, so only a value outside the enum gets this far.
    return false;
}

}  // namespace

// count is the size of out in char16_t units, not bytes, and must not be negative, since the cast
// would turn it into a huge size. For "Paste" the text is "Paste is not available yet."
void unavailableCommandText(const char16_t* name, char16_t* out, int32_t count) {
    formatWide(out, static_cast<size_t>(count), u"%s is not available yet.", name);
}

// The one entry for keys, menus and scripts, on the main thread only. The order of the tests
// matters: the recording refusal comes before the script offer, so a refused command such as Undo
// (602) does not reach a script binding either.
bool runEditCommand(int32_t code, bool fromKey) {
    assert(isMainThread());
    // While audio is captured the commands are refused, except the keys that
    // stop the recording: Escape, Space, R and S.
    if (gRecording && code != 27 && code != 32 && code != 82 && code != 83) {
        return false;
    }
    // Only menu and script calls are offered here; keys skip it. False after a binding took the
    // code means that the built-in command did not run, not that the code is unknown.
    if (!fromKey && offeredToScripts(code)) {
        return false;
    }
    const CommandEntry* entry = findCommand(code);
    if (entry == nullptr) {
        return false;
    }
    return run(*entry, code);
}

bool dispatchKeyCommand(WindowHandle window, int32_t code) {
    // The test for 0 is needed on its own: before a main window exists gMainWindow may be 0 too,
    // and the comparison alone would then let the key through.
    if (window == 0 || window != gMainWindow) {
        return false;
    }
    return runEditCommand(code, true);
}

// A key came up: a recording that Escape stopped ends now, and a key audition
// is due.
void onEditorKeyRelease() {
    // Any key's release can lead here, so the state of Escape itself is checked. If another key
    // comes up while Escape is held, the flag stays set for a later release. It is cleared before
    // the hook runs, so the stop is asked for once.
    if (gStopRecordingOnRelease && !uiHost().isKeyDown(kKeyEscape)) {
        gStopRecordingOnRelease = false;
        if (gEditorInputHooks.stopRecording != nullptr) {
            (void)gEditorInputHooks.stopRecording();
        }
    }
    playSelectionOnRelease(false);
}

void resetEditCommands() {
    gStopRecordingOnRelease = false;
    // -1 matches neither edge of a set range, so the next step of extendTimeSelection picks a
    // fresh anchor and not one left from before the reset.
    gRangeStepAnchor = -1.0f;
}
