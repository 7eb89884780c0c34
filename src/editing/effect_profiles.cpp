// Harmonic-profile kernels: they reshape the loudness of each harmonic over
// time (blip removal, Purify) or across the harmonics (Tones & Hum, Overtone
// Level, Fundamental Level) on a work buffer of compressed amplitude sums,
// and blend the result with the state before them.
// Work profile P and before-state Q hold frames x harmonics values, harmonic
// m at frame f at index f + frames x m.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis/analysis.h"
#include "editing/editing_internal.h"
#include "editing/effect_types.h"

namespace {

// Full scale of the work values: fillEffectWorkBuffer maps an amplitude sum of 32767 onto 32767
// whatever the compression exponent, and Overtone Level caps its raised peaks here.
constexpr double kCeiling = 32767.0;
// Blip removal: the smoothing reaches an eighth of the width, 1..4 frames.
constexpr double kBlipSmoothingShare = 0.125;
constexpr int32_t kBlipSmoothingMin = 1;
constexpr int32_t kBlipSmoothingMax = 4;
// Overtone Level: a peak rises eightfold; the limit factor per 10 dB doubles.
constexpr double kOvertoneRaise = 8.0;
// Purify: a burst is short when no more frames than this (seconds) stand
// above half its peak (at least 5 % of full scale).
constexpr double kBurstSeconds = 0.035;
constexpr double kBurstFloor = 1638.35;

// A view on two buffers that the caller owns. Blip removal and Purify search Q while they write P,
// so an edit does not shift the peaks still to be found; settle() then makes the result the next
// kernel's starting state.
struct Profile {
    float* p;
    float* q;
    int32_t frames;
    int32_t harmonics;

