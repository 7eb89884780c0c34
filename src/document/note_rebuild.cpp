// The note rebuild after an edit: makes or refreshes the sounding body (or a
// voice copy) of a note from its analysed body: harmonic plan, Nyquist cut,
// the note's effects over the whole note or a time range, the effects a voice
// of a voice-adding effect needs, and re-synthesis when the pitch curve moved.
// The effect engine stays behind gNoteEffectHooks until its area exists.
// Owns gOutputSampleRate. Takes no lock: the caller holds what the bodies need.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "utils/utils.h"

using namespace zel_calls;

// Zero means no rate has been set. A rendering rebuild that finds zero stores kDefaultOutputRate
// here before it works out its Nyquist limit.
std::atomic<int32_t> gOutputSampleRate{0};

namespace {

// Output rate assumed until the audio engine sets one, Hz.
constexpr int32_t kDefaultOutputRate = 48000;
// Effect types the rebuild names.
constexpr uint16_t kEffectHarmony = 0;
// Types 6, 15 and 0xF000 are what addVoiceEffects gives to a voice; types 0, 8, 12 and 19 are the
// voice-adding effects it derives them from.
constexpr uint16_t kEffectLevel = 6;
constexpr uint16_t kEffectReverb = 8;
constexpr uint16_t kEffectDelay = 12;
constexpr uint16_t kEffectUnnamed14 = 14;
constexpr uint16_t kEffectShiftPitch = 15;
constexpr uint16_t kEffectChord = 19;
constexpr uint16_t kEffectChordOverlay = 0xF000;
// A harmony whose first parameter rounds to this follows a guitar-chord overlay.
constexpr int32_t kHarmonyChordMode = 3;
// Frames rendered around a time range: two before its first frame, two after
// its last (three when it is one frame).
constexpr int32_t kRangeFramesBefore = 2;
constexpr int32_t kRangeFramesAfter = 2;
// Inharmonicity follows the pitch: B x 10^(k x semitones moved), k for the
// piano (type 3) and for the other types it applies to.
constexpr uint16_t kPianoType = 3;
// Over one octave up this gives 10^(0.038 x 12), so B grows about 2.86 times.
constexpr double kPianoInharmonicityExponent = 0.038;
// This equals log10(4) / 12, so one octave up multiplies B by 4: B follows the square of the
// pitch.
constexpr double kStringInharmonicityExponent = 0.050171665943996864;

// Join is included because a moved pitch curve must still reach the harmonics there, although that
// mode runs no effects and no Nyquist cut.
bool modeSynthesises(int32_t mode) {
    return mode == kRebuildFull || mode == kRebuildJoin || mode == kRebuildRender;
}

// These modes silence harmonics above Nyquist, honour the time range and advance
// renderedUntilFrame.
bool modeRenders(int32_t mode) { return mode == kRebuildFull || mode == kRebuildRender; }

// A body with a single value is never re-synthesised by the rebuild, not even for a voice.
bool isPitched(const NoteBody* body) { return !body->isSingleValue(); }

// Whether some frame's snapshot differs from the fundamental by more than kPitchMovedHz.
bool pitchCurveMoved(const NoteBody* body) {
    // Without both curves there is nothing to compare, which counts as not moved.
    if (body->pitchTrack == nullptr || body->formantTrack == nullptr) {
        return false;
    }
    const int32_t n = body->valueCount();
    for (int32_t i = 0; i < n; ++i) {
        // formantTrack serves as the snapshot of the pitch the harmonics were last synthesised at;
        // the rebuild refreshes it after each re-synthesis. A zero entry has no pitch to compare
        // with and is skipped.
        const float snapshot = body->formantTrack[i];
        if (snapshot != 0.0f && std::fabs(snapshot - body->pitchTrack[i]) > kPitchMovedHz) {
            return true;
        }
    }
    return false;
}

// The harmonic plan of the effect engine (empty by default).
struct HarmonicPlan {
    // Opaque to this code: the engine's collect hook creates it and its release hook frees it.
    void* plan = nullptr;
    int32_t count = 0;
    // True once the engine has filled harmonicCount and layerCounts; until then both are zero and
    // must not be taken as a layout.
    bool hasLayout = false;
    uint8_t harmonicCount = 0;
    uint8_t layerCounts[kMaxHarmonics] = {};

