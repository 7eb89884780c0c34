// Effect kernels over harmonic data: panning, frequency cuts, reversal, the
// quiet-note filter, frame shifts, gate, compressor, stereo window, phase
// offset and the background thresholds; and the helpers every kernel uses
// (values per frame, frequency writes, frame amplitudes).
// Each kernel works in place on one body, takes no lock and allocates nothing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "document/bars.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "editing/editing_internal.h"
#include "editing/effect_types.h"

namespace {

// Amplitudes are stored in unsigned 16-bit fields, but scaling never writes more than this. It is
// also the 0 dB reference when compressionKernel converts a frame's sum to decibels.
constexpr float kAmplitudeCeiling = 32767.0f;
// Pannings stay within +-32767; a sum past +-32766 takes the extreme.
constexpr int32_t kPanLimit = 32767;
constexpr int32_t kPanSaturation = 32766;
// Phase units per radian of the stored pairs.
constexpr double kPhaseUnits = 10000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Filter Notes: thresholds are the setting less this many dB.
constexpr float kFilterNotesOffsetDb = 51.0f;
// Gate attack, seconds.
constexpr double kGateAttackSeconds = 0.035;
// Compression: the release level lies this many dB under the threshold; a
// ratio setting at its limit is a limiter; an empty frame counts as this level.
constexpr int32_t kReleaseDb = -3;
constexpr float kLimiterSetting = 20.0f;
constexpr double kSilentFrameDb = -193.0;
// Stereo Pass: pan units per value unit, the half window and its fades.
constexpr double kStereoPassScale = 1.333;
// With the centre at 0 the window spans pannings -8192 to 8192. The fades lie inside it, so full
// level holds from -4096 to 4096.
constexpr int32_t kStereoHalfWindow = 8192;
constexpr int32_t kStereoFade = 4096;
constexpr int32_t kStereoEdge = 32765;
// This is 32768 + 4096: a window edge moved here puts the whole fade outside the 16-bit panning
// range, so sound panned hard to one side keeps its full level.
constexpr int32_t kStereoBeyond = 36864;
// Shift Phase: an offset this close to pi becomes pi exactly.
constexpr double kPhasePiSnap = 0.15707963;
// Type 24: note values 1..6, where 6 is one beat and each step below halves it.
constexpr int32_t kLongestNoteValue = 6;

// Rounds to the nearest integer by adding a half and truncating, then caps: 3 x 0.5 gives 2. The
// factor must not be negative, because the result is cast to an unsigned type.
uint16_t scaledAmplitude(double amplitude, double factor) {
    return static_cast<uint16_t>(std::min(amplitude * factor + 0.5, double{kAmplitudeCeiling}));
}

// Every layer of every harmonic at body index i.
template <typename Visit>
void forEachLayer(NoteBody& body, Visit visit) {
    // A harmonic without arrays or without amplitudes is skipped, so visitors may use amplitudes
    // unchecked. They must test the phase, panning and frequency arrays themselves.
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        HarmonicArrays* arrays = body.harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
            visit(*arrays, h, k);
        }
    }
}

// One factor for every layer keeps the balance between harmonics and layers, apart from rounding
// and the cap, so the frame's sum changes by about the same factor.
void scaleFrame(NoteBody& body, int32_t i, double factor) {
    const int64_t n = body.frameCount();
    forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t k) {
        uint16_t& a = arrays.amplitudes[k * n + i];
        a = scaledAmplitude(a, factor);
    });
}

// Only the amplitudes are cleared; frequencies, phases, pannings and durations of the frame stay
// as they were.
void silenceFrame(NoteBody& body, int32_t i) {
    const int64_t n = body.frameCount();
    forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t k) { arrays.amplitudes[k * n + i] = 0; });
}

