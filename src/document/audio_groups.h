// Audio groups: persistent, nestable groups of notes of one track, headed by
// TrackRecord::audioGroups; keeping their members right as notes move,
// copying them with notes, and selecting, boxing and hiding them in the editor.
// Owns the groups of each track and the editor's audio-group state. Main
// thread unless stated; writers of notes hold lockTrackData.
// Uses: platform, utils; note_body.h, note_groups.h, time_base.h,
// track_locks.h, track_store.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "document/track_store.h"

struct NoteGroupNode;    // a list of note indices (note_groups.h)

// ===========================================================================
// Records
// ===========================================================================

// Ids of audio groups start here; 0 means no group.
constexpr int32_t kFirstAudioGroupId = 1;
// A member entry with this bit names a nested group by its id (low 31 bits).
constexpr uint32_t kAudioGroupNestedBit = 0x80000000u;

// A persistent group of notes of one track; the track's list is headed by
// TrackRecord::audioGroups. Records and member arrays are malloc'd.
struct AudioGroup {
    int32_t id;               // unique in the track, >= kFirstAudioGroupId
    uint32_t* members;        // note indices, or kAudioGroupNestedBit | nested group id
    uint32_t memberCount;
    int32_t parent;           // id of the enclosing group, 0 top level
    float start;              // earliest member start, seconds
    float end;                // latest member end, seconds
    float effectiveStart;     // earliest member effectiveStart, seconds
    float effectiveEnd;       // latest member effectiveEnd, seconds
    float lowPitch;           // bottom of the pitch box, MIDI note number
    float highPitch;          // top of the pitch box
    uint32_t colour;          // mean member colour, 0x00BBGGRR
    uint32_t weight;          // notes the colour was averaged over
    EffectInstance* effects;  // owned effect list of the group
    uint16_t effectCount;
    uint16_t effectCapacity;  // instances allocated at effects
    EffectInstance* savedEffects;  // copy kept while envelope times are rescaled
    uint16_t savedEffectCount;
    uint16_t flags;           // kAudioGroupFlag* below; the low byte is stored in files
    AudioGroup* next;         // next group of the track, creation order
    float soundLoudness;      // sample groups of a sound palette: loudness, 0 not computed
    float soundReference;     // and reference frequency, Hz
};
static_assert(std::is_trivially_copyable_v<AudioGroup>);
constexpr uint16_t kAudioGroupFlagScratch1 = 0x01;   // scratch marks; never left set
constexpr uint16_t kAudioGroupFlagScratch2 = 0x02;
constexpr uint16_t kAudioGroupFlagBoxed = 0x04;      // drawn and picked as one box
constexpr uint16_t kAudioGroupFlagHidden = 0x08;     // members collapsed into the box
constexpr uint16_t kAudioGroupFlagHover = 0x10;      // transient hover highlight
constexpr uint16_t kAudioGroupFlagSelected = 0x20;
constexpr uint16_t kAudioGroupFlagUnpitched = 0x40;  // box spans the bottom band
constexpr uint16_t kAudioGroupFlagDirty = 0x80;      // bounds out of date

// One group of a copy: how a copied note's old group maps to the destination.
struct AudioGroupMapEntry {
    int32_t oldId;
    int32_t newId;
    uint32_t expectedCount;   // members the new group will get
    uint8_t flags;            // low flag byte of the old group
};
static_assert(std::is_trivially_copyable_v<AudioGroupMapEntry>);

// Audio group members: a note index, or a nested group's id with the nested bit.
inline bool isNestedGroupEntry(uint32_t entry) { return (entry & kAudioGroupNestedBit) != 0; }
inline int32_t nestedGroupId(uint32_t entry) { return static_cast<int32_t>(entry & ~kAudioGroupNestedBit); }
inline uint32_t nestedGroupEntry(int32_t id) { return static_cast<uint32_t>(id) | kAudioGroupNestedBit; }

// The number of audio groups of a track.
inline int32_t audioGroupCount(const TrackRecord& track) {
    int32_t count = 0;
    for (const AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        ++count;
    }
    return count;
}

// ===========================================================================
// Globals
// ===========================================================================

// Set between suspendGroupCleanup and resumeGroupCleanup.
extern bool gGroupCleanupSuspended;
// Boxed audio group under the pointer, 0 none (the view writes it; the
// display thread reads it).
extern std::atomic<int32_t> gHoveredAudioGroup;
// Last choice of the show/hide grouped-audio command (true = hidden).
extern bool gGroupedAudioShownChoice;
// A click picked a boxed audio group.
extern bool gAudioGroupClicked;

// --- Audio groups ------------------------------------------------------------

