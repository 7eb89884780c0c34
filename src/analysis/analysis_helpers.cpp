// Small numeric operations shared by the analysis stages: the level scale and
// pan, harmonic frequencies, level differences, semitone windows, smoothing
// windows in frames, the harmonic level fit and the band window of a frame.
// Owns the semitone table (built once, before any worker can ask for it).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analysis_pool.h"

namespace {

// x^e for the positive doubles that floats become, from tables: x = 2^k m
// with m near a node m_j = 1 + j/256, so x^e = (2^k)^e m_j^e (m / m_j)^e and
// the last factor is a short binomial series in t = m / m_j - 1, |t| < 2^-9.
// The relative error stays below 2^-47 over the whole range.
class PowerTable {
public:
    // Fills all four tables once, so a later lookup needs only multiplications and no std::pow.
    // The cost is one std::pow for each power of two and each node.
    explicit PowerTable(double exponent) {
        for (int32_t k = kLowestExponent; k <= kHighestExponent; ++k) {
            scale_[k - kLowestExponent] = std::pow(std::ldexp(1.0, k), exponent);
        }
        // The inclusive bound adds a node at 2.0, which is the nearest one for a mantissa just
        // below 2.
        for (int32_t j = 0; j <= kNodes; ++j) {
            const double node = 1.0 + static_cast<double>(j) / kNodes;
            node_[j] = std::pow(node, exponent);
            inverse_[j] = 1.0 / node;
        }
        double c = 1.0;
        for (int32_t n = 1; n <= kSeriesTerms; ++n) {
            // Builds the binomial coefficients e(e-1)...(e-n+1)/n! step by step; an exponent of
            // 0.5 would give 0.5, -0.125, 0.0625 and so on.
            c *= (exponent - (n - 1)) / n;
            series_[n - 1] = c;
        }
    }

    // x must be a positive finite value of float range.
    double operator()(double x) const {
        const MantissaNode split = splitAtMantissaNode(x);
        const double t = split.mantissa * inverse_[split.node] - 1.0;
        // Horner evaluation from the highest term down. The leading 1 of the series is left out
        // here and added in the return line.
        double sum = series_[kSeriesTerms - 1];
        for (int32_t n = kSeriesTerms - 2; n >= 0; --n) {
            sum = sum * t + series_[n];
        }
        return scale_[split.exponent - kLowestExponent] * node_[split.node] * (1.0 + sum * t);
    }

private:
    // The range covers the smallest positive float, 2^-149, and the largest, just under 2^128. An
    // exponent outside it would index past scale_.
    static constexpr int32_t kLowestExponent = -150;
    static constexpr int32_t kHighestExponent = 128;
    static constexpr int32_t kNodes = kMantissaNodes;
    static constexpr int32_t kSeriesTerms = 5;
    double scale_[kHighestExponent - kLowestExponent + 1];
    double node_[kNodes + 1];
    double inverse_[kNodes + 1];
    double series_[kSeriesTerms];
};

// float(32767 pow(value / 32767, e)), as std::pow gives it: the table value is
// taken when the whole interval its error allows rounds to one float, which
// leaves std::pow for about one input in 30,000.
float scaledPower(float value, double exponent, const PowerTable& power) {
    const float ratio = value / kFullScale;
    // Zero, infinite and NaN ratios fall through to std::pow, because the table has no entry for
    // them. A tiny positive value can reach zero here through the division.
    if (std::isfinite(ratio) && ratio > 0.0f) {
        // 2^-40 is 128 times the error bound stated for the table, so the true product lies well
        // inside the interval tested below.
        constexpr double kError = 0x1p-40;
        const double z = kFullScale * power(ratio);
        const float low = static_cast<float>(z * (1.0 - kError));
        if (low == static_cast<float>(z * (1.0 + kError))) {
            return low;
        }
    }
    return static_cast<float>(kFullScale * std::pow(ratio, exponent));
}

}  // namespace

