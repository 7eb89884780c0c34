// The clean-up of newly analysed notes: splits at pitch changes and at
// amplitude onsets (or at supplied start times), trims of silent tails,
// harmonics and layers, and the formant start; the split of one note at a
// time; the join of two bodies; the masking measures and the marks taken
// when a run starts. Owns gNoteStartTimes, the analysis set-up bytes and
// the marks of a run's start.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_cleanup.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"

float* gNoteStartTimes = nullptr;
int32_t gNoteStartTimeCount = 0;
uint8_t gSplitPassOverride = 0;
uint8_t gAnalysisModeFlag1 = 0;
uint8_t gAnalysisModeFlag2 = 0;

namespace {

// Marks of a run's start (main thread or the run's threads, one at a time).
int32_t gStartNoteCount = 0;
int32_t gStartFrameCount = 0;

// Frames a pitch must hold steady, and how steady: 1/277.07446 of the
// frequency is about a sixteenth of a semitone.
constexpr double kStableSeconds = 0.035;
constexpr double kSteadyFraction = 1.0 / 277.07446;
// The second pitch window and the look-ahead of a pitch change (seconds).
constexpr double kLongPitchWindowSeconds = 0.25;
constexpr double kLowLookaheadSeconds = 0.2;
constexpr double kHighLookaheadSeconds = 0.15;
// Pitch steps that split: 0.95 semitone at 65 Hz and below, 0.8 from 115 Hz.
constexpr float kLowFundamentalHz = 65.0f;
constexpr float kFundamentalSpanHz = 50.0f;
constexpr float kLowStep = 0.95f;
constexpr float kHighStep = 0.8f;
// Onset windows (seconds); pass 0 uses all five, pass 1 the first three.
constexpr double kOnsetWindows[] = {0.6, 0.3, 0.15, 0.075, 0.05};
constexpr int32_t kPassWindows[2] = {5, 3};
constexpr int32_t kPassFirstHarmonic[2] = {0, 3};
// Amplitude margins of the onset tests: +64, +2 dB, +1 dB, -10 dB.
constexpr float kOnsetMargin = 64.0f;
constexpr float kOnsetRise = 1.2589254f;
constexpr float kStillRising = 1.1220185f;
constexpr float kFundamentalShare = 0.31622777f;
constexpr float kPassOneFloorDb = 50.0f;
constexpr float kSilenceDb = -193.0f;
constexpr float kFullScale = 32767.0f;
// A start time must lie this far inside a note to split it (seconds).
constexpr float kStartTimeMargin = 0.035f;
constexpr float kStartTimeSlack = 0.001f;
// Masking: neighbours looked back this far; notes widened to this length.
constexpr float kMaskingLookBackSeconds = 30.0f;
constexpr double kMaskingShortestSeconds = 0.2;
constexpr float kMaskingSpanDb = 30.0f;
constexpr float kMaskingRemoveLevel = 0.1f;
constexpr int32_t kMaskingHarmonics = 16;
// Seconds of new frames between two incremental redraws of a run.
constexpr double kAdvanceSeconds = 2.0;

double periodOf(int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? gTracks[t].framePeriod : 0.0;
}

int32_t roundedFrames(double seconds, double period) {
    return period > 0.0 ? std::max(1, static_cast<int32_t>(std::lround(seconds / period))) : 1;
}

bool newlyAnalysed(const NoteBody* body) {
    return body != nullptr && (body->flagsNow() & kBodyFlagNew) != 0 && (body->flagsNow() & kBodyFlagInstrument) == 0;
}

float dbOf(float amplitude) {
    return amplitude > 0.0f ? static_cast<float>(20.0 * std::log10(amplitude / kFullScale)) : kSilenceDb;
}

void invalidateAllRenders() {
    if (gZelViewHooks.invalidateNoteRenders != nullptr) {
        gZelViewHooks.invalidateNoteRenders(-1);
    }
}


// Per-frame totals and fundamentals of a body, for the split scans.
struct BodyCurves {
    std::vector<float> total;
    std::vector<float> fundamental;
    std::vector<float> pitch;

