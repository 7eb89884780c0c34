// Excess harmonic energy: where a harmonic of a group is louder than the
// group's fitted harmonic profile, the excess is handed to a coinciding
// harmonic of a higher group, and what is left above the profile is
// trimmed. Also the small offered operations on the frame index and lines.
// Works on the frame index of the worker's own context; owns no globals.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Components a line frame can hold (measured plus the one a move may add).
constexpr int32_t kComponentLimit = kComponentsPerLineFrame;
// Slots are returned as uint8_t, so kComponentLimit must not exceed 255 or a real slot could be
// mistaken for this value.
constexpr uint8_t kNoSlot = 255;
// Phase of a slot a move has just opened.
constexpr float kPhaseMarker = -999999.0f;
// A target group's fundamental must be this many times the source's.
constexpr float kTargetRatio = 1.4f;
// One semitone as a frequency distance, downwards; and the frequency below
// which closeness is counted in units of the tolerance.
constexpr float kSemitoneDivisor = 17.317154f;
// Band level a low-range harmonic must exceed before it is trimmed.
constexpr float kTrimBandFloor = 750.0f;
// The band level must also reach this share of the harmonic's combined level. The share overtakes
// kTrimBandFloor once the combined level passes 3750: at 5000 it asks for a band level of 1000.
constexpr float kTrimBandShare = 0.2f;
// Gap in Hz that counts as a full distance of 1 in nextOverlappingLine when the edge frequency is
// above the low region.
constexpr float kPitchUnitHz = 310.0f;
constexpr double kTurn = 2.0 * std::numbers::pi;

int32_t groupOfLine(const HarmonicLine* line) { return line->groupId; }

// Reduces a component to one level so that choices and thresholds work alike for mono and stereo.
// Mono reads the left channel alone, which is why code that changes a mono component copies left
// to right afterwards.
struct Levels {
    int32_t channels;   // 1 mono, 2 left and right
    float of(const LineComponent& c) const { return channels == 1 ? c.levelLeft : (c.levelLeft + c.levelRight) * 0.5f; }
};

struct PostPass {
    AnalysisContext* c;
    TrackFrameIndex* index;
    Levels levels;
    float framePeriod;

    explicit PostPass(AnalysisContext* context)
        : c(context), index(context->frameIndex), levels{context->passCount <= 1 ? 1 : 2}, framePeriod(0.0f) {
        const int32_t track = analysisTrack();
        framePeriod = track >= 0 ? static_cast<float>(gTracks[track].framePeriod) : 0.0f;
    }

    float combined(const LineFrame& frame) const {
        float sum = 0.0f;
        // The stored count is clamped before it is used as an index bound, so a larger count
        // cannot read past the slots handled here.
        const int32_t count = std::min<int32_t>(frame.componentCount, kComponentLimit);
        for (int32_t i = 0; i < count; ++i) {
            sum += levelToAmplitude(levels.of(frame.components[i]));
        }
        // Components are added as amplitudes and the sum is turned back into a level; adding the
        // levels directly would give a different result.
        return amplitudeToLevel(sum);
    }

    // The combined levels of a group run and their fit (48 each).
    void profile(HarmonicLine* const* lines, LineFrame* const* frames, int32_t from, int32_t to, float* fitted,
                 float* measured) const {
        // Both arrays are reused from group to group, so they are cleared first. A harmonic the
        // group lacks then reads as 0 and nothing is left over from the previous group.
        std::fill(measured, measured + kMaxHarmonicsPerGroup, 0.0f);
        std::fill(fitted, fitted + kMaxHarmonicsPerGroup, 0.0f);
        int32_t highest = 0;
        for (int32_t e = from; e <= to; ++e) {
            const int32_t k = lines[e]->harmonicNumber;
            if (k >= 1 && k <= kMaxHarmonicsPerGroup) {
                // If two entries of the run carry the same harmonic number, the later one
                // overwrites the earlier.
                measured[k - 1] = combined(*frames[e]);
                if (measured[k - 1] > 0.0f) {
                    highest = std::max(highest, k);
                }
            }
        }
        // The fit runs up to the highest harmonic that has a positive level. A group without any
        // such harmonic skips the fit and keeps a fitted profile of zeros.
        if (highest > 0) {
            fitHarmonicLevels(measured, fitted, highest, lines[from]->firstF0, false, c->mode);
        }
    }

