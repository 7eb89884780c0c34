// Phase continuity of note bodies: aligning each harmonic layer's phase
// pairs with a preceding body or a reference copy, and re-estimating the
// inharmonicity on the way.
// Phases are stored per frame and layer as two 16-bit values, left in the
// low half and right in the high half, each trunc(phi x 10000 + 0.5001)
// with phi in [0, 2 pi).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/note_time_index.h"
#include "document/track_store.h"

namespace {

// Rotates the stored phase pairs of note bodies in place so that a note carries on where another
// ended or tracks a reference body. NoteBody::alignPhases settles the frame range and hands every
// harmonic and layer to alignLayerPhases, which finds a starting offset per channel and carries it
// through the frames. On the track level, alignNotePhases looks up the predecessor, aligns the
// note, and can then walk forward through the notes that continue it. Both searches and the walk
// read the shared gTracks lists, so the lists must stay unchanged meanwhile.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Phase units per radian of the stored pairs.
constexpr double kPhaseUnits = 10000.0;
// Harmonics the inharmonicity estimate looks at.
constexpr int32_t kEstimateHarmonics = 8;

// One harmonic layer of a body with its rows resolved once: the walk reads
// them per frame.
struct LayerView {
    // A default view has null rows; layerOf returns it unchanged for a layer that cannot be read,
    // so valid() is the test to make before calling an accessor.
    const NoteBody* body = nullptr;
    const uint32_t* pairs = nullptr;       // frameCount values
    const float* frequencies = nullptr;    // values values (1 for a single-value body)
    const float* durations = nullptr;      // frameCount values, nullptr: the period
    int32_t first = 0;
    int32_t end = 0;
    int32_t values = 0;
    float period = 0.0f;

