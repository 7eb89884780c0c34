// Unpitched segments of a block: regions of frames x 500 Hz bands whose
// energy stands above the band background, found strongest first, followed
// forwards and backwards, trimmed, merged, classified, linked with the low
// hits, handed to the next block when they go on; broadband bursts above
// 3 kHz; and the energy of each segment given to its own slot of the band
// cells. Works on the band grid of the worker's context while its levels
// are amplitudes. Owns gUnpitchedSegmentId and gBandWidthHz.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"

// Stays 0 until a call of buildBandSegments gets past its checks. The stored width is a whole
// number of frequency bins, so it is near 500 Hz and seldom exactly that.
std::atomic<float> gBandWidthHz{0.0f};

namespace {

int32_t gUnpitchedSegmentId = 0;   // under gAnalysisIdMutex

// Kinds of segments and slot types of the cells.
constexpr uint8_t kKindNone = 0;
// The types 16 and 17 are looked for in slot 1 of the low cells and passed on to the segment
// linked with them. Type 18 is the provisional kind when polyphony is 0, and also the kind of a
// burst.
constexpr uint8_t kTypeLowHit = 16;
constexpr uint8_t kTypeLowHitHigh = 17;
constexpr uint8_t kTypeSegment = 18;
constexpr uint8_t kTypeWideHigh = 64;
constexpr uint8_t kTypeRaw = 126;
// dB steps as amplitude factors.
constexpr float kPlus3Db = 1.413f;
constexpr float kPlus5Db = 1.778f;
constexpr float kPlus7Db = 2.2387f;
constexpr float kPlus10Db = 3.162f;
constexpr float kMinus1Db = 0.8912509f;
constexpr float kMinus5Db = 0.5623413f;
constexpr float kMinus10Db = 0.3162f;
// A band must stand this much above the background to seed a segment.
constexpr float kSeedLevel = 8.0f;
// Bands seed from these lower edges on (Hz).
constexpr float kSeedFromHz = 500.0f;
constexpr float kSeedFromLowRangeHz = 1500.0f;
// A step needs more strength than this (not at the seed).
constexpr float kStepStrength = 2.0f;
// Bands within this distance of the centre make a run's strength.
constexpr int32_t kStrengthReach = 3;
// The centre and three bands on either side. The divisor stays 7 when the run is shorter or cut
// off by the grid's edge, so a lone band with an excess of 70 has a strength of 10.
constexpr float kStrengthBands = 7.0f;
// Rises that look for a restart, and the levels of a new attack.
constexpr float kRestartRise = 8.0f;
constexpr float kRestartMargin = 2.0f;
// Largest strength rise that still ends a walk in a pitched mode.
constexpr float kEndingRise = 32.0f;
// Bursts above 3 kHz: the sum that opens one, its least peak, the sum below
// which it closes (amplitudes).
constexpr float kBurstFromHz = 3000.0f;
constexpr float kBurstOpen = 8192.0f;
constexpr float kBurstPeak = 16384.0f;
constexpr float kBurstClose = 4096.0f;
// Low band of the hits, and the spread of their energy above it (Hz).
constexpr float kLowBandTopHz = 500.0f;
constexpr float kSpreadFromHz = 350.0f;
constexpr float kSpreadToHz = 3000.0f;
constexpr float kSpreadBandHz = 750.0f;
constexpr float kTailLevel = 16.0f;

// Counts before returning, so the first id after a reset is 1 and 0 can stand for no id in
// segments and cell marks. The lock keeps ids unique between workers; it must not be held by the
// caller.
int32_t nextSegmentId() {
    gAnalysisIdMutex->lock();
    const int32_t id = ++gUnpitchedSegmentId;
    gAnalysisIdMutex->unlock();
    return id;
}

// The mark is a float field that holds the bits of an integer id. The bits are copied rather than
// converted, since a conversion would round ids above 2^24. The id 0 is the same as 0.0f, so
// zeroed cells carry no mark.
int32_t markOf(const BandCell& cell, int32_t slot) { return std::bit_cast<int32_t>(cell.slotMark[slot]); }
void setMark(BandCell& cell, int32_t slot, int32_t mark) { cell.slotMark[slot] = std::bit_cast<float>(mark); }

// Working state of one call of buildBandSegments. The background's floor values serve as the
// energy still to be given out: tracking moves energy from them into a segment's levels, so the
// next search sees only the rest. The order is findSegments, then mergeSegments, which sets the
// kinds, then assignSegmentSlots, which goes by them.
struct Stage {
    AnalysisContext* c;
    const AnalysisModeSettings& mode;
    uint32_t passes;
    int32_t first;         // frames the stage works on
    int32_t last;
    int32_t blockFirst;    // the block's own frames
    int32_t blockEnd;
    int32_t history;       // gBandHistoryFrames
    int32_t gridFirst;     // buffer frame of grid row 0
    int32_t bandCells;
    float bandWidth;       // Hz
    BandBackground* background = nullptr;
    int32_t bands = 0;
    double period;
    UnpitchedSegment* previous;
    int32_t previousCount;
    std::set<std::pair<int32_t, int32_t>> spentSeeds;   // (frame, band) of seeds that took nothing

    // bandCells, bandWidth, background and bands are still empty here and must be filled in before
    // the segment methods are used. Without an analysis track the period is 0 and durations fall
    // back to one frame.
    Stage(AnalysisContext* context, int32_t f, int32_t l, UnpitchedSegment* prev, int32_t prevCount)
        : c(context), mode(context->mode), passes(context->passCount), first(f), last(l),
          blockFirst(context->firstFrame), blockEnd(context->endFrame), history(gBandHistoryFrames),
          gridFirst(context->firstFrame - gBandHistoryFrames), bandCells(0), bandWidth(0.0f), period(0.0),
          previous(prev), previousCount(prevCount) {
        const int32_t track = analysisTrack();
        period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    }

    // Never below 1, so that durations can be used as tolerances and lengths. At a period of 0.01
    // s, 0.05 s gives 5 frames.
    int32_t frames(double seconds) const {
        return period > 0.0 ? std::max(1, static_cast<int32_t>(std::lround(seconds / period))) : 1;
    }

    // --- the band background (the levels the stage works on) ---
    BandBackground* record(int32_t frame, int32_t band) const {
        // Row 0 of the background is the first history frame: with first = 20 and a history of 8,
        // frame 12 is row 0. Outside the rows or bands the result is null, which level reads as 0
        // and takeLevel and giveLevel ignore.
        const int32_t r = frame - (first - history);
        if (background == nullptr || band < 0 || band >= bands || r < 0 || r > history + (last - first)) {
            return nullptr;
        }
        return &background[static_cast<ptrdiff_t>(r) * bands + band];
    }
    float level(int32_t frame, int32_t band) const {
        const BandBackground* b = record(frame, band);
        return b != nullptr ? b->floor : 0.0f;
    }
    void takeLevel(int32_t frame, int32_t band, float amount) {
        BandBackground* b = record(frame, band);
        if (b != nullptr) {
            b->floor = std::max(0.0f, b->floor - amount);
        }
    }
    void giveLevel(int32_t frame, int32_t band, float amount) {
        BandBackground* b = record(frame, band);
        if (b != nullptr) {
            b->floor += amount;
        }
    }
    // Levels of every band one frame back, 8 before the history.
    void referenceProfile(int32_t frame, float* out) const {
        for (int32_t b = 0; b < bands; ++b) {
            out[b] = frame < first - history ? kSeedLevel : level(frame, b);
        }
    }

    // --- the band grid ---
    BandCell* row(int32_t frame) const {
        // The grid starts the history before the block, while the background starts the history
        // before the stage's first frame, so the two row numbers differ when first is not the
        // block's start. Outside the grid row gives null and cellCount 0, so loops over the cells
        // do not run.
        const int32_t r = frame - gridFirst;
        return (r < 0 || r >= c->bandGridFrames) ? nullptr : c->bandGrid + static_cast<ptrdiff_t>(r) * kBandCellsPerFrame;
    }
    int32_t cellCount(int32_t frame) const {
        const int32_t r = frame - gridFirst;
        return (r < 0 || r >= c->bandGridFrames) ? 0 : c->bandCellCounts[r];
    }

    // Has no bounds check: the frame must lie in first..last and the band in 0..bands - 1, and
    // levels must be allocated. Callers clip their ranges or ask inLevels.
    float& segmentLevel(UnpitchedSegment& s, int32_t frame, int32_t band) const {
        return s.levels[static_cast<ptrdiff_t>(frame - first) * bands + band];
    }
    bool inLevels(int32_t frame, int32_t band) const { return frame >= first && frame <= last && band >= 0 && band < bands; }

    // --- runs of bands ---
    bool overlapsSegmentBands(int32_t* low, int32_t* high, int32_t segLow, int32_t segHigh) const {
        // Half the segment's width, at least one band. For a segment of bands 4 to 11 t is 4, so a
        // run must start at band 8 or lower and end at band 7 or higher. When the answer is false
        // the caller's edges are left unchanged.
        const int32_t t = std::max(1, static_cast<int32_t>(std::lround((segHigh - segLow + 1) / 2.0)));
        if (segLow + t < *low || *high < segHigh - t) {
            return false;
        }
        if (mode.lowRange) {
            const float limit = 1500.0f;
            // In the low range the region around 1500 Hz separates two sorts of sound. A segment
            // starting more than a band below it may not spread far upwards, and one reaching
            // above it may not spread far downwards.
            if (static_cast<float>(segLow) * bandWidth < limit - bandWidth && *high > segHigh + t) {
                return false;
            }
            if (static_cast<float>(segHigh) * bandWidth > limit && *low < segLow - t) {
                return false;
            }
        }
        // An edge may drift by an eighth of its band number, at least one band; beyond that it is
        // set back to the segment's own edge and not to the tolerance. For a segment starting at
        // band 4, a run from band 3 stays and one from band 2 is moved to 4.
        if (*low < segLow - std::max(1, static_cast<int32_t>(std::lround(segLow / 8.0)))) {
            *low = segLow;
        }
        if (*high > segHigh + std::max(1, static_cast<int32_t>(std::lround(segHigh / 8.0)))) {
            *high = segHigh;
        }
        return true;
    }

