// The effects of a note: gathering the document's effect regions and the
// note's audio groups that act on it, running a list of instances over the
// note's body in the order of passes that rendering needs, and the tests of
// a note's effects the rebuild and the view ask (pitch curve, quantize,
// pitch or formant). Also what rendering and drawing read of a note's
// effects: the voices that voice-adding effects add, the pitch and level
// after effects, the amplitudes with effects, lasting changes.
// Owns no globals. Runs on the main, display and render threads at once, one
// body per call; it reads the document's effect lists, which the main thread
// changes only under lockTrackData, and writes only the body it is given (a
// stale group id is cleared on the main thread holding the lock alone).
// Uses: document; effect_engine.h, effect_types.h, effect_catalogue.h, scales.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "document/effect_instances.h"
#include "document/note_body.h"

struct NoteRecord;
struct SoundSource;

// ===========================================================================
// Gathering and applying (note_effects.cpp)
// ===========================================================================

// Shallow copies (sharing parameters and envelopes with the document) of the
// effect regions that reach the note's span and layer (time warps and other
// effects as asked), then of the effects of its audio group and the groups
// around it, each timed to its group's span. A region with unset times
// reaches every note. *out is a new array the caller frees with std::free
// (nullptr when the count is 0); 0 for an invalid document.
int32_t collectRegionEffectsForNote(const NoteBody* body, const NoteRecord& note, int32_t track,
                                    EffectInstance** out, bool timeWarps, bool others);

// How applyNoteEffectList runs.
struct NoteEffectPass {
    bool rephase = false;          // realign the phases against a copy of the body when pitch moved
    int32_t renderMode = 0;        // 0 main thread, 1 display thread, 9 render threads
    bool pitchOnly = false;        // only effects on the pitch curve
    bool amplitudeOnly = false;    // only effects that change amplitudes
    bool timeOnly = false;         // only frame-warping time effects
    int32_t firstFrame = -1;       // negative: 0
    int32_t endFrame = -1;         // negative: the body's frame count
    int32_t frameStep = 1;
    bool keepFormant = false;      // hand the formant track before the effects to instrument sounds
    bool* rephased = nullptr;      // set when the phases were realigned
    // Instrument and sample sounds the note plays (none yet).
    const SoundSource* sources = nullptr;
    int32_t sourceCount = 0;
    uint8_t* ownCounts = nullptr;
    // The voice of a voice-adding effect being rendered.
    const EffectKey* voiceKey = nullptr;
    float voiceLevel = 1.0f;
    uint8_t voiceIndex = 0;
};

// Runs the instances over the body: pass A (every effect but the harmonic-
// profile ones, then the automatic scale snapping), then with an instrument
// the instrument sounds and pass B, with the profile sub-pass in the pass
// that shapes the final sound. The list is only read; instances not yet
// placed act over the whole note. track: the note's document.
void applyNoteEffectList(NoteBody* body, const NoteRecord& note, int32_t track,
                         const EffectInstance* instances, int32_t count,
                         const NoteEffectPass& pass);

// The note's regions, groups and own list hold an active instance acting on
// the pitch curve (or the document snaps its notes to the scale); false for
// a missing or unpitched body.
bool hasActivePitchCurveEffect(const NoteBody* body, const NoteRecord& note, bool withTimeWarps,
                               int32_t track);
bool noteHasQuantizePitch(const NoteBody* body, const NoteRecord& note, int32_t track);
bool noteHasPitchOrFormantEffect(const NoteBody* body, const NoteRecord& note, int32_t track);
bool effectListContainsType(const EffectInstance* instances, int32_t count, uint16_t type);
// Replaces each harmonic's amplitude array by the given one (nullptr
// entries keep theirs); the caller keeps ownership and puts the body's own
// arrays back before anything else uses the body.
void setHarmonicAmplitudeArrays(NoteBody* body, uint16_t* const* arrays);

// ===========================================================================
// Seen from rendering and drawing (effect_readouts.cpp)
// ===========================================================================

// Voice-effect slots of one note.
constexpr int32_t kMaxVoiceEffects = 8;
constexpr int32_t kMaxVoicesPerEffect = 9;