    // There is no destructor, so every return after the plan is collected has to call this.
    // Clearing the pointer makes a second call harmless, and count stays readable afterwards.
    void release() {
        if (plan != nullptr && gNoteEffectHooks.releaseHarmonicEffects) {
            gNoteEffectHooks.releaseHarmonicEffects(plan);
        }
        plan = nullptr;
    }
};

// Removes effects from the end of the list until count are left. The rebuild uses it to take off
// what was appended for one pass, so those effects don't pile up over repeated rebuilds. Freed
// slots are zeroed so that no stale pointers remain past the end.
void truncateEffects(NoteBody* body, uint16_t count) {
    while (body->effectCount > count) {
        --body->effectCount;
        freeEffectInstance(&body->effects[body->effectCount]);
        std::memset(static_cast<void*>(&body->effects[body->effectCount]), 0, sizeof(EffectInstance));
    }
}

// Mode 4: the first instance of type 14 goes; the others keep their current
// values as the values the user set.
void dropFirstType14Effect(NoteBody* body) {
    for (uint16_t i = 0; i < body->effectCount; ++i) {
        if (body->effects[i].key.type != kEffectUnnamed14) {
            continue;
        }
        // The instance's own memory has to go first, because the move below overwrites its
        // pointers.
        freeEffectInstance(&body->effects[i]);
        // Source and destination overlap, hence memmove. With 4 effects and i = 1, the 2 effects
        // after it move down one slot.
        std::memmove(static_cast<void*>(&body->effects[i]), &body->effects[i + 1],
                     sizeof(EffectInstance) * static_cast<size_t>(body->effectCount - i - 1));
        --body->effectCount;
        // After the move the old last slot still holds the same pointers as the one before it.
        // Zeroing it leaves a single owner for that memory.
        std::memset(static_cast<void*>(&body->effects[body->effectCount]), 0, sizeof(EffectInstance));
        break;
    }
    // This runs whether or not an instance of type 14 was found.
    for (uint16_t i = 0; i < body->effectCount; ++i) {
        EffectInstance& instance = body->effects[i];
        if (instance.parameters == nullptr || instance.savedParameters == nullptr) {
            continue;
        }
        // Bounded by both the type's parameter count and the instance's own, so neither a short
        // array nor a larger type definition leads past the end.
        const int32_t count =
            std::min<int32_t>(effectParameterCount(instance.key.type), instance.parameterCount);
        for (int32_t p = 0; p < count; ++p) {
            instance.savedParameters[p].value = instance.parameters[p].value;
        }
    }
}

// A missing array or an index past the end reads as 0, so callers can ask for optional parameters
// without checking the type first.
float parameterValue(const EffectInstance* effect, int32_t index) {
    return effect->parameters != nullptr && index < effect->parameterCount
               ? effect->parameters[index].value
               : 0.0f;
}

void addVoiceEffect(NoteBody* body, uint16_t type, const EffectInstance* voiceEffect, float value,
                    uint8_t voiceIndex) {
    if (gNoteEffectHooks.addVoiceEffect) {
        gNoteEffectHooks.addVoiceEffect(body, type, voiceEffect, value, voiceIndex);
    }
}

// Without the hook the effect has the same value at every note: its first parameter.
float effectValueAtNote(const EffectInstance* effect, const NoteRecord* note) {
    return gNoteEffectHooks.effectValueAtNote ? gNoteEffectHooks.effectValueAtNote(effect, note)
                                              : parameterValue(effect, 0);
}

// A null frameDurations means that each frame lasts framePeriod, so the period is then the mean.
float meanFrameDuration(const NoteBody* body) {
    const int32_t n = body->frameCount();
    if (body->frameDurations == nullptr || n <= 0) {
        return body->framePeriod;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += body->frameDurations[i];
    }
    return static_cast<float>(sum / n);
}

// A time with no bar span gives length 0, which in turn makes the chord shift 0.
float barLengthAt(float time, int32_t track) {
    float start = 0.0f;
    float end = 0.0f;
    return barSpanAtTime(time, &start, &end, track) ? end - start : 0.0f;
}

// The start shift (seconds) of voice d of a voice-adding effect, given the
// body's mean frame duration; 0 for a voice that starts with its note.
float voiceShift(const NoteBody* body, float meanDuration, const NoteRecord* note, int32_t track,
                 const EffectInstance* voiceEffect, uint8_t voiceIndex) {
    // Voice indices count from 0 but shifts from 1, so the first added voice is already one step
    // away from its note.
    const int32_t d = voiceIndex + 1;
    switch (voiceEffect->key.type) {
    case kEffectReverb:
    case kEffectDelay: {
        const float value = effectValueAtNote(voiceEffect, note);
        // Avoids dividing by a zero period; the value is then scaled by the mean duration itself.
        const float period = body->framePeriod != 0.0f ? body->framePeriod : 1.0f;
        // The delay stretches with the body. Value 0.25 and voice index 1 give 0.5 s at the normal
        // period, and 1.0 s when structural effects have doubled the mean frame duration.
        return static_cast<float>(d) * value * (meanDuration / period);
    }
    case kEffectChord: {
        // Adding 0.5 before the cut rounds a positive parameter to the nearest step; below step 1
        // all voices start together with the note.
        const auto y = static_cast<int32_t>(parameterValue(voiceEffect, 1) + 0.5f);
        if (y < 1) {
            return 0.0f;
        }
        const int32_t t = resolveTrack(track);
        // An unresolved track or an unset time signature counts as four beats to the bar.
        const int32_t numerator =
            t >= 0 && gTracks[t].timeSigNumerator != 0 ? gTracks[t].timeSigNumerator : 4;
        // The bar is chosen by the note's middle, so a note that starts slightly before a bar line
        // uses the bar that holds most of it.
        const float middle = (note->effectiveStart + note->effectiveEnd) * 0.5f;
        // Step 6 is one beat per voice and each step below halves it. With a 2 s bar in four, y =
        // 4 divides 2 by 4 x 4, giving 0.125 s; voice index 2 then starts 0.375 s late.
        return barLengthAt(middle, track) / (static_cast<float>(numerator) * std::ldexp(1.0f, 6 - y)) *
               static_cast<float>(d);
    }
    default:
        return 0.0f;
    }
}

// The effects and time shift of voice d of a voice-adding effect.
void addVoiceEffects(NoteBody* body, const NoteRecord* note, int32_t track,
                     const EffectInstance* voiceEffect, float voiceValue, uint8_t voiceIndex) {
    // Must follow the structural effects, which may change the frame durations averaged here, and
    // come before rangeFrames, which reads this shift from renderFactor.
    body->renderFactor =
        voiceShift(body, meanFrameDuration(body), note, track, voiceEffect, voiceIndex);
    switch (voiceEffect->key.type) {
    case kEffectHarmony:
        addVoiceEffect(body, kEffectShiftPitch, voiceEffect, voiceValue, voiceIndex);
        if (parameterValue(voiceEffect, 1) != 0.0f) {
            addVoiceEffect(body, kEffectLevel, voiceEffect, voiceValue, voiceIndex);
        }
        // The overlay is looked up at the note's start for the body's first layer type; without
        // that hook a chord harmony gets no overlay effect.
        if (std::lround(parameterValue(voiceEffect, 0)) == kHarmonyChordMode &&
            gNoteEffectHooks.chordOverlayAtNote &&
            gNoteEffectHooks.chordOverlayAtNote(note->effectiveStart,
                                                body->layerTypeSlots[0].type)) {
            addVoiceEffect(body, kEffectChordOverlay, voiceEffect, voiceValue, voiceIndex);
        }
        break;
    case kEffectReverb:
    case kEffectDelay:
        // With no positive delay the voice gets no level effect.
        if (effectValueAtNote(voiceEffect, note) > 0.0f) {
            addVoiceEffect(body, kEffectLevel, voiceEffect, voiceValue, voiceIndex);
        }
        break;
    case kEffectChord:
        addVoiceEffect(body, kEffectShiftPitch, voiceEffect, voiceValue, voiceIndex);
        break;
    default:
        break;
    }
}

// Frames [first, end) of the body to render for a time range.
void rangeFrames(const NoteBody* body, const NoteRecord* note, float rangeStart, float rangeEnd,
                 int32_t* first, int32_t* end) {
    const int32_t n = body->frameCount();
    // A shifted voice sounds later than its frames say, so the range is moved back by the shift.
    // For a shift of 0.5 s, a range starting at 2.0 s is looked up at 1.5 s.
    const double shift = body->renderFactor;
    double time = note->effectiveStart;
    int32_t r = -1;
    int32_t l = -1;
    for (int32_t i = 0; i < n; ++i) {
        const double duration = body->frameDurations != nullptr ? body->frameDurations[i]
                                                                : body->framePeriod;
        // From here time is the end of frame i, so r becomes the first frame still sounding after
        // the range starts and l the first one that ends after the range does.
        time += duration;
        if (r < 0 && time > rangeStart - shift) {
            r = i;
        }
        if (time > rangeEnd - shift) {
            l = i;
            break;
        }
    }
    *first = r < kRangeFramesBefore + 1 ? 0 : r - kRangeFramesBefore;
    // If no frame ends past the range, rendering runs to the body's end. Otherwise r = 10 and l =
    // 12 give frames [8, 14), and r = l = 10 gives [8, 13), cut off at n.
    if (l < 0) {
        *end = n;
    } else {
        *end = std::min(n, l + kRangeFramesAfter + (r == l ? 1 : 0));
    }
}

// B follows the pitch the curve moved to (for strings, and for any body
// whose pitch fell): 10^(k x semitones moved).
void followInharmonicity(NoteBody* body) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(body->inharmonicity > 0.0f) || body->pitchTrack == nullptr ||
        body->formantTrack == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    // Old and new pitch are averages over the frames weighted by amplitude, so loud frames decide
    // how far the note moved and silent ones don't count.
    double weightSum = 0.0;
    double oldSum = 0.0;
    double newSum = 0.0;
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->harmonicNumber == 0 || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t f = 0; f < n; ++f) {
            if (body->formantTrack[f] == 0.0f) {
                continue;
            }
            double a = 0.0;
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                // Amplitudes are stored component after component, n frames each. The 64-bit index
                // keeps the product from overflowing.
                a += arrays->amplitudes[static_cast<int64_t>(k) * n + f];
            }
            weightSum += a;
            oldSum += body->formantTrack[f] * a;
            newSum += body->pitchTrack[f] * a;
        }
    }
    // A body with no sounding harmonic has no average pitch to compare.
    if (weightSum <= 0.0) {
        return;
    }
    const double oldPitch = oldSum / weightSum;
    const double newPitch = newSum / weightSum;
    const uint16_t type = body->layerTypeSlots[0].type;
    const bool strings = isInharmonicLayerType(type);
    if (oldPitch == newPitch || oldPitch == 0.0 || !(strings || newPitch < oldPitch)) {
        return;
    }
    const double k = type == kPianoType ? kPianoInharmonicityExponent : kStringInharmonicityExponent;
    // The exponent turns a frequency ratio into semitones times k. For an octave up with the
    // string constant it is 0.602 / 0.301 = 2, so B is multiplied by 2^2 = 4.
    body->inharmonicity = static_cast<float>(
        body->inharmonicity * std::pow(newPitch / oldPitch, k * 12.0 / std::log10(2.0)));
}

}  // namespace

