// Effect types: families (with the walk through a combo's catalogue
// members), the neutral test of value arrays, level conversions and the
// helpers shared by the effect operations.
#include <algorithm>
#include <cmath>

#include "document/bars.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"

namespace {

// The families of plain types (combos are walked).
enum FamilyBit : uint16_t {
    // Each family is one bit, so a type can belong to several and a query masks out the one it
    // needs. Reverse, for example, is 0x08 + 0x20 + 0x80 + 0x100 = 0x1A8.
    kFamilyVoice = 0x01,
    kFamilyAmplitude = 0x02,
    kFamilyProfile = 0x04,
    kFamilyPitchOrFormant = 0x08,
    // Warp Time and Fit To Bars. Kept apart from kFamilyMovesTime so that timeEffect can leave out
    // the moving types and still report these two.
    kFamilyTimeWarp = 0x10,
    kFamilyPitchCurve = 0x20,      // acts on the pitch curve (time warps aside)
    kFamilyPitchEffect = 0x40,
    kFamilyUnpitched = 0x80,       // may act on unpitched notes
    kFamilyMovesTime = 0x100,      // Reverse, Quantize Time, Shift Time
};

// Combos have no entry and would get 0, so callers must check for a combo first and walk its
// members. A new effect type needs a case here, or it belongs to no family.
uint16_t familiesOf(uint16_t type) {
    switch (type) {
    case kEffectTypeHarmony:
        return kFamilyVoice;
    case kEffectTypeVibrato:
    case kEffectTypeQuantizePitch:
    case kEffectTypePitchToScale:
    case kEffectTypeFlattenPitch:
    case kEffectTypeSlidePitch:
    case kEffectTypeShiftPitch:
    case kEffectTypeExpandPitch:
    case kEffectTypeInvertPitch:
    case kEffectTypeScaleSnap:
        return kFamilyPitchOrFormant | kFamilyPitchCurve | kFamilyPitchEffect;
    case kEffectTypeLevel:
        return kFamilyAmplitude | kFamilyUnpitched;
    case kEffectTypeStereoPanning:
        return kFamilyUnpitched;
    case kEffectTypeReverb:
    case kEffectTypeDelay:
        return kFamilyVoice | kFamilyUnpitched;
    case kEffectTypeShiftFormant:
        return kFamilyPitchOrFormant;
    case kEffectTypeLowPass:
    case kEffectTypeHighPass:
        return kFamilyAmplitude | kFamilyUnpitched;
    case kEffectTypeReverse:
        return kFamilyPitchOrFormant | kFamilyPitchCurve | kFamilyUnpitched | kFamilyMovesTime;
    case kEffectTypeRandom:
        return kFamilyUnpitched;
    case kEffectTypeQuantizeTime:
        return kFamilyUnpitched | kFamilyMovesTime;
    case kEffectTypeWarpTime:
        return kFamilyTimeWarp | kFamilyUnpitched;
    case kEffectTypeChord:
        return kFamilyVoice;
    case kEffectTypeClipStart:
    case kEffectTypeDelayedStart:
        return kFamilyAmplitude | kFamilyUnpitched;
    case kEffectTypeShiftTime:
        return kFamilyUnpitched | kFamilyMovesTime;
    case 26:
    case kEffectTypeStereoPass:
    case kEffectTypeShiftPhase:
        return kFamilyUnpitched;
    case kEffectTypeGate:
    case kEffectTypeCompression:
    case 29:
    case 30:
    case 31:
        return kFamilyAmplitude | kFamilyUnpitched;
    case kEffectTypeFitToBars:
        return kFamilyTimeWarp | kFamilyUnpitched;
    case kEffectTypeFilterBackground:
    case kEffectTypeLimitForeground:
        return kFamilyAmplitude | kFamilyUnpitched;
    case kEffectTypeBlipRemoval:
    case kEffectTypeTonesAndHum:
    case kEffectTypePurify:
        return kFamilyAmplitude | kFamilyProfile | kFamilyUnpitched;
    case kEffectTypeOvertoneLevel:
    case kEffectTypeFundamentalLevel:
        return kFamilyAmplitude | kFamilyProfile;
    case kEffectTypeSound:
        return kFamilyAmplitude | kFamilyPitchOrFormant | kFamilyPitchCurve | kFamilyPitchEffect |
               kFamilyUnpitched;
    default:
        return 0;
    }
}

// Members of the combo up to (not including) the first voice-adding one
// (with beforeVoices), or all; visit returns true to stop with true.
template <typename Visit>
bool anyMember(EffectKey key, bool beforeVoices, Visit visit) {
    // An unknown combo and one without members both give false. Callers that negate the result,
    // such as pitchEffect, therefore turn that case into true.
    const CatalogueEntry* entry = findCatalogueEntry(key);
    if (entry == nullptr || entry->members == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < entry->memberCount; ++i) {
        const EffectKey member = entry->members[i].key;
        // The walk ends at the voice-adding member itself, so neither it nor anything after it is
        // visited.
        if (beforeVoices && effectIsVoiceAdding(member.type)) {
            break;
        }
        if (visit(member, *entry, i)) {
            return true;
        }
    }
    return false;
}

// A family of the key: plain types by the table, combos when a member
// (before the first voice-adding member) belongs, down to the nesting limit.
bool inFamily(EffectKey key, uint16_t family, bool beforeVoices, int32_t depth) {
    if (key.type != kEffectTypeCombo) {
        return (familiesOf(key.type) & family) != 0;
    }
    // The depth test also ends the recursion for a combo that contains itself, directly or through
    // others.
    if (depth > kComboNestingLimit) {
        return false;
    }
    return anyMember(key, beforeVoices, [&](EffectKey member, const CatalogueEntry&, int32_t) {
        return inFamily(member, family, beforeVoices, depth + 1);
    });
}

// For a combo this asks whether some member is not a time warp. Warp Time with Level gives true,
// and only a known combo whose members are all warps, or that has none, gives false. Voice-adding
// members and those after them count too.
bool notTimeWarp(EffectKey key, int32_t depth) {
    if (key.type != kEffectTypeCombo) {
        return (familiesOf(key.type) & kFamilyTimeWarp) == 0;
    }
    // A combo missing from the catalogue, or nested too deeply, is treated as not being a time
    // warp.
    if (findCatalogueEntry(key) == nullptr || depth > kComboNestingLimit) {
        return true;
    }
    return anyMember(key, false, [&](EffectKey member, const CatalogueEntry&, int32_t) {
        return notTimeWarp(member, depth + 1);
    });
}

// With excludeMoving only Warp Time and Fit To Bars qualify; without it Reverse, Quantize Time and
// Shift Time do as well. One qualifying member ahead of the first voice-adding one is enough for a
// combo.
bool timeEffect(EffectKey key, bool excludeMoving, int32_t depth) {
    if (key.type != kEffectTypeCombo) {
        const uint16_t families = familiesOf(key.type);
        return (families & kFamilyTimeWarp) != 0 ||
               (!excludeMoving && (families & kFamilyMovesTime) != 0);
    }
    return depth <= kComboNestingLimit &&
           anyMember(key, true, [&](EffectKey member, const CatalogueEntry&, int32_t) {
               return timeEffect(member, excludeMoving, depth + 1);
           });
}

// With withTimeWarps, Warp Time and Fit To Bars also count as acting on the pitch curve. As in
// timeEffect, a single member ahead of the voices decides for a combo.
bool pitchCurve(EffectKey key, bool withTimeWarps, int32_t depth) {
    if (key.type != kEffectTypeCombo) {
        const uint16_t families = familiesOf(key.type);
        return (families & kFamilyPitchCurve) != 0 ||
               (withTimeWarps && (families & kFamilyTimeWarp) != 0);
    }
    return depth <= kComboNestingLimit &&
           anyMember(key, true, [&](EffectKey member, const CatalogueEntry&, int32_t) {
               return pitchCurve(member, withTimeWarps, depth + 1);
           });
}

// Unlike the other families, a combo must consist of pitch effects throughout, up to its first
// voice-adding member. Vibrato with Shift Pitch qualifies, Vibrato with Level does not.
bool pitchEffect(EffectKey key, int32_t depth) {
    if (key.type != kEffectTypeCombo) {
        return (familiesOf(key.type) & kFamilyPitchEffect) != 0;
    }
    // True here is the neutral answer for an "all members" test: a branch that is too deep does
    // not disqualify the combo around it.
    if (depth > kComboNestingLimit) {
        return true;
    }
    // Searches for a member that fails and negates the result. If no member is tested, as when the
    // combo opens with Chord, the answer is true.
    return !anyMember(key, true, [&](EffectKey member, const CatalogueEntry&, int32_t) {
        return !pitchEffect(member, depth + 1);
    });
}

// The type is compared before the combo test, so asking for the combo type itself is answered at
// once. Members after a voice-adding one are searched too.
bool containsType(EffectKey key, uint16_t type, int32_t depth) {
    if (key.type == type) {
        return true;
    }
    if (key.type != kEffectTypeCombo || depth > kComboNestingLimit) {
        return false;
    }
    return anyMember(key, false, [&](EffectKey member, const CatalogueEntry&, int32_t) {
        return containsType(member, type, depth + 1);
    });
}

// The key with its first value qualifies for effectContainsTypeWithValue.
bool containsTypeWithValue(EffectKey key, float firstValue, uint16_t type, int32_t depth) {
    if (key.type == type) {
        return firstValue != 0.0f;
    }
    // A combo's first value is its amount in percent, so 50 becomes 0.5. The negated comparison
    // below turns away NaN along with zero and negative amounts.
    const float amount = firstValue / 100.0f;
    if (key.type != kEffectTypeCombo || depth > kComboNestingLimit || !(amount > 0.0f)) {
        return false;
    }
    // Each member's first parameter is worked out at the combo's amount and converted from slider
    // position to a real value, which then stands as that member's first value. A member of the
    // wanted type that sits at 0 for this amount does not count, and the search goes on.
    return anyMember(key, false, [&](EffectKey member, const CatalogueEntry& combo, int32_t i) {
        float value = 0.0f;
        sliderToEffectParams(member, effectParamAt(amount, combo, i, 0), &value, 0.0f, nullptr,
                             0.0f, nullptr, true);
        return containsTypeWithValue(member, value, type, depth + 1);
    });
}

// Indexed by the rounded setting: 0 gives two octaves down, 2 gives unison, 3 a minor third and 5
// two octaves up.
constexpr float kSemitonesOfChoice[] = {-24.0f, -12.0f, 0.0f, 3.0f, 12.0f, 24.0f};
// Below this level an amplitude is 0 (the dB scale of 16-bit amplitudes ends there).
constexpr float kSilentDb = -193.0f;
// Amplitude of 0 dB, the largest positive 16-bit sample.
constexpr float kFullScale = 32767.0f;
// Background thresholds: Filter Background at setting - 80 dB, Limit
// Foreground at -30 dB - setting.
constexpr float kBackgroundOffsetDb = 80.0f;
constexpr float kForegroundOffsetDb = 30.0f;
// Loop region ends closer than this to its start count as no loop (seconds).
constexpr float kLoopTolerance = 0.001f;
// The view's edit mode in which catalogue effects go to layers.
constexpr int32_t kLayerEditMode = 5;
// The whole document, for effects chosen without a time range.
constexpr float kWholeDocumentEnd = 999999.0f;

}  // namespace

