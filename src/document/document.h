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
    int32_t renderedUntilFrame; // frames of a sounding body the note rebuild has rendered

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

    // Dissolves the audio groups of the notes (see audio_groups.cpp).
    void ungroup(bool allLevels);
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
// barStartTime and barEndTime: see "Bars of a track and tolerant times".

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
// Selection, groups and markers
// ===========================================================================
// Note sorting, the note groups (the selection heads their list), stored
// per-Zel groups, audio groups, markers, the tolerant bar queries and time
// signatures. Main thread unless stated; writers of notes hold lockTrackData.

// --- Records ---------------------------------------------------------------

// Indices added at a time when a note group or the selection is full.
constexpr uint32_t kNoteGroupGrowth = 1024;
// The key that names no group.
constexpr int32_t kNoGroupKey = -1;
// Ids of audio groups start here; 0 means no group.
constexpr int32_t kFirstAudioGroupId = 1;
// A member entry with this bit names a nested group by its id (low 31 bits).
constexpr uint32_t kAudioGroupNestedBit = 0x80000000u;
// Characters of a marker name (the record holds one more for the terminator).
constexpr int32_t kMaxMarkerNameLength = 64;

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

// A named label on a bar line. TrackRecord::markers is a malloc'd array in
// ascending order of position, no two at one position; changed under
// gDisplayMutex.
struct Marker {
    char16_t name[kMaxMarkerNameLength + 1];  // 1..64 characters, terminated
    int32_t colour;                           // 0x00BBGGRR
    float position;                           // bar-line number (0 = start of bar 0)
};
static_assert(std::is_trivially_copyable_v<Marker>);
constexpr int32_t kMarkerColourPrompted = 0xD0F1FF;

// Index list handed over by other areas (non-negative entries are notes).
struct NoteIndexListRecord {
    int32_t count;
    const int32_t* indices;
    float startTime;          // seconds
    float endTime;
};

// Tolerance of the bar and notation times, seconds (the float nearest 1e-4).
constexpr float kTolerantFloatTolerance = 0.0001f;

// A time compared with a tolerance; comparisons use the left operand's.
struct TolerantFloat {
    float value = 0.0f;
    float tolerance = kTolerantFloatTolerance;

    static TolerantFloat make(float v);
    static TolerantFloat fromFloat(float v);
    void assign(float v) { value = v; }
    void assignValue(const TolerantFloat& b) { value = b.value; }
    void subtract(float b) { value -= b; }
    void subtract(const TolerantFloat& b) { value -= b.value; }
    TolerantFloat difference(float b) const;
    bool equals(float b) const;
    bool greaterThan(float b) const;        // value > b + tolerance
    bool greaterThanValue(float b) const;   // the same
    bool lessThan(float b) const;           // b - tolerance > value
    bool lessOrEqual(float b) const;        // lessThan or equal
    bool greaterOrEqual(float b) const;     // greaterThan or equal
    void clear() { value = 0.0f; }
    void destroy() {}
};
static_assert(std::is_trivially_copyable_v<TolerantFloat>);
bool operator==(const TolerantFloat& a, const TolerantFloat& b);
bool operator!=(const TolerantFloat& a, const TolerantFloat& b);

// Whether the bars of the current track reach past its notes. One record per
// process (barCompletionCheck); only `complete` changes.
struct BarCompletionCheck {
    float startTime;
    float wait;
    int32_t flag;
    int32_t complete;         // 1 once a test found the bars complete
    int32_t minimumBarCount;  // -1

    bool isComplete(int32_t track);
    int32_t lastOpenBarIndex() const;
};

// A meter: numerator over denominator (the track keeps two uint16).
struct TimeSignature {
    int32_t numerator;
    int32_t denominator;
};
static_assert(std::is_trivially_copyable_v<TimeSignature>);

// Documents of a row of the list of Zels: the Zel, then its cuts.
struct ZelDocumentRef {
    int32_t id;     // Zel or cut id
    int32_t slot;   // track slot, -1 when not loaded
};

// --- Globals -----------------------------------------------------------------

// Key counter of note groups, 0 at start, never reset during a run.
extern uint32_t gNextGroupKey;
// Loop region of the current document (not linked, key 1).
extern NoteGroupNode* gLoopRangeGroup;
// 1 while a sort or another reordering edit moves note records.
extern uint8_t gNotesReordering;
// Set between suspendGroupCleanup and resumeGroupCleanup.
extern bool gGroupCleanupSuspended;
// View state kept here because the view links later (the view sets them):
// a time range across the tracks marked in gTrackSlotByte is selected;
// a rubber band ends by taking the range from the notes (clearSelection
// clears it); a time range is shown as selected (a collapse clears it).
extern uint8_t gCrossTrackSelection;
extern uint8_t gSelectionRangeFromNotes;
extern uint8_t gTimeSelectionShown;
// Boxed audio group under the pointer, 0 none (the view writes it).
extern int32_t gHoveredAudioGroup;
// Last choice of the show/hide grouped-audio command (true = hidden).
extern bool gGroupedAudioShownChoice;
// A click picked a boxed audio group.
extern bool gAudioGroupClicked;

// --- Note sorting ------------------------------------------------------------

// Sorts list 0 of the track (negative = current) from first on by
// effectiveStart, remaps every index holder and refreshes sortedStart/End.
// Takes lockTrackData itself. Does nothing while input recording runs.
// Always false.
bool sortTrackNotes(int32_t track, int32_t first, bool useQuicksort);
// Shrinks [first, end) to the stretch that needs sorting; false (both 0)
// when nothing does.
bool narrowSortRange(int32_t* first, int32_t* end, int32_t track);
// Non-recursive quicksorts by effectiveStart; equal starts end in no defined
// order. Always true.
bool quicksortNoteIndices(const NoteRecord* notes, int32_t* order, int32_t n);
bool quicksortNoteIndexWindow(const NoteRecord* notes, int32_t* order, int32_t offset, int32_t n);
// Sorts the records themselves; with track >= 0 remaps the index holders.
bool quicksortNoteRecords(NoteRecord* notes, int32_t n, int32_t track);

// --- Note groups ---------------------------------------------------------------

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

// --- Selection (current track) -------------------------------------------------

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

// --- Stored selections and per-Zel groups ----------------------------------------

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

// --- Audio groups ------------------------------------------------------------------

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
// table[old] = new for count notes.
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

// --- Audio groups in the editor (current track unless a track is given) ---------------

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

// --- Markers ---------------------------------------------------------------------------

// Adds a marker or relabels the one at that position; false for an invalid
// track or short memory.
bool addMarker(float position, const char16_t* name, int32_t colour, int32_t track);
bool deleteMarker(int32_t index, int32_t track);
void renameMarker(int32_t index);
void promptNewMarker(float seconds);
// Asks until a name of 1..64 characters is given; false when cancelled.
bool promptMarkerName(const char16_t* prompt, const char16_t* defaultText, std::u16string* name);
void jumpToMarker(int32_t direction);

// --- Bars of a track and tolerant times ---------------------------------------------

bool setBarEndTime(int32_t index, float time, int32_t track);
// End of bar index; 0 without bars, for an invalid track or an index outside the bars.
float barEndTime(int32_t index, int32_t track);
// Start of bar index (firstBarStart for 0); 0 for an index outside 0..count.
float barStartTime(int32_t index, int32_t track);
int32_t barIndexOfTime(float time);
int32_t barIndexOfNote(int32_t note);
bool firstBarLineInRange(const TolerantFloat range[2], float* time);
bool touchesLastNote(float start, float end);
void setBarValue(int32_t index, double value, int32_t track);
double thirtySecondAtTime(float time);
void barSpanOfNote(int32_t note, float* startBarStart, float* endBarStart, int32_t* startBar,
                   int32_t* endBar, float* startBarLength, float* endBarLength);
float remainderToNextMultiple(float a, float b);
// The process-wide record, made on first use; nullptr when short of memory.
BarCompletionCheck* barCompletionCheck();
void freeBarCompletionCheck();
// Detects the bars of the current track again after bar `bar` moved. Always -1.
int32_t rebarFrom(int32_t bar, int32_t flags, const void* ignored, bool useCachedEnvelope);
constexpr int32_t kRebarNothing = 0x400;
constexpr int32_t kRebarFromLastBar = 0x200;
constexpr int32_t kRebarContinueLastLength = 0x4;
// Notation builder queries (the builder comes through gDocumentNotationHooks).
void buildNotationBar(int32_t bar, void* barObject);
void collectNotationNotes(int32_t key, void* list, int32_t track);
bool notationBarIsSettled(int32_t index, bool strict, const int32_t* subVoiceCounts);
void advanceToSettledBar(int32_t* cursor);
// serialised: one caller at a time, failures of the builder ignored.
int32_t buildBarlineEventsForBar(int32_t bar, bool serialised);

// --- Time signatures ----------------------------------------------------------------

TimeSignature& makeTimeSignature(TimeSignature& out, int32_t numerator, int32_t denominator);
void setTimeSignatureNumerator(TimeSignature& ts, int32_t numerator);
void setTimeSignatureDenominator(TimeSignature& ts, int32_t denominator);
// The track's meter; track 0's for a negative or missing current track.
TimeSignature trackTimeSignature(int32_t track);
bool isValidNumerator(const TimeSignature& ts);
bool isValidDenominator(const TimeSignature& ts);
bool isValidTimeSignature(const TimeSignature& ts);
int32_t timeSignatureHalfBarSplit(const TimeSignature& ts);
int32_t timeSignatureBeatGroup(const TimeSignature& ts);
int32_t timeSignatureMeterKind(const TimeSignature& ts);
bool isCompoundTimeSignature(const TimeSignature& ts);
uint32_t countedBeatsPerBar(const TimeSignature& ts);
int32_t timeSignatureAccentCount(const TimeSignature& ts);
int32_t subdivisionAtLevel(const TimeSignature& ts, int32_t level);
int32_t smallestGridNote(double tempo);
int32_t gridSlotsPerBar(double x);
// start and end in seconds; value is handed to the bar-length formula.
bool tooManyNotesForGrid(float start, float end, float value);

