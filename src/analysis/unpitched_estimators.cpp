// Sinusoid frames, partial estimates and the unpitched sub-bands.
#include "analysis/unpitched_estimators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Kinds below kFirstBandKind are not bands, and an unknown code also gives nullptr, so callers
// must test the result. The first entry with a matching low byte wins.
const BandTableEntry* bandOf(uint8_t kind) {
    if (kind < kFirstBandKind) {
        return nullptr;
    }
    for (int32_t j = 0; j < gBandTableCount; ++j) {
        if (static_cast<uint8_t>(gBandTable[j].code) == kind) {
            return &gBandTable[j];
        }
    }
    return nullptr;
}

}  // namespace

// Adds one frame of a sinusoid under a triangular weight that reaches a full frame to either side
// of the centre, so neighbouring frames crossfade. With 100 samples per frame and offset 0, sample
// 75 gets weight 0.75 here and 0.25 from the next frame.
void addSinusoidFrame(float* samples, int64_t offset, int64_t length, int32_t samplesPerFrame, float rate,
                      float amplitude, float frequency, float phase) {
    if (samples == nullptr || samplesPerFrame <= 0 || rate <= 0.0f || amplitude == 0.0f) {
        return;
    }
    const double centre = offset + samplesPerFrame / 2.0;
    // The triangle starts before the frame itself, so the range is cut to the buffer at both ends.
    const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(centre - samplesPerFrame)));
    const int64_t to = std::min<int64_t>(length, static_cast<int64_t>(std::floor(centre + samplesPerFrame)) + 1);
    // The carrier turns by a fixed step: a rotating phasor instead of a
    // cosine per sample.
    const double step = kTwoPi * frequency / rate;
    const double c = std::cos(step);
    const double sn = std::sin(step);
    // The phase applies at the frame's offset, not at its centre. Starting the phasor at the
    // clipped first sample keeps the carrier aligned when the beginning is cut off.
    double re = std::cos(phase + step * static_cast<double>(from - offset));
    double im = std::sin(phase + step * static_cast<double>(from - offset));
    for (int64_t n = from; n < to; ++n) {
        const double weight = 1.0 - std::fabs(static_cast<double>(n) - centre) / samplesPerFrame;
        if (weight > 0.0) {
            samples[n] += static_cast<float>(amplitude * weight * re);
        }
        // The new real part is held back because the imaginary part still needs the old one.
        const double next = re * c - im * sn;
        im = re * sn + im * c;
        re = next;
    }
}

// Correlates a Hann-windowed stretch with one frequency. The phase is that of a cosine counted
// from the reference sample, so estimates from different starts can be compared. Both outputs are
// set to 0 first and stay so for unusable input.
void estimatePartialAt(const float* samples, int64_t arrayLength, int64_t start, int64_t length,
                       int64_t reference, float rate, float frequency, bool loudness, float* amplitude,
                       float* phase) {
    *amplitude = 0.0f;
    *phase = 0.0f;
    if (samples == nullptr || length <= 1 || rate <= 0.0f) {
        return;
    }
    const double step = kTwoPi * frequency / rate;
    const double c = std::cos(step);
    const double sn = std::sin(step);
    double cr = std::cos(step * static_cast<double>(start - reference));
    double ci = std::sin(step * static_cast<double>(start - reference));
    // The window falls to zero at both ends and divides by length - 1, which is why a length of 1
    // is refused. At length 2 both weights are zero and the check after the loop returns.
    const double hannStep = kTwoPi / static_cast<double>(length - 1);
    const double hc = std::cos(hannStep);
    const double hs = std::sin(hannStep);
    double hr = 1.0;   // cos of the window's angle
    double hi = 0.0;
    double re = 0.0;
    double im = 0.0;
    double weights = 0.0;
    for (int64_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * hr;
        // Positions outside the array count towards the weights too, so a window hanging over the
        // edge yields a smaller amplitude instead of a rescaled one.
        weights += w;
        const int64_t n = start + i;
        if (n >= 0 && n < arrayLength) {
            re += samples[n] * w * cr;
            im -= samples[n] * w * ci;
        }
        const double nextC = cr * c - ci * sn;
        ci = cr * sn + ci * c;
        cr = nextC;
        const double nextH = hr * hc - hi * hs;
        hi = hr * hs + hi * hc;
        hr = nextH;
    }
    if (weights <= 0.0) {
        return;
    }
    // A real cosine puts only half its amplitude into this correlation, hence the factor 2.
    double a = 2.0 * std::hypot(re, im) / weights;
    if (loudness) {
        // A power law that leaves 32767 fixed and turns a tenfold drop in amplitude into about a
        // quarter: 3276.7 becomes roughly 8192.
        a = 32767.0 * std::pow(a / 32767.0, 0.6020599913);
    }
    *amplitude = static_cast<float>(a);
    *phase = static_cast<float>(std::atan2(im, re));
}

