// Frame groups and their history: a candidate the search accepts becomes a
// new group of the frame or is shared out to the groups that already explain
// its harmonics; the candidate's strength as far as those groups do not
// explain it; and the short history of pitched groups through which a
// candidate's fundamental is followed back. Works on the context's frame
// groups and the history ring its caller holds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_spectra.h"

namespace {

// Two fundamentals are one when their pitches differ by less than 1/128
// semitone or their frequencies by less than 5 Hz.
constexpr float kClosePitch = 1.0f / 128.0f;
constexpr float kCloseHz = 5.0f;
constexpr int32_t kPanLimit = 28672;
constexpr float kPanFade = 36862.0f;
// History: the default reach (s), the default pitch tolerance (semitones),
// the Hz rule for low fundamentals, the decay of older levels, misses.
constexpr double kFollowSeconds = 0.1;
constexpr float kFollowPitch = 0.75f;
constexpr float kFollowHz = 6.0f;
constexpr float kOlderLevelDecay = 0.99f;
constexpr int32_t kForgivenessFrames = 3;
constexpr int32_t kMostFrequencyRows = 8;
// Scoring against groups: held levels count at 80 %; a group above 250 Hz
// fully explains a new candidate at a multiple of it. A held tone keeps at
// least half the amplitude of its fundamental's strongest over the reach.
constexpr float kHeldLevelShare = 0.8f;
constexpr float kMultipleGroupHz = 250.0f;
constexpr float kHeldAmplitudeShare = 0.5f;
constexpr int32_t kMostPairsPerHarmonic = 8;
// Sharing out: the compressed excess a group tolerates before it counts.
constexpr float kSharedSlack = 0.1f;
// Every whole-hertz frequency weighs the same in the score against groups.
constexpr float kFrequencyWeight = 1.0f;

float expand(float level) { return levelToAmplitude(level); }
float compress(float amplitude) { return amplitudeToLevel(amplitude); }
float levelSum(float a, float b) { return compress(expand(a) + expand(b)); }
float levelMinus(float a, float b) {
    const float rest = expand(a) - expand(b);
    return rest > 0.0f ? compress(rest) : 0.0f;
}

float harmonicHz(int32_t k, float f0, float inharmonicity) {
    const float kf = static_cast<float>(k) * f0;
    return inharmonicity > 0.0f ? kf * (1.0f + inharmonicity * static_cast<float>(k * k - 1)) : kf;
}

// The pitch of a harmonic at hz: the one the candidate or group keeps for it
// (worked out from the same frequency), else computed. 0 and 255 mark
// harmonics without one.
float pitchAt(float stored, float hz) {
    constexpr float kNoPitch = 255.0f;
    return (stored > 0.0f && stored < kNoPitch) ? stored : pitchOfFrequency(hz);
}

bool fundamentalsClose(float pitchA, float hzA, float pitchB, float hzB) {
    return std::fabs(pitchA - pitchB) < kClosePitch || std::fabs(hzA - hzB) < kCloseHz;
}

// Whether the candidate's fundamental is a peak of its own: a semitone or
// more from every harmonic of the frame's groups below it (a chord's sixth
// above its lowest note), not a partial of one of them.
bool ownFundamental(const FundamentalCandidate& c, const FrameGroup* groups, int32_t groupCount,
                    const AnalysisModeSettings& mode) {
    if (c.harmonics[0].peak < 0 || !(c.harmonics[0].level > 0.0f)) {
        return false;
    }
    const float pitch = pitchAt(c.harmonics[0].pitch, c.f0);
    for (int32_t g = 0; g < groupCount; ++g) {
        const FrameGroup& group = groups[g];
        if (!(group.fundamental > 0.0f) || !(group.fundamental < c.f0)) {
            continue;
        }
        const int32_t below = static_cast<int32_t>(c.f0 / group.fundamental);
        for (int32_t i = below; i <= below + 1 && i <= kMaxHarmonicsPerGroup; ++i) {
            const float t = harmonicHz(i, group.fundamental, group.inharmonicity);
            if (harmonicMatchWeight(t, pitchOfFrequency(t), c.f0, pitch, mode) > 0.0f) {
                return false;
            }
        }
    }
    return true;
}

// followFundamental over the history before the latest frame.
uint8_t followBeforeLatestFrame(AnalysisContext* context, const FundamentalCandidate& c, float* levels,
                                int32_t frames) {
    const HistoryFrame* history = context->frameHistory;
    const uint32_t count = context->frameHistoryCount;
    context->frameHistory = history + 1;
    context->frameHistoryCount = count - 1;
    const uint8_t followed = followFundamental(context, c, levels, nullptr, frames, 0.0f);
    context->frameHistory = history;
    context->frameHistoryCount = count;
    return followed;
}

// A held tone that only the latest frame missed (its partials beat with a
// chord's other notes): followed back over the whole reach before that
// frame, and its fundamental, in the last frame that found it and now, still
// at half the amplitude of its strongest over the reach. A struck bar's
// ringing or a released note decays below that.
bool heldThroughMissedFrame(AnalysisContext* context, const FundamentalCandidate& c) {
    if (context->frameHistory == nullptr || context->frameHistoryCount < 2) {
        return false;
    }
    const uint32_t reach = std::min<uint32_t>(context->frameHistoryCount - 1,
                                              static_cast<uint32_t>(framesFor(kFollowSeconds)));
    float strongest[kMaxHarmonicsPerGroup];
    if (followBeforeLatestFrame(context, c, strongest, 0) < reach) {
        return false;
    }
    float latest[kMaxHarmonicsPerGroup];
    followBeforeLatestFrame(context, c, latest, 1);
    const float least = kHeldAmplitudeShare * expand(strongest[0]);
    return expand(latest[0]) >= least && expand(c.harmonics[0].level) >= least;
}

// The candidate's fundamental lies on harmonic 2 or above of the group.
bool fundamentalOnUpperHarmonic(const FrameGroup& group, const FundamentalCandidate& c) {
    if (!(group.fundamental > 0.0f) || !(c.f0 > group.fundamental)) {
        return false;
    }
    const int32_t i = static_cast<int32_t>(c.f0 / group.fundamental + 0.5f);
    if (i < 2 || i > kMaxHarmonicsPerGroup) {
        return false;
    }
    const float t = harmonicHz(i, group.fundamental, group.inharmonicity);
    return fundamentalsClose(pitchOfFrequency(t), t, pitchAt(c.harmonics[0].pitch, c.f0), c.f0);
}

// Harmonic numbers of a series (F, B) around frequency f: round(n - w) ..
// round(n + w) within 1..48.
void harmonicsAround(float frequency, float f0, float inharmonicity, float reach, int32_t* first, int32_t* last) {
    const double n = harmonicNumberOf(frequency, f0, inharmonicity);
    *first = std::max(1, static_cast<int32_t>(n - reach + 0.5));
    *last = std::min(kMaxHarmonicsPerGroup, static_cast<int32_t>(n + reach + 0.5));
}

struct GroupShare {
    int32_t group;
    float shares[kMaxHarmonicsPerGroup];
    float fitted[kMaxHarmonicsPerGroup];
    float shared;
    bool close;
};

}  // namespace

