// Stored selections and per-Zel groups: each track can name a stored
// selection group and a stored loop group by key, which a running script sees
// as that document's selection and loop region. Groups follow their Zel by id
// when it is loaded, unloaded, removed or restored by undo. Main thread.
#include <algorithm>
#include <climits>
#include <cstring>

#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"

namespace {

// The key field of a stored group of the track.
enum class StoredKind { Selection, Loop };

int32_t& keyOf(TrackRecord& track, StoredKind kind) {
    return kind == StoredKind::Selection ? track.selectionGroupKey : track.loopGroupKey;
}

NoteGroupNode* liveGroup(StoredKind kind) {
    return kind == StoredKind::Selection ? gCurrentSelection : gLoopRangeGroup;
}

// The stored group, made when the key is 0; nullptr when the key names no
// group or memory is short.
NoteGroupNode* storedGroupFor(int32_t track, StoredKind kind) {
    int32_t& key = keyOf(gTracks[track], kind);
    if (key != 0) {
        return findNoteGroup(key);
    }
    const NoteGroupNode* live = liveGroup(kind);
    const uint32_t capacity = std::max(live != nullptr ? live->noteCount : 0u, 1u);
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(track), capacity, true);
    if (group != nullptr) {
        key = static_cast<int32_t>(group->groupKey);
    }
    return group;
}

int32_t storedKey(int32_t track, bool create, StoredKind kind) {
    if (validTrack(track) < 0) {
        return 0;
    }
    int32_t& key = keyOf(gTracks[track], kind);
    if (create && key == 0) {
        if (NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(track), 1, true)) {
            key = static_cast<int32_t>(group->groupKey);
        }
    }
    return key;
}

bool deleteStored(int32_t track, StoredKind kind) {
    if (validTrack(track) < 0) {
        return false;
    }
    int32_t& key = keyOf(gTracks[track], kind);
    if (key == 0) {
        return false;
    }
    const bool deleted = deleteNoteGroup(key);
    key = 0;
    return deleted;
}

NoteGroupNode* groupOfTrack(int32_t track, StoredKind kind) {
    const int32_t t = resolveTrack(track);
    if (callCurrentScriptId() != -1 && t >= 0) {
        const int32_t key = keyOf(gTracks[t], kind);
        if (key != 0) {
            return findNoteGroup(key);
        }
    }
    return t >= 0 && t == gCurrentTrack ? liveGroup(kind) : nullptr;
}

// A Zel and its cuts (at most 255).
constexpr int32_t kMaxRowDocuments = 256;

// Applies change to every group after the selection whose Zel id is one of
// the row's documents; change gets the group, that document and its entry
// (0 the Zel, c + 1 cut c).
template <typename Change>
void forRowGroups(int32_t row, Change change) {
    ZelDocumentRef documents[kMaxRowDocuments];
    const int32_t count = callZelRowDocuments(row, documents, kMaxRowDocuments);
    if (count <= 0 || gCurrentSelection == nullptr) {
        return;
    }
    for (NoteGroupNode* group = gCurrentSelection->next; group != nullptr;) {
        NoteGroupNode* next = group->next;
        for (int32_t i = 0; i < count; ++i) {
            if (group->zelId == documents[i].id) {
                change(group, documents[i], i);
                break;
            }
        }
        group = next;
    }
}

}  // namespace

bool storeSelection(int32_t track) {
    if (validTrack(track) < 0) {
        return false;
    }
    // An analysis worker's note sort remaps the stored groups under the data lock.
    TrackDataLock lock;
    NoteGroupNode* group = storedGroupFor(track, StoredKind::Selection);
    return group != nullptr && assignNoteGroup(&group, gCurrentSelection, true, false);
}

