// The unpitched buffer: synthesis of notes into two channels of samples and
// their analysis back into the unpitched notes of a span.
#include "editing/unpitched_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/unpitched_estimators.h"
#include "document/frame_edits.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_list_lock.h"
#include "editing/edit_frames.h"
#include "editing/selection_ranges.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Moves sound between pitched notes and the unpitched notes of a time span by way of two channels
// of samples. setUpUnpitchedBuffer must come first: it fixes the span and synthesises the existing
// unpitched notes into the channels. transferNoteToUnpitchedBuffer then adds harmonics of a
// pitched note, or estimates new ones and subtracts them again, and updateUnpitchedNotes finally
// analyses what the channels hold back into unpitched notes, one per band and stretch of time. The
// steps share gUnpitchedBuffer, whose bounds are track frames, and find notes by index in note
// list 0, so an insertion between steps can move the note an index means.
UnpitchedBuffer gUnpitchedBuffer;
UnpitchedBufferHooks gUnpitchedBufferHooks;

namespace {

constexpr int32_t kEscapeKey = 0x1B;
constexpr int32_t kMultiples = kMaxHarmonics;
constexpr double kTwoPi = 6.283185307179586;
// Exponent that turns an estimated amplitude into the stored 16-bit one. It is above 1, so quiet
// values shrink more than loud ones: half of 32767 becomes 32767 x 0.5^1.661, about 10361, while
// 32767 itself stays unchanged.
constexpr double kLoudnessInverse = 1.6609640475208238;

bool escapeDown() { return uiHost().isKeyDown(kEscapeKey); }

bool single(const NoteBody* b) { return b->isSingleValue(); }

// Timing of the resolved track, read afresh by each public function. When no track resolves, t
// stays -1 and the rest stay 0, so callers test t before they index gTracks. The rate is 0 when
// the period is not positive, which keeps divisions by the period out of that case.
struct Geometry {
    int32_t t = -1;
    double period = 0.0;
    int32_t samplesPerFrame = 0;
    float rate = 0.0f;
};

Geometry geometry() {
    Geometry g;
    g.t = resolveTrack(-1);
    if (g.t >= 0) {
        g.period = gTracks[g.t].framePeriod;
        g.samplesPerFrame = gTracks[g.t].samplesPerFrame;
        g.rate = g.period > 0.0 ? static_cast<float>(g.samplesPerFrame / g.period) : 0.0f;
    }
    return g;
}

struct NoteSpan {
    int32_t start = 0;
    int32_t end = 0;
    float stretch = 1.0f;
};

// Places a note on the track's frame grid. The half millisecond added before truncating keeps a
// start that float error put just below a frame boundary on its own frame. The end is exclusive
// and counts stretched frames: 4 body frames at stretch 2 from frame 10 give 10 to 18. A note
// without a body gets an empty span.
NoteSpan spanOf(const NoteRecord& note, const Geometry& g) {
    NoteSpan s;
    s.start = g.period > 0.0 ? static_cast<int32_t>((note.effectiveStart + 0.0005) / g.period) : 0;
    s.stretch = noteStretchFactor(note, g.t);
    if (s.stretch <= 0.0f) {
        s.stretch = 1.0f;
    }
    s.end = s.start + static_cast<int32_t>((note.body != nullptr ? note.body->frameCount() : 0) * s.stretch + 0.5f);
    return s;
}

// Maps a track frame to the nearest body frame, undoing the stretch. The result can fall one past
// the body: with start 10, stretch 2 and 4 body frames, track frame 17 gives 3.5 + 0.5 = 4.
// Callers therefore check it against frameCount before indexing.
int32_t bodyFrame(const NoteSpan& s, int32_t trackFrame) {
    return static_cast<int32_t>((trackFrame - s.start) / s.stretch + 0.5f);
}

// Returns 0 for a multiple beyond the body's count or without an array, so a loop up to this value
// never touches a missing harmonic. The four accessors below make no such check and rely on it, or
// on a layer that was just added.
int32_t layersOf(const NoteBody* b, int32_t m) {
    return m < b->harmonicCount && b->harmonics[m] != nullptr ? b->layerCounts[m] : 0;
}
uint16_t& amp(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame];
}
// Layers lie one after another, as in amp, but the stride is valueCount. A single-value body holds
// one frequency per layer, so its frame argument is dropped and a write at one frame changes the
// frequency for the whole note.
float& freq(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->frequencies[static_cast<size_t>(k) * b->valueCount() + (single(b) ? 0 : frame)];
}
uint32_t& phasePair(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->phasePairs[static_cast<size_t>(k) * b->frameCount() + frame];
}
int16_t& pan(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->pannings[static_cast<size_t>(k) * b->frameCount() + frame];
}

