// document: the tracks, notes, note bodies, layers, bars and time base of the
// open documents, the track-data locks and the rule that keeps every held note
// index right when notes move.
// Owns gTracks (768 slots, zero pages until used), the note lists, the note
// bodies, the layer type table and the note-index holders that later areas
// read (hover notes, note groups, playback group). Writers hold the track-data
// lock (lockTrackData); render and display threads read under it or from a
// snapshot.
// Uses: utils, platform. Later areas reach in through the hooks at the end.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "utils/utils.h"

struct EffectInstance;   // an effect on a note, layer or region (editing area)
struct AudioGroup;       // a persistent group of notes (audio groups)
struct Marker;           // a named position of a track (markers)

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
// Layer types: ids 0..1023 (0..127 built in, the rest user types).
constexpr int32_t kMaxLayerTypes = 1024;
constexpr int32_t kBuiltinLayerTypes = 128;
// Harmonics of a note body (numbers 1..48).
constexpr int32_t kMaxHarmonics = 48;
// Layers of one harmonic; 255 is the failure value of addHarmonicLayer.
constexpr int32_t kMaxLayersPerHarmonic = 254;
// Timbre candidates per body.
constexpr int32_t kLayerTypeSlotCount = 8;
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
// Tolerance of every time compared against a bar line, seconds.
constexpr double kBarTolerance = 0.001;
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

// One notation record of a note; built by the notation builder, stored by the
// document file. The data and spans are malloc'd and owned by the record.
struct NotationEntryRecord {
    uint8_t byte1;
    uint8_t byte2;
    uint8_t byte3;
    uint8_t byte4;
    uint8_t byte5;
    uint8_t byte6;
    int32_t values[3];
    int32_t value4;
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

struct NoteBody;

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
    uint8_t setMarks[2];      // marks of the ordered note sets
    int32_t notationItemCount;    // 0..64, -1 = not built
    int32_t notationExtraCount;   // 0..16, -1 = not built
    NoteNotationRecord* notation; // owned, nullptr while both lists are empty
    float notationValue;      // 100.0 after a reset
    int32_t flags;            // kNoteFlag* below
    int32_t audioGroupId;     // 0 = none
    AudioGroup* audioGroup;   // that group's node
    int32_t archiveIndex;     // index in the undo base snapshot (with kNoteFlagInUndoBase)
    void* scriptObject;       // the scripting object (counted reference), nullptr none
    void* undoLink;           // used by the undo restore
    uint16_t undoValue1;
    int16_t undoValue2;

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

// One timbre candidate of a body; slot 0 is the note's layer type.
struct LayerTypeSlot {
    uint16_t type;       // layer type id, 0xFFFF = empty
    uint8_t value;       // mean quality level 0..5 of the matching taught timbres
    uint8_t secondByte;  // 0 from the classification; old documents carry a byte
    float score;
};
static_assert(std::is_trivially_copyable_v<LayerTypeSlot>);

// The arrays of one harmonic; slices of the body's four storage blocks unless
// allocated one by one. L = its layer count, n frames, v values per layer.
struct HarmonicArrays {
    uint16_t* amplitudes;   // L x n, layer k frame i at k*n+i; 32767 = full scale
    uint32_t* phasePairs;   // L x n, low 16 bits left, high right: phase*10000+0.5001
    float* frequencies;     // L x v, Hz
    int16_t* pannings;      // L x n, -32767..32767
    uint8_t harmonicNumber; // normally index + 1
};
static_assert(std::is_trivially_copyable_v<HarmonicArrays>);

// The analysis data of one note part over frames [firstFrame, endFrame).
// Single-value form (kBodyFlagSingleValue): the pitch, formant and layer
// frequencies hold one value at index 0 for every frame.
struct NoteBody {
    int32_t firstFrame;         // first frame, 0 for a body attached to a note
    int32_t endFrame;           // end frame, exclusive
    float* pitchTrack;          // v values, Hz, 0 = no pitch
    float* formantTrack;        // v values, Hz, may be nullptr
    float* frameDurations;      // n values, seconds after time effects, usually nullptr
    LayerTypeSlot layerTypeSlots[kLayerTypeSlotCount];
    uint8_t harmonicCount;      // 0..48
    uint8_t layerCounts[kMaxHarmonics];   // 0..254 each, kept beyond harmonicCount
    HarmonicArrays* harmonics[kMaxHarmonics];
    float inharmonicity;        // B: harmonic m at m*f*(1+B*(m^2-1)) when B > 0
    uint16_t flags;             // kBodyFlag* below
    int32_t analysisClass;      // analysis class, 0 for created bodies
    int32_t setId;              // harmonic-set id, -1 none
    int32_t bodyId;             // from gNextNoteBodyId
    int32_t eventId;            // analysed event of unpitched bodies
    float renderFactor;         // written by the note rebuild, read by the renderer
    HarmonicArrays* harmonicBlock;  // harmonicBlockCount records
    uint8_t harmonicBlockCount;     // records in harmonicBlock
    float* frequencyStore;      // T x v
    uint16_t* amplitudeStore;   // T x n
    uint32_t* phaseStore;       // T x n
    int16_t* panningStore;      // T x n
    EffectInstance* effects;    // owned effect instances
    uint16_t effectCount;
    uint16_t effectCapacity;
    float framePeriod;          // seconds per frame of this body
    void** voices;              // the render engine's synthesised voices
    uint16_t voiceCount;
    uint16_t voiceCapacity;
    NoteBody* preEffectCopy;    // owned: the body before its effects
    float cachedPitch;          // mean pitch last computed by the effect engine
    void* synthVoice;           // the render engine's voice record

