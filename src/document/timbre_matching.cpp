// Timbre matching: the similarity of two window descriptions (harmonic
// levels scaled to each other at a reference harmonic, phases, pitch
// distance) and the search of a store by quality level with the pitch and
// layer rules that admit a candidate. Only reads the store; the callers own
// every array it writes, so the classification threads call it in parallel.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "document/layers.h"
#include "document/time_base.h"
#include "document/timbre.h"
#include "document/track_store.h"

namespace {

// Harmonics that take part: references among the first six, distances over
// the first sixteen; above eight the weight falls as 1 / (j - 6).
constexpr int32_t kReferenceHarmonics = 6;
constexpr int32_t kComparedHarmonics = 16;
constexpr int32_t kFullWeightHarmonics = 8;
constexpr int32_t kWeightOffset = 6;
// A candidate harmonic more than this far below its loudest is inaudible.
constexpr float kInaudibleBelowDb = 50.0f;
// Headroom of the level distance against the window's total level.
constexpr float kLevelHeadroom = 1.2f;
// With an excluded group (self test, training) candidates further apart are refused.
constexpr float kExcludedGroupPitchLimit = 2.5f;
// A level's search ends once the best score reaches its threshold.
constexpr float kLevelThresholds[kBestTimbreLevel + 1] = {1.0f, 1.0f, 0.6f, 0.7f, 0.8f, 0.9f};
constexpr float kMaxAmplitude = 32767.0f;

float wrapIntoPeriod(float e, float period) {
    if (e > period / 2) {
        e -= period;
    } else if (e < -period / 2) {
        e += period;
    }
    return e;
}

}  // namespace

TimbreStore newGlobalTimbreStore() {
    return {gTimbreGroups, &gTimbreGroupCount, kMaxTimbreGroups,
            gTimbreDescriptions, &gTimbreDescriptionCount, kMaxTimbreDescriptions};
}

void clearTimbreGroupMarks() {
    for (uint32_t i = 0; i < gTimbreGroupCount && i < kMaxTimbreGroups; ++i) {
        if (gTimbreGroups[i] != nullptr) {
            gTimbreGroups[i]->mark = 0;
        }
    }
}

float timbreLevelTotal(const TimbreDescription& description) {
    float total = 0.0f;
    const int32_t n = std::min<int32_t>(description.harmonicCount, kMaxHarmonics);
    for (int32_t h = 0; h < n; ++h) {
        total += description.level[h];
    }
    return total;
}

float amplitudeToDecibels(float amplitude) {
    buildLoudnessTables();
    if (!(amplitude > 0.0f)) {
        return gAmplitudeDb[0];
    }
    return gAmplitudeDb[static_cast<int32_t>(std::min(amplitude, kMaxAmplitude))];
}

float pitchDistanceWeight(float d) {
    constexpr float kUnison = 1.0f;
    constexpr float kNear = 3.0f;
    constexpr float kFar = 4.0f;
    if (d <= kUnison) {
        return 1.0f - d / 100.0f;
    }
    if (d <= kNear) {
        return 0.99f - (d - 1.0f) / 22.0f;
    }
    if (d <= kFar) {
        return 0.9f - (d - 3.0f) / 12.0f;
    }
    return 0.0f;
}

float qualityWeight(int32_t level) {
    switch (level) {
    case 1:
        return 0.6f;
    case 2:
        return 0.7f;
    case 3:
        return 0.8f;
    case 4:
        return 0.9f;
    default:
        return 1.0f;
    }
}

float timbreSimilarity(const TimbreDescription& a, const TimbreDescription& b, float totalLevel) {
    const int32_t na = std::min<int32_t>(a.harmonicCount, kMaxHarmonics);
    const int32_t nb = std::min<int32_t>(b.harmonicCount, kMaxHarmonics);
    float loudest = 0.0f;
    for (int32_t j = 0; j < nb; ++j) {
        loudest = std::max(loudest, b.level[j]);
    }
    const float floorDb = amplitudeToDecibels(std::clamp(loudest, 0.0f, kMaxAmplitude)) - kInaudibleBelowDb;

    // Level distance: the smallest over the reference harmonics.
    float distance = -1.0f;
    const int32_t span = std::min(std::max(na, nb), kComparedHarmonics);
    for (int32_t i = 0; i < std::min(na, kReferenceHarmonics); ++i) {
        if (a.level[i] == 0.0f || i >= nb || b.level[i] == 0.0f) {
            continue;
        }
        const float s = a.level[i] / b.level[i];
        float sum = 0.0f;
        for (int32_t j = 0; j < span; ++j) {
            const bool inA = j < na && a.level[j] != 0.0f;
            const bool inB = j < nb && b.level[j] != 0.0f;
            float d = 0.0f;
            if (inA && inB) {
                d = std::fabs(a.level[j] - s * b.level[j]);
            } else if (inB) {
                if (floorDb > amplitudeToDecibels(std::clamp(b.level[j], 0.0f, kMaxAmplitude))) {
                    continue;   // silent in the note, inaudible in the candidate
                }
                d = s * b.level[j];
            } else if (inA) {
                d = a.level[j];
            }
            const float w = j < kFullWeightHarmonics ? 1.0f : 1.0f / static_cast<float>(j - kWeightOffset);
            sum += w * d;
        }
        distance = distance < 0.0f ? sum : std::min(distance, sum);
    }
    // Nothing to compare (no common harmonic among the first six, or a silent
    // window) is no match: the formula would otherwise score above 1.
    if (distance < 0.0f || !(totalLevel > 0.0f)) {
        return 0.0f;
    }

    // Phase distance, each harmonic weighted by its larger level.
    float phaseSum = 0.0f;
    float phaseWeight = 0.0f;
    for (int32_t j = 0; j < std::min(na, nb); ++j) {
        if (a.level[j] == 0.0f || b.level[j] == 0.0f) {
            continue;
        }
        const float period = 2.0f * std::numbers::pi_v<float> / static_cast<float>(j + 1);
        const float e = wrapIntoPeriod(a.phase[j] - b.phase[j], period);
        const float w = std::max(a.level[j], b.level[j]);
        phaseSum += std::fabs(e) / period * w;
        phaseWeight += w;
    }
    const float p = phaseWeight != 0.0f ? phaseSum / phaseWeight : phaseSum;
    const float w = pitchDistanceWeight(std::fabs(static_cast<float>(a.pitch) - static_cast<float>(b.pitch)));
    const float headroom = kLevelHeadroom * totalLevel;
    return (headroom - distance * (p + 1.0f)) / headroom * w;
}