// One voice-adding effect of a note.
struct VoiceEffectSlot {
    EffectInstance* instance;    // the instance (or the slot's own copy)
    uint8_t ownsParameters;      // 1: built from a combo member, its parameters belong to the slot
    uint8_t ownsInstance;        // 1: the record belongs to the slot
    uint16_t voiceCount;         // voices the effect adds, 0..kMaxVoicesPerEffect
    float voiceValues[kMaxVoicesPerEffect];   // level fraction (Reverb, Delay) or semitones (Chord)
};
static_assert(std::is_trivially_copyable_v<VoiceEffectSlot>);

// Takes the instance into a slot when its type is one of types[4] and it is
// active (or came from a combo and adds voices); walks a combo's members.
// True when the instance itself was taken.
bool collectVoiceEffects(const NoteBody* body, const NoteRecord* note, const EffectInstance& instance,
                         const uint16_t* types, VoiceEffectSlot* slots, int32_t* slotCount,
                         bool fromCombo, bool copy, int32_t track);
// The voice-adding effects of the note's regions and own list in slots;
// the total voice count (0 for an invalid document).
int32_t collectNoteEffectsOfTypes(const NoteBody* body, const NoteRecord& note,
                                  const uint16_t* types, VoiceEffectSlot* slots, int32_t* slotCount,
                                  int32_t track);
void freeCollectedNoteEffects(VoiceEffectSlot* slots, int32_t* slotCount);

// The note's MIDI pitch 0..127 with its pitch effects (shifts, and the snap
// of the first pitch correction, at full strength in a document that snaps
// its notes to the scale).
int32_t notePitchAfterEffects(const NoteRecord& note, int32_t track);
// Adds a Shift Pitch's semitones to shift; sets snap for a pitch correction
// and returns its strength (0..1); looks into combos. 0 otherwise.
float pitchEffectContribution(const EffectInstance& instance, bool* snap, const NoteRecord& note,
                              float* shift, int32_t track);
// Level offset of one effect with the given values (dB); -99999 when it
// silences the note.
float effectLevelOffset(const NoteRecord* note, EffectKey key, const float* values);
// Sum of the level offsets of the note's effects, -128..127 (-128 silenced).
int32_t noteLevelOffsetFromEffects(const NoteBody* body, const NoteRecord& note, int32_t track);
// Whether an own effect changes the note lastingly (time warps aside) or its
// pitch and formant tracks differ.
bool noteHasLastingChanges(const NoteBody* body, const NoteRecord& note, int32_t track);

// A private copy of a note body with its amplitude effects applied, for
// drawing and read-outs. The caller keeps one per thread and reuses it: its
// buffers only grow. The shared body is never written.
class EffectAmplitudeView {
public:
    EffectAmplitudeView() = default;
    ~EffectAmplitudeView();
    EffectAmplitudeView(const EffectAmplitudeView&) = delete;
    EffectAmplitudeView& operator=(const EffectAmplitudeView&) = delete;

    // Copies the body into the view; false when short of memory.
    bool take(const NoteBody& body);
    NoteBody& body() { return mBody; }

private:
    template <typename T>
    bool reserve(T** buffer, size_t* capacity, size_t count);

    NoteBody mBody{};
    HarmonicArrays mHarmonics[kMaxHarmonics]{};
    uint16_t* mAmplitudes = nullptr;
    uint32_t* mPhases = nullptr;
    float* mFrequencies = nullptr;
    int16_t* mPannings = nullptr;
    float* mTracks = nullptr;   // pitch, formant, durations
    size_t mAmplitudeCapacity = 0;
    size_t mPhaseCapacity = 0;
    size_t mFrequencyCapacity = 0;
    size_t mPanningCapacity = 0;
    size_t mTrackCapacity = 0;
};
// The note's body with its amplitude effects (region and own) applied, in
// the view; nullptr when the note has no body or no active effect changes
// amplitudes.
const NoteBody* noteAmplitudesWithEffects(const NoteRecord& note, int32_t frameStep,
                                          int32_t track, EffectAmplitudeView* view);
