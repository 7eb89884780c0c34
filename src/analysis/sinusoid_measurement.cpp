// Sinusoid measurement in band signals: the energies of a stretch of one of a
// view's nine signals (plain or under the asymmetric measurement window), the
// correlation of a stretch with a trial sinusoid that may follow a chirp, the
// residual energy as a function of the amplitude, and the search of a
// frequency interval for the trial that explains most energy. Owns the sine
// table; everything else lives in the caller's context.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/analysis_spectra.h"

namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;
// Table entries per radian: 32768 / (2 pi).
constexpr double kEntriesPerRadian = 5215.189175235227;
// Phases are kept as 32.32 fixed point: the upper 32 bits count table entries and the lower 32
// bits hold the fraction. A quarter turn is 8192 entries, so it becomes 8192 * 2^32.
constexpr double kAccumulatorScale = kEntriesPerRadian * 4294967296.0;
constexpr int32_t kQuarterTable = kSineTableLength / 4;
// Masking replaces a modulo only because the table length is a power of two.
constexpr uint64_t kTableMask = kSineTableLength - 1;
// Mean of sine^2 over the float table: the energy per sample of a unit sinusoid.
constexpr double kUnitSinusoidEnergy = 0.5000000000190247;
// The amplitudes the residual is sampled at: h, 2h and 3h with h = 32767 / 4.
constexpr double kTrialAmplitude = 8191.75;
// The powers of h are written out so that the fit in amplitudeFitOf only multiplies and divides by
// constants. They must change together with kTrialAmplitude.
constexpr double kHalfTrialAmplitudeSquared = 33552384.03252665;   // h^2 / 2
constexpr double kTwiceTrialAmplitude = 16383.5;                   // 2h
constexpr double kTwiceTrialAmplitudeCubed = 1099410967551.9688;   // 2 h^3
constexpr double kThriceTrialAmplitudeSquared = 201314304.1875;    // 3 h^2
// 64 turns keep the starting accumulator positive for phases down to -128 pi.
constexpr double kPhaseOffset = 128.0 * std::numbers::pi;
// A trial pulls each segment of the request's track towards its frequency by
// the measurement window, read an eighth of the half-window per segment away
// from the frame's segment.
constexpr double kTrackWeightScale = 0.125;
// Explained energies closer than this are a tie for the outward steps.
constexpr double kStepTieEnergy = 0.1;
// The search gives up after its first round when both trials stay below this share of the caller's
// minimum amplitude.
constexpr float kMinAmplitudeShare = 0.8f;

struct SineTable {
    // The extra quarter turn lets a cosine be read at index + kQuarterTable without masking again;
    // the largest such index, 32767 + 8192, is the last entry.
    float values[kSineTableLength + kQuarterTable];
};

const SineTable& table() {
    // A function-local static is built once, on the first call, and its initialisation is
    // thread-safe.
    static const SineTable built = [] {
        SineTable t{};
        for (int32_t i = 0; i < kSineTableLength + kQuarterTable; ++i) {
            // The modulo makes the extra quarter an exact copy of the first one, so sine and
            // cosine reads of the same angle agree to the bit.
            t.values[i] = static_cast<float>(std::sin(kTurn * (i % kSineTableLength) / kSineTableLength));
        }
        return t;
    }();
    return built;
}

// Buffer, decimation and hop of signal 0..8 of a view (set A, or set B for
// the windowed copies). Signals 6..8 are never allocated.
struct SignalPlace {
    float* plain;
    float* windowed;
    int32_t length;
    int32_t decimation;
    // Counted in samples of this signal, not at the full rate, because it is used to cut a stretch
    // by its own sample indices.
    int32_t hop;
    float rate;
};

SignalPlace signalPlace(AnalysisContext* context, int32_t view, int32_t signal) {
    SignalPlace place{};
    const int32_t hop = analysisHop();
    const float rate = static_cast<float>(analysisSampleRate());
    if (view < 0 || view >= static_cast<int32_t>(context->passCount)) {
        // An empty place has a null buffer and a decimation of 0, so callers must test plain
        // before they divide by the decimation.
        return place;
    }
    if (signal == 0) {
        place = {context->passSamples[view], context->passWork[view], context->blockSampleCount, 1, hop, rate};
    } else if (signal >= 1 && signal <= kFilterBandCount) {
        const int32_t band = signal - 1;
        const BandFilter& filter = gBandFilters[band];
        // The floors of 1 keep the later divisions by decimation and hop defined for a filter
        // entry that is not filled in.
        place = {context->bandSignals[view][band][0], context->bandSignals[view][band][1],
                 context->bandSignalLength[band], std::max(filter.decimation, 1), std::max(filter.bandHop, 1),
                 filter.bandRate};
    } else if (signal == kFilterBandCount + 1) {
        place = {context->fullRateSignals[view][0], context->fullRateSignals[view][1], context->blockSampleCount, 1,
                 hop, rate};
    }
    return place;
}

