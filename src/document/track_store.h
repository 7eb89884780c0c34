// Track store: the slots of gTracks (one open document each) with their
// records (TrackRecord, LayerEntry, the note lists, NoteRecord and a note's
// notation records), the note lists' growth, deletion and duplication, and the
// run state of other areas that the document reads.
// Owns gTracks (768 slots, zero pages until used), the note lists and the note
// indices the view holds (hover notes). Writers hold the track-data lock
// (lockTrackData, track_locks.h); render and display threads read under it or
// from a snapshot.
// Uses: utils; layers.h, note_body.h, time_base.h, track_locks.h.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>

#include "utils/utils.h"

struct EffectInstance;   // an effect on a note, layer or region (editing area)
struct AudioGroup;       // a persistent group of notes (audio groups)
struct Marker;           // a named position of a track (markers)

struct NoteBody;         // the analysis data of a note part (note_body.h)

// ===========================================================================
// Limits
// ===========================================================================

// Open documents at once: the slot table is fixed.
constexpr int32_t kMaxTracks = 768;
// Notes per list: the largest document the analysis produces, with room.
constexpr uint32_t kMaxNotesPerList = 5000000;
// Records added beyond a request, so single inserts do not reallocate each time.
constexpr uint32_t kNoteGrowth = 8192;
// Spare records that make a removal shrink the array (by kNoteGrowth).
constexpr uint32_t kNoteShrinkSpare = 12288;
// Spare records TLSetNumNotes keeps beyond the count it sets.
constexpr uint32_t kNoteSetSpare = 4096;
// Bars per track: covers a long document at any tempo.
constexpr int32_t kMaxBarsPerTrack = 3072;
// Scale-map entries: one per bar at most.
constexpr int32_t kMaxScaleMapEntries = 3072;
// Layers of one track: half the layer types.
constexpr int32_t kMaxLayersPerTrack = 512;
// Entries kept with a document for the file format.
constexpr int32_t kMaxPersistedEntries = 2048;
// Stem groups: Vocals, Bass, Other, Drums.
constexpr int32_t kMaxStems = 4;
// Wide text fields of the records, terminator included.
constexpr int32_t kNameLength = 128;
constexpr int32_t kExtraTextLength = 260;
// Notation records of a note (the notation builder's two lists).
constexpr int32_t kMaxNotationItems = 64;
constexpr int32_t kMaxNotationExtras = 16;
// Ids outside the layer list.
constexpr uint16_t kMetronomeLayerId = 0xFFFD;
constexpr uint16_t kMasterLayerId = 0xFFFE;
constexpr uint16_t kNoLayerType = 0xFFFF;   // read as 0 wherever an id is looked up
// Side-file number reserved while a slot moves, and the sideFileSlot of a slot
// without side files (16 bits: slot numbers reach 767).
constexpr uint32_t kMovingSideFileNumber = 0xFEEE;
constexpr uint16_t kNoSideFileSlot = 0xFFFF;
// Level clamp of layers, band gains and master values: +-30 dB in 1/128 dB.
constexpr int32_t kMaxLayerLevel = 3840;

static_assert(kMaxNotesPerList <= INT32_MAX / 2, "note indices and counts fit int32");
static_assert(kMaxTracks <= 0xFEEE, "side-file numbers stay below the reserved one");

// ===========================================================================
// Records
// ===========================================================================

