// Building a note render: the note's sounding body made through its
// effects, each frame's harmonics summed into one display level and one
// panning, frequencies converted for display, and the extra voices and echo
// tails of Harmony, Chord, Reverb and Delay. The caller holds
// gRenderCacheMutex; the note's pitch fields are refreshed only by a thread
// holding the track-data lock (the display thread draws without writing).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

// log10(4): the display level lifts quiet sums so that a note fades gently.
constexpr double kLevelExponent = 0.6020599913;
constexpr float kFullScale = 32767.0f;
// The effects that add voices or echo tails.
constexpr uint16_t kVoiceTypes[4] = {kEffectTypeHarmony, kEffectTypeChord, kEffectTypeReverb, kEffectTypeDelay};
// Half a millisecond of rounding before a time becomes a frame.
constexpr double kFrameRounding = 0.0005;
// How long a build waits for playback's gRenderMutex to write the note.
constexpr int32_t kNoteWriteWaitMilliseconds = 20;

template <typename T>
bool allocateArray(T** out, size_t count) {
    *out = static_cast<T*>(std::calloc(std::max<size_t>(count, 1), sizeof(T)));
    return *out != nullptr;
}

// A render's six per-frame arrays in one zeroed block, which logFrequency holds.
bool allocateFrameArrays(NoteRender* r, int32_t count) {
    const auto n = static_cast<size_t>(std::max(count, 1));
    constexpr size_t kWordArrays = 5;   // logFrequency, frequency, colour, level, frameDuration
    static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
    auto* block = static_cast<float*>(std::calloc(kWordArrays * n * sizeof(float) + n, 1));
    if (block == nullptr) {
        return false;
    }
    r->logFrequency = block;
    r->frequency = block + n;
    r->colour = reinterpret_cast<int32_t*>(block + 2 * n);
    r->level = block + 3 * n;
    r->frameDuration = block + 4 * n;
    r->panning = reinterpret_cast<int8_t*>(block + kWordArrays * n);
    return true;
}

// Sums of all harmonics' amplitudes (every component) for every frame of the
// body, and (when asked) the amplitude-weighted mean panning, into the
// thread's scratch arrays. Harmonic by harmonic so each array is read in
// order and the loops vectorise. The sums are exact: at most 48 x 255
// components of 16 bits fit in 32 bits, and amplitude x panning products
// (below 2^31) and their sums (below 2^45) are exact in doubles: the same
// values sums in 64-bit integers give.
struct FrameSums {
    const double* amplitude;
    const double* panning;
};
static_assert(static_cast<int64_t>(kMaxHarmonics) * 255 * 65535 <= INT32_MAX);

FrameSums sumFrames(const NoteBody* body, bool withPanning) {
    thread_local std::vector<int32_t> amplitudeSums;
    thread_local std::vector<double> panningSums;
    thread_local std::vector<double> amplitudes;
    thread_local std::vector<double> pannings;
    const int32_t n = std::max(body->frameCount(), 0);
    amplitudeSums.assign(static_cast<size_t>(n), 0);
    panningSums.assign(static_cast<size_t>(n), 0.0);
    amplitudes.resize(static_cast<size_t>(n));
    pannings.resize(static_cast<size_t>(n));
    int32_t* __restrict a = amplitudeSums.data();
    double* __restrict p = panningSums.data();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t layer = 0; layer < body->layerCounts[h]; ++layer) {
            const size_t base = static_cast<size_t>(layer) * static_cast<size_t>(n);
            const uint16_t* __restrict amplitude = arrays->amplitudes + base;
            for (int32_t k = 0; k < n; ++k) {
                a[k] += amplitude[k];
            }
            if (withPanning && arrays->pannings != nullptr) {
                const int16_t* __restrict panning = arrays->pannings + base;
                for (int32_t k = 0; k < n; ++k) {
                    p[k] += static_cast<double>(amplitude[k]) * static_cast<double>(panning[k]);
                }
            }
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        const double sum = static_cast<double>(a[k]);
        amplitudes[static_cast<size_t>(k)] = sum;
        pannings[static_cast<size_t>(k)] = withPanning && sum != 0.0 ? p[k] / sum : 0.0;
    }
    return FrameSums{amplitudes.data(), pannings.data()};
}

