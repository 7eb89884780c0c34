// Refinement of a block's harmonic lines: fundamentals smoothed, one
// inharmonicity per group settled and every harmonic's frequency recomputed
// from it, onsets marked, and then up to two sinusoid components per
// harmonic and frame measured in the sub-band signals, loudest first, each
// measured component subtracted before its neighbours are measured. Ends by
// making the block's frames final. Also the offered passes over the line
// table (peak clipping, finalising, splitting at level jumps). Works on the
// worker's own context; owns no globals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Bits of a work code: frame x 5,376 + entry in the low 24, component above.
constexpr uint32_t kWorkPositionMask = 0xFFFFFFu;
// With the stated 5,376 entries per frame, frame 2, entry 7, component 1 becomes 2 x 5,376 + 7 =
// 10,759 in the low bits plus 1 << 24, that is 16,787,975. The low 24 bits end at 16,777,215, so
// frames up to 3,119 can be packed with all their entries.
constexpr int32_t kWorkComponentShift = 24;
// Components measured per harmonic by the refinement.
constexpr int32_t kMeasuredComponents = 2;
// No component is measured above this frequency (Hz).
constexpr float kHighestComponentHz = 16000.0f;
// A rise of more than 4.2 dB over the recent low starts a climb.
constexpr float kOnsetRise = 1.624505f;
// Windows of a measurement: periods of the frequency and seconds.
constexpr double kLongPeriods = 30.0;
constexpr double kShortPeriods = 8.0;
// Both window forms are held to this minimum: 8 periods of 2,000 Hz would be 4 ms, too short to be
// used, so the window becomes 25 ms.
constexpr double kShortestSeconds = 0.025;
constexpr double kLongestSeconds = 0.15;
constexpr double kShortSeconds = 0.035;
// Frames a frequency track of a measurement holds.
constexpr int32_t kTrackFrames = 64;
// The flush takes components between half and twice the frequency, 3 Hz in.
constexpr float kFlushMarginHz = 3.0f;
// A level floor is this much below the loudest resolved harmonic.
constexpr float kFloorDivisor = 32.0f;
// The band level is subtracted only from low lines (Hz).
constexpr float kBandLevelLineHz = 500.0f;
// In low-range mode the limit is set far above audible frequencies, so in practice a line's mean
// frequency does not exclude it there.
constexpr float kBandLevelLineLowRangeHz = 100000.0f;
// A relative jump of the summed level that splits a group.
constexpr float kSplitJump = 1.3f;

bool isFinal(const LineFrame& frame) { return (frame.flags & kLineFrameFinal) != 0; }
bool isDone(const LineFrame& frame) { return (frame.flags & kLineFrameComponentsDone) != 0; }

// The state of component 0 lives in the frame's general flags, that of component 1 in its own flag
// byte. The same resolved bit is used in each of those bytes, so the byte must be chosen to match
// the component.
bool componentResolved(const LineFrame& frame, int32_t m) {
    switch (m) {
    case 0:
        return (frame.flags & kLineFrameResolved) != 0;
    case 1:
        return (frame.component1Flags & kLineFrameResolved) != 0;
    default:
        return (frame.component2Flags & kLineFrameResolved) != 0;
    }
}

// Must pick the same flag byte as componentResolved, or a measured component would be offered
// again without end.
void setResolved(LineFrame& frame, int32_t m, bool on) {
    uint8_t& flags = m == 0 ? frame.flags : m == 1 ? frame.component1Flags : frame.component2Flags;
    flags = static_cast<uint8_t>(on ? (flags | kLineFrameResolved) : (flags & ~kLineFrameResolved));
}

// Leaves the frequency alone on purpose: a cleared component may still carry the prediction from
// which it is to be measured.
void clearComponent(LineComponent& c) {
    c.phaseLeft = c.phaseRight = 0.0f;
    c.levelLeft = c.levelRight = 0.0f;
}

// Length of a measurement window in samples for frequency d; 0 for 0 Hz.
int32_t windowLength(float d, bool shortForm) {
    // Written as a negated comparison so that a NaN frequency also gives length 0 and never
    // reaches the division below.
    if (!(d > 0.0f)) {
        return 0;
    }
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    const int32_t reach = (gOverlapFrames - gLookaheadFrames) * hop;
    // The wanted number of periods is raised to 25 ms, then capped by the form's longest duration
    // and by the overlap available around a frame. If the overlap allows it, the long form gives
    // 68 ms at 440 Hz (30 / 440), 150 ms at 100 Hz (300 ms capped) and 25 ms at 2,000 Hz (15 ms
    // raised).
    return std::min({reach, samplesFor((shortForm ? kShortSeconds : kLongestSeconds) * rate),
                     std::max(samplesFor(kShortestSeconds * rate),
                              samplesFor((shortForm ? kShortPeriods : kLongPeriods) * rate / d))});
}

int32_t windowStart(int32_t frame, int32_t length) {
    const int32_t hop = analysisHop();
    // Centres the window on the middle of the frame. Near the start of the signal the window is
    // moved right to sample 0 and keeps its length, so there it is no longer centred.
    return std::max(frame * hop + hop / 2 - length / 2, 0);
}

// One refinement run over a context. For each harmonic frame the caller uses the steps in a fixed
// order: nextFrameToResolve picks it, flushNearbyComponents subtracts what would disturb it,
// resolveComponent measures it, queueResolvedComponent schedules its own subtraction and
// finishComponentStep decides whether another component is wanted. The pointers are borrowed from
// the context, which must outlive this object.
struct Refiner {
    AnalysisContext* c;
    TrackFrameIndex* index;
    uint32_t passes;
    int32_t hop;
    float lowest;
    float highest;

    // Takes the index pointer once, so the track index must be built before construction and not
    // replaced while the object is used.
    explicit Refiner(AnalysisContext* context)
        : c(context), index(context->frameIndex), passes(context->passCount), hop(analysisHop()),
          lowest(lowestAnalysedFrequency()), highest(highestAnalysedFrequency()) {}