// Frame `to` takes everything of frame `from`: the pitch tracks (pitched),
// the durations, and each layer's amplitude, phase pair, panning and
// (pitched) frequency.
void copyFrame(NoteBody& body, int32_t to, int32_t from) {
    // The row length is kept in 64 bits so that the product of layer and frame count is computed
    // in 64 bits too.
    const int64_t n = body.frameCount();
    // A single-value body does not hold one pitch per frame, so indexing its pitch tracks or
    // frequencies by frame would run past their end. Amplitudes, phases and pannings are still
    // copied for it.
    const bool pitched = !body.isSingleValue();
    if (pitched) {
        if (body.pitchTrack != nullptr) {
            body.pitchTrack[to] = body.pitchTrack[from];
        }
        if (body.formantTrack != nullptr) {
            body.formantTrack[to] = body.formantTrack[from];
        }
    }
    if (body.frameDurations != nullptr) {
        body.frameDurations[to] = body.frameDurations[from];
    }
    forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t k) {
        arrays.amplitudes[k * n + to] = arrays.amplitudes[k * n + from];
        if (arrays.phasePairs != nullptr) {
            arrays.phasePairs[k * n + to] = arrays.phasePairs[k * n + from];
        }
        if (arrays.pannings != nullptr) {
            arrays.pannings[k * n + to] = arrays.pannings[k * n + from];
        }
        if (pitched && arrays.frequencies != nullptr) {
            arrays.frequencies[k * n + to] = arrays.frequencies[k * n + from];
        }
    });
}

// The per-frame walk of the range kernels: frames [first, end) of the
// dispatch by its step, inside the instance window.
template <typename Step>
void walkRange(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d, Step step) {
    const FrameWindow window(body, d.noteStart, instance);
    // The dispatch may name an end beyond the body, so it is cut to the frame count before any
    // frame index reaches a kernel.
    forEachFrameInWindow(window, d.firstFrame, std::min(d.endFrame, body.frameCount()),
                         d.frameStep, step);
}

// The per-frame walk of the whole-body kernels, by step (1 for every frame).
template <typename Step>
void walkBody(NoteBody& body, const EffectInstance& instance, float noteStart, int32_t stride,
              Step step) {
    const FrameWindow window(body, noteStart, instance);
    forEachFrameInWindow(window, 0, body.frameCount(), stride, step);
}

// Stored phase of one half of a pair in radians.
double phaseOf(uint32_t half) { return static_cast<double>(half) / kPhaseUnits; }

// Converts a wrapped phase to stored units, rounding just above the half: 1.5 radians becomes
// 15000. The result has to fit 16 bits, because shiftPhaseKernel packs two of them into one word.
uint32_t storedPhase(double radians) {
    return static_cast<uint32_t>(static_cast<int64_t>(wrapPhase(radians) * kPhaseUnits + 0.5001));
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

KernelValues::KernelValues(const EffectInstance& instance, int32_t track)
    : mCursor(instance, track), mFixed{0.0f, 0.0f}, mValues{0.0f, 0.0f} {
    // The value arrays have two places, so parameters past the second are not read here. For a
    // type with fewer than two, the rest stay 0.
    const int32_t n = std::min(effectParameterCount(instance.key.type), 2);
    for (int32_t p = 0; p < n; ++p) {
        const float v = effectValue(instance, p);
        // A value that is not a number is replaced by the parameter's limit, so kernels never
        // compute with a NaN taken from the instance's fixed values.
        mFixed[p] = std::isnan(v) ? effectParameterLimit(instance.key.type, p) : v;
    }
}

// Without a varying envelope each call returns the same fixed values. Otherwise the result points
// to a member array that the next call fills again, so a caller must use the values before asking
// for another time.
const float* KernelValues::at(float time) {
    if (!mCursor.varies()) {
        return mFixed;
    }
    mCursor.valuesAt(time, mValues);
    return mValues;
}

// Modes 0 and 8 go through the body's frequency setter, with the index converted to an absolute
// frame, so the harmonics move with the fundamental. Other modes write the pitch track alone and
// leave the harmonics as they are.
void writeFrequency(NoteBody& body, int32_t index, float value, int32_t renderMode) {
    if (renderMode == 0 || renderMode == 8) {
        setBodyFrequencyAtFrame(&body, absoluteFrame(body, index), value, true);
    } else if (body.pitchTrack != nullptr) {
        // The index is held to the last value, so for a single-value body each frame writes the
        // same entry and the last write wins.
        body.pitchTrack[std::min(index, body.valueCount() - 1)] = value;
    }
}

// Returns 0 when there is no pitch to read, so callers must treat 0 as unknown. An index past the
// stored values reads the last one, which gives a single-value body the same pitch at each frame.
float fundamentalAt(const NoteBody& body, int32_t index) {
    const int32_t values = body.valueCount();
    if (body.pitchTrack == nullptr || values <= 0) {
        return 0.0f;
    }
    return body.pitchTrack[std::min(index, values - 1)];
}

// The marker for an empty first slot is turned into 0, so callers never see the marker itself.
uint16_t bodyLayerId(const NoteBody& body) {
    const uint16_t type = body.layerTypeSlots[0].type;
    return type == kNoLayerType ? 0 : type;
}

// Plain sum over all layers of all harmonics, not capped, so it can exceed 32767. The gate and the
// compressor compare it with their thresholds and scale the frame by target over sum.
float frameAmplitude(const NoteBody& body, int32_t index) {
    const int64_t n = body.frameCount();
    float sum = 0.0f;
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        const HarmonicArrays* arrays = body.harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
            sum += arrays->amplitudes[k * n + index];
        }
    }
    return sum;
}