float amplitudeToLevel(float amplitude) {
    // The negated comparison also sends NaN to 0, which a plain test for amplitude <= 0 would let
    // through.
    if (!(amplitude > 0.0f)) {
        return 0.0f;
    }
    // The table is built on the first call that gets this far, and the language makes that
    // initialisation thread-safe. An input equal to kFullScale comes back unchanged, since its
    // ratio is 1.
    static const PowerTable power(kLevelExponent);
    return scaledPower(amplitude, kLevelExponent, power);
}

float levelToAmplitude(float level) {
    if (!(level > 0.0f)) {
        return 0.0f;
    }
    static const PowerTable power(kAmplitudeExponent);
    return scaledPower(level, kAmplitudeExponent, power);
}

namespace {

// Pan range and the rounding the analysis uses everywhere: half away from zero
// with a small bias so that exact halves round outward.
constexpr double kPanSpan = 65534.0;
constexpr double kPanLimit = 32767.0;
constexpr double kRoundAway = 0.5001;

}  // namespace

int16_t panFromLevels(float left, float right) {
    // Two silent sides return centre here, because the division below would be 0 / 0. Fewer than
    // three channel passes also give centre, whatever the levels.
    if (gChannelPassCount < 3 || (left == 0.0f && right == 0.0f)) {
        return 0;
    }
    // Maps the right share of the sum from 0..1 to -32767..32767. Levels 1 and 3 give 0.75 * 65534
    // - 32767 = 16383.5, which rounds to 16384; swapped levels give -16384. The clamp keeps -32768
    // out of the result.
    double v = static_cast<double>(right) / (static_cast<double>(left) + right) * kPanSpan - kPanLimit;
    v += v >= 0.0 ? kRoundAway : -kRoundAway;
    v = std::clamp(std::trunc(v), -kPanLimit, kPanLimit);
    return static_cast<int16_t>(v);
}

uint32_t packPhase(float phase) {
    constexpr double kTurn = 2.0 * std::numbers::pi;
    // std::fmod keeps the sign of its input, so negative phases need one turn added. A phase of
    // -pi/2 becomes 4.712389 and packs to 47124; results run from 0 to 62832.
    double p = std::fmod(static_cast<double>(phase), kTurn);
    if (p < 0.0) {
        p += kTurn;
    }
    return static_cast<uint32_t>(p * 10000.0 + kRoundAway);
}

float harmonicFrequency(int32_t k, uint8_t kind, float b, float f0) {
    if (kind == kLineKindPitched) {
        const float kf = static_cast<float>(k) * f0;
        // k counts from 1, so the stretch term vanishes for the first harmonic and f0 is returned
        // exactly. For k = 3, f0 = 100 and b = 0.001 the result is 300 * (8 * 0.001 + 1) = 302.4.
        return b > 0.0f ? kf * ((static_cast<float>(k * k) - 1.0f) * b + 1.0f) : kf;
    }
    return isBandKind(kind) ? f0 : 0.0f;
}

// Subtracts in the domain reached through kAmplitudeExponent and converts the remainder back, with
// the sign following x - y. Dividing by the smaller value keeps the ratio at 1 or more, so the
// outer pow never sees a negative base. The early returns avoid dividing by zero or a negative
// level.
float levelDifference(float x, float y) {
    if (y >= x) {
        if (x <= 0.0f) {
            return -y;
        }
        return static_cast<float>(
            -x * std::pow(std::pow(static_cast<double>(y) / x, kAmplitudeExponent) - 1.0, kLevelExponent));
    }
    if (y <= 0.0f) {
        return x;
    }
    return static_cast<float>(
        y * std::pow(std::pow(static_cast<double>(x) / y, kAmplitudeExponent) - 1.0, kLevelExponent));
}