    // The component a share of level X goes to (-1 when none is left).
    int32_t chooseComponent(const LineFrame& frame, float x, const bool* used) const {
        const int32_t count = std::min<int32_t>(frame.componentCount, kComponentLimit);
        int32_t above = -1;
        int32_t below = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (used[i]) {
                continue;
            }
            const float v = levels.of(frame.components[i]);
            // Prefers the smallest level that still covers x, and falls back on the largest one
            // below it. With levels 300, 500 and 900, x = 400 picks 500, while x = 1000 picks 900.
            if (v >= x) {
                if (above < 0 || v < levels.of(frame.components[above])) {
                    above = i;
                }
            } else if (below < 0 || v > levels.of(frame.components[below])) {
                below = i;
            }
        }
        return above >= 0 ? above : below;
    }

    // What removing an excess share takes from a component, per channel
    // (amplitudes), and how much of x it uses up.
    void shareOf(const LineComponent& component, float x, float* removed, float* used) const {
        // The caller's x is an amplitude, but the split between channels below is made on levels,
        // so it is converted once here.
        const float level = amplitudeToLevel(x);
        *used = 0.0f;
        for (int32_t l = 0; l < levels.channels; ++l) {
            const float channelLevel = l == 0 ? component.levelLeft : component.levelRight;
            const float a = levelToAmplitude(channelLevel);
            float g = x;
            // Stereo splits the level in proportion to the channels while keeping its mean. For a
            // level of 100 and channels at 150 and 50, the shares are 150 and 50, whose mean is
            // 100 again. Two silent channels give a share of 0 instead of a division by zero.
            if (levels.channels == 2) {
                const float both = component.levelLeft + component.levelRight;
                g = both > 0.0f ? levelToAmplitude(level * 2.0f * channelLevel / both) : 0.0f;
            }
            // A channel cannot give more than it holds. Whatever x is not covered here stays in
            // spendExcess for the next component.
            removed[l] = std::min(g, a);
            *used += levels.channels == 1 ? removed[l] : levelToAmplitude(amplitudeToLevel(removed[l]) / 2.0f);
        }
    }

    void removeShare(LineFrame& frame, int32_t i, const float* removed) const {
        LineComponent& component = frame.components[i];
        for (int32_t l = 0; l < levels.channels; ++l) {
            float& channelLevel = l == 0 ? component.levelLeft : component.levelRight;
            // The subtraction is done on amplitudes and the result is held at 0 or above, so
            // rounding cannot leave a negative level.
            channelLevel = std::max(0.0f, amplitudeToLevel(levelToAmplitude(channelLevel) - removed[l]));
        }
        if (levels.channels == 1) {
            component.levelRight = component.levelLeft;
        }
        // Only the last component may be dropped. Removing an inner one would shift the indices
        // that spendExcess records in its used array, so a weak inner component keeps its slot.
        if (i == frame.componentCount - 1 && levels.of(component) < kAbsentLevel) {
            --frame.componentCount;
        }
    }

    // Takes an excess amplitude x from the frame's components, the one
    // nearest its level first: each share goes only where accept(component,
    // removed amplitudes per channel) takes it.
    template <typename Accept>
    void spendExcess(LineFrame& frame, float x, Accept accept) const {
        // Each component is tried at most once per call, whether accepted or refused. This bounds
        // the loop even when x never falls below 1.
        bool used[kComponentLimit] = {};
        while (x >= 1.0f) {
            const int32_t i = chooseComponent(frame, amplitudeToLevel(x), used);
            if (i < 0) {
                break;
            }
            used[i] = true;
            float removed[2] = {};
            float spent = 0.0f;
            shareOf(frame.components[i], x, removed, &spent);
            // A refused component stays marked as used and x is unchanged, so the next nearest
            // component is offered the same excess.
            if (!accept(i, removed)) {
                continue;
            }
            // Removal must follow accept: the accept of the move pass reads this component's
            // level, frequency and phase, and a component already reduced could fall under the
            // minimum level and be refused.
            removeShare(frame, i, removed);
            x -= spent;
        }
    }

    float excessOf(const LineFrame& frame, float fittedLevel) const {
        // The excess is a difference of amplitudes, not of levels, and is 0 when the harmonic lies
        // at or under its profile.
        return std::max(levelToAmplitude(combined(frame)) - levelToAmplitude(fittedLevel), 0.0f);
    }
};

}  // namespace