// --- Hooks of this section ----------------------------------------------------------
// nullptr = the default named beside each; resetDocumentHooks() restores them.
struct DocumentGroupHooks {
    int32_t (*currentScriptId)() = nullptr;      // script manager; default -1 (none runs)
    // Documents of a row of the list of Zels; count written. Default 0.
    int32_t (*zelRowDocuments)(int32_t row, ZelDocumentRef* out, int32_t capacity) = nullptr;
    bool (*isSoundPaletteTrack)(int32_t track) = nullptr;   // default false
    // Colour of a layer id of the current document. Default: the layer's
    // colour, else its layer type's, else white.
    int32_t (*layerColour)(uint16_t id) = nullptr;
    uint16_t (*analysisInstrumentKind)() = nullptr;  // default 0 (ordinary analysis)
    float (*playPosition)() = nullptr;               // seconds; default 0
    void (*scrollTimeIntoView)(bool towardsRight, float seconds) = nullptr;  // default nothing
    // Bar layout of the analysis. Defaults: nothing.
    void (*continueBarsAtLastLength)(int32_t startBar) = nullptr;
    void (*detectRhythm)(int32_t startBar, int32_t b, int32_t flags, bool useCachedEnvelope,
                         int32_t track) = nullptr;
};
extern DocumentGroupHooks gDocumentGroupHooks;

// The notation builder (notation area). Defaults: one empty bar object per
// bar of the current track.
struct DocumentNotationHooks {
    int32_t (*rebuildBars)() = nullptr;      // bar objects made
    int32_t (*barCount)() = nullptr;
    // The bar object's notation for (staff, voice): -1 none, 0 its last
    // entry is a rest, 1 a note; with notesOnly a note is looked for past rests.
    int32_t (*barEntry)(int32_t bar, int32_t voice, int32_t subVoice, bool notesOnly) = nullptr;
    void (*buildBar)(int32_t bar, void* barObject) = nullptr;
    // Adds a notation note of (note, entry) of the long or short list to list.
    void (*addNotationNote)(void* list, int32_t note, int32_t entry, bool longList) = nullptr;
    // Sub-voice (0..3) of a note's notation; default 0.
    uint8_t (*noteSubVoice)(const NoteRecord& note) = nullptr;
    void (*buildBarlineEvents)(int32_t bar) = nullptr;
    // Frees the builder when every document is reset; default freeBarCompletionCheck.
    void (*freeBuilder)() = nullptr;
};
extern DocumentNotationHooks gDocumentNotationHooks;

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
    // count 0. Default: freeEffectInstanceList (the store is a LayerIdList array).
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
    // Audio groups of a track. Defaults: this area's own operations
    // (clearAllAudioGroups, shiftAudioGroupMembers, ...).
    void (*releaseAudioGroups)(TrackRecord& track) = nullptr;
    void (*shiftAudioGroupMembers)(int32_t track, int32_t at, int32_t delta) = nullptr;
    void (*swapAudioGroupMembers)(int32_t track, int32_t a, int32_t b) = nullptr;
    void (*remapAudioGroupMembers)(int32_t track, const int32_t* table, int32_t count) = nullptr;
    void (*addNoteToAudioGroup)(int32_t track, AudioGroup* group, uint32_t note) = nullptr;
    void (*clearAudioGroupSelection)(int32_t track) = nullptr;
    // The selection: clear it, select a note, copy it into the stored selection
    // group. Defaults: clearSelection, selectNote and assignNoteGroup into
    // selectionGroupOfTrack (see document_hooks.cpp).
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

// ===========================================================================
// List of Zels, undo and status
// ===========================================================================
// The catalogue of documents (Zels) with their named cuts, the .zellist file,
// per-Zel view state and the Zels panel rows, activation with on-demand
// loading and least-recently-used unloading, undo and redo points, the
// "VanTrel.status" file, the layer look-ups and the note rebuild.
// Rows and cut numbers: a negative row means gCurrentZelRow; cut number 0 is
// the Zel itself and n cut n-1 (-1 = the entry's current cut); a cut index is
// 0-based with -1 for the Zel itself. Invalid arguments answer the none value
// without a message. Main thread unless a function says otherwise.

// Cuts of one Zel: a uint8 count.
constexpr int32_t kMaxZelCuts = 255;
// The effect types 0..13 have a document-wide switch.
constexpr int32_t kEffectSwitchCount = 14;
// Id queries' answer for none; 0 is never an id either.
constexpr int32_t kNoZelId = INT_MAX;
// Separation states of an entry or cut (1..99 in progress).
constexpr uint8_t kZelStateDone = 100;
constexpr uint8_t kZelStateEnded = 101;
constexpr uint8_t kZelStateQueued = 255;
// Loaded set: slots of the track table before every load unloads first, and
// the loaded Zels (not palettes) and non-built-in palettes kept at most.
constexpr int32_t kMaxLoadedTrackSlots = 512;
constexpr int32_t kMaxLoadedZels = 3;
constexpr int32_t kMaxLoadedPalettes = 32;
// Undo ring: 130 entries hold at most 129 points (next never meets oldest).
constexpr int32_t kUndoRingSize = 130;
constexpr int32_t kMaxUndoPoints = kUndoRingSize - 1;

// The per-document value of one effect type's switch.
struct EffectSwitch {
    float value;   // 0..1
    uint8_t on;    // 0 or 1
};
static_assert(std::is_trivially_copyable_v<EffectSwitch>);

// The note archive and id file of a lazy undo point, open until the next point.
struct NoteArchiveFiles {
    FILE* archive;   // "...D", nullptr when closed
    FILE* ids;       // "...ID", nullptr when closed
};
static_assert(std::is_trivially_copyable_v<NoteArchiveFiles>);

struct UndoHistory;
struct RecordInput;   // a file read as records (document file section)

// One named cut of a Zel, with a document slot of its own.
struct ZelCutEntry {
    int32_t slot;                   // track slot, -1 not loaded (or a queued placeholder)
    char16_t name[kNameLength];     // at most 127 units, terminated
    float scrollTime;               // view position, seconds; 0 new
    float zoom;                     // horizontal zoom, 4.0 new; pixels = seconds x zoom x 32
    int32_t savedSelectionKey;      // note group of the selection while not current, 0 none
    int32_t savedRangeKey;          // note group of the time range while not current, 0 none
    int32_t id;                     // run-unique, from gNextZelId
    float length;                   // seconds, 0 unknown
    uint16_t flags;                 // kCutFlag* below
    int32_t keyAtStart;             // key set near the start (keySetText)
    float tempo;                    // beats per minute, 0 unknown
    int32_t tags;                   // tag bits; bit i names cut tag text i
    float loopStart;                // seconds, -1 none
    float loopEnd;                  // seconds, -1 none
    int32_t viewLowHz;              // vertical range, 0 = the track's default
    int32_t viewHighHz;
    int32_t unpitchedLowHz;         // the same in the unpitched-edit tool
    int32_t unpitchedHighHz;
    uint8_t state;                  // kZelState*; kZelStateQueued marks a placeholder
    EffectSwitch effectSwitches[kEffectSwitchCount];
    UndoHistory* undoHistory;       // owned, zeroed; nullptr in a sound palette
    int32_t scriptBarMark;          // bar count when a script first added bars, -1 none
    uint16_t takeNumber;            // number among the Zel's takes
    uint64_t cutValue;              // computed by the document writer, kept with the list
    NoteArchiveFiles archiveFiles;  // open files of a lazy undo point
};
static_assert(std::is_trivially_copyable_v<ZelCutEntry>);
constexpr uint16_t kCutFlagQuietRemoval = 0x0002;   // quiet removal leaves the Zel unmodified
constexpr uint16_t kCutFlagModified = 0x0004;
constexpr uint16_t kCutFlagTake = 0x0008;           // a take recorded over the Zel
constexpr uint16_t kCutFlagKept = 0x0010;           // the take is kept
constexpr uint16_t kCutFlagSecondTakeIcon = 0x0020;
constexpr uint16_t kCutFlagReveal = 0x0040;         // reveal once in the Zels panel

// One entry of the list of Zels: a document, loaded into a slot or known by its path.
struct ZelEntry {
    int32_t slot;                        // track slot, -1 not loaded
    char16_t name[kNameLength];          // display name, at most 127 units
    float scrollTime;                    // seconds, -1 unset
    float zoom;                          // 4.0 new
    char16_t path[kMaxPath];             // the .zel (while queued: the source audio file)
    char16_t sourceFile[kMaxPath];       // recording the Zel was made from
    char16_t videoFile[kMaxPath];        // file name relative to the document's folder
    char16_t stemsPath[kMaxPath];        // used while stems are pre-separated
    char16_t uneditedCopyPath[kMaxPath]; // "<path>.unedited", removed with the Zel's files
    int32_t sourceRate;                  // Hz
    uint16_t sourceChannels;
    uint16_t sourceBits;
    int32_t savedSelectionKey;           // note group of the selection while not current
    int32_t savedRangeKey;               // note group of the time range while not current
    int32_t id;                          // run-unique, from gNextZelId
    float length;                        // seconds, 0 unknown
    float separationEstimate;            // seconds the separation is expected to take
    uint32_t lastUsed;                   // centisecond clock of the last activation or load
    ZelCutEntry* cuts;                   // owned array of cutCount, nullptr when none
    uint8_t cutCount;                    // 0..kMaxZelCuts
    uint8_t currentCut;                  // current cut number, 0 = the Zel itself
    uint8_t state;                       // kZelState*, 1..99 separating
    uint8_t listByte;                    // stored with the list; 1 new
    uint16_t flags;                      // kZelFlag* below; other bits kept as they are
    int32_t options;                     // separation options; the list keeps the low 16 bits
    int32_t loadCount;                   // loads in this run
    int32_t keyAtStart;                  // key sets near the start and the end
    int32_t keyAtEnd;
    float tempo;                         // beats per minute, 0 unknown; set with tempo2
    float tempo2;
    float loopStart;                     // seconds, -1 none
    float loopEnd;
    int32_t viewLowHz;                   // vertical range, 0 = the track's default
    int32_t viewHighHz;
    int32_t unpitchedLowHz;
    int32_t unpitchedHighHz;
    EffectSwitch effectSwitches[kEffectSwitchCount];
    UndoHistory* undoHistory;            // owned, zeroed; nullptr for a sound palette
    int32_t scriptBarMark;               // -1 none
    NoteArchiveFiles archiveFiles;       // open files of a lazy undo point
    void* separationWork;                // separation area's work data
    int32_t separationWorkValue;
    uint8_t separationWorkByte;
    int32_t scriptEditCount;             // edits made by scripts
    char16_t linkName[kMaxPath];         // link with another program, at most 259 units
    uint64_t linkId;
};
static_assert(std::is_trivially_copyable_v<ZelEntry>);
constexpr uint16_t kZelFlagModified = 0x0001;
constexpr uint16_t kZelFlagCutsShown = 0x0004;
constexpr uint16_t kZelFlagSelected = 0x0008;
constexpr uint16_t kZelFlagScriptEdited = 0x0020;
constexpr uint16_t kZelFlagReveal = 0x0040;

