// Note bodies: the analysis data of one note part over its frames (pitch and
// formant tracks, harmonics with their layers of amplitudes, phases,
// frequencies and pannings), the values measured from a body, and the layouts
// remembered before a script's first change of a body.
// Owns the body ids (gNextNoteBodyId), the pitch-shift reference body and the
// remembered layouts. Callers that change a body of a document hold
// lockTrackData; a body not attached to a note belongs to the thread that made it.
// Uses: utils; layers.h, time_base.h, track_store.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

struct EffectInstance;   // an effect on a note, layer or region (effect_instances.h)
struct NoteRecord;

// ===========================================================================
// Limits
// ===========================================================================

// Harmonics of a note body (numbers 1..48).
constexpr int32_t kMaxHarmonics = 48;
// Layers of one harmonic; 255 is the failure value of addHarmonicLayer.
constexpr int32_t kMaxLayersPerHarmonic = 254;
// Timbre candidates per body.
constexpr int32_t kLayerTypeSlotCount = 8;

// ===========================================================================
// Records
// ===========================================================================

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
    // The flags, read atomically: the playback thread clears the edited mark
    // in them while other threads read them.
    uint16_t flagsNow() const;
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

    // Phases continued from a preceding body or made to follow a reference
    // copy over frames [first, end) (-1: the body's own bounds); with
    // recomputeInharmonicity the inharmonicity is estimated again first
    // (note_phases.cpp). Caller holds what owns the body.
    void alignPhases(bool recomputeInharmonicity, const NoteBody* reference,
                     const NoteBody* preceding, int32_t track, int32_t first, int32_t end);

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

// The edited mark crosses threads: edits set it and the playback thread takes
// it when it rebuilds the body's voices, without a lock in common. Every
// access to it goes through these, so neither side loses the other's change.
inline void markBodyEdited(NoteBody* body) {
    std::atomic_ref<uint16_t>(body->flags).fetch_or(kBodyFlagEdited, std::memory_order_release);
}
inline bool bodyEdited(const NoteBody& body) {
    return (std::atomic_ref<uint16_t>(const_cast<uint16_t&>(body.flags)).load(std::memory_order_acquire) &
            kBodyFlagEdited) != 0;
}
// Clears the mark; true when it was set. Writes the flags only then.
inline bool takeBodyEdited(NoteBody* body) {
    std::atomic_ref<uint16_t> flags(body->flags);
    if ((flags.load(std::memory_order_acquire) & kBodyFlagEdited) == 0) {
        return false;
    }
    return (flags.fetch_and(static_cast<uint16_t>(~kBodyFlagEdited), std::memory_order_acq_rel) &
            kBodyFlagEdited) != 0;
}

// ===========================================================================
// Globals
// ===========================================================================

// Next body id; saved with undo snapshots.
extern std::atomic<int32_t> gNextNoteBodyId;
// Reference body of pitch shifting, nullptr when none.
extern NoteBody* gPitchShiftReferenceBody;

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
// Layouts remembered for script edits
// ===========================================================================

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
