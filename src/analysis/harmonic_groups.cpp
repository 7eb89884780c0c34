// Harmonic groups of a frame from its peaks: pairs of peaks propose
// fundamentals, each proposal is extended harmonic by harmonic into
// candidates, and the accept loop takes the best candidate into the frame's
// groups, subtracts its harmonics from the peaks and re-validates the
// candidates that shared them, until the search budget is spent. Also the
// harmonic search that completes a candidate from the peaks. Works in the
// context's candidate table and the frame's peaks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_spectra.h"

namespace {

// Divisors that give the width of a semitone in Hz above and below a frequency: 440 / 16.817154 is
// about 26.2 (440 to 466.2) and 440 / 17.817154 is about 24.7 (440 to 415.3).
constexpr float kSemitoneUp = 16.817154f;
constexpr float kSemitoneDown = 17.817154f;
// Two different peaks propose a fundamental only this far apart (Hz).
constexpr float kLeastPairDistance = 15.0f;
// A pitch guide allows fundamentals within a 34.634308th of its frequency.
constexpr float kGuideDivisor = 34.634308f;
// Peaks above this can seed only the lowest harmonics.
constexpr float kHighSeedHz = 3000.0f;
// Seeds of a proposal are harmonics 1..8; the series grows upwards while its
// highest index is at most 6 (harmonic 7), and not beyond this frequency.
constexpr int32_t kSeedHarmonics = 8;
constexpr int32_t kHighestGrowingIndex = 6;
constexpr float kSeriesTopHz = 16000.0f;
// Caps the peaks tried per side in one growth step. With the empty choice added there are at most
// 9 per side, so one call branches into at most 81 combinations.
constexpr int32_t kMostAlternatives = 8;
// A peak used this often as a harmonic is spent for that harmonic.
constexpr uint8_t kSpentUses = 3;
// Compared with >, so a peak stops seeding pairs at its third use as that harmonic, the same point
// at which kSpentUses stops it elsewhere.
constexpr uint8_t kMostPairUses = 2;
constexpr int32_t kPanLimit = 28672;
constexpr int32_t kHighestBucket = kPeakBuckets - 1;
constexpr float kBucketHz = 50.0f;
// Added before truncation to round to the nearest whole number; the extra 0.0001 lets a ratio that
// falls a hair short of a half still go up, so 2.4999 becomes 3.
constexpr double kRoundUp = 0.5001;

// The difference is taken in int, so pans at opposite ends of the int16_t range do not wrap.
bool compatible(int16_t a, int16_t b) { return std::abs(a - b) <= kPanLimit; }

int32_t bucketOf(float frequency) {
    // The negated test sends NaN to bucket 0 along with zero and negative frequencies, before the
    // cast to an integer.
    if (!(frequency > 0.0f)) {
        return 0;
    }
    return std::min(static_cast<int32_t>(frequency / kBucketHz), kHighestBucket);
}

// Level arithmetic on amplitudes: a - b, 0 when nothing remains.
float levelMinus(float a, float b) {
    // Levels are not proportional to amplitude, so the subtraction has to be done on amplitudes
    // and converted back.
    const float rest = levelToAmplitude(a) - levelToAmplitude(b);
    return rest > 0.0f ? amplitudeToLevel(rest) : 0.0f;
}

}  // namespace

// The sign of the deviation picks the side: a negative one gets the slightly narrower semitone
// below. The mode's own tolerance is the lower limit, which matters at low frequencies where a
// semitone is only a few Hz.
float harmonicTolerance(float frequency, float sign, const AnalysisModeSettings& mode) {
    const float semitone = sign < 0.0f ? frequency / kSemitoneDown : frequency / kSemitoneUp;
    return std::max(semitone, harmonicTolerance(mode));
}

// Iterative quicksort of the indices, ascending by the float stored in the first bytes of each
// record; the records stay where they are. The caller's stack needs room for 2 * count entries,
// the depth reached when the input is already in order. Equal keys may change their relative
// order.
void sortIndicesByKey(uint16_t* indices, const void* records, size_t recordBytes, int32_t count, int32_t* stack) {
    if (count < 2) {
        return;
    }
    const auto key = [&](uint16_t index) {
        float value;
        std::memcpy(&value, static_cast<const uint8_t*>(records) + recordBytes * index, sizeof(float));
        return value;
    };
    int32_t top = 0;
    stack[top++] = 0;
    stack[top++] = count - 1;
    while (top > 0) {
        // Bounds come off in the reverse of the order they were pushed, hi before lo.
        const int32_t hi = stack[--top];
        const int32_t lo = stack[--top];
        if (lo >= hi) {
            continue;
        }
        // The first element is the pivot and smaller keys are gathered behind it. Keys 5, 3, 8, 1
        // become 5, 3, 1, 8 with store at 2, and the final swap gives 1, 3, 5, 8.
        const float pivot = key(indices[lo]);
        int32_t store = lo;
        for (int32_t i = lo + 1; i <= hi; ++i) {
            if (key(indices[i]) < pivot) {
                ++store;
                std::swap(indices[store], indices[i]);
            }
        }
        // Puts the pivot in its final place, so both new ranges can leave it out and every split
        // shrinks the work.
        std::swap(indices[lo], indices[store]);
        stack[top++] = lo;
        stack[top++] = store - 1;
        stack[top++] = store + 1;
        stack[top++] = hi;
    }
}

