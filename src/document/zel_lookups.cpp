// Resolvers of the list of Zels: rows, cuts, slots, ids, names and paths, the
// list lock and the path splitting the list's files share.
// Owns no globals. Main-thread readers read without gZelListMutex.
#include <algorithm>
#include <cstring>

#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "utils/filename.h"
#include "utils/utils.h"

using namespace zel_calls;

namespace {
// What undoReplaceFlag answers for a slot without a history.
int32_t gDummyReplaceFlag = 0;

// A negative cut index means the entry itself, the same convention findZelWhere uses for its
// results. The row is checked only for being negative, so callers have to pass one that a lookup
// has just found.
UndoHistory* historyOfRowCut(int32_t row, int32_t cutIndex) {
    if (row < 0) {
        return nullptr;
    }
    ZelEntry& entry = gZelList[row];
    if (cutIndex < 0) {
        return entry.undoHistory;
    }
    ZelCutEntry* cut = cutAt(entry, cutIndex);
    return cut != nullptr ? cut->undoHistory : nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Rows, cuts and locks
// ---------------------------------------------------------------------------

int32_t resolveZelRow(int32_t row) {
    // A negative row stands for the current row. The result still goes through the range check, so
    // a stale or unset current row gives -1 as well.
    const int32_t r = row < 0 ? gCurrentZelRow.load() : row;
    return r >= 0 && r < gZelCount && gZelList != nullptr ? r : -1;
}

// The pointer leads into gZelList itself, so it must not be kept across anything that frees or
// resizes the list, such as loading another one.
ZelEntry* zelAt(int32_t row) {
    const int32_t r = resolveZelRow(row);
    return r >= 0 ? &gZelList[r] : nullptr;
}

// Takes a zero-based index into the cuts, unlike slotOfCutNumber, whose numbers start at 1 because
// 0 is the entry itself.
ZelCutEntry* cutAt(ZelEntry& entry, int32_t cutIndex) {
    if (cutIndex < 0 || cutIndex >= entry.cutCount || entry.cuts == nullptr) {
        return nullptr;
    }
    return &entry.cuts[cutIndex];
}

int32_t slotOfCutNumber(const ZelEntry& entry, int32_t cutNumber) {
    if (cutNumber == 0) {
        return entry.slot;
    }
    // The upper bound is inclusive because numbers start at 1: with three cuts, number 3 reads
    // cuts[2] and number 4 gives -1.
    if (cutNumber < 0 || cutNumber > entry.cutCount || entry.cuts == nullptr) {
        return -1;
    }
    return entry.cuts[cutNumber - 1].slot;
}

ZelListLock::ZelListLock() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
}

ZelListLock::~ZelListLock() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

bool pathHasDrive(const char16_t* path) { return path != nullptr && path[0] == kPathSeparator; }

// Looks for a separator anywhere in the path, while pathHasDrive accepts one only as the first
// character.
bool pathHasFolder(const char16_t* path) {
    return path != nullptr &&
           std::u16string_view(path).find(kPathSeparator) != std::u16string_view::npos;
}

void splitPath(const char16_t* path, SplitPath* out) {
    // The three parts are emptied first, so a null path leaves valid empty texts for the caller to
    // read.
    out->folder[0] = 0;
    out->name[0] = 0;
    out->extension[0] = 0;
    if (path == nullptr) {
        return;
    }
    String folder, name, extension;
    Filename(String(path)).split(nullptr, &folder, &name, &extension);
    // Callers join folder and file name with nothing between them, so the folder part has to keep
    // its closing separator.
    wideCopy(out->folder, kMaxPath, folder.text());
    wideCopy(out->name, kMaxPath, name.text());
    wideCopy(out->extension, kMaxPath, extension.text());
}

bool extensionIs(const char16_t* extension, const char16_t* wanted) {
    return compareNoCase(extension, wanted) == 0;
}

// ---------------------------------------------------------------------------
// Resolvers
// ---------------------------------------------------------------------------

namespace {
// The first row whose entry, or one of whose cuts, matches (an entry before
// its cuts); the cut index stays -1 when the entry itself matched.
template <typename Matches>
void findZelWhere(int32_t* row, int32_t* cutIndex, Matches matches) {
    // Without a match neither output is written, so callers set both to -1 beforehand. The test is
    // a generic lambda because it runs on entries and on cuts, which are different types.
    for (int32_t r = 0; r < gZelCount; ++r) {
        const ZelEntry& entry = gZelList[r];
        if (matches(entry)) {
            *row = r;
            return;
        }
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            if (matches(entry.cuts[c])) {
                *row = r;
                *cutIndex = c;
                return;
            }
        }
    }
}
}  // namespace