float meanFrameDuration(const NoteBody* body) {
    const int32_t n = body->frameCount();
    if (body->frameDurations == nullptr || n <= 0) {
        return body->framePeriod;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += body->frameDurations[i];
    }
    return static_cast<float>(sum / n);
}

// A body's pitch track read frame by frame (0 Hz without one); a single
// value stands for every frame, others are clamped to the last frame.
class PitchReader {
public:
    explicit PitchReader(const NoteBody* body)
        : mTrack(body->pitchTrack), mLast(body->valueCount() - 1), mSingle(body->isSingleValue()) {}
    float at(int32_t k) const {
        if (mTrack == nullptr || mLast < 0) {
            return 0.0f;
        }
        return mTrack[mSingle ? 0 : std::clamp(k, 0, mLast)];
    }

private:
    const float* mTrack;
    int32_t mLast;
    bool mSingle;
};

// No effect reaches the note: its own list, the document's regions, its
// audio group, its layer and the document-wide scale snap are all empty, so
// its sounding form is its analysed body and no copy needs to be made.
bool soundsAsAnalysed(const NoteRecord& note, const NoteBody* body, int32_t track) {
    if (track < 0 || body->effectCount != 0 || note.audioGroupId != 0) {
        return false;
    }
    const TrackRecord& record = gTracks[track];
    if (record.effectRegionCount != 0 || (record.trackFlags & kTrackFlagAutoPitchToScale) != 0) {
        return false;
    }
    const uint16_t id = body->layerTypeSlots[0].type;
    const LayerEntry* layer = findLayerEntry(id == 0xFFFF ? 0 : id, track);
    return layer == nullptr || (layer->effectCount == 0 && layer->inputEffectCount == 0);
}

float effectValue(const EffectInstance* instance, const NoteRecord* note) {
    if (gNoteEffectHooks.effectValueAtNote != nullptr) {
        return gNoteEffectHooks.effectValueAtNote(instance, note);
    }
    return instance->parameterCount > 0 && instance->parameters != nullptr ? instance->parameters[0].value : 0.0f;
}

// The voices and tails of the voice-adding effects; returns the voice count
// and fills *tailFrames and the hatch flags.
int32_t collectVoices(const NoteBody* sounding, const NoteRecord& note, int32_t track, VoiceEffectSlot* slots,
                      int32_t* slotCount, int32_t* tailFrames, uint8_t* flags) {
    const int32_t voices = collectNoteEffectsOfTypes(sounding, note, kVoiceTypes, slots, slotCount, track);
    const float period = sounding->framePeriod;
    for (int32_t e = 0; e < *slotCount; ++e) {
        const uint16_t type = slots[e].instance->key.type;
        if (type != kEffectTypeReverb && type != kEffectTypeDelay) {
            continue;
        }
        const int32_t n = slots[e].voiceCount;
        if (n > 0) {
            // A frame period of 0 gives no tail rather than a division by zero.
            if (period > 0.0f) {
                const double frames = std::round(n * static_cast<double>(effectValue(slots[e].instance, &note)) / period);
                if (frames > 0.0 && frames < 1.0e6) {
                    *tailFrames = std::max(*tailFrames, static_cast<int32_t>(frames));
                }
            }
        } else {
            *flags |= type == kEffectTypeReverb ? kRenderReverbHatch : kRenderDelayHatch;
        }
    }
    return std::min(voices, kMaxRenderVoices);
}

// A voice's frames from its body's pitch and summed amplitudes, moved later
// by offset frames: before and after its body it is silent at its first pitch.
struct VoiceFrames {
    std::vector<float> logFrequency;
    std::vector<float> level;
    float firstLog = -1.0f;