// Adds moveLevels of one source component to the destination frame, either into a nearly silent
// component that matches in phase or into a newly opened slot, and returns the slot or kNoSlot.
// The source is not changed; the caller takes the moved share away itself. With testOnly the same
// slot search runs but the destination stays untouched.
uint8_t mergeComponentInto(LineFrame* destination, const LineFrame* source, int32_t sourceComponent,
                           const float* moveLevels, float minimum, bool testOnly) {
    const int32_t channels = gChannelPassCount <= 1 ? 1 : 2;
    const Levels levels{channels};
    const LineComponent& src = source->components[sourceComponent];
    // Written as a negated comparison so that a NaN level is refused too.
    if (!(levels.of(src) >= minimum)) {
        return kNoSlot;
    }
    const int32_t track = analysisTrack();
    // Without a track the period is 0, which makes the right side of the phase test 0, so phase no
    // longer rules out a component.
    const double t = track >= 0 ? gTracks[track].framePeriod : 0.0;
    // Starts as the append position and is replaced only if an existing component fits.
    int32_t slot = destination->componentCount;
    for (int32_t i = 0; i < std::min<int32_t>(destination->componentCount, kComponentLimit); ++i) {
        const LineComponent& dst = destination->components[i];
        bool fits = true;
        for (int32_t l = 0; l < channels && fits; ++l) {
            const float dstLevel = l == 0 ? dst.levelLeft : dst.levelRight;
            const float dstFrequency = l == 0 ? dst.frequencyLeft : dst.frequencyRight;
            const float srcFrequency = l == 0 ? src.frequencyLeft : src.frequencyRight;
            const float dstPhase = l == 0 ? dst.phaseLeft : dst.phaseRight;
            const float srcPhase = l == 0 ? src.phaseLeft : src.phaseRight;
            // An existing component can be reused only if it is under the minimum on every channel
            // in use and both frequencies are set. One failing channel rules out the whole
            // component.
            if (!(dstLevel < minimum) || dstFrequency == 0.0f || srcFrequency == 0.0f) {
                fits = false;
                break;
            }
            // The phase tolerance is pi / u and tightens as the level grows. An existing 20 plus a
            // moved 300 gives u = 10 and about 0.31 rad; sums up to 128 use the floor of 4, about
            // 0.79 rad.
            const double u = (dstLevel + moveLevels[l]) * 0.03125;
            // Phase difference one frame period later. Together with the difference at this frame
            // it is scaled by the destination's cycles per frame, so faster components must agree
            // more closely.
            const double o = (kTurn * t * srcFrequency + srcPhase) - (kTurn * t * dstFrequency + dstPhase);
            fits = std::numbers::pi / std::max(u, 4.0) >
                   (std::fabs(o) + std::fabs(static_cast<double>(srcPhase) - dstPhase)) * dstFrequency * t;
        }
        if (fits) {
            slot = i;
            break;
        }
    }
    // No component fitted and the frame is full. The test run reports this as well, which lets the
    // move pass reject a target before taking anything from the source.
    if (slot >= kComponentLimit) {
        return kNoSlot;
    }
    if (testOnly) {
        return static_cast<uint8_t>(slot);
    }
    LineComponent& dst = destination->components[slot];
    // Opening a slot clears whatever an earlier component left there and marks both phases, so the
    // loop below copies the source instead of averaging with stale values. The first component of
    // an empty frame also brings its pan along.
    if (slot == destination->componentCount) {
        dst.levelLeft = dst.levelRight = 0.0f;
        dst.frequencyLeft = dst.frequencyRight = 0.0f;
        dst.phaseLeft = dst.phaseRight = kPhaseMarker;
        if (destination->componentCount == 0) {
            destination->pan = source->pan;
        }
        ++destination->componentCount;
    }
    for (int32_t l = 0; l < channels; ++l) {
        float& level = l == 0 ? dst.levelLeft : dst.levelRight;
        float& frequency = l == 0 ? dst.frequencyLeft : dst.frequencyRight;
        float& phase = l == 0 ? dst.phaseLeft : dst.phaseRight;
        const float srcFrequency = l == 0 ? src.frequencyLeft : src.frequencyRight;
        const float srcPhase = l == 0 ? src.phaseLeft : src.phaseRight;
        const float moved = std::max(moveLevels[l], 0.0f);
        // A marked channel has no earlier value to blend with, so it takes the source's phase and
        // frequency exactly.
        if (phase == kPhaseMarker) {
            phase = srcPhase;
            frequency = srcFrequency;
            level = moved;
            continue;
        }
        // w is the weight of what is already there, taken from levels: 100 present and 300 moved
        // gives w = 0.25, so frequency and phase lean three quarters towards the source. If both
        // are 0, they count equally.
        const double h = level;
        const double w = h + moved > 0.0 ? h / (h + moved) : 0.5;
        // Phases are averaged as unit vectors. A plain mean of two angles just either side of pi
        // and -pi would land near 0, the opposite direction.
        const double re = (1.0 - w) * std::cos(srcPhase) + w * std::cos(phase);
        const double im = (1.0 - w) * std::sin(srcPhase) + w * std::sin(phase);
        phase = static_cast<float>(wrapAngle(std::atan2(im, re)));
        frequency = static_cast<float>(srcFrequency * (1.0 - w) + frequency * w);
        // Must come after w is taken from the old level. The two parts add as amplitudes, as in
        // PostPass::combined.
        level = amplitudeToLevel(levelToAmplitude(moved) + levelToAmplitude(level));
    }
    if (channels == 1) {
        dst.levelRight = dst.levelLeft;
        dst.phaseRight = dst.phaseLeft;
        dst.frequencyRight = dst.frequencyLeft;
    }
    return static_cast<uint8_t>(slot);
}

