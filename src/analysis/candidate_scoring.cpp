// Scoring of fundamental candidates between two acceptances of the group
// search: harmonic levels re-fitted and limited by their neighbours,
// near-duplicates removed, and the energy of peaks that a low candidate (as
// its harmonic m) shares with a higher one (at m times its fundamental)
// divided by whose own harmonics are stronger. Also the re-measurement of
// missing low harmonics. Works in the context's candidate table; the shared
// peak index is per thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Fundamentals below these (Hz) are dropped after more search rounds than
// the matching count.
struct LowDrop {
    // A rule applies only when the search has gone strictly beyond this count, so the first one
    // takes effect from round 12.
    int32_t rounds;
    float belowHz;
};
// The rules add up by their widest bound: at round 12 a 480 Hz candidate goes and a 550 Hz one
// stays, at round 16 the 550 Hz one goes too, and from round 20 everything below 750 Hz does.
constexpr LowDrop kLowDrops[] = {{11, 500.0f}, {15, 600.0f}, {19, 750.0f}};
// Duplicates: pitches closer than 0.4 semitone or fundamentals closer than 6.5 Hz.
constexpr float kDuplicatePitch = 0.4f;
// Below about 278 Hz this is the wider of the two duplicate limits, since 0.4 semitone is then
// less than 6.5 Hz; above that the pitch limit decides.
constexpr float kDuplicateHz = 6.5f;
// Candidates whose pans differ by more than this are kept side by side even at the same pitch.
constexpr int32_t kPanLimit = 28672;
// Candidates listed per (peak, harmonic) in the shared-peak index.
constexpr int32_t kSharedSlots = 10;
// The index holds list positions as 16-bit values, so a position must stay below this mark.
constexpr uint16_t kEmptySlot = 0xFFFF;
// Sharing looks at the harmonics up to this number, and runs only for frames
// with more peaks than this (always in mode 254).
constexpr int32_t kSharedHarmonics = 24;
// The bound is strict and counts side lobes as well as peaks: 24 in total leaves sharing off, 25
// turns it on.
constexpr int32_t kSparseFramePeaks = 24;
// A harmonic 3 above this pitch is capped by harmonic 2 in the sharing sums.
constexpr float kHighThirdPitch = 123.0f;
// In the low range a young owner claims only 78 %.
constexpr float kYoungOwnerShare = 0.78f;
constexpr double kYoungOwnerSeconds = 0.035;
// Owners claim the harmonics from 2 of fundamentals below 65 Hz, else from 4.
constexpr float kLowFundamentalHz = 65.0f;
// Below that a sounding note's partials 2 to 8 are all there even when its
// fundamental is not.
constexpr int32_t kLowSeriesHarmonics = 8;
// Claims are recorded for harmonics above this one too, but they do not reduce the owner's
// fundamental.
constexpr int32_t kHighestClaimedHarmonic = 7;
// The band level counts 3.5 times against a measured level in the low range.
constexpr float kBandLevelWeight = 3.5f;
// Missing harmonics: measured up to harmonic 16, within 2 of a present one,
// once the fundamental has been followed for 0.1 s, below 16 kHz; a frame
// remembers 128 measured frequencies per pan side.
constexpr int32_t kRemeasuredHarmonics = 16;
constexpr int32_t kRemeasureReach = 2;
constexpr double kRemeasureSeconds = 0.1;
constexpr float kRemeasureTopHz = 16000.0f;
constexpr int32_t kMostRemembered = 128;
// Row r of a followed history belongs to the frame r + 1 before the current one, so nine rows
// reach nine frames back.
constexpr int32_t kMostHistoryRows = 9;

// The fits of a candidate's measured levels do not change between the
// rounds of a frame's search unless the candidate is made again: they are
// kept in its search values (flag kCandidateFlagFitsCached, keyed by the
// harmonic count they were made for).
constexpr int32_t kCachedFit = 0;
// Each profile takes kMaxHarmonicsPerGroup floats, indexed by harmonic number minus one. The count
// between them takes a single float, which is why the block after it starts at kCachedCount + 1.
constexpr int32_t kCachedLimited = kCachedFit + kMaxHarmonicsPerGroup;
constexpr int32_t kCachedThreeFit = kCachedLimited + kMaxHarmonicsPerGroup;
constexpr int32_t kCachedAmplitude = kCachedThreeFit + kMaxHarmonicsPerGroup;
constexpr int32_t kCachedCount = kCachedAmplitude + kMaxHarmonicsPerGroup;
// The neighbour limit of a low note's levels against its octave (0 unless
// the fundamental is below 65 Hz and partials 2 to 8 sound).
constexpr int32_t kCachedLowLimited = kCachedCount + 1;
// Keeps the cache clear of the last two harmonic-sized blocks of the search values. A further
// cached profile must still satisfy this.
static_assert(kCachedLowLimited + kMaxHarmonicsPerGroup <= kCandidateSearchFloats - 2 * kMaxHarmonicsPerGroup);