// One layer (instrument or stem) of a track.
struct LayerEntry {
    uint16_t id;                 // layer type id 0..1023, kMetronomeLayerId for the metronome
    int16_t level;               // 1/128 dB, -3840..3840; -30 dB and below is silence
    int16_t lowGain;             // "Low" band, 1/128 dB, -3840..3840
    int16_t midGain;             // "Mid" band
    int16_t highGain;            // "High" band
    int16_t pan;                 // -32767 (left) .. 32767 (right), 0 centre
    int32_t flags;               // kLayerFlag* below
    char16_t name[kNameLength];  // display name, terminated
    int32_t colour;              // 0x00BBGGRR
    int32_t size;                // display size 1..100, default 6
    int32_t options;             // option bits; bit 0 from the layer's context menu
    uint16_t stem;               // index into stemNames: 0 Vocals, 1 Bass, 2 Other, 3 Drums
    EffectInstance* effects;       // owned, effectCount in use
    EffectInstance* inputEffects;  // owned, used while bound to an input device
    uint16_t effectCount;
    uint16_t inputEffectCount;
    uint16_t effectCapacity;
    uint16_t inputEffectCapacity;
    int32_t input;               // bound input device id, 0 none
};
static_assert(std::is_trivially_copyable_v<LayerEntry>);
constexpr int32_t kLayerFlagOff = 0x2;               // switched off (muted)
constexpr int32_t kLayerFlagSolo = 0x8;              // soloed
constexpr int32_t kLayerFlagExpanded = 0x80;         // its Layers panel row shows the sub-rows
constexpr int32_t kLayerFlagPanelMark = 0x200;       // marked by the instruments panel
constexpr int32_t kLayerFlagSelected = 0x400;
constexpr int32_t kLayerFlagSavedSelection = 0x800;  // stashed copy of kLayerFlagSelected
constexpr int32_t kLayerFlagMidiMark = 0x1000;       // transient mark of live MIDI input
constexpr int32_t kLayerFlagPercussion = 0x10000;
constexpr int32_t kLayerFlagOtherPercussion = 0x20000;

// One stem group of a document.
struct StemEntry {
    char16_t name[kNameLength];  // "Vocals", "Bass", "Other", "Drums"
    int32_t colour;              // 0x00BBGGRR
};
static_assert(std::is_trivially_copyable_v<StemEntry>);

// Key and scale from a bar line on, for some layers.
struct ScaleMapEntry {
    int16_t bar;          // bar whose end starts the entry, -1 = from firstBarStart
    uint16_t scale;       // scale number 0..17
    uint8_t key;          // 0..11
    uint8_t secondKey;    // 0..11
    uint16_t secondScale; // 0..17
    uint8_t entryFlags;   // bit 0: random key and scale
    uint16_t layerCount;  // ids in layerIds, 0..512
    uint16_t* layerIds;   // malloc'd by the scale code, freed with the slot
};
static_assert(std::is_trivially_copyable_v<ScaleMapEntry>);

// An entry the document file keeps; nothing else reads it.
struct PersistedEntry {
    uint32_t value1;
    float value2;
    uint8_t value3;
    uint8_t value4;
};
static_assert(std::is_trivially_copyable_v<PersistedEntry>);

struct NoteRecord;

// One note list of a track. No pointer into notes survives a growth, shrink,
// duplication or deletion. Every record below capacity is initialised; one
// beyond count is zero or owns its body and notation (bodies kept for reuse
// by releaseTrackNotes). A caller that moves records leaves no second copy of
// a note beyond count: TLRemoveNote clears the record it gives up.
struct NoteList {
    NoteRecord* notes;   // heap array, nullptr when capacity is 0
    uint32_t count;      // notes in use, 0..kMaxNotesPerList
    uint32_t capacity;   // records allocated
    int32_t listTag;     // stored with the list by the document file
};
static_assert(std::is_trivially_copyable_v<NoteList>);

