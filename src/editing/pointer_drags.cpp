// Pointer drags: their start for the drags begun outside the editor's own
// press handling, the snapshot of the selection an interactive change works
// against, the end of every kind of drag, and the pitch axis's zoom and scroll.
// The axis is log-linear: the view's pitch window (gViewLowPitch ..
// gViewHighPitch) moves inside the document's (gDocLowPitch .. gDocHighPitch);
// in the unpitched tool the axis is linear in Hz instead.
#include "editing/pointer_drags.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/phase_integration.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/instrument_sounds.h"

// Zero means no drag. snapshotSelectionForDrag refuses to run while it is nonzero unless
// evenWhileDragging is set, and finishPointerDrag picks its closing work by this value.
std::atomic<int32_t> gInteractionState{0};
// Must be settled before finishPointerDrag runs, which reads it once to choose between restoring
// and committing. beginPointerDrag clears it for the next drag.
std::atomic<bool> gDragCancelled{false};
int32_t gDragStartX = 0;
int32_t gDragStartY = 0;
int32_t gDragStartYNegated = 0;
// This array, gDragBaseNotes and gDragBaseBodies run in parallel and are indexed by position in
// the selection, not by note index. An entry whose note index was out of range stays zeroed.
NoteRecord* gDragStartNotes = nullptr;
NoteRecord* gDragBaseNotes = nullptr;
// The snapshot owns these bodies. An entry is null where the note had no body or its copy failed,
// so test each one before use.
NoteBody** gDragBaseBodies = nullptr;
// Stays 0 when only a reset was asked for, even though the body array is then allocated.
// finishPointerDrag therefore tests this count, not the pointer, to learn whether there is a
// snapshot.
int32_t gDragBaseBodyCount = 0;
int32_t gDragSnapshotCount = 0;
float gDragStartRange[2] = {-1.0f, -1.0f};
float gLoopAtDragStart[2] = {-1.0f, -1.0f};
bool gLoopDragPlaysAtEnd = false;
std::atomic<bool> gPitchAxisChanged{false};
bool gDragSavedUndoPoint = false;
// The undo history's next value right after this drag's point was saved, or -1 when there was no
// history to read.
int32_t gDragUndoNext = -1;
float gPointerPitch = 0.0f;
PointerDragHooks gPointerDragHooks;

namespace {

constexpr int32_t kToolMove = 4;
constexpr int32_t kToolUnpitched = 64;
// Zoom of the pitch axis: a quarter step per wheel notch, at most 8 (Hz
// axis) or 16 (pitch axis) times the allowed range; the shown span never
// narrower than 8 Hz or 8 semitones. The limits are tested with a little
// room so that a zoom at the limit is refused rather than clamped to itself.
constexpr float kZoomStep = 0.25f;
constexpr float kMaxHzZoom = 8.0f;
constexpr float kMaxPitchZoom = 16.0f;
constexpr float kZoomInRoom = 0.01f;
constexpr float kMinZoomOut = 1.01f;
constexpr float kMinHzSpan = 8.0f;
constexpr float kMinPitchSpan = 8.0f;
// A loop region shorter than this is cleared at the end of its drag.
constexpr float kMinLoopSeconds = 0.001f;
// Half a millisecond rounds a start time to its frame.
constexpr double kFrameRounding = 0.0005;
constexpr int32_t kDefaultAxisHeight = 400;

template <typename F, typename... A>
void callIf(F* hook, A... args) {
    // A missing hook leaves output arguments untouched, so callers set them to a default first, as
    // pointerPosition does with 0, 0.
    if (hook != nullptr) {
        hook(args...);
    }
}

void markModified() {
    if (gDocumentViewHooks.markDocumentModified != nullptr) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    } else if (gCurrentTrack >= 0) {
        markTrackZelModified(gCurrentTrack, true);
    }
}

void installDragCallbacks() {
    callIf(gPointerDragHooks.setDragCallbacks, gPointerDragHooks.dragMoveHandler, &finishPointerDrag);
}

void pointerPosition(int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    callIf(gPointerDragHooks.pointerPosition, x, y);
}

