// The sub-band filter bank: four octave-like bands, each decimated so that
// its Nyquist frequency is the band's upper edge, designed once per sample
// rate; the split of a block's views into band signals by FFT convolution in
// chunks of 256 samples; and the subtraction of re-synthesised harmonic
// components from the band signals. Owns gBandCount and the band filters'
// responses (gBandFilters is defined with the pool).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "analysis/analysis_spectra.h"

// Builds lowpass, bandpass and highpass responses, filters a block with them into decimated
// signals, and later removes sinusoids from those signals. The order matters: buildBandFilters
// must have set gBandCount and the table, then splitBlockIntoBands fills the context's band and
// full-rate buffers, and only then can subtractComponentFromBands work on them. A component is
// weighted with the same response the split applied, so both depend on one table. That table and
// its key are globals read here without a lock, so no rebuild may run during a split or a
// subtraction.
int32_t gBandCount = 0;

namespace {

// The filter order: each design writes kFilterTaps + 1 = 257 coefficients, symmetric about index
// 128, so buffers need 257 entries and the filter delays its input by 128 samples.
constexpr int32_t kFilterTaps = 256;
constexpr int32_t kCentreTap = kFilterTaps / 2;
constexpr int32_t kChunkSamples = 256;
// A chunk of 256 samples convolved with 257 coefficients gives 256 + 257 - 1 = 512 samples, which
// just fits, so the circular convolution does not wrap. Longer chunks or filters need a longer
// FFT.
constexpr int32_t kChunkFft = 2 * kChunkSamples;
static_assert(kChunkFft == kFilterResponseLength);
// The flat passband is where the response stays within 0.01 % of 1.
constexpr double kPassMagnitude = 0.9999;
// Neighbouring bands overlap by rate / 40; a band signal stays below 40 kHz.
constexpr uint32_t kBandOverlapDivisor = 40;
// Compared, with the overlap added, against the top band's upper edge, which is half that band's
// rate.
constexpr uint32_t kBandRateLimit = 40000;
constexpr int32_t kBlackmanWindow = 1;
constexpr int32_t kHammingWindow = 2;
// Added before a truncating cast to round a non-negative value to the nearest integer.
constexpr double kRoundUp = 0.5001;

// The key the band table was built for.
struct BandKey {
    uint32_t rate;
    // Part of the key because bandHop and fullHop are derived from it, so a new hop at the same
    // rate needs a rebuild too.
    int32_t hop;
    int32_t blockFrames;
};
BandKey gBandKey = {};

// The split's FFT plans of the calling thread (each worker has its own).
struct SplitPlans {
    FftPlan* forward = nullptr;
    FftPlan* inverse = nullptr;
    ~SplitPlans() {
        freeFftPlan(forward);
        freeFftPlan(inverse);
    }
};

// Creates the calling thread's plans on first use. A plan that could not be made stays null and is
// tried again at the next call, so callers must check both.
SplitPlans& splitPlans() {
    thread_local SplitPlans plans;
    if (plans.forward == nullptr) {
        plans.forward = newRealFftPlan(kChunkFft);
    }
    if (plans.inverse == nullptr) {
        plans.inverse = newInverseRealFftPlan(kChunkFft);
    }
    return plans;
}

// Windowed sinc of 257 coefficients. A window type other than the two named ones leaves the sinc
// unwindowed.
void designLowpass(double* h, double rate, int32_t windowType, double cutoff) {
    const double w = 2.0 * std::numbers::pi * cutoff / rate;
    double sum = 0.0;
    for (int32_t i = 0; i <= kFilterTaps; ++i) {
        const int32_t d = i - kCentreTap;
        // sin(w * d) / d tends to w as d goes to 0, so the centre takes that limit instead of
        // dividing by zero. The usual factor 1 / pi is left out because the normalisation below
        // cancels it.
        double v = d == 0 ? w : std::sin(w * d) / d;
        const double x = 2.0 * std::numbers::pi * i / kFilterTaps;
        if (windowType == kBlackmanWindow) {
            v *= 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
        } else if (windowType == kHammingWindow) {
            v *= 0.54 - 0.46 * std::cos(x);
        }
        h[i] = v;
        sum += v;
    }
    // Dividing by the sum makes the gain at 0 Hz exactly 1 up to rounding. The complements in
    // designBandFilter rely on this: a unit impulse minus this lowpass cancels at 0 Hz.
    for (int32_t i = 0; i <= kFilterTaps; ++i) {
        h[i] /= sum;
    }
}

double responseMagnitude(const BandFilter& filter, int32_t bin) {
    return complexMagnitude(filter.response[bin]);
}

// The signal a resolution of the subtraction touches: the buffer, its rate
// and hop, its length, and the band whose response weights it (-1 none).
struct TouchedSignal {
    float* samples[kMaxChannelPasses];
    double rate;
    int32_t hop;
    int32_t length;
    // Index into gBandFilters; -1 marks a full-rate signal, which passed no filter and is
    // subtracted at full amplitude.
    int32_t band;
};

}  // namespace