    int32_t frameCount() const { return endFrame - firstFrame; }
    bool isSingleValue() const;
    // Value count of the tracks: n, or 1 in single-value form (0 without frames).
    int32_t valueCount() const;

    // frames -1 = the body's count; harmonicCount 0 = 48; layerCounts nullptr =
    // one layer each. New arrays are allocated before the old are released: on
    // failure the body keeps its old data and the result is false.
    [[nodiscard]] bool allocateArrays(int32_t frames, int32_t harmonicCountArg,
                                      const uint8_t* layerCountsArg);
    [[nodiscard]] bool allocateHarmonics(int32_t harmonicCountArg, int32_t frames,
                                         int32_t valuesPerLayer);
    // Changes frame count, harmonic count, layer counts or form keeping the
    // data. frames -1 keep; harmonicCountArg 255 keep; layerCountsArg nullptr
    // own; framePeriodSeconds 0 = no phases for added layers; singleValue -1
    // keep, 0 per-frame, 1 single-value. Never changes firstFrame/endFrame.
    // On failure (false) the body is unchanged.
    [[nodiscard]] bool resize(int32_t frames, int32_t harmonicCountArg,
                              const uint8_t* layerCountsArg, float framePeriodSeconds,
                              int32_t singleValue);
    // Moves the layer arrays to a stride of newFrames in place; the blocks must
    // already hold the room. firstFrame/endFrame are left to the caller.
    void restrideFrames(int32_t newFrames);
    // Removes count frames from startFrame (absolute) in place.
    void removeFrames(int32_t startFrame, int32_t count);
    // Index of the new layer of harmonic h, 255 when full or on failure.
    uint8_t addHarmonicLayer(int32_t harmonic, float framePeriodSeconds);
    [[nodiscard]] bool ensureHarmonic(int32_t harmonic, float framePeriodSeconds);
    [[nodiscard]] bool removeSilentLayers();
    void removeHarmonicSlot(int32_t harmonic);
    void freeHarmonicArrays(int32_t harmonic);

    // Values (note_body_values.cpp).
    float frequencyAtFrame(int32_t frame) const;
    float amplitudeAtFrame(int32_t frame, int32_t layer, int32_t firstHarmonic,
                           int32_t endHarmonic, float* sums) const;
    float meanPitch(int32_t frameStep, int32_t first, int32_t end, bool useFormant,
                    int32_t track) const;
    float meanFrequency(int32_t frameStep, int32_t first, int32_t end, bool useFormant,
                        int32_t track) const;
    float attackPeak(int32_t first, int32_t end, const uint8_t* harmonicMask,
                     float framePeriodSeconds) const;
    int32_t meanPanning(int32_t first, int32_t end) const;
    float weightedLoudness(int32_t frame, int32_t layer) const;

