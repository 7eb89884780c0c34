// Copying, moving and mixing harmonics between notes, and removing timbre.
// A body's "multiples" are its harmonics (harmonicCount) and the harmonics
// of a multiple are its layers (layerCounts).
#include "editing/harmonic_mixing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_phases.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/editing_hooks.h"

namespace {

// Upper bound on multiples per body. Per-multiple arrays, and the rows of the loudness tables
// further down, have exactly this many entries, so multiple m of table row i sits at i *
// kMultiples + m.
constexpr int32_t kMultiples = kMaxHarmonics;
constexpr double kTwoPi = 6.283185307179586;
// Exponent from amplitude to loudness. Ten times the amplitude gives four times the loudness, so
// an amplitude of 1000 becomes 64. kLoudnessInverse is its reciprocal and turns 64 back into 1000;
// the two must change together.
constexpr double kLoudnessPower = 0.6020599913;
constexpr double kLoudnessInverse = 1.6609640475208238;
// Largest stored amplitude and largest panning magnitude. Amplitudes live in uint16_t but are held
// to this half of the range by saturate16.
constexpr double kFullScale = 32767.0;

// Set by the test function below and cleared by the next allocateTable call, which then reports
// failure. One request therefore fails exactly one allocation.
std::atomic<bool> gFailNextTimbreTable{false};

// Such a body has one pitch, one formant and one frequency per layer for its whole length, read at
// index 0, while amplitudes, phases and pannings still have one value per frame.
bool unpitched(const NoteBody* b) { return b->isSingleValue(); }

int32_t multipleCount(const NoteBody* b) { return b == nullptr ? 0 : b->harmonicCount; }

// Layers of multiple m, 0 where the body has none.
int32_t layerCount(const NoteBody* b, int32_t m) {
    if (b == nullptr || m < 0 || m >= b->harmonicCount || b->harmonics[m] == nullptr) {
        return 0;
    }
    return b->layerCounts[m];
}

// A null mask selects every multiple. Otherwise the mask is indexed directly, so it needs an entry
// for each multiple that is asked about.
bool selected(const uint8_t* mask, int32_t m) { return mask == nullptr || mask[m] != 0; }

// Frames are absolute positions and the range is half open: firstFrame belongs to the body,
// endFrame does not. A null body has no frames.
bool hasFrame(const NoteBody* b, int32_t d) {
    return b != nullptr && d >= b->firstFrame && d < b->endFrame;
}

int32_t frameIndex(const NoteBody* b, int32_t d) { return d - b->firstFrame; }

// Layers of a multiple are stored one after another, each frameCount() values long. With 100
// frames, firstFrame 20, layer 2 and frame 25 the index is 2 * 100 + 5 = 205. Nothing is checked
// here: callers must first establish hasFrame and that k is below layerCount.
uint16_t& amp(NoteBody* b, int32_t m, int32_t k, int32_t d) {
    return b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frameIndex(b, d)];
}
uint16_t ampOf(const NoteBody* b, int32_t m, int32_t k, int32_t d) {
    return b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frameIndex(b, d)];
}
float& freq(NoteBody* b, int32_t m, int32_t k, int32_t d) {
    // The stride between layers is valueCount() and not frameCount(), as frequencies follow the
    // layout of the pitch track. For an unpitched body every frame of a layer resolves to the same
    // slot, so a write at one frame changes the whole layer.
    const int32_t v = b->valueCount();
    return b->harmonics[m]->frequencies[static_cast<size_t>(k) * v + (unpitched(b) ? 0 : frameIndex(b, d))];
}
float freqOf(const NoteBody* b, int32_t m, int32_t k, int32_t d) {
    // The const is cast away just to share the index calculation of freq; the value is read and
    // not written.
    return freq(const_cast<NoteBody*>(b), m, k, d);
}
// Each word packs two phases of 16 bits, in units of 1/10000 radian. Copying the word keeps both
// together, which is how the mixing code moves phases between bodies.
uint32_t& phase(NoteBody* b, int32_t m, int32_t k, int32_t d) {
    return b->harmonics[m]->phasePairs[static_cast<size_t>(k) * b->frameCount() + frameIndex(b, d)];
}
int16_t& pan(NoteBody* b, int32_t m, int32_t k, int32_t d) {
    return b->harmonics[m]->pannings[static_cast<size_t>(k) * b->frameCount() + frameIndex(b, d)];
}
// Zero stands for no pitch, both for a frame outside the body and for a missing track. Callers
// test for it before dividing or taking a logarithm.
float pitchAt(const NoteBody* b, int32_t d) {
    if (!hasFrame(b, d) || b->pitchTrack == nullptr) {
        return 0.0f;
    }
    return b->pitchTrack[unpitched(b) ? 0 : frameIndex(b, d)];
}
// Unlike pitchAt this does no checking: the track must exist and, for a pitched body, the frame
// must lie inside it.
float* pitchSlot(NoteBody* b, int32_t d) { return &b->pitchTrack[unpitched(b) ? 0 : frameIndex(b, d)]; }
float formantAt(const NoteBody* b, int32_t d) {
    if (!hasFrame(b, d) || b->formantTrack == nullptr) {
        return 0.0f;
    }
    return b->formantTrack[unpitched(b) ? 0 : frameIndex(b, d)];
}
// Null when the body has no formant track, so callers must test the pointer before writing through
// it.
float* formantSlot(NoteBody* b, int32_t d) {
    return b->formantTrack == nullptr ? nullptr : &b->formantTrack[unpitched(b) ? 0 : frameIndex(b, d)];
}

// Frequency of multiple m from fundamental f and inharmonicity B.
float idealFrequency(int32_t m, float f, float B) {
    const double n = m + 1;
    // Stretched harmonic series: multiple 0 is the fundamental and stays at f, because n * n - 1
    // is then 0. For m = 1, f = 100 and B = 0.001 the result is 200 * (1 + 0.001 * 3) = 200.6.
    // With B at zero or below it is a plain multiple.
    return static_cast<float>(B > 0.0f ? n * f * (1.0 + B * (n * n - 1.0)) : n * f);
}

uint16_t saturate16(double v) {
    // The cast drops the fraction, so callers that want rounding add 0.5 and take the floor before
    // they call.
    return static_cast<uint16_t>(std::clamp(v, 0.0, kFullScale));
}
int16_t roundPan(double v) {
    // Halves are rounded away from zero, so left and right behave alike: 2.5 gives 3 and -2.5
    // gives -3.
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return static_cast<int16_t>(std::clamp(r, -kFullScale, kFullScale));
}

// A mask selecting every multiple of the body counts as none.
const uint8_t* normaliseMask(const uint8_t* mask, const NoteBody* body) {
    if (mask == nullptr || body == nullptr) {
        return mask;
    }
    // Later steps use a null mask as the sign that the whole note takes part; the pitch track, for
    // example, is mixed only then. A mask that merely happens to select everything must therefore
    // end up null as well.
    for (int32_t m = 0; m < body->harmonicCount; ++m) {
        if (mask[m] == 0) {
            return mask;
        }
    }
    return nullptr;
}

// The fade weight of frame d of the run [start, end).
double fadeWeight(int32_t d, int32_t start, int32_t end, int32_t fadeIn, int32_t fadeOut) {
    const int32_t n = end - d;
    const int32_t i = d - start;
    // Neither ramp reaches 0 inside the run. With fadeIn 3 the first frames weigh 1/4, 2/4, 3/4
    // and then 1; with fadeOut 3 the last three weigh 3/4, 2/4 and 1/4. Where the ramps overlap in
    // a short run the weights multiply.
    const double out = n - 1 < fadeOut ? static_cast<double>(n) / (fadeOut + 1) : 1.0;
    const double in = i < fadeIn ? static_cast<double>(i + 1) / (fadeIn + 1) : 1.0;
    return out * in;
}

int32_t fadeFrames(float seconds, float period) {
    if (period <= 0.0f) {
        return 0;
    }
    // Rounded to the nearest whole frame: 0.1 seconds at a period of 0.01 is 10 frames. A negative
    // time gives 0, which means no fade.
    return std::max(0, static_cast<int32_t>(std::floor(seconds / period + 0.5f)));
}

float factorOrUnity(float db) { return db != 0.0f ? dbToFactor(db) : 1.0f; }

// The edit session's bodies when it is open on body (same id, not paused).
bool sessionOn(const NoteBody* body) {
    const NoteEditSession& s = gNoteEditSession;
    return s.readCopy != nullptr && s.layoutCopy != nullptr && s.paused == 0 && body != nullptr &&
           s.readCopy->bodyId == body->bodyId;
}

// Owns copies made by a call.
struct OwnedBody {
    // Null until a copy has succeeded. The destructor releases the body on every way out of the
    // caller, so the early error returns need no clean-up.
    NoteBody* body = nullptr;
    ~OwnedBody() { deleteNoteBody(body); }
};

