// Time-effect kernels: the moves of a note's effective times (Reverse,
// Quantize Time, Warp Time, Shift Time, Fit To Bars, combos), the two
// frame-duration kernels and the walk that retimes a group tree.
#include <algorithm>
#include <cmath>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "editing/beat_grid_snap.h"
#include "editing/editing_internal.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_engine.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"

namespace {

bool finite(float value) { return std::isfinite(value); }

// Start of bar b (the end of bar b - 1, or the start of bar 0).
float barStart(const TrackRecord& record, int32_t b) {
    // b may equal the bar count: the result is then the end of the last bar, the case
    // fitTargetLength meets when an instance starts past the last bar.
    return b > 0 ? record.barEnds[b - 1] : record.firstBarStart;
}

// Length of the last bar, at least 0.1 s.
float lastBarLength(const TrackRecord& record) {
    // Needs at least one bar, since barEnds[0] is read when the count is not above 1;
    // fitTargetLength returns before calling it on a track without bars.
    const int32_t n = record.barCount;
    const float length = n > 1 ? record.barEnds[n - 1] - record.barEnds[n - 2]
                               : record.barEnds[0] - record.firstBarStart;
    // The floor keeps a last bar of zero or negative length from making the extrapolated bars add
    // nothing or count backwards.
    return std::max(length, 0.1f);
}

// The first value of the instance at the time (its envelope evaluated when
// it has one).
float firstValueAt(const EffectInstance& instance, float time, int32_t track) {
    if (effectEnvelope(instance, 0) == nullptr) {
        return effectValue(instance, 0);
    }
    // Two slots because the evaluation is asked for all parameters, though only the first value is
    // handed back.
    float values[2] = {0.0f, 0.0f};
    evaluateEffectEnvelope(time, instance, values, kAllEffectParameters, true, 1.0f, track);
    return values[0];
}

// Target length of b bars from the bar that holds the instance start, and
// the start of that span; false without bars.
bool fitTargetLength(const EffectInstance& instance, int32_t bars, int32_t track, float* length) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t n = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    if (n == 0) {
        return false;
    }
    // Capped at n, so an instance that starts after the last bar measures from the end of that
    // bar.
    const auto e = static_cast<int32_t>(std::min<uint32_t>(barIndexAfterFrame(instance.start, t),
                                                           static_cast<uint32_t>(n)));
    const float from = barStart(record, e);
    // Index of the last bar of the span, which may lie past the track's bars; each missing bar
    // then counts as one more last bar. With n = 5, e = 3 and bars = 4, last is 6: the result is
    // barEnds[4] - from plus 6 + 1 - 5 = 2 last-bar lengths. With e = 5 the first part is zero and
    // all four bars are extrapolated.
    const int64_t last = static_cast<int64_t>(e) + bars - 1;
    if (last < n) {
        *length = record.barEnds[last] - from;
    } else {
        *length = (record.barEnds[n - 1] - from) +
                  static_cast<float>(last + 1 - n) * lastBarLength(record);
    }
    return true;
}

// The instance's span up to the document end; 0 or less when empty.
float spanToDocumentEnd(const EffectInstance& instance, int32_t track) {
    return std::min(instance.end, static_cast<float>(trackEndTime(track))) - instance.start;
}

