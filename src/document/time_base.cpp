// Track time base: frames from the sample rate, the frequency limits of the
// analysis and of the editor's pitch axis, conversions between frames,
// samples and seconds, document lengths, and the loudness and decibel tables
// built once at start-up. Owns the time-base globals and both tables.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include <sys/mman.h>

#include "document/document_internal.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Derives a track's frame grid from its sample rate and converts between frames, samples, seconds,
// frequency and pitch. setupTrackTimeBase has to run for a track before its conversions mean
// anything: it fixes the samples per frame, then the frame period, then the bin widths that rest
// on both. setAnalysisFrequencyRange keeps the shared frequency limits and their pitches in step.
// Pitch counts semitones, with 440 Hz at 69. The frame and sample conversions give zero when the
// track does not resolve. The loudness and decibel tables depend on no track and are filled on the
// first call of buildLoudnessTables.
float gFrameSeconds = 0.0f;
float gAnalysisLowFrequency = 21.0f;
float gAnalysisHighFrequency = 22050.0f;
int32_t gReadBlockFrames = 32;
int32_t gAnalysisBlockFrames = 32;
float gDocLowFreq = 33.0f;
float gDocHighFreq = 2217.0f;
float gDocLowPitch = 24.0f;
float gDocHighPitch = 97.0f;
std::atomic<float> gViewLowFreq{20.0f};
std::atomic<float> gViewHighFreq{4434.0f};
std::atomic<float> gViewLowPitch{24.0f};
std::atomic<float> gViewHighPitch{97.0f};
// One row a level and one column a hertz, so a weight sits at level * kLoudnessFrequencies + hz.
// Columns below 20 Hz are not filled and stay zero.
float gLoudnessWeights[kLoudnessLevels * kLoudnessFrequencies];
// Indexed by whole amplitude from 0 to 32767, in decibels relative to 32768: entry 16384 holds
// about -6.02.
float gAmplitudeDb[32768];