    explicit BodyCurves(const NoteBody& body) {
        const int32_t n = body.frameCount();
        total.resize(static_cast<size_t>(n));
        fundamental.resize(static_cast<size_t>(n));
        pitch.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            total[static_cast<size_t>(i)] = body.amplitudeAtFrame(body.firstFrame + i, -1, 0, 0, nullptr);
            fundamental[static_cast<size_t>(i)] = body.frequencyAtFrame(body.firstFrame + i);
            pitch[static_cast<size_t>(i)] = pitchOfFrequency(fundamental[static_cast<size_t>(i)]);
        }
    }
};

// The weighted mean pitch of frames [from, from + w) when it held steady
// long enough; false otherwise.
bool steadyPitch(const BodyCurves& curves, int32_t from, int32_t w, int32_t minStable, float* pitch) {
    double sumE = 0.0;
    double sumED = 0.0;
    int32_t run = 0;
    int32_t longest = 0;
    for (int32_t i = from; i < from + w; ++i) {
        const double e = curves.total[static_cast<size_t>(i)];
        const double d = curves.fundamental[static_cast<size_t>(i)];
        sumE += e;
        sumED += e * d;
        if (i > from) {
            const double previous = curves.fundamental[static_cast<size_t>(i - 1)];
            run = std::fabs(d - previous) < previous * kSteadyFraction ? run + 1 : 1;
        } else {
            run = 1;
        }
        longest = std::max(longest, run);
    }
    if (sumE == 0.0 || longest < minStable) {
        return false;
    }
    *pitch = pitchOfFrequency(static_cast<float>(sumED / sumE));
    return true;
}