    float& at(int32_t f, int32_t m) const { return p[f + static_cast<int64_t>(frames) * m]; }
    // Frames outside the note read as silence, so a span may start at -1 or end at frames. Only
    // the frame is checked; m must be a valid harmonic.
    float before(int32_t f, int32_t m) const {
        return f < 0 || f >= frames ? 0.0f : q[f + static_cast<int64_t>(frames) * m];
    }
    void settle() const {
        std::memcpy(q, p, sizeof(float) * static_cast<size_t>(frames) * harmonics);
    }
};

// P blended with Q at the frames of the window: amount in [0, 1) mixes, a
// negative amount limits P to within factor of Q, 1 and more keeps P; then Q
// takes P.
template <typename AmountAt>
void blendWorkProfile(const Profile& profile, const FrameWindow& window, int32_t step,
                      AmountAt amountAt) {
    forEachFrameInWindow(window, 0, profile.frames, step, [&](int32_t f, float time) {
        double factor = 1.0;
        const double amount = amountAt(time, &factor);
        for (int32_t m = 0; m < profile.harmonics; ++m) {
            float& value = profile.at(f, m);
            const double before = profile.before(f, m);
            // With Q = 100 and P = 800, an amount of 0.25 gives 0.75 x 100 + 0.25 x 800 = 275.
            if (amount >= 0.0 && amount < 1.0) {
                value = static_cast<float>((1.0 - amount) * before + amount * value);
            } else if (amount < 0.0) {
                // The factor either caps a rise or holds up a fall: with Q = 300, factor 4 keeps P
                // at or below 1200, and factor 0.5 keeps it at or above 150.
                value = static_cast<float>(factor >= 1.0 ? std::min<double>(value, before * factor)
                                                         : std::max<double>(value, before * factor));
            }
        }
    });
    profile.settle();
}

// Lowers P over frames [from, to] of harmonic m (inside the window) to the
// straight line between the before-state at both ends; raises nothing.
void lowerToLine(const Profile& profile, const FrameWindow& window, int32_t m, int32_t from,
                 int32_t to, bool lowerOnly) {
    // Both ends come from Q, so neighbouring spans do not influence each other's lines. An end
    // outside the note counts as 0: from -1 to 3 with b = 400, frame 1 gets 400 x 2 / 4 = 200.
    const double a = profile.before(from, m);
    const double b = profile.before(to, m);
    for (int32_t f = std::max(from, 0); f <= std::min(to, profile.frames - 1); ++f) {
        if (!window.inside(window.timeOf(f))) {
            continue;
        }
        const double line = to == from ? a : a + (b - a) * (f - from) / (to - from);
        float& value = profile.at(f, m);
        // With lowerOnly the line is a cap, as Purify needs; without it the line replaces the
        // value outright, as blip removal does.
        value = static_cast<float>(lowerOnly ? std::min<double>(value, line) : line);
    }
}

// Sound between two silent frames of a harmonic is removed.
void removeIsolatedFrames(const Profile& profile, const FrameWindow& window, int32_t firstHarmonic) {
    for (int32_t m = firstHarmonic; m < profile.harmonics; ++m) {
        forEachFrameInWindow(window, 0, profile.frames, 1, [&](int32_t f, float) {
            // Neighbours are read from P, so the test sees the blended result and frames already
            // zeroed here. Beyond the note's ends there is silence, and anything below 1 counts as
            // silent too.
            const float previous = f > 0 ? profile.at(f - 1, m) : 0.0f;
            const float next = f + 1 < profile.frames ? profile.at(f + 1, m) : 0.0f;
            if (profile.at(f, m) > 0.0f && previous < 1.0f && next < 1.0f) {
                profile.at(f, m) = 0.0f;
            }
        });
    }
}

void blipRemoval(NoteBody& body, const Profile& profile, const FrameWindow& window,
                 KernelValues& values, float noteStart) {
    // The width is read once, at the note start, and holds for the whole note.
    const double width = values.first(noteStart);
    const double period = body.framePeriod;
    if (!(period > 0.0) || !(width > 0.0)) {
        return;
    }
    // A width of 0.08 s with frames of 0.005 s gives 0.08 x 0.125 / 0.005 = 2 frames on each side,
    // a mean over five frames.
    const int32_t reach = std::clamp(static_cast<int32_t>(width * kBlipSmoothingShare / period + 0.5),
                                     kBlipSmoothingMin, kBlipSmoothingMax);
    const int32_t n = profile.frames;
    // The one allocation of the kernels; without it the profile stays.
    std::unique_ptr<float, decltype(&std::free)> scratch(
        static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(std::max(n, 1)))),
        &std::free);
    if (scratch == nullptr) {
        return;
    }
    float* smoothed = scratch.get();
    for (int32_t m = 0; m < profile.harmonics; ++m) {
        for (int32_t k = 0; k < n; ++k) {
            double sum = 0.0;
            // At the note's ends the averaging range shrinks, and the divisor with it, so the
            // edges are not pulled towards zero.
            const int32_t from = std::max(0, k - reach);
            const int32_t to = std::min(k + reach, n - 1);
            for (int32_t j = from; j <= to; ++j) {
                sum += profile.before(j, m);
            }
            smoothed[k] = static_cast<float>(sum / (to - from + 1));
        }
        const auto s = [&](int32_t j) { return j < 0 || j >= n ? 0.0f : smoothed[j]; };
        for (int32_t k = 0; k < n; ++k) {
            // Equal neighbours still pass, so a flat top is found as well. Peaks are sought over
            // the whole note; the window only limits what lowerToLine writes.
            if (!(s(k) > 0.0f) || s(k) < s(k - 1) || s(k) < s(k + 1)) {
                continue;
            }
            int32_t left = k;
            // Walks down the slope to the valley or the first silent frame. A peak that sounds up
            // to the first frame ends at left = -1, where both s() and before() give 0; the right
            // side can likewise end at n.
            while (left >= 0 && s(left) > 0.0f && s(left - 1) <= s(left)) {
                --left;
            }
            int32_t right = k;
            while (right < n && s(right) > 0.0f && s(right + 1) <= s(right)) {
                ++right;
            }
            // Both end frames count: left = 10 and right = 17 are 8 frames, 0.04 s at 0.005 s
            // each, and fall to a width of 0.08 s. The smoothed curve only finds the span; the
            // line itself uses the unsmoothed Q.
            if ((right - left + 1) * period < width) {
                lowerToLine(profile, window, m, left, right, false);
            }
        }
    }
}

