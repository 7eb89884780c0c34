// Numeric operations shared by the analysis stages and by the note edits
// that re-analyse audio: measurement windows, the measurement of one trial
// sinusoid and of a tracked harmonic component, the synthesis of a sinusoid
// segment, phase arithmetic, decay limiting of level profiles, the sub-band
// of a frequency, band-bin frequencies and a weighted line fit. Owns no
// globals; reads the run track's time base and the band filters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/analysis_spectra.h"

namespace {

// Radians in one full cycle; the angles and chirp rates below are in radians, while frequencies
// are in Hz.
constexpr double kTurn = 2.0 * std::numbers::pi;
// Measurement windows: the longest stretch in seconds (short / long form),
// the shortest, and the periods of the frequency they hold.
constexpr double kShortWindowSeconds = 0.035;
constexpr double kLongWindowSeconds = 0.15;
// Raises only the period-based length. The other two limits still apply, so a window can end up
// shorter than this.
constexpr double kLeastWindowSeconds = 0.025;
constexpr double kShortWindowPeriods = 8.0;
constexpr double kLongWindowPeriods = 30.0;
constexpr double kRoundUp = 0.5001;
// A band holds a frequency when it lies this far below its pass edge: half a
// frame bin, at least 40 Hz.
constexpr float kBandEdgeMarginHz = 40.0f;
// The frequency search of a tracked component spans +-7 Hz in steps of one
// 17,732.766th of the frequency (a tenth of a cent).
constexpr float kSearchHalfSpanHz = 7.0f;
constexpr float kSearchPrecisionDivisor = 17732.766f;
// Decay limiting: a change counts beyond 1 % and 32.767 (0.1 % of full scale).
constexpr float kDecayRatio = 1.01f;
constexpr float kDecayStep = 32.767f;
// Stands in for a division by zero. It exceeds kDecayRatio, so against a zero value the ratio test
// passes and the absolute step alone decides.
constexpr float kZeroRatio = 9999.0f;
constexpr float kForcedDecay = 0.55f;
constexpr int32_t kLongestPlateau = 5;
constexpr int32_t kNearPlateauEnd = 12;

// Truncation after adding slightly more than a half rounds to the nearest integer and still lifts
// a half that floating point left a hair too low: 0.035 s at 44100 Hz is 1543.5 and becomes 1544.
// Holds for non-negative x only, since the cast truncates toward zero.
int32_t roundedSamples(double x) { return static_cast<int32_t>(x + kRoundUp); }

float ratioOf(float a, float b) { return b == 0.0f ? kZeroRatio : a / b; }

}  // namespace

// ---------------------------------------------------------------------------
// Time base of the run track
// ---------------------------------------------------------------------------

double analysisSampleRate() {
    // Without a run track the rate is 0, which beginTrial and addSinusoidSegment test for before
    // dividing by it.
    const int32_t track = analysisTrack();
    return track >= 0 ? static_cast<double>(gTracks[track].waveFormat.samplesPerSecond) : 0.0;
}

int32_t analysisHop() {
    const int32_t track = analysisTrack();
    // Kept at 1 or more because callers divide by the hop and take remainders with it.
    return track >= 0 ? std::max(gTracks[track].samplesPerFrame, 1) : 1;
}

float highestAnalysedFrequency() {
    const int32_t track = analysisTrack();
    return track >= 0 ? gTracks[track].highFrequencyLimit : 0.0f;
}

float lowestAnalysedFrequency() {
    const int32_t track = analysisTrack();
    return track >= 0 ? gTracks[track].lowFrequencyLimit : 0.0f;
}

// Brings any finite angle into 0 up to, but not including, one full turn.
double wrapAngle(double angle) {
    double a = std::fmod(angle, kTurn);
    // fmod keeps the sign of its first argument, so a negative angle leaves a negative remainder.
    if (a < 0.0) {
        a += kTurn;
    }
    // Adding a turn to a tiny negative remainder can round to exactly kTurn, which would break the
    // half-open range; that case becomes 0.
    return a >= kTurn ? 0.0 : a;
}

// ---------------------------------------------------------------------------
// Measurement windows
// ---------------------------------------------------------------------------