// Builds the frequency-ordered view of the peaks that the window searches scan. It relies on the
// frequency being the leading float of SpectralPeak, because that is what the sort reads. The
// entries are copies, so a later change of a peak's level has to be written here as well.
void buildPeakOrder(AnalysisContext* context, const SpectralPeak* peaks, int32_t count) {
    uint16_t* order = context->sortedPeakIndex;
    for (int32_t i = 0; i < count; ++i) {
        order[i] = static_cast<uint16_t>(i);
    }
    sortIndicesByKey(order, peaks, sizeof(SpectralPeak), count, context->sortStack);
    for (int32_t i = 0; i < count; ++i) {
        const SpectralPeak& p = peaks[order[i]];
        context->sortedPeaks[i] = {p.frequency, p.pitch, p.level, p.pan, order[i]};
        // The inverse of the order: from a peak's own index to its place in sortedPeaks, which the
        // accept loop uses to update the copied level.
        context->sortedPeakPosition[order[i]] = static_cast<uint16_t>(i);
    }
    const SortedPeak* sorted = context->sortedPeaks;
    int32_t position = 0;
    for (int32_t k = 0; k < kPeakBuckets; ++k) {
        const float edge = kBucketHz * static_cast<float>(k);
        while (position < count && sorted[position].frequency < edge) {
            ++position;
        }
        // Each bucket holds the position of the first peak at or above its lower edge, or count
        // when there is none. Peaks at 40, 120 and 130 Hz give 0, 1, 1, 3 for the first four
        // buckets, so a scan from a bucket may still meet peaks below its window.
        context->peakBucketIndex[k] = static_cast<uint16_t>(position);
    }
}

// Takes the next slot of the raw table and appends it to the candidate list. Returns null when the
// table is full, so callers must test the result.
FundamentalCandidate* newCandidate(AnalysisContext* context, float f0, float inharmonicity, int16_t pan) {
    if (context->candidateTableCount >= kMaxRawCandidates) {
        return nullptr;
    }
    const int32_t index = context->candidateTableCount++;
    FundamentalCandidate* c = &context->rawCandidates[index];
    std::memset(c, 0, sizeof(FundamentalCandidate));
    c->f0 = f0;
    c->inharmonicity = inharmonicity;
    c->pan = pan;
    c->historyMatch = 255;
    // Zero is a valid peak index, so the cleared harmonics have to be set to -1 to mean that no
    // peak is assigned.
    for (CandidateHarmonic& h : c->harmonics) {
        h.peak = -1;
        h.seedPeak = -1;
    }
    c->harmonics[0].pitch = f0 > 0.0f ? pitchOfFrequency(f0) : 0.0f;
    if (context->candidateListCount < kMaxRawCandidates) {
        context->candidateList[context->candidateListCount++] = static_cast<uint16_t>(index);
    }
    return c;
}

