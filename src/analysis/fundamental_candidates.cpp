// Fundamental candidates of a frame: a proposal of up to eight harmonic peaks
// becomes a FundamentalCandidate with its fundamental, inharmonicity and the
// harmonics 1..48 collected from the frame's peaks; near-duplicates keep the
// strongest. Also the ordering of candidates by strength, the threshold a
// candidate must beat beside the frame's groups, and three passes over the
// candidates of a frame. Works in the context's candidate table only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_spectra.h"

namespace {

// One semitone below a frequency is f / 17.817154 Hz away.
constexpr float kSemitoneDown = 17.817154f;
// Pans farther apart than this never share a harmonic.
constexpr int32_t kPanLimit = 28672;
// Near-duplicates: harmonic-1 pitches closer than this, or fundamentals
// closer than this (Hz).
constexpr float kDuplicatePitch = 0.5f;
constexpr float kDuplicateHz = 6.5f;
// The threshold of a candidate: a persistent one in the voice presets needs
// only this.
constexpr float kPersistentThreshold = 32.0f;
constexpr float kLeastThreshold = 200.0f;
constexpr float kLowerGroupShare = 0.075f;
constexpr float kLowerGroupShareLowRange = 0.25f;
constexpr float kAllGroupsShare = 0.06f;
constexpr float kAllGroupsShareLowRange = 0.055f;
constexpr float kLowerGroupPitch = 0.6666667f;
constexpr int32_t kHighestBucket = kPeakBuckets - 1;
constexpr float kBucketHz = 50.0f;

// The harmonics of one variant of a proposal.
struct Variant {
    float f0;
    float inharmonicity;
    int32_t count;                               // n: highest harmonic with a matched peak
    int32_t stop;                                // harmonics 1..stop lie below the 16,100 Hz stop
    int32_t peaks[kMaxHarmonicsPerGroup];
    float measured[kMaxHarmonicsPerGroup];
    float fitted[kMaxHarmonicsPerGroup];
    float pitches[kMaxHarmonicsPerGroup];        // kPitchUnknown until needed, 0 beyond the stop
    float rawSum;
    float strength;                              // L: sum of the fitted levels
};

// Pitches cost a logarithm each; most variants are dropped as duplicates, so
// a harmonic's pitch is worked out only when a peak near it needs it or the
// variant is written.
constexpr float kPitchUnknown = -1000.0f;

float expectedHz(const Variant& v, int32_t j) {
    float expected = static_cast<float>(j) * v.f0;
    if (v.inharmonicity > 0.0f) {
        expected *= 1.0f + v.inharmonicity * static_cast<float>(j * j - 1);
    }
    return expected;
}

float pitchOf(Variant* v, int32_t j) {
    float& pitch = v->pitches[j - 1];
    if (pitch == kPitchUnknown) {
        pitch = pitchOfFrequency(expectedHz(*v, j));
    }
    return pitch;
}

void collectHarmonics(AnalysisContext* context, int32_t peakCount, int16_t pan, Variant* v) {
    const AnalysisModeSettings& mode = context->mode;
    const float t = harmonicTolerance(mode);
    const SortedPeak* sorted = context->sortedPeaks;
    const uint16_t* buckets = context->peakBucketIndex;
    int32_t cursor = 0;
    v->count = 0;
    v->stop = 0;
    for (int32_t j = 1; j <= kMaxHarmonicsPerGroup; ++j) {
        v->peaks[j - 1] = -1;
        v->measured[j - 1] = 0.0f;
        v->pitches[j - 1] = 0.0f;
    }
    for (int32_t j = 1; j <= kMaxHarmonicsPerGroup; ++j) {
        const float expected = expectedHz(*v, j);
        if (expected > kHighestHarmonicHz) {
            break;
        }
        v->stop = j;
        v->pitches[j - 1] = kPitchUnknown;
        // Truncation floors the bucket of every window that starts above 0 Hz;
        // lower ones go to bucket 0 either way.
        const int32_t bucket = std::clamp(
            static_cast<int32_t>((expected - std::max(t, expected / kSemitoneDown)) / kBucketHz), 0, kHighestBucket);
        int32_t position = std::max(cursor, static_cast<int32_t>(buckets[bucket]));
        int32_t reached = -1;
        float bestScore = 0.0f;
        int32_t best = -1;
        float bestMeasured = 0.0f;
        for (; position < peakCount; ++position) {
            const SortedPeak& p = sorted[position];
            if (p.frequency <= expected - t && p.pitch <= pitchOf(v, j) - 1.0f) {
                continue;
            }
            if (p.frequency >= expected + t && p.pitch >= pitchOf(v, j) + 1.0f) {
                break;
            }
            if (reached < 0) {
                reached = position;
            }
            if (std::abs(p.pan - pan) > kPanLimit) {
                continue;
            }
            const float weight = harmonicMatchWeight(expected, pitchOf(v, j), p.frequency, p.pitch, mode);
            const float level = p.level;
            const float score = weight * level;
            if (score > bestScore) {
                bestScore = score;
                best = p.peak;
                bestMeasured = weight * level;
            }
        }
        if (reached >= 0) {
            cursor = reached;
        }
        if (best >= 0) {
            v->peaks[j - 1] = best;
            v->measured[j - 1] = bestMeasured;
            v->count = j;
        }
    }
    if (v->stop >= 1) {
        pitchOf(v, 1);   // the duplicate test compares harmonic 1
    }
    v->rawSum = 0.0f;
    for (int32_t j = 0; j < v->count; ++j) {
        v->rawSum += v->measured[j];
    }
}

void fitVariant(const AnalysisContext* context, Variant* v) {
    std::fill(v->fitted, v->fitted + kMaxHarmonicsPerGroup, 0.0f);
    if (v->count > 0) {
        fitHarmonicLevels(v->measured, v->fitted, v->count, v->f0, false, context->mode);
    }
    v->strength = 0.0f;
    for (int32_t j = 0; j < v->count; ++j) {
        v->strength += v->fitted[j];
    }
}

// Whether an existing candidate is a near-duplicate of the variant: its
// harmonic-1 pitch (or fundamental) near the variant's on the variant's side,
// and every peak it matched matched by the variant at the same harmonic. The
// cheap pitch test goes first.
bool isNearDuplicate(const FundamentalCandidate& old, const Variant& v, float firstPitch, float firstHz) {
    const float oldPitch = old.harmonics[0].pitch;
    const bool close = firstPitch >= oldPitch
                           ? (firstPitch - oldPitch < kDuplicatePitch || firstHz - old.f0 < kDuplicateHz)
                           : (oldPitch - firstPitch < kDuplicatePitch || old.f0 - firstHz < kDuplicateHz);
    if (!close) {
        return false;
    }
    const int32_t span = std::max(v.count, std::min<int32_t>(old.harmonicCount, kMaxHarmonicsPerGroup));
    for (int32_t k = 0; k < span; ++k) {
        const int32_t mine = k < v.count ? v.peaks[k] : -1;
        if (old.harmonics[k].peak >= 0 && old.harmonics[k].peak != mine) {
            return false;
        }
    }
    return true;
}

// Whether a near-duplicate matched exactly the variant's peaks.
bool sameMatches(const FundamentalCandidate& old, const Variant& v) {
    const int32_t span = std::max(v.count, std::min<int32_t>(old.harmonicCount, kMaxHarmonicsPerGroup));
    for (int32_t k = 0; k < span; ++k) {
        if (old.harmonics[k].peak != (k < v.count ? v.peaks[k] : -1)) {
            return false;
        }
    }
    return true;
}

void writeCandidate(FundamentalCandidate* c, Variant& v, const int32_t* proposed8, int16_t pan) {
    for (int32_t j = 1; j <= v.stop; ++j) {
        pitchOf(&v, j);
    }
    std::memset(c, 0, sizeof(FundamentalCandidate));
    c->f0 = v.f0;
    c->inharmonicity = v.inharmonicity;
    c->score = v.strength;
    c->pan = pan;
    c->harmonicCount = static_cast<uint8_t>(v.count);
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        CandidateHarmonic& h = c->harmonics[j];
        h.pitch = v.pitches[j];
        h.peak = -1;
        h.seedPeak = -1;
        if (j < v.count) {
            h.peak = v.peaks[j];
            h.seedPeak = j < 8 ? proposed8[j] : -1;
            h.level = v.fitted[j];
            h.measuredLevel = v.measured[j];
        }
    }
    c->historyMatch = 255;
    c->flags = kCandidateFlagRemeasure;
}

}  // namespace