    // Harmonic sound tests (harmonic_tests.cpp).
    bool hasSoundFromHarmonic(uint8_t harmonic) const;
    bool hasSoundBelowHarmonic(uint8_t harmonic) const;
    void silenceHarmonic(uint8_t harmonic);
};
static_assert(std::is_trivially_copyable_v<NoteBody>);
constexpr uint16_t kBodyFlagLiveMidi = 0x0008;
constexpr uint16_t kBodyFlagEdited = 0x0010;
constexpr uint16_t kBodyFlagNew = 0x0020;          // analysed, not yet post-processed
constexpr uint16_t kBodyFlagUnpitchedMark = 0x0040;
constexpr uint16_t kBodyFlagExpanded = 0x0080;     // single-value body made per-frame
constexpr uint16_t kBodyFlagInstrumentExtra = 0x0100;
constexpr uint16_t kBodyFlagInstrument = 0x0800;   // sounds an instrument or sample
constexpr uint16_t kBodyFlagSingleValue = 0x8000;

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
};
static_assert(std::is_trivially_copyable_v<NoteGroupNode>);

// One layer type: the defaults of a new layer of that type.
struct LayerTypeEntry {
    char16_t name[kNameLength];  // empty = free entry
    int32_t colour;              // 0x00BBGGRR
    int32_t size;                // 1..100, default 6
    int32_t options;             // layer option bits
    int32_t flags;               // default layer flags incl. the percussion bits
    EffectInstance* effects;       // owned default effect lists
    EffectInstance* inputEffects;
    uint16_t effectCount;
    uint16_t inputEffectCount;
    uint16_t effectCapacity;
    uint16_t inputEffectCapacity;
    int32_t input;               // default input binding, 0 none
};
static_assert(std::is_trivially_copyable_v<LayerTypeEntry>);

// ===========================================================================
// Globals
// ===========================================================================

// The slots; 0..gTrackCount-1 in use. Zero pages until a slot is first
// touched. Written under lockTrackData; read by every area.
extern TrackRecord gTracks[kMaxTracks];
extern int32_t gTrackCount;      // 0..768; written under lockTrackData
extern int32_t gCurrentTrack;    // slot shown in the editor, -1 none; main thread writes
// The editor's selection mark per slot; moves with its record (view writes).
extern uint8_t gTrackSlotByte[kMaxTracks];
// Slot input recording writes into, -1 none (the audio area writes it).
extern std::atomic<int32_t> gInputRecordingTrack;

// Note indices the view holds for the current track, -1 none; corrected by
// every index change (main thread / under lockTrackData).
extern int32_t gHoverNote;
extern int32_t gSecondaryNote;

// Note groups: the selection heads the list (nullptr until the groups are
// made); the playback group is guarded by gPlaybackGroupMutex.
extern NoteGroupNode* gCurrentSelection;
extern NoteGroupNode* gPlaybackGroup;
extern std::atomic<bool> gSelectionChanged;   // set by every index shift

// Next body id; saved with undo snapshots.
extern std::atomic<int32_t> gNextNoteBodyId;
// Reference body of pitch shifting, nullptr when none.
extern NoteBody* gPitchShiftReferenceBody;

// The layer type table (the analysis fills it).
extern LayerTypeEntry gLayerTypes[kMaxLayerTypes];
// Cached state of the current track's layers (updateAudibleLayerState).
extern bool gCurrentSoloActive;
extern bool gSingleAudibleLayer;

// Tempo and time signature used without a document or bars.
extern float gDefaultTempo;                  // beats per minute, 120 at start
extern uint8_t gDefaultTimeSignature[2];     // numerator, denominator; 4/4 at start
extern float gCurrentTempo;                  // saved with the document globals, 120 at start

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
// A copy behind the note (or at the end); nullptr on failure.
NoteRecord* duplicateNote(int32_t note, int32_t track, bool atEnd, bool copyBody);
NoteRecord* duplicateNoteToEnd(uint32_t note, int32_t track, bool silence);
void releaseNoteScriptObject(TrackRecord& track, uint32_t list, uint32_t note);
// Gives target its own copy of source's notation lists; false when short of memory
// (target's lists then empty).
[[nodiscard]] bool copyNoteNotation(NoteRecord& target, const NoteRecord& source);
void freeNoteNotation(NoteRecord& note);
int32_t nextActiveNote(int32_t n);
int32_t nextActiveNoteOfTrack(int32_t track, int32_t n);
int32_t previousActiveNote(int32_t n);
int32_t previousActiveNoteOfTrack(int32_t track, int32_t n);
float noteStretchFactor(const NoteRecord& note, int32_t track);
float frameDurationAt(const NoteBody* body, int32_t frame);
// The layer of the track with that id (no current-track substitution).
LayerEntry* findLayerEntry(int32_t layerId, int32_t track);