// Finds the best peak for harmonics from + 1 to `to` and returns how many were found. Harmonic m
// is stored at index m - 1. The caller must supply pitches[0], which is read and not computed, and
// must initialise *highest, which is written only when a peak matches.
int32_t searchHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, float* levels,
                        int32_t* peakIndices, float* pitches, float f0, float inharmonicity, int16_t pan,
                        int32_t from, int32_t to, int32_t* highest) {
    const AnalysisModeSettings& mode = context->mode;
    const float w = harmonicTolerance(mode);
    const SortedPeak* sorted = context->sortedPeaks;
    const int32_t last = std::min(to, kMaxHarmonicsPerGroup);
    // Clears just the range being searched, so harmonics below `from` keep their values;
    // pitches[0] is spared because it is an input.
    for (int32_t m = std::max(from, 0); m < last; ++m) {
        levels[m] = 0.0f;
        if (m >= 1) {
            pitches[m] = 0.0f;
        }
        peakIndices[m] = -1;
    }
    int32_t found = 0;
    // Expected frequencies rise with m, so each search can start at the first peak of an earlier
    // window instead of going back to the beginning.
    int32_t cursor = 0;
    for (int32_t m = from + 1; m <= last; ++m) {
        float expected = static_cast<float>(m) * f0;
        if (inharmonicity > 0.0f) {
            // Stretches the partials by 1 + (m * m - 1) * inharmonicity, which leaves the first
            // harmonic at f0. With f0 = 100 and 0.0001, harmonic 10 moves from 1000 to 1009.9 Hz.
            expected *= static_cast<float>(m * m - 1) * inharmonicity + 1.0f;
        }
        if (expected > kHighestHarmonicHz) {
            break;
        }
        const float pitch = m == 1 ? pitches[0] : pitchOfFrequency(expected);
        if (m >= 2) {
            pitches[m - 1] = pitch;
        }
        // Takes the wider of the fixed tolerance and a semitone down, so the starting bucket lies
        // at or below the lower end of the window. The clamp covers a negative result at low
        // frequencies.
        const float reach = std::max(w, expected / kSemitoneDown);
        const int32_t bucket = std::clamp(static_cast<int32_t>((expected - reach) / kBucketHz), 0, kHighestBucket);
        int32_t position = std::max(cursor, static_cast<int32_t>(context->peakBucketIndex[bucket]));
        bool moved = false;
        float bestScore = 0.0f;
        int32_t best = -1;
        for (; position < count; ++position) {
            const SortedPeak& p = sorted[position];
            // A peak is skipped only when it is too low by both measures, and the scan ends only
            // when one is too high by both. The window is therefore the wider of one pitch unit
            // and w Hz on each side.
            if (p.pitch <= pitch - 1.0f && p.frequency <= expected - w) {
                continue;
            }
            if (p.pitch >= pitch + 1.0f && p.frequency >= expected + w) {
                break;
            }
            // Marked before the pan test, so the cursor records the first peak in the window even
            // if its pan rules it out for this candidate. It does not move past the chosen peak,
            // so neighbouring harmonics may pick the same one.
            if (!moved) {
                cursor = position;
                moved = true;
            }
            if (!compatible(p.pan, pan)) {
                continue;
            }
            const float score = harmonicMatchWeight(expected, pitch, p.frequency, p.pitch, mode);
            // The score starts at 0, so a peak with no match weight is never chosen, and on a tie
            // the lower-frequency peak stays.
            if (score > bestScore) {
                bestScore = score;
                best = p.peak;
            }
        }
        if (best >= 0) {
            // The match weight scales the peak's current level, which the accept loop lowers as
            // groups are taken, so a later search sees only what is left.
            levels[m - 1] = bestScore * peaks[best].level;
            peakIndices[m - 1] = best;
            *highest = m;
            ++found;
        }
    }
    return found;
}

// Fills the harmonics from index `known` upwards by searching the peaks and leaves the earlier
// ones of the candidate untouched. The candidate's f0, inharmonicity, pan and first pitch must be
// set beforehand.
void completeCandidate(AnalysisContext* context, FundamentalCandidate* c, const SpectralPeak* peaks, int32_t count,
                       int32_t known) {
    float levels[kMaxHarmonicsPerGroup] = {};
    int32_t indices[kMaxHarmonicsPerGroup];
    float pitches[kMaxHarmonicsPerGroup] = {};
    for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
        indices[h] = -1;
    }
    for (int32_t h = 0; h < known && h < kMaxHarmonicsPerGroup; ++h) {
        levels[h] = c->harmonics[h].limitedLevel;
        pitches[h] = c->harmonics[h].pitch;
        indices[h] = c->harmonics[h].peak;
    }
    // Needed when known is 0: the copy loop then does nothing, yet the search reads the first
    // harmonic's pitch from here.
    pitches[0] = c->harmonics[0].pitch;
    int32_t highest = 0;
    searchHarmonics(context, peaks, count, levels, indices, pitches, c->f0, c->inharmonicity, c->pan, known,
                    kMaxHarmonicsPerGroup, &highest);
    const float top = highestAnalysedFrequency();
    for (int32_t h = known; h < kMaxHarmonicsPerGroup; ++h) {
        CandidateHarmonic& harmonic = c->harmonics[h];
        harmonic.seedPeak = -1;
        if (indices[h] >= 0) {
            harmonic.peak = indices[h];
            harmonic.level = levels[h];
            harmonic.measuredLevel = levels[h];
            harmonic.pitch = pitches[h];
            continue;
        }
        // A harmonic without a peak still gets its expected pitch, with the same stretch as in the
        // search. At or above the highest analysed frequency the pitch is set to 255 instead.
        harmonic.peak = -1;
        float expected = static_cast<float>(h + 1) * c->f0;
        if (c->inharmonicity > 0.0f) {
            expected *= static_cast<float>((h + 1) * (h + 1) - 1) * c->inharmonicity + 1.0f;
        }
        harmonic.pitch = expected < top ? pitchOfFrequency(expected) : 255.0f;
    }
    c->harmonicCount = static_cast<uint8_t>(std::max(highest, 0));
    // The harmonics have just changed, so the flag set for the earlier ones must not survive.
    c->flags &= static_cast<uint8_t>(~kCandidateFlagFitsCached);
}

// ---------------------------------------------------------------------------
// Candidates from pairs of peaks
// ---------------------------------------------------------------------------

