// Note body values: the fundamental and amplitude at a frame, the perceived
// pitch of a note with its two cleaning passes, attack peak, mean panning,
// the fundamental and inharmonicity fitted to eight harmonics, the pitch
// rounding pass, second/frame conversions, weighted loudness and the layer
// type helpers of the classification. Owns no globals.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

// A semitone is a ratio of 2^(1/12); f / 17.317154 is a semitone's width in
// Hz at f, f / 34.634308 half of it, f / 5.7723846 about three.
constexpr double kSemitoneDivisor = 17.317154;
constexpr double kHalfSemitoneDivisor = 34.634308;
constexpr double kThreeSemitoneDivisor = 5.7723846;
// Most excursions recorded by the blip pass per stretch.
constexpr int32_t kMaxExcursions = 1024;
// Seconds a turn of the pitch may take and still be a blip.
constexpr double kBlipSeconds = 0.2;
// Notes whose pitch rounding is reconsidered: the last 20 s of the track.
constexpr double kPitchRoundingWindow = 20.0;
// Full scale of the level conversions.
constexpr double kFullScale = 32767.0;
// Marks of the cleaning passes, one byte per frame.
constexpr uint8_t kMarkScoopFlattened = 0x01;
// Set together with kMarkScoopFlattened when the flattened run spans more frames than kBlipSeconds
// does.
constexpr uint8_t kMarkLongScoop = 0x02;
// meanPitch leaves frames with the scoop mark out of its first estimate, but frames with this mark
// still count there, at their replaced level.
constexpr uint8_t kMarkBlipSmoothed = 0x04;

// Gives 0 for a track that does not resolve, so a caller has to test the result before dividing by
// it, as framesForSeconds and attackPeak do.
double trackPeriod(int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? gTracks[t].framePeriod : 0.0;
}

// Fundamental of an absolute frame of the body (index 0 in single-value form).
float fundamentalAt(const NoteBody& body, int32_t frame, bool useFormant) {
    const float* track = useFormant ? body.formantTrack : body.pitchTrack;
    if (track == nullptr || body.frameCount() <= 0) {
        return 0.0f;
    }
    // The frame is not clamped here, unlike in frequencyAtFrame: for a body with a value per frame
    // the caller must pass one in [firstFrame, endFrame).
    return track[body.isSingleValue() ? 0 : frame - body.firstFrame];
}

// A harmonic without arrays counts as having no layers whatever layerCounts holds, so loops
// bounded by this result never touch a null array.
int32_t layersOf(const NoteBody& body, int32_t harmonic) {
    return body.harmonics[harmonic] != nullptr ? body.layerCounts[harmonic] : 0;
}

// The index counts from the body's first frame. Layers lie one after another, n frames each: with
// n = 100, frame 5 of layer 2 is element 205. A mask needs one byte for each of the harmonicCount
// harmonics, zero leaving that harmonic out; a null mask takes them all.
float summedAmplitude(const NoteBody& body, int32_t index, const uint8_t* mask) {
    const int32_t n = body.frameCount();
    float sum = 0.0f;
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        if (mask != nullptr && mask[h] == 0) {
            continue;
        }
        const uint16_t* amplitudes = body.harmonics[h] != nullptr ? body.harmonics[h]->amplitudes
                                                                  : nullptr;
        for (int32_t k = 0; k < layersOf(body, h); ++k) {
            sum += amplitudes[static_cast<int64_t>(k) * n + index];
        }
    }
    return sum;
}

// The weight must not be zero; flattenPitchScoops tests stableWeight before both of its calls.
double geometricMean(int64_t weight, double weightedLog) {
    return std::exp(weightedLog / static_cast<double>(weight));
}

}  // namespace

// Computed on the first call and kept. The expression comes to about 166 on the 32767 scale, and
// estimateFundamental and estimateInharmonicity both use it to decide which harmonics are strong
// enough to count.
float harmonicLevelThreshold() {
    static const float threshold =
        static_cast<float>(0.5 * kFullScale * std::pow(16.0 / kFullScale, 0.6020599913));
    return threshold;
}

// ---------------------------------------------------------------------------
// At a frame
// ---------------------------------------------------------------------------

float NoteBody::frequencyAtFrame(int32_t frame) const {
    if (frameCount() <= 0 || pitchTrack == nullptr) {
        return 0.0f;
    }
    if (isSingleValue()) {
        return pitchTrack[0];
    }
    // A frame outside the body takes the value of the nearer end. The early return for an empty
    // body must stay ahead of this, as std::clamp needs firstFrame <= endFrame - 1.
    return pitchTrack[std::clamp(frame, firstFrame, endFrame - 1) - firstFrame];
}