// Layouts remembered before a script's first change of each kind.
struct RememberedLayout {
    uint8_t harmonicCount;
    uint8_t layerCounts[kMaxHarmonics];
    uint8_t merge;            // bit 0
    int32_t frameCount;
    uint8_t kinds;            // kRememberedHarmonicCount | ...
    int32_t bodyId;
    int32_t zelId;
    RememberedLayout* next;
};
static_assert(std::is_trivially_copyable_v<RememberedLayout>);
constexpr uint8_t kRememberedHarmonicCount = 1;
constexpr uint8_t kRememberedLayerCounts = 2;
constexpr uint8_t kRememberedFrameCount = 4;
extern RememberedLayout* gRememberedLayouts;
RememberedLayout* rememberNoteLayout(int32_t zelId, const NoteRecord& note, int32_t kind,
                                     bool merge);
void commitRememberedNoteLayouts(int32_t id);

// ===========================================================================
// Track-data locks and note index remapping
// ===========================================================================

// Takes gTrackDataMutex, then gRenderMutex when it exists; no time limit.
// Recursive; every call pairs with unlockTrackData.
void lockTrackData();
void unlockTrackData();
// True when the calling thread holds gTrackDataMutex.
bool holdsTrackData();

class TrackDataLock {
public:
    TrackDataLock() { lockTrackData(); }
    ~TrackDataLock() { unlockTrackData(); }
    TrackDataLock(const TrackDataLock&) = delete;
    TrackDataLock& operator=(const TrackDataLock&) = delete;
};

// Notes were inserted (delta > 0: they occupy at..at+delta-1) or removed
// (delta < 0: they occupied at+delta..at-1). Corrects, in order: the hover
// notes, audio groups, scripting objects, note groups, playback group.
// Call under lockTrackData, before the list shrinks.
void shiftNoteIndices(int32_t track, int32_t at, int32_t delta);
// Notes a and b exchanged places.
void swapNoteIndices(int32_t track, int32_t a, int32_t b);
// The notes of [first, end) were permuted: new position first+k holds the
// note that was at first+order[k]. first or end negative: the whole list,
// new position k holds old order[k]. Entries out of range are ignored.
void remapNoteIndices(int32_t track, const int32_t* order, int32_t first, int32_t end);
// The shift rule on one group; returns its new count.
int32_t shiftGroupIndices(NoteGroupNode* group, int32_t track, int32_t at, int32_t delta);
// Track of a group: trackIndex when zelId is non-zero, else the current track.
int32_t noteGroupTrack(const NoteGroupNode* group);
void sortSelection();
void selectWholeTimeRange();
void updateSelectionRange();
bool isNoteInGroup(const NoteGroupNode* group, uint32_t note, int16_t track, int32_t* position,
                   int32_t direction);

// ===========================================================================
// Bars and tempo
// ===========================================================================

bool setBarCount(uint32_t track, uint32_t count, float length);
void syncFrameCountToBars(uint32_t track);
// time < 0: the latest effectiveEnd of the notes. Invalid track: nothing.
int32_t extendBarsToTime(float time, uint16_t track);
void extendBarsToNotesOfTrack(uint32_t track);
void extendBarsToNotes();
void dropBarsAfterLastNote(int32_t track, int32_t floor);
void trimTrailingBarsOfZels(int32_t id);
void setTimeSignature(int16_t numerator, int16_t denominator);
int32_t beatsPerBar(int32_t numerator);
int32_t barIndexBeforeTime(float time, int32_t track);
int32_t barIndexAtTime(float time, int32_t track);
uint32_t barIndexAfterFrame(float time, int32_t track);
bool barSpanAtTime(float time, float* start, float* end, int32_t track);
float timeToBarPosition(float time, int32_t track);
float trackTempo(int32_t track);
float barTempo(int32_t track, uint32_t bar);
float barTempoQuarter(int32_t track, uint32_t bar);
float averageBarLength(float start, float duration);
// Writes into out (64 units).
void formatTimeText(char16_t* out, float seconds, int32_t precision, bool minutesAndSeconds);
// Bar start (firstBarStart for bar 0) and end; false for an invalid track or bar.
bool barStartTime(int32_t track, int32_t bar, float* start);
bool barEndTime(int32_t track, int32_t bar, float* end);

