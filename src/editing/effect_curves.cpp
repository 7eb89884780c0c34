// Pitch and level curves of effects: Vibrato and Slide Pitch, the pitch
// corrections (Quantize Pitch, Flatten Pitch, Pitch To Scale and the
// internal scale snap, with its smoothed scale correction), Expand and Invert
// Pitch, the Level curve, the temporary pitch effect the engine applies on
// its own, and the filter cut-off of a setting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "document/track_store.h"
#include "editing/editing_internal.h"
#include "editing/effect_types.h"
#include "editing/scales.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kAmplitudeCeiling = 32767.0f;
// Vibrato: the loudness window spans a quarter period of the rate each side;
// full depth from this frame amplitude on; defaults of a zero depth and rate;
// the centre lies depth / 3.75 semitones low.
constexpr double kVibratoWindowPeriods = 0.25;
constexpr double kFullDepthAmplitude = 4096.0;
constexpr double kDefaultVibratoDepth = 0.15;
constexpr double kDefaultVibratoRate = 7.0;
constexpr double kVibratoCentreDivisor = -3.75;
// Flatten Pitch leaves frames at or below this frequency alone (Hz).
constexpr float kFlattenFloorHz = 10.0f;
// Pitch To Scale: first values below this choose the transpose mode; a
// transposition this small (natural log units) is left alone.
constexpr float kScaleCorrectionValue = 2.0f;
// In natural log units a semitone is ln 2 / 12, about 0.0578, so 0.001 is roughly 0.017 semitone.
constexpr double kNegligibleTransposition = 0.001;
// Scale correction: smoothing widths (seconds) at full strength and without,
// the neighbour window, the correction window, the snapping of a whole
// pitch, and the limits that end a walk.
constexpr double kSmoothingAtFull = 0.09;
// The width is (1 - strength) x 0.41 + 0.09 seconds: 0.09 at full strength, 0.295 at half, so a
// weak setting follows a much smoother pitch line.
constexpr double kSmoothingSpread = 0.41;
constexpr double kNeighbourSeconds = 0.05;
constexpr double kCorrectionSeconds = 0.1;
constexpr double kWholePitchReach = 0.333;
constexpr double kWalkPitchSpread = 0.67;
constexpr double kWalkStepGap = 0.5;
constexpr double kSteadyWeight = 0.5;
constexpr double kLeastWeight = 0.01;
// Invert Pitch: the axis is the value plus this (MIDI).
constexpr float kInvertAxisOffset = 26.0f;
// Filter cut-offs: Low Pass from 10 kHz down to 20 Hz, High Pass up.
constexpr double kHighestCutoff = 10000.0;
// The span is 10000 - 20, so a value of 100 lands exactly on the far limit for both filters.
constexpr double kCutoffSpan = 9980.0;
constexpr double kLowestCutoff = 20.0;

// The window walk of the pitch kernels.
template <typename Step>
void walkFrames(NoteBody& body, float noteStart, const EffectInstance& instance, int32_t first,
                int32_t end, int32_t step, Step visit) {
    // Clips the end to the frame count before the walk, so callers may pass an end beyond the
    // note. The visitor gets the frame index and its time.
    const FrameWindow window(body, noteStart, instance);
    forEachFrameInWindow(window, first, std::min(end, body.frameCount()), step, visit);
}

// The frame period of the track, or the body's own when the track does not resolve or holds no
// positive period. Windows given in seconds are turned into frames with it.
double documentPeriod(const NoteBody& body, int32_t track) {
    const int32_t t = resolveTrack(track);
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    return period > 0.0 ? period : body.framePeriod;
}

// Mean pitch of the body, cached until the body is marked for re-rendering.
float cachedMeanPitch(NoteBody& body, int32_t track) {
    // Zero doubles as the mark of an empty cache. While the body is marked for re-rendering the
    // mean is computed anew on each call, since its pitch may still change.
    if (marksReRender(body) || body.cachedPitch == 0.0f) {
        body.cachedPitch = body.meanPitch(1, -1, -1, false, track);
    }
    return body.cachedPitch;
}