void extendHarmonicSeries(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t lo,
                          int32_t hi, int32_t* seeds9, int32_t frame) {
    // Grows a seed series by one harmonic per side and calls itself for each combination of
    // choices. seeds9 is indexed by harmonic number 1 to 8, with entry 0 unused and -1 for a
    // missing harmonic, while lo and hi are 0-based indices of the range covered so far. For
    // harmonics 2 and 3, lo is 1 and hi is 2, so the next ones are numbers lo = 1 and hi + 2 = 4.
    const AnalysisModeSettings& mode = context->mode;
    const float w = harmonicTolerance(mode);
    const auto frequencyOf = [&](int32_t number) { return peaks[seeds9[number]].frequency; };
    int32_t seeded[kSeedHarmonics];
    int32_t seededCount = 0;
    for (int32_t number = 1; number <= kSeedHarmonics; ++number) {
        if (seeds9[number] >= 0) {
            seeded[seededCount++] = number;
        }
    }
    if (seededCount == 0) {
        return;
    }
    // Pan of the series: the level-weighted mean pan of its seeds.
    int16_t pan = 0;
    // With fewer than three passes the pan stays 0 for the whole series.
    if (context->passCount >= 3) {
        double sum = 0.0;
        double weights = 0.0;
        for (int32_t i = 0; i < seededCount; ++i) {
            const SpectralPeak& p = peaks[seeds9[seeded[i]]];
            sum += static_cast<double>(p.pan) * p.level;
            weights += p.level;
        }
        double mean = weights > 0.0 ? sum / weights : 0.0;
        // Rounds away from zero on both sides before truncation, so left and right pans are
        // treated alike; the clamp then keeps the cast within int16_t.
        mean += mean >= 0.0 ? kRoundUp : -kRoundUp;
        pan = static_cast<int16_t>(std::clamp(std::trunc(mean), -32767.0, 32767.0));
    }

    // The windows of the next harmonic below and above the series, from the
    // spacing of its two outermost seeds on that side (0-based indices).
    bool lowerDone = lo <= 0;
    float lowerFrom = 0.0f;
    float lowerTo = 0.0f;
    if (!lowerDone) {
        // Missing harmonics may lie between the seeds, so the spacing is divided by their index
        // distance. Seeds 2 and 3 at 200 and 300 Hz with lo = 1 give a spacing of 100 and predict
        // harmonic 1 at 200 - 1 * 100 = 100 Hz.
        const int32_t a = seeded[0] - 1;
        const int32_t b = (seededCount > 1 ? seeded[1] : seeded[0]) - 1;
        const float spacing = b > a ? (frequencyOf(b + 1) - frequencyOf(a + 1)) / static_cast<float>(b - a)
                                    : frequencyOf(a + 1);
        const float predicted = frequencyOf(a + 1) - static_cast<float>(a - lo + 1) * spacing;
        // The window is about a quarter semitone of the spacing below and a third above, but at
        // least w on either side. At a spacing of 100 Hz these are only 1.4 and 2.0 Hz, so w often
        // decides.
        lowerFrom = predicted - std::max(spacing / kSemitoneDown / 4.0f, w);
        lowerTo = predicted + std::max(spacing / kSemitoneUp / 3.0f, w);
        // Nothing is looked for once the whole window lies below the lowest allowed fundamental.
        lowerDone = lowerTo < mode.lowestFundamental;
    }
    bool upperDone = hi > kHighestGrowingIndex;
    float upperFrom = 0.0f;
    float upperTo = 0.0f;
    if (!upperDone) {
        float spacing;
        float predicted;
        if (seededCount > 1) {
            const int32_t a = seeded[seededCount - 2] - 1;
            const int32_t b = seeded[seededCount - 1] - 1;
            spacing = (frequencyOf(b + 1) - frequencyOf(a + 1)) / static_cast<float>(b - a);
            // Counts on from the highest seed actually present, across any harmonics left empty
            // above it. Seeds 2 and 3 at 200 and 300 Hz with hi = 2 predict harmonic 4 at 300 + 1
            // * 100 = 400 Hz.
            predicted = frequencyOf(b + 1) + static_cast<float>(hi - b + 1) * spacing;
        } else {
            // A lone seed comes from a peak paired with itself and is harmonic 1, so its own
            // frequency is the spacing.
            spacing = frequencyOf(seeded[0]);
            predicted = static_cast<float>(hi + 2) * spacing;
        }
        upperFrom = predicted - std::max(spacing / kSemitoneDown / 4.0f, w);
        upperTo = predicted + std::max(spacing / kSemitoneUp / 3.0f, w);
        upperDone = upperFrom > kSeriesTopHz;
    }
    // Neither side can grow, so the series becomes a candidate. The pointer moves up by one
    // because the receiver takes harmonic 1 at index 0.
    if (lowerDone && upperDone) {
        addFundamentalCandidate(context, peaks, count, seeds9 + 1, pan, -1);
        return;
    }

    // Collects up to kMostAlternatives peaks in the window that are still loud enough, match the
    // series in pan and are not spent as this harmonic number. Peaks come in ascending frequency,
    // so when there are too many the highest ones are left out.
    const auto alternatives = [&](float from, float to, int32_t number, int32_t* out) {
        int32_t found = 0;
        const SortedPeak* sorted = context->sortedPeaks;
        for (int32_t position = context->peakBucketIndex[bucketOf(from)];
             position < count && found < kMostAlternatives; ++position) {
            const SortedPeak& p = sorted[position];
            if (p.frequency < from) {
                continue;
            }
            if (p.frequency > to) {
                break;
            }
            if (p.level >= kAbsentLevel && compatible(p.pan, pan) && peaks[p.peak].useCount[number - 1] < kSpentUses) {
                out[found++] = p.peak;
            }
        }
        return found;
    };
    int32_t lower[kMostAlternatives + 1];
    int32_t upper[kMostAlternatives + 1];
    // Choice 0 leaves the harmonic empty and is tried even when peaks were found, so a wrong or
    // missing peak does not end the series.
    lower[0] = -1;
    upper[0] = -1;
    const int32_t lowerChoices = 1 + (lowerDone ? 0 : alternatives(lowerFrom, lowerTo, lo, lower + 1));
    const int32_t upperChoices = 1 + (upperDone ? 0 : alternatives(upperFrom, upperTo, hi + 2, upper + 1));
    for (int32_t l = 0; l < lowerChoices; ++l) {
        for (int32_t u = 0; u < upperChoices; ++u) {
            int32_t next[kSeedHarmonics + 1];
            // Each combination works on its own copy; writing into seeds9 would carry one branch's
            // choice over into the next.
            std::copy(seeds9, seeds9 + kSeedHarmonics + 1, next);
            int32_t nextLo = lo;
            // The lower index goes down even when no peak was looked for, in which case the entry
            // is just -1.
            if (lo >= 1) {
                next[lo] = lower[l];
                nextLo = lo - 1;
            }
            // hi rises by one per level until harmonic 8 is covered, and after that only the lower
            // side moves. Every call thus raises hi or lowers lo, which bounds the recursion.
            if (hi <= kHighestGrowingIndex) {
                next[hi + 2] = upper[u];
                extendHarmonicSeries(context, peaks, count, nextLo, hi + 1, next, frame);
            } else if (lo <= 0) {
                addFundamentalCandidate(context, peaks, count, next + 1, pan, -1);
            } else {
                extendHarmonicSeries(context, peaks, count, nextLo, hi, next, frame);
            }
        }
    }
}