// The list, guarded by gZelListMutex (main-thread readers read without it).
extern ZelEntry* gZelList;            // exactly gZelCount entries, nullptr when empty
extern int32_t gZelCount;
extern int32_t gCurrentZelRow;        // -1 none
extern int32_t gPreviousZelRow;       // before the last switch, -1 none
extern int32_t gPreviousZelCut;       // its cut number, 0 none
extern int32_t gLoopTargetZelRow;     // receives bars dragged from the loop strip, -1 none
extern int32_t gLoopTargetZelCut;
extern int32_t gNextZelId;            // next id; 1 at start; shared by Zels and cuts
// Panels' default switches that new Zels and cuts copy (the status file stores them).
extern EffectSwitch gEffectSwitches[kEffectSwitchCount];
// Id of the Zel whose sounds the effects panel holds open; never unloaded. kNoZelId none.
extern int32_t gOpenEffectZelId;
// Zels panel: the anchor row of a Shift-click, and the guard against a closing click.
extern int32_t gZelAnchorRow;
extern bool gZelClickGuard;
// Rows the Zels panel must rebuild / redraw (the panels read and clear them).
extern std::atomic<bool> gZelPanelRebuildRequested;
extern std::atomic<bool> gZelPanelRedrawRequested;

// Creating, adding, moving and removing entries (zel_list.cpp).
int32_t createZel(const char16_t* path, bool activate, bool quiet, bool saveNow);
int32_t addZelFromFile(const char16_t* path, bool asSource, bool activateAlways, bool quiet,
                       bool placeAfterCurrent, bool fromTraktor);
void initZelEntry(int32_t row);
// Reallocates gZelList to gZelCount entries (0 frees the list); false when short
// of memory (the old array stays, gZelCount is not corrected).
[[nodiscard]] bool resizeZelList();
void freeZelList();
void removeZel(int32_t row, bool dropSlotsOnly, bool cancelSeparation, bool keepEntry,
               bool deleteFiles);
void removeZelById(int32_t id, bool deleteDocument, bool clearModified);
void removeZelOrCutOfTrack(int32_t slot, bool deleteFiles, bool flag);
void clearZelList();
// A finished entry whose document is missing (an unplugged drive) is kept and
// shown as missing; these only request a panel redraw when one is found.
void dropMissingZels();
void dropMissingUnloadedZels();
// An unloaded finished entry whose document file does not exist.
bool isZelDocumentMissing(int32_t row);
void moveZel(int32_t ignored, int32_t from, int32_t to, bool reveal);
void setZelModified(int32_t row, bool set, int32_t cutIndex);
bool isZelModified(int32_t row);
void markTrackZelModified(int32_t slot, bool set);
void readZelDocumentInfo(int32_t row);
// The document reader and writer report each track header: cut index -1 is
// the Zel. A cut index at or above the cut count is ignored.
void setZelDocumentInfo(int32_t row, int32_t cutIndex, float length, int32_t keyAtStart,
                        int32_t keyAtEnd, const char16_t* name, int32_t tagBits, float tempo,
                        float tempo2, const char16_t* videoFile, uint64_t cutValue);
inline void storeZelHeaderInfo(int32_t row, int32_t cutIndex, float length, int32_t keyAtStart,
                               int32_t keyAtEnd, const char16_t* name, int32_t tagBits,
                               float tempo, float tempo2, const char16_t* videoFile,
                               uint64_t cutValue) {
    setZelDocumentInfo(row, cutIndex, length, keyAtStart, keyAtEnd, name, tagBits, tempo, tempo2,
                       videoFile, cutValue);
}
int32_t countLoadedZels(bool palettes, bool anyPalette);
int32_t addBlankTrack();
int32_t renameCurrentZelFromText(const char16_t* text);
void zelListNoop();
bool zelPanelAlwaysTrue();
// A file name no Zel uses / a .zellist name that does not exist yet, in a
// shared buffer of kMaxPath units (the next call overwrites it).
const char16_t* uniqueZelFileName(const char16_t* path);
const char16_t* uniqueZelListFileName(const char16_t* path);

// Resolvers (zel_lookups.cpp). Ids 0 and kNoZelId never match.
void findZelById(int32_t id, int32_t* row, int32_t* cutIndex);
void findZelOfTrack(int32_t* row, int32_t* cutIndex, int32_t slot);
int32_t zelIdOfTrack(int32_t slot);
int32_t currentZelId();
int32_t trackOfZelId(int32_t id, bool load);
void resolveZelTrack(int32_t id, int32_t* cachedSlot, bool flag);
int32_t zelTrackSlot(int32_t row, int32_t cutNumber);
const char16_t* zelNameById(int32_t id);
// The document path; a path-less entry gets one in the Zels folder from its
// name (nullptr for a name with separators or "..", and for an unknown id).
const char16_t* zelFilePathById(int32_t id);       // shared buffer
const char16_t* zelSourceFileById(int32_t id);
const char16_t* zelVideoFilePathById(int32_t id);  // shared buffer
bool hasVideoFile();
int32_t findZelByName(const char16_t* name);
bool zelOwnsTrack(int32_t row, int32_t slot);
UndoHistory* undoHistoryOf(int32_t slot);
bool hasUndoHistory(int32_t slot);
int32_t* undoReplaceFlag(int32_t slot);
bool zelHeldByRunningScript(int32_t slot);
// Slots and script-bar marks of the loaded Zels and cuts with this id (-1 all).
int32_t zelBarFloors(int32_t id, ZelBarFloor* out, int32_t capacity);
// Text helpers of the list: a path with a drive part is absolute here, a path
// with a folder holds a separator.
bool pathHasDrive(const char16_t* path);
bool pathHasFolder(const char16_t* path);

// Cuts (zel_cuts.cpp).
int32_t addZelCut(int32_t row, const char16_t* name, bool activate, int32_t* outIndex,
                  bool placeholder, bool takeLock);
void addZelCutFromSelection();
void nameZelCut(int32_t row, int32_t cutIndex, const char16_t* name, bool noCheck);
bool renameZelCut(int32_t row, int32_t cutIndex);
int32_t findZelCutByName(int32_t row, const char16_t* name);
void moveZelCut(int32_t ignored, int32_t row, int32_t to, int32_t from, bool reveal);
void removeZelCut(int32_t row, int32_t cutIndex, bool quiet);
void rebuildZelCuts(int32_t row);
void showZelCuts(int32_t row, int32_t cutNumber);
void hideZelCuts(int32_t row);
int32_t currentCutSlot();
void setCurrentCutTags(int32_t bits, bool replace);
void toggleCurrentCutTags(int32_t bits);
int32_t currentCutTags();
// Grows or shrinks the cut array to count (1..255), frees it for 0; false
// (old array kept) when it cannot grow. Does not change cutCount.
[[nodiscard]] bool resizeZelCuts(int32_t row, int32_t count);
void initZelCut(ZelCutEntry* cut, int32_t row);
// Whether a cut is a take that was not kept (flags 0x8 without 0x10).
bool isUnkeptTake(const ZelCutEntry& cut);

// The .zellist file (zel_list_file.cpp); gZelListPath empty = the default
// "ZelList.zellist" in the ZelLists folder.
extern char16_t gZelListPath[kMaxPath];
// Writes the list; 0 when the output cannot be opened or the write fails
// (the old file then stays as it was), 1 when written.
int32_t saveZelList(const char16_t* path, int32_t ignored, bool requestRedraw);
// Replaces the list with the file's. A file that is refused or fails to read
// leaves the list file untouched, tells the user, and keeps the list file
// from being overwritten by the empty list (see zelListSaveBlocked).
void loadZellist(const char16_t* path);
bool newZelList(char16_t* path);
bool renameZelList();
bool showZelListInExplorer();
// True while the list file named by gZelListPath could not be read: saves to
// it are refused until another list is loaded or started.
bool zelListSaveBlocked();

// Names, palettes, source tags, keys (zel_names.cpp). Texts returned are in
// shared buffers that the next call of the same function overwrites.
bool isSoundPaletteName(const char16_t* text);
bool isSoundPalette(int32_t row, bool* builtIn = nullptr);
const char16_t* zelDisplayName(int32_t row);
bool renameZel(int32_t row);
void selectAllZels(bool skipPalettes);
void deselectAllZels();
bool isFromProTools(int32_t row);
bool isFromZelLink(int32_t row);
bool isFromTraktor(int32_t row);
const char16_t* keyName(int32_t sharps, bool minor);
const char16_t* keySetText(int32_t keySet);
const char16_t* keyChangeText(int32_t keySetAtStart, int32_t keySetAtEnd);
const char16_t* cutDisplayName(const ZelCutEntry* cut);
bool zelPathForSource(const char16_t* sourcePath, char16_t* out);
// A name for a Zel, a cut or a list: 1..maxLength units, no '/', '\' or "..".
bool isAcceptableZelName(const char16_t* name, size_t maxLength);
bool showInExplorer(const char16_t* folder);
bool showInExplorerSelected(const char16_t* file);
bool showZelInExplorer(int32_t row);

// Per-Zel view state and the Zels panel rows (zel_view_state.cpp, zel_panel_rows.cpp).
// The view's state that activation stores and restores. The editor view
// (a later area) writes and draws it; it lives here because this area links first.
struct ZelViewState {
    float zoom;                  // horizontal zoom; pixels = seconds x zoom x 32
    float scrollPixels;          // horizontal scroll offset, pixels
    int32_t maxScrollPixels;     // horizontal scroll limit, pixels
    float lowHz;                 // vertical range shown, Hz
    float highHz;
    float lowPitch;              // the same as MIDI pitches
    float highPitch;
    int32_t verticalScroll[2];   // the two vertical scroll offsets, pixels
    int32_t verticalScrollLimit[2];
    int32_t otherCurrentTracks[2];   // further current-document indexes following gCurrentTrack
    uint8_t fullRedraw;          // 1 asks for a full redraw
    uint8_t contentChanged;      // 1 after the document shown changed
    int32_t hoverItem;           // the hover item, -1 none
};
static_assert(std::is_trivially_copyable_v<ZelViewState>);
extern ZelViewState gViewState;
// Selected bars of the view (count and indices), saved with undo points.
struct SelectedBarsRecord {
    int32_t count;                      // 0..kMaxBarsPerTrack
    int32_t bars[kMaxBarsPerTrack];
};
extern SelectedBarsRecord gSelectedBars;
// Four flag bytes of the view's selection state (undo keeps all, restores three).
extern uint8_t gSelectionFlags[4];
// The audio engine's recorded length (undo points keep it). Audio area writes.
extern uint32_t gRecordedLength;
// Playback loop end in hundredths of a second (the playback thread reads it).
extern std::atomic<double> gPlaybackLoopEnd;