    void read(const NoteBody* voice) {
        const int32_t frames = std::max(voice->frameCount(), 0);
        const PitchReader pitch(voice);
        firstLog = pitch.at(0) > 0.0f ? std::log(pitch.at(0)) : -1.0f;
        const FrameSums sums = sumFrames(voice, false);
        logFrequency.resize(static_cast<size_t>(frames));
        level.resize(static_cast<size_t>(frames));
        for (int32_t k = 0; k < frames; ++k) {
            const float f = pitch.at(k);
            logFrequency[k] = f > 0.0f ? std::log(f) : -1.0f;
            level[k] = displayLevel(static_cast<float>(sums.amplitude[k]));
        }
    }

    void write(float* logOut, float* levelOut, int32_t count, int32_t offset) const {
        const auto frames = static_cast<int32_t>(level.size());
        for (int32_t m = 0; m < count; ++m) {
            const int32_t k = m - offset;
            const bool inside = k >= 0 && k < frames;
            logOut[m] = inside ? logFrequency[k] : firstLog;
            levelOut[m] = inside ? level[k] : 0.0f;
        }
    }
};

int32_t voiceOffsetFrames(float shift, float meanDuration) {
    return meanDuration > 0.0f ? static_cast<int32_t>(std::lround(shift / meanDuration)) : 0;
}

// The voices' frequencies and levels. With shared set (the note's sounding
// body, rebuilt as its voices would be) every voice is that body moved in
// time, read once; otherwise each voice is rebuilt.
void buildVoices(NoteRender* r, NoteBody* analysed, NoteRecord* note, int32_t track, VoiceEffectSlot* slots,
                 int32_t slotCount, int32_t voices, float meanDuration, const NoteBody* shared) {
    // The voices' frames in one zeroed block (a voice that cannot be built
    // stays silent), which voiceLogFrequency[0] holds.
    const auto span = static_cast<size_t>(std::max(r->frameCount, 1));
    float* block = nullptr;
    const auto voiceCount = static_cast<size_t>(std::max(voices, 0));
    if (!allocateArray(&r->voiceLogFrequency, voiceCount) || !allocateArray(&r->voiceLevel, voiceCount) ||
        !allocateArray(&block, 2 * voiceCount * span)) {
        std::free(r->voiceLogFrequency);
        std::free(r->voiceLevel);
        r->voiceLogFrequency = nullptr;
        r->voiceLevel = nullptr;
        return;
    }
    for (int32_t v = 0; v < voices; ++v) {
        r->voiceLogFrequency[v] = block + 2 * static_cast<size_t>(v) * span;
        r->voiceLevel[v] = block + (2 * static_cast<size_t>(v) + 1) * span;
    }
    r->voiceCount = static_cast<uint8_t>(voices);
    thread_local VoiceFrames frames;
    if (shared != nullptr) {
        frames.read(shared);
    }
    int32_t v = 0;
    for (int32_t e = 0; e < slotCount && v < voices; ++e) {
        for (int32_t l = 0; l < slots[e].voiceCount && v < voices; ++l, ++v) {
            if (shared != nullptr) {
                const float shift =
                    voiceStartShift(analysed, note, track, slots[e].instance, static_cast<uint8_t>(l));
                frames.write(r->voiceLogFrequency[v], r->voiceLevel[v], r->frameCount,
                             voiceOffsetFrames(shift, meanDuration));
                continue;
            }
            NoteBody* voice = nullptr;
            if (!rebuildNoteAfterEdit(analysed, &voice, note, track, kRebuildNoSynthesis, false, slots[e].instance,
                                      slots[e].voiceValues[l], static_cast<uint8_t>(l), -1.0f, -1.0f) ||
                voice == nullptr) {
                deleteNoteBody(voice);
                continue;   // a voice that cannot be built stays silent
            }
            // The rebuild keeps the voice's start offset (seconds) in renderFactor.
            frames.read(voice);
            frames.write(r->voiceLogFrequency[v], r->voiceLevel[v], r->frameCount,
                         voiceOffsetFrames(voice->renderFactor, meanDuration));
            deleteNoteBody(voice);
        }
    }
}

}  // namespace

