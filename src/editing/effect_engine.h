// The effect engine over one note body: the dispatcher that routes an effect
// instance to its kernel (expanding combos into their members, recursively),
// the kernels over harmonic data and pitch curves, the 256 work buffers of
// the harmonic-profile kernels, and the walk over a note's audio groups.
// Owns the work buffers (their in-use bytes guarded by gEffectBufferMutex).
// The dispatcher and kernels run concurrently on the render threads, the
// display thread and the main thread, each on a body of its own; they read
// effect lists and the catalogue, which only the main thread changes (under
// lockTrackData), and never write a document.
// Uses: document, analysis; effect_catalogue.h, effect_types.h, scales.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct AudioGroup;
struct CatalogueEntry;
struct NoteBody;
struct TrackRecord;

// ===========================================================================
// Dispatcher
// ===========================================================================

// Combo members dispatched along one chain at most: a member dispatched at
// depth 8 or more does nothing.
constexpr int32_t kComboDepthLimit = 7;

// What the kernels report back; each byte is only ever set to 1.
struct EffectResultFlags {
    uint8_t changed = 0;     // frequencies or frames changed: realign the phases
    uint8_t loudness = 0;    // recompute the loudness (inharmonicity) when realigning
    uint8_t wholeNote = 0;   // realign the whole note, not only the frame range
    uint8_t scaleDone = 0;   // a Pitch To Scale effect snapped the note
};

// How one instance is dispatched.
struct EffectDispatch {
    float noteStart = 0.0f;         // the note's own start, seconds (before time effects)
    int32_t track = -1;             // the note's document: a valid slot
    // Filters, used only when combos are expanded.
    bool pitchOnly = false;
    bool amplitudeOnly = false;
    bool timeOnly = false;
    // Passes: the profile sub-pass, the second outer pass (after an instrument
    // replaced the harmonics), and whether the note renders an instrument.
    bool profilePass = false;
    bool afterInstrumentPass = false;
    bool instrumentPresent = false;
    // Work buffer halves of the profile sub-pass (nullptr outside it).
    float* workProfile = nullptr;
    float* workBefore = nullptr;
    EffectResultFlags* flags = nullptr;   // required
    // The voice of a voice-adding effect being rendered (nullptr: none).
    const EffectKey* voiceKey = nullptr;
    float voiceLevel = 1.0f;        // its level fraction
    uint8_t voiceIndex = 0;
    // Render mode: 0 main thread, 1 display thread, 9 render threads; 0 and
    // 8 move the harmonics with the fundamental.
    int32_t pitchMode = 0;
    // Body frames [firstFrame, endFrame) by frameStep (1 = every frame).
    int32_t firstFrame = 0;
    int32_t endFrame = 0;
    int32_t frameStep = 1;
    // The catalogue entry of the instance when it is a combo the caller has
    // looked up already (the pass looks each combo up once); nullptr: look up.
    const CatalogueEntry* comboEntry = nullptr;
};

// Applies one instance to the body as its type asks, within the gates of
// the pass: a kernel that does not belong to the pass, an inactive instance
// or missing data change nothing. Combos (type 240) expand into temporary
// instances of their catalogue members. depth: 0 for the caller.
void applyEffectToNote(NoteBody* body, const EffectInstance& instance,
                       const EffectDispatch& dispatch, int32_t depth);

// Builds member `member` of a combo into out (zeroed here, heap parameters;
// the caller frees it with freeEffectInstance): values from the member's
// slider positions blended at amount (negative: derived from the combo's
// first value), and unless skipEnvelopes one merged envelope of the member's
// and the combo's curves. track: the note's document (its end and frame
// period shape the merge).
void instantiateComboMember(EffectInstance* out, const EffectInstance& combo,
                            const CatalogueEntry& entry, int32_t member, float amount,
                            bool skipEnvelopes, int32_t track);
