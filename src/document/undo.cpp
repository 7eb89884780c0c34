// Undo and redo points. Each Zel and cut keeps a ring of points; a point is a
// document file in the undo form (note records naming their bodies by id), a
// note archive with the bodies later edits changed, an id file, and the ring
// entry with the selection and view of that moment. Bodies stay in memory
// and are shared by id between the document and its points.
// Files: <Shared>/VTUndo/VTUndo_<id>/Undo<nnnn> and Redo<nnnn> (ring index in
// four hex digits), each with its "D" archive and "ID" id file.
// A point that cannot be written whole is refused, and a restore that cannot
// read its point leaves the document as it was.
// Owns gEditInProgress, gGroupedAudioMode and gScratchBodies. Main thread; saving
// holds gZelListMutex, then gTrackDataMutex; restoring holds gTrackDataMutex.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

// Keeps undo and redo as a ring of saved document states that can be walked both ways.
// saveUndoPoint writes the state at the ring's next index, fills the ring entry there and advances
// next; restoreUndoPoint reads whatever next points at, so undoLastEdit and redoLastEdit set next
// before calling it and put it back when it fails. Undo n and Redo n differ in their files but
// share ring entry n. A restore reads into a spare slot, exchanges that slot with the document,
// then links the note bodies still in memory to the restored notes by body id. Locks go in one
// order: display mutex, Zel list, track data.
std::atomic<bool> gEditInProgress{false};
// Nonzero makes groupSelectionAsAudio add the hidden flag to the groups it creates.
int32_t gGroupedAudioMode = 0;
// Owned here: copyNoteBodiesToScratch deletes the body held before storing a new copy.
NoteBody* gScratchBodies[1] = {nullptr};