// Either hook breaks the shortcut: voice effects make a voice sound different from its note, and
// structural effects retime it.
bool voicesAreShiftedCopies() {
    return gNoteEffectHooks.addVoiceEffect == nullptr &&
           gNoteEffectHooks.applyStructuralEffects == nullptr;
}

float voiceStartShift(const NoteBody* analysed, const NoteRecord* note, int32_t track,
                      const EffectInstance* voiceEffect, uint8_t voiceIndex) {
    // Without structural effects the voice's frame durations are all its
    // frame period when its shift is taken.
    return voiceShift(analysed, analysed->framePeriod, note, track, voiceEffect, voiceIndex);
}

// A body without frames succeeds with nothing allocated. On success with frames, the array exists
// and can be changed frame by frame.
bool resetBodyFrameDurations(NoteBody* body) {
    const int32_t n = body->frameCount();
    if (n <= 0) {
        return true;
    }
    if (body->frameDurations == nullptr) {
        body->frameDurations = allocateArray<float>(static_cast<size_t>(n));
        if (body->frameDurations == nullptr) {
            return false;
        }
    }
    std::fill(body->frameDurations, body->frameDurations + n, body->framePeriod);
    return true;
}

// The exact comparison is intended: frames left alone still hold the very value that
// resetBodyFrameDurations wrote. One differing frame keeps the whole array.
void dropUniformBodyFrameDurations(NoteBody* body) {
    if (body->frameDurations == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    for (int32_t i = 0; i < n; ++i) {
        if (body->frameDurations[i] != body->framePeriod) {
            return;
        }
    }
    std::free(body->frameDurations);
    body->frameDurations = nullptr;
}

namespace {

// The fundamental the harmonics of value index i of the body sit on, read
// against the reference body they were copied from: its pitch moved by as
// much as the body's lowest harmonic moved from the reference's. 0 when no
// harmonic sounds in both.
float harmonicsFundamental(const NoteBody& body, const NoteBody& reference, int32_t i) {
    const float base = reference.pitchTrack[i];
    // The two bodies may have different harmonic counts when an effect plan enlarged one of them,
    // so just the shared ones are compared.
    const int32_t count = std::min(body.harmonicCount, reference.harmonicCount);
    for (int32_t h = 0; h < count; ++h) {
        const HarmonicArrays* own = body.harmonics[h];
        const HarmonicArrays* other = reference.harmonics[h];
        if (own == nullptr || other == nullptr || own->frequencies == nullptr ||
            other->frequencies == nullptr || body.layerCounts[h] == 0 ||
            reference.layerCounts[h] == 0) {
            continue;
        }
        const float f = own->frequencies[i];
        const float g = other->frequencies[i];
        if (f <= 0.0f || g <= 0.0f) {
            continue;
        }
        // An expanded body moves by a difference in Hz, any other by a ratio. With base 220, g =
        // 440 and f = 466, the ratio gives 233 and the difference 246.
        return (body.flagsNow() & kBodyFlagExpanded) != 0 ? base + (f - g) : base * (f / g);
    }
    return 0.0f;
}

}  // namespace

void resynthesiseAlongPitch(NoteBody* body, const NoteBody* reference, int32_t track) {
    // A body compared with itself would show no movement, and a single-value body can't be matched
    // by index with one that has a value for each frame.
    if (body == nullptr || reference == nullptr || body == reference || body->pitchTrack == nullptr ||
        reference->pitchTrack == nullptr || body->frameCount() <= 0 ||
        body->isSingleValue() != reference->isSingleValue()) {
        return;
    }
    const int32_t values = std::min(body->valueCount(), reference->valueCount());
    bool moved = false;
    for (int32_t i = 0; i < values; ++i) {
        const float pitch = body->pitchTrack[i];
        const float sounding = harmonicsFundamental(*body, *reference, i);
        // Skips values without a pitch or a sounding harmonic, and those already close enough.
        // Measuring from the harmonics means a second call doesn't move them again.
        if (pitch <= 0.0f || sounding <= 0.0f || std::fabs(pitch - sounding) <= kPitchMovedHz) {
            continue;
        }
        // From the curve the harmonics sit on along to the new one.
        body->pitchTrack[i] = sounding;
        // i indexes the body's arrays, while the call takes a frame number that starts at
        // firstFrame.
        setBodyFrequencyAtFrame(body, body->firstFrame + i, pitch, true);
        moved = true;
    }
    if (moved) {
        // The phases follow the reference's plus the frequency moved since.
        body->alignPhases(false, reference, nullptr, track, -1, -1);
    }
}

bool rebuildNoteAfterEdit(NoteBody* analysed, NoteBody** sounding, NoteRecord* note,
                          int32_t track, int32_t mode, bool swap,
                          const EffectInstance* voiceEffect, float voiceValue,
                          uint8_t voiceIndex, float rangeStart, float rangeEnd) {
    if (analysed == nullptr || sounding == nullptr) {
        return false;
    }
    const bool pitched = isPitched(analysed);
    bool pitchMoved = false;
    if (modeSynthesises(mode) && !swap && pitched) {
        // A pitch effect counts as movement in advance, because it writes the curve later in this
        // call, after the decision has been made.
        pitchMoved = pitchCurveMoved(analysed) ||
                     (note != nullptr && modeRenders(mode) &&
                      gNoteEffectHooks.noteHasActivePitchEffect &&
                      gNoteEffectHooks.noteHasActivePitchEffect(note, track));
    }
    // A voice of a pitched body is re-synthesised even if the analysed curve never moved, since
    // its shift effects move the pitch.
    const bool resynthesise =
        modeSynthesises(mode) && (pitchMoved || (voiceEffect != nullptr && pitched));

    HarmonicPlan plan;
    // Leaves the full, no-synthesis, transfer and render modes. Effects are placed by the note's
    // times, so without a note none run.
    const bool withEffects = mode != kRebuildCopy && mode != kRebuildCopyDropType14 &&
                             mode != kRebuildJoin && note != nullptr;
    if (withEffects && gNoteEffectHooks.collectHarmonicEffects) {
        plan.count = gNoteEffectHooks.collectHarmonicEffects(analysed, note, track, mode, &plan.plan);
        if (plan.count > 0 && gNoteEffectHooks.harmonicLayoutForEffects) {
            gNoteEffectHooks.harmonicLayoutForEffects(plan.plan, &plan.harmonicCount,
                                                      plan.layerCounts);
            plan.hasLayout = true;
        }
    }

    NoteBody* body = *sounding;
    if (body == nullptr) {
        const bool synthesiseAdded = mode == kRebuildFull || mode == kRebuildNoSynthesis ||
                                     mode == kRebuildRender;
        // The copy is made with the plan's harmonic layout from the start, so the effects find
        // room for the harmonics they add.
        if (!duplicateNoteBody(analysed, &body, resynthesise, false, true,
                               plan.hasLayout ? plan.harmonicCount : 0,
                               plan.hasLayout ? plan.layerCounts : nullptr, !synthesiseAdded,
                               -1.0f, -1.0f, false)) {
            plan.release();
            return false;
        }
        // Nothing of the new copy has been rendered, so the first pass begins at frame 0.
        body->renderedUntilFrame = 0;
        markBodyEdited(body);
        // The analysed body belongs to the document: a render thread, which
        // never writes a document, leaves its mark to the thread holding the lock.
        if (modeRenders(mode) && voiceEffect == nullptr && holdsTrackData()) {
            markBodyEdited(analysed);
        }
        *sounding = body;
    } else {
        // A reused body grows to the larger of both layouts but never shrinks, so harmonics it
        // already has keep their place.
        if (plan.hasLayout) {
            bool grow = plan.harmonicCount > body->harmonicCount;
            uint8_t counts[kMaxHarmonics];
            for (int32_t h = 0; h < kMaxHarmonics; ++h) {
                counts[h] = std::max(plan.layerCounts[h], body->layerCounts[h]);
                grow = grow || counts[h] > body->layerCounts[h];
            }
            if (grow && !body->resize(-1, std::max(plan.harmonicCount, body->harmonicCount),
                                      counts, body->framePeriod, -1)) {
                plan.release();
                return false;
            }
        }
        // The effect list is replaced by the analysed body's current one, so edits to effects
        // since the last rebuild take hold. renderedUntilFrame is kept, which lets a later range
        // continue where the last one ended.
        if (body->effects != nullptr) {
            freeEffectInstanceList(&body->effects, nullptr, &body->effectCount,
                                   &body->effectCapacity);
        }
        if (!callCopyNoteEffects(analysed, body, -1.0f, -1.0f)) {
            plan.release();
            return false;
        }
    }
    // Clears the shift left by an earlier voice; addVoiceEffects sets it again when this rebuild
    // is for one.
    body->renderFactor = 0.0f;
    // With swap the analysed body is processed in place and the slot keeps the copy.
    NoteBody* target = swap ? analysed : body;

    if (modeRenders(mode)) {
        if (gOutputSampleRate.load() == 0) {
            gOutputSampleRate = kDefaultOutputRate;
        }
        const float nyquist = static_cast<float>(gOutputSampleRate.load()) / 2.0f;
        const int32_t n = target->frameCount();
        for (int32_t h = 0; h < target->harmonicCount; ++h) {
            HarmonicArrays* arrays = target->harmonics[h];
            // A harmonic is judged by its first component at frame 0 and then kept or silenced as
            // a whole. At 48000 Hz the limit is 24000 Hz.
            if (arrays == nullptr || arrays->amplitudes == nullptr || n <= 0 ||
                harmonicFrequency(target, h, 0, 0) < nyquist) {
                continue;
            }
            std::fill(arrays->amplitudes,
                      arrays->amplitudes + static_cast<int64_t>(target->layerCounts[h]) * n,
                      uint16_t{0});
        }
    }
    if (mode == kRebuildCopyDropType14) {
        dropFirstType14Effect(target);
    }

    if (withEffects) {
        // Taken before the hooks run, so that whatever they append can be cut off again
        // afterwards.
        const uint16_t ownCount = target->effectCount;
        // Gives the structural effects a full array to stretch; it is dropped later if they leave
        // it uniform.
        if (!resetBodyFrameDurations(target)) {
            plan.release();
            return false;
        }
        if (gNoteEffectHooks.applyStructuralEffects) {
            // The region's structural effects come first, then those in the body's own list.
            gNoteEffectHooks.applyStructuralEffects(target, note, track, true, modeRenders(mode));
            gNoteEffectHooks.applyStructuralEffects(target, note, track, false, modeRenders(mode));
        }
        if (voiceEffect != nullptr && !swap) {
            addVoiceEffects(target, note, track, voiceEffect, voiceValue, voiceIndex);
        }
        int32_t first = 0;
        // Read after the structural effects, which may have changed the number of frames.
        int32_t end = target->frameCount();
        // A negative rangeEnd means no range, so the whole body is processed.
        if (modeRenders(mode) && rangeEnd >= 0.0f) {
            rangeFrames(target, note, rangeStart, rangeEnd, &first, &end);
        }
        if (modeRenders(mode)) {
            // Frames done by earlier passes are not processed twice. With 40 frames rendered, a
            // range of [30, 55) becomes [40, 55).
            first = std::max(first, target->renderedUntilFrame);
        }
        // Nothing new to render counts as success, but the temporary effects and durations still
        // have to go. Re-synthesis is skipped too.
        if (first >= end) {
            truncateEffects(target, ownCount);
            dropUniformBodyFrameDurations(target);
            plan.release();
            return true;
        }
        if (gNoteEffectHooks.applyNoteEffects) {
            gNoteEffectHooks.applyNoteEffects(target, note, track, true, first, end, mode, plan.plan);
            const int32_t t = resolveTrack(track);
            // Automatic pitch-to-scale on the track acts on notes with no effects of their own, so
            // the second pass has to run for them as well.
            const bool everyNote =
                t >= 0 && (gTracks[t].trackFlags & kTrackFlagAutoPitchToScale) != 0;
            if (target->effectCount > 0 || everyNote) {
                gNoteEffectHooks.applyNoteEffects(target, note, track, false, first, end, mode,
                                                  plan.plan);
            }
        }
        if (modeRenders(mode)) {
            target->renderedUntilFrame = end;
        }
        truncateEffects(target, ownCount);
        dropUniformBodyFrameDurations(target);
    }

    if (resynthesise) {
        const bool allowed =
            plan.count == 0 || !gNoteEffectHooks.harmonicEffectsAllowResynthesis ||
            gNoteEffectHooks.harmonicEffectsAllowResynthesis(target, plan.plan);
        if (allowed) {
            if (gNoteEffectHooks.resynthesise) {
                gNoteEffectHooks.resynthesise(target, track);
            } else {
                // The reference is whichever body was not processed: the copy with swap, the
                // analysed body without.
                resynthesiseAlongPitch(target, swap ? body : analysed, track);
            }
        }
        // Comes before the snapshot is refreshed below, because it measures the move as the
        // difference between the two curves. With an effect plan, B is left alone.
        if (plan.count == 0 && mode != kRebuildJoin) {
            followInharmonicity(target);
        }
        // The new curve becomes the snapshot, so the next rebuild doesn't take the same movement
        // for a new one.
        if (target->pitchTrack != nullptr && target->formantTrack != nullptr) {
            std::copy(target->pitchTrack, target->pitchTrack + target->valueCount(),
                      target->formantTrack);
        }
    }

    // The plan's last use is above; the transfer hooks work on the body alone.
    plan.release();
    if (mode == kRebuildTransfer) {
        if (gNoteEffectHooks.transferModeActive && gNoteEffectHooks.transferModeActive() &&
            gNoteEffectHooks.applyHarmonicTransfer) {
            gNoteEffectHooks.applyHarmonicTransfer(target);
        }
        if (gNoteEffectHooks.transferTotal && gNoteEffectHooks.transferTotal() != 0.0f &&
            gNoteEffectHooks.applyPendingTransfer) {
            gNoteEffectHooks.applyPendingTransfer(target);
        }
    }
    return true;
}
