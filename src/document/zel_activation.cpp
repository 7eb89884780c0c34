// Activating, loading and closing Zels: which Zel (or cut) is current, on-
// demand loading of an entry's document into track slots, the unloading of
// the least recently used Zels that keeps the loaded set small, closing with
// the question about saving, and the locks the list takes with the display.
// Owns gLastOpenedDocumentVersion. Main thread (a load off the main thread
// may only unload sound palettes).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

// Moves Zels between being merely listed and being loaded. Activation goes through
// ensureZelLoaded, which first closes the least recently used entries, then reads the document and
// rebuilds the cut records, after which view, selection and panels are restored from the entry.
// Closing asks, saves, informs scripts and note groups, and then frees the slots. The shared state
// is the entry's slot (negative while unloaded), its lastUsed stamp, which picks both the entry to
// unload and the Zel shown next, and the current row and track. The display mutex is taken before
// the list, and the list before the track data.
int32_t gLastOpenedDocumentVersion = 0;

namespace {

// Documents older than this have their rhythm detected again when first shown.
constexpr int32_t kRhythmRedetectBelowVersion = 85;
// A palette used within this many centiseconds is not unloaded.
constexpr uint32_t kPaletteRestCentiseconds = 100;
// Seconds times zoom times this gives a pixel offset. activateZel uses it for the scroll position
// and for the scroll transition, which have to agree.
constexpr float kPixelsPerSecondAtZoom1 = 32.0f;
constexpr int32_t kSaveCaptionId = 11625;
constexpr int32_t kSaveToLoadMoreId = 11626;
constexpr int32_t kSaveEditedId = 11628;

// Unload passes of makeRoomForZel.
enum class UnloadPass { IdlePalettes, UnmodifiedZels, ModifiedZels };

// Unsigned, so that an age computed as now minus lastUsed stays right when the value wraps at 32
// bits: 5 minus 4294967290 gives 11.
uint32_t nowCentiseconds() { return static_cast<uint32_t>(clockCentiseconds()); }

// The list ends at its first negative value, so a caller has to terminate it: {4, 7, -1} protects
// rows 4 and 7. Null protects nothing.
bool isProtected(int32_t row, const int32_t* protectedRows) {
    if (protectedRows == nullptr) {
        return false;
    }
    for (const int32_t* p = protectedRows; *p >= 0; ++p) {
        if (*p == row) {
            return true;
        }
    }
    return false;
}

// The least recently used entry a pass may unload, -1 none.
int32_t chooseVictim(UnloadPass pass, const int32_t* protectedRows, const uint8_t* refused) {
    int32_t victim = -1;
    const int32_t playing = callPlayingDocumentSlot();
    for (int32_t r = 0; r < gZelCount; ++r) {
        const ZelEntry& entry = gZelList[r];
        // Closing an unloaded entry would free nothing, and an entry that refused to close would
        // be picked again in every round.
        if (entry.slot < 0 || refused[r] != 0) {
            continue;
        }
        bool builtIn = false;
        const bool palette = isSoundPalette(r, &builtIn);
        bool candidate = false;
        switch (pass) {
        case UnloadPass::IdlePalettes:
            // A palette last used at 1000 may go from 1100 on, so one that was just used is not
            // unloaded and read again at once.
            candidate = palette && !builtIn &&
                        nowCentiseconds() - entry.lastUsed >= kPaletteRestCentiseconds;
            break;
        case UnloadPass::UnmodifiedZels:
            candidate = !palette && !isZelModified(r);
            break;
        case UnloadPass::ModifiedZels:
            candidate = !palette && isZelModified(r);
            break;
        }
        // These stay loaded whatever their age, because something still refers to them: the view,
        // the caller's list, the loop target, playback or the open effect.
        if (!candidate || r == gCurrentZelRow || isProtected(r, protectedRows) ||
            r == gLoopTargetZelRow || entry.slot == gCurrentTrack || entry.slot == playing ||
            entry.id == gOpenEffectZelId) {
            continue;
        }
        // The comparison is strict, so of two entries with the same stamp the one in the lower row
        // goes first.
        if (victim < 0 || entry.lastUsed < gZelList[victim].lastUsed) {
            victim = r;
        }
    }
    return victim;
}

// The question before a modified Zel is closed: kYes, kNo or 0 (Cancel).
int32_t askToSave(const ZelEntry& entry, bool interactive) {
    char16_t caption[kNameLength];
    loadResourceString(kSaveCaptionId, caption, kNameLength);
    // The wording follows interactive. makeRoomForZel closes with false, so its question uses
    // kSaveToLoadMoreId.
    char16_t format[512];
    loadResourceString(interactive ? kSaveEditedId : kSaveToLoadMoreId, format, 512);
    char16_t text[512];
    // The name is an argument, never part of the format.
    formatWide(text, 512, format, entry.name);
    return callAskSaveChanges(caption, text, interactive);
}

// Visits the Zel's own id first and then those of its cuts, whether or not they are loaded. The
// action is a plain function pointer, so a lambda passed here cannot capture anything.
void forEachDocumentId(const ZelEntry& entry, void (*action)(int32_t id)) {
    action(entry.id);
    for (int32_t c = 0; c < entry.cutCount; ++c) {
        action(entry.cuts[c].id);
    }
}

// Takes the slot field by reference and leaves it at -1, so a second call does nothing. When the
// slot is the current track, the current-track indices are cleared before it is freed, so that
// they do not name a freed slot.
void removeSlot(int32_t& slot) {
    if (slot < 0) {
        return;
    }
    if (slot == gCurrentTrack) {
        gCurrentTrack = -1;
        gViewState.otherCurrentTracks[0] = -1;
        gViewState.otherCurrentTracks[1] = -1;
    }
    {
        TrackDataLock lock;
        callRemoveDocumentSlot(slot);
    }
    slot = -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

void lockZelListAndDisplay() {
    // The program mutexes are given up before any waiting starts and are taken back in
    // unlockZelListAndDisplay, so the two functions have to be called in pairs.
    releaseProgramMutexes();
    // The display mutex comes before the list: a caller holding the list
    // (and not the display) hands it back while it waits, and takes it again
    // as often as it held it.
    int32_t listDepth = 0;
    // A thread that already holds the display keeps the right order and need not give up the list.
    // Otherwise another thread can change the list during the wait, so entry pointers fetched
    // before this call have to be fetched again after it.
    if (gDisplayMutex != nullptr && gZelListMutex != nullptr && !gDisplayMutex->ownedByCurrentThread()) {
        listDepth = gZelListMutex->releaseAll();
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    if (gZelListMutex != nullptr) {
        // If the caller held the list twice, listDepth is 2: retake restores those two holds, and
        // the lock below adds the one that unlockZelListAndDisplay gives back.
        gZelListMutex->retake(listDepth);
        gZelListMutex->lock();
    }
}

void unlockZelListAndDisplay() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    retakeProgramMutexes();
}

// Returns 0 when the display is held or there is no display mutex, and 1 on a timeout. Only after
// 0 does the caller owe an unlockDisplayMutex, since on a timeout the program mutexes have already
// been taken back here.
int32_t lockDisplayMutex(int32_t milliseconds) {
    releaseProgramMutexes();
    if (gDisplayMutex == nullptr || gDisplayMutex->tryLockFor(milliseconds)) {
        return 0;
    }
    retakeProgramMutexes();
    return 1;
}

// Completes a lockDisplayMutex that returned 0. The display is released first, so the thread does
// not hold it while it waits for the program mutexes.
void unlockDisplayMutex() {
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    retakeProgramMutexes();
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void readZelDocumentInfo(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    // zelAt takes -1 for the current Zel, so a negative row is turned away explicitly. An entry
    // without a path has no file to read.
    if (row < 0 || entry == nullptr || entry->path[0] == 0) {
        return;
    }
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, entry->path);
    openDocumentFile(path, row, false, true, false, false, row, -1, false, false, false, true);
}

// Copies what it needs under the list lock, reads the document outside that scope, and takes the
// lock again to bind the result. The row has to mean the same entry throughout; activateZel
// ensures this by holding the list around the whole load. If the read gives no valid track, the
// function returns false without binding a slot.
bool loadZel(int32_t row, int32_t flag) {
    char16_t path[kMaxPath];
    int32_t loadCount = 0;
    bool palette = false;
    {
        ZelListLock lock;
        const ZelEntry* entry = zelAt(row);
        if (row < 0 || entry == nullptr) {
            return false;
        }
        wideCopy(path, kMaxPath, entry->path);
        loadCount = entry->loadCount;
        palette = isSoundPalette(row);
    }
    const bool keepBodyIds = gZelList[row].options > 0;
    const int32_t slot = openDocumentFile(path, row, false, loadCount != 0, false, true, -1, -1,
                                          keepBodyIds, false, !palette, flag != 0);
    if (slot < 0 || validTrack(slot) < 0) {
        return false;
    }
    // Only the first load takes the auto-pitch setting; a reload keeps the flag as the read left
    // it. loadCount is the value copied before the read, so it is still 0 the first time.
    if (loadCount == 0) {
        if (gAutoPitchToScale) {
            gTracks[slot].trackFlags |= kTrackFlagAutoPitchToScale;
        } else {
            gTracks[slot].trackFlags &= static_cast<uint8_t>(~kTrackFlagAutoPitchToScale);
        }
    }
    ZelListLock lock;
    ZelEntry& entry = gZelList[row];
    // The slot has to be set before rebuildZelCuts, which returns at once for an entry that has
    // none.
    entry.slot = slot;
    ++entry.loadCount;
    // What was just read matches the file, so the Zel starts out unmodified.
    setZelModified(row, false, -1);
    rebuildZelCuts(row);
    // The name in the list wins over the one that came with the document.
    wideCopy(gTracks[slot].instrumentName, kNameLength, gZelList[row].name);
    gZelList[row].lastUsed = nowCentiseconds();
    return true;
}

// Closes entries one at a time until the track table and the number of loaded entries of the row's
// kind leave room. The row only tells the kind, and a negative one counts as a Zel. False means
// that the load should not go ahead.
bool makeRoomForZel(const int32_t* protectedRows, int32_t row) {
    int32_t zels = countLoadedZels(false, false);
    int32_t palettes = countLoadedZels(true, false);
    const bool palette = resolveZelRow(row) >= 0 && row >= 0 && isSoundPalette(row);
    const bool mainThread = isMainThread();
    // Entries that would not close (they are not tried again).
    std::vector<uint8_t> skip(static_cast<size_t>(std::max(gZelCount, 1)), 0);

    // The comparison leaves a place for the entry about to be loaded: with a limit of 8, entries
    // are closed until 7 remain.
    const auto kindsFull = [&]() {
        return palette ? palettes >= kMaxLoadedPalettes : zels >= kMaxLoadedZels;
    };
    // Each round either closes an entry or marks it in skip, so the loop ends even if every entry
    // refuses.
    while (gTrackCount > kMaxLoadedTrackSlots || kindsFull()) {
        UnloadPass passes[2];
        int32_t passCount = 0;
        // The passes are in order of preference. Loading a palette does not push out modified
        // Zels, and loading a Zel does not push out palettes. A Zel loaded off the main thread
        // gets no pass at all and so closes nothing.
        if (palette) {
            passes[passCount++] = UnloadPass::IdlePalettes;
            if (mainThread) {
                passes[passCount++] = UnloadPass::UnmodifiedZels;
            }
        } else if (mainThread) {
            passes[passCount++] = UnloadPass::UnmodifiedZels;
            passes[passCount++] = UnloadPass::ModifiedZels;
        }
        int32_t victim = -1;
        // A later pass is tried only when the earlier ones found nothing, so an unmodified Zel
        // goes before a modified one that was used longer ago and would need a question.
        for (int32_t p = 0; p < passCount && victim < 0; ++p) {
            victim = chooseVictim(passes[p], protectedRows, skip.data());
        }
        if (victim < 0) {
            // Nothing more may go. A palette is loaded anyway; so is a Zel
            // when only the track table's high-water mark is above its limit
            // (freed slots are reused, so the table grows no further).
            return palette || !kindsFull();
        }
        const bool victimIsPalette = isSoundPalette(victim);
        closeZel(victim, false, false);
        // closeZel returns no result. A slot that is still set shows that it declined, because the
        // program was busy, the question was cancelled or the save failed.
        if (gZelList[victim].slot >= 0) {
            skip[static_cast<size_t>(victim)] = 1;   // refused to close: not asked again
            continue;
        }
        if (victimIsPalette) {
            --palettes;
        } else {
            --zels;
        }
    }
    return true;
}

// Makes room before reading, so the limits hold when the new slots are added. An entry that is
// already loaded returns true at once, without a new lastUsed stamp.
bool ensureZelLoaded(int32_t row, const int32_t* protectedRows, int32_t flag) {
    const int32_t r = resolveZelRow(row);
    if (r < 0) {
        return false;
    }
    if (gZelList[r].slot >= 0) {
        return true;
    }
    if (!makeRoomForZel(protectedRows, r) || !loadZel(r, flag)) {
        return false;
    }
    // The counterpart of the unbinding in notifyZelSlotsGone: the note groups outlive an unload
    // and are tied here to the new slot, whose number may differ from the last one.
    bindZelGroupsToTrack(r);
    return true;
}

// ---------------------------------------------------------------------------
// Activating
// ---------------------------------------------------------------------------

void activateZel(int32_t row, int32_t cutNumber, bool keepSelection) {
    // The work has three stages: checks that can refuse while the current Zel stays as it was, the
    // change of current row and cut with the load under both locks, and the restoring of view,
    // selection and panels from the entry.
    if (row < 0 || row >= gZelCount) {
        return;
    }
    // A negative number asks for the cut last shown. 0 is the Zel itself and n is cuts[n - 1], so
    // 3 means cuts[2] and a number equal to cutCount is still valid.
    const int32_t requestedCut = cutNumber < 0 ? gZelList[row].currentCut : cutNumber;
    if (requestedCut > gZelList[row].cutCount || gZelList[row].state != kZelStateDone) {
        return;
    }
    int32_t cut = requestedCut;
    callStopPracticeSession();
    if (callRefuseWhileBusy(-1)) {
        return;
    }
    // Only an unloaded entry depends on its file; a loaded one can still be shown when the file is
    // gone. Dropping entries may shift the rows, so row is not used after it.
    if (gZelList[row].slot < 0 && !fileExists(gZelList[row].path)) {
        dropMissingUnloadedZels();
        return;
    }
    callStepScrollTransition(true);
    const ZelEntry* current = zelAt(-1);
    const bool switching = current == nullptr || gCurrentZelRow != row ||
                           current->currentCut != cut;
    // storeZelViewState is given no row, so it has to run while gCurrentZelRow still names the Zel
    // being left.
    if (current != nullptr && switching) {
        storeZelViewState(keepSelection);
    }
    if (callIsPlaying()) {
        callStopPlayback();
    }

    // Loading, the cuts and the tempo and duration go into the list, whose
    // lock comes before the track data.
    ZelListLock listLock;
    TrackDataLock lock;
    // Activating what is already shown keeps the previous pair. Otherwise switchToPreviousZel
    // would lead back to the same Zel.
    if (switching) {
        gPreviousZelRow = gCurrentZelRow;
        gPreviousZelCut = current != nullptr ? current->currentCut : 0;
    }
    gCurrentZelRow = row;
    ZelEntry& entry = gZelList[row];
    // An unloaded palette behaves like a folder. Activating the palette itself while its cuts are
    // shown folds them away and loads nothing. Otherwise the cuts are unfolded and one of them is
    // activated: with three cuts and a currentCut of 0, that is cut 1.
    if (isSoundPalette(row) && entry.slot < 0) {
        if (cut == 0 && (entry.flags & kZelFlagCutsShown) != 0) {
            entry.flags &= static_cast<uint16_t>(~kZelFlagCutsShown);
            return;
        }
        if (cut == 0 && entry.cutCount > 0) {
            cut = std::max<int32_t>(entry.currentCut, 1);
        }
        entry.flags |= kZelFlagCutsShown;
    }
    entry.currentCut = static_cast<uint8_t>(cut);
    callResetEditInteraction(false);
    if (callInputRecordingArmed()) {
        callStopInputRecording();
    }
    callDeselectCurrentEffect();
    requestZelPanelRedraw();
    gViewState.contentChanged = 1;
    // Cleared before the load, so that a value above 0 further down can only come from the
    // document read here.
    gLastOpenedDocumentVersion = 0;

    // Has to be noted now, because the load gives the entry a slot.
    const bool wasUnloaded = gZelList[row].slot < 0;
    if (!ensureZelLoaded(row, nullptr, 0)) {
        return;
    }
    callSetInstrumentsAddRowFlag();
    // The load may have rebuilt the cut records with fewer cuts than the list knew. The Zel itself
    // is shown then.
    if (cut > gZelList[row].cutCount) {
        cut = 0;
        gZelList[row].currentCut = 0;
    }
    const int32_t slot = slotOfCutNumber(gZelList[row], cut);
    // A cut without a slot, such as a queued placeholder, has no document to show. The cleared
    // selection is stored as well, so the restore further down does not bring an old one back.
    if (slot < 0) {
        callStopPlaybackForEdit();
        callClearSelection();
        gSelectedBars.count = 0;
        storeZelSelection(row, cut);
        storeZelTimeRange(row, cut);
    } else {
        callResetScrollTransition();
        // Slot numbers are reused, so after a reload the slot can equal gCurrentTrack and still
        // hold a different document.
        if ((slot != gCurrentTrack || wasUnloaded) && !callSetCurrentDocument(slot)) {
            return;
        }
        float* scrollTime = cut == 0 ? &gZelList[row].scrollTime : &gZelList[row].cuts[cut - 1].scrollTime;
        const float zoom = cut == 0 ? gZelList[row].zoom : gZelList[row].cuts[cut - 1].zoom;
        // -1 marks a position not set yet. The default is written back through the pointer into
        // the entry: a first bar at 1.2 gives 1.2, one at -0.5 gives 0.
        if (*scrollTime == -1.0f) {
            *scrollTime = std::max(gTracks[slot].firstBarStart, 0.0f);
        }
        gTimeZoom = zoom;
        // A scroll time of 2.5 at zoom 4 gives 2.5 * 4 * 32 = 320 pixels, limited to gScrollXMax.
        gScrollX = std::min(static_cast<float>(gScrollXMax),
                                           *scrollTime * zoom * kPixelsPerSecondAtZoom1);
        float lowHz = 0.0f;
        float highHz = 0.0f;
        zelFrequencyRange(&lowHz, &highHz, row, cut);
        gViewLowFreq = lowHz;
        gViewHighFreq = highHz;
        // Derived from the same two frequencies, so that the pitch and frequency limits of the
        // view describe one range.
        gViewLowPitch = pitchOfFrequency(lowHz);
        gViewHighPitch = pitchOfFrequency(highHz);
        gZelList[row].lastUsed = nowCentiseconds();
        callAfterViewChange();

        // Applies to versions 1 to 84, right after a load; 0 means that no version was noted. The
        // slot has to be current because the undo point and the detection are not told which track
        // to use. The undo point comes first so that the detected rhythm can be undone, and the
        // Zel is marked modified because it now differs from its file.
        if (wasUnloaded && gLastOpenedDocumentVersion > 0 &&
            gLastOpenedDocumentVersion < kRhythmRedetectBelowVersion && slot == gCurrentTrack) {
            saveUndoPoint(nullptr, false, -1, false, false);
            callDetectRhythm(-1);
            storeZelTempoAndDuration();
            markTrackZelModified(slot, true);
        }
        if (cut > 0) {
            ZelCutEntry& shown = gZelList[row].cuts[cut - 1];
            // A tempo of 0 or less counts as not known yet and is taken from the track; a stored
            // one is left alone.
            if (shown.tempo <= 0.0f) {
                shown.tempo = trackTempo(slot);
            }
        } else if (gZelList[row].tempo <= 0.0f || gZelList[row].tempo2 <= 0.0f) {
            gZelList[row].tempo = trackTempo(slot);
            gZelList[row].tempo2 = gZelList[row].tempo;
        }
        callRecreateBackgroundTexture();
    }

    sortTrackNotes(-1, 0, false);
    extendBarsToNotes();
    if (hasUndoHistory(gCurrentTrack)) {
        *undoReplaceFlag(gCurrentTrack) = 0;
    }
    setAnalysisFrequencyRange(gCurrentTrack, false);
    restoreZelSelection(row, cut);
    restoreZelTimeRange(row, cut);
    // A negative end time marks a selection without a range. It becomes a point at the start of
    // the first bar.
    if (NoteGroupNode* selection = gCurrentSelection; selection != nullptr && selection->endTime < 0.0f) {
        const int32_t t = resolveTrack(-1);
        const float start = t >= 0 ? gTracks[t].firstBarStart : 0.0f;
        selection->startTime = start;
        selection->endTime = start;
    }
    const float scrollTime = zelScrollTime(row, cut);
    callStartScrollTransition(scrollTime * gTimeZoom * kPixelsPerSecondAtZoom1);
    callStepScrollTransition(false);
    callLoadPalettesUsedByDocument();
    callBindInputsToLayers();
    callRequestInstrumentsPanelRebuild();
    callRelayoutSidePanels();
    callRequestEffectPanelsRebuild();
    revealZelInPanel(row, cut);
    callCheckFreeLayerTypeSlot();
    updateAudibleLayerState();
    setLayerMark(0);
    markAudioGroupsDirty(gCurrentTrack);
    callUpdateHoverReadout();
    callRefreshWindow();
}

// Calling this twice comes back to the start, since activateZel records the Zel being left as the
// previous one.
void switchToPreviousZel() {
    if (hasPreviousZel()) {
        activateZel(gPreviousZelRow, gPreviousZelCut, false);
    }
}

// The upper bound matters because the list may have become shorter since the row was noted.
bool hasPreviousZel() { return gPreviousZelRow >= 0 && gPreviousZelRow < gZelCount; }

int32_t currentZelRow() { return gCurrentZelRow; }

// Both halves are needed: an entry can be current without being loaded, as when activateZel only
// folds a palette's cuts away.
bool isCurrentZelLoaded() {
    const ZelEntry* entry = zelAt(-1);
    return gCurrentTrack >= 0 && gCurrentTrack < gTrackCount && entry != nullptr &&
           entry->slot >= 0;
}

// ---------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------

void notifyZelSlotsGone(int32_t row, int32_t cutIndex, bool removing) {
    const ZelEntry* entry = zelAt(row);
    if (row < 0 || entry == nullptr) {
        return;
    }
    // Removing drops script entries and groups for good, while unloading only makes scripts forget
    // the slot.
    const auto gone = [&](int32_t index) {
        if (removing) {
            callRemoveScriptZelEntry(row, index);
            freeZelGroups(row, index);
        } else {
            callForgetScriptZelSlot(index < 0 ? entry->id : entry->cuts[index].id);
        }
    };
    gone(cutIndex);
    // -1 stands for the Zel together with its cuts; an index from 0 up concerns that one cut.
    if (cutIndex == -1) {
        for (int32_t c = 0; c < entry->cutCount; ++c) {
            gone(c);
        }
        if (!removing) {
            unbindZelGroups(row);
        }
    }
}

// Unloads a Zel but keeps its entry in the list. quiet skips both the question and the save;
// interactive picks the wording of the question and shows another loaded Zel afterwards.
void closeZel(int32_t row, bool quiet, bool interactive) {
    const bool isCurrent = row >= 0 && row == gCurrentZelRow;
    if (isCurrent) {
        callStopPracticeSession();
    }
    const ZelEntry* candidate = zelAt(row);
    if (row < 0 || candidate == nullptr) {
        return;
    }
    if (callRefuseWhileBusy(candidate->slot)) {
        return;
    }
    // Decided once and kept, so that release gives back exactly the locks taken here even if a
    // script or the progress line ends meanwhile.
    const bool withDisplay = isCurrent || callScriptRunning() || callProgressLineShown();
    if (withDisplay) {
        lockZelListAndDisplay();
    } else if (gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
    // Every return below this point has to go through release.
    const auto release = [&]() {
        if (withDisplay) {
            unlockZelListAndDisplay();
        } else if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
    };
    // Tested only now that the list is held, since the entry may have been unloaded during the
    // wait.
    if (gZelList[row].slot < 0) {
        release();
        return;
    }
    bool save = false;
    if (!quiet && isZelModified(row)) {
        // A modified palette is saved without a question.
        if (isSoundPalette(row)) {
            save = true;
        } else {
            const int32_t answer = askToSave(gZelList[row], interactive);
            // Any other answer counts as Cancel and leaves the document loaded.
            if (answer != kYes && answer != kNo) {
                release();
                return;
            }
            save = answer == kYes;
        }
    }
    const int32_t playing = callPlayingDocumentSlot();
    if (playing >= 0 && zelOwnsTrack(row, playing)) {
        callStopPlaybackForEdit();
    }
    // This runs before the save, so the file gets the bars as trimmed.
    forEachDocumentId(gZelList[row], [](int32_t id) {
        callReleaseHarmonicSnapshots(id);
        callEndScriptEditSessions(id);
        trimTrailingBarsOfZels(id);
        closeNoteArchiveFiles(id);
    });
    if (save) {
        // A Zel without a document of its own is saved where its name leads.
        if (gZelList[row].path[0] == 0) {
            const char16_t* made = zelFilePathById(gZelList[row].id);
            if (made == nullptr) {
                release();
                return;
            }
            wideCopy(gZelList[row].path, kMaxPath, made);
        }
        char16_t path[kMaxPath];
        wideCopy(path, kMaxPath, gZelList[row].path);
        if (!saveDocumentFile(path, row, false, false, false, gZelList[row].slot, true)) {
            // The document stays loaded rather than lose what was not saved.
            release();
            return;
        }
    }
    setZelModified(row, false, -1);
    uiHost().setCursor(UiCursor::Wait);
    // quiet is passed on as removing, so a quiet close frees the note groups instead of keeping
    // them for a later load.
    notifyZelSlotsGone(row, -1, quiet);
    ZelEntry& entry = gZelList[row];
    removeSlot(entry.slot);
    for (int32_t c = 0; c < entry.cutCount; ++c) {
        removeSlot(entry.cuts[c].slot);
    }
    // A quiet close leaves both row numbers as they are.
    if (!quiet && isCurrent) {
        gCurrentZelRow = -1;
        gPreviousZelRow = -1;
    }
    callReleaseBackgroundTexture();
    uiHost().setCursor(UiCursor::Arrow);
    release();

    // Runs after release because activateZel takes its own locks. With stamps 500 and 900 the Zel
    // stamped 900 is shown; palettes are passed over, and if no other Zel is loaded nothing is
    // activated.
    if (interactive && gZelCount > 0) {
        int32_t latest = -1;
        for (int32_t r = 0; r < gZelCount; ++r) {
            if (gZelList[r].slot >= 0 && !isSoundPalette(r) &&
                (latest < 0 || gZelList[r].lastUsed > gZelList[latest].lastUsed)) {
                latest = r;
            }
        }
        if (latest >= 0) {
            activateZel(latest, gZelList[latest].currentCut, false);
        }
    }
    // The request only records a rebuild; the panels' lock is not taken here,
    // as a caller may hold the document's, which a panel rebuild takes after it.
    callUpdateSidePanels();
}
