// The effect dispatcher: routes an instance to its kernel within the gates
// of the pass, expands combos into temporary instances of their catalogue
// members (sharing one budget of kComboDepthLimit dispatched members along a
// chain), merges a member's curves with the combo's, keeps the work buffers
// of the harmonic-profile kernels, and walks a note's audio groups.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "document/audio_groups.h"
#include "document/pitch_adjustments.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "editing/editing_internal.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Seconds two envelope times may differ and still count as one.
constexpr float kTimeTolerance = 0.001f;
// Audio groups nest at most this deep; a deeper chain (a loop of parent ids
// from a damaged file) ends the walk.
constexpr int32_t kMaxGroupNesting = 256;

// ---------------------------------------------------------------------------
// Combos
// ---------------------------------------------------------------------------

// Whether member i of the combo takes part in the dispatch (step 3 and the
// voice selection of step 4).
bool memberTakesPart(const CatalogueEntry& entry, int32_t i, int32_t voiceStart,
                     const EffectDispatch& d, bool unpitched) {
    const EffectKey key = entry.members[i].key;
    // Profile effects run in the profile pass and the others outside it, so a member is never
    // applied twice across the two. The remaining tests narrow the choice when their flag is set.
    if (effectShapesHarmonicProfile(key) != d.profilePass ||
        (d.pitchOnly && !effectActsOnPitchCurve(key, false)) ||
        (d.amplitudeOnly && !effectChangesAmplitude(key)) ||
        (d.timeOnly && !effectIsTimeEffect(key, false)) ||
        (unpitched && !effectAppliesToUnpitched(key))) {
        return false;
    }
    // Members up to and including the voice-adding one apply to each voice; those after it are
    // shared out among the voices below.
    if (voiceStart < 0 || i < voiceStart) {
        return true;
    }
    // Each voice takes one of the members of the same type in turn.
    int32_t sameType = 0;
    int32_t before = 0;
    for (int32_t j = voiceStart; j < entry.memberCount; ++j) {
        if (entry.members[j].key.type == key.type) {
            ++sameType;
            before += j < i ? 1 : 0;
        }
    }
    // With three members of one type, voice 4 takes the second: 4 % 3 is 1, and one such member
    // stands before it. A member that is alone in its type goes to every voice.
    return sameType <= 1 || d.voiceIndex % sameType == before;
}

void expandCombo(NoteBody* body, const EffectInstance& combo, const EffectDispatch& d,
                 int32_t depth) {
    const CatalogueEntry* entry = d.comboEntry;
    // The entry handed in is a shortcut and is used when both type and id match this combo;
    // otherwise the catalogue is searched.
    if (entry == nullptr || entry->key.type != combo.key.type || entry->key.id != combo.key.id) {
        entry = findCatalogueEntry(combo.key);
    }
    if (entry == nullptr || entry->members == nullptr) {
        return;
    }
    EffectDispatch members = d;
    // The shortcut belongs to this combo, so a member that is itself a combo looks up its own
    // entry.
    members.comboEntry = nullptr;
    const bool unpitched = body->isSingleValue();
    const float comboAmount = effectValue(combo, 0) / 100.0f;
    int32_t voiceStart = -1;
    for (int32_t i = 0; i < entry->memberCount; ++i) {
        const uint16_t type = entry->members[i].key.type;
        const bool voicesMember = d.voiceKey != nullptr && type == d.voiceKey->type;
        if (effectIsVoiceAdding(type) && !voicesMember) {
            // Members behind a voice-adding one belong to its voices. A pass that does not render
            // voices of that type therefore ends here and applies just the members in front.
            break;
        }
        if (voicesMember && voiceStart < 0) {
            // The first matching member fixes where the shared part begins; later ones of that
            // type do not move it.
            voiceStart = i + 1;
        }
        if (!memberTakesPart(*entry, i, voiceStart, d, unpitched)) {
            continue;
        }
        float amount = comboAmount;
        if (d.voiceKey != nullptr &&
            (d.voiceKey->type == kEffectTypeReverb || d.voiceKey->type == kEffectTypeDelay) &&
            voiceStart >= 0 && !effectIsVoiceAdding(type)) {
            // Effects placed behind a reverb or delay fade with the voice: a combo at 80 and a
            // voice level of 0.5 give an amount of 0.4.
            amount *= d.voiceLevel;
        }
        // A member without effect at this amount is skipped before the depth is raised, so it
        // costs nothing of the budget.
        if (!effectChangesAt(*entry, i, amount)) {
            continue;
        }
        // Depth counts dispatched members, not nesting alone: the third one runs at the starting
        // depth plus 3, and a nested combo counts on from there. A combo that contains itself thus
        // comes to an end.
        ++depth;
        EffectInstance member;
        instantiateComboMember(&member, combo, *entry, i, amount, false, d.track);
        applyEffectToNote(body, member, members, depth);
        freeEffectInstance(&member);
    }
}

