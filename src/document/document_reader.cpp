// Document reader: openDocumentFile reads a .zel file of any version from
// kOldestDocumentVersion on into the store (header only, into free slots,
// into one slot, merged into a slot, as the whole store, or as an undo
// restore). Every count, length and index is held against its limit and the
// bytes left in the file before it is used; a file that breaks one is
// refused with message 10484 (or the case's own). A read that fails releases
// the slots it set up (a merge takes back what it appended), and a backup
// copy of the document is never deleted: declined, it is kept aside.
//
// Version history of the file (what a reader of each version finds):
//   41 check word; 42 note list count and list tags (before: a legacy block
//   after the end check); 44 spare word; 45 spare texts; 49 skip block;
//   50 closing bytes; 52 note flags; 59 track header; 63 cut value; 64
//   persisted entries and extra texts; 67 float pitch; 68 body ids; 69 audio
//   groups; 70 layer colour and name; 72 int16 layer levels; 73 layer size
//   and options; 75 layer ids; 78..82 a spare word after the layers; 79 scale
//   map; 80 tempo (read from 85); 81 source path; 82 check text; 84 master
//   level; 89 source value; 90 one pitch part; 91 group flags; 93 band gains
//   and pan; 96 second scale; 97 stems; 98 background image; 99 scale-map
//   layers; 101 body effects and layer type outside the body record; 105
//   effect regions and layer effects; 106 input effects; 107 input; 109
//   effective times; 110 group effects; 113 catalogue block; 114 metronome;
//   115 cut digests; 117 markers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/markers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/record_families.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_internal.h"