    // No bounds are checked: the entry must be below the frame's count, as it is for codes made
    // from the index.
    HarmonicLine* lineAt(int32_t frame, int32_t entry) const {
        return index->lines[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + entry];
    }
    LineFrame* frameAt(int32_t frame, int32_t entry) const {
        return index->frames[static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame + entry];
    }
    static void decode(uint32_t code, int32_t* frame, int32_t* entry, int32_t* component) {
        const uint32_t position = code & kWorkPositionMask;
        *frame = static_cast<int32_t>(position / kMaxIndexEntriesPerFrame);
        *entry = static_cast<int32_t>(position % kMaxIndexEntriesPerFrame);
        *component = static_cast<int32_t>(code >> kWorkComponentShift);
    }
    // The inverse of decode. The position is masked so that an oversized frame cannot spill into
    // the component bits.
    static uint32_t encode(int32_t frame, int32_t entry, int32_t component) {
        return (static_cast<uint32_t>(frame * kMaxIndexEntriesPerFrame + entry) & kWorkPositionMask) |
               (static_cast<uint32_t>(component) << kWorkComponentShift);
    }
    // Finds a frame by its address, not its content, so the index must point at the very LineFrame
    // objects the lines own. Gives -1 for a frame outside the index or a line that has no entry
    // there.
    int32_t entryOf(int32_t frame, const LineFrame* address) const {
        if (frame < 0 || frame >= index->frameCount) {
            return -1;
        }
        const uint32_t count = index->counts[frame];
        LineFrame* const* row = index->frames + static_cast<ptrdiff_t>(frame) * kMaxIndexEntriesPerFrame;
        for (uint32_t e = 0; e < count; ++e) {
            if (row[e] == address) {
                return static_cast<int32_t>(e);
            }
        }
        return -1;
    }

    // Offers the next frame whose component m is to be measured. The list is ordered by loudness,
    // but a listed frame first pulls in the unmeasured frames before it, so that each line is
    // followed forward in time. The position stays put when a frame is returned; the same code is
    // looked at again until its own frame is resolved or done.
    HarmonicLine* nextFrameToResolve(int32_t* position, const uint32_t* list, int32_t count, int32_t* frameOut,
                                     int32_t m) {
        while (*position < count) {
            int32_t frame = 0;
            int32_t entry = 0;
            int32_t unused = 0;
            decode(list[*position], &frame, &entry, &unused);
            HarmonicLine* line = lineAt(frame, entry);
            LineFrame& f = *frameAt(frame, entry);
            if (isDone(f) || componentResolved(f, m)) {
                ++*position;
                continue;
            }
            // A component outside the analysed range is marked resolved and its frame done without
            // measurement, which also rules out a second component. Final frames keep the levels
            // they already have.
            const float frequency = f.components[m].frequencyLeft;
            if (frequency < lowest || frequency > std::min(highest, kHighestComponentHz)) {
                if (!isFinal(f)) {
                    clearComponent(f.components[m]);
                }
                setResolved(f, m, true);
                f.flags |= kLineFrameComponentsDone;
                ++*position;
                continue;
            }
            // The walk back stops at the line's start or the block's first frame, whichever is
            // later, so frames of earlier blocks are not offered.
            const int32_t firstInBlock = line->startFrame + std::max(c->firstFrame - line->startFrame, 0);
            // Say frame 20 is listed, 17 is an onset and nothing is measured yet: the walk stops
            // at 17, which is returned first. On the next calls the walk stops just after the last
            // measured frame, giving 18, 19 and at last 20.
            int32_t runStart = frame;
            while (runStart > firstInBlock) {
                const LineFrame& here = line->frames[runStart - line->startFrame];
                const LineFrame& before = line->frames[runStart - 1 - line->startFrame];
                // An onset starts a fresh track, so nothing before it is needed. A previous frame
                // that holds a measured component m is a starting point to continue from.
                if ((here.flags & kLineFrameOnset) != 0 || (m < before.componentCount && componentResolved(before, m))) {
                    break;
                }
                --runStart;
            }
            for (int32_t k = runStart; k <= frame; ++k) {
                const LineFrame& candidate = line->frames[k - line->startFrame];
                // Frames already done are passed over, as are final frames without components,
                // which have nothing to measure or subtract.
                if (!isDone(candidate) && !(isFinal(candidate) && candidate.componentCount == 0)) {
                    *frameOut = k;
                    return line;
                }
            }
            ++*position;
        }
        return nullptr;
    }

    // Carries out those postponed subtractions that could disturb the coming measurement of
    // component m. Subtraction waits in the pending list until a neighbour needs it, so this must
    // run before resolveComponent reads the band signals.
    void flushNearbyComponents(const HarmonicLine* line, int32_t frame, int32_t m) {
        const LineFrame& f = line->frames[frame - line->startFrame];
        const float d = f.components[m].frequencyLeft;
        // The long window is never shorter than the short one at the same frequency, so testing
        // against it covers both windows of the measurement.
        const int32_t length = windowLength(d, false);
        const int32_t start = windowStart(frame, length);
        // One frame of margin is added on each side of the window, since a component's sound may
        // reach past the edges of its own frame.
        const int32_t firstFrame = start / hop - 1;
        const int32_t lastFrame = (start + std::max(length, 1) - 1) / hop + 1;
        // For a line at 200 Hz the open range is 103 to 397 Hz; a pending component at 400 Hz
        // stays in the list.
        const float low = d / 2.0f + kFlushMarginHz;
        const float high = 2.0f * d - kFlushMarginHz;
        int32_t kept = 0;
        for (int32_t p = 0; p < c->pendingCount; ++p) {
            const uint32_t code = c->pendingList[p];
            int32_t pf = 0;
            int32_t pe = 0;
            int32_t pc = 0;
            decode(code, &pf, &pe, &pc);
            const HarmonicLine* other = lineAt(pf, pe);
            const LineFrame& of = *frameAt(pf, pe);
            const float frequency = of.components[pc].frequencyLeft;
            // The line's own component m from neighbouring frames is not subtracted, because it is
            // the very sound being followed. Its lower-numbered components are, so that the second
            // one is measured on what the first leaves behind.
            if ((other != line || pc < m) && pf >= firstFrame && pf <= lastFrame && frequency > low && frequency < high) {
                subtractComponentFromBands(c, *other, pf, pc, false, false, false, true);
                continue;
            }
            // Compacts the list in place and keeps its order. The write position never passes the
            // read position, so no unread code is lost.
            c->pendingList[kept++] = code;
        }
        c->pendingCount = kept;
    }

