// The spectral peaks of a block: per frame the strongest spectrum bins are
// measured as sinusoids in the time signal (frequency, amplitude), peaks that
// are only the side lobes of stronger ones are left out, one-frame gaps of
// partials are bridged, low peaks are optionally refined along their
// tracks, near peaks are merged and steady mains hum is removed. Writes the
// context's frame peaks; hands the look-ahead frames to the next block
// through the block cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// 2 x 0.7071067812: the scaled bin amplitude of a sine is its amplitude
// times this times the bin count.
constexpr float kBinAmplitudeScale = 2.0f * 0.7071067812f;
// Peaks kept per frame, and in the presets that cap them.
constexpr int32_t kMostPeaks = 272;
constexpr int32_t kMostPeaksCapped = 96;
constexpr int32_t kShrinkAbovePeaks = 95;
// The frequency search of a bin: +-7 Hz, up to 7 Hz further per search step,
// steps for every 18 Hz up to 49 Hz.
constexpr float kSearchHalfSpanHz = 7.0f;
constexpr float kStepHzDivisor = 18.0f;
constexpr float kMostStepHz = 49.0f;
constexpr float kSearchPrecisionDivisor = 17732.766f;
// Leakage of the Hann-shaped measurement window, in resolution widths (rate /
// window length): its first side lobe peaks 31.5 dB down about 2.5 widths out
// and the lobes fall with the cube of the distance (18 dB per octave); nearer
// in, the first lobe's level stands for the bound. The margin (3 dB) covers
// neighbouring lobes adding up and the shorter windows at a block's start.
// Beyond 12 widths the lobes lie more than 70 dB down and the test stops.
constexpr double kSideLobeFirstWidths = 2.5;
constexpr double kSideLobeFirstAmplitude = 0.0266;   // -31.5 dB
constexpr double kSideLobeFalloffPower = 3.0;
constexpr double kSideLobeMargin = 1.4125;          // +3 dB
constexpr double kSideLobeReachWidths = 12.0;
// Stereo: a partial whose other channel is more than 40 dB down, and under
// the floor of a resolution-1 peak (per FFT point), at its bin is heard on
// one side only (panned hard).
constexpr float kOneSidedShare = 0.01f;
constexpr float kBinPeakFloor = 2.0f * 0.7071067812f * 8.0f;
// Low range: the band level that starts to count against a peak.
constexpr float kBandLevelFloor = 500.0f;
constexpr float kBandLevelShare = 0.5f;
// Gap bridging tolerance (Hz; 10 Hz in mode 254) lives in harmonicMatchWeight.
// Low-frequency refinement: peaks below 2 kHz, 1.5 bins or f / 44 per frame.
constexpr float kRefineTopHz = 2000.0f;
constexpr float kTrackBins = 1.5f;
constexpr float kTrackDivisor = 44.0f;
// Tidy-up: peaks closer than 7 Hz are one.
constexpr float kSamePeakHz = 7.0f;
// Mains hum: within 5 Hz of 50 or 60 Hz; quieter than half the level of
// amplitude 128; spread over the middle 30 % of the block; reduced by its
// median level times sqrt 2.
constexpr float kHumFrequencies[] = {50.0f, 60.0f};
constexpr float kHumReachHz = 5.0f;
constexpr float kHumAmplitude = 128.0f;
constexpr double kHumCentreLow = 0.35;
constexpr double kHumCentreHigh = 0.65;
constexpr float kHumFactor = 1.414214f;

int32_t searchSteps(float frequency) {
    return std::max(1, static_cast<int32_t>(std::min(frequency / kStepHzDivisor, kMostStepHz) / 7.0f + 0.5f));
}

// The measurement window (samples) of a bin at frequency f: the long window
// of the lowest frequency its search may reach.
int32_t peakWindowLength(float f) {
    const float low = std::max(lowestAnalysedFrequency(), f - kSearchHalfSpanHz * static_cast<float>(searchSteps(f)));
    return measureWindowLength(low, false);
}

float levelMinus(float a, float b) {
    const float rest = levelToAmplitude(a) - levelToAmplitude(b);
    return rest > 0.0f ? amplitudeToLevel(rest) : 0.0f;
}

bool nearHum(float frequency) {
    for (const float hum : kHumFrequencies) {
        if (std::fabs(frequency - hum) <= kHumReachHz) {
            return true;
        }
    }
    return false;
}