// A flat table of [peak][harmonic][slot], allocated at full size on a thread's first use and kept
// between frames. Rows beyond the peak count last built still hold entries of earlier frames, so
// readers must stay below that count.
std::vector<uint16_t>& sharedPeakIndex() {
    thread_local std::vector<uint16_t> index(static_cast<size_t>(kMaxSpectralPeaksPerFrame) * kMaxHarmonicsPerGroup *
                                             kSharedSlots);
    return index;
}

// The harmonic is zero-based here, so 0 is the fundamental. Neither argument is checked; callers
// test the peak against the frame's limit first.
uint16_t* sharedSlots(int32_t peak, int32_t harmonic) {
    return sharedPeakIndex().data() +
           (static_cast<size_t>(peak) * kMaxHarmonicsPerGroup + static_cast<size_t>(harmonic)) * kSharedSlots;
}

float harmonicHz(int32_t k, float f0, float inharmonicity) {
    const float kf = static_cast<float>(k) * f0;
    return inharmonicity > 0.0f ? kf * ((static_cast<float>(k * k) - 1.0f) * inharmonicity + 1.0f) : kf;
}

// The neighbour limit of a level profile: no harmonic above the reference
// a0 (the odd indices, even harmonics, up to 4 a0), which is the fundamental
// unless one is given.
void limitByNeighbours(const float* a, float* limited, int32_t n, float reference = -1.0f) {
    if (n <= 0) {
        return;
    }
    // Without a given reference, a fundamental of zero brings the limit of every other harmonic to
    // zero. A caller whose fundamental may be missing has to pass its own reference.
    const float a0 = reference >= 0.0f ? reference : a[0];
    // Neighbours outside the profile count as silent, so the last harmonics are held by their
    // lower neighbours alone.
    const auto at = [&](int32_t j) { return j >= 0 && j < n ? a[j] : 0.0f; };
    limited[0] = a[0];
    for (int32_t j = 1; j < n; ++j) {
        float left;
        float right;
        // An even index is an odd harmonic. It may lean on the stronger of two neighbours per
        // side, while an even harmonic sees only the adjacent one, with the higher ceiling.
        if (j % 2 == 0) {
            left = std::min(a0, std::max(at(j - 1), at(j - 2)));
            right = std::min(a0, std::max(at(j + 1), at(j + 2)));
        } else {
            left = std::min(4.0f * a0, at(j - 1));
            right = std::min(4.0f * a0, at(j + 1));
        }
        // A stronger upper neighbour counts by half: left 2 and right 6 allow 4, while left 6 and
        // right 2 allow 6. The neighbours are read from the unlimited input, so one harmonic's
        // limit does not spread to the next.
        limited[j] = std::min(a[j], std::max(left, (left + right) / 2.0f));
    }
}

// Rebuilds a candidate's levels from its measured amplitudes less what other
// candidates claimed.
void rebuildLevels(FundamentalCandidate& c, const AnalysisModeSettings& mode) {
    const int32_t n = std::min<int32_t>(c.harmonicCount, kMaxHarmonicsPerGroup);
    if (n <= 0) {
        return;
    }
    float a[kMaxHarmonicsPerGroup] = {};
    float fitted[kMaxHarmonicsPerGroup] = {};
    float limited[kMaxHarmonicsPerGroup] = {};
    for (int32_t j = 0; j < n; ++j) {
        // Claims are subtracted as amplitudes and the remainder is turned back into a level. A
        // claim larger than the measurement leaves silence instead of a negative value.
        const float rest = c.harmonics[j].measuredAmplitude - c.harmonics[j].claimedAmplitude;
        a[j] = rest > 0.0f ? amplitudeToLevel(rest) : 0.0f;
    }
    fitHarmonicLevels(a, fitted, n, c.f0, false, mode);
    limitByNeighbours(a, limited, n);
    for (int32_t j = 0; j < n; ++j) {
        // The level can only fall over repeated rebuilds within a round, while the limited level
        // is replaced each time. Claims therefore have to be complete in claimedAmplitude before
        // the call; rescoreCandidates restores both values at the start of the next round.
        c.harmonics[j].level = std::min(fitted[j], c.harmonics[j].level);
        c.harmonics[j].limitedLevel = limited[j];
    }
}