namespace {

// A harmonic 2..48 of a group at an index frame, with energy above what its
// group's fitted profile allows.
struct ExcessHarmonic {
    int32_t frame;
    HarmonicLine** lines;   // the frame's index entries, grouped
    LineFrame** frames;
    int32_t count;          // entries of the frame
    int32_t groupEnd;       // last entry of the harmonic's group
    // Fundamental at this frame, read from the group's first entry.
    float groupF0;
    LineFrame& source;
    // An amplitude, as spendExcess expects, not a level.
    float excess;
};

// Calls visit(ExcessHarmonic&) for every harmonic with an excess of at least
// 1 at the index frames [firstFrame, endFrame) that hold two entries or more,
// group by group in index order.
template <typename Visit>
void forEachExcessHarmonic(PostPass& p, TrackFrameIndex& index, int32_t firstFrame, int32_t endFrame,
                           Visit visit) {
    float fitted[kMaxHarmonicsPerGroup];
    float measured[kMaxHarmonicsPerGroup];
    for (int32_t frame = std::max(firstFrame, 0); frame < std::min(endFrame, index.frameCount); ++frame) {
        const int32_t count = static_cast<int32_t>(index.counts[frame]);
        if (count < 2) {
            continue;
        }
        // The index is one flat array with a fixed number of entries per frame. The offset is
        // widened before the multiplication so that it cannot overflow 32 bits at high frame
        // numbers.
        HarmonicLine** lines = index.lines + static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame;
        LineFrame** frames = index.frames + static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame;
        for (int32_t from = 0; from < count;) {
            int32_t to = from;
            // Sets the run's last entry, inclusive. The entries of a group must lie next to each
            // other, or one group would be fitted as several.
            lastOfRun(&to, lines, count, groupOfLine);
            const float groupF0 = frames[from]->f0;
            // Fitted once, before any harmonic of the group is visited, so changes made by a
            // visitor do not shift the profile for the rest of the group. Energy moved into a
            // later group is already present when that group is fitted.
            p.profile(lines, frames, from, to, fitted, measured);
            for (int32_t e = from; e <= to; ++e) {
                const int32_t k = lines[e]->harmonicNumber;
                // The fundamental is part of the fit but never gives up energy.
                if (k < 2 || k > kMaxHarmonicsPerGroup) {
                    continue;
                }
                LineFrame& source = *frames[e];
                const float x = p.excessOf(source, fitted[k - 1]);
                if (x < 1.0f) {
                    continue;
                }
                ExcessHarmonic harmonic{frame, lines, frames, count, to, groupF0, source, x};
                visit(harmonic);
            }
            from = to + 1;
        }
    }
}

}  // namespace