// Bar lines: line 0 is firstBarStart, line k the end of bar k-1. In index
// form the bar-0 start is -1 and the end of bar i is i.
float barLineTime(int32_t track, float line);
bool barRangeForTimes(int32_t track, float start, float end, uint32_t* first, uint32_t* last);
int32_t barNumberAtTime(int32_t track, float time);
bool barLinesInRange(int32_t track, float start, float end, int32_t* first, int32_t* last);
void sortBarLines(int32_t track, int32_t from, int32_t to);
bool barSpanTimes(int32_t track, int32_t bar, float* start, float* end, float length);
bool barRangeSpanTimes(int32_t track, int32_t first, int32_t last, float* start, float* end,
                       float length, bool upToFirst);

// ===========================================================================
// Time base
// ===========================================================================

// Written by setupTrackTimeBase and setAnalysisFrequencyRange (main thread or
// the start of an analysis run); read by the analysis and the view.
extern float gFrameSeconds;             // target frame duration, 1/64 after first use
extern float gAnalysisLowFrequency;     // Hz
extern float gAnalysisHighFrequency;    // Hz
extern int32_t gReadBlockFrames;        // frames per read block, power of two
extern int32_t gAnalysisBlockFrames;    // frames per analysis block, power of two
extern float gPitchAxisLowFrequency;    // Hz, 33 at start
extern float gPitchAxisHighFrequency;   // Hz, 2217 at start
extern float gViewLowestPitch;          // 24 at start
extern float gViewHighestPitch;         // 97 at start
extern float gVisibleLowFrequency;      // Hz, 20 at start
extern float gVisibleHighFrequency;     // Hz, 4434 at start
extern float gVisibleLowPitch;
extern float gVisibleHighPitch;
// Built once at start-up by buildLoudnessTables, read-only afterwards.
// Loudness weight by level row (-dB, 0..90) and whole Hz (0..14999).
constexpr int32_t kLoudnessLevels = 91;
constexpr int32_t kLoudnessFrequencies = 15000;
extern float gLoudnessWeights[kLoudnessLevels * kLoudnessFrequencies];
// dB of a 16-bit amplitude: 20*log10(i/32768), -90 for 0.
extern float gAmplitudeDb[32768];

// MIDI-style pitch of a frequency (69 = 440 Hz) and back.
float pitchOfFrequency(float hz);
float frequencyOfPitch(float pitch);

void setupTrackTimeBase(int32_t track, bool resetView, int32_t mode);
void setAnalysisFrequencyRange(int32_t track, bool resetView);
void defaultFrameSeconds(int32_t ignored, float* out, int32_t ignored2);
uint32_t samplesPerFrameForRate(uint32_t rate);
uint32_t framesPerBlockFor(uint32_t rate, uint32_t samplesPerFrame, uint32_t* out, int32_t mode);
double frameTime(uint32_t frame, int32_t track);
double frameEndTime(uint32_t frame, int32_t track);
double timeToFrame(double seconds, int32_t track);
uint32_t frameToSample(uint32_t frame, int32_t track);
int32_t sampleToFrame(uint32_t sample, int32_t track);
int32_t trackFrameCount(int32_t track);
double trackEndTime(int32_t track);
int32_t longestTrack();
double longestTrackDuration();
double analysisBlockSeconds();
uint32_t samplesPerAnalysisBlock();
uint32_t samplesPerReadBlock();
uint32_t bytesPerAnalysisBlock();
uint32_t bytesPerReadBlock();
float spectrumValueAt(uint32_t index);
double identity(double x);
int32_t viewPointToTimeAndPitch(int32_t x, int32_t y, float* seconds, float* pitch);
// Start-up, once: gLoudnessWeights and gAmplitudeDb.
void buildLoudnessTables();
// Tests: the time-base globals to their start values.
void resetTimeBaseGlobals();

// ===========================================================================
// Note bodies
// ===========================================================================
// Callers that change a body of a document hold lockTrackData.

// Storage switches of the layer arrays (all on).
constexpr bool kStorePhases = true;
constexpr bool kStoreLayerFrequencies = true;
constexpr bool kStorePannings = true;

