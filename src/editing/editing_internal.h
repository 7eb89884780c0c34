// editing internals shared by the area's files: how kernels read an
// instance's values frame by frame, the instance window over a body's frames,
// the writes of new frequencies, pitch conversions, and the kernels the
// dispatcher routes to.
#pragma once

#include <cmath>
#include <cstdint>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "editing/effect_engine.h"

// ---------------------------------------------------------------------------
// Values and frames
// ---------------------------------------------------------------------------

// An instance's values as a kernel reads them: evaluated (clamped) at each
// frame's time when a parameter has an envelope, else the stored values read
// once (a NaN reads as the parameter's limit). Times ascend for the fast path.
class KernelValues {
public:
    KernelValues(const EffectInstance& instance, int32_t track);
    bool varies() const { return mCursor.varies(); }
    // The values at the time (room for 2; valid until the next call).
    const float* at(float time);
    float first(float time) { return at(time)[0]; }

private:
    EffectEnvelopeCursor mCursor;
    float mFixed[2];
    float mValues[2];
};

// The span of an instance over a body's frames: with an end above 0 only the
// frames whose time lies in [start, end) are processed.
struct FrameWindow {
    float noteStart;
    float period;
    float start;
    float end;
    bool bounded;

    FrameWindow(const NoteBody& body, float noteStartSeconds, const EffectInstance& instance)
        : noteStart(noteStartSeconds),
          period(body.framePeriod),
          start(instance.start),
          end(instance.end),
          bounded(instance.end > 0.0f) {}
    float timeOf(int32_t frame) const {
        return noteStart + static_cast<float>(frame) * period;
    }
    // Walking forwards: the frame is before the window (skip it).
    bool before(float time) const { return bounded && time < start; }
    // Walking forwards: the frame is at or after the end (stop).
    bool after(float time) const { return bounded && time >= end; }
    bool inside(float time) const { return !before(time) && !after(time); }
};

// Calls visit(frame, time) for the frames [first, end) by step that lie in
// the window, in ascending order: the frames before its start are passed
// over and the first frame at or past its end stops the walk.
template <typename Visit>
void forEachFrameInWindow(const FrameWindow& window, int32_t first, int32_t end, int32_t step,
                          Visit visit) {
    for (int32_t i = first < 0 ? 0 : first; i < end; i += step > 1 ? step : 1) {
        const float time = window.timeOf(i);
        if (window.before(time)) {
            continue;
        }
        if (window.after(time)) {
            break;
        }
        visit(i, time);
    }
}

// Frames of a range kernel gathered with the value each one gets, so that
// the layers are then walked row by row (their frames lie side by side).
constexpr int32_t kFrameChunk = 256;
struct FrameChunk {
    int32_t count = 0;
    int32_t frames[kFrameChunk];
    double values[kFrameChunk];
};

// Walks frames [first, end) of the dispatch by its step inside the window,
// gathering each frame with valueAt(frame, time) into chunks; applyRow(arrays,
// layer, chunk) then changes the frames of one layer. valueAt returns false
// for a frame to leave alone.
template <typename ValueAt, typename ApplyRow>
void walkRangeByRows(NoteBody& body, const FrameWindow& window, int32_t first, int32_t end,
                     int32_t step, ValueAt valueAt, ApplyRow applyRow) {
    FrameChunk chunk;
    const auto flush = [&]() {
        for (int32_t h = 0; h < body.harmonicCount && chunk.count > 0; ++h) {
            HarmonicArrays* arrays = body.harmonics[h];
            if (arrays == nullptr || arrays->amplitudes == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                applyRow(*arrays, k, chunk);
            }
        }
        chunk.count = 0;
    };
    end = end < body.frameCount() ? end : body.frameCount();
    forEachFrameInWindow(window, first, end, step, [&](int32_t i, float time) {
        double value = 0.0;
        if (!valueAt(i, time, &value)) {
            return;
        }
        chunk.frames[chunk.count] = i;
        chunk.values[chunk.count] = value;
        if (++chunk.count == kFrameChunk) {
            flush();
        }
    });
    flush();
}

// Absolute frame of a body index.
inline int32_t absoluteFrame(const NoteBody& body, int32_t index) { return body.firstFrame + index; }

// Writes a new fundamental at body index i: render modes 0 and 8 move every
// harmonic with it, the others write the pitch track alone.
void writeFrequency(NoteBody& body, int32_t index, float value, int32_t renderMode);
// The fundamental at body index i (the single value of an unpitched body).
float fundamentalAt(const NoteBody& body, int32_t index);
// MIDI pitch of a frequency (69 = 440 Hz) and back.
inline double midiOf(double hz) { return 12.0 * std::log10(hz * 32.0 / 440.0) / std::log10(2.0) + 9.0; }
inline double frequencyOf(double pitch) { return 13.75 * std::pow(2.0, (pitch - 9.0) / 12.0); }
// Layer id of a body: its slot-0 type, 0xFFFF read as 0.
uint16_t bodyLayerId(const NoteBody& body);
// Summed amplitudes of every layer of every harmonic at body index i.
float frameAmplitude(const NoteBody& body, int32_t index);
// The allowed note frequencies: pitch effects clamp to them.
float clampNoteFrequency(double hz);
// Whether the body is unpitched (one value for all frames) or keeps offsets.
inline bool isUnpitchedOrOffsets(const NoteBody& body) {
    return (body.flags & (kBodyFlagSingleValue | kBodyFlagExpanded)) != 0;
}
// Whether the body is marked for re-rendering.
inline bool marksReRender(const NoteBody& body) { return bodyEdited(body); }

// ---------------------------------------------------------------------------
// Kernels over harmonic data (effect_kernels.cpp); each does nothing for an
// inactive instance
// ---------------------------------------------------------------------------

void stereoPanningKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void frequencyCutKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
// True when it ran.
bool reverseKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void filterNotesKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void clipStartKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void delayedStartKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void gateKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void compressionKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void stereoPassKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void shiftPhaseKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
void backgroundKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);

// ---------------------------------------------------------------------------
// Harmonic-profile kernels (effect_profiles.cpp): on the work buffer of the
// dispatch; nothing without one or unless the body is marked for re-rendering
// ---------------------------------------------------------------------------

void profileKernel(NoteBody& body, const EffectInstance& instance, const EffectDispatch& d);
// Fills a work buffer from the body's amplitudes (compressed sums) and copies
// it into the second half.
void fillEffectWorkBuffer(const NoteBody& body, float* profile, float* before);