// Packs the phases of both channels, the first in the low 16 bits. Each is wrapped into 0 to 2 pi
// and stored in steps of 1/10000, so the largest value, about 62832, still fits. For example,
// -pi/2 wraps to 4.71239 and is stored as 47124. Readers must divide by 10000.
uint32_t packPhases(double p1, double p2) {
    const auto one = [](double p) {
        p = std::fmod(p, kTwoPi);
        if (p < 0.0) {
            p += kTwoPi;
        }
        return static_cast<uint32_t>(p * 10000.0 + 0.5001) & 0xFFFFu;
    };
    return one(p1) | (one(p2) << 16);
}

bool bufferValid() {
    const UnpitchedBuffer& b = gUnpitchedBuffer;
    return b.spanStart >= 0 && b.spanEnd >= 0 && b.bufferFirst >= 0 && b.bufferEnd > b.bufferFirst &&
           b.channels[1].samples != nullptr && b.channels[2].samples != nullptr;
}

// Length of each channel in samples. The product is made in 64 bits so that a long span does not
// overflow.
int64_t bufferLength(const Geometry& g) {
    return static_cast<int64_t>(gUnpitchedBuffer.bufferEnd - gUnpitchedBuffer.bufferFirst) * g.samplesPerFrame;
}

void releaseChannels() {
    for (UnpitchedChannel& c : gUnpitchedBuffer.channels) {
        std::free(c.samples);
        c.samples = nullptr;
    }
}

// Expected frequency of multiple m, which counts from 0. A positive B raises the upper ones
// progressively: f0 = 100 and B = 0.001 give 200 x (1 + 0.001 x 3) = 200.6 for m = 1. The first
// multiple stays at f0 whatever B is, as n x n - 1 is then 0.
float idealFrequency(int32_t m, float f0, float B) {
    const double n = m + 1;
    return static_cast<float>(B > 0.0f ? n * f0 * (1.0 + B * (n * n - 1.0)) : n * f0);
}

// Inserts a new unpitched note of a band at track frame K, lengthened to N;
// its index, -1 when it could not be made.
int32_t createBandNote(const Geometry& g, float P, int32_t K, int32_t N) {
    NoteList& list = gTracks[g.t].noteLists[0];
    // Room for the extra record must exist before the move, because the record at list.count is
    // written. The notes pointer is read through list after this call, so a reallocation there
    // does no harm.
    if (!reserveNotes(static_cast<uint32_t>(g.t), 0, 1)) {
        return -1;
    }
    const float time = static_cast<float>(K * g.period);
    uint32_t at = 0;
    // Keeps the list ordered by effective start, which the early exits of the range and band
    // searches depend on. A new note goes after those with the same start.
    while (at < list.count && list.notes[at].effectiveStart <= time) {
        ++at;
    }
    NoteRecord& spare = list.notes[list.count];
    deleteNoteBody(spare.body);   // a body kept for reuse would be lost in the move
    spare.body = nullptr;
    std::memmove(&list.notes[at + 1], &list.notes[at], sizeof(NoteRecord) * (list.count - at));
    // After the move this slot still holds a byte copy of its old note, body pointer included.
    // Clearing it before reset leaves the moved record as the one owner of that body.
    std::memset(static_cast<void*>(&list.notes[at]), 0, sizeof(NoteRecord));
    ++list.count;
    // Note indices kept elsewhere must follow the move: those from this position on now mean the
    // record one place further.
    shiftNoteIndices(g.t, static_cast<int32_t>(at), 1);
    NoteRecord& note = list.notes[at];
    note.reset(1);
    note.start = note.end = note.baseStart = note.baseEnd = time;
    note.effectiveStart = note.effectiveEnd = note.sortedStart = note.sortedEnd = time;
    note.frequency = P;
    // Pitch in semitones, with 440 Hz at 69: a band at 880 Hz gets 12 x 1 + 69 = 81.
    note.pitch = static_cast<float>(12.0 * std::log2(P / 440.0) + 69.0);
    note.level = 0;
    NoteBody shape{};
    shape.flags = kBodyFlagSingleValue;
    shape.harmonicCount = kMultiples;
    for (int32_t m = 0; m < kMultiples; ++m) {
        shape.layerCounts[m] = 1;
    }
    // The body is made with one layer for each multiple and then lengthened by N - K frames. If
    // either step fails, the half-made note is taken out again, so the caller sees -1 and no stray
    // note.
    if (!note.createBody(0, &shape, g.t, nullptr, static_cast<float>(g.period)) ||
        insertFrames(note, 0.0f, static_cast<float>((N - K) * g.period), true, g.t, P) <= 0) {
        deleteNote(at, g.t, -1, false, true);
        return -1;
    }
    // The note covers [K, N) whatever the lengthening did to its times.
    const float endTime = static_cast<float>(time + note.body->frameCount() * g.period);
    note.start = note.baseStart = note.effectiveStart = note.sortedStart = time;
    note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = endTime;
    note.body->layerTypeSlots[0].type = 0;
    note.body->layerTypeSlots[0].value = 5;
    note.body->layerTypeSlots[0].score = 1.0f;
    return static_cast<int32_t>(at);
}

}  // namespace

