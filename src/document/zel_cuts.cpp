// ZelCuts: the named cuts of a Zel, each with a document slot of its own.
// Adding (with a slot, as a queued placeholder, or from the selection),
// naming, moving, tagging, removing, and rebinding the cut records to the
// cut tracks after the Zel's document was read.
// Owns no globals; the cut arrays belong to their entries in gZelList.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

namespace {

// Keeps the cut records of a Zel in step with the track slots that hold their documents. Adding
// makes the slot first, then grows the array, fills the record and raises the count, so a failure
// can be undone before the cut counts; removing frees the slot and what the record owns before it
// closes the gap. Resizing can move the array and shifting reuses its places, so references to
// cuts do not outlast either. currentCut counts from 1, with 0 for the Zel itself, and has to
// follow each shift. After a document is read, rebuildZelCuts matches the records to the slots it
// finds.
constexpr float kNewCutZoom = 4.0f;
// The candidate numbers of a cut name end here: the 256th is taken anyway.
constexpr int32_t kLastNameCandidate = 256;
// The message in renameZelCut states this limit as 127, so the two have to change together.
constexpr int32_t kMaxCutNameLength = kNameLength - 1;

const char16_t* kCutMemoryMessage =
    u"There is a problem allocating memory for the ZelCut and it cannot be added.";

// The name a cut gets: the given name (or "ZelCut 1") unless an earlier cut
// of the Zel has it (ignoring case); then the first free numbered variant.
void chooseCutName(const ZelEntry& entry, int32_t cutIndex, const char16_t* name, bool noCheck,
                   char16_t* out) {
    // Given "Intro" when an earlier cut is called "intro", the second round tries "Intro 2".
    // Without a name the candidates are "ZelCut 1", "ZelCut 2" and so on.
    const bool named = name != nullptr && name[0] != 0;
    for (int32_t i = 1;; ++i) {
        if (!named) {
            formatWide(out, kNameLength, u"ZelCut %d", i);
        } else if (i == 1) {
            wideCopy(out, kNameLength, name);
        } else {
            formatWide(out, kNameLength, u"%s %d", name, i);
        }
        // Tested before the search, so noCheck accepts the first candidate as it stands. At the
        // last candidate the loop ends even if that name is taken, so a unique name is not
        // guaranteed.
        if (noCheck || i >= kLastNameCandidate) {
            return;
        }
        bool taken = false;
        // Only cuts before cutIndex are compared, so a cut does not clash with its own name. A cut
        // being added has an index equal to cutCount and is compared with all existing ones.
        for (int32_t c = 0; c < cutIndex && c < entry.cutCount && !taken; ++c) {
            taken = compareNoCase(entry.cuts[c].name, out) == 0;
        }
        if (!taken) {
            return;
        }
    }
}

// A track slot for a cut of the Zel whose track is zelSlot, set up from it.
int32_t addCutTrack(int32_t zelSlot) {
    const int32_t position = firstSlotWithoutDocument();
    TrackDataLock lock;
    const int32_t slot = TLAddTrack(position, 1, false, false, false, false, false);
    if (slot < 0) {
        return -1;
    }
    // Both references are taken after the track was added, so they hold even if adding moves the
    // table.
    const TrackRecord& zel = gTracks[zelSlot];
    TrackRecord& track = gTracks[slot];
    // The cut takes over the Zel's frame, frequency and wave settings, so that bars and notes
    // copied from the Zel lie on the same grid.
    track.framePeriod = zel.framePeriod;
    track.samplesPerFrame = zel.samplesPerFrame;
    track.frameCount = zel.frameCount;
    track.spectrumBinWidth = zel.spectrumBinWidth;
    track.blockBinWidth = zel.blockBinWidth;
    track.lowFrequencyLimit = zel.lowFrequencyLimit;
    track.highFrequencyLimit = zel.highFrequencyLimit;
    track.savedSamplesPerFrame = zel.savedSamplesPerFrame;
    track.waveFormat = zel.waveFormat;
    // rebuildZelCuts recognises the cuts of a Zel by this shared value.
    track.sideFileSlot = zel.sideFileSlot;
    track.timeSigNumerator = zel.timeSigNumerator;
    track.timeSigDenominator = zel.timeSigDenominator;
    track.timeSigType = zel.timeSigType;
    // Follows the present setting, not the flag of the Zel's own track.
    if (gAutoPitchToScale) {
        track.trackFlags |= kTrackFlagAutoPitchToScale;
    } else {
        track.trackFlags &= static_cast<uint8_t>(~kTrackFlagAutoPitchToScale);
    }
    return slot;
}

// Frees what the record owns, but neither the record nor its track slot. It has to run before the
// record is overwritten or its array is freed, because records are handled as raw bytes and no
// destructor does this.
void freeCutRecord(ZelCutEntry& cut) {
    closeArchiveFilePair(cut.archiveFiles);
    freeUndoHistory(cut.undoHistory);
    cut.undoHistory = nullptr;
}

// The current row and its current cut index, or false.
bool currentCut(int32_t* row, int32_t* cutIndex) {
    // Cut number 3 gives index 2. Number 0 means that the Zel itself is shown, which is no cut.
    // The outputs are written only on success.
    const ZelEntry* entry = zelAt(-1);
    if (entry == nullptr || entry->currentCut == 0 || entry->currentCut > entry->cutCount) {
        return false;
    }
    *row = gCurrentZelRow;
    *cutIndex = entry->currentCut - 1;
    return true;
}

}  // namespace

