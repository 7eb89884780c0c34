// How well found notes match the notes played, as the open note trackers are
// judged: a played note is found when a found note starts within 50 ms of it
// at a pitch within 50 cents (offsets are not judged); a drum hit (the drums
// struck at one moment) is found when a found unpitched note starts within
// 50 ms of it. Each found note
// answers one played note at most (a maximum matching). Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "instrument_renders.h"

namespace note_scores {

constexpr double kOnsetWindowSeconds = 0.05;
constexpr double kPitchWindowSemitones = 0.5;
// The bands of one drum hit are notes of their own: found hits less than
// 30 ms after the previous kept one are one hit.
constexpr double kSameHitSeconds = 0.03;
// Pitched notes more than 30 dB below the loudest found note are not heard.
constexpr float kAudibleShare = 0.031622777f;

struct FoundNote {
    double onsetSeconds;
    double pitch;   // MIDI pitch, fractional
    float level;    // mean summed amplitude
    bool drum;      // an unpitched note
};

struct Score {
    int32_t played = 0;
    int32_t found = 0;
    int32_t matched = 0;
    // 2 matched / (played + found), in percent; 100 when both are empty.
    double f1() const { return played + found > 0 ? 200.0 * matched / (played + found) : 100.0; }
};

// The largest number of pairs (i, j) with fits(i, j), each i and j used once
// (Kuhn's augmenting paths; the lists are short).
template <typename Fits>
int32_t maximumMatching(int32_t left, int32_t right, Fits fits) {
    std::vector<int32_t> partner(static_cast<size_t>(right), -1);
    std::vector<bool> seen;
    const auto augment = [&](auto&& self, int32_t i) -> bool {
        for (int32_t j = 0; j < right; ++j) {
            if (seen[static_cast<size_t>(j)] || !fits(i, j)) {
                continue;
            }
            seen[static_cast<size_t>(j)] = true;
            if (partner[static_cast<size_t>(j)] < 0 || self(self, partner[static_cast<size_t>(j)])) {
                partner[static_cast<size_t>(j)] = i;
                return true;
            }
        }
        return false;
    };
    int32_t matched = 0;
    for (int32_t i = 0; i < left; ++i) {
        seen.assign(static_cast<size_t>(right), false);
        matched += augment(augment, i) ? 1 : 0;
    }
    return matched;
}

// Played pitched notes against the audible found pitched notes.
inline Score noteScore(const std::vector<instrument_renders::PlayedNote>& played,
                       const std::vector<FoundNote>& found) {
    std::vector<instrument_renders::PlayedNote> reference;
    for (const auto& p : played) {
        if (!p.drum) {
            reference.push_back(p);
        }
    }
    float loudest = 0.0f;
    for (const FoundNote& f : found) {
        loudest = std::max(loudest, f.level);
    }
    std::vector<FoundNote> estimate;
    for (const FoundNote& f : found) {
        if (!f.drum && f.level >= loudest * kAudibleShare) {
            estimate.push_back(f);
        }
    }
    Score s;
    s.played = static_cast<int32_t>(reference.size());
    s.found = static_cast<int32_t>(estimate.size());
    s.matched = maximumMatching(s.played, s.found, [&](int32_t i, int32_t j) {
        const auto& r = reference[static_cast<size_t>(i)];
        const FoundNote& e = estimate[static_cast<size_t>(j)];
        return std::fabs(e.onsetSeconds - r.onsetSeconds) <= kOnsetWindowSeconds &&
               std::fabs(e.pitch - r.pitch) <= kPitchWindowSemitones;
    });
    return s;
}

// Onsets less than 30 ms after the previous kept one are one hit.
inline std::vector<double> mergedHits(std::vector<double> onsets) {
    std::sort(onsets.begin(), onsets.end());
    std::vector<double> hits;
    for (const double t : onsets) {
        if (hits.empty() || t - hits.back() > kSameHitSeconds) {
            hits.push_back(t);
        }
    }
    return hits;
}

// Played drum hits against the found unpitched notes taken as hits; drums
// struck together (kick, hat and crash at one moment) are one hit, as the
// bands of one found hit are.
inline Score hitScore(const std::vector<instrument_renders::PlayedNote>& played, const std::vector<FoundNote>& found) {
    std::vector<double> struck;
    for (const auto& p : played) {
        if (p.drum) {
            struck.push_back(p.onsetSeconds);
        }
    }
    std::vector<double> onsets;
    for (const FoundNote& f : found) {
        if (f.drum) {
            onsets.push_back(f.onsetSeconds);
        }
    }
    const std::vector<double> reference = mergedHits(struck);
    const std::vector<double> hits = mergedHits(onsets);
    Score s;
    s.played = static_cast<int32_t>(reference.size());
    s.found = static_cast<int32_t>(hits.size());
    s.matched = maximumMatching(s.played, s.found, [&](int32_t i, int32_t j) {
        return std::fabs(hits[static_cast<size_t>(j)] - reference[static_cast<size_t>(i)]) <= kOnsetWindowSeconds;
    });
    return s;
}

}  // namespace note_scores