namespace {

// Space held free beside the Zel's document size: points are dropped below
// the first and refused (with the warning) below the second.
constexpr uint64_t kKeepFreeBytes = 104857600;   // 100 MiB
constexpr uint64_t kRefuseBelowBytes = 20971520; // 20 MiB
// The document size assumed when its file cannot be measured.
constexpr uint64_t kUnknownDocumentBytes = 524288000;   // 500 MiB
// Fewer points than this dropped for space gives the warning once.
constexpr int32_t kFewPoints = 8;
constexpr int32_t kLowSpaceMessageId = 10351;
// Extra room of a restored selection's index array.
constexpr uint32_t kSelectionSpare = 1024;
// Display flags a restore leaves the view with.
constexpr int32_t kRestoredDisplayFlags = 32;
constexpr uint8_t kTrackFlagKeepInstrument = 0x80;

// Set with the first low-space message. While it is set, saveUndoPoint skips both of its low-space
// tests, so neither the message nor the refusal comes again until resetUndoWarning clears it.
bool gLowSpaceWarned = false;
// A replacement for the disk measurement, set through setUndoFreeSpaceSource; nullptr measures the
// real disk.
bool (*gFreeSpaceSource)(uint64_t* bytes) = nullptr;

// Ring indices run from 0 to kUndoRingSize - 1; the step after the last index is 0, and
// ringPrevious goes from 0 back to the last. Plain + 1 or - 1 on oldest or next would leave the
// entries array at the wrap.
int32_t ringNext(int32_t index) { return index + 1 >= kUndoRingSize ? 0 : index + 1; }
int32_t ringPrevious(int32_t index) { return index <= 0 ? kUndoRingSize - 1 : index - 1; }

bool freeSpace(uint64_t* bytes) {
    return gFreeSpaceSource != nullptr ? gFreeSpaceSource(bytes) : freeDiskBytes(nullptr, bytes);
}

// The point's three files: the document, its archive ("D") and id file ("ID").
struct PointFiles {
    char16_t document[kMaxPath];
    char16_t archive[kMaxPath];
    char16_t ids[kMaxPath];
};

// Copies the path out of undoPath's static buffer at once, because the next undoPath call
// overwrites it. The result is false when the folder path cannot be made or one of the names does
// not fit, and out may then be partly filled.
bool pointFiles(int32_t id, int32_t index, bool undo, PointFiles* out) {
    const char16_t* base = undoPath(id, index, undo);
    return base != nullptr && wideCopy(out->document, kMaxPath, base) &&
           formatWide(out->archive, kMaxPath, u"%sD", base) >= 0 &&
           formatWide(out->ids, kMaxPath, u"%sID", base) >= 0;
}

// Removes whichever of the three files exist; a missing one is skipped, so calling this for a
// point that was not written does no harm. The ring itself is left to the caller.
void deletePointFiles(int32_t id, int32_t index, bool undo) {
    PointFiles files;
    if (!pointFiles(id, index, undo, &files)) {
        return;
    }
    // A writer still at work may not report its failure against a later
    // point's files of the same name.
    joinNoteArchiveWriters();
    for (const char16_t* path : {files.document, files.archive, files.ids}) {
        if (fileExists(path)) {
            deleteFile(path);
        }
    }
}

// Walks the whole ring, not just oldest to next, since entries outside that range can still hold
// arrays from points that were dropped or undone. The pointers are nulled so that the entries can
// be refilled or cleared again. Files on disk are not touched.
void clearHistory(UndoHistory& history) {
    for (UndoRingEntry& entry : history.entries) {
        std::free(entry.selectedNotes);
        entry.selectedNotes = nullptr;
        entry.selectedNoteCount = 0;
        std::free(entry.selectedBars);
        entry.selectedBars = nullptr;
        entry.selectedBarCount = 0;
    }
    history.count = 0;
    history.oldest = 0;
    history.next = 0;
    history.replaceFlag = 0;
}

// Builds the folder name from the id alone and creates nothing; undoPath is what creates folders.
// False when the shared path is unavailable or the name is too long.
bool historyFolder(int32_t id, char16_t* out) {
    char16_t base[kMaxPath];
    return sharedDataPath(base, u"VTUndo") &&
           formatWide(out, kMaxPath, u"%s%s%d", base, u"/VTUndo_", id) >= 0;
}

void reportFileProblem(const char16_t* path) {
    char16_t text[512];
    // The reason is fetched before anything else is called, as it describes the latest file error.
    const char16_t* reason = fileErrorText();
    formatWide(text, 512, u"could not write \"%s\" (%s)", path,
               reason != nullptr && reason[0] != 0 ? reason : u"unknown reason");
    showMessageBox(0, text);
}

// The Zel or cut record of a row and cut index.
float* loopFieldsOf(int32_t row, int32_t cut, float** end) {
    // A cut below 0 selects the Zel's own loop fields. The row must be valid, and the pointers
    // lead into gZelList, so they are good only while the list keeps its place; both callers hold
    // the list lock.
    ZelEntry& entry = gZelList[row];
    if (cut >= 0) {
        *end = &entry.cuts[cut].loopEnd;
        return &entry.cuts[cut].loopStart;
    }
    *end = &entry.loopEnd;
    return &entry.loopStart;
}

const char16_t* documentPathOf(int32_t row) {
    return row >= 0 && row < gZelCount ? gZelList[row].path : nullptr;
}

// A plain begin and end of an edit until the editing area brings its own:
// an undo point, then the document lock.
bool beginEdit(bool withSelection) {
    // The undo point is saved before lockTrackData because saveUndoPoint takes the Zel list lock
    // first and the track data after it; entering it with the track data held would reverse that
    // order. A true result leaves the track data locked and gEditInProgress set, and the caller
    // has to undo both.
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    NoteIndexSet set{};
    const int32_t id = zelIdOfTrack(t);
    const NoteGroupNode* selection = gCurrentSelection;
    // The selected notes are named to the point as pairs of document id and note index. With no
    // selection, no Zel id or no memory for the set, the point is saved with a null set instead.
    if (withSelection && selection != nullptr && id != kNoZelId &&
        initNoteIndexSet(&set, static_cast<int32_t>(selection->noteCount))) {
        for (uint32_t i = 0; i < selection->noteCount; ++i) {
            addToNoteIndexSet(&set, id, selection->noteIndices[i]);
        }
        // The set passes to saveUndoPoint, which frees it, so it is not freed here.
        saveUndoPoint(&set, false, -1, false, false);
    } else {
        saveUndoPoint(nullptr, false, -1, false, false);
    }
    gEditInProgress = true;
    lockTrackData();
    return true;
}

void endEdit() {
    unlockTrackData();
    gEditInProgress = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Histories and their folders
// ---------------------------------------------------------------------------

UndoHistory* newUndoHistory() {
    // Zeroed memory is a valid empty history: null selection arrays, count 0, oldest and next at
    // 0.
    return static_cast<UndoHistory*>(documentCalloc(1, sizeof(UndoHistory)));
}

// Accepts null. The selection arrays in the entries go first, as the ring owns them; the point
// files stay on disk.
void freeUndoHistory(UndoHistory* history) {
    if (history == nullptr) {
        return;
    }
    clearHistory(*history);
    std::free(history);
}

const char16_t* undoPath(int32_t id, int32_t ringIndex, bool undo) {
    // One static buffer serves every call, so a result lasts until the next call and the function
    // must stay on a single thread.
    static char16_t path[kMaxPath];
    char16_t base[kMaxPath];
    char16_t folder[kMaxPath];
    if (!sharedDataPath(base, u"VTUndo") || !historyFolder(id, folder)) {
        return nullptr;
    }
    // The parent is created before the Zel's folder, which could not be made without it. Asking
    // for a path therefore has a side effect: the folders exist afterwards, even when the caller
    // wants to delete.
    if (!fileExists(base)) {
        createFolder(base);
    }
    if (!fileExists(folder)) {
        createFolder(folder);
    }
    char16_t number[5];
    // The index becomes four hex digits, so ring index 18 gives Undo0012 or Redo0012. A negative
    // index is treated as 0.
    undoFileNumber(number, static_cast<uint32_t>(std::max(ringIndex, 0)));
    if (formatWide(path, kMaxPath, undo ? u"%s/Undo%s" : u"%s/Redo%s", folder, number) < 0) {
        return nullptr;
    }
    return path;
}

// A negative track closes the archives of every Zel and cut and deletes the whole VTUndo folder;
// the rings in memory are not changed on that path. A valid track clears its own ring and deletes
// its own folder. Archive writers are joined and archive files closed before the deletion, since a
// file in use may refuse to be deleted or be written again.
void deleteUndoHistory(int32_t track) {
    joinNoteArchiveWriters();
    if (track < 0) {
        for (int32_t r = 0; r < gZelCount; ++r) {
            closeArchiveFilePair(gZelList[r].archiveFiles);
            for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
                closeArchiveFilePair(gZelList[r].cuts[c].archiveFiles);
            }
        }
        char16_t base[kMaxPath];
        char16_t pattern[kMaxPath];
        if (sharedDataPath(base, u"VTUndo") && formatWide(pattern, kMaxPath, u"%s/*", base) >= 0) {
            deleteFolderTree(pattern);
            deleteFolder(base);
        }
        return;
    }
    if (track >= gTrackCount) {
        return;
    }
    UndoHistory* history = undoHistoryOf(track);
    if (history == nullptr) {
        return;
    }
    // The ring is emptied before the id is looked up, so the points in memory are dropped even
    // when there is no id from which to name a folder.
    clearHistory(*history);
    const int32_t id = zelIdOfTrack(track);
    if (id == kNoZelId) {
        return;
    }
    closeNoteArchiveFiles(id);
    char16_t folder[kMaxPath];
    char16_t pattern[kMaxPath];
    if (historyFolder(id, folder) && formatWide(pattern, kMaxPath, u"%s/*", folder) >= 0) {
        deleteFolderTree(pattern);
        deleteFolder(folder);
    }
}

void clearStaleUndoFolders() { deleteUndoHistory(-1); }

void setUndoFreeSpaceSource(bool (*source)(uint64_t* bytes)) { gFreeSpaceSource = source; }

void resetUndoWarning() { gLowSpaceWarned = false; }

// ---------------------------------------------------------------------------
// Saving a point
// ---------------------------------------------------------------------------

bool saveUndoPoint(NoteIndexSet* set, bool redo, int32_t track, bool lazyArchive,
                   bool keepScriptObjects) {
    // A point needs a valid slot, a Zel id and a row in the list: the id names the folder, and the
    // row gives the document path and the loop fields.
    const int32_t t = resolveTrack(track);
    const int32_t id = t >= 0 ? zelIdOfTrack(t) : kNoZelId;
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (t < 0 || id == kNoZelId || row < 0) {
        return false;
    }
    // Runs before this function takes any lock. With keepScriptObjects set, the scripting side is
    // not told about the notes of the set.
    if (set != nullptr && !keepScriptObjects) {
        for (int32_t i = 0; i < set->count; ++i) {
            callInvalidateScriptNoteChildren(set->pairs[i].documentId,
                                             static_cast<int32_t>(set->pairs[i].note));
        }
    }
    UndoHistory* history = undoHistoryOf(t);
    if (history == nullptr) {
        return false;
    }
    // From here on the set is freed whatever happens.
    struct SetRelease {
        NoteIndexSet* set;
        ~SetRelease() { freeNoteIndexSet(set); }
    } release{set};
    UndoHistory& h = *history;
    h.replaceFlag = 0;
    // An empty ring starts again at index 0, so the files of the new first point are numbered from
    // 0000.
    if (h.count == 0) {
        h.oldest = 0;
        h.next = 0;
    }

    // An unsaved document, or one whose file cannot be opened or measured, counts as 500 MiB.
    // Points are then dropped below 600 MiB of free space, and the point is refused below 520 MiB.
    uint64_t documentBytes = kUnknownDocumentBytes;
    if (const char16_t* path = documentPathOf(row); path != nullptr && path[0] != 0 && fileExists(path)) {
        if (FILE* file = openFile(path, kOpenRead, false, 0)) {
            const uint32_t size = fileSize(file);
            // 0xFFFFFFFF is the failure value of fileSize, not a length.
            if (size != 0xFFFFFFFF) {
                documentBytes = size;
            }
            closeFile(file);
        }
    }
    uint64_t free = 0;
    const bool measured = freeSpace(&free);
    const int32_t countBefore = h.count;
    int32_t dropped = 0;
    // A redo point drops nothing. It is saved just before an undo reads its own point, and with a
    // single undo point left, dropping the oldest would delete the very files about to be
    // restored.
    if (!redo && measured) {
        // Drops the oldest points one by one and measures again after each. A 50 MiB document
        // needs 150 MiB free to stop the loop.
        while (h.count > 0 && free < documentBytes + kKeepFreeBytes) {
            deletePointFiles(id, h.oldest, true);
            // The redo file one index further goes too. With oldest at 4, Undo0004 and Redo0005
            // are deleted: redo reads the index after next, and once oldest is 5, next can no
            // longer stand at 4, so Redo0005 could not be reached.
            deletePointFiles(id, ringNext(h.oldest), false);
            h.oldest = ringNext(h.oldest);
            --h.count;
            ++dropped;
            if (h.count == 0) {
                h.oldest = 0;
                h.next = 0;
                break;
            }
            // The count also covers redo points, so it can be above 0 with no undo point left.
            // Going on would drop points ahead of next.
            if (h.oldest == h.next) {
                break;
            }
            freeSpace(&free);
        }
    }
    // Refusing the point also deletes the document's whole history, which gives back the space its
    // older points took. This happens before the list and track locks are taken.
    if (!gLowSpaceWarned && measured && free < documentBytes + kRefuseBelowBytes) {
        showMessageBoxRes(0, kLowSpaceMessageId);
        deleteUndoHistory(t);
        gLowSpaceWarned = true;
        return false;
    }
    // Warns when space forced points out of a short history: 5 points before and 1 dropped gives
    // the message, while 20 before and 1 dropped stays silent.
    if (!gLowSpaceWarned && dropped > 0 && countBefore < kFewPoints) {
        showMessageBoxRes(0, kLowSpaceMessageId);
        gLowSpaceWarned = true;
    }

    // The point's view state and headers go into the list, whose lock comes
    // before the track data.
    const ZelListLock listLock;
    // The old value is kept and put back, so a save made inside a running edit does not end that
    // edit's busy state.
    const bool wasBusy = gEditInProgress.exchange(true);
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->lock();
    }
    // Each return from here on has to go through leave, which unlocks the track data and restores
    // the busy flag. The list lock releases itself at the end of the scope.
    const auto leave = [&](bool result) {
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
        gEditInProgress = wasBusy;
        return result;
    };
    storeZelViewState(keepScriptObjects);