// The span a member's envelope maps onto: the combo up to the document end.
float comboSpan(const EffectInstance& combo, int32_t track) {
    // A combo may reach past the end of the track; its span stops there.
    return std::min(combo.end, static_cast<float>(trackEndTime(track))) - combo.start;
}

// Union of the member's and the combo's envelope point times (seconds from
// the combo's start), sorted, with neighbours closer than a frame collapsed
// into the later one.
std::vector<float> mergedTimes(const ComboMember& member, const EffectInstance& combo,
                               const float* scales, int32_t track) {
    std::vector<float> times;
    for (int32_t p = 0; p < member.descriptorCount && member.descriptors != nullptr; ++p) {
        const ParameterEnvelope* envelope = member.descriptors[p].envelope;
        if (envelope == nullptr || envelope->points == nullptr) {
            continue;
        }
        for (uint32_t k = 0; k < std::min(envelope->pointCount, envelope->capacity); ++k) {
            // The member's times are stretched into seconds of the combo's span, while the combo's
            // own points already count in seconds from its start. After this both can be sorted
            // together.
            times.push_back(envelope->points[k].time * scales[p]);
        }
    }
    if (const ParameterEnvelope* own = effectEnvelope(combo, 0)) {
        for (uint32_t k = 0; k < own->pointCount; ++k) {
            times.push_back(own->points[k].time);
        }
    }
    std::sort(times.begin(), times.end());
    const int32_t t = resolveTrack(track);
    // With a 10 ms period the limit is 9 ms, so points a full frame apart survive rounding. If the
    // track does not resolve the limit is negative and nothing is collapsed.
    const float closest =
        (t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f) - kTimeTolerance;
    std::vector<float> merged;
    for (float time : times) {
        // Each later point replaces a neighbour that is too close, so 0.100, 0.105 and 0.110 with
        // a 9 ms limit leave just 0.110.
        while (!merged.empty() && time - merged.back() < closest) {
            merged.pop_back();
        }
        merged.push_back(time);
    }
    return merged;
}