    // Measures component m of a frame and stores frequency, levels and phases in it. Returns the
    // frame's index entry, or -1 if nothing could be done, in which case finishComponentStep must
    // still close the frame. The floor is left at 0 for final frames, whose further steps do not
    // use it.
    int32_t resolveComponent(HarmonicLine* line, int32_t frame, int32_t m, float* floorOut) {
        LineFrame& f = line->frames[frame - line->startFrame];
        const int32_t entry = entryOf(frame, &f);
        *floorOut = 0.0f;
        // Components are filled without gaps: m may be the next free one or an existing one, but
        // not one beyond that.
        if (entry < 0 || m > f.componentCount) {
            return -1;
        }
        // Final frames are not measured again, yet count as resolved and return their entry, so
        // their stored components are still queued for subtraction from the bands.
        if (isFinal(f)) {
            setResolved(f, m, true);
            return entry;
        }
        LineComponent& component = f.components[m];
        const float frequency = component.frequencyLeft;
        float loudest = 0.0f;
        const uint32_t count = index->counts[frame];
        for (uint32_t e = 0; e < count; ++e) {
            const LineFrame& other = *frameAt(frame, static_cast<int32_t>(e));
            // Resolved flags are cleared at the start of a refinement, so this takes in just the
            // harmonics already handled in this run. As the loudest are listed first, the maximum
            // tends to be settled early.
            if (componentResolved(other, 0)) {
                loudest = std::max(loudest, lineFrameLevel(other, passes));
            }
        }
        const int32_t side = panSide(f.pan, passes);
        const float band = bandLevelAt(c, frame, frequency, side, 255, 64);
        const float quiet = amplitudeToLevel(16.0f);
        float floorLevel = 0.0f;
        // Without a band level the floor is 1/32 of the loudest level, so 3,200 gives 100, but not
        // below the quiet limit. With one, the part of the loudest level above the band is divided
        // instead, and the result is added to the band as amplitudes, not as levels.
        if (band == 0.0f) {
            floorLevel = std::max(loudest / kFloorDivisor, quiet);
        } else {
            const float q = std::max(levelDifference(loudest, band) / kFloorDivisor, quiet);
            floorLevel = amplitudeToLevel(levelToAmplitude(band) + levelToAmplitude(q));
        }
        *floorOut = floorLevel;

        const double rate = analysisSampleRate();
        const int32_t reach = (gOverlapFrames - gLookaheadFrames) * hop;
        // The same rule as windowLength with the short form; a change to one must be made in the
        // other.
        const int32_t shortLength =
            frequency > 0.0f ? std::min({samplesFor(kShortSeconds * rate), reach,
                                         std::max(samplesFor(kShortestSeconds * rate), samplesFor(kShortPeriods * rate / frequency))})
                             : 0;
        const int32_t longLength = windowLength(frequency, false);
        const int32_t shortStart = windowStart(frame, shortLength);
        const int32_t longStart = windowStart(frame, longLength);

        // Slot 0 stands for frame trackFirst, not for the start of the line. Slots without a
        // usable frame keep frequency 0.
        float track[kTrackFrames] = {};
        const int32_t trackFirst = longStart / hop;
        const int32_t bufferFrames = c->blockSampleCount / std::max(hop, 1);
        // The track ends at the earliest of four limits: the size of the array, the line's last
        // frame, the last whole frame in the sample buffer, and two frames past the one holding
        // the window's last sample.
        const int32_t trackLast = std::min({trackFirst + kTrackFrames - 1, line->startFrame + line->frameCount - 1,
                                            bufferFrames - 1, (longStart + std::max(longLength, 1) - 1) / hop + 2});
        for (int32_t k = std::max(trackFirst, static_cast<int32_t>(line->startFrame)); k <= trackLast; ++k) {
            const LineFrame& tf = line->frames[k - line->startFrame];
            // Frames from a later onset on belong to a new attack and would mislead the track. An
            // onset at the measured frame itself does not stop the loop.
            if (k > frame && (tf.flags & kLineFrameOnset) != 0) {
                break;
            }
            // Earlier frames supply the frequency held for this same component; the current and
            // later ones supply that of component 0, which is still the prediction while component
            // 0 is being measured.
            track[k - trackFirst] = k < frame ? tf.components[m].frequencyLeft : tf.components[0].frequencyLeft;
        }
        const bool refine = m >= 1 && lineComponentLevel(f.components[m - 1], passes) > amplitudeToLevel(1.0f);
        // Grows with the harmonic's nominal frequency up to a cap: harmonic 3 of 220 Hz gives 660
        // / 18 = 36.7, and from 882 Hz on it stays at 49.
        const float bandwidth = std::min(static_cast<float>(line->harmonicNumber) * f.f0 / 18.0f, 49.0f);
        SinusoidMeasurement out[kMaxChannelPasses] = {};
        const float measured = measureTrackedComponent(c, frame, track, trackFirst, longStart, longStart + longLength,
                                                       shortStart, shortStart + shortLength, side, out, refine, false,
                                                       bandwidth);
        // Replaces the prediction, so the track of the next frame starts from the measured value.
        component.frequencyLeft = measured;
        // With a single pass the one result serves both sides. Otherwise results 1 and 2 are left
        // and right, and result 0 is not stored.
        if (passes <= 1) {
            component.levelLeft = component.levelRight = out[0].amplitude;
            component.phaseLeft = component.phaseRight = out[0].phase;
        } else {
            component.levelLeft = out[1].amplitude;
            component.levelRight = out[2].amplitude;
            component.phaseLeft = out[1].phase;
            component.phaseRight = out[2].phase;
        }
        // The count grows just when the component is really heard. If it is not, its levels become
        // 0 and the frame is done, so no weaker component is looked for.
        if (lineComponentLevel(component, passes) >= kAbsentLevel) {
            f.componentCount = static_cast<uint8_t>(m + 1);
        } else {
            component.levelLeft = component.levelRight = 0.0f;
            f.flags |= kLineFrameComponentsDone;
        }
        setResolved(f, m, true);
        return entry;
    }