double harmonicNumberOf(double frequency, double fundamental, double inharmonicity) {
    if (!(fundamental > 0.0)) {
        return 0.0;
    }
    if (inharmonicity == 0.0 || fundamental >= frequency / 8.0) {
        return frequency / fundamental;
    }
    const double p = (1.0 - inharmonicity) / inharmonicity;
    const double q = -frequency / (fundamental * inharmonicity);
    const double root = std::sqrt(p * p * p / 27.0 + q * q / 4.0);
    return std::cbrt(root - q / 2.0) - std::cbrt(root + q / 2.0);
}

// ---------------------------------------------------------------------------
// Acceptance
// ---------------------------------------------------------------------------

bool acceptCandidate(AnalysisContext* context, FrameGroup* groups, uint16_t* groupCount, uint8_t origin,
                     FundamentalCandidate* c, bool merge) {
    const AnalysisModeSettings& mode = context->mode;
    const int32_t count = *groupCount;
    const float pitch = c->harmonics[0].pitch;
    bool anyClose = false;
    for (int32_t g = 0; g < count && !anyClose; ++g) {
        anyClose = fundamentalsClose(groups[g].harmonics[0].peak.pitch, groups[g].fundamental, pitch, c->f0);
    }
    const int32_t limit = std::min<int32_t>(kMaxFrameGroupsPerFrame, mode.polyphony);

    if (!anyClose && origin != 0) {
        if (!merge) {
            return true;
        }
        if (count >= limit) {
            return false;
        }
        FrameGroup& group = groups[count];
        std::memset(&group, 0, sizeof(FrameGroup));
        group.fundamental = c->f0;
        group.inharmonicity = c->inharmonicity;
        group.pan = c->pan;
        group.kind = kLineKindPitched;
        group.persistence = c->historyMatch;
        group.origin = origin;
        float total = 0.0f;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            group.heldLevels[j] = c->historyProfile[j];
            FrameGroupHarmonic& slot = group.harmonics[j];
            slot.peak.frequency = harmonicHz(j + 1, c->f0, c->inharmonicity);
            slot.peak.pitch = c->harmonics[j].pitch;
            slot.peak.level = c->harmonics[j].level;
            slot.peak.pan = c->pan;
            slot.contributors[0] = c->harmonics[j].peak;
            for (int32_t k = 1; k < kMaxGroupContributors; ++k) {
                slot.contributors[k] = -1;
            }
            slot.contributorCount = 1;
            total += expand(slot.peak.level);
        }
        group.totalLevel = compress(total);
        *groupCount = static_cast<uint16_t>(count + 1);
        return count + 1 < limit;
    }

    // Shared out: each group takes what its harmonics around the candidate's
    // harmonics can hold.
    const auto weightsFor = [&](const FrameGroup& group, int32_t j, int32_t* first, int32_t* last, float* weights) {
        const float hz = harmonicHz(j + 1, c->f0, c->inharmonicity);
        const float hzPitch = pitchAt(c->harmonics[j].pitch, hz);
        const float reach = std::min(2.0f, 0.5f * c->f0 / group.fundamental);
        harmonicsAround(hz, group.fundamental, group.inharmonicity, reach, first, last);
        float sum = 0.0f;
        for (int32_t k = *first; k <= *last; ++k) {
            const float gk = harmonicHz(k, group.fundamental, group.inharmonicity);
            const float gkPitch = pitchAt(group.harmonics[k - 1].peak.pitch, gk);
            weights[k - *first] = harmonicMatchWeight(gk, gkPitch, hz, hzPitch, mode);
            sum += weights[k - *first];
        }
        return sum;
    };
    GroupShare list[kMaxFrameGroupsPerFrame];
    int32_t listCount = 0;
    for (int32_t g = 0; g < count; ++g) {
        const FrameGroup& group = groups[g];
        if (!(group.fundamental > 0.0f)) {
            continue;
        }
        GroupShare& entry = list[listCount];
        std::memset(&entry, 0, sizeof(GroupShare));
        entry.group = g;
        float overlap = 0.0f;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            if (!(c->harmonics[j].level > 0.0f)) {
                continue;
            }
            int32_t first = 0;
            int32_t last = -1;
            float weights[2 * kMaxHarmonicsPerGroup];
            const float sum = weightsFor(group, j, &first, &last, weights);
            for (int32_t k = first; k <= last; ++k) {
                const float w = weights[k - first];
                if (!(w > 0.0f)) {
                    continue;
                }
                const float factor = w * (sum > 1.0f ? w / sum : 1.0f);
                entry.shares[k - 1] = levelSum(entry.shares[k - 1], c->harmonics[j].level * factor);
                overlap += w * group.harmonics[k - 1].peak.level;
            }
        }
        if (!(overlap > 0.0f)) {
            continue;
        }
        fitHarmonicLevels(entry.shares, entry.fitted, kMaxHarmonicsPerGroup, group.fundamental, false, mode);
        float excess = 0.0f;
        for (int32_t k = 0; k < kMaxHarmonicsPerGroup; ++k) {
            excess += std::max(expand(entry.shares[k]) - expand(entry.fitted[k]), 0.0f);
        }
        entry.shared = std::max(compress(excess) - kSharedSlack, 0.0f);
        entry.close = fundamentalsClose(group.harmonics[0].peak.pitch, group.fundamental, pitch, c->f0);
        ++listCount;
    }
    std::stable_sort(list, list + listCount, [&](const GroupShare& a, const GroupShare& b) {
        if (a.close != b.close) {
            return a.close;
        }
        if (a.shared != b.shared) {
            return a.shared < b.shared;
        }
        return groups[a.group].fundamental > groups[b.group].fundamental;
    });

    float before[kMaxHarmonicsPerGroup];
    float remaining[kMaxHarmonicsPerGroup];
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        before[j] = c->harmonics[j].level;
        remaining[j] = std::max(before[j], 0.0f);
    }
    for (int32_t e = 0; e < listCount; ++e) {
        const GroupShare& entry = list[e];
        FrameGroup& group = groups[entry.group];
        bool left = false;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            if (!(remaining[j] > 0.0f)) {
                continue;
            }
            int32_t first = 0;
            int32_t last = -1;
            float weights[2 * kMaxHarmonicsPerGroup];
            const float sum = weightsFor(group, j, &first, &last, weights);
            const float start = remaining[j];
            for (int32_t k = first; k <= last && remaining[j] > 0.0f; ++k) {
                const float w = sum > 1.0f ? weights[k - first] / sum : weights[k - first];
                if (!(w > 0.0f)) {
                    continue;
                }
                const float excess =
                    std::max(expand(entry.shares[k - 1]) - expand(entry.fitted[k - 1]), 0.0f);
                const float part = expand(start * w) - excess;
                if (!(part > 0.0f)) {
                    continue;
                }
                const float taken = std::min(compress(part), remaining[j]);
                if (merge) {
                    FrameGroupHarmonic& slot = group.harmonics[k - 1];
                    slot.peak.level = levelSum(slot.peak.level, taken);
                    group.totalLevel = levelSum(group.totalLevel, taken);
                    if (slot.contributorCount < kMaxGroupContributors && c->harmonics[j].peak >= 0) {
                        slot.contributors[slot.contributorCount++] = c->harmonics[j].peak;
                    }
                }
                remaining[j] = levelMinus(remaining[j], taken);
            }
            left = left || remaining[j] > 0.0f;
        }
        if (!left) {
            break;
        }
    }
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        c->harmonics[j].level = levelMinus(before[j], remaining[j]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Score against the frame's groups
// ---------------------------------------------------------------------------

float scoreCandidateAgainstGroups(AnalysisContext* context, FundamentalCandidate* c, const FrameGroup* groups,
                                  int32_t groupCount) {
    const AnalysisModeSettings& mode = context->mode;
    float total = 0.0f;
    for (const CandidateHarmonic& h : c->harmonics) {
        total += h.level;
    }
    // The instrument presets and "Other" discount what the groups explain,
    // not only the voice presets: a candidate made of an accepted group's
    // own harmonics (an octave or a twelfth above a real instrument's note,
    // whose harmonics are never as smooth as the fitted profile the group
    // took from the peaks) would otherwise become a note of its own at its
    // full strength. The plain polyphony modes keep the full score.
    if (!mode.presetActive && !mode.lowRange && !mode.mode251) {
        return total;
    }
    const bool stereo = context->passCount >= 3;
    float held[kMaxHarmonicsPerGroup];
    float current[kMaxHarmonicsPerGroup];
    for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
        held[j] = c->historyProfile[j] * kHeldLevelShare;
        current[j] = c->harmonics[j].level;
    }
    float result = total;
    // Whether the candidate is a held tone the latest frame missed: unknown
    // until a group asks (-1), then 0 or 1.
    int32_t heldTone = -1;
    for (int32_t g = 0; g < groupCount; ++g) {
        const FrameGroup& group = groups[g];
        if (!(group.fundamental > 0.0f)) {
            continue;
        }
        const float m =
            stereo ? 1.0f - std::max(std::abs(group.pan - c->pan) - kPanLimit, 0) / kPanFade : 1.0f;
        if (!(m > 0.0f)) {
            continue;
        }
        bool multiple = group.fundamental > kMultipleGroupHz && c->historyMatch < 2 &&
                        static_cast<int32_t>(c->f0 / group.fundamental + 0.5f) > 1;
        // A chord's top note a sixth above the group rounds to a multiple of
        // it too; when it is a held tone with a fundamental of its own, only
        // its plain matches with the group's harmonics count.
        if (multiple) {
            if (heldTone < 0) {
                heldTone = ownFundamental(*c, groups, groupCount, mode) && heldThroughMissedFrame(context, *c) ? 1 : 0;
            }
            multiple = heldTone == 0;
        }
        const float reach = std::min(2.0f, 0.5f * group.fundamental / c->f0);
        int32_t pairHarmonic[kMaxHarmonicsPerGroup][kMostPairsPerHarmonic];
        float pairWeight[kMaxHarmonicsPerGroup][kMostPairsPerHarmonic];
        int32_t pairCount[kMaxHarmonicsPerGroup] = {};
        float explained[kMaxHarmonicsPerGroup] = {};
        for (int32_t i = 0; i < kMaxHarmonicsPerGroup; ++i) {
            const float t = harmonicHz(i + 1, group.fundamental, group.inharmonicity);
            const float tPitch = pitchOfFrequency(t);
            int32_t first = 0;
            int32_t last = -1;
            harmonicsAround(t, c->f0, c->inharmonicity, reach, &first, &last);
            float sum = 0.0f;
            for (int32_t j = first; j <= last && pairCount[i] < kMostPairsPerHarmonic; ++j) {
                const CandidateHarmonic& h = c->harmonics[j - 1];
                if (h.peak < 0) {
                    continue;
                }
                const float hz = harmonicHz(j, c->f0, c->inharmonicity);
                // The pitch deviation counts half.
                const float halfPitch = tPitch + (h.pitch - tPitch) * 0.5f;
                float w = multiple ? 1.0f : harmonicMatchWeight(t, tPitch, hz, halfPitch, mode);
                w *= m;
                if (!(w > 0.0f)) {
                    continue;
                }
                pairHarmonic[i][pairCount[i]] = j - 1;
                pairWeight[i][pairCount[i]] = w;
                ++pairCount[i];
                sum += expand(std::max(held[j - 1], current[j - 1]) * w);
            }
            explained[i] = compress(sum);
        }
        // The group explains the candidate's energy at each of its harmonics
        // up to its own level there: a peak may stand up to 6 dB above the
        // profile the group took from it and still be the group's. (A fit
        // of these parts, as a profile of the group, is zero wherever they
        // stand between empty harmonics, as an octave's parts do at every
        // other harmonic, and so explained nothing of such a candidate.)
        for (int32_t i = 0; i < kMaxHarmonicsPerGroup; ++i) {
            const float whole = expand(explained[i]);
            if (!(whole > 0.0f)) {
                continue;
            }
            const float taken = std::min(whole, expand(group.harmonics[i].peak.level));
            for (int32_t p = 0; p < pairCount[i]; ++p) {
                const int32_t j = pairHarmonic[i][p];
                const float part = expand(std::max(held[j], current[j]) * pairWeight[i][p]);
                const float lowered = expand(current[j]) - taken * part / whole;
                current[j] = lowered > 0.0f ? compress(lowered) : 0.0f;
            }
        }
        // A candidate whose fundamental is one of the group's own upper
        // harmonics (a twelfth or an octave above a held bass note) and is
        // wholly explained there has no fundamental of its own: what is left
        // of it are the group's upper partials, which a bumpy spectrum such
        // as a piano's bass holds well above the fitted profile. Only the
        // piano preset: in one line (a bass, a low cello) the next note may
        // begin an octave or a twelfth above the one still ringing, and its
        // first frames are explained as wholly.
        if (mode.mode253 && c->harmonics[0].peak >= 0 && !(current[0] > 0.0f) &&
            fundamentalOnUpperHarmonic(group, *c)) {
            return 0.0f;
        }
        float score = 0.0f;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            score += compress(expand(current[j]) * kFrequencyWeight);
        }
        result = std::min({score, total, result});
        if (result == 0.0f) {
            return 0.0f;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

uint8_t followFundamental(AnalysisContext* context, const FundamentalCandidate& c, float* levels,
                          float* frequencies, int32_t frames, float tolerance) {
    const int32_t rows = std::clamp(frames, 1, kMostFrequencyRows);
    if (levels != nullptr) {
        std::fill(levels, levels + kMaxHarmonicsPerGroup, 0.0f);
    }
    if (frequencies != nullptr) {
        std::fill(frequencies, frequencies + rows * kMaxHarmonicsPerGroup, 0.0f);
    }
    const HistoryFrame* history = context->frameHistory;
    const int32_t length = history != nullptr ? static_cast<int32_t>(context->frameHistoryCount) : 0;
    const int32_t reachFrames = frames == 0 ? framesFor(kFollowSeconds) : frames;
    const bool moving = tolerance == 0.0f;
    const float limit = moving ? kFollowPitch : tolerance;
    float referenceHz = c.f0;
    float referencePitch = c.harmonics[0].pitch;
    uint8_t result = 0;
    int32_t lastForgiven = -1000;
    const int32_t end = std::min(length, reachFrames);
    for (int32_t k = 0; k < end; ++k) {
        const HistoryFrame& frame = history[k];
        int32_t nearest = -1;
        float nearestDistance = 0.0f;
        for (int32_t g = 0; g < frame.count && g < kMaxFrameGroupsPerFrame; ++g) {
            const HistoryGroup& group = frame.groups[g];
            if (group.kind != kLineKindPitched || std::abs(group.pan - c.pan) > kPanLimit) {
                continue;
            }
            const float distance = std::fabs(group.fundamental - referenceHz);
            if (nearest < 0 || distance < nearestDistance) {
                nearest = g;
                nearestDistance = distance;
            }
        }
        bool match = false;
        if (nearest >= 0) {
            const HistoryGroup& group = frame.groups[nearest];
            const float groupPitch = group.harmonics[0].pitch;
            match = std::fabs(groupPitch - referencePitch) < limit ||
                    std::fabs(group.fundamental - referenceHz) < kFollowHz;
        }
        if (!match) {
            if (k == 0 || !moving || k - lastForgiven <= kForgivenessFrames) {
                break;
            }
            lastForgiven = k;
            continue;
        }
        const HistoryGroup& group = frame.groups[nearest];
        if (moving) {
            referenceHz = group.fundamental;
            referencePitch = group.harmonics[0].pitch;
        }
        if (levels != nullptr) {
            if (frames == 0) {
                const float decay = std::pow(kOlderLevelDecay, static_cast<float>(k));
                for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
                    levels[j] = std::max(levels[j], group.harmonics[j].level * decay);
                }
            } else if (k == 0) {
                for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
                    levels[j] = group.harmonics[j].level;
                }
            }
        }
        if (frequencies != nullptr && k < rows) {
            for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
                frequencies[k * kMaxHarmonicsPerGroup + j] =
                    harmonicHz(j + 1, group.fundamental, group.inharmonicity);
            }
        }
        result = static_cast<uint8_t>(std::min(k + 1, 254));
    }
    return result;
}