// Instrument notes are not resampled: their frames follow their new length.
void fitStretchedInstrumentNotes() {
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || t < 0) {
        return;
    }
    // The list is taken by reference and its notes are changed in place, so the caller holds
    // lockTrackData, as finishPointerDrag does.
    NoteList& list = gTracks[t].noteLists[0];
    const auto period = static_cast<float>(gTracks[t].framePeriod);
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t index = selection->noteIndices[i];
        if (index < list.count && list.notes[index].body != nullptr &&
            (list.notes[index].body->flagsNow() & (kBodyFlagInstrument | kBodyFlagExpanded)) != 0) {
            (void)fitInstrumentNoteFrames(list.notes[index], period, t);
        }
    }
}

// Both callers hold gRenderCacheMutex. The pointers and counts are cleared together, so a second
// call finds nothing to free.
void freeSnapshotLocked() {
    for (int32_t i = 0; i < gDragBaseBodyCount; ++i) {
        if (gDragBaseBodies[i] != nullptr) {
            deleteNoteBody(gDragBaseBodies[i]);
        }
    }
    std::free(gDragBaseBodies);
    // The note copies share notation and script objects with the document's
    // notes: only the arrays are ours.
    std::free(gDragStartNotes);
    std::free(gDragBaseNotes);
    gDragBaseBodies = nullptr;
    gDragStartNotes = nullptr;
    gDragBaseNotes = nullptr;
    gDragBaseBodyCount = 0;
    gDragSnapshotCount = 0;
}

// Aligns the phases of the selected notes with their snapshot bodies (and,
// with the snapshot notes, the notes they join).
void alignSelectionPhases(bool followChain) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || t < 0) {
        return;
    }
    // The earlier flag is kept and put back at the end, so a call made inside a running edit does
    // not end that edit's mark.
    const bool wasEditing = gEditInProgress.exchange(true);
    lockTrackData();
    // The selection may hold more notes now than when the snapshot was taken. Notes past the
    // snapshot's count are still aligned, but with a null reference.
    const uint32_t count = std::min<uint32_t>(selection->noteCount, static_cast<uint32_t>(gDragBaseBodyCount));
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t note = selection->noteIndices[i];
        if (note >= gTracks[t].noteLists[0].count) {
            continue;
        }
        const NoteBody* reference = i < count ? gDragBaseBodies[i] : nullptr;
        alignNotePhases(note, false, reference, followChain, t, false, selection, -1);
    }
    unlockTrackData();
    gEditInProgress = wasEditing;
}

void finishLoopDrag(bool cancelled) {
    if (cancelled) {
        // A cancelled drag puts back the region saved at its start and never toggles playback.
        setCurrentLoopRegion(gLoopAtDragStart[0], gLoopAtDragStart[1], 0);
        gLoopDragPlaysAtEnd = false;
        return;
    }
    float start = -1.0f;
    float end = -1.0f;
    currentLoopRegion(&start, &end);
    // Written as a negated test so that a NaN end also clears the region. For example, 2.0 to
    // 2.0005 s is under the millisecond and becomes -1, -1.
    if (!(end > start + kMinLoopSeconds)) {
        start = -1.0f;
        end = -1.0f;
    }
    setCurrentLoopRegion(start, end, 0);
    // A region cleared just above has end -1, so it cannot toggle playback.
    if (end > 0.0f && gLoopDragPlaysAtEnd) {
        callIf(gPointerDragHooks.togglePlayback);
    }
    gLoopDragPlaysAtEnd = false;
}

// Writes the pitch window under gRenderCacheMutex, both units in step, and
// stores it in the current Zel.
void setPitchWindow(float lowHz, float highHz, float lowPitch, float highPitch) {
    {
        // The lock covers just the four values, so a reader holding the mutex never sees Hz limits
        // from one window and pitch limits from another. It is released before the Zel is updated.
        std::lock_guard<ProgramMutex> lock(*gRenderCacheMutex);
        gViewLowFreq = lowHz;
        gViewHighFreq = highHz;
        gViewLowPitch = lowPitch;
        gViewHighPitch = highPitch;
    }
    setZelFrequencyRange(lowHz, highHz, -1, -1);
    gPitchAxisChanged = true;
}