// One open document (a Zel or a cut): a slot of gTracks. Plain data, moved
// with a byte copy; the pointers in it are owned by the slot and move with it.
struct TrackRecord {
    NoteList noteLists[2];                   // list 0 holds the notes
    uint8_t noteListCount;                   // lists in use, 1 or 2
    int32_t barCount;                        // 0..kMaxBarsPerTrack
    float barEnds[kMaxBarsPerTrack];         // end of each bar, seconds, ascending
    double barValues[kMaxBarsPerTrack];      // one stored value per bar
    uint16_t scaleMapCount;                  // 0..kMaxScaleMapEntries
    ScaleMapEntry scaleMap[kMaxScaleMapEntries];
    float firstBarStart;                     // start of bar 0, seconds
    char16_t instrumentName[kNameLength];    // from gDefaultInstrumentName
    uint16_t timeSigNumerator;
    uint16_t timeSigDenominator;
    int8_t pitchAxisSetting;                 // the view's per-document pitch axis setting
    uint8_t timeSigType;
    uint8_t trackFlags;                      // kTrackFlag* below
    uint16_t sideFileSlot;                   // number of the side files used, kNoSideFileSlot none
    int32_t sliceFirstFrame;                 // first analysis slice in memory
    int32_t sliceEndFrame;                   // end of those slices
    double framePeriod;                      // seconds per frame
    int32_t samplesPerFrame;                 // power of two, 2..32768
    int32_t frameCount;                      // analysis frames, 0 = not analysed
    float spectrumBinWidth;                  // Hz
    float blockBinWidth;                     // Hz
    float lowFrequencyLimit;                 // Hz
    float highFrequencyLimit;                // Hz
    int32_t savedSamplesPerFrame;            // samplesPerFrame at the last set-up
    float sourceValue;                       // copied from gAnalysisSourceValue
    WaveFormatRecord waveFormat;
    LayerEntry layers[kMaxLayersPerTrack];   // 0..layerCount-1 in use, no gaps
    uint16_t layerCount;
    LayerEntry metronomeLayer;               // id kMetronomeLayerId
    StemEntry stemNames[kMaxStems];
    uint16_t stemCount;                      // 0..4
    int16_t masterLevel;                     // 1/128 dB
    int16_t masterBands[3];                  // 1/128 dB, added to each layer's band gains
    int16_t masterPan;                       // -32767..32767
    int16_t persistedTag;
    int32_t selectionGroupKey;               // stored selection group, 0 or -1 none
    int32_t loopGroupKey;                    // stored loop-region group, 0 or -1 none
    int32_t noteSetIds[2];                   // the notation builder's two note sets, kept by undo points
    AudioGroup* audioGroups;                 // head of the audio group list
    uint8_t* backgroundImage;                // malloc'd image file bytes, nullptr none
    int32_t backgroundImageSize;             // bytes
    uint16_t markerCount;
    Marker* markers;                         // malloc'd array of markerCount
    PersistedEntry persistedEntries[kMaxPersistedEntries];
    uint16_t persistedEntryCount;
    char16_t extraTexts[2][kExtraTextLength];
    EffectInstance* effectRegions;           // effects over time ranges
    void* effectRegionStore;                 // their per-instance layer lists
    uint16_t effectRegionCount;
    uint8_t effectRegionFlags;
    uint16_t effectRegionCapacity;           // instances allocated at effectRegions
    uint8_t* catalogueBlock;                 // effects catalogue block as read, nullptr none
    uint32_t catalogueBlockSize;             // bytes
    uint16_t slotKey;                        // a caller's key of the slot, 0 none (slotWithKey)
};
static_assert(std::is_trivially_copyable_v<TrackRecord>);
constexpr uint8_t kTrackFlagLinkWithoutFrames = 0x02;  // time base set up while a link mode was on
constexpr uint8_t kTrackFlagKeepWaveFile = 0x04;       // reader and wave edits leave the wave work file
constexpr uint8_t kTrackFlagDerived = 0x08;            // copied into documents derived from this one
constexpr uint8_t kTrackFlagPitchRounding = 0x10;      // never set: pitch rounding runs only with it
constexpr uint8_t kTrackFlagAutoPitchToScale = 0x20;
constexpr uint8_t kTrackFlagHoldsDocument = 0x40;
constexpr uint8_t kTrackFlagAdded = 0x80;              // set for every new slot, never cleared

// A span of the notation builder: seven values.
struct NotationSpanRecord {
    int32_t values[7];
};
static_assert(std::is_trivially_copyable_v<NotationSpanRecord>);

// One notated value of a note (the notation builder's NoteValue), stored by
// the document file. The attached blocks (data, spans) are malloc'd and owned
// by the record; the builder never sets them, it copies them with the value.
struct NotationEntryRecord {
    uint8_t code;                 // 0..7: 1/128 .. whole note
    uint8_t dots;                 // 0..3
    uint8_t tupletNormal;         // regular values the tuplet replaces, 1 outside
    uint8_t tupletActual;         // values the tuplet holds, 1 outside
    uint8_t tupletBaseCode;       // code of the tuplet's unit value, 0 outside
    uint8_t finalFlag;
    int32_t bar;                  // bar the value lies in
    int32_t beam;                 // 0 none, 1 starts, 2 both sides, 3 ends; rests: bars of a bar rest
    int32_t defaultWord;          // 2 in a fresh note value, 0 in a rest
    int32_t groupPosition;        // 0 opens the group, 1 inside, 2 closes it
    uint32_t dataSize;            // bytes at data
    uint8_t* data;                // nullptr when dataSize is 0
    uint32_t spanCount;
    NotationSpanRecord* spans;    // nullptr when spanCount is 0
};
static_assert(std::is_trivially_copyable_v<NotationEntryRecord>);