float scrollTimeToPixels(float seconds);
void storeZelScrollTime(float scrollPixels);
void setZelScrollTime(int32_t row, int32_t cutNumber, float seconds);
float zelScrollTime(int32_t row, int32_t cutNumber);
void storeZelZoom(int32_t row, int32_t cutNumber, float zoom);
float zelZoom(int32_t row, int32_t cutNumber);
void storeZelViewState(bool keepSelection);
void setZelFrequencyRange(float lowHz, float highHz, int32_t row, int32_t cutNumber);
void zelFrequencyRange(float* lowHz, float* highHz, int32_t row, int32_t cutNumber);
void storeZelSelection(int32_t row, int32_t cutNumber);
void restoreZelSelection(int32_t row, int32_t cutNumber);
void storeZelTimeRange(int32_t row, int32_t cutNumber);
void restoreZelTimeRange(int32_t row, int32_t cutNumber);
bool deleteZelSelectionGroup(int32_t row);
bool deleteZelCutSelectionGroup(int32_t row, int32_t cutIndex);
bool deleteZelRangeGroup(int32_t row);
bool deleteZelCutRangeGroup(int32_t row, int32_t cutIndex);
void refreshZelSelectionKeys();
void refreshZelRangeKeys();
void currentLoopRegion(float* start, float* end);
void setCurrentLoopRegion(float start, float end, int32_t ignored);
void toggleLoopFromSelection();
void storeZelTempoAndDuration();
const char16_t* formatBpm(float tempo);           // shared buffer, 64 units
const char16_t* formatDuration(float seconds);    // shared buffer, 64 units
const char16_t* formatTimeLeft(float seconds);    // shared buffer, 64 units
void revealZelInPanel(int32_t row, int32_t cutNumber);
void requestZelPanelRedraw();

// One control of a Zels panel row. The side panels draw it.
struct ZelPanelControl {
    uint8_t kind;                 // kZelControl* below
    int32_t glyph;                // symbol-font glyph, 0 none
    int32_t colour;               // 0x00BBGGRR
    int32_t width;                // pixels, 0 = as the text needs
    const char* helpKey;          // interactive-help key, nullptr none
    char16_t text[kNameLength];   // terminated
};
static_assert(std::is_trivially_copyable_v<ZelPanelControl>);
constexpr uint8_t kZelControlIconButton = 8;   // icon of a Zel with cuts
constexpr uint8_t kZelControlIconGlyph = 9;    // icon of a Zel without cuts
constexpr uint8_t kZelControlName = 3;         // the Zel's name
constexpr uint8_t kZelControlCut = 4;          // a cut row's name
constexpr uint8_t kZelControlZelMenu = 5;
constexpr uint8_t kZelControlCutMenu = 6;
constexpr uint8_t kZelControlKeep = 11;        // keeps a take
constexpr uint8_t kZelControlNew = 12;         // the panel button that creates a Zel
constexpr uint8_t kZelControlText = 13;        // tempo, duration or time left
constexpr uint8_t kZelControlTakeGlyph = 14;
// One row of the Zels panel: a Zel (kind 2) or a cut (kind 3).
constexpr int32_t kMaxZelRowControls = 4;
struct ZelPanelRow {
    uint64_t key;                 // Zel or cut id
    uint8_t kind;                 // 2 Zel, 3 cut
    uint32_t flags;               // kZelRowFlag* below
    uint8_t state;                // the entry's or cut's separation state
    int32_t textColour;
    float playbackMark;           // track end time when its slot plays, else 0
    int32_t controlCount;
    ZelPanelControl controls[kMaxZelRowControls];
};
static_assert(std::is_trivially_copyable_v<ZelPanelRow>);
constexpr uint32_t kZelRowFlagCutsHidden = 0x08;
constexpr uint32_t kZelRowFlagSelected = 0x10;
constexpr uint32_t kZelRowFlagCurrent = 0x20;
constexpr uint32_t kZelRowFlagMissing = 0x40;   // the document file is missing
// A control of the panel as a click reports it.
struct ZelPanelControlRef {
    uint8_t kind;       // kZelControl*
    uint64_t rowKey;    // the row's Zel or cut id
    int32_t x;          // pixels, the control's position (menus open there)
    int32_t y;
};
// The rows the panel shows; the side panels own one table.
struct ZelPanelRowTable {
    ZelPanelRow* rows;    // malloc'd, capacity records
    int32_t count;        // rows complete
    int32_t capacity;
};
// Builds the rows (no row for a sound palette or a bracketed cut). *scrollKey
// is the id of a row to reveal, UINT64_MAX none. False when the table cannot
// grow (the rows built so far stay; the panel builds again later).
bool buildZelPanelRows(ZelPanelRowTable* table, uint64_t* scrollKey);
void freeZelPanelRows(ZelPanelRowTable* table);
void zelPanelClick(int32_t x, int32_t y, bool first, bool second, bool third, int32_t passOn,
                   const ZelPanelControlRef& control);
void zelPanelButton(int32_t, int32_t, int32_t, bool menu, bool handled,
                    const ZelPanelControlRef& control);
// Drop of a dragged row: source and target row keys, drop position 2 before, 3 after.
void moveZelByDrag(uint64_t sourceKey, uint64_t targetKey, int32_t dropPosition);

// Activating, loading and closing (zel_activation.cpp).
void activateZel(int32_t row, int32_t cutNumber, bool keepSelection);
void switchToPreviousZel();
bool hasPreviousZel();
int32_t currentZelRow();
bool ensureZelLoaded(int32_t row, const int32_t* protectedRows, int32_t flag);
bool loadZel(int32_t row, int32_t flag);
// protectedRows: -1-terminated list, may be nullptr.
bool makeRoomForZel(const int32_t* protectedRows, int32_t row);
void closeZel(int32_t row, bool quiet, bool interactive);
bool isCurrentZelLoaded();
void notifyZelSlotsGone(int32_t row, int32_t cutIndex, bool removing);
void lockZelListAndDisplay();
void unlockZelListAndDisplay();
// 0 on success (gDisplayMutex taken), else 1 (nothing held).
int32_t lockDisplayMutex(int32_t milliseconds);
void unlockDisplayMutex();
// File version of the last document opened (the reader writes it; 0 none).
extern int32_t gLastOpenedDocumentVersion;

// Undo and redo points (undo.cpp, note_archive.cpp).
// (document id, note index) pairs an edit hands to saveUndoPoint.
struct NoteIndexPair {
    int32_t documentId;   // Zel or cut id
    uint32_t note;        // index in list 0
};
struct NoteIndexSet {
    NoteIndexPair* pairs;   // malloc'd, nullptr when empty
    int32_t count;
    int32_t capacity;
};
static_assert(std::is_trivially_copyable_v<NoteIndexSet>);
// Room for capacity pairs; false when short of memory.
[[nodiscard]] bool initNoteIndexSet(NoteIndexSet* set, int32_t capacity);
// Appends unless present or full; false when not added.
bool addToNoteIndexSet(NoteIndexSet* set, int32_t documentId, uint32_t note);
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

extern std::atomic<bool> gEditBusy;   // a document edit is in progress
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
bool collectChangedNotes(NoteIndexSet* set);
// Ends and closes the archive and id file of a Zel or cut (id).
void closeNoteArchiveFiles(int32_t id);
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

// The status file "VanTrel.status" (status_file.cpp). The values it keeps
// belong to the areas named beside them; they live here because this area
// links first and the file must reach them. Main thread.
constexpr int32_t kStatusFormatVersion = 28;
constexpr int32_t kMaxInputDevices = 128;
constexpr int32_t kInputDeviceNameLength = 256;   // units, terminator included
constexpr int32_t kSidePanelSlotCount = 32;       // 4 columns of 8 slots
constexpr int32_t kMaxSidePanels = 64;
constexpr uint32_t kInputDeviceLoadConfig = 0x100;
constexpr uint32_t kSidePanelFromStatus = 0x100;
// One input device (audio area): MIDI input, audio input, or matched by kind.
struct InputDeviceRecord {
    uint8_t kind;                               // 0 MIDI, 1 audio, 2 by kind alone
    uint32_t id;
    char16_t name[kInputDeviceNameLength];
    uint32_t flags;                             // kInputDeviceLoadConfig: load its file
};
static_assert(std::is_trivially_copyable_v<InputDeviceRecord>);
// One side panel (panels area) and one of the 32 panel slots.
struct SidePanelRecord {
    uint8_t typeId;
    int32_t mode;       // 0..2
    int32_t column;     // 1..4
    uint8_t slot;       // 0..7 within the column
    uint8_t order;      // position within the slot
    uint8_t state;
    float height;       // pixels
    uint32_t flags;     // kSidePanelFromStatus: placed from the file
};
static_assert(std::is_trivially_copyable_v<SidePanelRecord>);
struct SidePanelSlotRecord {
    uint32_t width;       // pixels
    uint8_t state;
    uint8_t panelCount;
};
static_assert(std::is_trivially_copyable_v<SidePanelSlotRecord>);
// The options and values of other areas the status file stores.
struct StatusValuesRecord {
    uint32_t windowState;              // app: main window state 1..3, default 2
    uint8_t storedFlags[4];            // kept only: defaults 1, 0, 0, 1
    uint8_t interactiveHelp;           // panels: help shown, default 1
    uint32_t helpWindowHeight;         // pixels, at least 20
    uint32_t helpWindowWidth;
    uint8_t sonoforgeShown;            // script editor: Sonoforge windows shown
    uint32_t scriptEditorValues[3];    // script editor: window values and one of its view
    uint8_t scriptEditorFlag;
    uint32_t scriptTemplatesValue;
    uint8_t semitoneGuides;            // view options (menu commands 302, 303, 305, 304,
    uint8_t octaveGuides;              // 300, 301, 306, 309, 312, 311, 314, 313)
    uint8_t pianoKeyboard;
    uint8_t viewOption304;
    uint8_t barlines;
    uint8_t beatMarkers;
    uint8_t greenScreen;               // starts off whatever is stored
    uint8_t timeGuide;
    uint8_t lightMode;
    uint8_t straightNotes;
    uint8_t guitarChords;
    uint8_t auditionEffects;
    uint8_t loopPlayback;              // starts on whatever is stored
    uint8_t cutsShown;                 // cuts of a Zel shown, as last chosen; default 1
    uint8_t storedByte;                // kept only
    uint32_t gpuNoticeValue;           // separation: the GPU notice's state
    char16_t stemsFolder[kMaxPath];    // default <Docs>/Stems
};
static_assert(std::is_trivially_copyable_v<StatusValuesRecord>);
extern StatusValuesRecord gStatusValues;
extern InputDeviceRecord gInputDevices[kMaxInputDevices];
extern int32_t gInputDeviceCount;
extern uint32_t gNextInputDeviceId;
extern SidePanelRecord gSidePanels[kMaxSidePanels];
extern int32_t gSidePanelCount;
extern SidePanelSlotRecord gSidePanelSlots[kSidePanelSlotCount];
// Layer type ids listed in the instruments panel.
extern uint16_t gInstrumentPanelLayerTypes[kMaxLayerTypes];
extern int32_t gInstrumentPanelLayerTypeCount;
// The default master layer (id 0xFFFE) new documents get.
extern LayerEntry gMasterLayerDefaults;
// Set at start-up when Ctrl and Shift are held: the status file is deleted unread.
extern bool gStartupResetRequested;

