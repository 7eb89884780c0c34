// Overlaying a span of one note body's frames onto another body.
// Layer k's frame j lies at k x n + j in every per-frame array (n frames);
// single-value layers keep their one frequency at index k.
#include <algorithm>
#include <cstdint>

#include "document/document_internal.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/track_store.h"

namespace {

// The phase pair of a layer the source lacks.
constexpr uint32_t kAbsentPhasePair = 0xFFFF;

// Null for a part other than 0 or a note with no parts; overlayNoteFrames turns that null into a
// result of 0.
NoteBody* partBody(const NoteRecord& note, int32_t part) {
    return part == 0 && note.partCount > 0 ? note.body : nullptr;
}

// A harmonic past the body's count or with a null entry counts as 0 layers, so two bodies with
// different harmonic counts can be compared, and loops bounded by this never touch a null entry.
int32_t layersOf(const NoteBody* body, int32_t harmonic) {
    return harmonic < body->harmonicCount && body->harmonics[harmonic] != nullptr
               ? body->layerCounts[harmonic]
               : 0;
}

// Summed amplitudes of every layer over the body's frames of [first, end)
// (absolute frames).
double spanAmplitude(const NoteBody* body, int64_t first, int64_t end) {
    // Frames outside the body add nothing; when the span misses it entirely, from >= to and the
    // sum stays 0.
    const int64_t from = std::max<int64_t>(first, body->firstFrame);
    const int64_t to = std::min<int64_t>(end, body->endFrame);
    const int64_t n = body->frameCount();
    double sum = 0.0;
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        for (int32_t k = 0; k < layersOf(body, h); ++k) {
            for (int64_t i = from; i < to; ++i) {
                // With n = 10 and firstFrame = 5, layer 2 at absolute frame 8 reads index 2 x 10 +
                // 8 - 5 = 23.
                sum += arrays->amplitudes[k * n + i - body->firstFrame];
            }
        }
    }
    return sum;
}

// Index of frame j (from the body's first frame) in a value track of the body.
int64_t valueIndex(const NoteBody* body, int64_t j) { return body->isSingleValue() ? 0 : j; }

}  // namespace