    bool valid() const { return pairs != nullptr && frequencies != nullptr; }
    // Indices are absolute frames of the body.
    int32_t index(int32_t frame) const { return frame - first; }
    uint32_t pair(int32_t frame) const { return pairs[index(frame)]; }
    // Only the upper side is clamped. A single-value body has values = 1, so each frame reads
    // entry 0; a frame before first would index in front of the row.
    float frequency(int32_t frame) const { return frequencies[std::min(index(frame), values - 1)]; }
    float duration(int32_t frame) const {
        return durations != nullptr ? durations[index(frame)] : period;
    }
    bool holds(int32_t frame) const { return frame >= first && frame < end; }
};

// Layers lie one after another in each array, but the strides differ: pairs advance by frameCount,
// frequencies by valueCount. In a 100-frame single-value body, layer 2 has its pairs at 200 and
// its frequency at 2.
LayerView layerOf(const NoteBody* body, int32_t harmonic, int32_t layer) {
    LayerView view;
    // The harmonic is bounded before it indexes layerCounts and harmonics, so the order of these
    // conditions matters.
    if (body == nullptr || harmonic < 0 || harmonic >= body->harmonicCount ||
        harmonic >= kMaxHarmonics || layer < 0 || layer >= body->layerCounts[harmonic] ||
        body->frameCount() <= 0 || body->valueCount() <= 0 || body->harmonics[harmonic] == nullptr) {
        return view;
    }
    const HarmonicArrays& arrays = *body->harmonics[harmonic];
    if (arrays.phasePairs == nullptr || arrays.frequencies == nullptr) {
        return view;
    }
    view.body = body;
    view.first = body->firstFrame;
    view.end = body->endFrame;
    view.values = body->valueCount();
    // Widened to 64 bits so that layer times frame count cannot overflow a 32-bit int.
    view.pairs = arrays.phasePairs + static_cast<int64_t>(layer) * body->frameCount();
    view.frequencies = arrays.frequencies + static_cast<int64_t>(layer) * view.values;
    view.durations = body->frameDurations;
    view.period = body->framePeriod;
    return view;
}

// A phase brought into [0, 2 pi) as wrapPhase does, with one multiplication
// and a floor in place of its division and branches (the walk packs one pair
// per layer and frame, and its offsets grow without bound, so a range test
// up front mostly mispredicts).
double wrapFast(double phase) {
    constexpr double kInverseTwoPi = 1.0 / kTwoPi;
    const double turns = phase * kInverseTwoPi;
    // Written as a negated comparison so that NaN and infinity also leave here. The bound is far
    // below the int64_t range, which keeps the truncating cast below defined.
    if (!(std::fabs(turns) < 1e15)) {
        return wrapPhase(phase);
    }
    // Whole turns through a truncation (no library call per layer and frame):
    // a negative phase comes out in (-2 pi, 0] and takes one turn more. A
    // tiny negative one plus a turn rounds to 2 pi itself, which the last
    // step brings to 0, as does the product's rounding on the other side.
    double wrapped = phase - kTwoPi * static_cast<double>(static_cast<int64_t>(turns));
    // Example: -7 is -1.114 turns, truncated to -1, which leaves -7 + 6.2832 = -0.7168; the added
    // turn gives 5.5664.
    wrapped += wrapped < 0.0 ? kTwoPi : 0.0;
    wrapped -= wrapped >= kTwoPi ? kTwoPi : 0.0;
    return wrapped;
}

// Adding 0.5001 before the cast turns truncation into rounding. The largest wrapped phase gives
// 62832, below 65536, so the left value cannot carry into the right half. Phases 1.5 and 3.0 pack
// as 15000 + (30000 << 16).
uint32_t packFast(double left, double right) {
    const auto l = static_cast<uint32_t>(static_cast<int32_t>(wrapFast(left) * kPhaseUnits + 0.5001));
    const auto r = static_cast<uint32_t>(static_cast<int32_t>(wrapFast(right) * kPhaseUnits + 0.5001));
    return l + (r << 16);
}

// The top stored value 62832 unpacks to 6.2832, slightly above 2 pi, so sums built from unpacked
// phases are wrapped again before packing.
double leftPhase(uint32_t pair) { return static_cast<double>(pair & 0xFFFFu) / kPhaseUnits; }
double rightPhase(uint32_t pair) { return static_cast<double>(pair >> 16) / kPhaseUnits; }

// Weighted means of the first harmonics over the frames with a fundamental,
// fed to estimateInharmonicity.
void recomputeInharmonicity(NoteBody& body) {
    const int32_t n = body.frameCount();
    const int32_t values = body.valueCount();
    const int32_t count = std::min<int32_t>(body.harmonicCount, kEstimateHarmonics);
    // Without frames or a pitch track the present inharmonicity is kept, unlike the case of no
    // usable weight further down, which sets it to 0.
    if (n <= 0 || body.pitchTrack == nullptr) {
        return;
    }
    double total = 0.0;
    double fundamental = 0.0;
    double frequencySums[kEstimateHarmonics] = {};
    double levelSums[kEstimateHarmonics] = {};
    for (int32_t i = 0; i < n; ++i) {
        const float f0 = body.pitchTrack[std::min(i, values - 1)];
        // A fundamental of exactly 0 marks a frame that has no pitch to compare the harmonics
        // with.
        if (f0 == 0.0f) {
            continue;
        }
        // Starting at 0 matters: a harmonic without amplitude in this frame adds 0 to its sums
        // while the frame's weight still counts, which lowers its mean.
        double frameFrequency[kEstimateHarmonics] = {};
        double frameLevel[kEstimateHarmonics] = {};
        double weight = 0.0;
        for (int32_t h = 0; h < count; ++h) {
            const HarmonicArrays* arrays = body.harmonics[h];
            if (arrays == nullptr || arrays->amplitudes == nullptr) {
                continue;
            }
            double amplitudeSum = 0.0;
            double weightedFrequency = 0.0;
            double squares = 0.0;
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                // Amplitudes are stored per frame with stride n, frequencies per value with stride
                // values; the two must not be mixed up for a single-value body.
                const double a = arrays->amplitudes[static_cast<int64_t>(k) * n + i];
                const double f = arrays->frequencies != nullptr
                                     ? arrays->frequencies[static_cast<int64_t>(k) * values +
                                                           std::min(i, values - 1)]
                                     : 0.0;
                amplitudeSum += a;
                weightedFrequency += f * a;
                squares += a * a;
            }
            weight += amplitudeSum;
            // Layers are averaged by amplitude. With 100 at 440 Hz and 300 at 444 Hz the frequency
            // is 177200 / 400 = 443 Hz and the level (10000 + 90000) / 400 = 250.
            if (amplitudeSum > 0.0) {
                frameFrequency[h] = weightedFrequency / amplitudeSum;
                frameLevel[h] = squares / amplitudeSum;
            }
        }
        if (weight <= 0.0) {
            continue;
        }
        // The frame counts by the summed amplitude of its first harmonics, so loud frames dominate
        // the means.
        total += weight;
        fundamental += weight * f0;
        for (int32_t h = 0; h < count; ++h) {
            frequencySums[h] += weight * frameFrequency[h];
            levelSums[h] += weight * frameLevel[h];
        }
    }
    // No frame had both a fundamental and amplitude; dividing by total would fail, so the result
    // is set to 0.
    if (total <= 0.0) {
        body.inharmonicity = 0.0f;
        return;
    }
    float meanFundamental = static_cast<float>(fundamental / total);
    float frequencies[kEstimateHarmonics] = {};
    float levels[kEstimateHarmonics] = {};
    for (int32_t h = 0; h < count; ++h) {
        frequencies[h] = static_cast<float>(frequencySums[h] / total);
        levels[h] = static_cast<float>(levelSums[h] / total);
    }
    body.inharmonicity = estimateInharmonicity(&meanFundamental, frequencies, levels, true);
}

}  // namespace