void resetUnpitchedBuffer() {
    releaseChannels();
    gUnpitchedBuffer.spanStart = gUnpitchedBuffer.spanEnd = -1;
    gUnpitchedBuffer.bufferFirst = gUnpitchedBuffer.bufferEnd = -1;
}

// Gives the first and last index of active single-value notes that overlap the span, with a
// tolerance of 1 ms at both ends so that notes which merely touch it stay out. With a period of
// 0.01 s and a span from frame 10, a note ending at 0.1005 s is skipped. Pitched notes can lie
// between the two indices, so users of the range must test each note again. In a non-empty list
// without a match, first is greater than last.
void unpitchedNoteRange(int32_t spanStart, int32_t spanEnd, int32_t* first, int32_t* last) {
    const Geometry g = geometry();
    NoteList& list = gTracks[std::max(g.t, 0)].noteLists[0];
    *first = static_cast<int32_t>(list.count);
    *last = 0;
    if (g.t < 0) {
        return;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.body == nullptr || !single(note.body) || !note.isNoteActive(g.t, false, false) ||
            !(note.effectiveEnd > spanStart * g.period + 0.001)) {
            continue;
        }
        // The list is ordered by effective start, so no later note can reach back into the span.
        if (note.effectiveStart >= spanEnd * g.period - 0.001) {
            break;
        }
        *first = std::min(*first, static_cast<int32_t>(i));
        *last = std::max(*last, static_cast<int32_t>(i));
    }
}