// Layer -1 adds up every layer, while a layer a harmonic lacks contributes 0. The harmonic range
// excludes its end, and an end of 0 means up to the last harmonic, so (0, 1) reads the first
// harmonic alone and (3, 0) everything from index 3 on.
float NoteBody::amplitudeAtFrame(int32_t frame, int32_t layer, int32_t firstHarmonic,
                                 int32_t endHarmonic, float* sums) const {
    const int32_t n = frameCount();
    if (n <= 0) {
        return 0.0f;
    }
    const int32_t index = std::clamp(frame, firstFrame, endFrame - 1) - firstFrame;
    const int32_t last =
        endHarmonic == 0 || endHarmonic > harmonicCount ? harmonicCount : endHarmonic;
    float total = 0.0f;
    for (int32_t h = std::max(firstHarmonic, 0); h < last; ++h) {
        const int32_t layers = layersOf(*this, h);
        const uint16_t* amplitudes = layers > 0 ? harmonics[h]->amplitudes : nullptr;
        float sum = 0.0f;
        if (layer == -1) {
            for (int32_t k = 0; k < layers; ++k) {
                sum += amplitudes[static_cast<int64_t>(k) * n + index];
            }
        } else if (layer >= 0 && layer < layers) {
            sum = amplitudes[static_cast<int64_t>(layer) * n + index];
        }
        total += sum;
        if (sums != nullptr) {
            // Added to, not overwritten, so one array can gather many frames, as the onset split
            // does over its window. The caller must zero it first and size it for absolute
            // harmonic indices, since entry h is used even when firstHarmonic is above 0.
            sums[h] += sum;
        }
    }
    return total;
}

float noteAverageLevel(const NoteRecord& note, int32_t first, int32_t end,
                       const uint8_t* harmonicMask) {
    const NoteBody* body = note.body;
    if (body == nullptr) {
        // A note without a body reads as 255, not as silence; only an empty range gives 0.
        return 255.0f;
    }
    // A negative bound stands for the body's own end on that side. Both bounds are cut to the
    // body, and the mean is taken over the frames left, not over the range asked for.
    const int32_t from = std::max(first < 0 ? body->firstFrame : first, body->firstFrame);
    const int32_t to = std::min(end < 0 ? body->endFrame : end, body->endFrame);
    if (to <= from) {
        return 0.0f;
    }
    double sum = 0.0;
    for (int32_t f = from; f < to; ++f) {
        sum += summedAmplitude(*body, f - body->firstFrame, harmonicMask);
    }
    return static_cast<float>(sum / (to - from));
}

// ---------------------------------------------------------------------------
// Perceived pitch
// ---------------------------------------------------------------------------

void smoothPitchBlips(NoteBody* body, int32_t frameStep, const float* weights, uint8_t* marks,
                      int32_t track) {
    if (body == nullptr || body->frameCount() <= 0 || frameStep < 1) {
        return;
    }
    // One swing of the pitch between two turns, with the level that will replace it. Swings are
    // only collected during the scan; endStretch writes them once it is known that at least three
    // followed each other.
    struct Excursion {
        int32_t first;
        int32_t last;
        float level;
    };
    std::vector<Excursion> records;
    records.reserve(kMaxExcursions);
    // An unresolved track gives a period of 0; the duration test below then never fires and no
    // turn counts as too slow.
    const double period = trackPeriod(track);
    const int32_t first = body->firstFrame;
    const int32_t end = body->endFrame;
    enum class Direction { None, Up, Down };

    float previous = 0.0f;     // o
    float reference = 0.0f;    // r
    int64_t weightSum = 0;     // integer, truncated after each addition
    double valueSum = 0.0;
    Direction direction = Direction::None;
    bool moving = false;
    int32_t moveStart = 0;     // u

    // A stretch that ends other than full leaves o at 0: the next frame starts afresh.
    bool startAfresh = false;
    const auto endStretch = [&](bool full) {
        // One or two swings are left as they were: only a stretch of three or more is treated as a
        // wobble and rewritten.
        if (records.size() >= 3) {
            for (const Excursion& excursion : records) {
                for (int32_t f = excursion.first; f <= excursion.last; f += frameStep) {
                    if (f < first || f >= end) {
                        continue;
                    }
                    setBodyFrequencyAtFrame(body, f, excursion.level, true);
                    // Marks hold one byte per frame of the body, while weights hold one value per
                    // step, hence the different indexing of the two arrays.
                    marks[f - first] |= kMarkBlipSmoothed;
                }
            }
        }
        // When the list is full the stretch goes on. Its last three records stay, so the rest of
        // the stretch still meets the minimum of three even if few more swings follow; the kept
        // ones are simply written again with the same level.
        if (full) {
            records.erase(records.begin(), records.end() - 3);
        } else {
            records.clear();
            previous = 0.0f;
            startAfresh = true;
        }
    };

    for (int32_t j = first; j < end; j += frameStep) {
        const float v = fundamentalAt(*body, j, false);
        // Frames without a fundamental are passed over without touching the state, so a stretch
        // can continue across a gap.
        if (v == 0.0f) {
            continue;
        }
        const float w = weights[(j - first) / frameStep];
        startAfresh = false;
        // First voiced frame of a stretch: it only seeds the previous value and the mean, and the
        // direction is found from the next differing frame.
        if (previous == 0.0f) {
            direction = Direction::None;
            moving = false;
            weightSum = 0;
            valueSum = 0.0;
            records.clear();
            reference = 0.0f;
        } else {
            // Weighted mean since the stretch began or since the last recorded swing. The current
            // frame is not in it yet, so a jump is measured against what came before it.
            const double mean = weightSum > 0 ? valueSum / static_cast<double>(weightSum) : v;
            if (std::fabs(v - mean) > mean / kThreeSemitoneDivisor) {
                endStretch(false);
            } else if (direction == Direction::None) {
                direction = v > previous ? Direction::Up
                                         : (v < previous ? Direction::Down : Direction::None);
            } else if ((direction == Direction::Down && v > previous) ||
                       (direction == Direction::Up && v < previous)) {
                direction = direction == Direction::Down ? Direction::Up : Direction::Down;
                // The first turn only opens a swing. What lies before it has no starting turn, so
                // it is not recorded.
                if (!moving) {
                    moving = true;
                } else if ((j - moveStart - 1) * period > kBlipSeconds) {
                    endStretch(false);
                } else if (std::fabs(previous - reference) >= reference / kHalfSemitoneDivisor) {
                    records.push_back(Excursion{
                        moveStart, j - 1,
                        static_cast<float>(mean - std::fabs(previous - reference) / 3.5)});
                    weightSum = 0;
                    valueSum = 0.0;
                    if (static_cast<int32_t>(records.size()) >= kMaxExcursions) {
                        endStretch(true);
                    }
                } else {
                    endStretch(false);
                }
                moveStart = j - 1;
                reference = v;
            }
        }
        // The frame that ended a stretch is dropped altogether. Storing it as the previous value
        // would keep the next frame from resetting the direction and the sums.
        if (startAfresh) {
            continue;
        }
        previous = v;
        weightSum = static_cast<int64_t>(static_cast<double>(weightSum) + w);
        valueSum += static_cast<double>(w) * v;
    }
    endStretch(false);
}

