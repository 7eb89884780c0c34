/*
 * Turns the summed sub-partial amplitudes of a note body into compressed levels and back, scores
 * how well an echo explains those levels, and steepens decays in the stored amplitudes. The echo
 * measurement works on copies of the levels and adds its scores to the caller's table, so the body
 * stays as it was. The decay limit instead rewrites amplitudes in place, in the first note list of
 * the resolved track in gTracks.
 */
#include "legacy/level_operations.h"

#include <algorithm>
#include <cmath>

#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"

namespace {

constexpr double kFullScale = 32767.0;
// The two exponents are reciprocals, so amplitudeOfLevel undoes the curve of perceptualLevels. Ten
// times the amplitude sum gives about four times the level.
constexpr double kLevelExponent = 0.6020599913;
constexpr double kAmplitudeExponent = 1.6609640475208238;
constexpr double kTenDecibelsDown = 0.31622776;   // amplitude factor of -10 dB

// Sum of the sub-partial amplitudes of multiple m at frame f.
int64_t multipleSum(const NoteBody& body, int32_t m, int32_t f) {
    const HarmonicArrays* arrays = body.harmonics[m];
    if (arrays == nullptr || arrays->amplitudes == nullptr) {
        return 0;
    }
    const int32_t n = body.frameCount();
    int64_t sum = 0;
    for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
        // Layers lie one after another, n frames each: with 100 frames, layer 2 at frame 5 is
        // element 205.
        sum += arrays->amplitudes[l * n + f];
    }
    return sum;
}

// Falls are detected on the values as read, but each lowered value is derived from the one just
// written. 1000, 900, 800, 850 becomes 1000, 316, 100, 850: the rise at the end starts again from
// its own amplitude.
void limitBodyDecay(NoteBody& body) {
    const int32_t n = body.frameCount();
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        HarmonicArrays* arrays = body.harmonics[m];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
            uint16_t* amplitudes = arrays->amplitudes + static_cast<size_t>(l) * n;
            double previous = 0.0;
            double written = 0.0;
            for (int32_t f = 0; f < n; ++f) {
                const double a = amplitudes[f];
                if (previous > a) {
                    // The minimum keeps a drop that is already steeper. Adding 0.5 before
                    // truncating rounds to nearest, and the result cannot exceed a, so it fits 16
                    // bits.
                    const double lowered = std::trunc(std::min(kTenDecibelsDown * written, a) + 0.5);
                    amplitudes[f] = static_cast<uint16_t>(lowered);
                    written = lowered;
                } else {
                    written = a;
                }
                // Must be the value read, not the lowered one; otherwise 800 after a written 316
                // would count as a rise.
                previous = a;
            }
        }
    }
}

}  // namespace

std::vector<float> perceptualLevels(const NoteBody& body) {
    // A negative count would turn into a huge size once converted to size_t.
    const int32_t frames = std::max(body.frameCount(), 0);
    std::vector<float> levels(static_cast<size_t>(body.harmonicCount) * frames, 0.0f);
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        for (int32_t f = 0; f < frames; ++f) {
            const int64_t sum = multipleSum(body, m, f);
            if (sum != 0) {
                levels[static_cast<size_t>(m) * frames + f] =
                    static_cast<float>(std::pow(sum / kFullScale, kLevelExponent) * kFullScale);
            }
        }
    }
    return levels;
}

double amplitudeOfLevel(double level) {
    // A negative base with a fractional exponent would give NaN, so levels at or below 0 yield 0.
    return level > 0.0 ? std::pow(level / kFullScale, kAmplitudeExponent) * kFullScale : 0.0;
}

float maxHarmonicFrequency(const NoteBody& body, int32_t multiple) {
    if (multiple < 0 || multiple >= body.harmonicCount) {
        return 0.0f;
    }
    const HarmonicArrays* arrays = body.harmonics[multiple];
    if (arrays == nullptr || arrays->frequencies == nullptr) {
        return 0.0f;
    }
    // Frequencies are stored valueCount() to a layer, whereas amplitudes are indexed by
    // frameCount().
    const int32_t values = body.valueCount();
    float highest = 0.0f;
    for (int32_t l = 0; l < body.layerCounts[multiple]; ++l) {
        for (int32_t i = 0; i < values; ++i) {
            highest = std::max(highest, arrays->frequencies[l * values + i]);
        }
    }
    return highest;
}