// Writes a new body to *out; on failure *out is nullptr and the source is unchanged.
[[nodiscard]] bool duplicateNoteBody(const NoteBody* source, NoteBody** out, bool widen,
                                     bool newId, bool copyEffects, int32_t harmonicCountArg,
                                     const uint8_t* layerCountsArg, bool zeroAdded,
                                     float effectFrom, float effectTo, bool copyDurations);
void synthesiseAddedLayers(const NoteBody* source, NoteBody* target, int32_t harmonic,
                           int32_t firstAddedLayer, float framePeriodSeconds);
void releaseNoteBodyData(NoteBody* body);
void releaseHarmonicStorage(NoteBody* body);
void clearNoteBody(NoteBody* body);
// releaseNoteBodyData and the record itself.
void deleteNoteBody(NoteBody* body);
void freePitchShiftReferenceBody();
int32_t newNoteBodyId();

float harmonicAmplitude(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer);
float harmonicFrequency(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer);
uint32_t harmonicPhasePair(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer);
void setBodyFrequencyAtFrame(NoteBody* body, int32_t frame, float value, bool moveHarmonics);
bool scaleBodyFrequencyAtFrame(NoteBody* body, int32_t frame, float factor);
float dbToFactor(float db);
// Phase in radians wrapped into [0, 2pi), and a pair in the stored encoding.
double wrapPhase(double x);
uint32_t packPhasePair(double left, double right);

// ===========================================================================
// Note body values
// ===========================================================================

// Mean over frames [first, end) of the summed amplitudes of the selected
// harmonics (all layers); 255 without body.
float noteAverageLevel(const NoteRecord& note, int32_t first, int32_t end,
                       const uint8_t* harmonicMask);
float harmonicLevelThreshold();   // 0.5*32767*(16/32767)^0.6020599913, about 166.26
float bodyAttackPeak(const NoteBody* body, int32_t first, int32_t end, const uint8_t* harmonicMask);
float estimateFundamental(const float frequencies[8], const float levels[8], int32_t* count);
float estimateInharmonicity(float* fundamental, const float frequencies[8], const float levels[8],
                            bool checkBounds);
float minInharmonicity(float fundamental);
float maxInharmonicity(float fundamental);
void unifyPitchRounding(int32_t firstNote, int32_t endNote, int32_t track);
int64_t framesForSeconds(double seconds, int32_t track);
double framesToSeconds(int64_t frames, int32_t track);
float layerTypeWeight(int32_t note);
bool layerTypeHasFlag20(uint16_t layerType);
bool isInharmonicLayerType(uint16_t layerType);
void clearNoteLayerTypes();
// The two cleaning passes of meanPitch, on a body of the track; marks has one
// byte per frame (0x01 scoop flattened, 0x02 long scoop, 0x04 blip smoothed).
void smoothPitchBlips(NoteBody* body, int32_t frameStep, const float* weights, uint8_t* marks,
                      int32_t track);
void flattenPitchScoops(NoteBody* body, int32_t frameStep, const float* weights, uint8_t* marks,
                        int32_t track);

// ===========================================================================
// Layers
// ===========================================================================
// Main thread (and the classification run). No lock of their own.

bool addLayerOfType(uint16_t type, bool undo, int32_t track, int32_t sourceTrack, bool switchOn);
bool removeLayerOfType(uint16_t type, bool undo, int32_t track);
bool isLayerMissing(uint16_t id, int32_t track);
bool isLayerSilenced(uint16_t id, int32_t track);
bool isLayerEntrySilenced(const LayerEntry* layer, int32_t track);
bool isLayerSoloed(uint16_t id, int32_t track);
bool trackHasSoloLayer(int32_t track);
bool isLayerExcludedBySelection(uint16_t id, int32_t track);
void switchLayerOff(uint16_t id);
void switchLayerOn(uint16_t id);
void soloLayer(uint16_t id);
void unsoloLayer(uint16_t id);
void deselectNotesOfLayer(uint16_t id);
void selectNotesOfLayer(uint16_t id, bool flag);
void clearTrackLayersAndMarkers(TrackRecord& track);
// Look-ups of the layer list (0xffff read as 0).
LayerEntry* layerSlotById(uint16_t id, int32_t track);
uint16_t layerIndexById(uint16_t id, int32_t track);
int32_t firstSelectedLayerIndex(int32_t track);
void updateAudibleLayerState();
// Tests: empties gLayerTypes (freeing its effect lists).
void resetLayerTypes();

