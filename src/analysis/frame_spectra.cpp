// Windows, FFT wrappers and the frame spectra of the peak pass: the kissfft
// real FFT behind double-precision wrappers, the Blackman-Harris and Kaiser
// windows, and per frame two Hann-windowed spectra (N and 2N samples, the
// longer one only below 220 Hz) whose local maxima fill the frame's BinPeak
// row. Owns gSpectrumWindows; the spectrum cache lives in each context.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <kissfft/kiss_fftr.h>

#include "analysis/analysis_spectra.h"

// Ties a kissfft configuration to the scratch buffers that each transform overwrites, so one plan
// must not serve two threads at the same time. size and inverse decide whether planFor can reuse
// it.
struct FftPlan {
    kiss_fftr_cfg config;
    int32_t size;
    bool inverse;
    kiss_fft_scalar* real;   // size values
    kiss_fft_cpx* bins;      // size / 2 + 1 values
};

// Indexed by resolution: computeFrameSpectra builds and reads entries 1 and 2. The windows are
// shared by all contexts, so they must not be rebuilt or freed while a frame is being computed.
SpectrumWindow gSpectrumWindows[kSpectrumResolutions] = {};

namespace {

// Resolution 2 (the long window) is read only below this frequency.
constexpr double kLongWindowTopHz = 220.0;
// Peak threshold per window sample: 2 x 0.7071067812 x 8, so a sine must reach
// about 22.6 (resolution 1) or 45.3 (resolution 2) on the 16-bit scale.
constexpr double kPeakThresholdPerSample = 2.0 * 0.7071067812 * 8.0;
// Terms of the Bessel series of the Kaiser window.
constexpr int32_t kBesselTerms = 32;

// Odd lengths are refused because kissfft's real transform handles even lengths only. The caller
// owns the result and releases it with freeFftPlan.
FftPlan* makePlan(int32_t n, bool inverse) {
    if (n < 2 || n % 2 != 0) {
        return nullptr;
    }
    // Zeroed memory leaves the pointers null until they are set, so freeFftPlan can take a plan
    // whose later allocations failed.
    auto* plan = static_cast<FftPlan*>(std::calloc(1, sizeof(FftPlan)));
    if (plan == nullptr) {
        return nullptr;
    }
    plan->size = n;
    plan->inverse = inverse;
    plan->config = kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    plan->real = static_cast<kiss_fft_scalar*>(std::malloc(sizeof(kiss_fft_scalar) * static_cast<size_t>(n)));
    plan->bins = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * static_cast<size_t>(n / 2 + 1)));
    if (plan->config == nullptr || plan->real == nullptr || plan->bins == nullptr) {
        freeFftPlan(plan);
        return nullptr;
    }
    return plan;
}

// The plan to use for a call: the caller's when it fits, else a new one
// (*made tells the caller to free it).
FftPlan* planFor(FftPlan* given, int32_t n, bool inverse, bool* made) {
    *made = false;
    if (given != nullptr && given->size == n && given->inverse == inverse) {
        return given;
    }
    *made = true;
    // A given plan that does not fit is left alone and stays with its owner. *made is true even if
    // this returns nullptr, so callers test the plan first.
    return makePlan(n, inverse);
}

// Does nothing when the window already has this length. Otherwise the old values are freed first,
// and a failed allocation leaves the entry at length 0, which computeFrameSpectra refuses.
bool buildSpectrumWindow(SpectrumWindow& window, int32_t length) {
    if (window.values != nullptr && window.length == length) {
        return true;
    }
    std::free(window.values);
    window = {};
    window.values = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(length)));
    if (window.values == nullptr) {
        return false;
    }
    fillHannWindow(window.values, static_cast<uint32_t>(length));
    window.length = length;
    // The transform is twice as long as the window; the second half of the input is zero padding,
    // which halves the bin spacing.
    window.fftLength = 2 * length;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// FFT wrappers