// Scores are added to what the table holds, so several bodies can be summed by calling this once
// for each on a table that starts at zero.
bool measureEchoFit(float* table, size_t pairCount, int32_t delayCount, int32_t gainSteps,
                    const NoteBody& body) {
    const int32_t frames = std::max(body.frameCount(), 0);
    const int32_t multiples = body.harmonicCount;
    if (gainSteps < 1 || frames == 0) {
        return true;
    }
    const std::vector<float> original = perceptualLevels(body);
    std::vector<float> working = original;
    std::vector<float> kept(original.size(), 0.0f);
    const int32_t delays = std::min(delayCount, frames);
    for (int32_t i = 0; i < delays; ++i) {
        for (int32_t j = 0; j < gainSteps; ++j) {
            const size_t pair = static_cast<size_t>(i) * gainSteps + j;
            if (pair >= pairCount) {
                continue;
            }
            // Without a delay nothing is removed and the gain has no effect, so the running totals
            // of step 0 are copied, not added.
            if (i == 0 && j > 0) {
                table[2 * pair] = table[0];
                table[2 * pair + 1] = table[1];
                continue;
            }
            const float gain = static_cast<float>(j) / static_cast<float>(gainSteps);
            if (i > 0) {
                working = original;
                std::fill(kept.begin(), kept.end(), 0.0f);
                for (int32_t m = 0; m < multiples; ++m) {
                    float* L = working.data() + static_cast<size_t>(m) * frames;
                    for (int32_t k = i; k < frames; ++k) {
                        // Runs forward in place, so the echo is taken from levels already cleaned.
                        // With delay 1 and gain 0.5, 100, 80, 60 becomes 100, 30, 45.
                        L[k] = L[k] - std::max(L[k - i], 0.0f) * gain;
                    }
                }
            }
            double residual = 0.0;
            double counted = 0.0;
            for (int32_t m = 0; m < multiples; ++m) {
                const float* O = original.data() + static_cast<size_t>(m) * frames;
                const float* L = working.data() + static_cast<size_t>(m) * frames;
                float* A = kept.data() + static_cast<size_t>(m) * frames;
                float run = 0.0f;
                for (int32_t k = 0; k < frames; ++k) {
                    const float v = k == 0 ? 0.0f : std::min(std::max(L[k - 1], run), O[k]);
                    run = v;
                    if (k >= i) {
                        // Limits the run by what remains of O[k] after subtracting the part
                        // removed i frames earlier. For i above 0, A[k - i] was already written in
                        // this pass.
                        run = std::min(v, O[k] - (O[k - i] - std::max(L[k - i], A[k - i])));
                    }
                    A[k] = run;
                    // Equals run plus the distance of L[k] from it when L[k] is below: with run
                    // 50, a level of 70 adds 70 but 20 adds 80, so removing too much is penalised.
                    residual += L[k] >= run ? L[k] : 2.0f * run - L[k];
                    counted += 1.0;
                }
            }
            table[2 * pair] += static_cast<float>(residual);
            table[2 * pair + 1] += static_cast<float>(counted);
        }
    }
    return true;
}

bool limitHarmonicDecay(const NoteGroupNode* group) {
    const int32_t requested = group != nullptr && group->trackIndex >= 0 ? group->trackIndex : -1;
    const int32_t t = resolveTrack(requested);
    if (t < 0) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const auto limitNote = [&](uint32_t index) {
        if (index >= list.count) {
            return;
        }
        NoteRecord& note = list.notes[index];
        if (note.body == nullptr || (note.body->flags & kBodyFlagSingleValue) != 0 ||
            !note.isNoteActive(t, true, false)) {
            return;
        }
        limitBodyDecay(*note.body);
    };
    if (group != nullptr && group->noteCount > 0) {
        for (uint32_t k = 0; k < group->noteCount; ++k) {
            // An index listed twice does no harm, since limiting amplitudes that are already
            // limited leaves them unchanged.
            limitNote(group->noteIndices[k]);
        }
    } else {
        for (uint32_t index = 0; index < list.count; ++index) {
            limitNote(index);
        }
    }
    return true;
}
