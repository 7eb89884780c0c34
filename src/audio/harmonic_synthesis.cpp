// Harmonic resynthesis: every frame of every harmonic becomes one grain, a
// table sinusoid started at the frame's stored phase under a triangular
// window twice the frame long, so that neighbouring grains cross-fade into a
// continuous partial; and the layer gain laws with the three-band equaliser
// evaluated at each grain's frequency. Owns gSineTable.
// No sample depends on where a block or a slice begins: a grain's phase at
// its first written sample comes from the stored phase plus t increments,
// and unpitched segment lengths are drawn from a seed per note, harmonic and
// frame instead of a running generator.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/phase_integration.h"

namespace {

// 32,768 / 2 pi: radians to table entries.
constexpr double kEntriesPerRadian = 5215.189175235227;
// A phase accumulator holds table entries in its upper 32 bits and the fraction of an entry in its
// lower 32, so a shift right by 32 gives the table index.
constexpr double kFixedOne = 4294967296.0;   // 2^32: fractional bits of the accumulator
// Masking replaces a modulo, which works only while the table size is a power of two; entry 32,768
// then reads entry 0 again.
constexpr uint64_t kTableMask = kSineTableSize - 1;
// At this scale a full turn is about 62,832, so a stored phase fits into 16 bits.
constexpr double kPhaseUnit = 10000.0;       // stored phases are radians x 10,000
// Tail trim thresholds (amplitude x gain): pitched, unpitched, offline.
constexpr float kTrimPitched = 1.0f;
constexpr float kTrimUnpitched = 0.5f;
constexpr float kTrimOffline = 0.01f;
// The range is symmetric, -32767 to 32767, so a clamped pan fits into an int16_t.
constexpr int32_t kPanMax = 32767;

// The equaliser bands: weight 0 at or below start, 1 from fullFrom to fullTo, 0 at end.
struct EqualiserBand {
    float start;
    float fullFrom;
    float fullTo;
    float end;
};
// Frequencies are in Hz. Between 70 and 700 Hz no band has any weight, and between 4,000 and 6,000
// Hz the middle and high bands overlap, so users of the weights must handle both a zero sum and a
// shared one.
constexpr EqualiserBand kBands[3] = {
    {0.0f, 0.0f, 20.0f, 70.0f},
    {700.0f, 2000.0f, 3000.0f, 6000.0f},
    {4000.0f, 11000.0f, 100000.0f, 200000.0f},
};

// The order of the tests keeps both divisions valid. The low band has start equal to fullFrom, but
// any x above 0 is then past the rising slope, so the zero width is not divided by. Example for
// the middle band: 1,350 Hz gives (1350 - 700) / 1300 = 0.5.
float bandWeight(const EqualiserBand& band, float x) {
    if (x <= band.start || x >= band.end) {
        return 0.0f;
    }
    if (x < band.fullFrom) {
        return (x - band.start) / (band.fullFrom - band.start);
    }
    if (x <= band.fullTo) {
        return 1.0f;
    }
    return (band.end - x) / (band.end - band.fullTo);
}

// The level and band gains of a voice's layer with the master's.
struct LayerMix {
    // Level and bands are sums of two 16-bit settings, held in 32 bits so that adding layer and
    // master cannot overflow.
    int32_t level;       // 1/128 dB
    int32_t bands[3];    // 1/128 dB
    int32_t pan;         // layer + master, clamped
};

// Callers narrow the result to int16_t, so a sum such as 20000 + 20000 has to be cut to 32767
// first or it would wrap to the other side.
int32_t clampPan(int32_t pan) {
    if (pan > kPanMax - 1) {
        return kPanMax;
    }
    if (pan <= -kPanMax) {
        return -kPanMax;
    }
    return pan;
}

// Looks up the layer of the body's first type slot and falls back to the layer with id 0. The
// result is null when neither exists, and the body must not be null.
const LayerEntry* voiceLayer(const NoteBody* body, int32_t track) {
    const LayerEntry* layer = layerSlotById(body->layerTypeSlots[0].type, track);
    return layer != nullptr ? layer : layerSlotById(0, track);
}

// Adds the layer's settings to the track's master settings. Without a resolvable track everything
// stays 0, which means no level change and centred pan; without a layer the master settings stand
// alone.
LayerMix layerMixOf(const NoteBody* body, int32_t track) {
    LayerMix mix{};
    const int32_t t = resolveTrack(track);
    if (t >= 0) {
        const TrackRecord& record = gTracks[t];
        mix.level = record.masterLevel;
        for (int32_t b = 0; b < 3; ++b) {
            mix.bands[b] = record.masterBands[b];
        }
        mix.pan = record.masterPan;
    }
    if (const LayerEntry* layer = t >= 0 ? voiceLayer(body, t) : nullptr) {
        mix.level += layer->level;
        mix.bands[0] += layer->lowGain;
        mix.bands[1] += layer->midGain;
        mix.bands[2] += layer->highGain;
        mix.pan += layer->pan;
    }
    // Clamped only after both parts are added, so a layer at one extreme can still be pulled back
    // by an opposite master pan.
    mix.pan = clampPan(mix.pan);
    return mix;
}

// The equaliser adds the weighted mean of the band gains to the level, not their sum. At 5,000 Hz
// the middle weight is 1/3 and the high weight 1/7, so gains of +384 and -384 average to 153.6,
// rounded to 154 units or about 1.2 dB. A frequency of 0 leaves the equaliser out.
float gainOfMix(const LayerMix& mix, float frequency) {
    int32_t level = mix.level;
    if (frequency != 0.0f) {
        float weightSum = 0.0f;
        float gainSum = 0.0f;
        for (int32_t b = 0; b < 3; ++b) {
            const float w = bandWeight(kBands[b], frequency);
            weightSum += w;
            gainSum += w * static_cast<float>(mix.bands[b]);
        }
        // Outside every band, at 300 Hz for example, the weights sum to 0; the test avoids the
        // division and leaves the plain level.
        if (weightSum != 0.0f) {
            level += static_cast<int32_t>(std::lround(gainSum / weightSum));
        }
    }
    return layerGainFactor(level);
}

// Converts an angle to the 32.32 accumulator format, rounding to nearest; pi becomes entry 16,384.
// The conversion to an unsigned integer relies on the wrapped angle not being negative.
uint64_t phaseToFixed(double radians) {
    return static_cast<uint64_t>(wrapPhase(radians) * kEntriesPerRadian * kFixedOne + 0.5);
}

// A uniform integer 0..32767 from a seed and three indices (splitmix64).
int32_t seededRandom(uint32_t seed, int32_t a, int32_t b, int32_t c) {
    // The indices go through uint32_t first, because a negative value would otherwise sign-extend
    // over the seed's bits. The same arguments give the same number, whichever block asks for it.
    uint64_t x = (static_cast<uint64_t>(seed) << 32) ^
                 (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 20) ^
                 (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 8) ^
                 static_cast<uint64_t>(static_cast<uint32_t>(c)) * 0x9E3779B97F4A7C15ull;
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<int32_t>(x & 0x7FFF);
}

// The body's own period wins over the track's. With neither, 0 is returned and frames that depend
// on it have no length, so they produce no grain.
float framePeriodOf(const NoteBody* body, int32_t track) {
    if (body->framePeriod > 0.0f) {
        return body->framePeriod;
    }
    const int32_t t = resolveTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

// Last frame (exclusive) of layer k of harmonic m whose amplitude x u reaches threshold.
int32_t trimmedEnd(const NoteBody* body, int32_t m, int32_t k, float u, float threshold) {
    // Amplitudes lie in rows of n frames, one row per harmonic. Only the tail is cut: amplitudes
    // 10, 0, 5, 1 with u = 0.5 and threshold 1 give an end of 3, and the silent frame in the
    // middle stays. The result is 0 when no frame reaches the threshold.
    const int32_t n = body->frameCount();
    const uint16_t* amplitudes = body->harmonics[m]->amplitudes + static_cast<int64_t>(k) * n;
    int32_t end = n;
    while (end > 0 && static_cast<float>(amplitudes[end - 1]) * u < threshold) {
        --end;
    }
    return end;
}

bool isUnpitched(const NoteBody* body) { return body->isSingleValue(); }

}  // namespace

// Adds one windowed sinusoid to the buffers, clipped to 0..bufferLength - 1. The phase given for
// each output channel applies at start, not at the first sample of the window. Needs a channel
// pointer and a phase for each channel written.
void addHarmonicGrain(float* const* channels, int32_t bufferLength, int64_t start,
                      int32_t length, float frequency, const float* phases, float amplitude,
                      int16_t pan, int32_t channelCount) {
    const int32_t rate = outputRate();
    // Writing the test as a negated comparison also rejects a NaN frequency. Frequencies from half
    // the sample rate up would alias, and a length below 2 leaves no half window.
    if (amplitude == 0.0f || !(frequency > 0.0f) || frequency >= static_cast<float>(rate) / 2.0f ||
        length < 2) {
        return;
    }
    // Example with length 4 at start 100: g is 2 and the window covers samples 98 to 105 with
    // counts 0, 1, 2, 3, 4, 3, 2, 1. The next grain starts at 104 and counts 0, 1, 2, 3 over
    // samples 102 to 105, so both add up to 4 throughout the overlap, which the scale turns into
    // 1.
    const int64_t g = length / 2;
    const int64_t first = std::max<int64_t>(start - g, 0);
    const int64_t last = std::min<int64_t>(start + length + g - 1, bufferLength - 1);
    if (first > last) {
        return;
    }
    // At 48,000 Hz a frequency of 1,500 Hz takes 32 samples per turn, so the increment is 32,768 /
    // 32 = 1,024 table entries per sample.
    const double omega = wrapPhase(2.0 * 3.14159265358979323846 * frequency / rate);
    const auto increment = static_cast<uint64_t>(omega * kEntriesPerRadian * kFixedOne + 0.5);
    // Negative while the rising half is inside the buffer, which runs the phase backwards from
    // start; positive when the buffer begins after start.
    const int64_t t = first - start;
    // 2g for even lengths; an odd length divides by itself, so that the
    // window never rises above 1 (2g would peak at (2g + 1) / 2g).
    const float scale = amplitude / static_cast<float>(length);
    // Integer window counter: g + i rising, then length + g - i falling.
    auto weightCount = [&](int64_t i) { return i < g ? g + i : length + g - i; };
    // At most two channels are written, however many exist. In mono the pan is ignored and only
    // the first phase is used.
    const int32_t outputs = channelCount >= 2 ? 2 : 1;
    float gains[2] = {1.0f, 1.0f};
    if (outputs == 2 && pan != 0) {
        stereoPanGains(&gains[0], &gains[1], pan, 2);
    }
    // The table outlives every reset, so a grain always has it.
    const float* const table = synthesisSineTable();
    for (int32_t c = 0; c < outputs; ++c) {
        // One increment is taken off because the loop adds it before the first read. Going below
        // zero is harmless: unsigned arithmetic wraps at 2^64, a whole number of table turns.
        uint64_t phase = phaseToFixed(phases[c] + static_cast<double>(t) * omega) - increment;
        float* out = channels[c];
        const float gain = scale * gains[c];
        for (int64_t j = first; j <= last; ++j) {
            phase += increment;
            const float value = table[(phase >> 32) & kTableMask];
            // The grain is added to what the buffer holds, which is how neighbouring grains and
            // different harmonics mix; the buffer has to be initialised beforehand.
            out[j] += static_cast<float>(weightCount(j - start)) * gain * value;
        }
    }
}

// Walks a range of frames of one harmonic, turns frame times into buffer positions and hands each
// frame that can touch the pass to addHarmonicGrain. Both the offline and the real-time path end
// here. The body must not be null and the multiple must be a valid index.
void synthesizeHarmonicFrames(const HarmonicFramesRequest& r) {
    const NoteBody* body = r.body;
    const int32_t n = body->frameCount();
    const HarmonicArrays* arrays = body->harmonics[r.multiple];
    if (arrays == nullptr || arrays->amplitudes == nullptr || r.harmonic >= body->layerCounts[r.multiple]) {
        return;
    }
    const int32_t rate = outputRate();
    const float period = framePeriodOf(body, r.track);
    const bool unpitched = isUnpitched(body);
    const int32_t values = body->valueCount();
    const LayerMix mix = layerMixOf(body, r.track);
    const int64_t base = r.positionOffset + r.delaySamples;
    // 10 ms in samples, for example 480 at 48,000 Hz.
    const int64_t edge = static_cast<int64_t>(rate * 0.01 + 0.5);
    const bool skipLeadIn = r.realTime && gFirstFill.load();
    const bool stopBeforeEnd = r.realTime && gFillReachesEnd.load();
    const int64_t layerOffset = static_cast<int64_t>(r.harmonic) * n;
    double t0 = 0.0;
    // Durations are summed from frame 0 even when rendering starts later, so a frame's position
    // does not depend on firstFrame.
    for (int32_t k = 0; k < r.firstFrame && k < n; ++k) {
        t0 += body->frameDurations != nullptr ? body->frameDurations[k] : period;
    }
    for (int32_t k = r.firstFrame; k < r.endFrame && k < n; ++k) {
        const double d = body->frameDurations != nullptr ? body->frameDurations[k] : period;
        // Both edges are rounded from the running time instead of adding rounded lengths, so each
        // frame starts where the last one ended and no drift builds up. At 44,100 Hz and a period
        // of 0.005 s the edges are 0, 221 and 441. The extra 0.0001 lifts times that float
        // rounding left just under a half.
        const int64_t e = static_cast<int64_t>(rate * (t0 + d) + 0.5001) + base;
        const int64_t f = static_cast<int64_t>(rate * t0 + 0.5001) + base;
        // Advanced before the skips below, so that a skipped frame still moves the time of the
        // following ones.
        t0 += d;
        if (r.halfGrain + e < r.passOffset) {
            continue;
        }
        // Later frames start no earlier, so the loop can end here, while the test above may only
        // skip.
        if (f - r.halfGrain >= static_cast<int64_t>(r.passOffset) + r.passLength) {
            break;
        }
        // On the first real-time fill, frames starting in the first 10 ms of the buffer are left
        // out; the next test does the same for frames ending in its last 10 ms.
        if (skipLeadIn && f < edge) {
            continue;
        }
        if (stopBeforeEnd && e >= r.bufferLength - edge) {
            break;
        }
        // An unpitched body has one frequency for all frames. Otherwise the last value is held if
        // there are fewer values than frames; the clamp needs at least one value.
        const int32_t valueIndex = unpitched ? 0 : std::clamp(k, 0, values - 1);
        // Rows here are as long as the value count, unlike the amplitude rows, which are as long
        // as the frame count.
        const float frequency = arrays->frequencies != nullptr
            ? arrays->frequencies[static_cast<int64_t>(r.harmonic) * values + valueIndex]
            : 0.0f;
        if (frequency == 0.0f) {
            continue;
        }
        const float amplitude = arrays->amplitudes[layerOffset + k];
        float phases[2] = {0.0f, 0.0f};
        // The low 16 bits hold the first channel's phase and the high 16 the second's: 0x7AB80000
        // gives 0 and 3.1416 radians. Without stored pairs both channels start at 0.
        if (arrays->phasePairs != nullptr) {
            const uint32_t pair = arrays->phasePairs[layerOffset + k];
            phases[0] = static_cast<float>((pair & 0xFFFF) / kPhaseUnit);
            phases[1] = static_cast<float>((pair >> 16) / kPhaseUnit);
        }
        const int32_t harmonicPan = arrays->pannings != nullptr ? arrays->pannings[layerOffset + k] : 0;
        const auto pan = static_cast<int16_t>(clampPan(mix.pan + harmonicPan));
        const float grainAmplitude = gainOfMix(mix, frequency) * amplitude;
        if (!unpitched || r.segmentLength <= 0) {
            addHarmonicGrain(r.channels, r.bufferLength, f, static_cast<int32_t>(e - f), frequency,
                             phases, grainAmplitude, pan, r.channelCount);
            continue;
        }
        // An unpitched frame is cut into segments that each restart at the frame's stored phase.
        // Their varying lengths break the regular repetition.
        int64_t segmentStart = f;
        int64_t segmentLength = r.segmentLength;
        for (int32_t s = 0; segmentStart < e; ++s) {
            // The last segment is shortened to end with the frame; if one sample is left,
            // addHarmonicGrain ignores it.
            const int64_t cut = std::min(segmentLength, e - segmentStart);
            addHarmonicGrain(r.channels, r.bufferLength, segmentStart, static_cast<int32_t>(cut),
                             frequency, phases, grainAmplitude, pan, r.channelCount);
            segmentStart += cut;
            const int32_t random = seededRandom(r.seed, r.multiple * 256 + r.harmonic, k, s);
            // Half the nominal length plus a random share of it: with a nominal length of 100 and
            // a random value of 0 the next segment has 50 samples. The product is formed in 64
            // bits to avoid overflow.
            segmentLength = static_cast<int64_t>(r.segmentLength) * random / kRandomMax +
                            r.segmentLength / 2;
            // A nominal length of 1 can yield 0, which would keep segmentStart in place and the
            // loop running forever.
            if (segmentLength <= 0) {
                segmentLength = 1;
            }
        }
    }
}

// Offline path: renders harmonic h of every multiple of the note over the whole buffer. The result
// tells whether any multiple has that harmonic at all, even if it is silent.
bool synthesizeNoteHarmonic(const NoteBody* voice, int32_t track, int32_t h,
                            float* const* channels, int32_t channelCount, int32_t bufferLength,
                            int64_t noteStartFrame, int32_t halfGrain, int32_t noteFrameSamples,
                            uint32_t seed) {
    bool found = false;
    const bool unpitched = isUnpitched(voice);
    // Frequency 0 leaves the equaliser out, so trimming depends on the level alone; the band gains
    // come in later, per grain.
    const float u = layerGainAt(voice, track, 0.0f);
    const int32_t delay = static_cast<int32_t>(outputRate() * static_cast<double>(voice->renderFactor) + 0.5);
    for (int32_t m = 0; m < voice->harmonicCount; ++m) {
        if (voice->layerCounts[m] <= h || voice->harmonics[m] == nullptr) {
            continue;
        }
        found = true;
        if (u == 0.0f || voice->harmonics[m]->amplitudes == nullptr ||
            (unpitched && voice->harmonics[m]->frequencies == nullptr)) {
            continue;
        }
        const int32_t end = trimmedEnd(voice, m, h, u, kTrimOffline);
        if (end == 0) {
            continue;
        }
        HarmonicFramesRequest r{};
        r.body = voice;
        r.track = track;
        r.multiple = m;
        r.harmonic = h;
        r.channels = channels;
        r.channelCount = channelCount;
        r.bufferLength = bufferLength;
        r.passOffset = 0;
        r.passLength = bufferLength;
        r.realTime = false;
        // This value only decides which frames can reach the pass; the window itself follows from
        // the length passed to addHarmonicGrain.
        r.halfGrain = unpitched ? std::min(noteFrameSamples / 2, halfGrain) : halfGrain;
        r.segmentLength = noteFrameSamples;
        r.firstFrame = 0;
        r.endFrame = end;
        r.positionOffset = noteStartFrame;
        r.delaySamples = delay;
        r.seed = seed;
        synthesizeHarmonicFrames(r);
    }
    return found;
}

// Real-time voice: one listed harmonic of a voice into the current pass.
void synthesizeVoice(const VoiceEntry& entry, int32_t track, float* const* channels,
                          int32_t channelCount, int32_t bufferLength, int32_t passOffset,
                          int32_t passLength, int32_t passStart, uint32_t seed) {
    const NoteBody* body = entry.voice;
    const int32_t m = entry.multiple;
    const int32_t k = entry.harmonic;
    const bool unpitched = isUnpitched(body);
    const HarmonicArrays* arrays = body->harmonics[m];
    if (arrays == nullptr || arrays->amplitudes == nullptr || body->layerCounts[m] <= k ||
        (unpitched && arrays->frequencies == nullptr)) {
        return;
    }
    const float u = layerGainAt(body, track, 0.0f);
    if (u == 0.0f) {
        return;
    }
    // The real-time limits are far above the offline one, so inaudibly quiet tails cost no grains
    // during playback.
    const int32_t end = trimmedEnd(body, m, k, u, unpitched ? kTrimUnpitched : kTrimPitched);
    if (end == 0) {
        return;
    }
    const int32_t rate = outputRate();
    const int32_t periodSamples = static_cast<int32_t>(rate * static_cast<double>(entry.framePeriod) + 0.5);
    int32_t halfGrain = std::min(periodSamples, entry.samplesPerFrame) / 2;
    if (unpitched) {
        halfGrain = std::min(halfGrain, entry.samplesPerFrame / 2);
    }
    HarmonicFramesRequest r{};
    r.body = body;
    r.track = track;
    r.multiple = m;
    r.harmonic = k;
    r.channels = channels;
    r.channelCount = channelCount;
    r.bufferLength = bufferLength;
    r.passOffset = passOffset;
    r.passLength = passLength;
    r.realTime = true;
    r.halfGrain = halfGrain;
    r.segmentLength = entry.samplesPerFrame;
    r.firstFrame = 0;
    r.endFrame = end;
    // Moves the note start from the timeline into the buffer: start 10000, pass start 9600 and
    // pass offset 512 give 912. A note that began earlier gets a negative position, and its grains
    // are clipped.
    r.positionOffset = static_cast<int64_t>(entry.startFrame) - passStart + passOffset;
    r.delaySamples = static_cast<int32_t>(rate * static_cast<double>(body->renderFactor) + 0.5);
    r.seed = seed;
    synthesizeHarmonicFrames(r);
}

// Returns 0 for no body and 1 when no track or layer applies. A frequency of 0 gives the level
// without the equaliser.
float layerGainAt(const NoteBody* body, int32_t track, float frequency) {
    if (body == nullptr) {
        return 0.0f;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0 || voiceLayer(body, t) == nullptr) {
        return 1.0f;
    }
    return gainOfMix(layerMixOf(body, t), frequency);
}

int16_t layerPanOf(const NoteBody* body, int32_t track) {
    return body != nullptr ? static_cast<int16_t>(layerMixOf(body, track).pan) : 0;
}

namespace {

// Maps an index to a setting: -1 is the level, 1 to 3 the bands, 4 the pan. The pointer leads into
// the live record of the current track, so a write takes effect at once.
int16_t* layerValueSlot(uint16_t layerId, int32_t index, bool* found) {
    const int32_t t = resolveTrack(-1);
    *found = false;
    if (t < 0) {
        return nullptr;
    }
    TrackRecord& record = gTracks[t];
    if (layerId == kMasterLayerId) {
        *found = true;
        return index < 0 ? &record.masterLevel
               : index <= 3 ? &record.masterBands[index - 1]
                            : &record.masterPan;
    }
    LayerEntry* layer = findLayerEntry(layerId, t);
    if (layer == nullptr) {
        return nullptr;
    }
    *found = true;
    switch (index) {
    case -1: return &layer->level;
    case 1: return &layer->lowGain;
    case 2: return &layer->midGain;
    case 3: return &layer->highGain;
    default: return &layer->pan;
    }
}

// The document is marked as modified only if the layer was found, but the panel is rebuilt either
// way so that it shows the stored value. Either hook may be absent.
void afterMixerChange(bool found) {
    if (found && gDocumentViewHooks.markDocumentModified) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    }
    if (gDocumentPanelHooks.requestInstrumentsPanelRebuild) {
        gDocumentPanelHooks.requestInstrumentsPanelRebuild();
    }
}

// Lies above the band indices, so layerValueSlot reaches its pan branch for the master and for a
// layer alike.
constexpr int32_t kPanIndex = 4;
constexpr float kLevelUnitsPerDb = 128.0f;
constexpr float kPanUnitsPerPercent = 327.67f;

}  // namespace

