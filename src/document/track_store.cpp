// Track store: the 768 slots of gTracks, adding, removing, moving and
// releasing slots, and the side files named by a slot's number.
// Owns gTracks, gTrackCount, gCurrentTrack, gTrackSlotByte.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "document/body_release.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "utils/utils.h"

// The array lives in zero-filled pages that the kernel maps on first touch,
// so the ~230 MB table costs nothing until slots are used.
TrackRecord gTracks[kMaxTracks];
int32_t gTrackCount = 0;
std::atomic<int32_t> gCurrentTrack{-1};
uint8_t gTrackSlotByte[kMaxTracks];
std::atomic<int32_t> gInputRecordingTrack{-1};

namespace {
// Slots at or above this index have never been written since the last reset.
int32_t gTrackHighWater = 0;

// Side-file extensions and the variants each one has.
struct SideFileKind {
    const char16_t* extension;
    uint8_t variants;   // 0 .. variants-1
};
constexpr SideFileKind kSideFileKinds[] = {
    {u"fw", 3},    // wave work file and its two variants
    {u"ssk", 1},
};

bool sideFilePath(char16_t* out, uint32_t number, const char16_t* extension, uint8_t variant) {
    const std::u16string name = sideFileName(number, extension, variant);
    return sharedDataPath(out, name.c_str());
}

void copySlot(int32_t to, int32_t from) {
    std::memcpy(static_cast<void*>(&gTracks[to]), &gTracks[from], sizeof(TrackRecord));
    gTrackSlotByte[to] = gTrackSlotByte[from];
    noteTrackSlotUsed(to);
}

// The metronome record's effect lists belong to the slot; its record is
// rebuilt whenever the slot is (re)initialised.
void releaseMetronomeEffects(TrackRecord& track) {
    LayerEntry& metronome = track.metronomeLayer;
    if (metronome.effects != nullptr) {
        callFreeEffectInstanceList(&metronome.effects, nullptr, &metronome.effectCount,
                                   &metronome.effectCapacity);
    }
    if (metronome.inputEffects != nullptr) {
        callFreeEffectInstanceList(&metronome.inputEffects, nullptr, &metronome.inputEffectCount,
                                   &metronome.inputEffectCapacity);
    }
}

// Only records that own something are written, so the untouched zero pages
// of a large array stay unmapped.
void releaseNoteRecordData(NoteRecord& note) {
    if (note.body != nullptr) {
        note.freeBodies(-1);
    }
    if (note.notation != nullptr) {
        freeNoteNotation(note);
    }
}
void releaseNoteList(NoteList& list) {
    for (uint32_t n = 0; n < list.capacity; ++n) {
        releaseNoteRecordData(list.notes[n]);
    }
    std::free(list.notes);
    list.notes = nullptr;
    list.count = 0;
    list.capacity = 0;
}

// Frees whatever a slot still owns (nothing when it was released before),
// keeping the arrays of the first keptLists lists for reuse.
void releaseSlotLeftovers(TrackRecord& track, uint8_t keptLists) {
    if (track.audioGroups != nullptr) {
        callReleaseAudioGroups(track);
        track.audioGroups = nullptr;
    }
    for (uint8_t l = keptLists; l < 2; ++l) {
        releaseNoteList(track.noteLists[l]);
    }
    clearTrackLayersAndMarkers(track);
    std::free(track.backgroundImage);
    track.backgroundImage = nullptr;
    track.backgroundImageSize = 0;
    releaseMetronomeEffects(track);
}
}  // namespace

void noteTrackSlotUsed(int32_t slot) { gTrackHighWater = std::max(gTrackHighWater, slot + 1); }

int32_t firstSlotWithoutDocument() {
    for (int32_t i = 0; i < gTrackCount; ++i) {
        if ((gTracks[i].trackFlags & kTrackFlagHoldsDocument) == 0) {
            return i;
        }
    }
    return gTrackCount;
}

int32_t validTrack(int64_t track) {
    return track >= 0 && track < gTrackCount ? static_cast<int32_t>(track) : -1;
}

int32_t resolveTrack(int32_t track) { return validTrack(track < 0 ? gCurrentTrack.load() : track); }

// ---------------------------------------------------------------------------
// Side files
// ---------------------------------------------------------------------------

void formatSideFileNumber(char16_t* out, uint32_t number) {
    formatWide(out, 5, u"%04x", std::min<uint32_t>(number, 0xFFFF));
}

std::u16string sideFileName(uint32_t number, const char16_t* extension, uint8_t variant) {
    char16_t digits[5];
    formatSideFileNumber(digits, number);
    std::u16string name(digits);
    name += u'.';
    name += extension != nullptr ? extension : u"";
    if (variant != 0) {
        char16_t text[4];
        formatWide(text, 4, u"%d", static_cast<int>(variant));
        name += text;
    }
    return name;
}

void deleteSideFiles(uint32_t number) {
    char16_t path[kMaxPath];
    for (const SideFileKind& kind : kSideFileKinds) {
        for (uint8_t variant = 0; variant < kind.variants; ++variant) {
            if (sideFilePath(path, number, kind.extension, variant) && fileExists(path)) {
                deleteFile(path);
            }
        }
    }
}