bool restoreSelection(int32_t track) {
    if (validTrack(track) < 0 || gCurrentSelection == nullptr) {
        return false;
    }
    // The display thread reads the selection block under the data lock.
    TrackDataLock lock;
    const int32_t key = gTracks[track].selectionGroupKey;
    const NoteGroupNode* stored = key != 0 ? findNoteGroup(key) : nullptr;
    NoteGroupNode* selection = gCurrentSelection;
    return assignNoteGroup(&selection, stored, false, false);
}

int32_t storedSelectionKey(int32_t track, bool create) {
    return storedKey(track, create, StoredKind::Selection);
}

bool deleteStoredSelectionGroup(int32_t track) { return deleteStored(track, StoredKind::Selection); }

bool storeLoopRegion(int32_t track, float start, float end) {
    if (validTrack(track) < 0 || gLoopRangeGroup == nullptr) {
        return false;
    }
    TrackDataLock lock;   // as in storeSelection
    NoteGroupNode* group = storedGroupFor(track, StoredKind::Loop);
    if (group == nullptr) {
        return false;
    }
    gLoopRangeGroup->startTime = start;
    gLoopRangeGroup->endTime = end;
    return assignNoteGroup(&group, gLoopRangeGroup, true, false);
}

bool restoreLoopRegion(int32_t track, float* start, float* end) {
    if (validTrack(track) < 0 || gLoopRangeGroup == nullptr) {
        return false;
    }
    const int32_t key = gTracks[track].loopGroupKey;
    const NoteGroupNode* stored = key != 0 ? findNoteGroup(key) : nullptr;
    NoteGroupNode* loop = gLoopRangeGroup;
    if (!assignNoteGroup(&loop, stored, false, false)) {
        return false;
    }
    if (stored != nullptr) {
        *start = gLoopRangeGroup->startTime;
        *end = gLoopRangeGroup->endTime;
    }
    return true;
}

int32_t storedLoopKey(int32_t track, bool create) {
    return storedKey(track, create, StoredKind::Loop);
}

bool deleteStoredLoopGroup(int32_t track) { return deleteStored(track, StoredKind::Loop); }

NoteGroupNode* selectionGroupOfTrack(int32_t track) {
    return groupOfTrack(track, StoredKind::Selection);
}

NoteGroupNode* loopRegionGroupOfTrack(int32_t track) {
    return groupOfTrack(track, StoredKind::Loop);
}

// ---------------------------------------------------------------------------
// Groups of a Zel
// ---------------------------------------------------------------------------

void bindZelGroupsToTrack(int32_t row) {
    forRowGroups(row, [](NoteGroupNode* group, const ZelDocumentRef& document, int32_t) {
        group->trackIndex = static_cast<int16_t>(document.slot);
    });
}

void unbindZelGroups(int32_t row) {
    forRowGroups(row, [](NoteGroupNode* group, const ZelDocumentRef&, int32_t) {
        group->trackIndex = -2;
    });
}

void freeZelGroups(int32_t row, int32_t cut) {
    // Entry 0 is the Zel itself, entry cut + 1 the cut.
    const int32_t wanted = cut < 0 ? 0 : cut + 1;
    forRowGroups(row, [&](NoteGroupNode* group, const ZelDocumentRef&, int32_t entry) {
        if (entry == wanted) {
            (void)deleteNoteGroup(static_cast<int32_t>(group->groupKey));
        }
    });
}

void remapZelGroupNotes(const NoteRemapEntry* table, uint32_t length, int32_t zelId) {
    if (gCurrentSelection == nullptr) {
        return;
    }
    for (NoteGroupNode* group = gCurrentSelection->next; group != nullptr; group = group->next) {
        if (group->zelId != zelId) {
            continue;
        }
        uint32_t kept = 0;
        for (uint32_t i = 0; i < group->noteCount; ++i) {
            const uint32_t index = group->noteIndices[i];
            if (table == nullptr || index >= length ||
                table[index].newIndex == static_cast<uint32_t>(INT_MAX)) {
                continue;
            }
            group->noteIndices[kept++] = table[index].newIndex;
        }
        group->noteCount = kept;
    }
}