// ---------------------------------------------------------------------------
// Neutral values
// ---------------------------------------------------------------------------

bool effectValuesAreNeutral(uint16_t type, const float* values) {
    // Only Shift Pitch is judged by two values, semitones and cents. For other types a changed
    // second value does not stop the effect from being neutral.
    const int32_t tested = type == kEffectTypeShiftPitch ? 2 : 1;
    for (int32_t p = 0; p < tested; ++p) {
        const float v = values[p];
        // An unset parameter counts as neutral and must be caught before the comparison, where its
        // marker would be taken for a real value.
        if (v == kUnsetParameterValue) {
            continue;
        }
        // Shift Pitch's cents carry the same tolerance as its semitones.
        if (std::fabs(v - effectNeutralValue(type, p)) >= effectNeutralTolerance(type)) {
            return false;
        }
    }
    return true;
}

bool effectInstanceIsNeutral(const EffectInstance& instance) {
    // Two values are always read, because the test may look at index 1.
    const float values[2] = {effectValue(instance, 0), effectValue(instance, 1)};
    return effectValuesAreNeutral(instance.key.type, values);
}

// Turns values given as distances from neutral into absolute ones, in place. With a neutral value
// of 50, an offset of 10 becomes 60. The array must hold every parameter of the type, and a second
// call would add the neutral values again.
void offsetNeutralEffectValues(uint16_t type, float* values) {
    for (int32_t p = 0; p < effectParameterCount(type); ++p) {
        // Adding to the unset marker would turn it into an ordinary value, so it is left alone.
        if (values[p] != kUnsetParameterValue) {
            values[p] += effectNeutralValue(type, p);
        }
    }
}