// The peaks of a frame: a row of the context, or the predecessor's last frame
// (read only) just before the block.
struct FramePeaks {
    SpectralPeak* peaks;         // nullptr for the read-only frame
    const SpectralPeak* read;
    uint16_t* count;
    int32_t readCount;
};

class PeakPass {
public:
    explicit PeakPass(AnalysisContext* context) : c(context), mode(context->mode) {}

    int32_t run();

private:
    AnalysisContext* c;
    const AnalysisModeSettings& mode;
    const SpectralPeak* previousPeaks = nullptr;   // the frame before firstFrame
    uint16_t previousCount = 0;

    BinPeak* grid(int32_t view, int32_t frame) {
        return c->spectralRows[view] + static_cast<ptrdiff_t>(frame - c->firstFrame) * gFftSize;
    }
    bool hasRow(int32_t frame) const { return frame >= c->firstFrame && frame - c->firstFrame < c->candidateFrames; }
    FramePeaks peaksOf(int32_t frame) {
        if (hasRow(frame)) {
            const int32_t row = frame - c->firstFrame;
            SpectralPeak* p = c->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
            return {p, p, &c->framePeakCounts[row], c->framePeakCounts[row]};
        }
        if (frame == c->firstFrame - 1 && previousPeaks != nullptr) {
            return {nullptr, previousPeaks, nullptr, previousCount};
        }
        return {nullptr, nullptr, nullptr, 0};
    }

    void quickBandGrid();
    void rebin(int32_t view, int32_t frame);
    void mergeViews(int32_t frame);
    void pickFrame(int32_t frame);
    void bridgeGaps(int32_t from, int32_t last);
    void bridgeFrame(int32_t t, int32_t g);
    void tidy(int32_t from, int32_t last);
};

void PeakPass::quickBandGrid() {
    UnpitchedSegment* previous = nullptr;
    uint16_t previousSegments = 0;
    const int32_t covered = loadQuickBandGrid(c, &previous, &previousSegments);
    UnpitchedSegment* segments = nullptr;
    uint16_t segmentCount = 0;
    const int32_t built = buildBandGrid(c, covered, true, previous, previousSegments, &segments, &segmentCount);
    storeQuickBandGrid(c, built, segments, segmentCount);
}

void PeakPass::rebin(int32_t view, int32_t frame) {
    BinPeak* bins = grid(view, frame);
    const float width = gFftBinWidth;
    for (int32_t b = 0; b < gFftBinsToTop; ++b) {
        BinPeak& from = bins[b];
        if (from.frequency == 0.0f) {
            continue;
        }
        const int32_t target = static_cast<int32_t>(from.frequency / width - 1.0f + 0.5001f);
        if (target == b || target < 0 || target >= gFftBinsToTop) {
            continue;
        }
        BinPeak& to = bins[target];
        if (to.frequency == 0.0f || to.amplitude < from.amplitude) {
            to = from;
            from = {};
        }
    }
}

void PeakPass::mergeViews(int32_t frame) {
    const int32_t position = frame * analysisHop();
    BinPeak* mix = grid(0, frame);
    const BinPeak* left = grid(1, frame);
    const BinPeak* right = grid(2, frame);
    std::memset(mix, 0, sizeof(BinPeak) * static_cast<size_t>(gFftSize));
    for (int32_t b = 0; b < gFftBinsToTop; ++b) {
        const float e = (left[b].frequency != 0.0f && left[b].amplitude > 0.0f) ? left[b].amplitude : 0.0f;
        const float f = (right[b].frequency != 0.0f && right[b].amplitude > 0.0f) ? right[b].amplitude : 0.0f;
        if (e == 0.0f && f == 0.0f) {
            continue;
        }
        BinPeak& out = mix[b];
        if (e == 0.0f || f == 0.0f || std::fabs(left[b].frequency - right[b].frequency) > 1.0f) {
            const BinPeak& louder = f >= e ? right[b] : left[b];
            out.frequency = louder.frequency;
            out.amplitude = louder.amplitude;
            // A local maximum of one channel only is most often a partial of
            // both whose maximum lies in a neighbouring bin of the other (or
            // under its threshold): it is centred. Only a partial the other
            // channel does not hold at all (more than 40 dB down and under
            // the peak floor at its bin) sits on its own side.
            const int32_t bin = static_cast<int32_t>(louder.frequency / gFftBinWidth + 0.5f);
            const float own = frameSpectrumMagnitude(c, f >= e ? 2 : 1, position, bin);
            const float other = frameSpectrumMagnitude(c, f >= e ? 1 : 2, position, bin);
            const float floor = std::min(kOneSidedShare * own, kBinPeakFloor * static_cast<float>(gFftSize));
            out.pan = other < floor ? (f >= e ? kOneSidedPan : -kOneSidedPan) : 0;
            continue;
        }
        out.frequency = (f * right[b].frequency + e * left[b].frequency) / (e + f);
        out.amplitude = (e * e + f * f) / (e + f);
        out.pan = panFromLevels(e, f);
    }
}