namespace {

// A frame lasts about 1/64 s.
constexpr float kDefaultFrameSeconds = 1.0f / 64.0f;
constexpr uint32_t kDefaultSampleRate = 44100;
constexpr float kLowestAnalysedFrequency = 21.0f;
constexpr float kHighestAnalysedFrequency = 24000.0f;
constexpr float kPitchAxisTop = 4434.0f;
constexpr float kUnpitchedPitchAxisTop = 20000.0f;
// The view's unpitched tool widens the pitch axis.
constexpr int32_t kUnpitchedToolMode = 64;
// Frame sizes: powers of two between these.
constexpr int32_t kSmallestFrame = 4;
constexpr int32_t kLargestFrame = 32768;
// Analysis block modes that read quarter-second blocks.
constexpr int32_t kWideBlockMode = 0xFF00;
// Dividing a decimal logarithm by this turns it into a logarithm to base two.
constexpr double kLog10Of2 = 0.3010299956639812;

// The largest power of two from kSmallestFrame up to kLargestFrame that is
// not above limit; 2 when even the smallest is.
int32_t powerOfTwoAtMost(int64_t limit) {
    if (limit < kSmallestFrame) {
        return 2;
    }
    int32_t size = kSmallestFrame;
    // A limit of 690 gives 512, because 1024 would exceed it.
    while (size < kLargestFrame && static_cast<int64_t>(size) * 2 <= limit) {
        size *= 2;
    }
    return size;
}

// The fallback keeps setupTrackTimeBase from dividing by zero.
uint32_t trackRate(const TrackRecord& track) {
    return track.waveFormat.samplesPerSecond != 0 ? track.waveFormat.samplesPerSecond
                                                  : kDefaultSampleRate;
}

// One row of the loudness contour table.
struct LoudnessRow {
    // The coefficients form e(x) = a0 + a1 x + a2 x^2 - x in fillLoudnessTables. The 1000 Hz row
    // (0, 1, 0) makes e zero, hence a weight of 1 at every level. Rows must rise in hz, since the
    // fill walks through them only forwards.
    uint16_t hz;
    float a0;
    float a1;
    float a2;
};
constexpr LoudnessRow kLoudnessRows[] = {
    {20, -217.2f, 3.669f, -0.00927f},  {25, -167.2f, 3.145f, -0.00782f},
    {30, -135.7f, 2.801f, -0.00677f},  {35, -113.2f, 2.538f, -0.00589f},
    {40, -96.3f, 2.326f, -0.00514f},   {45, -83.2f, 2.155f, -0.00454f},
    {50, -73.0f, 2.021f, -0.00408f},   {55, -65.1f, 1.917f, -0.00371f},
    {60, -58.7f, 1.835f, -0.00343f},   {70, -49.1f, 1.722f, -0.00305f},
    {80, -42.5f, 1.652f, -0.00285f},   {90, -37.4f, 1.603f, -0.00275f},
    {100, -33.5f, 1.570f, -0.00268f},  {120, -27.0f, 1.512f, -0.00260f},
    {140, -22.7f, 1.473f, -0.00255f},  {160, -19.4f, 1.444f, -0.00249f},
    {180, -16.9f, 1.422f, -0.00245f},  {200, -14.7f, 1.404f, -0.00241f},
    {250, -10.8f, 1.362f, -0.00230f},  {300, -8.1f, 1.325f, -0.00218f},
    {350, -6.1f, 1.290f, -0.00204f},   {400, -4.7f, 1.259f, -0.00188f},
    {600, -1.8f, 1.155f, -0.00116f},   {800, -0.5f, 1.064f, -0.00048f},
    {1000, 0.0f, 1.000f, 0.00000f},    {1500, 1.4f, 0.944f, 0.00060f},
    {2000, 3.3f, 0.924f, 0.00100f},    {2500, 5.3f, 0.928f, 0.00118f},
    {3000, 6.9f, 0.937f, 0.00120f},    {3500, 7.9f, 0.946f, 0.00113f},
    {4000, 7.9f, 0.954f, 0.00098f},    {4500, 7.1f, 0.963f, 0.00080f},
    {5000, 5.3f, 0.973f, 0.00059f},    {6000, -0.5f, 1.011f, 0.00014f},
    {7000, -7.5f, 1.075f, -0.00035f},  {8000, -13.3f, 1.159f, -0.00089f},
    {9000, -16.5f, 1.242f, -0.00145f}, {10000, -16.8f, 1.314f, -0.00203f},
    {11000, -14.8f, 1.377f, -0.00269f}, {12000, -12.7f, 1.450f, -0.00350f},
    {13000, -13.9f, 1.566f, -0.00454f}, {14000, -22.7f, 1.777f, -0.00591f},
    {15000, -43.0f, 2.146f, -0.00772f},
};
static_assert(std::size(kLoudnessRows) == 43);
// Equals the first row's frequency. Starting lower would make the interpolation fraction negative.
constexpr int32_t kLowestLoudnessFrequency = 20;

}  // namespace

namespace {

// log2 x for positive normal doubles, from tables: x = 2^k m with m near a
// node m_j = 1 + j/256, so log2 x = k + log2 m_j + log2(m / m_j), the last a
// short series in r = m / m_j - 1, |r| < 2^-9. Absolute error below 2^-37.
class Log2Table {
public:
    // The loop includes kNodes itself, the node 2.0, for mantissas that lie closer to 2 than to
    // the node before it.
    Log2Table() {
        for (int32_t j = 0; j <= kNodes; ++j) {
            const double node = 1.0 + static_cast<double>(j) / kNodes;
            node_[j] = std::log2(node);
            inverse_[j] = 1.0 / node;
        }
    }

    // Multiplying by the stored inverse saves a division. For 440, k is 8 and m is 1.71875,
    // exactly node 184, so r is 0 and the result is 8 + log2(1.71875), about 8.7814.
    double operator()(double x) const {
        const MantissaNode split = splitAtMantissaNode(x);
        const double r = split.mantissa * inverse_[split.node] - 1.0;
        // ln(1 + r) to the third power of r.
        const double ln = r * (1.0 + r * (-1.0 / 2 + r * (1.0 / 3)));
        // The series yields a natural logarithm; log2e brings it to base two before the node's
        // value and the exponent are added.
        return split.exponent + (node_[split.node] + ln * std::numbers::log2e);
    }

private:
    static constexpr int32_t kNodes = kMantissaNodes;
    double node_[kNodes + 1];
    double inverse_[kNodes + 1];
};

}  // namespace

