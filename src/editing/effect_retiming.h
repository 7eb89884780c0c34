// Time effects and note retiming: a note's effective times recomputed from
// its own times through the time effects that reach it (Reverse, Quantize
// Time, Warp Time, Shift Time, Fit To Bars and combos holding them), the
// per-frame durations Warp Time and Fit To Bars stretch, the kernels that
// move a note's times, and the bulk forms over a range, a group tree or a
// document.
// Owns the retiming scratch array (main thread only) and gTimeEffectsChanged.
// Retiming runs on the main thread inside an edit frame (lockTrackData); the
// frame-warp kernels also run on render threads over a sounding body of
// their own.
// Uses: document; effect_types.h, effect_catalogue.h, effect_engine.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "document/effect_instances.h"

struct AudioGroup;
struct NoteBody;
struct NoteRecord;

// Set after any time effect was applied or removed; the audio engine brings
// its note order up to date at its next block and clears it.
extern std::atomic<bool> gTimeEffectsChanged;

// amount + 1 at or above 0, 1 / (1 - amount) below (a factor 0.2 .. 5).
float signedAmountToFactor(float amount);
// Length of one beat at the time: the bar's length over its beats (the
// numerator, or numerator / 3 for compound metres of 6 or more); 0 without bars.
float beatLengthAt(float time, int32_t track);

// ---------------------------------------------------------------------------
// Frame durations
// ---------------------------------------------------------------------------

// Warp Time over the body's frame durations from noteStart: each frame in
// the instance's span lasts signedAmountToFactor(value at its time) longer.
void warpTimeDurations(NoteBody* body, float noteStart, const EffectInstance& instance,
                       int32_t track);
// Fit To Bars: every duration scaled so that the instance's span fills its
// number of bars, unless the factor lies within 0.99 .. 1.01. A span of 0 or
// less changes nothing.
void fitToBarsDurations(NoteBody* body, float noteStart, const EffectInstance& instance,
                        int32_t track);
// Runs the frame-warping effects of a list (and of combos) over the body;
// instances not placed act over the whole note. keepCopy first keeps a
// pre-effect copy of the body. True when any was met.
bool applyFrameWarpEffects(NoteBody* body, const NoteRecord& note, const EffectInstance* instances,
                           int32_t count, bool keepCopy, int32_t track);
bool applyFrameWarpEffect(NoteBody* body, float noteStart, const EffectInstance& instance,
                          int32_t depth, int32_t track);
// The note's frame durations with its region and own frame warps: the body's
// own array (made when missing: then the caller owns it), or nullptr.
float* noteFrameDurations(NoteRecord* note, int32_t track);

// ---------------------------------------------------------------------------
// Note times
// ---------------------------------------------------------------------------

// Moves the note's effective times by one time effect (combos walk their
// members up to the first voice-adding one). depth: 0 for the caller.
void applyTimeEffectToNoteTimes(NoteRecord* note, const EffectInstance& instance, int32_t depth,
                                int32_t* barCursor, int32_t track);
void fitToBarsNoteTimes(NoteRecord* note, const EffectInstance& instance, int32_t track);

// Effective times from the own times: frame durations, then every time
// effect of the regions and groups that reach the note and of its own list.
// barCursor: -1, shared by the notes of one bulk retiming. Main thread.
void retimeNote(NoteRecord* note, int32_t track, int32_t* barCursor);
// Retimes the notes whose own end is at or after time - 0.001, re-sorts and
// drops every cached drawing.
void retimeNotesEndingAfter(float time, int32_t track);
// Retimes the notes whose own start lies in [start - 0.001, end) and
// re-sorts (unless a handle drag or a preview runs).
void retimeNotesInRange(float start, float end, int32_t track);
// Walks the group tree: with retimeAndSort sorts members, retimes the notes
// and re-sorts the document; always marks rendered bodies for re-rendering.
void retimeGroupNotes(AudioGroup* group, int32_t track, bool retimeAndSort);
void retimeGroupMembers(AudioGroup* group, int32_t track, bool retime);
// Marks every rendered body of the document for re-rendering.
void markNotesForRerender(int32_t track);
// The group or a parent carries an instance with either key (a parent id
// naming no group is cleared).
bool groupHasEffectKeys(int32_t track, AudioGroup* group, EffectKey first, EffectKey second);

// Tests: frees the scratch array.
void resetRetimingScratch();
