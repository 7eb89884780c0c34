// Pitch and formant adjustments of note bodies by Shift Pitch and Shift
// Formant instances.
#include <algorithm>
#include <cmath>
#include <vector>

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
    // Clamped to the body, so a caller may pass a range wider than its frames.
    first = std::max(first, 0);
    end = std::min(end, frames);
    EffectEnvelopeCursor cursor(effect, track);
    float values[2] = {effectValue(effect, 0), effectValue(effect, 1)};
    // Constant settings are read once before the walk; varying ones are read again at each frame's
    // time.
    if (!cursor.varies()) {
        cursor.valuesAt(startSeconds, values);
    }
    for (int32_t i = first; i < end; ++i) {
        const float time = startSeconds + static_cast<float>(i) * body.framePeriod;
        // An end of 0 or less means the instance has no span and covers every frame in the range.
        // Otherwise the start is included and the end is not: with a body at 2.0 s, a period of
        // 0.25 s and a span from 2.5 to 3.0, frames 2 and 3 are taken.
        if (effect.end > 0.0f) {
            if (time < effect.start) {
                continue;
            }
            if (time >= effect.end) {
                // Times grow with i, so no later frame can be inside the span.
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
    // values[0] is in semitones, so 12 about doubles the formant. The result is written over the
    // input, so a second call adds its shift to the first.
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
    // True only for modes 0 and 8; any other bit makes it false.
    const bool moveHarmonics = (mode & kMoveHarmonicsModeMask) == 0;
    walkSpan(*body, startSeconds, effect, first, end, track, [&](int32_t i, const float* values) {
        // A frame without pitch stays without: the limits would give it one.
        if (body->pitchTrack[i] == 0.0f) {
            return;
        }
        // values[1] is in hundredths of a semitone: 1 and 50 give 1.5 semitones, a factor of about
        // 1.0905.
        const double factor = std::pow(kSemitoneRatio, values[0] + values[1] / 100.0);
        const float shifted = std::max(
            std::min(static_cast<float>(body->pitchTrack[i] * factor), gPitchAxisHighFrequency),
            gPitchAxisLowFrequency);
        if (moveHarmonics) {
            // walkSpan counts frames from the start of the body, while this call takes them offset
            // by firstFrame.
            setBodyFrequencyAtFrame(body, body->firstFrame + i, shifted, true);
        } else {
            body->pitchTrack[i] = shifted;
        }
    });
}

void divideFormantTrack(NoteBody* body, float divisor) {
    // Dividing by 1 would change nothing, and dividing by 0 would fill the track with infinities.
    if (body == nullptr || body->isSingleValue() || body->formantTrack == nullptr ||
        divisor == 1.0f || divisor == 0.0f) {
        return;
    }
    for (int32_t i = 0; i < body->frameCount(); ++i) {
        body->formantTrack[i] /= divisor;
    }
}

namespace {

// Below this an amplitude is noise and is not spread.
constexpr float kSpreadFloor = 4.0f;
// Pitch and formant within this ratio of each other are left alone.
constexpr float kSpreadLow = 0.999f;
constexpr float kSpreadHigh = 1.001f;

}  // namespace

// Redistributes the amplitudes of each frame over the harmonics by the ratio of pitch to formant.
// Harmonic h (from 0) collects from a window of width r centred at 1 + h x r, and old harmonic m
// fills the range m - 0.5 to m + 0.5. With r = 2 the first harmonic takes all of old 1 and half of
// old 2, and the second takes half of 2, all of 3 and half of 4. Each layer draws only on the same
// layer of the old harmonics.
void respreadHarmonicsToPitch(NoteBody* body, bool commit, const uint8_t* firstLayers,
                              const uint8_t* limits) {
    if (body == nullptr || body->isSingleValue() || body->formantTrack == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    const int32_t harmonics = body->harmonicCount;
    // A limit can only lower the number of layers, never reach past those the harmonic has.
    const auto layerEnd = [&](int32_t h) {
        return limits != nullptr ? std::min<int32_t>(limits[h], body->layerCounts[h])
                                 : static_cast<int32_t>(body->layerCounts[h]);
    };
    const auto layerStart = [&](int32_t h) { return firstLayers != nullptr ? firstLayers[h] : 0; };
    // gathered[h][k]: the amplitude of layer k of harmonic h at the frame.
    std::vector<std::vector<float>> gathered(static_cast<size_t>(harmonics));
    for (int32_t h = 0; h < harmonics; ++h) {
        gathered[h].assign(static_cast<size_t>(std::max(layerEnd(h), 0)), 0.0f);
    }
    std::vector<int32_t> loud(static_cast<size_t>(harmonics), 0);
    for (int32_t j = 0; j < n; ++j) {
        const float fb = body->formantTrack[j];
        const float fp = body->pitchTrack[j];
        const float r = fb != 0.0f ? fp / fb : 0.0f;
        if (fb == 0.0f || fp == 0.0f || (r >= kSpreadLow && r <= kSpreadHigh)) {
            // Committed even when nothing is spread, so that afterwards the formant track equals
            // the pitch track in every frame.
            if (commit) {
                body->formantTrack[j] = fp;
            }
            continue;
        }
        int32_t loudest = 0;
        // The whole frame is copied before anything is written, because a harmonic's new amplitude
        // overwrites a value that other harmonics still need.
        for (int32_t h = 0; h < harmonics; ++h) {
            loud[h] = 0;
            const HarmonicArrays* arrays = body->harmonics[h];
            for (int32_t k = layerStart(h); k < layerEnd(h) && arrays != nullptr; ++k) {
                const float a = arrays->amplitudes[static_cast<int64_t>(k) * n + j];
                gathered[h][k] = a;
                if (a >= kSpreadFloor) {
                    // One past the highest layer that reaches the floor, or 0 when the harmonic
                    // has none in this frame.
                    loud[h] = k + 1;
                }
            }
            if (loud[h] > 0) {
                // One past the last harmonic with such a layer, which ends the summing early.
                loudest = h + 1;
            }
        }
        double lo = 1.0 - r / 2.0;
        double hi = 1.0 + r / 2.0;
        for (int32_t h = 0; h < harmonics; ++h, lo += r, hi += r) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr) {
                continue;
            }
            const auto a = static_cast<int32_t>(lo + 0.5);
            // 0.4999 instead of 0.5 leaves out an old harmonic that the window only touches: hi =
            // 2.5 gives 2, not 3.
            const int32_t z = std::min(static_cast<int32_t>(hi + 0.4999), kMaxHarmonics);
            for (int32_t k = layerStart(h); k < layerEnd(h); ++k) {
                double sum = 0.0;
                // For large ratios lo falls below the first old harmonic and a can be 0 or
                // negative, so m starts at 1.
                for (int32_t m = std::max(a, 1); m <= z && m - 1 < loudest; ++m) {
                    const int32_t old = m - 1;
                    if (old >= harmonics || k >= loud[old] || k < layerStart(old) ||
                        k >= static_cast<int32_t>(gathered[old].size())) {
                        continue;
                    }
                    const float amplitude = gathered[old][k];
                    if (amplitude < kSpreadFloor) {
                        continue;
                    }
                    // The window lies within one old harmonic, so its whole width counts: r = 0.5
                    // gives the first harmonic 0.5 of old 1. In the other cases the two edge
                    // harmonics count by their overlap and those between in full.
                    if (a == z) {
                        sum += (hi - lo) * amplitude;
                    } else if (m == a) {
                        sum += (a + 0.5 - lo) * amplitude;
                    } else if (m == z) {
                        sum += (hi - (z - 0.5)) * amplitude;
                    } else {
                        sum += amplitude;
                    }
                }
                auto value = static_cast<int32_t>(sum);
                uint16_t& stored = arrays->amplitudes[static_cast<int64_t>(k) * n + j];
                // For low ratios the lowest harmonics keep at least their old amplitude. With r =
                // 0.5 the bound is 1.5, so the first harmonic is not cut to half; with r = 0.25 it
                // is 2.5 and covers the first two.
                if (h + 1 <= 0.5 / r + 0.5) {
                    value = std::max(value, static_cast<int32_t>(gathered[h][k]));
                }
                // A wide window adds up several harmonics and can pass the 16-bit range, so the
                // sum is clamped.
                stored = static_cast<uint16_t>(std::clamp(value, 0, 65535));
            }
        }
        // Setting the formant to the pitch makes the ratio 1, so a later call does not spread this
        // frame again.
        if (commit) {
            body->formantTrack[j] = fp;
        }
    }
}