// The holder must still be empty, because its pointer is overwritten without releasing an earlier
// body. On failure it is left unchanged.
bool copyBody(const NoteBody* source, OwnedBody& out) {
    NoteBody* copy = nullptr;
    if (!duplicateNoteBody(source, &copy, false, false, false, 255, nullptr, false, -1.0f, -1.0f,
                           false)) {
        return false;
    }
    out.body = copy;
    return true;
}

// Sum of the layer amplitudes of multiple m at frame d, layers [0, count).
double layerSum(const NoteBody* b, int32_t m, int32_t count, int32_t d) {
    double sum = 0.0;
    if (!hasFrame(b, d)) {
        return 0.0;
    }
    // Limited to the layers the body really has, so a caller may pass a count taken from another
    // body, or from before a resize.
    count = std::min(count, layerCount(b, m));
    for (int32_t k = 0; k < count; ++k) {
        sum += ampOf(b, m, k, d);
    }
    return sum;
}

// Plain mean that does not weigh layers by amplitude. The frame is not checked, so it must lie in
// the body. mixHarmonicFrame forms the same mean again to find what a script changed, so the two
// must stay alike.
double meanLayerFrequency(const NoteBody* b, int32_t m, int32_t d) {
    const int32_t count = layerCount(b, m);
    if (count == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        sum += freqOf(b, m, k, d);
    }
    return sum / count;
}

// State shared by the steps of one copy call. Values are blended from V, the result is built up in
// r, and the commit carries it into P. In an edit session V and r are the session's copies;
// otherwise they are temporary copies, or simply P itself when no copies are needed.
struct MixContext {
    NoteBody* P = nullptr;   // the destination's own body
    NoteBody* V = nullptr;   // the destination as it was before the call
    NoteBody* r = nullptr;   // the working body
    const NoteBody* S = nullptr;   // source body
    const uint8_t* mask = nullptr;
    const uint8_t* sourceMask = nullptr;
    // Leading layers of the destination that remain per multiple. Source layer j is placed at
    // kept[m] + j, so this count is also the boundary between old and new material.
    int32_t kept[kMultiples] = {};
    int32_t keptTotal = 0;
    int32_t sourceCount[kMultiples] = {};   // source layers added per multiple
    // M is the gain on the destination's own amplitudes, G the gain on the source's, and T the
    // frequency ratio of the transposition.
    double M = 1.0, G = 1.0, T = 1.0;
    uint8_t mix = 0;
};

// Per-frame steps.
void mixHarmonicPanning(MixContext& c, int32_t d, double p, double w) {
    for (int32_t m = 0; m < multipleCount(c.r); ++m) {
        for (int32_t k = 0; k < layerCount(c.r, m); ++k) {
            int16_t& current = pan(c.r, m, k, d);
            double result;
            if (hasFrame(c.V, d)) {
                const double q = k < layerCount(c.V, m) ? pan(c.V, m, k, d) : 0.0;
                // The panning moves from the old value q toward the source's p by the share w.
                // With q = 0, p = 100 and w = 0.25 the target is 25. A working value that has
                // already gone further, say 40, is kept, so repeating a mix does not pull it back.
                const double target = p * w + (1.0 - w) * q;
                result = q <= p ? std::max<double>(current, target) : std::min<double>(current, target);
            } else {
                result = std::max<double>(current, p * w);
            }
            current = roundPan(result);
        }
    }
}

void mixHarmonicFrame(MixContext& c, int32_t d, int32_t s, const HarmonicFrameRecord& rec, double D) {
    // Weight of this frame's mix, between 0 and 1. It stays 1 unless the near-pitch option finds
    // the two pitches apart.
    double o = 1.0;
    const NoteBody* S = c.S;
    if ((c.mix & kMixNearPitchOnly) != 0 && !unpitched(S)) {
        const double fs = pitchAt(S, s);
        const double fd = pitchAt(c.V, d);
        // Hertz to a note number, with 440 giving 12 * 5 + 9 = 69, so the difference of two
        // results is in semitones. A missing pitch counts as number 0, which puts it far from
        // ordinary pitches and normally ends the mix for this frame.
        const double ps = fs > 0 ? 12.0 * std::log2(fs * 32.0 / 440.0) + 9.0 : 0.0;
        const double pd = fd > 0 ? 12.0 * std::log2(fd * 32.0 / 440.0) + 9.0 : 0.0;
        if (ps != pd) {
            const double delta = std::fabs(ps - pd);
            if (delta >= 1.0) {
                return;
            }
            // Uses the rising half of the Hann table, read backwards from its middle. Equal
            // pitches skip it with weight 1, half a semitone gives index 256 and a weight of about
            // 0.5, and close to a whole semitone the index reaches 0, where the weight is 0 and
            // the frame is left alone.
            const int32_t index = std::clamp(static_cast<int32_t>(std::floor(512.0 - 512.0 * delta)), 0, 1023);
            o = mixHannTable()[index];
            if (o == 0.0) {
                return;
            }
        }
    }
    const bool subtract = (c.mix & kMixSubtract) != 0;
    if ((c.mix & kMixHarmonics) != 0) {
        const int32_t multiples = std::min<int32_t>(multipleCount(S), kMultiples);
        for (int32_t m = 0; m < multiples; ++m) {
            if (!selected(c.mask, m) || !selected(c.sourceMask, m) || m >= multipleCount(c.r)) {
                continue;
            }
            // Loudness of the kept layers before anything is added, needed both for sharing out
            // the source's amplitude and for restoring the level at the end. It has to be taken
            // ahead of the writes below.
            const double K = m < multipleCount(c.V) ? layerSum(c.r, m, c.kept[m], d) : 0.0;
            if (unpitched(c.V)) {
                const double u = o * rec.pairs[m].amplitude;
                const int32_t count = std::min(c.kept[m], layerCount(c.r, m));
                if (K != 0.0) {
                    // No layers are appended in an unpitched body; the source's amplitude is
                    // divided among the existing ones in proportion to their size. For layers of
                    // 300 and 100 and u = 200 the shares are 150 and 50, giving 450 and 150, or
                    // 150 and 50 when subtracting.
                    for (int32_t k = 0; k < count; ++k) {
                        uint16_t& a = amp(c.r, m, k, d);
                        const double share = u * a / K;
                        a = subtract ? saturate16(std::floor(std::max(a - share + 0.5, 0.0)))
                                     : saturate16(std::floor(a + share + 0.5));
                    }
                } else if (!subtract && layerCount(c.r, m) > 0) {
                    // With nothing sounding there are no proportions to divide by, so the first
                    // layer takes the whole amount.
                    amp(c.r, m, 0, d) = saturate16(std::floor(u + 0.5));
                }
            } else {
                const int32_t count = std::min(c.sourceCount[m], layerCount(S, m));
                double sumF = 0.0;
                double sumA = 0.0;
                for (int32_t j = 0; j < count; ++j) {
                    sumF += freqOf(S, m, j, s);
                    sumA += ampOf(S, m, j, s);
                }
                const double meanF = count > 0 ? c.T * sumF / count : 0.0;
                sumA *= c.G;
                // Ratios between the frame record and the source's own values. Both are 1 unless a
                // script effect changed the record. If it halves a multiple's amplitude, q is 0.5
                // and each layer of that multiple is halved, which carries one change per multiple
                // over to all its layers.
                const double v = meanF != 0.0 ? rec.pairs[m].frequency / meanF : 0.0;
                const double q = sumA != 0.0 ? rec.pairs[m].amplitude / sumA : 0.0;
                for (int32_t j = 0; j < count; ++j) {
                    const int32_t x = c.kept[m] + j;
                    if (x >= layerCount(c.r, m)) {
                        break;
                    }
                    float& sf = freq(const_cast<NoteBody*>(S), m, j, s);
                    if (sf == 0.0f) {
                        sf = idealFrequency(m, pitchAt(S, s), S->inharmonicity);
                    }
                    freq(c.r, m, x, d) = static_cast<float>(sf * c.T * v);
                    phase(c.r, m, x, d) = phase(const_cast<NoteBody*>(S), m, j, s);
                    const double E = ampOf(S, m, j, s) * c.G * q * o;
                    if (!subtract) {
                        uint16_t& a = amp(c.r, m, x, d);
                        // Takes the larger of the two values instead of adding, so mixing the same
                        // source frame again during a session does not make the layer grow.
                        a = saturate16(std::floor(std::max(E, static_cast<double>(a)) + 0.5));
                    }
                }
            }
            // Without kMixVolume the multiple keeps the level it had and just its make-up changes.
            // If the kept layers summed to 400 and the new ones bring the total to 800, every
            // layer is halved. A multiple that was silent before has K = 0 and ends silent.
            if ((c.mix & kMixVolume) == 0) {
                const double newSum = layerSum(c.r, m, layerCount(c.r, m), d);
                if (newSum != 0.0) {
                    for (int32_t k = 0; k < layerCount(c.r, m); ++k) {
                        uint16_t& a = amp(c.r, m, k, d);
                        a = saturate16(std::floor(a * K / newSum + 0.5));
                    }
                }
            }
        }
    } else if ((c.mix & kMixVolume) != 0 && D != 0.0) {
        // Scales the destination to the source's total amplitude. With D = 200 and a source of 400
        // the factor is 2; a near-pitch weight of 0.5 softens it to 1.5. D = 0 is excluded above
        // because it is the divisor.
        const double factor = (rec.amplitude / D) * o + (1.0 - o);
        for (int32_t m = 0; m < multipleCount(c.r); ++m) {
            if (!selected(c.mask, m)) {
                continue;
            }
            for (int32_t k = 0; k < layerCount(c.r, m); ++k) {
                uint16_t& a = amp(c.r, m, k, d);
                a = saturate16(std::floor(a * factor + 0.5));
            }
        }
    }
}