// The signal index of a selector (after the choice by frequency).
int32_t signalOfSelector(int32_t band, float frequency) {
    if (band == kBlockSignal) {
        return 0;
    }
    if (band == kBandByFrequency) {
        band = subBandForFrequency(frequency, true);
    }
    if (band >= 0 && band < kFilterBandCount) {
        return band + 1;
    }
    // Any selector outside the bands ends here, including a band index that the choice by
    // frequency returns out of range.
    return kFilterBandCount + 1;
}

// Goes through a signed integer so that a chirp may drive the step below zero: the negative value
// wraps modulo 2^64, and adding it moves the accumulator backwards. phaseToAccumulator cannot be
// used for this, as it needs an angle that is not negative.
uint64_t accumulatorStep(double angle) { return static_cast<uint64_t>(std::llround(angle * kAccumulatorScale)); }

// The correlation sums of a stretch with a trial of the given start phase:
// sum x sin and, when wanted, sum x cos. Follows the chirp of the segments
// (full-rate changes of the angular step, applied at each hop of the stretch).
void correlationSums(const SignalStretch& stretch, int32_t fullStart, float frequency, float phase,
                     const double* segments, bool wantCosine, double* sineSum, double* cosineSum) {
    const float* sine = table().values;
    const int32_t hop = analysisHop();
    bool chirp = false;
    double changes[kMeasurementSegments];
    // The range may begin inside a hop. With a hop of 256 and an offset of 64, the first piece is
    // only 192 full-rate samples long and gets that much less of its segment's change.
    const int32_t offset = fullStart % hop;
    for (int32_t k = 0; k < kMeasurementSegments; ++k) {
        const double span = (k == 0 && offset > 0) ? hop - offset : hop;
        // The segments hold full-rate changes; a decimated stretch steps its
        // angle by decimation times as much per sample.
        changes[k] = span * segments[k] * stretch.decimation;
        // Without any chirp the stretch is never cut and one inner loop runs from start to end.
        chirp = chirp || segments[k] != 0.0;
    }
    double step = wrapAngle(kTurn * frequency / stretch.rate);
    uint64_t increment = phaseToAccumulator(step);
    // The offset is a whole number of turns, so the mask removes it again. Overflow of the
    // accumulator is harmless for the same reason: 2^64 is a multiple of one table turn.
    uint64_t accumulator = phaseToAccumulator(static_cast<double>(phase) + kPhaseOffset);
    double s = 0.0;
    double c = 0.0;
    const float* x = stretch.samples;
    int32_t i = stretch.start;
    int32_t segment = 0;
    while (i < stretch.end) {
        int32_t stop = stretch.end;
        if (chirp) {
            // Cuts lie on multiples of the hop counted from the start of the signal, not of the
            // stretch. From i = 100 with a hop of 64 the next cut is at 128.
            const int32_t nextCut = (i / stretch.hop + 1) * stretch.hop;
            stop = std::min(stop, nextCut);
        }
        if (wantCosine) {
            for (; i < stop; ++i) {
                const uint64_t index = (accumulator >> 32) & kTableMask;
                s += x[i] * sine[index];
                c += x[i] * sine[index + kQuarterTable];
                accumulator += increment;
            }
        } else {
            for (; i < stop; ++i) {
                s += x[i] * sine[(accumulator >> 32) & kTableMask];
                accumulator += increment;
            }
        }
        // Only the step changes at a cut; the accumulator runs on, so the trial's phase stays
        // continuous and its frequency is constant within a hop.
        if (chirp && i < stretch.end) {
            // Beyond the last segment the step stays as it is instead of reading past the array.
            if (segment < kMeasurementSegments) {
                step += changes[segment];
            }
            ++segment;
            increment = accumulatorStep(step);
        }
    }
    *sineSum = s;
    *cosineSum = c;
}