float strongest(const CandidateHarmonic& h) { return std::max(h.level, h.limitedLevel); }

// A fundamental of zero marks a removed candidate. Survivors keep their relative order, and the
// ordered count is cut so that it does not exceed the list.
void compactList(AnalysisContext* context) {
    int32_t kept = 0;
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        const uint16_t slot = context->candidateList[i];
        if (context->rawCandidates[slot].f0 != 0.0f) {
            context->candidateList[kept++] = slot;
        }
    }
    context->candidateListCount = kept;
    context->candidateOrderedCount = std::min(context->candidateOrderedCount, kept);
}

}  // namespace

// Takes candidates off the list only. Their table entries keep their fundamental, so a later
// rankCandidates, which walks the table, lists them again.
void dropLowCandidates(AnalysisContext* context) {
    const int32_t rounds = context->searchIterations;
    int32_t kept = 0;
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        const uint16_t slot = context->candidateList[i];
        const float f0 = context->rawCandidates[slot].f0;
        bool drop = false;
        for (const LowDrop& rule : kLowDrops) {
            drop = drop || (rounds > rule.rounds && f0 < rule.belowHz);
        }
        if (!drop) {
            context->candidateList[kept++] = slot;
        }
    }
    context->candidateListCount = kept;
    context->candidateOrderedCount = std::min(context->candidateOrderedCount, kept);
}

// The earlier of two duplicates survives, so the list must be sorted by strength first, as both
// callers here do. Clearing the fundamental in the table also keeps the loser out of later
// rankings.
int32_t removeDuplicateCandidates(AnalysisContext* context) {
    const int32_t count = context->candidateListCount;
    for (int32_t i = 0; i < count; ++i) {
        const FundamentalCandidate& p = context->rawCandidates[context->candidateList[i]];
        // A removed candidate removes no others. With 100, 106 and 112 Hz in list order, 106 falls
        // to 100, and 112 stays because it is 12 Hz from the survivor.
        if (p.f0 == 0.0f) {
            continue;
        }
        for (int32_t j = i + 1; j < count; ++j) {
            FundamentalCandidate& q = context->rawCandidates[context->candidateList[j]];
            if (q.f0 == 0.0f || std::abs(p.pan - q.pan) > kPanLimit) {
                continue;
            }
            if (std::fabs(p.harmonics[0].pitch - q.harmonics[0].pitch) < kDuplicatePitch ||
                std::fabs(p.f0 - q.f0) < kDuplicateHz) {
                q.f0 = 0.0f;
            }
        }
    }
    compactList(context);
    return context->candidateListCount;
}

// Builds the list anew from the whole table, which discards the previous order and brings back
// entries dropped from the list alone. The score is the plain sum of the harmonic levels, without
// the second fit that rescoreCandidates applies.
int32_t rankCandidates(AnalysisContext* context) {
    int32_t count = 0;
    for (int32_t i = 0; i < context->candidateTableCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[i];
        if (c.f0 == 0.0f) {
            continue;
        }
        float sum = 0.0f;
        for (const CandidateHarmonic& h : c.harmonics) {
            sum += h.level;
        }
        c.score = sum;
        context->candidateList[count++] = static_cast<uint16_t>(i);
    }
    context->candidateListCount = count;
    sortCandidatesByStrength(context->candidateList, context->rawCandidates, count, context->sortStack,
                             context->sortWork);
    // Set before the duplicates go, because compacting only lowers this count: it ends up equal to
    // the number of survivors.
    context->candidateOrderedCount = count;
    return removeDuplicateCandidates(context);
}

// Records, for each peak and harmonic number, which candidates use that peak as that harmonic.
// Entries are positions in the candidate list, not table slots, so the list must not be reordered
// or compacted until shareHarmonicEnergy has run.
void buildSharedPeakIndex(AnalysisContext* context, int32_t peakCount) {
    const int32_t peaks = std::min(peakCount, kMaxSpectralPeaksPerFrame);
    std::fill(sharedPeakIndex().begin(),
              sharedPeakIndex().begin() + static_cast<ptrdiff_t>(peaks) * kMaxHarmonicsPerGroup * kSharedSlots,
              kEmptySlot);
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        const FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            const int32_t a = c.harmonics[h].peak;
            if (a < 0 || a >= peaks) {
                continue;
            }
            uint16_t* slots = sharedSlots(a, h);
            // Slots fill in list order. Once ten candidates hold the same peak at the same
            // harmonic, a further one is left out and cannot become an owner through that peak.
            for (int32_t s = 0; s < kSharedSlots; ++s) {
                if (slots[s] == kEmptySlot) {
                    slots[s] = static_cast<uint16_t>(i);
                    break;
                }
            }
        }
    }
}