// Draws the harmonic frequencies toward the source's series rebuilt on the fundamental F. A source
// layer keeps its ratio to the source's pitch; where it has no usable frequency the ideal series
// fills in. The blend starts from V and is applied to r.
void mixHarmonicFrequencies(MixContext& c, int32_t d, int32_t s, double F, double w) {
    const NoteBody* S = c.S;
    const double sourceF0 = pitchAt(S, s);
    for (int32_t m = 0; m < multipleCount(c.r); ++m) {
        if (!selected(c.mask, m) || !selected(c.sourceMask, m)) {
            continue;
        }
        for (int32_t j = 0; j < layerCount(c.r, m); ++j) {
            double f;
            if (j < layerCount(S, m) && freqOf(S, m, j, s) != 0.0f && sourceF0 != 0.0) {
                f = freqOf(S, m, j, s) * F / sourceF0;
            } else {
                f = idealFrequency(m, static_cast<float>(F), S->inharmonicity);
            }
            const double l = f * c.T;
            float& current = freq(c.r, m, j, d);
            if (hasFrame(c.V, d)) {
                double g = j < layerCount(c.V, m) ? freqOf(c.V, m, j, d) : 0.0;
                if (g == 0.0) {
                    g = idealFrequency(m, pitchAt(c.V, d), c.V->inharmonicity);
                }
                const double target = (1.0 - w) * g + w * l;
                // The working value changes only if the target lies further along the way from g
                // to l. From 100 toward 200 with w = 0.5 the target is 150: a current value of 100
                // becomes 150, while 160 stays.
                const bool toward = g <= l ? target >= current : target <= current;
                if (toward && target != current) {
                    current = static_cast<float>(target);
                }
            } else {
                // With no earlier value to blend from, the source's frequency is taken whole,
                // along with the phase of the matching layer.
                current = static_cast<float>(l);
                if (j < layerCount(S, m)) {
                    phase(c.r, m, j, d) = phase(const_cast<NoteBody*>(S), m, j, s);
                }
            }
        }
    }
}

// Moves value toward target by the toward-rule: keeps the larger when the
// read value lies below the working one, else the smaller.
float toward(float current, float blend, float before, float working, bool strict) {
    // The flag decides ties alone: when before equals working, strict keeps the smaller value and
    // non-strict the larger. With before 100, working 200, blend 150 and current 170 the result is
    // 170.
    const bool up = strict ? before < working : before <= working;
    return up ? std::max(current, blend) : std::min(current, blend);
}

}  // namespace

const float* mixHannTable() {
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid; C++ makes the initialisation of a local static safe between threads. The window is 0
    // at both ends and peaks between entries 511 and 512.
    static const std::vector<float> table = [] {
        std::vector<float> h(1024);
        for (int32_t i = 0; i < 1024; ++i) {
            h[i] = static_cast<float>((1.0 - std::cos(kTwoPi * i / 1023.0)) / 2.0);
        }
        return h;
    }();
    return table.data();
}

// Fills the gaps that a resize leaves in pitched layers. A frequency of 0 marks an unfilled frame:
// it gets the ideal frequency, and its phase continues from the frame before. Frames that already
// have a frequency are left as they are and restart the running phases.
void fillHarmonicFrequenciesAndPhases(NoteBody* body, float framePeriod) {
    if (body == nullptr || unpitched(body)) {
        return;
    }
    for (int32_t m = 0; m < multipleCount(body); ++m) {
        for (int32_t k = 0; k < layerCount(body, m); ++k) {
            double p1 = 0.0;
            double p2 = 0.0;
            for (int32_t d = body->firstFrame; d < body->endFrame; ++d) {
                float& f = freq(body, m, k, d);
                uint32_t& word = phase(body, m, k, d);
                if (f != 0.0f) {
                    p1 = (word & 0xFFFFu) / 10000.0;
                    p2 = (word >> 16) / 10000.0;
                } else {
                    f = idealFrequency(m, pitchAt(body, d), body->inharmonicity);
                    p1 = wrapPhase(p1);
                    p2 = wrapPhase(p2);
                    // Phases are stored as 10000 steps per radian, so one full turn is about 62832
                    // and fits in 16 bits. That is why both are wrapped before they are packed.
                    const uint32_t low = static_cast<uint32_t>(p1 * 10000.0 + 0.5001) & 0xFFFFu;
                    const uint32_t high = static_cast<uint32_t>(p2 * 10000.0 + 0.5001) & 0xFFFFu;
                    word = low | (high << 16);
                }
                // Phase advance over one frame: 100 Hz with a period of 0.0025 seconds is a
                // quarter turn, about 1.571. In a layer whose first frames are empty, both phases
                // start from 0.
                const double step = f * kTwoPi * framePeriod;
                p1 = wrapPhase(p1 + step);
                p2 = wrapPhase(p2 + step);
            }
        }
    }
}

// Makes the receiver ready to take amplitude removed from the destination. Its layout only grows,
// by the selected multiples where the destination has more layers. The receiver must not be null.
// Returns -1 when growing fails and 0 otherwise, also when nothing had to change.
int32_t prepareRemoveToBody(NoteBody* receiver, const NoteBody* destination, int32_t start,
                            int32_t end, float framePeriod, const uint8_t* mask) {
    uint8_t counts[kMultiples];
    std::memcpy(counts, receiver->layerCounts, sizeof counts);
    int32_t multiples = receiver->harmonicCount;
    // Entries past the body's harmonicCount are not in use and are cleared, so that growing the
    // multiple count does not turn their contents into layers.
    for (int32_t m = receiver->harmonicCount; m < kMultiples; ++m) {
        counts[m] = 0;
    }
    bool grow = false;
    for (int32_t m = 0; m < multipleCount(destination); ++m) {
        if (!selected(mask, m)) {
            continue;
        }
        const int32_t want = layerCount(destination, m);
        if (want > layerCount(receiver, m)) {
            counts[m] = static_cast<uint8_t>(want);
            multiples = std::max(multiples, m + 1);
            grow = true;
        }
    }
    if (grow && !receiver->resize(-1, multiples, counts, framePeriod, -1)) {
        return -1;
    }
    const int32_t last = std::min(end, receiver->endFrame);
    for (int32_t m = 0; m < multipleCount(destination); ++m) {
        if (!selected(mask, m)) {
            continue;
        }
        const int32_t count = std::min(layerCount(destination, m), layerCount(receiver, m));
        for (int32_t d = std::max(start, receiver->firstFrame); d < last; ++d) {
            if (!hasFrame(destination, d)) {
                continue;
            }
            for (int32_t k = 0; k < count; ++k) {
                // A silent slot takes over the destination's frequency and phase, so amplitude
                // added there later sounds as it did in the note it came from. Slots that already
                // sound keep their own.
                if (amp(receiver, m, k, d) == 0) {
                    phase(receiver, m, k, d) = phase(const_cast<NoteBody*>(destination), m, k, d);
                    freq(receiver, m, k, d) = freqOf(destination, m, k, d);
                }
            }
        }
    }
    return 0;
}