bool setUpUnpitchedBuffer(float start, float end, bool outOfBuffer) {
    const Geometry g = geometry();
    if (g.t < 0 || g.samplesPerFrame <= 0 || g.rate <= 0.0f) {
        return false;
    }
    setAnalysisFrequencyRange(g.t, false);
    (void)startAnalysisPool(false, true);   // the band table, no workers
    releaseChannels();
    UnpitchedBuffer& b = gUnpitchedBuffer;
    // The bounds stay unset until both channels are allocated. If an allocation fails, bufferValid
    // is false and the transfer and update steps do nothing.
    b.spanStart = b.spanEnd = b.bufferFirst = b.bufferEnd = -1;
    TrackDataLock lock;
    const int32_t d = g.period > 0.0 ? static_cast<int32_t>((start + 0.0005) / g.period) : 0;
    const int32_t e = g.period > 0.0 ? static_cast<int32_t>((end + 0.0005) / g.period) : 0;
    int32_t first;
    int32_t last;
    // Adding notes needs one spare frame on each side. Estimating from the buffer needs sound
    // around each frame for the longest analysis window, so the margin grows to the n frames that
    // cover it. With 256 samples per frame and a window of 4000, n is 16, and a span of 100 to 120
    // becomes a buffer of 92 to 135. The start is held at frame 0.
    if (!outOfBuffer) {
        first = std::max(0, d - 1);
        last = e + 1;
    } else {
        const int32_t L = analysisWindowLength(gTracks[g.t].lowFrequencyLimit > 0.0f ? gTracks[g.t].lowFrequencyLimit
                                                                                  : 30.0f,
                                               g.rate, false);
        const int32_t n = (L + g.samplesPerFrame - 1) / g.samplesPerFrame;
        first = std::max(0, d - n / 2);
        last = e + n - 1;
    }
    const size_t samples = static_cast<size_t>(std::max(last - first, 0)) * static_cast<size_t>(g.samplesPerFrame);
    for (int32_t h : {1, 2}) {
        // The channels must start as silence because every note is added onto what is there. At
        // least one element is requested, so a null result means failure and not an empty span.
        b.channels[h].samples = static_cast<float*>(std::calloc(std::max<size_t>(samples, 1), sizeof(float)));
        if (b.channels[h].samples == nullptr) {
            releaseChannels();
            return false;
        }
    }
    b.spanStart = d;
    b.spanEnd = e;
    b.bufferFirst = first;
    b.bufferEnd = last;
    beginProgress(u"Setting up Unpitched Buffer");
    NoteList& list = gTracks[g.t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (!note.isNoteActive(g.t, false, false) || note.body == nullptr || !single(note.body) ||
            !(note.effectiveEnd > start + 0.001f)) {
            continue;
        }
        if (note.effectiveStart >= end - 0.001f) {
            break;
        }
        setProgress(static_cast<int32_t>(i * 100 / std::max<uint32_t>(list.count, 1)), nullptr);
        // Leaves here with the bounds set and the channels partly filled. bufferValid is then
        // still true, so callers must go by the false return and not run the update, which would
        // rewrite the unpitched notes from incomplete sound.
        if (escapeDown()) {
            endProgress();
            return false;
        }
        (void)transferNoteToUnpitchedBuffer(static_cast<int32_t>(i), 255);
    }
    endProgress();
    return true;
}

// Fills one body frame of the layers named in newLayers, where a negative entry skips that
// multiple. For each one it tries frequencies around the expected one in both channels, keeps the
// strongest and stores its amplitude, frequency and phases. Panning is not written, so the layer
// keeps the value it has.
bool estimateHarmonicsFromBuffer(int32_t index, int32_t trackFrame, const int32_t* newLayers) {
    const Geometry g = geometry();
    NoteRecord& note = gTracks[g.t].noteLists[0].notes[index];
    NoteBody* body = note.body;
    const NoteSpan s = spanOf(note, g);
    const int32_t w = bodyFrame(s, trackFrame);
    if (body == nullptr || w < 0 || w >= body->frameCount() || !bufferValid()) {
        return false;
    }
    const UnpitchedBuffer& b = gUnpitchedBuffer;
    const float f0 = body->pitchTrack[single(body) ? 0 : w];
    const float B = body->inharmonicity;
    const int32_t W = std::max(1, static_cast<int32_t>(std::lround(0.05 / g.period)));
    const int64_t length = bufferLength(g);
    const int64_t reference = static_cast<int64_t>(trackFrame - b.bufferFirst) * g.samplesPerFrame;
    int32_t stereo = 0;
    {
        // A note panned far to one side is judged by that channel alone; otherwise the two
        // amplitudes are averaged. The choice affects the stored amplitude as well as which
        // candidate wins.
        const int32_t mean = body->meanPanning(w, body->frameCount());
        stereo = mean < -18432 ? 1 : mean > 18432 ? 2 : 0;
    }
    for (int32_t m = 0; m < std::min<int32_t>(body->harmonicCount, kMultiples); ++m) {
        const int32_t k = newLayers[m];
        if (k < 0) {
            continue;
        }
        // The search is centred on the multiple's first layer when the new layer lies above it and
        // that layer has a frequency here. Otherwise the centre is the ideal frequency.
        const float first = k > 0 ? freq(body, m, 0, w) : 0.0f;
        const float d = first != 0.0f ? first : idealFrequency(m, f0, B);
        float D = d;
        float E = d;
        // The search limits are the lowest and highest frequency expected within 50 ms on either
        // side. Frames of the new layer that are already estimated count with their own value, the
        // others with the ideal one, so a gliding pitch widens the search and a steady one leaves
        // little beyond the centre.
        for (int32_t x = std::max(0, w - W); x <= std::min(body->frameCount() - 1, w + W); ++x) {
            const float own = freq(body, m, k, x);
            const float expected = own != 0.0f ? own : idealFrequency(m, body->pitchTrack[single(body) ? 0 : x], B);
            D = std::min(D, expected);
            E = std::max(E, expected);
        }
        const int32_t L = std::max(analysisWindowLength(d, g.rate, false), 2);
        // Centres the window on the middle of the frame, while reference is the frame's first
        // sample, the same place where transferNoteToUnpitchedBuffer starts its sinusoids.
        const int64_t start = reference + g.samplesPerFrame / 2 - L / 2;
        float bestMean = 0.0f;
        float bestFrequency = 0.0f;
        float bestPhase[2] = {0.0f, 0.0f};
        const auto tryCandidate = [&](float candidate) {
            float a[2];
            float p[2];
            for (int32_t h = 0; h < 2; ++h) {
                estimatePartialAt(b.channels[h + 1].samples, length, start, L, reference, g.rate, candidate, true,
                                  &a[h], &p[h]);
            }
            const float mean = stereo == 1 ? a[0] : stereo == 2 ? a[1] : (a[0] + a[1]) / 2.0f;
            if (mean > bestMean) {
                bestMean = mean;
                bestFrequency = candidate;
                bestPhase[0] = p[0];
                bestPhase[1] = p[1];
            }
        };
        // Searches down and then up in 26 Hz steps, within the limits found above and no nearer
        // than 13 Hz to the midpoint between neighbouring multiples. With d = 440, f0 = 220 and E
        // = 500, the upward bound is min(500, 537), so 440, 466 and 492 are tried.
        for (float c = d - 26.0f; c >= std::max(D, d - f0 / 2.0f + 13.0f); c -= 26.0f) {
            tryCandidate(c);
        }
        for (float c = d; c <= std::min(E, d + f0 / 2.0f - 13.0f); c += 26.0f) {
            tryCandidate(c);
        }
        amp(body, m, k, w) = bestMean > 0.0f
                                 ? static_cast<uint16_t>(std::min(32767.0, 32767.0 * std::pow(bestMean / 32767.0, kLoudnessInverse)))
                                 : 0;
        freq(body, m, k, w) = bestFrequency;
        phasePair(body, m, k, w) = bestMean > 0.0f ? packPhases(bestPhase[0], bestPhase[1]) : 0;
    }
    return true;
}

