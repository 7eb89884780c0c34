// Phase integration of note bodies, stretch baking, frame halving and the
// sine table.
// Layer k's frame j lies at k x n + j in every array of a harmonic.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/phase_integration.h"
#include "document/track_store.h"

// Resamples the frames of note bodies by whole steps and rebuilds their phases from their
// frequencies. bakeNoteStretch multiplies the frames of strongly stretched bodies, shortens their
// period and passes them to rebuildBodyPhases, which sums frequency over frame time into wrapped
// phase pairs. halveNoteFrames drops every second frame instead and keeps the stored phases of the
// frames that stay. Both choose bodies by stretchFactorOf and invalidate the note renders once at
// the end, if a body changed. The sine table is separate: one static array that gSineTable and
// synthesisSineTable both lead to.
float* gSineTable = nullptr;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPhaseScale = 10000.0;
// Stretch factors this close to 1 count as none.
constexpr float kNoStretch = 0.0001f;
// A body is halved when its stretch factor is above this.
constexpr float kHalveThreshold = 0.501f;
// The baking factor rounds a little above half.
constexpr float kBakeRounding = 0.5001f;
// Body flags that keep a body from being baked.
constexpr uint16_t kUnbakedFlags = kBodyFlagExpanded | kBodyFlagInstrument;

double pairPhase(uint32_t pair, int32_t half) {
    // Half 0 is the low 16 bits and half 1 the high 16 bits, in steps of 1/10000 radian: a stored
    // 31416 reads as 3.1416.
    return static_cast<double>(half == 0 ? (pair & 0xFFFFu) : (pair >> 16)) / kPhaseScale;
}

// The circular distance of the estimate.
double phaseDistance(double a, double b) {
    return b > a + std::numbers::pi ? std::fabs(b - (a + kTwoPi)) : std::fabs(b - a);
}

// Start phases of layer k estimated from the stored pairs (left, right).
void estimateStartPhases(const NoteBody* body, int32_t h, int32_t k, float framePeriod,
                         double trackPeriod, double* left, double* right) {
    *left = 0.0;
    *right = 0.0;
    const int32_t n = body->frameCount();
    // Written as a negation so that a period that is not a number also ends here, with both start
    // phases left at 0.
    if (!(trackPeriod > 0.0)) {
        return;
    }
    const HarmonicArrays* arrays = body->harmonics[h];
    const int64_t row = static_cast<int64_t>(k) * n;
    const bool single = body->isSingleValue();
    const auto frequency = [&](int32_t j) {
        return arrays->frequencies[single ? k : row + j];
    };
    // At a track period of 0.01 s this skips 5 frames and the window below takes 15, so frames 5
    // to 19 are read. The limit n - 2 keeps frames to read in a short body; for a single frame it
    // is -1, which the loop raises to 0.
    const int32_t skip = std::min(std::max<int32_t>(1, static_cast<int32_t>(std::lround(
                                                           kPhaseEstimateSkip / trackPeriod))),
                                  n - 2);
    const int32_t window =
        std::max<int32_t>(1, static_cast<int32_t>(std::lround(kPhaseEstimateWindow / trackPeriod)));
    std::vector<double> phases[2];
    std::vector<double> weights;
    for (int32_t a = std::max(skip, 0); a < skip + window && a < n; ++a) {
        double carried[2] = {pairPhase(arrays->phasePairs[row + a], 0),
                             pairPhase(arrays->phasePairs[row + a], 1)};
        // Takes the phase of frame a back to frame 0 by subtracting the advance of each frame
        // before it. If the stored phases followed the frequencies exactly, all the frames would
        // give the same start phase.
        for (int32_t l = a - 1; l >= 0; --l) {
            for (double& p : carried) {
                p = wrapPhase(p - kTwoPi * frequency(l) * framePeriod);
            }
        }
        phases[0].push_back(carried[0]);
        phases[1].push_back(carried[1]);
        weights.push_back(arrays->amplitudes[row + a]);
    }
    double* out[2] = {left, right};
    for (int32_t c = 0; c < 2; ++c) {
        double best = 0.0;
        for (size_t i = 0; i < phases[c].size(); ++i) {
            // Takes the candidate with the smallest weighted distance to the others, so loud
            // frames count more and a stray one loses. A plain mean would fail at the wrap: 0.1
            // and 6.2 average to 3.15, on the far side of the circle.
            double total = 0.0;
            for (size_t m = 0; m < phases[c].size(); ++m) {
                if (m != i) {
                    total += (weights[i] + weights[m]) * phaseDistance(phases[c][i], phases[c][m]);
                }
            }
            // The first candidate seeds the minimum, and on equal totals the earlier frame stays.
            if (i == 0 || total < best) {
                best = total;
                *out[c] = phases[c][i];
            }
        }
    }
}