// A negative first or end stands for the body's own limit. Each layer is paired with the reference
// layer of the same harmonic and layer number.
void NoteBody::alignPhases(bool recomputeInharmonicityFlag, const NoteBody* reference,
                           const NoteBody* preceding, int32_t track, int32_t first, int32_t end) {
    int32_t referenceFirst = 0;
    if (reference != nullptr) {
        // A reference can only be followed by a body that starts at frame 0. This returns before
        // the inharmonicity is touched as well.
        if (firstFrame != 0) {
            return;
        }
        referenceFirst = reference->firstFrame;
    }
    if (first < 0) {
        first = firstFrame;
    } else {
        // An explicit start is taken as the same absolute frame in the reference; without one, the
        // walk pairs the body's first frame with the reference's first frame.
        referenceFirst = first;
    }
    if (end < 0) {
        end = endFrame;
    }
    // This runs before the track is resolved, so the estimate is refreshed even when the phases
    // are then left alone.
    if (recomputeInharmonicityFlag && (flags & (kBodyFlagSingleValue | kBodyFlagExpanded)) == 0) {
        recomputeInharmonicity(*this);
    }
    if (resolveTrack(track) < 0) {
        return;
    }
    for (int32_t h = 0; h < harmonicCount; ++h) {
        for (int32_t k = 0; k < layerCounts[h]; ++k) {
            alignLayerPhases(this, h, k, first, end, reference, h, k, referenceFirst, preceding);
        }
    }
}