    // Postpones the subtraction of a measured component until a neighbour is about to be measured.
    // Subtracting at once would also take it out of the signal from which this line's next frames
    // are still to be measured.
    void queueResolvedComponent(HarmonicLine* line, int32_t frame, int32_t m, int32_t entry) {
        const int32_t capacity = c->candidateFrames * kMaxIndexEntriesPerFrame;
        // At the block's first frame, a line continued from before also sounds in the earlier
        // frames that neighbours' windows can reach into. Those frames are not on the work list,
        // so their component m is queued here.
        if (frame == c->firstFrame && line->startFrame < c->firstFrame) {
            const LineFrame& f = line->frames[frame - line->startFrame];
            // Half the frequency is used because a flush accepts components up to nearly twice its
            // own frequency. The lowest neighbour that can ask for this component is about an
            // octave below and has the longest window: for 400 Hz, the reach of a 200 Hz window is
            // taken.
            const float d = std::max(f.components[m].frequencyLeft / 2.0f, lowest);
            const int32_t start = windowStart(frame, windowLength(d, false));
            for (int32_t k = std::max<int32_t>(start / hop - 1, line->startFrame); k < c->firstFrame; ++k) {
                const LineFrame& earlier = line->frames[k - line->startFrame];
                const int32_t e = m < earlier.componentCount ? entryOf(k, &earlier) : -1;
                if (e >= 0 && c->pendingCount < capacity) {
                    c->pendingList[c->pendingCount++] = encode(k, e, m);
                }
            }
        }
        // A code that no longer fits is dropped instead of being written past the capacity; that
        // component then stays in the band signals.
        if (c->pendingCount < capacity) {
            c->pendingList[c->pendingCount++] = encode(frame, entry, m);
        }
    }

    // Decides whether the frame is to be offered for a further component. It must run after each
    // attempt, also a failed one: the done flag set here is what keeps nextFrameToResolve from
    // returning an unindexed frame for ever.
    int32_t finishComponentStep(HarmonicLine* line, int32_t entry, int32_t frame, int32_t m, float floorLevel) {
        LineFrame& f = line->frames[frame - line->startFrame];
        const int32_t next = m + 1;
        if (entry < 0) {
            // Not in the index: never measured, and not to be offered again.
            f.flags |= kLineFrameComponentsDone;
            return next;
        }
        // Final frames go through as many components as they hold, whatever their level. Others
        // stop after two, or after one that is below the floor; that quiet component itself is
        // kept.
        const int32_t limit = isFinal(f) ? f.componentCount : kMeasuredComponents;
        if (next >= limit || (!isFinal(f) && lineComponentLevel(f.components[m], passes) < floorLevel)) {
            f.flags |= kLineFrameComponentsDone;
        }
        return next;
    }
};

}  // namespace

// Smooths the fundamentals of pitched lines and, if asked, spreads each line's level over time.
// Results are collected first and written back afterwards, so every average is formed from
// unsmoothed neighbours. Final frames are not changed but still count as neighbours.
void smoothLineFrames(AnalysisContext* context, bool withLevels) {
    const uint32_t passes = context->passCount;
    const int32_t lowHalf = framesFor(0.035);
    const int32_t highHalf = framesFor(0.025);
    const int32_t levelReach = framesFor(0.35);
    std::vector<float> f0s;
    std::vector<float> levels;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        const int32_t count = line.frameCount;
        f0s.assign(static_cast<size_t>(count), 0.0f);
        levels.assign(static_cast<size_t>(count), 0.0f);
        for (int32_t j = 0; j < count; ++j) {
            const LineFrame& frame = line.frames[j];
            if (isFinal(frame)) {
                continue;
            }
            // The half width is cut to the distance from the line's start, so the window stays
            // symmetric there and frame 0 keeps its value. At the line's end the window is simply
            // cut off.
            const int32_t h = std::min(frame.f0 < 100.0f ? lowHalf : highHalf, j);
            float sum = 0.0f;
            float weights = 0.0f;
            for (int32_t k = std::max(0, j - h); k <= std::min(j + h, count - 1); ++k) {
                // Triangular weights that do not reach 0 inside the window. With h = 1 they are
                // 0.5, 1, 0.5, so fundamentals of 200, 204 and 202 Hz give 405 / 2 = 202.5 Hz.
                const float w = 1.0f - static_cast<float>(std::abs(k - j)) / static_cast<float>(h + 1);
                sum += w * line.frames[k].f0;
                weights += w;
            }
            f0s[static_cast<size_t>(j)] = weights > 0.0f ? sum / weights : frame.f0;
            if (withLevels) {
                float total = 0.0f;
                int32_t n = 0;
                // Covers 2 x levelReach + 1 frames, from j - levelReach - 1 to j + levelReach - 1,
                // as far as they exist. With a reach of 0 the first frame has none, which is why n
                // is tested.
                for (int32_t k = std::max(0, j - levelReach - 1); k < std::min(j + levelReach, count); ++k) {
                    total += lineFrameLevel(line.frames[k], passes);
                    ++n;
                }
                levels[static_cast<size_t>(j)] = n > 0 ? total / static_cast<float>(n) : 0.0f;
            }
        }
        for (int32_t j = 0; j < count; ++j) {
            LineFrame& frame = line.frames[j];
            if (isFinal(frame)) {
                continue;
            }
            frame.f0 = f0s[static_cast<size_t>(j)];
            if (withLevels) {
                // The mean level replaces both sides and the old phases lose their meaning. These
                // levels serve as estimates for ordering the work until measurement overwrites
                // them.
                frame.components[0].levelLeft = frame.components[0].levelRight = levels[static_cast<size_t>(j)];
                frame.components[0].phaseLeft = frame.components[0].phaseRight = 0.0f;
                clearComponent(frame.components[1]);
            }
        }
    }
}