void renameSideFiles(uint32_t from, uint32_t to) {
    char16_t source[kMaxPath];
    char16_t target[kMaxPath];
    for (const SideFileKind& kind : kSideFileKinds) {
        for (uint8_t variant = 0; variant < kind.variants; ++variant) {
            if (sideFilePath(source, from, kind.extension, variant) &&
                sideFilePath(target, to, kind.extension, variant) && fileExists(source)) {
                renameFile(source, target);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Adding, removing and moving slots
// ---------------------------------------------------------------------------

int32_t TLAddTrack(int32_t position, uint8_t listCount, bool resetAudio, bool keepWorkFiles,
                   bool insert, bool keepSideFileSlot, bool keepNoteArrays) {
    if (position < 0 || position > gTrackCount) {
        showMessageBox(0, u"TLAddTrack() - Track position past end");
        return -1;
    }
    if (gTrackCount >= kMaxTracks) {
        showMessageBox(0, u"TLAddTrack() - Too many tracks");
        return -1;
    }
    const bool grows = insert || position == gTrackCount;
    const uint8_t lists = std::min<uint8_t>(listCount, 2);
    if (grows) {
        if (position < gTrackCount) {
            // Highest first, so no rename meets a file that has not moved yet.
            for (int32_t i = gTrackCount - 1; i >= position; --i) {
                copySlot(i + 1, i);
                renameSideFiles(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
            }
        } else {
            // A slot beyond the count may still own what was kept for reuse.
            releaseSlotLeftovers(gTracks[position], 0);
        }
        setTrackCount(gTrackCount + 1);
        // The slot now holds a byte copy of the record that moved up, or the
        // released remains of an earlier document: start from zero so that no
        // pointer in it is shared with another slot.
        std::memset(static_cast<void*>(&gTracks[position]), 0, sizeof(TrackRecord));
    } else {
        // Re-initialised in place: what the old document still owns goes,
        // except the note arrays kept for reuse.
        releaseSlotLeftovers(gTracks[position], keepNoteArrays ? lists : 0);
    }
    noteTrackSlotUsed(position);
    TrackRecord& track = gTracks[position];

    gTrackSlotByte[position] = 0;
    track.noteListCount = lists;
    for (uint8_t l = 0; l < lists; ++l) {
        NoteList& list = track.noteLists[l];
        list.count = 0;
        list.listTag = 0;
    }

    track.trackFlags = kTrackFlagAdded | kTrackFlagHoldsDocument;
    track.barCount = 0;
    track.firstBarStart = 0.0f;
    track.scaleMapCount = 0;
    track.selectionGroupKey = 0;
    track.loopGroupKey = 0;
    track.audioGroups = nullptr;
    track.effectRegions = nullptr;
    track.effectRegionStore = nullptr;
    track.effectRegionCount = 0;
    track.effectRegionFlags = 0;

    wideCopy(track.instrumentName, kNameLength, gDefaultInstrumentName);
    track.pitchAxisSetting = 0;
    track.layerCount = 0;
    std::memset(static_cast<void*>(track.layers), 0, sizeof(track.layers));
    track.masterLevel = 0;
    std::fill(std::begin(track.masterBands), std::end(track.masterBands), int16_t{0});
    track.masterPan = 0;
    callInitMetronomeLayer(&track.metronomeLayer);
    track.markers = nullptr;
    track.markerCount = 0;
    track.backgroundImage = nullptr;
    track.backgroundImageSize = 0;

    if (!keepSideFileSlot) {
        track.sideFileSlot = static_cast<uint16_t>(position);
        if (insert) {
            for (int32_t i = 0; i < gTrackCount; ++i) {
                TrackRecord& other = gTracks[i];
                if (i != position && other.sideFileSlot != kNoSideFileSlot &&
                    other.sideFileSlot >= position) {
                    ++other.sideFileSlot;
                }
            }
        }
    }

    callResetTrackWaveState(static_cast<uint32_t>(position), resetAudio, keepWorkFiles);

    track.trackFlags |= kTrackFlagHoldsDocument;
    track.persistedEntryCount = 0;
    track.extraTexts[0][0] = 0;
    track.extraTexts[1][0] = 0;
    return position;
}

void TLRemoveTrack(uint32_t slot, bool closeGap) {
    if (slot >= static_cast<uint32_t>(gTrackCount)) {
        showMessageBox(0, u"TLRemoveTrack() - Track does not exist");
        return;
    }
    const int32_t index = static_cast<int32_t>(slot);
    TrackRecord& track = gTracks[index];
    releaseTrackNotes(track, false);
    clearTrackLayersAndMarkers(track);
    if (index == gCurrentTrack) {
        track.sliceFirstFrame = 0;
        track.sliceEndFrame = 0;
    }
    deleteSideFiles(slot);
    if (!closeGap) {
        track.trackFlags &= static_cast<uint8_t>(~kTrackFlagHoldsDocument);
        track.sideFileSlot = kNoSideFileSlot;
        return;
    }
    releaseMetronomeEffects(track);
    setTrackCount(gTrackCount - 1);
    // Lowest first, so no rename meets a file that has not moved yet.
    for (int32_t i = index; i < gTrackCount; ++i) {
        copySlot(i, i + 1);
        renameSideFiles(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i));
    }
    // The vacated last slot holds a copy of the record that moved down.
    std::memset(static_cast<void*>(&gTracks[gTrackCount]), 0, sizeof(TrackRecord));
    gTrackSlotByte[gTrackCount] = 0;
    for (int32_t i = 0; i < gTrackCount; ++i) {
        uint16_t& link = gTracks[i].sideFileSlot;
        if (link == slot) {
            link = kNoSideFileSlot;
        } else if (link != kNoSideFileSlot && link > slot) {
            --link;
        }
    }
}

void moveTrack(int32_t from, int32_t to) {
    if (from == to || validTrack(from) < 0 || validTrack(to) < 0) {
        return;
    }
    // A slot record is about 300 KB: the saved copy goes on the heap.
    auto saved = std::make_unique<TrackRecord>();
    std::memcpy(static_cast<void*>(saved.get()), &gTracks[from], sizeof(TrackRecord));
    const uint8_t savedByte = gTrackSlotByte[from];
    const bool fromWasCurrent = gCurrentTrack == from;
    renameSideFiles(static_cast<uint32_t>(from), kMovingSideFileNumber);
    if (to < from) {
        for (int32_t i = from - 1; i >= to; --i) {
            copySlot(i + 1, i);
            renameSideFiles(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
            if (gCurrentTrack == i) {
                gCurrentTrack = i + 1;
            }
        }
    } else {
        for (int32_t i = from + 1; i <= to; ++i) {
            copySlot(i - 1, i);
            renameSideFiles(static_cast<uint32_t>(i), static_cast<uint32_t>(i - 1));
            if (gCurrentTrack == i) {
                gCurrentTrack = i - 1;
            }
        }
    }
    std::memcpy(static_cast<void*>(&gTracks[to]), saved.get(), sizeof(TrackRecord));
    gTrackSlotByte[to] = savedByte;
    renameSideFiles(kMovingSideFileNumber, static_cast<uint32_t>(to));
    if (fromWasCurrent) {
        gCurrentTrack = to;
    }
}

// ---------------------------------------------------------------------------
// Releasing
// ---------------------------------------------------------------------------

void releaseTrackNotes(TrackRecord& track, bool keepNoteArrays) {
    TrackDataLock lock;
    callReleaseAudioGroups(track);
    track.audioGroups = nullptr;
    const uint8_t lists = std::min<uint8_t>(track.noteListCount, 2);
    if (isMainThread()) {
        for (uint8_t l = 0; l < lists; ++l) {
            if (track.noteLists[l].capacity == 0) {
                continue;
            }
            for (uint32_t n = 0; n < track.noteLists[l].count; ++n) {
                releaseNoteScriptObject(track, l, n);
            }
        }
    }
    for (uint8_t l = 0; l < lists; ++l) {
        NoteList& list = track.noteLists[l];
        if (!keepNoteArrays) {
            // Records beyond the count may hold bodies kept for reuse.
            for (uint32_t n = 0; n < list.capacity; ++n) {
                releaseNoteRecordData(list.notes[n]);
            }
            std::free(list.notes);
            list.notes = nullptr;
            list.capacity = 0;
        }
        list.count = 0;
    }
    std::free(track.backgroundImage);
    track.backgroundImage = nullptr;
    track.backgroundImageSize = 0;
}

void releaseTrackContents(TrackRecord& track) {
    releaseTrackNotes(track, false);
    clearTrackLayersAndMarkers(track);
}

void releaseAllTracks(bool keepWorkFiles, bool keepNoteArrays) {
    for (int32_t i = 0; i < gTrackCount; ++i) {
        TrackRecord& track = gTracks[i];
        releaseTrackNotes(track, keepNoteArrays);
        clearTrackLayersAndMarkers(track);
        gTrackSlotByte[i] = 0;
        if (i == gCurrentTrack) {
            track.sliceFirstFrame = 0;
            track.sliceEndFrame = 0;
        }
        if (!keepWorkFiles && !keepNoteArrays) {
            deleteSideFiles(static_cast<uint32_t>(i));
        }
    }
    setTrackCount(0);
    std::fill(std::begin(gTrackSlotByte), std::end(gTrackSlotByte), uint8_t{0});
    callNotationFreeBuilder();
}

void resetTrackStore() {
    finishNoteBodyReleases();
    for (int32_t i = 0; i < gTrackHighWater; ++i) {
        releaseSlotLeftovers(gTracks[i], 0);
    }
    std::memset(static_cast<void*>(gTracks), 0,
                sizeof(TrackRecord) * static_cast<size_t>(gTrackHighWater));
    gTrackHighWater = 0;
    setTrackCount(0);
    gCurrentTrack = -1;
    gInputRecordingTrack = -1;
    std::fill(std::begin(gTrackSlotByte), std::end(gTrackSlotByte), uint8_t{0});
    gHoverNote = -1;
    gSecondaryNote = -1;
    forgetRememberedLayouts();
}