// Mixes a run of a source into a note. The result is built in the working body r, frame by frame,
// from the earlier state V and the source S; the commit then moves the note's body P toward r,
// weighted by the fades. Checks and resizes come first, so failures there return before the note's
// sound has changed. With no usable source the call can still scale and transpose the note itself.
int32_t copyHarmonicsToNote(const HarmonicCopyRequest& a) {
    // 1. Checks.
    if (a.track < 0 || a.track >= kMaxTracks || a.note == nullptr) {
        return kMixNoDestination;
    }
    if (a.start >= a.end) {
        return kMixEmptyRun;
    }
    if (a.stretch != 0) {
        return kMixStretchAsked;
    }
    if (a.note->body == nullptr) {
        return kMixNoDestination;
    }
    const float W = a.note->framePeriod(a.track);
    MixContext c;
    c.mix = a.mix;
    c.P = a.note->body;
    const bool session = sessionOn(c.P);
    c.V = session ? gNoteEditSession.readCopy : c.P;
    c.r = session ? gNoteEditSession.layoutCopy : c.P;
    const bool harmonicsMix = (a.mix & kMixHarmonics) != 0;
    const bool pitchMix = (a.mix & kMixPitch) != 0;

    // The source, when it takes part.
    const int32_t sourceSlot = resolveTrack(a.sourceTrack);
    const NoteBody* sourceBody = a.sourceNote != nullptr ? a.sourceNote->body : nullptr;
    // A missing source, or a source range that misses its body, is not an error here. The source
    // steps are skipped and the rest runs.
    bool haveSource = sourceBody != nullptr && sourceSlot >= 0 &&
                      a.sourceStart < sourceBody->endFrame && a.sourceEnd > sourceBody->firstFrame &&
                      a.sourceStart < a.sourceEnd;
    const bool sourceIsDestination = haveSource && (a.sourceNote == a.note || sourceBody == c.P);
    if (haveSource && unpitched(sourceBody) != unpitched(c.P)) {
        return kMixKindsDiffer;
    }
    NoteBody* receiver = a.removeToNote != nullptr ? a.removeToNote->body : nullptr;
    if (a.removeToNote != nullptr && (receiver == nullptr || unpitched(receiver) != unpitched(c.P))) {
        return receiver == nullptr ? kMixReceiverFailed : kMixKindsDiffer;
    }

    // 2. An open session's working copy holds at least the note's layers.
    if (session) {
        uint8_t counts[kMultiples];
        // The commit visits just the layers that both P and r have. If r had fewer than the note,
        // the extra layers of the note would be left out of the edit.
        bool widen = c.r->harmonicCount < c.P->harmonicCount;
        for (int32_t m = 0; m < kMultiples; ++m) {
            counts[m] = static_cast<uint8_t>(std::max(layerCount(c.r, m), layerCount(c.P, m)));
            widen = widen || counts[m] > layerCount(c.r, m);
        }
        if (widen && !c.r->resize(-1, std::max(c.r->harmonicCount, c.P->harmonicCount), counts, W, -1)) {
            return kMixNoMemory;
        }
    }

    // 3. Masks, fades, the destination's own gain.
    c.mask = normaliseMask(a.mask, c.V);
    const int32_t fadeIn = fadeFrames(a.fadeIn, W);
    const int32_t fadeOut = fadeFrames(a.fadeOut, W);
    c.M = factorOrUnity(a.thisVolume);
    c.G = factorOrUnity(a.volume);
    // Semitones to a frequency ratio: 12 gives 2 and -12 gives 0.5.
    c.T = std::pow(2.0, a.transposeBy / 12.0);

    // Copies: the source is read untouched, and harmonic mixing works apart
    // from the note until the commit.
    OwnedBody copyV;
    OwnedBody copyR;
    // Without copies and without a session, P, V and r are one body: the steps below then write
    // straight into the note, and the commit compares equal values. Mixing harmonics needs the old
    // and new layers side by side, and a note mixed into itself must not read what it has just
    // written.
    const bool copies = !session && (harmonicsMix || sourceIsDestination) && (haveSource || harmonicsMix);
    if (copies) {
        if (!copyBody(c.P, copyV) || !copyBody(c.P, copyR)) {
            return kMixNoMemory;
        }
        c.V = copyV.body;
        c.r = copyR.body;
    }
    // When the note is its own source it is read through V, so writes to r do not feed back into
    // the mix.
    c.S = haveSource ? (sourceIsDestination ? c.V : sourceBody) : nullptr;
    if (haveSource) {
        c.sourceMask = normaliseMask(a.sourceMask, c.S);
    }

    // 4. The destination's own material scaled (in the working body).
    const int32_t scaleFirst = std::max(a.start, c.V->firstFrame);
    const int32_t scaleEnd = std::min(a.end, c.V->endFrame);
    if (harmonicsMix) {
        for (int32_t d = scaleFirst; d < scaleEnd; ++d) {
            if (!hasFrame(c.r, d)) {
                continue;
            }
            for (int32_t m = 0; m < multipleCount(c.r); ++m) {
                if (!selected(c.mask, m)) {
                    continue;
                }
                const int32_t count = std::min(layerCount(c.r, m), layerCount(c.V, m));
                for (int32_t k = 0; k < count; ++k) {
                    // Calculated from V and not from r, so in a session a second call starts again
                    // from the read copy and the gain is not applied twice. Layers of r beyond
                    // those of V are not scaled.
                    amp(c.r, m, k, d) = saturate16(std::floor(ampOf(c.V, m, k, d) * c.M + 0.5));
                }
            }
        }
    }
    if (copies && harmonicsMix) {
        // The read body is the scaled note, as the commit compares with it.
        for (int32_t d = scaleFirst; d < scaleEnd; ++d) {
            for (int32_t m = 0; m < multipleCount(c.V); ++m) {
                if (!selected(c.mask, m)) {
                    continue;
                }
                for (int32_t k = 0; k < layerCount(c.V, m); ++k) {
                    uint16_t& x = amp(c.V, m, k, d);
                    x = saturate16(std::floor(x * c.M + 0.5));
                }
            }
        }
    }

    // Default for the calls that add no layers: everything V has is kept. The layout step below
    // lowers these counts when harmonics are mixed.
    for (int32_t m = 0; m < kMultiples; ++m) {
        c.kept[m] = layerCount(c.V, m);
    }
    const bool bothPitched = haveSource && !unpitched(c.S) && !unpitched(c.V);
    const float U = haveSource ? (c.S->framePeriod > 0.0f ? c.S->framePeriod
                                                          : static_cast<float>(gTracks[sourceSlot].framePeriod))
                               : W;

    // 5c. Layout: silent trailing layers dropped, the source's appended.
    uint8_t finalCounts[kMultiples] = {};
    int32_t finalMultiples = c.P->harmonicCount;
    if (haveSource && harmonicsMix) {
        // In a session the whole working copy is searched for sound, otherwise just the edited
        // run. Outside a session a layer that sounds elsewhere in the note can therefore still
        // give up its place within the run.
        const int32_t first = session ? c.r->firstFrame : a.start;
        const int32_t last = session ? c.r->endFrame : a.end;
        const int32_t span = std::max(multipleCount(c.V), multipleCount(c.S));
        for (int32_t m = 0; m < span; ++m) {
            if (!selected(c.mask, m)) {
                continue;
            }
            if (m >= multipleCount(c.V)) {
                c.kept[m] = 0;
                continue;
            }
            int32_t keep = layerCount(c.V, m);
            // Drops silent layers from the end only. With three layers of which the last is silent
            // two are kept, but a silent layer below a sounding one stays, since removing it would
            // shift the indices. A layer counts as sounding when one frame is non-zero in both V
            // and r.
            while (keep > 0) {
                const int32_t k = keep - 1;
                bool sounding = false;
                for (int32_t d = first; d < last && !sounding; ++d) {
                    sounding = hasFrame(c.V, d) && hasFrame(c.r, d) && k < layerCount(c.r, m) &&
                               ampOf(c.V, m, k, d) != 0 && ampOf(c.r, m, k, d) != 0;
                }
                if (sounding) {
                    break;
                }
                --keep;
            }
            c.kept[m] = keep;
        }
        // Zero means that the selected multiples hold nothing that sounds. The pitch steps in the
        // frame loop then let the source take over frequencies even though harmonics are being
        // mixed.
        c.keptTotal = 0;
        for (int32_t m = 0; m < kMultiples; ++m) {
            if (selected(c.mask, m)) {
                c.keptTotal += c.kept[m];
            }
        }
        for (int32_t m = 0; m < kMultiples; ++m) {
            finalCounts[m] = static_cast<uint8_t>(layerCount(c.P, m));
        }
        for (int32_t m = 0; m < span; ++m) {
            if (!selected(c.mask, m)) {
                continue;
            }
            const int32_t added = selected(c.sourceMask, m) ? layerCount(c.S, m) : 0;
            int32_t wanted;
            if (unpitched(c.V)) {
                // One layer is enough to receive the source in an unpitched body, and the count of
                // appended layers stays 0 because none is copied over.
                wanted = std::max(c.kept[m], added > 0 ? 1 : 0);
                c.sourceCount[m] = 0;
            } else {
                wanted = c.kept[m] + added;
                c.sourceCount[m] = added;
            }
            // The note's own body is still unchanged at this point, so a mix with too many layers
            // can be refused cleanly.
            if (wanted > kMaxLayersPerHarmonic) {
                return kMixTooManyHarmonics;
            }
            // Layouts do not shrink. If the note has 3 layers, of which 1 is kept, and the source
            // adds 2, the wanted 3 fit into the existing slots and no growth is needed.
            finalCounts[m] = static_cast<uint8_t>(std::max<int32_t>(finalCounts[m], wanted));
        }
        finalMultiples = std::max(multipleCount(c.P), multipleCount(c.S));
    } else if (haveSource) {
        for (int32_t m = 0; m < kMultiples; ++m) {
            c.sourceCount[m] = layerCount(c.S, m);
        }
    }

    // Receiver and resizes, before anything of the note changes.
    if (receiver != nullptr &&
        prepareRemoveToBody(receiver, c.P, a.start, a.end, W, c.mask) != 0) {
        return kMixReceiverFailed;
    }
    if (haveSource && harmonicsMix) {
        // Comes before the resizes below, while the note still has its old counts. It is skipped
        // when nothing of the old material sounds.
        if (c.keptTotal != 0) {
            const int32_t zelId = zelIdOfTrack(a.track);
            if (zelId != 0 && zelId != INT_MAX) {
                rememberNoteLayout(zelId, *a.note, kRememberedHarmonicCount, false);
                rememberNoteLayout(zelId, *a.note, kRememberedLayerCounts, false);
            }
        }
        uint8_t rCounts[kMultiples];
        bool rGrows = multipleCount(c.r) < finalMultiples;
        bool pGrows = multipleCount(c.P) < finalMultiples;
        for (int32_t m = 0; m < kMultiples; ++m) {
            rCounts[m] = static_cast<uint8_t>(std::max<int32_t>(finalCounts[m], layerCount(c.r, m)));
            rGrows = rGrows || rCounts[m] > layerCount(c.r, m);
            pGrows = pGrows || finalCounts[m] > layerCount(c.P, m);
        }
        // The working body grows before the note does, so if this fails the note's layout is still
        // the old one.
        if (rGrows && !c.r->resize(-1, std::max(finalMultiples, multipleCount(c.r)), rCounts, W, -1)) {
            return kMixNoMemory;
        }
        if (pGrows && c.P != c.r && !c.P->resize(-1, finalMultiples, finalCounts, W, -1)) {
            return kMixNoMemory;
        }
        // New layers need a frequency before the mix. In the commit a layer that V lacks is
        // blended from its ideal frequency, and filling P in the same way makes both start from
        // the same value.
        fillHarmonicFrequenciesAndPhases(c.r, W);
        if (c.P != c.r) {
            fillHarmonicFrequenciesAndPhases(c.P, W);
        }
    }

    // 5e. Frame loop.
    if (haveSource) {
        const int32_t sourceStop = std::min(a.sourceEnd, c.S->endFrame);
        const int32_t sourceFloor = std::max(c.S->firstFrame, a.sourceStart);
        const NoteBody* panningBody = c.S;
        // If the source note is itself open in the session, its panning is read from the session's
        // copy. The frame ranges must match, because the same frame number s is used for both
        // bodies.
        if (!sourceIsDestination && sessionOn(c.S) &&
            gNoteEditSession.readCopy->firstFrame == c.S->firstFrame &&
            gNoteEditSession.readCopy->endFrame == c.S->endFrame) {
            panningBody = gNoteEditSession.readCopy;
        }
        for (int32_t d = a.start; d < a.end; ++d) {
            // Converts the position in the run into source frames by time, rounded to the nearest.
            // With W = 0.01 and U = 0.005 the third frame after the start reads the sixth after
            // sourceStart. As s does not fall while d rises, reaching the end of the source ends
            // the loop, whereas a frame before its beginning is merely skipped.
            const int32_t s = a.sourceStart + static_cast<int32_t>(std::floor((d - a.start) * W / U + 0.5));
            if (s >= sourceStop) {
                break;
            }
            if (s < sourceFloor || !hasFrame(c.r, d)) {
                continue;
            }
            // 1-2. Sums.
            double D = 0.0;
            for (int32_t m = 0; m < multipleCount(c.r); ++m) {
                if (selected(c.mask, m)) {
                    D += layerSum(c.r, m, c.kept[m], d);
                }
            }
            if (!hasFrame(c.V, d)) {
                D = 0.0;
            }
            // When harmonics are mixed r has already been scaled by M, so the gain is applied here
            // only in the other case. Otherwise it would count twice.
            const double DM = harmonicsMix ? D : c.M * D;
            // 3. The frame record.
            HarmonicFrameRecord rec{};
            rec.frequency = pitchAt(c.S, s);
            rec.formant = formantAt(c.S, s);
            rec.panning = static_cast<float>(bodyPanningOverRange(panningBody, s, s, nullptr, -1));
            rec.multipleCount = static_cast<uint8_t>(std::min<int32_t>(multipleCount(c.S), kMultiples));
            double S = 0.0;
            for (int32_t m = 0; m < rec.multipleCount; ++m) {
                if (!selected(c.sourceMask, m)) {
                    continue;
                }
                const double sum = layerSum(c.S, m, layerCount(c.S, m), s);
                S += sum;
                rec.pairs[m].frequency = static_cast<float>(meanLayerFrequency(c.S, m, s) * c.T);
                rec.pairs[m].amplitude = static_cast<float>(c.G * sum);
            }
            S *= c.G;
            rec.amplitude = static_cast<float>(S);
            // 4. The script's function.
            if (a.effect != nullptr) {
                const double time = static_cast<double>(s) * U;
                // A script that fails, or a missing hook, ends the call before the commit.
                if (gEditingHooks.callScriptFrameEffect == nullptr ||
                    !gEditingHooks.callScriptFrameEffect(&rec, time, a.effect, a.scriptObject, a.mix)) {
                    return kMixEffectFailed;
                }
                // The total is read back because the script may have changed it. Changing just the
                // pairs of the record alters the layers but not the share w.
                S = rec.amplitude;
            }
            // 5. Share.
            const double w = S + DM > 0.0 ? S / (S + DM) : 0.5;
            // 6. Pitch, formant and panning drawn toward the source.
            if (c.mask == nullptr && (c.sourceMask == nullptr || c.keptTotal == 0) && bothPitched) {
                const double fV = pitchAt(c.V, d);
                if (pitchMix) {
                    const double target = w * c.T * rec.frequency + (1.0 - w) * fV;
                    float* fr = pitchSlot(c.r, d);
                    *fr = static_cast<float>(c.T * rec.frequency >= fV ? std::max<double>(*fr, target)
                                                                       : std::min<double>(*fr, target));
                }
                float* fm = formantSlot(c.r, d);
                if ((a.mix & kMixFormant) != 0 && fm != nullptr) {
                    const double mV = formantAt(c.V, d);
                    const double target = w * rec.formant + (1.0 - w) * mV;
                    *fm = static_cast<float>(rec.formant >= mV ? std::max<double>(*fm, target)
                                                                : std::min<double>(*fm, target));
                }
                if ((a.mix & kMixPanning) != 0) {
                    mixHarmonicPanning(c, d, rec.panning, w);
                }
            }
            // 7-8.
            mixHarmonicFrame(c, d, s, rec, D);
            // Runs after mixHarmonicFrame, since it may move the frequencies written there. When
            // harmonics are mixed beside kept layers it is left out, because the appended layers
            // bring their own frequencies.
            if (pitchMix && (!harmonicsMix || c.keptTotal == 0) && bothPitched) {
                mixHarmonicFrequencies(c, d, s, rec.frequency, w);
            }
        }

        // 5f. New layers follow the destination's pitch, keeping their
        // ratio to the source's ideal series.
        if (harmonicsMix && !pitchMix && bothPitched) {
            for (int32_t m = 0; m < multipleCount(c.r); ++m) {
                if (!selected(c.mask, m) || !selected(c.sourceMask, m)) {
                    continue;
                }
                const int32_t top = std::min(layerCount(c.r, m), c.kept[m] + c.sourceCount[m]);
                // Just the appended layers are moved to the new pitch. If a source partial is at
                // 202 where its ideal is 200, the ratio is 1.01, and with an ideal of 300 in the
                // destination it lands on 303. The phases are aligned afterwards, when the layer's
                // frequencies are final.
                for (int32_t j = c.kept[m]; j < top; ++j) {
                    for (int32_t d = a.start; d < a.end && d < c.r->endFrame; ++d) {
                        const int32_t q = a.sourceStart + (d - a.start);
                        if (q >= c.S->endFrame) {
                            break;
                        }
                        if (!hasFrame(c.r, d) || q < c.S->firstFrame) {
                            continue;
                        }
                        const float ideal = idealFrequency(m, pitchAt(c.S, q), c.S->inharmonicity);
                        float& f = freq(c.r, m, j, d);
                        const double ratio = ideal != 0.0f ? f / ideal : 1.0;
                        f = static_cast<float>(ratio * idealFrequency(m, pitchAt(c.r, d), c.r->inharmonicity));
                    }
                    alignLayerPhases(c.r, m, j, a.start, a.end, c.S, m, j - c.kept[m], a.sourceStart,
                                     nullptr);
                }
            }
        }
        // 5g. An unpitched destination without a frequency takes the source's.
        if (pitchMix && unpitched(c.r) && unpitched(c.S) && pitchAt(c.r, c.r->firstFrame) == 0.0f &&
            pitchAt(c.S, c.S->firstFrame) > 0.0f) {
            *pitchSlot(c.r, c.r->firstFrame) = pitchAt(c.S, c.S->firstFrame);
            if (float* fm = formantSlot(c.r, c.r->firstFrame)) {
                *fm = formantAt(c.S, c.S->firstFrame);
            }
            // The single frequency of a layer is set once, at the first frame, but phases exist
            // for every frame and are copied over the run with the same time conversion as in the
            // frame loop.
            for (int32_t m = 0; m < std::min(multipleCount(c.r), multipleCount(c.S)); ++m) {
                if (!selected(c.mask, m) || !selected(c.sourceMask, m)) {
                    continue;
                }
                const int32_t count = std::min(layerCount(c.r, m), layerCount(c.S, m));
                for (int32_t k = 0; k < count; ++k) {
                    freq(c.r, m, k, c.r->firstFrame) = freqOf(c.S, m, k, c.S->firstFrame);
                    for (int32_t d = a.start; d < a.end && d < c.r->endFrame; ++d) {
                        const int32_t s = a.sourceStart +
                                          static_cast<int32_t>(std::floor((d - a.start) * W / U + 0.5));
                        if (s >= c.S->endFrame) {
                            break;
                        }
                        if (hasFrame(c.r, d) && s >= c.S->firstFrame) {
                            phase(c.r, m, k, d) = phase(const_cast<NoteBody*>(c.S), m, k, s);
                        }
                    }
                }
            }
        }
    }

    // 6. Transposition of the destination itself.
    if (!pitchMix && a.transposeBy != 0.0f && !unpitched(c.V)) {
        // Values come from V and not from r, so in a session calling again with 12 semitones still
        // gives twice the original pitch and not four times. The pitch of the frame is written
        // first, because layers that V lacks take their ideal frequency from it.
        for (int32_t d = a.start; d < a.end; ++d) {
            if (!hasFrame(c.r, d) || !hasFrame(c.V, d)) {
                continue;
            }
            *pitchSlot(c.r, d) = static_cast<float>(c.T * pitchAt(c.V, d));
            for (int32_t m = 0; m < multipleCount(c.r); ++m) {
                if (!selected(c.mask, m)) {
                    continue;
                }
                for (int32_t k = 0; k < layerCount(c.r, m); ++k) {
                    freq(c.r, m, k, d) = k < layerCount(c.V, m)
                                             ? static_cast<float>(c.T * freqOf(c.V, m, k, d))
                                             : idealFrequency(m, pitchAt(c.r, d), c.r->inharmonicity);
                }
            }
        }
    }

    // 8. Commit into the note, only ever toward the working body.
    const uint8_t* receiverMask = a.removeToMask;
    for (int32_t d = a.start; d < a.end; ++d) {
        if (!hasFrame(c.P, d) || !hasFrame(c.r, d)) {
            continue;
        }
        // z weighs the working value and y the earlier one, so at the edges of a faded run the
        // note stays close to what it was.
        const double z = fadeWeight(d, a.start, a.end, fadeIn, fadeOut);
        const double y = 1.0 - z;
        const bool inV = hasFrame(c.V, d);
        if (!unpitched(c.P)) {
            const float fV = pitchAt(c.V, d);
            const float fr = pitchAt(c.r, d);
            float* fP = pitchSlot(c.P, d);
            *fP = toward(*fP, static_cast<float>(y * fV + z * fr), fV, fr, true);
            float* mP = formantSlot(c.P, d);
            if (mP != nullptr && c.r->formantTrack != nullptr) {
                const float mV = formantAt(c.V, d);
                const float mr = formantAt(c.r, d);
                *mP = toward(*mP, static_cast<float>(y * mV + z * mr), mV, mr, true);
            }
        }
        for (int32_t m = 0; m < multipleCount(c.P); ++m) {
            if (!selected(c.mask, m)) {
                continue;
            }
            const bool receives = receiver != nullptr && d < receiver->endFrame && d >= receiver->firstFrame &&
                                  selected(receiverMask, m);
            for (int32_t k = 0; k < layerCount(c.P, m) && k < layerCount(c.r, m); ++k) {
                // A layer that is new in this call has no earlier value. It counts as amplitude 0,
                // centre panning and ideal frequency, and so fades in from silence.
                const bool vHas = inV && k < layerCount(c.V, m);
                const double AV = vHas ? ampOf(c.V, m, k, d) : 0.0;
                const double Ar = ampOf(c.r, m, k, d);
                uint16_t& AP = amp(c.P, m, k, d);
                // V and r already include the gain, so P must too before they are compared. With M
                // = 0.5, V and r at 500 and P still at 1000, taking the larger value below would
                // leave 1000 and the gain would be lost.
                if (copies && harmonicsMix && d >= scaleFirst && d < scaleEnd && k < layerCount(c.V, m)) {
                    AP = saturate16(std::floor(AP * c.M + 0.5));   // the note's own gain
                }
                const double blend = std::floor(y * AV + z * Ar + 0.5);
                if (Ar < AV) {
                    const uint16_t old = AP;
                    AP = saturate16(std::min<double>(AP, blend));
                    // The receiver gets the drop that really took place, not the one asked for: if
                    // the note goes from 1000 to 600, 400 is added. If P was already below the
                    // blend nothing is handed over, and the sum stops at full scale.
                    if (receives && k < layerCount(receiver, m) && old > AP) {
                        uint16_t& x = amp(receiver, m, k, d);
                        x = saturate16(static_cast<double>(x) + (old - AP));
                    }
                } else {
                    AP = saturate16(std::max<double>(AP, blend));
                }
                float& fP = freq(c.P, m, k, d);
                if (unpitched(c.P)) {
                    fP = freqOf(c.r, m, k, d);
                } else {
                    const double fV = vHas ? freqOf(c.V, m, k, d)
                                           : idealFrequency(m, pitchAt(c.V, d), c.V->inharmonicity);
                    const double fr = freqOf(c.r, m, k, d);
                    const double b = y * fV + z * fr;
                    fP = static_cast<float>(fV <= fr ? std::max<double>(fP, b) : std::min<double>(fP, b));
                }
                const double qV = vHas ? pan(c.V, m, k, d) : 0.0;
                const double qr = pan(c.r, m, k, d);
                const double pb = roundPan(y * qV + z * qr);
                int16_t& qP = pan(c.P, m, k, d);
                qP = static_cast<int16_t>(qV < qr ? std::max<double>(qP, pb) : std::min<double>(qP, pb));
                // Copied whole and not weighted by the fade, since the average of two wrapped
                // angles is not a meaningful phase.
                phase(c.P, m, k, d) = phase(c.r, m, k, d);
            }
        }
    }

    // 9. Phases follow their material.
    if (!unpitched(c.V) && (pitchMix || a.transposeBy != 0.0f)) {
        int32_t passStart = a.start;
        int32_t passEnd = a.end;
        if (session) {
            NoteEditSession& s = gNoteEditSession;
            // The touched range grows over the calls of a session, and the phases are aligned over
            // all of it, not just over this run. lastTouchedFrame is inclusive, hence the - 1 here
            // and the + 1 below.
            s.firstTouchedFrame = std::min(s.firstTouchedFrame, a.start);
            s.lastTouchedFrame = std::max(s.lastTouchedFrame, a.end - 1);
            passStart = std::min(passStart, s.firstTouchedFrame);
            passEnd = std::max(passEnd, s.lastTouchedFrame + 1);
        }
        for (int32_t m = 0; m < multipleCount(c.P); ++m) {
            if (!selected(c.mask, m) || !selected(c.sourceMask, m)) {
                continue;
            }
            for (int32_t x = 0; x < layerCount(c.P, m); ++x) {
                if (haveSource && harmonicsMix && x >= c.kept[m] && x - c.kept[m] < c.sourceCount[m]) {
                    // Shifts the source position along with the wider range: with the run starting
                    // at 100, sourceStart 50 and a range from 80, reading starts at 30. It is held
                    // at 0 at the lowest.
                    const int32_t from = std::max(0, a.sourceStart + (passStart - a.start));
                    alignLayerPhases(c.P, m, x, passStart, passEnd, c.S, m, x - c.kept[m], from, nullptr);
                } else if (c.V != c.P) {
                    alignLayerPhases(c.P, m, x, passStart, passEnd, c.V, m, x, passStart, nullptr);
                }
            }
        }
    } else if (session) {
        NoteEditSession& s = gNoteEditSession;
        s.firstTouchedFrame = std::min(s.firstTouchedFrame, a.start);
        s.lastTouchedFrame = std::max(s.lastTouchedFrame, a.end - 1);
    }
    return kMixDone;
}