// The new low end of a window of span around a pivot at relative place r,
// kept inside [allowedLow, allowedHigh].
float placeWindow(float pivot, float r, float span, float allowedLow, float allowedHigh) {
    // With pivot 60, r 0.5 and span 24 the low end is 48. If the allowed range is 40 to 65, the
    // top would reach 72, so the window slides down to 41 and keeps its span. The upper limit is
    // applied last and wins when both cannot hold.
    float low = pivot - span * r;
    if (low < allowedLow) {
        low = allowedLow;
    }
    if (low + span > allowedHigh) {
        low = allowedHigh - span;
    }
    return low;
}

}  // namespace

void resetPointerDragHooks() { gPointerDragHooks = PointerDragHooks{}; }

void beginPointerDrag(int32_t kind) {
    assert(isMainThread());
    // These two kinds record no pointer position and leave the undo fields as they were; they only
    // set the state and refresh the window.
    if (kind == 0 || kind == 1) {
        installDragCallbacks();
        gDragCancelled = false;
        gInteractionState = kind == 0 ? 10 : 11;
        callIf(gPointerDragHooks.refreshWindow);
        return;
    }
    int32_t state = 0;
    switch (kind) {
        case 2: state = kDragScrollThumb; break;
        case 4: state = kDragWindow; break;
        case 5: state = kDragLoopStrip; break;
        case 10: state = kDragTransferSource; break;
        case 15: state = kDragPitchScrollBar; break;
        case 16: state = kDragPanelItem; break;
        // An unknown kind returns before anything is changed, so a running drag's callbacks and
        // state survive it.
        default: return;
    }
    int32_t x = 0;
    int32_t y = 0;
    pointerPosition(&x, &y);
    // Kind 4 adds the window's origin to the pointer's x and subtracts y from its top: origin 100,
    // 50 with pointer 20, 5 gives 120, 45. Without the hook the origin counts as 0, 0.
    if (kind == 4) {
        int32_t left = 0;
        int32_t top = 0;
        callIf(gPointerDragHooks.windowOrigin, &left, &top);
        gDragStartX = left + x;
        gDragStartY = top - y;
    } else if (kind == 15) {
        gDragStartY = y;
        gDragStartYNegated = -y;
    } else {
        gDragStartX = x;
        // Only the transfer source drag also needs y here; for the other kinds in this branch
        // gDragStartY keeps its earlier value.
        if (kind == 10) {
            gDragStartY = y;
        }
    }
    installDragCallbacks();
    gInteractionState = state;
    gDragCancelled = false;
    gDragSavedUndoPoint = false;
}

// Takes gRenderCacheMutex itself; code that already holds it calls freeSnapshotLocked instead, as
// snapshotSelectionForDrag does.
void freeDragSnapshot() {
    std::lock_guard<ProgramMutex> lock(*gRenderCacheMutex);
    freeSnapshotLocked();
}