float clampNoteFrequency(double hz) {
    // The lower limit is applied last, so it would win if the two limits ever crossed.
    return static_cast<float>(std::max(std::min(hz, double{gPitchAxisHighFrequency}),
                                       double{gPitchAxisLowFrequency}));
}

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------

void stereoPanningKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    KernelValues values(instance, d.track);
    const int64_t n = body.frameCount();
    const FrameWindow window(body, d.noteStart, instance);
    walkRangeByRows(
        body, window, d.firstFrame, d.endFrame, d.frameStep,
        [&](int32_t, float time, double* offset) {
            *offset = std::trunc(values.first(time));
            // An offset that truncates to 0 would leave each panning unchanged, so the frame is
            // left out of the row pass.
            return *offset != 0.0;
        },
        [&](HarmonicArrays& arrays, int32_t k, const FrameChunk& chunk) {
            if (arrays.pannings == nullptr) {
                return;
            }
            int16_t* row = arrays.pannings + k * n;
            for (int32_t c = 0; c < chunk.count; ++c) {
                int16_t& pan = row[chunk.frames[c]];
                // The sum is formed in 32 bits so that it cannot wrap: 30000 + 5000 gives 35000,
                // which is then limited to 32767. Cast directly to 16 bits it would turn into a
                // negative panning on the other side.
                const int32_t moved = pan + static_cast<int32_t>(chunk.values[c]);
                pan = static_cast<int16_t>(moved > kPanSaturation    ? kPanLimit
                                           : moved < -kPanSaturation ? -kPanLimit
                                                                     : moved);
            }
        });
}

// A hard cut without a slope: each layer's own frequency is compared with the cut-off of the
// frame, and its amplitude is either kept or set to 0. Frequencies are only read, so a layer
// without them passes unchanged.
void frequencyCutKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    const uint16_t type = instance.key.type;
    const bool lowPass = type == kEffectTypeLowPass;
    KernelValues values(instance, d.track);
    const int64_t n = body.frameCount();
    const int32_t valueCount = body.valueCount();
    const FrameWindow window(body, d.noteStart, instance);
    walkRangeByRows(
        body, window, d.firstFrame, d.endFrame, d.frameStep,
        [&](int32_t, float time, double* cutoff) {
            *cutoff = filterCutoffHz(type, values.first(time));
            // Low Pass at 0 (an envelope may reach it) is an open filter.
            return !(lowPass && *cutoff == 0.0);
        },
        [&](HarmonicArrays& arrays, int32_t k, const FrameChunk& chunk) {
            if (arrays.frequencies == nullptr) {
                return;
            }
            uint16_t* amplitudes = arrays.amplitudes + k * n;
            // Frequency rows are as long as the value count, amplitude rows as long as the frame
            // count. For a single-value body the two differ, so the offsets must not be shared.
            const float* frequencies = arrays.frequencies + static_cast<int64_t>(k) * valueCount;
            for (int32_t c = 0; c < chunk.count; ++c) {
                const int32_t i = chunk.frames[c];
                const float w = frequencies[std::min(i, valueCount - 1)];
                const auto cutoff = static_cast<float>(chunk.values[c]);
                // A frequency exactly at the cut-off is kept by both filters.
                if (lowPass ? w > cutoff : w < cutoff) {
                    amplitudes[i] = 0;
                }
            }
        });
}