void flattenPitchScoops(NoteBody* body, int32_t frameStep, const float* weights, uint8_t* marks,
                        int32_t track) {
    if (body == nullptr || body->frameCount() <= 0 || frameStep < 1) {
        return;
    }
    const int32_t t = resolveTrack(track);
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    if (period <= 0.0) {
        return;
    }
    // Read only after the period test, which also turns away an unresolved track, so the index t
    // is valid here.
    const double binWidth = gTracks[t].blockBinWidth;
    const double perTenth = period / 0.1;            // P
    // Largest ordinary change from one frame to the next, as a divisor of the frequency. With a
    // period of 0.01 s, perTenth is 0.1 and the divisor 173.2, so at 440 Hz a step of about 2.5 Hz
    // per frame counts as big.
    const double stepDivisor = kSemitoneDivisor / perTenth;   // k: a semitone per 0.1 s
    const int32_t first = body->firstFrame;
    const int32_t end = body->endFrame;
    // Frames in a tenth of a second, rounded to nearest: with a period of 0.01 s, 0.105 / 0.01
    // gives 10. The stable stretch must be longer than this to serve as the target of a scoop.
    const int32_t shortestStretch = static_cast<int32_t>((0.5 * period + 0.1) / period);
    const int64_t longScoop = framesForSeconds(kBlipSeconds, track);

    float lastFundamental = 0.0f;   // H
    int64_t lastWeight = 0;
    int64_t stableWeight = 0;
    double stableLog = 0.0;
    // The scan runs backwards in time, so stableFirst is the latest frame of the stable stretch
    // and stableLast the earliest, and the length is stableFirst - stableLast.
    int32_t stableFirst = 0;        // E
    int32_t stableLast = 0;         // F
    bool inRun = false;
    int32_t runDirection = 0;
    int32_t runStart = 0;           // R

    // Starts at the last frame on the step grid so that the weight index is exact: a body of 11
    // frames from 100 with step 4 starts at 108. Going from the end, the settled pitch is known
    // before the glide leading into it is met.
    for (int32_t d = first + ((end - 1 - first) / frameStep) * frameStep; d >= first + frameStep;
         d -= frameStep) {
        const float fundamental = fundamentalAt(*body, d, false);            // L
        const float before = d > first ? fundamentalAt(*body, d - 1, false) : 0.0f;   // h
        if (fundamental == 0.0f || (d > first + 1 && before == 0.0f)) {
            continue;
        }
        const auto q = static_cast<int64_t>(weights[(d - first) / frameStep]);
        // Tolerance around each fundamental: 0.7 of four bins or of a semitone, whichever is
        // narrower. Two frames are continuous when their tolerance bands overlap, so an octave
        // jump or another misread pitch is not taken for a glide.
        const double g = 0.7 * std::min(4.0 * binWidth, fundamental / kSemitoneDivisor);
        const double gBefore = 0.7 * std::min(4.0 * binWidth, before / kSemitoneDivisor);
        const bool continuous = d > first + 1 && fundamental + g >= before - gBefore &&
                                before + gBefore >= fundamental - g;
        const bool bigStep = before >= fundamental + fundamental / stepDivisor ||
                             before <= fundamental - fundamental / stepDivisor;
        const int32_t direction = before > fundamental ? 1 : (before < fundamental ? -1 : 0);

        if (!inRun) {
            // A run needs an earlier visited frame to lean on, hence the test of lastFundamental.
            // The frame that opens the run is not added to the stable mean, which stays the pitch
            // the glide arrives at.
            if (continuous && bigStep && lastFundamental != 0.0f) {
                inRun = true;
                runDirection = direction;
                runStart = d;
            } else if (continuous) {
                if (stableWeight > 0) {
                    const double mean = geometricMean(stableWeight, stableLog);
                    // Drifting more than a semitone from the mean starts a new stable stretch at
                    // this frame, so the mean describes only the pitch nearest to the glide.
                    if (std::fabs(fundamental - mean) > mean / kSemitoneDivisor) {
                        stableWeight = 0;
                        stableLog = 0.0;
                        stableFirst = d;
                    }
                } else {
                    stableFirst = d;
                }
                stableLast = d;
                stableWeight += q;
                stableLog += static_cast<double>(q) * std::log(fundamental);
            }
        } else {
            // Stays -1 while the run goes on. It ends at this frame when the pitch breaks off or
            // changes direction, and one frame later in time when the weight is at most half that
            // of the frame visited before.
            int32_t runEnd = -1;
            if (continuous && direction == runDirection) {
                if (!(q > lastWeight / 2)) {
                    runEnd = d + 1;
                }
            } else {
                runEnd = d;
            }
            if (runEnd >= 0 && stableWeight > 0) {
                const double mean = geometricMean(stableWeight, stableLog);
                // The run must cover at least two semitones, and longer runs at least one semitone
                // per 0.1 s. With a period of 0.01 s, 30 frames need 30 * 0.1 = 3 semitones, while
                // 10 frames would need 1 and are held to 2.
                const double limit = std::max(2.0, (runStart - runEnd + 1) * perTenth);
                if (std::fabs(pitchOfFrequency(fundamental) -
                              pitchOfFrequency(static_cast<float>(mean))) >= limit &&
                    stableFirst - stableLast > shortestStretch) {
                    const uint8_t mark = static_cast<uint8_t>(
                        kMarkScoopFlattened | (runStart - runEnd > longScoop ? kMarkLongScoop : 0));
                    for (int32_t f = std::max(runEnd, first); f <= runStart && f < end; ++f) {
                        setBodyFrequencyAtFrame(body, f, static_cast<float>(mean), true);
                        marks[f - first] |= mark;
                    }
                }
                // The stable stretch is used up here whether or not the run was flattened, so the
                // next run is judged only against pitch gathered after this one in the scan.
                inRun = false;
                stableWeight = 0;
                stableLog = 0.0;
            }
        }
        lastFundamental = fundamental;
        lastWeight = q;
    }
}

