// Note groups and the selection: lists of note indices of one track (the
// selection heads their list, the loop range follows), selecting notes of the
// current track, and the selection and loop region stored per Zel.
// Owns the group list, gCurrentSelection, gLoopRangeGroup and the view's
// selection marks. Main thread unless stated; writers of notes hold
// lockTrackData; the playback group is guarded by gPlaybackGroupMutex.
// Uses: platform, utils; audio_groups.h, document_hooks.h, layers.h,
// note_body.h, track_locks.h, track_store.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// ===========================================================================
// Records
// ===========================================================================

// Indices added at a time when a note group or the selection is full.
constexpr uint32_t kNoteGroupGrowth = 1024;
// The key that names no group.
constexpr int32_t kNoGroupKey = -1;

// A list of note indices of one track with a time and frequency range.
struct NoteGroupNode {
    uint32_t* noteIndices;   // malloc'd, indices into list 0 of the group's track
    uint32_t noteCount;
    uint32_t noteCapacity;   // >= 1
    float startTime;         // seconds, -1 unset
    float endTime;           // seconds, -1 unset
    float lowFrequency;      // Hz
    float highFrequency;     // Hz
    int16_t trackIndex;      // track made for, -1 none, -2 while its Zel is not loaded
    int32_t zelId;           // owning Zel or cut id; 0 = follows the current track
    uint8_t persistent;
    uint32_t groupKey;
    NoteGroupNode* next;

    // Dissolves the audio groups of the notes (see audio_groups.cpp).
    void ungroup(bool allLevels);
};
static_assert(std::is_trivially_copyable_v<NoteGroupNode>);

// Index list handed over by other areas (non-negative entries are notes).
struct NoteIndexListRecord {
    int32_t count;
    const int32_t* indices;
    float startTime;          // seconds
    float endTime;
};

// ===========================================================================
// Globals
// ===========================================================================

// Note groups: the selection heads the list (nullptr until the groups are
// made); the playback group is guarded by gPlaybackGroupMutex.
extern NoteGroupNode* gCurrentSelection;
extern NoteGroupNode* gPlaybackGroup;
extern std::atomic<bool> gSelectionChanged;   // set by every index shift

// Key counter of note groups, 0 at start, never reset during a run.
extern uint32_t gNextGroupKey;
// Loop region of the current document (not linked, key 1).
extern NoteGroupNode* gLoopRangeGroup;
// View state kept here because the view links later (the view sets them):
// a time range across the tracks marked in gTrackSlotByte is selected;
// a rubber band ends by taking the range from the notes (clearSelection
// clears it); a time range is shown as selected (a collapse clears it).
extern uint8_t gCrossTrackSelection;
extern uint8_t gSelectionRangeFromNotes;
extern uint8_t gTimeSelectionShown;

// --- Note groups -------------------------------------------------------------

// Makes the selection (key 0) and gLoopRangeGroup (key 1) once.
void initNoteGroups();
// Tests: frees every group and the loop group; the key counter starts at 0.
void resetNoteGroups();
// track -1 follows the current track; capacity 0 = 1,024. nullptr when short of memory.
NoteGroupNode* newNoteGroup(int16_t track, uint32_t capacity, bool persistent);
// As newNoteGroup, linked at the end of the list.
NoteGroupNode* appendNoteGroup(int16_t track, uint32_t capacity, bool persistent);
NoteGroupNode* findNoteGroup(int32_t key);
// false for key 0 and keys not in the list.
bool deleteNoteGroup(int32_t key);
// Frees a group that is not linked (nothing for nullptr).
void freeNoteGroup(NoteGroupNode* group);
[[nodiscard]] bool growNoteGroup(NoteGroupNode* group, uint32_t capacity);
// Copies (or with merge adds) source into *target, making the target when
// *target is nullptr. Unset (-1) range values do not lower a merged range.
[[nodiscard]] bool assignNoteGroup(NoteGroupNode** target, const NoteGroupNode* source,
                                   bool shrinkToFit, bool merge);
bool addNoteToGroup(NoteGroupNode* group, uint16_t track, uint32_t note, bool sortIndices,
                    const NoteGroupNode* clampGroup);
bool addNoteToGroupByKey(int32_t key, uint16_t track, uint32_t note, bool sortIndices,
                         const NoteGroupNode* clampGroup);
bool removeNoteFromGroup(int32_t key, uint16_t track, uint32_t note);
// Key of a new linked group of the notes overlapping [start, end) by more
// than about a frame; -1 for an invalid track or short memory.
int32_t collectNotesInRange(uint16_t track, float start, float end, bool emptyOnly,
                            bool leaveOutUnpitched, uint32_t maxCount, bool leaveOutPitched,
                            bool endInside, bool noFilter);
// Positions 0..count-1 in order of effectiveStart (stable); malloc'd, the
// caller frees it; nullptr for an empty group or short memory.
uint32_t* noteGroupStartOrder(const NoteGroupNode* group);
// Waits at most 10 ms for gPlaybackGroupMutex; true when it cannot get it.
bool isPlaybackGroup(const NoteGroupNode* group);
bool freeTransientNoteGroups();
NoteGroupNode* cloneNoteGroup(const NoteGroupNode* group);
bool emptyNoteGroup(int32_t key);
NoteGroupNode* noteGroupFromIndexList(int16_t track, const NoteIndexListRecord& list);
NoteGroupNode* noteGroupForNote(int16_t track, uint32_t note);

// --- Selection (current track) -----------------------------------------------

bool selectNote(uint32_t note, float* rangeStart, float* rangeEnd, bool wholeGroups,
                bool sortAfter, bool skipDuplicateTest, bool testByFlag, bool noFilter);
bool deselectNote(uint32_t note, bool notify);
void toggleNoteSelection(uint32_t note);
void clearSelection(bool collapseRange, bool refresh, bool clearHandles);
void selectAllNotes(bool filterByKind, bool unpitched);
bool isNotePartSelected(int32_t track, int32_t note, int32_t part, int32_t* position);
bool isTrackNoteSelected(int32_t track, int32_t note, int32_t* position);
bool isCurrentNotePartSelected(int32_t note, int32_t part, int32_t* position);
bool isNoteSelected(int32_t note, int32_t* position);
// The note and part whose record is at partAddress; -1 and -1 when none.
// The one part of a note is kept in the note record, so its address is the note's.
void findNotePart(int32_t track, const void* partAddress, int32_t* note, int32_t* part);
bool isPartPointerSelected(int32_t track, const void* partAddress, int32_t* position);

// --- Stored selections and per-Zel groups ------------------------------------

bool storeSelection(int32_t track);
bool restoreSelection(int32_t track);
int32_t storedSelectionKey(int32_t track, bool create);
bool deleteStoredSelectionGroup(int32_t track);
bool storeLoopRegion(int32_t track, float start, float end);
bool restoreLoopRegion(int32_t track, float* start, float* end);
int32_t storedLoopKey(int32_t track, bool create);
bool deleteStoredLoopGroup(int32_t track);
NoteGroupNode* selectionGroupOfTrack(int32_t track);
NoteGroupNode* loopRegionGroupOfTrack(int32_t track);
void bindZelGroupsToTrack(int32_t row);
void unbindZelGroups(int32_t row);
void freeZelGroups(int32_t row, int32_t cut);
// Table entries: uint32 new index (INT_MAX = gone), a uint32 and a byte.
struct NoteRemapEntry {
    uint32_t newIndex;
    uint32_t value;
    uint8_t flag;
};
void remapZelGroupNotes(const NoteRemapEntry* table, uint32_t length, int32_t zelId);