int32_t measureWindowLength(float frequency, bool shortForm) {
    // Zero gets an empty window, which also keeps the period formula below from dividing by zero.
    if (frequency == 0.0f) {
        return 0;
    }
    // The shortest of three limits wins. At 44100 Hz in the short form, 440 Hz needs 802 samples
    // for 8 periods, is raised to 1103 by the least length, and stays below the 1544 cap. 100 Hz
    // would need 3528 and is cut to 1544. The overlap limit l1 can shorten either further.
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    const int32_t l1 = (gOverlapFrames - gLookaheadFrames) * hop;
    const int32_t l2 = roundedSamples(rate * (shortForm ? kShortWindowSeconds : kLongWindowSeconds));
    const int32_t l3 = std::max(roundedSamples(rate * kLeastWindowSeconds),
                                roundedSamples((shortForm ? kShortWindowPeriods : kLongWindowPeriods) * rate / frequency));
    return std::min({l1, l2, l3});
}

// Centres the window on the middle of the frame. With a hop of 512, frame 10 and a window of 1103,
// it runs from 4825 up to but excluding 5928. Near the signal's start the window is shifted to
// begin at 0 and keeps its length, so it is no longer centred there. The end is not limited to the
// signal's length.
void measureWindowSamples(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end) {
    const int32_t hop = analysisHop();
    const int32_t window = measureWindowLength(frequency, shortForm);
    *start = std::max(frame * hop + hop / 2 - window / 2, 0);
    *end = *start + window;
}

// Rounds the sample window outward to whole frames, with an exclusive end: samples 4825 to 5928 at
// a hop of 512 give first 9 and end 12, that is frames 9 to 11. The return value repeats *end.
int32_t measureWindowFrames(float frequency, int32_t frame, bool shortForm, int32_t* first, int32_t* end) {
    int32_t start = 0;
    int32_t stop = 0;
    measureWindowSamples(frequency, frame, shortForm, &start, &stop);
    const int32_t hop = analysisHop();
    *first = start / hop;
    *end = (stop + hop - 1) / hop;
    return *end;
}

// Gives the sample window and its enclosing frames from one calculation, so the two always agree;
// the frame end is exclusive.
void measureWindowBounds(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end,
                         int32_t* firstFrame, int32_t* endFrame) {
    measureWindowSamples(frequency, frame, shortForm, start, end);
    const int32_t hop = analysisHop();
    *firstFrame = *start / hop;
    *endFrame = (*end + hop - 1) / hop;
}

// ---------------------------------------------------------------------------
// One trial sinusoid and tracked components
// ---------------------------------------------------------------------------