// One target for the whole note: the scale is read at the note's start, unlike the quantizing
// modes, which read it at each frame's time.
int32_t scaleTarget(const NoteBody& body, float noteStart, int32_t track, double pitch) {
    PitchClassMask mask;
    scaleMaskAt(&mask, noteStart, track, bodyLayerId(body));
    return nearestScalePitch(mask, pitch);
}

bool ownListHasSound(const NoteBody& body) {
    for (uint16_t i = 0; i < body.effectCount && body.effects != nullptr; ++i) {
        if (body.effects[i].key.type == kEffectTypeSound) {
            return true;
        }
    }
    return false;
}

// Triangular weights around i: (width - |k - i| + 1) / (width + 1) x Q[k].
template <typename Value>
double weightedAverage(const std::vector<double>& weights, int32_t i, int32_t width, Value value) {
    // With a width of 2 the triangle is 1/3, 2/3, 1, 2/3, 1/3. Near the ends of the note the
    // window is cut short, and dividing by the weights actually used keeps the result a true
    // average.
    const auto n = static_cast<int32_t>(weights.size());
    double sum = 0.0;
    double total = 0.0;
    for (int32_t k = std::max(i - width, 0); k <= std::min(i + width, n - 1); ++k) {
        const double w = static_cast<double>(width - std::abs(k - i) + 1) / (width + 1) * weights[k];
        sum += w * value(k);
        total += w;
    }
    // Where all weights are zero, as in a silent stretch, the sum is zero too and is returned as
    // it is, which avoids dividing by zero.
    return total != 0.0 ? sum / total : sum;
}