// Restarts the candidate table and fills it from every usable pair of peaks, including each peak
// with itself. A pair must agree on a fundamental, pass the range, guide and use limits and be new
// in the table before its two peaks are handed to extendHarmonicSeries as seeds.
void candidatesFromPeakPairs(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t frame) {
    const AnalysisModeSettings& mode = context->mode;
    const float w = harmonicTolerance(mode);
    const bool stereo = context->passCount >= 3;
    float guide = 0.0f;
    // The guide curve is indexed by the absolute frame. Outside the curve, or where it holds 0,
    // the guide stays 0 and does not restrict the fundamentals.
    const int64_t absolute = static_cast<int64_t>(context->blockStartFrame) + frame - context->firstFrame;
    if (gPitchGuideCurve != nullptr && absolute >= 0 && absolute < static_cast<int64_t>(gPitchGuideFrames)) {
        guide = gPitchGuideCurve[absolute];
    }
    context->candidateTableCount = 0;
    context->candidateListCount = 0;
    context->candidateOrderedCount = 0;

    for (int32_t i = 0; i < count; ++i) {
        if (peaks[i].level < kAbsentLevel) {
            continue;
        }
        for (int32_t j = i; j < count; ++j) {
            if (peaks[j].level < kAbsentLevel) {
                continue;
            }
            const float d = peaks[i].frequency;
            const float e = peaks[j].frequency;
            const bool self = j == i;
            // A peak paired with itself proposes its own frequency as the fundamental, which makes
            // it harmonic 1.
            const float distance = self ? d : std::fabs(d - e);
            if (!self && distance < kLeastPairDistance) {
                continue;
            }
            if (stereo && !compatible(peaks[i].pan, peaks[j].pan)) {
                continue;
            }
            // The first of f, f / 2, f / 3 of which both peaks lie near a multiple.
            int32_t order = 0;
            float fundamental = 0.0f;
            // For 300 and 500 Hz the distance is 200, but 300 lies 100 Hz from the nearest
            // multiple of 200, so k = 1 fails. With k = 2 the trial is 100 and both fit as
            // harmonics 3 and 5.
            for (int32_t k = 1; k <= 3 && order == 0; ++k) {
                const float trial = distance / static_cast<float>(k);
                const float reach = std::max(trial / kSemitoneUp, w);
                const float nearD = std::trunc(d / trial + static_cast<float>(kRoundUp)) * trial;
                const float nearE = std::trunc(e / trial + static_cast<float>(kRoundUp)) * trial;
                if (std::fabs(d - nearD) <= reach && std::fabs(e - nearE) <= reach) {
                    order = k;
                    fundamental = trial;
                }
            }
            if (order == 0) {
                continue;
            }
            const int32_t low = d <= e ? i : j;
            const int32_t high = d <= e ? j : i;
            const float lowHz = peaks[low].frequency;
            const float highHz = peaks[high].frequency;
            // A pair one fundamental apart can also be harmonics 2 and 4 of half that frequency.
            // 200 and 400 Hz are first tried as 1 and 2 of 200, then as 2 and 4 of 100.
            const int32_t tries = (!self && order == 1) ? 2 : 1;
            for (int32_t t = 0; t < tries; ++t) {
                const bool halved = t == 1;
                const float f0 = halved ? fundamental / 2.0f : fundamental;
                if (f0 < mode.lowestFundamental || f0 > mode.highestFundamental) {
                    continue;
                }
                if (guide != 0.0f && std::fabs(guide - f0) > guide / kGuideDivisor) {
                    continue;
                }
                const int32_t r = static_cast<int32_t>(lowHz / f0 + kRoundUp);
                const int32_t wNumber = static_cast<int32_t>(highHz / f0 + kRoundUp);
                if (halved && r != 2) {
                    continue;
                }
                // The range of r has to be tested first, since it guards the index into useCount;
                // the same holds for wNumber below.
                if (r < 1 || r > kSeedHarmonics || peaks[low].useCount[r - 1] > kMostPairUses) {
                    continue;
                }
                if (lowHz > kHighSeedHz && r > (halved ? 2 : 1)) {
                    continue;
                }
                // With order 2 an even low number makes the high one even too: harmonics 2 and 4
                // are just 1 and 2 of the doubled fundamental. Order 3 drops even low numbers as
                // well, such as 2 and 5.
                if (order >= 2 && r % 2 == 0) {
                    continue;
                }
                const float deviation = lowHz - static_cast<float>(r) * f0;
                // The allowance grows with the order, because the fundamental is then only a half
                // or a third of the measured distance. For a peak at 205 Hz as harmonic 2 of 100,
                // the deviation of 5 is within 100 / 16.8 = 5.9.
                if (std::fabs(deviation) > harmonicTolerance(f0, deviation, mode) * static_cast<float>(order)) {
                    continue;
                }
                if (wNumber > kSeedHarmonics || (halved && wNumber != r + 2)) {
                    continue;
                }
                if (wNumber < 1 || peaks[high].useCount[wNumber - 1] > kMostPairUses) {
                    continue;
                }
                if (lowHz > kHighSeedHz && wNumber > (halved ? 4 : 3)) {
                    continue;
                }
                // Earlier series may already contain this pair in the same harmonic roles, since
                // they were extended with other peaks; proposing it again would repeat them. With
                // byMatch, peaks assigned to the candidate's harmonics count as well as its seeds.
                bool known = false;
                const bool byMatch = mode.polyphony >= 3 && mode.reducedPolyphony;
                for (int32_t c = 0; c < context->candidateTableCount && !known; ++c) {
                    const FundamentalCandidate& old = context->rawCandidates[c];
                    known = (old.harmonics[r - 1].seedPeak == low && old.harmonics[wNumber - 1].seedPeak == high) ||
                            (byMatch && old.harmonics[r - 1].peak == low && old.harmonics[wNumber - 1].peak == high);
                }
                if (known) {
                    continue;
                }
                int32_t seeds[kSeedHarmonics + 1];
                std::fill(seeds, seeds + kSeedHarmonics + 1, -1);
                // For a peak paired with itself both writes hit entry 1, which leaves a single
                // seed.
                seeds[r] = low;
                seeds[wNumber] = high;
                extendHarmonicSeries(context, peaks, count, r - 1, wNumber - 1, seeds, frame);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The accept loop
// ---------------------------------------------------------------------------

namespace {

constexpr float kHeardRunnerUp = 0.5f;

// One voice: the strongest candidate beside the accepted one whose level lies
// mostly outside the accepted candidate's peaks (its octaves and twelfths
// are made of them) is the next note rising under a fading one; the
// tracker dates a legato onset by it. Only one within 10 dB of the
// accepted one is heard as a note beside it, not as the echo of an earlier
// note in a release: on the level scale (amplitude to the power 0.602)
// that is half the score.
void noteRunnerUp(AnalysisContext* context, const FundamentalCandidate& best, int32_t frame) {
    // The result is stored per frame relative to firstFrame; frames outside the table are ignored.
    const int32_t row = frame - context->firstFrame;
    if (row < 0 || row >= context->candidateFrames) {
        return;
    }
    bool taken[kMaxSpectralPeaksPerFrame] = {};
    for (const CandidateHarmonic& b : best.harmonics) {
        if (b.peak >= 0 && b.peak < kMaxSpectralPeaksPerFrame) {
            taken[b.peak] = true;
        }
    }
    const FundamentalCandidate* runnerUp = nullptr;
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        const FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        // best is recognised by its address, so it must be an entry of rawCandidates. A candidate
        // has to beat the present runner-up strictly, so on equal scores the earlier one in the
        // list stays.
        if (&c == &best || !(c.f0 > 0.0f) || (runnerUp != nullptr && c.score <= runnerUp->score)) {
            continue;
        }
        float own = 0.0f;
        float shared = 0.0f;
        for (const CandidateHarmonic& h : c.harmonics) {
            if (h.peak >= 0 && h.peak < kMaxSpectralPeaksPerFrame) {
                (taken[h.peak] ? shared : own) += h.level;
            }
        }
        // Only levels of harmonics with a peak are weighed. A candidate with 3 outside the taken
        // peaks and 2 inside qualifies; an even split does not.
        if (own > shared) {
            runnerUp = &c;
        }
    }
    const bool heard = runnerUp != nullptr && runnerUp->score >= kHeardRunnerUp * best.score;
    context->frameRunnerUps[row] = heard ? runnerUp->f0 : 0.0f;
}

}  // namespace

// Resets the peaks' use records, builds the order and the candidates, then repeats rescoring,
// picking, accepting and subtracting. It changes the levels, use counts and flags of the peaks,
// and groupCount is both read and advanced, so groups already present count against the budget.
// The return value is what remains of the budget after two units per group, not the number of
// groups.
int32_t findFrameGroups(AnalysisContext* context, SpectralPeak* peaks, uint16_t* peakCount, FrameGroup* groups,
                        uint16_t* groupCount, int32_t frame, const HistoryFrame* history, uint32_t historyCount) {
    const AnalysisModeSettings& mode = context->mode;
    const int32_t count = std::min<int32_t>(*peakCount, kMaxSpectralPeaksPerFrame);
    for (int32_t i = 0; i < count; ++i) {
        SpectralPeak& p = peaks[i];
        // Every peak starts with its full level in every harmonic role; the accept loop lowers
        // these separately.
        std::fill(p.harmonicLevel, p.harmonicLevel + kMaxHarmonicsPerGroup, p.level);
        std::fill(p.useCount, p.useCount + kMaxHarmonicsPerGroup, 0);
    }
    const int32_t row = frame - context->firstFrame;
    if (row >= 0 && row < context->candidateFrames) {
        context->frameRunnerUps[row] = 0.0f;
    }
    context->frameHistory = history;
    context->frameHistoryCount = history != nullptr ? historyCount : 0;
    buildPeakOrder(context, peaks, count);
    candidatesFromPeakPairs(context, peaks, count, frame);

    const int32_t n = context->candidateTableCount;
    for (int32_t i = 0; i < n; ++i) {
        FundamentalCandidate& c = context->rawCandidates[i];
        // A first rating by the plain sum of levels, needed for the sort; the loop rescores the
        // candidates before picking any.
        float sum = 0.0f;
        for (const CandidateHarmonic& h : c.harmonics) {
            sum += h.level;
        }
        c.score = sum;
        context->candidateList[i] = static_cast<uint16_t>(i);
    }
    context->candidateListCount = n;
    sortCandidatesByStrength(context->candidateList, context->rawCandidates, n, context->sortStack,
                             context->sortWork);
    context->candidateOrderedCount = n;
    removeDuplicateCandidates(context);

    const int32_t budget = mode.groupSearchBudget;
    context->searchIterations = 0;
    // When the groups present already use the whole budget the loop must not start, because its
    // own test comes only after an accepted candidate.
    if (budget == 2 * *groupCount) {
        return 0;
    }
    const bool measuredLevels = mode.lowRange || mode.mode250;
    const bool keepFundamentals = mode.lowRange || mode.mode250 || mode.mode254;
    for (;;) {
        // Repeated on every pass because the last accepted group has lowered peak levels and
        // remade candidates, so earlier scores no longer hold.
        rescoreCandidates(context, peaks, count, frame);
        if (context->candidateListCount == 0) {
            break;
        }
        uint8_t origin = 0;
        FundamentalCandidate* best = pickBestCandidate(context, groups, *groupCount, &origin);
        if (best == nullptr) {
            break;
        }
        if (!acceptCandidate(context, groups, groupCount, origin, best, true)) {
            // With one voice and one group held, the candidate just refused is the reference
            // against which the runner-up is measured.
            if (mode.polyphony == 1 && *groupCount == 1) {
                noteRunnerUp(context, *best, frame);
            }
            break;
        }
        // Cleared before marking, so that the flag tells only the peaks of the latest accepted
        // candidate and unrelated candidates are not rebuilt.
        for (int32_t i = 0; i < count; ++i) {
            peaks[i].flags &= static_cast<uint8_t>(~kPeakFlagUsedLast);
        }
        for (int32_t h = 1; h <= best->harmonicCount && h <= kMaxHarmonicsPerGroup; ++h) {
            const CandidateHarmonic& harmonic = best->harmonics[h - 1];
            if (harmonic.peak < 0 || harmonic.peak >= count) {
                continue;
            }
            SpectralPeak& p = peaks[harmonic.peak];
            const float explained = measuredLevels ? harmonic.measuredLevel : harmonic.level;
            // What is left of the peak as this harmonic: the peak may already
            // be explained in part as another harmonic of an earlier group
            // (C4's third and G4's second harmonic share one peak), and both
            // parts are spent.
            p.harmonicLevel[h - 1] = levelMinus(std::min(p.harmonicLevel[h - 1], p.level), explained);
            // The overall level follows the smallest remainder. When the peak is later used in
            // another harmonic role, that role still holds the full level, and the minimum with
            // p.level makes it start from the rest.
            p.level = std::min(p.level, p.harmonicLevel[h - 1]);
            // The frequency-ordered copy must follow, since the searches for alternatives test the
            // level there.
            context->sortedPeaks[context->sortedPeakPosition[harmonic.peak]].level = p.level;
            // Stops at 255, because an 8-bit counter would wrap to 0 and make a spent peak look
            // unused.
            if (p.useCount[h - 1] < 255) {
                ++p.useCount[h - 1];
            }
            if (keepFundamentals && h != 1) {
                // Sets the use count as harmonic 1 far past the limit, so in these modes an
                // overtone of an accepted group cannot be the fundamental of a remade candidate.
                p.useCount[0] = 255;
            }
            p.flags |= kPeakFlagUsedLast;
        }

        // Candidates that shared a peak with the accepted one are made again
        // from what is left of their harmonics, or dropped.
        int32_t kept = 0;
        // Compacts the list in place; kept never runs ahead of i, so no entry is overwritten
        // before it has been read.
        for (int32_t i = 0; i < context->candidateListCount; ++i) {
            const int32_t slot = context->candidateList[i];
            FundamentalCandidate& c = context->rawCandidates[slot];
            c.flags &= static_cast<uint8_t>(~kCandidateFlagRemeasure);
            bool shares = false;
            for (int32_t h = 0; h < kMaxHarmonicsPerGroup && !shares; ++h) {
                const int32_t p = c.harmonics[h].peak;
                shares = p >= 0 && p < count && (peaks[p].flags & kPeakFlagUsedLast) != 0;
            }
            if (!shares) {
                context->candidateList[kept++] = static_cast<uint16_t>(slot);
                continue;
            }
            int32_t seeds[kMaxHarmonicsPerGroup];
            int32_t lowest = 0;
            int32_t seeded = 0;
            bool odd = false;
            for (int32_t h = 1; h <= kMaxHarmonicsPerGroup; ++h) {
                const int32_t p = c.harmonics[h - 1].peak;
                // The seeds keep their harmonic numbers, but only peaks with level left and not
                // yet spent in that role are carried over.
                const bool usable =
                    p >= 0 && p < count && peaks[p].level >= kAbsentLevel && peaks[p].useCount[h - 1] < kSpentUses;
                seeds[h - 1] = usable ? p : -1;
                if (usable) {
                    lowest = lowest == 0 ? h : lowest;
                    ++seeded;
                    odd = odd || h % 2 == 1;
                }
            }
            // Copied out first, because the slot is wiped on the next line. best points into the
            // same table, so its harmonics must be subtracted before this pass.
            const int16_t pan = c.pan;
            std::memset(&c, 0, sizeof(FundamentalCandidate));
            // Needs an odd harmonic, since a series of 2, 4 and 6 alone belongs to the doubled
            // fundamental. It also needs a seed among the first eight, and a single seed is enough
            // only if it is harmonic 1. A candidate that fails stays wiped and leaves the list.
            const bool remade = lowest >= 1 && lowest <= kSeedHarmonics && odd && (seeded > 1 || seeds[0] >= 0) &&
                                addFundamentalCandidate(context, peaks, count, seeds, pan, slot);
            if (remade) {
                context->candidateList[kept++] = static_cast<uint16_t>(slot);
            }
        }
        context->candidateListCount = kept;
        context->candidateOrderedCount = std::min(context->candidateOrderedCount, kept);
        ++context->searchIterations;
        // Each pass costs one unit and each group two. With a budget of 12, no groups at the start
        // and one added per pass, the tests are 1 < 10, 2 < 8, 3 < 6 and 4 < 4, so the search
        // stops after four.
        if (!(context->searchIterations < budget - 2 * *groupCount)) {
            break;
        }
    }
    return budget - 2 * *groupCount;
}