// Sets the defaults, then reads the file when it exists, is complete, is not
// empty and is not newer than kStatusFormatVersion (a newer one is kept as it
// is). With startUp it first empties the undo folders of an earlier run, and
// also loads the list of Zels and the sound palettes.
void readStatusFile(bool startUp);
// 0 when the file cannot be written (the old one stays), else 1.
int32_t writeStatusFile();
// The next free input-device id; the counter moves past it.
uint32_t newInputDeviceId();
// Orders the panels by column, slot and order.
void sortSidePanelRecords();
// Tests: every status value, device and panel to its start value.
void resetStatusValues();

// Layer look-ups, factors and selection (layer_lookups.cpp). A negative track
// is the current one; an invalid track gives the neutral result.
// Stored metronome records: 0 ordinary documents, 1 documents being recorded into.
extern LayerEntry gMetronomeDefaults[2];
// Start time of the running input recording (audio area), 0 until set.
extern std::atomic<double> gInputRecordingStartTime;
// The layer rows' selection anchor (position), -1 none.
extern int16_t gLayerSelectionAnchor;
int32_t layerColour(uint16_t id);
const char16_t* layerName(uint16_t id, int32_t track);
int32_t layerFlags(uint16_t id, int32_t track);
int32_t layerSize(uint16_t id);
int32_t layerVisuals(uint16_t id);
int32_t layerTypeColourAt(int32_t position, int32_t track);
const char16_t* layerNameAt(int32_t position, int32_t track);
bool isLayerSelected(uint16_t id, int32_t track);
int32_t selectedLayerCount(int32_t track);
LayerEntry* firstSelectedLayer(int32_t track);
int32_t selectedLayersColour(int32_t track);
// Level in 1/128 dB to an amplitude factor / loudness factor.
float layerGainFactor(int32_t level);
float layerLoudnessFactor(int32_t level);
int32_t randomLayerColour();
// pan -32767..32767; with 1 channel only left is written (1.0).
void stereoPanGains(float* left, float* right, int16_t pan, int32_t channels);
void clearLayerMuteAndSolo();
void resetLayerLevels(int32_t track);
void selectLayer(uint16_t id, bool extendRange, bool clickMode);
void dropSelectionOutsideSelectedLayers();
void saveLayerSelection(int32_t track);
void restoreLayerSelection(int32_t track);
void selectAllLayers(int32_t track);
void keepSelectedLayerId(uint16_t* id, int32_t track);
void freeLayerEffectLists(LayerEntry* layer);
void initMetronomeLayer(LayerEntry* layer, const LayerEntry* defaults);
void storeMetronomeDefaults();
// Sets the panel mark (0x200) of a layer of the current document (position).
void setLayerMark(int32_t position);
// Tests: the stored metronome and master records to their start values.
void resetLayerDefaults();

// Note rebuild after an edit (note_rebuild.cpp). The effect engine comes with
// a later area through gNoteEffectHooks; until then effects change nothing.
extern std::atomic<int32_t> gOutputSampleRate;   // Hz, 0 until set (audio area)
// Modes of rebuildNoteAfterEdit.
constexpr int32_t kRebuildFull = 0;
constexpr int32_t kRebuildNoSynthesis = 1;
constexpr int32_t kRebuildCopy = 3;
constexpr int32_t kRebuildCopyDropType14 = 4;
constexpr int32_t kRebuildTransfer = 7;
constexpr int32_t kRebuildJoin = 8;
constexpr int32_t kRebuildRender = 9;
// Pitch curve moved by more than this many Hz needs a re-synthesis.
constexpr float kPitchMovedHz = 0.5f;
bool rebuildNoteAfterEdit(NoteBody* analysed, NoteBody** sounding, NoteRecord* note,
                          int32_t track, int32_t mode, bool swap,
                          const EffectInstance* voiceEffect, float voiceValue,
                          uint8_t voiceIndex, float rangeStart, float rangeEnd);
// Frame durations of a body: all set to its frame period (created when
// missing; false when that fails) / freed when all equal it.
[[nodiscard]] bool resetBodyFrameDurations(NoteBody* body);
void dropUniformBodyFrameDurations(NoteBody* body);

// Hooks of the list of Zels, undo and status into later areas. Each field is
// nullptr until its area installs it; a null hook does the harmless default
// named beside it. resetZelListHooks() restores every default (tests).
struct ZelAudioHooks {
    void (*stopPracticeSession)() = nullptr;                 // default: nothing
    // True, after its own message, while the program is busy. Default false.
    bool (*refuseWhileBusy)(int32_t slot) = nullptr;
    bool (*isPlaying)() = nullptr;                           // default false
    bool (*isPlaybackActive)() = nullptr;                    // default false
    void (*stopPlayback)() = nullptr;                        // default: nothing
    void (*stopPlaybackForEdit)() = nullptr;                 // default: nothing
    void (*pauseAtCurrentPosition)() = nullptr;              // default: nothing
    int32_t (*playingDocumentSlot)() = nullptr;              // default -1
    bool (*groupPlaybackOn)() = nullptr;                     // default false
    // Slot of a removal put off during playback, -1 none; and dropping it.
    int32_t (*deferredRemovalSlot)() = nullptr;              // default -1
    void (*clearDeferredRemoval)() = nullptr;                // default: nothing
    bool (*inputRecordingArmed)() = nullptr;                 // default false
    void (*stopInputRecording)() = nullptr;                  // default: nothing
    // Keeps a take. Default: unique name, kept flag, list saved, redraw.
    void (*keepZelple)(int32_t row, int32_t cutIndex) = nullptr;
    void (*bindInputsToLayers)() = nullptr;                  // default: nothing
    void (*resetLayerInputControllers)(int32_t channel) = nullptr;   // default: nothing
    void (*showLayerInputRow)(int32_t inputBinding) = nullptr;       // default: nothing
    void (*relayoutSidePanels)() = nullptr;                  // default: nothing
    void (*loadDeviceConfigs)(int32_t kind) = nullptr;       // default: nothing
    void (*connectMidiInputs)() = nullptr;                   // default: nothing
    void (*markConnectedAudioInputs)() = nullptr;            // default: nothing
};
extern ZelAudioHooks gZelAudioHooks;

struct ZelEditingHooks {
    // Makes the slot the current document. Default: gCurrentTrack = slot, true.
    bool (*setCurrentDocument)(int32_t slot) = nullptr;
    // Frees a document slot for reuse. Default: TLRemoveTrack(slot, false).
    void (*removeDocumentSlot)(int32_t slot) = nullptr;
    void (*releaseHarmonicSnapshots)(int32_t id) = nullptr;  // default: nothing
    void (*detectRhythm)(int32_t track) = nullptr;           // default: nothing
    void (*loadPalettesUsedByDocument)() = nullptr;          // default: nothing
    void (*loadSoundPalettes)() = nullptr;                   // default: nothing
    // The selected time range of the current document. Default: the selection's.
    void (*selectedTimeRange)(float* end, float* start) = nullptr;
    // Copies the selected notes (or, without notes, the time range) of the
    // current document into slot, shifted by -offset seconds. Default: nothing.
    void (*copySelectionToTrack)(int32_t slot, float offset) = nullptr;
    // Transfer Harmonics source note. Default: nothing.
    bool (*transferHasSource)() = nullptr;                   // default false
    void (*setTransferSourceNote)(const NoteRecord* note) = nullptr;
};
extern ZelEditingHooks gZelEditingHooks;

// The effect engine under the note rebuild (editing area). Defaults: no plan,
// no effects, nothing changes; the defaults beside the others.
struct NoteEffectHooks {
    // The harmonic plan of the effects acting on a note; its count, 0 none.
    int32_t (*collectHarmonicEffects)(const NoteRecord* note, int32_t track, void** plan) = nullptr;
    // Harmonic count and component counts (48) the plan needs.
    void (*harmonicLayoutForEffects)(void* plan, uint8_t* harmonicCount,
                                     uint8_t* layerCounts) = nullptr;
    void (*releaseHarmonicEffects)(void* plan) = nullptr;
    bool (*harmonicEffectsAllowResynthesis)(const NoteBody* body, void* plan) = nullptr;  // true
    bool (*noteHasActivePitchEffect)(const NoteRecord* note, int32_t track) = nullptr;    // false
    // Structural effects (warp time, fit to bars, combos) of the note's region
    // effects (region true) or the body's own list.
    void (*applyStructuralEffects)(NoteBody* body, const NoteRecord* note, int32_t track,
                                   bool region, bool keepCopy) = nullptr;
    // The effects over frames [first, end) of the body.
    void (*applyNoteEffects)(NoteBody* body, const NoteRecord* note, int32_t track, bool region,
                             int32_t first, int32_t end, int32_t mode) = nullptr;
    // Adds to the body an effect of type 15, 6 or 0xF000 derived from a
    // voice-adding effect, a value and a voice index. Default: nothing.
    void (*addVoiceEffect)(NoteBody* body, uint16_t type, const EffectInstance* voiceEffect,
                           float value, uint8_t voiceIndex) = nullptr;
    // The effect's first parameter at the note's start (a Delay in seconds).
    // Default: the first parameter's value.
    float (*effectValueAtNote)(const EffectInstance* effect, const NoteRecord* note) = nullptr;
    // A guitar-chord overlay covers the time for the layer type. Default false.
    bool (*chordOverlayAtNote)(float time, uint16_t layerType) = nullptr;
    // Re-synthesises the harmonics along the new fundamental curve. Default: nothing.
    void (*resynthesise)(NoteBody* body, int32_t track) = nullptr;
    bool (*transferModeActive)() = nullptr;                  // default false
    void (*applyHarmonicTransfer)(NoteBody* body) = nullptr; // default: nothing
    float (*transferTotal)() = nullptr;                      // default 0
    void (*applyPendingTransfer)(NoteBody* body) = nullptr;  // default: nothing
};
extern NoteEffectHooks gNoteEffectHooks;