// correlationSums of two trials over the same stretch in one pass; each sum
// adds in the same order as a call of its own, so the results are the same,
// but the two trials' additions overlap. Written out rather than sharing a
// loop over trials with correlationSums: that loop ran 15 % slower.
void correlationSumsPair(const SignalStretch& stretch, int32_t fullStart, const float* frequency, const float* phase,
                         const double* const* segments, bool wantCosine, double* sineSums, double* cosineSums) {
    const float* sine = table().values;
    const int32_t hop = analysisHop();
    bool chirp[2] = {false, false};
    double changes[2][kMeasurementSegments];
    const int32_t offset = fullStart % hop;
    for (int32_t t = 0; t < 2; ++t) {
        for (int32_t k = 0; k < kMeasurementSegments; ++k) {
            const double span = (k == 0 && offset > 0) ? hop - offset : hop;
            changes[t][k] = span * segments[t][k] * stretch.decimation;
            chirp[t] = chirp[t] || segments[t][k] != 0.0;
        }
    }
    // One chirping trial is enough to cut the stretch for both. The cuts do not alter the other
    // trial's sums, since its samples are still added in the same order.
    const bool anyChirp = chirp[0] || chirp[1];
    double step[2];
    uint64_t increment[2];
    uint64_t accumulator[2];
    for (int32_t t = 0; t < 2; ++t) {
        step[t] = wrapAngle(kTurn * frequency[t] / stretch.rate);
        increment[t] = phaseToAccumulator(step[t]);
        accumulator[t] = phaseToAccumulator(static_cast<double>(phase[t]) + kPhaseOffset);
    }
    double s0 = 0.0;
    double c0 = 0.0;
    double s1 = 0.0;
    double c1 = 0.0;
    const float* x = stretch.samples;
    int32_t i = stretch.start;
    int32_t segment = 0;
    while (i < stretch.end) {
        int32_t stop = stretch.end;
        if (anyChirp) {
            const int32_t nextCut = (i / stretch.hop + 1) * stretch.hop;
            stop = std::min(stop, nextCut);
        }
        // The inner loops work on local copies, which are written back after each piece so that
        // the phases carry on across the cut.
        uint64_t a0 = accumulator[0];
        uint64_t a1 = accumulator[1];
        const uint64_t d0 = increment[0];
        const uint64_t d1 = increment[1];
        if (wantCosine) {
            for (; i < stop; ++i) {
                const uint64_t i0 = (a0 >> 32) & kTableMask;
                const uint64_t i1 = (a1 >> 32) & kTableMask;
                s0 += x[i] * sine[i0];
                c0 += x[i] * sine[i0 + kQuarterTable];
                s1 += x[i] * sine[i1];
                c1 += x[i] * sine[i1 + kQuarterTable];
                a0 += d0;
                a1 += d1;
            }
        } else {
            for (; i < stop; ++i) {
                s0 += x[i] * sine[(a0 >> 32) & kTableMask];
                s1 += x[i] * sine[(a1 >> 32) & kTableMask];
                a0 += d0;
                a1 += d1;
            }
        }
        accumulator[0] = a0;
        accumulator[1] = a1;
        if (anyChirp && i < stretch.end) {
            for (int32_t t = 0; t < 2; ++t) {
                // A trial without chirp keeps the increment it started with, exactly as in a
                // correlationSums call of its own; computing it again by the other rounding could
                // break that equality.
                if (!chirp[t]) {
                    continue;
                }
                if (segment < kMeasurementSegments) {
                    step[t] += changes[t][segment];
                }
                increment[t] = accumulatorStep(step[t]);
            }
            // The segment counter is shared by both trials, so it advances once per cut, outside
            // the loop over them.
            ++segment;
        }
    }
    sineSums[0] = s0;
    sineSums[1] = s1;
    cosineSums[0] = c0;
    cosineSums[1] = c1;
}

// Whether two stretches are the same samples of the same signal.
bool sameStretch(const SignalStretch& a, const SignalStretch& b) {
    // These are exactly the fields that correlationSums reads, so when they match, one stretch can
    // stand for both trials.
    return a.samples == b.samples && a.rate == b.rate && a.decimation == b.decimation && a.start == b.start &&
           a.end == b.end && a.hop == b.hop;
}

// The residual energies after a unit sinusoid of phase 0, 90, 180 and 270
// degrees, from the correlation sums of a stretch.
void residualsOfCorrelation(const SignalStretch& stretch, double energy, double s, double c, bool windowed,
                            double* out4) {
    // Expanding the sum of (x - sin)^2 gives the energy, minus twice the correlation, plus the
    // sinusoid's own energy. Under the window each term carries the weight once, and the mean
    // weight approximates it in the last term.
    const double weight = windowed ? stretch.meanWeight : 1.0;
    const double e0 = (stretch.end - stretch.start) * kUnitSinusoidEnergy * weight + energy;
    // Shifting the trial by 90 degrees turns the sine into the cosine, and by 180 degrees flips
    // its sign. Hence c replaces s in the second value, and the last two add what the first two
    // subtract.
    out4[0] = static_cast<float>(e0 - 2.0 * s);
    out4[1] = static_cast<float>(e0 - 2.0 * c);
    out4[2] = static_cast<float>(e0 + 2.0 * s);
    out4[3] = static_cast<float>(e0 + 2.0 * c);
}

// The residual as a quadratic in the amplitude (out3) from the sine sum of
// the trial at its phase; returns the stretch energy times the decimation.
double amplitudeFitOf(const SignalStretch& stretch, double energy, double s, bool windowed, double* out3) {
    // The residual is evaluated at amplitudes h, 2h and 3h and a parabola is laid through the
    // three points. Apart from float rounding this gives a = d * n * weight / 2, b = -2 * d * s
    // and a constant of d * energy. For n = 1000, d = 2, s = 50000 and no window, a is 1000 and b
    // is -200000, so the residual is smallest at amplitude 100.
    const double t = -s;
    const double weight = windowed ? stretch.meanWeight : 1.0;
    const double n = stretch.end - stretch.start;
    const double e1 = n * kHalfTrialAmplitudeSquared * weight;
    const double o = static_cast<float>(t * kTwiceTrialAmplitude);
    // Multiplying by the decimation puts energies on the scale of full-rate samples, so that
    // results from differently decimated bands can be compared.
    const double d = stretch.decimation;
    const double r1 = static_cast<float>(e1 + energy + o) * d;
    const double r2 = static_cast<float>(4.0 * e1 + energy + 2.0 * o) * d;
    const double r3 = static_cast<float>(9.0 * e1 + energy + 3.0 * o) * d;
    const double g = r2 - r1;
    const double h = kTrialAmplitude;
    // With g = 3ah^2 + bh and r3 - r1 = 8ah^2 + 2bh, this difference cancels b and leaves 2ah^3
    // over the divisor.
    const double a = ((r3 - r1) * h - g * 2.0 * h) / kTwiceTrialAmplitudeCubed;
    const double b = (g - a * kThriceTrialAmplitudeSquared) / h;
    out3[2] = a;
    out3[1] = b;
    out3[0] = r1 - a * h * h - b * h;
    return energy * d;
}

}  // namespace