AudioGroup* findAudioGroup(const TrackRecord& track, int32_t id);
const AudioGroup* findAudioGroupInArray(const AudioGroup* groups, int32_t count, int32_t id);
int32_t nextFreeAudioGroupId(int32_t afterId, int32_t track);
int32_t topLevelAudioGroupId(const TrackRecord& track, int32_t id);
bool audioGroupContainsNote(const TrackRecord& track, int32_t id, uint32_t note);
bool notesShareTopGroup(int32_t track, uint32_t a, uint32_t b);
// A new group of the node's notes (or of its time range); nullptr when none is made.
AudioGroup* groupNotes(NoteGroupNode* node, uint16_t flags, int32_t afterId);
void groupNotesFromAnalysis(int32_t track, int32_t firstNote, bool longDrumRuns);
void removeAudioGroup(TrackRecord& track, int32_t id);
void freeAudioGroup(TrackRecord& track, AudioGroup* group, AudioGroup* previous);
void clearAllAudioGroups(TrackRecord& track);
void appendNoteToAudioGroup(int32_t track, int32_t id, uint32_t note);
void removeNoteFromAudioGroup(int32_t track, uint32_t note);
void shiftAudioGroupMembers(int32_t track, int32_t index, int32_t delta);
void swapAudioGroupMembers(int32_t track, int32_t a, int32_t b);
// table[old] = new for count notes; members mapped to -1 are dropped.
void remapAudioGroupMembers(int32_t track, const int32_t* table, int32_t count);
void suspendGroupCleanup(int32_t track);
void resumeGroupCleanup(int32_t track);
void dropAudioGroupReferences(int32_t track, int32_t id);
void removeEmptyAudioGroups(int32_t track);
void markAudioGroupsDirty(int32_t track);
void refreshAudioGroups(int32_t track, bool recompute);
void refreshAudioGroupBoxes(int32_t track);
void recomputeAudioGroupBounds(const TrackRecord& track, AudioGroup* group, bool force);
void audioGroupTimeRange(const TrackRecord& track, const AudioGroup* group, float* start,
                         float* end);
AudioGroup* audioGroupSpanOfNote(bool strict, uint32_t note, float* start, float* end,
                                 int32_t track);
// Replaces *groups (malloc'd, freed first) by copies of the selected groups of
// the current track; false (count 0) when short of memory.
bool copySelectedAudioGroups(AudioGroup** groups, int32_t* count);
// New malloc'd maps; nullptr (count 0) when no note has a group.
AudioGroupMapEntry* mapAudioGroupsOfNotes(const NoteGroupNode* node, int32_t* count,
                                          int32_t destinationTrack);
AudioGroupMapEntry* mapAudioGroupsOfCopiedNotes(const NoteRecord* notes, int32_t noteCount,
                                                const AudioGroup* groups, int32_t groupCount,
                                                int32_t* count, int32_t destinationTrack);
void addNoteToMappedGroup(int32_t destinationTrack, uint32_t note, const AudioGroupMapEntry* map,
                          int32_t mapCount, int32_t sourceTrack, const AudioGroup* groups,
                          int32_t groupCount);

// --- Audio groups in the editor (current track unless a track is given) ------

bool addGroupedNotes(uint32_t note, float* start, float* end, int32_t track, NoteGroupNode* node,
                     bool useSelectedFlag, bool ignoreLayerSelection);
bool addAudioGroupNotes(int32_t track, AudioGroup* group, float* start, float* end,
                        NoteGroupNode* node, bool useSelectedFlag, bool ignoreLayerSelection);
void deselectAudioGroup(TrackRecord& track, AudioGroup* group);
void deselectAudioGroupOfNote(int32_t track, uint32_t note);
void deselectAudioGroupById(TrackRecord& track, int32_t id);
void deselectLockedAudioGroups(int32_t track);
void clearAudioGroupSelection(int32_t track);
bool groupHasLockedNote(int32_t track, const AudioGroup* group);
bool groupIdHasLockedNote(int32_t track, int32_t id);
bool selectAudioGroupNotes(AudioGroup* group);
bool selectAudioGroupById(int32_t id);
void clickAudioGroup(int32_t id);
void selectAudioGroupsInRect(float time1, float time2, float pitch1, float pitch2);
int32_t audioGroupAt(float time, float pitch, bool* nearStart, bool* nearEnd);
bool isAudioGroupBoxedAndSelected(int32_t id);
bool groupedAudioHidden();
bool hasGroupedAudio();
void toggleGroupedAudioHidden();
bool audioGroupAncestorFlagged(const TrackRecord& track, int32_t id);
bool audioGroupParentFlagged(const TrackRecord& track, const AudioGroup* group);
// Drawing marks (the view's note pass clears them first).
void markCollapsedGroupNotes(int32_t track);
void markPlainGroupNotes(int32_t track);
void markHoveredAudioGroup();
