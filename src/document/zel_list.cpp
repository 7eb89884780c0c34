// The list of Zels: the entry records and the list globals, run-unique ids,
// creating, adding, moving and removing entries, the modified flags and the
// header values the document reader and writer report.
// Owns gZelList, gZelCount, the current, previous and loop-target rows,
// gNextZelId, gEffectSwitches and gOpenEffectZelId. Changes happen under
// gZelListMutex on the main thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/status_file.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

// Keeps the list as one contiguous array of ZelEntry records, reallocated whenever its length
// changes. A new entry goes through fixed steps: the count is raised, resizeZelList fits the
// array, initZelEntry fills the last row, moveZel may place it elsewhere, and then path, name and
// slot are filled in. Entries move as raw bytes together with the histories, cuts and archive
// files they own, so pointers and references into the array go stale on a resize, a move or a
// removal. Row numbers shift too, and the globals that hold rows are renumbered in moveZel and
// removeZel; the id is what stays with an entry.
ZelEntry* gZelList = nullptr;
int32_t gZelCount = 0;
// -1 while no Zel is current. The atomic protects the number alone: using it as an index still
// needs the list lock, because moves and removals renumber rows.
std::atomic<int32_t> gCurrentZelRow{-1};
int32_t gPreviousZelRow = -1;
int32_t gPreviousZelCut = 0;
int32_t gLoopTargetZelRow = -1;
int32_t gLoopTargetZelCut = -1;
int32_t gNextZelId = 1;
EffectSwitch gEffectSwitches[kEffectSwitchCount];
int32_t gOpenEffectZelId = kNoZelId;

namespace {

// Zoom of a new entry; pixels = seconds x zoom x 32.
constexpr float kNewZelZoom = 4.0f;
// Wave format of a blank document: 44.1 kHz, stereo, 16 bits.
constexpr WaveFormatRecord kBlankWaveFormat{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
// The default switch table: every value 1, every switch on but entry 6.
constexpr int32_t kSwitchOffByDefault = 6;

// A row index that follows an entry when the entry at `from` moves to `to`.
int32_t rowAfterMove(int32_t index, int32_t from, int32_t to) {
    // Moving row 1 to 3 turns index 1 into 3, 2 into 1 and 3 into 2, while 0 and 4 stay. An index
    // of -1 (no row) passes through unchanged.
    if (index == from) {
        return to;
    }
    if (from < to && index > from && index <= to) {
        return index - 1;
    }
    // The opposite direction: moving row 3 to 1 pushes 1 to 2 and 2 to 3.
    if (to < from && index >= to && index < from) {
        return index + 1;
    }
    return index;
}

// A row index after the entry at `row` is removed: -1 when it was that row.
int32_t rowAfterRemoval(int32_t index, int32_t row) {
    // Removing row 2 turns index 2 into -1 and 3 into 2 and leaves 1 alone; -1 stays -1 because a
    // removed row is never negative.
    if (index == row) {
        return -1;
    }
    return index > row ? index - 1 : index;
}

// Whether `file` lies directly in `folder` (both exact, folder ends in '/')
// and names a file there without climbing out of it.
bool liesInFolder(const char16_t* file, const char16_t* folder) {
    // An empty folder would match any file as a prefix, so it is refused first.
    const size_t folderLength = wideLength(folder);
    if (folderLength == 0 || compareN(file, folder, folderLength) != 0) {
        return false;
    }
    const char16_t* rest = file + folderLength;
    // With folder "/z/", "/z/clip.avi" leaves "clip.avi" and passes; "/z/sub/clip.avi" and
    // "/z/../clip.avi" leave a '/' in the rest and fail.
    return rest[0] != 0 && std::u16string_view(rest).find(u'/') == std::u16string_view::npos &&
           std::u16string_view(rest) != u".." && std::u16string_view(rest) != u".";
}

// Forgets the document groups of a Zel or of each cut, and tells the scripting
// side that they are gone.
void forgetUnloadedDocuments(int32_t row, int32_t cutIndex) {
    // A cutIndex of -1 names the Zel itself. Both calls take row numbers, so they must run while
    // the row still holds this entry.
    callRemoveScriptZelEntry(row, cutIndex);
    freeZelGroups(row, cutIndex);
}

// Releases the document of a loaded cut; an unloaded cut is left as it is. The groups, the put-off
// removal and the undo history go first because they are found through the cut or its slot, and
// the slot itself goes last. Setting it to -1 makes a second call do nothing. The cut record, its
// archive files and its undoHistory pointer remain for the caller to free.
void releaseCutSlot(ZelCutEntry& cut, int32_t row, int32_t cutIndex) {
    if (cut.slot >= 0) {
        deleteZelCutSelectionGroup(row, cutIndex);
        deleteZelCutRangeGroup(row, cutIndex);
        // A removal put off during playback would otherwise still name this slot number after the
        // slot has been freed for reuse by another document.
        if (callDeferredRemovalSlot() == cut.slot) {
            callClearDeferredRemoval();
        }
        deleteUndoHistory(cut.slot);
        {
            TrackDataLock lock;
            callRemoveDocumentSlot(cut.slot);
        }
        cut.slot = -1;
    }
}

}  // namespace

int32_t takeNextZelId() {
    // The test comes before an id is handed out, so kNoZelId is not given to an entry and can
    // stand for no Zel. Ids start at 1.
    if (gNextZelId <= 0 || gNextZelId == kNoZelId) {
        gNextZelId = 1;
    }
    return gNextZelId++;
}

// ---------------------------------------------------------------------------
// Entries and the array
// ---------------------------------------------------------------------------

void initZelEntry(int32_t row) {
    // The row must already be counted, so callers raise gZelCount and resize the array before they
    // come here.
    if (row < 0 || row >= gZelCount) {
        return;
    }
    ZelEntry& entry = gZelList[row];
    // Overwrites the record without freeing what its pointers may refer to, so the row must not
    // own anything yet.
    std::memset(static_cast<void*>(&entry), 0, sizeof(ZelEntry));
    // Zero is a valid slot, so the zeroed field would claim the document in slot 0; -1 means not
    // loaded.
    entry.slot = -1;
    entry.state = kZelStateDone;
    entry.id = takeNextZelId();
    entry.loopStart = -1.0f;
    entry.loopEnd = -1.0f;
    entry.zoom = kNewZelZoom;
    // The entry gets its own copy: later changes to gEffectSwitches do not reach entries that
    // already exist.
    std::copy(std::begin(gEffectSwitches), std::end(gEffectSwitches), entry.effectSwitches);
    entry.scriptBarMark = -1;
    entry.listByte = 1;
    // A new entry has no name yet, so it is no sound palette.
    entry.undoHistory = newUndoHistory();
}

// Fits the array to gZelCount, which the caller has changed beforehand. On false the old block is
// still in gZelList, so a caller that raised the count must lower it again. On true the block may
// have moved, and references taken earlier must be fetched anew. A count of zero goes through
// freeZelList, which also resets the current document.
bool resizeZelList() {
    if (gZelCount <= 0) {
        freeZelList();
        return true;
    }
    auto* grown = static_cast<ZelEntry*>(
        documentRealloc(gZelList, sizeof(ZelEntry) * static_cast<size_t>(gZelCount)));
    if (grown == nullptr) {
        return false;
    }
    gZelList = grown;
    return true;
}

// Frees what the entries own and then the array, and puts the row globals back to no row. The
// documents in the track slots are not released here; removeZel does that for single entries.
void freeZelList() {
    for (int32_t row = 0; row < gZelCount; ++row) {
        ZelEntry& entry = gZelList[row];
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            // The archive files and the history belong to the cut record, so they are dealt with
            // before the cuts array holding them is freed.
            closeArchiveFilePair(entry.cuts[c].archiveFiles);
            freeUndoHistory(entry.cuts[c].undoHistory);
        }
        std::free(entry.cuts);
        closeArchiveFilePair(entry.archiveFiles);
        freeUndoHistory(entry.undoHistory);
    }
    std::free(gZelList);
    gZelList = nullptr;
    gZelCount = 0;
    gCurrentZelRow = -1;
    gPreviousZelRow = -1;
    gPreviousZelCut = 0;
    // The program mutexes are let go before waiting for the display mutex, so this thread does not
    // hold them while another thread that has the display wants one. The list is already empty at
    // this point: a thread that gets in between finds a count of 0, not freed rows.
    releaseProgramMutexes();
    // The display mutex may not exist, in which case the fields are written without it.
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    gCurrentTrack = -1;
    gViewState.otherCurrentTracks[0] = -1;
    gViewState.otherCurrentTracks[1] = -1;
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    retakeProgramMutexes();
    gLoopTargetZelRow = -1;
    gLoopTargetZelCut = -1;
}