// float(12 log10(hz 32 / 440) / log10 2 + 9) as std::log10 gives it: the table
// value is taken when the whole interval its error allows rounds to one
// float, which leaves std::log10 for pitches within about 1e-9 of a rounding
// edge (and for pitches near 0, where floats are finer).
float pitchOfFrequency(float hz) {
    // Zero, negative, infinite and NaN input goes straight to std::log10, as the table takes
    // positive normal numbers only. A subnormal float passes, being normal once widened to double.
    if (hz > 0.0f && hz <= std::numeric_limits<float>::max()) {
        static const Log2Table log2Of;
        // Gathers the constant terms of the formula, about -36.376. For 440 Hz, 12 * 8.7814 is
        // about 105.376, which leaves 69.
        static const double offset = 9.0 + 12.0 * (5.0 - std::log2(440.0));
        constexpr double kError = 1e-9;
        const double pitch = 12.0 * log2Of(hz) + offset;
        // If both ends of the error interval round to the same float, so does the exact value
        // between them, and the slower call isn't needed.
        const float low = static_cast<float>(pitch - kError);
        if (low == static_cast<float>(pitch + kError)) {
            return low;
        }
    }
    return static_cast<float>(12.0 * std::log10(hz * 32.0 / 440.0) / kLog10Of2 + 9.0);
}

// Inverse of pitchOfFrequency: 13.75 Hz is 440 / 32 and lies at pitch 9, so pitch 69 gives 13.75 *
// 2^5 = 440 Hz.
float frequencyOfPitch(float pitch) {
    return static_cast<float>(13.75 * std::pow(2.0, (pitch - 9.0) / 12.0));
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

void defaultFrameSeconds(int32_t, float* out, int32_t) { *out = kDefaultFrameSeconds; }

// Needs gFrameSeconds to be set; with zero the limit is 1 and the result 2. The added 1 makes up
// for truncation when the product falls just below a power of two. At 44100 Hz the product is 689,
// the limit 690 and the frame 512 samples.
uint32_t samplesPerFrameForRate(uint32_t rate) {
    return static_cast<uint32_t>(
        powerOfTwoAtMost(static_cast<int64_t>(static_cast<float>(rate) * gFrameSeconds) + 1));
}

// Gives the smallest power of two that is not below the block length rounded to whole frames. At
// 44100 Hz with 512 samples a frame, a quarter second is 22 frames and becomes 32, half a second
// is 43 and becomes 64. A zero rate or frame size gives 1.
uint32_t framesPerBlockFor(uint32_t rate, uint32_t samplesPerFrame, uint32_t* out, int32_t mode) {
    const double blockSeconds = (mode == 0 || mode == 1 || mode == kWideBlockMode) ? 0.25 : 0.5;
    uint32_t frames = 1;
    if (rate != 0 && samplesPerFrame != 0) {
        const auto q = static_cast<int64_t>(
            blockSeconds / (static_cast<double>(samplesPerFrame) / rate) + 0.5);
        while (static_cast<int64_t>(frames) < q) {
            frames *= 2;
        }
    }
    if (out != nullptr) {
        *out = frames;
    }
    return frames;
}

// The limits are shared by all tracks and follow the current one. A negative track means the
// current track.
void setAnalysisFrequencyRange(int32_t track, bool resetView) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    // A call for another track must not change the limits of the one on show. Without a current
    // track, any call goes through.
    if (gCurrentTrack >= 0 && t != gCurrentTrack) {
        return;
    }
    const int32_t valid = validTrack(t);
    gAnalysisLowFrequency = kLowestAnalysedFrequency;
    const uint32_t rate = valid >= 0 ? gTracks[valid].waveFormat.samplesPerSecond : 0;
    // A rate of 44100 gives 22050 Hz, while 96000 is held at 24000 Hz. Without a track or a rate,
    // the default rate decides.
    gAnalysisHighFrequency =
        rate != 0 ? std::min(static_cast<float>(rate) / 2.0f, kHighestAnalysedFrequency)
                  : static_cast<float>(kDefaultSampleRate) / 2.0f;
    gPitchAxisLowFrequency = kLowestAnalysedFrequency;
    gPitchAxisHighFrequency = gToolMode == kUnpitchedToolMode ? kUnpitchedPitchAxisTop : kPitchAxisTop;
    if (resetView) {
        gVisibleLowFrequency = kLowestAnalysedFrequency;
        gVisibleHighFrequency = gPitchAxisHighFrequency;
    } else if (gVisibleHighFrequency > gPitchAxisHighFrequency) {
        // When the axis becomes shorter than the view, the view slides down and keeps its width if
        // it can: 3000 to 5000 Hz under a top of 4434 becomes 2434 to 4434. The lower end stops at
        // 21 Hz.
        const float excess = gVisibleHighFrequency - gPitchAxisHighFrequency;
        gVisibleLowFrequency = std::max(gVisibleLowFrequency - excess, kLowestAnalysedFrequency);
        gVisibleHighFrequency = gPitchAxisHighFrequency;
    }
    if (valid >= 0 && valid == gCurrentTrack) {
        callClearCachedBitmaps();
    }
    // Comes last, because the pitches must follow the final frequencies: 21 Hz gives about 16.3
    // and 4434 Hz about 109.
    gViewLowestPitch = pitchOfFrequency(gPitchAxisLowFrequency);
    gViewHighestPitch = pitchOfFrequency(gPitchAxisHighFrequency);
    gVisibleLowPitch = pitchOfFrequency(gVisibleLowFrequency);
    gVisibleHighPitch = pitchOfFrequency(gVisibleHighFrequency);
}