// Gives the member's first parameter (both for Shift Pitch) one envelope that
// follows the member's curves scaled by the combo's amount over time; the
// second parameter of other members keeps the member's own curve.
void mergeComboEnvelopes(EffectInstance& out, const EffectInstance& combo,
                         const ComboMember& member, int32_t track) {
    const uint16_t type = member.key.type;
    const int32_t n = std::min<int32_t>(effectParameterCount(type), out.parameterCount);
    const float span = comboSpan(combo, track);
    const ParameterEnvelope* envelopes[kMaxEffectParameters] = {};
    float scales[kMaxEffectParameters] = {1.0f, 1.0f, 1.0f};
    for (int32_t p = 0; p < n && p < member.descriptorCount && member.descriptors != nullptr; ++p) {
        const ParamDescriptor& descriptor = member.descriptors[p];
        envelopes[p] = descriptor.envelope;
        if (descriptor.envelopeTimeSpan > 0.0f) {
            // Stretches the catalogue curve onto the combo: a curve drawn over 2 seconds in a span
            // of 4 gets the factor 2, and its point at 0.5 lands at 1.0. Without a stated time
            // span the times are taken as they are.
            scales[p] = span / descriptor.envelopeTimeSpan;
        }
    }
    const std::vector<float> times = mergedTimes(member, combo, scales, track);
    // If neither side has envelope points, the parameters keep their constant values and need no
    // envelope.
    if (times.empty()) {
        return;
    }
    const int32_t merged = type == kEffectTypeShiftPitch ? std::min(n, 2) : 1;
    const auto count = static_cast<uint32_t>(times.size());
    for (int32_t p = 0; p < merged; ++p) {
        // Room for all points is made before the loop below, which appends without checking the
        // capacity.
        if (!reserveParameterEnvelope(&out.parameters[p], count)) {
            return;
        }
    }
    if (n == 2 && merged == 1 && envelopes[1] != nullptr) {
        EffectParameter own{0.0f, const_cast<ParameterEnvelope*>(envelopes[1])};
        (void)copyEffectParameters(&own, &out.parameters[1], 1, true);
    }
    const ParameterEnvelope* comboEnvelope[1] = {effectEnvelope(combo, 0)};
    const float one = 1.0f;
    // The times are sorted, so each cursor moves forward and the curves are read in one pass.
    uint32_t memberCursors[kMaxEffectParameters] = {};
    uint32_t comboCursor = 0;
    const float comboValue = effectValue(combo, 0);
    const float comboEnd = combo.start + span;
    for (float time : times) {
        const float absolute = combo.start + time;
        float offsets[kMaxEffectParameters] = {};
        readComboEnvelopes(absolute, type, envelopes, scales, memberCursors, combo.start, comboEnd,
                           offsets);
        float comboOffset = 0.0f;
        // The combo's envelope is read with the same routine through one-entry arrays, which holds
        // as long as effectParameterCount gives one parameter for a combo.
        readComboEnvelopes(absolute, kEffectTypeCombo, comboEnvelope, &one, &comboCursor,
                           combo.start, comboEnd, &comboOffset);
        float amount = std::clamp((comboValue + comboOffset) / 100.0f, 0.0f, 1.0f);
        if (amount > 0.0f && type == kEffectTypeHarmony) {
            // Harmony is all or nothing: any amount above zero counts as full.
            amount = 1.0f;
        }
        for (int32_t p = 0; p < merged; ++p) {
            ParameterEnvelope& envelope = *out.parameters[p].envelope;
            const float base = out.parameters[p].value;
            // Points are stored as offsets from the base value. With a base of 6, a member offset
            // of 2 and an amount of 0.5 the point is 8 x 0.5 - 6 = -2, so base and point together
            // give 4.
            envelope.points[envelope.pointCount++] =
                EnvelopePoint{time, (base + offsets[p]) * amount - base};
        }
    }
}

// ---------------------------------------------------------------------------
// Work buffers
// ---------------------------------------------------------------------------

struct WorkBufferSlot {
    bool inUse;        // guarded by gEffectBufferMutex
    float* buffer;     // two halves of capacity floats; its data belongs to the taker
                       // while in use, the pointer is written under the mutex
    size_t capacity;   // floats per half
};
// A fixed pool. A released slot keeps its memory for the next taker and grows when a larger note
// needs it, so most of the work runs without allocating.
WorkBufferSlot gWorkBuffers[kMaxEffectWorkBuffers];
// Guards the in-use bytes when the program mutexes do not exist (tools, tests
// of other areas).
std::mutex gFallbackBufferMutex;