int32_t trimExcessHarmonicEnergy(AnalysisContext* context, int32_t firstFrame, int32_t endFrame) {
    PostPass p(context);
    TrackFrameIndex* index = context->frameIndex;
    if (index == nullptr) {
        return endFrame;
    }
    forEachExcessHarmonic(p, *index, firstFrame, endFrame, [&](ExcessHarmonic& h) {
        LineFrame& f = h.source;
        // In the low range a harmonic is trimmed only where the band level around its first
        // component is high enough; otherwise its excess is left alone.
        if (context->mode.lowRange) {
            const float band = bandLevelAt(context, h.frame, f.components[0].frequencyLeft,
                                           panSide(f.pan, context->passCount), 255, 64);
            if (std::max(kTrimBandFloor, p.combined(f) * kTrimBandShare) > band) {
                return;
            }
        }
        // Accepting every share discards the excess until less than 1 remains or the components
        // run out.
        p.spendExcess(f, h.excess, [](int32_t, const float*) { return true; });
    });
    return endFrame;
}

int32_t moveExcessToCoincidingHarmonics(AnalysisContext* context, int32_t firstFrame, int32_t endFrame) {
    PostPass p(context);
    TrackFrameIndex* index = context->frameIndex;
    // Without extra component slots there is no room for moved energy, so the pass does nothing.
    if (index == nullptr || kExtraComponents == 0) {
        return endFrame;
    }
    const float tolerance = harmonicTolerance(context->mode);
    forEachExcessHarmonic(p, *index, firstFrame, endFrame, [&](ExcessHarmonic& h) {
        HarmonicLine** lines = h.lines;
        LineFrame** frames = h.frames;
        LineFrame& source = h.source;
        const float r = h.groupF0;
        const float f = source.components[0].frequencyLeft;
        // Levels of the first component, used only for the trial merge that tests whether a target
        // can take it.
        float sourceLevels[2] = {source.components[0].levelLeft, source.components[0].levelRight};
        LineFrame* target = nullptr;
        float distance = 0.0f;
        // The search starts behind the source's own group, so energy moves only towards groups
        // later in the index, which have not been visited yet at this frame.
        for (int32_t run = h.groupEnd + 1; run < h.count;) {
            int32_t runEnd = run;
            lastOfRun(&runEnd, lines, h.count, groupOfLine);
            const float s = frames[run]->f0;
            const float b = lines[run]->levelSum;
            if (s >= kTargetRatio * r && s > 0.0f) {
                // Harmonic number, possibly fractional, at which the source frequency falls in the
                // target group.
                const double g = (b == 0.0f || s >= f * 0.125f) ? f / s : harmonicNumberOf(f, s, b);
                // Half-width of the window of harmonic numbers; the ratio rule keeps it at or
                // below about 0.36. With r = 200 and s = 300 it is 0.33: f = 600 gives g = 2 and
                // admits harmonic 2 alone, while f = 750 gives g = 2.5 and admits 2 and 3.
                const double w = std::min(r / s * 0.5, 2.0);
                const int32_t lowest = std::max(1, static_cast<int32_t>(g - w + 0.5));
                const int32_t highest = std::min(static_cast<int32_t>(g + w + 0.5), kMaxHarmonicsPerGroup);
                LineFrame* nearest = nullptr;
                float nearestDistance = 0.0f;
                for (int32_t t = run; t <= runEnd; ++t) {
                    const int32_t number = lines[t]->harmonicNumber;
                    if (number < lowest || number > highest) {
                        continue;
                    }
                    const float d = std::fabs(frames[t]->components[0].frequencyLeft - f);
                    if (nearest == nullptr || d < nearestDistance) {
                        nearest = frames[t];
                        nearestDistance = d;
                    }
                }
                // A group competes only if its nearest harmonic passes the trial merge. At equal
                // distance the group found first is kept.
                if (nearest != nullptr &&
                    mergeComponentInto(nearest, &source, 0, sourceLevels, kAbsentLevel, true) != kNoSlot &&
                    (target == nullptr || nearestDistance < distance)) {
                    target = nearest;
                    distance = nearestDistance;
                }
            }
            run = runEnd + 1;
        }
        // The closest target must lie within a semitone or the mode's tolerance, whichever is
        // wider. At f = 1000 the semitone is about 58 Hz.
        if (target == nullptr || !(std::max(f / kSemitoneDivisor, tolerance) > distance)) {
            return;
        }
        // The trial covered only the first component, so each share is merged for real here. A
        // share the target refuses stays in the source.
        p.spendExcess(source, h.excess, [&](int32_t i, const float* removed) {
            const float moved[2] = {amplitudeToLevel(removed[0]), amplitudeToLevel(removed[1])};
            return mergeComponentInto(target, &source, i, moved, kAbsentLevel, false) != kNoSlot;
        });
    });
    return endFrame;
}