// Mean Warp Time factor over [0, d] from the instance start: the value's
// factor without an envelope, else the time-weighted mean of the factors
// along the envelope's points (linear between them), up to d or the last
// point. An envelope of no points takes the value's factor.
float meanWarpFactor(const EffectInstance& instance, float d) {
    const float value = effectValue(instance, 0);
    const ParameterEnvelope* envelope = effectEnvelope(instance, 0);
    if (envelope == nullptr || envelope->points == nullptr || envelope->pointCount == 0) {
        return signedAmountToFactor(value);
    }
    double area = 0.0;
    double covered = 0.0;
    // Point times are measured from the instance start and point values are offsets added to the
    // base value. The curve begins at offset 0 at time 0; a first point at time 0 has no width and
    // just replaces that starting offset.
    float previousTime = 0.0f;
    float previousOffset = 0.0f;
    // The factor taken linearly between the points (trapezoids).
    for (uint32_t k = 0; k < envelope->pointCount && previousTime < d; ++k) {
        const EnvelopePoint point = envelope->points[k];
        // Points that are not finite or run backwards are dropped without touching the previous
        // point, so widths stay non-negative and the next good point joins directly to the last
        // good one.
        if (!finite(point.time) || !finite(point.value) || point.time < previousTime) {
            continue;
        }
        // The segment that crosses d is cut there and its end offset interpolated. With value 0,
        // points (0, 0) and (2, 1) and d = 1, the fraction is 0.5 and the end offset 0.5, so the
        // area is 0.5 * (1 + 1.5) * 1 = 1.25 and the mean 1.25.
        const float to = std::min(point.time, d);
        const float width = to - previousTime;
        if (width > 0.0f) {
            const float fraction = width / (point.time - previousTime);
            const float endOffset = previousOffset + (point.value - previousOffset) * fraction;
            area += 0.5 * (signedAmountToFactor(value + previousOffset) +
                           signedAmountToFactor(value + endOffset)) * width;
            covered += width;
        }
        previousTime = point.time;
        previousOffset = point.value;
    }
    // Nothing was covered, for example when the only point sits at time 0; the base value's factor
    // is used and a division by zero avoided.
    if (covered <= 0.0) {
        return signedAmountToFactor(value);
    }
    // Divides by the covered time and not by d, so a stretch after the last point has no weight in
    // the mean.
    return static_cast<float>(area / covered);
}

// Whether a combo member takes part in moving the note's times.
bool memberMovesTimes(const CatalogueEntry& entry, int32_t member, float amount, bool pitched) {
    const EffectKey key = entry.members[member].key;
    if (!effectIsTimeEffect(key, false)) {
        return false;
    }
    if (!pitched && !effectAppliesToUnpitched(key)) {
        return false;
    }
    return effectChangesAt(entry, member, amount);
}

}  // namespace

// Maps a signed amount to a positive factor, symmetric around 1: 0 gives 1, 1 gives 2 and -1 gives
// 1/2. The divisor is above 1 for every negative amount, so it cannot reach zero. A value that is
// not finite gives the neutral factor.
float signedAmountToFactor(float amount) {
    if (!finite(amount)) {
        return 1.0f;
    }
    return amount >= 0.0f ? amount + 1.0f : 1.0f / (1.0f - amount);
}

// Divides the bar at the time by its beats, with compound metres counted in threes: a numerator of
// 6 gives 2 beats, 9 gives 3 and 12 gives 4, while 3 stays 3. A numerator of 0 is read as 4. An
// unresolved track gives 0, which makes Shift Time leave the note alone.
float beatLengthAt(float time, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0f;
    }
    const int32_t numerator = gTracks[t].timeSigNumerator != 0 ? gTracks[t].timeSigNumerator : 4;
    const float beats = numerator >= 6 && numerator % 3 == 0 ? static_cast<float>(numerator) / 3.0f
                                                             : static_cast<float>(numerator);
    return barLengthAt(time, t) / beats;
}

// Scales the frame durations in place, so several warps on one body multiply together. A frame's
// time is taken from its index and the frame period, not from durations already warped, so an
// earlier warp does not move the frames that a later one reaches.
void warpTimeDurations(NoteBody* body, float noteStart, const EffectInstance& instance,
                       int32_t track) {
    if (body == nullptr || body->frameDurations == nullptr || !effectInstanceIsActive(instance)) {
        return;
    }
    const int32_t n = body->frameCount();
    // An end of 0 or less means no bounds: every frame is scaled. Otherwise the range takes in its
    // start and leaves out its end.
    const bool bounded = instance.end > 0.0f;
    const bool varies = effectEnvelope(instance, 0) != nullptr;
    EffectEnvelopeCursor cursor(instance, track);
    const float fixed = signedAmountToFactor(effectValue(instance, 0));
    for (int32_t i = 0; i < n; ++i) {
        const float time = noteStart + static_cast<float>(i) * body->framePeriod;
        if (bounded && time < instance.start) {
            continue;
        }
        if (bounded && time >= instance.end) {
            break;
        }
        const float factor = varies ? signedAmountToFactor(cursor.firstAt(time)) : fixed;
        body->frameDurations[i] *= factor;
    }
}