// ---------------------------------------------------------------------------
// Design
// ---------------------------------------------------------------------------

void designBandFilter(int32_t taps, double rate, int32_t windowType, double high, double* out, double low,
                      double* scratch) {
    (void)taps;   // always kFilterTaps: the responses are 512 points long
    // Without a low edge the result is a plain lowpass; with high at or above half the rate, a
    // highpass from low upwards. With both edges inside the range it is the bandpass with inverted
    // sign, which the split has to undo.
    const bool lowpass = high < rate / 2.0;
    if (lowpass) {
        designLowpass(out, rate, windowType, high);
    } else {
        // Zeros stand in for the missing upper slope, so that adding the low edge's complement
        // below leaves a pure highpass.
        std::fill(out, out + kFilterTaps + 1, 0.0);
    }
    if (low == 0.0 || scratch == nullptr) {
        return;
    }
    designLowpass(scratch, rate, windowType, low);
    for (int32_t i = 0; i <= kFilterTaps; ++i) {
        // Adds the highpass at low, a unit impulse at the centre minus the lowpass. After a
        // lowpass at high, the sum is a band-reject filter.
        out[i] += (i == kCentreTap ? 1.0 : 0.0) - scratch[i];
    }
    if (lowpass) {
        for (int32_t i = 0; i <= kFilterTaps; ++i) {
            // The complement of the band-reject: impulse - (LP(high) + impulse - LP(low)) =
            // LP(low) - LP(high), the negated bandpass.
            out[i] = (i == kCentreTap ? 1.0 : 0.0) - out[i];
        }
    }
}

// Needs fullRate, designLow and designHigh set beforehand. taps and scratch must hold 257 values
// and padded 512. On failure the response is null and the pass edges are not updated.
bool designBandResponse(BandFilter* filter, double* taps, double* scratch, double* padded) {
    const double rate = filter->fullRate;
    designBandFilter(kFilterTaps, rate, kBlackmanWindow, filter->designHigh, taps, filter->designLow, scratch);
    std::fill(padded, padded + kChunkFft, 0.0);
    std::copy(taps, taps + kFilterTaps + 1, padded);
    // The filter owns its response, so the one from an earlier design is released before the
    // pointer is replaced.
    std::free(filter->response);
    filter->response = static_cast<Complex*>(std::malloc(sizeof(Complex) * kFilterResponseLength));
    if (filter->response == nullptr) {
        return false;
    }
    realFft(filter->response, padded, kChunkFft, nullptr);
    filter->passLow = 0.0f;
    // Provisional value: the search for the low edge falls back on it when no bin reaches the flat
    // passband.
    filter->passHigh = filter->designHigh;
    const int32_t half = kChunkFft / 2;
    if (filter->designLow != 0.0f) {
        int32_t first = -1;
        for (int32_t e = 1; e < half && first < 0; ++e) {
            first = responseMagnitude(*filter, e) >= kPassMagnitude ? e : -1;
        }
        // The edge is placed one bin below the first flat one. At 48000 Hz a bin is 93.75 Hz wide,
        // so a first flat bin of 120 gives 119 * 93.75 = 11156.25 Hz. With no flat bin both edges
        // coincide and the passband is empty.
        filter->passLow = first >= 0 ? static_cast<float>(rate * (first - 1) / kChunkFft) : filter->passHigh;
    }
    int32_t last = -1;
    for (int32_t n = half - 1; n >= 1 && last < 0; --n) {
        last = responseMagnitude(*filter, n) >= kPassMagnitude ? n : -1;
    }
    filter->passHigh = last >= 0 ? static_cast<float>(rate * last / kChunkFft) : filter->passLow;
    return true;
}