// Makes a one-bar document without a name in the first slot that has none, and returns the slot,
// or -1 when TLAddTrack fails. No entry refers to it yet: the caller must store the slot in one or
// release it.
int32_t addBlankTrack() {
    const int32_t position = firstSlotWithoutDocument();
    int32_t slot;
    {
        TrackDataLock lock;
        slot = TLAddTrack(position, 1, false, false, false, false, false);
        if (slot < 0) {
            return -1;
        }
        TrackRecord& track = gTracks[slot];
        // The fields of the format agree with each other: 2 channels of 16 bits make 4 bytes a
        // frame, and 44100 frames of 4 bytes make 176400 bytes a second.
        track.waveFormat = kBlankWaveFormat;
        float frameSeconds = 0.0f;
        defaultFrameSeconds(0, &frameSeconds, 0);
        // A program-wide value, so making a blank document changes it for other code as well.
        gFrameSeconds = frameSeconds;
        setAnalysisFrequencyRange(slot, false);
        setupTrackTimeBase(slot, false, -1);
        track.timeSigNumerator = gDefaultTimeSignature[0];
        track.timeSigDenominator = gDefaultTimeSignature[1];
        setBarCount(static_cast<uint32_t>(slot), 1, 0.0f);
        // The flag is written either way, so the result does not depend on what the track's flags
        // held before.
        if (gAutoPitchToScale) {
            track.trackFlags |= kTrackFlagAutoPitchToScale;
        } else {
            track.trackFlags &= static_cast<uint8_t>(~kTrackFlagAutoPitchToScale);
        }
    }
    resetLayerLevels(slot);
    return slot;
}

// ---------------------------------------------------------------------------
// Creating and adding
// ---------------------------------------------------------------------------