// Works in a fixed order: save the undo point, drop the old snapshot, cut the selected notes to
// the range, copy records and bodies, then publish the arrays with their counts. A true result
// does not promise a filled snapshot: resetOnly, or a transfer that is not pending, ends with an
// empty one.
bool snapshotSelectionForDrag(bool forTransfer, bool skipUndo, bool rangeNotesOnly, bool resetOnly,
                              bool evenWhileDragging, bool copyDurations) {
    assert(isMainThread());
    // Refused before anything is touched, so the running drag keeps its snapshot.
    if (!evenWhileDragging && gInteractionState != 0) {
        return false;
    }
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    // The undo point has to come before cutGroupNotesToRange below, which changes the track; saved
    // later, it would hold the notes already cut.
    if (!skipUndo && !resetOnly && selection != nullptr && t >= 0) {
        NoteIndexSet set{};
        if (rangeNotesOnly) {
            captureNotesAtRangeEdges(&set, false, nullptr);
        } else {
            captureSelection(&set, false, nullptr);
        }
        if (saveUndoPoint(&set, false, -1, false, false)) {
            gDragSavedUndoPoint = true;
            const UndoHistory* history = undoHistoryOf(-1);
            gDragUndoNext = history != nullptr ? history->next : -1;
        }
        // The index set is released whether or not the point was saved.
        freeNoteIndexSet(&set);
    }
    const bool wasEditing = gEditInProgress.exchange(true);
    lockTrackData();
    // Taken before the cut, and all the arrays are sized by it. The copy loop is therefore bounded
    // by this count as well as by the selection's count after the cut.
    const uint32_t count = selection != nullptr ? selection->noteCount : 0;
    bool ok = true;
    {
        std::lock_guard<ProgramMutex> cacheLock(*gRenderCacheMutex);
        callIf(gPointerDragHooks.dropMarkedRenders);
        freeSnapshotLocked();
        // At least one entry is requested because calloc may return null for a size of zero, which
        // would look like a failed allocation.
        gDragBaseBodies = static_cast<NoteBody**>(std::calloc(std::max<uint32_t>(count, 1), sizeof(NoteBody*)));
        ok = gDragBaseBodies != nullptr;
    }
    const bool transferPending =
        gPointerDragHooks.transferPending != nullptr && gPointerDragHooks.transferPending();
    // When copying for a transfer, the selection is copied only if the hook reports one pending;
    // otherwise the old snapshot is just dropped.
    if (ok && (!forTransfer || transferPending) && !resetOnly && t >= 0) {
        const size_t records = std::max<uint32_t>(count, 1);
        auto* start = static_cast<NoteRecord*>(std::calloc(records, sizeof(NoteRecord)));
        auto* base = static_cast<NoteRecord*>(std::calloc(records, sizeof(NoteRecord)));
        if (start == nullptr || base == nullptr) {
            // Either allocation may have succeeded alone; free accepts null, so both can be passed
            // without a test.
            std::free(start);
            std::free(base);
            ok = false;
        } else {
            cutGroupNotesToRange(selection, true, true, false, false, nullptr, false);
            TrackRecord& track = gTracks[t];
            const uint32_t noteCount = track.noteLists[0].count;
            // The cut may have changed the selection's count; copy what it holds now.
            const uint32_t n = std::min<uint32_t>(selection->noteCount, count);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t index = selection->noteIndices[i];
                if (index >= noteCount) {
                    // Position i is left empty rather than closed up, so that later entries still
                    // match their place in the selection.
                    continue;
                }
                NoteRecord& note = track.noteLists[0].notes[index];
                if (note.body != nullptr) {
                    const float mean = note.body->meanFrequency(1, -1, -1, false, t);
                    // The mean goes into the document's own note before the copies are made, so
                    // the note and both snapshot records start from the same frequency. A mean of
                    // zero or less keeps the old value.
                    if (mean > 0.0f) {
                        note.frequency = mean;
                    }
                }
                // Plain record copies: their body pointer still refers to the document's body. The
                // separate copy of the frames is the one kept in gDragBaseBodies.
                start[i] = note;
                base[i] = note;
                if (note.body != nullptr) {
                    NoteBody* copy = nullptr;
                    // A failed copy leaves a null entry and does not fail the snapshot;
                    // alignSelectionPhases then passes a null reference for that note.
                    if (duplicateNoteBody(note.body, &copy, false, false, true, 0, nullptr, false, -1.0f,
                                          -1.0f, copyDurations)) {
                        const double period = track.framePeriod;
                        // Moves the copy's frame numbers by the note's start. With a 0.005 s
                        // period, a start of 0.9999 s gives 200 frames, where plain truncation
                        // would give 199. Both bounds move alike, so the length stays the same.
                        const int32_t shift =
                            period > 0.0 ? static_cast<int32_t>((note.effectiveStart + kFrameRounding) / period) : 0;
                        copy->firstFrame += shift;
                        copy->endFrame += shift;
                        gDragBaseBodies[i] = copy;
                    }
                }
            }
            // The counts were 0 since the old snapshot was freed, so loops bounded by them saw
            // nothing while the entries were being filled. Records and counts now appear together
            // under the lock.
            std::lock_guard<ProgramMutex> cacheLock(*gRenderCacheMutex);
            gDragStartNotes = start;
            gDragBaseNotes = base;
            gDragSnapshotCount = static_cast<int32_t>(n);
            gDragBaseBodyCount = static_cast<int32_t>(n);
            // Read after the cut, so it is the range the copied notes were cut to.
            gDragStartRange[0] = selection->startTime;
            gDragStartRange[1] = selection->endTime;
            callIf(gPointerDragHooks.clearSnapshotDrawn);
        }
    }
    unlockTrackData();
    gEditInProgress = wasEditing;
    return ok;
}

