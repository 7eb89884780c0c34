// Note rebuild after an edit: a note's sounding body made again from its
// analysed body through the effects acting on it, and the frame durations of
// a body.
// Owns gOutputSampleRate (the audio area writes it) and the effect engine's
// hooks (gNoteEffectHooks). Callers hold lockTrackData.
// Uses: utils; bars.h, effect_instances.h, note_body.h, track_locks.h, track_store.h.
#pragma once

#include <atomic>
#include <cstdint>

struct EffectInstance;
struct NoteBody;
struct NoteRecord;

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
// Rebuilds the body's harmonics along its pitch curve: at every frame whose
// pitch lies more than kPitchMovedHz from the fundamental its harmonics sit
// on (read against the reference it was copied from; a pitch effect of a
// render pass writes the curve alone) the harmonics move by pitch / that
// fundamental, and the phases then follow the reference's plus the frequency
// moved since (NoteBody::alignPhases). The formant track stays as it is.
void resynthesiseAlongPitch(NoteBody* body, const NoteBody* reference, int32_t track);
// A voice of a voice-adding effect rebuilt in kRebuildNoSynthesis mode is its
// note's sounding body (the same rebuild without a voice) moved in time by
// voiceStartShift seconds: true while the effect engine adds no effects for
// voices and no structural effect retimes a body.
bool voicesAreShiftedCopies();
float voiceStartShift(const NoteBody* analysed, const NoteRecord* note, int32_t track,
                      const EffectInstance* voiceEffect, uint8_t voiceIndex);
// Frame durations of a body: all set to its frame period (created when
// missing; false when that fails) / freed when all equal it.
[[nodiscard]] bool resetBodyFrameDurations(NoteBody* body);
void dropUniformBodyFrameDurations(NoteBody* body);

// The effect engine under the note rebuild (editing area). Defaults: no plan,
// no effects, nothing changes; the defaults beside the others.
struct NoteEffectHooks {
    // The harmonic plan of the effects acting on a note (its body before the
    // effects, the rebuild's mode); its count, 0 none.
    int32_t (*collectHarmonicEffects)(const NoteBody* body, const NoteRecord* note, int32_t track,
                                      int32_t mode, void** plan) = nullptr;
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
    // The effects over frames [first, end) of the body; plan: the harmonic
    // plan of collectHarmonicEffects, nullptr none.
    void (*applyNoteEffects)(NoteBody* body, const NoteRecord* note, int32_t track, bool region,
                             int32_t first, int32_t end, int32_t mode, void* plan) = nullptr;
    // Adds to the body an effect of type 15, 6 or 0xF000 derived from a
    // voice-adding effect, a value and a voice index. Default: nothing.
    void (*addVoiceEffect)(NoteBody* body, uint16_t type, const EffectInstance* voiceEffect,
                           float value, uint8_t voiceIndex) = nullptr;
    // The effect's first parameter at the note's start (a Delay in seconds).
    // Default: the first parameter's value.
    float (*effectValueAtNote)(const EffectInstance* effect, const NoteRecord* note) = nullptr;
    // A guitar-chord overlay covers the time for the layer type. Default false.
    bool (*chordOverlayAtNote)(float time, uint16_t layerType) = nullptr;
    // Re-synthesises the harmonics along the new fundamental curve. Default:
    // resynthesiseAlongPitch against the body the sounding one was copied from.
    void (*resynthesise)(NoteBody* body, int32_t track) = nullptr;
    bool (*transferModeActive)() = nullptr;                  // default false
    void (*applyHarmonicTransfer)(NoteBody* body) = nullptr; // default: nothing
    float (*transferTotal)() = nullptr;                      // default 0
    void (*applyPendingTransfer)(NoteBody* body) = nullptr;  // default: nothing
};
extern NoteEffectHooks gNoteEffectHooks;