// ---------------------------------------------------------------------------
// Removing timbre
// ---------------------------------------------------------------------------

void failNextTimbreTableForTests() { gFailNextTimbreTable = true; }

int32_t timbreWindowCount(float sourcePeriod) {
    if (sourcePeriod <= 0.0f) {
        return 3;
    }
    // Windows of up to about 35 ms, limited to 2 or 3 frames. A period of 0.01 gives 3.5, which
    // rounds to 4 and is cut to 3; a period of 0.02 gives 1.75, so 2.
    return std::clamp(static_cast<int32_t>(std::floor(0.035 / sourcePeriod + 0.5)), 2, 3);
}

namespace {

float* allocateTable(int32_t frames) {
    if (gFailNextTimbreTable.exchange(false)) {
        return nullptr;
    }
    // Zeroed, so multiples that a body does not have count as silent. At least one row is
    // requested even for a body without frames, which lets callers treat null as failure. The
    // memory must go back through free, as TableHolder does.
    return static_cast<float*>(std::calloc(static_cast<size_t>(std::max(frames, 1)) * kMultiples, sizeof(float)));
}

struct TableHolder {
    float* data = nullptr;
    ~TableHolder() { std::free(data); }
};

}  // namespace

// One row per frame, counted from the body's first frame, and one column per multiple. The layers
// are summed before the power is taken, so layers of 900 and 100 give 1000 and a loudness of 64.
// The caller owns the table; null means that the allocation failed.
float* multipleLoudnessTable(const NoteBody* body) {
    const int32_t frames = body->frameCount();
    float* table = allocateTable(frames);
    if (table == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t m = 0; m < multipleCount(body); ++m) {
            const double sum = layerSum(body, m, layerCount(body, m), body->firstFrame + i);
            table[static_cast<size_t>(i) * kMultiples + m] = static_cast<float>(std::pow(sum, kLoudnessPower));
        }
    }
    return table;
}