// Holds the mutex of the slots for a scope. The choice of mutex is made again on release, so
// gEffectBufferMutex must not be set or cleared while a lock is alive, or the wrong one would be
// unlocked.
class BufferSlotLock {
public:
    BufferSlotLock() {
        if (gEffectBufferMutex != nullptr) {
            gEffectBufferMutex->lock();
        } else {
            gFallbackBufferMutex.lock();
        }
    }
    ~BufferSlotLock() {
        if (gEffectBufferMutex != nullptr) {
            gEffectBufferMutex->unlock();
        } else {
            gFallbackBufferMutex.unlock();
        }
    }
    BufferSlotLock(const BufferSlotLock&) = delete;
    BufferSlotLock& operator=(const BufferSlotLock&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

void applyEffectToNote(NoteBody* body, const EffectInstance& instance, const EffectDispatch& d,
                       int32_t depth) {
    // The depth test is what ends combos that refer to each other in a circle.
    if (body == nullptr || d.flags == nullptr || depth > kComboDepthLimit) {
        return;
    }
    const uint16_t type = instance.key.type;
    // Combos branch off before the activity test; expandCombo judges each member at its own amount
    // instead.
    if (type == kEffectTypeCombo) {
        expandCombo(body, instance, d, depth);
        return;
    }
    if (!effectInstanceIsActive(instance)) {
        return;
    }
    // The source gate opens in the pass that shapes the final sound; the
    // shaping gate in the first pass only.
    const bool source = d.instrumentPresent == d.afterInstrumentPass;
    const bool shaping = !d.afterInstrumentPass;
    EffectResultFlags& flags = *d.flags;
    NoteBody& b = *body;
    switch (type) {
    case kEffectTypeVibrato:
    case kEffectTypeSlidePitch:
        if (source) {
            modulatePitchCurve(body, d.noteStart, instance,
                               type == kEffectTypeVibrato ? PitchCurve::Vibrato : PitchCurve::Slide,
                               d.pitchMode, d.firstFrame, d.endFrame, d.frameStep, d.track);
            // The flags are set without asking whether a frame was really bent, as the end
            // returned by the curve does not tell.
            flags.changed = 1;
            flags.loudness = 1;
        }
        break;
    case kEffectTypeQuantizePitch:
    case kEffectTypeFlattenPitch:
    case kEffectTypePitchToScale:
    case kEffectTypeScaleSnap:
        if (source) {
            const bool changed = applyPitchCorrection(body, d.noteStart, d.track, instance,
                                                      d.pitchMode, d.firstFrame, d.endFrame,
                                                      d.frameStep);
            // Loudness is flagged even if no pitch was written, while the flags below wait for a
            // real change.
            flags.loudness = 1;
            if (changed) {
                flags.changed = 1;
                if (type == kEffectTypePitchToScale || type == kEffectTypeScaleSnap) {
                    flags.scaleDone = 1;
                    flags.wholeNote = 1;
                }
            }
        }
        break;
    case kEffectTypeLevel:
        if (shaping) {
            applyLevelCurve(body, d.noteStart, instance, d.firstFrame, d.endFrame, d.frameStep,
                            d.track);
        }
        break;
    case kEffectTypeStereoPanning:
        if (shaping) {
            stereoPanningKernel(b, instance, d);
        }
        break;
    case kEffectTypeShiftFormant:
        if (shaping) {
            applyFormantShift(body, d.noteStart, instance, d.firstFrame, d.endFrame, d.track);
        }
        break;
    case kEffectTypeLowPass:
    case kEffectTypeHighPass:
        if (source) {
            frequencyCutKernel(b, instance, d);
        }
        break;
    case kEffectTypeReverse:
        // The kernel runs inside the condition, so outside the source pass it is not called at
        // all, and the flags follow its result.
        if (source && reverseKernel(b, instance, d)) {
            flags.changed = 1;
            flags.loudness = 1;
        }
        break;
    case kEffectTypeShiftPitch:
        if (shaping) {
            // Unlike the other pitch effects, Shift Pitch belongs to the first pass whether or not
            // an instrument is present.
            applyPitchShift(body, d.noteStart, instance, static_cast<uint32_t>(d.pitchMode),
                            d.firstFrame, d.endFrame, d.track);
            flags.changed = 1;
            flags.loudness = 1;
        }
        break;
    case kEffectTypeFilterNotes:
        if (source) {
            filterNotesKernel(b, instance, d);
        }
        break;
    case kEffectTypeExpandPitch:
    case kEffectTypeInvertPitch:
        if (source) {
            if (type == kEffectTypeExpandPitch) {
                expandPitch(body, d.noteStart, instance, d.pitchMode, d.firstFrame, d.endFrame,
                            d.track);
            } else {
                invertPitch(body, d.noteStart, instance, d.pitchMode, d.firstFrame, d.endFrame,
                            d.track);
            }
            flags.changed = 1;
            flags.loudness = 1;
        }
        break;
    case kEffectTypeClipStart:
        if (shaping) {
            clipStartKernel(b, instance, d);
        }
        break;
    case kEffectTypeDelayedStart:
        if (shaping) {
            delayedStartKernel(b, instance, d);
        }
        break;
    case kEffectTypeGate:
        if (source) {
            gateKernel(b, instance, d);
        }
        break;
    case kEffectTypeCompression:
        if (source) {
            compressionKernel(b, instance, d);
        }
        break;
    case kEffectTypeStereoPass:
        if (shaping) {
            stereoPassKernel(b, instance, d);
        }
        break;
    case kEffectTypeShiftPhase:
        if (shaping) {
            shiftPhaseKernel(b, instance, d);
        }
        break;
    case kEffectTypeFilterBackground:
    case kEffectTypeLimitForeground:
        if (source) {
            backgroundKernel(b, instance, d);
        }
        break;
    case kEffectTypeBlipRemoval:
    case kEffectTypeTonesAndHum:
    case kEffectTypeOvertoneLevel:
    case kEffectTypeFundamentalLevel:
    case kEffectTypePurify:
        // These work on the harmonic profile and need both gates: the source pass and the profile
        // pass.
        if (source && d.profilePass) {
            profileKernel(b, instance, d);
        }
        break;
    default:
        // Voices, time effects, random effects and instrument sounds act
        // elsewhere.
        break;
    }
}

void instantiateComboMember(EffectInstance* out, const EffectInstance& combo,
                            const CatalogueEntry& entry, int32_t member, float amount,
                            bool skipEnvelopes, int32_t track) {
    // Cleared before the first return, so the caller can hand the result to freeEffectInstance
    // whichever way this ends.
    std::memset(static_cast<void*>(out), 0, sizeof(EffectInstance));
    if (entry.members == nullptr || member < 0 || member >= entry.memberCount) {
        return;
    }
    const ComboMember& m = entry.members[member];
    const uint16_t type = m.key.type;
    out->key = m.key;
    out->start = combo.start;
    out->end = combo.end;
    const int32_t n = effectParameterCount(type);
    if (!allocEffectParameters(out, n)) {
        return;
    }
    const float comboValue = effectValue(combo, 0);
    // A negative amount asks for the combo's own value: 40 becomes 0.4, zero stays zero, and
    // Harmony takes any other value as full.
    if (amount < 0.0f) {
        amount = comboValue == 0.0f ? 0.0f
                 : type == kEffectTypeHarmony ? 1.0f
                                              : comboValue / 100.0f;
    }
    float values[2] = {0.0f, 0.0f};
    // Shift Pitch scales both parameters with the amount. For other members the second one is
    // taken as at full amount, so a weaker combo weakens the effect without altering that setting.
    const float second = type == kEffectTypeShiftPitch ? amount : 1.0f;
    sliderToEffectParams(m.key, effectParamAt(amount, entry, member, 0), &values[0],
                         effectParamAt(second, entry, member, 1), n > 1 ? &values[1] : nullptr,
                         0.0f, nullptr, true);
    for (int32_t p = 0; p < n; ++p) {
        out->parameters[p].value = values[p];
        out->savedParameters[p].value = values[p];
    }
    if (!skipEnvelopes) {
        // Comes after the base values are set, because the merged points are stored relative to
        // them.
        mergeComboEnvelopes(*out, combo, m, track);
    }
}

// Reads each parameter's curve at an absolute time by linear interpolation and returns the
// parameter count. The caller keeps the cursors and must ask for times in ascending order, since a
// cursor does not move back.
int32_t readComboEnvelopes(float time, uint16_t type, const ParameterEnvelope* const* envelopes,
                           const float* scales, uint32_t* cursors, float spanStart, float spanEnd,
                           float* out) {
    const int32_t n = effectParameterCount(type);
    for (int32_t p = 0; p < n; ++p) {
        const ParameterEnvelope* envelope = envelopes[p];
        // A parameter without a curve gets an offset of zero, so the caller can add the result
        // without a test.
        out[p] = 0.0f;
        if (envelope == nullptr || envelope->points == nullptr || envelope->pointCount == 0) {
            continue;
        }
        const uint32_t count = std::min(envelope->pointCount, envelope->capacity);
        const auto absolute = [&](uint32_t k) {
            return envelope->points[k].time * scales[p] + spanStart;
        };
        uint32_t& j = cursors[p];
        // Stops at the first point no more than 1 ms before the time, so a time that falls on a
        // point yields that point's value in spite of rounding.
        while (j < count && absolute(j) < time - kTimeTolerance) {
            ++j;
        }
        // Before the first point the curve rises from zero at the span's start: with a start of 10
        // and a first point of 4 at second 12, time 11 reads 2.
        const float previousTime = j > 0 ? absolute(j - 1) : spanStart;
        const float previousValue = j > 0 ? envelope->points[j - 1].value : 0.0f;
        // Behind the last point the curve falls back to zero at the span's end: from 4 at second
        // 12 and an end at 14, time 13 reads 2.
        const float nextTime = j < count ? absolute(j) : spanEnd;
        const float nextValue = j < count ? envelope->points[j].value : 0.0f;
        // Two points at practically the same time make a step. The later value is taken, which
        // also avoids dividing by zero.
        if (std::fabs(nextTime - previousTime) <= kTimeTolerance) {
            out[p] = nextValue;
            continue;
        }
        // The lower limit keeps a time before the span from extrapolating backwards.
        const float elapsed =
            std::max(std::min(time - previousTime, spanEnd - spanStart), 0.0f);
        const float fraction = elapsed / (nextTime - previousTime);
        out[p] = (1.0f - fraction) * previousValue + fraction * nextValue;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Work buffers
// ---------------------------------------------------------------------------

float* acquireEffectWorkBuffer(const NoteBody* body, float** before) {
    *before = nullptr;
    // A note without frames or harmonics gets no buffer; callers must expect null here as well as
    // when the pool is used up or memory runs out.
    if (body == nullptr || body->frameCount() <= 0 || body->harmonicCount == 0) {
        return nullptr;
    }
    WorkBufferSlot* slot = nullptr;
    {
        // The lock covers just the claim. Once inUse is set no other taker picks the slot, so the
        // allocation can run without holding up other threads.
        BufferSlotLock lock;
        for (WorkBufferSlot& candidate : gWorkBuffers) {
            if (!candidate.inUse) {
                candidate.inUse = true;
                slot = &candidate;
                break;
            }
        }
    }
    if (slot == nullptr) {
        return nullptr;
    }
    // One float per frame and harmonic; the buffer holds two such halves.
    const size_t n = static_cast<size_t>(body->frameCount()) * body->harmonicCount;
    if (slot->capacity < n) {
        // The slot's pointer is written under the mutex: the releases of
        // other takers compare it.
        auto* grown = static_cast<float*>(std::realloc(slot->buffer, sizeof(float) * 2 * n));
        if (grown == nullptr) {
            // A failed realloc leaves the old block allocated, so it is freed here and the slot
            // goes back empty.
            std::free(slot->buffer);
        }
        BufferSlotLock lock;
        slot->buffer = grown;
        slot->capacity = grown != nullptr ? n : 0;
        if (grown == nullptr) {
            slot->inUse = false;
            return nullptr;
        }
    }
    *before = slot->buffer + n;
    // The second half begins n floats in, right behind this note's values and not at the slot's
    // capacity. Neither half is cleared, so the taker must write a value before reading it.
    return slot->buffer;
}

// Finds the slot by its buffer pointer, so it needs the pointer acquireEffectWorkBuffer returned,
// not the one stored through before. The memory stays with the slot.
void releaseEffectWorkBuffer(float* buffer) {
    if (buffer == nullptr) {
        return;
    }
    BufferSlotLock lock;
    for (WorkBufferSlot& slot : gWorkBuffers) {
        if (slot.inUse && slot.buffer == buffer) {
            slot.inUse = false;
            return;
        }
    }
}

// Writes the profile back into the layers and gives the buffer back, even without a body. The
// caller must not release it again: by then the slot may belong to another taker.
void commitEffectWorkBuffer(NoteBody* body, float* buffer) {
    if (buffer == nullptr) {
        return;
    }
    if (body != nullptr) {
        const int32_t frames = body->frameCount();
        for (int32_t m = 0; m < body->harmonicCount; ++m) {
            HarmonicArrays* arrays = body->harmonics[m];
            if (arrays == nullptr || arrays->amplitudes == nullptr) {
                continue;
            }
            const int32_t layers = body->layerCounts[m];
            for (int32_t f = 0; f < frames; ++f) {
                const float v = buffer[f + static_cast<int64_t>(frames) * m];
                // Raises the value to kProfileExpansion relative to full scale, so 32767 maps to
                // itself. Zero and below become silence.
                const double target =
                    v > 0.0f ? 32767.0 * std::pow(v / 32767.0, kProfileExpansion) : 0.0;
                double sum = 0.0;
                for (int32_t k = 0; k < layers; ++k) {
                    sum += arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
                }
                // A silent cell has no proportions to share the target by, and dividing by its sum
                // would fail, so it stays silent.
                if (sum == 0.0) {
                    continue;
                }
                for (int32_t k = 0; k < layers; ++k) {
                    uint16_t& a = arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
                    // Each layer keeps its share: amplitudes 300 and 100 with a target of 200
                    // become 150 and 50. The sum was taken before the first write, and the limit
                    // keeps the 16-bit value from wrapping.
                    a = static_cast<uint16_t>(std::min(a * target / sum + 0.5, 65535.0));
                }
            }
        }
    }
    releaseEffectWorkBuffer(buffer);
}

// Frees every slot, those in use included, so it may be called only when no taker still holds a
// buffer.
void resetEffectWorkBuffers() {
    BufferSlotLock lock;
    for (WorkBufferSlot& slot : gWorkBuffers) {
        std::free(slot.buffer);
        slot = WorkBufferSlot{};
    }
}

// ---------------------------------------------------------------------------
// Audio groups
// ---------------------------------------------------------------------------

void collectGroupEffects(TrackRecord& track, int32_t groupId, EffectInstance* out,
                         int32_t* count, bool copy, const AudioGroup* start) {
    // Starts at the given group if there is one, otherwise at the id, and goes outwards, so
    // effects of inner groups come before those of their parents.
    const AudioGroup* group = start != nullptr ? start : findAudioGroup(track, groupId);
    for (int32_t level = 0; group != nullptr && level < kMaxGroupNesting; ++level) {
        for (uint16_t i = 0; i < group->effectCount && group->effects != nullptr; ++i) {
            // With copy off the walk just counts, which lets a caller size the array first and
            // fill it in a second call.
            if (copy && out != nullptr) {
                EffectInstance& copied = out[*count];
                copied = group->effects[i];
                // The effect takes over the span of the group that holds it, in place of its own.
                copied.start = group->start;
                copied.end = group->end;
            }
            // Adds to what the caller passed in and does not start from zero, so the count must be
            // set beforehand; it is also the index of the next free place in out.
            ++*count;
        }
        if (group->parent == 0) {
            return;
        }
        const AudioGroup* parent = findAudioGroup(track, group->parent);
        if (parent == nullptr) {
            // A stale parent id is cleared only where the document may be written.
            if (isMainThread() && holdsTrackData()) {
                const_cast<AudioGroup*>(group)->parent = 0;
            }
            return;
        }
        group = parent;
    }
}