// A positive count synthesises that many of the last layers of each multiple into the buffer, and
// clears them if the note is pitched. A negative count adds one layer to each multiple, estimates
// it from the buffer and synthesises it with the opposite sign, so the buffer keeps the remainder.
// A zero count, a missing body or a note outside the buffer changes nothing and still returns
// true.
bool transferNoteToUnpitchedBuffer(int32_t index, int32_t count) {
    const Geometry g = geometry();
    if (count == 0 || g.t < 0 || !bufferValid()) {
        return true;
    }
    NoteRecord& note = gTracks[g.t].noteLists[0].notes[index];
    NoteBody* body = note.body;
    if (body == nullptr) {
        return true;
    }
    const UnpitchedBuffer& b = gUnpitchedBuffer;
    const NoteSpan s = spanOf(note, g);
    if (s.end <= b.bufferFirst || s.start >= b.bufferEnd) {
        return true;
    }
    int32_t firstLayer[kMultiples];
    int32_t newLayers[kMultiples];
    std::fill(std::begin(newLayers), std::end(newLayers), -1);
    if (count > 0) {
        for (int32_t m = 0; m < kMultiples; ++m) {
            const int32_t layers = layersOf(body, m);
            // With 5 layers and a count of 2, layers 3 and 4 are taken. A count above the number
            // of layers takes them all, which is how the setup uses 255.
            firstLayer[m] = layers - std::min(count, layers);
        }
    } else {
        if (!body->ensureHarmonic(kMultiples - 1, body->framePeriod)) {
            return true;
        }
        for (int32_t m = 0; m < kMultiples; ++m) {
            const uint8_t added = body->addHarmonicLayer(m, body->framePeriod);
            // 255 reports that no layer could be added. Starting at the layer count makes the
            // synthesis loop empty for that multiple, and -1 makes the estimate skip it.
            firstLayer[m] = added == 255 ? layersOf(body, m) : added;
            newLayers[m] = added == 255 ? -1 : added;
        }
    }
    const bool pitched = !single(body);
    const float sign = count > 0 ? 1.0f : -1.0f;
    const int64_t length = bufferLength(g);
    for (int32_t i = std::max(b.bufferFirst, s.start); i < std::min(s.end, b.bufferEnd); ++i) {
        const int32_t w = bodyFrame(s, i);
        if (w < 0 || w >= body->frameCount()) {
            continue;
        }
        // Each frame is estimated just before it is subtracted, so the analysis window sees
        // earlier frames with their new harmonics already removed.
        if (count < 0 && !estimateHarmonicsFromBuffer(index, i, newLayers)) {
            continue;
        }
        const int64_t offset = static_cast<int64_t>(i - b.bufferFirst) * g.samplesPerFrame;
        for (int32_t m = 0; m < std::min<int32_t>(body->harmonicCount, kMultiples); ++m) {
            for (int32_t k = firstLayer[m]; k < layersOf(body, m); ++k) {
                const float A = amp(body, m, k, w);
                if (A == 0.0f) {
                    continue;
                }
                const float F = freq(body, m, k, w);
                const uint32_t pair = phasePair(body, m, k, w);
                float gains[2] = {1.0f, 1.0f};
                stereoPanGains(&gains[0], &gains[1], pan(body, m, k, w), 2);
                const float phases[2] = {(pair & 0xFFFFu) / 10000.0f, (pair >> 16) / 10000.0f};
                for (int32_t h = 0; h < 2; ++h) {
                    addSinusoidFrame(b.channels[h + 1].samples, offset, length, g.samplesPerFrame, g.rate,
                                     A * gains[h] * sign, F, phases[h]);
                }
                // The sound now lives in the buffer, and keeping it in the pitched note as well
                // would make it sound twice. Single-value notes are left as they are because
                // updateUnpitchedNotes rewrites them.
                if (pitched && count > 0) {
                    amp(body, m, k, w) = 0;
                    freq(body, m, k, w) = 0.0f;
                    phasePair(body, m, k, w) = 0;
                }
            }
        }
    }
    // Layers are removed after the last frame, since removing one earlier would shift the layer
    // numbers that firstLayer refers to.
    if (pitched && count > 0) {
        (void)body->removeSilentLayers();
    }
    return true;
}