// The note's effective length over the length of its frames at the track's period: 200 frames of
// 0.01 s in a note of 3 s give 1.5. A body without frames or a track without a period counts as
// unstretched.
float stretchFactorOf(const NoteRecord& note, const NoteBody* body, double trackPeriod) {
    const int32_t n = body->frameCount();
    if (n <= 0 || !(trackPeriod > 0.0)) {
        return 1.0f;
    }
    return static_cast<float>((note.effectiveEnd - note.effectiveStart) / (n * trackPeriod));
}

// Frame u x d + j takes v(u) + (v(u + 1) - v(u)) j / d, from the last old
// frame down, in place (the row holds n x d values).
template <typename T, typename Round>
void spreadRow(T* row, int32_t n, int32_t d, Round round) {
    if (row == nullptr) {
        return;
    }
    // Going down is what makes the spread work in place. The values of frame u + 1 went to (u + 1)
    // x d and beyond, so for d of 2 or more the old values at u and u + 1 are still intact here.
    for (int32_t u = n - 1; u >= 0; --u) {
        // Both old values are read before the inner loop writes, because the output of frame 0
        // covers slot 1 too.
        const double v = row[u];
        const double next = u + 1 < n ? static_cast<double>(row[u + 1] ) : 0.0;
        for (int32_t j = d - 1; j >= 0; --j) {
            double value = v;
            // The value is held instead of interpolated before a zero, which would otherwise pull
            // the steps down towards it, and after the last frame. With d = 2 the row 100, 200
            // becomes 100, 150, 200, 200.
            if (u + 1 < n && j > 0 && next != 0.0) {
                value = v + (next - v) * j / d;
            }
            row[u * d + j] = round(value);
        }
    }
}

}  // namespace

namespace {

// The table lives in static storage for the whole run: a render thread still
// finishing a block, or playback after a reset, never reads freed memory.
float* sineTableStorage() {
    // A local static is initialised once even when several threads make the first call together,
    // so each of them gets a filled table.
    static float* const table = [] {
        static float values[kSineTableSize];
        // sin(2 pi (i + 0.5) / 32768): 32768 / (2 pi) = 5215.189175235227.
        for (int32_t i = 0; i < kSineTableSize; ++i) {
            values[i] = static_cast<float>(std::sin((i + 0.5) / 5215.189175235227));
        }
        return values;
    }();
    return table;
}

}  // namespace

// Does not set gSineTable; readers of that pointer still depend on buildSineTable.
const float* synthesisSineTable() { return sineTableStorage(); }

bool buildSineTable() {
    gSineTable = sineTableStorage();
    return true;
}

void freeSineTable() {
    // Nothing to give back: the storage is static. The table stays readable
    // so that synthesis after a reset still has it.
}

void rebuildBodyPhases(NoteBody* body, float framePeriod, int32_t track, bool estimateStart) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || body->isSingleValue() || body->frameCount() <= 0) {
        return;
    }
    const int32_t n = body->frameCount();
    // Used only to size the estimate's skip and window; the integration itself runs on
    // framePeriod.
    const double trackPeriod = t >= 0 ? gTracks[t].framePeriod : 0.0;
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->phasePairs == nullptr || arrays->frequencies == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            const int64_t row = static_cast<int64_t>(k) * n;
            // f keeps the last frequency that was not zero, so the phase runs on at that rate
            // through frames without one. Zero frames at the very start add nothing.
            double f = arrays->frequencies[row];
            double left = 0.0;
            double right = 0.0;
            // Has to run before the loop below, which overwrites the pairs that the estimate
            // reads.
            if (estimateStart) {
                estimateStartPhases(body, h, k, framePeriod, trackPeriod, &left, &right);
            }
            for (int32_t j = 0; j < n; ++j) {
                if (arrays->frequencies[row + j] != 0.0f) {
                    f = arrays->frequencies[row + j];
                }
                left = wrapPhase(left);
                right = wrapPhase(right);
                // Stored before the advance, so frame 0 holds the start phase itself. At 100 Hz
                // and 0.0025 s each frame adds a quarter turn: 0, 1.5708, 3.1416.
                arrays->phasePairs[row + j] = packPhasePair(left, right);
                // Left and right advance by the same amount, so their phase difference at the
                // start lasts through the layer.
                left += kTwoPi * f * framePeriod;
                right += kTwoPi * f * framePeriod;
            }
        }
    }
}

void rebuildNotePhases(NoteRecord& note, int32_t track, bool estimateStart) {
    const int32_t t = resolveTrack(track);
    if (note.body == nullptr) {
        return;
    }
    // The body's own period comes first because baking makes it shorter than the track's. If
    // neither is known the period is 0 and the phase stays at its start value.
    const float period = note.body->framePeriod > 0.0f
                             ? note.body->framePeriod
                             : (t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f);
    rebuildBodyPhases(note.body, period, t, estimateStart);
}

void rebuildTrackPhases(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        // Estimating the start keeps each layer near the phase it had, where false would restart
        // it at 0.
        rebuildNotePhases(list.notes[i], t, true);
    }
}