// A cancelled drag only restores loop, panel or effect handle state; aligning, baking, sorting and
// storing the tempo are for completed drags. Both paths then share the closing steps at the end.
void finishPointerDrag() {
    assert(isMainThread());
    const int32_t state = gInteractionState;
    const bool cancelled = gDragCancelled;
    if (cancelled) {
        // Relies on the loop states being consecutive, with kDragLoopStart first and
        // kDragLoopWhole last.
        if (state >= kDragLoopStart && state <= kDragLoopWhole) {
            finishLoopDrag(true);
        } else if (state == kDragPanelItem) {
            callIf(gPointerDragHooks.finishPanelDrag, true);
        } else if (state == kDragEffectHandle) {
            callIf(gPointerDragHooks.finishEffectHandleDrag, true);
        }
    } else {
        switch (state) {
            case kDragMoveNotes:
                if (gPointerDragHooks.buildLoopFromDrag != nullptr && gPointerDragHooks.buildLoopFromDrag()) {
                    callIf(gPointerDragHooks.resetLoopStripDrag);
                }
                break;
            case kDragTransferSource:
                if (gZelEditingHooks.setTransferSourceNote != nullptr) {
                    const NoteGroupNode* selection = gCurrentSelection;
                    const int32_t t = resolveTrack(-1);
                    const NoteRecord* source = nullptr;
                    // Only a single selected note with a valid index can be the source; in other
                    // cases the hook is called with null.
                    if (selection != nullptr && selection->noteCount == 1 && t >= 0 &&
                        selection->noteIndices[0] < gTracks[t].noteLists[0].count) {
                        source = &gTracks[t].noteLists[0].notes[selection->noteIndices[0]];
                    }
                    gZelEditingHooks.setTransferSourceNote(source);
                }
                break;
            case kDragLoopStart:
            case kDragLoopEnd:
            case kDragLoopWhole: finishLoopDrag(false); break;
            case kDragJoin:
                editingRefreshHarmonicEditor();
                gChordOverlayStale = true;
                break;
            case kDragPanelItem: callIf(gPointerDragHooks.finishPanelDrag, false); break;
            case kDragEffectHandle: callIf(gPointerDragHooks.finishEffectHandleDrag, false); break;
            default: break;
        }
        // A range test over the states from kDragMoveNotes to kDragNoteEndEdge, so a state
        // inserted between them counts as a note drag too.
        const bool notes = state >= kDragMoveNotes && state <= kDragNoteEndEdge;
        if ((state == kDragNoteStartEdge || state == kDragNoteEndEdge) && gDragBaseBodyCount > 0) {
            // Runs before the stretch is baked and outside the lock below, since it takes and
            // releases lockTrackData itself.
            alignSelectionPhases(false);
            // Bodies the edge stretched far are resampled to frames of their own length.
            const bool wasEditing = gEditInProgress.exchange(true);
            lockTrackData();
            bakeNoteStretch();
            fitStretchedInstrumentNotes();
            unlockTrackData();
            gEditInProgress = wasEditing;
        }
        if ((state == kDragMoveNotes || state == kDragDrawPitch) && gDragBaseBodyCount > 0) {
            // Moved or redrawn notes also align the notes they join; the edge drags above pass
            // false and leave those out.
            alignSelectionPhases(true);
        }
        if (state == kDragMoveNotes || state == kDragNoteEndEdge) {
            storeZelTempoAndDuration();
        }
        const NoteGroupNode* selection = gCurrentSelection;
        if (notes && selection != nullptr && selection->noteCount >= static_cast<uint32_t>(kDragSortLimit)) {
            // Without a snapshot there is no old position to compare with, so the move is taken as
            // far.
            bool far = gDragSnapshotCount == 0;
            const int32_t t = resolveTrack(-1);
            if (!far && t >= 0 && selection->noteIndices[0] < gTracks[t].noteLists[0].count) {
                const NoteRecord& now = gTracks[t].noteLists[0].notes[selection->noteIndices[0]];
                constexpr float kFarMoveSeconds = 30.0f;
                // The first selected note stands for the whole selection: moved from 10 s to 45 s
                // it is 35 s away, so the sort is told the move was far.
                far = std::fabs(now.start - gDragStartNotes[0].start) > kFarMoveSeconds ||
                      std::fabs(now.end - gDragStartNotes[0].end) > kFarMoveSeconds;
            }
            sortTrackNotes(-1, 0, far);
        }
        if (notes || state == kDragDrawPitch) {
            editingRefreshHarmonicEditor();
            gChordOverlayStale = true;
        }
        if (state == kDragWindow) {
            callIf(gPointerDragHooks.finishWindowDrag);
        }
        if (state == kDragDocumentLane) {
            markModified();
        }
    }
    // Reached after cancelled drags as well, so the hook has to tell the two cases apart itself,
    // for instance by gDragCancelled.
    if (state == kDragBarLine || state == kDragFirstBarLine) {
        callIf(gPointerDragHooks.finishBarDrag);
    }
    callIf(gPointerDragHooks.refreshWindow);
    editingRestoreCursor();
    // Cleared only after the finishing hooks have run, so they still see the state of the drag
    // being ended.
    gInteractionState = 0;
    // The point belonged to this drag; a later drag saves its own.
    gDragSavedUndoPoint = false;
    extendBarsToNotes();
}