// The pitch-change split of note i; true when the note was split.
bool splitAtPitchChange(uint32_t i, int32_t track, double period) {
    NoteRecord& note = gTracks[track].noteLists[0].notes[i];
    const NoteBody& body = *note.body;
    const BodyCurves curves(body);
    const int32_t n = body.frameCount();
    const int32_t minStable = roundedFrames(kStableSeconds, period);
    const int32_t longWindow = roundedFrames(kLongPitchWindowSeconds, period);
    for (int32_t e = 0; e < n; ++e) {
        const int32_t w1 = cleanupWindowFrames(curves.fundamental[static_cast<size_t>(e)], track);
        const int32_t w2 = std::min(longWindow, static_cast<int32_t>(std::lround((n - e) / 3.0)));
        int32_t windows[2] = {w1, w2};
        const int32_t windowCount = w2 > w1 ? 2 : 1;
        for (int32_t wi = 0; wi < windowCount; ++wi) {
            const int32_t w = windows[wi];
            if (w <= 0 || n - e < 2 * w) {
                continue;
            }
            float pitch1 = 0.0f;
            if (!steadyPitch(curves, e, w, minStable, &pitch1)) {
                continue;
            }
            const float o = std::clamp((curves.fundamental[static_cast<size_t>(e)] - kLowFundamentalHz) / kFundamentalSpanHz,
                                       0.0f, 1.0f);
            const int32_t lookahead = roundedFrames(kHighLookaheadSeconds * o + kLowLookaheadSeconds * (1.0 - o), period);
            const float threshold = kLowStep * (1.0f - o) + kHighStep * o;
            const int32_t span = std::min({lookahead, n - 2 * w - e,
                                           static_cast<int32_t>(std::lround(std::min(n - e, w + e) / 3.0))});
            // The after-window of a candidate ahead of the change holds the
            // new note's first frames, which, weighted by their level, carry
            // its mean pitch past the threshold while the old note still
            // sounds: a level wobble there cut the old note short and the
            // change was split again later. A split lies at the change: from
            // the first frame whose own pitch has moved by the threshold, or
            // a steady span (35 ms) before it, where an attack rises ahead
            // of its pitch.
            int32_t changed = n;
            for (int32_t c = e + w; c < std::min(n, e + w + span + minStable) && changed == n; ++c) {
                if (std::fabs(curves.pitch[static_cast<size_t>(c)] - pitch1) > threshold) {
                    changed = c;
                }
            }
            int32_t best = -1;
            float bestRise = 0.0f;
            float bestDifference = 0.0f;
            for (int32_t k = e + w; k < e + w + span; ++k) {
                if (k + w > n) {
                    break;
                }
                float pitch2 = 0.0f;
                if (!steadyPitch(curves, k, w, minStable, &pitch2)) {
                    continue;
                }
                const float difference = std::fabs(pitch1 - pitch2);
                if (!(difference > threshold)) {
                    continue;
                }
                if (k < changed - minStable) {
                    continue;
                }
                const float rise = curves.total[static_cast<size_t>(k)] - curves.total[static_cast<size_t>(k - 1)];
                if (rise > 0.0f && (best < 0 || rise > bestRise)) {
                    best = k;
                    bestRise = rise;
                    bestDifference = difference;
                }
            }
            if (best >= 0 && bestDifference > threshold) {
                const float time = static_cast<float>(best * period) + note.start;
                if (time >= 0.0f && splitNote(2, time, static_cast<int32_t>(i), false, track, false, true, 0)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// True when a newly analysed note other than note i begins within
// kAttackFrames frames of time: a frame's window spans two hops, so an
// attack shows from the frame before it to the frames just after.
bool otherNoteBeginsNear(int32_t track, uint32_t i, float time, double period) {
    constexpr double kAttackFrames = 2.0;
    const float reach = static_cast<float>(kAttackFrames * period);
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t k = 0; k < list.count; ++k) {
        const NoteRecord& other = list.notes[k];
        if (k != i && newlyAnalysed(other.body) && std::fabs(other.start - time) <= reach) {
            return true;
        }
    }
    return false;
}

// Summed first-layer amplitude of the pass's harmonics at a frame.
float firstLayerSum(const NoteBody& body, int32_t frame, int32_t firstHarmonic) {
    return body.amplitudeAtFrame(frame, 0, firstHarmonic, 0, nullptr);
}

// The onset split of note i for one window length; true when it split.
bool splitAtOnset(uint32_t i, int32_t track, int32_t pass, int32_t w, double period) {
    NoteRecord& note = gTracks[track].noteLists[0].notes[i];
    const NoteBody& body = *note.body;
    const int32_t n = body.frameCount();
    const int32_t first = body.firstFrame;
    const int32_t end = body.endFrame;
    if (n < 2 * w || w < cleanupWindowFrames(body.frequencyAtFrame(first), track)) {
        return false;
    }
    const int32_t h0 = kPassFirstHarmonic[pass];
    const int32_t half = w / 2;
    float u = firstLayerSum(body, first + w - 1, h0);
    int32_t best = -1;
    float bestRise = 0.0f;
    std::vector<float> harmonicSums(kMaxHarmonics);
    for (int32_t h = first + w; h < end - w; ++h) {
        const float o = firstLayerSum(body, h, h0);
        const bool candidate = o > u + kOnsetMargin && o > kOnsetRise * u;
        u = o;
        if (!candidate) {
            continue;
        }
        float q[4] = {};
        float f[4] = {};
        double total = 0.0;
        double wholeBefore = 0.0;
        double wholeAfter = 0.0;
        std::fill(harmonicSums.begin(), harmonicSums.end(), 0.0f);
        for (int32_t x = h - w; x < h + w; ++x) {
            const int32_t quarter = (x - (h - w)) / half;
            q[std::min(quarter, 3)] += body.amplitudeAtFrame(x, -1, h0, 0, pass == 0 ? harmonicSums.data() : nullptr);
            if (pass == 0) {
                f[std::min(quarter, 3)] += body.amplitudeAtFrame(x, -1, 0, 1, nullptr);
            } else {
                const double a = body.amplitudeAtFrame(x, -1, 0, 0, nullptr);
                total += a;
                (x < h ? wholeBefore : wholeAfter) += a;
            }
        }
        for (float& v : q) {
            v /= static_cast<float>(half);
        }
        for (float& v : f) {
            v /= static_cast<float>(half);
        }
        if (pass == 0) {
            float largestMean = 0.0f;
            for (float s : harmonicSums) {
                largestMean = std::max(largestMean, s / static_cast<float>(2 * w));
            }
            if (!(f[0] + f[1] + f[2] + f[3] < kFundamentalShare * largestMean) && f[2] + f[3] < f[0] + f[1] + kOnsetMargin) {
                continue;
            }
        }
        if (q[2] + q[3] < q[0] + q[1] + kOnsetMargin || (q[1] > q[0] + kOnsetMargin && q[1] > kStillRising * q[0]) ||
            (q[3] > q[2] + kOnsetMargin && q[3] > kStillRising * q[2])) {
            continue;
        }
        const float before = dbOf(q[0] + q[1]);
        const float after = dbOf(q[2] + q[3]);
        if (pass == 1) {
            const float reference = dbOf(static_cast<float>(total / w));
            if (before < reference - kPassOneFloorDb && after < reference - kPassOneFloorDb) {
                continue;
            }
            // A new attack raises the note's own sound: upper harmonics that
            // rise while the note as a whole does not are another strike's
            // energy under a ringing tail, not this note played again.
            if (!(wholeAfter > wholeBefore)) {
                continue;
            }
            // Only the upper harmonics rose: when another note begins there,
            // the rise is that note's attack in this note's harmonic slots (a
            // ringing tail as another bar or string is struck), which a
            // listener hears as the new note, not this one played again. A
            // re-attack that lifts the note's own fundamental is pass 0's.
            if (otherNoteBeginsNear(track, i, static_cast<float>((h - first) * period) + note.start, period)) {
                continue;
            }
        }
        const float rise = after - before;
        if (best < 0 || rise > bestRise) {
            best = h;
            bestRise = rise;
        }
    }
    const float needed = pass == 0 ? kOnsetThresholdDb : 2.0f * kOnsetThresholdDb;
    if (best < 0 || !(bestRise > needed)) {
        return false;
    }
    const float time = static_cast<float>((best - first) * period) + note.start;
    return time >= 0.0f && splitNote(2, time, static_cast<int32_t>(i), false, track, false, true, 0);
}

float lastNonZeroFundamental(const NoteBody* body, int32_t end) {
    const int32_t values = body->valueCount();
    for (int32_t i = std::min(end, values) - 1; i >= 0; --i) {
        if (body->pitchTrack[i] != 0.0f) {
            return body->pitchTrack[i];
        }
    }
    return 0.0f;
}

// Total (first layer of harmonics 1..16) of a note's frames over [from, to).
float noteAmplitudeOver(const NoteRecord& note, int32_t from, int32_t to, double period) {
    const NoteBody* body = note.body;
    if (body == nullptr || period <= 0.0) {
        return 0.0f;
    }
    const int32_t start = static_cast<int32_t>((note.effectiveStart + 0.0005) / period);
    float sum = 0.0f;
    for (int32_t f = std::max(from, start); f < std::min(to, start + body->frameCount()); ++f) {
        sum += body->amplitudeAtFrame(body->firstFrame + f - start, 0, 0, kMaskingHarmonics, nullptr);
    }
    return sum;
}

}  // namespace


void splitNotesAtChanges(int32_t first, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    lockTrackData();
    gRenderCacheMutex->lock();
    const double period = periodOf(t);
    const bool pitchPass = gSplitPassOverride != 0 || (gAnalysisModeFlag1 == 0 && gAnalysisModeFlag2 == 0);
    for (uint32_t i = static_cast<uint32_t>(std::max(first, 0)); i < gTracks[t].noteLists[0].count; ++i) {
        const NoteBody* body = gTracks[t].noteLists[0].notes[i].body;
        if (!newlyAnalysed(body) || body->isSingleValue() || period <= 0.0) {
            continue;
        }
        if (pitchPass) {
            (void)splitAtPitchChange(i, t, period);
        }
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (int32_t k = 0; k < kPassWindows[pass]; ++k) {
                int32_t w = roundedFrames(kOnsetWindows[k], period);
                w += w % 2;
                while (splitAtOnset(i, t, pass, w, period)) {
                }
            }
        }
    }
    sortTrackNotes(t, 0, false);
    gRenderCacheMutex->unlock();
    invalidateAllRenders();
    unlockTrackData();
}

void splitNotesAtOnsets(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gNoteStartTimes == nullptr || gNoteStartTimeCount <= 0) {
        return;
    }
    lockTrackData();
    gRenderCacheMutex->lock();
    const int32_t firstNew = gNoteCleanupHooks.firstNewNote != nullptr ? gNoteCleanupHooks.firstNewNote() : -1;
    uint32_t from = static_cast<uint32_t>(std::max(firstNew, 0));
    for (int32_t s = 0; s < gNoteStartTimeCount; ++s) {
        const float time = gNoteStartTimes[s];
        int32_t remembered = -1;
        for (uint32_t i = from; i < gTracks[t].noteLists[0].count; ++i) {
            NoteRecord& note = gTracks[t].noteLists[0].notes[i];
            if (!(note.effectiveStart < time)) {
                break;
            }
            if (!newlyAnalysed(note.body) || note.body->isSingleValue() || note.effectiveStart > time + kStartTimeSlack ||
                note.effectiveEnd < time - kStartTimeSlack) {
                continue;
            }
            if (remembered < 0) {
                remembered = static_cast<int32_t>(i);
            }
            if (note.start + kStartTimeMargin < time && time < note.end - kStartTimeMargin) {
                (void)splitNote(2, time, static_cast<int32_t>(i), false, t, false, true, 0);
            }
        }
        if (remembered >= 0) {
            from = static_cast<uint32_t>(remembered);
        }
    }
    gRenderCacheMutex->unlock();
    invalidateAllRenders();
    unlockTrackData();
}

namespace {

// A frame's spectrum and its measurement window see a tone before it sounds,
// so a new note can begin with frames that hold only the leakage of its own
// onset: silent, or far below the note. They are cut as the silent tail is;
// the start times move by the same share of the note. Leakage lies less than
// one analysis window before the tone, and a window later the tone sounds
// near its loudest; a tone that swells in (a pad, a bowed or sung note) is
// still far below its loudest there, so its faint frames are the tone itself.
constexpr float kHeadLeakageShare = 0.031622777f;   // -30 dB of the loudest frame
constexpr float kAttackReachShare = 0.31622777f;    // -10 dB of the loudest frame

template <typename Audible>
void trimLeakingHead(NoteRecord& note, int32_t windowFrames, Audible audibleAt) {
    NoteBody* body = note.body;
    const int32_t n = body->frameCount();
    // Layer 0 of every harmonic, as the audibility tests read it.
    const auto frameLevel = [body](int32_t f) {
        float sum = 0.0f;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            const HarmonicArrays* arrays = body->harmonics[h];
            if (arrays != nullptr && body->layerCounts[h] > 0) {
                sum += static_cast<float>(arrays->amplitudes[f]);
            }
        }
        return sum;
    };
    float loudest = 0.0f;
    for (int32_t f = 0; f < n; ++f) {
        loudest = std::max(loudest, frameLevel(f));
    }
    const float floor = loudest * kHeadLeakageShare;
    const auto attackWithinWindow = [&](int32_t f) {
        for (int32_t g = f + 1; g <= std::min(f + windowFrames, n - 1); ++g) {
            if (frameLevel(g) >= loudest * kAttackReachShare) {
                return true;
            }
        }
        return false;
    };
    int32_t firstKept = 0;
    while (firstKept < n &&
           (!audibleAt(firstKept) || (frameLevel(firstKept) < floor && attackWithinWindow(firstKept)))) {
        ++firstKept;
    }
    if (firstKept == 0 || firstKept >= n) {
        return;
    }
    const float u = static_cast<float>(firstKept) / static_cast<float>(n);
    note.start += (note.end - note.start) * u;
    note.effectiveStart = note.start;
    note.sortedStart += (note.sortedEnd - note.sortedStart) * u;
    note.baseStart += (note.baseEnd - note.baseStart) * u;
    const int32_t first = body->firstFrame;
    body->removeFrames(first, firstKept);
    body->firstFrame = first;
    body->endFrame = first + n - firstKept;
}

}  // namespace