// Returns true at once if the table already matches rate, hop and block frames. A rate of 0, as
// without a track, returns false and leaves an existing table as it is.
bool buildBandFilters() {
    const int32_t track = analysisTrack();
    const uint32_t rate = track >= 0 ? gTracks[track].waveFormat.samplesPerSecond : 0;
    const int32_t hop = analysisHop();
    const BandKey key = {rate, hop, gBlockFrames};
    if (gBandCount == kFilterBandCount && key.rate == gBandKey.rate && key.hop == gBandKey.hop &&
        key.blockFrames == gBandKey.blockFrames && gBandFilters[0].response != nullptr) {
        return true;
    }
    if (rate == 0) {
        return false;
    }
    const uint32_t overlap = rate / kBandOverlapDivisor;
    uint32_t a = 1;
    // Doubles the base decimation until the top band's upper edge drops below the limit plus
    // overlap. 48000 Hz keeps 1, since 24000 < 41200; 96000 Hz takes 2, since 48000 >= 42400 but
    // 24000 is not.
    while (rate / 2 / a >= kBandRateLimit + overlap) {
        a *= 2;
    }
    double taps[kFilterTaps + 1];
    double scratch[kFilterTaps + 1];
    double padded[kChunkFft];
    for (int32_t k = 0; k < kFilterBandCount; ++k) {
        BandFilter& filter = gBandFilters[k];
        const uint32_t decimation = a << k;
        filter.decimation = static_cast<int32_t>(decimation);
        filter.fullDecimation = 1;
        filter.designHigh = static_cast<float>(rate / 2 / decimation);
        // rate / 4 / decimation is the next band's upper edge, so each band reaches one overlap
        // below it. At 48000 Hz the bands are 10800-24000, 4800-12000, 1800-6000 and 0-3000 Hz.
        filter.designLow = k < kFilterBandCount - 1
                               ? static_cast<float>(std::max<int64_t>(int64_t(rate / 4 / decimation) - overlap, 0))
                               : 0.0f;
        filter.bandRate = static_cast<float>(rate) / static_cast<float>(decimation);
        filter.fullRate = static_cast<float>(rate);
        filter.bandHop = hop / static_cast<int32_t>(decimation);
        filter.fullHop = hop;
        filter.bandTaps = kFilterTaps / static_cast<int32_t>(decimation);
        filter.fullTaps = kFilterTaps;
        filter.bandBlockLength = gBlockSamples / static_cast<int32_t>(decimation);
        filter.fullBlockLength = gBlockSamples;
        if (!designBandResponse(&filter, taps, scratch, padded)) {
            // Drops the bands already designed and clears the key, so a half-built table is not
            // taken for a finished one and the next call starts anew.
            freeBandFilters();
            return false;
        }
    }
    gBandCount = kFilterBandCount;
    gBandKey = key;
    return true;
}