void pushFrameGroups(AnalysisContext* context, int32_t frame, HistoryFrame* history, int32_t historyFrames) {
    const int32_t row = frame - context->firstFrame;
    if (row < 0 || row >= context->candidateFrames) {
        return;
    }
    SpectralPeak* peaks = context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
    FrameGroup* groups = context->frameGroups + static_cast<ptrdiff_t>(row) * kMaxFrameGroupsPerFrame;
    uint16_t* groupCount = &context->frameGroupCounts[row];
    *groupCount = 0;
    if (context->mode.polyphony > 0) {
        findFrameGroups(context, peaks, &context->framePeakCounts[row], groups, groupCount, frame, history,
                        history != nullptr ? static_cast<uint32_t>(std::max(historyFrames, 0)) : 0);
    }
    if (history == nullptr || historyFrames <= 0) {
        return;
    }
    if (historyFrames > 1) {
        std::memmove(&history[1], &history[0], sizeof(HistoryFrame) * static_cast<size_t>(historyFrames - 1));
    }
    HistoryFrame& latest = history[0];
    latest.count = 0;
    for (int32_t g = 0; g < *groupCount; ++g) {
        const FrameGroup& group = groups[g];
        if (group.kind != kLineKindPitched || group.origin <= 1) {
            continue;
        }
        HistoryGroup& h = latest.groups[latest.count++];
        h.fundamental = group.fundamental;
        h.totalLevel = group.totalLevel;
        h.inharmonicity = group.inharmonicity;
        h.pan = group.pan;
        h.kind = group.kind;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            h.harmonics[j].level = group.harmonics[j].peak.level;
            h.harmonics[j].pitch = group.harmonics[j].peak.pitch;
        }
    }
}