void trimNoteTails(int32_t first, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = static_cast<uint32_t>(std::max(first, 0)); i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        NoteBody* body = note.body;
        if (!newlyAnalysed(body)) {
            continue;
        }
        const bool single = body->isSingleValue();
        const float audible = single ? 0.5f : 1.0f;
        const int32_t n = body->frameCount();
        auto layerAudible = [&](int32_t h, int32_t layer, int32_t frame) {
            const HarmonicArrays* arrays = body->harmonics[h];
            return arrays != nullptr && layer < body->layerCounts[h] &&
                   arrays->amplitudes[static_cast<int64_t>(layer) * n + frame] > audible;
        };
        auto audibleAnywhere = [&](int32_t h, int32_t layer) {
            for (int32_t f = 0; f < n; ++f) {
                if (layerAudible(h, layer, f)) {
                    return true;
                }
            }
            return false;
        };
        while (body->harmonicCount > (single ? 1 : 0)) {
            const int32_t h = body->harmonicCount - 1;
            if (body->layerCounts[h] > 0 && audibleAnywhere(h, 0)) {
                break;
            }
            --body->harmonicCount;
        }
        int32_t lastAudible = 0;
        for (int32_t f = n - 1; f >= 1 && lastAudible == 0; --f) {
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                if (layerAudible(h, 0, f)) {
                    lastAudible = f;
                    break;
                }
            }
        }
        if (lastAudible + 1 < n && n > 0) {
            const float u = static_cast<float>(lastAudible + 1) / static_cast<float>(n);
            note.end = note.start + (note.end - note.start) * u;
            note.effectiveEnd = note.end;
            note.sortedEnd = note.sortedStart + (note.sortedEnd - note.sortedStart) * u;
            note.baseEnd = note.baseStart + (note.baseEnd - note.baseStart) * u;
            body->restrideFrames(lastAudible + 1);
            body->endFrame = body->firstFrame + lastAudible + 1;
        }
        trimLeakingHead(note, cleanupWindowFrames(body->frequencyAtFrame(body->firstFrame), t), [&](int32_t f) {
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                if (layerAudible(h, 0, f)) {
                    return true;
                }
            }
            return false;
        });
        const int32_t kept = body->frameCount();
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            if (body->layerCounts[h] < 2) {
                continue;
            }
            for (int32_t layer = 1; layer < body->layerCounts[h]; ++layer) {
                bool any = false;
                for (int32_t f = 0; f < kept && !any; ++f) {
                    any = body->harmonics[h] != nullptr &&
                          body->harmonics[h]->amplitudes[static_cast<int64_t>(layer) * kept + f] > audible;
                }
                if (!any) {
                    body->layerCounts[h] = static_cast<uint8_t>(layer);
                    break;
                }
            }
        }
    }
}