bool isUnkeptTake(const ZelCutEntry& cut) {
    return (cut.flags & kCutFlagTake) != 0 && (cut.flags & kCutFlagKept) == 0;
}

// The row and index found are range-checked, so a slot that belongs to no cut gives false.
bool isUnkeptZelple(int32_t slot) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    return row >= 0 && row < gZelCount && cut >= 0 && cut < gZelList[row].cutCount &&
           gZelList[row].cuts != nullptr && isUnkeptTake(gZelList[row].cuts[cut]);
}

void initZelCut(ZelCutEntry* cut, int32_t row) {
    // The record may be fresh heap memory with undefined content, so all of it is zeroed before
    // the fields whose empty value is not 0 are set. Nothing is released here: a record in use has
    // to go through freeCutRecord first.
    std::memset(static_cast<void*>(cut), 0, sizeof(ZelCutEntry));
    cut->id = takeNextZelId();
    // 0 is a valid slot and a valid loop time, so -1 stands for none here and in the loop fields.
    cut->slot = -1;
    cut->loopStart = -1.0f;
    cut->loopEnd = -1.0f;
    cut->zoom = kNewCutZoom;
    std::copy(std::begin(gEffectSwitches), std::end(gEffectSwitches), cut->effectSwitches);
    // Cuts of a palette carry no undo history, so the pointer can be null in a valid record.
    cut->undoHistory = isSoundPalette(row) ? nullptr : newUndoHistory();
    cut->scriptBarMark = -1;
}

bool resizeZelCuts(int32_t row, int32_t count) {
    // Changes the array only; cutCount is the caller's to set, and added records are undefined
    // until initZelCut. On false the old array still stands.
    ZelEntry* entry = zelAt(row);
    if (entry == nullptr || count < 0 || count > kMaxZelCuts) {
        return false;
    }
    // Freed here because a realloc to size 0 may return null, which would look like a failure.
    if (count == 0) {
        std::free(entry->cuts);
        entry->cuts = nullptr;
        return true;
    }
    auto* grown = static_cast<ZelCutEntry*>(
        documentRealloc(entry->cuts, sizeof(ZelCutEntry) * static_cast<size_t>(count)));
    if (grown == nullptr) {
        return false;
    }
    // The block may have moved, so pointers and references to cuts taken before the call are no
    // longer valid.
    entry->cuts = grown;
    return true;
}

// ---------------------------------------------------------------------------
// Adding and naming
// ---------------------------------------------------------------------------