float NoteBody::meanPitch(int32_t frameStep, int32_t first, int32_t end, bool useFormant,
                          int32_t track) const {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0f;
    }
    // A step below 1 is raised to 1, since it divides the weight count and drives the loops below.
    const int32_t step = std::max(frameStep, 1);
    // Both cleaning passes overwrite fundamentals, so they work on a duplicate and this const body
    // keeps its measured pitch. The duplicate belongs to this call and is released before the
    // final return.
    NoteBody* copy = nullptr;
    if (!duplicateNoteBody(this, &copy, false, false, false, 0, nullptr, false, -1.0f, -1.0f,
                           false)) {
        return 0.0f;
    }
    const int32_t n = std::max(frameCount(), 0);
    const int32_t from = std::max(first < 0 ? firstFrame : first, firstFrame);
    const int32_t to = std::min(end < 0 ? endFrame : end, endFrame);

    // The weight of a step frame is the amplitude of the last layer of the
    // highest harmonic that has layers.
    std::vector<float> weights(static_cast<size_t>((n + step - 1) / step), 1.0f);
    for (size_t k = 0; k < weights.size(); ++k) {
        const int64_t index = static_cast<int64_t>(k) * step;
        for (int32_t h = 0; h < harmonicCount; ++h) {
            for (int32_t layer = 0; layer < layersOf(*this, h); ++layer) {
                weights[k] = std::max(
                    1.0f, static_cast<float>(harmonics[h]->amplitudes[layer * static_cast<int64_t>(n) +
                                                                      index]));
            }
        }
    }
    std::vector<uint8_t> marks(static_cast<size_t>(std::max(n, 1)), 0);
    // The order matters: blips are levelled first, so that the scoop pass sees their replaced
    // pitch and not a fast swing that could pass for a glide.
    smoothPitchBlips(copy, step, weights.data(), marks.data(), t);
    flattenPitchScoops(copy, step, weights.data(), marks.data(), t);

    const double period = gTracks[t].framePeriod;
    // A quarter of the range, at most a tenth of a second. With a period of 0.008 s the cap is 12
    // frames: a range of 40 frames gives 10, one of 100 gives 12. It is taken off the ends of the
    // body, so a range well inside the body loses nothing.
    const int32_t trim = std::min(
        (to - from) / 4, period > 0.0 ? static_cast<int32_t>(0.1 / period) : (to - from) / 4);
    int32_t measuredFirst = std::max(from, firstFrame + trim);
    // Moved back to the step grid, because weights exist only there: with step 4, an offset of 10
    // becomes 8.
    measuredFirst = firstFrame + ((measuredFirst - firstFrame) / step) * step;
    const int32_t measuredEnd = std::min(endFrame - trim, to);

    double logSum = 0.0;
    double weightSum = 0.0;
    for (int32_t j = measuredFirst; j < measuredEnd; j += step) {
        const float f = fundamentalAt(*copy, j, useFormant);
        // Flattened glides hold a copied pitch and would count the settled part twice, so the
        // first estimate leaves them out.
        if (f != 0.0f && (marks[j - firstFrame] & kMarkScoopFlattened) == 0) {
            const double w = weights[(j - firstFrame) / step];
            logSum += w * std::log(f);
            weightSum += w;
        }
    }
    // The geometric mean of the fundamentals. If no frame could be counted, 440 Hz stands in, so
    // the result is then a pitch near that and not 0.
    const float estimate = pitchOfFrequency(
        weightSum > 0.0 ? static_cast<float>(std::exp(logSum / weightSum)) : 440.0f);
    double pitchSum = 0.0;
    double pitchWeights = 0.0;
    for (int32_t j = measuredFirst; j < measuredEnd; j += step) {
        const float f = fundamentalAt(*copy, j, useFormant);
        if (f == 0.0f) {
            continue;
        }
        const float p = pitchOfFrequency(f);
        // The second pass averages pitches only within 1 of the estimate, which keeps stray octave
        // errors out. Flattened frames are admitted here if they lie that near. With none in reach
        // the estimate itself is returned.
        if (p >= estimate - 1.0f && p <= estimate + 1.0f) {
            const double w = weights[(j - firstFrame) / step];
            pitchSum += w * p;
            pitchWeights += w;
        }
    }
    deleteNoteBody(copy);
    return pitchWeights > 0.0 ? static_cast<float>(pitchSum / pitchWeights) : estimate;
}