float displayLevel(float summedAmplitude) {
    if (!(summedAmplitude > 0.0f)) {
        return 0.0f;
    }
    // Neighbouring frames often sum to the same amplitude: the power is reused.
    thread_local float lastAmplitude = 0.0f;
    thread_local float lastLevel = 0.0f;
    if (summedAmplitude != lastAmplitude) {
        lastAmplitude = summedAmplitude;
        lastLevel = static_cast<float>(kFullScale * std::pow(summedAmplitude / kFullScale, kLevelExponent));
    }
    return lastLevel;
}

NoteRender* composeNoteRender(NoteRecord* note, const NoteBody* body, bool shifted, int32_t variantKey,
                              const NoteBody* sounding, int32_t t, bool straight, bool writeNote, bool* noteStale) {
    auto* r = static_cast<NoteRender*>(std::calloc(1, sizeof(NoteRender)));
    if (r == nullptr) {
        return nullptr;
    }
    const double period = t >= 0 ? gTracks[t].framePeriod : 0.0;
    const int32_t s = period > 0.0 ? static_cast<int32_t>((note->effectiveStart + kFrameRounding) / period) : 0;
    // rebuildNoteAfterEdit takes the analysed body as writable, but in this
    // mode (no synthesis, not swapped) it only reads it.
    auto* analysed = const_cast<NoteBody*>(body);
    NoteBody* built = nullptr;
    const NoteBody* sound = sounding;
    if (sound == nullptr && soundsAsAnalysed(*note, body, t)) {
        sound = body;
    }
    if (sound == nullptr) {
        if (!rebuildNoteAfterEdit(analysed, &built, note, t, kRebuildNoSynthesis, false, nullptr, 0.0f, 0, -1.0f,
                                  -1.0f) ||
            built == nullptr) {
            deleteNoteBody(built);
            freeDetachedNoteRender(r);
            return nullptr;
        }
        sound = built;
    }
    // The note's shown pitch follows its effects; only the lock holder writes
    // the document (the display thread's frame may run without it).
    // Effects read these: voices rebuilt after a change would not match the sounding body.
    const float heldPitch = note->pitch;
    const float heldFrequency = note->frequency;
    const int32_t heldLevel = note->level;
    if (body->effectCount > 0 && (writeNote || noteStale != nullptr)) {
        const float pitch = sound->meanPitch(1, -1, -1, false, t);
        const float frequency = 13.75f * std::exp2((pitch - 9.0f) / 12.0f);
        const auto level = static_cast<int32_t>(sound->attackPeak(-1, -1, nullptr, sound->framePeriod));
        if (writeNote) {
            // Playback reads the note under gRenderMutex alone. It comes
            // before gRenderCacheMutex, which the caller holds, so it is only
            // tried: while playback keeps it, nothing is made and the next
            // build writes the note.
            if (gRenderMutex != nullptr && !gRenderMutex->tryLockFor(kNoteWriteWaitMilliseconds)) {
                deleteNoteBody(built);
                freeDetachedNoteRender(r);
                return nullptr;
            }
            if (pitch > 0.0f) {
                note->pitch = pitch;
                note->frequency = frequency;
            }
            note->level = level;
            if (gRenderMutex != nullptr) {
                gRenderMutex->unlock();
            }
        } else {
            *noteStale = (pitch > 0.0f && (note->pitch != pitch || note->frequency != frequency)) ||
                         note->level != level;
        }
    }
    (void)resolveNoteAudioGroup(t, *note);
    const float meanDuration = meanFrameDuration(sound);

    VoiceEffectSlot slots[kMaxVoiceEffects];
    int32_t slotCount = 0;
    int32_t voices = 0;
    int32_t tail = 0;
    uint8_t flags = 0;
    if (!straight) {
        voices = collectVoices(sound, *note, t, slots, &slotCount, &tail, &flags);
    }
    const int32_t bodyFrames = std::max(sound->frameCount(), 0);
    const int32_t n = bodyFrames + tail;
    r->tailFrames = tail;
    r->firstFrame = sound->firstFrame + (shifted ? 0 : s);
    r->endFrame = sound->endFrame + tail + (shifted ? 0 : s);
    r->variantKey = variantKey;
    r->body = body;
    const uint16_t layer = sound->layerTypeSlots[0].type;
    r->layerId = layer == 0xFFFF ? 0u : layer;
    r->frameCount = n;
    r->bodyId = static_cast<uint32_t>(body->bodyId);
    r->audioGroupId = note->audioGroupId;
    r->endTime = note->effectiveEnd;
    r->flags = flags;
    const uint16_t soundFlags = sound->flagsNow();
    if ((soundFlags & kBodyFlagSingleValue) != 0) {
        r->flags |= kRenderUnpitched;
    }
    if ((soundFlags & kBodyFlagExpanded) != 0) {
        r->flags |= kRenderExpanded;
    }
    if (noteHasQuantizePitch(body, *note, t)) {
        r->flags |= kRenderQuantized;
    }
    if (shifted) {
        r->flags |= kRenderShifted;
    }
    r->startFrequency = 0.0f;
    if (body->harmonicCount > 0 && body->frameCount() > 0 && body->harmonics[0] != nullptr &&
        body->layerCounts[0] > 0 && body->harmonics[0]->frequencies != nullptr) {
        r->startFrequency = body->harmonics[0]->frequencies[0];
    }
    const bool ok = allocateFrameArrays(r, n);
    if (!ok) {
        freeCollectedNoteEffects(slots, &slotCount);
        deleteNoteBody(built);
        freeDetachedNoteRender(r);
        return nullptr;
    }
    if (voices > 0) {
        // The sounding body built here is the rebuild each voice would make.
        const bool noteKept =
            note->pitch == heldPitch && note->frequency == heldFrequency && note->level == heldLevel;
        const NoteBody* shared = built != nullptr && noteKept && voicesAreShiftedCopies() ? built : nullptr;
        buildVoices(r, analysed, note, t, slots, slotCount, voices, meanDuration, shared);
    }
    freeCollectedNoteEffects(slots, &slotCount);

    const int32_t colour = layerColour(static_cast<uint16_t>(r->layerId));
    const bool unpitched = sound->isSingleValue();
    const FrameSums sums = sumFrames(sound, true);
    const PitchReader soundPitch(sound);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = bodyFrames > 0 ? std::min(j, bodyFrames - 1) : 0;
        double a = 0.0;
        double p = 0.0;
        if (bodyFrames > 0) {
            a = sums.amplitude[k];
            p = sums.panning[k];
        }
        r->panning[j] = static_cast<int8_t>(roundHalfAway(std::clamp(p / 256.0, -127.0, 127.0)));
        float f = 0.0f;
        if (unpitched) {
            f = unpitchedDisplayFrequency(sound, k);
        } else if (straight) {
            f = note->frequency;
        } else {
            f = soundPitch.at(k);
        }
        r->frequency[j] = f;
        r->logFrequency[j] = f > 0.0f ? std::log(f) : -1.0f;
        r->level[j] = displayLevel(static_cast<float>(a));
        r->frameDuration[j] = sound->frameDurations != nullptr && bodyFrames > 0 ? sound->frameDurations[k]
                                                                                  : sound->framePeriod;
        r->colour[j] = colour;
    }
    deleteNoteBody(built);
    return r;
}