// Gives the same measure as estimatePartialAt for several frequencies at once. The windowed
// samples are computed a single time and reused, leaving one phasor pass per frequency. Both
// output arrays need room for count values.
void estimatePartialsAt(const float* samples, int64_t arrayLength, int64_t start, int64_t length,
                        int64_t reference, float rate, const float* frequencies, int32_t count, bool loudness,
                        float* amplitudes, float* phases) {
    for (int32_t j = 0; j < count; ++j) {
        amplitudes[j] = 0.0f;
        phases[j] = 0.0f;
    }
    if (samples == nullptr || length <= 1 || rate <= 0.0f || count <= 0) {
        return;
    }
    std::vector<double> windowed(static_cast<size_t>(length), 0.0);
    double weights = 0.0;
    for (int64_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(length - 1));
        weights += w;
        const int64_t n = start + i;
        if (n >= 0 && n < arrayLength) {
            // Entries outside the array keep their initial zero and so add nothing to the sums.
            windowed[static_cast<size_t>(i)] = samples[n] * w;
        }
    }
    if (weights <= 0.0) {
        return;
    }
    for (int32_t j = 0; j < count; ++j) {
        const double step = kTwoPi * frequencies[j] / rate;
        const double c = std::cos(step);
        const double sn = std::sin(step);
        double cr = std::cos(step * static_cast<double>(start - reference));
        double ci = std::sin(step * static_cast<double>(start - reference));
        double re = 0.0;
        double im = 0.0;
        for (int64_t i = 0; i < length; ++i) {
            const double x = windowed[static_cast<size_t>(i)];
            re += x * cr;
            im -= x * ci;
            const double next = cr * c - ci * sn;
            ci = cr * sn + ci * c;
            cr = next;
        }
        double a = 2.0 * std::hypot(re, im) / weights;
        if (loudness) {
            a = 32767.0 * std::pow(a / 32767.0, 0.6020599913);
        }
        amplitudes[j] = static_cast<float>(a);
        phases[j] = static_cast<float>(std::atan2(im, re));
    }
}

// Indices start at 1, at the lower edge. A band from 1000 to 2000 with 10 bins gives 1000 for
// index 1 and 1100 for index 2; index 11 reaches the upper edge and returns 0, as does an unknown
// kind.
float unpitchedBandFrequency(uint8_t kind, int32_t index) {
    const BandTableEntry* band = bandOf(kind);
    if (band == nullptr || band->binCount <= 0.0f) {
        return 0.0f;
    }
    const float f = band->lowerEdge + (band->upperEdge - band->lowerEdge) / band->binCount * (index - 1);
    return f >= band->upperEdge ? 0.0f : f;
}

int32_t unpitchedBandCount(uint8_t kind) {
    const BandTableEntry* band = bandOf(kind);
    return band != nullptr ? static_cast<int32_t>(band->binCount) : 0;
}

// Asks for 30 periods, or 8 for a short window, but at least 25 ms and at most 150 or 35 ms. At
// 48000 samples per second, 440 Hz gives 3273 samples long and 1200 short, where 8 periods would
// be only 873; 100 Hz is capped at 7200 and 1680.
int32_t analysisWindowLength(float frequency, float rate, bool shortWindow) {
    if (frequency <= 0.0f) {
        return 0;
    }
    const double periods = shortWindow ? 8.0 : 30.0;
    const int64_t longest = std::lround(rate * (shortWindow ? 0.035 : 0.15));
    const int64_t wanted = std::max<int64_t>(std::lround(rate * 0.025), std::lround(periods * rate / frequency));
    return static_cast<int32_t>(std::min(longest, wanted));
}