// Frequency of harmonic m at frame i for the half-height points of Tones & Hum.
double harmonicFrequencyAt(const NoteBody& body, int32_t m, int32_t i) {
    const bool pitched = !body.isSingleValue();
    if (m < body.harmonicCount && body.harmonics[m] != nullptr && body.layerCounts[m] > 0 &&
        body.harmonics[m]->frequencies != nullptr) {
        const int32_t values = body.valueCount();
        // The first layer's row holds valueCount() entries, which may be fewer than the frames, so
        // the index stops at the last one.
        const float f = body.harmonics[m]->frequencies[std::min(i, values - 1)];
        // In a pitched body a stored 0 means no usable value, and the frequency is calculated from
        // the fundamental below.
        if (f != 0.0f || !pitched) {
            return f;
        }
    }
    if (!pitched) {
        return 0.0;
    }
    const double number = m + 1.0;
    const double f0 = fundamentalAt(body, i);
    const double b = body.inharmonicity;
    // The stretch is zero for the fundamental and grows with the square of the number: harmonic 10
    // of 100 Hz with b = 0.0001 lies at 1000 x (99 x 0.0001 + 1) = 1009.9 Hz.
    return b > 0.0 ? number * f0 * ((number * number - 1.0) * b + 1.0) : number * f0;
}

void tonesAndHum(NoteBody& body, const Profile& profile, const FrameWindow& window,
                 KernelValues& values) {
    const int32_t count = profile.harmonics;
    // In a pitched body the fundamental is never taken as a peak, so it cannot be removed as hum;
    // it can still be the left foot of one.
    const int32_t lowest = body.isSingleValue() ? 0 : 1;
    forEachFrameInWindow(window, 0, profile.frames, 1, [&](int32_t f, float time) {
        const double bandwidth = values.first(time);
        const auto v = [&](int32_t m) { return m < 0 || m >= count ? 0.0f : profile.at(f, m); };
        for (int32_t g = lowest; g < count; ++g) {
            const float peak = v(g);
            // One side must be strictly lower, so the inside of a flat run is no peak. Harmonics
            // outside the range read as 0, which lets the last one be a peak.
            if (!(peak > 0.0f) ||
                !((peak >= v(g - 1) && peak > v(g + 1)) || (peak > v(g - 1) && peak >= v(g + 1)))) {
                continue;
            }
            int32_t right = g;
            // Reaches count, one past the last harmonic, when the levels fall all the way to the
            // end; the uses of right below allow for that.
            while (right < count && v(right + 1) < v(right)) {
                ++right;
            }
            int32_t left = g;
            while (left > 0 && v(left - 1) < v(left)) {
                --left;
            }
            // The foot stands in when no harmonic on that side drops below half the peak. With a
            // peak of 1000 followed by 700 and 400, the half point is the 400.
            int32_t highHalf = right;
            for (int32_t j = g + 1; j <= right; ++j) {
                if (v(j) < peak / 2.0f) {
                    highHalf = j;
                    break;
                }
            }
            int32_t lowHalf = left;
            for (int32_t j = g - 1; j >= left; --j) {
                if (v(j) < peak / 2.0f) {
                    lowHalf = j;
                    break;
                }
            }
            const double spread =
                std::fabs(harmonicFrequencyAt(body, highHalf, f) - harmonicFrequencyAt(body, lowHalf, f));
            // Only peaks narrower than the bandwidth at this frame are flattened; a bandwidth of 0
            // changes nothing.
            if (!(spread < bandwidth)) {
                continue;
            }
            double leftValue = v(left);
            double rightValue = v(right);
            // Past the last harmonic there is no right foot, so the line must not end above the
            // left foot or the last harmonic.
            if (right >= count) {
                rightValue = std::min<double>(leftValue, v(count - 1));
            }
            for (int32_t m = left; m <= std::min(right, count - 1); ++m) {
                // Feet of 100 at harmonic 3 and 300 at harmonic 7 put harmonic 5 on 200; a value
                // already below the line stays.
                const double line =
                    right == left ? leftValue
                                  : leftValue + (rightValue - leftValue) * (m - left) / (right - left);
                float& value = profile.at(f, m);
                value = static_cast<float>(std::min<double>(value, line));
            }
        }
    });
    profile.settle();
}