// Needed again whenever the track's sample rate changes, since the stored sizes and widths aren't
// recomputed elsewhere in this code. A negative track means the current one; if there is none,
// nothing changes.
void setupTrackTimeBase(int32_t track, bool resetView, int32_t mode) {
    const int32_t t = track < 0 ? gCurrentTrack.load() : track;
    if (t < 0) {
        return;
    }
    // Zero marks a time base that was never set, or was reset. It has to be replaced before
    // samplesPerFrameForRate uses it below.
    if (gFrameSeconds == 0.0f) {
        gFrameSeconds = kDefaultFrameSeconds;
        setAnalysisFrequencyRange(t, resetView);
    }
    // The shared defaults are still restored for a track that isn't valid, but the return comes
    // before its record is touched.
    if (validTrack(t) < 0) {
        gFrameSeconds = kDefaultFrameSeconds;
        setAnalysisFrequencyRange(t, resetView);
        return;
    }
    TrackRecord& record = gTracks[t];
    // Only a track without frames gets fresh limits, link flags and a default rate here; one that
    // has frames keeps the rate its frames were made with.
    if (record.frameCount == 0) {
        gFrameSeconds = kDefaultFrameSeconds;
        if (gDawLinkModes[0] != 0 || gDawLinkModes[1] != 0) {
            record.trackFlags = static_cast<uint8_t>(
                (record.trackFlags & ~kTrackFlagKeepWaveFile) | kTrackFlagLinkWithoutFrames);
            if ((gViewSettings.viewMode & 0x2) != 0) {
                callSetViewMode(1);
            }
        } else {
            record.trackFlags &= static_cast<uint8_t>(~kTrackFlagLinkWithoutFrames);
        }
        setAnalysisFrequencyRange(t, resetView);
        // Stored in the record, not just assumed, because frameToSample and sampleToFrame read the
        // rate from there without a fallback.
        if (record.waveFormat.samplesPerSecond == 0) {
            record.waveFormat.samplesPerSecond = kDefaultSampleRate;
        }
    }
    record.sourceValue = gAnalysisSourceValue;

    const uint32_t rate = trackRate(record);
    const float r = static_cast<float>(rate);
    // Everything below builds on this size. At 44100 Hz it is 512, which makes the frame period
    // about 0.01161 s, shorter than the nominal 1/64 s.
    record.samplesPerFrame = static_cast<int32_t>(samplesPerFrameForRate(rate));
    // Single precision as the period has always been computed; stored as double.
    record.framePeriod = static_cast<double>(static_cast<float>(record.samplesPerFrame) / r);

    record.lowFrequencyLimit = gAnalysisLowFrequency;
    // The shared limit may come from another track, so it is held to half of this track's own
    // rate.
    record.highFrequencyLimit = std::min(gAnalysisHighFrequency, r / 2.0f);

    // Finds how many bins of at least the lowest frequency's width fit below half the rate: 22050
    // / 21 gives 1050, the window becomes 1024 and a bin about 21.5 Hz wide.
    const int64_t bins = record.lowFrequencyLimit > 0.0f
                             ? static_cast<int64_t>((r / 2.0f) / record.lowFrequencyLimit)
                             : kLargestFrame;
    const int32_t window = powerOfTwoAtMost(bins);
    record.savedSamplesPerFrame = record.samplesPerFrame;
    record.spectrumBinWidth = (r / 2.0f) / static_cast<float>(window);

    int32_t blockFrames = gReadBlockFrames;
    // While recording, analysis or a pending input is under way, the block length in use must not
    // change under it. The width below is then computed from the existing length.
    if (!gRecording && !gAnalysisRunning && gPendingInputIndex < 0) {
        blockFrames = static_cast<int32_t>(
            framesPerBlockFor(rate, static_cast<uint32_t>(record.samplesPerFrame), nullptr, mode));
        gReadBlockFrames = blockFrames;
        gAnalysisBlockFrames = blockFrames;
    }
    // At 44100 Hz with 512 samples and 32 frames this is about 1.35 Hz. The lower bound of 1
    // prevents a division by zero.
    record.blockBinWidth = (r / 2.0f) / static_cast<float>(record.samplesPerFrame) /
                           static_cast<float>(std::max(blockFrames, 1));
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

double frameTime(uint32_t frame, int32_t track) {
    // The start of the frame: at 44100 Hz, frame 100 begins at about 1.161 s.
    const int32_t t = resolveTrack(track);
    return t >= 0 ? frame * gTracks[t].framePeriod : 0.0;
}

// One is added after the change to double, so the largest frame number doesn't wrap to zero.
double frameEndTime(uint32_t frame, int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? (static_cast<double>(frame) + 1.0) * gTracks[t].framePeriod : 0.0;
}

// The result keeps its fraction. The extra millisecond stops a time on a frame's start from
// landing just below it: with frames of 11.61 ms, the start of frame 100 gives about 100.09, which
// truncates to 100. Negative results become 0.
double timeToFrame(double seconds, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].framePeriod == 0.0) {
        return 0.0;
    }
    return std::max((seconds + 0.001) / gTracks[t].framePeriod, 0.0);
}