void PeakPass::pickFrame(int32_t frame) {
    BinPeak* bins = grid(0, frame);
    const int32_t binCount = gFftSize;
    const int32_t top = gFftBinsToTop;
    // Partials of the previous frame get a bin of their own so that they are
    // measured again even when this frame's spectrum missed them.
    const FramePeaks before = peaksOf(frame - 1);
    for (int32_t i = 0; i < before.readCount; ++i) {
        const SpectralPeak& p = before.read[i];
        const int32_t t = static_cast<int32_t>(p.frequency / gFftBinWidth + 0.5001f);
        for (const int32_t b : {t - 1, t - 2, t}) {
            if (b >= 0 && b < top && bins[b].frequency == 0.0f) {
                bins[b].frequency = p.frequency;
                bins[b].amplitude = p.level * 2.0f * static_cast<float>(binCount) * 0.7071067812f;
                bins[b].pan = p.pan;
                break;
            }
        }
    }
    uint32_t* order = c->peakWork;
    for (int32_t b = 0; b < top; ++b) {
        if (bins[b].frequency == 0.0f) {
            bins[b].amplitude = 0.0f;
        }
        bins[b].sortKey = bins[b].amplitude;
        order[b] = static_cast<uint32_t>(b);
    }
    std::stable_sort(order, order + top, [&](uint32_t a, uint32_t b) { return bins[a].sortKey > bins[b].sortKey; });

    const int32_t row = frame - c->firstFrame;
    SpectralPeak* peaks = c->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
    uint16_t& count = c->framePeakCounts[row];
    uint16_t& sideLobes = c->frameSideLobeCounts[row];
    count = 0;
    sideLobes = 0;
    int32_t limit = (mode.presetActive || mode.reducedPolyphony || mode.mode251) ? kMostPeaksCapped : kMostPeaks;
    int32_t cursor = -1;
    while (count < limit) {
        SpectralPeak peak;
        if (!measureNextPeak(c, frame, &peak, &cursor)) {
            break;
        }
        bool rejected = peak.frequency == 0.0f;
        if (!rejected && explainedBySideLobe(peak, peaks, count, c->passCount)) {
            rejected = true;
            ++sideLobes;
        }
        if (!rejected && mode.lowRange) {
            const float band = bandLevelAt(c, frame, peak.frequency, 0, 255, 64);
            if (band > kBandLevelFloor) {
                if (band * kBandLevelShare > peak.level) {
                    rejected = true;
                } else {
                    peak.level = levelMinus(peak.level, band * kBandLevelShare);
                }
            }
        }
        if (rejected) {
            if (count > kShrinkAbovePeaks) {
                --limit;
            }
            continue;
        }
        peaks[count++] = peak;
    }
}