// ===========================================================================
// Hooks installed by later areas
// ===========================================================================
// Each field is nullptr until the owning area installs it at start-up; a null
// hook does the harmless default named beside it. Install on the main thread
// before any document exists. resetDocumentHooks() restores every default.

// Analysis (installed by the analysis area).
struct DocumentAnalysisHooks {
    // Fills a slot's metronome record. Default: name "Metronome", id 0xFFFD, white.
    void (*initMetronomeLayer)(LayerEntry* layer) = nullptr;
    // Id of the layer type of that name, adding a user type. Default: the
    // first gLayerTypes entry with that exact name, else 0xFFFF.
    uint16_t (*findOrAddLayerType)(const char16_t* name, int32_t colour, int32_t size,
                                   int32_t options, int32_t track, uint16_t oldId,
                                   int32_t flags) = nullptr;
    // A random layer colour (components sum >= 256). Default 0xC0C0C0.
    int32_t (*randomLayerColour)() = nullptr;
};
extern DocumentAnalysisHooks gDocumentAnalysisHooks;

// Note editing and effects (installed by the editing area).
struct DocumentEditingHooks {
    // Frees every instance of a list (and the store when given) and the list;
    // count 0. Default: frees the array and the store block only.
    void (*freeEffectInstanceList)(EffectInstance** list, void** store, uint16_t* count,
                                   uint16_t* capacity) = nullptr;
    // Replaces target's effects by copies of source's. Default: target gets none, true.
    bool (*copyNoteEffects)(const NoteBody* source, NoteBody* target, float from,
                            float to) = nullptr;
    // Deep-copies count instances into a layer's list (replace mode).
    // Default: the destination list stays empty, true.
    bool (*copyLayerEffects)(const EffectInstance* source, uint16_t count,
                             EffectInstance** destination, uint16_t* destinationCount,
                             uint16_t* destinationCapacity) = nullptr;
    // Writes a note to the undo note archive before it changes. Default: nothing.
    void (*archiveNoteBeforeEdit)(int32_t undoId, int16_t track, uint32_t note) = nullptr;
    // Resets the slot's wave state. Default: as resetTrackWaveState's contract
    // without the global wave buffers (see track_store.cpp).
    bool (*resetTrackWaveState)(uint32_t slot, bool resetAudio, bool keepWorkFiles) = nullptr;
    // Cancels a pending stepped transfer. Default: nothing.
    void (*resetTransfer)(bool undo) = nullptr;
    // Whether the Transfer Harmonics tool is active / sets its source note.
    // Defaults: false / nothing.
    bool (*transferModeActive)() = nullptr;
    void (*setTransferSourceNote)(const NoteRecord* note) = nullptr;
};
extern DocumentEditingHooks gDocumentEditingHooks;

// Audio engine (installed by the audio area).
struct DocumentAudioHooks {
    // Removes and frees a body's synthesised voices. Default: frees the voices array.
    void (*freeNoteVoices)(NoteBody* body) = nullptr;
    // The render engine's voices let go of the body. Default: nothing.
    void (*detachBodyVoices)(NoteBody* body) = nullptr;
};
extern DocumentAudioHooks gDocumentAudioHooks;

// Application shell (installed by the app area).
struct DocumentAppHooks {
    void (*updateViewScrollExtent)() = nullptr;   // default: nothing
};
extern DocumentAppHooks gDocumentAppHooks;

// Editor view (installed by the view area).
struct DocumentViewHooks {
    void (*setViewMode)(int32_t mode) = nullptr;   // default: gViewSettings.viewMode = mode
    void (*clearCachedBitmaps)() = nullptr;                    // default: nothing
    // Marks the document of a slot (-1 current) modified. Default: nothing.
    void (*markDocumentModified)(bool saved, int32_t slot) = nullptr;
    bool (*clearEffectHandles)(bool clearHovered) = nullptr;   // default: false
    // Clears the view's "range from notes" and "time selection shown" marks.
    void (*clearSelectionMarks)() = nullptr;                   // default: nothing
    // Frequency at a y pixel of the editor. Default: 440 Hz.
    float (*pitchAtY)(int32_t y, int8_t pitchAxisSetting) = nullptr;
    void (*computePitchAxis)() = nullptr;                      // default: nothing
    // Horizontal scroll (pixels) and zoom (x32 = pixels per second). Default 0 and 4.
    void (*horizontalView)(float* scrollX, float* zoom) = nullptr;
};
extern DocumentViewHooks gDocumentViewHooks;