float windowedMultipleLoudness(const float* table, int32_t frame, int32_t multiple,
                               const NoteBody* body, int32_t width) {
    const int32_t frames = body->frameCount();
    // A width of 3 covers one frame on each side, a width of 2 the frame and the next one. At the
    // ends of the body the sum has fewer terms but is still divided by the full width, so frames
    // outside count as silent.
    const int32_t from = frame - (width - 1) / 2;
    double sum = 0.0;
    for (int32_t i = std::max(from, 0); i < std::min(from + width, frames); ++i) {
        sum += table[static_cast<size_t>(i) * kMultiples + multiple];
    }
    return static_cast<float>(sum / width);
}

float windowedLoudness(const float* table, int32_t frame, const NoteBody* body,
                       const uint8_t* mask, int32_t width) {
    double sum = 0.0;
    for (int32_t m = 0; m < kMultiples; ++m) {
        if (selected(mask, m)) {
            sum += windowedMultipleLoudness(table, frame, m, body, width);
        }
    }
    return static_cast<float>(sum);
}

namespace {

// Lowers the body to a loudness table whose rows follow the body's frames; amplitudes are not
// raised. What is taken from a layer is added to the same layer of the receiver, if it has one. A
// multiple that is silent in a frame is skipped, as its sum is the divisor.
void applyTargetLoudness(NoteBody* body, const float* target, const uint8_t* mask, int32_t start,
                         int32_t end, NoteBody* receiver, const uint8_t* receiverMask, int32_t fadeIn,
                         int32_t fadeOut) {
    for (int32_t d = start; d < end; ++d) {
        if (!hasFrame(body, d)) {
            continue;
        }
        const double f = fadeIn == 0 && fadeOut == 0 ? 1.0 : fadeWeight(d, start, end, fadeIn, fadeOut);
        const size_t row = static_cast<size_t>(frameIndex(body, d)) * kMultiples;
        for (int32_t m = 0; m < multipleCount(body); ++m) {
            if (!selected(mask, m) || layerCount(body, m) == 0) {
                continue;
            }
            const double K = layerSum(body, m, layerCount(body, m), d);
            if (K == 0.0) {
                continue;
            }
            const double goal = std::pow(static_cast<double>(target[row + m]), kLoudnessInverse);
            // All layers of a multiple share one ratio, so their balance is kept. For layers of
            // 600 and 400 and a target loudness of 16 the goal is 100, the ratio 0.1, and the
            // result 60 and 40. With a fade weight of 0.5 the ratio is 0.55 and the result 330 and
            // 220.
            const double ratio = (goal * f + (1.0 - f) * K) / K;
            const bool receives = receiver != nullptr && hasFrame(receiver, d) && selected(receiverMask, m);
            for (int32_t k = 0; k < layerCount(body, m); ++k) {
                uint16_t& a = amp(body, m, k, d);
                const double next = std::floor(ratio * a + 0.5);
                if (next < a) {
                    const uint16_t taken = static_cast<uint16_t>(a - std::max(next, 0.0));
                    a = static_cast<uint16_t>(a - taken);
                    if (receives && k < layerCount(receiver, m)) {
                        uint16_t& x = amp(receiver, m, k, d);
                        x = saturate16(static_cast<double>(x) + taken);
                    }
                }
            }
        }
    }
}

}  // namespace