const float* sineTable() { return table().values; }

// Lets the table be built ahead of the first measurement; later calls find it ready and do
// nothing.
void buildAnalysisSineTable() { (void)table(); }

// Rounds to the nearest accumulator unit by adding a half before truncation. The angle must not be
// negative, because converting a negative double to an unsigned integer is undefined.
uint64_t phaseToAccumulator(double angle) { return static_cast<uint64_t>(angle * kAccumulatorScale + 0.5); }

// ---------------------------------------------------------------------------
// Stretch energies
// ---------------------------------------------------------------------------

void beginMeasurementRange(AnalysisContext* context, int32_t start, int32_t end) {
    context->measureRangeStart = start;
    context->measureRangeEnd = end;
    for (auto& view : context->signalEnergy) {
        for (SignalEnergyState& state : view) {
            state.plainComputed = 0;
            state.windowedComputed = 0;
        }
    }
}

// Computes an energy once per range and then serves it from the cache; the windowed route also
// fills the signal's windowed copy and the mean weight as side effects. A cached windowed result
// is returned whatever the frame, so measuring around another frame needs beginMeasurementRange
// first.
double stretchEnergy(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed) {
    if (view < 0 || view >= kMaxChannelPasses || signal < 0 || signal >= kSignalsPerView) {
        return 0.0;
    }
    SignalEnergyState& state = context->signalEnergy[view][signal];
    if (windowed ? state.windowedComputed != 0 : state.plainComputed != 0) {
        return windowed ? state.windowedEnergy : state.plainEnergy;
    }
    const SignalPlace place = signalPlace(context, view, signal);
    double energy = 0.0;
    float meanWeight = 0.0f;
    // A signal without a buffer yields an energy of 0, which is cached like any other result.
    if (place.plain != nullptr) {
        // The full-rate range becomes indices of this signal: 1000 to 2000 at decimation 4 reads
        // samples 250 to 499. Clamping the end to at least l makes an inverted or outlying range
        // empty.
        const int32_t l = std::clamp(context->measureRangeStart / place.decimation, 0, place.length);
        const int32_t e = std::clamp(context->measureRangeEnd / place.decimation, l, place.length);
        const float* x = place.plain;
        if (!windowed) {
            for (int32_t i = l; i < e; ++i) {
                energy += static_cast<double>(x[i]) * x[i];
            }
        } else if (e > l && gMeasureWindow != nullptr && gMeasureWindowLength > 0) {
            const int32_t t = gMeasureWindowLength;
            // The window peaks at the middle of the frame's hop, in this signal's samples: frame
            // 10 with a hop of 64 gives 672.
            const int32_t centre = frame * place.hop + place.hop / 2;
            const int32_t half = (e - l) / 2;
            const float u0 = static_cast<float>(t / 2) - 1.0f;
            // Each side of the centre gets its own slope through half of the window. For a stretch
            // of 0 to 1000 centred at 300, the left side is scaled to 500 samples and the right to
            // 700: a side shorter than half the stretch cuts the window off instead of squeezing
            // it.
            const float leftSlope = u0 / static_cast<float>(std::max(centre - l, half));
            const float rightSlope = u0 / static_cast<float>(std::max(e - centre, half));
            // The loop advances before it reads, so the position starts one step ahead of the
            // first sample. The added half turns the truncation below into rounding to the nearest
            // window entry.
            double position = static_cast<double>(l - centre - 1) * leftSlope + t / 2 + 0.5001;
            double weights = 0.0;
            for (int32_t i = l; i < e; ++i) {
                position += i < centre ? leftSlope : rightSlope;
                // The clamp keeps accumulated rounding and a centre outside the stretch from
                // indexing beyond the window.
                const int32_t index = std::clamp(static_cast<int32_t>(position), 0, t - 1);
                const float weight = gMeasureWindow[index];
                place.windowed[i] = x[i] * weight;
                weights += weight;
                // The weight enters once, not squared, to match the windowed copy: its correlation
                // with a trial then has the same weighting as this energy.
                energy += static_cast<double>(x[i]) * x[i] * weight;
            }
            meanWeight = static_cast<float>(weights / (e - l));
        }
    }
    if (windowed) {
        // Without a window or samples, an energy and mean weight of 0 are stored and the windowed
        // copy is not written; the correlation callers skip a stretch of zero energy.
        state.windowedEnergy = energy;
        state.meanWeight = meanWeight;
        state.windowFrame = frame;
        state.windowedComputed = 1;
    } else {
        state.plainEnergy = energy;
        state.plainComputed = 1;
    }
    return energy;
}

