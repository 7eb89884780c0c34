// Effect types: their codes, the families a type belongs to (voice-adding,
// amplitude, harmonic profile, pitch or formant, time warp, time effect, acts
// on the pitch curve, applies to unpitched notes), looked up through the
// catalogue for combos, the neutral test of value arrays, level conversions
// and the small helpers every effect operation shares (bar length at a time,
// recorded times folded into the loop, the range and target of effects
// chosen now). The parameter columns of the table (counts, limits, ranges,
// neutral values, tolerances) are the document's (effect_instances.h).
// Owns no globals. Every function may run on any thread; combos are looked up
// in the catalogue without a lock.
// Uses: document; effect_catalogue.h.
#pragma once

#include <cstdint>

#include "document/effect_instances.h"

struct CatalogueEntry;
struct NoteGroupNode;
struct NoteRecord;

// ===========================================================================
// Type codes
// ===========================================================================

// kEffectTypeHarmony (0), kEffectTypeReverb (8) and kEffectTypeCombo (240)
// are the document's.
constexpr uint16_t kEffectTypeVibrato = 1;
constexpr uint16_t kEffectTypeQuantizePitch = 2;
constexpr uint16_t kEffectTypePitchToScale = 3;
constexpr uint16_t kEffectTypeFlattenPitch = 4;
constexpr uint16_t kEffectTypeSlidePitch = 5;
constexpr uint16_t kEffectTypeLevel = 6;
constexpr uint16_t kEffectTypeStereoPanning = 7;
constexpr uint16_t kEffectTypeShiftFormant = 9;
constexpr uint16_t kEffectTypeLowPass = 10;
constexpr uint16_t kEffectTypeHighPass = 11;
constexpr uint16_t kEffectTypeDelay = 12;
constexpr uint16_t kEffectTypeReverse = 13;
constexpr uint16_t kEffectTypeRandom = 14;
constexpr uint16_t kEffectTypeShiftPitch = 15;
constexpr uint16_t kEffectTypeFilterNotes = 16;
constexpr uint16_t kEffectTypeQuantizeTime = 17;
constexpr uint16_t kEffectTypeWarpTime = 18;
constexpr uint16_t kEffectTypeChord = 19;
constexpr uint16_t kEffectTypeExpandPitch = 21;
constexpr uint16_t kEffectTypeInvertPitch = 22;
constexpr uint16_t kEffectTypeClipStart = 23;
constexpr uint16_t kEffectTypeDelayedStart = 24;   // delayed start by note values, no name
constexpr uint16_t kEffectTypeShiftTime = 25;
constexpr uint16_t kEffectTypeGate = 27;
constexpr uint16_t kEffectTypeCompression = 28;
constexpr uint16_t kEffectTypeFitToBars = 32;
constexpr uint16_t kEffectTypeStereoPass = 33;
constexpr uint16_t kEffectTypeShiftPhase = 34;
constexpr uint16_t kEffectTypeFilterBackground = 48;
constexpr uint16_t kEffectTypeLimitForeground = 49;
constexpr uint16_t kEffectTypeBlipRemoval = 50;    // no name
constexpr uint16_t kEffectTypeTonesAndHum = 51;
constexpr uint16_t kEffectTypeOvertoneLevel = 52;
constexpr uint16_t kEffectTypeFundamentalLevel = 53;
constexpr uint16_t kEffectTypePurify = 54;
constexpr uint16_t kEffectTypeSound = 224;         // instrument or sample sound
constexpr uint16_t kEffectTypeScaleSnap = 0xF000;  // internal pitch-to-scale
// A catalogue key type that names no effect.
constexpr uint16_t kEffectTypeNone = 0xFFFD;

// Members a family test or a nested combo walk goes down at most.
constexpr int32_t kComboNestingLimit = 7;

// ===========================================================================
// Neutral values
// ===========================================================================