int32_t createZel(const char16_t* path, bool activate, bool quiet, bool saveNow) {
    // Returns the row of the new Zel, or -1 when the program is busy, there is no room or memory,
    // or a quiet call names a file that exists. Practice is stopped even when the busy check then
    // refuses.
    callStopPracticeSession();
    if (callRefuseWhileBusy(-1)) {
        return -1;
    }
    // Held to the end of the function. moveZel takes the same lock again below, so the lock must
    // allow nesting on one thread.
    ZelListLock lock;
    if (!makeRoomForZel(nullptr, -1)) {
        return -1;
    }
    const bool hasPath = path != nullptr && path[0] != 0;
    const bool hasDrive = hasPath && pathHasDrive(path);
    char16_t fileName[kMaxPath];
    if (hasPath) {
        // A sound palette name is passed on whole, without splitting off an extension;
        // uniqueZelFileName handles its marks.
        if (isSoundPaletteName(path)) {
            wideCopy(fileName, kMaxPath, path);
        } else {
            SplitPath parts;
            splitPath(path, &parts);
            wideCopy(fileName, kMaxPath, parts.folder);
            wideAppend(fileName, kMaxPath, parts.name);
            // Without a drive the extension is forced: "song.mid" becomes "song.zel". With a drive
            // the given extension is kept.
            if (!hasDrive && !extensionIs(parts.extension, u".zel")) {
                wideAppend(fileName, kMaxPath, u".zel");
            } else {
                wideAppend(fileName, kMaxPath, parts.extension);
            }
        }
        if (quiet && hasDrive && fileExists(path)) {
            return -1;   // an existing document is never overwritten this way
        }
    } else {
        // uniqueZelFileName gives a complete path such as one ending in "Zel 3.zel"; the title
        // alone is kept here, and the path is built again further down.
        SplitPath parts;
        splitPath(uniqueZelFileName(nullptr), &parts);
        wideCopy(fileName, kMaxPath, parts.name);
    }

    // The document is made before the list grows, so a failure here leaves the list untouched.
    const int32_t slot = addBlankTrack();
    if (slot < 0) {
        return -1;
    }
    ++gZelCount;
    if (!resizeZelList()) {
        --gZelCount;
        {
            // No entry names the new slot yet, so nothing else would release it.
            TrackDataLock trackLock;
            callRemoveDocumentSlot(slot);
        }
        if (!quiet) {
            showMessageBox(0, u"There is a problem allocating memory for the Zel and it cannot be created.");
        }
        return -1;
    }
    int32_t row = gZelCount - 1;
    initZelEntry(row);
    // A quiet Zel goes right behind the current one. With 5 rows including the new row 4 and
    // current row 1, the target is 2 and the current row stays 1. row must follow to the target,
    // because the code below keeps using it.
    if (quiet && gCurrentZelRow >= 0) {
        const int32_t target = std::min(gCurrentZelRow + 1, gZelCount - 1);
        moveZel(0, row, target, true);
        row = target;
    }
    // Taken after the resize and the move; an earlier reference could point at freed memory or at
    // another entry.
    ZelEntry& entry = gZelList[row];
    // A quiet call with a drive gets exactly the path it asked for, which was found free above.
    // The other two cases go through uniqueZelFileName and may get a number added.
    if (hasPath && quiet && hasDrive) {
        wideCopy(entry.path, kMaxPath, path);
    } else if (hasPath) {
        wideCopy(entry.path, kMaxPath, uniqueZelFileName(fileName));
    } else {
        char16_t candidate[kMaxPath];
        char16_t file[kMaxPath];
        wideCopy(file, kMaxPath, fileName);
        wideAppend(file, kMaxPath, u".zel");
        zelsFolderPath(candidate, file);
        wideCopy(entry.path, kMaxPath, uniqueZelFileName(candidate));
    }
    SplitPath stored;
    splitPath(entry.path, &stored);
    // The name comes from the path finally chosen, not from the one asked for: when "Song" was
    // taken and the file became "Song 2.zel", the entry and its document are both called "Song 2".
    wideCopy(entry.name, kNameLength, stored.name);
    wideCopy(gTracks[slot].instrumentName, kNameLength, entry.name);
    entry.slot = slot;
    entry.lastUsed = static_cast<uint32_t>(clockCentiseconds());

    // Path, name and slot are filled in by now, so the row that is saved and activated is
    // complete.
    if (saveNow) {
        callSaveZel(row);
    }
    if (activate) {
        activateZel(row, -1, quiet);
    }
    if (!quiet) {
        revealZelInPanel(row, 0);
    }
    saveZelList(nullptr, 0, true);
    callInsertScriptZelEntry(row, -1);
    return row;
}