// The notation lists of one note, kept out of line (most notes have none) so
// that a note record stays small.
struct NoteNotationRecord {
    NotationEntryRecord items[kMaxNotationItems];
    NotationEntryRecord extras[kMaxNotationExtras];
};
static_assert(std::is_trivially_copyable_v<NoteNotationRecord>);

// One note of a note list. A byte copy shares body and notation with its
// source: give the copy its own (duplicateNoteBody, copyNoteNotation) or clear
// the pointers before either record is freed.
struct NoteRecord {
    float baseStart;          // seconds, start of the body's unstretched span
    float baseEnd;
    float start;              // seconds, as users and scripts see it
    float end;
    float effectiveStart;     // seconds after time effects; sort key of the list
    float effectiveEnd;
    float sortedStart;        // effectiveStart at the last sort
    float sortedEnd;
    // The one pitch part (partCount 0 or 1):
    float frequency;          // Hz
    float pitch;              // MIDI scale, 69 = 440 Hz
    int32_t level;            // average body level, 255 without body
    NoteBody* body;           // owned, nullptr without sound data
    uint8_t partCount;        // 0 or 1
    uint8_t passMarks[4];     // marks of the post-analysis passes; [3] masking level 0..255
    uint8_t setMarks[2];      // marks of the ordered note sets: staff (0, 1) and voice (0..3 notated)
    uint8_t notationFlags;    // kNotationFlag* below; a reset leaves it
    int32_t notationItemCount;    // note values 0..64, -1 = excluded from notation
    int32_t notationExtraCount;   // rests 0..16, -1 = chord member (not built)
    NoteNotationRecord* notation; // owned, nullptr while both lists are empty
    float notationValue;      // chord head: index of the chord's head note, -1 none
    int32_t flags;            // kNoteFlag* below
    int32_t audioGroupId;     // 0 = none
    AudioGroup* audioGroup;   // that group's node
    int32_t archiveIndex;     // index in the undo base snapshot (with kNoteFlagInUndoBase)
    void* scriptObject;       // the scripting object (counted reference), nullptr none
    void* undoLink;           // used by the undo restore
    uint16_t undoValue1;
    int16_t undoValue2;
    int32_t undoBodyId;       // undo form: body id the undo restore resolves, -1 none