// Gives all lines of a group that started in this block one common inharmonicity. On entry bSum
// and levelSum are a weighted sum and its weights; on return both hold the settled value. They are
// then no longer sums, so the same lines must not be settled twice without being refilled.
void settleInharmonicity(AnalysisContext* context, bool setFrequencies) {
    HarmonicLine* lines = context->lines;
    const int32_t count = context->lineCount;
    auto settledCandidate = [&](const HarmonicLine& l) {
        // Lines from earlier blocks are left out: their fields already hold a settled value, not
        // sums.
        return lineLive(l) && l.kind == kLineKindPitched && l.startFrame >= context->firstFrame;
    };
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& head = lines[s];
        // A negative bSum marks a line whose group has been handled through an earlier member.
        if (!settledCandidate(head) || head.bSum < 0.0f) {
            continue;
        }
        double sums = 0.0;
        double levels = 0.0;
        for (int32_t t = s; t < count; ++t) {
            if (settledCandidate(lines[t]) && lines[t].groupId == head.groupId) {
                sums += lines[t].bSum;
                levels += lines[t].levelSum;
            }
        }
        // Sums of 0.002 and 0.004 with weights 4 and 8 give 0.006 / 12 = 0.0005. A value under the
        // minimum for the first member's fundamental is treated as no inharmonicity at all.
        float b = static_cast<float>(levels != 0.0 ? sums / levels : sums);
        if (b < minInharmonicity(head.firstF0)) {
            b = 0.0f;
        }
        for (int32_t t = s; t < count; ++t) {
            if (settledCandidate(lines[t]) && lines[t].groupId == head.groupId) {
                lines[t].bSum = -1.0f;
                lines[t].levelSum = b;
            }
        }
    }
    // The marks are replaced in a separate loop; doing it above would make later members of a
    // group look unhandled and average them again.
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        if (settledCandidate(line)) {
            line.bSum = line.levelSum;
        }
    }
    if (!setFrequencies) {
        return;
    }
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        // Read from levelSum for lines continued from earlier blocks as well, which keep the value
        // settled when they began.
        const float b = line.levelSum;
        const float k = static_cast<float>(line.harmonicNumber);
        for (int32_t j = std::max(context->firstFrame - line.startFrame, 0); j < line.frameCount; ++j) {
            LineFrame& frame = line.frames[j];
            if (isFinal(frame)) {
                continue;
            }
            // The stretch is relative to harmonic 1, whose factor is exactly 1. For harmonic 10 of
            // 110 Hz with b = 0.0005 the factor is 1 + 0.0005 x 99 = 1.0495, giving about 1,154.5
            // Hz instead of 1,100. It uses the smoothed fundamental, so smoothing has to come
            // first.
            frame.components[0].frequencyLeft =
                b > 0.0f ? k * frame.f0 * (1.0f + b * (k * k - 1.0f)) : k * frame.f0;
        }
    }
}

// Marks the first frame of each pitched line and the top of each later steep climb. Old marks are
// removed first, on final frames too. The marks limit how far a track is followed, so they are
// needed before any component is measured.
void markLineOnsets(AnalysisContext* context) {
    const uint32_t passes = context->passCount;
    const int32_t skip = framesFor(0.2);
    const int32_t reach = framesFor(0.05);
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        const int32_t count = line.frameCount;
        for (int32_t j = 0; j < count; ++j) {
            line.frames[j].flags &= static_cast<uint8_t>(~kLineFrameOnset);
        }
        if (count == 0) {
            continue;
        }
        line.frames[0].flags |= kLineFrameOnset;
        // No new onset is looked for during the 0.2 s after the last one, so one attack is not
        // marked repeatedly.
        int32_t d = 1 + skip;
        while (d < count) {
            const float level = lineFrameLevel(line.frames[d], passes);
            // Compares with the lowest level of the preceding 0.05 s. After levels of 10, 12 and
            // 11, a level of 17 starts a climb (limit 16.2) and 16 does not. After silence any
            // level above 0 does.
            float lowestRecent = level;
            bool any = false;
            for (int32_t k = std::max(0, d - reach); k < d; ++k) {
                const float v = lineFrameLevel(line.frames[k], passes);
                lowestRecent = any ? std::min(lowestRecent, v) : v;
                any = true;
            }
            if (!(level > kOnsetRise * lowestRecent)) {
                ++d;
                continue;
            }
            // The mark goes to the last frame of the unbroken rise, not to where the rise was
            // noticed, and the pause is counted from there.
            int32_t top = d;
            while (top + 1 < count && lineFrameLevel(line.frames[top + 1], passes) > lineFrameLevel(line.frames[top], passes)) {
                ++top;
            }
            line.frames[top].flags |= kLineFrameOnset;
            d = top + 1 + skip;
        }
    }
}