    // Undo and redo points at this index use the same entry, and it may still hold arrays from an
    // earlier lap of the ring, which is why they are freed before being replaced.
    UndoRingEntry& entry = h.entries[h.next];
    // View and selection globals describe the current track only. For another track the entry is
    // marked 0 and its view fields keep old values, which restoreViewState does not read.
    entry.savedWhileCurrent = t == gCurrentTrack ? 1 : 0;
    if (t == gCurrentTrack) {
        std::free(entry.selectedNotes);
        entry.selectedNotes = nullptr;
        entry.selectedNoteCount = 0;
        const NoteGroupNode* selection = gCurrentSelection;
        if (selection != nullptr && selection->noteCount > 0) {
            entry.selectedNotes = allocateArray<uint32_t>(selection->noteCount);
            // Short of memory, the point is still saved, just without its selection; the count
            // stays 0 to match the null pointer. The selected bars below follow the same rule.
            if (entry.selectedNotes != nullptr) {
                std::memcpy(entry.selectedNotes, selection->noteIndices,
                            sizeof(uint32_t) * selection->noteCount);
                entry.selectedNoteCount = static_cast<int32_t>(selection->noteCount);
            }
        }
        std::free(entry.selectedBars);
        entry.selectedBarCount = std::clamp(gSelectedBars.count, 0, kMaxBarsPerTrack);
        entry.selectedBars = entry.selectedBarCount > 0
                                 ? allocateArray<int32_t>(static_cast<size_t>(entry.selectedBarCount))
                                 : nullptr;
        if (entry.selectedBars == nullptr) {
            entry.selectedBarCount = 0;
        } else {
            std::copy(gSelectedBars.bars, gSelectedBars.bars + entry.selectedBarCount,
                      entry.selectedBars);
        }
        // -1 stands for no time range when there is no selection group.
        entry.selectionStart = selection != nullptr ? selection->startTime : -1.0f;
        entry.selectionEnd = selection != nullptr ? selection->endTime : -1.0f;
        std::copy(std::begin(gSelectionFlags), std::end(gSelectionFlags), entry.selectionFlags);
        // Called before the scroll fields are read, so that the entry records the position after
        // this step.
        callStepScrollTransition(true);
        entry.viewZoom = gTimeZoom;
        entry.horizontalScroll = gScrollX;
        entry.verticalScroll[0] = gViewState.verticalScroll[0];
        entry.verticalScroll[1] = gViewState.verticalScroll[1];
        entry.frameCount = trackFrameCount(t);
        entry.recordedLength = gRecordedLength;
        entry.currentTrack = gCurrentTrack;
        entry.viewMode = gViewSettings.viewMode;
        entry.toolMode = gToolMode;
        entry.displayFlags = gViewSettings.displayFlags;
        entry.documentValue = gAnalysisSourceValue;
    }
    // The note set ids and the loop range belong to the document rather than the view, so they are
    // stored for a track that is not current as well.
    entry.noteSetIds[0] = gTracks[t].noteSetIds[0];
    entry.noteSetIds[1] = gTracks[t].noteSetIds[1];
    float* loopEnd = nullptr;
    const float* loopStart = loopFieldsOf(row, cut, &loopEnd);
    entry.loopStart = *loopStart;
    entry.loopEnd = *loopEnd;