void freeBandFilters() {
    for (BandFilter& filter : gBandFilters) {
        std::free(filter.response);
        // Resetting the entry also nulls the freed pointer, so a second call or a later redesign
        // does not free it twice.
        filter = {};
    }
    gBandCount = 0;
    gBandKey = {};
}

void filterChunk(const Complex* spectrum, const BandFilter& filter, double* out, Complex* product,
                 FftPlan* inversePlan) {
    // Multiplies bin by bin and only reads the spectrum, so one forward FFT of a chunk serves all
    // bands.
    for (int32_t k = 0; k < kFilterResponseLength; ++k) {
        const Complex a = spectrum[k];
        const Complex b = filter.response[k];
        product[k] = {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    inverseRealFft(out, product, kChunkFft, inversePlan);
}

// ---------------------------------------------------------------------------
// The split of a block
// ---------------------------------------------------------------------------

void splitBlockIntoBands(AnalysisContext* context) {
    // Filters only the stretch the context's frames need, but copies the full-rate signal whole.
    // Without bands or FFT plans it returns before touching any buffer.
    if (gBandCount <= 0) {
        return;
    }
    const int32_t hop = analysisHop();
    const double rate = analysisSampleRate();
    const float lowest = lowestAnalysedFrequency();
    const int32_t bufferFrames = gBlockFrames + 2 * gOverlapFrames;
    // The longest stretch the measurements take at the lowest frequency.
    int32_t margin = 0;
    if (lowest != 0.0f) {
        // At least 25 ms or 30 periods of the lowest frequency, but at most 0.15 s and the frames
        // available beyond the lookahead. At 48000 Hz and 500 Hz, 30 periods are 2880 samples,
        // which lies between 1200 and 7200.
        margin = std::min({(gOverlapFrames - gLookaheadFrames) * hop, static_cast<int32_t>(0.15 * rate + kRoundUp),
                           std::max(static_cast<int32_t>(30.0 * rate / lowest + kRoundUp),
                                    static_cast<int32_t>(0.025 * rate + kRoundUp))});
    }
    // The stretch is centred on the middle of the first frame and cut at the buffer's start; the
    // division rounds down to a whole frame.
    int32_t first = std::max(hop / 2 - margin / 2 + context->firstFrame * hop, 0) / hop;
    // Same centring for the end frame plus lookahead; adding hop - 1 rounds the end of the stretch
    // up to a whole frame.
    int32_t end = (std::max(hop / 2 - margin / 2 + (context->endFrame + gLookaheadFrames) * hop, 0) - 1 + hop + margin) / hop;
    end = std::min(end, bufferFrames);
    const int32_t v = std::max(gBandFilters[gBandCount - 1].decimation, 1);
    // Starting at a multiple of the coarsest decimation makes every chunk offset divisible by each
    // band's decimation, whatever the hop, so all chunks write to the same decimated grid. With a
    // decimation of 8, frame 13 becomes 8.
    first = first / v * v;
    end = std::min((end + v - 1) / v * v, bufferFrames);
    const int32_t from = first * hop;
    const int32_t to = end * hop;
    const int32_t length = context->blockSampleCount;
    SplitPlans& plans = splitPlans();
    if (plans.forward == nullptr || plans.inverse == nullptr) {
        return;
    }

    for (uint32_t view = 0; view < context->passCount; ++view) {
        const float* signal = context->passSamples[view];
        for (int32_t b = 0; b < gBandCount; ++b) {
            // The chunks below add into the band signals, so leftovers of an earlier block must be
            // cleared first.
            std::memset(context->bandSignals[view][b][0], 0,
                        sizeof(float) * static_cast<size_t>(context->bandSignalLength[b]));
        }
        // Band zero then takes the input unfiltered and the chunk loop starts at band 1; filtering
        // it as well would add the signal a second time.
        const bool copyBandZero = gBandFilters[0].passLow == 0.0f || gBandCount == 1;
        if (copyBandZero) {
            std::memcpy(context->bandSignals[view][0][0], signal,
                        sizeof(float) * static_cast<size_t>(std::min(context->bandSignalLength[0], length)));
        }
        // A working copy: components can be subtracted from it while passSamples stays as it was.
        std::memcpy(context->fullRateSignals[view][0], signal, sizeof(float) * static_cast<size_t>(length));

        double* chunk = context->splitChunk;
        for (int32_t o = from; o < to; o += kChunkSamples) {
            for (int32_t i = 0; i < kChunkFft; ++i) {
                // The second half stays zero to make room for the filter's tail. Samples past the
                // block's end count as silence.
                chunk[i] = (i < kChunkSamples && o + i < length) ? signal[o + i] : 0.0;
            }
            realFft(context->splitSpectrum, chunk, kChunkFft, plans.forward);
            for (int32_t b = copyBandZero ? 1 : 0; b < gBandCount; ++b) {
                const BandFilter& filter = gBandFilters[b];
                filterChunk(context->splitSpectrum, filter, chunk, context->splitProduct, plans.inverse);
                // Undoes the inverted bandpass of designBandFilter; lowpass and highpass bands
                // already have the right sign.
                const double sign = (filter.designLow > 0.0f && filter.designHigh < rate / 2.0) ? -1.0 : 1.0;
                const int32_t decimation = filter.decimation;
                const int32_t bandLength = std::min(filter.bandBlockLength, context->bandSignalLength[b]);
                // Moves the output back by the filter's delay of 128 samples, in band samples.
                // With decimation 4, a chunk at 1024 starts at 256 - 32 = 224.
                const int32_t f = o / decimation - filter.bandTaps / 2;
                float* band = context->bandSignals[view][b][0];
                // Overlap-add: each chunk yields 512 / decimation band samples, twice the step to
                // the next chunk, so neighbours overlap by half. A negative start skips the
                // samples that fall before the block.
                for (int32_t k = std::max(0, -f); k < 2 * filter.bandTaps && f + k < bandLength; ++k) {
                    band[f + k] += static_cast<float>(sign * chunk[k * decimation]);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Subtraction of a component
// ---------------------------------------------------------------------------

void subtractComponentFromBands(AnalysisContext* context, const HarmonicLine& line, int32_t frame,
                                int32_t component, bool startAtBandRate, bool fullSignalOnly, bool roundAmplitude,
                                bool averageMix) {
    // Must follow the split that filled the buffers. Subtracts one frame's component from each
    // selected signal; a frame outside the line or an invalid component changes nothing.
    const int32_t index = frame - line.startFrame;
    if (line.frames == nullptr || index < 0 || index >= line.frameCount || component < 0 ||
        component >= kComponentsPerLineFrame) {
        return;
    }
    const LineComponent& c = line.frames[index].components[component];
    // The line's first frame has no predecessor and stands in for it, so only its own frequency
    // picks the bands.
    const LineComponent& before = line.frames[index > 0 ? index - 1 : index].components[component];
    const float frequency = c.frequencyLeft;
    const float higher = std::max(frequency, before.frequencyLeft);
    const float lower = std::min(frequency, before.frequencyLeft);
    const double rate = analysisSampleRate();
    const int32_t hop = analysisHop();
    const int32_t bufferFrames = gBlockFrames + 2 * gOverlapFrames;
    const bool stereo = context->passCount >= 3;

    TouchedSignal touched[kFilterBandCount + 1];
    int32_t touchedCount = 0;
    // Here the input signal itself is changed, and the band and full-rate copies stay as they are.
    if (fullSignalOnly) {
        touched[touchedCount++] = {{context->passSamples[0], context->passSamples[1], context->passSamples[2]}, rate, hop,
             bufferFrames * hop, -1};
    } else {
        if (!startAtBandRate) {
            touched[touchedCount++] = {{context->fullRateSignals[0][0], context->fullRateSignals[1][0],
                                        context->fullRateSignals[2][0]},
                                       rate, hop, bufferFrames * hop, -1};
        }
        for (int32_t b = 0; b < gBandCount; ++b) {
            const BandFilter& filter = gBandFilters[b];
            // Both this frame's and the previous frame's frequency must lie within the design
            // edges. In the overlap two bands qualify: at 48000 Hz, a steady 11000 Hz is taken out
            // of bands 0 and 1.
            if (higher > filter.designHigh || lower < filter.designLow) {
                continue;
            }
            touched[touchedCount++] = {{context->bandSignals[0][b][0], context->bandSignals[1][b][0],
                                        context->bandSignals[2][b][0]},
                                       filter.bandRate, filter.bandHop, bufferFrames * filter.bandHop, b};
        }
    }

    // With three views, left and right (1 and 2) are treated separately and the mix (0) is left to
    // averageMix; otherwise view 0 is treated with the left values.
    const int32_t firstView = stereo ? 1 : 0;
    const int32_t endView = stereo ? 3 : 1;
    for (int32_t s = 0; s < touchedCount; ++s) {
        const TouchedSignal& t = touched[s];
        for (int32_t view = firstView; view < endView; ++view) {
            const float level = view == 2 ? c.levelRight : c.levelLeft;
            const float phase = view == 2 ? c.phaseRight : c.phaseLeft;
            if (level < kAbsentLevel || t.samples[view] == nullptr) {
                continue;
            }
            double amplitude = levelToAmplitude(level);
            if (roundAmplitude) {
                // Rounded before the band weight, so an amplitude of 0.4 becomes 0 and is dropped
                // below, while 0.6 becomes 1.
                amplitude = std::round(amplitude);
            }
            if (t.band >= 0) {
                const BandFilter& filter = gBandFilters[t.band];
                // The filter scaled the component, so it is removed at the response's magnitude,
                // interpolated between two bins. At 48000 Hz, 1000 Hz gives x = 10.67 and n = 11:
                // two thirds of bin 11 and one third of bin 10. The clamp keeps the bins within 1
                // to 255.
                const double x = std::clamp(frequency * static_cast<double>(kFilterResponseLength) / rate, 1.0, 255.0);
                const int32_t n = static_cast<int32_t>(x + kRoundUp);
                double weight;
                if (x >= n) {
                    weight = responseMagnitude(filter, n) * (1.0 - (x - n)) +
                             (n > 254 ? 0.0 : responseMagnitude(filter, n + 1) * (x - n));
                } else {
                    weight = responseMagnitude(filter, n) * (1.0 - (n - x)) +
                             (n < 2 ? 0.0 : responseMagnitude(filter, n - 1) * (n - x));
                }
                amplitude *= weight;
            }
            // Anything below one amplitude unit after weighting is left in the signal. The negated
            // amplitude turns the added sinusoid into a subtraction.
            if (amplitude >= 1.0) {
                addSinusoidSegment(t.samples[view], frame * t.hop, t.length, t.hop, t.rate,
                                   static_cast<float>(-amplitude), frequency, phase);
            }
        }
        // Rebuilds the mix from the changed left and right, over the frame and half a hop on
        // either side, cut at the signal's ends. With hop 512, frame 4 covers samples 1792 to
        // 2815. Without this flag the mix keeps the component.
        if (averageMix && stereo && t.samples[0] != nullptr) {
            const int32_t start = std::max(frame * t.hop - t.hop / 2, 0);
            const int32_t frameEnd = (frame + 1) * t.hop;
            const int32_t stop = std::min(frameEnd + std::min(t.hop / 2, t.length - frameEnd), t.length);
            for (int32_t i = start; i < stop; ++i) {
                t.samples[0][i] = (t.samples[1][i] + t.samples[2][i]) / 2.0f;
            }
        }
    }
}