namespace {

constexpr int32_t kSemitoneWidthCount = 19;
const double kSemitoneWidths[kSemitoneWidthCount] = {
    0.0078125, 0.0625, 1.0 / 12.0, 0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.45, 0.5, 2.0 / 3.0,
    0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0};

// Holds divisors that turn a frequency into a distance in Hz. One semitone up from 440 is 26.16 Hz
// away, so up is about 16.82; one down is 24.70 Hz away, so down is about 17.82.
struct SemitoneTable {
    double up[kSemitoneWidthCount];
    double down[kSemitoneWidthCount];
};

// Pitch p to Hz as the table is defined: 13.75 x 2^((p - 9) / 12).
double pitchHz(double p) { return 13.75 * std::pow(2.0, (p - 9.0) / 12.0); }

const SemitoneTable& semitoneTable() {
    static const SemitoneTable table = [] {
        SemitoneTable t{};
        for (int32_t i = 0; i < kSemitoneWidthCount; ++i) {
            t.up[i] = 440.0 / (pitchHz(69.0 + kSemitoneWidths[i]) - 440.0);
            t.down[i] = 440.0 / (440.0 - pitchHz(69.0 - kSemitoneWidths[i]));
        }
        return t;
    }();
    return table;
}

// Built with the first use of this file's statics so that no worker builds it.
[[maybe_unused]] const SemitoneTable& gSemitoneTableAtStart = semitoneTable();

}  // namespace

// Writes distances in Hz below and above f, not frequencies, each raised to at least minimum. The
// width is the nearest one in the table: 0.4 uses 0.45, the tie at 5 between 4 and 6 goes to 4,
// and anything above 12 uses 12.
void semitoneTolerance(float f, float* lower, float* upper, float semitones, float minimum) {
    const SemitoneTable& table = semitoneTable();
    int32_t index = kSemitoneWidthCount - 1;
    for (int32_t i = 0; i < kSemitoneWidthCount; ++i) {
        if (kSemitoneWidths[i] >= semitones) {
            index = i;
            if (i > 0 && semitones - kSemitoneWidths[i - 1] <= kSemitoneWidths[i] - semitones) {
                index = i - 1;
            }
            break;
        }
    }
    *lower = std::max(static_cast<float>(f / table.down[index]), minimum);
    *upper = std::max(static_cast<float>(f / table.up[index]), minimum);
}

float harmonicSumWeight(float f0, const AnalysisModeSettings& mode) {
    if (mode.lowRange || mode.mode250 || mode.mode254) {
        return 1.0f;
    }
    if (f0 > 250.0f && f0 < 450.0f) {
        return 0.5f;
    }
    if (f0 >= 450.0f && f0 < 500.0f) {
        return 0.7f;
    }
    return 1.0f;
}

float harmonicDecayRatio(int32_t i, bool threeHarmonicForm, float f0) {
    constexpr float kThird = 0.33333334f;
    // With this ratio r + r^2 is 0.5, so two neighbours on both sides can together support a peak
    // at its full level. A ratio of 0.25 allows only 2 * (0.25 + 0.0625) = 0.625 of it. The value
    // 1/3 plays the same part for the long decay, whose sum approaches 0.5 per side.
    constexpr float kUsual = 0.36602542f;   // (sqrt 3 - 1) / 2
    constexpr float kHigh = 0.18301271f;    // half of it
    if (threeHarmonicForm) {
        return kThird;
    }
    // i is a zero-based index, so case 4 is the fifth harmonic. The range ends differ between
    // cases: for index 7, 200 Hz still gives 0.25 while 250 Hz already gives the usual ratio.
    switch (i) {
    case 4:
        if (f0 > 100.0f && f0 <= 150.0f) return 0.29f;
        if (f0 > 250.0f && f0 <= 300.0f) return 0.25f;
        return kUsual;
    case 5:
        return (f0 > 300.0f && f0 <= 350.0f) ? 0.29f : kUsual;
    case 7:
        if (f0 > 100.0f && f0 <= 200.0f) return 0.25f;
        if (f0 > 200.0f && f0 < 250.0f) return 0.29f;
        return kUsual;
    case 8:
        return (f0 > 70.0f && f0 < 150.0f) ? 0.29f : kUsual;
    case 9:
        return (f0 > 70.0f && f0 <= 100.0f) ? 0.2f : kUsual;
    case 10:
        return f0 < 100.0f ? 0.2f : kUsual;
    default:
        return i <= 11 ? kUsual : kHigh;
    }
}