// Takes the band level out of the measured components of low lines, for each side separately. The
// cost and spare fields of the frames are used as scratch space, so their former contents are
// lost.
void subtractBandLevel(AnalysisContext* context, HarmonicLine* lines, int32_t count) {
    const uint32_t passes = context->passCount;
    const bool lowRange = context->mode.lowRange;
    const int32_t last = context->endFrame + gLookaheadFrames;
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        const int32_t from = std::max(context->firstFrame, static_cast<int32_t>(line.startFrame));
        const int32_t to = std::min(last, line.startFrame + line.frameCount);
        double weighted = 0.0;
        double weight = 0.0;
        for (int32_t frame = from; frame < to; ++frame) {
            const LineFrame& f = line.frames[frame - line.startFrame];
            if (f.componentCount > 0) {
                const float level = lineFrameLevel(f, passes);
                // The line's frequency is a mean weighted by level: 3 at 100 Hz and 1 at 140 Hz
                // give 110 Hz. A line without a measured level has mean 0 and is skipped below.
                weighted += static_cast<double>(level) * f.components[0].frequencyLeft;
                weight += level;
            }
        }
        const double mean = weight > 0.0 ? weighted / weight : 0.0;
        if (!(mean > 0.0) || mean > (lowRange ? kBandLevelLineLowRangeHz : kBandLevelLineHz)) {
            continue;
        }
        for (int32_t m = 0; m < kMeasuredComponents; ++m) {
            for (int32_t channel = 0; channel < 2; ++channel) {
                for (int32_t frame = from; frame < to; ++frame) {
                    LineFrame& f = line.frames[frame - line.startFrame];
                    if (m >= f.componentCount) {
                        continue;
                    }
                    const LineComponent& comp = f.components[m];
                    const float l0 = channel == 0 ? comp.levelLeft : comp.levelRight;
                    float scratch = l0;
                    if (l0 != 0.0f) {
                        // With three or more passes the band level is read from the channel's own
                        // view, 1 for left and 2 for right; otherwise both sides use view 0.
                        const int32_t view = passes >= 3 ? channel + 1 : 0;
                        const float b0 = lowRange ? bandLevelAt(context, frame, comp.frequencyLeft, view, 255, 64)
                                                  : bandLevelAt(context, frame, comp.frequencyLeft, view, 253, 0);
                        if (b0 != 0.0f) {
                            // The subtraction is done on amplitudes: 10 with a band of 4 leaves 6,
                            // converted back to a level. A band at least as strong as the
                            // component leaves 0, never a negative level.
                            scratch = b0 >= l0 ? 0.0f : amplitudeToLevel(levelToAmplitude(l0) - levelToAmplitude(b0));
                        }
                    }
                    (channel == 0 ? f.cost : f.spare) = scratch;
                }
                for (int32_t frame = from; frame < to; ++frame) {
                    LineFrame& f = line.frames[frame - line.startFrame];
                    if (m >= f.componentCount) {
                        continue;
                    }
                    (channel == 0 ? f.components[m].levelLeft : f.components[m].levelRight) =
                        channel == 0 ? f.cost : f.spare;
                }
            }
        }
    }
}

// Cuts lines off at the end of the tracked lookahead and makes their frames from the block's first
// one on final. The smoothing and measuring steps leave the values of final frames unchanged, so
// this must follow all measurement.
void finaliseLineFrames(AnalysisContext* context, HarmonicLine* lines, int32_t count) {
    const int32_t end = context->endFrame + gTrackedLookahead;
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        // With an end of 120, a line of 30 frames starting at 100 keeps 20. One starting at 125 is
        // left with no frames; the lower bound of 0 prevents a negative count from wrapping round
        // in the unsigned field.
        if (line.startFrame + line.frameCount > end) {
            line.frameCount = static_cast<uint16_t>(std::max(0, end - line.startFrame));
        }
        for (int32_t j = std::max(context->firstFrame - line.startFrame, 0); j < line.frameCount; ++j) {
            // A partial heard in one channel only keeps that side for the
            // notes; any other pan was only the view it was measured in.
            if (std::abs(line.frames[j].pan) != kOneSidedPan) {
                line.frames[j].pan = 0;
            }
            line.frames[j].flags |= kLineFrameFinal;
        }
    }
}

// Runs the whole refinement of a block. Smoothed fundamentals feed the settled frequencies, which
// predict where each component is measured. All first components are handled before any second
// one.
void refineHarmonicLines(AnalysisContext* context) {
    smoothLineFrames(context, true);
    settleInharmonicity(context, true);
    buildTrackFrameIndex(context, false);
    // Without an index no frame can be listed or found, so the block is left smoothed but neither
    // measured nor made final.
    if (context->frameIndex == nullptr) {
        return;
    }
    const uint32_t passes = context->passCount;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        for (int32_t j = 0; j < line.frameCount; ++j) {
            LineFrame& f = line.frames[j];
            // The cost orders the work, loudest first. The lower limit gives silent harmonics an
            // order too: 0.5 for harmonic 1 and 0.05 for harmonic 10, so lower ones come earlier.
            f.cost = std::max(lineFrameLevel(f, passes), 0.5f / static_cast<float>(std::max<int32_t>(line.harmonicNumber, 1)));
            setResolved(f, 0, false);
            setResolved(f, 1, false);
            // Unfinished frames start with no components, and the second one is predicted at the
            // frequency of the first. Final frames keep their values but lose the resolved and
            // done marks, so that they are subtracted again in this run.
            if (!isFinal(f)) {
                clearComponent(f.components[1]);
                f.components[1].frequencyLeft = f.components[0].frequencyLeft;
                f.componentCount = 0;
            }
            f.flags &= static_cast<uint8_t>(~kLineFrameComponentsDone);
        }
    }
    markLineOnsets(context);

    Refiner r(context);
    TrackFrameIndex& index = *context->frameIndex;
    std::vector<std::pair<float, uint32_t>> work;
    const int32_t last = std::min(context->endFrame + gLookaheadFrames, index.frameCount);
    for (int32_t frame = context->firstFrame; frame < last; ++frame) {
        for (uint32_t e = 0; e < index.counts[frame]; ++e) {
            LineFrame& f = *r.frameAt(frame, static_cast<int32_t>(e));
            // A final frame without components has nothing to offer, so it gets no work code.
            if (isFinal(f) && f.componentCount == 0) {
                clearComponent(f.components[0]);
                continue;
            }
            work.emplace_back(f.cost, Refiner::encode(frame, static_cast<int32_t>(e), 0));
        }
    }
    const int32_t capacity = context->candidateFrames * kMaxIndexEntriesPerFrame;
    if (static_cast<int32_t>(work.size()) > capacity) {
        work.resize(static_cast<size_t>(capacity));
    }
    // A stable sort keeps equal costs in frame and entry order, which makes the outcome
    // repeatable.
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    context->workCount = static_cast<int32_t>(work.size());
    for (int32_t k = 0; k < context->workCount; ++k) {
        context->workList[k] = work[static_cast<size_t>(k)].second;
    }
    context->pendingCount = 0;

    // The same list, made with component 0, serves both rounds; the component in the code is
    // ignored when picking. Frames done in the first round are skipped in the second.
    for (int32_t m = 0; m < kMeasuredComponents; ++m) {
        int32_t position = 0;
        for (;;) {
            int32_t frame = 0;
            HarmonicLine* line = r.nextFrameToResolve(&position, context->workList, context->workCount, &frame, m);
            if (line == nullptr) {
                break;
            }
            // Flushing must come before the measurement and queueing after it: the first clears
            // the signal of neighbours, the second hands this component on for later flushes.
            r.flushNearbyComponents(line, frame, m);
            float floorLevel = 0.0f;
            const int32_t entry = r.resolveComponent(line, frame, m, &floorLevel);
            if (entry >= 0) {
                r.queueResolvedComponent(line, frame, m, entry);
            }
            r.finishComponentStep(line, entry, frame, m, floorLevel);
        }
    }
    // Finalising shortens the lines first, so the band level is then subtracted within their final
    // extent.
    finaliseLineFrames(context, context->lines, context->lineCount);
    subtractBandLevel(context, context->lines, context->lineCount);
}