void setLayerLevel(uint16_t layerId, int32_t index, float db) {
    // Index 0 names no setting, and the pan has its own setter.
    if (index == 0 || index > 3 || index < -1) {
        return;
    }
    bool found = false;
    int16_t* slot = layerValueSlot(layerId, index, &found);
    if (slot != nullptr) {
        // -6 dB becomes -768. The value is clamped as a long before it is narrowed, since a large
        // input would otherwise wrap.
        const long value = std::lround(db * kLevelUnitsPerDb);
        *slot = static_cast<int16_t>(std::clamp<long>(value, -kMaxLayerLevel, kMaxLayerLevel));
    }
    afterMixerChange(found);
}

void setLayerPan(uint16_t layerId, float percent) {
    bool found = false;
    int16_t* slot = layerValueSlot(layerId, kPanIndex, &found);
    if (slot != nullptr) {
        // 100 percent gives 32767, and larger inputs are held at that limit.
        const long value = std::lround(percent * kPanUnitsPerPercent);
        *slot = static_cast<int16_t>(std::clamp<long>(value, -kPanMax, kPanMax));
    }
    afterMixerChange(found);
}

// Reverses the scaling of setLayerLevel, -768 giving -6 dB. A missing layer reads as 0 and cannot
// be told from a setting of 0.
float layerLevelOf(uint16_t layerId, int32_t index) {
    bool found = false;
    const int16_t* slot = layerValueSlot(layerId, index, &found);
    return slot != nullptr ? *slot / kLevelUnitsPerDb : 0.0f;
}

float layerPanPercentOf(uint16_t layerId) {
    bool found = false;
    const int16_t* slot = layerValueSlot(layerId, kPanIndex, &found);
    return slot != nullptr ? *slot / kPanUnitsPerPercent : 0.0f;
}