bool retimableNoteRender(const NoteRecord& note, const NoteRender* render, int32_t track) {
    const int32_t t = resolveTrack(track);
    return render != nullptr && note.body != nullptr && render->body == note.body &&
           (render->flags & kRenderShifted) == 0 && render->variantKey == note.body->bodyId &&
           render->tailFrames == 0 && render->voiceCount == 0 && render->frameCount == note.body->frameCount() &&
           t >= 0 && soundsAsAnalysed(note, note.body, t);
}

void retimeNoteRender(const NoteRecord& note, NoteRender* render, int32_t track) {
    // What composeNoteRender places by the note's start and takes from the
    // body's timing; the frames' values come from the body alone, which a
    // move or a stretch in time leaves as they are.
    const NoteBody& body = *note.body;
    const double period = gTracks[resolveTrack(track)].framePeriod;
    const int32_t s = period > 0.0 ? static_cast<int32_t>((note.effectiveStart + kFrameRounding) / period) : 0;
    render->firstFrame = body.firstFrame + s;
    render->endFrame = body.endFrame + s;
    render->endTime = note.effectiveEnd;
    for (int32_t j = 0; j < render->frameCount; ++j) {
        render->frameDuration[j] = body.frameDurations != nullptr ? body.frameDurations[j] : body.framePeriod;
    }
    render->normPeakKnown = false;
    // As a rebuild in place leaves it: no animations, not drawn yet.
    freeNoteAnimations(&render->animations);
    render->flags &= static_cast<uint8_t>(~kRenderDrawn);
}