// The first sample of the frame, rounded to the nearest: frame 1 gives 512 at 44100 Hz.
uint32_t frameToSample(uint32_t frame, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    // 0.5001 absorbs the single-precision rounding of the frame period.
    return static_cast<uint32_t>(frame * record.framePeriod * record.waveFormat.samplesPerSecond +
                                 0.5001);
}

// Half a millisecond is added before truncation, about 22 samples at 44100 Hz. Sample 490
// therefore already belongs to frame 1, although frameToSample puts that frame's start at 512.
int32_t sampleToFrame(uint32_t sample, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    if (record.framePeriod == 0.0 || record.waveFormat.samplesPerSecond == 0) {
        return 0;
    }
    return static_cast<int32_t>(
        (static_cast<double>(sample) / record.waveFormat.samplesPerSecond + 0.0005) /
        record.framePeriod);
}

int32_t trackFrameCount(int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? gTracks[t].frameCount : 0;
}

// The end of the last bar, not of the audio; a track without bars gives its first bar's start. The
// clamp keeps the index within barEnds.
double trackEndTime(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    return count > 0 ? record.barEnds[count - 1] : record.firstBarStart;
}

// Bars decide first and frames only between equal bar counts; on a full tie the lower index stays.
// With no track at all it still returns 0, so the caller has to validate the result, as
// longestTrackDuration does.
int32_t longestTrack() {
    if (gTrackCount < 2) {
        return 0;
    }
    int32_t best = 0;
    for (int32_t i = 1; i < gTrackCount; ++i) {
        const TrackRecord& candidate = gTracks[i];
        const TrackRecord& leader = gTracks[best];
        if (candidate.barCount > leader.barCount ||
            (candidate.barCount == leader.barCount && candidate.frameCount > leader.frameCount)) {
            best = i;
        }
    }
    return best;
}