void bakeNoteStretch() {
    const int32_t t = resolveTrack(-1);
    const NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr) {
        return;
    }
    const double trackPeriod = gTracks[t].framePeriod;
    bool changed = false;
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t s = 0; s < selection->noteCount; ++s) {
        const uint32_t index = selection->noteIndices[s];
        if (index >= list.count) {
            continue;
        }
        NoteRecord& note = list.notes[index];
        NoteBody* body = note.body;
        if (body == nullptr || body->isSingleValue() || (body->flagsNow() & kUnbakedFlags) != 0 ||
            body->frameCount() <= 0) {
            continue;
        }
        // Measured with the track's period, not the body's own.
        const float g = stretchFactorOf(note, body, trackPeriod);
        if (std::fabs(g - 1.0f) < kNoStretch || g <= kStretchBakeThreshold) {
            continue;
        }
        // A factor of 2.4 gives 2 and 2.5 gives 3. Since g is above 1.5 here, d is at least 2,
        // which spreadRow needs to work in place.
        const auto d = static_cast<int32_t>(g + kBakeRounding);
        const int32_t n = body->frameCount();
        // The product is checked in 64 bits before n * d is formed in 32. When the resize fails,
        // the note is skipped before its times or frame range are touched.
        if (static_cast<int64_t>(n) * d > INT32_MAX / 2 ||
            !body->resize(n * d, 255, nullptr, 0.0f, -1)) {
            continue;
        }
        body->endFrame = body->firstFrame + n * d;
        // The base span grows with the frame count: from 1.0 to 2.0 with d = 3 becomes 1.0 to 4.0.
        note.baseEnd = note.baseStart + (note.baseEnd - note.baseStart) * static_cast<float>(d);
        const auto asFloat = [](double v) { return static_cast<float>(v); };
        spreadRow(body->pitchTrack, n, d, asFloat);
        spreadRow(body->formantTrack, n, d, asFloat);
        // resize laid the rows out for n x d frames: the old frames of layer
        // k start at k x n x d.
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                const int64_t row = static_cast<int64_t>(k) * n * d;
                spreadRow(arrays->frequencies + row, n, d, asFloat);
                // Amplitudes are rounded to the nearest whole value and held to the 16-bit range;
                // the signed pannings need lround, which rounds correctly below zero too.
                spreadRow(arrays->amplitudes + row, n, d, [](double v) {
                    return static_cast<uint16_t>(std::clamp(v + 0.5, 0.0, 65535.0));
                });
                if (arrays->pannings != nullptr) {
                    spreadRow(arrays->pannings + row, n, d, [](double v) {
                        return static_cast<int16_t>(std::lround(v));
                    });
                }
            }
        }
        // d times the frames at 1/d of the period last as long as before. This must precede the
        // rebuild, which integrates over the new period.
        body->framePeriod /= static_cast<float>(d);
        // The phase pairs were not spread above, so there is nothing to estimate a start from and
        // the layers begin at phase 0.
        rebuildBodyPhases(body, body->framePeriod, t, false);
        changed = true;
    }
    if (changed) {
        callInvalidateNoteRenders();
    }
}

void halveNoteFrames(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    const double trackPeriod = gTracks[t].framePeriod;
    NoteList& list = gTracks[t].noteLists[0];
    bool changed = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        NoteBody* body = note.body;
        if (body == nullptr || body->isSingleValue() || body->frameCount() <= 0) {
            continue;
        }
        const float g = stretchFactorOf(note, body, trackPeriod);
        // Bodies squeezed to about half their length or less are left alone: a factor of 0.5 is
        // skipped, 0.8 is halved.
        if (!(std::fabs(g - 1.0f) < kNoStretch || g > kHalveThreshold)) {
            continue;
        }
        const int32_t n = body->frameCount();
        // Rounds down: 5 frames become 2, taken from frames 0 and 2.
        const int32_t e = n / 2;
        const auto keepEven = [&](auto* row) {
            if (row != nullptr) {
                for (int32_t j = 0; j < e; ++j) {
                    // Safe in ascending order, because the read position 2j is never behind the
                    // write position j.
                    row[j] = row[2 * j];
                }
            }
        };
        keepEven(body->pitchTrack);
        keepEven(body->formantTrack);
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                // Rows are still n apart here; each one is packed at the head of its old place.
                const int64_t row = static_cast<int64_t>(k) * n;
                keepEven(arrays->amplitudes + row);
                keepEven(arrays->frequencies + row);
                // The kept frames retain their own phases, so no rebuild follows.
                if (arrays->phasePairs != nullptr) {
                    keepEven(arrays->phasePairs + row);
                }
                if (arrays->pannings != nullptr) {
                    keepEven(arrays->pannings + row);
                }
            }
        }
        // Must follow the loops above, which find layer k at k x n.
        body->restrideFrames(e);
        body->endFrame = body->firstFrame + e;
        note.baseEnd = note.baseStart + (note.baseEnd - note.baseStart) / 2.0f;
        changed = true;
    }
    if (changed) {
        callInvalidateNoteRenders();
    }
}