// Pairs each frame of the first half with its mirror in the second and blends the two both ways by
// r: 0 changes nothing, 0.5 averages them, 1 swaps them completely. Returns false only when the
// body was not eligible and nothing was touched.
bool reverseKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (!marksReRender(body)) {
        return false;
    }
    float r = effectValue(instance, 0) / 100.0f;
    if (effectEnvelope(instance, 0) != nullptr) {
        float v[2];
        // The envelope is read once, at the note's start, so a single blend applies to the whole
        // note. A blend changing from frame to frame is not supported by this kernel.
        evaluateEffectEnvelope(d.noteStart, instance, v, kAllEffectParameters, true, 1.0f, d.track);
        r = v[0] / 100.0f;
    }
    // A value that is not a number means full reversal. The clamp keeps both blended results
    // between the two source values, so they fit the types they came from.
    r = std::isnan(r) ? 1.0f : std::clamp(r, 0.0f, 1.0f);
    const int32_t frames = body.frameCount();
    const int64_t n = frames;
    const bool pitched = !body.isSingleValue();
    const FrameWindow window(body, d.noteStart, instance);
    const auto blend = [&](double a, double b) { return (1.0 - r) * a + r * b; };
    // Stopping at half the frames handles each pair once; going on would swap the pairs back. With
    // 5 frames, 0 and 1 pair with 4 and 3 while 2 stays. The window is tested on the first-half
    // frame only, and its mirror changes with it.
    forEachFrameInWindow(window, 0, frames / 2, 1, [&](int32_t i, float) {
        const int32_t k = frames - 1 - i;
        const auto swapFloat = [&](float* track) {
            if (track != nullptr) {
                const float a = track[i];
                const float b = track[k];
                track[i] = static_cast<float>(blend(a, b));
                track[k] = static_cast<float>(blend(b, a));
            }
        };
        if (pitched) {
            swapFloat(body.pitchTrack);
            swapFloat(body.formantTrack);
        }
        forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t layer) {
            const int64_t row = layer * n;
            if (pitched && arrays.frequencies != nullptr) {
                swapFloat(arrays.frequencies + row);
            }
            // Phase pairs are mirrored only for single-value bodies; pitched bodies have their
            // pitch tracks and frequencies mirrored instead.
            if (!pitched && arrays.phasePairs != nullptr) {
                uint32_t& p = arrays.phasePairs[row + i];
                uint32_t& q = arrays.phasePairs[row + k];
                // The two 16-bit halves are blended separately, since blending the packed word
                // would carry part of one phase into the other.
                const auto mixHalf = [&](uint32_t a, uint32_t b) {
                    return static_cast<uint32_t>(std::lround(blend(a, b))) & 0xFFFFu;
                };
                // All four halves are read before p is written, because p and q refer to the
                // stored words and the second blend still needs the old p.
                const uint32_t pl = p & 0xFFFFu, ph = p >> 16, ql = q & 0xFFFFu, qh = q >> 16;
                p = mixHalf(pl, ql) | (mixHalf(ph, qh) << 16);
                q = mixHalf(ql, pl) | (mixHalf(qh, ph) << 16);
            }
            uint16_t& a = arrays.amplitudes[row + i];
            uint16_t& b = arrays.amplitudes[row + k];
            // The old value is saved because a is overwritten before b is computed. With r = 0.25,
            // 100 and 300 become 150 and 250; without the copy the second result would be built
            // from 150.
            const uint16_t a0 = a;
            a = static_cast<uint16_t>(std::lround(blend(a0, b)));
            b = static_cast<uint16_t>(std::lround(blend(b, a0)));
            if (arrays.pannings != nullptr) {
                int16_t& p = arrays.pannings[row + i];
                int16_t& q = arrays.pannings[row + k];
                const int16_t p0 = p;
                p = static_cast<int16_t>(std::lround(blend(p0, q)));
                q = static_cast<int16_t>(std::lround(blend(q, p0)));
            }
        });
    });
    return true;
}