// The smoothed correction towards the scale of Pitch To Scale at 2 % and
// more: steady, loud frames weigh most, and each stretch is moved to the
// scale pitch its neighbourhood leans to.
bool scaleCorrection(NoteBody& body, float noteStart, int32_t track,
                     const EffectInstance& instance, double strength, int32_t renderMode,
                     int32_t first, int32_t end, int32_t step) {
    if (!marksReRender(body)) {
        return false;
    }
    const int32_t n = body.frameCount();
    if (n <= 0) {
        return false;
    }
    const double period = documentPeriod(body, track);
    const auto frames = [&](double seconds) {
        // Rounds to the nearest frame and gives at least one, so no window is empty.
        return std::max(1, static_cast<int32_t>(std::lround(seconds / period)));
    };
    // With a 10 ms period and strength 0.9 the widths are 13, 13 and 10 frames; at full strength
    // all three are 9. The pitch smoothing uses w1, the least reach of a walk is w2, and w3
    // averages the finished corrections.
    const int32_t w1 = frames((1.0 - strength) * kSmoothingSpread + kSmoothingAtFull);
    const int32_t w2 = std::max(w1, frames(kNeighbourSeconds));
    const int32_t w3 = std::min(w2, frames(kCorrectionSeconds));
    const uint16_t layer = bodyLayerId(body);
    const bool doubleDown = instance.key.type == kEffectTypeScaleSnap;

    std::vector<double> pitch(n), weight(n), up(n), down(n), correction(n);
    for (int32_t i = 0; i < n; ++i) {
        const float f = fundamentalAt(body, i);
        // Zero stands for a frame without pitch. The last walk skips such frames, so no frequency
        // is written for them.
        pitch[i] = f > 0.0f ? midiOf(f) : 0.0;
    }
    // The weight of a frame is its loudness times its steadiness. Loudness sums the first layer of
    // each harmonic, since index i stays inside the first row of n frames.
    for (int32_t i = 0; i < n; ++i) {
        double amplitude = 0.0;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            const HarmonicArrays* arrays = body.harmonics[h];
            if (arrays != nullptr && arrays->amplitudes != nullptr && body.layerCounts[h] > 0) {
                amplitude += arrays->amplitudes[i];
            }
        }
        double jump = 0.0;
        if (i > 0 && i < n - 1) {
            const bool peak = pitch[i] > pitch[i - 1] && pitch[i] > pitch[i + 1];
            const bool trough = pitch[i] < pitch[i - 1] && pitch[i] < pitch[i + 1];
            // A local peak or trough keeps a jump of zero and so its full weight; the turning
            // points of a vibrato thus count, while the slopes between them count less.
            if (!peak && !trough) {
                jump = std::fabs(pitch[i] - pitch[i + 1]) + std::fabs(pitch[i] - pitch[i - 1]);
            }
        }
        // Pitches 60.0, 60.1, 60.3 give a jump of 0.3 and a factor of 0.2. From a jump of 0.49 on
        // the factor stays at 0.01, so a fast glide still has some say if nothing steadier is
        // near.
        weight[i] = std::max(kSteadyWeight - jump, kLeastWeight) * amplitude;
    }
    const FrameWindow window(body, noteStart, instance);
    for (int32_t i = 0; i < n; ++i) {
        // The first and last frame use their raw pitch; the others use the weighted average over
        // w1 frames on each side.
        const double e = i == 0 || i == n - 1
                             ? pitch[i]
                             : weightedAverage(weight, i, w1, [&](int32_t k) { return pitch[k]; });
        const double whole = std::trunc(e + 0.5);
        PitchClassMask mask;
        scaleMaskAt(&mask, window.timeOf(i), track, layer);
        int32_t lower = 0;
        int32_t upper = 0;
        // A smoothed pitch near a whole semitone is looked up as that semitone: 60.2 as 60, while
        // 60.4 stays 60.4. The distances below are still measured from the unrounded pitch.
        scalePitchNeighbours(mask, std::fabs(whole - e) <= kWholePitchReach ? whole : e, &lower,
                             &upper);
        up[i] = upper - e;
        down[i] = e - lower;
    }
    // Long windows are sampled, not read in full: a w2 of 40 frames gives a stride of 5. The
    // stride is at least the caller's frame step.
    const int32_t stride = std::max(step, w2 / 8);
    for (int32_t i = 0; i < n; ++i) {
        double downTotal = 0.0;
        double upTotal = 0.0;
        // Walks outwards from frame i and adds up the weighted distances to the scale pitches
        // below and above. Both directions share the two totals, but each judges its own end.
        const auto walk = [&](int32_t from, int32_t direction) {
            double pitchSpread = 0.0;
            double stepGap = 0.0;
            for (int32_t k = from; k >= 0 && k < n; k += direction * stride) {
                // Doubling the distance downwards makes the scale snap lean upwards. With equal
                // weights, 0.4 down and 0.6 up, the normal case compares 0.6 with 0.4 and moves
                // down; the snap compares 0.6 with 0.8 and moves up.
                downTotal += weight[k] * down[k] * (doubleDown ? 2.0 : 1.0);
                upTotal += weight[k] * up[k];
                pitchSpread = std::max(pitchSpread, std::fabs(pitch[k] - pitch[i]));
                stepGap = std::max(stepGap, std::fabs(up[k] - down[k]));
                // A walk goes at least w2 frames, unless the note ends first. After that it stops
                // once the pitch has strayed more than 0.67 semitone from frame i, or some frame
                // clearly favoured one side.
                if (std::abs(k - i) >= w2 && (pitchSpread > kWalkPitchSpread || stepGap >= kWalkStepGap)) {
                    break;
                }
            }
        };
        // The first walk starts at i - 1 and the second at i, so frame i is counted once.
        walk(i - 1, -1);
        walk(i, 1);
        // The larger total marks the farther side, so the frame goes the other way. A tie moves it
        // up.
        correction[i] = upTotal > downTotal ? -down[i] : up[i];
    }
    const ParameterEnvelope* envelope = effectEnvelope(instance, 0);
    KernelValues values(instance, track);
    walkFrames(body, noteStart, instance, first, end, step, [&](int32_t i, float time) {
        const float f = fundamentalAt(body, i);
        // A frame without pitch has nothing to correct.
        if (f == 0.0f) {
            return;
        }
        // The averaged correction is added to the frame's own pitch, not to the smoothed one, so
        // vibrato and other small movements survive. All corrections were computed before this
        // walk, so writing one frame does not disturb the next.
        const double k = weightedAverage(weight, i, w3, [&](int32_t j) { return correction[j]; });
        double corrected = frequencyOf(k + pitch[i]);
        if (envelope != nullptr) {
            // Without an envelope the correction applies in full and the strength has only set the
            // smoothing width. With one, a value of 25 against a base of 50 gives r = 0.5, and 440
            // Hz corrected to 450 Hz becomes 445 Hz.
            const double r = std::clamp(values.first(time) / 100.0, 0.0, 1.0) / strength;
            if (r < 1.0) {
                corrected = (1.0 - r) * f + r * corrected;
            }
        }
        writeFrequency(body, i, static_cast<float>(corrected), renderMode);
    });
    return true;
}