const float* stretchSignal(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed,
                           float* meanWeight) {
    // The windowed copy holds valid samples only within the current measurement range, so nothing
    // outside it may be read. The windowed route also indexes the cache directly and needs a valid
    // view and signal.
    const SignalPlace place = signalPlace(context, view, signal);
    if (!windowed) {
        *meanWeight = 0.0f;
        return place.plain;
    }
    // Called for its side effects: it fills the windowed copy and the mean weight unless they are
    // already there.
    stretchEnergy(context, view, signal, frame, true);
    *meanWeight = context->signalEnergy[view][signal].meanWeight;
    return place.windowed;
}

double selectMeasureSignal(AnalysisContext* context, SignalStretch* out, float frequency, int32_t start, int32_t end,
                           int32_t frame, int32_t view, int32_t band, bool windowed) {
    *out = {};
    // When the band is chosen by frequency, two trials of one request can land in different
    // signals.
    const int32_t signal = signalOfSelector(band, frequency);
    const SignalPlace place = signalPlace(context, view, signal);
    if (place.plain == nullptr) {
        // The stretch stays empty with null samples, which callers must check before correlating.
        return 0.0;
    }
    float meanWeight = 0.0f;
    out->samples = stretchSignal(context, view, signal, frame, windowed, &meanWeight);
    out->rate = place.rate;
    out->decimation = static_cast<uint32_t>(place.decimation);
    // The bounds come from the arguments, whereas the energy below covers the context's
    // measurement range. Both must describe the same range, or the residuals would mix the
    // correlation of one stretch with the energy of another.
    out->start = std::clamp(start / place.decimation, 0, place.length);
    out->end = std::clamp(end / place.decimation, out->start, place.length);
    out->hop = place.hop;
    out->meanWeight = meanWeight;
    out->energy = stretchEnergy(context, view, signal, frame, windowed);
    return out->energy;
}

// ---------------------------------------------------------------------------
// Correlation and amplitude fit
// ---------------------------------------------------------------------------

void correlateSinusoid(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                       float frequency, float phase, const double* segments, double* out4, int32_t frame,
                       int32_t band, bool windowed) {
    SignalStretch stretch;
    const double energy =
        selectMeasureSignal(context, &stretch, frequency, start, end, frame, request.view, band, windowed);
    double s = 0.0;
    double c = 0.0;
    // For a silent or absent signal both sums stay 0, so the four residuals come out equal and
    // favour no phase.
    if (energy != 0.0 && stretch.samples != nullptr && stretch.rate > 0.0f) {
        correlationSums(stretch, start, frequency, phase, segments, true, &s, &c);
    }
    residualsOfCorrelation(stretch, energy, s, c, windowed, out4);
}

double fitSinusoidAmplitude(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                            float frequency, const double* segments, double* out3, int32_t frame, bool windowed) {
    SignalStretch stretch;
    const double energy =
        selectMeasureSignal(context, &stretch, frequency, start, end, frame, request.view, request.band, windowed);
    if (energy == 0.0 || stretch.samples == nullptr || !(stretch.rate > 0.0f)) {
        // out3 is left untouched here, so a caller must look at the returned energy before using
        // the coefficients.
        return 0.0;
    }
    double s = 0.0;
    double unused = 0.0;
    // The phase is already fixed in the request, so the sine sum alone determines the fit.
    correlationSums(stretch, start, frequency, request.phase, segments, false, &s, &unused);
    return amplitudeFitOf(stretch, energy, s, windowed, out3);
}

void correlateSinusoidPair(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement* const* requests,
                           const float* frequency, const double* const* segments, double (*out4)[4], int32_t frame,
                           bool windowed) {
    SignalStretch stretch[2];
    double energy[2];
    bool usable[2];
    for (int32_t t = 0; t < 2; ++t) {
        energy[t] = selectMeasureSignal(context, &stretch[t], frequency[t], start, end, frame, requests[t]->view,
                                        requests[t]->band, windowed);
        usable[t] = energy[t] != 0.0 && stretch[t].samples != nullptr && stretch[t].rate > 0.0f;
    }
    double s[2] = {0.0, 0.0};
    double c[2] = {0.0, 0.0};
    // One shared pass is possible only over identical samples; otherwise each usable trial gets
    // its own pass, with the same results.
    if (usable[0] && usable[1] && sameStretch(stretch[0], stretch[1])) {
        // Both trials start at phase 0, since the four residuals already describe every quarter
        // turn from there.
        const float phases[2] = {0.0f, 0.0f};
        correlationSumsPair(stretch[0], start, frequency, phases, segments, true, s, c);
    } else {
        for (int32_t t = 0; t < 2; ++t) {
            if (usable[t]) {
                correlationSums(stretch[t], start, frequency[t], 0.0f, segments[t], true, &s[t], &c[t]);
            }
        }
    }
    for (int32_t t = 0; t < 2; ++t) {
        residualsOfCorrelation(stretch[t], energy[t], s[t], c[t], windowed, out4[t]);
    }
}

