// Note records: the active-note test and its walks, stretch factor, frame
// period and frame span of a note, its pitch fields, and the accessors that
// read or write a note's body at an absolute track frame, with the body
// operations they stand on. Owns no globals.
#include <algorithm>
#include <cmath>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Offset of a note's body on the track: the note's start in frames of the
// current track (0 when that period is 0).
int32_t noteFrameOffset(const NoteRecord& note) {
    const int32_t t = resolveTrack(-1);
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    if (period == 0.0) {
        return 0;
    }
    // Half a millisecond is added before the cut to whole frames, so a start held a hair too low
    // does not slip back a frame. With a period of 0.01, a start of 0.28999999 gives 29.05 and so
    // 29; without it the result would be 28.
    return static_cast<int32_t>((note.effectiveStart + 0.0005) / period);
}

// Solo is tested first: while a solo is active on the track, a layer without the solo flag is
// silent whatever its off flag says. A solo layer that is also off stays silent. The current track
// takes its answer from gCurrentSoloActive, so that global has to agree with the layer flags.
bool layerAudible(const LayerEntry& layer, int32_t track) {
    const bool soloActive = track == gCurrentTrack ? gCurrentSoloActive : trackHasSoloLayer(track);
    if (soloActive && (layer.flags & kLayerFlagSolo) == 0) {
        return false;
    }
    return (layer.flags & kLayerFlagOff) == 0;
}

// Value index of an absolute body frame: clamped into the body, 0 in
// single-value form.
int32_t clampedValueIndex(const NoteBody& body, int32_t frame) {
    if (body.isSingleValue()) {
        return 0;
    }
    // endFrame is exclusive, hence the - 1. The body must have at least one frame, because
    // std::clamp needs its low bound not above its high one; callers test for that first. In a
    // body of frames 10 to 50, frame 70 becomes 49 and gives index 39.
    return std::clamp(frame, body.firstFrame, body.endFrame - 1) - body.firstFrame;
}

}  // namespace

bool mayWriteTrackData() { return holdsTrackData(); }

// ---------------------------------------------------------------------------
// Active notes
// ---------------------------------------------------------------------------

bool NoteRecord::isNoteActive(int32_t track, bool includeHidden, bool hiddenMode) {
    // Either argument alone lets a hidden note through. The layer tests below still apply to it.
    if (!includeHidden && !hiddenMode && (flags & kNoteFlagHidden) != 0) {
        return false;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    // Slot 0 decides which layer the note belongs to. A note without a body and one marked
    // kNoLayerType both count as layer 0.
    uint16_t id = body != nullptr ? body->layerTypeSlots[0].type : 0;
    if (id == kNoLayerType) {
        id = 0;
    }
    if (const LayerEntry* layer = findLayerEntry(id, t)) {
        return layerAudible(*layer, t);
    }
    // Reached when the track has no layer with this id. A note without a body is then inactive,
    // and while an analysis runs no note is moved to layer 0.
    if (body == nullptr || gAnalysisRunning) {
        return false;
    }
    // The note's layer is gone: it belongs to layer 0 from now on. Only a
    // holder of the track data writes that down; other threads only ask.
    if (mayWriteTrackData()) {
        body->layerTypeSlots[0].type = kNoLayerType;
    }
    // The answer is the same whether or not the thread could write the new type: layer 0 decides,
    // and if the track has no layer 0 either, the note counts as active.
    const LayerEntry* layerZero = findLayerEntry(0, t);
    return layerZero == nullptr || layerAudible(*layerZero, t);
}

// The search includes n itself, so a walk goes on with the result plus one and ends when the
// result equals the list's count. Hidden notes are included. The walk is not purely a read:
// isNoteActive may rewrite the layer type of a note when the caller holds the track data.
int32_t nextActiveNoteOfTrack(int32_t track, int32_t n) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    for (int32_t i = std::max(n, 0); i < count; ++i) {
        if (list.notes[i].isNoteActive(t, true, false)) {
            return i;
        }
    }
    return count;
}

int32_t nextActiveNote(int32_t n) { return nextActiveNoteOfTrack(-1, n); }

// Mirror of the forward walk: n itself is included, an n past the list starts at the last note,
// and -1 means none was found. An empty list starts at -1 and skips the loop.
int32_t previousActiveNoteOfTrack(int32_t track, int32_t n) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return -1;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (int32_t i = std::min(n, static_cast<int32_t>(list.count) - 1); i >= 0; --i) {
        if (list.notes[i].isNoteActive(t, true, false)) {
            return i;
        }
    }
    return -1;
}