// Judges the note by one peak, not by the level of each frame. With a fixed setting the whole
// window is silenced or nothing is; with an envelope the threshold moves, and frames where it
// exceeds that same peak are silenced.
void filterNotesKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (!marksReRender(body)) {
        return;
    }
    KernelValues values(instance, d.track);
    const float peak = body.attackPeak(-1, -1, nullptr, body.framePeriod);
    const bool varies = values.varies();
    // A setting of 21 gives a threshold of -30 dB. A peak equal to the threshold keeps the note.
    if (!varies && dbToAmplitude16(values.first(d.noteStart) - kFilterNotesOffsetDb) <= peak) {
        return;
    }
    walkBody(body, instance, d.noteStart, d.frameStep, [&](int32_t i, float time) {
        if (!varies || dbToAmplitude16(values.first(time) - kFilterNotesOffsetDb) > peak) {
            silenceFrame(body, i);
        }
    });
}

// Moves the frames earlier by a number of seconds taken once, at the first frame of the range, so
// an envelope cannot vary the shift along the note. The body keeps its length.
void clipStartKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    const int32_t frames = body.frameCount();
    const float period = body.framePeriod;
    if (!(period > 0.0f)) {
        return;
    }
    const FrameWindow window(body, d.noteStart, instance);
    KernelValues values(instance, d.track);
    const float first = values.first(window.timeOf(std::max(d.firstFrame, 0)));
    // Seconds become whole frames: 0.1 s at a period of 0.01 s gives 10. A shift longer than the
    // note is cut to the frame count, which silences the range.
    const int64_t shift = std::min<int64_t>(std::llround(first / period), frames);
    // A setting that rounds to no frame, or a negative one, changes nothing.
    if (shift < 1) {
        return;
    }
    const auto s = static_cast<int32_t>(shift);
    const int32_t stride = std::max(d.frameStep, 1);
    const int32_t end = std::min(d.endFrame, frames);
    // Ascending order matters: frame f reads f + s, which must not have been overwritten yet. The
    // end keeps the source inside the body: for 100 frames and a shift of 10, frames 0 to 89 are
    // copied and 90 to 99 silenced below.
    forEachFrameInWindow(window, d.firstFrame, std::min(frames - s, end), stride,
                         [&](int32_t f, float) { copyFrame(body, f, f + s); });
    // The tail the shift left behind is silent.
    forEachFrameInWindow(window, std::max(d.firstFrame, frames - s), end, stride,
                         [&](int32_t f, float) { silenceFrame(body, f); });
}