    PointFiles files;
    // The ring has not moved yet. A failure from here on leaves next and count alone, and the next
    // point reuses this index and its file names.
    if (!pointFiles(id, h.next, !redo, &files)) {
        return leave(false);
    }
    if (!saveDocumentFile(files.document, row, true, true, true, t, true)) {
        reportFileProblem(files.document);
        return leave(false);
    }
    NoteList& list = gTracks[t].noteLists[0];
    // A lazy point makes every note part of the base snapshot and records its present index, so
    // note 7 gets archiveIndex 7 and can be matched to the snapshot after later edits have moved
    // it. The archived bit is cleared because none of these notes has been written to the new
    // archive.
    if (lazyArchive) {
        for (uint32_t n = 0; n < list.count; ++n) {
            list.notes[n].flags = (list.notes[n].flags | kNoteFlagInUndoBase) & ~kNoteFlagArchived;
            list.notes[n].archiveIndex = static_cast<int32_t>(n);
        }
    }
    if (!openNoteArchive(files.archive, files.ids, id, t, set, lazyArchive)) {
        // A point without its archive could not give the bodies back: refused.
        closeNoteArchiveFiles(id);
        for (const char16_t* path : {files.document, files.archive, files.ids}) {
            if (fileExists(path)) {
                deleteFile(path);
            }
        }
        // Takes the base mark back, or the notes would claim to belong to a snapshot whose files
        // have just been deleted.
        if (lazyArchive) {
            for (uint32_t n = 0; n < list.count; ++n) {
                list.notes[n].flags &= ~kNoteFlagInUndoBase;
            }
        }
        reportFileProblem(files.archive);
        return leave(false);
    }

    // The ring advances last, after all files are in place, so a point that failed halfway is not
    // counted.
    const int32_t oldCount = h.count;
    h.next = ringNext(h.next);
    // When next reaches oldest, the oldest point gives way. One entry thus stays unused, the ring
    // holds at most kUndoRingSize - 1 points, and next equal to oldest can mean that nothing is
    // left to undo.
    if (h.next == h.oldest) {
        h.oldest = ringNext(h.oldest);
    }
    int32_t count = h.next - h.oldest;
    if (count < 0) {
        count += kUndoRingSize;
    }
    // A new undo point counts up to next and so cuts off redo; a redo point keeps the larger
    // count. With oldest 0, next 2 and count 4, an ordinary save gives next 3 and count 3, and
    // Redo0003 is out of reach. A redo save from the same state gives next 3 and count 4, so it
    // stays available.
    h.count = redo ? std::max(count, oldCount) : count;
    return leave(true);
}

// ---------------------------------------------------------------------------
// Restoring a point
// ---------------------------------------------------------------------------