float NoteBody::meanFrequency(int32_t frameStep, int32_t first, int32_t end, bool useFormant,
                              int32_t track) const {
    // Answered here so that an unresolved track gives a frequency of 0 and not the conversion of
    // the pitch 0 that meanPitch returns for it.
    if (resolveTrack(track) < 0) {
        return 0.0f;
    }
    return frequencyOfPitch(meanPitch(frameStep, first, end, useFormant, track));
}

// ---------------------------------------------------------------------------
// Attack, panning
// ---------------------------------------------------------------------------

float NoteBody::attackPeak(int32_t first, int32_t end, const uint8_t* harmonicMask,
                           float framePeriodSeconds) const {
    const int32_t from = std::max(first < 0 ? firstFrame : first, firstFrame);
    const int32_t to = std::min(end < 0 ? endFrame : end, endFrame);
    const int32_t length = to - from;
    if (length <= 0) {
        return 0.0f;
    }
    const double period =
        framePeriodSeconds != 0.0f ? framePeriodSeconds : trackPeriod(-1);
    // Half a second in frames, or no limit of its own when the period is unknown; the length of
    // the range then decides. With a period of 0.01 s this is 50 frames, but a range of 60 cuts it
    // to two thirds, 40.
    int64_t count = period > 0.0 ? static_cast<int64_t>(0.5 / period + 0.5) : INT64_MAX;
    if (static_cast<double>(count) > 2.0 * length / 3.0) {
        // A range of one frame would come to 0 frames here, so at least one is looked at.
        count = std::max<int64_t>(1, (2 * static_cast<int64_t>(length)) / 3);
    }
    count = std::min<int64_t>(count, frameCount());
    float peak = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        peak = std::max(peak, summedAmplitude(*this, i, harmonicMask));
    }
    return peak;
}

float bodyAttackPeak(const NoteBody* body, int32_t first, int32_t end, const uint8_t* harmonicMask) {
    return body != nullptr ? body->attackPeak(first, end, harmonicMask, 0.0f) : 0.0f;
}