double longestTrackDuration() {
    const int32_t t = validTrack(longestTrack());
    return t >= 0 ? gTracks[t].frameCount * gTracks[t].framePeriod : 0.0;
}

// Uses the frames an analysis block really has, not the nominal quarter or half second: 512 * 32 /
// 44100 is about 0.37 s.
double analysisBlockSeconds() {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gTracks[t].waveFormat.samplesPerSecond == 0) {
        return 0.0;
    }
    return static_cast<double>(gTracks[t].samplesPerFrame) * gAnalysisBlockFrames /
           gTracks[t].waveFormat.samplesPerSecond;
}

// For the current track, as in the three functions after it: 512 samples a frame and 32 frames
// give 16384.
uint32_t samplesPerAnalysisBlock() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? static_cast<uint32_t>(gTracks[t].samplesPerFrame * gAnalysisBlockFrames) : 0;
}

uint32_t samplesPerReadBlock() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? static_cast<uint32_t>(gTracks[t].samplesPerFrame * gReadBlockFrames) : 0;
}

// The channel count doesn't enter, so this is the size for one channel: 16384 samples of 16 bits
// take 32768 bytes.
uint32_t bytesPerAnalysisBlock() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? samplesPerAnalysisBlock() * gTracks[t].waveFormat.bitsPerSample / 8 : 0;
}

uint32_t bytesPerReadBlock() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? samplesPerReadBlock() * gTracks[t].waveFormat.bitsPerSample / 8 : 0;
}

// The middle of a block bin, shifted up by one spectrum bin. At 44100 Hz with 32 frames a block,
// index 0 gives about 0.67 + 21.53 = 22.2 Hz.
float spectrumValueAt(uint32_t index) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return 0.0f;
    }
    return (static_cast<float>(index) + 0.5001f) * gTracks[t].blockBinWidth +
           gTracks[t].spectrumBinWidth;
}

double identity(double x) { return x; }