void findZelById(int32_t id, int32_t* row, int32_t* cutIndex) {
    *row = -1;
    *cutIndex = -1;
    // These two values mean "no id". Searching for them could match a row that has not been given
    // a real one.
    if (id == 0 || id == kNoZelId) {
        return;
    }
    findZelWhere(row, cutIndex, [id](const auto& e) { return e.id == id; });
}

void findZelOfTrack(int32_t* row, int32_t* cutIndex, int32_t slot) {
    *row = -1;
    *cutIndex = -1;
    const int32_t s = slot < 0 ? gCurrentTrack.load() : slot;
    // With no current track the search has to stop here: entries that are not loaded have a
    // negative slot, and looking for -1 could return one of them.
    if (s < 0) {
        return;
    }
    findZelWhere(row, cutIndex, [s](const auto& e) { return e.slot == s; });
}

namespace {

// The list entry holding a Zel or cut id; nullptr when none does.
const ZelEntry* entryOfId(int32_t id) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    return row >= 0 ? &gZelList[row] : nullptr;
}

}  // namespace

int32_t zelIdOfTrack(int32_t slot) {
    // A negative slot is refused here, whereas findZelOfTrack would take it as the current track.
    if (slot < 0 || slot >= kMaxTracks) {
        return kNoZelId;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    if (row < 0) {
        return kNoZelId;
    }
    return cut >= 0 ? gZelList[row].cuts[cut].id : gZelList[row].id;
}

// Works from the current row and its currentCut rather than from the track's slot. A currentCut of
// 0 or beyond the last cut falls back to the entry's own id.
int32_t currentZelId() {
    const ZelEntry* entry = zelAt(-1);
    if (entry == nullptr || validTrack(gCurrentTrack) < 0) {
        return kNoZelId;
    }
    if (entry->currentCut > 0 && entry->currentCut <= entry->cutCount) {
        return entry->cuts[entry->currentCut - 1].id;
    }
    return entry->id;
}

int32_t trackOfZelId(int32_t id, bool load) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (row < 0) {
        return -1;
    }
    const auto slotOf = [&]() {
        return cut >= 0 ? gZelList[row].cuts[cut].slot : gZelList[row].slot;
    };
    // The entry's slot decides whether the document is loaded, even when the id is a cut's. A cut
    // of a loaded entry is answered with whatever slot it has, without loading again.
    if (gZelList[row].slot >= 0 || !load) {
        return slotOf();
    }
    if (!ensureZelLoaded(row, nullptr, 0)) {
        return -1;
    }
    // Loading may have changed the cuts: look the id up again.
    findZelById(id, &row, &cut);
    return row >= 0 ? slotOf() : -1;
}

void resolveZelTrack(int32_t id, int32_t* cachedSlot, bool) {
    // kNoZelId in the cache marks it as not yet resolved; another value is kept and no lookup is
    // made. Resolving loads the document if needed.
    if (cachedSlot == nullptr || *cachedSlot != kNoZelId) {
        return;
    }
    *cachedSlot = trackOfZelId(id, true);
}

int32_t zelTrackSlot(int32_t row, int32_t cutNumber) {
    const ZelEntry* entry = zelAt(row);
    if (entry == nullptr) {
        return -1;
    }
    // A negative number picks the cut the entry has current, and 0 picks the entry itself.
    const int32_t number = cutNumber < 0 ? entry->currentCut : cutNumber;
    return slotOfCutNumber(*entry, number);
}

const char16_t* zelNameById(int32_t id) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (row < 0) {
        return nullptr;
    }
    return cut >= 0 ? gZelList[row].cuts[cut].name : gZelList[row].name;
}

// A cut's id gives the path of the entry that holds it. The result is either the entry's own text
// or a static buffer that the next call overwrites, so copy it to keep it.
const char16_t* zelFilePathById(int32_t id) {
    static char16_t buffer[kMaxPath];
    const ZelEntry* found = entryOfId(id);
    if (found == nullptr) {
        return nullptr;
    }
    const ZelEntry& entry = *found;
    if (pathHasDrive(entry.path)) {
        return entry.path;
    }
    // A name from a list file never leads out of the Zels folder.
    if (!isAcceptableZelName(entry.name, kNameLength - 1)) {
        return nullptr;
    }
    char16_t file[kMaxPath];
    formatWide(file, kMaxPath, u"%s.zel", entry.name);
    zelsFolderPath(buffer, file);
    return buffer;
}