namespace {

// One trial of measureSinusoid between its steps.
struct Trial {
    SinusoidMeasurement request;   // the trial as measured (band replaced for fullRateBand)
    int32_t start;
    int32_t end;
    // Samples between the start of the frame that holds the stretch's first sample and that
    // sample; 0 when the stretch begins on a frame boundary.
    int32_t offset;
    // Frequency in Hz at the stretch's first sample, after the chirp correction.
    float frequency;
};

// Fixes the stretch and moves the frequency to its first sample; false (and
// nothing explained) without a sample rate.
bool beginTrial(SinusoidMeasurement* m, bool fullRateBand, bool reuseUsedRange, double rate, int32_t hop,
                Trial* trial) {
    // With reuseUsedRange the caller must have filled usedStart and usedEnd; otherwise they are
    // taken from the requested range.
    if (!reuseUsedRange) {
        m->usedStart = m->rangeStart;
        m->usedEnd = m->rangeEnd;
    }
    trial->start = m->usedStart;
    trial->end = m->usedEnd;
    trial->offset = trial->start % hop;
    // This return comes before request and frequency are set, so a caller may not read those two
    // after a false result.
    if (rate <= 0.0) {
        m->explained = 0.0;
        m->amplitude = 0.0f;
        return false;
    }
    // Segment values of a trial are chirp rates: move the frequency to the
    // stretch's first sample.
    const float f = static_cast<float>(m->frequency + trial->offset * m->segments[0] * rate / kTurn);
    // The caller's measurement is changed too. Running beginTrial again on the same measurement
    // would apply the shift twice, which is why measureSinusoidPair restores its originals before
    // falling back.
    m->frequency = f;
    trial->frequency = f;
    // The band the stretch is taken from; with fullRateBand a band signal is
    // replaced by the full-rate copy of the block.
    trial->request = *m;
    // Only real band indices are replaced; other values pass through as they are. The change is
    // made in the copy, so the caller's band field survives.
    if (fullRateBand && trial->request.band >= 0 && trial->request.band < gBandCount) {
        trial->request.band = gBandCount;
    }
    return true;
}

// The phase of the stretch's start from the residuals of correlateSinusoid.
double phaseOfResiduals(const double* e) {
    // The result points at the smallest of the four residuals: if e[0], e[1], e[2] or e[3] is the
    // lone minimum among otherwise equal values, the phase is 0, a quarter, a half or three
    // quarters of a turn. Unequal neighbours move it in between.
    const double t = (e[3] + e[1]) / 2.0;
    const double u = (e[2] + e[0]) / 2.0;
    // The means t and u cancel algebraically, leaving y = (e[0] - e[2]) / 2 and x = (e[1] - e[3])
    // / 2, so an offset common to all residuals has no effect. For e = {3, 2, 1, 2}, y is 1 and x
    // is 0, and the phase is pi.
    const double y = ((e[0] - t) + (e[0] - u) - (e[2] - u) - (e[2] - t)) / 4.0;
    const double x = ((e[1] - t) + (e[1] - u) - (e[3] - u) - (e[3] - t)) / 4.0;
    return wrapAngle(1.5 * std::numbers::pi - std::atan2(y, x));
}

// Amplitude and explained energy from the fit, and the phase carried to the
// start of the frame.
bool finishTrial(SinusoidMeasurement* m, const Trial& trial, double phase, double energy, const double* q,
                 int32_t frame, double rate, int32_t hop) {
    double amplitude = 0.0;
    double explained = 0.0;
    // The residual energy is a parabola in the amplitude, q[2] a^2 + q[1] a + q[0], and its vertex
    // is the best amplitude. With q = {10, -8, 2} and energy 10 the vertex is 2, the residual 2
    // and the explained energy 8. A zero q[2] has no vertex and leaves both results at 0.
    if (energy != 0.0 && q[2] != 0.0) {
        const double best = -q[1] / (2.0 * q[2]);
        const double residual = q[2] * best * best + q[1] * best + q[0];
        // The clamp touches only the reported amplitude; the residual is taken at the unclamped
        // vertex.
        amplitude = std::clamp(best, 0.0, static_cast<double>(kFullScale));
        explained = energy - residual;
    }
    // Written as a negation so that a NaN also counts as nothing explained.
    if (!(explained > 0.0)) {
        amplitude = 0.0;
    }

    // Carry the phase from the stretch's start to the start of the frame along
    // the trial's chirp.
    double step = kTurn * trial.frequency / rate;
    const int32_t firstFrame = trial.start / hop;
    // With a hop of 512 and a stretch starting at 1300, the first frame is 2 and contributes its
    // remaining 236 samples; later frames contribute 512 each. For frame 4 that makes 748, exactly
    // the distance from 1300 to 2048. If the frame is not after firstFrame the loop does not run
    // and the phase stays that of the stretch's start.
    for (int32_t fr = firstFrame; fr < frame; ++fr) {
        const int32_t span = (fr == firstFrame && trial.offset > 0) ? hop - trial.offset : hop;
        // The phase advances before the step changes, so each span runs at the frequency it begins
        // with.
        phase = wrapAngle(phase + step * span);
        const int32_t segment = fr - firstFrame;
        // Beyond the stored segments the frequency is held constant.
        if (segment < kMeasurementSegments) {
            step += span * m->segments[segment];
        }
    }
    m->phase = static_cast<float>(phase);
    m->amplitude = static_cast<float>(amplitude);
    m->explained = explained;
    return explained > 0.0;
}

}  // namespace

// Works in a fixed order: set up the stretch, find the phase by correlation, fit the amplitude
// with that phase, then carry the phase to the start of the given frame. Returns true only when
// the sinusoid explains a positive amount of energy; the results are written to m either way.
bool measureSinusoid(AnalysisContext* context, int32_t frame, SinusoidMeasurement* m, bool windowed,
                     bool fullRateBand, bool reuseUsedRange) {
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    Trial trial;
    if (!beginTrial(m, fullRateBand, reuseUsedRange, rate, hop, &trial)) {
        return false;
    }
    SinusoidMeasurement& request = trial.request;
    double e[4];
    correlateSinusoid(context, trial.start, trial.end, request, trial.frequency, 0.0f, m->segments, e, frame,
                      request.band, windowed);
    const double phase = phaseOfResiduals(e);
    // The amplitude fit receives the request, so the phase has to be stored in it first.
    request.phase = static_cast<float>(phase);
    double q[3] = {0.0, 0.0, 0.0};
    const double energy =
        fitSinusoidAmplitude(context, trial.start, trial.end, request, trial.frequency, m->segments, q, frame, windowed);
    return finishTrial(m, trial, phase, energy, q, frame, rate, hop);
}