// The summed frame amplitudes over frames i - w .. i + w (clipped), divided
// by 2w + 1, for ascending i.
class LoudnessWindow {
public:
    LoudnessWindow(const NoteBody& body, int32_t halfWidth)
        : mBody(body), mHalfWidth(halfWidth), mFrames(body.frameCount()) {}

    double meanAround(int32_t i) {
        // Moving one frame on adds the frame that enters and takes off the one that leaves: with a
        // half width of 3, going from 10 to 11 adds frame 14 and drops frame 7. Any other move
        // sums the window afresh.
        if (i == mCentre + 1) {
            if (i + mHalfWidth < mFrames) {
                mSum += frameAmplitude(mBody, i + mHalfWidth);
            }
            if (i - mHalfWidth - 1 >= 0) {
                mSum -= frameAmplitude(mBody, i - mHalfWidth - 1);
            }
        } else {
            mSum = 0.0;
            for (int32_t k = std::max(i - mHalfWidth, 0); k <= std::min(i + mHalfWidth, mFrames - 1); ++k) {
                mSum += frameAmplitude(mBody, k);
            }
        }
        mCentre = i;
        // The divisor stays the full width at the note's edges, so loudness reads lower there.
        // With a half width of 3 and a constant 4096, frame 0 yields 4 x 4096 / 7, about 2341.
        return mSum / (2 * mHalfWidth + 1);
    }

private:
    const NoteBody& mBody;
    int32_t mHalfWidth;
    int32_t mFrames;
    // Starts at -2 so that a first call with frame 0 does not look like a step from the frame
    // before and sums its window in full.
    int32_t mCentre = -2;
    double mSum = 0.0;
};

}  // namespace

// Bends each pitched frame in the window by the vibrato or slide curve. Returns the end as clipped
// to the body, or the end as given when there is no body or the instance is inactive.
int32_t modulatePitchCurve(NoteBody* body, float noteStart, const EffectInstance& instance,
                           PitchCurve curve, int32_t renderMode, int32_t first, int32_t end,
                           int32_t step, int32_t track) {
    if (body == nullptr || !effectInstanceIsActive(instance)) {
        return end;
    }
    const int32_t frames = body->frameCount();
    end = std::min(end, frames);
    if (body->isSingleValue()) {
        end = std::min(end, 1);
    }
    const double period = body->framePeriod;
    int32_t halfWidth = 1;
    if (curve == PitchCurve::Vibrato) {
        const double rate = effectValue(instance, 1);
        const double documentFrame = documentPeriod(*body, track);
        if (rate > 0.0 && documentFrame > 0.0) {
            // At a rate of 7 and a 10 ms period, 0.25 / 7 / 0.01 is 3.57, so the half width is 4
            // and the window spans nine frames.
            halfWidth = std::max(
                1, static_cast<int32_t>(std::lround(kVibratoWindowPeriods / rate / documentFrame)));
        }
    }
    // An effect with its own span starts its curve at the span, one without at the note. An end of
    // zero or below means no span.
    const float origin = instance.end > 0.0f ? instance.start : noteStart;
    const double length = frames * period;
    KernelValues values(instance, track);
    // The loudness window slides with the frames: each frame's amplitude is
    // added once and taken off once (pitch curves leave amplitudes alone).
    LoudnessWindow window(*body, halfWidth);
    walkFrames(*body, noteStart, instance, first, end, step, [&](int32_t i, float time) {
        const float* v = values.at(time);
        const double depth = v[0];
        const double frequency = fundamentalAt(*body, i);
        // For a slide the first value is the rate in semitones per second. A zero first value
        // leaves the frame untouched.
        if (depth == 0.0 || frequency == 0.0) {
            return;
        }
        double shifted = 0.0;
        if (curve == PitchCurve::Vibrato) {
            const double loudness = window.meanAround(i);
            const double scaled = depth * std::min(1.0, loudness / kFullDepthAmplitude);
            shifted = vibratoCurve(time - origin, length, frequency, scaled, v[1]);
        } else {
            shifted = slideCurve(time - origin, length, frequency, depth);
        }
        writeFrequency(*body, i, clampNoteFrequency(shifted), renderMode);
    });
    return end;
}