struct ZelAppHooks {
    void (*stepScrollTransition)(bool force) = nullptr;      // default: nothing
    void (*startScrollTransition)(float targetPixels) = nullptr;   // default: scroll jumps
    void (*resetScrollTransition)() = nullptr;               // default: nothing
    void (*recreateBackgroundTexture)() = nullptr;           // default: nothing
    void (*releaseBackgroundTexture)() = nullptr;            // default: nothing
    void (*afterViewChange)() = nullptr;                     // default: nothing
    // Saves the Zel of a row to its document. Default: saveDocumentFile.
    bool (*saveZel)(int32_t row) = nullptr;
    // Opens the file manager on a folder, with a file selected when given.
    // Default: the desktop opener on the folder, argument vector only.
    bool (*openFileManager)(const char16_t* folder, const char16_t* selectedFile) = nullptr;
    bool (*progressLineShown)() = nullptr;                   // default false
    void (*refreshWindow)() = nullptr;                       // default: nothing
    void (*setPointerShape)() = nullptr;                     // default: nothing
    // Width in pixels of a text in the panel font. Default: 7 per unit.
    int32_t (*measureText)(const char16_t* text) = nullptr;
    // Asks whether to save, with Yes and No (and Cancel when withCancel):
    // kYes, kNo or 0 for Cancel. Default: the UiHost's question (Yes or No).
    int32_t (*askSaveChanges)(const char16_t* caption, const char16_t* text,
                              bool withCancel) = nullptr;
};
extern ZelAppHooks gZelAppHooks;

struct ZelViewHooks {
    void (*invalidateNoteRenders)(int32_t note) = nullptr;   // default: nothing
    void (*refreshSelectedNoteRenders)() = nullptr;          // default: nothing
    void (*updateHoverReadout)() = nullptr;                  // default: nothing
    // Clears the editor's pointer-interaction state. Default: the hover notes.
    void (*resetEditInteraction)(bool keepHover) = nullptr;
    // A pointer drag or scroll interaction of the editor is in progress. Default false.
    bool (*editorInteractionActive)() = nullptr;
    void (*refreshSelectionReadout)() = nullptr;             // default: nothing
    // Frequency range the view shows in the unpitched tool. Default 20..20000 Hz.
    void (*unpitchedViewRange)(float* low, float* high) = nullptr;
};
extern ZelViewHooks gZelViewHooks;

struct ZelPanelHooks {
    void (*updateSidePanels)() = nullptr;                    // default: nothing
    void (*setInstrumentsAddRowFlag)() = nullptr;            // default: nothing
    void (*deselectCurrentEffect)() = nullptr;               // default: nothing
    void (*highlightPanelItem)(uint64_t key) = nullptr;      // default: nothing
    // Starts dragging a row. Default: no drag.
    void (*beginPanelDrag)(int32_t x, int32_t y, uint64_t rowKey) = nullptr;
    // Opens a panel menu: kinds 1 panel, 2 several Zels, 3 one Zel, 4 a cut.
    void (*buildContextMenu)(int32_t kind, int32_t x, int32_t y, int32_t row,
                             int32_t cutIndex) = nullptr;    // default: nothing
    const char16_t* (*cutTagText)(int32_t bit) = nullptr;    // default "Tag <bit+1>"
    void (*emptyCatalogueHook)() = nullptr;                  // default: nothing
    // Panel drag or drag of an item from the menus in progress. Default false.
    bool (*itemDragActive)() = nullptr;
    // The status file's effect combos: write / read (false on failure).
    // Defaults: the block read last is kept as it is and written back (an
    // empty block, uint16 0, when there is none).
    bool (*writeCatalogueCombos)(FILE* file) = nullptr;
    bool (*readEffectsCatalogue)(RecordInput& input, int32_t dataVersion) = nullptr;
    void (*createDefaultPresets)() = nullptr;                // default: nothing
    void (*resetUndoCounter)() = nullptr;                    // default: nothing
};
extern ZelPanelHooks gZelPanelHooks;

struct ZelScriptingHooks {
    void (*insertScriptZelEntry)(int32_t row, int32_t cutIndex) = nullptr;   // default: nothing
    void (*removeScriptZelEntry)(int32_t row, int32_t cutIndex) = nullptr;   // default: nothing
    void (*forgetScriptZelSlot)(int32_t id) = nullptr;                       // default: nothing
    void (*invalidateScriptZelObjects)() = nullptr;                          // default: nothing
    // A running script holds this Zel or cut id in its edit set. Default false.
    bool (*isZelIdHeldByScript)(int32_t id) = nullptr;
    bool (*scriptRunning)() = nullptr;                                       // default false
    bool (*scriptEditOpen)() = nullptr;                                      // default false
    void (*endScriptEditSessions)(int32_t id) = nullptr;                     // default: nothing
    void (*dispatchUndoToScripts)() = nullptr;                               // default: nothing
    void (*refreshHarmonicEditor)() = nullptr;                               // default: nothing
    void (*validateSoundPaletteSelection)() = nullptr;                       // default: nothing
    // The status file's running scripts: write (an empty list by default) and
    // restart (input nullptr when the file has none). Default: the names are
    // read past (until an empty one) and nothing is started.
    void (*writeRunningScripts)(FILE* file) = nullptr;
    void (*restartSavedScripts)(RecordInput* input) = nullptr;
};
extern ZelScriptingHooks gZelScriptingHooks;

struct ZelSeparationHooks {
    // Removes the unfinished separation jobs of a row from the job file. Default: nothing.
    void (*cancelZelSeparation)(int32_t row) = nullptr;
};
extern ZelSeparationHooks gZelSeparationHooks;

void resetZelListHooks();
// Connects the rest of this area to the list of Zels: the store, group and
// analysis hooks that name Zels, undo points, note archiving, random layer
// colours and the metronome defaults. Main thread, start-up (tests: after
// resetDocumentHooks).
void installZelListHooks();
// The documents of a row: the Zel, then its cuts; count written.
int32_t zelRowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity);
// Tests: frees the list and every history, clears the list, undo and status globals.
void resetZelListState();

// ===========================================================================
// Document file
// ===========================================================================
// The .zel document file (saveDocumentFile, openDocumentFile) and the record
// families it is built of: point lists, effect lists, timbre types and
// note-body records, which the undo files, Instruments.dat and the timbre
// training files share. Writers produce the current layout (data version
// kDocumentVersion); readers accept every version from kOldestDocumentVersion
// on and check each count, length and index against its limit and against
// the bytes the file still holds before anything is allocated or stored.
// Main thread unless stated.

// Data versions: written, and the oldest read.
constexpr int32_t kDocumentVersion = 117;
constexpr int32_t kOldestDocumentVersion = 40;
// recordFormatFlags of documents and undo archives (0x2E4), and of the timbre
// training files (0x2A4: the same with a zero byte ahead of each harmonic number).
constexpr uint32_t kDocumentFormatFlags = 740;
constexpr uint32_t kTimbreFileFormatFlags = 676;
constexpr uint32_t kFormatCodedPitch = 0x01;        // pitch curves in the byte code
constexpr uint32_t kFormatNoFormantTrack = 0x02;    // formant track not stored (copy of pitch)
constexpr uint32_t kFormatNoFramePairs = 0x04;      // no two spare uint16 per stored frame
constexpr uint32_t kFormatCodedAmplitudes = 0x08;   // amplitudes in the byte code
constexpr uint32_t kFormatBytePhases = 0x10;        // versions below 57: one byte per phase
constexpr uint32_t kFormatNoAnalysisBlock = 0x20;   // no block of old analysis values
constexpr uint32_t kFormatNoHarmonicSpare = 0x40;   // no zero byte ahead of harmonic numbers
constexpr uint32_t kFormatNoSkSideFile = 0x80;      // document: no embedded "sk" side file
constexpr uint32_t kFormatByteSamples = 0x100;      // document: embedded side files in 8 bits
constexpr uint32_t kFormatPanningRuns = 0x200;      // pannings in the run code
// Marker word of a note-body record (0 = no body).
constexpr uint32_t kNoteBodyRecordMarker = 672;

// --- Effect instances ------------------------------------------------------
// The effect engine (editing area) creates, evaluates and edits them; the
// records are here because the document stores them.

// Instances of one list: the file counts them in one byte.
constexpr int32_t kMaxEffectInstances = 255;
// Points of one envelope: the file stores fewer than this.
constexpr uint32_t kMaxEnvelopePoints = 1440000;
// Parameters of one instance (types have 1 or 2; files may carry up to 3).
constexpr int32_t kMaxEffectParameters = 3;
// Effect type codes the document itself names.
constexpr uint16_t kEffectTypeHarmony = 0;
constexpr uint16_t kEffectTypeReverb = 8;
constexpr uint16_t kEffectTypeCombo = 240;

// What an effect is; compared as one 64-bit value.
struct EffectKey {
    uint16_t type;          // effect type code (kEffectType* and the effects catalogue)
    uint16_t soundIdHigh;   // bits 32..47 of a sound id (type 224), else 0
    int32_t id;             // catalogue entry id; the combo id for type 240
};
static_assert(std::is_trivially_copyable_v<EffectKey>);
static_assert(sizeof(EffectKey) == 8);

struct EnvelopePoint {
    float time;    // seconds from the instance start; 999999 = the open end
    float value;   // added to the parameter's value
};
static_assert(std::is_trivially_copyable_v<EnvelopePoint>);

// The course of one parameter over time; malloc'd with its arrays.
struct ParameterEnvelope {
    uint32_t pointCount;    // points in use, < kMaxEnvelopePoints
    uint32_t capacity;      // points allocated
    float level;            // 1.0 when new
    uint16_t* items;        // the envelope editor's item list, nullptr none
    uint16_t itemCount;     // entries at items
    EnvelopePoint* points;  // ascending time
};
static_assert(std::is_trivially_copyable_v<ParameterEnvelope>);