int32_t previousActiveNote(int32_t n) { return previousActiveNoteOfTrack(-1, n); }

LayerEntry* findLayerEntry(int32_t layerId, int32_t track) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return nullptr;
    }
    TrackRecord& record = gTracks[t];
    // The cap keeps the scan inside the fixed layer array whatever layerCount says. The result
    // points into the track record itself, so it stays owned by the track, and with duplicate ids
    // the first entry wins.
    const int32_t count = std::min<int32_t>(record.layerCount, kMaxLayersPerTrack);
    for (int32_t i = 0; i < count; ++i) {
        if (record.layers[i].id == layerId) {
            return &record.layers[i];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Time and frames of a note
// ---------------------------------------------------------------------------

float noteStretchFactor(const NoteRecord& note, int32_t track) {
    const double span = static_cast<double>(note.effectiveEnd) - note.effectiveStart;
    double factor = 1.0;
    if (note.body != nullptr && note.body->frameCount() > 0) {
        const int32_t t = resolveTrack(track);
        const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
        if (period > 0.0) {
            // Ratio of the note's present length to the body's natural length. A body of 200
            // frames at a period of 0.01 lasts 2 seconds; a note spanning 3 seconds then has
            // factor 1.5.
            factor = span / (note.body->frameCount() * period);
        }
    } else if (note.body == nullptr && note.baseEnd - note.baseStart > 0.0f) {
        // Without a body the base times supply the natural length. A body that exists but has no
        // frames does not come here and keeps factor 1.
        factor = span / (static_cast<double>(note.baseEnd) - note.baseStart);
    }
    // Rounding noise in the times must not pass for a stretch, so 1.00005 becomes exactly 1. The
    // same line turns infinity or NaN into 1.
    if (!std::isfinite(factor) || std::fabs(factor - 1.0) <= 0.0001) {
        return 1.0f;
    }
    return static_cast<float>(factor);
}

float NoteRecord::framePeriod(int32_t track) const {
    if (body != nullptr) {
        return body->framePeriod;
    }
    const int32_t t = resolveTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

float frameDurationAt(const NoteBody* body, int32_t frame) {
    if (body == nullptr) {
        const int32_t t = resolveTrack(-1);
        return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
    }
    // Here frame counts from the start of the body's array, from 0 up to frameCount(), not from
    // firstFrame as in the accessors. Outside that range the uniform period is returned.
    if (body->frameDurations != nullptr && frame >= 0 && frame < body->frameCount()) {
        return body->frameDurations[frame];
    }
    return body->framePeriod;
}

// Gives the half-open range [first, end) in track frames. Both outputs are zeroed before the first
// return, so a missing body or a part other than 0 reads as an empty span.
void NoteRecord::frameSpan(int32_t part, int32_t* first, int32_t* end, bool stretched,
                           int32_t track) const {
    *first = 0;
    *end = 0;
    if (body == nullptr || part != 0) {
        return;
    }
    const int32_t t = resolveTrack(track);
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    int32_t s = period != 0.0 ? static_cast<int32_t>((effectiveStart + 0.0005) / period) : 0;
    // A start before time zero is held at frame 0 here, whereas noteFrameOffset can return a
    // negative offset.
    s = std::max(s, 0);
    *first = body->firstFrame + s;
    // Stretching scales the end and leaves first alone. With offset 100, endFrame 200 and factor
    // 1.5, the end is 100 + 300 = 400.
    if (stretched) {
        *end = s + static_cast<int32_t>(std::lround(noteStretchFactor(*this, track) *
                                                    static_cast<double>(body->endFrame)));
    } else {
        *end = s + body->endFrame;
    }
}

void NoteRecord::frameSpanOfTrack(int64_t part, int64_t* first, int64_t* end, bool stretched,
                                  int64_t track) const {
    int32_t f = 0;
    int32_t e = 0;
    // The track is clamped before narrowing, so a large 64-bit number cannot wrap round to some
    // other track or to a negative one, which would mean the current track.
    const int32_t t = track < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(track, INT32_MAX));
    frameSpan(part == 0 ? 0 : 1, &f, &e, stretched, t);
    *first = f;
    *end = e;
}

int64_t NoteRecord::timeToFrames(double seconds, int32_t track) const {
    double period = body != nullptr ? body->framePeriod : 0.0;
    if (body == nullptr) {
        const int32_t t = resolveTrack(track);
        period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    }
    if (period <= 0.0) {
        return 0;
    }
    // Converts a length of time, without adding the note's start. Adding 0.5 before the cut rounds
    // non-negative input to the nearest frame: 0.026 seconds at a period of 0.01 gives 3.1, so 3.
    return static_cast<int64_t>(seconds / period + 0.5);
}

void NoteRecord::updatePitchFields(uint32_t part, int32_t track) {
    if (part != 0) {
        return;
    }
    // A note without a body keeps its stored frequency as the source; otherwise the body's mean
    // replaces it before pitch is derived.
    float f = frequency;
    if (body != nullptr) {
        f = body->meanFrequency(1, -1, -1, false, track);
        frequency = f;
    }
    // Semitones on the MIDI scale, fractions kept: 440 gives 12 * 5 + 9 = 69 and 220 gives 57. The
    // frequency must be above zero for a finite pitch.
    pitch = static_cast<float>(12.0 * std::log10(f * 32.0 / 440.0) / std::log10(2.0) + 9.0);
    level = body != nullptr ? static_cast<int32_t>(noteAverageLevel(*this, -1, -1, nullptr)) : 255;
}

// ---------------------------------------------------------------------------
// A note's body at an absolute track frame
// ---------------------------------------------------------------------------

float NoteRecord::frequencyAtFrame(int32_t part, int32_t frame, const NoteBody* overrideBody) const {
    // An override body is used whatever part says, but the frame is still shifted by this note's
    // own start.
    const NoteBody* b = overrideBody != nullptr ? overrideBody
                                                : (part < partCount && part == 0 ? body : nullptr);
    return b != nullptr ? b->frequencyAtFrame(frame - noteFrameOffset(*this)) : 0.0f;
}

void NoteRecord::setFrequencyAtFrame(int32_t part, int32_t frame, float value, bool moveHarmonics) {
    if (part == 0 && part < partCount && body != nullptr) {
        setBodyFrequencyAtFrame(body, frame - noteFrameOffset(*this), value, moveHarmonics);
    }
}

float NoteRecord::harmonicAmplitudeAtFrame(int32_t part, int32_t harmonic, int32_t frame) const {
    if (part != 0 || part >= partCount || body == nullptr) {
        return 0.0f;
    }
    // Layer -1 asks for the sum over the harmonic's layers. A frame outside the body reads the
    // nearest edge value, while the setter below ignores such a frame.
    return harmonicAmplitude(body, harmonic, frame - noteFrameOffset(*this), -1);
}

void NoteRecord::setHarmonicAmplitudeAtFrame(int32_t part, int32_t harmonic, int32_t frame,
                                             float value) {
    if (part != 0 || part >= partCount || body == nullptr || harmonic < 0 ||
        harmonic >= body->harmonicCount || body->harmonics[harmonic] == nullptr) {
        return;
    }
    const int32_t f = frame - noteFrameOffset(*this);
    if (f < body->firstFrame || f >= body->endFrame) {
        return;
    }
    const int32_t n = body->frameCount();
    // Rounded in 64 bits and clamped before narrowing, so 70000 is stored as 65535 instead of
    // wrapping, and a negative value becomes 0.
    const auto amplitude =
        static_cast<uint16_t>(std::clamp(static_cast<int64_t>(value + 0.5f), int64_t{0},
                                         int64_t{65535}));
    HarmonicArrays& arrays = *body->harmonics[harmonic];
    for (int32_t k = 0; k < body->layerCounts[harmonic]; ++k) {
        // Amplitudes lie layer after layer, n frames each: with n 40 and firstFrame 10, frame 15
        // of layer 1 is at 45. Each layer gets the full value, not a share of it.
        arrays.amplitudes[k * n + (f - body->firstFrame)] = amplitude;
    }
}

float NoteRecord::amplitudeAtFrame(int32_t part, int32_t frame, int32_t layer,
                                   int32_t firstHarmonic, int32_t endHarmonic, float* sums,
                                   const NoteBody* overrideBody) const {
    const NoteBody* b = overrideBody != nullptr ? overrideBody
                                                : (part < partCount && part == 0 ? body : nullptr);
    if (b == nullptr) {
        return 0.0f;
    }
    return b->amplitudeAtFrame(frame - noteFrameOffset(*this), layer, firstHarmonic, endHarmonic,
                               sums);
}

float NoteRecord::harmonicFrequencyAtFrame(int32_t part, int32_t harmonic, int32_t frame) const {
    if (part != 0 || part >= partCount || body == nullptr) {
        return 0.0f;
    }
    return harmonicFrequency(body, harmonic, frame - noteFrameOffset(*this), -1);
}

void NoteRecord::setHarmonicFrequencyAtFrame(int32_t part, int32_t harmonic, int32_t frame,
                                             float value) {
    if (part != 0 || part >= partCount || body == nullptr || harmonic < 0 ||
        harmonic >= body->harmonicCount || body->harmonics[harmonic] == nullptr) {
        return;
    }
    const int32_t f = frame - noteFrameOffset(*this);
    if (f < body->firstFrame || f >= body->endFrame) {
        return;
    }
    HarmonicArrays& arrays = *body->harmonics[harmonic];
    // These cases write the stored frequency of layer 0 directly. In single-value form that one
    // value stands for the whole body, so the frame does not matter beyond the range test above.
    if (harmonic == 0 || arrays.harmonicNumber == 0 || body->isSingleValue()) {
        if (body->layerCounts[harmonic] > 0 && arrays.frequencies != nullptr) {
            arrays.frequencies[clampedValueIndex(*body, f)] = value;
        }
        return;
    }
    // Other harmonics follow the pitch track, so the value is brought down to the fundamental: 660
    // for harmonic number 3 writes 220. This shifts what harmonicFrequency derives for the other
    // numbered harmonics at that frame too; the stored frequencies stay.
    setBodyFrequencyAtFrame(body, f, value / arrays.harmonicNumber, false);
}

// ---------------------------------------------------------------------------
// Body operations of the accessors
// ---------------------------------------------------------------------------

float harmonicAmplitude(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer) {
    if (body == nullptr || harmonic < 0 || harmonic >= body->harmonicCount ||
        body->frameCount() <= 0 || body->harmonics[harmonic] == nullptr) {
        return 0.0f;
    }
    const int32_t layers = body->layerCounts[harmonic];
    if (layer >= layers) {
        return 0.0f;
    }
    const int32_t n = body->frameCount();
    const int32_t i = std::clamp(frame, body->firstFrame, body->endFrame - 1) - body->firstFrame;
    const uint16_t* amplitudes = body->harmonics[harmonic]->amplitudes;
    if (layer >= 0) {
        return amplitudes[layer * n + i];
    }
    float sum = 0.0f;
    for (int32_t k = 0; k < layers; ++k) {
        sum += amplitudes[k * n + i];
    }
    return sum;
}

float harmonicFrequency(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer) {
    if (body == nullptr || harmonic < 0 || harmonic >= body->harmonicCount ||
        body->frameCount() <= 0 || body->harmonics[harmonic] == nullptr) {
        return 0.0f;
    }
    const HarmonicArrays& arrays = *body->harmonics[harmonic];
    const int32_t index = clampedValueIndex(*body, frame);
    const int32_t m = arrays.harmonicNumber;
    // With no layer named, the frequency is derived from the pitch track instead of being read
    // from the stored array.
    if (layer < 0 && m != 0 && !body->isSingleValue()) {
        double f = static_cast<double>(m) * body->pitchTrack[index];
        if (body->inharmonicity > 0.0f) {
            // Raises higher harmonics progressively and leaves number 1 unchanged. For m 3, pitch
            // 100 and inharmonicity 0.001 the factor is 8 * 0.001 + 1 = 1.008, giving 302.4.
            f *= (static_cast<double>(m) * m - 1.0) * body->inharmonicity + 1.0;
        }
        return static_cast<float>(f);
    }
    const int32_t k = std::max(layer, 0);
    if (k >= body->layerCounts[harmonic] || arrays.frequencies == nullptr) {
        return 0.0f;
    }
    // Frequencies are spaced by valueCount(), not by frameCount() as amplitudes and phase pairs
    // are; mixing the two strides would read another layer's data.
    return arrays.frequencies[k * body->valueCount() + index];
}

// Takes no clamped frame and no layer -1, since packed pairs can be neither held at an edge nor
// summed. Anything out of range gives 0, which a real pair can also be.
uint32_t harmonicPhasePair(const NoteBody* body, int32_t harmonic, int32_t frame, int32_t layer) {
    if (body == nullptr || harmonic < 0 || harmonic >= body->harmonicCount ||
        frame < body->firstFrame || frame >= body->endFrame || layer < 0 ||
        layer >= body->layerCounts[harmonic] || body->harmonics[harmonic] == nullptr ||
        body->harmonics[harmonic]->phasePairs == nullptr) {
        return 0;
    }
    return body->harmonics[harmonic]->phasePairs[layer * body->frameCount() +
                                                 (frame - body->firstFrame)];
}

void setBodyFrequencyAtFrame(NoteBody* body, int32_t frame, float value, bool moveHarmonics) {
    if (body == nullptr || frame < body->firstFrame || frame >= body->endFrame ||
        body->pitchTrack == nullptr) {
        return;
    }
    const int32_t index = clampedValueIndex(*body, frame);
    // The old value must be read before it is overwritten, since both the ratio and the difference
    // below depend on it.
    const float old = body->pitchTrack[index];
    body->pitchTrack[index] = value;
    // The pitch is already written at this point. If the old or the new value is not positive,
    // there is no usable ratio and the harmonics stay where they are.
    if (!moveHarmonics || value <= 0.0f || old <= 0.0f) {
        return;
    }
    // The expanded flag selects shifting by a fixed distance instead of scaling. For a pitch going
    // from 200 to 220, a harmonic at 600 moves to 620 when expanded and to 660 otherwise.
    const bool offsets = (body->flagsNow() & kBodyFlagExpanded) != 0;
    const float ratio = value / old;
    const float difference = value - old;
    if ((offsets && difference == 0.0f) || (!offsets && ratio == 1.0f)) {
        return;
    }
    const int32_t v = body->valueCount();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->frequencies == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            float& f = arrays->frequencies[k * v + index];
            f = offsets ? f + difference : f * ratio;
        }
    }
}