int32_t addZelCut(int32_t row, const char16_t* name, bool activate, int32_t* outIndex,
                  bool placeholder, bool takeLock) {
    if (takeLock && gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
    // The returns below pass through here, so a lock taken above is given back exactly once.
    const auto leave = [&](int32_t result) {
        if (takeLock && gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
        return result;
    };
    // Set to -1 first so that the caller can tell the results apart: a placeholder returns -1 just
    // as a failure does, but it sets a valid index.
    if (outIndex != nullptr) {
        *outIndex = -1;
    }
    const int32_t r = resolveZelRow(row);
    // An unloaded Zel accepts only a placeholder, since a real cut copies its settings from the
    // Zel's track.
    if (r < 0 || (gZelList[r].slot < 0 && !placeholder) || gZelList[r].cutCount >= kMaxZelCuts) {
        return leave(-1);
    }
    int32_t slot = -1;
    // The slot comes before the record, so that running out of tracks leaves the cut array
    // untouched.
    if (!placeholder) {
        slot = addCutTrack(gZelList[r].slot);
        if (slot < 0) {
            return leave(-1);
        }
    }
    const int32_t index = gZelList[r].cutCount;
    if (!resizeZelCuts(r, index + 1)) {
        if (slot >= 0) {
            TrackDataLock lock;
            callRemoveDocumentSlot(slot);
        }
        // The lock is given back before the message box, which waits for the user. The value
        // passed to leave is not used.
        leave(0);
        showMessageBox(0, kCutMemoryMessage);
        return -1;
    }
    ZelEntry& entry = gZelList[r];
    ZelCutEntry& cut = entry.cuts[index];
    initZelCut(&cut, r);
    if (placeholder) {
        cut.state = kZelStateQueued;
    } else {
        cut.slot = slot;
    }
    // For a placeholder the check is skipped, so it keeps the name it was given even if another
    // cut has it.
    chooseCutName(entry, index, name, placeholder, cut.name);
    if (slot >= 0) {
        wideCopy(gTracks[slot].instrumentName, kNameLength, cut.name);
    }
    // Raised only once the record is filled in, but before the activation, since activateZel
    // refuses a number above cutCount.
    entry.cutCount = static_cast<uint8_t>(index + 1);
    if (activate) {
        entry.flags |= kZelFlagCutsShown;
        activateZel(r, index + 1, false);
    }
    callInsertScriptZelEntry(r, index);
    if (outIndex != nullptr) {
        *outIndex = index;
    }
    return leave(slot);
}

void nameZelCut(int32_t row, int32_t cutIndex, const char16_t* name, bool noCheck) {
    ZelEntry* entry = zelAt(row);
    ZelCutEntry* cut = entry != nullptr ? cutAt(*entry, cutIndex) : nullptr;
    if (cut == nullptr) {
        return;
    }
    // The name is built in a separate buffer because the name passed in may point into this very
    // record, and formatting into it would overwrite its own source.
    char16_t chosen[kNameLength];
    chooseCutName(*entry, cutIndex, name, noCheck, chosen);
    wideCopy(cut->name, kNameLength, chosen);
    // With noCheck only the record is renamed and the track keeps its name.
    if (!noCheck && validTrack(cut->slot) >= 0) {
        wideCopy(gTracks[cut->slot].instrumentName, kNameLength, cut->name);
    }
}

// Works in two stages: under the list lock it adds a slot and a record to the current Zel, then it
// fills the new track with the bars around the selection and the selected notes. The new cut is
// not activated, so the selection being copied stays the current one.
void addZelCutFromSelection() {
    int32_t row = -1;
    int32_t index = -1;
    int32_t slot = -1;
    {
        ZelListLock lock;
        row = resolveZelRow(-1);
        if (row < 0 || gZelList[row].slot < 0 || gZelList[row].cutCount >= kMaxZelCuts) {
            return;
        }
        slot = addCutTrack(gZelList[row].slot);
        if (slot < 0) {
            return;
        }
        index = gZelList[row].cutCount;
        if (!resizeZelCuts(row, index + 1)) {
            // The slot was made before the array was grown, so it has to be given back here;
            // otherwise it would belong to no cut.
            TrackDataLock trackLock;
            callRemoveDocumentSlot(slot);
            showMessageBox(0, kCutMemoryMessage);
            return;
        }
        ZelEntry& entry = gZelList[row];
        ZelCutEntry& cut = entry.cuts[index];
        initZelCut(&cut, row);
        cut.slot = slot;
        chooseCutName(entry, index, nullptr, false, cut.name);
        wideCopy(gTracks[slot].instrumentName, kNameLength, cut.name);
        entry.cutCount = static_cast<uint8_t>(index + 1);
        callInsertScriptZelEntry(row, index);
    }

    const int32_t source = gZelList[row].slot;
    const NoteGroupNode* selection = gCurrentSelection;
    const bool hasNotes = selection != nullptr && selection->noteCount > 0;
    float start = -1.0f;
    float end = -1.0f;
    callSelectedTimeRange(&end, &start);
    // The presets of -1 make an unset range count as none. With neither notes nor a range, the cut
    // gets a single bar starting at 0.
    const bool hasRange = start >= 0.0f && end > start;
    if (!hasNotes && !hasRange) {
        setBarCount(static_cast<uint32_t>(slot), 1, 0.0f);
    } else {
        // The whole bars that cover the selection, moved to start at 0.
        const TrackRecord& zel = gTracks[source];
        int32_t first = -1;
        int32_t count = 0;
        if (gZelEditingHooks.selectionBarExtent != nullptr && gZelEditingHooks.selectionBarExtent(&first, &count)) {
            // Limits the extent to bars the Zel has: with 10 bars, a first of 8 and a count of 4
            // become 8 and 2. A first of 10 leaves a count of 0, which leads to the single bar
            // below.
            first = std::clamp(first, 0, zel.barCount);
            count = std::min(count, zel.barCount - first);
        }
        float offset = 0.0f;
        if (first >= 0 && count > 0) {
            // A bar starts where the one before it ends, and bar 0 at firstBarStart. With bar ends
            // 2, 4, 6 and 8, a first of 2 and a count of 2, the offset is 4 and the new bar ends
            // are 2 and 4.
            offset = first == 0 ? zel.firstBarStart : zel.barEnds[first - 1];
            TrackRecord& track = gTracks[slot];
            track.firstBarStart = 0.0f;
            for (int32_t b = 0; b < count; ++b) {
                track.barEnds[b] = zel.barEnds[first + b] - offset;
                track.barValues[b] = zel.barValues[first + b];
            }
            track.barCount = count;
            callShiftScriptBarNumbers(gZelList[row].cuts[index].id, 0, count);
        } else {
            setBarCount(static_cast<uint32_t>(slot), 1, 0.0f);
        }
        // The notes get the offset by which the bars were moved, so the two stay aligned. Without
        // covering bars it is 0.
        callCopySelectionToTrack(slot, offset);
    }
    // Done once the notes are in place, as the bars copied above need not reach far enough.
    extendBarsToTime(-1.0f, static_cast<uint16_t>(slot));
    resetLayerLevels(slot);
    gZelList[row].flags |= kZelFlagCutsShown;
    setZelModified(row, true, index);
    callHighlightPanelItem(static_cast<uint64_t>(gZelList[row].cuts[index].id));
    requestZelPanelRedraw();
}

bool renameZelCut(int32_t row, int32_t cutIndex) {
    const int32_t r = resolveZelRow(row);
    if (r < 0) {
        return false;
    }
    // While the Zel itself is shown, currentCut is 0 and the index becomes -1, which cutAt turns
    // away on the next line.
    const int32_t index = cutIndex < 0 ? gZelList[r].currentCut - 1 : cutIndex;
    if (cutAt(gZelList[r], index) == nullptr) {
        return false;
    }
    std::u16string answer;
    // Asks again until the name is acceptable; dismissing the prompt leaves without a change.
    // Unlike nameZelCut, this takes the name as typed even if another cut has it.
    for (;;) {
        const std::optional<std::u16string> text =
            uiHost().promptForText(u"Enter Name:", gZelList[r].cuts[index].name);
        if (!text) {
            return false;
        }
        if (text->empty() || text->size() > static_cast<size_t>(kMaxCutNameLength)) {
            showMessageBox(0, u"Please enter a name between 1 and 127 characters long");
            continue;
        }
        if (!isAcceptableZelName(text->c_str(), kMaxCutNameLength)) {
            showMessageBox(0, u"A name cannot contain '/', '\\' or \"..\".");
            continue;
        }
        answer = *text;
        break;
    }
    // Looked up again after the prompt, so no reference into the cut array is held while the user
    // types.
    ZelCutEntry& cut = gZelList[r].cuts[index];
    wideCopy(cut.name, kNameLength, answer.c_str());
    if (validTrack(cut.slot) >= 0) {
        wideCopy(gTracks[cut.slot].instrumentName, kNameLength, cut.name);
    }
    callKeepZelple(r, index);
    setZelModified(r, true, index);
    // The list is written at once, while the document itself is only marked as modified.
    saveZelList(nullptr, 0, false);
    if (isSoundPalette(r)) {
        callValidateSoundPaletteSelection();
    }
    return true;
}

int32_t findZelCutByName(int32_t row, const char16_t* name) {
    // A negative row is refused here, because zelAt would take -1 for the current Zel. Of several
    // cuts with the same name, ignoring case, the first one is returned.
    if (row < 0 || name == nullptr || name[0] == 0) {
        return -1;
    }
    const ZelEntry* entry = zelAt(row);
    if (entry == nullptr) {
        return -1;
    }
    for (int32_t c = 0; c < entry->cutCount; ++c) {
        if (compareNoCase(entry->cuts[c].name, name) == 0) {
            return c;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Moving and removing
// ---------------------------------------------------------------------------

void moveZelCut(int32_t, int32_t row, int32_t to, int32_t from, bool reveal) {
    {
        ZelListLock lock;
        ZelEntry* entry = zelAt(row);
        if (entry == nullptr || entry->cutCount == 0) {
            return;
        }
        // A negative from means the cut being shown. If that is the Zel itself, the source becomes
        // -1 and nothing moves.
        const int32_t source = from < 0 ? entry->currentCut - 1 : from;
        if (source < 0 || source >= entry->cutCount) {
            return;
        }
        // The target is the index the cut has after the move, so a value past the end means the
        // last place.
        const int32_t target = std::clamp(to, 0, entry->cutCount - 1);
        if (source != target) {
            // Shifts the records in between by one place: moving A from 0 to 2 turns A B C D into
            // B C A D. Undo history and archive files go along with the bytes, so the leftover
            // copy in moved must not be released.
            ZelCutEntry moved;
            std::memcpy(static_cast<void*>(&moved), &entry->cuts[source], sizeof(ZelCutEntry));
            if (source < target) {
                std::memmove(static_cast<void*>(&entry->cuts[source]), &entry->cuts[source + 1],
                             sizeof(ZelCutEntry) * static_cast<size_t>(target - source));
            } else {
                std::memmove(static_cast<void*>(&entry->cuts[target + 1]), &entry->cuts[target],
                             sizeof(ZelCutEntry) * static_cast<size_t>(source - target));
            }
            std::memcpy(static_cast<void*>(&entry->cuts[target]), &moved, sizeof(ZelCutEntry));
            // The current cut number follows its record.
            const int32_t current = entry->currentCut - 1;
            // In that example, with C shown as number 3, C ends up at index 1 and the number
            // becomes 2.
            if (current == source) {
                entry->currentCut = static_cast<uint8_t>(target + 1);
            } else if (source < target && current > source && current <= target) {
                --entry->currentCut;
            } else if (target < source && current >= target && current < source) {
                ++entry->currentCut;
            }
        }
        // Also takes effect when the cut was already in its place.
        if (reveal) {
            entry->cuts[target].flags |= kCutFlagReveal;
        }
    }
    requestZelPanelRedraw();
}

void removeZelCut(int32_t row, int32_t cutIndex, bool quiet) {
    ZelListDisplayLock lock;
    const int32_t r = resolveZelRow(row < 0 ? -1 : row);
    if (r < 0 || cutAt(gZelList[r], cutIndex) == nullptr) {
        return;
    }
    // A palette is not left without cuts: removing its last one removes the entry.
    if (isSoundPalette(r) && gZelList[r].cutCount == 1) {
        removeZel(r, false, true, false, false);
        return;
    }
    uiHost().setCursor(UiCursor::Wait);
    ZelEntry& entry = gZelList[r];
    ZelCutEntry& cut = entry.cuts[cutIndex];
    // Flags and current state are read first, because once the gap is closed this reference names
    // the following record.
    const uint16_t cutFlags = cut.flags;
    const bool wasCurrent = r == gCurrentZelRow && entry.currentCut == cutIndex + 1 &&
                            cut.slot >= 0 && cut.slot == gCurrentTrack;
    // The current track is cleared before its slot is freed. With no current row, activateZel
    // further down also does not try to store the view of a cut that is gone.
    if (wasCurrent) {
        gCurrentTrack = -1;
        gViewState.otherCurrentTracks[0] = -1;
        gViewState.otherCurrentTracks[1] = -1;
        gCurrentZelRow = -1;
        gPreviousZelRow = -1;
    }
    // Playback has to stop before the slot it plays from is freed.
    if (cut.slot >= 0 && callPlayingDocumentSlot() == cut.slot) {
        callStopPlaybackForEdit();
    }
    if (cut.slot < 0) {
        callRemoveScriptZelEntry(r, cutIndex);
        freeZelGroups(r, cutIndex);
    } else {
        deleteZelCutSelectionGroup(r, cutIndex);
        deleteZelCutRangeGroup(r, cutIndex);
        // A removal still waiting for this slot would strike later, when the number may belong to
        // another document.
        if (callDeferredRemovalSlot() == cut.slot) {
            callClearDeferredRemoval();
        }
        {
            TrackDataLock trackLock;
            callRemoveDocumentSlot(cut.slot);
        }
        callRemoveScriptZelEntry(r, cutIndex);
        // Needs the old slot number, so cut.slot is set to -1 only after it.
        deleteUndoHistory(cut.slot);
        closeNoteArchiveFiles(cut.id);
        cut.slot = -1;
    }
    // Has to come before the shift, which overwrites the pointers to what this record owns.
    freeCutRecord(cut);
    // Of 5 cuts, removing index 1 moves 3 records down; removing the last one moves none.
    std::memmove(static_cast<void*>(&entry.cuts[cutIndex]), &entry.cuts[cutIndex + 1],
                 sizeof(ZelCutEntry) * static_cast<size_t>(entry.cutCount - cutIndex - 1));
    entry.cutCount = static_cast<uint8_t>(entry.cutCount - 1);
    // A shrink that fails leaves the larger block holding the cuts.
    static_cast<void>(resizeZelCuts(r, entry.cutCount));
    // After the shown cut is removed, the Zel itself is shown. Otherwise only the number is
    // adjusted: removing index 1 while number 4 is noted makes it 3, and a noted number that named
    // the removed cut falls back to 0.
    if (wasCurrent) {
        activateZel(r, 0, quiet);
    } else if (entry.currentCut == cutIndex + 1) {
        entry.currentCut = 0;
    } else if (entry.currentCut > cutIndex + 1) {
        --entry.currentCut;
    }
    // Only a quiet removal of a cut flagged for it leaves the Zel's modified mark alone.
    if (!(quiet && (cutFlags & kCutFlagQuietRemoval) != 0)) {
        setZelModified(r, true, -1);
    }
    saveZelList(nullptr, 0, false);
    if ((cutFlags & kCutFlagQuietRemoval) == 0 && isSoundPalette(r)) {
        callValidateSoundPaletteSelection();
    }
    uiHost().setCursor(UiCursor::Arrow);
}

// ---------------------------------------------------------------------------
// Rebinding after a read
// ---------------------------------------------------------------------------

void rebuildZelCuts(int32_t row) {
    const int32_t r = resolveZelRow(row);
    if (r < 0 || gZelList[r].slot < 0) {
        return;
    }
    const int32_t zelSlot = gZelList[r].slot;
    const uint16_t owner = gTracks[zelSlot].sideFileSlot;
    int32_t found[kMaxZelCuts];
    int32_t count = 0;
    // Collects the other document slots that share the Zel's sideFileSlot. They are found in
    // ascending slot order, and that order is taken as the order of the cuts.
    for (int32_t s = 0; s < gTrackCount && count < kMaxZelCuts; ++s) {
        if (s != zelSlot && (gTracks[s].trackFlags & kTrackFlagHoldsDocument) != 0 &&
            gTracks[s].sideFileSlot == owner) {
            found[count++] = s;
        }
    }
    ZelEntry& entry = gZelList[r];
    // With equal counts the records keep their ids, names and view settings and only get new
    // slots: the third slot found goes to the third cut.
    if (count == entry.cutCount) {
        for (int32_t c = 0; c < count; ++c) {
            entry.cuts[c].slot = found[c];
        }
        return;
    }
    // With a different count the old records cannot be matched to slots. What they own is freed
    // while they can still be reached, and below they are made anew with new ids.
    for (int32_t c = 0; c < entry.cutCount; ++c) {
        freeCutRecord(entry.cuts[c]);
    }
    // After a failed resize the old array still exists, but its records were emptied above, so it
    // is dropped and the Zel goes on without cuts.
    if (!resizeZelCuts(r, count)) {
        std::free(entry.cuts);
        entry.cuts = nullptr;
        entry.cutCount = 0;
        entry.currentCut = 0;
        showMessageBox(0, kCutMemoryMessage);
        return;
    }
    entry.cutCount = static_cast<uint8_t>(count);
    // A number beyond the new count falls back to the Zel itself; a smaller one is kept.
    if (entry.currentCut > entry.cutCount) {
        entry.currentCut = 0;
    }
    for (int32_t c = 0; c < count; ++c) {
        initZelCut(&entry.cuts[c], r);
        entry.cuts[c].slot = found[c];
        wideCopy(entry.cuts[c].name, kNameLength, gTracks[found[c]].instrumentName);
    }
    // Reached only when the records were made anew: so far they hold defaults and the names from
    // their tracks, so the file is opened once more for its information.
    readZelDocumentInfo(r);
}

// ---------------------------------------------------------------------------
// Showing, the current cut and tags
// ---------------------------------------------------------------------------

void showZelCuts(int32_t row, int32_t cutNumber) {
    const int32_t r = resolveZelRow(row);
    if (r < 0) {
        return;
    }
    gZelList[r].flags |= kZelFlagCutsShown;
    // A negative number only unfolds the cuts, while 0 activates the Zel itself.
    if (cutNumber >= 0) {
        activateZel(r, cutNumber, false);
    }
}

void hideZelCuts(int32_t row) {
    if (ZelEntry* entry = zelAt(row)) {
        entry->flags &= static_cast<uint16_t>(~kZelFlagCutsShown);
    }
}

int32_t currentCutSlot() {
    int32_t row = -1;
    int32_t index = -1;
    if (!currentCut(&row, &index)) {
        return -1;
    }
    // Negative also when the cut exists but its slot is not a valid track.
    return validTrack(gZelList[row].cuts[index].slot);
}

void setCurrentCutTags(int32_t bits, bool replace) {
    int32_t row = -1;
    int32_t index = -1;
    if (!currentCut(&row, &index)) {
        return;
    }
    ZelCutEntry& cut = gZelList[row].cuts[index];
    // With tags 1 and bits 4, replace gives 4 and adding gives 5.
    cut.tags = replace ? bits : (cut.tags | bits);
    setZelModified(row, true, index);
}

void toggleCurrentCutTags(int32_t bits) {
    int32_t row = -1;
    int32_t index = -1;
    if (!currentCut(&row, &index)) {
        return;
    }
    // Flips just the given bits: tags 5 with bits 4 become 1, and a second call restores 5.
    gZelList[row].cuts[index].tags ^= bits;
    setZelModified(row, true, index);
}

// 0 can mean a cut without tags as well as no current cut.
int32_t currentCutTags() {
    int32_t row = -1;
    int32_t index = -1;
    return currentCut(&row, &index) ? gZelList[row].cuts[index].tags : 0;
}