// Measures two trials over one shared stretch, using the pair forms of the correlation and the
// fit. It returns nothing, so callers judge each trial by its explained field.
void measureSinusoidPair(AnalysisContext* context, int32_t frame, SinusoidMeasurement* a, SinusoidMeasurement* b,
                         bool windowed, bool fullRateBand, bool reuseUsedRange) {
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    // Taken before beginTrial, which overwrites the frequency and possibly the used range.
    const SinusoidMeasurement originals[2] = {*a, *b};
    SinusoidMeasurement* m[2] = {a, b};
    Trial trial[2];
    bool begun[2];
    for (int32_t t = 0; t < 2; ++t) {
        begun[t] = beginTrial(m[t], fullRateBand, reuseUsedRange, rate, hop, &trial[t]);
    }
    // The pair routines take a single start and end, so trials with different stretches are
    // measured one by one from their restored inputs. A missing sample rate takes the same path,
    // and each single measurement then reports zeros.
    if (!begun[0] || !begun[1] || trial[0].start != trial[1].start || trial[0].end != trial[1].end) {
        *a = originals[0];
        *b = originals[1];
        (void)measureSinusoid(context, frame, a, windowed, fullRateBand, reuseUsedRange);
        (void)measureSinusoid(context, frame, b, windowed, fullRateBand, reuseUsedRange);
        return;
    }
    const SinusoidMeasurement* requests[2] = {&trial[0].request, &trial[1].request};
    const float frequencies[2] = {trial[0].frequency, trial[1].frequency};
    const double* segments[2] = {a->segments, b->segments};
    double e[2][4];
    correlateSinusoidPair(context, trial[0].start, trial[0].end, requests, frequencies, segments, e, frame, windowed);
    double phases[2];
    for (int32_t t = 0; t < 2; ++t) {
        phases[t] = phaseOfResiduals(e[t]);
        trial[t].request.phase = static_cast<float>(phases[t]);
    }
    double q[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    double energies[2];
    fitSinusoidAmplitudePair(context, trial[0].start, trial[0].end, requests, frequencies, segments, q, energies, frame,
                             windowed);
    for (int32_t t = 0; t < 2; ++t) {
        (void)finishTrial(m[t], trial[t], phases[t], energies[t], q[t], frame, rate, hop);
    }
}

// Optionally refines the tracked frequency at this frame, then measures the component in each pass
// with chirp rates derived from the track. The track is both input and output: a successful
// refinement is written back into it. Returns the refined frequency, or the tracked one if
// refinement was off or did not succeed.
float measureTrackedComponent(AnalysisContext* context, int32_t frame, float* track, int32_t trackFirstFrame,
                              int32_t refineStart, int32_t refineEnd, int32_t measureStart, int32_t measureEnd,
                              int32_t view, SinusoidMeasurement* out, bool refine, bool wholeSignal, float bandwidth) {
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    // Frames before the track's start read as 0, meaning no value. The upper end is not checked,
    // so the track must reach the last frame that the refinement and measurement stretches touch.
    const auto trackAt = [&](int32_t k) -> float {
        const int32_t i = k - trackFirstFrame;
        return i >= 0 ? track[i] : 0.0f;
    };
    float f = trackAt(frame);
    if (refine) {
        SinusoidMeasurement request{};
        const int32_t first = refineStart / hop;
        const int32_t last = (refineEnd + hop - 1) / hop;
        for (int32_t k = first; k <= last && k - first < kMeasurementSegments; ++k) {
            // For the refinement, segments hold the track's frequencies in Hz, one per frame, not
            // the chirp rates that measureSinusoid expects.
            request.segments[k - first] = trackAt(k);
        }
        request.frequency = f;
        request.rangeStart = refineStart;
        request.rangeEnd = refineEnd;
        request.view = static_cast<uint8_t>(view);
        request.band = wholeSignal ? kBlockSignal : subBandForFrequency(f, true);
        // Bandwidth in units of 7 Hz, rounded, and at least 1: a bandwidth of 20 gives 3.
        const int32_t steps = bandwidth > 0.0f ? std::max(1, static_cast<int32_t>(bandwidth / 7.0f + 0.5f)) : 1;
        beginMeasurementRange(context, refineStart, refineEnd);
        const float lowest = lowestAnalysedFrequency();
        const float highest = highestAnalysedFrequency();
        // The finest step follows the lowest frequency of the widened span, so the precision is
        // relative: 440 Hz with one step gives 433 / 17732.766, about 0.024 Hz.
        const float minStep = std::max(f - kSearchHalfSpanHz * steps, lowest) / kSearchPrecisionDivisor;
        const int32_t moved = refineSinusoidFrequency(context, frame, &request, std::max(f - kSearchHalfSpanHz, lowest),
                                                      std::min(f + kSearchHalfSpanHz, highest), minStep, steps, 0.0f);
        // Unless the call returns 0 and some energy is explained, the tracked frequency stays in
        // use.
        if (moved == 0 && request.explained > 0.0) {
            f = request.frequency;
            if (frame - trackFirstFrame >= 0) {
                // Must happen before the pass loop, whose trackAt calls then derive the chirp
                // rates from the refined value.
                track[frame - trackFirstFrame] = f;
            }
        }
    }
    // With three or more passes, entries 1 and 2 of out are filled and entry 0 is left untouched;
    // otherwise only entry 0 is filled. The caller's array must be sized for this.
    const int32_t firstPass = context->passCount >= 3 ? 1 : 0;
    const int32_t endPass = context->passCount >= 3 ? 3 : 1;
    for (int32_t pass = firstPass; pass < endPass; ++pass) {
        SinusoidMeasurement& m = out[pass];
        m = {};
        m.band = wholeSignal ? kBlockSignal : gBandCount;
        m.rangeStart = refineStart;
        m.rangeEnd = refineEnd;
        // The measurement stretch goes into the used range, and the call below passes
        // reuseUsedRange so that the refinement range does not replace it.
        m.usedStart = measureStart;
        m.usedEnd = measureEnd;
        m.view = static_cast<uint8_t>(pass);
        const int32_t first = measureStart / hop;
        // Each segment needs the frame after it, so the last one starts two before the exclusive
        // frame end. A stretch ending at 2048 with a hop of 512 ends at frame 4, and the last pair
        // is frames 2 and 3.
        const int32_t last = (measureEnd + hop - 1) / hop - 2;
        bool found = false;
        m.frequency = f;
        for (int32_t k = first; k <= last && k - first < kMeasurementSegments; ++k) {
            const float a = trackAt(k);
            const float b = trackAt(k + 1);
            // A gap in the track leaves its segment at 0, a constant frequency, instead of a false
            // jump to or from zero.
            if (a != 0.0f && b != 0.0f) {
                // Hz per frame turned into radians per sample squared: 440 to 444 Hz over a hop of
                // 512 at 44100 Hz gives about 1.11e-6.
                m.segments[k - first] = (b - a) * kTurn / rate / hop;
                if (!found) {
                    // The base is the frequency at the start of the first usable pair, because the
                    // chirp is applied forward from there. Without any such pair, f remains.
                    m.frequency = a;
                    found = true;
                }
            }
        }
        beginMeasurementRange(context, measureStart, measureEnd);
        measureSinusoid(context, frame, &m, true, true, true);
        m.amplitude = m.amplitude > 0.0f ? amplitudeToLevel(m.amplitude) : 0.0f;
    }
    return f;
}

// Measures one fixed frequency in each view, with all chirp rates zero. The window comes from
// frame and offset, while the phase is carried to the start of frame - offset.
void measureFrequencyInViews(AnalysisContext* context, int32_t frame, int32_t offset, float frequency,
                             SinusoidMeasurement* results, bool noSubBand, bool toLevel) {
    int32_t start = 0;
    int32_t end = 0;
    bandWindowBounds(frame, offset, &start, &end);
    beginMeasurementRange(context, start, end);
    // Same selection as the passes of measureTrackedComponent: results 1 and 2, or result 0 alone.
    const int32_t firstView = context->passCount >= 3 ? 1 : 0;
    const int32_t endView = context->passCount >= 3 ? 3 : 1;
    for (int32_t view = firstView; view < endView; ++view) {
        SinusoidMeasurement& m = results[view];
        m = {};
        m.frequency = frequency;
        m.view = static_cast<uint8_t>(view);
        m.band = noSubBand ? kBlockSignal : subBandForFrequency(frequency, true);
        m.rangeStart = start;
        m.rangeEnd = end;
        measureSinusoid(context, frame - offset, &m, false, false, false);
        if (toLevel) {
            m.amplitude = amplitudeToLevel(m.amplitude);
        }
    }
}

// ---------------------------------------------------------------------------
// Synthesis and phases
// ---------------------------------------------------------------------------

namespace {

// k / (2 half) for k = 0..2 half, the weights of a segment's rising and
// falling edges. Each thread keeps the tables of the last few half-lengths:
// the segments of one signal all share theirs, and a table costs 2 half
// divisions.
const double* rampWeights(int32_t half) {
    struct Ramp {
        // Marks an unused slot; it cannot match, since the half-lengths asked for are never
        // negative.
        int32_t half = -1;
        std::vector<double> weights;
    };
    constexpr int32_t kRamps = 16;
    thread_local Ramp ramps[kRamps];
    thread_local int32_t replace = 0;
    for (const Ramp& ramp : ramps) {
        if (ramp.half == half) {
            return ramp.weights.data();
        }
    }
    // Slots are refilled in turn, so a returned pointer holds only until its slot is reused on the
    // same thread. Use the table before asking for many others.
    Ramp& ramp = ramps[replace];
    replace = (replace + 1) % kRamps;
    ramp.half = half;
    // One entry more than 2 half, so that both 0 and 1 are included: half = 2 gives 0, 0.25, 0.5,
    // 0.75, 1.
    ramp.weights.resize(static_cast<size_t>(2 * half + 1));
    for (int32_t k = 0; k <= 2 * half; ++k) {
        ramp.weights[k] = static_cast<double>(k) / (2.0 * half);
    }
    return ramp.weights.data();
}

}  // namespace

// Adds one segment onto the buffer's content. The edges reach half a frame beyond each side, so a
// segment overlaps its neighbours; where the two edges have equal widths, their weights sum to 1
// at every sample. The given phase belongs to sample frameStart.
void addSinusoidSegment(float* buffer, int32_t frameStart, int32_t bufferLength, int32_t frameLength, double rate,
                        float amplitude, float frequency, float phase) {
    if (rate <= 0.0 || frameLength <= 0) {
        return;
    }
    const float* sine = sineTable();
    const double step = wrapAngle(kTurn * frequency / rate);
    const int32_t s = frameStart;
    // The rising edge may not reach before the buffer's start, nor the falling one past its end,
    // so either shrinks, down to zero width.
    const int32_t h = std::max(std::min(frameLength / 2, s), 0);
    const int32_t g = std::max(std::min(frameLength / 2, bufferLength - (s + frameLength)), 0);
    const uint64_t increment = phaseToAccumulator(step);
    // Set back h samples from frameStart. Since next() advances before it reads, sample s - h + 1
    // gets the first step and sample s lands on the given phase.
    uint64_t accumulator = phaseToAccumulator(wrapAngle(phase - h * step));
    const int32_t first = std::max(s - h + 1, 0);
    const int32_t last = std::min(s + frameLength + g - 1, bufferLength - 1);
    const auto next = [&] {
        // One call per output sample, in order, keeps the phase continuous across the edges and
        // the flat top.
        accumulator += increment;
        // The upper 32 bits of the accumulator are the table index; masking wraps it, which
        // requires a power-of-two table length.
        return sine[(accumulator >> 32) & (kSineTableLength - 1)];
    };
    // Rising edge (i - s + h) / 2h, flat top, falling edge (s + length + g - i) / 2g.
    int32_t i = first;
    if (i < s + h) {
        const double* up = rampWeights(h);
        for (; i < s + h && i <= last; ++i) {
            buffer[i] += static_cast<float>(amplitude * next() * up[i - s + h]);
        }
    }
    // For a 512-sample frame with full edges on both sides, the flat top is the single sample s +
    // 256.
    for (; i <= s + frameLength - g && i <= last; ++i) {
        buffer[i] += amplitude * next();
    }
    if (i <= last) {
        const double* down = rampWeights(g);
        for (; i <= last; ++i) {
            buffer[i] += static_cast<float>(amplitude * next() * down[s + frameLength + g - i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Level profiles
// ---------------------------------------------------------------------------

void limitProfileDecay(float* profile, int32_t count) {
    // Looks for plateaus from each start and forces a decay after long ones, in place, so later
    // starts see values already lowered. The first three entries never start a walk, nor do the
    // last six.
    for (int32_t i = 3; i <= count - 7; ++i) {
        const float v = profile[i];
        for (int32_t j = 1; j <= 2; ++j) {
            // The walk in steps of 2 is made from even entries only.
            if (j == 2 && i % 2 != 0) {
                break;
            }
            // Walk while the values stay level: a rise ends the walk, and so
            // does the second drop in a row (the first with a step of 2).
            const int32_t dropsToStop = j == 2 ? 1 : 2;
            int32_t drops = 0;
            int32_t accepted = i;
            for (int32_t at = i + j; at < count; at += j) {
                const float x = profile[at];
                if (ratioOf(x, v) > kDecayRatio && x - v > kDecayStep) {
                    break;
                }
                if (ratioOf(v, x) > kDecayRatio && v - x > kDecayStep) {
                    if (++drops >= dropsToStop) {
                        break;
                    }
                } else {
                    // A single drop followed by a level value is tolerated, since drops must be
                    // consecutive to end the walk.
                    drops = 0;
                }
                accepted = at;
            }
            if (accepted - i > kLongestPlateau) {
                // A plateau ending by entry 12 is limited only up to its end; a later one is
                // limited through to the end of the profile.
                const int32_t last = accepted <= kNearPlateauEnd ? accepted : count - 1;
                // Squared for steps of 2, so the decay per entry is the same for both walks.
                const float factor = j == 2 ? kForcedDecay * kForcedDecay : kForcedDecay;
                float limit = v;
                for (int32_t at = i + j; at <= last; at += j) {
                    limit *= factor;
                    // Only lowers values. From a level of 1000 the following entries are capped at
                    // 550, 302.5 and so on, and anything already below its cap is kept.
                    profile[at] = std::min(profile[at], limit);
                }
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Bands
// ---------------------------------------------------------------------------

int32_t subBandForFrequency(float frequency, bool byFrequency) {
    // Without a choice by frequency the index is gBandCount, the full-rate copy of the block.
    if (!byFrequency) {
        return gBandCount;
    }
    const float margin = std::max(gFrameBinWidth / 2.0f, kBandEdgeMarginHz);
    // The search runs from the highest index down and takes the first band that fits. A band with
    // passHigh 1000 and a margin of 40 takes 959 Hz but not 960. Band 0 is the fallback and is not
    // tested.
    for (int32_t b = gBandCount - 1; b >= 1; --b) {
        if (frequency < gBandFilters[b].passHigh - margin) {
            return b;
        }
    }
    return 0;
}

float bandBinFrequency(uint8_t code, int32_t bin) {
    if (!isBandKind(code)) {
        return 0.0f;
    }
    for (int32_t i = 0; i < gBandTableCount; ++i) {
        const BandTableEntry& band = gBandTable[i];
        if (static_cast<uint8_t>(band.code) != code) {
            continue;
        }
        // Also rejects NaN, and keeps the division below from dividing by zero.
        if (!(band.binCount > 0.0f)) {
            return 0.0f;
        }
        // Bins count from 1, at the lower edge. Edges 100 and 500 with 4 bins give 100, 200, 300
        // and 400; bin 5 would reach the upper edge and yields 0.
        const float f = band.lowerEdge + (band.upperEdge - band.lowerEdge) / band.binCount * static_cast<float>(bin - 1);
        return f < band.upperEdge ? f : 0.0f;
    }
    return 0.0f;
}

// Solves the weighted least-squares equations for y = slope * x + intercept. Equal weights on the
// points (0, 1), (1, 3), (2, 5) give d = 6, slope 2 and intercept 1.
bool weightedLineFit(const double* x, const double* y, const double* w, int32_t count, double* slope,
                     double* intercept) {
    double sw = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        sw += w[i];
        sx += w[i] * x[i];
        sxx += w[i] * x[i] * x[i];
        sy += w[i] * y[i];
        sxy += w[i] * x[i] * y[i];
    }
    const double d = sw * sxx - sx * sx;
    // The determinant vanishes when there are no points, all weights are zero, or only one point
    // carries weight, for example; no line is defined then, and both outputs are set to 0.
    if (d == 0.0) {
        *slope = 0.0;
        *intercept = 0.0;
        return false;
    }
    *slope = (sw * sxy - sy * sx) / d;
    *intercept = (sxx * sy - sxy * sx) / d;
    return true;
}