void bandWindowBounds(int32_t frame, int32_t offset, int32_t* start, int32_t* end) {
    const int32_t track = analysisTrack();
    const double rate = track >= 0 ? gTracks[track].waveFormat.samplesPerSecond : 0.0;
    const int32_t hop = track >= 0 ? gTracks[track].samplesPerFrame : 0;
    // The window is centred on the middle of the hop, so start can be negative for early frames.
    // With rate 44100, bin width 10, hop 1000 and frame - offset = 2 it runs from 295 to 4705.
    // Without a track both bounds are 0.
    const int32_t window = gFrameBinWidth > 0.0f ? static_cast<int32_t>(rate / gFrameBinWidth + kRoundAway) : 0;
    *start = (frame - offset) * hop + hop / 2 - window / 2;
    *end = *start + window;
}

int32_t analysisWindowFrames(uint8_t kind, float frequency, const AnalysisModeSettings& mode) {
    if (kind != kLineKindPitched) {
        return 1;
    }
    double seconds;
    // The order of these tests decides which setting wins: mode254 overrides the single-voice
    // case, which overrides lowRange, and frequency counts only after those two.
    if (mode.mode254) {
        seconds = frequency < 50.0f ? 0.1 : 0.07;
    } else if (!mode.reducedPolyphony && mode.polyphony == 1) {
        seconds = 0.025;
    } else if (mode.lowRange) {
        seconds = 0.1;
    } else if (frequency > 1000.0f) {
        seconds = 0.05;
    } else {
        // Twenty periods of the frequency, held between 60 and 100 ms: 250 Hz gives 80 ms, and 200
        // Hz or less gives 100 ms.
        seconds = frequency > 0.0f ? std::clamp(20.0 / frequency, 0.06, 0.1) : 0.1;
    }
    return framesFor(seconds);
}

void capHarmonicPeaks(const float* in, float* out, int32_t count) {
    if (count <= 0) {
        return;
    }
    out[0] = in[0];
    for (int32_t i = 1; i < count; ++i) {
        float neighbour = in[i - 1];
        if (i + 1 < count) {
            neighbour = std::max(neighbour, in[i + 1]);
        }
        // Even indexes are the odd harmonics, and they may also lean on the next one two places
        // away. Levels 10, 2, 9, 1, 8 therefore pass unchanged, while 2, 10, 3 has its middle
        // value cut to 3.
        if (i % 2 == 0) {
            neighbour = std::max(neighbour, in[i - 2]);
            if (i + 2 < count) {
                neighbour = std::max(neighbour, in[i + 2]);
            }
        }
        out[i] = std::min(in[i], neighbour);
    }
}

