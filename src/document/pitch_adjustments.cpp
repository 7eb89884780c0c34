// Pitch and formant adjustments of note bodies by Shift Pitch and Shift
// Formant instances.
#include <algorithm>
#include <cmath>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/pitch_adjustments.h"
#include "document/time_base.h"

namespace {

// The semitone ratio 2^(1/12) as the program writes it.
constexpr double kSemitoneRatio = 1.0594631;
// Render modes that move every harmonic with the fundamental (main thread
// and joins); the others write the pitch track alone.
constexpr uint32_t kMoveHarmonicsModeMask = ~uint32_t{0x8};

// Walks frames [first, end) of the body inside the instance's span, handing
// each frame index and the instance's values at its time to step.
template <typename Step>
void walkSpan(const NoteBody& body, float startSeconds, const EffectInstance& effect,
              int32_t first, int32_t end, int32_t track, Step step) {
    const int32_t frames = body.frameCount();
    first = std::max(first, 0);
    end = std::min(end, frames);
    EffectEnvelopeCursor cursor(effect, track);
    float values[2] = {effectValue(effect, 0), effectValue(effect, 1)};
    if (!cursor.varies()) {
        cursor.valuesAt(startSeconds, values);
    }
    for (int32_t i = first; i < end; ++i) {
        const float time = startSeconds + static_cast<float>(i) * body.framePeriod;
        if (effect.end > 0.0f) {
            if (time < effect.start) {
                continue;
            }
            if (time >= effect.end) {
                break;
            }
        }
        if (cursor.varies()) {
            cursor.valuesAt(time, values);
        }
        step(i, values);
    }
}

}  // namespace

void applyFormantShift(NoteBody* body, float startSeconds, const EffectInstance& effect,
                       int32_t first, int32_t end, int32_t track) {
    if (body == nullptr || body->isSingleValue() || body->formantTrack == nullptr ||
        !effectInstanceIsActive(effect)) {
        return;
    }
    walkSpan(*body, startSeconds, effect, first, end, track, [&](int32_t i, const float* values) {
        body->formantTrack[i] =
            static_cast<float>(body->formantTrack[i] * std::pow(kSemitoneRatio, values[0]));
    });
}

void applyPitchShift(NoteBody* body, float startSeconds, const EffectInstance& effect,
                     uint32_t mode, int32_t first, int32_t end, int32_t track) {
    if (body == nullptr || body->isSingleValue() || body->pitchTrack == nullptr ||
        !effectInstanceIsActive(effect)) {
        return;
    }
    const bool moveHarmonics = (mode & kMoveHarmonicsModeMask) == 0;
    walkSpan(*body, startSeconds, effect, first, end, track, [&](int32_t i, const float* values) {
        // A frame without pitch stays without: the limits would give it one.
        if (body->pitchTrack[i] == 0.0f) {
            return;
        }
        const double factor = std::pow(kSemitoneRatio, values[0] + values[1] / 100.0);
        const float shifted = std::max(
            std::min(static_cast<float>(body->pitchTrack[i] * factor), gPitchAxisHighFrequency),
            gPitchAxisLowFrequency);
        if (moveHarmonics) {
            setBodyFrequencyAtFrame(body, body->firstFrame + i, shifted, true);
        } else {
            body->pitchTrack[i] = shifted;
        }
    });
}