struct EffectParameter {
    float value;
    ParameterEnvelope* envelope;   // owned, nullptr = constant
};
static_assert(std::is_trivially_copyable_v<EffectParameter>);

// One effect on a note body, a layer, an audio group or a time region.
struct EffectInstance {
    EffectKey key;
    EffectParameter* parameters;        // parameterCount entries, owned
    EffectParameter* savedParameters;   // the same shape: the values as the user set them
    float start;                        // seconds; negative with a negative end = not placed
    float end;                          // seconds; not above 0 = the whole note
    uint16_t handlePosition1;           // editor handles, 1/512 semitone
    uint16_t handlePosition2;
    uint8_t parameterCount;             // entries of both arrays, 0..kMaxEffectParameters
};
static_assert(std::is_trivially_copyable_v<EffectInstance>);
static_assert(sizeof(EffectInstance) == 40, "the instance record keeps its 40 bytes");

// The layers one effect region acts on (the parallel list of a track's
// effectRegions, kept at effectRegionStore); no ids = every layer.
struct LayerIdList {
    uint16_t* ids;     // malloc'd, nullptr none
    uint16_t count;
};
static_assert(std::is_trivially_copyable_v<LayerIdList>);

// Parameters of an effect type: 2 for 0, 1, 8, 12, 14, 15, 17, 19, 20, 24
// and 27..31, else 1.
int32_t effectParameterCount(uint16_t type);
// The current code of an effect type of data versions below 102; 0xFFFF
// for a code that no longer exists.
uint16_t convertOldEffectType(uint16_t oldType);
// Grows a list (and its parallel list when given) to hold count + number
// instances; new entries are zeroed. False, nothing changed, beyond
// kMaxEffectInstances or when short of memory.
[[nodiscard]] bool growEffectInstanceList(EffectInstance** list, LayerIdList** parallel,
                                          uint16_t count, uint16_t* capacity, uint16_t number);
// Replaces the instance's parameters by two zeroed heap arrays of count.
[[nodiscard]] bool allocEffectParameters(EffectInstance* instance, int32_t count);
// Makes room for number more points (creating the envelope, level 1.0);
// false when short of memory or when the envelope would reach kMaxEnvelopePoints.
[[nodiscard]] bool reserveEnvelopePoints(ParameterEnvelope** envelope, uint32_t number);
// Frees the envelopes and parameter arrays of one instance.
void freeEffectInstance(EffectInstance* instance);
// Frees every instance, the list and the parallel list with its id arrays;
// count and capacity (either may be nullptr) become 0.
void freeEffectInstanceList(EffectInstance** list, LayerIdList** parallel, uint16_t* count,
                            uint16_t* capacity);

// --- Reading records -------------------------------------------------------

// A file being read as records. Every read is checked against the bytes the
// file still holds: a short file sets failed instead of reading zeros, and
// callers hold counts against bytesLeft before they allocate for them.
struct RecordInput {
    FILE* file = nullptr;
    uint64_t bytesLeft = 0;   // bytes not read yet
    bool failed = false;      // cut, or refused by a check; values read since are 0
    // Layer frames the bodies read through this input may still allocate;
    // a reader of a whole file sets it from the file's size.
    uint64_t cellBudget = UINT64_MAX;

    RecordInput(FILE* f, uint64_t bytes) : file(f), bytesLeft(bytes) {}
    // Marks the record malformed; false, for return statements.
    bool fail() {
        failed = true;
        bytesLeft = 0;
        return false;
    }
    // Whether bytes more can be read.
    bool has(uint64_t bytes) const { return !failed && bytes <= bytesLeft; }
    // Counts bytes about to be read; false (failed) when fewer are left.
    bool take(uint64_t bytes);
    uint8_t u8();
    uint16_t u16();
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    float f32();
    double f64();
    // False (failed) when fewer bytes are left; destination then untouched.
    bool read(void* destination, uint64_t bytes);
    bool skip(uint64_t bytes);
    // A wide text ended by 0x000D 0x000A into count units. False (failed)
    // when it needs more than count - 1 units or the file ends first.
    bool wideLine(char16_t* buffer, int32_t count);
    // A narrow text ended by a 0 byte into count bytes; false as wideLine.
    bool cString(char* buffer, int32_t count);
};
// Bytes of an open file (fstat), 0 when unknown.
uint64_t openFileLength(FILE* file);

// --- Record families -------------------------------------------------------
// Writers report nothing: the file layer records write failures, and the
// caller checks the close. Readers return false for a malformed or cut record
// (input.failed is then set); what they allocated stays with the record they
// fill and goes with it.

void writePointList(FILE* file, const ParameterEnvelope* envelope);
// Count 0 leaves *envelope alone; otherwise creates or grows it.
[[nodiscard]] bool readPointList(RecordInput& input, ParameterEnvelope** envelope,
                                 int32_t version);
// Effect-list kinds: the parallel layer lists and times are stored for regions only.
constexpr int32_t kEffectListBody = 0;
constexpr int32_t kEffectListRegions = 1;
constexpr int32_t kEffectListLayer = 2;
constexpr int32_t kEffectListGroup = 3;
void writeEffectList(FILE* file, const EffectInstance* list, const LayerIdList* parallel,
                     uint16_t count, int32_t kind);
// Appends the record's instances to the list (parallel may be nullptr for
// every kind; region layer lists then are refused). On false the list holds
// what it held before.
[[nodiscard]] bool readEffectList(RecordInput& input, EffectInstance** list,
                                  LayerIdList** parallel, uint16_t* count, uint16_t* capacity,
                                  int32_t kind, int32_t version);
void writeTimbreType(FILE* file, const NoteBody* body);
// Data version 101 on: the one stored type. Older: the eight candidates.
[[nodiscard]] bool readTimbreCandidates(RecordInput& input, NoteBody* body, int32_t version);
// count values, raw or (kFormatCodedPitch) in the pitch-curve byte code.
void writePitchCurve(FILE* file, const float* values, int32_t count, uint32_t formatFlags);
// With singleValue every value lands in values[0] (values needs one entry).
[[nodiscard]] bool readPitchCurve(RecordInput& input, float* values, int32_t count,
                                  uint32_t formatFlags, bool singleValue);
// One note-body record; a null body is the empty form (marker 0).
void writeNoteRecord(FILE* file, const NoteBody* body, uint32_t formatFlags, bool withBodyId);
// Reads into a zeroed body. The empty form sets firstFrame to -1 (the caller
// deletes the body). Below data version 108 the caller sets framePeriod.
[[nodiscard]] bool readNoteRecord(RecordInput& input, NoteBody* body, int32_t version,
                                  uint32_t formatFlags, bool withBodyId);

// --- The document file -----------------------------------------------------

// Values of other areas that the trailer stores (analysis: input wave and
// start value; view: pitch axis, scroll and zoom).
struct ProgramValuesRecord {
    bool inputFormatPresent;           // gInputWaveFormat set
    WaveFormatRecord inputWaveFormat;
    uint32_t inputWaveState[6];
    float pitchAxisValue;              // Hz, 0 until a document sets it
    float viewScrollX;                 // pixels (stored truncated)
    int32_t viewScrollY;
    float viewZoom;                    // x32 = pixels per second
    float analysisStartValue;          // 100 at start
};
static_assert(std::is_trivially_copyable_v<ProgramValuesRecord>);

// The opaque data block record of the format (no current block uses it).
struct DataBlockRecord {
    uint8_t* data;       // malloc'd, nullptr when size is 0
    int32_t size;        // bytes
    int32_t pair[2];
    int32_t quad[4];
};
static_assert(std::is_trivially_copyable_v<DataBlockRecord>);

// Trailer values owned here: the persisted flag (0 or 1) and values. Main thread.
extern uint32_t gPersistedFlag;
extern uint32_t gPersistedValues[4];

// Writes tracks to path in the document format: track >= 0 saves that track
// and its loaded cuts, -1 every slot in use (the undo form: one track, a
// negative one meaning gCurrentTrack). The file goes to "<path>.tmp", is
// synced and replaces path atomically (the undo form and a target that does
// not exist yet are written the same way); on any failure path is left as
// it was and the result is false. quiet: no cursor, progress, message 10483
// or updates after the save. undoForm: no catalogue block, zero scales,
// stored digests, no note bodies, no lock (the caller holds it). Outside the
// undo form it holds gTrackDataMutex for the whole write. Main thread.
[[nodiscard]] bool saveDocumentFile(const char16_t* path, int32_t zelRow, bool quiet,
                                    bool backupMagic, bool undoForm, int32_t track,
                                    bool keepZelPath);
// Reads a document file, versions kOldestDocumentVersion..kDocumentVersion:
// headerRow >= 0 reads the track headers into that row of the list of Zels;
// addAsNew loads every track into free slots; slot >= 0 loads the one track
// into that slot (merge: appends to it); slot -1 otherwise resets the store
// and loads the tracks into slots 0, 1, ...; undoForm restores an undo
// snapshot into slot (default gCurrentTrack). Returns the first track's slot,
// 0 for a header-only read, -1 after a failure (with message 10484 or the
// case's own); a failed read releases the slots it set up. Offers a
// "<path>.zel_backup" copy first (not in the undo form). Main thread.
int32_t openDocumentFile(const char16_t* path, int32_t zelRow, bool backupExpected,
                         bool keepWorkFiles, bool undoForm, bool addAsNew, int32_t headerRow,
                         int32_t slot, bool keepBodyIds, bool merge, bool showProgress,
                         bool skipGroupRebuild);

// The format's records.
int32_t writeFileByte(FILE* file, int32_t value);   // the low 8 bits; returns 0
// 0..255; EOF at the end, buffered or not.
int32_t readFileByte(FILE* file);
void writeDocumentNote(FILE* file, const NoteRecord& note, bool undoForm, uint32_t formatFlags);
// Reads into a cleared record. False for a malformed record (a check text
// that is not empty shows its own message first; the caller reports 10484).
[[nodiscard]] bool readDocumentNote(RecordInput& input, NoteRecord& note, int32_t version,
                                    bool undoForm, uint32_t formatFlags, int32_t track,
                                    bool keepBodyIds);
void writeLayerRecord(FILE* file, const LayerEntry& layer);
// Reads into a cleared entry, which gets id 0xFFFF; the file's id (0xFFFF
// below version 75) goes to idOut. Levels and band gains are clamped.
[[nodiscard]] bool readLayerRecord(RecordInput& input, LayerEntry& layer, int32_t version,
                                   uint16_t* idOut);