void PeakPass::bridgeFrame(int32_t t, int32_t g) {
    const FramePeaks source = peaksOf(t);
    const FramePeaks far = peaksOf(t - 2 * g);
    FramePeaks middle = peaksOf(t - g);
    if (source.read == nullptr || far.read == nullptr || middle.peaks == nullptr) {
        return;
    }
    const bool stereo = c->passCount >= 3;
    // The source frame may be the middle frame of another step later; only
    // the peaks it had when this step began are bridged.
    const int32_t sourceCount = source.readCount;
    for (int32_t i = 0; i < sourceCount; ++i) {
        const SpectralPeak v = source.read[i];
        if ((v.flags & kPeakFlagNoBridging) != 0 || v.frequency == 0.0f) {
            continue;
        }
        int32_t best = -1;
        float bestScore = 0.0f;
        for (int32_t j = 0; j < far.readCount; ++j) {
            const SpectralPeak& p = far.read[j];
            if ((p.flags & kPeakFlagNoBridging) != 0 || (stereo && !pansCompatible(v.pan, p.pan))) {
                continue;
            }
            const float score = harmonicMatchWeight(v.frequency, v.pitch, p.frequency, p.pitch, mode) * p.level;
            if (score > bestScore) {
                bestScore = score;
                best = j;
            }
        }
        if (best < 0) {
            continue;
        }
        const SpectralPeak p = far.read[best];
        const int32_t middleCount = *middle.count;
        int32_t found = -1;
        float foundScore = 0.0f;
        for (int32_t j = 0; j < middleCount; ++j) {
            const SpectralPeak& s = middle.peaks[j];
            if ((s.flags & kPeakFlagNoBridging) != 0 || (stereo && !pansCompatible(v.pan, s.pan))) {
                continue;
            }
            const float toV = harmonicMatchWeight(v.frequency, v.pitch, s.frequency, s.pitch, mode);
            if (!(toV > 0.0f)) {
                continue;
            }
            const float toP = harmonicMatchWeight(p.frequency, p.pitch, s.frequency, s.pitch, mode);
            const float score = std::min(toV, toP) * s.level;
            if (score > foundScore) {
                foundScore = score;
                found = j;
            }
        }
        if (found >= 0) {
            middle.peaks[found].level = std::max(middle.peaks[found].level, v.level);
            continue;
        }
        SpectralPeak copy = v;
        copy.pitch = (v.pitch * v.level + p.pitch * p.level) / (v.level + p.level);
        copy.frequency = frequencyOfPitch(copy.pitch);
        copy.reference = 0.0f;
        copy.flags = 0;
        copy.level = v.level;
        if (middleCount < kMaxSpectralPeaksPerFrame) {
            middle.peaks[middleCount] = copy;
            *middle.count = static_cast<uint16_t>(middleCount + 1);
            continue;
        }
        int32_t weakest = -1;
        for (int32_t j = 0; j < middleCount; ++j) {
            const SpectralPeak& s = middle.peaks[j];
            if ((s.flags & kPeakFlagNoBridging) == 0 && (weakest < 0 || s.level < middle.peaks[weakest].level)) {
                weakest = j;
            }
        }
        if (weakest >= 0 && v.level > middle.peaks[weakest].level) {
            middle.peaks[weakest] = copy;
        }
    }
}

void PeakPass::bridgeGaps(int32_t from, int32_t last) {
    for (int32_t t = last - 2; t >= from - 1; --t) {
        bridgeFrame(t, -1);
    }
    for (int32_t t = from + 1; t <= last; ++t) {
        bridgeFrame(t, 1);
    }
}

void PeakPass::tidy(int32_t from, int32_t last) {
    const int32_t n = last - from + 1;
    if (n <= 0) {
        return;
    }
    for (int32_t frame = from; frame <= last; ++frame) {
        FramePeaks f = peaksOf(frame);
        SpectralPeak* peaks = f.peaks;
        int32_t count = *f.count;
        std::stable_sort(peaks, peaks + count,
                         [](const SpectralPeak& a, const SpectralPeak& b) { return a.level > b.level; });
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            bool near = false;
            for (int32_t j = 0; j < kept && !near; ++j) {
                near = std::fabs(peaks[j].frequency - peaks[i].frequency) < kSamePeakHz;
            }
            if (!near) {
                if (kept != i) {
                    peaks[kept] = peaks[i];
                }
                ++kept;
            }
        }
        *f.count = static_cast<uint16_t>(kept);
    }

    const float humLimit = 0.5f * amplitudeToLevel(kHumAmplitude);
    std::vector<float> hum(static_cast<size_t>(n), 0.0f);
    double weighted = 0.0;
    double weights = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const FramePeaks f = peaksOf(from + i);
        for (int32_t j = 0; j < f.readCount; ++j) {
            const SpectralPeak& p = f.read[j];
            if (nearHum(p.frequency) && p.level < humLimit) {
                hum[static_cast<size_t>(i)] = std::max(hum[static_cast<size_t>(i)], p.level);
            }
        }
        weighted += static_cast<double>(i) * hum[static_cast<size_t>(i)];
        weights += hum[static_cast<size_t>(i)];
    }
    float reduction = 0.0f;
    const double centre = weights > 0.0 ? weighted / weights : 0.0;
    if (centre > kHumCentreLow * n && centre < kHumCentreHigh * n) {
        std::sort(hum.begin(), hum.end(), std::greater<float>());
        reduction = hum[static_cast<size_t>(n / 2)] * kHumFactor;
    }
    for (int32_t frame = from; frame <= last; ++frame) {
        FramePeaks f = peaksOf(frame);
        int32_t kept = 0;
        for (int32_t j = 0; j < *f.count; ++j) {
            SpectralPeak p = f.peaks[j];
            if (nearHum(p.frequency) && p.frequency != 0.0f && p.level != 0.0f) {
                p.level = levelMinus(p.level, reduction);
                if (p.level < kAbsentLevel) {
                    continue;
                }
            }
            f.peaks[kept++] = p;
        }
        *f.count = static_cast<uint16_t>(kept);
    }
}