namespace {

// Takes the view and selection of a ring entry back.
void restoreViewState(const UndoRingEntry& entry, bool keepView, bool wasPlaying) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    // The entry holds no view of its own, so the selection is emptied instead: its note and bar
    // numbers may not fit the restored document. This test comes before keepView and applies even
    // when the view is to be kept.
    if (entry.savedWhileCurrent == 0) {
        if (selection != nullptr) {
            clearSelection(false, false, false);
            selection->noteCount = 0;
            selection->startTime = -1.0f;
            selection->endTime = -1.0f;
        }
        gSelectedBars.count = 0;
        std::fill(std::begin(gSelectionFlags), std::end(gSelectionFlags), uint8_t{0});
        return;
    }
    if (keepView) {
        return;
    }
    // While sound was playing, zoom and scroll stay put, so an undo does not make the view jump
    // under the playback.
    if (!wasPlaying) {
        gTimeZoom = entry.viewZoom;
        storeZelZoom(-1, -1, entry.viewZoom);
        callStepScrollTransition(true);
        // The restored document may be shorter than the view expects, so saved scroll positions
        // are cut to the present limits.
        gScrollX =
            std::min(entry.horizontalScroll, static_cast<float>(gScrollXMax));
        for (int32_t i = 0; i < 2; ++i) {
            gViewState.verticalScroll[i] =
                std::min(entry.verticalScroll[i], gViewState.verticalScrollLimit[i]);
        }
    }
    if (selection != nullptr) {
        // Clearing first takes the old selection off its notes. The count is then rebuilt from 0;
        // if the index array cannot grow, the selection stays empty.
        clearSelection(false, false, false);
        selection->noteCount = 0;
        const auto wanted = static_cast<uint32_t>(std::max(entry.selectedNoteCount, 0));
        if (wanted > 0 && (wanted <= selection->noteCapacity ||
                           growNoteGroup(selection, wanted + kSelectionSpare))) {
            const uint32_t notes = t >= 0 ? gTracks[t].noteLists[0].count : 0;
            for (uint32_t i = 0; i < wanted; ++i) {
                const uint32_t note = entry.selectedNotes[i];
                // Indices outside the restored list are skipped: with 10 notes, saved indices 3
                // and 12 select note 3 alone. The flag on the record and the index in the group
                // are set together, as both describe the selection.
                if (note < notes) {
                    selection->noteIndices[selection->noteCount++] = note;
                    gTracks[t].noteLists[0].notes[note].flags |= kNoteFlagSelected;
                }
            }
        }
        selection->startTime = entry.selectionStart;
        selection->endTime = entry.selectionEnd;
        gSelectionChanged = true;
    }
    gSelectedBars.count = entry.selectedBars != nullptr
                              ? std::clamp(entry.selectedBarCount, 0, kMaxBarsPerTrack)
                              : 0;
    if (gSelectedBars.count > 0) {
        std::copy(entry.selectedBars, entry.selectedBars + gSelectedBars.count, gSelectedBars.bars);
    }
    gSelectionFlags[0] = entry.selectionFlags[0];
    gSelectionFlags[1] = entry.selectionFlags[1];
    gSelectionFlags[3] = entry.selectionFlags[3];
    if (validTrack(entry.currentTrack) >= 0) {
        gTracks[entry.currentTrack].frameCount = entry.frameCount;
    }
    gRecordedLength = entry.recordedLength;
    gViewSettings.viewMode = entry.viewMode;
    gViewSettings.displayFlags = entry.displayFlags;
    gAnalysisSourceValue = entry.documentValue;
}

// Tells the scripting objects which bars moved.
void tellScriptsOfBarChanges(int32_t id, int32_t t, const std::vector<float>& oldEnds,
                             float oldFirstStart) {
    const TrackRecord& track = gTracks[t];
    const auto oldCount = static_cast<int32_t>(oldEnds.size());
    const int32_t newCount = track.barCount;
    // Finds the first bar whose end moved by at least the tolerance. With old ends 2, 4, 6, 8 and
    // new ends 2, 4, 5, the result is 2. A moved start of bar 0 gives 0, because it shifts the
    // whole grid; so does finding no difference in the bars both sides have.
    int32_t b = 0;
    if (std::fabs(track.firstBarStart - oldFirstStart) < kTolerantFloatTolerance) {
        const int32_t common = std::min(oldCount, newCount);
        b = common;
        for (int32_t i = 0; i < common; ++i) {
            if (std::fabs(track.barEnds[i] - oldEnds[static_cast<size_t>(i)]) >=
                kTolerantFloatTolerance) {
                b = i;
                break;
            }
        }
        if (b == common) {
            b = 0;
        }
    }
    // The change is told as a removal followed by an insertion from bar b. For b = 2, 4 old bars
    // and 6 new ones, the calls shift by -2 and then by +4.
    if (oldCount > b) {
        callShiftScriptBarNumbers(id, b, b - oldCount);
    }
    if (newCount > b) {
        callShiftScriptBarNumbers(id, b, newCount - b);
    }
}

// A spare slot to read a point into, so that a failed read leaves the
// document alone. -1 when none can be made.
int32_t makeScratchSlot() {
    // The slot is set up in place, not inserted, so no other slot shifts and the caller's track
    // number stays valid. Work files are kept.
    const int32_t position = firstSlotWithoutDocument();
    TrackDataLock lock;
    return TLAddTrack(position, 1, false, true, false, false, false);
}

void releaseScratchSlot(int32_t slot) {
    // Accepts -1, so the failure path of a restore can call it without knowing whether a slot was
    // made.
    if (validTrack(slot) < 0) {
        return;
    }
    TrackDataLock lock;
    NoteList& list = gTracks[slot].noteLists[0];
    for (uint32_t n = 0; n < list.count; ++n) {
        NoteRecord& note = list.notes[n];
        // While a point is being read, undoLink holds a note's effect list and undoValue1 its
        // length. A list no body has taken over is freed here, before the slot and its records go.
        if (note.undoLink != nullptr) {
            auto* effects = static_cast<EffectInstance*>(note.undoLink);
            uint16_t count = note.undoValue1;
            uint16_t capacity = note.undoValue1;
            freeEffectInstanceList(&effects, nullptr, &count, &capacity);
            note.undoLink = nullptr;
        }
    }
    // The gap is left open; closing it would move later slots down, and the document's own slot
    // could be among them.
    TLRemoveTrack(static_cast<uint32_t>(slot), false);
}

// Exchanges the document contents of two slots; each keeps its identity.
void exchangeDocuments(int32_t a, int32_t b) {
    // The record with its bar, scale and layer arrays is too large to put lightly on the stack. A
    // byte copy is valid because the type is trivially copyable, and ownership of everything the
    // pointers lead to moves along with it.
    auto held = std::make_unique<TrackRecord>();
    std::memcpy(static_cast<void*>(held.get()), &gTracks[a], sizeof(TrackRecord));
    std::memcpy(static_cast<void*>(&gTracks[a]), &gTracks[b], sizeof(TrackRecord));
    std::memcpy(static_cast<void*>(&gTracks[b]), held.get(), sizeof(TrackRecord));
    // These fields are swapped a second time and so return to the slot they came from. The
    // catalogue pointer and its size must go together, and the track flags after a restore are the
    // slot's own, not those read from the point.
    std::swap(gTracks[a].sideFileSlot, gTracks[b].sideFileSlot);
    std::swap(gTracks[a].trackFlags, gTracks[b].trackFlags);
    std::swap(gTracks[a].catalogueBlock, gTracks[b].catalogueBlock);
    std::swap(gTracks[a].catalogueBlockSize, gTracks[b].catalogueBlockSize);
    std::swap(gTracks[a].slotKey, gTracks[b].slotKey);
}

}  // namespace