// The track's audio groups and the closing uint32 0.
void writeAudioGroups(FILE* file, int32_t track);
// noteBase -1 replaces the track's list; otherwise appends, note members
// moved by noteBase.
[[nodiscard]] bool readAudioGroups(RecordInput& input, int32_t track, int32_t noteBase,
                                   int32_t version, bool undoForm);
void writeSpanRecord(FILE* file, const NotationSpanRecord& span);
void readSpanRecord(RecordInput& input, NotationSpanRecord& span);        // version 51 on
void readSpanRecordQuad(RecordInput& input, NotationSpanRecord& span);    // 43..50
void readSpanRecordShort(RecordInput& input, NotationSpanRecord& span);   // below 43
void writeDataBlockRecord(FILE* file, const DataBlockRecord& record);
[[nodiscard]] bool readDataBlockRecord(RecordInput& input, DataBlockRecord& record);
// trackFlags := 0xC0 plus the 0x20 and 0x04 it had (a track below gTrackCount).
void normaliseLoadedTrackFlags(int32_t track);
// Seconds per frame of a body read from a file older than version 108.
float noteBodyFramePeriod(const NoteRecord& note, const NoteBody& body, int32_t track);
// Tests: the hooks below, the trailer values and the kept program values to
// their start values.
void resetDocumentFileState();

// Seams of the document file to later areas; nullptr = the default beside each.
struct DocumentFileHooks {
    // Free bytes of the file system of a folder (nullptr = the shared data
    // folder); false when unknown. Default: freeDiskBytes.
    bool (*freeDiskBytes)(const char16_t* folder, uint64_t* bytes) = nullptr;
    // Effects, scales and the effects catalogue. The catalogue defaults keep
    // the block a file brought with the first slot it was read into and write
    // it back when that slot is saved on its own.
    void (*detectDocumentScales)(int32_t track, uint32_t* opening, uint32_t* closing) = nullptr;
    uint64_t (*trackContentDigest)(int32_t slot) = nullptr;                         // 0
    void (*effectHandlePositions)(float* first, float* second) = nullptr;   // 17.72, 24.92
    void (*writeCatalogueBlock)(FILE* file, int32_t track) = nullptr;
    bool (*readCatalogueBlock)(RecordInput& input, int32_t version) = nullptr;
    void (*remapCatalogueIds)(int32_t slot) = nullptr;                              // nothing
    // Audio engine. Defaults: nothing, the store reset, nothing.
    void (*dropUnkeptZelples)(int32_t track) = nullptr;
    void (*stopAndResetAll)(bool keepWorkFiles) = nullptr;
    void (*resetRecordedLength)() = nullptr;
    void (*afterDocumentChange)() = nullptr;
    // Shell. newDocumentSlot default: a slot added at the end becomes the
    // current track (-1 when none can be added). resetDocuments default:
    // releases one slot's notes (slot >= 0) or every slot, current track 0.
    int32_t (*newDocumentSlot)() = nullptr;
    void (*resetDocuments)(bool keepWorkFiles, bool keepNoteArrays, bool stopScripts,
                           int32_t slot) = nullptr;
    void (*setDocumentPath)(const char16_t* path) = nullptr;          // nothing
    void (*setDocumentTitle)(const char16_t* path) = nullptr;         // nothing
    void (*addRecentFile)(const char16_t* path) = nullptr;            // nothing
    void (*setZelPathUnlessTaken)(const char16_t* path, int32_t row) = nullptr;   // nothing
    // Analysis. setDefaultStems default: "Vocals", "Bass", "Other", "Drums".
    void (*setDefaultStems)(int32_t track) = nullptr;
    void (*rebuildGroupedUnpitchedNotes)(int32_t track) = nullptr;    // nothing
    // The trailer's values of other areas. Defaults keep them here.
    void (*gatherProgramValues)(ProgramValuesRecord* out) = nullptr;
    void (*restoreProgramValues)(const ProgramValuesRecord& values) = nullptr;
    // View and panels. Defaults: nothing.
    void (*clearEditFlag)() = nullptr;
    void (*deselectCurrentEffect)() = nullptr;
    void (*updateSidePanels)() = nullptr;
    void (*setInstrumentsAddRowFlag)(bool value) = nullptr;
};
extern DocumentFileHooks gDocumentFileHooks;

// ===========================================================================
// Post-processing and clean-up of newly analysed notes
// ===========================================================================
// Measures of a note that fall back to its own fields without a body, the
// quiet-tail trim, and the passes that run over the notes an analysis (or
// MIDI input) has just added: splits at pitch changes and onsets (or at
// supplied start times), tail, harmonic and layer trims, the formant start;
// also the join of two bodies, the masking measures and the marks of a run's
// start (note_post_processing.cpp, note_cleanup.cpp). "Newly analysed" means
// body flag kBodyFlagNew set and kBodyFlagInstrument clear. A negative track
// is the current one; an invalid track does nothing.

// Note start times (seconds, ascending) the next post-processing splits new
// notes at instead of at pitch changes; nullptr none. Set by importers and
// the separation set-up (they own the array); read under lockTrackData.
extern float* gNoteStartTimes;
extern int32_t gNoteStartTimeCount;
// Analysis set-up bytes read by splitNotesAtChanges: the pitch-change split
// runs when gSplitPassOverride is set or both mode flags are clear. The
// analysis writes them (flag 1: modes -256 and -252, flag 2: mode -250).
extern uint8_t gSplitPassOverride;
extern uint8_t gAnalysisModeFlag1;
extern uint8_t gAnalysisModeFlag2;
// An onset split needs a rise above this (dB).
constexpr float kOnsetThresholdDb = 7.0f;

// The analysis side of these passes; nullptr = the default beside each.
struct NoteCleanupHooks {
    // Smoothing window in frames of a pitched line at a frequency under the
    // analysis mode in force. Default: the plain-mode rule (0.05 s above
    // 1 kHz, else 20 periods limited to 0.06..0.1 s), at least 1.
    int32_t (*analysisWindowFrames)(float frequency, int32_t track) = nullptr;
    // First note the running input or analysis added, -1 none. Default -1.
    int32_t (*firstNewNote)() = nullptr;
};
extern NoteCleanupHooks gNoteCleanupHooks;
// The hook's answer, or its default.
int32_t cleanupWindowFrames(float frequency, int32_t track);

// --- Measures (note_post_processing.cpp) -------------------------------------

// Attack peak of the body over [first, end) (negative: the body's own); 255
// without a body.
float noteAttackPeak(const NoteRecord& note, int32_t first, int32_t end, const uint8_t* harmonicMask);
// Mean frequency of the body (Hz); the note's frequency without a body.
float noteFrequencyOverRange(const NoteRecord& note, int32_t frameStep, int32_t first, int32_t end,
                             bool useFormant, int32_t track);
// Mean panning of the body; 0 without a body.
int32_t noteMeanPanningOverRange(const NoteRecord& note, int32_t first, int32_t end);
// 10^(dB / 20), from a table for the multiples of 5 from -40 to +20 dB.
float dbStepFactor(int32_t db);
// -193 for a <= 0, else 20 log10(a / 32767).
float amplitudeToDb(float amplitude);
// Cuts the end of a note (of the current track) where its level has fallen
// more than 5 dB below the level near its start. Caller holds lockTrackData.
void trimQuietTail(NoteRecord& note);
// The trim for every note of the current track without a body or with a
// pitched one; takes lockTrackData and gRenderCacheMutex.
void trimQuietTailsOfTrack();
// The passes over the notes from first on after new notes arrived: bars
// extended, splits, tail trims, formant start, pitch fields. Takes
// lockTrackData, then gRenderCacheMutex. False for an invalid track.
bool postProcessNotes(uint32_t first, int32_t track);
// An index list to sort in place.
struct IndexListRecord {
    uint32_t* values;
    int32_t count;
};
// Ascending iterative quicksort; false when its stacks would overflow.
bool sortIndexList(IndexListRecord list);
// The note the incremental redraw starts from: set when an analysis merge
// extends a note; -1 none. Any thread.
void noteAdvanceMark(int32_t note);
int32_t advanceNoteMark();

// --- Splitting and clean-up (note_cleanup.cpp) ------------------------------

// Splits the newly analysed notes from first on at pitch changes and at
// amplitude onsets, then sorts the track. Takes lockTrackData and
// gRenderCacheMutex (recursive: callers may hold them).
void splitNotesAtChanges(int32_t first, int32_t track);
// Splits new notes at gNoteStartTimes (nothing without a list).
void splitNotesAtOnsets(int32_t track);
// Drops silent trailing harmonics, frames and layers of new notes. Caller
// holds the locks.
void trimNoteTails(int32_t first, int32_t track);
// The formant track of every new body starts as its pitch track.
void copyPitchToFormant(int32_t first, int32_t track);
// Splits a note in two at a time of its start/end timeline (no undo point):
// the note keeps the first piece, the second follows it in the list. False,
// nothing changed, when a piece would be shorter than a frame or the copy
// fails. Caller holds lockTrackData.
bool splitNoteAtTime(uint32_t note, float time, int32_t track);
// Joins two bodies: the earlier (by firstFrame) is extended to the other's
// end with its frames (overlap up to half a read block replaced); the other
// is emptied in every case. False, nothing changed, when the resize fails.
[[nodiscard]] bool mergeNoteBodies(NoteBody* body, NoteBody* other);
// Largest total frame amplitude of the body, or (groupId != 0) of the bodies
// of that audio group's notes.
float peakAmplitude(const NoteBody* body, int32_t groupId, int32_t track);
// Length of the longest run of non-null pointers.
int32_t longestNonEmptyRun(void* const* pointers, int32_t count);
// Sum of layer `layer`'s amplitudes of every harmonic over frames [first, end)
// taken every step frames; 0 for a null body or step 0.
float layerAmplitudeSum(const NoteBody* body, int32_t first, int32_t end, int32_t step, int32_t layer);
// How far louder neighbours mask the note, 0..1.
float neighbourMaskingLevel(int32_t track, uint32_t note);
void markMaskedNotes(int32_t track, float time);
void removeMaskedNotes(int32_t track);
// With reset remembers the current track's note and frame counts (true);
// otherwise true once forced or 2 s of frames have come since.
bool markAnalysisStart(bool forced, bool reset);
// Note count remembered by the last markAnalysisStart.
int32_t analysisStartNoteCount();