int32_t PeakPass::run() {
    const int32_t first = c->firstFrame;
    const int32_t last = std::min(c->endFrame + gLookaheadFrames, c->firstFrame + c->candidateFrames) - 1;
    const int32_t hop = analysisHop();
    const bool stereo = c->passCount >= 3;

    quickBandGrid();
    const int32_t covered = loadBlockPeaks(c, &previousPeaks, &previousCount);

    FftPlan* plans[2] = {nullptr, nullptr};
    const int32_t spectraFrom = std::max(first, covered - 1);
    for (int32_t frame = spectraFrom; frame <= last; ++frame) {
        for (int32_t view = stereo ? 1 : 0; view < (stereo ? 3 : 1); ++view) {
            computeFrameSpectra(c, view, frame * hop, plans);
            rebin(view, frame);
        }
        if (stereo) {
            mergeViews(frame);
        }
    }
    freeFftPlan(plans[0]);
    freeFftPlan(plans[1]);

    int32_t pickFrom = spectraFrom;
    if (gRecording) {
        const int32_t track = analysisTrack();
        double period = 0.0;
        int32_t sliceEnd = 0;
        if (track >= 0) {
            // The merge of an earlier block moves the slice end under the data lock.
            lockTrackData();
            period = gTracks[track].framePeriod;
            sliceEnd = gTracks[track].sliceEndFrame;
            unlockTrackData();
        }
        if (period > 0.0) {
            const int32_t playing =
                static_cast<int32_t>(callPlaybackStartTime(true) / period) - sliceEnd - gOverlapFrames;
            pickFrom = std::max(pickFrom, playing);
        }
    }
    for (int32_t frame = pickFrom; frame <= last; ++frame) {
        pickFrame(frame);
    }
    bridgeGaps(pickFrom, last);
    storeBlockPeaks(c, c->endFrame - 1, c->endFrame + gLookaheadFrames);

    if (mode.lowRange || mode.mode250) {
        for (int32_t frame = first; frame <= last; ++frame) {
            FramePeaks f = peaksOf(frame);
            for (int32_t j = 0; j < *f.count; ++j) {
                SpectralPeak& p = f.peaks[j];
                if (p.frequency > 0.0f && p.frequency < kRefineTopHz) {
                    refinePeakAlongTrack(c, frame, &p);
                }
            }
        }
    }
    tidy(first, last);
    return c->endFrame + gLookaheadFrames;
}

}  // namespace

bool pansCompatible(int16_t a, int16_t b) { return std::abs(a - b) <= kPanCompatibility; }