bool addFundamentalCandidate(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount,
                             const int32_t* proposed8, int16_t pan, int32_t replaceIndex) {
    const AnalysisModeSettings& mode = context->mode;
    float frequencies[8] = {};
    float levels[8] = {};
    int32_t highest = 0;
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t p = proposed8[k];
        if (p >= 0 && p < peakCount) {
            frequencies[k] = peaks[p].frequency;
            levels[k] = peaks[p].level;
            if (levels[k] != 0.0f) {
                highest = k + 1;
            }
        }
    }
    const float estimate = estimateFundamental(frequencies, levels, nullptr);
    if (estimate < mode.lowestFundamental || estimate > mode.highestFundamental) {
        return false;
    }
    for (int32_t k = highest; k < 8; ++k) {
        levels[k] = 0.0f;
    }
    float fitted[8] = {};
    fitHarmonicLevels(levels, fitted, 8, estimate, false, mode);

    // Variant 0 takes the proposed harmonic 1 as the fundamental; variant 1
    // estimates fundamental and inharmonicity together.
    float f0[2] = {0.0f, 0.0f};
    float b[2] = {0.0f, 0.0f};
    bool tried[2] = {false, true};
    if (replaceIndex < 0 && proposed8[0] >= 0 && proposed8[0] < peakCount) {
        tried[0] = true;
        f0[0] = frequencies[0];
        b[0] = estimateInharmonicity(&f0[0], frequencies, fitted, true);
    }
    b[1] = estimateInharmonicity(&f0[1], frequencies, fitted, true);
    if (tried[0] && f0[0] == f0[1] && b[0] == b[1]) {
        tried[0] = false;
    }
    if (!(f0[0] > 0.0f) && !(f0[1] > 0.0f)) {
        return false;
    }

    bool written = false;
    for (int32_t variant = 0; variant < 2; ++variant) {
        if (!tried[variant] || !(f0[variant] > 0.0f) || f0[variant] < mode.lowestFundamental ||
            f0[variant] > mode.highestFundamental) {
            continue;
        }
        Variant v;
        v.f0 = f0[variant];
        v.inharmonicity = b[variant] > 0.0f ? b[variant] : 0.0f;
        collectHarmonics(context, peakCount, pan, &v);
        if (v.count == 0) {
            continue;
        }
        if (replaceIndex >= 0) {
            if (replaceIndex >= context->candidateTableCount) {
                continue;
            }
            FundamentalCandidate* c = &context->rawCandidates[replaceIndex];
            fitVariant(context, &v);
            if (written && !(v.rawSum >= c->score && v.strength >= c->score)) {
                continue;
            }
            writeCandidate(c, v, proposed8, pan);
            written = true;
            continue;
        }
        const float firstPitch = v.pitches[0];
        const float firstHz = proposed8[0] >= 0 ? frequencies[0] : v.f0;
        bool variantFitted = false;
        bool dropped = false;
        int32_t weakest = -1;
        for (int32_t i = context->candidateTableCount - 1; i >= 0 && !dropped; --i) {
            const FundamentalCandidate& old = context->rawCandidates[i];
            if (old.f0 == 0.0f) {
                continue;
            }
            if (!isNearDuplicate(old, v, firstPitch, firstHz)) {
                continue;
            }
            if (old.score > v.rawSum || (old.score == v.rawSum && sameMatches(old, v))) {
                dropped = true;
                break;
            }
            if (!variantFitted) {
                fitVariant(context, &v);
                variantFitted = true;
            }
            if (old.score > v.strength || (old.score == v.strength && sameMatches(old, v))) {
                dropped = true;
                break;
            }
            if (weakest < 0 || old.score < context->rawCandidates[weakest].score) {
                weakest = i;
            }
        }
        if (dropped) {
            continue;
        }
        if (!variantFitted) {
            fitVariant(context, &v);
        }
        if (weakest < 0) {
            if (context->candidateTableCount > kMaxRawCandidates - 1) {
                continue;
            }
            weakest = context->candidateTableCount++;
            if (context->candidateTableCount == kMaxRawCandidates) {
                // Shown on the main thread only (the box of the limit); a
                // worker drops the rest of the frame's candidates silently.
                showMessageBox(0, u"kTLMaxRawFundamentalCandidates");
            }
        }
        writeCandidate(&context->rawCandidates[weakest], v, proposed8, pan);
        written = true;
    }
    return written;
}