bool updateUnpitchedNotes(bool allowEscape) {
    const Geometry g = geometry();
    const UnpitchedBuffer& b = gUnpitchedBuffer;
    if (g.t < 0 || !bufferValid()) {
        return false;
    }
    TrackDataLock lock;
    int32_t J = 0;
    int32_t I = 0;
    unpitchedNoteRange(b.spanStart, b.spanEnd, &J, &I);
    beginProgress(u"Updating Unpitched");
    const int64_t length = bufferLength(g);
    for (int32_t K = b.spanStart; K < b.spanEnd; ++K) {
        setProgress((K - b.spanStart) * 100 / std::max(b.spanEnd - b.spanStart, 1), nullptr);
        if (allowEscape && escapeDown()) {
            break;
        }
        // An entry with code 0 ends the table. For each band and frame the loop finds the note
        // that covers the frame, or makes one, and then writes that single frame of it.
        for (int32_t band = 0; band < gBandTableCount && gBandTable[band].code != 0; ++band) {
            NoteList& list = gTracks[g.t].noteLists[0];
            const uint8_t kind = static_cast<uint8_t>(gBandTable[band].code);
            const float P = unpitchedBandFrequency(kind, 1);
            int32_t used = -1;
            int32_t N = b.spanEnd;
            for (int32_t i = J; i <= I && static_cast<uint32_t>(i) < list.count; ++i) {
                NoteRecord& note = list.notes[i];
                const NoteSpan s = spanOf(note, g);
                if (s.start >= b.spanEnd) {
                    break;
                }
                if (note.body == nullptr || !single(note.body) || !note.isNoteActive(g.t, false, false) ||
                    note.body->pitchTrack[0] != P) {
                    continue;
                }
                if (s.start <= K && K < s.end) {
                    used = i;
                    break;
                }
                // The first note of this band that starts later sets the end of a new note, so
                // that two notes of one band do not overlap. Without one, the new note runs to the
                // end of the span, and later rounds of K fill its other frames.
                if (s.start > K) {
                    N = s.start;
                    break;
                }
            }
            if (used < 0 && N > K) {
                const bool had = J <= I;
                used = createBandNote(g, P, K, N);
                if (used < 0) {
                    continue;
                }
                // J and I stay on their notes and take the new one in.
                if (had) {
                    // With J = 3 and I = 5, a note inserted at 4 gives J = 3 and I = 6. One
                    // inserted at 3 first pushes J to 4, and the minimum brings it back to 3.
                    J = J >= used ? J + 1 : J;
                    I = I >= used ? I + 1 : I;
                    J = std::min(J, used);
                    I = std::max(I, used);
                } else {
                    J = used;
                    I = used;
                }
            }
            if (used < 0) {
                continue;
            }
            // Fetched again by index, because making a note moves records and may reallocate the
            // list.
            NoteRecord& note = gTracks[g.t].noteLists[0].notes[used];
            NoteBody* body = note.body;
            const NoteSpan s = spanOf(note, g);
            const int32_t Q = bodyFrame(s, K);
            if (Q < 0 || Q >= body->frameCount()) {
                continue;
            }
            const int32_t count = unpitchedBandCount(kind);
            const float width = count > 0 ? (gBandTable[band].upperEdge - gBandTable[band].lowerEdge) / count : 0.0f;
            // The window is one period of the sub-band spacing, so narrower sub-bands get longer
            // windows. At a rate of 48000, a band from 1000 to 2000 Hz in 4 parts has a width of
            // 250 Hz and a window of 192 samples.
            const int32_t L = width > 0.0f ? static_cast<int32_t>(std::lround(g.rate / width)) : 0;
            const int64_t reference = static_cast<int64_t>(K - b.bufferFirst) * g.samplesPerFrame;
            const int64_t start = reference + g.samplesPerFrame / 2 - L / 2;
            float bandFrequencies[kMultiples];
            float amplitudes[2][kMultiples];
            float phases[2][kMultiples];
            const int32_t subBands = std::min(count, kMultiples);
            for (int32_t j = 1; j <= subBands; ++j) {
                bandFrequencies[j - 1] = unpitchedBandFrequency(kind, j);
            }
            for (int32_t h = 0; h < 2; ++h) {
                estimatePartialsAt(b.channels[h + 1].samples, length, start, L, reference, g.rate, bandFrequencies, subBands,
                                   true, amplitudes[h], phases[h]);
            }
            for (int32_t j = 1; j <= subBands; ++j) {
                const float R = bandFrequencies[j - 1];
                if (R <= 0.0f) {
                    break;
                }
                const float a[2] = {amplitudes[0][j - 1], amplitudes[1][j - 1]};
                const float p[2] = {phases[0][j - 1], phases[1][j - 1]};
                if (j == 1) {
                    body->pitchTrack[0] = R;
                    if (body->formantTrack != nullptr) {
                        body->formantTrack[0] = R;
                    }
                }
                if (!body->ensureHarmonic(j - 1, static_cast<float>(g.period))) {
                    continue;
                }
                if (layersOf(body, j - 1) == 0 && body->addHarmonicLayer(j - 1, static_cast<float>(g.period)) == 255) {
                    continue;
                }
                const double mean = (a[0] + a[1]) / 2.0;
                freq(body, j - 1, 0, Q) = R;
                amp(body, j - 1, 0, Q) =
                    mean > 0.0 ? static_cast<uint16_t>(std::min(32767.0, 32767.0 * std::pow(mean / 32767.0, kLoudnessInverse)))
                               : 0;
                phasePair(body, j - 1, 0, Q) = packPhases(p[0], p[1]);
                // Panning follows the second channel's share of the sum, from -32767 to 32767.
                // Amplitudes of 1 and 3 give 0.75 x 65534 - 32767 = 16383.5, stored as 16384.
                // Silence keeps the starting value, which truncates to 0, the centre.
                double value = 0.5001;
                if (a[0] + a[1] > 0.0f) {
                    const double raw = a[1] / (a[0] + a[1]) * 65534.0 - 32767.0;
                    value = raw < 0.0 ? raw - 0.5001 : raw + 0.5001;
                }
                pan(body, j - 1, 0, Q) = static_cast<int16_t>(std::clamp(static_cast<int32_t>(value), -32767, 32767));
            }
        }
    }
    endProgress();
    return true;
}