    // Grows a run outwards from the centre band z, once down and once up. The edges move only to
    // bands that pass, so a single failing band inside the run is bridged while failing bands at
    // its end stay outside. Strength is the mean excess near the centre. Except at the seed frame,
    // the run must also be strong enough and fit the segment's bands.
    bool bandRunAround(int32_t z, int32_t frame, int32_t seedFrame, const float* profile, int32_t* low, int32_t* high,
                       float* strength, const UnpitchedSegment& segment, float cap) const {
        auto excess = [&](int32_t b) { return level(frame, b) - profile[b]; };
        const float centreExcess = excess(z);
        float strengthSum = centreExcess;
        float profileSum = profile[z];
        // A tenth of the centre's excess, held between 2 and 24: a cap of 100 asks neighbours to
        // stand 10 above the profile, a cap of 5 still asks for 2.
        const float margin = std::clamp(cap * 0.1f, 2.0f, 24.0f);
        *low = z;
        *high = z;
        for (int32_t direction : {-1, 1}) {
            float reference = centreExcess;
            int32_t failures = 0;
            for (int32_t b = z + direction; b >= 0 && b < bands; b += direction) {
                const float e = excess(b);
                // For a segment that already reaches above 4500 Hz, the downward walk ends at the
                // first band at or below 1500 Hz that is weaker than the centre, so a high sound
                // does not absorb the low end.
                if (direction < 0 && mode.lowRange && static_cast<float>(b) * bandWidth <= 1500.0f && e < centreExcess &&
                    static_cast<float>(segment.highBand) * bandWidth > 4500.0f) {
                    break;
                }
                const float v = level(frame, b);
                // Besides standing out from the profile, a band must lie within 10 dB of the last
                // band that passed: after an excess of 100 the next must be between 31.6 and
                // 316.2. The reference follows the run, so a steady slope is allowed and a cliff
                // is not.
                const bool pass = v > kPlus3Db * profile[b] && v > profile[b] + margin && e > kMinus10Db * reference &&
                                  e < kPlus10Db * reference;
                if (pass) {
                    (direction < 0 ? *low : *high) = b;
                    reference = e;
                    failures = 0;
                } else {
                    ++failures;
                    // One failing band is tolerated and a passing one clears the count, so it
                    // takes two in a row to end the run. In the low range the first failure ends
                    // it.
                    if (failures >= 2 || mode.lowRange) {
                        break;
                    }
                }
                // A bridged band counts too, even with a negative excess. The cap at the centre's
                // excess keeps a louder neighbour from raising the strength of a weak centre.
                if (std::abs(b - z) <= kStrengthReach) {
                    strengthSum += std::min(e, cap);
                    profileSum += profile[b];
                }
            }
        }
        *strength = strengthSum / kStrengthBands;
        // The segment has no bands or peak to compare with at the seed, so the run is taken as
        // found.
        if (frame == seedFrame) {
            return true;
        }
        const float p = profileSum / kStrengthBands;
        // With a mean profile p of 10 and a peak of 1000 the limits are 17.8 and 10 + 31.6, so the
        // strength must exceed 31.6. The share of the peak stops growing at 48, reached at a peak
        // of about 1518, so loud segments can still be followed into their decay.
        return *strength + p > std::max(kPlus5Db * p, p + std::min(48.0f, segment.peak * 0.031622775f)) &&
               overlapsSegmentBands(low, high, segment.lowBand, segment.highBand);
    }

    // One step of a walk: the run around z with the centre's own excess as cap. A successful step
    // reports a strength of at least 2, so even a faint seed has a peak above zero. The seed frame
    // passes regardless of strength.
    bool stepSegment(int32_t z, int32_t frame, int32_t seedFrame, const float* profile, int32_t* low, int32_t* high,
                     float* strength, const UnpitchedSegment& segment) const {
        const float cap = std::max(0.0f, level(frame, z) - profile[z]);
        if (!bandRunAround(z, frame, seedFrame, profile, low, high, strength, segment, cap)) {
            return false;
        }
        if (frame != seedFrame && !(*strength > kStepStrength)) {
            return false;
        }
        *strength = std::max(*strength, kStepStrength);
        return true;
    }

    // Walks from frame0 in direction step; stores the strongest step into
    // segment (when given, from frame `limit` on). Returns the last frame reached.
    int32_t followSegmentPeak(int32_t z, int32_t frame0, int32_t step, bool still, UnpitchedSegment* segment,
                              int32_t limit, int32_t end, const float* profile) {
        int32_t frame = frame0;
        float previousStrength = 0.0f;
        float previousRise = 0.0f;
        bool rising = false;
        UnpitchedSegment none{};
        const UnpitchedSegment& ref = segment != nullptr ? *segment : none;
        // Forwards the walk stops after end; backwards it may go on through the history before
        // limit, where steps are followed but not stored as a peak.
        while (step > 0 ? frame <= end : frame >= limit - history) {
            int32_t low = 0;
            int32_t high = 0;
            float r = 0.0f;
            if (!stepSegment(z, frame, frame0, profile, &low, &high, &r, ref)) {
                break;
            }
            // With still set no restart is looked for. checkSegmentRestart probes with that
            // setting, which keeps the two methods from calling each other without end.
            if (!still) {
                float restartPeak = 0.0f;
                const int32_t restart = checkSegmentRestart(z, frame0, frame, step, r - previousStrength, &previousRise,
                                                            &rising, profile, &restartPeak);
                // The walk jumps over the new attack and goes on behind it, so the attack's frames
                // cannot become this walk's peak; they are left for a seed of their own.
                if (restart >= 0) {
                    previousStrength = r;
                    frame = restart + step;
                    continue;
                }
            }
            // A stronger step replaces the whole record, which shrinks to that single frame and
            // its run; trackSegment widens it later. Spent seeds are passed over, otherwise the
            // search would pick the same fruitless spot again.
            if (segment != nullptr && r > segment->peak && frame >= limit &&
                spentSeeds.count({frame, z}) == 0) {
                segment->peak = r;
                segment->firstFrame = segment->lastFrame = segment->peakFrame = static_cast<uint16_t>(frame);
                segment->peakBand = static_cast<int16_t>(z);
                segment->lowBand = static_cast<uint16_t>(low);
                segment->highBand = static_cast<uint16_t>(high);
                segment->kind = kKindNone;
                segment->handoverLowBand = segment->handoverHighBand = segment->handoverCentreBand = 0;
                segment->id = 0;
                // The profile is kept with the peak, since trackSegment must measure against the
                // same background from which the seed was found. The probing walk has no profile
                // array and skips this.
                if (!still && segment->profile != nullptr) {
                    std::copy(profile, profile + bands, segment->profile);
                }
            }
            previousStrength = r;
            frame += step;
        }
        return frame - step;
    }

    // Tells whether a new attack begins at this frame of a walk, and returns the last frame it
    // covers, or -1. A rise alone is not enough: the centre band must jump and the jump must last
    // beyond one frame. previousRise and rising belong to the caller's walk and must be kept
    // between its steps.
    int32_t checkSegmentRestart(int32_t z, int32_t seedFrame, int32_t frame, int32_t direction, float rise,
                                float* previousRise, bool* rising, const float* profile, float* foundPeak) {
        *foundPeak = 0.0f;
        // The seed and the step next to it are part of the sound's own onset and cannot be a
        // restart.
        if ((frame - seedFrame) * direction < 2) {
            return -1;
        }
        if (*rising && rise < *previousRise) {
            *rising = false;
        }
        // After a restart further ones are blocked until the rise gets smaller, and then a rise
        // must beat the last accepted one. At the beginning it has to be above 8: a rise of 12
        // goes on to the next test, one of 7 does not.
        if (*rising || !(rise > std::max(*previousRise, kRestartRise))) {
            return -1;
        }
        const float f = std::max(profile[z], level(frame - direction, z));
        const float v = level(frame, z);
        // The level is compared with the larger of the profile and the frame before. For f = 10 it
        // must exceed 17.8, for f = 2 the margin decides and it must exceed 4.
        if (!(v > kPlus5Db * f && v > f + kRestartMargin)) {
            return -1;
        }
        std::vector<float> reference(static_cast<size_t>(bands));
        referenceProfile(frame - direction, reference.data());
        UnpitchedSegment scratch{};
        const int32_t end = direction > 0 ? last : first;
        // Follows only what is new, with the levels one frame back as the background, so the older
        // sound underneath does not count. If the walk does not get past its starting frame, the
        // jump is taken as a flicker and dropped.
        const int32_t reached = followSegmentPeak(z, frame, direction, true, &scratch, first, end, reference.data());
        if ((reached - frame) * direction <= 0) {
            return -1;
        }
        int32_t restart = reached;
        while (true) {
            const int32_t next = restart + direction;
            if (next < first - history || next > last) {
                break;
            }
            const float n = level(next, z);
            // The attack is extended for as long as the centre band stays well above the segment's
            // own profile, which may go further than the probe, and into the history when walking
            // backwards.
            if (!(n > kPlus5Db * profile[z] && n > profile[z] + kRestartMargin)) {
                break;
            }
            restart = next;
        }
        *previousRise = rise;
        *rising = true;
        *foundPeak = scratch.peak;
        return restart;
    }

    // Takes the energy of a run over frames from..to (in walk order) into
    // the segment; with a restart the levels are capped by a line from the
    // frame before the step to the frame after the restart.
    void coverFrames(UnpitchedSegment& s, int32_t from, int32_t to, int32_t direction, int32_t low, int32_t high,
                     bool capped) {
        // Number of steps from the first to the last frame, the same for both directions, so k
        // runs from 1 to n + 1 in walk order. Without a restart from equals to and a single frame
        // is covered.
        const int32_t n = (to - from) * direction;
        for (int32_t b = low; b <= high; ++b) {
            const float b0 = level(from - direction, b);
            const float b1 = level(to + direction, b);
            for (int32_t k = 1; k <= n + 1; ++k) {
                const int32_t frame = from + (k - 1) * direction;
                float v = level(frame, b);
                if (capped) {
                    // The weight of b0 falls evenly along the frames. For three frames (n = 2)
                    // with b0 = 40 and b1 = 20, x is 3/4, 2/4 and 1/4 and the caps are 35, 30 and
                    // 25. If b1 is the larger one, the cap stays at b0.
                    const float x = static_cast<float>(n + 2 - k) / static_cast<float>(n + 2);
                    v = std::min(v, (1.0f - x) * std::min(b0, b1) + x * b0);
                }
                // Only the part above the profile changes hands, and it is added to the segment
                // and removed from the background together, so the sum of both stays the same.
                // Frames of the history have no row in levels and are left alone.
                const float take = std::max(0.0f, v - s.profile[b]);
                if (take > 0.0f && inLevels(frame, b)) {
                    segmentLevel(s, frame, b) += take;
                    takeLevel(frame, b, take);
                }
            }
        }
        s.lowBand = static_cast<uint16_t>(std::min<int32_t>(s.lowBand, low));
        s.highBand = static_cast<uint16_t>(std::max<int32_t>(s.highBand, high));
        if (direction > 0) {
            s.lastFrame = static_cast<uint16_t>(std::max<int32_t>(s.lastFrame, to));
        } else {
            // A walk back through a restart can end in the history at a negative frame, which the
            // unsigned field could not hold.
            s.firstFrame = static_cast<uint16_t>(std::min<int32_t>(s.firstFrame, std::max(to, 0)));
        }
    }