void sortCandidatesByStrength(uint16_t* list, const FundamentalCandidate* candidates, int32_t count,
                              int32_t* stackA, int32_t* stackB) {
    if (count < 2) {
        return;
    }
    int32_t top = 0;
    stackA[top] = 0;
    stackB[top] = count - 1;
    ++top;
    while (top > 0) {
        --top;
        const int32_t lo = stackA[top];
        const int32_t hi = stackB[top];
        if (lo >= hi) {
            continue;
        }
        const float pivot = candidates[list[lo]].score;
        int32_t store = lo;
        for (int32_t i = lo + 1; i <= hi; ++i) {
            if (candidates[list[i]].score > pivot) {
                ++store;
                std::swap(list[store], list[i]);
            }
        }
        std::swap(list[lo], list[store]);
        stackA[top] = lo;
        stackB[top] = store - 1;
        ++top;
        stackA[top] = store + 1;
        stackB[top] = hi;
        ++top;
    }
}

float candidateThreshold(const FundamentalCandidate& candidate, const FrameGroup* groups, int32_t groupCount,
                         const AnalysisModeSettings& mode) {
    // A candidate followed back over three frames needs only a token
    // strength in the voice presets, which follow one sustained voice. In
    // the other modes a harmonic of a held chord note that was accepted in
    // three frames at its onset would stay a note for as long as the chord
    // sounds (organ, cello, pad): there it needs the strength of any other.
    if (candidate.historyMatch > 2 && candidate.historyMatch != 255 && (mode.lowRange || mode.mode250)) {
        return kPersistentThreshold;
    }
    const float pitch = candidate.harmonics[0].pitch;
    float lower = 0.0f;
    float largestLower = 0.0f;
    float all = 0.0f;
    for (int32_t g = 0; g < groupCount; ++g) {
        const FrameGroup& group = groups[g];
        float weight = 0.0f;
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            weight += std::max(group.harmonics[h].peak.level, 0.5f * group.heldLevels[h]);
        }
        all += weight;
        if (group.harmonics[0].peak.pitch < pitch - kLowerGroupPitch) {
            lower += weight;
            largestLower = std::max(largestLower, weight);
        }
    }
    const float a = kLowerGroupShare * lower;
    const float b = (mode.lowRange || mode.mode250) ? kLowerGroupShareLowRange * largestLower : 0.0f;
    const float k = mode.lowRange ? kAllGroupsShareLowRange : kAllGroupsShare;
    return std::max({kLeastThreshold, a, b, k * all});
}