double vibratoCurve(double time, double, double frequency, double depth, double rate) {
    if (depth == 0.0) {
        depth = kDefaultVibratoDepth;
    }
    if (rate == 0.0) {
        rate = kDefaultVibratoRate;
    }
    // With depth 0.15 the centre lies 0.04 semitone low, so the pitch swings between 0.11 above
    // and 0.19 below the frame's frequency.
    return frequency *
           std::pow(2.0, (std::sin(kTwoPi * rate * time) * depth + depth / kVibratoCentreDivisor) / 12.0);
}

double slideCurve(double time, double noteLength, double frequency, double rate) {
    if (rate == 0.0) {
        // The default rises two semitones over the note: 4 semitones per second for a note of half
        // a second.
        rate = noteLength > 0.0 ? 2.0 / noteLength : 0.0;
    }
    return frequency * std::pow(2.0, rate * time / 12.0);
}

// Chooses between the smoothed scale correction and three per-frame modes. Apart from the smoothed
// path, which returns its own result, true means that at least one frame was written.
bool applyPitchCorrection(NoteBody* body, float noteStart, int32_t track,
                          const EffectInstance& instance, int32_t renderMode, int32_t first,
                          int32_t end, int32_t step) {
    if (body == nullptr || !effectInstanceIsActive(instance) || isUnpitchedOrOffsets(*body)) {
        return false;
    }
    const uint16_t type = instance.key.type;
    if (type == kEffectTypePitchToScale && ownListHasSound(*body)) {
        return false;
    }
    const float value = effectValue(instance, 0);
    const double strength = std::clamp(value / 100.0, 0.0, 1.0);
    // The strength must be above zero from here on, because the scale correction divides by it. An
    // envelope cannot revive an effect whose base value is zero.
    if (!(strength > 0.0)) {
        return false;
    }
    const bool toScale = type == kEffectTypePitchToScale || type == kEffectTypeScaleSnap;
    if (toScale && value >= kScaleCorrectionValue) {
        return scaleCorrection(*body, noteStart, track, instance, strength, renderMode, first, end,
                               step);
    }
    enum class Mode { Transpose, Flatten, Quantize } mode = Mode::Quantize;
    double target = 0.0;
    double transposition = 0.0;
    if (type == kEffectTypeFlattenPitch || toScale) {
        const double mean = cachedMeanPitch(*body, track);
        target = scaleTarget(*body, noteStart, track, mean);
        if (type == kEffectTypeFlattenPitch) {
            mode = Mode::Flatten;
        } else {
            // The interval from the mean to its scale pitch. From 60.3 to 60 it is about -0.017
            // and transposes the note; from 60.01 to 60 it is about -0.0006 and nothing is done. A
            // mean exactly on the scale leaves the frames to be quantized singly.
            transposition = std::log(frequencyOf(target)) - std::log(frequencyOf(mean));
            if (transposition != 0.0 && std::fabs(transposition) <= kNegligibleTransposition) {
                return false;
            }
            mode = transposition != 0.0 ? Mode::Transpose : Mode::Quantize;
        }
    }
    const bool varies = effectEnvelope(instance, 0) != nullptr;
    KernelValues values(instance, track);
    const uint16_t layer = bodyLayerId(*body);
    bool written = false;
    walkFrames(*body, noteStart, instance, first, end, step, [&](int32_t i, float time) {
        const double s = varies ? std::clamp(values.first(time) / 100.0, 0.0, 1.0) : strength;
        const double f = fundamentalAt(*body, i);
        double corrected = 0.0;
        switch (mode) {
        case Mode::Transpose:
            if (f == 0.0) {
                return;
            }
            // Adding the same logarithm to each frame moves the note as a block and keeps its
            // contour.
            corrected = std::exp(std::log(f) + s * transposition);
            break;
        case Mode::Flatten:
            if (!(f > kFlattenFloorHz)) {
                return;
            }
            // At half strength a frame at 62 with target 60 goes to 61.
            corrected = frequencyOf((1.0 - s) * midiOf(f) + s * target);
            break;
        case Mode::Quantize: {
            if (f == 0.0) {
                return;
            }
            PitchClassMask mask;
            // The scale is read at the frame's own time, so a scale change inside the note is
            // followed.
            scaleMaskAt(&mask, time, track, layer);
            const double pitch = midiOf(f);
            corrected = frequencyOf(s * nearestScalePitch(mask, pitch) + (1.0 - s) * pitch);
            break;
        }
        }
        writeFrequency(*body, i, static_cast<float>(corrected), renderMode);
        written = true;
    });
    return written;
}