int32_t NoteBody::meanPanning(int32_t first, int32_t end) const {
    const int32_t n = frameCount();
    const int32_t from = std::max(first < 0 ? firstFrame : first, firstFrame);
    const int32_t to = std::min(end < 0 ? endFrame : end, endFrame);
    double weighted = 0.0;
    double weights = 0.0;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        const HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr || arrays->pannings == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < layerCounts[h]; ++k) {
            for (int32_t f = from; f < to; ++f) {
                const int64_t index = static_cast<int64_t>(k) * n + (f - firstFrame);
                // The floor lets silent frames count a little: a body of silence still yields the
                // plain mean of its pannings, and the weight sum is zero only when there was
                // nothing to read.
                const double w = std::max(0.001, static_cast<double>(arrays->amplitudes[index]));
                weighted += w * arrays->pannings[index];
                weights += w;
            }
        }
    }
    if (weights == 0.0) {
        return 0;
    }
    const double mean = std::min(weighted / weights, 32767.0);
    const auto rounded = static_cast<int32_t>(std::round(mean));
    // Together with the upper limit above, this keeps the result within -32767 to 32767, the same
    // distance on both sides.
    return rounded <= -32767 ? -32767 : rounded;
}

// ---------------------------------------------------------------------------
// Fundamental and inharmonicity of eight harmonics
// ---------------------------------------------------------------------------

float estimateFundamental(const float frequencies[8], const float levels[8], int32_t* count) {
    const float threshold = harmonicLevelThreshold();
    double sum = 0.0;
    double weights = 0.0;
    int32_t used = 0;
    for (int32_t m = 1; m <= 8; ++m) {
        if (levels[m - 1] > threshold) {
            // Each harmonic votes for a fundamental of its frequency over its number, weighted by
            // its level. Level 1000 at 440 Hz and level 500 at 884 Hz vote 440 and 442 and give
            // 440.67.
            sum += static_cast<double>(levels[m - 1]) * frequencies[m - 1] / m;
            weights += levels[m - 1];
            ++used;
        }
    }
    // With no strong harmonic, whatever has a level is used. The count stays 0, which tells
    // estimateInharmonicity that the value is too weakly founded for a fit.
    if (used == 0) {
        for (int32_t m = 1; m <= 8; ++m) {
            if (levels[m - 1] != 0.0f) {
                sum += static_cast<double>(levels[m - 1]) * frequencies[m - 1] / m;
                weights += levels[m - 1];
            }
        }
    }
    if (count != nullptr) {
        *count = used;
    }
    return weights != 0.0 ? static_cast<float>(sum / weights) : 0.0f;
}

// The fundamental cancels out, leaving 1 / (4433.1914 * 575), about 3.9e-7, for any fundamental.
// It must not be zero, as the quotient is still formed with it.
float minInharmonicity(float fundamental) {
    const double x = fundamental;
    return static_cast<float>((24.0 * x / 4433.1914) / (24.0 * x * 575.0));
}

// Grows with the square of the distance above 90 Hz: 190 Hz allows 0.04. Below 90 Hz the limit of
// 0 lies under the lower bound, so a bounded estimate there is always 0.
float maxInharmonicity(float fundamental) {
    if (fundamental < 90.0f) {
        return 0.0f;
    }
    const double excess = static_cast<double>(fundamental) - 90.0;
    return static_cast<float>(excess * excess * 4e-6);
}