    // Records what the next block needs to go on with this segment: the bands, the centre band and
    // a copy of the profile. The copy belongs to the segment until buildBandSegments gives it to
    // the hand-over record or frees it; it is allocated once and overwritten on a later call.
    void noteHandover(UnpitchedSegment& s, int32_t low, int32_t high, int32_t centre) {
        s.handoverLowBand = static_cast<uint16_t>(std::min<int32_t>(low, s.lowBand));
        s.handoverHighBand = static_cast<uint16_t>(std::max<int32_t>(high, s.highBand));
        s.handoverCentreBand = static_cast<uint16_t>(centre);
        if (s.savedProfile == nullptr) {
            s.savedProfile = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(bands)));
        }
        if (s.savedProfile != nullptr && s.profile != nullptr) {
            std::copy(s.profile, s.profile + bands, s.savedProfile);
        }
    }

    // Follows a seed forwards from its peak and then backwards from the frame before, taking its
    // energy on the way, and trims the result. The profile and levels must be allocated. A segment
    // begun in an earlier block is only followed forwards, since its beginning has already been
    // dealt with.
    void trackSegment(UnpitchedSegment& s) {
        const bool earlier = s.firstFrame < blockFirst;
        const int32_t start = std::max<int32_t>(first, s.peakFrame);
        const int32_t seed = s.peakFrame;
        for (int32_t direction : {1, -1}) {
            if (direction < 0 && earlier) {
                break;
            }
            int32_t z = s.peakBand;
            if (earlier) {
                z = s.handoverCentreBand;
                // Cleared so that the fields are filled again only if the segment also reaches the
                // end of this block.
                s.handoverLowBand = s.handoverHighBand = s.handoverCentreBand = 0;
            }
            int32_t pendingLow = -1;
            int32_t pendingHigh = -1;
            float pendingStrength = 0.0f;
            int32_t frame = direction > 0 ? start : start - 1;
            float previousStrength = 0.0f;
            float previousRise = 0.0f;
            bool restartRising = false;
            bool stoppedRising = false;
            int32_t lastLow = s.lowBand;
            int32_t lastHigh = s.highBand;
            // A peak in the very first frame leaves nothing to walk backwards through, yet the
            // segment may still continue one of the previous block, so it counts as having reached
            // the start.
            bool reachedFirst = direction < 0 && frame < first;
            while (frame >= first && frame <= last) {
                int32_t low = pendingLow;
                int32_t high = pendingHigh;
                float strength = pendingStrength;
                // After a restart the step behind it has already been worked out; those pending
                // values are used here instead of calculating the step a second time.
                if (pendingLow < 0 && !stepSegment(z, frame, seed, s.profile, &low, &high, &strength, s)) {
                    break;
                }
                pendingLow = pendingHigh = -1;
                if (strength < previousStrength) {
                    stoppedRising = true;
                }
                // The walk ends once the strength has fallen at some point and lies more than 10
                // dB below the peak: for a peak of 100, below 31.6. With polyphony other than 0, a
                // sudden rise of more than 32 keeps it going for the moment.
                if (stoppedRising && strength < kMinus10Db * s.peak &&
                    (mode.polyphony == 0 || strength - previousStrength <= kEndingRise)) {
                    break;
                }
                float restartPeak = 0.0f;
                const int32_t restart = checkSegmentRestart(z, seed, frame, direction, strength - previousStrength,
                                                            &previousRise, &restartRising, s.profile, &restartPeak);
                int32_t coveredTo = frame;
                int32_t next = frame + direction;
                bool capped = false;
                bool endAfter = false;
                // A restart matters only if its peak is at least 7 dB above the strength before
                // it, a factor of 2.24. Weaker ones are covered like ordinary frames.
                if (restart >= 0 && restartPeak >= kPlus7Db * previousStrength) {
                    const int32_t after = restart + direction;
                    int32_t afterLow = 0;
                    int32_t afterHigh = 0;
                    float afterStrength = 0.0f;
                    // If the segment cannot be found again behind the new attack, it ends in front
                    // of it and the attack keeps its energy. Otherwise the frames up to the
                    // restart are covered with capped levels, using the bands found behind it.
                    if (after < first - history || after > last ||
                        !stepSegment(z, after, seed, s.profile, &afterLow, &afterHigh, &afterStrength, s)) {
                        endAfter = true;
                    } else {
                        coveredTo = restart;
                        capped = true;
                        low = afterLow;
                        high = afterHigh;
                        next = after;
                        pendingLow = afterLow;
                        pendingHigh = afterHigh;
                        pendingStrength = afterStrength;
                    }
                }
                if (endAfter) {
                    break;
                }
                coverFrames(s, frame, coveredTo, direction, low, high, capped);
                lastLow = low;
                lastHigh = high;
                const int32_t blockLast = blockEnd - 1;
                // Whichever walk crosses the block's last frame notes the hand-over. A restart can
                // cover several frames in one go, so the test is on the range and not on a single
                // frame. The backward walk counts only if the segment reaches past the block, that
                // is, when its peak lay there.
                const bool coversBlockLast = (std::min(frame, coveredTo) <= blockLast && std::max(frame, coveredTo) >= blockLast);
                if (coversBlockLast && (direction > 0 || s.lastFrame >= blockEnd)) {
                    noteHandover(s, low, high, z);
                }
                previousStrength = strength;
                if (direction < 0 && next < first) {
                    reachedFirst = true;
                }
                frame = next;
            }
            if (direction < 0 && reachedFirst && previousCount > 0) {
                linkWithHandover(s, lastLow, lastHigh);
            }
        }
        trim(s);
    }

    // Connects a segment that reaches back to the first frame with the closest hand-over record of
    // the previous block, so that one sound keeps its id, kind and first frame across the border.
    // The segment's own levels are untouched.
    void linkWithHandover(UnpitchedSegment& s, int32_t runLow, int32_t runHigh) {
        int32_t best = -1;
        int32_t bestDistance = 0;
        for (int32_t p = 0; p < previousCount; ++p) {
            const UnpitchedSegment& h = previous[p];
            // Records already taken over by findSegments have been zeroed and so have id 0.
            if (h.id == 0) {
                continue;
            }
            // Copies, because overlapsSegmentBands may move the edges it is given, while the
            // distance below needs the real ones.
            int32_t low = runLow;
            int32_t high = runHigh;
            if (!(h.handoverLowBand < runHigh && runLow < h.handoverHighBand) ||
                !overlapsSegmentBands(&low, &high, h.handoverLowBand, h.handoverHighBand)) {
                continue;
            }
            // The sum of the shifts of both edges: a run of bands 4 to 10 against a record of 5 to
            // 12 gives 1 + 2 = 3. The earlier record wins a tie.
            const int32_t distance = std::abs(runLow - h.handoverLowBand) + std::abs(runHigh - h.handoverHighBand);
            if (best < 0 || distance < bestDistance) {
                best = p;
                bestDistance = distance;
            }
        }
        if (best >= 0) {
            const UnpitchedSegment& h = previous[best];
            s.firstFrame = h.firstFrame;
            s.kind = h.kind;
            s.id = h.id;
            s.lowBand = static_cast<uint16_t>(std::min(s.lowBand, h.lowBand));
            s.highBand = static_cast<uint16_t>(std::max(s.highBand, h.highBand));
        }
    }

    // Gives a band's energy back to the background, where a later seed can find it, and clears it
    // in the segment so that it is not counted twice. returnFrame does the same for one frame.
    void returnBand(UnpitchedSegment& s, int32_t band) {
        for (int32_t f = std::max<int32_t>(first, s.firstFrame); f <= std::min<int32_t>(last, s.lastFrame); ++f) {
            float& v = segmentLevel(s, f, band);
            giveLevel(f, band, v);
            v = 0.0f;
        }
    }
    void returnFrame(UnpitchedSegment& s, int32_t frame) {
        if (frame < first || frame > last) {
            return;
        }
        for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
            float& v = segmentLevel(s, frame, b);
            giveLevel(frame, b, v);
            v = 0.0f;
        }
    }

    // Cuts weak bands and then weak frames off the edges and repeats until nothing is cut, since
    // each cut changes the totals that the other test uses. The energy cut off goes back to the
    // background.
    void trim(UnpitchedSegment& s) {
        for (bool cut = true; cut;) {
            cut = false;
            // Bands are cut only if the segment begins within the stage's frames: the totals of a
            // continued one would miss its earlier part, and its first frame would index before
            // the levels array.
            if (s.firstFrame >= first && s.highBand >= s.lowBand) {
                const int32_t f0 = s.firstFrame;
                const int32_t n = s.lastFrame - s.firstFrame + 1;
                const int32_t m0 = f0 + n / 3;
                const int32_t m1 = f0 + 2 * n / 3;
                std::vector<float> totals(static_cast<size_t>(bands), 0.0f);
                std::vector<float> middle(static_cast<size_t>(bands), 0.0f);
                int32_t strongest = s.lowBand;
                for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
                    for (int32_t f = f0; f <= s.lastFrame && f <= last; ++f) {
                        const float v = segmentLevel(s, f, b);
                        totals[static_cast<size_t>(b)] += v;
                        if (f >= m0 && f <= m1) {
                            middle[static_cast<size_t>(b)] = std::max(middle[static_cast<size_t>(b)], v);
                        }
                    }
                    if (totals[static_cast<size_t>(b)] > totals[static_cast<size_t>(strongest)]) {
                        strongest = b;
                    }
                }
                const float tenth = 0.1f * totals[static_cast<size_t>(strongest)];
                // Weak needs both a total below a tenth of the strongest band's and a low peak in
                // the middle third. With a strongest total of 3000 and n = 9, a band totalling 200
                // goes if its middle peak is 50 (9 x 50 / 3 = 150, below 300) and stays if it is
                // 120 (360).
                auto weak = [&](int32_t b) {
                    return totals[static_cast<size_t>(b)] < tenth &&
                           tenth > static_cast<float>(n) * middle[static_cast<size_t>(b)] / 3.0f;
                };
                for (int32_t b = strongest - 1; b >= s.lowBand; --b) {
                    if (weak(b)) {
                        // The search runs outwards from the strongest band, and the first weak
                        // band takes everything beyond it along, even stronger bands, so the
                        // segment stays in one piece.
                        for (int32_t x = s.lowBand; x <= b; ++x) {
                            returnBand(s, x);
                        }
                        s.lowBand = static_cast<uint16_t>(b + 1);
                        cut = true;
                        break;
                    }
                }
                for (int32_t b = strongest + 1; b <= s.highBand; ++b) {
                    if (weak(b)) {
                        for (int32_t x = b; x <= s.highBand; ++x) {
                            returnBand(s, x);
                        }
                        s.highBand = static_cast<uint16_t>(b - 1);
                        cut = true;
                        break;
                    }
                }
            }
            const int32_t from = std::max<int32_t>(first, s.firstFrame);
            const int32_t to = std::min<int32_t>(last, s.lastFrame);
            if (to < from) {
                continue;
            }
            const int32_t nb = s.highBand - s.lowBand + 1;
            const int32_t b0 = s.lowBand + nb / 3;
            const int32_t b1 = s.lowBand + 2 * nb / 3;
            std::vector<float> totals(static_cast<size_t>(to - from + 1), 0.0f);
            std::vector<float> middle(static_cast<size_t>(to - from + 1), 0.0f);
            int32_t strongest = from;
            for (int32_t f = from; f <= to; ++f) {
                const size_t at = static_cast<size_t>(f - from);
                for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
                    const float v = segmentLevel(s, f, b);
                    totals[at] += v;
                    if (b >= b0 && b <= b1) {
                        middle[at] = std::max(middle[at], v);
                    }
                }
                if (totals[at] > totals[static_cast<size_t>(strongest - from)]) {
                    strongest = f;
                }
            }
            const float tenth = 0.1f * totals[static_cast<size_t>(strongest - from)];
            // The same test as for the bands with the roles swapped: a frame is weak by its total
            // and by its largest band in the middle third of the band range.
            auto weak = [&](int32_t f) {
                const size_t at = static_cast<size_t>(f - from);
                return totals[at] < tenth && tenth > static_cast<float>(nb) * middle[at] / 3.0f;
            };
            // The beginning of a continued segment lies in an earlier block and must not be moved;
            // its end may still be cut.
            if (s.firstFrame >= first) {
                for (int32_t f = strongest - 1; f >= from; --f) {
                    if (weak(f)) {
                        for (int32_t x = from; x <= f; ++x) {
                            returnFrame(s, x);
                        }
                        s.firstFrame = static_cast<uint16_t>(f + 1);
                        cut = true;
                        break;
                    }
                }
            }
            for (int32_t f = strongest + 1; f <= to; ++f) {
                if (weak(f)) {
                    for (int32_t x = f; x <= to; ++x) {
                        returnFrame(s, x);
                    }
                    s.lastFrame = static_cast<uint16_t>(f - 1);
                    cut = true;
                    break;
                }
            }
        }
    }

    float takenTotal(const UnpitchedSegment& s) const {
        float total = 0.0f;
        const size_t n = static_cast<size_t>(last - first + 1) * static_cast<size_t>(bands);
        for (size_t i = 0; i < n; ++i) {
            total += s.levels[i];
        }
        return total;
    }

    // Each round takes the strongest seed or a stronger hand-over record, tracks it and so removes
    // its energy, until no peak is left or the limit is reached. Rounds cannot repeat for ever:
    // each takes energy, uses up a record or marks a seed as spent. The caller gets the levels and
    // saved profiles of the returned segments to free; the profiles are freed here.
    std::vector<UnpitchedSegment> findSegments() {
        std::vector<UnpitchedSegment> kept;
        const float seedFrom = mode.lowRange ? kSeedFromLowRangeHz : kSeedFromHz;
        std::vector<float> reference(static_cast<size_t>(bands));
        while (static_cast<int32_t>(kept.size()) < kMaxUnpitchedSegments) {
            UnpitchedSegment s{};
            s.profile = static_cast<float*>(std::calloc(static_cast<size_t>(bands), sizeof(float)));
            if (s.profile == nullptr) {
                break;
            }
            for (int32_t b = 0; b < bands; ++b) {
                if (static_cast<float>(b) * bandWidth < seedFrom) {
                    continue;
                }
                for (int32_t f = first; f <= last; ++f) {
                    if (!(level(f, b) > kSeedLevel)) {
                        continue;
                    }
                    referenceProfile(f - 1, reference.data());
                    // Jumps to the last frame of the walk, so one rise is not followed again from
                    // each of its frames: a seed at frame 30 followed to 37 makes 38 the next
                    // candidate. All walks write into the same s, which ends up holding the
                    // strongest step.
                    f = std::max(f, followSegmentPeak(b, f, 1, false, &s, first, last, reference.data()));
                }
            }
            int32_t takenOver = -1;
            for (int32_t p = 0; p < previousCount; ++p) {
                // Records with a peak of 0 are not taken over directly. buildBandSegments sets
                // that for peaks lying in the next block; such sounds are found there as new seeds
                // and connected by linkWithHandover.
                if (previous[p].peak > 0.0f && (takenOver < 0 || previous[p].peak > previous[takenOver].peak)) {
                    takenOver = p;
                }
            }
            if (takenOver >= 0 && previous[takenOver].peak > s.peak) {
                UnpitchedSegment& h = previous[takenOver];
                float* profile = s.profile;
                // The whole record is copied, pointers included, so these are set right straight
                // away: s keeps its own profile array, takes over the contents of the saved one,
                // and the record's pointer is cleared so that it is freed once.
                s = h;
                s.levels = nullptr;
                s.profile = profile;
                s.savedProfile = nullptr;
                if (h.savedProfile != nullptr) {
                    std::copy(h.savedProfile, h.savedProfile + bands, s.profile);
                    std::free(h.savedProfile);
                    h.savedProfile = nullptr;
                }
                // The extent known from the last block is cut back to the frame before this one;
                // tracking extends it again as far as the sound is really found.
                s.lastFrame = static_cast<uint16_t>(std::min<int32_t>(s.lastFrame, blockFirst - 1));
            } else {
                takenOver = -1;
            }
            if (!(s.peak > 0.0f)) {
                std::free(s.profile);
                break;
            }
            s.levels = static_cast<float*>(std::calloc(static_cast<size_t>(last - first + 1) * bands, sizeof(float)));
            if (s.levels == nullptr) {
                std::free(s.profile);
                break;
            }
            trackSegment(s);
            std::free(s.profile);
            s.profile = nullptr;
            if (takenOver >= 0) {
                // Zeroing removes the peak, so the record is not chosen again, and the id, so
                // linkWithHandover passes it over.
                std::memset(&previous[takenOver], 0, sizeof(UnpitchedSegment));
            } else if (!(takenTotal(s) > 0.0f)) {
                // A seed that takes no energy would be found again: it is spent.
                spentSeeds.insert({s.peakFrame, s.peakBand});
                std::free(s.levels);
                std::free(s.savedProfile);
                continue;
            }
            // Segments that were taken over or linked already have their id; only a new sound
            // draws one.
            if (s.id == 0) {
                s.id = nextSegmentId();
            }
            // A segment lying wholly outside the block's own frames is dropped, but the energy it
            // took is not given back, so no other segment of this block can claim it.
            if (s.firstFrame >= blockEnd || s.lastFrame < blockFirst) {
                std::free(s.levels);
                std::free(s.savedProfile);
                continue;
            }
            kept.push_back(s);
        }
        return kept;
    }

    // --- merging and classification ---
    float sumOver(const UnpitchedSegment& s, const UnpitchedSegment& region) const {
        // The energy of s within the rectangle of frames and bands of region. With the same
        // segment for both it is the segment's own energy inside its edges.
        float sum = 0.0f;
        for (int32_t f = std::max<int32_t>(first, region.firstFrame); f <= std::min<int32_t>(last, region.lastFrame); ++f) {
            for (int32_t b = region.lowBand; b <= region.highBand && b < bands; ++b) {
                sum += s.levels[static_cast<ptrdiff_t>(f - first) * bands + b];
            }
        }
        return sum;
    }

    // Hand-over records are copies made before merging, so a changed id must be entered there too,
    // or the next block would go on with an id that no longer exists.
    void renameInHandover(UnpitchedSegment* handover, int32_t count, int32_t from, int32_t to) const {
        for (int32_t h = 0; h < count; ++h) {
            if (handover[h].id == from) {
                handover[h].id = to;
            }
        }
    }

    // Adds segment j to segment i, frees its arrays and removes it from the list. Entries behind j
    // move up by one and references into the list are no longer valid, so callers must correct
    // their indices.
    void mergeSegmentInto(std::vector<UnpitchedSegment>& list, size_t i, size_t j, UnpitchedSegment* handover,
                          int32_t handoverCount) {
        UnpitchedSegment& a = list[i];
        UnpitchedSegment& b = list[j];
        // If only j began in an earlier block, its id and kind win, because the earlier block's
        // cells already carry them. Otherwise i keeps its own.
        if (a.firstFrame >= blockFirst && b.firstFrame < blockFirst) {
            const int32_t former = a.id;
            a.kind = b.kind;
            a.id = b.id;
            renameInHandover(handover, handoverCount, former, a.id);
        } else {
            renameInHandover(handover, handoverCount, b.id, a.id);
        }
        for (int32_t f = std::max<int32_t>(first, b.firstFrame); f <= std::min<int32_t>(last, b.lastFrame); ++f) {
            for (int32_t band = b.lowBand; band <= b.highBand && band < bands; ++band) {
                segmentLevel(a, f, band) += segmentLevel(b, f, band);
            }
        }
        a.lowBand = std::min(a.lowBand, b.lowBand);
        a.highBand = std::max(a.highBand, b.highBand);
        a.firstFrame = std::min(a.firstFrame, b.firstFrame);
        a.lastFrame = std::max(a.lastFrame, b.lastFrame);
        std::free(b.levels);
        std::free(b.savedProfile);
        list.erase(list.begin() + static_cast<ptrdiff_t>(j));
    }

    bool mayMerge(const UnpitchedSegment& a, const UnpitchedSegment& b) const {
        // Tolerance in frames. With polyphony 0 it is 0.1 s; otherwise it is half the length of a,
        // at most 0.05 s and at least one frame: at a period of 0.01 s and 6 frames it is min(5,
        // 3) = 3.
        const int32_t u = mode.polyphony == 0
                              ? frames(0.1)
                              : std::max(1, std::min(static_cast<int32_t>(std::lround(0.05 / std::max(period, 1e-9))),
                                                     static_cast<int32_t>(std::lround((a.lastFrame - a.firstFrame + 1) / 2.0))));
        const int32_t v = static_cast<int32_t>(std::lround(bandWidth / 500.0f));
        const int32_t e = period > 0.0 ? static_cast<int32_t>(std::lround(0.5 / period)) : 1;
        if (a.firstFrame < blockFirst && b.firstFrame < blockFirst && a.kind != b.kind) {
            return false;
        }
        if (mode.lowRange) {
            auto hz = [&](int32_t band) { return static_cast<float>(band) * bandWidth; };
            // A segment wholly above 1500 Hz does not join one that starts below that, nor one
            // that starts below 3000 Hz and ends below 6500 Hz. The second test is the same with
            // the roles exchanged.
            if (hz(a.lowBand) >= 1500.0f && (hz(b.lowBand) < 1500.0f || (hz(b.highBand) < 6500.0f && hz(b.lowBand) < 3000.0f))) {
                return false;
            }
            if (hz(b.lowBand) >= 1500.0f && (hz(a.lowBand) < 1500.0f || (hz(a.highBand) < 6500.0f && hz(a.lowBand) < 3000.0f))) {
                return false;
            }
            // Two unclassified segments may not grow together beyond half a second, which is also
            // the longest duration that the wide high kind accepts.
            if (a.kind == kKindNone && b.kind == kKindNone &&
                std::max(a.lastFrame, b.lastFrame) - std::min(a.firstFrame, b.firstFrame) > std::max(1, e)) {
                return false;
            }
        }
        if (b.firstFrame < a.firstFrame - u || b.lastFrame > a.lastFrame + u) {
            return false;
        }
        if (mode.polyphony != 0) {
            // Otherwise b has to lie within the bands of a, give or take v. With polyphony 0 it is
            // enough that the bands come close, but then both the beginnings and the ends must lie
            // less than u frames apart.
            if (b.lowBand < a.lowBand - v || b.highBand > a.highBand + v) {
                return false;
            }
        } else if (b.highBand < a.lowBand - 2 * v || b.lowBand > a.highBand + v ||
                   std::abs(a.firstFrame - b.firstFrame) >= u || std::abs(a.lastFrame - b.lastFrame) >= u) {
            return false;
        }
        // Compares the energy of both within b's rectangle. If a has 100 there, b joins with 300
        // and is refused with 400, being more than 10 dB above. If a has nothing there, b may
        // join.
        const float own = sumOver(a, b);
        const float other = sumOver(b, b);
        return !(own != 0.0f && other > kPlus10Db * own);
    }

    void mergeSegments(std::vector<UnpitchedSegment>& list, UnpitchedSegment* handover, int32_t handoverCount) {
        // The widest come first, because mayMerge asks whether the second segment fits into the
        // first; this way narrow ones are absorbed by wide ones. Equal widths keep their order of
        // finding.
        std::stable_sort(list.begin(), list.end(), [](const UnpitchedSegment& a, const UnpitchedSegment& b) {
            return (a.highBand - a.lowBand) > (b.highBand - b.lowBand);
        });
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = i + 1; j < list.size();) {
                if (mayMerge(list[i], list[j])) {
                    mergeSegmentInto(list, i, j, handover, handoverCount);
                    // Segment i has grown, so segments refused before may fit now; the comparison
                    // starts again behind i.
                    j = i + 1;
                } else {
                    ++j;
                }
            }
        }
        const int32_t e = period > 0.0 ? static_cast<int32_t>(std::lround(0.5 / period)) : 1;
        for (UnpitchedSegment& s : list) {
            // Only segments that begin in this block and have no kind are classified. A continued
            // one keeps the kind it had, so a sound does not change kind halfway.
            if (s.firstFrame < blockFirst || s.kind != kKindNone) {
                continue;
            }
            uint8_t kind = kKindNone;
            if (mode.lowRange) {
                const float low = static_cast<float>(s.lowBand) * bandWidth;
                const float high = static_cast<float>(s.highBand) * bandWidth;
                const float span = high - low;
                // The wide high kind starts at 1500 Hz or above, reaches 6500 Hz and lasts at most
                // half a second. Up to a top of 9000 Hz it must span 3000 Hz, above that 1500 Hz:
                // 3000 to 7000 Hz qualifies, as does 8000 to 9500 Hz, but 5000 to 7000 Hz does
                // not.
                if (low >= 1500.0f && span >= (high <= 9000.0f ? 3000.0f : 1500.0f) && high >= 6500.0f &&
                    s.lastFrame - s.firstFrame <= std::max(1, e)) {
                    kind = kTypeWideHigh;
                }
            } else if (mode.polyphony == 0) {
                kind = kTypeSegment;
            }
            if (kind == kKindNone) {
                continue;
            }
            s.kind = kind;
            for (int32_t h = 0; h < handoverCount; ++h) {
                if (handover[h].id == s.id) {
                    handover[h].kind = kind;
                }
            }
            if (kind == kTypeWideHigh) {
                s.lowBand = static_cast<uint16_t>(std::max<int32_t>(s.lowBand, static_cast<int32_t>(std::lround(3000.0f / bandWidth))));
            }
        }
        if (mode.polyphony != 0) {
            const int32_t near = static_cast<int32_t>(std::lround(bandWidth / 1000.0f));
            for (size_t i = 0; i < list.size(); ++i) {
                for (size_t j = 0; j < list.size();) {
                    const UnpitchedSegment& a = list[i];
                    const UnpitchedSegment& b = list[j];
                    // Joins pieces that follow each other directly: b begins in the frame after a
                    // ends, with the same kind and nearly the same edges. For bands of 500 Hz the
                    // tolerance rounds to one band.
                    if (j != i && b.firstFrame == a.lastFrame + 1 && a.kind == b.kind &&
                        std::abs(a.lowBand - b.lowBand) <= near && std::abs(a.highBand - b.highBand) <= near) {
                        mergeSegmentInto(list, i, j, handover, handoverCount);
                        // Removing an entry in front of i moves segment i down by one, so the
                        // index follows it before the comparison starts again.
                        if (j < i) {
                            --i;
                        }
                        j = 0;
                    } else {
                        ++j;
                    }
                }
            }
        }
        if (mode.lowRange) {
            const int32_t longest = frames(0.3);
            const int32_t from = static_cast<int32_t>(std::lround(6000.0f / bandWidth));
            for (UnpitchedSegment& s : list) {
                if (s.kind != kTypeWideHigh || s.firstFrame < blockFirst || s.lastFrame - s.firstFrame + 1 <= longest) {
                    continue;
                }
                float sum = 0.0f;
                int32_t count = 0;
                for (int32_t f = std::max<int32_t>(s.firstFrame, blockFirst); f <= std::min<int32_t>(s.lastFrame, blockEnd - 1); ++f) {
                    if (f < first || f > last) {
                        continue;
                    }
                    for (int32_t b = std::max<int32_t>(s.lowBand, from); b <= s.highBand; ++b) {
                        sum += segmentLevel(s, f, b);
                    }
                    ++count;
                }
                // A wide high segment longer than 0.3 s must average 500 per frame above 6 kHz,
                // counted over the block's own frames; a weaker one loses its kind again.
                if (count > 0 && sum / static_cast<float>(count) < 500.0f) {
                    s.kind = kKindNone;
                }
            }
        }
        if (mode.polyphony == 0) {
            // The order matters. Linking turns segments of kind 18 that meet a low hit into the
            // hit's kind, and tails extend the marked hits. Those still of kind 18 are then
            // removed, before findBursts adds bursts under the same kind.
            linkSegmentsWithHits(list);
            continueHitTails();
            for (size_t i = 0; i < list.size();) {
                if (list[i].kind == kTypeSegment) {
                    std::free(list[i].levels);
                    std::free(list[i].savedProfile);
                    list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            for (int32_t f = blockFirst - history; f <= blockEnd; ++f) {
                BandCell* cells = row(f);
                for (int32_t k = 0; k < cellCount(f); ++k) {
                    // Slot 0 marks are cleared before the burst search, so the marks found there
                    // afterwards come from the bursts of this call.
                    setMark(cells[k], 0, 0);
                }
            }
            findBursts(list);
        }
    }

    float cellLevelAt(int32_t frame, int32_t cell, int32_t slot) const {
        const BandCell* cells = row(frame);
        return cells != nullptr && cell < cellCount(frame) ? cellViewLevel(cells[cell].slots[slot], passes) : 0.0f;
    }

    // Moves up to amount of slot 0 into slot 1 (each view) of a cell.
    static void moveToSlot1(BandCell& cell, float amountLeft, float amountRight) {
        // Each side is limited to what slot 0 holds, so the cell's sum stays the same and slot 0
        // does not become negative: 50 asked of 30 moves 30.
        const float left = std::min(amountLeft, cell.slots[0].leftLevel);
        const float right = std::min(amountRight, cell.slots[0].rightLevel);
        cell.slots[0].leftLevel -= left;
        cell.slots[0].rightLevel -= right;
        cell.slots[1].leftLevel += left;
        cell.slots[1].rightLevel += right;
    }

    // Pairs segments that start in the low band with low hits in slot 1 and gives both one id.
    // Type 17 is tried before type 16 and the first type found decides. The hit cells first get
    // the segment's id as a provisional mark, then the run of hit frames is extended, and at the
    // end the final id replaces it.
    void linkSegmentsWithHits(std::vector<UnpitchedSegment>& list) {
        const int32_t near = frames(0.05);
        for (size_t i = 0; i < list.size(); ++i) {
            UnpitchedSegment& s = list[i];
            if (s.kind != kTypeSegment || static_cast<float>(s.lowBand) * bandWidth > bandWidth + kLowBandTopHz) {
                continue;
            }
            for (uint8_t t : {kTypeLowHitHigh, kTypeLowHit}) {
                int32_t h1 = -1;
                int32_t h2 = -1;
                const int32_t from = std::max<int32_t>(s.firstFrame, blockFirst);
                const int32_t to = std::min<int32_t>(s.lastFrame, blockEnd - 1);
                for (int32_t f = from; f <= to; ++f) {
                    BandCell* cells = row(f);
                    const int32_t count = cellCount(f);
                    int32_t hit = -1;
                    for (int32_t k = 0; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                        // Only a hit not yet marked can start the link; the highest such cell in
                        // the low band is kept, and the cells between it and 500 Hz then give up
                        // their whole slot 0 to the hit.
                        if (cells[k].slotType[1] == t && markOf(cells[k], 1) == 0) {
                            hit = k;
                        }
                    }
                    if (hit < 0 || passedOver(list, i, f)) {
                        continue;
                    }
                    s.kind = t;
                    for (int32_t k = hit + 1; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                        cells[k].slotType[1] = t;
                        moveToSlot1(cells[k], cells[k].slots[0].leftLevel, cells[k].slots[0].rightLevel);
                    }
                    for (int32_t k = 0; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                        if (cells[k].slotType[1] == t) {
                            setMark(cells[k], 1, s.id);
                        }
                    }
                    if (h1 < 0) {
                        h1 = f;
                    }
                    h2 = f;
                    // Type 16 spreads upwards only close to its onset, within 0.05 s of the
                    // earlier of the first hit frame and the segment's start, and only where the
                    // segment has levels.
                    if (t == kTypeLowHit && f - std::min<int32_t>(h1, s.firstFrame) <= near && f >= first && f <= last) {
                        spreadSegmentEnergy(s, f, cells, count);
                    }
                }
                if (h1 < 0) {
                    continue;
                }
                if (t == kTypeLowHit) {
                    h2 = std::min(h2, std::min<int32_t>(h1, s.firstFrame) + near);
                }
                s.firstFrame = static_cast<uint16_t>(std::max<int32_t>(s.firstFrame, h1));
                s.lastFrame = static_cast<uint16_t>(std::min<int32_t>(std::max(h1, h2), s.lastFrame));
                if (h2 >= blockFirst) {
                    // The hit may last longer than the segment. It is followed frame by frame in
                    // both directions, within the block, until a frame has no cell of the type.
                    for (int32_t f = h1 - 1; f >= blockFirst; --f) {
                        if (!markTypeCells(f, t, s.id)) {
                            break;
                        }
                        h1 = f;
                    }
                    for (int32_t f = h2 + 1; f < blockEnd; ++f) {
                        if (!markTypeCells(f, t, s.id)) {
                            break;
                        }
                        h2 = f;
                    }
                }
                int32_t newId = 0;
                // A hit running from the block's first frame may have begun in the previous one.
                // The last history frame still has its mark, and taking that id over keeps the hit
                // whole; the marks 0 and -1 are not ids.
                if (h1 == blockFirst) {
                    const BandCell* cells = row(blockFirst - 1);
                    for (int32_t k = 0; k < cellCount(blockFirst - 1) && newId == 0; ++k) {
                        const int32_t mark = markOf(cells[k], 1);
                        if (cells[k].slotType[1] == t && mark != 0 && mark != -1) {
                            newId = mark;
                        }
                    }
                }
                if (newId == 0) {
                    newId = nextSegmentId();
                }
                const int32_t oldId = s.id;
                for (int32_t f = h1; f <= h2; ++f) {
                    BandCell* cells = row(f);
                    const int32_t count = cellCount(f);
                    if (cells == nullptr) {
                        continue;
                    }
                    if (t == kTypeLowHit) {
                        // Has to run before the renaming below, since it marks its cells with the
                        // provisional id, which the loop then replaces along with the others.
                        spreadHitAbove(cells, count, oldId);
                    }
                    for (int32_t k = 0; k < count; ++k) {
                        if (cells[k].slotType[1] == t && markOf(cells[k], 1) == oldId) {
                            setMark(cells[k], 1, newId);
                        }
                    }
                }
                s.id = newId;
                break;
            }
        }
    }

    // A later kind-18 segment of the same low range that is louder at f.
    bool passedOver(const std::vector<UnpitchedSegment>& list, size_t i, int32_t f) const {
        // Leaves a hit to a louder segment further down the list, whose turn is still to come.
        // Segments already linked have changed their kind and are not considered; outside the
        // levels nothing can be compared and the answer is no.
        const UnpitchedSegment& s = list[i];
        if (f < first || f > last) {
            return false;
        }
        float own = 0.0f;
        for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
            own += s.levels[static_cast<ptrdiff_t>(f - first) * bands + b];
        }
        for (size_t j = i + 1; j < list.size(); ++j) {
            const UnpitchedSegment& o = list[j];
            if (o.kind != kTypeSegment || o.lowBand != s.lowBand || f < o.firstFrame || f > o.lastFrame) {
                continue;
            }
            float other = 0.0f;
            for (int32_t b = o.lowBand; b <= o.highBand; ++b) {
                other += o.levels[static_cast<ptrdiff_t>(f - first) * bands + b];
            }
            if (other > own) {
                return true;
            }
        }
        return false;
    }

    // Returns whether the frame has any cell of the type, which is how the caller finds the end of
    // a hit. A frame outside the grid has no cells and so gives false.
    bool markTypeCells(int32_t f, uint8_t t, int32_t id) {
        BandCell* cells = row(f);
        bool any = false;
        for (int32_t k = 0; k < cellCount(f); ++k) {
            if (cells[k].slotType[1] == t) {
                setMark(cells[k], 1, id);
                any = true;
            }
        }
        return any;
    }

    // The segment's energy at frame f moves into slot 1 of the cells above
    // 500 Hz, falling 5 dB per band above 750 Hz.
    void spreadSegmentEnergy(const UnpitchedSegment& s, int32_t f, BandCell* cells, int32_t count) {
        float q = 0.0f;
        for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
            // The starting limit is the largest level up to and including the first band above 750
            // Hz, since the test for leaving comes after the maximum.
            q = std::max(q, segmentLevelAt(s, f, b));
            if (static_cast<float>(b) * bandWidth > kSpreadBandHz) {
                break;
            }
        }
        for (int32_t b = s.lowBand; b <= s.highBand; ++b) {
            float r = segmentLevelAt(s, f, b);
            if (static_cast<float>(b) * bandWidth > kSpreadBandHz) {
                // Each band is limited to 5 dB below what the band under it gave. With 500 Hz
                // bands at 100, 80, 90 and 70, q starts at 100; band 2 gives 90 and lowers q to
                // 50.6, so band 3 gives 50.6 instead of 70.
                r = std::min(q, r);
                q = kMinus5Db * r;
            }
            for (int32_t k = b * bandCells; k < std::min((b + 1) * bandCells, count); ++k) {
                BandCell& cell = cells[k];
                if (cell.frequency <= kLowBandTopHz || !(cellViewLevel(cell.slots[0], passes) > 0.0f)) {
                    continue;
                }
                moveToSlot1(cell, r, r);
                cell.slotType[1] = kTypeLowHit;
                setMark(cell, 1, s.id);
            }
        }
    }

    float segmentLevelAt(const UnpitchedSegment& s, int32_t f, int32_t b) const {
        return (f >= first && f <= last && b >= 0 && b < bands) ? s.levels[static_cast<ptrdiff_t>(f - first) * bands + b] : 0.0f;
    }

    // The loudest low hit of a frame continues, 1 dB weaker per cell, into
    // the cells above 500 Hz up to 3 kHz.
    void spreadHitAbove(BandCell* cells, int32_t count, int32_t id) {
        // The start is the largest slot 1 level between 350 and 500 Hz, for each side separately.
        // From 100 the following cells may take 89.1, 79.4 and 70.8, limited by what their slot 0
        // holds; the spread ends when both sides are below 1 or above 3 kHz.
        float left = 0.0f;
        float right = 0.0f;
        int32_t k = 0;
        for (; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
            if (cells[k].frequency >= kSpreadFromHz) {
                left = std::max(left, cells[k].slots[1].leftLevel);
                right = std::max(right, cells[k].slots[1].rightLevel);
            }
        }
        for (; k < count && cells[k].frequency <= kSpreadToHz; ++k) {
            left *= kMinus1Db;
            right *= kMinus1Db;
            if (left < 1.0f && right < 1.0f) {
                break;
            }
            moveToSlot1(cells[k], left >= 1.0f ? left : 0.0f, right >= 1.0f ? right : 0.0f);
            cells[k].slotType[1] = kTypeLowHit;
            setMark(cells[k], 1, id);
        }
    }

    // Lets hits ring on in the low band. Frames are visited in order and each looks at the one
    // before, including what this pass has just put there, so a tail can run on for many frames as
    // long as slot 0 holds at least 16.
    void continueHitTails() {
        for (int32_t f = blockFirst; f <= blockEnd; ++f) {
            BandCell* cells = row(f);
            const BandCell* before = row(f - 1);
            if (cells == nullptr || before == nullptr) {
                continue;
            }
            const int32_t count = std::min(cellCount(f), cellCount(f - 1));
            for (int32_t k = 0; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                int32_t source = -1;
                float strongest = 0.0f;
                // The same cell is looked at first and a neighbour must be strictly louder, so a
                // tail stays in its cell on a tie but can follow a sound that drifts by one cell
                // per frame.
                for (int32_t n : {k, k - 1, k + 1}) {
                    if (n < 0 || n >= count) {
                        continue;
                    }
                    const float v = cellViewLevel(before[n].slots[1], passes);
                    if (v >= 1.0f && (source < 0 || v > strongest)) {
                        source = n;
                        strongest = v;
                    }
                }
                if (source < 0 || !(cellViewLevel(cells[k].slots[0], passes) >= kTailLevel)) {
                    continue;
                }
                moveToSlot1(cells[k], cells[k].slots[0].leftLevel, cells[k].slots[0].rightLevel);
                cells[k].slotType[1] = before[source].slotType[1];
                cells[k].slotMark[1] = before[source].slotMark[1];
            }
        }
    }

    // Counts slot 0 only, so energy already moved to a hit does not help to open a burst. Frames
    // outside the grid sum to 0.
    float burstSum(int32_t f) const {
        const BandCell* cells = row(f);
        float sum = 0.0f;
        for (int32_t k = 0; k < cellCount(f); ++k) {
            if (cells[k].frequency >= kBurstFromHz) {
                sum += cellViewLevel(cells[k].slots[0], passes);
            }
        }
        return sum;
    }

    // Opens a burst at a sum of 8192, notes the first frame that is not below its successor as the
    // top, and closes when the sum rises again after it, is about to fall below 4096, or the block
    // ends. Sums of 9000, 20000, 12000 and 3000 give a burst of three frames with its top in the
    // second.
    void findBursts(std::vector<UnpitchedSegment>& list) {
        const int32_t shortest = frames(0.035);
        bool open = false;
        int32_t d = 0;
        int32_t w = -1;
        float peak = 0.0f;
        for (int32_t k = blockFirst; k <= blockEnd; ++k) {
            const float sk = burstSum(k);
            const float next = burstSum(k + 1);
            if (!open && sk >= kBurstOpen) {
                open = true;
                d = k;
                w = -1;
                peak = 0.0f;
            }
            if (!open) {
                continue;
            }
            peak = std::max(peak, sk);
            if (w < 0 && sk >= next) {
                w = k;
            }
            const bool close = (w >= 0 && (next > sk || next < kBurstClose)) || k == blockEnd;
            if (!close) {
                continue;
            }
            // A burst counts only with a peak of 16384, a length of 0.035 s and at least three
            // frames, and while the list has room. One that fails leaves no mark; a new one can
            // open in the next frame.
            if (peak >= kBurstPeak && k - d + 1 >= shortest && k - d >= 2 &&
                static_cast<int32_t>(list.size()) < kMaxUnpitchedSegments) {
                UnpitchedSegment s{};
                s.kind = kTypeSegment;
                s.lowBand = 0;
                s.highBand = static_cast<uint16_t>(std::max(bands - 1, 0));
                s.firstFrame = static_cast<uint16_t>(d);
                s.lastFrame = static_cast<uint16_t>(k);
                s.peakFrame = static_cast<uint16_t>(w >= 0 ? w : k);
                s.id = nextSegmentId();
                for (int32_t f = d; f <= k; ++f) {
                    BandCell* cells = row(f);
                    for (int32_t x = 0; x < cellCount(f); ++x) {
                        // All cells of the frame are marked, also those below 3 kHz. The segment
                        // itself has no levels, so code using them must allow for a null pointer.
                        cells[x].slotType[0] = kTypeSegment;
                        setMark(cells[x], 0, s.id);
                    }
                }
                list.push_back(s);
            }
            open = false;
            w = -1;
            peak = 0.0f;
        }
    }

    // --- slots of the cells ---
    static bool slotHasEnergy(const BandCell& cell, int32_t slot) {
        return cell.slots[slot].leftLevel > 0.0f || cell.slots[slot].rightLevel > 0.0f;
    }

    // Moves the energy of each segment of type 17 out of the shared slots into a slot of its own.
    // Slot 0 holds the rest and slot 1 the hits, so the search starts at slot 2. Cells above 500
    // Hz are handled through the segment's levels, those below through the hit marks in slot 1.
    void assignSegmentSlots(std::vector<UnpitchedSegment>& list, bool redistribute) {
        for (const UnpitchedSegment& s : list) {
            if (s.kind != kTypeLowHitHigh || s.id == 0 || s.levels == nullptr) {
                continue;
            }
            bool used[kBandCellSlots] = {};
            auto cellsOf = [&](auto&& visit) {
                for (int32_t f = std::max<int32_t>(first, s.firstFrame); f <= std::min<int32_t>(last, s.lastFrame); ++f) {
                    BandCell* cells = row(f);
                    const int32_t count = cellCount(f);
                    for (int32_t b = s.lowBand; b <= s.highBand && b < bands; ++b) {
                        const float v = segmentLevelAt(s, f, b);
                        if (!(v > 0.0f)) {
                            continue;
                        }
                        for (int32_t k = b * bandCells; k < std::min((b + 1) * bandCells, count); ++k) {
                            if (cells[k].frequency > kLowBandTopHz && slotHasEnergy(cells[k], 0)) {
                                visit(cells[k], v);
                            }
                        }
                    }
                }
            };
            // The first pass only looks which slots hold energy in any cell of the segment, so
            // that the second can use one slot throughout. If all are in use the last one serves,
            // and cells where it is occupied are skipped.
            cellsOf([&](BandCell& cell, float) {
                for (int32_t slot = 2; slot < kBandCellSlots; ++slot) {
                    used[slot] = used[slot] || slotHasEnergy(cell, slot);
                }
            });
            int32_t chosen = kBandCellSlots - 1;
            for (int32_t slot = 2; slot < kBandCellSlots; ++slot) {
                if (!used[slot]) {
                    chosen = slot;
                    break;
                }
            }
            cellsOf([&](BandCell& cell, float v) {
                if (slotHasEnergy(cell, chosen)) {
                    return;
                }
                const float left = std::min(cell.slots[0].leftLevel, v);
                const float right = std::min(cell.slots[0].rightLevel, v);
                cell.slots[0].leftLevel -= left;
                cell.slots[0].rightLevel -= right;
                cell.slots[chosen].leftLevel = left;
                cell.slots[chosen].rightLevel = right;
                cell.slotType[chosen] = kTypeLowHitHigh;
                setMark(cell, chosen, s.id);
            });
            // In the low band the slot is chosen for each frame by itself. The hit's energy is
            // added rather than assigned, since the last slot may already hold some, and slot 1 is
            // emptied with its type and mark.
            for (int32_t f = std::max<int32_t>(s.firstFrame, blockFirst); f <= std::min<int32_t>(s.lastFrame, blockEnd - 1); ++f) {
                BandCell* cells = row(f);
                const int32_t count = cellCount(f);
                bool lowUsed[kBandCellSlots] = {};
                bool any = false;
                for (int32_t k = 0; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                    if (cells[k].slotType[1] == kTypeLowHitHigh && markOf(cells[k], 1) == s.id) {
                        any = true;
                        for (int32_t slot = 2; slot < kBandCellSlots; ++slot) {
                            lowUsed[slot] = lowUsed[slot] || slotHasEnergy(cells[k], slot);
                        }
                    }
                }
                if (!any) {
                    continue;
                }
                int32_t slotFor = kBandCellSlots - 1;
                for (int32_t slot = 2; slot < kBandCellSlots; ++slot) {
                    if (!lowUsed[slot]) {
                        slotFor = slot;
                        break;
                    }
                }
                for (int32_t k = 0; k < count && cells[k].frequency <= kLowBandTopHz; ++k) {
                    BandCell& cell = cells[k];
                    if (cell.slotType[1] != kTypeLowHitHigh || markOf(cell, 1) != s.id) {
                        continue;
                    }
                    cell.slots[slotFor].leftLevel += cell.slots[1].leftLevel;
                    cell.slots[slotFor].rightLevel += cell.slots[1].rightLevel;
                    cell.slots[1].leftLevel = cell.slots[1].rightLevel = 0.0f;
                    cell.slotType[1] = 0;
                    setMark(cell, 1, 0);
                    cell.slotType[slotFor] = kTypeLowHitHigh;
                    setMark(cell, slotFor, s.id);
                }
            }
        }
        if (redistribute) {
            for (int32_t f = first; f <= last; ++f) {
                redistributeResidual(row(f), 0, cellCount(f) - 1, mode.polyphony);
            }
        }
    }
};

}  // namespace