// The envelope offset of each parameter at time (ascending over calls: the
// cursors only move forward); point times are scaled by scales[p] from
// spanStart. Returns the type's parameter count.
int32_t readComboEnvelopes(float time, uint16_t type, const ParameterEnvelope* const* envelopes,
                           const float* scales, uint32_t* cursors, float spanStart, float spanEnd,
                           float* out);

// ===========================================================================
// Work buffers of the harmonic-profile kernels
// ===========================================================================

constexpr int32_t kMaxEffectWorkBuffers = 256;
// The exponents of the loudness domain the profiles work in.
constexpr double kProfileCompression = 0.6020599913;
constexpr double kProfileExpansion = 1.6609640475208238;

// Takes a free slot and sizes it for the body (frames x harmonics floats per
// half): the first half, the second half through before. nullptr when every
// slot is taken or memory is short. Any thread.
float* acquireEffectWorkBuffer(const NoteBody* body, float** before);
// Writes the profile back into the body's amplitudes and frees the slot.
void commitEffectWorkBuffer(NoteBody* body, float* buffer);
// Gives the slot back without writing anything.
void releaseEffectWorkBuffer(float* buffer);
// Tests: frees every buffer; no slot may be taken.
void resetEffectWorkBuffers();

// ===========================================================================
// Audio groups
// ===========================================================================

// Counts (out nullptr or copy false) or appends shallow copies of the
// instances of a group (start, or the one with groupId) and its enclosing
// groups to out, each copy timed to its own group's span (the groups are not
// written). A parent id naming no group ends the walk; on the main thread
// holding lockTrackData it is also cleared.
void collectGroupEffects(TrackRecord& track, int32_t groupId, EffectInstance* out,
                         int32_t* count, bool copy, const AudioGroup* start);

// ===========================================================================
// Pitch and level curves
// ===========================================================================

enum class PitchCurve { Vibrato, Slide };

// Vibrato (a sine of depth semitones around a centre lowered by depth/3.75)
// or Slide Pitch (rate semitones per second) over frames [first, end) by
// step; quiet passages shake less. The end of the frames processed.
int32_t modulatePitchCurve(NoteBody* body, float noteStart, const EffectInstance& instance,
                           PitchCurve curve, int32_t renderMode, int32_t first, int32_t end,
                           int32_t step, int32_t track);
double vibratoCurve(double time, double noteLength, double frequency, double depth, double rate);
double slideCurve(double time, double noteLength, double frequency, double rate);
// Quantize Pitch, Flatten Pitch, Pitch To Scale and the internal scale snap:
// true when a frequency was written.
bool applyPitchCorrection(NoteBody* body, float noteStart, int32_t track,
                          const EffectInstance& instance, int32_t renderMode, int32_t first,
                          int32_t end, int32_t step);
void expandPitch(NoteBody* body, float noteStart, const EffectInstance& instance,
                 int32_t renderMode, int32_t first, int32_t end, int32_t track);
void invertPitch(NoteBody* body, float noteStart, const EffectInstance& instance,
                 int32_t renderMode, int32_t first, int32_t end, int32_t track);
// Level of the editing tools: every amplitude at the frames scaled by the dB value.
void applyLevelCurve(NoteBody* body, float noteStart, const EffectInstance& instance,
                     int32_t first, int32_t end, int32_t step, int32_t track);
// A temporary instance of type 1, 3 or 0xF000 (first value amount x factor,
// the envelope source's points scaled by factor, the span source's times)
// applied to the body; true when the pitch changed.
bool applyTemporaryPitchEffect(uint16_t type, NoteBody* body, float noteStart, int32_t track,
                               float amount, const ParameterEnvelope* envelopeSource, float factor,
                               const EffectInstance* spanSource, int32_t renderMode, int32_t first,
                               int32_t end);
// Cut-off of Low Pass and High Pass at a setting 0..100 (0 gives 0).
float filterCutoffHz(uint16_t type, float value);