void copyPitchToFormant(int32_t first, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = static_cast<uint32_t>(std::max(first, 0)); i < list.count; ++i) {
        NoteBody* body = list.notes[i].body;
        if (!newlyAnalysed(body) || body->pitchTrack == nullptr || body->formantTrack == nullptr) {
            continue;
        }
        std::memcpy(body->formantTrack, body->pitchTrack, sizeof(float) * static_cast<size_t>(body->valueCount()));
    }
}

bool mergeNoteBodies(NoteBody* body, NoteBody* other) {
    NoteBody* r = body;
    NoteBody* o = other;
    if (o->firstFrame < r->firstFrame) {
        std::swap(r, o);
    }
    if (r->endFrame >= o->endFrame) {
        clearNoteBody(o);
        return true;
    }
    const int32_t oldEnd = r->endFrame;
    uint8_t layers[kMaxHarmonics];
    for (int32_t k = 0; k < kMaxHarmonics; ++k) {
        layers[k] = std::max(r->layerCounts[k], o->layerCounts[k]);
    }
    const int32_t harmonics = std::max(r->harmonicCount, o->harmonicCount);
    if (!r->resize(o->endFrame - r->firstFrame, harmonics, layers, 0.0f, -1)) {
        // The caller keeps the other body (and its note) when the join fails.
        return false;
    }
    r->endFrame = o->endFrame;
    const int32_t n = r->frameCount();
    const int32_t values = r->valueCount();
    const int32_t on = o->frameCount();
    const int32_t ovalues = o->valueCount();
    const float gapFundamental = lastNonZeroFundamental(r, oldEnd - r->firstFrame);
    const int32_t from = std::max(std::min(oldEnd, o->firstFrame), oldEnd - gReadBlockFrames / 2);
    for (int32_t frame = from; frame < o->endFrame; ++frame) {
        const int32_t i = frame - r->firstFrame;
        const bool fromOther = frame >= o->firstFrame;
        const int32_t j = frame - o->firstFrame;
        if (i < values) {
            const int32_t oj = std::max(std::min(j, ovalues - 1), 0);
            r->pitchTrack[i] = fromOther ? o->pitchTrack[oj] : gapFundamental;
            if (r->formantTrack != nullptr) {
                r->formantTrack[i] = fromOther && o->formantTrack != nullptr ? o->formantTrack[oj] : 0.0f;
            }
        }
        for (int32_t k = 0; k < harmonics; ++k) {
            HarmonicArrays* target = r->harmonics[k];
            if (target == nullptr) {
                continue;
            }
            const HarmonicArrays* source = o->harmonics[k];
            const int32_t sourceLayers = (fromOther && source != nullptr && k < o->harmonicCount) ? o->layerCounts[k] : 0;
            for (int32_t c = 0; c < r->layerCounts[k]; ++c) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(c) * n + i;
                if (c < sourceLayers) {
                    const ptrdiff_t sourceAt = static_cast<ptrdiff_t>(c) * on + j;
                    target->amplitudes[at] = source->amplitudes[sourceAt];
                    target->phasePairs[at] = source->phasePairs[sourceAt];
                    target->pannings[at] = source->pannings[sourceAt];
                    if (i < values) {
                        target->frequencies[static_cast<ptrdiff_t>(c) * values + i] =
                            source->frequencies[static_cast<ptrdiff_t>(c) * ovalues + std::min(j, ovalues - 1)];
                    }
                } else {
                    target->amplitudes[at] = 0;
                    target->phasePairs[at] = 0;
                    target->pannings[at] = 0;
                    if (i < values) {
                        target->frequencies[static_cast<ptrdiff_t>(c) * values + i] = 0.0f;
                    }
                }
            }
        }
    }
    clearNoteBody(o);
    return true;
}