// For each candidate c this finds the higher candidates lying on its harmonics, picks one owner
// per harmonic number, takes the owner's part out of c, then charges what c keeps against the
// owner's fundamental. The levels it changes are read again by candidates visited later, so the
// visiting order affects the result.
void shareHarmonicEnergy(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount) {
    (void)peaks;
    const AnalysisModeSettings& mode = context->mode;
    const int32_t peakLimit = std::min(peakCount, kMaxSpectralPeaksPerFrame);
    const int32_t youngFrames = framesFor(kYoungOwnerSeconds);
    // Collected owners per harmonic number m of the candidate being shared
    // (kept per thread so that their storage is reused).
    thread_local std::vector<std::vector<int32_t>> collected(kSharedHarmonics + 1);
    for (int32_t position = context->candidateListCount - 1; position >= 0; --position) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[position]];
        if (c.f0 == 0.0f) {
            continue;
        }
        int32_t n = std::min<int32_t>(c.harmonicCount, kMaxHarmonicsPerGroup);
        // Trailing silent harmonics are cut off. The shorter count no longer matches the cached
        // one, which is how rescoreCandidates notices that it needs a new fit.
        while (n > 0 && c.harmonics[n - 1].level == 0.0f) {
            --n;
        }
        c.harmonicCount = static_cast<uint8_t>(n);
        for (auto& list : collected) {
            list.clear();
        }
        for (int32_t number = 2; number <= std::min(n, kSharedHarmonics); ++number) {
            const int32_t e = c.harmonics[number - 1].peak;
            if (e < 0 || e >= peakLimit) {
                continue;
            }
            // If harmonic k + 1 of another candidate sits on c's harmonic number, that candidate's
            // fundamental is c's harmonic number / (k + 1). For number 6 this tries k = 0, 1, 2
            // and files the finds under 6, 3 and 2; stopping at half the number keeps the multiple
            // at 2 or more.
            for (int32_t k = 0; k + 1 <= number / 2; ++k) {
                if (number % (k + 1) != 0) {
                    continue;
                }
                std::vector<int32_t>& list = collected[number / (k + 1)];
                const uint16_t* slots = sharedSlots(e, k);
                for (int32_t s = 0; s < kSharedSlots && slots[s] != kEmptySlot; ++s) {
                    const int32_t owner = context->candidateList[slots[s]];
                    // One owner can be met through several shared peaks, but it must be weighed
                    // only once per multiple, and a candidate never owns its own harmonics.
                    if (owner != context->candidateList[position] &&
                        std::find(list.begin(), list.end(), owner) == list.end() &&
                        static_cast<int32_t>(list.size()) < kMaxRawCandidates) {
                        list.push_back(owner);
                    }
                }
            }
        }

        int32_t owner[kSharedHarmonics + 1];
        float ownerScore[kSharedHarmonics + 1];
        float ownerShare[kSharedHarmonics + 1];
        bool anyOwner = false;
        // Equals the smaller of n and kSharedHarmonics. With no harmonics left it is 0, and the
        // loops below do nothing.
        const int32_t top = std::min(n - 1, kSharedHarmonics - 1) + 1;
        for (int32_t m = 0; m <= kSharedHarmonics; ++m) {
            owner[m] = -1;
            ownerScore[m] = 0.0f;
            ownerShare[m] = 0.0f;
        }
        for (int32_t m = top; m >= 2; --m) {
            if (c.harmonics[m - 1].peak < 0 || collected[m].empty()) {
                continue;
            }
            for (const int32_t gi : collected[m]) {
                const FundamentalCandidate& g = context->rawCandidates[gi];
                // Covers the longer of g's own series and the part of c's series that g could
                // explain. The cap at kMaxHarmonicsPerGroup / m keeps (k + 1) x m inside the
                // harmonic table.
                const int32_t h = std::min(std::max<int32_t>(g.harmonicCount, n / m), kMaxHarmonicsPerGroup / m);
                // o: how far g's harmonics outweigh c's at the peaks they
                // share. Below 65 Hz a string's fundamental radiates weakly
                // (a piano's lowest octave): with c's harmonics limited
                // against its fundamental, every candidate made of its own
                // partials would outweigh it and take them. Whether g takes
                // c's harmonic is judged with c's harmonics limited against
                // its octave too (taken); what c claims of g's fundamental
                // stays as the plain limit gives it.
                float o = 0.0f;
                float taken = 0.0f;
                if (h >= 2) {
                    float total = 0.0f;
                    float totalLow = 0.0f;
                    float sum = 0.0f;
                    // Starts at 1 because the fundamental of g is the peak in dispute and proves
                    // nothing for either side. With m = 3 and n = 12, g's harmonics 2, 3 and 4 are
                    // weighed against c's 6, 9 and 12.
                    for (int32_t k = 1; k <= h - 1; ++k) {
                        const int32_t theirs = (k + 1) * m;
                        if (theirs <= n) {
                            total += strongest(c.harmonics[theirs - 1]);
                            totalLow += std::max(strongest(c.harmonics[theirs - 1]),
                                                 c.searchValues[kCachedLowLimited + theirs - 1]);
                        }
                        if (k < g.harmonicCount) {
                            float mine = strongest(g.harmonics[k]);
                            if (k == 2 && g.harmonics[k].pitch > kHighThirdPitch) {
                                mine = std::min(mine, strongest(g.harmonics[1]));
                            }
                            sum += mine;
                        }
                    }
                    // Gives 0 up to equal strength and 1 from twice the strength: a sum of 3
                    // against 2 gives 0.5. If c has nothing at those places, any strength of g
                    // wins outright.
                    const auto outweighs = [&](float theirs) {
                        if (theirs > 0.0f) {
                            return std::clamp(sum / theirs - 1.0f, 0.0f, 1.0f);
                        }
                        return sum > 0.0f ? 1.0f : 0.0f;
                    };
                    o = outweighs(total);
                    taken = outweighs(totalLow);
                }
                const float u = g.harmonics[0].level;
                if (!(u > 0.0f) || !(m - 1 < n)) {
                    continue;
                }
                const float hz = harmonicHz(m, c.f0, c.inharmonicity);
                const float e = harmonicMatchWeight(hz, c.harmonics[m - 1].pitch, g.f0, g.harmonics[0].pitch, mode);
                const float x = (mode.lowRange && g.historyMatch < youngFrames) ? kYoungOwnerShare : 1.0f;
                // The level g takes from c's harmonic m. A fundamental of level 40 with taken 0.5,
                // a match weight of 1 and the young owner's 0.78 takes 15.6.
                const float s = u * taken * e * x;
                // The highest score wins. While no score is above zero, a candidate that takes
                // nothing can still become owner by its match weight: c then loses nothing to it,
                // yet its fundamental is charged below for what c claims.
                if (s > ownerScore[m] || (taken == 0.0f && ownerScore[m] == 0.0f && e > ownerShare[m])) {
                    owner[m] = gi;
                    ownerScore[m] = s;
                    ownerShare[m] = (1.0f - o) * e;
                    anyOwner = true;
                }
            }
        }
        if (!anyOwner) {
            continue;
        }
        for (int32_t m = 2; m <= top; ++m) {
            if (owner[m] >= 0 && ownerScore[m] > 0.0f) {
                c.harmonics[m - 1].claimedAmplitude += levelToAmplitude(ownerScore[m]);
            }
        }
        // Must come before the owners are charged, because their charge is computed from what c
        // has left after its own losses.
        rebuildLevels(c, mode);
        const int32_t from = c.f0 < kLowFundamentalHz ? 2 : 4;
        for (int32_t m = from; m <= top; ++m) {
            if (owner[m] < 0) {
                continue;
            }
            FundamentalCandidate& g = context->rawCandidates[owner[m]];
            const CandidateHarmonic& mine = c.harmonics[m - 1];
            // Indexed by the harmonic number of the lower candidate, not by one of g's own. Claims
            // of several lower candidates at the same number do not add up; the largest counts.
            g.claimedLevel[m - 1] =
                std::max(g.claimedLevel[m - 1], std::min(mine.level, mine.limitedLevel) * ownerShare[m]);
            float largest = 0.0f;
            for (int32_t k = from - 1; k < kHighestClaimedHarmonic; ++k) {
                largest = std::max(largest, g.claimedLevel[k]);
            }
            // Assigned, not added: the fundamental loses the single largest claim in the range.
            // Nothing else in the sharing writes a claim on a first harmonic, since candidates
            // give up harmonics from 2 upwards.
            g.harmonics[0].claimedAmplitude = levelToAmplitude(largest);
            rebuildLevels(g, mode);
        }
    }
}