// Runs the whole transfer under both locks: undo point, setup, each selected pitched note, then
// one update of the span. The pitched notes must all be done before the update, because it can
// insert notes and so make the indices in chosen stale. Returns false without a track or
// selection, when setup fails, or after Escape.
bool transferSelectionToUnpitched(int32_t count, NoteIndexSet* given) {
    const Geometry g = geometry();
    NoteGroupNode* selection = gCurrentSelection;
    if (g.t < 0 || selection == nullptr || g.period <= 0.0) {
        return false;
    }
    bool completed = true;
    {
        const ZelListLock zelList;   // the undo point writes the list
        TrackDataLock lock;
        float start = -1.0f;
        float end = -1.0f;
        (void)selectedTimeRange(&start, &end, false, nullptr);
        const int32_t spanStart = static_cast<int32_t>(start / g.period + 0.5);
        const int32_t spanEnd = static_cast<int32_t>(end / g.period + 0.5);
        NoteIndexSet local{};
        NoteIndexSet* set = given;
        if (set == nullptr) {
            captureSelection(&local, false, selection);
            set = &local;
        }
        int32_t first = 0;
        int32_t last = 0;
        unpitchedNoteRange(spanStart, spanEnd, &first, &last);
        if (first <= last) {
            // The update rewrites the unpitched notes of the span although they may not be
            // selected, so the undo point has to include them.
            addNoteIndexRange(set, g.t, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
        }
        // The selection is read before the undo point frees the set.
        std::vector<uint32_t> chosen(selection->noteIndices, selection->noteIndices + selection->noteCount);
        (void)saveUndoPoint(set, false, -1, false, false);
        if (setUpUnpitchedBuffer(start, end, count < 0)) {
            beginProgress(count >= 0 ? u"Transferring To Unpitched Buffer" : u"Transferring From Unpitched Buffer");
            NoteList& list = gTracks[g.t].noteLists[0];
            for (size_t n = 0; n < chosen.size(); ++n) {
                const uint32_t index = chosen[n];
                // Single-value notes are skipped here: setup has already synthesised those of the
                // span, and a second pass would add their sound twice.
                if (index >= list.count || list.notes[index].body == nullptr || single(list.notes[index].body)) {
                    continue;
                }
                setProgress(static_cast<int32_t>(n * 100 / chosen.size()), nullptr);
                if (escapeDown()) {
                    completed = false;
                    break;
                }
                (void)transferNoteToUnpitchedBuffer(static_cast<int32_t>(index), count);
            }
            // Energy already taken from pitched notes reaches the unpitched
            // ones even after Escape: nothing is lost until an undo.
            (void)updateUnpitchedNotes(false);
        } else {
            completed = false;
        }
        endProgress();
    }
    // Both steps run after the block above has released its locks. They also run when the transfer
    // was stopped, since notes may have changed by then.
    if (gUnpitchedBufferHooks.invalidateNoteRenders != nullptr) {
        gUnpitchedBufferHooks.invalidateNoteRenders();
    }
    if (gUnpitchedBufferHooks.markModified != nullptr) {
        gUnpitchedBufferHooks.markModified();
    } else if (gCurrentZelRow >= 0) {
        setZelModified(gCurrentZelRow, true, -1);
    }
    return completed;
}

bool setUpUnpitchedBufferForNote(int32_t note, bool flag) {
    const Geometry g = geometry();
    if (g.t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[g.t].noteLists[0].count) {
        return false;
    }
    // The reference is read before setup and its times are passed by value. The flag selects the
    // wide margins that estimating from the buffer needs.
    const NoteRecord& record = gTracks[g.t].noteLists[0].notes[note];
    return setUpUnpitchedBuffer(record.effectiveStart, record.effectiveEnd, flag);
}

// The three steps for a single note, with no undo point and no hook calls, which stay with the
// caller. The final update can insert notes, so afterwards the index may mean a different note.
bool transferNoteThroughUnpitchedBuffer(int32_t note, int32_t count) {
    if (!setUpUnpitchedBufferForNote(note, count < 0)) {
        return false;
    }
    (void)transferNoteToUnpitchedBuffer(note, count);
    return updateUnpitchedNotes(false);
}