// ---------------------------------------------------------------------------

FftPlan* newRealFftPlan(int32_t n) { return makePlan(n, false); }

FftPlan* newInverseRealFftPlan(int32_t n) { return makePlan(n, true); }

void freeFftPlan(FftPlan* plan) {
    if (plan == nullptr) {
        return;
    }
    kiss_fftr_free(plan->config);
    std::free(plan->real);
    std::free(plan->bins);
    std::free(plan);
}

// Writes all n bins, not just the n / 2 + 1 that kissfft returns. When no plan can be made the
// output is zeroed, so callers see silence rather than an error.
void realFft(Complex* out, const double* in, int32_t n, FftPlan* given) {
    bool made = false;
    FftPlan* plan = planFor(given, n, false, &made);
    if (plan == nullptr) {
        std::memset(out, 0, sizeof(Complex) * static_cast<size_t>(std::max(n, 0)));
        return;
    }
    // kissfft is the float build: the samples are rounded to float here and
    // the bins widened back.
    for (int32_t i = 0; i < n; ++i) {
        plan->real[i] = static_cast<kiss_fft_scalar>(in[i]);
    }
    kiss_fftr(plan->config, plan->real, plan->bins);
    const int32_t half = n / 2;
    for (int32_t k = 0; k <= half; ++k) {
        out[k] = {plan->bins[k].r, plan->bins[k].i};
    }
    for (int32_t k = half + 1; k < n; ++k) {
        // The spectrum of a real signal is conjugate symmetric: with n = 8, bin 5 is the conjugate
        // of bin 3.
        out[k] = {out[n - k].re, -out[n - k].im};
    }
    if (made) {
        freeFftPlan(plan);
    }
}

// Reads only bins 0 to n / 2 and takes the upper half to be their conjugate mirror, so changes
// made to the upper bins alone have no effect.
void inverseRealFft(double* out, const Complex* in, int32_t n, FftPlan* given) {
    bool made = false;
    FftPlan* plan = planFor(given, n, true, &made);
    if (plan == nullptr) {
        std::memset(out, 0, sizeof(double) * static_cast<size_t>(std::max(n, 0)));
        return;
    }
    for (int32_t k = 0; k <= n / 2; ++k) {
        plan->bins[k].r = static_cast<kiss_fft_scalar>(in[k].re);
        plan->bins[k].i = static_cast<kiss_fft_scalar>(in[k].im);
    }
    kiss_fftri(plan->config, plan->bins, plan->real);
    // kissfft does not normalise, so a forward and an inverse transform together multiply by n.
    // Dividing here makes realFft followed by this call return the input, within float rounding.
    const double scale = 1.0 / n;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = plan->real[i] * scale;
    }
    if (made) {
        freeFftPlan(plan);
    }
}

// Works in place: re becomes the magnitude and im the phase. Both are computed from a copy because
// each needs the two original parts.
void toMagnitudePhase(Complex* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const Complex z = values[i];
        values[i] = {complexMagnitude(z), complexPhase(z)};
    }
}

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