FundamentalCandidate* pickBestCandidate(AnalysisContext* context, const FrameGroup* groups, int32_t groupCount,
                                        uint8_t* origin) {
    FundamentalCandidate* best = nullptr;
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate* c = &context->rawCandidates[context->candidateList[i]];
        if (c->f0 == 0.0f || c->f0 > context->mode.highestFundamentalAlt) {
            continue;
        }
        // On equal scores the candidate earlier in the list stays.
        if (best == nullptr || c->score > best->score) {
            best = c;
        }
    }
    if (best == nullptr) {
        // The origin is left unwritten here, so callers must test the result before they read it.
        return nullptr;
    }
    const float threshold = candidateThreshold(*best, groups, groupCount, context->mode);
    *origin = threshold < scoreCandidateAgainstGroups(context, best, groups, groupCount) ? 2 : 0;
    return best;
}

// One round of rescoring: levels are restored from the cached fits and claims cleared, duplicates
// removed, shared energy divided, and the scores summed from what remains. Because each round
// starts from the cache, claims do not pile up from round to round.
void rescoreCandidates(AnalysisContext* context, SpectralPeak* peaks, int32_t peakCount, int32_t frame) {
    const AnalysisModeSettings& mode = context->mode;
    dropLowCandidates(context);
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        // 255 stands for a history not followed yet. The first call supplies the match count, the
        // second fills the profile that remeasureMissingHarmonics later tests.
        if ((c.flags & kCandidateFlagRemeasure) != 0 && c.historyMatch == 255) {
            c.historyMatch = followFundamental(context, c, nullptr, nullptr, 0, 0.0f);
            followFundamental(context, c, c.historyProfile, nullptr, 0, 0.0f);
        }
    }
    const bool stereo = context->passCount >= 3;
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        const int32_t n = std::min<int32_t>(c.harmonicCount, kMaxHarmonicsPerGroup);
        float* cache = c.searchValues;
        // A changed harmonic count invalidates the cache even with the flag set, because the fits
        // depend on the length of the profile.
        if ((c.flags & kCandidateFlagFitsCached) == 0 || cache[kCachedCount] != static_cast<float>(n)) {
            float a[kMaxHarmonicsPerGroup] = {};
            float measured[kMaxHarmonicsPerGroup] = {};
            for (int32_t j = 0; j < n; ++j) {
                a[j] = c.harmonics[j].measuredLevel;
                measured[j] = a[j];
                if (mode.lowRange) {
                    const float hz = harmonicHz(j + 1, c.f0, c.inharmonicity);
                    const int32_t view = stereo ? panSide(c.pan, context->passCount) : 0;
                    // Removes the surroundings from the measured level: 30 over a band level of 6
                    // leaves 30 - 21 = 9, and over 10 leaves nothing. The copy in measured stays
                    // unreduced for the second fit.
                    a[j] = std::max(a[j] - kBandLevelWeight * bandLevelAt(context, frame, hz, view, 255, 64), 0.0f);
                }
            }
            // The low-note profile must read as zero when it is not made below. The sharing takes
            // the larger of it and the plain levels, so zeros leave those unchanged.
            std::fill(cache, cache + kCachedLowLimited + kMaxHarmonicsPerGroup, 0.0f);
            if (n > 0) {
                fitHarmonicLevels(a, cache + kCachedFit, n, c.f0, false, mode);
                limitByNeighbours(a, cache + kCachedLimited, n);
                // The loop asks for partials 2 to 8 only. The fundamental is not tested, as its
                // weakness is the very case this profile serves.
                bool lowSeries = c.f0 < kLowFundamentalHz && n >= kLowSeriesHarmonics;
                for (int32_t j = 1; j < kLowSeriesHarmonics && lowSeries; ++j) {
                    lowSeries = a[j] >= kAbsentLevel;
                }
                if (lowSeries) {
                    // The stronger of the first two partials serves as reference, so a faint
                    // fundamental does not pull down the whole series.
                    limitByNeighbours(a, cache + kCachedLowLimited, n, std::max(a[0], a[1]));
                }
                fitHarmonicLevels(measured, cache + kCachedThreeFit, n, c.f0, true, mode);
            }
            for (int32_t j = 0; j < n; ++j) {
                cache[kCachedAmplitude + j] = levelToAmplitude(a[j]);
            }
            cache[kCachedCount] = static_cast<float>(n);
            c.flags |= kCandidateFlagFitsCached;
        }
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            CandidateHarmonic& h = c.harmonics[j];
            if (j < n) {
                h.level = cache[kCachedFit + j];
                h.limitedLevel = cache[kCachedLimited + j];
                h.claimedAmplitude = 0.0f;
                h.measuredAmplitude = cache[kCachedAmplitude + j];
            } else {
                h.level = 0.0f;
                h.limitedLevel = 0.0f;
                h.claimedAmplitude = 0.0f;
            }
            c.claimedLevel[j] = 0.0f;
        }
        // Only candidates flagged for re-measurement get a fresh score here; the others enter the
        // sort with the score they already had.
        if ((c.flags & kCandidateFlagRemeasure) != 0) {
            float sum = 0.0f;
            for (const CandidateHarmonic& h : c.harmonics) {
                sum += h.level;
            }
            c.score = sum;
        }
    }
    if (context->candidateListCount > 1) {
        // Two sorts with different purposes: by strength, so that the stronger of two duplicates
        // is kept, then by key for the sharing. Both must precede the index, which stores list
        // positions.
        sortCandidatesByStrength(context->candidateList, context->rawCandidates, context->candidateListCount,
                                 context->sortStack, context->sortWork);
        removeDuplicateCandidates(context);
        sortIndicesByKey(context->candidateList, context->rawCandidates, sizeof(FundamentalCandidate),
                         context->candidateListCount, context->sortStack);
    }
    buildSharedPeakIndex(context, peakCount);
    // The side lobes left out of the frame's peaks still count here: the
    // bound is on everything the frame's spectrum measured.
    const int32_t row = frame - context->firstFrame;
    const int32_t sideLobes = row >= 0 && row < context->candidateFrames ? context->frameSideLobeCounts[row] : 0;
    if (mode.mode254 || peakCount + sideLobes > kSparseFramePeaks) {
        shareHarmonicEnergy(context, peaks, peakCount);
    }
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        const int32_t n = std::min<int32_t>(c.harmonicCount, kMaxHarmonicsPerGroup);
        const float* fit = c.searchValues + kCachedThreeFit;
        // The refit is not written to the cache. The count mismatch remains, so the next round
        // makes the cached fits again for the shorter profile.
        if ((c.flags & kCandidateFlagFitsCached) == 0 || c.searchValues[kCachedCount] != static_cast<float>(n)) {
            // Trimmed by the sharing: the fit of the shorter profile.
            float measured[kMaxHarmonicsPerGroup] = {};
            float refit[kMaxHarmonicsPerGroup] = {};
            for (int32_t j = 0; j < n; ++j) {
                measured[j] = c.harmonics[j].measuredLevel;
            }
            if (n > 0) {
                fitHarmonicLevels(measured, refit, n, c.f0, true, mode);
            }
            float score = 0.0f;
            for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
                score += std::min(c.harmonics[j].level, j < n ? refit[j] : 0.0f);
            }
            c.score = score;
            continue;
        }
        float score = 0.0f;
        for (int32_t j = 0; j < kMaxHarmonicsPerGroup; ++j) {
            // A harmonic counts by the lower of its level after sharing and its fit to the raw
            // measurement, so neither alone can raise the score: 20 against a fit of 15 adds 15.
            score += std::min(c.harmonics[j].level, j < n ? fit[j] : 0.0f);
        }
        c.score = score;
    }
}