void overtoneLevel(NoteBody& body, const Profile& profile, const FrameWindow& window,
                   KernelValues& values, int32_t step) {
    // The local arrays hold kMaxHarmonics entries, so harmonics beyond that are left alone.
    const int32_t count = std::min(profile.harmonics, kMaxHarmonics);
    forEachFrameInWindow(window, 0, profile.frames, step, [&](int32_t f, float time) {
        const double level = values.first(time);
        if (level < 0.0) {
            float levels[kMaxHarmonics] = {};
            float fitted[kMaxHarmonics] = {};
            for (int32_t m = 0; m < count; ++m) {
                levels[m] = profile.at(f, m);
            }
            fitHarmonicProfile(levels, fitted, fundamentalAt(body, f), kMaxHarmonics);
            for (int32_t m = 1; m < count; ++m) {
                profile.at(f, m) = fitted[m];
            }
            // Leaves only this frame's callback; the next frame may have a level of 0 or more and
            // take the other path.
            return;
        }
        for (int32_t m = 1; m < count; ++m) {
            // Reads P in place, so a harmonic that was just raised makes its upper neighbour fail
            // the peak test.
            const float below = profile.at(f, m - 1);
            const float above = m + 1 < count ? profile.at(f, m + 1) : 0.0f;
            const float value = profile.at(f, m);
            if (value >= below && value >= above && (value > 2.0f * below || value > 2.0f * above)) {
                profile.at(f, m) = static_cast<float>(std::min(kOvertoneRaise * value, kCeiling));
            }
        }
    });
    // Q still holds the state before the loop above, and -1 selects the limiting branch. Level 20
    // gives factor 4, so a peak of 300 raised to 2400 ends at 1200; level -10 gives 0.5, so no
    // value ends below half its old one.
    blendWorkProfile(profile, window, step, [&](float time, double* factor) {
        *factor = std::pow(2.0, values.first(time) / 10.0);
        return -1.0;
    });
    // The test compares adjacent frames, so it runs only when no frame was skipped. The second
    // settle() is needed because the blend updated Q before these removals.
    if (step == 1) {
        removeIsolatedFrames(profile, window, 1);
        profile.settle();
    }
}

void fundamentalLevel(const Profile& profile, const FrameWindow& window, KernelValues& values,
                      int32_t step) {
    forEachFrameInWindow(window, 0, profile.frames, step, [&](int32_t f, float time) {
        const double percent = values.first(time);
        float& fundamental = profile.at(f, 0);
        // -40 scales the fundamental by 0.6; -100 and less give 0 rather than a negative value.
        if (percent < 0.0) {
            fundamental = static_cast<float>(fundamental * std::max(0.0, 1.0 + percent / 100.0));
        } else {
            double overtones = 0.0;
            for (int32_t m = 1; m <= 2 && m < profile.harmonics; ++m) {
                overtones += profile.at(f, m);
            }
            // Raises only: at 50 percent, overtones of 400 and 200 demand at least 300, and a
            // louder fundamental stays.
            fundamental = static_cast<float>(std::max<double>(fundamental, percent / 100.0 * overtones));
        }
    });
    // The next profile kernel starts from this result.
    profile.settle();
}