// The fundamental is both input and output: a nonzero value is held fixed and left as it is, while
// 0 asks for it to be found and stored. The result is 0 when too few harmonics stand out or the
// fit falls outside the bounds.
float estimateInharmonicity(float* fundamental, const float frequencies[8], const float levels[8],
                            bool checkBounds) {
    const float threshold = harmonicLevelThreshold();
    int32_t above = 0;
    const float estimate = estimateFundamental(frequencies, levels, &above);
    // Harmonics that must exceed the threshold: four as a rule, three above 650 Hz, and two above
    // 1000 Hz if the first is strong and the second and third together are.
    int32_t needed = 4;
    if (estimate > 1000.0f && levels[0] > threshold && threshold < levels[1] + levels[2]) {
        needed = 2;
    } else if (estimate > 650.0f) {
        needed = 3;
    }
    const float given = *fundamental;
    if (above < needed) {
        if (given == 0.0f) {
            *fundamental = estimate;
        }
        return 0.0f;
    }
    // Weighted least squares of f_m = m x + m (m^2 - 1) y, weight l_m^2 m^2;
    // floor raises each measured f_m to at least m times that fundamental.
    const auto fit = [&](double floor, double* x, double* b) {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0, sf = 0.0, sg = 0.0;
        for (int32_t m = 1; m <= 8; ++m) {
            const double level = levels[m - 1];
            if (level == 0.0) {
                continue;
            }
            const double w = level * level * m * m;
            const double stretch = static_cast<double>(m) * m - 1.0;
            // With a floor of 100, a third harmonic measured at 298 is raised to 300 and so reads
            // as 100 after the division. Dividing by m turns the model into x + (m^2 - 1) y, which
            // is why m^2 sits in the weight.
            const double fm = std::max(static_cast<double>(frequencies[m - 1]), m * floor) / m;
            s1 += w;
            s2 += w * stretch;
            s3 += w * stretch * stretch;
            sf += w * fm;
            sg += w * stretch * fm;
        }
        if (given == 0.0f) {
            // Zero when the harmonics cannot separate the two unknowns, for example when only the
            // first has a level; the plain estimate then serves as the fundamental.
            const double divisor = s2 * s2 - s1 * s3;
            *x = divisor != 0.0 ? (sg * s2 - sf * s3) / divisor : estimate;
        } else {
            *x = given;
        }
        *b = (*x != 0.0 && s3 != 0.0) ? (sg - *x * s2) / (*x * s3) : 0.0;
    };
    double x = 0.0;
    double b = 0.0;
    if (given != 0.0f) {
        fit(given, &x, &b);
    } else {
        fit(0.0, &x, &b);
        // The first fit has no floor and yields a fundamental; the second takes it as the floor,
        // so no harmonic pulls the inharmonicity below zero stretch. The floor is passed by value,
        // so writing x through the pointer does not disturb it.
        fit(x, &x, &b);
    }
    float result = static_cast<float>(b);
    if (checkBounds) {
        const float fitted = static_cast<float>(x);
        if (result < minInharmonicity(fitted) || result > maxInharmonicity(fitted)) {
            result = 0.0f;
        }
    }
    // A fitted fundamental is only meaningful along with its inharmonicity. If that was rejected
    // or came out as 0, the weighted average is stored instead.
    if (given == 0.0f) {
        *fundamental = result == 0.0f ? estimate : static_cast<float>(x);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Pitch rounding of a track
// ---------------------------------------------------------------------------

void unifyPitchRounding(int32_t firstNote, int32_t endNote, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || (gTracks[t].trackFlags & kTrackFlagPitchRounding) == 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    const int32_t lowest = std::max(firstNote, 0);
    const float windowStart =
        static_cast<float>(std::max(0.0, trackEndTime(t) - kPitchRoundingWindow));
    // Deviation from the nearest semitone in half-semitone units.
    const auto deviation = [](const NoteRecord& note) {
        const float rounded = frequencyOfPitch(std::round(pitchOfFrequency(note.frequency)));
        // At 440 Hz a unit is 440 / 34.634 = 12.7 Hz, so 445 Hz deviates by about 0.39 and counts
        // as sharp.
        return rounded > 0.0f ? (note.frequency - rounded) / (rounded / kHalfSemitoneDivisor) : 0.0;
    };
    int32_t scanned = 0;
    int32_t off = 0;
    int32_t sharp = 0;
    int32_t flat = 0;
    for (int32_t i = count - 1; i >= lowest; --i) {
        NoteRecord& note = list.notes[i];
        // The window limits the scan only when no single note is asked for. The loop that adjusts
        // repeats this test, so it reaches the same notes that were counted.
        if (endNote == -1 && note.sortedEnd < windowStart) {
            break;
        }
        // Cleared before the vote, so after a failed vote none of the scanned notes keeps the
        // mark.
        note.flags &= ~kNoteFlagPitchRounded;
        const double d = deviation(note);
        ++scanned;
        off += std::fabs(d) > 0.2 ? 1 : 0;
        sharp += d > 0.3 ? 1 : 0;
        flat += d < -0.3 ? 1 : 0;
    }
    // At least four notes, 70 % of them more than 0.2 off and 51 % more than 0.3 off. Percentages
    // are truncated: 7 of 10 off passes, 5 of 10 clearly sharp or flat does not. The count is
    // tested first and so guards the divisions.
    if (scanned < 4 || off * 100 / scanned < 70 || (sharp + flat) * 100 / scanned < 51) {
        return;
    }
    const auto adjust = [&](NoteRecord& note) {
        const double d = deviation(note);
        // Makes the minority round the way the majority does. If most notes are flat, one measured
        // at 60.4 deviates by about 0.81 and goes up by one, joining a neighbour at 60.6 that
        // rounds up by itself. A tie counts as sharp, so flat notes then go down.
        if (d > 0.3 && flat > sharp) {
            note.pitch += 1.0f;
        } else if (d < -0.3 && sharp >= flat) {
            note.pitch -= 1.0f;
        }
        note.flags |= kNoteFlagPitchRounded;
    };
    // For a single note the others only vote. An index outside the list changes no pitch.
    if (endNote != -1) {
        if (endNote >= 0 && endNote < count) {
            adjust(list.notes[endNote]);
        }
        return;
    }
    for (int32_t i = count - 1; i >= lowest; --i) {
        if (list.notes[i].sortedEnd < windowStart) {
            break;
        }
        adjust(list.notes[i]);
    }
}

// ---------------------------------------------------------------------------
// Conversions and loudness
// ---------------------------------------------------------------------------

int64_t framesForSeconds(double seconds, int32_t track) {
    const double period = trackPeriod(track);
    if (period <= 0.0) {
        return 0;
    }
    // Half a period is added so that the cast rounds to the nearest frame: with a period of 0.01
    // s, 0.027 s gives 0.032 / 0.01, so 3 frames. Negative times count as 0.
    return static_cast<int64_t>((0.5 * period + std::max(seconds, 0.0)) / period);
}

double framesToSeconds(int64_t frames, int32_t track) {
    return static_cast<double>(frames) * trackPeriod(track);
}

float NoteBody::weightedLoudness(int32_t frame, int32_t layer) const {
    const int32_t n = frameCount();
    if (n <= 0) {
        return 0.0f;
    }
    // Must come before the sum below reads gLoudnessWeights.
    buildLoudnessTables();
    const int32_t index = std::clamp(frame, firstFrame, endFrame - 1) - firstFrame;
    const int32_t values = valueCount();
    double sum = 0.0;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        const HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < layerCounts[h]; ++k) {
            if (layer >= 0 && k != layer) {
                continue;
            }
            const double e = arrays->amplitudes[static_cast<int64_t>(k) * n + index];
            // Silence adds nothing and has no logarithm.
            if (e <= 0.0) {
                continue;
            }
            int32_t level = static_cast<int32_t>(20.0 * std::log10(e / kFullScale) + 0.5);
            // Limited to 0 down to -90, since the negated level picks a row of the table; anything
            // under -89 shares the last row.
            level = level >= 0 ? 0 : (level < -89 ? -90 : level);
            float f = 0.0f;
            if (arrays->frequencies != nullptr) {
                f = isSingleValue() ? arrays->frequencies[0]
                                    : arrays->frequencies[static_cast<int64_t>(k) * values + index];
            }
            // A harmonic without frequencies is weighted as if at 20 Hz, the lowest column used.
            const int32_t hz = std::clamp(static_cast<int32_t>(f), 20, kLoudnessFrequencies - 1);
            // The level is zero or negative, so subtracting moves forward through the table: 440
            // Hz at level -20 reads element 440 + 20 * kLoudnessFrequencies.
            sum += gLoudnessWeights[hz - kLoudnessFrequencies * level] * e;
        }
    }
    return static_cast<float>(sum);
}

