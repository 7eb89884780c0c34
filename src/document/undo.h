// Undo and redo: the ring of points of each Zel or cut, saving and restoring
// a point, and the note archive that keeps the notes an edit changes.
// Owns the edit-in-progress flag, the scratch bodies of the note copied last
// and the undo folders. Main thread; a point is saved and restored with the
// track-data lock held.
// Uses: utils; audio_groups.h, bars.h, document_file.h, effect_instances.h,
// layers.h, note_body.h, note_groups.h, record_families.h, time_base.h,
// track_locks.h, track_store.h, zel_list.h, zel_view_state.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

struct NoteBody;
struct NoteRecord;
struct NoteRemapEntry;   // a note map entry (note_groups.h)

// Undo ring: 130 entries hold at most 129 points (next never meets oldest).
constexpr int32_t kUndoRingSize = 130;
constexpr int32_t kMaxUndoPoints = kUndoRingSize - 1;

// Undo and redo points (undo.cpp, note_archive.cpp).
// (document id, note index) pairs an edit hands to saveUndoPoint
// (note_index_sets.cpp). A set grows as entries come and never holds a pair
// twice; the lookup of a pair takes constant time, so that a set of every
// note of the largest document is built in linear time.
struct NoteIndexPair {
    int32_t documentId;   // Zel or cut id, never kNoZelId
    uint32_t note;        // index in list 0
};
struct NoteIndexSet {
    NoteIndexPair* pairs;   // malloc'd, count in use, nullptr when none was ever added
    int32_t count;
    int32_t capacity;       // pairs allocated at pairs
    uint32_t* slots;        // open-addressed hash of the pairs: index + 1, 0 = empty
    uint32_t slotCount;     // power of two above twice the count, 0 without slots
};
static_assert(std::is_trivially_copyable_v<NoteIndexSet>);
// Empties the set and makes room for capacity pairs (a size hint: the set
// grows beyond it). A set must not hold arrays already. False when short of
// memory; the set is then empty and still takes entries.
[[nodiscard]] bool initNoteIndexSet(NoteIndexSet* set, int32_t capacity);
// Appends the pair unless the set holds it. False when it was there, the id
// is kNoZelId, or memory is short (the set is then unchanged).
bool addToNoteIndexSet(NoteIndexSet* set, int32_t documentId, uint32_t note);
bool noteIndexSetContains(const NoteIndexSet* set, int32_t documentId, uint32_t note);
// Releases the arrays; count and capacity become 0. A null set does nothing.
void freeNoteIndexSet(NoteIndexSet* set);

// One saved point's state besides its files.
struct UndoRingEntry {
    uint8_t savedWhileCurrent;              // 1: the selection and view fields are valid
    uint32_t* selectedNotes;                // owned, selectedNoteCount indices
    int32_t* selectedBars;                  // owned, selectedBarCount indices (at most kMaxBarsPerTrack)
    int32_t selectedNoteCount;
    int32_t selectedBarCount;
    float selectionStart;                   // seconds, -1 unset
    float selectionEnd;
    uint8_t selectionFlags[4];
    float horizontalScroll;                 // pixels
    int32_t verticalScroll[2];              // pixels
    float viewZoom;
    int32_t frameCount;
    uint32_t recordedLength;
    int32_t currentTrack;
    int32_t viewMode;
    int32_t toolMode;                       // stored, not restored
    int32_t displayFlags;
    float documentValue;                    // gAnalysisSourceValue
    int32_t noteSetIds[2];
    float loopStart;                        // seconds, -1 none
    float loopEnd;
};
static_assert(std::is_trivially_copyable_v<UndoRingEntry>);
// The undo history of one Zel or cut: a ring of points.
struct UndoHistory {
    int32_t count;       // points stored, 0..kMaxUndoPoints
    int32_t oldest;      // ring index of the oldest point
    int32_t next;        // ring index of the next point; the newest is next - 1
    int32_t reserved;
    UndoRingEntry entries[kUndoRingSize];
    int32_t reserved2;
    int32_t replaceFlag; // set by a menu choice that replaces its previous one
};
static_assert(std::is_trivially_copyable_v<UndoHistory>);
// The note map a restore builds is a NoteRemapEntry per note before it:
// newIndex (INT_MAX when its body did not survive), value = its body id
// (INT_MAX without body), flag 1 when the archive replaced the body.

// An edit is in progress (edit frames, undo points, restores): the main view
// region is not redrawn meanwhile. Main thread writes; any thread reads.
extern std::atomic<bool> gEditInProgress;
extern int32_t gGroupedAudioMode;     // new audio groups get flags 12 instead of 4
// Bodies of the note copied last, one per pitch part (copyNoteBodiesToScratch).
extern NoteBody* gScratchBodies[1];

// Saves a point of the track's document (see undo.cpp). The set is freed.
bool saveUndoPoint(NoteIndexSet* set, bool redo, int32_t track, bool lazyArchive,
                   bool keepScriptObjects);
bool restoreUndoPoint(bool fromUndo, bool keepView);
void undoLastEdit(bool keepView);
void redoLastEdit();
bool canUndo();
bool canRedo();
void deleteUndoHistory(int32_t track);
// <Shared>/VTUndo/VTUndo_<id>/Undo<nnnn> (or Redo<nnnn>); folders made when
// missing. Shared buffer; nullptr when the path does not fit.
const char16_t* undoPath(int32_t id, int32_t ringIndex, bool undo);
bool noEditInProgress();
bool openNoteArchive(const char16_t* archivePath, const char16_t* idPath, int32_t documentId,
                     int32_t track, const NoteIndexSet* set, bool keepOpen);
bool archiveNote(int32_t documentId, int32_t track, uint32_t note, uint32_t storedIndex);
bool readNoteArchive(const char16_t* archivePath, NoteRemapEntry* map, int32_t mapSize);
// Waits for the archives still being written on their own thread (a point of
// many notes writes its archive while its edit goes on); a point whose
// archive could not be written whole is refused as a failed write is.
void joinNoteArchiveWriters();
bool collectChangedNotes(NoteIndexSet* set);
// Ends and closes the archive and id file of a Zel or cut (id).
void closeNoteArchiveFiles(int32_t id);
// Writes a note of the undo base to the open archive of a Zel or cut before
// it changes, once. id -1 or INT_MAX: the slot's own Zel or cut; a negative
// slot: that Zel's or cut's document. Without an open archive, nothing.
void archiveNoteBeforeEdit(int32_t id, int16_t slot, uint32_t note);
// Closes the archives of every Zel and cut but those of the row (a script
// leaves its run context); the row.
int32_t closeOtherNoteArchives(int32_t row);
void resetEditInteraction(bool keepHover);
void groupSelectionAsAudio(bool edit);
void selectNotesInTimeRange(float start, float end, bool add);
bool copyNoteBodiesToScratch(const NoteRecord* note);
// Start-up: empties the undo folders an earlier run left (ids restart at 1).
void clearStaleUndoFolders();
// Tests: the measure of free space undo points are held against (nullptr =
// freeDiskBytes of the shared data folder); false when it cannot be measured.
void setUndoFreeSpaceSource(bool (*source)(uint64_t* bytes));
// Tests: forgets that the low-space warning was given in this run.
void resetUndoWarning();