// ---------------------------------------------------------------------------
// Families
// ---------------------------------------------------------------------------

bool effectIsVoiceAdding(uint16_t type) {
    // The mask ignores bits 2 and 3, so types 0, 4, 8 and 12 pass, while 6 leaves 2 and fails.
    // Flatten Pitch is then taken out and Chord added by name. The combo walks stop at the first
    // type this accepts.
    return ((type & 0xFFF3) == 0 && type != kEffectTypeFlattenPitch) || type == kEffectTypeChord;
}

bool effectChangesAmplitude(EffectKey key) { return inFamily(key, kFamilyAmplitude, true, 0); }

bool effectShapesHarmonicProfile(EffectKey key) { return inFamily(key, kFamilyProfile, true, 0); }

bool effectChangesPitchOrFormant(EffectKey key) {
    return inFamily(key, kFamilyPitchOrFormant, true, 0);
}

bool effectIsNotTimeWarp(EffectKey key) { return notTimeWarp(key, 0); }

bool effectIsTimeEffect(EffectKey key, bool excludeMoving) {
    return timeEffect(key, excludeMoving, 0);
}

bool effectActsOnPitchCurve(EffectKey key, bool withTimeWarps) {
    return pitchCurve(key, withTimeWarps, 0);
}

bool effectIsPitchEffect(EffectKey key) { return pitchEffect(key, 0); }