int32_t addZelFromFile(const char16_t* path, bool asSource, bool activateAlways, bool quiet,
                       bool placeAfterCurrent, bool fromTraktor) {
    // Returns the row that stands for the file, new or already listed, or -1 for an empty path or
    // lack of memory. Documents (.zel, .zqw) are entered as done, while other files, and documents
    // taken as a source, are queued.
    if (path == nullptr || path[0] == 0) {
        return -1;
    }
    ZelListLock lock;
    SplitPath parts;
    splitPath(path, &parts);
    const bool hasFolder = parts.folder[0] != 0;
    const bool isDocument = extensionIs(parts.extension, u".zel") || extensionIs(parts.extension, u".zqw");
    // A document already listed is not entered twice; its row is returned. With asSource the
    // search is skipped, so a listed document can be entered again as material for a new Zel. A
    // bare name is not searched for, since its path is not stored.
    if (hasFolder && isDocument && !asSource) {
        for (int32_t row = 0; row < gZelCount; ++row) {
            // Paths are compared exactly: the file system tells case apart.
            if (std::u16string_view(gZelList[row].path) != std::u16string_view(path)) {
                continue;
            }
            if (!quiet) {
                revealZelInPanel(row, 0);
            }
            // A palette is returned without being made the current document.
            if (isSoundPalette(row)) {
                return row;
            }
            if (!quiet && (gCurrentZelRow < 0 || activateAlways)) {
                activateZel(row, -1, false);
            }
            return row;
        }
    }

    ++gZelCount;
    if (!resizeZelList()) {
        --gZelCount;
        if (!quiet) {
            showMessageBox(0, u"There is a problem allocating memory for the Zel and it cannot be added.");
        }
        return -1;
    }
    int32_t row = gZelCount - 1;
    initZelEntry(row);
    // The same placement as in createZel: directly behind the current row, which keeps its number.
    if ((quiet || placeAfterCurrent) && gCurrentZelRow >= 0) {
        const int32_t target = std::min(gCurrentZelRow + 1, gZelCount - 1);
        moveZel(0, row, target, true);
        row = target;
    }
    ZelEntry& entry = gZelList[row];
    // A bare name leaves the path empty, and the entry then has a name but no file.
    if (hasFolder) {
        wideCopy(entry.path, kMaxPath, path);
    }
    if (fromTraktor) {
        formatWide(entry.name, kNameLength, u"[From Traktor]%s", parts.name);
    } else {
        wideCopy(entry.name, kNameLength, parts.name);
    }
    // The order of the tests matters: a bare "take" is done because there is no file to work on,
    // "/a/take.wav" is queued, and "/a/take.zel" is done unless it was added as a source.
    if (!hasFolder) {
        entry.state = kZelStateDone;
    } else if (!isDocument || asSource) {
        entry.state = kZelStateQueued;
    } else {
        entry.state = kZelStateDone;
        // Asked after name and path are stored, since a blank entry does not count as a palette.
        if (isSoundPalette(row) || isLoopPalette(row)) {
            // A palette's sounds are offered at once; it is not shown.
            freeUndoHistory(entry.undoHistory);
            // freeZelList and removeZel free this pointer again when the entry goes, so it must
            // not keep the freed address.
            gZelList[row].undoHistory = nullptr;
            // The document is loaded before the palettes are collected, so that its sounds are in
            // memory by then.
            ensureZelLoaded(row, nullptr, 0);
            callLoadSoundPalettes();
            readZelDocumentInfo(row);
        } else {
            if (!quiet && (gCurrentZelRow < 0 || activateAlways)) {
                activateZel(row, -1, false);
            }
            readZelDocumentInfo(row);
        }
    }
    if (!quiet) {
        revealZelInPanel(row, 0);
    }
    // Adding a source does not write the list file at this point.
    if (!asSource) {
        saveZelList(nullptr, 0, true);
    }
    callInsertScriptZelEntry(row, -1);
    return row;
}

// ---------------------------------------------------------------------------
// Removing
// ---------------------------------------------------------------------------

