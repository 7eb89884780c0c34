// Live effect changes from input devices: while an input recording runs, an
// effect change reaches the notes sounding from the inputs (a step at the
// live time in each note's own instance) or, with no input note sounding,
// an effect region of the input's layer that holds the new value from then
// on (recorded like automation). Also the cancel of an effect on the
// sounding notes and the assignment-mode set and remove of a learned input.
// Owns the last-change table (keyed by document, layer and effect, cleared
// when a recording starts), the last live change time and the live-changes
// flag. Main thread, under the track-data lock of the caller's edit.
// Uses: document, effect application and values.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

// Entries of the last-change table.
constexpr int32_t kMaxLiveChanges = 1024;

// One note an input holds during a recording, as the inputs lend it.
struct LiveNoteView {
    int32_t note;            // note index in track
    int32_t track;
    uint64_t device;         // the device's key (0 none)
    uint8_t* fresh;          // the entry's updated flag
};

struct LiveEffectHooks {
    // The live notes (count written; nullptr none) while the inputs record.
    LiveNoteView* (*liveNotes)(int32_t* count) = nullptr;
    // The inputs' recording state is negative (not recording). Default: recording.
    bool (*inputStateIdle)() = nullptr;
    // The device accepts changes only for its own notes (flag 0x40). Default false.
    bool (*deviceOwnNotesOnly)(uint64_t device) = nullptr;
    // The recording ends by itself later (a practice's stop time). Default false.
    bool (*autoStopPending)() = nullptr;
    // The live time: the output position while playback runs, else 2^31.
    float (*liveTime)() = nullptr;
    // The play start after the count-in. Default 0.
    float (*playbackStartTime)() = nullptr;
};
extern LiveEffectHooks gLiveEffectHooks;

// The last live change time (-1 none) and the live-changes flag.
extern float gLastLiveChangeTime;
extern bool gLiveChangesFlag;

// device: nullptr any; layerId 0 any; liveIndex < 0 all; time < 0 the live time.
bool applyLiveEffectValue(const uint64_t* device, EffectKey key, bool once, const float* values, uint16_t layerId,
                          int32_t liveIndex, float time, bool absolute, bool skipFlagged);
// The same for the inputs' controllers: the given layer's notes (0 any).
bool applyInputEffectValues(const uint64_t* device, EffectKey key, const float* values, uint16_t layerId,
                            int32_t liveIndex, float time);
bool cancelLiveEffect(EffectKey key, bool once);
bool assignEffectToLearnedInput(EffectKey key, const float* values, bool absolute);
bool unassignEffectFromLearnedInput(EffectKey key);
// A recording starts: the last changes of an earlier one are forgotten.
void clearLiveChangeTable();
int32_t liveChangeCount();
// Tests: the table, the flags and the hooks back to their start.
void resetLiveEffects();