bool isUserInteracting() {
    // Without a current track the answer is false, even if a drag state is set or the pointer is
    // held.
    if (gCurrentTrack < 0) {
        return false;
    }
    return gInteractionState != 0 ||
           (gPointerDragHooks.pointerHeld != nullptr && gPointerDragHooks.pointerHeld());
}

bool isMoveToolActive() { return gToolMode == kToolMove; }

bool zoomFrequencyAxis(int32_t steps, float pivotPitch) {
    // A negative pivot stands for the pointer's last pitch.
    const float pivot = pivotPitch < 0.0f ? gPointerPitch : pivotPitch;
    if (gToolMode == kToolUnpitched) {
        const float allowedLow = gDocLowFreq;
        const float allowedHigh = gDocHighFreq;
        const float viewSpan = gViewHighFreq - gViewLowFreq;
        // The negated comparisons also reject NaN, and they keep the divisions below from meeting
        // an empty view.
        if (!(viewSpan > 0.0f) || !(allowedHigh > allowedLow)) {
            return false;
        }
        const float z = (allowedHigh - allowedLow) / viewSpan;
        // Negative steps zoom in and positive ones out. Zooming in is refused from 7.99 times
        // upward and zooming out at 1.01 times or less, so a refused call changes nothing and
        // returns false.
        if ((steps < 0 && !(z < kMaxHzZoom - kZoomInRoom)) || (steps > 0 && !(z > kMinZoomOut)) || steps == 0) {
            return false;
        }
        const float newZoom = std::clamp(z - static_cast<float>(steps) * kZoomStep, 1.0f, kMaxHzZoom);
        const float span = std::max((allowedHigh - allowedLow) / newZoom, kMinHzSpan);
        const float m = frequencyOfPitch(pivot);
        // The pivot's relative place in the view, kept the same in the new window so that the spot
        // under the pointer stays put. In a view of 100 to 500 Hz a pivot of 200 Hz gives 0.25.
        const float r = std::clamp((m - gViewLowFreq) / viewSpan, 0.0f, 1.0f);
        const float low = placeWindow(m, r, span, allowedLow, allowedHigh);
        const float high = low + span;
        setPitchWindow(low, high, std::clamp(pitchOfFrequency(low), gDocLowPitch, gDocHighPitch),
                       std::clamp(pitchOfFrequency(high), gDocLowPitch, gDocHighPitch));
        return true;
    }
    const float allowedLow = gDocLowPitch;
    const float allowedHigh = gDocHighPitch;
    const float viewSpan = gViewHighPitch - gViewLowPitch;
    if (!(viewSpan > 0.0f) || !(allowedHigh > allowedLow)) {
        return false;
    }
    // With 24 to 120 allowed and 48 to 96 shown, the zoom is 2. One step in makes it 2.25 and the
    // span about 42.67; a pivot at 60 has place 0.25, so the new window is about 49.33 to 92.
    const float z = (allowedHigh - allowedLow) / viewSpan;
    if ((steps < 0 && !(z < kMaxPitchZoom - kZoomInRoom)) || (steps > 0 && !(z > kMinZoomOut)) || steps == 0) {
        return false;
    }
    const float newZoom = std::clamp(z - static_cast<float>(steps) * kZoomStep, 1.0f, kMaxPitchZoom);
    // The outer limit matters when the document's range is itself under 8 semitones: a range of 6
    // gives a span of 6, not 8.
    const float span = std::min(std::max((allowedHigh - allowedLow) / newZoom, kMinPitchSpan), allowedHigh - allowedLow);
    const float r = std::clamp((pivot - gViewLowPitch) / viewSpan, 0.0f, 1.0f);
    const float low = std::clamp(placeWindow(pivot, r, span, allowedLow, allowedHigh), allowedLow, allowedHigh);
    const float high = std::clamp(low + span, allowedLow, allowedHigh);
    setPitchWindow(frequencyOfPitch(low), frequencyOfPitch(high), low, high);
    return true;
}