    // Clears the record for reuse; frees its notation lists. With partCount > 0
    // the part fields are cleared too (the body pointer without freeing it).
    void reset(int32_t newPartCount);
    // Releases and deletes the body of a part (part < 0: all parts).
    void freeBodies(int32_t part);
    // Whether the note takes part in playing and editing (see note_list.cpp).
    // A note whose layer is missing is moved to layer 0 only when the calling
    // thread holds lockTrackData; elsewhere it is answered without a write.
    bool isNoteActive(int32_t track, bool includeHidden, bool hiddenMode);
    // Seconds per frame: the body's, else the track's (negative = current).
    float framePeriod(int32_t track) const;
    // Absolute frame span of a part; both 0 without body.
    void frameSpan(int32_t part, int32_t* first, int32_t* end, bool stretched, int32_t track) const;
    void frameSpanOfTrack(int64_t part, int64_t* first, int64_t* end, bool stretched,
                          int64_t track) const;
    // Recomputes frequency, pitch and level from the body.
    void updatePitchFields(uint32_t part, int32_t track);
    // Gives the part a fresh body (see note_body.cpp). framePeriod 0 = the track's.
    [[nodiscard]] bool createBody(int32_t part, const NoteBody* templateBody, int32_t track,
                                  const char16_t* layerTypeName, float framePeriodSeconds);
    // Per-note accessors at an absolute track frame (current track's period).
    float frequencyAtFrame(int32_t part, int32_t frame, const NoteBody* overrideBody) const;
    void setFrequencyAtFrame(int32_t part, int32_t frame, float value, bool moveHarmonics);
    float harmonicAmplitudeAtFrame(int32_t part, int32_t harmonic, int32_t frame) const;
    void setHarmonicAmplitudeAtFrame(int32_t part, int32_t harmonic, int32_t frame, float value);
    float amplitudeAtFrame(int32_t part, int32_t frame, int32_t layer, int32_t firstHarmonic,
                           int32_t endHarmonic, float* sums, const NoteBody* overrideBody) const;
    float harmonicFrequencyAtFrame(int32_t part, int32_t harmonic, int32_t frame) const;
    void setHarmonicFrequencyAtFrame(int32_t part, int32_t harmonic, int32_t frame, float value);
    // trunc(seconds / p + 0.5) with the body's or the track's frame period.
    int64_t timeToFrames(double seconds, int32_t track) const;
};
static_assert(std::is_trivially_copyable_v<NoteRecord>);
constexpr uint8_t kNotationFlagTupletMember = 0x10;
// In the document file the note-flags word carries notationFlags in its top
// byte; the note flags use the bits below.
constexpr uint32_t kNoteFlagsWordMask = 0x00FFFFFFu;
constexpr int32_t kNotationFlagsShift = 24;
constexpr int32_t kNoteFlagPitchRounded = 0x1;
constexpr int32_t kNoteFlagRendering = 0x8;
constexpr int32_t kNoteFlagArchived = 0x10;       // written to the undo note archive
constexpr int32_t kNoteFlagInUndoBase = 0x20;     // belongs to the undo base snapshot
constexpr int32_t kNoteFlagNoPhaseAlign = 0x40;
constexpr int32_t kNoteFlagHidden = 0x100;        // hidden inside grouped audio
constexpr int32_t kNoteFlagGroupedA = 0x200;      // grouped-audio bookkeeping
constexpr int32_t kNoteFlagSelected = 0x800;
constexpr int32_t kNoteFlagGroupedB = 0x1000;     // grouped-audio bookkeeping
constexpr int32_t kNoteFlagAnalysis = 0x4000;
// Index of the masking level in passMarks (written by the masking pass).
constexpr int32_t kNoteMaskingMark = 3;

// ===========================================================================
// Globals
// ===========================================================================

// The slots; 0..gTrackCount-1 in use. Zero pages until a slot is first
// touched. Written under lockTrackData; read by every area.
extern TrackRecord gTracks[kMaxTracks];
extern int32_t gTrackCount;      // 0..768; written under lockTrackData
// The count for a thread that reads it without lockTrackData (the playback
// thread); every change is published through setTrackCount.
inline int32_t publishedTrackCount() {
    return std::atomic_ref<int32_t>(gTrackCount).load(std::memory_order_acquire);
}
inline void setTrackCount(int32_t count) {
    std::atomic_ref<int32_t>(gTrackCount).store(count, std::memory_order_release);
}
extern std::atomic<int32_t> gCurrentTrack;   // slot shown in the editor, -1 none; main thread writes, the display thread reads
// The editor's selection mark per slot; moves with its record (view writes).
extern uint8_t gTrackSlotByte[kMaxTracks];
// Slot input recording writes into, -1 none (the audio area writes it).
extern std::atomic<int32_t> gInputRecordingTrack;

// Note indices the view holds for the current track, -1 none; corrected by
// every index change (main thread / under lockTrackData). The display thread
// reads the hovered note while the pointer moves.
extern std::atomic<int32_t> gHoverNote;
extern int32_t gSecondaryNote;

// Run state of other areas that the document reads; each is written by the
// area named (kept here because this area links first).
extern std::atomic<bool> gAnalysisRunning;    // analysis: a run of the current track
extern std::atomic<bool> gRecording;          // audio: capture in progress
extern std::atomic<int32_t> gPendingInputIndex; // audio: >= 0 while recorded input is processed
extern std::atomic<uint8_t> gDawLinkModes[2];   // exchange: the two link modes
extern float gAnalysisSourceValue;            // analysis/recording start: copied into sourceValue

// ===========================================================================
// Track store
// ===========================================================================
// Callers hold lockTrackData while records move, except releaseTrackNotes,
// which takes it. Messages go through showMessageBox.

// Initialises the slot at position as an empty document, inserting a slot
// there or re-initialising the one there. Returns position, or -1 after a box.
int32_t TLAddTrack(int32_t position, uint8_t listCount, bool resetAudio, bool keepWorkFiles,
                   bool insert, bool keepSideFileSlot, bool keepNoteArrays);