void fitSinusoidAmplitudePair(AnalysisContext* context, int32_t start, int32_t end,
                              const SinusoidMeasurement* const* requests, const float* frequency,
                              const double* const* segments, double (*out3)[3], double* energies, int32_t frame,
                              bool windowed) {
    SignalStretch stretch[2];
    double energy[2];
    bool usable[2];
    for (int32_t t = 0; t < 2; ++t) {
        energy[t] = selectMeasureSignal(context, &stretch[t], frequency[t], start, end, frame, requests[t]->view,
                                        requests[t]->band, windowed);
        usable[t] = energy[t] != 0.0 && stretch[t].samples != nullptr && stretch[t].rate > 0.0f;
        // An energy of 0 marks a trial that could not be measured; its out3 entry is then not
        // written.
        energies[t] = 0.0;
    }
    double s[2] = {0.0, 0.0};
    if (usable[0] && usable[1] && sameStretch(stretch[0], stretch[1])) {
        const float phases[2] = {requests[0]->phase, requests[1]->phase};
        double unused[2];
        correlationSumsPair(stretch[0], start, frequency, phases, segments, false, s, unused);
    } else {
        for (int32_t t = 0; t < 2; ++t) {
            if (usable[t]) {
                double unused = 0.0;
                correlationSums(stretch[t], start, frequency[t], requests[t]->phase, segments[t], false, &s[t], &unused);
            }
        }
    }
    for (int32_t t = 0; t < 2; ++t) {
        if (usable[t]) {
            energies[t] = amplitudeFitOf(stretch[t], energy[t], s[t], windowed, out3[t]);
        }
    }
}

float measurePhase(AnalysisContext* context, int32_t frame, int32_t start, int32_t end,
                   const SinusoidMeasurement& request, float frequency, const double* segments, int32_t band,
                   bool windowed) {
    double r[4];
    correlateSinusoid(context, start, end, request, frequency, 0.0f, segments, r, frame, band, windowed);
    // The two differences are -2s and -2c, so atan2 returns the angle of (s, c) turned by half a
    // turn, and subtracting it from 1.5 pi recovers the phase. For a pure cosine s is 0 and c
    // positive: atan2 gives pi, and the result is pi / 2, the phase of a sine that starts at its
    // peak.
    return static_cast<float>(wrapAngle(1.5 * std::numbers::pi - std::atan2((r[0] - r[2]) / 2.0, (r[1] - r[3]) / 2.0)));
}

float phaseDistance(float a, float b) {
    // The difference is folded to the shorter way round, so the result lies between 0 and pi.
    // Phases 0.1 and 6.2 differ by 6.1 directly but by about 0.18 across the wrap.
    double d = wrapAngle(a) - wrapAngle(b);
    if (d > std::numbers::pi) {
        d -= kTurn;
    } else if (d < -std::numbers::pi) {
        d += kTurn;
    }
    return static_cast<float>(std::fabs(d));
}

float viewLevelFromPan(float level, int32_t view, int16_t pan) {
    // Maps pan -32767, 0 and 32767 to 0, 1 and 2. A centred pan thus leaves the level unchanged in
    // views 1 and 2, and a full pan doubles it in one and silences it in the other.
    const float p = static_cast<float>((pan + 32767) * 2) / 65534.0f;
    if (view == 1) {
        return (2.0f - p) * level;
    }
    if (view == 2) {
        return p * level;
    }
    return level;
}

// ---------------------------------------------------------------------------
// Frequency search
// ---------------------------------------------------------------------------