void removeZel(int32_t row, bool dropSlotsOnly, bool cancelSeparation, bool keepEntry,
               bool deleteFiles) {
    // Releases the documents, cuts, histories and archive files of a row. dropSlotsOnly frees the
    // slots directly, without closeZel, and leaves the groups of unloaded documents. keepEntry
    // leaves the row in the list without its cuts. deleteFiles also removes the files on disk. The
    // row global updates, the memmove and the count all happen under the list and display locks.
    ZelListDisplayLock lock;
    const int32_t r = resolveZelRow(row < 0 ? -1 : row);
    if (r < 0) {
        return;
    }
    // A refusal leaves the list as it was and returns nothing; removeZelById and clearZelList
    // notice it by comparing gZelCount before and after.
    if (callRefuseWhileBusy(gZelList[r].slot)) {
        return;
    }
    uiHost().setCursor(UiCursor::Wait);
    // Remembered now, because after the removal row r holds another entry or none.
    const bool palette = isSoundPalette(r);
    if (cancelSeparation) {
        callCancelZelSeparation(r);
    }

    ZelEntry& entry = gZelList[r];
    // Copies, because the entry's memory is overwritten before the files are deleted at the end.
    char16_t documentPath[kMaxPath] = {0};
    char16_t videoPath[kMaxPath] = {0};
    if (deleteFiles) {
        wideCopy(documentPath, kMaxPath, entry.path);
        SplitPath parts;
        splitPath(entry.path, &parts);
        // Only files in the document's own folder are deleted with it: a
        // list file cannot name anything else for deletion.
        if (entry.videoFile[0] != 0 && parts.folder[0] != 0) {
            // The video stays on disk while another entry stores the same video file name. Just
            // the stored names are compared, not the folders of the two entries.
            bool shared = false;
            for (int32_t i = 0; i < gZelCount; ++i) {
                if (i != r && std::u16string_view(gZelList[i].videoFile) ==
                                  std::u16string_view(entry.videoFile)) {
                    shared = true;
                }
            }
            char16_t candidate[kMaxPath];
            wideCopy(candidate, kMaxPath, parts.folder);
            // With folder "/z/" and video "clip.avi" the candidate is "/z/clip.avi"; a stored
            // "../clip.avi" is rejected. A wideAppend that returns false also leaves the file
            // alone.
            if (!shared && wideAppend(candidate, kMaxPath, entry.videoFile) &&
                liesInFolder(candidate, parts.folder)) {
                wideCopy(videoPath, kMaxPath, candidate);
            }
        }
        // This field holds a complete path, so it is checked against the document's folder
        // directly. A document path without a folder fails the check.
        if (entry.uneditedCopyPath[0] != 0 && liesInFolder(entry.uneditedCopyPath, parts.folder) &&
            fileExists(entry.uneditedCopyPath)) {
            deleteFile(entry.uneditedCopyPath);
        }
    }

    if (!keepEntry) {
        if (r == gCurrentZelRow) {
            // The current track is dropped just when it belongs to this Zel; a track of another
            // document stays current.
            if (gCurrentTrack >= 0 &&
                (gCurrentTrack == entry.slot || gCurrentTrack == zelTrackSlot(r, -1))) {
                gCurrentTrack = -1;
            }
            gViewState.otherCurrentTracks[0] = -1;
            gViewState.otherCurrentTracks[1] = -1;
            gCurrentZelRow = -1;
        } else if (gCurrentZelRow > r) {
            // Removing row 1 with row 3 current makes the current row 2. The other row globals are
            // renumbered after the memmove.
            --gCurrentZelRow;
        }
    }

    if (entry.slot >= 0) {
        // The groups are deleted while the entry still has its slot, before either branch below
        // gives it up.
        deleteZelSelectionGroup(r);
        deleteZelRangeGroup(r);
        if (callDeferredRemovalSlot() == entry.slot) {
            callClearDeferredRemoval();
        }
        deleteUndoHistory(entry.slot);
        if (dropSlotsOnly) {
            {
                TrackDataLock trackLock;
                callRemoveDocumentSlot(entry.slot);
            }
            gZelList[r].slot = -1;
        } else {
            closeZel(r, true, false);
        }
    } else if (!dropSlotsOnly) {
        // A Zel that is not loaded has no slot to close, but its groups and its scripting entry
        // still have to go.
        forgetUnloadedDocuments(r, -1);
    }

    // Looked up by row again rather than through the reference taken before closeZel.
    ZelEntry& kept = gZelList[r];
    for (int32_t c = 0; c < kept.cutCount; ++c) {
        ZelCutEntry& cut = kept.cuts[c];
        if (cut.slot >= 0) {
            releaseCutSlot(cut, r, c);
        } else if (!dropSlotsOnly) {
            forgetUnloadedDocuments(r, c);
        }
        // Done for loaded and unloaded cuts alike, since neither branch above touches these two.
        closeArchiveFilePair(cut.archiveFiles);
        freeUndoHistory(cut.undoHistory);
    }
    // A kept entry lives on, and freeZelList later walks cutCount and frees these pointers, so
    // they must not describe released cuts.
    kept.cutCount = 0;
    kept.currentCut = 0;
    std::free(kept.cuts);
    kept.cuts = nullptr;
    closeArchiveFilePair(kept.archiveFiles);
    freeUndoHistory(kept.undoHistory);
    kept.undoHistory = nullptr;

    if (!keepEntry) {
        // With 5 rows and r = 1, 5 - 1 - 1 = 3 entries move down; for the last row it is 0. What
        // the moved entries own passes to their new rows, so nothing may be freed through the
        // leftover copy at the end, which the lower count cuts off.
        std::memmove(static_cast<void*>(&gZelList[r]), &gZelList[r + 1],
                     sizeof(ZelEntry) * static_cast<size_t>(gZelCount - r - 1));
        --gZelCount;
        // Freed here because resizeZelList would hand a count of 0 to freeZelList, which also
        // resets the current track and releases the program mutexes.
        if (gZelCount == 0) {
            std::free(gZelList);
            gZelList = nullptr;
        } else {
            // A shrink that fails leaves the larger block holding the list.
            static_cast<void>(resizeZelList());
        }
        // Done after the array has closed up; a global that named row r becomes -1.
        gLoopTargetZelRow = rowAfterRemoval(gLoopTargetZelRow, r);
        gPreviousZelRow = rowAfterRemoval(gPreviousZelRow, r);
        gZelAnchorRow = rowAfterRemoval(gZelAnchorRow, r);
    } else if (!palette) {
        // A kept entry can be edited again: it gets an empty history.
        kept.undoHistory = newUndoHistory();
    }

    uiHost().setCursor(UiCursor::Arrow);
    if (palette) {
        callValidateSoundPaletteSelection();
    }
    // The files go last, after the document's slot and archive files have been released.
    if (deleteFiles) {
        if (documentPath[0] != 0 && fileExists(documentPath)) {
            deleteFile(documentPath);
        }
        if (videoPath[0] != 0 && fileExists(videoPath)) {
            deleteFile(videoPath);
        }
    }
    requestZelPanelRedraw();
}

void removeZelById(int32_t id, bool deleteDocument, bool clearModified) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (row < 0) {
        return;
    }
    if (cut >= 0) {
        removeZelCut(row, cut, clearModified);
        return;
    }
    // Clearing with cut -1 also clears the marks of the Zel's cuts.
    if (clearModified) {
        setZelModified(row, false, -1);
    }
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, gZelList[row].path);
    // removeZel may refuse while the program is busy; the document is deleted just when the count
    // shows that the entry is really gone. The path is copied first because the entry will not
    // exist by then.
    const int32_t before = gZelCount;
    removeZel(row, false, true, false, false);
    if (deleteDocument && gZelCount < before && path[0] != 0 && fileExists(path)) {
        deleteFile(path);
    }
}