void expandPitch(NoteBody* body, float noteStart, const EffectInstance& instance,
                 int32_t renderMode, int32_t first, int32_t end, int32_t track) {
    if (body == nullptr || body->isSingleValue() || !effectInstanceIsActive(instance)) {
        return;
    }
    // The mean is taken before the first write; reading it during the walk would let frames
    // already expanded shift the centre.
    const double mean = body->meanPitch(1, -1, -1, false, track);
    KernelValues values(instance, track);
    walkFrames(*body, noteStart, instance, first, end, 1, [&](int32_t i, float time) {
        const double f = fundamentalAt(*body, i);
        // A frame without pitch stays so: its logarithm has no meaning.
        if (f == 0.0) {
            return;
        }
        // The value multiplies the distance from the mean: with a mean of 60 a pitch of 61 goes to
        // 62 at a value of 2, stays at 1, and falls onto the mean at 0.
        const double expanded = frequencyOf((midiOf(f) - mean) * values.first(time) + mean);
        writeFrequency(*body, i, clampNoteFrequency(expanded), renderMode);
    });
}

void invertPitch(NoteBody* body, float noteStart, const EffectInstance& instance,
                 int32_t renderMode, int32_t first, int32_t end, int32_t track) {
    if (body == nullptr || body->isSingleValue() || !effectInstanceIsActive(instance)) {
        return;
    }
    KernelValues values(instance, track);
    walkFrames(*body, noteStart, instance, first, end, 1, [&](int32_t i, float time) {
        const double f = fundamentalAt(*body, i);
        if (f == 0.0) {
            return;
        }
        // Mirrors the pitch around the axis: a value of 34 puts the axis at 60 and turns 64 into
        // 56.
        const double axis = values.first(time) + kInvertAxisOffset;
        writeFrequency(*body, i, clampNoteFrequency(frequencyOf(2.0 * axis - midiOf(f))),
                       renderMode);
    });
}