int32_t overlayNoteFrames(NoteRecord& target, int32_t targetPart, const NoteRecord& source,
                          int32_t sourcePart, int32_t first, int32_t end, int32_t offset) {
    NoteBody* to = partBody(target, targetPart);
    const NoteBody* from = partBody(source, sourcePart);
    // A body is not overlaid on itself, since the resize and the writes below would alter the
    // source while it is being read.
    if (to == nullptr || from == nullptr || to == from || first < 0 || end <= first) {
        return 0;
    }
    // Span frames that land in the target.
    const int64_t spanFirst = std::max<int64_t>(first, static_cast<int64_t>(to->firstFrame) - offset);
    // For a target of [100, 200), offset 40 and span [50, 100), the clipped span is [60, 100): 40
    // frames, landing on target frames 100 to 139.
    const int64_t spanEnd = std::min<int64_t>(end, static_cast<int64_t>(to->endFrame) - offset);
    if (spanFirst >= spanEnd) {
        return 0;
    }
    // Both weights are taken before the copy loop overwrites the target's amplitudes in the span.
    const double sourceWeight = spanAmplitude(from, spanFirst, spanEnd);
    const double targetWeight = spanAmplitude(to, spanFirst + offset, spanEnd + offset);

    // The source's effects are copied first: on failure nothing has changed.
    NoteBody effects{};
    if (!callCopyNoteEffects(from, &effects, -1.0f, -1.0f)) {
        callFreeEffectInstanceList(&effects.effects, nullptr, &effects.effectCount,
                                   &effects.effectCapacity);
        return -1;
    }
    const int32_t harmonics = std::max(to->harmonicCount, from->harmonicCount);
    uint8_t counts[kMaxHarmonics] = {};
    // A single-value target is resized even when its layer counts suffice, because the loop below
    // writes one value per frame.
    bool grow = to->isSingleValue() || harmonics > to->harmonicCount;
    for (int32_t h = 0; h < harmonics; ++h) {
        // Taking the larger count keeps the target's own layers, which frames outside the span
        // still use.
        counts[h] = static_cast<uint8_t>(std::max(layersOf(to, h), layersOf(from, h)));
        grow = grow || counts[h] > layersOf(to, h);
    }
    // This is the last step that can fail. The copied effects do not belong to the target yet, so
    // they are released here on failure.
    if (grow && !to->resize(-1, harmonics, counts, to->framePeriod, 0)) {
        callFreeEffectInstanceList(&effects.effects, nullptr, &effects.effectCount,
                                   &effects.effectCapacity);
        return -1;
    }
    if (to->effects != nullptr) {
        callFreeEffectInstanceList(&to->effects, nullptr, &to->effectCount, &to->effectCapacity);
    }
    // The target takes over the copied list, so it is not freed on this path. It replaces the
    // effects of the whole body, not just of the span.
    to->effects = effects.effects;
    to->effectCount = effects.effectCount;
    to->effectCapacity = effects.effectCapacity;

    // Weights 300 and 100 with inharmonicities 0.001 and 0.005 give (0.3 + 0.5) / 400 = 0.002.
    // When both are silent the target keeps its own value, avoiding a division by zero.
    if (sourceWeight + targetWeight > 0.0) {
        to->inharmonicity = static_cast<float>(
            (targetWeight * to->inharmonicity + sourceWeight * from->inharmonicity) /
            (sourceWeight + targetWeight));
    }
    // The single-value flag is masked out because the target is in per-frame form by now.
    to->flags = static_cast<uint16_t>(to->flags | (from->flags & ~kBodyFlagSingleValue));

    // Read after the resize; n is the layer stride in the target and m the one in the source, and
    // they may differ.
    const int64_t n = to->frameCount();
    const int64_t m = from->frameCount();
    for (int64_t i = spanFirst; i < spanEnd; ++i) {
        const int64_t j = i + offset - to->firstFrame;      // target frame in the body
        const int64_t s = i - from->firstFrame;             // source frame in the body
        // The span was clipped to the target only, so j is always valid while s may fall outside
        // the source.
        const bool inSource = s >= 0 && s < m;
        to->pitchTrack[j] = inSource ? from->pitchTrack[valueIndex(from, s)] : 0.0f;
        if (to->formantTrack != nullptr) {
            to->formantTrack[j] = inSource && from->formantTrack != nullptr
                                      ? from->formantTrack[valueIndex(from, s)]
                                      : 0.0f;
        }
        for (int32_t h = 0; h < to->harmonicCount; ++h) {
            HarmonicArrays* arrays = to->harmonics[h];
            const HarmonicArrays* own = inSource && h < from->harmonicCount ? from->harmonics[h] : nullptr;
            for (int32_t k = 0; k < layersOf(to, h); ++k) {
                const int64_t at = k * n + j;
                const bool has = own != nullptr && k < layersOf(from, h);
                const int64_t read = k * m + s;
                arrays->amplitudes[at] = has ? own->amplitudes[read] : 0;
                if (arrays->phasePairs != nullptr) {
                    // Inside the source, a missing layer or phase array gives the absent pair;
                    // outside its frames the pair is 0.
                    arrays->phasePairs[at] = has && own->phasePairs != nullptr ? own->phasePairs[read]
                                             : inSource                        ? kAbsentPhasePair
                                                                               : 0;
                }
                if (arrays->frequencies != nullptr) {
                    arrays->frequencies[at] =
                        has && own->frequencies != nullptr
                            ? own->frequencies[from->isSingleValue() ? k : read]
                            : 0.0f;
                }
                if (arrays->pannings != nullptr) {
                    arrays->pannings[at] = has && own->pannings != nullptr ? own->pannings[read] : 0;
                }
            }
        }
    }
    // Counts the zeroed frames outside the source's body too.
    return static_cast<int32_t>(spanEnd - spanFirst);
}