float peakAmplitude(const NoteBody* body, int32_t groupId, int32_t track) {
    auto bodyPeak = [](const NoteBody* b) {
        float peak = 0.0f;
        if (b != nullptr) {
            for (int32_t f = b->firstFrame; f < b->endFrame; ++f) {
                peak = std::max(peak, b->amplitudeAtFrame(f, -1, 0, 0, nullptr));
            }
        }
        return peak;
    };
    if (groupId == 0) {
        return bodyPeak(body);
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0.0f;
    }
    const AudioGroup* group = findAudioGroup(gTracks[t], groupId);
    if (group == nullptr) {
        return 0.0f;
    }
    float peak = 0.0f;
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t member = group->members[m];
        if ((member & kAudioGroupNestedBit) == 0 && member < list.count) {
            peak = std::max(peak, bodyPeak(list.notes[member].body));
        }
    }
    return peak;
}

int32_t longestNonEmptyRun(void* const* pointers, int32_t count) {
    int32_t longest = 0;
    int32_t run = 0;
    for (int32_t i = 0; i < count; ++i) {
        run = pointers[i] != nullptr ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

float layerAmplitudeSum(const NoteBody* body, int32_t first, int32_t end, int32_t step, int32_t layer) {
    if (body == nullptr || step == 0) {
        return 0.0f;
    }
    const int32_t n = body->frameCount();
    float sum = 0.0f;
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || body->layerCounts[h] <= layer) {
            continue;
        }
        for (int32_t f = std::max(first, body->firstFrame); f < std::min(end, body->endFrame - 1); f += step) {
            sum += arrays->amplitudes[static_cast<int64_t>(layer) * n + (f - body->firstFrame)];
        }
    }
    return sum;
}