// Stretches all frames by one factor, the target length of the bars over the instance's span up to
// the document end. The bar count is read once, at the note start, so an envelope does not vary
// the factor within the note.
void fitToBarsDurations(NoteBody* body, float noteStart, const EffectInstance& instance,
                        int32_t track) {
    if (body == nullptr || body->frameDurations == nullptr || !effectInstanceIsActive(instance)) {
        return;
    }
    const float value = firstValueAt(instance, noteStart, track);
    // Refuses counts that round to less than one bar: 0.4 gives 0.9 and is dropped, 0.5 gives 1
    // bar, 2.6 gives 3.
    if (!finite(value) || value + 0.5f < 1.0f) {
        return;
    }
    // The cap comes before the cast so that a huge value still fits the integer.
    const auto bars = static_cast<int32_t>(std::min(value + 0.5f, 4096.0f));
    float target = 0.0f;
    if (!fitTargetLength(instance, bars, track, &target)) {
        return;
    }
    const float span = spanToDocumentEnd(instance, track);
    if (!(span > 0.0f) || !finite(target)) {
        return;
    }
    const float factor = target / span;
    // A change of about one percent or less is left out: a target of 8 s over a span of 7.95 s
    // gives 1.006 and the durations stay as they are.
    if (!finite(factor) || (factor >= 0.99f && factor <= 1.01f)) {
        return;
    }
    const int32_t n = body->frameCount();
    for (int32_t i = 0; i < n; ++i) {
        body->frameDurations[i] *= factor;
    }
}

// Returns true when a frame warp was dispatched, which does not prove that durations changed: the
// kernels may still return early, as for an inactive instance. Combos are expanded recursively,
// and false means an unrelated type, too great a depth or a combo with nothing to apply.
bool applyFrameWarpEffect(NoteBody* body, float noteStart, const EffectInstance& instance,
                          int32_t depth, int32_t track) {
    if (depth > kComboDepthLimit) {
        return false;
    }
    switch (instance.key.type) {
    case kEffectTypeWarpTime:
        warpTimeDurations(body, noteStart, instance, track);
        return true;
    case kEffectTypeFitToBars:
        fitToBarsDurations(body, noteStart, instance, track);
        return true;
    case kEffectTypeCombo: {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        if (entry == nullptr || entry->members == nullptr) {
            return false;
        }
        const float amount = effectValue(instance, 0) / 100.0f;
        bool applied = false;
        int32_t taken = 0;
        for (int32_t i = 0; i < entry->memberCount; ++i) {
            const uint16_t type = entry->members[i].key.type;
            if ((type != kEffectTypeWarpTime && type != kEffectTypeFitToBars &&
                 type != kEffectTypeCombo) ||
                !effectChangesAt(*entry, i, amount)) {
                continue;
            }
            EffectInstance member;
            // Each instantiated member is freed at the end of its pass, after the recursive call
            // has finished with it.
            instantiateComboMember(&member, instance, *entry, i, amount, false, track);
            // The call stands left of the || so that it runs even when an earlier member has
            // applied. Members already taken add to the depth, so the limit bounds a long row of
            // members as well as nesting: from depth 0 the third one taken runs at depth 3.
            applied = applyFrameWarpEffect(body, noteStart, member, depth + 1 + taken, track) || applied;
            ++taken;
            freeEffectInstance(&member);
        }
        return applied;
    }
    default:
        return false;
    }
}

bool applyFrameWarpEffects(NoteBody* body, const NoteRecord& note, const EffectInstance* instances,
                           int32_t count, bool keepCopy, int32_t track) {
    if (body == nullptr || instances == nullptr || count <= 0) {
        return false;
    }
    const auto warps = [](const EffectInstance& instance) {
        const uint16_t type = instance.key.type;
        return type == kEffectTypeWarpTime || type == kEffectTypeFitToBars || type == kEffectTypeCombo;
    };
    if (std::none_of(instances, instances + count, warps)) {
        return false;
    }
    // The copy is the reference of the phase alignment; a list without
    // frame warps leaves it to the effect pass.
    if (keepCopy && body->preEffectCopy == nullptr) {
        // Must be made before the loop below changes any durations. An existing copy is kept, and
        // if duplication fails the warps still go ahead without one.
        NoteBody* copy = nullptr;
        if (duplicateNoteBody(body, &copy, false, false, true, 0, nullptr, false, -1.0f, -1.0f,
                              false)) {
            body->preEffectCopy = copy;
        }
    }
    bool any = false;
    for (int32_t k = 0; k < count; ++k) {
        EffectInstance instance = instances[k];   // placed on a copy: the list is only read
        const uint16_t type = instance.key.type;
        if (type != kEffectTypeWarpTime && type != kEffectTypeFitToBars &&
            type != kEffectTypeCombo) {
            continue;
        }
        // A start and end both negative mark an instance without a place; it gets the whole note.
        // A note at 2 s with 100 frames of 0.01 s gives 2 to 3 s.
        if (instance.start < 0.0f && instance.end < 0.0f) {
            instance.start = note.start;
            instance.end = note.start + static_cast<float>(body->frameCount()) * body->framePeriod;
        }
        any = applyFrameWarpEffect(body, note.start, instance, 0, track) || any;
    }
    return any;
}