// Lowers brief peaks in the levels of high harmonics. A level is cut when it stands above its
// surroundings on both sides; a step up or a decay has one side that is just as high and is left
// alone.
void clipHighHarmonicPeaks(AnalysisContext* context, HarmonicLine* lines, int32_t count) {
    const uint32_t passes = context->passCount;
    const int32_t start = framesFor(0.05);
    const int32_t edge = framesFor(0.025);
    const int32_t last = context->endFrame + gLookaheadFrames;
    std::vector<float> clipped;
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        // Takes harmonics from the ninth up at 1,250 Hz or more. levelSum must already hold the
        // settled inharmonicity, not the sum it is before settleInharmonicity.
        if (!lineLive(line) || line.kind != kLineKindPitched || line.harmonicNumber <= 8 ||
            harmonicFrequency(line.harmonicNumber, line.kind, line.levelSum, line.firstF0) < 1250.0f) {
            continue;
        }
        const bool high = line.firstF0 > 120.0f;
        const int32_t e = high ? framesFor(0.07) : framesFor(0.1);
        const int32_t n = line.frameCount;
        for (int32_t m = 0; m < kMeasuredComponents; ++m) {
            for (int32_t channel = 0; channel < 2; ++channel) {
                // Answers -1 where the component does not exist, which callers must tell apart
                // from a real level of 0.
                auto levelOf = [&](int32_t j) {
                    const LineFrame& f = line.frames[j];
                    if (m >= f.componentCount) {
                        return -1.0f;
                    }
                    return channel == 0 ? f.components[m].levelLeft : f.components[m].levelRight;
                };
                // Divides by 3 even if a neighbour is missing, so gaps and line ends pull the mean
                // down: 9, absent, 6 gives 5.
                auto mean3 = [&](int32_t j) {
                    float sum = 0.0f;
                    for (int32_t k = j - 1; k <= j + 1; ++k) {
                        if (k >= 0 && k < n && levelOf(k) >= 0.0f) {
                            sum += levelOf(k);
                        }
                    }
                    return sum / 3.0f;
                };
                // Holds -1 where nothing is to be changed. Clipped levels are kept apart until the
                // channel is finished, so no frame is judged by an already lowered neighbour.
                clipped.assign(static_cast<size_t>(n), -1.0f);
                for (int32_t j = start; j < n; ++j) {
                    const int32_t frame = line.startFrame + j;
                    if (frame < context->firstFrame || frame >= last || levelOf(j) < 0.0f) {
                        continue;
                    }
                    const float own = levelOf(j);
                    const int32_t from = std::max(edge, j - e);
                    const int32_t to = std::min(j + e, n - 1);
                    // Both sides start at the frame's own level. If one side has no neighbours, as
                    // at the line's last frame, it stays there and nothing is clipped.
                    float after = own;
                    float before = own;
                    float lowF = line.frames[j].components[m].frequencyLeft;
                    float highF = lowF;
                    for (int32_t k = from; k <= to; ++k) {
                        if (k == j) {
                            continue;
                        }
                        const float v = levelOf(k) < 0.0f ? 0.0f : mean3(k);
                        (k > j ? after : before) = std::min(k > j ? after : before, v);
                        if (m < line.frames[k].componentCount) {
                            lowF = std::min(lowF, line.frames[k].components[m].frequencyLeft);
                            highF = std::max(highF, line.frames[k].components[m].frequencyLeft);
                        }
                    }
                    const float frequency = line.frames[j].components[m].frequencyLeft;
                    // For higher fundamentals, a partial whose frequency moves too much within the
                    // range is not clipped, since its level may move with it. At 2,771 Hz the
                    // limit is about 20 Hz.
                    if (high && highF - lowF > frequency / 138.53723f) {
                        continue;
                    }
                    // With an own level of 20, a low of 8 before and 5 after, the result is 8. If
                    // the low before were 20, the level would stay 20 whatever follows.
                    clipped[static_cast<size_t>(j)] = std::min(own, std::max(after, before));
                }
                for (int32_t j = 0; j < n; ++j) {
                    if (clipped[static_cast<size_t>(j)] >= 0.0f) {
                        (channel == 0 ? line.frames[j].components[m].levelLeft
                                      : line.frames[j].components[m].levelRight) = clipped[static_cast<size_t>(j)];
                    }
                }
            }
        }
    }
    (void)passes;
}

