/*
 * Reshapes the levels of a note's harmonics over time, one operation per function. Three of them
 * fetch an array from perceptualLevels, edit it and pass it to applyHarmonicLevels; in that array
 * harmonic m owns the row starting at m * frames. shortenDecays instead edits the stored 16-bit
 * amplitudes in place, layer by layer, and reports what it removed through the companion calls.
 * Negative frame counts are treated as zero, so an empty note passes through the loops untouched.
 */
#include "legacy/note_level_shaping.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "legacy/companions.h"
#include "legacy/level_operations.h"

namespace {

constexpr int32_t kProfileCount = 48;
constexpr double kShortBumpSeconds = 0.035;
constexpr double kFadeSeconds = 0.025;
constexpr float kBumpFloor = 1638.35f;              // -26 dB of full scale
constexpr double kTenDecibelsDown = 0.31622776;

// The track's period wins over the note's own, and 10 ms is the last resort. The result is always
// positive, which framesOf needs for its division.
double trackFramePeriod(int32_t track, const NoteBody& body) {
    const int32_t t = resolveTrack(track);
    if (t >= 0 && gTracks[t].framePeriod > 0.0) {
        return gTracks[t].framePeriod;
    }
    return body.framePeriod > 0.0f ? body.framePeriod : 0.01;
}

// Rounds to the nearest frame but never below one: at 8 ms per frame, 35 ms is 4.375 and gives 4
// frames.
int32_t framesOf(double seconds, double framePeriod) {
    return std::max(1, static_cast<int32_t>(seconds / framePeriod + 0.5));
}

}  // namespace

bool fitNoteToProfile(NoteBody& body, RemovalContext& context) {
    std::vector<float> levels = perceptualLevels(body);
    const int32_t frames = std::max(body.frameCount(), 0);
    // The buffers hold 48 entries, so harmonics beyond that are not fitted and go back with the
    // levels they came with.
    const int32_t multiples = std::min<int32_t>(body.harmonicCount, kProfileCount);
    float in[kProfileCount];
    float out[kProfileCount];
    for (int32_t f = 0; f < frames; ++f) {
        // Cleared for every frame, so entries past the note's last harmonic are zero for the fit,
        // which is given all 48.
        std::fill(in, in + kProfileCount, 0.0f);
        for (int32_t m = 0; m < multiples; ++m) {
            in[m] = levels[static_cast<size_t>(m) * frames + f];
        }
        fitHarmonicProfile(in, out, body.frequencyAtFrame(body.firstFrame + f), kProfileCount);
        for (int32_t m = 0; m < multiples; ++m) {
            levels[static_cast<size_t>(m) * frames + f] = out[m];
        }
    }
    applyHarmonicLevels(body, context, std::move(levels));
    return true;
}

bool flattenShortBumps(NoteBody& body, RemovalContext& context) {
    std::vector<float> levels = perceptualLevels(body);
    const int32_t frames = std::max(body.frameCount(), 0);
    const int32_t multiples = body.harmonicCount;
    // Each inner harmonic takes the loudest of itself and its two neighbours, so a short bump
    // beside a longer sound is not judged short. Maxima are read from levels and written to
    // spread, which keeps them from creeping across further rows; the first and last rows keep
    // their own values.
    std::vector<float> spread = levels;
    for (int32_t m = 1; m + 1 < multiples; ++m) {
        for (int32_t k = 0; k < frames; ++k) {
            const size_t at = static_cast<size_t>(m) * frames + k;
            spread[at] = std::max({levels[at], levels[at - frames], levels[at + frames]});
        }
    }
    const int32_t minRun = framesOf(kShortBumpSeconds, trackFramePeriod(context.track, body));
    for (int32_t m = 0; m < multiples; ++m) {
        const float* E = spread.data() + static_cast<size_t>(m) * frames;
        float* level = levels.data() + static_cast<size_t>(m) * frames;
        // The row is cut into lobes running from valley to valley: s is the lobe's first frame, p
        // its peak and valley the latest frame of its fall. A lobe is judged when the curve rises
        // again or the note ends.
        int32_t s = 0;
        int32_t p = 0;
        int32_t valley = -1;   // none: the rising phase
        for (int32_t j = 1; j < frames; ++j) {
            const bool last = j == frames - 1;
            if (valley < 0 && !last) {
                if (E[j] < E[j - 1]) {
                    valley = j;
                } else {
                    p = j;
                }
                continue;
            }
            int32_t e = 0;
            if (E[j] > E[j - 1]) {
                if (valley < 0) {
                    p = j;
                    e = j;
                } else {
                    e = valley;
                }
            } else if (last) {
                e = j;
            } else {
                valley = j;
                continue;
            }
            // The lobe's width is the number of frames above half its peak, or above the fixed
            // floor if that is higher. A lobe wholly below the floor counts zero frames and is
            // therefore flattened.
            const float threshold = std::max(E[p] / 2.0f, kBumpFloor);
            int32_t above = 0;
            for (int32_t k = s; k <= e; ++k) {
                above += E[k] > threshold ? 1 : 0;
            }
            int32_t next = e;
            if (above <= minRun) {
                // At a note edge the line is anchored at zero one frame outside the note. With s =
                // 0, e = 3 and E[3] = 400 it runs 100, 200, 300, 400. A short lobe spanning the
                // whole note has zero at both ends and is silenced.
                const int32_t s2 = s == 0 ? -1 : s;
                const int32_t e2 = e == frames - 1 ? frames : e;
                const double a = s == 0 ? 0.0 : E[s];
                const double b = e == frames - 1 ? 0.0 : E[e];
                for (int32_t k = std::max(s2, 0); k <= std::min(e2, frames - 1); ++k) {
                    const double line = a + static_cast<double>(k - s2) * (b - a) / (e2 - s2);
                    // The minimum means levels are only ever lowered, although the line's ends
                    // come from the widened curve.
                    level[k] = static_cast<float>(std::min<double>(level[k], line));
                }
                next = e2;
            }
            // The next lobe starts at the valley that closed this one, and frame j, already
            // rising, is its first peak candidate.
            valley = -1;
            s = next;
            p = j;
        }
    }
    applyHarmonicLevels(body, context, std::move(levels));
    return true;
}