// Moves the note by the change in its distance from the instance start. With d = 2, a target of 8
// and a span of 4 the factor is 2 and the note moves 2 s later. The move is added to the effective
// start, so shifts from earlier effects remain; a note at or before the instance start stays put.
void fitToBarsNoteTimes(NoteRecord* note, const EffectInstance& instance, int32_t track) {
    const float d = note->start - instance.start;
    if (!(d > 0.0f)) {
        return;
    }
    const float value = firstValueAt(instance, note->start, track);
    if (!finite(value) || value + 0.5f < 1.0f) {
        return;
    }
    const auto bars = static_cast<int32_t>(std::min(value + 0.5f, 4096.0f));
    float target = 0.0f;
    if (!fitTargetLength(instance, bars, track, &target)) {
        return;
    }
    const float span = spanToDocumentEnd(instance, track);
    if (!(span > 0.0f)) {
        return;
    }
    const float start = note->effectiveStart + (target / span - 1.0f) * d;
    if (!finite(start)) {
        return;
    }
    // The end must be set first, as it needs the old effective start to keep the note's length.
    note->effectiveEnd = note->effectiveEnd - note->effectiveStart + start;
    note->effectiveStart = start;
}

// Each simple effect only works out a new start; the shared tail then moves both effective times
// and keeps the length. Cases that return early leave the note as it is, or have already written
// it through a helper or recursion. Distances and envelopes use the note's nominal start, while
// the moves build on its effective times, so effects applied in turn add up.
void applyTimeEffectToNoteTimes(NoteRecord* note, const EffectInstance& instance, int32_t depth,
                                int32_t* barCursor, int32_t track) {
    if (note == nullptr || depth > kComboDepthLimit) {
        return;
    }
    const float s = note->effectiveStart;
    const float e = note->effectiveEnd;
    float start = s;
    switch (instance.key.type) {
    case kEffectTypeReverse: {
        // An instance that spans exactly the note reverses it in place, so its times stay; a value
        // below 50 counts as off.
        if ((instance.start == note->start && instance.end == note->end) ||
            effectValue(instance, 0) < 50.0f) {
            return;
        }
        const float to = std::min(instance.end, static_cast<float>(trackEndTime(track)));
        // Mirrors the note within the span, its old end becoming the new start: in a span of 2 to
        // 10, a note at 3 to 4 lands at 8 to 9.
        start = to + instance.start - e;
        break;
    }
    case kEffectTypeQuantizeTime: {
        float values[2] = {effectValue(instance, 0), effectValue(instance, 1)};
        if (effectEnvelope(instance, 0) != nullptr || effectEnvelope(instance, 1) != nullptr) {
            evaluateEffectEnvelope(note->start, instance, values, kAllEffectParameters, true, 1.0f,
                                   track);
        }
        if (!finite(values[0]) || !finite(values[1]) || values[0] + 0.5f < 1.0f) {
            return;
        }
        // q lies in 1 to 6, so the shift below is never negative: 1 gives 32 steps a beat and 6
        // gives one.
        const auto q = static_cast<int32_t>(std::min(values[0] + 0.5f, 6.0f));
        // The current document's beat grid with 2^(6 - q) steps a beat.
        float snapped = s;
        snapTimeToBeatGrid(&snapped, 0, false, 1 << (6 - q), barCursor, true);
        const float strength = values[1] / 100.0f;
        // Blends the old and the snapped start: with s = 1.0, snapped = 1.2 and a strength of 50
        // the note goes to 1.1.
        start = (1.0f - strength) * s + strength * snapped;
        break;
    }
    case kEffectTypeWarpTime: {
        const float d = note->start - instance.start;
        if (!(d > 0.0f)) {
            return;
        }
        // The mean factor times d is the warped distance to the note: a mean of 1.5 over 4 s moves
        // it 2 s later.
        start = s + (meanWarpFactor(instance, d) - 1.0f) * d;
        break;
    }
    case kEffectTypeShiftTime: {
        const float value = firstValueAt(instance, note->start, track);
        const float shift = value * beatLengthAt((s + e) * 0.5f, track);
        if (shift == 0.0f || !finite(shift)) {
            return;
        }
        // Stops at time 0; the tail still keeps the length, so the end is shifted by the same
        // shortened amount.
        start = std::max(0.0f, s + shift);
        break;
    }
    case kEffectTypeFitToBars:
        fitToBarsNoteTimes(note, instance, track);
        return;
    case kEffectTypeCombo: {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        const NoteBody* body = note->body;
        if (entry == nullptr || entry->members == nullptr || body == nullptr) {
            return;
        }
        const bool pitched = !body->isSingleValue();
        const float amount = effectValue(instance, 0) / 100.0f;
        for (int32_t i = 0; i < entry->memberCount; ++i) {
            // Ends the loop, not just this member: whatever follows a voice-adding member does not
            // move the note either.
            if (effectIsVoiceAdding(entry->members[i].key.type)) {
                break;
            }
            if (!memberMovesTimes(*entry, i, amount, pitched)) {
                continue;
            }
            // Grows with each member taken, not only with nesting, so the depth limit also bounds
            // how many members of one combo can act.
            ++depth;
            EffectInstance member;
            instantiateComboMember(&member, instance, *entry, i, amount, false, track);
            // Replaces the member's own placement by a span from the combo's start with the length
            // of the body. Members run in order on the same note, each starting from the effective
            // times the previous one left.
            member.start = instance.start;
            member.end = instance.start +
                         static_cast<float>(body->frameCount()) * body->framePeriod;
            applyTimeEffectToNoteTimes(note, member, depth, barCursor, track);
            freeEffectInstance(&member);
        }
        return;
    }
    default:
        return;
    }
    if (!finite(start)) {
        return;
    }
    note->effectiveStart = start;
    note->effectiveEnd = e - s + start;
}