bool restoreUndoPoint(bool fromUndo, bool keepView) {
    const int32_t t = resolveTrack(-1);
    const int32_t id = t >= 0 ? zelIdOfTrack(t) : kNoZelId;
    UndoHistory* history = t >= 0 ? undoHistoryOf(t) : nullptr;
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (id == kNoZelId || history == nullptr || row < 0) {
        return false;
    }
    // The caller has already moved next to the point to read; this function does not change it.
    const int32_t index = history->next;
    // Read before playback is stopped below, so a restore that stops it still counts as playing
    // and leaves zoom and scroll alone.
    const bool wasPlaying = callIsPlaying();
    if (callGroupPlaybackOn()) {
        callStopPlayback();
    }
    lockDisplayMutex(kWaitForever);
    // The restored tempo and duration go into the list, whose lock comes
    // after the display mutex and before the track data.
    if (gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
    callResetEditInteraction(false);
    const bool wasBusy = gEditInProgress.exchange(true);
    // The render lock too: playback goes on through an undo, and its thread
    // reads the notes and bodies that the restore exchanges and frees.
    lockTrackData();
    // Releases the track data and the busy flag only. The list and display mutexes are unlocked
    // separately, in the reverse of the order they were taken.
    const auto unlockAll = [&]() {
        unlockTrackData();
        gEditInProgress = wasBusy;
    };
    // What a lazy point still holds open is complete now.
    closeNoteArchiveFiles(id);

    PointFiles files;
    std::vector<ArchivedNote> archived;
    // No slot is made if the paths cannot be built, and each later step runs only if the one
    // before succeeded. Up to the exchange, the document itself has not been touched.
    const int32_t scratch = pointFiles(id, index, fromUndo, &files) ? makeScratchSlot() : -1;
    bool read = scratch >= 0 && fileExists(files.document);
    if (read) {
        read = openDocumentFile(files.document, row, true, true, true, false, -1, scratch, false,
                                false, false, true) >= 0;
        // Set back whatever the opening did to it, as the rest of the restore and its callees work
        // on the current track.
        gCurrentTrack = t;
    }
    read = read && parseNoteArchive(files.archive, &archived);
    if (!read) {
        // The point could not be read whole: the document stays as it was.
        freeArchivedNotes(&archived);
        releaseScratchSlot(scratch);
        gCurrentTrack = t;
        unlockAll();
        if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
        unlockDisplayMutex();
        // The message waits until all locks are released, so display and playback do not stand
        // still behind an open box.
        char16_t text[512];
        formatWide(text, 512, u"could not read \"%s\" (%s)", files.document,
                   u"the undo point is damaged or missing");
        showMessageBox(0, text);
        return false;
    }

    // The bodies in memory, by the index of their notes before the restore.
    NoteList& oldList = gTracks[t].noteLists[0];
    // Kept as a copy because oldList refers to the slot, and after the exchange that slot holds
    // the restored list with a different count.
    const uint32_t oldCount = oldList.count;
    std::vector<NoteRemapEntry> map(oldCount);
    std::vector<NoteBody*> bodies(oldCount, nullptr);
    // Takes the bodies away from the old notes. The old records end up in the scratch slot and are
    // released with it, and a body still attached there would be freed while a restored note uses
    // it. INT_MAX in the map marks a note without a body.
    for (uint32_t k = 0; k < oldCount; ++k) {
        NoteBody* body = oldList.notes[k].body;
        bodies[k] = body;
        map[k] = NoteRemapEntry{k, body != nullptr ? static_cast<uint32_t>(body->bodyId)
                                                   : static_cast<uint32_t>(INT_MAX), 0};
        oldList.notes[k].body = nullptr;
    }
    // Copied now because the old bars go to the scratch slot, which is released before the scripts
    // are told.
    const std::vector<float> oldBarEnds(gTracks[t].barEnds, gTracks[t].barEnds + gTracks[t].barCount);
    const float oldFirstStart = gTracks[t].firstBarStart;

    exchangeDocuments(t, scratch);
    TrackRecord& track = gTracks[t];
    const uint8_t savedFlags = track.trackFlags;
    if ((savedFlags & kTrackFlagKeepInstrument) == 0) {
        wideCopy(gDefaultInstrumentName, kMaxInstrumentName, track.instrumentName);
    }

    // Each note takes the body with its stored id; the search starts after
    // the body matched last, so an unchanged order links in one pass.
    NoteList& list = track.noteLists[0];
    std::vector<uint8_t> taken(oldCount, 0);
    uint32_t cursor = 0;
    for (uint32_t n = 0; n < list.count; ++n) {
        NoteRecord& note = list.notes[n];
        note.body = nullptr;
        const int32_t wanted = note.undoBodyId;
        // -1 means the note had no sound data when the point was saved, so it stays without a
        // body.
        if (wanted == -1) {
            continue;
        }
        for (uint32_t step = 0; step < oldCount; ++step) {
            const uint32_t k = (cursor + step) % oldCount;
            // Each body is given out once, which keeps a single owner per body. With old ids 11,
            // 12, 13 and restored notes wanting 11 and 13, note 0 takes entry 0, note 1 passes
            // entry 1 and takes entry 2, and 12 is left over. An empty old list skips the loop, so
            // the modulo is not reached with 0.
            if (taken[k] == 0 && bodies[k] != nullptr && bodies[k]->bodyId == wanted) {
                taken[k] = 1;
                note.body = bodies[k];
                map[k].newIndex = n;
                cursor = k + 1;
                break;
            }
        }
    }
    // A body no restored note asked for belongs to a note the point does not have, or that had
    // another body then. Its map entry becomes INT_MAX, meaning the old note has no new index, and
    // the body is deleted.
    for (uint32_t k = 0; k < oldCount; ++k) {
        if (taken[k] == 0) {
            map[k].newIndex = static_cast<uint32_t>(INT_MAX);
            if (bodies[k] != nullptr) {
                deleteNoteBody(bodies[k]);
            }
        }
    }
    // The scratch slot now holds the old document without its bodies. The archive is applied after
    // the linking because it is handed the map with the new indices filled in.
    releaseScratchSlot(scratch);
    applyArchivedNotes(&archived, map.data(), static_cast<int32_t>(oldCount));

    for (uint32_t n = 0; n < list.count; ++n) {
        NoteRecord& note = list.notes[n];
        auto* effects = static_cast<EffectInstance*>(note.undoLink);
        uint16_t count = note.undoValue1;
        // The link is cleared as soon as the list is picked up. From here the list goes to the
        // body or is freed, and a pointer left in the note could lead to a second free.
        note.undoLink = nullptr;
        if (note.body == nullptr) {
            uint16_t capacity = count;
            freeEffectInstanceList(&effects, nullptr, &count, &capacity);
            continue;
        }
        NoteBody& body = *note.body;
        // A body shared with the edited document still carries the effects of after the edit; they
        // are freed and replaced by the list saved with the point. Capacity is set to the count
        // because the list has no spare room.
        freeEffectInstanceList(&body.effects, nullptr, &body.effectCount, &body.effectCapacity);
        body.effects = effects;
        body.effectCount = effects != nullptr ? count : 0;
        body.effectCapacity = body.effectCount;
        // The layer type also comes from the point, in slot 0, and the other slots are emptied.
        // The cast turns a stored -1 into 0xFFFF, which is kNoLayerType.
        body.layerTypeSlots[0] = LayerTypeSlot{static_cast<uint16_t>(note.undoValue2), 5, 0, 1.0f};
        for (int32_t s = 1; s < kLayerTypeSlotCount; ++s) {
            body.layerTypeSlots[s] = LayerTypeSlot{kNoLayerType, 0, 0, 0.0f};
        }
    }

    if (gDocumentScriptingHooks.remapScriptNotesAfterUndo != nullptr) {
        gDocumentScriptingHooks.remapScriptNotesAfterUndo(id, map.data(), static_cast<int32_t>(oldCount));
    } else {
        // Without the full hook, the scripts get a plain table from old to new index, with INT_MAX
        // for notes that are gone.
        std::vector<int32_t> table(oldCount);
        for (uint32_t k = 0; k < oldCount; ++k) {
            table[k] = static_cast<int32_t>(map[k].newIndex);
        }
        callRemapScriptNoteIndexes(id, table.data(), static_cast<int32_t>(oldCount));
    }
    tellScriptsOfBarChanges(id, t, oldBarEnds, oldFirstStart);
    // Groups are renumbered before the saved selection is written, because the indices in the ring
    // entry already count in the restored list and must not be mapped again.
    remapZelGroupNotes(map.data(), oldCount, id);

    const UndoRingEntry& entry = history->entries[index];
    restoreViewState(entry, keepView, wasPlaying);
    track.noteSetIds[0] = entry.noteSetIds[0];
    track.noteSetIds[1] = entry.noteSetIds[1];
    float* loopEnd = nullptr;
    float* loopStart = loopFieldsOf(row, cut, &loopEnd);
    *loopStart = entry.loopStart;
    *loopEnd = entry.loopEnd;

    storeZelTempoAndDuration();
    markAudioGroupsDirty(t);
    history->replaceFlag = 0;
    updateAudibleLayerState();
    // Read after restoreViewState, which may have changed it. Mode 2 falls back to 1 for a track
    // whose time base was set up while a link mode was on.
    const int32_t mode = gViewSettings.viewMode;
    callSetViewMode(mode == 2 && (track.trackFlags & kTrackFlagLinkWithoutFrames) != 0 ? 1 : mode);
    gViewSettings.displayFlags = kRestoredDisplayFlags;
    if (!callIsPlaybackActive()) {
        callPauseAtCurrentPosition();
    }
    callSetPointerShape();
    unlockAll();

    // The note array was exchanged, so a record pointer taken before the restore is stale. With
    // exactly one note selected, the transfer source is set to the record now in the list.
    const NoteGroupNode* selection = gCurrentSelection;
    if (callTransferHasSource() && selection != nullptr && selection->noteCount == 1 &&
        selection->noteIndices[0] < list.count) {
        callZelSetTransferSourceNote(&list.notes[selection->noteIndices[0]]);
    }
    markTrackZelModified(t, true);
    callRequestInstrumentsPanelRebuild();
    callUpdateSidePanels();
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
    unlockDisplayMutex();
    // The remaining refreshes run after all locks are released.
    callCheckFreeLayerTypeSlot();
    callRecreateBackgroundTexture();
    // A restored body keeps its id, which keys its drawing: drop the drawings
    // of the changed notes, or the view shows them as they were before the undo.
    callClearCachedBitmaps();
    callRefreshWindow();
    callUpdateHoverReadout();
    return true;
}

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------

bool noEditInProgress() {
    return !callEditorInteractionActive() && !callItemDragActive() && !callScriptEditOpen();
}

bool canUndo() {
    const UndoHistory* history = undoHistoryOf(-1);
    // A count above 0 is not enough, since it includes redo points; next must also be ahead of
    // oldest.
    return history != nullptr && history->count > 0 && history->oldest != history->next &&
           noEditInProgress();
}

namespace {
// The distance d from oldest to next is taken modulo the ring size, so it stays right across the
// wrap: oldest two before the end and next at 1 gives 3. A redo needs a point beyond next. With
// count 4, next 2 steps past oldest has one (3 < 4), and 3 steps past has none (4 < 4 fails).
bool redoPointExists(const UndoHistory& h) {
    const int32_t d = ((h.next - h.oldest) % kUndoRingSize + kUndoRingSize) % kUndoRingSize;
    return h.count != 0 && d + 1 < h.count && ringNext(h.next) != h.oldest;
}
}  // namespace

bool canRedo() {
    const UndoHistory* history = undoHistoryOf(-1);
    return history != nullptr && redoPointExists(*history) && noEditInProgress();
}

// Saves the present state as a redo point, then restores the point before it. With next at 3, the
// redo goes to index 3 and next becomes 4; two steps back give 2, and Undo0002 is read. After
// that, redo finds Redo0003 at next + 1.
void undoLastEdit(bool keepView) {
    if (!canUndo()) {
        messageBeep();
        return;
    }
    const int32_t t = resolveTrack(-1);
    UndoHistory& h = *undoHistoryOf(t);
    const int32_t startNext = h.next;
    const int32_t startCount = h.count;
    NoteIndexSet set{};
    // An empty document still gets a set with room for one entry.
    const int32_t notes = static_cast<int32_t>(gTracks[t].noteLists[0].count);
    bool redoSaved = false;
    if (initNoteIndexSet(&set, std::max(notes, 1)) && collectChangedNotes(&set)) {
        redoSaved = saveUndoPoint(&set, true, -1, false, false);
    } else {
        // Without a set no redo point is written, and the undo goes ahead with a single step back.
        // The set is freed here because saveUndoPoint did not receive it.
        freeNoteIndexSet(&set);
    }
    if (redoSaved) {
        h.next = ringPrevious(h.next);
    }
    h.next = ringPrevious(h.next);
    if (!restoreUndoPoint(true, keepView)) {
        // The point was not restored, so next and count return to their values from before the
        // redo point was saved.
        h.next = startNext;
        h.count = startCount;
        return;
    }
    // For a Zel held by a running script, next moves forward again. In the example it returns to
    // 3, so a further undo reads Undo0002 once more instead of going back to Undo0001.
    if (zelHeldByRunningScript(-1)) {
        h.next = ringNext(h.next);
    }
    callDispatchUndoToScripts();
}

void redoLastEdit() {
    UndoHistory* history = undoHistoryOf(-1);
    if (history == nullptr || !redoPointExists(*history) || !noEditInProgress()) {
        messageBeep();
        return;
    }
    // Redo saves nothing itself. It steps onto the redo point and leaves next there, so the
    // following undo writes its redo point at that same index. A failed restore steps back.
    history->next = ringNext(history->next);
    if (!restoreUndoPoint(false, false)) {
        history->next = ringPrevious(history->next);
        return;
    }
    callDispatchUndoToScripts();
}

// ---------------------------------------------------------------------------
// Companions of the edit commands
// ---------------------------------------------------------------------------

void resetEditInteraction(bool keepHover) { callResetEditInteraction(keepHover); }

void groupSelectionAsAudio(bool) {
    NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || t < 0) {
        return;
    }
    const uint16_t flags = gGroupedAudioMode != 0
                               ? static_cast<uint16_t>(kAudioGroupFlagBoxed | kAudioGroupFlagHidden)
                               : kAudioGroupFlagBoxed;
    // With no notes selected, a time range alone can be grouped, provided its start and end
    // differ. The undo point then names no notes.
    if (selection->noteCount == 0) {
        if (selection->startTime != selection->endTime && beginEdit(false)) {
            groupNotes(selection, flags, 0);
            endEdit();
            refreshAudioGroups(t, true);
        }
        return;
    }
    if (!beginEdit(true)) {
        return;
    }
    groupNotes(selection, flags, 0);
    // The track data is unlocked before the refreshes, as in the branch above, but the busy flag
    // stays set until they are done, which is why endEdit is not used here.
    unlockTrackData();
    refreshAudioGroups(t, true);
    callRefreshSelectedNoteRenders();
    callRefreshHarmonicEditor();
    callRefreshWindow();
    endProgress();
    gEditInProgress = false;
    callMarkDocumentModified(false, -1);
    callSetPointerShape();
}