bool removeEcho(int32_t delayFrames, float gain, NoteBody& body, RemovalContext& context) {
    // A delay of zero would subtract a frame from itself, and a negative one would read ahead of
    // k.
    if (delayFrames <= 0 || gain == 0.0f) {
        return true;
    }
    std::vector<float> levels = perceptualLevels(body);
    const int32_t frames = std::max(body.frameCount(), 0);
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        float* level = levels.data() + static_cast<size_t>(m) * frames;
        for (int32_t k = delayFrames; k < frames; ++k) {
            // Running forwards in place, this subtracts the echo of the already cleaned level.
            // With delay 1 and gain 0.5, 100, 50, 25 becomes 100, 0, 25: the last frame loses
            // nothing because its predecessor is now zero.
            level[k] = std::max(0.0f, level[k] - gain * level[k - delayFrames]);
        }
    }
    applyHarmonicLevels(body, context, std::move(levels));
    return true;
}

bool shortenDecays(NoteBody& body, RemovalContext& context) {
    const int32_t frames = std::max(body.frameCount(), 0);
    const double framePeriod = trackFramePeriod(context.track, body);
    const int32_t minFall = framesOf(kShortBumpSeconds, framePeriod);
    const int32_t fade = framesOf(kFadeSeconds, framePeriod);
    std::vector<int32_t> S(static_cast<size_t>(frames));
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        HarmonicArrays* arrays = body.harmonics[m];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < frames; ++k) {
            int32_t sum = 0;
            for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                sum += arrays->amplitudes[static_cast<size_t>(l) * frames + k];
            }
            // S is the harmonic's level summed over its layers. It is not updated when amplitudes
            // are cut, so later runs are still found on the original curve.
            S[k] = std::min(sum, 65535);
        }
        // Lowers frames start to end - 1 under a ceiling that drops linearly to the run's last
        // level within fade frames and then stays there. From 1000 to 200 with fade 4 it is 1000,
        // 800, 600, 400, then 200.
        const auto shorten = [&](int32_t start, int32_t end, int32_t startLevel) {
            const double endLevel = S[end - 1];
            for (int32_t j = start; j < end; ++j) {
                const double ceiling = j - start < fade
                                           ? startLevel - (startLevel - endLevel) * (j - start) / fade
                                           : endLevel;
                const double r = std::min<double>(ceiling, S[j]) - S[j];
                // Cuts of one unit or less are skipped. Past this test S[j] is above 1, so the
                // division below is defined.
                if (r >= -1.0) {
                    continue;
                }
                for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                    uint16_t& amplitude = arrays->amplitudes[static_cast<size_t>(l) * frames + j];
                    const double a = amplitude;
                    // Layers share the cut in proportion: with S[j] = 1000 and r = -200, layers of
                    // 600 and 400 lose 120 and 80.
                    const double change = a * r / S[j];
                    amplitude = static_cast<uint16_t>(std::clamp(std::trunc(a + change + 0.5), 0.0, 65535.0));
                    if (context.keepRemoved && change <= -0.5) {
                        addToCompanion(body, j, m, l, change, context);
                    }
                }
            }
        };
        int32_t direction = 0;
        int32_t start = 0;
        int32_t startLevel = 0;
        int32_t floor = 0;
        for (int32_t k = 0; k < frames; ++k) {
            int32_t d = 0;
            if (k > 0) {
                // Equal levels end a fall only at or above floor; below it they count as falling
                // still, so a quiet plateau stays part of the decay.
                d = S[k - 1] < S[k] ? 1 : (S[k - 1] == S[k] && floor <= S[k]) ? 0 : -1;
            }
            int32_t end = k;
            if (direction != 0) {
                if (d == direction) {
                    if (k < frames - 1) {
                        continue;
                    }
                    // end is exclusive, so a run that lasts to the final frame has to be closed
                    // one past it.
                    end = frames;
                }
                if (direction == -1 && end - start >= minFall) {
                    shorten(start, end, startLevel);
                    // Later plateaus are measured against this: a fall from 1000 sets floor to
                    // 316.
                    floor = static_cast<int32_t>(kTenDecibelsDown * std::max(S[end - 1], startLevel));
                }
            }
            if (d != 0 && end < frames) {
                // A run includes the frame before its first change, so its start level is the one
                // it leaves from.
                start = k - 1;
                startLevel = S[k - 1];
            }
            direction = d;
        }
    }
    return true;
}