void runPostPasses(AnalysisContext* context, int32_t firstFrame, int32_t endFrame) {
    // Both passes read context->frameIndex, so it has to be built before them.
    buildTrackFrameIndex(context, false);
    // Moving comes before trimming; in the other order the excess would already be gone and
    // nothing would be left to hand over.
    if (!(context->mode.lowRange || context->mode.mode250)) {
        moveExcessToCoincidingHarmonics(context, firstFrame, endFrame);
    }
    if (!context->mode.mode254) {
        trimExcessHarmonicEnergy(context, firstFrame, endFrame);
    }
}

float harmonicPitchRange(AnalysisContext* context, int32_t frame, const HarmonicLine& line, PitchRangeRecord* range) {
    const int32_t reach = framesFor(0.15);
    // If no frame in reach has a positive frequency, these zeros are the result, and the return
    // value is 0 as well.
    range->lowestPitch = range->highestPitch = 0.0f;
    range->lowestFrequency = range->highestFrequency = 0.0f;
    // Lets the first usable frame set both ends of the range; compared with the initial 0, the
    // lowest pitch would otherwise stay at 0.
    bool any = false;
    for (int32_t j = std::max(frame - reach, static_cast<int32_t>(line.startFrame));
         j <= std::min(frame + reach, line.startFrame + line.frameCount - 1); ++j) {
        const float f = harmonicFrequency(line.harmonicNumber, line.kind, line.levelSum, line.frames[j - line.startFrame].f0);
        if (!(f > 0.0f)) {
            continue;
        }
        // Semitone scale with 440 Hz at 69, so 880 Hz gives 81. The check above keeps zero and
        // negative values out of the logarithm.
        const float pitch = static_cast<float>(12.0 * std::log2(f / 440.0) + 69.0);
        if (!any || pitch < range->lowestPitch) {
            range->lowestPitch = pitch;
            range->lowestFrequency = f;
        }
        if (!any || pitch > range->highestPitch) {
            range->highestPitch = pitch;
            range->highestFrequency = f;
        }
        any = true;
    }
    (void)context;
    return range->highestPitch;
}

float pitchSpreadAt(int32_t frame, const HarmonicLine& line) {
    const int32_t reach = framesFor(0.15);
    // A frame outside the line has no fundamental to read and gives a spread of 0.
    if (frame < line.startFrame || frame >= line.startFrame + line.frameCount) {
        return 0.0f;
    }
    auto pitchOf = [](float f) { return static_cast<float>(12.0 * std::log2(f / 440.0) + 69.0); };
    const float p = pitchOf(line.frames[frame - line.startFrame].f0);
    // Both ends start at the pitch of the frame itself, so neither difference in the result can be
    // negative.
    float lo = p;
    float hi = p;
    for (int32_t j = std::max(frame - reach, static_cast<int32_t>(line.startFrame));
         j <= std::min(frame + reach, line.startFrame + line.frameCount - 1); ++j) {
        const float f0 = line.frames[j - line.startFrame].f0;
        if (f0 > 0.0f) {
            lo = std::min(lo, pitchOf(f0));
            hi = std::max(hi, pitchOf(f0));
        }
    }
    // The sum is hi - lo in semitones. The divisor is 2 from pitch 45 upwards and grows below it,
    // so low notes may wander further: one semitone gives 0.5 at pitch 69 but 1/12 at pitch 34.
    return std::min(((p - lo) + (hi - p)) / (std::max((45.0f - p) / 1.1f, 0.0f) + 2.0f), 1.0f);
}