// Takes the source's timbre out of a run of the note or, with removeOther, takes out everything
// else. Short windows of the source become normalised loudness profiles; for each frame of the
// note the profile that fits beneath it at the greatest level is chosen and subtracted from, or
// kept as, the target. The note is changed in the last step alone, so earlier failures leave it as
// it was.
int32_t removeTimbreFromNote(const TimbreRemovalRequest& a) {
    // 1. Checks.
    if (a.track < 0 || a.track >= kMaxTracks || a.note == nullptr || a.note->body == nullptr) {
        return kMixNoDestination;
    }
    if (a.start >= a.end) {
        return kMixEmptyRun;
    }
    const int32_t sourceSlot = resolveTrack(a.sourceTrack);
    const NoteBody* sourceBody = a.sourceNote != nullptr ? a.sourceNote->body : nullptr;
    // Unlike in copyHarmonicsToNote a usable source is required, since there would be no timbre to
    // remove without one.
    if (sourceBody == nullptr || sourceSlot < 0 || a.sourceStart >= sourceBody->endFrame ||
        a.sourceEnd <= sourceBody->firstFrame || a.sourceStart >= a.sourceEnd) {
        return kMixStretchAsked;
    }
    NoteBody* P = a.note->body;
    if (unpitched(sourceBody) != unpitched(P)) {
        return kMixKindsDiffer;
    }
    NoteBody* receiver = a.removeToNote != nullptr ? a.removeToNote->body : nullptr;
    if (a.removeToNote != nullptr && (receiver == nullptr || unpitched(receiver) != unpitched(P))) {
        return receiver == nullptr ? kMixReceiverFailed : kMixKindsDiffer;
    }
    const float W = a.note->framePeriod(a.track);
    const bool session = sessionOn(P);
    const NoteBody* R = session ? gNoteEditSession.readCopy : P;
    const uint8_t* mask = normaliseMask(a.mask, R);
    const int32_t fadeIn = fadeFrames(a.fadeIn, W);
    const int32_t fadeOut = fadeFrames(a.fadeOut, W);

    // 2. The source: the note itself is read from a copy.
    OwnedBody copy;
    const NoteBody* S = sourceBody;
    if (sourceBody == P) {
        if (R == P) {
            if (!copyBody(P, copy)) {
                return kMixNoMemory;
            }
            R = copy.body;
        }
        S = R;
    }
    const uint8_t* sourceMask = normaliseMask(a.sourceMask, S);
    const float h = S->framePeriod > 0.0f ? S->framePeriod : static_cast<float>(gTracks[sourceSlot].framePeriod);

    // 3. Tables.
    TableHolder LS{multipleLoudnessTable(S)};
    TableHolder LR{multipleLoudnessTable(R)};
    // The targets start from the note's present loudness. Frames and multiples that no later step
    // touches therefore ask for no change.
    TableHolder T{multipleLoudnessTable(P)};
    TableHolder T0{allocateTable(P->frameCount())};
    const int32_t FS = S->frameCount();
    const int32_t u = timbreWindowCount(h);
    // Enough for one profile per source frame and window length, which is the most the loop below
    // can produce. It counts rows; allocateTable multiplies by kMultiples itself.
    size_t profileRoom = static_cast<size_t>(std::max(FS, 1)) * u;
    TableHolder profiles{LS.data != nullptr ? allocateTable(static_cast<int32_t>(profileRoom)) : nullptr};
    if (LS.data == nullptr || LR.data == nullptr || T.data == nullptr || T0.data == nullptr ||
        profiles.data == nullptr) {
        return kMixNoMemory;
    }
    const int32_t FP = P->frameCount();
    const int32_t FR = R->frameCount();
    const auto LRat = [&](int32_t d, int32_t m) {
        // R can cover other frames than P, so the frame is converted to a row of R, and frames
        // outside it read as silent.
        const int32_t i = d - R->firstFrame;
        return i >= 0 && i < FR ? LR.data[static_cast<size_t>(i) * kMultiples + m] : 0.0f;
    };
    // Here the logic is turned round: targets start at zero and are raised below to what the
    // source's timbre accounts for, so whatever it does not explain is removed. Multiples outside
    // either mask keep their loudness.
    if (a.removeOther) {
        for (int32_t i = 0; i < FP; ++i) {
            for (int32_t m = 0; m < kMultiples; ++m) {
                if (selected(mask, m) && selected(sourceMask, m)) {
                    T.data[static_cast<size_t>(i) * kMultiples + m] = 0.0f;
                }
            }
        }
    }

    // 5. Profiles of the source's timbre.
    int32_t profileCount = 0;
    for (int32_t i = 1; i <= u; ++i) {
        // Offset from a window's first frame to the frame that names it. For 10 source frames and
        // a length of 3, j runs from 1 to 8, which gives the 8 windows that lie wholly inside the
        // source.
        const int32_t A = (i - 1) / 2;
        if (FS - i + 1 <= 0) {
            continue;
        }
        double mean = 0.0;
        for (int32_t j = A; j <= FS - i + A; ++j) {
            mean += windowedLoudness(LS.data, j, S, sourceMask, i);
        }
        mean /= (FS - i + 1);
        for (int32_t j = A; j <= FS - i + A; ++j) {
            const double Lw = windowedLoudness(LS.data, j, S, sourceMask, i);
            // Uses just the windows between half and twice the mean loudness, which leaves out
            // near-silent stretches and loud peaks. For a silent source the mean is 0 and no
            // window passes, so there are no profiles.
            if (!(mean * 0.5 < Lw && Lw < mean * 2.0)) {
                continue;
            }
            float window[kMultiples] = {};
            double G = 0.0;
            for (int32_t m = 0; m < kMultiples; ++m) {
                if (!selected(sourceMask, m)) {
                    continue;
                }
                double sum = 0.0;
                for (int32_t f = std::max(j - A, 0); f < std::min(j - A + i, FS); ++f) {
                    sum += LS.data[static_cast<size_t>(f) * kMultiples + m];
                }
                window[m] = static_cast<float>(sum / i);
                G = std::max<double>(G, window[m]);
            }
            if (G > 0.0 && static_cast<size_t>(profileCount) < profileRoom) {
                float* p = profiles.data + static_cast<size_t>(profileCount) * kMultiples;
                for (int32_t m = 0; m < kMultiples; ++m) {
                    // Scaled so that the strongest multiple is 1: loudnesses of 8, 4 and 2 become
                    // 1, 0.5 and 0.25. The profile then describes the timbre independently of its
                    // level.
                    p[m] = selected(sourceMask, m) ? static_cast<float>(window[m] / G) : 0.0f;
                }
                ++profileCount;
            }
        }
    }

    // Exact repeats of a profile never win over its first occurrence: only
    // the first is kept. Each kept profile lists the multiples that limit
    // its fit (value at least 0.2).
    struct Limit {
        int32_t multiple;
        float value;
    };
    std::vector<int32_t> kept;
    std::vector<std::vector<Limit>> limits;
    {
        std::unordered_set<std::string> seen;
        for (int32_t p = 0; p < profileCount; ++p) {
            const float* profile = profiles.data + static_cast<size_t>(p) * kMultiples;
            // The raw bytes of the floats serve as the key, so only bit-identical profiles count
            // as repeats. The explicit length is needed because the bytes contain zeros.
            if (!seen.insert(std::string(reinterpret_cast<const char*>(profile), kMultiples * sizeof(float))).second) {
                continue;
            }
            kept.push_back(p);
            std::vector<Limit> list;
            for (int32_t k = 0; k < multipleCount(P); ++k) {
                // Weak multiples do not take part in the fit. Otherwise one faint multiple that is
                // absent from the note would force the level of the whole profile to 0.
                if (profile[k] >= 0.2f) {
                    list.push_back({k, profile[k]});
                }
            }
            limits.push_back(std::move(list));
        }
    }

    // 7. Targets frame by frame.
    const double v = factorOrUnity(a.volume);
    for (int32_t d = a.start; d < a.end && profileCount > 0; ++d) {
        if (!hasFrame(P, d)) {
            continue;
        }
        // With removeOther the fades are left to applyTargetLoudness at the end; in the other case
        // they weaken the subtraction here. Using both would fade twice.
        const double z = a.removeOther ? 1.0 : fadeWeight(d, a.start, a.end, fadeIn, fadeOut);
        double bestFit = -1.0;
        int32_t best = -1;
        float loudness[kMultiples];
        for (int32_t k = 0; k < kMultiples; ++k) {
            loudness[k] = LRat(d, k);
        }
        for (size_t q = 0; q < kept.size(); ++q) {
            double fit = -1.0;
            for (const Limit& limit : limits[q]) {
                // The fit is the highest level at which the profile stays under the note in all
                // its limiting multiples. For loudnesses of 6 and 4 and profile values of 1 and
                // 0.5 the quotients are 6 and 8, so the fit is 6. Between equal fits the earlier
                // profile wins.
                const double g = static_cast<double>(loudness[limit.multiple]) / limit.value;
                fit = fit < 0.0 ? g : std::min(fit, g);
                if (fit <= bestFit) {
                    break;   // the fit only falls: this profile cannot win
                }
            }
            if (fit > bestFit) {
                bestFit = fit;
                best = kept[q];
            }
        }
        // A fit of 0 means that a limiting multiple is silent in the note, so the timbre is not
        // found in this frame. The targets then stay as they were set up: unchanged, or zero with
        // removeOther.
        if (best < 0 || bestFit <= 0.0) {
            continue;
        }
        const float* profile = profiles.data + static_cast<size_t>(best) * kMultiples;
        float* row = T.data + static_cast<size_t>(frameIndex(P, d)) * kMultiples;
        for (int32_t k = 0; k < kMultiples; ++k) {
            if (!selected(mask, k) || !selected(sourceMask, k)) {
                continue;
            }
            const double lr = LRat(d, k);
            if (a.removeOther) {
                // With a read loudness of 10, a fit of 6, a profile value of 0.5 and no gain, the
                // timbre accounts for 3. That is what remains here, while the other branch leaves
                // 7. Neither goes above the read loudness or below 0.
                row[k] = static_cast<float>(std::max<double>(row[k], std::min(lr, bestFit * profile[k] * v)));
            } else {
                row[k] = static_cast<float>(std::min<double>(row[k], std::max(lr - bestFit * profile[k] * z * v, 0.0)));
            }
        }
    }

    // 8. One-frame dips filled, never above the read loudness.
    std::memcpy(T0.data, T.data, static_cast<size_t>(std::max(FP, 1)) * kMultiples * sizeof(float));
    for (int32_t d = a.start; d < a.end; ++d) {
        if (!hasFrame(P, d)) {
            continue;
        }
        const int32_t i = frameIndex(P, d);
        for (int32_t m = 0; m < multipleCount(P); ++m) {
            // Neighbours are read from the copy made above, because T changes during this loop and
            // a filled dip would otherwise spread into the frames after it.
            const auto at = [&](int32_t f) { return T0.data[static_cast<size_t>(f) * kMultiples + m]; };
            double neighbour;
            if (FP == 1) {
                neighbour = 0.0;
            } else if (i == 0) {
                neighbour = at(1);
            } else if (i == FP - 1) {
                neighbour = at(FP - 2);
            } else {
                neighbour = (at(i - 1) + at(i + 1)) / 2.0;
            }
            float& t = T.data[static_cast<size_t>(i) * kMultiples + m];
            // With neighbours of 8 and 8, a target of 2 and a read loudness of 10 the target rises
            // to 8; if the read loudness is 5 it rises to 5. A target above its neighbours stays,
            // and a body of one frame has nothing to fill from.
            t = static_cast<float>(std::max<double>(t, std::min<double>(neighbour, LRat(d, m))));
        }
    }

    // 9. Receiver, then the note brought down to the targets.
    if (receiver != nullptr && prepareRemoveToBody(receiver, P, a.start, a.end, W, mask) != 0) {
        return kMixReceiverFailed;
    }
    // Fades are passed on just for removeOther; in the other case they are already contained in
    // the targets, and zeros make the full target apply.
    applyTargetLoudness(P, T.data, mask, a.start, a.end, receiver, a.removeToMask,
                        a.removeOther ? fadeIn : 0, a.removeOther ? fadeOut : 0);
    return kMixDone;
}