// True when the values change nothing: the first value (both for Shift
// Pitch) lies less than the type's tolerance from neutral; unset values
// (kUnsetParameterValue) are skipped.
bool effectValuesAreNeutral(uint16_t type, const float* values);
bool effectInstanceIsNeutral(const EffectInstance& instance);
// Adds each parameter's neutral value to its given value (Harmony's first + 2).
void offsetNeutralEffectValues(uint16_t type, float* values);

// ===========================================================================
// Families (combos through their catalogue members, up to the first
// voice-adding member unless stated)
// ===========================================================================

// Harmony, Reverb, Delay and Chord add voices.
bool effectIsVoiceAdding(uint16_t type);
bool effectChangesAmplitude(EffectKey key);
bool effectShapesHarmonicProfile(EffectKey key);
bool effectChangesPitchOrFormant(EffectKey key);
// Not Warp Time or Fit To Bars; a combo when any member at any depth is not.
bool effectIsNotTimeWarp(EffectKey key);
// Warp Time and Fit To Bars always; Reverse, Quantize Time and Shift Time
// unless excludeMoving; a combo when a member is.
bool effectIsTimeEffect(EffectKey key, bool excludeMoving);
// Acts on the pitch curve (1-5, 13, 15, 21, 22, 224, 0xF000; with warps
// also 18 and 32). A combo whose first member is voice-adding never does.
bool effectActsOnPitchCurve(EffectKey key, bool withTimeWarps);
// A pitch effect (1-5, 15, 21, 22, 224, 0xF000); a combo unless a member
// before its first voice-adding one is not (a combo without such members or
// missing from the catalogue counts as one).
bool effectIsPitchEffect(EffectKey key);
// May act on unpitched notes (a combo: any member at any depth).
bool effectAppliesToUnpitched(EffectKey key);
// The key is of the type or is a combo holding it at any depth.
bool effectContainsType(EffectKey key, uint16_t type);
// The instance is of the type with a first value that is not 0, or a combo
// with an amount above 0 holding a member that qualifies with the values
// derived from that amount.
bool effectContainsTypeWithValue(const EffectInstance& instance, uint16_t type);
// The classes the effect pass filters by, with a combo looked up once.
struct EffectClasses {
    bool profile = false;      // effectShapesHarmonicProfile
    bool pitchCurve = false;   // effectActsOnPitchCurve without time warps
    bool amplitude = false;    // effectChangesAmplitude
    bool timeEffect = false;   // effectIsTimeEffect with excludeMoving
    bool unpitched = false;    // effectAppliesToUnpitched
    const CatalogueEntry* combo = nullptr;   // the combo's entry, nullptr for plain types
};
EffectClasses classifyEffect(EffectKey key);
// Whether putting candidate into combo would nest a combo in itself; true
// once depth passes kComboNestingLimit.
bool comboContainsCombo(EffectKey candidate, EffectKey combo, int32_t depth);

// ===========================================================================
// Levels and helpers
// ===========================================================================

// Harmony's interval choice (0..5 rounded) in semitones: -24, -12, 0, +3, +12, +24.
float harmonyIntervalSemitones(float value);
// 10^(n/20), exact single-precision values for 0, -3, -6, -9 and -12 dB.
float wholeDbToFactor(int32_t db);
// 32767 x 10^(db/20); 0 at or below -193 dB.
float dbToAmplitude16(float db);
// Threshold amplitude of Filter Background (setting - 80 dB) and Limit
// Foreground (-30 dB - setting); 0 for setting 0 and other types.
float backgroundThresholdAmplitude(uint16_t type, float settingDb);
// Length of the bar holding the time (the last bar past the end); 0 without
// a valid track (negative = current).
float barLengthAt(float time, int32_t track);
// The time folded into the loop while an input recording stops at the loop
// end; with a note, the note's own offset instead. Unchanged otherwise.
float wrapTimeIntoLoop(float time, const NoteRecord* note);
// The range effects on a group (nullptr = the selection) cover: its time
// range, or 0..999999 when that is unset or empty.
void selectionRangeForEffects(const NoteGroupNode* group, float* start, float* end);
// Whether a catalogue effect chosen now goes to the selected layers.
bool effectTargetsLayers(bool recording);