bool nextOverlappingLine(AnalysisContext* context, HarmonicLine* const* lines, int32_t count, int32_t frame,
                         const PitchRangeRecord& range, const HarmonicLine& reference, int32_t* position,
                         float* weight) {
    const float tolerance = harmonicTolerance(context->mode);
    // Allowed gap in semitones, wider for low pitches: 1.5 when the middle of the range is at 45
    // or above, and 9 when it is at 34.
    const float margin = std::max((45.0f - (range.highestPitch + range.lowestPitch) / 2.0f) / 1.1f, 0.0f) * 0.75f + 1.5f;
    // Resumes behind *position, so repeated calls walk through the matches and -1 starts at the
    // first line. When false is returned, position and weight keep their old values.
    for (int32_t p = *position + 1; p < count; ++p) {
        const HarmonicLine& line = *lines[p];
        // Ending the search here is valid only if the lines are sorted by rising firstF0. For a
        // reference at 100 Hz it stops at 4850 Hz.
        if (line.firstF0 >= 48.5f * reference.firstF0) {
            return false;
        }
        if (line.groupId == reference.groupId || line.harmonicNumber > reference.harmonicNumber ||
            !(line.firstF0 > reference.firstF0)) {
            continue;
        }
        PitchRangeRecord other{};
        harmonicPitchRange(context, frame, line, &other);
        // Too high, so the rest of the group is skipped too. This relies on a group's lines being
        // adjacent and rising in harmonic number.
        if (other.lowestPitch > range.highestPitch + margin) {
            const int32_t group = line.groupId;
            while (p + 1 < count && lines[p + 1]->groupId == group) {
                ++p;
            }
            continue;
        }
        // Too low skips just this line, since a higher harmonic of the same group may still reach
        // the range.
        if (other.highestPitch < range.lowestPitch - margin) {
            continue;
        }
        // Overlapping ranges weigh 1. Otherwise the weight falls with the gap between the nearest
        // ends and reaches 0 at a distance of 1.
        float w = 1.0f;
        if (!(other.lowestPitch <= range.highestPitch && other.highestPitch >= range.lowestPitch)) {
            const bool above = other.lowestPitch > range.highestPitch;
            const float edge = above ? range.highestFrequency : range.lowestFrequency;
            const float semitones = above ? other.lowestPitch - range.highestPitch : range.lowestPitch - other.highestPitch;
            const float hz = above ? other.lowestFrequency - edge : edge - other.highestFrequency;
            // At low edges the smaller of the semitone and Hz distances counts, because a few Hz
            // already span many semitones there. Higher up the larger one counts: a gap of 0.75
            // semitones at a margin of 1.5, or 44 Hz, gives max(0.5, 0.14) and a weight of 0.5.
            const float distance = edge < tolerance * kSemitoneDivisor ? std::min(semitones / margin, hz / tolerance)
                                                                       : std::max(semitones / margin, hz / kPitchUnitHz);
            w = 1.0f - std::min(distance, 1.0f);
        }
        // A line whose weight has dropped to 0 is passed over and the search goes on.
        if (w > 0.0f) {
            *position = p;
            *weight = w;
            return true;
        }
    }
    return false;
}

void copyLeftFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame) {
    if (gChannelPassCount <= 1 || index == nullptr) {
        return;
    }
    for (int32_t frame = std::max(firstFrame, 0); frame < std::min(endFrame, index->frameCount); ++frame) {
        for (uint32_t e = 0; e < index->counts[frame]; ++e) {
            LineFrame& f = *index->frames[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + e];
            // Runs over the whole component array, including slots beyond componentCount.
            for (LineComponent& c : f.components) {
                c.frequencyRight = c.frequencyLeft;
            }
        }
    }
}

void combineChannelFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame) {
    if (index == nullptr) {
        return;
    }
    for (int32_t frame = std::max(firstFrame, 0); frame < std::min(endFrame, index->frameCount); ++frame) {
        for (uint32_t e = 0; e < index->counts[frame]; ++e) {
            LineFrame& f = *index->frames[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + e];
            for (LineComponent& c : f.components) {
                if (gChannelPassCount <= 1) {
                    // Mono fills in level and phase only; the right frequency is not touched here.
                    c.levelRight = c.levelLeft;
                    c.phaseRight = c.phaseLeft;
                } else if (c.levelLeft + c.levelRight > 0.0f) {
                    // Level-weighted mean of the two frequencies: 300 at 440 Hz and 100 at 444 Hz
                    // give 441 Hz. The right frequency keeps its own value until
                    // copyLeftFrequencies runs, so a second call before that would pull the left
                    // one further, to 441.75 Hz.
                    c.frequencyLeft =
                        (c.levelLeft * c.frequencyLeft + c.levelRight * c.frequencyRight) / (c.levelLeft + c.levelRight);
                }
            }
        }
    }
}