void removeZelOrCutOfTrack(int32_t slot, bool deleteFiles, bool flag) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    if (row < 0) {
        return;
    }
    // A cut passes flag on and ignores deleteFiles; a whole Zel does the reverse.
    if (cut >= 0) {
        removeZelCut(row, cut, flag);
    } else {
        removeZel(row, false, true, false, deleteFiles);
    }
}

void clearZelList() {
    // Saved first, while the rows are still there to be written.
    saveZelList(nullptr, 0, false);
    callInvalidateScriptZelObjects();
    while (gZelCount > 0) {
        const int32_t before = gZelCount;
        // Row 0 is removed repeatedly because the remaining rows move down each time. Separation
        // jobs are not cancelled.
        removeZel(0, false, false, false, false);
        if (gZelCount == before) {
            break;   // refused while busy: the rest stays
        }
    }
}

// A queued entry is not missing, since its document may not have been made yet. A finished entry
// without a path counts as missing. A negative row asks about the current Zel.
bool isZelDocumentMissing(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    return entry != nullptr && entry->slot < 0 &&
           (entry->state == kZelStateDone || entry->state == kZelStateEnded) &&
           (entry->path[0] == 0 || !fileExists(entry->path));
}

// A finished entry whose document is missing is kept and shown as missing
// until its drive returns: an unplugged drive must not cost the list its
// entries. A loaded Zel holds its document in memory and is not missing.
void dropMissingZels() {
    for (int32_t row = 0; row < gZelCount; ++row) {
        // One missing entry is enough to need the redraw, so the search ends at the first.
        if (isZelDocumentMissing(row)) {
            requestZelPanelRedraw();
            return;
        }
    }
}

void dropMissingUnloadedZels() { dropMissingZels(); }

// ---------------------------------------------------------------------------
// Moving
// ---------------------------------------------------------------------------

void moveZel(int32_t, int32_t from, int32_t to, bool reveal) {
    ZelListLock lock;
    // A negative from moves the current Zel. The first parameter is not used.
    const int32_t source = resolveZelRow(from < 0 ? -1 : from);
    if (source < 0 || gZelCount <= 0) {
        return;
    }
    // A target beyond the end means the last row: 99 in a list of 5 becomes 4.
    const int32_t target = std::clamp(to, 0, gZelCount - 1);
    if (source != target) {
        ZelEntry moved;
        // The bytes are set aside before the memmove overwrites the row. What the entry owns
        // travels with them and is neither duplicated nor freed.
        std::memcpy(static_cast<void*>(&moved), &gZelList[source], sizeof(ZelEntry));
        if (source < target) {
            // Moving 1 to 3 shifts 3 - 1 = 2 entries, rows 2 and 3, down to 1 and 2.
            std::memmove(static_cast<void*>(&gZelList[source]), &gZelList[source + 1],
                         sizeof(ZelEntry) * static_cast<size_t>(target - source));
        } else {
            // Moving 3 to 1 shifts rows 1 and 2 up to 2 and 3.
            std::memmove(static_cast<void*>(&gZelList[target + 1]), &gZelList[target],
                         sizeof(ZelEntry) * static_cast<size_t>(source - target));
        }
        std::memcpy(static_cast<void*>(&gZelList[target]), &moved, sizeof(ZelEntry));
        // These globals must keep naming the same entry after the move. A new global that stores a
        // row has to be added here and in removeZel.
        gCurrentZelRow = rowAfterMove(gCurrentZelRow, source, target);
        gPreviousZelRow = rowAfterMove(gPreviousZelRow, source, target);
        gLoopTargetZelRow = rowAfterMove(gLoopTargetZelRow, source, target);
        gZelAnchorRow = rowAfterMove(gZelAnchorRow, source, target);
    }
    // Set even when the entry did not have to move.
    if (reveal) {
        gZelList[target].flags |= kZelFlagReveal;
    }
}

// ---------------------------------------------------------------------------
// Modified flags
// ---------------------------------------------------------------------------

void setZelModified(int32_t row, bool set, int32_t cutIndex) {
    ZelEntry* entry = zelAt(row);
    if (entry == nullptr) {
        return;
    }
    entry->flags &= static_cast<uint16_t>(~kZelFlagModified);
    // Clearing wipes the marks of the cuts too, because isZelModified counts them. A Zel that is
    // not loaded cannot be marked: the request clears instead.
    if (!set || entry->slot < 0) {
        for (int32_t c = 0; c < entry->cutCount; ++c) {
            entry->cuts[c].flags &= static_cast<uint16_t>(~kCutFlagModified);
        }
        return;
    }
    if (cutIndex == -1) {
        entry->flags |= kZelFlagModified;
    } else if (ZelCutEntry* cut = cutAt(*entry, cutIndex)) {
        cut->flags |= kCutFlagModified;
    }
}

bool isZelModified(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    // Without a loaded document there are no changes in memory to save.
    if (entry == nullptr || entry->slot < 0) {
        return false;
    }
    if ((entry->flags & kZelFlagModified) != 0) {
        return true;
    }
    for (int32_t c = 0; c < entry->cutCount; ++c) {
        if ((entry->cuts[c].flags & kCutFlagModified) != 0) {
            return true;
        }
    }
    return false;
}

void markTrackZelModified(int32_t slot, bool set) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    if (row < 0) {
        return;
    }
    // A take that has not been kept does not change the modified marks of its Zel, in either
    // direction.
    if (isUnkeptZelple(slot)) {
        return;
    }
    setZelModified(row, set, cut);
}