namespace {

// Message ids and texts.
constexpr int32_t kMessageOpenProblem = 10484;
constexpr int32_t kMessageLowDisk = 10352;
constexpr int32_t kMessageTooManyTracks = 11596;
constexpr int32_t kMessageOpening = 11914;
constexpr const char16_t* kTooNewText = u"This Zel is too new for this version of Zelt to open.";
constexpr const char16_t* kBackupQuestion =
    u"Zelt has found a backup of this Zel which means the main file may not have been saved "
    u"properly.\n\nWould you like to open the backup instead (recommended)?";
// Names beside the document: its backup, a declined backup kept aside, and
// the document kept aside while an accepted backup is read.
constexpr const char16_t* kBackupPattern = u"%s.zel_backup";
constexpr const char16_t* kKeptBackupPattern = u"%s.zel_backup_kept";
constexpr const char16_t* kReplacedPattern = u"%s.zel_replaced";

// The file opens with this word as a zero-terminated string; a backup file opens with kBackupMagic
// instead, and readMagic decides which of the two is accepted.
constexpr char kMagic[] = "ZQWProject";
constexpr char kBackupMagic[] = "Backup";
constexpr int32_t kMagicBuffer = 256;
// Skipped right after the version byte, and only in a file that opens with the backup word.
constexpr int32_t kBackupFillerBytes = 13;
// Free disk space demanded beyond the length of the file: a 50000-byte file is read only with at
// least 66384 bytes free.
constexpr uint64_t kFreeSpaceMargin = 16384;
constexpr int32_t kProgressTextLength = 256;
constexpr int32_t kTrackSpareBytes = 20;
// Side-file sections are copied in blocks of this size.
constexpr uint32_t kCopyBlockBytes = 0x100000;
// Fewest bytes one note record takes in any version: bounds a count before
// the list is sized for it.
constexpr uint64_t kMinimumNoteBytes = 24;
// Fewest bytes of a marker record: position, an empty name, colour.
constexpr uint64_t kMinimumMarkerBytes = 12;
// The layer frames all bodies of a file may allocate together: 64 per byte of
// the file (a run byte of the codes stands for 64 frames), and a little more.
constexpr uint64_t kBodyCellsPerFileByte = 64;
// Added to the per-byte share so that a small file is not starved: 10000 bytes give 640000 +
// 1048576 = 1688576 cells.
constexpr uint64_t kBodyCellAllowance = 1 << 20;
// Note lists of a track.
constexpr uint8_t kMaxNoteLists = 2;
constexpr int32_t kSpareTextLength = 256;

// None covers both an undo read, which asks nothing, and a document without a backup. Declined
// also stands for a Yes that could not be carried out because a name was too long or a rename
// failed. With Accepted, the backup's bytes now lie under the document's own name.
enum class BackupChoice { None, Declined, Accepted };

// The state of one openDocumentFile call. It starts from the arguments, some of which the
// preparation replaces, and collects what the read has created so far; fail() relies on that
// record alone to know what to undo. Anything new that a read sets up has to be noted here before
// the next step that can fail.
struct ReadSession {
    // Arguments.
    const char16_t* path = nullptr;
    // When set, a file with the ordinary opening word is refused and only the backup form passes.
    bool backupExpected = false;
    bool keepWorkFiles = false;
    bool undoForm = false;
    bool addAsNew = false;
    // Zero or more asks for the headers alone: no slot is touched, and openProblem stays silent.
    int32_t headerRow = -1;
    // Not always the caller's value: a plain read puts its newly made slot here, an undo restore
    // the current track.
    int32_t slot = -1;
    // A read into a known slot accepts only a file with exactly one track. It is also set when the
    // preparation fills in the slot itself.
    bool slotGiven = false;
    bool keepBodyIds = false;
    bool merge = false;
    bool showProgress = false;
    // File.
    FILE* file = nullptr;
    int32_t version = 0;
    uint32_t formatFlags = 0;
    // Tells the form of the bytes read, not whether the user took the backup. A file in this form
    // has filler after the version and no embedded wave section, and its path does not become the
    // document path.
    bool backupForm = false;
    uint32_t trackCount = 0;
    int32_t startClock = 0;
    // What this read set up.
    bool locked = false;
    bool progressStarted = false;
    int32_t createdCurrentSlot = -1;   // the new slot of a plain read
    int32_t previousCurrent = -1;
    std::vector<int32_t> slots;        // filled, in file order
    std::vector<int32_t> newSlots;     // added by this read
    bool storeReset = false;           // whole store: every slot was reset
    // Set by setUpSlot when a filled slot is the current one, or when no track is current. Without
    // it the trailer's values are read but not applied, and the view and selection are left alone.
    bool loadsCurrent = false;
    // The block precedes the tracks in the file, so it waits here until the first slot exists to
    // take it over.
    std::vector<uint8_t> pendingCatalogue;
    // Merge: what the slot held before.
    bool mergeStarted = false;
    // Index of the first appended note. Notes below it belong to the slot's old content and must
    // not be remapped or freed.
    uint32_t mergeNoteBase = 0;
    uint16_t mergeLayerCount = 0;
    // Tail of the group list before the merge; nullptr means the list was empty, so every group
    // found later came from the file.
    AudioGroup* mergeLastGroup = nullptr;
    // Backup copy.
    BackupChoice backup = BackupChoice::None;
    char16_t backupPath[kMaxPath] = {};
    char16_t asidePath[kMaxPath] = {};
};

void openProblem(const ReadSession& s) {
    if (s.headerRow < 0) {
        showMessageBoxRes(0, kMessageOpenProblem);
    }
}

// ---------------------------------------------------------------------------
// The backup copy
// ---------------------------------------------------------------------------

// Offers the backup; on Yes the document is put aside and the backup takes its name.
void offerBackup(ReadSession& s) {
    // A name that does not fit kMaxPath is treated like a backup that does not exist.
    if (formatWide(s.backupPath, kMaxPath, kBackupPattern, s.path) < 0 ||
        !fileExists(s.backupPath)) {
        // The empty path tells settleBackup that there is nothing to keep aside.
        s.backupPath[0] = 0;
        return;
    }
    if (askYesNo(kBackupQuestion, 0, true) != kYes) {
        s.backup = BackupChoice::Declined;
        return;
    }
    if (formatWide(s.asidePath, kMaxPath, kReplacedPattern, s.path) < 0) {
        s.backup = BackupChoice::Declined;
        return;
    }
    // A copy left under this name by an earlier read would stand in the way of the rename below.
    if (fileExists(s.asidePath)) {
        deleteFile(s.asidePath);
    }
    // renameFile gives nullptr on success. A document that does not exist counts as put aside, so
    // a backup can still be taken when it is the only copy there is.
    const bool documentAside = !fileExists(s.path) || renameFile(s.path, s.asidePath) == nullptr;
    if (!documentAside) {
        s.backup = BackupChoice::Declined;
        return;
    }
    // The two renames work as a pair. If the second fails, the first is undone, so that the path
    // never ends up naming no file while the read goes on to open it.
    if (renameFile(s.backupPath, s.path) != nullptr) {
        renameFile(s.asidePath, s.path);   // the document stays what it was
        s.backup = BackupChoice::Declined;
        return;
    }
    s.backup = BackupChoice::Accepted;
}

// After a read that reached its end: a declined backup is kept aside, the
// document a taken backup replaced is deleted.
void settleBackup(ReadSession& s) {
    // Runs only once the read has succeeded, because until then restoreBackup may need the
    // replaced document again.
    if (s.backup == BackupChoice::Accepted) {
        if (fileExists(s.asidePath)) {
            deleteFile(s.asidePath);
        }
    } else if (s.backupPath[0] != 0 && fileExists(s.backupPath)) {
        char16_t kept[kMaxPath];
        if (formatWide(kept, kMaxPath, kKeptBackupPattern, s.path) >= 0) {
            // One kept copy per document: the one from an earlier read makes way for this one.
            if (fileExists(kept)) {
                deleteFile(kept);
            }
            renameFile(s.backupPath, kept);
        }
    }
}

// After a failed read: a taken backup goes back to its name, the document to its own.
void restoreBackup(ReadSession& s) {
    // In the other two cases no file was renamed for good, so there is nothing to put back.
    if (s.backup != BackupChoice::Accepted) {
        return;
    }
    // The order matters: the backup has to leave the document's name before the document can
    // return to it. If that first rename fails, the replaced document stays under its aside name
    // instead of landing on top of the backup.
    if (renameFile(s.path, s.backupPath) == nullptr && fileExists(s.asidePath)) {
        renameFile(s.asidePath, s.path);
    }
}

// ---------------------------------------------------------------------------
// Failure
// ---------------------------------------------------------------------------

// Frees what the notes of [from, to) of a list own: bodies and notation,
// and with undoLists the body effects an undo read keeps for the restore.
void releaseNotes(NoteList& list, uint32_t from, uint32_t to, bool undoLists) {
    // The capacity bounds the loop as well as the range, so a range that runs past the allocated
    // records stops at the last of them.
    for (uint32_t i = from; i < to && i < list.capacity; ++i) {
        NoteRecord& note = list.notes[i];
        note.freeBodies(-1);
        freeNoteNotation(note);
        // In an undo read undoLink points to a list of effects and undoValue1 holds its length.
        // Without undoLists the two fields are left as they are.
        if (undoLists && note.undoLink != nullptr) {
            auto* effects = static_cast<EffectInstance*>(note.undoLink);
            uint16_t count = note.undoValue1;
            freeEffectInstanceList(&effects, nullptr, &count, nullptr);
            // Cleared so that a second pass over the same record finds nothing to free.
            note.undoLink = nullptr;
        }
    }
}

// Cuts the slot back to the three marks noted before the merge. With 40 notes held and 10
// appended, notes 40 to 49 are freed and the list is resized to 40. The freeing comes before the
// resize, which drops records without releasing what they own.
void takeBackMerge(ReadSession& s) {
    TrackRecord& track = gTracks[s.slot];
    NoteList& list = track.noteLists[0];
    releaseNotes(list, s.mergeNoteBase, list.count, false);
    (void)TLSetNumNotes(static_cast<uint32_t>(s.slot), 0, s.mergeNoteBase);
    for (uint16_t i = s.mergeLayerCount; i < track.layerCount; ++i) {
        freeLayerEffectLists(&track.layers[i]);
    }
    track.layerCount = s.mergeLayerCount;
    // Removes the group after the last old one again and again until none follows. When there was
    // no old group, previous stays nullptr and it is the head of the list that goes each time.
    AudioGroup* previous = s.mergeLastGroup;
    for (;;) {
        AudioGroup* next = previous != nullptr ? previous->next : track.audioGroups;
        if (next == nullptr) {
            break;
        }
        freeAudioGroup(track, next, previous);
    }
}

// Releases what the read set up, so that no half-read document stays.
void releaseSetUp(ReadSession& s) {
    // An undo restore filled a slot that existed before, so the slot is emptied but not removed.
    // The notes go first, with the effect lists that only an undo read hangs on them.
    if (s.undoForm) {
        for (int32_t slot : s.slots) {
            for (NoteList& list : gTracks[slot].noteLists) {
                releaseNotes(list, 0, list.count, true);
            }
            releaseTrackContents(gTracks[slot]);
        }
        return;
    }
    // Before mergeStarted nothing was appended, and the marks hold no values to go back to.
    if (s.merge) {
        if (s.mergeStarted) {
            takeBackMerge(s);
        }
        return;
    }
    // The old documents were already dropped when the store was reset, so the only consistent
    // state left is an empty store with no current track.
    if (s.storeReset) {
        releaseAllTracks(s.keepWorkFiles, false);
        gCurrentTrack = -1;
        return;
    }
    // Highest first, so that removing a slot at the end moves no other.
    std::vector<int32_t> added = s.newSlots;
    // This slot came from newDocumentSlotOf, not from setUpSlot, so newSlots does not list it.
    if (s.createdCurrentSlot >= 0) {
        added.push_back(s.createdCurrentSlot);
    }
    std::sort(added.begin(), added.end());
    // Each index may be removed once only; a second removal could hit another track that had moved
    // into its place.
    added.erase(std::unique(added.begin(), added.end()), added.end());
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        // Earlier removals may have shortened the table, so the index is checked against the
        // present count.
        if (*it < gTrackCount) {
            TLRemoveTrack(static_cast<uint32_t>(*it), *it == gTrackCount - 1);
        }
    }
    for (int32_t slot : s.slots) {
        if (std::find(added.begin(), added.end(), slot) == added.end() && validTrack(slot) >= 0) {
            releaseTrackContents(gTracks[slot]);   // a given slot stays, empty
        }
    }
    // The new slot had become the current one. The former current track takes over again if its
    // index still lies in the table.
    if (s.createdCurrentSlot >= 0) {
        gCurrentTrack = s.previousCurrent < gTrackCount ? s.previousCurrent : -1;
    }
}

// Common exit of every failure after the preparation; it returns -1 so that callers can return its
// result directly. setUpStarted is false until track bodies are read, when at most the slot made
// in advance needs releasing. The file is closed first because restoreBackup renames it, and the
// slots are released while the track lock is still held.
int32_t fail(ReadSession& s, bool setUpStarted) {
    if (s.file != nullptr) {
        closeFile(s.file);
        s.file = nullptr;
    }
    if (setUpStarted || s.createdCurrentSlot >= 0) {
        releaseSetUp(s);
    }
    if (s.locked) {
        unlockTrackData();
        s.locked = false;
    }
    if (s.progressStarted) {
        endProgress();
    }
    restoreBackup(s);
    return -1;
}

// ---------------------------------------------------------------------------
// Header and track headers
// ---------------------------------------------------------------------------

bool readMagic(ReadSession& s, RecordInput& input) {
    // Two zero-terminated strings open the file. Only the first is compared; the second is read to
    // move past it.
    char magic[kMagicBuffer];
    char maker[kMagicBuffer];
    if (!input.cString(magic, kMagicBuffer) || !input.cString(maker, kMagicBuffer)) {
        return false;
    }
    // Without backupExpected both forms are accepted, and the word found decides backupForm. With
    // it, this branch is skipped and only the backup word gives true.
    if (!s.backupExpected && std::strcmp(magic, kMagic) == 0) {
        s.backupForm = false;
        return true;
    }
    s.backupForm = std::strcmp(magic, kBackupMagic) == 0;
    return s.backupForm;
}