void measureCandidatePersistence(AnalysisContext* context, FundamentalCandidate* candidate) {
    if (candidate->historyMatch != 255) {
        return;
    }
    candidate->historyMatch = followFundamental(context, *candidate, nullptr, nullptr, 0, 0.0f);
    followFundamental(context, *candidate, candidate->historyProfile, nullptr, 0, 0.0f);
}

void recountCandidateHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount) {
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        if (c.f0 == 0.0f) {
            continue;
        }
        int32_t from = 0;
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            if (c.harmonics[h].peak >= 0) {
                from = h + 1;
            }
        }
        float levels[kMaxHarmonicsPerGroup] = {};
        int32_t found[kMaxHarmonicsPerGroup];
        float pitches[kMaxHarmonicsPerGroup] = {};
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            found[h] = c.harmonics[h].peak;
            levels[h] = c.harmonics[h].measuredLevel;
            pitches[h] = c.harmonics[h].pitch;
        }
        int32_t highest = from;
        searchHarmonics(context, peaks, peakCount, levels, found, pitches, c.f0, c.inharmonicity, c.pan, from,
                        kMaxHarmonicsPerGroup, &highest);
        for (int32_t h = from; h < kMaxHarmonicsPerGroup; ++h) {
            if (found[h] >= 0) {
                c.harmonics[h].peak = found[h];
                c.harmonics[h].measuredLevel = levels[h];
                c.harmonics[h].pitch = pitches[h];
            }
        }
        c.harmonicCount = static_cast<uint8_t>(std::max(from, highest));
        c.flags &= static_cast<uint8_t>(~kCandidateFlagFitsCached);
    }
}

void refitGroupCandidates(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount) {
    if (context->frameHistory == nullptr || context->frameHistoryCount == 0) {
        return;
    }
    const HistoryFrame& latest = context->frameHistory[0];
    for (int32_t g = 0; g < latest.count && g < kMaxFrameGroupsPerFrame; ++g) {
        const HistoryGroup& group = latest.groups[g];
        if (group.kind != kLineKindPitched) {
            continue;
        }
        FundamentalCandidate* c = newCandidate(context, group.fundamental, group.inharmonicity, group.pan);
        if (c == nullptr) {
            return;
        }
        completeCandidate(context, c, peaks, peakCount, 0);
        float levels[kMaxHarmonicsPerGroup] = {};
        int32_t last = 0;
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            levels[h] = c->harmonics[h].measuredLevel;
            if (levels[h] > 0.0f) {
                last = h + 1;
            }
        }
        float fitted[kMaxHarmonicsPerGroup] = {};
        if (last > 0) {
            fitHarmonicLevels(levels, fitted, last, c->f0, false, context->mode);
        }
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            c->harmonics[h].level = fitted[h];
        }
    }
}