// ---------------------------------------------------------------------------
// Header values
// ---------------------------------------------------------------------------

void setZelDocumentInfo(int32_t row, int32_t cutIndex, float length, int32_t keyAtStart,
                        int32_t keyAtEnd, const char16_t* name, int32_t tagBits, float tempo,
                        float tempo2, const char16_t* videoFile, uint64_t cutValue) {
    // The menu bar's tempo field reads the list on the display thread under its lock.
    ZelListLock lock;
    // Unlike with zelAt, a negative row is refused here and does not mean the current Zel.
    if (row < 0 || row >= gZelCount) {
        return;
    }
    ZelEntry& entry = gZelList[row];
    // For the Zel itself, tagBits and cutValue are ignored; for a cut, keyAtEnd, tempo2 and
    // videoFile are.
    if (cutIndex == -1) {
        entry.length = length;
        entry.keyAtStart = keyAtStart;
        entry.keyAtEnd = keyAtEnd;
        // A name already in the entry wins over the one in the document's header, and the video
        // file below follows the same rule. A cut's name, in contrast, is replaced whenever one is
        // given.
        if (entry.name[0] == 0 && name != nullptr) {
            wideCopy(entry.name, kNameLength, name);
        }
        // A tempo of 0 means none was reported, and the value known so far stays.
        if (tempo != 0.0f) {
            entry.tempo = tempo;
        }
        if (tempo2 != 0.0f) {
            entry.tempo2 = tempo2;
        }
        if (entry.videoFile[0] == 0 && videoFile != nullptr) {
            wideCopy(entry.videoFile, kMaxPath, videoFile);
        }
        return;
    }
    ZelCutEntry* cut = cutAt(entry, cutIndex);
    if (cut == nullptr) {
        return;
    }
    cut->length = length;
    cut->keyAtStart = keyAtStart;
    if (name != nullptr) {
        wideCopy(cut->name, kNameLength, name);
    }
    cut->tags = tagBits;
    if (tempo != 0.0f) {
        cut->tempo = tempo;
    }
    cut->cutValue = cutValue;
}

int32_t countLoadedZels(bool palettes, bool anyPalette) {
    int32_t count = 0;
    for (int32_t row = 0; row < gZelCount; ++row) {
        if (gZelList[row].slot < 0) {
            continue;
        }
        bool builtIn = false;
        const bool palette = isSoundPalette(row, &builtIn);
        // With palettes false this counts loaded Zels that are no palettes, and anyPalette has no
        // effect. With palettes true, built-in palettes count just when anyPalette is set.
        if (palettes ? (palette && (anyPalette || !builtIn)) : !palette) {
            ++count;
        }
    }
    return count;
}

int32_t renameCurrentZelFromText(const char16_t* text) {
    // Writes the text into the current document and copies the result back to the entry, so the
    // two names agree. With a null text the entry simply takes over the document's name. Returns
    // the entry's slot, or -1 without a current Zel.
    ZelEntry* entry = zelAt(-1);
    if (entry == nullptr) {
        return -1;
    }
    const int32_t slot = validTrack(gCurrentTrack);
    if (text != nullptr && slot >= 0) {
        char16_t name[kNameLength];
        size_t used = 0;
        // The bound leaves room for the closing zero. "50% mix" becomes "50 mix".
        for (size_t i = 0; text[i] != 0 && used < kNameLength - 1; ++i) {
            // Names are never used as formats; the marks are dropped as before.
            if (text[i] != u'%' && text[i] != u'\\') {
                name[used++] = text[i];
            }
        }
        name[used] = 0;
        wideCopy(gTracks[slot].instrumentName, kNameLength, name);
    }
    if (slot >= 0) {
        wideCopy(entry->name, kNameLength, gTracks[slot].instrumentName);
    }
    return entry->slot;
}

void zelListNoop() {}

bool zelPanelAlwaysTrue() { return true; }

// ---------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------

namespace {

// A name folded for comparison without case (as compareNoCase compares).
std::u16string foldedName(const char16_t* name) {
    const int32_t length = static_cast<int32_t>(wideLength(name));
    // Case folding can lengthen a name ("ß" becomes "ss"), by at most three units for one; the
    // extra unit is room for the closing zero.
    std::u16string folded(static_cast<size_t>(length) * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t used = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), name, length,
                                       U_FOLD_CASE_DEFAULT, &status);
    // A name that cannot be folded is compared as it stands.
    if (U_FAILURE(status)) {
        return std::u16string(name);
    }
    folded.resize(static_cast<size_t>(used));
    return folded;
}

}  // namespace