namespace {

struct TrialSearch {
    AnalysisContext* context;
    int32_t frame;
    // Points to a copy of the request as it came in, because the search overwrites the caller's
    // request with its best trial.
    const SinusoidMeasurement* request;
    // On entry the request's segments hold frequencies; the trials built from them hold changes of
    // the angular step in the same field.
    double frequencies[kMeasurementSegments];   // the request's per-segment frequencies
    int32_t frameSegment;                        // o
    int32_t halfWidth;                           // B
    double pulls[kMeasurementSegments];          // g: how far a trial pulls each segment
    int32_t hop;
    double perHop;                               // 1 / hop for a power-of-two hop, else 0
    double rate;
    float lowest;
    float highest;
};

// The trial of frequency f: the request's track leaned towards f by the
// measurement window around the frame's segment.
SinusoidMeasurement trialOf(const TrialSearch& search, float f) {
    SinusoidMeasurement trial = *search.request;
    double track[kMeasurementSegments];
    // The correlation starts at the trial's frequency, so this must be the leaned frequency of the
    // first segment that has one. If no segment has one, f itself stays.
    bool first = true;
    trial.frequency = f;
    for (int32_t k = 0; k < kMeasurementSegments; ++k) {
        const double fk = search.frequencies[k];
        track[k] = 0.0;
        // A segment without a positive frequency keeps a track value of 0, which marks it as
        // unusable for the changes below.
        if (!(fk > 0.0)) {
            continue;
        }
        const double g = search.pulls[k];
        // A pull of 1 moves the segment fully to f and 0 leaves it alone: with g = 0.5, a segment
        // at 440 and f = 460 give 450.
        track[k] = (1.0 - g) * fk + g * f;
        if (first) {
            trial.frequency = static_cast<float>(track[k]);
            first = false;
        }
    }
    for (int32_t k = 0; k < kMeasurementSegments; ++k) {
        double change = 0.0;
        // A change needs a frequency on both sides, and the last segment has no successor; in
        // those cases the step stays constant.
        if (k < kMeasurementSegments - 1 && track[k] > 0.0 && track[k + 1] > 0.0) {
            // Dividing by a power of two and multiplying by its inverse give
            // the same double.
            change = (track[k + 1] - track[k]) * kTurn / search.rate;
            // Spreads the difference over one hop, giving the change per full-rate sample that
            // correlationSums expects. From 440 to 450 Hz at 44100 Hz the step grows by 0.001425,
            // which over a hop of 512 is about 2.78e-6 per sample.
            change = search.perHop != 0.0 ? change * search.perHop : change / search.hop;
        }
        trial.segments[k] = change;
    }
    trial.explained = 0.0;
    trial.amplitude = 0.0f;
    trial.phase = 0.0f;
    return trial;
}

// The pull of every segment: the measurement window read an eighth of the
// half-window per segment away from the frame's segment (1 without a window).
void setTrialPulls(TrialSearch* search) {
    const int32_t t = gMeasureWindowLength;
    for (int32_t k = 0; k < kMeasurementSegments; ++k) {
        double g = 1.0;
        if (t > 0 && gMeasureWindow != nullptr) {
            // The frame's own segment reads the middle of the window. With a window of 4096 and a
            // half-width of 4, the next segment reads entry 2048 + 2048 * 0.125 / 4 = 2112.
            const double at = static_cast<double>(k - search->frameSegment) * (t / 2) * kTrackWeightScale /
                                  search->halfWidth +
                              t / 2;
            g = gMeasureWindow[std::clamp(static_cast<int32_t>(at), 0, t - 1)];
        }
        search->pulls[k] = g;
    }
}

// Measures the trials of f0 and f1 at once.
void measureTrials(const TrialSearch& search, float f0, float f1, SinusoidMeasurement* t0, SinusoidMeasurement* t1) {
    *t0 = trialOf(search, f0);
    *t1 = trialOf(search, f1);
    measureSinusoidPair(search.context, search.frame, t0, t1, true, false, false);
}

float limitTo(const TrialSearch& search, float f) { return std::clamp(f, search.lowest, search.highest); }

}  // namespace