// True when the leakage of a stronger peak of the frame explains the peak:
// the measurement of a bin on a side lobe of a strong partial settles on the
// lobe's maximum, a true local maximum of what the window sees, and would
// count as a partial of its own. In stereo each peak was measured in the
// view of its side (the mix, left or right); the stronger partial leaks into
// the peak's view with its share there, taken from its pan (the mix is the
// halved sum, so a partial of one side shows half its level in it and none
// on the other side).
bool explainedBySideLobe(const SpectralPeak& peak, const SpectralPeak* accepted, int32_t count, uint32_t passes) {
    const int32_t window = peakWindowLength(peak.reference);
    if (window <= 0) {
        return false;
    }
    const double resolution = analysisSampleRate() / window;
    const double amplitude = levelToAmplitude(peak.level);
    const int32_t side = panSide(peak.pan, passes);
    for (int32_t i = 0; i < count; ++i) {
        const SpectralPeak& strong = accepted[i];
        const double widths = std::fabs(strong.frequency - peak.frequency) / resolution;
        const int32_t strongSide = panSide(strong.pan, passes);
        const double ownShare = viewLevelFromPan(1.0f, strongSide, strong.pan);
        if (!(strong.level > peak.level) || widths > kSideLobeReachWidths || !(ownShare > 0.0)) {
            continue;
        }
        const double leaked = levelToAmplitude(strong.level) * viewLevelFromPan(1.0f, side, strong.pan) / ownShare;
        const double envelope =
            kSideLobeFirstAmplitude * std::pow(kSideLobeFirstWidths / std::max(widths, kSideLobeFirstWidths),
                                               kSideLobeFalloffPower);
        if (amplitude <= envelope * kSideLobeMargin * leaked) {
            return true;
        }
    }
    return false;
}

int32_t pickBlockPeaks(AnalysisContext* context) { return PeakPass(context).run(); }

bool measureNextPeak(AnalysisContext* context, int32_t frame, SpectralPeak* peak, int32_t* cursor) {
    *peak = {};
    ++*cursor;
    if (*cursor >= gFftBinsToTop) {
        return false;
    }
    BinPeak* bins = context->spectralRows[0] + static_cast<ptrdiff_t>(frame - context->firstFrame) * gFftSize;
    BinPeak& bin = bins[context->peakWork[*cursor]];
    if (bin.frequency == 0.0f || bin.amplitude == 0.0f ||
        bin.amplitude / (2.0f * static_cast<float>(gFftSize)) / 0.7071067812f < 1.0f) {
        return false;
    }
    const float f = bin.frequency;
    const int32_t steps = searchSteps(f);
    const float lowest = lowestAnalysedFrequency();
    const float highest = highestAnalysedFrequency();
    const float low = std::max(lowest, f - kSearchHalfSpanHz * static_cast<float>(steps));
    const int32_t hop = analysisHop();
    const int32_t window = peakWindowLength(f);
    const int32_t start = std::max(0, frame * hop + hop / 2 - window / 2);
    SinusoidMeasurement request{};
    request.frequency = f;
    request.rangeStart = start;
    request.rangeEnd = start + window;
    request.band = kBandByFrequency;
    request.view = static_cast<uint8_t>(panSide(bin.pan, context->passCount));
    const int32_t segment = frame - start / hop;
    if (segment >= 0 && segment < kMeasurementSegments) {
        request.segments[segment] = f;
    }
    beginMeasurementRange(context, request.rangeStart, request.rangeEnd);
    const int32_t moved =
        refineSinusoidFrequency(context, frame, &request, std::max(lowest, f - kSearchHalfSpanHz),
                                std::min(highest, f + kSearchHalfSpanHz),
                                2.0f * std::max(0.0f, low / kSearchPrecisionDivisor), steps, 0.0f);
    const float reference = f;
    bin.amplitude = 0.0f;
    if (moved == 0 && request.explained > 0.0 && request.frequency != 0.0f && request.amplitude >= 1.0f) {
        peak->frequency = request.frequency;
        peak->pitch = pitchOfFrequency(request.frequency);
        peak->reference = reference;
        peak->level = amplitudeToLevel(request.amplitude);
        // Peaks are centred unless heard in one channel only: the pan of two
        // channels' maxima only chooses the view they are measured in.
        peak->pan = std::abs(bin.pan) == kOneSidedPan ? bin.pan : 0;
    }
    return true;
}