void selectNotesInTimeRange(float start, float end, bool add) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const bool unpitchedTool = gToolMode == 64;
    // The notes found go into a temporary group with its own key. It stays intact when the
    // selection is cleared below, and it is deleted at the end.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(t), start, end, false, false,
                                            UINT32_MAX, unpitchedTool, false, false);
    NoteGroupNode* group = findNoteGroup(key);
    if (group == nullptr) {
        return;
    }
    if (!add) {
        clearSelection(false, false, false);
    }
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        selectNote(group->noteIndices[i], nullptr, nullptr, false, false, false, false, false);
    }
    // A fresh selection made with the unpitched tool also takes the visible frequency range, with
    // the top cut to 20000 Hz: a view up to 24000 Hz selects up to 20000. Adding to a selection
    // leaves its range alone.
    if (!add && unpitchedTool && gCurrentSelection != nullptr) {
        float low = 0.0f;
        float high = 0.0f;
        callUnpitchedViewRange(&low, &high);
        gCurrentSelection->lowFrequency = low;
        gCurrentSelection->highFrequency = std::min(high, 20000.0f);
    }
    deleteNoteGroup(key);
}

// Returns true on each path, so the result does not tell whether a copy was made;
// gScratchBodies[0] does. A note without a body leaves the earlier scratch body in place, while a
// failed copy leaves the scratch empty, because the old body is deleted first.
bool copyNoteBodiesToScratch(const NoteRecord* note) {
    if (note == nullptr || note->body == nullptr) {
        return true;
    }
    const int32_t t = resolveTrack(-1);
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    // Converts the note's start to whole frames. The half millisecond keeps rounding from losing a
    // frame: 0.29 s as a float lies slightly below 0.29, and with a 0.01 s period the division
    // would truncate to 28 instead of 29. A missing track or a zero period gives offset 0.
    const int32_t offset =
        period != 0.0 ? static_cast<int32_t>((note->effectiveStart + 0.0005) / period) : 0;
    if (gScratchBodies[0] != nullptr) {
        deleteNoteBody(gScratchBodies[0]);
        gScratchBodies[0] = nullptr;
    }
    NoteBody* copy = nullptr;
    if (duplicateNoteBody(note->body, &copy, false, false, true, 0, nullptr, false, -1.0f, -1.0f,
                          true)) {
        // Both ends move by the same offset, so the copy keeps its length.
        copy->firstFrame += offset;
        copy->endFrame += offset;
        gScratchBodies[0] = copy;
    }
    return true;
}