// Members after a voice-adding one count here, unlike in the amplitude, profile and pitch
// families. One member that may act on unpitched notes is enough.
bool effectAppliesToUnpitched(EffectKey key) { return inFamily(key, kFamilyUnpitched, false, 0); }

bool effectContainsType(EffectKey key, uint16_t type) { return containsType(key, type, 0); }

bool effectContainsTypeWithValue(const EffectInstance& instance, uint16_t type) {
    return containsTypeWithValue(instance.key, effectValue(instance, 0), type, 0);
}

// Answers several of the family questions with one catalogue lookup for the outer combo. The
// results match the separate predicates, so a change to the rule of one of them must be made here
// as well.
EffectClasses classifyEffect(EffectKey key) {
    EffectClasses classes;
    if (key.type != kEffectTypeCombo) {
        const uint16_t families = familiesOf(key.type);
        classes.profile = (families & kFamilyProfile) != 0;
        classes.pitchCurve = (families & kFamilyPitchCurve) != 0;
        classes.amplitude = (families & kFamilyAmplitude) != 0;
        // Moving effects are left out, so Reverse, Quantize Time and Shift Time do not set this
        // flag.
        classes.timeEffect = timeEffect(key, true, 0);
        classes.unpitched = (families & kFamilyUnpitched) != 0;
        return classes;
    }
    // One lookup of the combo; its members answer for it.
    classes.combo = findCatalogueEntry(key);
    // With an unknown or empty combo the flags keep their defaults.
    if (classes.combo == nullptr || classes.combo->members == nullptr) {
        return classes;
    }
    // Once a voice-adding member is met this stays false, but the loop runs on because unpitched
    // looks at every member. Vibrato, Chord, Level sets pitchCurve from Vibrato and unpitched from
    // Level, but not amplitude, as Level follows the Chord.
    bool beforeVoices = true;
    for (int32_t i = 0; i < classes.combo->memberCount; ++i) {
        const EffectKey member = classes.combo->members[i].key;
        beforeVoices = beforeVoices && !effectIsVoiceAdding(member.type);
        if (beforeVoices) {
            // Members are asked at depth 1, the depth at which the separate predicates reach them,
            // so the nesting limit falls in the same place.
            classes.profile = classes.profile || inFamily(member, kFamilyProfile, true, 1);
            classes.pitchCurve = classes.pitchCurve || pitchCurve(member, false, 1);
            classes.amplitude = classes.amplitude || inFamily(member, kFamilyAmplitude, true, 1);
            classes.timeEffect = classes.timeEffect || timeEffect(member, true, 1);
        }
        classes.unpitched = classes.unpitched || inFamily(member, kFamilyUnpitched, false, 1);
    }
    return classes;
}