bool refinePeakAlongTrack(AnalysisContext* context, int32_t frame, SpectralPeak* p) {
    const int32_t hop = analysisHop();
    const float lowest = lowestAnalysedFrequency();
    const float highest = highestAnalysedFrequency();
    const float f = p->frequency;
    int32_t steps = searchSteps(f);
    float precision = std::max(0.0f, std::max(lowest, f - kSearchHalfSpanHz * steps) / kSearchPrecisionDivisor);
    const int32_t window = measureWindowLength(std::max(lowest, f - kSearchHalfSpanHz * steps), false);
    const int32_t start = std::max(0, frame * hop + hop / 2 - window / 2);
    const int32_t end = start + window;
    const int32_t windowFirst = start / hop;
    const int32_t windowEnd = (end + hop - 1) / hop;
    const int32_t blockLast = std::min(context->endFrame + gLookaheadFrames, context->firstFrame + context->candidateFrames) - 1;
    p->flags &= static_cast<uint8_t>(~kPeakFlagRefined);

    double track[kMeasurementSegments] = {};
    const int32_t own = frame - windowFirst;
    if (own < 0 || own >= kMeasurementSegments) {
        return false;
    }
    track[own] = f;
    const float tolerance = kTrackBins * gFftBinWidth;
    const auto rowPeaks = [&](int32_t at, int32_t* count) -> SpectralPeak* {
        const int32_t row = at - context->firstFrame;
        *count = context->framePeakCounts[row];
        return context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
    };
    for (const int32_t direction : {1, -1}) {
        float reached = f;
        const SpectralPeak* current = p;
        int32_t currentFrame = frame;
        for (int32_t at = frame + direction;; at += direction) {
            const int32_t slot = at - windowFirst;
            if (at < windowFirst || at >= windowEnd || at < context->firstFrame || at > blockLast || slot < 0 ||
                slot >= kMeasurementSegments) {
                break;
            }
            int32_t count = 0;
            SpectralPeak* candidates = rowPeaks(at, &count);
            int32_t leftCount = 0;
            const SpectralPeak* left = rowPeaks(currentFrame, &leftCount);
            const float deviation = std::min(tolerance, reached / kTrackDivisor);
            int32_t nearest = -1;
            float nearestDistance = 0.0f;
            for (int32_t j = 0; j < count; ++j) {
                const SpectralPeak& q = candidates[j];
                const float distance = std::fabs(q.frequency - reached);
                if (distance > deviation || !pansCompatible(q.pan, current->pan)) {
                    continue;
                }
                if (nearest >= 0 && distance >= nearestDistance) {
                    continue;
                }
                // q must not lie nearer to another peak of the frame just left.
                bool claimed = false;
                for (int32_t k = 0; k < leftCount && !claimed; ++k) {
                    const SpectralPeak& other = left[k];
                    claimed = &other != current && pansCompatible(other.pan, q.pan) &&
                              std::fabs(other.frequency - q.frequency) < distance;
                }
                if (!claimed) {
                    nearest = j;
                    nearestDistance = distance;
                }
            }
            if (nearest < 0) {
                break;
            }
            reached = candidates[nearest].frequency;
            track[slot] = reached;
            current = &candidates[nearest];
            currentFrame = at;
        }
    }
    double largest = 0.0;
    bool moves = false;
    for (int32_t s = 0; s < kMeasurementSegments; ++s) {
        if (track[s] > 0.0) {
            largest = std::max(largest, std::fabs(track[s] - f));
            moves = moves || track[s] != f;
        }
    }
    if (!moves) {
        return false;
    }
    if (steps >= 2) {
        steps = std::max(1, std::min(steps, static_cast<int32_t>(largest / 7.0 + 0.999)));
        precision = std::max(0.0f, std::max(lowest, f - kSearchHalfSpanHz * steps) / kSearchPrecisionDivisor);
    }
    const float low = std::max(lowest, f - kSearchHalfSpanHz);
    const float high = std::min(highest, f + kSearchHalfSpanHz);
    if (!(low < high)) {
        return false;
    }
    SinusoidMeasurement request{};
    request.frequency = f;
    request.rangeStart = start;
    request.rangeEnd = end;
    request.band = subBandForFrequency(f, true);
    request.view = static_cast<uint8_t>(context->passCount >= 3 ? panSide(p->pan, context->passCount) : 0);
    std::copy(track, track + kMeasurementSegments, request.segments);
    beginMeasurementRange(context, start, end);
    refineSinusoidFrequency(context, frame, &request, low, high, precision, steps, 0.0f);
    const float level = amplitudeToLevel(request.amplitude);
    if (request.explained > p->reference && level > p->level &&
        (std::fabs(request.frequency - f) > precision || level >= p->level + kAbsentLevel)) {
        p->frequency = request.frequency;
        p->pitch = pitchOfFrequency(request.frequency);
        p->level = level;
        p->reference = static_cast<float>(request.explained);
        p->flags |= kPeakFlagRefined;
        return true;
    }
    return false;
}