float neighbourMaskingLevel(int32_t track, uint32_t index) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || index >= gTracks[t].noteLists[0].count) {
        return 0.0f;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const NoteRecord& note = list.notes[index];
    const double period = periodOf(t);
    if (note.body == nullptr || period <= 0.0) {
        return 0.0f;
    }
    int32_t from = static_cast<int32_t>((note.effectiveStart + 0.0005) / period);
    int32_t to = from + note.body->frameCount();
    const float sum = noteAmplitudeOver(note, from, to, period);
    const int32_t shortest = roundedFrames(kMaskingShortestSeconds, period);
    if (to - from < shortest) {
        const int32_t widen = (shortest - (to - from)) / 2;
        from = std::max(0, from - widen);
        to += widen;
    }
    float loudest = 0.0f;
    for (int32_t j = static_cast<int32_t>(index) - 1;
         j >= 0 && list.notes[j].effectiveStart >= note.effectiveStart - kMaskingLookBackSeconds; --j) {
        loudest = std::max(loudest, noteAmplitudeOver(list.notes[j], from, to, period));
    }
    for (uint32_t j = index + 1; j < list.count && !(list.notes[j].effectiveStart > note.effectiveEnd); ++j) {
        loudest = std::max(loudest, noteAmplitudeOver(list.notes[j], from, to, period));
    }
    if (loudest <= sum) {
        return 0.0f;
    }
    return std::clamp((dbOf(loudest) - dbOf(sum)) / kMaskingSpanDb, 0.0f, 1.0f);
}