// True when candidate is combo itself or is nested anywhere inside it. Going past the nesting
// limit also gives true, so a tree too deep to search, or one that loops, is reported as
// containing the candidate.
bool comboContainsCombo(EffectKey candidate, EffectKey combo, int32_t depth) {
    if (depth > kComboNestingLimit) {
        return true;
    }
    if (combo.type != kEffectTypeCombo) {
        return false;
    }
    if (candidate.type == kEffectTypeCombo && candidate.id == combo.id) {
        return true;
    }
    // The member becomes the combo to search while the candidate stays the same. Plain members are
    // skipped, since they cannot hold a combo.
    return anyMember(combo, false, [&](EffectKey member, const CatalogueEntry&, int32_t) {
        return member.type == kEffectTypeCombo && comboContainsCombo(candidate, member, depth + 1);
    });
}

// ---------------------------------------------------------------------------
// Levels and helpers
// ---------------------------------------------------------------------------

float harmonyIntervalSemitones(float value) {
    // Rounded to the nearest choice, so 3.6 picks entry 4, 12 semitones. A choice outside the
    // table gives 0 semitones.
    const long choice = std::lround(value);
    return choice >= 0 && choice < static_cast<long>(std::size(kSemitonesOfChoice))
               ? kSemitonesOfChoice[choice]
               : 0.0f;
}

// The listed cases hold the same values the formula gives, 10^(db / 20), and spare the call to
// pow. At -6 that is 10^-0.3, about 0.501.
float wholeDbToFactor(int32_t db) {
    switch (db) {
    case 0:
        return 1.0f;
    case -3:
        return 0.70794576f;
    case -6:
        return 0.5011872f;
    case -9:
        return 0.3548134f;
    case -12:
        return 0.25118864f;
    default:
        return static_cast<float>(std::pow(10.0, db / 20.0));
    }
}

float dbToAmplitude16(float db) {
    // Written as a negated comparison so that NaN also ends up as silence.
    if (!(db > kSilentDb)) {
        return 0.0f;
    }
    // 0 dB gives 32767 and -20 dB a tenth of it, 3276.7.
    return static_cast<float>(kFullScale * std::pow(10.0, db / 20.0));
}