// Narrows the interval by comparing two trials per round and leaves the best trial in the request,
// whose segments then hold step changes instead of frequencies. Returns 1 if only the low edge
// moved, so that the search ran against the high end, -1 if only the high edge or neither moved,
// and 0 if both moved or the amplitude was too small.
int32_t refineSinusoidFrequency(AnalysisContext* context, int32_t frame, SinusoidMeasurement* request, float low,
                                float high, float minStep, int32_t maxSteps, float minAmplitude) {
    TrialSearch search{};
    search.context = context;
    search.frame = frame;
    search.request = request;
    search.hop = analysisHop();
    search.perHop = search.hop > 0 && std::has_single_bit(static_cast<uint32_t>(search.hop)) ? 1.0 / search.hop : 0.0;
    search.rate = analysisSampleRate();
    search.lowest = lowestAnalysedFrequency();
    // The maximum keeps the bounds ordered, which std::clamp in limitTo requires.
    search.highest = std::max(highestAnalysedFrequency(), search.lowest);
    std::copy(request->segments, request->segments + kMeasurementSegments, search.frequencies);
    // Index of the frame's hop within the range: a range starting at 1024 with a hop of 256 puts
    // frame 6 at segment 2.
    search.frameSegment = frame - request->rangeStart / search.hop;
    const int32_t endSegment = (request->rangeEnd + search.hop - 1) / search.hop;
    // Takes the longer side of the range around the frame plus one. If that range ends at 2304,
    // the end segment is 9 and the half-width is max(3, 3, 1) + 1 = 4. It is at least 2, so the
    // pulls can divide by it.
    search.halfWidth = std::max({endSegment - frame, search.frameSegment + 1, 1}) + 1;
    setTrialPulls(&search);
    const SinusoidMeasurement original = *request;
    search.request = &original;
    request->explained = 0.0;
    request->amplitude = 0.0f;
    if (!(search.rate > 0.0)) {
        return -1;
    }

    double lo = low;
    double hi = high;
    // The trials sit a quarter of the width inside each edge: 400 to 480 gives q = 20 and trials
    // at 420 and 460.
    double q = (hi - lo) / 4.0;
    bool lowMoved = false;
    bool highMoved = false;
    bool firstRound = true;
    double best = 0.0;
    for (;;) {
        float f0 = limitTo(search, static_cast<float>(lo + q));
        float f1 = limitTo(search, static_cast<float>(hi - q));
        SinusoidMeasurement t0;
        SinusoidMeasurement t1;
        measureTrials(search, f0, f1, &t0, &t1);
        // When neither trial explains anything the search stops and keeps what earlier rounds
        // found.
        if (!(t0.explained > 0.0) && !(t1.explained > 0.0)) {
            break;
        }
        if (firstRound) {
            firstRound = false;
            // Only the first round may leave the given interval. On a clear difference the pair
            // walks towards the stronger side, at most maxSteps - 1 times, with q unchanged.
            if (std::fabs(t0.explained - t1.explained) > kStepTieEnergy && maxSteps > 1) {
                const bool lowerSide = t0.explained > t1.explained;
                for (int32_t shifts = 0; shifts < maxSteps - 1; ++shifts) {
                    // The trial beyond the winner decides whether the pair
                    // shifts a whole width; the new inner trial of the shifted
                    // pair is measured with it, as a pair costs about as much
                    // as one trial, and dropped when the shift stops.
                    const double shiftedLo = lowerSide ? lo - 4.0 * q : lo + 4.0 * q;
                    // If 420 beats 460 in the interval 400 to 480, the next trial outward is 380,
                    // the shifted interval is 320 to 400 and its other trial is 340. The even
                    // spacing of 2q is kept.
                    const double shiftedHi = lowerSide ? hi - 4.0 * q : hi + 4.0 * q;
                    const float beyond = limitTo(search, static_cast<float>(lowerSide ? lo - q : hi + q));
                    const float inside = limitTo(search, static_cast<float>(lowerSide ? shiftedLo + q : shiftedHi - q));
                    SinusoidMeasurement outer;
                    SinusoidMeasurement inner;
                    measureTrials(search, beyond, inside, &outer, &inner);
                    // The old winner still stands, so the interval and the pair stay as they were.
                    if (!(outer.explained > (lowerSide ? t0.explained : t1.explained))) {
                        break;
                    }
                    lo = shiftedLo;
                    hi = shiftedHi;
                    if (lowerSide) {
                        t1 = outer;
                        f1 = beyond;
                        t0 = inner;
                        f0 = inside;
                    } else {
                        t0 = outer;
                        f0 = beyond;
                        t1 = inner;
                        f1 = inside;
                    }
                    // Walking on makes sense only while the outermost trial is the stronger one;
                    // otherwise the peak is already enclosed.
                    const bool sameSide = lowerSide ? t0.explained > t1.explained : t1.explained > t0.explained;
                    if (!sameSide) {
                        break;
                    }
                }
            }
            // Judged on the pair after any shifts: for a minimum of 100, both amplitudes must be
            // below 80 for the search to give up.
            if (kMinAmplitudeShare * minAmplitude > t0.amplitude && kMinAmplitudeShare * minAmplitude > t1.amplitude) {
                request->explained = 0.0;
                request->amplitude = 0.0f;
                return 0;
            }
        }
        const bool upperWins = t1.explained > t0.explained;
        const SinusoidMeasurement& winner = upperWins ? t1 : t0;
        if (upperWins) {
            // Keeps the half around the winner, which becomes its centre. If 460 wins in 400 to
            // 480, the interval becomes 440 to 480 and the next trials are 450 and 470.
            lo = hi - 2.0 * q;
            lowMoved = true;
        } else {
            hi = lo + 2.0 * q;
            highMoved = true;
        }
        // The previous winner lies at the centre between the two new trials. If even the better of
        // them falls short of it, the outer quarter goes too: with 460 best and 470 the better new
        // trial, 460 to 470 remains. Clearing best keeps the next round from dropping a quarter
        // again.
        if (winner.explained < best) {
            best = 0.0;
            if (upperWins) {
                hi -= q;
                highMoved = true;
            } else {
                lo += q;
                lowMoved = true;
            }
        } else {
            best = winner.explained;
        }
        // The best trial of all rounds is kept, since a later round can be weaker than an earlier
        // one.
        if (winner.explained > request->explained) {
            *request = winner;
            // trialOf stored the leaned frequency of the first segment; the request must report
            // the trial frequency itself.
            request->frequency = upperWins ? f1 : f0;
        }
        q = (hi - lo) / 4.0;
        // An interval of 80 with minStep 1 runs through q = 20, 10, 5, 2.5 and 1.25 and stops at
        // 0.625, provided no extra quarter is dropped. The negated comparison also ends the loop
        // on NaN.
        if (!(q > 0.9 * minStep)) {
            break;
        }
    }
    if (lowMoved && highMoved) {
        return 0;
    }
    return lowMoved ? 1 : -1;
}