// Shares what is left in slot 0 among the slots of type 17 and 64 in proportion to their levels,
// for left and right separately. A rest of 30 beside slots of 10 and 20 makes them 20 and 40.
// Without such a slot the rest stays. An empty range, such as lastCell = -1, does nothing.
void redistributeResidual(BandCell* cells, int32_t firstCell, int32_t lastCell, uint16_t polyphony) {
    if (cells == nullptr) {
        return;
    }
    for (int32_t k = firstCell; k <= lastCell; ++k) {
        BandCell& cell = cells[k];
        bool had = false;
        for (int32_t view = 0; view < 2; ++view) {
            float& b = view == 0 ? cell.slots[0].leftLevel : cell.slots[0].rightLevel;
            if (!(b > 0.0f)) {
                continue;
            }
            had = true;
            float sum = 0.0f;
            for (int32_t slot = 1; slot < kBandCellSlots; ++slot) {
                if (cell.slotType[slot] == kTypeLowHitHigh || cell.slotType[slot] == kTypeWideHigh) {
                    sum += view == 0 ? cell.slots[slot].leftLevel : cell.slots[slot].rightLevel;
                }
            }
            if (!(sum > 0.0f)) {
                continue;
            }
            for (int32_t slot = 1; slot < kBandCellSlots; ++slot) {
                if (cell.slotType[slot] == kTypeLowHitHigh || cell.slotType[slot] == kTypeWideHigh) {
                    float& v = view == 0 ? cell.slots[slot].leftLevel : cell.slots[slot].rightLevel;
                    v += b * v / sum;
                }
            }
            b = 0.0f;
        }
        // A cell that had a rest is typed as raw, even when that rest has just been shared out.
        // Cells of a burst keep their type when polyphony is 0.
        if (had && !(cell.slotType[0] == kTypeSegment && polyphony == 0)) {
            cell.slotType[0] = kTypeRaw;
        }
    }
}