void purify(NoteBody& body, const Profile& profile, const FrameWindow& window, KernelValues& values) {
    const double period = body.framePeriod;
    if (!(period > 0.0)) {
        return;
    }
    // Frames of 0.005 s give a limit of 7 frames.
    const auto longest = static_cast<int32_t>(std::lround(kBurstSeconds / period));
    const int32_t n = profile.frames;
    for (int32_t m = 0; m < profile.harmonics; ++m) {
        const auto q = [&](int32_t f) { return profile.before(f, m); };
        int32_t start = 0;
        while (start < n - 1) {
            // The next valley: the last frame of a falling or flat run followed by a rise.
            int32_t end = start + 1;
            while (end < n - 1 && !(q(end + 1) > q(end) && q(end) <= q(end - 1))) {
                ++end;
            }
            int32_t top = start;
            while (top < end && q(top + 1) > q(top)) {
                ++top;
            }
            // The floor counts for quiet bursts: a peak of 2000 uses 1638.35 instead of 1000. A
            // peak below the floor has no loud frame, so it is always lowered.
            const double threshold = std::max(q(top) / 2.0, kBurstFloor);
            int32_t loud = 0;
            for (int32_t f = start; f <= end; ++f) {
                loud += q(f) > threshold ? 1 : 0;
            }
            if (loud <= longest) {
                lowerToLine(profile, window, m, start, end, true);
            }
            // The valley closes one burst and opens the next; since end is at least start + 1, the
            // loop always advances.
            start = end;
        }
    }
    blendWorkProfile(profile, window, 1, [&](float time, double*) { return values.first(time) / 100.0; });
}

}  // namespace

// Both buffers need room for frames x harmonicCount floats. The layers of a harmonic are summed
// before compression, and a harmonic without amplitudes becomes silence. Both buffers start out
// equal, so the first kernel has a valid before-state.
void fillEffectWorkBuffer(const NoteBody& body, float* profile, float* before) {
    const int32_t frames = body.frameCount();
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        const HarmonicArrays* arrays = body.harmonics[m];
        for (int32_t f = 0; f < frames; ++f) {
            double sum = 0.0;
            if (arrays != nullptr && arrays->amplitudes != nullptr) {
                for (int32_t k = 0; k < body.layerCounts[m]; ++k) {
                    sum += arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
                }
            }
            profile[f + static_cast<int64_t>(frames) * m] =
                sum > 0.0 ? static_cast<float>(kCeiling * std::pow(sum / kCeiling, kProfileCompression))
                          : 0.0f;
        }
    }
    std::memcpy(before, profile, sizeof(float) * static_cast<size_t>(frames) * body.harmonicCount);
}

// Runs one profile effect on the shared buffers, so several in a row build on each other through
// Q. Without both buffers it does nothing.
void profileKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (d.workProfile == nullptr || d.workBefore == nullptr || !marksReRender(body)) {
        return;
    }
    const Profile profile{d.workProfile, d.workBefore, body.frameCount(), body.harmonicCount};
    const FrameWindow window(body, d.noteStart, instance);
    KernelValues values(instance, d.track);
    switch (instance.key.type) {
    case kEffectTypeBlipRemoval:
        blipRemoval(body, profile, window, values, d.noteStart);
        // blipRemoval writes only P, unlike the other kernels, which settle themselves.
        profile.settle();
        break;
    case kEffectTypeTonesAndHum:
        tonesAndHum(body, profile, window, values);
        break;
    case kEffectTypeOvertoneLevel:
        overtoneLevel(body, profile, window, values, d.frameStep);
        break;
    case kEffectTypeFundamentalLevel:
        fundamentalLevel(profile, window, values, d.frameStep);
        break;
    case kEffectTypePurify:
        purify(body, profile, window, values);
        break;
    default:
        break;
    }
}