// Fills both outputs even when no track resolves, using axis setting 0 and no scroll. The return
// value is the view's left edge, which is also the origin of x.
int32_t viewPointToTimeAndPitch(int32_t x, int32_t y, float* seconds, float* pitch) {
    const int32_t t = resolveTrack(-1);
    callComputePitchAxis();
    const float hz = callPitchAtY(y, t >= 0 ? gTracks[t].pitchAxisSetting : int8_t{0});
    *pitch = pitchOfFrequency(hz);
    // Starting from zero means that a zoom left unset gives 0 seconds rather than a division by an
    // undefined value.
    float scrollX = 0.0f;
    float zoom = 0.0f;
    callHorizontalView(&scrollX, &zoom);
    if (t < 0) {
        scrollX = 0.0f;
    }
    const int32_t left = callViewLeftEdge();
    // A zoom of 2 gives 64 pixels a second, so with no scroll and the left edge at 100, x = 163 is
    // exactly 1 s. Points before the start count as 0.
    const float pixelsPerSecond = zoom * 32.0f;
    *seconds = pixelsPerSecond > 0.0f
                   ? std::max((static_cast<float>(x) + scrollX - static_cast<float>(left) + 1.0f) /
                                  pixelsPerSecond,
                              0.0f)
                   : 0.0f;
    return left;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

namespace {

void fillLoudnessTables() {
    // The weights' first writes fault in 5.5 MB: in huge pages
    // where the kernel grants them (a hint only), a few faults instead of
    // some 1,300.
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // The start is rounded up and the end down to 2 MiB, so the hint covers only whole huge pages
    // inside the array and not its neighbours. Without a whole page no call is made, and a refused
    // hint changes nothing but speed.
    const auto first = reinterpret_cast<uintptr_t>(gLoudnessWeights);
    const uintptr_t from = (first + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (first + sizeof(gLoudnessWeights)) & ~(kHugePage - 1);
    if (to > from) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    size_t row = 0;
    for (int32_t hz = kLowestLoudnessFrequency; hz < kLoudnessFrequencies; ++hz) {
        // Moves on to the pair of rows around hz. The bound keeps row + 1 inside the table, so
        // frequencies beyond the last row are extrapolated from the last pair.
        while (row + 2 < std::size(kLoudnessRows) && kLoudnessRows[row + 1].hz <= hz) {
            ++row;
        }
        const LoudnessRow& below = kLoudnessRows[row];
        const LoudnessRow& above = kLoudnessRows[row + 1];
        // For 22 Hz, between the rows at 20 and 25, the fraction is 0.4 and a0 becomes -217.2 +
        // 0.4 * 50 = -197.2.
        const double fraction = static_cast<double>(hz - below.hz) / (above.hz - below.hz);
        const double a0 = below.a0 + (above.a0 - below.a0) * fraction;
        const double a1 = below.a1 + (above.a1 - below.a1) * fraction;
        const double a2 = below.a2 + (above.a2 - below.a2) * fraction;
        // Level L = -level dB, x = L + 90: the weight is 10^(e(x) / 20) with
        // e(x) = a0 + a1 x + a2 x^2 - x. x falls by one a level, so the ratio
        // of neighbouring weights changes by the constant 10^(a2 / 10): three
        // powers a frequency instead of one a level.
        const double x0 = 90.0;
        // The weight at level 0, where x is 90; the loop below carries it on from level to level.
        double weight = std::pow(10.0, (a0 + a1 * x0 + a2 * x0 * x0 - x0) / 20.0);
        // The exponent is e(89) - e(90), the step from level 0 to level 1. For 1000 Hz it is 0, so
        // the ratio is 1 and the weight stays 1.
        double ratio = std::pow(10.0, (1.0 - a1 - a2 * (2.0 * x0 - 1.0)) / 20.0);
        const double ratioStep = std::pow(10.0, a2 / 10.0);
        for (int32_t level = 0; level < kLoudnessLevels; ++level) {
            // Narrowed only on storing: the running product stays in double, so rounding to float
            // doesn't add up over the levels.
            gLoudnessWeights[level * kLoudnessFrequencies + hz] = static_cast<float>(weight);
            weight *= ratio;
            ratio *= ratioStep;
        }
    }
    // Zero has no logarithm, so it gets a fixed value close to the -90.3 of amplitude 1.
    gAmplitudeDb[0] = -90.0f;
    for (int32_t i = 1; i < 32768; ++i) {
        gAmplitudeDb[i] = static_cast<float>(20.0 * std::log10(i / 32768.0));
    }
}

}  // namespace

// Can be called before each use, as amplitudeToDecibels does. Threads that arrive during the first
// call wait until both tables are complete; later calls do no work.
void buildLoudnessTables() {
    static std::once_flag once;
    std::call_once(once, fillLoudnessTables);
}

// The zero frame length makes the next setupTrackTimeBase set the defaults and the frequency range
// anew. Track records and the loudness tables are left alone.
void resetTimeBaseGlobals() {
    gFrameSeconds = 0.0f;
    gAnalysisLowFrequency = kLowestAnalysedFrequency;
    gAnalysisHighFrequency = static_cast<float>(kDefaultSampleRate) / 2.0f;
    gReadBlockFrames = 32;
    gAnalysisBlockFrames = 32;
    gPitchAxisLowFrequency = 33.0f;
    gPitchAxisHighFrequency = 2217.0f;
    gViewLowestPitch = 24.0f;
    gViewHighestPitch = 97.0f;
    gVisibleLowFrequency = 20.0f;
    gVisibleHighFrequency = 4434.0f;
    gVisibleLowPitch = 24.0f;
    gVisibleHighPitch = 97.0f;
}

// The bin width for a spectrum as long as one frame: 44100 / (2 * 512) is about 43.1 Hz. A track
// not yet set up has no frame size and gives 0.
float trackBinWidth(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].samplesPerFrame <= 0) {
        return 0.0f;
    }
    return static_cast<float>(gTracks[t].waveFormat.samplesPerSecond) /
           (2.0f * static_cast<float>(gTracks[t].samplesPerFrame));
}