// The mirror of clipStartKernel: frames move later by a musical length, those pushed past the end
// are lost, and the opening is silenced.
void delayedStartKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    const int32_t frames = body.frameCount();
    const float period = body.framePeriod;
    const int32_t t = resolveTrack(d.track);
    if (!(period > 0.0f) || t < 0) {
        return;
    }
    const FrameWindow window(body, d.noteStart, instance);
    KernelValues values(instance, d.track);
    const float* v = values.at(window.timeOf(std::max(d.firstFrame, 0)));
    const auto noteValue = static_cast<int32_t>(v[0] + 0.5f);
    const auto repeats = static_cast<int32_t>(std::lround(v[1]));
    const int32_t numerator = gTracks[t].timeSigNumerator;
    if (noteValue < 1 || repeats < 1 || numerator < 1) {
        return;
    }
    // The bar length is looked up at the middle of the note, so one length serves the whole note
    // even when the bar changes within it.
    const float middle = d.noteStart + static_cast<float>(frames) * period / 2.0f;
    const double bar = barLengthAt(middle, t);
    // A bar divided by the numerator is one beat, halved for each step below 6. With a 2 s bar,
    // numerator 4, note value 5 and 3 repeats, the delay is 2 / (4 x 2) x 3 = 0.75 s.
    const double delaySeconds =
        bar / (numerator * std::ldexp(1.0, kLongestNoteValue - noteValue)) * repeats;
    const int64_t delay = std::min<int64_t>(std::llround(delaySeconds / period), frames);
    if (delay < 1) {
        return;
    }
    const auto shift = static_cast<int32_t>(delay);
    const int32_t stride = std::max(d.frameStep, 1);
    const int32_t end = std::min(d.endFrame, frames);
    // Backwards, so that every frame is read before it is overwritten, over
    // the frames of the step's grid (those the forward kernels take).
    const int32_t first = std::max(d.firstFrame, 0);
    // The last grid frame before the end: first 0, end 10 and stride 4 give 8. For an empty range
    // it is first - 1, so the loop below does not run.
    const int32_t last = end > first ? first + (end - 1 - first) / stride * stride : first - 1;
    // Stops at the shift, since an earlier frame would read from a negative index.
    for (int32_t f = last; f >= std::max(shift, first); f -= stride) {
        const float time = window.timeOf(f);
        // Time falls as the loop runs, so a frame after the window is skipped while a frame before
        // it ends the loop.
        if (window.after(time)) {
            continue;
        }
        if (window.before(time)) {
            break;
        }
        copyFrame(body, f, f - shift);
    }
    // Must come after the copying: these opening frames are the source of the delayed ones and
    // would otherwise be copied as silence.
    forEachFrameInWindow(window, d.firstFrame, std::min(shift, end), stride,
                         [&](int32_t f, float) { silenceFrame(body, f); });
}

// Runs as a state machine over the frames: closed, open with an attack ramp, then closing over the
// release time. Each frame gets a target level and is scaled down to it; nothing is ever raised.
void gateKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (!marksReRender(body) || !(body.framePeriod > 0.0f)) {
        return;
    }
    const double period = body.framePeriod;
    // A period of 0.005 s gives an attack of 7 frames.
    const auto attack = static_cast<int32_t>(std::lround(kGateAttackSeconds / period));
    KernelValues values(instance, d.track);
    int32_t opened = -1;    // frame the gate opened, -1 closed
    int32_t closing = -1;   // frame it began to close, -1 none
    double target = 0.0;
    double held = 0.0;
    // Each frame is visited whatever the dispatch's step, because the state carries over from one
    // frame to the next.
    walkBody(body, instance, d.noteStart, 1, [&](int32_t i, float time) {
        const float* v = values.at(time);
        // The setting counts decibels downwards: 40 means a threshold of -40 dB.
        const double threshold = dbToAmplitude16(-v[0]);
        const auto release = static_cast<int32_t>(v[1] / period + 0.5);
        const double s = frameAmplitude(body, i);
        // Opens a closed gate, and also reopens one that is still closing. The target is not reset
        // on reopening, so the new attack continues from the level the release had reached.
        if ((opened < 0 || closing >= 0) && s > threshold) {
            opened = i;
            closing = -1;
            held = s;
        }
        if (opened < 0) {
            target = 0.0;
        } else if (closing < 0) {
            if (s >= threshold) {
                // Remembers the latest level at or above the threshold; the release fades down
                // from it and not from the falling sound itself.
                held = s;
            } else {
                closing = i;
            }
            if (closing < 0) {
                // With an attack of 7 frames and a steady sum of 800, the targets are 100, 200 and
                // so on up to 700, then the full 800. Taking the maximum keeps the ramp from
                // dropping, for example after a reopening.
                target = i - opened < attack
                             ? std::max(target, (i - opened + 1) * s / (attack + 1))
                             : s;
            }
        }
        // Tested separately from the block above, so the frame that starts the closing already
        // fades. A release of 3 frames gives 0.75, 0.5 and 0.25 of the held level, then the gate
        // shuts; a release of 0 shuts it at once.
        if (opened >= 0 && closing >= 0) {
            if (i - closing < release) {
                target = (1.0 - static_cast<double>(i - closing + 1) / (release + 1)) * held;
            } else {
                opened = -1;
                closing = -1;
                target = 0.0;
            }
        }
        // The target is never negative, so passing this test also means s is above 0 and the
        // division is valid.
        if (s > target) {
            scaleFrame(body, i, target / s);
        }
    });
}