const char16_t* zelSourceFileById(int32_t id) {
    const ZelEntry* entry = entryOfId(id);
    return entry != nullptr ? entry->sourceFile : nullptr;
}

// Null means the id is unknown, and an empty text means the Zel has no video. Otherwise the result
// sits in a static buffer that the next call reuses.
const char16_t* zelVideoFilePathById(int32_t id) {
    static char16_t buffer[kMaxPath];
    const ZelEntry* found = entryOfId(id);
    if (found == nullptr) {
        return nullptr;
    }
    const ZelEntry& entry = *found;
    buffer[0] = 0;
    if (entry.videoFile[0] == 0) {
        return buffer;
    }
    // The video is looked for beside the document: clip.mp4 is taken from the folder of
    // entry.path, or from the Zels folder when that path is not absolute.
    if (pathHasDrive(entry.path)) {
        SplitPath parts;
        splitPath(entry.path, &parts);
        formatWide(buffer, kMaxPath, u"%s%s", parts.folder, entry.videoFile);
    } else {
        zelsFolderPath(buffer, entry.videoFile);
    }
    return buffer;
}

bool hasVideoFile() {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, -1);
    // Only an entry counts here: when the current track belongs to a cut the answer is false, even
    // if its entry has a video.
    if (row < 0 || cut >= 0 || gZelList[row].videoFile[0] == 0) {
        return false;
    }
    const char16_t* path = zelVideoFilePathById(gZelList[row].id);
    return path != nullptr && path[0] != 0 && fileExists(path);
}

int32_t findZelByName(const char16_t* name) {
    // An empty name is refused so that it cannot match an entry without a name. Case is ignored
    // below and the first match wins.
    if (name == nullptr || name[0] == 0) {
        return -1;
    }
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (compareNoCase(gZelList[r].name, name) == 0) {
            return r;
        }
    }
    return -1;
}

bool zelOwnsTrack(int32_t row, int32_t slot) {
    const ZelEntry* entry = zelAt(row);
    // Slots of unloaded entries and cuts are negative too, so a negative slot must not reach the
    // comparisons.
    if (entry == nullptr || slot < 0) {
        return false;
    }
    if (entry->slot == slot) {
        return true;
    }
    for (int32_t c = 0; c < entry->cutCount; ++c) {
        if (entry->cuts[c].slot == slot) {
            return true;
        }
    }
    return false;
}

UndoHistory* undoHistoryOf(int32_t slot) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    return historyOfRowCut(row, cut);
}

bool hasUndoHistory(int32_t slot) { return undoHistoryOf(slot) != nullptr; }

// The result is never null, so callers can read or write without a check. A slot without a history
// gets the shared dummy, which belongs to no Zel.
int32_t* undoReplaceFlag(int32_t slot) {
    UndoHistory* history = undoHistoryOf(slot);
    return history != nullptr ? &history->replaceFlag : &gDummyReplaceFlag;
}

bool zelHeldByRunningScript(int32_t slot) {
    // zelIdOfTrack does not accept a negative slot, so the current track is filled in before the
    // call.
    const int32_t id = zelIdOfTrack(slot < 0 ? gCurrentTrack.load() : slot);
    return id != kNoZelId && callIsZelIdHeldByScript(id);
}

int32_t zelBarFloors(int32_t id, ZelBarFloor* out, int32_t capacity) {
    int32_t found = 0;
    const auto add = [&](int32_t entryId, int32_t slot, int32_t mark) {
        // An id of -1 takes in all Zels and cuts, and those without a slot are left out. Once out
        // is full the rest are dropped and not counted: three matches with a capacity of 2 return
        // 2.
        if ((id == -1 || entryId == id) && slot >= 0 && found < capacity) {
            out[found++] = ZelBarFloor{slot, mark};
        }
    };
    for (int32_t r = 0; r < gZelCount; ++r) {
        const ZelEntry& entry = gZelList[r];
        add(entry.id, entry.slot, entry.scriptBarMark);
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            add(entry.cuts[c].id, entry.cuts[c].slot, entry.cuts[c].scriptBarMark);
        }
    }
    return found;
}