// Panels, menus and the effects catalogue (installed by the ui area).
struct DocumentPanelHooks {
    void (*requestEffectPanelsRebuild)() = nullptr;      // default: nothing
    void (*checkFreeLayerTypeSlot)() = nullptr;          // default: nothing
    void (*requestInstrumentsPanelRebuild)() = nullptr;  // default: nothing
    int32_t (*viewLeftEdge)() = nullptr;                 // default: 0
};
extern DocumentPanelHooks gDocumentPanelHooks;

// Scripting (installed by the scripting area). Called with the track-data
// locks held; the scripting side takes its interpreter lock itself.
struct DocumentScriptingHooks {
    void (*shiftScriptNoteIndexes)(int32_t zelId, int32_t at, int32_t delta) = nullptr;
    void (*swapScriptNoteIndexes)(int32_t zelId, int32_t a, int32_t b) = nullptr;
    // table[old] = new for count notes.
    void (*remapScriptNoteIndexes)(int32_t zelId, const int32_t* table, int32_t count) = nullptr;
    void (*shiftScriptBarNumbers)(int32_t zelId, int32_t fromIndex, int32_t delta) = nullptr;
    void (*invalidateScriptNoteChildren)(int32_t zelId, int32_t note) = nullptr;
    // Drops one reference of a note's scripting object (main thread).
    void (*releaseScriptObject)(void* object) = nullptr;
};
extern DocumentScriptingHooks gDocumentScriptingHooks;

// Parts of this area that later issues build (list of Zels, undo, audio
// groups, selection, script edit sessions). Defaults act as when none exist.
struct ZelBarFloor {
    int32_t slot;    // track slot of the Zel or cut
    int32_t floor;   // stored bar floor, >= 0
};
struct DocumentStoreHooks {
    int32_t (*zelIdOfTrack)(int32_t track) = nullptr;       // default INT_MAX (no Zel)
    int32_t (*trackOfZelId)(int32_t id, bool load) = nullptr;   // default -1
    // Slots and bar floors of the entries with this id (-1 all). Default: none.
    int32_t (*zelBarFloors)(int32_t id, ZelBarFloor* out, int32_t capacity) = nullptr;
    // Saves an undo point of the current document. Default: false.
    bool (*saveUndoPoint)() = nullptr;
    // Audio groups of a track. Defaults: nothing (no groups).
    void (*releaseAudioGroups)(TrackRecord& track) = nullptr;
    void (*shiftAudioGroupMembers)(int32_t track, int32_t at, int32_t delta) = nullptr;
    void (*swapAudioGroupMembers)(int32_t track, int32_t a, int32_t b) = nullptr;
    void (*remapAudioGroupMembers)(int32_t track, const int32_t* table, int32_t count) = nullptr;
    void (*addNoteToAudioGroup)(int32_t track, AudioGroup* group, uint32_t note) = nullptr;
    void (*clearAudioGroupSelection)(int32_t track) = nullptr;
    // The selection: clear it, select a note, copy it into the stored selection
    // group. Defaults act on gCurrentSelection directly (see track_locks.cpp).
    void (*clearSelection)() = nullptr;
    void (*selectNote)(uint32_t note, bool selectionWasEmpty, bool flag) = nullptr;
    void (*storeSelectionGroup)() = nullptr;
    // Body id of the open script edit session, -1 none. Default -1.
    int32_t (*editSessionBodyId)() = nullptr;
    // Tidies a note after script changes; true when it changed. Default false.
    bool (*tidyScriptEditedNote)(NoteBody* body, uint8_t kinds, bool merge,
                                 const RememberedLayout* record, int32_t note,
                                 int32_t slot) = nullptr;
};
extern DocumentStoreHooks gDocumentStoreHooks;

// Restores every hook above to its default (tests).
void resetDocumentHooks();

// Installs the document's side of the settings' time-signature record: the
// values read apply to the current track (slot 0 when none), and are fetched
// back from it before they are written. Main thread, start-up.
void installDocumentSettingHooks();