// Starts on a frame above the threshold and stays active until the level falls more than 3 dB
// below it. In between, the target is the threshold, which lies at or above the frame's level, so
// those frames are not changed.
void compressionKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (!marksReRender(body)) {
        return;
    }
    KernelValues values(instance, d.track);
    bool active = false;
    // The active state passes from frame to frame, so the walk takes every frame of the window and
    // ignores the dispatch's step.
    walkBody(body, instance, d.noteStart, 1, [&](int32_t i, float time) {
        const float* v = values.at(time);
        const double levelDb = -v[0];
        const double threshold = dbToAmplitude16(static_cast<float>(levelDb));
        // The setting is rounded to half steps and the ratio is one more: 2.3 becomes 2.5, a ratio
        // of 3.5. Setting 0 gives a ratio of 1, which leaves the level alone.
        const double q = std::round(2.0 * v[1]) / 2.0;
        const bool limiter = q == kLimiterSetting;
        const double ratio = q + 1.0;
        const double s = frameAmplitude(body, i);
        if (!active) {
            if (!(s > threshold)) {
                return;
            }
            // There is no return here, so the first loud frame is already reduced.
            active = true;
        } else if (s < threshold * wholeDbToFactor(kReleaseDb)) {
            active = false;
            return;
        }
        double target = threshold;
        if (!limiter && s > threshold) {
            const double level = s > 0.0 ? 20.0 * std::log10(s / kAmplitudeCeiling) : kSilentFrameDb;
            // Only the part above the threshold is divided. At -10 dB with a threshold of -20 dB
            // and a ratio of 4, 2.5 dB remain and the frame ends at -17.5 dB.
            const double excess = (level - levelDb) / ratio;
            if (excess != 0.0 && threshold != 0.0) {
                target = std::pow(10.0, excess / 20.0) * threshold;
            }
        }
        // Guards the division against an empty frame and lets the kernel only lower the level.
        if (s > 0.0 && target / s < 1.0) {
            scaleFrame(body, i, target / s);
        }
    });
}

// Keeps the sound whose panning lies near a centre by scaling amplitudes; the pannings themselves
// are not moved.
void stereoPassKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    KernelValues values(instance, d.track);
    const int64_t n = body.frameCount();
    walkRange(body, instance, d, [&](int32_t i, float time) {
        const auto centre = static_cast<int32_t>(std::trunc(values.first(time) / kStereoPassScale));
        int32_t low = centre - kStereoHalfWindow;
        int32_t high = centre + kStereoHalfWindow;
        // A window reaching the edge of the panning range is extended past it. For a centre of
        // -30000, low moves to -36864 and its fade ends at -32768, so nothing on that side is
        // faded.
        low = low < -kStereoEdge ? -kStereoBeyond : low;
        high = high > kStereoEdge ? kStereoBeyond : high;
        forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t k) {
            if (arrays.pannings == nullptr) {
                return;
            }
            const int32_t p = arrays.pannings[k * n + i];
            uint16_t& a = arrays.amplitudes[k * n + i];
            if (p < low || p > high) {
                a = 0;
            } else if (p < low + kStereoFade) {
                // Linear fade from 0 at the window's edge to full level 4096 units inside. With
                // low at -8192, a panning of -6144 keeps half the amplitude.
                a = static_cast<uint16_t>(static_cast<int64_t>(a) * (p - low) / kStereoFade);
            } else if (p > high - kStereoFade) {
                a = static_cast<uint16_t>(static_cast<int64_t>(a) * (high - p) / kStereoFade);
            }
        });
    });
}

void shiftPhaseKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    KernelValues values(instance, d.track);
    const int64_t n = body.frameCount();
    walkRange(body, instance, d, [&](int32_t i, float time) {
        double offset = values.first(time);
        // A setting of 3.0 is about 0.14 from pi and so becomes an exact half turn.
        if (std::fabs(offset - std::numbers::pi) < kPhasePiSnap) {
            offset = std::numbers::pi;
        }
        forEachLayer(body, [&](HarmonicArrays& arrays, int32_t, int32_t k) {
            if (arrays.phasePairs == nullptr) {
                return;
            }
            uint32_t& pair = arrays.phasePairs[k * n + i];
            // Each half of the pair is shifted and wrapped by itself. Adding to the packed word
            // could carry from the low half into the high one.
            const uint32_t left = storedPhase(phaseOf(pair & 0xFFFFu) + offset);
            const uint32_t right = storedPhase(phaseOf(pair >> 16) + offset);
            pair = (left & 0xFFFFu) | (right << 16);
        });
    });
}

// Treats each harmonic on its own: its layers are summed per frame and compared with the
// threshold. One type fades out harmonics that are too quiet, the other holds down those that are
// too loud.
void backgroundKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d) {
    if (!marksReRender(body)) {
        return;
    }
    const uint16_t type = instance.key.type;
    KernelValues values(instance, d.track);
    const int64_t n = body.frameCount();
    walkBody(body, instance, d.noteStart, d.frameStep, [&](int32_t i, float time) {
        const double threshold = backgroundThresholdAmplitude(type, values.first(time));
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            HarmonicArrays* arrays = body.harmonics[h];
            if (arrays == nullptr || arrays->amplitudes == nullptr) {
                continue;
            }
            double s = 0.0;
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                s += arrays->amplitudes[k * n + i];
            }
            if (type == kEffectTypeFilterBackground && threshold > s) {
                const double half = threshold / 2.0;
                // The factor falls in a line from 1 at the threshold to 0 at half of it: with a
                // threshold of 100, a sum of 75 is halved and a sum of 50 or less vanishes. The
                // threshold exceeds a sum of at least 0 here, so half is above 0.
                const double factor = std::max(0.0, (s - half) / half);
                for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                    uint16_t& a = arrays->amplitudes[k * n + i];
                    // Truncates where scaledAmplitude rounds, so an amplitude of 1 goes to 0 for
                    // any factor below 1.
                    a = static_cast<uint16_t>(a * factor);
                }
            } else if (type == kEffectTypeLimitForeground && s > threshold) {
                for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                    uint16_t& a = arrays->amplitudes[k * n + i];
                    // Scaling every layer by threshold over sum brings the harmonic's sum to about
                    // the threshold and keeps the proportions of its layers.
                    a = scaledAmplitude(a, threshold / s);
                }
            }
        }
    });
    // The isolated-frame pass compares direct neighbours, which only makes sense when each frame
    // has been filtered. It runs after the first walk so that it sees the filtered amplitudes.
    if (type != kEffectTypeFilterBackground || d.frameStep != 1) {
        return;
    }
    // Isolated frames: sound between two silent frames is removed.
    const FrameWindow window(body, d.noteStart, instance);
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        HarmonicArrays* arrays = body.harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        const auto sumAt = [&](int64_t i) {
            double s = 0.0;
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                s += arrays->amplitudes[k * n + i];
            }
            return s;
        };
        // The space before the first and after the last frame counts as silent, so a lone sounding
        // frame at either end of the body is removed as well.
        double previous = 0.0;
        double current = n > 0 ? sumAt(0) : 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double next = i + 1 < n ? sumAt(i + 1) : 0.0;
            const float time = window.timeOf(static_cast<int32_t>(i));
            if (window.after(time)) {
                break;
            }
            // Sums are whole numbers, so below 1 means silent. Sums of 0, 40, 0 lose the middle
            // frame, while 0, 40, 30, 0 keep both.
            if (!window.before(time) && current > 0.0 && previous < 1.0 && next < 1.0) {
                for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                    arrays->amplitudes[k * n + i] = 0;
                }
                current = 0.0;
            }
            // The sums also roll on for frames before the window, so its first frame is judged by
            // its real neighbour.
            previous = current;
            current = next;
        }
    }
}