void scrollView(int32_t pixels) {
    int32_t height = kDefaultAxisHeight;
    if (gPointerDragHooks.pitchAxisHeight != nullptr) {
        // At least 1, because the height is a divisor below.
        height = std::max(1, gPointerDragHooks.pitchAxisHeight());
    }
    if (gToolMode == kToolUnpitched) {
        float shift = (gViewHighFreq - gViewLowFreq) / static_cast<float>(height) *
                      static_cast<float>(pixels);
        // Zero always lies between the two bounds, so std::clamp gets a valid pair even if the
        // view reaches outside the document's range.
        shift = std::clamp(shift, std::min(0.0f, gDocLowFreq - gViewLowFreq),
                           std::max(0.0f, gDocHighFreq - gViewHighFreq));
        if (shift == 0.0f) {
            return;
        }
        const float low = std::clamp(gViewLowFreq + shift, gDocLowFreq, gDocHighFreq);
        const float high = std::clamp(gViewHighFreq + shift, gDocLowFreq, gDocHighFreq);
        setPitchWindow(low, high, pitchOfFrequency(low), pitchOfFrequency(high));
        return;
    }
    // Positive pixels move the window up: 50 pixels on a 400 pixel axis showing 48 semitones shift
    // it by 6.
    float shift = (gViewHighPitch - gViewLowPitch) / static_cast<float>(height) * static_cast<float>(pixels);
    // Limiting the shift, rather than each end, stops the window at the edge without narrowing it:
    // with the view's top at 117 and the limit at 120, a shift of 6 becomes 3.
    shift = std::clamp(shift, std::min(0.0f, gDocLowPitch - gViewLowPitch),
                       std::max(0.0f, gDocHighPitch - gViewHighPitch));
    // At the limit nothing is written, so gPitchAxisChanged is not raised for a scroll that moves
    // nothing.
    if (shift == 0.0f) {
        return;
    }
    const float low = std::clamp(gViewLowPitch + shift, gDocLowPitch, gDocHighPitch);
    const float high = std::clamp(gViewHighPitch + shift, gDocLowPitch, gDocHighPitch);
    setPitchWindow(frequencyOfPitch(low), frequencyOfPitch(high), low, high);
}

void resetPointerDrags() {
    // Also clears the snapshot pointers and counts, so they are not repeated below. The hooks stay
    // installed; resetPointerDragHooks clears those.
    freeDragSnapshot();
    gInteractionState = 0;
    gDragCancelled = false;
    gDragStartX = 0;
    gDragStartY = 0;
    gDragStartYNegated = 0;
    gDragStartRange[0] = -1.0f;
    gDragStartRange[1] = -1.0f;
    gLoopAtDragStart[0] = -1.0f;
    gLoopAtDragStart[1] = -1.0f;
    gLoopDragPlaysAtEnd = false;
    gPitchAxisChanged = false;
    gDragSavedUndoPoint = false;
    gDragUndoNext = -1;
    gPointerPitch = 0.0f;
}