float backgroundThresholdAmplitude(uint16_t type, float settingDb) {
    // A setting of 0 means no threshold at all. Without this test Filter Background would still
    // get the amplitude of -80 dB.
    if (settingDb == 0.0f) {
        return 0.0f;
    }
    // A higher setting raises this threshold: 20 gives -60 dB, an amplitude of about 32.8.
    if (type == kEffectTypeFilterBackground) {
        return dbToAmplitude16(settingDb - kBackgroundOffsetDb);
    }
    // Here a higher setting lowers the threshold: 20 gives -50 dB, an amplitude of about 103.6.
    if (type == kEffectTypeLimitForeground) {
        return dbToAmplitude16(-kForegroundOffsetDb - settingDb);
    }
    return 0.0f;
}

float barLengthAt(float time, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0f;
    }
    const TrackRecord& record = gTracks[t];
    // The count is clamped before use because it bounds the index into barEnds below.
    const int32_t n = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    if (n == 0) {
        return 0.0f;
    }
    auto i = static_cast<int32_t>(barIndexAfterFrame(time, t));
    // A time after the last bar takes the last bar's length.
    if (i >= n) {
        i = n < 2 ? 0 : n - 1;
    }
    // Only bar ends are stored, so a bar starts where the previous one ends and the first at
    // firstBarStart. With ends 2, 4 and 7, bar 2 is 3 seconds long.
    return record.barEnds[i] - (i > 0 ? record.barEnds[i - 1] : record.firstBarStart);
}

float wrapTimeIntoLoop(float time, const NoteRecord* note) {
    // Wrapping applies only while an input recording has a track, a loop range exists and editing
    // stops at the loop's end. In all other cases the time is returned as it came.
    if (gInputRecordingTrack.load() < 0 || gLoopRangeGroup == nullptr || !editingStopsAtLoopEnd()) {
        return time;
    }
    const float start = gLoopRangeGroup->startTime;
    const float end = gLoopRangeGroup->endTime;
    // A missing or nearly empty loop changes nothing, which also keeps the division below away
    // from a zero length. Times before the loop's end, even those before its start, stay as they
    // are.
    if (end < 0.0f || !(end > start + kLoopTolerance) || time < end) {
        return time;
    }
    // A note's times move by the distance between its start and its base start, not by whole
    // loops, so they keep their place within the note. With base start 9 and start 5, time 9.5
    // becomes 5.5.
    if (note != nullptr) {
        return time + note->start - note->baseStart;
    }
    const float length = end - start;
    // Takes off as many whole loops as fit. In a loop from 4 to 8, time 13 is 2.25 lengths past
    // the start, so 8 is subtracted and 5 remains; a time exactly at the end lands on the start.
    return time - std::trunc((time - start) / length) * length;
}

void selectionRangeForEffects(const NoteGroupNode* group, float* start, float* end) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    *start = group != nullptr ? group->startTime : -1.0f;
    *end = group != nullptr ? group->endTime : -1.0f;
    // No selection, an open end and an empty range all widen to the whole document. A selection
    // from 5 to 5 therefore yields 0 to 999999, not a range without notes.
    if (*end < 0.0f || *end <= *start) {
        *start = 0.0f;
        *end = kWholeDocumentEnd;
    }
}

bool effectTargetsLayers(bool recording) {
    // While MIDI learn is active, or with no layer selected, effects never go to layers, whatever
    // the modes below say.
    if (editingMidiLearnState() != 0 || firstSelectedLayer(-1) == nullptr) {
        return false;
    }
    const bool inputRecording = editingInputRecording();
    const bool layerMode = editingViewEditMode() == kLayerEditMode;
    // For a recording caller the layer edit mode must be on and no input recording running. For
    // others either one is enough, so during an input recording the two callers get opposite
    // answers.
    return recording ? layerMode && !inputRecording : inputRecording || layerMode;
}