void fillBlackmanHarrisWindow(double* out, int32_t n) {
    // A single sample would divide by n - 1 = 0 below.
    if (n == 1) {
        out[0] = 1.0;
        return;
    }
    constexpr double kTurn = 2.0 * std::numbers::pi;
    for (int32_t i = 0; i < n; ++i) {
        const double x = kTurn * i / (n - 1);
        // The coefficients sum to 1 at the middle of an odd window and to 0.00006 at both ends, so
        // the edges are nearly but not exactly zero.
        out[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
    }
}

// Power series for the modified Bessel function of order zero: the sum of ((x/2)^k / k!)^2.
// Updating the term by a factor avoids explicit factorials. For x = 2 the terms are 1, 1, 0.25,
// 0.028 and so on, about 2.28. The term count is fixed, with no convergence test.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;   // (x/2)^k / k!
    for (int32_t k = 1; k <= kBesselTerms; ++k) {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

// Computes one half and mirrors it, so the window is exactly symmetric. Dividing by the value at
// beta scales the centre of the curve to 1.
void fillKaiserWindow(double* out, int32_t n, double beta) {
    if (n <= 0) {
        return;
    }
    const double norm = besselI0(beta);
    // An odd window has a sample exactly at the centre, written twice when i is 0. For n = 5 the
    // distances r are 0, 0.4 and 0.8.
    if (n % 2 == 1) {
        const int32_t middle = n / 2;
        for (int32_t i = 0; i <= middle; ++i) {
            const double r = 2.0 * i / n;
            const double v = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
            out[middle + i] = v;
            out[middle - i] = v;
        }
        return;
    }
    const int32_t upper = n / 2;
    for (int32_t i = 0; i < upper; ++i) {
        // An even window has no centre sample, so distances are taken at half steps: n = 4 gives
        // 0.25 and 0.75, and the peak stays below 1 for a positive beta.
        const double r = (2.0 * i + 1.0) / n;
        const double v = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        out[upper + i] = v;
        out[upper - 1 - i] = v;
    }
}

// ---------------------------------------------------------------------------
// Spectrum cache and windows
// ---------------------------------------------------------------------------

void setSpectrumCacheGeometry() {
    const int32_t hop = analysisHop();
    // Consecutive frames share a spectrum while the step of max(hop, N/4) samples spans several
    // hops. A hop of 256 with N = 4096 gives 1024 / 256 = 4 frames per spectrum.
    gFramesPerSpectrum = std::max(hop, gFftSize / 4) / hop;
    gBlockHops = gFramesPerSpectrum > 0 ? (gBlockFrames + gOverlapFrames) / gFramesPerSpectrum : 0;
}

// Entries are keyed by position within the block, not by content, so old spectra would be taken
// for those of new samples unless reset. Only the states change; the value arrays stay allocated
// and are overwritten later.
void resetSpectrumCache(AnalysisContext* context) {
    const int32_t hops = std::max(gBlockHops, 1);
    for (uint32_t view = 0; view < context->passCount; ++view) {
        for (int32_t r = 0; r < kSpectrumResolutions; ++r) {
            if (context->spectrumCache[view][r] == nullptr) {
                continue;
            }
            for (int32_t h = 0; h < hops; ++h) {
                context->spectrumCache[view][r][h].state = kSpectrumEmpty;
            }
        }
    }
}

// Clearing each entry also sets its length to 0, so computeFrameSpectra fails until a call with a
// null context builds the windows again.
void freeSpectrumWindows() {
    for (SpectrumWindow& window : gSpectrumWindows) {
        std::free(window.values);
        window = {};
    }
}

// ---------------------------------------------------------------------------
// Frame spectra
// ---------------------------------------------------------------------------

float frameSpectrumMagnitude(const AnalysisContext* context, int32_t view, int32_t samplePosition, int32_t bin) {
    const int32_t n = gFftSize;
    const int32_t hop = analysisHop();
    if (bin < 1 || bin >= n || view < 0 || view >= static_cast<int32_t>(context->passCount) || hop <= 0) {
        return 0.0f;
    }
    // Scaled as computeFrameSpectra scales resolution 1 (2N / N).
    constexpr float kScale = 2.0f;
    // The clamping and the entry formula must match those in computeFrameSpectra, or this reads
    // another frame's spectrum.
    const int32_t f = std::min(std::max(samplePosition / hop - gOverlapFrames, 0), gBlockFrames + gOverlapFrames - 1);
    const int32_t entry = f / std::max(gFramesPerSpectrum, 1) + 1;
    const SpectrumCacheEntry* cache =
        entry < gBlockHops && context->spectrumCache[view][1] != nullptr ? &context->spectrumCache[view][1][entry]
                                                                         : nullptr;
    // A valid entry holds the frame's spectrum; otherwise it was computed into
    // the view's FFT output and not cached.
    if (cache != nullptr && cache->state == kSpectrumValid) {
        return kScale * cache->values[bin].re;
    }
    // The output buffer holds just the last spectrum computed for this view, so this path needs
    // computeFrameSpectra to have run last for the same frame.
    return kScale * static_cast<float>(context->fftOutput[view][1][bin].re);
}

// With a null context this only builds the two shared windows, which must happen before any frame
// is computed. plans is the caller's array of two slots, one per resolution; plans made here stay
// there for later frames and are the caller's to free.
bool computeFrameSpectra(AnalysisContext* context, int32_t view, int32_t samplePosition, FftPlan** plans) {
    const int32_t n = gFftSize;
    if (context == nullptr) {
        return n >= 2 && buildSpectrumWindow(gSpectrumWindows[1], n) && buildSpectrumWindow(gSpectrumWindows[2], 2 * n);
    }
    const int32_t hop = analysisHop();
    const double rate = analysisSampleRate();
    const float top = highestAnalysedFrequency();
    if (n < 2 || view < 0 || view >= static_cast<int32_t>(context->passCount) || rate <= 0.0) {
        return false;
    }
    const int32_t j = samplePosition / hop;
    const int32_t f = std::min(std::max(j - gOverlapFrames, 0), gBlockFrames + gOverlapFrames - 1);
    const int32_t position = hop * (gOverlapFrames + f);
    const int32_t row = j - context->firstFrame;
    // Rows are relative to the context's first frame. Frames outside the candidate table are
    // refused before anything is written.
    if (row < 0 || row >= context->candidateFrames) {
        return false;
    }
    BinPeak* grid = context->spectralRows[view] + static_cast<ptrdiff_t>(row) * n;
    // Slots start at amplitude 0, so the first peak that passes the threshold takes its slot and
    // untouched slots read as no peak.
    std::memset(grid, 0, sizeof(BinPeak) * static_cast<size_t>(n));
    const float* signal = context->passSamples[view];
    const int32_t signalLength = context->blockSampleCount;
    // The window start below rounds the position down to a multiple of this step. With N = 4096
    // and a hop of 256, positions 1024 to 2047 all use the same window.
    const int32_t step = std::max(hop, n / 4);

    for (int32_t r = 1; r <= 2; ++r) {
        const int32_t length = r == 1 ? n : 2 * n;
        const int32_t fftLength = 2 * length;
        const double binWidth = rate / fftLength;
        // Gives 2 for the short window and 1 for the long one. A sine of amplitude A peaks near A
        // * length / 4 under a Hann window, so both resolutions come out at A * N / 2 and can
        // compete for one slot.
        const double scale = 2.0 * n / length;
        const SpectrumWindow& window = gSpectrumWindows[r];
        if (window.values == nullptr || window.length != length) {
            return false;
        }
        // The window is centred half a hop after the middle of the step of
        // max(hop, N/4) samples that holds the frame, for both resolutions.
        const int32_t start = position / step * step + (step - step / 2) + hop / 2 - length / 2;

        const int32_t entry = f / std::max(gFramesPerSpectrum, 1) + 1;
        SpectrumCacheEntry* cache = nullptr;
        // Frames past the last cache entry, or views without a cache, are still computed, but into
        // the FFT output only.
        if (entry < gBlockHops && context->spectrumCache[view][r] != nullptr) {
            cache = &context->spectrumCache[view][r][entry];
        }
        // Magnitudes are used as floats whether they come from the cache or
        // from the FFT, so a cached frame gives the same peaks.
        ComplexFloat* values = cache != nullptr ? cache->values : nullptr;
        Complex* bins = context->fftOutput[view][r];
        if (cache == nullptr || cache->state != kSpectrumValid) {
            if (cache != nullptr) {
                cache->state = kSpectrumComputing;
            }
            double* input = context->windowInput[view][r];
            for (int32_t i = 0; i < length; ++i) {
                const int32_t at = start + i;
                // Window positions before or after the block's samples count as silence, so frames
                // near the edges need no special case.
                input[i] = (at >= 0 && at < signalLength) ? signal[at] * window.values[i] : 0.0;
            }
            std::memset(input + length, 0, sizeof(double) * static_cast<size_t>(fftLength - length));
            // A reference into the caller's array, so a plan built for this frame is reused by the
            // next one. A plan of another size is freed first.
            FftPlan*& plan = plans[r - 1];
            if (plan == nullptr || plan->size != fftLength) {
                freeFftPlan(plan);
                plan = newRealFftPlan(fftLength);
            }
            realFft(bins, input, fftLength, plan);
            // Only the magnitudes are read: the phases of the frame spectra
            // (atan2 of every bin) are left at 0.
            for (int32_t b = 0; b < length; ++b) {
                bins[b] = {complexMagnitude(bins[b]), 0.0};
            }
            if (cache != nullptr) {
                for (int32_t b = 0; b < length; ++b) {
                    cache->values[b] = {static_cast<float>(bins[b].re), static_cast<float>(bins[b].im)};
                }
                // The entry becomes valid only if its state is still the one set before the
                // transform. Any other state leaves it empty, and the next call computes it again.
                cache->state = cache->state == kSpectrumComputing ? kSpectrumValid : kSpectrumEmpty;
            } else {
                for (int32_t b = 0; b < length; ++b) {
                    bins[b].re = static_cast<float>(bins[b].re);
                }
            }
        }
        const auto magnitude = [&](int32_t b) -> float {
            return values != nullptr ? values[b].re : static_cast<float>(bins[b].re);
        };

        const float threshold = static_cast<float>(length * kPeakThresholdPerSample);
        // Bin 0, the constant offset, is never a peak. Frequency rises with b, so the first bin
        // past a limit ends the loop.
        for (int32_t b = 1; b < length; ++b) {
            const double hz = b * binWidth;
            if (hz > top) {
                break;
            }
            if (r == 2 && !(hz < kLongWindowTopHz)) {
                break;
            }
            const float centre = static_cast<float>(scale * magnitude(b));
            // Bin 1 is not compared with bin 0, so an offset in the signal cannot hide a low peak.
            const float left = b == 1 ? 0.0f : static_cast<float>(scale * magnitude(b - 1));
            const float right = b + 1 == length ? 0.0f : static_cast<float>(scale * magnitude(b + 1));
            // Two equal neighbouring bins both pass. Written as a negation so that a NaN magnitude
            // is skipped.
            if (!(centre >= threshold && centre >= left && centre >= right)) {
                continue;
            }
            // Maps both resolutions to slots of equal frequency. Short bin b goes to slot b - 1;
            // long bins are half as wide, so bins 1 and 2 share slot 0, and long bin 2 has the
            // frequency of short bin 1.
            BinPeak& slot = grid[static_cast<int64_t>(b - 1) * n / length];
            // The stronger peak keeps the slot, whichever resolution it came from; on a tie the
            // earlier one stays.
            if (!(centre > slot.amplitude)) {
                continue;
            }
            slot.amplitude = centre;
            float weighted = 0.0f;
            float sum = 0.0f;
            // Refines the frequency as the magnitude-weighted mean of the peak and its neighbours,
            // leaving out bin 0 and bins past the end. Bins at 100, 110 and 120 Hz with magnitudes
            // 1, 4 and 3 give 900 / 8 = 112.5 Hz.
            for (int32_t m = std::max(b - 1, 1); m <= std::min(b + 1, length - 1); ++m) {
                const float a = magnitude(m);
                weighted += static_cast<float>(m * binWidth) * a;
                sum += a;
            }
            slot.frequency = sum != 0.0f ? weighted / sum : 0.0f;
        }
    }
    return true;
}