bool scaleBodyFrequencyAtFrame(NoteBody* body, int32_t frame, float factor) {
    if (factor == 1.0f) {
        return true;
    }
    if (body == nullptr || body->frameCount() <= 0) {
        return false;
    }
    const float old = body->frequencyAtFrame(frame);
    if (old == 0.0f) {
        return false;
    }
    // The harmonics follow the clamped value, not the factor: if the limit cuts a doubling to 1.5
    // times, they move by what 1.5 gives.
    const float value = std::clamp(old * factor, gPitchAxisLowFrequency, gPitchAxisHighFrequency);
    setBodyFrequencyAtFrame(body, frame, value, true);
    return true;
}

float dbToFactor(float db) {
    // Exact factors of the whole multiples of 5 dB from -30 to +20.
    static constexpr float kFactors[] = {0.031622777f, 0.056234132f, 0.1f,       0.17782794f,
                                         0.31622777f,  0.56234133f,  1.0f,       1.7782794f,
                                         3.1622777f,   5.6234133f,   10.0f};
    static_assert(std::size(kFactors) == (20 - -30) / 5 + 1);
    if (db <= -200.0f) {
        return 0.0f;
    }
    if (db >= -30.0f && db <= 20.0f && std::fmod(db, 5.0f) == 0.0f) {
        // The table starts at -30, so -10 gives index 20 / 5 = 4 and the factor 0.31622777.
        return kFactors[static_cast<int32_t>(db + 30.0f) / 5];
    }
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

double wrapPhase(double x) {
    if (x >= kTwoPi) {
        return x - static_cast<int64_t>(x / kTwoPi) * kTwoPi;
    }
    if (x < 0.0) {
        // The cast cuts towards zero, so one more turn is added than it counts. For -7 the
        // quotient -1.11 becomes -1, two turns are added and the result is about 5.566.
        return x + static_cast<double>(1 - static_cast<int64_t>(x / kTwoPi)) * kTwoPi;
    }
    return x;
}

// Phases are stored in steps of 0.0001 radian, left in the low 16 bits and right in the high ones.
// A full turn is 62832 steps, which fits 16 bits, so left cannot spill into right. Left 1.0 and
// right 0.5 give 10000 + 5000 * 65536.
uint32_t packPhasePair(double left, double right) {
    const auto l = static_cast<uint32_t>(static_cast<int32_t>(wrapPhase(left) * 10000.0 + 0.5001));
    const auto r = static_cast<uint32_t>(static_cast<int32_t>(wrapPhase(right) * 10000.0 + 0.5001));
    return l + (r << 16);
}