// Reads the fields in file order, each only from the version that wrote it. Failure is not
// reported here: the caller tests input.failed once after the last header.
void readTrackHeader(const ReadSession& s, RecordInput& input, uint32_t j,
                     DocumentTrackHeader* header) {
    *header = DocumentTrackHeader{};
    // Tells a file too old to store a length from one that stores zero.
    header->length = -1.0f;
    const int32_t v = s.version;
    if (v >= 59) {
        header->length = input.f32();
        header->openingScale = input.u32();
        header->closingScale = input.u32();
    }
    if (v >= 63) {
        header->cutValue = input.u32();
    }
    if (v >= 80) {
        header->tempo = input.f32();
        header->secondTempo = input.f32();
        // Versions 80 to 84 do store the two values, so they must be read to keep the position,
        // but they are not used.
        if (v < 85) {
            header->tempo = 0.0f;
            header->secondTempo = 0.0f;
        }
    }
    if (v >= 81) {
        input.wideLine(header->sourcePath, kMaxPath);
    }
    // Header 0 belongs to the document itself and has no digest; the headers after it belong to
    // its cuts.
    if (v >= 115 && j > 0) {
        header->digest = input.u64();
    }
    if (v >= 59) {
        input.wideLine(header->name, kNameLength);
    }
}

// ---------------------------------------------------------------------------
// Slots and notes
// ---------------------------------------------------------------------------

bool setUpSlot(ReadSession& s, uint8_t lists, int32_t* slotOut) {
    // Finds or makes the slot for one track of the file in one of four ways: a free slot for an
    // added document, the given slot renewed for an undo, the given slot as it is for a plain read
    // or a merge, or a slot at the end of the table when the whole store is loaded. Slots added
    // here go into newSlots so that a failure removes them again.
    int32_t slot = -1;
    if (s.addAsNew) {
        int32_t k = 0;
        // When every slot holds a document, k ends at gTrackCount and the new slot goes at the
        // end.
        while (k < gTrackCount && (gTracks[k].trackFlags & kTrackFlagHoldsDocument) != 0) {
            ++k;
        }
        slot = TLAddTrack(k, lists, false, s.keepWorkFiles, false, false, false);
        if (slot >= 0) {
            s.newSlots.push_back(slot);
            // openDocumentFile sets up the time base itself except for added slots and merges, so
            // an added slot gets its own here.
            setupTrackTimeBase(slot, true, -1);
        }
    } else if (s.slot >= 0) {
        slot = validTrack(s.slot);
        if (slot >= 0 && s.undoForm) {
            gCurrentTrack = slot;
            // The slot's kept catalogue block outlives the restore.
            uint8_t* block = gTracks[slot].catalogueBlock;
            const uint32_t blockSize = gTracks[slot].catalogueBlockSize;
            // While TLAddTrack sets the slot up again, only the local pointer owns the block. It
            // is handed back on success; on failure no slot would hold it, so it is freed.
            gTracks[slot].catalogueBlock = nullptr;
            gTracks[slot].catalogueBlockSize = 0;
            slot = TLAddTrack(slot, lists, false, s.keepWorkFiles, false, true, true);
            if (slot >= 0) {
                gTracks[slot].catalogueBlock = block;
                gTracks[slot].catalogueBlockSize = blockSize;
            } else {
                std::free(block);
            }
        } else if (slot >= 0 && !s.merge) {
            // Used as it is: what the slot held gives way to the file's document.
            TrackRecord& track = gTracks[slot];
            releaseTrackNotes(track, true);
            std::free(track.catalogueBlock);
            track.catalogueBlock = nullptr;
            track.catalogueBlockSize = 0;
            track.noteListCount = lists;
        } else if (slot >= 0 && lists > gTracks[slot].noteListCount) {
            // A merge only ever raises the number of lists, so a slot with two lists keeps both
            // when the file has one.
            gTracks[slot].noteListCount = lists;
        }
    } else {
        slot = TLAddTrack(gTrackCount, lists, false, s.keepWorkFiles, true, false, false);
        if (slot >= 0) {
            s.newSlots.push_back(slot);
        }
    }
    if (slot < 0) {
        return false;
    }
    s.slots.push_back(slot);
    // Tested after the slot is set up, because the branches above may change the current track.
    if (gCurrentTrack < 0 || gCurrentTrack == slot) {
        s.loadsCurrent = true;
    }
    *slotOut = slot;
    return true;
}