namespace {

// Nested groups walked at most this deep (a file may nest groups in a ring).
constexpr int32_t kGroupNestingLimit = 64;

void retimeGroupTree(AudioGroup* group, int32_t track, bool retime, int32_t depth);

}  // namespace

// With retime false nothing is sorted or moved; the walk only marks the bodies of the group's
// notes as edited.
void retimeGroupMembers(AudioGroup* group, int32_t track, bool retime) {
    retimeGroupTree(group, track, retime, 0);
}

namespace {

void retimeGroupTree(AudioGroup* group, int32_t track, bool retime, int32_t depth) {
    const int32_t t = resolveTrack(track);
    if (group == nullptr || t < 0 || depth > kGroupNestingLimit) {
        return;
    }
    TrackRecord& record = gTracks[t];
    uint32_t* members = group->members;
    const uint32_t count = members != nullptr ? group->memberCount : 0;
    if (retime) {
        // Note entries ascending by index; nested-group entries keep their places.
        for (bool swapped = true; swapped;) {
            swapped = false;
            // The value count means that no note entry has been seen yet in this pass.
            // Neighbouring note entries are compared across any nested ones between them: 5,
            // nested, 2 becomes 2, nested, 5.
            uint32_t previous = count;
            for (uint32_t k = 0; k < count; ++k) {
                if ((members[k] & kAudioGroupNestedBit) != 0) {
                    continue;
                }
                if (previous < count && members[previous] > members[k]) {
                    std::swap(members[previous], members[k]);
                    swapped = true;
                }
                previous = k;
            }
        }
    }
    // One cursor serves all direct notes of this group, visited in ascending index order when
    // retiming; each nested group starts its own.
    int32_t cursor = -1;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t member = members[k];
        if ((member & kAudioGroupNestedBit) != 0) {
            AudioGroup* nested =
                findAudioGroup(record, static_cast<int32_t>(member & ~kAudioGroupNestedBit));
            // A group that names itself is skipped here; longer rings end at the depth limit, so
            // their notes may be visited more than once.
            if (nested != nullptr && nested != group) {
                retimeGroupTree(nested, t, retime, depth + 1);
            }
            continue;
        }
        // Indices past the end of the first note list are skipped, as they would read outside it.
        if (member >= record.noteLists[0].count) {
            continue;
        }
        NoteRecord& note = record.noteLists[0].notes[member];
        if (retime) {
            retimeNote(&note, t, &cursor);
        }
        if (note.body != nullptr && note.body->voices != nullptr) {
            markBodyEdited(note.body);
        }
    }
}

}  // namespace