const char16_t* uniqueZelFileName(const char16_t* path) {
    // The result lives in a static buffer that the next call overwrites, so callers copy it at
    // once.
    static char16_t result[kMaxPath];
    SplitPath parts{};
    const bool hasPath = path != nullptr && path[0] != 0;
    bool hasDrive = false;
    char16_t name[kMaxPath] = {0};
    if (hasPath) {
        splitPath(path, &parts);
        hasDrive = pathHasDrive(path);
        wideCopy(name, kMaxPath, parts.name);
        // An extension that is not a document's counts as part of the name: "take.v2" leads to
        // "take.v2.zel".
        if (!extensionIs(parts.extension, u".zel") && !extensionIs(parts.extension, u".zqw")) {
            wideAppend(name, kMaxPath, parts.extension);
        }
        // A path with a drive whose file does not exist yet is returned unchanged, without looking
        // at the names in the list.
        if (hasDrive && !fileExists(path)) {
            wideCopy(result, kMaxPath, path);
            return result;
        }
    }
    const bool palette = hasPath && isSoundPaletteName(name);
    if (palette) {
        const size_t length = wideLength(name);
        // Takes off the first and last unit so that a number lands inside the marks: "#Bells#" has
        // 7 units, 5 move down, and the second try becomes "#Bells 2#".
        std::memmove(name, name + 1, sizeof(char16_t) * (length - 2));
        name[length - 2] = 0;
    }
    // Folded once into a set, so each candidate costs a lookup instead of a walk through the list.
    std::unordered_set<std::u16string> takenNames;
    takenNames.reserve(static_cast<size_t>(gZelCount));
    for (int32_t row = 0; row < gZelCount; ++row) {
        takenNames.insert(foldedName(gZelList[row].name));
    }
    // Without a path the candidates are "Zel 1", "Zel 2" and so on; with one they are "Song", then
    // "Song 2".
    for (int32_t i = 1;; ++i) {
        char16_t title[kMaxPath];
        if (!hasPath) {
            formatWide(title, kMaxPath, u"Zel %d", i);
        } else if (i == 1) {
            wideCopy(title, kMaxPath, name);
        } else {
            formatWide(title, kMaxPath, u"%s %d", name, i);
        }
        char16_t fileTitle[kMaxPath];
        if (palette) {
            formatWide(fileTitle, kMaxPath, u"#%s#", title);
        } else {
            wideCopy(fileTitle, kMaxPath, title);
        }
        // The name must be unused in the list as well as on disk, ignoring case in the list.
        if (takenNames.count(foldedName(fileTitle)) != 0) {
            continue;
        }
        char16_t file[kMaxPath];
        formatWide(file, kMaxPath, u"%s.zel", fileTitle);
        if (hasDrive) {
            formatWide(result, kMaxPath, u"%s%s", parts.folder, file);
        } else if (palette) {
            soundPalettesPath(result, file);
        } else {
            zelsFolderPath(result, file);
        }
        // An empty result means no path could be built, so it does not count as free.
        if (result[0] != 0 && !fileExists(result)) {
            return result;
        }
        if (i > 100000) {
            return result;   // every name taken: the last candidate is overwritten by nobody
        }
    }
}

const char16_t* uniqueZelListFileName(const char16_t* path) {
    static char16_t result[kMaxPath];
    const bool hasPath = path != nullptr && path[0] != 0;
    // A free path with a drive is taken exactly as given, whatever its extension.
    if (hasPath && pathHasDrive(path) && !fileExists(path)) {
        wideCopy(result, kMaxPath, path);
        return result;
    }
    SplitPath parts{};
    if (hasPath) {
        splitPath(path, &parts);
    }
    // Only the disk is checked here, not the names in the list of Zels. "live.zellist" is tried
    // again as "live 2.zellist", and after 100000 tries the last candidate is returned.
    for (int32_t i = 1;; ++i) {
        char16_t file[kMaxPath];
        if (!hasPath) {
            formatWide(file, kMaxPath, u"ZelList %d.zellist", i);
        } else if (i == 1) {
            formatWide(file, kMaxPath, u"%s.zellist", parts.name);
        } else {
            formatWide(file, kMaxPath, u"%s %d.zellist", parts.name, i);
        }
        // The given folder is used even when the path has no drive; a bare name goes to the folder
        // of list files.
        if (hasPath && parts.folder[0] != 0) {
            formatWide(result, kMaxPath, u"%s%s", parts.folder, file);
        } else {
            zelListsPath(result, file);
        }
        if ((result[0] != 0 && !fileExists(result)) || i > 100000) {
            return result;
        }
    }
}

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

void resetZelListState() {
    // Comes first, because it walks the entries to free what they own. With no entries left, the
    // ids can start again at 1.
    freeZelList();
    gNextZelId = 1;
    gOpenEffectZelId = kNoZelId;
    gZelListPath[0] = 0;
    forgetBlockedZelList();
    // initZelEntry copies this table, so entries made after the reset start with these values.
    for (int32_t i = 0; i < kEffectSwitchCount; ++i) {
        gEffectSwitches[i].value = 1.0f;
        gEffectSwitches[i].on = i == kSwitchOffByDefault ? 0 : 1;
    }
    gZelAnchorRow = -1;
    gZelClickGuard = false;
    gZelPanelRebuildRequested = false;
    gZelPanelRedrawRequested = false;
    gTimeZoom = 4.0f;
    gScrollX = 0.0f;
    gScrollXMax = 0;
    gViewState = ZelViewState{{0, 0}, {0, 0}, {-1, -1}, 0, 0, -1};
    gSelectedBars.count = 0;
    std::fill(std::begin(gSelectionFlags), std::end(gSelectionFlags), uint8_t{0});
    gRecordedLength = 0;
    gPlaybackLoopEnd = 0.0;
    gLastOpenedDocumentVersion = 0;
    gEditInProgress = false;
    gGroupedAudioMode = 0;
    // The pointer is cleared after the delete, so a second reset does not free the body again.
    if (gScratchBodies[0] != nullptr) {
        deleteNoteBody(gScratchBodies[0]);
        gScratchBodies[0] = nullptr;
    }
    resetUndoWarning();
    setUndoFreeSpaceSource(nullptr);
    resetStatusValues();
    resetLayerDefaults();
    gOutputSampleRate = 0;
}