// ---------------------------------------------------------------------------
// Layer types of notes
// ---------------------------------------------------------------------------

float layerTypeWeight(int32_t note) {
    const int32_t t = resolveTrack(-1);
    // The sign is tested before the cast, which would turn a negative index into a huge unsigned
    // one.
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        return 0.0f;
    }
    const NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    const uint16_t type = record.body != nullptr ? record.body->layerTypeSlots[0].type : 0;
    float weight = 0.5f;
    if (record.body == nullptr || type == 0 || type == kNoLayerType) {
        weight = 0.1f;
    } else {
        switch (type) {
            case 3: case 7: case 8: case 9: case 10: case 11: case 15:
                weight = 0.7f;
                break;
            case 4: case 5: case 6: case 12:
                weight = 0.6f;
                break;
            case 18: case 19:
                weight = 1.0f;
                break;
            default:
                break;
        }
    }
    // Unpitched high sounds (type 20) count as inaudible here.
    const float audibility = record.body == nullptr || type == 20
                                 ? 0.0f
                                 : 1.0f - record.passMarks[kNoteMaskingMark] / 255.0f;
    // The masking mark runs from 0, fully heard, to 255, fully masked. A type 4 note with mark 51
    // gives (1 - 0.2) * 0.6 = 0.48. A note without a body gives 0 whatever its weight.
    return audibility * weight;
}

// The range test has to come first, as it keeps types beyond the built-in ones from indexing the
// table.
bool layerTypeHasFlag20(uint16_t layerType) {
    return layerType < kBuiltinLayerTypes && (gLayerTypes[layerType].flags & 0x20) != 0;
}

// Both ends are included. Types 9 to 11 share the weight of 3, 7 and 8 in layerTypeWeight but do
// not belong here.
bool isInharmonicLayerType(uint16_t layerType) { return layerType >= 3 && layerType <= 8; }

void clearNoteLayerTypes() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr) {
            // Zero is the type that layerTypeWeight treats as unclassified, with weight 0.1. The
            // size covers all slots only as long as layerTypeSlots is an array inside the body and
            // not a pointer.
            std::memset(list.notes[i].body->layerTypeSlots, 0,
                        sizeof(list.notes[i].body->layerTypeSlots));
        }
    }
}