// ---------------------------------------------------------------------------
// Missing harmonics
// ---------------------------------------------------------------------------

void remeasureMissingHarmonics(AnalysisContext* context, int32_t frame) {
    // Measures even harmonics for which no peak was found but which the followed history says
    // should sound. Results are remembered per pan side, so candidates that meet at one frequency
    // share one measurement.
    struct Remembered {
        float frequency;
        float level;
    };
    Remembered remembered[3][kMostRemembered];
    int32_t rememberedCount[3] = {0, 0, 0};
    const int32_t hop = analysisHop();
    const double rate = analysisSampleRate();
    const int32_t followed = framesFor(kRemeasureSeconds);
    if (rate <= 0.0) {
        return;
    }
    for (int32_t i = 0; i < context->candidateListCount; ++i) {
        FundamentalCandidate& c = context->rawCandidates[context->candidateList[i]];
        // The mark 255 needs its own test, since as a number it would pass for a long history.
        if (c.f0 == 0.0f || c.historyMatch == 255 || c.historyMatch < followed) {
            continue;
        }
        const int32_t side = panSide(c.pan, context->passCount);
        float history[kMostHistoryRows * kMaxHarmonicsPerGroup];
        followFundamental(context, c, nullptr, history, kMostHistoryRows, 0.0f);
        // Upwards first, then downwards, so that a gap can be reached from either side. If 4 is
        // missing and 6 is the nearest present harmonic, the first pass skips 4 and the second,
        // coming down from 6, measures it.
        for (int32_t pass = 0; pass < 2; ++pass) {
            // Far enough away that nothing is within reach until the pass has met a present
            // harmonic.
            int32_t present = -100;
            for (int32_t step = 0; step < kRemeasuredHarmonics; ++step) {
                const int32_t number = pass == 0 ? step + 1 : kRemeasuredHarmonics - step;
                CandidateHarmonic& h = c.harmonics[number - 1];
                if (h.measuredLevel >= kAbsentLevel) {
                    present = number;
                    continue;
                }
                if (number % 2 != 0 || h.peak >= 0 || h.measuredLevel != 0.0f ||
                    std::abs(number - present) > kRemeasureReach || !(c.historyProfile[number - 1] > 0.0f)) {
                    continue;
                }
                const float hz = harmonicHz(number, c.f0, c.inharmonicity);
                if (hz > kRemeasureTopHz) {
                    continue;
                }
                float level = -1.0f;
                for (int32_t r = 0; r < rememberedCount[side]; ++r) {
                    // Exact equality is intended: without inharmonicity, harmonic 4 of 100 Hz and
                    // harmonic 2 of 200 Hz both come to 400 Hz and need one measurement.
                    if (remembered[side][r].frequency == hz) {
                        level = remembered[side][r].level;
                        break;
                    }
                }
                if (level < 0.0f) {
                    SinusoidMeasurement m{};
                    m.frequency = hz;
                    m.view = static_cast<uint8_t>(side);
                    m.band = subBandForFrequency(hz, true);
                    measureWindowSamples(hz, frame, false, &m.rangeStart, &m.rangeEnd);
                    // The harmonic's track over the previous frames, as chirp
                    // rates of the frames of the window.
                    const int32_t firstFrame = m.rangeStart / hop;
                    float track[kMeasurementSegments + 1] = {};
                    for (int32_t s = 0; s <= kMeasurementSegments; ++s) {
                        const int32_t at = firstFrame + s;
                        const int32_t row = frame - 1 - at;
                        if (at >= frame) {
                            // From the current frame on, the harmonic is taken as steady at hz.
                            // Earlier points come from the history, where the frame just before is
                            // row 0; points older than the history stay 0, meaning unknown.
                            track[s] = hz;
                        } else if (row < kMostHistoryRows) {
                            track[s] = history[row * kMaxHarmonicsPerGroup + number - 1];
                        }
                    }
                    for (int32_t s = 0; s < kMeasurementSegments; ++s) {
                        // The change of angular frequency per sample: 2 Hz over a hop of 480
                        // samples at 48000 Hz gives about 5.5e-7. If either end is unknown, the
                        // segment is treated as steady.
                        m.segments[s] = (track[s] > 0.0f && track[s + 1] > 0.0f)
                                            ? 2.0 * std::numbers::pi * (track[s + 1] - track[s]) / rate / hop
                                            : 0.0;
                    }
                    if (track[0] > 0.0f) {
                        // The segments describe changes from the start of the window onward, so
                        // the starting frequency has to be that of the first track point when it
                        // is known.
                        m.frequency = track[0];
                    }
                    beginMeasurementRange(context, m.rangeStart, m.rangeEnd);
                    measureSinusoid(context, frame, &m, true, false, false);
                    level = amplitudeToLevel(m.amplitude);
                    // When the memory is full the result is still used, only not kept for other
                    // candidates.
                    if (rememberedCount[side] < kMostRemembered) {
                        remembered[side][rememberedCount[side]++] = {hz, level};
                    }
                }
                h.level = level;
                // A non-zero result also stops the second pass from measuring this harmonic again.
                // The peak index stays negative, so the harmonic does not enter the shared-peak
                // index.
                h.measuredLevel = level;
                c.harmonicCount = static_cast<uint8_t>(std::max<int32_t>(c.harmonicCount, number));
                // The cached fits were made without this harmonic; clearing the flag makes the
                // next rescoring fit the completed profile.
                c.flags &= static_cast<uint8_t>(~kCandidateFlagFitsCached);
            }
        }
    }
}