// Releases a slot and deletes its side files; with closeGap later slots move down.
void TLRemoveTrack(uint32_t slot, bool closeGap);
// Moves a slot; the slots between shift by one; gCurrentTrack follows.
void moveTrack(int32_t from, int32_t to);
// Releases audio groups, scripting objects and (unless kept) bodies and arrays,
// and the background image. Takes lockTrackData.
void releaseTrackNotes(TrackRecord& track, bool keepNoteArrays);
void releaseTrackContents(TrackRecord& track);
// Releases every slot in use; gTrackCount becomes 0.
void releaseAllTracks(bool keepWorkFiles, bool keepNoteArrays);
// "%04x.<extension>[<variant>]" (numbers above 0xffff as ffff; variant 0 none).
std::u16string sideFileName(uint32_t number, const char16_t* extension, uint8_t variant);
// The four hex digits alone into out (5 units).
void formatSideFileNumber(char16_t* out, uint32_t number);
void deleteSideFiles(uint32_t number);
void renameSideFiles(uint32_t from, uint32_t to);
// Valid slot index for a track argument (negative = current), -1 when none.
int32_t resolveTrack(int32_t track);
// Tests: releases every slot and clears the store and the globals above.
void resetTrackStore();

// ===========================================================================
// Note lists (list 0 unless a list is named)
// ===========================================================================
// Callers hold lockTrackData. On a failed growth or shrink the old array and
// count stay and the result is false.

[[nodiscard]] bool reserveNotes(uint32_t track, uint8_t list, uint32_t n);
[[nodiscard]] bool TLRemoveNote(uint32_t track, uint32_t list);
// Count n with n + 4096 records. Records gained keep what they held (zero, or
// a body kept for reuse); notes dropped from the count are cleared without
// freeing anything (they belong to the caller, usually copies it moved).
[[nodiscard]] bool TLSetNumNotes(uint32_t track, uint32_t list, uint32_t n);
void deleteNote(uint32_t note, int32_t track, int32_t undoId, bool keepRecord, bool compact);
// Deletes many notes at once (indices ascending, no repeats; others ignored):
// each archived for undo and released, every index holder corrected once
// (removeNoteIndices) and the list compacted in one pass. Notes deleted.
uint32_t deleteNotes(int32_t track, const uint32_t* indices, uint32_t count, int32_t undoId);
// The last step of a deletion of several notes of slot t: table (total
// entries, the caller's) holds each note's new index, -1 for the deleted
// ones. The holders renumbered, the deleted notes freed, the others moved
// down and the list shortened by deleted.
void compactNoteList(int32_t t, int32_t* table, uint32_t total, uint32_t deleted);
// A copy behind the note (or at the end); nullptr on failure.
NoteRecord* duplicateNote(int32_t note, int32_t track, bool atEnd, bool copyBody);
NoteRecord* duplicateNoteToEnd(uint32_t note, int32_t track, bool silence);
void releaseNoteScriptObject(TrackRecord& track, uint32_t list, uint32_t note);
// Gives target its own copy of source's notation lists; false when short of memory
// (target's lists then empty).
[[nodiscard]] bool copyNoteNotation(NoteRecord& target, const NoteRecord& source);
void freeNoteNotation(NoteRecord& note);
// Gives count entries (byte copies of source's) their own blocks; false when
// short of memory (the blocks made so far stay with target). Frees the blocks.
[[nodiscard]] bool copyNotationEntries(NotationEntryRecord* target,
                                       const NotationEntryRecord* source, int32_t count);
void freeNotationEntries(NotationEntryRecord* entries, int32_t count);
int32_t nextActiveNote(int32_t n);
int32_t nextActiveNoteOfTrack(int32_t track, int32_t n);
int32_t previousActiveNote(int32_t n);
int32_t previousActiveNoteOfTrack(int32_t track, int32_t n);
float noteStretchFactor(const NoteRecord& note, int32_t track);
float frameDurationAt(const NoteBody* body, int32_t frame);
// The layer of the track with that id (no current-track substitution).
LayerEntry* findLayerEntry(int32_t layerId, int32_t track);