// Cuts a group in two where the level shifts strongly between its harmonics from one frame to the
// next. The later part moves to new lines under a new group number. The cost field is reused for
// the group's summed level and the resolved flag for frames visited, so this must not run in the
// middle of a refinement.
void splitGroupsAtLevelJumps(AnalysisContext* context, HarmonicLine* lines, int32_t count) {
    TrackFrameIndex* index = context->frameIndex;
    if (index == nullptr) {
        return;
    }
    const uint32_t passes = context->passCount;
    for (int32_t s = 0; s < count; ++s) {
        HarmonicLine& line = lines[s];
        if (!lineLive(line) || line.kind != kLineKindPitched) {
            continue;
        }
        for (int32_t j = 0; j < line.frameCount; ++j) {
            line.frames[j].flags &= static_cast<uint8_t>(~kLineFrameResolved);
        }
    }
    const int32_t lookBack = trackerLookBackFrames();
    const int32_t end = std::min(context->endFrame, index->frameCount);
    // Starts at 1 at the earliest because each frame is compared with the one before it.
    for (int32_t m = std::max(context->firstFrame, 1); m < end; ++m) {
        HarmonicLine** rowLines = index->lines + static_cast<ptrdiff_t>(m) * kMaxIndexEntriesPerFrame;
        LineFrame** rowFrames = index->frames + static_cast<ptrdiff_t>(m) * kMaxIndexEntriesPerFrame;
        const int32_t entries = static_cast<int32_t>(index->counts[m]);
        for (int32_t e = 0; e < entries;) {
            const int32_t groupId = rowLines[e]->groupId;
            // Takes neighbouring entries with the same group number as one group, which relies on
            // the index listing a group's harmonics side by side.
            int32_t runEnd = e;
            while (runEnd + 1 < entries && rowLines[runEnd + 1]->groupId == groupId) {
                ++runEnd;
            }
            float sum = 0.0f;
            float jump = 0.0f;
            for (int32_t k = e; k <= runEnd; ++k) {
                const HarmonicLine* l = rowLines[k];
                sum += lineFrameLevel(*rowFrames[k], passes);
                // A harmonic that begins in this frame adds to the sum but has no earlier level to
                // form a jump with.
                if (m - 1 >= l->startFrame) {
                    jump += std::fabs(lineFrameLevel(*rowFrames[k], passes) - lineFrameLevel(l->frames[m - 1 - l->startFrame], passes));
                }
            }
            HarmonicLine* first = rowLines[e];
            // For a frame already visited by this loop, cost holds the group's sum at that frame,
            // which makes it the previous sum here.
            const float previousFloor =
                m - 1 >= first->startFrame ? first->frames[m - 1 - first->startFrame].cost : 0.0f;
            for (int32_t k = e; k <= runEnd; ++k) {
                rowFrames[k]->cost = sum;
                rowFrames[k]->flags |= kLineFrameResolved;
            }
            // If all harmonics merely rise or fall together, the jump is at most the larger sum
            // and the ratio stays within 1. Levels 10, 0, 0 followed by 0, 10, 4 give 24 / 14 =
            // 1.71 and split the group.
            const float reference = std::max(previousFloor, sum);
            if (first->startFrame != m && reference > 0.0f && jump / reference > kSplitJump &&
                hasFreeLargeBlocks(context, kMaxHarmonicsPerGroup)) {
                const int32_t newId = takeGroupId();
                for (int32_t k = e; k <= runEnd; ++k) {
                    HarmonicLine* old = rowLines[k];
                    // A line starting at 40 with 30 frames and split at 55 keeps 15 and gives away
                    // 15. A harmonic with nothing on one side of the cut is left as it is.
                    const int32_t keep = m - old->startFrame;
                    const int32_t moved = old->frameCount - keep;
                    if (keep <= 0 || moved <= 0) {
                        continue;
                    }
                    HarmonicLine* copy = newHarmonicLine(context);
                    LineFrame* block = copy != nullptr ? allocFrameBlock(context, context->largePool.blockFrames) : nullptr;
                    if (block == nullptr) {
                        // If the new part cannot be stored, the unused new line is marked ended
                        // and the old line is released as a whole.
                        if (copy != nullptr) {
                            copy->flags |= kLineEnded;
                        }
                        releaseHarmonicLine(context, old);
                        continue;
                    }
                    *copy = *old;
                    // The assignment above also copied the old line's frame pointer; it must be
                    // replaced, or both lines would own the same frames.
                    copy->frames = block;
                    copy->startFrame = static_cast<int16_t>(m);
                    copy->frameCount = static_cast<uint16_t>(moved);
                    copy->groupId = newId;
                    copy->flags = static_cast<uint8_t>(copy->flags | kLineSplit);
                    std::memcpy(block, old->frames + keep, sizeof(LineFrame) * static_cast<size_t>(moved));
                    old->frameCount = static_cast<uint16_t>(keep);
                    // Points the index at the new line and its copied frames from the cut on. The
                    // outer loop reads the index for later frames, so without this it would go on
                    // comparing and splitting the shortened old line.
                    for (int32_t f = m; f < m + moved && f < index->frameCount; ++f) {
                        HarmonicLine** ls = index->lines + static_cast<ptrdiff_t>(f) * kMaxIndexEntriesPerFrame;
                        LineFrame** fs = index->frames + static_cast<ptrdiff_t>(f) * kMaxIndexEntriesPerFrame;
                        for (uint32_t x = 0; x < index->counts[f]; ++x) {
                            if (ls[x] == old) {
                                ls[x] = copy;
                                fs[x] = &copy->frames[f - m];
                            }
                        }
                    }
                    const int32_t window = analysisWindowFrames(old->kind, old->firstF0, context->mode);
                    // Counts frames that are neither filled in nor weak; a part needs at least one
                    // analysis window of them to be kept.
                    auto realFrames = [](const HarmonicLine& l) {
                        int32_t real = 0;
                        for (int32_t j = 0; j < l.frameCount; ++j) {
                            real += (l.frames[j].flags & (kLineFrameFilled | kLineFrameWeak)) == 0 ? 1 : 0;
                        }
                        return real;
                    };
                    if (realFrames(*old) < window) {
                        releaseHarmonicLine(context, old);
                    }
                    // The later part is judged just when it ended more than the look-back before
                    // the block's end. A line that reaches further may still grow and is kept even
                    // if short.
                    if (copy->startFrame + copy->frameCount < context->endFrame - lookBack && realFrames(*copy) < window) {
                        releaseHarmonicLine(context, copy);
                    }
                }
            }
            e = runEnd + 1;
        }
    }
}