void freeDetachedNoteRender(NoteRender* render) {
    if (render != nullptr) {
        releaseNoteRenderArrays(render);
        std::free(render);
    }
}

NoteRender* buildRenderEntry(NoteRecord* note, const NoteBody* body, NoteRender* reuse, bool shifted,
                             int32_t variantKey, const NoteBody* sounding, int32_t track) {
    if (note == nullptr || body == nullptr) {
        return nullptr;
    }
    if (reuse == nullptr && gNoteRenderCount >= kMaxNoteRenders) {
        return nullptr;
    }
    const int32_t t = resolveTrack(track);
    if (variantKey == -1) {
        variantKey = body->bodyId;
    }
    const bool straight = notesDrawnStraight();
    // The frame's builders may have made this render already.
    NoteRender* made = nullptr;
    if (reuse == nullptr && !shifted && sounding == nullptr && variantKey == body->bodyId && !straight) {
        made = takePrebuiltNoteRender(note, body, t);
    }
    if (made == nullptr) {
        made = composeNoteRender(note, body, shifted, variantKey, sounding, t, straight, holdsTrackData(), nullptr);
    }
    NoteRender* r = made;
    if (reuse != nullptr) {
        reindexNoteRender(reuse, false);
        releaseNoteRenderArrays(reuse);
        if (made == nullptr) {
            removeNoteRender(reuse);
            return nullptr;
        }
        *reuse = *made;
        std::free(made);
        r = reuse;
        reindexNoteRender(r, true);
    } else if (r == nullptr) {
        return nullptr;
    } else {
        appendNoteRender(r);
    }

    // An older render of the same key hands over its animations and goes;
    // an unshifted one is in the body's index with the new one.
    if (reuse == nullptr && (shifted || indexedRenderCount(body) > 1)) {
        for (int32_t i = 0; i < gNoteRenderCount; ++i) {
            NoteRender* old = gNoteRenders[i];
            if (old == r || old->body != body || old->variantKey != variantKey ||
                ((old->flags ^ r->flags) & kRenderShifted) != 0) {
                continue;
            }
            for (int32_t a = 0; a < old->animations.count; ++a) {
                (void)appendNoteAnimation(&r->animations, *old->animations.items[a]);
            }
            removeNoteRender(old);
            break;
        }
    }
    return r;
}

NoteAnimationList* noteAnimationList(int32_t note, int32_t part, bool noCreate, bool, bool) {
    (void)part;
    const int32_t track = resolveTrack(-1);
    if (track < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count) {
        return nullptr;
    }
    NoteRecord& record = gTracks[track].noteLists[0].notes[note];
    if (record.body == nullptr) {
        return nullptr;
    }
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->lock();
    }
    NoteRender* r = findNoteRender(record, 0);
    if (r == nullptr && !noCreate) {
        r = buildRenderEntry(&record, record.body, nullptr, false, -1, nullptr, track);
    }
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->unlock();
    }
    return r != nullptr ? &r->animations : nullptr;
}