void applyLevelCurve(NoteBody* body, float noteStart, const EffectInstance& instance,
                     int32_t first, int32_t end, int32_t step, int32_t track) {
    if (body == nullptr || !effectInstanceIsActive(instance)) {
        return;
    }
    KernelValues values(instance, track);
    const int64_t n = body->frameCount();
    // Without a varying value the decibel conversion is done once here instead of for each frame.
    const double fixed = dbToFactor(values.first(noteStart));
    const FrameWindow window(*body, noteStart, instance);
    walkRangeByRows(
        *body, window, first, end, step,
        [&](int32_t, float time, double* factor) {
            *factor = values.varies() ? dbToFactor(values.first(time)) : fixed;
            return true;
        },
        [&](HarmonicArrays& arrays, int32_t k, const FrameChunk& chunk) {
            uint16_t* row = arrays.amplitudes + k * n;
            for (int32_t c = 0; c < chunk.count; ++c) {
                uint16_t& a = row[chunk.frames[c]];
                // Adding 0.5 rounds to nearest, and the ceiling keeps a boost from wrapping the
                // 16-bit amplitude: 20000 doubled is stored as 32767.
                a = static_cast<uint16_t>(std::min(a * chunk.values[c] + 0.5, double{kAmplitudeCeiling}));
            }
        });
}

bool applyTemporaryPitchEffect(uint16_t type, NoteBody* body, float noteStart, int32_t track,
                               float amount, const ParameterEnvelope* envelopeSource, float factor,
                               const EffectInstance* spanSource, int32_t renderMode, int32_t first,
                               int32_t end) {
    if (body == nullptr ||
        (type != kEffectTypeVibrato && type != kEffectTypePitchToScale && type != kEffectTypeScaleSnap)) {
        return false;
    }
    EffectInstance instance;
    // Zeroing the whole instance first gives the fields not set below a defined value.
    std::memset(static_cast<void*>(&instance), 0, sizeof(EffectInstance));
    instance.key = EffectKey{type, 0, 0};
    // Without a span source both ends are -1, which makes the vibrato count its time from the
    // note's start.
    instance.start = spanSource != nullptr ? spanSource->start : -1.0f;
    instance.end = spanSource != nullptr ? spanSource->end : -1.0f;
    if (!allocEffectParameters(&instance, effectParameterCount(type))) {
        return false;
    }
    instance.parameters[0].value = amount * factor;
    instance.savedParameters[0].value = amount * factor;
    if (envelopeSource != nullptr && envelopeSource->points != nullptr) {
        EffectParameter source{0.0f, const_cast<ParameterEnvelope*>(envelopeSource)};
        if (copyEffectParameters(&source, &instance.parameters[0], 1, true)) {
            // The points are scaled by the same factor as the base value, so the curve keeps its
            // proportion to it. This relies on the copy having points of its own; otherwise the
            // source's envelope would be altered.
            ParameterEnvelope& envelope = *instance.parameters[0].envelope;
            for (uint32_t k = 0; k < envelope.pointCount; ++k) {
                envelope.points[k].value *= factor;
            }
        }
    }
    // A negative end stands for the end of the note.
    if (end < 0) {
        end = body->frameCount();
    }
    first = std::max(first, 0);
    bool changed = false;
    if (type == kEffectTypeVibrato) {
        modulatePitchCurve(body, noteStart, instance, PitchCurve::Vibrato, renderMode, first, end, 1,
                           track);
        changed = true;
    } else {
        changed = applyPitchCorrection(body, noteStart, track, instance, renderMode, first, end, 1);
    }
    freeEffectInstance(&instance);
    return changed;
}

// Maps a setting of 0 to 100 to a cut-off in Hz; zero, like any other effect type, yields 0. At 50
// the Low Pass gives about 2611 Hz and the High Pass about 2418 Hz.
float filterCutoffHz(uint16_t type, float value) {
    if (value == 0.0f) {
        return 0.0f;
    }
    if (type == kEffectTypeLowPass) {
        return static_cast<float>(kHighestCutoff - std::log10(value * 9.0 / 100.0 + 1.0) * kCutoffSpan);
    }
    if (type == kEffectTypeHighPass) {
        return static_cast<float>((std::pow(10.0, value / 100.0) - 1.0) / 9.0 * kCutoffSpan +
                                  kLowestCutoff);
    }
    return 0.0f;
}