// Frees the arrays of each record and then the list. Pointer and count are reset, so a second call
// has no effect.
void releaseSegmentList(UnpitchedSegment** list, uint16_t* count) {
    if (*list != nullptr) {
        for (uint16_t i = 0; i < *count; ++i) {
            std::free((*list)[i].levels);
            std::free((*list)[i].profile);
            std::free((*list)[i].savedProfile);
        }
        std::free(*list);
    }
    *list = nullptr;
    *count = 0;
}

// Runs the stage over first..last: levels to amplitudes, hits, background, search, hand-over
// records, merging, slots and back to levels. The outputs are emptied first, so an early return
// leaves a valid empty list. The caller owns the returned list and frees it with
// releaseSegmentList. The previous list is changed in place.
void buildBandSegments(AnalysisContext* context, int32_t first, int32_t last, UnpitchedSegment* previousSegments,
                       uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount, bool redistribute) {
    *segments = nullptr;
    *segmentCount = 0;
    if (!(gFrameBinWidth > 0.0f) || last < first) {
        return;
    }
    // The previous block's copy of the hand-over list is ours to change
    // (only this block reads it): taken-over records are zeroed in place.
    Stage stage(context, first, last, previousSegments, previousCount);
    // A band is a whole number of bins: with bins of 30 Hz, 500 / 30 rounds to 17 cells and the
    // band is 510 Hz wide. Frequencies are therefore worked out from bandWidth and not from 500.
    stage.bandCells = std::max(1, static_cast<int32_t>(std::lround(500.0f / gFrameBinWidth)));
    stage.bandWidth = static_cast<float>(stage.bandCells) * gFrameBinWidth;
    gBandWidthHz.store(stage.bandWidth);

    // The history rows came from the previous block in the level scale: the
    // stage works on amplitudes throughout.
    for (int32_t f = first - gBandHistoryFrames; f < first; ++f) {
        BandCell* cells = stage.row(f);
        for (int32_t k = 0; k < stage.cellCount(f); ++k) {
            for (BandCellSlot& slot : cells[k].slots) {
                slot.leftLevel = levelToAmplitude(slot.leftLevel);
                slot.rightLevel = levelToAmplitude(slot.rightLevel);
            }
        }
    }
    // The hits must be in slot 1 before the segments are linked with them, and before the
    // background is built from the same cells.
    if (context->mode.polyphony == 0) {
        markLowBandHits(context, first - gBandHistoryFrames, last);
    }
    stage.background = buildBandBackground(context, stage.bandCells, 3, first, last, &stage.bands);
    std::vector<UnpitchedSegment> list;
    if (stage.background != nullptr) {
        list = stage.findSegments();
    }

    int32_t handoverCount = 0;
    for (const UnpitchedSegment& s : list) {
        // Handed over are segments that sound in both the block's last frame and the next block's
        // first. The filling loop below must use the same test, since the array is sized by this
        // count.
        handoverCount += (s.firstFrame <= context->endFrame - 1 && s.lastFrame >= context->endFrame) ? 1 : 0;
    }
    UnpitchedSegment* handover = nullptr;
    if (handoverCount > 0) {
        handover = static_cast<UnpitchedSegment*>(std::calloc(static_cast<size_t>(handoverCount), sizeof(UnpitchedSegment)));
    }
    int32_t made = 0;
    for (UnpitchedSegment& s : list) {
        if (handover != nullptr && s.firstFrame <= context->endFrame - 1 && s.lastFrame >= context->endFrame) {
            UnpitchedSegment copy = s;
            if (copy.peakFrame >= context->endFrame) {
                // A peak that lies in the next block will be found there as a seed. With a peak of
                // 0 the record is only used for linking and is not tracked itself.
                copy.peak = 0.0f;
            }
            // Frames are counted from the next block's position: with blocks of 64 frames, frame
            // 70 becomes 6. Earlier frames stop at 0, since the fields are unsigned.
            copy.firstFrame = static_cast<uint16_t>(std::max(0, copy.firstFrame - gBlockFrames));
            copy.lastFrame = static_cast<uint16_t>(std::max(0, copy.lastFrame - gBlockFrames));
            copy.peakFrame = static_cast<uint16_t>(std::max(0, copy.peakFrame - gBlockFrames));
            copy.levels = nullptr;
            copy.profile = nullptr;
            handover[made++] = copy;
            // The saved profile now belongs to the hand-over record. Clearing it here keeps the
            // clean-up at the end from freeing it under the next block.
            s.savedProfile = nullptr;
        } else {
            std::free(s.savedProfile);
            s.savedProfile = nullptr;
        }
    }
    if (handover == nullptr) {
        handoverCount = 0;
    }

    // Merging comes after the copies, so it enters changed ids and kinds in them, and before the
    // slots, which are given out by kind.
    stage.mergeSegments(list, handover, handoverCount);
    stage.assignSegmentSlots(list, redistribute);
    for (UnpitchedSegment& s : list) {
        std::free(s.levels);
        std::free(s.savedProfile);
    }
    std::free(stage.background);

    // Turns every row back into levels, the history as well as first..last. Only the history was
    // converted above, so the other rows have to arrive as amplitudes.
    for (int32_t f = first - gBandHistoryFrames; f <= last; ++f) {
        BandCell* cells = stage.row(f);
        for (int32_t k = 0; k < stage.cellCount(f); ++k) {
            for (BandCellSlot& slot : cells[k].slots) {
                slot.leftLevel = amplitudeToLevel(slot.leftLevel);
                slot.rightLevel = amplitudeToLevel(slot.rightLevel);
            }
        }
    }
    *segments = handover;
    *segmentCount = static_cast<uint16_t>(handoverCount);
}