void markMaskedNotes(int32_t track, float time) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || (gTracks[t].trackFlags & kTrackFlagPitchRounding) != 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    // The measured mark is kept in the byte before the masking level.
    constexpr int32_t kMeasuredMark = kNoteMaskingMark - 1;
    float a = time - 1.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        if ((list.notes[i].passMarks[kMeasuredMark] & 1u) == 0) {
            a = list.notes[i].effectiveStart - 1.0f;
            break;
        }
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.effectiveEnd < a || (time > 0.0f && !(note.effectiveEnd < time))) {
            continue;
        }
        const float level = neighbourMaskingLevel(t, i);
        note.passMarks[kNoteMaskingMark] =
            static_cast<uint8_t>(std::clamp(static_cast<int32_t>(255.0f * level + 0.5001f), 0, 255));
        note.passMarks[kNoteMaskingMark - 2] = 0;
        note.passMarks[kMeasuredMark] = 1;
    }
}

void removeMaskedNotes(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    for (uint32_t i = 0; i < gTracks[t].noteLists[0].count;) {
        if (neighbourMaskingLevel(t, i) >= kMaskingRemoveLevel) {
            deleteNote(i, t, -1, false, true);
        } else {
            ++i;
        }
    }
}

bool markAnalysisStart(bool forced, bool reset) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const TrackRecord& track = gTracks[t];
    if (reset) {
        gStartNoteCount = static_cast<int32_t>(track.noteLists[0].count);
        gStartFrameCount = track.frameCount;
        return true;
    }
    const double period = track.framePeriod;
    const int32_t step = period > 0.0 ? static_cast<int32_t>(kAdvanceSeconds / period + 0.5001) : 1;
    if (!forced && track.frameCount - gStartFrameCount < step) {
        return false;
    }
    if (forced || trackEndTime(t) > kAdvanceSeconds) {
        gStartFrameCount = track.frameCount;
    }
    gStartNoteCount = static_cast<int32_t>(track.noteLists[0].count);
    return true;
}

int32_t analysisStartNoteCount() { return gStartNoteCount; }