// Reads count, records and tag of each note list. Everything is checked before the list is
// resized, and a record that fails is freed on the spot, so what remains in the list can be
// released by the caller's failure path without special care.
bool readNoteLists(ReadSession& s, RecordInput& input, int32_t slot, uint32_t j, uint8_t lists,
                   uint32_t noteBase) {
    TrackRecord& track = gTracks[slot];
    for (uint8_t l = 0; l < lists; ++l) {
        const uint32_t count = input.u32();
        // Only the first list is appended to in a merge. A second list starts at index 0 and
        // replaces what the slot had there.
        const uint32_t base = l == 0 ? noteBase : 0;
        // The base is subtracted from the limit, not added to the count, since a huge count from
        // the file could wrap around in the sum. A count of 1000 also needs at least 24000 bytes
        // left in the file.
        if (input.failed || count > kMaxNotesPerList - base ||
            !input.has(uint64_t{count} * kMinimumNoteBytes)) {
            return input.fail();
        }
        NoteList& list = track.noteLists[l];
        if (count + base < list.count) {
            // The resize drops these records without freeing what they own.
            releaseNotes(list, count + base, list.count, false);
        }
        if (!TLSetNumNotes(static_cast<uint32_t>(slot), l, count + base)) {
            return false;
        }
        for (uint32_t i = base; i < count + base; ++i) {
            if (s.showProgress && (i - base) % 16 == 0) {
                const int64_t n = s.trackCount;
                // Adds the share of finished lists, finished tracks and notes of this list. For
                // the second of two tracks, second of two lists, note 96 of 192, that is 25 + 50 +
                // 12 = 87. Neither count nor lists can be zero inside this loop.
                const int64_t percent = int64_t{l} * 100 / n / lists + int64_t{j} * 100 / n +
                                        int64_t{i - base} * 100 / n / count / lists;
                setProgress(static_cast<int32_t>(percent), nullptr);
            }
            // A record may hold a body kept for reuse: it gives way.
            NoteRecord& note = list.notes[i];
            releaseNotes(list, i, i + 1, false);
            // readDocumentNote fills only the fields its version stores, so the rest must start
            // from zero.
            std::memset(static_cast<void*>(&note), 0, sizeof(NoteRecord));
            if (!readDocumentNote(input, note, s.version, s.undoForm, s.formatFlags, slot,
                                  s.keepBodyIds)) {
                // What the failed record holds goes; the records after it are zero.
                releaseNotes(list, i, i + 1, true);
                // The pointers were just freed; zeroing them keeps the later release of the whole
                // list from freeing them again.
                std::memset(static_cast<void*>(&note), 0, sizeof(NoteRecord));
                return false;
            }
        }
        // Older files carry the tags in a block near the end of the track, which readTrackFields
        // picks up.
        if (s.version >= 42) {
            list.listTag = input.i32();
        }
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Track body
// ---------------------------------------------------------------------------

int16_t clampLevel(int16_t level) {
    // An out-of-range level is pulled to the nearest limit and the file is still accepted. The
    // layer gains and master bands use the same range.
    return static_cast<int16_t>(std::clamp<int32_t>(level, -kMaxLayerLevel, kMaxLayerLevel));
}

void readWaveFormat(RecordInput& input, WaveFormatRecord& format) {
    // Reads 18 bytes field by field, so the layout and padding of the struct in memory do not
    // matter. The track record has two more bytes after them, which its caller skips; the trailer
    // has none.
    format.formatTag = input.u16();
    format.channels = input.u16();
    format.samplesPerSecond = input.u32();
    format.averageBytesPerSecond = input.u32();
    format.blockAlign = input.u16();
    format.bitsPerSample = input.u16();
    format.extraSize = input.u16();
}

// Copies size bytes into the slot's side file of the extension; with
// byteSamples the section is the 8-bit form. write false skips the bytes.
bool copySideSection(RecordInput& input, uint32_t size, int32_t slot, const char16_t* extension,
                     bool write, bool byteSamples) {
    uint32_t samples = 0;
    // The 8-bit form is laid out as sample count, size plain bytes, a scale word, then one byte
    // per sample. Each of those bytes becomes two in the side file: size 1000 with 500 samples
    // takes 1504 bytes after the count and writes 2000.
    if (byteSamples) {
        samples = input.u32();
    }
    const uint64_t stored = uint64_t{size} + (byteSamples ? 4 + uint64_t{samples} : 0);
    // Checked before the side file is opened, so a section longer than the rest of the file does
    // not overwrite an existing side file.
    if (input.failed || !input.has(stored)) {
        return input.fail();
    }
    FILE* target = nullptr;
    if (write) {
        char16_t path[kMaxPath];
        const std::u16string name = sideFileName(static_cast<uint32_t>(slot), extension, 0);
        if (sharedDataPath(path, name.c_str())) {
            target = openFile(path, kOpenWrite, true, 0);
        }
    }
    // Bytes that are not wanted, or a side file that cannot be opened, only cost the section: it
    // is skipped and the read goes on at the right position.
    if (target == nullptr) {
        return input.skip(stored);
    }
    // stored is at least as large as size and as samples, so this one buffer is big enough for
    // both loops.
    std::vector<uint8_t> block(std::min<uint64_t>(stored, kCopyBlockBytes));
    bool ok = true;
    for (uint64_t left = size; left > 0 && ok;) {
        const uint64_t n = std::min<uint64_t>(left, kCopyBlockBytes);
        ok = input.read(block.data(), n) && writeBytes(target, block.data(), n) == nullptr;
        left -= n;
    }
    if (ok && byteSamples) {
        const int64_t scale = input.u32();
        std::vector<uint8_t> out;
        for (uint64_t left = samples; left > 0 && ok;) {
            const uint64_t n = std::min<uint64_t>(left, kCopyBlockBytes);
            ok = input.read(block.data(), n);
            out.resize(static_cast<size_t>(n) * 2);
            for (uint64_t i = 0; i < n && ok; ++i) {
                // Centres the byte on zero and scales it to 16 bits. With a scale of 16384, byte
                // 192 gives 64 * 16384 * 256 / 32768 = 8192. The 64-bit type holds the product for
                // any 32-bit scale.
                const int64_t sample = (int64_t{block[i]} - 128) * scale * 256 / 32768;
                const uint16_t bits = static_cast<uint16_t>(sample);
                // Samples are written low byte first, whatever the byte order of the machine.
                out[2 * i] = static_cast<uint8_t>(bits);
                out[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
            }
            ok = ok && writeBytes(target, out.data(), out.size()) == nullptr;
            left -= n;
        }
    }
    // The close stands first in the condition so that it happens after a failed copy too, and a
    // close that fails counts as a failed write.
    return closeFile(target) == nullptr && ok;
}

// The layer records, with their ids remapped to the layer types of this run.
bool readLayers(ReadSession& s, RecordInput& input, int32_t slot, uint32_t noteBase) {
    // Must run after the note lists, because it changes the layer ids inside the note bodies
    // already read. Only the first list is remapped, and in a merge only its appended notes.
    TrackRecord& track = gTracks[slot];
    const uint16_t held = std::min<uint16_t>(track.layerCount, kMaxLayersPerTrack);
    if (!s.merge) {
        for (uint16_t i = 0; i < held; ++i) {
            freeLayerEffectLists(&track.layers[i]);
        }
        track.layerCount = 0;
    }
    NoteList& notes = track.noteLists[0];
    // Which of the notes from the note base were given a new id already: a
    // note is remapped once, never again by a later record that maps to its
    // new id. Kept beside the notes so that every id, 0xFFFF too, stays free.
    std::vector<uint8_t> mapped(notes.count > noteBase ? notes.count - noteBase : 0, 0);
    // Gives the notes from the note base that carry from (unmapped when plain,
    // already mapped to it when marked) the id to, marked as mapped.
    const auto remapNotes = [&](uint16_t from, bool plain, bool marked, uint16_t to) {
        // With ids 5 to 9 and later 9 to 12, a note carrying 5 becomes 9 and is marked, so the
        // second record moves only those notes that had 9 in the file.
        for (uint32_t i = noteBase; i < notes.count; ++i) {
            NoteBody* body = notes.notes[i].body;
            if (body == nullptr) {
                continue;
            }
            uint16_t& type = body->layerTypeSlots[0].type;
            const bool done = mapped[i - noteBase] != 0;
            if (type == from && ((plain && !done) || (marked && done))) {
                type = to;
                mapped[i - noteBase] = 1;
            }
        }
    };
    const uint16_t records = input.u16();
    // The number of records has no limit of its own: each is read to keep the position, and those
    // that find no room in the slot are freed below.
    for (uint16_t r = 0; r < records; ++r) {
        // Starts empty so that its effect lists can be freed even when the read stops half way.
        LayerEntry entry{};
        uint16_t fileId = kNoLayerType;
        if (!readLayerRecord(input, entry, s.version, &fileId)) {
            freeLayerEffectLists(&entry);
            return false;
        }
        uint16_t id = kNoLayerType;
        // Before version 70 a record has no colour or name to find a layer type by, so it is read
        // and dropped.
        bool keep = s.version >= 70;
        if (keep && s.undoForm) {
            // An undo file takes its ids over unchanged, without looking up or adding a layer
            // type.
            id = fileId;
        } else if (keep && entry.name[0] != 0 && !(s.version == 70 && (entry.flags & 0x1) != 0)) {
            // A record without an id of its own passes -1 in place of the slot, and no notes are
            // remapped for it.
            id = callFindOrAddLayerType(entry.name, entry.colour, entry.size, entry.options,
                                        fileId != kNoLayerType ? slot : -1, fileId, 0);
            if (fileId != kNoLayerType && fileId != id) {
                remapNotes(fileId, true, false, id);
            }
        }
        // A layer of the same name in the slot wins: the record is dropped and its notes move to
        // the existing layer's id. Layers this merge has already added are compared as well.
        if (keep && s.merge && id != kNoLayerType) {
            const uint16_t count = std::min<uint16_t>(track.layerCount, kMaxLayersPerTrack);
            for (uint16_t i = 0; i < count; ++i) {
                if (std::u16string_view(track.layers[i].name) != std::u16string_view(entry.name)) {
                    continue;
                }
                if (track.layers[i].id != id) {
                    // This record's notes: mapped to id above, or carrying it
                    // unchanged when the file used the same id.
                    remapNotes(id, fileId == id, true, track.layers[i].id);
                }
                keep = false;
                break;
            }
        }
        // Storing the entry hands its effect lists over to the slot; on the other path nobody
        // would own them, so they are freed.
        if (keep && id != kNoLayerType && track.layerCount < kMaxLayersPerTrack) {
            entry.id = id;
            track.layers[track.layerCount++] = entry;
        } else {
            freeLayerEffectLists(&entry);
        }
        if (input.failed) {
            return false;
        }
    }
    return !input.failed;
}

// Gives merged audio groups whose ids the slot already uses new ids, with
// their parents, nested members and notes following.
void separateMergedGroupIds(TrackRecord& track, AudioGroup* lastOld, uint32_t noteBase) {
    // With ids 1 and 2 in the slot and 2 and 3 in the file, the highest is 3, so the file's 2
    // becomes 4 and its 3 stays. Only merged groups and notes from the note base on are touched.
    AudioGroup* first = lastOld != nullptr ? lastOld->next : track.audioGroups;
    if (first == nullptr) {
        return;
    }
    int32_t highest = 0;
    for (const AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        highest = std::max(highest, g->id);
    }
    std::vector<std::pair<int32_t, int32_t>> renamed;   // (file id, new id)
    for (AudioGroup* g = first; g != nullptr; g = g->next) {
        bool taken = false;
        // Compares with every group earlier in the list, so two merged groups sharing an id are
        // separated too.
        for (const AudioGroup* other = track.audioGroups; other != g; other = other->next) {
            taken = taken || other->id == g->id;
        }
        // At INT32_MAX there is no higher id to hand out, and adding one would overflow.
        if (taken && highest < INT32_MAX) {
            renamed.emplace_back(g->id, ++highest);
            g->id = highest;
        }
    }
    if (renamed.empty()) {
        return;
    }
    // Looks an id up once and does not follow the result further. New ids lie above all that were
    // in use, so a renamed id cannot be mistaken for a file id.
    const auto newId = [&](int32_t id) {
        for (const auto& [from, to] : renamed) {
            if (from == id) {
                return to;
            }
        }
        return id;
    };
    for (AudioGroup* g = first; g != nullptr; g = g->next) {
        g->parent = newId(g->parent);
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            uint32_t& member = g->members[m];
            // With the nested bit set, the remaining bits are a group id; other members are left
            // alone.
            if ((member & kAudioGroupNestedBit) != 0) {
                const int32_t id = static_cast<int32_t>(member & ~kAudioGroupNestedBit);
                member = kAudioGroupNestedBit | static_cast<uint32_t>(newId(id));
            }
        }
    }
    NoteList& notes = track.noteLists[0];
    for (uint32_t i = noteBase; i < notes.count; ++i) {
        notes.notes[i].audioGroupId = newId(notes.notes[i].audioGroupId);
    }
}

// Everything of a track body after its note lists (see the file layout in
// document_writer.cpp), each field from its version on.
bool readTrackFields(ReadSession& s, RecordInput& input, int32_t slot, uint32_t noteBase) {
    // Reads strictly in file order: a field that is no longer used is still read or skipped,
    // otherwise all later ones would be taken from the wrong bytes. Counts in the track are raised
    // only once the entries below them are valid or at least initialised, so a read that stops
    // half way leaves a record that can be released.
    TrackRecord& track = gTracks[slot];
    const int32_t v = s.version;
    if (v >= 64) {
        const uint16_t persisted = input.u16();
        if (persisted > kMaxPersistedEntries) {
            return input.fail();
        }
        for (uint16_t i = 0; i < persisted; ++i) {
            PersistedEntry& entry = track.persistedEntries[i];
            entry.value1 = input.u32();
            entry.value2 = input.f32();
            // In the file value4 comes before value3.
            entry.value4 = input.u8();
            entry.value3 = input.u8();
        }
        track.persistedEntryCount = persisted;
        const uint8_t texts = input.u8();
        // Emptied first, so that a slot used again does not keep old texts when the file has fewer
        // than two.
        track.extraTexts[0][0] = 0;
        track.extraTexts[1][0] = 0;
        for (uint8_t i = 0; i < texts; ++i) {
            char16_t dropped[kExtraTextLength];
            // Texts after the second have no place in the track and are read only to move past
            // them.
            input.wideLine(i < 2 ? track.extraTexts[i] : dropped, kExtraTextLength);
        }
    }
    // The word must be zero; anything else means the reader has lost its place. The version test
    // comes first, so an older file has no word consumed.
    if (v >= 41 && input.u32() != 0) {
        return input.fail();
    }
    if (v >= 44) {
        input.u32();
    }
    const uint32_t bars = input.u32();
    if (bars > static_cast<uint32_t>(kMaxBarsPerTrack)) {
        return input.fail();
    }
    for (uint32_t b = 0; b < bars; ++b) {
        track.barEnds[b] = input.f32();
        track.barValues[b] = input.f64();
        if (!std::isfinite(track.barEnds[b])) {
            return input.fail();   // the bar code measures and orders by these times
        }
    }
    track.barCount = static_cast<int32_t>(bars);
    track.firstBarStart = input.f32();
    if (!std::isfinite(track.firstBarStart)) {
        return input.fail();
    }

    // The layer ids of old entries are separate blocks and have to be freed before the entries are
    // overwritten. A file before version 79 leaves the map empty.
    for (uint16_t i = 0; i < std::min<uint16_t>(track.scaleMapCount, kMaxScaleMapEntries); ++i) {
        std::free(track.scaleMap[i].layerIds);
        track.scaleMap[i] = ScaleMapEntry{};
    }
    track.scaleMapCount = 0;
    if (v >= 79) {
        const uint16_t entries = input.u16();
        if (entries > kMaxScaleMapEntries) {
            return input.fail();
        }
        for (uint16_t i = 0; i < entries && !input.failed; ++i) {
            ScaleMapEntry& entry = track.scaleMap[i];
            entry.bar = input.i16();
            entry.scale = input.u16();
            entry.key = input.u8();
            if (v >= 96) {
                entry.secondScale = input.u16();
                entry.secondKey = input.u8();
                entry.entryFlags = input.u8();
            } else {
                // A file without a second scale gets the first one again, so both are filled
                // whatever the version.
                entry.secondScale = entry.scale;
                entry.secondKey = entry.key;
                entry.entryFlags = 0;
            }
            // Counted before the entry is checked, so that on any failure below its block of layer
            // ids is within the range that gets freed.
            track.scaleMapCount = static_cast<uint16_t>(i + 1);
            if (entry.bar < -1 || entry.bar >= kMaxBarsPerTrack) {
                return input.fail();
            }
            if (v >= 99) {
                const uint16_t ids = input.u16();
                // At most kMaxLayersPerTrack ids are stored; the rest are skipped, two bytes each,
                // to reach the next entry.
                const uint16_t kept = std::min<uint16_t>(ids, kMaxLayersPerTrack);
                if (!input.has(uint64_t{ids} * 2)) {
                    return input.fail();
                }
                if (kept > 0) {
                    entry.layerIds = allocateArray<uint16_t>(kept);
                    if (entry.layerIds == nullptr) {
                        return false;
                    }
                    input.read(entry.layerIds, uint64_t{kept} * 2);
                    entry.layerCount = kept;
                }
                input.skip(static_cast<uint64_t>(ids - kept) * 2);
            }
        }
    }

    uint8_t name[sizeof track.instrumentName];
    input.read(name, sizeof name);
    for (int32_t i = 0; i < kNameLength; ++i) {
        // Builds each character from its low and high byte, so the result does not depend on the
        // machine's byte order.
        track.instrumentName[i] = static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
    }
    // Ends the name even when the file filled all its characters, which the scan below and later
    // readers rely on.
    track.instrumentName[kNameLength - 1] = 0;
    // The name goes into a line of the track header when saved: a carriage
    // return in it would end that line early, so no writer put one there.
    for (int32_t i = 0; i < kNameLength && track.instrumentName[i] != 0; ++i) {
        if (track.instrumentName[i] == 0x000D) {
            return input.fail();
        }
    }
    track.pitchAxisSetting = static_cast<int8_t>(input.u8());
    track.timeSigNumerator = input.u16();
    track.timeSigDenominator = input.u16();
    track.timeSigType = input.u8();
    track.persistedTag = input.i16();
    input.skip(kTrackSpareBytes);
    track.sliceFirstFrame = 0;
    track.sliceEndFrame = 0;
    const float sourceValue = input.f32();
    // The value has a place in every version but is taken over only from 89 on.
    if (v >= 89) {
        track.sourceValue = sourceValue;
    }
    track.framePeriod = input.f64();
    if (!std::isfinite(track.framePeriod) || track.framePeriod < 0.0) {
        return input.fail();   // every time of the track is measured in it
    }
    track.samplesPerFrame = input.i32();
    input.f32();
    track.frameCount = input.i32();
    track.spectrumBinWidth = input.f32();
    track.blockBinWidth = input.f32();
    track.lowFrequencyLimit = input.f32();
    track.highFrequencyLimit = input.f32();
    track.savedSamplesPerFrame = input.i32();
    input.u32();
    readWaveFormat(input, track.waveFormat);
    input.skip(2);
    track.trackFlags = input.u8();
    normaliseLoadedTrackFlags(slot);
    // Checked here because the next bytes decide whether side files are written; values read after
    // a failure must not lead to that.
    if (input.failed) {
        return false;
    }

    // Side data embedded by older writers.
    const uint8_t sideByte = input.u8();
    // A zero byte in a file read into a given slot stands for that slot: slot 3 with byte 0 gives
    // 3. Otherwise the byte is the slot number itself.
    const int32_t sideValue = sideByte == 0 && s.slotGiven ? slot : sideByte;
    // In an undo restore the slot goes on using the side files it already has.
    if (!s.undoForm) {
        // 0xFF names no other slot: the track keeps side files of its own number.
        track.sideFileSlot = static_cast<uint16_t>(sideByte == 0xFF ? slot : sideValue);
    }
    // The wave section is in the file only when the byte names this very slot and the file is not
    // in backup form. Looking for it in other cases would take track data for a length.
    if (!s.backupForm && sideByte != 0xFF && sideValue == slot) {
        const uint32_t size = input.u32();
        // The flag means the wave file on disk stays, so the embedded bytes are only skipped.
        const bool write = (track.trackFlags & kTrackFlagKeepWaveFile) == 0;
        if (!copySideSection(input, size, slot, u"fw", write, false)) {
            return input.fail();
        }
    }
    // 0xFF means that neither of the two following sections exists. Otherwise the format flag
    // decides about the first, while the length of the second is always there. A length of zero
    // has nothing after it, not even the sample count of the 8-bit form.
    if (input.u8() != 0xFF) {
        const bool bytes = (s.formatFlags & kFormatByteSamples) != 0;
        if ((s.formatFlags & kFormatNoSkSideFile) == 0) {
            const uint32_t size = input.u32();
            if (size > 0 && !copySideSection(input, size, slot, u"sk", true, bytes)) {
                return input.fail();
            }
        }
        const uint32_t size = input.u32();
        if (size > 0 && !copySideSection(input, size, slot, u"ssk", true, bytes)) {
            return input.fail();
        }
    }
    if (input.u32() != 0) {
        resetLayerLevels(slot);
        return input.fail();
    }
    track.trackFlags &= static_cast<uint8_t>(~kTrackFlagLinkWithoutFrames);
    // Must come after the wave section, which still uses the flag as the file stored it.
    if (v < 93) {
        track.trackFlags &= static_cast<uint8_t>(~kTrackFlagKeepWaveFile);
    }
    if (v < 42) {
        // The block has a fixed size of 12 bytes: one count byte, three unused ones and two tags,
        // both present whatever the count says.
        const uint8_t listsNamed = std::min<uint8_t>(input.u8(), kMaxNoteLists);
        input.skip(3);
        int32_t tags[kMaxNoteLists];
        tags[0] = input.i32();
        tags[1] = input.i32();
        for (uint8_t l = track.noteListCount; l < listsNamed; ++l) {
            releaseNotes(track.noteLists[l], 0, track.noteLists[l].count, false);
            track.noteLists[l].count = 0;   // an added list starts empty
        }
        // The number of lists can only grow here, since the first list has already been read.
        track.noteListCount = std::max(track.noteListCount, listsNamed);
        for (uint8_t l = 0; l < std::min<uint8_t>(listsNamed, track.noteListCount); ++l) {
            track.noteLists[l].listTag = tags[l];
        }
    }

    if (v >= 97) {
        const uint16_t stems = input.u16();
        if (stems > kMaxStems) {
            return input.fail();
        }
        for (uint16_t i = 0; i < stems; ++i) {
            input.wideLine(track.stemNames[i].name, kNameLength);
            track.stemNames[i].colour = input.i32();
        }
        track.stemCount = stems;
    } else {
        setDefaultStemsOf(slot);
    }
    if (v >= 84) {
        track.masterLevel = clampLevel(input.i16());
    }
    if (v >= 93) {
        for (int16_t& band : track.masterBands) {
            band = clampLevel(input.i16());
        }
        track.masterPan = input.i16();
    }
    if (v >= 114) {
        LayerEntry& metronome = track.metronomeLayer;
        metronome.level = clampLevel(input.i16());
        metronome.lowGain = clampLevel(input.i16());
        metronome.midGain = clampLevel(input.i16());
        metronome.highGain = clampLevel(input.i16());
        metronome.pan = input.i16();
        // The lists are freed before the new ones are read into the same fields; the older-version
        // branch does the same before the defaults are set.
        freeLayerEffectLists(&metronome);
        if (!readEffectList(input, &metronome.effects, nullptr, &metronome.effectCount,
                            &metronome.effectCapacity, kEffectListLayer, v) ||
            !readEffectList(input, &metronome.inputEffects, nullptr, &metronome.inputEffectCount,
                            &metronome.inputEffectCapacity, kEffectListLayer, v)) {
            return false;
        }
    } else {
        LayerEntry& metronome = track.metronomeLayer;
        freeLayerEffectLists(&metronome);
        callInitMetronomeLayer(&metronome);
    }
    if (input.failed) {
        return false;
    }

    if (!readLayers(s, input, slot, noteBase)) {
        return false;
    }
    if (v >= 78 && v <= 82) {
        input.u16();
    }
    if (v >= 69) {
        AudioGroup* lastOld = nullptr;
        // Outside a merge the condition fails at once and lastOld stays nullptr.
        for (AudioGroup* g = track.audioGroups; s.merge && g != nullptr; g = g->next) {
            lastOld = g;
        }
        if (!readAudioGroups(input, slot, s.merge ? static_cast<int32_t>(noteBase) : -1, v,
                             s.undoForm)) {
            return false;
        }
        if (s.merge) {
            separateMergedGroupIds(track, lastOld, noteBase);
        }
    }
    if (v >= 98) {
        const uint32_t size = input.u32();
        // The size is kept in a signed 32-bit field, so a larger value is refused along with one
        // that exceeds the rest of the file.
        if (size > INT32_MAX || !input.has(size)) {
            return input.fail();
        }
        std::free(track.backgroundImage);
        // Pointer and size are cleared before the allocation, so a failure there leaves no pointer
        // to the freed image.
        track.backgroundImage = nullptr;
        track.backgroundImageSize = 0;
        if (size > 0) {
            track.backgroundImage = allocateArray<uint8_t>(size);
            if (track.backgroundImage == nullptr) {
                return false;
            }
            input.read(track.backgroundImage, size);
            track.backgroundImageSize = static_cast<int32_t>(size);
        }
    }
    auto** regionLists = reinterpret_cast<LayerIdList**>(&track.effectRegionStore);
    // Done for every version, so a file before 105 ends with no regions instead of those the slot
    // had before. The markers below are handled the same way.
    freeEffectInstanceList(&track.effectRegions, regionLists, &track.effectRegionCount,
                           &track.effectRegionCapacity);
    if (v >= 105 &&
        !readEffectList(input, &track.effectRegions, regionLists, &track.effectRegionCount,
                        &track.effectRegionCapacity, kEffectListRegions, v)) {
        return false;
    }
    std::free(track.markers);
    track.markers = nullptr;
    track.markerCount = 0;
    if (v >= 117) {
        const uint16_t count = input.u16();
        // Keeps a false count from causing a large allocation: 100 markers need at least 1200
        // bytes still in the file.
        if (!input.has(uint64_t{count} * kMinimumMarkerBytes)) {
            return input.fail();
        }
        if (count > 0) {
            track.markers = allocateZeroedArray<Marker>(count);
            if (track.markers == nullptr) {
                return false;
            }
        }
        for (uint16_t m = 0; m < count; ++m) {
            Marker& marker = track.markers[m];
            marker.position = input.f32();
            input.wideLine(marker.name, kMaxMarkerNameLength + 1);
            marker.colour = input.i32();
            // Markers lie in ascending order, no two at one position.
            if (!(m == 0 || marker.position > track.markers[m - 1].position) ||
                std::isnan(marker.position)) {
                // The separate NaN test is needed for the first marker, which has no predecessor
                // to be compared with; for the others a NaN already fails the comparison.
                return input.fail();
            }
            track.markerCount = static_cast<uint16_t>(m + 1);
        }
    }
    if (gDocumentFileHooks.remapCatalogueIds) {
        gDocumentFileHooks.remapCatalogueIds(slot);
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Trailer
// ---------------------------------------------------------------------------

bool readTrailer(ReadSession& s, RecordInput& input) {
    // Starts from the program's present values and replaces those the file stores, so
    // restoreProgramValues hands the others back unchanged. Nothing global is written until the
    // whole trailer has been read.
    ProgramValuesRecord values{};
    gatherProgramValues(&values);
    const uint32_t persistedFlag = input.u32() != 0 ? 1 : 0;
    values.inputFormatPresent = input.u32() != 0;
    for (uint32_t& value : values.inputWaveState) {
        value = input.u32();
    }
    input.skip(3 * 4);
    values.pitchAxisValue = input.f32();
    uint32_t persistedValues[4];
    for (uint32_t& value : persistedValues) {
        value = input.u32();
    }
    values.inputWaveFormat = WaveFormatRecord{};
    if (values.inputFormatPresent) {
        readWaveFormat(input, values.inputWaveFormat);
    }
    // Before version 85 the tempo was stored as a whole number in the same four bytes.
    const float tempo = s.version >= 85 ? input.f32() : static_cast<float>(input.u32());
    if (s.version >= 45) {
        for (int32_t i = 0; i < 3; ++i) {
            char16_t dropped[kSpareTextLength];
            input.wideLine(dropped, kSpareTextLength);
        }
    }
    // A non-zero word announces three more words, which are not used.
    if (input.u32() != 0) {
        input.skip(3 * 4);
    }
    input.skip(3 * 4);
    for (uint32_t j = 0; j < s.trackCount; ++j) {
        // One word per track, each of which must be zero, like the check words in the track
        // bodies.
        if (input.u32() != 0) {
            return input.fail();
        }
    }
    input.u32();
    values.analysisStartValue = input.f32();
    input.u32();
    if (s.version >= 49) {
        // The block carries its own length, so it can be passed over without knowing its content.
        const uint32_t skipped = input.u32();
        input.skip(skipped);
    }
    if (s.version >= 50) {
        input.skip(2);
    }
    if (input.failed) {
        return false;
    }
    // A document read into a slot in the background passes the same checks but leaves the
    // program's tempo and settings alone.
    if (s.loadsCurrent) {
        gPersistedFlag = persistedFlag;
        std::copy(std::begin(persistedValues), std::end(persistedValues), gPersistedValues);
        gCurrentTempo = tempo;
        restoreProgramValues(values);
    }
    return true;
}

void progressText(char16_t* out, const char16_t* path) {
    char16_t title[kMaxPath];
    copyFileTitle(title, path);
    char16_t format[kProgressTextLength];
    loadResourceString(kMessageOpening, format, kProgressTextLength);
    formatWide(out, kProgressTextLength, format, title);
}

}  // namespace

// Returns the first slot filled, 0 for a read of headers only, or -1 on failure. The order is
// fixed: choose the slot and lock, settle which file is read, check header and limits, read the
// bodies, then the trailer, and only then update the program's state. Once ReadSession is
// prepared, failures leave through fail().
int32_t openDocumentFile(const char16_t* path, int32_t zelRow, bool backupExpected,
                         bool keepWorkFiles, bool undoForm, bool addAsNew, int32_t headerRow,
                         int32_t slot, bool keepBodyIds, bool merge, bool showProgress,
                         bool skipGroupRebuild) {
    if (path == nullptr || path[0] == 0) {
        return -1;
    }
    ReadSession s;
    s.path = path;
    s.backupExpected = backupExpected;
    s.keepWorkFiles = keepWorkFiles;
    s.undoForm = undoForm;
    s.addAsNew = addAsNew;
    s.headerRow = headerRow;
    s.slot = slot;
    s.slotGiven = slot >= 0;
    s.keepBodyIds = keepBodyIds;
    // A merge needs a given slot and makes no sense for headers or an undo; with those the request
    // is dropped and the read goes on as usual. The parameter is set to match, because it is
    // tested again below.
    s.merge = merge && slot >= 0 && headerRow < 0 && !undoForm;
    merge = s.merge;
    s.showProgress = showProgress;
    // Noted before newDocumentSlotOf can change the current track, so that a failure can go back
    // to it.
    s.previousCurrent = gCurrentTrack;

    // Preparation.
    if (s.slot == -1 && !undoForm && !keepWorkFiles && !addAsNew && headerRow < 0) {
        const int32_t made = newDocumentSlotOf();
        if (made < 0) {
            return -1;
        }
        s.createdCurrentSlot = made;
        s.slot = gCurrentTrack;
        s.slotGiven = true;
    }
    const int32_t playing = zel_calls::callPlayingDocumentSlot();
    // The lock is skipped for an undo, for headers, for a document added as new, and for a slot
    // that is neither current nor playing. All other reads hold it until the new content is in
    // place.
    const bool lockFree = undoForm || headerRow >= 0 || (s.slot == -1 && addAsNew) ||
                          (s.slot >= 0 && s.slot != gCurrentTrack && s.slot != playing);
    if (!lockFree) {
        lockTrackData();
        s.locked = true;
    }
    // A plain read already has its slot by now, so two cases remain: an undo restore, which takes
    // the current track, and a load of the whole store with the work files kept.
    if (!addAsNew && s.slot == -1 && headerRow < 0) {
        if (undoForm) {
            s.slot = gCurrentTrack;
            s.slotGiven = s.slot >= 0;
            resetDocumentsOf(keepWorkFiles, true, false, s.slot);
        } else {
            if (gDocumentFileHooks.stopAndResetAll) {
                gDocumentFileHooks.stopAndResetAll(keepWorkFiles);
            } else {
                resetDocumentsOf(keepWorkFiles, false, true, -1);
            }
            // From now on a failure in the bodies or trailer cannot bring the old documents back
            // and releases everything instead.
            s.storeReset = true;
            zel_calls::callResetUndoCounter();
        }
    }
    if (!addAsNew && headerRow < 0 && !merge) {
        setupTrackTimeBase(gCurrentTrack, !undoForm, -1);
    }
    s.startClock = clockCentiseconds();
    // Has to come before the file is opened, since an accepted backup is renamed to the path that
    // openFile uses.
    if (!undoForm) {
        offerBackup(s);
    }

    s.file = openFile(path, kOpenRead, true, kFileBuffer32MiB);
    if (s.file == nullptr) {
        return fail(s, false);
    }
    const uint64_t fileBytes = openFileLength(s.file);
    RecordInput input(s.file, fileBytes);
    // The budget is shared by all note bodies of the file and follows its length, so a small file
    // cannot demand huge frame arrays.
    input.cellBudget = fileBytes * kBodyCellsPerFileByte + kBodyCellAllowance;
    if (!undoForm && headerRow < 0) {
        char16_t text[kProgressTextLength];
        progressText(text, path);
        if (showProgress) {
            beginProgress(text);
            setProgress(0, nullptr);
            s.progressStarted = true;
        }
    }
    if (headerRow < 0) {
        uint64_t free = 0;
        const bool measured = gDocumentFileHooks.freeDiskBytes
                                  ? gDocumentFileHooks.freeDiskBytes(nullptr, &free)
                                  : freeDiskBytes(nullptr, &free);
        // If the free space cannot be measured, the read goes ahead without this check.
        if (measured && free < fileBytes + kFreeSpaceMargin) {
            showMessageBoxRes(0, kMessageLowDisk);
            return fail(s, false);
        }
        if (!undoForm && !keepWorkFiles && gDocumentFileHooks.setDocumentTitle) {
            gDocumentFileHooks.setDocumentTitle(path);
        }
    }

    // Header and track table.
    if (!readMagic(s, input)) {
        openProblem(s);
        return fail(s, false);
    }
    s.version = input.u8();
    if (input.failed || s.version < kOldestDocumentVersion) {
        openProblem(s);
        return fail(s, false);
    }
    if (s.backupForm) {
        input.skip(kBackupFillerBytes);
    }
    if (s.version > kDocumentVersion) {
        if (headerRow < 0) {
            showMessageBox(0, kTooNewText);
        }
        return fail(s, false);
    }
    if (!readCatalogueBlockInto(input, s.version, &s.pendingCatalogue)) {
        showMessageBoxRes(0, kMessageOpenProblem);
        return fail(s, false);
    }
    s.trackCount = input.u32();
    // Tested before any track body is read, so a given slot keeps its content when the file has
    // several tracks.
    if (!input.failed && s.slotGiven && s.trackCount != 1 && headerRow < 0) {
        showMessageBoxRes(0, kMessageTooManyTracks);
        return fail(s, false);
    }
    s.formatFlags = input.u32();
    // Bounds the count before the header vector is sized by it.
    if (input.failed || s.trackCount > static_cast<uint32_t>(kMaxTracks)) {
        openProblem(s);
        return fail(s, false);
    }
    std::vector<DocumentTrackHeader> headers(s.trackCount);
    for (uint32_t j = 0; j < s.trackCount; ++j) {
        readTrackHeader(s, input, j, &headers[j]);
    }
    if (input.failed) {
        openProblem(s);
        return fail(s, false);
    }
    if (headerRow >= 0) {
        const int32_t cuts = zelCutCountOf(headerRow);
        // Header 0 is reported under index -1 for the document itself, the following ones under
        // their cut number. With two cuts the indexes are -1, 0 and 1; further headers in the file
        // are ignored.
        for (uint32_t j = 0; j < s.trackCount && static_cast<int32_t>(j) <= cuts; ++j) {
            reportZelHeader(headerRow, static_cast<int32_t>(j) - 1, headers[j]);
        }
        closeFile(s.file);
        s.file = nullptr;
        if (!undoForm) {
            settleBackup(s);
        }
        if (s.locked) {
            unlockTrackData();
        }
        return 0;
    }

    // Track bodies.
    for (uint32_t j = 0; j < s.trackCount; ++j) {
        // Files before version 42 have no count byte and hold a single list.
        const uint8_t lists = s.version >= 42 ? input.u8() : 1;
        if (input.failed || lists > kMaxNoteLists) {
            showMessageBoxRes(0, kMessageOpenProblem);
            // From here on setUpStarted is true, because a slot may already hold part of the file.
            return fail(s, true);
        }
        int32_t target = -1;
        if (s.merge && !s.mergeStarted) {
            const TrackRecord& track = gTracks[s.slot];
            // The marks must be taken before setUpSlot and the readers change the slot. A merge
            // accepts a single track, so this happens once.
            s.mergeNoteBase = track.noteLists[0].count;
            s.mergeLayerCount = track.layerCount;
            s.mergeLastGroup = nullptr;
            for (AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
                s.mergeLastGroup = g;
            }
            s.mergeStarted = true;
        }
        if (!setUpSlot(s, lists, &target)) {
            showMessageBoxRes(0, kMessageOpenProblem);
            return fail(s, true);
        }
        TrackRecord& track = gTracks[target];
        track.trackFlags &=
            static_cast<uint8_t>(~(kTrackFlagLinkWithoutFrames | kTrackFlagKeepWaveFile));
        const uint32_t noteBase = s.merge ? s.mergeNoteBase : 0;
        // Notes come first because layers and groups, read after them, remap ids inside the notes.
        if (!readNoteLists(s, input, target, j, lists, noteBase) ||
            !readTrackFields(s, input, target, noteBase)) {
            showMessageBoxRes(0, kMessageOpenProblem);
            return fail(s, true);
        }
    }
    if (!s.slots.empty()) {
        // A file has one catalogue block however many tracks it holds, and the first slot keeps
        // it.
        keepCatalogueBlock(s.slots.front(), s.pendingCatalogue);
    }

    // Trailer.
    if (!readTrailer(s, input)) {
        showMessageBoxRes(0, kMessageOpenProblem);
        return fail(s, true);
    }
    // Tests the caller's slot and not s.slot, which a plain read has filled in by now. A file in
    // backup form gives the window its title but not the document its path.
    if (!undoForm && slot == -1 && !s.backupForm && gDocumentFileHooks.setDocumentPath) {
        gDocumentFileHooks.setDocumentPath(path);
    }
    if (!undoForm && slot == -1 && gDocumentFileHooks.setDocumentTitle) {
        gDocumentFileHooks.setDocumentTitle(path);
    }

    // After a successful read.
    closeFile(s.file);
    s.file = nullptr;
    gDebugStream << "Open took " << (clockCentiseconds() - s.startClock) / 100.0 << " secs.\n";
    gDebugStream.flush();
    // A file without tracks fills no slot, and the result is then -1.
    const int32_t first = s.slots.empty() ? -1 : s.slots.front();
    if (!undoForm) {
        if (zelRow >= 0 && !zelRowIsSoundPalette(zelRow) && !skipGroupRebuild &&
            s.trackCount > 0 && gDocumentFileHooks.rebuildGroupedUnpitchedNotes) {
            for (int32_t filled : s.slots) {
                gDocumentFileHooks.rebuildGroupedUnpitchedNotes(filled);
            }
        }
        noteDocumentVersionRead(s.version);
        if (s.version >= 58) {
            for (int32_t filled : s.slots) {
                extendBarsToNotesOfTrack(static_cast<uint32_t>(filled));
                // The cuts of a file share the first track's side files.
                gTracks[filled].sideFileSlot = static_cast<uint16_t>(first);
            }
        }
    }
    // Only a change to the current document concerns selection, panels and view. An undo restore
    // skips the resets and keeps just the recorded length and the general change notice.
    if (s.loadsCurrent) {
        if (gDocumentFileHooks.resetRecordedLength) {
            gDocumentFileHooks.resetRecordedLength();
        }
        if (!undoForm) {
            clearSelection(true, true, true);
            resetEditStateAfterLoad();
            if (gDocumentFileHooks.deselectCurrentEffect) {
                gDocumentFileHooks.deselectCurrentEffect();
            }
            // The request only records a rebuild: the panels' lock is not
            // taken under the document's, which a panel rebuild takes after it.
            if (gDocumentFileHooks.updateSidePanels) {
                gDocumentFileHooks.updateSidePanels();
            }
        }
        if (gDocumentFileHooks.afterDocumentChange) {
            gDocumentFileHooks.afterDocumentChange();
        }
        if (!undoForm) {
            if (gDocumentFileHooks.clearEditFlag) {
                gDocumentFileHooks.clearEditFlag();
            }
            callUpdateViewScrollExtent();
        }
    }
    if (s.locked) {
        // Released only after the selection and view have been brought in line with the new
        // content, and before the backup files are moved, which needs no track data.
        unlockTrackData();
        s.locked = false;
    }
    if (!undoForm) {
        if (s.loadsCurrent && gCurrentTrack >= 0 && slot == -1 &&
            gDocumentFileHooks.setInstrumentsAddRowFlag) {
            gDocumentFileHooks.setInstrumentsAddRowFlag(true);
        }
        // The whole file has been read, so the replaced document can be deleted or a declined
        // backup moved to its kept name.
        settleBackup(s);
    }
    if (s.progressStarted) {
        endProgress();
    }
    return first;
}