// The next id is 1 again and ids given out earlier will come back, so segments and marks from
// before the reset must no longer be in use.
void resetUnpitchedSegmentIds() {
    gAnalysisIdMutex->lock();
    gUnpitchedSegmentId = 0;
    gAnalysisIdMutex->unlock();
}

void joinBandTails(AnalysisContext* context) {
    // One drum hit reaches the band lines in turns: its hit or segment while
    // the attack lasts, then a burst, then raw band energy, each of another
    // kind and so of another group, and each new group began a note of its
    // own (a snare hit became three hits). A group that begins in the frame
    // after a group of the same band ended, or while one sounds there, and
    // does not rise above it like a hit's onset, is the same sound: its
    // slices carry that group's note id, so the note goes on. The lines
    // keep their own ids, which the continuation of lines relies on.
    struct Span {
        int32_t groupId;     // the lines' own id
        int32_t joinedId;    // the note's id, which their slices carry
        int32_t start;
        int32_t end;         // exclusive
        float band;          // the band's start, Hz
        // Set when a later group has gone on from the end of this one, so that no second group can
        // do so.
        bool continued;
    };
    const uint32_t passes = context->passCount;
    auto bandLine = [](const HarmonicLine& line) {
        return lineLive(line) && line.kind != kLineKindPitched && line.frameCount > 0;
    };
    std::vector<Span> spans;
    std::unordered_map<int32_t, size_t> spanOf;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        const HarmonicLine& line = context->lines[s];
        if (!bandLine(line)) {
            continue;
        }
        // Makes one span for each group, from its earliest start to its latest end. Band and note
        // id come from the group's first line; a line without a note id stands for a note named
        // after its group.
        const auto [it, added] = spanOf.try_emplace(line.groupId, spans.size());
        if (added) {
            spans.push_back({line.groupId, line.noteId != 0 ? line.noteId : line.groupId, line.startFrame, line.startFrame + line.frameCount, line.firstF0,
                             false});
        }
        Span& span = spans[it->second];
        span.start = std::min<int32_t>(span.start, line.startFrame);
        span.end = std::max<int32_t>(span.end, line.startFrame + line.frameCount);
    }
    // Adds up the group's lines that sound in the frame, and gives 0 where there are none, also
    // for negative frames. It goes through all lines on each call.
    auto levelAt = [&](int32_t groupId, int32_t frame) {
        float sum = 0.0f;
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& line = context->lines[s];
            if (line.groupId == groupId && bandLine(line) && frame >= line.startFrame &&
                frame < line.startFrame + line.frameCount) {
                sum += lineFrameLevel(line.frames[frame - line.startFrame], passes);
            }
        }
        return sum;
    };
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Groups are treated in order of their start, so a group's joined id is settled before a later
    // one takes it over. In a chain of hit, burst and raw energy all three end up with the id of
    // the hit.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
    std::unordered_map<int32_t, int32_t> renamed;
    for (size_t g : order) {
        Span& next = spans[g];
        if (next.start <= 0) {
            continue;
        }
        Span* ended = nullptr;
        float endedLevel = 0.0f;
        bool sounding = false;
        // A frame's window spans two hops, so a group's empty last frame
        // lies inside the window of the sounding frame before it: the group
        // ended at that frame's level.
        int32_t lastSounding = next.start - 1;
        for (Span& span : spans) {
            // First choice is a group that ended exactly where this one begins, in the same band
            // and not yet continued. Of several the loudest is taken, and one that was silent at
            // its end does not count.
            if (&span == &next || span.continued || span.end != next.start || span.band != next.band) {
                continue;
            }
            int32_t at = next.start - 1;
            float level = levelAt(span.groupId, at);
            if (!(level > 0.0f) && at - 1 >= span.start) {
                level = levelAt(span.groupId, --at);
            }
            if (level > endedLevel) {
                lastSounding = at;
                ended = &span;
                endedLevel = level;
            }
        }
        if (ended == nullptr) {
            // A second group of a band that is still sounding (the band
            // holds a group per slot kind, so a hit's residue or a quiet
            // share of its energy forms one beside it) is the same sound
            // unless it rises like an onset above it.
            for (Span& span : spans) {
                if (&span == &next || span.band != next.band || span.start >= next.start || span.end <= next.start) {
                    continue;
                }
                const float level = levelAt(span.groupId, next.start - 1);
                if (level > endedLevel) {
                    ended = &span;
                    endedLevel = level;
                    sounding = true;
                }
            }
        }
        if (ended == nullptr) {
            continue;
        }
        // The onset test of the low-band hits: +5 dB over the frame before,
        // or a rise that reaches +5 dB over the frame before that. A frame's
        // window spans two hops, so an attack reaches its level over the
        // group's first two frames: the larger of them is the group's level.
        const float m = std::max(levelAt(next.groupId, next.start), levelAt(next.groupId, next.start + 1));
        // The frame before the one that gave endedLevel, so that the rise is measured over two
        // frames.
        const float before = levelAt(ended->groupId, sounding ? next.start - 2 : lastSounding - 1);
        // With an ended level of 100 a group of 180 is a new hit. One of 150 is below 177.8, but
        // is a new hit too if the frame before had 80 (limit 142); with 90 there the limit is 160
        // and it is joined.
        if (m > kPlus5Db * endedLevel || (m > endedLevel && before > 0.0f && m > kPlus5Db * before)) {
            continue;
        }
        // A sounding group may take several quieter ones; an ended one is
        // continued once.
        ended->continued = ended->continued || !sounding;
        next.joinedId = ended->joinedId;
        renamed[next.groupId] = next.joinedId;
    }
    if (renamed.empty()) {
        return;
    }
    // The ids are written only now: levelAt and the spans work on group ids, which stay as they
    // are, and only the note id of the renamed groups' lines changes.
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!bandLine(line)) {
            continue;
        }
        const auto it = renamed.find(line.groupId);
        if (it != renamed.end()) {
            line.noteId = it->second;
        }
    }
}