// Each new phase is the source phase plus an offset, and the offset grows per frame by the
// difference between the two phase advances. Without a reference the source is the body itself:
// the frequencies are equal, the offset stays constant, and the layer is turned as a whole up to
// the first gap.
void alignLayerPhases(NoteBody* body, int32_t harmonic, int32_t layer, int32_t first,
                      int32_t end, const NoteBody* reference, int32_t referenceHarmonic,
                      int32_t referenceLayer, int32_t referenceFirst, const NoteBody* preceding) {
    const LayerView own = layerOf(body, harmonic, layer);
    if (!own.valid() || (reference != nullptr && body->firstFrame != 0)) {
        return;
    }
    // When the source is the layer itself, reading and writing share one row. That works because
    // each frame's pair is read before it is overwritten and not read again later.
    const LayerView other =
        reference != nullptr ? layerOf(reference, referenceHarmonic, referenceLayer) : own;
    if (!other.valid()) {
        return;
    }
    // The range is clipped to the body, which also resolves a range reaching past its ends; an
    // empty remainder changes nothing.
    first = std::max(first, body->firstFrame);
    end = std::min(end, body->endFrame);
    if (first >= end) {
        return;
    }
    if (reference == nullptr) {
        referenceFirst = first;
    }
    // The view's row is read-only, so the same row is addressed again here for writing.
    uint32_t* pairs = body->harmonics[harmonic]->phasePairs +
                      static_cast<int64_t>(layer) * body->frameCount();
    double left = 0.0;
    double right = 0.0;
    int32_t start = first;
    int32_t otherStart = referenceFirst;
    // Starting inside both bodies, the offset is taken from the frame just before the range, so
    // the rewritten part joins what is already there. If that frame has 1.2 in the body and 0.5 in
    // the reference, the offset starts at 0.7. Since the walks begin at start + 1, frame first - 1
    // itself is not rewritten.
    if (reference != nullptr && first > body->firstFrame && referenceFirst > reference->firstFrame &&
        other.holds(referenceFirst - 1)) {
        left = leftPhase(own.pair(first - 1)) - leftPhase(other.pair(referenceFirst - 1));
        right = rightPhase(own.pair(first - 1)) - rightPhase(other.pair(referenceFirst - 1));
        start = first - 1;
        otherStart = referenceFirst - 1;
    } else {
        const LayerView before = layerOf(preceding, harmonic, layer);
        // The preceding body is continued only where the range opens the body and, if there is a
        // reference, its start as well. Otherwise both offsets stay 0.
        const bool atStart = first == body->firstFrame &&
                             (reference == nullptr || referenceFirst == reference->firstFrame);
        if (before.valid() && atStart && other.holds(otherStart)) {
            const int32_t last = preceding->endFrame - 1;
            // Phase advance over the predecessor's last frame: 440 Hz for 0.005 s is 2.2 turns, or
            // 13.82 radians.
            const double step = before.frequency(last) * kTwoPi * before.duration(last);
            const double continuedLeft = leftPhase(before.pair(last)) + step;
            const double continuedRight = rightPhase(before.pair(last)) + step;
            left = continuedLeft - leftPhase(other.pair(otherStart));
            right = continuedRight - rightPhase(other.pair(otherStart));
            // The walks skip the start frame, so its pair is written here. It must follow the two
            // subtractions above, which without a reference read this same pair.
            pairs[own.index(first)] = packPhasePair(continuedLeft, continuedRight);
        }
    }
    double ownPrevious = own.frequency(start);
    // A source frame that does not exist counts as frequency 0, which keeps the first step from
    // adding to the offsets.
    double otherPrevious = other.holds(otherStart) ? other.frequency(otherStart) : 0.0;
    // The common case walks plain rows: equal fixed frame lengths, a value
    // per frame and every frame of the reference there. The sums are the
    // general walk's, in its order (its duration difference term is 0).
    const int32_t span = end - start;
    // A single-value body fails the test on values unless it has just one frame, so the rows below
    // can be indexed directly by i. Holding both the first and last source frame implies holding
    // all between them, as the range is contiguous.
    const bool plain = own.durations == nullptr && own.values == body->frameCount() &&
                       (reference == nullptr ||
                        (other.durations == nullptr && other.period == own.period &&
                         other.values == reference->frameCount())) &&
                       other.holds(otherStart) && other.holds(otherStart + span - 1);
    if (plain) {
        const float* ownFrequencies = own.frequencies + own.index(start);
        const float* otherFrequencies = other.frequencies + other.index(otherStart);
        const uint32_t* sources = other.pairs + other.index(otherStart);
        uint32_t* targets = pairs + own.index(start);
        const double duration = own.period;
        for (int32_t i = 1; i < span; ++i) {
            // The advance into frame i uses the frequencies of frame i - 1. With 442 Hz against
            // 440 Hz and 0.005 s frames, the offset grows by 2 pi x 2 x 0.005 = 0.0628 radians per
            // frame.
            if (ownPrevious != 0.0 && otherPrevious != 0.0) {
                left += (kTwoPi * ownPrevious - kTwoPi * otherPrevious) * duration;
                right += (kTwoPi * ownPrevious - kTwoPi * otherPrevious) * duration;
            }
            const double ownFrequency = ownFrequencies[i];
            const double otherFrequency = otherFrequencies[i];
            // A silent frame keeps its stored pair and breaks the continuity: with the offsets and
            // previous frequencies at 0, the next sounding frame takes the source phase as it is.
            if (ownFrequency == 0.0) {
                left = 0.0;
                right = 0.0;
                ownPrevious = 0.0;
                otherPrevious = 0.0;
                continue;
            }
            ownPrevious = ownFrequency;
            otherPrevious = otherFrequency;
            // When only the source is silent the offsets restart too. otherPrevious is now 0, so
            // the next step adds nothing.
            if (otherFrequency == 0.0) {
                left = 0.0;
                right = 0.0;
                continue;
            }
            const uint32_t source = sources[i];
            targets[i] = packFast(leftPhase(source) + left, rightPhase(source) + right);
        }
        return;
    }
    // Does the same walk with frame lengths that may vary, single-value frequencies, or a
    // reference covering only part of the range.
    for (int32_t frame = start + 1; frame < end; ++frame) {
        const int32_t otherFrame = otherStart + (frame - start);
        const double duration = own.duration(frame);
        if (ownPrevious != 0.0 && otherPrevious != 0.0) {
            left += (kTwoPi * ownPrevious - kTwoPi * otherPrevious) * duration;
            right += (kTwoPi * ownPrevious - kTwoPi * otherPrevious) * duration;
            if (reference != nullptr && other.holds(otherFrame)) {
                const double otherDuration = other.duration(otherFrame);
                if (otherDuration != 0.0) {
                    // The reference advanced over its own frame length, not over this body's, and
                    // this term makes up for it. Both at 100 Hz with frames of 0.010 s and 0.008 s
                    // give 0.002 x 2 pi x 100 = 1.257 radians.
                    left += (duration - otherDuration) * kTwoPi * otherPrevious;
                    right += (duration - otherDuration) * kTwoPi * otherPrevious;
                }
            }
        }
        const double ownFrequency = own.frequency(frame);
        if (ownFrequency == 0.0) {
            left = 0.0;
            right = 0.0;
            ownPrevious = 0.0;
            otherPrevious = 0.0;
            continue;
        }
        // Outside the reference the stored pair stays, while the offsets and both previous
        // frequencies carry over into the next frame.
        if (!other.holds(otherFrame)) {
            continue;
        }
        const double otherFrequency = other.frequency(otherFrame);
        ownPrevious = ownFrequency;
        otherPrevious = otherFrequency;
        if (otherFrequency == 0.0) {
            left = 0.0;
            right = 0.0;
            continue;
        }
        const uint32_t source = other.pair(otherFrame);
        pairs[own.index(frame)] = packFast(leftPhase(source) + left, rightPhase(source) + right);
    }
}

