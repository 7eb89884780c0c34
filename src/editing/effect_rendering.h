// Rendering effects into notes, and effect voices: the effects a voice of a
// voice-adding effect gets (deriveVoiceEffect), a value at a note (a Delay in
// seconds), how long echoes ring after a note (effectTailLength), and
// "Rendering Adjustments & Effects" (renderEffectsIntoNotes), which writes
// the selected notes' own effects into their harmonic data, each voice a
// note of its own.
// Owns no globals but the thread's own-effects-only switch of the note
// rebuild. renderEffectsIntoNotes runs on the main thread in a note edit;
// the others run on any thread over data they are handed.
// Uses: document; note_effects.h, effect_types.h, effect_creation.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct NoteBody;
struct NoteRecord;

// One Delay unit: max(units, 1) quarter beats of the bar (compound metres
// count dotted beats).
float delayUnitLength(float units, float barLength, int32_t track);
// The instance's first value at the note's own start; a Delay in seconds.
float effectValueAtNote(const NoteRecord* note, const EffectInstance& instance);
// Adds to a voice's body an instance of type 6, 15, 24 or 0xF000 derived from
// the voice-adding source; false when the pair derives nothing.
bool deriveVoiceEffect(uint16_t type, NoteBody* voice, const EffectInstance& source,
                       float interval, uint8_t voiceIndex);
// Keeps the longest Reverb and Delay tails (seconds) of an instance;
// maximum: a combo's members count at their largest.
void effectTailLength(const NoteBody* body, int32_t track, const EffectInstance& instance,
                      float* reverbTail, float* delayTail, float barLength, bool skipEnvelopes,
                      bool maximum);
// Seconds the note's region, group and own effects ring after its end.
float noteEffectTail(const NoteRecord& note, int32_t track);
// Frees every instance but Warp Time and Fit To Bars (whose saved values
// become their working values) and the body's frame durations.
void dropRenderedEffects(NoteBody* body);
// The selection's (or the selected range's) notes get their own effects
// rendered into their bodies; each voice of a voice-adding effect becomes a
// note. Region and group effects stay and keep acting. One undo point.
void renderEffectsIntoNotes();
// While set on a thread, the note rebuild there applies a note's own effects
// only (rendering into notes).
bool ownEffectsOnly();