// Starts from the capped levels, restores peaks that their neighbours support, then limits the
// result by decaying envelopes. in is still read after out has been written, so the arrays must
// not overlap. Only the first n entries of out are written.
void fitHarmonicLevels(const float* in, float* out, int32_t count, float f0, bool threeNeighbour,
                       const AnalysisModeSettings& mode) {
    if (count <= 0) {
        return;
    }
    float q[kMaxHarmonicsPerGroup * 2];
    float p0[kMaxHarmonicsPerGroup * 2];
    float kept[kMaxHarmonicsPerGroup * 2] = {};
    const int32_t n = std::min(count, kMaxHarmonicsPerGroup * 2);
    capHarmonicPeaks(in, q, n);
    const float d = (mode.lowRange || mode.mode250 || (mode.mode254 && f0 < 50.0f)) ? 1.2f : 1.0f;
    const float z = d * 0.3660254038f;
    const float sumWeight = harmonicSumWeight(f0, mode);

    out[0] = in[0];
    if (n < 2) {
        return;
    }
    // p0 keeps the capped levels from before q[1] is raised, because the final step for out[1]
    // needs them.
    std::copy(q, q + n, p0);
    float sumQ = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sumQ += q[i];
    }
    q[1] = std::max(q[1], std::min(in[1], sumWeight * sumQ));

    constexpr int32_t kNeighbourReach = 24;
    const int32_t limit = std::min(threeNeighbour ? 3 : 23, n - 1);
    for (int32_t i = 2; i <= limit; ++i) {
        const bool last = i == n - 1;
        if (!(in[i] > in[i - 1] && (last || in[i] > in[i + 1]))) {
            continue;
        }
        float sum = 0.0f;
        if (threeNeighbour) {
            const float r = harmonicDecayRatio(i, true, f0) * d;
            for (int32_t j = -1; j <= 1; j += 2) {
                // Finds the highest starting level whose decay stays under every neighbour on this
                // side. With in[i] = 90, r = 1/3 and neighbours 27 and 12 the candidates are 81
                // and 108, so it starts at 81 and adds 27 + 9.
                float floorLevel = in[i];
                float step = 1.0f;
                for (int32_t k = 1; k <= kNeighbourReach; ++k) {
                    const int32_t at = i + j * k;
                    if (at < 0 || at >= n) break;
                    step *= r;
                    floorLevel = std::min(floorLevel, q[at] / step);
                }
                float envelope = floorLevel;
                for (int32_t k = 1; k <= kNeighbourReach; ++k) {
                    const int32_t at = i + j * k;
                    if (at < 0 || at >= n) break;
                    envelope *= r;
                    sum += std::min(q[at], envelope);
                }
            }
        } else {
            const float r = harmonicDecayRatio(i, false, f0) * d;
            for (int32_t j = -1; j <= 1; j += 2) {
                // Here the envelope starts at the peak itself and reaches two neighbours. Each
                // adds its own level or the envelope, whichever is lower, so a strong neighbour
                // cannot give unlimited support.
                float envelope = in[i];
                for (int32_t k = 1; k <= 2; ++k) {
                    const int32_t at = i + j * k;
                    if (at < 0 || at >= n) break;
                    envelope *= r;
                    sum += std::min(q[at], envelope);
                }
            }
        }
        const float b = std::min(in[i], sum);
        const float bound = std::min(in[i], b);
        // A peak is restored only if its supported level still stands above both capped
        // neighbours; otherwise kept stays 0 and q[i] applies.
        if (q[i - 1] < bound && (last || q[i + 1] < bound)) {
            kept[i] = std::max(kept[i], bound);
        }
    }
    if (!threeNeighbour) {
        for (int32_t j = 2; j <= limit; ++j) {
            if (!(kept[j] > 0.0f)) continue;
            float threshold = kept[j];
            for (int32_t m = 2;; ++m) {
                // Index j is harmonic j + 1, so its multiples sit at m * (j + 1) - 1: index 2
                // leads to 5, 8 and so on. z is below 1, so the threshold grows; kept[2] = 10 with
                // z = 0.366 demands about 27.3 at index 5.
                const int32_t at = m * (j + 1) - 1;
                if (at > limit) break;
                threshold /= z;
                if (kept[at] < threshold) {
                    kept[at] = 0.0f;
                }
            }
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        out[i] = std::max(q[i], std::min(kept[i], in[i]));
    }
    // Odd and even indexes have separate floors, which never rise. t and u carry the decaying peak
    // of the odd and even indexes respectively, each used to limit the other parity.
    float oddFloor = std::min(in[0], out[1]);
    float evenFloor = out[0];
    float t = 0.0f;
    float u = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const bool odd = i % 2 == 1;
        if (i > 1) {
            // The limits come from lower indexes only, so this must run before the state below
            // takes in out[i]. A restored peak is never cut below its kept level.
            out[i] = std::min(out[i], std::max(kept[i], odd ? std::max(oddFloor, u) : std::max(evenFloor, t)));
        }
        const float v = out[i];
        if (odd) {
            t = std::max(v, z * t);
            u = z * u;
            // The floor follows a lower level down, but by no more than a factor z * z per step:
            // from 100 with z = 0.366, a level of 5 leaves about 13.4.
            oddFloor = std::max(std::min(oddFloor, v), z * z * oddFloor);
        } else {
            u = std::max(v, z * u);
            t = z * t;
            evenFloor = std::max(std::min(evenFloor, v), z * z * evenFloor);
        }
    }
    float sumMin = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sumMin += std::min(p0[i], out[i]);
    }
    // out[1] is worked out again because the passes above may have lowered the levels that support
    // it. It ends no lower than its capped level p0[1].
    out[1] = std::max(p0[1], std::min(in[1], sumWeight * sumMin));
}