bool phasesCoherent(float f1, float f2, float phase1, float phase2, float a1, float a2, double step) {
    if (f1 == 0.0f || f2 == 0.0f) {
        return false;
    }
    // An exact 0 asks for the current track's frame period; other values are used as given.
    double s = step;
    if (s == 0.0) {
        const int32_t track = resolveTrack(-1);
        s = track >= 0 ? gTracks[track].framePeriod : 0.0;
    }
    const double d = (phase2 + kTwoPi * f2 * s) - (phase1 + kTwoPi * f1 * s);
    // Louder pairs must match more closely: an amplitude sum up to 128 allows pi / 4, a sum of
    // 3200 only pi / 100.
    const double tolerance = std::numbers::pi / std::max((static_cast<double>(a1) + a2) / 32.0, 4.0);
    // The drift over the step and the plain phase difference are added, then scaled by the cycles
    // of f1 in the step. At 200 Hz on both sides, 0.005 s, and phases 1.0 and 1.1 this is 0.2 x 1,
    // within pi / 4 but not within pi / 100.
    return (std::fabs(d) + std::fabs(static_cast<double>(phase2) - phase1)) * f1 * s < tolerance;
}

// Mixing unit vectors instead of the angles keeps neighbours across 0 together: 0.1 and 6.2 at w =
// 0.5 give about 0.008, where the plain mean would be 3.15.
float mixPhases(float a, float b, float w) {
    const double y = (1.0 - w) * std::sin(b) + w * std::sin(a);
    const double x = (1.0 - w) * std::cos(b) + w * std::cos(a);
    double angle = std::fmod(std::atan2(y, x), kTwoPi);
    // atan2 gives -pi to pi, so the lower half circle is moved up by one turn; a tiny negative
    // angle can round to 2 pi there, which the return maps to 0.
    if (angle < 0.0) {
        angle += kTwoPi;
    }
    return static_cast<float>(angle >= kTwoPi ? 0.0 : angle);
}

// ---------------------------------------------------------------------------
// Joined notes
// ---------------------------------------------------------------------------