float matchTimbre(const TimbreDescription& note, int32_t* bestIndex, int32_t typeFilter,
                  float* typeScores, int32_t* typeGroups, uint8_t* typeLevels, bool preferLevels,
                  const TimbreStore* store, int32_t excludeGroup, bool relaxed, int32_t track) {
    const TimbreStore global = newGlobalTimbreStore();
    const TimbreStore& s = store != nullptr ? *store : global;
    uint8_t ownLevels[kMaxTimbreTypes];
    uint8_t* levels = typeLevels != nullptr ? typeLevels : ownLevels;
    std::fill(levels, levels + kMaxTimbreTypes, uint8_t{0});
    if (typeScores != nullptr) {
        std::fill(typeScores, typeScores + kMaxTimbreTypes, 0.0f);
    }
    int32_t best = -1;
    float bestScore = 0.0f;
    const float total = timbreLevelTotal(note);
    const uint32_t groupCount = std::min(*s.groupCount, s.groupCapacity);
    const uint32_t count = std::min(*s.descriptionCount, s.descriptionCapacity);

    for (int32_t g = kBestTimbreLevel; g >= 1; --g) {
        for (uint32_t i = 0; i < count; ++i) {
            const TimbreDescription* stored = s.descriptions[i];
            if (stored == nullptr || stored->groupIndex >= groupCount) {
                continue;
            }
            const TimbreGroup* group = s.groups[stored->groupIndex];
            if (group == nullptr || group->qualityLevel != g ||
                static_cast<int32_t>(stored->groupIndex) == excludeGroup ||
                (!relaxed && (group->mark & kTimbreGroupMark) != 0)) {
                continue;
            }
            const int32_t t = group->layerType;
            // A group of a type without a built-in type has no limits to
            // admit it by: it is passed over.
            const InstrumentTimbreType* type = t >= 0 && t < kMaxTimbreTypes ? gInstrumentTimbreTypes[t] : nullptr;
            if (type == nullptr || (typeFilter >= 0 && typeFilter != t) ||
                (!relaxed && layerSlotById(static_cast<uint16_t>(t), track) == nullptr) ||
                (preferLevels && g < levels[t])) {
                continue;
            }
            const float distance = std::fabs(static_cast<float>(note.pitch) - static_cast<float>(group->pitch));
            if (note.pitch < type->lowestNote || note.pitch > type->matchCeiling ||
                (excludeGroup >= 0 && distance > kExcludedGroupPitchLimit) ||
                pitchDistanceWeight(distance) == 0.0f) {
                continue;
            }
            TimbreDescription candidate = *stored;
            candidate.pitch = group->pitch;
            candidate.layerType = t;
            candidate.qualityLevel = static_cast<uint8_t>(g);
            float score = timbreSimilarity(note, candidate, total);
            if (note.pitch > type->highestNote) {
                score *= 0.5f;
            }
            bool wins = false;
            if (preferLevels) {
                wins = g > levels[t] || (g == levels[t] && score > bestScore);
            } else {
                score *= qualityWeight(g);
                wins = score > bestScore;
            }
            if (wins) {
                levels[t] = static_cast<uint8_t>(g);
                best = static_cast<int32_t>(i);
                bestScore = score;
            }
            if (typeScores != nullptr && score > typeScores[t]) {
                typeScores[t] = score;
                if (typeGroups != nullptr) {
                    typeGroups[t] = static_cast<int32_t>(stored->groupIndex);
                }
            }
        }
        if (bestScore >= kLevelThresholds[g]) {
            break;
        }
    }
    if (bestIndex != nullptr) {
        *bestIndex = best;
    }
    return bestScore;
}