namespace {

// Seconds between an end and a start that still join.
constexpr float kJoinTolerance = 0.001f;
// A predecessor starting more than this before the note is never taken.
constexpr float kPredecessorReach = 30.0f;
// Fundamentals of joined notes differ by less than f / this (a quarter tone
// is 2^(1/24) = 1 + 1 / 34.1; this is a little wider), and never by less than
// kJoinFloorHz.
constexpr float kJoinPitchDivisor = 25.97573f;
// The floor takes over below about 156 Hz (6 x 25.97573); at 440 Hz the limit is 16.9 Hz.
constexpr float kJoinFloorHz = 6.0f;

// Must hold before firstFundamental or lastFundamental is called: an empty body has no first or
// last frame to read.
bool isPitchedBody(const NoteBody* body) {
    return body != nullptr && !body->isSingleValue() && body->frameCount() > 0;
}

float firstFundamental(const NoteBody* body) { return body->frequencyAtFrame(body->firstFrame); }
float lastFundamental(const NoteBody* body) { return body->frequencyAtFrame(body->endFrame - 1); }

// The index answers membership only for the very group it refers to, compared by pointer; for
// another group the list of members is searched linearly.
bool inGroup(const NoteGroupNode* group, uint32_t note, const NoteTimeIndex* index) {
    if (group == nullptr) {
        return false;
    }
    if (index != nullptr && index->group() == group) {
        return index->isMember(note);
    }
    return std::find(group->noteIndices, group->noteIndices + group->noteCount, note) !=
           group->noteIndices + group->noteCount;
}

// Whether a time lies within the join tolerance of another (never for a time
// that is not a number).
bool joins(float a, float b) { return std::fabs(a - b) <= kJoinTolerance; }

// The index answers a whole-track search of the track.
bool usesIndex(const NoteTimeIndex* index, int32_t track, bool searchAllNotes) {
    return index != nullptr && searchAllNotes && index->track() == track;
}

}  // namespace

// Candidates come from one of three sources, the index, the single given predecessor or the
// downward scan, and all pass through the same visit, so the acceptance rules are kept in one
// place. Track and note are not checked here.
int32_t findPrecedingNote(int32_t track, uint32_t note, bool searchAllNotes,
                          const NoteGroupNode* group, int32_t predecessor,
                          const NoteTimeIndex* index) {
    const NoteList& list = gTracks[track].noteLists[0];
    const NoteRecord& own = list.notes[note];
    if (!isPitchedBody(own.body)) {
        return -1;
    }
    const float s = own.effectiveStart;
    const float f = firstFundamental(own.body);
    const float limit = std::max(f / kJoinPitchDivisor, kJoinFloorHz);
    int32_t best = -1;
    float bestMismatch = 0.0f;
    bool bestInGroup = false;
    // Visits candidate i in the scan's order (downwards); false ends the scan.
    const auto visit = [&](int64_t i) {
        if (i == note) {
            return true;
        }
        const NoteRecord& candidate = list.notes[i];
        // In the backward scan one start this early ends the search, which relies on the notes
        // being ordered by start. A whole-track search only passes over the candidate.
        if (candidate.effectiveStart < s - kPredecessorReach) {
            return searchAllNotes;
        }
        if (!joins(candidate.effectiveEnd, s) || !isPitchedBody(candidate.body)) {
            return true;
        }
        const float mismatch = std::fabs(f - lastFundamental(candidate.body));
        // The negated form also rejects a mismatch that is not a number.
        if (!(mismatch < limit)) {
            return true;
        }
        // Once a member is taken, others no longer replace it.
        const bool member = inGroup(group, static_cast<uint32_t>(i), index);
        // The strict comparison leaves ties with the candidate visited first. Example: a
        // non-member off by 2 Hz is replaced by a member off by 1 Hz, which a non-member off by
        // 0.5 Hz then cannot displace.
        if (best < 0 || (mismatch < bestMismatch && (member || !bestInGroup))) {
            best = static_cast<int32_t>(i);
            bestMismatch = mismatch;
            bestInGroup = member;
        }
        return true;
    };
    if (predecessor < 0 && usesIndex(index, track, searchAllNotes)) {
        // Asks for twice the tolerance so that notes on the edge are not lost; visit applies the
        // exact test. The reversed loop keeps the tie order of the downward scan.
        const std::vector<uint32_t> near = index->endsNear(s, 2.0f * kJoinTolerance);
        for (auto it = near.rbegin(); it != near.rend(); ++it) {
            if (*it < list.count) {
                (void)visit(*it);
            }
        }
        return best;
    }
    int64_t from = searchAllNotes ? static_cast<int64_t>(list.count) - 1 : note - 1;
    int64_t to = 0;
    // A given predecessor is the only candidate but must still join in time and pitch. If it lies
    // past the end of the list, the loop below does not run and the result is -1.
    if (predecessor >= 0) {
        from = to = predecessor;
    }
    for (int64_t i = std::min<int64_t>(from, list.count - 1); i >= to; --i) {
        if (!visit(i)) {
            break;
        }
    }
    return best;
}

// Picks the closest fundamental among the joining notes first and tests the pitch limit once at
// the end; if the closest fails it, so would the others.
int32_t findFollowingNote(int32_t track, uint32_t note, bool searchAllNotes,
                          const NoteGroupNode* group, const NoteTimeIndex* index) {
    const NoteList& list = gTracks[track].noteLists[0];
    const NoteRecord& own = list.notes[note];
    if (!isPitchedBody(own.body)) {
        return -1;
    }
    const float e = own.effectiveEnd;
    const float f = lastFundamental(own.body);
    int32_t best = -1;
    float bestMismatch = 0.0f;
    // Visits candidate i in the scan's order (upwards); false ends the scan.
    const auto visit = [&](uint32_t i) {
        if (i == note) {
            return true;
        }
        const NoteRecord& candidate = list.notes[i];
        // Scanning upwards, a start beyond the tolerance ends the search, as later notes start no
        // earlier; the whole-track search carries on instead.
        if (candidate.effectiveStart > e + kJoinTolerance) {
            return searchAllNotes;
        }
        // Members of the group are refused outright here, whereas the predecessor search prefers
        // them.
        if (!joins(candidate.effectiveStart, e) || inGroup(group, i, index) ||
            !isPitchedBody(candidate.body)) {
            return true;
        }
        const float mismatch = std::fabs(f - firstFundamental(candidate.body));
        if (best < 0 || mismatch < bestMismatch) {
            best = static_cast<int32_t>(i);
            bestMismatch = mismatch;
        }
        return true;
    };
    if (usesIndex(index, track, searchAllNotes)) {
        for (uint32_t i : index->startsNear(e, 2.0f * kJoinTolerance)) {
            if (i < list.count) {
                (void)visit(i);
            }
        }
    } else {
        for (uint32_t i = searchAllNotes ? 0 : note + 1; i < list.count; ++i) {
            if (!visit(i)) {
                break;
            }
        }
    }
    if (best < 0 || bestMismatch > std::max(f / kJoinPitchDivisor, kJoinFloorHz)) {
        return -1;
    }
    return best;
}

void alignNotePhases(uint32_t note, bool recomputeInharmonicity, const NoteBody* reference,
                     bool followChain, int32_t track, bool searchAllNotes,
                     const NoteGroupNode* group, int32_t predecessor,
                     const NoteTimeIndex* index) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    NoteBody* body = gTracks[t].noteLists[0].notes[note].body;
    if (body == nullptr) {
        return;
    }
    const NoteBody* preceding = nullptr;
    // Single-value and empty bodies have no end or start fundamentals to join, so they are aligned
    // without a predecessor.
    if (!body->isSingleValue() && body->frameCount() > 0) {
        const int32_t found = findPrecedingNote(t, note, searchAllNotes, group, predecessor, index);
        preceding = found >= 0 ? gTracks[t].noteLists[0].notes[found].body : nullptr;
    }
    body->alignPhases(recomputeInharmonicity, reference, preceding, t, -1, -1);
    if (!followChain || !isPitchedBody(body)) {
        return;
    }
    // Each note of the chain is aligned once: a chain never loops back, but
    // a damaged list could; the count of notes bounds the walk.
    uint32_t current = note;
    for (uint32_t steps = 0; steps < gTracks[t].noteLists[0].count; ++steps) {
        const int32_t next = findFollowingNote(t, current, searchAllNotes, group, index);
        if (next < 0) {
            return;
        }
        // The archive call has to precede the alignment, which overwrites the phases in place. The
        // first note gets no such call here.
        callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(t), static_cast<uint32_t>(next));
        // followChain is false, so the recursion goes one level deep and this loop alone does the
        // walking. Passing current as the predecessor ties the note to the one just aligned
        // instead of searching again.
        alignNotePhases(static_cast<uint32_t>(next), false, nullptr, false, t, searchAllNotes,
                        group, static_cast<int32_t>(current), index);
        current = static_cast<uint32_t>(next);
    }
}
